// The attribute reader over 100 000 empty files, with its ACL query and
// without it (the setting that limits ACL queries to directories; SKIPACL
// does not reach the reader; the file spec's type is known, as it is once its
// file space was looked at), against a bare lstat of the same names; and
// the attribute comparison over 1 000 000 record pairs (equal, mtime differs,
// uid differs) against an inline comparison of the same fields. Ratios (time
// per call, ours / reference) follow the table; above 1 means slower.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/options/client_options.h"
#include "common/platform/platform_constants.h"
#include "common/platform/threads.h"

namespace {

constexpr int kFiles = 100000;
constexpr int kPairs = 1000000;

std::vector<std::string> paths;
std::vector<fileSpec_t*> specs;
clientOptions* benchOptions = nullptr;

void readAll(benchmark::State& state, int aclDirsOnly) {
  benchOptions->aclDirsOnly = aclDirsOnly;
  Attrib attrib{};
  for (auto _ : state)
    for (fileSpec_t* spec : specs) benchmark::DoNotOptimize(fioGetAttrib(spec, &attrib, 0));
  state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_fioGetAttribWithAclQuery(benchmark::State& state) { readAll(state, 0); }
void BM_fioGetAttribWithoutAclQuery(benchmark::State& state) { readAll(state, 1); }
void BM_lstat(benchmark::State& state) {
  struct stat st {};
  for (auto _ : state)
    for (const std::string& path : paths) benchmark::DoNotOptimize(lstat(path.c_str(), &st));
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_fioGetAttribWithAclQuery)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fioGetAttribWithoutAclQuery)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lstat)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

Attrib localFile() {
  Attrib a{};
  a.type = 0x249;
  a.size = 4096;
  a.dep.mode = 0100644;
  a.dep.uid = 1000;
  a.dep.gid = 100;
  a.dep.mtime = 1700000000;
  a.dep.inode = 42;
  return a;
}

// Equal, mtime differs, uid differs, in turn.
std::vector<Attrib> servers, locals;
void makePairs() {
  servers.assign(kPairs, localFile());
  locals.assign(kPairs, localFile());
  for (int i = 0; i < kPairs; i++) {
    if (i % 3 == 1) locals[i].dep.mtime += 1;
    if (i % 3 == 2) locals[i].dep.uid += 1;
  }
}

// The comparison a caller could write by hand: the fields that decide.
__attribute__((noinline)) int inlineCompare(const Attrib* old, Attrib* newer) {
  if (old->size != newer->size || old->dep.mtime != newer->dep.mtime) return 1;
  if (old->dep.aclSize != newer->dep.aclSize || old->dep.aclChecksum != newer->dep.aclChecksum) return 1;
  if (old->dep.uid != newer->dep.uid || old->dep.gid != newer->dep.gid || old->dep.mode != newer->dep.mode ||
      old->dep.inode != newer->dep.inode) {
    newer->attrOnly = 1;
    return -1;
  }
  return 0;
}

void BM_fioCmpAttribs(benchmark::State& state) {
  for (auto _ : state)
    for (int i = 0; i < kPairs; i++) benchmark::DoNotOptimize(fioCmpAttribs(&servers[i], &locals[i], nullptr));
  state.SetItemsProcessed(state.iterations() * kPairs);
}
void BM_inlineCompare(benchmark::State& state) {
  for (auto _ : state)
    for (int i = 0; i < kPairs; i++) benchmark::DoNotOptimize(inlineCompare(&servers[i], &locals[i]));
  state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_fioCmpAttribs)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_inlineCompare)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void printRatio(const bench::RatioReporter& reporter, const char* what, const char* ours, const char* reference) {
  auto a = reporter.times.find(ours), b = reporter.times.find(reference);
  if (a == reporter.times.end() || b == reporter.times.end() || b->second <= 0) return;
  printf("  %-52s %8.2f\n", what, a->second / b->second);
}

}  // namespace

int main(int argc, char** argv) {
  psSetThreadMode(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  clientOptions processOptions;
  benchOptions = &processOptions;
  optionsP = benchOptions;
  benchOptions->nfsTimeout = 0;
  char templ[] = "/tmp/vltattrXXXXXX";
  if (mkdtemp(templ) == nullptr) return 1;
  for (int i = 0; i < kFiles; i++) {
    std::string name = "/f" + std::to_string(i);
    std::string path = templ + name;
    close(open(path.c_str(), O_WRONLY | O_CREAT, 0644));
    paths.push_back(path);
    fileSpec_t* spec = fmNewFileSpec(templ, "", name.c_str());
    spec->fsBasicType = platform::kFsCodeExt4;  // known, as once its file space was looked at
    specs.push_back(spec);
  }
  makePairs();
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printf("\nRatios (time per call, ours / reference):\n");
  printRatio(reporter, "fioGetAttrib with its ACL query / lstat", "BM_fioGetAttribWithAclQuery/iterations:1/real_time",
             "BM_lstat/iterations:1/real_time");
  printRatio(reporter, "fioGetAttrib without the ACL query / lstat",
             "BM_fioGetAttribWithoutAclQuery/iterations:1/real_time", "BM_lstat/iterations:1/real_time");
  printRatio(reporter, "fioCmpAttribs / inline comparison", "BM_fioCmpAttribs/iterations:1/real_time",
             "BM_inlineCompare/iterations:1/real_time");
  optionsP = nullptr;
  for (fileSpec_t* spec : specs) fmDeleteFileSpec(spec);
  std::error_code ec;
  std::filesystem::remove_all(templ, ec);
  return 0;
}
