// The TCP/IP communication method against a plain send/recv loop over
// loopback: 512 MiB moved in verbs of 32 KiB and of 1 MiB (commWrite and
// commFlush on one side, commRead on the other), and 4-byte round trips.
// Prints MB/s (10^6 bytes per second) and CPU seconds per MB of the process
// for each, and the ratio of ours to the plain loop (above 1: ours is
// faster), all from one run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "common/comm/comm_object.h"
#include "common/comm/tcp_method.h"
#include "common/platform/comm_loader.h"
#include "common/platform/threads.h"

namespace {

constexpr uint64_t kTotal = 512ull << 20;
constexpr int kRoundTrips = 20000;

using Clock = std::chrono::steady_clock;

double cpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Figures {
  double rate = 0;      // MB/s, or round trips per second
  double cpuPerMb = 0;  // CPU seconds per MB
};

// A connected pair of the TCP/IP method: client and accepted end.
struct MethodPair {
  std::unique_ptr<Comm_p> listener = std::make_unique<Comm_p>();
  std::unique_ptr<Comm_p> client = std::make_unique<Comm_p>();
  std::unique_ptr<Comm_p> server = std::make_unique<Comm_p>();
  bool ok = false;
  MethodPair() {
    for (Comm_p* c : {listener.get(), client.get(), server.get()}) {
      commNewCommLoad(c);
      commLoad(c, 1);
      c->commInfo.tcp.buffSize = 32768;
    }
    listener->commInfo.tcp.clientPort = 0;
    if (commInitInbound(listener.get(), 0) != 0) return;
    client->commInfo.tcp.serverPort = listener->tcp.port;
    snprintf(client->commInfo.tcp.serverAddress, kTcpAddressSize, "127.0.0.1");
    if (commOpen(client.get()) != 0) return;
    Comm_p* inbound = server.get();
    ok = commAcceptInbound(listener.get(), &inbound, 1, 10, 0) == 0;
  }
  ~MethodPair() {
    commClose(client.get());
    commClose(server.get());
    commTerminateInbound(listener.get());
  }
};

// A connected pair of plain sockets.
struct PlainPair {
  int client = -1;
  int server = -1;
  PlainPair() {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    client = socket(AF_INET, SOCK_STREAM, 0);
    connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    server = accept(listener, nullptr, nullptr);
    close(listener);
  }
  ~PlainPair() {
    close(client);
    close(server);
  }
};

bool sendAll(int fd, const uint8_t* data, size_t n) {
  while (n > 0) {
    ssize_t put = send(fd, data, n, MSG_NOSIGNAL);
    if (put <= 0) return false;
    data += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

bool recvAll(int fd, uint8_t* data, size_t n) {
  while (n > 0) {
    ssize_t got = recv(fd, data, n, 0);
    if (got <= 0) return false;
    data += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

Figures finish(Clock::time_point start, double cpuStart, double units, double megabytes) {
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  Figures f;
  f.rate = seconds > 0 ? units / seconds : 0;
  f.cpuPerMb = megabytes > 0 ? (cpuSeconds() - cpuStart) / megabytes : 0;
  return f;
}

Figures methodStream(uint32_t verb) {
  MethodPair pair;
  if (!pair.ok) return {};
  std::vector<uint8_t> out(verb, 0x5A);
  uint64_t count = kTotal / verb;
  Clock::time_point start = Clock::now();
  double cpu = cpuSeconds();
  std::thread reader([&] {
    std::vector<uint8_t> in(verb);
    for (uint64_t i = 0; i < count; ++i)
      if (commRead(pair.server.get(), in.data(), verb) != 0) return;
  });
  for (uint64_t i = 0; i < count; ++i) {
    if (commWrite(pair.client.get(), out.data(), verb) != 0) break;
    if (commFlush(pair.client.get(), nullptr, 0) != 0) break;
  }
  reader.join();
  double mb = static_cast<double>(count * verb) / 1e6;
  return finish(start, cpu, mb, mb);
}

Figures plainStream(uint32_t verb) {
  PlainPair pair;
  std::vector<uint8_t> out(verb, 0x5A);
  uint64_t count = kTotal / verb;
  Clock::time_point start = Clock::now();
  double cpu = cpuSeconds();
  std::thread reader([&] {
    std::vector<uint8_t> in(verb);
    for (uint64_t i = 0; i < count; ++i)
      if (!recvAll(pair.server, in.data(), verb)) return;
  });
  for (uint64_t i = 0; i < count; ++i)
    if (!sendAll(pair.client, out.data(), verb)) break;
  reader.join();
  double mb = static_cast<double>(count * verb) / 1e6;
  return finish(start, cpu, mb, mb);
}

Figures methodRoundTrips() {
  MethodPair pair;
  if (!pair.ok) return {};
  Clock::time_point start = Clock::now();
  double cpu = cpuSeconds();
  std::thread echo([&] {
    uint8_t verb[4];
    for (int i = 0; i < kRoundTrips; ++i) {
      if (commRead(pair.server.get(), verb, 4) != 0) return;
      if (commWrite(pair.server.get(), verb, 4) != 0 ||
          commFlush(pair.server.get(), nullptr, 0) != 0)
        return;
    }
  });
  uint8_t verb[4] = {0x00, 0x04, 0x14, 0xA5};
  for (int i = 0; i < kRoundTrips; ++i) {
    // The read flushes the pending verb first.
    if (commWrite(pair.client.get(), verb, 4) != 0) break;
    if (commRead(pair.client.get(), verb, 4) != 0) break;
  }
  echo.join();
  return finish(start, cpu, kRoundTrips, kRoundTrips * 8 / 1e6);
}

Figures plainRoundTrips() {
  PlainPair pair;
  Clock::time_point start = Clock::now();
  double cpu = cpuSeconds();
  std::thread echo([&] {
    uint8_t verb[4];
    for (int i = 0; i < kRoundTrips; ++i)
      if (!recvAll(pair.server, verb, 4) || !sendAll(pair.server, verb, 4)) return;
  });
  uint8_t verb[4] = {0x00, 0x04, 0x14, 0xA5};
  for (int i = 0; i < kRoundTrips; ++i)
    if (!sendAll(pair.client, verb, 4) || !recvAll(pair.client, verb, 4)) break;
  echo.join();
  return finish(start, cpu, kRoundTrips, kRoundTrips * 8 / 1e6);
}

void print(const char* what, const char* unit, const Figures& ours, const Figures& plain) {
  printf("%-22s ours %10.1f %s (%.5f CPU s/MB)  plain %10.1f %s (%.5f CPU s/MB)  ratio %.2f\n",
         what, ours.rate, unit, ours.cpuPerMb, plain.rate, unit, plain.cpuPerMb,
         plain.rate > 0 ? ours.rate / plain.rate : 0.0);
}

}  // namespace

int main() {
  psSetThreadMode(1);
  commMutexInit();
  commInitGlobalFuncTable();
  print("32 KiB verbs", "MB/s", methodStream(32768), plainStream(32768));
  print("1 MiB verbs", "MB/s", methodStream(1u << 20), plainStream(1u << 20));
  print("4-byte round trips", "rt/s", methodRoundTrips(), plainRoundTrips());
  commGlobalTerminate();
  commMutexDestroy();
  return 0;
}
