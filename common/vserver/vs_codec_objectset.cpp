// The object-set verbs of the server verb codec and the parsers of the
// records of a backup-set volume (vs_volume_records.h).
#include <cstring>

#include "common/core/byte_buffer.h"
#include "common/core/dates.h"
#include "common/platform/big_endian.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_codec_fields.h"
#include "common/verbs/field_encoding.h"
#include "common/vserver/vs_session.h"
#include "common/vserver/vs_volume_records.h"
#include "common/vserver/vserver_constants.h"

using namespace vserver;

namespace {

// Verbs with one-byte codes such as 0xB5 have a four-byte header, so their fields start at offset
// 4. Codes such as 0x1100 use the twelve-byte extended header, so their fields start at 12. The
// Fixed values are the lengths of the parts before the string data: 105 for the no-query restore
// means its last fixed byte is 104.
constexpr uint32_t kFSQryRespEnhanced = 0xB5;
constexpr uint32_t kFSQryRespEnhancedFixed = 76;
constexpr uint8_t kFieldFsNameLocal = 5;
constexpr uint8_t kFieldLocal = 11;
constexpr uint8_t kLocalCS = 21;
constexpr uint32_t kObjectSetInsNorm = 0x1100;
constexpr uint32_t kObjectDescQryResp = 0xB9;
constexpr uint32_t kObjectDescQryRespFixed = 38;
constexpr uint32_t kObjectSetContentsQueryFixed = 79;
constexpr uint32_t kFSObjectSetQry = 0xBA;
constexpr uint32_t kFSObjectSetQryFixed = 49;
constexpr uint32_t kObjectNoQueryRestoreFixed = 105;
constexpr uint32_t kEndObjectNoQueryRestoreFixed = 29;
constexpr uint8_t kObjectSetTOCRespVersion = 3;
constexpr uint8_t kKindHl = 1;
constexpr uint8_t kKindLl = 2;
constexpr uint8_t kKindFsName = 5;
constexpr uint8_t kAnyObjType = 0xFF;
// A request's own code for any object type, turned into kAnyObjType when it is read. It shares the
// value 5 with kKindFsName, but that one selects a string kind and the two must not be mixed.
constexpr uint8_t kRequestAnyType = 5;

// The strings of one record or request, all in the local set; the first
// failure sticks. Every reference is checked before the first is taken.
struct Fields {
  verbs::VerbView view;
  int rc = 0;

  // Does nothing once rc is set, so callers can chain extractions and test rc once at the end. A
  // null out skips the string without an error. With decode the wildcard codes become characters:
  // a name sent as /da followed by 0x18 comes out as /da*; without it the byte 0x18 stays as it
  // came.
  void text(uint32_t refOffset, uint8_t kind, DString* out, bool decode = false) {
    if (rc != 0 || out == nullptr) return;
    rc = decode ? vsExtractPattern(view, refOffset, kind, kLocalCS, out)
                : vsExtractString(view, refOffset, kind, kLocalCS, out);
  }
  // Into a character field of size bytes: a longer string is refused.
  void text(uint32_t refOffset, uint8_t kind, char* out, size_t size, bool decode = false) {
    if (rc != 0) return;
    DString value;
    text(refOffset, kind, &value, decode);
    if (rc != 0) return;
    // The comparison is >= because the terminator needs a byte too: a field of 256 takes 255
    // characters and refuses 256. Refusing, rather than cutting short, keeps a restore from
    // running on a different name.
    if (static_cast<size_t>(value.length()) >= size) {
      rc = kVsRcSessionError;
      return;
    }
    // The extra byte copies the terminator, for which the check above has left room.
    memcpy(out, value.getAsString(), value.length() + 1);
  }
};

// A record or verb checked whole before any field is read: its view, or
// 136 in rc.
Fields open(uint8_t* record, uint32_t fixed, std::initializer_list<VsRef> refs) {
  // Only the references listed in refs are checked, so a reader that begins to extract another
  // string must add its offset to its own list. The fixed length covers the plain bytes, which
  // callers read straight from the record once rc is known to be 0.
  Fields f{};
  if (vsOpenChecked(record, fixed, refs, &f.view) != 0) f.rc = kVsRcSessionError;
  return f;
}

// The UCS-2 marker's tail at the end of a name field: FF FE at 7 and 6
// bytes before its end, FF FE again at its last two bytes.
uint8_t endsWithUcs2Marker(const verbs::VerbView& view, uint32_t refOffset) {
  uint8_t* field = nullptr;
  uint16_t length = 0;
  // A reference that can't be resolved and a name under seven bytes both count as having no
  // marker; neither is reported as an error.
  if (verbs::getVerbRef(view, refOffset, kVsStringMax, &field, &length) != 0 || length < 7)
    return 0;
  // For a ten-byte name p points at byte 3, so the bytes compared are 3 and 4, then 8 and 9. With
  // the minimum length of 7, p is the start of the field.
  const uint8_t* p = field + length - 7;
  return p[0] == 0xFF && p[1] == 0xFE && p[5] == 0xFF && p[6] == 0xFE ? 1 : 0;
}

}  // namespace

