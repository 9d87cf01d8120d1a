// The in-process queue method (method 5) against the TCP/IP method over
// loopback, for the same exchange: a client sends a verb of 4 bytes or of
// 1 MiB and the server thread answers it with a verb of the same size (the
// in-process server answers in the buffer it received, as nothing is copied;
// over TCP/IP the bytes cross the socket both ways). Prints round trips per
// second and MB/s (10^6 bytes per second, both directions counted) of each,
// and per verb size the ratio of the in-process figures to TCP/IP's (above
// 1: the in-process method is faster), all from one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio_reporter.h"
#include "common/comm/comm_object.h"
#include "common/comm/kvd_method.h"
#include "common/platform/comm_loader.h"
#include "common/platform/threads.h"

namespace {

constexpr const char* kMode = "VS_BenchMode";

// The verb header: a length that fits in 16 bits, the verb code, the magic.
void putHeader(uint8_t* verb, uint32_t size) {
  verb[0] = static_cast<uint8_t>(size >> 8);
  verb[1] = static_cast<uint8_t>(size);
  verb[2] = 0x14;
  verb[3] = 0xA5;
}

std::unique_ptr<Comm_p> newObject(uint16_t method) {
  auto comm = std::make_unique<Comm_p>();
  commNewCommLoad(comm.get());
  commLoad(comm.get(), method);
  return comm;
}

// A connected pair of the in-process method: the client, the listener and
// the accepted side, which a thread of its own answers until the client
// closes.
struct KvdPair {
  std::unique_ptr<Comm_p> listener = newObject(kCommMethodInProcess);
  std::unique_ptr<Comm_p> client = newObject(kCommMethodInProcess);
  std::unique_ptr<Comm_p> server = newObject(kCommMethodInProcess);
  uint8_t* clientSlot = nullptr;
  uint8_t* serverSlot = nullptr;
  std::thread echo;
  bool ok = false;
  explicit KvdPair(uint32_t size) {
    for (Comm_p* c : {listener.get(), client.get(), server.get()})
      KvdLoadCommObjOptions(c, const_cast<char*>(kMode));
    client->currentBuffer = &clientSlot;
    server->currentBuffer = &serverSlot;
    if (commInitInbound(listener.get(), 0) != 0 || commOpen(client.get()) != 0) return;
    Comm_p* inbound = server.get();
    if (commAcceptInbound(listener.get(), &inbound, 0, 0, 0) != 0) return;
    echo = std::thread([this, size] {
      for (;;) {
        uint8_t* verb = nullptr;
        if (commRecvBuff(server.get(), &verb) != 0) break;
        serverSlot = nullptr;  // handed back with the answer
        if (commWrite(server.get(), verb, size) != 0) break;
      }
      commClose(server.get());
    });
    ok = true;
  }
  ~KvdPair() {
    commClose(client.get());
    if (echo.joinable()) echo.join();
    commTerminateInbound(listener.get());
    deallocateBufferPool(client.get());
  }
};

// The same over the TCP/IP method on loopback.
struct TcpPair {
  std::unique_ptr<Comm_p> listener = newObject(kCommMethodTcpIp);
  std::unique_ptr<Comm_p> client = newObject(kCommMethodTcpIp);
  std::unique_ptr<Comm_p> server = newObject(kCommMethodTcpIp);
  std::thread echo;
  bool ok = false;
  explicit TcpPair(uint32_t size) {
    // TCPBUFFSIZE and TCPNODELAY at their defaults.
    for (Comm_p* c : {listener.get(), client.get(), server.get()}) {
      c->commInfo.tcp.buffSize = 32768;
      c->commInfo.tcp.noDelay = 1;
    }
    listener->commInfo.tcp.clientPort = 0;
    if (commInitInbound(listener.get(), 0) != 0) return;
    client->commInfo.tcp.serverPort = listener->tcp.port;
    snprintf(client->commInfo.tcp.serverAddress, kTcpAddressSize, "127.0.0.1");
    if (commOpen(client.get()) != 0) return;
    Comm_p* inbound = server.get();
    if (commAcceptInbound(listener.get(), &inbound, 1, 10, 0) != 0) return;
    echo = std::thread([this, size] {
      std::vector<uint8_t> verb(size);
      for (;;) {
        if (commRead(server.get(), verb.data(), size) != 0) break;
        if (commWrite(server.get(), verb.data(), size) != 0 ||
            commFlush(server.get(), nullptr, 0) != 0)
          break;
      }
      commClose(server.get());
    });
    ok = true;
  }
  ~TcpPair() {
    commClose(client.get());
    if (echo.joinable()) echo.join();
    commTerminateInbound(listener.get());
  }
};

void report(benchmark::State& state, uint32_t size) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * size);
}

