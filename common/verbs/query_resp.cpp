/*
 * Reads the server's answers to backup, archive, point-in-time and archive-description queries,
 * delivering at most one object per call into the caller's buffers and records. Most readers
 * receive a verb, find a table of field offsets by its type, and let shared helpers copy names,
 * server attributes, policy and the attribute record out of it. The cuGet readers of objects pass
 * over an answer whose record they cannot use and receive the next; the apicu readers return a
 * code instead. EndTxn closes the stream through endOfStream, and a caller keeps calling until it
 * gets that result or an error.
 */
#include "common/verbs/query_resp.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/comm/session.h"
#include "common/core/frontend_hooks.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/file_io.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/verb_table.h"
#include "common/options/policy_object.h"
#include "common/platform/big_endian.h"
#include "common/platform/file_hooks.h"
#include "common/verbs/attrib_net.h"
#include "common/verbs/field_encoding.h"
#include "common/verbs/txn_verbs.h"
#include "common/verbs/verb_framing.h"

namespace {

constexpr uint32_t kVerbConfirm = 0x09;
constexpr uint32_t kVerbEndTxn = 0x13;
constexpr uint32_t kEndTxnLength = 6;
constexpr uint32_t kVerbBackQryResp = 0x0E;
constexpr uint32_t kVerbBackQryRespEnhanced2 = 0x59;
constexpr uint32_t kVerbBackQryRespEnhanced3 = 0x4D;
constexpr uint32_t kVerbBackActiveQryResp = 0x61;
constexpr uint32_t kVerbArchQryResp = 0x0D;
constexpr uint32_t kVerbArchQryRespEnhanced2 = 0xC3;
constexpr uint32_t kVerbPitReconQryResp = 0x4B;
constexpr uint32_t kVerbPitReconQryRespEnh = 0x4C;
constexpr uint32_t kVerbArchDescQryResp = 0x0F;
constexpr uint32_t kArchDescQryRespLength = 44;

constexpr uint8_t kServerBitGroups = 29;
constexpr uint8_t kObjTypeFile = 1;
constexpr uint8_t kObjTypeDelta = 9;
constexpr uint8_t kObjTypeImageBase = 13;
constexpr uint8_t kObjTypeImageDelta = 14;
constexpr uint8_t kPitActionRemove = 1;
constexpr uint8_t kAbortReasonNoMatch = 2;
constexpr uint8_t kDefunct = 2;
constexpr uint8_t kBindStateQueried = 3;
constexpr uint32_t kApiBindStateMask = 0x700;
// One byte of group type and eight of member id.
constexpr uint32_t kGroupWireEntry = 9;
constexpr uint16_t kUnicodeCodePage = 0x7000;
constexpr int kPolicyCallNonApi = 1;
constexpr int kPolicyCallApi = 0;
constexpr int kMaxAllVersionsName = 512;
// Chosen so that a shortened name comes to 511 characters: 489 for the kept part and the
// extension, 3 for the dots and 19 for the stamp, which leaves one byte of the 512 for the
// terminator.
constexpr int kAllVersionsCut = 489;
// "-SM[" is 4 characters, the date and time 14 and "]" 1; the twentieth is the terminator.
constexpr int kAllVersionsSuffix = 20;

// Catalogue messages of the readers.
constexpr int kMsgRecordSize = 20723;
constexpr int kMsgRestoreOrder = 20724;
constexpr int kMsgArchAborted = 20725;
constexpr int kMsgArchOutOfSequence = 20726;
constexpr int kMsgSkipped = 20729;
constexpr int kMsgObject = 20730;
constexpr int kMsgBackAborted = 20731;
constexpr int kMsgBackOutOfSequence = 20732;
constexpr int kMsgGroup = 20733;
constexpr int kMsgDescription = 20734;
constexpr int kMsgNameTooLong = 14018;

// Where each field of a response lies; 0 for a field the form lacks (no
// field sits in the header's first four bytes).
struct RespLayout {
  uint32_t type;
  uint32_t fixedLength;
  uint8_t fsId = 0, objType = 0, hl = 0, ll = 0, copyGroup = 0, mgmtClass = 0, owner = 0;
  uint8_t objId = 0;          // high word, then low
  uint8_t restoreOrder2 = 0;  // two words: the last two of the five
  uint8_t restoreOrder5 = 0;
  uint8_t mediaClass = 0, objState = 0, insDate = 0, expDate = 0, descr = 0, defunct = 0;
  uint8_t objInfo = 0;
  uint8_t groupType = 0, groupObjId = 0, baseRestoreOrder = 0, baseObjInfo = 0;
  uint8_t isGroupLeader = 0, tocStatus = 0, groupInfo = 0;
  uint8_t retention = 0, objHeld = 0, action = 0;
  bool serverAttribs = true;  // BackActiveQryResp carries none

