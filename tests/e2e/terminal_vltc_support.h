// Test support: vltc on a pseudo-terminal, typed at as a person would, with
// every wait bounded by kWaitSeconds.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/e2e/vltc_spine_test_support.h"

namespace vltc_test {

// vltc on a pseudo-terminal, typed at as a person would: what it shows is
// gathered into screen.
class TerminalVltc {
 public:
  TerminalVltc(const std::string& dir, const std::vector<std::string>& args,
               std::vector<std::string> env, const winsize* size = nullptr) {
    env.push_back("TERM=xterm");
    pid_ = forkpty(&master_, nullptr, nullptr, size);
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      std::vector<char*> envp;
      for (std::string& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      std::vector<std::string> words = {VLTC_PROGRAM};
      words.insert(words.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      execve(VLTC_PROGRAM, argv.data(), envp.data());
      _exit(127);
    }
  }
  ~TerminalVltc() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  // Waits for the text after what was seen already.
  bool expect(const std::string& text) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
    while (screen.find(text, seen_) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      pump(200);
    }
    seen_ = screen.find(text, seen_) + text.size();
    return true;
  }
  // Types once the terminal reads lines again (echo on), so that nothing
  // typed is flushed by a change of its modes.
  bool type(const std::string& text) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
    for (;;) {
      termios modes{};
      if (tcgetattr(master_, &modes) == 0 && (modes.c_lflag & ICANON) != 0) break;
      if (std::chrono::steady_clock::now() > end) return false;
      pump(10);
    }
    pump(100);
    return write(master_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // Types once the terminal reads keys without echo (the editor's raw mode
  // or a password read), so that nothing typed is echoed by the terminal.
  bool typeUnechoed(const std::string& text) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
    for (;;) {
      termios modes{};
      if (tcgetattr(master_, &modes) == 0 && (modes.c_lflag & ECHO) == 0) break;
      if (std::chrono::steady_clock::now() > end) return false;
      pump(10);
    }
    return write(master_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // The exit code, or -1 when the process did not end in time.
  int finish() {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() > end) return -1;
      pump(20);
    }
    pid_ = 0;
    pump(0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string screen;

 private:
  void pump(int ms) {
    pollfd p = {master_, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return;
    char buffer[1024];
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) screen.append(buffer, static_cast<size_t>(n));
  }
  pid_t pid_ = -1;
  int master_ = -1;
  size_t seen_ = 0;
};

}  // namespace vltc_test
