/*
 * Builds and sends the requests that add, change, delete and query file spaces, and reads the
 * answers to a query. Each sender begins a transaction and fills a Build at fixed offsets; adding,
 * changing and deleting then end it through sendAndEnd. A query ends after the send and leaves the
 * transaction to its answers: the caller calls a reader once per file space until it returns
 * something other than 0, with 121 for the regular end. A reader takes one verb from the session,
 * lets resolve check its lengths and references, and only then copies fields out through
 * deliverCommon.
 */
#include "common/verbs/fs_verbs.h"

#include <cstring>
#include <vector>

#include "common/comm/session.h"
#include "common/core/cstring.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/verb_table.h"
#include "common/platform/big_endian.h"
#include "common/verbs/backup_verb_support.h"
#include "common/verbs/code_sets.h"
#include "common/verbs/field_encoding.h"
#include "common/verbs/txn_verbs.h"
#include "common/verbs/verb_framing.h"

using backup_verbs::Build;

namespace {

// Each pair is a verb's type and the length of its fixed part. The offsets written or read below
// must stay within that length: cuFSDel, for example, fills the bytes 4 to 7 and 8 of its 9.
constexpr uint32_t kFSAdd = 176, kFSAddLength = 35;
constexpr uint32_t kFSUpd = 177, kFSUpdLength = 39;
constexpr uint32_t kFSUpdEx = 135, kFSUpdExLength = 63;
constexpr uint32_t kFSDel = 178, kFSDelLength = 9;
constexpr uint32_t kFSQry = 179, kFSQryLength = 12;
constexpr uint32_t kFSQryEnhanced = 0x2F100, kFSQryEnhancedLength = 41;
constexpr uint32_t kFSQryResp = 180, kFSQryRespLength = 53;
constexpr uint32_t kFSQryRespEnhanced = 181, kFSQryRespEnhancedLength = 76;
constexpr uint32_t kEndTxn = 19, kEndTxnLength = 6;

constexpr uint8_t kServerBitUtf8Tagged = 19;  // unicode enabled, utf8 tagged fields
constexpr uint8_t kFieldDelimiter = 11;
// endOfList returns this reason like any other but does not log it.
constexpr uint8_t kAbortReasonNoMatch = 2;
constexpr uint8_t kFSQryEnhancedVersion = 1;
// The fsInfo size the registration code sends for a file system.
constexpr uint16_t kExpectedFsInfoLength = 8;

// Catalogue trace messages.
constexpr int kMsgAddBeginTxn = 20107;
constexpr int kMsgAddSend = 20109;
constexpr int kMsgAddEndTxn = 20110;
constexpr int kMsgDelBeginTxn = 20111;
constexpr int kMsgDelSend = 20113;
constexpr int kMsgDelEndTxn = 20114;
constexpr int kMsgQryBeginTxn = 20115;
constexpr int kMsgQrySend = 20117;
constexpr int kMsgRespRecv = 20119;
constexpr int kMsgRespAborted = 20120;
constexpr int kMsgRespUnexpected = 20121;
constexpr int kMsgRespNames = 20122;
constexpr int kMsgRespDelimiter = 20123;
constexpr int kMsgUpdBeginTxn = 20124;
constexpr int kMsgUpdSend = 20125;
constexpr int kMsgUpdEndTxn = 20126;
constexpr int kMsgRespDates = 20132;

// Callers treat a null text like an empty one: a required name is then refused, and an optional
// field is left out of the verb.
bool emptyText(const char* text) { return text == nullptr || *text == '\0'; }

// Called before a transaction is begun, so a refused request leaves nothing to end on the session.
int refuseNullFsId(const char* who) {
  trLogPrintf(__FILE__, __LINE__, TR_VERBINFO, "%s: the request breaks fsID != NULL_FSID\n", who);
  return kVerbRcBadParm;
}

// The delimiter travels through the set of its field kind, which leaves it
// as the client holds it on an ASCII server.
uint8_t delimiterToWire(Sess_o* sess, char delimiter) {
  auto byte = static_cast<uint8_t>(delimiter);
  cvtCharSet(CS_ASCII, ConversionCheck(kFieldDelimiter, sess, cuGetClientType(sess)), &byte, 1);
  return byte;
}

// The parameter is a copy, so the conversion leaves the byte in the received verb as it came. The
// two sets stand in the opposite order to delimiterToWire.
char delimiterFromWire(Sess_o* sess, uint8_t byte) {
  cvtCharSet(ConversionCheck(kFieldDelimiter, sess, cuGetClientType(sess)), CS_ASCII, &byte, 1);
  return static_cast<char>(byte);
}

// A 64-bit figure travels as two four-byte halves, the high one first. 0x140000000 is written as 1
// at the offset and 0x40000000 four bytes later.
void putFigure(uint8_t* at, uint64_t value) {
  SetFour(at, static_cast<uint32_t>(value >> 32));
  SetFour(at + 4, static_cast<uint32_t>(value));
}

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
uint64_t getFigure(const uint8_t* at) {
  return (static_cast<uint64_t>(GetFour(at)) << 32) | GetFour(at + 4);
}

// Sends the built verb and ends the transaction with a commit vote: 0, the
// server's abort reason, or the failing code (logged).
int sendAndEnd(Sess_o* sess, Build* build, int sendMsg, int endMsg) {
  int rc = build->send();
  if (rc != 0) {
    trNlsLogPrintf(__FILE__, __LINE__, TR_SESSION, sendMsg, rc);
    return rc;
  }
  // Both are passed by address: vote goes in as the commit and is read again after the call. An
  // abort can therefore come back although cuEndTxn itself returned 0, and the reason becomes the
  // result.
  uint8_t vote = kVoteCommit, reason = 0;
  rc = cuEndTxn(sess, &vote, &reason);
  if (rc != 0) {
    trNlsLogPrintf(__FILE__, __LINE__, TR_SESSION, endMsg, rc);
    return rc;
  }
  return vote == kVoteAbort ? reason : 0;
}

int beginTxn(Sess_o* sess, int msg) {
  int rc = cuBeginTxn(sess);
  if (rc != 0) trNlsLogPrintf(__FILE__, __LINE__, TR_SESSION, msg, rc);
  return rc;
}

// The arguments of both update calls in one shape. A null pointer means that the value is not
// given, and its place in the verb is then not written. The pointers are borrowed for the length
// of the call; the last two matter only for the extended verb.
struct UpdateFields {
  uint32_t fsID;
  uint16_t actionVector;
  const char* fsName;
  const char* fsType;
  const uint8_t* fsInfo;
  uint16_t fsInfoLength;
  const uint64_t* capacity;
  const uint64_t* occupancy;
  const char* dirDelimiter;
  uint8_t csType;
  const uint32_t* maxPathLength;
  const uint32_t* objectCount;
};

int update(Sess_o* sess, const UpdateFields& f, bool extended) {
  const char* who = extended ? "cuFSUpdEx" : "cuFSUpd";
  // A rename needs the new name. Without either rename bit an empty name is fine and is simply
  // left out further down.
  if ((f.actionVector & (FSUPD_RENAME | FSUPD_RENAMESTATE)) != 0 && emptyText(f.fsName)) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_FS, "cuFSUpd: an empty filespace name passed!\n");
    return kFsRcEmptyName;
  }
  if (f.fsID == 0) return refuseNullFsId(who);
  // The transaction begins only after the arguments have passed, and the verb is built only after
  // it has begun.
  if (int rc = beginTxn(sess, kMsgUpdBeginTxn); rc != 0) return rc;
  Build build(sess, extended ? kFSUpdEx : kFSUpd, extended ? kFSUpdExLength : kFSUpdLength, who);
  if (!build.start()) return kVerbRcNoBuffer;
  uint8_t* verb = build.verb();
  SetFour(verb + 4, f.fsID);
  SetTwo(verb + 8, f.actionVector);
  int rc = 0;
  // Every step runs only while rc is 0, so the first failure is the code handed to abandon and no
  // later field is added.
  if (!emptyText(f.fsName)) rc = build.text(10, kFieldFsName, ENCODE, f.fsName, f.csType);
  if (rc == 0 && !emptyText(f.fsType)) rc = build.text(14, kFieldName, ENCODE, f.fsType, f.csType);
  if (rc == 0 && f.fsInfo != nullptr) rc = build.binary(18, f.fsInfo, f.fsInfoLength);
  if (rc != 0) return build.abandon(rc);
  // Apart from the rename bits, actionVector is sent as given and is not compared with the
  // pointers. A caller has to keep the bits and the supplied values in step.
  if (f.dirDelimiter != nullptr) verb[22] = delimiterToWire(sess, *f.dirDelimiter);
  // Occupancy comes before capacity on the wire, the reverse of the parameter order. They take the
  // bytes 23 to 30 and 31 to 38, which end exactly at the 39 bytes of the plain verb.
  if (f.occupancy != nullptr) putFigure(verb + 23, *f.occupancy);
  if (f.capacity != nullptr) putFigure(verb + 31, *f.capacity);
  // These two lie at 47 to 50 and 51 to 54, past the end of the plain verb, so writing them there
  // would run over its fixed part.
  if (extended) {
    if (f.maxPathLength != nullptr) SetFour(verb + 47, *f.maxPathLength);
    if (f.objectCount != nullptr) SetFour(verb + 51, *f.objectCount);
  }
  return sendAndEnd(sess, &build, kMsgUpdSend, kMsgUpdEndTxn);
}

