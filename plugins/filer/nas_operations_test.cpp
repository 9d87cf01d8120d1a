// NAS backup, restore, delete and table-of-contents load over the in-memory
// API: the calls in their order, what each carries, the answers copied and
// the failure paths.
#include "plugins/filer/nas_fixture.h"

namespace {

using nas_test::NasFixture;
using Calls = std::vector<std::string>;

class NasOperations : public NasFixture {
 protected:
  void SetUp() override {
    NasFixture::SetUp();
    handle = open();
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    kvdRemoteBeginOut_t& b = fake_api::nas().remoteBeginOut;
    b.stVersion = 1;
    b.processID = 321;
    b.procStartTime = vltDate{2026, 12, 29, 21, 0, 5};
    snprintf(b.procToken, sizeof b.procToken, "VLTRP00000321");
    b.remoteMoverType = 1;
    b.operationType = 1;
    snprintf(b.sourceFsName, sizeof b.sourceFsName, "/vol/a");
    snprintf(b.sourceHL, sizeof b.sourceHL, "/NAS");
    snprintf(b.sourceLL, sizeof b.sourceLL, "/IMAGE");
    snprintf(b.destFsName, sizeof b.destFsName, "/vol/dest");
    b.totalBytesInOp = dsStruct64_t{1, 2};
    snprintf(b.nodeName, sizeof b.nodeName, "nas1");
    snprintf(b.initiatingAdmin, sizeof b.initiatingAdmin, "admin");
    b.status = 1;
    b.abortReasonCode = 0;
    b.valuesToIgnore = 3;
  }
  piNasSendIn sendIn(uint8_t type) {
    piNasSendIn in{};
    in.stVersion = 1;
    in.handle = handle;
    in.reserved = 0;
    snprintf(in.fsName, sizeof in.fsName, "/vol/a");
    snprintf(in.hlName, sizeof in.hlName, "/NAS");
    snprintf(in.llName, sizeof in.llName, "/IMAGE");
    snprintf(in.fsType, sizeof in.fsType, "WAFL");
    in.backupType = type;
    in.fsOccupancyHi = 0;
    in.fsOccupancyLo = 500;
    in.fsCapacityHi = 0;
    in.fsCapacityLo = 900;
    snprintf(in.nodeName, sizeof in.nodeName, "nas1");
    in.tocOption = 2;
    in.tocGiven = 1;
    return in;
  }
  piNasGetIn getIn() {
    piNasGetIn in{};
    in.stVersion = 1;
    in.handle = handle;
    snprintf(in.srcFsName, sizeof in.srcFsName, "/vol/a");
    snprintf(in.destFsName, sizeof in.destFsName, "/vol/dest");
    in.objIdHi = 0;
    in.objIdLo = 42;
    snprintf(in.nodeName, sizeof in.nodeName, "nas1");
    return in;
  }
  uint32_t handle = 0;
};

TEST_F(NasOperations, AFullBackupRunsItsCallsInOrderAndCopiesTheAnswer) {
  forgetCalls();
  piNasSendIn in = sendIn(13);
  piNasSendOut out;
  memset(&out, 0xA5, sizeof out);
  ASSERT_EQ(piNasSend(&in, &out, nullptr), 0);
  fake_api::NasState n = nasState();
  EXPECT_EQ(n.calls,
            (Calls{"kvdBindMC", "kvdRegisterFS", "kvdRemoteInit", "kvdBeginTxn", "kvdSendObj",
                   "kvdRemoteRef", "kvdEndSendObj", "kvdEndTxn", "kvdRemoteBegin"}));
  EXPECT_STREQ(n.boundName.fs, "/vol/a");
  EXPECT_STREQ(n.boundName.hl, "/NAS");
  EXPECT_STREQ(n.boundName.ll, "/IMAGE");
  EXPECT_EQ(n.boundName.objType, 13);
  EXPECT_EQ(n.registeredName, "/vol/a");
  EXPECT_EQ(n.registeredType, "WAFL");
  EXPECT_EQ(n.registered.stVersion, 1);
  EXPECT_EQ(n.registered.occupancy.lo, 500u);
  EXPECT_EQ(n.registered.capacity.lo, 900u);
  ASSERT_EQ(n.remoteInits.size(), 1u);
  const kvdRemoteInitIn_t& init = n.remoteInits[0];
  EXPECT_EQ(init.stVersion, 3);
  EXPECT_EQ(init.remoteMoverType, 1);
  EXPECT_EQ(init.operation, 1);
  EXPECT_STREQ(init.destinationPool, "NASCLASS");
  EXPECT_STREQ(init.nodeName, "nas1");
  EXPECT_STREQ(init.fsName, "/vol/a");
  EXPECT_EQ(init.mode, 2);
  EXPECT_EQ(init.modeGiven, 1u);
  EXPECT_EQ(n.sentAttrVersion, 3);
  EXPECT_EQ(n.sentOwner, "");
  EXPECT_EQ(n.sentMc, "NASCLASS");
  EXPECT_EQ(n.sentSize.hi, 0u);
  EXPECT_EQ(n.sentSize.lo, 0u);
  ASSERT_EQ(n.remoteRefs.size(), 1u);
  EXPECT_EQ(n.remoteRefs[0].stVersion, 1);
  EXPECT_EQ(n.remoteRefs[0].remoteMoverType, 1);
  EXPECT_EQ(n.remoteRefs[0].operation, 1);
  EXPECT_EQ(n.remoteRefs[0].reserved1[0], 1);
  EXPECT_EQ(n.remoteRefs[0].reserved1[1], 0);
  EXPECT_STREQ(n.remoteRefs[0].destFsName, "");
  EXPECT_EQ(n.votes, std::vector<uint8_t>{1});
  EXPECT_EQ(n.remoteBeginNodes, Calls{"nas1"});
  for (uint32_t h : n.handlesUsed) EXPECT_EQ(h, 1u);

  EXPECT_EQ(out.stVersion, 1);
  EXPECT_EQ(out.processId, 321u);
  EXPECT_EQ(out.startTime.year, 2026);
  EXPECT_EQ(out.startTime.second, 5);
  // A count byte, the token's bytes, zeros: what RemoteOpProgress sends.
  const uint8_t token[32] = {13, 'V', 'L', 'T', 'R', 'P', '0', '0', '0', '0', '0', '3', '2', '1'};
  EXPECT_EQ(memcmp(out.opToken, token, sizeof token), 0);
  EXPECT_EQ(out.unread, 0) << "the answer was cleared first";
  EXPECT_EQ(out.moverType, 1);
  EXPECT_EQ(out.opType, 1);
  EXPECT_STREQ(out.srcFsName, "/vol/a");
  EXPECT_STREQ(out.srcHlName, "/NAS");
  EXPECT_STREQ(out.srcLlName, "/IMAGE");
  EXPECT_EQ(out.totalBytesHi, 1u);
  EXPECT_EQ(out.totalBytesLo, 2u);
  EXPECT_STREQ(out.nodeName, "nas1");
  EXPECT_STREQ(out.adminName, "admin");
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.status3, 3);
}

