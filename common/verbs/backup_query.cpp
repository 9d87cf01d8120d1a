#include "common/verbs/backup_query.h"

#include <strings.h>

#include <cstring>

#include "common/comm/session.h"
#include "common/core/cstring.h"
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

constexpr uint32_t kVerbBackActiveQry = 96;
constexpr uint32_t kVerbBackQry = 71;
constexpr uint32_t kVerbBackQryEnhanced3 = 0x3F00;
constexpr uint32_t kVerbBackQryGroups = 78;
constexpr uint32_t kVerbPITReconQry = 74;

constexpr uint32_t kBackActiveQryLength = 9;
constexpr uint32_t kBackQryLength = 43;
constexpr uint32_t kBackQryEnhanced3Length = 80;
constexpr uint32_t kBackQryGroupsLength = 43;
constexpr uint32_t kPITReconQryLength = 44;

constexpr uint8_t kBackQryGroupsVersion = 2;
constexpr uint8_t kObjTypeGroupMember = 12;
constexpr uint8_t kGroupTypePeer = 2;
// "server version 3.7.3, logical file grouping"
constexpr uint8_t kServerBitGrouping = 15;

// Catalogue trace messages: the active query, its failed send, and the
// failed send of the other queries.
constexpr int kMsgBackActiveQry = 20081;
constexpr int kMsgBackActiveQrySendFailed = 20082;
constexpr int kMsgQuerySendFailed = 20092;

// The file space of the system state, whose names keep a lower-case head.
constexpr const char kSystemStateFs[] = "\\SystemState\\NULL\\";

char stateChar(uint8_t state) {
  if (state == kQryStateActive) return 'A';
  if (state == kQryStateInactive) return 'I';
  return '*';
}

const char* orderingName(uint8_t ordering) { return ordering == 1 ? "true" : "false"; }

// The three-way type name of the active query's trace.
const char* fileDirAggr(uint8_t objType) {
  if (objType == 1) return "FILE";
  if (objType == 2) return "DIR";
  return "AGGR";
}

bool isZeroDate(const nfDate* date) {
  if (date == nullptr) return true;
  nfDate zero;
  dateSetMinusInfinite(&zero);
  return dateCmp(date, &zero) == 0;
}

void putDate(uint8_t* at, const nfDate* date) {
  if (date == nullptr)
    memset(at, 0, sizeof(nfDate));
  else
    memcpy(at, date, sizeof(nfDate));
}

void putHiLo(uint8_t* at, uint64_t value) {
  SetFour(at, static_cast<uint32_t>(value >> 32));
  SetFour(at + 4, static_cast<uint32_t>(value));
}

char delimiterOf(const fileSpec_t* spec) {
  return spec != nullptr && spec->dirDelimiter != '\0' ? spec->dirDelimiter : '/';
}

const char* textOf(const char* text) { return text != nullptr ? text : ""; }

// Copies text (null as "") when it has at most max characters.
bool copyText(char* dest, const char* text, size_t max) {
  size_t length = strlen(textOf(text));
  if (length > max) return false;
  memcpy(dest, textOf(text), length + 1);
  return true;
}

// The node and owner of a query, checked and prepared before anything is
// built: the node upper-cased (7-bit or fully), the owner "*" when none.
struct QueryParties {
  char node[kQryNameMax + 1];
  char owner[kQryNameMax + 1];
};

enum class NodeCase { SevenBit, Full };

int prepareParties(const char* who, const char* node, const char* owner, NodeCase nodeCase,
                   bool ownerDefaultsToAny, QueryParties* parties) {
  if (!copyText(parties->node, node, kQryNameMax) ||
      !copyText(parties->owner, owner, kQryNameMax)) {
    trLogPrintf(__FILE__, __LINE__, TR_VERBINFO,
                "%s: a node or owner over %u characters is refused\n", who, kQryNameMax);
    return kVerbRcBadParm;
  }
  if (nodeCase == NodeCase::SevenBit)
    StrUpper7Bit(parties->node);
  else
    StrUpper(parties->node);
  if (ownerDefaultsToAny && parties->owner[0] == '\0') strcpy(parties->owner, "*");
  return 0;
}

