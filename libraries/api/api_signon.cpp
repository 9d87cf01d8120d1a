// The administrative sign-on of a handle and the exchanges that the caller
// drives itself: the authentication messages, its result and the
// password-verifier update.
#include <cstring>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/bounded_copy.h"
#include "common/core/secure_wipe.h"
#include "common/files/corr_table.h"
#include "common/messages/instrumentation.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/policy_object.h"
#include "common/options/server_option_set.h"
#include "common/verbs/auth_verbs.h"
#include "common/verbs/session_verbs.h"
#include "libraries/api/api_constants.h"
#include "libraries/api/api_internal.h"

namespace {

constexpr uint8_t kAttrNodeName = 5;
constexpr uint8_t kAttrClientType = 0x13;
constexpr uint8_t kAttrIdentityType = 22;
constexpr uint8_t kAttrAbort = 0x1f;
constexpr uint8_t kAttrLargeVerbs = 0x28;
constexpr uint8_t kAttrAuthorities = 0x31;
constexpr uint8_t kAttrIdentityKind = 0x35;
constexpr uint8_t kAttrUserAuth = 0x37;
constexpr uint8_t kAttrDetail = 0x38;
constexpr uint8_t kAttrUserId = 0x39;
constexpr uint8_t kAttrPath = 0x3d;
constexpr uint8_t kAttrCipher = 79;
constexpr uint8_t kAttrFromNode = 0x26;
constexpr uint8_t kFuncLargeVerbs = 5;
constexpr uint8_t kFuncVerifierUpdate = 22;
constexpr int kApiClientType = 4;
constexpr int kVerifierClientType = 8;
constexpr unsigned short kInstrClassApi = 2;
constexpr int kMsgLargeVerbsOff = 20777;
constexpr int kMsgSignOnSendFailed = 20015;
constexpr int kMsgSignOnFailed = 20016;
constexpr uint16_t kAuthBuffer = 64;

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }
bool given(const char* text) { return text != nullptr && text[0] != '\0'; }

void traceMessage(int msgNum, int rc) {
  if (TR_API) trNlsPrintf(__FILE__, __LINE__, msgNum, rc);
}

// The session of an open handle: 0 with *sess set, 2014 for an unknown
// handle, 2006 when it has none.
int16_t sessionOf(vltHandle_t handle, S_DSANCHOR** anchor, Sess_o** sess) {
  int16_t rc = anFindAnchor(handle, anchor);
  if (rc != 0) return rc;
  *sess = (*anchor)->dsData->sess;
  return *sess != nullptr ? 0 : api::kRcNoSession;
}

// A caller's length, never past its 64-byte buffer.
uint16_t authLength(uint32_t length) {
  return static_cast<uint16_t>(length > kAuthBuffer ? kAuthBuffer : length);
}

// The caller's messages in the single-buffer form (the first alone) or in
// the two-buffer form.
int sendExchange(Sess_o* sess, bool single, const unsigned char* data1, uint32_t length1,
                 const unsigned char* data2, uint32_t length2) {
  return single ? cuSignOnAuth(sess, data1, authLength(length1))
                : cuSignOnAuthEx(sess, data1, authLength(length1), data2, authLength(length2));
}

}  // namespace

