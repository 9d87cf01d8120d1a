// The file-space, management-class, restartable-restore and SHOW commands
// against a raw peer: what each sends, what it prints and what it answers
// (CANCEL RESTORE the entry the user picked, QUERY RESTORE up to a quit at
// the scroll prompt).
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/dstring.h"
#include "common/core/temp_dir_test_support.h"
#include "common/messages/log_files.h"
#include "common/options/policy_object.h"
#include "common/platform/setuid.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_codec_test_support.h"
#include "libraries/console/console_screen.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/command_tables.h"
#include "programs/vltc/cli/filespace_table.h"
#include "programs/vltc/cli/paged_output.h"
#include "programs/vltc/cli/query_printers.h"
#include "programs/vltc/cli/server_state_commands.h"
#include "programs/vltc/cli/show_commands.h"
#include "programs/vltc/cli/stdin_answers_test_support.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/group_answer_test_support.h"

namespace {

using server_table_test::FsRow;
using verb_test::Bytes;

constexpr uint8_t kVerbFsDel = 178;
constexpr uint8_t kVerbCancelRestore = 100;
// A four-byte code, which codeOf takes from bytes 4 to 7; the two codes above fit into byte 2.
constexpr uint32_t kVerbProxyNodeQry = 0x31400;

// Counts the session checks. SetUp sets it back to 0, so a test can show that a command stopped
// before signing on.
int signOnCalls = 0;
int fakeSignOn(Sess_o*, int) {
  ++signOnCalls;
  return 0;
}
int notAuthorised() { return 0; }
int authorised() { return 1; }
unsigned notRoot() { return 1000; }
// A fixed size keeps the layouts compared below from depending on the terminal that runs the
// tests.
void wideScreen(int* rows, int* cols) {
  *rows = 24;
  *cols = 200;
}

// The pick dialogue as a user who marks the first line.
int pickFirst(const std::vector<std::string>&, std::vector<int>* marked, const char*, const char*,
              int) {
  (*marked)[0] = 1;
  return 1;
}

// The low 16 bits, high byte first: 4712 is 0x1268 and gives the bytes 12 68. Higher bits are lost
// in the casts.
Bytes two(uint32_t v) { return Bytes{static_cast<char>(v >> 8), static_cast<char>(v)}; }
Bytes four(uint32_t v) { return two(v >> 16) + two(v & 0xFFFF); }
// The length counts its own two bytes and the two of the code, hence the 4: one byte of data gives
// a length of 5. The data may itself be a run of items, which is how groups are nested.
Bytes item(uint16_t code, const Bytes& data) {
  return two(static_cast<uint32_t>(data.size() + 4)) + two(code) + data;
}

// The answer comes from the codec's own encoder, so its layout is not repeated here. Only the
// result in bytes 13 and 14 is written over afterwards, high byte first, because the encoder call
// is given no such value: an opRc of 3 becomes 00 03.
Bytes proxyAnswer(const char* target, const char* peer, uint16_t opRc = 0) {
  vs_codec_test::ScriptedSession scripted;
  DccVirtualServerCU cu;
  DString a(target), p(peer), hl("HOST"), ll("1501");
  EXPECT_EQ(cu.vscuSendProxyNodeQryResp(scripted, 21, a, p, hl, ll), 0);
  Bytes verb = scripted.sent.back();
  verb[13] = static_cast<char>(opRc >> 8);
  verb[14] = static_cast<char>(opRc & 0xFF);
  return verb;
}

// One answer of the restartable-restore list (the short form): the entry's
// session number, start stamp and source; node NODE1, owner bob, restored in
// place.
Bytes restartAnswer(uint32_t sessionNum, const Bytes& stamp, const std::string& source) {
  const Bytes node = "NODE1", owner = "bob";
  const Bytes path(source.c_str(), source.size() + 1);
  // Literals with a zero byte need an explicit length; without the 3, the first one would end at
  // its leading zero and come out empty.
  const Bytes options = Bytes("\x00\x04\x02", 3) + two(static_cast<uint32_t>(path.size())) + path +
                        two(0) + Bytes("\x00", 1) + two(0);
  // The fixed part is 65 bytes, and the texts follow it. The offset and length pairs written below
  // count from the end of the fixed part: node at 0 with length 5, owner at 5 with length 3,
  // options at 8. A change to one text moves the offsets of those after it.
  Bytes v(65, '\0');
  // Replaces as many bytes as it writes, so v stays 65 bytes long and later offsets hold.
  auto put = [&](size_t at, const Bytes& b) { v.replace(at, b.size(), b); };
  put(4, two(0) + two(static_cast<uint32_t>(node.size())));
  put(13, two(static_cast<uint32_t>(node.size())) + two(static_cast<uint32_t>(owner.size())));
  v[12] = 1;
  put(17, stamp);
  put(24, Bytes("\x07\xE9\x03\x04\x05\x06\x07", 7));
  v[31] = 1;
  v[32] = 2;
  v[33] = 1;
  v[39] = 1;
  put(49, two(static_cast<uint32_t>(node.size() + owner.size())) +
              two(static_cast<uint32_t>(options.size())));
  put(53, four(sessionNum));
  Bytes all = v + node + owner + options;
  all.replace(0, 4, two(static_cast<uint32_t>(all.size())) + Bytes{99, static_cast<char>(0xA5)});
  return all;
}

// The stamps differ, as do the session numbers 4711 and 4712, so the cancel test can tell which
// entry was sent.
const Bytes kFirstStamp("\x07\xEA\x01\x02\x03\x04\x05", 7);
const Bytes kSecondStamp("\x07\xEA\x06\x07\x08\x09\x0A", 7);

Bytes twoRestartable() {
  return restartAnswer(4711, kFirstStamp, "/home/a/*") +
         restartAnswer(4712, kSecondStamp, "/home/b/*") + backup_verbs_test::endTxn(1, 0);
}

// Fixture that lets commands run against a peer whose answers are queued before the command
// starts. The session check, screen size, user check, pick dialogue and user id are reached
// through replaceable function pointers; TearDown puts these back, so a test can replace one
// without cleaning up after itself.
class ServerState : public group_answer_test::ServedCommandCase {
 protected:
  void SetUp() override {
    ServedCommandCase::SetUp();
    // A fatal assertion in the base SetUp leaves only that function, so it has to be tested for
    // here before served is used.
    if (HasFatalFailure()) return;
    vltcCB.command = kCmdQuery;
    vltcCB.subCommand = kSubFilespace;
    cli::checkSession = fakeSignOn;
    cli::screenSizeSource = wideScreen;
    signOnCalls = 0;
    table = server_table_test::newTable("NODE1");
    // The control block gets a bare pointer; the fixture's member goes on owning the table.
    vltcCB.corrTable = table.get();
    // The id 38 is the one fromNode reads in the commands, so their messages name NODE1.
    served.sess->sessSetString(38, "NODE1");
    // Keeps the original standard input reachable while a test feeds its own answers; TearDown
    // puts it back.
    savedStdin = dup(0);
  }
  void TearDown() override {
    dup2(savedStdin, 0);
    close(savedStdin);
    // dup2 replaces the descriptor only. An end-of-file mark left in the stdin stream by a test's
    // answers would otherwise make later reads fail.
    clearerr(stdin);
    cli::checkSession = CheckSession;
    cli::screenSizeSource = clcGetScreenSize;
    cli::authorisedUser = psGetpswdA;
    cli::filespacePick = savedPick;
    cli::realUserId = savedUid;
    ServedCommandCase::TearDown();
  }
  // Takes the verbs off the peer until a read comes back empty. They are consumed, so a second
  // call sees only what was sent since the first, and a call with its result ignored serves to
  // discard them.
  std::vector<Bytes> sent() {
    std::vector<Bytes> out;
    for (;;) {
      Bytes v = served.peer.readVerb(1000);
      if (v.empty()) return out;
      out.push_back(v);
    }
  }
  // Byte 2 is the code unless it is 8, which marks a longer header with the code in bytes 4 to 7,
  // high byte first: 00 03 14 00 for 0x31400. The casts to uint8_t matter where char is signed, as
  // 178 would otherwise turn negative and match nothing.
  static uint32_t codeOf(const Bytes& v) {
    if (static_cast<uint8_t>(v[2]) != 8) return static_cast<uint8_t>(v[2]);
    return static_cast<uint32_t>(static_cast<uint8_t>(v[4])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(v[5])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(v[6])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(v[7]));
  }
  // Each call overwrites *out and *err, so they hold the last command's text alone. Messages
  // counted through messages_test add up over the whole test until they are cleared.
  template <typename F>
  int capture(F f, std::string* out, std::string* err) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int rc = f();
    *out = testing::internal::GetCapturedStdout();
    *err = testing::internal::GetCapturedStderr();
    return rc;
  }

