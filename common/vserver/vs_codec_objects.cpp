// The object queries and the retrieval stream of the server verb codec: the
// query and retrieval requests a server takes, and the answers and data
// verbs it streams back.
#include <cstring>

#include "common/core/byte_buffer.h"
#include "common/core/dates.h"
#include "common/core/dstring.h"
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

constexpr uint32_t kBackActiveQry = 0x60;
constexpr uint32_t kBackActiveQryFixed = 9;
constexpr uint32_t kArchQryFixed = 67;
constexpr uint32_t kArchDescQryFixed = 46;
constexpr uint32_t kObjRtrv = 0x48;
constexpr uint32_t kObjRtrvFixed = 10;
constexpr uint32_t kObjRtrvEnhanced = 0x2F400;
constexpr uint32_t kObjRtrvEnhancedFixed = 40;
constexpr uint32_t kObjectDescQryFixed = 48;
constexpr uint32_t kObjectSetQueryFixed = 90;
constexpr uint32_t kRestoreQryFixed = 20;

constexpr uint32_t kBackActiveQryResp = 0x61;
constexpr uint32_t kBackActiveQryRespFixed = 36;
constexpr uint32_t kBackQryResp = 0x0E;
constexpr uint32_t kBackQryRespFixed = 66;
constexpr uint32_t kArchQryResp = 0x0D;
constexpr uint32_t kArchQryRespFixed = 69;
constexpr uint32_t kArchQryRespEnhanced2 = 0xC3;
constexpr uint32_t kArchQryRespEnhanced2Fixed = 97;
constexpr uint32_t kArchDescQryResp = 0x0F;
constexpr uint32_t kArchDescQryRespFixed = 44;
constexpr uint32_t kBeginObjData = 0x50;
constexpr uint32_t kBeginObjDataFixed = 12;
constexpr uint32_t kBeginObjDataEnhanced = 0x50100;
constexpr uint32_t kBeginObjDataEnhancedFixed = 41;
constexpr uint8_t kBeginObjDataEnhancedVersion = 1;
constexpr uint32_t kEndObjData = 0x51;
constexpr uint32_t kEndObjDataFixed = 13;
constexpr uint32_t kData = 0x07;
constexpr uint32_t kExtData = 0x100;

// The longest key block the client takes (four check bytes and the key).
constexpr uint16_t kKeyBlockMax = 81;
constexpr uint8_t kFieldObjSetQueryDescr = 11;
constexpr uint8_t kLocalCS = 21;
constexpr uint32_t kBinaryMax = 0xFFFF;

void putDate(nfDate* out, const uint8_t* field) {
  if (out != nullptr) memcpy(out, field, sizeof(nfDate));
}

// The strings of a request, taken out in order: the first error ends them.
// All references were checked first, so an error here is a conversion's.
// Patterns keep their wildcards as '*' and '?'.
struct Strings {
  const verbs::VerbView& view;
  uint8_t cs;
  int rc = 0;

  void plain(uint32_t refOffset, uint8_t kind, DString* out) {
    if (rc == 0) rc = vsExtractString(view, refOffset, kind, cs, out);
  }
  void pattern(uint32_t refOffset, uint8_t kind, DString* out) {
    if (rc == 0) rc = vsExtractPattern(view, refOffset, kind, cs, out);
  }
};

void putDateOrZero(uint8_t* field, const nfDate* date) {
  if (date != nullptr) memcpy(field, date, sizeof(nfDate));
}

int appendBytes(verbs::VerbBuild* build, uint32_t refOffset, const uint8_t* bytes,
                uint16_t length) {
  return verbs::appendBinary(build, refOffset, bytes, bytes == nullptr ? 0 : length) == 0
             ? 0
             : kVsRcSessionError;
}

