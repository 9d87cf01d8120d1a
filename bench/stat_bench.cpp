// lstat of 100 000 existing paths: plain, through vltNFSsyscalls without a
// time-out (the direct path) and with NFSTIMEOUT 5 (every call a round trip
// to the stat thread: two one-byte pipe transfers and two thread switches).
// Calls per second are the items per second of the table; the two ratios to
// the plain call follow it (above 1 means slower than plain lstat).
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

namespace {

constexpr int kPaths = 100000;
constexpr int kPerDirectory = 1000;

std::vector<std::string> paths;
clientOptions* benchOptions = nullptr;

void BM_plainLstat(benchmark::State& state) {
  size_t i = 0;
  struct stat st {};
  for (auto _ : state) {
    benchmark::DoNotOptimize(lstat(paths[i].c_str(), &st));
    if (++i == paths.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_plainLstat)->UseRealTime();

void nfsLstat(benchmark::State& state, unsigned int timeout) {
  benchOptions->nfsTimeout = timeout;
  size_t i = 0;
  struct stat st {};
  int error = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vltNFSsyscalls(paths[i].c_str(), 0, &st, kNfsOpLstat, error));
    if (++i == paths.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  virtStatCleanUp();
}

void BM_nfsLstatTimeout0(benchmark::State& state) { nfsLstat(state, 0); }
BENCHMARK(BM_nfsLstatTimeout0)->UseRealTime();

void BM_nfsLstatTimeout5(benchmark::State& state) { nfsLstat(state, 5); }
BENCHMARK(BM_nfsLstatTimeout5)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration)
        times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

void printRatios(const std::map<std::string, double>& times) {
  auto plain = times.find("BM_plainLstat/real_time");
  if (plain == times.end() || plain->second <= 0) return;
  printf("\nRatios (time per call / plain lstat):\n");
  for (const char* name : {"BM_nfsLstatTimeout0/real_time", "BM_nfsLstatTimeout5/real_time"}) {
    auto it = times.find(name);
    if (it != times.end()) printf("  %-32s %8.2f\n", name, it->second / plain->second);
  }
}

}  // namespace

int main(int argc, char** argv) {
  psSetThreadMode(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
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
