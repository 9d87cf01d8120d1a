// The repository's backup-object database against SQLite doing the same
// keyed work, in one run:
//   inserts    N distinct names, each an object version; ours through
//              fmDbObjDbInsertObject, SQLite (WITHOUT ROWID table of key and
//              1768-byte record, one transaction, synchronous off) through
//              the same lookup of the versions key and writes of the id, the
//              global, the object and the versions entries.
//   "*" query  every version of the file space into compact results held
//              in memory (name, fixed fields, information bytes), results/s,
//              the growth of the peak resident set during the query and the
//              bytes each result holds.
//   two nodes  alternating one insert each, every insert opening and
//              closing its node's database (the reopen cost).
// Prints ours, SQLite's and the ratio (ours / SQLite, above 1 ours faster;
// for memory, ours / SQLite's).
// Usage: object_db_bench [names] [alternations] [dir]
#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/platform/threads.h"
#include "common/repository/fm_db_filespace.h"
#include "common/repository/object_db.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void die(const char* what) {
  fprintf(stderr, "object_db_bench: %s failed\n", what);
  exit(1);
}

// The peak resident set is reset, so that each phase reports its own; free
// heap goes back first, so that the phase's memory shows as new pages.
void resetPeak() {
  malloc_trim(0);
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}
long peakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "VmHWM:") == 0) return atol(line.c_str() + 6);
  return 0;
}
long currentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "VmRSS:") == 0) return atol(line.c_str() + 6);
  return 0;
}

std::string nameOf(int i) {
  char ll[32];
  snprintf(ll, sizeof ll, "/f%08d", i);
  return ll;
}

const uint8_t kInfo[64] = {1, 2, 3, 4};

// ---- ours ----

void addFilespace(const std::string& dir, const char* node) {
  fmDbFilespaceDatabase fs;
  if (fs.fmDbFSDbInit(dir.c_str(), 7, 1) != 0 || fs.fmDbFSDbOpen(node, 1, 60, 0) != 0) die("file-space database");
  if (fs.fmDbFSDbAdd("/fs", "EXT4", '/', 21, 0, 0, 0, nullptr) == 0) die("fmDbFSDbAdd");
  fs.fmDbFSDbClose(0, 0);
}

uint64_t oursInsert(fmDbObjectDatabase& db, const std::string& ll) {
  return db.fmDbObjDbInsertObject("/fs", "/dir", ll.c_str(), 1, 0, 0, 0, sizeof kInfo, "owner", "STANDARD",
                                  "STANDARD", "STANDARD", kInfo);
}

// ---- SQLite ----

struct Lite {
  sqlite3* db = nullptr;
  sqlite3_stmt* get = nullptr;
  sqlite3_stmt* put = nullptr;
  uint64_t lastId = 0, count = 0;
  std::vector<uint8_t> record = std::vector<uint8_t>(1768, 0);

