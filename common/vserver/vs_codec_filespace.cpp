// The file-space and backup-object verbs of the server verb codec, and the
// restore information of a no-query restore.
#include <cstring>
#include <new>

#include "common/core/byte_buffer.h"
#include "common/core/dates.h"
#include "common/core/dstring.h"
#include "common/core/linked_list.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/verb_table.h"
#include "common/platform/big_endian.h"
#include "common/verbs/field_encoding.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_codec_fields.h"
#include "common/vserver/vs_session.h"
#include "common/vserver/vserver_constants.h"

using namespace vserver;

namespace {

// The Fixed values are lengths of a verb's fixed part. For a received verb that is both the least
// length accepted and the place where the data area begins, from which the offsets in its
// references count.
constexpr uint32_t kFSAddFixed = 35;
constexpr uint32_t kFSQryFixed = 12;
constexpr uint32_t kFSUpdFixed = 39;
constexpr uint32_t kEndTxnEnhancedFixed = 28;
constexpr uint32_t kBackQryFixed = 43;
// More than the parser reads: its last field ends at byte 63, yet a verb shorter than 80 bytes is
// refused.
constexpr uint32_t kBackQryEnhanced3Fixed = 80;
constexpr uint32_t kGroupHandlerFixed = 47;
constexpr uint32_t kBackQryGroupsFixed = 43;
constexpr uint32_t kBackInsNormEnhancedFixed = 104;
constexpr uint32_t kObjRtrvFixed = 10;
constexpr uint32_t kBackUpdFixed = 31;
constexpr uint32_t kBackRebindFixed = 25;
constexpr uint32_t kBackRenameEnhancedFixed = 43;
constexpr uint32_t kObjectDelFixed = 30;
constexpr uint32_t kBackDelFixed = 21;

constexpr uint32_t kBackQryRespEnhanced3 = 0x4D;
constexpr uint32_t kBackQryRespEnhanced3Fixed = 131;
constexpr uint32_t kNoQueryRestore = 0x53;
constexpr uint32_t kNoQueryRestoreFixed = 58;
// Too large for the one-byte code, so this type stands in the word at offset 4. The fields of this
// verb also lie further back than those of kNoQueryRestore.
constexpr uint32_t kNoQueryRestoreEnh = 0x65200;
constexpr uint32_t kNoQueryRestoreEnhFixed = 91;

constexpr uint8_t kFieldNewHl = 6;
constexpr uint8_t kFieldNewLl = 7;
// Used for the strings of an answer built here, while strings of a received verb are read with the
// session's code page.
constexpr uint8_t kLocalCS = 21;
// The largest value of a two-byte length, so for binary fields only the verb's own bounds limit
// the size.
constexpr uint32_t kBinaryMax = 0xFFFF;
constexpr int kRcNullDestination = 115;

// Looked for in the last eight bytes of a field by extractTaggedUnicodeStringAsDsChar.
constexpr uint8_t kUcs2Marker[8] = {0x01, 0xFF, 0xFE, 0x11, 0xFF, 0xFF, 0xFF, 0xFE};

// Copies the date's raw bytes, which works at any alignment. In the verbs here a date takes seven
// bytes: in the query response, dates at 59 and 66 are followed by a field at 73.
void putDate(nfDate* out, const uint8_t* field) {
  if (out != nullptr) memcpy(out, field, sizeof(nfDate));
}

// Runs the extractions in order; the first error ends them.
struct Extractor {
  DccVirtualServerCU* cu;
  // A reference, so the view must outlive the extractor; the parsers keep both as locals.
  const verbs::VerbView& view;
  uint8_t cs;
  // Zero until an extraction fails. After that it keeps the first error and the later calls do
  // nothing, so a parser can run several and test once.
  int rc = 0;

  void string(uint32_t refOffset, uint8_t kind, DString* out) {
    if (rc == 0) rc = vsExtractString(view, refOffset, kind, cs, out);
  }
  // A null out is skipped here, because the member function answers it with kRcNullDestination and
  // an optional output would then fail the whole verb.
  void tagged(uint32_t refOffset, uint8_t kind, DString* out) {
    if (rc == 0 && out != nullptr)
      rc = cu->extractTaggedUnicodeStringAsDsChar(out, view.verb + refOffset,
                                                  view.verb + view.dataStart,
                                                  view.length - view.dataStart, kind, cs);
  }
  // The caller owns the new buffer. The parsers run this as their last extraction, so no later one
  // can fail once a buffer has been handed over.
  void binary(uint32_t refOffset, DFccBuffer** out) {
    if (rc == 0) rc = vsExtractBinary(view, refOffset, out);
  }
};

}  // namespace