  server_table_test::TablePtr table;
  int savedStdin = -1;
  // Taken when the fixture is constructed, before the test body can replace the pointer.
  cli::FsPickFn savedPick = cli::filespacePick;
  unsigned (*savedUid)(void) = cli::realUserId;
};

// The first query finds no file spaces and still answers 0. In the second the pattern shrinks to
// "/data/x", which matches one of the two rows; matching the raw text would find neither.
TEST_F(ServerState, FileSpacesNoneAndAFilterWithDoubledDelimiters) {
  std::string out, err;
  ASSERT_TRUE(served.peer.sendBytes(server_table_test::kEndTxnCommit()));
  EXPECT_EQ(capture([] { return QueryFilespace(nullptr); }, &out, &err), 0);
  EXPECT_EQ(messages_test::countCaptured("VLM11318W"), 1);
  EXPECT_EQ(messages_test::countCaptured("node NODE1"), 1);
  ASSERT_TRUE(served.peer.sendBytes(server_table_test::fsAnswer(FsRow("/data/x", 7)) +
                                    server_table_test::fsAnswer(FsRow("/other", 8)) +
                                    server_table_test::kEndTxnCommit()));
  EXPECT_EQ(capture([] { return QueryFilespace("//data///x"); }, &out, &err), 0);
  EXPECT_NE(out.find("  1   "), std::string::npos) << out;
  EXPECT_NE(out.find("EXT4    /data/x"), std::string::npos) << out;
  EXPECT_EQ(out.find("/other"), std::string::npos) << out;
  EXPECT_EQ(out.find("  2   "), std::string::npos) << out;
}