int DccVirtualServerCU::vscuSendObjectSetFsQueryResp(
    DccVirtualServerSession* sess, const char* fsName, const uint32_t* fsID, const char* fsType,
    const uint8_t* fsInfo, const uint16_t* fsInfoLength, const char* dirDelimiter,
    const uint16_t* codePage, const nfDate* backStartDate, const nfDate* backCompleteDate,
    const nfDate* incrImageDate, const uint8_t* fsRenameState) {
  VsAnswer answer(sess, true);
  if (int rc = answer.begin(kFSQryRespEnhancedFixed, kFSQryRespEnhancedFixed, kVsRcSessionError);
      rc != 0)
    return rc;
  uint8_t* v = answer.verb();
  if (int rc = answer.appendString(4, kFieldFsNameLocal, kLocalCS, fsName); rc != 0) return rc;
  // Null pointers mark values the caller doesn't have; their bytes stay as begin left them. The
  // pointer v is taken once and used between appends, so it relies on the verb staying where it is
  // while strings are added.
  if (fsID != nullptr) SetFour(v + 8, *fsID);
  if (int rc = answer.appendString(12, kFieldLocal, kLocalCS, fsType); rc != 0) return rc;
  // The length counts only when both pointers are given, so a length without data can't make the
  // append read from null.
  uint32_t infoLength = fsInfo != nullptr && fsInfoLength != nullptr ? *fsInfoLength : 0;
  if (verbs::appendBinary(answer.build(), 16, fsInfo, infoLength) != 0) return kVsRcSessionError;
  // Just the first character of the delimiter string travels, as the field is one byte wide.
  if (dirDelimiter != nullptr) v[20] = static_cast<uint8_t>(*dirDelimiter);
  if (codePage != nullptr) SetTwo(v + 21, *codePage);
  // Dates are copied as raw memory, so nfDate's layout is the wire layout. The offsets 23 and 30
  // leave seven bytes for the first date; a larger or padded nfDate would overwrite its neighbour.
  if (backStartDate != nullptr) memcpy(v + 23, backStartDate, sizeof(nfDate));
  if (backCompleteDate != nullptr) memcpy(v + 30, backCompleteDate, sizeof(nfDate));
  if (incrImageDate != nullptr) memcpy(v + 53, incrImageDate, sizeof(nfDate));
  if (fsRenameState != nullptr) v[60] = *fsRenameState;
  return answer.send(kFSQryRespEnhanced);
}

