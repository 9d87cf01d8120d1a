// The shared-memory transport against loopback TCP: 1 GiB written with
// psShmWrite to the test peer (which takes every buffer back at once), 1 GiB
// read with psShmRead from it (which fills buffers as fast as they come
// back), and the same 1 GiB sent over a loopback TCP connection, all in 1 MiB
// calls. Prints MB/s (10^6 bytes per second) of each and the ratio of each
// shared-memory direction to TCP (above 1: shared memory is faster).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "common/comm/comm_object.h"
#include "common/platform/shared_memory.h"
#include "common/platform/shm_test_peer.h"
#include "common/platform/threads.h"

namespace {

constexpr uint64_t kTotal = 1ull << 30;
constexpr uint32_t kChunk = 1u << 20;

using Clock = std::chrono::steady_clock;

double megabytesPerSecond(uint64_t bytes, Clock::duration elapsed) {
  double seconds = std::chrono::duration<double>(elapsed).count();
  return seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0.0;
}

// Both directions of the shared-memory transport; false when it cannot run.
bool measureShm(double* writeRate, double* readRate) {
  shm_test::ShmTestPeer peer;
  if (peer.port() == 0) return false;
  auto comm = std::make_unique<Comm_p>();
  comm->commInfo.shm.port = peer.port();
  if (psShmOpen(comm.get()) != 0 || !peer.waitHandshake(10000)) return false;

  std::vector<uint8_t> chunk(kChunk, 0x5A);
  peer.startSink();
  Clock::time_point start = Clock::now();
  for (uint64_t done = 0; done < kTotal; done += kChunk)
    if (psShmWrite(comm.get(), chunk.data(), kChunk) != 0) return false;
  if (psShmFlush(comm.get()) != 0) return false;
  // The last buffer counts once the peer has taken it.
  while (peer.queued(peer.cliEmpty()) < 4) std::this_thread::yield();
  Clock::duration written = Clock::now() - start;
  if (peer.stopSink() != kTotal) return false;
  *writeRate = megabytesPerSecond(kTotal, written);

  peer.startSource(kTotal, kChunk);
  start = Clock::now();
  for (uint64_t done = 0; done < kTotal; done += kChunk)
    if (psShmRead(comm.get(), chunk.data(), kChunk) != static_cast<int>(kChunk)) return false;
  *readRate = megabytesPerSecond(kTotal, Clock::now() - start);
  peer.joinSource();

  peer.sendCloseWord();
  psShmClose(comm.get());
  return true;
}

bool measureTcp(double* rate) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return false;
  int sender = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  int receiver = accept(listener, nullptr, nullptr);
  close(listener);
  if (receiver < 0) return false;

  uint64_t received = 0;
  Clock::time_point start = Clock::now();
  std::thread sink([&] {
    std::vector<uint8_t> buffer(kChunk);
    while (received < kTotal) {
      ssize_t got = recv(receiver, buffer.data(), buffer.size(), 0);
      if (got <= 0) return;
      received += static_cast<uint64_t>(got);
    }
  });
  std::vector<uint8_t> chunk(kChunk, 0x5A);
  bool ok = true;
  for (uint64_t done = 0; done < kTotal && ok;) {
    ssize_t put = send(sender, chunk.data(), kChunk, MSG_NOSIGNAL);
    if (put <= 0)
      ok = false;
    else
      done += static_cast<uint64_t>(put);
  }
  sink.join();
  Clock::duration elapsed = Clock::now() - start;
  close(sender);
  close(receiver);
  if (!ok || received != kTotal) return false;
  *rate = megabytesPerSecond(kTotal, elapsed);
  return true;
}

}  // namespace

int main() {
  psSetThreadMode(1);
  double shmWrite = 0;
  double shmRead = 0;
  double tcp = 0;
  bool shmOk = measureShm(&shmWrite, &shmRead);
  bool tcpOk = measureTcp(&tcp);
  printf("1 GiB in 1 MiB calls\n");
  if (shmOk) {
    printf("shared memory, psShmWrite: %10.1f MB/s\n", shmWrite);
    printf("shared memory, psShmRead:  %10.1f MB/s\n", shmRead);
  } else {
    printf("shared memory: could not run\n");
  }
  if (tcpOk)
    printf("loopback TCP:              %10.1f MB/s\n", tcp);
  else
    printf("loopback TCP: could not run\n");
  if (shmOk && tcpOk && tcp > 0) {
    printf("ratio write / TCP:         %10.2f\n", shmWrite / tcp);
    printf("ratio read / TCP:          %10.2f\n", shmRead / tcp);
  }
  return 0;
}
