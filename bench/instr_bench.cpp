// A beginCategory/endCategory pair of the instrumentation engine, off (as in
// every normal run) and on (class active, no change log), against an empty
// loop of the same shape in the same run. The pair sits on the file I/O and
// verb paths, so the "off" figure is what every run pays.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/ratio_reporter.h"
#include "common/messages/instrumentation.h"

namespace {

constexpr int kFileIo = 9;
constexpr unsigned short kDetail = 1;

instrObject* offEngine = nullptr;
instrObject* onEngine = nullptr;

void BM_EmptyLoop(benchmark::State& state) {
  int category = kFileIo;
  for (auto _ : state) {
    benchmark::DoNotOptimize(category);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EmptyLoop);

void BM_CategoryPairOff(benchmark::State& state) {
  for (auto _ : state) {
    offEngine->beginCategory(kFileIo);
    offEngine->endCategory(kFileIo);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CategoryPairOff);

void BM_CategoryPairOn(benchmark::State& state) {
  for (auto _ : state) {
    onEngine->beginCategory(kFileIo);
    onEngine->endCategory(kFileIo);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CategoryPairOn);

}  // namespace

int main(int argc, char** argv) {
  char directory[] = "/tmp/vlt_instr_bench_XXXXXX";
  if (mkdtemp(directory) == nullptr) return 1;
  offEngine = new instrObject;
  onEngine = new instrObject;
  onEngine->instrInit((std::string(directory) + "/vlterror.log").c_str(), kDetail, 0);
  onEngine->instrStart(kDetail);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  onEngine->instrStop(kDetail);
  double empty = reporter.times["BM_EmptyLoop"];
  printf("\nRatios (time per pair / empty loop iteration, real time):\n");
  for (const char* name : {"BM_CategoryPairOff", "BM_CategoryPairOn"})
    if (empty > 0) printf("  %-22s vs BM_EmptyLoop %10.2f\n", name, reporter.times[name] / empty);
  delete onEngine;
  delete offEngine;
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
  return 0;
}
