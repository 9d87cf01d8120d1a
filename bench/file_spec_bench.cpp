// The file specification on its hot paths, over 1 000 000 generated names:
// setting the low-level name of one record and building its full name, and
// copying a record into one batch pool (a pool that is replaced every
// 10 000 copies, as the producer's batches are), both against joining the
// three parts into a std::string; and pairs of fmNewFileSpec/fmDeleteFileSpec
// from 1 and 8 threads against allocating and freeing three std::strings.
// Ratios (ours / reference, real time per operation) follow the table; above
// 1 means slower than the reference. The string references do less than a
// file specification does (one string, where a copy also writes a record of
// sizeof(fileSpec_t) bytes and four names, and a create a record and three
// names), so the copy and the create are also set against std:: code of the
// same work: a record of the file specification's size whose names are
// std::strings, copied into one std::pmr arena that is replaced every
// 10 000 copies, and made and freed with its three names. Setting a name
// keeps the name it replaces and the full name built before it (a record's
// strings go only with its pool), which the join frees at once: it is also
// set against the same work in std:: code, each name and each full name
// kept in one std::pmr arena until the end, as the record's pool keeps them,
// and against its floor in plain C: both copied one after the other into
// memory never touched before, as a growing pool's chunks are (a mapping of
// its own, whatever ran before it), the three lengths taken each time as the
// builder must, with no lock, record or rules; and that floor again with a
// thread-safe pool's least: each carve under a lock pair, from blocks of 4 KB.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <memory_resource>
#include <new>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "common/core/memory_pool.h"
#include "common/files/file_spec.h"
#include "common/platform/threads.h"

