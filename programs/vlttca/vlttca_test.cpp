// The trusted agent as its callers start it: the built program as a child,
// the test holding both pipes, the 22 arguments built from the constants
// that the client programs use. The password file is written as root through
// the password-file calls in a root-owned temporary directory.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/crypto.h"
#include "common/core/cstring.h"
#include "common/messages/messages_constants.h"
#include "common/messages/trace_classes.h"
#include "common/platform/password_file.h"
#include "common/platform/platform_constants.h"
#include "common/platform/privilege_test_support.h"

namespace {

using platform_test::fileText;

// Every drain and waitBounded call starts this bound anew, so a run that hangs at several points
// can take a multiple of 30 seconds before it ends.
constexpr int kBoundSeconds = 30;
// Compared byte for byte with the agent's stderr. The two blanks after "5.0" are intended: the
// agent's format has one blank before its last %s and passes another as the argument. The build
// date must be the BUILDDATE that the agent was built with.
const std::string kBanner =
    "TCA: Version 6, Release 1, Level 5.0  \n"
    "     build date : Jan 01 2026 \n"
    "     This program is not for general use.  It is used only\n"
    "     by the Distributed Depot product.\n";
const std::string kIncompatible = "Error : calling program and vlttca are not compatible\n";
constexpr char kNode[] = "NODEA";
constexpr char kServer[] = "SRVA";
constexpr char kStored[] = "secret7";
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-+&";

// Appending one by one keeps zero bytes, which a C string literal would end at: bytes({0, 21}) has
// size 2. Values above 127 are narrowed to char with their bits kept.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out += static_cast<char>(b);
  return out;
}

// Gives the four bytes of the integer in the machine's own order, as the confirmation of a 'C'
// request is sent; both ends run on the same host.
std::string hostInt(int32_t value) {
  return std::string(reinterpret_cast<char*>(&value), sizeof value);
}

// What the agent did with one start.
struct Outcome {
  // An agent that calls exit(-1) is seen as 255 here, so -1 stays free for a start that was killed
  // or never ran.
  int status = -1;  // the exit status, -1 when it did not exit
  std::string error;
  std::string reply;
  std::string unread;  // what was left in the request pipe
};

// Reads what arrives on the descriptors until each reaches its end, or
// until want bytes arrived on the first when want is not 0; false when the
// bound ran out first.
bool drain(std::vector<std::pair<int, std::string*>> sources, size_t want = 0) {
  // One deadline covers the whole call, not each read, so a peer that trickles bytes cannot extend
  // it. The steady clock ignores changes of the system time.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kBoundSeconds);
  std::vector<bool> open(sources.size(), true);
  for (;;) {
    // Checked before polling, so a source that already holds enough returns at once. Only the
    // first source counts towards want.
    if (want != 0 && sources[0].second->size() >= want) return true;
    // Rebuilt each round without the sources that have ended: a closed pipe reports a hang-up on
    // every poll, and the loop would spin on it.
    std::vector<pollfd> fds;
    for (size_t i = 0; i < sources.size(); i++)
      if (open[i]) fds.push_back({sources[i].first, POLLIN, 0});
    // Everything has ended. That is success when the caller waited for the end, but failure when
    // it waited for a number of bytes that never came.
    if (fds.empty()) return want == 0;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0)
      return false;
    for (size_t i = 0; i < sources.size(); i++) {
      if (!open[i]) continue;
      // The test is for any event, not for POLLIN alone, because a pipe whose writers are gone may
      // report only a hang-up; the read then returns 0 and marks the end.
      for (const pollfd& p : fds)
        if (p.fd == sources[i].first && p.revents != 0) {
          char buffer[512];
          // With want set, the first source is read a single byte at a time, so the text stops
          // exactly at want and later bytes stay in the pipe for the next drain.
          ssize_t n = read(p.fd, buffer, want != 0 && i == 0 ? 1 : sizeof buffer);
          if (n <= 0) open[i] = false;
          else sources[i].second->append(buffer, static_cast<size_t>(n));
        }
    }
  }
}