// Sends either query verb and returns without ending the transaction, because the answers still
// have to be received. The token takes part only in the enhanced form.
int query(Sess_o* sess, const char* node, const char* fsName, uint8_t csType, bool enhanced,
          uint32_t tocSetToken) {
  const char* who = enhanced ? "cuFSQryEnhanced" : "cuFSQry";
  if (int rc = beginTxn(sess, kMsgQryBeginTxn); rc != 0) return rc;
  Build build(sess, enhanced ? kFSQryEnhanced : kFSQry,
              enhanced ? kFSQryEnhancedLength : kFSQryLength, who);
  if (!build.start()) return kVerbRcNoBuffer;
  uint8_t* verb = build.verb();
  // The enhanced verb has its references nine bytes further on: node at 13 and name at 17, four
  // bytes each. The version byte at 12 stands just before them and the token at 21 just behind.
  uint32_t nodeRef = enhanced ? 13 : 4;
  uint32_t nameRef = enhanced ? 17 : 8;
  int rc = 0;
  if (!emptyText(node)) {
    // The node name is upper-cased in place, so this needs a copy of the caller's constant text;
    // the 1 added takes the terminator along. Its wildcards are sent as they are, whereas those of
    // the file space name are encoded.
    std::vector<char> upper(node, node + strlen(node) + 1);
    StrUpper7Bit(upper.data());
    rc = build.text(nodeRef, kFieldName, NOENCODE, upper.data(), csType);
  }
  if (rc == 0 && !emptyText(fsName)) rc = build.text(nameRef, kFieldFsName, ENCODE, fsName, csType);
  if (rc != 0) return build.abandon(rc);
  if (enhanced) {
    verb[12] = kFSQryEnhancedVersion;
    SetFour(verb + 21, tocSetToken);
  }
  rc = build.send();
  if (rc != 0) {
    if (enhanced)
      trLogPrintf(__FILE__, __LINE__, TR_SESSION,
                  "received rc: %d trying to send FSQryEnhanced verb\n", rc);
    else
      trNlsLogPrintf(__FILE__, __LINE__, TR_SESSION, kMsgQrySend, rc);
  }
  return rc;
}