// Takes the raw reference and data area instead of a view, and so does its own bounds check. The
// destination is assigned only after the conversion has succeeded.
int DccVirtualServerCU::extractTaggedUnicodeStringAsDsChar(DString* dest, const uint8_t* ref,
                                                           const uint8_t* dataArea,
                                                           uint32_t dataLength, uint8_t kind,
                                                           uint8_t cs) {
  if (dest == nullptr) return kRcNullDestination;
  uint32_t offset = GetTwo(ref);
  uint32_t length = GetTwo(ref + 2);
  // Testing the offset first keeps the subtraction from wrapping. With a data area of 12 bytes,
  // offset 10 and length 5 are refused, since 5 is more than the 2 bytes left.
  if (length > kVsStringMax || offset > dataLength || length > dataLength - offset)
    return kVsRcSessionError;
  const uint8_t* field = dataArea + offset;
  // The length test must come first, or a field shorter than the marker would be compared from
  // before its start. The outcome only chooses the text of the trace line; both kinds go through
  // the same conversion.
  bool tagged = length >= sizeof kUcs2Marker &&
                memcmp(field + length - sizeof kUcs2Marker, kUcs2Marker, sizeof kUcs2Marker) == 0;
  if (TR_VERBDETAIL)
    trPrintf(__FILE__, __LINE__, "extractTaggedUnicodeStringAsDsChar: %s\n",
             tagged ? "DS_FS_CS_UCS2" : "DS_FS_CS_MB");
  char work[kVsStringMax + 1];
  // The cast loses nothing, as the length was limited to 8192 above.
  int rc = cuExtractVerb(kind, work, field, static_cast<uint16_t>(length), 0, cs);
  if (rc != 0) return rc;
  cuDecode(work);
  *dest = work;
  return 0;
}

// The strings are extracted before the plain values are stored. A conversion error therefore
// leaves the numbers untouched, though strings taken before it are already set.
int DccVirtualServerCU::vscuGetFSAdd(DccVirtualServerSession* sess, uint8_t* verb,
                                     DString* fsName, DString* fsType, DFccBuffer** fsInfo,
                                     char* dirDelimiter, uint16_t* codePage, uint64_t* occupancy,
                                     uint64_t* capacity) {
  VsHandBack back{sess, verb};
  verbs::VerbView view;
  // A reference takes four bytes, two for the offset and two for the length, so these three fill
  // bytes 4 to 15 and the plain fields start at 16.
  if (vsOpenChecked(verb, kFSAddFixed, {{4}, {8}, {12, kBinaryMax}}, &view) != 0)
    return kVsRcSessionError;
  Extractor x{this, view, sess->sessGetUint8(vsSessCodePage)};
  x.tagged(4, kFieldFsName, fsName);
  x.string(8, kFieldName, fsType);
  x.binary(12, fsInfo);
  if (x.rc != 0) return x.rc;
  vsPut(dirDelimiter, static_cast<char>(verb[16]));
  vsPut(codePage, GetTwo(verb + 17));
  vsPut(occupancy, vsGetHiLo(verb + 19));
  // The last field: 27 plus 8 is 35, exactly kFSAddFixed, so the length test at the start covers
  // these reads.
  vsPut(capacity, vsGetHiLo(verb + 27));
  return 0;
}

int DccVirtualServerCU::vscuGetFSQry(DccVirtualServerSession* sess, uint8_t* verb, DString* node,
                                     DString* fsName) {
  VsHandBack back{sess, verb};
  verbs::VerbView view;
  if (vsOpenChecked(verb, kFSQryFixed, {{4}, {8}}, &view) != 0) return kVsRcSessionError;
  Extractor x{this, view, sess->sessGetUint8(vsSessCodePage)};
  x.string(4, kFieldName, node);
  x.tagged(8, kFieldFsName, fsName);
  // Holds the first error of the two. When the file space name fails, the node has already been
  // set.
  return x.rc;
}