TEST_F(NasOperations, AnyOtherObjectTypeIsADifferentialBackup) {
  piNasSendIn in = sendIn(14);
  piNasSendOut out{};
  ASSERT_EQ(piNasSend(&in, &out, nullptr), 0);
  fake_api::NasState n = nasState();
  EXPECT_EQ(n.remoteInits.back().operation, 2);
  EXPECT_EQ(n.remoteRefs.back().operation, 2);
}

TEST_F(NasOperations, ARegisteredFileSpaceIsUpdatedAndTheBackupGoesOn) {
  script("kvdRegisterFS", 2062);
  forgetCalls();
  piNasSendIn in = sendIn(13);
  piNasSendOut out{};
  ASSERT_EQ(piNasSend(&in, &out, nullptr), 0);
  fake_api::NasState n = nasState();
  EXPECT_EQ(n.calls[1], "kvdRegisterFS");
  EXPECT_EQ(n.calls[2], "kvdUpdateFS");
  EXPECT_EQ(n.calls.back(), "kvdRemoteBegin");
  EXPECT_EQ(n.updatedName, "/vol/a");
  EXPECT_EQ(n.updateMask, 0x60u);
  EXPECT_EQ(n.updated.occupancy.lo, 500u);
  EXPECT_EQ(n.updated.capacity.lo, 900u);
  EXPECT_EQ(out.processId, 321u);
}