  // Just the two archive layouts have a description offset. They carry no object state, so
  // readApiCommon uses this to mark their objects active.
  bool archiveForm() const { return descr != 0; }
};

// Offsets follow from the field sizes: ids of file space, copy group and class take 4 bytes,
// string and binary references 4, the object id 8, dates 7. So insDate at 47 puts expDate at 54
// and defunct at 61, and the objInfo reference at 62 ends at 66, the fixed length.
constexpr RespLayout kBackQryResp{.type = kVerbBackQryResp, .fixedLength = 66, .fsId = 4,
    .objType = 8, .hl = 9, .ll = 13, .copyGroup = 17, .mgmtClass = 21, .owner = 25, .objId = 29,
    .restoreOrder2 = 37, .mediaClass = 45, .objState = 46, .insDate = 47, .expDate = 54,
    .defunct = 61, .objInfo = 62};
// The restore order grows from 8 bytes to 20, which moves the fields behind it by 12: mediaClass
// from 45 to 57, objInfo from 62 to 74. The fixed length must count the unmapped bytes up to 94
// too, because the variable data that references point into starts behind it.
constexpr RespLayout kBackQryRespEnhanced2{.type = kVerbBackQryRespEnhanced2, .fixedLength = 94,
    .fsId = 4, .objType = 8, .hl = 9, .ll = 13, .copyGroup = 17, .mgmtClass = 21, .owner = 25,
    .objId = 29, .restoreOrder5 = 37, .mediaClass = 57, .objState = 58, .insDate = 59,
    .expDate = 66, .defunct = 73, .objInfo = 74};
constexpr RespLayout kBackQryRespEnhanced3{.type = kVerbBackQryRespEnhanced3, .fixedLength = 131,
    .fsId = 4, .objType = 8, .hl = 9, .ll = 13, .copyGroup = 17, .mgmtClass = 21, .owner = 25,
    .objId = 29, .restoreOrder5 = 37, .mediaClass = 57, .objState = 58, .insDate = 59,
    .expDate = 66, .defunct = 73, .objInfo = 74, .groupType = 78, .groupObjId = 79,
    .baseRestoreOrder = 87, .baseObjInfo = 107, .isGroupLeader = 111, .tocStatus = 112,
    .groupInfo = 113};
// Without a file space or object type the names start at 4. The insert date here reaches the
// Attrib record through fillPolicy, while fillServer leaves the ServerAttrib alone.
constexpr RespLayout kBackActiveQryResp{.type = kVerbBackActiveQryResp, .fixedLength = 36,
    .hl = 4, .ll = 8, .copyGroup = 12, .mgmtClass = 16, .owner = 20, .insDate = 24,
    .defunct = 31, .objInfo = 32, .serverAttribs = false};
constexpr RespLayout kArchQryResp{.type = kVerbArchQryResp, .fixedLength = 69, .fsId = 4,
    .objType = 8, .hl = 9, .ll = 13, .copyGroup = 17, .mgmtClass = 21, .owner = 25, .objId = 29,
    .restoreOrder2 = 37, .mediaClass = 45, .insDate = 46, .expDate = 53, .descr = 60,
    .defunct = 64, .objInfo = 65};
constexpr RespLayout kArchQryRespEnhanced2{.type = kVerbArchQryRespEnhanced2, .fixedLength = 97,
    .fsId = 4, .objType = 8, .hl = 9, .ll = 13, .copyGroup = 17, .mgmtClass = 21, .owner = 25,
    .objId = 29, .restoreOrder5 = 37, .mediaClass = 57, .insDate = 58, .expDate = 65,
    .descr = 72, .defunct = 76, .objInfo = 77, .retention = 81, .objHeld = 82};
// The action byte comes first, so the references start at the odd offset 5. With no copy group,
// class or insert date, fillPolicy sets just the bind state and the format flag for this form.
constexpr RespLayout kPitReconQryResp{.type = kVerbPitReconQryResp, .fixedLength = 61, .hl = 5,
    .ll = 9, .objId = 13, .restoreOrder5 = 21, .objInfo = 41, .action = 4};
constexpr RespLayout kPitReconQryRespEnh{.type = kVerbPitReconQryRespEnh, .fixedLength = 99,
    .objType = 45, .hl = 5, .ll = 9, .objId = 13, .restoreOrder5 = 21, .objInfo = 41,
    .groupType = 46, .groupObjId = 47, .baseRestoreOrder = 55, .baseObjInfo = 75, .action = 4};

// Null tells the reader that the type is not an object, so it goes on to test for EndTxn. A new
// form needs a case here as well as its layout.
const RespLayout* backLayout(uint32_t type) {
  switch (type) {
    case kVerbBackQryResp: return &kBackQryResp;
    case kVerbBackQryRespEnhanced2: return &kBackQryRespEnhanced2;
    case kVerbBackQryRespEnhanced3: return &kBackQryRespEnhanced3;
    case kVerbBackActiveQryResp: return &kBackActiveQryResp;
    default: return nullptr;
  }
}

const RespLayout* archLayout(uint32_t type) {
  switch (type) {
    case kVerbArchQryResp: return &kArchQryResp;
    case kVerbArchQryRespEnhanced2: return &kArchQryRespEnhanced2;
    default: return nullptr;
  }
}

const RespLayout* pitLayout(uint32_t type) {
  switch (type) {
    case kVerbPitReconQryResp: return &kPitReconQryResp;
    case kVerbPitReconQryRespEnh: return &kPitReconQryRespEnh;
    default: return nullptr;
  }
}

// A received response whose fixed part arrived whole; the others are refused.
bool viewOf(uint8_t* verb, const RespLayout& layout, verbs::VerbView* view) {
  uint32_t length = verbs::verbLength(verb);
  // This check is what allows the helpers to read single bytes and words straight from the verb:
  // the offsets in a layout lie below its fixed length. Strings and records behind it are checked
  // again through their references.
  if (length < layout.fixedLength) return false;
  *view = verbs::VerbView{verb, length, layout.fixedLength};
  return true;
}

dsUint160_t fiveWords(const uint8_t* at) {
  return Set160(GetFour(at), GetFour(at + 4), GetFour(at + 8), GetFour(at + 12), GetFour(at + 16));
}

// Relies on nfDate having the 7-byte shape of the wire: two bytes of year, high byte first, then
// one each for month, day, hour, minute and second.
void copyDate(nfDate* to, const uint8_t* from) { memcpy(to, from, sizeof *to); }

// Room of the name buffers of the readers whose callers hold the longest
// names a response carries.
constexpr uint32_t kWholeHl = kQryHlMax + 1;
constexpr uint32_t kWholeLl = kQryLlMax + 1;

// The names of a response into the caller's buffers of hlSize and llSize
// bytes (terminator counted), once the delimiter has moved back to the front
// of the file name. 0; 136 for a field longer than a response carries or a
// name holding a NUL byte (the extraction refuses it); 119 for names the
// buffers cannot hold: message 14018 names the object, both buffers are
// left empty and the response is consumed, so the stream reads on.
int readNames(Sess_o* sess, const verbs::VerbView& view, const RespLayout& layout, char* hl,
              uint32_t hlSize, char* ll, uint32_t llSize, int hfs) {
  // A buffer for the longest path takes it directly; a smaller one only
  // once the path is known to fit.
  char hlWork[kQryHlMax + 1];
  // One byte more than the longest name and its terminator need, because the delimiter moved in
  // front may lengthen the name by one. The test against kQryLlMax below then refuses a result
  // that grew too long.
  char llWork[kQryLlMax + 2];
  char* path = hlSize >= kWholeHl ? hl : hlWork;
  if (verbs::extractString(view, layout.hl, kFieldHl, path, kQryHlMax, sess) != 0 ||
      verbs::extractString(view, layout.ll, kFieldLl, llWork, kQryLlMax, sess) != 0)
    return kQryRcProtocol;
  size_t hlLength = strlen(path);
  // The delimiter is taken from the end of the path, or is a slash when the path is empty. Both
  // lengths are measured afterwards, since the call can change both strings.
  cuExtractSlashHack(path, llWork, hlLength > 0 ? path[hlLength - 1] : '/');
  hlLength = strlen(path);
  size_t llLength = strlen(llWork);
  if (llLength > kQryLlMax) return kQryRcProtocol;
  if (hlLength >= hlSize || llLength >= llSize) {
    trNlsLogPrintf(__FILE__, __LINE__, TR_VERBINFO, kMsgNameTooLong, "", path, llWork);
    // A size of 0 means there is not even room for a terminator, so such a buffer is not touched.
    if (hlSize > 0) hl[0] = '\0';
    if (llSize > 0) ll[0] = '\0';
    return kQryRcNameTooLong;
  }
  if (hfs == 1) {
    psCuUtConvertFromHFS(path, 1);
    psCuUtConvertFromHFS(llWork, 2);
  }
  // With a full-size buffer the path was extracted in place and is already where it belongs.
  if (path != hl) memcpy(hl, path, hlLength + 1);
  memcpy(ll, llWork, llLength + 1);
  return 0;
}

// The fields of ServerAttrib the form carries; group type and base restore
// order are the callers' (they depend on the kind of object).
void fillServer(const uint8_t* verb, const RespLayout& layout, ServerAttrib* server) {
  // A field whose offset is 0 is left as it was, so a caller that needs defined values has to
  // clear the record first, as the cuGet readers do with clearRecords.
  if (!layout.serverAttribs) return;
  if (layout.objId != 0)
    server->objId = pkSet64(GetFour(verb + layout.objId), GetFour(verb + layout.objId + 4));
  if (layout.objState != 0) server->objState = verb[layout.objState];
  if (layout.insDate != 0) copyDate(&server->insDate, verb + layout.insDate);
  if (layout.expDate != 0) copyDate(&server->expDate, verb + layout.expDate);
  if (layout.objType != 0) server->objType = verb[layout.objType];
  if (layout.restoreOrder5 != 0) server->restoreOrder = fiveWords(verb + layout.restoreOrder5);
  // The 8-byte order fills the last two of the five words and zeros the rest, so old and new forms
  // give a value of the same shape.
  if (layout.restoreOrder2 != 0)
    server->restoreOrder = Set160(0, 0, 0, GetFour(verb + layout.restoreOrder2),
                                  GetFour(verb + layout.restoreOrder2 + 4));
  if (layout.groupObjId != 0)
    server->groupObjId =
        pkSet64(GetFour(verb + layout.groupObjId), GetFour(verb + layout.groupObjId + 4));
  if (layout.retention != 0) server->retentionInitiated = verb[layout.retention];
  if (layout.objHeld != 0) server->objHeld = verb[layout.objHeld];
}

// Null when the session has no policy object or the object has no lookup function, so a caller
// must be ready for an unbound class. callType tells the lookup whether an API reader is asking.
S_mclass* classOf(Sess_o* sess, uint32_t number, int callType) {
  policyObject_t* policy = sess->policyObject;
  if (policy == nullptr || policy->psqGetMC_N == nullptr) return nullptr;
  return policy->psqGetMC_N(policy, number, callType);
}

void fillPolicy(Sess_o* sess, const uint8_t* verb, const RespLayout& layout, Attrib* attrib) {
  if (layout.copyGroup != 0) attrib->copyGroup = GetFour(verb + layout.copyGroup);
  if (layout.mgmtClass != 0) {
    // The number is kept beside the pointer because the lookup may find no class.
    attrib->mgmtClass = GetFour(verb + layout.mgmtClass);
    attrib->boundClass = classOf(sess, attrib->mgmtClass, kPolicyCallNonApi);
  }
  if (layout.insDate != 0) copyDate(&attrib->insDate, verb + layout.insDate);
  attrib->inclExcl = kBindStateQueried;
  attrib->oldFormat = 0;
}

// The base record takes the object's policy and the zero insert date.
void fillBasePolicy(const Attrib* attrib, Attrib* base) {
  base->copyGroup = attrib->copyGroup;
  base->mgmtClass = attrib->mgmtClass;
  base->boundClass = attrib->boundClass;
  base->inclExcl = kBindStateQueried;
  base->oldFormat = 0;
}

struct Field {
  uint8_t* bytes = nullptr;
  uint16_t length = 0;
};

// The bytes are not copied: they lie in the received verb and must be used before the next
// receive. Not 0 when the reference does not fit the verb.
int fieldAt(const verbs::VerbView& view, uint32_t refOffset, Field* field) {
  return verbs::getVerbRef(view, refOffset, verbs::kMaxShortVerbLength, &field->bytes,
                           &field->length);
}

// How an attribute record reads.
enum class Record { Read, Newer, Unreadable };

Record readRecord(Attrib* attrib, const Field& field) {
  // The system keeps at most kMaxObjInfoSize bytes of object information;
  // a longer record is not one it wrote.
  if (field.length > kMaxObjInfoSize) return Record::Unreadable;
  int rc = NetToAttrib(attrib, field.bytes, field.length);
  if (rc == 0) return Record::Read;
  // The return code alone is not enough; the type that NetToAttrib left in the record must also
  // mark it as newer.
  if (rc == kRcUnknownAttribFormat && attrib->type == kAttribTypeNewerFormat) return Record::Newer;
  return Record::Unreadable;
}

const char* traceDate(const nfDate& date, char* buffer, size_t size) {
  // The year is two bytes, high first: 0x07 and 0xE8 give 2024. The text takes 19 characters, so
  // the callers' 32 bytes are ample.
  snprintf(buffer, size, "%04u-%02u-%02u %02u:%02u:%02u",
           static_cast<unsigned>((date.year[0] << 8) | date.year[1]), date.mon, date.day,
           date.hour, date.min, date.sec);
  return buffer;
}

void traceObject(Sess_o* sess, const verbs::VerbView& view, const RespLayout& layout,
                 uint32_t fsId, const char* hl, const char* ll, const Attrib* attrib,
                 const ServerAttrib* server, const Field& objInfo) {
  // Leaves before the owner is extracted and the dates are formatted, so an untraced query does
  // not pay for them.
  if (!TR_VERBINFO) return;
  char owner[kQryOwnerMax + 1] = "";
  // The owner serves just the trace here, so one that cannot be extracted is shown as empty and
  // does not fail the object.
  if (layout.owner != 0 &&
      verbs::extractString(view, layout.owner, kFieldOwner, owner, kQryOwnerMax, sess) != 0)
    owner[0] = '\0';
  bool defunct = layout.defunct != 0 && view.verb[layout.defunct] == kDefunct;
  trNlsPrintf(__FILE__, __LINE__, kMsgObject, static_cast<unsigned long>(fsId), hl, ll, owner,
              defunct ? "true" : "false");
  char size[24], inserted[32], expires[32];
  snprintf(size, sizeof size, "%" PRIu64, attrib->size);
  trNlsPrintf(__FILE__, __LINE__, kMsgRecordSize, size,
              traceDate(attrib->insDate, inserted, sizeof inserted),
              traceDate(server->expDate, expires, sizeof expires));
  const uint32_t* order = server->restoreOrder.word;
  trNlsPrintf(__FILE__, __LINE__, kMsgRestoreOrder, static_cast<unsigned long>(order[0]),
              static_cast<unsigned long>(order[1]), static_cast<unsigned long>(order[2]),
              static_cast<unsigned long>(order[3]), static_cast<unsigned long>(order[4]),
              GetMediaClassName(layout.mediaClass != 0 ? view.verb[layout.mediaClass] : 0));
  // The 64-bit id is printed as two 32-bit halves because unsigned long has only 32 bits on some
  // platforms.
  if (layout.groupType != 0)
    trNlsPrintf(__FILE__, __LINE__, kMsgGroup, view.verb[layout.groupType],
                static_cast<unsigned long>(server->groupObjId >> 32),
                static_cast<unsigned long>(server->groupObjId & 0xFFFFFFFFu));
  TRACE_Fkt trace(__FILE__, __LINE__);
  trace(TR_VERBINFO, "           objInfoSize: %d\n", objInfo.length);
  trace(TR_VERBINFO, "           maximum objInfoSize supported: %d\n",
        static_cast<int>(kMaxObjInfoSize));
}

// The group list of a BackQryRespEnhanced3: 9-byte wire entries into an
// array the caller frees. 0, 136 for a reference past the verb, 102.
int readGroupList(const verbs::VerbView& view, uint32_t refOffset, ServerAttrib* server) {
  Field info;
  if (fieldAt(view, refOffset, &info) != 0) return kQryRcProtocol;
  // Bytes behind the last whole entry are ignored: 20 bytes give 2 entries. The field length is 16
  // bits, so the count is at most 65535 / 9 = 7281 and fits groupCount.
  uint32_t count = info.length / kGroupWireEntry;
  // No list is allocated, and groupList and groupCount keep the values they had.
  if (count == 0) return 0;
  auto* list = static_cast<ServerGroupEntry*>(
      vltMalloc(count * sizeof(ServerGroupEntry), __FILE__, __LINE__));
  if (list == nullptr) return kQryRcNoMemory;
  TRACE_Fkt trace(__FILE__, __LINE__);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = info.bytes + i * kGroupWireEntry;
    list[i].groupType = entry[0];
    list[i].memberId = pkSet64(GetFour(entry + 1), GetFour(entry + 5));
    trace(TR_VERBINFO, " i = %d group Type %d ID %lu %lu\n", static_cast<int>(i), entry[0],
          static_cast<unsigned long>(GetFour(entry + 1)),
          static_cast<unsigned long>(GetFour(entry + 5)));
  }
  // Set after the entries are filled, and from here the caller owns the array. An API call that
  // fails later on still leaves it in the record to be freed.
  server->groupList = list;
  server->groupCount = static_cast<uint16_t>(count);
  return 0;
}

