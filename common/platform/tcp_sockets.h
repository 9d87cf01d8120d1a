// The platform half of the TCP/IP communication methods: the socket calls of
// a communication object go through the table that psLoadSocketFunctions
// fills, so that each call is made on the object's IPv6 socket when its IPv6
// flag is set, else on its IPv4 socket, and is traced in one place. Also the
// readiness wait that carries the time-out policy of non-blocking sockets,
// the host-name look-up and the text of an error number.
//
// The wrappers return what the operating system returns (-1 with errno on
// failure) and never retry; only psTcpConnect and psIsSocketReady keep errno
// in the object's last error. Error numbers become return codes through
// TransErrno (errno_translate.h).
#pragma once

#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>

struct Comm_p;
struct addrinfo;
struct hostent;

// ---- The table of socket calls ----------------------------------------------

typedef int (*sockAccept_t)(int, sockaddr*, socklen_t*);
typedef int (*sockBind_t)(int, const sockaddr*, socklen_t);
typedef int (*sockClose_t)(int);
typedef int (*sockConnect_t)(int, const sockaddr*, socklen_t);
typedef uint16_t (*sockHtons_t)(uint16_t);
typedef int (*sockListen_t)(int, int);
typedef ssize_t (*sockRecv_t)(int, void*, size_t, int);
typedef ssize_t (*sockSend_t)(int, const void*, size_t, int);
typedef int (*sockSetsockopt_t)(int, int, int, const void*, socklen_t);
typedef int (*sockGetsockopt_t)(int, int, int, void*, socklen_t*);
typedef int (*sockSocket_t)(int, int, int);
typedef int (*sockName_t)(int, sockaddr*, socklen_t*);
typedef int (*sockIoctl_t)(int, unsigned long, ...);
typedef int (*sockSelect_t)(int, fd_set*, fd_set*, fd_set*, timeval*);

typedef int (*psTcpAccept_t)(Comm_p*, Comm_p*, sockaddr_in*, socklen_t*, sockaddr_in6*, socklen_t*);
typedef int (*psTcpBind_t)(Comm_p*, sockaddr_in*, socklen_t, sockaddr_storage*, socklen_t);
typedef int (*psTcpClosesocket_t)(Comm_p*);
typedef int (*psTcpConnect_t)(Comm_p*, sockaddr_in*, socklen_t, sockaddr_in6*, socklen_t);
typedef int (*psTcpListen_t)(Comm_p*, int);
typedef int (*psTcpGethostbyname_t)(Comm_p*, const char*, void*);
typedef int (*psTcpName_t)(Comm_p*, sockaddr_in*, socklen_t*, sockaddr_storage*);
typedef int (*psTcpIoctl_t)(Comm_p*, unsigned long, void*, int);
typedef int (*psTcpRecv_t)(Comm_p*, void*, int, int);
typedef int (*psTcpSelect_t)(Comm_p*, int, fd_set*, fd_set*, fd_set*, timeval*);
typedef int (*psTcpSend_t)(Comm_p*, const void*, int, int);
typedef int (*psTcpSetsockopt_t)(Comm_p*, int, int, const void*, socklen_t);
typedef int (*psTcpGetsockopt_t)(Comm_p*, int, int, void*, socklen_t*);
typedef int (*psTcpSocket_t)(Comm_p*, int, int, int);
typedef int (*psTcpSetSockOptV6ONLY_t)(Comm_p*);

typedef int (*sockInetPton_t)(int, const char*, void*);
typedef const char* (*sockInetNtop_t)(int, const void*, char*, socklen_t);
typedef int (*sockGetaddrinfo_t)(const char*, const char*, const addrinfo*, addrinfo**);
typedef int (*sockGetnameinfo_t)(const sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t,
                                 int);
typedef in_addr_t (*sockInetAddr_t)(const char*);
typedef char* (*sockInetNtoa_t)(in_addr);
typedef hostent* (*sockGethostbyname_t)(const char*);

// The table of a communication object (Comm_p::socketCalls), in the order of
// the system's table; psLoadSocketFunctions fills every slot but the spare
// one.
struct TcpSocketCalls {
  sockAccept_t accept;
  sockBind_t bind;
  sockClose_t close;
  sockConnect_t connect;
  sockHtons_t pshtons;
  sockListen_t listen;
  sockRecv_t recv;
  sockSend_t send;
  sockSetsockopt_t setsockopt;
  sockGetsockopt_t getsockopt;
  sockSocket_t socket;
  sockName_t getpeername;
  sockName_t getsockname;
  sockIoctl_t ioctl;
  sockSelect_t select;

  psTcpAccept_t psTcpAccept;
  psTcpBind_t psTcpBind;
  psTcpClosesocket_t psTcpClosesocket;
  psTcpConnect_t psTcpConnect;
  psTcpListen_t psTcpListen;
  psTcpGethostbyname_t psTcpGethostbyname;
  psTcpName_t psTcpGetpeername;
  psTcpName_t psTcpGetsockname;
  psTcpIoctl_t psTcpIoctl;
  psTcpRecv_t psTcpRecv;
  psTcpSelect_t psTcpSelect;
  psTcpSend_t psTcpSend;
  psTcpSetsockopt_t psTcpSetsockopt;
  psTcpGetsockopt_t psTcpGetsockopt;
  psTcpSocket_t psTcpSocket;

