/*
 * Takes a client session from first contact with its server to an authenticated state, and
 * replaces passwords that have expired or that the user wants changed. Logon prepares an
 * uninitialised session, collects names and password from the front end, then loops over OpenSess
 * and picks from the return code whether to register, change the password or try again.
 * NegotiateSession holds the order of a sign-on: identify, settle the identity, sign on, prove
 * both sides by challenge and response, reset the node password if needed. The steps pass state
 * through session attributes, above all kAttrDetail, kAttrIdentityKind and kAttrAuthIdentity,
 * which one step writes and later ones read.
 */
#include "common/comm/logon.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/comm/crypto.h"
#include "common/comm/key_ring.h"
#include "common/comm/session.h"
#include "common/core/bounded_copy.h"
#include "common/core/cstring.h"
#include "common/core/frontend_hooks.h"
#include "common/core/secure_wipe.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/password_file.h"
#include "common/platform/process.h"
#include "common/platform/setuid.h"
#include "common/verbs/access_verbs.h"
#include "common/verbs/auth_verbs.h"
#include "common/verbs/code_sets.h"
#include "common/verbs/event_log.h"
#include "common/verbs/retrieval_verbs.h"
#include "common/verbs/session_verbs.h"

namespace {
constexpr int kRcInvalidParm = 109;
constexpr int kRcProtocol = 136;
constexpr int kRcAuthFailed = 137;
constexpr int kRcPswdNotDelivered = 168;
constexpr int kRcExpired = 52;
constexpr int kRcNotRegistered = 53;
constexpr int kRcNoNewSession = 58;
constexpr int kRcNodeRefused = 61;
constexpr int kRcUserIdGone = 71;
constexpr int kRcIdLocked = 80;
constexpr int kRcSchedPing = 307;
constexpr int kRcAuthOffPrompted = 309;
constexpr int kRcNoNodeName = 407;
constexpr int kRcUserNotRegistered = 940;
constexpr int kRcStorageAgent = 961;
constexpr int kRcWrongDetail = 131;
constexpr int kRcLoginAbandoned = 101;
// Logon retries while ++attempts is below this. Failures count 1, 2, 3, and the third is no longer
// below 3, so its loop makes at most three passes whatever mix of errors occurs.
constexpr int kMaxAttempts = 3;

// The session password holds at most 64 characters; the work buffer has room
// for them and the terminator with some to spare, as the session's own does.
constexpr size_t kPswdWorkSize = 71;
constexpr size_t kMaxPasswordLength = 64;
// Room for kMaxPasswordLength characters and the terminator: 64 + 1.
constexpr size_t kLocalPswdSize = 65;

// Session attributes.
constexpr uint8_t kAttrStartedBy = 4;
constexpr uint8_t kAttrNodeName = 5;
constexpr uint8_t kAttrOwner = 8;
constexpr uint8_t kAttrCodeSet = 10;
constexpr uint8_t kAttrAuthOn = 16;
constexpr uint8_t kAttrSessionType = 19;
constexpr uint8_t kAttrRegMethod = 21;
constexpr uint8_t kAttrIdentityType = 22;
constexpr uint8_t kAttrKeyUsed = 23;
constexpr uint8_t kAttrLastAccess = 30;
// Set when a sign-on exchange is broken off halfway. It has to be set before Logoff, because it
// decides how the session is closed.
constexpr uint8_t kAttrAbort = 31;
constexpr uint8_t kAttrServerType = 33;
constexpr uint8_t kAttrServerName = 34;
constexpr uint8_t kAttrQueryOwner = 39;
constexpr uint8_t kAttrLargeVerbs = 40;
constexpr uint8_t kAttrAuthorities = 49;
constexpr uint8_t kAttrStopRetrying = 52;
// Which identity the client signs on with, as worked out by scSetUpAuthentication: 1 the node, 2 a
// user id that differs from the node name, 3 a user id equal to the node name.
constexpr uint8_t kAttrIdentityKind = 53;
// Which identity the server accepted: 0 none, 1 the node, 2 the user id, 3 both. It uses the same
// numbers as kAttrIdentityKind, so one can be copied to the other when there is no separate result
// for each identity.
constexpr uint8_t kAttrAuthIdentity = 54;
constexpr uint8_t kAttrUserAuth = 55;
// Why the last sign-on ended as it did: 0 authentication failed, 1 the exchange went through, 2
// the node password expired, 3 the user id's expired, 4 both are to be changed, 5 to 7 the user id
// was not registered, was refused or is gone. The password change and the retry logic choose their
// path by it.
constexpr uint8_t kAttrDetail = 56;
constexpr uint8_t kAttrUserId = 57;
constexpr uint8_t kAttrSecondary = 58;
constexpr uint8_t kAttrAffinity = 59;
constexpr uint8_t kAttrPath = 61;
constexpr uint8_t kAttrApiNodeName = 63;
// Records that the server ran without authentication. NewPassword reads it to add a notice after a
// successful change.
constexpr uint8_t kAttrNoPassword = 67;
constexpr uint8_t kAttrCanPrompt = 70;
constexpr uint8_t kAttrSchedPing = 71;
constexpr uint8_t kAttrProxyActive = 74;
constexpr uint8_t kAttrCipher = 79;
constexpr uint8_t kAttrIdentifyOnly = 90;

// Server capability bits.
constexpr uint8_t kFuncLargeVerbs = 5;
constexpr uint8_t kFuncSignOnEnhanced = 6;
constexpr uint8_t kFuncUserSignOn = 10;
constexpr uint8_t kFuncDatabase = 16;
constexpr uint8_t kFuncStorageAgent = 21;
constexpr uint8_t kFuncKeepExpiredOpen = 40;

// Session types.
constexpr uint8_t kTypeOpenReg = 2;
constexpr uint8_t kTypeVerifierUpdate = 3;
constexpr uint8_t kTypeBackup = 4;
constexpr uint8_t kTypeScheduled = 5;
// The order of values matters: code here tests for "kTypeAdmin or above", which takes in kTypeOdbc
// (7) and kTypeAdminUpdate (8) as well.
constexpr uint8_t kTypeAdmin = 6;
constexpr uint8_t kTypeAdminUpdate = 8;
constexpr uint8_t kTypeOdbc = 7;

constexpr uint8_t kIdentityAdmin = 1;
constexpr uint8_t kIdentityNode = 2;
constexpr uint16_t kCommMethodLocalVs = 5;
constexpr uint8_t kPathLanFree = 1;
constexpr uint8_t kPathLocalVs = 2;

// The snapshot-manager password: guarded, never traced, wiped on replace.
std::mutex snapshotMutex;
// Holds at most 64 characters and a terminator. An empty first byte means that no password is
// configured.
char snapshotPassword[kLocalPswdSize] = {};


// The result may be null, so callers test it before use.
clientOptions* optionsOf(Sess_o* sess) { return sess->sessOptions; }

int passwordGenerate(Sess_o* sess) {
  clientOptions* options = optionsOf(sess);
  return options != nullptr && options->passwordAccess == kPwGenerate;
}

// Never null. With options present the pointer leads into them, so a later write to
// options->nodeName shows through it; copy the text if the old name is still needed.
const char* optNodeName(Sess_o* sess) {
  clientOptions* options = optionsOf(sess);
  return options != nullptr ? options->nodeName : "";
}

bool usesPasswordFile(Sess_o* sess) { return sess->pswdFInfo != nullptr; }

// Both 1 and 2 count here, whereas PasswordExpired singles out the value 1 alone.
bool startedByServer(Sess_o* sess) {
  uint8_t by = sess->sessGetUint8(kAttrStartedBy);
  return by == 1 || by == 2;
}

// The attribute is a pointer to the ping data that NegotiateSession hands to cuProcessSchedPing;
// its mere presence marks the session as a scheduler ping.
bool schedulePingPending(Sess_o* sess) { return sess->sessGetVoid(kAttrSchedPing) != nullptr; }

// Raises the process's privileges for the password-file handling and drops
// them again on every way out, so that raises and drops stay balanced.
class PrivilegeScope {
 public:
  // With raise false the whole scope does nothing, so callers can declare it unconditionally.
  explicit PrivilegeScope(bool raise) : raised(raise) {
    if (raised) psExtPEnable();
  }
  ~PrivilegeScope() { drop(); }
  void drop() {
    if (!raised) return;
    // Cleared before the call so that the destructor, which runs after an explicit drop, finds
    // nothing left to undo.
    raised = false;
    int rc = psExtPDisable();
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__, "Eff uid after disable = %d, rc=%d.\n",
               static_cast<int>(geteuid()), rc);
  }
  // A copy would carry its own raised flag and lower the privileges a second time.
  PrivilegeScope(const PrivilegeScope&) = delete;
  PrivilegeScope& operator=(const PrivilegeScope&) = delete;

 private:
  // True as long as a raise is still waiting for its matching drop.
  bool raised;
};

// A password work buffer that is wiped however the function ends.
template <size_t N>
struct WipedBuffer {
  // The zero fill doubles as the terminator: copying fewer than N bytes into it always leaves a
  // proper string.
  char text[N] = {};
  ~WipedBuffer() { core::secureWipe(text, sizeof text); }
};

// The counterpart for keys and protocol messages, which are raw bytes with explicit lengths and no
// terminator.
template <size_t N>
struct WipedBytes {
  unsigned char bytes[N] = {};
  ~WipedBytes() { core::secureWipe(bytes, sizeof bytes); }
};

// A one-way notice: the callback's answer is dropped, so a front end cannot influence the flow
// here. The name may be null for statuses that concern no particular node.
void reportStatus(uint16_t status, const char* name) {
  loginStruct_t login{};
  login.name = name;
  login.statusCode = status;
  gsLoginCallback(kLoginReportStatus, &login);
}

