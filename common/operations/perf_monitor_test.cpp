// The performance monitor on an injected clock: the thresholds and period,
// consumer and producer additions and retirements driven by scripted wait
// accounts and head entries, the death tokens of the end, and the clean-up
// that sets the front end's finished flag only once no thread is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/comm/session.h"
#include "common/core/circular_queue.h"
#include "common/core/fifo_queue.h"
#include "common/core/tracked_memory.h"
#include "common/operations/backup_controller.h"
#include "common/operations/backup_controller_test_support.h"
#include "common/operations/op_clock_test_support.h"
#include "common/operations/perf_monitor.h"
#include "common/operations/txn_threads.h"

namespace {

using op_test::deathTokens;

// Records the thread starts the monitor asks for and answers them as
// started, without starting anything.
class ScriptedController : public DccBackupController {
 public:
  int bacNewCPRequest(baCtype_t code, fifoObject* queue) override {
    std::lock_guard<std::mutex> lock(m);
    requests.push_back({code, queue, time ? time() : 0});
    return 1;
  }
  struct Request {
    baCtype_t code;
    fifoObject* queue;
    int64_t at;
  };
  std::vector<Request> taken() {
    std::lock_guard<std::mutex> lock(m);
    return requests;
  }
  std::function<int64_t()> time;

 private:
  std::mutex m;
  std::vector<Request> requests;
};

class MonitorCase : public ::testing::Test {
 protected:
  void SetUp() override {
    setsessionThreshold(5);
    bac.time = [this] { return clock.nowMs(); };
    ASSERT_EQ(bac.bacInit(nullptr, &finished, nullptr, nullptr, 0, 2, static_cast<cliFuncState_t>(1), 0), 0);
    queue = newfifoObject();
    queue->fifoQchangeMaxQSize(queue, -99996);
    ASSERT_EQ(bac.bacTxnQRequest(&queue, bacQRegister, 0, nullptr, nullptr), 1);
  }
  void TearDown() override { setsessionThreshold(5); }

  // One producer and one consumer counted and started.
  void running(int producers, int consumers) {
    bac.bacChangeReturnNum(bacNumProducers, producers, nullptr);
    bac.bacChangeReturnNum(bacNumConsumers, consumers, nullptr);
    bac.bacTxnQRequest(&queue, bacQNumProducers, producers, nullptr, nullptr);
    bac.bacTxnQRequest(&queue, bacQNumConsumers, consumers, nullptr, nullptr);
    bac.bacTxnQRequest(&queue, bacQConsumersCreated, consumers, nullptr, nullptr);
    bac.bacBoolRequest(bacSetProducerStarted);
    bac.bacBoolRequest(bacSetConsumerStarted);
  }
  void stopAll() {
    bac.bacChangeReturnNum(bacNumProducers, -bac.bacChangeReturnNum(bacNumProducers, 0, nullptr), nullptr);
    bac.bacChangeReturnNum(bacNumConsumers, -bac.bacChangeReturnNum(bacNumConsumers, 0, nullptr), nullptr);
  }
  // Runs the monitor with the time constant until it returns; the script
  // runs on the monitor's thread at each tick of the clock.
  void runMonitor(int timeSeconds, std::function<void(int64_t)> script) {
    clock.setHook([this, script](int64_t t) {
      script(t);
      if (t > 3600 * 1000) stopAll();  // a monitor that never ends fails, not hangs
    });
    auto* block = static_cast<bacThreadStart_t*>(vltCalloc(1, sizeof(bacThreadStart_t), __FILE__, __LINE__));
    block->controller = &bac;
    block->isBaCFinishedP = &finished;
    block->baSpecQ = bac.bacGetBaSpecQ();
    block->timeSeconds = timeSeconds;
    monitor = new DccBaPerformanceMonitor(timeSeconds);
    std::thread t([&] { result = monitor->Run(block); });
    t.join();
    clock.setHook(nullptr);
  }
  void TearDownMonitor() { DccBaPerformanceMonitor::Cleanup(monitor); }

