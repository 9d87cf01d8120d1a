// Test support: a raw verb peer on loopback. It listens on port 0 of
// 127.0.0.1 or ::1, accepts one connection, and reads and writes whole verbs
// or raw bytes, so that a test of the framing, the transport or a verb sees
// exactly the bytes on the wire and can answer with bytes of its own
// (golden bytes, a broken header, a close at any point). Every wait is
// bounded (10 s by default); a wait that ends without its bytes gives what
// arrived so far, and the test asserts on it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace verb_test {

using Bytes = std::string;

// A verb with the 4-byte header: length (header included, big-endian), the
// code byte, the magic byte 0xA5, then the body.
inline Bytes shortVerb(uint8_t code, const Bytes& body, uint8_t magic = 0xA5) {
  size_t total = 4 + body.size();
  Bytes verb;
  verb += static_cast<char>((total >> 8) & 0xFF);
  verb += static_cast<char>(total & 0xFF);
  verb += static_cast<char>(code);
  verb += static_cast<char>(magic);
  return verb + body;
}

// A verb with the 12-byte extended header: 0, 0, 8, 0xA5, the 4-byte type,
// the 4-byte total length (header included), then the body.
inline Bytes extendedVerb(uint32_t type, const Bytes& body, uint8_t magic = 0xA5) {
  uint32_t total = static_cast<uint32_t>(12 + body.size());
  Bytes verb = {0, 0, 8, static_cast<char>(magic)};
  for (int shift = 24; shift >= 0; shift -= 8) verb += static_cast<char>((type >> shift) & 0xFF);
  for (int shift = 24; shift >= 0; shift -= 8) verb += static_cast<char>((total >> shift) & 0xFF);
  return verb + body;
}

// The bytes of a hexadecimal text ("00 04 14 A5"); blanks are skipped.
inline Bytes hex(const std::string& text) {
  Bytes out;
  int high = -1;
  for (char c : text) {
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  return out;
}

class VerbPeer {
 public:
  using Clock = std::chrono::steady_clock;

  // Listens at once (AF_INET: 127.0.0.1, AF_INET6: ::1), on port 0.
  explicit VerbPeer(int family = AF_INET, bool listenNow = true) : family_(family) {
    listener_ = socket(family, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage address = {};
    socklen_t length = 0;
    if (family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&address);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      length = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&address);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *a;
    }
    bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
    socklen_t got = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &got);
    port_ = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                               : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (listenNow) startListening();
  }
  ~VerbPeer() {
    closeConnection();
    if (listener_ >= 0) close(listener_);
  }
  VerbPeer(const VerbPeer&) = delete;
  VerbPeer& operator=(const VerbPeer&) = delete;

  // A peer made without listening refuses every connect until this call.
  bool startListening() { return listen(listener_, 4) == 0; }
  int port() const { return port_; }
  const char* host() const { return family_ == AF_INET6 ? "::1" : "127.0.0.1"; }

  // The accepted connection's descriptor, or -1 when none came in time.
  int acceptOne(int timeoutMs = 10000) {
    pollfd p = {listener_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return -1;
    connection_ = accept(listener_, nullptr, nullptr);
    return connection_;
  }

  // Exactly n bytes, or fewer when the time-out or the client's close came
  // first.
  Bytes readExactly(size_t n, int timeoutMs = 10000) {
    Bytes data;
    Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (data.size() < n && Clock::now() < end && connection_ >= 0) {
      pollfd p = {connection_, POLLIN, 0};
      if (poll(&p, 1, 100) != 1) continue;
      char buffer[65536];
      size_t want = n - data.size() < sizeof buffer ? n - data.size() : sizeof buffer;
      ssize_t got = recv(connection_, buffer, want, 0);
      if (got <= 0) break;
      data.append(buffer, static_cast<size_t>(got));
    }
    return data;
  }

  // One whole verb as its header declares it (4 or 12 bytes of header);
  // what arrived when the header is broken or the bytes stop short.
  Bytes readVerb(int timeoutMs = 10000) {
    Bytes verb = readExactly(4, timeoutMs);
    if (verb.size() < 4) return verb;
    size_t total = (static_cast<uint8_t>(verb[0]) << 8) | static_cast<uint8_t>(verb[1]);
    if (total == 0 && static_cast<uint8_t>(verb[2]) == 8) {
      verb += readExactly(8, timeoutMs);
      if (verb.size() < 12) return verb;
      total = 0;
      for (int i = 8; i < 12; ++i) total = (total << 8) | static_cast<uint8_t>(verb[i]);
    }
    if (total > verb.size()) verb += readExactly(total - verb.size(), timeoutMs);
    return verb;
  }

  // True when the client closed its end within the time-out (nothing else
  // arrived before).
  bool clientClosed(int timeoutMs = 10000) {
    Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end && connection_ >= 0) {
      pollfd p = {connection_, POLLIN, 0};
      if (poll(&p, 1, 100) != 1) continue;
      char byte;
      return recv(connection_, &byte, 1, MSG_PEEK) == 0;
    }
    return false;
  }

  bool sendBytes(const Bytes& data) {
    size_t at = 0;
    while (at < data.size()) {
      ssize_t n = send(connection_, data.data() + at, data.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }

  void closeConnection() {
    if (connection_ >= 0) close(connection_);
    connection_ = -1;
  }

 private:
  int family_;
  int listener_ = -1;
  int connection_ = -1;
  int port_ = 0;
};

}  // namespace verb_test