// Compares without stopping at the first difference.
bool sameBytes(const unsigned char* a, const unsigned char* b, size_t length) {
  // Each differing bit is ORed in and can never be cleared again. For instance 0x41 against 0x43
  // adds 0x02, so the result stays unequal however well the other bytes match. A length of 0
  // counts as equal.
  unsigned char diff = 0;
  for (size_t i = 0; i < length; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// With an empty user id, AuthenticateEx sends the node's message only, so the next sign-on goes on
// as the node alone.
void wipeUserId(Sess_o* sess) {
  char empty[1] = {};
  sess->sessSetString(kAttrUserId, empty);
}

// Deletes the cipher object on every return path. A failed new_Crypto leaves the pointer null and
// nothing is deleted.
struct CryptoOwner {
  Crypto* crypto = nullptr;
  ~CryptoOwner() {
    if (crypto != nullptr) delete_Crypto(crypto);
  }
};

int bufferWithPswd(uint8_t direction, uint8_t cipherType, const char* password,
                   const unsigned char* in, uint32_t inLength, unsigned char* out,
                   uint32_t* outLength, uint8_t charSet) {
  // Derives a key from the password and runs the cipher over the buffer; direction 1 encrypts and
  // 0 decrypts. Both directions must use the same character set and cipher type, or the keys will
  // not agree. Callers in this file put the capacity of out into *outLength beforehand and read
  // the produced length from it afterwards.
  if (password == nullptr) return kRcInvalidParm;
  // Looking one character past the limit is enough to spot an over-long password without scanning
  // further: 64 characters pass, while 65 or more give 65 and are refused.
  size_t length = strnlen(password, kMaxPasswordLength + 1);
  if (length > kMaxPasswordLength) return kRcInvalidParm;
  WipedBuffer<kPswdWorkSize> work;
  memcpy(work.text, password, length);
  // Folding the case first makes the key independent of how the password was typed. The conversion
  // that follows works in place, and the key is then taken from the same number of bytes.
  StrUpper7Bit(work.text);
  Cvt2ServerCS(charSet, reinterpret_cast<uint8_t*>(work.text), static_cast<uint32_t>(length));

  int rc = 0;
  CryptoOwner owner;
  owner.crypto = new_Crypto(cipherType, &rc);
  // The factory reports its reason through rc, which is returned as it is.
  if (owner.crypto == nullptr) return rc;
  WipedBytes<16> key;
  rc = owner.crypto->utEncKey(reinterpret_cast<const unsigned char*>(work.text),
                              static_cast<uint32_t>(length), key.bytes);
  if (rc == 0) rc = owner.crypto->cipherData(direction, key.bytes, in, inLength, out, outLength);
  return rc;
}

// Shared body of the two session hooks. It makes sure that the session has a password, then lets
// bufferWithPswd do the work with the session's cipher type and code set.
int sessPswdCrypt(uint8_t direction, Sess_o* sess, unsigned char* in, uint32_t inLength,
                  unsigned char* out, uint32_t* outLength) {
  if (sess == nullptr) return kRcInvalidParm;
  // The hook runs before the buffer is read because it may be what fills it, as GetPassword does.
  // If it fails, nothing is encrypted and its code goes back to the caller.
  if (sess->getPasswordHook != nullptr) {
    int rc = sess->getPasswordHook(sess);
    if (rc != 0) return rc;
  }
  WipedBuffer<kPswdWorkSize> work;
  const char* password = sess->sessPasswordBuffer();
  // Copies 64 characters at most into a zeroed buffer of 71, so the text stays terminated even
  // when the source has no terminator within that limit.
  memcpy(work.text, password, strnlen(password, kMaxPasswordLength));
  return bufferWithPswd(direction, sess->sessGetUint8(kAttrCipher), work.text, in, inLength, out,
                        outLength, sess->sessGetUint8(kAttrCodeSet));
}

// Both sides must agree: the session has to ask for user authentication and the server has to
// support signing on with a user id. Otherwise the node name is the only identity.
bool userIdMode(Sess_o* sess) {
  return sess->sessGetBool(kAttrUserAuth) && sess->sessTestFuncMap(kFuncUserSignOn);
}

// Removes the stored password for this node and server, so that a refused one is not picked up
// from the file again. Does nothing without options, since the file's place is derived from them.
void deleteStoredPassword(Sess_o* sess) {
  clientOptions* options = optionsOf(sess);
  if (options == nullptr) return;
  char path[kPswdPathSize] = {};
  psSetPswdFileOption(options->passwordDir, nullptr, path);
  WipedBuffer<kLocalPswdSize> buffer;
  dsDeletePasswordRecord(sess->pswdFInfo, kPswdTypeServer, buffer.text,
                         sess->sessGetString(kAttrNodeName),
                         psGetServerName(sess->sessGetString(kAttrServerName), options->serverName),
                         options->passwordDir, nullptr, path);
}

}  // namespace

// ---- Password hooks and the buffer functions ---------------------------------------------

void sessSetSnapshotManagerPassword(const char* password) {
  std::lock_guard<std::mutex> lock(snapshotMutex);
  // Wiping the whole buffer first keeps the tail of a longer old password from surviving behind a
  // shorter new one. A null argument stops after the wipe, which is how the clear function works.
  core::secureWipe(snapshotPassword, sizeof snapshotPassword);
  if (password != nullptr) core::copyBounded(snapshotPassword, sizeof snapshotPassword, password);
}

void sessClearSnapshotManagerPassword() { sessSetSnapshotManagerPassword(nullptr); }

size_t sessGetSnapshotManagerPassword(char* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  std::lock_guard<std::mutex> lock(snapshotMutex);
  core::copyBounded(out, size, snapshotPassword);
  // Measured on the caller's buffer, so it counts what was handed over, not what is stored. It is
  // 0 if no password is configured or out cannot take anything.
  return strlen(out);
}

int encryptBufferWithPswd(uint8_t cipherType, const char* password, const unsigned char* in,
                          uint32_t inLength, unsigned char* out, uint32_t* outLength,
                          uint8_t charSet) {
  // Direction 1 selects encryption in the shared routine.
  return bufferWithPswd(1, cipherType, password, in, inLength, out, outLength, charSet);
}

int decryptBufferWithPswd(uint8_t cipherType, const char* password, const unsigned char* in,
                          uint32_t inLength, unsigned char* out, uint32_t* outLength,
                          uint8_t charSet) {
  // Direction 0 selects decryption; password, cipher type and character set must be those used to
  // encrypt.
  return bufferWithPswd(0, cipherType, password, in, inLength, out, outLength, charSet);
}

// Takes the argument list with which the authentication routines call encryptHook. The last two
// arguments are ignored, because cipher type and code set come from the session.
int scPswdEncrypt(Sess_o* sess, unsigned char* in, uint32_t inLength, unsigned char* out,
                  uint32_t* outLength, uint8_t, unsigned char*) {
  return sessPswdCrypt(1, sess, in, inLength, out, outLength);
}

int scPswdDecrypt(Sess_o* sess, unsigned char* in, uint32_t inLength, unsigned char* out,
                  uint32_t* outLength, uint8_t, unsigned char*) {
  return sessPswdCrypt(0, sess, in, inLength, out, outLength);
}

// Makes sure the session holds a password, trying the cheapest source first: the configured
// snapshot-manager password, then one already in the session, and only then a prompt. Returns 0
// only if the session holds a password.
int GetPassword(Sess_o* sess) {
  if (sess == nullptr) return kRcInvalidParm;
  clientOptions* options = optionsOf(sess);
  if (options != nullptr && options->optIsBlinkcopyManager()) {
    // This flavour never prompts: its configured password or nothing.
    std::lock_guard<std::mutex> lock(snapshotMutex);
    // The lock is held until the session has been given the password, so a concurrent change
    // cannot slip in between the test and the copy.
    if (snapshotPassword[0] == '\0') return kRcAuthFailed;
    sess->sessSetPassword(snapshotPassword);
    return 0;
  }
  if (sess->sessPasswordBuffer()[0] != '\0') return 0;
  loginStruct_t login{};
  if (userIdMode(sess)) {
    const char* user = sess->sessGetString(kAttrUserId);
    // Prompts for the identity that the password belongs to: the user id if one is set, otherwise
    // the node name.
    login.name = user[0] != '\0' ? user : optNodeName(sess);
    login.userIdFlag = 1;
  } else {
    login.name = optNodeName(sess);
  }
  // The front end writes straight into the session's own buffer, which is why the text is tested
  // there and then stored again below.
  login.passwordBuffer = sess->sessPasswordBuffer();
  login.passwordCapacity = kLoginPasswordCapacity;
  login.frontEndContext = sess->frontEndContext;
  int rc = gsLoginCallback(kLoginAskPassword, &login);
  if (rc != 0) return rc;
  // No password given: nothing to prove the identity with.
  if (sess->sessPasswordBuffer()[0] == '\0') return kRcAuthFailed;
  // The setter wipes its target before it copies, so handing it the session's own buffer would
  // lose the password. The detour also gives the typed text the setter's usual upper-casing.
  WipedBuffer<kLocalPswdSize> typed;
  core::copyBounded(typed.text, sizeof typed.text, sess->sessPasswordBuffer());
  sess->sessSetPassword(typed.text);
  return 0;
}

// ---- The challenge-response ----------------------------------------------------------------

int Authenticate(Sess_o* sess) {
  // Mutual proof in three messages. The client sends random X1 and X2 encrypted under the
  // password; the server answers with Y1 and Y2 encrypted under X1; the client returns Y2
  // encrypted under X1. Only a server that knows the password can read X1 and X2 and so answer
  // with Y1 equal to X2. The server's verdict is read later by scAuthenticateTheSession.
  if (sess == nullptr) return kRcInvalidParm;
  int rc = 0;
  CryptoOwner owner;
  owner.crypto = new_Crypto(sess->sessGetUint8(kAttrCipher), &rc);
  if (owner.crypto == nullptr) return rc;
  Crypto* crypto = owner.crypto;
  uint32_t k = crypto->getKeySize();
  // The message holds two keys side by side, so its 16 bytes require a key size of at most 8. With
  // k = 8, X1 fills bytes 0 to 7 and X2 bytes 8 to 15.
  WipedBytes<16> x1, x2, message, y;
  WipedBytes<kAuthMsgMax> cipher, plain, token;
  crypto->utRandKey(x1.bytes);
  crypto->utRandKey(x2.bytes);
  // X1 becomes the session key before the server has proved itself, which is why a failed proof
  // wipes it again.
  memcpy(sess->sessionKey, x1.bytes, sizeof sess->sessionKey);
  memcpy(message.bytes, x1.bytes, k);
  memcpy(message.bytes + k, x2.bytes, k);
  // Capacity on the way in, produced length on the way out.
  uint32_t cipherLength = sizeof cipher.bytes;
  rc = sess->encryptHook(sess, message.bytes, 2 * k, cipher.bytes, &cipherLength, 0, nullptr);
  if (rc != 0) return rc;
  if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "Authenticate: sending the challenge\n");
  rc = cuSignOnAuth(sess, cipher.bytes, static_cast<uint16_t>(cipherLength));
  if (rc != 0) {
    if (TR_SESSION) trPrintf(__FILE__, __LINE__, "Authenticate: Error %d sending SignOnAuth\n", rc);
    return rc;
  }
  uint16_t answerLength = 0;
  // The answer overwrites the challenge in the same buffer, which is no longer needed once it has
  // been sent.
  rc = cuGetSignOnAuth(sess, cipher.bytes, &answerLength);
  if (rc != 0) {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__, "Authenticate: Error %d receiving SignOnAuth\n", rc);
    return rc;
  }
  uint32_t plainLength = sizeof plain.bytes;
  rc = crypto->cipherData(0, x1.bytes, cipher.bytes, answerLength, plain.bytes, &plainLength);
  // A shorter answer cannot hold both Y1 and Y2, so it is treated like a failed decryption even
  // when rc is 0.
  if (rc != 0 || plainLength < 2 * k) {
    if (TR_SESSION) trPrintf(__FILE__, __LINE__, "Error %d decrypting auth msg\n", rc);
    // The exchange is broken off: nothing more goes to this server.
    sess->sessSetUint8(kAttrAbort, 1);
    return kRcAuthFailed;
  }
  // Y1 must be X2 before the server gets anything more.
  if (!sameBytes(plain.bytes, x2.bytes, k)) {
    if (TR_SESSION) trPrintf(__FILE__, __LINE__, "Authenticate: the server's proof does not match\n");
    // The abort flag must be in place before the caller logs off. Detail 0 makes the next
    // scSetUpAuthentication treat this as an earlier failure.
    sess->sessSetUint8(kAttrAbort, 1);
    sess->sessSetUint8(kAttrDetail, 0);
    core::secureWipe(sess->sessionKey, sizeof sess->sessionKey);
    return kRcAuthFailed;
  }
  // The second half is Y2. It is sent back only now, after the first half has been found to match.
  memcpy(y.bytes, plain.bytes + k, k);
  uint32_t tokenLength = sizeof token.bytes;
  rc = crypto->cipherData(1, x1.bytes, y.bytes, k, token.bytes, &tokenLength);
  if (rc != 0) {
    if (TR_SESSION) trPrintf(__FILE__, __LINE__, "Error %d encrypting YToken\n", rc);
    // The exchange is broken off: nothing more goes to this server.
    sess->sessSetUint8(kAttrAbort, 1);
    return kRcAuthFailed;
  }
  rc = cuSignOnAuth(sess, token.bytes, static_cast<uint16_t>(tokenLength));
  if (rc != 0) {
    if (TR_SESSION) trPrintf(__FILE__, __LINE__, "Authenticate: Error %d sending the response\n", rc);
    return rc;
  }
  // Set after the last message has gone out, so an exchange that breaks off early never reports a
  // key in use.
  sess->sessSetUint8(kAttrKeyUsed, 1);
  sess->sessSetUint8(kAttrDetail, 1);
  pswdFCleanUp(sess);
  return 0;
}

