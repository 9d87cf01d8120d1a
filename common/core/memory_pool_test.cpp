#include "common/core/memory_pool.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "common/core/tracked_memory.h"
#include "common/messages/log_capture_test_support.h"
#include "common/messages/log_files.h"
#include "common/messages/trace_classes.h"

namespace {

class ErrorLogCapture {
 public:
  ErrorLogCapture() : savedStream(errorLogFile.stream), savedEnabled(errorLogFile.enabled) {
    log_capture::ensureMessageSystem();
    errorLogFile.stream = tmpfile();
    errorLogFile.enabled = 1;
  }
  ~ErrorLogCapture() {
    fclose(errorLogFile.stream);
    errorLogFile.stream = savedStream;
    errorLogFile.enabled = savedEnabled;
  }
  std::string text() const {
    fflush(errorLogFile.stream);
    rewind(errorLogFile.stream);
    std::string all;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, errorLogFile.stream)) > 0) all.append(buffer, n);
    return log_capture::withoutStamps(all);
  }

 private:
  FILE* savedStream;
  int32_t savedEnabled;
};

// Every test starts from an empty table (and override off).
class MemoryPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mpDestroyAll(), 0);
    mpPoolInit();
  }
  void TearDown() override {
    EXPECT_EQ(mpDestroyAll(), 0);
    mpPoolInit();
  }
};

bool inChunk(const core::PoolChunkState& chunk, const void* item) {
  auto* data = static_cast<const unsigned char*>(chunk.data);
  auto* at = static_cast<const unsigned char*>(item);
  return at >= data && at < data + chunk.used + chunk.free;
}

void expectOrderedByFreeBytes(int pool) {
  std::vector<core::PoolChunkState> chunks = core::poolChunks(pool);
  for (size_t i = 1; i < chunks.size(); ++i)
    EXPECT_GE(chunks[i - 1].free, chunks[i].free) << "chunk " << i;
}

TEST_F(MemoryPoolTest, ChunkSizesFollowTheIncrement) {
  struct {
    int incKB;
    int chunkSize;
    int dataSize;
  } const cases[] = {
      {0, 2048, 2032}, {1, 2048, 2028}, {2, 2048, 2024}, {3, 3072, 3044},
      {64, 65536, 65264}, {-7, 2048, 2032},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.incKB);
    int pool = vltpCreate(c.incKB, "a.cpp", 1);
    ASSERT_GE(pool, 1);
    EXPECT_EQ(core::poolChunkSize(pool), c.chunkSize);
    EXPECT_EQ(core::poolChunkDataSize(pool), c.dataSize);
    // A first small item makes one standard chunk.
    ASSERT_NE(mpAlloc(pool, 1), nullptr);
    std::vector<core::PoolChunkState> chunks = core::poolChunks(pool);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].used + chunks[0].free, static_cast<uint32_t>(c.dataSize));
    vltpDestroy(pool, "a.cpp", 2);
  }
}

TEST_F(MemoryPoolTest, AnIncrementTooLargeForAChunkIsRefused) {
  ErrorLogCapture log;
  EXPECT_EQ(vltpCreate(INT32_MAX / 1024 + 1, "a.cpp", 1), -1);
  EXPECT_NE(log.text(), "");
  EXPECT_EQ(core::poolsInUse(), 0);
}

TEST_F(MemoryPoolTest, HandlesStartAtOneAndFreedHandlesComeBackFirst) {
  EXPECT_EQ(vltpCreate(1, "a.cpp", 1), 1);
  EXPECT_EQ(vltpCreate(1, "a.cpp", 2), 2);
  EXPECT_EQ(vltpCreate(1, "a.cpp", 3), 3);
  EXPECT_EQ(core::poolsInUse(), 3);
  vltpDestroy(2, "a.cpp", 4);
  EXPECT_EQ(core::poolsInUse(), 2);
  EXPECT_EQ(mpStatus(2), -1);
  EXPECT_EQ(vltpCreate(1, "a.cpp", 5), 2);
  EXPECT_EQ(vltpCreate(1, "a.cpp", 6), 4);
}

TEST_F(MemoryPoolTest, TableGrowsByOneStepWhenEveryEntryIsInUse) {
  EXPECT_EQ(core::poolTableEntries(), 0);
  for (int expected = 1; expected <= 519; ++expected)
    ASSERT_EQ(vltpCreate(1, "a.cpp", 1), expected);
  EXPECT_EQ(core::poolTableEntries(), 520);
  EXPECT_EQ(vltpCreate(1, "a.cpp", 2), 520);
  EXPECT_EQ(core::poolTableEntries(), 1040);
  // Pools made before the table moved still work.
  EXPECT_NE(mpAlloc(1, 16), nullptr);
  EXPECT_NE(mpAlloc(519, 16), nullptr);
  EXPECT_EQ(vltpCreate(1, "a.cpp", 3), 521);
}

