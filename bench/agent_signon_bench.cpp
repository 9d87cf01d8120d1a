// Connect, identify and sign on through vltagent against a direct sign-on to
// vltserver (the agent signs its own server session on inside identify), and
// the agent's memory for 50 idle connections. One run; the ratio says what
// the agent's relay costs on top of the sign-on it drives.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/agent_bench_support.h"
#include "bench/api_bench_support.h"
#include "bench/ratio_reporter.h"
#include "bench/vltserver_bench_support.h"
#include "tests/e2e/agent_client.h"

namespace {

using agent_test::AgentClient;
using vltserver_bench::BenchDir;
using vltserver_bench::Server;

// Times a complete sign-on through vltagent and a direct one to vltserver, then measures how much
// the agent's memory grows with idle connections. main brings up the server and then the agent,
// and leaves their ports and the agent's process id in these globals, where the benchmarks read
// them. A port of 0 means that side did not start; its benchmark then reports an error, and the
// program still runs to its end. The memory part comes after the timing and reuses the same agent.
int serverPort = 0;
int agentPort = 0;
pid_t agentPid = -1;

// The installation of the API benchmarks, with the agent's port left to it.
bool installAgent(const std::string& dir, int port) {
  if (!api_bench::install(dir, port)) return false;
  std::ofstream(dir + "/vlt.sys", std::ios::app) << "  WEBPORTS 0 0\n";
  return true;
}

// Starts vltagent as the daemon does and reads the port from its pipe.
int startAgent(const std::string& dir) { return bench_agent::startAgent(dir, &agentPid); }

// Reads the file word by word until the VmRSS: label and returns the number after it. The result
// is -1 when the file cannot be read or has no such label.
long agentRssKiB() {
  std::ifstream status("/proc/" + std::to_string(agentPid) + "/status");
  std::string key;
  while (status >> key)
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
  return -1;
}

// Each request is sent only after the previous one got the expected answer. The caller owns the
// client, so the connection lasts beyond this call for as long as the caller keeps it.
bool agentSignOn(AgentClient& gui) {
  if (!gui.connectTo(agentPort) || !gui.send(AgentClient::identify())) return false;
  if (AgentClient::typeOf(gui.receive()) != 0x10500u) return false;
  if (!gui.send(AgentClient::signOn(""))) return false;
  return AgentClient::typeOf(gui.receive()) == 0x10700u;
}

void BM_agentConnectIdentifySignOn(benchmark::State& state) {
  if (agentPort == 0) {
    state.SkipWithError("no agent");
    return;
  }
  for (auto _ : state) {
    AgentClient gui;
    if (!agentSignOn(gui)) {
      state.SkipWithError("sign-on through the agent failed");
      return;
    }
    // The disconnect and the closedByAgent call are inside the timed loop, so they count towards
    // the agent's side of the ratio.
    gui.send(AgentClient::disconnect());
    gui.closedByAgent(10);
  }
}

void BM_directSignOn(benchmark::State& state) {
  if (serverPort == 0) {
    state.SkipWithError("no server");
    return;
  }
  for (auto _ : state) {
    int sock = vltserver_bench::connectTo(static_cast<uint16_t>(serverPort));
    vltserver_bench::VerbReader reader(sock);
    if (sock < 0 || !vltserver_bench::signOn(sock, reader)) {
      // The socket is closed on this path too, but only if connecting gave a valid descriptor.
      if (sock >= 0) close(sock);
      state.SkipWithError("direct sign-on failed");
      return;
    }
    close(sock);
  }
}

// Real time is needed because most of the work happens in the agent and server processes, which
// this process's CPU time would leave out.
BENCHMARK(BM_agentConnectIdentifySignOn)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_directSignOn)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  BenchDir dir("agent_signon_bench");
  const std::string data = dir.path + "/data";
  Server child;
  if (vltserver_bench::runCommand({VLTSERVER_PROGRAM, "register-node", "--data-dir", data, "ALPHA",
                                   "--password-file", "-"},
                                  "SECRET1\n") == 0) {
    // Seeding with the process id gives runs side by side different port sequences. A draw of
    // 25,000 gives 25,000 % 12,000 = 1,000 and so port 21000; candidates stay below 32000.
    std::mt19937 pick(static_cast<unsigned>(getpid()));
    for (int attempt = 0; attempt < 40 && serverPort == 0; ++attempt) {
      int candidate = 20000 + static_cast<int>(pick() % 12000);
      if (child.start(data, {"--auth", "off", "--funcmap", vltserver_bench::kFuncMap},
                      "127.0.0.1:" + std::to_string(candidate)))
        serverPort = candidate;
    }
  }
  // The installation needs the port the server really got, so the agent comes second and is not
  // tried without a server.
  if (serverPort != 0 && installAgent(dir.path + "/install", serverPort))
    agentPort = startAgent(dir.path + "/install");
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printf("\nConnect, identify and sign on through the agent against a direct sign-on "
         "(one run; above 1: the agent costs more):\n");
  bench::printPairRatios(reporter.times, "BM_agentConnectIdentifySignOn", "BM_directSignOn");
  if (agentPort != 0) {
    // Taken after the benchmarks, so memory the agent still holds from earlier sign-ons is in the
    // starting figure and not charged to the idle connections.
    long before = agentRssKiB();
    // Keeps the clients alive until the second reading; a client destroyed earlier would no longer
    // count as an idle connection.
    std::vector<std::unique_ptr<AgentClient>> idle;
    for (int i = 0; i < 50; ++i) {
      auto gui = std::make_unique<AgentClient>();
      // The first failed sign-on ends the filling. The average divides by the connections really
      // held: growth from 20,000 to 30,000 KiB over 50 gives 200.0 KiB each.
      if (!agentSignOn(*gui)) break;
      idle.push_back(std::move(gui));
    }
    long after = agentRssKiB();
    printf("Agent memory for %zu idle signed-on connections: %ld KiB (%ld KiB before, %.1f KiB each)\n",
           idle.size(), after, before,
           idle.empty() ? 0.0 : static_cast<double>(after - before) / static_cast<double>(idle.size()));
  }
  // Tests the process id rather than the port, so an agent that was forked but never reported a
  // port is stopped and reaped as well.
  if (agentPid > 0) {
    kill(agentPid, SIGTERM);
    waitpid(agentPid, nullptr, 0);
  }
  return 0;
}
