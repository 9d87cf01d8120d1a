/*
 * Runs an in-process server from start to stop and gives every accepted connection a session on
 * its own thread. A start call creates the server object and its thread; that thread brings up
 * three acceptors, reports through startupCb and then sleeps until shutdownCb is posted. An
 * acceptor hands each connection to a session thread, which opens the session, registers it with
 * the server, runs the work of its mode and unregisters before closing. A stop ends the acceptors
 * first, then aborts the sessions still registered, and deletes the server only when both have
 * finished in time. startStopMutex serialises start and stop, while sessionsMutex guards the
 * session table and the stopping mark.
 */
#include "common/vserver/virtual_server.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "common/comm/acceptor.h"
#include "common/comm/comm_object.h"
#include "common/core/memory_pool.h"
#include "common/core/thread_data.h"
#include "common/core/thread_manager.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/policy_object.h"
#include "common/platform/comm_loader.h"
#include "common/repository/fm_session_manager.h"
#include "common/repository/vsfm.h"
#include "common/vserver/lanfree_protocol.h"
#include "common/vserver/vs_session.h"
#include "common/vserver/vs_session_manager.h"

DccAnchorVS* GvsAnchorP = nullptr;
std::atomic<DccVirtualServer*> DccVirtualServer::theVirtualServer{nullptr};
std::atomic<int> DccVirtualServer::startupRC{0};

namespace {

using namespace vserver;

constexpr unsigned kThreadMgrSlot = 0;  // of the process anchor
constexpr unsigned kPolicySlot = 0;     // of the server's anchor
constexpr unsigned kRepositoryOwnerSlot = 1;  // the repository owner, unowned

// The values are also what a session hook receives as its mode argument, so they must not be
// renumbered on their own.
enum vsMode : int { kModeObjectSet = 0, kModeLanFree = 1, kModeFM = 2 };

// Start and stop, one at a time.
std::mutex startStopMutex;
// The registered sessions of the running server and its stopping mark.
std::mutex sessionsMutex;
// Signalled at each unregistration; endSessions waits on it until liveCount is 0.
std::condition_variable sessionsLeft;

std::atomic<AcceptorStartSeam_t> acceptorStartSeam{nullptr};
std::atomic<SessionRunSeam_t> sessionRunSeam{nullptr};

// Null without a process anchor; startThread then falls back to a detached thread.
Thread_o* processThreadMgr() {
  return GAnchorP != nullptr ? static_cast<Thread_o*>(GAnchorP->get(kThreadMgrSlot)) : nullptr;
}

// Through the manager with the default stack, or detached without one.
int startThread(Thread_o* mgr, int (*routine)(void*), void* argument, const char* name) {
  if (mgr != nullptr) return mgr->BeginNamedThread(mgr, routine, argument, nullptr, name, 0);
  // Only -1 is translated, to kVsRcNoMemory; any other code reaches the caller unchanged, with 0
  // meaning the thread was started.
  int rc = psThreadStartDetached(routine, argument);
  return rc == -1 ? kVsRcNoMemory : rc;
}

// The caller holds the bundle's mutex: true once it is posted, false when
// the time ran out first.
bool waitPosted(conditionBundle* cb, int milliseconds) {
  // The deadline is fixed once, so wake-ups without a post do not lengthen the total wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  // The flag is tested before any waiting, so a post that came before this call is still seen.
  while (!cb->posted) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    // The cast drops fractions: with 0.6 ms remaining, left is 0 and the wait ends here, so the
    // timed wait below gets at least 1 ms.
    if (left <= 0) return false;
    pkTimedWaitCb(cb, static_cast<int>(left));
  }
  return true;
}

// The listeners and their connections take the method's functions without
// its hooks: the hooks' own start and stop of this server may be waiting
// for the thread that loads them, holding the communication mutex.
int loadWithoutHooks(Comm_p* comm, uint16_t method) { return commFillMethodTable(comm, method); }

// Frees the record and its commInfo but not the acceptor, which the caller must delete first. The
// record was built by placement new in vltMalloc memory, hence the explicit destructor call
// followed by vltFree instead of delete.
void freeAcceptRecord(KvdAccept_t* accept) {
  if (accept == nullptr) return;
  if (accept->commInfo != nullptr) vltFree(accept->commInfo, __FILE__, __LINE__);
  pkDeleteCb(&accept->loopDoneCb);
  accept->~KvdAccept_t();
  vltFree(accept, __FILE__, __LINE__);
}