// Polls every 20 ms instead of blocking, so a hanging agent cannot hang the test. An end by a
// signal gives -1, the same as running out of time.
int waitBounded(pid_t pid) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kBoundSeconds);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // SIGKILL cannot be caught, so the blocking wait after it ends, and it reaps the child so that
  // no zombie is left.
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// One start of the program with the vector; "@3" to "@6" in it become the
// descriptors of the pipes. The input is sent at once; when midway is given
// the rest follows once the reply holds midwayAt bytes and midway has run.
struct Start {
  // The path that is executed; args holds the whole vector including argv[0], which may name
  // something else.
  std::string program;
  std::vector<std::string> args;
  std::string input;
  std::string cwd;
  // Must be above 0 when midway is set: drain takes 0 as "until the end", so midway would run only
  // after the agent had closed its reply.
  size_t midwayAt = 0;
  std::function<void()> midway;
  std::string rest;
};

// Forks the program with three pipes (request, reply, stderr), sends the input, optionally pauses
// for midway, closes the request pipe, collects both outputs to their end and only then reaps the
// child. If a pipe cannot be made, the default Outcome with status -1 comes back.
Outcome run(const Start& start) {
  Outcome outcome;
  int request[2], reply[2], error[2];
  if (pipe(request) != 0 || pipe(reply) != 0 || pipe(error) != 0) return outcome;
  // The order matches the agent's pipe arguments: it reads from the first, writes to the fourth
  // and closes the two in the middle, which are the test's ends. The numbers stay valid in the
  // child because pipe() sets no close-on-exec flag.
  std::map<std::string, int> fds = {
      {"@3", request[0]}, {"@4", request[1]}, {"@5", reply[0]}, {"@6", reply[1]}};
  std::vector<std::string> args = start.args;
  for (std::string& a : args)
    if (fds.count(a) != 0) a = std::to_string(fds[a]);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(error[1], 2);
    close(error[0]);
    // 120 and 121 show up as the status when the child never became the agent. _exit skips the
    // exit handlers and buffered output that the child inherited from the test.
    if (!start.cwd.empty() && chdir(start.cwd.c_str()) != 0) _exit(120);
    // The crypto library of the build, for a start that is not set-uid.
    setenv("LD_LIBRARY_PATH", VLT_ZCX_DIR, 1);
    // The pointers refer to the strings in args, which must stay unchanged until execv; the null
    // pointer ends the vector.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(start.program.c_str(), argv.data());
    _exit(121);
  }
  // While the test held these write ends itself, the drain below would never see the end of either
  // stream.
  close(reply[1]);
  close(error[1]);
  // The test keeps the read end of the request pipe, to see what was left.
  if (!start.input.empty() && write(request[1], start.input.data(), start.input.size()) < 0)
    ADD_FAILURE() << "request not sent";
  // The request pipe is still open here, so an agent waiting for its confirmation keeps waiting
  // while midway changes things around it.
  if (start.midway) {
    EXPECT_TRUE(drain({{reply[0], &outcome.reply}}, start.midwayAt)) << "no answer in time";
    start.midway();
    // The test's own read end also keeps this write from raising SIGPIPE if the agent has already
    // ended.
    if (!start.rest.empty() && write(request[1], start.rest.data(), start.rest.size()) < 0)
      ADD_FAILURE() << "confirmation not sent";
  }
  // This gives the agent its end of file, so a request cut short fails instead of blocking. It
  // works because the agent closes its inherited copy of this end.
  close(request[1]);
  // Both streams are drained together and before the wait: an agent blocked on a full pipe would
  // never exit.
  EXPECT_TRUE(drain({{reply[0], &outcome.reply}, {error[0], &outcome.error}}))
      << "the agent did not end in time";
  outcome.status = waitBounded(pid);
  fcntl(request[0], F_SETFL, O_NONBLOCK);
  // Read only after the agent has ended, otherwise the test would take request bytes away from it.
  drain({{request[0], &outcome.unread}});
  close(request[0]);
  close(reply[0]);
  close(error[0]);
  return outcome;
}

