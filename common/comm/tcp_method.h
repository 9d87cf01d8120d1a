// The TCP/IP communication method (methods 1 over IPv4 and 6 with IPv6 name
// resolution and sockets). Outbound writes are coalesced in a send buffer of
// TCPBUFFSIZE bytes and writes above 16,384 bytes go out directly; reads wait
// in polls of the poll delay (500 ms) so that an abort is noticed; listeners
// search upward for a free port when theirs is taken. Both variants share
// read, write, flush, close and abort. The socket calls go through the
// object's socket table (psLoadSocketFunctions). The SSL layer is a
// placeholder whose status is -361.
//
// Return codes: -50 socket, connect, send or receive failure; -51 accept
// ended by the acceptor timer; -53 server name not resolved; -58 stopped by
// the abort flag; -361 SSL requested; 101 accept ended by the user or a
// permanent error; 102 no memory for the send buffer or the pool; 121 the
// listener was terminated.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "common/platform/tcp_sockets.h"

struct Comm_p;
struct addrinfo;

// The method's global record.
extern tcpGlobalData_t tcpGlobalData;

// Writes up to this length are buffered; longer ones are sent directly.
inline constexpr uint32_t kTcpDirectSendThreshold = 16384;
// Largest single receive: a verb buffer of 1,048,584 bytes arrives in one.
inline constexpr uint32_t kTcpMaxRecvSize = 1049600;
// A read shorter than this fills the connection's read-ahead buffer instead
// (one receive for many small verbs); a longer one goes straight to the
// caller's memory.
inline constexpr uint32_t kTcpRecvAheadSize = 65536;
inline constexpr int kTcpOpenAttempts = 5;
inline constexpr int kTcpDefaultClientPort = 1501;
inline constexpr int kTcpHighestPort = 32767;
// An accept on a listener that terminate-inbound ended (the acceptor's
// shutdown code).
inline constexpr int kTcpRcListenerEnded = 121;

namespace comm {
// The terminal calls of the accept wait's quit prompt (psKeyhit, psGetkey);
// a test replaces them.
extern int (*tcpKeyhit)(char* key);
extern char (*tcpGetkey)(void);
}  // namespace comm

// Value selectors of TcpGetValue and v6TcpGetValue.
inline constexpr uint8_t kTcpValueClientAddress = 1;  // TCP_CLIENT_IPADDRESS_STRING
inline constexpr uint8_t kTcpValuePort = 2;           // the port field as decimal text
inline constexpr uint8_t kTcpValuePeerAddress = 3;    // COMM_ADDR_STRING
inline constexpr uint8_t kTcpValueHostToAddress = 4;  // TCP_HOST_TO_IPADDRESS_STRING
inline constexpr uint8_t kTcpValueLocalAddress = 5;   // TCP_IPADDRESS_STRING_FROM_SOCKET
inline constexpr uint8_t kTcpValueSslInfo = 6;

// The SSL socket layer: a placeholder in this system.
class SSLsock {
 public:
  static SSLsock* newSock(int socket);
  static void delSock(SSLsock* sock);
  static void globalCleanup();
  virtual int getRC();                   // -361
  virtual const char* getErrorStr();     // null
  virtual int send(const void*, int);    // -50
  virtual int recv(void*, int);          // -50
  virtual int getConnInfo(void* output);  // 0
  virtual ~SSLsock() = default;

 private:
  explicit SSLsock(int socket) : socket_(socket) {}
  int socket_;
};

// Clears the first word of the global record and calls psTcpInit.
int TcpInit(uint16_t method);
// SSLsock::globalCleanup, then psTcpEnd.
int TcpEnd(uint16_t method);
int TcpGetLastError(Comm_p* comm);

// Connect to the server of the option block: up to 5 attempts while the
// server refuses, each with a 30-second connect wait; then message 5216 and
// -50. The calling thread becomes the connection's owner.
int TcpOpen(Comm_p* comm);
int v6TcpOpen(Comm_p* comm);
// Exactly length bytes, in receives of at most the maximum receive size.
int TcpRead(Comm_p* comm, uint8_t* buffer, uint32_t length);
// What one receive delivers (at most length): the count, 0 when the peer
// closed, -1 on error; *rc is 0, or the flush error or -58 with a count of -1.
int TcpReadAvailable(Comm_p* comm, uint8_t* buffer, uint32_t length, int* rc);
int TcpWrite(Comm_p* comm, uint8_t* buffer, uint32_t length);
// A null buffer sends the pending bytes of the send buffer; a buffer is sent
// directly.
int TcpFlush(Comm_p* comm, uint8_t* buffer, uint32_t length);
// Flushes unless aborted, closes the sockets, frees the send buffer and the
// send mutex; 0.
int TcpClose(Comm_p* comm);
// Sets the abort and quiet flags. The owner's abort closes as TcpClose does;
// another thread's only shuts the sockets down, which wakes a blocked read or
// write, and leaves the descriptors to the owner's close.
void TcpAbort(Comm_p* comm);
// Listen on TCPCLIENTPORT, or the next free port above it.
int TcpInitInbound(Comm_p* comm, int setOptions);
int v6TcpInitInbound(Comm_p* comm, int setOptions);
// Waits for one connection and sets up *inbound (an object made by the
// caller): 0, -50, -51 (waitSeconds passed), -58 (listener aborted), 101, 102,
// or 121 once TcpTerminateInbound ended the listener (also from another
// thread while the accept waits).
int TcpAcceptInbound(Comm_p* listening, Comm_p** inbound, int nonBlocking, unsigned waitSeconds,
                     int setOptions);
int v6TcpAcceptInbound(Comm_p* listening, Comm_p** inbound, int nonBlocking,
                       unsigned waitSeconds, int setOptions);
// Closes the listening socket; 0. While another thread accepts on it, the
// socket is only shut down, which ends that accept with 121, and the accept
// closes it.
int TcpTerminateInbound(Comm_p* comm);
// 1 when a value was delivered into output (a character buffer of at least
// 65 bytes; 32 for selector 2), else 0.
int TcpGetValue(Comm_p* comm, uint8_t selector, void* output);
int v6TcpGetValue(Comm_p* comm, uint8_t selector, void* output);
// Copies a filled TCP/IP block into the object's.
void TcpLoadCommObjOptions(Comm_p* comm, void* options);
// Ids 0 server port, 1 client port, 2 window size, 3 debug, 4 no-delay,
// 5 buffer size, 6 ICSSNAME (8 bytes), 7 server address, 8 client address
// (65 bytes): 1; 0 for another id.
int TcpSetCommObjOption(Comm_p* comm, uint8_t id, void* value);
int TcpGetCommObjOption(Comm_p* comm, uint8_t id, void* value);

// The numeric IPv4 address (network order) of a dotted address or a host
// name: 0, or -1 (an empty name among them).
int GetHostnameOrNumber(Comm_p* comm, const char* name, in_addr_t* address);
// Applies the socket options of the option block to the connection socket.
void SetSocketOptions(Comm_p* comm);
// Writes the resolver result list to the trace, entry by entry.
void traceStructAddrInfo(const addrinfo* list, char* buffer, size_t size);
