#include "common/verbs/remote_op_verbs.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/cstring.h"
#include "common/core/linked_list.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/verb_table.h"
#include "common/platform/big_endian.h"
#include "common/verbs/field_encoding.h"
#include "common/verbs/request_verb.h"
#include "common/verbs/txn_verbs.h"
#include "common/verbs/verb_framing.h"

namespace {

constexpr uint32_t kQryAuthNodes = 0x20000, kQryAuthNodesLength = 48;
constexpr uint32_t kQryAuthNodesResp = 0x20100, kQryAuthNodesRespLength = 67;
constexpr uint32_t kQryRemoteFS = 0x20200, kQryRemoteFSLength = 51;
constexpr uint32_t kQryRemoteFSResp = 0x20300, kQryRemoteFSRespLength = 70;
constexpr uint32_t kRemoteOpInit = 0x20400, kRemoteOpInitLength = 57;
constexpr uint32_t kRemoteOpInitResp = 0x20500, kRemoteOpInitRespLength = 49;
constexpr uint32_t kRemoteOpEndDef = 0x20600, kRemoteOpEndDefLength = 51;
constexpr uint32_t kRemoteOpEndDefResp = 0x20700, kRemoteOpEndDefRespLength = 106;
constexpr uint32_t kRemoteOpProgress = 0x20800, kRemoteOpProgressLength = 51;
constexpr uint32_t kRemoteOpProgressResp = 0x20900, kRemoteOpProgressRespLength = 73;
constexpr uint32_t kRemoteOpQry = 0x20A00, kRemoteOpQryLength = 51;
constexpr uint32_t kRemoteOpQryResp = 0x20B00, kRemoteOpQryRespLength = 117;
constexpr uint32_t kRemoteRefNDMPBck = 0x20C00, kRemoteRefNDMPBckLength = 47;
constexpr uint32_t kRemoteRefNDMPRst = 0x20D00, kRemoteRefNDMPRstLength = 58;
constexpr uint32_t kRemoteDataRef = 0x21000, kRemoteDataRefLength = 50;
constexpr uint32_t kRemoteOpCancel = 0x21200, kRemoteOpCancelLength = 51;
constexpr uint32_t kLoadToc = 0x22200, kLoadTocLength = 56;
constexpr uint32_t kLoadTocResp = 0x22300, kLoadTocRespLength = 56;
constexpr uint32_t kImageObjRtrv = 0x22400, kImageObjRtrvLength = 73;
constexpr uint32_t kEndTxn = 19, kEndTxnLength = 6;

constexpr uint16_t kVersion1 = 1, kVersion2 = 2;
// The data areas that start one byte before the end of the fixed part.
constexpr uint32_t kEarly = 1;
// Where RemoteOpInitResp's handle list is read, whatever its offset says.
constexpr uint32_t kHandleListAt = 48;

constexpr uint8_t kServerBitNas = 22;          // NAS support
constexpr uint8_t kServerBitV51 = 23;          // server version 5.1
constexpr uint8_t kServerBitEventPolicy = 29;  // server version 5.2, event based policy

constexpr uint8_t kAbortReasonNoMatch = 2;
constexpr uint32_t kIdBytes = 8;
constexpr uint32_t kMaxRef = 0xFFFF;
constexpr int kRcProtocol = kVerbRcInvalidValue;  // 113, this family's protocol error

constexpr int kMsgRecvFailed = 20119;
constexpr int kMsgListAborted = 20120;

std::string upper7(const char* text) {
  std::vector<char> copy(text, text + strlen(text) + 1);
  StrUpper7Bit(copy.data());
  return copy.data();
}

bool given(const char* text) { return text != nullptr && text[0] != '\0'; }

// A node name upper-cased into its reference when given.
int nodeField(verbs::Request* request, uint32_t ref, const char* name, encode_t mode) {
  if (!given(name)) return 0;
  return request->text(ref, kFieldName, mode, upper7(name).c_str());
}

// A token's bytes into its reference: 109 for a length byte past its field.
int tokenField(verbs::Request* request, uint32_t ref, const uint8_t* token, const char* who) {
  if (token == nullptr) return 0;
  if (token[0] > kRemoteOpTokenMax) {
    trLogPrintf(__FILE__, __LINE__, TR_VERBINFO, "%s: a token of %u bytes is longer than %u\n",
                who, static_cast<unsigned>(token[0]), kRemoteOpTokenMax);
    return kVerbRcBadParm;
  }
  return request->binary(ref, token + 1, token[0]);
}

int start(verbs::Request* request, uint16_t version) {
  if (!request->start()) return verbs::kVerbRcProtocol;
  SetTwo(request->verb() + 12, version);
  return 0;
}

int finish(verbs::Request* request, int rc) {
  if (rc != 0) return request->abandon(rc);
  return request->send();
}

// A received verb whose fields the reader may read: its type, its version
// and its fixed part checked. dataStart is where its references count from.
int viewOf(uint8_t* verb, uint32_t type, uint32_t fixedLength, uint32_t dataStart,
           const char* who, verbs::VerbView* view) {
  uint32_t length = verbs::verbLength(verb);
  if (verbs::verbType(verb) != type || length < fixedLength) {
    verbs::logOutOfSequence(who, verb);
    return kRcProtocol;
  }
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  *view = verbs::VerbView{verb, length, dataStart};
  return 0;
}

int checkVersion(const uint8_t* verb, const char* who) {
  uint16_t version = GetTwo(verb + 12);
  if (version == kVersion1) return 0;
  if (TR_VERBINFO)
    trPrintf(__FILE__, __LINE__, "%s: the answer has version %u\n", who,
             static_cast<unsigned>(version));
  return kRcProtocol;
}

// A name of the answer into its buffer (which may be null): 113 when it
// lies outside the verb or is longer than the buffer.
int nameOf(Sess_o* sess, const verbs::VerbView& view, uint32_t ref, uint8_t kind, char* dest,
           uint32_t capacity) {
  std::vector<char> text(capacity + 1, '\0');
  if (verbs::extractString(view, ref, kind, text.data(), capacity, sess) != 0) return kRcProtocol;
  if (dest != nullptr) strcpy(dest, text.data());
  return 0;
}

// The token of the answer into its 32-byte field: cleared, length byte,
// bytes. 113 for one the field cannot hold or outside the verb.
int tokenOf(const verbs::VerbView& view, uint32_t ref, uint8_t* token) {
  uint8_t* field = nullptr;
  uint16_t length = 0;
  if (verbs::getVerbRef(view, ref, kRemoteOpTokenMax, &field, &length) != 0) return kRcProtocol;
  if (token != nullptr) {
    memset(token, 0, kRemoteOpTokenSize);
    token[0] = static_cast<uint8_t>(length);
    memcpy(token + 1, field, length);
  }
  return 0;
}

uint64_t sixtyFour(const uint8_t* at) {
  return (static_cast<uint64_t>(GetFour(at)) << 32) | GetFour(at + 4);
}

int receive(Sess_o* sess, uint8_t** verb) {
  int rc = sess->sessRecvVerb(verb);
  if (rc != 0) trNlsLogPrintf(__FILE__, __LINE__, TR_VERBINFO, kMsgRecvFailed, rc);
  return rc;
}

// The server's EndTxn in place of a list entry: 121 for a commit, else its
// reason; 2 is no match.
int endOfList(uint8_t* verb, const char* who, bool traceNoMatch) {
  if (verbs::verbLength(verb) < kEndTxnLength) {
    verbs::logOutOfSequence(who, verb);
    return kRcProtocol;
  }
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  uint8_t vote = verb[4];
  uint8_t reason = verb[5];
  if (vote != kVoteAbort) return kVerbRcFinished;
  if (reason == kAbortReasonNoMatch) {
    if (traceNoMatch && TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "%s: Server returned NO_MATCH.\n", who);
  } else if (!traceNoMatch) {
    trNlsLogPrintf(__FILE__, __LINE__, TR_VERBINFO, kMsgListAborted, static_cast<int>(reason));
  }
  // An abort without a reason would read as an entry delivered.
  return reason != 0 ? reason : kRcProtocol;
}

// Receives the next entry of a list: 0 with the verb and its view, or the
// code the reader returns.
int nextEntry(Sess_o* sess, uint32_t type, uint32_t fixedLength, const char* who,
              bool traceNoMatch, uint8_t** verb, verbs::VerbView* view) {
  int rc = receive(sess, verb);
  if (rc != 0) return rc;
  if (verbs::verbType(*verb) == kEndTxn) return endOfList(*verb, who, traceNoMatch);
  rc = viewOf(*verb, type, fixedLength, fixedLength, who, view);
  return rc != 0 ? rc : checkVersion(*verb, who);
}

// The six source and destination names at their references.
struct SixNames {
  char* sourceFsName;
  char* sourceHL;
  char* sourceLL;
  char* destFsName;
  char* destHL;
  char* destLL;
};
int sixNamesOf(Sess_o* sess, const verbs::VerbView& view, uint32_t first, const SixNames& n) {
  char* dests[6] = {n.sourceFsName, n.sourceHL, n.sourceLL, n.destFsName, n.destHL, n.destLL};
  const uint8_t kinds[3] = {kFieldFsName, kFieldHl, kFieldLl};
  for (uint32_t i = 0; i < 6; ++i) {
    int rc = nameOf(sess, view, first + 4 * i, kinds[i % 3], dests[i], kRemoteOpPathMax);
    if (rc != 0) return rc;
  }
  return 0;
}

// An operation's token, its six names, its node and its initiating
// administrator at their references: every field is checked before any
// output changes.
int operationOf(Sess_o* sess, const verbs::VerbView& view, uint32_t tokenRef, uint32_t namesRef,
                uint32_t nodeRef, uint32_t adminRef, uint8_t* token, const SixNames& names,
                char* nodeName, char* initiatingAdmin) {
  uint8_t tokenBytes[kRemoteOpTokenSize];
  int rc = tokenOf(view, tokenRef, tokenBytes);
  if (rc == 0) rc = sixNamesOf(sess, view, namesRef, {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
  if (rc == 0) rc = nameOf(sess, view, nodeRef, kFieldName, nullptr, kRemoteOpNameMax);
  if (rc == 0) rc = nameOf(sess, view, adminRef, kFieldName, nullptr, kRemoteOpNameMax);
  if (rc != 0) return rc;
  sixNamesOf(sess, view, namesRef, names);
  nameOf(sess, view, nodeRef, kFieldName, nodeName, kRemoteOpNameMax);
  nameOf(sess, view, adminRef, kFieldName, initiatingAdmin, kRemoteOpNameMax);
  if (token != nullptr) memcpy(token, tokenBytes, kRemoteOpTokenSize);
  return 0;
}

}  // namespace

int cuSendQryAuthNodes(Sess_o* sess, uint8_t nodeType) {
  verbs::Request request(sess, kQryAuthNodes, kQryAuthNodesLength, "cuSendQryAuthNodes");
  if (int rc = start(&request, kVersion1); rc != 0) return rc;
  request.verb()[14] = nodeType;
  return finish(&request, 0);
}

int cuGetQryAuthNodesResp(Sess_o* sess, char* nodeName, char* platform, char* policyDomain,
                          uint32_t* daysSinceLastAccess, uint32_t* daysSincePasswordSet,
                          int* locked) {
  const char* who = "cuGetQryAuthNodesResp";
  if (nodeName == nullptr || platform == nullptr || policyDomain == nullptr ||
      daysSinceLastAccess == nullptr || daysSincePasswordSet == nullptr || locked == nullptr)
    return kVerbRcBadParm;
  uint8_t* verb = nullptr;
  verbs::VerbView view{};
  int rc = nextEntry(sess, kQryAuthNodesResp, kQryAuthNodesRespLength, who, true, &verb, &view);
  if (rc != 0) return rc;
  char node[kRemoteOpNameMax + 1], plat[kRemoteOpNameMax + 1], domain[kRemoteOpNameMax + 1];
  rc = nameOf(sess, view, 14, kFieldName, node, kRemoteOpNameMax);
  if (rc == 0) rc = nameOf(sess, view, 18, kFieldName, plat, kRemoteOpNameMax);
  if (rc == 0) rc = nameOf(sess, view, 22, kFieldName, domain, kRemoteOpNameMax);
  if (rc != 0) return rc;
  strcpy(nodeName, node);
  strcpy(platform, plat);
  strcpy(policyDomain, domain);
  *daysSinceLastAccess = GetFour(verb + 26);
  *daysSincePasswordSet = GetFour(verb + 30);
  *locked = verb[34] == 1 ? 1 : 0;
  return 0;
}

int cuSendQryRemoteFS(Sess_o* sess, const char* nodeName) {
  verbs::Request request(sess, kQryRemoteFS, kQryRemoteFSLength, kQryRemoteFSLength - kEarly,
                         "cuSendQryRemoteFS");
  if (int rc = start(&request, kVersion1); rc != 0) return rc;
  return finish(&request, nodeField(&request, 14, nodeName, NOENCODE));
}

int cuGetQryRemoteFSResp(Sess_o* sess, char* fsName, char* fsType, uint64_t* occupancy,
                         uint64_t* capacity) {
  const char* who = "cuGetQryRemoteFSResp";
  if (occupancy == nullptr || capacity == nullptr) return kVerbRcBadParm;
  uint8_t* verb = nullptr;
  verbs::VerbView view{};
  int rc = nextEntry(sess, kQryRemoteFSResp, kQryRemoteFSRespLength, who, false, &verb, &view);
  if (rc != 0) return rc;
  std::vector<char> name(kRemoteOpPathMax + 1);
  char type[kRemoteOpNameMax + 1];
  rc = nameOf(sess, view, 14, kFieldFsName, name.data(), kRemoteOpPathMax);
  if (rc == 0) rc = nameOf(sess, view, 18, kFieldName, type, kRemoteOpNameMax);
  if (rc != 0) return rc;
  if (fsName != nullptr) strcpy(fsName, name.data());
  if (fsType != nullptr) strcpy(fsType, type);
  *capacity = sixtyFour(verb + 22);
  *occupancy = sixtyFour(verb + 30);
  return 0;
}

int cuSendRemoteOpInit(Sess_o* sess, uint8_t moverType, uint8_t operation, uint8_t mountWait,
                       const char* destinationPool, const char* nodeName, int diskListLength,
                       const uint8_t* diskList) {
  if (diskList != nullptr && (diskListLength < 0 || diskListLength > static_cast<int>(kMaxRef)))
    return kVerbRcBadParm;
  verbs::Request request(sess, kRemoteOpInit, kRemoteOpInitLength, "cuSendRemoteOpInit");
  uint16_t version = sess->sessTestFuncMap(kServerBitNas) ? kVersion1 : kVersion2;
  if (int rc = start(&request, version); rc != 0) return rc;
  uint8_t* verb = request.verb();
  verb[14] = moverType;
  verb[15] = operation;
  verb[16] = mountWait;
  int rc = nodeField(&request, 17, destinationPool, NOENCODE);
  if (rc == 0) rc = nodeField(&request, 21, nodeName, NOENCODE);
  if (rc == 0 && diskList != nullptr)
    rc = request.binary(25, diskList, static_cast<uint32_t>(diskListLength));
  return finish(&request, rc);
}

int cuGetRemoteOpInitResp(Sess_o* sess, uint16_t* resultCode, int* handleListLength,
                          int capacity, uint8_t* handleList) {
  const char* who = "cuGetRemoteOpInitResp";
  uint8_t* verb = nullptr;
  int rc = receive(sess, &verb);
  if (rc != 0) return rc;
  verbs::VerbView view{};
  rc = viewOf(verb, kRemoteOpInitResp, kRemoteOpInitRespLength, kHandleListAt, who, &view);
  if (rc != 0) return rc;
  uint16_t version = GetTwo(verb + 12);
  if ((sess->sessTestFuncMap(kServerBitV51) && version < kVersion2) ||
      (sess->sessTestFuncMap(kServerBitNas) && version == 0)) {
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "%s: the answer has version %u\n", who,
               static_cast<unsigned>(version));
    return kRcProtocol;
  }
  uint32_t length = GetTwo(verb + 18);
  if (length > 0) {
    if (length > view.length - kHandleListAt) {
      verbs::logOutOfSequence(who, verb);
      return kRcProtocol;
    }
    if (handleList == nullptr || capacity < 0 || length > static_cast<uint32_t>(capacity))
      return kRemoteOpRcHandleListTooLong;
    memcpy(handleList, verb + kHandleListAt, length);
  }
  if (resultCode != nullptr) *resultCode = GetTwo(verb + 14);
  if (handleListLength != nullptr && length > 0) *handleListLength = static_cast<int>(length);
  return 0;
}

int cuSendRemoteRefNDMPBck(Sess_o* sess) {
  verbs::Request request(sess, kRemoteRefNDMPBck, kRemoteRefNDMPBckLength,
                         "cuSendRemoteRefNDMPBck");
  if (int rc = start(&request, kVersion1); rc != 0) return rc;
  return finish(&request, 0);
}

int cuSendRemoteRefNDMPRst(Sess_o* sess, const char* destFsName, const char* destHL,
                           const char* destLL) {
  verbs::Request request(sess, kRemoteRefNDMPRst, kRemoteRefNDMPRstLength,
                         "cuSendRemoteRefNDMPRst");
  if (int rc = start(&request, kVersion1); rc != 0) return rc;
  int rc = 0;
  if (given(destFsName)) rc = request.text(14, kFieldFsName, NOENCODE, destFsName);
  if (rc == 0 && given(destHL)) rc = request.text(18, kFieldHl, NOENCODE, destHL);
  if (rc == 0 && given(destLL)) rc = request.text(22, kFieldLl, NOENCODE, destLL);
  return finish(&request, rc);
}

int cuSendRemoteDataRef(Sess_o* sess, uint16_t extentListLength, const uint8_t* extentList) {
  verbs::Request request(sess, kRemoteDataRef, kRemoteDataRefLength, "cuSendRemoteDataRef");
  if (int rc = start(&request, kVersion1); rc != 0) return rc;
  int rc = extentList != nullptr ? request.binary(14, extentList, extentListLength) : 0;
  return finish(&request, rc);
}

int cuSendRemoteOpEndDef(Sess_o* sess, const char* nodeName) {
  verbs::Request request(sess, kRemoteOpEndDef, kRemoteOpEndDefLength,
                         kRemoteOpEndDefLength - kEarly, "cuSendRemoteOpEndDef");
  if (int rc = start(&request, kVersion1); rc != 0) return rc;
  return finish(&request, nodeField(&request, 14, nodeName, NOENCODE));
}

int cuGetRemoteOpEndDefResp(Sess_o* sess, uint32_t* processID, nfDate* startTime, uint8_t* token,
                            uint8_t* moverType, uint8_t* operationType, char* sourceFsName,
                            char* sourceHL, char* sourceLL, char* destFsName, char* destHL,
                            char* destLL, uint64_t* totalBytes, char* nodeName,
                            char* initiatingAdmin, uint8_t* status, uint8_t* abortReason,
                            uint8_t* valuesToIgnore) {
  const char* who = "cuGetRemoteOpEndDefResp";
  if (totalBytes == nullptr) return kVerbRcBadParm;
  uint8_t* verb = nullptr;
  int rc = receive(sess, &verb);
  if (rc != 0) return rc;
  verbs::VerbView view{};
  rc = viewOf(verb, kRemoteOpEndDefResp, kRemoteOpEndDefRespLength,
              kRemoteOpEndDefRespLength - kEarly, who, &view);
  if (rc == 0) rc = checkVersion(verb, who);
  if (rc != 0) return rc;
  rc = operationOf(sess, view, 25, 31, 63, 67, token,
                   {sourceFsName, sourceHL, sourceLL, destFsName, destHL, destLL}, nodeName,
                   initiatingAdmin);
  if (rc != 0) return rc;
  if (processID != nullptr) *processID = GetFour(verb + 14);
  if (startTime != nullptr) memcpy(startTime, verb + 18, sizeof *startTime);
  if (moverType != nullptr) *moverType = verb[29];
  if (operationType != nullptr) *operationType = verb[30];
  *totalBytes = sixtyFour(verb + 55);
  if (status != nullptr) *status = verb[71];
  if (abortReason != nullptr) *abortReason = verb[72];
  if (valuesToIgnore != nullptr) *valuesToIgnore = verb[73];
  return 0;
}

int cuSendRemoteOpProgress(Sess_o* sess, const uint8_t* token) {
  const char* who = "cuSendRemoteOpProgress";
  verbs::Request request(sess, kRemoteOpProgress, kRemoteOpProgressLength,
                         kRemoteOpProgressLength - kEarly, who);
  if (int rc = start(&request, kVersion1); rc != 0) return rc;
  return finish(&request, tokenField(&request, 14, token, who));
}

int cuGetRemoteOpProgressResp(Sess_o* sess, uint32_t* processID, nfDate* endTime,
                              uint32_t* elapsedTime, uint64_t* bytesMoved, uint8_t* status,
                              uint8_t* abortReason, uint8_t* percentComplete,
                              uint16_t* statusQryDelay) {
  const char* who = "cuGetRemoteOpProgressResp";
  uint8_t* verb = nullptr;
  int rc = receive(sess, &verb);
  if (rc != 0) return rc;
  verbs::VerbView view{};
  rc = viewOf(verb, kRemoteOpProgressResp, kRemoteOpProgressRespLength,
              kRemoteOpProgressRespLength, who, &view);
  if (rc == 0) rc = checkVersion(verb, who);
  if (rc != 0) return rc;
  if (processID != nullptr) *processID = GetFour(verb + 14);
  if (endTime != nullptr) memcpy(endTime, verb + 18, sizeof *endTime);
  if (elapsedTime != nullptr) *elapsedTime = GetFour(verb + 25);
  if (bytesMoved != nullptr) *bytesMoved = sixtyFour(verb + 29);
  if (status != nullptr) *status = verb[37];
  if (abortReason != nullptr) *abortReason = verb[38];
  if (percentComplete != nullptr) *percentComplete = verb[39];
  if (statusQryDelay != nullptr)
    *statusQryDelay =
        sess->sessTestFuncMap(kServerBitEventPolicy) ? GetTwo(verb + 40) : kRemoteOpDefaultDelay;
  return 0;
}

int cuSendRemoteOpQry(Sess_o* sess, const char* nodeName, uint8_t moverType) {
  verbs::Request request(sess, kRemoteOpQry, kRemoteOpQryLength, "cuSendRemoteOpQry");
  if (int rc = start(&request, kVersion1); rc != 0) return rc;
  request.verb()[18] = moverType;
  return finish(&request, nodeField(&request, 14, nodeName, ENCODE));
}

int cuGetRemoteOpQryResp(Sess_o* sess, uint32_t* processID, nfDate* startTime, uint8_t* token,
                         uint8_t* moverType, uint8_t* operationType, char* sourceFsName,
                         char* sourceHL, char* sourceLL, char* destFsName, char* destHL,
                         char* destLL, uint32_t* elapsedTime, uint64_t* bytesMoved,
                         uint64_t* totalBytes, char* nodeName, uint8_t* status,
                         uint8_t* percentComplete, char* initiatingAdmin,
                         uint8_t* valuesToIgnore) {
  const char* who = "cuGetRemoteOpQryResp";
  uint8_t* verb = nullptr;
  verbs::VerbView view{};
  int rc = nextEntry(sess, kRemoteOpQryResp, kRemoteOpQryRespLength, who, false, &verb, &view);
  if (rc != 0) return rc;
  rc = operationOf(sess, view, 14, 31, 75, 81, token,
                   {sourceFsName, sourceHL, sourceLL, destFsName, destHL, destLL}, nodeName,
                   initiatingAdmin);
  if (rc != 0) return rc;
  if (processID != nullptr) *processID = GetFour(verb + 18);
  if (startTime != nullptr) memcpy(startTime, verb + 22, sizeof *startTime);
  if (moverType != nullptr) *moverType = verb[29];
  if (operationType != nullptr) *operationType = verb[30];
  if (elapsedTime != nullptr) *elapsedTime = GetFour(verb + 55);
  if (bytesMoved != nullptr) *bytesMoved = sixtyFour(verb + 59);
  if (totalBytes != nullptr) *totalBytes = sixtyFour(verb + 67);
  if (status != nullptr) *status = verb[79];
  if (percentComplete != nullptr) *percentComplete = verb[80];
  if (valuesToIgnore != nullptr) *valuesToIgnore = verb[85];
  return 0;
}

int cuRemoteOpCancel(Sess_o* sess, const uint8_t* token) {
  const char* who = "cuRemoteOpCancel";
  int rc = cuBeginTxn(sess);
  if (rc != 0) {
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "cuRemoteOpCancel: Received rc: %d from cuBeginTxn\n", rc);
    return rc;
  }
  {
    verbs::Request request(sess, kRemoteOpCancel, kRemoteOpCancelLength,
                           kRemoteOpCancelLength - kEarly, who);
    rc = start(&request, kVersion1);
    if (rc == 0) rc = finish(&request, tokenField(&request, 14, token, who));
  }
  if (rc != 0) {
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__,
               "cuRemoteOpCancel: Received rc: %d trying to send RemoteOpCancelVerb\n", rc);
    return rc;
  }
  return verbs::cancelVerdict(sess, "cuRemoteOpCancel", kRcProtocol);
}

