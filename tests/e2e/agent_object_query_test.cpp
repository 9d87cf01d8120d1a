// The GUI's archive, archive-description, object-information and
// node-access queries through a started vltagent against vltserver, after
// vltc backed up the fixture tree, archived parts of it under two
// descriptions and set an access rule.
#include <grp.h>
#include <pwd.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "tests/e2e/agent_query_case.h"

namespace {

using agent_query_test::AgentQueryCase;
using agent_query_test::BackQry;
using agent_query_test::fieldText;
using agent_query_test::kBackRespData;
using agent_query_test::QueryResult;
using agent_query_test::runQuery;
using agent_query_test::u32At;
using agent_query_test::u8At;
using agent_test::AgentClient;
using ic_test::Bytes;
using ic_test::VerbBytes;

constexpr size_t kArchRespData = 140;
constexpr size_t kDescRespData = 56;

class AgentObjectQuery : public AgentQueryCase {
 protected:
  void archiveTwice() {
    std::string out, err;
    ASSERT_EQ(vltc({"archive", tree + "/a/*", "-subdir=yes", "-description=first"}, &out, &err), 0)
        << out << err;
    ASSERT_EQ(vltc({"archive", tree + "/one", "-description=second"}, &out, &err), 0) << out << err;
  }
  Bytes archQry(const std::string& hl, const std::string& ll) const {
    return VerbBytes(0x10F00, 99, 99)
        .u16(12, 1)
        .ucs(16, "ALPHA")
        .u32(20, fsID)
        .u8(24, 0xFF)
        .ucs(25, hl)
        .ucs(29, ll)
        .ucs(74, "*")
        .u8(81, 1)
        .str();
  }
  static Bytes archDescQry(const Bytes& lower = Bytes(7, '\0'), const Bytes& upper = Bytes(7, '\0')) {
    return VerbBytes(0x11100, 60, 60)
        .u16(12, 1)
        .ucs(16, "ALPHA")
        .ucs(20, "*")
        .raw(28, lower)
        .raw(35, upper)
        .str();
  }
  static Bytes objInfoQry(const Bytes& objInfo) {
    return VerbBytes(0x13800, 36, 36).u16(12, 1).bytes(16, objInfo).str();
  }
};

TEST_F(AgentObjectQuery, ArchiveQueryAnswersEveryCopyWithItsDescription) {
  ASSERT_NO_FATAL_FAILURE(prepare({}, [&] { archiveTwice(); }));
  size_t copies = 0;
  for (const backup_test::StoredObject& o : stored()) copies += o.repo == "archive";
  ASSERT_GT(copies, 0u);
  QueryResult r = runQuery(gui, archQry("*", "*"));
  EXPECT_EQ(r.vote(), 1) << agent.errors();
  EXPECT_EQ(r.reason(), 121);
  EXPECT_EQ(r.responses.size(), copies);
  std::set<std::string> descriptions;
  for (const Bytes& v : r.responses) {
    EXPECT_EQ(AgentClient::typeOf(v), 0x11000u);
    descriptions.insert(fieldText(v, 83, kArchRespData));
    EXPECT_EQ(u32At(v, 36), 0u);  // owner (0, 0)
    EXPECT_EQ(u8At(v, 68), 0);    // mediaClass
    EXPECT_EQ(u8At(v, 87), 0);    // defunct
    EXPECT_LE(u8At(v, 100), 7);
    EXPECT_EQ(AgentClient::u16At(v, 90), 136u);
  }
  EXPECT_EQ(descriptions, (std::set<std::string>{"first", "second"}));
  QueryResult none = runQuery(gui, archQry("/no/such/", "/thing"));
  EXPECT_TRUE(none.responses.empty());
  EXPECT_EQ(none.vote(), 1);
  EXPECT_EQ(none.reason(), 121);
}

TEST_F(AgentObjectQuery, DescriptionQueryAnswersEachDescriptionOnce) {
  ASSERT_NO_FATAL_FAILURE(prepare({}, [&] { archiveTwice(); }));
  auto names = [](const QueryResult& r) {
    std::multiset<std::string> out;
    for (const Bytes& v : r.responses) out.insert(fieldText(v, 14, kDescRespData));
    return out;
  };
  QueryResult r = runQuery(gui, archDescQry());
  EXPECT_EQ(r.vote(), 2) << agent.errors();
  EXPECT_EQ(r.reason(), 0);
  EXPECT_EQ(names(r), (std::multiset<std::string>{"first", "second"}));
  for (const Bytes& v : r.responses) {
    EXPECT_EQ(AgentClient::typeOf(v), 0x11200u);
    EXPECT_EQ(fieldText(v, 18, kDescRespData), fsName);
    EXPECT_EQ(u32At(v, 22), fsID);
  }
  // Insertion-date bounds play no part.
  QueryResult bounded = runQuery(gui, archDescQry(Bytes("\x07\xB2\x01\x01\x00\x00\x00", 7),
                                                  Bytes("\x07\xB3\x01\x01\x00\x00\x00", 7)));
  EXPECT_EQ(names(bounded), names(r));
  EXPECT_EQ(bounded.vote(), 2);
}

TEST_F(AgentObjectQuery, ServerThatAsksForMoreDescriptionsAsksTheGui) {
  ASSERT_NO_FATAL_FAILURE(prepare({"--arch-desc-confirm", "1"}, [&] { archiveTwice(); }));
  auto names = [](const QueryResult& r) {
    std::multiset<std::string> out;
    for (const Bytes& v : r.responses) out.insert(fieldText(v, 14, kDescRespData));
    return out;
  };
  // Yes: the query runs again, going on, and every description comes.
  QueryResult yes = runQuery(gui, archDescQry());
  EXPECT_EQ(yes.confirms, 1);
  EXPECT_EQ(names(yes), (std::multiset<std::string>{"first", "second"})) << agent.errors();
  EXPECT_EQ(yes.vote(), 2);
  EXPECT_EQ(yes.reason(), 0);
  // Any other answer: no description, the confirmation's code.
  QueryResult no = runQuery(gui, archDescQry(), [](int) { return agent_query_test::response(2); });
  EXPECT_EQ(no.confirms, 1);
  EXPECT_TRUE(no.responses.empty());
  EXPECT_EQ(no.vote(), 2);
  EXPECT_EQ(no.reason(), 101);
}

TEST_F(AgentObjectQuery, ObjectInformationNamesOwnerAndGroup) {
  ASSERT_NO_FATAL_FAILURE(prepare());
  QueryResult list = runQuery(gui, backQry().str());
  Bytes objInfo;
  for (const Bytes& v : list.responses)
    if (fieldText(v, 32, kBackRespData) == "/one") objInfo = AgentClient::refAt(v, 100, kBackRespData);
  ASSERT_EQ(objInfo.size(), 136u);
  const platform_test::TestUser user = platform_test::testUser();
  ASSERT_TRUE(user.found);
  QueryResult r = runQuery(gui, objInfoQry(objInfo));
  EXPECT_EQ(r.vote(), 1) << agent.errors();
  EXPECT_EQ(r.reason(), 0);
  ASSERT_EQ(r.responses.size(), 1u);
  const Bytes& v = r.responses[0];
  EXPECT_EQ(AgentClient::typeOf(v), 0x13900u);
  EXPECT_EQ(AgentClient::u16At(v, 12), 0u);  // verbVersion 0
  const passwd* pw = getpwuid(user.uid);
  const group* gr = getgrgid(user.gid);
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(fieldText(v, 30, 79), pw->pw_name);
  if (gr != nullptr) {
    EXPECT_EQ(fieldText(v, 34, 79), gr->gr_name);
  }
  EXPECT_EQ(v.substr(14, 16), Bytes(16, '\0'));  // attributes and sizes
  EXPECT_NE(v.substr(38, 7), Bytes(7, '\0'));    // the change date
  // An objInfo past its buffer: no response, 136.
  QueryResult tooLong = runQuery(gui, objInfoQry(Bytes(1557, '\x08')));
  EXPECT_TRUE(tooLong.responses.empty());
  EXPECT_EQ(tooLong.vote(), 2);
  EXPECT_EQ(tooLong.reason(), 136);
}

TEST_F(AgentObjectQuery, NodeAccessListsTheRulesAndEndsTheConversation) {
  std::string registered;
  ASSERT_EQ(vltc_test::runVltserver({"register-node", "--data-dir", dataDir, "NODEB",
                                     "--password-file", "-"},
                                    "SECRET2\n", &registered),
            0);
  ASSERT_NO_FATAL_FAILURE(prepare({}, [&] {
    std::string out, err;
    ASSERT_EQ(vltc({"set", "access", "backup", tree + "/*", "NODEB"}, &out, &err), 0) << out << err;
  }));
  QueryResult r = runQuery(gui, VerbBytes(0x18700, 12, 12).str());
  ASSERT_EQ(r.responses.size(), 1u) << agent.errors();
  const Bytes& v = r.responses[0];
  EXPECT_EQ(AgentClient::typeOf(v), 0x18800u);
  EXPECT_EQ(fieldText(v, 12, 56), "NODEB");
  EXPECT_EQ(fieldText(v, 16, 56), "*");  // vltc names every user of NODEB
  EXPECT_EQ(fieldText(v, 32, 56), "Backup");
  EXPECT_EQ(fieldText(v, 28, 56), "*");
  EXPECT_NE(fieldText(v, 24, 56).find("backup-tree"), std::string::npos) << fieldText(v, 24, 56);
  EXPECT_EQ(r.vote(), 1);
  EXPECT_EQ(r.reason(), 121);
  EXPECT_TRUE(gui.closedByAgent());
}

TEST_F(AgentObjectQuery, NodeAccessWithoutRulesEndsTheConversationToo) {
  ASSERT_NO_FATAL_FAILURE(prepare());
  QueryResult r = runQuery(gui, VerbBytes(0x18700, 12, 12).str());
  EXPECT_TRUE(r.responses.empty());
  EXPECT_EQ(r.vote(), 1) << agent.errors();
  EXPECT_EQ(r.reason(), 121);
  EXPECT_TRUE(gui.closedByAgent());
}

}  // namespace