int DccVirtualServerCU::vscuGetFSUpd(DccVirtualServerSession* sess, uint8_t* verb, uint32_t* fsID,
                                     uint16_t* actionVector, DString* fsName, DString* fsType,
                                     DFccBuffer** fsInfo, char* dirDelimiter, uint64_t* occupancy,
                                     uint64_t* capacity) {
  VsHandBack back{sess, verb};
  verbs::VerbView view;
  if (vsOpenChecked(verb, kFSUpdFixed, {{10}, {14}, {18, kBinaryMax}}, &view) != 0)
    return kVsRcSessionError;
  // These two are stored before any string is converted, so they are set even when the parser then
  // returns a conversion error.
  vsPut(fsID, GetFour(verb + 4));
  // The vector is only passed on. It does not decide which of the fields below are read, so the
  // caller must consult it before using them.
  vsPut(actionVector, GetTwo(verb + 8));
  Extractor x{this, view, sess->sessGetUint8(vsSessCodePage)};
  x.tagged(10, kFieldFsName, fsName);
  x.string(14, kFieldName, fsType);
  x.binary(18, fsInfo);
  if (x.rc != 0) return x.rc;
  vsPut(dirDelimiter, static_cast<char>(verb[22]));
  vsPut(occupancy, vsGetHiLo(verb + 23));
  vsPut(capacity, vsGetHiLo(verb + 31));
  return 0;
}

int DccVirtualServerCU::vscuGetEndTxnEnhanced(DccVirtualServerSession* sess, uint8_t* verb,
                                              uint8_t* vote, uint16_t* abortReason,
                                              uint8_t* deferredVote,
                                              uint16_t* deferredAbortReason, uint16_t* txnTune,
                                              uint64_t* grpLeaderId) {
  VsHandBack back{sess, verb};
  verbs::VerbView view;
  // No references, so only the header and the length are checked; the values all come from the
  // fixed part.
  if (vsOpenChecked(verb, kEndTxnEnhancedFixed, {}, &view) != 0) return kVsRcSessionError;
  vsPut(vote, verb[4]);
  vsPut(abortReason, GetTwo(verb + 5));
  vsPut(deferredVote, verb[7]);
  vsPut(deferredAbortReason, GetTwo(verb + 8));
  vsPut(txnTune, GetTwo(verb + 10));
  // Bytes 12 and 13, between the tune value and this id, are not read.
  vsPut(grpLeaderId, vsGetHiLo(verb + 14));
  return 0;
}

int DccVirtualServerCU::vscuGetBackQry(DccVirtualServerSession* sess, uint8_t* verb, DString* node,
                                       uint32_t* fsID, uint8_t* objType, DString* hl, DString* ll,
                                       uint32_t* copyGroup, uint32_t* mgmtClass, DString* owner,
                                       uint8_t* objState, uint8_t* defunct, uint8_t* ordering,
                                       nfDate* pitDate) {
  // Set up before the parameter test, so a call refused with kVsRcBadParameter also gives the verb
  // back and the caller must not use it again.
  VsHandBack back{sess, verb};
  // The two name parts are required. The other outputs may be null and are then skipped.
  if (hl == nullptr || ll == nullptr) return kVsRcBadParameter;
  verbs::VerbView view;
  if (vsOpenChecked(verb, kBackQryFixed, {{4}, {13}, {17}, {29}}, &view) != 0)
    return kVsRcSessionError;
  Extractor x{this, view, sess->sessGetUint8(vsSessCodePage)};
  x.string(4, kFieldName, node);
  // The outputs are filled in verb order with a test after each group of strings, so an error
  // leaves the fields behind it unwritten.
  if (x.rc != 0) return x.rc;
  vsPut(fsID, GetFour(verb + 8));
  vsPut(objType, verb[12]);
  x.tagged(13, kFieldHl, hl);
  x.tagged(17, kFieldLl, ll);
  if (x.rc != 0) return x.rc;
  vsPut(copyGroup, GetFour(verb + 21));
  vsPut(mgmtClass, GetFour(verb + 25));
  x.string(29, kFieldOwner, owner);
  if (x.rc != 0) return x.rc;
  vsPut(objState, verb[33]);
  vsPut(defunct, verb[34]);
  vsPut(ordering, verb[35]);
  // The date ends the fixed part: 36 plus 7 is 43.
  putDate(pitDate, verb + 36);
  return 0;
}

