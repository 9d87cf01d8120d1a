/*
 * Sends the requests that start, list and cancel restores, and reads the answers to the list
 * query. The two no-query requests share one builder, which moves its fields for the enhanced
 * form; the object-set request has its own. Each builder checks its arguments, fills a
 * verbs::Request, and then either sends it or abandons it with the first error. The list is read
 * one verb per call until an EndTxn closes it. A cancel needs an open transaction first and ends
 * by reading the server's vote.
 */
#include "common/verbs/restore_verbs.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/cstring.h"
#include "common/files/file_spec.h"
#include "common/messages/instrumentation.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/verb_table.h"
#include "common/platform/big_endian.h"
#include "common/verbs/field_encoding.h"
#include "common/verbs/request_verb.h"
#include "common/verbs/txn_verbs.h"
#include "common/verbs/verb_framing.h"

using verbs::kVerbRcProtocol;

namespace {

constexpr uint32_t kNoQueryRestore = 83, kNoQueryRestoreLength = 58;
// The last field of the enhanced form ends at byte 67 (54 + 9 + 4), so bytes 67 to 90 go out as
// the zeros that start wrote.
constexpr uint32_t kNoQueryRestoreEnh = 0x65200, kNoQueryRestoreEnhLength = 91;
constexpr uint32_t kObjectNoQueryRestore = 0x1600, kObjectNoQueryRestoreLength = 105;
constexpr uint32_t kRestoreQry = 98, kRestoreQryLength = 20;
constexpr uint32_t kRestoreQryResp = 99, kRestoreQryRespLength = 65;
constexpr uint32_t kRestoreQryEnhResp = 0x65100, kRestoreQryEnhRespLength = 75;
constexpr uint32_t kCancelRestore = 100, kCancelRestoreLength = 26;
constexpr uint32_t kEndTxn = 19, kEndTxnLength = 6;

// The enhanced request carries the same fields behind its header and version.
constexpr uint32_t kEnhShift = 9;
constexpr uint8_t kNoQueryRestoreEnhVersion = 1;
constexpr uint8_t kObjectNoQueryRestoreVersion = 2;
// The object-set request clears this much of the buffer first.
constexpr uint32_t kObjectNoQueryRestoreClear = 10143;

constexpr uint8_t kServerBitLanFree = 21;   // server version 4.2
constexpr uint8_t kServerBitEncrypt = 40;   // server version 5.5.0 B/A transparent encryption
constexpr uint8_t kFieldObjSetFsName = 5;
constexpr uint8_t kEncodedMatchAll = 0x18;
constexpr uint8_t kAbortReasonNoMatch = 2;
constexpr uint8_t kMountWaitYes = 2;

// The instrumentation category "Data Verb".
constexpr int kInstrCategoryDataVerb = 14;

// Catalogue messages: the list ended by an abort, an unexpected answer, the
// failed sends of the request and of the list query.
constexpr int kMsgListAborted = 20120;
constexpr int kMsgUnexpectedVerb = 20732;
constexpr int kMsgNqrSendFailed = 22181;
constexpr int kMsgRestQrySendFailed = 22227;

// The file space whose paths keep their case before a '|'.
constexpr const char* kSystemStateMarker = "\\SystemState\\NULL\\";

// An owner that is null or empty means all owners. The '*' is sent encoded, and readRestoreEntry
// turns that byte back into "*".
const char* ownerOrAll(const char* owner) {
  return owner == nullptr || owner[0] == '\0' ? "*" : owner;
}

bool given(const char* text) { return text != nullptr && text[0] != '\0'; }

// The case functions change their text in place, so they need a terminated copy that may be
// written to.
std::vector<char> writable(const std::string& text) {
  std::vector<char> copy(text.begin(), text.end());
  copy.push_back('\0');
  return copy;
}

std::string upper7(const char* text) {
  // The text must not be null, since it becomes a std::string here; the callers test optional
  // names before they call.
  std::vector<char> copy = writable(text);
  StrUpper7Bit(copy.data());
  return copy.data();
}

std::string upperFull(const char* text) {
  std::vector<char> copy = writable(text);
  StrUpper(copy.data());
  return copy.data();
}

std::string upperForSpec(Sess_o* sess, fileSpec_t* spec, const std::string& text) {
  std::vector<char> copy = writable(text);
  // The rule for upper-casing depends on the client type and the file specification, so paths and
  // names go through here and not through the plain upper-casing used for node names.
  cuUpper(copy.data(), cuGetClientType(sess), spec);
  return copy.data();
}

std::string lowered(const std::string& text) {
  std::vector<char> copy = writable(text);
  StrLower(copy.data());
  return copy.data();
}

// The path of the qualifier: the delimiter alone for none, and a delimiter
// behind one that ends neither with it nor with the match-all character.
std::string qualifierPath(const fileSpec_t* spec) {
  char delimiter = spec->dirDelimiter;
  std::string path = spec->hl != nullptr ? spec->hl : "";
  if (path.empty()) return std::string(1, delimiter);
  if (path.back() != '*' && path.back() != delimiter) path += delimiter;
  return path;
}

// The file name of the qualifier: match-all for none, the leading delimiter
// dropped.
std::string qualifierName(const fileSpec_t* spec) {
  // Only the leading delimiter goes, because qualifierPath has already ended the path with one:
  // "/home" and "/a.txt" travel as "/home/" and "a.txt".
  std::string name = spec->ll != nullptr ? spec->ll : "";
  if (name.empty()) return "*";
  if (name[0] == spec->dirDelimiter) name.erase(0, 1);
  return name;
}

// The enhanced form keeps the case of system-state paths: the part before a
// '|' lower-cased, a path without one that starts with "\\" lower-cased whole.
std::string enhancedPath(Sess_o* sess, fileSpec_t* spec, const std::string& path) {
  // The lower-casing applies only when the file space name contains the system-state marker; other
  // paths take the same route as in the older form.
  if (spec->fs == nullptr || strstr(spec->fs, kSystemStateMarker) == nullptr)
    return upperForSpec(sess, spec, path);
  size_t bar = path.find('|');
  // The bar belongs to the second part, so with "Ab|Cd" only "Ab" is lower-cased and "|Cd" goes
  // through upperForSpec.
  if (bar != std::string::npos)
    return lowered(path.substr(0, bar)) + upperForSpec(sess, spec, path.substr(bar));
  // The literal stands for two backslashes, so the path must begin with both of them.
  if (path.compare(0, 2, "\\\\") == 0) return lowered(path);
  return upperForSpec(sess, spec, path);
}

// Sends under the "Data Verb" timing.
int timedSend(verbs::Request* request) {
  // The result is kept until the category has been closed, so a failed send is timed as well and
  // leaves no category open.
  instrObj.beginCategory(kInstrCategoryDataVerb);
  int rc = request->send();
  instrObj.endCategory(kInstrCategoryDataVerb);
  return rc;
}

int refuse(const char* who, const char* what) {
  // The callers refuse before they take a buffer or open a transaction, so there is nothing to
  // undo.
  trLogPrintf(__FILE__, __LINE__, TR_VERBINFO, "%s: the request breaks %s\n", who, what);
  return kVerbRcBadParm;
}

// Gathers the arguments so that both public forms can pass them to one builder. The pointers are
// borrowed for the length of the call. The callers fill it by position, so the order of these
// members must match their braces.
struct NqrArgs {
  Sess_o* sess;
  fileSpec_t* spec;
  const char* node;
  const char* owner;
  const RestartOpts_t* opts;
  uint8_t restart;
  const uint8_t* options;
  uint16_t optionsLength;
  const nfDate* pitDate;
  const uint8_t* processLAN;
  const nfDate* timeStamp;
  const char* stAgentName;
};

// Fields at fixed offsets are stored whether or not an earlier append failed, while each append
// runs only when rc is still 0. The first error therefore survives to the single check before the
// send, where the buffer is handed back.
int sendNoQueryRestore(const NqrArgs& a, bool enhanced) {
  const char* who = enhanced ? "cuNoQryRestoreEnh" : "cuNoQryRestore";
  // The file space travels as its number alone in this request, so a specification without one
  // could not be expressed.
  if (a.spec == nullptr || a.spec->fsID == 0) return refuse(who, "fileSpec->fsID != NULL_FSID");
  if (a.opts == nullptr || a.pitDate == nullptr) return refuse(who, "a required argument");
  if (TR_VERBINFO)
    trPrintf(__FILE__, __LINE__, "%s: Repository: %s, objType: %u, mountWait: %s, restart: %s\n",
             who, "BACKUP", static_cast<unsigned>(a.opts->objType),
             a.opts->mountWait == kMountWaitYes ? "true" : "false",
             a.restart == kNqrNew       ? "false"
             : a.restart == kNqrRestart ? "true"
                                        : "delete");
  verbs::Request request(a.sess, enhanced ? kNoQueryRestoreEnh : kNoQueryRestore,
                         enhanced ? kNoQueryRestoreEnhLength : kNoQueryRestoreLength, who);
  if (!request.start()) return kVerbRcProtocol;
  uint8_t* verb = request.verb();
  // The older form has its first field at 4, behind the short header. The enhanced form has a
  // 12-byte header and a version byte, so that field lands at 13 and the others move by the same
  // 9.
  const uint32_t s = enhanced ? kEnhShift : 0;
  if (enhanced) verb[12] = kNoQueryRestoreEnhVersion;
  int rc = 0;
  // Without a node the reference stays zero from the clearing in start. The upper-cased temporary
  // lives until the call returns, and text makes its own copy.
  if (a.node != nullptr) rc = request.text(4 + s, kFieldName, NOENCODE, upper7(a.node).c_str());
  SetFour(verb + 8 + s, a.spec->fsID);
  if (rc == 0) rc = request.text(13 + s, kFieldOwner, ENCODE, ownerOrAll(a.owner));
  // A server without this bit gets zeros in these fields, even when the caller supplied values.
  if (rc == 0 && a.sess->sessTestFuncMap(kServerBitLanFree)) {
    if (a.processLAN != nullptr) verb[46 + s] = *a.processLAN;
    // A missing time stamp is sent as minus infinity and not as zeros, so the field holds a proper
    // date whenever the server has the bit.
    nfDate stamp{};
    if (a.timeStamp != nullptr)
      stamp = *a.timeStamp;
    else
      dateSetMinusInfinite(&stamp);
    // Copied as bytes because the offset, 47 or 56, need not suit the alignment of the type.
    memcpy(verb + 47 + s, &stamp, sizeof stamp);
    if (a.stAgentName != nullptr)
      rc = request.text(54 + s, kFieldName, NOENCODE, a.stAgentName);
  }
  verb[12 + s] = a.opts->objType;
  verb[24 + s] = 0;  // requestMigrInfo
  verb[25 + s] = a.opts->confirmReq;
  verb[26 + s] = a.opts->aclReq;
  verb[27 + s] = a.opts->mountWait;
  SetTwo(verb + 28 + s, 1);
  // Records where the path will start, since prefixedText stores no reference. It must come after
  // the node, owner and agent name and before the path. With node "NAS1", owner "*" as one encoded
  // byte and no agent name, it is 5.
  SetTwo(verb + 30 + s, static_cast<uint16_t>(request.dataLength()));
  verb[32 + s] = a.opts->inclTopDir;
  verb[33 + s] = a.restart;
  SetFour(verb + 34 + s, a.opts->maxTxnByteLimit);
  SetFour(verb + 38 + s, a.opts->minFileSize);
  // The delimiter between path and name is settled before the case is changed; the enhanced form
  // differs only in how it treats the path.
  std::string path = qualifierPath(a.spec);
  path = enhanced ? enhancedPath(a.sess, a.spec, path) : upperForSpec(a.sess, a.spec, path);
  std::string name = upperForSpec(a.sess, a.spec, qualifierName(a.spec));
  // The path and the name go in back to back, each behind its own 2-byte length. Only the start of
  // the path is recorded, so the name must follow it directly, with nothing appended between them.
  if (rc == 0) rc = request.prefixedText(kFieldHl, ENCODE, path.c_str(), a.spec->fsCsType);
  if (rc == 0) rc = request.prefixedText(kFieldLl, ENCODE, name.c_str(), a.spec->fsCsType);
  // The options come last and have a reference of their own. Null options count as length 0,
  // whatever optionsLength says.
  if (rc == 0) rc = request.binary(42 + s, a.options, a.options != nullptr ? a.optionsLength : 0);
  memcpy(verb + 17 + s, a.pitDate, sizeof *a.pitDate);
  // The one place where a failed append ends the request; nothing has been sent yet, and the
  // buffer goes back to the session.
  if (rc != 0) return request.abandon(rc);
  rc = timedSend(&request);
  if (rc != 0) trNlsLogPrintf(__FILE__, __LINE__, TR_SESSION, kMsgNqrSendFailed, rc);
  return rc;
}

const char* traced(const char* text) { return text != nullptr ? text : "(null)"; }

// The fields of a restartable restore in either answer.
struct RestQryLayout {
  // Offsets are counted from the start of the verb. The members are filled by position in the two
  // constants below, so a new one must take the same place in both.
  uint32_t fixedLength;
  uint32_t node, objType, owner, restStartTime, pitRestDate, requestMigrInfo, confirmsRequested,
      aclInfoRequested, mountWait, includeTopDir, maxTxnByteLimit, minFileSize, options,
      sessionNum;
};
constexpr RestQryLayout kRestoreQryRespLayout{kRestoreQryRespLength, 4, 12, 13, 17, 24, 31, 32,
                                              33, 34, 39, 41, 45, 49, 53};
// The enhanced answer is not the older one moved by a single shift: the fields up to mountWait lie
// 8 bytes further (34 becomes 42), those from includeTopDir on lie 10 further (39 becomes 49).
// Hence a table for each form.
constexpr RestQryLayout kRestoreQryEnhRespLayout{kRestoreQryEnhRespLength, 12, 20, 21, 25, 32, 39,
                                                 40, 41, 42, 49, 51, 55, 59, 63};

// The strings and the option reference are checked and read into locals first. The caller's
// outputs are written only when all of them were good, so a refused answer leaves them unchanged.
// Outputs may be null and are then skipped.
int readRestoreEntry(Sess_o* sess, uint8_t* verb, const RestQryLayout& l, char* node, char* owner,
                     RestartOpts_t* opts, uint8_t** optionBlock, uint16_t* optionLength) {
  uint32_t length = verbs::verbLength(verb);
  // The fields below are read at fixed offsets, so a verb shorter than its fixed part must be
  // turned away before the first of them is touched.
  if (length < l.fixedLength) {
    verbs::logOutOfSequence("cuGetRestQryResp", verb);
    return kVerbRcProtocol;
  }
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  verbs::VerbView view{verb, length, l.fixedLength};
  char nodeText[kRestQryNodeMax + 1] = {};
  char ownerText[kRestQryOwnerMax + 1] = {};
  uint8_t* block = nullptr;
  uint16_t blockLength = 0;
  int rc = verbs::extractString(view, l.node, kFieldName, nodeText, kRestQryNodeMax, sess);
  if (rc == 0)
    rc = verbs::extractString(view, l.owner, kFieldOwner, ownerText, kRestQryOwnerMax, sess);
  // No copy of the option block is made here; the caller receives the pointer that getVerbRef
  // gave.
  if (rc == 0) rc = verbs::getVerbRef(view, l.options, 0xFFFF, &block, &blockLength);
  if (rc != 0) {
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__,
               "cuGetRestQryResp: a field of the answer does not fit the verb or its buffer\n");
    // The reason for a bad field is not passed on: a reference outside the verb and a name too
    // long for its buffer both become the protocol code.
    return kVerbRcProtocol;
  }
  // Undoes the encoding of '*' in the requests. Only the first byte is tested, and the whole owner
  // is then replaced.
  if (static_cast<uint8_t>(ownerText[0]) == kEncodedMatchAll) strcpy(ownerText, "*");
  // The copies are not bounded by the caller's buffers, so these must hold kRestQryNodeMax + 1 and
  // kRestQryOwnerMax + 1 bytes.
  if (node != nullptr) strcpy(node, nodeText);
  if (owner != nullptr) strcpy(owner, ownerText);
  if (optionBlock != nullptr) *optionBlock = block;
  if (optionLength != nullptr) *optionLength = blockLength;
  if (opts != nullptr) {
    opts->objType = verb[l.objType];
    memcpy(&opts->restoreDate, verb + l.restStartTime, sizeof opts->restoreDate);
    memcpy(&opts->pitDate, verb + l.pitRestDate, sizeof opts->pitDate);
    opts->reqMigr = verb[l.requestMigrInfo];
    opts->confirmReq = verb[l.confirmsRequested];
    opts->aclReq = verb[l.aclInfoRequested];
    opts->mountWait = verb[l.mountWait];
    opts->inclTopDir = verb[l.includeTopDir];
    opts->maxTxnByteLimit = GetFour(verb + l.maxTxnByteLimit);
    opts->minFileSize = GetFour(verb + l.minFileSize);
    opts->sessionNum = GetFour(verb + l.sessionNum);
  }
  return 0;
}

}  // namespace

