// A restore of many single files through vltagent, for
// bench/agent_restore_bench.sh: starts the agent as the acceptor daemon does
// (the hand-off pipe as its first argument) in the installation directory,
// signs on as the GUI does and sends, in one transaction, one diRestore per
// file (type 1, finished 1 on the last, confirms 0; the file's name as given,
// no wildcard, no query behind it) of the files PATH/fNNNNN
// of the file space, into DEST. Prints "first-file-seconds total-seconds
// vote reason peak-RSS-KiB": the time until the first file is back below
// DEST, the time to
// the agent's diEndTxn, and the agent's peak memory over its life.
//
//   agent_restore_driver VLTAGENT INSTALL_DIR LOG_DIR FILE_SPACE PATH DEST COUNT
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/agent_bench_support.h"
#include "tests/e2e/agent_client.h"

namespace {

using agent_test::AgentClient;
using agent_test::Bytes;
using agent_test::VerbBytes;

// The resident memory of a process in KiB, 0 when it cannot be read.
long rssKiB(pid_t pid) {
  FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr) return 0;
  char line[256];
  long kib = 0;
  while (fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "VmRSS: %ld", &kib) == 1) break;
  fclose(f);
  return kib;
}

std::string fileName(int i) {
  char name[16];
  snprintf(name, sizeof name, "/f%05d", i);
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    fprintf(stderr, "usage: %s VLTAGENT INSTALL_DIR LOG_DIR FILE_SPACE PATH DEST COUNT\n",
            argv[0]);
    return 2;
  }
  const int count = std::atoi(argv[7]);
  if (count < 1) return 2;
  // A stopped agent must not take the driver with it.
  signal(SIGPIPE, SIG_IGN);
  pid_t pid = -1;
  const int port = bench_agent::startAgentIn(argv[1], argv[2], argv[3], argv[2], true, &pid);
  AgentClient gui;
  if (!bench_agent::signOnAsGui(gui, port)) {
    fprintf(stderr, "agent_restore_driver: the agent did not start or sign on\n");
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    return 1;
  }
  // The node's one file space (the tree's) by its number.
  gui.send(VerbBytes(0x10B00, 30, 30).u16(12, 1).str());
  gui.send(VerbBytes(0x11500, 47, 47).u16(12, 1).ucs(14, "*").u16(18, 0).u8(22, 0).ucs(23, "BENCH").str());
  uint32_t fsID = 0;
  for (;;) {
    Bytes verb = gui.receive(60);
    if (verb.empty() || AgentClient::typeOf(verb) == 0x10C00u) break;
    if (fsID == 0 && verb.size() >= 30)
      fsID = (static_cast<uint32_t>(AgentClient::u16At(verb, 26)) << 16) |
             AgentClient::u16At(verb, 28);
  }
  if (fsID == 0) {
    fprintf(stderr, "agent_restore_driver: the node has no file space\n");
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return 1;
  }
  const std::string dest = std::string(argv[6]) + "/";
  // A file named alone comes back directly below the destination.
  const std::string first = std::string(argv[6]) + fileName(0);
  const auto start = std::chrono::steady_clock::now();
  std::atomic<bool> done{false};
  std::atomic<double> firstSeconds{-1};
  // The machine is shared: an agent past the memory limit (MiB, the
  // environment's BENCH_AGENT_RSS_LIMIT_MB, 4096 by default) is stopped and
  // the run reported as such.
  const char* limitText = std::getenv("BENCH_AGENT_RSS_LIMIT_MB");
  const long limitKiB = (limitText != nullptr ? std::atol(limitText) : 4096) * 1024;
  std::atomic<long> stoppedAt{0};
  std::thread watcher([&] {
    struct stat st {};
    int tick = 0;
    while (!done.load()) {
      if (firstSeconds.load() < 0 && stat(first.c_str(), &st) == 0)
        firstSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                           .count();
      if (++tick % 100 == 0) {
        long rss = rssKiB(pid);
        if (rss > limitKiB) {
          stoppedAt = rss;
          kill(pid, SIGKILL);
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // The requests go from a thread of their own: the agent may answer while
  // they are still being sent.
  std::thread sender([&] {
    gui.send(VerbBytes(0x10B00, 30, 30).u16(12, 1).str());
    for (int i = 0; i < count; ++i) {
      Bytes verb = VerbBytes(0x11900, 297, 297)
                       .u16(12, 1)
                       .ucs(14, "BENCH")
                       .ucs(20, argv[4])
                       .ucs(24, argv[5])
                       .ucs(28, fileName(i))
                       .ucs(32, dest)
                       .u8(36, 1)
                       .u32(37, 0)  // the name as given (2 would be the whole directory)
                       .u8(41, i + 1 == count ? 1 : 0)
                       .u32(42, fsID)
                       .u8(79, 0)  // no wildcard, no subdirectories
                       .u8(80, 0)
                       .u8(81, 0)
                       .u8(84, 2)
                       .u8(89, 1)
                       .str();
      if (!gui.send(verb)) return;
    }
  });
  int vote = -1, reason = -1;
  for (;;) {
    Bytes verb = gui.receive(3600);
    if (verb.empty()) break;
    const uint32_t type = AgentClient::typeOf(verb);
    if (type == 0x10D00u) gui.send(VerbBytes(0x12000, 32, 32).u16(12, 1).u16(14, 1).str());
    if (type == 0x10C00u) {
      vote = static_cast<unsigned char>(verb[14]);
      reason = AgentClient::u16At(verb, 15);
      break;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  done = true;
  sender.join();
  watcher.join();
  gui.send(AgentClient::shutdownAgent());
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (stoppedAt.load() != 0)
    fprintf(stderr, "agent_restore_driver: the agent passed %ld KiB (%ld KiB) and was stopped\n",
            limitKiB, stoppedAt.load());
  printf("%.3f %.2f %d %d %ld\n", firstSeconds.load(), seconds, vote, reason, usage.ru_maxrss);
  return vote == 1 && reason == 0 ? 0 : 1;
}
