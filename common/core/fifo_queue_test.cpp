#include "common/core/fifo_queue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/threads.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

void* item(uintptr_t n) { return reinterpret_cast<void*>(n); }

// Polls until the condition holds or the time is up.
template <typename Pred>
bool waitFor(Pred pred, milliseconds limit = milliseconds(20000)) {
  auto deadline = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

// The scheduler state of one of this process's threads ('R', 'S', ...), or
// 0 when it cannot be read.
char threadState(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t end = stat.rfind(')');  // the name in brackets may hold anything
  return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : 0;
}

// Waits up to 10 s for the thread to block: asleep in the kernel, which for
// the threads of these tests means waiting on the queue. The queue counts
// waits in whole milliseconds, so the wait is then left to last a few.
bool blockedAWhile(const std::atomic<pid_t>& tid) {
  bool blocked = waitFor([&] { return tid.load() != 0 && threadState(tid.load()) == 'S'; },
                         milliseconds(10000));
  std::this_thread::sleep_for(milliseconds(5));
  return blocked;
}

std::vector<void*> drain(fifoObject* q) {
  std::vector<void*> out;
  void* p = nullptr;
  while (q->fifoQreturnNumEntries(q) > 0 && q->fifoQFlushing(q, &p) == 0) out.push_back(p);
  return out;
}

class FifoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  void SetUp() override {
    q = newfifoObject();
    ASSERT_NE(q, nullptr);
  }
  void TearDown() override { deletefifoObject(q); }
  fifoObject* q = nullptr;
};

TEST_F(FifoTest, NewQueueTakesOneMoreThanItsMaximumThenBlocksUntilAConsumerTakesOne) {
  EXPECT_EQ(q->fifoQreturnMaxQSize(q), 100000);
  for (uintptr_t i = 1; i <= 100001; ++i) ASSERT_EQ(q->fifoQinsert(q, item(i)), 0) << i;
  EXPECT_EQ(q->fifoQreturnNumEntries(q), 100001u);

  std::atomic<int> inserted{-1};
  std::atomic<pid_t> producerTid{0};
  std::thread producer([&] {
    producerTid = gettid();
    inserted = q->fifoQinsert(q, item(100002));
  });
  EXPECT_TRUE(blockedAWhile(producerTid));
  EXPECT_EQ(inserted.load(), -1) << "the insert past the maximum did not wait";
  EXPECT_EQ(q->fifoQreturnNumEntries(q), 100001u);

  void* first = nullptr;
  ASSERT_EQ(q->fifoQget(q, &first), 0);
  EXPECT_EQ(first, item(1));
  EXPECT_TRUE(waitFor([&] { return inserted.load() != -1; }));
  producer.join();
  EXPECT_EQ(inserted.load(), 0);
  EXPECT_EQ(q->fifoQreturnNumEntries(q), 100001u);
  EXPECT_LT(q->fifoQreturnWaitTime(q), 0) << "the producer's wait lowers the balance";
  std::vector<void*> rest = drain(q);
  ASSERT_EQ(rest.size(), 100001u);
  EXPECT_EQ(rest.front(), item(2));
  EXPECT_EQ(rest.back(), item(100002));
}

TEST_F(FifoTest, ConsumerWaitRaisesTheBalance) {
  void* got = nullptr;
  std::atomic<pid_t> consumerTid{0};
  std::thread consumer([&] {
    consumerTid = gettid();
    EXPECT_EQ(q->fifoQget(q, &got), 0);
  });
  EXPECT_TRUE(blockedAWhile(consumerTid)) << "the consumer never waited";
  ASSERT_EQ(q->fifoQinsert(q, item(7)), 0);
  consumer.join();
  EXPECT_EQ(got, item(7));
  EXPECT_GT(q->fifoQreturnWaitTime(q), 0);
}