// ---- Reading the answers ---------------------------------------------------------

// What one answer holds, its references already checked against the verb.
struct FsAnswer {
  bool enhanced = false;
  // This pointer and those to type and info lead into the received verb. The fields have no
  // terminator and must be read with their lengths, and converting them changes the verb itself.
  uint8_t* name = nullptr;
  uint16_t nameLength = 0;
  uint8_t* type = nullptr;
  uint16_t typeLength = 0;
  uint8_t* info = nullptr;
  uint16_t infoLength = 0;
  const uint8_t* verb = nullptr;
};

// Resolves the references of an FSQryResp or FSQryRespEnhanced: 0, or 136
// for a fixed part that did not arrive whole or a field past the caller's
// buffer or the verb.
int resolve(uint8_t* verb, uint32_t type, FsAnswer* answer) {
  answer->enhanced = type == kFSQryRespEnhanced;
  // The length is compared with the fixed part before any offset in it is read. Every later read
  // relies on that: the plain answer is read up to byte 52 (capacity) of its 53, the enhanced one
  // up to byte 75 (object count) of its 76.
  uint32_t fixed = answer->enhanced ? kFSQryRespEnhancedLength : kFSQryRespLength;
  uint32_t length = verbs::verbLength(verb);
  if (length < fixed) return verbs::kVerbRcProtocol;
  verbs::VerbView view{verb, length, fixed};
  answer->verb = verb;
  // Name and type are limited to what a caller's buffer holds, so kFsNameMax + 1 and kFsTypeMax +
  // 1 bytes are enough with the terminator. The info is limited here only by the verb size;
  // deliverCommon later cuts it to the caller's room.
  if (verbs::getVerbRef(view, 4, kFsNameMax, &answer->name, &answer->nameLength) != 0 ||
      verbs::getVerbRef(view, 12, kFsTypeMax, &answer->type, &answer->typeLength) != 0 ||
      verbs::getVerbRef(view, 16, verbs::kMaxShortVerbLength, &answer->info,
                        &answer->infoLength) != 0)
    return verbs::kVerbRcProtocol;
  return 0;
}

