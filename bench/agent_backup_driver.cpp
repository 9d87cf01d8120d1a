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

#include "bench/agent_bench_support.h"
#include "tests/e2e/agent_client.h"

namespace {

using agent_test::AgentClient;
using agent_test::Bytes;
using agent_test::VerbBytes;

uint32_t u32At(const Bytes& verb, size_t at) {
  return (static_cast<uint32_t>(AgentClient::u16At(verb, at)) << 16) | AgentClient::u16At(verb, at + 2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: %s VLTAGENT INSTALL_DIR LOG_DIR FILE_SPACE PATH\n", argv[0]);
    return 2;
  }
  pid_t pid = -1;
  const int port = bench_agent::startAgentIn(argv[1], argv[2], argv[3], argv[2], true, &pid);
  AgentClient gui;
  if (!bench_agent::signOnAsGui(gui, port)) {
    fprintf(stderr, "agent_backup_driver: the agent did not start or sign on\n");
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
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
