/*
 * Exercises the ring of pointers through its public calls, on rings small enough that growth,
 * wrapping and refusal happen within a few steps. The fixture hands each test a fresh ring of
 * capacity 4, the test queues small integers dressed as pointers, and drain empties the ring from
 * the top so that the order taken can be compared as a whole. One slot stays free, so the fourth
 * queued item makes the capacity jump from 4 to 1004.
 */
#include "common/core/circular_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// The result is a label to compare and is not dereferenced. Number 0 would give null, which
// circQPop also uses for an empty ring, so the tests count from 1.
void* item(uintptr_t n) { return reinterpret_cast<void*>(n); }

std::vector<void*> drain(circQ& q) {
  std::vector<void*> out;
  // The count is read without the mutex; looping on it is exact here because no other thread uses
  // the ring.
  while (q.circQReturnCount() > 0) {
    void* p = nullptr;
    EXPECT_EQ(q.circQPop(&p), 0);
    out.push_back(p);
  }
  // Count and indexes agree: the ring is empty, not holding stale slots.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(q.circQPop(&p), 0);
  EXPECT_EQ(p, nullptr);
  return out;
}

class CircQTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(q.circQInit(4), 0); }
  circQ q;
};

TEST_F(CircQTest, FourthInsertGrowsTheRingAndOrderIsKept) {
  for (uintptr_t i = 1; i <= 3; ++i) ASSERT_EQ(q.circQInsert(item(i), 100), 0);
  EXPECT_EQ(q.circQCapacity(), 4u);
  ASSERT_EQ(q.circQInsert(item(4), 100), 0);
  EXPECT_EQ(q.circQCapacity(), 1004u);
  ASSERT_EQ(q.circQInsert(item(5), 100), 0);
  EXPECT_EQ(q.circQReturnCount(), 5u);
  EXPECT_EQ(drain(q), (std::vector<void*>{item(1), item(2), item(3), item(4), item(5)}));
}

TEST_F(CircQTest, GrowthOfAWrappedRingKeepsOrder) {
  // Move the top to the middle so that the queued items wrap around the end.
  for (uintptr_t i = 1; i <= 3; ++i) q.circQInsert(item(i), 100);
  void* p = nullptr;
  q.circQPop(&p);
  q.circQPop(&p);
  // One item is left, so 4 and 5 bring the count to three and 6 sets off the growth, while 7 and 8
  // go into the enlarged ring.
  for (uintptr_t i = 4; i <= 8; ++i) ASSERT_EQ(q.circQInsert(item(i), 100), 0);
  EXPECT_EQ(q.circQCapacity(), 1004u);
  EXPECT_EQ(drain(q), (std::vector<void*>{item(3), item(4), item(5), item(6), item(7), item(8)}));
}

TEST_F(CircQTest, MaximumRefusesOnlyWhenAlreadyAboveIt) {
  EXPECT_EQ(q.circQInsert(item(1), 2), 0);
  EXPECT_EQ(q.circQInsert(item(2), 2), 0);
  EXPECT_EQ(q.circQInsert(item(3), 2), 0);  // count 2 is not above 2
  EXPECT_EQ(q.circQInsert(item(4), 2), 931);
  EXPECT_EQ(q.circQReturnCount(), 3u);
  EXPECT_EQ(q.circQInsert(item(4), 0), 931);
  // The limit is signed: compared as unsigned, -1 would become 4294967295 and the item would be
  // let in.
  EXPECT_EQ(q.circQInsert(item(4), -1), 931);
  EXPECT_EQ(drain(q), (std::vector<void*>{item(1), item(2), item(3)}));
}

