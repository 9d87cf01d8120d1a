// The paged display: pieces of the screen width, the header of the listing
// once per page, and the scroll prompt's three answers.
#include "programs/vltc/cli/paged_output.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/core/common_startup.h"
#include "common/core/return_code.h"
#include "common/core/tracked_memory.h"
#include "common/core/temp_dir_test_support.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/messages/message_output.h"
#include "common/options/client_options.h"
#include "libraries/console/console_screen.h"
#include "programs/vltc/cli/command_tables.h"
#include "programs/vltc/cli/vltc_control_block.h"

namespace {

// Messages go to standard output, so that their order with the pieces shows.
template <int Severity>
void toStdout(char* text) {
  // Severity only tells the instantiations apart: the callback table needs one function per entry,
  // and each of them writes to the stream that CaptureStdout reads.
  std::fputs(text, stdout);
}
nlsOutFunc_t* stdoutCallbacks() {
  static nlsOutFunc_t callbacks[kNlsSeverities] = {toStdout<0>, toStdout<1>, toStdout<2>,
                                                   toStdout<3>, toStdout<4>, toStdout<5>,
                                                   toStdout<6>, toStdout<7>, toStdout<8>};
  return callbacks;
}

// Ten columns keep the expected cuts short and countable: a 22-character text becomes pieces of
// 10, 10 and 2.
void tenColumns(int* rows, int* columns) {
  *rows = 23;
  *columns = 10;
}

// A message as nlprintf shows it.
std::string msg(int number) {
  char* text = nullptr;
  // The placeholder names the missing number, so a failed search shows which message the catalogue
  // lacked instead of searching for an empty string, which would be found in whatever was printed.
  if (nlMessage(text, number) == nullptr) return "<no message " + std::to_string(number) + ">";
  std::string shown = text;
  vltFree(text, __FILE__, __LINE__);
  return shown;
}

int countOf(const std::string& text, const std::string& part) {
  int n = 0;
  // The search goes on one character behind the last hit, so overlapping occurrences count too.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class PagedOutput : public ::testing::Test {
 protected:
  // The message system comes up first, because the tests build their expectations from the
  // catalogue through msg(). QUERY BACKUP is the default command; its two header lines are 11017
  // and 11018.
  void SetUp() override {
    ASSERT_TRUE(messages_test::copyRealEnglish(install.path()));
    nls = newNlsGlobalObject(stdoutCallbacks(), 1);
    ASSERT_NE(nls, nullptr);
    ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, install.path().c_str(), nullptr), 0);
    options = new clientOptions(CLBackup);
    optionsP = options;
    InitVltcCB(&vltcCB, 0);
    vltcCB.command = kCmdQuery;
    vltcCB.subCommand = kSubBackup;
    cli::screenSizeSource = tenColumns;
    // Descriptor 0 is kept here because answers() replaces it with a pipe; TearDown puts it back
    // for the next test.
    savedStdin = dup(0);
  }
  void TearDown() override {
    dup2(savedStdin, 0);
    close(savedStdin);
    // Reading a pipe to its end leaves the end-of-file flag set on stdin, and that flag would
    // outlive the restored descriptor.
    clearerr(stdin);
    cli::screenSizeSource = clcGetScreenSize;
    InitVltcCB(&vltcCB, 0);
    // The global pointer is cleared before the object it points to is deleted.
    optionsP = nullptr;
    delete options;
    nlterm();
  }
  // Standard input holds the answers.
  void answers(const std::string& text) {
    // The text goes into a pipe whose write end is closed at once, so a reader gets the answers
    // and then end of file instead of waiting. The text has to fit the pipe's buffer, since
    // nothing reads while it is written.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(p[1]);
    dup2(p[0], 0);
    close(p[0]);
    clearerr(stdin);
  }
  // Turns the scroll prompt on with the given page length; a test that does not call it runs with
  // the options as constructed.
  void paging(int lines) {
    options->scrollPrompt = 1;
    options->scrollLines = lines;
  }

  core_test::TempDir install;
  nlsObject_t* nls = nullptr;
  clientOptions* options = nullptr;
  int savedStdin = -1;
};

