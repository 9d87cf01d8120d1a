// The slot table, the LRU stack and the cache fields of the subfile cache,
// on an object without files.
#include <gtest/gtest.h>

#include <vector>

#include "common/localdb/subfile_test_support.h"

namespace {

using subfile_test::BareObject;

// enter() puts each entry on top and stack() lists from the top down, so the order is the reverse
// of entering. The steps then take an entry from the bottom, the top and the middle, since each
// rewrites different neighbours and a different end.
TEST(SubfileLru, InsertRemoveAndMoveKeepBothEnds) {
  BareObject dc(1024, 1 << 20);
  int a = dc.enter("/a", 10);
  int b = dc.enter("/bb", 10);
  int c = dc.enter("/ccc", 10);
  EXPECT_EQ(dc.stack(), (std::vector<int>{c, b, a}));
  EXPECT_EQ(dc.header()->lruBottom, a);
  EXPECT_EQ(dc->ccLruMoveToTop(dc.get(), a), 0);
  EXPECT_EQ(dc.stack(), (std::vector<int>{a, c, b}));
  EXPECT_EQ(dc.header()->lruBottom, b);
  EXPECT_EQ(dc->ccLruMoveToTop(dc.get(), a), 0);  // the top stays
  EXPECT_EQ(dc.stack(), (std::vector<int>{a, c, b}));
  EXPECT_EQ(dc->ccLruRemove(dc.get(), c), 0);  // the middle
  EXPECT_EQ(dc.stack(), (std::vector<int>{a, b}));
  EXPECT_EQ(dc->ccLruRemove(dc.get(), b), 0);  // the bottom
  EXPECT_EQ(dc.stack(), (std::vector<int>{a}));
  EXPECT_EQ(dc.header()->lruBottom, a);
  // Removing the last entry must set both ends to -1; an empty stack in that state still counts as
  // valid.
  EXPECT_EQ(dc->ccLruRemove(dc.get(), a), 0);  // the last
  EXPECT_EQ(dc.header()->lruTop, -1);
  EXPECT_EQ(dc.header()->lruBottom, -1);
  EXPECT_EQ(dc->ccLruStackIsValid(dc.get()), 1);
}

TEST(SubfileLru, MovingAnEntryOffTheStackIsABrokenStack) {
  BareObject dc(1024, 1 << 20);
  dc.enter("/a", 10);
  int b = dc.enter("/bb", 10);
  ASSERT_EQ(dc->ccLruRemove(dc.get(), b), 0);
  // With /ccc entered after the removal, the stack is not empty and has a top other than b, so the
  // move really has to deal with an entry that is on no chain.
  dc.enter("/ccc", 10);
  EXPECT_EQ(dc->ccLruMoveToTop(dc.get(), b), 4527);
}

TEST(SubfileLru, ValidityWalkFindsLoopsAndStrayLinks) {
  BareObject dc(64, 1 << 20);
  int a = dc.enter("/a", 10);
  int b = dc.enter("/bb", 10);
  int c = dc.enter("/ccc", 10);
  ASSERT_EQ(dc->ccLruStackIsValid(dc.get()), 1);
  ccHashEntry* middle = dc->ccGetHashEntry(dc.get(), b);
  middle->next = c;  // c -> b -> c -> ...: never reaches the bottom a
  EXPECT_EQ(dc->ccLruStackIsValid(dc.get()), 0);
  // 63 is the last index of the 64-slot table, so a range check alone would accept it; the walk
  // has to notice that the slot is empty.
  middle->next = 63;  // a slot without an entry
  EXPECT_EQ(dc->ccLruStackIsValid(dc.get()), 0);
  middle->next = a;
  EXPECT_EQ(dc->ccLruStackIsValid(dc.get()), 1);
}

// One percent of 1000000 is 10000, so usage may reach 990000. With 980000 used, asking for 10000
// lands exactly on that limit and is not over; 10001 is over by 1, and 30000 by 20000.
TEST(SubfileSpace, SpaceNeededKeepsOnePercentFree) {
  BareObject dc(1024, 1000000);
  dc.header()->bytesUsed = 980000;
  struct {
    uint64_t asked;
    uint64_t over;
  } rows[] = {{0, 0}, {10000, 0}, {10001, 1}, {30000, 20000}};
  for (const auto& row : rows)
    EXPECT_EQ(dc->ccLruSpaceNeeded(dc.get(), row.asked), row.over) << row.asked;
}

TEST(SubfileSpace, ReclaimOverBusyEntriesOnlyFails) {
  BareObject dc(1024, 1 << 20);
  EXPECT_EQ(dc->ccReclaim(dc.get(), 1), 4528);  // empty stack
  dc.enter("/a", 10, 1, 1);
  dc.enter("/bb", 10, 1, 1);
  // Both entries are busy, so reclaiming finds no victim: it fails and must leave the two on the
  // stack.
  EXPECT_EQ(dc->ccReclaim(dc.get(), 1), 4528);
  EXPECT_EQ(dc.stack().size(), 2u);
}

TEST(SubfileFields, FieldsByNumber) {
  BareObject dc(1024, 1 << 20);
  int32_t slots = 0;
  EXPECT_EQ(dc->ccGetCacheField(dc.get(), kCcFieldSlots, &slots), 0);
  EXPECT_EQ(slots, 1024);
  uint32_t window = 0;
  EXPECT_EQ(dc->ccGetCacheField(dc.get(), kCcFieldWindow, &window), 0);
  EXPECT_EQ(window, 16u);
  int size = 0;
  EXPECT_EQ(dc->ccGetCacheField(dc.get(), kCcFieldHeaderSize, &size), 0);
  EXPECT_EQ(size, 40);
  for (int field : {0, 1, 4, 5, 7, 20, 23}) EXPECT_EQ(dc->ccGetCacheField(dc.get(), field, &size), 109);
  // Direction 0 adds and 1 subtracts: 100 - 40 leaves 60. Another direction, or a field that may
  // not be counted such as the slots, gives 109.
  EXPECT_EQ(dc->ccIncrCacheField(dc.get(), kCcFieldBytesUsed, 0, 100), 0);
  EXPECT_EQ(dc->ccIncrCacheField(dc.get(), kCcFieldBytesUsed, 1, 40), 0);
  EXPECT_EQ(dc.header()->bytesUsed, 60u);
  EXPECT_EQ(dc->ccIncrCacheField(dc.get(), kCcFieldBytesUsed, 2, 1), 109);
  EXPECT_EQ(dc->ccIncrCacheField(dc.get(), kCcFieldSlots, 0, 1), 109);
}

TEST(SubfileFields, EpochWrapsToOne) {
  BareObject dc(1024, 1 << 20);
  dc.header()->epoch = 0xFFFFFFFEu;
  dc->ccNewEpoch(dc.get());
  EXPECT_EQ(dc.header()->epoch, 0xFFFFFFFFu);
  // Epoch 0 is skipped when the counter wraps.
  dc->ccNewEpoch(dc.get());
  EXPECT_EQ(dc.header()->epoch, 1u);
}

// The rows run on one entry and build on each other: mark 3 sets busy, 2 sets dirty, 1 clears
// dirty and 4 clears busy. Mark 2 therefore still expects the busy flag set by the row before it.
TEST(SubfileMarks, MarksSetDirtyAndBusy) {
  BareObject dc(1024, 1 << 20);
  int a = dc.enter("/a", 10);
  ccHashEntry* e = dc->ccGetHashEntry(dc.get(), a);
  struct {
    uint8_t mark;
    uint32_t dirty;
    uint32_t busy;
  } rows[] = {{1, 0, 0}, {3, 0, 1}, {2, 1, 1}, {4, 1, 0}};
  for (const auto& row : rows) {
    EXPECT_EQ(dc->ccMarkEntry(dc.get(), a, row.mark), 0);
    EXPECT_EQ(e->dirty, row.dirty) << int(row.mark);
    EXPECT_EQ(e->busy, row.busy) << int(row.mark);
  }
  EXPECT_EQ(dc->ccMarkEntry(dc.get(), a, 5), 109);
  EXPECT_EQ(dc->ccMarkEntry(dc.get(), 7, 1), 109);  // no entry
  EXPECT_EQ(dc->ccGetFileType(dc.get(), 7), -1);
  EXPECT_EQ(dc->ccGetFileType(dc.get(), -1), -1);
}

// The percentage is cut, not rounded: 399 of 1000 is 39.9 percent and is stored as 0.39. A file
// size of zero counts as 100 percent.
TEST(SubfileMarks, CompressionIsTheDeltaShareInWholePercent) {
  BareObject dc(1024, 1 << 20);
  int a = dc.enter("/a", 10);
  ccHashEntry* e = dc->ccGetHashEntry(dc.get(), a);
  struct {
    uint64_t delta;
    uint64_t file;
    float compression;
  } rows[] = {{40, 100, 0.40f}, {399, 1000, 0.39f}, {0, 100, 0.0f}, {5, 0, 1.0f}};
  for (const auto& row : rows) {
    EXPECT_EQ(dc->ccUpdateCompression(dc.get(), row.delta, row.file, a), 0);
    EXPECT_FLOAT_EQ(e->compression, row.compression) << row.delta << "/" << row.file;
  }
  EXPECT_EQ(dc->ccUpdateCompression(dc.get(), 1, 2, 9), 109);
}

}  // namespace