// Bytes 12 to 41 hold the same fields as bytes 4 to 33 of the plain query, each eight further on.
// After that the order differs: the date comes directly, and the defunct and ordering bytes move
// behind the version id and group type.
int DccVirtualServerCU::vscuGetBackQryEnhanced3(DccVirtualServerSession* sess, uint8_t* verb,
                                                DString* node, uint32_t* fsID, uint8_t* objType,
                                                DString* hl, DString* ll, uint32_t* copyGroup,
                                                uint32_t* mgmtClass, DString* owner,
                                                uint8_t* objState, nfDate* pitDate,
                                                uint64_t* versId, uint8_t* groupType,
                                                uint8_t* defunct, uint8_t* ordering,
                                                uint32_t* tocSetToken) {
  VsHandBack back{sess, verb};
  if (hl == nullptr || ll == nullptr) return kVsRcBadParameter;
  verbs::VerbView view;
  if (vsOpenChecked(verb, kBackQryEnhanced3Fixed, {{12}, {21}, {25}, {37}}, &view) != 0)
    return kVsRcSessionError;
  Extractor x{this, view, sess->sessGetUint8(vsSessCodePage)};
  x.string(12, kFieldName, node);
  if (x.rc != 0) return x.rc;
  vsPut(fsID, GetFour(verb + 16));
  vsPut(objType, verb[20]);
  x.tagged(21, kFieldHl, hl);
  x.tagged(25, kFieldLl, ll);
  if (x.rc != 0) return x.rc;
  vsPut(copyGroup, GetFour(verb + 29));
  vsPut(mgmtClass, GetFour(verb + 33));
  x.string(37, kFieldOwner, owner);
  if (x.rc != 0) return x.rc;
  vsPut(objState, verb[41]);
  putDate(pitDate, verb + 42);
  // Starts right behind the seven date bytes, 42 to 48.
  vsPut(versId, vsGetHiLo(verb + 49));
  vsPut(groupType, verb[57]);
  vsPut(defunct, verb[58]);
  vsPut(ordering, verb[59]);
  vsPut(tocSetToken, GetFour(verb + 60));
  return 0;
}

// Delivers the group's plain fields and, when a list is given, one heap-allocated id for each
// entry it inserts. The list test comes before the first output, so a count that is too large
// changes nothing.
int DccVirtualServerCU::vscuGetGroupHandler(DccVirtualServerSession* sess, uint8_t* verb,
                                            uint16_t* action, uint8_t* groupType,
                                            uint64_t* leaderId, uint32_t* objCount,
                                            LinkedList_t* list) {
  VsHandBack back{sess, verb};
  verbs::VerbView view;
  if (vsOpenChecked(verb, kGroupHandlerFixed, {{28, kBinaryMax}}, &view) != 0)
    return kVsRcSessionError;
  uint32_t count = GetFour(verb + 24);
  uint8_t* ids = nullptr;
  uint16_t idBytes = 0;
  // The result needs no test: vsOpenChecked has just accepted the same reference with the same
  // capacity. An id takes eight bytes, so a field of 20 bytes covers two ids and a count of 3 is
  // refused below.
  verbs::getVerbRef(view, 28, kBinaryMax, &ids, &idBytes);
  // The count must be covered by the list it describes.
  if (list != nullptr && count > idBytes / 8u) return kVsRcSessionError;
  vsPut(action, GetTwo(verb + 12));
  vsPut(groupType, verb[14]);
  vsPut(leaderId, vsGetHiLo(verb + 16));
  // Without a list the count is passed on as the verb states it, not compared with the field's
  // length.
  vsPut(objCount, count);
  if (list == nullptr) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Id number 2 is read from byte 16 of the field. A copy is needed because the verb goes back
    // to the pool on return, and a pointer into it would not last.
    auto* id = new (std::nothrow) uint64_t(vsGetHiLo(ids + 8 * i));
    if (id == nullptr) break;
    if (list->InsertAtTop(list, id) == nullptr) {
      // The list did not take this id, so it still belongs to the loop. Ids that were inserted are
      // not freed here and are left to the list's user.
      delete id;
      break;
    }
  }
  return 0;
}

// Unlike the other backup queries, this one accepts a null hl, which the tagged extraction skips.
int DccVirtualServerCU::vscuGetBackQryGroups(DccVirtualServerSession* sess, uint8_t* verb,
                                             DString* node, uint32_t* fsID, DString* owner,
                                             uint8_t* groupType, uint64_t* grpLeaderId,
                                             uint8_t* objType, DString* hl, uint8_t* objState,
                                             uint32_t* tocSetToken) {
  VsHandBack back{sess, verb};
  verbs::VerbView view;
  // The reference offsets are not contiguous: the file space id lies between the first two, and
  // the group fields and object type between the last two.
  if (vsOpenChecked(verb, kBackQryGroupsFixed, {{5}, {13}, {27}}, &view) != 0)
    return kVsRcSessionError;
  Extractor x{this, view, sess->sessGetUint8(vsSessCodePage)};
  x.string(5, kFieldName, node);
  if (x.rc != 0) return x.rc;
  vsPut(fsID, GetFour(verb + 9));
  x.string(13, kFieldOwner, owner);
  if (x.rc != 0) return x.rc;
  vsPut(groupType, verb[17]);
  vsPut(grpLeaderId, vsGetHiLo(verb + 18));
  vsPut(objType, verb[26]);
  x.tagged(27, kFieldHl, hl);
  if (x.rc != 0) return x.rc;
  vsPut(objState, verb[31]);
  // The last field read ends at byte 35. The rest, up to 43, must be present but is not looked at.
  vsPut(tocSetToken, GetFour(verb + 32));
  return 0;
}

