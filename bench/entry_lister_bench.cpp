// The GUI's directory lister (GetEntryList, subdirectory probe on) over a
// flat directory of 100,000 files and over a directory of 10,000
// subdirectories (each probed for entries), its verbs drained by a loopback
// reader, against `find DIR -maxdepth 1 | wc -l` on the same directories in
// the same run. Prints entries per second, the ratio of our time to find's
// (above 1 means slower) and the peak RSS. One run of each; the machine is
// shared, so the figures move from run to run.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "common/comm/comm_object.h"
#include "common/comm/session.h"
#include "common/core/anchor.h"
#include "common/core/memory_pool.h"
#include "common/core/operand_parse.h"
#include "common/core/thread_data.h"
#include "common/core/thread_manager.h"
#include "common/files/file_spec.h"
#include "common/options/client_options.h"
#include "programs/vltagent/query_direntry.h"

namespace {

// Times GetEntryList against the find command on two generated directories, one of plain files and
// one of subdirectories. The lister writes its verbs to a real TCP session, and Drain's thread
// reads them at the other end so that the sender does not block on a full socket. Main sets up the
// pool, thread and anchor state before any session exists, then starts the drain to learn its
// port, opens the agent session to it and runs compare on each directory. At the end the session
// must close before the drain is stopped, since the reader ends only when its connection does.
constexpr int kFlatEntries = 100000;
constexpr int kTreeDirs = 10000;

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A high-water mark for this process, in KB on Linux: it never falls, so the second line's figure
// includes the first run. The memory of the find child process is not counted.
long peakRssKB() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void noCleanUp(void*) {}

// Reads and drops whatever the agent session sends, counting the bytes.
struct Drain {
  int listener = -1;
  uint16_t port = 0;
  // Atomic because the reader thread adds to it while main loads it.
  std::atomic<long> bytes{0};
  std::thread reader;
  // Binds to loopback with port 0, so the kernel picks a free port, which getsockname then reads
  // back. Listening starts before the thread does, so a client may connect before accept is
  // reached. False if bind or listen fails.
  bool start() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0)
      return false;
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    reader = std::thread([this] {
      // One connection is served; the loop below ends when the peer closes it or a read fails.
      int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      char buffer[65536];
      for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        bytes += n;
      }
      close(fd);
    });
    return true;
  }
  // The join waits for the reader to see its connection end, so the sending session must be
  // deleted before this is called.
  void stop() {
    if (reader.joinable()) reader.join();
    close(listener);
  }
};

// find prints the starting directory too: 100,000 files give 100,001 lines, hence the subtraction.
long findCount(const std::string& dir) {
  std::string command = "find '" + dir + "' -maxdepth 1 | wc -l";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return 0;
  long n = 0;
  if (fscanf(p, "%ld", &n) != 1) n = 0;
  pclose(p);
  return n - 1;  // the directory itself
}

// find runs first because its count is the entry number for both rates. Its time includes starting
// the shell, find and wc. If find takes 0.05 s and ours 0.10 s for 100,000 entries, the rates are
// 2,000,000 and 1,000,000 per second and the ratio is 2.00.
void compare(const char* title, const std::string& dir, Sess_o* serverSess, Sess_o* agentSess) {
  auto start = std::chrono::steady_clock::now();
  long found = findCount(dir);
  double findTime = seconds(start);
  int rc = 0;
  fileSpec_t* spec = parseBackOperand((dir + "/*").c_str(), &rc, 0);
  if (spec == nullptr) {
    printf("%s: no file specification (%d)\n", title, rc);
    return;
  }
  fmSetFileName(spec, "");
  start = std::chrono::steady_clock::now();
  rc = GetEntryList(serverSess, agentSess, nullptr, 0, spec, kCliFuncBackup, 1, 0, 0, 1, 1,
                    nullptr);
  // Flushed inside the timed span, so that verbs still held in the session's buffer count towards
  // our time.
  agentSess->sessFlushVerb();
  double ourTime = seconds(start);
  fmDeleteFileSpec(spec);
  printf("%-34s ours %9.0f entries/s (rc %d)  find %9.0f entries/s (%ld)  ratio %5.2f  "
         "peak RSS %ld KB\n",
         title, found / ourTime, rc, found / findTime, found, ourTime / findTime, peakRssKB());
}

}  // namespace

int main() {
  mpPoolInit();
  psSetThreadMode(1);
  pkTSDinit();
  tsdCleanUp_t table[kTsdCleanUpEntries] = {};
  // Slots 0 to 2 stay null; the others get a function that does nothing.
  for (int i = 3; i < kTsdCleanUpEntries; ++i) table[i] = noCleanUp;
  Thread_o* mgr = new_ThreadMgrObject(table);
  DccAnchor anchor;
  // The global points at a local of main, so it is valid only until main returns.
  GAnchorP = &anchor;
  anchor.store(0, mgr);

  char pattern[] = "/tmp/vlt_listbench_XXXXXX";
  // mkdtemp replaces the X characters in place, so the pattern is a writable array and root is
  // copied from it afterwards.
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string root = pattern;
  printf("building the directories under %s ...\n", root.c_str());
  const std::string flat = root + "/flat", tree = root + "/tree";
  mkdir(flat.c_str(), 0755);
  for (int i = 0; i < kFlatEntries; ++i) {
    int fd = open((flat + "/file" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0) close(fd);
  }
  mkdir(tree.c_str(), 0755);
  for (int i = 0; i < kTreeDirs; ++i) {
    std::string d = tree + "/dir" + std::to_string(i);
    mkdir(d.c_str(), 0755);
    // Only even-numbered subdirectories get a file, so the probe meets 5,000 with an entry and
    // 5,000 empty ones.
    if (i % 2 == 0) {
      int fd = open((d + "/f").c_str(), O_CREAT | O_WRONLY, 0644);
      if (fd >= 0) close(fd);
    }
  }

  Drain drain;
  if (!drain.start()) return 1;
  clientOptions options{CLBackup};
  options.tcpBuffSize = 32768;
  snprintf(options.tcpServerAddress, sizeof options.tcpServerAddress, "%s", "127.0.0.1");
  // Known only once drain.start has returned.
  options.tcpPort = drain.port;
  Sess_o* agentSess = new_SessionObject(&options, 0);
  agentSess->sessSetUint16(26, kCommMethodTcpIp);
  if (agentSess->sessInit() != 0 || agentSess->sessOpen() != 0) {
    printf("no loopback connection\n");
    return 1;
  }
  clientOptions serverOptions{CLBackup};
  Sess_o* serverSess = new_SessionObject(&serverOptions, 1);

  compare("flat directory, 100,000 files", flat, serverSess, agentSess);
  compare("10,000 subdirectories, probed", tree, serverSess, agentSess);
  printf("verb bytes sent: %ld\n", drain.bytes.load());

  // Closing this end lets the reader's loop finish; with the order reversed, drain.stop would wait
  // for ever.
  delete_SessionObject(agentSess);
  drain.stop();
  delete_SessionObject(serverSess);
  // Selects the overload that reports errors instead of throwing, so a failed removal does not end
  // the program.
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return 0;
}
