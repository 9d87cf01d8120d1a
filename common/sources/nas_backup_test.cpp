// The NAS operations against the scripted NAS plug-in: the backup request
// and its posts, the restore request, its size check and posts, the
// progress routine, delete and the table-of-contents load.
#include <cstring>
#include <string>

#include "common/files/file_spec.h"
#include "common/platform/nas_test_plugin_script.h"
#include "common/sources/nas_object.h"
#include "common/sources/nas_test_support.h"

namespace {

using nas_test::recordBackup;
using nas_test::recordRestore;

class NasOperation : public nas_test::ScriptedPluginCase<nasTestScript_t> {
 protected:
  NasOperation() : ScriptedPluginCase(VLT_TEST_PI_SCRIPT_NAS, kNasTestScriptEntry) {}
  void SetUp() override {
    ScriptedPluginCase::SetUp();
    if (HasFatalFailure()) return;
    int rc = -1;
    nas = new_NasObject(sess, &rc);
    ASSERT_NE(nas, nullptr);
    ASSERT_EQ(nasOpen(nas), 0);
    info = funcSpecInfo_t{};
    info.eyeCatcher = kFuncSpecInfoEye;
    info.nasOp = 1;
    block = TxnBlock{};
    block.action = kTxnActNas;
    nas->txnBlock = &block;
    nas->funcSpecInfo = &info;
    nasSetCallback(nas, recordBackup);
    rcb = rCallBackData{};
    rcb.attrib = &attrib;
    nasSetRCallback(nas, recordRestore, nullptr, &rcb);
    nas->restoreCallback = nullptr;  // a backup case sets only the backup routine
  }
  void TearDown() override {
    delete_NasObject(nas);
    ScriptedPluginCase::TearDown();
  }
  void filerHas(const char* fs, uint64_t capacity, uint64_t occupancy = 400) {
    piNasGetQueryRespOut& r = script->resp[script->respCount++];
    r = piNasGetQueryRespOut{};
    snprintf(r.fsName, sizeof r.fsName, "%s", fs);
    snprintf(r.fsType, sizeof r.fsType, "WAFL");
    r.fsOccupancyHi = static_cast<uint32_t>(occupancy >> 32);
    r.fsOccupancyLo = static_cast<uint32_t>(occupancy);
    r.fsCapacityHi = static_cast<uint32_t>(capacity >> 32);
    r.fsCapacityLo = static_cast<uint32_t>(capacity);
  }
  // The report of a started operation.
  template <typename Out>
  void report(Out& out) {
    out.processId = 41;
    out.startTime = piNasDate_t{2026, 12, 24, 10, 11, 12};
    out.opToken[0] = 5;
    memcpy(out.opToken + 1, "TOKEN", 5);
    out.moverType = 1;
    out.opType = 2;
    snprintf(out.srcFsName, sizeof out.srcFsName, "/vol/a");
    snprintf(out.srcHlName, sizeof out.srcHlName, "/NAS");
    snprintf(out.srcLlName, sizeof out.srcLlName, "/IMAGE");
    out.totalBytesHi = 1;
    out.totalBytesLo = 5;
    snprintf(out.nodeName, sizeof out.nodeName, "NAS1");
    snprintf(out.adminName, sizeof out.adminName, "ADMIN1");
    out.status = 1;
    out.abortReasonCode = 0;
    out.status3 = 9;
  }
  void restoreSetUp(uint64_t size, const char* dest) {
    nas->backupCallback = nullptr;
    nas->restoreCallback = recordRestore;
    snprintf(nas->queryResp.fsName, sizeof nas->queryResp.fsName, "/vol/a");
    nas->queryResp.sizeEstimateHi = static_cast<uint32_t>(size >> 32);
    nas->queryResp.sizeEstimateLo = static_cast<uint32_t>(size);
    nas->queryResp.objIdHi = 3;
    nas->queryResp.objIdLo = 4;
    nas->queryResp.objInfoLen = 3;
    memcpy(nas->queryResp.objInfo, "abc", 3);
    fmSetFileSpace(nas->destFileSpec, dest);
  }