int cuNoQryRestore(Sess_o* sess, fileSpec_t* spec, const char* node, const char* owner,
                   const RestartOpts_t* opts, uint8_t restart, const uint8_t* options,
                   uint16_t optionsLength, const nfDate* pitDate, const uint8_t* processLAN,
                   const nfDate* timeStamp, const char* stAgentName) {
  // The server's bit picks the form, so callers can use this function for both kinds of server;
  // the arguments pass through unchanged.
  if (sess->sessTestFuncMap(kServerBitEncrypt)) {
    return cuNoQryRestoreEnh(sess, spec, node, owner, opts, restart, options, optionsLength,
                             pitDate, processLAN, timeStamp, stAgentName);
  }
  return sendNoQueryRestore({sess, spec, node, owner, opts, restart, options, optionsLength,
                             pitDate, processLAN, timeStamp, stAgentName},
                            false);
}

// Sends the enhanced form without asking the server's bits, so a caller that comes here directly
// must know that the server takes it.
int cuNoQryRestoreEnh(Sess_o* sess, fileSpec_t* spec, const char* node, const char* owner,
                      const RestartOpts_t* opts, uint8_t restart, const uint8_t* options,
                      uint16_t optionsLength, const nfDate* pitDate, const uint8_t* processLAN,
                      const nfDate* timeStamp, const char* stAgentName) {
  return sendNoQueryRestore({sess, spec, node, owner, opts, restart, options, optionsLength,
                             pitDate, processLAN, timeStamp, stAgentName},
                            true);
}

