/*
 * Answers the server's schedule prompts on a listener and, in persistent mode, keeps one signed-on
 * main session over which further connections are asked for. waitForServerTap accepts a
 * connection, checks that its first verb is a schedule ping, and then either closes it or signs on
 * and starts the monitor thread. requestorMutex covers the main session and the accepts, while
 * stopLock covers only the stop flag of the monitor. mainSessionUp links the two threads: a
 * sign-on sets it, and a failed ping or closeMainSession clears it. srInit has to succeed before
 * the other calls are of use, and srReplace publishes the requestor to the session layer.
 */
#include "programs/vltc/scheduler/session_requestor.h"

#include <pthread.h>

#include <chrono>
#include <cstring>
#include <new>
#include <vector>

#include "common/comm/acceptor.h"
#include "common/comm/comm_object.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/comm/session_requester.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/password_file.h"
#include "common/verbs/auth_verbs.h"
#include "common/verbs/session_verbs.h"
#include "common/verbs/verb_framing.h"

DccSessionRequestor* srP = nullptr;

namespace {

constexpr int kRcProtocol = 136;
constexpr int kRcNoMemory = 102;
constexpr int kRcUserStopped = 101;
constexpr int kRcPasswordExpired = 52;
constexpr int kRcSchedPing = 307;
constexpr int kRcAuthOffPrompted = 309;
constexpr uint8_t kCSSchedPingCode = 0x26;
constexpr uint8_t kAttrStartedBy = 4;
constexpr uint8_t kAttrConnAddress = 9;
constexpr uint8_t kAttrServerCodeSet = 10;
constexpr uint8_t kAttrAbort = 31;
constexpr uint8_t kAttrState = 32;
constexpr uint8_t kAttrPath = 61;
constexpr uint8_t kAttrServerPrompted = 69;
constexpr uint8_t kAttrSchedPing = 71;

// These are the two states that end with sessClose; a session in sInit goes to sessTerminate
// instead.
bool openOrSignedOn(Sess_o* sess) {
  return sess->sessGetState() == sOpened || sess->sessGetState() == sSignedOn;
}

// The session layer's view of the requestor: it waits for the server while
// the requestor is persistent, and an asked connection comes from it.
int hookIsWaiting() { return srP != nullptr && srP->isPersistent() ? 1 : 0; }

int hookGetConnection(Comm_p* comm) {
  return srP != nullptr ? srP->getConnection(comm, 1) : kRcProtocol;
}

// The table is static and its functions look up srP at each call, so the same table serves one
// requestor after another.
sessRequester_t requesterHooks = {hookIsWaiting, hookGetConnection};

}  // namespace

void srReplace(DccSessionRequestor* requestor) {
  DccSessionRequestor* old = srP;
  // The hooks are withdrawn before srP changes and the old object is deleted last, so
  // sessRequester does not offer the hooks during the swap.
  sessRequester.store(nullptr);
  srP = requestor;
  if (requestor != nullptr) sessRequester.store(&requesterHooks);
  delete old;
}

DccSessionRequestor::DccSessionRequestor(clientOptions* opts, int persist, uint32_t nonBlock)
    : commMethod(opts != nullptr ? opts->commMethod : kCommMethodTcpIp),
      options(opts),
      persistent(persist),
      nonBlocking(nonBlock) {
  // A failed creation can't be returned from here; srInit finds the null acceptor and answers 102.
  acceptor = new_AcceptorObj(nullptr, nullptr, static_cast<uint16_t>(commMethod),
                             static_cast<int>(nonBlocking), 0, 1, options);
}

DccSessionRequestor::~DccSessionRequestor() {
  {
    // Setting the flag under stopLock keeps the monitor from missing it between its test of
    // stopping and the start of its wait.
    std::lock_guard<std::mutex> hold(stopLock);
    stopping = true;
  }
  stopWake.notify_all();
  // The monitor pings without stopLock, so this join also waits for a ping that is already under
  // way.
  if (monitor.joinable()) monitor.join();
  if (mainSession != nullptr) {
    if (openOrSignedOn(mainSession)) {
      mainSession->sessSetUint8(kAttrAbort, 1);
      mainSession->sessClose();
    }
    delete_SessionObject(mainSession);
  }
  if (acceptor != nullptr) {
    acceptorTerm(acceptor);
    delete_AcceptorObj(acceptor);
  }
}

int DccSessionRequestor::srInit() {
  if (acceptor == nullptr) return kRcNoMemory;
  int rc = acceptor->acceptorInit(acceptor, nullptr);
  if (rc != 0) return rc;
  mainSession = new_SessionObject(options, 1);
  if (mainSession == nullptr) return kRcNoMemory;
  mainSession->sessSetUint8(kAttrPath, 0);
  return 0;
}