TEST_F(FifoTest, ProducerWaitLowersTheBalance) {
  q->fifoQchangeMaxQSize(q, -100000);  // a maximum of 0 takes one item
  std::atomic<int> done{0};
  std::atomic<pid_t> producerTid{0};
  std::thread producer([&] {
    producerTid = gettid();
    EXPECT_EQ(q->fifoQinsert(q, item(1)), 0);
    EXPECT_EQ(q->fifoQinsert(q, item(2)), 0);
    done = 1;
  });
  EXPECT_TRUE(blockedAWhile(producerTid)) << "the second insert never waited";
  EXPECT_EQ(q->fifoQreturnNumEntries(q), 1u);
  void* got = nullptr;
  ASSERT_EQ(q->fifoQget(q, &got), 0);
  EXPECT_EQ(got, item(1));
  producer.join();
  EXPECT_EQ(done.load(), 1);
  EXPECT_LT(q->fifoQreturnWaitTime(q), 0);
  ASSERT_EQ(q->fifoQget(q, &got), 0);
  EXPECT_EQ(got, item(2));
}

TEST(FifoWaitArithmeticTest, WholeMillisecondsBetweenReadings) {
  struct Case {
    timeval start, end;
    int32_t ms;
  };
  const Case cases[] = {
      {{100, 0}, {102, 500000}, 2500},        // a producer that waited 2.5 s
      {{100, 0}, {101, 200000}, 1200},        // a consumer that waited 1.2 s
      {{10, 900000}, {12, 400000}, 1500},     // microseconds borrow from the seconds
      {{10, 0}, {10, 999}, 0},                // below a millisecond
      {{10, 500000}, {10, 501999}, 1},        // truncated, not rounded
      {{0, 0}, {3000000, 0}, INT32_MAX},      // held at the 32-bit limit
  };
  for (const Case& c : cases)
    EXPECT_EQ(core::fifoWaitMilliseconds(c.start, c.end), c.ms) << c.end.tv_sec;
}

TEST_F(FifoTest, WaitBalanceAddsDeltasAndStopsAtTheLimits) {
  q->fifoQchangeWaitTime(q, 2500);
  q->fifoQchangeWaitTime(q, -1200);
  EXPECT_EQ(q->fifoQreturnWaitTime(q), 1300);
  q->fifoQchangeWaitTime(q, INT32_MAX);
  EXPECT_EQ(q->fifoQreturnWaitTime(q), INT32_MAX);
}

TEST_F(FifoTest, MaximumChangesByItsDelta) {
  q->fifoQchangeMaxQSize(q, -99999);
  EXPECT_EQ(q->fifoQreturnMaxQSize(q), 1);
  q->fifoQchangeMaxQSize(q, 41);
  EXPECT_EQ(q->fifoQreturnMaxQSize(q), 42);
}

TEST_F(FifoTest, InsertBeforeDeathTokenGoesAheadOfItAndPastTheMaximum) {
  q->fifoQchangeMaxQSize(q, -99999);
  ASSERT_EQ(q->fifoQinsert(q, item(0xA)), 0);
  ASSERT_EQ(q->fifoQinsert(q, item(0xB)), 0);
  ASSERT_EQ(q->fifoQinsertB4DT(q, kDeathToken), 0);  // count 2 is above 1
  ASSERT_EQ(q->fifoQinsertB4DT(q, item(0xC)), 0);
  EXPECT_EQ(drain(q), (std::vector<void*>{item(0xA), item(0xB), item(0xC), kDeathToken}));
}

TEST_F(FifoTest, PushedItemIsTakenNext) {
  q->fifoQinsert(q, item(1));
  q->fifoQinsert(q, item(2));
  ASSERT_EQ(q->fifoQpush(q, item(3), 1), 0);
  ASSERT_EQ(q->fifoQpush(q, item(4), 0), 0);
  EXPECT_EQ(q->fifoQreturnIndex0(q), item(4));
  std::vector<void*> got;
  for (int i = 0; i < 4; ++i) {
    void* p = nullptr;
    ASSERT_EQ(q->fifoQget(q, &p), 0);
    got.push_back(p);
  }
  EXPECT_EQ(got, (std::vector<void*>{item(4), item(3), item(1), item(2)}));
  EXPECT_EQ(q->fifoQreturnIndex0(q), nullptr);
}

TEST_F(FifoTest, GetSkipsNullItems) {
  q->fifoQinsert(q, nullptr);
  q->fifoQinsert(q, nullptr);
  q->fifoQinsert(q, item(5));
  void* p = nullptr;
  ASSERT_EQ(q->fifoQget(q, &p), 0);
  EXPECT_EQ(p, item(5));
  EXPECT_EQ(q->fifoQreturnNumEntries(q), 0u);
}

