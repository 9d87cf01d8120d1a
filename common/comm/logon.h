// Logging on: the login callback's request record, the sign-on sequence
// (Logon and its steps), the mutual challenge-response with the server and
// the password changes around it. Every program supplies gsLoginCallback
// (frontend_hooks.h); the session layer and the password file call it with a
// request code and this record, cleared before each call. The callback
// answers 0 to go on; any other value abandons the step and becomes its
// return code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/core/dates.h"

class Sess_o;

// Request codes.
inline constexpr int kLoginLogIn = 1;             // ask for node and password
inline constexpr int kLoginPasswordExpired = 2;   // ask for a new password
inline constexpr int kLoginAskPassword = 3;       // ask for the password
inline constexpr int kLoginChangePassword = 4;    // the user's password change
inline constexpr int kLoginOpenRegistration = 5;  // ask for registration details
inline constexpr int kLoginReportStatus = 6;
inline constexpr int kLoginConnected = 7;
inline constexpr int kLoginConnectionInfo = 8;
inline constexpr int kLoginWithUserId = 9;
inline constexpr int kLoginAgain = 10;        // after a failed authentication
inline constexpr int kLoginAsOtherNode = 11;
inline constexpr int kLoginProxyStatus = 13;

// Status codes of request 6.
inline constexpr uint16_t kLoginStatusOpenRegImpossible = 1;  // may not write the password file
inline constexpr uint16_t kLoginStatusOpenRegFailed = 2;
inline constexpr uint16_t kLoginStatusChangeFailed = 4;
inline constexpr uint16_t kLoginStatusChanged = 5;
inline constexpr uint16_t kLoginStatusChangedAuthOff = 6;
inline constexpr uint16_t kLoginStatusConnecting = 7;     // with the node name
inline constexpr uint16_t kLoginStatusAuthFailed = 10;    // with the node name
inline constexpr uint16_t kLoginStatusNotAuthorised = 13;
inline constexpr uint16_t kLoginStatusPswdFileNotWritten = 14;  // with the file name
inline constexpr uint16_t kLoginStatusChangeAuthError = 15;
inline constexpr uint16_t kLoginStatusLanFreeFailed = 16;
inline constexpr uint16_t kLoginStatusPswdNotDelivered = 168;  // with the node name

// Capacities of the buffers handed to the callback.
inline constexpr uint32_t kLoginNameCapacity = 64;
inline constexpr uint32_t kLoginPasswordCapacity = 64;
inline constexpr uint32_t kLoginContactCapacity = 255;

// What each request fills (everything else stays zero):
//   1, 9, 10, 11  nodeBuffer, userIdBuffer, passwordBuffer with their
//                 capacities, passwordPrompt, frontEndContext, substitutedName;
//                 9 to 11 also authFailed
//   2, 4          name, currentPassword, newPasswordBuffer, userIdFlag
//   3             name, passwordBuffer, frontEndContext, userIdFlag
//   5             name, passwordBuffer, contactBuffer
//   6             name (or null), statusCode
//   7             connected and the server fields
//   8             connectionInfo
//   13            name, proxyRc
struct loginStruct_t {
  const char* name;     // the name the request or status concerns; null when it has none
  uint16_t statusCode;  // request 6
  char* nodeBuffer;
  uint32_t nodeCapacity;
  char* userIdBuffer;
  uint32_t userIdCapacity;
  const char* extraText;  // always null
  uint16_t extraValue1;   // always 0
  uint16_t extraValue2;   // always 0
  char* passwordBuffer;
  uint32_t passwordCapacity;
  const char* currentPassword;
  char* newPasswordBuffer;
  uint32_t newPasswordCapacity;
  char* contactBuffer;
  uint32_t contactCapacity;
  int passwordPrompt;  // 1 unless PASSWORDACCESS is generate
  uint32_t frontEndContext;
  int substitutedName;  // the API sign-on node name was offered instead of NODENAME
  int userIdFlag;       // the name is a user id
  int authFailed;       // the last authentication failed
  int connected;        // request 7: 1
  const char* serverName;
  const char* serverType;
  uint16_t serverVersion;
  uint16_t serverRelease;
  uint16_t serverLevel;
  uint16_t serverSublevel;
  uint8_t compression;
  nfDate serverDate;
  nfDate lastAccessDate;
  const void* connectionInfo;  // request 8
  uint8_t proxyRc;             // request 13
};

// ---- Sign-on -------------------------------------------------------------------------

