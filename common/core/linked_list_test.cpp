#include "common/core/linked_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "common/core/frontend_hooks.h"
#include "common/core/memory_pool.h"
#include "common/core/tracked_memory.h"

namespace {

// Items are small integers stored in the data pointer itself.
void* item(uintptr_t n) { return reinterpret_cast<void*>(n); }
uintptr_t value(const void* data) { return reinterpret_cast<uintptr_t>(data); }

int destroyed = 0;
void countingDestructor(void* /*data*/) { ++destroyed; }

std::vector<uintptr_t> values(LinkedList_t* list) {
  std::vector<uintptr_t> out;
  for (llNode_t* n = list->GetNextItem(list, nullptr); n != nullptr; n = list->GetNextItem(list, n))
    out.push_back(value(list->GetData(list, n)));
  return out;
}

// Sort order by value / 10, so that 21, 22 and 23 are equal and the ones
// digit tells them apart.
int byTens(const void* a, const void* b, void* /*argument*/) {
  uintptr_t x = value(static_cast<const llNode_t*>(a)->data) / 10;
  uintptr_t y = value(static_cast<const llNode_t*>(b)->data) / 10;
  return x < y ? -1 : (x > y ? 1 : 0);
}

int always0(const void*, const void*, void*) { return 0; }

class LinkedListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    destroyed = 0;
    list = new_LinkedList(countingDestructor, 0);
    ASSERT_NE(list, nullptr);
  }
  void TearDown() override { delete_LinkedList(list); }

  void fill(const std::vector<uintptr_t>& items) {
    for (uintptr_t n : items) ASSERT_NE(list->InsertAtBottom(list, item(n)), nullptr);
  }

  LinkedList_t* list = nullptr;
};

TEST_F(LinkedListTest, WalkFromNullToNull) {
  EXPECT_EQ(list->IsEmpty(list), 1);
  EXPECT_EQ(llGetNextItem(list, nullptr), nullptr);
  fill({1, 2, 3});
  EXPECT_EQ(list->IsEmpty(list), 0);
  EXPECT_EQ(llGetNextItem(list, nullptr), list->head);
  EXPECT_EQ(llGetNextItem(list, list->tail), nullptr);
  EXPECT_EQ(values(list), (std::vector<uintptr_t>{1, 2, 3}));
  list->InsertAtTop(list, item(0));
  EXPECT_EQ(values(list), (std::vector<uintptr_t>{0, 1, 2, 3}));
  EXPECT_EQ(list->GetNumItems(list), 4u);
  EXPECT_EQ(list->GetMemPool(list), 0);
}

TEST_F(LinkedListTest, GetItemAtWalksOnFromTheLastPosition) {
  fill({0, 1, 2, 3, 4, 5, 6});
  EXPECT_EQ(list->GetItemAt(list, 7), nullptr);
  llNode_t* third = list->GetItemAt(list, 3);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(value(third->data), 3u);
  EXPECT_EQ(list->cachedIndex, 3u);
  EXPECT_EQ(list->cachedNode, third);
  // Pretend the node at index 1 was the one returned at 3: index 5 is then
  // reached by two steps from it, landing on the node at index 3.
  list->cachedNode = list->head->next;
  EXPECT_EQ(value(list->GetItemAt(list, 5)->data), 3u);
  // A lower index counts from the head again.
  EXPECT_EQ(value(list->GetItemAt(list, 2)->data), 2u);
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(value(list->GetItemAt(list, i)->data), i);
}

TEST_F(LinkedListTest, InsertAtTopForgetsThePositionInsertAtBottomKeepsIt) {
  fill({0, 1, 2, 3});
  list->GetItemAt(list, 2);
  list->InsertAtBottom(list, item(4));
  EXPECT_EQ(list->cachedIndex, 2u);
  list->InsertAtTop(list, item(9));
  EXPECT_EQ(list->cachedNode, nullptr);
  EXPECT_EQ(list->cachedIndex, 0u);
  EXPECT_EQ(value(list->GetItemAt(list, 2)->data), 1u);
}

TEST_F(LinkedListTest, DeleteItem) {
  fill({1});
  llNode_t* only = list->head;
  EXPECT_EQ(list->DeleteItem(list, only), 1);
  EXPECT_EQ(list->head, nullptr);
  EXPECT_EQ(list->tail, nullptr);
  EXPECT_EQ(list->count, 0u);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(list->DeleteItem(list, only), 0);  // empty list

  fill({1, 2, 3, 4});
  llNode_t* last = list->tail;
  list->GetItemAt(list, 2);
  EXPECT_EQ(list->DeleteItem(list, last), 1);  // behind the cached index: cache kept
  EXPECT_EQ(list->cachedIndex, 2u);
  EXPECT_EQ(value(list->tail->data), 3u);
  list->InsertAtBottom(list, item(5));
  EXPECT_EQ(values(list), (std::vector<uintptr_t>{1, 2, 3, 5}));
  EXPECT_EQ(list->DeleteItem(list, list->head), 1);  // before it: cache cleared
  EXPECT_EQ(list->cachedNode, nullptr);
  EXPECT_EQ(value(list->GetItemAt(list, 2)->data), 5u);

  llNode_t stranger = {nullptr, item(7)};
  EXPECT_EQ(list->DeleteItem(list, &stranger), 0);
  EXPECT_EQ(list->DeleteItem(list, nullptr), 0);
  EXPECT_EQ(llDeleteItem(nullptr, list->head), 0);
  EXPECT_EQ(values(list), (std::vector<uintptr_t>{2, 3, 5}));
  EXPECT_EQ(destroyed, 3);

  list->DeleteAllItems(list);
  EXPECT_EQ(destroyed, 6);
  EXPECT_EQ(list->head, nullptr);
  EXPECT_EQ(list->tail, nullptr);
  EXPECT_EQ(list->GetNumItems(list), 0u);
}

