/*
 * Sends the queries about object sets and their contents to the server and decodes the answers,
 * all over one session. A query fills a Build: fixed fields go in at byte offsets, strings go
 * through text(), and the verb is then sent, or abandoned at the first failure. A reader takes one
 * verb from the session per call, so a caller repeats it until the code is no longer 0. Except for
 * the volume request reader, the readers let sharedCode handle verbs that are not their own
 * answer, then check the fixed length with viewOf before touching fields. cuFSObjSetQry and
 * cuObjectSetforFSQuery begin a transaction themselves; the other queries here do not.
 */
#include "common/verbs/objset_verbs.h"

#include <cstring>
#include <vector>

#include "common/comm/session.h"
#include "common/core/cstring.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/verb_table.h"
#include "common/platform/big_endian.h"
#include "common/verbs/attrib_net.h"
#include "common/verbs/backup_verb_support.h"
#include "common/verbs/code_sets.h"
#include "common/verbs/field_encoding.h"
#include "common/verbs/query_resp.h"
#include "common/verbs/txn_verbs.h"
#include "common/verbs/verb_framing.h"

using backup_verbs::Build;

namespace {

// Verb types, paired with the length of their fixed part. A sender hands that length to Build; a
// reader refuses an answer that is shorter. kConfirm has no length because only its type is looked
// at.
constexpr uint32_t kObjectDescQry = 184, kObjectDescQryLength = 48;
constexpr uint32_t kObjectDescQryResp = 185, kObjectDescQryRespLength = 38;
constexpr uint32_t kFSObjectSetQry = 186, kFSObjectSetQryLength = 49;
constexpr uint32_t kFSQryRespEnhanced = 181, kFSQryRespEnhancedLength = 76;
constexpr uint32_t kObjectInsNorm = 0x1000, kObjectInsNormLength = 149;
constexpr uint32_t kObjectSetInsNorm = 0x1100, kObjectSetInsNormLength = 122;
constexpr uint32_t kObjectSetTOC = 0x1200, kObjectSetTOCLength = 170;
constexpr uint32_t kObjectSetQuery = 0x1400, kObjectSetQueryLength = 90;
constexpr uint32_t kObjectSetContentsQuery = 0x1500, kObjectSetContentsQueryLength = 79;
constexpr uint32_t kObjectSetforFSQuery = 0x2F000, kObjectSetforFSQueryLength = 38;
constexpr uint32_t kGetVolumeInfo = 0x10000, kGetVolumeInfoLength = 35;
constexpr uint32_t kGetVolumeInfoResp = 0x10001, kGetVolumeInfoRespLength = 38;
constexpr uint32_t kConfirm = 9;
constexpr uint32_t kEndTxn = 19, kEndTxnLength = 6;

constexpr uint8_t kFieldFsNameServer = 5;
constexpr uint8_t kFieldLocal = 11;
constexpr uint8_t kServerBitUtf8Tagged = 19;  // unicode enabled, utf8 tagged fields
// These two abort reasons are passed to the caller without a trace line; other nonzero reasons are
// traced and passed on as well.
constexpr uint8_t kAbortNoMatch = 2;
constexpr uint8_t kAbortQuiet = 42;
constexpr uint8_t kObjTypeFileSpace = 8;
constexpr uint8_t kObjTypeGroupBase = 20;
constexpr uint8_t kObjTypeGroupDiff = 21;
constexpr uint8_t kBindStateQueried = 3;
constexpr uint8_t kVolumeOrderFirst = 1;
constexpr uint8_t kVolumeOrderThird = 3;

// A null or empty owner becomes "*", so the owner field is sent in every query that has one,
// unlike node, set name and description, which are left out when empty.
const char* orAll(const char* owner) { return owner != nullptr && *owner != '\0' ? owner : "*"; }
bool given(const char* text) { return text != nullptr && *text != '\0'; }

// The terminator is copied too, so the vector holds at least one element and testing its first
// character is valid even for a null text. The upper-casing helpers work in place, which is why
// they get a copy and not the caller's string.
std::vector<char> copyOf(const char* text) {
  const char* t = text != nullptr ? text : "";
  return std::vector<char>(t, t + strlen(t) + 1);
}
// Used for node names, while set names go through upperAll. The returned vector is a temporary
// that lives until the end of the full expression, so its data() may be passed straight to text()
// but must not be kept in a pointer for a later statement.
std::vector<char> upper7(const char* text) {
  std::vector<char> copy = copyOf(text);
  StrUpper7Bit(copy.data());
  return copy;
}
std::vector<char> upperAll(const char* text) {
  std::vector<char> copy = copyOf(text);
  StrUpper(copy.data());
  return copy;
}

// A null date leaves the field as the Build prepared it. Callers place dates 7 bytes apart (17,
// 24, then the type at 31), so an nfDate of another size would run into the next field or leave a
// gap.
void putDate(uint8_t* at, const nfDate* date) {
  if (date != nullptr) memcpy(at, date, sizeof *date);
}

// Sends the verb and logs a failure in the builders' words.
int sendLogged(Build* build, const char* who, const char* verbName) {
  int rc = build->send();
  if (rc != 0)
    trLogPrintf(__FILE__, __LINE__, TR_SESSION, "%s: Received rc: %d trying to send %s verb\n", who,
                rc, verbName);
  return rc;
}

// Runs before a Build exists, so when the transaction cannot be started the caller returns this
// code with no verb begun.
int beginTxn(Sess_o* sess, const char* who) {
  int rc = cuBeginTxn(sess);
  if (rc != 0)
    trLogPrintf(__FILE__, __LINE__, TR_SESSION, "%s: Received rc: %d trying to begin a transaction\n",
                who, rc);
  return rc;
}

// What the readers share: the verbs other than their own answer. own is the
// answer's type, contents whether the reader is the contents reader. -1 when
// the verb is one of the reader's own answers.
constexpr int kOwnAnswer = -1;
// The reader's own types are tested first, so the kinds below are reached only by verbs the reader
// does not decode itself. What comes back for those is the final return code of the reader.
int sharedCode(const uint8_t* verb, const char* who, bool contents,
               std::initializer_list<uint32_t> own) {
  uint32_t type = verbs::verbType(verb);
  for (uint32_t t : own)
    if (type == t) return kOwnAnswer;
  uint32_t length = verbs::verbLength(verb);
  if (type == kConfirm) return kObjSetRcConfirm;
  // An EndTxn too short to hold vote and reason is not read; it falls through to the out of
  // sequence case at the end.
  if (type == kEndTxn && length >= kEndTxnLength) {
    uint8_t vote = verb[4], reason = verb[5];
    // Any vote other than abort ends the list normally. For an abort the reason itself becomes the
    // return code: reason 2 returns 2 silently, reason 7 would be traced and return 7.
    if (vote != kVoteAbort) return kVerbRcFinished;
    if (reason != kAbortNoMatch && reason != kAbortQuiet)
      TRACE_Fkt(__FILE__, __LINE__)(TR_VERBINFO, "%s: Server aborted txn, reason: %d\n", who,
                                    static_cast<int>(reason));
    // An abort without a reason would read as an answer delivered.
    return reason != 0 ? reason : verbs::kVerbRcProtocol;
  }
  // The contents reader reports one code whatever the order byte says. For the other readers order
  // 1 and order 3 have codes of their own, and a value such as 2 gives kObjSetRcVolumeOther.
  if (type == kGetVolumeInfo && length >= kGetVolumeInfoLength) {
    if (contents) return kObjSetRcVolumeOrder1;
    uint8_t order = verb[13];
    if (order == kVolumeOrderFirst) return kObjSetRcVolumeOrder1;
    if (order == kVolumeOrderThird) return kObjSetRcVolumeOrder3;
    return kObjSetRcVolumeOther;
  }
  TRACE_Fkt(__FILE__, __LINE__)(TR_VERBINFO, "%s: Out of sequence verb received; EndTxn wanted\n",
                                who);
  verbs::logOutOfSequence(who, verb);
  return verbs::kVerbRcProtocol;
}

// A received answer whose fixed part arrived whole, or 136 (logged).
int viewOf(uint8_t* verb, uint32_t fixed, const char* who, verbs::VerbView* view) {
  // This check is what allows the readers to index the fixed part directly. An object entry, for
  // instance, is read up to byte 133, which lies within its 149 fixed bytes. A new fixed field
  // must stay below the length constant of its verb.
  uint32_t length = verbs::verbLength(verb);
  if (length < fixed) {
    verbs::logOutOfSequence(who, verb);
    return verbs::kVerbRcProtocol;
  }
  *view = verbs::VerbView{verb, length, fixed};
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  return 0;
}

// A string into the caller's buffer, or a check only when there is none.
// 0, or 136 for a string past the buffer or the verb.
int stringOut(Sess_o* sess, const verbs::VerbView& view, uint32_t ref, uint8_t kind, char* dest,
              uint32_t capacity) {
  // Readers call this twice for a string: first with a null dest to check it, then with the real
  // one to write it. A caller who passes null for an output he does not want merely gets the check
  // again.
  if (dest != nullptr) return verbs::extractString(view, ref, kind, dest, capacity, sess);
  uint8_t* field = nullptr;
  uint16_t length = 0;
  // kind and sess play no part here, so the check looks at the field as it stands in the verb,
  // before any conversion.
  return verbs::getVerbRef(view, ref, capacity, &field, &length);
}

int receive(Sess_o* sess, uint8_t** verb, const char* who) {
  int rc = sess->sessRecvVerb(verb);
  if (rc != 0)
    TRACE_Fkt(__FILE__, __LINE__)(TR_VERBINFO, "%s: sessRecvVerb rc = %d\n", who, rc);
  return rc;
}

// ---- Contents entries -----------------------------------------------------------

int readObjectEntry(Sess_o* sess, const verbs::VerbView& view, char* fsName, char* hl, char* ll,
                    Attrib* attrib, ServerAttrib* server) {
  // Decodes into local buffers first, so the caller's name buffers stay untouched if a string is
  // bad or the joined name is too long. Later failures, in the object info, return after the names
  // have been handed over.
  const uint8_t* verb = view.verb;
  // One byte more than the text and its terminator need, because cuExtractSlashHack may move the
  // delimiter from one name to the other. A low-level name of kObjSetLlMax characters plus a
  // delimiter still fits here and is then refused by the length check.
  char hlWork[kObjSetHlMax + 2];
  char llWork[kObjSetLlMax + 2];
  char fsWork[kObjSetFsNameMax + 1];
  uint8_t* objInfo = nullptr;
  uint16_t objInfoLength = 0;
  // The object info is only located here, under the general verb limit. Its own tighter limit is
  // tested further down and has a different return code.
  if (verbs::extractString(view, 36, kFieldHl, hlWork, kObjSetHlMax, sess) != 0 ||
      verbs::extractString(view, 40, kFieldLl, llWork, kObjSetLlMax, sess) != 0 ||
      verbs::extractString(view, 26, kFieldFsNameServer, fsWork, kObjSetFsNameMax, sess) != 0 ||
      verbs::getVerbRef(view, 56, verbs::kMaxShortVerbLength, &objInfo, &objInfoLength) != 0)
    return verbs::kVerbRcProtocol;
  cuExtractSlashHack(hlWork, llWork, static_cast<char>(verb[34]));
  // The moved delimiter may make the name one longer than the caller's room.
  if (strlen(llWork) > kObjSetLlMax) return verbs::kVerbRcProtocol;
  if (hl != nullptr) memcpy(hl, hlWork, strlen(hlWork) + 1);
  if (ll != nullptr) memcpy(ll, llWork, strlen(llWork) + 1);
  if (fsName != nullptr) memcpy(fsName, fsWork, strlen(fsWork) + 1);
  uint8_t objType = verb[35];
  // Only entries of version 2 on carry their file space's code page.
  if (verb[12] >= 2)
    TRACE_Fkt(__FILE__, __LINE__)(TR_VERBINFO, "cuGetObjectSetTOCResp: %s%s%s, code page %u\n",
                                  fsWork, hlWork, llWork, static_cast<unsigned>(GetTwo(verb + 118)));
  // File space and group entries succeed with names alone. attrib and server keep the zeros
  // cuGetObjectSetTOCResp put there, server->objType included.
  if (objType == kObjTypeFileSpace || objType == kObjTypeGroupBase ||
      objType == kObjTypeGroupDiff)
    return 0;
  server->objType = objType;
  // The id arrives as two big-endian halves, high one first: 1 and 5 give 0x100000005. The cast
  // must come before the shift, since a 32-bit value cannot be shifted by 32.
  server->objId = (static_cast<uint64_t>(GetFour(verb + 83)) << 32) | GetFour(verb + 87);
  server->objState = verb[133];
  memcpy(&server->insDate, verb + 68, sizeof server->insDate);
  memcpy(&attrib->insDate, verb + 68, sizeof attrib->insDate);
  attrib->inclExcl = kBindStateQueried;
  attrib->oldFormat = 0;
  // Tested before NetToAttrib, so that function never sees object info longer than
  // kMaxObjInfoSize.
  if (objInfoLength > kMaxObjInfoSize) return kQryRcUnknownFormat;
  int rc = NetToAttrib(attrib, objInfo, objInfoLength);
  if (rc != 0) return rc;
  // Has to follow NetToAttrib, because attrib was zeroed beforehand and attrib->os is wanted here.
  // It works on the caller's own buffers, so it is skipped unless both were given, and also for
  // CLAPI clients.
  if (sess->clientType != CLAPI && hl != nullptr && ll != nullptr)
    CnvtName(objInfo, objInfoLength, hl, ll, attrib->os);
  return 0;
}

// Hands out the file space name only. The caller's hl and ll keep whatever they held before, so
// they mean nothing after such an entry. The local buffer lets the name be checked and traced even
// when fsName is null.
int readTocEntry(Sess_o* sess, const verbs::VerbView& view, char* fsName) {
  char fsWork[kObjSetFsNameMax + 1];
  if (verbs::extractString(view, 26, kFieldFsNameServer, fsWork, kObjSetFsNameMax, sess) != 0)
    return verbs::kVerbRcProtocol;
  TRACE_Fkt(__FILE__, __LINE__)(TR_VERBINFO, "cuGetObjectSetTOCResp: file space %s\n", fsWork);
  if (fsName != nullptr) memcpy(fsName, fsWork, strlen(fsWork) + 1);
  return 0;
}

}  // namespace

