// Test support: vltserver as a child process on a fresh data directory, and
// a client session over TCP/IP that signs on to it with the client's own
// builders and parsers and a test-side client half of the challenge-response.
// Every wait is bounded (the child's port line 30 s, its exit 30 s, each
// verb the TCP method's own waits).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/comm_object.h"
#include "common/comm/comm_test_support.h"
#include "common/comm/crypto.h"
#include "common/comm/session.h"
#include "common/core/temp_dir_test_support.h"
#include "common/options/client_options.h"
#include "common/verbs/auth_verbs.h"
#include "common/verbs/session_verbs.h"

namespace serve_test {

inline std::string vltserverPath() { return VLTSERVER_PROGRAM; }

// What a child writes to fd until it closes it; after seconds the child is
// killed and what came so far is returned.
inline std::string readUntilClosed(int fd, pid_t pid, int seconds) {
  std::string text;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 200) == 1) {
      char buffer[4096];
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      break;
    }
  }
  return text;
}

// Runs vltserver with the arguments and the given standard input: its exit
// code (-1 when it did not end in 30 s, then killed) and what it printed.
inline int runVltserver(const std::vector<std::string>& args, const std::string& input,
                        std::string* output = nullptr) {
  // The child may only exec: whatever it needs is built before the fork, as
  // a test process with threads must not allocate in a forked child.
  std::string path = vltserverPath();
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  argv.push_back(path.data());
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(in[1]);
    close(out[0]);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  std::string text = readUntilClosed(out[0], pid, 30);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A serving vltserver on its own data directory.
class ServerProcess {
 public:
  explicit ServerProcess(const std::string& dataDir) : dataDir_(dataDir) {}
  ~ServerProcess() { stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts serve with the switches after --data-dir and waits (30 s at most)
  // for its port line: true with port() set.
  bool start(const std::vector<std::string>& switches, const std::string& listen = "127.0.0.1:0") {
    // Built before the fork: the child only execs (see runVltserver).
    std::vector<std::string> args = {vltserverPath(), "serve", "--data-dir", dataDir_,
                                     "--listen", listen};
    args.insert(args.end(), switches.begin(), switches.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      int devNull = open("/dev/null", O_RDONLY);
      dup2(devNull, 0);
      close(out[0]);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p = {out_, POLLIN, 0};
      if (poll(&p, 1, 200) != 1) continue;
      char buffer[512];
      ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) return false;
      printed_.append(buffer, static_cast<size_t>(n));
      size_t at = printed_.find(" port ");
      if (at != std::string::npos && printed_.find('\n', at) != std::string::npos) {
        port_ = atoi(printed_.c_str() + at + 6);
        return port_ > 0;
      }
    }
    return false;
  }
  // SIGTERM and the exit code (-1 when it had to be killed after 30 s).
  int stop() {
    if (pid_ <= 0) return exitCode_;
    kill(pid_, SIGTERM);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    for (;;) {
      pid_t got = waitpid(pid_, &status, WNOHANG);
      if (got == pid_) {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (std::chrono::steady_clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        exitCode_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = 0;
    if (out_ >= 0) close(out_);
    out_ = -1;
    return exitCode_;
  }
  // SIGKILL, as a crash or a power cut would end it: no handler runs, no
  // file is closed in order. Returns once the process is reaped.
  void killNow() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
    exitCode_ = -1;
    if (out_ >= 0) close(out_);
    out_ = -1;
  }
  int port() const { return port_; }
  const std::string& printed() const { return printed_; }

 private:
  std::string dataDir_;
  pid_t pid_ = 0;
  int out_ = -1;
  int port_ = 0;
  int exitCode_ = -1;
  std::string printed_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct SessionDeleter {
  void operator()(Sess_o* sess) const { delete_SessionObject(sess); }
};
using SessionPtr = std::unique_ptr<Sess_o, SessionDeleter>;

// The client half of the challenge-response, as the client proves a
// password: M = E(Kp, X1 || X2); the server's answer must give Y1 = X2; the
// proof is E(X1, Y2).
struct ClientHalf {
  DESCrypt des;
  unsigned char x1[16] = {};
  unsigned char x2[8] = {};

  std::string first(const std::string& password) {
    std::string upper = password;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    unsigned char key[16] = {};
    des.utEncKey(reinterpret_cast<const unsigned char*>(upper.data()),
                 static_cast<uint32_t>(upper.size()), key);
    des.utRandKey(x1);
    des.utRandKey(x2);
    unsigned char m[16], out[16];
    memcpy(m, x1, 8);
    memcpy(m + 8, x2, 8);
    uint32_t length = sizeof out;
    des.cipherData(1, key, m, 16, out, &length);
    return std::string(reinterpret_cast<char*>(out), length);
  }
  std::string proof(const unsigned char* reply, uint16_t length, bool* serverProved) {
    *serverProved = false;
    if (length != 16) return std::string(8, '\0');
    unsigned char plain[16];
    uint32_t outLength = sizeof plain;
    des.cipherData(0, x1, reply, 16, plain, &outLength);
    *serverProved = memcmp(plain, x2, 8) == 0;
    unsigned char out[8];
    outLength = sizeof out;
    des.cipherData(1, x1, plain + 8, 8, out, &outLength);
    return std::string(reinterpret_cast<char*>(out), outLength);
  }
};

// A case with the real catalogue, a temporary data directory and helpers to
// register nodes and sign them on.
class ServeCase : public comm_test::CatalogueCase {
 protected:
  void SetUp() override {
    comm_test::CatalogueCase::SetUp();
    if (HasFatalFailure()) return;
    options.tcpBuffSize = 32768;
    dataDir = root.file("data");
  }

  int command(const std::vector<std::string>& args, const std::string& input = "",
              std::string* output = nullptr) {
    std::vector<std::string> full = {args[0], "--data-dir", dataDir};
    full.insert(full.end(), args.begin() + 1, args.end());
    return runVltserver(full, input, output);
  }
  void registerNode(const std::string& node, const std::string& password,
                    bool expired = false) {
    std::vector<std::string> args = {"register-node", node};
    if (expired) args.push_back("--expired");
    std::string output;
    ASSERT_EQ(command(args, password + "\n", &output), 0) << output;
  }

  // A session opened to the server (sInit -> sSignedOn of the transport).
  SessionPtr open(ServerProcess& server, const char* host = "127.0.0.1") {
    snprintf(options.tcpServerAddress, sizeof options.tcpServerAddress, "%s", host);
    options.tcpPort = server.port();
    SessionPtr sess(new_SessionObject(&options, 1));
    if (sess == nullptr) return sess;
    sess->sessSetUint16(26, strchr(host, ':') != nullptr ? kCommMethodTcpIpV6 : kCommMethodTcpIp);
    sess->sessSetUint8(10, 21);
    if (sess->sessInit() != 0 || sess->sessOpen() != 0) return nullptr;
    return sess;
  }

  // Identify, SignOn (with SignOnEnhanced(2) for a node) and the two
  // answers: the client's code of the sign-on (0, or the result plus 50).
  int signOn(Sess_o* sess, const std::string& node, uint8_t sessType = 1,
             const std::string& userId = "") {
    int rc = cuIdentify(sess);
    if (rc == 0) rc = cuIdentifyResp(sess);
    if (rc != 0) return rc;
    sess->sessSetString(5, node.c_str());
    sess->sessSetString(7, "Linux");
    sess->sessSetUint8(19, sessType);
    sess->sessSetUint8(22, 2);
    if (!userId.empty()) sess->sessSetString(57, userId.c_str());
    rc = cuSignOn(sess);
    if (rc != 0) return rc;
    // A node signs on enhanced as well on a server of bit 6.
    int enhanced = 0;
    if ((sess->serverFuncMap[0] & 0x02) != 0) {
      enhanced = cuSignOnEnhanced(sess);
      if (enhanced == 0) enhanced = cuSignOnEResp(sess);
      if (enhanced < 0 || enhanced == 136 || enhanced == 102) return enhanced;
    }
    int plain = cuSignOnResp(sess);
    return plain != 0 ? plain : enhanced;
  }

  // The plain exchange and the server's verdict: the client's code
  // (0 passed, 52 expired, 137 failed); *serverProved says whether the
  // server proved the password back.
  int prove(Sess_o* sess, const std::string& password, bool* serverProved = nullptr) {
    ClientHalf half;
    std::string first = half.first(password);
    int rc = cuSignOnAuth(sess, reinterpret_cast<const unsigned char*>(first.data()), 16);
    if (rc != 0) return rc;
    unsigned char reply[64];
    uint16_t length = 0;
    rc = cuGetSignOnAuth(sess, reply, &length);
    if (rc != 0) return rc;
    bool proved = false;
    std::string proof = half.proof(reply, length, &proved);
    if (serverProved != nullptr) *serverProved = proved;
    rc = cuSignOnAuth(sess, reinterpret_cast<const unsigned char*>(proof.data()), 8);
    if (rc != 0) return rc;
    nfDate last;
    rc = cuGetAuthResult(sess, &last);
    if (rc == 0 && proved) {
      memcpy(sess->sessionKey, half.x1, 8);
      sess->sessSetUint8(23, 1);
      sess->sessSetUint8(79, 1);
      snprintf(sess->sessPasswordBuffer(), 65, "%s", password.c_str());
    }
    return rc;
  }

  // A node signed on with its password: null when any step failed.
  SessionPtr signedOn(ServerProcess& server, const std::string& node,
                      const std::string& password) {
    SessionPtr sess = open(server);
    if (sess == nullptr) return sess;
    if (signOn(sess.get(), node) != 0 || prove(sess.get(), password) != 0) return nullptr;
    return sess;
  }

  std::string log() { return readFile(dataDir + "/vltserver.log"); }

  core_test::TempDir root;
  std::string dataDir;
  clientOptions options{CLBackup};
};

// A vltserver child with the node ALPHA (password "Secret1") registered and
// signed on through sess.
class SignedOnCase : public ServeCase {
 protected:
  void SetUp() override {
    ServeCase::SetUp();
    if (HasFatalFailure()) return;
    registerNode("ALPHA", "Secret1");
    server = std::make_unique<ServerProcess>(dataDir);
    ASSERT_TRUE(server->start({}));
    sess = signedOn(*server, "ALPHA", "Secret1");
    ASSERT_NE(sess, nullptr);
  }

  std::unique_ptr<ServerProcess> server;
  SessionPtr sess;
};

}  // namespace serve_test
