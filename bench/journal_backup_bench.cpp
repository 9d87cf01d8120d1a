// A journal-based incremental of a 200,000-file tree (20,000 directories of
// ten files) whose journal holds 2,000 changed files, against the full
// incremental walk of the same unchanged tree, both against vltserver on
// loopback with the tree seeded once: wall time, microseconds per object of
// the tree, and the ratio of the two, in one run. The journal comes from a
// vltjnld child; the producer records what would be sent.
//
//   journal_backup_bench [dirs filesPerDir entries]
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/incr_tree_bench_support.h"
#include "common/backup/backup_drivers.h"
#include "common/backup/backup_request.h"
#include "common/backup/backup_spec.h"
#include "common/backup/incr_backup.h"
#include "common/backup/journal_client.h"
#include "common/core/operand_parse.h"
#include "common/core/temp_dir_test_support.h"
#include "standins/journal/vltjnld_test_support.h"

namespace {

using namespace incr_bench;

struct Run {
  double seconds = 0;
  long sends = 0;
  int rc = -1;
};

// One run of the driver over the request that prepare fills, with the
// recording producer.
template <typename Prepare>
Run timed(Sess_o* sess, Comm_p* journal, fileSpec_t* spec, Prepare prepare,
          int (*driver)(backupPrivObject_t*, backupSpec*)) {
  Run r;
  incr_test::Recorder recorder;
  incr_test::recorder = &recorder;
  backup::IncrScanCalls calls = incr_test::recordingCalls();
  backup::setIncrScanCalls(&calls);
  backupPrivObject_t* obj = baNewBackupObj(sess, incr_test::recStatus, nullptr, journal, nullptr);
  backupSpec bs = baInitDefaultSpec(spec, 0);
  prepare(bs);
  auto start = Clock::now();
  r.rc = driver(obj, &bs);
  r.seconds = secondsSince(start);
  r.sends = static_cast<long>(recorder.calls.size());
  baDeleteBackupObj(obj);
  fmDeleteFileSpec(spec);
  backup::setIncrScanCalls(nullptr);
  return r;
}

Run fullWalk(Sess_o* sess, const std::string& top, uint32_t fsId) {
  fileSpec_t* spec = fmNewFileSpec(top.c_str(), "/", "/*");
  spec->fsID = fsId;
  return timed(sess, nullptr, spec, [](backupSpec& bs) {
    bs.isEntireFilespace = bs.isFullyWildcarded = bs.isWildcarded = bs.isSubdirsIncluded = 1;
    bs.bUseJournal = 0;
    bs.queryMethod = 1;
  }, baIncremental);
}

Run journaled(Sess_o* sess, const std::string& top, uint32_t fsId, Comm_p* journal) {
  fileSpec_t* spec = parseFullQName((top + "/*").c_str(), nullptr);
  spec->fsID = fsId;
  return timed(sess, journal, spec, [](backupSpec& bs) {
    bs.isFullyWildcarded = bs.isWildcarded = bs.isSubdirsIncluded = 1;
    bs.bUseJournal = 1;
  }, BaJournaled);
}

}  // namespace

int main(int argc, char** argv) {
  const int dirs = argc > 3 ? atoi(argv[1]) : 20000;
  const int filesPerDir = argc > 3 ? atoi(argv[2]) : 10;
  const int entries = argc > 3 ? atoi(argv[3]) : 2000;
  Bench bench;
  bench.start();
  const std::string top = bench.scratch() + "/tree";
  std::vector<std::string> dirList;
  makeTree(top, dirs, filesPerDir, &dirList);
  const long objects = static_cast<long>(dirs) * filesPerDir + dirs - 1;
  serve_test::SessionPtr sess = bench.session(bench.server->port());
  if (sess == nullptr) {
    fprintf(stderr, "no session\n");
    return 1;
  }
  const uint32_t fsId = addFileSpace(sess.get(), top.c_str());
  if (!seed(sess.get(), fsId, top, dirList, filesPerDir)) {
    fprintf(stderr, "seeding failed\n");
    return 1;
  }
  printf("\n%ld objects in %d directories, %d journal entries\n", objects, dirs, entries);

  // The journal: one changed file in each of the first directories.
  core_test::TempDir jnlDir;
  jnld_test::JournalDaemon daemon(jnlDir.path());
  std::string journal;
  for (int i = 0; i < entries; ++i) {
    const std::string& d = dirList[static_cast<size_t>(i) % dirList.size()];
    char name[32];
    snprintf(name, sizeof name, "/f%03d", (i / static_cast<int>(dirList.size())) % filesPerDir);
    journal += "entry / FileChange file 1000 " + top + d + name + "\n";
  }
  daemon.setJournal(journal);
  if (!daemon.start()) {
    fprintf(stderr, "vltjnld did not start\n");
    return 1;
  }
  Comm_p* connection = jnlSignon(nullptr);
  if (connection == nullptr) {
    fprintf(stderr, "no journal connection\n");
    return 1;
  }

  Run full = fullWalk(sess.get(), top, fsId);
  Run jnl = journaled(sess.get(), top, fsId, connection);
  jnlClose(connection);
  const double perFull = full.seconds * 1e6 / static_cast<double>(objects);
  const double perJnl = jnl.seconds * 1e6 / static_cast<double>(objects);
  printf("  %-30s %8.3f s  %7.2f us/object  sends %6ld  rc %d\n", "full incremental walk",
         full.seconds, perFull, full.sends, full.rc);
  printf("  %-30s %8.3f s  %7.2f us/object  sends %6ld  rc %d\n", "journal-based incremental",
         jnl.seconds, perJnl, jnl.sends, jnl.rc);
  printf("  ratio full / journal: %.1f\n", jnl.seconds > 0 ? full.seconds / jnl.seconds : 0.0);
  daemon.stop();
  bench.finish();
  return 0;
}
