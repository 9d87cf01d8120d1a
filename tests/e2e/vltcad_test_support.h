// Test support: vltcad run in the foreground (TESTFLAGS NODETACH) from a
// temporary installation directory, its ports read from the 3000 lines of
// vltwebcl.log, and one-verb conversations with its TCP verb listener.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/vltc_spine_test_support.h"

namespace cad_test {

using Bytes = std::string;

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

inline bool waitFor(const std::function<bool()>& done, int seconds = 60) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// A running vltcad; standard output and error go to files.
class CadProcess {
 public:
  ~CadProcess() { stop(); }
  bool start(const std::string& dir, const std::vector<std::string>& env, const std::string& program = VLTCAD_PROGRAM,
             uid_t uid = 0, gid_t gid = 0) {
    errPath_ = dir + "/../cad.stderr";
    outPath_ = dir + "/../cad.stdout";
    vltc_test::ExecImage image(program, {}, env);
    int errFd = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int outFd = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (errFd < 0 || outFd < 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(errFd, 2);
      dup2(outFd, 1);
      int devNull = open("/dev/null", O_RDONLY);
      dup2(devNull, 0);
      if (uid != 0 && (setgid(gid) != 0 || setuid(uid) != 0)) _exit(125);
      vltc_test::execImageIn(dir.c_str(), image);
    }
    close(errFd);
    close(outFd);
    return pid_ > 0;
  }
  // The exit code, or -1 when it did not end within the seconds given.
  int waitExit(int seconds = 30) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  // SIGTERM and the exit code.
  int stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int code = waitExit(30);
    if (code == -1) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    return code;
  }
  std::string errors() const { return readFile(errPath_); }

 private:
  pid_t pid_ = -1;
  std::string errPath_, outPath_;
};

// One connection to a listener: send bytes, read what comes back until the
// peer closes or the bytes of one verb arrived.
class VerbConnection {
 public:
  ~VerbConnection() {
    if (fd_ >= 0) close(fd_);
  }
  bool connectTo(int port, const std::string& address = "127.0.0.1") {
    bool v6 = address.find(':') != std::string::npos;
    fd_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    if (v6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(static_cast<uint16_t>(port));
      inet_pton(AF_INET6, address.c_str(), &a.sin6_addr);
      return connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  bool send(const Bytes& bytes) { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()); }
  // Everything until the peer closes (or one verb's bytes arrived), at most
  // the seconds given; *closed tells whether the peer closed.
  Bytes receive(int seconds = 30, bool* closed = nullptr) {
    Bytes got;
    bool ended = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (got.size() >= 12 && static_cast<uint8_t>(got[2]) == 8 && got.size() >= lengthOf(got)) break;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 200) != 1) continue;
      char buffer[4096];
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        ended = true;
        break;
      }
      got.append(buffer, static_cast<size_t>(n));
    }
    if (closed != nullptr) *closed = ended;
    return got;
  }

 private:
  static size_t lengthOf(const Bytes& v) {
    return static_cast<size_t>(static_cast<uint8_t>(v[8])) << 24 | static_cast<size_t>(static_cast<uint8_t>(v[9])) << 16 |
           static_cast<size_t>(static_cast<uint8_t>(v[10])) << 8 | static_cast<uint8_t>(v[11]);
  }
  int fd_ = -1;
};

// diRequestConnection: the extended header alone (type 0x10200, length 12).
inline Bytes requestConnection() { return Bytes("\x00\x00\x08\xA5\x00\x01\x02\x00\x00\x00\x00\x0C", 12); }

// CSSchedPing for the name, short header.
inline Bytes schedPing(const std::string& name) {
  Bytes verb(8, '\0');
  size_t length = 8 + name.size();
  verb[0] = static_cast<char>(length >> 8);
  verb[1] = static_cast<char>(length);
  verb[2] = 0x26;
  verb[3] = static_cast<char>(0xA5);
  verb[7] = static_cast<char>(name.size());
  return verb + name;
}

// The port text of a connection answer (its UCS-2 digits), empty when the
// bytes are no such answer.
inline std::string answeredPort(const Bytes& answer) {
  if (answer.size() < 36 || static_cast<uint8_t>(answer[6]) != 0x03) return "";
  std::string port;
  for (size_t i = 37; i < answer.size(); i += 2) port += answer[i];
  return port;
}

inline uint16_t resultOf(const Bytes& answer) {
  return answer.size() < 20 ? 0xFFFF
                            : static_cast<uint16_t>(static_cast<uint8_t>(answer[18]) << 8 | static_cast<uint8_t>(answer[19]));
}

// The port of the "Listening for <label> connections on port N." line, 0
// while there is none.
inline int listenerPort(const std::string& log, const std::string& label) {
  const std::string key = "Listening for " + label + " connections on port ";
  size_t at = log.find(key);
  return at == std::string::npos ? 0 : atoi(log.c_str() + at + key.size());
}

}  // namespace cad_test
