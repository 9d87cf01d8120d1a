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
#include "common/backup/incr_backup_test_support.h"
#include "common/verbs/fs_verbs.h"
#include "common/verbs/txn_verbs.h"
#include "standins/server/serve_test_support.h"
#include "tests/e2e/objectstore_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

long peakRssKB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The plain walk the scan is measured against.
long lstatWalk(const std::string& dir) {
  long count = 0;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return 0;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    std::string path = dir + "/" + e->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    ++count;
    if (S_ISDIR(st.st_mode)) count += lstatWalk(path);
  }
  closedir(d);
  return count;
}

// The vltserver child, the node and the signed-on sessions of one tree size.
class Bench : public serve_test::ServeCase {
 public:
  void TestBody() override {}
  void start() {
    SetUp();
    registerNode("ALPHA", "Secret1");
    server = std::make_unique<serve_test::ServerProcess>(dataDir);
    if (!server->start({})) {
      fprintf(stderr, "vltserver did not start\n");
      exit(1);
    }
  }
  void finish() {
    server->stop();
    TearDown();
  }
  // A session through the relay (or straight to the server without one).
  serve_test::SessionPtr session(int port) {
    snprintf(options.tcpServerAddress, sizeof options.tcpServerAddress, "127.0.0.1");
    options.tcpPort = port;
    serve_test::SessionPtr s(new_SessionObject(&options, 1));
    if (s == nullptr) return s;
    s->sessSetUint16(26, kCommMethodTcpIp);
    s->sessSetUint8(10, 21);
    if (s->sessInit() != 0 || s->sessOpen() != 0) return nullptr;
    if (signOn(s.get(), "ALPHA") != 0 || prove(s.get(), "Secret1") != 0) return nullptr;
    return s;
  }
  std::string scratch() { return root.path(); }

  std::unique_ptr<serve_test::ServerProcess> server;
};

// Directories of filesPerDir files each, ten subdirectories per level.
void makeTree(const std::string& top, int dirs, int filesPerDir, std::vector<std::string>* dirList) {
  mkdir(top.c_str(), 0755);
  dirList->push_back("");
  for (int i = 1; i < dirs; ++i) {
    std::string parent = (*dirList)[static_cast<size_t>((i - 1) / 10)];
    char name[32];
    snprintf(name, sizeof name, "/d%05d", i);
    std::string path = parent + name;
    mkdir((top + path).c_str(), 0755);
    dirList->push_back(path);
  }
  for (const std::string& d : *dirList)
    for (int f = 0; f < filesPerDir; ++f) {
      char name[32];
      snprintf(name, sizeof name, "/f%03d", f);
      FILE* out = fopen((top + d + name).c_str(), "w");
      if (out != nullptr) {
        fputs("benchmark file\n", out);
        fclose(out);
      }
    }
}

// Every directory and file of the tree into the server, unchanged.
bool seed(Sess_o* sess, uint32_t fsId, const std::string& top,
          const std::vector<std::string>& dirs, int filesPerDir) {
  std::vector<objectstore_test::Bytes> verbs;
  auto add = [&](uint8_t type, const std::string& hl, const std::string& ll) {
    objectstore_test::Names n;
    n.fsId = fsId;
    n.objType = type;
    n.hl = hl + "/";
    n.ll = ll.substr(1);
    n.owner = "";
    n.sizeEstimate = 0;
    n.objInfo = incr_test::objInfoOf(top + hl + ll);
    verbs.push_back(objectstore_test::backIns(n));
  };
  for (const std::string& d : dirs) {
    if (!d.empty()) {
      size_t cut = d.rfind('/');
      add(2, d.substr(0, cut), d.substr(cut));
    }
    for (int f = 0; f < filesPerDir; ++f) {
      char name[32];
      snprintf(name, sizeof name, "/f%03d", f);
      add(1, d, name);
    }
  }
  for (size_t at = 0; at < verbs.size(); at += 250) {
    if (cuBeginTxn(sess) != 0) return false;
    for (size_t i = at; i < verbs.size() && i < at + 250; ++i) {
      uint8_t* buffer = sess->sessGetBufferP();
      memcpy(buffer, verbs[i].data(), verbs[i].size());
      if (sess->sessSendVerb(buffer) != 0) return false;
    }
    uint8_t vote = 1, reason = 0;
    if (cuEndTxn(sess, &vote, &reason) != 0 || vote != 1) return false;
  }
  return true;
}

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
  cuFSAdd(sess.get(), top.c_str(), "EXT4", nullptr, 0, '/', 0, 0, 0);
  cuFSQry(sess.get(), nullptr, top.c_str(), 0);
  char fsName[kFsNameMax + 1] = {};
  uint32_t fsId = 0;
  cuGetFSQryResp(sess.get(), fsName, &fsId, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  cuGetFSQryResp(sess.get(), fsName, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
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
