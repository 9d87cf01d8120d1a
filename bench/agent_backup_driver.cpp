// One selective backup of a tree through vltagent, for
// bench/agent_backup_bench.sh: starts the agent as the acceptor daemon does
// (the hand-off pipe as its first argument) in the installation directory,
// signs on as the GUI does, sends one diBackup (type 2, finished 1, confirms
// 0, subdirectories included) and reads the agent's answers to its diEndTxn.
// Prints "seconds objects vote reason peak-RSS-KiB" of that one backup and
// of the agent's whole life.
//
//   agent_backup_driver VLTAGENT INSTALL_DIR LOG_DIR FILE_SPACE PATH
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/e2e/agent_client.h"

namespace {

using agent_test::AgentClient;
using agent_test::Bytes;
using agent_test::VerbBytes;

uint32_t u32At(const Bytes& verb, size_t at) {
  return (static_cast<uint32_t>(AgentClient::u16At(verb, at)) << 16) | AgentClient::u16At(verb, at + 2);
}

// The agent's port from its hand-off ("6150 \n" then the port), 0 when
// none came within 60 seconds.
int handOff(int fd) {
  std::string text;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    if (lines >= 2) break;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 200) != 1) continue;
    char buffer[64];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  if (text.rfind("6150 \n", 0) != 0) return 0;
  return std::atoi(text.c_str() + 6);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: %s VLTAGENT INSTALL_DIR LOG_DIR FILE_SPACE PATH\n", argv[0]);
    return 2;
  }
  int fds[2];
  if (pipe(fds) != 0) return 1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The agent's own console output is not the driver's.
    int devNull = open("/dev/null", O_RDWR);
    if (devNull >= 0) {
      dup2(devNull, 0);
      dup2(devNull, 1);
    }
    if (chdir(argv[2]) != 0) _exit(127);
    setenv("VLT_DIR", argv[2], 1);
    setenv("VLT_LOG", argv[3], 1);
    setenv("LD_LIBRARY_PATH", argv[2], 1);
    std::string fd = std::to_string(fds[1]);
    execl(argv[1], argv[1], fd.c_str(), "0", "", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  const int port = handOff(fds[0]);
  close(fds[0]);
  AgentClient gui;
  if (port == 0 || !gui.connectTo(port)) {
    fprintf(stderr, "agent_backup_driver: the agent did not start\n");
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return 1;
  }
  gui.send(AgentClient::identify());
  Bytes answer = gui.receive(60);
  gui.send(AgentClient::signOn(""));
  Bytes signOn = gui.receive(60);
  if (AgentClient::typeOf(answer) != 0x10500u || AgentClient::typeOf(signOn) != 0x10700u) {
    fprintf(stderr, "agent_backup_driver: no sign-on\n");
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return 1;
  }
  VerbBytes backup(0x12500, 186, 186);
  backup.ucs(20, argv[4]).ucs(24, argv[5]).ucs(28, "/*").u8(32, 2).u8(33, 1).u8(34, 1);
  backup.u8(35, 1).u8(69, 1);
  const auto start = std::chrono::steady_clock::now();
  gui.send(VerbBytes(0x10B00, 30, 30).str());
  gui.send(backup.str());
  uint32_t objects = 0;
  int vote = -1, reason = -1;
  for (;;) {
    Bytes verb = gui.receive(3600);
    if (verb.empty()) break;
    const uint32_t type = AgentClient::typeOf(verb);
    if (type == 0x13A00u) objects = u32At(verb, 19);
    if (type == 0x10C00u) {
      vote = static_cast<unsigned char>(verb[14]);
      reason = AgentClient::u16At(verb, 15);
      break;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  gui.send(AgentClient::shutdownAgent());
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  printf("%.2f %u %d %d %ld\n", seconds, objects, vote, reason, usage.ru_maxrss);
  return vote == 1 && reason == 0 ? 0 : 1;
}
