// The B-tree file against SQLite on the same keyed work, in one run:
// N inserts of 80-byte path-like keys with 184-byte records (the disk
// cache's), in sorted and in random order, N lookups in random order and one
// full walk. SQLite gets a WITHOUT ROWID table keyed by the text, prepared
// statements, one transaction and synchronous off. Prints operations per
// second, file sizes and ours/SQLite ratios. Usage: btree_bench [N] [dir]
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "common/localdb/btree.h"

namespace {

constexpr size_t kKeyLength = 80;
constexpr uint16_t kRecordSize = 184;

// Wall time, so waiting on the disk counts. The steady clock keeps a clock adjustment from skewing
// a difference.
double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long long fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

// The fixed seed gives the same keys for the same n. The index i at the end of each path keeps the
// keys distinct, which the walk checks need: with a repeated key, SQLite's REPLACE would leave
// fewer rows than keys.
std::vector<std::string> makeKeys(size_t n) {
  std::vector<std::string> keys;
  keys.reserve(n);
  std::mt19937_64 rng(42);
  for (size_t i = 0; i < n; ++i) {
    char k[kKeyLength + 1];
    uint64_t r = rng();
    // With r = 1000 and i = 7: 1000 % 500 gives user000, 1000 >> 9 = 1 gives p00001, 1000 >> 25 =
    // 0 gives module0000, and the path ends in file0000000007.dat.
    snprintf(k, sizeof k, "/export/home/user%03u/projects/p%05u/src/module%04u/file%010llu.dat",
             unsigned(r % 500), unsigned((r >> 9) % 50000), unsigned((r >> 25) % 10000), (unsigned long long)i);
    std::string key(k);
    // At these field widths the path has 70 characters, so ten x are added.
    key.resize(kKeyLength, 'x');
    keys.push_back(key);
  }
  return keys;
}

// Byte j is (i * 31 + j) modulo 256: for i = 10 the record starts 54, 55, 56. i is the position in
// the insert order, not the key's number, so a key's record can differ between the two orders,
// while both engines store the same bytes for the same order.
void recordFor(size_t i, uint8_t* out) {
  for (size_t j = 0; j < kRecordSize; ++j) out[j] = uint8_t(i * 31 + j);
}

class CountingTree : public bTree {
 public:
  CountingTree() : bTree(kRecordSize, 0) {}
  // Reads the first byte of key and record so that the walk touches both, as the SQLite walk does.
  // Nothing resets count, so a second walk on one object would add to the first.
  int walkCallback(const char* key, const void* data) override {
    ++count;
    sum += uint8_t(key[0]) + *static_cast<const uint8_t*>(data);
    return 0;
  }
  size_t count = 0;
  uint64_t sum = 0;
};

struct Figures {
  double sortedInsert = 0, randomInsert = 0, lookup = 0, walk = 0;  // operations per second
  long long sortedSize = 0, randomSize = 0;
};

bool die(const char* what) {
  fprintf(stderr, "btree_bench: %s failed\n", what);
  exit(1);
}

double insertTree(const std::string& path, const std::vector<const std::string*>& order) {
  unlink(path.c_str());
  CountingTree tree;
  if (tree.openBtDb(path.c_str(), 1) != 0) die("openBtDb");
  uint8_t record[kRecordSize];
  // The clock starts once the file is open and is read again after the close, so the rate includes
  // the work closeBtDb does. insertSqlite likewise counts its commit and close.
  double start = now();
  for (size_t i = 0; i < order.size(); ++i) {
    recordFor(i, record);
    if (tree.Insert(order[i]->c_str(), record) != 0) die("Insert");
  }
  int rc = 0;
  tree.closeBtDb(&rc, 0);
  if (rc != 0) die("closeBtDb");
  return double(order.size()) / (now() - start);
}

Figures runTree(const std::string& dir, const std::vector<const std::string*>& sorted,
                const std::vector<const std::string*>& shuffled, const std::vector<const std::string*>& probes) {
  Figures f;
  std::string a = dir + "/sorted.btree", b = dir + "/random.btree";
  f.sortedInsert = insertTree(a, sorted);
  f.randomInsert = insertTree(b, shuffled);
  // insertTree has closed both files by now. The lookups and the walk below use only the tree
  // built in random order.
  f.sortedSize = fileSize(a);
  f.randomSize = fileSize(b);
  CountingTree tree;
  if (tree.openBtDb(b.c_str(), 0) != 0) die("openBtDb");
  double start = now();
  for (const std::string* key : probes)
    if (tree.Search(key->c_str()) == nullptr) die("Search");
  f.lookup = double(probes.size()) / (now() - start);
  start = now();
  // WalkTree has to come first in the condition, since it fills count through walkCallback.
  if (tree.WalkTree() != 0 || tree.count != sorted.size()) die("WalkTree");
  f.walk = double(tree.count) / (now() - start);
  tree.closeBtDb(nullptr, 0);
  unlink(a.c_str());
  unlink(b.c_str());
  return f;
}

void exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) die(sql);
}

sqlite3* openSqlite(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) die("sqlite3_open");
  // This setting belongs to the connection and is not stored in the file, so each open sets it
  // again.
  exec(db, "PRAGMA synchronous=OFF");
  return db;
}

