// The node, policy and display-format queries, the snapshot-service and
// removable-drive queries and the node-access rule stream, between a
// scripted GUI and a scripted server (raw verb peers on loopback): the
// verbs' bytes against their layout tables, and what vltserver never does
// (a missing capability, a proxy session, failing checks and deletes).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/comm/inter_client_test_support.h"
#include "common/comm/session.h"
#include "common/options/client_options.h"
#include "common/options/policy_object.h"
#include "common/verbs/backup_verbs_test_support.h"
#include "common/verbs/verb_session_test_support.h"
#include "programs/vltagent/dicu/agent_verb.h"
#include "programs/vltagent/dicu/node_verbs.h"
#include "programs/vltagent/dicu/process_verbs.h"
#include "programs/vltagent/node_queries.h"
#include "programs/vltagent/query_frame.h"
#include "common/files/file_spec.h"
#include "programs/vltagent/remote_op_queries.h"
#include "programs/vltagent/scripted_session_test_support.h"
#include "common/sources/process_list.h"
#include "standins/server/server_verbs.h"

namespace {

using backup_verbs_test::four;
using backup_verbs_test::Layout;
using backup_verbs_test::two;
using ic_test::VerbBytes;
using verb_test::Bytes;
using verb_test::hex;

// These one-byte codes are compared with byte 2 of a verb the server received. An extended verb
// has 8 there and is told apart by typeOf instead.
constexpr uint8_t kPing = 0x18, kEndTxn = 0x13, kFSQry = 0xB3;
constexpr uint8_t kAuthDef = 193, kAuthDefEnh = 200, kAuthDel = 3;

Bytes endTxn(uint8_t vote, uint8_t reason) { return backup_verbs_test::endTxn(vote, reason); }

// The server's code of an extended verb is its 32-bit type.
uint32_t typeOf(const Bytes& v) {
  return dicu::verbTypeOf(reinterpret_cast<const uint8_t*>(v.data()), nullptr);
}

// One row of the server's authorised-node list: the name, platform and domain references stand at
// 14, 18 and 22. The handler should forward the name alone.
Bytes authNode(const std::string& name) {
  Layout l(0x20100, 67);
  l.put(12, two(1)).field(14, name).field(18, "Linux").field(22, "STANDARD");
  return l.verb();
}

// One row of the server's node list. The fields from 14 to 35 stand at the same offsets as in the
// agent's answer, which lets the list test compare bytes 27 to 35 directly.
Bytes node(const std::string& name, uint32_t lastAccess) {
  Layout l(0x22600, 68);
  l.put(12, two(1)).field(14, name).byte(18, 1).field(19, "Linux").field(23, "STANDARD");
  l.word(27, lastAccess).word(31, 3).byte(35, 0);
  return l.verb();
}

Bytes fsAnswer(const std::string& name, uint32_t id, const std::string& type = "EXT4") {
  server::FsQueryAnswer a;
  a.fsName = name;
  a.fsId = id;
  a.fsType = type;
  a.dirDelimiter = '/';
  std::vector<uint8_t> buffer(4096);
  EXPECT_EQ(server::buildFSQryRespEnhanced(buffer.data(), 4096, a), 0);
  return Bytes(reinterpret_cast<char*>(buffer.data()), dicu::verbLengthOf(buffer.data()));
}

// One verb of the rule stream. Empty name parts are not written at all, which is how the tests
// reach the wildcard cases. Function 0 defines, 1 deletes and 4 checks, and rule number 0xFFFFFFFF
// ends the stream.
VerbBytes accessVerb(const std::string& fs, const std::string& dir, const std::string& file,
                     uint32_t ruleNum, uint32_t function, const std::string& type = "Backup") {
  VerbBytes v(VB_diSetNodeAccess, 60, 60);
  v.ucs(12, "OTHER").ucs(16, "root");
  if (!fs.empty()) v.ucs(20, fs);
  if (!dir.empty()) v.ucs(24, dir);
  if (!file.empty()) v.ucs(28, file);
  v.ucs(32, type).u32(36, ruleNum).u32(40, function);
  return v;
}

class NodeQueries : public agent_test::ScriptedSessionCase {
 protected:
  void SetUp() override {
    ScriptedSessionCase::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be tested
    // here before serverSess is used.
    if (HasFatalFailure()) return;
    // Attribute 38 is the node name that the handlers pass to the file-space table, and bit 35 is
    // the one diQryNodes asks for. Tests that need a server without it set the bits again.
    serverSess->sessSetString(38, "ALPHA");
    verb_session_test::setServerBits(serverSess.get(), {29, 35});
  }