int cuObjectDescQry(Sess_o* sess, uint8_t objectSetType, const char* node, const char* owner,
                    const nfDate* lower, const nfDate* upper, const char* descr) {
  Build build(sess, kObjectDescQry, kObjectDescQryLength, "cuObjectDescQry");
  if (!build.start()) return verbs::kVerbRcProtocol;
  // This pointer is used again after the text() calls, for the dates and the type, so the code
  // relies on Build keeping its buffer in place while strings are added.
  uint8_t* verb = build.verb();
  verb[4] = 1;
  int rc = 0;
  // rc carries the first failure through the chain: once it is nonzero the later text() calls are
  // skipped and abandon() gets that code. The other queries follow the same pattern.
  if (given(node)) rc = build.text(5, kFieldName, NOENCODE, upper7(node).data(), 0);
  if (rc == 0 && given(descr)) rc = build.text(9, kFieldObjSetDescr, ENCODE, descr, 0);
  if (rc == 0) rc = build.text(13, kFieldOwner, ENCODE, orAll(owner), 0);
  if (rc != 0) return build.abandon(rc);
  putDate(verb + 17, lower);
  putDate(verb + 24, upper);
  verb[31] = objectSetType;
  return sendLogged(&build, "cuObjectDescQry", "ObjectDescQry");
}

