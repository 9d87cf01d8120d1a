/*
 * Turns a numeric address text into one bound, listening socket and hands out its connections one
 * at a time. A caller parses the text, calls open(), then repeats acceptOne(), while terminate()
 * may come from another thread. The socket is made and bound with plain system calls, then placed
 * in a communication object that does the accepting. That object belongs to a pool the listener
 * keeps; an accepted connection gets a pool of its own, which passes to the caller.
 */
#include "standins/server/server_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/comm/comm_object.h"
#include "common/comm/tcp_method.h"
#include "common/core/memory_pool.h"

namespace server {

namespace {

constexpr int kListenBacklog = 64;
// The send buffer of each connection (TCPBUFFSIZE); larger writes go out directly.
constexpr int32_t kConnectionBuffSize = 32768;
// The pool of one communication object, as the acceptor sizes it.
int poolKB() { return (sizeofCommInfo() + 3311) / 1024; }

uint16_t methodOf(int family) { return family == AF_INET6 ? kCommMethodTcpIpV6 : kCommMethodTcpIp; }

}  // namespace

// *out is written only after every check has passed, so a refused text leaves it as it was.
bool parseListenAddress(const std::string& text, ListenAddress* out) {
  std::string host, port;
  if (!text.empty() && text[0] == '[') {
    // In "[::1]:1500" close is 4, which gives host "::1" and port "1500"; the colon must follow
    // the bracket directly.
    size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return false;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    size_t colon = text.rfind(':');
    // Exactly one colon may occur without brackets, so "::1:0" is refused instead of being split
    // at its last colon.
    if (colon == std::string::npos || text.find(':') != colon) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // strtoul would accept a sign or leading blanks, so only digits get through. Five digits cannot
  // overflow it, and 99999 then fails the range check.
  if (host.empty() || port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos)
    return false;
  unsigned long number = strtoul(port.c_str(), nullptr, 10);
  if (number > 65535) return false;
  ListenAddress address;
  // Sized for the longer IPv6 form; inet_pton serves only as a test and the bytes are dropped.
  unsigned char probe[sizeof(in6_addr)];
  bool bracketed = text[0] == '[';
  if (!bracketed && inet_pton(AF_INET, host.c_str(), probe) == 1) {
    address.family = AF_INET;
  } else if (bracketed && inet_pton(AF_INET6, host.c_str(), probe) == 1) {
    address.family = AF_INET6;
  } else {
    return false;
  }
  address.host = host;
  address.port = static_cast<uint16_t>(number);
  *out = address;
  return true;
}

// Terminates before the pool goes, as terminate() still uses the listening object. No thread may
// be inside acceptOne() by then.
ServerListener::~ServerListener() {
  terminate();
  if (listenPool > 0) vltpDestroy(listenPool, __FILE__, __LINE__);
}

int ServerListener::open(const ListenAddress& address, std::string* error) {
  listenAddress = address;
  int sock = socket(address.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    int e = errno;
    *error = std::string("socket: ") + strerror(e);
    return e;
  }
  int on = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_storage storage = {};
  socklen_t length = 0;
  if (address.family == AF_INET6) {
    // Must precede bind; it keeps a listener on "::" from taking IPv4 connections as well.
    setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    inet_pton(AF_INET6, address.host.c_str(), &a->sin6_addr);
    a->sin6_port = htons(address.port);
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    inet_pton(AF_INET, address.host.c_str(), &a->sin_addr);
    a->sin_port = htons(address.port);
    length = sizeof *a;
  }
  if (bind(sock, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      listen(sock, kListenBacklog) != 0) {
    // Saved first, because building the text and close() can both change errno.
    int e = errno;
    *error = "cannot listen on " + address.host + " port " + std::to_string(address.port) + ": " +
             strerror(e);
    close(sock);
    return e;
  }
  // Reads the address back, since for port 0 the system picks the number during bind.
  socklen_t got = sizeof storage;
  getsockname(sock, reinterpret_cast<sockaddr*>(&storage), &got);
  boundPort = address.family == AF_INET6
                  ? ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port)
                  : ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);

  listenPool = vltpCreate(poolKB(), __FILE__, __LINE__);
  listening = listenPool > 0 ? commNewCommMethod(listenPool) : nullptr;
  // A failure here leaves the pool to the destructor; the null pointer makes acceptOne() report an
  // ended listener.
  if (listening == nullptr || listening->commLoad(listening, methodOf(address.family)) != 0) {
    *error = "no memory for the listening connection";
    close(sock);
    listening = nullptr;
    return ENOMEM;
  }
  if (address.family == AF_INET6) {
    listening->ipv6Socket = sock;
    listening->ipv6InUse = 1;
  } else {
    listening->ipv4Socket = sock;
    listening->ipv4InUse = 1;
  }
  listening->commInfo.tcp.buffSize = kConnectionBuffSize;
  // The accept polls wait half a second each, as the method's own open sets
  // them; left at zero they spin a processor while no client connects.
  listening->pollSeconds = 0;
  listening->pollMilliseconds = 500;
  listening->tcp.port = boundPort;
  return 0;
}

int ServerListener::acceptOne(Comm_p** connection, int* pool) {
  *connection = nullptr;
  *pool = 0;
  if (listening == nullptr) return kTcpRcListenerEnded;
  int connectionPool = vltpCreate(poolKB(), __FILE__, __LINE__);
  Comm_p* inbound = connectionPool > 0 ? commNewCommMethod(connectionPool) : nullptr;
  if (inbound == nullptr || inbound->commLoad(inbound, methodOf(listenAddress.family)) != 0) {
    if (connectionPool > 0) vltpDestroy(connectionPool, __FILE__, __LINE__);
    return kCommRcNoMemory;
  }
  // Non-blocking accept in polls, so that terminate() is seen; no time limit.
  int rc = commAcceptInbound(listening, &inbound, 1, 0, 0);
  // Destroying the pool also disposes of the unused connection object, so the caller has nothing
  // to free after an error.
  if (rc != 0) {
    vltpDestroy(connectionPool, __FILE__, __LINE__);
    return rc;
  }
  // Verbs of up to 1 MiB (the client asks for them with large buffers).
  inbound->largeBufferFlag = 1;
  *connection = inbound;
  *pool = connectionPool;
  return 0;
}

// The pointer stays set, so a later acceptOne() still reaches the method and gets its ended code.
void ServerListener::terminate() {
  if (listening != nullptr) commTerminateInbound(listening);
}

}  // namespace server