// Restores from an object set. The file space goes by name and not by number, and the path and the
// name have references where the no-query restore uses length prefixes.
int cuObjNoQryRestore(Sess_o* sess, const char* setNode, const char* setOwner,
                      const char* objectSetName, uint8_t objectSetType, const char* node,
                      const char* owner, uint8_t objType, fileSpec_t* spec, uint8_t includeTopDir,
                      uint8_t confirmsRequested, uint32_t minFileSize, uint32_t maxTxnByteLimit,
                      uint8_t lastRequested, uint32_t tocSetToken) {
  const char* who = "cuObjNoQryRestore";
  if (spec == nullptr) return refuse(who, "a file specification");
  verbs::Request request(sess, kObjectNoQueryRestore, kObjectNoQueryRestoreLength, who);
  // The request asks for far more clearing than its 105 fixed bytes; start cuts that down to the
  // capacity when the session's limit is smaller.
  if (!request.start(kObjectNoQueryRestoreClear)) return kVerbRcProtocol;
  uint8_t* verb = request.verb();
  verb[12] = kObjectNoQueryRestoreVersion;
  int rc = 0;
  if (setNode != nullptr) rc = request.text(13, kFieldName, NOENCODE, upper7(setNode).c_str());
  if (rc == 0) rc = request.text(17, kFieldName, ENCODE, ownerOrAll(setOwner));
  // A null set name leaves the reference at 21 zero, while the type at 25 is stored in either
  // case.
  if (rc == 0 && objectSetName != nullptr)
    rc = request.text(21, kFieldName, NOENCODE, upperFull(objectSetName).c_str());
  verb[25] = objectSetType;
  if (rc == 0 && node != nullptr) rc = request.text(26, kFieldName, NOENCODE, upper7(node).c_str());
  if (rc == 0) rc = request.text(30, kFieldOwner, ENCODE, ownerOrAll(owner));
  verb[34] = objType;
  // An absent or empty file space name asks for all of them. For a Mac HFS file space the name
  // kept apart in the specification is sent in place of fs.
  const char* fsName = !given(spec->fs)        ? "*"
                       : spec->bIsMacHfsFS == 1 ? spec->macHfsFsName
                                               : spec->fs;
  if (rc == 0) rc = request.text(35, kFieldObjSetFsName, ENCODE, fsName, spec->fsCsType);
  // Both strings are kept in locals because the trace below prints them after they have been
  // appended.
  std::string path = upperForSpec(sess, spec, qualifierPath(spec));
  std::string name = upperForSpec(sess, spec, qualifierName(spec));
  if (rc == 0) rc = request.text(39, kFieldHl, ENCODE, path.c_str(), spec->fsCsType);
  if (rc == 0) rc = request.text(43, kFieldLl, ENCODE, name.c_str(), spec->fsCsType);
  // Bytes 47 to 53, between the last reference and this field, are not set and go out as zeros.
  verb[54] = includeTopDir;
  verb[55] = confirmsRequested;
  SetFour(verb + 56, minFileSize);
  SetFour(verb + 60, maxTxnByteLimit);
  verb[64] = lastRequested;
  SetFour(verb + 65, tocSetToken);
  if (rc != 0) return request.abandon(rc);
  // Traced after the check on rc, so the trace shows only requests that were built completely.
  if (TR_VERBINFO) {
    trPrintf(__FILE__, __LINE__, "cuObjNoQryRestore: version: '%u', setNode: '%s', setOwner: '%s'\n",
             static_cast<unsigned>(kObjectNoQueryRestoreVersion), traced(setNode),
             ownerOrAll(setOwner));
    if (objectSetName == nullptr)
      trPrintf(__FILE__, __LINE__, "cuObjNoQryRestore: objectSetName is NULL\n");
    else
      trPrintf(__FILE__, __LINE__,
               "cuObjNoQryRestore: objectSetName: '%s', objectSetType: '%u', node: '%s', "
               "owner: '%s', fsName: '%s', hl: '%s', ll: '%s', tocSetToken: '%u'\n",
               objectSetName, static_cast<unsigned>(objectSetType), traced(node),
               ownerOrAll(owner), fsName, path.c_str(), name.c_str(), tocSetToken);
  }
  rc = timedSend(&request);
  if (rc != 0 && TR_VERBINFO)
    trPrintf(__FILE__, __LINE__,
             "cuObjNoQryRestore: Received rc: %d trying to send ObjNoQryRestore verb\n", rc);
  return rc;
}