TEST_F(CircQTest, PushedItemIsTakenNextAndPushesGrowTheRing) {
  ASSERT_EQ(q.circQPush(item(1)), 0);  // onto an empty ring
  void* top = nullptr;
  q.circQReturnTop(&top);
  EXPECT_EQ(top, item(1));
  q.circQInsert(item(2), 100);
  for (uintptr_t i = 3; i <= 6; ++i) ASSERT_EQ(q.circQPush(item(i)), 0);
  EXPECT_EQ(q.circQCapacity(), 1004u);
  EXPECT_EQ(drain(q), (std::vector<void*>{item(6), item(5), item(4), item(3), item(1), item(2)}));
}

TEST_F(CircQTest, PushThatGrowsARingWhoseTopIsSlotZeroKeepsOrder) {
  for (uintptr_t i = 1; i <= 3; ++i) q.circQInsert(item(i), 100);
  ASSERT_EQ(q.circQPush(item(4)), 0);  // the only free slot is the one before the top
  EXPECT_EQ(q.circQCapacity(), 1004u);
  ASSERT_EQ(q.circQInsert(item(5), 100), 0);
  EXPECT_EQ(drain(q), (std::vector<void*>{item(4), item(1), item(2), item(3), item(5)}));
}

TEST_F(CircQTest, PopAndTopOfAnEmptyRingGiveNull) {
  void* p = item(99);
  EXPECT_EQ(q.circQPop(&p), 0);
  EXPECT_EQ(p, nullptr);
  p = item(99);
  EXPECT_EQ(q.circQReturnTop(&p), 0);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(q.circQReturnCount(), 0u);
}

TEST_F(CircQTest, InsertBeforeDeathTokenTakesTheTokensPlace) {
  q.circQInsert(item(1), 100);
  q.circQInsert(item(2), 100);
  q.circQInsert(kDeathToken, 100);
  EXPECT_EQ(q.circQInsertB4DT(item(3)), 0);
  EXPECT_EQ(drain(q), (std::vector<void*>{item(1), item(2), item(3), kDeathToken}));
}

TEST_F(CircQTest, InsertBeforeDeathTokenWithoutTokenAppendsPastTheMaximum) {
  // With a limit of 0 the empty ring still takes one item, since a count of 0 is not above 0; the
  // next insert sees a count of 1 and is refused.
  q.circQInsert(item(1), 0);
  EXPECT_EQ(q.circQInsert(item(2), 0), 931);
  EXPECT_EQ(q.circQInsertB4DT(item(2)), 0);
  EXPECT_EQ(drain(q), (std::vector<void*>{item(1), item(2)}));
}

TEST_F(CircQTest, InsertBeforeDeathTokenThatGrowsTheRingKeepsOrder) {
  // Top in the middle, the token in the part that growth moves.
  for (uintptr_t i = 1; i <= 2; ++i) q.circQInsert(item(i), 100);
  void* p = nullptr;
  q.circQPop(&p);
  q.circQPop(&p);
  q.circQInsert(item(1), 100);
  q.circQInsert(kDeathToken, 100);
  q.circQInsert(item(2), 100);  // ring now full but for one slot
  // Item 3 takes the token's place between 1 and 2 and the token goes behind 2, which makes four
  // items and so needs the growth.
  EXPECT_EQ(q.circQInsertB4DT(item(3)), 0);
  EXPECT_EQ(q.circQCapacity(), 1004u);
  EXPECT_EQ(drain(q), (std::vector<void*>{item(1), item(3), item(2), kDeathToken}));
}

TEST(CircQInitTest, ZeroCapacityIsRefusedAndOneGrowsAtOnce) {
  circQ none;
  EXPECT_EQ(none.circQInit(0), 109);
  circQ one;
  ASSERT_EQ(one.circQInit(1), 0);
  // The sole slot has to stay free, so the first insert already grows the ring from 1 to 1001.
  ASSERT_EQ(one.circQInsert(item(1), 10), 0);
  EXPECT_EQ(one.circQCapacity(), 1001u);
  ASSERT_EQ(one.circQPush(item(2)), 0);
  EXPECT_EQ(drain(one), (std::vector<void*>{item(2), item(1)}));
}

}  // namespace