// Each output pointer may be null and is then skipped. Nothing is written unless the call returns
// 0.
int cuGetObjectDescQryResp(Sess_o* sess, char* descr, char* owner, nfDate* insDate,
                           uint8_t* descrVer, uint8_t* objectSetType) {
  const char* who = "cuGetObjectDescQryResp";
  uint8_t* verb = nullptr;
  if (int rc = receive(sess, &verb, who); rc != 0) return rc;
  int code = sharedCode(verb, who, false, {kObjectDescQryResp});
  if (code != kOwnAnswer) return code;
  verbs::VerbView view{};
  if (int rc = viewOf(verb, kObjectDescQryRespLength, who, &view); rc != 0) return rc;
  // Both strings are checked before either is written.
  if (stringOut(sess, view, 5, kFieldLocal, nullptr, kObjSetDescrMax) != 0 ||
      stringOut(sess, view, 9, kFieldLocal, nullptr, kObjSetNameMax) != 0 ||
      stringOut(sess, view, 5, kFieldLocal, descr, kObjSetDescrMax) != 0 ||
      stringOut(sess, view, 9, kFieldLocal, owner, kObjSetNameMax) != 0)
    return verbs::kVerbRcProtocol;
  // The date fills bytes 13 to 19, directly ahead of the version at 20.
  if (insDate != nullptr) memcpy(insDate, verb + 13, sizeof *insDate);
  if (descrVer != nullptr) *descrVer = verb[20];
  if (objectSetType != nullptr) *objectSetType = verb[21];
  return 0;
}