// The dates in the verb are copied byte for byte and need no alignment there. The offsets 23 and
// 30 are seven bytes apart, so nfDate has to keep that size and layout.
void copyDate(nfDate* to, const uint8_t* from) {
  if (to != nullptr) memcpy(to, from, sizeof *to);
}

// Used for dates that the plain answer does not carry, so that the caller gets a defined value.
void earliest(nfDate* date) {
  if (date != nullptr) dateSetMinusInfinite(date);
}

// The names and the record, which both readers deliver alike: 0, or 136
// for a file-space name holding a NUL byte (nothing else is delivered).
int deliverCommon(Sess_o* sess, const FsAnswer& a, char* fsName, uint32_t* fsID, char* fsType,
                  uint8_t* fsInfo, uint16_t fsInfoCapacity, uint16_t* fsInfoLength,
                  nfDate* backStartDate, nfDate* backCompleteDate) {
  // The name goes first because it is the one field that can be refused, and nothing else may be
  // delivered then. The extraction converts the bytes inside the verb, so a verb must pass through
  // here only once: a second pass would convert a name from an EBCDIC server twice.
  if (fsName != nullptr &&
      cuExtractVerb(kFieldFsName, fsName, a.name, a.nameLength, sess, cuGetClientType(sess)) != 0)
    return verbs::kVerbRcProtocol;
  // The result needs no check, since a text of this kind is not refused for a NUL byte.
  if (fsType != nullptr)
    cuExtractVerb(kFieldName, fsType, a.type, a.typeLength, sess, cuGetClientType(sess));
  if (fsID != nullptr) *fsID = GetFour(a.verb + 8);
  // The caller learns the length the server sent, not the number of bytes copied. With 12 bytes
  // sent and room for 8, it gets 12 and the first 8 bytes, and can tell that the info was cut.
  if (fsInfoLength != nullptr) *fsInfoLength = a.infoLength;
  // Never more than the caller's room, whatever length the server states.
  if (fsInfo != nullptr && a.infoLength > 0) {
    uint16_t copied = a.infoLength < fsInfoCapacity ? a.infoLength : fsInfoCapacity;
    if (copied > 0) memcpy(fsInfo, a.info, copied);
  }
  copyDate(backStartDate, a.verb + 23);
  copyDate(backCompleteDate, a.verb + 30);
  return 0;
}