namespace {

constexpr int kNames = 1000000;
constexpr int kCopiesPerPool = 10000;
std::vector<std::string> names;

void makeNames() {
  names.reserve(kNames);
  for (uint64_t i = 0; i < kNames; ++i)
    names.push_back("/file-" + std::to_string(i * 7919u) + ".dat");
}

void BM_setFileNameThenFullName(benchmark::State& state) {
  fileSpec_t* spec = fmNewFileSpec("/export/home", "/user/projects/backup", "/x");
  size_t i = 0;
  for (auto _ : state) {
    fmSetFileName(spec, names[i].c_str());
    benchmark::DoNotOptimize(fmGetFullName(spec));
    if (++i == names.size()) i = 0;
  }
  fmDeleteFileSpec(spec);
  state.SetItemsProcessed(state.iterations());
}

void BM_stdStringJoin(benchmark::State& state) {
  std::string fs = "/export/home", hl = "/user/projects/backup";
  size_t i = 0;
  for (auto _ : state) {
    std::string full = fs + hl + names[i];
    benchmark::DoNotOptimize(full.data());
    if (++i == names.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_stdKeptNameAndFullName(benchmark::State& state) {
  std::string fs = "/export/home", hl = "/user/projects/backup";
  // Grows as the record's pool does, from 4 KB; nothing is freed before the end.
  std::pmr::monotonic_buffer_resource arena(4 * 1024);
  size_t i = 0;
  for (auto _ : state) {
    auto* ll = new (arena.allocate(sizeof(std::pmr::string), alignof(std::pmr::string)))
        std::pmr::string(names[i], &arena);
    auto* full = new (arena.allocate(sizeof(std::pmr::string), alignof(std::pmr::string)))
        std::pmr::string(&arena);
    full->reserve(fs.size() + hl.size() + ll->size());
    full->append(fs).append(hl).append(*ll);
    benchmark::DoNotOptimize(full->data());
    if (++i == names.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_cKeptNameAndFullName(benchmark::State& state) {
  const char* fs = "/export/home";
  const char* hl = "/user/projects/backup";
  // Room for every name and full name of the run (about 80 bytes each).
  const size_t bytes = static_cast<size_t>(state.max_iterations) * 128 + 4096;
  void* region = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) {
    state.SkipWithError("no memory for the run");
    return;
  }
  char* at = static_cast<char*>(region);
  auto take = [&at](size_t size) {
    char* item = at;
    at += (size + 7) & ~size_t{7};
    return item;
  };
  size_t i = 0;
  for (auto _ : state) {
    const char* name = names[i].c_str();
    size_t nameLength = strlen(name);
    char* ll = take(nameLength + 1);
    memcpy(ll, name, nameLength + 1);
    size_t fsLength = strlen(fs), hlLength = strlen(hl), llLength = strlen(ll);
    char* full = take(fsLength + hlLength + llLength + 1);
    memcpy(full, fs, fsLength);
    memcpy(full + fsLength, hl, hlLength);
    memcpy(full + fsLength + hlLength, ll, llLength + 1);
    benchmark::DoNotOptimize(full);
    if (++i == names.size()) i = 0;
  }
  munmap(region, bytes);
  state.SetItemsProcessed(state.iterations());
}

// The plain C floor with what any thread-safe pool of the record's chunk
// size must add: its items carved from blocks of 4 KB (a block that has no
// room for an item is left for the next), from memory never touched before
// as the floor's, and one lock pair (an uncontended compare-exchange and
// exchange, as a pool's own lock takes) around each carve.
void BM_cKeptNamesLockedIn4KBlocks(benchmark::State& state) {
  const char* fs = "/export/home";
  const char* hl = "/user/projects/backup";
  constexpr size_t kBlock = 4096;
  // Room for every name and full name of the run (about 80 bytes each, and
  // what the blocks' ends leave).
  const size_t bytes = static_cast<size_t>(state.max_iterations) * 128 + 2 * kBlock;
  void* region = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) {
    state.SkipWithError("no memory for the run");
    return;
  }
  std::atomic<int> lock{0};
  char* next = static_cast<char*>(region);  // the next block
  char* at = next;
  char* end = next;
  auto take = [&](size_t size) -> char* {
    size = (size + 7) & ~size_t{7};
    for (int expected = 0; !lock.compare_exchange_strong(expected, 1, std::memory_order_acquire);)
      expected = 0;
    if (static_cast<size_t>(end - at) < size) {
      at = next;
      end = next += kBlock;
    }
    char* item = at;
    at += size;
    lock.exchange(0, std::memory_order_release);
    return item;
  };
  size_t i = 0;
  for (auto _ : state) {
    const char* name = names[i].c_str();
    size_t nameLength = strlen(name);
    char* ll = take(nameLength + 1);
    memcpy(ll, name, nameLength + 1);
    size_t fsLength = strlen(fs), hlLength = strlen(hl), llLength = strlen(ll);
    char* full = take(fsLength + hlLength + llLength + 1);
    memcpy(full, fs, fsLength);
    memcpy(full + fsLength, hl, hlLength);
    memcpy(full + fsLength + hlLength, ll, llLength + 1);
    benchmark::DoNotOptimize(full);
    if (++i == names.size()) i = 0;
  }
  munmap(region, bytes);
  state.SetItemsProcessed(state.iterations());
}

void BM_mpCopyIntoOnePool(benchmark::State& state) {
  fileSpec_t* src = fmNewFileSpec("/export/home", "/user/projects/backup", "/x");
  fmSetVirtualFSName(src, "/export");
  fmGetFullName(src);
  int pool = vltpCreate(32, __FILE__, __LINE__);
  size_t i = 0;
  int inPool = 0;
  for (auto _ : state) {
    fmSetFileName(src, names[i].c_str());
    benchmark::DoNotOptimize(fmMPCopyFileSpec(pool, src));
    if (++i == names.size()) i = 0;
    if (++inPool == kCopiesPerPool) {
      vltpDestroy(pool, __FILE__, __LINE__);
      pool = vltpCreate(32, __FILE__, __LINE__);
      inPool = 0;
    }
  }
  vltpDestroy(pool, __FILE__, __LINE__);
  fmDeleteFileSpec(src);
  state.SetItemsProcessed(state.iterations());
}

// The names a copy of the source below carries (the empty ones and the
// cleared full name are no more than the record's bytes), in a record of
// the file specification's size.
struct PmrRecord {
  using allocator_type = std::pmr::polymorphic_allocator<char>;
  std::pmr::string aggrName, fs, hl, ll, virtualFSName;
  std::array<unsigned char, sizeof(fileSpec_t) - 5 * sizeof(std::pmr::string)> rest{};
  explicit PmrRecord(allocator_type a = {}) : aggrName(a), fs(a), hl(a), ll(a), virtualFSName(a) {}
  PmrRecord(const PmrRecord& o, allocator_type a)
      : aggrName(o.aggrName, a), fs(o.fs, a), hl(o.hl, a), ll(o.ll, a),
        virtualFSName(o.virtualFSName, a), rest(o.rest) {}
};

void BM_stdRecordCopyIntoOneArena(benchmark::State& state) {
  PmrRecord src;
  src.fs = "/export/home";
  src.hl = "/user/projects/backup";
  src.virtualFSName = "/export";
  auto arena = std::make_unique<std::pmr::monotonic_buffer_resource>(32 * 1024);
  size_t i = 0;
  int inArena = 0;
  for (auto _ : state) {
    src.ll = names[i];
    void* at = arena->allocate(sizeof(PmrRecord), alignof(PmrRecord));
    benchmark::DoNotOptimize(new (at) PmrRecord(src, arena.get()));
    if (++i == names.size()) i = 0;
    if (++inArena == kCopiesPerPool) {
      // The arena takes its records' memory with it, as a pool does.
      arena = std::make_unique<std::pmr::monotonic_buffer_resource>(32 * 1024);
      inArena = 0;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

struct Parts {
  std::string fs, hl, ll;
};

// A record of the file specification's size with its three names.
struct StdRecord {
  std::string fs, hl, ll;
  std::array<unsigned char, sizeof(fileSpec_t) - 3 * sizeof(std::string)> rest{};
};

void BM_newDeleteFileSpec(benchmark::State& state) {
  for (auto _ : state) {
    // Const, so that the value is only shown to the compiler: with GCC the
    // read-write form of DoNotOptimize ("+m,r") may reload the pointer from
    // another stack slot than the one it stored, and the delete then gets a
    // stale or stray pointer (another pool destroyed, chunks freed twice).
    fileSpec_t* const spec =
        fmNewFileSpec("/export/home", "/user/projects/backup", "/file-1234.dat");
    benchmark::DoNotOptimize(spec);
    fmDeleteFileSpec(spec);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_newDeleteStdStrings(benchmark::State& state) {
  for (auto _ : state) {
    auto parts = std::make_unique<Parts>(
        Parts{"/export/home", "/user/projects/backup-that-is-long", "/file-1234.dat"});
    benchmark::DoNotOptimize(parts.get());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_newDeleteStdRecord(benchmark::State& state) {
  for (auto _ : state) {
    auto record = std::make_unique<StdRecord>();
    record->fs = "/export/home";
    record->hl = "/user/projects/backup";
    record->ll = "/file-1234.dat";
    benchmark::DoNotOptimize(record.get());
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_setFileNameThenFullName)->Iterations(kNames)->UseRealTime();
BENCHMARK(BM_stdStringJoin)->Iterations(kNames)->UseRealTime();
BENCHMARK(BM_mpCopyIntoOnePool)->Iterations(kNames)->UseRealTime();
BENCHMARK(BM_newDeleteFileSpec)->Iterations(200000)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_newDeleteStdStrings)->Iterations(200000)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_stdRecordCopyIntoOneArena)->Iterations(kNames)->UseRealTime();
BENCHMARK(BM_newDeleteStdRecord)->Iterations(200000)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_stdKeptNameAndFullName)->Iterations(kNames)->UseRealTime();
BENCHMARK(BM_cKeptNameAndFullName)->Iterations(kNames)->UseRealTime();
BENCHMARK(BM_cKeptNamesLockedIn4KBlocks)->Iterations(kNames)->UseRealTime();

void printRatio(const std::map<std::string, double>& times, const char* what,
                const std::string& ours, const std::string& reference) {
  auto a = times.find(ours), b = times.find(reference);
  if (a == times.end() || b == times.end() || b->second <= 0) return;
  printf("  %-52s %8.2f\n", what, a->second / b->second);
}

}  // namespace

int main(int argc, char** argv) {
  psSetThreadMode(1);
  mpPoolInit();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  makeNames();
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printf("\nRatios (time per operation, ours / reference):\n");
  const std::string suffix = "/iterations:";
  auto name = [&](const char* base, int iterations, const char* tail) {
    return std::string(base) + suffix + std::to_string(iterations) + tail;
  };
  printRatio(reporter.times, "fmSetFileName + fmGetFullName / std::string join",
             name("BM_setFileNameThenFullName", kNames, "/real_time"),
             name("BM_stdStringJoin", kNames, "/real_time"));
  printRatio(reporter.times, "fmMPCopyFileSpec into one pool / std::string join",
             name("BM_mpCopyIntoOnePool", kNames, "/real_time"),
             name("BM_stdStringJoin", kNames, "/real_time"));
  for (int threads : {1, 8}) {
    std::string tail = "/real_time/threads:" + std::to_string(threads);
    std::string what = "new + delete, " + std::to_string(threads) + " thread(s) / std::strings";
    printRatio(reporter.times, what.c_str(), name("BM_newDeleteFileSpec", 200000, tail.c_str()),
               name("BM_newDeleteStdStrings", 200000, tail.c_str()));
  }
  printf("Against std:: code of the same work (a record of sizeof(fileSpec_t) bytes):\n");
  printRatio(reporter.times, "fmSetFileName + fmGetFullName / both names kept in an arena",
             name("BM_setFileNameThenFullName", kNames, "/real_time"),
             name("BM_stdKeptNameAndFullName", kNames, "/real_time"));
  printRatio(reporter.times, "fmSetFileName + fmGetFullName / plain C floor of that work",
             name("BM_setFileNameThenFullName", kNames, "/real_time"),
             name("BM_cKeptNameAndFullName", kNames, "/real_time"));
  printRatio(reporter.times, "plain C floor / std::string join (the join frees its name)",
             name("BM_cKeptNameAndFullName", kNames, "/real_time"),
             name("BM_stdStringJoin", kNames, "/real_time"));
  printRatio(reporter.times, "fmSetFileName + fmGetFullName / C floor, locked, 4 KB blocks",
             name("BM_setFileNameThenFullName", kNames, "/real_time"),
             name("BM_cKeptNamesLockedIn4KBlocks", kNames, "/real_time"));
  printRatio(reporter.times, "C floor, locked, 4 KB blocks / std::string join",
             name("BM_cKeptNamesLockedIn4KBlocks", kNames, "/real_time"),
             name("BM_stdStringJoin", kNames, "/real_time"));
  printRatio(reporter.times, "fmMPCopyFileSpec into one pool / record into a pmr arena",
             name("BM_mpCopyIntoOnePool", kNames, "/real_time"),
             name("BM_stdRecordCopyIntoOneArena", kNames, "/real_time"));
  for (int threads : {1, 8}) {
    std::string tail = "/real_time/threads:" + std::to_string(threads);
    std::string what = "new + delete, " + std::to_string(threads) + " thread(s) / record and names";
    printRatio(reporter.times, what.c_str(), name("BM_newDeleteFileSpec", 200000, tail.c_str()),
               name("BM_newDeleteStdRecord", 200000, tail.c_str()));
  }
  return 0;
}