TEST_F(NasOperations, TheFailuresOfABackupAndWhatTheyLeave) {
  struct Case {
    const char* call;
    int16_t rc;
    int16_t result;
    Calls calls;
    std::vector<uint8_t> votes;
    const char* trace;
  } cases[] = {
      {"kvdBindMC", 185, 185, {"kvdBindMC"}, {}, nullptr},
      {"kvdBindMC", 2, 2, {"kvdBindMC"}, {}, "kvdBindMC() failed: VLM0002E"},
      {"kvdRegisterFS", 2, 2, {"kvdBindMC", "kvdRegisterFS"}, {}, "kvdRegisterFS()failed."},
      {"kvdRemoteInit",
       2041,
       2041,
       {"kvdBindMC", "kvdRegisterFS", "kvdRemoteInit"},
       {},
       "kvdRemoteInit() failed."},
      {"kvdBeginTxn",
       36,
       36,
       {"kvdBindMC", "kvdRegisterFS", "kvdRemoteInit", "kvdBeginTxn"},
       {},
       "kvdBeginTxn() failed."},
      {"kvdSendObj",
       2,
       2,
       {"kvdBindMC", "kvdRegisterFS", "kvdRemoteInit", "kvdBeginTxn", "kvdSendObj", "kvdEndTxn"},
       {2},
       "kvdSendObj() failed."},
      {"kvdRemoteRef",
       2,
       2,
       {"kvdBindMC", "kvdRegisterFS", "kvdRemoteInit", "kvdBeginTxn", "kvdSendObj", "kvdRemoteRef",
        "kvdEndTxn"},
       {2},
       "kvdRemoteRef() failed."},
      {"kvdRemoteBegin",
       2302,
       2302,
       {"kvdBindMC", "kvdRegisterFS", "kvdRemoteInit", "kvdBeginTxn", "kvdSendObj", "kvdRemoteRef",
        "kvdEndSendObj", "kvdEndTxn", "kvdRemoteBegin"},
       {1},
       "kvdRemoteBegin() failed."},
  };
  for (const Case& c : cases) {
    fake_api::reset();
    piNasInitIn_t init = nas_test::initRecord();
    piNasInitOut_t initOut{};
    ASSERT_EQ(nas_test::callInit(&init, &initOut), 0);
    handle = open();
    script(c.call, c.rc);
    forgetCalls();
    piNasSendIn in = sendIn(13);
    piNasSendOut out{};
    EXPECT_EQ(piNasSend(&in, &out, nullptr), c.result) << c.call;
    fake_api::NasState n = nasState();
    EXPECT_EQ(n.calls, c.calls) << c.call;
    EXPECT_EQ(n.votes, c.votes) << c.call;
    if (c.trace != nullptr) {
      EXPECT_TRUE(fake_api::traced(c.trace)) << c.call;
      EXPECT_FALSE(n.logs.empty()) << c.call;
    } else {
      EXPECT_FALSE(fake_api::traced("failed")) << c.call;
    }
    EXPECT_EQ(out.processId, 0u) << c.call;
    piTerminate();
  }
  fake_api::reset();
  piNasInitIn_t init = nas_test::initRecord();
  piNasInitOut_t initOut{};
  ASSERT_EQ(nas_test::callInit(&init, &initOut), 0);
  handle = open();
}

TEST_F(NasOperations, ARefusalInTheRemoteStartAnswerIsReturned) {
  {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    fake_api::nas().remoteInitOut.resultCode = 7;
  }
  forgetCalls();
  piNasSendIn in = sendIn(13);
  piNasSendOut out{};
  EXPECT_EQ(piNasSend(&in, &out, nullptr), 7);
  EXPECT_EQ(nasState().calls, (Calls{"kvdBindMC", "kvdRegisterFS", "kvdRemoteInit"}));
  piNasGetIn get = getIn();
  piNasGetOut getOut{};
  EXPECT_EQ(piNasGet(&get, &getOut, nullptr), 7);
}

TEST_F(NasOperations, AnAbortedCommitGivesItsReasonElseTheCallsCode) {
  for (uint16_t reason : {12, 0}) {
    script("kvdEndTxn", 2302);
    {
      std::lock_guard<std::mutex> lock(fake_api::stateMutex());
      fake_api::nas().endTxnReason = reason;
    }
    piNasSendIn in = sendIn(13);
    piNasSendOut out{};
    EXPECT_EQ(piNasSend(&in, &out, nullptr), reason != 0 ? reason : 2302);
    EXPECT_TRUE(fake_api::traced("kvdEndTxn() failed."));
  }
}

