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

// Starts the built program as a child process, captures its standard output and checks the text,
// the exit code and the FIFOs left behind. The fixture's temporary directory serves as working
// directory and, through the prefix flag, as home of both FIFOs, so a directory listing shows what
// a run left. For the conversation tests a peer must have its In FIFO ready before the program
// starts: a thread that plays one scripted exchange, or a child running the real listener. The
// QUERY PIDS tests start renamed copies of a system program and read the printed table back by its
// columns.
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
  // Stays -1 when no pipe could be made or the program was ended by a signal. 126 and 127 come
  // from the child before the program ran: working directory or PWD not set, or exec failed.
  int code = -1;
  std::string out;
};

TraceRun runTrace(const std::vector<std::string>& args, const std::string& cwd,
                  const std::string& tmpdir = "") {
  TraceRun run;
  int out[2];
  // Both ends close on exec. The copy that dup2 puts on descriptor 1 does not carry that flag, so
  // the program keeps just its standard output; standard error is not captured.
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    // As a shell would start it: PWD names the working directory.
    if (chdir(cwd.c_str()) != 0 || setenv("PWD", cwd.c_str(), 1) != 0) _exit(126);
    messages_test::clearLocaleEnvironment();
    // Set in the child, so the program finds the test catalogue while the environment of the test
    // process stays as it was.
    setenv("VLT_DIR", VLT_TEST_CATALOG_DIR, 1);
    if (!tmpdir.empty()) setenv("TMPDIR", tmpdir.c_str(), 1);
    // A strict creation mask: the utility's FIFO must still be open to all.
    umask(077);
    std::vector<char*> argv{const_cast<char*>(VLT_TRACE_PROGRAM)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(VLT_TRACE_PROGRAM, argv.data());
    _exit(127);
  }
  // The parent must drop its write end, or the read below would never see the end of the output.
  close(out[1]);
  Clock::time_point end = Clock::now() + std::chrono::seconds(kRunBoundSeconds);
  char buffer[65536];
  for (;;) {
    // The time left is worked out anew in each round, so a program that keeps printing is held to
    // the same bound as a silent one.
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
  // Reaps the child on the timeout path too, where the kill makes the wait short.
  waitpid(pid, &status, 0);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Names of the FIFOs in the directory.
std::set<std::string> fifos(const std::string& dir) {
  // Names without the directory, in a set, so that a test can compare the whole content whatever
  // the listing order. Trace files and directories are passed over.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.is_fifo()) names.insert(entry.path().filename().string());
  return names;
}

// A second copy of the text in DisplayHelp, without the closing paragraph. A change to the wording
// there must be made here as well, or the usage checks fail.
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
  // Runs once before the tests. The utility passes thread mode 0 because it has a single thread;
  // here the fake target adds a second one. SIGPIPE is ignored because a utility that refuses a
  // reply stops reading, and the fake target's write would otherwise end the whole test process.
  void SetUp() override {
    psSetThreadMode(1);
    signal(SIGPIPE, SIG_IGN);
    dsCoreInit(nullptr, 1);
    new_TraceObject(CLBackup, platform::traceThreadId(), nullptr);
  }
};
::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

// The framework builds a new fixture for each test, so FIFOs and files of one test are not seen by
// another. With the prefix "tt" and process ID 1234 the FIFOs are ttIn_1234 and ttOut_1234.
// "-PIPEN" is the shortest spelling the grammar accepts.
class TraceUtilityTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.path().empty()); }
  std::string prefixFlag() const { return "-PIPEN=" + prefix(); }
  std::string prefix() const { return dir.file("tt"); }

  core_test::TempDir dir;
};

// ---- Command line -----------------------------------------------------------------------

TEST_F(TraceUtilityTest, CommandLinesGiveTheirMessagesAndExitCodesBeforeAnyPipeIsTouched) {
  // One row is one run. The texts in shown must appear, those in absent must not, and usage says
  // whether the usage text is expected.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::vector<std::string> shown;
    std::vector<std::string> absent;
    bool usage;
  };
  // "-TRACEFILE=" has 11 characters, so the flag has 2051. With its own zero and the closing zero
  // the list is 2053 bytes, over the limit of 2048.
  std::string longFlag = "-TRACEFILE=" + std::string(2040, 'f');
  // Exit codes follow the message raised: 12 for those ending in E, 8 for W, 0 when there is none
  // above information. The row "e is enable" gets as far as making the utility's own FIFO and then
  // finds no In FIFO, hence 2801; the other rows stop earlier.
  const Case cases[] = {
      {"no argument", {}, 0, {"VLM15002I Trace Utility - Version 6, Release 1, Level 5.0 \n  Date: ", "(C) Copyright Morvane 2011. VLM15756I All rights reserved.\n\n"},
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
    // Compares two truth values, so the usage text is also caught where it does not belong.
    // Joining the start of the closing paragraph to it checks that the paragraph follows without a
    // gap.
    EXPECT_EQ(contains(run.out, usageText() + "       Tracing a running client"), c.usage)
        << run.out;
    EXPECT_TRUE(fifos(dir.path()).empty());
  }
}