// Patterns with * and ?, the DETAIL columns, and a pattern nothing matches:
// 24008 with the node, and the table answers 124.
TEST_F(ServerState, FileSpacePatternsDetailColumnsAndNothingMatching) {
  struct Row {
    const char* pattern;
    int detail;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // Row numbers count what is printed, not what the server sent: "/othe?" matches the second of
  // three file spaces, and it is listed as 1. The ? stands for one character, so "/otherwise"
  // stays out.
  const std::vector<Row> rows = {
      {"/da*", 0, {"Last Incremental Date Type    File Space Name", "EXT4    /data/x"},
       {"/other", "FSID", "  2   "}},
      {"/othe?", 0, {"  1   ", "/other"}, {"/data/x", "/otherwise"}},
      {"*", 1,
       {"Last Incremental Date Type    FSID  Unicode  File Space Name",
        "      --------------------- ----    ----  -------  ---------------",
        "EXT4       7  No       /data/x", "EXT4       8  Yes      /other", "  3   "},
       {}},
  };
  // The second row is given the Unicode code page, which the DETAIL listing shows as Yes, against
  // No for the first.
  auto answers = [] {
    return server_table_test::fsAnswer(FsRow("/data/x", 7)) +
           server_table_test::fsAnswer(FsRow("/other", 8, "EXT4", kCtUnicodeCodePage)) +
           server_table_test::fsAnswer(FsRow("/otherwise", 9)) +
           server_table_test::kEndTxnCommit();
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern);
    vltcCB.detail = row.detail;
    ASSERT_TRUE(served.peer.sendBytes(answers()));
    std::string out, err;
    const char* pattern = row.pattern;
    EXPECT_EQ(capture([pattern] { return QueryFilespace(pattern); }, &out, &err), 0);
    for (const std::string& p : row.present) EXPECT_NE(out.find(p), std::string::npos) << p << out;
    for (const std::string& a : row.absent) EXPECT_EQ(out.find(a), std::string::npos) << a << out;
  }
  vltcCB.detail = 0;
  // The table is loaded now: nothing matching.
  std::string out, err;
  // The printer is called directly because QueryFilespace drops its result and would answer 0
  // here.
  EXPECT_EQ(capture([this] { return PrintFilespaceTable(table.get(), "/zz*", kFsTableQuery); },
                    &out, &err),
            124);
  EXPECT_EQ(messages_test::countCaptured("No file spaces of node NODE1 match."), 1);
  EXPECT_EQ(out.find("  1   "), std::string::npos) << out;
}

