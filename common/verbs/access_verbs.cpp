#include "common/verbs/access_verbs.h"

#include <cstring>

#include "common/comm/session.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/verb_table.h"
#include "common/platform/big_endian.h"
#include "common/verbs/field_encoding.h"
#include "common/verbs/option_verbs.h"
#include "common/verbs/txn_verbs.h"
#include "common/verbs/verb_framing.h"

namespace {

using verbs::kVerbRcProtocol;

constexpr uint32_t kVerbAuthDel = 0x03;
constexpr uint32_t kVerbAuthQry = 0x04;
constexpr uint32_t kVerbEndTxn = 0x13;
constexpr uint32_t kVerbAuthDef = 0xC1;
constexpr uint32_t kVerbAuthQryResp = 0xC2;
constexpr uint32_t kVerbAuthQryRespEnhanced = 0xC7;
constexpr uint32_t kVerbAuthDefEnhanced = 0xC8;
constexpr uint32_t kVerbProxyNodeBegin = 0x31100;
constexpr uint32_t kVerbProxyNodeOpResp = 0x31200;
constexpr uint32_t kVerbProxyNodeEnd = 0x31300;
constexpr uint32_t kVerbProxyNodeQry = 0x31400;
constexpr uint32_t kVerbProxyNodeQryResp = 0x31500;
constexpr uint32_t kVerbRegisterCad = 0x31600;
constexpr uint32_t kVerbRegisterCadResp = 0x31700;

// The server's map bit for AuthDefEnhanced ("unicode enabled, utf8 tagged
// fields").
constexpr uint8_t kUnicodeFuncBit = 19;
constexpr uint16_t kUnicodeCodePage = 0x7000;
constexpr uint8_t kNoRules = 2;

// Offsets of a rule's fields in the two forms of the definition and reply.
struct RuleLayout {
  uint32_t type;
  uint32_t fixedLength;
  uint32_t ruleNum, repository, node, owner, fsId, hl, ll;
};
constexpr RuleLayout kAuthDef = {kVerbAuthDef, 25, 0, 4, 5, 9, 13, 17, 21};
constexpr RuleLayout kAuthDefEnhanced = {kVerbAuthDefEnhanced, 44, 0, 4, 8, 12, 16, 20, 24};
constexpr RuleLayout kAuthQryResp = {kVerbAuthQryResp, 29, 4, 8, 9, 13, 17, 21, 25};
constexpr RuleLayout kAuthQryRespEnhanced = {kVerbAuthQryRespEnhanced, 48, 5, 9, 10, 14, 20, 24,
                                             28};

// A name copied for the preparations that change it in place; false when
// it is longer than max.
bool copyName(char* dest, const char* src, size_t max) {
  dest[0] = '\0';
  if (src == nullptr) return true;
  size_t length = strlen(src);
  if (length > max) return false;
  memcpy(dest, src, length + 1);
  return true;
}

void upper7Bit(char* text) {
  for (; *text != '\0'; ++text)
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

char delimiterOf(const fileSpec_t* spec) {
  return spec != nullptr && spec->dirDelimiter != '\0' ? spec->dirDelimiter : '/';
}

int sendBuilt(Sess_o* sess, verbs::VerbBuild* build, uint32_t type) {
  int rc = verbs::finishVerb(build, type);
  if (rc != 0) return rc;
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, build->verb);
  return sess->sessSendVerb(build->verb);
}

// A verb in the session's buffer with its fixed part cleared, or null.
bool startVerb(Sess_o* sess, verbs::VerbBuild* build, uint32_t fixedLength) {
  uint8_t* buffer = sess->sessGetBufferP();
  if (buffer == nullptr) return false;
  *build = {buffer, verbs::sessionVerbCapacity(sess), fixedLength};
  return verbs::beginVerb(build) == 0;
}

// Appends a name when given, as kind with full wildcard encoding.
int appendName(verbs::VerbBuild* build, uint32_t refOffset, uint8_t kind, char* name,
               Sess_o* sess, int32_t fsCsType = 0) {
  if (name[0] == '\0') return 0;
  return verbs::appendString(build, refOffset, kind, ENCODE, name, sess, fsCsType);
}

// Closes a transaction that changed something, proposing commit: 0, the
// server's abort reason, or the verb's code.
int commitTxn(Sess_o* sess, const char* caller) {
  TRACE_Fkt trace(__FILE__, __LINE__);
  uint8_t vote = kVoteCommit, reason = 0;
  int rc = cuEndTxn(sess, &vote, &reason);
  if (rc != 0) {
    trace(TR_VERBINFO, "%s: cuEndTxn failed, rc = %d\n", caller, rc);
    return rc;
  }
  if (vote == kVoteAbort) {
    trace(TR_VERBINFO, "%s: server aborted the transaction, reason %d\n", caller, reason);
    return reason;
  }
  return 0;
}

int beginTxn(Sess_o* sess, const char* caller) {
  int rc = cuBeginTxn(sess);
  if (rc != 0) {
    TRACE_Fkt trace(__FILE__, __LINE__);
    trace(TR_VERBINFO, "%s: cuBeginTxn failed, rc = %d\n", caller, rc);
  }
  return rc;
}

// The names of a rule, checked and prepared before anything is sent.
struct RuleNames {
  char node[kAccessNameMax + 1];
  char owner[kAccessNameMax + 1];
  char hl[kAccessPathMax + 2];  // room for the delimiter moved to its end
  char llBuffer[kAccessFileMax + 1];
  char* ll = llBuffer;
};

bool prepareRule(Sess_o* sess, const char* node, const char* owner, fileSpec_t* spec,
                 RuleNames* names) {
  if (!copyName(names->node, node, kAccessNameMax) ||
      !copyName(names->owner, owner, kAccessNameMax) ||
      !copyName(names->hl, spec != nullptr ? spec->hl : nullptr, kAccessPathMax) ||
      !copyName(names->llBuffer, spec != nullptr ? spec->ll : nullptr, kAccessFileMax)) {
    return false;
  }
  upper7Bit(names->node);
  if (names->hl[0] != '\0' || names->ll[0] != '\0') {
    cuInsertSlashHack(names->hl, &names->ll, delimiterOf(spec));
    cliType_t type = cuGetClientType(sess);
    cuUpper(names->hl, type, spec);
    cuUpper(names->ll, type, spec);
  }
  return true;
}

int defineRule(Sess_o* sess, const RuleLayout& layout, uint8_t repository, const char* node,
               const char* owner, fileSpec_t* spec, const char* caller) {
  RuleNames names;
  if (!prepareRule(sess, node, owner, spec, &names)) return kVerbRcProtocol;
  int rc = beginTxn(sess, caller);
  if (rc != 0) return rc;
  verbs::VerbBuild build{};
  if (!startVerb(sess, &build, layout.fixedLength)) return kVerbRcProtocol;
  int32_t fsCsType = spec != nullptr ? spec->fsCsType : 0;
  build.verb[layout.repository] = repository;
  if (layout.type == kVerbAuthDefEnhanced) {
    build.verb[5] = 1;  // version
    SetTwo(build.verb + 6, fsCsType == 1 ? kUnicodeCodePage : 0);
  }
  rc = appendName(&build, layout.node, kFieldName, names.node, sess);
  if (rc == 0) rc = appendName(&build, layout.owner, kFieldOwner, names.owner, sess);
  SetFour(build.verb + layout.fsId, spec != nullptr ? spec->fsID : 0);
  if (rc == 0) rc = appendName(&build, layout.hl, kFieldHl, names.hl, sess, fsCsType);
  if (rc == 0) rc = appendName(&build, layout.ll, kFieldLl, names.ll, sess, fsCsType);
  if (rc == 0) rc = sendBuilt(sess, &build, layout.type);
  if (rc != 0) {
    TRACE_Fkt trace(__FILE__, __LINE__);
    trace(TR_VERBINFO, "%s: sending the rule failed, rc = %d\n", caller, rc);
    return rc;
  }
  return commitTxn(sess, caller);
}

verbs::VerbView viewOf(uint8_t* verb, uint32_t fixedLength) {
  return {verb, verbs::verbLength(verb), fixedLength};
}

// The vote and reason of an EndTxn that ends a list; 136 when it is short.
int endOfList(const uint8_t* verb, uint8_t* vote, uint8_t* reason) {
  if (verbs::verbLength(verb) < 6) return kVerbRcProtocol;
  *vote = verb[4];
  *reason = verb[5];
  return 0;
}

int readRule(Sess_o* sess, uint8_t* verb, const RuleLayout& layout, uint32_t* ruleNum,
             uint8_t* repository, char* node, char* owner, fileSpec_t* spec) {
  if (verbs::verbLength(verb) < layout.fixedLength) return kVerbRcProtocol;
  verbs::VerbView view = viewOf(verb, layout.fixedLength);
  char nodeText[kAccessNameMax + 1], ownerText[kAccessNameMax + 1];
  char hl[kAccessPathMax + 1];
  char ll[kAccessFileMax + 2];  // room for the delimiter moved to its start
  if (verbs::extractString(view, layout.node, kFieldName, nodeText, kAccessNameMax, sess) != 0 ||
      verbs::extractString(view, layout.owner, kFieldOwner, ownerText, kAccessNameMax, sess) !=
          0 ||
      verbs::extractString(view, layout.hl, kFieldHl, hl, kAccessPathMax, sess) != 0 ||
      verbs::extractString(view, layout.ll, kFieldLl, ll, kAccessFileMax, sess) != 0) {
    return kVerbRcProtocol;
  }
  cuDecode(nodeText);
  cuDecode(ownerText);
  cuDecode(hl);
  cuDecode(ll);
  cuExtractSlashHack(hl, ll, delimiterOf(spec));
  if (spec != nullptr) {
    fmSetfsID(spec, GetFour(verb + layout.fsId));
    if (fmSetPathName(spec, hl) != 0 || fmSetFileName(spec, ll) != 0) return kFieldRcNoMemory;
  }
  *ruleNum = GetFour(verb + layout.ruleNum);
  *repository = verb[layout.repository];
  strcpy(node, nodeText);
  strcpy(owner, ownerText);
  return 0;
}

// The settings of a ProxyNodeOpResp, all checked before the session takes
// any of them.
int applyProxyAnswer(Sess_o* sess, uint8_t* verb) {
  TRACE_Fkt trace(__FILE__, __LINE__);
  constexpr uint32_t kFixed = 50;
  if (verbs::verbLength(verb) < kFixed) return kVerbRcProtocol;
  uint16_t opRc = GetTwo(verb + 14);
  if (opRc != 0) {
    trace(TR_PROXY, "cuGetProxyNodeOpResp: server refused the operation, opRc %d\n", opRc);
    return opRc + kProxyRcBase;
  }
  verbs::VerbView view = viewOf(verb, kFixed);
  char nodeName[kAccessNameMax + 1], platform[kProxyPlatformMax + 1];
  uint8_t* vector = nullptr;
  uint16_t vectorLength = 0;
  if (verbs::extractString(view, 20, kFieldName, platform, kProxyPlatformMax, sess) != 0 ||
      verbs::extractString(view, 16, kFieldName, nodeName, kAccessNameMax, sess) != 0 ||
      verbs::getVerbRef(view, 36, kSessEventVectorSize, &vector, &vectorLength) != 0) {
    return kVerbRcProtocol;
  }
  sess->sessSetString(35, platform);
  trace(TR_PROXY, "cuGetProxyNodeOpResp: node name '%s'\n", nodeName);
  sess->sessSetUint16(87, GetTwo(verb + 40));
  sess->sessFillSCBproxyResp(verb[24], verb[25], verb[26], verb[27], verb[28], GetTwo(verb + 29),
                             verb[31], verb[32], GetTwo(verb + 33), verb[35]);
  if (vectorLength > 0) sess->sessSetEventVector(vector, vectorLength);
  return 0;
}

}  // namespace

