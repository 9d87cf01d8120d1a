// Test support: a vltagent child started as the acceptor daemon starts it,
// the pipe's write end as argument 1, then "6150 " and the port read from
// the pipe. Every wait is bounded.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/vltc_spine_test_support.h"

namespace agent_test {

// A running vltagent with the daemon's pipe.
class AgentProcess {
 public:
  ~AgentProcess() { stop(); }
  // Starts it in dir with the environment; true with port() once the
  // hand-off arrived (30 s at most).
  bool start(const std::string& dir, const std::vector<std::string>& env,
             const std::string& input = "") {
    return start(dir, env, input, {});
  }
  // The same with option arguments after the request-file slot (argument 6
  // on).
  bool start(const std::string& dir, const std::vector<std::string>& env, const std::string& input,
             const std::vector<std::string>& optionArguments) {
    int pipeFds[2], inFds[2];
    if (pipe(pipeFds) != 0) return false;
    if (pipe(inFds) != 0) return false;
    errPath_ = dir + "/agent.stderr";
    std::vector<std::string> args = {std::to_string(pipeFds[1]), "0", ""};
    if (!optionArguments.empty()) {
      args.insert(args.end(), {"", ""});
      args.insert(args.end(), optionArguments.begin(), optionArguments.end());
    }
    vltc_test::ExecImage image(VLTAGENT_PROGRAM, args, env);
    int errFd = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_ = fork();
    if (pid_ == 0) {
      close(pipeFds[0]);
      close(inFds[1]);
      dup2(errFd, 2);
      int devNull = open("/dev/null", O_RDWR);
      dup2(inFds[0], 0);
      dup2(devNull, 1);
      vltc_test::execImageIn(dir.c_str(), image);
    }
    close(errFd);
    close(pipeFds[1]);
    close(inFds[0]);
    if (!input.empty() && write(inFds[1], input.data(), input.size()) < 0) {
      close(inFds[1]);
      return false;
    }
    close(inFds[1]);
    std::string text;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end && countLines(text) < 2) {
      pollfd p = {pipeFds[0], POLLIN, 0};
      if (poll(&p, 1, 200) != 1) continue;
      char buffer[64];
      ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    handOff_ = text;
    if (text.rfind("6150 \n", 0) != 0) return false;
    port_ = std::atoi(text.c_str() + 6);
    return port_ > 0;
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
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (waitExit(20) == -1) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& handOff() const { return handOff_; }
  std::string errors() const {
    std::ifstream in(errPath_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The hand-off text and the standard error, for a failed assertion.
  std::string report() const { return std::string("hand-off '") + handOff_ + "'\n" + errors(); }

 private:
  static int countLines(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
  }
  pid_t pid_ = -1;
  int port_ = 0;
  std::string handOff_, errPath_;
};

}  // namespace agent_test