// Leaves early when the trace class is off, which spares the copies and conversions.
void traceAnswer(Sess_o* sess, const FsAnswer& a) {
  if (!TR_VERBINFO) return;
  char name[kFsNameMax + 1], type[kFsTypeMax + 1];
  // The traces read copies: extraction converts in place.
  std::vector<uint8_t> raw(a.name, a.name + a.nameLength);
  // Name and type share one buffer: with a name of 3 bytes and a type of 4, the type starts at
  // index 3, which is why nameLength is added below.
  raw.insert(raw.end(), a.type, a.type + a.typeLength);
  // The return code is ignored: a name holding a NUL byte leaves an empty string, which can be
  // printed, and the reader refuses the answer afterwards.
  cuExtractVerb(kFieldFsName, name, raw.data(), a.nameLength, sess, cuGetClientType(sess));
  cuExtractVerb(kFieldName, type, raw.data() + a.nameLength, a.typeLength, sess,
                cuGetClientType(sess));
  trNlsPrintf(__FILE__, __LINE__, kMsgRespNames, name, static_cast<unsigned long>(GetFour(a.verb + 8)),
              type);
  uint16_t codePage = GetTwo(a.verb + 21);
  trNlsPrintf(__FILE__, __LINE__, kMsgRespDelimiter, a.verb[20], static_cast<unsigned>(codePage),
              codePage == kFsCodePageUnicode ? 1 : 0);
  char start[kDateTimeTextSize], complete[kDateTimeTextSize], image[kDateTimeTextSize];
  // The image date starts as zeros because a plain answer has none, yet the message below formats
  // all three dates.
  nfDate startDate, completeDate, imageDate{};
  memcpy(&startDate, a.verb + 23, sizeof startDate);
  memcpy(&completeDate, a.verb + 30, sizeof completeDate);
  if (a.enhanced) memcpy(&imageDate, a.verb + 53, sizeof imageDate);
  trNlsPrintf(__FILE__, __LINE__, kMsgRespDates, dateNfDateToString(&startDate, start),
              dateNfDateToString(&completeDate, complete), dateNfDateToString(&imageDate, image));
  TRACE_Fkt trace(__FILE__, __LINE__);
  if (a.enhanced) {
    nfDate deleted;
    memcpy(&deleted, a.verb + 61, sizeof deleted);
    char date[kDateTimeTextSize], time[kDateTimeTextSize];
    dateFmt(&deleted, date, time);
    trace(TR_VERBINFO, "\ndeleteDate : %s %s\n", date, time);
  }
  // The size is only reported here. An info of another length is still delivered.
  if (a.infoLength == kExpectedFsInfoLength)
    trace(TR_VERBINFO, "cuGetFSQryResp: fsInfoLen (%d) is the expected size (%d).\n",
          a.infoLength, kExpectedFsInfoLength);
  else
    trace(TR_VERBINFO, "cuGetFSQryResp: fsInfoLen (%d) is NOT an expected size.\n", a.infoLength);
  if (a.infoLength > 0) trPrintFormattedDump(a.info, a.infoLength, 16);
}

