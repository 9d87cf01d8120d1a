// vltc reading its option files against a vltserver child: a line is taken
// whole or refused whole, only regular files are read as option files,
// include/exclude files and file lists, and a termination signal ends a
// start-up that waits.
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/vltc_spine_test_support.h"

namespace vltc_test {
namespace {

constexpr char kSignedOn[] = "Session established with the server.";
// What a start-up that refuses its input may take at most on a loaded
// machine; it normally ends at once.
constexpr int kBoundSeconds = 20;
constexpr size_t kLineLimit = 3584;

class VltcOptionFiles : public SpineCase {
 protected:
  void SetUp() override {
    SpineCase::SetUp();
    // A second node, so that a line read as a NODENAME of its own signs on.
    std::string output;
    ASSERT_EQ(runVltserver({"register-node", "--data-dir", dataDir, "OTHERNODE", "--password-file",
                            "-"},
                           "SECRET1\n", &output),
              0)
        << output;
    startServer();
  }
  // The system options file: the five lines of the stanza, then extra.
  void writeSys(const std::string& extra) {
    std::ofstream(path("vlt.sys"), std::ios::binary)
        << "SERVERNAME local\n  COMMMETHOD TCPIP\n  TCPSERVERADDRESS 127.0.0.1\n  TCPPORT " << port
        << "\n  NODENAME ALPHA\n"
        << extra;
  }
  void writeOpt(const std::string& text) {
    std::ofstream(path("vlt.opt"), std::ios::binary) << text;
  }
  // vltc with no input, ended within the bound: its exit code, or -1 when
  // it had to be killed at the bound. out receives both streams.
  int runBounded(const std::vector<std::string>& args, std::string* out) {
    VltcChild child;
    EXPECT_TRUE(child.start(installDir, args, environment()));
    int code = child.finish(kBoundSeconds);
    EXPECT_EQ(child.err.find("Sanitizer"), std::string::npos) << child.err;
    *out = child.out + child.err;
    return code;
  }
  std::string path(const std::string& name) const { return installDir + "/" + name; }
  std::string makeFifo(const std::string& name) {
    std::string fifo = path(name);
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    return fifo;
  }
};

// A comment line of n bytes in all.
std::string commentOf(size_t n) { return "*" + std::string(n - 1, 'x'); }

TEST_F(VltcOptionFiles, ALineLongerThanTheLimitOrHoldingANulIsRefusedWhole) {
  struct Case {
    const char* what;
    std::string sysExtra;   // behind the five lines of the stanza
    std::string userFile;   // vlt.opt; empty: the fixture's
    std::string ieFile;     // ie.txt, named by INCLEXCL in the stanza when given
    std::string expected;   // the message, with the file (relative to the
                            // installation directory) and line
  };
  const std::string nodeTail = " NODENAME OTHERNODE";
  const std::vector<Case> cases = {
      {"a comment whose cut-off end would be an option",
       commentOf(kLineLimit) + nodeTail + "\n", "", "",
       "VLM1692E The line 6 of the file vlt.sys is longer than 3584 bytes; no part of it is used."},
      {"an option whose value runs past the limit",
       "  NODENAME OTHERNODE" + std::string(kLineLimit, ' ') + "X\n", "", "",
       "VLM1692E The line 6 of the file vlt.sys is longer than 3584 bytes; no part of it is used."},
      {"a NUL byte inside a value", std::string("  NODENAME OTHER\0NODE\n", 22), "", "",
       "VLM1693E The line 6 of the file vlt.sys holds a NUL character; no part of it is used."},
      {"a long line of the user options file", "",
       "SERVERNAME local\n" + commentOf(kLineLimit + 1) + "\n", "",
       "VLM1692E The line 2 of the file vlt.opt is longer than 3584 bytes; no part of it is used."},
      {"a long line of an include/exclude file", "", "",
       "EXCLUDE /tmp/a\n" + commentOf(kLineLimit) + nodeTail + "\n",
       "VLM1692E The line 2 of the file ie.txt is longer than 3584 bytes; no part of it is used."},
      {"a NUL byte in an include/exclude file", "", "", std::string("EXCLUDE /tmp/\0b\n", 16),
       "VLM1693E The line 1 of the file ie.txt holds a NUL character; no part of it is used."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string extra = c.sysExtra;
    if (!c.ieFile.empty()) {
      std::ofstream(path("ie.txt"), std::ios::binary) << c.ieFile;
      extra += "  INCLEXCL " + path("ie.txt") + "\n";
    }
    writeSys(extra);
    writeOpt(c.userFile.empty() ? "SERVERNAME local\n" : c.userFile);
    std::string expected = c.expected;
    for (const char* name : {"vlt.sys", "vlt.opt", "ie.txt"}) {
      size_t at = expected.find(std::string("file ") + name);
      if (at != std::string::npos) expected.replace(at + 5, strlen(name), path(name));
    }
    std::string out;
    int code = runBounded({"query", "session", "-password=secret1"}, &out);
    EXPECT_EQ(code, 12) << out;
    EXPECT_EQ(countOf(out, expected), 1) << out;
    EXPECT_EQ(out.find(kSignedOn), std::string::npos) << out;
    EXPECT_EQ(out.find("Node name: OTHERNODE"), std::string::npos) << out;
  }
}

TEST_F(VltcOptionFiles, LinesUpToTheLimitAreReadAsBefore) {
  // A comment of exactly the limit, the same with a carriage return before
  // its line feed, and a last line that has no line feed.
  writeSys(commentOf(kLineLimit) + "\n" + commentOf(kLineLimit) + "\r\n" + "  COMPRESSION NO");
  std::string out;
  EXPECT_EQ(runBounded({"query", "session", "-password=secret1"}, &out), 0) << out;
  EXPECT_NE(out.find(kSignedOn), std::string::npos) << out;
  EXPECT_NE(out.find("Node name: ALPHA"), std::string::npos) << out;
}

TEST_F(VltcOptionFiles, AFileThatIsNotARegularFileIsRefusedAtOnce) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string named;  // the file the message names
  };
  std::string fifo = makeFifo("fifo");
  std::string ieFifo = makeFifo("ie.fifo");
  std::string listFifo = makeFifo("list.fifo");
  const std::vector<Case> cases = {
      {"a device as the options file", {"query", "session", "-optfile=/dev/zero"}, "/dev/zero"},
      {"a FIFO as the options file", {"query", "session", "-optfile=" + fifo}, fifo},
      {"a directory as the options file", {"query", "session", "-optfile=" + root.path()},
       root.path()},
      {"a FIFO as a file list",
       {"restore", "-filelist=" + listFifo, root.path() + "/to/", "-password=secret1"}, listFifo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    int code = runBounded(c.args, &out);
    EXPECT_NE(code, 0) << out;
    EXPECT_NE(code, -1) << "still running at the bound: " << out;
    EXPECT_EQ(countOf(out, "VLM1694E The file " + c.named + " is not a regular file and is not read."),
              1)
        << out;
    EXPECT_EQ(out.find("not found"), std::string::npos) << out;
  }

  // An include/exclude file named in the system options file.
  writeSys("  INCLEXCL " + ieFifo + "\n");
  std::string out;
  int code = runBounded({"query", "session", "-password=secret1"}, &out);
  EXPECT_EQ(code, 12) << out;
  EXPECT_EQ(countOf(out, "VLM1694E The file " + ieFifo + " is not a regular file and is not read."), 1)
      << out;
  EXPECT_EQ(out.find(kSignedOn), std::string::npos) << out;
}

// vltc with its standard output in a pipe nobody reads, so that a start-up
// that writes enough waits on it.
class HeldVltc {
 public:
  HeldVltc() = default;
  HeldVltc(const HeldVltc&) = delete;
  HeldVltc& operator=(const HeldVltc&) = delete;
  ~HeldVltc() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_})
      if (fd >= 0) close(fd);
  }
  bool start(const std::string& dir, const std::vector<std::string>& args,
             const std::vector<std::string>& env) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      int devNull = open("/dev/null", O_WRONLY);
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(devNull, 2);
      for (int fd : {in[0], in[1], out[0], out[1], devNull}) close(fd);
      vltc_test::execVltcIn(dir, args, env);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
    return pid_ > 0;
  }
  // True once the pipe holds output.
  bool waitForOutput(int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      int queued = 0;
      if (ioctl(out_, FIONREAD, &queued) == 0 && queued > 0) return true;
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = 0;
        return false;
      }
      usleep(20 * 1000);
    }
    return false;
  }
  // Sends the signal and waits, without reading the output, until the
  // process ends: true when it did within the time.
  bool endsOn(int signalNumber, int seconds) {
    if (pid_ <= 0) return false;
    kill(pid_, signalNumber);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = 0;
        return true;
      }
      usleep(20 * 1000);
    }
    return false;
  }
  int status() const { return status_; }

 private:
  pid_t pid_ = 0;
  int in_ = -1, out_ = -1;
  int status_ = 0;
};