TEST_F(MemoryPoolTest, TestFlagSetsTheGrowthStep) {
  TestFlag_t saved = TEST_MEMPOOLSIZE;
  TEST_MEMPOOLSIZE.on = 1;
  TEST_MEMPOOLSIZE.value = 4;
  for (int expected = 1; expected <= 3; ++expected) EXPECT_EQ(vltpCreate(0, "a.cpp", 1), expected);
  EXPECT_EQ(core::poolTableEntries(), 4);
  EXPECT_EQ(vltpCreate(0, "a.cpp", 2), 4);
  EXPECT_EQ(core::poolTableEntries(), 8);
  // A step of 1 could not even hold handle 1 on creation.
  ASSERT_EQ(mpDestroyAll(), 0);
  mpPoolInit();
  TEST_MEMPOOLSIZE.value = 1;
  EXPECT_EQ(vltpCreate(0, "a.cpp", 3), 1);
  EXPECT_EQ(vltpCreate(0, "a.cpp", 4), 2);
  EXPECT_EQ(core::poolTableEntries(), 3);
  TEST_MEMPOOLSIZE = saved;
}

TEST_F(MemoryPoolTest, ItemsRoundToEightBytesAndFollowEachOther) {
  int pool = vltpCreate(1, "a.cpp", 1);
  struct {
    size_t size;
    uint32_t uses;
  } const cases[] = {{1, 8}, {5, 8}, {8, 8}, {9, 16}, {17, 24}, {100, 104}};
  uint32_t used = 0;
  auto* expectedAt = static_cast<unsigned char*>(nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    auto* item = static_cast<unsigned char*>(mpAlloc(pool, c.size));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(item) % 8, 0u);
    if (expectedAt == nullptr) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(item) % 16, 0u);
    } else {
      EXPECT_EQ(item, expectedAt);
    }
    memset(item, 0xEE, c.size);
    used += c.uses;
    std::vector<core::PoolChunkState> chunks = core::poolChunks(pool);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].used, used);
    EXPECT_EQ(chunks[0].free, 2028u - used);
    expectedAt = item + c.uses;
  }
  vltpDestroy(pool, "a.cpp", 2);
}

TEST_F(MemoryPoolTest, ARequestAboveTheChunkDataSizeGetsAChunkOfExactlyItsSize) {
  int pool = vltpCreate(0, "a.cpp", 1);  // 2032 data bytes
  for (size_t size : {2033, 5000, 5001}) {
    SCOPED_TRACE(size);
    void* item = mpAlloc(pool, size);
    ASSERT_NE(item, nullptr);
    memset(item, 1, size);
    bool found = false;
    for (const core::PoolChunkState& c : core::poolChunks(pool)) {
      if (!inChunk(c, item)) continue;
      found = true;
      EXPECT_EQ(c.data, item);
      EXPECT_EQ(c.used, (size + 7) / 8 * 8);
      EXPECT_EQ(c.free, 0u);
    }
    EXPECT_TRUE(found);
  }
}

// Chunks with 104, 40 and 16 free bytes (in list order), from a pool whose
// chunks hold 2032 bytes.
int poolWithThreeChunks() {
  int pool = vltpCreate(0, "a.cpp", 1);
  mpAlloc(pool, 2032 - 16);
  mpAlloc(pool, 2032 - 40);
  mpAlloc(pool, 2032 - 104);
  return pool;
}

