// Remote operations, table-of-contents loads, groups, renames, updates and
// retention events of the client API library against vltserver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "libraries/api/api_constants.h"
#include "libraries/api/vltapi.h"
#include "tests/e2e/api_vltserver_test_support.h"

namespace {

using api_e2e::ApiSessionCase;
using api_e2e::multiThreadedSetUp;
using api_e2e::Start;
using api_e2e::startWithFileSpace;

using api_e2e::nameOf;
using api_e2e::sendOne;

// Runs each API scenario in a child handed to expectChild, against a server that the test starts
// first. Inside the child the order is fixed: multiThreadedSetUp, then a Start that yields the
// handle, then the calls under test, then kvdTerminate. A child returns 0 for success and
// otherwise a number that tells which step failed, or the API code folded into a small number.
// Where the effect lies on the server, the tests read it back through a query, a later
// transaction, a new start or the server's event list.
int16_t remoteInit(vltHandle_t h, uint8_t operation, uint8_t mode, uint8_t* sent) {
  kvdRemoteInitIn_t in{};
  in.stVersion = 3;
  in.remoteMoverType = VLT_REMOTE_MOVER_NDMP;
  in.operation = operation;
  in.mountWait = 1;
  strcpy(in.nodeName, "ALPHA");
  strcpy(in.fsName, "/apifs");
  in.mode = mode;
  in.modeGiven = 1;
  kvdRemoteInitOut_t out{};
  // The record is passed by non-const pointer and the call may rewrite the operation in it, so the
  // value is read only afterwards: the first test passes 2 and expects 8 back.
  int16_t rc = kvdRemoteInit(h, &in, &out);
  *sent = in.operation;
  // The call's own code takes precedence; the result code in the output counts only when that is
  // 0, so 0 means that both succeeded.
  return rc != 0 ? rc : static_cast<int16_t>(out.resultCode);
}

// The record of the type's query of the node: its answers, each whole.
int remoteQuery(vltHandle_t h, kvdQueryType type, void* record, std::vector<std::string>* answers,
                uint32_t size) {
  int rc = kvdBeginQuery(h, type, record);
  if (rc != 0) return rc;
  std::string buffer(size, '\0');
  DataBlk b{1, size, 0, buffer.data(), 0};
  // The buffer starts as zeros with 1 in its first byte, where the other queries here set
  // stVersion in the record before they fetch.
  buffer[0] = 1;
  // A return of 2200 means that an answer was delivered. The same buffer takes each one, so
  // push_back has to copy it before the next fetch.
  while ((rc = kvdGetNextQObj(h, &b)) == 2200) {
    if (b.numBytes != size) return -1;
    answers->push_back(buffer);
  }
  kvdEndQuery(h);
  // Both 121 and 2 count as a normal end. A query without answers therefore returns 0 as well, and
  // callers must look at the number of answers to tell the difference.
  return rc == 121 || rc == 2 ? 0 : rc;
}

TEST_F(ApiSessionCase, ARemoteOperationRunsIsFollowedAndCancelled) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(startWithFileSpace(&s) == 0, 2);
    const vltHandle_t h = s.handle;
    uint8_t sent = 0;
    int16_t init = remoteInit(h, 2, 2, &sent);
    // Folds the API code into the range from 100 up, away from the step numbers of the checks:
    // 2041 would come back as 141.
    if (init != 0) return 100 + init % 100;
    CHILD_CHECK(sent == 8, 4);  // the server offers the NDMP modes
    kvdRemoteBeginIn_t bin{};
    bin.stVersion = 1;
    strcpy(bin.nodeName, "ALPHA");
    kvdRemoteBeginOut_t bout{};
    bout.stVersion = 2;
    CHILD_CHECK(kvdRemoteBegin(h, &bin, &bout) == 0, 5);
    CHILD_CHECK(bout.processID == 1 && strcmp(bout.procToken, "VLTRP00000001") == 0, 6);
    // The type is compared with the value that the init call left in the record, 8, and not with
    // the 2 that was asked for.
    CHILD_CHECK(bout.status == 2 && bout.operationType == sent, 7);
    CHILD_CHECK(strcmp(bout.nodeName, "ALPHA") == 0, 8);

