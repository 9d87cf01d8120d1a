#include "common/verbs/agent_verbs.h"

#include <cstdio>
#include <cstring>

#include "common/comm/session.h"
#include "common/core/cstring.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/verb_table.h"
#include "common/platform/big_endian.h"
#include "common/verbs/field_encoding.h"
#include "common/verbs/txn_verbs.h"
#include "common/verbs/verb_framing.h"

using verbs::kVerbRcProtocol;

namespace {

constexpr uint32_t kGetStats = 0x10004;
constexpr uint32_t kGetStatsResp = 0x10005;
constexpr uint32_t kVsTxnMcSetting = 0x10006;
constexpr uint32_t kQryNodes = 0x22500;
constexpr uint32_t kQryNodesResp = 0x22600;
constexpr uint32_t kEndTxn = 19;

constexpr uint32_t kGetStatsLength = 33;
constexpr uint32_t kVsTxnMcSettingLength = 41;
constexpr uint32_t kQryNodesLength = 52;
constexpr uint32_t kQryNodesRespLength = 68;
// Where the fields a parser reads end.
constexpr uint32_t kGetStatsRespFieldsEnd = 45;
constexpr uint32_t kEndTxnFieldsEnd = 6;

constexpr uint8_t kGetStatsVersion = 1;
constexpr uint16_t kQryNodesVersion = 1;
constexpr uint8_t kTxnTypeArchive = 1;
constexpr uint8_t kReasonNoMatch = 2;
constexpr size_t kQryNodesNameMax = kQryNodesNameSize - 1;

uint64_t getCounter(const uint8_t* at) {
  return (static_cast<uint64_t>(GetFour(at)) << 32) | GetFour(at + 4);
}

int sendBuilt(Sess_o* sess, uint8_t* verb) {
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  return sess->sessSendVerb(verb);
}

}  // namespace

int cuGetStats(Sess_o* sess) {
  uint8_t* verb = sess->sessGetBufferP();
  if (verb == nullptr) return kVerbRcProtocol;
  memset(verb, 0, kGetStatsLength);
  verb[12] = kGetStatsVersion;
  verbs::setVerbHeader(verb, kGetStats, kGetStatsLength);
  return sendBuilt(sess, verb);
}

int cuGetStatsRespVerb(Sess_o* sess, uint64_t* bytesSent, uint64_t* bytesRecv,
                       uint64_t* dataBytesSent, uint64_t* dataBytesRecv) {
  uint8_t* verb = nullptr;
  int rc = sess->sessRecvVerb(&verb);
  if (rc != 0) return rc;
  if (verbs::verbType(verb) != kGetStatsResp || verbs::verbLength(verb) < kGetStatsRespFieldsEnd) {
    verbs::logOutOfSequence("cuGetStatsRespVerb", verb);
    return kVerbRcProtocol;
  }
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  *bytesSent = getCounter(verb + 13);
  *bytesRecv = getCounter(verb + 21);
  *dataBytesSent = getCounter(verb + 29);
  *dataBytesRecv = getCounter(verb + 37);
  return 0;
}

int cuSendVsTxnMcSetting(Sess_o* sess, uint32_t mgmtClass, uint32_t copyGroup, int archive) {
  uint8_t* verb = sess->sessGetBufferP();
  if (verb == nullptr) return kVerbRcNoBuffer;
  memset(verb, 0, kVsTxnMcSettingLength);
  SetFour(verb + 12, copyGroup);
  SetFour(verb + 16, mgmtClass);
  verb[20] = archive ? kTxnTypeArchive : 0;
  verbs::setVerbHeader(verb, kVsTxnMcSetting, kVsTxnMcSettingLength);
  int rc = sendBuilt(sess, verb);
  if (rc != 0)
    trLogPrintf(__FILE__, __LINE__, TR_VERBINFO, "Error sending VsTxnMcSetting verb: rc = %d\n",
                rc);
  return rc;
}

