// vltc against a vltserver child: the interactive loop, macros, the exit
// code, end of input, the password on the command line and termination.
#include <pty.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/e2e/vltc_spine_test_support.h"

namespace vltc_test {
namespace {

// The sign that a session was opened: cases wait for it before they go on, or require its absence
// when the sign-on has to fail.
constexpr char kSignedOn[] = "Session established with the server.";
constexpr char kBanner[] = "Backup-archive command-line client";

// Reads to the end of the stream without asking for a size, which suits /proc files, whose
// reported size is 0. NUL bytes stay in the string, so a search covers all the arguments in a
// cmdline. A file that cannot be opened gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Adds nothing to the base fixture. The base SetUp does not start the server, so each case calls
// startServer itself, with switches where it needs them.
class VltcSpine : public SpineCase {};

// The input holds nothing but quit, so the sign-on seen here was not caused by a command that
// needs a session.
TEST_F(VltcSpine, LoopSignsOnAtOnceShowsTheSummaryAndQuits) {
  startServer();
  std::string out, err;
  int code = run({"loop", "-password=secret1"}, "quit\n", &out, &err);
  EXPECT_EQ(code, 0) << out << err;
  size_t banner = out.find(kBanner);
  size_t signedOn = out.find(kSignedOn);
  ASSERT_NE(banner, std::string::npos) << out;
  ASSERT_NE(signedOn, std::string::npos) << out;
  EXPECT_LT(banner, signedOn);
  EXPECT_NE(out.find("Server: VLTSERVER"), std::string::npos) << out;
  EXPECT_NE(out.find("(C) Copyright Morvane 2026. VLM15756I All rights reserved.\n"),
            std::string::npos)
      << out;
}

TEST_F(VltcSpine, OnlyOptionsStartTheLoopAndAScheduleNeedsItsScheduler) {
  startServer();
  std::string out, err;
  EXPECT_EQ(run({"-password=secret1"}, "quit\n", &out, &err), 0) << out << err;
  EXPECT_NE(out.find(kSignedOn), std::string::npos) << out;
  // A timer file that is not there ends SCHEDULE with 12 and says why.
  EXPECT_EQ(run({"schedule", installDir + "/timer", "-password=secret1"}, "", &out, &err), 12)
      << out << err;
  EXPECT_NE((out + err).find("VLM11339E The timer file " + installDir + "/timer cannot be read"),
            std::string::npos)
      << out << err;
}

// The child runs in a session without a controlling terminal, so the retry after the refusal
// cannot prompt and ends the start-up instead of waiting.
TEST_F(VltcSpine, RefusedPasswordEndsWithTwelve) {
  startServer({"--refuse-password"});
  std::string out, err;
  int code = run({"loop", "-password=secret1"}, "quit\n", &out, &err);
  EXPECT_EQ(code, 12) << out << err;
  EXPECT_EQ(out.find(kSignedOn), std::string::npos) << out;
  // No terminal to ask on: the retry asks for the password and is told no.
  EXPECT_NE(out.find("VLM2050E"), std::string::npos) << out;
}

TEST_F(VltcSpine, MacroOfThreeCommandsShowsEachCodeAndTheSummaryOnce) {
  startServer();
  // The child's working directory is installDir, so the macro is found by its bare name. The first
  // command lacks a file specification and fails, yet the other two must still run: three codes
  // are reported, and one summary after the last of them.
  std::ofstream(installDir + "/three.mac") << "q ba\nq fi\nq se\n";
  std::string out;
  int code = run({"macro", "three.mac", "-password=secret1"}, "", &out);
  EXPECT_EQ(code, 12) << out;
  EXPECT_EQ(countOf(out, "VLM1900I"), 3) << out;
  EXPECT_EQ(countOf(out, "VLM1895I"), 1) << out;
  EXPECT_GT(out.find("VLM1895I"), out.rfind("VLM1900I"));
}

TEST_F(VltcSpine, MacrosNestTenDeep) {
  startServer();
  // Eleven files form a chain: m0 calls m1, and so on to m10, which calls an m11.mac that is never
  // written. The chain passes the limit of ten, and the message and the summary must each come
  // once, not again for every level that is left.
  for (int i = 0; i < 11; ++i)
    std::ofstream(installDir + "/m" + std::to_string(i) + ".mac")
        << "macro m" << i + 1 << ".mac\n";
  std::string out, errText;
  int code = run({"loop", "-password=secret1"}, "macro m0.mac\nquit\n", &out, &errText);
  // QUIT follows the failed macro, and the exit code is still that of the failure.
  EXPECT_EQ(code, 12) << out;
  EXPECT_EQ(countOf(out + errText, "Macro files can be nested at most 10 deep."), 1) << out;
  EXPECT_EQ(countOf(out, "VLM1895I"), 1) << out;
}

TEST_F(VltcSpine, LoopRulesScheduleOptionsAndEndOfInput) {
  startServer();
  std::ofstream(installDir + "/quiet.mac") << "q ba -quiet\nq fi\nq se\n";
  std::string out;
  // No QUIT: the end of the input ends the process with the highest code.
  int code = run({"loop", "-password=secret1"}, "sched\nmacro quiet.mac\n", &out);
  EXPECT_EQ(code, 12) << out;
  EXPECT_NE(out.find("VLM1818W"), std::string::npos) << out;
  EXPECT_EQ(out.find("VLM1075E"), std::string::npos) << out;
  // QUIET held for its own command only: the next line read is not echoed,
  // the one after it is again.
  EXPECT_EQ(out.find("\nq fi\n"), std::string::npos) << out;
  // The line feeds on both sides make this match an echoed line, not a mention inside a message.
  // It also shows that the loop went on to the macro after sched.
  EXPECT_NE(out.find("\nq se\n"), std::string::npos) << out;
}

TEST_F(VltcSpine, PasswordNeverShowsInTheProcessOrItsRecords) {
  startServer();
  std::string trace = root.path() + "/trace.txt";
  std::string audit = logDir + "/audit.log";
  // Started directly and not through run(), because /proc has to be read while the process is
  // alive.
  VltcChild child;
  ASSERT_TRUE(child.start(installDir,
                          {"loop", "-pas=secret1", "-password=secret1",
                           "-traceflags=general", "-tracefile=" + trace, "-auditlogging=full",
                           "-auditlogname=" + audit},
                          environment()));
  // The command line is inspected only after the sign-on, when the password has already been used.
  ASSERT_TRUE(child.waitFor(kSignedOn)) << child.out << child.err;
  std::string proc = "/proc/" + std::to_string(child.pid());
  std::string cmdline = slurp(proc + "/cmdline");
  std::string environ = slurp(proc + "/environ");
  // The option's name has to remain and only its value disappear; this also proves that cmdline
  // was really read, since the searches below would succeed on an empty string.
  EXPECT_NE(cmdline.find("-password="), std::string::npos);
  // Both spellings count: the one given to vltc and the upper-case one the node was registered
  // with.
  for (const char* secret : {"secret1", "SECRET1"}) {
    EXPECT_EQ(cmdline.find(secret), std::string::npos) << secret;
    EXPECT_EQ(environ.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(environ.find("VLTC_PA_"), std::string::npos);
  child.write("sel /nothing -password=secret1\nquit\n");
  EXPECT_EQ(child.finish(), 12) << child.out << child.err;
  std::string traced = slurp(trace);
  // Shows that commands did reach the trace, so the absence of the password below means something.
  EXPECT_NE(traced.find("Current command:"), std::string::npos);
  EXPECT_NE(traced.find("-password=****"), std::string::npos);
  // A command that is audited, with the password on its own line.
  std::string out, err;
  EXPECT_EQ(run({"sel", "/nothing", "-password=secret1", "-auditlogging=full",
                 "-auditlogname=" + audit},
                "", &out, &err),
            12);
  std::string audited = slurp(audit);
  EXPECT_NE(audited.find("-password=****"), std::string::npos) << audited;
  for (const std::string& text : {traced, audited, child.out, child.err, out, err}) {
    EXPECT_EQ(text.find("secret1"), std::string::npos);
    EXPECT_EQ(text.find("SECRET1"), std::string::npos);
  }
}

TEST_F(VltcSpine, TerminationSignalPrintsTheInterruptAndEndsWithTheHighestCode) {
  startServer();
  VltcChild child;
  ASSERT_TRUE(child.start(installDir, {"loop", "-password=secret1"}, environment()));
  ASSERT_TRUE(child.waitFor(kSignedOn)) << child.out << child.err;
  child.write("q systemstate\n");
  // Waiting for the error makes sure the command has failed before the signal is sent; the
  // expected 12 comes from that failure.
  ASSERT_TRUE(child.waitFor("VLM1184E")) << child.out << child.err;
  kill(child.pid(), SIGTERM);
  // finish() also closes the input, which could end the loop by itself, so it is the interrupt
  // message that shows the signal was handled.
  EXPECT_EQ(child.finish(), 12) << child.out;
  EXPECT_NE(child.out.find("The command was interrupted."), std::string::npos) << child.out;
}

TEST_F(VltcSpine, StartUpFailures) {
  startServer();
  std::string out, err;
  EXPECT_EQ(run({"q", "ba", "-optfile=" + root.path() + "/none.opt"}, "", &out, &err), 12);
  EXPECT_NE(err.find("Option file \"" + root.path() + "/none.opt\" not found (RC = 406)"),
            std::string::npos)
      << err;
  // Twenty-one file specifications, /a to /u. No err is passed, so only standard output is
  // examined.
  EXPECT_EQ(run({"incr", "/a", "/b", "/c", "/d", "/e", "/f", "/g", "/h", "/i", "/j", "/k", "/l",
                 "/m", "/n", "/o", "/p", "/q", "/r", "/s", "/t", "/u"},
                "", &out),
            12);
  EXPECT_NE(out.find("VLM1102E"), std::string::npos) << out;
  EXPECT_NE(out.find("VLM1133E"), std::string::npos) << out;
  // An option error of the command line, framed by 11315 on standard error.
  EXPECT_EQ(run({"q", "ba", "-detail=yes"}, "", &out, &err), 12);
  // The report must stand between two rules of dashes: the first is searched from the start, the
  // second from the report onwards.
  size_t first = err.find("-----\n");
  size_t report = err.find("VLM1036E");
  ASSERT_NE(first, std::string::npos) << err;
  ASSERT_NE(report, std::string::npos) << err;
  EXPECT_LT(first, report);
  EXPECT_NE(err.find("-----\n", report), std::string::npos) << err;
  // Root is always allowed: the case runs as the test user when it can.
  sysExtra = "  USERS nosuchuser\n";
  // The port is already set, so no second server is started; the call only rewrites vlt.sys, now
  // with the USERS line, and vlt.opt.
  startServer();
  // Logs of their own: those written above belong to root.
  logDir = root.path() + "/logs-user";
  ASSERT_EQ(mkdir(logDir.c_str(), 0777), 0);
  // The mode given to mkdir is reduced by the umask, so it is set again for the other user to be
  // able to write here.
  ASSERT_EQ(chmod(logDir.c_str(), 0777), 0);
  uid_t uid = 0;
  gid_t gid = 0;
  // When the tests do not run as root, uid stays 0, which run() takes as no change of user; the
  // caller is then an ordinary user already.
  if (geteuid() == 0) {
    platform_test::TestUser user = platform_test::testUser();
    ASSERT_TRUE(user.found) << "the test user vlttest (scripts/install_deps.sh)";
    uid = user.uid;
    gid = user.gid;
  }
  EXPECT_EQ(run({"q", "ba"}, "", &out, &err, uid, gid), 12) << out << err;
  EXPECT_NE(err.find("VLM1216E"), std::string::npos) << out << err;
}

}  // namespace
}  // namespace vltc_test

namespace vltc_test {
namespace {

// Asked on the master side, this reports the modes of the terminal the child uses. A failing
// tcgetattr also gives false.
bool echoOn(int fd) {
  termios modes{};
  return tcgetattr(fd, &modes) == 0 && (modes.c_lflag & ECHO) != 0;
}

// Ctrl-C at the password prompt of a terminal: the signal thread puts the
// terminal's modes back, shows the interrupt and ends the process.
TEST_F(VltcSpine, InterruptAtThePasswordPromptRestoresTheTerminal) {
  startServer();
  std::vector<std::string> env = environment();
  int master = -1;
  // VltcChild cannot be used here, as its child has no controlling terminal. forkpty makes the new
  // terminal the child's controlling terminal and its standard streams, so a typed Ctrl-C can
  // reach it as a signal.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(installDir.c_str()) != 0) _exit(126);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char program[] = VLTC_PROGRAM;
    char loop[] = "loop";
    char* argv[] = {program, loop, nullptr};
    execve(program, argv, envp.data());
    _exit(127);
  }
  std::string output;
  // Appends to output across calls, so text that arrived during an earlier wait is found at once.
  // Polling in steps of 200 ms keeps the time limit in force while the child is silent; a read
  // that fails or returns nothing ends the wait early.
  auto readFor = [&](const std::string& text, int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (output.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p = {master, POLLIN, 0};
      if (poll(&p, 1, 200) != 1) continue;
      char buffer[1024];
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      output.append(buffer, static_cast<size_t>(n));
    }
    return output.find(text) != std::string::npos;
  };
  ASSERT_TRUE(readFor("Password for", kWaitSeconds)) << output;
  // The prompt may appear before echo is switched off, so the modes are polled; typing earlier
  // would not test that they are put back.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
  while (echoOn(master) && std::chrono::steady_clock::now() < end) usleep(10000);
  ASSERT_FALSE(echoOn(master)) << output;
  // Three characters of an unfinished password and then Ctrl-C, byte 3, with no line feed: the
  // prompt is still waiting when the interrupt comes.
  ASSERT_EQ(write(master, "sec\x03", 4), 4);
  EXPECT_TRUE(readFor("The command was interrupted.", kWaitSeconds)) << output;
  int status = 0;
  for (auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
       waitpid(pid, &status, WNOHANG) == 0;) {
    readFor("\x01", 0);
    if (std::chrono::steady_clock::now() > stop) {
      // A child killed here did not exit by itself, so the WIFEXITED check below fails and the
      // test does not hang.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(20000);
  }
  ASSERT_TRUE(WIFEXITED(status)) << status << output;
  EXPECT_EQ(WEXITSTATUS(status), 12);
  // Read after the child has ended and before master is closed, so it shows the modes vltc left
  // behind.
  EXPECT_TRUE(echoOn(master));
  close(master);
}

}  // namespace
}  // namespace vltc_test