// The same exchange as Authenticate, but for a node, a user id, or both in a single message. X1
// and X2 are shared by both parts, so one session key results whichever identities take part.
int AuthenticateEx(Sess_o* sess) {
  if (sess == nullptr) return kRcInvalidParm;
  const char* user = sess->sessGetString(kAttrUserId);
  bool withUser = user[0] != '\0';
  // No user id sends the node alone, a user id equal to the node name sends both, and any other
  // user id is sent alone. For node ALPHA, user ALPHA gives two parts and user BETA gives only the
  // user part.
  bool withNode = !withUser || strcmp(user, sess->sessGetString(kAttrNodeName)) == 0;
  int rc = 0;
  CryptoOwner owner;
  owner.crypto = new_Crypto(sess->sessGetUint8(kAttrCipher), &rc);
  if (owner.crypto == nullptr) {
    pswdFCleanUp(sess);
    return rc;
  }
  Crypto* crypto = owner.crypto;
  uint32_t k = crypto->getKeySize();
  WipedBytes<16> x1, x2, message, yNode, yUser;
  WipedBytes<kAuthMsgMax> nodeMsg, userMsg, nodePlain, userPlain, nodeToken, userToken;
  crypto->utRandKey(x1.bytes);
  crypto->utRandKey(x2.bytes);
  memcpy(sess->sessionKey, x1.bytes, sizeof sess->sessionKey);
  memcpy(message.bytes, x1.bytes, k);
  memcpy(message.bytes + k, x2.bytes, k);
  // A length of 0 stands for an identity that is not being sent; the same convention is used for
  // the tokens further down.
  uint32_t nodeLength = 0, userLength = 0;
  if (withNode) {
    nodeLength = sizeof nodeMsg.bytes;
    rc = sess->encryptHook(sess, message.bytes, 2 * k, nodeMsg.bytes, &nodeLength, 0, nullptr);
    if (rc != 0) {
      if (TR_SESSION) trPrintf(__FILE__, __LINE__, "sessPswdEncrypt returned %d\n", rc);
      return rc;
    }
  }
  if (withUser) {
    userLength = sizeof userMsg.bytes;
    rc = sess->encryptHook(sess, message.bytes, 2 * k, userMsg.bytes, &userLength, 0, nullptr);
    if (rc != 0) {
      if (TR_SESSION) trPrintf(__FILE__, __LINE__, "sessPswdEncrypt returned %d\n", rc);
      return rc;
    }
  }
  rc = cuSignOnAuthEx(sess, nodeMsg.bytes, static_cast<uint16_t>(nodeLength), userMsg.bytes,
                      static_cast<uint16_t>(userLength));
  if (rc != 0) {
    if (TR_SESSION) trPrintf(__FILE__, __LINE__, "AuthenticateEx: Error %d sending SignOnAuthEx\n", rc);
    pswdFCleanUp(sess);
    return rc;
  }
  uint16_t nodeAnswer = 0, userAnswer = 0;
  // The answers replace the challenges in the same two buffers.
  rc = cuGetSignOnAuthEx(sess, nodeMsg.bytes, &nodeAnswer, userMsg.bytes, &userAnswer);
  if (rc != 0) {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__, "AuthenticateEx: Error %d receiving SignOnAuthEx\n", rc);
    return rc;
  }
  // Every identity sent must prove that the server knows its password.
  bool proven = true;
  uint32_t nodePlainLength = sizeof nodePlain.bytes, userPlainLength = sizeof userPlain.bytes;
  if (withNode) {
    rc = crypto->cipherData(0, x1.bytes, nodeMsg.bytes, nodeAnswer, nodePlain.bytes,
                            &nodePlainLength);
    if (rc != 0) {
      if (TR_SESSION) trPrintf(__FILE__, __LINE__, "Error %d decrypting authBuffNode\n", rc);
      proven = false;
    } else if (nodePlainLength < 2 * k || !sameBytes(nodePlain.bytes, x2.bytes, k)) {
      proven = false;
    }
  }
  // Once the node's proof has failed, the user's answer is not even decrypted: a single failure
  // settles the outcome.
  if (withUser && proven) {
    rc = crypto->cipherData(0, x1.bytes, userMsg.bytes, userAnswer, userPlain.bytes,
                            &userPlainLength);
    if (rc != 0) {
      if (TR_SESSION) trPrintf(__FILE__, __LINE__, "Error %d decrypting authBuffUser\n", rc);
      proven = false;
    } else if (userPlainLength < 2 * k || !sameBytes(userPlain.bytes, x2.bytes, k)) {
      proven = false;
    }
  }
  if (!proven) {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__, "AuthenticateEx: the server's proof does not match\n");
    sess->sessSetUint8(kAttrAbort, 1);
    sess->sessSetUint8(kAttrDetail, 0);
    // Unlike Authenticate, this also drops the session password, so the next attempt has to obtain
    // one afresh.
    sess->sessClearPassword();
    core::secureWipe(sess->sessionKey, sizeof sess->sessionKey);
    return kRcAuthFailed;
  }
  // Neither token is built until every identity sent has been proven, so a server that fails one
  // proof receives no answer for the other.
  uint32_t nodeTokenLength = 0, userTokenLength = 0;
  if (withNode) {
    // Each identity has its own Y2, taken from the second half of its own answer, so the two
    // tokens must not be mixed up.
    memcpy(yNode.bytes, nodePlain.bytes + k, k);
    nodeTokenLength = sizeof nodeToken.bytes;
    rc = crypto->cipherData(1, x1.bytes, yNode.bytes, k, nodeToken.bytes, &nodeTokenLength);
    if (rc != 0) {
      if (TR_SESSION) trPrintf(__FILE__, __LINE__, "Error %d encrypting YTokenNode\n", rc);
      // The exchange is broken off: nothing more goes to this server.
      sess->sessSetUint8(kAttrAbort, 1);
      return kRcAuthFailed;
    }
  }
  if (withUser) {
    memcpy(yUser.bytes, userPlain.bytes + k, k);
    userTokenLength = sizeof userToken.bytes;
    rc = crypto->cipherData(1, x1.bytes, yUser.bytes, k, userToken.bytes, &userTokenLength);
    if (rc != 0) {
      if (TR_SESSION) trPrintf(__FILE__, __LINE__, "Error %d encrypting YTokenUser\n", rc);
      // The exchange is broken off: nothing more goes to this server.
      sess->sessSetUint8(kAttrAbort, 1);
      return kRcAuthFailed;
    }
  }
  rc = cuSignOnAuthEx(sess, nodeToken.bytes, static_cast<uint16_t>(nodeTokenLength),
                      userToken.bytes, static_cast<uint16_t>(userTokenLength));
  if (rc != 0) {
    pswdFCleanUp(sess);
    return rc;
  }
  sess->sessSetUint8(kAttrKeyUsed, 1);
  sess->sessSetUint8(kAttrDetail, 1);
  pswdFCleanUp(sess);
  return 0;
}

// ---- Set-up, result and the administrator's reset ----------------------------------------------