TEST_F(TraceUtilityTest, TheUsageTextIsThirtyOneLinesAndTheClosingParagraph) {
  TraceRun run = runTrace({}, dir.path());
  ASSERT_EQ(run.code, 0);
  // Cuts off the banner, whose date changes from run to run. What remains must start with the
  // usage text.
  size_t at = run.out.find("All rights reserved.\n\n");
  ASSERT_NE(at, std::string::npos) << run.out;
  std::string rest = run.out.substr(at + strlen("All rights reserved.\n\n"));
  ASSERT_EQ(rest.rfind(usageText(), 0), 0u) << rest;
  std::istringstream closing(rest.substr(usageText().size()));
  std::vector<std::string> lines;
  for (std::string line; std::getline(closing, line);) lines.push_back(line);
  // Without arguments the program ends right after the help and skips the blank line it prints
  // after a command, so just the four closing lines remain.
  ASSERT_EQ(lines.size(), 4u) << rest;
  EXPECT_TRUE(contains(lines[3], "problem determination") || contains(lines[2], "problem determination"));
}

// ---- A scripted fake target ---------------------------------------------------------------

Bytes header(uint32_t type, uint32_t total) {
  // The total must be at least 14, since the last byte written is at 13. The header length at 0,
  // the class at 2, the mark at 3 and the version at 12 are literal bytes, so a changed constant
  // in the shared headers shows up as a failed conversation.
  Bytes v(total, 0);
  v[1] = 0x0C;
  v[2] = 0x08;
  v[3] = 0xA5;
  SetFour(v.data() + 4, type);
  SetFour(v.data() + 8, total);
  v[13] = 0x01;
  return v;
}

// A command response with the text at its offset.
Bytes commandResponse(int8_t code, const std::string& text, uint16_t offset = 0,
                      uint32_t total = kTraceVerbMax) {
  Bytes v = header(VB_ClientTraceCmdResp, total);
  // The result is one signed byte at 14; the program reads it back as int8_t.
  v[14] = static_cast<uint8_t>(code);
  SetTwo(v.data() + 28, offset);
  SetTwo(v.data() + 30, static_cast<uint16_t>(text.size()));
  // The copy stops at the end of the verb while the length field keeps the full size. With 30
  // characters and a total of 80, 16 characters fit after position 64 and the field still says 30:
  // a text that claims to reach 94, which the program must refuse.
  for (size_t i = 0; i < text.size() && 64 + offset + i < total; ++i) v[64 + offset + i] = text[i];
  return v;
}

// Skips whatever is not a hexadecimal digit, so spaces can set the fields apart. Two digits make a
// byte, even across a space; a single digit left at the end is dropped.
Bytes hex(const std::string& text) {
  Bytes bytes;
  std::string pair;
  for (char c : text) {
    if (!isxdigit(static_cast<unsigned char>(c))) continue;
    pair += c;
    if (pair.size() == 2) {
      bytes.push_back(static_cast<uint8_t>(std::stoi(pair, nullptr, 16)));
      pair.clear();
    }
  }
  return bytes;
}