TEST_F(ServerState, AScheduledListingOfTheFileSpacesGoesToTheScheduleLogToo) {
  core_test::TempDir logs{0700};
  const std::string log = logs.file("vltsched.log");
  schedLogFile.InitializeLogFile(0, "vltsched.pru", 10000, 'D', 0, 0);
  ASSERT_NE(schedLogFile.utOpenOutputFile(log.c_str()), nullptr);
  // This flag sends the listing to the schedule log as well. It is set only after the log is open,
  // and cleared again once the command has run.
  vltcCB.scheduleLogging = 1;
  ASSERT_TRUE(served.peer.sendBytes(server_table_test::fsAnswer(FsRow("/data/x", 7)) +
                                    server_table_test::kEndTxnCommit()));
  std::string out, err;
  EXPECT_EQ(capture([] { return QueryFilespace(nullptr); }, &out, &err), 0);
  vltcCB.scheduleLogging = 0;
  // The stream is buffered, and the file is read back by name through another stream, so the text
  // has to be flushed first.
  fflush(schedLogFile.stream);
  std::ifstream in(log);
  std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (schedLogFile.stream != nullptr) fclose(schedLogFile.stream);
  // The log object is global; a fresh one keeps later tests from using the closed stream.
  schedLogFile = DLogFile();
  EXPECT_NE(logged.find("  #   "), std::string::npos) << logged;
  EXPECT_NE(logged.find("  1   "), std::string::npos) << logged;
  EXPECT_NE(logged.find("/data/x"), std::string::npos) << logged;
}

TEST_F(ServerState, DeleteFilespaceRefusedToAnUnauthorisedUser) {
  cli::authorisedUser = notAuthorised;
  // Set to 0 on purpose: with a virtual node name the command would go on even though
  // notAuthorised answers 0.
  options.virtualNodeName = 0;
  std::string out, err;
  EXPECT_EQ(capture([] { return DeleteFilespace(); }, &out, &err), 1);
  EXPECT_NE(err.find("VLM1507E"), std::string::npos) << err;
  // No session check and no verb sent show that the refusal comes before any contact with the
  // server.
  EXPECT_EQ(signOnCalls, 0);
  EXPECT_TRUE(sent().empty());
}

