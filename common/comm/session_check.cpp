/*
 * Keeps a session signed on: tests it with a ping, logs on again when needed, falls back from the
 * LAN-free path to the direct one and retries a lost connection on timers. CheckSession is the
 * core, with AsNodeCheck putting the proxy node in force before the server's options and policy
 * are read. CheckSession2 and CheckAndSwitchSession wrap it, while ReopenSess runs its own loop
 * around OpenSess. They share state through the session's attributes, chiefly the path and the
 * proxy-active and proxy-pending flags. The retry loops go on only for negative codes; zero or a
 * positive code ends them.
 */
#include "common/comm/session_check.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "common/comm/comm_object.h"
#include "common/comm/crypto.h"
#include "common/comm/session.h"
#include "common/comm/session_requester.h"
#include "common/core/dates.h"
#include "common/core/frontend_hooks.h"
#include "common/core/timers.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/policy_object.h"
#include "common/options/server_option_set.h"
#include "common/platform/files.h"
#include "common/verbs/access_verbs.h"
#include "common/verbs/auth_verbs.h"
#include "common/verbs/event_log.h"

using comm::kRcInvalidParm;

namespace {

// The numbers must match those noted beside the fields of Sess_o. The compiler cannot catch a
// wrong one: an accessor that does not know a number just reads it as empty or 0.
constexpr uint8_t kAttrNodeName = 5;
constexpr uint8_t kAttrOwnNodeName = 76;
constexpr uint8_t kAttrSessionType = 19;
constexpr uint8_t kAttrMethod = 26;
constexpr uint8_t kAttrPolicyNode = 38;
constexpr uint8_t kAttrSignOn19 = 45;
constexpr uint8_t kAttrReconnects = 46;
constexpr uint8_t kAttrSecondary = 58;
constexpr uint8_t kAttrAffinity = 59;
constexpr uint8_t kAttrPath = 61;
constexpr uint8_t kAttrProxyPending = 73;
constexpr uint8_t kAttrProxyActive = 74;
constexpr uint8_t kAttrAsNode = 75;
constexpr uint8_t kAttrFuncReason = 86;
constexpr uint8_t kAttrLanFreeReported = 88;
constexpr uint8_t kAttrIdentifyOnly = 90;

// Over path 2 CheckSession reads no policy and AsNodeCheck begins no proxy; only path 1 has a
// fallback, which is path 0.
constexpr uint8_t kPathDirect = 0;
constexpr uint8_t kPathLanFree = 1;
constexpr uint8_t kPathLocalVs = 2;

constexpr int kRcNoMatch = 2;
constexpr int kRcReconnectGivenUp = 500;
constexpr int kRcSignOn19 = 69;
constexpr int kRcClusterProxy = 5748;
constexpr uint8_t kTypeScheduled = 5;

// May be null, so users test it. These are the options the session was created for, not its shadow
// copy, which AsNodeCheck clones from them.
clientOptions* optionsOf(Sess_o* sess) { return sess->sessOptions; }

// The message's text goes to the error log (and raises the return code).
void logMessage0(int msgNum) {
  char* text = nullptr;
  nlLogMessage(text, msgNum);
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
}

bool requesterWaiting() {
  // The pointer is loaded once, so that the null test and the call use the same object even if
  // another thread replaces it in between.
  sessRequester_t* requester = sessRequester.load();
  return requester != nullptr && requester->isWaiting != nullptr && requester->isWaiting() != 0;
}

// 1 connected; 0 not; *busy is set when only another thread's hold on the
// lock kept the answer from being 1.
int connectedWhy(Sess_o* sess, bool* busy) {
  *busy = false;
  // A session that is not signed on is never reported as busy, so CheckSession goes straight to
  // Logon for it.
  if (sess->sessGetState() != sSignedOn) return 0;
  if (sess->sessLock(TRYLOCK) != 0) {
    *busy = true;
    return 0;
  }
  int rc = cuPing(sess);
  sess->sessLock(FREELOCK);
  return rc == 0 ? 1 : 0;
}

// Waits (bounded) for another thread to let go of the session, then pings it
// under the lock: 1 answered, 0 not, -1 the lock stayed busy.
int waitAndPing(Sess_o* sess) {
  // The steady clock keeps the limit independent of changes to the system time. The time is looked
  // at only after a failed try, so the lock is tried at least once.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kCheckSessionLockWait);
  while (sess->sessLock(TRYLOCK) != 0) {
    if (std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The state is read again under the lock, because the other thread may have closed the session
  // during the wait; a closed one counts as not answered and is not pinged.
  int answered = sess->sessGetState() == sSignedOn && cuPing(sess) == 0 ? 1 : 0;
  sess->sessLock(FREELOCK);
  return answered;
}

// The close comes first because a SignOff may still have to go over the old transport;
// sessTerminate then releases its buffers. Path and method are set for the next initialisation.
// Nothing is opened here: the callers do that, CheckSession with Logon and ReopenSess with
// sessInit and OpenSess.
void switchToDirect(Sess_o* sess) {
  sess->sessClose();
  sess->sessTerminate();
  sess->sessSetUint8(kAttrPath, kPathDirect);
  clientOptions* options = optionsOf(sess);
  if (options != nullptr) sess->sessSetUint16(kAttrMethod, static_cast<uint16_t>(options->commMethod));
}

// A missing callback counts as consent, so reconnecting also works without a front end.
int callBack(sessReconnectCallback_t callback, Sess_o* sess, int event, void* data,
             const char* text) {
  return callback != nullptr ? callback(sess, event, data, text) : kReconnectGoOn;
}

int tick(sessReconnectCallback_t callback, Sess_o* sess, void* data, double left) {
  int hours = 0, minutes = 0, seconds = 0;
  dsFormatTime(left, &hours, &minutes, &seconds);
  nfDate date{};
  // The hour field holds one byte: 256 hours would wrap to 0, so anything above 255 is shown as
  // 255.
  date.hour = static_cast<unsigned char>(hours > 255 ? 255 : hours);
  date.min = static_cast<unsigned char>(minutes);
  date.sec = static_cast<unsigned char>(seconds);
  char text[16] = {};
  dateNfTimeToString(&date, text);
  return callBack(callback, sess, kReconnectTick, data, text);
}

// One countdown of the interval with a tick each second: 140 when it ran
// out, else the callback's value.
int countdown(dsTimer_t* interval, unsigned seconds, sessReconnectCallback_t callback,
              Sess_o* sess, void* data) {
  dsStartTimer(interval, seconds);
  for (;;) {
    // The time left is read before the tick and tested after it, so the callback also sees the end
    // of the countdown. An interval of 3 gives ticks at about 3, 2, 1 and 0 seconds with three
    // sleeps between them; an interval of 0 gives one tick and no sleep.
    double left = dsTimeRemaining(interval);
    int rc = tick(callback, sess, data, left);
    if (rc != kReconnectGoOn) return rc;
    if (left <= 0) return kReconnectGoOn;
    psSuspendCPU(1);
  }
}

// Owns both timers, so that the many early returns of CheckSession2 and ReopenSess free them. A
// copy would destroy them twice and is therefore forbidden.
struct Timers {
  dsTimer_t* interval = dsCreateTimer();
  dsTimer_t* total = dsCreateTimer();
  ~Timers() {
    dsDestroyTimer(interval);
    dsDestroyTimer(total);
  }
  Timers() = default;
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;
};

// The forever value is tested first, since the callers also multiply it by 60 to start the timer
// and the time left then means nothing.
bool totalLeft(dsTimer_t* total, int duration) {
  return duration == kCommRestartForever || dsTimeRemaining(total) > 0;
}

void reportProxy(Sess_o* sess, const char* name, int rc) {
  // Secondary sessions go through the same proxy steps but stay silent, so the front end hears of
  // a change from the parent session only.
  if (sess->sessGetBool(kAttrSecondary)) return;
  loginStruct_t login{};
  login.name = name;
  login.proxyRc = static_cast<uint8_t>(rc);
  gsLoginCallback(kLoginProxyStatus, &login);
}

// The policy set of the policy node (the session's own node when none is
// named), with the include statements bound to its classes.
int queryPolicy(Sess_o* sess) {
  policyObject_t* policy = sess->policyObject;
  // A session without a policy object has nothing to fill, which counts as success and lets
  // CheckSession go on.
  if (policy == nullptr) return 0;
  // Copied: the query's verbs may replace the session's strings.
  std::string node = sess->sessGetString(kAttrPolicyNode);
  return policy->psqSendQuery(policy, sess, node.c_str());
}

void traceProxySuccess(Sess_o* sess) {
  if (TR_SESSION)
    trPrintf(__FILE__, __LINE__,
             "Proxy success:\nProxyState:    %s \nNode:     %s \nFromNode: %s \nAsNode:   %s\n",
             "active", sess->sessGetString(kAttrNodeName), sess->sessGetString(kAttrNodeName),
             sess->sessGetString(kAttrAsNode));
}

}  // namespace

// Does not wait: a session that another thread holds reads as 0 although it may well be signed on.
// A 0 is therefore no ground for logging on again; CheckSession looks at the busy flag for that.
int IsConnected(Sess_o* sess) {
  if (sess == nullptr) return 0;
  bool busy = false;
  return connectedWhy(sess, &busy);
}

// Makes sure of a signed-on session, then of its proxy node, then, when load is 1, of the server's
// options and the policy. Returns 0 when all of it is in place, 500 when another thread kept the
// lock too long, else the code of the step that failed. A negative code from Logon is what makes
// CheckSession2 start its retries.
int CheckSession(Sess_o* sess, sessLoadPolicy_t load) {
  if (sess == nullptr) return kRcInvalidParm;
  clientOptions* options = optionsOf(sess);
  bool busy = false;
  int connected = connectedWhy(sess, &busy);
  // A session another thread is using is still signed on: logging it on
  // again would open it under that thread and break its conversation.
  if (!connected && busy) {
    int answered = waitAndPing(sess);
    // The positive code keeps CheckSession2 from starting a reconnect on a session that is merely
    // in use.
    if (answered < 0) return kRcReconnectGivenUp;
    connected = answered;
  }
  if (!connected) {
    // A new connection starts under the node's own name, so the active flag is dropped before
    // Logon; left set, it would make AsNodeCheck end a proxy that the new connection never began.
    int proxyWasActive = sess->sessGetBool(kAttrProxyActive);
    sess->sessSetBool(kAttrProxyActive, 0);
    int rc = Logon(sess);
    // Only a negative code leads to the direct path; a positive one is returned as it is, without
    // a second logon.
    if (rc < 0 && sess->sessGetUint8(kAttrPath) == kPathLanFree) {
      logMessage0(9201);
      switchToDirect(sess);
      rc = Logon(sess);
      if (rc == 0) {
        // Sent after the direct logon has succeeded, because the event goes to the server. The
        // flag limits it to one report until CheckAndSwitchSession reports the LAN-free path
        // restored.
        if (!sess->sessGetBool(kAttrLanFreeReported)) cuLogEvent(kEventToServer, sess, 14048);
        sess->sessSetBool(kAttrLanFreeReported, 1);
      }
    }
    // Set even when Logon failed, so that a later successful check still begins the proxy again.
    // With active 0 and pending 1, AsNodeCheck skips the end step and goes on to the begin.
    if (proxyWasActive) sess->sessSetBool(kAttrProxyPending, 1);
    if (rc != 0) return rc;
  }
  int rc = AsNodeCheck(sess);
  if (rc != 0) return rc;
  // Needs both capabilities to be absent, and only logs a message: the session stays in use.
  if (options != nullptr && options->clientView == 1 && !sess->sessTestFuncMap(36) &&
      !sess->sessTestFuncMap(39))
    logMessage0(1930);
  bool localBackupSet = options != nullptr && options->localBackupSet != 0;
  // A local backup set or an identify-only session needs neither the server's options nor a policy
  // and is finished here.
  if (!localBackupSet && !sess->sessGetBool(kAttrIdentifyOnly)) {
    if (sess->sessTestFuncMap(6) && sess->sessGetUint8(kAttrSessionType) < 6 && load == 1) {
      // The reading replaces the server's earlier statements in one swap;
      // dropping them first would leave walks on other threads without them.
      rc = optSendQuery(sess);
      // No match counts as success: the code is only traced and the policy is read next.
      if (rc == kRcNoMatch) {
        if (TR_SESSION)
          trPrintf(__FILE__, __LINE__, "checkSession(): optSendQuery(): RC_ABORT_NO_MATCH\n");
      } else if (rc != 0) {
        if (TR_SESSION)
          trPrintf(__FILE__, __LINE__, "checkSession(): optSendQuery(): reasoncode = %d\n", rc);
        // Signs off, so that a session whose options could not be read is not left in use as if it
        // were complete.
        Logoff(sess);
        return rc;
      }
    }
    if (TR_CONFIG && options != nullptr) sess->sessDisplayOpt(options);
    if (load == 1 && sess->sessGetUint8(kAttrPath) != kPathLocalVs) {
      // Runs after the option query, so that include statements received from the server are
      // already there when they are bound to the policy's classes.
      rc = queryPolicy(sess);
      if (rc != 0) {
        Logoff(sess);
        return rc;
      }
    }
  }
  return 0;
}

// Brings the proxy in line with the as-node name, but only when the pending flag asks for it. An
// active proxy is ended first; then one is begun if the name is not empty. Changing from node A to
// B thus does both, clearing the name only ends, and a fresh connection only begins. A failure
// closes and terminates the session, logs message 1662 and returns the code. The pending flag is
// cleared on every path with a session.
int AsNodeCheck(Sess_o* sess) {
  if (sess == nullptr) return 0;
  if (!sess->sessGetBool(kAttrProxyPending) || sess->sessGetUint8(kAttrPath) == kPathLocalVs) {
    sess->sessSetBool(kAttrProxyPending, 0);
    return 0;
  }
  clientOptions* options = optionsOf(sess);
  // The node's own name: attribute 5 gives the as-node while a proxy is active.
  const char* node = sess->sessGetString(kAttrOwnNodeName);
  int rc = 0;
  // Runs once; each break jumps to the common ending, which clears the pending flag and handles a
  // failure.
  do {
    if (!sess->sessTestFuncMap(33)) {
      // The mapping answers 0 for a reason it has no code for, and the switch then goes on.
      rc = sess->sessFuncMapReasonRCToRC(sess->sessGetUint8(kAttrFuncReason), 33);
      reportProxy(sess, node, rc);
      if (rc != 0) break;
    }
    if (options != nullptr && options->clusterNode != 0) {
      rc = kRcClusterProxy;
      break;
    }
    if (sess->sessGetBool(kAttrProxyActive)) {
      rc = cuProxyNodeEnd(sess);
      if (rc != 0) {
        if (TR_SESSION) trPrintf(__FILE__, __LINE__, "ProxyNodeEnd returned %d.\n", rc);
        break;
      }
      if (TR_SESSION)
        trPrintf(__FILE__, __LINE__,
                 "AsNodeCheck: Ended proxy session as: %s. returning to node %s\n",
                 sess->sessGetString(kAttrAsNode), node);
      // Reported only when the session returns to its own node. If another as-node follows, the
      // report after its begin covers the change.
      if (sess->sessGetString(kAttrAsNode)[0] == '\0') reportProxy(sess, node, 0);
      // The node's own options come back by dropping the copy the proxy
      // worked on: copying the copy back over the options would free what
      // they share with it (the include/exclude object, the strings).
      ouDeleteShadowOpts(&sess->shadowOptions);
      sess->sessSetBool(kAttrProxyActive, 0);
      // queryPolicy reads this attribute, so the next policy is that of the session's own node and
      // not of the node it stood in for.
      sess->sessSetString(kAttrPolicyNode, node);
      rc = cuGetProxyNodeOpResp(sess);
      if (rc != 0) break;
    }
    if (sess->sessGetString(kAttrAsNode)[0] != '\0') {
      rc = cuProxyNodeBegin(sess, sess->sessGetString(kAttrAsNode));
      if (rc != 0) {
        if (TR_SESSION) trPrintf(__FILE__, __LINE__, "ProxyBegin failed.  Returned %d.\n", rc);
        break;
      }
      rc = cuGetProxyNodeOpResp(sess);
      if (rc != 0) {
        if (TR_SESSION) trPrintf(__FILE__, __LINE__, "ProxyResponse failed.  Returned %d.\n", rc);
        break;
      }
      // Set only once the begin and its response have both succeeded, and before the trace,
      // because attribute 5 gives the as-node only while the flag is on.
      sess->sessSetBool(kAttrProxyActive, 1);
      traceProxySuccess(sess);
      reportProxy(sess, sess->sessGetString(kAttrAsNode), 0);
      // What the server sets for the other node (its option set) goes to
      // this copy, never to the options the process shares.
      ouDeleteShadowOpts(&sess->shadowOptions);
      if (options != nullptr) {
        rc = ouCloneOptions(options, &sess->shadowOptions);
        if (rc != 0) break;
      }
    }
  } while (false);
  sess->sessSetBool(kAttrProxyPending, 0);
  if (rc == 0) {
    // A proxy dropped with its connection and not begun again leaves no copy.
    if (!sess->sessGetBool(kAttrProxyActive)) ouDeleteShadowOpts(&sess->shadowOptions);
    return 0;
  }
  // Both names are the session's own strings, so they are copied before the close and terminate
  // for use in the message. Each copy keeps at most 64 characters.
  char nodeCopy[65] = {}, asNode[65] = {};
  snprintf(nodeCopy, sizeof nodeCopy, "%s", node);
  snprintf(asNode, sizeof asNode, "%s", sess->sessGetString(kAttrAsNode));
  sess->sessClose();
  sess->sessTerminate();
  // Built, not logged by the builder: LogMsg writes it to the error log once.
  char* text = nullptr;
  nlsprintf(text, 1662, nodeCopy, asNode);
  if (text != nullptr) {
    LogMsg(text);
    vltFree(text, __FILE__, __LINE__);
  }
  if (TR_SESSION) trPrintf(__FILE__, __LINE__, "asnode check failure, returning %d.\n", rc);
  return rc;
}

// CheckSession with retries for a lost connection. Both checks pass 0 for the load, so neither
// options nor policy are read here. Returns 0, the first non-negative code, 69 for the sign-on
// result of attribute 45, the callback's value when it stops the wait, or 500 when reconnecting is
// off, not possible or given up.
int CheckSession2(Sess_o* sess, sessLoadPolicy_t, sessReconnectCallback_t callback, void* data) {
  Timers timers;
  if (sess == nullptr) return 0;
  int rc = CheckSession(sess, 0);
  if (rc >= 0) {
    if (TR_SESSION) trPrintf(__FILE__, __LINE__, "CheckSession2(): EXITING with RC: <%d>\n", rc);
    return rc;
  }
  clientOptions* options = optionsOf(sess);
  int duration = options != nullptr ? options->commRestartDuration : 0;
  unsigned interval = options != nullptr && options->commRestartInterval > 0
                          ? static_cast<unsigned>(options->commRestartInterval)
                          : 0;
  bool waiting = requesterWaiting();
  // A duration of 0 turns reconnecting off, and a waiting requester rules it out as well.
  if (duration == 0 || waiting) {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__, "CheckSession2(): COMMRESTART: <%d> IsPersistent: <%d>\n",
               duration, waiting ? 1 : 0);
    return kRcReconnectGivenUp;
  }
  int answer = callBack(callback, sess, kReconnectLost, data, nullptr);
  if (answer != kReconnectGoOn) return answer;
  logMessage0(1809);
  // The duration is in minutes: 60 gives a timer of 3600 seconds.
  dsStartTimer(timers.total, static_cast<unsigned>(duration) * 60u);
  // The total time is tested only after an attempt, so there is at least one. With a duration of 1
  // minute and an interval of 120 seconds, the full 120 seconds are counted down, one attempt is
  // made and the loop ends.
  do {
    answer = countdown(timers.interval, interval, callback, sess, data);
    if (answer != kReconnectGoOn) return answer;
    rc = CheckSession(sess, 0);
    if (TR_SESSION) trPrintf(__FILE__, __LINE__, "Returning from CheckSession() rc:<%d>\n", rc);
    if (rc == 0) {
      if (sess->sessGetBool(kAttrSignOn19)) {
        // Cleared so that this result is acted on once; the session is then closed and 69 returned
        // although the check itself succeeded.
        sess->sessSetBool(kAttrSignOn19, 0);
        callBack(callback, sess, kReconnectSignOn19, data, nullptr);
        sess->sessClose();
        return kRcSignOn19;
      }
      sess->sessSetUint32(kAttrReconnects, sess->sessGetUint32(kAttrReconnects) + 1);
      callBack(callback, sess, kReconnectDone, data, nullptr);
      logMessage0(1810);
      return 0;
    }
  } while (rc < 0 && totalLeft(timers.total, duration));
  // Reached with a negative code when the time ran out, or with a positive code that a retry would
  // not change; a negative one leaves as 500.
  callBack(callback, sess, kReconnectGivenUp, data, nullptr);
  logMessage0(1811);
  if (rc < 0 || rc == kRcReconnectGivenUp) return kRcReconnectGivenUp;
  return rc;
}

// Reconnects a session already known to be lost, so it neither pings nor calls CheckSession: it
// opens the session, begins the proxy again and runs the reopen hook itself. If the LAN-free path
// fails for the whole duration, the direct path gets a second round. Negative results leave as
// 500.
int ReopenSess(Sess_o* sess, sessReconnectCallback_t callback, void* data) {
  Timers timers;
  if (sess == nullptr) return 0;
  clientOptions* options = optionsOf(sess);
  int duration = options != nullptr ? options->commRestartDuration : 0;
  unsigned interval = options != nullptr && options->commRestartInterval > 0
                          ? static_cast<unsigned>(options->commRestartInterval)
                          : 0;
  if (duration == 0 || requesterWaiting()) return kRcReconnectGivenUp;
  int answer = callBack(callback, sess, kReconnectLost, data, nullptr);
  if (answer != kReconnectGoOn) return answer;
  logMessage0(1809);
  policyObject_t* policy = sess->policyObject;
  // Queries stay off while the session is being reopened. From here on the loop must be left by
  // break and not by return, or the flag would never be set back to 1.
  if (policy != nullptr) policy->queryEnabled = 0;
  dsStartTimer(timers.total, static_cast<unsigned>(duration) * 60u);
  // Remembered for the whole loop, since several attempts may be needed; the flag itself comes
  // back only when the proxy has been begun again.
  int proxyWasActive = sess->sessGetBool(kAttrProxyActive);
  sess->sessSetBool(kAttrProxyActive, 0);
  int rc = 0;
  for (;;) {
    answer = countdown(timers.interval, interval, callback, sess, data);
    // A countdown stopped with a negative value on the LAN-free path is
    // taken as the end of the total time: the direct path is tried next.
    bool switchPath = false;
    if (answer != kReconnectGoOn) {
      rc = answer;
      if (!(answer < 0 && sess->sessGetUint8(kAttrPath) == kPathLanFree)) break;
      switchPath = true;
    }
    if (!switchPath) {
      rc = OpenSess(sess);
      if (rc == 0 && sess->sessGetBool(kAttrSignOn19)) {
        sess->sessSetBool(kAttrSignOn19, 0);
        callBack(callback, sess, kReconnectSignOn19, data, nullptr);
        sess->sessClose();
        rc = kRcSignOn19;
        break;
      }
      if (rc == 0) {
        if (proxyWasActive) {
          rc = cuProxyNodeBegin(sess, sess->sessGetString(kAttrAsNode));
          if (rc != 0) {
            if (TR_SESSION)
              trPrintf(__FILE__, __LINE__, "Reopen failed, ProxyNodeBegin returned %d.\n", rc);
          } else {
            rc = cuGetProxyNodeOpResp(sess);
            if (rc != 0) {
              if (TR_SESSION)
                trPrintf(__FILE__, __LINE__, "Reopen failed, ProxyNodeResponse returned %d.\n", rc);
            } else {
              sess->sessSetBool(kAttrProxyActive, 1);
              traceProxySuccess(sess);
            }
          }
        }
        // Runs last, with the proxy already back in force. Its result counts as that of the
        // attempt: a negative one leads to another try, a positive one ends the loop.
        if (rc == 0 && sess->sessGetUint8(kAttrSessionType) == kTypeScheduled &&
            sess->reopenHook != nullptr)
          rc = sess->reopenHook(sess);
        if (rc == 0) {
          sess->sessSetUint32(kAttrReconnects, sess->sessGetUint32(kAttrReconnects) + 1);
          break;
        }
      }
      // A positive code is final. A negative one is retried while time is left; after that only
      // the LAN-free path goes on to the switch below.
      if (rc >= 0) break;
      if (totalLeft(timers.total, duration)) continue;
      if (sess->sessGetUint8(kAttrPath) != kPathLanFree) break;
    }
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__, "Error connecting through VS; Trying direct connection.\n");
    switchToDirect(sess);
    if (options != nullptr)
      sess->sessFillSCBstartUp(options->tcpServerAddress, options->tcpPort, options->nodeName,
                               static_cast<uint16_t>(options->commMethod),
                               options->useLargeBuffers, options->language);
    // switchToDirect has terminated the session, so the communication method must be loaded again
    // before OpenSess can open it.
    int initRc = sess->sessInit();
    if (initRc != 0) {
      rc = initRc;
      break;
    }
    // The direct path gets the full duration anew: with 60 minutes, up to about 60 on each path.
    // This happens once at most, because the path is no longer LAN-free afterwards.
    dsStartTimer(timers.total, static_cast<unsigned>(duration) * 60u);
  }
  if (policy != nullptr) policy->queryEnabled = 1;
  if (rc == 0) {
    callBack(callback, sess, kReconnectDone, data, nullptr);
    logMessage0(1810);
  } else {
    callBack(callback, sess, kReconnectGivenUp, data, nullptr);
    logMessage0(1811);
  }
  return rc < 0 ? kRcReconnectGivenUp : rc;
}

