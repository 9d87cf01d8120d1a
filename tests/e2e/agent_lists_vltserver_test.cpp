// The GUI's node, policy and node-access verbs through vltagent against a
// vltserver child: the nodes a grant lets ALPHA act for, the registered
// nodes, the domain's policy, and access rules defined through the agent as
// vltc sees them.
#include <gtest/gtest.h>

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

class AgentLists : public AgentQueryCase {
 protected:
  void registerNode(const std::string& name) {
    std::string out;
    ASSERT_EQ(vltc_test::runVltserver({"register-node", "--data-dir", dataDir, name,
                                       "--password-file", "-"},
                                      "SECRET2\n", &out),
              0)
        << out;
  }
  static Bytes accessVerb(const std::string& fs, const std::string& dir, uint32_t ruleNum,
                          uint32_t function) {
    VerbBytes v(0x18900, 60, 60);
    v.ucs(12, "NODEB").ucs(16, "root");
    if (!fs.empty()) v.ucs(20, fs);
    if (!dir.empty()) v.ucs(24, dir);
    return v.ucs(32, "Backup").u32(36, ruleNum).u32(40, function).str();
  }
  std::string queryAccess() {
    std::string out, err;
    EXPECT_EQ(vltc({"query", "access"}, &out, &err), 0) << out << err;
    return out;
  }
};

TEST_F(AgentLists, AuthorisedNodesAreTheGrantingNodes) {
  ASSERT_NO_FATAL_FAILURE(registerNode("BETA"));
  std::string out;
  ASSERT_EQ(vltc_test::runVltserver({"grant-proxy", "--data-dir", dataDir, "BETA", "ALPHA"}, "",
                                    &out),
            0)
      << out;
  ASSERT_NO_FATAL_FAILURE(prepare());
  QueryResult r = runQuery(gui, VerbBytes(0x17500, 32, 32).u16(12, 1).str());
  ASSERT_EQ(r.responses.size(), 1u) << agent.errors();
  EXPECT_EQ(AgentClient::typeOf(r.responses[0]), 0x17600u);
  EXPECT_EQ(fieldText(r.responses[0], 14, 34), "BETA");
  EXPECT_EQ(r.vote(), 2);
  EXPECT_EQ(r.reason(), 0);
}

TEST_F(AgentLists, NodesAndPolicyOfTheServer) {
  ASSERT_NO_FATAL_FAILURE(registerNode("BETA"));
  ASSERT_NO_FATAL_FAILURE(prepare());
  QueryResult all = runQuery(gui, VerbBytes(0x14B00, 37, 37).u16(12, 1).u8(20, 1).str());
  ASSERT_EQ(all.responses.size(), 2u) << agent.errors();
  EXPECT_EQ(fieldText(all.responses[0], 14, 52), "ALPHA");
  EXPECT_EQ(fieldText(all.responses[1], 14, 52), "BETA");
  for (const Bytes& v : all.responses) {
    EXPECT_EQ(u8At(v, 18), 1);
    EXPECT_EQ(fieldText(v, 23, 52), "STANDARD");
    EXPECT_EQ(u8At(v, 35), 0);
  }
  EXPECT_EQ(all.vote(), 2);
  EXPECT_EQ(all.reason(), 0);
  QueryResult one =
      runQuery(gui, VerbBytes(0x14B00, 37, 37).u16(12, 1).ucs(16, "B*").u8(20, 1).str());
  ASSERT_EQ(one.responses.size(), 1u);
  EXPECT_EQ(fieldText(one.responses[0], 14, 52), "BETA");
  QueryResult none =
      runQuery(gui, VerbBytes(0x14B00, 37, 37).u16(12, 1).ucs(16, "ZZ*").u8(20, 1).str());
  EXPECT_TRUE(none.responses.empty());
  EXPECT_EQ(none.vote(), 2);
  EXPECT_EQ(none.reason(), 0);

  QueryResult policy = runQuery(gui, VerbBytes(0x18500, 14, 14).u16(12, 1).str());
  ASSERT_EQ(policy.responses.size(), 1u);
  EXPECT_EQ(fieldText(policy.responses[0], 14, 49), "STANDARD");
  EXPECT_FALSE(fieldText(policy.responses[0], 29, 49).empty());
  EXPECT_EQ(policy.vote(), 2);
  EXPECT_EQ(policy.reason(), 0);
}

TEST_F(AgentLists, RulesDefinedThroughTheAgentAndDeleted) {
  ASSERT_NO_FATAL_FAILURE(registerNode("NODEB"));
  ASSERT_NO_FATAL_FAILURE(prepare());
  const std::string dir = tree.substr(fsName == "/" ? 0 : fsName.size());
  ASSERT_TRUE(gui.send(agent_query_test::beginTxn()));
  ASSERT_TRUE(gui.send(accessVerb(fsName, dir, 0, 0)));
  ASSERT_TRUE(gui.send(accessVerb("", "", 0xFFFFFFFF, 0)));
  Bytes end = gui.receive(60);
  ASSERT_EQ(AgentClient::typeOf(end), 0x10C00u) << agent.errors();
  EXPECT_EQ(u8At(end, 14), 2);
  EXPECT_EQ(AgentClient::u16At(end, 15), 0);
  std::string listed = queryAccess();
  ASSERT_NE(listed.find("NODEB"), std::string::npos) << listed;

  // The first rule of a new server is number 1 (vltc does not show it).
  const uint32_t ruleNum = 1;
  ASSERT_TRUE(gui.send(agent_query_test::beginTxn()));
  ASSERT_TRUE(gui.send(accessVerb("", "", ruleNum, 1)));
  ASSERT_TRUE(gui.send(accessVerb("", "", 0xFFFFFFFF, 0)));
  end = gui.receive(60);
  ASSERT_EQ(AgentClient::typeOf(end), 0x10C00u) << agent.errors();
  EXPECT_EQ(queryAccess().find("NODEB"), std::string::npos);

  // A rule the server does not know: the failed delete ends the
  // conversation without an answer.
  ASSERT_TRUE(gui.send(agent_query_test::beginTxn()));
  ASSERT_TRUE(gui.send(accessVerb("", "", 99, 1)));
  ASSERT_TRUE(gui.send(accessVerb("", "", 0xFFFFFFFF, 0)));
  EXPECT_TRUE(gui.receive(30).empty());
  EXPECT_TRUE(gui.closedByAgent());
}

}  // namespace