// ---- Session threads ---------------------------------------------------------------------

// Registers the session with the running server: the server then outlives
// the registration. Null when there is none or it is stopping.
DccVirtualServer* registerSession(DccVirtualServerSession* sess) {
  // The lookup and the registration share one lock hold. endSessions marks the server and clears
  // the pointer under the same lock, so the server cannot go away between the two steps.
  std::lock_guard<std::mutex> hold(sessionsMutex);
  DccVirtualServer* server = DccVirtualServer::theVirtualServer.load();
  if (server == nullptr || server->vsRegisterSession(sess) != 0) return nullptr;
  return server;
}

// An installed hook replaces the mode's work entirely. Otherwise object-set sessions share the
// server's one manager, which must not be deleted here, while the other two modes build an object
// for this session and delete it afterwards.
int runMode(int mode, DccVirtualServer* server, DccVirtualServerSession* sess) {
  if (SessionRunSeam_t seam = sessionRunSeam.load()) return seam(mode, sess);
  switch (mode) {
    case kModeObjectSet: {
      DccVirtualServerSessionManager* manager = server->vsGetSessionManager();
      return manager != nullptr ? manager->smExecuteSession(sess) : kVsRcNoMemory;
    }
    case kModeLanFree: {
      auto* relay = new (std::nothrow) DccVsLanFreeProtocol();
      if (relay == nullptr) return kVsRcNoMemory;
      int rc = relay->ExecuteProtocol(sess);
      pkTSD_setDonotSignal();
      delete relay;
      return rc;
    }
    // Takes kModeFM, the one mode without a case of its own.
    default: {
      auto* manager = new (std::nothrow) DccFMVirtualServerSessionManager();
      if (manager == nullptr) return kVsRcNoMemory;
      int rc = manager->smExecuteSession(sess);
      delete manager;
      return rc;
    }
  }
}

// The frame of the three session threads.
int sessionThread(void* argument, int mode) {
  // The thread owns the hand-off, the connection and the pool. Comm and pool are copied out at
  // once, and teardown runs in the order session, pool, hand-off record. A hand-off without a
  // connection skips the session part but still frees the other two.
  auto* handOff = static_cast<acceptorHandOff*>(argument);
  if (handOff == nullptr) return kVsRcNoMemory;
  Comm_p* comm = handOff->comm;
  int pool = handOff->poolHandle;
  int rc = kVsRcNoMemory;
  if (comm != nullptr) {
    auto* sess = new (std::nothrow) DccVirtualServerSession(comm, kSessionSize);
    bool opened = false;
    if (sess != nullptr && !sess->sessErrorFlag()) {
      rc = sess->sessInit();
      if (rc == 0) rc = sess->sessSetOpenState();
      // True only when sessInit and sessSetOpenState both gave 0; otherwise the session is not
      // registered and the connection is closed directly.
      opened = rc == 0;
    } else {
      rc = kVsRcNoMemory;
    }
    if (opened) {
      DccVirtualServer* server = registerSession(sess);
      if (server != nullptr) {
        rc = runMode(mode, server, sess);
        // Must come before sessClose: once the session is out of the table, endSessions can no
        // longer abort it while it closes.
        server->vsUnregisterSession(sess);
      } else {
        rc = kVsRcWrongState;  // the server is stopping
      }
      sess->sessClose();
      // A close the session's state refused still ends the connection.
      if (sess->sessState() != sInit) commClose(comm);
    } else {
      trLogPrintf(__FILE__, __LINE__, TR_SESSION, "Error: Insufficient memory\n");
      int closeRc = commClose(comm);
      if (closeRc != 0)
        trLogPrintf(__FILE__, __LINE__, TR_SESSION, "Error %d closing session\n", closeRc);
    }
    delete sess;  // before the pool, which holds the connection
  }
  // A handle of -1 means the hand-off brought no pool.
  if (pool != -1) vltpDestroy(pool, __FILE__, __LINE__);
  vltFree(handOff, __FILE__, __LINE__);
  return rc;
}

}  // namespace

// ---- The server object -----------------------------------------------------------------------