    kvdRemoteProgressIn_t pin{};
    pin.stVersion = 1;
    // The token from the begin call is what ties the progress and cancel calls to this operation.
    strcpy(pin.procToken, bout.procToken);
    kvdRemoteProgressOut_t pout{};
    CHILD_CHECK(kvdRemoteProgress(h, &pin, &pout) == 0, 9);
    CHILD_CHECK(pout.processID == 1 && pout.status == 2 && pout.percentComplete == 100, 10);

    kvdRemoteCancelIn_t cin{};
    cin.stVersion = 1;
    strcpy(cin.procToken, bout.procToken);
    // Cancelling succeeds although progress already stood at 100 percent. The effect shows in the
    // query that follows, where the status is 3 instead of 2.
    CHILD_CHECK(kvdRemoteCancel(h, &cin) == 0, 11);
    kvdQryRemoteProcessData q{};
    q.stVersion = 1;
    strcpy(q.nodeName, "ALPHA");
    q.remoteMoverType = 1;
    std::vector<std::string> answers;
    CHILD_CHECK(remoteQuery(h, qtRemoteProcess, &q, &answers, VLTAPI_REMOTE_PROCESS_RESP_SIZE) == 0, 12);
    CHILD_CHECK(answers.size() == 1, 13);
    kvdQryRespRemoteProcessData r;
    // remoteQuery admits only answers of exactly the requested size, so that constant must be no
    // smaller than the struct for this copy to stay inside the string.
    memcpy(&r, answers[0].data(), sizeof r);
    CHILD_CHECK(r.status == 3 && strcmp(r.procToken, "VLTRP00000001") == 0, 14);

    // The node's own file spaces, as a NAS node's.
    kvdQryRemoteFSData fq{};
    fq.stVersion = 1;
    strcpy(fq.nodeName, "ALPHA");
    // remoteQuery appends, so answers of the previous query would otherwise be counted again.
    answers.clear();
    CHILD_CHECK(remoteQuery(h, qtRemoteFS, &fq, &answers, VLTAPI_REMOTE_FS_RESP_SIZE) == 0, 15);
    bool apifs = false;
    // The name starts behind the first two bytes of the answer. Other file spaces may be listed
    // too, so one match is enough.
    for (const std::string& a : answers) apifs = apifs || strcmp(a.data() + 2, "/apifs") == 0;
    CHILD_CHECK(apifs, 16);

    // No node granted ALPHA proxy authority.
    kvdQryAuthNodesData nq{};
    nq.stVersion = 1;
    answers.clear();
    CHILD_CHECK(remoteQuery(h, qtProxyNodeAuth, &nq, &answers, VLTAPI_AUTH_NODE_RESP_SIZE) == 0, 17);
    CHILD_CHECK(answers.empty(), 18);

    kvdLoadTocIn_t lin{};
    lin.stVersion = 1;
    lin.action = 5;
    kvdLoadTocOut_t lout{};
    CHILD_CHECK(kvdLoadToc(h, &lin, &lout) == 0 && lout.tocSetToken != 0 && lout.status == 2, 19);
    CHILD_CHECK(kvdTerminate(h) == 0, 20);
    return 0;
  });
  // The server's log is added to the output only on failure, to show the server's side of it.
  if (HasFailure()) ADD_FAILURE() << api_test::readAll(dataDir + "/vltserver.log");
}

// A remote operation that ends with the server's status and reason: what
// kvdRemoteBegin gives.
int16_t failedBegin() {
  // Failures on the way to the begin call return -1 to -4, which cannot be mistaken for the
  // positive codes that the callers expect.
  if (multiThreadedSetUp() != 0) return -1;
  Start s;
  if (s.run() != 0) return -2;
  uint8_t sent = 0;
  if (remoteInit(s.handle, 1, 1, &sent) != 0) return -3;
  kvdRemoteBeginIn_t bin{};
  bin.stVersion = 1;
  kvdRemoteBeginOut_t bout{};
  bout.stVersion = 1;
  int16_t rc = kvdRemoteBegin(s.handle, &bin, &bout);
  // The server was started to end the operation with status 6; any other status means that the
  // code in rc is not the one under test.
  if (bout.status != 6) return -4;
  kvdTerminate(s.handle);
  return rc;
}

