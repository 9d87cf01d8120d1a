// The console services: answers to prompts, secrets read without echo under
// a pseudo-terminal, the key prompt, the screen size and the reports of
// return codes and option errors. Cases that change standard input or the
// terminal run in a child process.
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>

#include "common/core/common_startup.h"
#include "common/core/return_code.h"
#include "common/core/tracked_memory.h"
#include "common/core/temp_dir_test_support.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/messages/trace_classes.h"
#include "common/operations/rc_map.h"
#include "common/options/client_options.h"
#include "libraries/console/console_errors.h"
#include "libraries/console/console_password.h"
#include "libraries/console/console_prompts.h"
#include "libraries/console/console_screen.h"

namespace {

using messages_test::captured;
using messages_test::countCaptured;

// The real catalogue, its output captured.
class ConsoleCase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(messages_test::copyRealEnglish(install.path()));
    nls = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_NE(nls, nullptr);
    ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, install.path().c_str(), nullptr), 0);
    // Start-up may have produced messages and a return code; both are dropped so that a test
    // counts its own alone.
    captured().clear();
    GlobalRC::Instance()->clearAllRC();
  }
  void TearDown() override { nlterm(); }

  // Standard input of the child: the text, then its end.
  static void feedStdin(const std::string& text) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // The text is written before anyone reads it, so it has to fit in the pipe's buffer or this
    // write would block.
    ASSERT_EQ(write(p[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // With the write end closed, a read past the text sees end of input instead of waiting.
    close(p[1]);
    dup2(p[0], 0);
    close(p[0]);
    // An earlier feed may have left the end-of-file mark on stdin, and CheckResp gives up when it
    // sees that mark. Characters stdin has already buffered are not dropped, so feed again only
    // once the earlier text is used up.
    clearerr(stdin);
  }

  core_test::TempDir install;
  nlsObject_t* nls = nullptr;
};

// Standard error of the child goes to a file; errorsSoFar reads it.
struct ErrorCapture {
  ErrorCapture() {
    fflush(stderr);
    file = tmpfile();
    // Descriptor 2 and file share one offset from here on, which errorsSoFar relies on.
    if (file != nullptr) dup2(fileno(file), 2);
  }
  std::string errorsSoFar() {
    fflush(stderr);
    std::string text;
    if (file == nullptr) return text;
    // Reading from the start to the end also leaves the shared offset at the end, so later
    // messages are appended and a call returns all text since the capture began.
    rewind(file);
    char buffer[1024];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    return text;
  }
  FILE* file = nullptr;
};

TEST_F(ConsoleCase, AnswersMatchOneLetterAndAskAgainOtherwise) {
  messages_test::inFreshProcess([&] {
    // 11166 has the letters Y and N.
    feedStdin("y\nyes\nN\n\nmaybe\n");
    EXPECT_EQ(CheckResp(11166), 1);
    EXPECT_EQ(countCaptured("VLM1165I"), 0);
    EXPECT_EQ(CheckResp(11166), 2);  // "yes" asked again, then N
    EXPECT_EQ(countCaptured("Answer with one of: Y, N"), 1);
    // No letter, and at the end of the input no answer can come: 0.
    EXPECT_EQ(CheckResp(11166), 0);
  });
}

TEST(ConsoleAnswers, AnEmptyAnswerPicksTheNewlineLetter) {
  core_test::TempDir fixture;
  ASSERT_TRUE(messages_test::writeCatalog(
      fixture.path(), kNlsEnglishDir,
      {{9002, "VLM9002Z \\001Go on? \\022Y\\nN"},
       {11165, "VLM11165I \\001Answer with one of: %s\\n"},
       {11292, "VLM11292Z \\001Enter"}}));
  messages_test::inFreshProcess([&] {
    nlsObject_t* nls = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_NE(nls, nullptr);
    ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, fixture.path().c_str(), nullptr), 0);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "\nq\nn\n", 5), 5);
    close(p[1]);
    dup2(p[0], 0);
    // The letters are Y, newline and N, so the empty first line gives position 2.
    EXPECT_EQ(CheckResp(9002), 2);
    // q is refused and asked again, then n matches the third letter.
    EXPECT_EQ(CheckResp(9002), 3);
    EXPECT_EQ(countCaptured("Answer with one of: Y, Enter, N"), 1);
  });
}