TEST_F(MemoryPoolTest, CarvingIsBestFit) {
  struct {
    size_t size;
    int chunk;  // index in the list before the request; 3 for a new chunk
  } const cases[] = {{12, 2}, {16, 2}, {17, 1}, {40, 1}, {41, 0}, {104, 0}, {105, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    int pool = poolWithThreeChunks();
    std::vector<core::PoolChunkState> before = core::poolChunks(pool);
    ASSERT_EQ(before.size(), 3u);
    ASSERT_EQ(before[0].free, 104u);
    ASSERT_EQ(before[1].free, 40u);
    ASSERT_EQ(before[2].free, 16u);
    void* item = mpAlloc(pool, c.size);
    ASSERT_NE(item, nullptr);
    if (c.chunk < 3) {
      EXPECT_TRUE(inChunk(before[c.chunk], item));
      EXPECT_EQ(item, static_cast<const unsigned char*>(before[c.chunk].data) + before[c.chunk].used);
      EXPECT_EQ(core::poolChunks(pool).size(), 3u);
    } else {
      EXPECT_EQ(core::poolChunks(pool).size(), 4u);
    }
    expectOrderedByFreeBytes(pool);
    vltpDestroy(pool, "a.cpp", 2);
  }
}

TEST_F(MemoryPoolTest, ChunkListStaysOrderedByFreeBytes) {
  int pool = vltpCreate(0, "a.cpp", 1);
  // Sizes that leave chunks with every kind of remainder, in an order that
  // makes both the first and middle chunks fall behind their successors.
  const size_t sizes[] = {1500, 1200, 700, 300, 900, 40, 1000, 8, 600, 250, 1990, 64, 500, 32};
  for (int round = 0; round < 20; ++round) {
    for (size_t size : sizes) {
      ASSERT_NE(mpAlloc(pool, size + static_cast<size_t>(round)), nullptr);
      expectOrderedByFreeBytes(pool);
    }
  }
  uint64_t used = 0;
  for (const core::PoolChunkState& c : core::poolChunks(pool)) used += c.used;
  uint64_t expected = 0;
  for (int round = 0; round < 20; ++round)
    for (size_t size : sizes) expected += (size + round + 7) / 8 * 8;
  EXPECT_EQ(used, expected);
}

TEST_F(MemoryPoolTest, ItemsDoNotOverlap) {
  int pool = vltpCreate(2, "a.cpp", 1);
  std::vector<std::pair<unsigned char*, size_t>> items;
  for (size_t i = 0; i < 3000; ++i) {
    size_t size = 1 + (i * 37) % 300;
    auto* item = static_cast<unsigned char*>(mpAlloc(pool, size));
    ASSERT_NE(item, nullptr);
    memset(item, static_cast<int>(i & 0xFF), size);
    items.emplace_back(item, size);
  }
  for (size_t i = 0; i < items.size(); ++i)
    for (size_t k = 0; k < items[i].second; ++k)
      ASSERT_EQ(items[i].first[k], static_cast<unsigned char>(i & 0xFF)) << i;
}

TEST_F(MemoryPoolTest, StrDupCopiesAndTheEmptyStringUsesNoPoolMemory) {
  int pool = vltpCreate(1, "a.cpp", 1);
  int other = vltpCreate(1, "a.cpp", 2);
  char text[] = "/home/user/file.txt";
  char* copy = mpStrDup(pool, text);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, text);
  EXPECT_STREQ(copy, text);
  text[0] = 'X';
  EXPECT_EQ(copy[0], '/');
  EXPECT_EQ(core::poolChunks(pool)[0].used, 24u);  // 20 bytes with the NUL

  char* empty = mpStrDup(other, "");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], '\0');
  EXPECT_TRUE(core::poolChunks(other).empty());
  EXPECT_EQ(mpStrDup(pool, ""), empty);  // one shared string for every pool
  EXPECT_EQ(mpStrDup(pool, nullptr), nullptr);
}

TEST_F(MemoryPoolTest, InvalidHandlesAndSizesAreLoggedAndChangeNothing) {
  int pool = vltpCreate(1, "a.cpp", 1);
  int gone = vltpCreate(1, "a.cpp", 2);
  vltpDestroy(gone, "a.cpp", 3);
  for (int handle : {0, -1, gone, 520, 100000}) {
    SCOPED_TRACE(handle);
    ErrorLogCapture log;
    EXPECT_EQ(mpAlloc(handle, 8), nullptr);
    EXPECT_EQ(mpStrDup(handle, "abc"), nullptr);
    EXPECT_EQ(mpStatus(handle), -1);
    EXPECT_EQ(mpGetShmPoolID(handle), -1);
    EXPECT_EQ(mpGetShmPoolAddr(handle), nullptr);
    vltpDestroy(handle, "a.cpp", 4);
    EXPECT_NE(log.text().find(std::to_string(handle)), std::string::npos) << log.text();
  }
  for (size_t size : {size_t{0}, SIZE_MAX, static_cast<size_t>(-8), size_t{INT32_MAX}}) {
    SCOPED_TRACE(size);
    ErrorLogCapture log;
    EXPECT_EQ(mpAlloc(pool, size), nullptr);
    EXPECT_NE(log.text(), "");
  }
  EXPECT_TRUE(core::poolChunks(pool).empty());
  EXPECT_EQ(mpStatus(pool), 0);
  EXPECT_EQ(core::poolsInUse(), 1);
}

