// The administrative commands against a catalogue of their own: what each
// command answers (its messages and its end record's code), the changes
// staged until COMMIT, the confirmation questions, HALT, the patterns, the
// password kept out of the log; and the administrators' accounts.
#include "standins/server/admin_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "standins/server/admin_accounts.h"
#include "standins/server/catalogue.h"
#include "standins/server/data_dir.h"
#include "standins/server/server_constants.h"
#include "standins/server/server_log.h"
#include "standins/server/server_settings.h"

namespace server {
namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a reply says: its end record's code, the message identifiers
// ("QNEnnnnX") in order, and its bytes.
struct Reply {
  int rc = -1;
  std::vector<std::string> ids;
  std::string bytes;
  bool has(const std::string& text) const { return bytes.find(text) != std::string::npos; }
};

Reply decode(const vserver::AdmReplyWriter& w) {
  Reply r;
  r.bytes.assign(w.bytes().begin(), w.bytes().end());
  if (r.bytes.size() >= 7 && static_cast<uint8_t>(r.bytes[r.bytes.size() - 7]) == 0xFF)
    r.rc = (static_cast<uint8_t>(r.bytes[r.bytes.size() - 6]) << 8) | static_cast<uint8_t>(r.bytes[r.bytes.size() - 5]);
  for (size_t at = r.bytes.find("QNE"); at != std::string::npos; at = r.bytes.find("QNE", at + 1))
    r.ids.push_back(r.bytes.substr(at, 8));
  return r;
}

class AdminCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vltserver_admin_XXXXXX";
    char* made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    root = made;
    dir = root + "/data";
    std::string error;
    ASSERT_TRUE(dataDirOpen(dir, &error)) << error;
    log = ServerLog::open(dir, &error);
    ASSERT_NE(log, nullptr) << error;
    catalogue = Catalogue::open(dir, &error);
    ASSERT_NE(catalogue, nullptr) << error;
    ASSERT_EQ(catalogue->registerNode("ALPHA", "SECRET1", 7, false), kCatOk);
    ASSERT_EQ(catalogue->registerNode("BETA", "SECRET2", 7, false), kCatOk);
    commands = std::make_unique<AdminCommands>(*catalogue, *log, 7, "ADMIN1", "STOPNOW");
  }
  void TearDown() override {
    commands.reset();
    catalogue.reset();
    log.reset();
    std::system(("rm -rf '" + root + "'").c_str());
  }
  Reply run(const std::string& text, bool implied = true, bool confirm = false, bool key = true,
            bool* halt = nullptr) {
    vserver::AdmReplyWriter w;
    bool h = commands->execute(text, implied, confirm, key, w);
    if (halt != nullptr) *halt = h;
    return decode(w);
  }
  bool known(const std::string& node) {
    NodeRecord record;
    return catalogue->findNode(node, &record) == kCatOk;
  }

  std::string root, dir;
  std::unique_ptr<ServerLog> log;
  std::unique_ptr<Catalogue> catalogue;
  std::unique_ptr<AdminCommands> commands;
};

TEST_F(AdminCommandsTest, EachCommandAnswersWithItsCodeAndMessage) {
  struct Case {
    const char* command;
    int rc;
    const char* id;  // the first message, "" for none
    const char* shows;
  } cases[] = {
      {"query node", kAdmRcOk, "", "ALPHA"},
      {"q n b*", kAdmRcOk, "", "BETA"},
      {"query node ?LPHA", kAdmRcOk, "", "ALPHA"},
      {"query node zz*", kAdmRcNoMatch, "QNE2034E", "No match"},
      {"query node a b", kAdmRcInvalid, "QNE2004E", "operands"},
      {"query filespace", kAdmRcNoMatch, "QNE2034E", ""},
      {"query option", kAdmRcOk, "", "STOPNOW"},
      {"query option aliashalt", kAdmRcOk, "", "AliasHalt"},
      {"query option nothing", kAdmRcNoMatch, "QNE2034E", ""},
      {"qui", kAdmRcInvalid, "QNE2000E", "QUI is not a command"},
      {"register node gamma", kAdmRcInvalid, "QNE2004E", ""},
      {"register node alpha x", kAdmRcInvalid, "QNE2062E", "already registered"},
      {"remove node nobody", kAdmRcInvalid, "QNE2063E", ""},
      {"commit", kAdmRcOk, "QNE2067I", "0 changes"},
      {"rollback", kAdmRcOk, "QNE2068I", ""},
  };
  for (const Case& c : cases) {
    Reply r = run(c.command);
    EXPECT_EQ(r.rc, c.rc) << c.command;
    if (c.id[0] != '\0') {
      ASSERT_FALSE(r.ids.empty()) << c.command;
      EXPECT_EQ(r.ids[0], c.id) << c.command;
    } else {
      EXPECT_TRUE(r.ids.empty()) << c.command;
    }
    EXPECT_TRUE(r.has(c.shows)) << c.command;
  }
  // A message carries the session number and the command word.
  Reply r = run("query node zz*");
  EXPECT_TRUE(r.has("QUERY"));
}

