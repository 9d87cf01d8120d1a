/*
 * Serves one accepted verb connection per thread and registers the daemon's port with the server.
 * sessionThread reads options for the connection, takes the accepted connection into a new session
 * object, receives one verb under a time limit and acts on its kind: a connection request starts
 * an agent and is answered with a port, an accepted ping leads into the poll wait. The options and
 * the session go into the thread manager's per-thread slots. Sessions share the listener's port
 * cell and the lock around agent starts.
 */
#include "programs/vltcad/cad_session.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/comm/acceptor.h"
#include "common/comm/comm_object.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/anchor.h"
#include "common/core/memory_pool.h"
#include "common/core/option_manager.h"
#include "common/core/thread_manager.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/rc_map.h"
#include "common/options/client_options.h"
#include "common/verbs/access_verbs.h"
#include "programs/vltagent/shared/agent_init.h"
#include "programs/vltagent/shared/process_control.h"
#include "programs/vltcad/cad_constants.h"
#include "programs/vltcad/cad_verbs.h"

namespace {

constexpr int kRcFileNotFound = 406;
constexpr uint8_t kFuncMapRegisterCad = 33;
constexpr uint32_t kReasonNodeLocked = 500;
constexpr uint32_t kReasonPasswordExpired = 501;

std::atomic<int> verbReceiveSeconds{cad::kVerbReceiveSeconds};
// One agent start at a time: two requests at once must not start two.
std::mutex agentStartLock;

// Closes the connection before destroying its pool, because the connection object was made in that
// pool. With closeConnection false only the record is freed, as is needed once a session has taken
// the connection over.
void freeHandOff(acceptorHandOff* handOff, bool closeConnection) {
  if (handOff == nullptr) return;
  if (closeConnection && handOff->comm != nullptr) {
    commClose(handOff->comm);
    vltpDestroy(handOff->poolHandle, __FILE__, __LINE__);
  }
  vltFree(handOff, __FILE__, __LINE__);
}

// Aborts the connection when the verb has not arrived in time; the abort
// makes the waiting read return.
class ReceiveWatch {
 public:
  ReceiveWatch(Comm_p* comm, int seconds) : comm_(comm) {
    watcher_ = std::thread([this, seconds] {
      std::unique_lock<std::mutex> hold(lock_);
      // A false result means the time ran out with done_ still unset. The lock is held from then
      // until the abort returns, so fired() and the destructor cannot get past it while comm_ is
      // in use here.
      if (!wake_.wait_for(hold, std::chrono::seconds(seconds), [this] { return done_; })) {
        fired_ = true;
        if (comm_->commAbort != nullptr) comm_->commAbort(comm_);
      }
    });
  }
  ~ReceiveWatch() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      done_ = true;
    }
    wake_.notify_all();
    watcher_.join();
  }
  bool fired() {
    std::lock_guard<std::mutex> hold(lock_);
    return fired_;
  }

 private:
  Comm_p* comm_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool done_ = false;
  bool fired_ = false;
  std::thread watcher_;
};

// Step 2: the connection's own options, read from the files.
clientOptions* connectionOptions(Thread_o* mgr, Optmgr_t* optMgr) {
  clientOptions* options = optMgr->optmgrInit_opts();
  if (options == nullptr) {
    LogMsgf("sessionThread(): Options initialization failed\n");
    return nullptr;
  }
  // The slot is set before the files are read, because the failure returns below do not free the
  // options themselves.
  mgr->setTSD(mgr, options, kAgentKeyOptions);
  int rc = optMgr->optmgrRead_opt(options);
  // A missing options file is accepted: 406 becomes 0 and the system options are still read. Any
  // other non-zero code skips that read and fails.
  if (rc == kRcFileNotFound) rc = 0;
  if (rc == 0) rc = optMgr->optmgrRead_sys(options);
  if (rc != 0) {
    LogMsgf("sessionThread(): Options initialization failed\n");
    return nullptr;
  }
  optError* error = new_optError();
  rc = error == nullptr ? -1 : options->optPostProcessOptions(error);
  delete_optError(error);
  if (rc != 0) {
    LogMsgf("sessionThread(): Error post processing options.\n");
    return nullptr;
  }
  return options;
}

