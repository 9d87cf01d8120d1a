/*
 * Carries a session's bytes over TCP: it opens client connections over IPv4 or IPv6, reads,
 * writes, closes and aborts them, and listens for inbound ones. The state sits in the Comm_p: its
 * descriptors with their in-use flags, and the TcpSessInfo in comm->tcp with buffers, flags and
 * owner thread. An open must come first, since it makes the send buffer TcpWrite collects short
 * data in; TcpFlush sends it, and a read flushes it before taking bytes from the receive-ahead
 * thread, the left-over buffer or the socket. An abort from a thread other than the owner sets
 * flags and shuts sockets down, leaving the release to the owner's TcpClose.
 */
#include "common/comm/tcp_method.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "common/comm/comm_object.h"
#include "common/comm/tcp_recv_ahead.h"
#include "common/core/mutex_wrappers.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/files.h"

// One record for the process: TcpInit passes it to psTcpInit and TcpEnd passes the same one to
// psTcpEnd.
tcpGlobalData_t tcpGlobalData = {0, nullptr};

namespace comm {
// Called through pointers so that another key source can be put in their place; acceptWait uses
// them to notice a typed q while it waits for a connection.
int (*tcpKeyhit)(char* key) = psKeyhit;
char (*tcpGetkey)(void) = psGetkey;
}  // namespace comm

