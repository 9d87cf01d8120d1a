// DString against std::string on text with two-byte characters (C.UTF-8), and
// the list merge sort against std::list::sort on 10^6 elements, sorted and
// random. DString keeps its character count with its buffer and walks on by
// index from the character it found last, so length() and the character loop
// show what that costs against std::string's byte counts. Appends are shown
// three ways: a C string appended against a std::string appended (the figure
// of record), each against its like (a C string, whose end must be found,
// and a string that knows its length), and appends followed by one length()
// (which counts what the appends added).
// After the usual table, every figure is repeated as a ratio to its baseline
// (above 1 means ours is slower).
#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/core/dstring.h"
#include "common/core/linked_list.h"
#include "bench/ratio_reporter.h"

namespace {

// Text of range(0) characters, a third of them two bytes long.
std::string multibyteText(int64_t characters) {
  static const char* const kPieces[] = {"ä", "b", "c", "ö", "d", "e", "ü", "f", "g"};
  std::string text;
  for (int64_t i = 0; i < characters; ++i) text += kPieces[i % 9];
  return text;
}

void BM_DStringCopy(benchmark::State& state) {
  DString source(multibyteText(state.range(0)).c_str());
  for (auto _ : state) {
    DString copy(source);
    benchmark::DoNotOptimize(copy.sharedBuffer());
  }
}
BENCHMARK(BM_DStringCopy)->Arg(16)->Arg(256)->Arg(4096);

void BM_stdStringCopy(benchmark::State& state) {
  std::string source = multibyteText(state.range(0));
  for (auto _ : state) {
    std::string copy(source);
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_stdStringCopy)->Arg(16)->Arg(256)->Arg(4096);

// range(0) appends of a nine-character piece.
void BM_DStringConcat(benchmark::State& state) {
  std::string piece = multibyteText(9);
  for (auto _ : state) {
    DString s;
    for (int64_t i = 0; i < state.range(0); ++i) s.concat(piece.c_str());
    benchmark::DoNotOptimize(s.getAsString());
  }
}
BENCHMARK(BM_DStringConcat)->Arg(16)->Arg(1024);

void BM_stdStringConcat(benchmark::State& state) {
  std::string piece = multibyteText(9);
  for (auto _ : state) {
    std::string s;
    for (int64_t i = 0; i < state.range(0); ++i) s += piece;
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_stdStringConcat)->Arg(16)->Arg(1024);

void BM_stdStringConcatText(benchmark::State& state) {
  std::string piece = multibyteText(9);
  for (auto _ : state) {
    std::string s;
    for (int64_t i = 0; i < state.range(0); ++i) s += piece.c_str();
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_stdStringConcatText)->Arg(16)->Arg(1024);

// The piece is a DString, whose byte length is known.
void BM_DStringConcatString(benchmark::State& state) {
  DString piece(multibyteText(9).c_str());
  for (auto _ : state) {
    DString s;
    for (int64_t i = 0; i < state.range(0); ++i) s.concat(piece);
    benchmark::DoNotOptimize(s.getAsString());
  }
}
BENCHMARK(BM_DStringConcatString)->Arg(16)->Arg(1024);

void BM_DStringConcatThenLength(benchmark::State& state) {
  std::string piece = multibyteText(9);
  for (auto _ : state) {
    DString s;
    for (int64_t i = 0; i < state.range(0); ++i) s.concat(piece.c_str());
    benchmark::DoNotOptimize(s.length());
  }
}
BENCHMARK(BM_DStringConcatThenLength)->Arg(16)->Arg(1024);

void BM_DStringLength(benchmark::State& state) {
  DString s(multibyteText(state.range(0)).c_str());
  for (auto _ : state) benchmark::DoNotOptimize(s.length());
}
BENCHMARK(BM_DStringLength)->Arg(16)->Arg(256)->Arg(4096);

void BM_stdStringLength(benchmark::State& state) {
  std::string s = multibyteText(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(s.size());
}
BENCHMARK(BM_stdStringLength)->Arg(16)->Arg(256)->Arg(4096);

// Visiting every character by index.
void BM_DStringCharLoop(benchmark::State& state) {
  DString s(multibyteText(state.range(0)).c_str());
  for (auto _ : state) {
    unsigned sum = 0;
    for (int i = 0; i < s.length(); ++i) sum += static_cast<unsigned char>(s.charAt(i));
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_DStringCharLoop)->Arg(16)->Arg(256)->Arg(4096);

void BM_stdStringCharLoop(benchmark::State& state) {
  std::string s = multibyteText(state.range(0));
  for (auto _ : state) {
    unsigned sum = 0;
    for (size_t i = 0; i < s.size(); ++i) sum += static_cast<unsigned char>(s[i]);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_stdStringCharLoop)->Arg(16)->Arg(256)->Arg(4096);

// The sought text stands at the very end.
void BM_DStringIndexOf(benchmark::State& state) {
  DString s((multibyteText(state.range(0)) + "xyzä").c_str());
  DString sub("xyzä");
  for (auto _ : state) benchmark::DoNotOptimize(s.indexOf(sub));
}
BENCHMARK(BM_DStringIndexOf)->Arg(16)->Arg(256)->Arg(4096);

void BM_stdStringIndexOf(benchmark::State& state) {
  std::string s = multibyteText(state.range(0)) + "xyzä";
  std::string sub = "xyzä";
  for (auto _ : state) benchmark::DoNotOptimize(s.find(sub));
}
BENCHMARK(BM_stdStringIndexOf)->Arg(16)->Arg(256)->Arg(4096);

// ---- Sorting 10^6 elements ------------------------------------------------------

constexpr size_t kSortCount = 1000000;

// range(0): 0 sorted input, 1 random input (the same numbers for both sorts).
const std::vector<uintptr_t>& sortInput(int64_t kind) {
  static const std::vector<uintptr_t> sorted = [] {
    std::vector<uintptr_t> v(kSortCount);
    for (size_t i = 0; i < v.size(); ++i) v[i] = i;
    return v;
  }();
  static const std::vector<uintptr_t> random = [] {
    std::vector<uintptr_t> v(kSortCount);
    std::mt19937_64 generator(20240601);
    for (auto& x : v) x = generator() % kSortCount;
    return v;
  }();
  return kind == 0 ? sorted : random;
}

int byData(const void* a, const void* b, void* /*argument*/) {
  auto x = reinterpret_cast<uintptr_t>(static_cast<const llNode_t*>(a)->data);
  auto y = reinterpret_cast<uintptr_t>(static_cast<const llNode_t*>(b)->data);
  return x < y ? -1 : (x > y ? 1 : 0);
}

void BM_llSortList(benchmark::State& state) {
  const std::vector<uintptr_t>& input = sortInput(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    LinkedList_t* list = new_LinkedList(nullptr, 0);
    for (uintptr_t v : input) list->InsertAtBottom(list, reinterpret_cast<void*>(v));
    state.ResumeTiming();
    list->SortList(list, byData, nullptr);
    state.PauseTiming();
    delete_LinkedList(list);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kSortCount));
}
BENCHMARK(BM_llSortList)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_stdListSort(benchmark::State& state) {
  const std::vector<uintptr_t>& input = sortInput(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::list<uintptr_t> list(input.begin(), input.end());
    state.ResumeTiming();
    list.sort([](uintptr_t a, uintptr_t b) { return a < b; });
    state.PauseTiming();
    list.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kSortCount));
}
BENCHMARK(BM_stdListSort)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

using bench::RatioReporter;

struct Pair {
  const char* ours;
  const char* baseline;
};
const Pair kPairs[] = {
    {"BM_DStringCopy", "BM_stdStringCopy"},
    {"BM_DStringConcat", "BM_stdStringConcat"},
    {"BM_DStringConcat", "BM_stdStringConcatText"},
    {"BM_DStringConcatString", "BM_stdStringConcat"},
    {"BM_DStringConcatThenLength", "BM_stdStringConcat"},
    {"BM_DStringLength", "BM_stdStringLength"},
    {"BM_DStringCharLoop", "BM_stdStringCharLoop"},
    {"BM_DStringIndexOf", "BM_stdStringIndexOf"},
    {"BM_llSortList", "BM_stdListSort"},
};

void printRatios(const std::map<std::string, double>& times) {
  printf("\nRatios (ours / baseline, real time):\n");
  for (const Pair& pair : kPairs) bench::printPairRatios(times, pair.ours, pair.baseline);
}

}  // namespace

int main(int argc, char** argv) {
  if (setlocale(LC_ALL, "C.UTF-8") == nullptr) {
    fprintf(stderr, "string_bench: the C.UTF-8 locale is missing\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printRatios(reporter.times);
  return 0;
}
