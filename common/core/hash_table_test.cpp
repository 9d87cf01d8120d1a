#include "common/core/hash_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/core/memory_pool.h"
#include "common/messages/trace_classes.h"
#include "common/messages/trace_test_support.h"

namespace {

// A fresh trace object per case, so that a case can trace to the console.
class HashTableTest : public trace_test::TraceCase {
 protected:
  void SetUp() override {
    trace_test::TraceCase::SetUp();
    mpPoolInit();
    names = vltpCreate(4, "a.cpp", 1);
    ASSERT_GE(names, 1);
  }
  void TearDown() override {
    vltpDestroy(names, "a.cpp", 2);
    trace_test::TraceCase::TearDown();
  }

  bool inNamePool(const void* p) const {
    for (const core::PoolChunkState& c : core::poolChunks(names)) {
      auto* data = static_cast<const unsigned char*>(c.data);
      if (p >= data && p < data + c.used) return true;
    }
    return false;
  }

  int names = -1;
};

TEST(ComputeHashIndex, SumsTheBytesAsSignedValuesModuloTheBucketCount) {
  struct {
    uint32_t buckets;
    const char* name;
    uint32_t index;
  } const cases[] = {
      {499, "", 0},
      {499, "abc", 294},               // 97 + 98 + 99
      {499, "cab", 294},
      {100, "abc", 94},
      {499, "\xff", 443},              // -1 is 4294967295 as unsigned
      {499, "a\xff", 96},              // 97 - 1
      {499, "\x80\x80", 4294967040u % 499},  // -256
      {1, "/usr/lib/x.so", 0},
      {0, "abc", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(computeHashIndex(c.buckets, c.name), c.index);
  }
}

TEST_F(HashTableTest, ZeroBucketsMeansFourHundredNinetyNine) {
  hsTable_t* table = hsCreateHashTable(0);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->bucketCount, 499u);
  EXPECT_EQ(table->lookups, 0u);
  EXPECT_EQ(table->collisions, 0u);
  for (uint32_t i = 0; i < 499; ++i) ASSERT_EQ(table->buckets[i].name, nullptr);
  hsDestroyTable(table);
  table = hsCreateHashTable(7);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->bucketCount, 7u);
  hsDestroyTable(table);
}

TEST_F(HashTableTest, EqualNamesGiveOneStoredCopy) {
  hsTable_t* table = hsCreateHashTable(0);
  std::string name = "/home/user/docs/report.txt";
  int inserted = -1;
  char* first = hsHashName(table, names, name.c_str(), &inserted);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(inserted, 1);
  EXPECT_NE(first, name.c_str());
  EXPECT_STREQ(first, name.c_str());
  EXPECT_TRUE(inNamePool(first));

  std::string again = name;  // same bytes at another address
  EXPECT_EQ(hsHashName(table, names, again.c_str(), &inserted), first);
  EXPECT_EQ(inserted, 0);
  EXPECT_EQ(hsHashName(table, names, name.c_str(), nullptr), first);
  EXPECT_EQ(table->lookups, 3u);
  EXPECT_EQ(table->collisions, 0u);
  hsDestroyTable(table);
}

// "abc" and the first names "n0", "n1", ... that share its bucket among 499.
std::vector<std::string> namesOfOneBucket(size_t count) {
  std::vector<std::string> found = {"abc"};
  uint32_t bucket = core::hsBucketIndex(499, "abc");
  for (int i = 0; found.size() < count && i < 1000000; ++i) {
    std::string name = "n" + std::to_string(i);
    if (core::hsBucketIndex(499, name.c_str()) == bucket) found.push_back(name);
  }
  return found;
}