namespace {

using Clock = std::chrono::steady_clock;

// Limits one connectWait call, so an open that walks several addresses can take a multiple of it.
constexpr int kConnectWaitSeconds = 30;
// Limits the repeated asking in GetHostnameOrNumber. It is looked at between resolver calls, so a
// call already under way is not cut short.
constexpr int kNameLookupSeconds = 30;
// Limits a whole accept wait unless TEST_ACCEPTDURATIONTIME is on and gives another number of
// minutes.
constexpr int kAcceptDurationMinutes = 60;
constexpr int kListenBacklog = 16;
constexpr uint32_t kDefaultBuffSize = 32768;
constexpr int kDumpEdge = 96;  // bytes shown at each end of a long dump

// The kernel's thread id, compared with tcp.owner to tell the owner's own abort from one by
// another thread. No thread has the id 0, which is why 0 can stand for "no owner".
pid_t currentThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// With neither in-use flag set this gives ipv4Socket, which is -1 after a close, so callers that
// hand the result to a system call test it first.
int connectionSocket(const Comm_p* comm) {
  return comm->ipv6InUse ? comm->ipv6Socket : comm->ipv4Socket;
}

// Looks at the descriptors and not at the in-use flags, so a socket that was made but never marked
// counts as well. Descriptor 0 is valid; -1 means none.
bool hasSocket(const Comm_p* comm) { return comm->ipv4Socket >= 0 || comm->ipv6Socket >= 0; }

// Bytes collected but not yet sent, as the distance of writePos from the start of the buffer.
// Without a buffer the answer is 0, so callers need no null test of their own.
uint32_t pending(const TcpSessInfo& t) {
  return t.sendBuffer != nullptr ? static_cast<uint32_t>(t.writePos - t.sendBuffer) : 0;
}

// The delay is kept as whole seconds plus a rest in milliseconds: a test value of 2500 becomes 2
// and 500. It also sets how soon a waiting loop looks at the abort flag again, half a second by
// default.
void setPollDelay(Comm_p* comm) {
  if (TEST_POLL_DELAY_TIME.on) {
    comm->pollSeconds = TEST_POLL_DELAY_TIME.value / 1000;
    comm->pollMilliseconds = TEST_POLL_DELAY_TIME.value % 1000;
  } else {
    comm->pollSeconds = 0;
    comm->pollMilliseconds = 500;
  }
}

// A test value of zero or less is ignored even when the switch is on, because a receive limited to
// 0 bytes would never bring a read forward.
uint32_t maxRecvSize() {
  return TEST_MAXTCPRECVSIZE.on && TEST_MAXTCPRECVSIZE.value > 0 ? TEST_MAXTCPRECVSIZE.value
                                                                  : kTcpMaxRecvSize;
}

uint32_t buffSizeOf(const Comm_p* comm) {
  int32_t size = comm->commInfo.tcp.buffSize;
  // A block without a buffer size would never make progress in the send loop.
  return size > 0 ? static_cast<uint32_t>(size) : kDefaultBuffSize;
}

// The send buffer of the connection; 102 (message 20583) without memory.
int allocateSendBuffer(Comm_p* comm, uint32_t size) {
  TcpSessInfo& t = comm->tcp;
  // The pointer is overwritten, not freed, so callers run freeSendBuffer first; an older buffer
  // would leak otherwise. Size and write position are set only once the memory is there.
  t.sendBuffer = static_cast<uint8_t*>(vltMalloc(size, __FILE__, __LINE__));
  if (t.sendBuffer == nullptr) {
    trNlsLogPrintf(__FILE__, __LINE__, TR_COMM, 20583);
    return kCommRcNoMemory;
  }
  t.buffSize = size;
  t.writePos = t.sendBuffer;
  return 0;
}

// Bytes still waiting in the buffer are dropped; whoever wants them sent flushes first, as
// TcpClose does. With the pointers cleared, pending() answers 0 and TcpWrite refuses with -50
// until a new buffer is made.
void freeSendBuffer(TcpSessInfo& t) {
  if (t.sendBuffer != nullptr) vltFree(t.sendBuffer, __FILE__, __LINE__);
  t.sendBuffer = nullptr;
  t.writePos = nullptr;
  t.buffSize = 0;
}

// Ends receiving ahead and drops what it received: the connection closes
// or starts over.
void dropRecvAhead(TcpSessInfo& t) {
  // Deleting a null pointer does nothing, so this may be called whether or not receiving ahead was
  // ever started.
  delete t.recvAhead;
  t.recvAhead = nullptr;
}

// Bytes received but not yet read are lost here. TcpRead allocates the buffer again at its next
// short read.
void freeRecvBuffer(TcpSessInfo& t) {
  if (t.recvBuffer != nullptr) vltFree(t.recvBuffer, __FILE__, __LINE__);
  t.recvBuffer = nullptr;
  t.recvHead = t.recvTail = 0;
}

// Sends what waits in the send buffer, as every read does first: 0 or the
// flush's code.
int flushPending(Comm_p* comm) { return pending(comm->tcp) != 0 ? TcpFlush(comm, nullptr, 0) : 0; }

// Moves up to length bytes received ahead into buffer: how many.
uint32_t takeReceived(TcpSessInfo& t, uint8_t* buffer, uint32_t length) {
  // The unread bytes lie from recvHead up to, but not including, recvTail. Example: with a head of
  // 100 and a tail of 300, a length of 80 copies offsets 100 to 179 and leaves the head at 180; a
  // length of 500 copies the 200 that are there.
  uint32_t n = t.recvTail - t.recvHead;
  if (n > length) n = length;
  memcpy(buffer, t.recvBuffer + t.recvHead, n);
  t.recvHead += n;
  // Equal head and tail are the mark of an empty buffer that TcpRead and TcpReadAvailable test.
  if (t.recvHead == t.recvTail) t.recvHead = t.recvTail = 0;
  return n;
}

// Flags of a fresh attempt or an accepted connection.
void resetState(Comm_p* comm) {
  // Clearing abort is what lets a new attempt run after abortOwn ended the one before. Nothing is
  // released here: the SSL pointer is only forgotten and the descriptors are left as they are, so
  // an earlier connection must have been closed already.
  TcpSessInfo& t = comm->tcp;
  t.abort = 0;
  t.quiet = 0;
  t.open = 0;
  t.nonBlocking = 0;
  t.sslSock = nullptr;
  t.maxRecvSize = maxRecvSize();
  t.recvHead = t.recvTail = 0;
  comm->ipv4InUse = 0;
  comm->ipv6InUse = 0;
  comm->shutDown = 0;
}

// The data of a read or a send, as the trace classes ask: COMMFULL all of it,
// COMMDETAIL the first and last 96 bytes of a long one; nothing of a verb
// that carries a secret.
void dumpData(const Comm_p* comm, const char* what, const uint8_t* data, uint32_t length) {
  if (!TR_COMMDETAIL && !TR_COMMFULL) return;
  trPrintf(__FILE__, __LINE__, "%s: %u bytes on socket %d\n", what, length,
           connectionSocket(comm));
  // Tested before either form of the dump, so that even COMMFULL shows no more than the byte count
  // of such a verb.
  if (comm->secretVerb) {
    trPrint("<%u bytes not shown>\n", length);
    return;
  }
  // Up to 192 bytes the two edges would meet or overlap, so the data is shown whole. Of 500 bytes
  // COMMDETAIL shows offsets 0 to 95 and 404 to 499.
  if (TR_COMMFULL || length <= 2 * kDumpEdge) {
    trPrintFormattedDump(data, static_cast<int>(length), 16);
    return;
  }
  trPrintFormattedDump(data, kDumpEdge, 16);
  trPrint("...\n");
  trPrintFormattedDump(data + length - kDumpEdge, kDumpEdge, 16);
}

// The receive error goes to the error log and the trace, but does not raise
// the process return code: whether a lost connection ends the operation is
// for the session's reopen to decide, and the messages of that decision
// (the reconnection given up, the operation's failure) raise the code.
void logReceiveError(Comm_p* comm, int error) {
  OSStringError errorText;
  const char* reason = errorText.psGetErrorTranslation(error);
  // nlsprintf hands back allocated text that is released at the end with vltFree. If it stays
  // null, no message could be built and nothing is logged.
  char* text = nullptr;
  nlsprintf(text, 1005, connectionSocket(comm), error, reason != nullptr ? reason : "");
  if (text == nullptr) return;
  LogMsg(text);
  if (TR_COMM) trPrintf(__FILE__, __LINE__, "%s", text);
  vltFree(text, __FILE__, __LINE__);
}

// With socketLock held.
void closeSocketsLocked(Comm_p* comm) {
  // The SSL object was made on the descriptor, so it goes before the descriptor is closed.
  if (comm->tcp.sslSock != nullptr) {
    SSLsock::delSock(comm->tcp.sslSock);
    comm->tcp.sslSock = nullptr;
  }
  if (hasSocket(comm)) {
    // psTcpClosesocket closes the socket of each in-use flag; one that was
    // made but never marked is closed here.
    if (comm->socketCallsLoaded && (comm->ipv4InUse || comm->ipv6InUse))
      comm->socketCalls.psTcpClosesocket(comm);
    if (!comm->ipv4InUse && comm->ipv4Socket >= 0) close(comm->ipv4Socket);
    if (!comm->ipv6InUse && comm->ipv6Socket >= 0) close(comm->ipv6Socket);
    // Without a loaded table of socket calls there is no psTcpClosesocket to use, so the marked
    // sockets are closed with the system call.
    if (!comm->socketCallsLoaded) {
      if (comm->ipv4InUse && comm->ipv4Socket >= 0) close(comm->ipv4Socket);
      if (comm->ipv6InUse && comm->ipv6Socket >= 0) close(comm->ipv6Socket);
    }
  }
  // With -1 in both fields and the flags cleared, a second close finds no socket and cannot hit a
  // descriptor number that has since been given to something else.
  comm->ipv4Socket = -1;
  comm->ipv6Socket = -1;
  comm->ipv4InUse = 0;
  comm->ipv6InUse = 0;
}

// For callers that do not hold socketLock. The mutex is not recursive, so code that already holds
// it must call closeSocketsLocked directly.
void closeSockets(Comm_p* comm) {
  std::lock_guard<std::mutex> hold(comm->tcp.socketLock);
  closeSocketsLocked(comm);
}

// The owner ends a failed attempt: flags set, everything released.
void abortOwn(Comm_p* comm) {
  // The flags come before the close: abort keeps TcpClose from flushing into a failed connection,
  // and quiet suppresses its trace line. Both stay set until resetState clears them for the next
  // attempt.
  comm->tcp.quiet = 1;
  comm->tcp.abort = 1;
  TcpClose(comm);
}

// One attempt's set-up: mutex, flags, socket table, send buffer, poll delay.
int prepareAttempt(Comm_p* comm) {
  TcpSessInfo& t = comm->tcp;
  // The close that ended an earlier attempt destroyed the mutex and set it to null, so a retry
  // needs a new one. One that is still there is kept.
  if (t.sendMutex == nullptr) t.sendMutex = pkCreateMutex();
  dropRecvAhead(t);
  resetState(comm);
  psLoadSocketFunctions(comm);
  freeSendBuffer(t);
  int rc = allocateSendBuffer(comm, buffSizeOf(comm));
  if (rc != 0) return rc;
  setPollDelay(comm);
  // While an owner is recorded, TcpAbort from another thread only shuts the sockets down; with an
  // owner of 0 it would run the whole close itself, under the feet of the thread that is opening.
  t.owner = currentThread();
  return 0;
}

// Three conditions must hold together: the platform layer asks for non-blocking sockets, the test
// switch does not forbid them, and the session does not use SSL.
bool useNonBlocking(const Comm_p* comm) {
  return psUseNonBlockingSockets(0) != 0 && !TEST_DISABLE_NONBLOCKING.on && !comm->sslFlag;
}

// Switches the connection socket as useNonBlocking says: 0, or the code.
int chooseBlocking(Comm_p* comm) {
  // Runs before the connect, because a non-blocking connect returns at once and lets connectWait
  // poll with a deadline. The nonBlocking flag is set only after the switch worked.
  bool nonBlocking = useNonBlocking(comm);
  if (nonBlocking) {
    int rc = psTcpSetNonBlocking(comm);
    if (rc != 0) {
      trLogPrintf(__FILE__, __LINE__, TR_COMM, "Error setting socket to be nonblocking: rc %ld\n",
                  static_cast<long>(rc));
      return rc;
    }
    comm->tcp.nonBlocking = 1;
  }
  if (TR_COMM)
    trPrintf(__FILE__, __LINE__, "TcpOpen: using %s sockets\n",
             nonBlocking ? "non-blocking" : "blocking");
  return 0;
}

// Reading SO_ERROR also clears it in the kernel, so the value returned here is the only copy and
// the caller must keep it. If the query itself fails, its errno is returned in place of the
// socket's error.
int socketError(Comm_p* comm) {
  int error = 0;
  socklen_t length = sizeof error;
  if (comm->socketCalls.psTcpGetsockopt(comm, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
    return errno;
  return error;
}

// The 30-second connect wait: 0 when connected, else the error number.
int connectWait(Comm_p* comm, sockaddr_in* address4, sockaddr_in6* address6, socklen_t length) {
  // Exactly one of the two addresses is expected: a non-null address6 selects IPv6, otherwise
  // address4 is used. The deadline is taken once, so repeated calls share the same 30 seconds.
  Clock::time_point end = Clock::now() + std::chrono::seconds(kConnectWaitSeconds);
  auto expired = [&] { return Clock::now() >= end; };
  for (;;) {
    int rc = address6 != nullptr
                 ? comm->socketCalls.psTcpConnect(comm, nullptr, 0, address6, length)
                 : comm->socketCalls.psTcpConnect(comm, address4, length, nullptr, 0);
    if (rc == 0) return 0;
    int error = comm->lastError;
    // A failure without an error number is reported as ECONNREFUSED, since a returned 0 would read
    // as connected.
    if (rc != -1) return error != 0 ? error : ECONNREFUSED;
    // Interrupted or timed-out calls are repeated until the deadline has passed.
    if (error == EINTR || error == ETIMEDOUT) {
      if (expired()) return error;
      continue;
    }
    // The connect goes on in the background. A socket ready for sending only says that it has
    // finished, not that it succeeded, so the outcome is read from SO_ERROR; 0 there means
    // connected.
    if (error == EAGAIN || error == EINPROGRESS) {
      while (!expired()) {
        if (psIsSocketReady(comm, kSessFeedbackSending, comm->pollSeconds,
                            comm->pollMilliseconds, 0))
          return socketError(comm);
      }
      return ETIMEDOUT;
    }
    return error;
  }
}

// The SSL step and the open flag of a connected attempt.
int finishOpen(Comm_p* comm) {
  TcpSessInfo& t = comm->tcp;
  if (comm->sslFlag) {
    t.sslSock = SSLsock::newSock(connectionSocket(comm));
    // The status is copied out before abortOwn, whose close deletes the SSL object it came from.
    int status = t.sslSock != nullptr ? t.sslSock->getRC() : kCommRcNoMemory;
    if (status != 0) {
      abortOwn(comm);  // the failed open leaves the object closed
      return status;
    }
  }
  // Set last, after any SSL step, so that an open flag means the connection is ready for reads and
  // writes.
  t.open = 1;
  return 0;
}

void logConnectFailure(Comm_p* comm, int error) {
  OSStringError text;
  const char* message = text.psGetErrorTranslation(error);
  trNlsLogPrintf(__FILE__, __LINE__, TR_COMM, 5216, comm->commInfo.tcp.serverAddress,
                 comm->commInfo.tcp.serverPort, message != nullptr ? message : "", error);
}

// Only these two lead to another attempt. A timed-out connect is not among them, so an unreachable
// host does not cost the full wait several times over.
bool retryable(int error) { return error == ECONNREFUSED || error == EAGAIN; }

// The text form of a socket address (numeric); false when it has none.
bool numericAddress(const sockaddr* address, socklen_t length, char* output, size_t size) {
  return getnameinfo(address, length, output, static_cast<socklen_t>(size), nullptr, 0,
                     NI_NUMERICHOST) == 0;
}

// A name replaced by its numeric address through the resolver; false when it
// does not resolve.
bool resolveToText(const char* name, int family, char* output, size_t size, int* code) {
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(name, nullptr, &hints, &list);
  if (code != nullptr) *code = rc;
  if (rc != 0 || list == nullptr) return false;
  // Only the first result is used, whatever others the resolver found. The list is released
  // whether or not that result has a text form.
  bool ok = numericAddress(list->ai_addr, list->ai_addrlen, output, size);
  freeaddrinfo(list);
  return ok;
}

// The peer's (or, local set, the socket's own) numeric address.
bool socketAddress(Comm_p* comm, bool local, char* output, size_t size) {
  // sockaddr_storage has room for either family, so the caller need not know whether the socket is
  // IPv4 or IPv6.
  sockaddr_storage address;
  socklen_t length = sizeof address;
  int sock = connectionSocket(comm);
  if (sock < 0) return false;
  int rc = local ? getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length)
                 : getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length);
  return rc == 0 && numericAddress(reinterpret_cast<sockaddr*>(&address), length, output, size);
}

// Answers 1 when output was filled and 0 when not. For the host-to-address and local-address
// selectors output is input as well, so it must hold a terminated string on entry. Address results
// need room for kTcpAddressSize bytes. The IPv6 form differs in two ways: an empty name stands for
// this host, and a lookup failure aborts the connection.
int getValue(Comm_p* comm, uint8_t selector, void* output, bool v6) {
  if (output == nullptr) return 0;
  char* text = static_cast<char*>(output);
  const int family = v6 ? AF_UNSPEC : AF_INET;
  switch (selector) {
    case kTcpValueClientAddress:
    case kTcpValueHostToAddress: {
      char name[kTcpAddressSize];
      const char* source =
          selector == kTcpValueClientAddress ? comm->commInfo.tcp.clientAddress : text;
      // The name is copied before anything is written, because for kTcpValueHostToAddress the
      // source and the output are the same buffer. A longer name is cut to the buffer's size.
      snprintf(name, sizeof name, "%s", source);
      // In the IPv4 form an empty client address is a valid answer, returned as empty text with 1,
      // while an empty host name to convert gives 0. The IPv6 form goes on with the local host
      // name.
      if (name[0] == '\0') {
        if (!v6) {
          if (selector == kTcpValueClientAddress) {
            text[0] = '\0';
            return 1;
          }
          return 0;
        }
        if (gethostname(name, sizeof name) != 0) {
          TcpAbort(comm);
          return 0;
        }
        // gethostname may leave a name that was cut short without its terminator.
        name[sizeof name - 1] = '\0';
      }
      char numeric[kTcpAddressSize];
      int code = 0;
      if (!resolveToText(name, family, numeric, sizeof numeric, &code)) {
        if (v6) {
          nlprintf(1770, name, code, gai_strerror(code));
          TcpAbort(comm);
          return 0;
        }
        // For IPv4 an unresolved client address also counts as an answer, empty text with 1, so
        // callers must check the text and not just the result.
        if (selector == kTcpValueClientAddress) {
          if (TR_COMM)
            trPrintf(__FILE__, __LINE__,
                     "TcpCSPmtGetClientAddress: Unable to resolve client address.\n");
          text[0] = '\0';
          return 1;
        }
        return 0;
      }
      snprintf(text, kTcpAddressSize, "%s", numeric);
      return 1;
    }
    case kTcpValuePort:
      // The caller's buffer must have at least 32 bytes: all of them are cleared, not only those
      // the digits need.
      memset(text, 0, 32);
      snprintf(text, 32, "%u", static_cast<unsigned>(comm->tcp.port));
      return 1;
    case kTcpValuePeerAddress:
      return socketAddress(comm, false, text, kTcpAddressSize) ? 1 : 0;
    case kTcpValueLocalAddress: {
      in6_addr probe;
      in_addr probe4;
      // Text that is already a numeric IPv4 or IPv6 address is left as it is, and the socket is
      // not asked.
      if (inet_pton(AF_INET, text, &probe4) == 1 || inet_pton(AF_INET6, text, &probe) == 1)
        return 1;
      char peer[kTcpAddressSize];
      // The peer's address is not used beyond this test. getpeername fails on a socket that is not
      // connected, so such a socket gives 0 here, not a local address.
      if (!socketAddress(comm, false, peer, sizeof peer) ||
          !socketAddress(comm, true, text, kTcpAddressSize)) {
        if (TR_COMM)
          trPrintf(__FILE__, __LINE__,
                   "TcpGetValue: Unable to retrive local ip address from socket.\n");
        return 0;
      }
      return 1;
    }
    case kTcpValueSslInfo:
      return comm->tcp.sslSock != nullptr ? comm->tcp.sslSock->getConnInfo(output) : 0;
    default:
      return 0;
  }
}

// The socket-option flag of the system-information record: this platform
// never sets it, so listeners get the options and accepted sockets do not.
bool optionsOnAccept() { return false; }

void copyText(char* to, const void* from, size_t size) {
  // At most size - 1 bytes are taken and the rest is zeroed, so the result is terminated and keeps
  // nothing of an older, longer value. With a size of 8, "abc" becomes three letters and five
  // zeros. The size must be at least 1.
  size_t n = strnlen(static_cast<const char*>(from), size - 1);
  memcpy(to, from, n);
  memset(to + n, 0, size - n);
}

// The caller supplies the Comm_p for the new connection; none is created here. The result is 0
// with the connection in it, -51 when waitSeconds ran out, -58 after an abort, kTcpRcListenerEnded
// after a terminate, 101 after a confirmed q or a permanent error, 102 without memory and -50 for
// other failures. The setup and accept loop run between beginAccept and endAccept.
int acceptWait(Comm_p* listening, Comm_p** inboundP, int nonBlockingFlag, unsigned waitSeconds,
               int setOptions, bool v6) {
  if (inboundP == nullptr || *inboundP == nullptr) return -50;
  Comm_p* inbound = *inboundP;
  resetState(inbound);
  // The descriptors are overwritten, not closed, so the object passed in must not hold an open
  // connection.
  inbound->ipv4Socket = -1;
  inbound->ipv6Socket = -1;
  psLoadSocketFunctions(inbound);
  setPollDelay(inbound);
  if (!listening->socketCallsLoaded) psLoadSocketFunctions(listening);

  // On a non-blocking listener an accept with no connection waiting returns at once, and the wait
  // then happens in the poll loop below, where abort, timers and the keyboard are looked at. The
  // flag remembers the switch, so later accepts on the same listener skip it.
  if (nonBlockingFlag == 1 && !TEST_DISABLE_NONBLOCKING.on && hasSocket(listening) &&
      !listening->tcp.nonBlocking) {
    int rc = psTcpSetNonBlocking(listening);
    if (rc != 0) {
      trLogPrintf(__FILE__, __LINE__, TR_COMM, "Error setting socket to be nonblocking: rc %ld\n",
                  static_cast<long>(rc));
      abortOwn(listening);
      return rc;
    }
    listening->tcp.nonBlocking = 1;
  }

  int minutes = TEST_ACCEPTDURATIONTIME.on ? static_cast<int>(TEST_ACCEPTDURATIONTIME.value)
                                           : kAcceptDurationMinutes;
  // Two separate limits: durationEnd covers the accept as a whole, waitEnd is the caller's own and
  // counts only when waitSeconds is not 0.
  Clock::time_point durationEnd = Clock::now() + std::chrono::minutes(minutes);
  Clock::time_point waitEnd = Clock::now() + std::chrono::seconds(waitSeconds);
  bool loggedOther = false;
  Clock::time_point nextKeyCheck = Clock::now();

  for (;;) {
    // Tested before the abort flag, so that a listener ended on purpose reports its own code.
    if (listening->tcp.inboundEnded) return kTcpRcListenerEnded;
    if (Clock::now() >= durationEnd) {
      if (TR_COMM)
        trPrintf(__FILE__, __LINE__,
                 "TCP/IP received errno %d trying to accept connection from server.\n",
                 listening->lastError);
      if (listening->lastError != EINTR) return -50;
    }
    if (listening->tcp.abort) return -58;
    sockaddr_in address4;
    sockaddr_in6 address6;
    socklen_t length4 = sizeof address4;
    socklen_t length6 = sizeof address6;
    memset(&address4, 0, sizeof address4);
    memset(&address6, 0, sizeof address6);
    int sock =
        listening->socketCalls.psTcpAccept(listening, nullptr, &address4, &length4, &address6,
                                           &length6);
    if (sock >= 0) {
      TcpSessInfo& t = inbound->tcp;
      // The connection takes the listener's options (buffer size, socket
      // options) unless its own block was filled.
      if (inbound->commInfo.tcp.buffSize == 0) inbound->commInfo.tcp = listening->commInfo.tcp;
      // The family of the listening socket decides which of the two address structures holds the
      // peer, and so where its port is read from. The IPv6 entry point alone is not enough: the
      // listener must also be on its IPv6 socket.
      if (v6 && listening->ipv6InUse) {
        inbound->ipv6Socket = sock;
        inbound->ipv6InUse = 1;
        t.port = ntohs(address6.sin6_port);
      } else {
        inbound->ipv4Socket = sock;
        inbound->ipv4InUse = 1;
        t.port = ntohs(address4.sin_port);
      }
      t.open = 1;
      t.owner = currentThread();
      if (t.sendMutex == nullptr) t.sendMutex = pkCreateMutex();
      // The object may have carried an earlier connection, so its old buffer is freed before a new
      // one is made.
      freeSendBuffer(t);
      int rc = allocateSendBuffer(inbound, buffSizeOf(listening));
      if (rc != 0) {
        abortOwn(inbound);
        return rc;
      }
      if (setOptions == 1 && optionsOnAccept()) SetSocketOptions(inbound);
      return 0;
    }
    // Saved first, because the trace and other calls that follow may change errno.
    int error = errno;
    listening->lastError = error;
    // The shut-down socket of an ended listener fails the accept (EINVAL).
    if (listening->tcp.inboundEnded) return kTcpRcListenerEnded;
    if (error == EAGAIN || error == EWOULDBLOCK) {
      // Waits until a connection may be there, then goes back to the accept. A ready socket is
      // only a hint, as the peer may have gone again; the accept then reports EAGAIN and the wait
      // resumes with the same deadlines.
      for (;;) {
        if (listening->tcp.abort) return -58;
        if (listening->tcp.inboundEnded) return kTcpRcListenerEnded;
        if (waitSeconds != 0 && Clock::now() >= waitEnd) {
          if (TR_COMM)
            trPrintf(__FILE__, __LINE__, "TcpAcceptInbound: Acceptor timer expired, waitTime  %u\n",
                     waitSeconds);
          return -51;
        }
        if (Clock::now() >= durationEnd) break;
        if (psIsSocketReady(listening, kSessFeedbackReceiving, listening->pollSeconds,
                            listening->pollMilliseconds, 0))
          break;
        // The keyboard is looked at no more than once a second, however short the poll delay is.
        if (Clock::now() >= nextKeyCheck) {
          nextKeyCheck = Clock::now() + std::chrono::seconds(1);
          char key = 0;
          // One q only brings up a message; a second one ends the listener, and a different key
          // lets the wait go on.
          if (comm::tcpKeyhit(&key) && (key == 'q' || key == 'Q')) {
            nlprintf(11350);
            char again = comm::tcpGetkey();
            if (again == 'q' || again == 'Q') {
              // The accepting mark is set at this point, so the terminate only shuts the sockets
              // down; endAccept closes them once this function has returned.
              TcpTerminateInbound(listening);
              return 101;
            }
            nlprintf(11338);
          }
        }
      }
      continue;
    }
    if (error == EIO) {
      OSStringError text;
      const char* message = text.psGetErrorTranslation(error);
      trLogPrintf(__FILE__, __LINE__, TR_COMM,
                  "TCP/IP received a permanent error(errno %d)%s while trying to accept a "
                  "connection from the server.\n",
                  error, message != nullptr ? message : "");
      return 101;
    }
    // Neither value says anything is wrong with the listener, so the accept is repeated without a
    // delay or a message.
    if (error == 0 || error == EINTR) continue;
    if (error == ENETDOWN) return -50;
    // Logged once per wait, so that an error repeating on each turn does not fill the log.
    if (!loggedOther) {
      trLogPrintf(__FILE__, __LINE__, TR_COMM,
                  "TCP/IP received rc %d trying to accept connection from server.\n", error);
      loggedOther = true;
    }
    // A failure that repeats at once (no descriptors left) is retried after
    // one poll delay, not in a busy loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(listening->pollSeconds * 1000 +
                                                          listening->pollMilliseconds));
  }
}