// Fills the same layout that vscuGetObjectSetInsNorm and vscuGetObjectSetDescription read from a
// volume, for example the node name at 13, the description at 35 and the protocol at 82. An offset
// changed here has to change there as well.
int DccVirtualServerCU::vscuSendObjectSetQueryResp(DccVirtualServerSession* sess,
                                                    const vscuObjectSetQueryResp_t& r) {
  VsAnswer answer(sess, true);
  if (int rc = answer.begin(kObjectSetInsNormFixed, kObjectSetInsNormFixed, kVsRcSessionError);
      rc != 0)
    return rc;
  uint8_t* v = answer.verb();
  // Each offset is that of a four-byte string reference, and the single-byte and numeric fields
  // fill the gaps: 25 to 28 is the set name's reference, 29 the type, 30 the TOC flag, 31 the next
  // reference.
  const struct {
    uint32_t ref;
    const char* text;
  } texts[] = {{13, r.nodeName},  {17, r.platform}, {21, r.domainName}, {25, r.objectSetName},
               {31, r.fsNameList}, {35, r.descr},   {39, r.command},    {43, r.langAttr},
               {78, r.serverName}, {92, r.nodeNmList}};
  for (const auto& t : texts)
    if (int rc = answer.appendString(t.ref, kFieldLocal, kLocalCS, t.text); rc != 0) return rc;
  v[29] = r.objectSetType;
  v[30] = r.tocExists;
  SetFour(v + 47, r.retention);
  if (r.generationDate != nullptr) memcpy(v + 51, r.generationDate, sizeof(nfDate));
  // Object ids go high word first: 0x0000000500000007 puts 5 at 58 and 7 at 62.
  SetFour(v + 58, static_cast<uint32_t>(r.objId >> 32));
  SetFour(v + 62, static_cast<uint32_t>(r.objId));
  v[82] = r.protocol;
  v[83] = r.dataType;
  SetFour(v + 84, static_cast<uint32_t>(r.baseObjId >> 32));
  SetFour(v + 88, static_cast<uint32_t>(r.baseObjId));
  v[96] = r.baseDataType;
  return answer.send(kObjectSetInsNorm);
}

// ---- Volume records ---------------------------------------------------------------

int DccVirtualServerCU::vscuGetObjectSetInsNorm(uint8_t* record, ObjectSetInsNormData* out) {
  Fields f = open(record, kObjectSetInsNormFixed, {{13}});
  if (f.rc != 0) return f.rc;
  // The name goes into a local first, so a failed extraction leaves all of out as it was.
  DString node;
  f.text(13, kFieldLocal, &node);
  if (f.rc != 0) return f.rc;
  out->version = record[12];
  out->nodeName = node;
  out->protocol = record[82];
  out->dataType = record[83];
  return 0;
}

int DccVirtualServerCU::vscuGetObjectSetDescription(uint8_t* record, DString* descr) {
  Fields f = open(record, kObjectSetInsNormFixed, {{35}});
  // No test of rc is needed before this call, since text does nothing after a failed open and the
  // 136 is returned unchanged.
  f.text(35, kFieldLocal, descr);
  return f.rc;
}

int DccVirtualServerCU::vscuGetObjectSetTOC(uint8_t* record, ObjectSetTOCData* out) {
  Fields f = open(record, kObjectSetTOCFixed,
                  {{14}, {18}, {22}, {26}, {30}, {44}, {48}, {130}, {134}});
  if (f.rc != 0) return f.rc;
  // Collected in a local and copied to out at the end, so a record with one unreadable string
  // changes nothing for the caller.
  ObjectSetTOCData d;
  // Looks at the raw bytes of the file-space name, which is why it works on the view and not on
  // the extracted string below.
  d.ucs2 = endsWithUcs2Marker(f.view, 26);
  d.entryType = record[13];
  f.text(14, kFieldLocal, &d.nodeName);
  f.text(18, 9, &d.platform);
  f.text(22, 9, &d.domainName);
  f.text(26, kKindFsName, &d.fsName);
  f.text(30, 9, &d.fsType);
  f.text(44, kKindHl, &d.hl);
  f.text(48, kKindLl, &d.ll);
  f.text(130, 9, &d.copyGroupName);
  f.text(134, 9, &d.mgmtClassName);
  if (f.rc != 0) return f.rc;
  d.volumeID = GetFour(record + 34);
  d.dirDelim = record[42];
  d.objType = record[43];
  memcpy(&d.backStartDate, record + 56, sizeof(nfDate));
  memcpy(&d.backCompleteDate, record + 63, sizeof(nfDate));
  // The 64-bit values stay split in two words here; the whole is Hi * 2^32 + Lo, so Hi 1 and Lo 0
  // mean 4294967296.
  d.occupancyHi = GetFour(record + 70);
  d.occupancyLo = GetFour(record + 74);
  d.capacityHi = GetFour(record + 78);
  d.capacityLo = GetFour(record + 82);
  memcpy(&d.insertDate, record + 86, sizeof(nfDate));
  d.objIdHi = GetFour(record + 93);
  d.objIdLo = GetFour(record + 97);
  d.seqNoHi = GetFour(record + 101);
  d.seqNoLo = GetFour(record + 105);
  d.offsetHi = GetFour(record + 109);
  d.offsetLo = GetFour(record + 113);
  d.groupType = record[117];
  d.groupObjIdHi = GetFour(record + 118);
  d.groupObjIdLo = GetFour(record + 122);
  d.sizeEstimateHi = GetFour(record + 138);
  d.sizeEstimateLo = GetFour(record + 142);
  *out = d;
  return 0;
}