TEST_F(ApiSessionCase, AFailedRemoteOperationWithoutAReasonIsNoSuccess) {
  // The option gives status and reason: with reason 0 the begin call must still report an error,
  // 2302, rather than pass the 0 on.
  ASSERT_NO_FATAL_FAILURE(startServer({"--remote-status", "6:0"}));
  expectChild([] { return failedBegin() == 2302 ? 0 : 1; });
}

TEST_F(ApiSessionCase, AFailedRemoteOperationGivesItsReason) {
  // A reason other than 0 comes back unchanged as the return code.
  ASSERT_NO_FATAL_FAILURE(startServer({"--remote-status", "6:42"}));
  expectChild([] { return failedBegin() == 42 ? 0 : 1; });
}

// The group's open, its leader under the temporary name and the close, all
// in one transaction that commits.
TEST_F(ApiSessionCase, AGroupIsOpenedOnceATransactionAndItsLeaderSent) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(startWithFileSpace(&s) == 0, 2);
    const vltHandle_t h = s.handle;
    CHILD_CHECK(kvdBeginTxn(h) == 0, 3);
    kvdObjName leader = nameOf("/g", "/lead");
    kvdGroupHandlerIn_t g{};
    g.stVersion = 1;
    g.handle = h;
    g.groupType = 1;
    g.actionType = VLT_GROUP_OPEN;
    g.uniqueGroupTagP = "T1";
    g.objNameP = &leader;
    CHILD_CHECK(kvdGroupHandler(&g) == 0, 4);
    // A second open in the same transaction is refused, and it is refused again below after the
    // leader was sent. Neither refusal prevents the close.
    CHILD_CHECK(kvdGroupHandler(&g) == 2041, 5);
    CHILD_CHECK(sendOne(h, leader) == 0, 6);
    CHILD_CHECK(kvdGroupHandler(&g) == 2041, 7);
    g.actionType = VLT_GROUP_CLOSE;
    CHILD_CHECK(kvdGroupHandler(&g) == 0, 8);
    // A value that is neither open nor close gives 109, a different code from the 2041 for a call
    // out of order.
    g.actionType = 7;
    CHILD_CHECK(kvdGroupHandler(&g) == 109, 9);
    uint16_t reason = 0;
    // Reason 0 shows that the three refused calls did not spoil the transaction.
    CHILD_CHECK(kvdEndTxn(h, 1, &reason) == 0 && reason == 0, 11);
    CHILD_CHECK(kvdTerminate(h) == 0, 10);
    return 0;
  });
}

