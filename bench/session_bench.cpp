// Verbs through a session over loopback TCP against a plain send/recv loop
// over the same kind of connection: MB/s and CPU seconds per MB of the
// measuring thread for 32 KiB and 1 MiB verbs in each direction, 4-byte verb
// round trips per second, and sending with CRC mode 2 against mode 0. One
// run; every figure is followed by its ratio to the baseline (above 1 means
// ours costs more).
//
// The session's method here is a thin blocking read/write over the socket,
// so that the figures show the session's own cost per verb.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/loopback_bench_support.h"
#include "common/comm/comm_object.h"
#include "common/comm/session.h"
#include "common/comm/session_table.h"

namespace {

using loopback_bench::benchRead;
using loopback_bench::benchWrite;
using loopback_bench::clientFd;
using loopback_bench::connectPair;
using loopback_bench::readAll;
using loopback_bench::writeAll;

// CLOCK_THREAD_CPUTIME_ID counts only the calling thread, so the helper threads that drain, feed
// or echo at the peer add nothing to the CPU figures.
double threadCpu() {
  timespec t = {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The steady clock has no meaningful zero and never runs back; only the difference of two readings
// is used.
double wallNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Writes only the header and leaves the payload as it is; length counts the header too. Up to
// 0xFFFF the header is 4 bytes and starts with the length, high byte first: 32768 gives 80 00 07
// A5. Longer verbs get 12 bytes with the length in the last four: 1048576 gives 00 10 00 00 there.
// The buffer must hold at least the header.
void fillVerb(uint8_t* verb, uint32_t length) {
  if (length <= 0xFFFF) {
    verb[0] = static_cast<uint8_t>(length >> 8);
    verb[1] = static_cast<uint8_t>(length);
    verb[2] = 7;
    verb[3] = 0xA5;
  } else {
    memset(verb, 0, 12);
    verb[2] = 8;
    verb[3] = 0xA5;
    verb[6] = 0x01;  // type 0x100
    for (int i = 0; i < 4; i++) verb[8 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
  }
}

// Both values are 0 when the connection or session could not be set up.
struct Figures {
  double mbPerSecond;
  double cpuPerMb;
};

// Owns one session and both ends of its connection. The client end lives in the shared clientFd,
// which each open() overwrites, so two of these must not be open at once.
struct Session {
  Sess_o* sess = nullptr;
  int peer = -1;
  bool open(int largeVerbs) {
    sess = new_SessionObject(nullptr, 0);
    if (sess == nullptr || !connectPair(&clientFd, &peer)) return false;
    sess->sessSetBool(40, largeVerbs);
    sess->sessSetUint16(26, kCommMethodTcpIp);
    if (sess->sessInit() != 0) return false;
    // commObj is touched only after sessInit has succeeded, and the table is replaced before
    // sessOpen, which thus already runs with these two functions and no other entry set.
    commFuncTable_t& method = sess->commObj->method;
    method = commFuncTable_t{};
    method.read = benchRead;
    method.write = benchWrite;
    return sess->sessOpen() == 0;
  }
  ~Session() {
    if (sess != nullptr) delete_SessionObject(sess);
    ::close(clientFd);
    ::close(peer);
  }
};

// The peer drains (send direction) or feeds whole verbs (receive direction).
Figures sendVerbs(bool viaSession, uint32_t length, size_t count, uint8_t crcMode) {
  int client = -1, peer = -1;
  Session session;
  if (viaSession) {
    if (!session.open(length > 32768)) return {0, 0};
    client = clientFd;
    peer = session.peer;
    // Bits count from the high end of byte 0: the lowest bit of byte 2 is 2 * 8 + 7 = 23.
    unsigned char map[16] = {0, 0, 0x01};  // server bit 23
    session.sess->sessCopyFuncMap(map);
    session.sess->sessSetUint8(64, crcMode);
  } else if (!connectPair(&client, &peer)) {
    return {0, 0};
  }
  // With a CRC each verb takes 21 more bytes on the wire: 20000 verbs of 32768 make 655,360,000 +
  // 420,000 bytes. The sum must be exact, as the drain thread stops only at this count or when
  // recv ends; one set too high would leave the join waiting.
  size_t total = length * count + (crcMode ? 21 * count : 0);
  std::thread drain([peer, total] {
    std::vector<uint8_t> sink(1 << 20);
    size_t left = total;
    while (left > 0) {
      ssize_t n = ::recv(peer, sink.data(), std::min(left, sink.size()), 0);
      if (n <= 0) break;
      left -= static_cast<size_t>(n);
    }
  });
  std::vector<uint8_t> verb(length);
  // Read after the thread and the buffer exist, so their setup is not timed.
  double wall = wallNow(), cpu = threadCpu();
  for (size_t i = 0; i < count; i++) {
    if (viaSession) {
      uint8_t* buffer = session.sess->sessGetBufferP();
      fillVerb(buffer, length);
      if (session.sess->sessSendVerb(buffer) != 0) break;
    } else {
      fillVerb(verb.data(), length);
      if (!writeAll(client, verb.data(), length)) break;
    }
  }
  // Joined before the clock stops, so the wall time runs until the peer has taken the last byte,
  // not just until it was queued in the socket.
  drain.join();
  wall = wallNow() - wall;
  cpu = threadCpu() - cpu;
  // In the session case the destructor of Session closes both descriptors.
  if (!viaSession) {
    ::close(client);
    ::close(peer);
  }
  // Counts verb bytes only, without the CRC extra: 32768 * 20000 / 1e6 = 655.36 MB.
  double mb = static_cast<double>(length) * static_cast<double>(count) / 1e6;
  return {mb / wall, cpu / mb};
}

// The mirror of sendVerbs: the peer thread writes one prepared verb count times, and this thread
// is timed while receiving.
Figures recvVerbs(bool viaSession, uint32_t length, size_t count) {
  int client = -1, peer = -1;
  Session session;
  if (viaSession) {
    if (!session.open(length > 32768)) return {0, 0};
    client = clientFd;
    peer = session.peer;
  } else if (!connectPair(&client, &peer)) {
    return {0, 0};
  }
  std::thread feed([peer, length, count] {
    std::vector<uint8_t> verb(length, 0x5A);
    fillVerb(verb.data(), length);
    for (size_t i = 0; i < count; i++)
      if (!writeAll(peer, verb.data(), length)) break;
  });
  std::vector<uint8_t> buffer(length);
  double wall = wallNow(), cpu = threadCpu();
  for (size_t i = 0; i < count; i++) {
    if (viaSession) {
      uint8_t* verb = nullptr;
      if (session.sess->sessRecvVerb(&verb) != 0) break;
    } else {
      // The plain loop knows the framing too: header, then the rest.
      uint32_t header = length > 0xFFFF ? 12 : 4;
      // The header size is added back to the rest: a 32 KiB verb is read as 4 + 32764 bytes, a 1
      // MiB verb as 12 + 1048564.
      if (!readAll(client, buffer.data(), header) ||
          !readAll(client, buffer.data() + header, length - header))
        break;
    }
  }
  // Here the clock stops before the join, because the work ends with the last verb received.
  wall = wallNow() - wall;
  cpu = threadCpu() - cpu;
  feed.join();
  if (!viaSession) {
    ::close(client);
    ::close(peer);
  }
  double mb = static_cast<double>(length) * static_cast<double>(count) / 1e6;
  return {mb / wall, cpu / mb};
}

// Only one verb is under way at a time, so the result shows latency, not throughput. Returns 0 if
// the setup fails.
double roundTrips(bool viaSession, size_t count) {
  int client = -1, peer = -1;
  Session session;
  if (viaSession) {
    if (!session.open(0)) return 0;
    client = clientFd;
    peer = session.peer;
  } else if (!connectPair(&client, &peer)) {
    return 0;
  }
  std::thread echo([peer, count] {
    uint8_t verb[4];
    for (size_t i = 0; i < count; i++)
      if (!readAll(peer, verb, 4) || !writeAll(peer, verb, 4)) break;
  });
  double wall = wallNow();
  for (size_t i = 0; i < count; i++) {
    if (viaSession) {
      uint8_t* buffer = session.sess->sessGetBufferP();
      fillVerb(buffer, 4);
      // Replaces the 7 from fillVerb, so that both paths send the same four bytes, 00 04 1D A5.
      buffer[2] = 0x1D;
      uint8_t* answer = nullptr;
      // The flush has to come before the receive: a verb still held back in the session would
      // leave both ends waiting for each other.
      if (session.sess->sessSendVerb(buffer) != 0 || session.sess->sessFlushVerb() != 0 ||
          session.sess->sessRecvVerb(&answer) != 0)
        break;
    } else {
      uint8_t verb[4] = {0x00, 0x04, 0x1D, 0xA5};
      if (!writeAll(client, verb, 4) || !readAll(client, verb, 4)) break;
    }
  }
  wall = wallNow() - wall;
  echo.join();
  if (!viaSession) {
    ::close(client);
    ::close(peer);
  }
  return static_cast<double>(count) / wall;
}

// A rate is the inverse of time, so the time ratio puts the baseline on top: 500 MB/s against 1000
// gives 2.00. CPU per MB is a cost already and is divided the other way round.
void printPair(const char* what, Figures ours, Figures base) {
  printf("%-28s ours %8.1f MB/s %8.5f cpu s/MB | plain %8.1f MB/s %8.5f cpu s/MB | "
         "ratio time %.2f cpu %.2f\n",
         what, ours.mbPerSecond, ours.cpuPerMb, base.mbPerSecond, base.cpuPerMb,
         base.mbPerSecond / ours.mbPerSecond, ours.cpuPerMb / base.cpuPerMb);
}

}  // namespace

int main() {
  sessGlobalInit();
  // The two measurements are arguments of one call: they never overlap, but C++ leaves open which
  // runs first.
  printPair("send 32 KiB verbs", sendVerbs(true, 32768, 20000, 0),
            sendVerbs(false, 32768, 20000, 0));
  // 600 verbs make about 629 MB, close to the 655 MB of the 32 KiB rows.
  printPair("send 1 MiB verbs", sendVerbs(true, 1048576, 600, 0),
            sendVerbs(false, 1048576, 600, 0));
  printPair("receive 32 KiB verbs", recvVerbs(true, 32768, 20000),
            recvVerbs(false, 32768, 20000));
  printPair("receive 1 MiB verbs", recvVerbs(true, 1048576, 600),
            recvVerbs(false, 1048576, 600));
  double ours = roundTrips(true, 20000), plain = roundTrips(false, 20000);
  printf("%-28s ours %8.0f /s | plain %8.0f /s | ratio time %.2f\n", "4-byte verb round trips",
         ours, plain, plain / ours);
  // CRC mode 2 against mode 0, both through the session.
  printPair("send 32 KiB, CRC 2 vs 0", sendVerbs(true, 32768, 20000, 2),
            sendVerbs(true, 32768, 20000, 0));
  // In the CRC rows the column labelled "plain" is the session with mode 0, not the bare socket
  // loop.
  printPair("send 1 MiB, CRC 2 vs 0", sendVerbs(true, 1048576, 600, 2),
            sendVerbs(true, 1048576, 600, 0));
  // Each Session is local to its measuring function, so all are gone by now.
  sessGlobalDestroy();
  return 0;
}
