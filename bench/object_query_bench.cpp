// BackActiveQry of 200,000 active objects through vltserver on loopback (a
// child process answering from its catalogue's cursor, one answer verb per
// object) against the sqlite3 program reading the same rows of the same
// catalogue to /dev/null. Prints answers per second and the peak resident
// size of each, and their ratios, from one run. The server's peak before and
// after the query shows whether the answers were held in memory.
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
  sqlite3* db = nullptr;
  int64_t node = 0;
  if (!vltserver_bench::openCatalogueOf(catalogue, "ALPHA", &db, &node)) return false;
  sqlite3_stmt* s = nullptr;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  const char* sql =
      "INSERT INTO objects (obj_id, node_id, fs_id, repository, obj_type, hl, ll, owner, "
      "description, mgmt_class, copy_group, state, inserted_at, inactivated_at, expires_at, "
      "obj_info, size_estimate, data_length, has_data, volume, sequence, media_class, group_type, "
      "group_obj_id, group_leader, client_data_header) VALUES (?, ?, ?, 11, 1, ?, ?, 'ann', x'', "
      "1, 1, 1, 1700000000, 0, 0, ?, 1024, 0, 0, 1, ?, 16, 0, 0, 0, x'')";
  sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
  const std::string info(40, 'a');
  bool ok = true;
  for (int i = 0; i < kObjects && ok; ++i) {
    char hl[32], ll[32];
    snprintf(hl, sizeof hl, "/bench/d%04d/", i / 100);
    snprintf(ll, sizeof ll, "file%06d.dat", i);
    sqlite3_bind_int64(s, 1, (int64_t{1} << 32) + 1 + i);
    sqlite3_bind_int64(s, 2, node);
    sqlite3_bind_int64(s, 3, kFsId);
    sqlite3_bind_blob(s, 4, hl, static_cast<int>(strlen(hl)), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 5, ll, static_cast<int>(strlen(ll)), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 6, info.data(), static_cast<int>(info.size()), SQLITE_STATIC);
    sqlite3_bind_int64(s, 7, i + 1);
    ok = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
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
  return 0;
}