  nasObject_t* nas = nullptr;
  funcSpecInfo_t info{};
  TxnBlock block{};
  rCallBackData rcb{};
  Attrib attrib{};
};

// ---- Backup ---------------------------------------------------------------------------

TEST_F(NasOperation, AFileSystemTheFilerLacksFailsWith124AndIsNeverSent) {
  fmSetFileSpace(nas->fileSpec, "/vol/none");
  filerHas("/vol/a", 1000);
  EXPECT_EQ(nasSelective(nas), 124);
  EXPECT_EQ(script->calls[nas_slot::kSend], 0);
  EXPECT_EQ(script->query.queryType, kNasQueryFilerFs);
  ASSERT_EQ(rec.codes(), (std::vector<int>{66}));
  EXPECT_EQ(rec.calls[0].rc, 124);
  EXPECT_EQ(txnFailInfo(&block), &info);
}

TEST_F(NasOperation, TheSendRequestCarriesTheFilersAnswerAndTheMode) {
  fmSetFileSpace(nas->fileSpec, "/vol/a");
  filerHas("/vol/a", (uint64_t{2} << 32) | 7, (uint64_t{1} << 32) | 3);
  nas->tocOption = 1;
  nas->tocGiven = 1;
  report(script->sendOut);
  for (int32_t mode : {1, 2}) {
    info.nasOp = mode;
    EXPECT_EQ(nasSelective(nas), 0);  // the command line with MONITOR off
    const piNasSendIn& s = script->send;
    EXPECT_EQ(s.stVersion, 1);
    EXPECT_EQ(s.handle, 88u);
    EXPECT_STREQ(s.fsName, "/vol/a");
    EXPECT_STREQ(s.hlName, "/NAS");
    EXPECT_STREQ(s.llName, "/IMAGE");
    EXPECT_STREQ(s.fsType, "WAFL");
    EXPECT_EQ(s.backupType, mode == 1 ? 13 : 14);
    EXPECT_EQ(s.fsOccupancyHi, 1u);
    EXPECT_EQ(s.fsOccupancyLo, 3u);
    EXPECT_EQ(s.fsCapacityHi, 2u);
    EXPECT_EQ(s.fsCapacityLo, 7u);
    EXPECT_STREQ(s.nodeName, "NAS1");
    EXPECT_EQ(s.tocOption, 1);
    EXPECT_EQ(s.tocGiven, 1);
    EXPECT_EQ(script->sendHadCallback, 0);
  }
}

TEST_F(NasOperation, ASuccessfulSendPosts87WithTheReport) {
  fmSetFileSpace(nas->fileSpec, "/vol/a");
  filerHas("/vol/a", 1000);
  report(script->sendOut);
  EXPECT_EQ(nasSelective(nas), 0);
  ASSERT_EQ(rec.codes(), (std::vector<int>{87}));
  EXPECT_EQ(rec.calls[0].rc, 41);
  EXPECT_EQ(rec.calls[0].value, (uint64_t{1} << 32) | 5);
  EXPECT_EQ(rec.calls[0].text, "NAS1|ADMIN1|/vol/a|/NAS|/IMAGE");
  EXPECT_EQ(nas->remoteOpToken[0], 5);
  EXPECT_EQ(memcmp(nas->remoteOpToken + 1, "TOKEN", 5), 0);
}

TEST_F(NasOperation, TheWebClientReturnsAfter87WhateverMonitorSays) {
  sess->clientType = DIWebClient;
  nas->monitor = 1;
  fmSetFileSpace(nas->fileSpec, "/vol/a");
  filerHas("/vol/a", 1000);
  report(script->sendOut);
  EXPECT_EQ(nasSelective(nas), 0);
  EXPECT_EQ(rec.codes(), (std::vector<int>{87}));
}

TEST_F(NasOperation, AFailedSendPosts66WithItsCode) {
  fmSetFileSpace(nas->fileSpec, "/vol/a");
  filerHas("/vol/a", 1000);
  script->sendRc = 4321;
  EXPECT_EQ(nasSelective(nas), 4321);
  ASSERT_EQ(rec.codes(), (std::vector<int>{66}));
  EXPECT_EQ(rec.calls[0].rc, 4321);
}

// ---- Restore --------------------------------------------------------------------------

TEST_F(NasOperation, AnImageAsLargeAsTheDestinationStartsOneByteMoreGives4184) {
  filerHas("/vol/d", 5000);
  report(script->getOut);
  restoreSetUp(5000, "/vol/d");
  EXPECT_EQ(nasRestorePick(nas), 0);
  EXPECT_EQ(script->calls[nas_slot::kGet], 1);
  EXPECT_EQ(rec.codes(), (std::vector<int>{47}));
  rec.calls.clear();
  restoreSetUp(5001, "/vol/d");
  EXPECT_EQ(nasRestorePick(nas), 4184);
  EXPECT_EQ(script->calls[nas_slot::kGet], 1);
  ASSERT_EQ(rec.codes(), (std::vector<int>{4}));
  EXPECT_EQ(rec.calls[0].rc, 4184);
  EXPECT_EQ(rec.calls[0].value, 5001u);
  EXPECT_EQ(rec.calls[0].flag, 1);
}

TEST_F(NasOperation, AMissingDestinationPosts4AndGives124) {
  filerHas("/vol/a", 5000);
  restoreSetUp(10, "/vol/gone");
  EXPECT_EQ(nasRestorePick(nas), 124);
  EXPECT_EQ(script->calls[nas_slot::kGet], 0);
  ASSERT_EQ(rec.codes(), (std::vector<int>{4}));
  EXPECT_EQ(rec.calls[0].rc, 124);
  EXPECT_EQ(rec.calls[0].text, "/vol/gone||");  // the destination's name is shown
}

TEST_F(NasOperation, TheRestoreRequestAndItsReportWithBothNameSets) {
  filerHas("/vol/a", 5000);
  report(script->getOut);
  snprintf(script->getOut.destFsName, sizeof script->getOut.destFsName, "/vol/a");
  snprintf(script->getOut.destHlName, sizeof script->getOut.destHlName, "/DEST");
  restoreSetUp(10, "");  // no destination: the source itself
  int chain = 0;
  nas->restoreChain = &chain;
  EXPECT_EQ(nasRestorePick(nas), 0);
  const piNasGetIn& g = script->get;
  EXPECT_STREQ(g.srcFsName, "/vol/a");
  EXPECT_STREQ(g.destFsName, "/vol/a");
  EXPECT_EQ(g.mark1, 'X');
  EXPECT_EQ(g.mark2, 'X');
  EXPECT_EQ(g.objIdHi, 3u);
  EXPECT_EQ(g.objIdLo, 4u);
  EXPECT_EQ(g.objInfoLen, 3);
  EXPECT_EQ(memcmp(g.objInfo, "abc", 3), 0);
  EXPECT_EQ(g.cbKind, 1);
  EXPECT_EQ(g.one, 1);
  EXPECT_EQ(g.nasObj, nas);
  EXPECT_EQ(g.bufferSize, 262144u);
  EXPECT_EQ(g.sizeEstimateLo, 10u);
  EXPECT_STREQ(g.nodeName, "NAS1");
  EXPECT_EQ(g.restoreChain, &chain);
  EXPECT_EQ(script->getHadCallback, 1);
  ASSERT_EQ(rec.codes(), (std::vector<int>{47}));
  EXPECT_EQ(rcb.opNumber, 41);
  EXPECT_STREQ(rcb.hl, "/NAS");
  EXPECT_STREQ(rcb.destHl, "/DEST");
  EXPECT_STREQ(rcb.opTexts[0], "NAS1");
  EXPECT_STREQ(rcb.opTexts[1], "ADMIN1");
  EXPECT_EQ(rcb.opCount, (uint64_t{1} << 32) | 5);
  EXPECT_EQ(rcb.opBytes2[2], 9);
  EXPECT_EQ(attrib.size, 10u);
}

TEST_F(NasOperation, AFailedGetPosts4WithItsCode) {
  filerHas("/vol/a", 5000);
  restoreSetUp(10, "/vol/a");
  script->getRc = 77;
  EXPECT_EQ(nasRestorePick(nas), 77);
  ASSERT_EQ(rec.codes(), (std::vector<int>{4}));
  EXPECT_EQ(rec.calls[0].rc, 77);
}

// ---- The progress routine ---------------------------------------------------------------

TEST_F(NasOperation, TheProgressRoutineFollowsItsTable) {
  nas->restoreCallback = recordRestore;
  struct Case {
    int32_t kind;
    int32_t type;
    int answer;
    int expectedCode;
    int32_t expectedAbort;
  } cases[] = {
      {kNasCbBackup, 0, 140, 67, 0},   {kNasCbBackup, 0, 0, 67, 0},
      {kNasCbBackup, 5, 101, 67, 1},   {kNasCbBackup, 3, 101, 64, 0},
      {kNasCbRestore, 0, 101, 10, 1},  {kNasCbRestore, 0, 140, 10, 0},
      {kNasCbRestore, 1, 101, 3, 0},   {kNasCbRestore, 7, 101, -1, 0},
  };
  for (const Case& c : cases) {
    rec.calls.clear();
    rec.answer = c.answer;
    piNasCallBackIn in{};
    in.cbKind = c.kind;
    in.cbType = c.type;
    in.bytesProcessedLo = 300;
    in.objSizeLo = 900;
    char name[] = "/vol/a/file";
    in.objName = name;
    in.nasObj = nas;
    piNasCallBackOut out{};
    out.abort = 5;
    NasCallback(&in, &out);
    EXPECT_EQ(out.stVersion, 1);
    EXPECT_EQ(out.abort, c.expectedAbort) << c.kind << "/" << c.type << "/" << c.answer;
    if (c.expectedCode < 0) {
      EXPECT_TRUE(rec.calls.empty());
      continue;
    }
    ASSERT_EQ(rec.codes(), (std::vector<int>{c.expectedCode}));
    const nas_test::Call& got = rec.calls[0];
    if (c.expectedCode == 67) {
      EXPECT_EQ(got.kind, 16);
      EXPECT_EQ(got.value, 300u);
      EXPECT_DOUBLE_EQ(got.time, 3.0e6);  // three seconds, in microseconds
      EXPECT_EQ(got.timer.forCurrentObject, 1);
    }
    if (c.expectedCode == 64) {
      EXPECT_EQ(block.attrib.size, 900u);
    }
    if (c.expectedCode == 10) {
      EXPECT_EQ(got.value, 300u);
    }
    if (c.expectedCode == 3) {
      EXPECT_EQ(got.value, 900u);
      EXPECT_EQ(attrib.size, 900u);
      EXPECT_STREQ(rcb.fsName, "/vol/a/file");
    }
  }
}

// ---- Delete and table of contents -----------------------------------------------------

TEST_F(NasOperation, DeleteSendsTheFileSpaceTypeAndRepository) {
  fmSetFileSpace(nas->fileSpec, "/vol/a");
  nas->deleteType = 0;
  nas->repository = 11;
  script->deleteRc = 6;
  EXPECT_EQ(nasDelete(nas), 6);
  EXPECT_STREQ(script->del.fsName, "/vol/a");
  EXPECT_EQ(script->del.deleteType, 0);
  EXPECT_EQ(script->del.repository, 11);
  EXPECT_EQ(script->del.handle, 88u);
}

TEST_F(NasOperation, TheTableOfContentsLoadHandsBackZerosOnFailure) {
  script->tocOut = piNasLoadTocOut_t{1, 99, 2, 300, 50, 7};
  uint32_t token = 12;
  uint8_t status = 0, percent = 0;
  uint16_t reason = 0, delay = 0;
  EXPECT_EQ(nasLoadToc(nas, 5, nullptr, &token, &status, &reason, &percent, &delay, 44), 0);
  EXPECT_EQ(script->toc.action, 5);
  EXPECT_EQ(script->toc.tocSetToken, 12u);
  EXPECT_EQ(script->toc.passValue, 44u);
  EXPECT_EQ(token, 99u);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(reason, 300);
  EXPECT_EQ(percent, 50);
  EXPECT_EQ(delay, 7);
  script->loadTocRc = 13;
  EXPECT_EQ(nasLoadToc(nas, 2, nullptr, &token, &status, &reason, &percent, &delay, 0), 13);
  EXPECT_EQ(token, 0u);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(reason, 0);
  EXPECT_EQ(percent, 0);
  EXPECT_EQ(delay, 0);
}

}  // namespace
