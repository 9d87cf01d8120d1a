/*
 * Checks a linked list's insertion, lookup, deletion, sorting and destruction, mostly with small
 * integers dressed up as data pointers. Tests read the list back through an iterator into a
 * vector, so one comparison covers both content and order. The list's destructor callback counts
 * freed data in a global, which has to be zeroed before a test relies on it.
 */
#include "common/core/list_classes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/core/tracked_memory.h"

namespace {

// These pointers are never dereferenced here; they only carry a number through the list and back.
void* item(uintptr_t n) { return reinterpret_cast<void*>(n); }
uintptr_t value(const void* data) { return reinterpret_cast<uintptr_t>(data); }

int destroyed = 0;
void countingDestructor(void* /*data*/) { ++destroyed; }

std::vector<uintptr_t> values(DFcgLinkedList& list) {
  std::vector<uintptr_t> out;
  DFcgLinkedListIterator it(&list);
  for (it.First(); !it.IsDone(); it.Next()) out.push_back(value(it.GetCurrentDataItem()));
  return out;
}

// Compares the items' data by tens, as the sort hands it items.
class ByTens : public DFccAbstractCompare {
 public:
  // Dividing drops the last digit: 21, 22 and 23 all become 2 and tie, while the digit still shows
  // where the sort put each of them.
  dsCompare_t ccCompare(const void* a, const void* b) override {
    uintptr_t x = value(static_cast<const DFcgAbstractListItem*>(a)->data) / 10;
    uintptr_t y = value(static_cast<const DFcgAbstractListItem*>(b)->data) / 10;
    return x == y ? dsEQUAL : (x > y ? dsGREATER : dsLESS);
  }
};

class ListClassesTest : public ::testing::Test {
 protected:
  // The fixture's list is destroyed after the test body, so items left in it raise the counter
  // once more; without the reset that count would leak into the next test.
  void SetUp() override { destroyed = 0; }
  DFcgLinkedList list{countingDestructor};
};

TEST_F(ListClassesTest, IteratorOverAnEmptyListIsDoneAtOnce) {
  DFcgLinkedListIterator it(&list);
  EXPECT_TRUE(it.HoldsLock());
  it.First();
  EXPECT_EQ(it.IsDone(), 1);
  EXPECT_EQ(it.GetCurrentItem(), nullptr);
  EXPECT_EQ(it.GetCurrentDataItem(), nullptr);
}

TEST_F(ListClassesTest, InsertGetAndWalk) {
  EXPECT_EQ(list.IsEmpty(), 1);
  DFcgAbstractListItem* two = list.InsertAtBottom(item(2));
  ASSERT_NE(two, nullptr);
  list.InsertAtBottom(item(3));
  list.InsertAtTop(item(1));
  EXPECT_EQ(list.GetNumItems(), 3u);
  EXPECT_EQ(list.IsEmpty(), 0);
  EXPECT_EQ(values(list), (std::vector<uintptr_t>{1, 2, 3}));
  // The item inserted first moved to index 1 when 1 went in at the top, yet its pointer still
  // identifies it.
  EXPECT_EQ(list.GetItemAt(1), two);
  EXPECT_EQ(list.GetItemAt(3), nullptr);
  // The item's address is that of its data pointer.
  EXPECT_EQ(*reinterpret_cast<void**>(list.GetItemAt(2)), item(3));
  EXPECT_EQ(list.GetData(two), item(2));
}

TEST_F(ListClassesTest, FindItemWithTheBaseCompareMatchesTheDataPointer) {
  int a = 0, b = 0;
  list.InsertAtBottom(&a);
  DFcgAbstractListItem* itemB = list.InsertAtBottom(&b);
  DFccAbstractCompare identity;
  EXPECT_EQ(list.FindItem(&b, &identity), itemB);
  int c = 0;
  EXPECT_EQ(list.FindItem(&c, &identity), nullptr);
  EXPECT_EQ(identity.ccCompare(item(1), item(2)), dsLESS);
  EXPECT_EQ(identity.ccCompare(item(2), item(1)), dsGREATER);
  EXPECT_EQ(identity.ccCompare(item(2), item(2)), dsEQUAL);
}

TEST_F(ListClassesTest, DeleteItemKeepsHeadAndTailRight) {
  DFcgAbstractListItem* first = list.InsertAtBottom(item(1));
  DFcgAbstractListItem* second = list.InsertAtBottom(item(2));
  EXPECT_EQ(list.DeleteItem(second), 1);  // the tail: appending goes on behind the first
  EXPECT_EQ(destroyed, 1);
  list.InsertAtBottom(item(3));
  EXPECT_EQ(values(list), (std::vector<uintptr_t>{1, 3}));

  // Never linked into the list, so deleting it must answer 0 and leave the counter alone.
  DFcgAbstractListItem stranger = {item(9), nullptr};
  EXPECT_EQ(list.DeleteItem(&stranger), 0);
  EXPECT_EQ(list.DeleteItem(nullptr), 0);
  EXPECT_EQ(list.DeleteItem(first), 1);
  EXPECT_EQ(list.DeleteItem(list.GetItemAt(0)), 1);
  EXPECT_EQ(list.GetNumItems(), 0u);
  EXPECT_EQ(list.GetItemAt(0), nullptr);
  EXPECT_EQ(list.DeleteItem(first), 0);  // empty
  // Head and tail are clear: the list works from scratch.
  list.InsertAtBottom(item(4));
  list.InsertAtTop(item(5));
  EXPECT_EQ(values(list), (std::vector<uintptr_t>{5, 4}));
  // Items 2, 1 and 3 were deleted; 4 and 5 are still in the list.
  EXPECT_EQ(destroyed, 3);
}

TEST_F(ListClassesTest, SortListIsTheUnstableMergeSort) {
  for (uintptr_t n : {10, 0, 21, 11, 22, 23}) list.InsertAtBottom(item(n));
  ByTens byTens;
  list.SortList(&byTens);
  // The tens are 1, 0, 2, 1, 2, 2. Among the ties 10 stays before 11, but 21 ends up behind 22 and
  // 23.
  EXPECT_EQ(values(list), (std::vector<uintptr_t>{0, 10, 11, 22, 23, 21}));
  list.InsertAtBottom(item(50));
  EXPECT_EQ(values(list).back(), 50u);
  // The six sorted items fill indexes 0 to 5, so landing at 6 shows that the sort left the tail on
  // the real last item.
  EXPECT_EQ(list.GetItemAt(6)->data, item(50));
}

// No fixture here: the counter is reset by hand, and inner scopes make the list destructors run
// before the final check.
TEST(ListClassesDestruction, DestructorAndDeleteAllFreeEveryItem) {
  destroyed = 0;
  {
    DFcgLinkedList list(countingDestructor);
    for (uintptr_t n = 1; n <= 4; ++n) list.InsertAtBottom(item(n));
    list.DeleteAllItems();
    EXPECT_EQ(destroyed, 4);
    EXPECT_EQ(list.GetNumItems(), 0u);
    list.InsertAtBottom(item(5));
    list.InsertAtBottom(item(6));
  }
  // Four from DeleteAllItems plus the two the destructor found.
  EXPECT_EQ(destroyed, 6);
  {
    DFcgLinkedList owning(DFcgAbstractList::StandardFreeDestructor);
    owning.InsertAtBottom(vltMalloc(8, __FILE__, __LINE__));
    owning.InsertAtBottom(nullptr);
  }  // the sanitizer's leak check sees a block that was not freed
}

}  // namespace
