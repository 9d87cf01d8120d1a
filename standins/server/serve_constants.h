// Constants of vltserver's serving side, chosen once: clients compare the
// identity and take up the limits it announces, and tests pin them.
#pragma once

#include <cstdint>

namespace server {

// The identity of every session (IdentifyResp, SignOnResp, SignOnEResp):
// level 6.1.5.0 on "Linux".
inline constexpr char kServerName[] = "VLTSERVER";
inline constexpr char kServerType[] = "Linux";
inline constexpr uint16_t kServerVersion = 6;
inline constexpr uint16_t kServerRelease = 1;
inline constexpr uint16_t kServerLevel = 5;
inline constexpr uint16_t kServerSubLevel = 0;
// The transaction group limit SignOnResp announces without --txn-group-limit.
inline constexpr uint16_t kTxnGroupLimit = 256;
// The vote of an EndTxnEnhanced whose outcome comes in the deferred fields
// of the session's next one (only under --defer-vote).
inline constexpr uint8_t kVoteDeferred = 4;
// The event vector: 125 bytes of all ones, every client event wanted.
inline constexpr uint32_t kEventVectorLength = 125;
// Registration methods of SignOnResp.
inline constexpr uint8_t kRegMethodOpen = 1;
inline constexpr uint8_t kRegMethodClosed = 2;
// Backup-delete right of SignOnResp.
inline constexpr uint8_t kBackDelPermitted = 1;
inline constexpr uint8_t kBackDelRefused = 2;

// Sign-on results (SignOnResp, SignOnEResp); the client adds 50.
inline constexpr uint8_t kSignOnOk = 0;
// Every session slot (--max-sessions) is taken by a signed-on session.
inline constexpr uint8_t kSignOnSessionsInUse = 1;
inline constexpr uint8_t kSignOnNotRegistered = 3;

// Results of AuthResult and AuthResultEx.
inline constexpr int kAuthPassed = 1;
inline constexpr int kAuthFailed = 2;
inline constexpr int kAuthExpired = 3;
// The user-id result of an identity this server has no password for.
inline constexpr int kAuthUserNotChecked = 137;

// Abort reasons of the server's EndTxn.
inline constexpr uint8_t kAbortRefused = 1;   // a verb the session may not run
inline constexpr uint8_t kAbortNoMatch = 2;   // nothing matched (empty list)
inline constexpr uint8_t kAbortNoSpace = 11;  // no space left for the data on the server
inline constexpr uint8_t kAbortExists = 19;   // the name is taken
inline constexpr uint8_t kAbortInvalid = 43;  // a field out of its bounds
inline constexpr uint8_t kAbortUnknownNode = 28;  // an access rule names a node not registered
inline constexpr uint8_t kAbortNoObjectSet = 42;  // no backup set matches
// The object-set type of a backup set.
inline constexpr uint8_t kObjectSetBackup = 7;
// An insert or delete past the transaction group limit SignOnResp announced:
// the session may not run it, so the transaction aborts as refused.
inline constexpr uint8_t kAbortTxnGroupLimit = kAbortRefused;

// Verb buffers of one TCP session, each of the communication pool's size.
inline constexpr uint32_t kSessionBufferCount = 4;

// A signed-on session that sends nothing for this long is cut (seconds),
// unless --idle-limit says otherwise.
inline constexpr int kIdleTimeoutSeconds = 900;

}  // namespace server
