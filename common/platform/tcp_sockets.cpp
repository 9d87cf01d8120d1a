/*
 * Wraps the socket calls of a connection object, whose ipv4InUse and ipv6InUse flags select the
 * descriptor to work on. psLoadSocketFunctions fills the object's call table with the system
 * functions and these wrappers. Results follow the system convention of -1 with errno, and
 * psGetTcpErrno and psTcpConnect also keep the error in lastError for psTcpGetLastError.
 * psIsSocketReady waits with poll until a socket can be read or written. The remaining functions
 * look up IPv4 addresses and turn error numbers into text that OSStringError owns.
 */
#include "common/platform/tcp_sockets.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/comm/comm_object.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/process.h"

// Guards the one-time work in psTcpInit; psTcpEnd does not reset it.
int tcpInitDone = 0;
tcpPrivGlobalData_t tcpPrivGlobalData = {0, 0};

namespace {

const char* familyName(const Comm_p& tcp) { return tcp.ipv6InUse ? "IPv6" : "IPv4"; }
// IPv6 has priority. Otherwise the IPv4 descriptor is returned without a look at ipv4InUse, so the
// caller must have set up one of the two sockets.
int chosenSocket(const Comm_p& tcp) { return tcp.ipv6InUse ? tcp.ipv6Socket : tcp.ipv4Socket; }

const char* directionName(sessFeedbackState_t direction) {
  return direction == kSessFeedbackSending ? "SENDING" : "RECEIVING";
}

// The value an option pointer shows in a trace line.
int optionValue(const void* value, socklen_t length) {
  // For trace output only. A null value or one shorter than an int is shown as 0, and a longer
  // one, such as a timeval, by its first bytes. memcpy is used because the pointer need not be
  // aligned for an int.
  int shown = 0;
  if (value != nullptr && length >= static_cast<socklen_t>(sizeof shown))
    memcpy(&shown, value, sizeof shown);
  return shown;
}

}  // namespace

namespace platform {

int socketPollTimeoutMs(unsigned seconds, unsigned milliseconds, int waitForever) {
  // poll takes -1 as no time limit. The test flag replaces it with a finite wait: a flag value of
  // 3 gives 3000 milliseconds.
  if (waitForever) {
    if (TEST_POLL_TIMEOUT.on) return static_cast<int>(TEST_POLL_TIMEOUT.value * 1000u);
    return -1;
  }
  // 2 seconds and 250 milliseconds give 2250. The modulo keeps just the part of milliseconds below
  // one second, so whole seconds have to be passed in seconds.
  return static_cast<int>(seconds * 1000u + milliseconds % 1000u);
}

}  // namespace platform

// ---- Set-up -------------------------------------------------------------------

int psTcpInit(tcpGlobalData_t* globalData, int commMethod) {
  if (TR_ENTER)
    trPrintf(__FILE__, __LINE__, "enter function: psTcpInit: commMethod = %d\n", commMethod);
  // Only the first call clears the private data and stores its address in globalData; later calls
  // return 0 without touching either.
  if (!tcpInitDone) {
    tcpPrivGlobalData = {0, 0};
    if (globalData != nullptr) globalData->priv = &tcpPrivGlobalData;
    tcpInitDone = 1;
  }
  if (TR_COMM) trPrintf(__FILE__, __LINE__, "psTcpInit: function pointers loaded!\n");
  return 0;
}

int psTcpEnd(tcpGlobalData_t* /*globalData*/) {
  tcpPrivGlobalData.word1 = 0;
  return 0;
}