int refuseNullFsID(const char* who) {
  trLogPrintf(__FILE__, __LINE__, TR_VERBINFO, "%s: no file space number (fsID != NULL_FSID)\n",
              who);
  return kVerbRcBadParm;
}

// The names of a query, prepared in place: the high-level name may carry a
// file-space prefix and gains the delimiter moved from the low-level name.
struct QueryNames {
  char hl[kQryPrefixMax + 1 + kQryPathMax + 2];
  char llBuffer[kQryFileMax + 1];
  char* ll = llBuffer;
};

// The prefix of the real file space that a query for a virtual mount point
// puts before the path; null when the path goes alone.
const char* realFsPrefix(const fileSpec_t* spec) {
  const char* virtualName = textOf(spec->virtualFSName);
  if (virtualName[0] == '\0' || strcmp(virtualName, textOf(spec->fs)) == 0 ||
      spec->fsNameGiven != 0) {
    return nullptr;
  }
  if (spec->useVolAlias == 1 || spec->groupMember == 1) return textOf(spec->actualVolName);
  return textOf(spec->fs);
}

// Upper-cases the high-level name after the slash hack; the system state's
// names keep their head (a machine name) in lower case.
void caseHighLevelName(char* hl, cliType_t type, fileSpec_t* spec) {
  if (strstr(textOf(spec->fs), kSystemStateFs) == nullptr) {
    cuUpper(hl, type, spec);
    return;
  }
  char* bar = strchr(hl, '|');
  if (bar != nullptr) {
    *bar = '\0';
    StrLower(hl);
    *bar = '|';
    cuUpper(bar, type, spec);
  } else if (hl[0] == '\\' && hl[1] == '\\') {
    StrLower(hl);
  } else {
    cuUpper(hl, type, spec);
  }
}

// Gives the actual volume name back its own case where the high-level name
// begins with it. Only a name that already starts with the volume name
// (whatever its case) is touched: laying the volume name over another
// prefix of a different length would turn the path into a wrong one.
void restoreVolumeName(char* hl, const fileSpec_t* spec) {
  const char* volume = textOf(spec->actualVolName);
  size_t length = strlen(volume);
  if (length == 0 || strlen(hl) < length || strncasecmp(hl, volume, length) != 0) return;
  memcpy(hl, volume, length);
}

// Builds the names of BackQry (withPrefix) or BackQryEnhanced3: 0, or 109
// for a name over its limit.
int prepareNames(const char* who, fileSpec_t* spec, cliType_t type, bool withPrefix,
                 QueryNames* names) {
  const char* path = textOf(spec->hl);
  const char* prefix = withPrefix ? realFsPrefix(spec) : nullptr;
  size_t prefixLength = prefix != nullptr ? strlen(prefix) : 0;
  size_t pathLength = strlen(path);
  if (prefixLength > kQryPrefixMax || pathLength > kQryPathMax ||
      !copyText(names->llBuffer, spec->ll, kQryFileMax)) {
    trLogPrintf(__FILE__, __LINE__, TR_VERBINFO, "%s: the name '%s%s' is too long\n", who, path,
                textOf(spec->ll));
    return kVerbRcBadParm;
  }
  char* at = names->hl;
  if (prefix != nullptr) {
    memcpy(at, prefix, prefixLength);
    at += prefixLength;
    if (spec->snapshotRootSet) *at++ = '|';
  }
  memcpy(at, path, pathLength + 1);
  names->ll = names->llBuffer;
  cuInsertSlashHack(names->hl, &names->ll, delimiterOf(spec));
  caseHighLevelName(names->hl, type, spec);
  cuUpper(names->ll, type, spec);
  if (withPrefix && spec->snapshotRootSet) restoreVolumeName(names->hl, spec);
  return 0;
}