// The first text fills three lines, "abcdefghij", "KLMNOPQRST" and "uv"; its trailing blanks and
// newlines add none. With "second" that makes 4, which also shows that the header lines are not
// counted.
TEST_F(PagedOutput, CutsAtTheWidthAndHeadsTheFirstPage) {
  int lines = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(WqcDisplayResp("abcdefghijKLMNOPQRSTuv  \n\n", &lines), 0);
  EXPECT_EQ(WqcDisplayResp("second", &lines), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(lines, 4);
  size_t header = out.find(msg(11017));
  ASSERT_NE(header, std::string::npos) << out;
  EXPECT_LT(header, out.find(msg(11018)));
  EXPECT_NE(out.find("abcdefghij\nKLMNOPQRST\nuv\nsecond\n"), std::string::npos) << out;
  EXPECT_EQ(countOf(out, msg(11017)), 1) << out;
}

// The empty text answers 999 and leaves the counter alone. A text of exactly ten characters is one
// line and not a full piece followed by an empty one, so the counter ends at 1.
TEST_F(PagedOutput, EmptyTextAndExactWidth) {
  int lines = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(WqcDisplayResp("", &lines), 999);
  EXPECT_EQ(WqcDisplayResp("0123456789", &lines), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(lines, 1);
  EXPECT_NE(out.find("\n0123456789\n"), std::string::npos) << out;
}

TEST_F(PagedOutput, HeaderByCommandAndSubcommand) {
  // One command line state and the header parts expected for it. The numeric fields go into the
  // control block members of the same names.
  struct Row {
    int command, subCommand, classValue, detail, queryDetail;
    std::vector<std::string> header;  // in order; empty: no header
  };
  const Row rows[] = {
      {kCmdRestore, kSubNoSubcommand, 0, 0, 0, {msg(11560)}},
      {kCmdQuery, kSubBackup, 1, 0, 0, {msg(24017)}},
      {kCmdQuery, kSubBackup, 0, 0, 1, {msg(11662), msg(11663)}},
      {kCmdShow, kSubBackupSetContents, 0, 0, 0, {msg(11017), msg(11018)}},
      {kCmdQuery, 47 /* ACTIVEDIRECTORY */, 0, 0, 0, {}},
      {kCmdQuery, kSubNode, 0, 0, 0, {msg(9872), msg(9956), msg(9957)}},
      {kCmdQuery, kSubGroup, 0, 0, 0, {"\n" + msg(11027), "\n" + msg(11028)}},
      {kCmdQuery, kSubArchive, 0, 0, 0, {msg(11015), msg(11016)}},
      {kCmdQuery, kSubArchive, 0, 0, 1, {msg(11657), msg(11658)}},
      {kCmdQuery, kSubFilespace, 1, 1, 0, {msg(1284), msg(1285)}},
      {kCmdQuery, kSubFilespace, 1, 0, 0, {msg(1282), msg(1283)}},
      {kCmdQuery, kSubFilespace, 0, 0, 0, {}},
      {kCmdQuery, kSubOptions, 0, 0, 0, {}},
      {kCmdQuery, 61 /* VM */, 0, 0, 0, {"  #       Backup Date", "---  "}},
      {kCmdDelete, kSubAccess, 0, 0, 0, {msg(11011), msg(11012)}},
      {kCmdDelete, kSubBackup, 1, 0, 0, {msg(1284), msg(1285)}},
      {kCmdCancel, kSubProcess, 0, 0, 0, {msg(2001)}},
      {kCmdMonitor, kSubProcess, 0, 0, 0, {msg(2002)}},
  };
  for (const Row& row : rows) {
    // A fresh control block for each row: the previous row has already shown its header, and its
    // class or detail values must not reach this one.
    InitVltcCB(&vltcCB, 0);
    vltcCB.command = row.command;
    vltcCB.subCommand = row.subCommand;
    vltcCB.classValue = row.classValue;
    vltcCB.detail = row.detail;
    vltcCB.queryDetail = row.queryDetail;
    int lines = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(WqcDisplayResp("line", &lines), 0);
    std::string out = testing::internal::GetCapturedStdout();
    SCOPED_TRACE(std::to_string(row.command) + "/" + std::to_string(row.subCommand));
    // Each search starts behind the part found before it, so the parts must appear in the order
    // listed, not merely somewhere in the output.
    size_t at = 0;
    for (const std::string& part : row.header) {
      size_t found = out.find(part, at);
      ASSERT_NE(found, std::string::npos) << out;
      at = found + part.size();
    }
    // Without a header the output has to be the text line alone, so a stray heading fails the test
    // as well.
    if (row.header.empty()) {
      EXPECT_EQ(out, "line\n");
    }
    EXPECT_EQ(out.substr(out.size() - 5), "line\n");
  }
}

// "one" and "two" fill the page of 2. The call for "three" finds the counter at 2, asks, gets the
// empty answer, starts again from 0 and prints the header a second time, so the counter ends at 1.
TEST_F(PagedOutput, NextPageRepeatsTheHeader) {
  paging(2);
  answers("\n");
  int lines = 0;
  testing::internal::CaptureStdout();
  for (const char* text : {"one", "two", "three"}) EXPECT_EQ(WqcDisplayResp(text, &lines), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(countOf(out, "C for continuous output"), 1) << out;
  EXPECT_EQ(countOf(out, msg(11017)), 2) << out;
  EXPECT_LT(out.find("two\n"), out.find("C for continuous output"));
  EXPECT_LT(out.rfind(msg(11017)), out.find("three\n"));
  EXPECT_EQ(lines, 1);
}

// Seven rows with 2 lines per page would ask before row2, row4 and row6. The answer at the first
// prompt suppresses the later two, and with them the repeated headers.
TEST_F(PagedOutput, ContinuousPrintsTheRestWithoutPromptOrHeader) {
  paging(2);
  answers("c\n");
  int lines = 0;
  testing::internal::CaptureStdout();
  for (int i = 0; i < 7; ++i) EXPECT_EQ(WqcDisplayResp(("row" + std::to_string(i)).c_str(), &lines), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(countOf(out, "C for continuous output"), 1) << out;
  EXPECT_EQ(countOf(out, msg(11322)), 1) << out;
  EXPECT_EQ(countOf(out, msg(11017)), 1) << out;
  EXPECT_NE(out.find("row6\n"), std::string::npos) << out;
  // The choice is kept in the control block, which is how it reaches the later calls for the same
  // command.
  EXPECT_EQ(vltcCB.scrollPromptOff, 1);
}

// "one" and the first piece of the long text fill the page of 2, so the prompt comes up inside the
// second call. Quitting there returns 101 before the remaining piece is printed.
TEST_F(PagedOutput, QuitStopsBeforeTheNextLine) {
  paging(2);
  answers("q\n");
  int lines = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(WqcDisplayResp("one", &lines), 0);
  // A long text stops between its pieces as well.
  EXPECT_EQ(WqcDisplayResp("abcdefghijKLMNOPQRST", &lines), 101);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("abcdefghij\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("KLMNOPQRST"), std::string::npos) << out;
}

// A page length of 1 would ask before the second line if prompting were on. With it off the
// counter is not reset either and simply reaches 4.
TEST_F(PagedOutput, ScrollPromptOffNeverAsks) {
  options->scrollPrompt = 0;
  options->scrollLines = 1;
  int lines = 0;
  testing::internal::CaptureStdout();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(WqcDisplayResp("x", &lines), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(countOf(out, "C for continuous output"), 0) << out;
  EXPECT_EQ(lines, 4);
}

}  // namespace