int DccVirtualServerCU::vscuGetBackInsNormEnhanced(
    DccVirtualServerSession* sess, uint8_t* verb, DString* node, DString* platform,
    DString* domain, DString* fsName, uint8_t* objType, DString* hl, DString* ll,
    DString* copyGroupName, DString* mgmtClassName, DString* owner, DFccBuffer** objInfo,
    uint64_t* sizeEstimate, nfDate* backupDate, uint8_t* spaceWait, uint8_t* mountWait,
    uint8_t* groupType, uint64_t* groupObjId, uint8_t* backupState, uint8_t* sendClientHdr,
    uint8_t* bypassRecogToken) {
  VsHandBack back{sess, verb};
  if (hl == nullptr || ll == nullptr) return kVsRcBadParameter;
  verbs::VerbView view;
  // All ten references are checked before the first string is converted, so a bad one at the end
  // cannot leave the outputs half filled. Only the object information may be longer than
  // kVsStringMax.
  if (vsOpenChecked(verb, kBackInsNormEnhancedFixed,
                  {{5}, {9}, {13}, {17}, {22}, {26}, {30}, {34}, {38}, {42, kBinaryMax}},
                  &view) != 0)
    return kVsRcSessionError;
  Extractor x{this, view, sess->sessGetUint8(vsSessCodePage)};
  x.string(5, kFieldName, node);
  x.string(9, kFieldName, platform);
  x.string(13, kFieldName, domain);
  x.tagged(17, kFieldFsName, fsName);
  // Tested here so that the object type is stored only when the four strings before it were good.
  if (x.rc != 0) return x.rc;
  vsPut(objType, verb[21]);
  x.tagged(22, kFieldHl, hl);
  x.tagged(26, kFieldLl, ll);
  x.string(30, kFieldName, copyGroupName);
  x.string(34, kFieldName, mgmtClassName);
  x.string(38, kFieldOwner, owner);
  // Allocated last, and the statements after the test below cannot fail, so the buffer reaches the
  // caller only together with a result of 0.
  x.binary(42, objInfo);
  if (x.rc != 0) return x.rc;
  vsPut(sizeEstimate, vsGetHiLo(verb + 46));
  putDate(backupDate, verb + 54);
  vsPut(spaceWait, verb[61]);
  vsPut(mountWait, verb[62]);
  vsPut(groupType, verb[63]);
  vsPut(groupObjId, vsGetHiLo(verb + 64));
  vsPut(backupState, verb[72]);
  vsPut(sendClientHdr, verb[73]);
  // Bytes 74 to 85 are passed over. This one still lies well inside the 104 bytes checked at the
  // start.
  vsPut(bypassRecogToken, verb[86]);
  return 0;
}

int DccVirtualServerCU::vscuGetObjRtrv(DccVirtualServerSession* sess, uint8_t* verb,
                                       uint8_t* repository, uint8_t* mountWait,
                                       LinkedList_t* /*versIdList*/) {
  VsHandBack back{sess, verb};
  verbs::VerbView view;
  // With no references to check, the length test alone makes the reads of bytes 4 and 5 valid.
  if (vsOpenChecked(verb, kObjRtrvFixed, {}, &view) != 0) return kVsRcSessionError;
  vsPut(repository, verb[4]);
  vsPut(mountWait, verb[5]);
  return 0;
}

int DccVirtualServerCU::vscuGetBackUpd(DccVirtualServerSession* sess, uint8_t* verb,
                                       uint32_t* fsID, uint8_t* objType, DString* hl, DString* ll,
                                       uint32_t* copyGroup, uint16_t* actionVector,
                                       DString* owner, DFccBuffer** objInfo) {
  VsHandBack back{sess, verb};
  if (hl == nullptr || ll == nullptr) return kVsRcBadParameter;
  verbs::VerbView view;
  if (vsOpenChecked(verb, kBackUpdFixed, {{9}, {13}, {23}, {27, kBinaryMax}}, &view) != 0)
    return kVsRcSessionError;
  // Both are stored before the names are converted and stay set if a name then fails.
  vsPut(fsID, GetFour(verb + 4));
  vsPut(objType, verb[8]);
  Extractor x{this, view, sess->sessGetUint8(vsSessCodePage)};
  x.tagged(9, kFieldHl, hl);
  x.tagged(13, kFieldLl, ll);
  if (x.rc != 0) return x.rc;
  vsPut(copyGroup, GetFour(verb + 17));
  vsPut(actionVector, GetTwo(verb + 21));
  x.string(23, kFieldOwner, owner);
  x.binary(27, objInfo);
  // Covers the owner and the object information. If the owner fails, no buffer is allocated, but
  // the copy group and action vector above are already set.
  return x.rc;
}