  explicit Lite(const std::string& file) {
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) die("sqlite3_open");
    exec("PRAGMA synchronous=OFF");
    exec("CREATE TABLE IF NOT EXISTS e(k TEXT PRIMARY KEY, r BLOB) WITHOUT ROWID");
    sqlite3_prepare_v2(db, "SELECT r FROM e WHERE k=?", -1, &get, nullptr);
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO e VALUES(?,?)", -1, &put, nullptr);
    exec("BEGIN");
    if (read("::0::GLOBALINFO")) {
      memcpy(&lastId, record.data() + 40, 8);
      memcpy(&count, record.data() + 48, 8);
    }
  }
  ~Lite() {
    exec("COMMIT");
    sqlite3_finalize(get);
    sqlite3_finalize(put);
    sqlite3_close(db);
  }
  void exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) die(sql);
  }
  bool read(const std::string& key) {
    sqlite3_bind_text(get, 1, key.c_str(), int(key.size()), SQLITE_STATIC);
    bool found = sqlite3_step(get) == SQLITE_ROW;
    if (found) memcpy(record.data(), sqlite3_column_blob(get, 0), 1768);
    sqlite3_reset(get);
    return found;
  }
  void write(const std::string& key) {
    sqlite3_bind_text(put, 1, key.c_str(), int(key.size()), SQLITE_STATIC);
    sqlite3_bind_blob(put, 2, record.data(), 1768, SQLITE_STATIC);
    if (sqlite3_step(put) != SQLITE_DONE) die("sqlite insert");
    sqlite3_reset(put);
  }
  // The keyed work of one insert of a new name.
  void insert(const std::string& ll) {
    std::string prefix = "::OBJECT::/fs::/dir::" + ll + "::";
    bool existed = read(prefix + "0");
    uint64_t id = ++lastId;
    ++count;
    char text[32];
    snprintf(text, sizeof text, "%u%08u", unsigned(id >> 32), unsigned(id & 0xFFFFFFFFu));
    memset(record.data(), 0, 1768);
    write(std::string("::OBJID::") + text);
    memcpy(record.data() + 40, &lastId, 8);
    memcpy(record.data() + 48, &count, 8);
    write("::0::GLOBALINFO");
    memset(record.data(), 0, 1768);
    memcpy(record.data() + 100, &id, 8);
    memcpy(record.data() + 272, kInfo, sizeof kInfo);
    write(prefix + text);
    if (!existed) memset(record.data(), 0, 1768);
    write(prefix + "0");
  }
};

// A query result as compact as ours: one block of fixed fields, the used
// information bytes and the name.
struct liteResult {
  uint64_t id;
  uint16_t infoLen;
  char* name;
  uint8_t info[1];
};

}  // namespace