int cuAuthDef(Sess_o* sess, uint8_t repository, const char* node, const char* owner,
              fileSpec_t* spec) {
  return defineRule(sess, kAuthDef, repository, node, owner, spec, "cuAuthDef");
}

int cuAuthDefEnh(Sess_o* sess, uint8_t repository, const char* node, const char* owner,
                 fileSpec_t* spec) {
  if (!sess->sessTestFuncMap(kUnicodeFuncBit)) return cuAuthDef(sess, repository, node, owner, spec);
  return defineRule(sess, kAuthDefEnhanced, repository, node, owner, spec, "cuAuthDefEnh");
}

int cuAuthDel(Sess_o* sess, uint32_t ruleNum) {
  int rc = beginTxn(sess, "cuAuthDel");
  if (rc != 0) return rc;
  verbs::VerbBuild build{};
  if (!startVerb(sess, &build, 8)) return kVerbRcProtocol;
  SetFour(build.verb + 4, ruleNum);
  rc = sendBuilt(sess, &build, kVerbAuthDel);
  if (rc != 0) return rc;
  return commitTxn(sess, "cuAuthDel");
}

int cuAuthQry(Sess_o* sess) {
  int rc = beginTxn(sess, "cuAuthQry");
  if (rc != 0) return rc;
  verbs::VerbBuild build{};
  if (!startVerb(sess, &build, 4)) return kVerbRcProtocol;
  return sendBuilt(sess, &build, kVerbAuthQry);
}

