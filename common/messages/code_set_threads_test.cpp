// Code-set conversion on many threads: every thread converts through handles
// of its own and answers as one thread does, a thread's handles are closed
// when it ends (LeakSanitizer reports any that are not), and a thread never
// converts with the code sets of a record that was replaced since its last
// conversion.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/messages/code_set.h"
#include "common/messages/locale.h"

namespace {

constexpr int kThreads = 8;

// "Japan" in EUC-JP and in the wide form.
const char kJapanEuc[] = "\xC6\xFC\xCB\xDC";
const wchar_t kJapanWide[] = L"\u65E5\u672C";

class CodeSetThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    strcpy(savedCodePage, CodePage);
    strcpy(savedLanguage, Language);
  }
  void TearDown() override {
    psNlsTerm();
    strcpy(CodePage, savedCodePage);
    strcpy(Language, savedLanguage);
  }

  // A fresh conversion record for the code set, as start-up would make it.
  static void useCodeSet(const char* codeSet, const char* language) {
    psNlsTerm();
    strcpy(CodePage, codeSet);
    strcpy(Language, language);
    ASSERT_EQ(psNlsInit(), 0);
    ASSERT_NE(psNlsInfo, nullptr);
  }

  // Runs every case once on this thread, then many times on kThreads
  // threads at once; every answer on every thread must equal the first.
  static void expectSameOnEveryThread(const std::function<std::string(size_t)>& convert,
                                      size_t cases) {
    std::vector<std::string> expected;
    for (size_t i = 0; i < cases; ++i) expected.push_back(convert(i));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (size_t round = 0; round < 200; ++round) {
          size_t i = (round + static_cast<size_t>(t)) % cases;
          if (convert(i) != expected[i]) ++mismatches;
        }
      });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
  }

  char savedCodePage[kLocaleNameSize];
  char savedLanguage[kLocaleNameSize];
};

// The result code and the output of a round trip local -> wide -> local.
std::string roundTrip(const std::string& local, size_t wideCapBytes) {
  std::vector<wchar_t> wide(wideCapBytes / sizeof(wchar_t) + 1);
  size_t bytes = 0;
  int rc = psLocalToUcs(local.data(), local.size(), wide.data(), wideCapBytes, &bytes);
  std::string answer = std::to_string(rc) + ":" + std::to_string(bytes) + ":";
  if (rc != 0) return answer;
  std::vector<char> back(local.size() * 2 + 8);
  rc = psUcsToLocal(wide.data(), bytes / sizeof(wchar_t), back.data(), back.size());
  return answer + std::to_string(rc) + ":" + back.data();
}

TEST_F(CodeSetThreads, TwoStepNamesAnswerAlikeOnEveryThread) {
  useCodeSet("EUC-JP", "ja_JP");
  ASSERT_EQ(psNlsInfo->twoStep, 1);

  // Golden answers first: short, longer than the stack work areas, too long
  // for the output, and a cut multi-byte character.
  wchar_t wide[8];
  size_t bytes = 0;
  ASSERT_EQ(psLocalToUcs(kJapanEuc, 4, wide, sizeof wide, &bytes), 0);
  EXPECT_EQ(std::wstring(wide), kJapanWide);
  std::string longEuc;
  std::wstring longWide;
  for (int i = 0; i < 700; ++i) {
    longEuc += kJapanEuc;
    longWide += kJapanWide;
  }
  std::vector<wchar_t> longOut(longWide.size() + 1);
  ASSERT_EQ(psLocalToUcs(longEuc.data(), longEuc.size(), longOut.data(),
                         longOut.size() * sizeof(wchar_t), &bytes),
            0);
  EXPECT_EQ(std::wstring(longOut.data()), longWide);
  EXPECT_EQ(bytes, longWide.size() * sizeof(wchar_t));
  std::vector<char> longBack(longEuc.size() + 1);
  ASSERT_EQ(psUcsToLocal(longOut.data(), longWide.size(), longBack.data(), longBack.size()), 0);
  EXPECT_EQ(std::string(longBack.data()), longEuc);
  EXPECT_EQ(psLocalToUcs(kJapanEuc, 4, wide, 2 * sizeof(wchar_t), &bytes), -1);  // one fits
  EXPECT_EQ(psLocalToUcs("\xC6\xFC\xCB", 3, wide, sizeof wide, &bytes), -1);

  const std::vector<std::string> names = {
      "/export/home/" + std::string(kJapanEuc) + "/report.txt",
      "plain-ascii_name.c",
      std::string(kJapanEuc) + std::string(kJapanEuc) + ".dat",
      longEuc,
      "/cut/\xC6\xFC\xCB",
      kJapanEuc,
  };
  expectSameOnEveryThread(
      [&](size_t i) {
        // A capacity that the long name and the short ones both meet, and
        // one that only the short ones fit into.
        return roundTrip(names[i], 4 * (longWide.size() + 1)) + "|" + roundTrip(names[i], 64);
      },
      names.size());
}