// The archive answers share everything up to the object id, and their data.
int sendArchAnswer(DccVirtualServerSession* sess, const DccVirtualServerCU::vscuArchQryResp_t& r,
                   bool enhanced) {
  const uint32_t fixed = enhanced ? kArchQryRespEnhanced2Fixed : kArchQryRespFixed;
  VsAnswer answer(sess, true);
  if (int rc = answer.begin(fixed, fixed, kVsRcSessionError); rc != 0) return rc;
  uint8_t* v = answer.verb();
  SetFour(v + 4, r.fsID);
  v[8] = r.objType;
  SetFour(v + 17, r.copyGroup);
  SetFour(v + 21, r.mgmtClass);
  vsSetHiLo(v + 29, r.versId);
  uint32_t descrRef = 0, objInfoRef = 0;
  if (enhanced) {
    for (int i = 0; i < 5; ++i) SetFour(v + 37 + 4 * i, r.restoreOrder[i]);
    v[57] = r.mediaClass;
    putDateOrZero(v + 58, r.insDate);
    putDateOrZero(v + 65, r.expDate);
    descrRef = 72;
    v[76] = r.defunct;
    objInfoRef = 77;
    v[81] = r.retentionInitiated;
    v[82] = r.objHeld;
  } else {
    SetFour(v + 37, r.restoreOrder[3]);
    SetFour(v + 41, r.restoreOrder[4]);
    v[45] = r.mediaClass;
    putDateOrZero(v + 46, r.insDate);
    putDateOrZero(v + 53, r.expDate);
    descrRef = 60;
    v[64] = r.defunct;
    objInfoRef = 65;
  }
  if (int rc = answer.appendString(9, kFieldHl, kLocalCS, r.hl); rc != 0) return rc;
  if (int rc = answer.appendString(13, kFieldLl, kLocalCS, r.ll); rc != 0) return rc;
  if (int rc = answer.appendString(25, kFieldOwner, kLocalCS, r.owner); rc != 0) return rc;
  if (int rc = answer.appendString(descrRef, kFieldDescr, kLocalCS, r.descr); rc != 0) return rc;
  if (int rc = appendBytes(answer.build(), objInfoRef, r.objInfo, r.objInfoLength); rc != 0)
    return rc;
  return answer.send(enhanced ? kArchQryRespEnhanced2 : kArchQryResp);
}

}  // namespace

// ---- Requests --------------------------------------------------------------------

int DccVirtualServerCU::vscuGetBackActiveQry(DccVirtualServerSession* sess, uint8_t* verb,
                                             uint32_t* fsID, uint8_t* objType) {
  VsHandBack back{sess, verb};
  verbs::VerbView view;
  if (vsOpenChecked(verb, kBackActiveQryFixed, {}, &view) != 0 || vsVerbCode(verb) != kBackActiveQry)
    return kVsRcSessionError;
  vsPut(fsID, GetFour(verb + 4));
  vsPut(objType, verb[8]);
  return 0;
}

int DccVirtualServerCU::vscuGetArchQry(DccVirtualServerSession* sess, uint8_t* verb,
                                       DString* node, uint32_t* fsID, uint8_t* objType,
                                       DString* hl, DString* ll, uint32_t* copyGroup,
                                       uint32_t* mgmtClass, DString* owner, uint8_t* ordering,
                                       nfDate* insDateLowerBound, nfDate* insDateUpperBound,
                                       nfDate* expDateLowerBound, nfDate* expDateUpperBound,
                                       DString* descr) {
  VsHandBack back{sess, verb};
  verbs::VerbView view;
  if (vsOpenChecked(verb, kArchQryFixed, {{4}, {13}, {17}, {29}, {62}}, &view) != 0)
    return kVsRcSessionError;
  Strings x{view, sess->sessGetUint8(vsSessCodePage)};
  x.plain(4, kFieldName, node);
  x.pattern(13, kFieldHl, hl);
  x.pattern(17, kFieldLl, ll);
  x.pattern(29, kFieldOwner, owner);
  x.pattern(62, kFieldDescr, descr);
  if (x.rc != 0) return x.rc;
  vsPut(fsID, GetFour(verb + 8));
  vsPut(objType, verb[12]);
  vsPut(copyGroup, GetFour(verb + 21));
  vsPut(mgmtClass, GetFour(verb + 25));
  vsPut(ordering, verb[33]);
  putDate(insDateLowerBound, verb + 34);
  putDate(insDateUpperBound, verb + 41);
  putDate(expDateLowerBound, verb + 48);
  putDate(expDateUpperBound, verb + 55);
  return 0;
}

