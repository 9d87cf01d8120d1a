// The working-set table is set up once for the process, also when the first
// requests come from several threads at the same moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <thread>
#include <vector>

#include "libraries/guiopts/wizard_store.h"

namespace {

TEST(WizardStoreThreads, EightFirstRequestsAtOnceSetTheTableUpOnce) {
  ASSERT_EQ(guiopts::cwsSetUpCountForTest(), 0) << "the table must be new in this process";
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<int32_t> handles(kThreads, -1);
  std::vector<int> results(kThreads, -1);
  int owner = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      optionEntryCW** list = nullptr;
      results[i] = opt_getNewCWS(0, handles[i], &list, &owner);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(guiopts::cwsSetUpCountForTest(), 1);
  std::vector<int32_t> sorted = handles;
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(results[i], 0) << i;
    EXPECT_EQ(sorted[i], i);
  }
  EXPECT_EQ(opt_deleteCWSOfOwner(&owner), kThreads);
}

}  // namespace
