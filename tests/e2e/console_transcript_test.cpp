// What a user sees of vltc's backups against a vltserver child: the whole
// transcripts of a selective and of incrementals with output redirected
// (sizes, dates and rates masked), and on a pseudo-terminal the spinner,
// the stop by Q Q and the terminal's modes.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/backup_vltc_test_support.h"

namespace console_test {
namespace {

using backup_test::BackupCase;
using backup_test::writeFile;
using vltc_test::countOf;

constexpr int kWaitSeconds = 60;

// The transcript with what changes from run to run masked: the tree's
// directory, sizes, byte counts, times, dates and rates. Counts of objects
// stay as they are.
std::string masked(std::string text, const std::string& tree, const std::string& root) {
  for (const auto& [path, name] : {std::pair{tree, "<tree>"}, std::pair{root, "<root>"}})
    for (size_t at = text.find(path); at != std::string::npos; at = text.find(path, at))
      text.replace(at, path.size(), name);
  struct Rule {
    const char* pattern;
    const char* replacement;
  };
  static const Rule rules[] = {
      // Right-aligned figures lose their padding with their value.
      {R"((-->) +[0-9][0-9,]*)", "$1 <size>"},
      {R"((bytes transferred:) +[0-9.,]+ (Bytes|[KMGTP]B))", "$1 <size>"},
      {R"((Data transfer time:) +[0-9.,]+ sec)", "$1 <time> sec"},
      {R"((transfer rate:) +[0-9.,]+ KB/sec)", "$1 <rate> KB/sec"},
      {R"((Objects compressed by:) +-?[0-9]+%)", "$1 <ratio>%"},
      {R"((Elapsed processing time:) +[0-9:]+)", "$1 <time>"},
      {R"([0-9]{2}/[0-9]{2}/[0-9]{2}([0-9]{2})?)", "<date>"},
      {R"([0-9]{2}:[0-9]{2}:[0-9]{2})", "<time>"},
  };
  for (const Rule& r : rules) text = std::regex_replace(text, std::regex(r.pattern), r.replacement);
  return text;
}

// The sign-on lines that start every transcript, masked.
std::string banner() {
  return "VLM11000I Backup-archive command-line client, version 6, release 1, level 5.0\n"
         "  Client date and time: <date>   <time>\n"
         "VLM15755I (C) Copyright Morvane 2026. VLM15756I All rights reserved.\n"
         "VLM11084I Node name: ALPHA\n"
         "VLM11109I Session established with the server.\n"
         "VLM11110I Server: VLTSERVER, platform Linux\n"
         "VLM11111I Server version 6, release 1, level 5.0\n"
         "VLM11112I Server date and time: <date>   <time>\n"
         "VLM11113I Last access: <date>   <time>\n";
}

// The final statistics of a backup, masked, after their blank line.
std::string statistics(int inspected, int backedUp) {
  char counts[256];
  std::snprintf(counts, sizeof counts,
                "\n"
                "VLM14952I Total number of objects inspected:     %14d\n"
                "VLM14954I Total number of objects backed up:     %14d\n",
                inspected, backedUp);
  return std::string(counts) +
         "VLM14958I Total number of objects updated:                    0\n"
         "VLM14960I Total number of retention events:                   0\n"
         "VLM14957I Total number of objects deleted:                    0\n"
         "VLM14970I Total number of objects expired:                    0\n"
         "VLM14959I Total number of objects failed:                     0\n"
         "VLM14961I Total number of bytes transferred: <size>\n"
         "VLM14963I Data transfer time: <time> sec\n"
         "VLM14966I Network data transfer rate: <rate> KB/sec\n"
         "VLM14967I Aggregate data transfer rate: <rate> KB/sec\n"
         "VLM14968I Objects compressed by: <ratio>%\n"
         "VLM14964I Elapsed processing time: <time>\n";
}

// vltc on a pseudo-terminal of 24 rows and 80 columns, its controlling
// terminal; what it writes is read from the master side.
class PtyVltc {
 public:
  PtyVltc() = default;
  PtyVltc(const PtyVltc&) = delete;
  PtyVltc& operator=(const PtyVltc&) = delete;
  ~PtyVltc() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  bool start(const std::string& dir, const std::vector<std::string>& args,
             std::vector<std::string> env) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    std::vector<std::string> all = {VLTC_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    return pid_ > 0 && master_ >= 0;
  }
  // Reads the terminal until it shows text after what earlier waits found
  // (true) or the time is up (false).
  bool expect(const std::string& text, int seconds = kWaitSeconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (screen.find(text, seen_) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end || !pump()) return false;
    }
    seen_ = screen.find(text, seen_) + text.size();
    return true;
  }
  void type(const std::string& text) { (void)!write(master_, text.data(), text.size()); }
  // The terminal's local modes as the child left them.
  tcflag_t localModes() const {
    termios modes{};
    return tcgetattr(master_, &modes) == 0 ? modes.c_lflag : 0;
  }
  // Reads to the end of the child's output and reaps it: its exit code, or
  // -1 when it had to be killed after the wait.
  int finish(int seconds = kWaitSeconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    for (;;) {
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (std::chrono::steady_clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = 0;
        return -1;
      }
      pump();
    }
    while (pump()) {
    }
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string screen;

 private:
  // One poll of the master: false once it has nothing more to give.
  bool pump() {
    pollfd p = {master_, POLLIN, 0};
    int n = poll(&p, 1, 200);
    if (n == 0) return true;
    char buffer[1024];
    ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0) return false;
    screen.append(buffer, static_cast<size_t>(got));
    return true;
  }