  sockInetPton_t inet_pton;
  sockInetNtop_t inet_ntop;
  sockGetaddrinfo_t getaddrinfo;
  sockGetnameinfo_t getnameinfo;
  void* spare;  // never filled
  psTcpSetSockOptV6ONLY_t psTcpSetSockOptV6ONLY;
  sockInetAddr_t inet_addr;
  sockInetNtoa_t inet_ntoa;
  sockGethostbyname_t gethostbyname;
};

// The TCP global record of the communication layer.
struct tcpGlobalData_t {
  uint32_t word0;  // cleared by TcpInit
  void* priv;      // the platform's private record, set by the first psTcpInit
};

// The platform's private TCP record: nothing outside this layer reads it.
struct tcpPrivGlobalData_t {
  uint32_t word0;
  uint32_t word1;
};

extern int tcpInitDone;
extern tcpPrivGlobalData_t tcpPrivGlobalData;

// Direction of a readiness wait.
enum sessFeedbackState_t : int {
  kSessFeedbackSending = 1,
  kSessFeedbackReceiving = 2,
};

// ---- Set-up -------------------------------------------------------------------

// 0. The first call of the process zeroes the private record, stores its
// address in the caller's record and sets tcpInitDone; every call traces.
int psTcpInit(tcpGlobalData_t* globalData, int commMethod);
// Clears the private record's second word; 0. tcpInitDone stays set.
int psTcpEnd(tcpGlobalData_t* globalData);
// Fills the object's table of socket calls and sets its loaded flag; 0.
int psLoadSocketFunctions(Comm_p* comm);
// 1 when force is non-zero or the program is the GUI backup client (2) or the
// ODBC driver (3); else 0.
int psUseNonBlockingSockets(int force);
// FIONBIO on the IPv6 socket (its flag set), else the IPv4 socket (its flag
// set): the ioctl result, 0 when neither flag is set.
int psTcpSetNonBlocking(Comm_p* comm);

// ---- Error state --------------------------------------------------------------

// Stores errno as the object's last error and returns it.
int psGetTcpErrno(Comm_p* comm);
int psTcpGetLastError(Comm_p* comm);

// ---- Readiness wait -----------------------------------------------------------

// 1 when the watched socket is ready for the direction, else 0 with the
// reason in errno (EINVAL for a bad direction, EBADF for a socket of -1, or
// the poll error). The IPv4 socket is watched when its flag is set, else the
// IPv6 socket. A poll is made for seconds x 1000 + milliseconds mod 1000, or
// without a limit when waitForever is set (the test flag POLLTIMEOUT then
// gives its value in seconds); an interrupted poll starts again in full.
// Hang-up or error without POLLIN or POLLOUT is not ready.
int psIsSocketReady(Comm_p* comm, sessFeedbackState_t direction, unsigned seconds,
                    unsigned milliseconds, int waitForever);

// ---- Socket wrappers ----------------------------------------------------------

int psTcpAccept(Comm_p* comm, Comm_p* unused, sockaddr_in* address4, socklen_t* length4,
                sockaddr_in6* address6, socklen_t* length6);
// Binds the IPv6 socket, then the IPv4 socket, each when its flag is set; the
// result of the last call made (0 when none).
int psTcpBind(Comm_p* comm, sockaddr_in* address4, socklen_t length4, sockaddr_storage* address6,
              socklen_t length6);
int psTcpClosesocket(Comm_p* comm);
int psTcpConnect(Comm_p* comm, sockaddr_in* address4, socklen_t length4, sockaddr_in6* address6,
                 socklen_t length6);
int psTcpListen(Comm_p* comm, int backlog);
int psTcpGetpeername(Comm_p* comm, sockaddr_in* address4, socklen_t* length,
                     sockaddr_storage* address6);
int psTcpGetsockname(Comm_p* comm, sockaddr_in* address4, socklen_t* length,
                     sockaddr_storage* address6);
int psTcpIoctl(Comm_p* comm, unsigned long request, void* argument, int unused);
// The byte count, or -1.
int psTcpRecv(Comm_p* comm, void* buffer, int length, int flags);
int psTcpSend(Comm_p* comm, const void* buffer, int length, int flags);
int psTcpSetsockopt(Comm_p* comm, int level, int name, const void* value, socklen_t length);
int psTcpGetsockopt(Comm_p* comm, int level, int name, void* value, socklen_t* length);
int psTcpSelect(Comm_p* comm, int count, fd_set* readSet, fd_set* writeSet, fd_set* errorSet,
                timeval* timeout);
// The new descriptor; the caller stores it in the object.
int psTcpSocket(Comm_p* comm, int domain, int type, int protocol);
// 0: IPv6 sockets keep the system's default for IPv4-mapped addresses.
int psTcpSetSockOptV6ONLY(Comm_p* comm);

// ---- Host look-up -------------------------------------------------------------

// Copies the first IPv4 address of the name (4 bytes, network order) to
// address and returns 0; -1, with address untouched, when the name does not
// resolve.
int psTcpGethostbyname(Comm_p* comm, const char* hostName, void* address);

// ---- Error texts ----------------------------------------------------------------

// Owns the last error text it handed out.
class OSStringError {
 public:
  OSStringError() = default;
  ~OSStringError();
  OSStringError(const OSStringError&) = delete;
  OSStringError& operator=(const OSStringError&) = delete;

  // The system's text for the number, valid until the next call or the
  // object's end; null when no copy can be made.
  const char* psGetErrorTranslation(int error);

 private:
  char* text = nullptr;
};

namespace platform {

// The poll time-out in milliseconds of psIsSocketReady: -1 for no limit.
int socketPollTimeoutMs(unsigned seconds, unsigned milliseconds, int waitForever);

}  // namespace platform