TEST_F(LinkedListTest, FindItemWithTheSearchFunctions) {
  fill({5, 6, 7});
  EXPECT_EQ(list->FindItem(list, item(6), ListSearchForPointer), list->head->next);
  EXPECT_EQ(list->FindItem(list, item(8), ListSearchForPointer), nullptr);
  EXPECT_EQ(ListSearchForPointer(item(1), item(2)), dsLESS);
  EXPECT_EQ(ListSearchForPointer(item(3), item(2)), dsGREATER);

  LinkedList_t* names = new_LinkedList(nullptr, 0);
  const char* texts[] = {"alpha", "beta", "gamma"};
  for (const char* t : texts) names->InsertAtBottom(names, const_cast<char*>(t));
  char key[] = "beta";
  llNode_t* found = names->FindItem(names, key, ListSearchForString);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->data, texts[1]);
  EXPECT_EQ(ListSearchForString("b", "a"), dsGREATER);
  EXPECT_EQ(ListSearchForString("a", "b"), dsLESS);
  delete_LinkedList(names);
}

TEST_F(LinkedListTest, SortOrdersAndKeepsTheTail) {
  fill({30, 10, 20, 11});
  list->SortList(list, byTens, nullptr);
  std::vector<uintptr_t> sorted = values(list);
  ASSERT_EQ(sorted.size(), 4u);
  EXPECT_EQ(sorted[0] / 10, 1u);
  EXPECT_EQ(sorted[1] / 10, 1u);
  EXPECT_EQ(sorted[2], 20u);
  EXPECT_EQ(sorted[3], 30u);
  EXPECT_EQ(list->cachedNode, nullptr);
  list->InsertAtBottom(list, item(99));
  EXPECT_EQ(values(list).back(), 99u);
  EXPECT_EQ(values(list)[3], 30u);
}

TEST_F(LinkedListTest, SortIsNotStable) {
  // The runs 1 | 0 2 | 1 2 2 are dealt into the chains 1 1 2 2 and 0 2; the
  // merge takes the first chain's 2s ahead of the second's, so the 2 that
  // stood third ends last.
  fill({10, 0, 21, 11, 22, 23});
  list->SortList(list, byTens, nullptr);
  EXPECT_EQ(values(list), (std::vector<uintptr_t>{0, 10, 11, 22, 23, 21}));
}

TEST_F(LinkedListTest, EqualElementsKeepTheirOrder) {
  fill({5, 3, 9, 1});
  list->SortList(list, always0, nullptr);
  EXPECT_EQ(values(list), (std::vector<uintptr_t>{5, 3, 9, 1}));
}

TEST_F(LinkedListTest, SortMatchesStdSortOnLargeInputs) {
  std::mt19937 random(12345);
  const std::vector<std::vector<uintptr_t>> inputs = [&] {
    std::vector<uintptr_t> ascending(5000), descending(5000), mixed(20000), few(20000);
    for (size_t i = 0; i < ascending.size(); ++i) ascending[i] = i * 10;
    descending.assign(ascending.rbegin(), ascending.rend());
    for (auto& v : mixed) v = random() % 1000000;
    for (auto& v : few) v = (random() % 4) * 10;  // long runs of equal keys
    return std::vector<std::vector<uintptr_t>>{ascending, descending, mixed, few, {}, {7}};
  }();
  for (const auto& input : inputs) {
    list->DeleteAllItems(list);
    fill(input);
    list->SortList(list, byTens, nullptr);
    std::vector<uintptr_t> got = values(list);
    std::vector<uintptr_t> expected = input;
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i] / 10, expected[i] / 10) << i;
    EXPECT_EQ(list->tail, input.empty() ? nullptr : list->GetItemAt(list, list->count - 1));
  }
}

// Sort order by value % 8: values far apart are equal, and the value tells
// equal elements apart.
uintptr_t eighths(uintptr_t v) { return v % 8; }
int byEighths(const void* a, const void* b, void* /*argument*/) {
  uintptr_t x = eighths(value(static_cast<const llNode_t*>(a)->data));
  uintptr_t y = eighths(value(static_cast<const llNode_t*>(b)->data));
  return x < y ? -1 : (x > y ? 1 : 0);
}