TEST_F(FifoTest, NullItemsAheadOfARealOneDoNotStrandAWaitingConsumer) {
  std::atomic<void*> got{nullptr};
  std::atomic<pid_t> consumerTid{0};
  std::thread consumer([&] {
    consumerTid = gettid();
    void* p = nullptr;
    EXPECT_EQ(q->fifoQget(q, &p), 0);
    got = p;
  });
  EXPECT_TRUE(blockedAWhile(consumerTid)) << "the consumer was not waiting";
  q->fifoQinsert(q, nullptr);
  q->fifoQinsert(q, item(9));
  bool arrived = waitFor([&] { return got.load() != nullptr; }, milliseconds(10000));
  if (!arrived) {  // let the stranded consumer go: the null item leaves the front
    void* p = nullptr;
    q->fifoQFlushing(q, &p);
    q->fifoQpostConsumer(q);
  }
  consumer.join();
  EXPECT_TRUE(arrived);
  EXPECT_EQ(got.load(), item(9));
}

TEST_F(FifoTest, AWakeUpLeftOnAnEmptyQueueDoesNotEndAWaitForAnEntry) {
  // Posted with nothing queued before the consumer comes: a wait for an
  // entry (flag 0) goes on until one is inserted.
  ASSERT_EQ(q->fifoQpostConsumer(q), 0);
  std::atomic<int> rc{-1};
  std::atomic<void*> got{nullptr};
  std::atomic<pid_t> consumerTid{0};
  std::thread consumer([&] {
    consumerTid = gettid();
    rc = q->fifoQgetNextWait(q, 0);
    void* p = nullptr;
    if (rc == 0 && q->fifoQgetNext(q, &p) == 0) got = p;
  });
  EXPECT_TRUE(blockedAWhile(consumerTid)) << "the consumer did not wait";
  EXPECT_EQ(rc.load(), -1) << "returned on the wake-up with the queue empty";
  q->fifoQinsert(q, item(4));
  consumer.join();
  EXPECT_EQ(rc.load(), 0);
  EXPECT_EQ(got.load(), item(4));
}

TEST_F(FifoTest, PostedConsumerReturnsWithTheMutexOnAnEmptyQueue) {
  std::atomic<int> rc{-1};
  std::atomic<uint32_t> entriesSeen{99};
  std::atomic<pid_t> consumerTid{0};
  std::thread consumer([&] {
    consumerTid = gettid();
    rc = q->fifoQgetNextWait(q, 1);
    entriesSeen = q->fifoQreturnNumEntries(q);
    if (rc == 0) q->fifoQgetNextUnlock(q);
  });
  EXPECT_TRUE(blockedAWhile(consumerTid));
  EXPECT_EQ(rc.load(), -1) << "returned before it was posted";
  ASSERT_EQ(q->fifoQpostConsumer(q), 0);
  consumer.join();
  EXPECT_EQ(rc.load(), 0);
  EXPECT_EQ(entriesSeen.load(), 0u);
  // The consumer mutex was given back: another consumer gets in.
  q->fifoQinsert(q, item(3));
  void* p = nullptr;
  ASSERT_EQ(q->fifoQget(q, &p), 0);
  EXPECT_EQ(p, item(3));
}

TEST_F(FifoTest, FlushingTakesWithoutWaitingAndGivesNullWhenEmpty) {
  q->fifoQinsert(q, item(1));
  void* p = nullptr;
  EXPECT_EQ(q->fifoQFlushing(q, &p), 0);
  EXPECT_EQ(p, item(1));
  EXPECT_EQ(q->fifoQFlushing(q, &p), 0);
  EXPECT_EQ(p, nullptr);
}