double insertSqlite(const std::string& path, const std::vector<const std::string*>& order) {
  unlink(path.c_str());
  sqlite3* db = openSqlite(path);
  exec(db, "CREATE TABLE t (k TEXT PRIMARY KEY, v BLOB) WITHOUT ROWID");
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO t VALUES (?, ?)", -1, &st, nullptr) != SQLITE_OK) die("prepare");
  uint8_t record[kRecordSize];
  double start = now();
  exec(db, "BEGIN");
  for (size_t i = 0; i < order.size(); ++i) {
    recordFor(i, record);
    // SQLITE_STATIC makes SQLite use the caller's buffers without copying, so they must stay valid
    // and unchanged through the step. record is refilled only after the reset.
    sqlite3_bind_text(st, 1, order[i]->data(), int(order[i]->size()), SQLITE_STATIC);
    sqlite3_bind_blob(st, 2, record, kRecordSize, SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_DONE) die("insert step");
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(st);
  }
  exec(db, "COMMIT");
  sqlite3_finalize(st);
  sqlite3_close(db);
  return double(order.size()) / (now() - start);
}

Figures runSqlite(const std::string& dir, const std::vector<const std::string*>& sorted,
                  const std::vector<const std::string*>& shuffled, const std::vector<const std::string*>& probes) {
  Figures f;
  std::string a = dir + "/sorted.sqlite", b = dir + "/random.sqlite";
  f.sortedInsert = insertSqlite(a, sorted);
  f.randomInsert = insertSqlite(b, shuffled);
  f.sortedSize = fileSize(a);
  f.randomSize = fileSize(b);
  sqlite3* db = openSqlite(b);
  // One transaction keeps the read lock across the lookups, so each SELECT need not take and
  // release it.
  exec(db, "BEGIN");
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT v FROM t WHERE k = ?", -1, &st, nullptr) != SQLITE_OK) die("prepare");
  double start = now();
  for (const std::string* key : probes) {
    sqlite3_bind_text(st, 1, key->data(), int(key->size()), SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_ROW) die("lookup step");
    sqlite3_reset(st);
  }
  f.lookup = double(probes.size()) / (now() - start);
  sqlite3_finalize(st);
  // A WITHOUT ROWID table is stored in primary key order, so ORDER BY k needs no separate sort.
  if (sqlite3_prepare_v2(db, "SELECT k, v FROM t ORDER BY k", -1, &st, nullptr) != SQLITE_OK) die("prepare");
  size_t count = 0;
  uint64_t sum = 0;
  start = now();
  while (sqlite3_step(st) == SQLITE_ROW) {
    ++count;
    sum += *sqlite3_column_text(st, 0) + *static_cast<const uint8_t*>(sqlite3_column_blob(st, 1));
  }
  f.walk = double(count) / (now() - start);
  if (count != sorted.size()) die("walk");
  sqlite3_finalize(st);
  exec(db, "COMMIT");
  sqlite3_close(db);
  unlink(a.c_str());
  unlink(b.c_str());
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  size_t n = argc > 1 ? size_t(atoll(argv[1])) : 1000000;
  std::string dir = argc > 2 ? argv[2] : "/tmp";
  char pattern[4096];
  snprintf(pattern, sizeof pattern, "%s/btree_bench_XXXXXX", dir.c_str());
  if (mkdtemp(pattern) == nullptr) die("mkdtemp");
  dir = pattern;

  std::vector<std::string> keys = makeKeys(n);
  // These hold pointers into keys, so keys must not grow or be destroyed while they are in use.
  // Sorting and shuffling move pointers, not strings.
  std::vector<const std::string*> sorted, shuffled, probes;
  for (const auto& k : keys) sorted.push_back(&k);
  std::sort(sorted.begin(), sorted.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  shuffled = sorted;
  // One generator serves both shuffles and runs on between them, so the lookups do not follow the
  // insert order. Each key is still probed exactly once.
  std::mt19937_64 rng(7);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  probes = sorted;
  std::shuffle(probes.begin(), probes.end(), rng);

  Figures ours = runTree(dir, sorted, shuffled, probes);
  Figures ref = runSqlite(dir, sorted, shuffled, probes);
  // rmdir needs an empty directory; both runs have unlinked their files before this.
  rmdir(dir.c_str());

  printf("B-tree file against SQLite: %zu keys of %zu bytes, records of %u bytes\n", n, kKeyLength,
         unsigned(kRecordSize));
  printf("%-22s %14s %14s %8s\n", "", "ours", "SQLite", "ratio");
  // The ratio is ours / SQLite: 300000/s against 200000/s prints 1.50. Above 1 means faster here,
  // but larger in the size lines below.
  auto line = [](const char* what, double a, double b) { printf("%-22s %12.0f/s %12.0f/s %8.2f\n", what, a, b, a / b); };
  line("insert, sorted", ours.sortedInsert, ref.sortedInsert);
  line("insert, random", ours.randomInsert, ref.randomInsert);
  line("lookup, random", ours.lookup, ref.lookup);
  line("walk", ours.walk, ref.walk);
  auto size = [](const char* what, long long a, long long b) {
    printf("%-22s %12.1fMB %12.1fMB %8.2f\n", what, a / 1e6, b / 1e6, double(a) / double(b));
  };
  size("file size, sorted", ours.sortedSize, ref.sortedSize);
  size("file size, random", ours.randomSize, ref.randomSize);
  return 0;
}
