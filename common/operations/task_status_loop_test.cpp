// The message loop against worker threads: the hand-over of a question, the
// wake-up condition and the done flag set from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "common/core/mutex_wrappers.h"
#include "common/operations/status_block.h"
#include "common/operations/status_messages.h"
#include "common/operations/status_output.h"
#include "common/operations/task_status.h"
#include "common/operations/tasklet_status.h"
#include "common/platform/threads.h"

namespace {

using namespace std::chrono_literals;

// Answers every wait with 912 after noting which thread asked it.
class AnsweringOutput : public DccBStatusOutput {
 public:
  int ccMsgWait(DccStatusBlock*, DccTaskletMsg* msg) override {
    static_cast<DccTaskletMsgWait*>(msg)->answer = 912;
    handlerThread = std::this_thread::get_id();
    waits.fetch_add(1);
    return 140;
  }
  int ccMsgStart(DccStatusBlock*, DccTaskletMsg*) override {
    starts.fetch_add(1);
    return 140;
  }
  int erased() const { return eraseProgress; }
  std::atomic<int> waits{0};
  std::atomic<int> starts{0};
  std::thread::id handlerThread;
};

// What a worker does for a question: queue it with reply wanted, wake the
// loop, and wait on its tasklet's condition until the flag is cleared (at
// most the given time). True when answered.
bool askAndWait(DccTaskStatus& ts, DccTaskletStatus* t, DccTaskletMsg* msg,
                std::chrono::seconds limit) {
  msg->replyWanted.store(1);
  t->ccLock();
  int rc = ts.ccAddToMsgQueue(msg);
  t->ccUnlock();
  if (rc != 0) return false;
  pkPostCb(ts.ccGetWakeupCondition());
  auto until = std::chrono::steady_clock::now() + limit;
  conditionBundle* reply = &t->replyCond;
  pkAcquireMutex(reply->mutex);
  while (msg->replyWanted.load(std::memory_order_acquire) == 1 && std::chrono::steady_clock::now() < until) {
    if (!reply->posted) pkTimedWaitCb(reply, 1000);
    reply->posted = 0;
  }
  pkReleaseMutex(reply->mutex);
  return msg->replyWanted.load(std::memory_order_acquire) == 0;
}

class TaskStatusLoop : public ::testing::Test {
 protected:
  // Queues a Start message and waits (at most 20 s) until the loop handed it
  // on, so the loop has drained once and no longer ends with "none ran".
  bool loopRunning() {
    if (ts.ccAddToMsgQueue(new DccTaskletMsg(nullptr, 1)) != 0) return false;
    pkPostCb(ts.ccGetWakeupCondition());
    auto until = std::chrono::steady_clock::now() + 20s;
    while (out.starts.load() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    return out.starts.load() == 1;
  }

  static void SetUpTestSuite() { psSetThreadMode(1); }
  void SetUp() override {
    ASSERT_EQ(ts.ccInitTaskStatus(kCliFuncBackup, nullptr, nullptr), 0);
    ts.ccSetOutputObject(&out, 1, 0, 0);
  }
  DccTaskStatus ts{nullptr, 1};
  AnsweringOutput out;
};

TEST_F(TaskStatusLoop, WorkersQuestionIsAnsweredWhileTheLoopWaits) {
  std::atomic<int> done{0};
  std::thread::id loopId;
  auto loop = std::async(std::launch::async, [&] {
    loopId = std::this_thread::get_id();
    return ts.ccMsgLoop(&done, 1);
  });
  std::vector<std::thread> workers;
  std::atomic<int> answered{0};
  for (int w = 0; w < 4; ++w) {
    DccTaskletStatus* t = ts.ccAddTasklet(nullptr, 1);
    EXPECT_NE(t, nullptr);
    if (t == nullptr) break;
    workers.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        auto* msg = new DccTaskletMsgWait(t, 6);
        if (askAndWait(ts, t, msg, 20s) && msg->answer == 912) answered.fetch_add(1);
        delete msg;  // the raiser's, once
      }
    });
  }
  for (auto& w : workers) w.join();
  done.store(1);
  pkPostCb(ts.ccGetWakeupCondition());
  ASSERT_EQ(loop.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(loop.get(), 140);
  EXPECT_EQ(answered.load(), 20);
  // 909, 912 and 101 are kept: only the first wait reached the output.
  EXPECT_EQ(out.waits.load(), 1);
  EXPECT_EQ(out.handlerThread, loopId);
}