// The end of the list: 121 for a commit, else the abort reason. An abort
// without a reason would read as a file space delivered: 136 instead.
int endOfList(const uint8_t* verb, bool logged, const char* who) {
  // The vote and the reason are the bytes 4 and 5, so a verb of fewer than 6 bytes is refused
  // before they are read.
  if (verbs::verbLength(verb) < kEndTxnLength) {
    if (logged) verbs::logOutOfSequence(who, verb);
    return verbs::kVerbRcProtocol;
  }
  uint8_t vote = verb[4], reason = verb[5];
  // Any vote other than an abort counts as the regular end of the list.
  if (vote != kVoteAbort) return kVerbRcFinished;
  if (logged) {
    // Only the log entry is skipped for this reason; the return below still hands it to the
    // caller.
    if (reason != kAbortReasonNoMatch)
      trNlsLogPrintf(__FILE__, __LINE__, TR_VERBINFO, kMsgRespAborted, static_cast<int>(reason));
  } else {
    TRACE_Fkt(__FILE__, __LINE__)(TR_API, "cuGetFSQryResp: Server aborted txn, reason = %u\n",
                                  static_cast<unsigned>(reason));
  }
  return reason != 0 ? reason : verbs::kVerbRcProtocol;
}

}  // namespace

// The name is the one text that must be given. The three references at 4, 8 and 12 are filled
// first, and a failure there abandons the verb before the figures are written.
int cuFSAdd(Sess_o* sess, const char* fsName, const char* fsType, const uint8_t* fsInfo,
            uint16_t fsInfoLength, char dirDelimiter, uint16_t codePage, uint64_t capacity,
            uint64_t occupancy) {
  if (emptyText(fsName)) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_FS, "cuFSAdd: an empty filespace name passed!\n");
    return kFsRcEmptyName;
  }
  if (int rc = beginTxn(sess, kMsgAddBeginTxn); rc != 0) return rc;
  Build build(sess, kFSAdd, kFSAddLength, "cuFSAdd");
  if (!build.start()) return kVerbRcNoBuffer;
  uint8_t* verb = build.verb();
  int rc = build.text(4, kFieldFsName, ENCODE, fsName, 0);
  // The type travels under the name kind, so it takes the server's set; both readers extract it
  // under the same kind.
  if (rc == 0 && !emptyText(fsType)) rc = build.text(8, kFieldName, ENCODE, fsType, 0);
  // Unlike an update, an add always passes this field on, with length 0 when there is no info. A
  // length given together with a null pointer is thus ignored.
  if (rc == 0) rc = build.binary(12, fsInfo, fsInfo != nullptr ? fsInfoLength : 0);
  if (rc != 0) return build.abandon(rc);
  verb[16] = delimiterToWire(sess, dirDelimiter);
  SetTwo(verb + 17, codePage);
  // Occupancy stands before capacity here too, at 19 to 26 and 27 to 34, which fills the 35 bytes
  // of the fixed part.
  putFigure(verb + 19, occupancy);
  putFigure(verb + 27, capacity);
  return sendAndEnd(sess, &build, kMsgAddSend, kMsgAddEndTxn);
}

int cuFSUpd(Sess_o* sess, uint32_t fsID, uint16_t actionVector, const char* fsName,
            const char* fsType, const uint8_t* fsInfo, uint16_t fsInfoLength,
            const uint64_t* capacity, const uint64_t* occupancy, const char* dirDelimiter,
            uint8_t csType) {
  // The values are matched to the members by position. Capacity and occupancy have the same type,
  // so swapping them would compile without a word. The two nulls are the extended values, which
  // the plain verb does not have.
  UpdateFields fields{fsID,     actionVector, fsName,       fsType, fsInfo,  fsInfoLength,
                      capacity, occupancy,    dirDelimiter, csType, nullptr, nullptr};
  return update(sess, fields, false);
}