  op_test::InstantClock clock;
  op_test::ScopedClock useClock{&clock};
  std::atomic<int> finished{0};
  ScriptedController bac;
  fifoObject* queue = nullptr;
  DccBaPerformanceMonitor* monitor = nullptr;
  int result = -1;
};

TEST(MonitorThresholds, FollowTheTimeConstant) {
  struct Row {
    int time, consumer, producer, period;
  } rows[] = {{10, 10000, -10000, 2}, {45, 45000, -45000, 9}, {60, 60000, -60000, 12},
              {20, 20000, -20000, 4}, {4, 4000, -4000, 1}, {9, 9000, -9000, 1}};
  for (const Row& row : rows) {
    DccBaPerformanceMonitor m(row.time);
    EXPECT_EQ(m.monConsumerThreshold(), row.consumer) << row.time;
    EXPECT_EQ(m.monProducerThreshold(), row.producer) << row.time;
    EXPECT_EQ(m.monPeriod(), row.period) << row.time;
  }
}

// Time 10: an evaluation every 2 cycles. Producers waiting past -10 s get a
// consumer (queue 4 -> 7); consumers waiting past +10 s with two consumers
// lose one (7 -> 4), a death token and a lower producer threshold.
TEST_F(MonitorCase, WaitAccountsAddAndRetireConsumers) {
  running(1, 1);
  EXPECT_EQ(queue->fifoQreturnMaxQSize(queue), 4);
  queue->fifoQchangeWaitTime(queue, -10001);
  int maxAfterAdd = 0;
  bool switched = false;
  runMonitor(10, [&](int64_t t) {
    if (t >= 4000 && !switched) {
      switched = true;
      // The added consumer is running; now the consumers wait.
      maxAfterAdd = queue->fifoQreturnMaxQSize(queue);
      bac.bacTxnQRequest(&queue, bacQConsumersCreated, 1, nullptr, nullptr);
      bac.bacTxnQRequest(&queue, bacQNumConsumers, 1, nullptr, nullptr);
      bac.bacChangeReturnNum(bacNumConsumers, 1, nullptr);
      queue->fifoQchangeWaitTime(queue, 10001 - queue->fifoQreturnWaitTime(queue));
    }
    if (t >= 8000) stopAll();
  });
  EXPECT_EQ(result, 0);
  const auto requests = bac.taken();
  ASSERT_GE(requests.size(), 1u);
  EXPECT_EQ(requests[0].code, bacNewConsumer);
  EXPECT_EQ(requests[0].queue, queue);
  // Monitoring starts at once (a producer and a consumer have started), then
  // two one-second cycles.
  EXPECT_EQ(requests[0].at, 2000);
  EXPECT_EQ(maxAfterAdd, 7);
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_EQ(queue->fifoQreturnMaxQSize(queue), 4);
  EXPECT_EQ(bac.bacTxnQRequest(&queue, bacQRetireTokens, 0, nullptr, nullptr), 1);
  EXPECT_EQ(bac.bacTxnQRequest(&queue, bacQDeathtokens, 0, nullptr, nullptr), 1);
  EXPECT_EQ(monitor->monProducerThreshold(), -12000);
  EXPECT_EQ(deathTokens(queue), 1);
  // The account was reset by each decision.
  EXPECT_EQ(queue->fifoQreturnWaitTime(queue), 0);
  TearDownMonitor();
}

// Time 45: evaluations every 9 cycles, and each retirement lowers the
// producer threshold by 9 s more.
TEST_F(MonitorCase, TimeFortyFiveRetiresEveryNineCycles) {
  running(1, 3);
  std::vector<int64_t> retiredAt;
  int lastTokens = 0;
  runMonitor(45, [&](int64_t t) {
    const int tokens = bac.bacTxnQRequest(&queue, bacQRetireTokens, 0, nullptr, nullptr);
    if (tokens != lastTokens) retiredAt.push_back(t);
    lastTokens = tokens;
    queue->fifoQchangeWaitTime(queue, 45001 - queue->fifoQreturnWaitTime(queue));
    if (t >= 30000) stopAll();
  });
  // Three consumers: the first two evaluations retire one each, the third
  // finds a single consumer left without a token and keeps it.
  ASSERT_EQ(retiredAt.size(), 2u);
  EXPECT_EQ(retiredAt[0], 10000);  // seen at the tick after the evaluation at 9 s
  EXPECT_EQ(retiredAt[1], 19000);
  EXPECT_EQ(monitor->monProducerThreshold(), -45000 - 2 * 9000);
  EXPECT_EQ(bac.bacTxnQRequest(&queue, bacQDeathtokens, 0, nullptr, nullptr), 2);
  EXPECT_TRUE(bac.taken().empty());
  TearDownMonitor();
}

TEST_F(MonitorCase, TheLastConsumerOfAQueueIsNeverRetired) {
  running(1, 1);
  queue->fifoQchangeWaitTime(queue, 60000);
  runMonitor(10, [&](int64_t t) {
    queue->fifoQchangeWaitTime(queue, 60000 - queue->fifoQreturnWaitTime(queue));
    if (t >= 9000) stopAll();
  });
  EXPECT_EQ(bac.bacTxnQRequest(&queue, bacQRetireTokens, 0, nullptr, nullptr), 0);
  EXPECT_EQ(deathTokens(queue), 0);
  EXPECT_EQ(queue->fifoQreturnMaxQSize(queue), 4);
  TearDownMonitor();
}

// An unchanged head entry between two evaluations is a stall by itself; on
// the backup-spec queue it asks for a producer.
TEST_F(MonitorCase, AStalledHeadAsksForAThread) {
  running(1, 1);
  int stuckTxn = 0;
  int stuckSpec = 0;
  queue->fifoQinsertB4DT(queue, &stuckTxn);
  fifoObject* specQ = bac.bacGetBaSpecQ();
  specQ->fifoQinsertB4DT(specQ, &stuckSpec);
  runMonitor(10, [&](int64_t t) {
    if (t < 6000 || bac.bacChangeReturnNum(bacNumProducers, 0, nullptr) == 0) return;
    // The stand-in entries go before the threads stop: a monitor that ends
    // post-processes what is left in a transaction queue.
    void* item = nullptr;
    queue->fifoQFlushing(queue, &item);
    specQ->fifoQFlushing(specQ, &item);
    stopAll();
  });
  const auto requests = bac.taken();
  // The first evaluation (2 s) only remembers the heads; the second (4 s) sees them unchanged.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].code, bacNewConsumer);
  EXPECT_EQ(requests[0].at, 4000);
  EXPECT_EQ(requests[1].code, bacNewProducer);
  EXPECT_EQ(requests[1].at, 4000);
  TearDownMonitor();
}

TEST_F(MonitorCase, AllSpecificationsDoneGiveEachProducerADeathToken) {
  running(2, 1);
  bac.bacBoolRequest(bacSetSpecsComplete);
  fifoObject* specQ = bac.bacGetBaSpecQ();
  int tokensSeen = 0;
  runMonitor(10, [&](int64_t t) {
    if (t >= 3000 && tokensSeen == 0) {
      tokensSeen = deathTokens(specQ);
      stopAll();
    }
  });
  EXPECT_EQ(tokensSeen, 2);
  TearDownMonitor();
}

TEST_F(MonitorCase, ProducersWithoutConsumersAbortAndPurge) {
  running(1, 0);
  queue->fifoQinsertB4DT(queue, kDeathToken);
  runMonitor(10, [&](int64_t t) {
    if (t >= 3000) stopAll();
  });
  EXPECT_EQ(bac.bacBoolRequest(bacGetAbort), 1);
  EXPECT_EQ(queue->fifoQreturnNumEntries(queue), 0u);
  // Nothing was sent: the operation's result is not a success.
  EXPECT_EQ(bac.bacGetRc(), kTxnLeftInQueue);
  TearDownMonitor();
}

// The clean-up waits for the counts, however long, and only then tells
// the front end.
TEST_F(MonitorCase, TheFinishedFlagWaitsForTheCounts) {
  running(1, 1);
  bool setEarly = false;
  clock.setHook([&](int64_t t) {
    if (finished.load() != 0) setEarly = true;
    if (t >= 30000) stopAll();
  });
  auto* m = new DccBaPerformanceMonitor(10);
  auto* block = static_cast<bacThreadStart_t*>(vltCalloc(1, sizeof(bacThreadStart_t), __FILE__, __LINE__));
  block->controller = &bac;
  block->isBaCFinishedP = &finished;
  block->baSpecQ = bac.bacGetBaSpecQ();
  block->timeSeconds = 10;
  bac.bacBoolRequest(bacSetAbort);  // so that Run monitors at once
  std::thread t([&] {
    m->Run(block);
    DccBaPerformanceMonitor::Cleanup(m);
  });
  t.join();
  clock.setHook(nullptr);
  EXPECT_FALSE(setEarly);
  EXPECT_GE(clock.nowMs(), 30000);
  EXPECT_EQ(finished.load(), 1);
}

// A clock whose waits end only when their bundle is posted (a safety bound
// of a minute counts as a time-out): a monitor on it moves only on the
// controller's wake-ups.
class PostOnlyClock : public operations::OpClock {
 public:
  int64_t nowMs() override { return 0; }
  void sleepMs(int) override { ++sleeps; }
  int timedWaitCb(conditionBundle* cb, int) override {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!cb->posted) {
      if (std::chrono::steady_clock::now() > limit) {
        ++timeOuts;
        return 964;
      }
      pkReleaseMutex(cb->mutex);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      pkAcquireMutex(cb->mutex);
    }
    return 0;
  }
  std::atomic<int> sleeps{0};
  std::atomic<int> timeOuts{0};
};