TEST_F(TaskStatusLoop, QueuedMessagesFromManyThreadsAllArriveByTheEnd) {
  std::atomic<int> done{0};
  auto loop = std::async(std::launch::async, [&] { return ts.ccMsgLoop(&done, 1); });
  EXPECT_TRUE(loopRunning());  // the loop still ends on the done flag
  std::vector<std::thread> workers;
  for (int w = 0; w < 6; ++w) {
    workers.emplace_back([&] {
      DccTaskletStatus* t = ts.ccAddTasklet(nullptr, 1);
      if (t == nullptr) return;
      for (int i = 0; i < 200; ++i) {
        t->ccLock();
        ts.ccAddToMsgQueue(new DccTaskletMsg(t, 1));
        t->ccUnlock();
      }
    });
  }
  for (auto& w : workers) w.join();
  done.store(1);
  pkPostCb(ts.ccGetWakeupCondition());
  ASSERT_EQ(loop.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(loop.get(), 140);
  EXPECT_EQ(out.starts.load(), 1201);
}

TEST_F(TaskStatusLoop, DoneSetByAnotherThreadEndsTheLoop) {
  std::atomic<int> done{0};
  auto loop = std::async(std::launch::async, [&] { return ts.ccMsgLoop(&done, 1); });
  EXPECT_TRUE(loopRunning());  // the loop still ends on the done flag
  done.store(1);
  // Without a post the loop still sees the flag within its second.
  ASSERT_EQ(loop.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(loop.get(), 140);
  EXPECT_EQ(out.erased(), 1);
}

// A Start message numbered in the order its tasklet raised it.
struct NumberedStart : DccTaskletMsg {
  NumberedStart(DccTaskletStatus* owner, int n) : DccTaskletMsg(owner, kMsgStart), number(n) {}
  int number;
};

// Records, per raising tasklet, the numbers of its Start messages in the
// order they arrived, and how many had arrived when its question came.
// Every question is answered with a value the task status does not keep.
class OrderOutput : public DccBStatusOutput {
 public:
  int ccMsgStart(DccStatusBlock*, DccTaskletMsg* msg) override {
    seen[msg->owner].push_back(static_cast<NumberedStart*>(msg)->number);
    return 140;
  }
  int ccMsgWait(DccStatusBlock*, DccTaskletMsg* msg) override {
    beforeQuestion[msg->owner] = seen[msg->owner].size();
    static_cast<DccTaskletMsgWait*>(msg)->answer = 1;
    return 140;
  }
  std::map<const DccTaskletStatus*, std::vector<int>> seen;
  std::map<const DccTaskletStatus*, size_t> beforeQuestion;
};

void raiseNumbered(DccTaskStatus& ts, DccTaskletStatus* t, int from, int to) {
  for (int i = from; i < to; ++i) {
    t->ccLock();
    ts.ccAddToMsgQueue(new NumberedStart(t, i));
    t->ccUnlock();
  }
}

// 0, 1, ... count - 1: the numbers raiseNumbered(ts, t, 0, count) sends.
std::vector<int> numbersBelow(int count) {
  std::vector<int> numbers(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) numbers[static_cast<size_t>(i)] = i;
  return numbers;
}

// Records the thread each Start message reached the output on, by number.
class ThreadOutput : public OrderOutput {
 public:
  int ccMsgStart(DccStatusBlock* block, DccTaskletMsg* msg) override {
    threads.push_back(std::this_thread::get_id());
    return OrderOutput::ccMsgStart(block, msg);
  }
  std::vector<std::thread::id> threads;
};

// A task status in multi-thread mode whose output records each tasklet's
// numbers in order and the thread each reached the output on.
class TaskStatusTaskletMessages : public testing::Test {
 protected:
  void SetUp() override {
    psSetThreadMode(1);
    ASSERT_EQ(ts.ccInitTaskStatus(kCliFuncBackup, nullptr, nullptr), 0);
    ts.ccSetOutputObject(&out, 1, 0, 0);
  }
  DccTaskStatus ts{nullptr, 1};
  ThreadOutput out;
};

// Workers on their own threads raise messages, a question, then more: each
// tasklet's messages reach the output once, in the order raised, and its
// question only after the messages raised before it.
TEST_F(TaskStatusTaskletMessages, EachTaskletsMessagesArriveInOrderAndBeforeItsLaterQuestion) {
  std::atomic<int> done{0};
  auto loop = std::async(std::launch::async, [&] { return ts.ccMsgLoop(&done, 1); });
  constexpr int kWorkers = 6;
  constexpr int kBefore = 3000;  // below and past the batch that wakes the loop early
  constexpr int kAfter = 5000;
  std::vector<DccTaskletStatus*> tasklets;
  for (int w = 0; w < kWorkers; ++w) {
    tasklets.push_back(ts.ccAddTasklet(nullptr, 1));
    ASSERT_NE(tasklets.back(), nullptr);
  }
  std::atomic<int> answered{0};
  std::vector<std::thread> workers;
  for (DccTaskletStatus* t : tasklets) {
    workers.emplace_back([&, t] {
      raiseNumbered(ts, t, 0, kBefore);
      auto* question = new DccTaskletMsgWait(t, kMsgWait);
      if (askAndWait(ts, t, question, 20s) && question->answer == 1) answered.fetch_add(1);
      delete question;
      raiseNumbered(ts, t, kBefore, kBefore + kAfter);
    });
  }
  for (auto& w : workers) w.join();
  done.store(1);
  pkPostCb(ts.ccGetWakeupCondition());
  ASSERT_EQ(loop.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(loop.get(), 140);
  EXPECT_EQ(answered.load(), kWorkers);
  const std::vector<int> expected = numbersBelow(kBefore + kAfter);
  for (DccTaskletStatus* t : tasklets) {
    EXPECT_EQ(out.seen[t], expected);
    EXPECT_EQ(out.beforeQuestion[t], static_cast<size_t>(kBefore));
  }
}

// The message that completes a batch of kept messages posts the loop's
// wake-up, and only that one: a loop clears the post before its pass, which
// then takes the whole list.
TEST_F(TaskStatusTaskletMessages, TheMessageThatCompletesABatchPostsTheWakeUp) {
  DccTaskletStatus* t = ts.ccAddTasklet(nullptr, 1);
  ASSERT_NE(t, nullptr);
  conditionBundle* wake = ts.ccGetWakeupCondition();
  const int batch = static_cast<int>(operations::kPendingWakeBatch);
  // Twice: the list the tasklet goes on with counts from its start again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    raiseNumbered(ts, t, 0, batch - 1);
    EXPECT_EQ(wake->posted, 0);
    raiseNumbered(ts, t, batch - 1, batch);
    EXPECT_EQ(wake->posted, 1);
    // Posted and not yet cleared: the next messages leave it as it is.
    raiseNumbered(ts, t, batch, batch + 3);
    EXPECT_EQ(wake->posted, 1);
    wake->posted = 0;  // as the loop does before its pass
    ts.HandleMessages();
    EXPECT_TRUE(t->pendingMsgs.empty());
    EXPECT_EQ(out.seen[t], numbersBelow(batch + 3));
    out.seen[t].clear();
  }
}

// The messages a tasklet still keeps when it is deleted reach the output at
// the next pass, in their order.
TEST_F(TaskStatusTaskletMessages, ADeletedTaskletsMessagesStillArrive) {
  DccTaskletStatus* t = ts.ccAddTasklet(nullptr, 1);
  ASSERT_NE(t, nullptr);
  raiseNumbered(ts, t, 0, 5);
  EXPECT_TRUE(out.seen.empty());
  ts.ccDeleteTasklet(t);
  ts.HandleMessages();
  ASSERT_EQ(out.seen.size(), 1u);
  EXPECT_EQ(out.seen.begin()->second, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A tasklet the task status does not list (made directly) has its messages
// go through the queue, and the raise leaves its lock as the caller had it.
TEST_F(TaskStatusTaskletMessages, AnUnlistedTaskletsMessagesGoThroughTheQueue) {
  DccTaskletStatus loose(&ts, nullptr);
  ASSERT_TRUE(loose.initOk);
  raiseNumbered(ts, &loose, 0, 2);  // with the lock held, as the handlers raise
  EXPECT_EQ(ts.ccAddToMsgQueue(new NumberedStart(&loose, 2)), 0);  // without it
  EXPECT_TRUE(loose.pendingMsgs.empty());
  ASSERT_EQ(loose.ccLock(), 0) << "the raise left the lock held";
  loose.ccUnlock();
  ts.HandleMessages();
  EXPECT_EQ(out.seen[&loose], (std::vector<int>{0, 1, 2}));
}

// The same with one tasklet.
class TaskletFullList : public TaskStatusTaskletMessages {
 protected:
  void SetUp() override {
    TaskStatusTaskletMessages::SetUp();
    if (HasFatalFailure()) return;
    t = ts.ccAddTasklet(nullptr, 1);
    ASSERT_NE(t, nullptr);
  }
  DccTaskletStatus* t = nullptr;
};

// A raiser whose list is full while the loop runs waits for the loop's pass
// and goes on: every message reaches the output once, in order, and all on
// the loop's thread.
TEST_F(TaskletFullList, WaitsForTheLoopsPass) {
  std::atomic<int> done{0};
  std::thread::id loopThread;
  auto loop = std::async(std::launch::async, [&] {
    loopThread = std::this_thread::get_id();
    return ts.ccMsgLoop(&done, 1);
  });
  const int total = static_cast<int>(3 * operations::kPendingMax + 7);
  auto raiser = std::async(std::launch::async, [&] { raiseNumbered(ts, t, 0, total); });
  ASSERT_EQ(raiser.wait_for(20s), std::future_status::ready) << "the raiser was never let go";
  ts.ccSetDone(&ts, &done);
  ASSERT_EQ(loop.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(out.seen[t], numbersBelow(total));
  for (const std::thread::id& id : out.threads) ASSERT_EQ(id, loopThread);
}

// Without a loop that runs, a raiser whose list is full drains it itself
// after its wait ends by the time-out: nothing is lost and nothing hangs.
TEST_F(TaskletFullList, WithoutALoopIsDrainedByItsRaiser) {
  const int total = static_cast<int>(operations::kPendingMax + 3);
  std::thread::id raiserThread;
  auto raiser = std::async(std::launch::async, [&] {
    raiserThread = std::this_thread::get_id();
    raiseNumbered(ts, t, 0, total);
  });
  ASSERT_EQ(raiser.wait_for(20s), std::future_status::ready) << "the raiser hangs";
  // The full list went out on the raiser's thread; the rest waits for a pass.
  ASSERT_EQ(out.seen[t].size(), operations::kPendingMax);
  EXPECT_EQ(out.threads.front(), raiserThread);
  ts.HandleMessages();
  EXPECT_EQ(out.seen[t], numbersBelow(total));
}

// The draining thread itself raising into a full list (an output handler
// that reports through a tasklet) does not wait for itself: the messages go
// through the queue and reach the output by the next pass, in order.
TEST_F(TaskStatusTaskletMessages, TheDrainerRaisingIntoAFullListDoesNotWaitForItself) {
  DccTaskletStatus* first = ts.ccAddTasklet(nullptr, 1);
  DccTaskletStatus* second = ts.ccAddTasklet(nullptr, 1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const int total = static_cast<int>(operations::kPendingMax + 5);
  class RaisingOutput : public OrderOutput {
   public:
    int ccMsgStart(DccStatusBlock* block, DccTaskletMsg* msg) override {
      if (msg->owner == from && !raised) {
        raised = true;
        raiseNumbered(*ts, to, 0, count);
      }
      return OrderOutput::ccMsgStart(block, msg);
    }
    DccTaskStatus* ts = nullptr;
    DccTaskletStatus* from = nullptr;
    DccTaskletStatus* to = nullptr;
    int count = 0;
    bool raised = false;
  } raising;
  raising.ts = &ts;
  raising.from = first;
  raising.to = second;
  raising.count = total;
  ts.ccSetOutputObject(&raising, 1, 0, 0);
  raiseNumbered(ts, first, 0, 1);
  auto drain = std::async(std::launch::async, [&] { return ts.ccDrainWithoutLoop(); });
  ASSERT_EQ(drain.wait_for(20s), std::future_status::ready) << "the drainer waits for itself";
  EXPECT_EQ(drain.get(), 1);
  ts.HandleMessages();
  EXPECT_EQ(raising.seen[second], numbersBelow(total));
}

}  // namespace
