// BackQryGroups of a leader with 100,000 members and PITReconQry over
// 200,000 objects through vltserver on loopback, each against the sqlite3
// program reading the same rows of the same catalogue to /dev/null. Prints
// answers per second and peak resident sizes, and their ratios, from one
// run. The server's peak before and after each query shows whether the
// answers were held in memory.
#include <sqlite3.h>
#include <sys/resource.h>
#include <time.h>

#include <filesystem>

#include "bench/vltserver_bench_support.h"

using namespace vltserver_bench;

namespace {

constexpr int kReconObjects = 200000;  // file space 1: half of them gone after kFrom
constexpr int kMembers = 100000;       // file space 2: one leader and its members
// Splits the seeded dates: every object is inserted 1000 seconds before it, and the gone ones
// become inactive 1000 seconds after it, so the reconcile query dated kFrom matches exactly those.
constexpr int64_t kFrom = 1600000000;
// 4294967297, one past what 32 bits can count from zero plus one, so ids must stay 64-bit in the
// binds and in the request.
constexpr uint64_t kFirstId = (uint64_t{1} << 32) + 1;
const uint64_t kLeader = kFirstId + kReconObjects;

// Fills the catalogue in one transaction. The first failed step clears ok, which stops the loops
// and skips the COMMIT; closing the connection then rolls the rows back.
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
      "1, 1, ?, ?, ?, 0, ?, 1024, 0, 0, 1, ?, 16, ?, ?, ?, x'')";
  sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
  sqlite3_stmt* g = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO object_groups (leader_id, member_id, group_type) VALUES (?, ?, 2)",
                     -1, &g, nullptr);
  const std::string info(40, 'a');
  bool ok = true;
  // Adds one object row and, for a nonzero group, its membership row. The leader is passed with
  // group 0 and leader true, so it gets no membership row and is not counted among its own
  // members.
  auto add = [&](uint64_t id, uint32_t fs, int i, bool gone, uint64_t group, bool leader) {
    char hl[32], ll[32];
    // A hundred names share a directory: i = 12345 gives /bench/d0123/ and file012345.dat.
    snprintf(hl, sizeof hl, "/bench/d%04d/", i / 100);
    snprintf(ll, sizeof ll, "file%06d.dat", i);
    // Counts through the 13 placeholders, so the binds below must keep the order of the question
    // marks in the SQL.
    int c = 1;
    sqlite3_bind_int64(s, c++, static_cast<int64_t>(id));
    sqlite3_bind_int64(s, c++, node);
    sqlite3_bind_int64(s, c++, fs);
    // hl and ll are locals of this call, so SQLite copies them; info outlives both statements and
    // is bound without a copy.
    sqlite3_bind_blob(s, c++, hl, static_cast<int>(strlen(hl)), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, c++, ll, static_cast<int>(strlen(ll)), SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, c++, gone ? 2 : 1);
    sqlite3_bind_int64(s, c++, kFrom - 1000);
    sqlite3_bind_int64(s, c++, gone ? kFrom + 1000 : 0);
    sqlite3_bind_blob(s, c++, info.data(), static_cast<int>(info.size()), SQLITE_STATIC);
    sqlite3_bind_int64(s, c++, i + 1);
    sqlite3_bind_int64(s, c++, group != 0 || leader ? 2 : 0);
    sqlite3_bind_int64(s, c++, static_cast<int64_t>(group));
    sqlite3_bind_int64(s, c++, leader ? 1 : 0);
    ok = ok && sqlite3_step(s) == SQLITE_DONE;
    // A stepped statement must be reset before the next call can bind new values to it.
    sqlite3_reset(s);
    if (group != 0) {
      sqlite3_bind_int64(g, 1, static_cast<int64_t>(group));
      sqlite3_bind_int64(g, 2, static_cast<int64_t>(id));
      ok = ok && sqlite3_step(g) == SQLITE_DONE;
      sqlite3_reset(g);
    }
  };
  // Even i are gone, which makes 100,000 of the 200,000, the count the reconcile query is expected
  // to answer.
  for (int i = 0; i < kReconObjects && ok; ++i) add(kFirstId + i, 1, i, i % 2 == 0, 0, false);
  add(kLeader, 2, 0, false, 0, true);
  // Members start at i = 1 because the leader holds i = 0; their ids run from kLeader + 1 to
  // kLeader + 100000.
  for (int i = 1; i <= kMembers && ok; ++i) add(kLeader + i, 2, i, false, kLeader, false);
  // Both statements are finalized before the close, since sqlite3_close refuses a connection that
  // still has open ones.
  sqlite3_finalize(s);
  sqlite3_finalize(g);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// Writes seven bytes in local time, the year high byte first. With the zone at UTC, kFrom is
// 2020-09-13 12:26:40 and gives 07 E4 09 0D 0C 1A 28.
void putDate(uint8_t* at, int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm f;
  localtime_r(&t, &f);
  int year = f.tm_year + 1900;
  at[0] = static_cast<uint8_t>(year >> 8);
  at[1] = static_cast<uint8_t>(year);
  at[2] = static_cast<uint8_t>(f.tm_mon + 1);
  at[3] = static_cast<uint8_t>(f.tm_mday);
  at[4] = static_cast<uint8_t>(f.tm_hour);
  at[5] = static_cast<uint8_t>(f.tm_min);
  at[6] = static_cast<uint8_t>(f.tm_sec);
}

