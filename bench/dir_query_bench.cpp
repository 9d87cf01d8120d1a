// The directory query of an incremental backup (BackQry of one directory's
// active files, as vltc sends it per directory) through vltserver on a
// catalogue of 200,000 objects, against the same rows read by a plain
// SQLite lookup of the name index in this process. Prints the milliseconds
// of one query (mean over the queried directories, warm) and their ratio.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/vltserver_bench_support.h"

namespace {

using namespace vltserver_bench;

constexpr int kObjects = 200000;
constexpr int kPerDirectory = 100;
constexpr int kDirectories = kObjects / kPerDirectory;
constexpr int kQueries = 400;
constexpr uint8_t kEndTxn = 0x13;

std::string directoryName(int d) {
  char hl[32];
  snprintf(hl, sizeof hl, "/bench/d%05d", d);
  return hl;
}

// kObjects active files, kPerDirectory to a directory, named as vltc names
// them (hl the directory, ll "/" and the file), in one statement.
bool seed(const std::string& catalogue) {
  sqlite3* db = nullptr;
  int64_t node = 0;
  if (!openCatalogueOf(catalogue, "ALPHA", &db, &node)) return false;
  std::string sql =
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(kObjects - 1) +
      ") INSERT INTO objects (obj_id, node_id, fs_id, repository, obj_type, hl, ll, owner, "
      "description, mgmt_class, copy_group, state, inserted_at, inactivated_at, expires_at, "
      "obj_info, size_estimate, data_length, has_data, volume, sequence, media_class, group_type, "
      "group_obj_id, group_leader, client_data_header) SELECT 4294967297 + i, " +
      std::to_string(node) +
      ", 1, 11, 1, CAST(printf('/bench/d%05d', i / " + std::to_string(kPerDirectory) +
      ") AS BLOB), CAST(printf('/file%06d.dat', i) AS BLOB), CAST('root' AS BLOB), x'', 1, 1, 1, "
      "1700000000, 0, 0, zeroblob(40), 1024, 0, 0, 1, i + 1, 16, 0, 0, 0, x'' FROM n";
  bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// BackQry of the directory's active files, ll "/*", any owner: 4 node, 8
// fsID, 12 objType, 13 hl, 17 ll, 21 copy group, 25 class, 29 owner, 33
// state, 34 defunct, 35 ordering, 36 point in time (none); the strings
// follow the 43 fixed bytes.
std::vector<uint8_t> backQry(const std::string& hl) {
  const std::string ll = "/*", owner = "*";
  std::vector<uint8_t> v(43, 0);
  v[2] = 0x47;
  v[3] = 0xA5;
  auto ref = [&](size_t at, const std::string& text) {
    size_t offset = v.size() - 43;
    v[at] = static_cast<uint8_t>(offset >> 8);
    v[at + 1] = static_cast<uint8_t>(offset);
    v[at + 2] = static_cast<uint8_t>(text.size() >> 8);
    v[at + 3] = static_cast<uint8_t>(text.size());
    v.insert(v.end(), text.begin(), text.end());
  };
  v[11] = 1;  // file space 1
  v[12] = 1;  // files
  ref(13, hl);
  ref(17, ll);
  ref(29, owner);
  v[33] = 1;  // active
  v[0] = static_cast<uint8_t>(v.size() >> 8);
  v[1] = static_cast<uint8_t>(v.size());
  return v;
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  BenchDir dir("dir_query_bench");
  if (dir.path.empty()) return 0;
  const std::string data = dir.path + "/data";
  printf("Directory query (BackQry of one directory's %d files) on a catalogue of %d objects, "
         "vltserver against a plain SQLite index lookup (%d queries, one run):\n",
         kPerDirectory, kObjects, kQueries);
  Server server;
  std::unique_ptr<VerbReader> readerHolder;
  int sock = serveSeeded(data, [&] { return seed(data + "/catalogue.db"); }, &server,
                         &readerHolder);
  if (sock < 0) return 0;
  VerbReader& reader = *readerHolder;

  std::mt19937 pick(7);
  std::vector<std::string> names;
  for (int i = 0; i < kQueries; ++i) names.push_back(directoryName(static_cast<int>(pick() % kDirectories)));

  // One query first, so that the read connection is open and its schema read.
  auto runOne = [&](const std::string& hl) -> bool {
    std::vector<uint8_t> verb = backQry(hl);
    if (!writeAll(sock, verb.data(), verb.size())) return false;
    long answers = 0;
    uint32_t type = 0, length = 0;
    while (reader.next(&type, &length) && type != kEndTxn) ++answers;
    return type == kEndTxn && answers == kPerDirectory;
  };
  if (!runOne(names[0])) {
    printf("  the directory query did not give its %d answers\n", kPerDirectory);
    return 0;
  }
  auto start = Clock::now();
  for (const std::string& hl : names)
    if (!runOne(hl)) {
      printf("  a directory query did not give its %d answers\n", kPerDirectory);
      return 0;
    }
  double ours = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kQueries;
  long peak = server.peakKiB();
  ::close(sock);

  // The reference: the same rows by the same index, a statement prepared once.
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((data + "/catalogue.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    printf("  the catalogue cannot be opened\n");
    return 0;
  }
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT hl, ll, copy_group, mgmt_class, owner, inserted_at, obj_info FROM "
                     "objects WHERE node_id = 1 AND repository = 11 AND fs_id = 1 AND "
                     "obj_type = 1 AND hl = ? AND state = 1 ORDER BY hl, ll, obj_id",
                     -1, &s, nullptr);
  long rows = 0;
  start = Clock::now();
  for (const std::string& hl : names) {
    sqlite3_bind_blob(s, 1, hl.data(), static_cast<int>(hl.size()), SQLITE_STATIC);
    while (sqlite3_step(s) == SQLITE_ROW) {
      rows += sqlite3_column_bytes(s, 1) > 0 ? 1 : 0;
      (void)sqlite3_column_blob(s, 6);
    }
    sqlite3_reset(s);
  }
  double reference =
      std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kQueries;
  sqlite3_finalize(s);
  sqlite3_close(db);
  if (rows != static_cast<long>(kQueries) * kPerDirectory) {
    printf("  the reference read %ld rows\n", rows);
    return 0;
  }
  printf("  vltserver  %8.3f ms per directory query (peak RSS %ld KiB)\n", ours, peak);
  printf("  SQLite     %8.3f ms per index lookup of the same rows\n", reference);
  printf("  ratio %6.2f (above 1: ours is slower)\n", ours / reference);
  return 0;
}