int cuObjectSetQuery(Sess_o* sess, const char* node, const char* owner, const char* setName,
                     uint8_t objectSetType, const char* descr, const nfDate* insLower,
                     const nfDate* insUpper, const nfDate* expLower, const nfDate* expUpper,
                     uint8_t dataType, uint8_t tocReqd) {
  Build build(sess, kObjectSetQuery, kObjectSetQueryLength, "cuObjectSetQuery");
  if (!build.start()) return verbs::kVerbRcProtocol;
  uint8_t* verb = build.verb();
  verb[12] = 2;
  int rc = 0;
  if (given(node)) rc = build.text(13, kFieldName, NOENCODE, upper7(node).data(), 0);
  if (rc == 0) rc = build.text(17, kFieldOwner, ENCODE, orAll(owner), 0);
  // The set name is upper-cased and sent with ENCODE here, whereas cuObjectSetContentsQuery and
  // cuFSObjSetQry send it with NOENCODE.
  if (rc == 0 && given(setName))
    rc = build.text(21, kFieldName, ENCODE, upperAll(setName).data(), 0);
  if (rc == 0 && given(descr)) rc = build.text(26, kFieldLocal, ENCODE, descr, 0);
  if (rc != 0) return build.abandon(rc);
  // The type byte sits between the references at 21 and 26. After the last reference at 30 minus 4
  // come four dates, at 30, 37, 44 and 51, ending exactly where dataType starts at 58.
  verb[25] = objectSetType;
  putDate(verb + 30, insLower);
  putDate(verb + 37, insUpper);
  putDate(verb + 44, expLower);
  putDate(verb + 51, expUpper);
  verb[58] = dataType;
  verb[59] = tocReqd;
  return sendLogged(&build, "cuObjectSetQuery", "ObjectSetQuery");
}