// TEST_GETALLVERSIONS: one file name per version, by its insert date.
void makeVersionName(char* ll, const nfDate& date) {
  const char* dot = strrchr(ll, '.');
  char extension[kQryLlMax + 1];
  // The extension is copied out because ll, where dot points, is overwritten at the end.
  snprintf(extension, sizeof extension, "%s", dot != nullptr ? dot : "");
  int nameLength = static_cast<int>(strlen(ll));
  int extLength = static_cast<int>(strlen(extension));
  char name[kQryLlMax + 1];
  // The name keeps its own extension and gets it once more at the end: a.txt of 2024-01-05
  // 06:07:08 becomes a.txt-SM[20240105060708].txt.
  const char* format = "%s-SM[%4d%02d%02d%02d%02d%02d]%s";
  // With a 4-character extension, a name of 487 characters still fits (487 + 4 + 20 = 511). One of
  // 488 reaches 512 and is cut to its first 485 characters, followed by three dots.
  if (nameLength + extLength + kAllVersionsSuffix >= kMaxAllVersionsName) {
    int keep = kAllVersionsCut - extLength;
    // The last dot can stand near the front of a long name, making the extension longer than 489;
    // a negative precision would tell snprintf to print the whole name.
    if (keep < 0) keep = 0;
    snprintf(name, sizeof name, "%.*s", keep, ll);
    format = "%s...-SM[%4d%02d%02d%02d%02d%02d]%s";
  } else {
    snprintf(name, sizeof name, "%s", ll);
  }
  snprintf(ll, kQryLlMax + 1, format, name, (date.year[0] << 8) | date.year[1], date.mon,
           date.day, date.hour, date.min, date.sec, extension);
}