TEST_F(NasOperations, AnUnknownHandleOrANewerRecordIsRefused) {
  piNasSendIn in = sendIn(13);
  piNasSendOut out{};
  in.handle = 5;
  EXPECT_EQ(piNasSend(&in, &out, nullptr), 4137);
  in.handle = 0;
  EXPECT_EQ(piNasSend(&in, &out, nullptr), 4137);
  in = sendIn(13);
  in.stVersion = 2;
  EXPECT_EQ(piNasSend(&in, &out, nullptr), 4105);
  piNasGetIn get = getIn();
  piNasGetOut getOut{};
  get.handle = 5;
  EXPECT_EQ(piNasGet(&get, &getOut, nullptr), 4137);
  get = getIn();
  get.stVersion = 2;
  EXPECT_EQ(piNasGet(&get, &getOut, nullptr), 4105);
  EXPECT_TRUE(fake_api::traced("GetItem() failed."));
  EXPECT_TRUE(nasState().calls.empty() || nasState().calls.back() == "kvdInitEx");
}

TEST_F(NasOperations, ARestoreOfAListRetrievesEachInOneTransaction) {
  piNasRestoreEntry_t second{};
  second.fsId = 9;
  second.objType = 13;
  snprintf(second.hlName, sizeof second.hlName, "/NAS");
  snprintf(second.llName, sizeof second.llName, "/IMAGE");
  second.objIdHi = 0;
  second.objIdLo = 8;
  second.objState = 2;
  second.tocSetToken = 4;
  piNasRestoreEntry_t first = second;
  first.objIdLo = 7;
  first.objType = 14;
  first.next = &second;
  piNasGetIn in = getIn();
  in.restoreChain = &first;
  forgetCalls();
  piNasGetOut out{};
  ASSERT_EQ(piNasGet(&in, &out, nullptr), 0);
  fake_api::NasState n = nasState();
  EXPECT_EQ(n.calls, (Calls{"kvdRemoteInit", "kvdBeginTxn", "kvdSendImageObjRtrv",
                            "kvdSendImageObjRtrv", "kvdRemoteRef", "kvdEndTxn", "kvdRemoteBegin"}));
  EXPECT_EQ(n.remoteInits[0].operation, 3);
  EXPECT_EQ(n.remoteInits[0].stVersion, 3);
  EXPECT_STREQ(n.remoteInits[0].nodeName, "nas1");
  ASSERT_EQ(n.retrieves.size(), 2u);
  EXPECT_EQ(n.retrieves[0].stVersion, 1);
  EXPECT_EQ(n.retrieves[0].objId.lo, 7u);
  EXPECT_EQ(n.retrieves[0].objType, 14);
  EXPECT_EQ(n.retrieves[1].objId.lo, 8u);
  EXPECT_EQ(n.retrieves[1].fsID, 9u);
  EXPECT_STREQ(n.retrieves[1].hl, "/NAS");
  EXPECT_STREQ(n.retrieves[1].ll, "/IMAGE");
  EXPECT_EQ(n.retrieves[1].objState, 2);
  EXPECT_EQ(n.retrieves[1].tocSetToken, 4u);
  ASSERT_EQ(n.remoteRefs.size(), 1u);
  EXPECT_EQ(n.remoteRefs[0].remoteMoverType, 1);
  EXPECT_EQ(n.remoteRefs[0].operation, 3);
  EXPECT_EQ(n.remoteRefs[0].reserved1[0], 1);
  EXPECT_EQ(n.remoteRefs[0].reserved1[1], 0);
  EXPECT_STREQ(n.remoteRefs[0].destFsName, "/vol/dest");
  EXPECT_EQ(n.votes, std::vector<uint8_t>{1});
  EXPECT_EQ(out.stVersion, 1);
  EXPECT_EQ(out.processId, 321u);
  EXPECT_STREQ(out.srcFsName, "/vol/a");
  EXPECT_STREQ(out.destFsName, "/vol/dest");
  EXPECT_STREQ(out.adminName, "admin");
}

TEST_F(NasOperations, AFailingRetrieveAbortsTheTransactionWithItsCode) {
  piNasRestoreEntry_t only{};
  piNasGetIn in = getIn();
  in.restoreChain = &only;
  script("kvdSendImageObjRtrv", 2065);
  forgetCalls();
  piNasGetOut out{};
  EXPECT_EQ(piNasGet(&in, &out, nullptr), 2065);
  fake_api::NasState n = nasState();
  EXPECT_EQ(n.calls, (Calls{"kvdRemoteInit", "kvdBeginTxn", "kvdSendImageObjRtrv", "kvdEndTxn"}));
  EXPECT_EQ(n.votes, std::vector<uint8_t>{2});
  EXPECT_TRUE(fake_api::traced("nasget: kvdSendImageObjRtrv() failed: VLM2065E"));
}