// Returns a parent session that fell back to the direct path to the LAN-free path when the options
// enable it, whether forced or not. In the other cases nothing is checked without force. With
// force the session is checked, and a parent on the LAN-free path also goes through the reporting
// at the end.
int CheckAndSwitchSession(Sess_o* sess, sessLoadPolicy_t load, int force) {
  if (sess == nullptr) return kRcInvalidParm;
  clientOptions* options = optionsOf(sess);
  bool lanFree = options != nullptr && options->enableLanFree != 0;
  bool primary = !sess->sessGetBool(kAttrSecondary);
  uint8_t path = sess->sessGetUint8(kAttrPath);
  if (TR_SESSION)
    trPrintf(__FILE__, __LINE__,
             "Entering CheckAndSwitchSession() for session %p: enableLANFree is %s, session mode "
             "is %d, forceCheckSession is %s, session is %s.\n",
             static_cast<void*>(sess), lanFree ? "TRUE" : "FALSE", path, force ? "TRUE" : "FALSE",
             primary ? "parent" : "child");
  if (primary && lanFree && path == kPathDirect) {
    if (TR_SESSION) trPrintf(__FILE__, __LINE__, "CheckAndSwitchSession(): Re-trying LAN-Free path\n");
    // Closed only when signed on, since an operation that the state does not allow would leave the
    // session in sTRANSERR.
    if (sess->sessGetState() == sSignedOn) sess->sessClose();
    sess->sessSetUint16(kAttrAffinity, 0);
    sess->sessTerminate();
    sess->sessSetUint8(kAttrPath, kPathLanFree);
    // Lasts only if the LAN-free logon works; otherwise CheckSession falls back through
    // switchToDirect, which restores the method from the options.
    sess->sessSetUint16(kAttrMethod, kCommMethodInProcess);
  } else if (!force) {
    return 0;
  } else if (!(primary && path == kPathLanFree)) {
    return CheckSession(sess, load);
  }
  int rc = CheckSession(sess, load);
  if (rc != 0) return rc;
  // The path shows how the check went, because CheckSession itself switches to direct when the
  // LAN-free logon fails. It has then already sent event 14048 and set the flag, so no second
  // event goes out here.
  if (sess->sessGetUint8(kAttrPath) == kPathDirect) {
    if (TR_SESSION) trPrintf(__FILE__, __LINE__, "CheckAndSwitchSession: LAN-Free path failed.\n");
    if (!sess->sessGetBool(kAttrLanFreeReported)) cuLogEvent(kEventToServer, sess, 14048);
    sess->sessSetBool(kAttrLanFreeReported, 1);
  } else if (sess->sessGetUint8(kAttrPath) == kPathLanFree &&
             sess->sessGetBool(kAttrLanFreeReported)) {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__, "CheckAndSwitchSession(): Re-established LAN-Free connection\n");
    // Sent only after a reported failure; clearing the flag lets the next failure be reported
    // again.
    cuLogEvent(kEventToServer, sess, 14049);
    sess->sessSetBool(kAttrLanFreeReported, 0);
  }
  return rc;
}

