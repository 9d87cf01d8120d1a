// The consumer thread: sends the ring's filled buffers in order with
// kvdSendData (the buffer itself is the data block), counts the bytes before
// and after the API's compression, and reports progress to the front end:
// a periodic report per timer interval, a final one with the totals.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "plugins/volume/img_control.h"
#include "plugins/volume/img_frame.h"
#include "plugins/volume/img_movers.h"
#include "plugins/volume/img_queue.h"
#include "plugins/volume/img_return_codes.h"
#include "plugins/volume/img_threads.h"
#include "plugins/volume/volume_constants.h"

namespace {

constexpr int16_t kImgRcUserAbort = 4151;
constexpr int16_t kImgRcNoWorkCopy = 4102;
constexpr uint16_t kDataBlkSendVersion = 2;
constexpr uint16_t kCbVersion = 1;
constexpr int kSwitchProgress = 1;
constexpr int kSwitchFinal = 2;
constexpr int kSwitchLast = 3;

const char kName[] = "ConsumeDataToOvra";

// One run of the consumer.
class Consumer {
 public:
  // Reads data->sendIn at once, so data must be non-null; ConsumeDataToOvra tests both data and
  // its sendIn before it builds a Consumer.
  Consumer(CtrlObject* ctrl, ImgThreadData* data) : ctrl_(ctrl), data_(data), in_(data->sendIn) {}
  ~Consumer() {
    // Both blocks come from calloc in start() and stay null when start() fails earlier; free
    // accepts null, so every exit path may end here.
    free(cbIn_);
    free(cbOut_);
  }
  // A copy would free the two callback blocks a second time and could release the same buffer
  // mutex twice.
  Consumer(const Consumer&) = delete;
  Consumer& operator=(const Consumer&) = delete;

  void run();

 private:
  // On false the result is already published through startFailed(), so run() returns without
  // calling stop() or abandon().
  bool start();
  void startFailed(int16_t rc) {
    ctrl_->consumerRc.store(rc);
    ctrl_->consumerDone.store(1);
    imgPostToWaitThread(ctrl_);
  }
  // A wait failure or termination: no final report.
  void abandon(int16_t rc) {
    release();
    // The code is stored before the done flag, so a thread that sees consumerDone as 1 reads the
    // finished code. The posts come last, so that a woken thread finds both values in place.
    ctrl_->consumerRc.store(rc);
    ctrl_->consumerDone.store(1);
    imgPostToProdThread(ctrl_);
    imgPostToWaitThread(ctrl_);
  }
  void stop(int16_t rc);
  // Does nothing when no buffer is held, so stop() and abandon() can call it from any point.
  // Resetting held_ keeps a second call from unlocking a mutex this thread no longer owns.
  void release() {
    if (held_ >= 0) ctrl_->queueObjP->ReleaseBufMutex(held_);
    held_ = -1;
  }
  void fillCommon(int32_t reportType) {
    cbIn_->stVersion = kCbVersion;
    // The front end's block has no word for the image handle: the callback
    // knows its image by the image object.
    cbIn_->bytesProcessedHi = static_cast<uint32_t>(sinceLast_ >> 32);
    // The 64-bit count is split into two 32-bit words: 0x100000005 bytes gives hi = 1 and lo = 5.
    cbIn_->bytesProcessedLo = static_cast<uint32_t>(sinceLast_);
    cbIn_->cbType = reportType;
    cbIn_->value = in_->cbData;
    cbIn_->cbKind = in_->cbKind;
    cbIn_->imageObj = in_->imageObj;
    cbIn_->rc = 0;
    cbIn_->msgNum = static_cast<int16_t>(volume::kMsgNone);
  }
  // Step 9: 0 to go on, else the code to stop with.
  int16_t periodicReport();
  // Step 10: the buffer given back to the producer; 0 or 4157.
  int16_t giveBack();

