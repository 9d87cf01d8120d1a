/*
 * Drives console objects through their function pointers and checks the exact text that reaches a
 * listener. The fixture sets fixed date and time formats, and make() creates the console and
 * installs listen(), which stores what it hears in heard. Most tests switch the date prefix off so
 * that a whole text can be compared literally. The web-client log and the display formats are
 * process-wide, so the fixture sets them up anew for each test.
 */
#include "common/messages/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/core/linked_list.h"
#include "common/messages/display_formats.h"
#include "common/messages/log_files.h"
#include "common/messages/log_test_support.h"

namespace {

using log_test::lines;
using log_test::readFile;

// Events of all kinds go to events, but texts grows only for consoleMsgLine, so the two vectors
// have different indexes.
struct Heard {
  std::vector<int> events;
  std::vector<std::string> texts;
};

int listen(consoleMsg_t event, const char* text, void* userData) {
  auto* heard = static_cast<Heard*>(userData);
  heard->events.push_back(event);
  // A null text is stored as "(null)", because a std::string must not be built from a null
  // pointer.
  if (event == consoleMsgLine) heard->texts.push_back(text != nullptr ? text : "(null)");
  return 0;
}

// Fits date format 1 and time format 1, which SetUp selects, with the blank that ends the prefix.
const char* kStamp = R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d )";

class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    setDateFmt(1);
    setTimeFmt(1);
    log_test::resetLog(webLogFile);
  }
  void TearDown() override {
    // Deleting the console sends consoleMsgRemove to listen(), so this must happen while heard
    // still exists; members outlive TearDown.
    if (console != nullptr) delete_ConsoleObj(console);
    log_test::resetLog(webLogFile);
  }
  // Called by each test and not by SetUp, since a tag or an open web log may have to be chosen
  // first. The install event is therefore the first entry in heard.
  void make(const char* tag = nullptr) {
    console = new_ConsoleObj(1, tag, "vltwebcl.log", nullptr, 0);
    ASSERT_NE(console, nullptr);
    console->installConsoleCallback(console, listen, &heard);
  }
  void write(const char* text) { console->writeMessage(console, text); }

  consoleObj_o* console = nullptr;
  Heard heard;
};

TEST_F(Console, EveryLineOfATextGetsThePrefix) {
  make();
  console->setBool(console, consThreadPrefix, 1);
  write("first line\nsecond line\n");
  // Two lines written in one call reach the listener as one text, so the lines are split here to
  // check each prefix.
  ASSERT_EQ(heard.texts.size(), 1u);
  std::vector<std::string> got = lines(heard.texts[0]);
  ASSERT_EQ(got.size(), 2u);
  std::string prefix = std::string(kStamp) + R"(\[\d+\] )";
  EXPECT_TRUE(std::regex_match(got[0], std::regex(prefix + "first line"))) << got[0];
  EXPECT_TRUE(std::regex_match(got[1], std::regex(prefix + "second line"))) << got[1];
}

// A text without a line end leaves its line open: "done" from the same thread continues it without
// a prefix, while "other" from a second thread gets one.
TEST_F(Console, TextWithoutLineEndIsContinuedOnlyByTheSameThread) {
  make();
  console->setBool(console, consDateTimePrefix, 0);
  console->setBool(console, consThreadPrefix, 1);
  write("Processing");
  write("done\n");
  ASSERT_EQ(heard.texts.size(), 2u);
  EXPECT_EQ(heard.texts[1], "done\n");  // no prefix
  write("Processing");
  std::thread other([&] { write("other\n"); });
  // The listener runs on the writing thread, so the join must come before heard is read again.
  other.join();
  ASSERT_EQ(heard.texts.size(), 4u);
  EXPECT_TRUE(std::regex_match(heard.texts[3], std::regex(R"(\[\d+\] other\n)"))) << heard.texts[3];
}

TEST_F(Console, EmptyPiecesVanish) {
  make();
  console->setBool(console, consDateTimePrefix, 0);
  // The text splits into "a", an empty piece and "b"; the empty one leaves neither a line nor a
  // prefix.
  write("a\n\nb\n");
  ASSERT_EQ(heard.texts.size(), 1u);
  EXPECT_EQ(heard.texts[0], "a\nb\n");
}

