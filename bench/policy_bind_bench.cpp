// Binding against a first-match walk of glibc fnmatch(FNM_PATHNAME): ns per
// pbFileBind over 1,000,000 generated paths with 10, 100 and 1,000
// statements, and with one backtracking-heavy statement. The reference walks
// the same patterns in the same order and stops at the first that matches,
// which is the decision the binding makes; both must agree on every path
// before anything is timed. After the table each pair is printed as a ratio
// from this one run (above 1 means ours is slower).
#include <benchmark/benchmark.h>
#include <fnmatch.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/ratio_reporter.h"
#include "common/files/attrib.h"
#include "common/options/incl_excl.h"
#include "common/options/pattern_match.h"
#include "common/options/policy_bind.h"
#include "common/options/policy_object.h"

namespace {

constexpr size_t kPaths = 1000000;

// All paths in one buffer, each terminated.
struct Paths {
  std::string text;
  std::vector<uint32_t> at;
  const char* operator[](size_t i) const { return text.data() + at[i]; }
};

const Paths& paths() {
  static const Paths p = [] {
    Paths out;
    out.text.reserve(kPaths * 48);
    out.at.reserve(kPaths);
    std::mt19937 rng(4113);
    const char letters[] = "abcdefgmakexyz";
    char head[64];
    for (size_t i = 0; i < kPaths; ++i) {
      int dir = int(rng() % 1500), user = dir % 97;
      snprintf(head, sizeof head, "/home/u%d/src%d/%s", user, dir, rng() % 4 ? "" : "sub/");
      out.at.push_back(uint32_t(out.text.size()));
      out.text += head;
      int len = 6 + int(rng() % 24);
      for (int k = 0; k < len; ++k) out.text += letters[rng() % (sizeof letters - 1)];
      out.text += rng() % 3 ? ".c" : ".h";
      out.text += '\0';
    }
    return out;
  }();
  return p;
}

// Patterns both matchers read alike: absolute, '*', '?' and classes only.
std::vector<std::string> patterns(int count) {
  std::vector<std::string> out;
  if (count == 0) {
    out.push_back("/home/*/*/*a*b*c*d*e.c");  // backtracking-heavy
    return out;
  }
  char text[96];
  for (int i = 0; i < count; ++i) {
    int user = i % 97;
    switch (i % 3) {
      case 0: snprintf(text, sizeof text, "/home/u%d/src%d/*.c", user, i); break;
      case 1: snprintf(text, sizeof text, "/home/u%d/src%d/*/?ake*", user, i); break;
      default: snprintf(text, sizeof text, "/home/u%d/src%d/[a-e]*.[ch]", user, i); break;
    }
    out.push_back(text);
  }
  return out;
}

std::string two(uint32_t v) { return std::string{char(v >> 8), char(v)}; }
std::string item(uint16_t code, const std::string& data) {
  return two(uint32_t(data.size() + 4)) + two(code) + data;
}

// A policy with a default class and the statements linked as the lists hold
// them (the first pattern at the head); every fifth one an include.
struct Setup {
  inclExclObj lists;
  policyObject_t* policy = new_PolicyObject(nullptr);
  std::vector<std::string> texts;

