// Child programs, shell commands, the system information and the small
// answers of the process module.
#include "common/platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/comm/comm_object.h"
#include "common/comm/machine_guid.h"
#include "common/core/common_startup.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/messages/log_files.h"
#include "common/messages/trace_classes.h"
#include "common/platform/privilege_test_support.h"
#include "common/platform/setuid.h"
#include "common/platform/threads.h"

namespace {

namespace fs = std::filesystem;
using platform_test::fileText;

// The error log goes to a file of the test for the duration of the fixture.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(messages.ok()); }
  std::string errorLog() { return messages.errorLog(); }

  core_test::TempDir dir{platform_test::kTestUserDirMode};
  std::string logPath = dir.file("error.log");
  platform_test::MessageSystem messages{logPath};
};

int waitFor(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST_F(ProcessTest, CommandOutputOnErrorIsCapturedAndItsFileRemoved) {
  // The command notes where its error output goes, then writes and fails.
  std::string marker = dir.file("capture-name");
  std::string command = "sh -c 'readlink /proc/self/fd/2 > " + marker +
                        "; printf \"no such volume\\nsecond line\\n\" >&2; exit 3'";
  char* text = nullptr;
  int rc = psCmdExecute(command.c_str(), 1, &text);
  EXPECT_EQ(rc, 3);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "no such volume\nsecond line\n");
  vltFree(text, __FILE__, __LINE__);
  std::string captureFile = fileText(marker);
  ASSERT_FALSE(captureFile.empty());
  captureFile.pop_back();  // the line end
  EXPECT_EQ(captureFile.rfind("/tmp/vlt.log", 0), 0u) << captureFile;
  EXPECT_FALSE(fs::exists(captureFile));
}

TEST_F(ProcessTest, CommandResultsFromTheWaitStatus) {
  struct Case {
    const char* command;
    int wait;
    int expected;
  };
  const Case cases[] = {
      {"exit 0", 1, 0},
      {"exit 7", 1, 7},
      {"kill -9 $$", 1, 9},    // killed: the signal number
      {"kill -TERM $$", 1, 15},
      {"exit 7", 0, 0},        // not waited for
      {"exit 7", 2, 0},
  };
  for (const Case& c : cases) {
    char* text = reinterpret_cast<char*>(1);
    EXPECT_EQ(psCmdExecute(c.command, c.wait, &text), c.expected) << c.command << " " << c.wait;
    if (c.wait != 1) {
      EXPECT_EQ(text, nullptr) << "no capture without waiting";
    }
    if (text != nullptr) vltFree(text, __FILE__, __LINE__);
  }
  psChildCleanup();
}

TEST_F(ProcessTest, ACommandLongerThanTheOldFixedLineRuns) {
  std::string marker = dir.file("marker");
  // Over 2582 bytes in all: a long comment after the real command.
  std::string command = "touch " + marker + " # " + std::string(5000, 'x');
  char* text = nullptr;
  EXPECT_EQ(psCmdExecute(command.c_str(), 1, &text), 0);
  EXPECT_TRUE(fs::exists(marker));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  vltFree(text, __FILE__, __LINE__);
}

TEST_F(ProcessTest, AMissingProgramEndsTheChildWith104AndLogsItsPath) {
  std::string missing = dir.file("no-such-program");
  char* argv[] = {missing.data(), nullptr};
  pid_t pid = SpawnTask(argv);
  ASSERT_GT(pid, 0);
  int status = waitFor(pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 104);
  EXPECT_NE(errorLog().find("File '" + missing + "' not found by execl()."), std::string::npos)
      << errorLog();
}

TEST_F(ProcessTest, AProgramThatCannotBeExecutedEndsTheChildWith106Or115) {
  std::string plain = dir.file("not-executable");
  { std::ofstream(plain) << "data\n"; }
  chmod(plain.c_str(), 0644);
  struct Case {
    std::string path;
    int code;
    const char* line;
  };
  // Root may read any file but executes only files with an x bit.
  const Case cases[] = {{plain, 106, "Unable to access file '"},
                        {dir.path(), 106, "Unable to access file '"}};
  for (const Case& c : cases) {
    std::string path = c.path;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = SpawnTask(argv);
    ASSERT_GT(pid, 0);
    int status = waitFor(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.code) << path;
  }
  EXPECT_NE(errorLog().find("Unable to access file '" + plain + "'."), std::string::npos);

  std::string garbage = dir.file("garbage");
  { std::ofstream(garbage) << std::string(64, '\x7f'); }
  chmod(garbage.c_str(), 0755);
  // A file with an x bit that is no program (ENOEXEC).
  char* argv[] = {garbage.data(), nullptr};
  int status = waitFor(SpawnTask(argv));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 115);
  EXPECT_NE(errorLog().find("Unexpected error invoking program, errno = " +
                            std::to_string(ENOEXEC) + "."),
            std::string::npos);
}

