// The id-name cache against the password database: backup and restore ask
// for the owner name of every object, so the same few ids come back again and
// again. Both walk the same cycle of 100 user ids.
#include <benchmark/benchmark.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "common/platform/users.h"

namespace {

constexpr uint32_t kCycle = 100;

void BM_idObjGetName(benchmark::State& state) {
  idObject_t* cache = new_idObject();
  char name[kIdNameSize];
  uint32_t id = 0;
  for (auto _ : state) {
    cache->idObjGetName(cache, id, name, kIdUser);
    benchmark::DoNotOptimize(name);
    id = (id + 1) % kCycle;
  }
  delete_idObject(cache);
}
BENCHMARK(BM_idObjGetName);

void BM_getpwuid_r(benchmark::State& state) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry;
  uint32_t id = 0;
  for (auto _ : state) {
    passwd* result = nullptr;
    getpwuid_r(id, &entry, buffer.data(), buffer.size(), &result);
    benchmark::DoNotOptimize(result);
    id = (id + 1) % kCycle;
  }
}
BENCHMARK(BM_getpwuid_r);

}  // namespace

BENCHMARK_MAIN();
