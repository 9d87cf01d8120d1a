// The built vlttrace: its command line, its conversation with a scripted
// fake target (a thread of this process on the listener's own helpers) and
// with the real listener in a child process, QUERY PIDS over running
// programs, and the refusal of a user who is not root.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/comm_object.h"
#include "common/comm/np_method.h"
#include "common/core/common_startup.h"
#include "common/core/memory_pool.h"
#include "common/core/temp_dir_test_support.h"
#include "common/core/tracked_memory.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/trace.h"
#include "common/messages/trace_listener.h"
#include "common/platform/big_endian.h"
#include "common/platform/privilege_test_support.h"
#include "common/platform/threads.h"

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Longest run of the utility: its own waits are 30 seconds each.
constexpr int kRunBoundSeconds = 120;
// Longest wait of the fake target and of the test on a file to appear.
constexpr int kPeerWaitSeconds = 60;

// ---- Running the program ------------------------------------------------------------

struct TraceRun {
  int code = -1;
  std::string out;
};

TraceRun runTrace(const std::vector<std::string>& args, const std::string& cwd) {
  TraceRun run;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    // As a shell would start it: PWD names the working directory.
    if (chdir(cwd.c_str()) != 0 || setenv("PWD", cwd.c_str(), 1) != 0) _exit(126);
    messages_test::clearLocaleEnvironment();
    setenv("VLT_DIR", VLT_TEST_CATALOG_DIR, 1);
    std::vector<char*> argv{const_cast<char*>(VLT_TRACE_PROGRAM)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(VLT_TRACE_PROGRAM, argv.data());
    _exit(127);
  }
  close(out[1]);
  Clock::time_point end = Clock::now() + std::chrono::seconds(kRunBoundSeconds);
  char buffer[65536];
  for (;;) {
    long left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    pollfd entry = {out[0], POLLIN, 0};
    if (left <= 0 || poll(&entry, 1, static_cast<int>(left)) == 0) {
      ADD_FAILURE() << "vlttrace did not end within " << kRunBoundSeconds << " seconds";
      kill(pid, SIGKILL);
      break;
    }
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.out.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Names of the FIFOs in the directory.
std::set<std::string> fifos(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.is_fifo()) names.insert(entry.path().filename().string());
  return names;
}

const char* const kUsage[] = {
    "",
    "Usage: vlttrace Enable <pid> <options>",
    "",
    "                <pid>: client process ID",
    "                <options>: client trace options",
    "",
    "                   -PIPENameprefix=<pipe name prefix>",
    "                   -TRACEFIle=<trace file name>",
    "                   -TRACEFLags=<trace flags>",
    "                   -TRACEMax=<maximum trace size>",
    "                   -TRACESegsize=<maximum trace segement size",
    "",
    "       vlttrace Disable <pid>",
    "",
    "                <pid>: client process ID",
    "                <options>:",
    "",
    "                   -PIPENameprefix=<pipe name prefix>",
    "",
    "       vlttrace Query Pids [-Filter=[<spec>][*]]",
    "",
    "                <spec>: matches process names beginning with <spec>",
    "                *: matches 0 or more characters",
    "",
    "       vlttrace Query Trace <pid> [-ALl | -ON | -OFf | -BASic]",
    "",
    "                <pid>: client process ID",
    "                <options>:",
    "",
    "                   -PIPENameprefix=<pipe name prefix>",
    "",
};

std::string usageText() {
  std::string text;
  for (const char* line : kUsage) text += std::string(line) + "\n";
  return text;
}

// ---- The process: pools, trace and threads for the fake target ------------------------

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    psSetThreadMode(1);
    signal(SIGPIPE, SIG_IGN);
    dsCoreInit(nullptr, 1);
    new_TraceObject(CLBackup, platform::traceThreadId(), nullptr);
  }
};
::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

class TraceUtilityTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.path().empty()); }
  std::string prefixFlag() const { return "-PIPENAMEPREFIX=" + prefix(); }
  std::string prefix() const { return dir.file("tt"); }

  core_test::TempDir dir;
};

// ---- Command line -----------------------------------------------------------------------