DccVirtualServer::DccVirtualServer()
    : startupCb{}, policy(nullptr), sessionManager(nullptr), shutdownCb{},
      repositoryOwner(nullptr) {
  bool bundles = pkInitCb(&startupCb, 0) == 0;
  // The init call stands left of the && so that it runs even when the first bundle failed.
  bundles = pkInitCb(&shutdownCb, 0) == 0 && bundles;
  sessionManager = new (std::nothrow) DccVirtualServerSessionManager();
  GvsAnchorP = new (std::nothrow) DccAnchorVS();
  policy = new_PolicyObject(nullptr);
  if (GvsAnchorP != nullptr) GvsAnchorP->store(kPolicySlot, policy);
  // The constructor has no return value, so it records here whether all parts exist; the start
  // call deletes a server that is not built before any thread sees it.
  built = bundles && sessionManager != nullptr && GvsAnchorP != nullptr && policy != nullptr;
}

// No thread may still use the server here. The stop call therefore deletes only after both of its
// waits succeeded, and the start call only when the server thread was not created or has reported
// a failed start.
DccVirtualServer::~DccVirtualServer() {
  delete sessionManager;
  delete_PolicyObject(policy);
  delete repositoryOwner;
  delete GvsAnchorP;
  GvsAnchorP = nullptr;
  pkDeleteCb(&startupCb);
  pkDeleteCb(&shutdownCb);
}

DccVirtualServerSessionManager* DccVirtualServer::vsGetSessionManager() { return sessionManager; }

void DccVirtualServer::vsSetRepositoryOwner(VSFM* owner) {
  // Without this test, setting the same owner again would delete the object just stored.
  if (owner == repositoryOwner) return;
  VSFM* previous = repositoryOwner;
  repositoryOwner = owner;
  // The anchor gets the new owner before the old one is deleted, so the slot does not point at
  // freed memory.
  if (GvsAnchorP != nullptr) GvsAnchorP->store(kRepositoryOwnerSlot, owner);
  delete previous;
}

conditionBundle* DccVirtualServer::getShutdownCb() { return &shutdownCb; }

int DccVirtualServer::vsRegisterSession(DccVirtualServerSession* sess) {
  // Called under sessionsMutex (registerSession).
  if (stopping) return kVsRcWrongState;
  // The first empty slot is taken, so places freed by ended sessions are reused.
  for (auto& slot : liveSessions) {
    if (slot == nullptr) {
      slot = sess;
      ++liveCount;
      return 0;
    }
  }
  trLogPrintf(__FILE__, __LINE__, TR_SESSION,
              "The virtual server serves %d sessions already; a new one is refused.\n",
              kMaxLiveSessions);
  return kVsRcWrongState;
}

void DccVirtualServer::vsUnregisterSession(DccVirtualServerSession* sess) {
  std::lock_guard<std::mutex> hold(sessionsMutex);
  // A session that is not in the table changes nothing; liveCount falls only when a slot is really
  // cleared.
  for (auto& slot : liveSessions) {
    if (slot == sess) {
      slot = nullptr;
      --liveCount;
    }
  }
  sessionsLeft.notify_all();
}

bool DccVirtualServer::endSessions() {
  std::unique_lock<std::mutex> hold(sessionsMutex);
  // Set before the aborts so that no new session can register; from here on liveCount can only
  // fall.
  stopping = 1;
  // Under the lock: a session leaves only after its abort, and closes only
  // after it left, so that no abort meets the session's own close.
  for (DccVirtualServerSession* sess : liveSessions)
    if (sess != nullptr) sess->sessAbort();
  // The wait gives up the lock while it sleeps, which lets the aborted sessions unregister. With
  // three live sessions, three are aborted and the wait ends when the third has left, or at the
  // time limit.
  bool left = sessionsLeft.wait_for(hold, std::chrono::milliseconds(kSessionsEndWaitMs),
                                    [this] { return liveCount == 0; });
  // Cleared even when sessions remain, so that lookups no longer find this server.
  theVirtualServer = nullptr;
  return left;
}

