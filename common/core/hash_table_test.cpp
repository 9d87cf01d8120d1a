#include "common/core/hash_table.h"

#include <gtest/gtest.h>

#include <cstdint>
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

TEST_F(HashTableTest, AnagramsShareABucketAndCountCollisions) {
  hsTable_t* table = hsCreateHashTable(0);
  int inserted = 0;
  char* abc = hsHashName(table, names, "abc", &inserted);
  char* cab = hsHashName(table, names, "cab", &inserted);
  ASSERT_TRUE(abc && cab);
  EXPECT_NE(abc, cab);
  EXPECT_EQ(inserted, 1);
  EXPECT_EQ(table->collisions, 1u);
  // The second name sits behind the first in the same chain.
  const hsNode_t& bucket = table->buckets[computeHashIndex(499, "abc")];
  EXPECT_EQ(bucket.name, abc);
  ASSERT_NE(bucket.next, nullptr);
  EXPECT_EQ(bucket.next->name, cab);
  EXPECT_EQ(bucket.next->next, nullptr);

  for (uint32_t n = 1; n <= 3; ++n) {
    EXPECT_EQ(hsHashName(table, names, "cab", &inserted), cab);
    EXPECT_EQ(inserted, 0);
    EXPECT_EQ(table->collisions, 1u + n);
  }
  EXPECT_EQ(hsHashName(table, names, "abc", &inserted), abc);
  EXPECT_EQ(table->collisions, 4u);
  EXPECT_EQ(table->lookups, 6u);
  hsDestroyTable(table);
}

TEST_F(HashTableTest, LongChainsKeepEveryNameApart) {
  hsTable_t* table = hsCreateHashTable(1);  // everything in one chain
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) paths.push_back("/fs/dir" + std::to_string(i % 17) + "/f" + std::to_string(i));
  std::set<char*> stored;
  for (const std::string& p : paths) {
    int inserted = 0;
    char* copy = hsHashName(table, names, p.c_str(), &inserted);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(inserted, 1) << p;
    stored.insert(copy);
  }
  EXPECT_EQ(stored.size(), paths.size());
  uint32_t collisionsAfterInserts = table->collisions;
  EXPECT_EQ(collisionsAfterInserts, 300u * 299u / 2u);
  for (const std::string& p : paths) {
    int inserted = 1;
    char* copy = hsHashName(table, names, p.c_str(), &inserted);
    EXPECT_EQ(inserted, 0);
    EXPECT_STREQ(copy, p.c_str());
    EXPECT_EQ(stored.count(copy), 1u);
  }
  // A prefix of a stored name is a different name.
  int inserted = 0;
  EXPECT_NE(hsHashName(table, names, "/fs/dir1", &inserted), nullptr);
  EXPECT_EQ(inserted, 1);
  hsDestroyTable(table);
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

TEST_F(HashTableTest, MemoryTraceOfTheChainsOnDestroy) {
  traceToConsole();
  unsigned char saved = TR_MEMORY;
  TR_MEMORY = 1;
  hsTable_t* table = hsCreateHashTable(3);
  for (int i = 0; i < 40; ++i)
    ASSERT_NE(hsHashName(table, names, std::to_string(i).c_str(), nullptr), nullptr);
  hsDestroyTable(table);
  TR_MEMORY = saved;
  // "0".."9" are 48..57 and "10".."39" 96 + both digits, so modulo 3 each
  // name falls in the bucket of its digit sum: 14, 13 and 13 names. Every
  // insert passes over the whole chain before it: 91 + 78 + 78 collisions.
  const std::vector<std::string> expected = {
      "Hash table: 3 buckets, 40 lookups, 247 collisions.",
      "Bucket 0: chain length 14.",
      "Bucket 1: chain length 13.",
      "Bucket 2: chain length 13.",
      "0 buckets empty; chains longer than 5 in 3 buckets.",
  };
  EXPECT_EQ(statisticsLines(trace_test::consoleText()), expected) << trace_test::consoleText();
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