int cuSendQryNodes(Sess_o* sess, const char* nodeName, uint8_t nodeType) {
  size_t nameLength = nodeName != nullptr ? strlen(nodeName) : 0;
  if (nameLength > kQryNodesNameMax) {
    trLogPrintf(__FILE__, __LINE__, TR_VERBINFO,
                "cuSendQryNodes: a node name of %zu characters is refused\n", nameLength);
    return kVerbRcBadParm;
  }
  uint8_t* verb = sess->sessGetBufferP();
  if (verb == nullptr) return kVerbRcProtocol;
  verbs::VerbBuild build{verb, kQryNodesLength + kQryNodesNameMax, kQryNodesLength};
  int rc = verbs::beginVerb(&build);
  if (rc == 0) {
    SetTwo(verb + 12, kQryNodesVersion);
    verb[18] = nodeType;
  }
  if (rc == 0 && nameLength > 0) {
    char name[kQryNodesNameSize];
    snprintf(name, sizeof name, "%s", nodeName);
    StrUpper7Bit(name);
    rc = verbs::appendString(&build, 14, kFieldName, NOENCODE, name, sess, 0);
  }
  if (rc == 0) rc = verbs::finishVerb(&build, kQryNodes);
  if (rc != 0) {
    sess->sessRetBuffer(verb);
    return rc;
  }
  return sendBuilt(sess, verb);
}

// An EndTxn ends the list: the abort reason, or 121 for any other vote.
static int endOfNodeList(const uint8_t* verb) {
  if (verbs::verbLength(verb) < kEndTxnFieldsEnd) {
    verbs::logOutOfSequence("cuGetQryNodesResp", verb);
    return kVerbRcInvalidValue;
  }
  if (verb[4] != kVoteAbort) return kVerbRcFinished;
  uint8_t reason = verb[5];
  if (reason == kReasonNoMatch)
    trPrintf(__FILE__, __LINE__, "cuGetQryAuthNodesResp: Server returned NO_MATCH.\n");
  // An abort without a reason would read as an answer with nothing in it.
  return reason != 0 ? reason : kVerbRcInvalidValue;
}

int cuGetQryNodesResp(Sess_o* sess, char* nodeName, uint8_t* nodeType, char* platform,
                      char* policyDomain, uint32_t* daysSinceLastAccess,
                      uint32_t* daysSincePasswordSet, uint8_t* locked) {
  uint8_t* verb = nullptr;
  int rc = sess->sessRecvVerb(&verb);
  if (rc != 0) return rc;
  uint32_t type = verbs::verbType(verb);
  if (type == kEndTxn) return endOfNodeList(verb);
  if (type != kQryNodesResp) {
    verbs::logOutOfSequence("cuGetQryNodesResp", verb);
    return kVerbRcInvalidValue;
  }
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  uint32_t length = verbs::verbLength(verb);
  if (length < kQryNodesRespLength) return kVerbRcProtocol;
  uint16_t version = GetTwo(verb + 12);
  if (version != kQryNodesVersion) {
    trLogPrintf(__FILE__, __LINE__, TR_VERBINFO,
                "cuGetQryNodesResp: unknown verb version %u\n", version);
    return kVerbRcInvalidValue;
  }
  verbs::VerbView view{verb, length, kQryNodesRespLength};
  char name[kQryNodesNameSize];
  char platformName[kQryNodesPlatformSize];
  char domain[kQryNodesDomainSize];
  rc = verbs::extractString(view, 14, kFieldName, name, sizeof name - 1, sess);
  if (rc == 0)
    rc = verbs::extractString(view, 19, kFieldName, platformName, sizeof platformName - 1, sess);
  if (rc == 0) rc = verbs::extractString(view, 23, kFieldName, domain, sizeof domain - 1, sess);
  if (rc != 0) return rc;
  snprintf(nodeName, kQryNodesNameSize, "%s", name);
  snprintf(platform, kQryNodesPlatformSize, "%s", platformName);
  snprintf(policyDomain, kQryNodesDomainSize, "%s", domain);
  *nodeType = verb[18];
  *daysSinceLastAccess = GetFour(verb + 27);
  *daysSincePasswordSet = GetFour(verb + 31);
  *locked = verb[35];
  return 0;
}
