#include "common/verbs/auth_verbs.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/comm/crypto.h"
#include "common/comm/session.h"
#include "common/core/cstring.h"
#include "common/core/secure_wipe.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/verb_table.h"
#include "common/platform/big_endian.h"
#include "common/verbs/client_info.h"
#include "common/verbs/code_sets.h"
#include "common/verbs/field_encoding.h"
#include "common/verbs/txn_verbs.h"
#include "common/verbs/verb_framing.h"

using verbs::kVerbRcProtocol;

namespace {

// Verb types and fixed lengths (header included).
constexpr uint32_t kAuthResult = 0x11, kAuthResultLength = 12;
constexpr uint32_t kSignOnAuth = 0x16, kSignOnAuthLength = 8;
constexpr uint32_t kPing = 0x18, kPingLength = 4;
constexpr uint32_t kCSSchedPing = 0x26, kCSSchedPingLength = 8;
constexpr uint32_t kSignOnAsAdmin = 0x27, kSignOnAsAdminLength = 20;
constexpr uint32_t kSignOnAsAdminResp = 0x28, kSignOnAsAdminRespLength = 16;
constexpr uint32_t kSignOnAuthEx = 0x3a, kSignOnAuthExLength = 32;
constexpr uint32_t kAuthResultEx = 0x3b, kAuthResultExLength = 44;
constexpr uint32_t kTimeQry = 0xb6, kTimeQryLength = 4;
constexpr uint32_t kTimeQryResp = 0xb7, kTimeQryRespLength = 18;
constexpr uint32_t kVerUpd = 0xda, kVerUpdLength = 12;
constexpr uint32_t kGetClientInfo = 0x10002;

// Session attributes.
constexpr uint8_t kAttrNodeName = 5;
constexpr uint8_t kAttrServerCS = 10;
constexpr uint8_t kAttrAuthentication = 16;
constexpr uint8_t kAttrSessionKeyUsed = 23;
constexpr uint8_t kAttrLargeVerbs = 40;
constexpr uint8_t kAttrAuthority = 49;
constexpr uint8_t kAttrProxyPending = 73;
constexpr uint8_t kAttrAsNodeName = 75;
constexpr uint8_t kAttrCipher = 79;

constexpr uint8_t kEncipher = 1;
constexpr uint8_t kResultSuccess = 1;

// A password change refused because the session has no session key.
constexpr int kMsgNoSessionKey = 2229;

constexpr char kHidden[] = "****";

// The largest verb the session may send.
uint32_t verbCapacity(Sess_o* sess) {
  return sess->sessGetBool(kAttrLargeVerbs) ? verbs::kMaxLargeVerbLength : verbs::kMaxVerbLength;
}

// Starts a verb of the fixed length in the session's buffer: false when the
// session has none.
bool startVerb(Sess_o* sess, verbs::VerbBuild* build, uint32_t fixedLength) {
  uint8_t* buffer = sess->sessGetBufferP();
  if (buffer == nullptr) return false;
  *build = verbs::VerbBuild{buffer, verbCapacity(sess), fixedLength};
  return verbs::beginVerb(build) == 0;
}

int sendVerb(Sess_o* sess, verbs::VerbBuild* build, uint32_t type) {
  int rc = verbs::finishVerb(build, type);
  if (rc != 0) return rc;
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, build->verb);
  return sess->sessSendVerb(build->verb);
}

// A header-only verb.
int sendBare(Sess_o* sess, uint32_t type, int noBufferRc) {
  verbs::VerbBuild build{};
  if (!startVerb(sess, &build, verbs::kShortHeaderLength)) return noBufferRc;
  return sendVerb(sess, &build, type);
}

// The administrator sign-on reports a verb out of sequence in a line of its
// own; the other parsers as the transaction verbs do.
void logAdminOutOfSequence(const char* who, const uint8_t* verb) {
  trLogPrintf(__FILE__, __LINE__, TR_SESSION, "%s: Out of sequence verb received. Verb # %hd: \n",
              who, static_cast<short>(verb[2]));
  trPrintVerb(__FILE__, __LINE__, verb);
}

void traceInvalid(const char* who) {
  if (TR_SESSION) trPrintf(__FILE__, __LINE__, "%s: Invalid field(s) in a verb\n", who);
}