  CtrlObject* ctrl_;
  ImgThreadData* data_;
  piImgSendIn* in_;
  // Must start as zeros, because imgFillProgMatrix() sets the switches it finds and leaves the
  // others as they were.
  int progMatrix_[4] = {0, 0, 0, 0};
  piImgCallBackIn* cbIn_ = nullptr;
  piImgCallBackOut* cbOut_ = nullptr;
  DataBlk block_{};
  // Ring slot used last. It is advanced before use, so the first buffer sent is slot 1, not slot
  // 0.
  int position_ = 0;
  // Slot whose buffer mutex this thread owns, or -1 for none.
  int held_ = -1;
  int consumed_ = 0;
  uint64_t before_ = 0;
  uint64_t after_ = 0;
  // Bytes sent since the last accepted periodic report, counted after compression like after_.
  uint64_t sinceLast_ = 0;
};

bool Consumer::start() {
  // Any failure here is published as kImgRcNoMemory, whatever code imgFillProgMatrix() returned.
  if (imgFillProgMatrix(progMatrix_) != 0) {
    volume::imgTracef(ctrl_->apiHandle, kTrAppl, "ConsumeDataToOvra():  %s",
                      "imgFillProgMatrix() failed.");
    startFailed(kImgRcNoMemory);
    return false;
  }
  if (in_->readSize == 0) {
    volume::imgTracef(ctrl_->apiHandle, kTrAppl, "%s: ConsumeDataToOvra()  localBufSize = 0", kName);
    startFailed(kImgRcBadHandle);
    return false;
  }
  cbIn_ = static_cast<piImgCallBackIn*>(calloc(1, sizeof(piImgCallBackIn)));
  cbOut_ = static_cast<piImgCallBackOut*>(calloc(1, sizeof(piImgCallBackOut)));
  if (cbIn_ == nullptr || cbOut_ == nullptr) {
    char text[kImgRcTextSize];
    imgRCMsg(kImgRcNoMemory, text);
    volume::imgTracef(ctrl_->apiHandle, kTrAppl, "ConsumeDataToOvra():  %s", text);
    startFailed(kImgRcNoMemory);
    return false;
  }
  ctrl_->consumerRc.store(0);
  block_.stVersion = kDataBlkSendVersion;
  // Started as the last step, so none of the failure returns above leaves a running timer behind.
  volume::dsStartTimer(ctrl_->timer, in_->progressInterval);
  return true;
}

// Runs on the consumer thread while the buffer mutex is still held, so a slow callback delays both
// the next send and the return of this buffer. A nonzero result makes run() call stop(), which may
// still send the final report.
int16_t Consumer::periodicReport() {
  volume::imgTracef(ctrl_->apiHandle, kTrAppl, "%s: timer popped.", kName);
  volume::imgTracef(ctrl_->apiHandle, kTrAppl, "%s: totalByteSent:hi=<%u>, lo=<%u>", kName,
                    static_cast<unsigned>(after_ >> 32), static_cast<unsigned>(after_));
  if (in_->cbData == nullptr) {
    volume::imgTracef(ctrl_->apiHandle, kTrAppl, "%s: piImgSendInP->piImgCallBackDataP NULL.", kName);
    return kImgRcBadHandle;
  }
  if (in_->imageObj == nullptr) {
    volume::imgTracef(ctrl_->apiHandle, kTrAppl, "%s: piImgSendInP->imgP NULL.", kName);
    return kImgRcBadHandle;
  }
  if (data_->callback == nullptr) {
    volume::imgTracef(ctrl_->apiHandle, kTrAppl, "%s: thrdDataP->piImgCallBackFunc NULL.", kName);
    return kImgRcBadHandle;
  }
  fillCommon(volume::kReportProgress);
  data_->callback(cbIn_, cbOut_);
  char text[kImgRcTextSize];
  if (cbOut_->stVersion > kCbVersion) {
    imgRCMsg(kImgRcStructVersion, text);
    volume::imgTracef(ctrl_->apiHandle, kTrAppl, "%s: %s", kName, text);
  } else if (cbOut_->abort == 1) {
    imgRCMsg(kImgRcUserAbort, text);
    volume::imgTracef(ctrl_->apiHandle, kTrAppl, "%s: %s", kName, text);
    return kImgRcUserAbort;
  }
  // Reached only when sending goes on. After an abort the count is kept, so the final report
  // carries those bytes again in its bytesProcessed words.
  sinceLast_ = 0;
  return 0;
}

int16_t Consumer::giveBack() {
  DFcgQueue* queue = ctrl_->queueObjP;
  // The slot is updated while its buffer mutex is still held. The count changes next under its own
  // mutex, nested inside the buffer mutex, and the buffer mutex goes last.
  queue->UpdBuffer("", held_);
  if (queue->AcquireNumMutex() != 0) {
    volume::imgTracef(ctrl_->apiHandle, kTrAppl, "ConsumeDataToOvra(): AcquireNumMutex() failed.");
    return kImgRcSystemCall;
  }
  queue->UpdNumAvailable(1);
  if (queue->ReleaseNumMutex() != 0) {
    volume::imgTracef(ctrl_->apiHandle, kTrAppl, "ConsumeDataToOvra(): ReleaseNumMutex() failed.");
    return kImgRcSystemCall;
  }
  if (queue->ReleaseBufMutex(held_) != 0) {
    volume::imgTracef(ctrl_->apiHandle, kTrAppl, "ConsumeDataToOvra(): ReleaseBufmMutex() failed.");
    return kImgRcSystemCall;
  }
  // Cleared only after a successful release; on the error returns above held_ stays set and stop()
  // tries the release again.
  held_ = -1;
  return 0;
}

// Common end for every exit after start() except a wait failure or termination. The buffer is
// released before the callback runs, so the front end is not called with a ring mutex held.
void Consumer::stop(int16_t rc) {
  release();
  if (progMatrix_[kSwitchFinal] == 1) {
    volume::imgTracef(ctrl_->apiHandle, kTrAppl,
                      "%s: Bytes Sent- totalByteSent:hi=<%u>, lo=<%u>  Precompress:hi=<%u>, "
                      "lo=<%u>Postcompress:hi=<%u>, lo=<%u>",
                      kName, static_cast<unsigned>(after_ >> 32), static_cast<unsigned>(after_),
                      static_cast<unsigned>(before_ >> 32), static_cast<unsigned>(before_),
                      static_cast<unsigned>(after_ >> 32), static_cast<unsigned>(after_));
    // The bytesProcessed words hold only what was sent since the last periodic report; the totals
    // of the whole run go into bytes1 and bytes2.
    fillCommon(volume::kReportFinal);
    cbIn_->bytes1 = before_;
    cbIn_->bytes2 = after_;
    if (in_->cbData == nullptr)
      volume::imgTracef(ctrl_->apiHandle, kTrAppl, "%s: piImgSendInP->piImgCallBackDataP is NULL.",
                        kName);
    if (in_->imageObj == nullptr)
      volume::imgTracef(ctrl_->apiHandle, kTrAppl, "%s: piImgSendInP->imgP is NULL.", kName);
    if (data_->callback != nullptr)
      data_->callback(cbIn_, cbOut_);
    else
      volume::imgTracef(ctrl_->apiHandle, kTrAppl, "%s: thrdDataP->piImgCallBackFunc is NULL.", kName);
  }
  volume::dsStopTimer(ctrl_->timer);
  volume::imgTracef(ctrl_->apiHandle, kTrAppl, "%s: Exiting with rc = %d. Number of buffer consumed = %d",
                    kName, rc, consumed_);
  // Result first, then the flag, then the posts: a woken thread must find the final code. The
  // final report is already finished by then.
  ctrl_->consumerRc.store(rc);
  ctrl_->consumerDone.store(1);
  imgPostToProdThread(ctrl_);
  imgPostToWaitThread(ctrl_);
}

void Consumer::run() {
  if (!start()) return;
  DFcgQueue* queue = ctrl_->queueObjP;
  for (;;) {
    // At the top of each round the previous buffer has been given back, so a producer waiting for
    // room can be woken.
    if (ctrl_->producerWaiting.load() == 1) imgPostToProdThread(ctrl_);
    // The conditions are tested again after every wait, so a wakeup alone is not taken as proof of
    // a filled buffer. A null queue ends the loop and is dealt with further down.
    while (ctrl_->producerDone.load() == 0 && terminating.load() == 0 && queue != nullptr &&
           queue->GetNumAvailable() == 0) {
      int16_t rc = imgConThreadWait(ctrl_);
      if (rc != 0) {
        abandon(rc);
        return;
      }
    }
    // Tested before the producer's state, so termination wins even when filled buffers remain;
    // they are not sent.
    if (terminating.load() != 0) {
      volume::imgTracef(ctrl_->apiHandle, kTrAppl, "\t%s exiting. terminating = %d", kName,
                        static_cast<int>(terminating.load()));
      abandon(-1);
      return;
    }
    if (ctrl_->producerDone.load() == 1) {
      // The consumer ends with 0 because the error is already in producerRc. Buffers still in the
      // ring are left unsent.
      if (ctrl_->producerRc.load() != 0) {
        volume::imgTracef(ctrl_->apiHandle, kTrAppl,
                          "ConsumeDataToOvra(): Consumer stopped due to prod error: Producer rc = %d",
                          static_cast<int>(ctrl_->producerRc.load()));
        stop(0);
        return;
      }
      // A producer that ended well may leave filled buffers behind, so the loop goes on sending
      // until the count reaches 0.
      if (queue == nullptr || queue->GetNumAvailable() == 0) {
        volume::imgTracef(ctrl_->apiHandle, kTrAppl, "%s: Producer done; Nothing to read; Exiting.",
                          kName);
        stop(0);
        return;
      }
    }
    if (ctrl_->snapStatus != nullptr && ctrl_->snapStatusIgnored.load() == 0 &&
        ctrl_->snapStatus->status != 0) {
      // Sending goes on unless imgHandleSnapshotStatus() clears goOn; rc is used only in that
      // case.
      vltBool_t goOn = 1;
      int16_t rc = 0;
      imgHandleSnapshotStatus(ctrl_, &goOn, &rc);
      if (goOn == 0) {
        stop(rc);
        return;
      }
    }
    if (queue == nullptr) {
      stop(kImgRcBadHandle);
      return;
    }
    // Slots are taken in a fixed circle, and the producer has to fill them in the same one. With a
    // ring of 3 the order would be 1, 2, 0, 1.
    position_ = (position_ + 1) % volume::kRingBuffers;
    int lockRc = queue->AcquireBufMutex(position_);
    if (lockRc != 0) {
      volume::imgTracef(ctrl_->apiHandle, kTrAppl, "ConsumeDatatoOvra(): AcquireBufMutex() failed.");
      volume::imgTracef(ctrl_->apiHandle, kTrAppl, "%s  rc = %d ", kName, lockRc);
      stop(kImgRcSystemCall);
      return;
    }
    // Set only once the lock is owned, so the stop() call above cannot release a mutex that was
    // never acquired.
    held_ = position_;
    block_.bufferLen = static_cast<uint32_t>(queue->GetBufLen(position_));
    block_.bufferPtr = reinterpret_cast<char*>(queue->GetBufPtr(position_));
    // Both counts are cleared because the block is reused; a compressed count left from the
    // previous buffer would be added again below.
    block_.numBytes = 0;
    block_.numBytesCompressed = 0;
    int16_t rc = kvdSendData(ctrl_->apiHandle, &block_);
    if (rc != 0) {
      volume::imgTracef(ctrl_->apiHandle, kTrAppl, "ConsumeDataToOvra(): kvdSendData() failed.");
      volume::imgTracef(ctrl_->apiHandle, kTrAppl, "%s  rc = %d", kName, rc);
      stop(rc);
      return;
    }
    ++consumed_;
    before_ += block_.numBytes;
    // A compressed count of 0 means none was reported, so the plain count is used. With 1000 and
    // 400, before_ grows by 1000 and after_ by 400; with 1000 and 0, both grow by 1000.
    uint64_t sent = block_.numBytesCompressed != 0 ? block_.numBytesCompressed : block_.numBytes;
    after_ += sent;
    sinceLast_ += sent;
    // The timer is looked at only after a send, so there is at most one report per buffer and none
    // while the thread waits for data.
    if (progMatrix_[kSwitchProgress] == 1 && volume::dsHasTimerPopped(ctrl_->timer)) {
      rc = periodicReport();
      if (rc != 0) {
        stop(rc);
        return;
      }
    }
    rc = giveBack();
    if (rc != 0) {
      stop(rc);
      return;
    }
  }
}

}  // namespace

