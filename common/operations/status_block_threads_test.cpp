// Deltas collected by worker threads while the task status adds them to the
// statistics block: the tasklet's lock keeps every count exactly once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "common/operations/status_block.h"
#include "common/operations/tasklet_status.h"
#include "common/platform/threads.h"

namespace {

class TaskletDeltas : public ::testing::Test {
 protected:
  // Before any tasklet exists: single-thread mode makes no real mutex.
  void SetUp() override { psSetThreadMode(1); }
};

TEST_F(TaskletDeltas, WorkersKeepCountingWhileTheBlockTakesTheirDeltas) {
  constexpr int kWorkers = 4;
  constexpr int kEvents = 20000;
  DccStatusBlock block(static_cast<cliFuncState_t>(1), nullptr);
  std::vector<std::unique_ptr<DccTaskletStatus>> tasklets;
  for (int i = 0; i < kWorkers; ++i) {
    tasklets.push_back(std::make_unique<DccTaskletStatus>(nullptr, nullptr));
    ASSERT_TRUE(tasklets.back()->initOk);
  }
  std::atomic<int> running{kWorkers};
  std::vector<std::future<void>> workers;
  for (int i = 0; i < kWorkers; ++i) {
    DccTaskletStatus* t = tasklets[i].get();
    workers.push_back(std::async(std::launch::async, [t, &running] {
      for (int n = 0; n < kEvents; ++n) {
        ASSERT_EQ(t->ccLock(), 0);
        t->objectsProcessed += 1;
        t->bytesTransferred += 3;
        t->transferTime += 1.0;
        ASSERT_EQ(t->ccUnlock(), 0);
      }
      running.fetch_sub(1);
    }));
  }
  int passes = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (running.load() > 0 && std::chrono::steady_clock::now() < deadline) {
    for (auto& t : tasklets) block.ccAddDeltaStats(t.get());
    ++passes;
  }
  for (auto& w : workers) ASSERT_EQ(w.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  for (auto& w : workers) w.get();
  for (auto& t : tasklets) block.ccAddDeltaStats(t.get());

  EXPECT_GT(passes, 0);
  EXPECT_EQ(block.objectsProcessed, static_cast<uint32_t>(kWorkers * kEvents));
  EXPECT_EQ(block.bytesTransferred, 3ull * kWorkers * kEvents);
  EXPECT_EQ(block.transferTime, 1.0 * kWorkers * kEvents);
}

TEST_F(TaskletDeltas, ALockTheCallerAlreadyHoldsIsLeftHeld) {
  // Without a loop thread the worker drains the queue itself, holding its
  // tasklet's lock when the statistics are refreshed.
  DccStatusBlock block(static_cast<cliFuncState_t>(1), nullptr);
  DccTaskletStatus tasklet(nullptr, nullptr);
  ASSERT_TRUE(tasklet.initOk);
  ASSERT_EQ(tasklet.ccLock(), 0);
  tasklet.objectsFailed = 2;
  block.ccAddDeltaStats(&tasklet);
  EXPECT_EQ(block.objectsFailed, 2u);
  EXPECT_EQ(tasklet.objectsFailed, 0);
  // Still ours: another thread cannot take it, and our release is the one
  // that frees it.
  auto other = std::async(std::launch::async, [&] { return tasklet.lock.tryLock(); });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(other.get(), 932);
  EXPECT_EQ(tasklet.ccUnlock(), 0);
}

TEST_F(TaskletDeltas, AnsweredQuestionReachesTheWaitingWorkerThroughItsReplyCondition) {
  DccTaskletStatus tasklet(nullptr, nullptr);
  ASSERT_TRUE(tasklet.initOk);
  auto waiter = std::async(std::launch::async, [&] {
    pkAcquireMutex(tasklet.replyCond.mutex);
    int rc = pkTimedWaitCb(&tasklet.replyCond, 30000);
    pkReleaseMutex(tasklet.replyCond.mutex);
    return rc;
  });
  EXPECT_EQ(pkPostCb(&tasklet.replyCond), 0);
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(waiter.get(), 0);
}

}  // namespace
