// Test support: a child process whose controlling terminal is a
// pseudo-terminal (forkpty), typed at as a person would; its result line
// comes back through a pipe. Waits are bounded (20 s).
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace admin_test {

constexpr int kWaitSeconds = 20;

// A child on a pseudo-terminal; its result line goes back through a pipe.
class PtyChild {
 public:
  // body runs in the child; what it returns is the result line.
  explicit PtyChild(const std::function<std::string()>& body) {
    int result[2];
    if (pipe(result) != 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      close(result[0]);
      std::string line = body();
      (void)!write(result[1], line.data(), line.size());
      _exit(0);
    }
    close(result[1]);
    result_ = result[0];
  }
  ~PtyChild() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (result_ >= 0) close(result_);
  }
  bool started() const { return pid_ > 0 && master_ >= 0; }
  // Reads the terminal until it shows text (true) or the time is up.
  bool expect(const std::string& text) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
    while (screen.find(text, seen_) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd p = {master_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char buffer[512];
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) return false;
      screen.append(buffer, static_cast<size_t>(n));
    }
    seen_ = screen.find(text, seen_) + text.size();
    return true;
  }
  void type(const std::string& text) { (void)!write(master_, text.data(), text.size()); }
  // Types at a password prompt once the read has switched echo off (and so
  // has discarded what was typed ahead): false when it does not in time.
  bool typeSecret(const std::string& text) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
    for (;;) {
      termios modes{};
      if (tcgetattr(master_, &modes) == 0 && (modes.c_lflag & ECHO) == 0) break;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    type(text);
    return true;
  }
  // The child's result line, after it ended (empty when it did not in time).
  std::string result() {
    std::string line;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p[2] = {{result_, POLLIN, 0}, {master_, POLLIN, 0}};
      if (poll(p, 2, 200) <= 0) continue;
      char buffer[512];
      if (p[1].revents & POLLIN) {
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) screen.append(buffer, static_cast<size_t>(n));
      }
      if (p[0].revents & (POLLIN | POLLHUP)) {
        ssize_t n = read(result_, buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<size_t>(n));
      }
    }
    int status = 0;
    auto reap = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() > reap) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        status = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    exitCode_ = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = 0;
    return line;
  }
  // The child's exit code once result() returned; -1 when it was killed.
  int exitCode() const { return exitCode_; }
  std::string screen;

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  int result_ = -1;
  int exitCode_ = -1;
  size_t seen_ = 0;
};

}  // namespace admin_test