// A verb in the session's buffer with its fixed part cleared: 0, -72
// without a buffer, or 136.
int startVerb(Sess_o* sess, verbs::VerbBuild* build, uint32_t fixedLength) {
  uint8_t* buffer = sess->sessGetBufferP();
  if (buffer == nullptr) return kVerbRcNoBuffer;
  *build = {buffer, verbs::sessionVerbCapacity(sess), fixedLength};
  int rc = verbs::beginVerb(build);
  if (rc != 0) sess->sessRetBuffer(buffer);
  return rc;
}

// Finishes and sends the verb; a failed build gives the buffer back, a
// failed send is logged with the catalogue message (the caller's name is
// its first insert unless the message is the active query's own).
int sendQuery(Sess_o* sess, verbs::VerbBuild* build, int rc, uint32_t type, const char* who,
              int failMsg) {
  if (rc == 0) rc = verbs::finishVerb(build, type);
  if (rc != 0) {
    sess->sessRetBuffer(build->verb);
    trLogPrintf(__FILE__, __LINE__, TR_VERBINFO, "%s: the query does not fit one verb, rc = %d\n",
                who, rc);
    return rc;
  }
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, build->verb);
  rc = sess->sessSendVerb(build->verb);
  if (rc != 0) {
    if (failMsg == kMsgBackActiveQrySendFailed)
      trNlsLogPrintf(__FILE__, __LINE__, TR_SESSION, failMsg, rc);
    else
      trNlsLogPrintf(__FILE__, __LINE__, TR_SESSION, failMsg, who, rc);
  }
  return rc;
}

}  // namespace

int cuBackActiveQry(Sess_o* sess, uint32_t fsID, uint8_t objType) {
  if (fsID == 0) return refuseNullFsID("cuBackActiveQry");
  if (TR_VERBINFO)
    trNlsPrintf(__FILE__, __LINE__, kMsgBackActiveQry, static_cast<unsigned long>(fsID),
                fileDirAggr(objType));
  verbs::VerbBuild build{};
  int rc = startVerb(sess, &build, kBackActiveQryLength);
  if (rc != 0) return rc;
  SetFour(build.verb + 4, fsID);
  build.verb[8] = objType;
  return sendQuery(sess, &build, 0, kVerbBackActiveQry, "cuBackActiveQry",
                   kMsgBackActiveQrySendFailed);
}

int cuBackQry(Sess_o* sess, const char* node, fileSpec_t* spec, uint8_t objType, uint32_t mgmtClass,
              uint32_t copyGroup, const char* owner, uint8_t objState, uint8_t ordering,
              const nfDate* pitDate, int selectiveEncode) {
  static const char kWho[] = "cuBackQry";
  if (spec == nullptr || spec->fsID == 0) return refuseNullFsID(kWho);
  if (!isZeroDate(pitDate)) objState = kQryStateAny;
  QueryParties parties;
  int rc = prepareParties(kWho, node, owner, NodeCase::SevenBit, true, &parties);
  if (rc != 0) return rc;
  cliType_t type = cuGetClientType(sess);
  QueryNames names;
  rc = prepareNames(kWho, spec, type, true, &names);
  if (rc != 0) return rc;
  if (TR_VERBINFO) {
    char typeName[kObjTypeNameSize];
    trPrintf(__FILE__, __LINE__, "cuBackQry: (%c), fsID: %lu, hl: '%s', ll: '%s'\n",
             stateChar(objState), static_cast<unsigned long>(spec->fsID), textOf(spec->hl),
             textOf(spec->ll));
    trPrintf(__FILE__, __LINE__, "           objType: '%s', node: '%s', owner: '%s'\n",
             cuObjTypeName(typeName, objType), parties.node, parties.owner);
    trPrintf(__FILE__, __LINE__, "           mgmtClass: %lu, copyGroup: %lu, ordering: %s\n",
             static_cast<unsigned long>(mgmtClass), static_cast<unsigned long>(copyGroup),
             orderingName(ordering));
  }
  encode_t mode = selectiveEncode ? SELECTENCODE : ENCODE;
  if (selectiveEncode && TR_VERBINFO) {
    trPrintf(__FILE__, __LINE__, "cuBackQry(): SELECTENCODE for VF_HL %s\n", names.hl);
    trPrintf(__FILE__, __LINE__, "cuBackQry(): SELECTENCODE for VF_LL %s\n", names.ll);
  }

  verbs::VerbBuild build{};
  rc = startVerb(sess, &build, kBackQryLength);
  if (rc != 0) return rc;
  uint8_t* verb = build.verb;
  SetFour(verb + 8, spec->fsID);
  verb[12] = objType;
  SetFour(verb + 21, copyGroup);
  SetFour(verb + 25, mgmtClass);
  verb[33] = objState;
  verb[34] = 0;  // defunct
  verb[35] = ordering;
  putDate(verb + 36, pitDate);
  rc = verbs::appendString(&build, 4, kFieldName, NOENCODE, parties.node, sess, 0);
  if (rc == 0) rc = verbs::appendString(&build, 13, kFieldHl, mode, names.hl, sess, spec->fsCsType);
  if (rc == 0) rc = verbs::appendString(&build, 17, kFieldLl, mode, names.ll, sess, spec->fsCsType);
  if (rc == 0) rc = verbs::appendString(&build, 29, kFieldOwner, ENCODE, parties.owner, sess, 0);
  return sendQuery(sess, &build, rc, kVerbBackQry, kWho, kMsgQuerySendFailed);
}