TEST_F(AdminCommandsTest, QueryFileSpaceSelectsByNodeAndName) {
  NodeRecord alpha;
  ASSERT_EQ(catalogue->findNode("ALPHA", &alpha), kCatOk);
  CatalogueTxn txn(*catalogue);
  for (const char* name : {"/home", "/data"}) {
    FileSpaceRecord fs;
    fs.name = name;
    fs.type = "EXT4";
    fs.capacity = 3u * 1024 * 1024 + 512 * 1024;  // 3.5 MB
    txn.addFileSpace(alpha.nodeId, fs);
  }
  ASSERT_EQ(txn.commit(), kCatOk);
  Reply all = run("query filespace");
  EXPECT_EQ(all.rc, kAdmRcOk);
  EXPECT_TRUE(all.has("/home") && all.has("/data") && all.has("EXT4") && all.has("3.50"));
  Reply one = run("q fi al* /h*");
  EXPECT_EQ(one.rc, kAdmRcOk);
  EXPECT_TRUE(one.has("/home"));
  EXPECT_FALSE(one.has("/data"));
  EXPECT_EQ(run("query filespace beta").rc, kAdmRcNoMatch);
  EXPECT_EQ(run("query filespace alpha /nothing").rc, kAdmRcNoMatch);
  EXPECT_EQ(run("query filespace a b c").rc, kAdmRcInvalid);
}

TEST_F(AdminCommandsTest, ChangesWithoutImpliedCommitWaitForCommitAndRollbackDropsThem) {
  EXPECT_EQ(run("register node gamma pw3", false).rc, kAdmRcOk);
  EXPECT_EQ(run("remove node beta", false).rc, kAdmRcOk);
  // Staged changes count for later commands of the unit of work.
  EXPECT_EQ(run("register node gamma pw4", false).ids[0], "QNE2062E");
  EXPECT_EQ(run("remove node beta", false).ids[0], "QNE2063E");
  EXPECT_FALSE(known("GAMMA"));
  EXPECT_TRUE(known("BETA"));
  EXPECT_EQ(commands->staged(), 2u);
  EXPECT_EQ(run("rollback").rc, kAdmRcOk);
  EXPECT_FALSE(known("GAMMA"));
  EXPECT_TRUE(known("BETA"));

  EXPECT_EQ(run("register node gamma pw3", false).rc, kAdmRcOk);
  EXPECT_EQ(run("remove node beta", false).rc, kAdmRcOk);
  Reply committed = run("commit");
  EXPECT_EQ(committed.rc, kAdmRcOk);
  EXPECT_TRUE(committed.has("2 changes"));
  EXPECT_TRUE(known("GAMMA"));
  EXPECT_FALSE(known("BETA"));
  EXPECT_EQ(catalogue->checkPassword([&] {
              NodeRecord n;
              catalogue->findNode("GAMMA", &n);
              return n.nodeId;
            }(), "PW3", 3),
            kCatOk);

  // The session's end drops what is staged.
  EXPECT_EQ(run("register node delta pw5", false).rc, kAdmRcOk);
  commands.reset();
  EXPECT_FALSE(known("DELTA"));
}

TEST_F(AdminCommandsTest, RemoveAndHaltAskWhenConfirmationIsAllowed) {
  Reply asked = run("remove node alpha", true, true);
  EXPECT_EQ(asked.rc, kAdmRcConfirm);
  ASSERT_FALSE(asked.bytes.empty());
  EXPECT_EQ(static_cast<uint8_t>(asked.bytes[0]), 4) << "the question is a console-only text";
  EXPECT_TRUE(known("ALPHA"));
  EXPECT_EQ(run("remove node alpha", true, false).rc, kAdmRcOk);
  EXPECT_FALSE(known("ALPHA"));

  for (const char* halt : {"halt", "HALT", "stopnow", "  StopNow  "}) {
    bool now = true;
    Reply question = run(halt, true, true, true, &now);
    EXPECT_FALSE(now) << halt;
    EXPECT_EQ(question.rc, kAdmRcConfirm) << halt;
    vserver::AdmReplyWriter w;
    EXPECT_TRUE(commands->execute(halt, true, false, true, w)) << halt;
    EXPECT_TRUE(w.bytes().empty()) << "HALT without confirmation answers nothing";
  }
}

