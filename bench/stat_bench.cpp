// lstat of 100 000 existing paths: plain, through vltNFSsyscalls without a
// time-out (the direct path) and with NFSTIMEOUT 5 (every call handed to a
// stat thread and waited for), on 1 and on 8 threads. Each thread walks its
// own part of the paths. Calls per second are the items per second of the
// table; after it come the ratios to plain lstat on the same number of
// threads (above 1 means slower than plain lstat) and the scaling of each
// kind from 1 to 8 threads (calls per second on 8 / on 1). Each figure is
// the median of five runs, the machine being shared with other work. CPU
// time counts the calling threads only, not the stat threads.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/options/client_options.h"
#include "common/platform/nfs_safe_stat.h"
#include "common/platform/threads.h"
#include "bench/ratio_reporter.h"

namespace {

constexpr int kPaths = 100000;
constexpr int kPerDirectory = 1000;
constexpr int kRepetitions = 5;

std::vector<std::string> paths;
clientOptions* benchOptions = nullptr;

size_t firstPath(const benchmark::State& state) {
  return paths.size() / static_cast<size_t>(state.threads()) *
         static_cast<size_t>(state.thread_index());
}

void BM_plainLstat(benchmark::State& state) {
  size_t i = firstPath(state);
  struct stat st {};
  for (auto _ : state) {
    benchmark::DoNotOptimize(lstat(paths[i].c_str(), &st));
    if (++i == paths.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_plainLstat)
    ->Threads(1)->Threads(8)
    ->UseRealTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

// The first thread sets the option before the start barrier of the timed
// loop and cleans up after its end barrier, so no thread sees a change.
void nfsLstat(benchmark::State& state, unsigned int timeout) {
  if (state.thread_index() == 0) benchOptions->nfsTimeout = timeout;
  size_t i = firstPath(state);
  struct stat st {};
  int error = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vltNFSsyscalls(paths[i].c_str(), 0, &st, kNfsOpLstat, error));
    if (++i == paths.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) virtStatCleanUp();
}

void BM_nfsLstatTimeout0(benchmark::State& state) { nfsLstat(state, 0); }
BENCHMARK(BM_nfsLstatTimeout0)
    ->Threads(1)->Threads(8)
    ->UseRealTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

void BM_nfsLstatTimeout5(benchmark::State& state) { nfsLstat(state, 5); }
BENCHMARK(BM_nfsLstatTimeout5)
    ->Threads(1)->Threads(8)
    ->UseRealTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

using bench::RatioReporter;

double timeOf(const std::map<std::string, double>& times, const std::string& name) {
  auto it = times.find(name);
  return it != times.end() ? it->second : 0;
}

void printRatios(const std::map<std::string, double>& times) {
  const char* const kinds[] = {"BM_plainLstat", "BM_nfsLstatTimeout0", "BM_nfsLstatTimeout5"};
  printf("\nRatios (time per call / plain lstat on as many threads):\n");
  for (const char* threads : {"1", "8"}) {
    std::string suffix = std::string("/real_time/threads:") + threads;
    double plain = timeOf(times, std::string(kinds[0]) + suffix);
    if (plain <= 0) continue;
    for (const char* kind : {kinds[1], kinds[2]}) {
      double ours = timeOf(times, kind + suffix);
      if (ours > 0) printf("  %-44s %8.2f\n", (kind + suffix).c_str(), ours / plain);
    }
  }
  printf("\nScaling (calls per second on 8 threads / on 1 thread):\n");
  for (const char* kind : kinds) {
    double one = timeOf(times, std::string(kind) + "/real_time/threads:1");
    double eight = timeOf(times, std::string(kind) + "/real_time/threads:8");
    if (one > 0 && eight > 0) printf("  %-44s %8.2f\n", kind, one / eight);
  }
}

}  // namespace

int main(int argc, char** argv) {
  psSetThreadMode(1);
  // The repetitions of all runs in a random order, so that a change of the
  // machine's load falls on ours and the reference alike; a flag on the
  // command line overrides it.
  std::vector<char*> arguments(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  arguments.insert(arguments.begin() + 1, interleave);
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
  char templ[] = "/tmp/vltstatXXXXXX";
  if (mkdtemp(templ) == nullptr) return 1;
  std::filesystem::path root = templ;
  paths.reserve(kPaths);
  for (int i = 0; i < kPaths; ++i) {
    char name[64];
    snprintf(name, sizeof name, "%s/%d", templ, i / kPerDirectory);
    if (i % kPerDirectory == 0) mkdir(name, 0700);
    snprintf(name + strlen(name), sizeof name - strlen(name), "/f%d", i);
    std::ofstream{name};
    paths.emplace_back(name);
  }
  clientOptions options;
  benchOptions = &options;
  optionsP = &options;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printRatios(reporter.times);
  optionsP = nullptr;
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