namespace {

// An owned message text, freed at the end of ConnectionInfo.
struct Text {
  char* text = nullptr;
  ~Text() {
    if (text != nullptr) vltFree(text, __FILE__, __LINE__);
  }
  Text() = default;
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  // Gives an empty string when no text was built, so the record never carries a null for these
  // fields.
  const char* get() const { return text != nullptr ? text : ""; }
};

// The highest bit set decides and lower bits do not matter: 0 gives 1175, 1 gives 1174, 2 and 3
// give 1173, 4 to 7 give 1172, and 8 or more 1171. The value 5 thus gives 1172.
int authoritiesMessage(uint16_t authorities) {
  if (authorities == 0) return 1175;
  if (authorities == 1) return 1174;
  if (authorities <= 3) return 1173;
  if (authorities <= 7) return 1172;
  return 1171;
}

}  // namespace

// Collects the session's data in one record and hands it to the front end's callback. The record
// only borrows its strings, from the session and from locals that end with this function, so they
// are valid just for the duration of the callback.
void ConnectionInfo(Sess_o* sess) {
  if (sess == nullptr) return;
  sessConnectionInfo_t info{};
  info.nodeName = sess->sessGetString(76);
  info.owner = sess->sessGetString(8);
  info.policyNodeName = sess->sessGetString(kAttrPolicyNode);
  info.queryOwner = sess->sessGetString(39);
  // Declared outside the branch that fills them, because the record points at these texts until
  // the callback has returned.
  Text version, access, backDel, archDel, authorities, retention, saVersion;
  char ssl[101] = {};
  if (sess->sessGetState() != sSignedOn) {
    info.serverName = "NOT CONNECTED";
    info.serverType = info.serverVersion = info.lastAccess = "";
    info.backupDelete = info.archiveDelete = info.authorities = info.retentionProtection = "";
    info.saName = info.saType = info.saVersion = "";
  } else {
    info.serverName = sess->sessGetString(34);
    info.serverType = sess->sessGetString(33);
    uint16_t v = 0, r = 0, l = 0, s = 0;
    // The sublevel is fetched along with the rest but does not appear in the version text.
    sess->sessGetServerLevel(&v, &r, &l, &s);
    nlsprintf(version.text, 11371, v, r, l);
    info.serverVersion = version.get();
    nfDate last = sess->sessGetDate(30);
    char date[kDateTextSize] = {}, time[kTimeTextSize] = {};
    dateNfDateToString(&last, date);
    dateNfTimeToString(&last, time);
    nlsprintf(access.text, 11372, date, time);
    info.lastAccess = access.get();
    nlsprintf(backDel.text, sess->sessGetUint8(14) == 1 ? 11373 : 11374);
    info.backupDelete = backDel.get();
    nlsprintf(archDel.text, sess->sessGetUint8(13) == 1 ? 11373 : 11374);
    info.archiveDelete = archDel.get();
    nlsprintf(authorities.text, authoritiesMessage(sess->sessGetUint16(49)));
    info.authorities = authorities.get();
    nlsprintf(retention.text, sess->sessTestFuncMap(31) ? 11373 : 11374);
    info.retentionProtection = retention.get();
    info.storageAgent = sess->sessGetUint8(kAttrPath) == kPathLanFree ? 1 : 0;
    if (info.storageAgent) {
      info.saName = sess->sessGetString(84);
      info.saType = sess->sessGetString(85);
      // The variables can be reused, since the server's version text has already been built from
      // them.
      sess->sessGetSALevel(&v, &r, &l, &s);
      nlsprintf(saVersion.text, 11371, v, r, l);
      info.saVersion = saVersion.get();
    } else {
      info.saName = info.saType = info.saVersion = "";
    }
    // The method's text may be longer than the record carries: 100 bytes.
    char full[1024] = {};
    if (sess->sessGetSSLInfo(full) != 0 && full[0] != '\0') {
      // Copies a fixed 100 bytes, which the 1024-byte source always has; the last byte of ssl
      // stays 0 and ends a longer text. Of 150 characters the first 100 are kept. Without SSL
      // information the record's pointer stays null.
      memcpy(ssl, full, sizeof ssl - 1);
      info.sslInfo = ssl;
    }
  }
  loginStruct_t login{};
  login.connectionInfo = &info;
  gsLoginCallback(kLoginConnectionInfo, &login);
}
