// Comm_p: the communication object through which every conversation passes.
// Two tables of 22 operations: the public table of dispatchers that callers
// use, and the table of the loaded method's functions (commLoad fills it).
// A dispatcher calls the method's function of its slot; an empty slot gives
// the slot's default (commReadAvailable -1, the option calls 1, the void
// calls nothing, every other 0).
//
// Process-wide: the hook table of seven methods (an init and a terminate
// hook each, run under the communication mutex) and that mutex.
//
// The option block is filled from the options object by setCommInfo (or a
// method's load-options function with a prepared block); commCopyComm hands
// an accepted connection's state and block to another object.
//
// Incomplete: nothing sets the skip flag of the hooks.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "common/comm/comm_constants.h"
#include "common/platform/named_pipes.h"
#include "common/platform/shared_memory.h"
#include "common/platform/tcp_sockets.h"

struct fifoObject;
struct Comm_p;
struct KvdPipeRecord;
struct ListenListItem_o;
struct llNode_t;
struct clientOptions;
struct addrinfo;
class SSLsock;

// Method numbers.
inline constexpr uint16_t kCommMethodTcpIp = 1;
inline constexpr uint16_t kCommMethodNamedPipe = 2;
inline constexpr uint16_t kCommMethodSharedMemory = 3;
inline constexpr uint16_t kCommMethodInProcess = 5;
inline constexpr uint16_t kCommMethodTcpIpV6 = 6;
inline constexpr int kCommMethodRows = 7;  // hook rows 0 to 6

inline constexpr int kCommRcNotSupported = 156;
inline constexpr int kCommRcNoMemory = 102;

// Bytes of one buffer of the communication buffer pool (1 MiB plus 8).
inline constexpr uint32_t kCommBufferSize = 1048584;

// Hook types of commInstallGlobalFunc.
enum commGlobalFuncType_t : int { kCommGlobalInit = 0, kCommGlobalTerminate = 1 };

typedef int (*commLoad_t)(Comm_p* comm, uint16_t method);
typedef int (*commInit_t)(uint16_t method);
typedef int (*commOpen_t)(Comm_p* comm);
typedef int (*commRead_t)(Comm_p* comm, uint8_t* buffer, uint32_t length);
typedef int (*commReadAvailable_t)(Comm_p* comm, uint8_t* buffer, uint32_t length, int* rc);
typedef int (*commRecvBuff_t)(Comm_p* comm, uint8_t** buffer);
typedef uint8_t* (*commGetBuff_t)(Comm_p* comm);
typedef void (*commRetBuff_t)(Comm_p* comm, uint8_t* buffer);
typedef int (*commWrite_t)(Comm_p* comm, uint8_t* buffer, uint32_t length);
typedef int (*commFlush_t)(Comm_p* comm, uint8_t* buffer, uint32_t length);
typedef int (*commClose_t)(Comm_p* comm);
typedef void (*commAbort_t)(Comm_p* comm);
typedef int (*commTerminate_t)(uint16_t method);
typedef int (*commInitInbound_t)(Comm_p* comm, int flag);
typedef int (*commAcceptInbound_t)(Comm_p* listening, Comm_p** inbound, int flag,
                                   unsigned waitSeconds, int flag2);
typedef int (*commTerminateInbound_t)(Comm_p* comm);
typedef int (*commGetValue_t)(Comm_p* comm, uint8_t selector, void* output);
typedef void (*commLoadCommOptions_t)(Comm_p* comm, void* options);
typedef int (*commSetCommOption_t)(Comm_p* comm, uint8_t id, void* value);
typedef int (*commGetCommOption_t)(Comm_p* comm, uint8_t id, void* value);
typedef int (*commGetLastError_t)(Comm_p* comm);

// The method table, in slot order 0 to 21 (the public table has the same
// slots, named after the dispatchers).
struct commFuncTable_t {
  commLoad_t load;
  commInit_t init;
  commOpen_t open;
  commRead_t read;
  commReadAvailable_t readAvailable;
  commRecvBuff_t recvBuff;
  commGetBuff_t getBuff;
  commRetBuff_t retBuff;
  commWrite_t write;
  commWrite_t writeAsync;
  commFlush_t flush;
  commClose_t close;
  commAbort_t abort;
  commTerminate_t terminate;
  commInitInbound_t initInbound;
  commAcceptInbound_t acceptInbound;
  commTerminateInbound_t terminateInbound;
  commGetValue_t getValue;
  commLoadCommOptions_t loadOptions;
  commSetCommOption_t setOption;
  commGetCommOption_t getOption;
  commGetLastError_t getLastError;
};