TEST_F(MemoryPoolTest, AFullPoolAnswersNullUntilSomePoolIsDestroyed) {
#ifndef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "needs the sanitizer's allocation cap to make the C heap fail";
#endif
  int pool = vltpCreate(1, "a.cpp", 1);
  int bystander = vltpCreate(1, "a.cpp", 2);
  int victim = vltpCreate(1, "a.cpp", 3);
  ASSERT_NE(mpAlloc(pool, 8), nullptr);
  EXPECT_EQ(mpStatus(pool), 0);
  // Above the allocation cap of this test program: the chunk cannot be had.
  EXPECT_EQ(mpAlloc(pool, size_t{1536} << 20), nullptr);
  EXPECT_EQ(mpStatus(pool), 1);
  // Even an item that would fit in the first chunk is refused now.
  EXPECT_EQ(mpAlloc(pool, 8), nullptr);
  EXPECT_EQ(mpStrDup(pool, "x"), nullptr);
  // Other pools are not full themselves.
  EXPECT_EQ(mpStatus(bystander), 0);
  EXPECT_NE(mpAlloc(bystander, 8), nullptr);

  vltpDestroy(victim, "a.cpp", 4);
  EXPECT_EQ(mpStatus(pool), 0);
  EXPECT_NE(mpAlloc(pool, 8), nullptr);
}

TEST_F(MemoryPoolTest, OverrideGivesEveryItemAChunkOfItsOwn) {
  mpPoolOverride();
  int pool = vltpCreate(64, "a.cpp", 1);
  void* a = mpAlloc(pool, 1);
  void* b = mpAlloc(pool, 1);
  void* c = mpAlloc(pool, 20);
  ASSERT_TRUE(a && b && c);
  std::vector<core::PoolChunkState> chunks = core::poolChunks(pool);
  ASSERT_EQ(chunks.size(), 3u);
  for (const core::PoolChunkState& chunk : chunks) {
    EXPECT_EQ(chunk.free, 0u);
    EXPECT_TRUE(chunk.data == a || chunk.data == b || chunk.data == c);
  }
  // The point of the override: a write past an item hits the guard behind
  // its chunk, and destroying the pool reports it.
  auto* item = static_cast<unsigned char*>(c);
  unsigned char saved = item[24];
  item[24] = 0;
  {
    ErrorLogCapture log;
    vltpDestroy(pool, "a.cpp", 2);
    EXPECT_NE(log.text().find("Block trailer invalid"), std::string::npos);
  }
  // The damaged chunk was kept; repair and release it by hand.
  item[24] = saved;
  vltFree(item - 16, "a.cpp", 3);
}

// A destroyed pool's chunk waits with its entry for the thread's next pool:
// a pool of the same chunk size starts on it as on a fresh chunk (nothing
// used, every byte free), one of another size gets a chunk of its own, and a
// pool made while the override is on never takes it.
TEST_F(MemoryPoolTest, ADestroyedPoolsChunkStartsTheThreadsNextPoolOfItsSize) {
  int first = vltpCreate(4, "a.cpp", 1);
  ASSERT_NE(mpAlloc(first, 100), nullptr);
  ASSERT_NE(mpStrDup(first, "kept-bytes"), nullptr);
  const void* spare = core::poolChunks(first).at(0).data;
  const int dataSize = core::poolChunkDataSize(first);
  vltpDestroy(first, "a.cpp", 2);

  int same = vltpCreate(4, "a.cpp", 3);
  void* item = mpAlloc(same, 24);
  std::vector<core::PoolChunkState> chunks = core::poolChunks(same);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].data, spare);
  EXPECT_EQ(item, spare);
  EXPECT_EQ(chunks[0].used, 24u);
  EXPECT_EQ(chunks[0].free, static_cast<uint32_t>(dataSize) - 24u);
  vltpDestroy(same, "a.cpp", 4);

  // A run carved in the next pool of that size takes the spare at once, as
  // its first carve would; a pool made beside it gets a chunk of its own.
  const size_t sizes[] = {600, 13, 22};
  void* items[3] = {};
  int run;
  {
    core::PoolHold hold(4, "a.cpp", 9);
    run = hold.handle();
    ASSERT_TRUE(hold.allocRun(sizes, items, 3));
  }
  chunks = core::poolChunks(run);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].data, spare);
  EXPECT_EQ(items[0], spare);
  EXPECT_EQ(items[1], static_cast<const unsigned char*>(spare) + 600);
  EXPECT_EQ(items[2], static_cast<const unsigned char*>(spare) + 616);
  EXPECT_EQ(chunks[0].used, 640u);
  EXPECT_EQ(chunks[0].free, static_cast<uint32_t>(dataSize) - 640u);
  int beside = vltpCreate(4, "a.cpp", 10);
  void* besideItem = mpAlloc(beside, 8);
  ASSERT_NE(besideItem, nullptr);
  EXPECT_FALSE(inChunk(chunks[0], besideItem));
  ASSERT_EQ(core::poolChunks(beside).size(), 1u);
  EXPECT_NE(core::poolChunks(beside)[0].data, spare);
  // The run's pool carves on after the run as from any chunk.
  EXPECT_EQ(mpAlloc(run, 8), static_cast<const unsigned char*>(spare) + 640);
  vltpDestroy(beside, "a.cpp", 11);
  vltpDestroy(run, "a.cpp", 12);

  int other = vltpCreate(8, "a.cpp", 5);
  ASSERT_NE(mpAlloc(other, 24), nullptr);
  const void* otherChunk = core::poolChunks(other).at(0).data;
  EXPECT_NE(otherChunk, spare);
  const int otherSize = core::poolChunkDataSize(other);
  vltpDestroy(other, "a.cpp", 6);

  // An exact chunk of the spare's size, but the override's own.
  mpPoolOverride();
  int exact = vltpCreate(8, "a.cpp", 7);
  void* own = mpAlloc(exact, static_cast<size_t>(otherSize));
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, otherChunk);
  vltpDestroy(exact, "a.cpp", 8);
}