// The accept marks the listener busy, so that a terminate from another
// thread leaves the descriptor to it; false when the listener has ended.
bool beginAccept(Comm_p* listening) {
  std::lock_guard<std::mutex> hold(listening->tcp.socketLock);
  if (listening->tcp.inboundEnded) return false;
  // Set under the same lock in which TcpTerminateInbound reads it. Either the terminate comes
  // first and no accept begins, or it finds the mark and leaves the descriptors open for the
  // accept that uses them.
  listening->tcp.accepting = 1;
  return true;
}

// Carries out the close that a terminate left undone because the accept was still using the
// descriptor. Mark and end flag are handled under one lock, so the close cannot fall between the
// two threads.
void endAccept(Comm_p* listening) {
  std::lock_guard<std::mutex> hold(listening->tcp.socketLock);
  listening->tcp.accepting = 0;
  if (listening->tcp.inboundEnded) closeSocketsLocked(listening);
}

// acceptWait has many ways out; wrapping it here makes each of them pass endAccept, without which
// the listener would stay marked busy and a later terminate would not close it.
int acceptInbound(Comm_p* listening, Comm_p** inboundP, int nonBlockingFlag, unsigned waitSeconds,
                  int setOptions, bool v6) {
  if (!beginAccept(listening)) return kTcpRcListenerEnded;
  int rc = acceptWait(listening, inboundP, nonBlockingFlag, waitSeconds, setOptions, v6);
  endAccept(listening);
  return rc;
}

}  // namespace