int DccVirtualServerCU::vscuGetObjectSetTOCIndex(uint8_t* record, ObjectSetTOCIndexData* out) {
  // There are no strings in this record, so the reference list is empty and open has only the
  // record itself to check before the two words at 12 and 16 are read.
  Fields f = open(record, kObjectSetTOCIndexFixed, {});
  if (f.rc != 0) return f.rc;
  out->indexHi = GetFour(record + 12);
  out->indexLo = GetFour(record + 16);
  return 0;
}

int DccVirtualServerCU::vscuGetObjectSetMTOCIndex(uint8_t* record, ObjectSetTOCIndexData* out) {
  return vscuGetObjectSetTOCIndex(record, out);
}

int DccVirtualServerCU::vscuGetObjectSetMTOC(uint8_t* record, ObjectSetMTOCData* out) {
  Fields f = open(record, kObjectSetMTOCFixed, {{17}});
  DString node;
  f.text(17, kFieldLocal, &node);
  // This one test covers both a failed open and a failed name, and has to stand before the direct
  // reads at 51, 61 and 69.
  if (f.rc != 0) return f.rc;
  out->nodeName = node;
  out->dataType = record[51];
  out->objectSetVolIdx = GetFour(record + 61);
  out->objSetTocVolIdx = GetFour(record + 69);
  return 0;
}

int DccVirtualServerCU::vscuGetObjectSetVol(uint8_t* /*record*/, ObjectSetVolData* /*out*/,
                                            uint64_t /*offset*/) {
  return 0;
}

int DccVirtualServerCU::vscuGetObjectInsNorm(uint8_t* record, ObjectInsNormData* out) {
  Fields f = open(record, kObjectInsNormFixed, {{14}, {26}, {36}, {40}});
  if (f.rc != 0) return f.rc;
  ObjectInsNormData d;
  d.version = record[12];
  d.codepage = GetTwo(record + 118);
  d.objType = record[35];
  f.text(14, kFieldLocal, &d.nodeName);
  f.text(26, kKindFsName, &d.fsName);
  // For a file space the two names are not extracted and keep their initial state. Their
  // references are still checked by open, so a bad one at 36 or 40 fails the record even for this
  // type.
  if (d.objType != kObjTypeFileSpace) {
    f.text(36, kKindHl, &d.hl);
    f.text(40, kKindLl, &d.ll);
  }
  if (f.rc != 0) return f.rc;
  *out = d;
  return 0;
}

int DccVirtualServerCU::vscuGetFramedData(uint8_t* record, FramedDataData* out) {
  Fields f = open(record, kFramedDataFixed, {});
  if (f.rc != 0) return f.rc;
  out->objIdHi = GetFour(record + 23);
  out->objIdLo = GetFour(record + 27);
  return 0;
}