int cuBackQryEnh(Sess_o* sess, const char* node, fileSpec_t* spec, uint8_t objType,
                 uint32_t mgmtClass, uint32_t copyGroup, const char* owner, uint8_t objState,
                 uint8_t ordering, const nfDate* pitDate, uint64_t versId, uint32_t tocSetToken) {
  static const char kWho[] = "cuBackQryEnh";
  if (!sess->sessTestFuncMap(kServerBitGrouping)) {
    return cuBackQry(sess, node, spec, objType, mgmtClass, copyGroup, owner, objState, ordering,
                     pitDate, 0);
  }
  if (spec == nullptr || spec->fsID == 0) return refuseNullFsID(kWho);
  if (!isZeroDate(pitDate)) objState = kQryStateAny;
  QueryParties parties;
  int rc = prepareParties(kWho, node, owner, NodeCase::SevenBit, true, &parties);
  if (rc != 0) return rc;
  cliType_t type = cuGetClientType(sess);
  bool withNames = textOf(spec->hl)[0] != '\0' || textOf(spec->ll)[0] != '\0';
  QueryNames names;
  if (withNames) {
    rc = prepareNames(kWho, spec, type, false, &names);
    if (rc != 0) return rc;
  }
  if (TR_VERBINFO) {
    char typeName[kObjTypeNameSize];
    trPrintf(__FILE__, __LINE__, "cuBackQryEnh: (%c), tocSet: %d,fsID: %lu, hl: '%s', ll: '%s'\n",
             stateChar(objState), static_cast<int>(tocSetToken),
             static_cast<unsigned long>(spec->fsID), textOf(spec->hl), textOf(spec->ll));
    trPrintf(__FILE__, __LINE__, "              objType: %s, node: '%s', owner: %s\n",
             cuObjTypeName(typeName, objType), parties.node, parties.owner);
    trPrintf(__FILE__, __LINE__, "              mgmtClass: %lu, copyGroup: %lu, ordering: %s\n",
             static_cast<unsigned long>(mgmtClass), static_cast<unsigned long>(copyGroup),
             orderingName(ordering));
    trPrintf(__FILE__, __LINE__, "              versId: %d.%d\n", static_cast<int>(versId >> 32),
             static_cast<int>(versId & 0xFFFFFFFFu));
  }

  verbs::VerbBuild build{};
  rc = startVerb(sess, &build, kBackQryEnhanced3Length);
  if (rc != 0) return rc;
  uint8_t* verb = build.verb;
  SetFour(verb + 16, spec->fsID);
  verb[20] = objType;
  SetFour(verb + 29, copyGroup);
  SetFour(verb + 33, mgmtClass);
  verb[41] = objState;
  putDate(verb + 42, pitDate);
  putHiLo(verb + 49, versId);
  verb[57] = objType == kObjTypeGroupMember ? kGroupTypePeer : 0;
  verb[58] = 0;  // defunct
  verb[59] = ordering;
  SetFour(verb + 60, tocSetToken);
  rc = verbs::appendString(&build, 12, kFieldName, NOENCODE, parties.node, sess, 0);
  if (rc == 0 && withNames) {
    rc = verbs::appendString(&build, 21, kFieldHl, ENCODE, names.hl, sess, spec->fsCsType);
    if (rc == 0)
      rc = verbs::appendString(&build, 25, kFieldLl, ENCODE, names.ll, sess, spec->fsCsType);
  }
  if (rc == 0) rc = verbs::appendString(&build, 37, kFieldOwner, ENCODE, parties.owner, sess, 0);
  return sendQuery(sess, &build, rc, kVerbBackQryEnhanced3, kWho, kMsgQuerySendFailed);
}