// Fills a whole resp from one answer. On success fsNameList may point to memory from vltMalloc,
// which then belongs to the caller.
int cuGetObjectSetQryResp(Sess_o* sess, objSetQryResp_t* resp) {
  const char* who = "cuObjectSetQryResp";
  uint8_t* verb = nullptr;
  if (int rc = receive(sess, &verb, who); rc != 0) return rc;
  int code = sharedCode(verb, who, false, {kObjectSetInsNorm});
  if (code != kOwnAnswer) return code;
  verbs::VerbView view{};
  if (int rc = viewOf(verb, kObjectSetInsNormLength, who, &view); rc != 0) return rc;
  // Clears without freeing, so a caller reusing resp must first release or take over the
  // fsNameList of the previous answer. Codes returned above this point leave resp as it was; a
  // failure below leaves it cleared or partly filled.
  memset(resp, 0, sizeof *resp);
  // One row per string: the offset of its reference, the destination and its capacity. Both passes
  // below walk this table, so a row added here is checked as well as written.
  struct Text {
    uint32_t ref;
    char* dest;
    uint32_t capacity;
  } texts[] = {
      {13, resp->nodeName, kObjSetNameMax},   {17, resp->platform, kObjSetNameMax},
      {21, resp->domainName, kObjSetNameMax}, {25, resp->objectSetName, kObjSetNameMax},
      {35, resp->descr, kObjSetDescrMax},     {39, resp->command, kObjSetCommandMax},
      {43, resp->langAttr, kObjSetLangMax},   {78, resp->serverName, kObjSetNameMax},
      {92, resp->nodeNmList, kObjSetCommandMax},
  };
  uint8_t* list = nullptr;
  uint16_t listLength = 0;
  // The list goes to the heap at its own size, so only the general verb limit applies and not a
  // name limit.
  if (verbs::getVerbRef(view, 31, verbs::kMaxShortVerbLength, &list, &listLength) != 0)
    return verbs::kVerbRcProtocol;
  // The first pass only checks all strings, so that one bad reference rejects the answer before
  // any text is stored.
  for (const Text& t : texts)
    if (stringOut(sess, view, t.ref, kFieldLocal, nullptr, t.capacity) != 0)
      return verbs::kVerbRcProtocol;
  for (const Text& t : texts) stringOut(sess, view, t.ref, kFieldLocal, t.dest, t.capacity);
  // An empty list leaves fsNameList null and its length 0 from the clearing above. Otherwise one
  // extra byte is allocated, 21 for a list of 20, while fsNameListLength reports the 20. If memory
  // runs out, the strings are already filled but the numeric fields below are still zero.
  if (listLength > 0) {
    auto* names = static_cast<char*>(vltMalloc(listLength + 1u, __FILE__, __LINE__));
    if (names == nullptr) return kQryRcNoMemory;
    cuExtractVerb(kFieldLocal, names, list, listLength, sess, cuGetClientType(sess));
    resp->fsNameList = names;
    resp->fsNameListLength = listLength;
  }
  resp->objectSetType = verb[29];
  resp->tocExists = verb[30];
  resp->retention = GetFour(verb + 47);
  memcpy(&resp->generationDate, verb + 51, sizeof resp->generationDate);
  resp->objId = (static_cast<uint64_t>(GetFour(verb + 58)) << 32) | GetFour(verb + 62);
  resp->protocol = verb[82];
  resp->dataType = verb[83];
  resp->baseObjId = (static_cast<uint64_t>(GetFour(verb + 84)) << 32) | GetFour(verb + 88);
  resp->baseDataType = verb[96];
  return 0;
}

