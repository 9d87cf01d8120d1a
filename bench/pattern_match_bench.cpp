// The include/exclude matcher against glibc fnmatch(FNM_PATHNAME), ns per
// match over generated path names, on patterns that mean the same to both: a
// plain one and one whose stars backtrack on nearly every name. Ours runs on
// wide names (what the binding code passes) and on narrow names (converted
// per call). After the table every pair is printed as a ratio from this one
// run (above 1 means ours is slower).
#include <benchmark/benchmark.h>
#include <fnmatch.h>

#include <clocale>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "common/options/pattern_match.h"

namespace {

const char* const kPatterns[] = {
    "/home/*/src/*.c",          // plain: one star per component
    "/home/*/src/*a*b*c*d*e.c", // backtracking-heavy
};

struct Names {
  std::vector<std::string> narrow;
  std::vector<std::wstring> wide;
};

const Names& names() {
  static const Names n = [] {
    Names out;
    std::mt19937 rng(24);
    const char letters[] = "abcdeabcdexyz";
    for (int i = 0; i < 100000; ++i) {
      char head[32];
      snprintf(head, sizeof head, "/home/u%d%s", i % 97, i % 3 ? "/src/" : "/lib/");
      std::string path = head;
      int len = 8 + int(rng() % 40);
      for (int k = 0; k < len; ++k) path += letters[rng() % (sizeof letters - 1)];
      path += (i % 4) ? ".c" : ".h";
      out.narrow.push_back(path);
      out.wide.emplace_back(path.begin(), path.end());
    }
    return out;
  }();
  return n;
}

struct Compiled {
  std::vector<uint32_t> words = std::vector<uint32_t>(512);
  specialchars set{};
};

Compiled compileFor(int which) {
  Compiled c;
  int length = 0;
  mxCompile(kPatterns[which], c.words.data(), 2048, &length, &c.set, 0);
  return c;
}

void BM_mxMatchWide(benchmark::State& state) {
  Compiled c = compileFor(int(state.range(0)));
  const Names& n = names();
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    hits += mxMatch(c.words.data(), n.wide[i].c_str(), c.set, 1);
    if (++i == n.wide.size()) i = 0;
  }
  benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_mxMatchWide)->Arg(0)->Arg(1);

void BM_mxMatchNarrow(benchmark::State& state) {
  Compiled c = compileFor(int(state.range(0)));
  const Names& n = names();
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    hits += mxMatch(c.words.data(), n.narrow[i].c_str(), c.set, 1);
    if (++i == n.narrow.size()) i = 0;
  }
  benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_mxMatchNarrow)->Arg(0)->Arg(1);

void BM_fnmatch(benchmark::State& state) {
  const char* pattern = kPatterns[state.range(0)];
  const Names& n = names();
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    hits += fnmatch(pattern, n.narrow[i].c_str(), FNM_PATHNAME) == 0;
    if (++i == n.narrow.size()) i = 0;
  }
  benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_fnmatch)->Arg(0)->Arg(1);

// Both must agree on every name, or the ratio compares different work.
bool sameAnswers() {
  const Names& n = names();
  for (int p = 0; p < 2; ++p) {
    Compiled c = compileFor(p);
    for (size_t i = 0; i < n.narrow.size(); ++i)
      if (mxMatch(c.words.data(), n.wide[i].c_str(), c.set, 1) !=
          (fnmatch(kPatterns[p], n.narrow[i].c_str(), FNM_PATHNAME) == 0)) {
        fprintf(stderr, "pattern_match_bench: answers differ for %s on %s\n", kPatterns[p],
                n.narrow[i].c_str());
        return false;
      }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  setlocale(LC_ALL, "C.UTF-8");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!sameAnswers()) return 1;
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printf("\nRatios (ours / fnmatch, ns per match):\n");
  for (int p = 0; p < 2; ++p) {
    char arg[8];
    snprintf(arg, sizeof arg, "/%d", p);
    double base = reporter.times[std::string("BM_fnmatch") + arg];
    for (const char* ours : {"BM_mxMatchWide", "BM_mxMatchNarrow"})
      if (base > 0)
        printf("  %-22s %-28s %8.2f\n", ours, kPatterns[p], reporter.times[std::string(ours) + arg] / base);
  }
  return 0;
}
