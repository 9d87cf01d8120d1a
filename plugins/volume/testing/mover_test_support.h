// Test support for the data movers: the sender's part of one object send
// (the queue, both done flags cleared, the producer then the consumer
// started, a bounded wait for both, the queue cleaned up), a callback that
// records every report and can ask to abort, and a clock whose every
// reading is a second later, so that each timer check pops.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "plugins/volume/img_control.h"
#include "plugins/volume/img_movers.h"
#include "plugins/volume/img_queue.h"
#include "plugins/volume/img_threads.h"
#include "plugins/volume/testing/volume_test_support.h"

namespace mover_test {

struct Report {
  int32_t type;
  uint64_t sinceLast;
  uint64_t before;
  uint64_t after;
  void* value;
  int32_t kind;
  imageObject_t* image;
  int16_t rc;
  int16_t msgNum;
};

struct CallbackScript {
  std::mutex mutex;
  std::vector<Report> reports;
  // The periodic report (0 the first) whose answer asks to abort; -1 none.
  int abortAt = -1;
  uint16_t answerVersion = 1;
  int periodic = 0;
};

inline CallbackScript& script() {
  static CallbackScript s;
  return s;
}

inline void resetScript() {
  CallbackScript& s = script();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.reports.clear();
  s.abortAt = -1;
  s.answerVersion = 1;
  s.periodic = 0;
}

inline void recordingCallback(piImgCallBackIn* in, piImgCallBackOut* out) {
  CallbackScript& s = script();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.reports.push_back({in->cbType, (uint64_t{in->bytesProcessedHi} << 32) | in->bytesProcessedLo,
                       in->bytes1, in->bytes2, in->value, in->cbKind, in->imageObj, in->rc,
                       in->msgNum});
  out->stVersion = s.answerVersion;
  out->abort = 0;
  if (in->cbType == 0 && s.periodic++ == s.abortAt) out->abort = 1;
}

inline std::vector<Report> reports() {
  std::lock_guard<std::mutex> lock(script().mutex);
  return script().reports;
}

inline std::atomic<time_t>& clockNow() {
  static std::atomic<time_t> now{1000};
  return now;
}
inline time_t steppingClock() { return clockNow().fetch_add(1); }

// What a send left behind.
struct SendResult {
  bool finished = false;
  int16_t producerRc = 0;
  int16_t consumerRc = 0;
  std::vector<const unsigned char*> ring;  // the queue's buffers by index
};

// One object send over the control object: the request's buffer size and
// the producer routine given; waits up to 60 seconds for both threads.
inline SendResult runSend(CtrlObject* ctrl, ImgThreadData* data, psImgThreadRoutine_t producer,
                          int32_t bufferSize = -1) {
  SendResult result;
  auto* queue = new DFcgQueue;
  if (bufferSize != 0) {
    EXPECT_EQ(queue->InitializeQueue(bufferSize < 0 ? data->sendIn->readSize : bufferSize), 0);
  }
  for (int i = 0; i < volume::kRingBuffers; ++i) result.ring.push_back(queue->GetBufPtr(i));
  ctrl->queueObjP = queue;
  ctrl->producerDone.store(0);
  ctrl->consumerDone.store(0);
  pthread_t prod{}, cons{};
  EXPECT_EQ(psImgThreadCreate(prod, 0, producer, data), 0);
  EXPECT_EQ(psImgThreadCreate(cons, 0, ConsumeDataToOvra, data), 0);
  result.finished = volume_test::waitFor(
      [&] { return ctrl->producerDone.load() == 1 && ctrl->consumerDone.load() == 1; }, 60);
  if (result.finished) {
    pthread_join(prod, nullptr);
    pthread_join(cons, nullptr);
    queue->CleanUpQueue();
    delete queue;
    ctrl->queueObjP = nullptr;
  }
  result.producerRc = ctrl->producerRc.load();
  result.consumerRc = ctrl->consumerRc.load();
  return result;
}

}  // namespace mover_test