TEST_F(HashTableTest, NamesOfOneBucketChainInOrderAndCountCollisions) {
  const std::vector<std::string> chain = namesOfOneBucket(5);
  ASSERT_EQ(chain.size(), 5u);
  hsTable_t* table = hsCreateHashTable(0);
  std::vector<char*> stored;
  uint32_t collisions = 0;
  for (const std::string& name : chain) {
    int inserted = 0;
    stored.push_back(hsHashName(table, names, name.c_str(), &inserted));
    ASSERT_NE(stored.back(), nullptr);
    EXPECT_EQ(inserted, 1);
    collisions += static_cast<uint32_t>(stored.size() - 1);  // every name before it
    EXPECT_EQ(table->collisions, collisions);
  }
  // The first name in the array, the others behind it in insertion order.
  const hsNode_t* node = &table->buckets[core::hsBucketIndex(499, "abc")];
  for (char* name : stored) {
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->name, name);
    node = node->next;
  }
  EXPECT_EQ(node, nullptr);

  // A lookup passes over the names in front of its own.
  for (size_t k = chain.size(); k-- > 0;) {
    int inserted = 1;
    EXPECT_EQ(hsHashName(table, names, chain[k].c_str(), &inserted), stored[k]);
    EXPECT_EQ(inserted, 0);
    collisions += static_cast<uint32_t>(k);
    EXPECT_EQ(table->collisions, collisions);
  }
  EXPECT_EQ(table->lookups, 10u);
  hsDestroyTable(table);
}

// Families of names that a weak hash piles into few buckets: anagrams (a sum
// of bytes), names that differ only in their first byte, in a byte of their
// second word, or in a short tail (a hash that drops a part of the name), and
// runs of one letter.
TEST(HashTableBuckets, NamesThatDifferLittleSpreadOverTheBuckets) {
  std::vector<std::vector<std::string>> families(5);
  std::string letters = "abcdefgh";
  for (int i = 0; i < 64; ++i) {
    families[0].push_back("/data/" + letters);
    std::next_permutation(letters.begin(), letters.end());
    char c = static_cast<char>(33 + i);
    families[1].push_back(std::string(1, c) + "/home/user/docs/report.txt");
    families[2].push_back("/home/u/" + std::string(1, c) + "/docs/report.txt");
    families[3].push_back("/home/user/docs/report" + std::string(1, c));
    families[4].push_back(std::string(static_cast<size_t>(i + 1), 'x'));
  }
  for (const std::vector<std::string>& family : families) {
    SCOPED_TRACE(family.front());
    std::set<uint32_t> buckets;
    for (const std::string& name : family) buckets.insert(core::hsBucketIndex(4096, name.c_str()));
    // 64 names thrown at random into 4096 buckets share one about once.
    EXPECT_GE(buckets.size(), 60u);
  }
}

// Path names of a small tree: 40 users, 17 directories, numbered files.
std::vector<std::string> pathNames(int count) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i)
    paths.push_back("/home/user" + std::to_string(i % 40) + "/dir" + std::to_string(i % 17) +
                    "/f" + std::to_string(i) + ".txt");
  return paths;
}

// Walks every chain (bounded, so that a cycle fails instead of hanging) and
// checks that each name sits in its own bucket, in the order of insertion,
// and that no chain node is lost: the nodes carved from the table's pool are
// those behind the first of each chain and those on the spare list.
void expectChainsSound(const hsTable_t* table, const std::map<const char*, size_t>& order,
                       int tablePool) {
  size_t seen = 0, behindFirst = 0;
  for (uint32_t i = 0; i < table->bucketCount; ++i) {
    size_t last = 0;
    bool first = true;
    for (const hsNode_t* n = &table->buckets[i]; n != nullptr && n->name != nullptr; n = n->next) {
      ASSERT_LE(++seen, order.size()) << "a chain runs on in bucket " << i;
      auto at = order.find(n->name);
      ASSERT_NE(at, order.end()) << "bucket " << i << " holds a name never stored";
      EXPECT_EQ(core::hsBucketIndex(table->bucketCount, n->name), i) << n->name;
      if (!first) {
        EXPECT_GT(at->second, last) << "bucket " << i << " out of insertion order";
        ++behindFirst;
      }
      last = at->second;
      first = false;
    }
  }
  EXPECT_EQ(seen, order.size());
  size_t spare = 0;
  for (const hsNode_t* n = table->spare; n != nullptr; n = n->next)
    ASSERT_LE(++spare, order.size()) << "the spare list runs on";
  uint64_t carved = 0;
  for (const core::PoolChunkState& c : core::poolChunks(tablePool)) carved += c.used;
  EXPECT_EQ(carved, (behindFirst + spare) * sizeof(hsNode_t));
}

