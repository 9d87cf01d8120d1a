// Ping round trips per second through vltserver on loopback (a child
// process, its session thread, the server verb codec and the TCP/IP method
// on its side) against a raw-socket echo of the same 4-byte verb on a
// thread of this process. The client end is the same raw socket loop in
// both, so the ratio is the server's own cost per verb. One run.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/ratio_reporter.h"
#include "bench/vltserver_bench_support.h"

namespace {

using vltserver_bench::connectTo;
using vltserver_bench::writeAll;

constexpr uint8_t kPing[4] = {0x00, 0x04, 0x18, 0xA5};

bool readAll(int fd, uint8_t* data, size_t length) {
  while (length > 0) {
    ssize_t n = ::recv(fd, data, length, 0);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// vltserver serve on a fresh data directory, removed after the server ended.
struct Server {
  vltserver_bench::BenchDir dir{"vltserver_bench"};  // declared first, so removed after the child is gone
  vltserver_bench::Server child;
  uint16_t port = 0;
  bool start() {
    if (dir.path.empty() || !child.start(dir.path + "/data", {})) return false;
    port = child.port;
    return true;
  }
};

Server* server = nullptr;

void BM_pingThroughVltserver(benchmark::State& state) {
  int sock = server != nullptr ? connectTo(server->port) : -1;
  if (sock < 0) {
    state.SkipWithError("vltserver did not start");
    return;
  }
  uint8_t answer[4];
  for (auto _ : state) {
    if (!writeAll(sock, kPing, 4) || !readAll(sock, answer, 4) || answer[2] != 0x18) {
      state.SkipWithError("the Ping was not answered");
      break;
    }
  }
  ::close(sock);
}

void BM_rawEcho(benchmark::State& state) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), size);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  int sock = connectTo(ntohs(address.sin_port));
  int peer = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  int one = 1;
  ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::thread echo([peer] {
    uint8_t verb[4];
    while (readAll(peer, verb, 4) && writeAll(peer, verb, 4)) {
    }
  });
  uint8_t answer[4];
  for (auto _ : state) {
    if (!writeAll(sock, kPing, 4) || !readAll(sock, answer, 4)) {
      state.SkipWithError("the echo stopped");
      break;
    }
  }
  ::shutdown(sock, SHUT_RDWR);
  echo.join();
  ::close(sock);
  ::close(peer);
}

BENCHMARK(BM_pingThroughVltserver)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_rawEcho)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  Server child;
  if (child.start()) server = &child;
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto ours = reporter.times.find("BM_pingThroughVltserver/real_time");
  auto raw = reporter.times.find("BM_rawEcho/real_time");
  printf("\nPing round trips through vltserver against a raw-socket echo (one run):\n");
  if (ours == reporter.times.end() || raw == reporter.times.end() || ours->second <= 0 ||
      raw->second <= 0) {
    printf("  could not run\n");
    return 0;
  }
  double oursRate = 1e6 / ours->second, rawRate = 1e6 / raw->second;
  printf("  vltserver %10.0f rt/s   raw echo %10.0f rt/s   ratio %6.2f (above 1: ours costs more)\n",
         oursRate, rawRate, rawRate / oursRate);
  return 0;
}
