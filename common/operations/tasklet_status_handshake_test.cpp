// The reply handshake of a worker's question: answered on the loop thread
// while the worker's lock is free, or on the worker's own thread without a
// loop thread, also when several workers drain the queue at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/operations/operations_constants.h"
#include "common/operations/status_block.h"
#include "common/operations/status_messages.h"
#include "common/operations/status_output.h"
#include "common/operations/task_status.h"
#include "common/operations/tasklet_status.h"
#include "common/platform/threads.h"

namespace {

using namespace std::chrono_literals;

constexpr double kAnswerTime = 2500.0;  // microseconds the "user" took

// Answers each wait with 1000 + the raising tasklet's id, after checking
// that the raiser lets go of its lock while it waits. The lock may be held
// for a moment (the raiser between queueing and waiting, another worker's
// statistics refresh), so the check allows it 10 s to become free.
class AnsweringOutput : public DccBStatusOutput {
 public:
  int ccMsgWait(DccStatusBlock*, DccTaskletMsg* msg) override {
    DccTaskletStatus* raiser = msg->owner;
    auto until = std::chrono::steady_clock::now() + 10s;
    bool freed = false;
    while (!freed && std::chrono::steady_clock::now() < until) {
      freed = raiser->lock.tryLock() == 0;
      if (freed)
        raiser->lock.unlock();
      else
        std::this_thread::sleep_for(1ms);
    }
    if (!freed) lockHeld.fetch_add(1);
    // Give a second drainer the chance to find the queue empty while this
    // answer is still being made.
    std::this_thread::sleep_for(1ms);
    auto* wait = static_cast<DccTaskletMsgWait*>(msg);
    wait->answer = 1000 + raiser->ccGetID();
    wait->answerTime = kAnswerTime;
    {
      std::lock_guard<std::mutex> hold(threadsMutex);
      threads.push_back(std::this_thread::get_id());
    }
    answered.fetch_add(1);
    return 140;
  }
  std::atomic<int> lockHeld{0};
  std::atomic<int> answered{0};
  std::mutex threadsMutex;
  std::vector<std::thread::id> threads;
};

// What a question handler does: queue the message holding the lock, run the
// handshake, read the answer and destroy the message.
int ask(DccTaskStatus& ts, DccTaskletStatus* tasklet) {
  auto* msg = new DccTaskletMsgWait(tasklet, kMsgWait);
  msg->replyWanted.store(1);
  tasklet->ccLock();
  int answer = -1;
  if (ts.ccAddToMsgQueue(msg) == 0) {
    tasklet->ccProcessTaskletMsgNow(msg);
    // The handshake returns only once the flag is cleared.
    answer = msg->replyWanted.load() == 0 ? msg->answer : -2;
  }
  tasklet->ccUnlock();
  delete msg;
  return answer;
}

class TaskletHandshake : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  void start(int loopThread) {
    ts = std::make_unique<DccTaskStatus>(nullptr, loopThread);
    ASSERT_EQ(ts->ccInitTaskStatus(kCliFuncBackup, nullptr, nullptr), 0);
    ts->ccSetOutputObject(&out, 1, 0, 0);
  }
  AnsweringOutput out;  // outlives the task status
  std::unique_ptr<DccTaskStatus> ts;
};

TEST_F(TaskletHandshake, AQuestionIsAnsweredOnTheLoopThreadWhileTheWorkersLockIsFree) {
  start(1);
  DccTaskletStatus* tasklet = ts->ccAddTasklet(nullptr, 1);
  ASSERT_NE(tasklet, nullptr);
  std::atomic<int> done{0};
  std::thread::id loopId;
  auto loop = std::async(std::launch::async, [&] {
    loopId = std::this_thread::get_id();
    return ts->ccMsgLoop(&done, 1);
  });
  auto worker = std::async(std::launch::async, [&] {
    std::vector<int> answers;
    for (int i = 0; i < 3; ++i) answers.push_back(ask(*ts, tasklet));
    return answers;
  });
  ASSERT_EQ(worker.wait_for(30s), std::future_status::ready) << "a question was never answered";
  std::vector<int> answers = worker.get();
  done.store(1);
  pkPostCb(ts->ccGetWakeupCondition());
  ASSERT_EQ(loop.wait_for(30s), std::future_status::ready);
  loop.get();

  const int expected = 1000 + tasklet->ccGetID();
  EXPECT_EQ(answers, (std::vector<int>{expected, expected, expected}));
  EXPECT_EQ(out.lockHeld.load(), 0);
  ASSERT_EQ(out.threads.size(), 3u);
  for (const std::thread::id& id : out.threads) EXPECT_EQ(id, loopId);
  // Each answer's time was added; the statistics refresh may already have
  // moved part of it to the block.
  const double total = tasklet->answerWaitTime + ts->ccGetStatusBlock()->answerWaitTime;
  EXPECT_EQ(total, 3 * kAnswerTime);
}

