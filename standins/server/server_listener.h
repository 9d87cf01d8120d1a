// vltserver's listening socket: exactly the address it was given (an IPv4
// address, or an IPv6 one in brackets), port 0 for a free port chosen by the
// system. The socket is bound here, so that 127.0.0.1 never becomes every
// interface; the TCP/IP method then accepts on it and carries each
// connection (methods 1 and 6).
#pragma once

#include <cstdint>
#include <string>

struct Comm_p;

namespace server {

struct ListenAddress {
  int family = 0;    // AF_INET or AF_INET6
  std::string host;  // numeric, without brackets
  uint16_t port = 0;
};

// "127.0.0.1:0", "[::1]:1500": true with the parts. Only numeric addresses;
// a port of 0 to 65535.
bool parseListenAddress(const std::string& text, ListenAddress* out);

class ServerListener {
 public:
  ServerListener() = default;
  ~ServerListener();
  ServerListener(const ServerListener&) = delete;
  ServerListener& operator=(const ServerListener&) = delete;

  // Binds and listens: 0, or the errno of the failing call with a reason in
  // *error.
  int open(const ListenAddress& address, std::string* error);
  // The bound port (the system's choice for port 0).
  uint16_t port() const { return boundPort; }
  const ListenAddress& address() const { return listenAddress; }
  // The next connection as a new communication object of its own memory
  // pool (*pool, destroyed by the caller with vltpDestroy): 0; 121 once
  // terminate() ended the listener; another code of the TCP/IP method.
  int acceptOne(Comm_p** connection, int* pool);
  // Ends a waiting acceptOne (from any thread) and every later one.
  void terminate();

 private:
  ListenAddress listenAddress;
  uint16_t boundPort = 0;
  int listenPool = 0;
  Comm_p* listening = nullptr;
};

}  // namespace server