TEST_F(TraceUtilityTest, CommandLinesGiveTheirMessagesAndExitCodesBeforeAnyPipeIsTouched) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::vector<std::string> shown;
    std::vector<std::string> absent;
    bool usage;
  };
  std::string longFlag = "-TRACEFILE=" + std::string(2040, 'f');
  const Case cases[] = {
      {"no argument", {}, 0, {"VLM5002I Trace Utility - Version 6, Release 1, Level 5.0 \n  Date: ", "(C) Copyright Morvane 2011. VLM5756I All rights reserved.\n\n"},
       {"VLM1141"}, true},
      {"debug alone", {"-DEBUG"}, 0, {}, {"VLM1075"}, true},
      {"e is enable", {"e", "1234", prefixFlag()}, 12, {"VLM2801E "}, {"VLM1141"}, false},
      {"pids refuse a prefix", {"q", "p", "-PIPENAMEPREFIX=x"}, 12,
       {"VLM1108E The option or argument -PIPENAMEPREFIX=x is not valid with the command QUERY PIDS."},
       {"PROCESS ID", "VLM2800"}, false},
      {"filter without value", {"q", "p", "-filter"}, 12, {"VLM1107E The option or value -filter"},
       {"PROCESS ID", "VLM2800"}, false},
      {"help takes no argument", {"help", "extra"}, 12,
       {"VLM1108E The option or argument extra is not valid with the command HELP."}, {}, true},
      {"no command", {"frobnicate"}, 8, {"VLM1141W frobnicate is not a valid command."}, {}, true},
      {"no query", {"q", "x"}, 8, {"VLM1141W q x is not a valid command."}, {}, false},
      {"query without its word", {"query"}, 12, {"VLM2807E Too few arguments for the command QUERY."},
       {}, false},
      {"disable without pid", {"disable"}, 12,
       {"VLM2807E Too few arguments for the command DISABLE."}, {}, false},
      {"query trace without pid", {"q", "t"}, 12,
       {"VLM2807E Too few arguments for the command QUERY TRACE."}, {}, false},
      {"target flags over 2048 bytes", {"enable", "1234", prefixFlag(), longFlag}, 12,
       {"VLM1075E "}, {"VLM2801"}, false},
      {"filter for enable", {"enable", "1234", prefixFlag(), "-F=x"}, 12,
       {"VLM1108E The option or argument -F=x is not valid with the command ENABLE."}, {"VLM2801"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceRun run = runTrace(c.args, dir.path());
    EXPECT_EQ(run.code, c.code) << run.out;
    for (const std::string& s : c.shown) EXPECT_TRUE(contains(run.out, s)) << run.out;
    for (const std::string& s : c.absent) EXPECT_FALSE(contains(run.out, s)) << run.out;
    EXPECT_EQ(contains(run.out, usageText() + "       Tracing a running client"), c.usage)
        << run.out;
    EXPECT_TRUE(fifos(dir.path()).empty());
  }
}

TEST_F(TraceUtilityTest, TheUsageTextIsThirtyOneLinesAndTheClosingParagraph) {
  TraceRun run = runTrace({}, dir.path());
  ASSERT_EQ(run.code, 0);
  size_t at = run.out.find("All rights reserved.\n\n");
  ASSERT_NE(at, std::string::npos) << run.out;
  std::string rest = run.out.substr(at + strlen("All rights reserved.\n\n"));
  ASSERT_EQ(rest.rfind(usageText(), 0), 0u) << rest;
  std::istringstream closing(rest.substr(usageText().size()));
  std::vector<std::string> lines;
  for (std::string line; std::getline(closing, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u) << rest;
  EXPECT_TRUE(contains(lines[3], "problem determination") || contains(lines[2], "problem determination"));
}

// ---- Not root --------------------------------------------------------------------------------

TEST_F(TraceUtilityTest, AUserWhoIsNotRootIsRefusedWith351) {
  std::vector<std::string> args = {VLT_TRACE_PROGRAM, "q", "p"};
  platform_test::ChildResult result;
  if (geteuid() != 0) {
    TraceRun run = runTrace({"q", "p"}, dir.path());
    result.output = run.out;
    result.status = run.code << 8;
  } else {
    platform_test::TestUser user = platform_test::testUser();
    if (!user.found) GTEST_SKIP() << "needs the test user vlttest (scripts/install_deps.sh)";
    setenv("VLT_DIR", VLT_TEST_CATALOG_DIR, 1);
    result = platform_test::runProgramAsUser(user.uid, user.gid, args);
  }
  EXPECT_TRUE(result.exitedWith(12)) << result.output;
  EXPECT_TRUE(contains(result.output, "VLM0351E ")) << result.output;
  EXPECT_FALSE(contains(result.output, "PROCESS ID"));
}

}  // namespace