void BM_kvdRoundTrip(benchmark::State& state) {
  const auto size = static_cast<uint32_t>(state.range(0));
  KvdPair pair(size);
  if (!pair.ok) {
    state.SkipWithError("the in-process pair did not connect");
    return;
  }
  for (auto _ : state) {
    uint8_t* verb = commGetBuff(pair.client.get());
    if (verb == nullptr) {
      state.SkipWithError("no free buffer");
      break;
    }
    putHeader(verb, size);
    uint8_t* answer = nullptr;
    if (commWrite(pair.client.get(), verb, size) != 0 ||
        commRecvBuff(pair.client.get(), &answer) != 0 || answer != verb) {
      state.SkipWithError("the exchange failed");
      break;
    }
    benchmark::DoNotOptimize(answer[3]);
    pair.clientSlot = nullptr;
    commRetBuff(pair.client.get(), answer);
  }
  report(state, size);
}

void BM_tcpRoundTrip(benchmark::State& state) {
  const auto size = static_cast<uint32_t>(state.range(0));
  TcpPair pair(size);
  if (!pair.ok) {
    state.SkipWithError("the TCP/IP pair did not connect");
    return;
  }
  std::vector<uint8_t> verb(size, 0x5A);
  std::vector<uint8_t> answer(size);
  for (auto _ : state) {
    putHeader(verb.data(), size);
    if (commWrite(pair.client.get(), verb.data(), size) != 0 ||
        commFlush(pair.client.get(), nullptr, 0) != 0 ||
        commRead(pair.client.get(), answer.data(), size) != 0) {
      state.SkipWithError("the exchange failed");
      break;
    }
    benchmark::DoNotOptimize(answer[3]);
  }
  report(state, size);
}

BENCHMARK(BM_kvdRoundTrip)->Arg(4)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_tcpRoundTrip)->Arg(4)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Figures from the real time per round trip (in the run's unit, microseconds).
void printRatios(const std::map<std::string, double>& times) {
  printf("\nIn-process queue against TCP/IP on loopback (one run):\n");
  for (uint32_t size : {4u, 1u << 20}) {
    char oursName[64];
    char tcpName[64];
    snprintf(oursName, sizeof oursName, "BM_kvdRoundTrip/%u/real_time", size);
    snprintf(tcpName, sizeof tcpName, "BM_tcpRoundTrip/%u/real_time", size);
    auto ours = times.find(oursName);
    auto tcp = times.find(tcpName);
    if (ours == times.end() || tcp == times.end() || ours->second <= 0 || tcp->second <= 0) {
      printf("  %8u-byte verbs: could not run\n", size);
      continue;
    }
    double oursRate = 1e6 / ours->second;
    double tcpRate = 1e6 / tcp->second;
    double bytes = 2.0 * size;
    printf("  %8u-byte verbs: in-process %12.0f rt/s %10.1f MB/s   TCP/IP %10.0f rt/s %10.1f MB/s"
           "   ratio %8.2f\n",
           size, oursRate, oursRate * bytes / 1e6, tcpRate, tcpRate * bytes / 1e6,
           oursRate / tcpRate);
  }
}

}  // namespace

int main(int argc, char** argv) {
  psSetThreadMode(1);
  commMutexInit();
  commInitGlobalFuncTable();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printRatios(reporter.times);
  commGlobalTerminate();
  commMutexDestroy();
  return 0;
}