void traceTierWin(const ServerAttrib* server, const char* hl, const char* ll,
                  const Attrib* attrib, const Attrib* base, bool withBase) {
  if (!TR_SM || TEST_DISABLETIERWININTEGRATION.on) return;
  char typeName[kObjTypeNameSize];
  TRACE_Fkt trace(__FILE__, __LINE__);
  trace(TR_SM,
        "TIERWIN - cuGetBackQryResp: object type: %s, active: %s, migrState: %d, dir path: '%s', "
        "file name: '%s'\n",
        cuObjTypeName(typeName, server->objType),
        server->objState == kObjStateActive ? "YES" : "NO",
        (attrib->flags & kAttribFlagMigrState) >> 3, hl, ll);
  // base may be null, so it is read only when the caller has found a base record to go with the
  // object.
  if (withBase)
    trace(TR_SM, "TIERWIN - cuGetBackQryResp: base attribs migrState: %d\n",
          (base->flags & kAttribFlagMigrState) >> 3);
}

// The end of a stream: 121 for a commit, else the abort reason. An abort
// without a reason would read as an object delivered, so it is a protocol
// error instead.
int endOfStream(const uint8_t* verb, int abortMsg, const char* who, bool numbered) {
  // Vote and reason are bytes 4 and 5, so a shorter EndTxn must be refused before they are read.
  if (verbs::verbLength(verb) < kEndTxnLength) {
    verbs::logOutOfSequence(who, verb);
    return kQryRcProtocol;
  }
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  uint8_t vote = verb[4];
  uint8_t reason = verb[5];
  // Any vote other than abort counts as a finished stream, and its reason is not looked at.
  if (vote != kVoteAbort) return kQryRcFinished;
  // Reason 2, the query that matched nothing, goes back to the caller without a message. Other
  // reasons are reported first, by catalogue number or, for the API readers, as plain trace text.
  if (reason != kAbortReasonNoMatch) {
    if (numbered)
      trNlsLogPrintf(__FILE__, __LINE__, TR_VERBINFO, abortMsg, static_cast<int>(reason));
    else
      TRACE_Fkt(__FILE__, __LINE__)(TR_API, "%s: Server aborted txn, reason = %u\n", who,
                                    static_cast<unsigned>(reason));
  }
  return reason != 0 ? reason : kQryRcProtocol;
}

int outOfSequence(const uint8_t* verb, int msg) {
  uint32_t type = verbs::verbType(verb);
  trNlsLogPrintf(__FILE__, __LINE__, TR_VERBINFO, msg, trVerbType(type),
                 static_cast<unsigned>(type));
  trLogVerb(__FILE__, __LINE__, TR_GENERAL, verb);
  return kQryRcProtocol;
}

// Marks a response the reader skips; never returned to a caller.
constexpr int kSkipEntry = -1;

// Run before each receive, also after a skipped answer, so that no field of one object shows up in
// the next. It overwrites groupList without freeing it, so the caller must free a list before
// asking for another object.
void clearRecords(Attrib* attrib, Attrib* base, ServerAttrib* server) {
  memset(attrib, 0, sizeof *attrib);
  if (base != nullptr) memset(base, 0, sizeof *base);
  memset(server, 0, sizeof *server);
}

void skipDiag(const char* who, const char* hl, const char* ll, uint32_t fsId) {
  trLogDiagMsg(__FILE__, __LINE__, TR_VERBINFO,
               "%s(): Unknown attribs format for '%s%s', fsID:%lu, skipping\n", who, hl, ll,
               static_cast<unsigned long>(fsId));
}

void skipNumbered(const char* hl, const char* ll, uint32_t fsId) {
  trNlsLogPrintf(__FILE__, __LINE__, TR_VERBINFO, kMsgSkipped, hl, ll,
                 static_cast<unsigned long>(fsId));
  SwitchProcess(0);
}

