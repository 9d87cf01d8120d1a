// The verbs with which a session proves who it is and keeps in touch: the
// administrator sign-on, the challenge-response messages and their results,
// Ping, the server's time, the verifier (password) update and the check of a
// scheduler's ping. Offsets count from the first byte of the verb; the data
// area starts at the fixed length (second number); references are 2 bytes of
// offset into the data area and 2 of length.
//
//   SignOnAsAdmin      39  20  4 adminName (text, server set), 8 adminToken
//                              (bytes, enciphered), 12..19 zero
//   SignOnAsAdminResp  40  16  4 authority (2), 6 authentication (1),
//                              7 resultCode (1), 8..15 not read
//   SignOnAuth         22   8  4 authMsg (bytes)
//   SignOnAuthEx       58  32  4 authMsgNode (bytes), 8 authMsgUserid (bytes,
//                              behind the first), 12..31 zero
//   AuthResult         17  12  4 lastAccess (date, 7), 11 resultCode (1)
//   AuthResultEx       59  44  4 lastAccessNode (7), 11 lastAccessUserid (7),
//                              18 resultCodeNode (1), 19 resultCodeUserid (1),
//                              20 remoteClientSessKey (bytes, at most 16)
//   Ping               24   4  -
//   TimeQry           182   4  -
//   TimeQryResp       183  18  4 serverDate (7), 11 gmtDate (7)
//   VerUpd            218  12  4 oldVerifier, 8 newVerifier (bytes; the new
//                              one directly behind the old one)
//   CSSchedPing        38   8  4 nodeName (text, server set, at most 64)
//
// Every function runs on the thread that holds the session and uses its one
// verb buffer. Builders give 136 without a verb buffer (cuPing -72), else
// the code of Sess_o::sessSendVerb; parsers give the receipt's code when it
// fails and 136 for a verb they do not expect (logged) or a field longer
// than its destination.
#pragma once

#include <cstdint>

#include "common/core/dates.h"

class Sess_o;

// Return codes of these verbs.
inline constexpr int kAuthRcPasswordExpired = 52;  // result 3 of either identity
inline constexpr int kAuthRcNodeRefused = 61;      // node result 4
inline constexpr int kAuthRcUserId24 = 74;         // user-id result 24
inline constexpr int kAuthRcUserId25 = 75;         // user-id result 25
inline constexpr int kAuthRcIdLocked = 80;         // user-id result 4
inline constexpr int kAuthRcBadPassword = 113;     // length, or no session key
inline constexpr int kAuthRcFailed = 137;          // any other result
inline constexpr int kAuthRcSchedPing = 307;       // the ping is not for this node
// Sign-on results travel as the server's code plus this.
inline constexpr int kSignOnResultBase = 50;

// Sizes of the caller's buffers.
inline constexpr uint32_t kAuthMsgMax = 64;        // each authentication message
inline constexpr uint32_t kRemoteSessKeyMax = 16;  // the key of AuthResultEx
inline constexpr uint32_t kVerifierPasswordMax = 64;

// Sends SignOnAsAdmin: the name upper-cased (7-bit), and with tokenLength
// above 0 the token converted to the server's set and enciphered under the
// session key with the session cipher (attribute 79). The cipher's code when
// no cipher object can be made.
int cuSignOnAsAdmin(Sess_o* sess, const char* name, const unsigned char* token,
                    uint16_t tokenLength);
// Receives SignOnAsAdminResp into attributes 49 and 16: 0, or the result
// code plus 50.
int cuSignOnAsAdminResp(Sess_o* sess);

// The authentication messages travel as the caller's bytes, unchanged.
int cuSignOnAuth(Sess_o* sess, const unsigned char* msg, uint16_t length);
int cuSignOnAuthEx(Sess_o* sess, const unsigned char* nodeMsg, uint16_t nodeLength,
                   const unsigned char* userMsg, uint16_t userLength);
// Receives the server's SignOnAuth. buffer: 64 bytes (kAuthMsgMax).
int cuGetSignOnAuth(Sess_o* sess, unsigned char* buffer, uint16_t* length);
// Receives the server's SignOnAuthEx; a GetClientInfo that arrives first goes
// to answerGetClientInfo (which refuses it, 136, unless the path is
// LAN-free). nodeBuffer, userBuffer: 64 bytes each.
int cuGetSignOnAuthEx(Sess_o* sess, unsigned char* nodeBuffer, uint16_t* nodeLength,
                      unsigned char* userBuffer, uint16_t* userLength);

// Receives AuthResult: result 1 gives 0 and the last access date, 3 gives 52,
// 4 gives 61, any other 137.
int cuGetAuthResult(Sess_o* sess, nfDate* lastAccess);
// Receives AuthResultEx: both dates; the node result mapped into *nodeRc (1:
// 0, 3: 52, 4: 61, else 137) and the user-id result into *userRc (1: 0, 3:
// 52, 4: 80, 24: 74, 25: 75, else 137). With a key buffer (16 bytes,
// kRemoteSessKeyMax) the server's key and its length are copied. Returns 136
// for a longer key, 80 when the user id is locked, 137 when both identities
// failed (both out-codes 137), else 0.
int cuGetAuthResultEx(Sess_o* sess, int* nodeRc, int* userRc, nfDate* nodeDate, nfDate* userDate,
                      unsigned char* keyBuffer, uint16_t* keyLength);

// Sends Ping and waits for Ping back: 0, -72 without a buffer, 136 when
// another verb comes back, or the transport's (negative) code.
int cuPing(Sess_o* sess);
// Sends TimeQry and copies the dates of TimeQryResp where the caller asks
// (either may be null).
int cuGetServerTime(Sess_o* sess, nfDate* serverDate, nfDate* gmtDate);

// Opens a transaction, sends VerUpd with the verifiers as given and ends the
// transaction proposing commit: 0, the server's abort reason when it votes
// abort, or the failing step's code.
int cuSendVerUpdVerb(Sess_o* sess, const unsigned char* oldVerifier, uint16_t oldLength,
                     const unsigned char* newVerifier, uint16_t newLength);
// Changes the session's password on the server. newPassword (1 to 64
// characters) is upper-cased (7-bit) in place; with withOld 1 the session's
// password (1 to 64 characters) goes along as the old verifier. Both are
// converted to the server's set and enciphered under the session key. 113,
// with nothing sent, for a length outside 1 to 64 and for a session without
// a session key (attribute 23 is not 1): verifiers never travel in clear.
// Otherwise as cuSendVerUpdVerb, or the cipher's code.
int cuUpdatePassword(Sess_o* sess, char* newPassword, int withOld);
// cuUpdatePassword with the old password.
int cuUpdVerifier(Sess_o* sess, char* newPassword);

// Checks a received CSSchedPing against the node the session acts for
// (attribute 75 when flag 73 is set, else attribute 5): 0 when it names that
// node; 307 without a verb, for another verb, a name longer than 64 bytes,
// or another node.
int cuProcessSchedPing(Sess_o* sess, uint8_t* verb);
