/*
 * Exercises the store through its public methods, comparing the whole chain with an expected list
 * after edits, loads and saves. The file cases work in a temporary directory of their own, so they
 * need no prepared files and leave none behind. Indexes outside the range, null texts and names,
 * and failing reads are covered beside the plain cases.
 */
#include "common/core/text_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/core/temp_dir_test_support.h"
#include "common/core/text_files_test_support.h"

namespace {

using text_files_test::readFile;
using text_files_test::writeFile;

// Reads by ascending index through getLine, so each comparison also runs the access cache and
// checks that the count matches the chain.
std::vector<std::string> linesOf(TextStoreClass& store) {
  std::vector<std::string> lines;
  for (int i = 0; i < store.getNumberOfLines(); ++i) lines.push_back(store.getLine(i));
  return lines;
}

using Lines = std::vector<std::string>;

TEST(TextStoreTest, InsertAtZeroOfAnEmptyStoreThenPastTheEnd) {
  TextStoreClass store;
  store.insertLine(0, "first");
  // Index 5 is past the single line held, so the text is appended and gets index 1.
  store.insertLine(5, "second");
  EXPECT_EQ(store.getNumberOfLines(), 2);
  EXPECT_EQ(linesOf(store), (Lines{"first", "second"}));
  store.insertLine(-1, "never");
  store.insertLine(1, "middle");
  // A null text is stored as an empty line, not skipped.
  store.insertLine(0, nullptr);
  EXPECT_EQ(linesOf(store), (Lines{"", "first", "middle", "second"}));
}

TEST(TextStoreTest, IndexesOutsideTheRangeChangeNothing) {
  TextStoreClass store;
  store.addLine("a");
  EXPECT_EQ(store.getLine(-1), nullptr);
  EXPECT_EQ(store.getLine(1), nullptr);
  store.changeLine(1, "x");
  store.changeLine(-1, "x");
  store.deleteLine(1);
  store.deleteLine(-1);
  EXPECT_EQ(linesOf(store), (Lines{"a"}));
}

// The access cache must follow every change of the chain: a stale cache
// gives the wrong line or walks off the end.
TEST(TextStoreTest, TheAccessCacheFollowsChangesOfTheChain) {
  TextStoreClass store;
  for (const char* text : {"0", "1", "2", "3", "4"}) store.addLine(text);
  // Leaves index 3 cached, so the insertion before it would expose a cache that was kept.
  EXPECT_STREQ(store.getLine(3), "3");
  store.insertLine(1, "new");
  // The chain is now 0, new, 1, 2, 3, 4, so index 3 holds "2".
  EXPECT_STREQ(store.getLine(3), "2");
  EXPECT_STREQ(store.getLine(4), "3");
  store.deleteLine(0);
  EXPECT_STREQ(store.getLine(4), "4");
  EXPECT_EQ(store.getLine(5), nullptr);
  store.changeLine(2, "changed");
  // changeLine has just cached index 2; asking for index 1 makes the walk start over from the
  // first line.
  EXPECT_STREQ(store.getLine(1), "1");
  EXPECT_STREQ(store.getLine(2), "changed");
  // Deleting the last line keeps appends at the end.
  store.deleteLine(store.getNumberOfLines() - 1);
  // The append must hang on "3", the line that became last through the deletion.
  store.addLine("end");
  EXPECT_EQ(linesOf(store), (Lines{"new", "1", "changed", "3", "end"}));
  store.deleteAllLines();
  EXPECT_EQ(store.getNumberOfLines(), 0);
  EXPECT_EQ(store.getLine(0), nullptr);
  store.addLine("again");
  EXPECT_EQ(linesOf(store), (Lines{"again"}));
}

TEST(TextStoreTest, LoadStripsLineEndsSplitsLongLinesAndAppends) {
  core_test::TempDir dir;
  const std::string name = dir.file("text");
  // Longer than kPieceMax: 3000 characters come back as pieces of 2047 and 953.
  std::string longLine(3000, 'l');
  writeFile(name, "one\r\ntwo\n\n" + longLine + "\nlast");
  TextStoreClass store;
  store.addLine("held");
  EXPECT_EQ(store.loadFromFile(name.c_str()), 0);
  EXPECT_EQ(linesOf(store), (Lines{"held", "one", "two", "", std::string(2047, 'l'),
                                   std::string(953, 'l'), "last"}));
  EXPECT_EQ(store.loadFromFile(nullptr), -1);
  EXPECT_EQ(store.loadFromFile(dir.file("absent").c_str()), -1);
  // One held line and six loaded ones; the two failed loads added nothing.
  EXPECT_EQ(store.getNumberOfLines(), 7);
}

TEST(TextStoreTest, ALoadThatFailsToReadAddsNothing) {
  core_test::TempDir dir;
  TextStoreClass store;
  store.addLine("held");
  // A directory opens for reading, but no read succeeds.
  EXPECT_EQ(store.loadFromFile(dir.path().c_str()), -1);
  EXPECT_EQ(linesOf(store), (Lines{"held"}));
}

TEST(TextStoreTest, SaveWritesEveryLineWithItsLineEnd) {
  core_test::TempDir dir;
  const std::string name = dir.file("saved");
  // Longer than the new content, so any remainder of the old file would show in the comparison.
  writeFile(name, "old content that is longer than the new\n");
  TextStoreClass store;
  store.addLine("a=1");
  store.addLine("");
  store.addLine("b");
  EXPECT_EQ(store.saveToFile(name.c_str()), 0);
  EXPECT_EQ(readFile(name), "a=1\n\nb\n");
  TextStoreClass loaded(name.c_str());
  EXPECT_EQ(linesOf(loaded), (Lines{"a=1", "", "b"}));
  EXPECT_EQ(store.saveToFile(nullptr), -1);
  // The directory no-dir does not exist, so no file can be created there.
  EXPECT_EQ(store.saveToFile(dir.file("no-dir/saved").c_str()), -1);
}

TEST(TextStoreTest, PrintListsTheLinesOnStandardError) {
  TextStoreClass store;
  store.addLine("a");
  store.addLine("");
  ::testing::internal::CaptureStderr();
  store.print();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Number of lines = 2\n     0:<a>\n     1:<>\n");
}

TEST(TextStoreTest, NewStringCopiesAndGivesEmptyTextForNull) {
  char* copy = NewString("text", "tag");
  EXPECT_STREQ(copy, "text");
  delete[] copy;
  char* empty = NewString(nullptr, "tag");
  EXPECT_STREQ(empty, "");
  delete[] empty;
}

}  // namespace