// The sort as its steps read, one walk each: deal the ascending runs
// alternately into two chains, stop when the second stays empty, else merge
// (the first chain's head on equal heads; the rest of the other chain's run
// first where taking the smaller head would end the output run) and go round
// again.
std::vector<uintptr_t> sortedByTheSteps(std::vector<uintptr_t> items) {
  if (items.size() < 2) return items;
  for (;;) {
    std::vector<uintptr_t> chain[2];
    int to = 0;
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0 && eighths(items[i - 1]) > eighths(items[i])) to ^= 1;
      chain[to].push_back(items[i]);
    }
    if (chain[1].empty()) return chain[0];
    std::vector<uintptr_t> merged;
    size_t at[2] = {0, 0};
    auto left = [&](int c) { return at[c] < chain[c].size(); };
    auto head = [&](int c) { return eighths(chain[c][at[c]]); };
    auto take = [&](int c) { merged.push_back(chain[c][at[c]++]); };
    take(head(0) <= head(1) ? 0 : 1);
    while (left(0) && left(1)) {
      int smaller = head(0) <= head(1) ? 0 : 1;
      int other = smaller ^ 1;
      uintptr_t last = eighths(merged.back());
      if (head(smaller) < last && head(other) >= last) {
        take(other);
        while (left(other) && head(other) >= eighths(merged.back())) take(other);
      } else {
        take(smaller);
      }
    }
    while (left(0)) take(0);
    while (left(1)) take(1);
    items = merged;
  }
}

// Equal elements come out in the one order that the steps give, which
// callers see.
TEST_F(LinkedListTest, EqualElementsComeOutInTheOrderOfTheSteps) {
  std::mt19937 random(2024);
  for (int round = 0; round < 60; ++round) {
    std::vector<uintptr_t> input(random() % 3000);
    for (size_t i = 0; i < input.size(); ++i) input[i] = i * 8 + random() % 6;
    list->DeleteAllItems(list);
    fill(input);
    list->SortList(list, byEighths, nullptr);
    ASSERT_EQ(values(list), sortedByTheSteps(input)) << "round " << round;
  }
}

// A chain of its own for sortBinMerge: the link comes first.
struct Link {
  Link* next;
  int key;
};

int byKey(const void* a, const void* b, void* argument) {
  ++*static_cast<int*>(argument);
  return static_cast<const Link*>(a)->key - static_cast<const Link*>(b)->key;
}

int yields = 0;

TEST(SortBinMerge, SortsAChainAndYieldsOncePerMergedElement) {
  FrontEndHooks hooks = {};
  hooks.SwitchProcess = [](uint8_t) { ++yields; };
  feRegisterHooks(&hooks);
  yields = 0;

  // 4 3 2 1: the first merge gives 3 4 1 2, the second 1 2 3 4; each merge
  // takes all four elements.
  Link links[4] = {{&links[1], 4}, {&links[2], 3}, {&links[3], 2}, {nullptr, 1}};
  int comparisons = 0;
  auto* head = static_cast<Link*>(sortBinMerge(&links[0], byKey, &comparisons));
  std::vector<int> keys;
  for (Link* l = head; l != nullptr; l = l->next) keys.push_back(l->key);
  EXPECT_EQ(keys, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(yields, 8);
  EXPECT_GT(comparisons, 0);

  EXPECT_EQ(sortBinMerge(nullptr, byKey, &comparisons), nullptr);
  Link single = {nullptr, 1};
  EXPECT_EQ(sortBinMerge(&single, byKey, &comparisons), &single);
  feRegisterHooks(nullptr);
}

TEST(PoolBackedList, NodesComeFromThePoolAndAreNeverFreedOneByOne) {
  mpPoolInit();
  int pool = vltpCreate(4, __FILE__, __LINE__);
  ASSERT_GT(pool, 0);
  destroyed = 0;
  LinkedList_t* list = new_LinkedList(countingDestructor, pool);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetMemPool(list), pool);
  for (uintptr_t i = 1; i <= 3; ++i) list->InsertAtBottom(list, item(i));
  llNode_t* second = list->head->next;
  EXPECT_EQ(list->DeleteItem(list, second), 1);
  EXPECT_EQ(destroyed, 1);
  // The node was not freed: its memory still belongs to the pool and reads
  // back as written.
  EXPECT_EQ(value(second->data), 2u);

  delete_LinkedList(list);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(list->count, 2u);  // the record itself lives on in the pool
  EXPECT_EQ(value(list->head->data), 1u);
  vltpDestroy(pool, __FILE__, __LINE__);
}

TEST(StandardFreeDestructor, FreesTrackedDataAndIgnoresNull) {
  LinkedList_t* list = new_LinkedList(StandardFreeDestructor, 0);
  list->InsertAtBottom(list, vltMalloc(10, __FILE__, __LINE__));
  list->InsertAtBottom(list, nullptr);
  delete_LinkedList(list);  // the leak checker of the sanitizer build sees any miss
  delete_LinkedList(nullptr);
  StandardFreeDestructor(nullptr);
}

TEST(LinkedListNode, HoldsTwoPointers) { EXPECT_EQ(sizeof(llNode_t), 16u); }

}  // namespace