// spec may be null, which leaves file space, hl and ll out of the query and uses code set type 0.
int cuObjectSetContentsQuery(Sess_o* sess, const char* setNode, const char* setOwner,
                             const char* setName, uint8_t objectSetType, const char* node,
                             const char* owner, uint8_t objType, fileSpec_t* spec) {
  Build build(sess, kObjectSetContentsQuery, kObjectSetContentsQueryLength,
              "cuObjectSetContentsQuery");
  if (!build.start()) return verbs::kVerbRcProtocol;
  uint8_t* verb = build.verb();
  verb[12] = 1;
  // Copies are taken because cuUpper changes its text in place, and the caller's spec must keep
  // its spelling. Whether and how the case changes is left to cuUpper, which gets the client type
  // and the spec.
  std::vector<char> fs = copyOf(spec != nullptr ? spec->fs : nullptr);
  std::vector<char> hl = copyOf(spec != nullptr ? spec->hl : nullptr);
  std::vector<char> ll = copyOf(spec != nullptr ? spec->ll : nullptr);
  cliType_t client = cuGetClientType(sess);
  cuUpper(fs.data(), client, spec);
  cuUpper(hl.data(), client, spec);
  cuUpper(ll.data(), client, spec);
  int32_t csType = spec != nullptr ? spec->fsCsType : 0;
  int rc = 0;
  if (given(setNode)) rc = build.text(13, kFieldName, NOENCODE, upper7(setNode).data(), 0);
  if (rc == 0) rc = build.text(17, kFieldName, ENCODE, orAll(setOwner), 0);
  if (rc == 0 && given(setName))
    rc = build.text(21, kFieldName, NOENCODE, upperAll(setName).data(), 0);
  if (rc == 0 && given(node)) rc = build.text(26, kFieldName, NOENCODE, upper7(node).data(), 0);
  if (rc == 0) rc = build.text(30, kFieldOwner, ENCODE, orAll(owner), 0);
  // The emptiness tests look at the copies, which always have a first character, so a null part
  // and an empty part are treated alike.
  if (rc == 0 && fs[0] != '\0') rc = build.text(35, kFieldFsNameServer, ENCODE, fs.data(), csType);
  if (rc == 0 && hl[0] != '\0') rc = build.text(39, kFieldHl, ENCODE, hl.data(), csType);
  if (rc == 0 && ll[0] != '\0') rc = build.text(43, kFieldLl, ENCODE, ll.data(), csType);
  if (rc != 0) return build.abandon(rc);
  verb[25] = objectSetType;
  verb[34] = objType;
  return sendLogged(&build, "cuObjectSetContentsQuery", "ObjectSetContentsQuery");
}