TEST_F(CodeSetThreads, CatalogueTextsAnswerAlikeOnEveryThread) {
  useCodeSet("ISO-8859-1", "de_DE");
  ASSERT_TRUE(psHandleOpen(psNlsInfo->cdUtf8ToLocal));
  const std::vector<std::string> texts = {
      "Gr\xC3\xB6\xC3\x9F"
      "e %d",
      "plain",
      "\xE2\x82\xAC euro",  // no Latin-1 byte
      std::string(3000, 'x') + "\xC3\xA9",
  };
  auto convert = [&](size_t i) {
    char out[4096];
    size_t count = 0;
    int rc = psUTF8ToLocal(texts[i].data(), texts[i].size(), out, sizeof out, &count);
    return std::to_string(rc) + ":" + std::to_string(count) + ":" + out;
  };
  // The count is the input length less the irreversible conversions.
  EXPECT_EQ(convert(0), "0:10:Gr\xF6\xDF" "e %d");
  EXPECT_EQ(convert(2).substr(0, 3), "-1:");
  expectSameOnEveryThread(convert, texts.size());
}

TEST_F(CodeSetThreads, EndedThreadsLeaveNoHandleOpen) {
  useCodeSet("EUC-JP", "ja_JP");
  const int before = messages::threadConvertersOpen();
  std::atomic<int> seenWhileRunning{0};
  std::atomic<int> failures{0};
  for (int batch = 0; batch < 32; ++batch) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        if (roundTrip(kJapanEuc, 64) != "0:8:0:" + std::string(kJapanEuc)) ++failures;
        seenWhileRunning = messages::threadConvertersOpen();
      });
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_EQ(failures.load(), 0);
  // Each thread held its own four handles while it converted.
  EXPECT_GE(seenWhileRunning.load(), before + 4);
  EXPECT_EQ(messages::threadConvertersOpen(), before);
}

// One thread converts, the test replaces the record between its steps.
TEST_F(CodeSetThreads, AReplacedRecordIsNeverConvertedWithAgain) {
  std::mutex lock;
  std::condition_variable changed;
  int go = 0;    // the step the thread may take
  int done = 0;  // the last step it finished
  std::vector<std::string> answers;

  const int kSteps = 4;
  std::thread converter([&] {
    for (int step = 1; step <= kSteps; ++step) {
      {
        std::unique_lock<std::mutex> hold(lock);
        if (!changed.wait_for(hold, std::chrono::seconds(30), [&] { return go >= step; })) return;
      }
      std::string answer;
      if (step == 3) {
        answer = roundTrip(kJapanEuc, 64);
      } else {
        char out[16];
        size_t count = 0;
        int rc = psUTF8ToLocal("\xC3\xA9", 2, out, sizeof out, &count);  // e acute
        answer = std::to_string(rc) + ":" + out;
      }
      std::lock_guard<std::mutex> hold(lock);
      answers.push_back(answer);
      done = step;
      changed.notify_all();
    }
  });

  const struct {
    const char* codeSet;
    const char* language;
  } steps[kSteps] = {
      {"ISO-8859-1", "de_DE"}, {"CP850", "de_DE"}, {"EUC-JP", "ja_JP"}, {"ISO-8859-1", "de_DE"}};
  for (int step = 1; step <= kSteps; ++step) {
    useCodeSet(steps[step - 1].codeSet, steps[step - 1].language);
    std::unique_lock<std::mutex> hold(lock);
    go = step;
    changed.notify_all();
    if (!changed.wait_for(hold, std::chrono::seconds(30), [&] { return done >= step; })) {
      ADD_FAILURE() << "the converting thread did not finish step " << step;
      break;
    }
  }
  converter.join();
  const std::vector<std::string> expected = {
      "0:\xE9",                               // ISO 8859-1
      "0:\x82",                               // code page 850
      "0:8:0:" + std::string(kJapanEuc),      // EUC-JP through the wide form
      "0:\xE9",                               // ISO 8859-1 again
  };
  EXPECT_EQ(answers, expected);
}

}  // namespace