// Steps 3 to 6: the session over the accepted connection; null when it
// cannot be made (*rc set).
Sess_o* adoptConnection(Thread_o* mgr, clientOptions* options, acceptorHandOff* handOff, int* rc) {
  int largeBuffers = options->useLargeBuffers;
  options->useLargeBuffers = 0;
  Sess_o* sess = new_SessionObject(options, 0);
  options->useLargeBuffers = largeBuffers;
  if (sess == nullptr) {
    LogMsgf("sessionThread(): No memory to allocate session object, exiting\n");
    *rc = cad::kRcNoMemory;
    return nullptr;
  }
  sess->sessSetUint8(61, 0);
  mgr->setTSD(mgr, sess, kAgentKeyAgentSession);
  sess->sessSetUint16(26, kCommMethodTcpIp);
  sess->sessFillSCBstartUp(options->tcpServerAddress, options->tcpPort, options->nodeName,
                           kCommMethodTcpIp, options->useLargeBuffers, options->language);
  if (sess->sessInit() != 0) {
    LogMsgf("sessInit failed\n");
    *rc = -1;
    return nullptr;
  }
  commCopyComm(handOff->comm, sess->commObj);
  // Opening is adopting the connection already made.
  commOpen_t open = sess->commObj->commOpen;
  // During sessOpen the method's open only returns 0, so the session's own opening steps run over
  // the copied connection without a second connect. The real pointer goes back before the result
  // is tested, so a failure restores it too.
  sess->commObj->commOpen = [](Comm_p*) { return 0; };
  int opened = sess->sessOpen();
  sess->commObj->commOpen = open;
  if (opened != 0) {
    LogMsgf("sessInit failed\n");
    *rc = -1;
    return nullptr;
  }
  return sess;
}

// Step 8: an agent runs afterwards, or the result is 3026.
int answerRequest(Sess_o* sess, std::atomic<int32_t>* cell) {
  int resultCode = 0;
  {
    std::lock_guard<std::mutex> hold(agentStartLock);
    // The start may change the port, which reaches the cell only on success. After a failure the
    // peer is still answered: with the cell at 1501 and no test port set, it gets the text 1501
    // and result 3026.
    int port = cell->load();
    int rc = psdiStartDIAgent(&port);
    if (rc != 0) {
      LogMsgf("Error starting Remote Client Agent.\n");
      LogMsgf("return code is %d\n", rc);
      resultCode = cad::kRcAgentNotStarted;
    } else {
      cell->store(port);
    }
    if (TEST_DIAGENTTCPPORT.on) cell->store(static_cast<int32_t>(TEST_DIAGENTTCPPORT.value));
  }
  char portText[32];
  snprintf(portText, sizeof portText, "%lu", static_cast<unsigned long>(static_cast<uint32_t>(cell->load())));
  int rc = dicuSendConnectionResp(sess, portText, resultCode);
  if (rc == 0) rc = sess->sessFlushVerb();
  return resultCode != 0 ? resultCode : rc;
}

}  // namespace

namespace cad {
void setVerbReceiveSeconds(int seconds) {
  verbReceiveSeconds.store(seconds > 0 ? seconds : kVerbReceiveSeconds);
}
}  // namespace cad

int executeSchedulerImmediately(void) {
  setCadWaitingStatus(0);
  std::this_thread::sleep_for(std::chrono::seconds(cad::kPollSeconds));
  return 0;
}