TEST_F(HashTableTest, GrowsWhenTheNamesOutnumberTheBucketsAndKeepsEveryName) {
  const std::vector<std::string> paths = pathNames(20000);
  for (uint32_t start : {1u, 2u, 7u, 0u}) {
    SCOPED_TRACE(start);
    hsTable_t* table = hsCreateHashTable(start);
    ASSERT_NE(table, nullptr);
    uint32_t expectedBuckets = start == 0 ? 499 : start;
    std::map<const char*, size_t> order;
    std::vector<char*> stored;
    for (size_t i = 0; i < paths.size(); ++i) {
      int inserted = 0;
      char* copy = hsHashName(table, names, paths[i].c_str(), &inserted);
      ASSERT_NE(copy, nullptr);
      ASSERT_EQ(inserted, 1) << paths[i];
      EXPECT_STREQ(copy, paths[i].c_str());
      order[copy] = i;
      stored.push_back(copy);
      // The count doubles as soon as the names outnumber the buckets.
      if (i + 1 > expectedBuckets) expectedBuckets *= 2;
      ASSERT_EQ(table->bucketCount, expectedBuckets) << "after " << i + 1 << " names";
      // Between inserts, across every growth: the newest name and one from
      // long ago are found again.
      size_t old = (i * 7919) % (i + 1);
      ASSERT_EQ(hsHashName(table, names, paths[old].c_str(), &inserted), stored[old]);
      ASSERT_EQ(inserted, 0);
      ASSERT_EQ(hsHashName(table, names, paths[i].c_str(), &inserted), copy);
    }
    EXPECT_EQ(table->names, paths.size());
    EXPECT_EQ(table->lookups, 3 * paths.size());
    expectChainsSound(table, order, table->pool);
    for (size_t i = 0; i < paths.size(); ++i) {
      int inserted = 1;
      ASSERT_EQ(hsHashName(table, names, paths[i].c_str(), &inserted), stored[i]);
      EXPECT_EQ(inserted, 0);
    }
    // A prefix of a stored name is a different name.
    int inserted = 0;
    EXPECT_NE(hsHashName(table, names, "/home/user1/dir1", &inserted), nullptr);
    EXPECT_EQ(inserted, 1);
    hsDestroyTable(table);
  }
}

TEST_F(HashTableTest, NamesStayInTheCallersPoolAfterTheTableIsGone) {
  hsTable_t* table = hsCreateHashTable(0);
  char* a = hsHashName(table, names, "/var/log/a", nullptr);
  char* b = hsHashName(table, names, "/var/log/b", nullptr);
  int tablePool = table->pool;
  hsDestroyTable(table);
  EXPECT_EQ(mpStatus(tablePool), -1);  // the table's own pool went with it
  // Reading them after the table is gone is what the sanitizer would catch.
  EXPECT_STREQ(a, "/var/log/a");
  EXPECT_STREQ(b, "/var/log/b");
}