// attrib and server must not be null, while the three name buffers may be. Both structures are
// cleared before the receive, so they hold zeros and not an earlier entry when the call ends with
// an error code or the end of the list.
int cuGetObjectSetTOCResp(Sess_o* sess, char* fsName, char* hl, char* ll, Attrib* attrib,
                          ServerAttrib* server, uint8_t /*csType*/) {
  const char* who = "cuGetObjectSetTOCResp";
  memset(attrib, 0, sizeof *attrib);
  memset(server, 0, sizeof *server);
  uint8_t* verb = nullptr;
  if (int rc = receive(sess, &verb, who); rc != 0) return rc;
  int code = sharedCode(verb, who, true, {kObjectInsNorm, kObjectSetTOC});
  if (code != kOwnAnswer) return code;
  verbs::VerbView view{};
  // Two kinds of answer can arrive in the same list, each with its own fixed length: 170 bytes for
  // this one, 149 for an object entry. The type must therefore be known before viewOf is called.
  if (verbs::verbType(verb) == kObjectSetTOC) {
    if (int rc = viewOf(verb, kObjectSetTOCLength, who, &view); rc != 0) return rc;
    return readTocEntry(sess, view, fsName);
  }
  if (int rc = viewOf(verb, kObjectInsNormLength, who, &view); rc != 0) return rc;
  return readObjectEntry(sess, view, fsName, hl, ll, attrib, server);
}

int cuFSObjSetQry(Sess_o* sess, const char* node, const char* fsName, const char* setName,
                  uint8_t volType, int keepCase, uint8_t csType) {
  if (int rc = beginTxn(sess, "cuFSObjSetQry"); rc != 0) return rc;
  Build build(sess, kFSObjectSetQry, kFSObjectSetQryLength, "cuFSObjSetQry");
  if (!build.start()) return verbs::kVerbRcProtocol;
  uint8_t* verb = build.verb();
  int rc = 0;
  if (given(node)) rc = build.text(4, kFieldName, NOENCODE, upper7(node).data(), csType);
  if (rc == 0 && given(fsName)) rc = build.text(8, kFieldFsName, ENCODE, fsName, csType);
  // keepCase sends the set name as given instead of upper-casing it. Either temporary copy lives
  // until text() has returned.
  if (rc == 0 && given(setName))
    rc = build.text(12, kFieldName, NOENCODE,
                    keepCase ? copyOf(setName).data() : upperAll(setName).data(), csType);
  if (rc != 0) return build.abandon(rc);
  verb[16] = volType;
  return sendLogged(&build, "cuFSObjSetQry", "FSObjectSetQry");
}

int cuObjectSetforFSQuery(Sess_o* sess, const char* node, const char* fsName, uint8_t csType) {
  if (int rc = beginTxn(sess, "cuObjectSetforFSQuery"); rc != 0) return rc;
  Build build(sess, kObjectSetforFSQuery, kObjectSetforFSQueryLength, "cuObjectSetforFSQuery");
  if (!build.start()) return verbs::kVerbRcProtocol;
  uint8_t* verb = build.verb();
  // A two-byte field, taking bytes 12 and 13, so the first reference starts at 14.
  SetTwo(verb + 12, 1);
  int rc = 0;
  if (given(node)) rc = build.text(14, kFieldName, NOENCODE, upper7(node).data(), csType);
  if (rc == 0 && given(fsName)) rc = build.text(18, kFieldFsName, ENCODE, fsName, csType);
  if (rc != 0) return build.abandon(rc);
  return sendLogged(&build, "cuObjectSetforFSQuery", "ObjectSetforFSQuery");
}