int main(int argc, char** argv) {
  int names = argc > 1 ? atoi(argv[1]) : 1000000;
  int alternations = argc > 2 ? atoi(argv[2]) : 1000;
  std::string base = argc > 3 ? argv[3] : "/tmp";
  psSetThreadMode(1);
  char pattern[4096];
  snprintf(pattern, sizeof pattern, "%s/object_db_bench_XXXXXX", base.c_str());
  if (mkdtemp(pattern) == nullptr) die("mkdtemp");
  std::string dir = pattern;
  addFilespace(dir, "N1");
  addFilespace(dir, "N2");

  // Inserts.
  double oursInsertTime, liteInsertTime;
  fmDbObjectDatabase db;
  if (db.fmDbObjDbInit(dir.c_str(), 7, 1) != 0 || db.fmDbObjDbOpen("N1", "", 1, 0, 60, 0) != 0) die("open");
  double start = now();
  for (int i = 0; i < names; ++i)
    if (oursInsert(db, nameOf(i)) == 0) die("fmDbObjDbInsertObject");
  oursInsertTime = now() - start;
  {
    Lite lite(dir + "/lite1.db");
    start = now();
    for (int i = 0; i < names; ++i) lite.insert(nameOf(i));
    liteInsertTime = now() - start;
  }

  // The "*" query.
  resetPeak();
  long before = currentKiB();
  start = now();
  fmDbObjectQueryCriteria c{};
  snprintf(c.fsName, sizeof c.fsName, "/fs");
  snprintf(c.hlName, sizeof c.hlName, "*");
  snprintf(c.llName, sizeof c.llName, "*");
  c.objState = 255;
  c.objType = 254;
  c.groupType = 255;
  fmQueryHandle* q = db.fmDbObjDbQueryBegin(&c);
  if (q == nullptr) die("fmDbObjDbQueryBegin");
  long oursPeak = peakKiB() - before;
  size_t oursHeld = 0;
  fmbDObjectQueryResults* r;
  long oursResults = 0;
  while (db.fmDbObjDbGetNextQueryResult(q, &r) == 0) {
    ++oursResults;
    oursHeld += malloc_usable_size(r);
    fmDbObjectDatabase::freeQueryResult(r);
  }
  db.fmDbObjDbQueryEnd(q);
  double oursQueryTime = now() - start;
  db.fmDbObjDbClose(1, 0);

  resetPeak();
  before = currentKiB();
  long liteResults = 0;
  double liteQueryTime;
  long litePeak;
  size_t liteHeld = 0;
  {
    Lite lite(dir + "/lite1.db");
    start = now();
    sqlite3_stmt* walk;
    sqlite3_prepare_v2(lite.db, "SELECT k, r FROM e WHERE k >= '::OBJECT::/fs::' AND k < '::OBJECT::/fs:;' ORDER BY k",
                       -1, &walk, nullptr);
    std::vector<liteResult*> results;
    while (sqlite3_step(walk) == SQLITE_ROW) {
      const uint8_t* rec = static_cast<const uint8_t*>(sqlite3_column_blob(walk, 1));
      uint64_t id;
      memcpy(&id, rec + 100, 8);
      if (id == 0) continue;  // the versions entry
      const char* key = reinterpret_cast<const char*>(sqlite3_column_text(walk, 0));
      size_t keyLength = strlen(key) + 1;
      liteResult* one = static_cast<liteResult*>(malloc(sizeof(liteResult) + sizeof kInfo + keyLength));
      one->id = id;
      one->infoLen = sizeof kInfo;
      memcpy(one->info, rec + 272, sizeof kInfo);
      one->name = reinterpret_cast<char*>(one->info + sizeof kInfo);
      memcpy(one->name, key, keyLength);
      results.push_back(one);
    }
    sqlite3_finalize(walk);
    litePeak = peakKiB() - before;
    for (liteResult* one : results) {
      ++liteResults;
      liteHeld += malloc_usable_size(one);
      free(one);
    }
    liteQueryTime = now() - start;
  }

  // Two nodes, one insert each in turn.
  start = now();
  {
    fmDbObjectDatabase two;
    if (two.fmDbObjDbInit(dir.c_str(), 7, 1) != 0) die("init");
    for (int i = 0; i < alternations; ++i) {
      for (const char* node : {"N1", "N2"}) {
        if (two.fmDbObjDbOpen(node, "", 1, 0, 60, 0) != 0) die("reopen");
        if (oursInsert(two, "/alt" + nameOf(i)) == 0) die("insert after reopen");
        two.fmDbObjDbClose(0, 0);
      }
    }
  }
  double oursAltTime = now() - start;
  start = now();
  for (int i = 0; i < alternations; ++i)
    for (const char* node : {"1", "2"}) {
      Lite lite(dir + "/lite" + node + ".db");
      lite.insert("/alt" + nameOf(i));
    }
  double liteAltTime = now() - start;

  std::string clean = "rm -rf '" + dir + "'";
  if (system(clean.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());

  printf("backup-object database against SQLite, %d names, %d alternations\n", names, alternations);
  printf("  inserts       ours %12.0f objects/s   SQLite %12.0f objects/s   ratio %8.3f\n", names / oursInsertTime,
         names / liteInsertTime, liteInsertTime / oursInsertTime);
  printf("  \"*\" query     ours %12.0f results/s   SQLite %12.0f results/s   ratio %8.3f  (%ld and %ld results)\n",
         oursResults / oursQueryTime, liteResults / liteQueryTime, liteQueryTime / oursQueryTime, oursResults,
         liteResults);
  printf("  query peak    ours %12ld KiB         SQLite %12ld KiB         ratio %8.3f\n", oursPeak, litePeak,
         litePeak > 0 ? double(oursPeak) / double(litePeak) : 0.0);
  printf("  results held  ours %12zu B/result    SQLite %12zu B/result    ratio %8.3f\n",
         oursResults > 0 ? oursHeld / size_t(oursResults) : 0, liteResults > 0 ? liteHeld / size_t(liteResults) : 0,
         liteHeld > 0 ? double(oursHeld) / double(liteHeld) : 0.0);
  printf("  two nodes     ours %12.0f inserts/s   SQLite %12.0f inserts/s   ratio %8.3f\n",
         2 * alternations / oursAltTime, 2 * alternations / liteAltTime, liteAltTime / oursAltTime);
  return 0;
}