// The statistics lines of a destroyed table, from "Hash table: " to the line
// of empty buckets; the pool and heap lines around them are left out.
std::vector<std::string> statisticsLines(const std::string& trace) {
  std::vector<std::string> lines;
  size_t at = trace.find("Hash table: ");
  while (at != std::string::npos && at < trace.size()) {
    size_t end = trace.find('\n', at);
    if (end == std::string::npos) end = trace.size();
    lines.push_back(trace.substr(at, end - at));
    if (lines.back().find("buckets empty") != std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// What a table of startBuckets buckets holds after the names went in, one
// insert each: its bucket count, the chain length of every bucket, and the
// collisions (each insert passes over the names already in its bucket).
struct TableModel {
  uint32_t buckets;
  uint32_t lookups;
  uint32_t collisions = 0;
  std::vector<uint32_t> chains;
  TableModel(uint32_t startBuckets, const std::vector<std::string>& names)
      : buckets(startBuckets), lookups(static_cast<uint32_t>(names.size())) {
    for (size_t k = 0; k < names.size(); ++k) {
      uint32_t bucket = core::hsBucketIndex(buckets, names[k].c_str());
      for (size_t j = 0; j < k; ++j)
        if (core::hsBucketIndex(buckets, names[j].c_str()) == bucket) ++collisions;
      if (k + 1 > buckets) buckets *= 2;
    }
    chains.assign(buckets, 0);
    for (const std::string& name : names) ++chains[core::hsBucketIndex(buckets, name.c_str())];
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out = {"Hash table: " + std::to_string(buckets) + " buckets, " +
                                    std::to_string(lookups) + " lookups, " +
                                    std::to_string(collisions) + " collisions."};
    uint32_t empty = 0, longer = 0;
    for (size_t i = 0; i < chains.size(); ++i) {
      out.push_back("Bucket " + std::to_string(i) + ": chain length " +
                    std::to_string(chains[i]) + ".");
      empty += chains[i] == 0;
      longer += chains[i] > 5;
    }
    out.push_back(std::to_string(empty) + " buckets empty; chains longer than 5 in " +
                  std::to_string(longer) + " buckets.");
    return out;
  }
};

TEST_F(HashTableTest, MemoryTraceOfTheChainsOnDestroy) {
  traceToConsole();
  unsigned char saved = TR_MEMORY;
  TR_MEMORY = 1;
  hsTable_t* empty = hsCreateHashTable(3);
  hsDestroyTable(empty);
  const std::vector<std::string> untouched = {
      "Hash table: 3 buckets, 0 lookups, 0 collisions.",
      "Bucket 0: chain length 0.",
      "Bucket 1: chain length 0.",
      "Bucket 2: chain length 0.",
      "3 buckets empty; chains longer than 5 in 0 buckets.",
  };
  EXPECT_EQ(statisticsLines(trace_test::consoleText()), untouched) << trace_test::consoleText();

  // 40 names in 3 buckets: the table doubles to 48 on the way.
  trace_test::consoleText().clear();
  std::vector<std::string> numbers;
  for (int i = 0; i < 40; ++i) numbers.push_back(std::to_string(i));
  hsTable_t* table = hsCreateHashTable(3);
  for (const std::string& name : numbers)
    ASSERT_NE(hsHashName(table, names, name.c_str(), nullptr), nullptr);
  hsDestroyTable(table);
  TR_MEMORY = saved;
  std::vector<std::string> lines = statisticsLines(trace_test::consoleText());
  ASSERT_FALSE(lines.empty()) << trace_test::consoleText();
  EXPECT_EQ(lines.front().rfind("Hash table: 48 buckets, 40 lookups, ", 0), 0u) << lines.front();
  EXPECT_EQ(lines, TableModel(3, numbers).lines());
}

TEST_F(HashTableTest, EmptyNullAndFailedNames) {
  hsTable_t* table = hsCreateHashTable(0);
  int inserted = 0;
  char* empty = hsHashName(table, names, "", &inserted);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(inserted, 1);
  EXPECT_EQ(hsHashName(table, names, "", &inserted), empty);
  EXPECT_EQ(inserted, 0);

  inserted = 1;
  EXPECT_EQ(hsHashName(table, names, nullptr, &inserted), nullptr);
  EXPECT_EQ(inserted, 0);
  EXPECT_EQ(hsHashName(nullptr, names, "x", &inserted), nullptr);

  // A name pool that cannot take the copy stores nothing.
  EXPECT_EQ(hsHashName(table, -1, "/tmp/x", &inserted), nullptr);
  EXPECT_EQ(inserted, 0);
  char* stored = hsHashName(table, names, "/tmp/x", &inserted);
  EXPECT_NE(stored, nullptr);
  EXPECT_EQ(inserted, 1);
  hsDestroyTable(table);
  hsDestroyTable(nullptr);
}

}  // namespace