int sessionThread(void* value) {
  auto* handOff = static_cast<acceptorHandOff*>(value);
  if (GAnchorP == nullptr) {
    LogMsgf("sessionThread(): GAnchorP is NULL, exiting\n");
    freeHandOff(handOff, true);
    return -1;
  }
  auto* mgr = static_cast<Thread_o*>(GAnchorP->get(0));
  auto* optMgr = static_cast<Optmgr_t*>(GAnchorP->get(1));
  if (mgr == nullptr || optMgr == nullptr) {
    LogMsgf("sessionThread(): thrdP or optmgrP is NULL, exiting\n");
    freeHandOff(handOff, true);
    return -1;
  }
  if (handOff == nullptr || handOff->callerValue == nullptr) {
    LogMsgf("sessionThread(): sessAP is NULL, exiting\n");
    freeHandOff(handOff, true);
    return -1;
  }
  auto* cell = static_cast<std::atomic<int32_t>*>(handOff->callerValue);
  clientOptions* options = connectionOptions(mgr, optMgr);
  if (options == nullptr) {
    freeHandOff(handOff, true);
    return -1;
  }
  int rc = 0;
  Sess_o* sess = adoptConnection(mgr, options, handOff, &rc);
  if (sess == nullptr) {
    freeHandOff(handOff, true);
    return rc;
  }
  // The session works on its own copy of the connection object, so the original can go with its
  // pool while the connection stays open.
  vltpDestroy(handOff->poolHandle, __FILE__, __LINE__);
  freeHandOff(handOff, false);

  cadVerbType_t kind = kCadOtherVerb;
  {
    // The watch covers only receiving and classifying the verb. The block ends it before any
    // answer, so a slow agent start is not cut off by the receive limit.
    ReceiveWatch watch(sess->commObj, verbReceiveSeconds.load());
    rc = cadReceiveAndProcessVerbs(sess, &kind);
    if (watch.fired()) {
      if (TR_COMM) trPrintf(__FILE__, __LINE__, "sessionThread(): no verb within the time allowed\n");
      return rc != 0 ? rc : -1;
    }
  }
  if (rc != 0) return rc;
  switch (kind) {
    case kCadRequestConnection:
      return answerRequest(sess, cell);
    case kCadSchedPing:
      sess->sessFlushVerb();
      sess->sessClose();
      return executeSchedulerImmediately();
    // Reached by a ping that came while the timer was not waiting: its code is 0 but its kind
    // stays kCadOtherVerb. Unknown verbs have already returned with their non-zero code.
    default:
      sess->sessFlushVerb();
      return 0;
  }
}

int RegisterCad(clientOptions* options, int port, Thread_o* threadMgr) {
  Sess_o* sess = new_SessionObject(options, 1);
  if (sess == nullptr) return 0;
  if (threadMgr != nullptr) threadMgr->setTSD(threadMgr, sess, kAgentKeyServerSession);
  int rc = CheckSession(sess, 0);
  // Kept apart from rc: a non-zero reason prints 1570 even when rc is 0, and 500 or 501 prints its
  // own message first. It starts at 0 because a failed CheckSession skips the call that fills it.
  uint32_t reason = 0;
  if (rc == 0) {
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Checking for Proxy support on server\n");
    if (sess->sessTestFuncMap(kFuncMapRegisterCad)) {
      char portText[16];
      snprintf(portText, sizeof portText, "%d", port);
      rc = cuRegisterCad(sess, options->tcpCadAddress, portText, &reason);
    } else {
      // A server without the registration: nothing to tell.
      reason = 0;
      rc = 0;
    }
  }
  if (rc != 0) nlprintf(DccRCMap::ccMap(rc), "", "", "");
  if (reason == kReasonNodeLocked) nlprintf(1568);
  if (reason == kReasonPasswordExpired) nlprintf(1569);
  if (rc != 0 || reason != 0) nlprintf(1570);
  // The slot is emptied before the delete, so it does not keep pointing at a freed session.
  if (threadMgr != nullptr) threadMgr->setTSD(threadMgr, nullptr, kAgentKeyServerSession);
  delete_SessionObject(sess);
  return rc;
}