int cuSendLoadToc(Sess_o* sess, uint8_t action, LinkedList_t* ids, uint32_t token, int merge) {
  const char* who = "cuSendLoadToc";
  uint32_t count = ids != nullptr && !llIsEmpty(ids) ? llGetNumItems(ids) : 0;
  if (count > kMaxRef / kIdBytes) {
    trLogPrintf(__FILE__, __LINE__, TR_VERBINFO,
                "%s: %u ids are more than one reference can describe\n", who, count);
    return kVerbRcBadParm;
  }
  verbs::Request request(sess, kLoadToc, kLoadTocLength, kLoadTocLength - kEarly, who);
  if (int rc = start(&request, kVersion2); rc != 0) return rc;
  uint8_t* verb = request.verb();
  verb[14] = action;
  int rc = 0;
  for (llNode_t* node = count > 0 ? llGetNextItem(ids, nullptr) : nullptr;
       node != nullptr && rc == 0; node = llGetNextItem(ids, node)) {
    const auto* id = static_cast<const uint64_t*>(llGetData(ids, node));
    uint64_t value = id != nullptr ? *id : 0;
    uint8_t bytes[kIdBytes];
    SetFour(bytes, static_cast<uint32_t>(value >> 32));
    SetFour(bytes + 4, static_cast<uint32_t>(value));
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "cuSendLoadToc:  adding id %08lu %08lu to LoadToc verb\n",
               static_cast<unsigned long>(value >> 32),
               static_cast<unsigned long>(value & 0xFFFFFFFFu));
    rc = request.raw(bytes, kIdBytes);
  }
  SetTwo(verb + 15, 0);
  SetTwo(verb + 17, static_cast<uint16_t>(request.dataLength()));
  SetFour(verb + 19, token);
  verb[23] = static_cast<uint8_t>(merge);
  return finish(&request, rc);
}