TEST_F(AdminCommandsTest, RegisterNodeRefusesAPasswordWithoutSessionKeyAndNeverLogsIt) {
  Reply refused = run("register node gamma topsecret", true, false, false);
  EXPECT_EQ(refused.rc, kAdmRcNotAuthorised);
  EXPECT_EQ(refused.ids[0], "QNE2064E");
  EXPECT_FALSE(known("GAMMA"));
  EXPECT_EQ(run("register node gamma topsecret").rc, kAdmRcOk);
  EXPECT_TRUE(known("GAMMA"));
  std::string logged = readAll(dir + "/" + kLogFileName);
  EXPECT_EQ(logged.find("topsecret"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("TOPSECRET"), std::string::npos) << logged;
  EXPECT_NE(logged.find("register node gamma ****"), std::string::npos) << logged;
  EXPECT_EQ(AdminCommands::masked("reg n x pw extra"), "reg n x **** extra");
  EXPECT_EQ(AdminCommands::masked("query node"), "query node");
}

TEST(AdminPatterns, MatchCharactersOfTheSession) {
  struct Case {
    const char* pattern;
    const char* name;
    char any, exact;
    bool match;
  } cases[] = {
      {"*", "ALPHA", '*', '?', true},     {"A*", "ALPHA", '*', '?', true},
      {"*HA", "ALPHA", '*', '?', true},   {"A?PHA", "ALPHA", '*', '?', true},
      {"A?HA", "ALPHA", '*', '?', false}, {"alpha", "ALPHA", '*', '?', true},
      {"A*P*A", "ALPHA", '*', '?', true}, {"B*", "ALPHA", '*', '?', false},
      {"A%", "ALPHA", '%', '_', true},    {"A*", "ALPHA", '%', '_', false},
      {"AL_HA", "ALPHA", '%', '_', true}, {"", "ALPHA", '*', '?', false},
      {"**", "", '*', '?', true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AdminCommands::matches(c.pattern, c.name, c.any, c.exact), c.match) << c.pattern << " " << c.name;
}

TEST_F(AdminCommandsTest, AccountsKeepOnlyTheKey) {
  AdminAccounts accounts(*catalogue);
  EXPECT_EQ(accounts.registerAdmin("admin1", "Pass1word", 9, false), kCatOk);
  EXPECT_EQ(accounts.registerAdmin("ADMIN1", "other", 5, false), kCatExists);
  EXPECT_EQ(accounts.registerAdmin("", "x", 1, false), kCatInvalid);
  EXPECT_EQ(accounts.registerAdmin("ADMIN2", "", 0, false), kCatInvalid);
  AdminRecord record;
  ASSERT_EQ(accounts.findAdmin("Admin1", &record), kCatOk);
  EXPECT_EQ(record.name, "ADMIN1");
  EXPECT_FALSE(record.passwordExpired);
  uint8_t key[kNodeKeyLength];
  ASSERT_EQ(Catalogue::deriveNodeKey("PASS1WORD", 9, key), kCatOk);
  EXPECT_EQ(memcmp(key, record.key, sizeof key), 0);
  EXPECT_EQ(accounts.setPassword("ADMIN1", "new1", 4, true), kCatOk);
  ASSERT_EQ(accounts.findAdmin("ADMIN1", &record), kCatOk);
  EXPECT_TRUE(record.passwordExpired);
  EXPECT_EQ(accounts.setPassword("NOBODY", "new1", 4, false), kCatNotFound);
  std::string db = readAll(dir + "/catalogue.db") + readAll(dir + "/catalogue.db-wal");
  EXPECT_EQ(db.find("Pass1word"), std::string::npos);
  EXPECT_EQ(db.find("PASS1WORD"), std::string::npos);
  EXPECT_EQ(accounts.removeAdmin("admin1"), kCatOk);
  EXPECT_EQ(accounts.removeAdmin("admin1"), kCatNotFound);
  EXPECT_EQ(accounts.findAdmin("ADMIN1", &record), kCatNotFound);
}

TEST(AdminSettings, RespChunkAndAliasHalt) {
  ServeSettings s;
  std::string error;
  ASSERT_TRUE(parseServeSettings({"--data-dir", "d"}, &s, &error)) << error;
  EXPECT_EQ(s.respChunk, 0u);
  EXPECT_EQ(s.aliasHalt, "HALT");
  ASSERT_TRUE(parseServeSettings({"--data-dir", "d", "--resp-chunk", "3", "--alias-halt", "STOPNOW"}, &s, &error))
      << error;
  EXPECT_EQ(s.respChunk, 3u);
  EXPECT_EQ(s.aliasHalt, "STOPNOW");
  for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
           {"--resp-chunk", "0"},
           {"--resp-chunk", "65532"},
           {"--resp-chunk", "x"},
           {"--resp-chunk"},
           {"--alias-halt", "two words"},
           {"--alias-halt", std::string(70, 'A')},
           {"--alias-halt", ""}}) {
    bad.insert(bad.begin(), {"--data-dir", "d"});
    EXPECT_FALSE(parseServeSettings(bad, &s, &error)) << bad[2];
  }
}

}  // namespace
}  // namespace server
