// The per-volume statistics of QUERYSUMMARY: addObjectVolumeEntry for
// 1,000,000 objects spread over 1 and over 1,000 volumes in random order,
// in objects per second, against a std::unordered_map count of the same
// objects. The ratio is what the list search per object costs.
// Usage: query_stats_bench [objects]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <unordered_map>
#include <vector>

#include "programs/vltc/cli/query_statistics.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Result {
  double ours, reference;
};

Result run(const std::vector<uint32_t>& volumes) {
  Result r{};
  {
    queryBaStatisticsObject stats(0);
    const double start = now();
    for (uint32_t v : volumes)
      if (stats.addObjectVolumeEntry(v, 0x10, "/fs", "/some/path", "/name.txt", 1, 4096) != 0)
        std::exit(1);
    r.ours = static_cast<double>(volumes.size()) / (now() - start);
  }
  {
    struct Count {
      uint32_t files = 0;
      uint64_t bytes = 0, names = 0;
    };
    std::unordered_map<uint32_t, Count> counts;
    const double start = now();
    for (uint32_t v : volumes) {
      Count& c = counts[v];
      ++c.files;
      c.bytes += 4096;
      c.names += 19;
    }
    r.reference = static_cast<double>(volumes.size()) / (now() - start);
    if (counts.empty()) std::exit(1);
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? static_cast<size_t>(std::atol(argv[1])) : 1000000;
  std::mt19937 random(42);
  printf("per-volume query statistics, %zu objects\n", n);
  for (uint32_t spread : {1u, 1000u}) {
    std::vector<uint32_t> volumes(n);
    std::uniform_int_distribution<uint32_t> pick(1, spread);
    for (uint32_t& v : volumes) v = pick(random);
    Result r = run(volumes);
    printf("  %4u volume(s): ours %12.0f objects/s, unordered_map %12.0f objects/s, ratio %.3f\n",
           spread, r.ours, r.reference, r.ours / r.reference);
  }
  return 0;
}