int DccVirtualServer::Run() {
  Thread_o* mgr = processThreadMgr();
  int rc = kvdStartAcceptorThreads(mgr, &objectSetAcceptor, &lanFreeAcceptor, &fmAcceptor);
  // Stored before the post, because the starter reads it as soon as it wakes.
  startupRC = rc;
  // After this post a failed start destroys the server: nothing below may
  // touch it then.
  pkPostCb(&startupCb);
  if (rc != 0) return kVsRcNotStarted;

  // The loop tests posted under the mutex before it sleeps, so a stop posted before this thread
  // got here is not lost.
  pkAcquireMutex(shutdownCb.mutex);
  // The server's lifetime: woken once a second to wait on, never timed out.
  while (!shutdownCb.posted) pkTimedWaitCb(&shutdownCb, 1000);
  shutdownCb.posted = 0;
  pkReleaseMutex(shutdownCb.mutex);

  for (KvdAccept_t* accept : {objectSetAcceptor, lanFreeAcceptor, fmAcceptor})
    if (accept != nullptr) pkTSD_setDonotSignalID(accept->threadId.load());
  // Runs before the second post, so the stopper does not start on the sessions while this thread
  // is still ending the acceptors.
  kvdTerminateAcceptorThreads(objectSetAcceptor, lanFreeAcceptor, fmAcceptor);
  objectSetAcceptor = lanFreeAcceptor = fmAcceptor = nullptr;
  pkTSD_setDonotSignal();
  // The same bundle that reported the start now reports the stop. The stopper may delete the
  // server after this, so nothing below may touch a member.
  pkPostCb(&startupCb);
  return 0;
}

int virtualServerThread(void* server) {
  if (server != nullptr) static_cast<DccVirtualServer*>(server)->Run();
  // The thread's own result carries no information; a failed start is reported through startupRC.
  return 0;
}

// ---- Start and stop ----------------------------------------------------------------------------

DccVirtualServer* DccVirtualServer::ccCheckStartVirtualServer(void) {
  // Held across the check and the whole start, so that two callers at once cannot create two
  // servers; the second waits and then gets the running one.
  std::lock_guard<std::mutex> once(startStopMutex);
  if (DccVirtualServer* running = theVirtualServer.load()) return running;
  auto* server = new (std::nothrow) DccVirtualServer();
  if (server == nullptr) return nullptr;
  if (!server->built) {
    trLogPrintf(__FILE__, __LINE__, TR_SESSION, "Error: Insufficient memory\n");
    delete server;
    return nullptr;
  }
  // Published before the thread exists, since a session may be accepted as soon as the acceptors
  // are up and registerSession must then find the server.
  theVirtualServer = server;
  Thread_o* mgr = processThreadMgr();
  pkAcquireMutex(server->startupCb.mutex);
  server->startupCb.posted = 0;
  int rc = startThread(mgr, virtualServerThread, server, kServerThreadName);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_SESSION, "Error %d starting VirtualServer thread.\n", rc);
    // Released before the delete, because the destructor destroys the bundle this mutex belongs
    // to.
    pkReleaseMutex(server->startupCb.mutex);
    theVirtualServer = nullptr;
    delete server;
    return nullptr;
  }
  bool answered = waitPosted(&server->startupCb, kStartWaitMs);
  // Reset so that the stop call, which waits on this same bundle, does not take the start report
  // for its own answer.
  server->startupCb.posted = 0;
  pkReleaseMutex(server->startupCb.mutex);
  if (!answered) {
    // The thread may still use the server: it is left, not freed.
    trLogPrintf(__FILE__, __LINE__, TR_SESSION,
                "The virtual server thread did not report its start within %d seconds.\n",
                kStartWaitMs / 1000);
    // A thread that comes up late may still accept connections; the stopping mark makes their
    // registration fail.
    std::lock_guard<std::mutex> hold(sessionsMutex);
    server->stopping = 1;
    theVirtualServer = nullptr;
    return nullptr;
  }
  if (startupRC.load() != 0) {
    {
      // The inner block ends the lock before the delete. Clearing the pointer under it makes sure
      // no registration is halfway through using this server.
      std::lock_guard<std::mutex> hold(sessionsMutex);
      theVirtualServer = nullptr;
    }
    delete server;
    return nullptr;
  }
  return server;
}

