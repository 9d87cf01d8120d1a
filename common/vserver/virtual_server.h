// The in-process virtual server: one per process, started by the first
// initialisation of the in-process method (KvdInit) and stopped by its
// termination (KvdEnd) or the common exit. It answers in three modes, each
// under its own listen name of the in-process method:
//   "VS_ObjectSetMode"  the one backup-set session manager of the server
//   "VS_LANFreeMode"    a LAN-free relay made for each session
//   "VS_FMMode"         a repository session manager made for each session
// Threads: "Virtual Server" (the server thread, which starts the three
// acceptors and waits for the stop), one "Virtual Server KVD Acceptor" per
// mode and one "Session Function" per accepted connection.
//
// Start and stop hand-shakes: the starter holds the startup bundle's mutex
// from before the server thread exists until the thread reports that the
// acceptors are up or failed; the stopper holds it from its post of the
// shutdown bundle until the thread reports that the acceptors are gone.
// Both waits are bounded (vserver_constants.h); a server thread that does
// not answer in time leaves its server object behind rather than freed
// under it. Start and stop take a process-wide lock, one at a time.
//
// Sessions that still run when the server stops have their connections
// aborted, and the stop waits (bounded) for them to end, so that the shared
// manager and the anchor are never destroyed under a session.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/core/anchor.h"
#include "common/core/mutex_wrappers.h"
#include "common/platform/threads.h"
#include "common/vserver/vserver_constants.h"

struct Thread_o;
struct acceptorObj_o;
struct policyObject_t;
class DccVirtualServerSession;
class DccVirtualServerSessionManager;
class VSFM;

// The virtual server's own anchor: slot 0 its policy object, slot 1 the
// repository owner (where the repository session managers look for it).
class DccAnchorVS : public DccAnchor {
 public:
  DccAnchorVS() = default;
  ~DccAnchorVS() override = default;
};

// Made by the server's constructor, destroyed by its destructor; null while
// there is no server.
extern DccAnchorVS* GvsAnchorP;

// The 64-byte communication information of one acceptor: the mode's listen
// name, NUL-terminated.
struct kvdCommInfo_t {
  char listenName[vserver::kKvdCommInfoSize];
};

// One per mode, made by kvdStartAcceptor and freed by kvdAcceptThreadCleanup.
struct KvdAccept_t {
  Thread_o* threadMgr;  // null when the process has none
  kvdCommInfo_t* commInfo;
  acceptorObj_o* acceptor;
  std::atomic<psThread_t> threadId;  // written by the accept thread when it starts
  // Posted by the accept thread when its accept loop has returned: only then
  // may the acceptor be deleted.
  conditionBundle loopDoneCb;
};

class DccVirtualServer {
 public:
  // The running server, started first when there is none; null when it
  // cannot be started.
  static DccVirtualServer* ccCheckStartVirtualServer(void);
  // Stops and destroys the running server; nothing when there is none.
  static void ccCheckStopVirtualServer(void);
  // 1 while the server exists, else 0.
  static int ccCheckUsedVirtualServer(void);

  // The shared backup-set manager.
  DccVirtualServerSessionManager* vsGetSessionManager();
  // The repository owner: the server owns it (its destructor deletes it) and
  // offers it, unowned, in slot 1 of the anchor. A second owner replaces and
  // deletes the first.
  void vsSetRepositoryOwner(VSFM* owner);
  conditionBundle* getShutdownCb();
  // The server thread's body: 0, or -72 when the acceptors did not start.
  int Run();

  // The sessions of the server's session threads: a session registers once
  // it is open (through its thread, under the session lock) and leaves
  // before its close. 0, or 113 when the server is stopping or full (the
  // session is not served).
  int vsRegisterSession(DccVirtualServerSession* sess);
  void vsUnregisterSession(DccVirtualServerSession* sess);

  // Null when there is none. Read and written under the start lock.
  static std::atomic<DccVirtualServer*> theVirtualServer;
  // The acceptor start's result of the most recent start attempt.
  static std::atomic<int> startupRC;

 private:
  DccVirtualServer();
  ~DccVirtualServer();
  DccVirtualServer(const DccVirtualServer&) = delete;
  DccVirtualServer& operator=(const DccVirtualServer&) = delete;

  // Marks the server stopping, aborts the registered sessions' connections,
  // waits (bounded) for them to leave and clears theVirtualServer: true
  // when they all left in time.
  bool endSessions();

  conditionBundle startupCb;
  policyObject_t* policy;
  DccVirtualServerSessionManager* sessionManager;
  conditionBundle shutdownCb;
  VSFM* repositoryOwner;
  // The acceptors while the server thread runs them.
  KvdAccept_t* objectSetAcceptor = nullptr;
  KvdAccept_t* lanFreeAcceptor = nullptr;
  KvdAccept_t* fmAcceptor = nullptr;
  // The registered sessions and the stopping mark, under the process-wide
  // session lock of virtual_server.cpp.
  DccVirtualServerSession* liveSessions[vserver::kMaxLiveSessions] = {};
  int liveCount = 0;
  int stopping = 0;
  int built = 0;  // every part was made
};

// The server thread's entry: Run on the server; 0.
int virtualServerThread(void* server);
// Starts the three acceptors in the order object set, LAN-free, repository:
// 0, or the failing acceptor's code after the ones already started were
// cleaned up again.
int kvdStartAcceptorThreads(Thread_o* threadMgr, KvdAccept_t** objectSet, KvdAccept_t** lanFree,
                            KvdAccept_t** fm);
// One acceptor listening under the name, with its accept thread: 0 with
// *accept set, or -1 with it null.
int kvdStartAcceptor(Thread_o* threadMgr, const char* listenName,
                     int (*sessionThread)(void* handOff), KvdAccept_t** accept);
// Cleans up the three in argument order (null ones are skipped); 0.
int kvdTerminateAcceptorThreads(KvdAccept_t* objectSet, KvdAccept_t* lanFree, KvdAccept_t* fm);
// The accept thread's entry; 0.
int kvdAcceptThread(void* accept);
// Ends the acceptor, waits (bounded) for its accept loop, deletes it and
// frees the record. An accept loop that does not end in time keeps its
// acceptor and record (logged), which are then never freed.
void kvdAcceptThreadCleanup(void* accept);
void callKvdAcceptThreadCleanup(void* accept);
void setKvdCommOpts(kvdCommInfo_t* commInfo, const char* listenName);
// Session threads of the three modes; each owns the acceptor's hand-off record.
int vsObjectSetSessionThread(void* handOff);
int vsLanFreeSessionThread(void* handOff);
int vsFMSessionThread(void* handOff);

namespace vserver {

// Test seams. An acceptor start hook that returns non-zero makes the start
// of that mode's acceptor fail; a session hook runs in place of the mode's
// manager (mode 0 object set, 1 LAN-free, 2 repository) and gives the
// session thread's result. Null restores the server's own.
typedef int (*AcceptorStartSeam_t)(const char* listenName);
typedef int (*SessionRunSeam_t)(int mode, DccVirtualServerSession* sess);
void setAcceptorStartSeam(AcceptorStartSeam_t seam);
void setSessionRunSeam(SessionRunSeam_t seam);

}  // namespace vserver