  std::vector<Bytes> receivedOfType(uint32_t type) const {
    std::vector<Bytes> out;
    // Byte 2 is tested first because the 32-bit type is meaningful only in an extended verb.
    for (const Bytes& v : received)
      if (static_cast<uint8_t>(v[2]) == 8 && typeOf(v) == type) out.push_back(v);
    return out;
  }
  // Reads a text through its reference at `at`: two bytes of offset and two of length, high byte
  // first, with the offset counted from `base`. Characters take two bytes and the low one is kept,
  // so 00 4E 00 31 with length 4 gives "N1". This suits only characters below 256.
  static std::string field(const Bytes& v, size_t at, size_t base) {
    size_t offset = (static_cast<uint8_t>(v[at]) << 8) | static_cast<uint8_t>(v[at + 1]);
    size_t length = (static_cast<uint8_t>(v[at + 2]) << 8) | static_cast<uint8_t>(v[at + 3]);
    std::string out;
    for (size_t i = 1; i < length; i += 2) out += v[base + offset + i];
    return out;
  }
};

Bytes authNodesQry() { return VerbBytes(VB_diQryAuthNodes, 32, 32).u16(14, 0).str(); }
Bytes nodesQry(const std::string& name) {
  VerbBytes v(VB_diQryNodes, 37, 37);
  if (!name.empty()) v.ucs(16, name);
  return v.u8(20, 1).str();
}

TEST_F(NodeQueries, AuthorisedNodesTravelOneVerbEach) {
  int rc = run(diQryAuthNodes, {authNodesQry()}, [](const Bytes& v) {
    return std::vector<Bytes>{authNode("N1"), endTxn(1, 0)};
    (void)v;
  });
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(responses.size(), 1u);
  // The length 0x26 is 38 bytes: 12 of header, 2 for the 00 01, 4 for the name's reference (offset
  // 0, length 4), 16 zero bytes and 4 bytes of text. Platform and domain from the server's row
  // must not appear.
  EXPECT_EQ(responses[0], hex("00 00 08 A5 00 01 76 00 00 00 00 26 00 01 00 00 00 04") +
                              Bytes(16, '\0') + hex("00 4E 00 31"));
  // The server ended with vote 1, yet the agent sees 2, because endNodeList closes every list with
  // abort and lets code 0 mean success.
  EXPECT_EQ(vote(), 2);
  EXPECT_EQ(reason(), 0u);
  EXPECT_EQ(receivedOfType(0x20000).size(), 1u);
}

TEST_F(NodeQueries, NoAuthorisedNodesIsOneEmptyEnd) {
  // The server refuses with reason 2, its way of saying that nothing matched. The handler has to
  // turn that into code 0, not pass it on as an error.
  int rc = run(diQryAuthNodes, {authNodesQry()},
               [](const Bytes&) { return std::vector<Bytes>{endTxn(2, 2)}; });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(responses.empty());
  EXPECT_EQ(vote(), 2);
  EXPECT_EQ(reason(), 0u);
}

// A session acting for another node answers both node lists at once,
// without reading the request (here malformed) or asking the server.
TEST_F(NodeQueries, ProxySessionAnswersAtOnce) {
  serverSess->sessSetBool(74, 1);
  for (diHandler_t handler : {diQryAuthNodes, diQryNodes}) {
    // Both handlers run in one session, so the verbs of the first run are cleared before the
    // second is judged.
    received.clear();
    int rc = run(handler, {VerbBytes(VB_diQryAuthNodes, 12, 12).str()},
                 [](const Bytes&) { return std::vector<Bytes>{}; });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(responses.empty());
    EXPECT_EQ(vote(), 2);
    EXPECT_EQ(reason(), 0u);
    // Pings may still reach the server, but no query and no transaction may.
    for (const Bytes& v : received) EXPECT_EQ(static_cast<uint8_t>(v[2]), kPing);
  }
}

TEST_F(NodeQueries, NodesListWithEveryField) {
  int rc = run(diQryNodes, {nodesQry("A*")}, [](const Bytes&) {
    return std::vector<Bytes>{node("ALPHA", 5), node("ALPHA2", 9), endTxn(1, 0)};
  });
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(responses.size(), 2u);
  // The second row is examined, so that values left over from the first, such as "ALPHA" or the 5,
  // would show up.
  const Bytes& r = responses[1];
  EXPECT_EQ(typeOf(r), VB_diQryNodesResp);
  EXPECT_EQ(dicu::verbLengthOf(reinterpret_cast<const uint8_t*>(r.data())), r.size());
  EXPECT_EQ(field(r, 14, 52), "ALPHA2");
  EXPECT_EQ(static_cast<uint8_t>(r[18]), 1);
  EXPECT_EQ(field(r, 19, 52), "Linux");
  EXPECT_EQ(field(r, 23, 52), "STANDARD");
  // Nine bytes from offset 27: last access 9, password age 3, and a locked flag of 0.
  EXPECT_EQ(r.substr(27, 9), hex("00 00 00 09 00 00 00 03 00"));
  EXPECT_EQ(vote(), 2);
  EXPECT_EQ(reason(), 0u);
  ASSERT_EQ(receivedOfType(0x22500).size(), 1u);
}

TEST_F(NodeQueries, NodesQueryCutsALongNameToItsBuffer) {
  const std::string longName(70, 'N');
  run(diQryNodes, {nodesQry(longName)},
      [](const Bytes&) { return std::vector<Bytes>{endTxn(2, 2)}; });
  std::vector<Bytes> asked = receivedOfType(0x22500);
  ASSERT_EQ(asked.size(), 1u);
  // A run of 63 must be found and a run of 64 must not, which fixes the cut at exactly 63 of the
  // 70 characters.
  EXPECT_NE(asked[0].find(std::string(63, 'N')), std::string::npos);
  EXPECT_EQ(asked[0].find(std::string(64, 'N')), std::string::npos);
}

TEST_F(NodeQueries, NodesQueryWithoutTheServerCapability) {
  // Bit 35 is left out, so the handler should refuse before it reads the request.
  verb_session_test::setServerBits(serverSess.get(), {29});
  const int expected = serverSess->sessFuncMapReasonRCToRC(2, 35);
  int rc = run(diQryNodes, {nodesQry("A*")}, [](const Bytes&) { return std::vector<Bytes>{}; });
  EXPECT_EQ(rc, 0);
  for (const Bytes& v : received) EXPECT_EQ(static_cast<uint8_t>(v[2]), kPing);
  EXPECT_EQ(vote(), 2);
  EXPECT_EQ(reason(), static_cast<unsigned>(expected));
  // Without this, an expected code of 0 would let the test pass even though a refusal looked like
  // a complete list.
  EXPECT_NE(expected, 0);
}

TEST_F(NodeQueries, PolicyInfoIsOneAnswerThenTheEnd) {
  auto item = [](uint16_t code, const Bytes& body) {
    // An item is a two-byte length, a two-byte code and the body, and the length counts its own
    // four bytes: "ACTIVE" gives 6 + 4 = 10. Items nest, as 3000 does here around 3010 and 3020.
    return two(static_cast<uint32_t>(body.size() + 4)) + two(code) + body;
  };
  Bytes items = item(2010, "STANDARD") + item(2020, "ACTIVE") + item(2040, "DEFAULT") +
                item(3000, item(3010, "DEFAULT") + item(3020, four(1)));
  policyObject_t* policy = serverSess->policyObject;
  ASSERT_NE(policy, nullptr);
  // The policy is loaded straight into the session's object, so the handler can answer from it and
  // the scripted server has nothing to say.
  ASSERT_EQ(policy->psqSetObjectFromVerbPsDataBuf(
                policy, 21, reinterpret_cast<const uint8_t*>(items.data()),
                static_cast<uint16_t>(items.size()), 0),
            0);
  int rc = run(diPolicyInfoQuery, {VerbBytes(VB_diPolicyInfoQry, 14, 14).str()},
               [](const Bytes&) { return std::vector<Bytes>{}; });
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(responses.size(), 1u);
  const Bytes& r = responses[0];
  EXPECT_EQ(typeOf(r), VB_diPolicyInfoQryResp);
  EXPECT_EQ(field(r, 14, 49), "STANDARD");
  EXPECT_EQ(field(r, 18, 49), "ACTIVE");
  EXPECT_EQ(field(r, 29, 49), "DEFAULT");
  // Vote 2 with reason 0 is the successful end here: the send leaves rc at 0, and only the
  // list-ended code would give vote 1.
  EXPECT_EQ(vote(), 2);
  EXPECT_EQ(reason(), 0u);
}

// The length counts one byte past the language text; that byte is zero
// (never what the buffer held before).
TEST_F(NodeQueries, DisplayFormatAnswerAndItsLength) {
  uint8_t verb[256];
  // The buffer is filled with 0xEE so that a byte the packer fails to write stands out in the
  // comparison.
  memset(verb, 0xEE, sizeof verb);
  ASSERT_EQ(dicu::dicuPackQueryDTNFormatResp(verb, "ENU", 2, 3, 4), 0);
  // The length 0x24 is 36: the 21 bytes up to the three formats, 8 zero bytes, 6 bytes of "ENU" as
  // two-byte characters and the one zero byte after them. The reference itself gives the text's
  // length as 6.
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(verb), 36),
            hex("00 00 08 A5 00 01 90 00 00 00 00 24 00 01 00 00 00 06 02 03 04") +
                Bytes(8, '\0') + hex("00 45 00 4E 00 55 00"));
  // The query has to reach the same handler in each of these states, so a change to the state
  // table that drops one of them fails here.
  for (int state : {0, 1, 3}) {
    const diStateRow* row = diFindRow(state, VB_diQueryDTNFormat);
    ASSERT_NE(row, nullptr) << state;
    EXPECT_EQ(row->handler, diQueryDTNFormat) << state;
  }
}

