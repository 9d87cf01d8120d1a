// kvdGetNextQObj over 100,000 active backup versions that vltserver answers
// from a seeded catalogue, against apicuGetBackQryResp alone reading as many
// answers of the same form from memory. Each side runs in a child process
// of its own, so that its peak resident size is its own. Prints records per
// second, the peak RSS of each and their ratios, from one run (above 1: the
// library's query costs more).
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/api_bench_support.h"
#include "bench/query_stream_bench_support.h"
#include "bench/vltserver_bench_support.h"
#include "common/verbs/attrib_net.h"
#include "common/verbs/query_resp.h"
#include "libraries/api/vltapi.h"

namespace {

constexpr int kObjects = 100000;
using vltserver_bench::Clock;

// The attribute record of an API object: major 8, a 22-byte header, client
// kind 2, a size and no object information.
std::string apiRecord(uint32_t size) {
  std::string r(22, '\0');
  r[0] = 8, r[1] = 9, r[2] = 22, r[5] = 12, r[6] = 7, r[7] = 2;
  query_stream_bench::put4(r, 12, size);
  r[17] = 1;
  return r;
}

// The file space /bench and its active files /dNNNN/fNNNNNN.
bool seed(const std::string& catalogue) {
  sqlite3* db = nullptr;
  int64_t node = 0;
  if (!vltserver_bench::openCatalogueOf(catalogue, "ALPHA", &db, &node)) return false;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  std::string fs =
      "INSERT INTO file_spaces (node_id, fs_id, name, fs_type, fs_info, dir_delimiter, code_page, "
      "occupancy, capacity, back_start_at, back_complete_at, incr_image_at, deleted_at, "
      "saved_timestamp_at, rename_state, max_path_length, object_count, registered_at) VALUES (" +
      std::to_string(node) +
      ", 1, CAST('/bench' AS BLOB), CAST('API:BENCH' AS BLOB), x'', 47, 0, 0, 0, 0, 0, 0, 0, 0, "
      "0, 0, 0, 1700000000)";
  bool ok = sqlite3_exec(db, fs.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* s = nullptr;
  const char* sql =
      "INSERT INTO objects (obj_id, node_id, fs_id, repository, obj_type, hl, ll, owner, "
      "description, mgmt_class, copy_group, state, inserted_at, inactivated_at, expires_at, "
      "obj_info, size_estimate, data_length, has_data, volume, sequence, media_class, group_type, "
      "group_obj_id, group_leader, client_data_header) VALUES (?, ?, 1, 11, 1, ?, ?, '', x'', "
      "1, 1, 1, 1700000000, 0, 0, ?, 1024, 0, 0, 1, ?, 16, 0, 0, 0, x'')";
  ok = ok && sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK;
  const std::string info = apiRecord(1024);
  for (int i = 0; i < kObjects && ok; ++i) {
    char hl[32], ll[32];
    // Stored as the server keeps names: the path with its closing
    // delimiter, the name without its leading one.
    snprintf(hl, sizeof hl, "/d%04d/", i / 100);
    snprintf(ll, sizeof ll, "f%06d", i);
    sqlite3_bind_int64(s, 1, (int64_t{1} << 32) + 1 + i);
    sqlite3_bind_int64(s, 2, node);
    sqlite3_bind_blob(s, 3, hl, static_cast<int>(strlen(hl)), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 4, ll, static_cast<int>(strlen(ll)), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 5, info.data(), static_cast<int>(info.size()), SQLITE_STATIC);
    sqlite3_bind_int64(s, 6, i + 1);
    ok = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// One BackQryRespEnhanced3 answer of the seeded form.
std::string answer() {
  using namespace query_stream_bench;
  std::string v(131, '\0');
  v[2] = 0x4D;
  v[3] = static_cast<char>(0xA5);
  put4(v, 4, 1);
  v[8] = 1;
  put4(v, 17, 1);
  put4(v, 21, 1);
  put4(v, 33, 99);
  v[57] = 0x10;
  v[58] = 1;
  v[59] = 0x07, v[60] = static_cast<char>(0xEA), v[61] = 1, v[62] = 2;
  ref(v, 131, 9, "/d0042");
  ref(v, 131, 13, "/f004242");
  ref(v, 131, 25, "");
  ref(v, 131, 74, apiRecord(1024));
  finish(v);
  return v;
}

long fail(const char* call, int rc) {
  printf("  %s: %d\n", call, rc);
  fflush(stdout);
  return -1;
}

// The library's query, in this process: records read, or -1.
long apiQuery() {
  kvdEnvSetUp setUp{};
  setUp.stVersion = 4;
  if (int16_t rc = kvdSetUp(1, &setUp); rc != 0) return fail("kvdSetUp", rc);
  vltHandle_t h = 0;
  if (int16_t rc = api_bench::startSession(&h); rc != 0) return fail("kvdInitEx", rc);
  kvdObjName name{};
  strcpy(name.fs, "/bench");
  strcpy(name.hl, "/*");
  strcpy(name.ll, "/*");
  name.objType = 1;
  kvdQryBackupData q{};
  q.stVersion = 2;
  q.objName = &name;
  q.objState = VLT_ACTIVE;
  if (int16_t rc = kvdBeginQuery(h, qtBackup, &q); rc != 0) return fail("kvdBeginQuery", rc);
  kvdQryRespBackupData r{};
  r.stVersion = 6;
  DataBlk b{1, sizeof r, 0, reinterpret_cast<char*>(&r), 0};
  long n = 0;
  int16_t rc;
  while ((rc = kvdGetNextQObj(h, &b)) == 2200) ++n;
  kvdEndQuery(h);
  kvdTerminate(h);
  kvdCleanUp(1);
  return rc == 121 ? n : fail("kvdGetNextQObj", rc);
}

// The reader alone over the same number of answers from memory.
long readerAlone() {
  Sess_o* sess = query_stream_bench::openCycleSession(answer());
  if (sess == nullptr) return -1;
  static char hl[kQryHlMax + 1], ll[kQryLlMax + 1];
  static uint8_t info[kMaxObjInfoSize];
  for (long i = 0; i < kObjects; ++i) {
    ApiReturnAttrib attrib{};
    attrib.objInfo = info;
    ServerAttrib server{};
    ApiQueryResp resp{};
    uint32_t fsId = 0;
    int leader = 0;
    uint8_t toc = 0;
    if (apicuGetBackQryResp(sess, &fsId, hl, ll, &attrib, &server, &resp, 0, nullptr, &leader,
                            &toc, 0) != 0)
      return -1;
  }
  return kObjects;
}

struct Run {
  double seconds = 0;
  long records = -1;
  long peakKiB = 0;
};

// f in a child process: its time, what it returned and its peak RSS.
Run inChild(long (*f)()) {
  int fds[2];
  Run run;
  if (pipe(fds) != 0) return run;
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    long n = f();
    if (write(fds[1], &n, sizeof n) != static_cast<ssize_t>(sizeof n)) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  long n = -1;
  if (read(fds[0], &n, sizeof n) != static_cast<ssize_t>(sizeof n)) n = -1;
  close(fds[0]);
  int status = 0;
  struct rusage usage = {};
  wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.records = n;
  run.peakKiB = usage.ru_maxrss;
  return run;
}


}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  vltserver_bench::BenchDir dir("api_query_bench");
  if (dir.path.empty()) return 0;
  const std::string data = dir.path + "/data";
  printf("kvdGetNextQObj over %d backup versions from vltserver against apicuGetBackQryResp "
         "alone over as many answers in memory (one run):\n", kObjects);
  if (vltserver_bench::runCommand({VLTSERVER_PROGRAM, "register-node", "--data-dir", data, "ALPHA",
                                   "--password-file", "-"},
                                  "SECRET1\n") != 0 ||
      !seed(data + "/catalogue.db")) {
    printf("  could not seed the catalogue\n");
    return 0;
  }
  vltserver_bench::Server server;
  const int port = api_bench::startOnOptionsPort(server, data);
  if (port == 0 || !api_bench::install(dir.path + "/install", port)) {
    printf("  vltserver did not start\n");
    return 0;
  }
  Run api = inChild(apiQuery);
  Run alone = inChild(readerAlone);
  if (api.records != kObjects || alone.records != kObjects) {
    printf("  a run failed: %ld and %ld records\n", api.records, alone.records);
    return 0;
  }
  printf("  kvdGetNextQObj       %10.0f records/s   peak RSS %7ld KiB\n", kObjects / api.seconds,
         api.peakKiB);
  printf("  apicuGetBackQryResp  %10.0f records/s   peak RSS %7ld KiB\n", kObjects / alone.seconds,
         alone.peakKiB);
  printf("  time ratio %5.2f (above 1: the library's query is slower)   peak RSS ratio %5.2f\n",
         api.seconds / alone.seconds, static_cast<double>(api.peakKiB) / alone.peakKiB);
  return 0;
}
