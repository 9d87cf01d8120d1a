// Building a numbered message: nlsprintf of a cached two-insert message and
// of a cache miss (the entry read from the catalogue again), against
// snprintf of the same format. After the usual table the two are repeated
// as ratios to snprintf (above 1 means ours is slower).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "common/core/tracked_memory.h"
#include "common/messages/message_catalog.h"
#include "common/messages/message_output.h"

namespace {

constexpr int kMsg = 1;
const char kFormat[] = "VLM0001I Copied %s: %d bytes\n";

void discard(char*) {}

// A catalogue of one message in a temporary installation directory.
std::string makeCatalogue() {
  char templ[] = "/tmp/vltbenchXXXXXX";
  const char* dir = mkdtemp(templ);
  if (dir == nullptr) return "";
  std::filesystem::create_directories(std::string(dir) + "/EN_US");
  std::string source = std::string(dir) + "/EN_US/bench.msg";
  std::ofstream(source) << "$quote \"\n$set 1\n1 \"VLM0001I \\001Copied %s: %d bytes\\n\"\n";
  std::string command =
      "LC_ALL=C.UTF-8 gencat '" + std::string(dir) + "/EN_US/vltclientV3.cat' '" + source + "'";
  if (system(command.c_str()) != 0) return "";
  return dir;
}

void BM_nlsprintfCached(benchmark::State& state) {
  for (auto _ : state) {
    char* text = nullptr;
    benchmark::DoNotOptimize(nlsprintf(text, kMsg, "report.txt", 4096));
    vltFree(text, __FILE__, __LINE__);
  }
}
BENCHMARK(BM_nlsprintfCached);

void BM_nlsprintfMiss(benchmark::State& state) {
  for (auto _ : state) {
    destroyNlsGlobalCache();
    char* text = nullptr;
    benchmark::DoNotOptimize(nlsprintf(text, kMsg, "report.txt", 4096));
    vltFree(text, __FILE__, __LINE__);
  }
}
BENCHMARK(BM_nlsprintfMiss);

void BM_snprintf(benchmark::State& state) {
  char buf[128];
  for (auto _ : state)
    benchmark::DoNotOptimize(snprintf(buf, sizeof buf, kFormat, "report.txt", 4096));
}
BENCHMARK(BM_snprintf);

// Remembers the real time of every run for the ratios.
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

}  // namespace

int main(int argc, char** argv) {
  std::string dir = makeCatalogue();
  if (dir.empty()) {
    fprintf(stderr, "cannot build the benchmark catalogue\n");
    return 1;
  }
  nlsOutFunc_t quiet[kNlsSeverities] = {discard, discard, discard, discard, discard,
                                        discard, discard, discard, discard};
  newNlsGlobalObject(quiet, 1);
  if (getNlsGlobalObjectHandle()->initMsgSys(nullptr, nullptr, 0, kNlsCacheCapacity, dir.c_str(),
                                             nullptr) != 0) {
    fprintf(stderr, "cannot open the benchmark catalogue\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  double base = reporter.times["BM_snprintf"];
  printf("\nRatios (ours / snprintf, real time):\n");
  for (const char* name : {"BM_nlsprintfCached", "BM_nlsprintfMiss"})
    if (base > 0 && reporter.times.count(name) != 0)
      printf("  %-24s %8.2f\n", name, reporter.times[name] / base);

  nlterm();
  destroyNlsGlobalObject();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
