// The object sender: the retry frame, the data object through the producer
// and consumer threads, the extent lists, the OBI file of the snapshot and
// the used-block list of a volume.
#include "plugins/volume/img_sender.h"

#include <sched.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/platform/client_util.h"
#include "plugins/volume/disk_mapper.h"
#include "plugins/volume/img_control.h"
#include "plugins/volume/img_frame.h"
#include "plugins/volume/img_movers.h"
#include "plugins/volume/img_objects.h"
#include "plugins/volume/img_platform.h"
#include "plugins/volume/img_queue.h"
#include "plugins/volume/img_return_codes.h"
#include "plugins/volume/img_volume.h"
#include "plugins/volume/volume_constants.h"

namespace {

// This pointer and yieldCall are replaceable through the setters below. They are read without a
// lock, so set them while no send is running.
int (*threadCreate)(pthread_t&, vltBool_t, psImgThreadRoutine_t, void*) = psImgThreadCreate;
void (*yieldCall)() = [] { sched_yield(); };
std::atomic<uint64_t> yields{0};

// The only place that counts a yield, so senderYields shows how long the sender polled instead of
// sleeping on its bundle.
void yieldOnce() {
  yields.fetch_add(1);
  yieldCall();
}

uint32_t hi(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
uint32_t lo(uint64_t v) { return static_cast<uint32_t>(v); }
// The high word is widened before the shift; hi 1 and lo 2 give 4294967298.
uint64_t to64(dsStruct64_t v) { return (uint64_t{v.hi} << 32) | v.lo; }
dsStruct64_t from64(uint64_t v) { return dsStruct64_t{hi(v), lo(v)}; }

// The two halves are joined for the sum so that a carry out of the low word reaches the high one.
void addToGroupTotal(CtrlObject* ctrl, uint64_t bytes) {
  ctrl->groupSizeTotal = from64(to64(ctrl->groupSizeTotal) + bytes);
}

// Null until the global object exists, so a caller has to expect that; formatMessage and
// announceRetry test for it.
ClientUtil* services() {
  piImgGlobalObj* global = piImgglobalObjP.load();
  return global != nullptr ? global->GetClientUtil() : nullptr;
}

bool traceOn(int traceClass) {
  piImgGlobalObj* global = piImgglobalObjP.load();
  return global != nullptr && global->GetTraceFlag(traceClass) != 0;
}

// plugCode only selects the text, while rc is the number printed behind it. This lets an API code
// appear next to the plug-in's description of the step that failed.
void traceRc(CtrlObject* ctrl, const char* routine, int16_t plugCode, int16_t rc) {
  char text[kImgRcTextSize];
  imgRCMsg(static_cast<uint16_t>(plugCode), text);
  volume::imgTracef(ctrl->apiHandle, kTrAppl, "%s(): %s rc = %d", routine, text, rc);
}

// The result of the abort is dropped, because the callers already hold the code of the failure
// that led to it.
void abortTxn(CtrlObject* ctrl) { volume::endTxnEx(ctrl, volume::kVoteAbort, nullptr); }
int16_t commitTxn(CtrlObject* ctrl) { return volume::endTxnEx(ctrl, volume::kVoteCommit, nullptr); }

// Joins the object to the group whose leader is in ctrl->groupLeaderId, so the leader must exist
// before. It is called after the transaction begins and before the bind.
int16_t addMember(CtrlObject* ctrl) {
  kvdGroupHandlerIn_t group{};
  group.stVersion = volume::kGroupHandlerVersion;
  group.handle = ctrl->apiHandle;
  group.groupType = volume::kImgGroupType;
  group.actionType = volume::kGroupAdd;
  group.memberType = volume::kImgGroupMember;
  group.leaderObjId = ctrl->groupLeaderId;
  group.memberObjList.stVersion = volume::kGroupListVersion;
  return kvdGroupHandler(&group);
}

int16_t bind(CtrlObject* ctrl, kvdObjName* name) {
  kvdMcBindKey key{};
  key.stVersion = volume::kBindKeyVersion;
  return kvdBindMC(ctrl->apiHandle, name, stBackup, &key);
}

// The kind that reportBlock copied from the input is set back to 0 for totals. The callback's
// answer is not used, as the object is already closed by then.
void totalsReport(piImgSendIn* in, piImgCallBack_t callback, uint64_t before, uint64_t after,
                  uint64_t lanFree) {
  piImgCallBackIn cbIn = volume::reportBlock(in, volume::kReportObjectTotals);
  cbIn.cbKind = 0;
  cbIn.bytes1 = before;
  cbIn.bytes2 = after;
  cbIn.bytes3 = lanFree;
  volume::report(callback, &cbIn);
}

// The count is split into two 32-bit halves for the callback.
void progressReport(piImgSendIn* in, piImgCallBack_t callback, uint64_t sent) {
  piImgCallBackIn cbIn = volume::reportBlock(in, volume::kReportProgress);
  cbIn.bytesProcessedHi = hi(sent);
  cbIn.bytesProcessedLo = lo(sent);
  cbIn.value = in->cbData;
  volume::report(callback, &cbIn);
}

// Waits until both threads are done: on the sender's bundle when the
// hand-off goes by conditions, else by yielding.
void waitForThreads(CtrlObject* ctrl) {
  const char* name = "LbSendDataObj";
  // All three bundles are needed for the hand-off; with one missing, the sender goes straight to
  // the yield loop at the end.
  if (ctrl->bUseCondition.load() == 1 && ctrl->waitThreadCb != nullptr &&
      ctrl->conThreadCb != nullptr && ctrl->prodThreadCb != nullptr) {
    int rc = imgAcquireMutex(ctrl->waitThreadCb->mutex);
    if (rc == 0) {
      volume::imgTracef(ctrl->apiHandle, kTrAppl, "%s(): Acquired waitThread mutex; going to wait...",
                        name);
      // Waking up is not taken as proof that both threads have ended. The loop at the end still
      // checks both done flags, because the caller frees the queue next.
      imgWaitCb(ctrl->waitThreadCb);
      volume::imgTracef(ctrl->apiHandle, kTrAppl, "%s(): Returned from waiting on waitThread.", name);
      imgReleaseMutex(ctrl->waitThreadCb->mutex);
    } else {
      volume::imgTracef(ctrl->apiHandle, kTrAppl, "%s(): Unable to acquire waitThread mutex; rc = %d",
                        name, rc);
      volume::imgTracef(ctrl->apiHandle, kTrAppl, "%s(): Continuing with image thread yields.", name);
      // With the condition switched off, the consumer no longer posts to a sender that isn't
      // waiting, and later objects on this handle poll as well.
      ctrl->bUseCondition.store(0);
    }
  }
  while (ctrl->producerDone.load() != 1 || ctrl->consumerDone.load() != 1) yieldOnce();
}

// The sender's bundle forgets the posts of an earlier object, so that its
// wait lasts until this object's consumer posts.
void clearPosted(CtrlObject* ctrl) {
  // Called before the threads of an attempt are created, so it can't wipe out a post that this
  // attempt needs.
  imgConditionBundle* bundle = ctrl->waitThreadCb;
  if (bundle == nullptr || bundle->mutex == nullptr) return;
  if (imgAcquireMutex(bundle->mutex) == 0) {
    bundle->posted.store(0);
    imgReleaseMutex(bundle->mutex);
  } else {
    // Cleared even without the mutex: a post left from before would end the next wait at once.
    bundle->posted.store(0);
  }
}

// psGetBuffer does not report success as 0: this code means that more may follow, and kDataEnd
// that the file is at its end.
constexpr int kDataRead = 4123;
constexpr int kDataEnd = 4129;

// What one attempt makes for its threads. The handle's own timer is put
// back when the attempt's goes.
struct SendWork {
  // Both records come from calloc, hence free in release. The threads read them and the queue, so
  // release may run only when no thread of the attempt is left.
  ImgThreadData* consumer = nullptr;
  ImgThreadData* producer = nullptr;
  volume::DFcgTimer* handleTimer = nullptr;
  // Works for a half-built attempt too, as each pointer starts null. The fields are cleared so
  // that a second call frees no record twice.
  void release(CtrlObject* ctrl) {
    if (ctrl->queueObjP != nullptr) {
      delete ctrl->queueObjP;
      ctrl->queueObjP = nullptr;
    }
    volume::dsFreeTimer(ctrl->timer);
    ctrl->timer = handleTimer;
    handleTimer = nullptr;
    free(consumer);
    free(producer);
    consumer = producer = nullptr;
  }
};

// One attempt of LbSendDataObj.
int16_t sendDataAttempt(piImgSendIn* in, piImgSendOut* out, piImgCallBack_t callback, CtrlObject* ctrl,
                        ImgFileHandle* fileHandle, lvAttrib* volAttr, kvdObjAttr* objAttr,
                        uint8_t objType, bool* final) {
  const char* name = "LbSendDataObj";
  // Until kvdSendObj has succeeded, a failure ends the transaction with abortTxn; after that it
  // goes through closeSend, since an object is open. If the begin itself fails there is nothing to
  // end.
  int16_t rc = kvdBeginTxn(ctrl->apiHandle);
  if (rc != 0) {
    traceRc(ctrl, name, 4124, rc);
    return rc;
  }
  kvdObjName objName{};
  rc = imgFillObjName(in->virtualFsName, in->virtualHlName, in->fsName, objType, &objName);
  if (rc != 0) {
    abortTxn(ctrl);
    return rc;
  }
  // Only the grouped option makes the object a member; otherwise the transaction holds it alone.
  if (ctrl->serverOption == volume::kServerOptionGrouped) {
    rc = addMember(ctrl);
    if (rc != 0) {
      volume::imgTracef(ctrl->apiHandle, kTrAppl, "%s(): kvdGroupHandler failed, rc = %d", name, rc);
      abortTxn(ctrl);
      return rc;
    }
  }
  rc = bind(ctrl, &objName);
  if (rc != 0) {
    traceRc(ctrl, name, 4125, rc);
    abortTxn(ctrl);
    return rc;
  }
  rc = kvdSendObj(ctrl->apiHandle, static_cast<kvdSendType>(in->zero), nullptr, &objName, objAttr,
                  nullptr);
  if (rc != 0) {
    traceRc(ctrl, name, 4126, rc);
    // The commit vote is sent to learn why: endTxnEx replaces the aborted code by the reason the
    // server gives.
    if (rc == volume::kApiWillAbort) return commitTxn(ctrl);
    abortTxn(ctrl);
    return rc;
  }

  SendWork work;
  work.consumer = static_cast<ImgThreadData*>(calloc(1, sizeof(ImgThreadData)));
  work.producer = static_cast<ImgThreadData*>(calloc(1, sizeof(ImgThreadData)));
  // The handle's timer must be saved before the next line overwrites it, or release would have
  // nothing to put back.
  work.handleTimer = ctrl->timer;
  ctrl->timer = volume::dsCreateTimer();
  ctrl->queueObjP = new (std::nothrow) DFcgQueue;
  // The four are tested together, since release copes with any of them being null. Setting final
  // ends the retries.
  if (work.consumer == nullptr || work.producer == nullptr || ctrl->timer == nullptr ||
      ctrl->queueObjP == nullptr) {
    closeSend(ctrl->apiHandle, volume::kVoteAbort, name, nullptr);
    work.release(ctrl);
    *final = true;
    return kImgRcNoMemory;
  }
  // -1 stands for missing memory and gives 4169. Other values come from a failed mutex set-up;
  // they are traced and give 4157.
  int qrc = ctrl->queueObjP->InitializeQueue(in->readSize);
  if (qrc != 0) {
    ctrl->queueObjP->CleanUpQueue();
    if (qrc != -1)
      volume::imgTracef(ctrl->apiHandle, kTrAppl,
                        "%s():  InitializeQueue() mutex init failed. rc = %d", name, qrc);
    closeSend(ctrl->apiHandle, volume::kVoteAbort, name, nullptr);
    work.release(ctrl);
    *final = true;
    return qrc == -1 ? kImgRcNoMemory : kImgRcSystemCall;
  }
  *work.consumer = ImgThreadData{in->handle, in, out, callback, fileHandle, volAttr};
  *work.producer = ImgThreadData{in->handle, in, out, callback, fileHandle, volAttr};
  // Results and flags are reset before the first thread starts. A done flag left at 1 by an
  // earlier attempt would let the wait end while the new threads still use the queue.
  ctrl->producerRc.store(0);
  ctrl->consumerRc.store(0);
  ctrl->producerDone.store(0);
  ctrl->consumerDone.store(0);
  ctrl->sendWord = static_cast<uint32_t>(in->fillBadSectors);
  // Set for the same object type that selects ProduceDataFromOBD below.
  ctrl->snapStatusIgnored.store(objType == VLT_OBJ_IMAGE_OBF_DATA ? 1 : 0);
  clearPosted(ctrl);

  // The ids are filled in but not joined later; the end of a thread is known from its done flag
  // alone.
  pthread_t producer{}, consumer{};
  int trc = threadCreate(producer, 1,
                         objType == VLT_OBJ_IMAGE_OBF_DATA ? ProduceDataFromOBD : ProduceDataFromDev,
                         work.producer);
  // No thread is running yet, so queue and records can go at once.
  if (trc != 0) {
    ctrl->queueObjP->CleanUpQueue();
    volume::imgTracef(ctrl->apiHandle, kTrAppl,
                      "%s(): pthread_create() for producerThrd failed. rc = %d", name, trc);
    closeSend(ctrl->apiHandle, volume::kVoteAbort, name, nullptr);
    work.release(ctrl);
    *final = true;
    return kImgRcSystemCall;
  }
  trc = threadCreate(consumer, 1, ConsumeDataToOvra, work.consumer);
  if (trc != 0) {
    // The producer stops once it sees the consumer done.
    ctrl->consumerDone.store(1);
    // The producer may already be held at a full ring that nobody empties, so it needs this post
    // to see the flag. Queue and records must stay until its own done flag is 1.
    imgPostToProdThread(ctrl);
    while (ctrl->producerDone.load() != 1) yieldOnce();
    ctrl->queueObjP->CleanUpQueue();
    volume::imgTracef(ctrl->apiHandle, kTrAppl,
                      "%s(): pthread_create() for consumerThrd failed. rc = %d", name, trc);
    closeSend(ctrl->apiHandle, volume::kVoteAbort, name, nullptr);
    work.release(ctrl);
    *final = true;
    return kImgRcSystemCall;
  }
  waitForThreads(ctrl);
  checkTerminate(ctrl);
  // Comes after the wait, because both threads work on the queue until they set their flags. The
  // two codes read below are in the control object and outlive this release.
  ctrl->queueObjP->CleanUpQueue();
  work.release(ctrl);
  int16_t producerRc = ctrl->producerRc.load();
  int16_t consumerRc = ctrl->consumerRc.load();
  volume::imgTracef(ctrl->apiHandle, kTrAppl, "%s(): Producer rc = %d.  Consumer rc = %d", name,
                    producerRc, consumerRc);

  kvdEndSendObjExOut_t endOut{};
  int16_t closeRc = 0;
  // A producer error outranks whatever the consumer reports: with 4161 from the producer the
  // object is aborted and 4161 is returned.
  if (producerRc != 0) {
    closeSend(ctrl->apiHandle, volume::kVoteAbort, name, nullptr);
    rc = producerRc;
  } else if (consumerRc == 0 || consumerRc == volume::kApiWillAbort) {
    // A consumer that got kApiWillAbort is closed with a commit vote too, so that the close can
    // bring back the reason for the abort.
    closeRc = closeSend(ctrl->apiHandle, volume::kVoteCommit, name, &endOut);
    rc = closeRc;
  } else if (consumerRc == volume::kImgRcUserStop || consumerRc == volume::kApiGrewCompressed) {
    // The consumer's code is kept whatever the close returns, because the retry handling and the
    // test for a user stop below depend on it.
    closeRc = closeSend(ctrl->apiHandle, volume::kVoteAbort, name, &endOut);
    rc = consumerRc;
  } else {
    closeRc = closeSend(ctrl->apiHandle, volume::kVoteAbort, name, &endOut);
    // For other consumer errors a failing close has the better claim, and the consumer's code is
    // used only when the close gave 0.
    rc = closeRc != 0 ? closeRc : consumerRc;
  }
  bool consumerStop = consumerRc == volume::kImgRcUserStop || consumerRc == volume::kApiGrewCompressed;
  // A stopped or regrown object still reports its totals, whatever its close returned; other
  // objects do so only after a close that gave 0.
  if (producerRc == 0 && callback != nullptr && (closeRc == 0 || consumerStop)) {
    uint64_t lanFree = to64(endOut.totalLFBytesSent);
    if (traceOn(kTrImageDetail))
      volume::imgTracef(ctrl->apiHandle, kTrAppl, "%s(): Lanfree bytes:hi=<%u>, lo=<%u>", name,
                        hi(lanFree), lo(lanFree));
    // Only the LAN-free figure is known here, so the other two are passed as 0.
    totalsReport(in, callback, 0, 0, lanFree);
  }
  if (rc == 0) {
    volume::imgTracef(ctrl->apiHandle, kTrAppl, "%s(): Exiting Okay...", name);
    return 0;
  }
  // The user's stop leaves as the API's code for it, and final keeps it from being tried again.
  if (rc == volume::kImgRcUserStop) {
    *final = true;
    return volume::kApiUserStopped;
  }
  return rc;
}

}  // namespace

// Null puts the real thread creation back.
void volume::setSenderThreadCreate(int (*create)(pthread_t&, vltBool_t, psImgThreadRoutine_t, void*)) {
  threadCreate = create != nullptr ? create : psImgThreadCreate;
}

// Null puts sched_yield back, so a test can undo its own function.
void volume::setSenderYield(void (*yield)()) {
  if (yield != nullptr)
    yieldCall = yield;
  else
    yieldCall = [] { sched_yield(); };
}

uint64_t volume::senderYields() { return yields.load(); }
void volume::resetSenderYields() { yields.store(0); }

// leaderId may be null when the caller has no use for the group leader.
int16_t volume::endTxnEx(CtrlObject* ctrl, uint8_t vote, dsStruct64_t* leaderId) {
  kvdEndTxnExIn_t txnIn{};
  txnIn.stVersion = 1;
  txnIn.handle = ctrl->apiHandle;
  txnIn.vote = vote;
  kvdEndTxnExOut_t txnOut{};
  txnOut.stVersion = 1;
  int16_t rc = kvdEndTxnEx(&txnIn, &txnOut);
  // The general aborted code says nothing about the cause, so the reason takes its place and the
  // callers and the retry check see that instead.
  if (rc == kApiTxnAbortedRc) rc = static_cast<int16_t>(txnOut.reason);
  // Written only on success; after a failure the caller's value is left as it was.
  if (rc == 0 && leaderId != nullptr) *leaderId = txnOut.groupLeaderObjId;
  return rc;
}

// Starts from a zeroed block and fills what the reports share; the caller adds its own figures.
piImgCallBackIn volume::reportBlock(const piImgSendIn* in, int32_t type) {
  piImgCallBackIn block{};
  block.stVersion = 1;
  block.cbType = type;
  block.cbKind = in->cbKind;
  block.imageObj = in->imageObj;
  block.msgNum = static_cast<int16_t>(kMsgNone);
  return block;
}

// True only when the callback answers with abort 1. Without a callback nobody can stop the work,
// so that is false.
bool volume::report(piImgCallBack_t callback, piImgCallBackIn* block) {
  if (callback == nullptr) return false;
  piImgCallBackOut out{};
  out.stVersion = 1;
  callback(block, &out);
  return out.abort == 1;
}

// text must hold kSuNlsBufferSize bytes. It is emptied first, so that it is a valid string even
// without a services object.
void volume::formatMessage(char* text, int msgNum, const char* insert) {
  text[0] = '\0';
  ClientUtil* util = services();
  if (util != nullptr) util->suNlsprintf(text, msgNum, insert);
}

// The message number goes along with the text, so the callback can still tell the message when the
// text is empty.
void volume::showMessage(piImgCallBack_t callback, const piImgSendIn* in, int msgNum,
                         const char* insert) {
  char text[kSuNlsBufferSize];
  formatMessage(text, msgNum, insert);
  piImgUIMessage(callback, in->handle, in->cbKind, in->imageObj, text, 0,
                 static_cast<uint16_t>(msgNum));
}

// 0 means go ahead with another attempt; any other result is the given code handed back because it
// allows none.
int16_t volume::announceRetry(CtrlObject* ctrl, piImgSendIn* in, piImgCallBack_t callback,
                              const char* name, int16_t rc, int attemptNumber) {
  if (!retryPossible(rc)) {
    imgTracef(ctrl->apiHandle, kTrAppl, "%s(): Severe error %d; no retry possible.", name, rc);
    // 41 and 3 end the retries without this message. For the others the local text is dropped: the
    // call is made for the number and insert it gives to the formatter.
    if (rc != 41 && rc != 3) {
      char text[kSuNlsBufferSize];
      formatMessage(text, kMsgNoRetry, in->fsName);
    }
    return rc;
  }
  char apiText[kSuNlsBufferSize];
  // Keeps the log and callback calls below from reading an unset buffer if no text is written.
  apiText[0] = '\0';
  kvdRCMsg(ctrl->apiHandle, rc, apiText);
  ClientUtil* util = services();
  if (util != nullptr) util->suLogMsg(apiText);
  piImgUIMessage(callback, in->handle, in->cbKind, in->imageObj, apiText, static_cast<uint16_t>(rc),
                 kMsgNone);
  imgTracef(ctrl->apiHandle, kTrAppl, "%s(): Retrying, attempt %d after rc = %d.", name,
            attemptNumber, rc);
  showMessage(callback, in, kMsgRetrying, in->fsName);
  return 0;
}

int16_t LbSendDataObj(piImgSendIn* in, piImgSendOut* out, piImgCallBack_t callback, CtrlObject* ctrl,
                      ImgFileHandle* fileHandle, lvAttrib* volAttr, kvdObjAttr* objAttr,
                      uint8_t objType) {
  if (in == nullptr || ctrl == nullptr || objAttr == nullptr) return kImgRcNoMemory;
  // Attempts count from 1, so the first one leaves this at 0 and the third gives 2.
  int retries = 0;
  // The second function acts on a failed attempt's code: after kApiGrewCompressed it sets
  // compressOverride to 2, the value SendExtObj uses when compression isn't asked for. The change
  // is made in the caller's objAttr and stays there after the return.
  int16_t rc = volume::retryFrame(
      ctrl, in, callback, "LbSendDataObj",
      [&](int number, bool* final) {
        retries = number - 1;
        return sendDataAttempt(in, out, callback, ctrl, fileHandle, volAttr, objAttr, objType, final);
      },
      [&](int16_t code) {
        if (code == volume::kApiGrewCompressed) objAttr->compressOverride = 2;
      });
  if (rc != 0)
    volume::imgTracef(ctrl->apiHandle, kTrAppl, "LbSendDataObj(): Exiting, rc = %d, retries = %d", rc,
                      retries);
  return rc;
}

// Sends the header kept in obfBuffer and then the whole file as data of one object. The caller
// must have started that object and has to close it, also after an error. bytesSent is added to,
// not set.
int16_t SendOBI(CtrlObject* ctrl, piImgSendIn* in, uint64_t* bytesSent) {
  const char* name = "SendOBI";
  if (ctrl == nullptr || in == nullptr || ctrl->obfBuffer == nullptr || bytesSent == nullptr)
    return kImgRcNoMemory;
  char text[kImgRcTextSize];
  if (ctrl->obiFileName[0] == '\0') {
    imgRCMsg(volume::kImgRcNoObi, text);
    volume::imgTracef(ctrl->apiHandle, kTrAppl, "%s(): obiName is empty: %s", name, text);
    return volume::kImgRcNoObi;
  }
  // An empty file gives the same code as a missing name, so SendExtObj aborts the object in both
  // cases.
  if (ctrl->obiFileSize == 0) {
    volume::imgTracef(ctrl->apiHandle, kTrAppl, "%s(): OBI File is empty: nothing to process.", name);
    return volume::kImgRcNoObi;
  }
  ImgFileHandle file{};
  file.openFlags = volume::kOpenReadOnly;
  int rc = psOpen(ctrl->obiFileName, &file, 0, 0);
  if (rc != 0) {
    imgRCMsg(static_cast<uint16_t>(rc), text);
    volume::imgTracef(ctrl->apiHandle, kTrAppl, "%s(): psOpen(): %s, rc = %d", name, text, rc);
    return static_cast<int16_t>(rc);
  }
  // The extra byte is for the terminator written behind a full read, at buffer[readSize].
  size_t size = static_cast<size_t>(in->readSize) + 1;
  auto* buffer = static_cast<char*>(psAlignedMalloc(size));
  if (buffer == nullptr) {
    psClose(&file);
    return kImgRcNoMemory;
  }
  // From here on each return goes through finish, which closes the file and frees the buffer with
  // the size it was allocated with.
  auto finish = [&](int code) {
    psClose(&file);
    psAlignedFree(buffer, size);
    return static_cast<int16_t>(code);
  };
  // The amount added per block is the compressed count if there is one: 400 of 1000 bytes add 400,
  // while a compressed count of 0 adds the 1000.
  DataBlk block{};
  block.stVersion = volume::kSendDataVersion;
  block.bufferLen = volume::kExtListHdrSize;
  block.bufferPtr = static_cast<char*>(ctrl->obfBuffer);
  rc = kvdSendData(ctrl->apiHandle, &block);
  if (rc != 0) {
    volume::imgTracef(ctrl->apiHandle, kTrAppl, "%s(): kvdSendData(ExtListHdr) failed, rc=%d.", name, rc);
    return finish(rc);
  }
  *bytesSent += block.numBytesCompressed != 0 ? block.numBytesCompressed : block.numBytes;
  uint64_t read = 0;
  do {
    // Going in, the length is the room in the buffer; coming back, it is what was read. It must be
    // set again on each pass, or a short read would limit the next one.
    uint32_t length = static_cast<uint32_t>(in->readSize);
    rc = psGetBuffer(0, nullptr, &file, buffer, &length);
    if (rc != kDataRead && rc != kDataEnd) {
      volume::imgTracef(ctrl->apiHandle, kTrAppl, "%s(): psGetBuffer() failed; rc = %d.", name, rc);
      return finish(rc);
    }
    // The last read can bring data together with kDataEnd, so the data is sent before the loop
    // looks at rc. A read of 0 bytes sends nothing.
    if (length > 0) {
      buffer[length] = '\0';
      block.bufferLen = length;
      block.bufferPtr = buffer;
      // The block is used again, so its counts are cleared to keep the previous block's figures
      // out of the sum.
      block.numBytes = 0;
      block.numBytesCompressed = 0;
      // Kept apart from rc, which the loop condition still needs from the read.
      int src = kvdSendData(ctrl->apiHandle, &block);
      if (src != 0) {
        volume::imgTracef(ctrl->apiHandle, kTrAppl, "%s(): kvdSendData(OBI) failed, rc = %d.", name,
                          src);
        return finish(src);
      }
      *bytesSent += block.numBytesCompressed != 0 ? block.numBytesCompressed : block.numBytes;
      read += length;
    }
  } while (rc == kDataRead);
  // This is only traced: the header has been sent, and the object still counts as a success.
  if (read == 0) volume::imgTracef(ctrl->apiHandle, kTrAppl, "%s(): Unable to read any of OBI!!!", name);
  return finish(0);
}

// Prepares header, records and attributes once, then sends them in as many attempts as the retry
// frame makes. The list is used for volume extents only; for OBF extents the header comes from
// obfBuffer and the records from the file that SendOBI reads.
int16_t SendExtObj(CtrlObject* ctrl, piImgSendIn* in, piImgSendOut*, piImgCallBack_t callback,
                   const DmUsedBlkList* list, uint8_t objType) {
  const char* name = "SendExtObj";
  if (ctrl == nullptr || in == nullptr) return kImgRcNoMemory;
  checkTerminate(ctrl);
  nfExtentListHdr header{};
  uint8_t* records = nullptr;
  uint32_t numRecords = 0;
  // The header is decoded only for its number of records, which gives the length of the list.
  if (objType == VLT_OBJ_IMAGE_OBF_EXTENTS) {
    if (ctrl->obfBuffer == nullptr) return kImgRcNoMemory;
    memcpy(header.bytes, ctrl->obfBuffer, volume::kExtListHdrSize);
    ExtentListHdr parsed{};
    GetExtListHdr(&header, &parsed);
    numRecords = parsed.numExt;
  } else {
    numRecords = imgCountExtents(list);
    ExtentListHdr made = imgExtListHdrFor(numRecords);
    GetNFExtListHdr(&made, &header);
    // At least one record is allocated, since calloc with a count of 0 may return null, which
    // would look like missing memory.
    records = static_cast<uint8_t*>(calloc(numRecords == 0 ? 1 : numRecords, volume::kExtRecordSize));
    if (records == nullptr) {
      char text[kImgRcTextSize];
      imgRCMsg(kImgRcNoMemory, text);
      volume::imgTracef(ctrl->apiHandle, kTrAppl, "%s(): %s", name, text);
      return kImgRcNoMemory;
    }
    uint64_t total = 0;
    uint32_t i = 0;
    // Record i starts at i times the record size, so the array follows the order of the list
    // without gaps.
    for (const DmUsedBlkList* e = list; e != nullptr; e = e->next, ++i) {
      ExtentRecord record{e->startBlock, e->numBlocks};
      GetNFExtRecord(&record, records + i * volume::kExtRecordSize);
      total += e->numBlocks;
      if (traceOn(kTrImageDetail))
        volume::imgTracef(ctrl->apiHandle, kTrAppl,
                          "%s(): Extent- start block=<%u> <%u>, length=<%u> <%u>", name,
                          hi(e->startBlock), lo(e->startBlock), hi(e->numBlocks), lo(e->numBlocks));
    }
    if (traceOn(kTrImageDetail))
      volume::imgTracef(ctrl->apiHandle, kTrAppl, "%s(): Total extents length = <%u> <%u>,", name,
                        hi(total), lo(total));
  }
  // Widened before the multiplication, so that a large count doesn't wrap at 32 bits.
  const uint64_t recordBytes = uint64_t{numRecords} * volume::kExtRecordSize;
  const uint64_t listLength = volume::kExtListHdrSize + recordBytes;
  kvdObjAttr attr{};
  attr.stVersion = volume::kObjAttrVersion;
  attr.sizeEstimate = from64(listLength);
  attr.objCompressed = 0;
  // The same header goes out twice: as the object's info and as the first data block. attr only
  // points to it, so header must live until the last attempt is over.
  attr.objInfoLength = volume::kExtListHdrSize;
  attr.objInfo = reinterpret_cast<const char*>(header.bytes);
  attr.mcNameP = nullptr;
  attr.compressOverride = in->compress == 1 ? 1 : 2;
  attr.compressAlwaysOverride = in->compressAlways == 1 ? 1 : 2;
  // Placed before the retry frame so that the length is added once, however many attempts follow.
  addToGroupTotal(ctrl, listLength);

  int16_t rc = volume::retryFrame(
      ctrl, in, callback, name,
      [&](int, bool*) -> int16_t {
        // Starts at 0 for each attempt, so bytes of a failed one are not reported.
        uint64_t sent = 0;
        int16_t arc = kvdBeginTxn(ctrl->apiHandle);
        if (arc != 0) return arc;
        kvdObjName objName{};
        fillObjName(in->virtualFsName, in->virtualHlName, in->fsName, volume::kImageSuffix,
                    objType == VLT_OBJ_IMAGE_VOL_EXTENTS ? "VOL_EXTENTS" : "OBF_EXTENTS", objType,
                    &objName);
        arc = addMember(ctrl);
        // A failed step skips the ones after it, and the first error is the one returned.
        if (arc == 0) arc = bind(ctrl, &objName);
        if (arc == 0)
          arc = kvdSendObj(ctrl->apiHandle, stBackup, nullptr, &objName, &attr, nullptr);
        if (arc != 0) {
          volume::imgTracef(ctrl->apiHandle, kTrAppl, "%s(): object start failed, rc = %d", name, arc);
          // No object is open yet, so the transaction is ended directly; the failures further down
          // need closeSend.
          abortTxn(ctrl);
          return arc;
        }
        if (objType == VLT_OBJ_IMAGE_OBF_EXTENTS) {
          arc = SendOBI(ctrl, in, &sent);
        } else {
          DataBlk block{};
          block.stVersion = volume::kSendDataVersion;
          block.bufferLen = volume::kExtListHdrSize;
          block.bufferPtr = reinterpret_cast<char*>(header.bytes);
          volume::imgTracef(ctrl->apiHandle, kTrAppl, "%s(): Sending ExtListHdr.", name);
          arc = kvdSendData(ctrl->apiHandle, &block);
          sent += block.numBytesCompressed != 0 ? block.numBytesCompressed : block.numBytes;
          if (arc == 0) {
            // A fresh block clears the header's counts. An empty list still makes this second
            // call, with length 0.
            block = DataBlk{};
            block.stVersion = volume::kSendDataVersion;
            block.bufferLen = static_cast<uint32_t>(recordBytes);
            block.bufferPtr = reinterpret_cast<char*>(records);
            volume::imgTracef(ctrl->apiHandle, kTrAppl, "%s(): Sending ExtList.", name);
            arc = kvdSendData(ctrl->apiHandle, &block);
            sent += block.numBytesCompressed != 0 ? block.numBytesCompressed : block.numBytes;
          }
        }
        if (arc != 0) {
          // The result of the abort is ignored so that the sending error reaches the retry frame.
          closeSend(ctrl->apiHandle, volume::kVoteAbort, name, nullptr);
          return arc;
        }
        kvdEndSendObjExOut_t endOut{};
        arc = closeSend(ctrl->apiHandle, volume::kVoteCommit, name, &endOut);
        if (arc != 0) return arc;
        uint64_t lanFree = to64(endOut.totalLFBytesSent);
        if (traceOn(kTrImageDetail))
          volume::imgTracef(ctrl->apiHandle, kTrAppl,
                            "%s(): Bytes sent- Precompress:hi=<%u>, lo=<%u>  Postcompress:hi=<%u>, "
                            "lo=<%u> Lanfree bytes:hi=<%u>, lo=<%u>",
                            name, hi(listLength), lo(listLength), hi(sent), lo(sent), hi(lanFree),
                            lo(lanFree));
        // Reported only after the commit, so a callback hears of the one attempt that counted.
        if (callback != nullptr) {
          progressReport(in, callback, sent);
          totalsReport(in, callback, listLength, sent, lanFree);
        }
        volume::imgTracef(ctrl->apiHandle, kTrAppl, "%s: Exiting okay...", name);
        return 0;
      },
      [](int16_t) {});
  // Freed after the frame, because a retry sends the same records again. For OBF extents the
  // pointer is null, which free accepts.
  free(records);
  return rc;
}

// Compares sums of lengths only, not positions or the number of nodes: logical 100 + 50 and
// physical 60 + 40 + 50 match at 150. Two empty lists match too.
int16_t imgVerifyPhysExtents(const DmUsedBlkList* list, const DmExtentMapList* map) {
  if (piImgglobalObjP.load() == nullptr) return kImgRcInternal;
  uint64_t logical = 0, physical = 0;
  for (const DmUsedBlkList* e = list; e != nullptr; e = e->next) logical += e->numBlocks;
  // A map node's length is its second word.
  for (const DmExtentMapList* m = map; m != nullptr; m = m->next) physical += m->words[1];
  if (logical == physical) {
    volume::traceApi("imgVerifyPhysExtents: Total number of physical & logical extents match:hi/lo: %u/%u",
                     hi(logical), lo(logical));
    return 0;
  }
  volume::traceApi(
      "imgVerifyPhysExtents: *** Total length mismatch *** Log hi/lo: %u/%u, Phys hi/lo: %u/%u",
      hi(logical), lo(logical), hi(physical), lo(physical));
  return volume::kImgRcPhysMismatch;
}

// Names the volume to the mapper, gets its layout, lists the used blocks and, if asked, maps them
// to physical extents. volInfo and physMap may be null. The results go into the caller's pointers,
// and the used-block list stays there even when a later step fails.
int16_t GetExtentMaps(lvAttrib* attr, DiskMapper* mapper, DmVolInfo** volInfo,
                      DmExtentMapList** physMap, DmUsedBlkList** usedBlocks, uint32_t gapKb) {
  if (attr == nullptr || mapper == nullptr || usedBlocks == nullptr) return kImgRcNoMemory;
  const char* name = "GetExtentMaps";
  const bool snapDevice = attr->fsType == volume::kFsTypeSnapDevice && attr->onSnapshotDevice != 0;
  // A snapshot device is named by its device name without the first four characters. A name of
  // four or fewer gives an empty string, not a pointer past its end.
  int rc = snapDevice ? mapper->dmSetEntityName(strlen(attr->devName) > 4 ? attr->devName + 4 : "", 0)
                      : mapper->dmSetEntityName(attr->fsName, volume::kEntityMountPoint);
  if (rc != 0) {
    volume::traceApi("%s: Error from dmSetEntityName.", name);
    return imgMapDMRc(rc);
  }
  DmVolInfo* info = nullptr;
  rc = mapper->dmGetVolConfig(&info, 1);
  // 6210 is let through here, and for the used blocks below it leads to the whole volume.
  if (rc != 0 && rc != 6210) {
    volume::traceApi("%s: Error from dmGetVolConfig().", name);
    return imgMapDMRc(rc);
  }
  if (volInfo != nullptr) *volInfo = info;
  char text[kSuNlsBufferSize];
  // The fallback for a used-block list that can't be had is to treat the whole volume as used,
  // which sends too much but leaves nothing out.
  bool whole = gapKb == 0;
  if (whole) {
    volume::traceApi("%s: imagegapsize is 0, assuming entire vol as used.", name);
  } else {
    // The codes below differ only in the message they give; each non-zero one ends with the whole
    // volume. 6210 gives no message, nor does 6220 on a snapshot device.
    rc = mapper->dmGetUsedBlkList(usedBlocks, gapKb);
    if (rc == 6215) {
      volume::formatMessage(text, volume::kMsgUsedBlocksUnknown, nullptr);
      whole = true;
    } else if (rc == 6220) {
      if (attr->fsType != volume::kFsTypeSnapDevice)
        volume::formatMessage(text, volume::kMsgUsedBlocksNotKnown, attr->fsName);
      whole = true;
    } else if (rc == 6210) {
      whole = true;
    } else if (rc != 0) {
      volume::traceApi("%s: error getting used blocks, assuming entire vol as used.", name);
      volume::formatMessage(text, volume::kMsgUsedBlocksFailed, attr->fsName);
      whole = true;
    }
  }
  if (whole) {
    // The size in bytes is divided by the sector size, as the list counts in blocks. With no
    // fallback left, a failure here ends the call.
    rc = mapper->dmGetDefaultUsedBlkList(usedBlocks, to64(attr->volSize) / volume::kSectorSize);
    if (rc != 0) {
      volume::traceApi("%s: Error from dmGetUsedBlkList.", name);
      return imgMapDMRc(rc);
    }
  }
  attr->volInfo[0] = 0;  // the count of physical extents
  // Without a place for the physical map the call ends with success and a physical count of 0.
  if (physMap == nullptr) {
    volume::traceApi("%s: returning Used block logical extents only.", name);
    return 0;
  }
  DmExtentMapList* result = nullptr;
  // Points at the link to fill next, so each new piece is appended without walking the list from
  // its head.
  DmExtentMapList** tail = &result;
  uint32_t count = 0;
  for (const DmUsedBlkList* e = *usedBlocks; e != nullptr; e = e->next) {
    DmExtentMapList* map = nullptr;
    rc = mapper->dmMapLogicalExt(1, e->startBlock, e->numBlocks, &map);
    if (rc != 0) {
      // The pieces joined so far are freed, so the caller gets either the full map or null.
      DiskMapper::freeExtentMapList(services(), result);
      *physMap = nullptr;
      volume::traceApi("%s: Error from dmMapLogicalExt().", name);
      return imgMapDMRc(rc);
    }
    *tail = map;
    // One logical extent may map to several nodes, and each is counted: two extents giving 2 and 1
    // nodes make 3. At the end tail is at the last open link.
    while (*tail != nullptr) {
      ++count;
      tail = &(*tail)->next;
    }
  }
  attr->volInfo[0] = count;
  volume::traceApi("%s: Verifying phys. extent mapping", name);
  // The lengths must agree before the map is handed out; on a mismatch it is freed like after a
  // failed mapping.
  if (imgVerifyPhysExtents(*usedBlocks, result) != 0) {
    DiskMapper::freeExtentMapList(services(), result);
    *physMap = nullptr;
    return volume::kImgRcPhysMismatch;
  }
  *physMap = result;
  volume::traceApi("%s: Exiting okay.", name);
  return 0;
}
