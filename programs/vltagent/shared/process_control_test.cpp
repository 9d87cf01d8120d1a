// The daemon's start of the agent and the scheduler against fake programs in
// a temporary installation directory, the detaching in a forked child, and
// the small answers of the hub pages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/core/anchor.h"
#include "common/core/option_manager.h"
#include "common/messages/trace.h"
#include "common/messages/trace_test_support.h"
#include "common/core/temp_dir_test_support.h"
#include "common/messages/trace_classes.h"
#include "common/platform/process.h"
#include "programs/vltagent/shared/login_relay.h"
#include "programs/vltagent/shared/process_control.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Ended: gone, or a zombie not reaped yet.
bool ended(long pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

bool waitFor(const std::function<bool()>& done, int seconds = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

class DaemonChildren : public trace_test::TraceCase {
 protected:
  void SetUp() override {
    trace_test::TraceCase::SetUp();
    ASSERT_FALSE(install.path().empty());
    savedAnchor = GAnchorP;
    GAnchorP = &anchor;
    info = dsGetSystemInfo();
    savedDir = info->programDir;
    dir = install.path() + "/";
    info->programDir = dir.data();
    agent::setForkAgentBound(10);
  }
  void TearDown() override {
    for (unsigned slot : {0u, 1u}) {
      long pid = anchor.getPid(slot);
      if (pid > 0) {
        kill(static_cast<pid_t>(pid), SIGKILL);
        waitpid(static_cast<pid_t>(pid), nullptr, 0);
      }
    }
    psdiReportDeadChildren();
    signal(SIGCHLD, SIG_DFL);
    agent::setForkAgentBound(0);
    info->programDir = savedDir;
    GAnchorP = savedAnchor;
    trace_test::TraceCase::TearDown();
  }
  void writeProgram(const std::string& name, const std::string& body) {
    std::string path = dir + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
  }

  core_test::TempDir install{0755};
  DccAnchor anchor;
  DccAnchor* savedAnchor = nullptr;
  osSystemInfo_t* info = nullptr;
  char* savedDir = nullptr;
  std::string dir;
};

TEST_F(DaemonChildren, AgentHandOffGivesThePortAndThePid) {
  writeProgram("vltagent", "echo \"$1 $2 [$3]\" > \"$(dirname \"$0\")/args\"\n"
                           "printf '6150 \\n4711\\n' > /proc/self/fd/$1\nexec sleep 60");
  int port = 0;
  ASSERT_EQ(ForkAgent(&port), 0);
  EXPECT_EQ(port, 4711);
  EXPECT_GT(anchor.getPid(0), 0);
  std::string args = readFile(dir + "args");
  EXPECT_NE(args.find(" 0 []"), std::string::npos) << args;
}

TEST_F(DaemonChildren, DebugStopPassesOneAndTheOptionsFile) {
  writeProgram("vltagent", "echo \"$2 [$3]\" > \"$(dirname \"$0\")/args\"\n"
                           "printf '6150 \\n4711\\n' > /proc/self/fd/$1\nexec sleep 60");
  Optmgr_t mgr{};
  std::string optFile = dir + "user.opt";
  mgr.optFileName = optFile.data();
  anchor.store(1, &mgr);
  TestFlag_t saved = TEST_DSTA_STOP;
  TEST_DSTA_STOP.on = 1;
  int port = 0;
  int rc = ForkAgent(&port);
  TEST_DSTA_STOP = saved;
  anchor.store(1, nullptr);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(readFile(dir + "args"), "1 [-optfile=" + optFile + "]\n");
}

TEST_F(DaemonChildren, DeadChildNamesEachReapedChild) {
  writeProgram("vltagent", "printf '6150 \\n4711\\n' > /proc/self/fd/$1\nexec sleep 60");
  writeProgram("vltc", "exec sleep 60");
  int port = 0;
  ASSERT_EQ(ForkAgent(&port), 0);
  ASSERT_EQ(psCadStartScheduler("timer"), 0);
  pid_t other = fork();
  if (other == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(other, 0);
  traceToConsole();
  TR_THREAD = 1;
  const long agentPid = anchor.getPid(0), schedPid = anchor.getPid(1);
  for (long pid : {agentPid, schedPid, static_cast<long>(other)}) kill(static_cast<pid_t>(pid), SIGKILL);
  int reported = 0;
  waitFor([&] {
    reported += psdiReportDeadChildren();
    return reported >= 3;
  });
  TR_THREAD = 0;
  EXPECT_EQ(reported, 3);
  const std::string& text = trace_test::consoleText();
  for (const std::string& line : {"returned agent pid = " + std::to_string(agentPid),
                                  "returned schedule pid = " + std::to_string(schedPid),
                                  "returned UNKNOWN pid = " + std::to_string(other)})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_TRUE(ended(agentPid) && ended(schedPid) && ended(other));
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(agentPid)));
}

TEST_F(DaemonChildren, BadHandOffsGiveMinusOne) {
  struct Case {
    const char* what;
    const char* body;
  } cases[] = {
      {"no blank", "printf '6150\\n4711\\n' > /proc/self/fd/$1\nexec sleep 60"},
      {"nothing, exits", "exit 0"},
      {"nothing, stays (the bound)", "exec sleep 60"},
      {"no port line", "printf '6150 \\n' > /proc/self/fd/$1\nexec sleep 60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeProgram("vltagent", c.body);
    int port = 0;
    EXPECT_EQ(ForkAgent(&port), -1);
    EXPECT_EQ(port, 0);
  }
}

TEST_F(DaemonChildren, StartKeepsARunningAgentAndReplacesADeadOne) {
  writeProgram("vltagent", "printf '6150 \\n%s\\n' $$ > /proc/self/fd/$1\nexec sleep 60");
  int port = 0;
  ASSERT_EQ(psdiStartDIAgent(&port), 0);
  long first = anchor.getPid(0);
  EXPECT_EQ(port, first);  // the fake names its pid as its port
  int again = port;
  ASSERT_EQ(psdiStartDIAgent(&again), 0);
  EXPECT_EQ(anchor.getPid(0), first);
  kill(static_cast<pid_t>(first), SIGKILL);
  ASSERT_TRUE(waitFor([&] { return ended(first); }));
  int third = 0;
  ASSERT_EQ(psdiStartDIAgent(&third), 0);
  EXPECT_NE(anchor.getPid(0), first);
  EXPECT_EQ(third, anchor.getPid(0));
}

TEST_F(DaemonChildren, SchedulerRunsOnceAtATime) {
  writeProgram("vltc",
               "echo \"$(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)\" > \"$(dirname \"$0\")/fds\"\n"
               "echo \"$1 $2 [$3]\" > \"$(dirname \"$0\")/args\"\nexec sleep 60");
  EXPECT_EQ(psIsCadSchedulerAlive(), 0);
  ASSERT_EQ(psCadStartScheduler("/tmp/timer.file"), 0);
  long pid = anchor.getPid(1);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(psCadStartScheduler("/tmp/timer.file"), -1);
  EXPECT_EQ(psIsCadSchedulerAlive(), 1);
  ASSERT_TRUE(waitFor([&] { return readFile(dir + "args").size() > 0; }));
  EXPECT_EQ(readFile(dir + "args"), "schedule /tmp/timer.file []\n");
  EXPECT_EQ(readFile(dir + "fds"), "/dev/null /dev/null\n");
  kill(static_cast<pid_t>(pid), SIGKILL);
  EXPECT_TRUE(waitFor([&] { return psIsCadSchedulerAlive() == 0; }));
}

TEST(DaemonInit, TheGrandchildRunsInANewSessionInTheInstallationDirectory) {
  for (bool coreDir : {false, true}) {
    SCOPED_TRACE(coreDir ? "CORE_DIR" : "installation directory");
    core_test::TempDir install(0755), core(0755);
    std::string report = install.path() + "/report";
    const pid_t testSession = getsid(0), testGroup = getpgrp();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      osSystemInfo_t* info = dsGetSystemInfo();
      std::string dir = install.path() + "/";
      info->programDir = dir.data();
      std::string coreText = core.path();
      if (coreDir) {
        TEST_CORE_DIR.on = 1;
        TEST_CORE_DIR.text = coreText.data();
      }
      if (psdiDaemonInit(nullptr, 0, nullptr) != 0) _exit(3);
      char cwd[4096] = {};
      if (getcwd(cwd, sizeof cwd) == nullptr) _exit(4);
      struct stat in {}, out {}, err {}, null {};
      fstat(0, &in);
      fstat(1, &out);
      fstat(2, &err);
      stat("/dev/null", &null);
      FILE* f = fopen(report.c_str(), "w");
      if (f == nullptr) _exit(5);
      fprintf(f, "%d %s %d %d\n", getsid(0) != testSession && getpgrp() != testGroup ? 1 : 0, cwd,
              in.st_rdev == null.st_rdev ? 1 : 0, out.st_rdev == err.st_rdev ? 1 : 0);
      fclose(f);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(waitFor([&] { return readFile(report).find('\n') != std::string::npos; }));
    EXPECT_EQ(readFile(report), "1 " + (coreDir ? core.path() : install.path()) + " 1 1\n");
  }
}

TEST(HubPages, AppletTagsAndComponents) {
  char tag[512] = {};
  psdiSetAppletTag(tag, 0, 1);
  EXPECT_STREQ(tag,
               "<applet code=\"COM.znx.storage.ovra.cadmin.clientgui.DVltApplet.class\" "
               "archive=\"/vlt.jar\" width=415 height=350>\n");
  psdiSetAppletTag(tag, 1, 0);
  EXPECT_NE(strstr(tag, "archive=\"/vlt.jar\""), nullptr);
  char cwd[256] = {};
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  psdiSetAppletTag(tag, 1, 1);
  std::string expected = std::string("<applet code=\"COM.znx.storage.ovra.cadmin.clientgui.DVltApplet.class\" "
                                     "archive=\"file:///") + cwd + "/vlt.jar\" width=415 height=350>\n";
  EXPECT_EQ(tag, expected);
  uint16_t a = 0, b = 0;
  EXPECT_EQ(psdiGetInstalledComponents(&a, &b), 0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(psdiInstallConsoleCallback(nullptr, 7), -1);
  EXPECT_EQ(diPickHandler(nullptr, "/fs", 1), 4321);
  EXPECT_EQ(pkPickTopGroup(), 4321);
  EXPECT_EQ(cadSleepCallbackFunc(9, nullptr), 140);
}

// In the child of forkpty, whose terminal holds the line "xqQ\n": the
// scheduler's wait goes on for every key but q and Q, and for no key.
int sleepCallbackChild() {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  if (poll(&in, 1, 10000) != 1) return 2;  // the parent's line arrived
  const int expected[] = {140, 101, 101, 140, 140};
  int step = 3;
  for (int want : expected) {
    if (cadSleepCallbackFunc(1, nullptr) != want) return step;
    ++step;
  }
  return 0;
}

TEST(SleepCallback, OnlyAQKeyAtTheTerminalEndsTheWait) {
  int master = -1;
  fflush(stdout);
  fflush(stderr);
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_NE(child, -1);
  if (child == 0) _exit(sleepCallbackChild());
  ASSERT_EQ(write(master, "xqQ\n", 4), 4);
  int status = 0;
  bool ended = false;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ended && std::chrono::steady_clock::now() < end) {
    char sink[256];
    pollfd out{master, POLLIN, 0};
    if (poll(&out, 1, 100) == 1 && read(master, sink, sizeof sink) <= 0) {
      // The terminal closed: the child ended or is about to.
    }
    ended = waitpid(child, &status, WNOHANG) == child;
  }
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  close(master);
  ASSERT_TRUE(ended) << "the child did not end within 30 s";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that failed";
}

}  // namespace
