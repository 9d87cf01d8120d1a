// The benchmarks' start of vltagent as the acceptor daemon starts it (the
// port handed back through a pipe) and the GUI's sign-on to it. startAgent
// needs VLTAGENT_PROGRAM and VLT_BIN_DIR from the benchmark's build.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/agent_client.h"

namespace bench_agent {

// Starts program as the acceptor daemon starts vltagent: in dir (its working
// directory and VLT_DIR), logging to logDir, its libraries from libDir, and
// reads its port from the hand-off; 0 when it gave none within 60 seconds.
// *pid is the agent's process. Its standard error stays the caller's when
// keepStderr is set.
inline int startAgentIn(const std::string& program, const std::string& dir,
                        const std::string& logDir, const std::string& libDir, bool keepStderr,
                        pid_t* pid) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  std::vector<std::string> args = {program, std::to_string(fds[1]), "0", ""};
  std::vector<std::string> env = {"VLT_DIR=" + dir, "VLT_LOG=" + logDir,
                                  "LD_LIBRARY_PATH=" + libDir};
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
    if (!keepStderr) dup2(devNull, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(fds[1]);
  std::string text;
  for (int i = 0; i < 300 && std::count(text.begin(), text.end(), '\n') < 2; ++i) {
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

// Connects gui to the agent's port and signs on as the GUI does (identify,
// then sign-on without a password): false when either goes unanswered.
inline bool signOnAsGui(agent_test::AgentClient& gui, int port) {
  using agent_test::AgentClient;
  if (port == 0 || !gui.connectTo(port)) return false;
  gui.send(AgentClient::identify());
  if (AgentClient::typeOf(gui.receive(60)) != 0x10500u) return false;
  gui.send(AgentClient::signOn(""));
  return AgentClient::typeOf(gui.receive(60)) == 0x10700u;
}

#ifdef VLTAGENT_PROGRAM
// The build's vltagent in dir, logging there too, its console output dropped.
inline int startAgent(const std::string& dir, pid_t* pid) {
  return startAgentIn(VLTAGENT_PROGRAM, dir, dir, VLT_BIN_DIR, false, pid);
}
#endif

}  // namespace bench_agent