int psLoadSocketFunctions(Comm_p* comm) {
  // Entries with plain names are the system functions and work on a descriptor, while the psTcp
  // entries take the connection object as their first argument. socketCallsLoaded is set last,
  // after the table has been filled.
  TcpSocketCalls& c = comm->socketCalls;
  c.accept = ::accept;
  c.bind = ::bind;
  c.close = ::close;
  c.connect = ::connect;
  c.pshtons = pshtons;
  c.listen = ::listen;
  c.recv = ::recv;
  c.send = ::send;
  c.setsockopt = ::setsockopt;
  c.getsockopt = ::getsockopt;
  c.socket = ::socket;
  c.getpeername = ::getpeername;
  c.getsockname = ::getsockname;
  c.ioctl = ::ioctl;
  c.select = ::select;
  c.psTcpAccept = psTcpAccept;
  c.psTcpBind = psTcpBind;
  c.psTcpClosesocket = psTcpClosesocket;
  c.psTcpConnect = psTcpConnect;
  c.psTcpListen = psTcpListen;
  c.psTcpGethostbyname = psTcpGethostbyname;
  c.psTcpGetpeername = psTcpGetpeername;
  c.psTcpGetsockname = psTcpGetsockname;
  c.psTcpIoctl = psTcpIoctl;
  c.psTcpRecv = psTcpRecv;
  c.psTcpSelect = psTcpSelect;
  c.psTcpSend = psTcpSend;
  c.psTcpSetsockopt = psTcpSetsockopt;
  c.psTcpGetsockopt = psTcpGetsockopt;
  c.psTcpSocket = psTcpSocket;
  c.inet_pton = ::inet_pton;
  c.inet_ntop = ::inet_ntop;
  c.getaddrinfo = ::getaddrinfo;
  c.getnameinfo = ::getnameinfo;
  c.spare = nullptr;
  c.psTcpSetSockOptV6ONLY = psTcpSetSockOptV6ONLY;
  c.inet_addr = ::inet_addr;
  c.inet_ntoa = ::inet_ntoa;
  c.gethostbyname = ::gethostbyname;
  comm->socketCallsLoaded = 1;
  return 0;
}

int psUseNonBlockingSockets(int force) {
  // Tested first, so that a forced request works even before options are loaded.
  if (force) return 1;
  if (optionsP == nullptr) return 0;
  int type = optionsP->clientType;
  // Client types 2 and 3 use non-blocking sockets; any other type gives 0.
  return (type == 2 || type == 3) ? 1 : 0;
}

int psTcpSetNonBlocking(Comm_p* comm) {
  Comm_p& tcp = *comm;
  errno = 0;
  int sock;
  const char* family;
  if (tcp.ipv6InUse) {
    sock = tcp.ipv6Socket;
    family = "IPv6";
  } else if (tcp.ipv4InUse) {
    sock = tcp.ipv4Socket;
    family = "IPv4";
  } else {
    // With neither family in use there is nothing to change, and that counts as success.
    return 0;
  }
  // FIONBIO reads an int through the pointer, and a non-zero value turns non-blocking mode on.
  int on = 1;
  int rc = ioctl(sock, FIONBIO, &on);
  if (TR_COMM) {
    if (rc == 0)
      trPrintf(__FILE__, __LINE__,
               "psTcpSetNonBlocking: successfully set socket %d (%s) to be non-blocking.\n", sock,
               family);
    else
      trPrintf(__FILE__, __LINE__,
               "psTcpSetNonBlocking: failed to set socket %d (%s) to be non-blocking. Errno = %d "
               "(%s)\n",
               sock, family, errno, strerror(errno));
  }
  return rc;
}

// ---- Error state --------------------------------------------------------------

int psGetTcpErrno(Comm_p* comm) {
  // Call this directly after the failing function, because any call in between, trace output
  // included, may change errno.
  comm->lastError = errno;
  return comm->lastError;
}

// Gives the saved value, not the current errno, so it stays valid across other calls until
// psGetTcpErrno or psTcpConnect stores a new one.
int psTcpGetLastError(Comm_p* comm) { return comm->lastError; }

// ---- Readiness wait -----------------------------------------------------------

