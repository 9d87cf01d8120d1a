// The producer threads: ProduceDataFromDev reads the volume, whole from byte
// 0 or extent by extent from its used-block list, and ProduceDataFromOBD
// reads the snapshot's OBD file; both fill the ring in order 1, ..., 9, 0, 1
// and never publish the buffer in hand at the end of the data.
#include <cstring>

#include "plugins/volume/disk_mapper.h"
#include "plugins/volume/img_control.h"
#include "plugins/volume/img_frame.h"
#include "plugins/volume/img_movers.h"
#include "plugins/volume/img_platform.h"
#include "plugins/volume/img_queue.h"
#include "plugins/volume/img_return_codes.h"
#include "plugins/volume/img_volume.h"
#include "plugins/volume/volume_constants.h"

namespace {

constexpr int kRcMoreData = 4123;
constexpr int kRcEndOfData = 4129;
constexpr int kRcReadFailed = 4161;
constexpr int kRcNoObdFile = 4170;

uint64_t to64(dsStruct64_t v) { return (uint64_t{v.hi} << 32) | v.lo; }

// One run of a producer over the control object of its handle.
class Producer {
 public:
  Producer(CtrlObject* ctrl, const char* name) : ctrl_(ctrl), name_(name) {}

  // The start checks' way out: no consumer is waiting for this thread yet.
  void endUnposted(int16_t rc) {
    ctrl_->producerRc.store(rc);
    ctrl_->producerDone.store(1);
  }
  void end(int16_t rc) {
    if (closeOnEnd_ != nullptr) psClose(closeOnEnd_);
    closeOnEnd_ = nullptr;
    ctrl_->producerRc.store(rc);
    if (held_ >= 0 && ctrl_->queueObjP != nullptr) ctrl_->queueObjP->ReleaseBufMutex(held_);
    held_ = -1;
    ctrl_->producerDone.store(1);
    imgPostToConThread(ctrl_);
  }
  void stop(int16_t rc) {
    volume::imgTracef(ctrl_->apiHandle, kTrAppl,
                      "%s(%d): %s(): Exiting with rc = %d.  Number of buffer produced = %d.",
                      __FILE__, __LINE__, name_, rc, produced_);
    end(rc);
  }

  // Steps 1 to 6 of a buffer: the wait for room, the checks, the buffer
  // taken. False when the run has ended.
  bool nextBuffer() {
    if (!first_ && ctrl_->consumerWaiting.load() == 1) imgPostToConThread(ctrl_);
    first_ = false;
    DFcgQueue* queue = ctrl_->queueObjP;
    while (queue != nullptr && ctrl_->consumerDone.load() == 0 && terminating.load() == 0 &&
           queue->GetNumAvailable() == volume::kRingBuffers) {
      int16_t rc = imgProdThreadWait(ctrl_);
      if (rc != 0) {
        end(rc);
        return false;
      }
    }
    if (terminating.load() != 0) {
      volume::imgTracef(ctrl_->apiHandle, kTrAppl, "\t\t%s exiting. terminating = %d", name_,
                        static_cast<int>(terminating.load()));
      end(-1);
      return false;
    }
    if (ctrl_->snapStatus != nullptr && ctrl_->snapStatusIgnored.load() == 0 &&
        ctrl_->snapStatus->status != 0) {
      vltBool_t goOn = 1;
      int16_t rc = 0;
      imgHandleSnapshotStatus(ctrl_, &goOn, &rc);
      if (goOn == 0) {
        end(rc);
        return false;
      }
    }
    if (ctrl_->consumerDone.load() == 1) {
      volume::imgTracef(ctrl_->apiHandle, kTrAppl,
                        "Producer stopped since consumer was done.  %sConsumer rc = %d.  ", name_,
                        static_cast<int>(ctrl_->consumerRc.load()));
      volume::imgTracef(ctrl_->apiHandle, kTrAppl, "%s(): Number of buffer produced = %d", name_,
                        produced_);
      stop(0);
      return false;
    }
    position_ = (position_ + 1) % volume::kRingBuffers;
    if (queue == nullptr) {
      volume::imgTracef(ctrl_->apiHandle, kTrAppl, "\t\t%s(%d): %s localCtrlObjP->queueObjP is NULL.",
                        __FILE__, __LINE__, name_);
      end(kImgRcBadHandle);
      return false;
    }
    int rc = queue->AcquireBufMutex(position_);
    if (rc != 0) {
      volume::imgTracef(ctrl_->apiHandle, kTrAppl, "%s(): AcquireBufMutex() failed.", name_);
      volume::imgTracef(ctrl_->apiHandle, kTrAppl, "%s  rc = %d ", name_, rc);
      end(kImgRcSystemCall);
      return false;
    }
    held_ = position_;
    if (queue->GetBufPtr(position_) == nullptr) {
      end(kImgRcBadHandle);
      return false;
    }
    return true;
  }