// Option block of the named-pipe functions.
struct NpCommInfo {
  int32_t quietWhenMissing;  // copied into the pipe state by NpOpen
  char pipeName[256];        // the FIFO's path
  int32_t openWaitSeconds;   // copied by NpOpen: 0 waits in a blocking open
};

// Option block of the shared-memory method.
struct ShmCommInfo {
  char queueName[32];          // SHMQUEUENAME
  int32_t port;                // SHMPORT, 16 bits used
  int32_t* clientOwnsBuffers;  // set to 1 when the buffers are the client's (protocol 4)
};

// Option block of TCP/IP (methods 1 and 6). Strings are kept terminated;
// the get-option calls copy their maximum length (8 and 65 bytes).
inline constexpr int kTcpAddressSize = 65;
inline constexpr int kTcpIcssNameSize = 8;
struct TcpCommInfo {
  int32_t serverPort;                      // TCPPORT
  int32_t clientPort;                      // TCPCLIENTPORT
  char clientAddress[kTcpAddressSize];     // TCPCLIENTADDRESS
  char icssName[kTcpIcssNameSize + 1];     // ICSSNAME
  char serverAddress[kTcpAddressSize];     // TCPSERVERADDRESS
  int32_t windowSize;                      // TCPWINDOWSIZE, bytes
  int32_t buffSize;                        // TCPBUFFSIZE, bytes
  int32_t debug;                           // TCPDEBUG
  int32_t noDelay;                         // TCPNODELAY
};

// Option block of the in-process queue.
inline constexpr int kKvdModeNameSize = comm::kKvdModeNameBlockSize;
struct KvdCommInfo {
  char modeName[kKvdModeNameSize];
};

inline constexpr int kCommInfoSize = 512;
union commInfo_t {
  NpCommInfo np;
  ShmCommInfo shm;
  TcpCommInfo tcp;
  KvdCommInfo kvd;
  uint8_t raw[kCommInfoSize];
};
static_assert(sizeof(commInfo_t) == kCommInfoSize);

namespace comm {
class TcpRecvAhead;
}

// The TCP/IP method's run-time state beside the sockets (which the platform
// layer reads at the head of the object). The abort and quiet flags are
// atomic: TcpAbort may set them from another thread while the owner polls.
struct TcpSessInfo {
  MutexDesc* sendMutex = nullptr;  // nested; held by write and flush
  uint8_t* sendBuffer = nullptr;   // buffSize bytes
  uint8_t* writePos = nullptr;     // end of the pending output
  uint32_t buffSize = 0;
  std::atomic<int> abort{0};  // read, write and flush stop with -58
  std::atomic<int> quiet{0};  // no close traces
  int open = 0;
  uint32_t maxRecvSize = 0;  // largest single receive
  // Bytes received ahead of the reader: a short read takes what the socket
  // has (up to kTcpRecvAheadSize) and later reads are served from here.
  uint8_t* recvBuffer = nullptr;
  uint32_t recvHead = 0;  // first byte not yet read
  uint32_t recvTail = 0;  // end of the bytes received
  // While a long run of verbs comes in, a thread that receives ahead of the
  // reader (tcp_recv_ahead.h); the reads take its bytes before the socket's.
  comm::TcpRecvAhead* recvAhead = nullptr;
  uint16_t port = 0;         // bound by a listener, or the peer's of an accepted one
  int nonBlocking = 0;
  addrinfo* addrList = nullptr;  // the resolver's result of the IPv6 open
  SSLsock* sslSock = nullptr;
  // The thread that opened or accepted the connection: an abort from any
  // other thread only shuts the sockets down, and the owner's close releases
  // them, so that no descriptor is closed under a reader that still polls it.
  std::atomic<pid_t> owner{0};
  std::mutex socketLock;  // guards the descriptors between a close and a foreign abort
  // A listener whose accept runs in one thread while another ends it: the
  // terminate only shuts the socket down, which wakes the accept, and the
  // accept closes it on its way out with 121.
  int accepting = 0;                // under socketLock
  std::atomic<int> inboundEnded{0};  // set by terminate-inbound, cleared by a new listen
};

