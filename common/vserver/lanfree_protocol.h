// The LAN-free relay: for one in-process client session it keeps two
// sessions of its own, to the storage-management server and to a storage
// agent, passes the client's verbs to one of them (a transaction whose
// management class has the LAN-free destination goes to the agent), and
// passes the peers' answers back to the client on two listener threads.
//
// Three threads use one relay: the client loop (ExecuteProtocol, on the
// virtual server's session thread) and the two listeners. Flags, the
// destination and the counters are atomics; the condition tells a logon
// that its listener runs and the end of the client loop that the agent
// listener has ended. The relay is freed only when no listener runs any
// more: its destructor shuts the connections down and joins them.
//
// The verbs a peer sends are copied into a buffer of the client's pool
// before they are passed on, and the client's verbs into a buffer of the
// outbound session, so that every buffer goes back to the pool it came from.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "common/core/dstring.h"
#include "common/core/mutex_wrappers.h"
#include "common/verbs/client_info.h"

class DccVirtualServerCU;
class DccVirtualServerSession;
class DFccBuffer;
struct Comm_p;
struct fifoObject;

namespace vserver {

// The waits of the relay, in milliseconds (tests shorten them).
struct LanFreeWaits {
  int stepMs;            // one timed wait on the condition
  int listenerStartMs;   // a listener to report that it runs
  int agentEndMs;        // the agent listener to end after the sign-off
  int listenersEndMs;    // both listeners to end at the end of the client loop
  int destructorMs;      // a listener still running when the relay goes
};
LanFreeWaits lanFreeWaits();
void setLanFreeWaits(const LanFreeWaits& waits);
void resetLanFreeWaits();

}  // namespace vserver

class DccVsLanFreeProtocol {
 public:
  // Where a transaction goes.
  enum : int { kDestUnknown = 0, kDestServer = 1, kDestAgent = 2 };
  // Which listener.
  enum : int { kListenServer = 0, kListenAgent = 1 };

  DccVsLanFreeProtocol();
  // Reports (message 9999) a listener that does not end within the wait,
  // then still waits for it with its connection shut down: the relay and
  // its sessions are never freed while a listener reads them.
  ~DccVsLanFreeProtocol();
  DccVsLanFreeProtocol(const DccVsLanFreeProtocol&) = delete;
  DccVsLanFreeProtocol& operator=(const DccVsLanFreeProtocol&) = delete;

  // The client loop: its final code (102 without the codec or the memory
  // pool, a handler's failure, or the receive's code).
  int ExecuteProtocol(DccVirtualServerSession* clientSess);

  // Copies the verb into a buffer of the target session and sends and
  // flushes it: the send's result, -1 when the target is not signed on, -72
  // without a buffer. The last argument is not used.
  int ProxyVerbToServer(DccVirtualServerSession* clientSess, uint8_t* verb, void* unused);
  int ProxyVerbToStorageAgent(DccVirtualServerSession* clientSess, uint8_t* verb, void* unused);
  // Settles a deferred transaction on the destination (the server when the
  // agent cannot be reached): the kept BeginTxn, and the kept group verb,
  // go there first.
  int SetTxnDestination(int destination);
  // 0 when the destination's listener runs, else the result of a fresh
  // logon.
  int CheckSession(int destination);
  int DoPSQry(DccVirtualServerSession* clientSess, DccVirtualServerSession* serverSess,
              uint8_t* verb);
  int DoCSQryPending(DccVirtualServerSession* clientSess, DccVirtualServerSession* serverSess,
                     uint8_t* verb);
  int DoGetClientInfoResp(DccVirtualServerSession* clientSess,
                          DccVirtualServerSession* serverSess, uint8_t* verb);
  int doGetStats(DccVirtualServerSession* clientSess, DccVirtualServerSession* serverSess,
                 uint8_t* verb);
  bool AllowPingFromSignOff(DccVirtualServerSession* clientSess);

  // ---- Logon (lanfree_logon.cpp).
  int DoIdentify(DccVirtualServerSession* clientSess, DccVirtualServerSession* serverSess,
                 uint8_t* verb);
  int DoSignOn(DccVirtualServerSession* clientSess, DccVirtualServerSession* serverSess,
               uint8_t* verb);
  int DoSignOnEnhanced(DccVirtualServerSession* clientSess, DccVirtualServerSession* serverSess,
                       uint8_t* verb);
  int DoSignOnEnhanced2(DccVirtualServerSession* clientSess, DccVirtualServerSession* serverSess,
                        uint8_t* verb);
  int CreateSessionToStorageAgent();
  int CreateSessionToServer();
  // The agent's IdentifyResp, whole, into identify.
  int GetServerConnectionInfoFromStorageAgent(DFccBuffer* identify);
  static int setAgentWindowSize(int windowSize);
  int DoLogon(int destination, int listener, DccVirtualServerSession* sess);
  int Authenticate(const DString& id, const DString& userId, const DString& verifier,
                   DccVirtualServerSession* sess);

