// The attribute comparison's ACL view (psStructACLGetAttrib) of 10 000 files
// with their mode bits only and of 1 000 files with two named entries,
// against libacl's acl_get_file of the access ACL of the same files. The
// file spec's type is known, as it is once its file space was looked at.
// Ratios (time per file of ours / acl_get_file) follow the table; above 1
// means slower than the library call.
#include <benchmark/benchmark.h>
#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/platform/acl.h"
#include "common/platform/platform_constants.h"
#include "common/platform/threads.h"

namespace {

// Creates two sets of temporary files, times psStructACLGetAttrib and acl_get_file over both, and
// prints the ratio of their times per file. main fills the two global sets before any benchmark
// runs, because the registered functions receive only the benchmark state and reach the files
// through those globals. A path and a file spec at the same index stand for the same file, so both
// sides visit the same files in the same order. The reporter collects the times by function name,
// and main looks them up once the runs are over. The sets hold the specs until main deletes them
// at the end.
struct FileSet {
  std::vector<std::string> paths;
  std::vector<fileSpec_t*> specs;
};
FileSet plainFiles, aclFiles;

void makeFiles(const std::string& root, const char* dirName, int count, bool withAcl, FileSet& set) {
  std::string dir = root + "/" + dirName;
  mkdir(dir.c_str(), 0755);
  // An ACL with named users or groups is valid only with a mask entry, so the text carries m::rw-
  // beside its two named entries. The list is parsed once and applied to each file of the set.
  acl_t list = acl_from_text("u::rw-,u:1234:r--,g::r--,g:2345:-w-,m::rw-,o::r--");
  for (int i = 0; i < count; i++) {
    // The name keeps its leading slash, so the path is plain concatenation and the spec gets
    // directory and name as separate parts.
    std::string name = "/f" + std::to_string(i);
    std::string path = dir + name;
    close(open(path.c_str(), O_WRONLY | O_CREAT, 0644));
    if (withAcl) acl_set_file(path.c_str(), ACL_TYPE_ACCESS, list);
    fileSpec_t* spec = fmNewFileSpec(dir.c_str(), "", name.c_str());
    spec->fsBasicType = platform::kFsCodeExt4;
    set.paths.push_back(path);
    set.specs.push_back(spec);
  }
  acl_free(list);
}

void ours(benchmark::State& state, FileSet& set) {
  size_t i = 0;
  Attrib attrib{};
  uint64_t size = 0, checksum = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(psStructACLGetAttrib(set.specs[i], &attrib, &size, &checksum));
    // Wraps to the first file when there are more iterations than files. The set must not be
    // empty, since an entry is read before this test.
    if (++i == set.specs.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void library(benchmark::State& state, FileSet& set) {
  size_t i = 0;
  for (auto _ : state) {
    // The call allocates its result, so the matching acl_free belongs to the timed cost.
    acl_t list = acl_get_file(set.paths[i].c_str(), ACL_TYPE_ACCESS);
    benchmark::DoNotOptimize(list);
    acl_free(list);
    if (++i == set.paths.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_oursModeBitsOnly(benchmark::State& state) { ours(state, plainFiles); }
void BM_aclGetFileModeBitsOnly(benchmark::State& state) { library(state, plainFiles); }
void BM_oursTwoNamedEntries(benchmark::State& state) { ours(state, aclFiles); }
void BM_aclGetFileTwoNamedEntries(benchmark::State& state) { library(state, aclFiles); }
// One pass over each set per run: 10 000 and 1 000 files.
BENCHMARK(BM_oursModeBitsOnly)->Iterations(10000)->UseRealTime();
BENCHMARK(BM_aclGetFileModeBitsOnly)->Iterations(10000)->UseRealTime();
BENCHMARK(BM_oursTwoNamedEntries)->Iterations(1000)->UseRealTime();
BENCHMARK(BM_aclGetFileTwoNamedEntries)->Iterations(1000)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Aggregate rows are passed over. The key is the bare function name, without the iteration and
    // real-time suffixes of the printed name, so printRatio can search for it.
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration) times[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

void printRatio(const std::map<std::string, double>& times, const char* what, const char* ourName,
                const char* libraryName) {
  auto a = times.find(ourName), b = times.find(libraryName);
  // A benchmark filter can leave either side out; then the line is dropped. Otherwise 300 ns
  // against 200 ns prints 1.50.
  if (a == times.end() || b == times.end() || b->second <= 0) return;
  printf("  %-40s %8.2f\n", what, a->second / b->second);
}

}  // namespace

int main(int argc, char** argv) {
  psSetThreadMode(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // mkdtemp replaces the X characters in place, so this must be a writable array, and it names the
  // directory from then on.
  char templ[] = "/tmp/vltaclXXXXXX";
  if (mkdtemp(templ) == nullptr) return 1;
  makeFiles(templ, "plain", 10000, false, plainFiles);
  makeFiles(templ, "acl", 1000, true, aclFiles);
  {
    uint64_t size = 0, checksum = 0;
    Attrib attrib{};
    if (psStructACLGetAttrib(aclFiles.specs[0], &attrib, &size, &checksum) != 0 || size != 168)
      printf("note: the temporary directory takes no ACLs; both sets are files without ACLs\n");
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printf("\nRatios (time per file, psStructACLGetAttrib / acl_get_file):\n");
  printRatio(reporter.times, "10 000 files, mode bits only", "BM_oursModeBitsOnly", "BM_aclGetFileModeBitsOnly");
  printRatio(reporter.times, "1 000 files, two named entries", "BM_oursTwoNamedEntries",
             "BM_aclGetFileTwoNamedEntries");
  for (FileSet* set : {&plainFiles, &aclFiles})
    for (fileSpec_t* spec : set->specs) fmDeleteFileSpec(spec);
  std::error_code ec;
  // The error_code overload reports failure without throwing, so a failed removal does not change
  // the exit status.
  std::filesystem::remove_all(templ, ec);
  return 0;
}
