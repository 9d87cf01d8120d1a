/*
 * Drives both ends of a real FIFO within one process, with in as the reader and out as the writer.
 * The two objects carry the same pipe name in a temporary directory, and a helper thread opens the
 * writing end while the test thread accepts. Besides return codes, the cases check the session
 * fields, the descriptor and the presence of the FIFO. TearDown closes both objects whatever state
 * a case left them in, which relies on NpClose being repeatable.
 */
#include "common/comm/np_method.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "common/comm/comm_object.h"
#include "common/core/temp_dir_test_support.h"
#include "common/messages/trace_classes.h"
#include "common/messages/log_capture_test_support.h"
#include "common/messages/log_files.h"
#include "common/messages/trace_test_support.h"
#include "common/platform/threads.h"

namespace {

class NpMethodTest : public trace_test::TraceCase {
 protected:
  void SetUp() override {
    trace_test::TraceCase::SetUp();
    psSetThreadMode(1);
    alarm(60);  // a case that hangs ends its process instead of holding the run
    ASSERT_FALSE(dir.path().empty());
    name = dir.file("pipe");
    snprintf(in.commInfo.np.pipeName, sizeof in.commInfo.np.pipeName, "%s", name.c_str());
    snprintf(out.commInfo.np.pipeName, sizeof out.commInfo.np.pipeName, "%s", name.c_str());
  }
  void TearDown() override {
    // Turned off first, so the closes below write no trace lines.
    TR_NPCOMM = 0;
    NpClose(&in);
    NpClose(&out);
    trace_test::TraceCase::TearDown();
    alarm(0);
  }
  // Both ends connected.
  void connect() {
    // The FIFO is created before the opener thread starts, so NpOpen finds it there.
    ASSERT_EQ(NpInitInbound(&in, 0600), 0);
    std::thread opener([&] { EXPECT_EQ(NpOpen(&out), 0); });
    ASSERT_EQ(NpAcceptInbound(&in), 0);
    opener.join();
  }
  std::string name;
  Comm_p in;
  Comm_p out;
};

TEST_F(NpMethodTest, BytesWrittenOnOneSideAreReadOnTheOther) {
  ASSERT_EQ(NpInitInbound(&in, 0600), 0);
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  // The mask strips the file type bits, leaving the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::thread opener([&] { EXPECT_EQ(NpOpen(&out), 0); });
  ASSERT_EQ(NpAcceptInbound(&in), 0);
  opener.join();
  uint8_t data[5] = {'a', 'b', 'c', 'd', 'e'};
  ASSERT_EQ(NpWrite(&out, data, 5), 0);
  uint8_t got[5] = {};
  ASSERT_EQ(NpRead(&in, got, 5), 0);
  EXPECT_EQ(memcmp(got, data, 5), 0);
}

TEST_F(NpMethodTest, CloseMarksTheChannelClosedSoThatAFlushFailsAndASecondCloseDoesNothing) {
  ASSERT_EQ(NpInitInbound(&in, 0600), 0);
  // Nothing is buffered, so the flush succeeds without using the pipe, which has no writer yet.
  EXPECT_EQ(NpFlush(&in), 0);
  EXPECT_EQ(NpClose(&in), 0);
  EXPECT_EQ(in.np.closed, 1);
  EXPECT_EQ(in.np.sendBufStart, nullptr);
  EXPECT_EQ(in.np.mutex, nullptr);
  EXPECT_NE(access(name.c_str(), F_OK), 0);  // the creator's close removed it
  EXPECT_EQ(NpFlush(&in), -190);
  EXPECT_EQ(NpClose(&in), 0);
  uint8_t byte;
  // Fails in the flush that NpRead starts with, so the byte is never read.
  EXPECT_EQ(NpRead(&in, &byte, 1), -190);
}

TEST_F(NpMethodTest, SecondCloseClosesNothingMoreButTracesAgain) {
  connect();
  traceToConsole();
  TR_NPCOMM = 1;
  // Remembered before the close, because the checks below need the number afterwards.
  int fd = out.np.fd;
  ASSERT_GE(fd, 0);
  EXPECT_EQ(NpClose(&out), 0);
  // -1 from F_GETFD shows that the number no longer refers to an open file.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  // The number is in use again by the time of the second close, which must
  // leave it alone.
  int other = open("/dev/null", O_RDONLY);
  ASSERT_GE(other, 0);
  // Puts an open file on exactly the old number. If open already returned that number, dup2
  // changes nothing and still returns it.
  ASSERT_EQ(dup2(other, fd), fd);
  EXPECT_EQ(NpClose(&out), 0);
  EXPECT_NE(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(NpFlush(&out), -190);
  TR_NPCOMM = 0;
  std::string text = trace_test::consoleText();
  size_t first = text.find("NpClose: Np session closed.");
  ASSERT_NE(first, std::string::npos) << text;
  // Searching from first + 1 finds a second line, so the repeated close traced as well.
  EXPECT_NE(text.find("NpClose: Np session closed.", first + 1), std::string::npos) << text;
  // When both numbers are the same, only the close below runs, so it is not closed twice.
  if (other != fd) close(other);
  close(fd);
}

TEST_F(NpMethodTest, ReadSendsPendingOutputBeforeItWaits) {
  connect();
  // Output left pending in the reader's send buffer, as a buffering write
  // leaves it.
  in.np.sendBufCur = in.np.sendBufStart + 10;
  in.np.pendingWrite = 1;
  uint8_t data[3] = {'x', 'y', 'z'};
  ASSERT_EQ(NpWrite(&out, data, 3), 0);
  uint8_t got[3] = {};
  ASSERT_EQ(NpRead(&in, got, 3), 0);
  EXPECT_EQ(memcmp(got, data, 3), 0);
  // The pointer is back from start + 10 and the flag from 1 to 0, as the flush inside NpRead
  // leaves them.
  EXPECT_EQ(in.np.sendBufCur, in.np.sendBufStart);
  EXPECT_EQ(in.np.pendingWrite, 0);
}

TEST_F(NpMethodTest, OpenOfAMissingPipeFailsAndLeavesNoChannelBehind) {
  log_capture::ensureMessageSystem();
  FILE* log = tmpfile();
  ASSERT_NE(log, nullptr);
  // The error log goes to an empty temporary file, so a position of 0 at the end shows that
  // nothing was logged.
  errorLogFile.stream = log;
  errorLogFile.enabled = 1;
  out.commInfo.np.quietWhenMissing = 1;
  EXPECT_EQ(NpOpen(&out), -190);
  // The option is copied into the session before the open is tried, so it is set even though the
  // open failed.
  EXPECT_EQ(out.np.quietWhenMissing, 1);
  EXPECT_EQ(out.np.sendBufStart, nullptr);
  EXPECT_EQ(out.np.mutex, nullptr);
  // Closing what never opened is quiet: no mutex to take, nothing to log.
  EXPECT_EQ(NpClose(&out), 0);
  // The log is detached before fclose, so later messages do not go to a closed stream.
  errorLogFile.enabled = 0;
  errorLogFile.stream = nullptr;
  EXPECT_EQ(ftell(log), 0);
  fclose(log);
}

TEST_F(NpMethodTest, TerminateInboundRemovesThePipe) {
  ASSERT_EQ(NpInitInbound(&in, 0600), 0);
  EXPECT_EQ(NpTermInbound(&in), 0);
  EXPECT_NE(access(name.c_str(), F_OK), 0);
  // Both functions ignore their argument; 2 is the method number of named pipes.
  EXPECT_EQ(NpInit(2), 0);
  EXPECT_EQ(NpEnd(2), 0);
}

}  // namespace