TEST_F(ConsoleCase, NumberedMenusTakeDigitsAndPromptYNAsks) {
  messages_test::inFreshProcess([&] {
    feedStdin("3\n5\n2\ny\n");
    EXPECT_EQ(CheckResp(11421), 3);
    EXPECT_EQ(CheckResp(11418), 2);  // 5 is none of 1 and 2
    EXPECT_EQ(countCaptured("Answer with one of: 1, 2"), 1);
    EXPECT_EQ(PromptYN(), 1);
    int value = -1;
    EXPECT_EQ(Num2Int("42", &value), 0);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(Num2Int("4x", &value), 1);
    EXPECT_EQ(Num2Int("", &value), 1);
    // The leading-digit test refuses the sign, so no negative value can come out.
    EXPECT_EQ(Num2Int("-1", &value), 1);
  });
}

TEST_F(ConsoleCase, ReadAnswerKeepsAtMostNCharacters) {
  messages_test::inFreshProcess([&] {
    feedStdin("   abcdefgh\nnext\n");
    char answer[5];
    ReadAnswer(answer, 4);
    // The three blanks go before the limit of 4 is applied, and efgh is dropped with its line, so
    // the following read starts at next.
    EXPECT_STREQ(answer, "abcd");
    ReadAnswer(answer, 4);
    EXPECT_STREQ(answer, "next");
    ReadAnswer(answer, 4);
    EXPECT_STREQ(answer, "");
  });
}

TEST_F(ConsoleCase, KeyPromptRepeatsAfterAMismatchAndChecksNewKeysOnly) {
  messages_test::inFreshProcess([&] {
    TEST_ENABLE_SCRIPT_INPUT.on = 1;
    ErrorCapture errors;
    // Three rounds, each a menu choice and a key typed twice: ab and cd differ, a b agrees but its
    // blank breaks the rule for new keys, good.key passes.
    feedStdin("1\nab\ncd\n1\na b\na b\n1\ngood.key\ngood.key\n");
    char key[64];
    // Filled with x so that the closing NUL has to come from the prompt.
    memset(key, 'x', sizeof key);
    EXPECT_EQ(wqcKeyPrompt(key, 0), 0);
    EXPECT_STREQ(key, "good.key");
    std::string shown = errors.errorsSoFar();
    EXPECT_NE(shown.find("VLM0296E"), std::string::npos) << shown;
    EXPECT_LT(shown.find("VLM0296E"), shown.find("VLM5196E")) << shown;
    EXPECT_EQ(shown.find("good.key"), std::string::npos) << shown;
    // Mode 1 takes the key of existing data as it is.
    feedStdin("1\na b\na b\n");
    EXPECT_EQ(wqcKeyPrompt(key, 1), 0);
    EXPECT_STREQ(key, "a b");
    std::string after = errors.errorsSoFar();
    // The capture holds both runs; the first and the last find being equal means that the mode 1
    // run added no second VLM5196E.
    EXPECT_EQ(after.find("VLM5196E"), after.rfind("VLM5196E")) << after;
    feedStdin("3\n");
    EXPECT_EQ(wqcKeyPrompt(key, 1), kKeyPromptSkipAll);
    feedStdin("2\n");
    EXPECT_EQ(wqcKeyPrompt(key, 0), kKeyPromptCancelled);
    // The input ends: the prompt cancels rather than ask for ever.
    feedStdin("");
    EXPECT_EQ(wqcKeyPrompt(key, 0), kKeyPromptCancelled);
  });
}