TEST_F(ApiSessionCase, UpdatesAndRenamesReachTheStoredObjects) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(startWithFileSpace(&s) == 0, 2);
    const vltHandle_t h = s.handle;
    CHILD_CHECK(kvdBeginTxn(h) == 0, 3);
    CHILD_CHECK(sendOne(h, nameOf("/u", "/a")) == 0, 4);
    uint16_t reason = 0;
    CHILD_CHECK(kvdEndTxn(h, 1, &reason) == 0, 5);

    kvdObjName n = nameOf("/u", "/a");
    kvdObjAttr attr{};
    attr.stVersion = 3;
    strcpy(attr.owner, "NEWOWNER");
    const char info[] = "new information";
    attr.objInfo = info;
    // The length includes the terminating null: 15 characters make 16 bytes, and the comparison
    // below covers them all.
    attr.objInfoLength = sizeof info;
    // The update runs outside a transaction, between the end of the first and the begin of the
    // next, while the rename below runs inside one.
    int16_t rc = kvdUpdateObj(h, stBackup, nullptr, &n, &attr, VLT_UPDATE_OWNER | VLT_UPDATE_OBJINFO);
    if (rc != 0) return 100 + rc % 100;
    // The attributes were zeroed before, so the 4 was filled in by the call.
    CHILD_CHECK(attr.sizeEstimate.lo == 4, 7);
    kvdQryBackupData q{};
    q.stVersion = 2;
    q.objName = &n;
    q.objState = VLT_ACTIVE;
    CHILD_CHECK(kvdBeginQuery(h, qtBackup, &q) == 0, 8);
    kvdQryRespBackupData r{};
    r.stVersion = 6;
    DataBlk b{1, sizeof r, 0, reinterpret_cast<char*>(&r), 0};
    CHILD_CHECK(kvdGetNextQObj(h, &b) == 2200, 9);
    CHILD_CHECK(strcmp(r.owner, "NEWOWNER") == 0, 10);
    CHILD_CHECK(r.objInfolen == sizeof info && memcmp(r.objInfo, info, sizeof info) == 0, 11);
    kvdEndQuery(h);

    CHILD_CHECK(kvdBeginTxn(h) == 0, 12);
    kvdRenameIn_t ren{};
    ren.stVersion = 1;
    ren.handle = h;
    ren.repository = 11;
    ren.objName = &n;
    strcpy(ren.newHl, "/u");
    strcpy(ren.newLl, "/b*");
    // A wildcard in the new name is refused with 2050, and the transaction stays usable for the
    // valid rename that follows.
    CHILD_CHECK(kvdRenameObj(&ren) == 2050, 13);
    strcpy(ren.newLl, "/b");
    ren.merge = 1;
    rc = kvdRenameObj(&ren);
    if (rc != 0) return 120 + rc % 100;
    CHILD_CHECK(kvdEndTxn(h, 1, &reason) == 0, 15);
    kvdObjName renamed = nameOf("/u", "/b");
    // Only the name changes; the query record and the data block, which still points at r, are
    // used again.
    q.objName = &renamed;
    CHILD_CHECK(kvdBeginQuery(h, qtBackup, &q) == 0, 16);
    CHILD_CHECK(kvdGetNextQObj(h, &b) == 2200, 17);
    kvdEndQuery(h);
    CHILD_CHECK(kvdTerminate(h) == 0, 18);
    return 0;
  });
}

TEST_F(ApiSessionCase, AHeldCopyIsNotDeletedUntilReleased) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(startWithFileSpace(&s) == 0, 2);
    const vltHandle_t h = s.handle;
    CHILD_CHECK(kvdBeginTxn(h) == 0, 3);
    CHILD_CHECK(sendOne(h, nameOf("/r", "/a"), stArchive) == 0, 4);
    CHILD_CHECK(sendOne(h, nameOf("/r", "/b"), stArchive) == 0, 5);
    uint16_t reason = 0;
    CHILD_CHECK(kvdEndTxn(h, 1, &reason) == 0, 6);
    std::vector<dsStruct64_t> ids;
    for (const kvdQryRespArchiveData& r : api_e2e::archiveCopies(h, "/r", "/*")) ids.push_back(r.objId);
    // The event below passes a count of 2 with a pointer into this vector, so exactly two ids must
    // be there.
    CHILD_CHECK(ids.size() == 2, 8);

    // The hold has to come first: because it blocks the deletion, the same copy still exists for
    // the release round to delete.
    for (uint32_t type : {uint32_t(VLT_EVENT_HOLD), uint32_t(VLT_EVENT_RELEASE)}) {
      CHILD_CHECK(kvdBeginTxn(h) == 0, 9);
      kvdRetentionEventIn_t ev{};
      ev.stVersion = 1;
      ev.handle = h;
      ev.eventType = type;
      ev.numObjId = 2;
      ev.objIdList = ids.data();
      int16_t rc = kvdRetentionEvent(&ev);
      if (rc != 0) return 100 + rc % 100;
      // Only the end of the transaction may follow.
      kvdObjName n = nameOf("/r", "/a");
      kvdObjAttr attr{};
      attr.stVersion = 3;
      CHILD_CHECK(kvdSendObj(h, stBackup, nullptr, &n, &attr, nullptr) == 2041, 11);
      CHILD_CHECK(kvdEndTxn(h, 1, &reason) == 0, 12);
      CHILD_CHECK(kvdBeginTxn(h) == 0, 13);
      kvdDelInfo del{};
      del.archInfo.stVersion = 1;
      del.archInfo.objId = ids[0];
      // Deleting a held copy is accepted here; the refusal comes only from the end of the
      // transaction, as 2302.
      CHILD_CHECK(kvdDeleteObj(h, dtArchive, del) == 0, 14);
      rc = kvdEndTxn(h, 1, &reason);
      // The offset keeps the result from being 0 even when rc is 0, so a held copy that was
      // deleted returns 60 and not success.
      if (type == VLT_EVENT_HOLD && rc != 2302) return 60 + rc % 100;
      if (type == VLT_EVENT_RELEASE && rc != 0) return 80 + rc % 100;
    }
    CHILD_CHECK(kvdTerminate(h) == 0, 15);
    return 0;
  });
}