// The threads' start, the specifications' end and the threads' end each
// wake the monitor: it starts, gives the producer its death token and ends
// without a single wait running out.
TEST(MonitorWakeUps, TheControllersEventsEndTheMonitorsWaits) {
  PostOnlyClock clock;
  op_test::ScopedClock useClock{&clock};
  setsessionThreshold(5);
  std::atomic<int> finished{0};
  ScriptedController bac;
  ASSERT_EQ(bac.bacInit(nullptr, &finished, nullptr, nullptr, 0, 2, static_cast<cliFuncState_t>(1), 0), 0);
  auto* block = static_cast<bacThreadStart_t*>(vltCalloc(1, sizeof(bacThreadStart_t), __FILE__, __LINE__));
  block->controller = &bac;
  block->isBaCFinishedP = &finished;
  block->baSpecQ = bac.bacGetBaSpecQ();
  block->timeSeconds = 10;
  auto* monitor = new DccBaPerformanceMonitor(10);
  int result = -1;
  std::thread t([&] { result = monitor->Run(block); });

  bac.bacChangeReturnNum(bacNumProducers, 1, nullptr);
  bac.bacChangeReturnNum(bacNumConsumers, 1, nullptr);
  bac.bacBoolRequest(bacSetProducerStarted);
  bac.bacBoolRequest(bacSetConsumerStarted);
  bac.bacChangeReturnNum(bacNumBaSpecs, 1, nullptr);
  bac.bacBoolRequest(bacSetSpecsComplete);
  bac.bacChangeReturnNum(bacNumBaSpecs, -1, nullptr);  // the one specification is done
  fifoObject* specQ = bac.bacGetBaSpecQ();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int tokens = 0;  // deathTokens takes the tokens off the queue
  while ((tokens = deathTokens(specQ)) == 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  bac.bacChangeReturnNum(bacNumProducers, -1, nullptr);
  bac.bacChangeReturnNum(bacNumConsumers, -1, nullptr);
  t.join();
  EXPECT_EQ(tokens, 1);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(clock.timeOuts.load(), 0);
  EXPECT_EQ(clock.sleeps.load(), 0);
  DccBaPerformanceMonitor::Cleanup(monitor);
  EXPECT_EQ(finished.load(), 1);
}

}  // namespace
