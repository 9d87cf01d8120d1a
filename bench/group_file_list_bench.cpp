// The check of a group's file list over a list of 100,000 existing files:
// the snapshot taken when the group opens (BuildAttribList), the comparison
// when it closes (CompareLists, which reads the list again and sorts both),
// and a plain lstat of the same files as the reference. After the table come
// the ratios of each to the plain loop (time per whole list; above 1 means
// slower). One run each.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "common/core/linked_list.h"
#include "common/sources/group_members.h"

namespace {

constexpr int kFiles = 100000;
constexpr int kPerDirectory = 1000;

std::vector<std::string> paths;
std::string listName;

void BM_plainLstat(benchmark::State& state) {
  struct stat st {};
  for (auto _ : state)
    for (const std::string& p : paths) benchmark::DoNotOptimize(lstat(p.c_str(), &st));
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_plainLstat)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_buildAttribList(benchmark::State& state) {
  for (auto _ : state) {
    LinkedList_t* list = new_LinkedList(StandardFreeDestructor, 0);
    if (BuildAttribList(listName.c_str(), list) != 0) state.SkipWithError("BuildAttribList failed");
    state.PauseTiming();
    delete_LinkedList(list);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_buildAttribList)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_compareLists(benchmark::State& state) {
  LinkedList_t* snapshot = new_LinkedList(StandardFreeDestructor, 0);
  if (BuildAttribList(listName.c_str(), snapshot) != 0) state.SkipWithError("BuildAttribList failed");
  for (auto _ : state)
    if (CompareLists(snapshot, listName.c_str()) != 0) state.SkipWithError("the list changed");
  delete_LinkedList(snapshot);
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_compareLists)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  char templ[] = "/tmp/vltgrouplistXXXXXX";
  if (mkdtemp(templ) == nullptr) return 1;
  const std::filesystem::path root = templ;
  listName = root / "list";
  std::ofstream list(listName);
  paths.reserve(kFiles);
  for (int i = 0; i < kFiles; ++i) {
    char name[96];
    std::snprintf(name, sizeof name, "%s/%d", templ, i / kPerDirectory);
    if (i % kPerDirectory == 0) mkdir(name, 0700);
    std::snprintf(name + std::strlen(name), sizeof name - std::strlen(name), "/f%d", i);
    std::ofstream{name};
    paths.emplace_back(name);
    list << name << "\n";
  }
  list.close();
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("Ratios to a plain lstat loop over the same files:\n");
  bench::printPairRatios(reporter.times, "BM_buildAttribList", "BM_plainLstat");
  bench::printPairRatios(reporter.times, "BM_compareLists", "BM_plainLstat");
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
