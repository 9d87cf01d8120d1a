// C2C: the client-to-client session manager. A client drives another client
// host by asking that host's acceptor daemon to start a web-client agent,
// connecting to the agent (a session of path 3, another client), identifying,
// signing on and proving both sides' knowledge of the password with a mutual
// challenge; then it sends the agent's verbs (inter_client_verbs.h) over one
// or more such sessions.
//
// Every remote session has a worker thread that owns the session and moves
// verbs between the caller and the peer; one monitor thread keeps idle
// sessions alive with pings. A session's handle is its entry in the worker
// list: 1, 2, ... in the order of starting, never reused; entry 0 is the
// monitor's.
//
// Threads: callers and workers hand work over only through the work queue and
// the transfer state, an atomic that a caller (or the monitor) claims from 1
// (waiting for work) before it queues its item and that the worker sets back
// to 1 when the item is done; the completion pair is an atomic written before
// that. The mutex guards the list and the count; start and end of sessions
// are serialised by a second one.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "common/comm/inter_client_verbs.h"
#include "common/platform/threads.h"

struct LinkedList_t;
struct fifoObject;
struct dsTimer_t;
struct clientOptions;
class Sess_o;

// Return codes.
inline constexpr int kC2CRcNoMemory = 102;
inline constexpr int kC2CRcInvalid = 109;        // a name over 63 characters, a port text over 31
inline constexpr int kC2CRcAuthFailed = 137;     // the peer's proof or result was wrong
inline constexpr int kC2CRcPlatform = 174;       // the peer is not "SUN SOLARIS"
inline constexpr int kC2CRcBadHandle = 5851;     // handle unknown, or its worker ended
inline constexpr int kC2CRcAuthOff = 5852;       // the peer has authentication off

// Room of the record's texts, terminator included (comm_constants.h).
using comm::kC2CNameSize;
using comm::kC2CPortSize;
// The keep-alive interval in minutes: 5 after construction, kept within 0 to
// 15; 0 sends no pings.
inline constexpr int16_t kC2CDefaultKeepAlive = 5;
inline constexpr int16_t kC2CMaxKeepAlive = 15;

enum C2CThrdInitState : int32_t { C2CThrdEnded = 0, C2CThrdRunning = 1 };
enum C2CUserInitState : int32_t { C2CUserEnded = 0, C2CUserInUse = 1 };
enum C2CTxnState : int32_t { C2CTxnWaitWork = 1, C2CTxnSending = 2, C2CTxnReceiving = 3 };

// Work-queue items: the death token 0xDEADBEEF, these two, or the verb
// buffer itself (send what it holds).
inline constexpr uintptr_t kC2CWorkRecv = 1;
inline constexpr uintptr_t kC2CWorkPing = 2;

class C2C;

struct C2CWorkerStruct {
  psThread_t threadId = 0;
  psThreadHandle_t threadHandle = nullptr;
  char localNodeName[kC2CNameSize] = {};
  char remoteMultiNodeName[kC2CNameSize] = {};
  char remoteNodeName[kC2CNameSize] = {};
  char remoteHostAddress[kC2CNameSize] = {};
  char remotePort[kC2CPortSize] = {};
  std::atomic<int32_t> threadState{C2CThrdEnded};
  std::atomic<int32_t> userState{C2CUserEnded};
  std::atomic<int32_t> txnState{0};
  // Session handle in the high 16 bits, return code in the low 16.
  std::atomic<uint32_t> completion{0};
  // Guards the timer, which the worker starts and stops and the monitor
  // tests, and the session pointer while the worker ends the session and the
  // destructor may shut its connection down.
  std::mutex recordMutex;
  dsTimer_t* keepAliveTimer = nullptr;
  Sess_o* sess = nullptr;
  fifoObject* workQueue = nullptr;
  fifoObject* replyQueue = nullptr;  // only when shared completions are off
  uint8_t* verbBuffer = nullptr;
  int16_t handle = 0;
  C2C* owner = nullptr;
};

class C2C {
 public:
  // Shared completions on.
  C2C();
  // Shared completions off; the number is not used.
  explicit C2C(int unused);
  // Ends the monitor and every worker (see c2c_session.cpp) and frees all.
  ~C2C();
  C2C(const C2C&) = delete;
  C2C& operator=(const C2C&) = delete;

  // Kept only when both are present and non-empty; 109 (nothing kept) when
  // either is longer than 63 characters, else 0.
  int C2CSetAdminCredentials(const char* userId, const char* password);
  // Negative values become 0, values above 15 become 15.
  void C2CSetKeepAliveInterval(int16_t minutes);
  int16_t C2CGetKeepAliveInterval() const { return keepAliveInterval.load(); }