TEST_F(NodeQueries, SnapshotAndDriveQueriesAnswerAnEmptyList) {
  struct Case {
    diHandler_t handler;
    uint32_t type;
    uint16_t vssType;
  } cases[] = {{diVSSQry, VB_diVSSQry, 1},
               {diVSSQryComponents, VB_diVSSQryComponents, 0},
               {diVSSQryManagedCapacity, VB_diVSSQryManagedCapacity, 0},
               {diCRemovableDrQry, VB_diCRemovableDrQry, 0}};
  for (const Case& c : cases) {
    int rc = run(c.handler, {VerbBytes(c.type, 16, 16).u16(14, c.vssType).str()},
                 [](const Bytes&) { return std::vector<Bytes>{}; });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(responses.empty()) << std::hex << c.type;
    // These queries close with the commit vote, unlike the node lists, which close with 2.
    EXPECT_EQ(vote(), 1) << std::hex << c.type;
    EXPECT_EQ(reason(), 0u) << std::hex << c.type;
  }
}

TEST_F(NodeQueries, SnapshotWritersOfAnotherTypeNeedTheFileSpaces) {
  int rc = run(diVSSQry, {VerbBytes(VB_diVSSQry, 16, 16).u16(14, 2).str()}, [](const Bytes& v) {
    // The file-space query is refused with 41, which has to come through unchanged as the reason.
    // With type 1 this query would not be sent at all.
    if (static_cast<uint8_t>(v[2]) == kFSQry) return std::vector<Bytes>{endTxn(2, 41)};
    return std::vector<Bytes>{};
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(responses.empty());
  EXPECT_EQ(vote(), 2);
  EXPECT_EQ(reason(), 41u);
}

TEST(NodeAccessNames, FullNameOfTheRuleObjects) {
  struct Case {
    const char *fs, *dir, *file, *expected;
  } cases[] = {
      {"/data", "/user", "a.txt", "/data/user/a.txt"},
      {"/home", "/user", "/a.txt", "/home/user/a.txt"},
      {"/data", "", "", "/data/*"},
      {"/", "/etc", "", "/etc/*"},
      {"", "", "", "*"},
      {"", "", "*", "*"},
      {"/data", "/d", "*", "/data/d/*"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MakeFileString(c.fs, c.dir, c.file), c.expected)
        << c.fs << "|" << c.dir << "|" << c.file;
}

// The server's answers to a rule stream: the table's file space, then the
// end of every transaction.
std::vector<Bytes> ruleServer(const Bytes& v) {
  uint8_t code = static_cast<uint8_t>(v[2]);
  if (code == kFSQry) return {fsAnswer("/data", 5), endTxn(1, 0)};
  // Rule verbs themselves get no reply; their result comes with the answer to the end of the
  // transaction.
  if (code == kEndTxn) return {endTxn(1, 0)};
  return {};
}

TEST_F(NodeQueries, TwoRulesDefinedThenTheEnd) {
  // The third verb only ends the stream, so two definitions must reach the server. Its wildcard
  // name must not become a third rule.
  int rc = run(diSetNodeAccess,
               {accessVerb("/data", "/user", "a.txt", 0, 0).str(),
                accessVerb("/data", "", "", 0, 0, "Archive").str(),
                accessVerb("", "", "", 0xFFFFFFFF, 0).str()},
               ruleServer);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(responses.empty());
  EXPECT_EQ(vote(), 2);
  EXPECT_EQ(reason(), 0u);
  std::vector<Bytes> defined = receivedOf(kAuthDefEnh);
  // The definition may travel as either of two verbs, and the test accepts both, since it is about
  // the number of rules.
  if (defined.empty()) defined = receivedOf(kAuthDef);
  ASSERT_EQ(defined.size(), 2u);
}

TEST_F(NodeQueries, FailedCheckIsAnsweredAndTheStreamGoesOn) {
  int rc = run(diSetNodeAccess,
               {accessVerb("/nowhere", "/x", "y", 0, 4).str(),
                accessVerb("", "", "", 0xFFFFFFFF, 0).str()},
               [](const Bytes& v) {
                 uint8_t code = static_cast<uint8_t>(v[2]);
                 // Reason 2 for the file-space query has to count as an empty table. Were it an
                 // error, the rule loop would not be entered and no answer would be sent.
                 if (code == kFSQry) return std::vector<Bytes>{endTxn(2, 2)};
                 if (code == kEndTxn) return std::vector<Bytes>{endTxn(1, 0)};
                 return std::vector<Bytes>{endTxn(2, 2)};
               });
  ASSERT_EQ(responses.size(), 1u);
  const Bytes& r = responses[0];
  // The answer is 32 bytes, 0x20 in its header: 12 of header, 4 for the check's code and 16 zero
  // bytes. The code needs only to be non-zero, as its exact value is not the subject here.
  ASSERT_EQ(r.size(), 32u);
  EXPECT_EQ(r.substr(0, 12), hex("00 00 08 A5 00 01 8A 00 00 00 00 20"));
  EXPECT_NE(r.substr(12, 4), Bytes(4, '\0'));
  EXPECT_EQ(r.substr(16), Bytes(16, '\0'));
  EXPECT_EQ(vote(), 2);
  // The failed check has been reported in its own answer, so the end of the stream carries 0.
  EXPECT_EQ(reason(), 0u);
  EXPECT_EQ(rc, 0);
}

TEST_F(NodeQueries, FailedDeleteEndsTheConversationWithItsCode) {
  int rc = run(diSetNodeAccess,
               {accessVerb("", "", "", 7, 1).str(), accessVerb("", "", "", 0xFFFFFFFF, 0).str()},
               [](const Bytes& v) {
                 // The table load succeeds with no rows, so the stream reaches the delete of rule
                 // 7. The 47 is the answer to the end of that delete's transaction.
                 uint8_t code = static_cast<uint8_t>(v[2]);
                 if (code == kFSQry) return std::vector<Bytes>{endTxn(1, 0)};
                 if (code == kEndTxn) return std::vector<Bytes>{endTxn(2, 47)};
                 return std::vector<Bytes>{};
               });
  EXPECT_EQ(rc, 47);
  // The handler returns before its own end verb, so the caller's code is the only trace of the
  // failure.
  EXPECT_TRUE(endVerb.empty());
  ASSERT_EQ(receivedOf(kAuthDel).size(), 1u);
}

// ---- Remote operations ------------------------------------------------------------------

std::vector<ProcessInfo_t> gProcesses;
int gProcessRc = 0;
// Stands in for the process list call. It is a plain function, so it takes its data from the two
// globals, and it adds the items before returning the code, so a test can combine rows with a
// failure.
int fakeProcessList(Sess_o*, ProcessList_t* list) {
  for (ProcessInfo_t& p : gProcesses) list->pmAddProcessItem(list, &p);
  return gProcessRc;
}

ProcessInfo_t process(uint32_t id, uint8_t type, uint8_t tokenCount) {
  ProcessInfo_t p{};
  p.processID = id;
  p.operationType = type;
  p.procToken[0] = tokenCount;
  // The whole token is filled with known non-zero bytes, whatever the count byte says, so a token
  // sent with the wrong length can be seen.
  for (int i = 1; i < kProcTokenSize; ++i) p.procToken[i] = static_cast<uint8_t>(0x40 + i);
  snprintf(p.sourceFsName, sizeof p.sourceFsName, "%s", "/vol/a");
  snprintf(p.nodeName, sizeof p.nodeName, "%s", "NAS1");
  p.status = 2;
  p.percentComplete = 100;
  return p;
}

class RemoteOps : public NodeQueries {
 protected:
  void SetUp() override {
    NodeQueries::SetUp();
    // The call is replaced for the whole program, so TearDown has to undo it. The globals are
    // reset because they would otherwise carry one test's processes into the next.
    agent::setProcessListCall(fakeProcessList);
    gProcesses.clear();
    gProcessRc = 0;
  }
  void TearDown() override {
    agent::setProcessListCall(nullptr);
    NodeQueries::TearDown();
  }
  Bytes query(const std::string& node, uint8_t mover, uint8_t active) {
    VerbBytes v(VB_diRemoteOpQry, 20, 20);
    if (!node.empty()) v.ucs(14, node);
    return v.u8(18, mover).u8(19, active).str();
  }
  int list(const Bytes& request) {
    // The server script answers nothing: the rows come from the fake call and not from verbs.
    return run(diQryRemoteOperations, {request}, [](const Bytes&) { return std::vector<Bytes>{}; });
  }
};

TEST_F(RemoteOps, NoProcessesIsACompleteEmptyList) {
  // Code 2 from the process list means that there are none, and must end as a commit with reason
  // 0.
  gProcessRc = 2;
  EXPECT_EQ(list(query("", 0, 0)), 0);
  EXPECT_TRUE(responses.empty());
  EXPECT_EQ(vote(), 1);
  EXPECT_EQ(reason(), 0u);
}

// Types 3 and 4 both travel as 20; the token goes with its count byte, but
// never past its 32-byte field; the request's fields change nothing.
TEST_F(RemoteOps, ProcessesWithTheirTypesAndTokens) {
  gProcesses = {process(1, 1, 4), process(2, 4, 40), process(3, 3, 31), process(4, 7, 0)};
  Bytes first;
  for (const Bytes& request : {query("", 0, 0), query("OTHER", 5, 1)}) {
    ASSERT_EQ(list(request), 0);
    ASSERT_EQ(responses.size(), 4u);
    const uint8_t types[] = {18, 20, 20, 7};
    // The sent length is the count plus its own byte, at most 32: 4 gives 5, 31 gives 32, 40 would
    // give 41 and is cut to 32, and 0 gives 1.
    const size_t tokens[] = {5, 32, 32, 1};
    for (size_t i = 0; i < 4; ++i) {
      const Bytes& r = responses[i];
      EXPECT_EQ(static_cast<uint8_t>(r[30]), types[i]) << i;
      EXPECT_EQ((static_cast<uint8_t>(r[27]) << 8) | static_cast<uint8_t>(r[28]), int(tokens[i]))
          << i;
      EXPECT_EQ(field(r, 31, 102), "/vol/a");
      EXPECT_EQ(field(r, 75, 102), "NAS1");
    }
    EXPECT_EQ(vote(), 1);
    EXPECT_EQ(reason(), 0u);
    Bytes all;
    for (const Bytes& r : responses) all += r;
    // The first request's answers are kept, and the second request, with another node, mover and
    // active flag, must produce the same bytes.
    if (first.empty()) first = all;
    else EXPECT_EQ(all, first);
  }
}

// The process list's longest names still fit one verb; names past the
// largest verb are refused with 136 rather than sent with cut references.
TEST_F(RemoteOps, LongestNamesFitAndAVerbPastTheLargestIsRefused) {
  gProcesses = {process(1, 1, 4), process(2, 1, 4)};
  // Each fill stops one byte short of its array, so the zero from process() stays as the
  // terminator.
  memset(gProcesses[1].sourceHL, 'h', sizeof gProcesses[1].sourceHL - 1);
  memset(gProcesses[1].destHL, 'h', sizeof gProcesses[1].destHL - 1);
  memset(gProcesses[1].sourceFsName, 'f', sizeof gProcesses[1].sourceFsName - 1);
  memset(gProcesses[1].destFsName, 'f', sizeof gProcesses[1].destFsName - 1);
  memset(gProcesses[1].sourceLL, 'l', sizeof gProcesses[1].sourceLL - 1);
  memset(gProcesses[1].destLL, 'l', sizeof gProcesses[1].destLL - 1);
  ASSERT_EQ(list(query("", 0, 0)), 0);
  EXPECT_EQ(responses.size(), 2u);
  dicu::RemoteOpRespInfo huge;
  // The 20000 characters become 40000 bytes on the wire, far more than the process list's own
  // fields hold, which is why this case calls the packer directly.
  huge.sourceHl = std::string(20000, 'h');
  std::vector<uint8_t> verb(dicu::kMaxAgentVerb + 64);
  EXPECT_EQ(dicu::dicuPackRemoteOpQryResp(verb.data(), huge), 136);
}

TEST(RemoteOpProgressRequest, TokenIsCutToItsField) {
  Bytes token;
  // The forty bytes are all different and non-zero, so a token cut at the wrong place or shifted
  // would not compare equal.
  for (int i = 0; i < 40; ++i) token += static_cast<char>(i + 1);
  VerbBytes v(VB_diRemoteOpProgress, 36, 36);
  v.bytes(14, token).u8(18, 3).u8(19, 9);
  Bytes verb = v.str();
  uint8_t got[32];
  uint8_t mover = 0, operation = 0;
  ASSERT_EQ(dicu::dicuGetRemoteOpProgressRequest(reinterpret_cast<const uint8_t*>(verb.data()), got,
                                                 &mover, &operation),
            0);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(got), 32), token.substr(0, 32));
  // The two bytes after the token's reference must still be read correctly although the token was
  // longer than its field.
  EXPECT_EQ(mover, 3);
  EXPECT_EQ(operation, 9);
}

// ---- The file-space helper of the file-level queries -----------------------------------

uint32_t gFsID = 0;
int gNameSpace = -1;
// Wraps setLocalNameSpace as a handler so that run can drive it. A handler has no room for extra
// arguments, so the file-space number comes in through gFsID and the resulting name space goes out
// through gNameSpace, even if the call failed.
int localNameSpaceOf(Sess_o* serverSess, Sess_o*, diUserData*) {
  fileSpecPtr spec(fmNewFileSpec("/data", "/d", "/f"));
  int rc = agent::setLocalNameSpace(serverSess, spec.get(), gFsID, "ALPHA", 0);
  gNameSpace = static_cast<int>(spec->nameSpace);
  return rc;
}

TEST_F(NodeQueries, LocalNameSpaceByFileSpaceNumber) {
  auto server = [](const Bytes& v) {
    if (static_cast<uint8_t>(v[2]) != kFSQry) return std::vector<Bytes>{};
    return std::vector<Bytes>{fsAnswer("/data", 5), fsAnswer("/mnt/share", 6, "NTW:NFS"),
                              endTxn(1, 0)};
  };
  // The server lists numbers 5 and 6, so 9 is unknown and gives 124, while 5 is found and gives 0.
  gFsID = 9;
  EXPECT_EQ(run(localNameSpaceOf, {VerbBytes(0x11300, 14, 14).str()}, server), 124);
  gFsID = 5;
  EXPECT_EQ(run(localNameSpaceOf, {VerbBytes(0x11300, 14, 14).str()}, server), 0);
  EXPECT_NE(gNameSpace, 2);
  // A file space of the NetWare NFS type is one this platform's table
  // never holds: it is unknown (124), and the name space stays.
  gFsID = 6;
  // Reset so that the value checked below comes from this run and not from the one before.
  gNameSpace = -1;
  EXPECT_EQ(run(localNameSpaceOf, {VerbBytes(0x11300, 14, 14).str()}, server), 124);
  EXPECT_NE(gNameSpace, 2);
}

}  // namespace