int psIsSocketReady(Comm_p* comm, sessFeedbackState_t direction, unsigned seconds,
                    unsigned milliseconds, int waitForever) {
  // Returns 1 when the socket is ready and 0 otherwise. The 0 stands for a timeout as well as for
  // an error, and a timeout sets no errno of its own.
  Comm_p& tcp = *comm;
  int timeout = platform::socketPollTimeoutMs(seconds, milliseconds, waitForever);
  if (waitForever && TEST_POLL_TIMEOUT.on && TR_COMM)
    trPrintf(__FILE__, __LINE__,
             "psIsSocketReady(): bWaitForever is true, and testflag POLLTIMEOUT is set; "
             "Overriding timeout value to %u milliseconds",
             static_cast<unsigned>(timeout));
  if (TR_COMMDETAIL) {
    const char* forever = waitForever ? "true" : "false";
    if (tcp.ipv6InUse)
      trPrintf(__FILE__, __LINE__,
               "psIsSocketReady(): for %s on V6 socket %d. bWaitForever(%s), sec(%u), usec(%u)\n",
               directionName(direction), tcp.ipv6Socket, forever, seconds, milliseconds);
    if (tcp.ipv4InUse)
      trPrintf(__FILE__, __LINE__,
               "psIsSocketReady(): for %s on v4 socket %d. bWaitForever(%s), sec(%u), usec(%u)\n",
               directionName(direction), tcp.ipv4Socket, forever, seconds, milliseconds);
  }
  // Checked before poll, because the choice between POLLOUT and POLLIN below would take any
  // unknown direction for receiving.
  if (direction != kSessFeedbackSending && direction != kSessFeedbackReceiving) {
    if (TR_COMM) trPrintf(__FILE__, __LINE__, "psIsSocketReady(): undefined opType passed!\n");
    errno = EINVAL;
    return 0;
  }

  // The -1 remains when neither family is in use; the loop then ends at once with EBADF.
  int sock = -1;
  const char* family = "IPv4";
  if (tcp.ipv6InUse) {
    sock = tcp.ipv6Socket;
    family = "IPv6";
  }
  if (tcp.ipv4InUse) {
    sock = tcp.ipv4Socket;
    family = "IPv4";
  }
  short wanted = direction == kSessFeedbackSending ? POLLOUT : POLLIN;

  // The timeout applies to each poll call and not to the loop as a whole, so a retry begins a full
  // wait again.
  for (;;) {
    if (sock == -1) {
      if (TR_COMM)
        trPrintf(__FILE__, __LINE__, "psIsSocketReady(): undefined socket (%s)!\n", family);
      errno = EBADF;
      return 0;
    }
    if (TR_COMMDETAIL)
      trPrintf(__FILE__, __LINE__, "psIsSocketReady(): is starting listening on socket %d (%s)\n",
               sock, family);
    pollfd entry = {sock, wanted, 0};
    int rc = poll(&entry, 1, timeout);
    if (rc < 0) {
      // Saves errno in lastError before the trace calls, which could change it.
      int error = psGetTcpErrno(comm);
      if (TR_COMM)
        trPrintf(__FILE__, __LINE__, "psIsSocketReady(): has detected error %d on socket %d (%s)\n",
                 error, sock, family);
      // An interrupting signal or a temporary shortage says nothing about the socket, so the wait
      // is simply repeated.
      if (error == EINTR || error == EAGAIN) {
        if (TR_COMM)
          trPrintf(__FILE__, __LINE__,
                   "psIsSocketReady(): %s has been detected. Continue listening...\n",
                   error == EINTR ? "EINTR" : "EAGAIN");
        continue;
      }
      // Puts the error of poll back for the caller, in case tracing has changed errno.
      errno = error;
      return 0;
    }
    if (rc == 0) {
      if (TR_COMM) trPrintf(__FILE__, __LINE__, "psIsSocketReady(): is timed out!\n");
      if (!waitForever) return 0;
      // poll does not time out when given -1, so with waitForever this point is reached through
      // the finite timeout of the test flag. Returning lets such a test end.
      if (TEST_POLL_TIMEOUT.on) {
        if (TR_COMM)
          trPrintf(__FILE__, __LINE__,
                   "psIsSocketReady(): Poll timed out; testflag POLLTIMEOUT is set so returning "
                   "instead of continuing to wait.");
        return 0;
      }
      if (TR_COMM) trPrintf(__FILE__, __LINE__, "psIsSocketReady(): continue listening...\n");
      continue;
    }
    if (TR_COMMDETAIL)
      trPrintf(__FILE__, __LINE__, "psIsSocketReady(): isHUP(%d), isERR(%d), isNVAL(%d)\n",
               (entry.revents & POLLHUP) ? 1 : 0, (entry.revents & POLLERR) ? 1 : 0,
               (entry.revents & POLLNVAL) ? 1 : 0);
    // poll reports POLLHUP, POLLERR and POLLNVAL without being asked. Alone they lead to 0;
    // together with POLLIN or POLLOUT the socket counts as ready, so data that arrived before a
    // peer hung up can still be read.
    if (entry.revents & (POLLIN | POLLOUT)) {
      if (TR_COMMDETAIL)
        trPrintf(__FILE__, __LINE__, "psIsSocketReady(): okay! Socket %d (%s) is ready for %s\n",
                 sock, family, directionName(direction));
      return 1;
    }
    if (TR_COMM)
      trPrintf(__FILE__, __LINE__,
               "psIsSocketReady(): failed! Socket %d (%s) is not ready for %s\n", sock, family,
               directionName(direction));
    return 0;
  }
}

