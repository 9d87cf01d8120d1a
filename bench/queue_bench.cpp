// The FIFO queue against a std::mutex + std::condition_variable + std::deque
// queue bounded the same way (one item more than 100000 may wait): one
// producer and 1, 4 or 8 consumers pass a batch of items, each consumer ending
// on its death token. Figures are items per second; after the usual table,
// every time is repeated as a ratio to its baseline (above 1 means ours is
// slower).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/core/fifo_queue.h"
#include "common/platform/threads.h"
#include "bench/ratio_reporter.h"

namespace {

constexpr uintptr_t kBatch = 200000;
constexpr size_t kMaxQueued = 100000;

void* item(uintptr_t n) { return reinterpret_cast<void*>(n); }

void BM_fifoObject(benchmark::State& state) {
  const int consumers = static_cast<int>(state.range(0));
  fifoObject* q = newfifoObject();
  if (q == nullptr) {
    state.SkipWithError("newfifoObject failed");
    return;
  }
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int c = 0; c < consumers; ++c) {
      threads.emplace_back([q] {
        void* p = nullptr;
        while (q->fifoQget(q, &p) == 0 && p != kDeathToken) benchmark::DoNotOptimize(p);
      });
    }
    for (uintptr_t i = 1; i <= kBatch; ++i) q->fifoQinsert(q, item(i));
    for (int c = 0; c < consumers; ++c) q->fifoQinsert(q, kDeathToken);
    for (auto& t : threads) t.join();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
  deletefifoObject(q);
}
BENCHMARK(BM_fifoObject)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

class StdQueue {
 public:
  void insert(void* p) {
    std::unique_lock<std::mutex> lock(mutex);
    notFull.wait(lock, [this] { return items.size() <= kMaxQueued; });
    items.push_back(p);
    notEmpty.notify_one();
  }
  void* get() {
    std::unique_lock<std::mutex> lock(mutex);
    notEmpty.wait(lock, [this] { return !items.empty(); });
    void* p = items.front();
    items.pop_front();
    notFull.notify_one();
    return p;
  }

 private:
  std::mutex mutex;
  std::condition_variable notFull;
  std::condition_variable notEmpty;
  std::deque<void*> items;
};

void BM_stdQueue(benchmark::State& state) {
  const int consumers = static_cast<int>(state.range(0));
  StdQueue q;
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int c = 0; c < consumers; ++c) {
      threads.emplace_back([&q] {
        for (void* p = q.get(); p != kDeathToken; p = q.get()) benchmark::DoNotOptimize(p);
      });
    }
    for (uintptr_t i = 1; i <= kBatch; ++i) q.insert(item(i));
    for (int c = 0; c < consumers; ++c) q.insert(kDeathToken);
    for (auto& t : threads) t.join();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
}
BENCHMARK(BM_stdQueue)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

using bench::RatioReporter;

// BM_fifoObject/N/real_time is compared with BM_stdQueue/N/real_time.
void printRatios(const std::map<std::string, double>& times) {
  printf("\nRatios (ours / baseline, real time):\n");
  bench::printPairRatios(times, "BM_fifoObject", "BM_stdQueue");
}

}  // namespace

int main(int argc, char** argv) {
  psSetThreadMode(1);  // the queue's mutexes lock only in multi-threaded mode
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printRatios(reporter.times);
  return 0;
}