// Asks for the list of restartable restores. On 0 the entries are fetched with cuGetRestQryResp,
// one call for each verb the server sends.
int cuRestQry(Sess_o* sess, const char* node, const char* owner) {
  verbs::Request request(sess, kRestoreQry, kRestoreQryLength, "cuRestQry");
  if (!request.start()) return kVerbRcProtocol;
  int rc = 0;
  if (node != nullptr) rc = request.text(4, kFieldName, NOENCODE, upper7(node).c_str());
  if (rc == 0) rc = request.text(8, kFieldOwner, ENCODE, ownerOrAll(owner));
  if (rc != 0) return request.abandon(rc);
  rc = request.send();
  if (rc != 0) trNlsLogPrintf(__FILE__, __LINE__, TR_SESSION, kMsgRestQrySendFailed, rc);
  return rc;
}

// Reads one verb of the list. 0 means an entry was delivered and the caller should call again;
// kVerbRcFinished means the list ended normally; other codes are the reason of an abort, a failed
// receive or a protocol error.
int cuGetRestQryResp(Sess_o* sess, char* node, char* owner, RestartOpts_t* opts,
                     uint8_t** optionBlock, uint16_t* optionLength) {
  uint8_t* verb = nullptr;
  if (int rc = sess->sessRecvVerb(&verb); rc != 0) return rc;
  uint32_t type = verbs::verbType(verb);
  if (type == kRestoreQryResp)
    return readRestoreEntry(sess, verb, kRestoreQryRespLayout, node, owner, opts, optionBlock,
                            optionLength);
  if (type == kRestoreQryEnhResp)
    return readRestoreEntry(sess, verb, kRestoreQryEnhRespLayout, node, owner, opts, optionBlock,
                            optionLength);
  // The length is tested first because the vote and the reason are read from bytes 4 and 5; a
  // shorter EndTxn falls through to the unexpected-verb case.
  if (type == kEndTxn && verbs::verbLength(verb) >= kEndTxnLength) {
    if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
    uint8_t vote = verb[4];
    uint8_t reason = verb[5];
    if (vote != kVoteAbort) return kVerbRcFinished;
    // An abort for reason 2, no match, is returned like the others but not logged, since an empty
    // list is an ordinary outcome.
    if (reason != kAbortReasonNoMatch)
      trNlsLogPrintf(__FILE__, __LINE__, TR_VERBINFO, kMsgListAborted, static_cast<int>(reason));
    // An abort without a reason would read as an entry delivered.
    return reason != 0 ? reason : kVerbRcProtocol;
  }
  trNlsLogPrintf(__FILE__, __LINE__, TR_VERBINFO, kMsgUnexpectedVerb, trVerbType(type),
                 static_cast<unsigned>(type));
  trLogVerb(__FILE__, __LINE__, TR_GENERAL, verb);
  return kVerbRcProtocol;
}