TEST_F(Console, ProgramTagShowsTenCharacters) {
  make("abcdefghijkl");
  console->setBool(console, consDateTimePrefix, 0);
  EXPECT_EQ(console->getBool(console, consProgramPrefix), 1);
  write("hello\n");
  ASSERT_EQ(heard.texts.size(), 1u);
  // Twelve characters are given and kConsTagMax cuts them to ten.
  EXPECT_EQ(heard.texts[0], "(abcdefghij) hello\n");
  console->resetConsObj(console, "", nullptr, nullptr, 0);
  EXPECT_EQ(console->getBool(console, consProgramPrefix), 0);
  // The text comes without a date too, so the reset has left consDateTimePrefix off.
  write("bare\n");
  EXPECT_EQ(heard.texts.back(), "bare\n");
}

TEST_F(Console, OptionsAndFlags) {
  // Flags of 2 have bit 0 clear, so no object is made.
  EXPECT_EQ(new_ConsoleObj(2, "vltagent", nullptr, nullptr, 0), nullptr);
  make();
  EXPECT_EQ(console->getBool(console, consDateTimePrefix), 1);
  for (consBoolIds_t id : {consProgramPrefix, consOption2, consThreadPrefix, consOption4})
    EXPECT_EQ(console->getBool(console, id), 0);
  console->setBool(console, consOption4, 7);
  // The value is kept as given, 7, and not reduced to 1.
  EXPECT_EQ(console->getBool(console, consOption4), 7);
  console->setBool(console, static_cast<consBoolIds_t>(5), 1);  // an internal error: ignored
  EXPECT_EQ(console->getBool(console, static_cast<consBoolIds_t>(5)), 0);
}

TEST_F(Console, ListenersHearInstallEveryTextAndRemoval) {
  make();
  ASSERT_EQ(heard.events, std::vector<int>{consoleMsgInstall});
  write("one\n");
  write("two\n");
  Heard second;
  llNode_t* item = console->installConsoleCallback(console, listen, &second);
  ASSERT_NE(item, nullptr);
  write("three\n");
  EXPECT_EQ(console->removeConsoleCallback(console, item), 1);
  write("four\n");
  EXPECT_EQ(second.events, (std::vector<int>{consoleMsgInstall, consoleMsgLine, consoleMsgRemove}));
  delete_ConsoleObj(console);
  // Cleared so that TearDown does not delete the console a second time.
  console = nullptr;
  EXPECT_EQ(heard.events, (std::vector<int>{consoleMsgInstall, consoleMsgLine, consoleMsgLine,
                                            consoleMsgLine, consoleMsgLine, consoleMsgRemove}));
}

TEST_F(Console, LongTextsGrowTheLineBuffer) {
  make();
  console->setBool(console, consDateTimePrefix, 0);
  // This makes 7008 characters, three times the first buffer size, so the buffer has to grow
  // within a single text.
  std::string longText(3 * kConsLineBufferSize, 'x');
  write((longText + "\n").c_str());
  ASSERT_EQ(heard.texts.size(), 1u);
  EXPECT_EQ(heard.texts[0], longText + "\n");
}

TEST_F(Console, WebClientLogTakesTheLinesWhileItIsOpen) {
  core_test::TempDir dir;
  std::string log = dir.path() + "/vltwebcl.log";
  webLogFile.stream = fopen(log.c_str(), "w");
  webLogFile.enabled = 1;
  make();
  console->setBool(console, consDateTimePrefix, 0);
  write("to the web log\n");
  // Read while the log is still open, so the line must have reached the file without waiting for
  // the close.
  EXPECT_EQ(readFile(log), "to the web log\n");
  delete_ConsoleObj(console);  // closes the web-client log
  console = nullptr;
  EXPECT_EQ(webLogFile.stream, nullptr);
}

TEST(ConsoleHelpers, PrintfListenerAndCloseLogFile) {
  EXPECT_EQ(consolePrintfCallback(consoleMsgInstall, nullptr, nullptr), 0);
  EXPECT_EQ(consolePrintfCallback(consoleMsgRemove, nullptr, nullptr), 0);
  EXPECT_EQ(consolePrintfCallback(consoleMsgLine, nullptr, nullptr), -1);
  EXPECT_EQ(consolePrintfCallback(static_cast<consoleMsg_t>(9), "x", nullptr), -1);
  testing::internal::CaptureStdout();
  // The "%s" must come out literally, which shows that the text is not used as a printf format.
  EXPECT_EQ(consolePrintfCallback(consoleMsgLine, "shown %s\n", nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "shown %s\n");

  FILE* none = nullptr;
  EXPECT_EQ(CloseLogFile(none), 0);
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(CloseLogFile(file), 0);
  EXPECT_EQ(file, nullptr);
}

}  // namespace
