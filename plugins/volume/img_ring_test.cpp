// The ring protocol between a producer and a consumer thread that follow it
// as the data movers do, with the sender waiting for both: the order of
// buffer use, a full ring holding the producer, the bounded waits, and a
// stop or an error in one thread ending the other.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "plugins/volume/img_control.h"
#include "plugins/volume/img_queue.h"
#include "plugins/volume/img_return_codes.h"
#include "plugins/volume/testing/volume_test_support.h"

namespace {

using volume_test::VolumeCase;
using volume_test::waitFor;

constexpr int kBufferSize = 64;

// One send: what the test threads do and saw.
struct SendRun {
  // Both threads and the test share this object. The atomics are read while the threads run; the
  // two vectors are guarded by seenMutex until the threads are done.
  CtrlObject* ctrl = nullptr;
  int total = 0;            // buffers the producer has data for
  int failAfter = -1;       // the producer fails with 4161 after so many
  int consumerStop = -1;    // the consumer stops after so many
  // While false, the consumer spins before it takes a buffer, so the ring fills up.
  std::atomic<bool> gateOpen{true};
  std::atomic<int> produced{0};
  std::atomic<int> producerWaits{0};
  std::mutex seenMutex;
  std::vector<int> positions;
  std::vector<std::string> contents;
};

// Each pass posts for the buffer filled before, waits for room, looks for a reason to stop, then
// fills and publishes one buffer.
void* producer(void* arg) {
  auto* run = static_cast<SendRun*>(arg);
  CtrlObject* ctrl = run->ctrl;
  DFcgQueue* queue = ctrl->queueObjP;
  // The position is advanced before use, so the first buffer is 1 and buffer 0 comes tenth.
  int position = 0;
  int16_t rc = 0;
  for (int n = 0;; ++n) {
    // On the first pass nothing has been filled yet, so there is nothing to wake the consumer for.
    if (n > 0 && ctrl->consumerWaiting.load() == 1) imgPostToConThread(ctrl);
    // A wait that returns 0 does not prove that a buffer is free, so the count is read again.
    // Testing consumerDone keeps a full ring from holding the producer once nobody empties it.
    while (ctrl->consumerDone.load() == 0 && terminating.load() == 0 &&
           queue->GetNumAvailable() == volume::kRingBuffers) {
      run->producerWaits += 1;
      int16_t w = imgProdThreadWait(ctrl);
      if (w != 0) {
        rc = w;
        goto done;
      }
    }
    if (terminating.load() != 0) {
      rc = -1;
      break;
    }
    // The consumer's stop is no error of the producer: rc stays 0 and the reason is left to
    // consumerRc.
    if (ctrl->consumerDone.load() == 1) break;
    if (n == run->failAfter) {
      rc = 4161;
      break;
    }
    position = (position + 1) % volume::kRingBuffers;
    queue->AcquireBufMutex(position);
    // The end is known from producerDone together with a count of 0, so this emptied buffer must
    // not raise the count.
    if (n == run->total) {
      queue->UpdBuffer("", position);  // the end of the data, not published
      queue->ReleaseBufMutex(position);
      break;
    }
    int len = snprintf(reinterpret_cast<char*>(queue->GetBufPtr(position)), kBufferSize,
                       "block %d", n);
    queue->UpdBufLen(len, position);
    queue->ReleaseBufMutex(position);
    // The count goes up only after text and length are complete, because the consumer takes a
    // buffer on the count alone. The argument is a direction, not an amount: 0 adds a filled
    // buffer, 1 takes one off.
    queue->AcquireNumMutex();
    queue->UpdNumAvailable(0);
    queue->ReleaseNumMutex();
    run->produced += 1;
  }
done:
  // The code is stored before the done flag, so a thread that sees the flag reads the final code.
  // The post after it wakes a consumer that would otherwise wait out its bound.
  ctrl->producerRc.store(rc);
  ctrl->producerDone.store(1);
  imgPostToConThread(ctrl);
  return nullptr;
}

void* consumer(void* arg) {
  auto* run = static_cast<SendRun*>(arg);
  CtrlObject* ctrl = run->ctrl;
  DFcgQueue* queue = ctrl->queueObjP;
  int position = 0;
  int taken = 0;
  int16_t rc = 0;
  for (;;) {
    // Tells a held producer about the buffer freed in the pass before.
    if (ctrl->producerWaiting.load() == 1) imgPostToProdThread(ctrl);
    while (ctrl->producerDone.load() == 0 && terminating.load() == 0 &&
           queue->GetNumAvailable() == 0) {
      int16_t w = imgConThreadWait(ctrl);
      if (w != 0) {
        rc = w;
        goto done;
      }
    }
    if (terminating.load() != 0) {
      rc = -1;
      break;
    }
    // After a producer error the buffers still filled are dropped.
    if (ctrl->producerDone.load() == 1 && ctrl->producerRc.load() != 0) break;
    // Without an error the ring is drained first. The flag is read before the count, and the
    // producer publishes before it sets the flag, so a 0 here is final.
    if (ctrl->producerDone.load() == 1 && queue->GetNumAvailable() == 0) break;
    if (taken == run->consumerStop) break;
    while (!run->gateOpen.load()) sched_yield();
    // Advances exactly as the producer does, so the two meet at the same buffer without passing an
    // index.
    position = (position + 1) % volume::kRingBuffers;
    queue->AcquireBufMutex(position);
    {
      std::lock_guard<std::mutex> lock(run->seenMutex);
      run->positions.push_back(position);
      run->contents.emplace_back(reinterpret_cast<char*>(queue->GetBufPtr(position)),
                                 static_cast<size_t>(queue->GetBufLen(position)));
    }
    queue->UpdBuffer("", position);
    // The count mutex is taken while the buffer mutex is held. The producer never holds both, so
    // the two can't block each other.
    queue->AcquireNumMutex();
    queue->UpdNumAvailable(1);
    queue->ReleaseNumMutex();
    queue->ReleaseBufMutex(position);
    taken += 1;
  }
done:
  // Code first, then flag, then posts: the sender may be waiting for the end, and the producer may
  // be held at a full ring.
  ctrl->consumerRc.store(rc);
  ctrl->consumerDone.store(1);
  imgPostToWaitThread(ctrl);
  imgPostToProdThread(ctrl);
  return nullptr;
}

class RingCase : public VolumeCase {
 protected:
  void SetUp() override {
    VolumeCase::SetUp();
    initialise();
    uint32_t handle = open();
    run.ctrl = imgCtrlObj(handle);
    ASSERT_NE(run.ctrl, nullptr);
    run.ctrl->queueObjP = new DFcgQueue;
    ASSERT_EQ(run.ctrl->queueObjP->InitializeQueue(kBufferSize), 0);
  }
  void TearDown() override {
    // An assertion in SetUp can leave either pointer null, and TearDown still runs.
    if (run.ctrl != nullptr && run.ctrl->queueObjP != nullptr) {
      run.ctrl->queueObjP->CleanUpQueue();
      delete run.ctrl->queueObjP;
      run.ctrl->queueObjP = nullptr;
    }
    VolumeCase::TearDown();
  }
  // Starts both threads as the sender does.
  void start() {
    // Must come before the threads start: a consumerDone left at 1 would end the producer before
    // its first block.
    run.ctrl->producerDone.store(0);
    run.ctrl->consumerDone.store(0);
    pthread_t id{};
    ASSERT_EQ(psImgThreadCreate(id, 1, consumer, &run), 0);
    ASSERT_EQ(psImgThreadCreate(id, 1, producer, &run), 0);
  }
  // The sender's wait: on its bundle, then yields until both are done;
  // bounded here so that a fault fails the case instead of hanging it.
  void senderWait() {
    CtrlObject* ctrl = run.ctrl;
    if (ctrl->bUseCondition.load() == 1) {
      // The consumer sets its flag before it posts, so the post may come before or after the wait
      // begins; the bundle's posted field remembers an early one.
      ASSERT_TRUE(waitFor([&] { return ctrl->consumerDone.load() == 1; }, 60));
      ASSERT_EQ(imgAcquireMutex(ctrl->waitThreadCb->mutex), 0);
      EXPECT_EQ(imgWaitCb(ctrl->waitThreadCb), 0);
      imgReleaseMutex(ctrl->waitThreadCb->mutex);
    }
    ASSERT_TRUE(waitFor(
        [&] { return ctrl->producerDone.load() == 1 && ctrl->consumerDone.load() == 1; }, 60));
  }
  std::vector<int> positions() {
    std::lock_guard<std::mutex> lock(run.seenMutex);
    return run.positions;
  }
  // The upper bound is left out: from 0 to 2 gives "block 0" and "block 1".
  std::vector<std::string> blocks(int from, int to) {
    std::vector<std::string> want;
    for (int i = from; i < to; ++i) want.push_back("block " + std::to_string(i));
    return want;
  }

