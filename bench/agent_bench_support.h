// The benchmarks' start of vltagent as the acceptor daemon starts it: the
// port handed back through a pipe. VLTAGENT_PROGRAM and VLT_BIN_DIR come from
// the benchmark's build.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench_agent {

// Starts the agent in dir (its VLT_DIR and VLT_LOG) and reads its port; 0
// when it gave none within 30 seconds. *pid is the agent's process.
inline int startAgent(const std::string& dir, pid_t* pid) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  std::vector<std::string> args = {VLTAGENT_PROGRAM, std::to_string(fds[1]), "0", ""};
  std::vector<std::string> env = {"VLT_DIR=" + dir, "VLT_LOG=" + dir,
                                  std::string("LD_LIBRARY_PATH=") + VLT_BIN_DIR};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  *pid = fork();
  if (*pid == 0) {
    close(fds[0]);
    int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(devNull, 1);
    dup2(devNull, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(fds[1]);
  std::string text;
  for (int i = 0; i < 150 && std::count(text.begin(), text.end(), '\n') < 2; ++i) {
    pollfd p = {fds[0], POLLIN, 0};
    if (poll(&p, 1, 200) != 1) continue;
    char buffer[64];
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  return text.rfind("6150 \n", 0) == 0 ? atoi(text.c_str() + 6) : 0;
}

}  // namespace bench_agent
