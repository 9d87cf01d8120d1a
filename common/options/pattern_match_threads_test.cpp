// Matching and display are reentrant: threads share one program and one set
// and each gets the answers a lone caller gets.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/options/pattern_match.h"

namespace {

TEST(PatternMatchThreads, SharedProgramGivesEveryThreadTheSameAnswers) {
  // These 512 words are the 2048 bytes passed to the compiler. After that call the words and the
  // set are only read, which is what lets the threads share them without a lock.
  std::vector<uint32_t> words(512);
  int length = 0;
  specialchars set{};
  ASSERT_EQ(mxCompile(L"/home/*/src/.../*a*b[0-9].c", words.data(), 2048, &length, &set, 0), 0);
  const std::wstring yes = L"/home/u/src/x/y/zaqb7.c";
  const std::wstring no = L"/home/u/lib/x/y/zaqb7.c";
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      // Each thread displays into its own buffer, since the output is written on each call.
      char text[256];
      for (int i = 0; i < 2000; ++i) {
        if (mxMatch(words.data(), yes.c_str(), set, 1) != 1) ++wrong;
        if (mxMatch(words.data(), no.c_str(), set, 1) != 0) ++wrong;
        if (partialMatch(words.data(), L"/home/u/sr", set, 1) != 1) ++wrong;
        if (mxDisplayPattern(words.data(), text, sizeof text) != 0 ||
            std::strcmp(text, "/home/*/src/.../*a*b[0123456789].c") != 0)
          ++wrong;
      }
    });
  // Joining comes before the count is read, and also before the locals that the threads hold by
  // reference go away.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