// ---- Socket wrappers ----------------------------------------------------------

int psTcpAccept(Comm_p* comm, Comm_p* /*unused*/, sockaddr_in* address4, socklen_t* length4,
                sockaddr_in6* address6, socklen_t* length6) {
  const Comm_p& tcp = *comm;
  // Only the address and length of the family in use are handed on, so the other pair is not
  // touched. The new descriptor is returned and not stored in the connection object.
  if (tcp.ipv6InUse) return accept(tcp.ipv6Socket, reinterpret_cast<sockaddr*>(address6), length6);
  return accept(tcp.ipv4Socket, reinterpret_cast<sockaddr*>(address4), length4);
}

int psTcpBind(Comm_p* comm, sockaddr_in* address4, socklen_t length4, sockaddr_storage* address6,
              socklen_t length6) {
  const Comm_p& tcp = *comm;
  int rc = 0;
  // Each family in use is bound with its own address and length; with neither in use, no call is
  // made and the result is 0.
  if (tcp.ipv6InUse) rc = bind(tcp.ipv6Socket, reinterpret_cast<sockaddr*>(address6), length6);
  if (tcp.ipv4InUse) rc = bind(tcp.ipv4Socket, reinterpret_cast<sockaddr*>(address4), length4);
  return rc;
}

int psTcpClosesocket(Comm_p* comm) {
  // The descriptor and the flags in the object stay as they are. After this call the caller must
  // not use or close the same number again, since the system may already have given it to another
  // file.
  const Comm_p& tcp = *comm;
  // A successful close leaves errno alone, so it is cleared here for the trace lines to show 0 in
  // that case.
  errno = 0;
  int rc = 0;
  if (tcp.ipv6InUse) {
    rc = close(tcp.ipv6Socket);
    if (TR_COMM)
      trPrintf(__FILE__, __LINE__,
               "psTcpClosesocket(): Socket %d (IPv6) closed with rc=%d, errno=%d\n", tcp.ipv6Socket,
               rc, errno);
  }
  if (tcp.ipv4InUse) {
    rc = close(tcp.ipv4Socket);
    if (TR_COMM)
      trPrintf(__FILE__, __LINE__,
               "psTcpClosesocket(): Socket %d (IPv4) closed with rc=%d, errno=%d\n", tcp.ipv4Socket,
               rc, errno);
  }
  return rc;
}