// Receives the next verb and checks its type and that its fixed part
// arrived whole: 0 with the view, the receipt's code, or 136.
int receiveExpected(Sess_o* sess, const char* who, uint32_t type, uint32_t fixedLength,
                    verbs::VerbView* view,
                    void (*logUnexpected)(const char*, const uint8_t*) = verbs::logOutOfSequence) {
  uint8_t* verb = nullptr;
  int rc = sess->sessRecvVerb(&verb);
  if (rc != 0) return rc;
  if (verbs::verbType(verb) != type) {
    logUnexpected(who, verb);
    return kVerbRcProtocol;
  }
  *view = verbs::VerbView{verb, verbs::verbLength(verb), fixedLength};
  if (view->length < fixedLength) {
    traceInvalid(who);
    return kVerbRcProtocol;
  }
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  return 0;
}

// Copies a binary field of at most capacity bytes: 0 or 136.
int copyBinary(const verbs::VerbView& view, uint32_t refOffset, uint32_t capacity,
               unsigned char* dest, uint16_t* length, const char* who) {
  uint8_t* field = nullptr;
  uint16_t fieldLength = 0;
  if (verbs::getVerbRef(view, refOffset, capacity, &field, &fieldLength) != 0) {
    traceInvalid(who);
    return kVerbRcProtocol;
  }
  if (fieldLength > 0) memcpy(dest, field, fieldLength);
  *length = fieldLength;
  return 0;
}

void copyDate(nfDate* dest, const uint8_t* field) {
  if (dest != nullptr) memcpy(dest, field, sizeof *dest);
}

int mapNodeResult(uint8_t result) {
  switch (result) {
    case kResultSuccess:
      return 0;
    case 3:
      return kAuthRcPasswordExpired;
    case 4:
      return kAuthRcNodeRefused;
    default:
      return kAuthRcFailed;
  }
}

int mapUserResult(uint8_t result) {
  switch (result) {
    case kResultSuccess:
      return 0;
    case 3:
      return kAuthRcPasswordExpired;
    case 4:
      return kAuthRcIdLocked;
    case 24:
      return kAuthRcUserId24;
    case 25:
      return kAuthRcUserId25;
    default:
      return kAuthRcFailed;
  }
}

void logNumbered(int msgNum) {
  char* text = nullptr;
  nlLogsprintf(text, msgNum);
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
}

// A password of 1 to 64 characters, or 0.
size_t passwordLength(const char* password) {
  if (password == nullptr) return 0;
  size_t length = strnlen(password, kVerifierPasswordMax + 1);
  return length <= kVerifierPasswordMax ? length : 0;
}

// Room for one verifier: the password and what the cipher may add to it.
constexpr uint32_t kVerifierRoom = kVerifierPasswordMax + 32;

// The verifier of a password: converted to the server's set and enciphered
// under the session key. Wipes its work copy; 0 or the cipher's code.
int makeVerifier(Sess_o* sess, Crypto* crypto, const char* password, size_t length,
                 unsigned char* out, uint32_t* outLength) {
  unsigned char work[kVerifierPasswordMax];
  memcpy(work, password, length);
  Cvt2ServerCS(sess->sessGetUint8(kAttrServerCS), work, static_cast<uint32_t>(length));
  *outLength = kVerifierRoom;
  int rc = crypto->cipherData(kEncipher, sess->sessionKey, work, static_cast<uint32_t>(length), out,
                              outLength);
  core::secureWipe(work, sizeof work);
  if (rc != 0) *outLength = 0;
  return rc;
}

}  // namespace

int cuSignOnAsAdmin(Sess_o* sess, const char* name, const unsigned char* token,
                    uint16_t tokenLength) {
  if (sess == nullptr) return kVerbRcProtocol;
  std::vector<unsigned char> adminToken;
  if (tokenLength > 0) {
    int rc = 0;
    Crypto* crypto = new_Crypto(sess->sessGetUint8(kAttrCipher), &rc);
    if (crypto == nullptr) return rc;
    std::vector<unsigned char> work(token, token + tokenLength);
    cvtCharSet(CS_ASCII, ConversionCheck(kFieldName, sess, cuGetClientType(sess)), work.data(),
               tokenLength);
    adminToken.resize(tokenLength + crypto->encGetMaxResLen());
    uint32_t outLength = static_cast<uint32_t>(adminToken.size());
    rc = crypto->cipherData(kEncipher, sess->sessionKey, work.data(), tokenLength,
                            adminToken.data(), &outLength);
    core::secureWipe(work.data(), work.size());
    delete_Crypto(crypto);
    if (rc != 0) {
      core::secureWipe(adminToken.data(), adminToken.size());
      return rc;
    }
    adminToken.resize(outLength);
  }
  std::string adminName(name != nullptr ? name : "");
  StrUpper7Bit(adminName.data());
  verbs::VerbBuild build{};
  int rc = kVerbRcProtocol;
  if (startVerb(sess, &build, kSignOnAsAdminLength)) {
    rc = verbs::appendString(&build, 4, kFieldName, NOENCODE, adminName.data(), sess, 0);
    if (rc == 0)
      rc = verbs::appendBinary(&build, 8, adminToken.data(),
                               static_cast<uint32_t>(adminToken.size()));
    if (rc == 0) rc = sendVerb(sess, &build, kSignOnAsAdmin);
  }
  core::secureWipe(adminToken.data(), adminToken.size());
  return rc;
}