int cuGetAuthQryResp(Sess_o* sess, uint32_t* ruleNum, uint8_t* repository, char* node,
                     char* owner, fileSpec_t* spec) {
  TRACE_Fkt trace(__FILE__, __LINE__);
  uint8_t* verb = nullptr;
  int rc = sess->sessRecvVerb(&verb);
  if (rc != 0) return rc;
  uint32_t type = verbs::verbType(verb);
  if (type == kVerbAuthQryResp)
    return readRule(sess, verb, kAuthQryResp, ruleNum, repository, node, owner, spec);
  if (type == kVerbAuthQryRespEnhanced)
    return readRule(sess, verb, kAuthQryRespEnhanced, ruleNum, repository, node, owner, spec);
  if (type == kVerbEndTxn) {
    uint8_t vote = 0, reason = 0;
    rc = endOfList(verb, &vote, &reason);
    if (rc != 0) return rc;
    if (vote != kVoteAbort) return kVerbRcFinished;
    if (reason == kNoRules) {
      node[0] = '\0';
      owner[0] = '\0';
    } else {
      trace(TR_VERBINFO, "cuGetAuthQryResp: server ended the list, reason %d\n", reason);
    }
    return reason;
  }
  verbs::logUnexpectedVerb(__FILE__, __LINE__, "cuGetAuthQryResp", verb);
  return kVerbRcProtocol;
}