  // Steps 11 and 12: the end of the data, or the filled buffer published.
  // False when the run has ended.
  bool finishBuffer(int readRc, uint32_t length, const char* doneText) {
    DFcgQueue* queue = ctrl_->queueObjP;
    if (readRc == kRcEndOfData) {
      queue->UpdBuffer("", held_);
      queue->ReleaseBufMutex(held_);
      held_ = -1;
      volume::imgTracef(ctrl_->apiHandle, kTrAppl, "%s(): %s", name_, doneText);
      stop(0);
      return false;
    }
    queue->UpdBufLen(static_cast<int32_t>(length), held_);
    queue->ReleaseBufMutex(held_);
    held_ = -1;
    int rc = queue->AcquireNumMutex();
    if (rc != 0) {
      volume::imgTracef(ctrl_->apiHandle, kTrAppl, "%s(): AcquireNumMutex() failed.", name_);
      volume::imgTracef(ctrl_->apiHandle, kTrAppl, "%s  rc = %d ", name_, rc);
      stop(kImgRcSystemCall);
      return false;
    }
    queue->UpdNumAvailable(0);
    rc = queue->ReleaseNumMutex();
    if (rc != 0) {
      volume::imgTracef(ctrl_->apiHandle, kTrAppl, "%s(): ReleaseNumMutex() failed.", name_);
      volume::imgTracef(ctrl_->apiHandle, kTrAppl, "%s  rc = %d ", name_, rc);
      stop(kImgRcSystemCall);
      return false;
    }
    ++produced_;
    return true;
  }

  unsigned char* buffer() const { return ctrl_->queueObjP->GetBufPtr(held_); }
  uint32_t bufferSize() const { return static_cast<uint32_t>(ctrl_->queueObjP->GetBufSize()); }
  // A file of the run's own, closed at every end.
  void closeAtEnd(ImgFileHandle* file) { closeOnEnd_ = file; }

