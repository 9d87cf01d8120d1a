// The tracked allocator, the memory pools and the name table against the
// C heap and the standard library. After the usual table, every figure is
// repeated as a ratio to its baseline (above 1 means ours is slower), and the
// pool and heap rates on 4 and 16 threads as multiples of their 1-thread rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <malloc.h>
#include <map>
#include <string>
#include <unordered_map>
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

// One iteration: a batch of small items from the thread's own pool. The pool
// is replaced by a new one after kBatchesPerPool batches, outside the timing,
// so that this times the carving and the pool's lock alone.
constexpr int kBatch = 256;
constexpr size_t kItemSize = 32;
constexpr int kBatchesPerPool = 64;

void BM_mpAlloc(benchmark::State& state) {
  int pool = vltpCreate(64, __FILE__, __LINE__);
  int batches = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(mpAlloc(pool, kItemSize));
    if (++batches == kBatchesPerPool) {
      state.PauseTiming();
      vltpDestroy(pool, __FILE__, __LINE__);
      pool = vltpCreate(64, __FILE__, __LINE__);
      batches = 0;
      state.ResumeTiming();
    }
  }
  vltpDestroy(pool, __FILE__, __LINE__);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_mpAlloc)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// The whole life of a pool, as a list built and thrown away: created, one
// batch carved, destroyed. Creating and destroying take the table mutex.
void BM_mpPoolLife(benchmark::State& state) {
  for (auto _ : state) {
    int pool = vltpCreate(64, __FILE__, __LINE__);
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(mpAlloc(pool, kItemSize));
    vltpDestroy(pool, __FILE__, __LINE__);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_mpPoolLife)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// The baseline of both: the same batch from the C heap, then freed.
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

using Clock = std::chrono::steady_clock;

double nsPerName(Clock::duration d, size_t names) {
  return std::chrono::duration<double, std::nano>(d).count() / static_cast<double>(names);
}

// One iteration: every name inserted into a table of the default size, then
// every name looked up once. Counters give the nanoseconds per insert and
// per lookup; "misses" counts lookups that did not find their name (0).
void BM_hsHashName(benchmark::State& state) {
  const std::vector<std::string>& names = pathNames();
  double insertNs = 0, lookupNs = 0;
  uint32_t buckets = 0, collisions = 0, misses = 0;
  for (auto _ : state) {
    int namePool = vltpCreate(64, __FILE__, __LINE__);
    hsTable_t* table = hsCreateHashTable(0);
    Clock::time_point t0 = Clock::now();
    for (const std::string& name : names)
      benchmark::DoNotOptimize(hsHashName(table, namePool, name.c_str(), nullptr));
    Clock::time_point t1 = Clock::now();
    for (const std::string& name : names) {
      int inserted = 0;
      benchmark::DoNotOptimize(hsHashName(table, namePool, name.c_str(), &inserted));
      misses += static_cast<uint32_t>(inserted);
    }
    Clock::time_point t2 = Clock::now();
    state.PauseTiming();
    insertNs = nsPerName(t1 - t0, names.size());
    lookupNs = nsPerName(t2 - t1, names.size());
    buckets = table->bucketCount;
    collisions = table->collisions;
    hsDestroyTable(table);
    vltpDestroy(namePool, __FILE__, __LINE__);
    state.ResumeTiming();
  }
  state.counters["insert_ns"] = insertNs;
  state.counters["lookup_ns"] = lookupNs;
  state.counters["buckets"] = buckets;
  state.counters["collisions"] = collisions;
  state.counters["misses"] = misses;
  state.SetItemsProcessed(state.iterations() * 2 * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_hsHashName)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same with std::unordered_map, which keeps its own copy of each name.
void BM_unorderedMap(benchmark::State& state) {
  const std::vector<std::string>& names = pathNames();
  double insertNs = 0, lookupNs = 0;
  uint32_t misses = 0;
  for (auto _ : state) {
    std::unordered_map<std::string, const char*> map;
    Clock::time_point t0 = Clock::now();
    for (const std::string& name : names) {
      auto [at, added] = map.try_emplace(std::string(name.c_str()), nullptr);
      if (added) at->second = at->first.c_str();
      benchmark::DoNotOptimize(at->second);
    }
    Clock::time_point t1 = Clock::now();
    for (const std::string& name : names) {
      auto at = map.find(name);
      if (at == map.end()) ++misses;
      else benchmark::DoNotOptimize(at->second);
    }
    Clock::time_point t2 = Clock::now();
    state.PauseTiming();
    insertNs = nsPerName(t1 - t0, names.size());
    lookupNs = nsPerName(t2 - t1, names.size());
    map.clear();
    state.ResumeTiming();
  }
  state.counters["insert_ns"] = insertNs;
  state.counters["lookup_ns"] = lookupNs;
  state.counters["misses"] = misses;
  state.SetItemsProcessed(state.iterations() * 2 * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_unorderedMap)->Iterations(1)->Unit(benchmark::kMillisecond);

// Remembers the real time of every run for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      times[run.benchmark_name()] = run.GetAdjustedRealTime();
      auto rate = run.counters.find("items_per_second");
      if (rate != run.counters.end()) rates[run.benchmark_name()] = rate->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
  std::map<std::string, double> rates;  // items per second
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
    {"BM_mpPoolLife", "BM_mallocBatch", true},
    {"BM_hsHashName", "BM_unorderedMap", false},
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

// Rate on 16 threads over the rate on 1, each thread with its own pool.
void printScaling(const std::map<std::string, double>& rates) {
  printf("\nScaling (items per second on n threads / on 1 thread):\n");
  for (const char* name : {"BM_mpAlloc", "BM_mpPoolLife", "BM_mallocBatch"}) {
    std::string prefix = std::string(name) + "/real_time/threads:";
    auto one = rates.find(prefix + "1");
    if (one == rates.end() || one->second <= 0) continue;
    for (const char* n : {"4", "16"}) {
      auto many = rates.find(prefix + n);
      if (many != rates.end())
        printf("  %-16s %2s threads %8.2f\n", name, n, many->second / one->second);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The pools here are destroyed and made again far faster than in a client;
  // left to trim, the C heap would hand their pages back each time (madvise,
  // and a TLB flush on every core), and that, not the pools, would be timed.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  psSetThreadMode(1);  // pool mutexes lock only in multi-threaded mode
  mpPoolInit();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printRatios(reporter.times);
  printScaling(reporter.rates);
  mpDestroyAll();
  return 0;
}