int psTcpConnect(Comm_p* comm, sockaddr_in* address4, socklen_t length4, sockaddr_in6* address6,
                 socklen_t length6) {
  const Comm_p& tcp = *comm;
  // Cleared first, so that a successful connect stores 0 in lastError and not an older error.
  errno = 0;
  int sock = chosenSocket(tcp);
  int rc = tcp.ipv6InUse ? connect(sock, reinterpret_cast<sockaddr*>(address6), length6)
                         : connect(sock, reinterpret_cast<sockaddr*>(address4), length4);
  // Taken at once and restored at the end, because tracing may change errno. Callers depend on it:
  // on a non-blocking socket, -1 with EINPROGRESS means that the connection is still being made,
  // and psIsSocketReady for sending can wait for it.
  int error = errno;
  comm->lastError = error;
  if (TR_COMM)
    trPrintf(__FILE__, __LINE__,
             "psTcpConnect(): Attempt socket %d (%s) connection -> rc=%d, errno=%d\n", sock,
             familyName(tcp), rc, error);
  errno = error;
  return rc;
}

int psTcpListen(Comm_p* comm, int backlog) {
  const Comm_p& tcp = *comm;
  int sock = chosenSocket(tcp);
  int rc = listen(sock, backlog);
  // errno has a meaning only after a failure, so success is traced as 0 and not as a leftover
  // value.
  if (TR_COMM)
    trPrintf(__FILE__, __LINE__, "psTcpListen(): Listening on socket %d (%s) -> rc=%d, errno=%d\n",
             sock, familyName(tcp), rc, rc == 0 ? 0 : errno);
  return rc;
}

int psTcpGetpeername(Comm_p* comm, sockaddr_in* address4, socklen_t* length,
                     sockaddr_storage* address6) {
  const Comm_p& tcp = *comm;
  int sock = chosenSocket(tcp);
  int rc;
  // For IPv6 the caller has to set *length to the size of the address6 storage beforehand; the
  // IPv4 branch sets it by itself.
  if (tcp.ipv6InUse) {
    rc = getpeername(sock, reinterpret_cast<sockaddr*>(address6), length);
  } else {
    *length = sizeof(sockaddr_in);
    rc = getpeername(sock, reinterpret_cast<sockaddr*>(address4), length);
  }
  if (TR_COMMDETAIL)
    trPrintf(__FILE__, __LINE__,
             "psTcpGetpeername(): Attempt to get the name of peer connected to the socket %d (%s) "
             "-> rc=%d, errno=%d\n",
             sock, familyName(tcp), rc, rc == 0 ? 0 : errno);
  return rc;
}

int psTcpGetsockname(Comm_p* comm, sockaddr_in* address4, socklen_t* length,
                     sockaddr_storage* address6) {
  const Comm_p& tcp = *comm;
  int sock = chosenSocket(tcp);
  int rc;
  // *length needs no value on entry, since both branches set it. The system then replaces it with
  // the size of the address it stored.
  if (tcp.ipv6InUse) {
    // The length is that of the storage the caller gives, not a larger one.
    *length = sizeof(sockaddr_storage);
    rc = getsockname(sock, reinterpret_cast<sockaddr*>(address6), length);
  } else {
    *length = sizeof(sockaddr_in);
    rc = getsockname(sock, reinterpret_cast<sockaddr*>(address4), length);
  }
  if (TR_COMMDETAIL)
    trPrintf(__FILE__, __LINE__,
             "psTcpGetsockname(): Attempt to get the name of the socket %d (%s) -> rc=%d, "
             "errno=%d\n",
             sock, familyName(tcp), rc, rc == 0 ? 0 : errno);
  return rc;
}

int psTcpIoctl(Comm_p* comm, unsigned long request, void* argument, int /*unused*/) {
  const Comm_p& tcp = *comm;
  int sock = chosenSocket(tcp);
  // The type behind argument depends on the request; FIONREAD, for example, stores an int there.
  int rc = ioctl(sock, request, argument);
  if (TR_COMMDETAIL)
    trPrintf(__FILE__, __LINE__, "psTcpIoctl(): ioctl for socket %d (%s) -> rc=%d, errno=%d\n",
             sock, familyName(tcp), rc, rc == 0 ? 0 : errno);
  return rc;
}