// ---- SSL placeholder ---------------------------------------------------------

SSLsock* SSLsock::newSock(int socket) { return new (std::nothrow) SSLsock(socket); }
void SSLsock::delSock(SSLsock* sock) { delete sock; }
void SSLsock::globalCleanup() {}
int SSLsock::getRC() { return -361; }
const char* SSLsock::getErrorStr() { return nullptr; }
int SSLsock::send(const void*, int) { return -50; }
int SSLsock::recv(void*, int) { return -50; }
int SSLsock::getConnInfo(void*) { return 0; }

// ---- Set-up --------------------------------------------------------------------

int TcpInit(uint16_t method) {
  tcpGlobalData.word0 = 0;
  return psTcpInit(&tcpGlobalData, method);
}

int TcpEnd(uint16_t /*method*/) {
  SSLsock::globalCleanup();
  return psTcpEnd(&tcpGlobalData);
}

int TcpGetLastError(Comm_p* comm) { return psTcpGetLastError(comm); }

// ---- Helpers ---------------------------------------------------------------------

int GetHostnameOrNumber(Comm_p* comm, const char* name, in_addr_t* address) {
  // Answers 0 with the IPv4 address in network byte order, ready for sin_addr, or -1. A dotted
  // address is converted directly and never reaches the resolver.
  if (address == nullptr) return -1;
  if (name == nullptr || name[0] == '\0') {
    *address = static_cast<in_addr_t>(-1);
    return -1;
  }
  in_addr numeric;
  if (inet_pton(AF_INET, name, &numeric) == 1) {
    *address = numeric.s_addr;
    return 0;
  }
  Clock::time_point end = Clock::now() + std::chrono::seconds(kNameLookupSeconds);
  for (;;) {
    // Cleared before each call, so that a number left by earlier code is not taken for this
    // lookup's error.
    errno = 0;
    if (psTcpGethostbyname(comm, name, address) == 0) return 0;
    int error = errno;
    // A temporary failure of the resolver is asked again while the timer runs.
    if (error == 2 && Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      continue;
    }
    if (TR_COMM)
      trPrintf(__FILE__, __LINE__, "GetHostnameOrNumber(): gethostbyname(): errno = %d.\n",
               error);
    return -1;
  }
}

void SetSocketOptions(Comm_p* comm) {
  // Failures are logged or traced but not returned, so the connection goes on with the options
  // that did take. Callers run this before connect or listen, because TCP settles the scaling of
  // its receive window from the buffer size when a connection is set up.
  const TcpCommInfo& info = comm->commInfo.tcp;
  TcpSocketCalls& ops = comm->socketCalls;
  bool failed = false;
  int on = 1;
  if (ops.psTcpSetsockopt(comm, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_COMM,
                "SetSocketOptions(): setsockopt(SO_REUSEADDR): errno = %d \n", errno);
    failed = true;
  }
  if (info.debug != 0) {
    int value = info.debug;
    if (ops.psTcpSetsockopt(comm, SOL_SOCKET, SO_DEBUG, &value, sizeof value) != 0) {
      trLogPrintf(__FILE__, __LINE__, TR_COMM,
                  "SetSocketOptions(): setsockopt(SO_DEBUG): errno = %d \n", errno);
      failed = true;
    }
  }
  if (info.noDelay) {
    if (ops.psTcpSetsockopt(comm, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
      trLogPrintf(__FILE__, __LINE__, TR_COMM,
                  "SetSocketOptions(): setsockopt(SO_TCP_NODELAY): errno = %d \n", errno);
      failed = true;
    }
  }
  int sendSize = 0;
  int recvSize = 0;
  socklen_t length = sizeof sendSize;
  if (info.windowSize != 0) {
    // Example: a request of 65536 that is granted in full reads back as 131072 and passes the test
    // below. If the system's cap were 16384, it would read back as 32768, and message 11099 would
    // show 64 and 32.
    int wanted = info.windowSize;
    ops.psTcpSetsockopt(comm, SOL_SOCKET, SO_SNDBUF, &wanted, sizeof wanted);
    // getsockopt writes the size it used into length, so it is set anew before each query.
    length = sizeof sendSize;
    ops.psTcpGetsockopt(comm, SOL_SOCKET, SO_SNDBUF, &sendSize, &length);
    ops.psTcpSetsockopt(comm, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted);
    length = sizeof recvSize;
    ops.psTcpGetsockopt(comm, SOL_SOCKET, SO_RCVBUF, &recvSize, &length);
    // Linux reports the doubled size it keeps, capped by net.core.[rw]mem_max,
    // so only a grant below the request means the cap was met.
    if (sendSize < wanted || recvSize < wanted)
      trNlsLogPrintf(__FILE__, __LINE__, TR_CONFIG, 11099, wanted / 1024, recvSize / 1024);
  } else {
    // A windowSize of 0 leaves the sizes to the system, which on Linux keeps its automatic tuning
    // of the receive buffer. They are read for the trace only.
    length = sizeof sendSize;
    ops.psTcpGetsockopt(comm, SOL_SOCKET, SO_SNDBUF, &sendSize, &length);
    length = sizeof recvSize;
    ops.psTcpGetsockopt(comm, SOL_SOCKET, SO_RCVBUF, &recvSize, &length);
  }
  if (TR_COMM)
    trPrintf(__FILE__, __LINE__, "SetSocketOptions(): tcp_sendbuffsize(%d), tcp_recvbuffsize(%d)\n",
             sendSize, recvSize);
  if (failed)
    trLogPrintf(__FILE__, __LINE__, TR_COMM,
                "SetSocketOptions(): setsockopt failed on one or more options\n");
  // Lets the kernel find out that the peer of an idle connection is gone. A failure here is only
  // traced and not counted among the failed options above.
  if (ops.psTcpSetsockopt(comm, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 && TR_COMM)
    trPrintf(__FILE__, __LINE__, "SetSocketOptions(): setsockopt(SO_KEEPALIVE) failed, errno = %d\n",
             errno);
}

void traceStructAddrInfo(const addrinfo* list, char* buffer, size_t size) {
  // The buffer is only scratch space for one line and is overwritten for each entry. Nothing is
  // written to it while the trace class is off.
  if (!TR_COMM || buffer == nullptr || size == 0) return;
  int index = 0;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next, ++index) {
    char text[INET6_ADDRSTRLEN + 1] = "";
    if (entry->ai_addr != nullptr) numericAddress(entry->ai_addr, entry->ai_addrlen, text, sizeof text);
    snprintf(buffer, size, "addrinfo[%d]: family %d, socktype %d, protocol %d, address %s\n",
             index, entry->ai_family, entry->ai_socktype, entry->ai_protocol, text);
    trPrintf(__FILE__, __LINE__, "%s", buffer);
  }
}

// ---- Open --------------------------------------------------------------------------

int TcpOpen(Comm_p* comm) {
  // Done once, before the attempts, so a retry does not ask for the pool again.
  if (comm->extraBuffers != 0) {
    int rc = allocateBufferPool(comm, 8);
    if (rc != 0) return rc;
  }
  const TcpCommInfo& info = comm->commInfo.tcp;
  // Each attempt starts from nothing with a new socket, mutex and send buffer, because ending the
  // one before released them all. The result is 0 when connected, -53 when the name does not
  // resolve, 102 without memory, or the code of another failed step.
  for (int attempt = 1; attempt <= kTcpOpenAttempts; ++attempt) {
    int rc = prepareAttempt(comm);
    if (rc != 0) return rc;
    int sock = comm->socketCalls.psTcpSocket(comm, AF_INET, SOCK_STREAM, 0);
    if (sock < 0) {
      int error = errno;
      if (error == EAGAIN && attempt < kTcpOpenAttempts) {
        if (TR_COMM)
          trPrintf(__FILE__, __LINE__,
                   "TcpOpen(): socket(): errno = EAGAIN. Re-trying socket() call %d\n", attempt);
        continue;
      }
      if (error == EAGAIN && TR_COMM)
        trPrintf(__FILE__, __LINE__, "TcpOpen(): socket(): errno = EAGAIN after %d attempts\n",
                 attempt);
      trLogPrintf(__FILE__, __LINE__, TR_COMM, "TcpOpen(): socket(): errno = %d\n", error);
      trNlsLogPrintf(__FILE__, __LINE__, TR_COMM, 20584);
      freeSendBuffer(comm->tcp);
      return -50;
    }
    {
      // Descriptor and flag change together under the lock, because TcpAbort in another thread
      // reads the descriptors under it to shut them down.
      std::lock_guard<std::mutex> hold(comm->tcp.socketLock);
      comm->ipv4Socket = sock;
      comm->ipv4InUse = 1;
    }
    SetSocketOptions(comm);
    in_addr_t address = 0;
    if (GetHostnameOrNumber(comm, info.serverAddress, &address) != 0) {
      if (TR_COMM) trPrintf(__FILE__, __LINE__, "TcpOpen: Could not resolve host name.\n");
      abortOwn(comm);
      return -53;
    }
    rc = chooseBlocking(comm);
    if (rc != 0) {
      abortOwn(comm);
      return rc;
    }
    sockaddr_in server;
    memset(&server, 0, sizeof server);
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(info.serverPort));
    server.sin_addr.s_addr = address;
    int error = connectWait(comm, &server, nullptr, sizeof server);
    if (error == 0) return finishOpen(comm);
    // Keeps the actual reason, as the return code for all of these connect failures is the same
    // -50.
    comm->lastError = error;
    if (retryable(error) && attempt < kTcpOpenAttempts) {
      if (TR_COMM)
        trPrintf(__FILE__, __LINE__, "TcpOpen(): connect(): errno = %d. Re-trying connect %d\n",
                 error, attempt);
      // Closes the refused socket and sets abort; prepareAttempt clears the flag again at the
      // start of the next round.
      abortOwn(comm);
      continue;
    }
    if (retryable(error) && TR_COMM)
      trPrintf(__FILE__, __LINE__, "TcpOpen(): connect(): errno = %d after %d attempts\n", error,
               attempt);
    logConnectFailure(comm, error);
    abortOwn(comm);
    return -50;
  }
  return -50;
}

