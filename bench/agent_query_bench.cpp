// diBackQry of 200,000 active objects through vltagent (confirmations every
// second and none) against reading the same list straight from vltserver
// with BackActiveQry on a raw socket. Prints objects per second, the agent's
// CPU per object and the time ratios, from one run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/agent_bench_support.h"
#include "bench/api_bench_support.h"
#include "bench/vltserver_bench_support.h"
#include "common/comm/inter_client_test_support.h"
#include "tests/e2e/agent_client.h"

namespace {

using agent_test::AgentClient;
using ic_test::Bytes;
using ic_test::VerbBytes;
using namespace vltserver_bench;

// Measures how fast a list of active objects arrives straight from vltserver and how fast through
// vltagent. main registers the node, seeds its catalogue and starts the server, then times the
// direct list as the reference. Next it installs an agent for that server's port and runs the same
// query twice over one signed-on connection. Ratios are printed only when the direct list and both
// agent lists delivered exactly kObjects objects. agentPid is shared by the start, the CPU
// readings and the final shutdown.
constexpr int kObjects = 200000;
constexpr uint32_t kFsId = 1;

// An attribute record in network form: header 8.9 of 22 bytes and the
// platform part of form 8 (114 bytes), a regular file.
std::string objInfo() {
  // The bytes not listed are zero, and 22 + 114 gives the array's 136. The string is built with an
  // explicit length because the record contains zero bytes.
  uint8_t r[136] = {8, 9, 22, 0, 114, 12, 7, 1};
  // In a big-endian number whose last byte is at 16, a 4 in this place counts 4 * 256 = 1024.
  r[15] = 4;  // size 1024
  r[17] = 1;  // type
  r[22] = 8;
  return std::string(reinterpret_cast<char*>(r), sizeof r);
}

bool seed(const std::string& catalogue) {
  return vltserver_bench::seedActiveFiles(catalogue, kObjects, kFsId, objInfo(), "/file%06d.dat");
}

// Stays -1 until an agent is forked. It must be tested for a positive value before kill, because
// kill with -1 signals every process the user may reach.
pid_t agentPid = -1;

int startAgent(const std::string& dir) { return bench_agent::startAgent(dir, &agentPid); }

// The agent's user and system CPU seconds so far.
double agentCpuSeconds() {
  std::ifstream in("/proc/" + std::to_string(agentPid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may itself hold spaces or parentheses, so counting starts
  // after the last closing one. Skipping two characters then lands on field 3, the process state.
  size_t at = text.rfind(')');
  if (at == std::string::npos) return 0;
  std::istringstream fields(text.substr(at + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoul(field);
    if (i == 15) stime = std::stoul(field);
  }
  // The counters are in clock ticks: at 100 ticks a second, 250 ticks are 2.5 seconds. Shorter
  // differences than one tick do not show.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

Bytes backQry(uint16_t confirms) {
  return VerbBytes(0x11300, 119, 119)
      .u16(12, 1)
      .u16(14, confirms)
      .ucs(16, "ALPHA")
      .ucs(20, "/")
      .u32(24, kFsId)
      .u8(28, 0xFF)
      .ucs(29, "*")
      .ucs(33, "*")
      .u8(49, 1)
      .u8(101, 1)
      .str();
}

struct AgentRun {
  long objects = 0;
  int confirms = 0;
  double seconds = 0;
  double cpu = 0;
};

// Opens a transaction, sends the query and counts answers until 0x10C00 ends it. A verb of an
// unexpected type fails the run at once. The counts are kept in run even on failure, so main can
// print how far the list came.
bool runAgentQuery(AgentClient& gui, uint16_t confirms, AgentRun* run) {
  double cpuBefore = agentCpuSeconds();
  auto start = Clock::now();
  if (!gui.send(VerbBytes(0x10B00, 30, 30).u16(12, 1).str()) || !gui.send(backQry(confirms)))
    return false;
  for (;;) {
    Bytes verb = gui.receive(120);
    uint32_t type = AgentClient::typeOf(verb);
    if (type == 0x11400u) {
      ++run->objects;
    } else if (type == 0x10D00u) {
      ++run->confirms;
      // Each 0x10D00 is answered on the same connection before the next verb is read, so these
      // round trips are part of the measured time.
      if (!gui.send(VerbBytes(0x12000, 32, 32).u16(12, 1).u16(14, 1).str())) return false;
    } else if (type == 0x10C00u) {
      break;
    } else {
      return false;
    }
  }
  run->seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The difference covers the agent process alone; the server's CPU time is not in it.
  run->cpu = agentCpuSeconds() - cpuBefore;
  return run->objects == kObjects;
}

}  // namespace

int main() {
  // Writing to a server or agent that has gone then returns an error instead of ending the
  // benchmark.
  signal(SIGPIPE, SIG_IGN);
  BenchDir dir("agent_query_bench");
  if (dir.path.empty()) return 0;
  const std::string data = dir.path + "/data";
  printf("diBackQry of %d objects through vltagent against BackActiveQry of the same list "
         "read straight from vltserver (one run):\n", kObjects);
  // The order matters: the node is registered first, and a failure there skips the seeding.
  if (runCommand({VLTSERVER_PROGRAM, "register-node", "--data-dir", data, "ALPHA"}, "Secret1\n") !=
          0 ||
      !seed(data + "/catalogue.db")) {
    printf("  could not seed the catalogue\n");
    return 0;
  }
  // A port the agent's options can name (1 to 32767), no authentication and
  // the map that takes the raw sign-on below.
  Server server;
  int port = 0;
  for (int attempt = 0; attempt < 40 && port == 0; ++attempt) {
    // Candidates run from 20000 to 31999. With process id 4321 the first is 24321 and the next
    // 24418, so a port in use is left behind at the following attempt.
    int candidate = 20000 + (getpid() + attempt * 97) % 12000;
    if (server.start(data, {"--auth", "off", "--funcmap", kFuncMap},
                     "127.0.0.1:" + std::to_string(candidate)))
      port = candidate;
  }
  if (port == 0) {
    printf("  vltserver did not start\n");
    return 0;
  }

  // The reference: the raw answers of BackActiveQry.
  int sock = connectTo(server.port);
  VerbReader reader(sock);
  if (sock < 0 || !signOn(sock, reader)) {
    printf("  could not sign on\n");
    return 0;
  }
  // The first two bytes are the verb's own length, 9. The file space number fills four bytes, high
  // byte first, and only its last byte is taken from kFsId, which must therefore fit in one byte.
  const uint8_t query[9] = {0x00, 0x09, 0x60, 0xA5, 0, 0, 0, kFsId, 1};
  auto start = Clock::now();
  if (!writeAll(sock, query, sizeof query)) return 0;
  long answers = 0;
  uint32_t type = 0, length = 0;
  while (reader.next(&type, &length) && type != 0x13) ++answers;
  double direct = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(sock);
  // The loop also ends when the connection fails, so only a full count makes the direct time
  // usable as a reference.
  if (answers != kObjects) {
    printf("  the direct list ended after %ld answers\n", answers);
    return 0;
  }

  const std::string install = dir.path + "/install";
  if (!api_bench::install(install, port)) return 0;
  // Appending keeps the options that install has written. This has to happen before the agent
  // starts.
  std::ofstream(install + "/vlt.sys", std::ios::app) << "  WEBPORTS 0 0\n";
  int agentPort = startAgent(install);
  AgentClient gui;
  if (agentPort == 0 || !gui.connectTo(agentPort) || !gui.send(AgentClient::identify()) ||
      AgentClient::typeOf(gui.receive()) != 0x10500u || !gui.send(AgentClient::signOn("")) ||
      AgentClient::typeOf(gui.receive()) != 0x10700u) {
    printf("  could not sign on through the agent\n");
  } else {
    AgentRun none, every;
    // The second run is skipped when the first falls short, and its count then prints as 0.
    bool ok = runAgentQuery(gui, 0, &none) && runAgentQuery(gui, 1, &every);
    if (!ok) {
      printf("  the agent's list ended after %ld and %ld objects\n", none.objects, every.objects);
    } else {
      printf("  direct BackActiveQry     %10.0f objects/s\n", kObjects / direct);
      // For example, 1 second of CPU over 200,000 objects prints as 5.00 us per object.
      printf("  agent, confirms 0        %10.0f objects/s   agent CPU %6.2f us/object\n",
             kObjects / none.seconds, 1e6 * none.cpu / kObjects);
      printf("  agent, confirms 1        %10.0f objects/s   agent CPU %6.2f us/object (%d diConfirm)\n",
             kObjects / every.seconds, 1e6 * every.cpu / kObjects, every.confirms);
      printf("  time ratio confirms 0 %5.2f, confirms 1 %5.2f (above 1: the agent is slower)\n",
             none.seconds / direct, every.seconds / direct);
    }
  }
  if (agentPid > 0) {
    kill(agentPid, SIGTERM);
    waitpid(agentPid, nullptr, 0);
  }
  return 0;
}