 private:
  CtrlObject* ctrl_;
  const char* name_;
  int position_ = 0;
  int held_ = -1;
  bool first_ = true;
  int produced_ = 0;
  ImgFileHandle* closeOnEnd_ = nullptr;
};

// The length of the next read: the buffer size, cut to the volume
// remainder (which a remainder of 0 also gives), then to the extent's.
uint32_t readLength(uint32_t bufferSize, uint64_t volumeLeft, uint64_t extentLeft) {
  uint64_t length = bufferSize;
  if (length > volumeLeft || volumeLeft == 0) length = volumeLeft;
  if (extentLeft < length) length = extentLeft;
  return static_cast<uint32_t>(length);
}

// An extent of no blocks would end the data at its read of length 0 and
// lose the extents after it: it is passed over.
const DmUsedBlkList* nonEmpty(const DmUsedBlkList* extent) {
  while (extent != nullptr && extent->numBlocks == 0) extent = extent->next;
  return extent;
}

void produceFromDev(ImgThreadData* data) {
  const char* name = "ProduceDataFromDev";
  CtrlObject* ctrl = data != nullptr ? imgCtrlObj(data->imgHandle) : nullptr;
  volume::imgTracef(ctrl != nullptr ? ctrl->apiHandle : 0, kTrAppl, "%s()  Entry.", name);
  if (ctrl == nullptr) return;
  Producer run(ctrl, name);
  lvAttrib* attr = data->volAttr;
  ImgFileHandle* file = data->fileHandle;
  if (attr == nullptr || file == nullptr) {
    run.end(kImgRcBadHandle);
    return;
  }
  const bool byExtents = attr->usedBlocks != nullptr;
  const DmUsedBlkList* extent = nonEmpty(attr->usedBlocks);
  uint64_t extentLeft;
  int rc;
  if (!byExtents) {
    rc = psSetFilePtr(file, 0, 0);
    extentLeft = to64(attr->volSize);
  } else if (extent == nullptr) {
    rc = 0;
    extentLeft = 0;
  } else {
    rc = psSetFilePtr(file, static_cast<int64_t>(extent->startBlock * volume::kSectorSize), 0);
    extentLeft = extent->numBlocks * volume::kSectorSize;
  }
  if (rc != 0) {
    run.stop(kRcReadFailed);
    return;
  }
  if (ctrl->queueObjP != nullptr && ctrl->queueObjP->GetBufSize() == 0) {
    volume::imgTracef(ctrl->apiHandle, kTrAppl, "%s:  bufferSize = 0. ", name);
    run.endUnposted(kImgRcBadHandle);
    return;
  }
  ctrl->producerRc.store(0);
  uint64_t volumeLeft = to64(attr->volSize);
  const bool viaSnapshot = ctrl->snapProvider != volume::kSnapProviderNone;
  int failures = 0;
  while (run.nextBuffer()) {
    uint32_t length;
    for (;;) {
      length = readLength(run.bufferSize(), volumeLeft, extentLeft);
      rc = psGetBuffer(viaSnapshot, attr->devName, file, run.buffer(), &length);
      if (rc != kRcReadFailed) break;
      char text[kImgRcTextSize];
      imgRCMsg(kRcReadFailed, text);
      volume::imgTracef(ctrl->apiHandle, kTrAppl, "ProduceDataFromDev():  %s  rc = %d", text, rc);
      if (++failures < volume::kReadAttempts) continue;
      volume::imgTracef(ctrl->apiHandle, kTrAppl, "ProduceDataFromDev():  psGetBuffer() failed.");
      volume::imgTracef(ctrl->apiHandle, kTrAppl, "%s  %d times retried", name, failures);
      run.stop(kRcReadFailed);
      return;
    }
    if (rc != kRcMoreData && rc != kRcEndOfData) {
      run.stop(static_cast<int16_t>(rc));
      return;
    }
    if (rc == kRcMoreData) volumeLeft -= length;
    extentLeft -= length;
    if (extentLeft == 0 && byExtents && extent != nullptr) {
      extent = nonEmpty(extent->next);
      if (extent != nullptr) {
        volume::imgTracef(ctrl->apiHandle, kTrAppl,
                          "ProduceDataFromDev(): calling psSetFilePointer() s<%u><%u> l<%u><%u>",
                          static_cast<unsigned>(extent->startBlock >> 32),
                          static_cast<unsigned>(extent->startBlock),
                          static_cast<unsigned>(extent->numBlocks >> 32),
                          static_cast<unsigned>(extent->numBlocks));
        if (psSetFilePtr(file, static_cast<int64_t>(extent->startBlock * volume::kSectorSize), 0) !=
            0) {
          run.stop(kRcReadFailed);
          return;
        }
        extentLeft = extent->numBlocks * volume::kSectorSize;
      }
    }
    if (!run.finishBuffer(rc, length, "Reading from the device done.")) return;
  }
}

void produceFromObd(ImgThreadData* data) {
  const char* name = "ProduceDataFromOBD";
  CtrlObject* ctrl = data != nullptr ? imgCtrlObj(data->imgHandle) : nullptr;
  volume::imgTracef(ctrl != nullptr ? ctrl->apiHandle : 0, kTrAppl, "%s()  Entry.", name);
  if (ctrl == nullptr) return;
  Producer run(ctrl, name);
  if (ctrl->queueObjP != nullptr && ctrl->queueObjP->GetBufSize() == 0) {
    volume::imgTracef(ctrl->apiHandle, kTrAppl, "%s:  ProduceDataFromOBD bufferSize = 0. ", name);
    run.endUnposted(kImgRcBadHandle);
    return;
  }
  if (ctrl->obdFileName[0] == '\0') {
    volume::imgTracef(ctrl->apiHandle, kTrAppl, "%s:  ProduceDataFromOBD() empty OBD name.", name);
    run.endUnposted(kRcNoObdFile);
    return;
  }
  if (ctrl->obdFileSize == 0) {
    volume::imgTracef(ctrl->apiHandle, kTrAppl,
                      "%s(%d): ProduceDataFromOBD(): Zero length OBD file(%s).", __FILE__, __LINE__,
                      ctrl->obdFileName);
    run.endUnposted(kRcNoObdFile);
    return;
  }
  ImgFileHandle file{};
  file.openFlags = volume::kOpenReadOnly;
  int rc = psOpen(ctrl->obdFileName, &file, 0, 0);
  if (rc != 0) {
    volume::imgTracef(ctrl->apiHandle, kTrAppl,
                      "ProduceDataFromOBD(): unable to open OBD file(%s); rc = %d.",
                      ctrl->obdFileName, rc);
    run.endUnposted(static_cast<int16_t>(rc));
    return;
  }
  run.closeAtEnd(&file);
  volume::imgTracef(ctrl->apiHandle, kTrAppl, "ProduceDataFromOBD(): OBD file: %s.",
                    ctrl->obdFileName);
  volume::imgTracef(ctrl->apiHandle, kTrAppl,
                    "ProduceDataFromOBD(): OBD file size: Hi (%u) : Lo (%u).",
                    static_cast<unsigned>(ctrl->obdFileSize >> 32),
                    static_cast<unsigned>(ctrl->obdFileSize));
  ctrl->producerRc.store(0);
  uint64_t left = ctrl->obdFileSize;
  while (run.nextBuffer()) {
    uint32_t length = readLength(run.bufferSize(), left, left);
    rc = psGetBuffer(0, nullptr, &file, run.buffer(), &length);
    if (rc == kRcReadFailed) {
      char text[kImgRcTextSize];
      imgRCMsg(kRcReadFailed, text);
      volume::imgTracef(ctrl->apiHandle, kTrAppl, "ProduceDataFromOBD():  %s  rc = %d", text, rc);
    }
    if (rc != kRcMoreData && rc != kRcEndOfData) {
      run.stop(static_cast<int16_t>(rc));
      return;
    }
    if (rc == kRcMoreData) left -= length;
    if (!run.finishBuffer(rc, length, "Reading from the OBD done.")) return;
  }
}

}  // namespace

void* ProduceDataFromDev(void* threadData) {
  produceFromDev(static_cast<ImgThreadData*>(threadData));
  psImgThreadExit(nullptr);
}

void* ProduceDataFromOBD(void* threadData) {
  produceFromObd(static_cast<ImgThreadData*>(threadData));
  psImgThreadExit(nullptr);
}
