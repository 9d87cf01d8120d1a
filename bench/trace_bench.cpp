// The wildcard matcher against fnmatch(3) on 100 000 paths, and trace lines
// per second (plain file and wrap mode) against fprintf plus fflush on the
// same kind of file. Each comparison prints "vs_baseline" = time per item /
// the baseline's time per item, measured in the same run (the baselines are
// registered, and so run, first).
#include <benchmark/benchmark.h>
#include <fnmatch.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/core/keyword_match.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/threads.h"

namespace {

constexpr int kPaths = 100000;

const std::vector<std::string>& paths() {
  static std::vector<std::string> list;
  if (!list.empty()) return list;
  std::mt19937 rng(7);
  const char* dirs[] = {"home", "usr", "var", "opt", "srv", "data", "tmp", "projects"};
  const char* exts[] = {".txt", ".log", ".c", ".h", ".tar.gz", ".jpg", "", ".dat"};
  for (int i = 0; i < kPaths; ++i) {
    std::string p;
    int depth = 2 + static_cast<int>(rng() % 5);
    for (int d = 0; d < depth; ++d) p += std::string("/") + dirs[rng() % 8] + std::to_string(rng() % 50);
    p += "/file" + std::to_string(rng() % 100000) + exts[rng() % 8];
    list.push_back(p);
  }
  return list;
}

const char* const kPatterns[] = {"*.txt", "/home*/*/file1*", "*a?a*.log", "/usr*/*/*/*.tar.gz"};

double baselineMatchNs[4];
double baselineLineNs[2];

// Nanoseconds per item of the loop just run.
struct Stopwatch {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  double nsPer(double items) const {
    auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start);
    return ns.count() / items;
  }
};

void BM_Fnmatch(benchmark::State& state) {
  const char* pattern = kPatterns[state.range(0)];
  const auto& list = paths();
  size_t hits = 0;
  Stopwatch clock;
  for (auto _ : state)
    for (const std::string& p : list) hits += fnmatch(pattern, p.c_str(), 0) == 0;
  double items = static_cast<double>(state.iterations()) * kPaths;
  baselineMatchNs[state.range(0)] = clock.nsPer(items);
  state.SetItemsProcessed(static_cast<int64_t>(items));
  state.SetLabel(pattern);
  state.counters["hits"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

void BM_Match(benchmark::State& state) {
  const char* pattern = kPatterns[state.range(0)];
  int patternLength = static_cast<int>(strlen(pattern));
  const auto& list = paths();
  size_t hits = 0;
  Stopwatch clock;
  for (auto _ : state)
    for (const std::string& p : list)
      hits += Match(p.data(), static_cast<int>(p.size()), pattern, patternLength, '*', '?', 0);
  double items = static_cast<double>(state.iterations()) * kPaths;
  double ns = clock.nsPer(items);
  state.SetItemsProcessed(static_cast<int64_t>(items));
  state.SetLabel(pattern);
  state.counters["hits"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
  if (baselineMatchNs[state.range(0)] > 0) state.counters["vs_baseline"] = ns / baselineMatchNs[state.range(0)];
}

std::string& tempDir() {
  static std::string dir;
  if (dir.empty()) {
    char templ[] = "/tmp/vlttrcbenchXXXXXX";
    if (mkdtemp(templ) != nullptr) dir = templ;
  }
  return dir;
}

std::string tempPath(const char* name) { return tempDir() + "/" + name; }

const std::string& line() {
  static const std::string text = "session " + std::string(60, 'x') + " rc=%d\n";
  return text;
}

// 0: plain file, 1: wrap mode (TRACEMAX 64).
void BM_FprintfFflush(benchmark::State& state) {
  std::string path = tempPath(state.range(0) ? "base_wrap.out" : "base_plain.out");
  FILE* f = fopen(path.c_str(), "w");
  int i = 0;
  Stopwatch clock;
  for (auto _ : state) {
    fprintf(f, line().c_str(), i++);
    fflush(f);
  }
  baselineLineNs[state.range(0)] = clock.nsPer(static_cast<double>(state.iterations()));
  fclose(f);
  unlink(path.c_str());
  state.SetItemsProcessed(state.iterations());
}

void BM_TraceLine(benchmark::State& state) {
  std::string path = tempPath(state.range(0) ? "trace_wrap.out" : "trace_plain.out");
  delete_TraceObject();
  new_TraceObject(CLBackup, 0, nullptr);
  trEnable("GENERAL", 1);
  if (state.range(0)) trSetMaxTraceSize(64);
  trBegin(path.c_str(), 0);
  TR_TIMESTAMP = 0;
  TR_PREFIX = 0;
  int i = 0;
  Stopwatch clock;
  for (auto _ : state) trPrintf("bench.cpp", 1, line().c_str(), i++);
  double ns = clock.nsPer(static_cast<double>(state.iterations()));
  trClose(1);
  delete_TraceObject();
  unlink(path.c_str());
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) ? "wrap" : "plain");
  if (baselineLineNs[state.range(0)] > 0) state.counters["vs_baseline"] = ns / baselineLineNs[state.range(0)];
}

}  // namespace

BENCHMARK(BM_Fnmatch)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Match)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FprintfFflush)->DenseRange(0, 1);
BENCHMARK(BM_TraceLine)->DenseRange(0, 1);

int main(int argc, char** argv) {
  // Trace writes take the output mutex as in the multi-threaded programs.
  psSetThreadMode(1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!tempDir().empty()) rmdir(tempDir().c_str());
  return 0;
}
