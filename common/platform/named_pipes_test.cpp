#include "common/platform/named_pipes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/comm_object.h"
#include "common/messages/log_capture_test_support.h"
#include "common/messages/log_files.h"
#include "common/messages/trace_classes.h"
#include "common/messages/trace_test_support.h"
#include "common/platform/threads.h"

namespace {

using core_test::TempDir;

struct stat statOf(const std::string& path) {
  struct stat st = {};
  lstat(path.c_str(), &st);
  return st;
}

// The error log goes to a file of the case.
class PipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psSetThreadMode(1);
    alarm(120);  // a case that hangs ends its process instead of holding the run
    ASSERT_FALSE(dir.path().empty());
    logPath = dir.file("error.log");
    log_capture::ensureMessageSystem();
    errorLogFile.stream = fopen(logPath.c_str(), "w");
    errorLogFile.enabled = 1;
    signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override {
    for (Comm_p* c : {&reader, &writer}) {
      if (c->np.fd >= 0 && !c->np.closed) close(c->np.fd);
    }
    fclose(errorLogFile.stream);
    errorLogFile.stream = nullptr;
    errorLogFile.enabled = 0;
    TEST_JNL_INBNP_TIMEOUT.on = 0;
    TEST_JNL_INBNP_TIMEOUT.value = 0;
    alarm(0);
  }
  std::string log() {
    fflush(errorLogFile.stream);
    return trace_test::fileBytes(logPath);
  }
  // The reader's FIFO made and both ends open: the writer in a thread,
  // since each open waits for the other.
  void connect(const std::string& name) { connect(name, reader, writer); }
  void connect(const std::string& name, Comm_p& in, Comm_p& out) {
    ASSERT_EQ(psNpCreate(name.c_str(), &in.np, 0600), 0);
    std::thread opener([&] { EXPECT_EQ(psNpOpen(name.c_str(), &out.np), 0); });
    ASSERT_EQ(psNpConnect(&in.np), 0);
    opener.join();
  }

  TempDir dir;
  std::string logPath;
  Comm_p reader;
  Comm_p writer;
};

TEST_F(PipeTest, CreateMakesAFifoWithExactlyTheModeAskedForWhateverTheMask) {
  mode_t old = umask(0077);
  std::string name = dir.file("pipe");
  EXPECT_EQ(psNpCreate(name.c_str(), &reader.np, 0777), 0);
  umask(old);
  struct stat st = statOf(name);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0777u);
  EXPECT_STREQ(reader.np.pipeName, name.c_str());
}

TEST_F(PipeTest, ExistingFifoOfOursWithinTheModeIsKept) {
  std::string name = dir.file("pipe");
  ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
  ino_t before = statOf(name).st_ino;
  EXPECT_EQ(psNpCreate(name.c_str(), &reader.np, 0600), 0);
  EXPECT_EQ(statOf(name).st_ino, before);
  EXPECT_EQ(log(), "");
}