int psTcpRecv(Comm_p* comm, void* buffer, int length, int flags) {
  const Comm_p& tcp = *comm;
  int sock = chosenSocket(tcp);
  // Rejected before the cast, because -1 converted to size_t would become the largest possible
  // size.
  if (length < 0) {
    errno = EINVAL;
    return -1;
  }
  // On a stream socket the result may be smaller than length, so a caller that needs an exact
  // amount has to repeat the call. For a length above zero, 0 means that the peer has closed its
  // side.
  int rc = static_cast<int>(recv(sock, buffer, static_cast<size_t>(length), flags));
  if (TR_COMM)
    trPrintf(__FILE__, __LINE__, "psTcpRecv(): Receiving from socket %d (%s) -> rc=%d, errno=%d\n",
             sock, familyName(tcp), rc, rc >= 0 ? 0 : errno);
  return rc;
}

int psTcpSend(Comm_p* comm, const void* buffer, int length, int flags) {
  const Comm_p& tcp = *comm;
  int sock = chosenSocket(tcp);
  // Same check as in psTcpRecv, as a negative length would turn into a huge size_t.
  if (length < 0) {
    errno = EINVAL;
    return -1;
  }
  // A peer that has gone away is reported as EPIPE, never as a signal.
  int rc = static_cast<int>(send(sock, buffer, static_cast<size_t>(length), flags | MSG_NOSIGNAL));
  if (TR_COMM)
    trPrintf(__FILE__, __LINE__, "psTcpSend(): Sending to socket %d (%s) -> rc=%d, errno=%d\n",
             sock, familyName(tcp), rc, rc >= 0 ? 0 : errno);
  // Can be less than length, above all on a non-blocking socket; sending the rest is up to the
  // caller.
  return rc;
}

int psTcpSetsockopt(Comm_p* comm, int level, int name, const void* value, socklen_t length) {
  const Comm_p& tcp = *comm;
  // Used in the trace lines alone; setsockopt receives the original pointer and length.
  int shown = optionValue(value, length);
  int rc = 0;
  if (tcp.ipv6InUse) {
    if (TR_COMMDETAIL)
      trPrintf(__FILE__, __LINE__,
               "psTcpSetsockopt(): Setting option on socket %d (IPv6): optlevel=%d, optname=%d, "
               "optval=%d \n",
               tcp.ipv6Socket, level, name, shown);
    rc = setsockopt(tcp.ipv6Socket, level, name, value, length);
    if (rc == -1 && TR_COMM) {
      trPrintf(__FILE__, __LINE__,
               "psTcpSetsockopt(): Error setting option on socket %d (IPv6): optlevel=%d, "
               "optname=%d, optval=%d -> rc=%d, errno=%d \n",
               tcp.ipv6Socket, level, name, shown, rc, errno);
      trPrintf(__FILE__, __LINE__, "psTcpSetsockopt(): Socket option %d not set on socket %d \n",
               name, tcp.ipv6Socket);
    }
  }
  if (tcp.ipv4InUse) {
    if (TR_COMMDETAIL)
      trPrintf(__FILE__, __LINE__,
               "psTcpSetsockopt(): Setting option on socket %d (IPv4): optlevel=%d, optname=%d, "
               "optval=%d \n",
               tcp.ipv4Socket, level, name, shown);
    rc = setsockopt(tcp.ipv4Socket, level, name, value, length);
    if (rc == -1 && TR_COMM) {
      trPrintf(__FILE__, __LINE__,
               "psTcpSetsockopt(): Error setting option on socket %d (IPv4): optlevel=%d,"
               "optname=%d,optval=%d -> rc=%d, errno=%d \n",
               tcp.ipv4Socket, level, name, shown, rc, errno);
      trPrintf(__FILE__, __LINE__, "psTcpSetsockopt(): Socket option %d not set on socket %d \n",
               name, tcp.ipv4Socket);
    }
  }
  return rc;
}