// The expected cipher of data under the key of a password as the server
// sees it (upper-cased, ASCII).
std::string cipherUnder(uint8_t type, uint8_t direction, std::string password,
                        const std::string& data) {
  // The parameter is a copy, so upper-casing in place leaves the caller's password alone.
  StrUpper7Bit(password.data());
  int rc = 0;
  Crypto* crypto = new_Crypto(type, &rc);
  // Failures come back as text rather than as a test failure, so the comparison with the agent's
  // reply fails and prints the reason.
  if (crypto == nullptr) return "no cipher";
  unsigned char key[16] = {};
  crypto->utEncKey(reinterpret_cast<const unsigned char*>(password.data()),
                   static_cast<uint32_t>(password.size()), key);
  // The 16 spare bytes leave room for padding. length goes in as the capacity and comes back as
  // the size used: 10 bytes of data offer 26, of which AES uses 16 and DES 10.
  std::string out(data.size() + 16, '\0');
  uint32_t length = static_cast<uint32_t>(out.size());
  rc = crypto->cipherData(direction, key, reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<uint32_t>(data.size()),
                          reinterpret_cast<unsigned char*>(out.data()), &length);
  delete_Crypto(crypto);
  if (rc != 0) return "cipher failed";
  out.resize(length);
  return out;
}

std::string decipherWithKey(uint8_t type, const std::string& key, const std::string& data) {
  int rc = 0;
  Crypto* crypto = new_Crypto(type, &rc);
  if (crypto == nullptr) return "no cipher";
  // cipherData gets only a pointer to the key and no length, so a shorter key is filled with zeros
  // to 16 bytes: "8bytekey" gains eight. Unlike in cipherUnder, the key is used as it is, without
  // utEncKey.
  std::string keyBytes = key;
  keyBytes.resize(16, '\0');
  std::string out(data.size() + 16, '\0');
  uint32_t length = static_cast<uint32_t>(out.size());
  rc = crypto->cipherData(0, reinterpret_cast<const unsigned char*>(keyBytes.data()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<uint32_t>(data.size()),
                          reinterpret_cast<unsigned char*>(out.data()), &length);
  delete_Crypto(crypto);
  if (rc != 0) return "decipher failed";
  out.resize(length);
  return out;
}

// Gives each test a fresh root-owned directory with a password file holding a server record and an
// encryption-key record. Tests take a correct vector, spoil or vary single arguments in it, start
// the real agent and compare its status, streams and file with values computed here.
class Vlttca : public ::testing::Test {
 protected:
  // Lets the test process itself find the build's crypto library for the expected values; the
  // started agent gets it through LD_LIBRARY_PATH in run.
  static void SetUpTestSuite() {
    TEST_LOCALZCX.on = 1;
    TEST_LOCALZCX.text = const_cast<char*>(VLT_ZCX_DIR);
  }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the agent serves requests only as root";
    ASSERT_TRUE(messages.ok());
    ASSERT_FALSE(dir.path().empty());
    ASSERT_EQ(storePassword(kPswdTypeServer, kStored, dir.path()), 0);
    ASSERT_EQ(storePassword(kPswdTypeEncryptKey, "keypw", dir.path()), 0);
  }

  static int storePassword(uint8_t type, const char* password, const std::string& in) {
    char name[kPswdPathSize] = {};
    std::string path = in + "/KVD.PWD";
    snprintf(name, sizeof name, "%s", path.c_str());
    pswdFileInfo info{};
    info.fileName = name;
    return dsSetPassword(&info, type, password, nullptr, "", kNode, kServer, "", "", name);
  }
  // On failure the code is returned as text, such as "rc 5", so a comparison with a password fails
  // and shows why.
  static std::string storedPassword(const std::string& in) {
    char name[kPswdPathSize] = {};
    snprintf(name, sizeof name, "%s/KVD.PWD", in.c_str());
    pswdFileInfo info{};
    info.fileName = name;
    char password[kPswdPasswordSize] = {};
    int rc = dsGetPassword(&info, kPswdTypeServer, nullptr, nullptr, password, kNode, kServer, "",
                           "", name, 0);
    return rc == 0 ? password : "rc " + std::to_string(rc);
  }

  // A correct vector for the request, the password file in the test's
  // directory under another name.
  std::vector<std::string> vector(const std::string& letter, int cipher = 1) {
    // The index of each element is the agent's argument position, and the tests change elements by
    // it: 7 access record name, 8 language, 11 request letter, 12 node, 13 server, 14 password
    // file, 16 and 17 build date and time, 21 cipher. An element added or dropped also breaks the
    // count of 22.
    return {VLT_AGENT, "0",  platform::kTrustedAgentAlert,
            "@3",      "@4", "@5",
            "@6",      dir.file("KVD.PWD"), "EN_US",
            "",        "",   letter,
            kNode,     kServer, dir.file("other.dat"),
            "",        BUILDDATE, BUILDTIME,
            "",        "0",  "0",
            std::to_string(cipher)};
  }
  Outcome start(std::vector<std::string> args, const std::string& input = "") {
    Start s;
    s.program = VLT_AGENT;
    s.args = std::move(args);
    s.input = input;
    return run(s);
  }

  core_test::TempDir dir;
  // Declared after dir because its log lies in that directory; it is also destroyed first.
  platform_test::MessageSystem messages{dir.file("error.log")};
};