TEST_F(PipeTest, WhateverElseOfOursIsReplacedByAFreshFifo) {
  struct Case {
    const char* name;
    void (*make)(const std::string& path, const std::string& elsewhere);
  };
  const Case cases[] = {
      {"fifo with group and other bits",
       [](const std::string& p, const std::string&) {
         mkfifo(p.c_str(), 0600);
         chmod(p.c_str(), 0666);
       }},
      {"regular file",
       [](const std::string& p, const std::string&) {
         FILE* f = fopen(p.c_str(), "w");
         fputs("data", f);
         fclose(f);
       }},
      {"symbolic link to a file elsewhere",
       [](const std::string& p, const std::string& e) {
         FILE* f = fopen(e.c_str(), "w");
         fputs("keep", f);
         fclose(f);
         symlink(e.c_str(), p.c_str());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = dir.file(std::string("pipe-") + std::to_string(&c - cases));
    std::string elsewhere = name + ".target";
    c.make(name, elsewhere);
    NpSessInfo np;
    EXPECT_EQ(psNpCreate(name.c_str(), &np, 0600), 0);
    struct stat st = statOf(name);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    if (access(elsewhere.c_str(), F_OK) == 0) {
      EXPECT_EQ(trace_test::fileBytes(elsewhere), "keep");
    }
  }
}

TEST_F(PipeTest, FifoOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "making a FIFO of another user needs root";
  const passwd* user = getpwnam("vlttest");
  if (user == nullptr) GTEST_SKIP() << "the non-root test user vlttest does not exist";
  std::string name = dir.file("foreign");
  ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
  ASSERT_EQ(chown(name.c_str(), user->pw_uid, user->pw_gid), 0);
  EXPECT_EQ(psNpCreate(name.c_str(), &reader.np, 0600), kNpRcFailed);
  EXPECT_EQ(statOf(name).st_uid, user->pw_uid);
  EXPECT_STREQ(reader.np.pipeName, "");
  EXPECT_NE(log().find("belongs to user " + std::to_string(user->pw_uid)), std::string::npos);
}

TEST_F(PipeTest, MissingFifoWithTheQuietFlagLeavesTheErrorLogClean) {
  std::string name = dir.file("missing");
  writer.np.quietWhenMissing = 1;
  EXPECT_EQ(psNpOpen(name.c_str(), &writer.np), kNpRcFailed);
  EXPECT_EQ(log(), "");
  writer.np.quietWhenMissing = 0;
  EXPECT_EQ(psNpOpen(name.c_str(), &writer.np), kNpRcFailed);
  EXPECT_NE(log().find("open() call failed with errno: 2"), std::string::npos) << log();
}

TEST_F(PipeTest, OpenForWritingRefusesWhatIsNotAFifoAndNeverFollowsALink) {
  std::string file = dir.file("file");
  FILE* f = fopen(file.c_str(), "w");
  fputs("unchanged", f);
  fclose(f);
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string link = dir.file("link");
  ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
  writer.np.openWaitSeconds = 1;
  EXPECT_EQ(psNpOpen(file.c_str(), &writer.np), kNpRcFailed);
  EXPECT_EQ(trace_test::fileBytes(file), "unchanged");
  EXPECT_EQ(psNpOpen(link.c_str(), &writer.np), kNpRcFailed);
  EXPECT_LT(writer.np.fd, 0);
}

TEST_F(PipeTest, BoundedOpenGivesUpWhenNoReaderComes) {
  std::string name = dir.file("pipe");
  ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
  writer.np.openWaitSeconds = 1;
  EXPECT_EQ(psNpOpen(name.c_str(), &writer.np), kNpRcFailed);
}

TEST_F(PipeTest, BoundedOpenFindsAReaderThatComesLaterAndWritesBlocking) {
  std::string name = dir.file("pipe");
  ASSERT_EQ(psNpCreate(name.c_str(), &reader.np, 0600), 0);
  writer.np.openWaitSeconds = 5;
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(psNpConnect(&reader.np), 0);
  });
  ASSERT_EQ(psNpOpen(name.c_str(), &writer.np), 0);
  late.join();
  EXPECT_EQ(fcntl(writer.np.fd, F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(PipeTest, BoundedOpenTakesTheFifoThatReplacedTheOneItFirstFound) {
  // A creator that closes its FIFO and makes it anew, as the trace listener
  // does between two conversations, while the opener waits for a reader.
  std::string name = dir.file("pipe");
  ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
  writer.np.openWaitSeconds = 30;
  std::atomic<int> opened{1};
  std::atomic<bool> started{false};
  std::thread opener([&] {
    started = true;
    opened = psNpOpen(name.c_str(), &writer.np);
  });
  while (!started) std::this_thread::yield();
  // Let the opener look at the first FIFO; the outcome holds either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Held (neither reader nor writer), so that the new FIFO cannot get the
  // old one's inode number.
  int old = ::open(name.c_str(), O_PATH | O_CLOEXEC);
  ASSERT_GE(old, 0);
  ASSERT_EQ(unlink(name.c_str()), 0);
  // The name stays missing for a while, as it does between the creator's
  // unlink and its new FIFO: the opener waits that out too.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(psNpCreate(name.c_str(), &reader.np, 0600), 0);
  ASSERT_EQ(psNpConnect(&reader.np), 0);
  opener.join();
  close(old);
  ASSERT_EQ(opened.load(), 0) << log();
  ASSERT_EQ(psNpWrite(&writer, "abc", 3), 0);
  char got[3] = {};
  ASSERT_EQ(psNpRead(&reader.np, got, 3), 0);
  EXPECT_EQ(std::string(got, 3), "abc");
  EXPECT_EQ(log(), "");
}

TEST_F(PipeTest, BoundedConnectGivesUpWhenNoWriterComes) {
  std::string name = dir.file("pipe");
  ASSERT_EQ(psNpCreate(name.c_str(), &reader.np, 0600), 0);
  reader.np.connectWaitSeconds = 1;
  errno = 0;
  EXPECT_EQ(psNpConnect(&reader.np), kNpRcFailed);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_EQ(reader.np.fd, -1);
}

TEST_F(PipeTest, BoundedConnectTakesAWriterThatComesLaterAndReadsBlocking) {
  std::string name = dir.file("pipe");
  ASSERT_EQ(psNpCreate(name.c_str(), &reader.np, 0600), 0);
  reader.np.connectWaitSeconds = 30;
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(psNpOpen(name.c_str(), &writer.np), 0);
    EXPECT_EQ(psNpWrite(&writer, "abc", 3), 0);
  });
  ASSERT_EQ(psNpConnect(&reader.np), 0);
  late.join();
  EXPECT_EQ(fcntl(reader.np.fd, F_GETFL) & O_NONBLOCK, 0);
  char got[3] = {};
  ASSERT_EQ(psNpRead(&reader.np, got, 3), 0);
  EXPECT_EQ(std::string(got, 3), "abc");
}

TEST_F(PipeTest, ReadWhoseWriterStallsAfterTwelveOfTwentyBytesTimesOutWith222) {
  // The writer stays: only the read wait ends the read. Its own setting
  // wins; without one the peek's limit (here the test flag) applies.
  struct Case {
    const char* name;
    int readWaitSeconds;
    unsigned peekFlagSeconds;
  };
  const Case cases[] = {{"its own wait", 1, 0}, {"the peek's limit", 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = dir.file(std::string("pipe-") + std::to_string(&c - cases));
    Comm_p in;
    Comm_p out;
    ASSERT_NO_FATAL_FAILURE(connect(name, in, out));
    in.np.readWaitSeconds = c.readWaitSeconds;
    TEST_JNL_INBNP_TIMEOUT.on = c.peekFlagSeconds != 0;
    TEST_JNL_INBNP_TIMEOUT.value = c.peekFlagSeconds;
    uint8_t data[20] = {};
    ASSERT_EQ(psNpWrite(&out, data, 12), 0);
    uint8_t got[20];
    errno = 0;
    EXPECT_EQ(psNpRead(&in.np, got, 20), kNpRcTimedOut);
    EXPECT_EQ(errno, ETIMEDOUT);
    // The reader is free again: the writer's next bytes are read.
    ASSERT_EQ(psNpWrite(&out, data, 4), 0);
    EXPECT_EQ(psNpRead(&in.np, got, 4), 0);
    psNpClose(&out.np);
    psNpClose(&in.np);
  }
}

TEST_F(PipeTest, WriteToAReaderThatNeverReadsFailsWithinItsWait) {
  // The reader stays connected but reads nothing: a megabyte fills the FIFO.
  // The write's own setting wins, then the read wait of the state, then the
  // peek's limit (here the test flag).
  struct Case {
    const char* name;
    int writeWaitSeconds;
    int readWaitSeconds;
    unsigned peekFlagSeconds;
  };
  const Case cases[] = {
      {"its own wait", 1, 0, 0}, {"the read wait", 0, 1, 0}, {"the peek's limit", 0, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = dir.file(std::string("pipe-") + std::to_string(&c - cases));
    Comm_p in;
    Comm_p out;
    ASSERT_NO_FATAL_FAILURE(connect(name, in, out));
    out.np.writeWaitSeconds = c.writeWaitSeconds;
    out.np.readWaitSeconds = c.readWaitSeconds;
    TEST_JNL_INBNP_TIMEOUT.on = c.peekFlagSeconds != 0;
    TEST_JNL_INBNP_TIMEOUT.value = c.peekFlagSeconds;

    std::vector<uint8_t> data(1 << 20, 0x5A);
    std::atomic<bool> ended{false};
    int rc = 0;
    int error = 0;
    std::thread writer([&] {
      rc = psNpWrite(&out, data.data(), static_cast<unsigned>(data.size()));
      error = errno;
      ended = true;
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ended && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bool endedInTime = ended;
    psNpClose(&in.np);  // a write that still waits fails on the closed FIFO
    writer.join();
    ASSERT_TRUE(endedInTime) << "the write still waited after 30 seconds";
    EXPECT_EQ(rc, kNpRcFailed);
    EXPECT_EQ(error, ETIMEDOUT);
    EXPECT_EQ(fcntl(out.np.fd, F_GETFL) & O_NONBLOCK, 0) << "the descriptor stays blocking";
    psNpClose(&out.np);
  }
  EXPECT_NE(log().find("took none of"), std::string::npos) << log();
}

TEST_F(PipeTest, PeekForTwelveWithEightBufferedTimesOutThenSucceedsWhenFourMoreCome) {
  connect(dir.file("pipe"));
  TEST_JNL_INBNP_TIMEOUT.on = 1;
  TEST_JNL_INBNP_TIMEOUT.value = 1;
  const char bytes[12] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b'};
  ASSERT_EQ(psNpWrite(&writer, bytes, 8), 0);
  EXPECT_EQ(psNpPeek(&reader.np, nullptr, 12), kNpRcTimedOut);
  std::thread more([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(psNpWrite(&writer, bytes + 8, 4), 0);
  });
  TEST_JNL_INBNP_TIMEOUT.value = 10;
  EXPECT_EQ(psNpPeek(&reader.np, nullptr, 12), 0);
  more.join();
  // A count of 0 asks for four bytes.
  EXPECT_EQ(psNpPeek(&reader.np, nullptr, 0), 0);
}

TEST_F(PipeTest, ReadOfTwentyBytesArrivingAsTwelveAndEightReturnsThemInOrder) {
  connect(dir.file("pipe"));
  std::vector<uint8_t> data(20);
  for (int i = 0; i < 20; ++i) data[i] = static_cast<uint8_t>(i + 1);
  std::thread sender([&] {
    EXPECT_EQ(psNpWrite(&writer, data.data(), 12), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(psNpWrite(&writer, data.data() + 12, 8), 0);
  });
  std::vector<uint8_t> got(20);
  EXPECT_EQ(psNpRead(&reader.np, got.data(), 20), 0);
  sender.join();
  EXPECT_EQ(got, data);
}

TEST_F(PipeTest, WriterLeavingAfterTwelveOfTwentyBytesFailsTheRead) {
  connect(dir.file("pipe"));
  uint8_t data[12] = {};
  ASSERT_EQ(psNpWrite(&writer, data, 12), 0);
  psNpClose(&writer.np);
  uint8_t got[20];
  EXPECT_EQ(psNpRead(&reader.np, got, 20), kNpRcFailed);
  EXPECT_EQ(psNpRead(&reader.np, got, 0), 0);
}

void noteSignal(int) {}

TEST_F(PipeTest, WriteInterruptedAfterAPartialTransferContinuesWithTheRest) {
  connect(dir.file("pipe"));
  // An interrupted blocking write to a full pipe returns what it moved so far.
  struct sigaction action = {};
  action.sa_handler = noteSignal;
  sigemptyset(&action.sa_mask);
  struct sigaction old;
  ASSERT_EQ(sigaction(SIGUSR2, &action, &old), 0);

  constexpr size_t kSize = 1 << 20;
  std::vector<uint8_t> data(kSize);
  for (size_t i = 0; i < kSize; ++i) data[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
  std::atomic<int> written{1};
  pthread_t writerThread = 0;
  std::atomic<bool> started{false};
  std::thread sender([&] {
    writerThread = pthread_self();
    started = true;
    written = psNpWrite(&writer, data.data(), static_cast<unsigned>(kSize));
  });
  while (!started) std::this_thread::yield();
  // Wait until the pipe is full, so that the signal lands after bytes moved.
  int available = 0;
  for (int i = 0; i < 5000; ++i) {
    ioctl(reader.np.fd, FIONREAD, &available);
    if (available >= 65536) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GE(available, 4096);
  pthread_kill(writerThread, SIGUSR2);
  std::vector<uint8_t> got(kSize);
  EXPECT_EQ(psNpRead(&reader.np, got.data(), static_cast<unsigned>(kSize)), 0);
  sender.join();
  sigaction(SIGUSR2, &old, nullptr);
  EXPECT_EQ(written.load(), 0);
  EXPECT_TRUE(got == data);
}

TEST_F(PipeTest, DisconnectRemovesTheFifoAndCloseAfterItClosesNothingTwice) {
  std::string name = dir.file("pipe");
  connect(name);
  int fd = reader.np.fd;
  psNpDisconnect(&reader.np);
  EXPECT_EQ(reader.np.closed, 1);
  EXPECT_STREQ(reader.np.pipeName, "");
  EXPECT_NE(access(name.c_str(), F_OK), 0);
  // The next descriptor of the process takes the number again.
  int other = open("/dev/null", O_RDONLY);
  ASSERT_EQ(other, fd);
  psNpClose(&reader.np);
  EXPECT_NE(fcntl(other, F_GETFD), -1);
  close(other);
}

TEST_F(PipeTest, CloseOfTheCreatorRemovesTheFifoAndKeepsTheName) {
  std::string name = dir.file("pipe");
  connect(name);
  psNpClose(&writer.np);
  EXPECT_EQ(access(name.c_str(), F_OK), 0);  // the opener removes nothing
  psNpClose(&reader.np);
  EXPECT_NE(access(name.c_str(), F_OK), 0);
  EXPECT_STREQ(reader.np.pipeName, name.c_str());
  EXPECT_LT(reader.np.fd, 0);
}

TEST(PipeSetUpTest, InitAndEndDoNothing) {
  EXPECT_EQ(psNpInit(), 0);
  EXPECT_EQ(psNpEnd(), 0);
  EXPECT_EQ(psNpFlush(nullptr), 0);
}

}  // namespace