// The sign-on of an administrative handle: SignOn and the enhanced SignOn,
// then both answers.
int16_t ApiIssueSignOn(Sess_o* sess, clientOptions* options) {
  sess->sessSetUint8(kAttrIdentityKind, 3);
  sess->sessSetString(kAttrNodeName, options->nodeName);
  if (!sess->sessTestFuncMap(kFuncLargeVerbs) && sess->sessGetBool(kAttrLargeVerbs)) {
    traceMessage(kMsgLargeVerbsOff, 0);
    sess->sessSetBool(kAttrLargeVerbs, 0);
  }
  int rc = cuSignOn(sess);
  if (rc == 0) rc = cuSignOnEnhanced(sess);
  if (rc != 0) {
    traceMessage(kMsgSignOnSendFailed, rc);
    Logoff(sess);
    return static_cast<int16_t>(rc);
  }
  int enhanced = cuSignOnEResp(sess);
  switch (enhanced) {
    case 53: sess->sessSetUint8(kAttrDetail, 5); break;
    case 61: sess->sessSetUint8(kAttrDetail, 6); break;
    case 71: sess->sessSetUint8(kAttrDetail, 7); break;
    case 52: sess->sessSetUint8(kAttrDetail, 3); break;
    default: break;
  }
  if (enhanced < 0 || enhanced == 136 || enhanced == 102) {
    traceMessage(kMsgSignOnFailed, enhanced);
    sess->sessSetUint8(kAttrAbort, 1);
    Logoff(sess);
    return static_cast<int16_t>(enhanced);
  }
  int plain = cuSignOnResp(sess);
  if (plain == 52) sess->sessSetUint8(kAttrDetail, enhanced == 52 ? 4 : 2);
  int result = plain != 0 ? plain : enhanced;
  if (result != 0) {
    traceMessage(kMsgSignOnFailed, result);
    sess->sessSetUint8(kAttrAbort, 1);
    Logoff(sess);
  }
  return static_cast<int16_t>(result);
}