// Laid out like the update verb up to the copy group at 17. The new management class then takes
// bytes 21 to 24 and ends the fixed part.
int DccVirtualServerCU::vscuGetBackRebind(DccVirtualServerSession* sess, uint8_t* verb,
                                          uint32_t* fsID, uint8_t* objType, DString* hl,
                                          DString* ll, uint32_t* copyGroup,
                                          uint32_t* newMgmtClass) {
  VsHandBack back{sess, verb};
  if (hl == nullptr || ll == nullptr) return kVsRcBadParameter;
  verbs::VerbView view;
  if (vsOpenChecked(verb, kBackRebindFixed, {{9}, {13}}, &view) != 0) return kVsRcSessionError;
  vsPut(fsID, GetFour(verb + 4));
  vsPut(objType, verb[8]);
  Extractor x{this, view, sess->sessGetUint8(vsSessCodePage)};
  x.tagged(9, kFieldHl, hl);
  x.tagged(13, kFieldLl, ll);
  if (x.rc != 0) return x.rc;
  vsPut(copyGroup, GetFour(verb + 17));
  vsPut(newMgmtClass, GetFour(verb + 21));
  return 0;
}

// Carries two complete names, the present and the new one, and all four parts are required. Its
// fields start one byte later than in the rebind and delete verbs, with the file space id at 5
// instead of 4.
int DccVirtualServerCU::vscuGetBackRenameEnhanced(DccVirtualServerSession* sess, uint8_t* verb,
                                                  uint32_t* fsID, uint8_t* objType, DString* hl,
                                                  DString* ll, DString* newHl, DString* newLl,
                                                  uint8_t* merge, uint8_t* forceMerge) {
  VsHandBack back{sess, verb};
  if (hl == nullptr || ll == nullptr || newHl == nullptr || newLl == nullptr)
    return kVsRcBadParameter;
  verbs::VerbView view;
  if (vsOpenChecked(verb, kBackRenameEnhancedFixed, {{10}, {14}, {18}, {22}}, &view) != 0)
    return kVsRcSessionError;
  vsPut(fsID, GetFour(verb + 5));
  vsPut(objType, verb[9]);
  Extractor x{this, view, sess->sessGetUint8(vsSessCodePage)};
  x.tagged(10, kFieldHl, hl);
  x.tagged(14, kFieldLl, ll);
  // The new name has field kinds of its own, separate from those of the present name. When one of
  // these fails, hl and ll may already hold their values.
  x.tagged(18, kFieldNewHl, newHl);
  x.tagged(22, kFieldNewLl, newLl);
  if (x.rc != 0) return x.rc;
  vsPut(merge, verb[26]);
  vsPut(forceMerge, verb[27]);
  return 0;
}

int DccVirtualServerCU::vscuGetObjectDel(DccVirtualServerSession* sess, uint8_t* verb,
                                         uint8_t* repository, uint64_t* versId) {
  VsHandBack back{sess, verb};
  verbs::VerbView view;
  if (vsOpenChecked(verb, kObjectDelFixed, {}, &view) != 0) return kVsRcSessionError;
  vsPut(repository, verb[5]);
  // Takes bytes 6 to 13; the remainder of the 30-byte fixed part is required but not read.
  vsPut(versId, vsGetHiLo(verb + 6));
  return 0;
}

int DccVirtualServerCU::vscuGetBackDel(DccVirtualServerSession* sess, uint8_t* verb,
                                       uint32_t* fsID, uint8_t* objType, DString* hl, DString* ll,
                                       uint32_t* copyGroup) {
  VsHandBack back{sess, verb};
  if (hl == nullptr || ll == nullptr) return kVsRcBadParameter;
  verbs::VerbView view;
  if (vsOpenChecked(verb, kBackDelFixed, {{9}, {13}}, &view) != 0) return kVsRcSessionError;
  vsPut(fsID, GetFour(verb + 4));
  vsPut(objType, verb[8]);
  Extractor x{this, view, sess->sessGetUint8(vsSessCodePage)};
  x.tagged(9, kFieldHl, hl);
  x.tagged(13, kFieldLl, ll);
  if (x.rc != 0) return x.rc;
  // The final four bytes of the fixed part: 17 plus 4 is 21.
  vsPut(copyGroup, GetFour(verb + 17));
  return 0;
}