TEST_F(ProcessTest, TheChildGetsDefaultSignalsAndNoDescriptorButTheStandardOnes) {
  // An inheritable descriptor far above what the child opens itself.
  int open = fcntl(::open(logPath.c_str(), O_RDONLY), F_DUPFD, 60);
  ASSERT_GE(open, 60);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, SIG_IGN);
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);

  std::string report = dir.file("report");
  std::string script = "ls /proc/self/fd > " + report + ".fd; grep -E '^Sig(Ign|Blk)' "
                       "/proc/self/status > " + report + ".sig";
  char sh[] = "/bin/sh", c[] = "-c";
  char* argv[] = {sh, c, script.data(), nullptr};
  int status = waitFor(SpawnTask(argv));
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  signal(SIGPIPE, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  close(open);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::vector<int> fds;
  std::istringstream listing(fileText(report + ".fd"));
  for (int fd; listing >> fd;) fds.push_back(fd);
  // 0 to 2, and the one ls lists its directory with.
  EXPECT_LE(fds.size(), 4u);
  for (int fd : fds) EXPECT_LT(fd, 10) << "descriptor " << fd << " reached the child";

  std::string sig = fileText(report + ".sig");
  unsigned long long ignored = 0, blockedMask = 0;
  sscanf(sig.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blockedMask, &ignored);
  EXPECT_EQ(blockedMask, 0u) << sig;
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << sig;
  EXPECT_EQ(ignored & (1ull << (SIGINT - 1)), 0u) << sig;
}