struct StartCase {
  const char* name;
  std::function<void(std::vector<std::string>&)> change;
  std::string input;
  std::string error;
  int status;
  std::string unread;
};

// An exit status keeps only the low eight bits of the agent's code: the banner's -1 is seen as
// 255, and the unknown letter's 295 as 295 - 256 = 39. That last case passes all start checks, yet
// its three request bytes must stay unread.
TEST_F(Vlttca, TheStartChecksEndWithTheirTextsAndCodes) {
  std::string otherDate = "calling program build date : Feb 02 2026 \n";
  // When only the time differs, the agent still prints the two dates, which are then equal.
  std::string sameDate = "calling program build date : Jan 01 2026 \n";
  std::string own = "TCA build date             : Jan 01 2026 \n";
  std::vector<StartCase> cases = {
      {"no arguments", [](auto& v) { v.resize(1); }, "", kBanner, 255, ""},
      {"two arguments", [](auto& v) { v.resize(2); }, "", kBanner, 255, ""},
      {"wrong alert", [](auto& v) { v[2][5] ^= 1; }, "", kBanner, 255, ""},
      {"alert cut short", [](auto& v) { v[2].pop_back(); }, "", kBanner, 255, ""},
      // Before the build check: the vector's date is wrong as well.
      {"21 arguments", [](auto& v) { v.pop_back(); v[16] = "x"; }, "", kIncompatible, 138, ""},
      {"23 arguments", [](auto& v) { v.push_back("1"); v[16] = "x"; }, "", kIncompatible, 138, ""},
      {"other build date", [](auto& v) { v[16] = "Feb 02 2026"; }, "",
       kIncompatible + otherDate + own, 138, ""},
      {"other build time only", [](auto& v) { v[17] = "00:00:01"; }, "",
       kIncompatible + sameDate + own, 138, ""},
      {"unknown request letter", [](auto& v) { v[11] = "D"; }, bytes({0, 21, 'x'}), "", 39,
       bytes({0, 21, 'x'})},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = vector("A");
    c.change(args);
    Outcome o = start(args, c.input);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.reply, "");
    EXPECT_EQ(o.unread, c.unread);
  }
}

// Only the first character of the argument is looked at, hence "1x". The wrong alert and the short
// vector show that the stop comes before those checks.
TEST_F(Vlttca, ADebugStopWaitsUntilKilledWhateverTheOtherArguments) {
  int error[2];
  ASSERT_EQ(pipe(error), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(error[1], 2);
    close(error[0]);
    execl(VLT_AGENT, VLT_AGENT, "1x", "not the alert", static_cast<char*>(nullptr));
    _exit(121);
  }
  close(error[1]);
  std::string line;
  // The process id from fork is the agent's own, since exec keeps it.
  std::string expected = "+++ Debug stop in PID " + std::to_string(pid) + " +++\n";
  // The stopped agent never closes its stderr, so the read has to stop at the expected length
  // instead of at the end.
  EXPECT_TRUE(drain({{error[0], &line}}, expected.size()));
  EXPECT_EQ(line, expected);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  int status = 0;
  // With WNOHANG, 0 means that the child exists and has not ended.
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the stopped agent ended by itself";
  kill(pid, SIGKILL);
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  close(error[0]);
}