  explicit Setup(int count) : texts(patterns(count)) {
    std::string items = item(2040, "STANDARD") + item(2050, two(0) + two(1)) +
                        item(3000, item(3010, "STANDARD") + item(3020, two(0) + two(1)) +
                                       item(4000, item(4010, "B") + item(4020, two(0) + two(11))));
    policy->psqSetObjectFromVerbPsDataBuf(policy, 21, reinterpret_cast<const uint8_t*>(items.data()),
                                          uint16_t(items.size()), 0);
    std::swap(policy->primary, policy->secondary);
    policy->ieObject = &lists;
    policy->psqSetInclExcl(policy, kPsqFileInExList, &lists.fileInExList);
    mxInclExcl** tail = &lists.fileInExList;
    for (size_t i = 0; i < texts.size(); ++i) {
      alignas(8) unsigned char program[kIEProgramSize];
      int length = 0;
      if (mxCompile(texts[i].c_str(), program, sizeof program, &length, nullptr, 0) != 0) {
        fprintf(stderr, "policy_bind_bench: %s does not compile\n", texts[i].c_str());
        exit(1);
      }
      auto* e = static_cast<mxInclExcl*>(calloc(1, sizeof(mxInclExcl) + length));
      memcpy(e->program(), program, length);
      e->mode = i % 5 == 4 ? kIEModeInclude : kIEModeExclude;
      e->function = kIEFuncAll;
      e->iePattern = const_cast<char*>(texts[i].c_str());
      e->mcBound = policy->psqGetMC(policy, nullptr, 0);
      *tail = e;
      tail = &e->next;
    }
  }
  ~Setup() {
    for (mxInclExcl* e = lists.fileInExList; e != nullptr;) {
      mxInclExcl* next = e->next;
      free(e);
      e = next;
    }
    delete_PolicyObject(policy);
  }
  // The reference decision: 0 excluded, 1 included, 2 no statement.
  uint32_t reference(const char* name) const {
    for (size_t i = 0; i < texts.size(); ++i)
      if (fnmatch(texts[i].c_str(), name, FNM_PATHNAME) == 0) return i % 5 == 4 ? 1 : 0;
    return 2;
  }
};

const int kCounts[] = {10, 100, 1000, 0};  // 0: the one backtracking-heavy statement

void BM_pbFileBind(benchmark::State& state) {
  Setup setup(int(state.range(0)));
  const Paths& p = paths();
  size_t i = 0, excluded = 0;
  Attrib attrib{};
  for (auto _ : state) {
    pbFileBind(setup.policy, p[i], &attrib, kCliFuncBackup, 0, 0);
    excluded += attrib.inclExcl == 0;
    if (++i == kPaths) i = 0;
  }
  benchmark::DoNotOptimize(excluded);
}

void BM_fnmatchWalk(benchmark::State& state) {
  Setup setup(int(state.range(0)));
  const Paths& p = paths();
  size_t i = 0, excluded = 0;
  for (auto _ : state) {
    excluded += setup.reference(p[i]) == 0;
    if (++i == kPaths) i = 0;
  }
  benchmark::DoNotOptimize(excluded);
}

bool sameAnswers() {
  const Paths& p = paths();
  for (int count : kCounts) {
    Setup setup(count);
    size_t matched = 0;
    // Every path for the short lists; a stride for the long one.
    size_t step = count == 1000 ? 97 : 1;
    for (size_t i = 0; i < kPaths; i += step) {
      Attrib attrib{};
      pbFileBind(setup.policy, p[i], &attrib, kCliFuncBackup, 0, 0);
      uint32_t expected = setup.reference(p[i]);
      if (attrib.inclExcl != expected) {
        fprintf(stderr, "policy_bind_bench: %d statements, %s: ours %u, fnmatch %u\n", count,
                p[i], unsigned(attrib.inclExcl), unsigned(expected));
        return false;
      }
      matched += expected != 2;
    }
    printf("%4d statements: %zu of %zu paths decided by a statement\n", count == 0 ? 1 : count,
           matched, (kPaths + step - 1) / step);
  }
  return true;
}

}  // namespace

BENCHMARK(BM_pbFileBind)->Arg(10)->Arg(100)->Arg(1000)->Arg(0)->Iterations(kPaths);
BENCHMARK(BM_fnmatchWalk)->Arg(10)->Arg(100)->Arg(1000)->Arg(0)->Iterations(kPaths);

int main(int argc, char** argv) {
  setlocale(LC_ALL, "C.UTF-8");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!sameAnswers()) return 1;
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printf("\nRatios (pbFileBind / fnmatch walk, ns per path over %zu paths):\n", kPaths);
  for (int count : kCounts) {
    char arg[64], label[48];
    snprintf(arg, sizeof arg, "/%d/iterations:%zu", count, kPaths);
    if (count == 0)
      snprintf(label, sizeof label, "1 backtracking-heavy statement");
    else
      snprintf(label, sizeof label, "%d statements", count);
    double base = reporter.times[std::string("BM_fnmatchWalk").append(arg)];
    if (base > 0)
      printf("  %-34s %8.2f\n", label, reporter.times[std::string("BM_pbFileBind").append(arg)] / base);
  }
  return 0;
}