int scSetUpAuthentication(Sess_o* sess) {
  // Settles who signs on and with what password before any sign-on message is sent, prompting if
  // something is missing. The result is left in the session and the options: node name, user id,
  // password and kAttrIdentityKind.
  if (sess == nullptr) return kRcInvalidParm;
  // Without user authentication the node is the only possible identity, and there is nothing to
  // ask.
  if (!sess->sessGetBool(kAttrUserAuth)) {
    sess->sessSetUint8(kAttrIdentityKind, 1);
    return 0;
  }
  clientOptions* options = optionsOf(sess);
  uint8_t type = sess->sessGetUint8(kAttrSessionType);
  bool typeBackup = type == kTypeBackup || type == kTypeScheduled;
  bool generate = passwordGenerate(sess) != 0;
  bool fileAccess = psGetpswdA() != 0;
  // A backup or scheduled session on a server that supports it uses a user id, except when
  // passwords are generated and this process may not use the password file.
  bool userMode = sess->sessTestFuncMap(kFuncUserSignOn) && typeBackup && !(generate && !fileAccess);
  bool mayPrompt = true;
  // Generated passwords restrict prompting. Without access to the file, neither kind of session
  // may prompt; with access, both may. For example, generate with fileAccess false gives false on
  // this line for a backup session and on the next for an administrative one.
  if (typeBackup && generate && !fileAccess) mayPrompt = false;
  if (!typeBackup && generate) mayPrompt = fileAccess;
  // A local backup set or an identify-only session keeps its names and password untouched.
  if ((options != nullptr && options->localBackupSet) || sess->sessGetBool(kAttrIdentifyOnly))
    return 0;

  // The prompts work on copies, so a login that is abandoned leaves the session and the options as
  // they were.
  WipedBuffer<kLocalPswdSize> userWork, pswdWork, nodeWork;
  if (userMode) core::copyBounded(userWork.text, sizeof userWork.text, sess->sessGetString(kAttrUserId));
  core::copyBounded(pswdWork.text, sizeof pswdWork.text, sess->sessPasswordBuffer());
  core::copyBounded(nodeWork.text, sizeof nodeWork.text, optNodeName(sess));

  // Authenticate and scAuthenticateTheSession write 0 when authentication fails and Authenticate
  // writes 1 when it goes through, so this recognises a repeat attempt.
  bool failedBefore = sess->sessGetUint8(kAttrDetail) == 0;
  bool prompt = false;
  // With a password at hand, only a missing node name is worth a prompt. After a failure, a
  // missing node name or, in user mode, a missing user id is. In the remaining case a backup
  // session asks if no identity has been accepted yet.
  if (pswdWork.text[0] != '\0') {
    prompt = nodeWork.text[0] == '\0';
  } else if (failedBefore) {
    prompt = nodeWork.text[0] == '\0' || (userMode && userWork.text[0] == '\0');
  } else {
    prompt = typeBackup && sess->sessGetUint8(kAttrAuthIdentity) == 0;
  }
  // Where the process itself cannot prompt, the session's own setting replaces the rule worked out
  // above instead of narrowing it.
  if (!psCanPrompt()) mayPrompt = sess->sessGetBool(kAttrCanPrompt) != 0;

  if (prompt && mayPrompt) {
    loginStruct_t login{};
    login.nodeBuffer = nodeWork.text;
    login.nodeCapacity = kLoginNameCapacity;
    login.userIdBuffer = userWork.text;
    login.userIdCapacity = kLoginNameCapacity;
    login.passwordBuffer = pswdWork.text;
    login.passwordCapacity = kLoginPasswordCapacity;
    // A generated password is not known to the user, so the dialog does not ask for it.
    login.passwordPrompt = generate ? 0 : 1;
    login.authFailed = failedBefore ? 1 : 0;
    login.frontEndContext = sess->frontEndContext;
    int request = kLoginAgain;
    if (userMode) {
      // Graphical and prompting front ends start with the node name as the suggested user id, so
      // the common case needs no typing.
      if (userWork.text[0] == '\0' &&
          (sess->clientType == GUIBackup || sess->sessGetBool(kAttrCanPrompt)))
        core::copyBounded(userWork.text, sizeof userWork.text, nodeWork.text);
      request = nodeWork.text[0] == '\0' && sess->sessGetBool(kAttrCanPrompt) ? kLoginAsOtherNode
                                                                              : kLoginWithUserId;
    }
    int rc = gsLoginCallback(request, &login);
    // Returns before anything has been written back, so the caller still has its old names and
    // password.
    if (rc == kRcLoginAbandoned) return rc;
    // A repeat attempt by this client needs a password, so if the first dialog brought none, it is
    // asked for on its own under the name just settled.
    if (sess->clientType == CLBackup && failedBefore && pswdWork.text[0] == '\0') {
      loginStruct_t ask{};
      ask.name = userWork.text[0] != '\0' ? userWork.text : nodeWork.text;
      ask.passwordBuffer = pswdWork.text;
      ask.passwordCapacity = kLoginPasswordCapacity;
      ask.frontEndContext = sess->frontEndContext;
      ask.userIdFlag = userMode ? 1 : 0;
      rc = gsLoginCallback(kLoginAskPassword, &ask);
      if (rc != 0) return rc;
    }
    if (options != nullptr && nodeWork.text[0] != '\0')
      core::copyBounded(options->nodeName, sizeof options->nodeName, nodeWork.text);
  }
  // With generated passwords the file is the source, so a password from the work buffer is stored
  // only after a failure, when the file's copy has already been refused.
  if (pswdWork.text[0] != '\0' && (!generate || failedBefore)) sess->sessSetPassword(pswdWork.text);

  if (!userMode) {
    sess->sessSetUint8(kAttrIdentityKind, 1);
  } else {
    // A user id given without a node name serves as the node name too.
    if (options != nullptr && options->nodeName[0] == '\0')
      core::copyBounded(options->nodeName, sizeof options->nodeName, userWork.text);
    if (!generate || failedBefore) {
      // The comparison below is case-sensitive, so both names are folded first. A typed "alpha"
      // against node ALPHA then compares equal and gives kind 3, not 2.
      StrUpper7Bit(userWork.text);
      if (options != nullptr) StrUpper7Bit(options->nodeName);
      sess->sessSetString(kAttrUserId, userWork.text[0] != '\0' ? userWork.text : optNodeName(sess));
    }
    uint8_t kind = 1;
    if (userWork.text[0] != '\0') kind = strcmp(userWork.text, optNodeName(sess)) == 0 ? 3 : 2;
    sess->sessSetUint8(kAttrIdentityKind, kind);
    // After a failure, the password obtained here is also the node's own, since both names are the
    // same. Marking the record lets the later pswdFCleanUp save it in place of the refused one.
    if (generate && failedBefore && kind == 3 && sess->pswdFInfo != nullptr)
      pswdFIsetWritePswd(sess->pswdFInfo);
  }
  if (type == kTypeVerifierUpdate || type == kTypeAdminUpdate) {
    // Update sessions may carry a node name chosen by their caller; PasswordExpiredPrompt, for
    // one, puts the user id there. Only an empty name is filled in, because overwriting it would
    // change the password of the wrong identity.
    if (sess->sessGetString(kAttrNodeName)[0] == '\0')
      sess->sessSetString(kAttrNodeName, optNodeName(sess));
  } else if (mayPrompt) {
    sess->sessSetString(kAttrNodeName, optNodeName(sess));
  }
  return 0;
}

namespace {

// The outcome of AuthResultEx by node result and user result.
int enhancedOutcome(Sess_o* sess, int node, int user, const nfDate& nodeDate,
                    const nfDate& userDate) {
  // Records one row of the table below and returns its code. A negative detail leaves kAttrDetail
  // alone and a null date leaves the last access date alone. An identity of 1 also sets the
  // authorities, since only the node was accepted.
  auto set = [&](int detail, int identity, const nfDate* date, int rc) {
    if (detail >= 0) sess->sessSetUint8(kAttrDetail, static_cast<uint8_t>(detail));
    sess->sessSetUint8(kAttrAuthIdentity, static_cast<uint8_t>(identity));
    if (identity == 1) sess->sessSetUint16(kAttrAuthorities, 2);
    if (date != nullptr) sess->sessSetDate(kAttrLastAccess, date);
    return rc;
  };
  constexpr int kKeep = -1;
  // These two codes do not undo the identification: the identity is recorded as accepted, and the
  // code still goes back to the caller.
  bool userOther = user == 74 || user == 75;
  if (node == 0) {
    if (user == 0) return set(kKeep, 3, &nodeDate, 0);
    // The node is accepted but the user's password has expired. Both identities are recorded with
    // detail 4, so node 0 and user 52 return 52 and the change covers both passwords.
    if (user == kRcExpired) return set(4, 3, &nodeDate, kRcExpired);
    if (user == kRcIdLocked) return set(kKeep, 1, &nodeDate, kRcIdLocked);
    if (userOther) return set(kKeep, 3, &nodeDate, user);
    return set(kKeep, 1, &nodeDate, 0);  // user 137: the node alone
  }
  if (node == kRcExpired) {
    // The user id carries the sign-on although the node's password has expired. Identity 2 is also
    // what lets scSetPassword reset the node's password afterwards.
    if (user == 0) return set(kKeep, 2, &userDate, 0);
    if (user == kRcExpired) return set(4, 3, &nodeDate, kRcExpired);
    if (userOther) return set(kKeep, 2, &userDate, user);
    return set(2, 1, &nodeDate, kRcExpired);  // user 80 or 137
  }
  // A refused node settles the matter, whatever the result for the user id.
  if (node == kRcNodeRefused) return set(0, 0, nullptr, kRcAuthFailed);
  // node 137
  if (user == 0) return set(kKeep, 2, &userDate, 0);
  // Detail 3 marks the user id's password alone as expired, which sends PasswordExpired to the
  // prompt even when a password file is in use.
  if (user == kRcExpired) return set(3, 2, &userDate, kRcExpired);
  if (userOther) return set(kKeep, 2, &userDate, user);
  return set(0, 0, nullptr, kRcAuthFailed);
}

}  // namespace

// Runs the exchange that suits the server, then reads its verdict and stores which identity was
// accepted. Once the session type has been checked, every failure closes the session, so callers
// need no further Logoff.
int scAuthenticateTheSession(Sess_o* sess) {
  if (sess == nullptr) return kRcInvalidParm;
  uint8_t type = sess->sessGetUint8(kAttrSessionType);
  // A registration session exists to give the server its first password for this node, so there is
  // none to check yet.
  if (type == kTypeOpenReg) return 0;
  bool enhanced = sess->sessTestFuncMap(kFuncUserSignOn) &&
                  (type == kTypeBackup || type == kTypeScheduled);
  bool userMode = userIdMode(sess);
  uint8_t authOn = sess->sessGetUint8(kAttrAuthOn);
  if (authOn == 0) {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__, "scAuthenticateTheSession: Authentication = OFF (None)\n");
    // A scheduler ping is not accepted without authentication: a message is printed and the
    // session closed before any result is read.
    if (schedulePingPending(sess)) {
      nlfprintf(stderr, 2223, sess->sessGetString(9));
      Logoff(sess);
      return kRcAuthOffPrompted;
    }
    // Nothing has been proven in this case, so the identity the client chose is taken as it
    // stands.
    if (userMode) sess->sessSetUint8(kAttrAuthIdentity, sess->sessGetUint8(kAttrIdentityKind));
    sess->sessSetUint8(kAttrKeyUsed, 0);
    sess->sessSetBool(kAttrNoPassword, 1);
  } else if (authOn != 1) {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__, "scAuthenticateTheSession: unknown authentication %u\n",
               static_cast<unsigned>(authOn));
    Logoff(sess);
    return kRcProtocol;
  } else {
    // The exchange draws a new key, so the key of an earlier attempt must not outlive it.
    core::secureWipe(sess->sessionKey, sizeof sess->sessionKey);
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__, "scAuthenticateTheSession: Authentication = ON (Encrypted)\n");
    int rc = enhanced ? AuthenticateEx(sess) : Authenticate(sess);
    sess->sessSetBool(kAttrNoPassword, 0);
    if (rc != 0) {
      // A server whose proof failed waits for an answer that never comes:
      // nothing more is read from it, and the abort flag keeps SignOff back.
      if (rc != kRcPswdNotDelivered && TR_SESSION)
        trPrintf(__FILE__, __LINE__,
                 "scAuthenticateTheSession: Error %d from signon authentication.\n", rc);
      Logoff(sess);
      return rc;
    }
  }

  int rc = 0;
  nfDate nodeDate{}, userDate{};
  if (!enhanced) {
    rc = cuGetAuthResult(sess, &nodeDate);
    if (rc == 0) {
      sess->sessSetUint8(kAttrAuthIdentity, sess->sessGetUint8(kAttrIdentityKind));
      sess->sessSetDate(kAttrLastAccess, &nodeDate);
    } else {
      // Detail 0 tells the next scSetUpAuthentication that the password was refused and that a new
      // one may have to be asked for.
      sess->sessSetUint8(kAttrDetail, 0);
      sess->sessSetUint8(kAttrAuthIdentity, 0);
    }
  } else {
    // Preset to "authentication failed", so a result that is not filled in counts as a refusal
    // rather than as success.
    int node = kRcAuthFailed, user = kRcAuthFailed;
    rc = cuGetAuthResultEx(sess, &node, &user, &nodeDate, &userDate, nullptr, nullptr);
    // With these codes the two single results are meaningful and are combined into one outcome.
    // Any other code is an error of the exchange itself and is passed on unchanged.
    if (rc == 0 || rc == kRcIdLocked || rc == kRcAuthFailed)
      rc = enhancedOutcome(sess, node, user, nodeDate, userDate);
  }
  if (rc != 0) {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__, "scAuthenticateTheSession: Error %d from cuGetAuthResult.\n",
               rc);
    Logoff(sess);
  }
  return rc;
}

