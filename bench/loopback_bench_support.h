// Benchmark support: a connected TCP pair over 127.0.0.1 and the whole-buffer
// reads and writes on it, with the read and write hooks a client
// communication object takes for its end (clientFd).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

struct Comm_p;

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

}  // namespace loopback_bench