TEST_F(NasOperations, ARestoreWithoutAListGetsTheOneObjectId) {
  piNasGetIn in = getIn();
  in.objIdHi = 3;
  in.objIdLo = 42;
  forgetCalls();
  piNasGetOut out{};
  ASSERT_EQ(piNasGet(&in, &out, nullptr), 0);
  fake_api::NasState n = nasState();
  EXPECT_EQ(n.calls, (Calls{"kvdRemoteInit", "kvdBeginGetData", "kvdRemoteRef", "kvdEndGetData",
                            "kvdRemoteBegin"}));
  ASSERT_EQ(n.getIds.size(), 1u);
  EXPECT_EQ(n.getIds[0].hi, 3u);
  EXPECT_EQ(n.getIds[0].lo, 42u);
  EXPECT_EQ(n.getMountWait, 1);
  EXPECT_EQ(n.getType, 0u);
  EXPECT_STREQ(n.remoteRefs[0].destFsName, "/vol/dest");
  EXPECT_EQ(n.remoteRefs[0].operation, 3);
  EXPECT_EQ(out.processId, 321u);

  script("kvdBeginGetData", 2063);
  forgetCalls();
  EXPECT_EQ(piNasGet(&in, &out, nullptr), 2063);
  EXPECT_EQ(nasState().calls, (Calls{"kvdRemoteInit", "kvdBeginGetData"}));
}

TEST_F(NasOperations, DeleteOfKindZeroDeletesTheFileSpaceAndOtherKindsNothing) {
  piNasDeleteIn_t in{};
  in.stVersion = 1;
  in.handle = handle;
  snprintf(in.fsName, sizeof in.fsName, "/vol/a");
  in.deleteType = 0;
  in.repository = 11;
  piNasDeleteOut_t out{};
  forgetCalls();
  EXPECT_EQ(piNasDelete(&in, &out), 0);
  fake_api::NasState n = nasState();
  EXPECT_EQ(n.calls, Calls{"kvdDeleteFS"});
  EXPECT_EQ(n.deletedFs, "/vol/a");
  EXPECT_EQ(n.deletedRepository, 11);
  EXPECT_TRUE(fake_api::traced("piNasDelete():  Exit.  rc = 0"));

  in.deleteType = 1;
  forgetCalls();
  EXPECT_EQ(piNasDelete(&in, &out), 0);
  EXPECT_TRUE(nasState().calls.empty());

  in.deleteType = 0;
  script("kvdDeleteFS", 2);
  EXPECT_EQ(piNasDelete(&in, &out), 2);
  in.handle = 0;
  EXPECT_EQ(piNasDelete(&in, &out), 4106);
  in.handle = handle;
  in.stVersion = 2;
  EXPECT_EQ(piNasDelete(&in, &out), 4105);
}

TEST_F(NasOperations, LoadTocSendsAVersionTwoBlockAndCopiesTheAnswer) {
  {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    fake_api::nas().loadTocOut = kvdLoadTocOut_t{1, 55, 2, 9, 100, 30};
  }
  LinkedList_t* list = reinterpret_cast<LinkedList_t*>(0x1000);
  piNasLoadTocIn_t in{};
  in.stVersion = 1;
  in.handle = handle;
  in.action = 5;
  in.list = list;
  in.tocSetToken = 44;
  in.passValue = 99;
  piNasLoadTocOut_t out{};
  ASSERT_EQ(piNasLoadToc(&in, &out), 0);
  fake_api::NasState n = nasState();
  ASSERT_EQ(n.loadTocs.size(), 1u);
  EXPECT_EQ(n.loadTocs[0].stVersion, 2);
  EXPECT_EQ(n.loadTocs[0].action, 5);
  EXPECT_EQ(n.loadTocs[0].idList, list);
  EXPECT_EQ(n.loadTocs[0].tocSetToken, 44u);
  EXPECT_EQ(n.loadTocs[0].mergeActive, 0u);
  EXPECT_EQ(out.stVersion, 1);
  EXPECT_EQ(out.tocSetToken, 55u);
  EXPECT_EQ(out.status, 2);
  EXPECT_EQ(out.abortReasonCode, 9);
  EXPECT_EQ(out.percentComplete, 100);
  EXPECT_EQ(out.statusQryDelay, 30);

  script("kvdLoadToc", 2041);
  EXPECT_EQ(piNasLoadToc(&in, &out), 2041);
  EXPECT_TRUE(fake_api::traced("piNasLoadToc(): kvdLoadToc()failed. VLM2041E"));
  in.handle = 4;
  EXPECT_EQ(piNasLoadToc(&in, &out), 4106);
}

}  // namespace
