// The backup preview with TRAVERSE over a tree of 100,000 files in 100
// directories, under 1,000 include/exclude statements, against the bare
// directory listing (fioGetDirEntries2) of the same tree with the same
// statements. The preview writes its rows to /dev/null. After the table
// comes the ratio of the preview to the listing (above 1 means slower). One
// run each.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "bench/ratio_reporter.h"
#include "common/backup/backup_spec.h"
#include "common/comm/session.h"
#include "common/core/memory_pool.h"
#include "common/files/dir_entries.h"
#include "common/files/file_spec.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl.h"
#include "common/options/policy_object.h"
#include "common/sources/backup_preview.h"

namespace {

constexpr int kFiles = 100000;
constexpr int kPerDirectory = 1000;
constexpr int kStatements = 1000;

std::string top;
clientOptions* benchOptions = nullptr;
Sess_o* sess = nullptr;

// Every directory under the top and its entries, as the traversal lists them.
int listAll(policyObject_t* policy, const std::string& hl, fileNameLimits* limits) {
  const int pool = vltpCreate(64, __FILE__, __LINE__);
  fileSpec_t* spec = fmMPNewFileSpec(pool, nullptr, "/", hl.c_str(), "");
  S_DirEntNode* dirs = nullptr;
  S_DirEntNode* objs = nullptr;
  int rc = fioGetDirEntries2(policy, pool, pool, spec, &dirs, &objs, kCliFuncBackup, 0, limits, 1,
                             1, 0, 0, nullptr, CLBackup, nullptr);
  if (rc == 121) rc = 0;
  for (S_DirEntNode* d = dirs; d != nullptr && rc == 0; d = d->next)
    rc = listAll(policy, hl + d->name, limits);
  vltpDestroy(pool, __FILE__, __LINE__);
  return rc;
}

void BM_listing(benchmark::State& state) {
  fileNameLimits limits{8192, 256};
  for (auto _ : state)
    if (listAll(sess->policyObject, top, &limits) != 0) state.SkipWithError("listing failed");
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_listing)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_preview(benchmark::State& state) {
  FILE* out = fopen(getenv("PV_OUT") ? getenv("PV_OUT") : "/dev/null", "w");
  previewFlags flags;
  flags.traverse = 1;
  for (auto _ : state) {
    fileSpec_t* spec = fmNewFileSpec("/", top.c_str(), "/*");
    backupSpec request(spec);
    request.backType = 2;
    request.isWildcarded = 1;
    if (Preview(sess, &request, out, flags) != 0) state.SkipWithError("Preview failed");
    fmDeleteFileSpec(spec);
  }
  fclose(out);
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_preview)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  char templ[] = "/tmp/vltpreviewXXXXXX";
  if (mkdtemp(templ) == nullptr) return 1;
  top = templ;
  for (int i = 0; i < kFiles; ++i) {
    char name[96];
    std::snprintf(name, sizeof name, "%s/d%d", templ, i / kPerDirectory);
    if (i % kPerDirectory == 0) mkdir(name, 0700);
    std::snprintf(name + std::strlen(name), sizeof name - std::strlen(name), "/f%d.dat", i);
    std::ofstream{name};
  }
  benchOptions = new clientOptions(CLBackup);
  optionsP = benchOptions;
  // Statements that the walk must try and pass over, and a few that decide.
  for (int i = 0; i < kStatements; ++i) {
    const std::string pattern = "/nowhere" + std::to_string(i) + "/.../*";
    benchOptions->inclExcl->AddIncludeExcludeEntry(benchOptions, 1, pattern.c_str(),
                                              i % 2 == 0 ? kIEModeExclude : kIEModeInclude,
                                              kIEFuncAll, 8, 1, kIESrcOptFile);
  }
  benchOptions->inclExcl->AddIncludeExcludeEntry(benchOptions, 1, (top + "/.../*7.dat").c_str(),
                                            kIEModeExclude, kIEFuncAll, 8, 1, kIESrcOptFile);
  sess = new Sess_o(benchOptions);
  // A policy set of one class with a backup copy group, as a server sends it,
  // so that directories and files are bound and included.
  auto two = [](uint32_t v) { return std::string{char(v >> 8), char(v)}; };
  auto item = [&](uint16_t code, const std::string& data) {
    return two(uint32_t(data.size() + 4)) + two(code) + data;
  };
  const std::string items =
      item(2040, "STANDARD") + item(2050, two(0) + two(1)) +
      item(3000, item(3010, "STANDARD") + item(3020, two(0) + two(1)) +
                     item(4000, item(4010, "B") + item(4020, two(0) + two(11))));
  policyObject_t* policy = sess->policyObject;
  policy->psqSetObjectFromVerbPsDataBuf(policy, 21, reinterpret_cast<const uint8_t*>(items.data()),
                                        uint16_t(items.size()), 0);
  std::swap(policy->primary, policy->secondary);
  static overRideMC dirClass{nullptr, nullptr};
  dirClass.mcP = policy->psqGetMC(policy, nullptr, 0);
  policy->psqSetOverRideMC(policy, kPsqOverRideDirMC, &dirClass);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("Ratio to the bare listing of the same tree:\n");
  bench::printPairRatios(reporter.times, "BM_preview", "BM_listing");
  delete sess;
  optionsP = nullptr;
  delete benchOptions;
  std::error_code ec;
  std::filesystem::remove_all(top, ec);
  return 0;
}
