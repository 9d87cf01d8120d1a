// Benchmark support: a connected TCP pair over 127.0.0.1 and the whole-buffer
// reads and writes on it, with the read and write hooks a client
// communication object takes for its end (clientFd), and a session whose
// peer at the other end drops every verb but answers Ping, Confirm and
// EndTxn (one such session per process: clientFd is shared).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <thread>
#include <vector>

#include "common/comm/comm_object.h"
#include "common/comm/session.h"

struct Comm_p;
struct clientOptions;

namespace loopback_bench {

// The client's end of the pair, read and written by benchRead and benchWrite.
inline int clientFd = -1;

inline bool writeAll(int fd, const uint8_t* data, size_t length) {
  while (length > 0) {
    ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

inline bool readAll(int fd, uint8_t* data, size_t length) {
  while (length > 0) {
    ssize_t n = ::recv(fd, data, length, 0);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

inline int benchRead(Comm_p*, uint8_t* buffer, uint32_t length) {
  return readAll(clientFd, buffer, length) ? 0 : -50;
}
inline int benchWrite(Comm_p*, uint8_t* buffer, uint32_t length) {
  return writeAll(clientFd, buffer, length) ? 0 : -50;
}

// A connected pair over 127.0.0.1: the client's end and the peer's.
inline bool connectPair(int* client, int* peer) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return false;
  *client = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(*client, reinterpret_cast<sockaddr*>(&address), size) != 0) return false;
  *peer = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  int one = 1;
  ::setsockopt(*client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(*peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return *peer >= 0;
}

// Seconds to write(2) bytes to a loopback socket whose peer drains them, in
// 1 MiB writes: the baseline of the data paths.
inline double socketWriteSeconds(uint64_t bytes) {
  int client = -1, peer = -1;
  if (!connectPair(&client, &peer)) return 0;
  std::thread drain([peer] {
    std::vector<uint8_t> sink(1 << 20);
    while (::recv(peer, sink.data(), sink.size(), 0) > 0) {
    }
  });
  std::vector<uint8_t> buffer(1 << 20, 0x5A);
  auto start = std::chrono::steady_clock::now();
  for (uint64_t done = 0; done < bytes; done += buffer.size())
    if (!writeAll(client, buffer.data(), buffer.size())) break;
  ::shutdown(client, SHUT_WR);
  drain.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(client);
  ::close(peer);
  return seconds;
}

// Reads whole verbs and drops them; a Ping is answered with Ping, a
// Confirm with ConfirmResp (yes), an EndTxn with EndTxn (commit).
inline void peerLoop(int fd) {
  std::vector<uint8_t> verb(1 << 21);
  for (;;) {
    if (!readAll(fd, verb.data(), 4)) return;
    uint32_t length = (uint32_t{verb[0]} << 8) | verb[1];
    uint32_t type = verb[2];
    if (verb[2] == 8) {
      if (!readAll(fd, verb.data() + 4, 8)) return;
      type = (uint32_t{verb[4]} << 24) | (uint32_t{verb[5]} << 16) | (uint32_t{verb[6]} << 8) |
             verb[7];
      length = (uint32_t{verb[8]} << 24) | (uint32_t{verb[9]} << 16) |
               (uint32_t{verb[10]} << 8) | verb[11];
      if (length < 12 || length > verb.size() || !readAll(fd, verb.data() + 12, length - 12))
        return;
    } else if (length < 4 || !readAll(fd, verb.data() + 4, length - 4)) {
      return;
    }
    static const uint8_t kPing[4] = {0x00, 0x04, 0x18, 0xA5};
    static const uint8_t kConfirmYes[5] = {0x00, 0x05, 0x0A, 0xA5, 0x01};
    static const uint8_t kCommit[6] = {0x00, 0x06, 0x13, 0xA5, 0x01, 0x00};
    bool ok = true;
    if (type == 0x18) ok = writeAll(fd, kPing, sizeof kPing);
    if (type == 9) ok = writeAll(fd, kConfirmYes, sizeof kConfirmYes);
    if (type == 0x13) ok = writeAll(fd, kCommit, sizeof kCommit);
    if (!ok) return;
  }
}

// A session over the pair, signed on as far as the transport goes, its
// peer on a thread of its own.
struct LoopbackPeer {
  Sess_o* sess = nullptr;
  int peer = -1;
  std::thread thread;
  bool open(clientOptions* options, int largeVerbs) {
    sess = new_SessionObject(options, 0);
    if (sess == nullptr || !connectPair(&clientFd, &peer)) return false;
    sess->sessSetBool(40, largeVerbs);
    sess->sessSetUint16(26, kCommMethodTcpIp);
    if (sess->sessInit() != 0) return false;
    commFuncTable_t& method = sess->commObj->method;
    method = commFuncTable_t{};
    method.read = benchRead;
    method.write = benchWrite;
    thread = std::thread(peerLoop, peer);
    return sess->sessOpen() == 0;
  }
  // The session for an owner of its own (null afterwards here).
  Sess_o* release() {
    Sess_o* s = sess;
    sess = nullptr;
    return s;
  }
  // Ends the peer; a session handed over must be closed by its owner first.
  ~LoopbackPeer() {
    ::shutdown(clientFd, SHUT_RDWR);
    if (thread.joinable()) thread.join();
    if (sess != nullptr) delete_SessionObject(sess);
    ::close(clientFd);
    ::close(peer);
  }
};

// Wall and thread processor seconds for the figures of a run.
inline double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
inline double threadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// 1 MiB of text runs and noise in turn: LZW has work of both kinds.
template <class Byte>
std::vector<Byte> mixedBlock() {
  std::vector<Byte> block(1 << 20);
  uint32_t x = 12345;
  for (size_t i = 0; i < block.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    block[i] = (i / 8192) % 2 == 0 ? static_cast<Byte>("text of a log line\n"[i % 19]) : static_cast<Byte>(x);
  }
  return block;
}

}  // namespace loopback_bench
