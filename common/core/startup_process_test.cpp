// Start-up and shutdown of whole programs: each case runs the start-up driver
// in a child process of its own with its own installation directory (the
// built catalogue and crypto library, its own option files and logs). The
// driver is built with the sanitizers, so a leak or a fault in start-up or
// shutdown shows as a failed exit.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/core/temp_dir_test_support.h"

// POSIX leaves it to the program to declare this variable. It is handed to posix_spawn, and so the
// child sees what SetUp put in the environment.
extern char** environ;

namespace {

// What one run of the driver left behind, split from its report file. has compares the beginning
// of a line, while hasStep and at need the step's whole name. An exit code of -1 means that the
// driver was never started.
struct Report {
  int exitCode = -1;
  std::vector<std::string> lines;
  std::vector<std::string> steps;
  std::string result;  // "R rc RC shown S ready M"

  bool has(const std::string& prefix) const {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  bool hasStep(const std::string& step) const {
    return std::find(steps.begin(), steps.end(), step) != steps.end();
  }
  // The step's place, or -1.
  int at(const std::string& step) const {
    auto it = std::find(steps.begin(), steps.end(), step);
    return it == steps.end() ? -1 : static_cast<int>(it - steps.begin());
  }
};

// A file that does not exist reads as an empty text, so a search for a message in it fails the
// test instead of stopping it.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Opening truncates the file, which lets a loop write new settings for each of its cases.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

// Gives each test an installation directory of its own and runs the driver in it. Option files
// have to be written before run, since the child reads them as it starts. Several runs within one
// test share the directory, so logs from an earlier run are still there unless the test removes
// them.
class StartupProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    for (const char* entry : {"EN_US", "zcx"}) {
      std::string from = std::string(VLT_TEST_CATALOG_DIR) + "/" + entry;
      ASSERT_EQ(symlink(from.c_str(), dir.file(entry).c_str()), 0) << entry;
    }
    sys("SERVERNAME local\n");
    // The empty user options file must exist: without it start-up returns 406 and not 0, which a
    // later test checks.
    opt("");
    setenv("VLT_DIR", dir.path().c_str(), 1);
    setenv("VLTODBC_DIR", dir.path().c_str(), 1);
    setenv("VLT_LOG", dir.path().c_str(), 1);
    // A value inherited from whoever runs the tests must not reach the driver.
    unsetenv("VLT_CONFIG");
  }

  void sys(const std::string& text) { writeFile(dir.file("vlt.sys"), text); }
  void opt(const std::string& text) { writeFile(dir.file("vlt.opt"), text); }