int cuGetLoadTocResp(Sess_o* sess, uint32_t* token, uint8_t* status, uint16_t* abortReason,
                     uint8_t* percentComplete, uint16_t* statusQryDelay) {
  const char* who = "cuGetLoadTocResp";
  uint8_t* verb = nullptr;
  int rc = sess->sessRecvVerb(&verb);
  if (rc != 0) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "cuGetLoadTocResp: Received rc: %d\n", rc);
    return rc;
  }
  verbs::VerbView view{};
  rc = viewOf(verb, kLoadTocResp, kLoadTocRespLength, kLoadTocRespLength, who, &view);
  if (rc == 0) rc = checkVersion(verb, who);
  if (rc != 0) return rc;
  if (token != nullptr) *token = GetFour(verb + 14);
  if (status != nullptr) *status = verb[18];
  if (abortReason != nullptr) *abortReason = GetTwo(verb + 19);
  if (percentComplete != nullptr) *percentComplete = verb[21];
  if (statusQryDelay != nullptr) *statusQryDelay = GetTwo(verb + 22);
  return 0;
}

int cuSendImageObjRtrv(Sess_o* sess, uint32_t fsID, uint8_t objType, const char* hl,
                       const char* ll, uint32_t objIdHi, uint32_t objIdLo, uint8_t objState,
                       uint32_t token) {
  if (ll == nullptr) return kRemoteOpRcNoName;
  const char* who = "cuSendImageObjRtrv";
  size_t hlLength = hl != nullptr ? strlen(hl) : 0;
  std::vector<char> path(hlLength + 2, '\0');
  if (hlLength > 0) memcpy(path.data(), hl, hlLength);
  std::vector<char> name(ll, ll + strlen(ll) + 1);
  char* namePart = name.data();
  if (name[0] != '\0') cuInsertSlashHack(path.data(), &namePart, name[0]);
  verbs::Request request(sess, kImageObjRtrv, kImageObjRtrvLength, kImageObjRtrvLength - kEarly,
                         who);
  if (int rc = start(&request, kVersion1); rc != 0) return rc;
  uint8_t* verb = request.verb();
  SetFour(verb + 14, fsID);
  verb[18] = objType;
  int rc = request.text(19, kFieldHl, ENCODE, path.data(), 1);
  if (rc == 0) rc = request.text(23, kFieldLl, ENCODE, namePart, 1);
  SetFour(verb + 27, objIdHi);
  SetFour(verb + 31, objIdLo);
  verb[35] = objState;
  SetFour(verb + 36, token);
  return finish(&request, rc);
}
