// The no-query restore stream of vltserver on loopback: one object of 1 GiB,
// then 100,000 objects of 4 KiB, each streamed whole to a reader that drops
// the data (answering the server's EndTxn), against cat of the same data
// files into /dev/null in the same run. Prints MB/s and objects/s of each
// and the ratio of their times, from one run.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/vltserver_bench_support.h"
#include "standins/server/object_store.h"
#include "standins/server/server_constants.h"

namespace {

using namespace vltserver_bench;

constexpr uint64_t kBigSize = uint64_t{1} << 30;
constexpr int kSmallCount = 100000;
constexpr size_t kSmallSize = 4096;
constexpr size_t kRecord = size_t{1} << 20;  // payload bytes per data record of the big file

void put4(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// A data file as the store keeps it: payload records of at most kRecord bytes.
bool writeDataFile(const std::string& data, uint64_t id, uint64_t size, std::vector<uint8_t>& chunk) {
  std::string path = data + "/" + server::ObjectStore::dataFileName(id);
  mkdir((data + "/objects").c_str(), 0700);
  mkdir(path.substr(0, path.rfind('/')).c_str(), 0700);
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  if (fd < 0) return false;
  bool ok = true;
  for (uint64_t at = 0; at < size && ok; at += kRecord) {
    uint32_t n = static_cast<uint32_t>(size - at < kRecord ? size - at : kRecord);
    uint8_t head[server::kDataRecordHeader] = {server::kDataRecordData};
    put4(head + 1, n);
    ok = write(fd, head, sizeof head) == static_cast<ssize_t>(sizeof head) &&
         write(fd, chunk.data(), n) == static_cast<ssize_t>(n);
  }
  close(fd);
  return ok;
}

// count objects of size bytes in file space 1 of ALPHA under /bench/, each
// with its data file; object ids from firstId.
bool seed(const std::string& data, uint64_t firstId, int count, uint64_t size) {
  sqlite3* db = nullptr;
  int64_t node = 0;
  if (!openCatalogueOf(data + "/catalogue.db", "ALPHA", &db, &node)) return false;
  std::vector<uint8_t> chunk(kRecord);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 31 + i / 4093);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  const char* sql =
      "INSERT INTO objects (obj_id, node_id, fs_id, repository, obj_type, hl, ll, owner, "
      "description, mgmt_class, copy_group, state, inserted_at, inactivated_at, expires_at, "
      "obj_info, size_estimate, data_length, has_data, volume, sequence, media_class, group_type, "
      "group_obj_id, group_leader, client_data_header) VALUES (?, ?, 1, 11, 1, ?, ?, 'ann', x'', "
      "1, 1, 1, 1700000000, 0, 0, x'00010203', ?, ?, 1, 1, ?, 16, 0, 0, 0, x'')";
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    uint64_t id = firstId + static_cast<uint64_t>(i);
    char hl[32], ll[32];
    snprintf(hl, sizeof hl, "/bench/d%04d/", i / 1000);
    snprintf(ll, sizeof ll, "f%06d", i);
    sqlite3_bind_int64(s, 1, static_cast<int64_t>(id));
    sqlite3_bind_int64(s, 2, node);
    sqlite3_bind_blob(s, 3, hl, static_cast<int>(strlen(hl)), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 4, ll, static_cast<int>(strlen(ll)), SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 5, static_cast<int64_t>(size));
    sqlite3_bind_int64(s, 6, static_cast<int64_t>(size));
    sqlite3_bind_int64(s, 7, static_cast<int64_t>(id & 0xFFFFFFFF));
    ok = sqlite3_step(s) == SQLITE_DONE && writeDataFile(data, id, size, chunk);
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// NoQueryRestore of everything under /bench/: objects of both kinds, no byte
// limit (a transaction per 256 objects), no confirms, an option block of 4.
std::vector<uint8_t> request() {
  std::vector<uint8_t> v(58, 0);
  v[2] = 0x53;
  v[3] = 0xA5;
  put4(v.data() + 8, 1);
  v[12] = 5;
  v[27] = 2;
  v[29] = 1;  // qualifierCount 1, qualifierStart 0
  v[32] = 2;
  const std::string hl = "/bench/\x18", ll = "\x18";
  v.push_back(0);
  v.push_back(static_cast<uint8_t>(hl.size()));
  v.insert(v.end(), hl.begin(), hl.end());
  v.push_back(0);
  v.push_back(static_cast<uint8_t>(ll.size()));
  v.insert(v.end(), ll.begin(), ll.end());
  const uint32_t optionsAt = static_cast<uint32_t>(v.size() - 58);
  v[42] = static_cast<uint8_t>(optionsAt >> 8);
  v[43] = static_cast<uint8_t>(optionsAt);
  v[45] = 4;
  for (char c : std::string("OPTS")) v.push_back(static_cast<uint8_t>(c));
  v[0] = static_cast<uint8_t>(v.size() >> 8);
  v[1] = static_cast<uint8_t>(v.size());
  return v;
}

struct StreamFigures {
  bool ok = false;
  double seconds = 0;
  uint64_t objects = 0;
  uint64_t bytes = 0;
};

// The whole stream read and dropped.
StreamFigures stream(int sock, VerbReader& reader) {
  StreamFigures f;
  std::vector<uint8_t> ask = request();
  const uint8_t endTxnResp[6] = {0x00, 0x06, 0x54, 0xA5, 1, 0};
  auto start = Clock::now();
  if (!writeAll(sock, ask.data(), ask.size())) return f;
  uint32_t type = 0, length = 0;
  while (reader.next(&type, &length)) {
    if (type == 0x07) {
      f.bytes += length - 4;
    } else if (type == 0xC5 || type == 0x8F) {
      ++f.objects;
    } else if (type == 0x13) {
      if (!writeAll(sock, endTxnResp, sizeof endTxnResp)) return f;
    } else if (type == 0x55) {
      f.ok = reader.data()[4] == 0;
      break;
    }
  }
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return f;
}

// cat of every data file under objects/ into /dev/null: its time.
double catAll(const std::string& data) {
  auto start = Clock::now();
  std::string command = "find '" + data + "/objects' -type f -print0 | xargs -0 cat > /dev/null";
  int rc = runCommand({"sh", "-c", command}, "");
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return rc == 0 ? seconds : -1;
}

void run(const char* what, int count, uint64_t size) {
  BenchDir dir("nqr_stream_bench");
  if (dir.path.empty()) return;
  const std::string data = dir.path + "/data";
  printf("%s:\n", what);
  Server server;
  std::unique_ptr<VerbReader> readerHolder;
  int sock = serveSeeded(data, [&] { return seed(data, server::kFirstObjectId, count, size); },
                         &server, &readerHolder);
  if (sock < 0) return;
  StreamFigures ours = stream(sock, *readerHolder);
  ::close(sock);
  if (!ours.ok || ours.objects != static_cast<uint64_t>(count) ||
      ours.bytes != static_cast<uint64_t>(count) * size) {
    printf("  the stream ended early: %llu objects, %llu bytes\n",
           static_cast<unsigned long long>(ours.objects),
           static_cast<unsigned long long>(ours.bytes));
    return;
  }
  double reference = catAll(data);
  if (reference <= 0) {
    printf("  cat could not run\n");
    return;
  }
  const double mb = static_cast<double>(ours.bytes) / 1e6;
  printf("  vltserver stream %9.1f MB/s %10.0f objects/s\n", mb / ours.seconds,
         count / ours.seconds);
  printf("  cat > /dev/null  %9.1f MB/s %10.0f files/s\n", mb / reference, count / reference);
  printf("  time ratio %5.2f (above 1: the stream is slower)\n", ours.seconds / reference);
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  printf("No-query restore streams through vltserver against cat of the data files (one run)\n");
  run("one object of 1 GiB", 1, kBigSize);
  run("100,000 objects of 4 KiB", kSmallCount, kSmallSize);
  return 0;
}
