// Queued Sent messages through the task status: 1 or 10 raising threads put
// them in with ccAddToMsgQueue (each holding its tasklet's lock, as a worker
// does) while the message loop drains them into a counting output object;
// against a std::mutex + std::condition_variable + std::deque hand-off of the
// same message objects to one consumer thread. A run ends when every message
// was seen and destroyed. Figures are messages per second; after the table
// each time is repeated as a ratio to its baseline (above 1 means ours is
// slower).
//
// The loop drains when a worker posts the wake-up condition or after its
// second; workers post only for questions, so the raisers here post once per
// batch of kPostEvery messages, as a stream of questions would.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio_reporter.h"
#include "common/core/mutex_wrappers.h"
#include "common/operations/status_block.h"
#include "common/operations/status_messages.h"
#include "common/operations/status_output.h"
#include "common/operations/task_status.h"
#include "common/operations/tasklet_status.h"
#include "common/platform/threads.h"

namespace {

constexpr int kMessages = 60000;  // per run, split over the raisers
constexpr int kPostEvery = 256;

class CountingOutput : public DccBStatusOutput {
 public:
  int ccMsgSent(DccStatusBlock*, DccTaskletMsg*) override {
    sent.fetch_add(1, std::memory_order_relaxed);
    return 140;
  }
  std::atomic<int64_t> sent{0};
};

void BM_taskStatusQueue(benchmark::State& state) {
  const int raisers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    DccTaskStatus ts(nullptr, 1);
    if (ts.ccInitTaskStatus(kCliFuncBackup, nullptr, nullptr) != 0) {
      state.SkipWithError("ccInitTaskStatus failed");
      return;
    }
    CountingOutput out;
    ts.ccSetOutputObject(&out, 1, 0, 0);
    std::vector<DccTaskletStatus*> tasklets;
    for (int r = 0; r < raisers; ++r) tasklets.push_back(ts.ccAddTasklet(nullptr, 0));
    std::atomic<int> done{0};
    std::thread loop([&] { ts.ccMsgLoop(&done, 1); });
    std::vector<std::thread> threads;
    for (int r = 0; r < raisers; ++r) {
      threads.emplace_back([&, r] {
        DccTaskletStatus* t = tasklets[static_cast<size_t>(r)];
        const int share = kMessages / raisers;
        for (int i = 1; i <= share; ++i) {
          auto* msg = new DccTaskletMsgSent(t, 2);
          t->ccLock();
          ts.ccAddToMsgQueue(msg);
          t->ccUnlock();
          if (i % kPostEvery == 0) pkPostCb(ts.ccGetWakeupCondition());
        }
      });
    }
    for (auto& t : threads) t.join();
    done.store(1);
    pkPostCb(ts.ccGetWakeupCondition());
    loop.join();
    if (out.sent.load() != (kMessages / raisers) * raisers) state.SkipWithError("messages lost");
  }
  state.SetItemsProcessed(state.iterations() * (kMessages / raisers) * raisers);
}
BENCHMARK(BM_taskStatusQueue)->Arg(1)->Arg(10)->UseRealTime()->Unit(benchmark::kMillisecond);

class StdHandOff {
 public:
  void put(DccTaskletMsg* msg) {
    std::lock_guard<std::mutex> lock(mutex);
    items.push_back(msg);
    ready.notify_one();
  }
  // Null once closed and empty.
  DccTaskletMsg* take() {
    std::unique_lock<std::mutex> lock(mutex);
    ready.wait(lock, [this] { return !items.empty() || closed; });
    if (items.empty()) return nullptr;
    DccTaskletMsg* msg = items.front();
    items.pop_front();
    return msg;
  }
  void close() {
    std::lock_guard<std::mutex> lock(mutex);
    closed = true;
    ready.notify_all();
  }

 private:
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<DccTaskletMsg*> items;
  bool closed = false;
};

void BM_stdHandOff(benchmark::State& state) {
  const int raisers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    StdHandOff q;
    int64_t sent = 0;
    std::thread consumer([&] {
      while (DccTaskletMsg* msg = q.take()) {
        if (msg->msgID == 2) ++sent;
        delete msg;
      }
    });
    std::vector<std::thread> threads;
    for (int r = 0; r < raisers; ++r) {
      threads.emplace_back([&] {
        const int share = kMessages / raisers;
        for (int i = 1; i <= share; ++i) q.put(new DccTaskletMsgSent(nullptr, 2));
      });
    }
    for (auto& t : threads) t.join();
    q.close();
    consumer.join();
    if (sent != (kMessages / raisers) * raisers) state.SkipWithError("messages lost");
  }
  state.SetItemsProcessed(state.iterations() * (kMessages / raisers) * raisers);
}
BENCHMARK(BM_stdHandOff)->Arg(1)->Arg(10)->UseRealTime()->Unit(benchmark::kMillisecond);

void printRatios(const std::map<std::string, double>& times) {
  printf("\nRatios (ours / baseline, real time):\n");
  bench::printPairRatios(times, "BM_taskStatusQueue", "BM_stdHandOff");
}

}  // namespace

int main(int argc, char** argv) {
  psSetThreadMode(1);  // the mutex wrappers lock only in multi-threaded mode
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printRatios(reporter.times);
  return 0;
}