// Gives the node a new password on the server after the user id alone has been accepted. It does
// nothing, and returns 0, when the conditions are not met, so an ordinary sign-on passes through
// unharmed.
int scSetPassword(Sess_o* sess) {
  if (sess == nullptr) return kRcInvalidParm;
  clientOptions* options = optionsOf(sess);
  if (!psGetpswdA()) {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__,
               "scSetPassword: Not password authorized; unable to update the passsword.\n");
    return 0;
  }
  if (options != nullptr && options->virtualNodeName) return 0;
  // Identity 2 means that the node's own password was wrong or expired while the user's was good.
  // In every other case there is nothing to repair.
  if (sess->sessGetUint8(kAttrAuthIdentity) != 2) return 0;
  bool generate = passwordGenerate(sess) != 0;
  bool admin = sess->sessGetUint8(kAttrIdentityKind) == 3;
  // Without generated passwords, only a user id equal to the node name justifies touching the
  // node's password.
  if (!generate && !admin) return 0;
  if (TR_SESSION)
    trPrintf(__FILE__, __LINE__, admin ? "scSetPassword: Admin Id used.\n"
                                       : "scSetPassword: User Id used & PW_GENERATE\n");
  WipedBuffer<kLocalPswdSize> fresh, previous;
  core::copyBounded(previous.text, sizeof previous.text, sess->sessPasswordBuffer());
  bool matched = strcmp(optNodeName(sess), sess->sessGetString(kAttrUserId)) == 0;
  if (matched) {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__,
               "scSetPassword: Admin name matches nodename. reset node password with admin "
               "password.\n");
    // With equal names the node takes over the password that has just been accepted, so one
    // password serves both.
    core::copyBounded(fresh.text, sizeof fresh.text, previous.text);
  } else {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__,
               "scSetPassword: Admin name does not match nodename.  generating new password.\n");
    pswdFGeneratePswd(fresh.text);
  }
  // The server is updated first. If it refuses, the session and the password file still hold what
  // they held before.
  int rc = cuUpdatePassword(sess, fresh.text, 0);
  if (rc != 0) return rc;
  cuLogEvent(0, sess, matched ? 14082 : 14083);
  if (TR_SESSION) trPrintf(__FILE__, __LINE__, "scSetPassword: password on server updated\n");
  // The saved password is the session's current one, so the new password has to be in place while
  // pswdFCleanUp writes. The user's password is put back afterwards, because it is the one this
  // session signed on with.
  sess->sessSetPassword(fresh.text);
  if (sess->pswdFInfo != nullptr) pswdFIsetWritePswd(sess->pswdFInfo);
  rc = pswdFCleanUp(sess);
  if (rc == 0 && TR_SESSION) trPrintf(__FILE__, __LINE__, "scSetPassword: password saved.\n");
  sess->sessSetPassword(previous.text);
  return rc;
}

// ---- Expired and changed passwords ---------------------------------------------------------------

int PasswordExpiredGenerate(Sess_o* sess) {
  // Replaces an expired password with a generated one, without asking anybody. It opens an update
  // session, sends the new verifier and saves the password to the file.
  if (sess == nullptr) return kRcInvalidParm;
  // Put back at the end on success and failure alike; the caller reopens the session with its real
  // type.
  uint8_t savedType = sess->sessGetUint8(kAttrSessionType);
  sess->sessSetUint8(kAttrSessionType, kTypeVerifierUpdate);
  if (TR_SESSION)
    trPrintf(__FILE__, __LINE__, "PasswordExpiredGenerate: sessInitType(%d)\n",
             sess->sessGetUint8(kAttrStartedBy));
  int rc = 0;
  // A server-started session that was kept open after the expiry is already signed on and only
  // needs authenticating. Any other session has to be opened from the start.
  if (sess->sessTestFuncMap(kFuncKeepExpiredOpen) && sess->sessGetState() == sSignedOn &&
      startedByServer(sess)) {
    rc = scAuthenticateTheSession(sess);
  } else {
    rc = OpenSess(sess);
  }
  if (TR_SESSION) trPrintf(__FILE__, __LINE__, "PasswordExpiredGenerate: open rc(%d)\n", rc);
  if (rc == 0) {
    WipedBuffer<kLocalPswdSize> fresh;
    rc = pswdFGeneratePswd(fresh.text);
    if (rc != 0) {
      if (TR_SESSION)
        trPrintf(__FILE__, __LINE__, "PasswordExpiredGenerate: pswdFGeneratePswd() failed, rc(%d)\n",
                 rc);
    } else {
      // The session may no longer hold the old password at this point, in which case it is fetched
      // from the password file before the update is sent.
      if (sess->sessPasswordBuffer()[0] == '\0') pswdFGetPassword(sess);
      rc = cuUpdVerifier(sess, fresh.text);
      if (rc != 0) {
        if (TR_SESSION)
          trPrintf(__FILE__, __LINE__, "PasswordExpiredGenerate: cuUpdVerifier() failed, rc(%d)\n",
                   rc);
      } else {
        // Only after the server has accepted the new password is it written to the file; the other
        // order could leave a stored password that the server does not know.
        sess->sessSetPassword(fresh.text);
        if (sess->pswdFInfo != nullptr) pswdFIsetWritePswd(sess->pswdFInfo);
        rc = pswdFCleanUp(sess);
        // The new password is the one the next sign-on uses.
        sess->sessSetPassword(fresh.text);
      }
    }
  }
  if (rc != 0) {
    // After a failure neither the old nor the new password is certain, so the session keeps none.
    // Code 6 removes the stored record as well.
    sess->sessClearPassword();
    if (rc == 6) deleteStoredPassword(sess);
  }
  sess->sessSetUint8(kAttrSessionType, savedType);
  return rc;
}

// Asks the user for a new password and sends it to the server, in one or two update sessions
// depending on whose password has expired. Session type, identity type and node name are borrowed
// for this and restored at the end.
int PasswordExpiredPrompt(Sess_o* sess) {
  if (sess == nullptr) return kRcInvalidParm;
  bool userMode = userIdMode(sess);
  bool access = psGetpswdA() != 0;
  // Set when the process has no access to the password file. The user id's password may then still
  // be changed, but not the node's.
  bool mark = false;
  WipedBuffer<kLocalPswdSize> fresh, current;
  core::copyBounded(current.text, sizeof current.text, sess->sessPasswordBuffer());
  loginStruct_t login{};
  if (sess->clientType != CLAPI) {
    if (userMode) {
      if (!access) {
        // Before any identity has been accepted, the one the client chose is used instead. Only 2
        // and 3 involve a user id.
        uint8_t who = sess->sessGetUint8(kAttrAuthIdentity);
        if (who == 0) who = sess->sessGetUint8(kAttrIdentityKind);
        if (who != 2 && who != 3) {
          nlfprintf(stderr, 1831);
          return kRcAuthFailed;
        }
        mark = true;
      }
      if (sess->sessGetString(kAttrUserId)[0] == '\0')
        sess->sessSetString(kAttrUserId, optNodeName(sess));
      login.name = sess->sessGetString(kAttrUserId);
      login.userIdFlag = 1;
    } else {
      if (!access) {
        nlfprintf(stderr, 1831);
        return kRcAuthFailed;
      }
      login.name = optNodeName(sess);
    }
    login.currentPassword = current.text;
    login.newPasswordBuffer = fresh.text;
    login.newPasswordCapacity = kLoginPasswordCapacity;
  }
  int rc = gsLoginCallback(kLoginPasswordExpired, &login);
  if (rc != 0) return rc;

  // From here on the session's identity is changed step by step, so the original values are kept
  // for the second pass and for the way out.
  uint8_t savedType = sess->sessGetUint8(kAttrSessionType);
  uint8_t savedIdentity = sess->sessGetUint8(kAttrIdentityType);
  WipedBuffer<kLocalPswdSize> savedNode;
  core::copyBounded(savedNode.text, sizeof savedNode.text, sess->sessGetString(kAttrNodeName));
  bool both = false;
  if (!userMode) {
    // A node-only change keeps to the session's family: type 6 and above uses the administrator
    // update, lower types the node update.
    sess->sessSetUint8(kAttrSessionType, savedType >= kTypeAdmin ? kTypeAdminUpdate
                                                                 : kTypeVerifierUpdate);
  } else {
    uint8_t detail = sess->sessGetUint8(kAttrDetail);
    // Detail 2 changes the node's password, 3 the user id's and 4 both. Other values return before
    // anything in the session has been altered.
    if (detail == 2) {
      sess->sessSetUint8(kAttrSessionType, kTypeVerifierUpdate);
    } else if (detail == 3 || detail == 4) {
      sess->sessSetUint8(kAttrSessionType, kTypeAdminUpdate);
      sess->sessSetUint8(kAttrIdentityType, kIdentityAdmin);
      // An administrator update signs on with the user id in the place of the node name.
      // scSetUpAuthentication leaves a filled-in name alone for this type.
      sess->sessSetString(kAttrNodeName, sess->sessGetString(kAttrUserId));
      both = detail == 4 && !mark;
    } else {
      return kRcWrongDetail;
    }
  }
  rc = OpenSess(sess);
  if (rc == 0) rc = cuUpdVerifier(sess, fresh.text);
  // With detail 4 and file access, the user id's password is changed first, then the session is
  // closed and reopened under the node's saved name and identity to send the same new password for
  // the node.
  if (rc == 0 && both) {
    sess->sessClose();
    sess->sessSetUint8(kAttrSessionType, kTypeVerifierUpdate);
    sess->sessSetUint8(kAttrIdentityType, savedIdentity);
    sess->sessSetString(kAttrNodeName, savedNode.text);
    rc = OpenSess(sess);
    if (rc == 0) rc = cuUpdVerifier(sess, fresh.text);
  }
  // Stored only after both passes, because the second session still has to sign on with the node's
  // old password.
  if (rc == 0) sess->sessSetPassword(fresh.text);
  sess->sessSetUint8(kAttrIdentityType, savedIdentity);
  sess->sessSetString(kAttrNodeName, savedNode.text);
  sess->sessSetUint8(kAttrSessionType, savedType);
  return rc;
}

// Changes an expired password by the method that fits, reports the outcome and reopens the session
// with the new password. Returns 0 only when the reopened session is up.
int PasswordExpired(Sess_o* sess) {
  if (sess == nullptr) return kRcInvalidParm;
  int rc = 0;
  // The file can supply a new password unattended, but not when only the user id's password has
  // expired (detail 3), so that case always goes to the prompt.
  if (usesPasswordFile(sess) && sess->sessGetUint8(kAttrDetail) != 3) {
    rc = sess->passwordExpiredHook != nullptr ? sess->passwordExpiredHook(sess)
                                              : PasswordExpiredGenerate(sess);
  } else {
    rc = PasswordExpiredPrompt(sess);
  }
  if (rc != 0) {
    reportStatus(rc == kRcAuthFailed || rc == 6 ? kLoginStatusChangeAuthError
                                                : kLoginStatusChangeFailed,
                 nullptr);
    return rc;
  }
  reportStatus(kLoginStatusChanged, nullptr);
  // For this session the change has succeeded, but it is not reopened here. The caller sees the
  // code for "expired" and has to deal with it.
  if (sess->sessTestFuncMap(kFuncKeepExpiredOpen) && sess->sessGetUint8(kAttrStartedBy) == 1) {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__,
               "PasswordExpired: it is a server-initiated session and the main one! Let's "
               "return rc(%d)\n",
               kRcExpired);
    return kRcExpired;
  }
  if (TR_SESSION)
    trPrintf(__FILE__, __LINE__, "PasswordExpired: sessInitType(%d), let's re-open the session...\n",
             sess->sessGetUint8(kAttrStartedBy));
  sess->sessClose();
  rc = OpenSess(sess);
  if (rc != 0 && TR_SESSION)
    trPrintf(__FILE__, __LINE__, "PasswordExpired: OpenSess() failed, rc(%d)\n", rc);
  return rc;
}