// The in-process queue method's run-time state. The state is atomic: an
// abort from another thread breaks the side while its owner reads or writes.
// A listener's item and node are read and written under the listen list's
// mutex only (an accept and a terminate run on different threads).
struct KvdSessInfo {
  int side = 0;                            // 1 the opener, 0 the accepting side
  std::atomic<int> state{0};               // 0 closed, 1 broken, 2 open or listening
  MutexDesc* mutex = nullptr;              // serialises the writers of this side
  KvdPipeRecord* pipe = nullptr;           // shared with the other side
  ListenListItem_o* listenItem = nullptr;  // a listener's item
  llNode_t* listenNode = nullptr;          // its handle in the listen list
};

// Information codes of the get-value operation.
inline constexpr int kCommValueResolvedIp = 4;  // a host name replaced by its address text
inline constexpr int kCommValueLocalIp = 5;     // the local address of the connection

struct Comm_p {
  // ---- The method's run-time state
  NpSessInfo np;    // named pipes
  ShmSessInfo shm;  // shared memory
  // TCP/IP: the wrappers work on the IPv6 socket when its flag is set, else
  // on the IPv4 socket.
  int ipv4Socket = -1;  // -1 when there is none
  int ipv6Socket = -1;
  int ipv4InUse = 0;
  int ipv6InUse = 0;
  int shutDown = 0;
  unsigned pollSeconds = 0;       // poll interval of the method's open
  unsigned pollMilliseconds = 0;  // below 1000
  int socketCallsLoaded = 0;      // 1 after psLoadSocketFunctions
  TcpSocketCalls socketCalls = {};
  TcpSessInfo tcp;
  KvdSessInfo kvd;  // in-process queue

  // ---- The public table: the dispatchers (commNewCommLoad)
  commLoad_t commLoad = nullptr;
  commInit_t commInit = nullptr;
  commOpen_t commOpen = nullptr;
  commRead_t commRead = nullptr;
  commReadAvailable_t commReadAvailable = nullptr;
  commRecvBuff_t commRecvBuff = nullptr;
  commGetBuff_t commGetBuff = nullptr;
  commRetBuff_t commRetBuff = nullptr;
  commWrite_t commWrite = nullptr;
  commWrite_t commWriteAsync = nullptr;
  commFlush_t commFlush = nullptr;
  commClose_t commClose = nullptr;
  commAbort_t commAbort = nullptr;
  commTerminate_t commTerminate = nullptr;
  commInitInbound_t commInitInbound = nullptr;
  commAcceptInbound_t commAcceptInbound = nullptr;
  commTerminateInbound_t commTerminateInbound = nullptr;
  commGetValue_t commGetValue = nullptr;
  commLoadCommOptions_t commLoadCommOptions = nullptr;
  commSetCommOption_t commSetCommOption = nullptr;
  commGetCommOption_t commGetCommOption = nullptr;
  commGetLastError_t commGetLastError = nullptr;

  // ---- The loaded method's functions (commLoad)
  commFuncTable_t method = {};

  commInfo_t commInfo = {};  // the method's option block (commGetCommInfo)
  int32_t methodNumber = 0;
  int32_t sslFlag = 0;
  int32_t largeBufferFlag = 0;
  int32_t shmPoolFlag = 0;  // the buffer pool is wanted in one shared segment
  int32_t shmPoolId = -1;   // that segment, -1 when none
  void* shmPoolAddr = nullptr;
  int32_t keepPool = 0;  // deallocateBufferPool leaves the pool alone
  int32_t queueSizeFlag = 0;
  uint8_t extraBuffers = 0;            // buffers added to every pool request; 0: no pool
  uint8_t** currentBuffer = nullptr;   // where a received buffer is stored
  fifoObject* freeBufQueue = nullptr;  // the communication buffer pool
  uint8_t abortFlag = 0;  // the session aborted: shared-memory close removes the queues
  int poolHandle = 0;     // the memory pool the object lives in
  int32_t lastError = 0;  // the last socket error number
  // Set by the session while it moves a verb that carries a secret field:
  // the data dumps of the method show "<n bytes not shown>" instead.
  int32_t secretVerb = 0;
  // Set by the session while it sends SignOff on its way to the close.
  int32_t closing = 0;
};

// ---- The object ------------------------------------------------------------------

// A new object in the memory pool (which owns its memory), with the
// dispatchers in place and no method loaded; null when the pool fails.
Comm_p* commNewCommMethod(int poolHandle);
// Empties the method table and fills the dispatchers.
void commNewCommLoad(Comm_p* comm);
// 0; the memory goes with the pool.
int commDestroyCommMethod(Comm_p* comm);
void* commGetCommInfo(Comm_p* comm);
int sizeofCommInfo(void);
// Copies the method's run-time state and the option block (an accepted
// connection handed to another object). The send mutex, send buffer and
// address list go with the state: afterwards only the target may close.
void commCopyComm(Comm_p* from, Comm_p* to);

