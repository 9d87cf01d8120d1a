// BackActiveQry of 200,000 active objects through vltserver on loopback (a
// child process answering from its catalogue's cursor, one answer verb per
// object) against the sqlite3 program reading the same rows of the same
// catalogue to /dev/null. Prints answers per second and the peak resident
// size of each, and their ratios, from one run. The server's peak before and
// after the query shows whether the answers were held in memory. Then
// `vltc query backup` of the same objects into /dev/null against the raw
// reader of those answers: seconds, peak RSS and their ratios.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/vltserver_bench_support.h"

namespace {

constexpr int kObjects = 200000;
constexpr uint32_t kFsId = 1;
using namespace vltserver_bench;

// 200,000 active files of one file space, as the store keeps their rows.
bool seed(const std::string& catalogue) {
  return vltserver_bench::seedActiveFiles(catalogue, kObjects, kFsId, std::string(40, 'a'),
                                          "file%06d.dat");
}

// vltc query backup of every object into /dev/null against a server on
// the data directory (a port vltc's TCPPORT can name): its seconds and peak
// RSS in KiB, false when it did not run to 0.
bool timeVltc(const std::string& dir, const std::string& data, double* seconds, long* peakKiB) {
  Server server;
  bool started = false;
  for (int attempt = 0; attempt < 40 && !started; ++attempt)
    started = server.start(data, {"--auth", "off"},
                           "127.0.0.1:" + std::to_string(20000 + (getpid() + attempt * 97) % 12000));
  if (!started) return false;
  const std::string install = dir + "/install";
  std::error_code ignored;
  std::filesystem::create_directories(install + "/EN_US", ignored);
  std::filesystem::copy_file(std::string(VLT_BIN_DIR) + "/EN_US/vltclientV3.cat",
                             install + "/EN_US/vltclientV3.cat", ignored);
  std::ofstream(install + "/vlt.sys") << "SERVERNAME local\n  COMMMETHOD TCPIP\n"
                                      << "  TCPSERVERADDRESS 127.0.0.1\n  TCPPORT " << server.port
                                      << "\n  NODENAME ALPHA\n";
  std::ofstream(install + "/vlt.opt") << "SERVERNAME local\n";
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(devNull, 1);
    dup2(devNull, 2);
    if (chdir(install.c_str()) != 0) _exit(126);
    std::string vltDir = "VLT_DIR=" + install, logDir = "VLT_LOG=" + dir,
                libs = std::string("LD_LIBRARY_PATH=") + VLT_BIN_DIR;
    char* env[] = {vltDir.data(), logDir.data(), libs.data(), const_cast<char*>("PATH=/usr/bin:/bin"),
                   nullptr};
    execle(VLTC_PROGRAM, VLTC_PROGRAM, "query", "backup", "/bench/*", "-subdir=yes",
           "-password=Secret1", static_cast<char*>(nullptr), env);
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  wait4(pid, &status, 0, &usage);
  *seconds = std::chrono::duration<double>(Clock::now() - start).count();
  *peakKiB = usage.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  BenchDir dir("object_query_bench");
  if (dir.path.empty()) return 0;
  const std::string data = dir.path + "/data";

  printf("BackActiveQry of %d objects through vltserver against sqlite3 reading the rows "
         "(one run):\n", kObjects);
  Server server;
  std::unique_ptr<VerbReader> readerHolder;
  int sock = serveSeeded(data, [&] { return seed(data + "/catalogue.db"); }, &server, &readerHolder);
  if (sock < 0) return 0;
  VerbReader& reader = *readerHolder;
  long before = server.peakKiB();
  const uint8_t query[9] = {0x00, 0x09, 0x60, 0xA5, 0, 0, 0, kFsId, 1};
  auto start = Clock::now();
  if (!writeAll(sock, query, sizeof query)) return 0;
  long answers = 0;
  uint32_t type = 0, length = 0;
  while (reader.next(&type, &length) && type != 0x13) ++answers;
  double ours = std::chrono::duration<double>(Clock::now() - start).count();
  long after = server.peakKiB();
  ::close(sock);
  if (type != 0x13 || answers != kObjects) {
    printf("  the list ended after %ld answers\n", answers);
    return 0;
  }

  // The reference: the same rows, in the same order, printed by sqlite3.
  start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    std::string db = data + "/catalogue.db";
    execlp("sqlite3", "sqlite3", "-readonly", db.c_str(),
           "SELECT hl, ll, copy_group, mgmt_class, owner, inserted_at, hex(obj_info) FROM objects "
           "WHERE fs_id = 1 AND repository = 11 AND state = 1 AND obj_type = 1 ORDER BY hl, ll;",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  wait4(pid, &status, 0, &usage);
  double reference = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    printf("  sqlite3 could not run\n");
    return 0;
  }
  printf("  vltserver %10.0f answers/s   peak RSS %7ld KiB (%ld KiB before the query)\n",
         answers / ours, after, before);
  printf("  sqlite3   %10.0f rows/s      peak RSS %7ld KiB\n", kObjects / reference,
         usage.ru_maxrss);
  printf("  time ratio %5.2f (above 1: ours is slower)   peak RSS ratio %5.2f\n", ours / reference,
         static_cast<double>(after) / static_cast<double>(usage.ru_maxrss));

  // vltc query backup of the same objects against the raw reader above.
  struct rusage self = {};
  getrusage(RUSAGE_SELF, &self);
  // One server on the data directory at a time.
  kill(server.pid, SIGTERM);
  waitpid(server.pid, &status, 0);
  server.pid = 0;
  double vltcSeconds = 0;
  long vltcPeak = 0;
  printf("vltc query backup of the %d objects into /dev/null against the raw reader of the same "
         "answers (one run):\n", kObjects);
  if (!timeVltc(dir.path, data, &vltcSeconds, &vltcPeak)) {
    printf("  vltc did not end with 0\n");
    return 0;
  }
  printf("  vltc        %8.2f s   peak RSS %7ld KiB\n", vltcSeconds, vltcPeak);
  printf("  raw reader  %8.2f s   peak RSS %7ld KiB\n", ours, self.ru_maxrss);
  printf("  time ratio %5.2f (above 1: vltc is slower)   peak RSS ratio %5.2f\n",
         vltcSeconds / ours, static_cast<double>(vltcPeak) / static_cast<double>(self.ru_maxrss));
  return 0;
}