  SendRun run;
};

TEST_F(RingCase, AShortVolumeIsSentInOrderWithoutTheProducerWaiting) {
  run.total = 5;
  start();
  senderWait();
  EXPECT_EQ(positions(), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(run.contents, blocks(0, 5));
  // Five blocks can't fill ten buffers, so the producer has no reason to wait however slow the
  // consumer is.
  EXPECT_EQ(run.producerWaits.load(), 0);
  EXPECT_EQ(run.ctrl->producerRc.load(), 0);
  EXPECT_EQ(run.ctrl->consumerRc.load(), 0);
}

TEST_F(RingCase, TheRingIsUsedOneToNineThenZero) {
  run.total = 12;
  start();
  senderWait();
  // Twelve blocks use 1 to 9, then 0, then start again with 1 and 2.
  EXPECT_EQ(positions(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2}));
  EXPECT_EQ(run.contents, blocks(0, 12));
}

TEST_F(RingCase, AFullRingHoldsTheProducerUntilABufferIsFreed) {
  run.total = 25;
  run.gateOpen = false;
  start();
  ASSERT_TRUE(waitFor([&] { return run.ctrl->producerWaiting.load() == 1; }));
  // With the gate shut nothing is taken, so exactly the ten buffers of the ring are filled before
  // the producer waits.
  EXPECT_EQ(run.produced.load(), 10);
  EXPECT_EQ(run.ctrl->queueObjP->GetNumAvailable(), 10);
  run.gateOpen = true;
  senderWait();
  EXPECT_EQ(run.contents, blocks(0, 25));
  EXPECT_GE(run.producerWaits.load(), 1);
  EXPECT_EQ(run.ctrl->producerWaiting.load(), 0u);
}

TEST_F(RingCase, WithoutTheConditionTheSenderYieldsUntilBothAreDone) {
  run.ctrl->bUseCondition.store(0);
  run.total = 30;
  start();
  senderWait();
  EXPECT_EQ(run.contents, blocks(0, 30));
  // The consumer still calls the post at its end, but with the condition off that call only
  // traces.
  EXPECT_EQ(run.ctrl->waitThreadCb->posted.load(), 0u) << "nobody posted the sender";
  EXPECT_TRUE(fake_api::traced("imgPostToWaitThread(): Not posting to waitThreadCb (bUseCondition = False) "));
}

TEST_F(RingCase, AProducerErrorStopsTheConsumerWithoutAnErrorOfItsOwn) {
  run.total = 40;
  run.failAfter = 3;
  start();
  senderWait();
  EXPECT_EQ(run.ctrl->producerRc.load(), 4161);
  EXPECT_EQ(run.ctrl->consumerRc.load(), 0);
  // Blocks 0 to 2 were published, but how many the consumer took before it saw the error depends
  // on timing.
  EXPECT_LE(run.contents.size(), 3u);
}

TEST_F(RingCase, AConsumerThatStopsStopsTheProducer) {
  run.total = 1000;
  run.consumerStop = 2;
  start();
  senderWait();
  EXPECT_EQ(run.contents, blocks(0, 2));
  EXPECT_EQ(run.ctrl->producerRc.load(), 0);
  EXPECT_EQ(run.ctrl->consumerRc.load(), 0);
  // Two taken and at most ten waiting in the ring make twelve, far below the total.
  EXPECT_LT(run.produced.load(), 1000);
}

TEST_F(RingCase, AWaitThatNoLongerHoldsIsSkippedAndOneWithoutAPostTimesOut) {
  CtrlObject* ctrl = run.ctrl;
  // The ring is not full: the producer's wait is skipped at once.
  EXPECT_EQ(imgProdThreadWait(ctrl), 0);
  EXPECT_EQ(ctrl->producerWaiting.load(), 0u);
  EXPECT_TRUE(fake_api::traced("imgPostToProdThread(): Posting to prodThreadCb ") == false);
  // A post to a thread that is not waiting does no harm.
  EXPECT_EQ(imgPostToConThread(ctrl), 0);
  // The post is remembered although nobody waits for it.
  EXPECT_EQ(ctrl->conThreadCb->posted.load(), 1u);
  // Nothing filled and the producer running: the consumer waits out its
  // bound and comes back with success.
  ctrl->producerDone.store(0);
  // A timeout gives 0 like a wake-up, which is why the movers test the ring again after each wait.
  EXPECT_EQ(imgConThreadWait(ctrl), 0);
  EXPECT_TRUE(fake_api::traced("imgConThreadWait(): after imgTimedWaitCb() - timed out"));
  EXPECT_EQ(ctrl->consumerWaiting.load(), 0u);
  ctrl->producerDone.store(1);
}

TEST_F(VolumeCase, HandOffCallsNeedAControlObjectAndTheGlobalObject) {
  EXPECT_EQ(imgPostToWaitThread(nullptr), 4169);
  EXPECT_EQ(imgPostToConThread(nullptr), 4169);
  EXPECT_EQ(imgPostToProdThread(nullptr), 4169);
  EXPECT_EQ(imgProdThreadWait(nullptr), 4169);
  EXPECT_EQ(imgConThreadWait(nullptr), 4169);
  // All its pointers are null, so the first two calls fail for the missing global object, and
  // after initialise the same object gives 0.
  CtrlObject loose{};
  EXPECT_EQ(imgPostToConThread(&loose), 4169) << "no global object, no trace flags";
  EXPECT_EQ(imgConThreadWait(&loose), 4169);
  initialise();
  EXPECT_EQ(imgPostToConThread(&loose), 0) << "no bundle: nothing to post";
  EXPECT_EQ(imgProdThreadWait(&loose), 0);
  EXPECT_TRUE(fake_api::traced("imgPostToConThread(): Not posting to conThreadCb (NULL) "));
}

}  // namespace
