// Remote operations, access rules, events, groups, renames, retention
// events and updates of a handle against a raw verb peer that plays the
// server: what the handle sends, what it refuses before sending, and what it
// makes of the answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/core/temp_dir_test_support.h"
#include "common/files/corr_table.h"
#include "common/options/client_options.h"
#include "common/options/ie_option_values.h"
#include "common/options/incl_excl.h"
#include "common/options/option_table.h"
#include "common/platform/setuid.h"
#include "common/files/server_table_test_support.h"
#include "libraries/api/api_constants.h"
#include "libraries/api/api_internal.h"
#include "libraries/api/api_peer_test_support.h"
#include "libraries/api/api_send.h"
#include "libraries/api/vltapi.h"

namespace {

using backup_verbs_test::four;
using backup_verbs_test::Layout;
using backup_verbs_test::two;
using server_table_test::kEndTxnCommit;
using verb_test::Bytes;
using verb_test::hex;

const Bytes kPing = api_peer_test::ping();
const Bytes kBeginTxn = hex("00 04 12 A5");
using api_peer_test::verbType;

Bytes ref(uint32_t offset, uint32_t length) { return two(offset) + two(length); }

// An extended answer of the given type with its fixed fields and data.
Bytes answer(uint32_t type, uint32_t fixed, const std::vector<std::pair<size_t, Bytes>>& fields,
             const Bytes& data = "") {
  Layout l(type, fixed);
  for (const auto& f : fields) l.put(f.first, f.second);
  l.data = data;
  return l.verb();
}

// RemoteOpInitResp (0x20500, 49) with the result and no handle list; the
// list is read from byte 48.
Bytes initResp(uint16_t result) {
  Bytes v = answer(0x20500, 49, {{12, two(1)}, {14, two(result)}, {16, ref(0, 0)}});
  return v.substr(0, 48) + Bytes(1, '\0');
}

// RemoteOpEndDefResp (0x20700, 106): process 5, token, status and reason;
// its data starts one byte early.
Bytes endDefResp(const Bytes& token, uint8_t status, uint8_t reason) {
  Bytes data = token + "FSHLLLfshlllNODEADM";
  uint32_t t = static_cast<uint32_t>(token.size());
  Bytes v = answer(0x20700, 106,
                   {{12, two(1)}, {14, four(5)}, {18, Bytes(7, '\x02')}, {25, ref(0, t)},
                    {29, Bytes{1, 1}}, {31, ref(t, 2)}, {35, ref(t + 2, 2)}, {39, ref(t + 4, 2)},
                    {43, ref(t + 6, 2)}, {47, ref(t + 8, 2)}, {51, ref(t + 10, 2)},
                    {55, four(0)}, {59, four(99)}, {63, ref(t + 12, 4)}, {67, ref(t + 16, 3)},
                    {71, Bytes{static_cast<char>(status), static_cast<char>(reason), 0}}});
  v = v.substr(0, 105) + data + Bytes(1, '\0');
  v.replace(8, 4, four(static_cast<uint32_t>(v.size())));
  return v;
}

// RemoteOpProgressResp (0x20900, 73) of the given version (2 is refused).
Bytes progressResp(uint16_t version) {
  return answer(0x20900, 73,
                {{12, two(version)}, {14, four(77)}, {18, Bytes(7, '\x01')}, {25, four(30)},
                 {29, four(1)}, {33, four(2)}, {37, Bytes{2, 0, 100}}, {40, two(3)}});
}

// QryRemoteFSResp (0x20300, 70): one file space of a NAS node.
Bytes remoteFs(const Bytes& name) {
  return answer(0x20300, 70,
                {{12, two(1)}, {14, ref(0, static_cast<uint32_t>(name.size()))},
                 {18, ref(static_cast<uint32_t>(name.size()), 4)}, {22, Bytes(7, '\0') + "\x10"},
                 {30, Bytes(7, '\0') + "\x08"}},
                name + "WAFL");
}

// AuthQryResp (194, 29): one rule.
Bytes rule(uint32_t number, uint8_t repository, const Bytes& node, const Bytes& owner, uint32_t fsId,
           const Bytes& hl, const Bytes& ll) {
  Layout l(194, 29);
  l.word(4, number).byte(8, repository).field(9, node).field(13, owner).word(17, fsId);
  l.field(21, hl).field(25, ll);
  return l.verb();
}

class ApiPeerCase : public api_peer_test::PeerHandleCase {
 protected:
  void SetUp() override {
    PeerHandleCase::SetUp();
    if (HasFatalFailure()) return;
    strcpy(anchor->dsData->applType, "TESTAPP");
  }
  DSDATA* data() { return anchor->dsData; }
  // The next verb the handle sent (send-only calls hold it until a flush).
  Bytes sent() {
    EXPECT_EQ(sess()->sessFlushVerb(), 0);
    return sentPastPings();
  }
  // Nothing but the pings of session checks went out before: the next verb
  // is the BeginTxn sent now.
  void nothingMoreSent() {
    ASSERT_EQ(cuBeginTxn(sess()), 0);
    EXPECT_EQ(sent(), kBeginTxn);
  }
  // A transaction as kvdBeginTxn leaves it.
  void inTxn() {
    auto* txn = static_cast<apiTxnBlock*>(calloc(1, sizeof(apiTxnBlock)));
    data()->txnBlock = txn;
    data()->state = stInTxn;
  }
};

// ---- remote operations ------------------------------------------------------

TEST_F(ApiPeerCase, RemoteInitTakesTheNdmpModeOnlyFromVersionThreeOnAServerWithTheModes) {
  struct Case {
    const char* name;
    uint16_t version;
    uint8_t operation;
    uint8_t mode;
    bool modes;  // the server's bit 29
    uint8_t sent;
  } cases[] = {
      {"version 2 keeps operation 1", 2, 1, 2, true, 1},
      {"version 3, operation 1, mode 1", 3, 1, 1, true, 5},
      {"version 3, operation 1, mode 2", 3, 1, 2, true, 6},
      {"version 3, operation 2, mode 1", 3, 2, 1, true, 7},
      {"version 3, operation 2, mode 2", 3, 2, 2, true, 8},
      {"no modes on the server", 3, 2, 2, false, 2},
      {"a restore is never rewritten", 3, 3, 2, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    verb_session_test::setServerBits(sess(), c.modes ? std::initializer_list<int>{19, 22, 29}
                                                     : std::initializer_list<int>{19, 22});
    kvdRemoteInitIn_t in{};
    in.stVersion = c.version;
    in.remoteMoverType = VLT_REMOTE_MOVER_NDMP;
    in.operation = c.operation;
    in.mountWait = 1;
    strcpy(in.nodeName, "NAS1");
    strcpy(in.fsName, "/vol/vol0");
    in.mode = c.mode;
    in.modeGiven = 1;
    kvdRemoteInitOut_t out{};
    queue(kPing + initResp(0));
    ASSERT_EQ(kvdRemoteInit(handle, &in, &out), 0);
    Bytes verb = sent();
    ASSERT_EQ(verbType(verb), 0x20400u);
    EXPECT_EQ(uint8_t(verb[15]), c.sent);
    EXPECT_EQ(in.operation, c.sent) << "the caller's record holds what was sent";
    ASSERT_NE(data()->remoteBlock, nullptr);
  }
}

TEST_F(ApiPeerCase, AForcedNasStatementBeatsTheApplicationsMode) {
  verb_session_test::setServerBits(sess(), {19, 22, 29});
  struct Case {
    const char* name;
    uint8_t source;     // the statement's source
    uint32_t modeGiven;
    uint8_t sent;       // operation 2 with the mode that wins
  } cases[] = {
      {"forced by the server, the application's mode 1", kOptSrcServerForced, 1, 8},
      {"from the file, the application chose", kOptSrcFile, 1, 7},
      {"from the file, the application did not choose", kOptSrcFile, 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clientOptions options(CLBackup);
    options.ieSourceTag = 0;
    clientOptions* saved = optionsP;
    optionsP = &options;
    ASSERT_EQ(options.optValidateOptionCL("NAS1/vol/vol0 toc=pre", "INCLUDE.FS.NAS", 0, 1, c.source), 0);
    data()->options = &options;
    kvdRemoteInitIn_t in{};
    in.stVersion = 3;
    in.remoteMoverType = VLT_REMOTE_MOVER_NDMP;
    in.operation = 2;
    strcpy(in.nodeName, "NAS1");
    strcpy(in.fsName, "/vol/vol0");
    in.mode = 1;
    in.modeGiven = c.modeGiven;
    kvdRemoteInitOut_t out{};
    queue(kPing + initResp(0));
    EXPECT_EQ(kvdRemoteInit(handle, &in, &out), 0);
    EXPECT_EQ(uint8_t(sent()[15]), c.sent);
    data()->options = nullptr;
    optionsP = saved;
  }
}

TEST_F(ApiPeerCase, RemoteInitRefusedByTheServerIsNoFailureOfTheCall) {
  kvdRemoteInitIn_t in{};
  in.stVersion = 3;
  in.remoteMoverType = VLT_REMOTE_MOVER_NDMP;
  in.operation = 1;
  kvdRemoteInitOut_t out{};
  queue(kPing + initResp(7));
  EXPECT_EQ(kvdRemoteInit(handle, &in, &out), 0);
  EXPECT_EQ(out.resultCode, 7);
  EXPECT_EQ(data()->remoteBlock, nullptr) << "no remote block for a refused operation";
  EXPECT_EQ(data()->state, stSignedOn);
}

TEST_F(ApiPeerCase, RemoteRefSendsOnlyForTheNdmpMover) {
  inTxn();
  kvdRemoteRefIn_t in{};
  in.stVersion = 1;
  in.remoteMoverType = 2;
  in.operation = 1;
  EXPECT_EQ(kvdRemoteRef(handle, &in), 0);
  nothingMoreSent();

  in.remoteMoverType = VLT_REMOTE_MOVER_NDMP;
  in.operation = 3;
  strcpy(in.destFsName, "/vol/dest");
  EXPECT_EQ(kvdRemoteRef(handle, &in), 0);
  Bytes verb = sent();
  EXPECT_EQ(verbType(verb), 0x20D00u);
  EXPECT_NE(verb.find("/vol/dest"), Bytes::npos);
  EXPECT_EQ(data()->state, stInTxn);
}

TEST_F(ApiPeerCase, RemoteBeginReportsTheProcessAndNeverAFailureAsSuccess) {
  struct Case {
    const char* name;
    uint8_t status;
    uint8_t reason;
    int16_t rc;
  } cases[] = {
      {"complete", 2, 0, 0},
      {"failed with a reason", 6, 42, 42},
      {"failed without a reason", 6, 0, api::kRcServerAborted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    data()->remoteBlock = calloc(1, 2);
    kvdRemoteBeginIn_t in{};
    in.stVersion = 1;
    strcpy(in.nodeName, "NAS1");
    kvdRemoteBeginOut_t out{};
    out.stVersion = 1;
    queue(kPing + endDefResp("VLTRP00000001", c.status, c.reason));
    EXPECT_EQ(kvdRemoteBegin(handle, &in, &out), c.rc);
    EXPECT_EQ(data()->remoteBlock, nullptr) << "the begin frees the remote block";
    EXPECT_EQ(out.processID, 5u);
    EXPECT_STREQ(out.procToken, "VLTRP00000001");
    EXPECT_STREQ(out.sourceFsName, "FS");
    EXPECT_STREQ(out.destLL, "ll");
    EXPECT_STREQ(out.nodeName, "NODE");
    EXPECT_STREQ(out.initiatingAdmin, "ADM");
    EXPECT_EQ(out.status, c.status);
    Bytes verb = sent();
    EXPECT_EQ(verbType(verb), 0x20600u);
  }
}

TEST_F(ApiPeerCase, RemoteProgressCommitsEvenWhenItsReadFails) {
  kvdRemoteProgressIn_t in{};
  in.stVersion = 1;
  strcpy(in.procToken, "VLTRP00000001");
  kvdRemoteProgressOut_t out{};
  queue(kPing + progressResp(1));
  ASSERT_EQ(kvdRemoteProgress(handle, &in, &out), 0);
  EXPECT_EQ(out.processID, 77u);
  EXPECT_EQ(out.status, 2);
  EXPECT_EQ(out.percentComplete, 100);
  EXPECT_EQ(out.bytesMoved.hi, 1u);
  EXPECT_EQ(out.bytesMoved.lo, 2u);
  Bytes verb = sent();
  EXPECT_EQ(verbType(verb), 0x20800u);
  EXPECT_NE(verb.find("VLTRP00000001"), Bytes::npos);

  queue(kPing + progressResp(2));
  EXPECT_EQ(kvdRemoteProgress(handle, &in, &out), 113);
  EXPECT_EQ(data()->state, stSignedOn);
  EXPECT_EQ(data()->pendingState, 0) << "the state was committed";
}

TEST_F(ApiPeerCase, ImageObjectsAreNamedOnlyInsideATransaction) {
  kvdImageObjRtrvIn_t in{};
  in.stVersion = 1;
  in.fsID = 5;
  in.objType = 1;
  strcpy(in.hl, "/dir");
  strcpy(in.ll, "/img");
  EXPECT_EQ(kvdSendImageObjRtrv(handle, &in), api::kRcSequence);
  inTxn();
  EXPECT_EQ(kvdSendImageObjRtrv(handle, &in), 0);
  EXPECT_EQ(verbType(sent()), 0x22400u);
}

TEST_F(ApiPeerCase, RemoteFileSpacesNeedTheirWholeRecord) {
  kvdQryRemoteFSData q{};
  q.stVersion = 1;
  strcpy(q.nodeName, "NAS1");
  queue(kPing + remoteFs("/vol/vol0") + kEndTxnCommit());
  ASSERT_EQ(kvdBeginQuery(handle, qtRemoteFS, &q), 0);
  kvdQryRespRemoteFSData r{};
  r.stVersion = 1;
  EXPECT_EQ(next(&r, VLTAPI_REMOTE_FS_RESP_SIZE - 1), api::kRcSmallBuffer);
  DataBlk block{};
  block.stVersion = 1;
  block.bufferLen = sizeof r;
  block.bufferPtr = reinterpret_cast<char*>(&r);
  ASSERT_EQ(kvdGetNextQObj(handle, &block), api::kRcMoreData);
  EXPECT_EQ(block.numBytes, 1076u);
  EXPECT_STREQ(r.fsName, "/vol/vol0");
  EXPECT_STREQ(r.fsType, "WAFL");
  EXPECT_EQ(r.capacity.lo, 0x10u);
  EXPECT_EQ(r.occupancy.lo, 0x08u);
  EXPECT_EQ(next(&r, sizeof r), api::kRcMoreNone);
  EXPECT_EQ(kvdEndQuery(handle), 0);
  EXPECT_EQ(sent(), kBeginTxn);
  Bytes query = sent();
  EXPECT_EQ(verbType(query), 0x20200u);
  EXPECT_NE(query.find("NAS1"), Bytes::npos);
}

TEST_F(ApiPeerCase, RemoteQueriesStartTheirVerbs) {
  struct Case {
    const char* name;
    kvdQueryType type;
    uint32_t verb;
  } cases[] = {{"nodes", qtProxyNodeAuth, 0x20000}, {"processes", qtRemoteProcess, 0x20A00}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvdQryRemoteProcessData q{};
    q.stVersion = 1;
    strcpy(q.nodeName, "NAS1");
    q.remoteMoverType = 1;
    queue(kPing);
    ASSERT_EQ(kvdBeginQuery(handle, c.type, &q), 0);
    EXPECT_EQ(sent(), kBeginTxn);
    EXPECT_EQ(verbType(sent()), c.verb);
    uint8_t small[VLTAPI_REMOTE_PROCESS_RESP_SIZE] = {};
    const uint32_t size = c.type == qtProxyNodeAuth ? 128 : 4820;
    EXPECT_EQ(next(small, size - 1), api::kRcSmallBuffer);
    queue(kEndTxnCommit());
    EXPECT_EQ(kvdEndQuery(handle), 0);
  }
}

// ---- access rules ------------------------------------------------------------

TEST_F(ApiPeerCase, AccessOfAnUnknownTypeOrWithoutANodeIsRefusedBeforeAnythingIsSent) {
  kvdObjName name{};
  strcpy(name.fs, "/fs");
  strcpy(name.hl, "/dir");
  strcpy(name.ll, "/*");
  EXPECT_EQ(kvdSetAccess(handle, 2, &name, "B", nullptr), api::kRcBadArgument);
  EXPECT_EQ(data()->pendingState, 0);
  queue(kPing);
  EXPECT_EQ(kvdSetAccess(handle, VLT_ACCESS_BACKUP, &name, "", nullptr), 2114);
  queue(kPing);
  strcpy(name.fs, "/other");
  EXPECT_EQ(kvdSetAccess(handle, VLT_ACCESS_BACKUP, &name, "B", nullptr), api::kRcFsUnknown);
  nothingMoreSent();
}

TEST_F(ApiPeerCase, TwelveRulesGrowTheListAndNamesComeBackAsTheCallerGaveThem) {
  Bytes answers = kPing;
  for (uint32_t i = 1; i <= 12; ++i)
    answers += rule(i, i == 12 ? 10 : 11, "B", i == 1 ? "" : "USER", 5, "/dir", "/*");
  queue(answers + kEndTxnCommit());
  kvdQryRespAccessData* rules = nullptr;
  uint16_t count = 0;
  ASSERT_EQ(kvdQueryAccess(handle, &rules, &count), 0);
  ASSERT_EQ(count, 12);
  EXPECT_EQ(rules[0].stVersion, 1);
  EXPECT_STREQ(rules[0].node, "B");
  EXPECT_STREQ(rules[0].owner, "root") << "no owner reads as root";
  EXPECT_STREQ(rules[1].owner, "USER");
  EXPECT_STREQ(rules[0].objName.fs, "/fs");
  EXPECT_STREQ(rules[0].objName.hl, "/dir");
  EXPECT_STREQ(rules[0].objName.ll, "/*");
  EXPECT_EQ(rules[0].accessType, VLT_ACCESS_BACKUP);
  EXPECT_EQ(rules[11].accessType, VLT_ACCESS_ARCHIVE);
  EXPECT_EQ(rules[11].ruleNumber, 12u);
  EXPECT_EQ(sent(), kBeginTxn);
  EXPECT_EQ(verbType(sent()), 4u);

  // The classic array: the caller's own, 2,448 bytes an entry.
  queue(kPing + rule(7, 11, "B", "", 0, "*", "/*") + kEndTxnCommit());
  vltQryRespAccessData* classic = nullptr;
  ASSERT_EQ(vltQueryAccess(handle, &classic, &count), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(sizeof *classic, 2448u);
  EXPECT_STREQ(classic[0].objName.hl, "*") << "a match-any rule";
  EXPECT_STREQ(classic[0].objName.fs, "");
  EXPECT_STREQ(classic[0].objName.ll, "");
  free(classic);
}

TEST_F(ApiPeerCase, NoRulesIsAnEmptyList) {
  queue(kPing + backup_verbs_test::endTxn(2, 2));
  kvdQryRespAccessData* rules = nullptr;
  uint16_t count = 9;
  EXPECT_EQ(kvdQueryAccess(handle, &rules, &count), 0);
  EXPECT_EQ(count, 0);
  queue(kPing + backup_verbs_test::endTxn(2, 2));
  EXPECT_EQ(kvdDeleteAccess(handle, 3), 2);
}

// ---- events -------------------------------------------------------------------

TEST_F(ApiPeerCase, EventChecksBeforeAnythingIsSent) {
  kvdLogExIn_t in{};
  in.stVersion = 2;
  in.logFlags = VLT_LOG_SERVER;
  std::string text(1015, 'x');
  in.message = text.c_str();
  EXPECT_EQ(kvdLogEventEx(handle, &in, nullptr), 2120);
  text.resize(1014);
  in.message = text.c_str();

  // Severity 5 to a server without its bit: nothing, and success.
  verb_session_test::setServerBits(sess(), {19, 10});
  in.severity = VLT_SEV_TRYBUY;
  queue(kPing);
  EXPECT_EQ(kvdLogEventEx(handle, &in, nullptr), 0);
  // A licence event needs the version-2 fields.
  verb_session_test::setServerBits(sess(), {18, 19, 10});
  in.stVersion = 1;
  in.severity = VLT_SEV_LICENSE;
  queue(kPing);
  EXPECT_EQ(kvdLogEventEx(handle, &in, nullptr), api::kRcNoVersion);
  nothingMoreSent();
}

TEST_F(ApiPeerCase, ClientLogOnlyWithoutAHandleNeedsTheSetUp) {
  kvdLogExIn_t in{};
  in.stVersion = 2;
  in.logFlags = VLT_LOG_CLIENT;
  in.message = "hello";
  ASSERT_EQ(globalSetup.load(), 0);
  EXPECT_EQ(kvdLogEventEx(0, &in, nullptr), api::kRcSequence);
}

// ---- password change ------------------------------------------------------------

TEST_F(ApiPeerCase, PasswordChecksComeInTheirOrder) {
  const std::string long65(65, 'p');
  struct Case {
    const char* oldPW;
    const char* newPW;
    int16_t rc;
  } cases[] = {{"", "new", 2031}, {"old", "", 2030}, {"", "", 2031}, {nullptr, "new", 2031},
               {long65.c_str(), "new", 2103}, {"old", long65.c_str(), 2103}};
  for (const Case& c : cases) {
    EXPECT_EQ(kvdChangePW(handle, c.oldPW, c.newPW), c.rc);
    EXPECT_EQ(vltChangePW(handle, c.oldPW, c.newPW), c.rc);
  }
  nothingMoreSent();
}

TEST_F(ApiPeerCase, AChangeNeedsTheRightToWriteThePasswordFile) {
  if (psGetpswdA() != 0) GTEST_SKIP() << "this process may write the password file";
  queue(kPing);
  EXPECT_EQ(kvdChangePW(handle, "old", "new"), api::kRcNoPasswordAccess);
  nothingMoreSent();
}

TEST_F(ApiPeerCase, TheStoredPasswordIsReadBackWithoutASession) {
  if (geteuid() != 0) GTEST_SKIP() << "the password file is root's";
  core_test::TempDir dir;
  clientOptions options{CLAPI};
  snprintf(options.passwordDir, sizeof options.passwordDir, "%s", dir.path().c_str());
  clientOptions* saved = optionsP;
  optionsP = &options;
  const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(vltSetPassword("ALPHA", "LOCAL", key, "SECRET9"), 1);
  char password[65];
  memset(password, 'x', sizeof password);
  EXPECT_EQ(vltGetPassword("ALPHA", "LOCAL", key, password), 1);
  EXPECT_STREQ(password, "SECRET9");
  memset(password, 'x', sizeof password);
  EXPECT_EQ(vltGetPassword("BETA", "LOCAL", key, password), 0);
  EXPECT_EQ(std::string(password, sizeof password), std::string(sizeof password, '\0'))
      << "the output is cleared";
  optionsP = saved;
}

// ---- groups, renames and retention events -----------------------------------------

TEST_F(ApiPeerCase, GroupActionsCheckedBeforeTheirVerbs) {
  inTxn();
  verb_session_test::setServerBits(sess(), {15, 19, 23});
  kvdObjName name{};
  strcpy(name.fs, "/fs");
  strcpy(name.hl, "/dir");
  strcpy(name.ll, "/leader");
  name.objType = 1;
  kvdGroupHandlerIn_t in{};
  in.stVersion = 1;
  in.handle = handle;
  in.groupType = 1;
  in.objNameP = &name;

  in.actionType = 7;
  in.leaderObjId = {0, 9};
  EXPECT_EQ(kvdGroupHandler(&in), api::kRcBadArgument);
  in.actionType = VLT_GROUP_ADD;
  in.leaderObjId = {0, 0};
  EXPECT_EQ(kvdGroupHandler(&in), api::kRcBadArgument) << "a member action without its leader";
  std::vector<dsStruct64_t> ids(257, dsStruct64_t{0, 1});
  in.leaderObjId = {0, 9};
  in.memberObjList = {1, 257, ids.data()};
  sess()->sessFillSCBsignon(0, 3, 0, 0, 0, 0, 0, 300);
  EXPECT_EQ(kvdGroupHandler(&in), api::kRcTxnFull) << "257 ids even under a limit of 300";
  std::string tag(1100, 't');
  in.actionType = VLT_GROUP_OPEN;
  in.uniqueGroupTagP = tag.c_str();
  EXPECT_EQ(kvdGroupHandler(&in), api::kRcBadArgument) << "a leader path past 1,024 characters";
  nothingMoreSent();

  in.uniqueGroupTagP = "T1";
  EXPECT_EQ(kvdGroupHandler(&in), 0);
  Bytes open = sent();
  EXPECT_EQ(verbType(open), 0x3E00u);
  EXPECT_EQ(uint8_t(open[13]), 1) << "the server's open action";
  EXPECT_EQ(txnOf(data())->groupOpenPending, 1u);
  EXPECT_STREQ(txnOf(data())->uniqueGroupTag, "T1");
  EXPECT_EQ(kvdGroupHandler(&in), api::kRcSequence) << "a second open in one transaction";
}

TEST_F(ApiPeerCase, ABackupRenameWithAWildcardSendsNothing) {
  inTxn();
  kvdObjName name{};
  strcpy(name.fs, "/fs");
  strcpy(name.hl, "/dir");
  strcpy(name.ll, "/a");
  name.objType = 1;
  kvdRenameIn_t in{};
  in.stVersion = 1;
  in.handle = handle;
  in.repository = 11;
  in.objName = &name;
  strcpy(in.newHl, "/dir");
  strcpy(in.newLl, "/b*");
  EXPECT_EQ(kvdRenameObj(&in), api::kRcWildcard);
  strcpy(name.fs, "/nowhere");
  strcpy(in.newLl, "/b");
  EXPECT_EQ(kvdRenameObj(&in), api::kRcFsNotFoundUpdate);
  nothingMoreSent();
}

TEST_F(ApiPeerCase, RetentionEventsCheckTheirTypeAndTheServersLimit) {
  inTxn();
  sess()->sessFillSCBsignon(0, 3, 0, 0, 0, 0, 0, 2);
  std::vector<dsStruct64_t> ids{{0, 1}, {0, 2}, {0, 3}};
  kvdRetentionEventIn_t in{};
  in.stVersion = 1;
  in.handle = handle;
  in.eventType = 3;
  in.numObjId = 2;
  in.objIdList = ids.data();
  EXPECT_EQ(kvdRetentionEvent(&in), api::kRcBadArgument);
  in.eventType = VLT_EVENT_HOLD;
  in.numObjId = 3;
  EXPECT_EQ(kvdRetentionEvent(&in), 249);
  EXPECT_EQ(data()->state, stInTxn);
  nothingMoreSent();
}

// ---- updates ------------------------------------------------------------------------

TEST_F(ApiPeerCase, UpdatesCheckSendTypeAndActionFirst) {
  kvdObjName name{};
  strcpy(name.fs, "/fs");
  strcpy(name.hl, "/dir");
  strcpy(name.ll, "/a");
  name.objType = 1;
  kvdObjAttr attr{};
  attr.stVersion = 3;
  EXPECT_EQ(kvdUpdateObj(handle, static_cast<kvdSendType>(4), nullptr, &name, &attr, 1), api::kRcSendType);
  EXPECT_EQ(kvdUpdateObj(handle, stBackup, nullptr, &name, &attr, 0), api::kRcNoUpdateBit);
  EXPECT_EQ(kvdUpdateObj(handle, stBackup, nullptr, &name, &attr, 8), api::kRcNoUpdateBit);
  nothingMoreSent();
}

}  // namespace