// A run carved under one hold puts each item where the carves one by one put
// theirs, in a pool without a chunk (one carve when the run fits its first
// chunk) and in every other case: a run larger than the chunk, a pool that
// has chunks, a request of 0 bytes (refused with the items after it) and the
// override.
TEST_F(MemoryPoolTest, ARunOfItemsLandsWhereItsCarvesOneByOneWould) {
  struct Case {
    const char* what;
    std::vector<size_t> sizes;
    size_t before;  // bytes carved before the run; 0 leaves the pool without a chunk
    bool override;
  };
  const Case cases[] = {
      {"a record and three names", {600, 13, 22, 15}, 0, false},
      {"exactly the chunk", {4000, 64}, 0, false},
      {"one byte past the chunk", {4000, 65}, 0, false},
      {"a first item past the chunk", {5000, 8}, 0, false},
      {"a pool with a chunk", {600, 13, 22}, 3900, false},
      {"a refused size", {600, 0, 22}, 0, false},
      {"the override", {600, 13}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.override) mpPoolOverride();
    int byOne = vltpCreate(4, "a.cpp", 1);
    int byRun = vltpCreate(4, "a.cpp", 2);
    ASSERT_EQ(core::poolChunkDataSize(byOne), 4064);
    std::vector<const void*> oneByOne, run(c.sizes.size());
    if (c.before != 0) {
      ASSERT_NE(mpAlloc(byOne, c.before), nullptr);
      ASSERT_NE(mpAlloc(byRun, c.before), nullptr);
    }
    bool allOne = true;
    for (size_t size : c.sizes) {
      void* item = allOne ? mpAlloc(byOne, size) : nullptr;
      allOne = allOne && item != nullptr;
      oneByOne.push_back(item);
    }
    bool allRun;
    {
      core::PoolHold hold(byRun);
      allRun = hold.allocRun(c.sizes.data(), const_cast<void**>(run.data()), c.sizes.size());
    }
    EXPECT_EQ(allRun, allOne);
    std::vector<core::PoolChunkState> one = core::poolChunks(byOne), mine = core::poolChunks(byRun);
    ASSERT_EQ(one.size(), mine.size());
    for (size_t k = 0; k < one.size(); ++k) {
      EXPECT_EQ(mine[k].used, one[k].used) << "chunk " << k;
      EXPECT_EQ(mine[k].free, one[k].free) << "chunk " << k;
    }
    // The same chunk (by its place in the list) and offset for each item.
    auto where = [](const std::vector<core::PoolChunkState>& chunks, const void* item) {
      for (size_t k = 0; k < chunks.size(); ++k)
        if (inChunk(chunks[k], item))
          return std::make_pair(static_cast<long>(k),
                                static_cast<const unsigned char*>(item) -
                                    static_cast<const unsigned char*>(chunks[k].data));
      return std::make_pair(-1L, static_cast<long>(item != nullptr));
    };
    for (size_t i = 0; i < c.sizes.size(); ++i)
      EXPECT_EQ(where(mine, run[i]), where(one, oneByOne[i])) << "item " << i;
    vltpDestroy(byOne, "a.cpp", 3);
    vltpDestroy(byRun, "a.cpp", 4);
    if (c.override) {
      // Only a new table ends the override.
      ASSERT_EQ(mpDestroyAll(), 0);
      mpPoolInit();
    }
  }
}