TEST_F(ProcessTest, PassedDescriptorsReachTheChildAndNothingElse) {
  int keep[2];
  ASSERT_EQ(pipe2(keep, O_CLOEXEC), 0);
  std::string script = "test -e /proc/self/fd/" + std::to_string(keep[1]) + " && ! test -e " +
                       "/proc/self/fd/" + std::to_string(keep[0]);
  char sh[] = "/bin/sh", c[] = "-c";
  char* argv[] = {sh, c, script.data(), nullptr};
  int passed[] = {keep[1]};
  int status = waitFor(platform::spawnTaskPassing(argv, passed, 1));
  close(keep[0]);
  close(keep[1]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(ProcessTest, LogAfterWaitPIDLogsSignalsAndStopsButOnlyTracesANormalEnd) {
  LogAfterWaitPID("prog", 42, 0x0300);      // exit 3
  LogAfterWaitPID("prog", 43, 9);           // killed by 9
  LogAfterWaitPID("prog", 44, 0x80 | 11);   // 11 with a core
  LogAfterWaitPID("prog", 45, 0x137f);      // stopped by 19
  LogAfterWaitPID("", 46, 9);
  std::string log = errorLog();
  EXPECT_EQ(log.find("pid = 42"), std::string::npos);
  EXPECT_NE(log.find("prog, pid = 43, exited abnormally, signal = 9 \n"), std::string::npos) << log;
  EXPECT_NE(log.find("prog, pid = 44, exited abnormally, signal = 11 (core file generated)\n"),
            std::string::npos);
  EXPECT_NE(log.find("prog, pid = 45, exited - child stopped, signal = 19\n"), std::string::npos);
  EXPECT_EQ(log.find("pid = 46"), std::string::npos);
}

// True once the child has ended, without reaping it.
bool hasEnded(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

TEST_F(ProcessTest, ChildCleanupReapsEveryFinishedChildWithoutBlocking) {
  std::vector<pid_t> pids;
  for (int i = 0; i < 3; i++) {
    char sh[] = "/bin/sh", c[] = "-c", cmd[] = "exit 0";
    char* argv[] = {sh, c, cmd, nullptr};
    pids.push_back(SpawnTask(argv));
    ASSERT_GT(pids.back(), 0);
  }
  // exec: the sleeper is the child itself, so no grandchild outlives the
  // kill below holding the test's output open.
  char sh[] = "/bin/sh", c[] = "-c", cmd[] = "exec sleep 5";
  char* argv[] = {sh, c, cmd, nullptr};
  pid_t running = SpawnTask(argv);
  ASSERT_GT(running, 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (pid_t pid : pids) {
    while (!hasEnded(pid) && std::chrono::steady_clock::now() < deadline) usleep(10000);
    ASSERT_TRUE(hasEnded(pid)) << "child " << pid << " did not end";
  }

  psChildCleanup();  // must not wait for the sleeper
  for (pid_t pid : pids) EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "not reaped";
  EXPECT_EQ(psIsProcessRunning(running), 1);
  kill(running, SIGKILL);
  waitFor(running);
  EXPECT_EQ(psIsProcessRunning(running), 0);
}

TEST_F(ProcessTest, TheSchedulersHandlerReapsAChildAndStaysInstalled) {
  ASSERT_EQ(pkInstallSignalHandler(SIGCHLD, DeadSchedChild), 0);
  char sh[] = "/bin/sh", c[] = "-c", cmd[] = "exit 0";
  char* argv[] = {sh, c, cmd, nullptr};
  pid_t pid = SpawnTask(argv);
  ASSERT_GT(pid, 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
    usleep(10000);  // gone once reaped
  EXPECT_NE(kill(pid, 0), 0);
  struct sigaction current;
  sigaction(SIGCHLD, nullptr, &current);
  EXPECT_EQ(current.sa_handler, DeadSchedChild);
  pkInstallSignalHandler(SIGCHLD, SIG_DFL);
}

TEST(ProcessOfAnotherUser, IsRunningAlthoughKillRefusesToSignalIt) {
  core_test::TempDir dir{platform_test::kTestUserDirMode};
  std::string reason = platform_test::privilegeSkipReason(dir.path());
  if (!reason.empty()) GTEST_SKIP() << reason;
  platform_test::TestUser user = platform_test::testUser();
  platform_test::ChildResult result = platform_test::runAsUser(user.uid, user.gid, [] {
    errno = 0;
    int running = psIsProcessRunning(getppid());  // root's: kill gives EPERM
    return std::to_string(running) + " " + std::to_string(kill(getppid(), 0) == 0 ? 0 : errno);
  });
  EXPECT_EQ(result.output, "1 " + std::to_string(EPERM));
}

TEST(SwitchUser, TheCommandRunsAsTheUserAndItsStatusComesBack) {
  core_test::TempDir dir{platform_test::kTestUserDirMode};
  std::string reason = platform_test::privilegeSkipReason(dir.path());
  if (!reason.empty()) GTEST_SKIP() << reason;
  platform_test::TestUser user = platform_test::testUser();
  ASSERT_TRUE(platform_test::installCopy(VLT_SWITCH_PROGRAM, dir.file("vltswitch"), 0, 0, 0755));
  osSystemInfo_t* info = platform::systemInfoBlock();
  char* savedDir = info->programDir;
  std::string programDir = dir.path() + "/";
  info->programDir = programDir.data();

  std::string out = dir.file("id");
  std::string command = "id -u > " + out + "; id -G >> " + out + "; exit 5";
  // The directory must be writable by the user.
  chmod(dir.path().c_str(), 0777);
  EXPECT_EQ(psSwitchUserCmdExecute(command.c_str(), "vlttest", user.uid, 1), 5);
  EXPECT_EQ(fileText(out), std::to_string(user.uid) + "\n" + std::to_string(user.gid) + "\n");
  // A name that does not have the uid runs nothing.
  EXPECT_EQ(psSwitchUserCmdExecute("exit 0", "vlttest", user.uid + 1, 1), 106);
  EXPECT_EQ(psSwitchUserCmdExecute("exit 0", "no-such-user-here", user.uid, 1), 106);
  EXPECT_EQ(psSwitchUserCmdExecute("exit 0", "vlttest", user.uid, 0), 0);
  psChildCleanup();
  info->programDir = savedDir;
}

TEST(SystemInformation, OsLevelFromTheRelease) {
  struct Case {
    const char* release;
    int32_t level;
  };
  const Case cases[] = {
      {"5.10", 330240},
      {"6.1.0-18-amd64", 6 * 65536 + 256},
      {"7", 7 * 65536},
      {"", 0},
      {"abc", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::osLevelFromRelease(c.release), c.level) << c.release;
}

TEST(SystemInformation, FilledOnceFromUnameAndTheGuidFile) {
  core_test::TempDir dir{platform_test::kTestUserDirMode};
  comm::setGuidFilePath(dir.file("MRVGUID"));
  osSystemInfo_t* info = dsGetSystemInfo();
  comm::setGuidFilePath("");
  EXPECT_EQ(dsGetSystemInfo(), info);
  struct utsname names;
  ASSERT_EQ(uname(&names), 0);
  EXPECT_EQ(std::string(info->osText), std::string(names.release).substr(0, 19));
  EXPECT_EQ(info->osLevel, platform::osLevelFromRelease(names.release));
  EXPECT_EQ(info->platform, 1);
  EXPECT_EQ(info->infoWords[2], 1);
  EXPECT_EQ(info->lastWord, 1);
  EXPECT_NE(info->extPermsP, nullptr);
  EXPECT_EQ(info->guidRc, 0);
  unsigned char zero[16] = {};
  EXPECT_NE(memcmp(info->guid, zero, 16), 0);
}

TEST(SystemInformation, TheComputerNameIsTheHostName) {
  char expected[256] = {};
  gethostname(expected, sizeof expected - 1);
  char name[64];
  psGetComputerName(name);
  EXPECT_EQ(std::string(name), std::string(expected).substr(0, 63));
}

TEST(NetworkHelpers, WindowSizeIsClamped) {
  struct Case {
    int requested, allowed;
  };
  for (Case c : {Case{1, 4}, Case{4, 4}, Case{64, 64}, Case{2048, 2048}, Case{4096, 2048}}) {
    int allowed = -1;
    psGetAllowedTcpWindowSize(c.requested, 4, 2048, &allowed);
    EXPECT_EQ(allowed, c.allowed) << c.requested;
  }
}

int lastCode = 0;
int answerWith(Comm_p*, uint8_t code, void* buffer) {
  lastCode = code;
  strcpy(static_cast<char*>(buffer), "127.0.0.1");
  return 1;
}
int answerNothing(Comm_p*, uint8_t code, void*) {
  lastCode = code;
  return 0;
}

TEST(NetworkHelpers, IpStringAsksForTheLocalOrTheResolvedAddress) {
  Comm_p comm;
  comm.commGetValue = answerWith;
  char buffer[64] = "";
  EXPECT_EQ(psTcpGetIpString(&comm, buffer), 0);
  EXPECT_EQ(lastCode, 5);
  strcpy(buffer, "localhost");
  EXPECT_EQ(psTcpGetIpString(&comm, buffer), 0);
  EXPECT_EQ(lastCode, 4);
  comm.commGetValue = answerNothing;
  EXPECT_EQ(psTcpGetIpString(&comm, buffer), -1);
  EXPECT_EQ(psTcpGetnameforIP("127.0.0.1", buffer), -1);
}

TEST(NetworkHelpers, ShutDownClosesBothDirectionsOfTheOpenSocketsOnly) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  int other[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, other), 0);
  Comm_p comm;
  comm.ipv4Socket = pair[0];
  comm.ipv4InUse = 1;
  comm.ipv6Socket = other[0];  // not in use: left alone
  psTcpShutDown(&comm);
  EXPECT_EQ(comm.shutDown, 1);
  char byte;
  EXPECT_EQ(recv(pair[1], &byte, 1, 0), 0);  // the peer sees the end
  EXPECT_EQ(send(other[0], "x", 1, MSG_NOSIGNAL), 1);
  for (int fd : {pair[0], pair[1], other[0], other[1]}) close(fd);
  EXPECT_EQ(pshtons(0x1234), htons(0x1234));
}

TEST(FixedAnswers, OfThisPlatform) {
  char out[64] = "untouched";
  EXPECT_EQ(psGetVltEnvVar("VLT_DIR", out, sizeof out), 1);
  EXPECT_STREQ(out, "untouched");
  psGetApiPath(out, sizeof out);
  EXPECT_STREQ(out, "/opt/morvane/kvd/client/api/bin");
  EXPECT_EQ(psStoreSchedIDforCad(), 0);
  EXPECT_EQ(psReplaceOnReboot("a", "b"), 0);
  EXPECT_EQ(psCheckDescLength(), 0);
  EXPECT_EQ(psIsJournalSupported(), 0);
  EXPECT_EQ(psValidOsLevel(), 1);
  EXPECT_EQ(psRunningWinPEMode(), 0);
  EXPECT_EQ(psEncryptionSupported(), 1);
  EXPECT_EQ(psSelEncodePattern(1), 1);
  EXPECT_EQ(psSelEncodePattern(2), 0);
  psRebootMachine();
  psOutOfMemoryAbort();
}

TEST(FixedAnswers, TheFullNameOfAFileSpecification) {
  fileSpec_t* spec = fmNewFileSpec("/home", "/user/docs", "/letter.txt");
  ASSERT_NE(spec, nullptr);
  EXPECT_STREQ(psGetFullName(spec), "/home/user/docs/letter.txt");
  fmDeleteFileSpec(spec);
  EXPECT_STREQ(psGetFullName(nullptr), "");
}

TEST(FixedAnswers, ScriptInputLetsTheProcessPrompt) {
  TEST_ENABLE_SCRIPT_INPUT.on = 1;
  EXPECT_EQ(psCanPrompt(), 1);
  TEST_ENABLE_SCRIPT_INPUT.on = 0;
  pid_t foreground = tcgetpgrp(0);
  EXPECT_EQ(psCanPrompt(), foreground != -1 && foreground == getpgrp() ? 1 : 0);
}

}  // namespace