int DccVirtualServerCU::vscuGetArchDescQry(DccVirtualServerSession* sess, uint8_t* verb,
                                           DString* node, DString* descr, DString* owner,
                                           nfDate* insDateLowerBound,
                                           nfDate* insDateUpperBound) {
  VsHandBack back{sess, verb};
  verbs::VerbView view;
  if (vsOpenChecked(verb, kArchDescQryFixed, {{4}, {8}, {12}}, &view) != 0)
    return kVsRcSessionError;
  Strings x{view, sess->sessGetUint8(vsSessCodePage)};
  x.plain(4, kFieldName, node);
  x.pattern(8, kFieldDescr, descr);
  x.pattern(12, kFieldOwner, owner);
  if (x.rc != 0) return x.rc;
  putDate(insDateLowerBound, verb + 16);
  putDate(insDateUpperBound, verb + 23);
  return 0;
}

int DccVirtualServerCU::vscuGetObjRtrvList(DccVirtualServerSession* sess, uint8_t* verb,
                                           uint8_t* repository, uint8_t* mountWait,
                                           uint32_t* tocSetToken, uint64_t* ids, uint32_t maxIds,
                                           uint32_t* count) {
  VsHandBack back{sess, verb};
  if (verb == nullptr) return kVsRcSessionError;
  const bool enhanced = vsVerbCode(verb) == kObjRtrvEnhanced;
  if (!enhanced && vsVerbCode(verb) != kObjRtrv) return kVsRcSessionError;
  const uint32_t listRef = enhanced ? 20 : 6;
  verbs::VerbView view;
  if (vsOpenChecked(verb, enhanced ? kObjRtrvEnhancedFixed : kObjRtrvFixed, {{listRef, kBinaryMax}},
                  &view) != 0)
    return kVsRcSessionError;
  uint8_t* list = nullptr;
  uint16_t length = 0;
  if (verbs::getVerbRef(view, listRef, kBinaryMax, &list, &length) != 0 || length == 0 ||
      length % 8 != 0 || length / 8 > maxIds || ids == nullptr)
    return kVsRcSessionError;
  for (uint32_t i = 0; i < length / 8u; ++i) ids[i] = vsGetHiLo(list + 8 * i);
  vsPut(count, static_cast<uint32_t>(length / 8u));
  vsPut(repository, verb[enhanced ? 14 : 4]);
  vsPut(mountWait, verb[enhanced ? 15 : 5]);
  vsPut(tocSetToken, enhanced ? GetFour(verb + 16) : 0u);
  return 0;
}

int DccVirtualServerCU::vscuGetObjectDescQry(DccVirtualServerSession* sess, uint8_t* verb,
                                             DString* node, DString* descr, DString* owner,
                                             nfDate* insDateLowerBound,
                                             nfDate* insDateUpperBound, uint8_t* objectSetType) {
  VsHandBack back{sess, verb};
  verbs::VerbView view;
  if (vsOpenChecked(verb, kObjectDescQryFixed, {{5}, {9}, {13}}, &view) != 0)
    return kVsRcSessionError;
  Strings x{view, sess->sessGetUint8(vsSessCodePage)};
  x.plain(5, kFieldName, node);
  x.pattern(9, kFieldObjSetDescr, descr);
  x.pattern(13, kFieldOwner, owner);
  if (x.rc != 0) return x.rc;
  putDate(insDateLowerBound, verb + 17);
  putDate(insDateUpperBound, verb + 24);
  vsPut(objectSetType, verb[31]);
  return 0;
}

int DccVirtualServerCU::vscuGetObjectSetQueryRequest(DccVirtualServerSession* sess,
                                                     uint8_t* verb, DString* node,
                                                     DString* owner, DString* objectSetName,
                                                     uint8_t* objectSetType, DString* descr,
                                                     uint8_t* dataType, uint8_t* tocReqd) {
  VsHandBack back{sess, verb};
  verbs::VerbView view;
  if (vsOpenChecked(verb, kObjectSetQueryFixed, {{13}, {17}, {21}, {26}}, &view) != 0)
    return kVsRcSessionError;
  Strings x{view, sess->sessGetUint8(vsSessCodePage)};
  x.plain(13, kFieldName, node);
  x.pattern(17, kFieldOwner, owner);
  x.pattern(21, kFieldName, objectSetName);
  x.pattern(26, kFieldObjSetQueryDescr, descr);
  if (x.rc != 0) return x.rc;
  vsPut(objectSetType, verb[25]);
  vsPut(dataType, verb[58]);
  vsPut(tocReqd, verb[59]);
  return 0;
}