void DccVirtualServer::ccCheckStopVirtualServer(void) {
  std::lock_guard<std::mutex> once(startStopMutex);
  DccVirtualServer* server = theVirtualServer.load();
  if (server == nullptr) return;
  pkAcquireMutex(server->startupCb.mutex);
  pkPostCb(&server->shutdownCb);
  bool answered = waitPosted(&server->startupCb, kStopWaitMs);
  server->startupCb.posted = 0;
  pkReleaseMutex(server->startupCb.mutex);
  // Called even when the server thread did not answer, so the sessions are aborted in either case.
  bool sessionsEnded = server->endSessions();
  if (!answered || !sessionsEnded) {
    trLogPrintf(__FILE__, __LINE__, TR_SESSION,
                "The virtual server did not stop within %d seconds; it is left running.\n",
                (answered ? kSessionsEndWaitMs : kStopWaitMs) / 1000);
    // Something may still be using the server, so it is not deleted. endSessions has already
    // cleared theVirtualServer, so a later start creates a new one.
    return;
  }
  delete server;
}

int DccVirtualServer::ccCheckUsedVirtualServer(void) {
  // A snapshot taken without the start lock: it is already 1 while a start is still waiting for
  // its acceptors.
  return theVirtualServer.load() != nullptr ? 1 : 0;
}

// ---- Acceptors ----------------------------------------------------------------------------------

void setKvdCommOpts(kvdCommInfo_t* commInfo, const char* listenName) {
  // Zeroing first supplies the terminator, as the copy stops one byte short of the field. In a
  // 64-byte field a 70-character name keeps its first 63 characters; a null name leaves an empty
  // string.
  memset(commInfo->listenName, 0, sizeof commInfo->listenName);
  if (listenName != nullptr)
    strncpy(commInfo->listenName, listenName, sizeof commInfo->listenName - 1);
}

// Builds the record in steps, and each failure undoes exactly the steps before it, so a result of
// -1 leaves nothing allocated or listening.
int kvdStartAcceptor(Thread_o* threadMgr, const char* listenName,
                     int (*sessionThreadFunc)(void* handOff), KvdAccept_t** accept) {
  *accept = nullptr;
  void* memory = vltMalloc(sizeof(KvdAccept_t), __FILE__, __LINE__);
  auto* commInfo =
      static_cast<kvdCommInfo_t*>(vltMalloc(sizeof(kvdCommInfo_t), __FILE__, __LINE__));
  if (memory == nullptr || commInfo == nullptr) {
    if (memory != nullptr) vltFree(memory, __FILE__, __LINE__);
    if (commInfo != nullptr) vltFree(commInfo, __FILE__, __LINE__);
    return -1;
  }
  // The braces zero the members, so acceptor and threadId hold defined values until they are set.
  auto* record = new (memory) KvdAccept_t{};
  record->commInfo = commInfo;
  record->threadMgr = threadMgr;
  setKvdCommOpts(commInfo, listenName);
  if (pkInitCb(&record->loopDoneCb, 0) != 0) {
    freeAcceptRecord(record);
    return -1;
  }
  // Asked before the acceptor is made, so a forced failure has only the record to undo.
  AcceptorStartSeam_t seam = acceptorStartSeam.load();
  if (seam != nullptr && seam(listenName) != 0) {
    freeAcceptRecord(record);
    return -1;
  }
  record->acceptor = new_AcceptorObj(sessionThreadFunc, nullptr, kCommMethodInProcess, 0, 1, 0,
                                     nullptr);
  if (record->acceptor == nullptr) {
    freeAcceptRecord(record);
    return -1;
  }
  record->acceptor->priv->listening->commLoad = loadWithoutHooks;
  if (record->acceptor->acceptorInit(record->acceptor, commInfo) != 0) {
    delete_AcceptorObj(record->acceptor);
    freeAcceptRecord(record);
    return -1;
  }
  // From here the accept thread uses the record too; only kvdAcceptThreadCleanup may free it
  // afterwards.
  if (startThread(threadMgr, kvdAcceptThread, record, kAcceptThreadName) != 0) {
    // Registered already: the name goes before the acceptor does.
    record->acceptor->acceptorTerm(record->acceptor);
    delete_AcceptorObj(record->acceptor);
    freeAcceptRecord(record);
    return -1;
  }
  *accept = record;
  return 0;
}