TEST_F(VltcOptionFiles, TerminationEndsAStartUpThatWaits) {
  // Every INCLEXCL of the user options file is reported as out of place
  // while the options are read, before the signal thread starts: once that
  // output arrives, vltc is in the middle of its start-up, where it must
  // wait on the full pipe (the reports are several times what a pipe
  // holds).
  std::string misplaced = "SERVERNAME local\n";
  for (int i = 0; i < 3000; ++i) misplaced += "INCLEXCL " + path("ie.txt") + "\n";
  writeOpt(misplaced);
  HeldVltc held;
  ASSERT_TRUE(held.start(installDir, {"query", "session", "-password=secret1"}, environment()));
  ASSERT_TRUE(held.waitForOutput(kWaitSeconds)) << "vltc wrote nothing";
  EXPECT_TRUE(held.endsOn(SIGTERM, kBoundSeconds)) << "SIGTERM did not end the start-up";

  // At the sign-on prompt of the loop, with no answer on the input.
  writeOpt("SERVERNAME local\n");
  VltcChild child;
  ASSERT_TRUE(child.start(installDir, {"loop", "-testflags=enablescriptinput"}, environment()));
  ASSERT_TRUE(child.waitFor("Password for")) << child.out << child.err;
  kill(child.pid(), SIGTERM);
  // The input stays open: only the signal can end the prompt.
  EXPECT_TRUE(child.waitFor("The command was interrupted.", kBoundSeconds))
      << child.out << child.err;
  EXPECT_EQ(child.finish(), 12) << child.out << child.err;
}

}  // namespace
}  // namespace vltc_test
