/*
 * Answers the sign-on code's requests for credentials, either through one verb exchange with the
 * connected GUI or with a fixed code. diLoginCallback takes both sessions from the calling
 * thread's data, decides whether relaying is allowed and picks a Get function. Those functions
 * build an Ask, pass it to relay, copy the answer into the login record only on success, and wipe
 * the received passwords on success and failure alike. The pick-list hooks and the scheduler's
 * wait callback at the end share no state with the relay.
 */
#include "programs/vltagent/shared/login_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/comm/comm_object.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/anchor.h"
#include "common/core/dates.h"
#include "common/core/secure_wipe.h"
#include "common/core/thread_manager.h"
#include "common/core/timers.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/files.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/agent_state.h"
#include "programs/vltagent/console_relay.h"
#include "programs/vltagent/dicu/signon_verbs.h"
#include "programs/vltagent/shared/agent_init.h"
#include "programs/vltagent/shared/process_control.h"

namespace {

constexpr uint8_t kAttrServerName = 34;
constexpr int kRcNoOpenRegistration = 53;
constexpr int kRcNoPick = 4321;
constexpr int kGoOn = 140;
constexpr int kStopWaiting = 101;

const char* text(const char* s) { return s != nullptr ? s : ""; }
bool empty(const char* s) { return s == nullptr || s[0] == '\0'; }
const char* trueFalse(bool b) { return b ? "True" : "False"; }

// An answer longer than the buffer is cut to capacity - 1 characters and still terminated. An
// empty answer empties the buffer.
void copyInto(char* buffer, uint32_t capacity, const std::string& value) {
  if (buffer == nullptr || capacity == 0) return;
  snprintf(buffer, capacity, "%s", value.c_str());
}

// The bytes are overwritten before clear(), because clear() only resets the length and would leave
// the password in the string's memory.
void wipe(dicu::LoginInfoResp* answer) {
  for (std::string* s : {&answer->verifier, &answer->newVerifier}) {
    if (!s->empty()) core::secureWipe(s->data(), s->size());
    s->clear();
  }
}

// The values of one request. The pointers are borrowed from the login record and must stay valid
// until relay returns. A limit of 0 is passed for a field whose answer the caller does not read
// back.
struct Ask {
  const char* nodeName;
  uint16_t nodeNameMax;
  const char* userId;
  uint16_t userIdMax;
  uint16_t verifierMax;
  uint16_t contactInfoMax;
  uint8_t enablePassword;
  uint8_t useEAuth;
};

// Sends the request and takes the answer: the receive or unpack code, or 0.
int relay(Sess_o* agentSess, int request, const Ask& ask, dicu::LoginInfoResp* answer) {
  if (agentSess == nullptr) return agent::kRcBadVerb;
  uint8_t* verb = agentSess->sessGetBufferP();
  int rc = dicu::dicuPackGetLoginInfo(verb, static_cast<uint16_t>(request), ask.nodeName, ask.nodeNameMax,
                                      ask.userId, ask.userIdMax, ask.verifierMax, ask.contactInfoMax,
                                      ask.enablePassword, ask.useEAuth);
  // A step runs only when the one before it returned 0, so the first failure is the result and no
  // answer is awaited for a request that was not sent.
  if (rc == 0) rc = agentSess->sessSendVerb(verb);
  if (rc == 0) rc = agentSess->sessFlushVerb();
  if (rc != 0) return rc;
  uint8_t* in = nullptr;
  rc = agentSess->sessRecvVerb(&in);
  if (rc != 0) return rc;
  return dicu::dicuGetGetLoginInfoResp(in, answer);
}

// The capacity less the terminator, held to the 16 bits of the verb's field: 65 gives 64, 0 gives
// 0 and 70000 gives 65535.
uint16_t max16(uint32_t capacity) {
  uint32_t value = capacity > 0 ? capacity - 1 : 0;
  return static_cast<uint16_t>(value > 0xFFFF ? 0xFFFF : value);
}

// Null without an anchor or a thread manager. relay and diPeerIsLoopback both accept a null
// session, so callers need no test of their own.
Sess_o* threadSession(int key) {
  if (GAnchorP == nullptr) return nullptr;
  auto* mgr = static_cast<Thread_o*>(GAnchorP->get(0));
  return mgr != nullptr ? static_cast<Sess_o*>(mgr->returnTSD(mgr, key)) : nullptr;
}

// Also reached in request-file mode when the GUI is on another host, since diLoginCallback treats
// that peer as not relayed. The server name is left empty when there is no session or no name.
void refuseInBackground(Sess_o* serverSess) {
  nlprintf(1835, serverSess != nullptr ? text(serverSess->sessGetString(kAttrServerName)) : "");
}

}  // namespace