// The destinations of one backup answer, bundled so that the loop can pass them on for each verb.
// base, groupLeader, rawDep, rawDepLength and mediaClass may be null; the others are written
// without a test, fsId only for forms that have one.
struct BackOutputs {
  uint32_t* fsId;
  char* hl;
  char* ll;
  Attrib* attrib;
  Attrib* base;
  ServerAttrib* server;
  int* caseSensitive;
  int* groupLeader;
  int wantGroupList;
  int hfs;
  uint8_t* rawDep;
  uint16_t* rawDepLength;
  uint8_t* mediaClass;
};

// Needs attrib->os, so the record must have been read before. Sessions of client type CLAPI keep
// the names as they came.
void applyCase(Sess_o* sess, const Field& record, char* hl, char* ll, const Attrib* attrib) {
  if (sess->clientType != CLAPI) CnvtName(record.bytes, record.length, hl, ll, attrib->os);
}

// Reads one answer in a fixed order: names and fixed fields, the attribute record, then the base
// record. After those it decides whether to skip, and the group list and the optional outputs
// follow. Because the decision comes before the list is allocated, a skipped answer leaves nothing
// to free.
int readBackEntry(Sess_o* sess, uint8_t* verb, const RespLayout& layout, const BackOutputs& out) {
  verbs::VerbView view{};
  if (!viewOf(verb, layout, &view)) return outOfSequence(verb, kMsgBackOutOfSequence);
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  // The full sizes are passed whatever the caller really holds, so hl and ll must have at least
  // kQryHlMax + 1 and kQryLlMax + 1 bytes.
  if (int rc = readNames(sess, view, layout, out.hl, kWholeHl, out.ll, kWholeLl, out.hfs); rc != 0)
    return rc;
  uint32_t fsId = layout.fsId != 0 ? GetFour(verb + layout.fsId) : 0;
  // BackActiveQryResp has no file space: the caller's value stays unchanged, and the messages
  // below show 0.
  if (layout.fsId != 0) *out.fsId = fsId;
  fillServer(verb, layout, out.server);
  fillPolicy(sess, verb, layout, out.attrib);
  if (out.mediaClass != nullptr && layout.mediaClass != 0) *out.mediaClass = verb[layout.mediaClass];
  bool enhanced3 = layout.type == kVerbBackQryRespEnhanced3;
  bool active = layout.type == kVerbBackActiveQryResp;
  Field objInfo, baseObjInfo;
  if (fieldAt(view, layout.objInfo, &objInfo) != 0) return kQryRcProtocol;
  if (enhanced3 && fieldAt(view, layout.baseObjInfo, &baseObjInfo) != 0) return kQryRcProtocol;
  if (enhanced3) out.server->groupType = verb[layout.groupType];
  // The base fields count just when form, group type and object type all say delta; otherwise the
  // base reference is checked but its record is not read.
  bool delta = enhanced3 && out.server->groupType == kGroupDelta &&
               out.server->objType == kObjTypeDelta;

  // A caller without a base record (the backup walk, the queries for one
  // object) takes a delta object without its base.
  bool withBase = delta && out.base != nullptr;
  Record record = readRecord(out.attrib, objInfo);
  if (record == Record::Read && delta)
    out.server->baseRestoreOrder = fiveWords(verb + layout.baseRestoreOrder);
  // The base result replaces the object's own, so an unreadable base makes the whole object
  // skipped, and a newer one makes it handled as newer.
  if (record == Record::Read && withBase) {
    fillBasePolicy(out.attrib, out.base);
    record = readRecord(out.base, baseObjInfo);
  }
  // A newer format is tolerated in the other backup forms, which deliver the object further down.
  if (record == Record::Unreadable || (record == Record::Newer && active)) {
    if (active)
      skipNumbered(out.hl, out.ll, fsId);
    else
      skipDiag("cuGetBackQryResp", out.hl, out.ll, fsId);
    return kSkipEntry;
  }
  traceObject(sess, view, layout, fsId, out.hl, out.ll, out.attrib, out.server, objInfo);

  if (enhanced3) {
    if (out.groupLeader != nullptr) *out.groupLeader = verb[layout.isGroupLeader];
    // The list costs an allocation, so it takes both the caller's request and a server that
    // reports the group function.
    if (out.wantGroupList == 1 && sess->sessTestFuncMap(kServerBitGroups)) {
      if (int rc = readGroupList(view, layout.groupInfo, out.server); rc != 0) return rc;
    }
    // What lies behind the record's network header is handed over as raw bytes. Records above
    // kMaxObjInfoSize were skipped before, so a rawDep buffer of kMaxObjInfoSize -
    // kNetAttribHdrSize bytes is enough.
    if (out.rawDep != nullptr && out.rawDepLength != nullptr) {
      // A record shorter than the header has no platform part behind it.
      uint16_t length = objInfo.length > kNetAttribHdrSize
                            ? static_cast<uint16_t>(objInfo.length - kNetAttribHdrSize)
                            : 0;
      if (length > 0) memcpy(out.rawDep, objInfo.bytes + kNetAttribHdrSize, length);
      *out.rawDepLength = length;
    }
    if (TEST_GETALLVERSIONS.on && out.server->objType == kObjTypeFile)
      makeVersionName(out.ll, out.server->insDate);
    traceTierWin(out.server, out.hl, out.ll, out.attrib, out.base, withBase);
  }
  *out.caseSensitive = fioFsIsCaseSensitive(out.attrib->fs, nullptr);
  // The object is delivered with 0, but its names stay unconverted because the record could not be
  // fully read.
  if (record == Record::Newer) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_SESSION,
                                  "cuGetBackQryResp: Unknown objInfo header format: fsID = %lu, "
                                  "hl = %s, ll = %s\n",
                                  static_cast<unsigned long>(fsId), out.hl, out.ll);
    return 0;
  }
  applyCase(sess, objInfo, out.hl, out.ll, out.attrib);
  if (withBase) applyCase(sess, baseObjInfo, out.hl, out.ll, out.base);
  return 0;
}

struct ArchOutputs {
  uint32_t* fsId;
  char* hl;
  char* ll;
  Attrib* attrib;
  ServerAttrib* server;
  char* descr;
  int hfs;
  uint8_t* mediaClass;
};