TEST_F(ServerState, DeleteFilespaceDeletesThePickedAndConfirmedOne) {
  cli::authorisedUser = authorised;
  cli::filespacePick = pickFirst;
  vltcCB.command = kCmdDelete;
  // The y answers the confirmation; the choice itself comes from pickFirst, which reads no input.
  cli_test::answerStdin("y\n");
  // The answers are queued in the order the command reads them: two file spaces, the end of the
  // list, then the EndTxn that answers the deletion.
  ASSERT_TRUE(served.peer.sendBytes(server_table_test::fsAnswer(FsRow("/data", 7)) +
                                    server_table_test::fsAnswer(FsRow("/home", 8)) +
                                    server_table_test::kEndTxnCommit() +
                                    backup_verbs_test::endTxn(1, 0)));
  std::string out, err;
  EXPECT_EQ(capture([] { return DeleteFilespace(); }, &out, &err), 0) << out << err;
  EXPECT_EQ(messages_test::countCaptured("VLM1121I"), 1);
  int deletes = 0;
  for (const Bytes& v : sent())
    if (codeOf(v) == kVerbFsDel) ++deletes;
  EXPECT_EQ(deletes, 1);
  // Through the full-screen pick list: the second line marked, accepted and
  // confirmed is the one deleted; a cancelled pick deletes nothing.
  cli::filespacePick = savedPick;
  cli_test::answerStdin("2\nO\ny\n");
  ASSERT_TRUE(served.peer.sendBytes(server_table_test::fsAnswer(FsRow("/data", 7)) +
                                    server_table_test::fsAnswer(FsRow("/home", 8)) +
                                    server_table_test::kEndTxnCommit() +
                                    backup_verbs_test::endTxn(1, 0)));
  EXPECT_EQ(capture([] { return DeleteFilespace(); }, &out, &err), 0) << out << err;
  EXPECT_NE(out.find("/home"), std::string::npos) << out;
  // The earlier verbs were consumed by sent(), so this count covers the second command alone. The
  // captured messages were not cleared, which is why VLM1121I is expected twice below.
  deletes = 0;
  for (const Bytes& v : sent())
    if (codeOf(v) == kVerbFsDel) ++deletes;
  EXPECT_EQ(deletes, 1);
  EXPECT_EQ(messages_test::countCaptured("VLM1121I"), 2);
  cli_test::answerStdin("C\n");
  // No EndTxn for a deletion is queued this time, since a cancelled pick sends none and the answer
  // would stay unread.
  ASSERT_TRUE(served.peer.sendBytes(server_table_test::fsAnswer(FsRow("/data", 7)) +
                                    server_table_test::kEndTxnCommit()));
  EXPECT_EQ(capture([] { return DeleteFilespace(); }, &out, &err), 0) << out << err;
  deletes = 0;
  for (const Bytes& v : sent())
    if (codeOf(v) == kVerbFsDel) ++deletes;
  EXPECT_EQ(deletes, 0);
}

// A deletion the server refuses: 1120, then 1126 for 27 and 1122 for 20;
// the refusal is the result.
TEST_F(ServerState, DeleteFilespaceFailuresNameTheirReason) {
  struct Row {
    int reason;
    const char* follow;
  };
  cli::authorisedUser = authorised;
  cli::filespacePick = pickFirst;
  vltcCB.command = kCmdDelete;
  for (const Row& row : {Row{27, "VLM1126E"}, Row{20, "VLM1122E"}}) {
    SCOPED_TRACE(row.reason);
    // Captured messages would add up from row to row, and the counts of one below hold only from
    // an empty start.
    messages_test::captured().clear();
    cli_test::answerStdin("y\n");
    ASSERT_TRUE(served.peer.sendBytes(server_table_test::fsAnswer(FsRow("/data", 7)) +
                                      server_table_test::kEndTxnCommit() +
                                      backup_verbs_test::endTxn(2, row.reason)));
    std::string out, err;
    // The reason given to endTxn comes back as the command's result: 27 in, 27 out.
    EXPECT_EQ(capture([] { return DeleteFilespace(); }, &out, &err), row.reason) << out << err;
    EXPECT_EQ(messages_test::countCaptured("VLM11317I"), 1);
    EXPECT_EQ(messages_test::countCaptured("VLM1119I"), 1);
    // The error texts go to standard error.
    EXPECT_NE(err.find("VLM1120E File space /data could not be deleted."), std::string::npos)
        << err;
    EXPECT_NE(err.find(row.follow), std::string::npos) << err;
    EXPECT_EQ(messages_test::countCaptured("VLM1121I"), 0);
    // Discards the verbs of this row, so none are waiting at the peer when the next one starts.
    sent();
  }
}