void imgToUpper(char* text) {
  if (text == nullptr) return;
  // The cast matters: toupper is undefined for negative values other than EOF, which a plain char
  // above 127 can be.
  for (; *text != '\0'; ++text) *text = static_cast<char>(toupper(static_cast<unsigned char>(*text)));
}

// The work copy holds the first 99 bytes of the value; a token longer than
// 23 characters matches no word and is passed over.
int16_t imgFillProgMatrix(int* progMatrix) {
  const char* name = "imgFillProgMatrix";
  const char* value = secure_getenv(volume::kStatusVariable);
  if (value == nullptr) {
    // With the variable unset, both reports are on and kSwitchLast keeps the caller's value.
    // secure_getenv also returns null in secure-execution mode, which gives the same defaults.
    progMatrix[0] = progMatrix[kSwitchProgress] = progMatrix[kSwitchFinal] = 1;
  } else {
    char* work = static_cast<char*>(malloc(volume::kStatusValueBytes + 1));
    if (work == nullptr) {
      volume::imgTracef(0, kTrAppl, "%s: malloc fialed. ", name);
      return kImgRcNoWorkCopy;
    }
    snprintf(work, volume::kStatusValueBytes + 1, "%s", value);
    char* save = nullptr;
    // strtok_r writes into the string it splits, hence the work copy instead of the environment's
    // own text. It skips empty fields, so "PROGRESS1::LAST" gives two tokens.
    for (char* token = strtok_r(work, ":", &save); token != nullptr;
         token = strtok_r(nullptr, ":", &save)) {
      volume::imgTracef(0, kTrAppl, "%s: token = %s. ", name, token);
      if (strlen(token) > volume::kStatusTokenChars) continue;
      char word[volume::kStatusTokenChars + 1];
      snprintf(word, sizeof word, "%s", token);
      imgToUpper(word);
      if (strcmp(word, "NONE") == 0) {
        // NONE clears what earlier tokens set and ends the scan: "PROGRESS1:NONE:PROGRESS2" leaves
        // all four switches at 0.
        for (int i = 0; i < 4; ++i) progMatrix[i] = 0;
        break;
      }
      if (strcmp(word, "PROGRESS1") == 0) progMatrix[kSwitchProgress] = 1;
      if (strcmp(word, "PROGRESS2") == 0) progMatrix[kSwitchFinal] = 1;
      if (strcmp(word, "LAST") == 0) progMatrix[kSwitchLast] = 1;
    }
    free(work);
  }
  for (int i = 0; i < 4; ++i)
    volume::imgTracef(0, kTrAppl, "%s progMatrix[%d] = %d ", name, i, progMatrix[i]);
  return 0;
}

void* ConsumeDataToOvra(void* threadData) {
  auto* data = static_cast<ImgThreadData*>(threadData);
  CtrlObject* ctrl = data != nullptr && data->sendIn != nullptr ? imgCtrlObj(data->sendIn->handle)
                                                                 : nullptr;
  volume::imgTracef(ctrl != nullptr ? ctrl->apiHandle : 0, kTrAppl, "%s():  Entry.", kName);
  if (ctrl != nullptr) {
    // The inner scope destroys the Consumer, and so frees its callback blocks, before the thread
    // exit call. Without a control object there is nowhere to store a result, so the thread just
    // ends.
    Consumer consumer(ctrl, data);
    consumer.run();
  }
  psImgThreadExit(nullptr);
}