// Follows the same steps as readBackEntry without group or base data. The archive layouts both
// have a file space and a media class, so these are read without testing the offset.
int readArchEntry(Sess_o* sess, uint8_t* verb, const RespLayout& layout, const ArchOutputs& out) {
  verbs::VerbView view{};
  if (!viewOf(verb, layout, &view)) return outOfSequence(verb, kMsgArchOutOfSequence);
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  if (int rc = readNames(sess, view, layout, out.hl, kWholeHl, out.ll, kWholeLl, out.hfs); rc != 0)
    return rc;
  uint32_t fsId = GetFour(verb + layout.fsId);
  *out.fsId = fsId;
  fillServer(verb, layout, out.server);
  // Has to follow fillServer; an archive answer has no state of its own, and the zero left by
  // clearing is replaced here.
  out.server->objState = kObjStateActive;
  fillPolicy(sess, verb, layout, out.attrib);
  if (out.mediaClass != nullptr) *out.mediaClass = verb[layout.mediaClass];
  if (out.descr != nullptr) {
    if (verbs::extractString(view, layout.descr, kFieldDescr, out.descr, kQryDescrMax, sess) != 0)
      return kQryRcProtocol;
    if (TR_VERBINFO) trNlsPrintf(__FILE__, __LINE__, kMsgDescription, out.descr);
  }
  Field objInfo;
  if (fieldAt(view, layout.objInfo, &objInfo) != 0) return kQryRcProtocol;
  Record record = readRecord(out.attrib, objInfo);
  // Names, file space and description have been written by now. If the stream ends after a skipped
  // answer, the buffers still hold that object, so a caller may use them only after a 0.
  if (record == Record::Unreadable) {
    skipDiag("cuGetArchQryResp", out.hl, out.ll, fsId);
    return kSkipEntry;
  }
  traceObject(sess, view, layout, fsId, out.hl, out.ll, out.attrib, out.server, objInfo);
  if (TEST_GETALLVERSIONS.on && layout.type == kVerbArchQryRespEnhanced2 &&
      out.server->objType == kObjTypeFile)
    makeVersionName(out.ll, out.server->insDate);
  if (record == Record::Newer) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_SESSION,
                                  "cuGetArchQryResp: Unknown objInfo header format: fsID = %lu, "
                                  "hl = %s, ll = %s\n",
                                  static_cast<unsigned long>(fsId), out.hl, out.ll);
    return 0;
  }
  applyCase(sess, objInfo, out.hl, out.ll, out.attrib);
  return 0;
}

// Unlike the backup and archive readers, this one lets the caller state its buffer sizes, and so
// it can return 119 for a name that is too long. That answer is used up, and the next call goes on
// with the following one.
struct PitOutputs {
  char* hl;
  uint32_t hlSize;
  char* ll;
  uint32_t llSize;
  int hfs;
};

// Delivers a removal with names and server fields alone, a plain answer with its attribute record,
// and an enhanced answer with case handling and, for a delta, its base as well.
int readPitEntry(Sess_o* sess, uint8_t* verb, const RespLayout& layout, const PitOutputs& names,
                 Attrib* attrib, Attrib* base, ServerAttrib* server, uint8_t* action,
                 int* caseSensitive) {
  verbs::VerbView view{};
  if (!viewOf(verb, layout, &view)) return outOfSequence(verb, kMsgBackOutOfSequence);
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  char* hl = names.hl;
  char* ll = names.ll;
  if (int rc = readNames(sess, view, layout, hl, names.hlSize, ll, names.llSize, names.hfs);
      rc != 0)
    return rc;
  fillServer(verb, layout, server);
  fillPolicy(sess, verb, layout, attrib);
  bool enhanced = layout.type == kVerbPitReconQryRespEnh;
  if (enhanced) server->groupType = verb[layout.groupType];
  bool delta = enhanced && server->groupType == kGroupDelta && server->objType == kObjTypeDelta;
  if (delta) server->baseRestoreOrder = fiveWords(verb + layout.baseRestoreOrder);
  *action = verb[layout.action];
  // For a removal the object information is not looked at, so attrib holds no more than the policy
  // defaults and *caseSensitive is not set.
  if (*action == kPitActionRemove) return 0;
  Field objInfo, baseObjInfo;
  if (fieldAt(view, layout.objInfo, &objInfo) != 0) return kQryRcProtocol;
  if (enhanced && fieldAt(view, layout.baseObjInfo, &baseObjInfo) != 0) return kQryRcProtocol;
  bool withBase = delta && base != nullptr;
  Record record = readRecord(attrib, objInfo);
  // The plain form is finished here; its names are not converted and *caseSensitive keeps the
  // caller's value.
  if (record == Record::Read && !enhanced) return 0;
  if (record == Record::Read && withBase) {
    fillBasePolicy(attrib, base);
    record = readRecord(base, baseObjInfo);
  }
  // Newer formats are skipped here too, unlike in readBackEntry. The form has no file space, so
  // the message gets 0.
  if (record != Record::Read) {
    skipNumbered(hl, ll, 0);
    return kSkipEntry;
  }
  if (caseSensitive != nullptr) *caseSensitive = fioFsIsCaseSensitive(attrib->fs, nullptr);
  applyCase(sess, objInfo, hl, ll, attrib);
  if (withBase) applyCase(sess, baseObjInfo, hl, ll, base);
  return 0;
}

}  // namespace

const char* GetMediaClassName(uint8_t code) {
  switch (code) {
    case kMediaFixed: return "fixed";
    case kMediaLibrary: return "library";
    case kMediaNetwork: return "network";
    case kMediaShelf: return "shelf";
    case kMediaOffsite: return "offsite";
    case kMediaUnavailable: return "unavailable";
    default: return "UNKNOWN";
  }
}

int cuGetBackQryResp(Sess_o* sess, uint32_t* fsId, char* hl, char* ll, Attrib* attrib,
                     Attrib* baseAttrib, ServerAttrib* server, uint8_t /*codePage*/,
                     int* caseSensitive, int* groupLeader, int wantGroupList, int hfs,
                     uint8_t* rawDep, uint16_t* rawDepLength, uint8_t* mediaClass) {
  BackOutputs out{fsId,          hl,          ll,     attrib, baseAttrib,   server, caseSensitive,
                  groupLeader,   wantGroupList, hfs,  rawDep, rawDepLength, mediaClass};
  // Goes round again only after a skipped answer; any other result leaves the loop. The call can
  // therefore block in several receives before it returns.
  for (;;) {
    clearRecords(attrib, baseAttrib, server);
    if (mediaClass != nullptr) *mediaClass = 0;
    if (rawDepLength != nullptr) *rawDepLength = 0;
    uint8_t* verb = nullptr;
    if (int rc = sess->sessRecvVerb(&verb); rc != 0) return rc;
    uint32_t type = verbs::verbType(verb);
    if (const RespLayout* layout = backLayout(type); layout != nullptr) {
      int rc = readBackEntry(sess, verb, *layout, out);
      if (rc == kSkipEntry) continue;
      return rc;
    }
    if (type == kVerbEndTxn) return endOfStream(verb, kMsgBackAborted, "cuGetBackQryResp", true);
    return outOfSequence(verb, kMsgBackOutOfSequence);
  }
}

int cuGetArchQryResp(Sess_o* sess, uint32_t* fsId, char* hl, char* ll, Attrib* attrib,
                     ServerAttrib* server, char* descr, uint8_t /*codePage*/, int hfs,
                     uint8_t* mediaClass) {
  ArchOutputs out{fsId, hl, ll, attrib, server, descr, hfs, mediaClass};
  for (;;) {
    clearRecords(attrib, nullptr, server);
    if (mediaClass != nullptr) *mediaClass = 0;
    uint8_t* verb = nullptr;
    if (int rc = sess->sessRecvVerb(&verb); rc != 0) return rc;
    uint32_t type = verbs::verbType(verb);
    if (const RespLayout* layout = archLayout(type); layout != nullptr) {
      int rc = readArchEntry(sess, verb, *layout, out);
      if (rc == kSkipEntry) continue;
      return rc;
    }
    if (type == kVerbEndTxn) return endOfStream(verb, kMsgArchAborted, "cuGetArchQryResp", true);
    return outOfSequence(verb, kMsgArchOutOfSequence);
  }
}