  // Reaches the remote agent through its acceptor daemon, authenticates and
  // starts the session's worker: 0 with the handle, 109 for a name over 63
  // characters or a port text over 31 (or not a port), or the failing step's
  // code. The parent session, when given, lends its front-end context.
  int C2CInitSession(int16_t* handle, const char* localNodeName, const char* multiNodeName,
                     const char* remoteNodeName, const char* remoteAddress,
                     const char* remotePort, clientOptions* options, Sess_o* parent);
  // Reaches the agent and identifies without signing on, filling the
  // record; the session is always ended again. 0 or the failing step's code.
  int C2CVerifyRemoteClient(const char* localNodeName, const char* multiNodeName,
                            const char* remoteNodeName, const char* remoteAddress,
                            const char* remotePort, clientOptions* options,
                            diIdentifyResp_t* identifyResp);

  // The session's verb buffer, into which the caller packs the next verb;
  // null for a handle not in use.
  uint8_t* C2CGetVerbBuffer(int16_t handle);
  // The worker sends the buffer's verb and flushes: 0 or its code; 5851 for
  // a bad handle or an ended worker.
  int C2CSendVerbBuffer(int16_t handle);
  // The worker receives one verb into the buffer (pings discarded): 0, or
  // 5851.
  int C2CPutSessInRecvState(int16_t handle);
  // Waits for the worker's next completion on the session's reply queue and
  // returns its code; 5851 for a bad handle or when the worker ends without
  // one; -1 when shared completions are on.
  int C2CRecvVerbBuffer(int16_t handle);
  // Waits on the shared completion queue for any session's completion and
  // returns its code, with its handle and code in the outputs; -1 when
  // shared completions are off, 5851 when no worker runs and nothing is
  // queued.
  int C2CRecvVerbBuffer(int16_t* handle, int* code);
  // Ends the session's worker: 0, also for a handle not in use.
  int C2CEndSession(int16_t handle);

  // Copy the record's text into out (64 bytes; 32 for the port) when the
  // handle is in use; otherwise nothing.
  void C2CGetLocalKvdNodeName(int16_t handle, char* out);
  void C2CGetRemoteMultiNodeName(int16_t handle, char* out);
  void C2CGetRemoteNodeName(int16_t handle, char* out);
  void C2CGetRemoteHostIP(int16_t handle, char* out);
  void C2CGetRemoteHostPortNum(int16_t handle, char* out);

  // Enciphers (direction 1) or deciphers (0) the input with the session
  // key into a new buffer of input length + 16 bytes (cleared; the caller
  // frees it with free()), whose used length goes to outLength. Nothing
  // happens for a bad handle, a missing input or one whose first byte is 0.
  void C2CCipherBuffer(int16_t handle, uint8_t direction, const uint8_t* input,
                       uint32_t inputLength, uint8_t** output, uint32_t* outputLength);

  // The worker and monitor threads' bodies.
  static int C2CWorkerThread(void* record);
  static int C2CMonitorThread(void* manager);

 private:
  int startList();
  int AuthenticateSess(Sess_o** sessOut, const char* localNodeName, const char* multiNodeName,
                       const char* remoteAddress, int port, clientOptions* options,
                       Sess_o* parent, diIdentifyResp_t* identifyResp, int identifyOnly);
  int C2CValidateCredentials(Sess_o* sess);
  int startThread(int (*routine)(void*), void* argument, const char* name);
  // The record of a handle in use (user state 1), or null.
  C2CWorkerStruct* findRecord(int16_t handle);
  C2CWorkerStruct* monitorRecord();
  // Claims the worker for an item: waits while it works on another; false
  // when it ended.
  bool claimWorker(C2CWorkerStruct* record, int32_t newState, const char* caller);
  void CipherBuffer(Sess_o* sess, uint8_t direction, const uint8_t* input, uint32_t inputLength,
                    uint8_t** output, uint32_t* outputLength);

  LinkedList_t* workerList = nullptr;
  int16_t numSessions = 0;
  std::atomic<int16_t> keepAliveInterval{kC2CDefaultKeepAlive};
  char adminUserId[kC2CNameSize] = {};
  char adminPassword[kC2CNameSize] = {};
  fifoObject* sharedCompletionQueue = nullptr;
  int32_t sharedCompletions = 0;
  std::mutex listMutex;   // the list and numSessions
  std::mutex startMutex;  // session start and end
};

// Closes, terminates and deletes a session object; null is ignored.
void EndSession(Sess_o*& sess);

namespace comm {
// Seconds in a keep-alive minute: 60, shortened by tests.
extern std::atomic<int> c2cKeepAliveSecondsPerMinute;
}  // namespace comm
