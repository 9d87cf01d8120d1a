// The nestable pk mutex against std::recursive_mutex: one iteration takes the
// mutex depth times and releases it as often. All threads of a run share one
// mutex, so runs with more than one thread measure contention. After the
// usual table, every figure is repeated as a ratio to its baseline (above 1
// means ours is slower).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/core/mutex_wrappers.h"
#include "common/platform/threads.h"
#include "bench/ratio_reporter.h"

namespace {

MutexDesc* sharedMutex = nullptr;
std::recursive_mutex sharedRecursive;
long sharedCounter = 0;  // touched only under the mutex being measured

void BM_pkMutexNested(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < depth; ++i) pkAcquireMutexNested(sharedMutex);
    ++sharedCounter;
    for (int i = 0; i < depth; ++i) pkReleaseMutexNested(sharedMutex);
  }
  state.SetItemsProcessed(state.iterations() * depth);
}
BENCHMARK(BM_pkMutexNested)
    ->Arg(1)->Arg(3)
    ->Threads(1)->Threads(4)->Threads(8)
    ->UseRealTime();

void BM_recursiveMutex(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < depth; ++i) sharedRecursive.lock();
    ++sharedCounter;
    for (int i = 0; i < depth; ++i) sharedRecursive.unlock();
  }
  state.SetItemsProcessed(state.iterations() * depth);
}
BENCHMARK(BM_recursiveMutex)
    ->Arg(1)->Arg(3)
    ->Threads(1)->Threads(4)->Threads(8)
    ->UseRealTime();

using bench::RatioReporter;

struct Pair {
  const char* ours;
  const char* baseline;
};
const Pair kPairs[] = {
    {"BM_pkMutexNested", "BM_recursiveMutex"},
};

// A run named ours + suffix is compared with baseline + the same suffix.
void printRatios(const std::map<std::string, double>& times) {
  printf("\nRatios (ours / baseline, real time):\n");
  for (const Pair& pair : kPairs) bench::printPairRatios(times, pair.ours, pair.baseline);
}

}  // namespace

int main(int argc, char** argv) {
  psSetThreadMode(1);  // the pk mutexes lock only in multi-threaded mode
  sharedMutex = pkCreateMutex();
  if (sharedMutex == nullptr) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printRatios(reporter.times);
  pkDestroyMutex(sharedMutex);
  return 0;
}
