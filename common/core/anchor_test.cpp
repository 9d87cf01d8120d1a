/*
 * Checks the anchor's empty state, its index limits and its ownership rule. A destroy function
 * counts its calls in a file-wide counter, which the ownership test resets before use.
 */
#include "common/core/anchor.h"

#include <gtest/gtest.h>

namespace {

int destroyed = 0;
// Frees the object as an int, so only pointers from new int may be stored as owned with it.
void countDestroy(void* object) {
  ++destroyed;
  delete static_cast<int*>(object);
}

TEST(AnchorTest, FreshAnchorAnswersEmptyForEverySlotAndOutOfRange) {
  DccAnchor anchor;
  for (unsigned i = 0; i < DccAnchor::kPointerSlots; ++i) EXPECT_EQ(anchor.get(i), nullptr) << i;
  for (unsigned i = 0; i < DccAnchor::kPidSlots; ++i) EXPECT_EQ(anchor.getPid(i), -1) << i;
  for (unsigned i = 0; i < DccAnchor::kIntSlots; ++i) EXPECT_EQ(anchor.getInt(i), -1) << i;
  EXPECT_EQ(anchor.startupRC, 0);
  EXPECT_EQ(anchor.get(64), nullptr);
  EXPECT_EQ(anchor.getPid(10), -1);
  EXPECT_EQ(anchor.getInt(10), -1);
}

TEST(AnchorTest, StoresReadBackAndOutOfRangeStoresChangeNothing) {
  DccAnchor anchor;
  int a = 0;
  int b = 0;
  EXPECT_EQ(anchor.store(0, &a), 0);
  EXPECT_EQ(anchor.store(63, &b, 0, nullptr), 0);
  EXPECT_EQ(anchor.store(70, &b), -1);
  // 64 is the first index past the end. The refused store must not take ownership either, as b
  // lives on the stack and countDestroy would delete it.
  EXPECT_EQ(anchor.store(64, &b, 1, countDestroy), -1);
  EXPECT_EQ(anchor.get(0), &a);
  EXPECT_EQ(anchor.get(63), &b);
  EXPECT_EQ(anchor.get(70), nullptr);

  EXPECT_EQ(anchor.storePid(9, 4321), 0);
  EXPECT_EQ(anchor.storePid(10, 1), -1);
  EXPECT_EQ(anchor.storeInt(0, 7), 0);
  EXPECT_EQ(anchor.storeInt(10, 1), -1);
  EXPECT_EQ(anchor.getPid(9), 4321);
  EXPECT_EQ(anchor.getInt(0), 7);
  // The refused stores at index 10 must not have spilled into the slots below.
  for (unsigned i = 0; i < 9; ++i) EXPECT_EQ(anchor.getPid(i), -1) << i;
  for (unsigned i = 1; i < 10; ++i) EXPECT_EQ(anchor.getInt(i), -1) << i;
}

TEST(AnchorTest, DestroysOwnedObjectsExactlyOnceAndLeavesOthersAlone) {
  destroyed = 0;
  int notOwned = 5;
  int* replaced = new int(1);
  {
    auto* anchor = new DccAnchor();
    anchor->store(1, new int(2), 1, countDestroy);
    anchor->store(2, &notOwned);                          // two-argument store: never owned
    anchor->store(3, &notOwned, 0, countDestroy);         // owned flag 0
    anchor->store(4, nullptr, 1, countDestroy);           // nothing to destroy
    anchor->store(5, replaced, 1, countDestroy);
    anchor->store(5, &notOwned);                          // the slot no longer owns it
    delete anchor;
  }
  // Only slot 1 counts: slots 2 and 3 are not owned, 4 is null and 5 was overwritten, which is why
  // the test frees replaced itself.
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(notOwned, 5);
  delete replaced;
}

}  // namespace