// The order is fixed: open the transaction, send the cancel, then read the EndTxn that tells
// whether it took effect. A return of 0 therefore means that the server did not abort, not merely
// that the request was sent.
int cuCancelRestore(Sess_o* sess, const RestartEntry_t* entry) {
  if (entry == nullptr) return refuse("cuCancelRestore", "a restart entry");
  int rc = cuBeginTxn(sess);
  if (rc != 0) {
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "cuCancelRestore: Received rc: %d from cuBeginTxn\n", rc);
    return rc;
  }
  verbs::Request request(sess, kCancelRestore, kCancelRestoreLength, "cuCancelRestore");
  if (!request.start()) return kVerbRcProtocol;
  // The session number and the start date together name the restore; both are values that
  // readRestoreEntry delivers as sessionNum and restoreDate.
  SetFour(request.verb() + 4, entry->sessionNum);
  memcpy(request.verb() + 8, &entry->restoreDate, sizeof entry->restoreDate);
  rc = request.send();
  if (rc != 0) {
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__,
               "cuCancelRestore: Received rc: %d trying to send CancelRestoreVerb\n", rc);
    return rc;
  }
  // An abort with reason 2 returns 2; an abort with reason 0 returns the protocol code, so that it
  // cannot be taken for success.
  return verbs::cancelVerdict(sess, "cuCancelRestore", kVerbRcProtocol);
}