  pid_t pid_ = 0;
  int master_ = -1;
  size_t seen_ = 0;
};

// A tree whose walk shows files, a directory with its contents and an
// empty file; small enough to be read as a transcript.
class ConsoleTranscript : public BackupCase {
 protected:
  void makeSmallTree() {
    ASSERT_EQ(mkdir((tree + "/docs").c_str(), 0755), 0);
    writeFile(tree + "/docs/notes.txt", std::string(1500, 'n'));
    writeFile(tree + "/empty", "");
    writeFile(tree + "/readme", "read me\n");
  }
};

// The whole console output of a selective backup with output redirected:
// the start message, one line per object (the directories above the tree
// first, then the walk in name order), the file space's end, the final
// statistics. No spinner, no erase line and no line-fitting newline.
TEST_F(ConsoleTranscript, SelectiveRedirected) {
  makeSmallTree();
  startServer();
  std::string out, err;
  ASSERT_EQ(vltc({"selective", tree + "/*", "-subdir=yes"}, &out, &err), 0) << out << err;
  EXPECT_EQ(err, "");

  std::string above;
  for (size_t at = root.path().find('/', 1); at != std::string::npos;
       at = root.path().find('/', at + 1))
    above += "Directory--> <size> " + root.path().substr(0, at) + " [Sent]\n";
  const std::string expected =
      banner() +
      "VLM11149I Selective Backup function invoked.\n"
      "VLM11084I Node name: ALPHA\n" +
      above +
      "Directory--> <size> <root> [Sent]\n"
      "Directory--> <size> <tree> [Sent]\n"
      "Directory--> <size> <tree>/docs [Sent]\n"
      "Normal File--> <size> <tree>/docs/notes.txt [Sent]\n"
      "Normal File--> <size> <tree>/empty [Sent]\n"
      "Normal File--> <size> <tree>/readme [Sent]\n"
      "VLM11331I Selective backup of <tree>/* finished.\n" +
      statistics(7, 7);
  EXPECT_EQ(masked(out, tree, root.path()), expected) << out;
  for (const char* terminalOnly : {"\r", "\b", "> ["})
    EXPECT_EQ(out.find(terminalOnly), std::string::npos) << terminalOnly;
}

// An incremental after the selective: only the changed file gets a line,
// then the file space's end and the statistics; a second one sends nothing
// and shows no object line.
TEST_F(ConsoleTranscript, IncrementalRedirected) {
  makeSmallTree();
  startServer();
  std::string out, err;
  ASSERT_EQ(vltc({"selective", tree + "/*", "-subdir=yes"}, &out, &err), 0) << out << err;
  writeFile(tree + "/readme", "read me again\n");
  struct timeval later[2] = {{2000000000, 0}, {2000000000, 0}};
  ASSERT_EQ(utimes((tree + "/readme").c_str(), later), 0);
  ASSERT_EQ(vltc({"incremental", tree + "/", "-subdir=yes"}, &out, &err), 0) << out << err;
  const std::string start = banner() +
                            "\n"
                            "VLM11153I Incremental backup of volume '<tree>/'\n"
                            "VLM11084I Node name: ALPHA\n";
  const std::string end = "VLM11145I Incremental backup of <tree>/* finished.\n";
  EXPECT_EQ(masked(out, tree, root.path()),
            start + "Normal File--> <size> <tree>/readme [Sent]\n" + end + statistics(5, 1))
      << out;

  ASSERT_EQ(vltc({"incremental", tree + "/", "-subdir=yes"}, &out, &err), 0) << out << err;
  EXPECT_EQ(masked(out, tree, root.path()), start + end + statistics(5, 0)) << out;
}

// The console output of a restore with output redirected, by no-query
// restore and by the classic road: the start message, one "Restoring" line
// per object restored, naming the source and, since the request names a
// destination, where the object went; the end of the restore once and the
// statistics. A restore in place names the source alone.
TEST_F(ConsoleTranscript, RestoreRedirected) {
  makeSmallTree();
  startServer();
  std::string out, err;
  ASSERT_EQ(vltc({"selective", tree + "/*", "-subdir=yes"}, &out, &err), 0) << out << err;
  for (const char* road : {"", "-disablenqr=yes"}) {
    SCOPED_TRACE(road[0] == '\0' ? "no-query" : "classic");
    const std::string dst = root.path() + (road[0] == '\0' ? "/nqr" : "/classic");
    ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
    std::vector<std::string> args = {"restore", tree + "/*", dst + "/", "-subdir=yes"};
    if (road[0] != '\0') args.push_back(road);
    ASSERT_EQ(vltc(args, &out, &err), 0) << out << err;
    const std::string shown = masked(out, tree, root.path());
    EXPECT_EQ(countOf(shown, "VLM11151I Restore function invoked.\n"), 1) << shown;
    // The tree's own directory is kept below the destination.
    const std::string into = std::string("<root>") + (road[0] == '\0' ? "/nqr" : "/classic") +
                             tree.substr(tree.rfind('/'));
    for (const char* file : {"/docs/notes.txt", "/empty", "/readme"})
      EXPECT_EQ(countOf(shown, std::string("<tree>") + file + " --> " + into + file + " [Done]\n"),
                1)
          << file << shown;
    EXPECT_EQ(countOf(shown, "Restoring "), countOf(shown, " [Done]\n")) << shown;
    EXPECT_EQ(countOf(shown, "Restoring "), countOf(shown, " --> ")) << shown;
    // The end of the restore comes once, before the statistics.
    const size_t finished = shown.find("VLM11160I Restore processing finished.\n");
    EXPECT_NE(finished, std::string::npos) << shown;
    EXPECT_EQ(countOf(shown, "VLM11160I"), 1) << shown;
    EXPECT_LT(finished, shown.find("Total number of objects restored:")) << shown;
    EXPECT_EQ(err, "");
  }
  ASSERT_EQ(unlink((tree + "/readme").c_str()), 0);
  ASSERT_EQ(vltc({"restore", tree + "/readme"}, &out, &err), 0) << out << err;
  const std::string shown = masked(out, tree, root.path());
  EXPECT_EQ(countOf(shown, "<tree>/readme [Done]\n"), 1) << shown;
  EXPECT_EQ(countOf(shown, "Restoring "), 1) << shown;
  EXPECT_EQ(countOf(shown, "-->"), 0) << shown;
}

// On a terminal a backup that goes quiet shows the spinner with the bytes
// sent so far; Q shows the question, another key goes on, and Q Q stops
// the backup. The
// terminal is held silent and non-canonical while the backup runs and has
// its modes back when vltc ends. Each object is a transaction of its own
// and every verb waits 3 seconds (the sign-on and the queries before the
// first object take more than a minute), so the backup is still running
// when the keys come.
TEST_F(ConsoleTranscript, QQStopsSelectiveOnATerminal) {
  makeSmallTree();
  for (int i = 0; i < 12; ++i) writeFile(tree + "/docs/f" + std::to_string(i), "x");
  startServer({"--delay", "3000", "--txn-group-limit", "1"});
  PtyVltc child;
  ASSERT_TRUE(child.start(installDir, {"selective", tree + "/*", "-subdir=yes", "-password=secret1"},
                          environment()));
  // The spinner: the scaled byte count, a pattern, and the cursor moved
  // back over both so that the next line overwrites them.
  ASSERT_TRUE(child.expect("> [", 150)) << child.screen;
  ASSERT_TRUE(child.expect("\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b")) << child.screen;
  const tcflag_t held = child.localModes();
  EXPECT_EQ(held & (ICANON | ECHO), 0u) << std::hex << held;

  // Q and then another key: the backup goes on to its next object.
  child.type("q");
  ASSERT_TRUE(child.expect("VLM11350W Press Q again")) << child.screen;
  child.type("x");
  ASSERT_TRUE(child.expect("[Sent]")) << child.screen;

  child.type("q");
  ASSERT_TRUE(child.expect("VLM11350W Press Q again")) << child.screen;
  child.type("q");
  const int code = child.finish(kWaitSeconds);
  // The stop is reported as message 1074, an error: return code 12.
  EXPECT_EQ(code, 12) << child.screen;
  EXPECT_NE(child.screen.find("VLM1074E"), std::string::npos) << child.screen;
  // Stopped before the end: no object count as large as the tree, no
  // file-space end message.
  EXPECT_EQ(child.screen.find("VLM11331I"), std::string::npos) << child.screen;
  const long long backedUp = backup_test::statistic(child.screen, backup_test::kBackedUp);
  EXPECT_GE(backedUp, 0) << child.screen;
  EXPECT_LT(backedUp, 19) << child.screen;
  // The typed keys were never echoed: no lower-case q is left once the
  // case's directory is masked.
  EXPECT_EQ(masked(child.screen, tree, root.path()).find('q'), std::string::npos) << child.screen;
  // The spinner's patterns follow each other in their cycle.
  const std::vector<std::string> cycle = {"[-  ]", "[ - ]", "[  -]", "[ - ]"};
  std::vector<std::string> drawn;
  for (size_t at = child.screen.find("> ["); at != std::string::npos;
       at = child.screen.find("> [", at + 1))
    drawn.push_back(child.screen.substr(at + 2, 5));
  ASSERT_FALSE(drawn.empty());
  size_t position = 0;
  while (position < cycle.size() && cycle[position] != drawn[0]) ++position;
  // "[ - ]" stands twice in the cycle: the pattern after it tells which.
  if (drawn.size() > 1 && drawn[0] == "[ - ]" && drawn[1] == "[-  ]") position = 3;
  for (const std::string& pattern : drawn) {
    EXPECT_EQ(pattern, cycle[position % cycle.size()]) << child.screen;
    ++position;
  }
  const tcflag_t after = child.localModes();
  EXPECT_EQ(after & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO)) << std::hex << after;
}

}  // namespace
}  // namespace console_test
