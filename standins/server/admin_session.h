// An administrator's session of vltserver, from its SignOn (version 'g',
// identity type 1) to its end, and the refusal a node gets for an AdmCmd.
//
// Session types: 6 console (every new line of the server's log as a type-1
// record, then an end record when the server stops), 10 mount (only the end
// record), 7 general (AdmCmd verbs, each answered by AdmCmdResp verbs), 8 the
// password change of an administrator whose password has expired
// (BeginTxn, VerUpd, EndTxn). Authentication is the nodes' challenge-response
// under the administrator's password-derived key; an expired password gets
// AuthResult 3 on any session but type 8.
//
// HALT (or its alias) without confirmation ends every session and the
// server: the console sessions send their end records first (a bounded
// wait, adminFeedsStop), then the process is sent SIGTERM, which serve
// handles; a stop by a signal alone waits for them the same way.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "common/vserver/vs_codec.h"

class DccVirtualServerSession;

namespace server {

struct ServerShared;

// What the administrator's session needs of the session that received the
// SignOn: its verb buffer (current), an answer buffer, the next verb.
struct AdminSessionHooks {
  ServerShared* shared = nullptr;
  DccVirtualServerSession* sess = nullptr;
  DccVirtualServerCU* cu = nullptr;
  uint32_t number = 0;
  std::atomic<int64_t>* activity = nullptr;
  vscuServerIdentity identity;
  std::function<uint8_t*()> current;       // the verb being handled, or null
  std::function<uint8_t*()> answerBuffer;  // a buffer for an answer (current), or null
  std::function<void()> answered;          // the answer went (or was given back)
  std::function<int(uint8_t**)> receiveNext;
  // The fault switches hold for the connection as a whole: every verb an
  // administrator's session receives counts towards --drop-after, and after
  // each answered verb (the sign-on's too) dropDue tells whether the
  // connection is cut now (then it has been, its last answer sent whole).
  // --delay comes with answerBuffer.
  std::function<void()> verbCounted;
  std::function<bool()> dropDue;
  // A session slot for the administrator (false: all are taken, the
  // sign-on is refused), and the mark of a completed sign-on.
  std::function<bool()> claimSlot;
  std::function<void()> signedOn;
};

// True when the verb (length bytes received) is the SignOn of an administrator.
bool isAdminSignOn(const uint8_t* verb, uint32_t length);
// Serves the session from the SignOn in hooks.current() to its end: 0 after
// SignOff or HALT, else the code that ended it.
int serveAdministrator(AdminSessionHooks& hooks);
// Tells every console and mount session to send its end record and waits
// for them, at most kHaltConsoleWaitSeconds.
void adminFeedsStop();
// Answers an AdmCmd of a session that is not an administrator's: a type-5
// message and the end record with code 5.
int refuseAdmCmd(AdminSessionHooks& hooks);

}  // namespace server