int cuBackQryGroups(Sess_o* sess, const char* node, const char* owner, uint32_t fsID,
                    uint8_t groupType, uint64_t groupLeader, uint8_t objType, fileSpec_t* spec,
                    uint8_t objState, uint32_t tocSetToken) {
  static const char kWho[] = "cuBackQryGroups";
  QueryParties parties;
  int rc = prepareParties(kWho, node, owner, NodeCase::SevenBit, false, &parties);
  if (rc != 0) return rc;
  // The path names the groups' directory: it always ends with the delimiter.
  char hl[kQryPathMax + 2];
  hl[0] = '\0';
  if (spec != nullptr && textOf(spec->hl)[0] != '\0') {
    if (!copyText(hl, spec->hl, kQryPathMax)) {
      trLogPrintf(__FILE__, __LINE__, TR_VERBINFO, "%s: the path '%s' is too long\n", kWho,
                  spec->hl);
      return kVerbRcBadParm;
    }
    size_t length = strlen(hl);
    char delimiter = delimiterOf(spec);
    if (hl[length - 1] != delimiter) {
      hl[length] = delimiter;
      hl[length + 1] = '\0';
    }
    cuUpper(hl, cuGetClientType(sess), spec);
  }

  verbs::VerbBuild build{};
  rc = startVerb(sess, &build, kBackQryGroupsLength);
  if (rc != 0) return rc;
  uint8_t* verb = build.verb;
  verb[4] = kBackQryGroupsVersion;
  SetFour(verb + 9, fsID);
  verb[17] = groupType;
  putHiLo(verb + 18, groupLeader);
  verb[26] = objType;
  verb[31] = objState;
  SetFour(verb + 32, tocSetToken);
  rc = verbs::appendString(&build, 5, kFieldName, NOENCODE, parties.node, sess, 0);
  if (rc == 0 && parties.owner[0] != '\0')
    rc = verbs::appendString(&build, 13, kFieldOwner, ENCODE, parties.owner, sess, 0);
  if (rc == 0 && hl[0] != '\0')
    rc = verbs::appendString(&build, 27, kFieldHl, ENCODE, hl, sess, spec->fsCsType);
  return sendQuery(sess, &build, rc, kVerbBackQryGroups, kWho, kMsgQuerySendFailed);
}

int cuPitReconQry(Sess_o* sess, const char* node, uint32_t fsID, uint8_t objType, uint8_t action,
                  const nfDate* fromDate, const nfDate* toDate) {
  static const char kWho[] = "cuPitReconQry";
  if (fsID == 0) return refuseNullFsID(kWho);
  QueryParties parties;
  int rc = prepareParties(kWho, node, nullptr, NodeCase::Full, false, &parties);
  if (rc != 0) return rc;
  verbs::VerbBuild build{};
  rc = startVerb(sess, &build, kPITReconQryLength);
  if (rc != 0) return rc;
  uint8_t* verb = build.verb;
  SetFour(verb + 8, fsID);
  verb[12] = objType;
  verb[13] = action;
  putDate(verb + 14, fromDate);
  putDate(verb + 21, toDate);
  rc = verbs::appendString(&build, 4, kFieldName, NOENCODE, parties.node, sess, 0);
  return sendQuery(sess, &build, rc, kVerbPITReconQry, kWho, kMsgQuerySendFailed);
}