// Producers and consumers on a small queue: every item arrives exactly once,
// each producer's items in order, and every consumer ends on its token.
TEST_F(FifoTest, ManyProducersAndConsumersLoseAndRepeatNothing) {
  constexpr int kProducers = 3;
  constexpr int kConsumers = 4;
  constexpr uintptr_t kItems = 5000;
  q->fifoQchangeMaxQSize(q, 8 - 100000);
  std::vector<std::vector<uintptr_t>> seen(kConsumers);
  std::vector<std::thread> threads;
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&, c] {
      for (;;) {
        void* p = nullptr;
        if (q->fifoQget(q, &p) != 0 || p == kDeathToken) return;
        seen[c].push_back(reinterpret_cast<uintptr_t>(p));
      }
    });
  }
  std::vector<std::thread> producers;
  for (int pr = 0; pr < kProducers; ++pr) {
    producers.emplace_back([&, pr] {
      for (uintptr_t i = 1; i <= kItems; ++i)
        ASSERT_EQ(q->fifoQinsert(q, item((static_cast<uintptr_t>(pr) << 32) | i)), 0);
    });
  }
  for (auto& t : producers) t.join();
  for (int c = 0; c < kConsumers; ++c) ASSERT_EQ(q->fifoQinsert(q, kDeathToken), 0);
  for (auto& t : threads) t.join();

  std::map<uintptr_t, int> count;
  for (int c = 0; c < kConsumers; ++c) {
    std::map<uintptr_t, uintptr_t> last;  // per producer, within one consumer
    for (uintptr_t v : seen[c]) {
      ++count[v];
      uintptr_t producer = v >> 32;
      EXPECT_LT(last[producer], v & 0xFFFFFFFF) << "out of order";
      last[producer] = v & 0xFFFFFFFF;
    }
  }
  EXPECT_EQ(count.size(), kProducers * kItems);
  for (const auto& [v, n] : count) EXPECT_EQ(n, 1) << v;
  EXPECT_EQ(q->fifoQreturnNumEntries(q), 0u);
}

TEST(FifoLifeTest, DeleteOfNullDoesNothing) { deletefifoObject(nullptr); }

// The bounded take ends with the entry that arrives (null entries skipped),
// and by its time-out, with nothing, when none comes.
TEST(FifoTimedTakeTest, AnArrivingEntryEndsTheWaitAndNoneEndsItByTheTimeOut) {
  fifoObject* q = newfifoObject();
  ASSERT_NE(q, nullptr);
  void* got = item(1);
  EXPECT_EQ(core::fifoQgetTimed(q, &got, 50), 964);
  EXPECT_EQ(got, nullptr);

  std::atomic<pid_t> tid{0};
  int rc = -1;
  std::thread consumer([&] {
    tid = gettid();
    rc = core::fifoQgetTimed(q, &got, 60000);
  });
  ASSERT_TRUE(blockedAWhile(tid));
  ASSERT_EQ(q->fifoQinsert(q, nullptr), 0);
  ASSERT_EQ(q->fifoQinsert(q, item(7)), 0);
  consumer.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(got, item(7));
  EXPECT_EQ(q->fifoQreturnNumEntries(q), 0u);
  EXPECT_GT(q->fifoQreturnWaitTime(q), 0);  // the consumer's wait counts
  deletefifoObject(q);
}

// The bounded wait takes nothing: it ends when an entry is queued or a
// consumer is woken, and by its time-out otherwise.
TEST(FifoTimedTakeTest, TheWaitEndsOnAnEntryOrAWakeUpAndTakesNothing) {
  fifoObject* q = newfifoObject();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(core::fifoQwaitTimed(q, 50), 964);
  for (bool entry : {true, false}) {
    std::atomic<pid_t> tid{0};
    int rc = -1;
    std::thread waiter([&] {
      tid = gettid();
      rc = core::fifoQwaitTimed(q, 60000);
    });
    ASSERT_TRUE(blockedAWhile(tid));
    ASSERT_EQ(entry ? q->fifoQinsert(q, item(3)) : q->fifoQpostConsumer(q), 0);
    waiter.join();
    EXPECT_EQ(rc, 0) << entry;
    EXPECT_EQ(q->fifoQreturnNumEntries(q), entry ? 1u : 0u);
    // A queued entry answers at once; the wake-up without one was used up.
    EXPECT_EQ(core::fifoQwaitTimed(q, 50), entry ? 0 : 964) << entry;
    if (entry) {
      void* taken = nullptr;
      EXPECT_EQ(core::fifoQgetTimed(q, &taken, 50), 0);
      EXPECT_EQ(taken, item(3));
    }
  }
  deletefifoObject(q);
}

}  // namespace