TEST_F(ApiSessionCase, EventsReachTheServersLogByTheirSeverity) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(s.run() == 0, 2);
    for (uint32_t severity = 0; severity <= 3; ++severity) {
      kvdLogExIn_t in{};
      in.stVersion = 2;
      in.severity = severity;
      snprintf(in.appmsgID, sizeof in.appmsgID, "APP%04u", severity);
      in.logFlags = VLT_LOG_SERVER;
      std::string text = "severity " + std::to_string(severity);
      in.message = text.c_str();
      kvdLogExOut_t out{};
      int16_t rc = kvdLogEventEx(s.handle, &in, &out);
      if (rc != 0) return 100 + rc % 100;
    }
    vltLogInfo classic{"the classic event", VLT_LOG_SERVER};
    CHILD_CHECK(vltLogEvent(s.handle, &classic) == 0, 3);
    CHILD_CHECK(kvdTerminate(s.handle) == 0, 4);
    return 0;
  });
  std::string events;
  ASSERT_EQ(vltc_test::runVltserver({"list-events", "--data-dir", dataDir}, "", &events), 0);
  for (int severity = 0; severity <= 3; ++severity) {
    SCOPED_TRACE(severity);
    // The severity is added to 14991, so severity 2 is looked up as event=14993. The trailing
    // space keeps a longer number from matching.
    const std::string number = "event=" + std::to_string(14991 + severity) + " ";
    size_t at = events.find(number);
    ASSERT_NE(at, std::string::npos) << events;
    std::string line = events.substr(at, events.find('\n', at) - at);
    EXPECT_NE(line.find("APP000" + std::to_string(severity)), std::string::npos) << line;
    EXPECT_NE(line.find("severity " + std::to_string(severity)), std::string::npos) << line;
  }
  // The classic call carries no severity and is found by its own message number.
  EXPECT_NE(events.find("QNE4991 the classic event"), std::string::npos) << events;
}

TEST_F(ApiSessionCase, AChangedPasswordIsTheOneTheNextStartNeeds) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(s.run() == 0, 2);
    // An empty old password gives 2031 and an empty new one 2030. Both leave the password as it
    // was, since the real change below still starts from SECRET1.
    CHILD_CHECK(kvdChangePW(s.handle, "", "SECRET2") == 2031, 3);
    CHILD_CHECK(kvdChangePW(s.handle, "SECRET1", "") == 2030, 4);
    int16_t rc = kvdChangePW(s.handle, "SECRET1", "SECRET2");
    if (rc != 0) return 100 + rc % 100;
    CHILD_CHECK(kvdTerminate(s.handle) == 0, 5);
    Start old("SECRET1");
    CHILD_CHECK(old.run() != 0, 6);
    // A failed start may still have set the handle, which then has to be ended.
    if (old.handle != 0) kvdTerminate(old.handle);
    Start changed("SECRET2");
    CHILD_CHECK(changed.run() == 0, 7);
    CHILD_CHECK(kvdTerminate(changed.handle) == 0, 8);
    return 0;
  });
}

}  // namespace