// The peer's address comes from the socket itself, not from anything the GUI sent. A missing
// session, a closed socket or a failed getpeername gives 0, the answer that keeps passwords off
// the connection.
int diPeerIsLoopback(Sess_o* agentSess) {
  if (agentSess == nullptr || agentSess->commObj == nullptr) return 0;
  // The IPv6 socket is preferred when open; a negative descriptor means that it is not.
  int fd = agentSess->commObj->ipv6Socket >= 0 ? agentSess->commObj->ipv6Socket : agentSess->commObj->ipv4Socket;
  if (fd < 0) return 0;
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return 0;
  if (peer.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
    // The whole loopback network counts, not just its first host: in host byte order the top octet
    // decides.
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127 ? 1 : 0;
  }
  if (peer.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return 1;
    // An IPv4 client on a dual-stack socket appears as a mapped IPv6 address, whose byte 12 is the
    // first octet of the IPv4 address.
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return in6->sin6_addr.s6_addr[12] == 127 ? 1 : 0;
  }
  return 0;
}

// The node and user id buffers supply the request's current values and also receive the answer.
// ask points into them, which works because nothing is copied back until relay has finished. On
// failure all three buffers keep their contents.
int GetLoginInfo(Sess_o* agentSess, int request, loginStruct_t* login) {
  Ask ask{text(login->nodeBuffer), max16(login->nodeCapacity), text(login->userIdBuffer),
          max16(login->userIdCapacity), max16(login->passwordCapacity), 0,
          static_cast<uint8_t>(login->passwordPrompt != 0), static_cast<uint8_t>(login->userIdFlag != 0)};
  dicu::LoginInfoResp answer;
  int rc = relay(agentSess, request, ask, &answer);
  if (rc == 0) {
    copyInto(login->nodeBuffer, login->nodeCapacity, answer.nodeName);
    copyInto(login->userIdBuffer, login->userIdCapacity, answer.userId);
    copyInto(login->passwordBuffer, login->passwordCapacity, answer.verifier);
  }
  wipe(&answer);
  return rc;
}

int GetPasswordExpInfo(Sess_o* agentSess, int request, loginStruct_t* login) {
  // The node name is sent with a limit of 0, as only a password is wanted back. The limit for that
  // password comes from the new-password buffer, the one filled below.
  Ask ask{text(login->name), 0, "", 0, max16(login->newPasswordCapacity), 0, 1,
          static_cast<uint8_t>(login->userIdFlag != 0)};
  dicu::LoginInfoResp answer;
  int rc = relay(agentSess, request, ask, &answer);
  if (rc == 0) {
    // The old password the sign-on code holds is its own; the GUI's new one
    // is what it asked for.
    copyInto(login->newPasswordBuffer, login->newPasswordCapacity, answer.newVerifier);
  }
  wipe(&answer);
  return rc;
}

// Asks with the same fields as GetPasswordExpInfo, but the limit and the destination are the
// current password's, and the answer's verifier is taken instead of newVerifier.
int GetPasswordInfo(Sess_o* agentSess, int request, loginStruct_t* login) {
  Ask ask{text(login->name), 0, "", 0, max16(login->passwordCapacity), 0, 1,
          static_cast<uint8_t>(login->userIdFlag != 0)};
  dicu::LoginInfoResp answer;
  int rc = relay(agentSess, request, ask, &answer);
  if (rc == 0) copyInto(login->passwordBuffer, login->passwordCapacity, answer.verifier);
  wipe(&answer);
  return rc;
}

int GetNewPasswordInfo(Sess_o* agentSess, int request, loginStruct_t* login) {
  return GetPasswordExpInfo(agentSess, request, login);
}

int GetOpenRegInfo(Sess_o* agentSess, int request, loginStruct_t* login) {
  // The last argument, useEAuth, is fixed at 1 here, where the other requests derive it from
  // userIdFlag.
  Ask ask{text(login->name), 0, "", 0, max16(login->passwordCapacity), max16(login->contactCapacity), 1, 1};
  dicu::LoginInfoResp answer;
  int rc = relay(agentSess, request, ask, &answer);
  if (rc == 0) {
    copyInto(login->passwordBuffer, login->passwordCapacity, answer.verifier);
    copyInto(login->contactBuffer, login->contactCapacity, answer.contactInfo);
  }
  wipe(&answer);
  return rc;
}