// Changes the password at the user's request, then logs the session on again as it was. The old
// password goes into the session and is checked by the server when the update session opens.
int NewPassword(Sess_o* sess, const char* oldPassword, const char* newPassword) {
  if (sess == nullptr) return kRcInvalidParm;
  clientOptions* options = optionsOf(sess);
  bool userMode = userIdMode(sess);
  bool access = psGetpswdA() != 0;
  bool virtualNode = options != nullptr && options->virtualNodeName;
  bool mark = false;
  uint8_t who = sess->sessGetUint8(kAttrAuthIdentity);
  // Without file access the change needs a user id that the server has already accepted; virtual
  // nodes are exempt from this. The mark then limits the change to the user id's password.
  if (!access && !virtualNode) {
    if (!userMode || (who != 2 && who != 3)) {
      reportStatus(kLoginStatusNotAuthorised, nullptr);
      return kRcAuthFailed;
    }
    mark = true;
  }
  sess->sessSetPassword(oldPassword);
  WipedBuffer<kLocalPswdSize> fresh;
  if (newPassword != nullptr) core::copyBounded(fresh.text, sizeof fresh.text, newPassword);
  loginStruct_t login{};
  if (userMode) {
    if (sess->sessGetString(kAttrUserId)[0] == '\0')
      sess->sessSetString(kAttrUserId, optNodeName(sess));
    login.name = sess->sessGetString(kAttrUserId);
    login.userIdFlag = 1;
  } else {
    login.name = optNodeName(sess);
  }
  // Points into the session's own buffer, so it stays usable only as long as the session password
  // is not replaced.
  login.currentPassword = sess->sessPasswordBuffer();
  login.newPasswordBuffer = fresh.text;
  login.newPasswordCapacity = kLoginPasswordCapacity;
  int rc = gsLoginCallback(kLoginChangePassword, &login);
  if (rc != 0) return rc;

  // Acting for another node must be off during the change. It is started again at the end, after
  // the new logon.
  int proxy = sess->sessGetBool(kAttrProxyActive);
  sess->sessSetBool(kAttrProxyActive, 0);
  sess->sessClose();
  // Saved before the fields are reused for the update session. The saved type also tells at the
  // end whether there was a logon to restore.
  uint8_t savedType = sess->sessGetUint8(kAttrSessionType);
  uint8_t savedIdentity = sess->sessGetUint8(kAttrIdentityType);
  WipedBuffer<kLocalPswdSize> savedNode;
  core::copyBounded(savedNode.text, sizeof savedNode.text, sess->sessGetString(kAttrNodeName));
  uint8_t type = kTypeVerifierUpdate;
  bool both = false;
  if (!userMode) {
    type = savedType >= kTypeAdmin ? kTypeAdminUpdate : kTypeVerifierUpdate;
  } else if (who == 2 || who == 3) {
    type = kTypeAdminUpdate;
    sess->sessSetUint8(kAttrIdentityType, kIdentityAdmin);
    sess->sessSetString(kAttrNodeName, sess->sessGetString(kAttrUserId));
    both = who == 3 && !mark;
  }
  // The change can be asked for before the session was ever logged on. It then needs the start-up
  // values and a hook that can supply the password.
  if (sess->sessGetState() == sUninit) {
    sess->getPasswordHook = GetPassword;
    if (options != nullptr)
      sess->sessFillSCBstartUp(options->tcpServerAddress, options->tcpPort, options->nodeName,
                               static_cast<uint16_t>(options->commMethod), options->useLargeBuffers,
                               options->language);
    rc = sess->sessInit();
    if (rc != 0) return rc;
  }
  bool authOff = false;
  sess->sessSetUint8(kAttrSessionType, type);
  rc = OpenSess(sess);
  if (rc == 0) rc = cuUpdVerifier(sess, fresh.text);
  // Read after the first update session, because each sign-on sets the attribute anew.
  authOff = sess->sessGetBool(kAttrNoPassword) != 0;
  if (rc == 0 && type == kTypeAdminUpdate && both) {
    sess->sessClose();
    sess->sessSetUint8(kAttrSessionType, kTypeVerifierUpdate);
    sess->sessSetUint8(kAttrIdentityType, savedIdentity);
    sess->sessSetString(kAttrNodeName, savedNode.text);
    // The later test of this variable decides whether the password is saved, so it has to follow
    // the session type into the second pass.
    type = kTypeVerifierUpdate;
    rc = OpenSess(sess);
    if (rc == 0) rc = cuUpdVerifier(sess, fresh.text);
  }
  if (rc == 0) {
    sess->sessSetPassword(fresh.text);
    // The file keeps the node's password. After a change that concerned an administrator's
    // identity alone, nothing is written to it.
    if (type == kTypeVerifierUpdate && sess->pswdFInfo != nullptr) {
      pswdFIsetWritePswd(sess->pswdFInfo);
      // The server already has the new password, so a failed save is no failed change. API clients
      // are told by a code of its own, which also escapes the folding at the end.
      if (pswdFCleanUp(sess) != 0 && sess->clientType == CLAPI) rc = kRcPswdNotDelivered;
      // Set once more after pswdFCleanUp, because the logon below must have the new password.
      sess->sessSetPassword(fresh.text);
    }
    reportStatus(kLoginStatusChanged, nullptr);
    if (authOff) reportStatus(kLoginStatusChangedAuthOff, nullptr);
  } else {
    sess->sessClearPassword();
    reportStatus(rc == kRcAuthFailed || rc == 6 ? kLoginStatusChangeAuthError
                                                : kLoginStatusChangeFailed,
                 nullptr);
  }
  sess->sessSetUint8(kAttrIdentityType, savedIdentity);
  sess->sessSetString(kAttrNodeName, savedNode.text);
  sess->sessClose();
  // Type 0 means that the session had not been logged on before, so it is shut down instead of
  // being logged on again.
  if (savedType != 0) {
    sess->sessSetUint8(kAttrSessionType, savedType);
    // The result of the logon and of the proxy request does not change rc: the password change
    // itself has succeeded by then.
    if (rc == 0 && Logon(sess) == 0 && proxy) {
      // Acting for the other node again, as before the change.
      char asNode[kLocalPswdSize] = {};
      core::copyBounded(asNode, sizeof asNode, sess->sessGetString(75));
      int proxyRc = cuProxyNodeBegin(sess, asNode);
      if (proxyRc == 0) proxyRc = cuGetProxyNodeOpResp(sess);
      if (proxyRc == 0) {
        sess->sessSetBool(kAttrProxyActive, 1);
        if (TR_SESSION)
          trPrintf(__FILE__, __LINE__,
                   "Proxy success:\nProxyState:    %s \nNode:     %s \nFromNode: %s \nAsNode:   %s\n",
                   "active", sess->sessGetString(76), sess->sessGetString(76), asNode);
      }
    }
  } else {
    sess->sessTerminate();
  }
  // These clients get a single code for any failed change; only the "changed but not saved" code
  // is kept apart.
  if (rc != 0 && rc != kRcPswdNotDelivered &&
      (sess->clientType == CLAPI || sess->clientType == DIWebClient ||
       sess->clientType == DIJavaGUI))
    rc = kRcAuthFailed;
  return rc;
}

// ---- The sign-on steps -------------------------------------------------------------------------

int Logoff(Sess_o* sess) { return sess != nullptr ? sess->sessClose() : kRcInvalidParm; }

// Goes further than Logoff, which closes the connection but leaves the session initialised for
// another open.
int Disconnect(Sess_o* sess) {
  if (sess == nullptr) return kRcInvalidParm;
  sess->sessClose();
  return sess->sessTerminate();
}

// Opens the connection, initialising the session first if that has not happened yet. The options
// are copied in only at that first time, so a later change of the node name has to be set on the
// session directly, as LogonNewSession does.
int scInitializeTheSession(Sess_o* sess) {
  if (sess == nullptr) return kRcInvalidParm;
  if (sess->sessGetState() == sUninit) {
    clientOptions* options = optionsOf(sess);
    if (options != nullptr)
      sess->sessFillSCBstartUp(options->tcpServerAddress, options->tcpPort, options->nodeName,
                               static_cast<uint16_t>(options->commMethod), options->useLargeBuffers,
                               options->language);
    int rc = sess->sessInit();
    if (rc != 0) return rc;
  }
  return sess->sessOpen();
}

// Sends the identification and reads the reply. A failure in either half closes the session, so
// the caller only has to return the code.
int scIdentifyTheSession(Sess_o* sess) {
  if (sess == nullptr) return kRcInvalidParm;
  int rc = cuIdentify(sess);
  if (rc != 0) {
    if (TR_SESSION) trPrintf(__FILE__, __LINE__, "sessOpen: Error %d sending Identify verb\n", rc);
    Logoff(sess);
    return rc;
  }
  rc = cuIdentifyResp(sess);
  if (rc != 0) {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__,
               "sessOpen: Error %d receiving IdentifyResp verb from server\n", rc);
    Logoff(sess);
  }
  return rc;
}

// Sends the sign-on, with a second message for the user id where the server supports it, and folds
// the two replies into one code. What went wrong with which identity is left in kAttrDetail.
int scSignOnTheSession(Sess_o* sess) {
  if (sess == nullptr) return kRcInvalidParm;
  // The session's wish for large verbs is withdrawn before the sign-on is sent if the server
  // cannot take them.
  if (!sess->sessTestFuncMap(kFuncLargeVerbs) && sess->sessGetBool(kAttrLargeVerbs)) {
    if (TR_SESSION) trPrintf(__FILE__, __LINE__, "The server does not take large verbs.\n");
    sess->sessSetBool(kAttrLargeVerbs, 0);
  }
  pswdFAddserverName(sess);
  int rc = cuSignOn(sess);
  if (rc != 0) {
    if (TR_SESSION) trPrintf(__FILE__, __LINE__, "Error %d sending SignOn\n", rc);
    Logoff(sess);
    return rc;
  }
  int enhanced = 0;
  if (sess->sessGetUint8(kAttrIdentityType) == kIdentityNode &&
      sess->sessTestFuncMap(kFuncSignOnEnhanced)) {
    rc = cuSignOnEnhanced(sess);
    if (rc != 0) {
      if (TR_SESSION) trPrintf(__FILE__, __LINE__, "Error %d sending SignOnEnhanced\n", rc);
      Logoff(sess);
      return rc;
    }
    // The code is kept, not acted on at once, because the reply to the plain sign-on is still to
    // be read.
    enhanced = cuSignOnEResp(sess);
    bool handled = false;
    if (sess->sessGetBool(kAttrUserAuth) && sess->sessTestFuncMap(kFuncUserSignOn)) {
      // The user id equals the node name here. If the server does not know that user id, it is
      // dropped and the code cleared, so that the node can still sign on alone.
      if (sess->sessGetUint8(kAttrIdentityKind) == 3) {
        if (enhanced == kRcNotRegistered || enhanced == kRcUserIdGone) {
          wipeUserId(sess);
          enhanced = 0;
          handled = true;
        } else if (enhanced == kRcNodeRefused) {
          sess->sessSetUint8(kAttrDetail, 6);
          handled = true;
        }
      } else if (enhanced == kRcNotRegistered || enhanced == kRcNodeRefused ||
                 enhanced == kRcUserIdGone) {
        // For a separate user id the reason is kept: 53 becomes detail 5, 61 becomes 6 and 71
        // becomes 7. Logon later uses 5 and 6 to return a more precise code.
        sess->sessSetUint8(kAttrDetail, enhanced == kRcNotRegistered ? 5
                                        : enhanced == kRcNodeRefused ? 6
                                                                     : 7);
        handled = true;
      }
      if (enhanced == kRcExpired) {
        // Provisional: it stands for an expired user id only. If the plain sign-on reports an
        // expiry too, the detail is changed to 4 below.
        sess->sessSetUint8(kAttrDetail, 3);
        handled = true;
      }
    }
    // These errors leave no usable conversation, so the second reply is not awaited.
    if (!handled && (enhanced < 0 || enhanced == kRcProtocol || enhanced == 102)) {
      if (TR_SESSION) trPrintf(__FILE__, __LINE__, "Sign-on failed with %d\n", enhanced);
      sess->sessSetUint8(kAttrAbort, 1);
      Logoff(sess);
      return enhanced;
    }
  }
  int result = cuSignOnResp(sess);
  // Both replies expired gives 4, the node's alone gives 2. With 52 from both, this returns 52 and
  // PasswordExpiredPrompt changes both passwords.
  if (result == kRcExpired) sess->sessSetUint8(kAttrDetail, enhanced == kRcExpired ? 4 : 2);
  if (result == 0 && enhanced == 0) return 0;
  // The node's own error takes precedence; the user id's code is returned only if the node had
  // none.
  if (result == 0) result = enhanced;
  if (TR_SESSION) trPrintf(__FILE__, __LINE__, "Sign-on failed with %d\n", result);
  // The open session is reused by PasswordExpiredGenerate, which authenticates on it directly
  // instead of opening a new one.
  if (result == kRcExpired && sess->sessTestFuncMap(kFuncKeepExpiredOpen) &&
      startedByServer(sess)) {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__,
               "scSignOnTheSession: sessInitType(%d), the password has expired, let's keep the "
               "session open...\n",
               sess->sessGetUint8(kAttrStartedBy));
    return kRcExpired;
  }
  sess->sessSetUint8(kAttrAbort, 1);
  Logoff(sess);
  return result;
}