TEST_F(Vlttca, NotSetuidRootItEndsWith138AndPrintsNothing) {
  std::string reason = platform_test::privilegeSkipReason(dir.path());
  if (!reason.empty()) GTEST_SKIP() << reason;
  platform_test::TestUser user = platform_test::testUser();
  core_test::TempDir open{platform_test::kTestUserDirMode};
  std::string copy = open.file("vlttca");
  // Mode 0755 lacks the set-uid bit, so the copy runs with the test user's effective id although
  // root owns it. The agent loads its messages before it checks that id: without the catalogue it
  // would end with 610, seen as 610 - 512 = 98, not with 138.
  ASSERT_TRUE(platform_test::installCopy(VLT_AGENT, copy, 0, 0, 0755));
  // The catalogue is taken from the agent's own directory.
  ASSERT_TRUE(messages_test::copyRealEnglish(open.path()));
  std::vector<std::string> args = vector("A");
  args[0] = copy;
  // The start happens in a child process under the other user, so the outcome has to travel back
  // as one string.
  platform_test::ChildResult result = platform_test::runAsUser(user.uid, user.gid, [&] {
    Start s;
    s.program = copy;
    s.args = args;
    s.input = bytes({0, 21, 'x'});
    Outcome o = run(s);
    return std::to_string(o.status) + "|" + o.error + "|" + o.reply;
  });
  EXPECT_EQ(result.output, "138||");
}

struct CipherCase {
  const char* name;
  int cipher;      // the vector's cipher type
  uint8_t actual;  // the cipher it means
};

TEST_F(Vlttca, ACiphersTheDataUnderTheStoredPasswordAndBGivesItBack) {
  const std::string data = "0123456789";
  // The agent keeps only the low byte of the cipher argument: 258 & 0xFF is 2, so the third case
  // must behave like the second.
  std::vector<CipherCase> cases = {
      {"DES", 1, CRYPTO_DES56}, {"AES", 2, CRYPTO_AES128}, {"AES modulo 256", 258, CRYPTO_AES128}};
  for (const CipherCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected = cipherUnder(c.actual, 1, kStored, data);
    Outcome a = start(vector("A", c.cipher), bytes({0, 21}) + data);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.error, "");
    EXPECT_EQ(a.reply, expected);
    // The reply of A is the input of B. Under AES the 10 bytes became 16, so getting exactly the
    // 10 back also shows that the padding is removed.
    Outcome b = start(vector("B", c.cipher), bytes({0, 21}) + a.reply);
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(b.reply, data);
  }
}

TEST_F(Vlttca, TheCodeSetTwentyTwoDerivesTheKeyFromEbcdic) {
  const std::string data = "abcdefgh";
  Outcome ascii = start(vector("A"), bytes({0, 21}) + data);
  Outcome ebcdic = start(vector("A"), bytes({0, 22}) + data);
  EXPECT_EQ(ascii.status, 0);
  EXPECT_EQ(ebcdic.status, 0);
  EXPECT_NE(ebcdic.reply, ascii.reply);
  // "SECRET7" in EBCDIC.
  std::string password = bytes({0xE2, 0xC5, 0xC3, 0xD9, 0xC5, 0xE3, 0xF7});
  int rc = 0;
  Crypto* des = new_Crypto(CRYPTO_DES56, &rc);
  ASSERT_NE(des, nullptr);
  unsigned char key[16] = {};
  // The key is derived here directly because cipherUnder would upper-case the bytes as ASCII and
  // derive from the wrong text.
  des->utEncKey(reinterpret_cast<const unsigned char*>(password.data()), 7, key);
  std::string out(8, '\0');
  uint32_t length = 8;
  ASSERT_EQ(des->cipherData(1, key, reinterpret_cast<const unsigned char*>(data.data()), 8,
                            reinterpret_cast<unsigned char*>(out.data()), &length),
            0);
  delete_Crypto(des);
  EXPECT_EQ(ebcdic.reply, out);
}

struct RequestCase {
  const char* name;
  std::string letter;
  std::string input;
  std::string reply;
  int status;
};