// Sends the query and counts the answers up to the list's EndTxn: seconds,
// or a negative number when the list did not end with expected answers.
double timeQuery(int sock, VerbReader& reader, const std::vector<uint8_t>& query, long expected) {
  // The clock starts before the send, so the server's work ahead of its first answer is included.
  auto start = Clock::now();
  if (!writeAll(sock, query.data(), query.size())) return -1;
  long answers = 0;
  uint32_t type = 0, length = 0;
  while (reader.next(&type, &length) && type != 0x13) ++answers;
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (type != 0x13 || answers != expected) {
    printf("  the list ended after %ld answers, %ld expected\n", answers, expected);
    return -1;
  }
  return seconds;
}

// The sqlite3 program printing the rows to /dev/null: seconds and its peak in KiB.
double timeSqlite(const std::string& db, const std::string& sql, long* peakKiB) {
  // The time covers starting the program as well as its query.
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    execlp("sqlite3", "sqlite3", "-readonly", db.c_str(), sql.c_str(), static_cast<char*>(nullptr));
    // Reached only when execlp fails. _exit leaves alone the stdio buffers inherited from the
    // parent, which exit would print a second time.
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  // wait4 reports the usage of this one child, and Linux gives ru_maxrss in KiB.
  wait4(pid, &status, 0, &usage);
  *peakKiB = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(const char* what, long answers, double ours, long before, long after, double ref,
            long refPeak) {
  printf("%s:\n", what);
  printf("  vltserver %10.0f answers/s   peak RSS %7ld KiB (%ld KiB before the query)\n",
         answers / ours, after, before);
  printf("  sqlite3   %10.0f rows/s      peak RSS %7ld KiB\n", answers / ref, refPeak);
  printf("  time ratio %5.2f (above 1: ours is slower)   peak RSS ratio %5.2f\n", ours / ref,
         static_cast<double>(after) / static_cast<double>(refPeak));
}

}  // namespace

int main() {
  // A write to a closed socket then returns an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  // Declared before the server and the reader, so it is destroyed after them.
  BenchDir dir("object_maint_bench");
  if (dir.path.empty()) return 0;
  const std::string data = dir.path + "/data", db = data + "/catalogue.db";

  printf("Group and reconcile queries through vltserver against sqlite3 reading the rows "
         "(one run)\n");
  Server server;
  std::unique_ptr<VerbReader> readerHolder;
  // One connection serves both queries, so the first list must be read through its EndTxn before
  // the second request is sent.
  int sock = serveSeeded(data, [&] { return seed(db); }, &server, &readerHolder);
  if (sock < 0) return 0;
  VerbReader& reader = *readerHolder;

  // BackQryGroups 254 of the leader: 4 version, 5 node, 9 fsID, 13 owner,
  // 17 groupType, 18 leader, 26 objType, 27 hl, 31 objState, 32 token.
  std::vector<uint8_t> groups(43, 0);
  groups[1] = 43;
  groups[2] = 0x4E;
  groups[3] = 0xA5;
  groups[4] = 2;
  groups[12] = 2;
  groups[17] = 254;
  // The id goes high byte first: 4295167297 becomes 00 00 00 01 00 03 0D 41.
  for (int i = 0; i < 8; ++i) groups[18 + i] = static_cast<uint8_t>(kLeader >> (56 - 8 * i));
  groups[26] = 254;
  groups[31] = 1;
  long before = server.peakKiB();
  double ours = timeQuery(sock, reader, groups, kMembers);
  long after = server.peakKiB();
  if (ours < 0) return 0;
  long refPeak = 0;
  // Joins from the membership rows, so it too returns the members without the leader.
  double ref = timeSqlite(db,
                          "SELECT o.hl, o.ll, o.obj_id, o.copy_group, o.mgmt_class, o.owner, "
                          "o.inserted_at, hex(o.obj_info), g.group_type, g.leader_id FROM "
                          "object_groups g JOIN objects o ON o.obj_id = g.member_id WHERE "
                          "g.leader_id = " + std::to_string(kLeader) + " ORDER BY o.hl, o.ll;",
                          &refPeak);
  if (ref < 0) {
    printf("  sqlite3 could not run\n");
    return 0;
  }
  report("BackQryGroups of a leader with 100,000 members", kMembers, ours, before, after, ref,
         refPeak);

  // PITReconQry action 1 (gone since fromDate): 4 node, 8 fsID, 12 objType,
  // 13 action, 14 fromDate, 21 toDate (zero: now).
  std::vector<uint8_t> recon(44, 0);
  recon[1] = 44;
  recon[2] = 0x4A;
  recon[3] = 0xA5;
  recon[11] = 1;
  recon[12] = 1;
  recon[13] = 1;
  // Fills bytes 14 to 20 and leaves toDate at zero.
  putDate(recon.data() + 14, kFrom);
  // Read again because the peak already includes the group query; only growth beyond it belongs to
  // this one.
  before = server.peakKiB();
  ours = timeQuery(sock, reader, recon, kReconObjects / 2);
  after = server.peakKiB();
  ::close(sock);
  if (ours < 0) return 0;
  // Objects still active pass the date test through inactivated_at = 0, so state = 2 is what
  // narrows the rows to the gone half.
  ref = timeSqlite(db,
                   "SELECT hl, ll, obj_id, volume, sequence, hex(obj_info), obj_type, group_type, "
                   "group_obj_id FROM objects WHERE fs_id = 1 AND repository = 11 AND "
                   "inserted_at <= " + std::to_string(kFrom) +
                       " AND (inactivated_at = 0 OR inactivated_at > " + std::to_string(kFrom) +
                       ") AND state = 2 ORDER BY hl, ll;",
                   &refPeak);
  if (ref < 0) {
    printf("  sqlite3 could not run\n");
    return 0;
  }
  report("PITReconQry over 200,000 objects (100,000 gone)", kReconObjects / 2, ours, before, after,
         ref, refPeak);
  return 0;
}