extern "C" {

VLTAPI_EXPORT vltRC_t kvdSignOnAsAdmin(vltHandle_t* handle, kvdSignOnIn_t* in, kvdSignOnOut_t* out) {
  if (handle == nullptr || in == nullptr || out == nullptr) return api::kRcBadArgument;
  if (TR_API) trPrintf(__FILE__, __LINE__, "kvdSignOnAsAdmin ENTRY: kvdHandle=%d \n", static_cast<int>(*handle));
  *handle = 0;
  int16_t rc = apiImplicitSetUp(in->configfile, in->options, "vltInitEx");
  if (rc != 0) return rc;
  S_DSANCHOR* a = nullptr;
  rc = apiOpenHandle(handle, &a);
  if (rc != 0) return rc;
  DSDATA* d = a->dsData;
  d->dirDelimiter = in->dirDelimiter != 0 ? in->dirDelimiter : '/';
  d->useUnicode = in->useUnicode;
  rc = apiHandleOptions(d, in->configfile, in->options);
  if (rc != 0) return apiFailStart(handle, rc);
  clientOptions* o = d->options;
  d->sess = new_SessionObject(o, 0);
  if (d->sess == nullptr) return apiFailStart(handle, api::kRcNoMemory);
  Sess_o* sess = d->sess;
  sess->sessSetUint8(kAttrClientType, kApiClientType);
  if (o->enableLanFree) {
    if (apiIsSingleThread()) return apiFailStart(handle, api::kRcBadArgument);
    sess->sessSetUint8(kAttrPath, 1);
  }
  instrObj.instrStart(kInstrClassApi);
  if (in->applType != nullptr && strlen(in->applType) > 16)
    return apiFailStart(handle, api::kRcApplTypeTooLong);
  core::copyBounded(d->applType, sizeof d->applType, orEmpty(in->applType));
  rc = CheckNodeName(a, in->nodeName, in->ownerName);
  if (rc != 0) return apiFailStart(handle, rc);
  rc = apiSessionPrep(a, in->ownerName, d->applType, in->crossPlatform);
  if (rc != 0) return apiFailStart(handle, rc);
  if (given(in->userName)) {
    sess->sessSetBool(kAttrUserAuth, 1);
    sess->sessSetString(kAttrUserId, in->userName);
  }
  sess->sessFillSCBstartUp(o->tcpServerAddress, o->tcpPort, o->nodeName,
                           static_cast<uint16_t>(o->commMethod), o->useLargeBuffers, o->language);
  rc = static_cast<int16_t>(sess->sessInit());
  if (rc == 0) rc = static_cast<int16_t>(sess->sessOpen());
  if (rc == 0) rc = static_cast<int16_t>(scIdentifyTheSession(sess));
  if (rc != 0) return apiFailStart(handle, rc);
  rc = ApiIssueSignOn(sess, o);
  out->stVersion = 1;
  out->userAuthority = sess->sessGetUint16(kAttrAuthorities);
  if (rc == api::kRcPasswordExpired) return rc;
  if (rc != 0) return apiFailStart(handle, rc);
  if (TR_API) trPrintf(__FILE__, __LINE__, "kvdSignOnAsAdmin: handle %d signed on\n", static_cast<int>(a->handle));
  return 0;
}

VLTAPI_EXPORT vltRC_t kvdSignOnAuthEx(vltHandle_t handle, kvdSignOnAuthEx_t* in, kvdSignOnAuthEx_t* out) {
  if (TR_API) trPrintf(__FILE__, __LINE__, "kvdSignOnAuthEx ENTRY: kvdHandle=%d\n", static_cast<int>(handle));
  if (in == nullptr || out == nullptr) return api::kRcBadArgument;
  S_DSANCHOR* a = nullptr;
  Sess_o* sess = nullptr;
  int16_t rc = sessionOf(handle, &a, &sess);
  if (rc != 0) return rc;
  const bool single = in->formOrRc == 1;
  int r = sendExchange(sess, single, in->data1, in->length1, in->data2, in->length2);
  out->stVersion = 1;
  if (r == 0) {
    unsigned char b1[kAuthBuffer] = {};
    unsigned char b2[kAuthBuffer] = {};
    uint16_t n1 = 0, n2 = 0;
    r = single ? cuGetSignOnAuth(sess, b1, &n1) : cuGetSignOnAuthEx(sess, b1, &n1, b2, &n2);
    if (r == 0) {
      n1 = n1 > kAuthBuffer ? kAuthBuffer : n1;
      n2 = n2 > kAuthBuffer ? kAuthBuffer : n2;
      memcpy(out->data1, b1, n1);
      out->length1 = n1;
      if (!single) {
        memcpy(out->data2, b2, n2);
        out->length2 = n2;
      }
    }
    core::secureWipe(b1, sizeof b1);
    core::secureWipe(b2, sizeof b2);
  }
  out->formOrRc = static_cast<uint32_t>(r);
  return static_cast<int16_t>(r);
}

VLTAPI_EXPORT vltRC_t kvdSoAuthResult(vltHandle_t* handle, kvdSoAuthResultIn_t* in,
                                      kvdSoAuthResultOut_t* out) {
  if (handle == nullptr || in == nullptr || out == nullptr) return api::kRcBadArgument;
  S_DSANCHOR* a = nullptr;
  Sess_o* sess = nullptr;
  int16_t rc = sessionOf(*handle, &a, &sess);
  if (rc != 0) return rc;
  DSDATA* d = a->dsData;
  const bool single = in->form == 1;
  int r = sendExchange(sess, single, in->data1, in->length1, in->data2, in->length2);
  nfDate date1{}, date2{};
  int reason1 = 0, reason2 = 0;
  unsigned char key[16] = {};
  uint16_t keyLength = 0;
  if (r == 0) {
    if (single) {
      r = cuGetAuthResult(sess, &date1);
      reason1 = api::kRcAuthFailure;
      reason2 = r;
    } else {
      r = cuGetAuthResultEx(sess, &reason1, &reason2, &date1, &date2, key, &keyLength);
      // Both identities must have proved themselves: a failed one is the
      // result even when the other passed.
      if (r == 0) r = reason1 != 0 ? reason1 : reason2;
    }
  }
  out->stVersion = 1;
  out->reason1 = static_cast<uint16_t>(reason1);
  out->reason2 = static_cast<uint16_t>(reason2);
  memcpy(out->date1, &date1, sizeof date1);
  if (!single) memcpy(out->date2, &date2, sizeof date2);
  if (r != 0) {
    core::secureWipe(key, sizeof key);
    if (!single && r != api::kRcPasswordExpired && r != api::kRcAuthFailure && r != 61)
      ApiCleanUp(handle, static_cast<int16_t>(r));
    return static_cast<int16_t>(r);
  }
  if (keyLength > 0) {
    unsigned char plain[32] = {};
    uint32_t plainLength = sizeof plain;
    int k = decryptBufferWithPswd(sess->sessGetUint8(kAttrCipher), sess->sessPasswordBuffer(), key,
                                  keyLength, plain, &plainLength, 0);
    if (k == 0) memcpy(sess->sessionKey, plain, sizeof sess->sessionKey);
    core::secureWipe(plain, sizeof plain);
  }
  core::secureWipe(key, sizeof key);
  if (single) return 0;
  if (TR_API)
    trPrintf(__FILE__, __LINE__, "vltInit Session started Handle = %d. Use TrustedAgent = %s.\n",
             static_cast<int>(*handle), "No");
  rc = GetMyFSTable(d);
  if (rc != 0) return apiFailStart(handle, rc);
  d->state = stSignedOn;
  int q = optSendQuery(sess);
  if (q != 0 && q != api::kRcNoMatch) return apiFailStart(handle, static_cast<int16_t>(q));
  policyObject_t* policy = sess->policyObject;
  if (policy != nullptr) {
    int p = policy->psqSendQuery(policy, sess, sess->sessGetString(kAttrFromNode));
    if (p != 0) return apiFailStart(handle, static_cast<int16_t>(p));
  }
  return 0;
}

VLTAPI_EXPORT vltRC_t kvdBeginVerifierUpdate(vltHandle_t handle, kvdBeginVerifierUpdateIn_t* in,
                                             uint16_t* out) {
  if (in == nullptr || out == nullptr) return api::kRcBadArgument;
  S_DSANCHOR* a = nullptr;
  Sess_o* sess = nullptr;
  int16_t rc = sessionOf(handle, &a, &sess);
  if (rc != 0) return rc;
  rc = static_cast<int16_t>(Logoff(sess));
  if (rc != 0) return rc;
  *out = 1;
  if (!sess->sessTestFuncMap(kFuncVerifierUpdate) || in->noSignOn == 1) return 0;
  sess->sessSetUint8(kAttrClientType, kVerifierClientType);
  uint8_t savedIdentity = sess->sessGetUint8(kAttrIdentityType);
  sess->sessSetUint8(kAttrIdentityType, 1);
  char savedNode[65];
  core::copyBounded(savedNode, sizeof savedNode, sess->sessGetString(kAttrNodeName));
  sess->sessSetString(kAttrNodeName, orEmpty(in->nodeName));
  int r = scInitializeTheSession(sess);
  if (r == 0) r = scIdentifyTheSession(sess);
  if (r == 0) r = scSignOnTheSession(sess);
  sess->sessSetUint8(kAttrIdentityType, savedIdentity);
  sess->sessSetString(kAttrNodeName, savedNode);
  return static_cast<int16_t>(r);
}

VLTAPI_EXPORT vltRC_t kvdVerifierUpdate(vltHandle_t handle, kvdSignOnAuthEx_t* in, uint16_t* out) {
  if (in == nullptr || out == nullptr) return api::kRcBadArgument;
  S_DSANCHOR* a = nullptr;
  Sess_o* sess = nullptr;
  int16_t rc = sessionOf(handle, &a, &sess);
  if (rc != 0) return rc;
  int r = cuSendVerUpdVerb(sess, in->data1, authLength(in->length1), in->data2, authLength(in->length2));
  *out = 1;
  if (r != 0) return static_cast<int16_t>(r);
  return static_cast<int16_t>(Logoff(sess));
}

}  // extern "C"