int cuGetPitReconQryResp(Sess_o* sess, uint32_t* /*fsId*/, char* hl, char* ll, Attrib* attrib,
                         Attrib* baseAttrib, ServerAttrib* server, uint8_t* action,
                         uint8_t /*codePage*/, int* caseSensitive, int hfs, uint32_t hlSize,
                         uint32_t llSize) {
  PitOutputs names{hl, hlSize, ll, llSize, hfs};
  for (;;) {
    clearRecords(attrib, baseAttrib, server);
    uint8_t* verb = nullptr;
    if (int rc = sess->sessRecvVerb(&verb); rc != 0) return rc;
    uint32_t type = verbs::verbType(verb);
    if (const RespLayout* layout = pitLayout(type); layout != nullptr) {
      int rc = readPitEntry(sess, verb, *layout, names, attrib, baseAttrib, server, action,
                            caseSensitive);
      if (rc == kSkipEntry) continue;
      return rc;
    }
    if (type == kVerbEndTxn)
      return endOfStream(verb, kMsgBackAborted, "cuGetPitReconQryResp", true);
    return outOfSequence(verb, kMsgBackOutOfSequence);
  }
}

int cuGetArchDescQryResp(Sess_o* sess, char* descr, char* fsName, uint32_t* fsId, char* owner,
                         nfDate* insDate, uint8_t* descrVer, int confirmMode, uint8_t* ucs2) {
  *ucs2 = 0;
  // Remembers that a Confirm was answered with no, because the server's later EndTxn may look like
  // an ordinary end.
  bool refused = false;
  uint8_t* verb = nullptr;
  if (int rc = sess->sessRecvVerb(&verb); rc != 0) return rc;
  // The server may ask more than once before it answers, so each Confirm is answered and the next
  // verb received. confirmMode 1 says yes, any other value no.
  while (verbs::verbType(verb) == kVerbConfirm) {
    uint8_t answer = confirmMode == 1 ? kRespYes : kRespNo;
    if (answer == kRespNo) refused = true;
    if (int rc = cuConfirmResp(sess, answer, 0); rc != 0) return rc;
    if (int rc = sess->sessRecvVerb(&verb); rc != 0) return rc;
  }
  uint32_t type = verbs::verbType(verb);
  if (type == kVerbArchDescQryResp) {
    uint32_t length = verbs::verbLength(verb);
    // The fixed part is read directly below: file space at 12, the date in bytes 20 to 26, the
    // version at 27 and the code page at 28.
    if (length < kArchDescQryRespLength) return outOfSequence(verb, kMsgArchOutOfSequence);
    if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
    verbs::VerbView view{verb, length, kArchDescQryRespLength};
    // Both are needed: a session enabled for Unicode and an answer that names the Unicode code
    // page.
    bool wide = sess->sessIsUnicodeEnabled() && GetTwo(verb + 28) == kUnicodeCodePage;
    TRACE_Fkt(__FILE__, __LINE__)(TR_VERBINFO, "cuGetArchDescQryResp: fsCSType = %s\n",
                                  wide ? "DS_FS_CS_UCS2" : "DS_FS_CS_MB");
    // A null descr, fsName or owner leaves that field out. insDate, descrVer and ucs2 have no such
    // test and must be given.
    if ((descr != nullptr &&
         verbs::extractString(view, 4, kFieldDescr, descr, kQryDescrMax, sess) != 0) ||
        (fsName != nullptr &&
         verbs::extractString(view, 8, kFieldFsName, fsName, kQryFsNameMax, sess) != 0) ||
        (owner != nullptr &&
         verbs::extractString(view, 16, kFieldOwner, owner, kQryOwnerMax, sess) != 0))
      return kQryRcProtocol;
    if (fsId != nullptr) *fsId = GetFour(verb + 12);
    copyDate(insDate, verb + 20);
    *descrVer = verb[27];
    *ucs2 = wide ? 1 : 0;
    return 0;
  }
  if (type == kVerbEndTxn) {
    int rc = endOfStream(verb, kMsgArchAborted, "cuGetArchDescQryResp", true);
    // An ordinary end after a refused Confirm gets its own code, so that it is not taken for an
    // empty result. An abort keeps its reason.
    return rc == kQryRcFinished && refused ? kQryRcConfirmRefused : rc;
  }
  return outOfSequence(verb, kMsgArchOutOfSequence);
}

namespace {

// The API readers' common part of a response: owner, file space, names,
// server attributes and the query answer's policy fields.
int readApiCommon(Sess_o* sess, const verbs::VerbView& view, const RespLayout& layout,
                  uint32_t* fsId, char* hl, char* ll, ServerAttrib* server, ApiQueryResp* resp) {
  const uint8_t* verb = view.verb;
  if (verbs::extractString(view, layout.owner, kFieldOwner, resp->owner, kQryOwnerMax, sess) != 0)
    return kQryRcProtocol;
  // The active form has no file space, and *fsId then keeps what the caller put there.
  if (layout.fsId != 0) *fsId = GetFour(verb + layout.fsId);
  if (int rc = readNames(sess, view, layout, hl, kWholeHl, ll, kWholeLl, 0); rc != 0) return rc;
  fillServer(verb, layout, server);
  if (layout.archiveForm()) server->objState = kObjStateActive;
  // Read without testing the offsets, which holds for the backup and archive layouts, the ones the
  // API readers look up. The point-in-time layouts lack these fields and must not be used here.
  resp->copyGroup = GetFour(verb + layout.copyGroup);
  resp->mgmtClass = GetFour(verb + layout.mgmtClass);
  resp->mcP = classOf(sess, resp->mgmtClass, kPolicyCallApi);
  copyDate(&resp->insDate, verb + layout.insDate);
  if (layout.mediaClass != 0) resp->mediaClass = verb[layout.mediaClass];
  // Replaces just the three bind-state bits: flags of 0x301 become 0x001 before the queried state
  // is added, and the other bits survive.
  resp->flags = (resp->flags & ~kApiBindStateMask) | kApiQryBindState;
  return 0;
}

void copySize(const ApiReturnAttrib* attrib, ApiQueryResp* resp) {
  // The 64-bit size is split in halves: 5 GiB, 0x140000000, gives sizeLo 0x40000000 and sizeHi 1.
  resp->sizeLo = static_cast<uint32_t>(attrib->size);
  resp->sizeHi = static_cast<uint32_t>(attrib->size >> 32);
}

// What the trace says of a failed receive (a format taking its code), who
// ends the stream, and what it says of a verb out of sequence.
struct ApiReaderNames {
  const char* recvFailed;
  const char* stream;
  const char* outOfSequence;
};

// The next answer of an API query, one of the layouts lookup knows, with the
// fields every such answer shares read. Not 0: the code the reader gives
// (the end of the stream included).
int16_t nextApiAnswer(Sess_o* sess, const RespLayout* (*lookup)(uint32_t),
                      const ApiReaderNames& names, uint32_t* fsId, char* hl, char* ll,
                      ServerAttrib* server, ApiQueryResp* resp, uint8_t** verbOut,
                      const RespLayout** layoutOut, verbs::VerbView* view) {
  TRACE_Fkt trace(__FILE__, __LINE__);
  uint8_t* verb = nullptr;
  if (int rc = sess->sessRecvVerb(&verb); rc != 0) {
    // recvFailed is used as the format itself, so it must hold exactly one %d for the code.
    trace(TR_API, names.recvFailed, rc);
    return static_cast<int16_t>(rc);
  }
  uint32_t type = verbs::verbType(verb);
  const RespLayout* layout = lookup(type);
  if (layout == nullptr) {
    // The end of the stream returns through here as well; verbOut and layoutOut are set only
    // together with a 0.
    if (type == kVerbEndTxn)
      return static_cast<int16_t>(endOfStream(verb, 0, names.stream, false));
    trace(TR_API, "%s", names.outOfSequence);
    if (TR_API) trPrintVerb(__FILE__, __LINE__, verb);
    return kQryRcProtocol;
  }
  if (!viewOf(verb, *layout, view)) return kQryRcProtocol;
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  if (int rc = readApiCommon(sess, *view, *layout, fsId, hl, ll, server, resp); rc != 0)
    return static_cast<int16_t>(rc);
  *verbOut = verb;
  *layoutOut = layout;
  return 0;
}

}  // namespace