// Two pages, the second unreadable, so that a read past the end of a text
// that ends the first page faults.
class GuardedPage {
 public:
  GuardedPage() : size_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    void* at = mmap(nullptr, 2 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return;
    base_ = static_cast<char*>(at);
    if (mprotect(base_ + size_, size_, PROT_NONE) != 0) {
      munmap(base_, 2 * size_);
      base_ = nullptr;
    }
  }
  ~GuardedPage() {
    if (base_ != nullptr) munmap(base_, 2 * size_);
  }
  GuardedPage(const GuardedPage&) = delete;
  GuardedPage& operator=(const GuardedPage&) = delete;
  char* end() const { return base_ + size_; }  // the first unreadable byte
  bool ok() const { return base_ != nullptr; }

 private:
  size_t size_;
  char* base_ = nullptr;
};

// A text's length, as strlen gives it, from every start within an aligned
// block and for lengths that end in each of the blocks looked at in line and
// beyond them: bytes after the NUL are not zero, so that a block read past it
// must not be taken for the text; and a text whose NUL ends a readable page
// is measured without a read of the page after it.
TEST(PoolText, ALengthIsStrlensFromEveryStartAndNoReadPassesThePage) {
  GuardedPage page;
  ASSERT_TRUE(page.ok());
  for (size_t length = 0; length <= 100; ++length) {
    for (size_t start = 0; start < 16; ++start) {
      alignas(16) char buffer[160];
      memset(buffer, 'x', sizeof buffer);
      buffer[start + length] = '\0';
      ASSERT_EQ(core::textLength(buffer + start), length) << "start " << start << " length " << length;
    }
    char* text = page.end() - 1 - length;
    memset(text, 'y', length);
    text[length] = '\0';
    ASSERT_EQ(core::textLength(text), length) << "at the page's end, length " << length;
  }
}

// A copy of n bytes writes those n and no other, from a source that may end
// a readable page, for every n of the in-line moves (overlapping ones
// included) and past them.
TEST(PoolText, ACopyWritesItsBytesAloneAndReadsNothingPastItsSource) {
  GuardedPage page;
  ASSERT_TRUE(page.ok());
  for (size_t n = 0; n <= 70; ++n) {
    char* from = page.end() - n;
    for (size_t i = 0; i < n; ++i) from[i] = static_cast<char>('a' + i % 26);
    unsigned char to[96];
    memset(to, 0xEE, sizeof to);
    core::copyBytes(to + 8, from, n);
    for (size_t i = 0; i < sizeof to; ++i) {
      const bool inside = i >= 8 && i < 8 + n;
      ASSERT_EQ(to[i], inside ? static_cast<unsigned char>(from[i - 8]) : 0xEE)
          << "n " << n << " byte " << i;
    }
  }
}

#if defined(__SANITIZE_ADDRESS__)
// A chunk kept for the next pool is out of bounds to the address checker,
// as memory given back to the heap would be: an item used after its pool
// was destroyed is still caught.
TEST_F(MemoryPoolTest, AnItemOfADestroyedPoolIsCaughtWhileItsChunkWaits) {
  int pool = vltpCreate(4, "a.cpp", 1);
  auto* item = static_cast<volatile char*>(mpAlloc(pool, 16));
  ASSERT_NE(item, nullptr);
  vltpDestroy(pool, "a.cpp", 2);
  EXPECT_DEATH(item[0] = 'x', "use-after-poison");
}
#endif

TEST_F(MemoryPoolTest, MemoryTraceWalksEveryChunkWithoutChangingResults) {
  unsigned char savedMemory = TR_MEMORY, savedGeneral = TR_GENERAL;
  TR_MEMORY = 1;
  TR_GENERAL = 1;
  int pool = poolWithThreeChunks();
  EXPECT_NE(mpStrDup(pool, "traced"), nullptr);
  EXPECT_EQ(core::poolChunks(pool).size(), 3u);
  vltpDestroy(pool, "a.cpp", 2);  // statistics of three chunks
  vltpDestroy(pool, "a.cpp", 3);  // no longer a pool
  EXPECT_EQ(core::poolsInUse(), 0);
  TR_MEMORY = savedMemory;
  TR_GENERAL = savedGeneral;
}