int DccVirtualServerCU::vscuGetEndFramedData(uint8_t* record, FramedDataData* out) {
  Fields f = open(record, kEndFramedDataFixed, {});
  if (f.rc != 0) return f.rc;
  // The end record carries the object id one byte further on than the framed data record, at 24
  // and 28 instead of 23 and 27, though both fill the same structure.
  out->objIdHi = GetFour(record + 24);
  out->objIdLo = GetFour(record + 28);
  return 0;
}

// ---- Object-set verbs -------------------------------------------------------------

int DccVirtualServerCU::vscuSendObjectDescQryResp(DccVirtualServerSession* sess,
                                                   const char* descr) {
  VsAnswer answer(sess, false);
  if (int rc = answer.begin(kObjectDescQryRespFixed, kObjectDescQryRespFixed, kVsRcSessionError);
      rc != 0)
    return rc;
  if (int rc = answer.appendString(5, kFieldLocal, kLocalCS, descr); rc != 0) return rc;
  if (int rc = answer.appendString(9, kFieldLocal, kLocalCS, nullptr); rc != 0) return rc;
  return answer.send(kObjectDescQryResp);
}

// Unlike the overload that takes a vscuObjectSetQueryResp_t, this one builds nothing: it sends the
// verb already standing at dataStart of the session's buffer. With no buffer object or no data
// start it returns kVsRcSessionError.
int DccVirtualServerCU::vscuSendObjectSetQueryResp(DccVirtualServerSession* sess) {
  DFccBuffer* object = sess->getSessionBufferObject();
  if (object == nullptr || object->dataStart == nullptr) return kVsRcSessionError;
  uint8_t* verb = object->dataStart;
  vsLetGo(sess, verb);
  return sess->sessSendVerb(verb);
}

int DccVirtualServerCU::vscuGetObjectSetContentsQueryRequest(
    DccVirtualServerSession* sess, uint8_t* verb, DString* setNode, DString* setOwner,
    DString* objectSetName, uint8_t* objectSetType, DString* node, DString* owner,
    uint8_t* objType, DString* fsName, DString* hl, DString* ll) {
  // Declared ahead of the checks so that the received verb is given back on every return, refusals
  // included. The strings must therefore be extracted into their own objects before the method
  // ends.
  VsHandBack back{sess, verb};
  if (verb == nullptr || vsVerbCode(verb) != kVbObjectSetContentsQuery) return kVsRcSessionError;
  Fields f = open(verb, kObjectSetContentsQueryFixed,
                  {{13}, {17}, {21}, {26}, {30}, {35}, {39}, {43}});
  if (f.rc != 0) return f.rc;
  DString s[8];
  f.text(13, kFieldLocal, &s[0]);
  f.text(17, kFieldLocal, &s[1]);
  f.text(21, kFieldLocal, &s[2]);
  f.text(26, kFieldLocal, &s[3]);
  f.text(30, kFieldLocal, &s[4]);
  f.text(35, kKindFsName, &s[5], true);
  f.text(39, kKindHl, &s[6], true);
  f.text(43, kKindLl, &s[7], true);
  if (f.rc != 0) return f.rc;
  // Position i here must match s[i] above; the two lists are tied together by order alone. A null
  // entry means the caller doesn't want that string, though it has still been extracted and can
  // still fail the request.
  DString* outs[8] = {setNode, setOwner, objectSetName, node, owner, fsName, hl, ll};
  for (int i = 0; i < 8; ++i)
    if (outs[i] != nullptr) *outs[i] = s[i];
  vsPut(objectSetType, verb[25]);
  vsPut(objType, verb[34]);
  return 0;
}

// Uses the layout that vscuGetObjectSetTOC reads, but sets only the version and the three name
// references at 26, 44 and 48.
int DccVirtualServerCU::vscuSendObjectSetTOCResp(DccVirtualServerSession* sess,
                                                  const char* fsName, const char* hl,
                                                  const char* ll) {
  VsAnswer answer(sess, false);
  if (int rc = answer.begin(kObjectSetTOCFixed, kObjectSetTOCFixed, kVsRcSessionError); rc != 0)
    return rc;
  answer.verb()[12] = kObjectSetTOCRespVersion;
  if (int rc = answer.appendString(26, kKindFsName, kLocalCS, fsName); rc != 0) return rc;
  if (int rc = answer.appendString(44, kKindHl, kLocalCS, hl); rc != 0) return rc;
  if (int rc = answer.appendString(48, kKindLl, kLocalCS, ll); rc != 0) return rc;
  return answer.send(kVbObjectSetTOC);
}