int cuProxyNodeBegin(Sess_o* sess, const char* targetNode) {
  char target[kAccessNameMax + 1];
  char platform[kAccessNameMax + 1];
  if (!copyName(target, targetNode, kAccessNameMax) ||
      !copyName(platform, sess->sessGetString(7), kAccessNameMax)) {
    return kVerbRcProtocol;
  }
  upper7Bit(target);
  verbs::VerbBuild build{};
  if (!startVerb(sess, &build, 31)) return kVerbRcProtocol;
  build.verb[12] = 1;  // proxBegVer
  int rc = appendName(&build, 13, kFieldName, target, sess);
  if (rc == 0 && platform[0] != '\0')
    rc = verbs::appendString(&build, 17, kFieldName, NOENCODE, platform, sess, 0);
  if (rc != 0) return rc;
  SetTwo(build.verb + 21, sess->sessGetUint16(87));
  return sendBuilt(sess, &build, kVerbProxyNodeBegin);
}

int cuProxyNodeEnd(Sess_o* sess) {
  verbs::VerbBuild build{};
  if (!startVerb(sess, &build, 25)) return kVerbRcProtocol;
  build.verb[12] = 1;  // proxEndVer
  return sendBuilt(sess, &build, kVerbProxyNodeEnd);
}

int cuGetProxyNodeOpResp(Sess_o* sess) {
  TRACE_Fkt trace(__FILE__, __LINE__);
  uint8_t* verb = nullptr;
  int rc = sess->sessRecvVerb(&verb);
  if (rc != 0) {
    trace(TR_PROXY, "cuProxyNodeOpResp: unable to receive verb rc %d\n", rc);
    return rc;
  }
  if (verbs::verbType(verb) != kVerbProxyNodeOpResp) {
    trace(TR_PROXY, "cuProxyNodeOpResp: unable to receive verb rc %d\n", kVerbRcProtocol);
    verbs::logUnexpectedVerb(__FILE__, __LINE__, "cuGetProxyNodeOpResp", verb);
    return kVerbRcProtocol;
  }
  return applyProxyAnswer(sess, verb);
}

int cuProxyNodeQry(Sess_o* sess, uint8_t qryType, const char* targetNode) {
  char target[kAccessNameMax + 1];
  if (!copyName(target, targetNode, kAccessNameMax)) return kVerbRcProtocol;
  upper7Bit(target);
  verbs::VerbBuild build{};
  if (!startVerb(sess, &build, 26)) return kVerbRcProtocol;
  build.verb[12] = 1;  // proxQryVer
  build.verb[13] = qryType;
  int rc = appendName(&build, 14, kFieldName, target, sess);
  if (rc != 0) return rc;
  return sendBuilt(sess, &build, kVerbProxyNodeQry);
}

