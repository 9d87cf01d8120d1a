// The GUI's object-set queries through a started vltagent against
// vltserver after `generate-backupset` made two sets of the backed-up
// fixture tree, and without sets.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/e2e/agent_query_case.h"

namespace {

using agent_query_test::AgentQueryCase;
using agent_query_test::fieldText;
using agent_query_test::QueryResult;
using agent_query_test::runQuery;
using agent_query_test::u32At;
using agent_query_test::u8At;
using agent_test::AgentClient;
using ic_test::Bytes;
using ic_test::VerbBytes;

// Runs each query as one transaction and checks the responses that come before the closing verb as
// well as its vote and reason. generateSets() is handed to prepare() as its afterBackup step, so
// the sets exist before the agent starts. Tests that want no sets call prepare() without it.
// descQry() and setQry() build the two request verbs, and textsAt() reduces the answers to the
// texts of one field.
class AgentObjSetQuery : public AgentQueryCase {
 protected:
  // Two sets, made while the server is down, then the server again.
  void generateSets() {
    // prepare() calls pointAt(port) after this step has returned, so the agent is pointed at the
    // server started at the end of this method, not at the one stopped here.
    server.reset();
    port = 0;
    std::string output;
    // The two sets differ in description and in retention (100 and 30), so a response that mixes
    // up the fields of SET1 and SET2 fails the test.
    ASSERT_EQ(vltc_test::runVltserver({"generate-backupset", "--data-dir", dataDir, "ALPHA", "SET1",
                                       "--description", "weekly", "--retention", "100"},
                                      "", &output),
              0)
        << output;
    ASSERT_EQ(vltc_test::runVltserver({"generate-backupset", "--data-dir", dataDir, "ALPHA", "SET2",
                                       "--description", "monthly", "--retention", "30"},
                                      "", &output),
              0)
        << output;
    // A fatal failure in here ends just this method. prepare() looks at HasFatalFailure() after
    // the callback and stops before it starts the agent.
    ASSERT_NO_FATAL_FAILURE(startServer({"--auth", "off"}));
  }
  // With the defaults, node, owner and location are empty and the lower date is seven zero bytes,
  // so the plain call restricts nothing but the set name, which is "*".
  static Bytes descQry(const std::string& node = "", const std::string& owner = "",
                       const std::string& location = "", uint8_t deviceType = 0,
                       uint16_t nodeType = 0, const Bytes& lower = Bytes(7, '\0')) {
    return VerbBytes(0x14900, 67, 67)
        .u16(12, 1)
        .ucs(16, node)
        .ucs(20, "*")
        .ucs(24, location)
        .u16(28, nodeType)
        .u8(30, deviceType)
        .u8(31, 8)
        .ucs(32, owner)
        .raw(36, lower)
        .str();
  }
  static Bytes setQry(const std::string& node = "") {
    return VerbBytes(0x15100, 86, 86)
        .u16(12, 1)
        .ucs(16, node)
        .ucs(24, "*")
        .ucs(33, "*")
        .str();
  }
  // The result is a set, so the order of the responses does not matter and equal texts count once.
  // dataStart is the offset the field's reference counts from: 55 for description responses, 94
  // for set responses.
  static std::set<std::string> textsAt(const QueryResult& r, size_t at, size_t dataStart) {
    std::set<std::string> out;
    for (const Bytes& v : r.responses) out.insert(fieldText(v, at, dataStart));
    return out;
  }
};

TEST_F(AgentObjSetQuery, DescriptionsAndSetsOfTheNode) {
  ASSERT_NO_FATAL_FAILURE(prepare({}, [&] { generateSets(); }));
  // A list delivered in full ends here with vote 2 and reason 0, so vote 2 alone is no sign of
  // failure. The reason tells the cases apart.
  QueryResult d = runQuery(gui, descQry());
  EXPECT_EQ(d.vote(), 2) << agent.errors();
  EXPECT_EQ(d.reason(), 0);
  EXPECT_EQ(textsAt(d, 14, 55), (std::set<std::string>{"weekly", "monthly"}));
  for (const Bytes& v : d.responses) {
    EXPECT_EQ(AgentClient::typeOf(v), 0x15000u);
    EXPECT_EQ(u32At(v, 26), 0u);  // owner (0, 0)
    EXPECT_EQ(u8At(v, 38), 0);
  }
  // The node named, another owner and date bounds: the same answer.
  QueryResult same = runQuery(gui, descQry("ALPHA", "somebody", "", 0, 0,
                                           Bytes("\x07\xB2\x01\x01\x00\x00\x00", 7)));
  // The lower bound sent is 0x07B2 = 1970, month 1, day 1, which is before both sets were made.
  // The unknown owner "somebody" does not narrow the answer either.
  EXPECT_EQ(textsAt(same, 14, 55), textsAt(d, 14, 55)) << agent.errors();
  EXPECT_EQ(same.vote(), 2);

  QueryResult s = runQuery(gui, setQry());
  EXPECT_EQ(s.vote(), 2) << agent.errors();
  EXPECT_EQ(s.reason(), 0);
  EXPECT_EQ(textsAt(s, 14, 94), (std::set<std::string>{"SET1", "SET2"}));
  EXPECT_EQ(textsAt(s, 73, 94), (std::set<std::string>{"weekly", "monthly"}));
  for (const Bytes& v : s.responses) {
    EXPECT_EQ(AgentClient::typeOf(v), 0x15200u);
    std::string name = fieldText(v, 14, 94);
    // The set name picks the expected value: 100 for SET1, otherwise 30. The comparison of the
    // names above is what shows that the other one is SET2.
    EXPECT_EQ(u32At(v, 32), name == "SET1" ? 100u : 30u);  // retention
    // The date depends on when the test runs, so it is only required not to be all zero.
    EXPECT_NE(v.substr(37, 7), Bytes(7, '\0'));               // generation date
  }
  EXPECT_EQ(textsAt(runQuery(gui, setQry("ALPHA")), 14, 94), textsAt(s, 14, 94));
}

TEST_F(AgentObjSetQuery, WithoutSetsBothEndWithTheServersAnswer) {
  ASSERT_NO_FATAL_FAILURE(prepare());
  QueryResult d = runQuery(gui, descQry());
  EXPECT_TRUE(d.responses.empty());
  EXPECT_EQ(d.vote(), 2) << agent.errors();
  // Reason 42 is what separates "there are no sets" from a finished list, which has the same vote
  // but reason 0.
  EXPECT_EQ(d.reason(), 42);
  QueryResult s = runQuery(gui, setQry());
  EXPECT_TRUE(s.responses.empty());
  EXPECT_EQ(s.vote(), 2);
  EXPECT_EQ(s.reason(), 42);
}

TEST_F(AgentObjSetQuery, MissingLocationFileEndsBeforeAnyQuery) {
  ASSERT_NO_FATAL_FAILURE(prepare());
  // The location is a path under the test's own root that nothing creates, sent with device type
  // 1.
  QueryResult r = runQuery(gui, descQry("", "", root.path() + "/no-such-set.ost", 1));
  EXPECT_TRUE(r.responses.empty());
  EXPECT_EQ(r.vote(), 2);
  EXPECT_EQ(r.reason(), 104);
  // Local media go to the in-process virtual server: the query ends there,
  // and the conversation goes on.
  QueryResult local = runQuery(gui, descQry("", "", "", 0, 1));
  // vote() gives 0 when no closing verb came, so this check reports a missing end separately from
  // a wrong vote. The reason is left open.
  EXPECT_FALSE(local.end.empty()) << agent.errors();
  EXPECT_EQ(local.vote(), 2);
  // A query of another kind on the same connection shows that the two failed ones left it usable.
  // This one closes with vote 1.
  QueryResult after = runQuery(gui, VerbBytes(0x13600, 32, 32).u16(12, 1).str());
  EXPECT_EQ(after.vote(), 1);
}

}  // namespace