int cuSignOnAsAdminResp(Sess_o* sess) {
  if (sess == nullptr) return kVerbRcProtocol;
  verbs::VerbView view{};
  int rc = receiveExpected(sess, "cuSignOnAsAdminResp", kSignOnAsAdminResp,
                           kSignOnAsAdminRespLength, &view, logAdminOutOfSequence);
  if (rc != 0) return rc;
  sess->sessSetUint16(kAttrAuthority, GetTwo(view.verb + 4));
  sess->sessSetUint8(kAttrAuthentication, view.verb[6]);
  uint8_t result = view.verb[7];
  if (result == 0) return 0;
  if (TR_SESSION) trPrintf(__FILE__, __LINE__, "cuSignOnAsAdminResp: result code %d\n", result);
  return result + kSignOnResultBase;
}

int cuSignOnAuth(Sess_o* sess, const unsigned char* msg, uint16_t length) {
  if (sess == nullptr) return kVerbRcProtocol;
  verbs::VerbBuild build{};
  if (!startVerb(sess, &build, kSignOnAuthLength)) return kVerbRcProtocol;
  int rc = verbs::appendBinary(&build, 4, msg, length);
  if (rc != 0) return rc;
  return sendVerb(sess, &build, kSignOnAuth);
}

int cuSignOnAuthEx(Sess_o* sess, const unsigned char* nodeMsg, uint16_t nodeLength,
                   const unsigned char* userMsg, uint16_t userLength) {
  if (sess == nullptr) return kVerbRcProtocol;
  verbs::VerbBuild build{};
  if (!startVerb(sess, &build, kSignOnAuthExLength)) return kVerbRcProtocol;
  int rc = verbs::appendBinary(&build, 4, nodeMsg, nodeLength);
  if (rc == 0) rc = verbs::appendBinary(&build, 8, userMsg, userLength);
  if (rc != 0) return rc;
  return sendVerb(sess, &build, kSignOnAuthEx);
}

int cuGetSignOnAuth(Sess_o* sess, unsigned char* buffer, uint16_t* length) {
  if (sess == nullptr) return kVerbRcProtocol;
  static const char kWho[] = "cuGetSignOnAuth";
  verbs::VerbView view{};
  int rc = receiveExpected(sess, kWho, kSignOnAuth, kSignOnAuthLength, &view);
  if (rc != 0) return rc;
  return copyBinary(view, 4, kAuthMsgMax, buffer, length, kWho);
}

int cuGetSignOnAuthEx(Sess_o* sess, unsigned char* nodeBuffer, uint16_t* nodeLength,
                      unsigned char* userBuffer, uint16_t* userLength) {
  if (sess == nullptr) return kVerbRcProtocol;
  static const char kWho[] = "cuGetSignOnAuthEx";
  uint8_t* verb = nullptr;
  int rc = sess->sessRecvVerb(&verb);
  if (rc != 0) return rc;
  if (verbs::verbType(verb) == kGetClientInfo) {
    // A storage agent asks for the client information before it relays the
    // answer; only a LAN-free path gets it.
    rc = answerGetClientInfo(sess, verb);
    if (rc != 0) return rc;
    rc = sess->sessRecvVerb(&verb);
    if (rc != 0) return rc;
  }
  if (verbs::verbType(verb) != kSignOnAuthEx) {
    verbs::logOutOfSequence(kWho, verb);
    return kVerbRcProtocol;
  }
  verbs::VerbView view{verb, verbs::verbLength(verb), kSignOnAuthExLength};
  if (view.length < kSignOnAuthExLength) {
    traceInvalid(kWho);
    return kVerbRcProtocol;
  }
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  rc = copyBinary(view, 4, kAuthMsgMax, nodeBuffer, nodeLength, kWho);
  if (rc == 0) rc = copyBinary(view, 8, kAuthMsgMax, userBuffer, userLength, kWho);
  return rc;
}