  // Runs the driver with its own arguments, then "--", the program name and
  // the program's arguments; waits at most 60 seconds.
  Report run(std::vector<std::string> driverArgs, std::vector<std::string> programArgs = {}) {
    Report report;
    std::string reportPath = dir.file("report.txt");
    std::vector<std::string> all = {VLT_STARTUP_DRIVER, "--report=" + reportPath};
    all.insert(all.end(), driverArgs.begin(), driverArgs.end());
    all.push_back("--");
    all.push_back("vltc");
    all.insert(all.end(), programArgs.begin(), programArgs.end());
    // The pointers lead into the strings of the vector above, which must neither grow nor go away
    // until the child has been spawned. run({"--type=6"}, {"-X"}) gives the driver, --report=...,
    // --type=6, --, vltc and -X.
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    if (posix_spawn(&pid, VLT_STARTUP_DRIVER, nullptr, nullptr, argv.data(), environ) != 0)
      return report;
    driverPid = pid;
    int status = 0;
    bool ended = false;
    // 600 polls with pauses of 100 milliseconds make the limit of 60 seconds. WNOHANG returns 0
    // while the child runs, and a driver that hangs cannot block the whole test program.
    for (int i = 0; i < 600 && !ended; ++i) {
      pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        ended = true;
        break;
      }
      struct timespec pause = {0, 100 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    if (!ended) {
      kill(pid, SIGKILL);
      // Waits once more without WNOHANG, so that the killed child is collected and status holds
      // its signal.
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the driver did not end within 60 seconds";
    }
    // A child ended by a signal gets 128 plus the signal's number, as in a shell: SIGKILL (9)
    // gives 137, which no check takes for success.
    report.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::istringstream in(readFile(reportPath));
    for (std::string line; std::getline(in, line);) {
      report.lines.push_back(line);
      // The fixed offsets drop the keyword and its blank: "step error log" is kept as "error log",
      // and "result 0 rc 0 shown 0 ready 1" as the text that kStarted holds.
      if (line.rfind("step ", 0) == 0) report.steps.push_back(line.substr(5));
      if (line.rfind("result ", 0) == 0) report.result = line.substr(7);
    }
    // These checks hold for refused start-ups too. The driver shuts down and returns 0 whatever
    // dsCommonInit gave, so another code points to bad driver arguments or a crash.
    EXPECT_EQ(report.exitCode, 0) << "the driver failed (a sanitizer report is on its stderr)";
    EXPECT_TRUE(report.has("exit")) << "shutdown did not complete";
    return report;
  }

  core_test::TempDir dir;
  pid_t driverPid = -1;
};

constexpr const char* kStarted = "0 rc 0 shown 0 ready 1";

TEST_F(StartupProcess, EveryStepRunsInOrderWhenEverySettingAsksForIt) {
  sys("SERVERNAME local\n AUDITLOGGING ON\n VLTTRACELISTEN YES\n");
  // The mask makes the driver set the instrumentation flag after option post-processing; the two
  // settings above bring in the audit log and the trace listener.
  Report r = run({"--instrument=1"});
  ASSERT_EQ(r.result, kStarted);
  const std::vector<std::string> expected = {
      "arguments", "installation directory", "trace object", "file subsystem",
      "option manager", "message catalogue", "early options", "user options file name",
      "thread-data keys", "thread manager", "anchor", "platform", "user options prescan",
      "language and formats", "services object", "system options prescan", "log settings",
      "log objects", "error log", "audit log", "options as thread data", "plug-in table",
      "process-wide globals", "user options file", "between the option files",
      "system options file", "option post-processing", "instrumentation",
      "system information", "file subsystem completion", "early option values freed",
      "trace listener", "done", "staging directory"};
  // The complete lists are compared, so an added, dropped or moved step fails. The driver removes
  // its observer before shutdown, hence only start-up steps appear.
  EXPECT_EQ(r.steps, expected);

  EXPECT_NE(readFile(dir.file("vltaudit.log"))
                .find("Morvane Depot client, version 6, release 1, level 5.0"),
            std::string::npos)
      << "the audit log starts with the client's level";
  // The file name ends in the child's process number, which is why run stores it.
  EXPECT_TRUE(std::filesystem::exists(dir.file("vltinstr.report.p" + std::to_string(driverPid))))
      << "the instrumentation report lies beside the error log";
}

// Which conditional steps each program type runs.
TEST_F(StartupProcess, PlugInsAndTheTraceListenerFollowTheProgramType) {
  // The listener is asked for in every run, so where its step is missing the program type is the
  // reason. Type 1 runs neither step, and type 6 runs the plug-in table alone.
  sys("SERVERNAME local\n VLTTRACELISTEN YES\n");
  struct Case {
    int type;
    bool plugins;
    bool listener;
  };
  const Case cases[] = {{0, true, true},  {1, false, false}, {2, true, true},
                        {3, true, true},  {5, true, true},   {6, true, false},
                        {7, true, true},  {12, true, true}};
  for (const Case& c : cases) {
    Report r = run({"--type=" + std::to_string(c.type)});
    EXPECT_EQ(r.result, kStarted) << c.type;
    EXPECT_EQ(r.hasStep("plug-in table"), c.plugins) << c.type;
    EXPECT_EQ(r.hasStep("trace listener"), c.listener) << c.type;
    EXPECT_TRUE(r.hasStep("staging directory")) << c.type;
  }
}

TEST_F(StartupProcess, UnknownCommandLineOptionStopsOnlyTheAcceptorDaemon) {
  for (int type : {0, 7, 6}) {
    Report r = run({"--type=" + std::to_string(type)}, {"-NOSUCHOPTION=1", "file"});
    if (type != 6) {
      EXPECT_EQ(r.result, kStarted) << type;
      continue;
    }
    // Type 6 stops with the message already shown, before the early options step; types 0 and 7 go
    // on with the same arguments.
    EXPECT_EQ(r.result, "-1 rc -1 shown 1 ready 1");
    EXPECT_TRUE(r.has("msg 6 VLM1107E The option or value -NOSUCHOPTION is not valid."));
    EXPECT_FALSE(r.hasStep("early options"));
  }
}

TEST_F(StartupProcess, AnEarlyOptionThatFailsValidationStopsStartUpWith1107) {
  Report r = run({}, {"-TRACEMAX=notanumber"});
  // Only the beginning is compared, so any code that starts with 4 passes, such as 4 or 400.
  EXPECT_EQ(r.result.rfind("-1 rc 4", 0), 0u) << r.result;
  EXPECT_TRUE(r.has("msg 6 VLM1107E The option or value -TRACEMAX is not valid."));
  // The raw value was kept for later steps; shutdown frees it (the sanitizer
  // would report it otherwise).
}

TEST_F(StartupProcess, AnErrorLogNameWithABlankIsValidatedAsOneWord) {
  std::string log = dir.file("my errors.log");
  // No shell stands between the test and the driver, so the path arrives as one argument, blank
  // included. Splitting it later would create a log under another name.
  Report r = run({}, {"-ERRORLOGNAME=" + log});
  ASSERT_EQ(r.result, kStarted);
  EXPECT_TRUE(std::filesystem::exists(log));
}

TEST_F(StartupProcess, ConflictingLogSettingsStopStartUpBeforeAnyLogOpens) {
  struct Case {
    std::vector<std::string> args;
    const char* result;
  };
  // Each pair sets both a maximum size and a retention for the same log, and the code tells which
  // log is meant: 424 for the first pair, 425 for the second.
  const Case cases[] = {
      {{"-ERRORLOGMAX=10", "-ERRORLOGRETENTION=7"}, "-1 rc 424 shown 0 ready 1"},
      {{"-SCHEDLOGMAX=10", "-SCHEDLOGRETENTION=7"}, "-1 rc 425 shown 0 ready 1"},
  };
  for (const Case& c : cases) {
    Report r = run({}, c.args);
    EXPECT_EQ(r.result, c.result) << c.args[0];
    EXPECT_FALSE(r.hasStep("log objects")) << c.args[0];
    EXPECT_FALSE(std::filesystem::exists(dir.file("vlterror.log"))) << c.args[0];
  }
}

TEST_F(StartupProcess, ALogPairInTheSystemOptionsFileStopsStartUpAfterItsPrescan) {
  sys("SERVERNAME local\n ERRORLOGMAX 10\n ERRORLOGRETENTION 7\n");
  Report r = run({});
  EXPECT_EQ(r.result, "-1 rc 424 shown 0 ready 1");
  // The same pair given on the command line stops at the same code. From the system options file
  // it can be noticed only after that file's prescan, so this is the last step reported.
  EXPECT_EQ(r.steps.back(), "system options prescan");
}

TEST_F(StartupProcess, AMissingDefaultUserOptionsFileIsReportedAs401ExceptInAGuiRun) {
  // Removes the empty file that SetUp wrote.
  ASSERT_EQ(unlink(dir.file("vlt.opt").c_str()), 0);
  for (int type : {0, 2}) {
    Report r = run({"--type=" + std::to_string(type)});
    // Start-up goes on, and its code tells the front end that no file was found.
    EXPECT_EQ(r.result, "0 rc 406 shown 0 ready 1") << type;
    EXPECT_TRUE(r.hasStep("user options file")) << type;
    // The driver was given no file name, so this line shows that start-up filled in the default
    // path itself.
    EXPECT_TRUE(r.has("optfile " + dir.file("vlt.opt"))) << type;
    EXPECT_EQ(r.has("report 401 " + dir.file("vlt.opt")), type == 0) << type;
  }
}

TEST_F(StartupProcess, ALogThatCannotOpenStopsStartUp) {
  // A plain file used as a directory makes every path below it impossible to open, also for root,
  // where a missing permission would not help.
  writeFile(dir.file("plain"), "");
  ASSERT_EQ(symlink("/dev/null", dir.file("link.log").c_str()), 0);
  struct Case {
    std::string sysText;
    std::vector<std::string> args;
    const char* result;
    const char* lastStep;
  };
  // A link as log file gives 959 and a path that cannot be opened 427. The last step is the one
  // before the log that fails: "log objects" for the error log, "error log" for the audit log.
  const Case cases[] = {
      {"SERVERNAME local\n", {"-ERRORLOGNAME=" + dir.file("link.log")},
       "-1 rc 959 shown 1 ready 1", "log objects"},
      {"SERVERNAME local\n", {"-ERRORLOGNAME=" + dir.file("plain/x.log")},
       "-1 rc 427 shown 1 ready 1", "log objects"},
      {"SERVERNAME local\n AUDITLOGGING ON\n", {"-AUDITLOGNAME=" + dir.file("plain/a.log")},
       "-1 rc 427 shown 1 ready 1", "error log"},
  };
  for (const Case& c : cases) {
    sys(c.sysText);
    Report r = run({}, c.args);
    EXPECT_EQ(r.result, c.result) << c.args[0];
    ASSERT_FALSE(r.steps.empty());
    EXPECT_EQ(r.steps.back(), c.lastStep) << c.args[0];
  }
}

TEST_F(StartupProcess, ADeferredFileSubsystemErrorIsWrittenToTheErrorLog) {
  struct Case {
    const char* error;
    const char* result;
    const char* message;
  };
  const Case cases[] = {
      {"-303:/cluster/disk", "-1 rc -303 shown 1 ready 1",
       "VLM1403E The file subsystem could not be set up: /cluster/disk is not available."},
      {"-304:/cluster/disk", "-1 rc -304 shown 1 ready 1",
       "VLM1404E The file subsystem could not be set up for /cluster/disk."},
  };
  for (const Case& c : cases) {
    // Both cases use the same directory; without the removal the second would also search the text
    // of the first.
    std::filesystem::remove(dir.file("vlterror.log"));
    Report r = run({std::string("--fsub-error=") + c.error});
    EXPECT_EQ(r.result, c.result);
    EXPECT_NE(readFile(dir.file("vlterror.log")).find(c.message), std::string::npos) << c.error;
    // The error is set early but ends start-up only once the error log is open to take it, and
    // before the options become thread data.
    EXPECT_FALSE(r.hasStep("options as thread data"));
  }
}

TEST_F(StartupProcess, TextLeftInMsgTextGoesToTheErrorLogOnceItIsOpen) {
  Report r = run({"--msgtext=left for the error log"});
  ASSERT_EQ(r.result, kStarted);
  EXPECT_GT(r.at("message text logged"), r.at("error log"));
  EXPECT_NE(readFile(dir.file("vlterror.log")).find(" left for the error log"), std::string::npos);
  Report none = run({});
  EXPECT_FALSE(none.hasStep("message text logged"));
}

// The crypto library is not installed where start-up looks for it, so a run
// that loads it stops with 5802 and every other run starts.
TEST_F(StartupProcess, CryptoIsSetUpOnlyWhenAskedForAndAes128IsChosen) {
  struct Case {
    bool initCrypto;
    const char* type;
    const char* result;
  };
  // Of these three rows only the one with both the flag and AES128 tries to load the library; the
  // others show that neither is enough by itself.
  const Case cases[] = {{true, "AES128", "-1 rc 5802 shown 0 ready 1"},
                        {true, "DES56", kStarted},
                        {false, "AES128", kStarted}};
  for (const Case& c : cases) {
    sys(std::string("SERVERNAME local\n ENCRYPTIONTYPE ") + c.type + "\n");
    std::vector<std::string> args;
    if (c.initCrypto) args.push_back("--crypto");
    Report r = run(args);
    EXPECT_EQ(r.result, c.result) << c.type << c.initCrypto;
    EXPECT_FALSE(r.hasStep("crypto library")) << c.type << c.initCrypto;
    // This compares addresses and not texts, which works because the successful rows use the
    // constant kStarted itself. A row that spelled out the same text could compare as unequal.
    EXPECT_EQ(r.hasStep("system information"), c.result == kStarted) << c.type;
  }
}

TEST_F(StartupProcess, ShutdownRemovesTheTemporaryPaths) {
  std::string file = dir.file("temp.file");
  std::string emptyDir = dir.file("temp.dir");
  writeFile(file, "x");
  ASSERT_EQ(mkdir(emptyDir.c_str(), 0700), 0);
  Report r = run({"--temp=" + file, "--temp=" + emptyDir});
  // The driver registers the temporary paths only after a successful start, so the checks below
  // mean nothing unless this one holds.
  ASSERT_EQ(r.result, kStarted);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(emptyDir));
}

TEST_F(StartupProcess, ALogWriteErrorIsReportedToTheSystemLogAtExit) {
  // The driver caps the file size at the error log's present length and ignores SIGXFSZ, so the
  // next entry fails with EFBIG instead of ending the process. It then lifts the cap, and shutdown
  // passes the stored error to the system log hook.
  Report r = run({"--log-write-error"});
  ASSERT_EQ(r.result, kStarted);
  bool found = false;
  for (const std::string& l : r.lines)
    if (l.rfind("syslog VLM1520S", 0) == 0 && l.find("error 27") != std::string::npos) found = true;
  EXPECT_TRUE(found) << "message 1520 with EFBIG (27)";
  // A second run without the forced failure shows that the message depends on the write error and
  // is not part of a normal shutdown.
  Report clean = run({});
  EXPECT_FALSE(clean.has("syslog VLM1520S"));
}

}  // namespace