// The 'C' input is code set, encrypt flag, key length and key. 41 is what the exit status keeps of
// the pipe error 297 (297 - 256). Two cases must succeed: the key record, answered as 192 bytes
// with the password in front, and B with flag 1, which answers nothing.
TEST_F(Vlttca, RequestsAnswerOrFailWithoutWriting) {
  std::string keyData(192, '\0');
  memcpy(&keyData[0], "keypw", 5);
  std::vector<RequestCase> cases = {
      {"A flag 1: the encryption-key record", "A", bytes({1}) + std::string(16, 'k'), keyData, 0},
      {"B flag 1 writes nothing", "B", bytes({1}), "", 0},
      {"A without its flag", "A", "", "", 41},
      {"B without its flag", "B", "", "", 41},
      {"A without its code set", "A", bytes({0}), "", 41},
      {"A flag 1 with 5 of its 16 bytes", "A", bytes({1}) + "12345", "", 41},
      {"C key length 17", "C", bytes({21, 1, 17}) + std::string(17, 'k'), "", 41},
      {"C cut in its key", "C", bytes({21, 1, 16}) + "short", "", 41},
      {"C encrypt flag 0 is refused", "C", bytes({21, 0, 16}) + std::string(16, 'k'), "", 109},
      {"C encrypt flag 2 is refused", "C", bytes({21, 2, 16}) + std::string(16, 'k'), "", 109},
  };
  std::string before = fileText(dir.file("KVD.PWD"));
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = start(vector(c.letter), c.input);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.reply, c.reply);
    EXPECT_EQ(o.error, "");
  }
  // 17 key bytes were not read: they are still in the pipe.
  Outcome o = start(vector("C"), bytes({21, 1, 17}) + std::string(17, 'k'));
  EXPECT_EQ(o.unread, std::string(17, 'k'));
  EXPECT_EQ(fileText(dir.file("KVD.PWD")), before);
}

TEST_F(Vlttca, WithoutARecordForTheNodeNothingIsWritten) {
  for (const char* letter : {"A", "B"}) {
    SCOPED_TRACE(letter);
    std::vector<std::string> args = vector(letter);
    // Both stored records are for NODEA, so the lookup fails although file, server and cipher are
    // right.
    args[12] = "NODEB";
    Outcome o = start(args, bytes({0, 21}) + "0123456789");
    EXPECT_EQ(o.status, 168);
    EXPECT_EQ(o.reply, "");
  }
}

TEST_F(Vlttca, ThePasswordFileIsAlwaysKvdPwdBesideTheNamedFile) {
  const std::string data = "0123456789";
  std::string expected = cipherUnder(CRYPTO_DES56, 1, kStored, data);
  // A name without '/' means KVD.PWD in the working directory.
  std::vector<std::string> args = vector("A");
  // The agent drops the file name and keeps the directory, which is empty here, so KVD.PWD is
  // looked for in the working directory set below.
  args[7] = "other.dat";
  args[14] = "other.dat";
  Start s;
  s.program = VLT_AGENT;
  s.args = args;
  s.input = bytes({0, 21}) + data;
  s.cwd = dir.path();
  Outcome o = run(s);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.reply, expected);
  // The access record's name is never opened: a caller without one, in a
  // directory of its own, is served.
  core_test::TempDir users;
  // The user number needs no account. The working directory now belongs to someone else, but the
  // password file argument still names the root-owned one, and only that directory is checked.
  ASSERT_EQ(chown(users.path().c_str(), 4242, 4242), 0);
  s.args = vector("A");
  s.args[7] = "";
  s.cwd = users.path();
  o = run(s);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.reply, expected);
  // other.dat itself is never read.
  std::filesystem::rename(dir.file("KVD.PWD"), dir.file("other.dat"));
  o = start(vector("A"), bytes({0, 21}) + data);
  EXPECT_EQ(o.status, 168);
  EXPECT_EQ(o.reply, "");
}

TEST_F(Vlttca, TheCatalogueAndLanguageOfTheCallerAreNotUsed) {
  core_test::TempDir empty;
  for (const char* language : {"EN_US", "../../../tmp/x", ".."}) {
    SCOPED_TRACE(language);
    std::vector<std::string> args = vector("A");
    args[8] = language;
    // Status 0 below shows that the messages were found all the same; a failed load would end the
    // agent before it served the request.
    args[10] = empty.path();  // no catalogue there
    Outcome o = start(args, bytes({0, 21}) + "0123456789");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.reply, cipherUnder(CRYPTO_DES56, 1, kStored, "0123456789"));
  }
}

