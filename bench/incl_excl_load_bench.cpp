// Loading a 10,000-line include/exclude file (every line parsed, compiled,
// checked against the statements before it and linked) against only reading
// its lines with the same line reader. The ratio (ours / reading) is printed
// after the table, from this one run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/ratio_reporter.h"
#include "common/core/common_startup.h"
#include "common/core/token_scan.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl.h"

namespace {

constexpr int kLines = 10000;

// A file of distinct statements of the kinds a site writes: excludes with
// directory wildcards, includes with a class, directory excludes, comments.
const std::string& fileName() {
  static const std::string name = [] {
    char dir[] = "/tmp/vlt_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) return std::string();
    std::string path = std::string(dir) + "/big.excl";
    FILE* f = fopen(path.c_str(), "w");
    if (f == nullptr) return std::string();
    for (int i = 0; i < kLines; ++i) {
      switch (i % 5) {
        case 0:
          fprintf(f, "EXCLUDE /home/u%d/.../*.o\n", i);
          break;
        case 1:
          fprintf(f, "INCLUDE /home/u%d/*/src/*.[ch] CLASS%d\n", i, i % 7);
          break;
        case 2:
          fprintf(f, "EXCLUDE.DIR /scratch/u%d/tmp\n", i);
          break;
        case 3:
          fprintf(f, "* user %d keeps the rest\n", i);
          break;
        default:
          fprintf(f, "INCLUDE.ENCRYPTION \"/data/u%d/private files/*\"\n", i);
          break;
      }
    }
    fclose(f);
    return path;
  }();
  return name;
}

void BM_LoadInclExclFile(benchmark::State& state) {
  clientOptions options(CLBackup);
  options.optSetValidMode(kOptModeSysFile);
  size_t entries = 0;
  for (auto _ : state) {
    options.inclExcl->ResetIncludeExcludeList();
    int rc = options.optValidateOption(fileName().c_str(), "INCLEXCL", 0, 1, kOptSrcFile);
    if (rc != 0) {
      state.SkipWithError("the file was not read");
      break;
    }
    entries = 0;
    for (const mxInclExcl* e = options.inclExcl->fileInExList; e != nullptr; e = e->next) ++entries;
  }
  state.counters["entries"] = double(entries);
}
BENCHMARK(BM_LoadInclExclFile)->Unit(benchmark::kMillisecond);

void BM_ReadLines(benchmark::State& state) {
  char line[kOptErrLineSize];
  size_t lines = 0;
  for (auto _ : state) {
    int count = 0;
    FILE* f = utFileOpen(fileName().c_str(), "r", &count);
    if (f == nullptr) {
      state.SkipWithError("the file cannot be opened");
      break;
    }
    lines = 0;
    while (utGetNextLine(line, sizeof line, f, &count) != nullptr) ++lines;
    fclose(f);
    benchmark::DoNotOptimize(line);
  }
  state.counters["lines"] = double(lines);
}
BENCHMARK(BM_ReadLines)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setlocale(LC_ALL, "C.UTF-8");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (fileName().empty()) {
    fprintf(stderr, "incl_excl_load_bench: cannot write the include/exclude file\n");
    return 1;
  }
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  double base = reporter.times["BM_ReadLines"];
  if (base > 0)
    printf("\nRatio (loading the statements / reading the lines): %.1f\n",
           reporter.times["BM_LoadInclExclFile"] / base);
  std::string dir = fileName().substr(0, fileName().rfind('/'));
  unlink(fileName().c_str());
  rmdir(dir.c_str());
  return 0;
}