// Has to run on the connection's own thread, because both sessions are looked up in that thread's
// data. A null record or an unlisted request returns 0, so sign-on goes on with what it has.
int diLoginCallback(int request, loginStruct_t* login) {
  Sess_o* serverSess = threadSession(kAgentKeyServerSession);
  Sess_o* agentSess = threadSession(kAgentKeyAgentSession);
  if (TR_SESSION) trPrintf(__FILE__, __LINE__, "gsLoginCallback: Received message %d.\n", request);
  if (login == nullptr) return 0;
  // Passwords come back in clear: only a GUI on this host may be asked.
  const bool relayed = agent::isLibrary.load() != 0 && diPeerIsLoopback(agentSess) != 0;
  switch (request) {
    case kLoginLogIn:
    case kLoginAgain:
      // The GUI is asked when the node name is missing or a prompt is wanted, but only while no
      // password is held. With node "NODE1", a prompt and password "stored", the result is 0 and
      // no verb is sent.
      if (relayed && (empty(login->nodeBuffer) || login->passwordPrompt) && empty(login->passwordBuffer))
        return GetLoginInfo(agentSess, request, login);
      return 0;
    case kLoginPasswordExpired:
      return relayed ? GetPasswordExpInfo(agentSess, request, login) : 0;
    case kLoginAskPassword:
      if (relayed) return GetPasswordInfo(agentSess, request, login);
      refuseInBackground(serverSess);
      return agent::kRcAuthFailed;
    case kLoginChangePassword:
      if (relayed) {
        // With both passwords present there is nothing left to ask. Without a GUI the same pair
        // decides between going on and kRcAuthFailed.
        if (!empty(login->currentPassword) && !empty(login->newPasswordBuffer)) return 0;
        return GetNewPasswordInfo(agentSess, request, login);
      }
      if (empty(login->currentPassword) || empty(login->newPasswordBuffer)) {
        refuseInBackground(serverSess);
        return agent::kRcAuthFailed;
      }
      return 0;
    case kLoginOpenRegistration:
      if (relayed) return GetOpenRegInfo(agentSess, request, login);
      LogMsgf(
          "Remote Client Agent process is unable to perform open registration since it is running in the "
          "background.\n");
      return kRcNoOpenRegistration;
    case kLoginWithUserId:
      if (!relayed) return 0;
      // The trace tells only whether a password is present, never its text.
      if (TR_SESSION) {
        trPrintf(__FILE__, __LINE__, "     bUseEAuth: %s.\n", trueFalse(login->userIdFlag != 0));
        trPrintf(__FILE__, __LINE__, "   bAuthFailed: %s.\n", trueFalse(login->authFailed != 0));
        trPrintf(__FILE__, __LINE__, "enablePassword: %s.\n", trueFalse(login->passwordPrompt != 0));
        trPrintf(__FILE__, __LINE__, "        userid: %s.\n", text(login->userIdBuffer));
        trPrintf(__FILE__, __LINE__, "      nodename: %s.\n", text(login->nodeBuffer));
        trPrintf(__FILE__, __LINE__, "Password empty: %s.\n", trueFalse(empty(login->passwordBuffer)));
      }
      // After a failed attempt a filled user id no longer suppresses the request: the forced
      // prompt satisfies the first half of the next test.
      if (login->authFailed == 1) login->passwordPrompt = 1;
      if ((empty(login->userIdBuffer) || login->passwordPrompt) && empty(login->passwordBuffer))
        return GetLoginInfo(agentSess, request, login);
      return 0;
    case kLoginAsOtherNode:
      return relayed ? GetLoginInfo(agentSess, request, login) : 0;
    default:
      return 0;
  }
}

int diPickHandler(void*, const char*, int) { return kRcNoPick; }
int pkPickTopGroup(void) { return kRcNoPick; }

int cadSleepCallbackFunc(uint16_t event, void* timer) {
  switch (event) {
    case 0:
      nlprintf(11073);
      fflush(stdout);
      return kGoOn;
    case 1: {
      char key = 0;
      // A key other than q or Q is consumed and the wait goes on.
      if (psKeyhit(&key) && (key == 'q' || key == 'Q')) return kStopWaiting;
      return kGoOn;
    }
    case 2: {
      // No power management and no timer display on this platform.
      if (psIsTimerDisplayed() && timer != nullptr) {
        int hours = 0, minutes = 0, seconds = 0;
        dsFormatTime(dsTimeRemaining(static_cast<dsTimer_t*>(timer)), &hours, &minutes, &seconds);
        char* message = nullptr;
        if (nlMessage(message, 11074, hours, minutes, seconds) != nullptr) {
          doBackSpace(putString(message), 0);
          // The formatted text is owned here once nlMessage has returned it, so it is released
          // after printing.
          vltFree(message, __FILE__, __LINE__);
        }
        fflush(stdout);
      }
      return kGoOn;
    }
    case 3:
      nlprintf(11347);
      fflush(stdout);
      return kGoOn;
    case 5:
      psSuspendCPU(1);
      return kGoOn;
    default:
      return kGoOn;
  }
}