int psTcpGetsockopt(Comm_p* comm, int level, int name, void* value, socklen_t* length) {
  // *length must hold the size of the value buffer on entry, and the system replaces it with the
  // size of the option it stored.
  const Comm_p& tcp = *comm;
  int rc = 0;
  if (tcp.ipv6InUse) {
    rc = getsockopt(tcp.ipv6Socket, level, name, value, length);
    if (TR_COMM)
      trPrintf(__FILE__, __LINE__,
               "psTcpGetsockopt(): Get options on socket %d (IPv6) -> rc=%d, errno=%d\n",
               tcp.ipv6Socket, rc, rc == 0 ? 0 : errno);
  }
  if (tcp.ipv4InUse) {
    rc = getsockopt(tcp.ipv4Socket, level, name, value, length);
    if (TR_COMM)
      trPrintf(__FILE__, __LINE__,
               "psTcpGetsockopt(): Get options on socket %d (IPv4) -> rc=%d, errno=%d\n",
               tcp.ipv4Socket, rc, rc == 0 ? 0 : errno);
  }
  return rc;
}

int psTcpSelect(Comm_p* /*comm*/, int count, fd_set* readSet, fd_set* writeSet, fd_set* errorSet,
                timeval* timeout) {
  // count is the highest descriptor plus one, not the number of descriptors. select overwrites the
  // sets and, on Linux, the timeout as well, so callers have to fill them again before each call.
  return select(count, readSet, writeSet, errorSet, timeout);
}

int psTcpSocket(Comm_p* /*comm*/, int domain, int type, int protocol) {
  // The new descriptor is only returned. The caller has to store it in the connection object and
  // set the matching flag before wrappers such as psTcpConnect can use it.
  return socket(domain, type, protocol);
}

// Makes no system call, so the socket keeps its current IPV6_V6ONLY setting.
int psTcpSetSockOptV6ONLY(Comm_p* /*comm*/) { return 0; }

// ---- Host look-up -------------------------------------------------------------

int psTcpGethostbyname(Comm_p* /*comm*/, const char* hostName, void* address) {
  // On success, address receives the 4 bytes of an IPv4 address in network byte order, so the
  // caller must provide at least that much room. On -1 nothing has been written to it.
  if (hostName == nullptr || address == nullptr) return -1;
  addrinfo hints;
  // getaddrinfo requires the hint fields that are not used to be zero or null.
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  // Without a socket type, the same address would come back once for each type the system
  // supports.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(hostName, nullptr, &hints, &result) != 0 || result == nullptr) return -1;
  int rc = -1;
  for (addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
    // The first usable IPv4 entry wins. Family and length are checked before the cast to
    // sockaddr_in, so that sin_addr is known to lie within the entry.
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr &&
        entry->ai_addrlen >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
      const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      memcpy(address, &in->sin_addr, sizeof in->sin_addr);
      rc = 0;
      break;
    }
  }
  // The loop leaves with break and not with return, so the list is released whether or not an
  // entry matched.
  freeaddrinfo(result);
  return rc;
}

// ---- Error texts ----------------------------------------------------------------

OSStringError::~OSStringError() {
  // The object owns its text, so a pointer obtained from psGetErrorTranslation is no longer valid
  // once the object is gone.
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
}

const char* OSStringError::psGetErrorTranslation(int error) {
  // Each call releases the text of the one before, so a caller that needs two messages at the same
  // time must copy the first or use two objects.
  if (text != nullptr) {
    vltFree(text, __FILE__, __LINE__);
    text = nullptr;
  }
  char buffer[256];
  // This is the GNU form of strerror_r, which returns the message and may leave buffer unused.
  // Therefore message is copied and not buffer. The POSIX form returns an int and would not
  // compile here.
  const char* message = strerror_r(error, buffer, sizeof buffer);
  size_t length = strlen(message);
  text = static_cast<char*>(vltMalloc(length + 1, __FILE__, __LINE__));
  // When the allocation fails the function returns null, which callers have to expect. The copy
  // includes the terminating zero.
  if (text != nullptr) memcpy(text, message, length + 1);
  return text;
}