int cuFSUpdEx(Sess_o* sess, uint32_t fsID, uint16_t actionVector, const char* fsName,
              const char* fsType, const uint8_t* fsInfo, uint16_t fsInfoLength,
              const uint64_t* capacity, const uint64_t* occupancy, const char* dirDelimiter,
              uint8_t csType, const uint32_t* maxPathLength, const uint32_t* objectCount) {
  // The same order as in cuFSUpd, with the two extended values in place of the nulls. Either may
  // be null and is then not written.
  UpdateFields fields{fsID,     actionVector, fsName,       fsType, fsInfo,        fsInfoLength,
                      capacity, occupancy,    dirDelimiter, csType, maxPathLength, objectCount};
  return update(sess, fields, true);
}

// The ID is checked before the transaction begins, while the repository is sent as byte 8 without
// a check.
int cuFSDel(Sess_o* sess, uint32_t fsID, uint8_t repository) {
  if (fsID == 0) return refuseNullFsId("cuFSDel");
  if (int rc = beginTxn(sess, kMsgDelBeginTxn); rc != 0) return rc;
  Build build(sess, kFSDel, kFSDelLength, "cuFSDel");
  if (!build.start()) return kVerbRcNoBuffer;
  SetFour(build.verb() + 4, fsID);
  build.verb()[8] = repository;
  return sendAndEnd(sess, &build, kMsgDelSend, kMsgDelEndTxn);
}

int cuFSQry(Sess_o* sess, const char* node, const char* fsName, uint8_t csType) {
  // The 0 merely fills the token parameter; the plain verb has no place for it and it is not sent.
  return query(sess, node, fsName, csType, false, 0);
}

int cuFSQryEnhanced(Sess_o* sess, const char* node, const char* fsName, uint8_t csType,
                    uint32_t tocSetToken) {
  return query(sess, node, fsName, csType, true, tocSetToken);
}

// One call receives one verb: 0 means that a file space was delivered, 121 that the list ended
// with a commit, and any other code ends the reading. Each output pointer may be null and is then
// skipped.
int cuGetFSQryResp(Sess_o* sess, char* fsName, uint32_t* fsID, char* fsType, uint8_t* fsInfo,
                   uint16_t fsInfoCapacity, uint16_t* fsInfoLength, char* dirDelimiter,
                   uint16_t* codePage, nfDate* backStartDate, nfDate* backCompleteDate,
                   nfDate* incrImageDate, uint8_t* fsRenameState, nfDate* deletionDate,
                   uint32_t* maxPathLength, uint32_t* objectCount) {
  uint8_t* verb = nullptr;
  if (int rc = sess->sessRecvVerb(&verb); rc != 0) {
    trNlsLogPrintf(__FILE__, __LINE__, TR_SESSION, kMsgRespRecv, rc);
    return rc;
  }
  uint32_t type = verbs::verbType(verb);
  // The end of the transaction takes the place of an answer, so it is recognised before the type
  // check that would otherwise refuse it as unexpected.
  if (type == kEndTxn) return endOfList(verb, true, "cuGetFSQryResp");
  FsAnswer a;
  if (type != kFSQryResp && type != kFSQryRespEnhanced) {
    trNlsLogPrintf(__FILE__, __LINE__, TR_VERBINFO, kMsgRespUnexpected, trVerbType(type),
                   static_cast<unsigned>(type));
    if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
    trLogVerb(__FILE__, __LINE__, TR_GENERAL, verb);
    return verbs::kVerbRcProtocol;
  }
  // Must come before the trace and the delivery, since both follow the pointers and offsets this
  // call has checked.
  if (resolve(verb, type, &a) != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_VERBINFO,
                "cuGetFSQryResp: the %s is shorter than its fixed part or a field reaches past "
                "its buffer or the verb\n",
                trVerbType(type));
    if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
    return verbs::kVerbRcProtocol;
  }
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  // The trace has to run before the delivery. It converts copies of the received bytes, and once
  // deliverCommon has converted the originals in place, those copies would be converted a second
  // time.
  traceAnswer(sess, a);
  if (deliverCommon(sess, a, fsName, fsID, fsType, fsInfo, fsInfoCapacity, fsInfoLength,
                    backStartDate, backCompleteDate) != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_VERBINFO,
                "cuGetFSQryResp: the %s names a file space with a NUL byte in it\n",
                trVerbType(type));
    return verbs::kVerbRcProtocol;
  }
  if (dirDelimiter != nullptr) *dirDelimiter = delimiterFromWire(sess, verb[20]);
  if (codePage != nullptr) *codePage = GetTwo(verb + 21);
  // The plain answer ends at byte 53, where the enhanced fields begin. The dates and figures it
  // lacks get defined values, while *fsRenameState stays as the caller had it.
  if (!a.enhanced) {
    earliest(incrImageDate);
    earliest(deletionDate);
    if (maxPathLength != nullptr) *maxPathLength = 0;
    if (objectCount != nullptr) *objectCount = 0;
    return 0;
  }
  copyDate(incrImageDate, verb + 53);
  copyDate(deletionDate, verb + 61);
  if (maxPathLength != nullptr) *maxPathLength = GetFour(verb + 68);
  if (objectCount != nullptr) *objectCount = GetFour(verb + 72);
  // The state is taken over only when the server has this function bit; otherwise the caller's
  // value remains, so it should be set before the call.
  if (fsRenameState != nullptr && sess->sessTestFuncMap(kServerBitUtf8Tagged))
    *fsRenameState = verb[60];
  return 0;
}