int DccVirtualServerCU::vscuGetRestoreQry(DccVirtualServerSession* sess, uint8_t* verb,
                                          DString* node, DString* owner) {
  VsHandBack back{sess, verb};
  verbs::VerbView view;
  if (vsOpenChecked(verb, kRestoreQryFixed, {{4}, {8}}, &view) != 0) return kVsRcSessionError;
  Strings x{view, sess->sessGetUint8(vsSessCodePage)};
  x.plain(4, kFieldName, node);
  x.pattern(8, kFieldOwner, owner);
  return x.rc;
}

// ---- Query answers ---------------------------------------------------------------

int DccVirtualServerCU::vscuSendBackActiveQryResp(DccVirtualServerSession* sess,
                                                  const vscuBackActiveQryResp_t& r) {
  VsAnswer answer(sess, true);
  if (int rc = answer.begin(kBackActiveQryRespFixed, kBackActiveQryRespFixed, kVsRcSessionError);
      rc != 0)
    return rc;
  uint8_t* v = answer.verb();
  SetFour(v + 12, r.copyGroup);
  SetFour(v + 16, r.mgmtClass);
  putDateOrZero(v + 24, r.insDate);
  v[31] = r.defunct;
  if (int rc = answer.appendString(4, kFieldHl, kLocalCS, r.hl); rc != 0) return rc;
  if (int rc = answer.appendString(8, kFieldLl, kLocalCS, r.ll); rc != 0) return rc;
  if (int rc = answer.appendString(20, kFieldOwner, kLocalCS, r.owner); rc != 0) return rc;
  if (int rc = appendBytes(answer.build(), 32, r.objInfo, r.objInfoLength); rc != 0) return rc;
  return answer.send(kBackActiveQryResp);
}

int DccVirtualServerCU::vscuSendBackQryResp(DccVirtualServerSession* sess,
                                            const vscuBackQryResp_t& r) {
  VsAnswer answer(sess, true);
  if (int rc = answer.begin(kBackQryRespFixed, kBackQryRespFixed, kVsRcSessionError); rc != 0)
    return rc;
  uint8_t* v = answer.verb();
  if (r.fsID != nullptr) SetFour(v + 4, *r.fsID);
  if (r.objType != nullptr) v[8] = *r.objType;
  if (r.copyGroup != nullptr) SetFour(v + 17, *r.copyGroup);
  if (r.mgmtClass != nullptr) SetFour(v + 21, *r.mgmtClass);
  if (r.versId != nullptr) vsSetHiLo(v + 29, *r.versId);
  if (r.restoreOrder != nullptr) {
    SetFour(v + 37, r.restoreOrder[3]);
    SetFour(v + 41, r.restoreOrder[4]);
  }
  if (r.mediaClass != nullptr) v[45] = *r.mediaClass;
  if (r.objState != nullptr) v[46] = *r.objState;
  putDateOrZero(v + 47, r.insDate);
  putDateOrZero(v + 54, r.expDate);
  if (r.defunct != nullptr) v[61] = *r.defunct;
  if (int rc = answer.appendString(9, kFieldHl, kLocalCS, r.hl); rc != 0) return rc;
  if (int rc = answer.appendString(13, kFieldLl, kLocalCS, r.ll); rc != 0) return rc;
  if (int rc = answer.appendString(25, kFieldOwner, kLocalCS, r.owner); rc != 0) return rc;
  if (int rc = appendBytes(answer.build(), 62, r.objInfo, r.objInfoLength); rc != 0) return rc;
  return answer.send(kBackQryResp);
}