int DccVirtualServerCU::vscuGetObjectSetFsQueryRequest(DccVirtualServerSession* sess,
                                                        uint8_t* verb, DString* node,
                                                        DString* fsName, DString* objSetName,
                                                        uint8_t* volType, uint8_t* dataType,
                                                        int* tagged) {
  VsHandBack back{sess, verb};
  if (verb == nullptr || vsVerbCode(verb) != kFSObjectSetQry) return kVsRcSessionError;
  Fields f = open(verb, kFSObjectSetQryFixed, {{4}, {8}, {12}});
  DString n, fs, set;
  f.text(4, kFieldLocal, &n);
  f.text(8, kKindFsName, &fs, true);
  f.text(12, kFieldLocal, &set);
  // Nothing is handed out before this point, so a refused query leaves the caller's strings and
  // types untouched.
  if (f.rc != 0) return f.rc;
  if (node != nullptr) *node = n;
  if (fsName != nullptr) *fsName = fs;
  if (objSetName != nullptr) *objSetName = set;
  vsPut(volType, verb[16]);
  vsPut(dataType, verb[17]);
  // The tag is not read from the verb: a successful query sets it to 0 whatever the caller had
  // there.
  vsPut(tagged, 0);
  return 0;
}

int DccVirtualServerCU::vscuGetObjectNoQueryRestoreRequest(DccVirtualServerSession* sess,
                                                            uint8_t* verb,
                                                            ObjectNoQueryRestoreData* out) {
  VsHandBack back{sess, verb};
  if (verb == nullptr || out == nullptr || vsVerbCode(verb) != kVbObjectNoQueryRestore)
    return kVsRcSessionError;
  // The verb also has a set node at 13 and a set owner at 17; they are neither checked nor
  // extracted, as the result has no use for them here.
  Fields f = open(verb, kObjectNoQueryRestoreFixed, {{21}, {26}, {30}, {35}, {39}, {43}});
  if (f.rc != 0) return f.rc;
  ObjectNoQueryRestoreData d{};
  d.status = 0;
  // The sizeof arguments depend on these members being arrays; were one made a pointer, the limit
  // would become the pointer's size.
  f.text(21, kFieldLocal, d.objectSetName, sizeof d.objectSetName);
  f.text(26, kFieldLocal, d.node, sizeof d.node);
  f.text(30, kFieldLocal, d.owner, sizeof d.owner);
  f.text(35, kKindFsName, d.fsName, sizeof d.fsName, true);
  f.text(39, kKindHl, d.hl, sizeof d.hl, true);
  f.text(43, kKindLl, d.ll, sizeof d.ll, true);
  if (f.rc != 0) return f.rc;
  // A wire type of 5 becomes 0xFF, while others pass through, so 2 stays 2.
  d.objType = verb[34] == kRequestAnyType ? kAnyObjType : verb[34];
  d.lastRequested = verb[64];
  d.dataType = verb[69];
  *out = d;
  return 0;
}

int DccVirtualServerCU::vscuSendEndObjectNoQueryResp(DccVirtualServerSession* sess,
                                                      uint8_t reason) {
  VsAnswer answer(sess, false);
  if (int rc = answer.begin(kEndObjectNoQueryRestoreFixed, kEndObjectNoQueryRestoreFixed,
                            kVsRcSessionError);
      rc != 0)
    return rc;
  // The reason is the one field set after the header. A reason of 42 gives 0x2A at byte 12,
  // followed by sixteen zero bytes up to the length of 29.
  answer.verb()[12] = reason;
  return answer.send(kVbEndObjectNoQueryRestore);
}