// A password-file directory that someone other than root could change:
// every request ends with 168 before it reads or writes the file.
struct DirectoryCase {
  const char* name;
  std::function<std::string(const std::string& base)> make;  // the directory to name
};

// Each case builds one directory with a single flaw and puts a valid copy of the password file in
// it, so the refusal can come only from the directory check.
TEST_F(Vlttca, ADirectoryThatAnotherUserCouldChangeIsRefused) {
  const uid_t other = 4242;
  std::vector<DirectoryCase> cases = {
      {"owned by another user",
       [&](const std::string& base) {
         std::string d = base + "/user";
         mkdir(d.c_str(), 0700);
         chown(d.c_str(), other, other);
         return d;
       }},
      {"mode 0777 without the sticky bit",
       [](const std::string& base) {
         std::string d = base + "/open";
         mkdir(d.c_str(), 0700);
         // mkdir's mode is cut by the umask, so chmod is needed to get exactly these bits.
         chmod(d.c_str(), 0777);
         return d;
       }},
      {"a root directory below one of another user",
       [&](const std::string& base) {
         std::string d = base + "/user2";
         mkdir(d.c_str(), 0755);
         mkdir((d + "/root").c_str(), 0700);
         // The inner directory is root's own and closed, but the owner of the one above could
         // rename it and put another in its place.
         chown(d.c_str(), other, other);
         return d + "/root";
       }},
      {"through a symbolic link",
       [](const std::string& base) {
         std::string d = base + "/real";
         mkdir(d.c_str(), 0700);
         symlink(d.c_str(), (base + "/link").c_str());
         return base + "/link";
       }},
      {"sticky and open to all, holding the file",
       [](const std::string& base) {
         std::string d = base + "/sticky";
         mkdir(d.c_str(), 0700);
         chmod(d.c_str(), 01777);
         return d;
       }},
  };
  for (const DirectoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string d = c.make(dir.path());
    // The file is there and readable with the right key: only the
    // directory refuses it.
    std::filesystem::copy_file(dir.file("KVD.PWD"), d + "/KVD.PWD",
                               std::filesystem::copy_options::overwrite_existing);
    std::string before = fileText(d + "/KVD.PWD");
    for (std::string letter : {"A", "C"}) {
      std::vector<std::string> args = vector(letter, 1);
      args[7] = d + "/x";
      args[14] = d + "/x";
      // Both requests are complete, and the 'C' one even carries its confirmation; served, it
      // would have changed the file that is compared below.
      std::string input = letter == "A" ? bytes({0, 21}) + "0123456789"
                                        : bytes({21, 1, 8}) + "sesskey!" + hostInt(67);
      Outcome o = start(args, input);
      EXPECT_EQ(o.status, 168) << letter;
      EXPECT_EQ(o.reply, "") << letter;
    }
    EXPECT_EQ(fileText(d + "/KVD.PWD"), before);
  }
  // A directory that is not there yet is made only where no one else could
  // put something in its place first.
  std::string missing = "/tmp/vlttca_missing_" + std::to_string(getpid());
  std::vector<std::string> args = vector("C");
  args[7] = missing + "/x";
  args[14] = missing + "/x";
  Outcome o = start(args, bytes({21, 1, 8}) + "sesskey!" + hostInt(67));
  EXPECT_EQ(o.status, 168);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

struct ChangeCase {
  const char* name;
  int cipher;
  uint8_t actual;
  std::string key;
};

// The 'C' answer: an 8-byte host-order length and the old password, then
// the same for the new one.
bool splitChange(const std::string& reply, std::string* oldPart, std::string* newPart) {
  // Walks the two length-prefixed parts with one position. For the 7-character password and the
  // new 63-character one, DES gives 8 + 7 + 8 + 63 = 86 bytes, AES 8 + 16 + 8 + 64 = 96.
  size_t at = 0;
  for (std::string* part : {oldPart, newPart}) {
    long length = 0;
    if (reply.size() < at + sizeof length) return false;
    memcpy(&length, reply.data() + at, sizeof length);
    at += sizeof length;
    // The sign is tested first, because a negative length cast to size_t would become huge.
    if (length < 0 || reply.size() < at + static_cast<size_t>(length)) return false;
    *part = reply.substr(at, static_cast<size_t>(length));
    at += static_cast<size_t>(length);
  }
  // Bytes left over after the second part make the answer invalid too.
  return at == reply.size();
}

TEST_F(Vlttca, CHandsOverBothPasswordsEncipheredAndStoresTheConfirmedOne) {
  std::vector<ChangeCase> cases = {
      {"DES session key", 1, CRYPTO_DES56, "8bytekey"},
      {"AES session key", 2, CRYPTO_AES128, "sixteen byte key"},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The confirmed change of the previous case replaced the stored password, so each case puts
    // the known one back.
    ASSERT_EQ(storePassword(kPswdTypeServer, kStored, dir.path()), 0);
    std::string header =
        bytes({21, 1, static_cast<int>(c.key.size())}) + c.key;

    // The caller closes the pipe instead of confirming: nothing changes.
    std::string before = fileText(dir.file("KVD.PWD"));
    Outcome unconfirmed = start(vector("C", c.cipher), header);
    EXPECT_EQ(unconfirmed.status, 0);
    EXPECT_EQ(fileText(dir.file("KVD.PWD")), before);
    std::string oldPart, newPart;
    ASSERT_TRUE(splitChange(unconfirmed.reply, &oldPart, &newPart));
    // The agent hands over the old password upper-cased, though it was stored as "secret7".
    EXPECT_EQ(decipherWithKey(c.actual, c.key, oldPart), "SECRET7");

    // Confirmed with 67: the new password is the stored one.
    Outcome confirmed = start(vector("C", c.cipher), header + hostInt(67));
    EXPECT_EQ(confirmed.status, 0);
    ASSERT_TRUE(splitChange(confirmed.reply, &oldPart, &newPart));
    EXPECT_EQ(decipherWithKey(c.actual, c.key, oldPart), "SECRET7");
    std::string fresh = decipherWithKey(c.actual, c.key, newPart);
    EXPECT_EQ(fresh.size(), 63u);
    EXPECT_EQ(fresh.find_first_not_of(kAlphabet), std::string::npos) << fresh;
    // What the server would receive and what the file now holds must be the same password,
    // otherwise the next sign-on would fail.
    EXPECT_EQ(storedPassword(dir.path()), fresh);
  }
}

TEST_F(Vlttca, COnlyStoresOnTheConfirmationAndReportsAFailedStore) {
  std::string header = bytes({21, 1, 8}) + "8bytekey";
  std::string before = fileText(dir.file("KVD.PWD"));
  // A complete confirmation with another value is a refusal, not an error: the status is 0 and the
  // file stays the same.
  Outcome other = start(vector("C"), header + hostInt(66));
  EXPECT_EQ(other.status, 0);
  EXPECT_EQ(fileText(dir.file("KVD.PWD")), before);

  // The file turns corrupt between the answer and the confirmation: the
  // store refuses it, the file is left as it is and the status says so.
  std::string corrupt;
  Start s;
  s.program = VLT_AGENT;
  s.args = vector("C");
  s.input = header;
  // 16 + 7 + 63 = 86 bytes, the whole answer, so the file is spoiled only after the agent has read
  // the old password and sent both.
  s.midwayAt = 2 * sizeof(long) + strlen(kStored) + 63;  // DES keeps the lengths
  s.midway = [&] {
    // The unnamed stream is closed at the end of this statement, so the next line already reads
    // the appended bytes.
    std::ofstream(dir.file("KVD.PWD"), std::ios::app) << std::string(30, 'z');
    corrupt = fileText(dir.file("KVD.PWD"));
  };
  s.rest = hostInt(67);
  Outcome o = run(s);
  // Only failure is required, not a particular code.
  EXPECT_NE(o.status, 0);
  EXPECT_EQ(fileText(dir.file("KVD.PWD")), corrupt);
}

}  // namespace