int cuGetFSObjSetQryResp(Sess_o* sess, char* fsName, uint32_t* fsID, char* fsType,
                         uint8_t* fsInfo, uint16_t* fsInfoLength, char* dirDelimiter,
                         uint16_t* codePage, nfDate* backStartDate, nfDate* backCompleteDate,
                         nfDate* incrImageDate, uint8_t* fsRenameState) {
  const char* who = "cuGetFSObjSetQryResp";
  uint8_t* verb = nullptr;
  if (int rc = receive(sess, &verb, who); rc != 0) return rc;
  int code = sharedCode(verb, who, false, {kFSQryRespEnhanced});
  if (code != kOwnAnswer) return code;
  verbs::VerbView view{};
  if (int rc = viewOf(verb, kFSQryRespEnhancedLength, who, &view); rc != 0) return rc;
  uint8_t* info = nullptr;
  uint16_t infoLength = 0;
  // Both strings and the info record are checked before the first output is written, so a
  // malformed answer leaves the caller's variables alone.
  if (stringOut(sess, view, 4, kFieldFsNameServer, nullptr, kObjSetFsNameMax) != 0 ||
      stringOut(sess, view, 12, kFieldLocal, nullptr, kObjSetFsTypeMax) != 0 ||
      verbs::getVerbRef(view, 16, verbs::kMaxShortVerbLength, &info, &infoLength) != 0)
    return verbs::kVerbRcProtocol;
  stringOut(sess, view, 4, kFieldFsNameServer, fsName, kObjSetFsNameMax);
  stringOut(sess, view, 12, kFieldLocal, fsType, kObjSetFsTypeMax);
  if (fsID != nullptr) *fsID = GetFour(verb + 8);
  // fsInfo needs room for kObjSetFsInfoMax bytes. A longer record is cut to that size, yet
  // fsInfoLength below reports the full length, so a caller must bound his reads by the smaller of
  // the two.
  if (fsInfo != nullptr && infoLength > 0)
    memcpy(fsInfo, info, infoLength < kObjSetFsInfoMax ? infoLength : kObjSetFsInfoMax);
  if (fsInfoLength != nullptr) *fsInfoLength = infoLength;
  if (dirDelimiter != nullptr) {
    // The delimiter is a lone byte rather than a string field, so it is converted here by hand, on
    // a copy that leaves the received verb unchanged.
    uint8_t byte = verb[20];
    cvtCharSet(ConversionCheck(kFieldLocal, sess, cuGetClientType(sess)), CS_ASCII, &byte, 1);
    *dirDelimiter = static_cast<char>(byte);
  }
  if (codePage != nullptr) *codePage = GetTwo(verb + 21);
  if (backStartDate != nullptr) memcpy(backStartDate, verb + 23, sizeof *backStartDate);
  if (backCompleteDate != nullptr) memcpy(backCompleteDate, verb + 30, sizeof *backCompleteDate);
  if (incrImageDate != nullptr) memcpy(incrImageDate, verb + 53, sizeof *incrImageDate);
  // Written only if the session has this server bit set. Otherwise the caller's variable keeps its
  // value, so it should be initialised before the call.
  if (fsRenameState != nullptr && sess->sessTestFuncMap(kServerBitUtf8Tagged))
    *fsRenameState = verb[60];
  return 0;
}

// Expects exactly one kind of verb and does not go through sharedCode: even an EndTxn is logged as
// out of sequence here and gives the protocol code, not its vote or reason.
int cuGetVolumeInfoRequest(Sess_o* sess, uint8_t* volumeOrder, uint8_t* volumeNumber) {
  uint8_t* verb = nullptr;
  if (int rc = receive(sess, &verb, "cuGetVolumeInfoRequest"); rc != 0) return rc;
  if (verbs::verbType(verb) != kGetVolumeInfo ||
      verbs::verbLength(verb) < kGetVolumeInfoLength) {
    verbs::logOutOfSequence("cuGetVolumeInfoRequest", verb);
    return verbs::kVerbRcProtocol;
  }
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  if (volumeOrder != nullptr) *volumeOrder = verb[13];
  if (volumeNumber != nullptr) *volumeNumber = verb[14];
  return 0;
}

int cuSendGetVolumeInfoResp(Sess_o* sess, uint8_t volumeType, const char* volumeName,
                            const uint8_t* recSpecs, uint16_t recSpecsLength) {
  Build build(sess, kGetVolumeInfoResp, kGetVolumeInfoRespLength, "cuSendGetVolumeInfoResp");
  if (!build.start()) return verbs::kVerbRcProtocol;
  uint8_t* verb = build.verb();
  verb[12] = 2;
  verb[13] = volumeType;
  // A null recSpecs counts as empty whatever recSpecsLength says. The volume name below is sent in
  // the case it was given, and left out when null or empty.
  int rc = build.binary(18, recSpecs, recSpecs != nullptr ? recSpecsLength : 0);
  if (rc == 0 && given(volumeName)) rc = build.text(14, kFieldName, NOENCODE, volumeName, 0);
  if (rc != 0) return build.abandon(rc);
  return sendLogged(&build, "cuSendGetVolumeInfoResp", "GetVolumeInfoResp");
}