int DccSessionRequestor::acceptorGetValue(uint8_t which, char* out) {
  if (acceptor == nullptr || out == nullptr) return 0;
  return acceptor->acceptorGetValue(acceptor, which, out);
}

// The mutex is held from the request to the accept, so two threads that ask at once can't take
// each other's connection. Pings of the main session wait for it too.
int DccSessionRequestor::getConnection(Comm_p* comm, int ask) {
  std::lock_guard<std::mutex> hold(requestorMutex);
  if (ask == 1) {
    if (mainSession == nullptr) return kRcProtocol;
    int rc = cuOpenClientSession(mainSession);
    if (rc != 0) return rc;
  }
  if (acceptor == nullptr) return kRcProtocol;
  return acceptor->acceptOne(acceptor, comm, ask == 1 ? askWaitSeconds : 0, 1);
}

int DccSessionRequestor::waitForServerTap() {
  if (mainSession == nullptr) return kRcProtocol;
  std::unique_lock<std::mutex> hold(requestorMutex);
  // An earlier wait may have left the session signed on or initialised; both are undone, since
  // each turn of the loop begins with sessInit.
  if (mainSession->sessGetState() == sSignedOn) mainSession->sessClose();
  mainSessionUp = 0;
  if (mainSession->sessGetState() == sInit) mainSession->sessTerminate();
  // Only a failed sign-on clears this. A requestor that is not persistent therefore keeps waiting
  // after every other failure and leaves the loop with 0 or 101.
  bool keepTrying = true;
  int rc = 0;
  for (;;) {
    // The options are read again on each turn, so a changed server address or port counts from the
    // next turn on.
    if (options != nullptr)
      mainSession->sessFillSCBstartUp(options->tcpServerAddress, options->tcpPort,
                                      options->nodeName, static_cast<uint16_t>(options->commMethod),
                                      options->useLargeBuffers, options->language);
    rc = mainSession->sessInit();
    if (rc == kRcUserStopped) return kRcUserStopped;
    bool accepted = false;
    if (rc == 0) {
      // getConnection locks requestorMutex itself, and a std::mutex can't be locked twice by one
      // thread, so it is released around the call.
      hold.unlock();
      rc = getConnection(mainSession->commObj, 0);
      hold.lock();
      if (rc == kRcUserStopped) return kRcUserStopped;
      accepted = rc == 0;
    }
    uint8_t* verb = nullptr;
    if (rc == 0) rc = mainSession->sessRecvVerb(&verb);
    if (rc == 0 && verbs::verbType(verb) != kCSSchedPingCode) {
      if (TR_SESSION)
        trPrintf(__FILE__, __LINE__, "waitForServerTap: verb 0x%X instead of CSSchedPing\n",
                 static_cast<unsigned>(verbs::verbType(verb)));
      rc = kRcProtocol;
    }
    // Here the ping is only checked. A ping for another node gives a non-zero code, and the loop
    // closes the connection and waits again.
    if (rc == 0 && !persistent) {
      mainSession->sessSetUint8(kAttrState, sOpened);
      rc = cuProcessSchedPing(mainSession, verb);
    } else if (rc == 0) {
      // The sign-on reads the ping again, so its copy covers the whole verb.
      uint32_t length = verbs::verbLength(verb);
      // The copy is as long as the larger of the two sizes, and the bytes after the verb are zero.
      // A ping for NODE1 fills 13 bytes of it.
      std::vector<uint8_t>* copy = new (std::nothrow)
          std::vector<uint8_t>(length > sched::kRequestorPingCopySize ? length : sched::kRequestorPingCopySize);
      if (copy == nullptr) {
        rc = kRcNoMemory;
      } else {
        memcpy(copy->data(), verb, length);
        mainSession->sessSetVoid(kAttrSchedPing, copy->data());
        mainSession->sessSetBool(kAttrServerPrompted, 1);
        mainSession->sessSetUint8(kAttrStartedBy, 1);
        char address[256] = {};
        if (mainSession->sessGetCommAddrString(address) == 0)
          mainSession->sessSetString(kAttrConnAddress, address);
        // The sign-on starts from an initialised session, so Logon does not
        // take the PASSWORD option itself as it does for a new one.
        if (options != nullptr && options->passwordAccess != kPwGenerate &&
            mainSession->sessPasswordBuffer()[0] == '\0' && options->password[0] != '\0')
          mainSession->sessSetPassword(options->password);
        rc = Logon(mainSession);
        if (rc == 0) {
          mainSessionUp = 1;
          // monitorRunning is set by the new thread itself and may still be 0 just after a start;
          // the joinable test in startMonitorThread prevents a second thread then.
          if (monitorRunning == 0) startMonitorThread();
        } else if (rc == kRcPasswordExpired) {
          if (openOrSignedOn(mainSession)) mainSession->sessClose();
          if (mainSession->sessGetState() == sInit) mainSession->sessTerminate();
        } else if (rc == kRcSchedPing) {
          // Not this node's ping: wait for the next one.
        } else if (rc == kRcAuthOffPrompted) {
          if (mainSession->sessGetState() == sInit) mainSession->sessTerminate();
        } else {
          // Other sign-on failures are not waited past: the session is cleaned up below and the
          // caller gets the code.
          keepTrying = false;
        }
        // The session holds only a pointer into the copy, so the pointer is cleared before the
        // copy is deleted, whatever the sign-on returned.
        mainSession->sessSetVoid(kAttrSchedPing, nullptr);
        delete copy;
        // A signed-on session leaves here, before the clean-up below that would abort it.
        if (rc == 0) break;
      }
    }
    // A connection taken but refused is closed as well, not left open
    // until the next accept replaces it.
    if (accepted && mainSession->sessGetState() == sInit) mainSession->sessSetUint8(kAttrState, sOpened);
    if (openOrSignedOn(mainSession)) {
      mainSession->sessSetUint8(kAttrAbort, 1);
      mainSession->sessClose();
    }
    if (mainSession->sessGetState() == sInit) mainSession->sessTerminate();
    // A zero code at this point comes from a requestor that is not persistent, whose ping has been
    // handled and whose connection is now closed.
    if (rc == 0 || !keepTrying) break;
    // An accept that fails at once is not retried in a tight loop.
    if (!accepted) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return rc;
}

int DccSessionRequestor::startMonitorThread() {
  if (monitor.joinable()) return 0;
  try {
    monitor = std::thread([this] { Monitor(); });
  } catch (...) {
    return kRcNoMemory;
  }
  // The system keeps 15 characters of a thread's name.
  char name[16] = {};
  // Exactly 15 bytes are read, so the constant must not be shorter than that; the zeroed sixteenth
  // byte ends the string.
  memcpy(name, sched::kRequestorMonitorName, sizeof name - 1);
  pthread_setname_np(monitor.native_handle(), name);
  ++monitorStartCount;
  return 0;
}

void DccSessionRequestor::Monitor() {
  monitorRunning = 1;
  std::unique_lock<std::mutex> hold(stopLock);
  while (!stopping) {
    // An early wake-up without a stop does no harm: it only brings the next ping forward.
    stopWake.wait_for(hold, std::chrono::milliseconds(sched::kRequestorPingMs));
    if (stopping) break;
    hold.unlock();
    if (mainSessionUp == 1) pingMainSession();
    hold.lock();
  }
}

int DccSessionRequestor::pingMainSession() {
  if (mainSessionUp == 0) return 0;
  std::lock_guard<std::mutex> hold(requestorMutex);
  // The flag is tested again because closeMainSession may have ended the session while this thread
  // waited for the mutex. A return of 0 can thus also mean that no ping was sent.
  if (mainSessionUp == 0 || mainSession == nullptr) return 0;
  // A session in use by another thread is pinged at the next round.
  if (mainSession->sessLock(TRYLOCK) != 0) return 0;
  int rc = cuPing(mainSession);
  mainSession->sessLock(FREELOCK);
  // One failed ping ends the pinging until the next sign-on. The session object is left as it is,
  // for waitForServerTap or the destructor to close.
  if (rc == 0)
    ++pingCount;
  else
    mainSessionUp = 0;
  return rc;
}

int DccSessionRequestor::closeMainSession() {
  if (mainSession == nullptr) return kRcProtocol;
  if (mainSessionUp == 0) return 0;
  std::lock_guard<std::mutex> hold(requestorMutex);
  int rc = cuEndSchedPing(mainSession);
  // Only a missing send buffer stops the close, and mainSessionUp then stays set. After any other
  // failure to send the verb, the session is still ended on this side.
  if (rc == kRcProtocol && mainSession->sessGetBufferP() == nullptr) return kRcProtocol;
  if (mainSession->sessGetState() == sSignedOn) {
    mainSession->sessSetUint8(kAttrAbort, 1);
    mainSession->sessClose();
  }
  if (mainSession->sessGetState() == sInit) mainSession->sessTerminate();
  mainSessionUp = 0;
  return 0;
}

int DccSessionRequestor::isPersistent() { return persistent; }

void DccSessionRequestor::setServCharSet(uint8_t code) {
  // Before srInit there is no main session, and the code is dropped.
  if (mainSession != nullptr) mainSession->sessSetUint8(kAttrServerCodeSet, code);
}
