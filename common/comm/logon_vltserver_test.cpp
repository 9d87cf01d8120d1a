// Logon against vltserver as a child process: each case registers its node
// in a temporary data directory, starts vltserver serve on port 0 and signs
// on over loopback TCP/IP.
#include "common/comm/logon.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/frontend_hooks.h"
#include "common/core/temp_dir_test_support.h"
#include "common/core/tracked_memory.h"
#include "common/options/client_options.h"
#include "common/platform/password_file.h"
#include "common/platform/privilege_test_support.h"
#include "common/platform/process.h"
#include "common/platform/setuid.h"
#include "common/platform/trusted_agent.h"
#include "common/verbs/verb_session_test_support.h"

namespace {

using verb_session_test::SessionPtr;

// The log checks at the end of the agent case spell this name out as text, so a change here has to
// be made there too.
constexpr char kNode[] = "NODEA";
constexpr char kPassword[] = "SECRET";

// Runs vltserver with the arguments and input; its exit code.
int runVltserver(const std::vector<std::string>& args, const std::string& input) {
  // The pipe becomes the child's standard input, which is how callers pass a password with
  // "--password-file -". The result is the child's exit code, or -1 when the pipe can't be made or
  // the child did not exit normally.
  int in[2];
  if (pipe(in) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    // Both original descriptors go once standard input is a copy of the read end. If the child
    // kept the write end open, it would never see the end of its own input.
    close(in[0]);
    close(in[1]);
    std::vector<char*> argv{const_cast<char*>(VLTSERVER_PROGRAM)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(VLTSERVER_PROGRAM, argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers that the fork
    // copied from the test process, and 127 reaches the caller as a nonzero exit code.
    _exit(127);
  }
  close(in[0]);
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
  }
  // Closing the write end marks the end of input. It has to come before waitpid, or a child that
  // reads to the end of its input and this process would wait for each other.
  close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// vltserver serve on a port of its choice, stopped with SIGTERM.
class Server {
 public:
  // Returns only when the child has reported its port, closed its output or run out of time. A
  // port still at 0 afterwards tells the caller that there is no server to talk to.
  Server(const std::string& dataDir, const std::vector<std::string>& switches) {
    int out[2];
    if (pipe(out) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      // Port 0 lets the system pick a free port, so the number has to be read back from the
      // child's standard output.
      std::vector<std::string> args{"serve", "--data-dir", dataDir, "--listen", "127.0.0.1:0"};
      args.insert(args.end(), switches.begin(), switches.end());
      std::vector<char*> argv{const_cast<char*>(VLTSERVER_PROGRAM)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(VLTSERVER_PROGRAM, argv.data());
      _exit(127);
    }
    // With the parent's copy of the write end closed, a child that exits early makes read return 0
    // and ends the loop at once, not at the deadline.
    close(out[1]);
    // "vltserver listening on HOST port N", within 30 s on a loaded machine.
    std::string text;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p = {out[0], POLLIN, 0};
      // The short poll brings control back to the deadline test about every 100 ms. Without it,
      // read could block for good on a child that stays silent.
      if (poll(&p, 1, 100) != 1) continue;
      char buffer[256];
      ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    size_t at = text.find(" port ");
    if (at != std::string::npos) port = atoi(text.c_str() + at + 6);
    if (port == 0) {
      int status = 0;
      kill(pid, SIGTERM);
      waitpid(pid, &status, 0);
      exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      // The child has been waited for, so clearing pid keeps the destructor from signalling a
      // process number that may by then belong to another process.
      pid = -1;
    }
  }
  // Waits for the child to exit after the signal, so whoever destroys a Server can then read its
  // complete log.
  ~Server() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status = 0;
      waitpid(pid, &status, 0);
    }
  }
  // A copy would hold the same pid, and the child would be signalled and waited for twice.
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port = 0;
  // Set only when startup failed; it stays 0 for a server that came up.
  int exitCode = 0;
  pid_t pid = -1;
};

// Guards the three variables below, which recordLogin shares with the test bodies. It is not
// recursive, so a test must not hold it while calling anything that can run the hook.
std::mutex loginMutex;
std::vector<int> loginRequests;
std::vector<int> loginStatuses;
// The answer recordLogin gives when a password is asked for. While it is empty the password buffer
// is left as it came.
std::string typedPassword;

// Stands in for the user at the sign-on prompts: it notes each request, fills in whichever buffers
// are offered and returns 0 for every request.
int recordLogin(int request, loginStruct_t* login) {
  std::lock_guard<std::mutex> lock(loginMutex);
  loginRequests.push_back(request);
  // The status is kept only for status reports, so loginStatuses can be shorter than
  // loginRequests.
  if (request == kLoginReportStatus) loginStatuses.push_back(login->statusCode);
  if (login->passwordBuffer != nullptr && !typedPassword.empty())
    snprintf(login->passwordBuffer, login->passwordCapacity + 1, "%s", typedPassword.c_str());
  if (login->contactBuffer != nullptr)
    snprintf(login->contactBuffer, login->contactCapacity + 1, "the desk");
  return 0;
}
int count(const std::vector<int>& values, int value) {
  int n = 0;
  for (int v : values) n += v == value;
  return n;
}

class LogonVltserverCase : public comm_test::CatalogueCase {
 protected:
  void SetUp() override {
    comm_test::CatalogueCase::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so it has to be checked
    // for here before going on.
    if (HasFatalFailure()) return;
    FrontEndHooks hooks{};
    hooks.gsLoginCallback = recordLogin;
    feRegisterHooks(&hooks);
    {
      // These are globals that outlive the fixture, so without the reset one case would count the
      // requests of the case before it.
      std::lock_guard<std::mutex> lock(loginMutex);
      loginRequests.clear();
      loginStatuses.clear();
      typedPassword.clear();
    }
    // Installs no permissions for the length of the case and keeps the earlier ones. TearDown puts
    // them back and frees whatever was installed by then.
    savedPerms = platform::replaceExtPerms(nullptr);
    psSetpswdA();
    options.tcpBuffSize = 32768;
    options.commMethod = kCommMethodTcpIp;
    snprintf(options.tcpServerAddress, sizeof options.tcpServerAddress, "127.0.0.1");
    snprintf(options.nodeName, sizeof options.nodeName, "%s", kNode);
    snprintf(options.password, sizeof options.password, "%s", kPassword);
    options.passwordAccess = kPwPrompt;
    dataDir = data.path() + "/server";
  }
  void TearDown() override {
    feRegisterHooks(nullptr);
    vltFree(platform::replaceExtPerms(savedPerms), __FILE__, __LINE__);
    comm_test::CatalogueCase::TearDown();
  }
  // Gives the password as one line on standard input. A failed assertion here marks the case as
  // failed but returns only from this helper.
  void registerNode(const char* node, const char* password) {
    ASSERT_EQ(runVltserver({"register-node", "--data-dir", dataDir, node, "--password-file", "-"},
                           std::string(password) + "\n"),
              0);
  }
  // Copies the chosen port into the options, so it has to run before session() builds a session
  // from them.
  bool start(const std::vector<std::string>& switches = {}) {
    server = std::make_unique<Server>(dataDir, switches);
    options.tcpPort = server->port;
    return server->port != 0;
  }
  std::string serverLog() {
    FILE* file = fopen((dataDir + "/vltserver.log").c_str(), "r");
    // A log that does not exist yet reads as empty, which lets stoppedServerLogAfter poll before
    // the server has written anything.
    if (file == nullptr) return "";
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    fclose(file);
    return text;
  }
  static size_t occurrences(const std::string& text, const std::string& line) {
    size_t found = 0;
    // The search resumes one character after each match, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
      found++;
    return found;
  }
  // The server's log once it has stopped.
  std::string stoppedServerLog() {
    // The reset waits for the server to exit. Reading the log before it could miss the last lines.
    server.reset();
    return serverLog();
  }
  // The same, once the server has logged the line the given number of times
  // (or 20 s have passed): a session's last verb reaches the server after
  // the client has returned, and a stop would cut it off.
  std::string stoppedServerLogAfter(const std::string& line, size_t times) {
    // At most 400 polls of 50 ms. Running out of time is not reported here; the log comes back as
    // it stands and the caller's own check fails on it.
    for (int waited = 0; waited < 20000 && occurrences(serverLog(), line) < times; waited += 50)
      psThreadDelay(50);
    return stoppedServerLog();
  }
  SessionPtr session() { return SessionPtr(new_SessionObject(&options, 1)); }

  clientOptions options{CLBackup};
  core_test::TempDir data;
  std::string dataDir;
  // Declared after data, so it is destroyed first: the server has stopped before the temporary
  // directory it works in goes away.
  std::unique_ptr<Server> server;
  extPerms* savedPerms = nullptr;
};

// A macro, so that the failed assertion returns from the test body itself. It is variadic because
// the preprocessor splits {"--auth", "off"} at the comma, and __VA_ARGS__ joins the pieces again.
#define START_OR_FAIL(...) ASSERT_TRUE(start(__VA_ARGS__)) << "vltserver did not start"

TEST_F(LogonVltserverCase, ARegisteredNodeSignsOnAloneAndWithItsOwnNameAsUserId) {
  registerNode(kNode, kPassword);
  START_OR_FAIL();
  for (const char* userId : {"", kNode}) {
    SCOPED_TRACE(userId);
    SessionPtr sess = session();
    // The first round leaves the user id unset; the second sets it to the node's own name.
    if (userId[0] != '\0') {
      sess->sessSetBool(55, 1);
      sess->sessSetString(57, userId);
    }
    ASSERT_EQ(Logon(sess.get()), 0);
    // A backup session of a server with bit 10: the enhanced exchange.
    EXPECT_EQ(sess->sessTestFuncMap(10), 1);
    EXPECT_EQ(sess->sessGetUint8(19), 4);
    EXPECT_EQ(sess->sessGetUint8(23), 1);
    EXPECT_NE(sess->sessGetUint8(54), 0);
    unsigned char zero[16] = {};
    EXPECT_NE(memcmp(sess->sessionKey, zero, 8), 0);
    EXPECT_EQ(Logoff(sess.get()), 0);
  }
  {
    std::lock_guard<std::mutex> lock(loginMutex);
    EXPECT_EQ(count(loginRequests, kLoginConnected), 2);
  }
  // Each Logoff sent one SignOff: two arrive, and no third once the server
  // has stopped.
  std::string log = stoppedServerLogAfter(": signed off", 2);
  EXPECT_EQ(occurrences(log, ": signed off"), 2u) << log;
}

TEST_F(LogonVltserverCase, AWrongPasswordAtThePromptFailsAfterThreeRounds) {
  registerNode(kNode, kPassword);
  START_OR_FAIL();
  // With no password in the options, the one that counts is what recordLogin types.
  options.password[0] = '\0';
  typedPassword = "wrong";
  SessionPtr sess = session();
  EXPECT_EQ(Logon(sess.get()), 137);
  std::lock_guard<std::mutex> lock(loginMutex);
  // A single Logon call produces all three reports, because the hook gives the same wrong answer
  // each time.
  EXPECT_EQ(count(loginStatuses, kLoginStatusAuthFailed), 3);
}

TEST_F(LogonVltserverCase, WithAuthenticationOffNoKeyIsMadeAndNoPasswordNeeded) {
  registerNode(kNode, kPassword);
  START_OR_FAIL({"--auth", "off"});
  SessionPtr sess = session();
  ASSERT_EQ(Logon(sess.get()), 0);
  EXPECT_EQ(sess->sessGetBool(67), 1);
  // The first case expects 1 in this field with the same node and password; only the server's
  // switch differs.
  EXPECT_EQ(sess->sessGetUint8(23), 0);
  Logoff(sess.get());
}

TEST_F(LogonVltserverCase, AnUnknownNodeRegistersWhenTheServerAllowsIt) {
  // Only OTHER is registered, so the server does not know the node name that the options carry.
  registerNode("OTHER", kPassword);
  START_OR_FAIL({"--open-registration"});
  typedPassword = "newnode";
  options.password[0] = '\0';
  {
    SessionPtr sess = session();
    ASSERT_EQ(Logon(sess.get()), 0);
    EXPECT_EQ(sess->sessGetUint8(19), 4);
    Logoff(sess.get());
  }
  std::lock_guard<std::mutex> lock(loginMutex);
  EXPECT_EQ(count(loginRequests, kLoginOpenRegistration), 1);
}

TEST_F(LogonVltserverCase, AnExpiredStoredPasswordIsReplacedAndTheNewOneSignsOn) {
  registerNode(kNode, kPassword);
  // Sets the same password again but marks it expired, so the client's stored copy is still
  // correct and yet has to be changed.
  ASSERT_EQ(runVltserver({"set-password", "--data-dir", dataDir, kNode, "--password-file", "-",
                          "--expired"},
                         std::string(kPassword) + "\n"),
            0);
  START_OR_FAIL();
  core_test::TempDir pswdDir;
  options.passwordAccess = kPwGenerate;
  options.password[0] = '\0';
  snprintf(options.passwordDir, sizeof options.passwordDir, "%s", pswdDir.path().c_str());
  snprintf(options.serverName, sizeof options.serverName, "SERVER1");
  char path[kPswdPathSize] = {};
  psSetPswdFileOption(options.passwordDir, "", path);
  pswdFileInfo record{};
  record.fileName = path;
  ASSERT_EQ(dsSetPassword(&record, 0, kPassword, nullptr, "", kNode, "SERVER1", "", "", path), 0);
  // Round 0 meets the expired password and replaces it. Round 1 has only the stored replacement to
  // sign on with, so a single change is expected over both rounds.
  for (int round = 0; round < 2; round++) {
    SessionPtr sess = session();
    ASSERT_EQ(Logon(sess.get()), 0) << round;
    Logoff(sess.get());
  }
  char stored[kPswdPasswordSize] = {}, user[kPswdFieldSize] = {};
  ASSERT_EQ(dsGetPassword(&record, 0, user, nullptr, stored, kNode, "SERVER1", "", "", path, 0), 0);
  EXPECT_STRNE(stored, kPassword);
  std::lock_guard<std::mutex> lock(loginMutex);
  EXPECT_EQ(count(loginStatuses, kLoginStatusChanged), 1);
}

// The expiry exchange through the set-uid fake agent, which hands over
// OLDPASS and NEWPASS enciphered under the session key as the real agent
// does: vltserver must take them as the node's old and new verifier.
TEST_F(LogonVltserverCase, TheAgentsGeneratedPasswordIsAcceptedByTheServer) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a root-owned set-uid agent";
  core_test::TempDir agentDir{platform_test::kTestUserDirMode};
  std::string agent = agentDir.file("vlttca");
  ASSERT_TRUE(platform_test::installCopy(VLT_FAKE_AGENT, agent, 0, 0, 04755));
  std::ofstream(agentDir.file("script")) << "cipher\n";
  std::string programDir = agentDir.path() + "/";
  // The block borrows a pointer into this local string, so the string must stay alive and
  // unmodified while the pointer is set.
  platform::systemInfoBlock()->programDir = programDir.data();

  registerNode(kNode, "OLDPASS");
  ASSERT_EQ(runVltserver({"set-password", "--data-dir", dataDir, kNode, "--password-file", "-",
                          "--expired"},
                         "OLDPASS\n"),
            0);
  START_OR_FAIL();
  core_test::TempDir pswdDir;
  options.passwordAccess = kPwGenerate;
  options.password[0] = '\0';
  snprintf(options.passwordDir, sizeof options.passwordDir, "%s", pswdDir.path().c_str());
  snprintf(options.serverName, sizeof options.serverName, "SERVER1");
  char path[kPswdPathSize] = {};
  psSetPswdFileOption(options.passwordDir, "", path);
  pswdFileInfo record{};
  record.fileName = path;
  ASSERT_EQ(dsSetPassword(&record, 0, "OLDPASS", nullptr, "", kNode, "SERVER1", "", "", path), 0);
  {
    SessionPtr sess = session();
    sess->passwordExpiredHook = taPswdExpGenerate;
    // The session opens again after the change, with the password the
    // agent stored.
    EXPECT_EQ(Logon(sess.get()), 0);
    EXPECT_EQ(sess->sessGetUint8(19), 4);
    Logoff(sess.get());
    std::lock_guard<std::mutex> lock(loginMutex);
    EXPECT_EQ(count(loginStatuses, kLoginStatusChanged), 1);
    // No rejected sign-on along the way: the session that opened after the change used the new
    // password at the first attempt.
    EXPECT_EQ(count(loginStatuses, kLoginStatusAuthFailed), 0);
  }
  platform::systemInfoBlock()->programDir = nullptr;
  std::string seen = platform_test::fileText(agentDir.file("record"));
  // The agent was asked for a new password and got the confirmation 0x43
  // once the server had committed the change.
  EXPECT_EQ(platform_test::probeValue(seen, "arg11"), "43");
  std::string read = platform_test::probeValue(seen, "read");
  // Guards the substr calls below: with fewer than 8 characters, read.size() - 8 would wrap round
  // to a huge offset.
  ASSERT_GE(read.size(), 8u);
  // The change flag 1 asked for enciphered passwords.
  EXPECT_EQ(read.substr(2, 2), "01") << read;
  EXPECT_EQ(read.substr(read.size() - 8), "43000000") << read;

  // The server's catalogue now holds NEWPASS, and OLDPASS no longer signs on.
  options.passwordAccess = kPwPrompt;
  // typedPassword is empty in this case, so the hook offers no replacement and each result depends
  // on the password in the options alone.
  for (const auto& [password, expected] : {std::pair<const char*, int>{"NEWPASS", 0},
                                           std::pair<const char*, int>{"OLDPASS", 137}}) {
    snprintf(options.password, sizeof options.password, "%s", password);
    SessionPtr sess = session();
    EXPECT_EQ(Logon(sess.get()), expected) << password;
    Logoff(sess.get());
  }
  // The change went through a verifier-update session.
  std::string log = stoppedServerLog();
  size_t update = log.find("NODEA signed on (session type 3)");
  ASSERT_NE(update, std::string::npos) << log;
  // The search starts at the sign-on line found above, so a staged change logged before that
  // session would not count.
  EXPECT_NE(log.find("password change of NODEA staged", update), std::string::npos) << log;
}

}  // namespace