// Resolves the server once and tries each IPv4 or IPv6 result in the resolver's order until one
// connects. The list stays in tcp.addrList across the attempts and is freed by TcpClose.
int v6TcpOpen(Comm_p* comm) {
  if (comm->extraBuffers != 0) {
    int rc = allocateBufferPool(comm, 8);
    if (rc != 0) return rc;
  }
  const TcpCommInfo& info = comm->commInfo.tcp;
  int rc = prepareAttempt(comm);
  if (rc != 0) return rc;

  // getaddrinfo wants the port as text and stores it in each result, so the addresses can go to
  // connect without setting a port.
  char port[16];
  snprintf(port, sizeof port, "%d", info.serverPort);
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // A list left by an earlier open is released here, since the lookup below overwrites the
  // pointer.
  if (comm->tcp.addrList != nullptr) {
    freeaddrinfo(comm->tcp.addrList);
    comm->tcp.addrList = nullptr;
  }
  int code = comm->socketCalls.getaddrinfo(info.serverAddress, port, &hints, &comm->tcp.addrList);
  if (code != 0 || comm->tcp.addrList == nullptr) {
    if (TR_COMM) trPrintf(__FILE__, __LINE__, "TcpOpen: gettaddrinfo failed %s\n", gai_strerror(code));
    // After a failed lookup there is no list to free; the null keeps the close in abortOwn from
    // trying.
    comm->tcp.addrList = nullptr;
    abortOwn(comm);
    return -50;
  }
  char line[256];
  traceStructAddrInfo(comm->tcp.addrList, line, sizeof line);

  for (int attempt = 1; attempt <= kTcpOpenAttempts; ++attempt) {
    // The first attempt was prepared before the lookup; later ones need it because abortOwn
    // released everything.
    if (attempt > 1) {
      rc = prepareAttempt(comm);
      if (rc != 0) return rc;
    }
    // This value stands when no address got as far as a connect, for instance because each socket
    // call failed. It counts as retryable, so the whole list is then tried again.
    int error = ECONNREFUSED;
    for (addrinfo* entry = comm->tcp.addrList; entry != nullptr; entry = entry->ai_next) {
      bool v4 = entry->ai_family == AF_INET;
      if (!v4 && entry->ai_family != AF_INET6) continue;
      int sock = comm->socketCalls.psTcpSocket(comm, entry->ai_family, entry->ai_socktype,
                                               entry->ai_protocol);
      if (sock < 0) {
        if (TR_COMM)
          trPrintf(__FILE__, __LINE__,
                   "TcpOpen: socket() failed (%d) %s; continuing to next addrResult\n", errno,
                   strerror(errno));
        continue;
      }
      {
        std::lock_guard<std::mutex> hold(comm->tcp.socketLock);
        if (v4) {
          comm->ipv4Socket = sock;
          comm->ipv4InUse = 1;
        } else {
          comm->ipv6Socket = sock;
          comm->ipv6InUse = 1;
        }
      }
      SetSocketOptions(comm);
      rc = chooseBlocking(comm);
      if (rc != 0) {
        abortOwn(comm);
        return -50;
      }
      sockaddr_in address4;
      sockaddr_in6 address6;
      if (v4) {
        memcpy(&address4, entry->ai_addr, sizeof address4);
        error = connectWait(comm, &address4, nullptr, sizeof address4);
      } else {
        memcpy(&address6, entry->ai_addr, sizeof address6);
        error = connectWait(comm, nullptr, &address6, sizeof address6);
      }
      comm->lastError = error;
      if (error == 0) return finishOpen(comm);
      // The next result gets a socket of its own.
      std::lock_guard<std::mutex> hold(comm->tcp.socketLock);
      // The descriptor is closed and its fields are reset under one lock, so that an abort from
      // another thread cannot shut down a number that already belongs to a different socket.
      close(sock);
      comm->ipv4Socket = comm->ipv6Socket = -1;
      comm->ipv4InUse = comm->ipv6InUse = 0;
    }
    // The error is that of the last address tried; those of earlier addresses in the list do not
    // affect the decision to retry.
    if (retryable(error) && attempt < kTcpOpenAttempts) {
      if (TR_COMM)
        trPrintf(__FILE__, __LINE__, "TcpOpen(): connect(): errno = %d. Re-trying connect %d\n",
                 error, attempt);
      addrinfo* keep = comm->tcp.addrList;
      comm->tcp.addrList = nullptr;  // the close must not free the list the attempts walk
      abortOwn(comm);
      // Put back for the next round. The abortOwn after the last attempt runs with the list in
      // place and so frees it.
      comm->tcp.addrList = keep;
      continue;
    }
    if (retryable(error) && TR_COMM)
      trPrintf(__FILE__, __LINE__, "TcpOpen(): connect(): errno = %d after %d attempts\n", error,
               attempt);
    logConnectFailure(comm, error);
    abortOwn(comm);
    return -50;
  }
  return -50;
}

// ---- Read ------------------------------------------------------------------------