// ---- Option blocks -------------------------------------------------------------

// Stores the pool flags, the extra-buffer count, the current-buffer slot and
// the SSL flag, then fills the option block for the method from the options:
// 0, or 156 for a method without a block (the block untouched).
int setCommInfo(Comm_p* comm, clientOptions* options, uint16_t method, int sslFlag,
                const char* hostOverride, int portOverride, uint8_t extraBuffers, int shmPoolFlag,
                uint8_t** currentBuffer, int32_t* shmValue, const char* modeName);
// The option loaders: copy the options into a block of the method. A port
// override above 0 and a non-null host override replace TCPPORT and
// TCPSERVERADDRESS.
void TcpLoadOptions(TcpCommInfo* block, const clientOptions* options, const char* hostOverride,
                    int portOverride);
void NpLoadOptions(NpCommInfo* block, const clientOptions* options);
void ShmLoadOptions(ShmCommInfo* block, const clientOptions* options);
// The default mode name "VS_LANFreeMode".
void KvdLoadOptions(KvdCommInfo* block);
// Copies a filled named-pipe block into the object's.
void NpLoadCommObjOptions(Comm_p* comm, void* options);
// Option 0, the pipe name: 1; 0 for another id.
int NpSetCommObjOption(Comm_p* comm, uint8_t id, void* value);
int NpGetCommObjOption(Comm_p* comm, uint8_t id, void* value);

// ---- Dispatchers (the public table) ------------------------------------------------

int commInit(uint16_t method);
int commOpen(Comm_p* comm);
int commRead(Comm_p* comm, uint8_t* buffer, uint32_t length);
int commReadAvailable(Comm_p* comm, uint8_t* buffer, uint32_t length, int* rc);
int commRecvBuff(Comm_p* comm, uint8_t** buffer);
uint8_t* commGetBuff(Comm_p* comm);
void commRetBuff(Comm_p* comm, uint8_t* buffer);
int commWrite(Comm_p* comm, uint8_t* buffer, uint32_t length);
int commWriteAsync(Comm_p* comm, uint8_t* buffer, uint32_t length);
int commFlush(Comm_p* comm, uint8_t* buffer, uint32_t length);
int commClose(Comm_p* comm);
void commAbort(Comm_p* comm);
int commTerminate(uint16_t method);
int commInitInbound(Comm_p* comm, int flag);
int commAcceptInbound(Comm_p* listening, Comm_p** inbound, int flag, unsigned waitSeconds,
                      int flag2);
int commTerminateInbound(Comm_p* comm);
int commGetValue(Comm_p* comm, uint8_t selector, void* output);
void commLoadCommOptions(Comm_p* comm, void* options);
int commSetCommOption(Comm_p* comm, uint8_t id, void* value);
int commGetCommOption(Comm_p* comm, uint8_t id, void* value);
int commGetLastError(Comm_p* comm);

// ---- Method hooks and the communication mutex ---------------------------------------

// Empties the hooks of methods 1 to 6.
void commInitGlobalFuncTable(void);
// Stores the hook when the method has none of that type: 1; 0 when one is
// there already (it stays). 0 for a method number above 6.
int commInstallGlobalFunc(uint16_t method, commGlobalFuncType_t type, commInit_t function);
// Empties one hook again (a failed initialisation leaves none behind).
void commRemoveGlobalFunc(uint16_t method, commGlobalFuncType_t type);
// The hook's result, 0 when there is none.
int commCallGlobalFunc(uint16_t method, commGlobalFuncType_t type);
// commTerminate for methods 1 to 6; the last result.
int commGlobalTerminate(void);
// The process-wide communication mutex (nestable): made once, and taken by
// commLoad around the first-load test and the initialisation.
int commMutexInit(void);
int commMutexDestroy(void);
MutexDesc* commMutex(void);

// ---- The communication buffer pool ----------------------------------------------------

// Creates the pool of (extraBuffers + count) buffers of kCommBufferSize
// bytes, in one segment of pkShmMalloc when shmPoolFlag is set; an existing
// pool only loses its death tokens. 0, 102, or a queue error.
int allocateBufferPool(Comm_p* comm, int count);
void deallocateBufferPool(Comm_p* comm);
// The next buffer (waiting for one); null for a death token or failure.
uint8_t* comGetBuff(Comm_p* comm);
// Back at the front of the pool.
void comRetBuff(Comm_p* comm, uint8_t* buffer);