int cuGetAuthResult(Sess_o* sess, nfDate* lastAccess) {
  if (sess == nullptr) return kVerbRcProtocol;
  verbs::VerbView view{};
  int rc = receiveExpected(sess, "cuGetAuthResult", kAuthResult, kAuthResultLength, &view);
  if (rc != 0) return rc;
  uint8_t result = view.verb[11];
  if (result == kResultSuccess) {
    copyDate(lastAccess, view.verb + 4);
    return 0;
  }
  if (TR_SESSION) {
    trPrintf(__FILE__, __LINE__, "cuGetAuthResult: Authorization failed. Result code: %d\n",
             result);
  }
  return mapNodeResult(result);
}

int cuGetAuthResultEx(Sess_o* sess, int* nodeRc, int* userRc, nfDate* nodeDate, nfDate* userDate,
                      unsigned char* keyBuffer, uint16_t* keyLength) {
  if (sess == nullptr) return kVerbRcProtocol;
  static const char kWho[] = "cuGetAuthResultEx";
  verbs::VerbView view{};
  int rc = receiveExpected(sess, kWho, kAuthResultEx, kAuthResultExLength, &view);
  if (rc != 0) return rc;
  copyDate(nodeDate, view.verb + 4);
  copyDate(userDate, view.verb + 11);
  uint8_t nodeResult = view.verb[18];
  uint8_t userResult = view.verb[19];
  int node = mapNodeResult(nodeResult);
  int user = mapUserResult(userResult);
  if (nodeRc != nullptr) *nodeRc = node;
  if (userRc != nullptr) *userRc = user;
  if (keyLength != nullptr) *keyLength = 0;
  if (keyBuffer != nullptr) {
    uint16_t length = 0;
    rc = copyBinary(view, 20, kRemoteSessKeyMax, keyBuffer, &length, kWho);
    if (rc != 0) return rc;
    if (keyLength != nullptr) *keyLength = length;
    // The key stays in the caller's buffer only.
    uint8_t* field = nullptr;
    if (verbs::getVerbRef(view, 20, kRemoteSessKeyMax, &field, &length) == 0 && length > 0)
      core::secureWipe(field, length);
  }
  if (user == kAuthRcIdLocked) {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__, "cuGetAuthResult: Authorization failed. ID locked\n");
    return kAuthRcIdLocked;
  }
  if (node == kAuthRcFailed && user == kAuthRcFailed) {
    if (TR_SESSION) {
      trPrintf(__FILE__, __LINE__, "cuGetAuthResult: Authorization failed. Result code: %d\n",
               nodeResult);
    }
    return kAuthRcFailed;
  }
  return 0;
}

int cuPing(Sess_o* sess) {
  if (sess == nullptr) return kVerbRcNoBuffer;
  int rc = sendBare(sess, kPing, kVerbRcNoBuffer);
  if (rc != 0) return rc;
  verbs::VerbView view{};
  return receiveExpected(sess, "cuPing", kPing, kPingLength, &view);
}

int cuGetServerTime(Sess_o* sess, nfDate* serverDate, nfDate* gmtDate) {
  if (sess == nullptr) return kVerbRcProtocol;
  int rc = sendBare(sess, kTimeQry, kVerbRcProtocol);
  if (rc != 0) return rc;
  verbs::VerbView view{};
  rc = receiveExpected(sess, "cuGetServerTime", kTimeQryResp, kTimeQryRespLength, &view);
  if (rc != 0) return rc;
  copyDate(serverDate, view.verb + 4);
  copyDate(gmtDate, view.verb + 11);
  return 0;
}

int cuSendVerUpdVerb(Sess_o* sess, const unsigned char* oldVerifier, uint16_t oldLength,
                     const unsigned char* newVerifier, uint16_t newLength) {
  if (sess == nullptr) return kVerbRcProtocol;
  int rc = cuBeginTxn(sess);
  if (rc != 0) return rc;
  verbs::VerbBuild build{};
  if (!startVerb(sess, &build, kVerUpdLength)) return kVerbRcProtocol;
  rc = verbs::appendBinary(&build, 4, oldVerifier, oldLength);
  if (rc == 0) rc = verbs::appendBinary(&build, 8, newVerifier, newLength);
  if (rc == 0) rc = sendVerb(sess, &build, kVerUpd);
  // The verifiers go no further than the wire. A buffer of the method's pool
  // went back to it with the send and is not the session's to touch.
  if (build.verb == sess->verbBuffer)
    core::secureWipe(build.verb + kVerUpdLength, build.dataLength);
  if (rc != 0) return rc;
  uint8_t vote = kVoteCommit, reason = 0;
  rc = cuEndTxn(sess, &vote, &reason);
  if (rc != 0) return rc;
  if (vote == kVoteAbort) {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__, "cuSendVerUpdVerb: the server aborted, reason %d\n", reason);
    return reason;
  }
  return 0;
}

