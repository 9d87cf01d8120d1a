#include "common/verbs/retrieval_verbs.h"

#include <cstdio>
#include <cstring>

#include "common/comm/session.h"
#include "common/core/cstring.h"
#include "common/core/secure_wipe.h"
#include "common/messages/instrumentation.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/verb_table.h"
#include "common/platform/big_endian.h"
#include "common/verbs/field_encoding.h"
#include "common/verbs/txn_verbs.h"
#include "common/verbs/verb_framing.h"

using verbs::kVerbRcProtocol;

namespace {

constexpr uint32_t kObjRtrv = 72;
constexpr uint32_t kObjRtrvEnhanced = 0x2F400;
constexpr uint32_t kObjectDel = 154;
constexpr uint32_t kOpenReg = 221;

constexpr uint32_t kObjRtrvLength = 10;
constexpr uint32_t kObjRtrvEnhancedLength = 40;
constexpr uint32_t kObjectDelLength = 30;
constexpr uint32_t kOpenRegLength = 12;
constexpr uint16_t kObjRtrvEnhancedVersion = 1;

constexpr uint8_t kServerBitObjectDel = 15;  // server version 3.7.3, logical file grouping
constexpr uint8_t kAttrLargeVerbs = 40;
constexpr uint8_t kAttrBufferPool = 66;
constexpr uint32_t kIdBytes = 8;
constexpr uint32_t kMaxRefLength = 0xFFFF;
// The instrumentation category "Data Verb".
constexpr int kInstrCategoryDataVerb = 14;

uint32_t sessionMaxVerb(Sess_o* sess) {
  return sess->sessGetBool(kAttrLargeVerbs) ? verbs::kMaxLargeVerbLength : verbs::kMaxVerbLength;
}

void logSendFailure(const char* who, int rc) {
  trLogPrintf(__FILE__, __LINE__, TR_VERBINFO, "%s: sessSendVerb returned %d\n", who, rc);
}

// Whether an id list fits the verb: its 16-bit reference, the session's
// largest verb and what the header can describe.
bool idListFits(Sess_o* sess, uint16_t count, uint32_t fixedLength, uint32_t headerMax) {
  uint32_t bytes = static_cast<uint32_t>(count) * kIdBytes;
  uint32_t maximum = sessionMaxVerb(sess);
  if (headerMax < maximum) maximum = headerMax;
  return bytes <= kMaxRefLength && fixedLength + bytes <= maximum;
}

void putIds(uint8_t* at, const uint64_t* ids, uint16_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    SetFour(at + i * kIdBytes, static_cast<uint32_t>(ids[i] >> 32));
    SetFour(at + i * kIdBytes + 4, static_cast<uint32_t>(ids[i]));
  }
}

const char* mountWaitName(uint8_t mountWait) { return mountWait == kMountWait ? "true" : "false"; }

// Sends a retrieval request under the "Data Verb" timing.
int sendDataVerb(Sess_o* sess, uint8_t* verb, const char* who) {
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  instrObj.beginCategory(kInstrCategoryDataVerb);
  int rc = sess->sessSendVerb(verb);
  instrObj.endCategory(kInstrCategoryDataVerb);
  if (rc != 0) logSendFailure(who, rc);
  return rc;
}

}  // namespace

int cuObjRtrv(Sess_o* sess, const uint64_t* ids, uint16_t count, uint8_t repository,
              uint8_t mountWait) {
  if (!idListFits(sess, count, kObjRtrvLength, verbs::kMaxShortVerbLength) ||
      (count > 0 && ids == nullptr)) {
    trLogPrintf(__FILE__, __LINE__, TR_VERBINFO,
                "cuObjRtrv: a list of %u ids does not fit one verb\n", count);
    return kVerbRcBadParm;
  }
  uint8_t* verb = sess->sessGetBufferP();
  if (verb == nullptr) return kVerbRcProtocol;
  memset(verb, 0, kObjRtrvLength);
  verb[4] = repository;
  verb[5] = mountWait;
  uint16_t bytes = static_cast<uint16_t>(count * kIdBytes);
  verbs::setVerbRef(verb + 6, 0, bytes);
  putIds(verb + kObjRtrvLength, ids, count);
  verbs::setVerbHeader(verb, kObjRtrv, kObjRtrvLength + bytes);
  if (TR_VERBINFO)
    trPrintf(__FILE__, __LINE__, "cuObjRtrv: %u ids, repository %u, mountWait %s\n", count,
             repository, mountWaitName(mountWait));
  return sendDataVerb(sess, verb, "cuObjRtrv");
}