// Builds one query response from the pointers in r. A null pointer means the value is absent, and
// its bytes stay as begin cleared them. On each early return after begin, the destructor of answer
// gives the buffer back, so the caller has nothing to release.
int DccVirtualServerCU::vscuSendBackQryRespEnhanced3(DccVirtualServerSession* sess,
                                                     const vscuBackQryResp_t& r) {
  // Built in place: the data of the session's buffer object is used if it has any, and a pool
  // buffer otherwise.
  VsAnswer answer(sess, true);
  // The whole fixed part is cleared, since the buffer may still hold an earlier verb and the bytes
  // not set below are sent too.
  if (int rc = answer.begin(kBackQryRespEnhanced3Fixed, kBackQryRespEnhanced3Fixed,
                            kVsRcSessionError);
      rc != 0)
    return rc;
  uint8_t* v = answer.verb();
  verbs::VerbBuild* build = answer.build();
  if (r.fsID != nullptr) SetFour(v + 4, *r.fsID);
  if (r.objType != nullptr) v[8] = *r.objType;
  if (r.copyGroup != nullptr) SetFour(v + 17, *r.copyGroup);
  if (r.mgmtClass != nullptr) SetFour(v + 21, *r.mgmtClass);
  if (r.versId != nullptr) vsSetHiLo(v + 29, *r.versId);
  // Both arrays must have five elements when given. The last ones go to 53 and 103, so the arrays
  // end just before the media class at 57 and the reference at 107.
  for (int i = 0; i < 5; ++i) {
    if (r.restoreOrder != nullptr) SetFour(v + 37 + 4 * i, r.restoreOrder[i]);
    if (r.baseRestoreOrder != nullptr) SetFour(v + 87 + 4 * i, r.baseRestoreOrder[i]);
  }
  if (r.mediaClass != nullptr) v[57] = *r.mediaClass;
  if (r.objState != nullptr) v[58] = *r.objState;
  if (r.insDate != nullptr) memcpy(v + 59, r.insDate, sizeof(nfDate));
  if (r.expDate != nullptr) memcpy(v + 66, r.expDate, sizeof(nfDate));
  if (r.defunct != nullptr) v[73] = *r.defunct;
  if (r.groupType != nullptr) v[78] = *r.groupType;
  if (r.groupObjId != nullptr) vsSetHiLo(v + 79, *r.groupObjId);
  if (r.isGroupLeader != nullptr) v[111] = *r.isGroupLeader;
  if (r.tocStatus != nullptr) v[112] = *r.tocStatus;

  // The order of the appends is the order in the data area. If the first name takes 10 bytes, its
  // reference holds offset 0 and that of the second holds offset 10.
  if (int rc = answer.appendString(9, kFieldHl, kLocalCS, r.hl); rc != 0) return rc;
  if (int rc = answer.appendString(13, kFieldLl, kLocalCS, r.ll); rc != 0) return rc;
  if (int rc = answer.appendString(25, kFieldOwner, kLocalCS, r.owner); rc != 0) return rc;
  // The length is forced to 0 for a null pointer, so a stale objInfoLength in r does no harm.
  if (verbs::appendBinary(build, 74, r.objInfo, r.objInfo == nullptr ? 0 : r.objInfoLength) != 0)
    return kVsRcSessionError;
  if (verbs::appendBinary(build, 107, r.baseObjInfo,
                          r.baseObjInfo == nullptr ? 0 : r.baseObjInfoLength) != 0)
    return kVsRcSessionError;
  const uint8_t* groupInfo = r.groupInfo;
  uint16_t groupInfoLength = r.groupInfo == nullptr ? 0 : r.groupInfoLength;
  // Declared outside the branch because groupInfo may point to it until the append below has
  // copied it.
  uint8_t ownGroupInfo[9];
  // When the caller gives no group information but does give a group id for an object of type 1, a
  // nine-byte block is made up: the byte 2, then the id with its high word first. Id 5 gives 2,
  // seven zero bytes and 5.
  if (groupInfo == nullptr && r.groupObjId != nullptr && r.objType != nullptr &&
      *r.objType == 1) {
    ownGroupInfo[0] = 2;
    vsSetHiLo(ownGroupInfo + 1, *r.groupObjId);
    groupInfo = ownGroupInfo;
    groupInfoLength = sizeof ownGroupInfo;
  }
  if (verbs::appendBinary(build, 113, groupInfo, groupInfoLength) != 0) return kVsRcSessionError;
  return answer.send(kBackQryRespEnhanced3);
}

