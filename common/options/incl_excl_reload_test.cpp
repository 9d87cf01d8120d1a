// Swapping the server's statements into live lists linked by hand: what is
// taken out and what is put in, list by list, and walks on other threads
// that run while the statements are replaced again and again.
#include "common/options/incl_excl_reload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/options/incl_excl.h"
#include "common/options/option_table.h"

namespace {

// An entry with its own pattern text and program, as the statement lists
// hold them; freed with freeEntries.
mxInclExcl* entry(const char* pattern, uint8_t optSource, uint32_t tag, mxInclExcl* next,
                  uint16_t mode = kIEModeExclude) {
  alignas(8) unsigned char program[kIEProgramSize];
  int length = 0;
  specialchars set{};
  EXPECT_EQ(mxCompile(pattern, program, sizeof program, &length, &set, 0), 0) << pattern;
  auto* e = static_cast<mxInclExcl*>(calloc(1, sizeof(mxInclExcl) + length));
  memcpy(e->program(), program, length);
  e->iePattern = strdup(pattern);
  e->ownText = 1;
  e->optSource = optSource;
  e->sourceTag = tag;
  e->mode = mode;
  e->function = kIEFuncAll;
  e->next = next;
  return e;
}
mxDirExcl* dirEntry(const char* pattern, uint8_t optSource, uint32_t tag, mxDirExcl* next) {
  alignas(8) unsigned char program[kIEProgramSize];
  int length = 0;
  specialchars set{};
  EXPECT_EQ(mxCompile(pattern, program, sizeof program, &length, &set, 0), 0) << pattern;
  auto* e = static_cast<mxDirExcl*>(calloc(1, sizeof(mxDirExcl) + length));
  memcpy(e->program(), program, length);
  e->optSource = optSource;
  e->sourceTag = tag;
  e->next = next;
  return e;
}

void freeEntries(mxInclExcl** list) {
  for (mxInclExcl* e = *list; e != nullptr;) {
    mxInclExcl* next = e->next;
    free(e->iePattern);
    free(e);
    e = next;
  }
  *list = nullptr;
}
void freeEntries(mxDirExcl** list) {
  for (mxDirExcl* e = *list; e != nullptr;) {
    mxDirExcl* next = e->next;
    free(e);
    e = next;
  }
  *list = nullptr;
}
void freeAll(inclExclObj* lists) {
  freeEntries(&lists->fileInExList);
  freeEntries(&lists->dfsFileInExList);
  freeEntries(&lists->sizeInclList);
  freeEntries(&lists->dirExList);
  freeEntries(&lists->fsExList);
  freeEntries(&lists->dfsDirExList);
}

std::string patterns(const mxInclExcl* list) {
  std::string out;
  for (const mxInclExcl* e = list; e != nullptr; e = e->next) out += std::string(e->iePattern) + " ";
  return out;
}
// The directory entries by their source tags.
std::string tags(const mxDirExcl* list) {
  std::string out;
  for (const mxDirExcl* e = list; e != nullptr; e = e->next) out += std::to_string(e->sourceTag) + " ";
  return out;
}

struct Lists : ::testing::Test {
  inclExclObj live, staged, retired;
  void TearDown() override {
    freeAll(&live);
    freeAll(&staged);
    freeAll(&retired);
  }
};

TEST_F(Lists, OnlyTheServersStatementsAreReplacedAndTheNewOnesComeFirst) {
  // What a session leaves behind: the server's statements at the head, one
  // of them forced, and one the editor's file-order insert put further back.
  live.fileInExList =
      entry("/s1", kOptSrcServer, kIESrcServer,
            entry("/s2", kOptSrcServerForced, kIESrcServer,
                  entry("/sys", kOptSrcAppl, kIESrcSystem,
                        entry("/tagonly", 0, kIESrcServer,
                              entry("/opt", kOptSrcFile, kIESrcOptFile,
                                    entry("/file", kOptSrcFile, kIESrcFirstFile + 1, nullptr))))));
  live.sizeInclList = entry("/big", kOptSrcServer, kIESrcServer,
                            entry("/local", kOptSrcFile, kIESrcOptFile, nullptr, kIEModeInclude),
                            kIEModeInclude);
  live.dirExList = dirEntry("/d1", kOptSrcServer, 1, dirEntry("/d0", kOptSrcFile, 0, nullptr));
  live.fsExList = dirEntry("/f1", kOptSrcServerForced, 1, dirEntry("/f3", kOptSrcAppl, 3, nullptr));
  staged.fileInExList = entry("/n2", kOptSrcServer, kIESrcServer,
                              entry("/n1", kOptSrcServer, kIESrcServer, nullptr));
  staged.dirExList = dirEntry("/nd", kOptSrcServer, 1, nullptr);
  staged.restoreExclude = 1;

  ieSwapServerStatements(&live, &staged, &retired);

  EXPECT_EQ(patterns(live.fileInExList), "/n2 /n1 /sys /opt /file ");
  EXPECT_EQ(patterns(retired.fileInExList), "/s1 /s2 /tagonly ");
  // The size list too: the server's INCLUDE.SIZE statements would otherwise
  // pile up with every session.
  EXPECT_EQ(patterns(live.sizeInclList), "/local ");
  EXPECT_EQ(patterns(retired.sizeInclList), "/big ");
  EXPECT_EQ(tags(live.dirExList), "1 0 ");
  EXPECT_EQ(tags(retired.dirExList), "1 ");
  EXPECT_EQ(tags(live.fsExList), "3 ");
  EXPECT_EQ(tags(retired.fsExList), "1 ");
  for (const mxInclExcl* list : {staged.fileInExList, staged.sizeInclList}) EXPECT_EQ(list, nullptr);
  EXPECT_EQ(staged.dirExList, nullptr);
  EXPECT_EQ(live.restoreExclude, 1);
}

TEST_F(Lists, AnEmptyServerSetDropsTheOldStatementsAndANewObjectHasNothingToDrop) {
  live.fileInExList = entry("/s", kOptSrcServer, 1, entry("/o", kOptSrcFile, 0, nullptr));
  ieSwapServerStatements(&live, &staged, &retired);
  EXPECT_EQ(patterns(live.fileInExList), "/o ");
  EXPECT_EQ(patterns(retired.fileInExList), "/s ");

  // Retired entries of an earlier swap stay in front of the ones added now.
  inclExclObj fresh;
  staged.fileInExList = entry("/a", kOptSrcServer, 1, nullptr);
  ieSwapServerStatements(&fresh, &staged, &retired);
  EXPECT_EQ(patterns(fresh.fileInExList), "/a ");
  EXPECT_EQ(patterns(retired.fileInExList), "/s ");
  freeEntries(&fresh.fileInExList);
  // The nulls are no object to work on.
  ieSwapServerStatements(nullptr, &staged, &retired);
  ieSwapServerStatements(&live, nullptr, &retired);
}

TEST(ServerStatementSource, TagOneOrAServerSourceByteMarksTheServers) {
  struct Case {
    unsigned source, tag;
    bool server;
  } cases[] = {{kOptSrcServer, 1, true},  {kOptSrcServerForced, 1, true}, {0, 1, true},
               {kOptSrcServer, 0, true},  {kOptSrcFile, 0, false},       {kOptSrcAppl, 2, false},
               {kOptSrcAppl, 3, false},   {kOptSrcFile, 5, false},       {0, 0, false}};
  for (const Case& c : cases)
    EXPECT_EQ(ieIsServerStatement(c.source, c.tag), c.server) << c.source << " " << c.tag;
}

// Walks on several threads, each holding walkLock shared as the questions
// do, while the server's statements are replaced 300 times. Every walk must
// see one whole generation of the server's statements in front of the local
// ones; a freed entry read by a walk is reported by the address sanitizer.
TEST(ServerStatementReload, WalksOnOtherThreadsSeeOneWholeSetAtATime) {
  constexpr int kServerStatements = 4;
  constexpr int kReloads = 300;
  inclExclObj live;
  live.fileInExList = entry("/local/keep/*", kOptSrcFile, 0,
                            entry("/local/.../*", kOptSrcFile, 0, nullptr, kIEModeInclude));
  auto generation = [&](int g) {
    mxInclExcl* list = nullptr;
    for (int i = 0; i < kServerStatements; ++i)
      list = entry(("/srv/g" + std::to_string(g) + "/*").c_str(), kOptSrcServer, 1, list);
    return list;
  };
  {
    inclExclObj staged, retired;
    staged.fileInExList = generation(0);
    ieSwapServerStatements(&live, &staged, &retired);
  }
  std::atomic<bool> done{false};
  std::atomic<int> walks{0}, torn{0}, wrongAnswers{0};
  specialchars set{};
  ASSERT_EQ(mxSetSpecialChars(12, &set), 0);
  std::vector<std::thread> walkers;
  for (int t = 0; t < 4; ++t)
    walkers.emplace_back([&] {
      while (!done.load()) {
        std::shared_lock<std::shared_mutex> walk(live.walkLock);
        int server = 0, local = 0;
        std::string first;
        for (const mxInclExcl* e = live.fileInExList; e != nullptr; e = e->next) {
          if (e->optSource == kOptSrcServer) {
            std::string text = e->iePattern;
            if (first.empty()) first = text;
            if (text != first || local != 0) ++torn;
            ++server;
            std::string name = text.substr(0, text.size() - 1) + "x";
            if (mxMatch(e->program(), name.c_str(), set, 1) != 1) ++wrongAnswers;
          } else {
            ++local;
          }
        }
        if (server != kServerStatements || local != 2) ++torn;
        ++walks;
        walk.unlock();
        std::this_thread::yield();  // as a scan does between its files
      }
    });
  for (int g = 1; g <= kReloads; ++g) {
    inclExclObj staged, retired;
    staged.fileInExList = generation(g);  // built while the walks go on
    ieSwapServerStatements(&live, &staged, &retired);
    freeEntries(&retired.fileInExList);  // no walk can reach these any more
  }
  // Let the walkers see the last set at least once each before they stop.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int seen = walks.load();
  while (walks.load() < seen + 8 && std::chrono::steady_clock::now() < end)
    std::this_thread::yield();
  done = true;
  for (std::thread& t : walkers) t.join();
  EXPECT_GT(walks.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(wrongAnswers.load(), 0);
  EXPECT_EQ(std::string(live.fileInExList->iePattern), "/srv/g" + std::to_string(kReloads) + "/*");
  freeEntries(&live.fileInExList);
}

}  // namespace