// Takes the text as a std::string with its own length, so zero bytes inside it are kept. Callers
// with such a text must give the length explicitly, as a plain literal would end at the first
// zero.
Bytes withText(Bytes bytes, const std::string& text) {
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

// What the target does after it has read the sign-on.
enum class Step {
  kAnswer,          // sign-on response, read the command, send the response
  kCmdRespFirst,    // answer the sign-on with a command response
  kNeverOpen,       // read the sign-on and never open the utility's FIFO
  kNeverRespond,    // sign-on response, read the command, never answer it
};

// Plays the target's side of one conversation. start makes the In FIFO on the caller's thread and
// then starts the serving thread, so the FIFO is there before the utility is run. command and
// outMode are plain members written by that thread; read them after stop, which joins it. An
// object serves one conversation, so each case builds a new one.
class FakeTarget {
 public:
  // The names are seen from the target: it reads In and writes Out, the reverse of the utility.
  FakeTarget(const std::string& prefix, const std::string& pid)
      : inName(prefix + "In_" + pid), outName(prefix + "Out_" + pid) {}
  // Covers a test that leaves early. A second stop does nothing: the thread is no longer joinable
  // and the objects are null.
  ~FakeTarget() { stop(); }

  // Makes the FIFO the utility writes to and starts serving one conversation.
  bool start(Step step, Bytes response) {
    in = makeComm(inName);
    out = makeComm(outName);
    // 60 seconds, twice the utility's own wait, so in a stalled run the utility's limit is the
    // first to pass.
    in->np.connectWaitSeconds = kPeerWaitSeconds;
    in->np.readWaitSeconds = kPeerWaitSeconds;
    out->commInfo.np.openWaitSeconds = kPeerWaitSeconds;
    if (NpInitInbound(in, 0600) != 0) return false;
    // Captures the step and the response by value, because the thread goes on after start has
    // returned.
    thread = std::thread([this, step, response] { serve(step, response); });
    return true;
  }

  // Ends the conversation (a target that holds out lets go now).
  void stop() {
    // Must be set before the join, or a target that holds out would keep the test waiting until
    // its own bound of 120 seconds.
    released = true;
    if (thread.joinable()) thread.join();
    // Comes after the join, since the thread uses both objects until it ends. This also takes the
    // In FIFO away, so a test that expects an empty directory must call stop first.
    if (in != nullptr) cleanUpCommObjsAndPipes(in, out, nullptr, nullptr, 1);
    in = out = nullptr;
  }

  Bytes command;  // the command verb as received
  mode_t outMode = 0;  // the permission bits of the utility's FIFO
  // 0 is a conversation as scripted. 1: the utility did not connect or its sign-on could not be
  // read; 2: the first verb was not a sign-on; 3: its FIFO could not be opened; 4: no command
  // came. After 2 the script goes on, so a later 3 or 4 replaces it.
  std::atomic<int> failure{0};

 private:
  static Comm_p* makeComm(const std::string& name) {
    int pool = vltpCreate(8, __FILE__, __LINE__);
    Comm_p* comm = commNewCommMethod(pool);
    snprintf(comm->commInfo.np.pipeName, sizeof comm->commInfo.np.pipeName, "%s", name.c_str());
    return comm;
  }

  void holdUntilReleased() {
    // The bound keeps the thread from running forever if stop is never reached.
    Clock::time_point end = Clock::now() + std::chrono::seconds(kRunBoundSeconds);
    while (!released && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  void serve(Step step, Bytes response) {
    Bytes buffer(kTraceVerbMax);
    if (NpAcceptInbound(in) != 0 || getVerb(in, buffer.data()) != 0) {
      failure = 1;
      return;
    }
    if (GetFour(buffer.data() + 4) != VB_ClientTraceSignOn) failure = 2;
    struct stat st;
    // The utility makes its FIFO before it sends the sign-on, so once the sign-on is read the FIFO
    // exists. Its mode has to be taken now, as the utility removes it at the end of the run.
    if (stat(outName.c_str(), &st) == 0) outMode = st.st_mode & 07777;
    if (step == Step::kNeverOpen) {
      holdUntilReleased();
      return;
    }
    if (NpOpen(out) != 0) {
      failure = 3;
      return;
    }
    // A well-formed verb of the wrong type for this point. The utility must refuse it by its type,
    // not by its form.
    if (step == Step::kCmdRespFirst) {
      SendEnableCmdResp(out, nullptr, 0);
      return;
    }
    SendSignOnResp(out, nullptr, 0);
    if (getVerb(in, buffer.data()) != 0) {
      failure = 4;
      return;
    }
    // Keeps as many bytes as the verb's own total at 8 states; the rest of the buffer is not part
    // of the command.
    command.assign(buffer.begin(), buffer.begin() + GetFour(buffer.data() + 8));
    if (step == Step::kNeverRespond) {
      holdUntilReleased();
      return;
    }
    // A utility that refuses the reply stops reading it: the write may fail.
    NpWrite(out, response.data(), static_cast<uint32_t>(response.size()));
  }

  std::string inName;
  std::string outName;
  Comm_p* in = nullptr;
  Comm_p* out = nullptr;
  std::thread thread;
  // Set by the test's thread and polled by the serving thread, hence atomic.
  std::atomic<bool> released{false};
};

TEST_F(TraceUtilityTest, AConversationWithAFakeTargetSendsTheCommandAndReportsItsAnswer) {
  // One row is one conversation with a new target. An empty verb means that the bytes of the
  // command are not checked in that row.
  struct Case {
    const char* name;
    std::vector<std::string> words;  // the prefix flag follows
    std::vector<std::string> flags;
    Step step;
    Bytes response;
    int code;
    std::vector<std::string> shown;
    std::vector<std::string> absent;
    Bytes verb;  // the command as the target must receive it, when given
  };
  // The fixed fields take 18 bytes and the 64 digits add 32 zero bytes, so the list starts at 50.
  // "-TRACEFLAGS=ALL" is 15 characters, with its own and the closing zero 17 (0x11), and the total
  // is 67 (0x43).
  Bytes enableAll = withText(hex("000C 08 A5 00060000 00000043 0001 0000 0011" + std::string(64, '0')),
                             std::string("-TRACEFLAGS=ALL\0\0", 17));
  // A disable verb ends after the version and 32 zero bytes: 14 + 32 = 46 (0x2E), with no list
  // fields. The row "disable failure" passes a trace flag and still expects these bytes.
  Bytes disable = hex("000C 08 A5 00060100 0000002E 0001" + std::string(64, '0'));
  // A query verb has one byte more than its list: the list "-ON" is 5 bytes long, but the total is
  // 50 + 5 + 1 = 56 (0x38). That is why six bytes of text are given here.
  Bytes queryOn = withText(hex("000C 08 A5 00060200 00000038 0001 0000 0005" + std::string(64, '0')),
                           std::string("-ON\0\0\0", 6));
  Bytes enablePipe =
      withText(hex("000C 08 A5 00060000 00000040 0001 0000 000E" + std::string(64, '0')),
               std::string("-PIPE=/srv/x\0\0", 14));
  // Every byte behind the header non-zero: a text without a zero byte.
  Bytes noZero = commandResponse(0, "");
  // Starts at 32, just behind the text length at 30, so the header fields stay intact. The length
  // is then set to 5, and the row expects five letters and no sixth: the program must go by the
  // length, not look for a zero byte.
  std::fill(noZero.begin() + 32, noZero.end(), 'A');
  SetTwo(noZero.data() + 28, 0);
  SetTwo(noZero.data() + 30, 5);
  // A result of 8 or 12 becomes the exit code even where no message is printed: an enable warning
  // shows the target's text and not VLM2804, and a failed query shows no VLM1235. DISABLE never
  // prints the target's text. In the row with an early zero the text lies at 64 + 7 = 71 and all
  // five bytes must come out, the zero included.
  const Case cases[] = {
      {"enable success", {"e", "1234"}, {"-TRACEFLAGS=ALL"}, Step::kAnswer, commandResponse(0, ""),
       0, {"VLM2805I The trace is enabled."}, {"VLM2806"}, enableAll},
      {"enable warning", {"enable", "1234"}, {"-TRACEFLAGS=ALL"}, Step::kAnswer,
       commandResponse(8, "the target says why"), 8, {"\nthe target says why\n"},
       {"VLM2804", "VLM2805", "VLM2806"}, {}},
      {"enable failure", {"enable", "1234"}, {}, Step::kAnswer, commandResponse(12, "bad flag"), 12,
       {"bad flag\n", "VLM2806E "}, {"VLM2805"}, {}},
      {"a short prefix goes to the target", {"enable", "1234"}, {"-PIPE=/srv/x"}, Step::kAnswer,
       commandResponse(0, ""), 0, {"VLM2805I "}, {}, enablePipe},
      {"disable failure", {"disable", "1234"}, {"-TRACEFLAGS=ALL"}, Step::kAnswer,
       commandResponse(12, "hidden text"), 12, {"VLM2803E "}, {"hidden text", "VLM2802"}, disable},
      {"disable success", {"d", "1234"}, {}, Step::kAnswer, commandResponse(0, ""), 0,
       {"VLM2802I The trace is disabled."}, {"VLM2803"}, disable},
      {"query warning", {"q", "t", "1234"}, {"-ON"}, Step::kAnswer,
       commandResponse(8, "trace state"), 8, {"trace state\n"}, {"VLM1141", "VLM1235"}, queryOn},
      {"query failure", {"query", "trace", "1234"}, {}, Step::kAnswer, commandResponse(12, "no"), 12,
       {"no\n"}, {"VLM1235", "VLM1141"}, {}},
      {"sign-on answered by a command response", {"enable", "1234"}, {}, Step::kCmdRespFirst, {},
       12,
       {"ClientTraceSignOnResp verb was expected, but instead received verb 0x060300.",
        "VLM1234E "},
       {"VLM2805", "VLM2806"}, {}},
      {"text outside its verb", {"enable", "1234"}, {}, Step::kAnswer,
       commandResponse(0, std::string(30, 'Z'), 0, 80), 12, {"VLM1234E "},
       {"ZZZ", "VLM2805"}, {}},
      {"text with an early zero", {"q", "t", "1234"}, {}, Step::kAnswer,
       commandResponse(0, std::string("ab\0cd", 5), 7), 0, {std::string("\nab\0cd\n", 7)}, {}, {}},
      {"text without a zero byte", {"q", "t", "1234"}, {}, Step::kAnswer, noZero, 0,
       {"\nAAAAA\n"}, {"AAAAAA"}, {}},
      {"reply of a wrong class", {"enable", "1234"}, {}, Step::kAnswer,
       [] {
         // Valid except for the class byte, 7 where the header has 8, so getVerb itself gives 136
         // before the type is looked at.
         Bytes v = commandResponse(0, "");
         v[2] = 0x07;
         return v;
       }(),
       12, {"getVerb() failed, rc = 136.", "VLM1234E "}, {"VLM2805"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTarget target(prefix(), "1234");
    // The target must be ready first: the utility looks once for the In FIFO and reports 2801 at
    // once when it is not there.
    ASSERT_TRUE(target.start(c.step, c.response));
    std::vector<std::string> args = c.words;
    // The prefix flag is for the utility and must not appear in the command; the expected verbs
    // hold the other flags alone.
    args.push_back(prefixFlag());
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    TraceRun run = runTrace(args, dir.path());
    // Joins the serving thread, which makes command and outMode complete and readable below.
    target.stop();
    EXPECT_EQ(target.failure, 0);
    EXPECT_EQ(run.code, c.code) << run.out;
    for (const std::string& s : c.shown) EXPECT_TRUE(contains(run.out, s)) << run.out;
    for (const std::string& s : c.absent) EXPECT_FALSE(contains(run.out, s)) << run.out;
    if (!c.verb.empty()) {
      EXPECT_EQ(target.command, c.verb);
    }
    // Open to a target of any user, whatever the utility's creation mask.
    EXPECT_EQ(target.outMode, 0777u);
    EXPECT_TRUE(fifos(dir.path()).empty());
  }
}

TEST_F(TraceUtilityTest, PipeNamesAndLeftoverFifos) {
  // A process ID of 300 characters: no name is made, nobody contacted.
  TraceRun longPid = runTrace({"enable", std::string(300, '7'), prefixFlag()}, dir.path());
  // The name is refused before the utility makes its FIFO or looks for a target, so the directory
  // stays empty.
  EXPECT_TRUE(contains(longPid.out, "pipeNameIn exceeds 256 characters.")) << longPid.out;
  EXPECT_TRUE(fifos(dir.path()).empty());

  // No target: 2801, and our own FIFO is gone again.
  TraceRun none = runTrace({"enable", "1234", prefixFlag()}, dir.path());
  EXPECT_EQ(none.code, 12);
  EXPECT_TRUE(contains(none.out, "VLM2801E ")) << none.out;
  EXPECT_TRUE(fifos(dir.path()).empty());

  // A FIFO of ours from an earlier run is used and removed.
  std::string ours = prefix() + "Out_1234";
  // Stands for a run that ended without cleaning up. It belongs to the same user as the program,
  // which is what lets the utility take it over.
  ASSERT_EQ(mkfifo(ours.c_str(), 0600), 0);
  {
    FakeTarget target(prefix(), "1234");
    ASSERT_TRUE(target.start(Step::kAnswer, commandResponse(0, "")));
    TraceRun reused = runTrace({"disable", "1234", prefixFlag()}, dir.path());
    target.stop();
    EXPECT_EQ(reused.code, 0) << reused.out;
    EXPECT_TRUE(contains(reused.out, "VLM2802I ")) << reused.out;
  }
  // The leftover is gone too: a FIFO that was taken over is removed like one newly made.
  EXPECT_TRUE(fifos(dir.path()).empty());
}

TEST_F(TraceUtilityTest, AFifoOfAnotherUserIsNeitherUsedNorRemoved) {
  platform_test::TestUser user = platform_test::testUser();
  // Giving a file to another user needs root, and so does the program under test.
  if (geteuid() != 0 || !user.found) GTEST_SKIP() << "needs root and the test user vlttest";
  std::string theirs = prefix() + "Out_1234";
  ASSERT_EQ(mkfifo(theirs.c_str(), 0600), 0);
  ASSERT_EQ(chown(theirs.c_str(), user.uid, user.gid), 0);
  TraceRun run = runTrace({"enable", "1234", prefixFlag()}, dir.path());
  EXPECT_EQ(run.code, 12);
  // No target is set up, because the utility makes its own FIFO first and stops there, before it
  // looks for an In FIFO.
  EXPECT_TRUE(contains(run.out, "NpInitInbound() failed, rc: -190")) << run.out;
  EXPECT_TRUE(contains(run.out, "VLM1235E ")) << run.out;
  // The refused FIFO must still be there: the clean-up may remove only what the run made or took
  // over.
  EXPECT_EQ(fifos(dir.path()), std::set<std::string>({"ttOut_1234"}));
}

// Each wait on the target ends after its bound (30 seconds) with its own
// report, and our FIFO is removed as on every stop.
TEST_F(TraceUtilityTest, ATargetThatLeftItsFifoBehindCannotHoldTheUtility) {
  std::string theirs = prefix() + "In_1234";
  // A FIFO that nobody reads. The utility finds the name, so it does not stop at once, but waits
  // for a reader until its bound and then reports 2801 as for a missing target.
  ASSERT_EQ(mkfifo(theirs.c_str(), 0600), 0);
  TraceRun run = runTrace({"enable", "1234", prefixFlag()}, dir.path());
  EXPECT_EQ(run.code, 12);
  EXPECT_TRUE(contains(run.out, "VLM2801E ")) << run.out;
  // The utility's own FIFO is gone, while the target's stays, as the utility does not remove it.
  EXPECT_EQ(fifos(dir.path()), std::set<std::string>({"ttIn_1234"}));
}

TEST_F(TraceUtilityTest, ATargetThatNeverOpensOurFifoCannotHoldTheUtility) {
  FakeTarget target(prefix(), "1234");
  // The sign-on gets through here, so the utility goes on to wait for the target to open the Out
  // FIFO, the wait this test is about.
  ASSERT_TRUE(target.start(Step::kNeverOpen, {}));
  TraceRun run = runTrace({"enable", "1234", prefixFlag()}, dir.path());
  target.stop();
  EXPECT_EQ(run.code, 12);
  EXPECT_TRUE(contains(run.out, "NpAcceptInbound() failed, rc: -190")) << run.out;
  EXPECT_TRUE(contains(run.out, "VLM1235E ")) << run.out;
  EXPECT_TRUE(fifos(dir.path()).empty());
}

TEST_F(TraceUtilityTest, ATargetThatNeverAnswersTheCommandCannotHoldTheUtility) {
  FakeTarget target(prefix(), "1234");
  ASSERT_TRUE(target.start(Step::kNeverRespond, {}));
  TraceRun run = runTrace({"q", "t", "1234", prefixFlag()}, dir.path());
  // Checked while the target still holds out: the utility has already removed its FIFO by itself,
  // and the remaining In FIFO belongs to the target until stop.
  EXPECT_TRUE(fifos(dir.path()) == std::set<std::string>({"ttIn_1234"}));
  target.stop();
  EXPECT_EQ(run.code, 12);
  EXPECT_TRUE(contains(run.out, "getVerb() failed, rc = 222.")) << run.out;
  EXPECT_TRUE(fifos(dir.path()).empty());
}

// ---- The real listener in a child ---------------------------------------------------------

pid_t spawn(const std::vector<std::string>& args) {
  // Holds pointers into args, which outlives the call. The first word must be a path, since
  // posix_spawn does not search PATH. The child shares this process's environment and output.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

void end(pid_t pid) {
  // Needed because kill gives 0 and -1 a special meaning: the caller's process group, and all
  // processes it may signal. A failed spawn returns -1.
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Holds the target's In FIFO (a path descriptor: neither reader nor writer)
// so that the next one made cannot get its inode number.
class InPipeWatch {
 public:
  // Needed between two runs against the real listener: a run started before the listener has made
  // its next FIFO would end with 2801. The inode number tells the new FIFO from the old one under
  // the same name.
  explicit InPipeWatch(std::string name) : name_(std::move(name)) {}
  ~InPipeWatch() {
    if (held_ >= 0) close(held_);
  }
  // Waits until a FIFO other than the one seen last is there.
  bool waitForNew() {
    Clock::time_point end = Clock::now() + std::chrono::seconds(kPeerWaitSeconds);
    while (Clock::now() < end) {
      // O_PATH opens the FIFO without joining it, so the listener does not take the watch for a
      // utility that connects. O_NOFOLLOW makes a symbolic link show up as itself, and the type
      // test then rejects it.
      int fd = open(name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      struct stat st;
      if (fd >= 0 && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_ino != inode_) {
        // The old descriptor is given up only when the new FIFO is held. Closed earlier, it would
        // free the old inode number, and a new FIFO that got the same number would look like the
        // old one.
        if (held_ >= 0) close(held_);
        held_ = fd;
        inode_ = st.st_ino;
        return true;
      }
      // Reached with the FIFO already seen or with something that is no FIFO. Only this descriptor
      // is closed; the one in held_ stays.
      if (fd >= 0) close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  std::string name_;
  int held_ = -1;
  ino_t inode_ = 0;
};

TEST_F(TraceUtilityTest, TheRealListenerIsEnabledQueriedAndDisabled) {
  pid_t child = spawn({VLT_TRACE_TARGET, prefix(), VLT_TEST_CATALOG_DIR});
  ASSERT_GT(child, 0);
  std::string pid = std::to_string(child);
  // Built after the start of the child, because the FIFO's name contains its process ID.
  InPipeWatch watch(prefix() + "In_" + pid);
  std::string traceFile = dir.file("target.trc");
  struct Step {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> shown;
  };
  // The order matters, as one listener serves all four. The query expects the class switched on by
  // the first step, the second enable gets a warning because a trace is already on, and the
  // disable ends that first trace.
  const Step steps[] = {
      {{"enable", pid, "-PIPEN=" + prefix(), "-TRACEFILE=" + traceFile, "-TRACEFLAGS=GENERAL"},
       0, {"VLM2805I "}},
      {{"q", "t", pid, "-PIPEN=" + prefix(), "-ON"}, 0, {"GENERAL"}},
      {{"enable", pid, "-PIPEN=" + prefix(), "-TRACEFILE=" + dir.file("other.trc")}, 8,
       {"VLM2804W "}},
      {{"disable", pid, "-PIPEN=" + prefix()}, 0, {"VLM2802I "}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.args[0] + " " + s.args[1]);
    // Also run before the first step, to give the child time to start up and make its first FIFO.
    ASSERT_TRUE(watch.waitForNew()) << "the listener's FIFO did not come";
    TraceRun run = runTrace(s.args, dir.path());
    EXPECT_EQ(run.code, s.code) << run.out;
    for (const std::string& text : s.shown) EXPECT_TRUE(contains(run.out, text)) << run.out;
    if (&s == &steps[0]) {
      EXPECT_TRUE(std::filesystem::exists(traceFile));
    }
  }
  // A new FIFO after the disable shows that the listener is still running and ready for another
  // conversation.
  ASSERT_TRUE(watch.waitForNew());
  EXPECT_EQ(fifos(dir.path()), std::set<std::string>({"ttIn_" + pid}));
  // The enable that got the warning must not have opened its file.
  EXPECT_FALSE(std::filesystem::exists(dir.file("other.trc")));
  end(child);
}

// ---- QUERY PIDS over running programs ------------------------------------------------------

// The listing's rows by process ID: description and executable columns.
struct Row {
  std::string description;
  std::string executable;
};

std::map<std::string, Row> rows(const std::string& out) {
  std::map<std::string, Row> found;
  std::istringstream lines(out);
  std::string line;
  size_t descAt = std::string::npos, exeAt = std::string::npos;
  while (std::getline(lines, line)) {
    // Lines before the header, such as the banner, are skipped. The header gives the column
    // positions, since the widths depend on the processes listed.
    if (descAt == std::string::npos) {
      if (line.rfind("PROCESS ID   PROCESS OWNER   ", 0) == 0) {
        descAt = line.find("DESCRIPTION");
        exeAt = line.find("EXECUTABLE NAME");
      }
      continue;
    }
    // Passes over the blank line at the end and whatever else is too short to reach the executable
    // column.
    if (line.size() < exeAt) continue;
    std::istringstream words(line);
    std::string pid;
    words >> pid;
    // Leaves out the three blanks that separate the two columns.
    std::string desc = line.substr(descAt, exeAt - 3 - descAt);
    // For an all-blank description the search gives npos, and npos + 1 wraps to 0, so the whole
    // string is erased and the description is empty.
    desc.erase(desc.find_last_not_of(' ') + 1);
    std::string exe = line.substr(exeAt);
    exe.erase(exe.find_last_not_of(' ') + 1);
    found[pid] = Row{desc, exe};
  }
  return found;
}

std::string programOf(const std::string& executable) {
  // "/tmp/d/vltc 300" gives "/tmp/d/vltc" and then "vltc". Without a slash npos + 1 is 0 and the
  // whole first word is kept.
  std::string first = executable.substr(0, executable.find(' '));
  return first.substr(first.rfind('/') + 1);
}

TEST_F(TraceUtilityTest, QueryPidsListsTheClientProgramsAndWhatTheFilterMatches) {
  std::map<std::string, std::string> pids;  // program name -> process ID
  std::vector<pid_t> children;
  // Copies of one harmless program under three names: two that differ in letter case and belong to
  // a client program, and one that does not. They sleep for 300 seconds and are ended below.
  for (const char* name : {"vltc", "VLTC", "vltzzz"}) {
    std::string path = dir.file(name);
    std::filesystem::copy_file("/bin/sleep", path);
    chmod(path.c_str(), 0755);
    pid_t child = spawn({path, "300"});
    ASSERT_GT(child, 0);
    children.push_back(child);
    pids[name] = std::to_string(child);
  }
  struct Case {
    std::vector<std::string> args;
    std::set<std::string> listed;  // of ours
    // Applied to each listed process, also those not started here, since the machine's other
    // processes appear in the table as well.
    std::function<bool(const std::string&)> everyProgram;
  };
  // Without a filter, client programs are found whatever their letter case, so VLTC is listed and
  // vltzzz is not. With a filter case counts: "vlt*" finds vltzzz but not VLTC, and "vltc" finds
  // just that one name. "-debug" in front also checks that it is taken out before the command is
  // read.
  const Case cases[] = {
      {{"-debug", "q", "p"}, {"vltc", "VLTC"}, [](const std::string&) { return true; }},
      {{"q", "p", "-FILTER=vlt*"}, {"vltc", "vltzzz"},
       [](const std::string& p) { return p.rfind("vlt", 0) == 0; }},
      {{"q", "p", "-FILTER=vltc"}, {"vltc"}, [](const std::string& p) { return p == "vltc"; }},
      {{"q", "p", "-FILTER=*"}, {"vltc", "VLTC", "vltzzz"},
       [](const std::string&) { return true; }},
  };
  // The process status output goes to a file of its own there, removed
  // again after each run.
  std::string tmp = dir.file("tmp");
  ASSERT_TRUE(std::filesystem::create_directory(tmp));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    TraceRun run = runTrace(c.args, dir.path(), tmp);
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    EXPECT_EQ(run.code, 0) << run.out;
    if (c.args[0] == "-debug") {
      // The utility's own trace, in the working directory.
      EXPECT_TRUE(std::filesystem::exists(dir.file("vlttrace.dbg"))) << run.out;
    }
    std::map<std::string, Row> listed = rows(run.out);
    for (const auto& [name, pid] : pids) {
      bool expected = c.listed.count(name) != 0;
      // Asks count before the operator below is used, as listed[pid] would add an empty row for a
      // missing process.
      ASSERT_EQ(listed.count(pid) != 0, expected) << name << "\n" << run.out;
      if (!expected) continue;
      EXPECT_EQ(listed[pid].executable, dir.file(name) + " 300");
      // The program outside the client table is listed with an empty description. The letter case
      // of the name makes no difference to the description.
      EXPECT_EQ(listed[pid].description, name == std::string("vltzzz") ? "" : "Backup-Archive Client (CLI)");
    }
    for (const auto& [pid, row] : listed) EXPECT_TRUE(c.everyProgram(programOf(row.executable))) << row.executable;
    if (c.args.back() == "-FILTER=*") {
      // Process 1 is there on a Linux system, so it shows that "*" reaches beyond the client
      // programs and this user's children.
      EXPECT_EQ(listed.count("1"), 1u);
    }
  }
  for (pid_t child : children) end(child);
}

TEST_F(TraceUtilityTest, QueryPidsWithoutATemporaryFileFailsAndListsNothing) {
  // TMPDIR names a directory that does not exist, so the file for the process status output cannot
  // be made.
  TraceRun run = runTrace({"q", "p"}, dir.path(), dir.file("missing"));
  EXPECT_EQ(run.code, 12) << run.out;
  EXPECT_TRUE(contains(run.out, "VLM9999E ")) << run.out;
  EXPECT_TRUE(contains(run.out, "No temporary file can be made as " + dir.file("missing/vlttrace")))
      << run.out;
  EXPECT_FALSE(contains(run.out, "PROCESS ID"));
  // A listing that failed must not be reported as an empty one.
  EXPECT_FALSE(contains(run.out, "VLM2800"));
}

// ---- Not root --------------------------------------------------------------------------------

TEST_F(TraceUtilityTest, AUserWhoIsNotRootIsRefusedWith351) {
  std::vector<std::string> args = {VLT_TRACE_PROGRAM, "q", "p"};
  platform_test::ChildResult result;
  if (geteuid() != 0) {
    TraceRun run = runTrace({"q", "p"}, dir.path());
    result.output = run.out;
    // Puts the exit code where a wait status has it, in the second byte: 12 becomes 0x0C00. Both
    // branches can then be checked with the same call.
    result.status = run.code << 8;
  } else {
    platform_test::TestUser user = platform_test::testUser();
    if (!user.found) GTEST_SKIP() << "needs the test user vlttest (scripts/install_deps.sh)";
    // The program and its catalogue where the test user reaches them.
    core_test::TempDir reachable{platform_test::kTestUserDirMode};
    args[0] = platform_test::copyForTestUser(VLT_TRACE_PROGRAM, reachable.path(), "vlttrace");
    ASSERT_FALSE(args[0].empty());
    ASSERT_TRUE(messages_test::copyRealEnglish(reachable.path()));
    // Set in this process for the child to inherit. Runs through runTrace are not affected, as
    // they set VLT_DIR themselves in their child.
    setenv("VLT_DIR", reachable.path().c_str(), 1);
    result = platform_test::runProgramAsUser(user.uid, user.gid, args);
  }
  EXPECT_TRUE(result.exitedWith(12)) << result.output;
  EXPECT_TRUE(contains(result.output, "VLM0351E ")) << result.output;
  // The valid command "q p" must not be carried out: the user is checked before the arguments are
  // read.
  EXPECT_FALSE(contains(result.output, "PROCESS ID"));
}

}  // namespace