TEST_F(MemoryPoolTest, DestroyAllStartsAfreshButKeepsThePeak) {
  int peak = mpGetPeakMP();
  std::vector<int> pools;
  for (int i = 0; i < peak + 2; ++i) pools.push_back(vltpCreate(1, "a.cpp", 1));
  EXPECT_EQ(mpGetPeakMP(), peak + 2);
  for (int pool : pools) ASSERT_NE(mpAlloc(pool, 3000), nullptr);
  for (size_t i = 1; i < pools.size(); ++i) vltpDestroy(pools[i], "a.cpp", 2);
  EXPECT_EQ(vltpCreate(1, "a.cpp", 3), pools.back());  // the last one freed
  EXPECT_EQ(mpGetPeakMP(), peak + 2);

  EXPECT_EQ(mpDestroyAll(), 0);  // the sanitizer checks that every chunk went
  EXPECT_EQ(core::poolsInUse(), 0);
  EXPECT_EQ(core::poolTableEntries(), 0);
  mpPoolInit();
  EXPECT_EQ(vltpCreate(1, "a.cpp", 4), 1);
  EXPECT_EQ(mpGetPeakMP(), peak + 2);
}

// What the free hook saw: each chunk's bytes, copied just before it went.
std::vector<std::string>& freedChunks() {
  static std::vector<std::string> chunks;
  return chunks;
}
void recordChunk(const void* chunk, size_t bytes) {
  freedChunks().emplace_back(static_cast<const char*>(chunk), bytes);
}
bool anyFreedChunkHolds(const std::string& text) {
  for (const std::string& chunk : freedChunks())
    if (chunk.find(text) != std::string::npos) return true;
  return false;
}

class PoolSeams : public MemoryPoolTest {
 protected:
  void SetUp() override {
    MemoryPoolTest::SetUp();
    freedChunks().clear();
    core::setPoolChunkFreeHook(recordChunk);
  }
  void TearDown() override {
    core::setPoolChunkFreeHook(nullptr);
    core::failNextPoolCreates(0);
    MemoryPoolTest::TearDown();
  }
};

TEST_F(PoolSeams, AMarkedPoolIsZeroedBeforeEachChunkIsFreedAndAnUnmarkedOneIsNot) {
  int plain = vltpCreate(1, "a.cpp", 1);
  int marked = vltpCreate(1, "a.cpp", 2);
  ASSERT_NE(mpStrDup(plain, "plain-secret"), nullptr);
  ASSERT_NE(mpStrDup(marked, "marked-secret"), nullptr);
  ASSERT_NE(mpAlloc(marked, 5000), nullptr);  // a second chunk of its own
  ASSERT_NE(mpStrDup(marked, "marked-again"), nullptr);
  EXPECT_EQ(mpGetWipeOnDestroy(plain), 0);
  mpSetWipeOnDestroy(marked);
  EXPECT_EQ(mpGetWipeOnDestroy(marked), 1);
  EXPECT_EQ(mpGetWipeOnDestroy(9999), -1);

  vltpDestroy(plain, "a.cpp", 3);
  ASSERT_EQ(freedChunks().size(), 1u);
  EXPECT_TRUE(anyFreedChunkHolds("plain-secret"));  // the hook sees what the heap gets back

  freedChunks().clear();
  vltpDestroy(marked, "a.cpp", 4);
  ASSERT_EQ(freedChunks().size(), 2u);
  for (const std::string& chunk : freedChunks())
    EXPECT_EQ(chunk.find_first_not_of('\0'), std::string::npos);

  // The handle comes back unmarked.
  int again = vltpCreate(1, "a.cpp", 5);
  EXPECT_EQ(again, marked);
  EXPECT_EQ(mpGetWipeOnDestroy(again), 0);
}

TEST_F(PoolSeams, DestroyAllZeroesMarkedPoolsToo) {
  int marked = vltpCreate(1, "a.cpp", 1);
  ASSERT_NE(mpStrDup(marked, "session-key"), nullptr);
  mpSetWipeOnDestroy(marked);
  EXPECT_EQ(mpDestroyAll(), 0);
  mpPoolInit();
  ASSERT_EQ(freedChunks().size(), 1u);
  EXPECT_FALSE(anyFreedChunkHolds("session-key"));
}

TEST_F(PoolSeams, TheNextCreatesFailInProcessAndThenCreateWorksAgain) {
  int inUse = core::poolsInUse();
  core::failNextPoolCreates(2);
  EXPECT_EQ(vltpCreate(1, "a.cpp", 1), -1);
  EXPECT_EQ(vltpCreate(1, "a.cpp", 2), -1);
  EXPECT_EQ(core::poolsInUse(), inUse);
  int pool = vltpCreate(1, "a.cpp", 3);
  EXPECT_NE(pool, -1);
  vltpDestroy(pool, "a.cpp", 4);
}

}  // namespace