namespace {

// One receive from the socket (after the pending output is sent): the
// count, 0 when the peer closed, -1 with *rc or the last error set.
int receiveFromSocket(Comm_p* comm, uint8_t* buffer, uint32_t length, int* rc) {
  // *rc is written only for a failed flush, an SSL error or an abort, so the caller must set it to
  // 0 beforehand. A result of -1 with *rc still 0 means that the reason is in comm->lastError.
  TcpSessInfo& t = comm->tcp;
  // The peer may be waiting for just these bytes before it answers; receiving without sending them
  // could leave both sides waiting for each other.
  if (int flushRc = flushPending(comm); flushRc != 0) {
    *rc = flushRc;
    return -1;
  }
  if (t.sslSock != nullptr) {
    int count = t.sslSock->recv(buffer, static_cast<int>(length));
    if (count < 0) {
      *rc = count;
      return -1;
    }
    return count;
  }
  int count = -1;
  int error = 0;
  // The receive call takes a signed int, so a larger length is cut to what fits; the callers
  // accept a short count.
  int want = length > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(length);
  for (;;) {
    if (t.abort) {
      *rc = -58;
      return -1;
    }
    // The sockets may have been closed meanwhile; ending with EBADF keeps the loop from polling
    // without a descriptor.
    if (!hasSocket(comm)) {
      error = EBADF;
      count = -1;
      break;
    }
    // Bytes already there are taken at once; the poll (and its time-out)
    // is for a socket that has nothing yet. On a busy session most reads
    // find their bytes waiting, and a poll before each would double the
    // system calls of a verb.
    errno = 0;
    int got = comm->socketCalls.psTcpRecv(comm, buffer, want, MSG_DONTWAIT);
    if (got > 0) return got;
    int e = errno;
    if (got < 0 && (e == EINTR || e == EAGAIN || e == EWOULDBLOCK)) {
      // Cleared so that a poll that merely ran out of time leaves 0 and can be told from one that
      // failed.
      errno = 0;
      if (psIsSocketReady(comm, kSessFeedbackReceiving, comm->pollSeconds, comm->pollMilliseconds,
                          0))
        continue;
      e = errno;
      if (e == 0 || e == EAGAIN || e == EINPROGRESS || e == EINTR) {
        // A time-out: unless the socket has an error of its own, poll again.
        int pendingError = socketError(comm);
        if (pendingError == 0) continue;
        e = pendingError;
      }
      got = -1;
    }
    // The shutdown made by an abort also wakes the receive with a count of 0. Looking at the flag
    // again keeps that from being reported and logged as a close by the peer.
    if (t.abort) {
      *rc = -58;
      return -1;
    }
    if (got == 0) {
      // An orderly close sets no errno, so ECONNRESET is put in lastError to give the log and the
      // callers a reason; the count of 0 still tells it from an error.
      error = ECONNRESET;  // the peer closed
      count = 0;
    } else {
      error = e;
      count = -1;
    }
    break;
  }
  comm->lastError = error;
  logReceiveError(comm, error);
  return count;
}

}  // namespace

namespace {

// One take of the bytes received ahead, as receiveFromSocket answers: the
// count, 0 when the peer closed, -1 with *rc or the last error set; or
// kDrained once the thread has stopped and left nothing (the thread is then
// gone and the socket is read again).
int takeAhead(Comm_p* comm, uint8_t* buffer, uint32_t length, int* rc) {
  TcpSessInfo& t = comm->tcp;
  int error = 0;
  int got = t.recvAhead->take(buffer, length, &error);
  if (got > 0) return got;
  if (got == comm::TcpRecvAhead::kDrained) {
    // Has to go before the socket is read again: the read functions choose their source by whether
    // this object exists.
    dropRecvAhead(t);
    return got;
  }
  if (got == comm::TcpRecvAhead::kAborted) {
    *rc = -58;
    return -1;
  }
  comm->lastError = error;
  logReceiveError(comm, error);
  return got == comm::TcpRecvAhead::kPeerClosed ? 0 : -1;
}

}  // namespace

int TcpRecvAheadStart(Comm_p* comm) {
  // A 0 does not promise that a thread runs: it is also the answer where receiving ahead does not
  // apply, such as with another read method, SSL, or a connection that is closed or aborted. 102
  // means that it could not be started or resumed.
  if (comm == nullptr || comm->method.read != TcpRead) return 0;
  TcpSessInfo& t = comm->tcp;
  if (t.sslSock != nullptr || !t.open || !hasSocket(comm) || t.abort) return 0;
  // Stopped with bytes still unread: the thread goes on behind them.
  if (t.recvAhead != nullptr) return t.recvAhead->resume() ? 0 : 102;
  auto* ahead = new (std::nothrow) comm::TcpRecvAhead(comm, comm::kTcpRecvAheadRing);
  if (ahead == nullptr) return 102;
  // Bytes already in the left-over buffer are older than what the thread will receive, so they are
  // handed over first to keep the stream in order. If the start fails, head and tail are unchanged
  // and normal reads still find them.
  const uint32_t held = t.recvTail - t.recvHead;
  if (!ahead->start(t.recvBuffer != nullptr ? t.recvBuffer + t.recvHead : nullptr, held)) {
    delete ahead;
    return 102;
  }
  // The thread's object has these bytes now; leaving the range would deliver them twice.
  t.recvHead = t.recvTail = 0;
  t.recvAhead = ahead;
  return 0;
}

void TcpRecvAheadStop(Comm_p* comm) {
  // The object is kept after the stop, because it may still hold unread bytes. Reads go on taking
  // from it until it reports kDrained, and only then is it deleted.
  if (comm == nullptr || comm->method.read != TcpRead || comm->tcp.recvAhead == nullptr) return;
  comm->tcp.recvAhead->stop();
}

int TcpReadAvailable(Comm_p* comm, uint8_t* buffer, uint32_t length, int* rc) {
  // Makes one take and returns what it got, which may be less than length: the count, 0 when the
  // peer closed, or -1 with the code in *rc or the reason in lastError. Callers that need all the
  // bytes use TcpRead.
  TcpSessInfo& t = comm->tcp;
  int localRc = 0;
  if (rc == nullptr) rc = &localRc;
  *rc = 0;
  if (!t.open && TR_COMM)
    trPrintf(__FILE__, __LINE__, "TcpReadAvailable: Warning - protocol violation, session not open\n");
  if (t.recvAhead != nullptr && !t.abort) {
    if (int flushRc = flushPending(comm); flushRc != 0) {
      *rc = flushRc;
      return -1;
    }
    int got = takeAhead(comm, buffer, length, rc);
    if (got != comm::TcpRecvAhead::kDrained) return got;
  }
  // Left-over bytes are given out before the socket is asked. An aborted connection takes this way
  // even with bytes left, so that on a plain socket the abort is reported and not old data.
  if (t.recvHead == t.recvTail || t.abort) return receiveFromSocket(comm, buffer, length, rc);
  if (int flushRc = flushPending(comm); flushRc != 0) {
    *rc = flushRc;
    return -1;
  }
  return static_cast<int>(takeReceived(t, buffer, length));
}

// Returns 0 only when all length bytes are in the buffer. After a failure part of it may be
// filled, and those bytes are gone from the stream, so the read cannot simply be repeated. The
// sources follow the order of the stream: the receive-ahead thread while there is one, then the
// left-over buffer, then the socket.
int TcpRead(Comm_p* comm, uint8_t* buffer, uint32_t length) {
  TcpSessInfo& t = comm->tcp;
  uint32_t done = 0;
  // The limit is set in resetState; an object that never went through it still has a usable one.
  uint32_t cap = t.maxRecvSize != 0 ? t.maxRecvSize : kTcpMaxRecvSize;
  // A short read (a verb's header, a small verb) takes what the socket
  // holds into the read-ahead buffer, so that the verbs after it need no
  // receive of their own.
  if (length < kTcpRecvAheadSize && t.recvBuffer == nullptr && t.sslSock == nullptr)
    t.recvBuffer = static_cast<uint8_t*>(vltMalloc(kTcpRecvAheadSize, __FILE__, __LINE__));
  // What is pending goes out before a read, as when every read received.
  if (t.recvHead != t.recvTail || t.recvAhead != nullptr) {
    if (int flushRc = flushPending(comm); flushRc != 0) return flushRc;
  }
  while (done < length && t.recvAhead != nullptr) {
    if (t.abort) return -58;
    int rc = 0;
    int count = takeAhead(comm, buffer + done, length - done, &rc);
    // The thread has stopped and all it received is used up, so the loop below fetches the rest
    // itself.
    if (count == comm::TcpRecvAhead::kDrained) break;
    if (rc != 0) return rc;
    // The peer closed, or the receive failed, before the read was complete.
    if (count <= 0) return -50;
    done += static_cast<uint32_t>(count);
  }
  while (done < length) {
    if (t.abort) return -58;
    if (t.recvHead != t.recvTail) {
      done += takeReceived(t, buffer + done, length - done);
      continue;
    }
    uint32_t left = length - done;
    // When the left-over buffer could not be allocated, this is false and the read goes straight
    // to the caller's buffer, only with more system calls. Long reads go there as well, which
    // saves a copy.
    bool ahead = left < kTcpRecvAheadSize && t.recvBuffer != nullptr && t.sslSock == nullptr;
    uint8_t* into = ahead ? t.recvBuffer : buffer + done;
    uint32_t room = ahead ? kTcpRecvAheadSize : left;
    uint32_t want = room < cap ? room : cap;
    int rc = 0;
    int count = receiveFromSocket(comm, into, want, &rc);
    if (rc != 0) return rc;
    if (t.abort) return -58;
    if (count == 0) return -50;
    if (count < 0) {
      if (comm->lastError == EINTR) continue;
      return -50;
    }
    if (ahead) {
      // Nothing is copied here; the next turn takes its share from the buffer. Example: a read of
      // 4 bytes that receives 300 leaves a head of 4 and a tail of 300, and a following read of
      // 296 needs no receive.
      t.recvHead = 0;
      t.recvTail = static_cast<uint32_t>(count);
    } else {
      done += static_cast<uint32_t>(count);
    }
  }
  dumpData(comm, "TcpRead", buffer, length);
  return 0;
}

// ---- Write and flush ------------------------------------------------------------------

