// An unchanged whole-file-space incremental of a generated tree against
// vltserver on loopback, seeded once through the insert verb, for each way of
// fetching the server's active objects (one query for all files, one query
// per directory, the disk cache): wall time, microseconds per file, peak RSS
// and the verbs sent. The reference is a plain recursive lstat walk of the
// same tree (and restic, when its program is present).
//
//   incr_backup_bench [small|large|both]   (default both: 20,000 files in
//   2,000 directories, then 200,000 in 20,000)
//
// Each method runs in a child process of its own, so that its peak RSS is its
// own.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/backup/backup_request.h"
#include "common/backup/backup_spec.h"
#include "common/backup/incr_backup.h"
#include "bench/incr_tree_bench_support.h"
#include "common/backup/incr_backup_test_support.h"
#include "common/verbs/fs_verbs.h"
#include "common/verbs/txn_verbs.h"
#include "standins/server/serve_test_support.h"
#include "tests/e2e/objectstore_test_support.h"

namespace {

using namespace incr_bench;

struct Figures {
  double seconds = 0;
  long rssKB = 0;
  long verbs = 0;
  long calls = 0;
  int rc = -1;
};

// One method in a child process; its figures come back through a pipe.
Figures runMethod(Bench& bench, int method, const std::string& top, uint32_t fsId) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    Figures f;
    incr_test::VerbRelay relay(bench.server->port());
    serve_test::SessionPtr sess = bench.session(relay.port());
    incr_test::Recorder recorder;
    incr_test::recorder = &recorder;
    backup::IncrScanCalls calls = incr_test::recordingCalls();
    backup::setIncrScanCalls(&calls);
    backupPrivObject_t* obj =
        sess != nullptr ? baNewBackupObj(sess.get(), incr_test::recStatus, nullptr, nullptr, nullptr)
                        : nullptr;
    if (obj != nullptr) {
      fileSpec_t* spec = fmNewFileSpec(top.c_str(), "/", "/*");
      spec->fsID = fsId;
      backupSpec bs = baInitDefaultSpec(spec, 0);
      bs.isEntireFilespace = bs.isFullyWildcarded = bs.isWildcarded = bs.isSubdirsIncluded = 1;
      bs.bUseJournal = 0;
      bs.queryMethod = static_cast<uint8_t>(method == 1 ? 1 : 2);
      bs.bDiskCache = method == 3 ? 1 : 0;
      snprintf(bs.diskCacheLocation, sizeof bs.diskCacheLocation, "%s",
               bench.scratch().c_str());
      relay.reset();
      recorder.statuses.reserve(1 << 20);
      auto start = Clock::now();
      f.rc = baIncremental(obj, &bs);
      f.seconds = secondsSince(start);
      f.verbs = static_cast<long>(relay.total());
      f.calls = static_cast<long>(recorder.calls.size());
      baDeleteBackupObj(obj);
      fmDeleteFileSpec(spec);
    }
    f.rssKB = peakRssKB();
    (void)!write(pipeFds[1], &f, sizeof f);
    _exit(0);
  }
  close(pipeFds[1]);
  Figures f;
  if (read(pipeFds[0], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) f = {};
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return f;
}

void runSize(int dirs, int filesPerDir) {
  Bench bench;
  bench.start();
  const std::string top = bench.scratch() + "/tree";
  std::vector<std::string> dirList;
  makeTree(top, dirs, filesPerDir, &dirList);
  const long files = static_cast<long>(dirs) * filesPerDir;
  serve_test::SessionPtr sess = bench.session(bench.server->port());
  if (sess == nullptr) {
    fprintf(stderr, "no session\n");
    exit(1);
  }
  const uint32_t fsId = addFileSpace(sess.get(), top.c_str());
  auto seeding = Clock::now();
  if (!seed(sess.get(), fsId, top, dirList, filesPerDir)) {
    fprintf(stderr, "seeding failed\n");
    exit(1);
  }
  printf("\n%ld files in %d directories (seeded in %.1f s)\n", files, dirs, secondsSince(seeding));
  sess.reset();

  auto start = Clock::now();
  long seen = lstatWalk(top);
  const double plain = secondsSince(start);
  printf("  %-26s %8.3f s  %7.2f us/file  (%ld entries)\n", "recursive lstat walk", plain,
         plain * 1e6 / static_cast<double>(files), seen);
  const char* names[] = {"", "queryMethod 1", "queryMethod 2", "disk cache"};
  for (int method = 1; method <= 3; ++method) {
    Figures f = runMethod(bench, method, top, fsId);
    printf("  %-26s %8.3f s  %7.2f us/file  peak RSS %7ld KB  verbs %7ld  sends %ld  rc %d  "
           "ratio to lstat %.1f\n",
           names[method], f.seconds, f.seconds * 1e6 / static_cast<double>(files), f.rssKB,
           f.verbs, f.calls, f.rc, plain > 0 ? f.seconds / plain : 0.0);
  }
  if (system("command -v restic > /dev/null 2>&1") == 0)
    printf("  restic is present: run it by hand on %s for its figure\n", top.c_str());
  else
    printf("  restic: not present\n");
  bench.finish();
}

}  // namespace

int main(int argc, char** argv) {
  std::string which = argc > 1 ? argv[1] : "both";
  if (which == "small" || which == "both") runSize(2000, 10);
  if (which == "large" || which == "both") runSize(20000, 10);
  return 0;
}