namespace {

// The carving rules as a plain model over a list of chunks: best fit by a
// walk, a new chunk at the front, and a carved chunk moved behind the last
// chunk that has more free bytes than it.
struct ModelChunk {
  const unsigned char* data;
  uint32_t used;
  uint32_t free;
};

class PoolModel {
 public:
  explicit PoolModel(uint32_t chunkDataSize) : dataSize_(chunkDataSize) {}

  // The chunk index the walk picks for size bytes, or -1 for a new chunk.
  int pick(size_t size) const {
    uint32_t rounded = round(size);
    if (list_.empty() || list_[0].free < rounded) return -1;
    size_t at = 0;
    while (at + 1 < list_.size() && list_[at + 1].free >= rounded) ++at;
    return static_cast<int>(at);
  }
  const unsigned char* expectedAt(int chunk) const {
    return list_[static_cast<size_t>(chunk)].data + list_[static_cast<size_t>(chunk)].used;
  }
  void carve(int chunk, size_t size, const void* item) {
    uint32_t rounded = round(size);
    size_t at = 0;
    if (chunk < 0) {
      uint32_t bytes = rounded > dataSize_ ? rounded : dataSize_;
      list_.insert(list_.begin(), ModelChunk{static_cast<const unsigned char*>(item), 0, bytes});
    } else {
      at = static_cast<size_t>(chunk);
    }
    ModelChunk c = list_[at];
    c.used += rounded;
    c.free -= rounded;
    list_.erase(list_.begin() + static_cast<long>(at));
    size_t to = at;
    while (to < list_.size() && list_[to].free > c.free) ++to;
    list_.insert(list_.begin() + static_cast<long>(to), c);
  }
  const std::vector<ModelChunk>& list() const { return list_; }

 private:
  static uint32_t round(size_t size) { return static_cast<uint32_t>((size + 7) & ~size_t{7}); }
  uint32_t dataSize_;
  std::vector<ModelChunk> list_;
};

// Pools of many chunks, whose carving finds its chunk without walking
// the list, put every item where the walk would and keep the same list:
// mixed sizes leave every kind of remainder, repeated small requests fill
// old chunks from the best fitting one, and requests above the chunk data
// size add exact chunks.
// Records with their names in turn (a record, then names that fit the old
// chunks' remainders until those are full): the newest chunk takes most
// items while no older one has room.
TEST_F(MemoryPoolTest, ManyChunksCarveAsTheWalkDoes) {
  const size_t recordAndNames[] = {600, 13, 22, 18, 8, 600, 13, 22, 31, 8, 56};
  // 64 KB chunks have buckets in two groups of the top bit map.
  for (bool records : {false, true})
  for (int incKB : {0, 1, 4, 64}) {
    SCOPED_TRACE(incKB);
    SCOPED_TRACE(records ? "records" : "mixed sizes");
    int pool = vltpCreate(incKB, "a.cpp", 1);
    ASSERT_GE(pool, 1);
    PoolModel model(static_cast<uint32_t>(core::poolChunkDataSize(pool)));
    uint32_t seed = 12345;
    for (int i = 0; i < 6000; ++i) {
      seed = seed * 1103515245u + 12345u;
      uint32_t pick = (seed >> 16) % 100;
      size_t size = records     ? recordAndNames[static_cast<size_t>(i) % std::size(recordAndNames)]
                    : pick < 60 ? 1 + (seed >> 8) % 64
                    : pick < 95 ? 100 + (seed >> 8) % 900
                    : pick < 99 ? 1 + (seed >> 8) % 24
                                : static_cast<size_t>(core::poolChunkDataSize(pool)) + 1 + (seed >> 8) % 300;
      int chunk = model.pick(size);
      void* item = mpAlloc(pool, size);
      ASSERT_NE(item, nullptr);
      if (chunk >= 0) {
        ASSERT_EQ(item, model.expectedAt(chunk)) << "request " << i << " of " << size;
      }
      model.carve(chunk, size, item);
      if (i % 500 == 0 || i == 5999) {
        std::vector<core::PoolChunkState> chunks = core::poolChunks(pool);
        ASSERT_EQ(chunks.size(), model.list().size());
        for (size_t k = 0; k < chunks.size(); ++k) {
          ASSERT_EQ(chunks[k].data, model.list()[k].data) << "chunk " << k << " after " << i;
          ASSERT_EQ(chunks[k].used, model.list()[k].used);
          ASSERT_EQ(chunks[k].free, model.list()[k].free);
        }
      }
    }
    EXPECT_GT(model.list().size(), incKB == 64 ? (records ? 8u : 20u) : (records ? 80u : 200u));
    vltpDestroy(pool, "a.cpp", 2);
  }
}

}  // namespace