int TcpFlush(Comm_p* comm, uint8_t* buffer, uint32_t length) {
  // With a null buffer this sends what TcpWrite collected; otherwise it sends the caller's bytes
  // directly and leaves the collected ones where they are. Those are older, so TcpWrite flushes
  // them before it passes a buffer of its own. Returns 0 once everything has been handed to the
  // socket.
  TcpSessInfo& t = comm->tcp;
  // Nested, because TcpWrite already holds the mutex when it calls here. Before the first open and
  // after a close there is none to take.
  if (t.sendMutex != nullptr) pkAcquireMutexNested(t.sendMutex);
  if (!t.open && TR_COMM)
    trPrintf(__FILE__, __LINE__, "TcpFlush(): Warning - protocol violation, session not open\n");
  const uint8_t* data = buffer;
  uint32_t count = length;
  if (buffer != nullptr) {
    if (pending(t) != 0 && TR_COMM)
      trPrintf(__FILE__, __LINE__, "TcpFlush: possible lost of data on socket %d!\n",
               connectionSocket(comm));
  } else {
    data = t.sendBuffer;
    count = pending(t);
  }
  int rc = 0;
  if (count == 0 || data == nullptr) {
    // Nothing to send.
  } else if (t.sslSock != nullptr) {
    uint32_t sent = 0;
    while (sent < count && rc == 0) {
      int n = t.sslSock->send(data + sent, static_cast<int>(count - sent));
      if (n <= 0)
        rc = n < 0 ? n : -50;
      else
        sent += static_cast<uint32_t>(n);
    }
  } else {
    uint32_t sent = 0;
    while (sent < count) {
      // Looked at before each send, so an abort by another thread ends a long transfer at the next
      // turn.
      if (t.abort) {
        rc = -58;
        break;
      }
      uint32_t rest = count - sent;
      int piece = rest > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(rest);
      int n = comm->socketCalls.psTcpSend(comm, data + sent, piece, 0);
      if (n > 0) {
        // A socket may take only part of the data. If 1000 of 1500 bytes went out, the next turn
        // sends the remaining 500 from offset 1000.
        sent += static_cast<uint32_t>(n);
        if (sent < count && TR_COMMDETAIL)
          trPrintf(__FILE__, __LINE__, "TcpFlush: partial send of %d bytes, %u left\n", n,
                   count - sent);
        continue;
      }
      int error = errno;
      if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS)) {
        // The answer is not needed: after a time-out as well as a ready socket the loop checks for
        // an abort and tries to send again.
        psIsSocketReady(comm, kSessFeedbackSending, comm->pollSeconds, comm->pollMilliseconds, 0);
        continue;
      }
      if (n < 0 && error == EINTR) continue;
      if (t.abort) {
        rc = -58;
        break;
      }
      if (n == 0 && TR_COMM) trPrintf(__FILE__, __LINE__, "TcpFlush: send() returned 0 (zero)!\n");
      comm->lastError = error;
      if (TR_COMM) trNlsPrintf(__FILE__, __LINE__, 1006, connectionSocket(comm));
      rc = -50;
      break;
    }
  }
  if (rc == 0 && count != 0 && data != nullptr) {
    dumpData(comm, "TcpFlush", data, count);
    // The buffer counts as empty only after all of it has gone out; after a failure pending()
    // still reports its bytes.
    if (buffer == nullptr) t.writePos = t.sendBuffer;
  }
  if (t.sendMutex != nullptr) pkReleaseMutexNested(t.sendMutex);
  return rc;
}

int TcpWrite(Comm_p* comm, uint8_t* buffer, uint32_t length) {
  // Short data is copied and may stay in the buffer until a flush, a read or the close, so 0 means
  // accepted, not sent. Longer data goes out directly from the caller's memory, after whatever was
  // collected earlier. The mutex is held throughout, which keeps the bytes of two writing threads
  // from mixing.
  TcpSessInfo& t = comm->tcp;
  if (t.sendMutex != nullptr) pkAcquireMutexNested(t.sendMutex);
  if (!t.open && TR_COMM) trNlsPrintf(__FILE__, __LINE__, 22002);
  int rc = 0;
  if (t.sendBuffer == nullptr) {
    // No connection was ever set up: nothing to write into.
    rc = -50;
  } else if (length > kTcpDirectSendThreshold) {
    if (pending(t) != 0) {
      if (TR_COMMDETAIL)
        trPrintf(__FILE__, __LINE__, "TcpWrite: flush existing data on socket %d.\n",
                 connectionSocket(comm));
      rc = TcpFlush(comm, nullptr, 0);
    }
    // Pieces of the buffer size; a remainder shorter than a piece goes
    // with the last piece, so that a verb just over the buffer size (a data
    // verb of a full disk buffer and its header) takes one send, not a
    // second one of a few bytes.
    const uint32_t piece = t.buffSize != 0 ? t.buffSize : length;
    for (uint32_t at = 0; rc == 0 && at < length;) {
      uint32_t n = length - at;
      // Halving n tests for two full pieces without the overflow that doubling the piece could
      // bring. With a piece of 32768, 70000 bytes go out as 32768 and then 37232, since half of
      // 37232 is less than a piece. The last send can thus reach 65535 bytes.
      if (n / 2 >= piece) n = piece;
      rc = TcpFlush(comm, buffer + at, n);
      at += n;
    }
  } else {
    uint32_t at = 0;
    while (rc == 0 && at < length) {
      // Example: with 32000 of 32768 bytes used, a write of 1000 that comes this way copies 768,
      // flushes the full buffer and leaves 232 waiting in it.
      uint32_t room = t.buffSize - pending(t);
      uint32_t n = length - at < room ? length - at : room;
      memcpy(t.writePos, buffer + at, n);
      t.writePos += n;
      at += n;
      // A full buffer is sent at once, so the next turn finds room; with none, the loop would copy
      // 0 bytes and not move on.
      if (pending(t) == t.buffSize) rc = TcpFlush(comm, nullptr, 0);
    }
  }
  if (t.sendMutex != nullptr) pkReleaseMutexNested(t.sendMutex);
  return rc;
}

// ---- Close and abort --------------------------------------------------------------

int TcpClose(Comm_p* comm) {
  // The order matters: the flush needs the socket, the buffer and the mutex, so it runs before any
  // of them is released. A flush that fails does not stop the close. Calling this again is
  // harmless, since each part is reset once it is released.
  TcpSessInfo& t = comm->tcp;
  if (!t.abort && pending(t) != 0) TcpFlush(comm, nullptr, 0);
  if (TR_COMM && !t.quiet)
    trPrintf(__FILE__, __LINE__, "TcpClose: closing socket %d\n", connectionSocket(comm));
  // No receive of the thread may run on a descriptor that is closed.
  dropRecvAhead(t);
  closeSockets(comm);
  freeSendBuffer(t);
  freeRecvBuffer(t);
  if (t.addrList != nullptr) {
    freeaddrinfo(t.addrList);
    t.addrList = nullptr;
  }
  // Destroyed only after the flush, which takes it. No other thread may be in TcpWrite or TcpFlush
  // at this point.
  if (t.sendMutex != nullptr) {
    pkDestroyMutex(t.sendMutex);
    t.sendMutex = nullptr;
  }
  t.open = 0;
  // Without an owner, a later TcpAbort from whichever thread does the close itself.
  t.owner = 0;
  return 0;
}

void TcpAbort(Comm_p* comm) {
  TcpSessInfo& t = comm->tcp;
  t.quiet = 1;
  // Set before the sockets are shut down, so that a thread woken by the shutdown finds the flag
  // and returns -58.
  t.abort = 1;
  // With no owner, or when the owner itself aborts, everything can be released right here.
  pid_t owner = t.owner.load();
  if (owner == 0 || owner == currentThread()) {
    TcpClose(comm);
    return;
  }
  // Another thread: wake whoever polls the sockets, and leave the
  // descriptors to the owner's close, so that none is reused under it.
  std::lock_guard<std::mutex> hold(t.socketLock);
  if (comm->ipv4Socket >= 0) shutdown(comm->ipv4Socket, SHUT_RDWR);
  if (comm->ipv6Socket >= 0) shutdown(comm->ipv6Socket, SHUT_RDWR);
}

// ---- Listening and accepting ---------------------------------------------------------

int TcpInitInbound(Comm_p* comm, int setOptions) {
  // Undoes an earlier TcpTerminateInbound; with the flag still set, each accept would refuse at
  // once.
  comm->tcp.inboundEnded = 0;
  TcpSessInfo& t = comm->tcp;
  psLoadSocketFunctions(comm);
  resetState(comm);
  setPollDelay(comm);
  int sock = comm->socketCalls.psTcpSocket(comm, AF_INET, SOCK_STREAM, 0);
  if (sock < 0) {
    trLogPrintf(__FILE__, __LINE__, TR_COMM, "Error creating TCP/IP acceptor socket, errno = %d\n",
                errno);
    return -50;
  }
  {
    std::lock_guard<std::mutex> hold(t.socketLock);
    comm->ipv4Socket = sock;
    comm->ipv4InUse = 1;
  }
  t.owner = currentThread();
  // A listener sends nothing and keeps no send buffer; acceptWait makes one for each accepted
  // connection.
  freeSendBuffer(t);

  int port = comm->commInfo.tcp.clientPort;
  auto bindTo = [&](int number) {
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(number));
    return comm->socketCalls.psTcpBind(comm, &address, sizeof address, nullptr, 0);
  };
  if (bindTo(port) != 0) {
    int error = errno;
    // The default port, or a chosen one that is in use, starts a search upwards: if 4000 is taken,
    // 4001 is next, up to kTcpHighestPort. During the search a bind error of whatever kind moves
    // on to the next number. A chosen port that fails for another reason ends the call.
    if (port == kTcpDefaultClientPort || error == EADDRINUSE) {
      bool bound = false;
      while (port < kTcpHighestPort) {
        if (TR_COMM) trPrintf(__FILE__, __LINE__, "TCP/IP Acceptor was unable to bind port %d\n", port);
        ++port;
        if (TR_COMM) trPrintf(__FILE__, __LINE__, "Trying port number %d\n", port);
        if (bindTo(port) == 0) {
          bound = true;
          if (TR_COMM) trPrintf(__FILE__, __LINE__, "Obtained new port number on which to listen.\n");
          break;
        }
        error = errno;
      }
      if (!bound) {
        fprintf(stderr, "TCP/IP Acceptor was unable to obtain a port \n");
        trLogPrintf(__FILE__, __LINE__, TR_COMM, "TcpInitInbound(): bind(): errno = %d\n", error);
        abortOwn(comm);
        return -50;
      }
    } else {
      fprintf(stderr, "TCP/IP Acceptor was unable to bind port %hd ", static_cast<short>(port));
      fprintf(stderr, "to the master socket.\n");
      trLogPrintf(__FILE__, __LINE__, TR_COMM, "TcpInitInbound(): bind(): errno = %d\n", error);
      abortOwn(comm);
      return -50;
    }
  }
  // Comes before the listen, because accepted sockets take over the listener's buffer sizes.
  if (setOptions != 0 && !optionsOnAccept()) SetSocketOptions(comm);
  if (comm->socketCalls.psTcpListen(comm, kListenBacklog) != 0) {
    int error = errno;
    fprintf(stderr, "Error establishing queue length for TCP/IP acceptorsocket.\n");
    trLogPrintf(__FILE__, __LINE__, TR_COMM, "TcpInitInbound(): listen(): errno = %d\n", error);
    abortOwn(comm);
    return -50;
  }
  sockaddr_in bound;
  socklen_t length = sizeof bound;
  // The system is asked for the port, since a clientPort of 0 lets it choose one. The result is
  // written back to the options, where a caller can read it and tell the server. If the query
  // fails, the listener still works and 0 is returned.
  if (comm->socketCalls.psTcpGetsockname(comm, &bound, &length, nullptr) == 0) {
    t.port = ntohs(bound.sin_port);
    comm->commInfo.tcp.clientPort = t.port;
    if (TR_COMM) trPrintf(__FILE__, __LINE__, "TCP Driver Ready for connections on Port %d \n", t.port);
  } else {
    trLogPrintf(__FILE__, __LINE__, TR_COMM, "TcpInitInbound(): getsockname(): errno=%d", errno);
  }
  return 0;
}

