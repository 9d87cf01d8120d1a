// The tracked allocator, the memory pools and the name table against the
// C heap and the standard library. After the usual table, every figure is
// repeated as a ratio to its baseline (above 1 means ours is slower).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/core/hash_table.h"
#include "common/core/memory_pool.h"
#include "common/core/tracked_memory.h"
#include "common/platform/threads.h"

namespace {

void BM_vltMallocFree(benchmark::State& state) {
  size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = vltMalloc(size, __FILE__, __LINE__);
    benchmark::DoNotOptimize(p);
    vltFree(p, __FILE__, __LINE__);
  }
}
BENCHMARK(BM_vltMallocFree)->Arg(16)->Arg(256)->Arg(4096);

void BM_mallocFree(benchmark::State& state) {
  size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = malloc(size);
    benchmark::DoNotOptimize(p);
    free(p);
  }
}
BENCHMARK(BM_mallocFree)->Arg(16)->Arg(256)->Arg(4096);

// One iteration: a batch of small items, then all of them released, the way
// pools are used (a list built and thrown away as a whole). Every thread has
// a pool of its own; they all share the one pool mutex.
constexpr int kBatch = 256;
constexpr size_t kItemSize = 32;

void BM_mpAlloc(benchmark::State& state) {
  int pool = vltpCreate(64, __FILE__, __LINE__);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(mpAlloc(pool, kItemSize));
    vltpDestroy(pool, __FILE__, __LINE__);
    pool = vltpCreate(64, __FILE__, __LINE__);
  }
  vltpDestroy(pool, __FILE__, __LINE__);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_mpAlloc)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

void BM_mallocBatch(benchmark::State& state) {
  void* items[kBatch];
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      items[i] = malloc(kItemSize);
      benchmark::DoNotOptimize(items[i]);
    }
    for (int i = 0; i < kBatch; ++i) free(items[i]);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_mallocBatch)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// 10^6 distinct file paths shaped like a real file system: users, two levels
// of common directory names, and numbered files of several kinds, with
// components of varying length (as real names are). The choice of components
// is a fixed pseudo-random sequence, so every run hashes the same names.
const std::vector<std::string>& pathNames() {
  static const std::vector<std::string> names = [] {
    static const char* const dirs[] = {
        "src",     "include", "docs",   "build",  "lib",    "test",     "photos", "music",
        "archive", "reports", "2019",   "2020",   "old",    "backup",   "config", "data",
        "tmp",     "share",   "local",  "work",   "projects", "notes",  "invoices", "drafts"};
    static const char* const words[] = {"report", "image", "main",   "index", "readme",
                                        "summary", "data", "notes",  "photo", "letter",
                                        "table",  "chart", "module", "util",  "draft"};
    static const char* const exts[] = {".c",   ".h",   ".txt", ".jpg", ".pdf",
                                       ".cpp", ".log", ".xml", ".o",   ".doc"};
    uint64_t state = 12345;
    auto pick = [&state](size_t n) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<size_t>((state >> 33) % n);
    };
    std::vector<std::string> v;
    v.reserve(1000000);
    char buffer[160];
    for (int i = 0; i < 1000000; ++i) {
      size_t user = pick(40);
      const char* d1 = dirs[pick(std::size(dirs))];
      const char* d2 = dirs[pick(std::size(dirs))];
      const char* word = words[pick(std::size(words))];
      const char* ext = exts[pick(std::size(exts))];
      snprintf(buffer, sizeof buffer, "/home/user%zu/%s/%s/%s%d%s", user, d1, d2, word, i, ext);
      v.emplace_back(buffer);
    }
    return v;
  }();
  return names;
}

// Range 0 is the bucket count (0 gives the default of 499). The byte-sum
// index spreads such names over a few thousand values at most, so chains run
// to hundreds or thousands of names and this takes minutes, not seconds.
void BM_hsHashName(benchmark::State& state) {
  const std::vector<std::string>& names = pathNames();
  uint32_t collisions = 0;
  for (auto _ : state) {
    int namePool = vltpCreate(64, __FILE__, __LINE__);
    hsTable_t* table = hsCreateHashTable(static_cast<uint32_t>(state.range(0)));
    for (const std::string& name : names)
      benchmark::DoNotOptimize(hsHashName(table, namePool, name.c_str(), nullptr));
    state.PauseTiming();
    collisions = table->collisions;
    hsDestroyTable(table);
    vltpDestroy(namePool, __FILE__, __LINE__);
    state.ResumeTiming();
  }
  state.counters["collisions"] = collisions;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_hsHashName)->Arg(0)->Arg(65521)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_unorderedSet(benchmark::State& state) {
  const std::vector<std::string>& names = pathNames();
  for (auto _ : state) {
    std::unordered_set<std::string> set;
    for (const std::string& name : names)
      benchmark::DoNotOptimize(&*set.insert(std::string(name.c_str())).first);
    state.PauseTiming();
    set.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_unorderedSet)->Iterations(1)->Unit(benchmark::kMillisecond);

// Remembers the real time of every run for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

// Ours and its baseline: a run named ours + suffix is compared with
// baseline + suffix, or with the first run of baseline when sameSuffix is
// false.
struct Pair {
  const char* ours;
  const char* baseline;
  bool sameSuffix;
};
const Pair kPairs[] = {
    {"BM_vltMallocFree", "BM_mallocFree", true},
    {"BM_mpAlloc", "BM_mallocBatch", true},
    {"BM_hsHashName", "BM_unorderedSet", false},
};

void printRatios(const std::map<std::string, double>& times) {
  printf("\nRatios (ours / baseline, real time):\n");
  for (const Pair& pair : kPairs) {
    std::string prefix = pair.ours;
    for (const auto& [name, time] : times) {
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      std::string suffix = name.substr(prefix.size());
      if (!suffix.empty() && suffix[0] != '/') continue;
      auto base = pair.sameSuffix ? times.find(pair.baseline + suffix)
                                  : times.lower_bound(pair.baseline);
      if (base == times.end() || base->first.rfind(pair.baseline, 0) != 0 || base->second <= 0)
        continue;
      printf("  %-40s vs %-40s %8.2f\n", name.c_str(), base->first.c_str(), time / base->second);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  psSetThreadMode(1);  // the pool mutex locks only in multi-threaded mode
  mpPoolInit();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printRatios(reporter.times);
  mpDestroyAll();
  return 0;
}