int cuProxyNodeQryResp(Sess_o* sess, char* authTargetNode, char* peerTargetNode, char* hlAddress,
                       char* llAddress) {
  TRACE_Fkt trace(__FILE__, __LINE__);
  uint8_t* verb = nullptr;
  int rc = sess->sessRecvVerb(&verb);
  if (rc != 0) return rc;
  uint32_t type = verbs::verbType(verb);
  if (type == kVerbProxyNodeQryResp) {
    constexpr uint32_t kFixed = 48;
    if (verbs::verbLength(verb) < kFixed) return kVerbRcProtocol;
    uint16_t opRc = GetTwo(verb + 13);
    if (opRc != 0) return opRc + kProxyRcBase;
    verbs::VerbView view = viewOf(verb, kFixed);
    char names[4][kAccessNameMax + 1];
    const uint32_t refs[4] = {15, 19, 23, 27};
    for (int i = 0; i < 4; ++i)
      if (verbs::extractString(view, refs[i], kFieldName, names[i], kAccessNameMax, sess) != 0)
        return kVerbRcProtocol;
    strcpy(authTargetNode, names[0]);
    strcpy(peerTargetNode, names[1]);
    strcpy(hlAddress, names[2]);
    strcpy(llAddress, names[3]);
    return 0;
  }
  if (type == kVerbEndTxn) {
    uint8_t vote = 0, reason = 0;
    rc = endOfList(verb, &vote, &reason);
    if (rc != 0) return rc;
    if (vote != kVoteAbort) return kVerbRcFinished;
    if (reason == 2) trace(TR_PROXY, "cuGetQryAuthNodesResp: Server returned NO_MATCH.\n");
    return reason;
  }
  verbs::logUnexpectedVerb(__FILE__, __LINE__, "cuProxyNodeQryResp", verb);
  return kVerbRcProtocol;
}

int cuRegisterCad(Sess_o* sess, const char* hlAddress, const char* llAddress, uint32_t* result) {
  TRACE_Fkt trace(__FILE__, __LINE__);
  char hl[kAccessNameMax + 1], ll[kAccessNameMax + 1];
  if (!copyName(hl, hlAddress, kAccessNameMax) || !copyName(ll, llAddress, kAccessNameMax))
    return kVerbRcProtocol;
  upper7Bit(hl);
  upper7Bit(ll);
  int rc = beginTxn(sess, "cuRegisterCad");
  if (rc != 0) return rc;
  verbs::VerbBuild build{};
  if (!startVerb(sess, &build, 38)) return kVerbRcProtocol;
  build.verb[12] = 1;  // registerCadVer
  if (hl[0] != '\0') rc = verbs::appendString(&build, 13, kFieldName, NOENCODE, hl, sess, 0);
  if (rc == 0 && ll[0] != '\0')
    rc = verbs::appendString(&build, 17, kFieldName, NOENCODE, ll, sess, 0);
  build.verb[21] = 1;  // addrType
  if (rc == 0) rc = sendBuilt(sess, &build, kVerbRegisterCad);
  if (rc != 0) return rc;

  uint8_t* verb = nullptr;
  rc = sess->sessRecvVerb(&verb);
  if (rc != 0) {
    trace(TR_VERBINFO, "cuRegisterCadResp: unable to receive verb rc %d\n", rc);
    return rc;
  }
  if (verbs::verbType(verb) != kVerbRegisterCadResp || verbs::verbLength(verb) < 33) {
    trace(TR_VERBINFO, "cuRegisterCadResp: unable to receive verb rc %d\n", kVerbRcProtocol);
    verbs::logUnexpectedVerb(__FILE__, __LINE__, "cuRegisterCad", verb);
    return kVerbRcProtocol;
  }
  *result = GetFour(verb + 13);
  // The server's vote decides: an abort is the registration's failure.
  uint8_t vote = 0, reason = 0;
  rc = cuGetEndTxn(sess, &vote, &reason);
  if (rc != 0) return rc;
  if (vote == kVoteAbort) {
    trace(TR_VERBINFO, "cuRegisterCad: server aborted the registration, reason %d\n", reason);
    return reason;
  }
  return 0;
}