// The API client's reader takes the same steps without traceAnswer. It delivers occupancy and
// capacity and a Unicode flag in place of the delimiter, the code page and the two limits, and it
// narrows its return codes to 16 bits.
int16_t apicuGetFSQryResp(Sess_o* sess, char* fsName, uint32_t* fsID, char* fsType,
                          uint8_t* fsInfo, uint16_t fsInfoCapacity, uint16_t* fsInfoLength,
                          uint64_t* occupancy, uint64_t* capacity, nfDate* backStartDate,
                          nfDate* backCompleteDate, nfDate* incrImageDate,
                          uint8_t* fsRenameState, int* unicode, nfDate* deletionDate) {
  uint8_t* verb = nullptr;
  if (int rc = sess->sessRecvVerb(&verb); rc != 0) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_API, "apicuGetFSQryResp: sessP->sessRecvVerb rc = %d\n", rc);
    return static_cast<int16_t>(rc);
  }
  uint32_t type = verbs::verbType(verb);
  if (type == kEndTxn) return static_cast<int16_t>(endOfList(verb, false, "apicuGetFSQryResp"));
  FsAnswer a;
  // The order of the conditions matters: resolve runs only for the two answer types, since it
  // would read any other verb by the layout of the plain answer.
  if ((type != kFSQryResp && type != kFSQryRespEnhanced) || resolve(verb, type, &a) != 0)
    return verbs::kVerbRcProtocol;
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  if (deliverCommon(sess, a, fsName, fsID, fsType, fsInfo, fsInfoCapacity, fsInfoLength,
                    backStartDate, backCompleteDate) != 0)
    return verbs::kVerbRcProtocol;
  // Both figures belong to the fixed part of either answer. Capacity takes the bytes 45 to 52, the
  // last ones of the plain form.
  if (occupancy != nullptr) *occupancy = getFigure(verb + 37);
  if (capacity != nullptr) *capacity = getFigure(verb + 45);
  // A plain answer returns here, so *unicode and *fsRenameState are left as the caller set them.
  if (!a.enhanced) {
    earliest(incrImageDate);
    earliest(deletionDate);
    return 0;
  }
  copyDate(incrImageDate, verb + 53);
  copyDate(deletionDate, verb + 61);
  if (unicode != nullptr) *unicode = GetTwo(verb + 21) == kFsCodePageUnicode ? 1 : 0;
  if (fsRenameState != nullptr && sess->sessTestFuncMap(kServerBitUtf8Tagged))
    *fsRenameState = verb[60];
  return 0;
}