int cuUpdatePassword(Sess_o* sess, char* newPassword, int withOld) {
  if (sess == nullptr) return kVerbRcProtocol;
  if (TR_SESSION) {
    trPrintf(__FILE__, __LINE__, "cuUpdatePassword: old password %s, new password %s\n",
             withOld == 1 ? kHidden : "(none)", kHidden);
  }
  char oldPassword[kVerifierPasswordMax + 1] = {};
  size_t oldLength = 0;
  if (withOld == 1) {
    oldLength = passwordLength(sess->sessPasswordBuffer());
    if (oldLength == 0) {
      if (TR_SESSION)
        trPrintf(__FILE__, __LINE__,
                 "cuUpdatePassword: the old password must be 1 to 64 characters\n");
      return kAuthRcBadPassword;
    }
    memcpy(oldPassword, sess->sessPasswordBuffer(), oldLength);
    StrUpper7Bit(oldPassword);
  }
  size_t newLength = passwordLength(newPassword);
  if (newLength == 0) {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__,
               "cuUpdatePassword: the new password must be 1 to 64 characters\n");
    core::secureWipe(oldPassword, sizeof oldPassword);
    return kAuthRcBadPassword;
  }
  StrUpper7Bit(newPassword);
  if (sess->sessGetUint8(kAttrSessionKeyUsed) != 1) {
    // Without a session key the verifiers would travel in clear.
    logNumbered(kMsgNoSessionKey);
    core::secureWipe(oldPassword, sizeof oldPassword);
    return kAuthRcBadPassword;
  }
  int rc = 0;
  Crypto* crypto = new_Crypto(sess->sessGetUint8(kAttrCipher), &rc);
  if (crypto == nullptr) {
    core::secureWipe(oldPassword, sizeof oldPassword);
    return rc;
  }
  unsigned char oldVerifier[kVerifierRoom] = {};
  unsigned char newVerifier[kVerifierRoom] = {};
  uint32_t oldVerifierLength = 0, newVerifierLength = 0;
  if (oldLength > 0)
    rc = makeVerifier(sess, crypto, oldPassword, oldLength, oldVerifier, &oldVerifierLength);
  if (rc == 0)
    rc = makeVerifier(sess, crypto, newPassword, newLength, newVerifier, &newVerifierLength);
  delete_Crypto(crypto);
  core::secureWipe(oldPassword, sizeof oldPassword);
  if (rc == 0) {
    rc = cuSendVerUpdVerb(sess, oldVerifier, static_cast<uint16_t>(oldVerifierLength), newVerifier,
                          static_cast<uint16_t>(newVerifierLength));
  }
  core::secureWipe(oldVerifier, sizeof oldVerifier);
  core::secureWipe(newVerifier, sizeof newVerifier);
  return rc;
}

int cuUpdVerifier(Sess_o* sess, char* newPassword) {
  return cuUpdatePassword(sess, newPassword, 1);
}

int cuProcessSchedPing(Sess_o* sess, uint8_t* verb) {
  if (sess == nullptr || verb == nullptr) return kAuthRcSchedPing;
  if (verbs::verbType(verb) != kCSSchedPing) {
    verbs::logOutOfSequence("cuProcessSchedPing", verb);
    return kAuthRcSchedPing;
  }
  verbs::VerbView view{verb, verbs::verbLength(verb), kCSSchedPingLength};
  char nodeName[65] = {};
  if (view.length < kCSSchedPingLength) return kAuthRcSchedPing;
  int rc = verbs::extractString(view, 4, kFieldName, nodeName, sizeof nodeName - 1, sess);
  if (rc != 0) {
    traceInvalid("cuProcessSchedPing");
    return kAuthRcSchedPing;
  }
  const char* ours = sess->sessGetBool(kAttrProxyPending) ? sess->sessGetString(kAttrAsNodeName)
                                                          : sess->sessGetString(kAttrNodeName);
  if (strcmp(nodeName, ours) != 0) {
    if (TR_SESSION) {
      trPrintf(__FILE__, __LINE__, "cuProcessSchedPing: the ping is for node %s, not %s\n",
               nodeName, ours);
    }
    return kAuthRcSchedPing;
  }
  return 0;
}