TEST_F(TaskletHandshake, WithoutALoopThreadTheWorkerAnswersItsOwnQuestion) {
  start(0);
  DccTaskletStatus* tasklet = ts->ccAddTasklet(nullptr, 1);
  ASSERT_NE(tasklet, nullptr);
  auto worker = std::async(std::launch::async, [&] {
    int answer = ask(*ts, tasklet);
    return std::make_pair(answer, std::this_thread::get_id());
  });
  ASSERT_EQ(worker.wait_for(30s), std::future_status::ready);
  auto [answer, workerId] = worker.get();
  EXPECT_EQ(answer, 1000 + tasklet->ccGetID());
  EXPECT_EQ(out.lockHeld.load(), 0);
  ASSERT_EQ(out.threads.size(), 1u);
  EXPECT_EQ(out.threads[0], workerId);
  EXPECT_EQ(tasklet->answerWaitTime + ts->ccGetStatusBlock()->answerWaitTime, kAnswerTime);
}

TEST_F(TaskletHandshake, WorkersWithoutALoopThreadEachGetTheirOwnAnswerWhenTheyDrainTogether) {
  // One worker's drain may take another's question: the other must wait for
  // that answer, not go on with the one it preset.
  start(0);
  constexpr int kWorkers = 6;
  constexpr int kQuestions = 25;
  std::vector<DccTaskletStatus*> tasklets;
  for (int w = 0; w < kWorkers; ++w) {
    tasklets.push_back(ts->ccAddTasklet(nullptr, 1));
    ASSERT_NE(tasklets.back(), nullptr);
  }
  std::vector<std::future<int>> workers;
  for (DccTaskletStatus* tasklet : tasklets) {
    workers.push_back(std::async(std::launch::async, [&, tasklet] {
      int right = 0;
      for (int i = 0; i < kQuestions; ++i)
        if (ask(*ts, tasklet) == 1000 + tasklet->ccGetID()) ++right;
      return right;
    }));
  }
  for (auto& w : workers) {
    ASSERT_EQ(w.wait_for(60s), std::future_status::ready) << "a question was never answered";
    EXPECT_EQ(w.get(), kQuestions);
  }
  EXPECT_EQ(out.answered.load(), kWorkers * kQuestions);
  EXPECT_EQ(out.lockHeld.load(), 0);
}

// A front end that starts the operation but only polls its done flag never
// runs the loop: the question must still reach the output, on the worker's
// own thread once the wait on the loop has run out.
TEST_F(TaskletHandshake, AQuestionNobodyLoopsForIsAnsweredOnTheWorkersThread) {
  start(1);
  DccTaskletStatus* tasklet = ts->ccAddTasklet(nullptr, 1);
  ASSERT_NE(tasklet, nullptr);
  auto worker = std::async(std::launch::async, [&] {
    int answer = ask(*ts, tasklet);
    return std::make_pair(answer, std::this_thread::get_id());
  });
  ASSERT_EQ(worker.wait_for(60s), std::future_status::ready) << "a question was never answered";
  auto [answer, workerId] = worker.get();
  EXPECT_EQ(answer, 1000 + tasklet->ccGetID());
  ASSERT_EQ(out.threads.size(), 1u);
  EXPECT_EQ(out.threads[0], workerId);
}

// A user who takes longer than the worker's wait on the loop: the worker
// must not start processing beside the loop (the answer would be asked
// twice, and the remembered answers touched from two threads).
class SlowAnswer : public DccBStatusOutput {
 public:
  int ccMsgWait(DccStatusBlock*, DccTaskletMsg* msg) override {
    {
      std::lock_guard<std::mutex> hold(threadsMutex);
      threads.push_back(std::this_thread::get_id());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(operations::kUnansweredDrainMs + 2000));
    static_cast<DccTaskletMsgWait*>(msg)->answer = 908;
    return 140;
  }
  std::mutex threadsMutex;
  std::vector<std::thread::id> threads;
};

TEST_F(TaskletHandshake, ASlowAnswerOnTheLoopIsNotAskedAgainByTheWaitingWorker) {
  SlowAnswer slow;
  start(1);
  ts->ccSetOutputObject(&slow, 1, 0, 0);
  DccTaskletStatus* tasklet = ts->ccAddTasklet(nullptr, 1);
  ASSERT_NE(tasklet, nullptr);
  std::atomic<int> done{0};
  std::atomic<bool> looping{false};
  std::thread::id loopId;
  auto loop = std::async(std::launch::async, [&] {
    loopId = std::this_thread::get_id();
    looping.store(true);
    return ts->ccMsgLoop(&done, 1);
  });
  auto until = std::chrono::steady_clock::now() + 30s;
  while (!looping.load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(looping.load());
  auto worker = std::async(std::launch::async, [&] { return ask(*ts, tasklet); });
  ASSERT_EQ(worker.wait_for(60s), std::future_status::ready) << "a question was never answered";
  EXPECT_EQ(worker.get(), 908);
  done.store(1);
  pkPostCb(ts->ccGetWakeupCondition());
  ASSERT_EQ(loop.wait_for(30s), std::future_status::ready);
  loop.get();
  ts->ccSetOutputObject(&out, 1, 0, 0);
  ASSERT_EQ(slow.threads.size(), 1u);
  EXPECT_EQ(slow.threads[0], loopId);
}

}  // namespace