int16_t apicuGetBackQryResp(Sess_o* sess, uint32_t* fsId, char* hl, char* ll,
                            ApiReturnAttrib* attrib, ServerAttrib* server, ApiQueryResp* resp,
                            uint8_t /*codePage*/, ApiReturnAttrib* baseAttrib, int* groupLeader,
                            uint8_t* tocStatus, int wantGroupList) {
  TRACE_Fkt trace(__FILE__, __LINE__);
  uint8_t* verb = nullptr;
  const RespLayout* layout = nullptr;
  verbs::VerbView view{};
  // One verb is received per call and no record is cleared first. Fields that the answer's form
  // lacks therefore keep the caller's values, and an object that cannot be read is reported, not
  // skipped.
  if (int16_t rc = nextApiAnswer(
          sess, backLayout,
          {"apicuGetBackQryResp: sessP->sessRecvVerb rc = %d\n", "cuGetBackQryResp",
           "cuGetBackQryResp: Out of sequence verb received; EndTxn wanted verbHdr = \n"},
          fsId, hl, ll, server, resp, &verb, &layout, &view);
      rc != 0)
    return rc;
  Field objInfo;
  if (fieldAt(view, layout->objInfo, &objInfo) != 0) return kQryRcProtocol;
  int rc = ApiNetToAttrib(attrib, objInfo.bytes, objInfo.length);
  // Names, server fields and policy have been filled by now, so the caller can still tell which
  // object has the unknown format.
  if (rc == kRcUnknownAttribFormat) {
    trace(TR_API, "apicuGetBackQryResp: unknown objInfo header format:%lx,%s,%s\n",
          static_cast<unsigned long>(layout->fsId != 0 ? *fsId : 0), hl, ll);
    return kQryRcUnknownFormat;
  }
  if (rc != 0) return static_cast<int16_t>(rc);
  copySize(attrib, resp);
  // The other layouts have no group fields; their offsets are 0 and would read the verb header.
  if (layout->type != kVerbBackQryRespEnhanced3) return 0;

  if (groupLeader != nullptr) *groupLeader = verb[layout->isGroupLeader];
  bool groups = sess->sessTestFuncMap(kServerBitGroups) != 0;
  if (wantGroupList == 1 && groups) {
    if (int grc = readGroupList(view, layout->groupInfo, server); grc != 0)
      return static_cast<int16_t>(grc);
  }
  // Here the base data belongs to the image object types 13 and 14, whereas readBackEntry looks
  // for type 9 in a delta group.
  if (server->objType == kObjTypeImageBase || server->objType == kObjTypeImageDelta) {
    server->baseRestoreOrder = fiveWords(verb + layout->baseRestoreOrder);
    Field base;
    if (fieldAt(view, layout->baseObjInfo, &base) != 0) return kQryRcProtocol;
    // An image without base information, or a caller without a record for it, is no error; the
    // restore order above is filled either way.
    if (base.length > 0 && baseAttrib != nullptr) {
      rc = ApiNetToAttrib(baseAttrib, base.bytes, base.length);
      if (rc == kRcUnknownAttribFormat) {
        trace(TR_API, "apicuGetBackQryResp: unknown Base objInfo header format:%lx,%s,%s\n",
              static_cast<unsigned long>(*fsId), hl, ll);
        return kQryRcUnknownFormat;
      }
      if (rc != 0) return static_cast<int16_t>(rc);
    }
  }
  // Written only when the server reports the group function; otherwise the caller's value stays.
  if (groups && tocStatus != nullptr) *tocStatus = verb[layout->tocStatus];
  return 0;
}

int16_t apicuGetArchQryResp(Sess_o* sess, uint32_t* fsId, char* hl, char* ll,
                            ApiReturnAttrib* attrib, ServerAttrib* server, char* descr,
                            ApiQueryResp* resp, uint8_t /*codePage*/) {
  TRACE_Fkt trace(__FILE__, __LINE__);
  uint8_t* verb = nullptr;
  const RespLayout* layout = nullptr;
  verbs::VerbView view{};
  if (int16_t rc = nextApiAnswer(
          sess, archLayout,
          {"apicuGetArchQryResp: sessP->sessRecvVerb rc = %d\n", "cuGetArchQryResp",
           "cuGetArchResp: Out of sequence verb received; EndTxn wanted verbHdr =\n"},
          fsId, hl, ll, server, resp, &verb, &layout, &view);
      rc != 0)
    return rc;
  // Extracted before the attribute record, so the description is there even when the record's
  // format turns out to be unknown.
  if (descr != nullptr &&
      verbs::extractString(view, layout->descr, kFieldDescr, descr, kQryDescrMax, sess) != 0)
    return kQryRcProtocol;
  Field objInfo;
  if (fieldAt(view, layout->objInfo, &objInfo) != 0) return kQryRcProtocol;
  int rc = ApiNetToAttrib(attrib, objInfo.bytes, objInfo.length);
  if (rc == kRcUnknownAttribFormat) {
    trace(TR_API, "apicuGetArchQryResp: unknown objInfo header format:%lx,%s,%s\n",
          static_cast<unsigned long>(*fsId), hl, ll);
    return kQryRcUnknownFormat;
  }
  if (rc != 0) return static_cast<int16_t>(rc);
  copySize(attrib, resp);
  return 0;
}