// Only looks into the verb and does not give it back, so the caller keeps it. All three outputs
// must be non-null, unlike the optional ones of the vscuGet parsers.
int DccVirtualServerCU::vscuReadRestInfoFromVerb(DccVirtualServerSession* /*sess*/, uint8_t* verb,
                                                 uint8_t* processLAN, uint8_t* restart,
                                                 nfDate* timeStamp) {
  verbs::VerbView view;
  // Only the short header can be demanded at this point, as the fixed length depends on the code
  // read next.
  if (vsOpenVerb(verb, verbs::kShortHeaderLength, &view) != 0) return kVsRcSessionError;
  uint32_t code = vsVerbCode(verb);
  uint32_t restartAt = 0;
  uint32_t fixed = 0;
  if (code == kNoQueryRestore) {
    // The other positions are counted from this one. Here processLAN is at 33 + 13 = 46 and the
    // date at 47; in the enhanced verb, which starts at 42, they are at 55 and 56.
    restartAt = 33;
    fixed = kNoQueryRestoreFixed;
  } else if (code == kNoQueryRestoreEnh) {
    restartAt = 42;
    fixed = kNoQueryRestoreEnhFixed;
  } else {
    *processLAN = 1;
    // An unknown verb is not an error for the caller: processLAN is set to 1, the date is zeroed,
    // restart keeps its old value and the result is 0.
    memset(timeStamp, 0, sizeof(nfDate));
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__,
               "vscuReadRestInfoFromVerb:Error Do not know verb %d. Set processLAN=%d.\n", code,
               1);
    return 0;
  }
  // The second length test, now against the fixed part of the verb found; without it a verb with
  // little more than a header would be read past its end.
  if (view.length < fixed) return kVsRcSessionError;
  *restart = verb[restartAt];
  *processLAN = verb[restartAt + 13];
  memcpy(timeStamp, verb + restartAt + 14, sizeof(nfDate));
  return 0;
}

// Changes a received verb in place and leaves it with the caller. The name is added behind the
// existing data, so the verb's buffer must have room for as many bytes as vsSendCapacity allows.
int DccVirtualServerCU::vscuInsertRestInfoIntoVerb(DccVirtualServerSession* sess, uint8_t* verb,
                                                   uint8_t cs, const uint8_t* processLAN,
                                                   DString* stAgentName) {
  verbs::VerbView view;
  if (vsOpenVerb(verb, verbs::kShortHeaderLength, &view) != 0) return kVsRcSessionError;
  uint32_t code = vsVerbCode(verb);
  uint32_t restartAt = 0;
  uint32_t fixed = 0;
  if (code == kNoQueryRestore) {
    restartAt = 33;
    fixed = kNoQueryRestoreFixed;
  } else if (code == kNoQueryRestoreEnh) {
    restartAt = 42;
    fixed = kNoQueryRestoreEnhFixed;
  } else {
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "vscuInsertRestInfoIntoVerb: Error Do not know verb %d.\n",
               code);
    // A verb of another type is left unchanged and reported as success.
    return 0;
  }
  // With nothing to insert, the verb is not measured against its fixed length, so even a short one
  // gives 0.
  if (processLAN == nullptr && stAgentName == nullptr) return 0;
  if (view.length < fixed) return kVsRcSessionError;
  // Written before the name is handled, so this byte stays changed if the name then does not fit.
  if (processLAN != nullptr) verb[restartAt + 13] = *processLAN;
  // Overwriting one byte does not alter the length, so the header can stay as it is.
  if (stAgentName == nullptr) return 0;
  // Converts the caller's own string, which is still in upper case after the return.
  stAgentName->toUpper();
  // The name goes behind what the client sent; its reference is counted from
  // the data area like any other.
  verbs::VerbBuild build{verb, vsSendCapacity(sess), fixed, view.length - fixed};
  // The build starts with the data already present. For a verb of 70 bytes with a fixed part of
  // 58, the name is written at byte 70 and its reference, at 33 + 21 = 54, holds offset 12. An
  // error here leaves the header with its old length.
  if (int rc = vsAppendString(&build, restartAt + 21, kFieldName, cs,
                              stAgentName->getAsString());
      rc != 0)
    return rc;
  // Writes the header again with the same code, so that its length takes in the added name.
  if (verbs::finishVerb(&build, code) != 0) return kVsRcSessionError;
  return 0;
}