int v6TcpInitInbound(Comm_p* comm, int setOptions) {
  comm->tcp.inboundEnded = 0;
  TcpSessInfo& t = comm->tcp;
  psLoadSocketFunctions(comm);
  resetState(comm);
  setPollDelay(comm);
  t.owner = currentThread();
  freeSendBuffer(t);
  int configured = comm->commInfo.tcp.clientPort;
  // Without a configured port the search begins at 1000.
  int port = configured != 0 ? configured : 1000;
  for (;;) {
    char service[16];
    snprintf(service, sizeof service, "%d", port);
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Together with the null host name this gives the wildcard address, so connections on all
    // interfaces are accepted.
    hints.ai_flags = AI_PASSIVE;
    addrinfo* list = nullptr;
    bool bound = false;
    int error = 0;
    if (comm->socketCalls.getaddrinfo(nullptr, service, &hints, &list) == 0) {
      for (addrinfo* entry = list; entry != nullptr && !bound; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET6) {
          if (TR_COMM)
            trPrintf(__FILE__, __LINE__,
                     "v6TcpInitInbound: getaddrinfo returned family ipv4. Skipping.\n");
          continue;
        }
        int sock = comm->socketCalls.psTcpSocket(comm, AF_INET6, entry->ai_socktype,
                                                 entry->ai_protocol);
        if (sock < 0) {
          freeaddrinfo(list);
          return -50;
        }
        {
          std::lock_guard<std::mutex> hold(t.socketLock);
          comm->ipv6Socket = sock;
          comm->ipv6InUse = 1;
        }
        if (setOptions != 0 && !optionsOnAccept()) SetSocketOptions(comm);
        comm->socketCalls.psTcpSetSockOptV6ONLY(comm);
        int only = 1;
        // Restricts the socket to IPv6, so that an IPv4 listener can use the same port number
        // beside it.
        setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        sockaddr_storage address;
        memset(&address, 0, sizeof address);
        memcpy(&address, entry->ai_addr, entry->ai_addrlen);
        if (comm->socketCalls.psTcpBind(comm, nullptr, 0, &address, entry->ai_addrlen) == 0 &&
            comm->socketCalls.psTcpListen(comm, kListenBacklog) == 0) {
          bound = true;
          break;
        }
        // Saved before close, which may change errno.
        error = errno;
        std::lock_guard<std::mutex> hold(t.socketLock);
        close(sock);
        comm->ipv6Socket = -1;
        comm->ipv6InUse = 0;
      }
      freeaddrinfo(list);
    }
    if (bound) break;
    if (configured == kTcpDefaultClientPort) {
      printf("Error establishing queue length for v6 TCP/IP acceptorsocket.");
      trLogPrintf(__FILE__, __LINE__, TR_COMM, "v6TcpInitInbound(): listen(): errno = %d\n", error);
      abortOwn(comm);
      return -50;
    }
    // Unless the default port was configured, a failure to look up, bind or listen moves on to the
    // next number, and the search ends here at the highest one.
    if (port >= kTcpHighestPort) {
      fprintf(stderr, "v6 TCP/IP Acceptor was unable to obtain a port \n");
      trLogPrintf(__FILE__, __LINE__, TR_COMM, "v6TcpInitInbound(): bind(): errno = %d\n", error);
      abortOwn(comm);
      return -50;
    }
    ++port;
  }
  sockaddr_storage bound;
  socklen_t length = sizeof bound;
  if (comm->socketCalls.psTcpGetsockname(comm, nullptr, &length, &bound) == 0)
    t.port = ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  else
    t.port = static_cast<uint16_t>(port);
  comm->commInfo.tcp.clientPort = t.port;
  return 0;
}

int TcpAcceptInbound(Comm_p* listening, Comm_p** inbound, int nonBlocking, unsigned waitSeconds,
                     int setOptions) {
  return acceptInbound(listening, inbound, nonBlocking, waitSeconds, setOptions, false);
}

int v6TcpAcceptInbound(Comm_p* listening, Comm_p** inbound, int nonBlocking,
                       unsigned waitSeconds, int setOptions) {
  return acceptInbound(listening, inbound, nonBlocking, waitSeconds, setOptions, true);
}

int TcpTerminateInbound(Comm_p* comm) {
  {
    // The lock makes this exclusive with beginAccept and endAccept. During an accept the shutdown
    // makes the waiting thread return, and endAccept closes the descriptors; otherwise they are
    // closed right here. The end flag stays set until the listener is set up anew.
    std::lock_guard<std::mutex> hold(comm->tcp.socketLock);
    comm->tcp.inboundEnded = 1;
    if (comm->tcp.accepting) {
      if (comm->ipv4Socket >= 0) shutdown(comm->ipv4Socket, SHUT_RDWR);
      if (comm->ipv6Socket >= 0) shutdown(comm->ipv6Socket, SHUT_RDWR);
    } else {
      closeSocketsLocked(comm);
    }
  }
  comm->tcp.owner = 0;
  return 0;
}

// ---- Values and options --------------------------------------------------------------

int TcpGetValue(Comm_p* comm, uint8_t selector, void* output) {
  return getValue(comm, selector, output, false);
}

int v6TcpGetValue(Comm_p* comm, uint8_t selector, void* output) {
  return getValue(comm, selector, output, true);
}

void TcpLoadCommObjOptions(Comm_p* comm, void* options) {
  // The whole block is replaced, so options must point to a complete TcpCommInfo. A null leaves
  // the present values in place.
  if (options != nullptr) memcpy(&comm->commInfo.tcp, options, sizeof(TcpCommInfo));
}

int TcpSetCommObjOption(Comm_p* comm, uint8_t id, void* value) {
  if (value == nullptr) return 0;
  TcpCommInfo& info = comm->commInfo.tcp;
  int32_t number = 0;
  // Ids 0 to 5 are 32-bit numbers and 6 to 8 are text. Copying by bytes puts no demand on the
  // alignment of the caller's pointer. The answer is 1 when the value was stored, and 0 for a null
  // value or an unknown id.
  if (id <= 5) memcpy(&number, value, sizeof number);
  switch (id) {
    case 0: info.serverPort = number; return 1;
    case 1: info.clientPort = number; return 1;
    case 2: info.windowSize = number; return 1;
    case 3: info.debug = number; return 1;
    case 4: info.noDelay = number; return 1;
    case 5: info.buffSize = number; return 1;
    case 6: copyText(info.icssName, value, sizeof info.icssName); return 1;
    case 7: copyText(info.serverAddress, value, sizeof info.serverAddress); return 1;
    case 8: copyText(info.clientAddress, value, sizeof info.clientAddress); return 1;
    default: return 0;
  }
}

int TcpGetCommObjOption(Comm_p* comm, uint8_t id, void* value) {
  if (value == nullptr) return 0;
  const TcpCommInfo& info = comm->commInfo.tcp;
  // The position in this table is the option id, so its order must match the cases of
  // TcpSetCommObjOption.
  const int32_t numbers[] = {info.serverPort, info.clientPort, info.windowSize,
                             info.debug,      info.noDelay,    info.buffSize};
  switch (id) {
    case 0: case 1: case 2: case 3: case 4: case 5:
      memcpy(value, &numbers[id], sizeof numbers[id]);
      return 1;
    // The text options are copied at their full field size, however short the text is, so the
    // caller's buffer must have room for kTcpIcssNameSize or kTcpAddressSize bytes.
    case 6: memcpy(value, info.icssName, kTcpIcssNameSize); return 1;
    case 7: memcpy(value, info.serverAddress, kTcpAddressSize); return 1;
    case 8: memcpy(value, info.clientAddress, kTcpAddressSize); return 1;
    default: return 0;
  }
}