// From any state, a signed-on and authenticated session: 0, or the code of
// the step that failed with the session closed. Return codes: a sign-on
// result plus 50 (52 expired, 53 not registered, ...), 136, 137 (a password
// or a proof did not match), 168, 307, 309, 940, 961.
int Logon(Sess_o* sess);
// Closes the session (sessClose; SignOff unless the abort flag is set).
int Logoff(Sess_o* sess);
// Closes and terminates the session (sessTerminate).
int Disconnect(Sess_o* sess);
// The default negotiate hook: Identify, set-up, sign-on, authentication and
// the administrator's password reset, in this order.
int NegotiateSession(Sess_o* sess);
int scInitializeTheSession(Sess_o* sess);
int scIdentifyTheSession(Sess_o* sess);
// 0; 52 with the session open for a server-started session of a server with
// bit 40 whose password expired; any other failure closes the session.
int scSignOnTheSession(Sess_o* sess);
int scSignOnAsAdmin(Sess_o* sess, const char* name, const unsigned char* token,
                    uint16_t tokenLength);
int OpenRegistration(Sess_o* sess);
int LogonNewSession(Sess_o* sess);
// A second session to the local virtual server for the same options, or null.
Sess_o* CreateVSSession(Sess_o* sess);
Sess_o* getVSSession(Sess_o* sess);

// 1 asks CheckSession to load the server option set and the policy.
typedef int sessLoadPolicy_t;
// Keeps a signed-on session and logs on one that is not: 0 or Logon's code.
int CheckSession(Sess_o* sess, sessLoadPolicy_t load);

// ---- Authentication -------------------------------------------------------------------

int scSetUpAuthentication(Sess_o* sess);
int scAuthenticateTheSession(Sess_o* sess);
int scSetPassword(Sess_o* sess);
// The challenge-response exchanges. The server's proof is checked before the
// client answers its challenge: a server that cannot prove it knows the
// password gets nothing it could test guesses against (abort flag, 137).
// With both identities sent, both must prove themselves.
int Authenticate(Sess_o* sess);
int AuthenticateEx(Sess_o* sess);
// The default get-password hook.
int GetPassword(Sess_o* sess);
int PasswordExpired(Sess_o* sess);
int PasswordExpiredGenerate(Sess_o* sess);
int PasswordExpiredPrompt(Sess_o* sess);
int NewPassword(Sess_o* sess, const char* oldPassword, const char* newPassword);

// The password of the snapshot-manager flavour, which never prompts: empty
// until set (then GetPassword gives 137), never traced, wiped on replace and
// by clear. At most 64 characters are kept.
void sessSetSnapshotManagerPassword(const char* password);
void sessClearSnapshotManagerPassword();
// The same password for the repository's half of the exchange, copied into
// out (size bytes, terminated): its length, 0 when none is set.
size_t sessGetSnapshotManagerPassword(char* out, size_t size);

// The session's default encrypt hook: runs the get-password hook (its failure
// is returned), then enciphers the input with the key derived from the
// session password (encryptBufferWithPswd) under the session cipher
// (attribute 79) and the server character set (attribute 10). The flag and
// the key are not used. 0 or the cipher's code; 109 without a session.
int scPswdEncrypt(Sess_o* sess, unsigned char* in, uint32_t inLength, unsigned char* out,
                  uint32_t* outLength, uint8_t flag, unsigned char* key);
// The decrypt hook, the same with decryptBufferWithPswd.
int scPswdDecrypt(Sess_o* sess, unsigned char* in, uint32_t inLength, unsigned char* out,
                  uint32_t* outLength, uint8_t flag, unsigned char* key);

// Enciphers the input with a key derived from the password: the text is
// upper-cased (7-bit) and converted to the character set (a change only for
// an EBCDIC server), a cipher of the given type turns it into a key
// (utEncKey) and enciphers with it (cipherData). The password itself is never
// changed and every work copy is wiped. 0, the cipher's code, new_Crypto's
// code, or 109 for a missing or over-long password (more than 64
// characters).
int encryptBufferWithPswd(uint8_t cipherType, const char* password, const unsigned char* in,
                          uint32_t inLength, unsigned char* out, uint32_t* outLength,
                          uint8_t charSet);
// The same, deciphering.
int decryptBufferWithPswd(uint8_t cipherType, const char* password, const unsigned char* in,
                          uint32_t inLength, unsigned char* out, uint32_t* outLength,
                          uint8_t charSet);
