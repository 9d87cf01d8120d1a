// The iterator's hold on its list, with the mutexes in multi-threaded mode.
#include "common/core/list_classes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "common/platform/threads.h"

namespace {

void* item(uintptr_t n) { return reinterpret_cast<void*>(n); }

class ListLockTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  static void TearDownTestSuite() { psSetThreadMode(0); }
};

TEST_F(ListLockTest, AnotherThreadsInsertWaitsWhileAnIteratorLives) {
  DFcgLinkedList list(nullptr);
  list.InsertAtBottom(item(1));
  std::atomic<bool> inserted{false};
  std::thread other;
  {
    DFcgLinkedListIterator it(&list);
    ASSERT_TRUE(it.HoldsLock());
    other = std::thread([&] {
      EXPECT_NE(list.InsertAtBottom(item(2)), nullptr);
      inserted = true;
    });
    // However long the other thread runs, it cannot get past the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(inserted);
    it.First();
    EXPECT_EQ(it.GetCurrentDataItem(), item(1));
    it.Next();
    EXPECT_EQ(it.IsDone(), 1);
  }
  other.join();
  EXPECT_TRUE(inserted);
  EXPECT_EQ(list.GetNumItems(), 2u);
}

TEST_F(ListLockTest, LockingOperationsFailWhileTheSameThreadIterates) {
  int destroyed = 0;
  static int* counter;
  counter = &destroyed;
  DFcgLinkedList list([](void*) { ++*counter; });
  list.InsertAtBottom(item(1));
  {
    DFcgLinkedListIterator it(&list);
    EXPECT_EQ(list.InsertAtBottom(item(2)), nullptr);
    EXPECT_EQ(list.InsertAtTop(item(2)), nullptr);
    EXPECT_EQ(list.GetItemAt(0), nullptr);
    DFccAbstractCompare identity;
    DFcgAbstractListItem* found = list.FindItem(item(1), &identity);  // takes no lock
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(list.DeleteItem(found), 0);
    list.DeleteAllItems();
    EXPECT_EQ(list.GetNumItems(), 1u);
    // A second iterator of the same thread does not get the lock either.
    DFcgLinkedListIterator nested(&list);
    EXPECT_FALSE(nested.HoldsLock());
  }
  EXPECT_EQ(destroyed, 0);
  EXPECT_NE(list.InsertAtBottom(item(3)), nullptr);
  EXPECT_EQ(list.GetNumItems(), 2u);
}

}  // namespace