int cuObjRtrvEnhanced(Sess_o* sess, const uint64_t* ids, uint16_t count, uint8_t repository,
                      uint8_t mountWait, uint32_t tocSetToken) {
  if (!idListFits(sess, count, kObjRtrvEnhancedLength, verbs::kMaxLargeVerbLength) ||
      (count > 0 && ids == nullptr)) {
    trLogPrintf(__FILE__, __LINE__, TR_VERBINFO,
                "cuObjRtrvEnhanced: a list of %u ids does not fit one verb\n", count);
    return kVerbRcBadParm;
  }
  uint8_t* verb = sess->sessGetBufferP();
  if (verb == nullptr) return kVerbRcProtocol;
  memset(verb, 0, kObjRtrvEnhancedLength);
  SetTwo(verb + 12, kObjRtrvEnhancedVersion);
  verb[14] = repository;
  verb[15] = mountWait;
  SetFour(verb + 16, tocSetToken);
  uint16_t bytes = static_cast<uint16_t>(count * kIdBytes);
  verbs::setVerbRef(verb + 20, 0, bytes);
  putIds(verb + kObjRtrvEnhancedLength, ids, count);
  verbs::setVerbHeader(verb, kObjRtrvEnhanced, kObjRtrvEnhancedLength + bytes);
  if (TR_VERBINFO)
    trPrintf(__FILE__, __LINE__,
             "cuObjRtrvEnhanced: %u ids, repository %u, mountWait %s, tocSetToken %u\n", count,
             repository, mountWaitName(mountWait), tocSetToken);
  return sendDataVerb(sess, verb, "cuObjRtrvEnhanced");
}

int cuObjectDel(Sess_o* sess, uint8_t repository, uint64_t objId) {
  if (!sess->sessTestFuncMap(kServerBitObjectDel)) return kVerbRcNotSupported;
  uint8_t* verb = sess->sessGetBufferP();
  if (verb == nullptr) return kVerbRcProtocol;
  memset(verb, 0, kObjectDelLength);
  verb[4] = 0;  // version
  verb[5] = repository;
  SetFour(verb + 6, static_cast<uint32_t>(objId >> 32));
  SetFour(verb + 10, static_cast<uint32_t>(objId));
  verbs::setVerbHeader(verb, kObjectDel, kObjectDelLength);
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  int rc = sess->sessSendVerb(verb);
  if (rc != 0) logSendFailure("cuObjectDel", rc);
  return rc;
}

// Builds and sends OpenReg; the verifier's copies are wiped on every path.
static int sendOpenReg(Sess_o* sess, const char* verifier, const char* contact) {
  uint8_t* verb = sess->sessGetBufferP();
  if (verb == nullptr) return kVerbRcProtocol;
  verbs::VerbBuild build{verb, sessionMaxVerb(sess), kOpenRegLength};
  char work[kOpenRegContactMax + 1];
  int rc = verbs::beginVerb(&build);
  if (rc == 0) {
    snprintf(work, sizeof work, "%s", verifier);
    rc = verbs::appendString(&build, 4, kFieldName, NOENCODE, work, sess, 0);
    core::secureWipe(work, sizeof work);
  }
  if (rc == 0) {
    snprintf(work, sizeof work, "%s", contact);
    rc = verbs::appendString(&build, 8, kFieldName, NOENCODE, work, sess, 0);
  }
  if (rc == 0) rc = verbs::finishVerb(&build, kOpenReg);
  bool pooled = sess->sessGetBool(kAttrBufferPool) != 0;
  if (rc != 0) {
    core::secureWipe(verb, kOpenRegLength + build.dataLength);
    sess->sessRetBuffer(verb);
    return rc;
  }
  uint32_t total = kOpenRegLength + build.dataLength;
  // The catalogue marks the verifier secret: the dump shows its size only.
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  rc = sess->sessSendVerb(verb);
  // A pool buffer belongs to the method after the send.
  if (!pooled) core::secureWipe(verb, total);
  return rc;
}

int cuOpenReg(Sess_o* sess, char* verifier, const char* contact) {
  size_t verifierLength = verifier != nullptr ? strlen(verifier) : 0;
  size_t contactLength = contact != nullptr ? strlen(contact) : 0;
  if (verifierLength == 0 || verifierLength > kOpenRegVerifierMax ||
      contactLength > kOpenRegContactMax) {
    trLogPrintf(__FILE__, __LINE__, TR_VERBINFO,
                "cuOpenReg: verifier of %zu or contact of %zu characters refused\n",
                verifierLength, contactLength);
    return kVerbRcInvalidValue;
  }
  StrUpper7Bit(verifier);

  int rc = cuBeginTxn(sess);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_VERBINFO, "cuOpenReg: cuBeginTxn returned %d\n", rc);
    return rc;
  }
  rc = sendOpenReg(sess, verifier, contact != nullptr ? contact : "");
  if (rc != 0) {
    logSendFailure("cuOpenReg", rc);
    return rc;
  }
  uint8_t vote = kVoteCommit;
  uint8_t reason = 0;
  rc = cuEndTxn(sess, &vote, &reason);
  if (rc != 0) return rc;
  return vote == kVoteAbort ? reason : 0;
}