  // ---- Listeners (lanfree_listeners.cpp).
  int StartListenThread(int listener);
  static void* callListenOnServerInbound(void* relay);
  static void* callListenOnStorageAgentInbound(void* relay);
  int ListenOnServerInbound();
  int ListenOnStorageAgentInbound();

  // What tests look at.
  int txnDestination() const { return txnDest.load(); }
  const DString& storageAgentName() const { return agentName; }
  const DString& serverAddressFromAgent() const { return serverAddress; }

 private:
  // The buffers of one outbound (stream) session, which stay the relay's.
  struct OutboundBuffers {
    fifoObject* pool = nullptr;
    uint8_t* recvCell = nullptr;
    std::vector<uint8_t*> owned;
  };

  // One listener thread.
  struct Listener {
    pthread_t thread{};
    bool started = false;  // joinable
  };

  // What a listener does with one verb of its peer.
  struct VerbOutcome {
    bool pass = true;     // to the client
    bool end = false;     // the listener ends after it
    bool failed = false;  // and ends with a failure
  };
  bool listenLoop(DccVirtualServerSession* sess, bool agent);
  bool endOnPing(DccVirtualServerSession* sess);
  VerbOutcome onServerVerb(DccVirtualServerSession* sess, uint8_t* verb, uint32_t type);
  VerbOutcome onAgentVerb(DccVirtualServerSession* sess, uint8_t* verb, uint32_t type);
  // Stores a verifier the client sent on its session and wipes the copy.
  void keepVerifier(DccVirtualServerSession* client, DString* verifier);
  // The values of SignOnEnhanced and SignOnEnhanced2 kept on the client
  // session.
  static void keepEnhancedSignOn(DccVirtualServerSession* client, const DString& userId,
                                 uint8_t applType, uint16_t reqUseridAuths);

  // Copies the verb into a buffer of sess and sends it (flushed when asked);
  // counts it for the peer.
  int sendCopy(DccVirtualServerSession* sess, const uint8_t* verb, uint32_t length, bool flush);
  // The same towards the client (counted as sent to it).
  int passToClient(const uint8_t* verb, uint32_t length, bool fromAgent);
  void countSent(DccVirtualServerSession* sess, const uint8_t* verb, uint32_t length);
  int forward(uint8_t* verb);
  int settleOnServer();
  int chooseDestinationFromClass(uint8_t* verb, uint32_t type);
  int routeRestore(uint8_t* verb);
  int handleGroupHandler(uint8_t* verb);
  int handlePing(uint8_t* verb);
  int handleSignOff(uint8_t* verb);
  int handleCrc(uint8_t* verb);
  void endClientLoop();
  bool waitListenerStarted(int listener);
  void waitListenersEnd(int milliseconds);
  void shutDownSession(DccVirtualServerSession* sess, Comm_p* comm);
  void joinListener(Listener* listener);
  int newOutboundSession(const char* who, Comm_p** comm, DccVirtualServerSession** sess,
                         OutboundBuffers* buffers);
  void freeOutboundSession(Comm_p** comm, DccVirtualServerSession** sess,
                           OutboundBuffers* buffers);
  void wipeVerifier();

  std::atomic<int> protocolEnding{0};
  std::atomic<int> serverListening{0};
  std::atomic<int> agentListening{0};
  std::atomic<int> signOffReceived{0};
  std::atomic<int> txnEnded{0};
  std::atomic<int> policyReceived{0};
  Listener listeners[2];
  DccVirtualServerCU* cu = nullptr;
  DString serverAddress;
  DString serverPort;
  DString agentName;
  int memPool = -1;
  Comm_p* agentComm = nullptr;
  Comm_p* serverComm = nullptr;
  DccVirtualServerSession* agentSess = nullptr;
  DccVirtualServerSession* serverSess = nullptr;
  OutboundBuffers agentBuffers;
  OutboundBuffers serverBuffers;
  std::atomic<DccVirtualServerSession*> clientSess{nullptr};
  std::atomic<int> txnDest{kDestServer};
  std::atomic<int> restoreActive{0};
  std::atomic<int> deferred{0};
  std::atomic<int> groupPending{0};
  std::atomic<int> lanFreeReported{0};
  // Kept whole, whatever their length.
  std::vector<uint8_t> keptPing;
  std::vector<uint8_t> keptBeginTxn;
  std::vector<uint8_t> keptGroupHandler;
  lanFreeOptions lanFreeOpts{};
  // Twelve counters: total and data bytes to and from each peer.
  std::atomic<uint64_t> agentBytesSent{0}, agentBytesRecv{0}, agentDataSent{0}, agentDataRecv{0};
  std::atomic<uint64_t> clientBytesSent{0}, clientBytesRecv{0}, clientDataSent{0},
      clientDataRecv{0};
  std::atomic<uint64_t> serverBytesSent{0}, serverBytesRecv{0}, serverDataSent{0},
      serverDataRecv{0};
  conditionBundle cond{};
  bool condReady = false;
};
