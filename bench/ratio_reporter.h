// The console reporter of the benchmarks that print ratios: it also keeps the
// real time of each run by benchmark name (for repeated runs, the median,
// under the name without its "/repeats:N" part).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

// "BM_x/repeats:5/real_time/threads:8" -> "BM_x/real_time/threads:8".
inline std::string withoutRepeats(std::string name) {
  size_t at = name.find("/repeats:");
  if (at != std::string::npos) name.erase(at, name.find('/', at + 1) - at);
  return name;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration)
        times[run.benchmark_name()] = run.GetAdjustedRealTime();
      else if (run.aggregate_name == "median")  // of repeated runs
        times[withoutRepeats(run.run_name.str())] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;  // real time per iteration, in the run's unit
};

// Prints each run named ours plus a suffix ("", "/8/real_time", ...) against
// the baseline run of the same suffix: ours' time over the baseline's.
inline void printPairRatios(const std::map<std::string, double>& times, const std::string& ours,
                            const std::string& baseline) {
  for (const auto& [name, time] : times) {
    if (name.compare(0, ours.size(), ours) != 0) continue;
    std::string suffix = name.substr(ours.size());
    if (!suffix.empty() && suffix[0] != '/') continue;
    auto base = times.find(baseline + suffix);
    if (base == times.end() || base->second <= 0) continue;
    printf("  %-45s vs %-40s %8.2f\n", name.c_str(), base->first.c_str(), time / base->second);
  }
}

}  // namespace bench
