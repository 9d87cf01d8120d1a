// The backup disk cache against the bare B-tree underneath it, in one run:
// N baCacheAddEntry against N bTree::Insert of the same 80-byte keys and
// 184-byte records (random order), N baCacheInspectEntry against N
// bTree::Search (random order), and one baCacheQuery of the records never
// inspected (every other one) against one full tree walk. The ratio is the
// store's locking, per-thread copying and status posting cost.
// Usage: backup_cache_bench [N] [dir]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/localdb/backup_cache.h"
#include "common/localdb/btree.h"
#include "common/operations/txn_block.h"

namespace {

// Length without the terminating null; buffers and the cache's key size add one for it.
constexpr size_t kKeyLength = 80;

// Seconds on a clock that never steps back, so only differences between two calls mean anything.
double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The fixed seed gives the same keys in the same order on each run. The index in the file name
// keeps them distinct even when the random parts repeat.
std::vector<std::string> makeKeys(size_t n) {
  std::vector<std::string> keys;
  keys.reserve(n);
  std::mt19937_64 rng(42);
  for (size_t i = 0; i < n; ++i) {
    char k[kKeyLength + 1];
    uint64_t r = rng();
    snprintf(k, sizeof k, "/export/home/user%03u/projects/p%05u/src/module%04u/file%010llu.dat",
             unsigned(r % 500), unsigned((r >> 9) % 50000), unsigned((r >> 25) % 10000),
             (unsigned long long)i);
    std::string key(k);
    // The formatted name has 70 characters while the index fits its ten digits, so ten x
    // characters fill it up to 80.
    key.resize(kKeyLength, 'x');
    keys.push_back(key);
  }
  std::shuffle(keys.begin(), keys.end(), rng);
  return keys;
}

// The callback only counts, so the time of WalkTree is close to that of the tree's own traversal.
class CountingTree : public bTree {
 public:
  CountingTree() : bTree(localdb::kBaCacheRecordSize, 0) {}
  int walkCallback(const char*, const void*) override {
    ++count;
    return 0;
  }
  size_t count = 0;
};

// data is the last member of the query argument, which main points at postings.
int posted(int, TxnBlock*, void* data) {
  ++*static_cast<size_t*>(data);
  return 140;
}
// The query hands its argument through to here, and backupObj merely carries the address of main's
// counter. Changing what main puts there means changing this cast too.
int uninspected(const char*, baCacheRecord*, void* arg) {
  ++*static_cast<size_t*>(static_cast<baCacheQueryArg*>(arg)->backupObj);
  return 0;
}

void die(const char* what) {
  perror(what);
  exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  size_t n = argc > 1 ? size_t(atoll(argv[1])) : 1000000;
  std::string dir = argc > 2 ? argv[2] : "/tmp";
  char pattern[4096];
  snprintf(pattern, sizeof pattern, "%s/backup_cache_bench_XXXXXX", dir.c_str());
  // mkdtemp writes the final name into pattern, which is why dir is taken from it afterwards.
  if (mkdtemp(pattern) == nullptr) die("mkdtemp");
  dir = pattern;
  std::vector<std::string> keys = makeKeys(n);
  std::vector<std::string> probes = keys;
  // A second seed makes the lookup order differ from the insertion order, so searches do not
  // simply retrace the inserts.
  std::shuffle(probes.begin(), probes.end(), std::mt19937_64(7));
  Attrib attr{};
  attr.size = 4096;

  double treeInsert, treeSearch, treeWalk;
  {
    CountingTree tree;
    std::string file = dir + "/bare.db";
    if (tree.openBtDb(file.c_str(), 1) != 0) die("openBtDb");
    baCacheRecord record{};
    // The attribute image starts 12 bytes into the record, and the same record is stored under
    // each key.
    baAttribToImage(attr, record.bytes + 12);
    double t = now();
    for (const auto& k : keys)
      if (tree.Insert(k.c_str(), record.bytes) != 0) die("Insert");
    treeInsert = now() - t;
    t = now();
    for (const auto& k : probes)
      if (tree.Search(k.c_str()) == nullptr) die("Search");
    treeSearch = now() - t;
    t = now();
    tree.WalkTree();
    treeWalk = now() - t;
    int rc = 0;
    tree.closeBtDb(&rc, 0);
    unlink(file.c_str());
  }

  double cacheAdd, cacheInspect, cacheQuery;
  size_t postings = 0, called = 0;
  {
    baCache cache(uint16_t(kKeyLength + 1));
    if (cache.baCacheInit(dir.c_str(), "", 0) != 0) die("baCacheInit");
    double t = now();
    for (size_t i = 0; i < n; ++i)
      if (cache.baCacheAddEntry(keys[i].c_str(), &attr, i, 0) != 0) die("baCacheAddEntry");
    cacheAdd = now() - t;
    baCacheRecord record;
    t = now();
    for (size_t i = 0; i < n; ++i)
      if (cache.baCacheInspectEntry(probes[i].c_str(), &record) != 0) die("baCacheInspectEntry");
    cacheInspect = now() - t;
    // Half of the records back to never inspected, for the query.
    for (size_t i = 0; i < n; i += 2) cache.baCacheAddEntry(keys[i].c_str(), &attr, i, 0);
    baCacheQueryArg arg{&called, nullptr, &posted, &postings};
    t = now();
    if (cache.baCacheQuery(&uninspected, &arg, 0, nullptr) != 0) die("baCacheQuery");
    cacheQuery = now() - t;
    cache.baCacheClose(1);
  }
  // rmdir removes only an empty directory, so it has to follow the closing of both stores.
  rmdir(dir.c_str());

  printf("Backup disk cache against the bare B-tree: %zu keys of %zu bytes, records of 184 bytes\n", n,
         kKeyLength);
  printf("%-34s %12s %12s %8s\n", "", "cache", "bare tree", "ratio");
  // Rates divide by n, while the ratio divides times. With 1,000,000 keys, 4 s against 2 s prints
  // 250000/s, 500000/s and 2.00. The query line also divides by all n keys, not by the number
  // posted.
  auto line = [n](const char* what, double ours, double ref) {
    printf("%-34s %10.0f/s %10.0f/s %8.2f\n", what, n / ours, n / ref, ours / ref);
  };
  line("add entry vs insert", cacheAdd, treeInsert);
  line("inspect entry vs search", cacheInspect, treeSearch);
  line("query uninspected vs walk", cacheQuery, treeWalk);
  printf("query: %zu records posted, %zu uninspected\n", postings, called);
  return 0;
}