TEST_F(ServerState, ManagementClassesWithAndWithoutDetail) {
  policyObject_t* policy = served.sess->policyObject;
  ASSERT_NE(policy, nullptr);
  // The limits sit on both sides of the special value: 10000 must print as NOLIMIT and 9999 as a
  // number.
  const Bytes backup = item(4010, "STANDARD") + item(4020, four(1)) + item(4030, two(0)) +
                       item(4040, two(2)) + item(4050, two(10000)) + item(4060, two(9999)) +
                       item(4070, two(60)) + item(4090, Bytes(1, '\x02')) +
                       item(4100, Bytes(1, '\x01')) + item(4110, "BACKUPPOOL");
  // Built from the inside out, because each item's length covers the finished bytes within it: the
  // backup group lies in item 4000, which lies in the class, item 3000.
  const Bytes items =
      item(2010, "DOM") + item(2020, "SET") + item(2040, "STANDARD") + item(2050, four(3)) +
      item(2060, four(9)) + item(2070, two(30)) + item(2080, two(365)) +
      item(3000, item(3010, "STANDARD") + item(3020, four(3)) + item(3030, "the default") +
                     item(3040, Bytes(1, '\x03')) + item(4000, backup));
  // The policy is loaded straight into the session's object, so QueryMC needs no answer queued at
  // the peer.
  ASSERT_EQ(policy->psqSetObjectFromVerbPsDataBuf(policy, 21,
                                                  reinterpret_cast<const uint8_t*>(items.data()),
                                                  static_cast<uint16_t>(items.size()), 0),
            0);
  std::string out, err;
  EXPECT_EQ(capture([] { return QueryMC(stdout); }, &out, &err), 0);
  EXPECT_NE(out.find("Policy domain name: DOM\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Grace period archive retention: 365\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Management class name: STANDARD\nVLM11176I Description: the default\n"),
            std::string::npos)
      << out;
  // The class does have a backup group loaded, so its absence here is the effect of DETAIL being
  // off.
  EXPECT_EQ(out.find("Copy group"), std::string::npos) << out;
  vltcCB.detail = 1;
  EXPECT_EQ(capture([] { return QueryMC(stdout); }, &out, &err), 0);
  // The items name no migration destination, which is why the <NULL> text is expected.
  for (const char* line : {"Migration destination: <NULL>\n", "Versions data exists: 2\n",
                           "Versions data deleted: NOLIMIT\n", "Retain extra versions: 9999\n",
                           "Copy serialization: shared static\n", "Copy mode: modified\n",
                           "Copy destination: BACKUPPOOL\n", "Space management technique: NONE\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  testing::internal::CaptureStderr();
  EXPECT_EQ(DisplayMC(nullptr, stdout), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("VLM1103E"), std::string::npos);
}

// The peer sends just an EndTxn with reason 2, which restartList takes as no match: it writes
// 11046 and answers 121, and nothing is listed.
TEST_F(ServerState, QueryRestoreWithNoneAnswers121) {
  vltcCB.subCommand = kSubRestore;
  ASSERT_TRUE(served.peer.sendBytes(backup_verbs_test::endTxn(2, 2)));
  std::string out, err;
  EXPECT_EQ(capture([] { return QueryRE(); }, &out, &err), 121);
  EXPECT_EQ(messages_test::countCaptured("VLM11046I"), 1);
}

// A quit at the scroll prompt ends the listing of restartable restores: the
// second entry is never shown, and the command still answers 0.
TEST_F(ServerState, QueryRestoreQuitAtThePagePromptEndsTheList) {
  vltcCB.subCommand = kSubRestore;
  options.scrollPrompt = 1;
  // With pages of three lines the prompt falls inside the first entry: its Owner line is already
  // out and its Source line is not. The quit therefore has to end the block as well as the list.
  options.scrollLines = 3;
  cli_test::answerStdin("q\n");
  ASSERT_TRUE(served.peer.sendBytes(twoRestartable()));
  std::string out, err;
  EXPECT_EQ(capture([] { return QueryRE(); }, &out, &err), 0) << out << err;
  EXPECT_EQ(messages_test::countCaptured("C for continuous output"), 1);
  EXPECT_NE(out.find("Restartable restore 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  Owner:       bob\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("  Source:"), std::string::npos) << out;
  EXPECT_EQ(out.find("Restartable restore 2"), std::string::npos) << out;
  // Without paging both entries are listed whole.
  options.scrollPrompt = 0;
  // The answers are queued again because the first command read its list to the end before
  // printing; the quit left nothing of it behind.
  ASSERT_TRUE(served.peer.sendBytes(twoRestartable()));
  EXPECT_EQ(capture([] { return QueryRE(); }, &out, &err), 0) << out << err;
  EXPECT_NE(out.find("  Source:      /home/a/*\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Restartable restore 2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  Source:      /home/b/*\n"), std::string::npos) << out;
}

// CANCEL RESTORE lists the restartable restores and cancels the one the
// user picks: its session number and start stamp, and nothing when the user
// quits; the server's refusal is the command's result.
TEST_F(ServerState, CancelRestoreSendsTheChosenEntry) {
  vltcCB.command = kCmdCancel;
  vltcCB.subCommand = kSubRestore;
  // The query for the list goes to the same peer, so the cancel verbs are picked out by code.
  // Reading them consumes them, and each call covers only the commands run since the last.
  auto cancels = [this] {
    std::vector<Bytes> out;
    for (const Bytes& v : sent())
      if (codeOf(v) == kVerbCancelRestore) out.push_back(v);
    return out;
  };
  cli_test::answerStdin("2\n");
  // The last EndTxn answers the cancel; the one inside twoRestartable ends the list.
  ASSERT_TRUE(served.peer.sendBytes(twoRestartable() + backup_verbs_test::endTxn(1, 0)));
  std::string out, err;
  EXPECT_EQ(capture([] { return CancelRestore(); }, &out, &err), 0) << out << err;
  EXPECT_EQ(messages_test::countCaptured("restore to cancel"), 1);
  std::vector<Bytes> verbs = cancels();
  ASSERT_EQ(verbs.size(), 1u);
  // The session number is in bytes 4 to 7 and the stamp in 8 to 14, so the comparisons need at
  // least 15 bytes.
  ASSERT_GE(verbs[0].size(), 15u);
  EXPECT_EQ(verbs[0].substr(4, 4), four(4712));
  EXPECT_EQ(verbs[0].substr(8, 7), kSecondStamp);

  cli_test::answerStdin("1\n");
  // The server refuses this cancel with reason 7. The verb has been sent by then, so it is still
  // found below, and the 7 becomes the command's result.
  ASSERT_TRUE(served.peer.sendBytes(twoRestartable() + backup_verbs_test::endTxn(2, 7)));
  EXPECT_EQ(capture([] { return CancelRestore(); }, &out, &err), 7) << out << err;
  verbs = cancels();
  ASSERT_EQ(verbs.size(), 1u);
  EXPECT_EQ(verbs[0].substr(4, 4), four(4711));
  EXPECT_EQ(verbs[0].substr(8, 7), kFirstStamp);

  // Quitting makes ChooseRestartSession answer 101, which skips the cancel; so no EndTxn is queued
  // for one.
  cli_test::answerStdin("q\n");
  ASSERT_TRUE(served.peer.sendBytes(twoRestartable()));
  EXPECT_EQ(capture([] { return CancelRestore(); }, &out, &err), 101) << out << err;
  EXPECT_TRUE(cancels().empty());
  // None to cancel: 11046 and 121, no question asked.
  messages_test::captured().clear();
  ASSERT_TRUE(served.peer.sendBytes(backup_verbs_test::endTxn(2, 2)));
  EXPECT_EQ(capture([] { return CancelRestore(); }, &out, &err), 121) << out << err;
  EXPECT_EQ(messages_test::countCaptured("VLM11046I"), 1);
  EXPECT_EQ(messages_test::countCaptured("restore to cancel"), 0);
  EXPECT_TRUE(cancels().empty());
}

TEST_F(ServerState, ShowProxyListsAndEndsAtTheServersEndTxn) {
  // No target node is passed to the first query, so this name has to turn up in the verb it sends.
  served.sess->sessSetString(5, "AGENT");
  std::string out, err;
  ASSERT_TRUE(served.peer.sendBytes(proxyAnswer("T1", "") + proxyAnswer("T2", "") +
                                    backup_verbs_test::endTxn(1, 0)));
  EXPECT_EQ(
      capture([this] { return ShowProxyQry(served.sess.get(), nullptr, nullptr); }, &out, &err), 0);
  // The comparison is exact, which also shows that an empty peer name leaves its line out rather
  // than printing it blank.
  EXPECT_EQ(out,
            "\ntarget node :  T1\nhlAddress   :  HOST\nllAddress   :  1501\n"
            "\ntarget node :  T2\nhlAddress   :  HOST\nllAddress   :  1501\n");
  std::vector<Bytes> verbs = sent();
  Bytes query;
  for (const Bytes& v : verbs)
    if (codeOf(v) == kVerbProxyNodeQry) query = v;
  // Has to be fatal, as byte 13 of an empty string is read next.
  ASSERT_FALSE(query.empty());
  EXPECT_EQ(static_cast<uint8_t>(query[13]), 0);      // AUTH
  EXPECT_NE(query.find("AGENT"), std::string::npos);  // the session's node
  // PEER without a node: the session's node; an empty list ends with 0.
  ASSERT_TRUE(
      served.peer.sendBytes(proxyAnswer("AGENT", "OTHER") + backup_verbs_test::endTxn(2, 2)));
  EXPECT_EQ(
      capture([this] { return ShowProxyQry(served.sess.get(), "peer", nullptr); }, &out, &err), 0);
  EXPECT_EQ(
      out,
      "\ntarget node :  AGENT\npeer name   :  OTHER\nhlAddress   :  HOST\nllAddress   :  1501\n");
  ASSERT_TRUE(served.peer.sendBytes(backup_verbs_test::endTxn(2, 2)));
  // An answer with nothing but the EndTxn is an empty list, not an error: no output and a result
  // of 0.
  EXPECT_EQ(capture([this] { return ShowProxyQry(served.sess.get(), "AUTH", "T9"); }, &out, &err),
            0);
  EXPECT_EQ(out, "");
  // A refusal inside an answer: its EndTxn is read too, and the next
  // command finds the session clean.
  ASSERT_TRUE(served.peer.sendBytes(proxyAnswer("", "", 3) + backup_verbs_test::endTxn(2, 3)));
  // The result 3 inside the answer comes out as 5704, not as the server's own number.
  EXPECT_EQ(capture([this] { return ShowProxyQry(served.sess.get(), "AUTH", "T9"); }, &out, &err),
            5704);
  // This would fail if the refusal's EndTxn were still unread: the query would meet it first and
  // end before reaching T3.
  ASSERT_TRUE(served.peer.sendBytes(proxyAnswer("T3", "") + backup_verbs_test::endTxn(1, 0)));
  EXPECT_EQ(capture([this] { return ShowProxyQry(served.sess.get(), "AUTH", "T9"); }, &out, &err),
            0);
  EXPECT_NE(out.find("target node :  T3"), std::string::npos) << out;
  // Another type: the usage, nothing sent.
  sent();
  EXPECT_EQ(
      capture([this] { return ShowProxyQry(served.sess.get(), "other", nullptr); }, &out, &err), 0);
  EXPECT_NE(out.find("SHOW PROXY queryType targetNodeName"), std::string::npos) << out;
  // The earlier verbs were discarded before the call, so an empty result speaks for this command
  // alone.
  EXPECT_TRUE(sent().empty());
}

TEST_F(ServerState, ShowCommandsWithoutTheServer) {
  cli::realUserId = notRoot;
  std::string out, err;
  // The refusal is the whole output: no prompt for a directory appears, so no answer is prepared
  // on standard input.
  EXPECT_EQ(capture([] { return ShowKelbaseInstance(); }, &out, &err), 928);
  EXPECT_EQ(out, "Only root user can invoke this command.\n");
  cli::realUserId = savedUid;
  // The directory without its newline keeps its last character.
  cli_test::answerStdin(install.path());
  // A reader that cut the last byte without checking for a newline would look for a shorter path,
  // which is not the directory that exists.
  EXPECT_EQ(capture([] { return ShowKelbaseInstance(); }, &out, &err), 0);
  EXPECT_NE(out.find("\nKelbase VOZ instances available on this host:\n" + std::string(41, '-') +
                     "\n0. quit\n"),
            std::string::npos)
      << out;
  // The added x makes a path that does not exist. The message must quote it with the x but without
  // the newline.
  cli_test::answerStdin(install.path() + "x\n");
  EXPECT_EQ(capture([] { return ShowKelbaseInstance(); }, &out, &err), 104);
  EXPECT_NE(out.find("Directory path '" + install.path() + "x' does not exist.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(capture([] { return ShowBackupsetVerbs(); }, &out, &err), 0);
  EXPECT_EQ(out, "Work in progress...\n\n");
}

}  // namespace