// Unlike the other sign-on steps, a failure here leaves the session open; closing it is up to the
// caller.
int scSignOnAsAdmin(Sess_o* sess, const char* name, const unsigned char* token,
                    uint16_t tokenLength) {
  if (sess == nullptr) return kRcInvalidParm;
  int rc = cuSignOnAsAdmin(sess, name, token, tokenLength);
  if (rc != 0) {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__, "scSignOnAsAdmin: Error %d sending SignOnAsAdmin verb to server\n",
               rc);
    return rc;
  }
  rc = cuSignOnAsAdminResp(sess);
  if (rc != 0 && TR_SESSION)
    trPrintf(__FILE__, __LINE__,
             "scSignOnAsAdmin: Error %d receiving SignOnAsAdminResp verb from server\n", rc);
  return rc;
}

// Runs the steps of a sign-on in the order they depend on each other. A later step starts only if
// the one before returned 0, and that first error code is what the caller gets.
int NegotiateSession(Sess_o* sess) {
  if (sess == nullptr) return kRcInvalidParm;
  int rc = scIdentifyTheSession(sess);
  if (rc != 0) return rc;
  // A ping that cannot be processed ends the negotiation before any name or password is looked at.
  if (schedulePingPending(sess) &&
      cuProcessSchedPing(sess, static_cast<uint8_t*>(sess->sessGetVoid(kAttrSchedPing))) != 0)
    return kRcSchedPing;
  // A storage agent keeps no database: a direct connection to one is refused.
  if (!TEST_ALLOW_DIRECT_SA.on && sess->sessGetUint8(kAttrPath) != kPathLanFree &&
      sess->sessTestFuncMap(kFuncStorageAgent) && !sess->sessTestFuncMap(kFuncDatabase) &&
      sess->clientType != CLAdmin) {
    Logoff(sess);
    return kRcStorageAgent;
  }
  rc = scSetUpAuthentication(sess);
  if (rc == 0) rc = scSignOnTheSession(sess);
  if (rc == 0) rc = scAuthenticateTheSession(sess);
  // Comes last because it acts on kAttrAuthIdentity, which the authentication has just stored.
  if (rc == 0) rc = scSetPassword(sess);
  return rc;
}

// Registers an unknown node with the server: asks for a password and contact, opens a registration
// session, sends both, and then reopens the session under its real type as the registered node.
int OpenRegistration(Sess_o* sess) {
  if (sess == nullptr) return kRcInvalidParm;
  // Registering requires access to the password file; without it the front end is told and the
  // code for "not registered" is returned.
  if (!psGetpswdA()) {
    reportStatus(kLoginStatusOpenRegImpossible, nullptr);
    return kRcNotRegistered;
  }
  // One byte more than the front end is told about, so the contact text is always terminated.
  WipedBuffer<kLoginContactCapacity + 1> contact;
  loginStruct_t login{};
  login.name = optNodeName(sess);
  login.passwordBuffer = sess->sessPasswordBuffer();
  login.passwordCapacity = kLoginPasswordCapacity;
  login.contactBuffer = contact.text;
  login.contactCapacity = kLoginContactCapacity;
  int rc = gsLoginCallback(kLoginOpenRegistration, &login);
  if (rc != 0) {
    Disconnect(sess);
    return rc;
  }
  {
    // Upper-cased as every session password; the setter wipes its target first.
    WipedBuffer<kLocalPswdSize> typed;
    core::copyBounded(typed.text, sizeof typed.text, sess->sessPasswordBuffer());
    sess->sessSetPassword(typed.text);
  }
  uint8_t savedType = sess->sessGetUint8(kAttrSessionType);
  sess->sessSetUint8(kAttrSessionType, kTypeOpenReg);
  rc = OpenSess(sess);
  if (rc == 0) {
    WipedBuffer<kLocalPswdSize> verifier;
    core::copyBounded(verifier.text, sizeof verifier.text, sess->sessPasswordBuffer());
    rc = cuOpenReg(sess, verifier.text, contact.text);
  }
  if (rc == 0) {
    // The real type must be back before the second open, since the registration type would skip
    // authentication there.
    sess->sessSetUint8(kAttrSessionType, savedType);
    sess->sessSetUint16(kAttrAffinity, 0);
    sess->sessClose();
    if (sess->pswdFInfo != nullptr) {
      pswdFIsetWritePswd(sess->pswdFInfo);
      // The password is put aside and set again because the session needs it for the open that
      // follows the save.
      WipedBuffer<kLocalPswdSize> keep;
      core::copyBounded(keep.text, sizeof keep.text, sess->sessPasswordBuffer());
      pswdFCleanUp(sess);
      sess->sessSetPassword(keep.text);
    }
    rc = OpenSess(sess);
    if (rc == 0) return 0;
  }
  // Reached when the registration was refused as well as when the reopened session failed; both
  // are reported alike and leave the session closed under its original type.
  reportStatus(kLoginStatusOpenRegFailed, nullptr);
  sess->sessSetUint8(kAttrSessionType, savedType);
  sess->sessClose();
  return rc;
}

// ---- Logon ------------------------------------------------------------------------------------

namespace {

void fillStartUp(Sess_o* sess, clientOptions* options) {
  if (options == nullptr) return;
  sess->sessFillSCBstartUp(options->tcpServerAddress, options->tcpPort, options->nodeName,
                           static_cast<uint16_t>(options->commMethod), options->useLargeBuffers,
                           options->language);
}

// Tells the front end about the server it has reached. The callback's result is not used, so the
// connection stands whatever it returns.
void reportConnected(Sess_o* sess) {
  loginStruct_t login{};
  login.connected = 1;
  login.serverName = sess->sessGetString(kAttrServerName);
  login.serverType = sess->sessGetString(kAttrServerType);
  sess->sessGetServerLevel(&login.serverVersion, &login.serverRelease, &login.serverLevel,
                           &login.serverSublevel);
  login.compression = sess->sessGetUint8(20);
  login.serverDate = sess->sessGetDate(27);
  login.lastAccessDate = sess->sessGetDate(kAttrLastAccess);
  gsLoginCallback(kLoginConnected, &login);
}

}  // namespace

