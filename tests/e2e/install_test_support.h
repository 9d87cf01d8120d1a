// Test support: this build installed with cmake --install into a scratch
// prefix, and shell commands run on a pseudo-terminal as a person at a
// terminal runs them, with the password typed at every prompt that switches
// the echo off. Every wait is bounded.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace install_test {

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text as one word of a shell command line.
inline std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// What a run on the terminal left.
struct TerminalRun {
  int exitCode = -1;       // -1: not started, or killed when the time was up
  std::string transcript;  // everything the terminal showed
  int prompts = 0;         // password prompts answered
};

// Runs the script with bash in dir, with exactly the environment env, its
// standard streams on a pseudo-terminal of its own. Whenever a program
// switches the terminal's echo off and keeps reading whole lines (a password
// prompt; a program that waits for single keys switches both off) the text
// password() gives is typed, followed by a line end. The script has seconds to end;
// then everything it left running (its background jobs share its process
// group) is ended with it.
inline TerminalRun runOnTerminal(const std::string& script, const std::string& dir,
                                 const std::vector<std::string>& env,
                                 const std::function<std::string()>& password, int seconds) {
  TerminalRun run;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return run;
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    // env -i sets exactly the environment given, then runs bash.
    std::vector<std::string> args = {"/usr/bin/env", "-i"};
    args.insert(args.end(), env.begin(), env.end());
    args.insert(args.end(), {"/bin/bash", "-c", script});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool answered = false;  // the prompt in progress has had its answer
  bool ended = false;
  int status = 0;
  auto drain = [&](int ms) {
    pollfd p = {master, POLLIN, 0};
    while (poll(&p, 1, ms) == 1) {
      char buffer[4096];
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) return;  // EIO once no process holds the terminal
      run.transcript.append(buffer, static_cast<size_t>(n));
      ms = 0;
    }
  };
  while (!ended && std::chrono::steady_clock::now() < end) {
    drain(20);
    termios modes{};
    if (tcgetattr(master, &modes) == 0) {
      bool silent = (modes.c_lflag & ECHO) == 0 && (modes.c_lflag & ICANON) != 0;
      if (silent && !answered) {
        std::string answer = password() + "\n";
        (void)!write(master, answer.data(), answer.size());
        ++run.prompts;
      }
      answered = silent;
    }
    ended = waitpid(pid, &status, WNOHANG) == pid;
  }
  drain(100);
  kill(-pid, SIGKILL);
  if (!ended) waitpid(pid, &status, 0);
  close(master);
  run.exitCode = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The environment the install runs with: the caller's PATH with cmake's
// own directory first.
inline std::vector<std::string> installEnvironment() {
  std::string cmake = VLT_CMAKE_COMMAND;
  std::string path = cmake.substr(0, cmake.rfind('/'));
  const char* inherited = getenv("PATH");
  path += ":" + std::string(inherited != nullptr ? inherited : "/usr/bin:/bin");
  return {"PATH=" + path, "HOME=/nonexistent"};
}

// Installs this build into prefix with cmake --install: its exit code, and
// what it printed in output.
inline int installBuild(const std::string& prefix, std::string* output) {
  std::string command = shellQuoted(VLT_CMAKE_COMMAND) + " --install " +
                        shellQuoted(VLT_BUILD_DIR) + " --prefix " + shellQuoted(prefix);
  TerminalRun run = runOnTerminal(command, "/", installEnvironment(), [] { return ""; }, 240);
  *output = run.transcript;
  return run.exitCode;
}

}  // namespace install_test