TEST_F(ConsoleCase, ProcessErrorReportsByCode) {
  messages_test::inFreshProcess([&] {
    clientOptions options(CLBackup);
    snprintf(options.serverName, sizeof options.serverName, "SERVER9");
    optionsP = &options;
    GlobalRC* rc = GlobalRC::Instance();
    ProcessError2(121, nullptr, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
    // Code 121 sets the return code without a message.
    EXPECT_TRUE(captured().empty());
    EXPECT_EQ(rc->get(), GlobalRC::codeForMessage(DccRCMap::ccMap(121)));
    // 168: 1503 on standard error.
    fflush(stderr);
    FILE* errors = tmpfile();
    ASSERT_NE(errors, nullptr);
    // Kept so that the child's own standard error can be put back after the call.
    int saved = dup(2);
    dup2(fileno(errors), 2);
    ProcessError2(168, nullptr, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
    fflush(stderr);
    dup2(saved, 2);
    rewind(errors);
    char text[512] = "";
    // One byte is held back for the NUL, since strstr needs a terminated string.
    size_t n = fread(text, 1, sizeof text - 1, errors);
    text[n] = '\0';
    EXPECT_NE(strstr(text, "VLM1503E"), nullptr) << text;
    EXPECT_TRUE(captured().empty());
    // options lives in this scope, so the global pointer must not outlive it.
    optionsP = nullptr;
  });
}

TEST_F(ConsoleCase, OptionErrorsShowTheStatementAndTheFollowUp) {
  optError error{};
  snprintf(error.optionName, sizeof error.optionName, "TCPPORT");
  snprintf(error.fileName, sizeof error.fileName, "/etc/vlt.sys");
  snprintf(error.line, sizeof error.line, "TCPPORT 99999");
  error.lineNumber = 4;
  error.rc = 411;
  clUtReportOptionError(&error);
  // Code 411 gives two messages: the statement with its file and line, then the follow-up 1039.
  ASSERT_EQ(captured().size(), 2u);
  EXPECT_NE(captured()[0].text.find("VLM1036E"), std::string::npos);
  EXPECT_NE(captured()[0].text.find("/etc/vlt.sys, line 4"), std::string::npos);
  EXPECT_NE(captured()[1].text.find("VLM1039"), std::string::npos);
  captured().clear();
  // The same error under code 401 gives a single message and no follow-up.
  error.rc = 401;
  clUtReportOptionError(&error);
  ASSERT_EQ(captured().size(), 1u);
  EXPECT_NE(captured()[0].text.find("VLM0990E"), std::string::npos);
}

TEST_F(ConsoleCase, SetPasswordRefusesThreeOperands) {
  char a[] = "old", b[] = "new", c[] = "extra";
  char* operands[] = {a, b, c};
  // No session: a call of NewPassword would fail differently.
  EXPECT_EQ(SetPassword(0, operands, 3, nullptr), 1);
  // A refused call leaves the operand as it was typed.
  EXPECT_STREQ(a, "old");
}

TEST_F(ConsoleCase, ParsingSpaceGrowsTwentyAtATime) {
  char** array = nullptr;
  int count = 0, capacity = 0;
  ASSERT_EQ(clGetParsingSpace(&array, &count, &capacity, 0), 0);
  EXPECT_EQ(capacity, 20);
  // A count equal to the capacity makes the next call grow the array: 20 used of 20 becomes 40.
  count = 20;
  ASSERT_EQ(clGetParsingSpace(&array, &count, &capacity, 0), 0);
  EXPECT_EQ(capacity, 40);
  // Slot 39 is the last of the added ones and was never written here, so the null has to come from
  // the call.
  EXPECT_EQ(array[39], nullptr);
  vltFree(array, __FILE__, __LINE__);
}

// ---- under a pseudo-terminal ----

struct PtyChild {
  pid_t pid = -1;
  int master = -1;
  std::string output;
  // output keeps everything read so far and the search covers all of it. Text seen earlier
  // succeeds at once, so wait for a marker that is not there yet.
  bool readUntil(const std::string& text, int seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (output.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd p = {master, POLLIN, 0};
      // A poll lasts 200 ms at most, so the deadline is looked at again even when the child stays
      // silent.
      if (poll(&p, 1, 200) != 1) continue;
      char buffer[512];
      ssize_t n = read(master, buffer, sizeof buffer);
      // Once the child's side is closed the read ends or fails (EIO on Linux); what arrived before
      // still counts.
      if (n <= 0) return output.find(text) != std::string::npos;
      output.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  int wait(int seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      readUntil("\x01never", 0);
      if (std::chrono::steady_clock::now() > end) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        // On Linux -1 reads neither as an exit nor as a death by signal, so a timeout fails the
        // status checks of the tests.
        return -1;
      }
    }
    return status;
  }
};

// Runs body in a child on a new pseudo-terminal of rows by columns.
PtyChild onTerminal(int rows, int columns, void (*body)()) {
  PtyChild child;
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  // forkpty makes the new terminal the child's controlling one and its three standard streams, so
  // /dev/tty opens it and a typed Ctrl-C can reach the child as SIGINT.
  child.pid = forkpty(&child.master, nullptr, nullptr, &size);
  if (child.pid == 0) {
    body();
    // _exit does not flush stdio, and a plain exit would run the test program's exit handlers in
    // the child.
    fflush(stdout);
    _exit(0);
  }
  return child;
}

bool echoOn(int fd) {
  // Works on the master side too: on Linux it reports the modes of the terminal the child uses.
  termios modes{};
  return tcgetattr(fd, &modes) == 0 && (modes.c_lflag & ECHO) != 0;
}

TEST(ConsoleTerminal, PasswordIsCutToItsBufferUnechoedAndEchoComesBack) {
  PtyChild child = onTerminal(24, 80, [] {
    printf("ready\n");
    fflush(stdout);
    char buffer[8];
    memset(buffer, 'x', sizeof buffer);
    int rc = clUtReadPassword(buffer, sizeof buffer);
    // buffer[7] is the last byte: printed as 0 it shows that the NUL replaced the x inside the 8
    // bytes.
    printf("\nrc=%d [%s] last=%d echo=%d\n", rc, buffer, buffer[7], echoOn(0) ? 1 : 0);
  });
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(child.readUntil("ready"));
  // The read discards what was typed before echo went off: type after it.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (echoOn(child.master) && std::chrono::steady_clock::now() < end) usleep(10000);
  ASSERT_FALSE(echoOn(child.master));
  // Eleven letters and the line end; an 8-byte buffer keeps seven of them, hence ABCDEFG below.
  ASSERT_EQ(write(child.master, "abcdefghijk\n", 12), 12);
  ASSERT_TRUE(child.readUntil("echo=")) << child.output;
  child.readUntil("\n", 5);
  int status = child.wait();
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_NE(child.output.find("rc=0 [ABCDEFG] last=0 echo=1"), std::string::npos) << child.output;
  // Lower case tells an echo from the child's report, which shows the letters in upper case.
  EXPECT_EQ(child.output.find("abcdefg"), std::string::npos) << child.output;
}

TEST(ConsoleTerminal, InterruptDuringAPasswordRestoresEcho) {
  PtyChild child = onTerminal(24, 80, [] {
    printf("ready\n");
    fflush(stdout);
    char buffer[16];
    clUtReadPassword(buffer, sizeof buffer);
    printf("not reached\n");
  });
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(child.readUntil("ready"));
  // Echo goes off once the read begins; then Ctrl-C.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (echoOn(child.master) && std::chrono::steady_clock::now() < end) usleep(10000);
  ASSERT_FALSE(echoOn(child.master));
  ASSERT_EQ(write(child.master, "ab\x03", 3), 3);
  int status = child.wait();
  // The child has to die of SIGINT itself rather than exit with a code, so that its parent sees an
  // interruption.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  // The terminal stays while master is open, so its modes can still be read after the child is
  // gone.
  EXPECT_TRUE(echoOn(child.master));
  EXPECT_EQ(child.output.find("not reached"), std::string::npos);
}

TEST(ConsoleTerminal, ScreenSizeOfATerminalAFileAndAPipe) {
  PtyChild child = onTerminal(40, 100, [] {
    int rows = 0, columns = 0;
    clUtGetScreenSize(&rows, &columns);
    printf("terminal %dx%d redirected=%d\n", rows, columns, clUtIsStdoutRedirected());
  });
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(child.readUntil("redirected=")) << child.output;
  // The digit after the marker may come in a later read; the line end shows that it has arrived.
  child.readUntil("\n", 5);
  child.wait();
  EXPECT_NE(child.output.find("terminal 40x100 redirected=0"), std::string::npos) << child.output;

  messages_test::inFreshProcess([] {
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    // Standard output is replaced here and again by a pipe below, which is why this part has a
    // process of its own.
    dup2(fileno(file), 1);
    int rows = 0, columns = 0;
    clUtGetScreenSize(&rows, &columns);
    EXPECT_EQ(rows, 23);
    EXPECT_EQ(columns, 1024);
    EXPECT_EQ(clUtIsStdoutRedirected(), 1);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    dup2(p[1], 1);
    clUtGetScreenSize(&rows, &columns);
    EXPECT_EQ(columns, 1024);
    // One null pointer is enough for the call to return without writing through the other.
    clUtGetScreenSize(nullptr, &columns);
  });
}

TEST(ConsoleTerminal, ClearScreenWritesTheSequenceItself) {
  PtyChild child = onTerminal(24, 80, [] {
    ClearScrn();
    printf("done\n");
  });
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(child.readUntil("done")) << child.output;
  child.wait();
  // rfind from position 0 can match at the very start alone, so the sequence has to be the first
  // output.
  EXPECT_EQ(child.output.rfind("\033[H\033[2J", 0), 0u) << child.output;
}

}  // namespace