// All three start or none stays. If the third fails, the first two are ended in start order, the
// pointers are null again and its -1 is returned, which Run stores in startupRC and answers with
// kVsRcNotStarted.
int kvdStartAcceptorThreads(Thread_o* threadMgr, KvdAccept_t** objectSet, KvdAccept_t** lanFree,
                            KvdAccept_t** fm) {
  *objectSet = *lanFree = *fm = nullptr;
  int rc = kvdStartAcceptor(threadMgr, kObjectSetModeName, vsObjectSetSessionThread, objectSet);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_SESSION, "Error %d starting object set accept thread.\n",
                rc);
    return rc;
  }
  rc = kvdStartAcceptor(threadMgr, kLanFreeModeName, vsLanFreeSessionThread, lanFree);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_SESSION, "Error %d starting lanfree accept thread.\n", rc);
    kvdAcceptThreadCleanup(*objectSet);
    *objectSet = nullptr;
    return rc;
  }
  rc = kvdStartAcceptor(threadMgr, kFMModeName, vsFMSessionThread, fm);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_SESSION,
                "Error %d starting blink manager virtual server accept thread.\n", rc);
    kvdAcceptThreadCleanup(*objectSet);
    kvdAcceptThreadCleanup(*lanFree);
    *objectSet = *lanFree = nullptr;
    return rc;
  }
  return 0;
}

// Each clean-up may wait up to kAcceptLoopEndWaitMs and they run one after another, so the waits
// add up and count against the stopper's kStopWaitMs. A loop that did not end is logged but does
// not change the result.
int kvdTerminateAcceptorThreads(KvdAccept_t* objectSet, KvdAccept_t* lanFree, KvdAccept_t* fm) {
  for (KvdAccept_t* accept : {objectSet, lanFree, fm})
    if (accept != nullptr) kvdAcceptThreadCleanup(accept);
  return 0;
}

int kvdAcceptThread(void* argument) {
  auto* accept = static_cast<KvdAccept_t*>(argument);
  // Set by the thread itself, so the record holds the zero value until the thread has begun to
  // run.
  accept->threadId = psThreadSelf();
  accept->acceptor->acceptor(accept->acceptor, accept->threadMgr, accept->commInfo);
  // The last touch of the record: its clean-up may free it at once.
  pkPostCb(&accept->loopDoneCb);
  return 0;
}

void kvdAcceptThreadCleanup(void* argument) {
  auto* accept = static_cast<KvdAccept_t*>(argument);
  if (accept == nullptr) return;
  if (TR_THREAD) trPrintf(__FILE__, __LINE__, "Cleaning up accept thread args.\n");
  // Must precede the wait, as it is what makes the accept loop return; a loop that ended earlier
  // has already posted, and the wait then returns at once.
  accept->acceptor->acceptorTerm(accept->acceptor);
  pkAcquireMutex(accept->loopDoneCb.mutex);
  bool ended = waitPosted(&accept->loopDoneCb, kAcceptLoopEndWaitMs);
  pkReleaseMutex(accept->loopDoneCb.mutex);
  if (!ended) {
    trLogPrintf(__FILE__, __LINE__, TR_SESSION,
                "The accept thread of %s did not end within %d seconds; its acceptor is kept.\n",
                accept->commInfo->listenName, kAcceptLoopEndWaitMs / 1000);
    // The accept thread may still be using both objects, so they are left allocated.
    return;
  }
  // The acceptor goes first because the record holds the only pointer to it used here.
  delete_AcceptorObj(accept->acceptor);
  freeAcceptRecord(accept);
}

void callKvdAcceptThreadCleanup(void* accept) { kvdAcceptThreadCleanup(accept); }

// An acceptor's session function receives just the hand-off, so each mode has an entry of its own
// that adds the mode number.
int vsObjectSetSessionThread(void* handOff) { return sessionThread(handOff, kModeObjectSet); }
int vsLanFreeSessionThread(void* handOff) { return sessionThread(handOff, kModeLanFree); }
int vsFMSessionThread(void* handOff) { return sessionThread(handOff, kModeFM); }

// Read at each acceptor start, so a change affects later starts and not acceptors already up.
void vserver::setAcceptorStartSeam(AcceptorStartSeam_t seam) { acceptorStartSeam = seam; }
// Read once when a session begins its work; sessions already running are not affected.
void vserver::setSessionRunSeam(SessionRunSeam_t seam) { sessionRunSeam = seam; }