// Entry point for signing on. An uninitialised session is first filled from the options and the
// login dialog, then OpenSess is tried, and each failure code gets its own remedy before a
// possible new pass. Returns 0 with an open session, or also without one when no sign-on is called
// for.
int Logon(Sess_o* sess) {
  if (sess == nullptr) return kRcInvalidParm;
  clientOptions* options = optionsOf(sess);
  if (options != nullptr) {
    char path[kPswdPathSize] = {};
    psSetPswdFileOption(options->passwordDir, nullptr, path);
    int32_t type = CLBackup;
    int rc = options->optGetClientType(&type);
    if (rc != 0) return rc;
  }
  cliType_t clientType = sess->clientType;
  WipedBuffer<kLocalPswdSize> local;
  // Names and password are collected only once; a session that is merely closed goes straight to
  // the connection.
  if (sess->sessGetState() == sUninit) {
    // An ODBC driver with its own session type does not take the password from the options.
    if (options != nullptr &&
        !(clientType == ODBCDriver && sess->sessGetUint8(kAttrSessionType) == kTypeOdbc))
      core::copyBounded(local.text, sizeof local.text, options->password);
    WipedBuffer<kLocalPswdSize> node, user;
    core::copyBounded(node.text, sizeof node.text, optNodeName(sess));
    loginStruct_t login{};
    login.nodeBuffer = node.text;
    login.nodeCapacity = kLoginNameCapacity;
    login.userIdBuffer = user.text;
    login.userIdCapacity = kLoginNameCapacity;
    login.passwordBuffer = local.text;
    login.passwordCapacity = kLoginPasswordCapacity;
    login.passwordPrompt = passwordGenerate(sess) ? 0 : 1;
    login.frontEndContext = sess->frontEndContext;
    bool call = true;
    if (sess->sessGetBool(kAttrUserAuth)) {
      // With user authentication, most of the asking is left to scSetUpAuthentication. The dialog
      // is shown here only to a backup client with a known node name on its primary session.
      call = clientType == CLBackup && node.text[0] != '\0' && !sess->sessGetBool(kAttrSecondary);
      const char* apiNode = sess->sessGetString(kAttrApiNodeName);
      if (call && apiNode[0] != '\0') {
        core::copyBounded(node.text, sizeof node.text, apiNode);
        login.substitutedName = 1;
      }
    }
    if (call) {
      int rc = gsLoginCallback(kLoginLogIn, &login);
      if (rc != 0) return rc;
    }
    // Generated passwords come from the password file, and a password already in the session is
    // not overwritten.
    if (!passwordGenerate(sess) && sess->sessPasswordBuffer()[0] == '\0')
      sess->sessSetPassword(local.text);
    fillStartUp(sess, options);
    int rc = sess->sessInit();
    if (rc != 0) return rc;
  }
  bool localBackupSet = options != nullptr && options->localBackupSet != 0;
  // A local backup set needs a sign-on only on the path to the local virtual server; any other
  // session needs one unless it is identify-only. Otherwise this returns 0 with the session
  // initialised but not connected.
  bool signOn = localBackupSet ? sess->sessGetUint8(kAttrPath) == kPathLocalVs
                               : !sess->sessGetBool(kAttrIdentifyOnly);
  if (!signOn) return 0;

  reportStatus(kLoginStatusConnecting, sess->sessGetString(kAttrNodeName));
  int attempts = 0;
  int rc = 0;
  for (;;) {
    rc = OpenSess(sess);
    // Declared inside the loop so that each pass has its own raise and drop: the first OpenSess of
    // a pass runs before the raise, and only the handling of its result is covered.
    PrivilegeScope privileges(usesPasswordFile(sess));
    bool again = false;
    switch (rc) {
      case kRcExpired:
        // This driver does not change passwords itself, so the expiry goes back to its caller.
        if (clientType == ODBCDriver) break;
        rc = PasswordExpired(sess);
        // Only a refused password is worth another pass; any other failure of the change ends the
        // loop.
        if (rc == kRcAuthFailed && ++attempts < kMaxAttempts) again = true;
        break;
      case kRcNotRegistered:
        // Types below 6 may register the node themselves. From kTypeAdmin upwards only another
        // name can help.
        if (sess->sessGetUint8(kAttrSessionType) < kTypeAdmin) {
          if (sess->sessGetBool(kAttrUserAuth) && sess->sessGetUint8(kAttrIdentityKind) == 2)
            wipeUserId(sess);
          // Detail 5 says that the user id, not the node, is unknown. Registering the node would
          // not help, so a code of its own is returned.
          if (sess->sessGetUint8(kAttrDetail) == 5) {
            rc = kRcUserNotRegistered;
          } else if (sess->sessGetUint8(kAttrRegMethod) == 1) {
            bool agentType = clientType == CLAPI || clientType == DICAD ||
                             clientType == DIWebClient || clientType == DIJavaGUI;
            osSystemInfo_t* info = dsGetSystemInfo();
            // API-like clients may register only if the session can prompt. For the others it
            // depends on two entries of the system information, and registration is skipped when
            // both are set.
            bool forbidden = agentType ? !sess->sessGetBool(kAttrCanPrompt)
                                       : info->expandFs[0] != 0 && info->expandFs[1] != 0;
            if (!forbidden) rc = OpenRegistration(sess);
          }
        } else {
          loginStruct_t login{};
          WipedBuffer<kLocalPswdSize> node;
          core::copyBounded(node.text, sizeof node.text, optNodeName(sess));
          login.name = node.text;
          login.nodeBuffer = node.text;
          login.nodeCapacity = kLoginNameCapacity;
          login.passwordBuffer = sess->sessPasswordBuffer();
          login.passwordCapacity = kLoginPasswordCapacity;
          // A non-zero answer means another try with the name now in the buffer; 0 ends the loop
          // with the original error.
          if (gsLoginCallback(kLoginOpenRegistration, &login) != 0) {
            sess->sessSetString(kAttrNodeName, node.text);
            if (++attempts < kMaxAttempts) again = true;
          }
        }
        break;
      case kRcNodeRefused:
        // Detail 6 shows that the refusal concerned the user id, so it is reported as a locked id
        // instead.
        if (sess->sessGetBool(kAttrUserAuth) && sess->sessTestFuncMap(kFuncUserSignOn) &&
            sess->sessGetUint8(kAttrDetail) == 6)
          rc = kRcIdLocked;
        break;
      case kRcUserIdGone:
        if (sess->sessGetBool(kAttrUserAuth)) wipeUserId(sess);
        break;
      case kRcAuthFailed:
        // The refused password must go first, otherwise GetPassword would find it in the session
        // and not ask for a new one.
        sess->sessClearPassword();
        reportStatus(kLoginStatusAuthFailed, sess->sessGetString(kAttrNodeName));
        if (!usesPasswordFile(sess)) {
          // Without a password file the user can type again, up to the shared limit: with three
          // refusals in a row attempts reaches 3 and the loop ends.
          if (!sess->sessGetBool(kAttrStopRetrying) && ++attempts < kMaxAttempts) again = true;
        } else {
          if (clientType == CLAPI) deleteStoredPassword(sess);
          if (psGetpswdA() && !schedulePingPending(sess)) {
            // With a password file there is one further open inside this pass. It is not counted
            // as an attempt, and its code becomes the result whatever it is.
            rc = OpenSess(sess);
            if (rc == kRcNotRegistered && sess->sessGetUint8(kAttrIdentityKind) == 2)
              wipeUserId(sess);
          }
        }
        break;
      case kRcPswdNotDelivered:
        sess->sessClearPassword();
        if (!usesPasswordFile(sess)) {
          reportStatus(kLoginStatusPswdNotDelivered, sess->sessGetString(kAttrNodeName));
        } else {
          if (clientType == CLAPI) deleteStoredPassword(sess);
          // Without access to the file a retry could not obtain the password either, so the user
          // is told; with access the open is repeated.
          if (!psGetpswdA()) {
            reportStatus(kLoginStatusPswdNotDelivered, sess->sessGetString(kAttrNodeName));
          } else if (++attempts < kMaxAttempts) {
            again = true;
          }
        }
        break;
      default:
        break;
    }
    privileges.drop();
    if (!again) break;
  }
  if (rc < 0 && sess->sessGetUint8(kAttrPath) == kPathLanFree)
    reportStatus(kLoginStatusLanFreeFailed, nullptr);
  if (rc != 0) {
    Logoff(sess);
    return rc;
  }
  bool prompted = schedulePingPending(sess) || sess->sessGetBool(69);
  bool primary = !sess->sessGetBool(kAttrSecondary) && sess->sessGetUint8(kAttrPath) != kPathLocalVs;
  // A primary session reports the connection for every client but the ODBC driver. A secondary or
  // local one reports it only for the space management client. Ping and prompted sessions stay
  // silent in both cases.
  if (primary ? clientType != ODBCDriver && !prompted : clientType == CLSpaceMGT && !prompted)
    reportConnected(sess);
  return 0;
}

// Switches the session to another node or user id. The old names, password, access mode and
// password record are kept, and are put back if the new logon fails.
int LogonNewSession(Sess_o* sess) {
  if (sess == nullptr) return kRcInvalidParm;
  clientOptions* options = optionsOf(sess);
  if (options == nullptr) return kRcInvalidParm;
  // Generated passwords cannot be fetched without access to the file, so the session stays as it
  // is and only the front end is told.
  if (passwordGenerate(sess) && !psGetpswdA()) {
    reportStatus(kLoginStatusNotAuthorised, nullptr);
    return 0;
  }
  if (!sess->sessTestFuncMap(kFuncUserSignOn)) return kRcNoNewSession;
  WipedBuffer<kLocalPswdSize> oldNode, oldUser, oldPassword, node, user, password;
  core::copyBounded(oldNode.text, sizeof oldNode.text, options->nodeName);
  core::copyBounded(oldUser.text, sizeof oldUser.text, sess->sessGetString(kAttrUserId));
  core::copyBounded(oldPassword.text, sizeof oldPassword.text, sess->sessPasswordBuffer());
  int32_t oldAccess = options->passwordAccess;
  int32_t oldVirtual = options->virtualNodeName;
  pswdFileInfo* oldRecord = sess->pswdFInfo;
  if (sess->clientType == GUIBackup || sess->sessGetBool(kAttrCanPrompt)) {
    core::copyBounded(node.text, sizeof node.text, options->nodeName);
    // The dialog is prefilled with the current identity: the user id if there is one, otherwise
    // the node name.
    core::copyBounded(user.text, sizeof user.text,
                      oldUser.text[0] != '\0' ? oldUser.text : options->nodeName);
  }
  loginStruct_t login{};
  login.nodeBuffer = node.text;
  login.nodeCapacity = kLoginNameCapacity;
  login.userIdBuffer = user.text;
  login.userIdCapacity = kLoginNameCapacity;
  login.passwordBuffer = password.text;
  login.passwordCapacity = kLoginPasswordCapacity;
  login.passwordPrompt = 1;
  login.authFailed = 1;
  int rc = gsLoginCallback(kLoginAsOtherNode, &login);
  // Up to this point nothing in the session or the options has changed, so giving up needs no
  // restoring.
  if (rc != 0) return rc;
  if (node.text[0] == '\0') return kRcNoNodeName;
  // The connection is closed while the old identity is still set; all names are replaced only
  // afterwards.
  sess->sessClose();
  if (user.text[0] == '\0') core::copyBounded(user.text, sizeof user.text, node.text);
  sess->sessSetPassword(password.text);
  // Upper-cased before they are stored, so that the later comparisons of user id, node name and
  // old name match regardless of typing.
  StrUpper7Bit(node.text);
  StrUpper7Bit(user.text);
  sess->sessSetString(kAttrUserId, user.text);
  core::copyBounded(options->nodeName, sizeof options->nodeName, node.text);
  // The open session keeps its start-up node name: it must sign on as the
  // new node, not as the old one with the new node's password.
  sess->sessSetString(kAttrNodeName, node.text);
  // The record belongs to a node, so a new one is made, and only after the new name is in the
  // options.
  if (passwordGenerate(sess)) sess->sessNewpswdFI();
  // Marks that the session now acts under a name other than its own. scSetPassword then leaves the
  // node's password alone, and NewPassword drops its need for file access.
  if (strcmp(node.text, oldNode.text) != 0) options->virtualNodeName = 1;
  rc = Logon(sess);
  // Restores the settings but does not sign the old node on again; the caller is left with a
  // session that has to be logged on anew.
  if (rc != 0) {
    core::copyBounded(options->nodeName, sizeof options->nodeName, oldNode.text);
    sess->sessSetString(kAttrNodeName, oldNode.text);
    sess->sessSetString(kAttrUserId, oldUser.text);
    sess->sessSetPassword(oldPassword.text);
    options->passwordAccess = oldAccess;
    options->virtualNodeName = oldVirtual;
    sess->pswdFInfo = oldRecord;
  }
  return rc;
}

// ---- The local virtual server and the session check -------------------------------------------

Sess_o* CreateVSSession(Sess_o* sess) {
  // Builds a second session to the local virtual server that signs on with the same identity and
  // password as the given one. The caller owns the result; null means that there were no options
  // or the session could not be created.
  if (sess == nullptr || sess->sessOptions == nullptr) return nullptr;
  clientOptions* options = sess->sessOptions;
  int32_t savedAccess = options->passwordAccess;
  // The access mode is switched only while the new session is being built from the options, and
  // restored at once, even if that fails. The options are shared with the original session, so a
  // lasting change would affect it as well.
  if (options->encryptKey != kEncryptSave) options->passwordAccess = kPwPrompt;
  Sess_o* vs = new_SessionObject(options, 0);
  options->passwordAccess = savedAccess;
  if (vs == nullptr) return nullptr;
  // The outcome of the original sign-on is carried over, so the new session does not start out as
  // one whose identity is still unknown.
  vs->sessSetUint8(kAttrDetail, sess->sessGetUint8(kAttrDetail));
  vs->sessSetUint8(kAttrIdentityKind, sess->sessGetUint8(kAttrIdentityKind));
  vs->sessSetUint8(kAttrAuthIdentity, sess->sessGetUint8(kAttrAuthIdentity));
  vs->sessSetBool(kAttrUserAuth, sess->sessGetBool(kAttrUserAuth));
  const char* user = sess->sessGetString(kAttrUserId);
  // A session without a user id passes on the node name in its place, so the new session always
  // has one to sign on with if the options name a node.
  vs->sessSetString(kAttrUserId, user[0] != '\0' ? user : options->nodeName);
  vs->sessSetPassword(sess->sessPasswordBuffer());
  vs->sessSetUint16(26, kCommMethodLocalVs);
  vs->sessSetUint8(kAttrPath, kPathLocalVs);
  return vs;
}

// Returns a session that has passed CheckSession, or null. One that fails the check is deleted
// here, so the caller owns and must delete only what it receives.
Sess_o* getVSSession(Sess_o* sess) {
  Sess_o* vs = CreateVSSession(sess);
  if (vs == nullptr) return nullptr;
  if (CheckSession(vs, 0) != 0) {
    delete_SessionObject(vs);
    return nullptr;
  }
  return vs;
}