int DccVirtualServerCU::vscuSendArchQryRespEnhanced2(DccVirtualServerSession* sess,
                                                     const vscuArchQryResp_t& r) {
  return sendArchAnswer(sess, r, true);
}

int DccVirtualServerCU::vscuSendArchQryResp(DccVirtualServerSession* sess,
                                            const vscuArchQryResp_t& r) {
  return sendArchAnswer(sess, r, false);
}

int DccVirtualServerCU::vscuSendArchDescQryResp(DccVirtualServerSession* sess, const char* descr,
                                                const char* fsName, uint32_t fsId,
                                                const char* owner, const nfDate* insDate,
                                                uint8_t descrVer, uint16_t codePage) {
  VsAnswer answer(sess, true);
  if (int rc = answer.begin(kArchDescQryRespFixed, kArchDescQryRespFixed, kVsRcSessionError);
      rc != 0)
    return rc;
  uint8_t* v = answer.verb();
  SetFour(v + 12, fsId);
  putDateOrZero(v + 20, insDate);
  v[27] = descrVer;
  SetTwo(v + 28, codePage);
  if (int rc = answer.appendString(4, kFieldDescr, kLocalCS, descr); rc != 0) return rc;
  if (int rc = answer.appendString(8, kFieldFsName, kLocalCS, fsName); rc != 0) return rc;
  if (int rc = answer.appendString(16, kFieldOwner, kLocalCS, owner); rc != 0) return rc;
  return answer.send(kArchDescQryResp);
}

// ---- The retrieval stream --------------------------------------------------------

int DccVirtualServerCU::vscuSendBeginObjData(DccVirtualServerSession* sess, uint64_t versId) {
  VsAnswer answer(sess, true);
  if (int rc = answer.begin(kBeginObjDataFixed, kBeginObjDataFixed, kVsRcSessionError); rc != 0)
    return rc;
  vsSetHiLo(answer.verb() + 4, versId);
  return answer.send(kBeginObjData);
}

int DccVirtualServerCU::vscuSendBeginObjDataEnhanced(DccVirtualServerSession* sess,
                                                     uint64_t versId, const uint8_t* keyBlock,
                                                     uint16_t keyLength) {
  if (keyBlock == nullptr || keyLength == 0 || keyLength > kKeyBlockMax) return kVsRcSessionError;
  VsAnswer answer(sess, true);
  if (int rc = answer.begin(kBeginObjDataEnhancedFixed, kBeginObjDataEnhancedFixed,
                            kVsRcSessionError);
      rc != 0)
    return rc;
  uint8_t* v = answer.verb();
  v[12] = kBeginObjDataEnhancedVersion;
  vsSetHiLo(v + 13, versId);
  if (int rc = appendBytes(answer.build(), 21, keyBlock, keyLength); rc != 0) return rc;
  return answer.send(kBeginObjDataEnhanced);
}

int DccVirtualServerCU::vscuSendEndObjData(DccVirtualServerSession* sess, uint64_t versId,
                                           uint8_t reason) {
  VsAnswer answer(sess, true);
  if (int rc = answer.begin(kEndObjDataFixed, kEndObjDataFixed, kVsRcSessionError); rc != 0)
    return rc;
  vsSetHiLo(answer.verb() + 4, versId);
  answer.verb()[12] = reason;
  return answer.send(kEndObjData);
}

int DccVirtualServerCU::vscuSendObjData(DccVirtualServerSession* sess, bool extended,
                                        const uint8_t* bytes, uint32_t length) {
  const uint32_t header = extended ? verbs::kExtendedHeaderLength : verbs::kShortHeaderLength;
  const uint32_t limit = extended ? vsSendCapacity(sess) : kSmallVerbLimit;
  if (length > limit - header || (length > 0 && bytes == nullptr)) return kVsRcSessionError;
  VsAnswer answer(sess, true);
  if (int rc = answer.begin(header, header, kVsRcSessionError); rc != 0) return rc;
  if (answer.build()->capacity < header + length) return kVsRcSessionError;
  if (length > 0) memcpy(answer.verb() + header, bytes, length);
  answer.build()->dataLength = length;
  return answer.send(extended ? kExtData : kData);
}
