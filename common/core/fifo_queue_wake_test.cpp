// A producer waiting for room and the take that makes it: a consumer posts the
// producer bundle only when a producer is waiting, so the two must never miss
// each other. A queue with a maximum of 0 holds one item at a time, which
// makes nearly every insert wait; every wait here is bounded in time.
#include "common/core/fifo_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "common/messages/trace_test_support.h"
#include "common/platform/threads.h"

namespace {

using Clock = std::chrono::steady_clock;

void* item(uintptr_t n) { return reinterpret_cast<void*>(n); }

template <typename Pred>
bool waitFor(Pred pred, std::chrono::seconds limit) {
  auto deadline = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(FifoProducerWakeTest, EveryTakeFromAFullQueueLetsAWaitingProducerOn) {
  psSetThreadMode(1);
  constexpr uintptr_t kItemsEach = 4000;
  const struct {
    int producers;
    int consumers;
  } cases[] = {{1, 1}, {3, 1}, {1, 3}, {4, 4}};
  for (const auto& c : cases) {
    fifoObject* q = newfifoObject();
    ASSERT_NE(q, nullptr);
    q->fifoQchangeMaxQSize(q, -100000);
    std::atomic<uintptr_t> taken{0};
    std::atomic<int> producersDone{0};
    std::atomic<int> consumersDone{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < c.consumers; ++i) {
      threads.emplace_back([&] {
        void* p = nullptr;
        while (q->fifoQget(q, &p) == 0 && p != kDeathToken) ++taken;
        ++consumersDone;
      });
    }
    for (int i = 0; i < c.producers; ++i) {
      threads.emplace_back([&] {
        for (uintptr_t n = 1; n <= kItemsEach; ++n) q->fifoQinsert(q, reinterpret_cast<void*>(n));
        ++producersDone;
      });
    }
    bool produced = waitFor([&] { return producersDone.load() == c.producers; },
                            std::chrono::seconds(120));
    if (produced) {
      for (int i = 0; i < c.consumers; ++i) q->fifoQinsert(q, kDeathToken);
    }
    bool consumed = produced && waitFor([&] { return consumersDone.load() == c.consumers; },
                                        std::chrono::seconds(60));
    if (!consumed) {
      // A thread is stuck in a wait without a time-out; the queue stays to it.
      for (auto& t : threads) t.detach();
      FAIL() << c.producers << " producers, " << c.consumers << " consumers: "
             << producersDone.load() << " producers done, " << taken.load() << " items taken";
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(taken.load(), kItemsEach * c.producers);
    EXPECT_EQ(q->fifoQreturnNumEntries(q), 0u);
    deletefifoObject(q);
  }
}

// The producer traces that it is going to wait after the ring refused its
// item and before it counts itself as waiting: a consumer's take at that
// moment sees no producer waiting and posts nothing.
fifoObject* queueOfTheTake = nullptr;
std::atomic<int> takesInTheGap{0};
int takeAsTheProducerGoesToWait(trConsoleMsg_t code, const char* text, void* /*data*/) {
  if (code == trConsoleText && text != nullptr && strstr(text, "waiting on queue") != nullptr &&
      takesInTheGap.load() == 0) {
    void* taken = nullptr;
    queueOfTheTake->fifoQget(queueOfTheTake, &taken);
    if (taken == item(1)) ++takesInTheGap;
  }
  return 0;
}

using FifoProducerGapTest = trace_test::TraceCase;

TEST_F(FifoProducerGapTest, ATakeJustBeforeTheProducerWaitsStillLetsItOn) {
  psSetThreadMode(1);
  traceToConsole();
  trInstallConsoleCallback(takeAsTheProducerGoesToWait, nullptr);
  fifoObject* q = newfifoObject();
  ASSERT_NE(q, nullptr);
  q->fifoQchangeMaxQSize(q, -100000);
  ASSERT_EQ(q->fifoQinsert(q, item(1)), 0);
  queueOfTheTake = q;
  takesInTheGap = 0;
  TR_JBBFIFO = 1;

  std::atomic<int> rc{-1};
  std::thread producer([&] { rc = q->fifoQinsert(q, item(2)); });
  bool done = waitFor([&] { return rc.load() != -1; }, std::chrono::seconds(20));
  TR_JBBFIFO = 0;
  if (!done) {
    producer.detach();  // waiting without a time-out; the queue stays to it
    FAIL() << "the producer still waits for the room that the take made";
  }
  producer.join();
  EXPECT_EQ(rc.load(), 0);
  EXPECT_EQ(takesInTheGap.load(), 1);
  void* next = nullptr;
  ASSERT_EQ(q->fifoQFlushing(q, &next), 0);
  EXPECT_EQ(next, item(2));
  trInstallConsoleCallback(trace_test::captureConsole, nullptr);
  deletefifoObject(q);
}

}  // namespace
