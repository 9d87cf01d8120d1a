// Open, add and close cycles of the repository's file-space database per
// second, each cycle taking the database's named open lock (holder thread,
// process-local mutex and lock-file flock), against the same cycles with the
// open lock left out and one bare flock on a file of the same directory
// taken around each cycle instead. The ratio is what the named lock costs a
// cycle beyond the flock it rests on.
// Usage: fm_db_lock_bench [cycles] [dir]
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/platform/threads.h"
#include "common/repository/fm_db_filespace.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void die(const char* what) {
  perror(what);
  exit(1);
}

// One cycle: open for the node, add a file space, close.
void cycle(fmDbFilespaceDatabase& db, int takeLock, int i) {
  if (db.fmDbFSDbOpen("BENCH", takeLock, 60, 0) != 0) die("fmDbFSDbOpen");
  std::string name = "/fs" + std::to_string(i);
  if (db.fmDbFSDbAdd(name.c_str(), "EXT4", '/', 21, 0, 0, 0, nullptr) == 0) die("fmDbFSDbAdd");
  db.fmDbFSDbClose(0, 0);
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? atoi(argv[1]) : 500;
  std::string base = argc > 2 ? argv[2] : "/tmp";
  psSetThreadMode(1);
  char pattern[4096];
  snprintf(pattern, sizeof pattern, "%s/fm_db_lock_bench_XXXXXX", base.c_str());
  if (mkdtemp(pattern) == nullptr) die("mkdtemp");
  std::string dir = pattern;

  double named, bare;
  {
    fmDbFilespaceDatabase db;
    if (db.fmDbFSDbInit((dir + "/named").c_str(), 7, 1) != 0) die("fmDbFSDbInit");
    cycle(db, 1, -1);  // creates the store and its first saved copy
    double start = now();
    for (int i = 0; i < n; ++i) cycle(db, 1, i);
    named = now() - start;
  }
  {
    fmDbFilespaceDatabase db;
    if (db.fmDbFSDbInit((dir + "/bare").c_str(), 7, 1) != 0) die("fmDbFSDbInit");
    cycle(db, 0, -1);
    std::string lockFile = db.getDbDirectory() + "/bare.lck";
    double start = now();
    for (int i = 0; i < n; ++i) {
      int fd = open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0 || flock(fd, LOCK_EX) != 0) die("flock");
      cycle(db, 0, i);
      close(fd);
    }
    bare = now() - start;
  }
  std::string clean = "rm -rf '" + dir + "'";
  if (system(clean.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());

  printf("file-space database open/add/close, %d cycles\n", n);
  printf("  with the named open lock : %10.0f cycles/s\n", n / named);
  printf("  with a bare flock        : %10.0f cycles/s\n", n / bare);
  printf("  ratio (named / bare)     : %10.3f\n", (n / named) / (n / bare));
  return 0;
}
