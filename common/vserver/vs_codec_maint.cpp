/*
 * Reads a point-in-time reconcile query from its verb and builds the answer in a plain or an
 * enhanced form. The query side checks the verb's size and its one reference before any field is
 * read. The answer side reserves the fixed part, fills it by offset, then appends names and
 * information fields behind it and sends. Neither function keeps state; what they share is the
 * table of sizes, verb codes and offsets.
 */
#include "common/vserver/vs_codec_maint.h"

#include <cstring>

#include "common/core/dates.h"
#include "common/core/dstring.h"
#include "common/platform/big_endian.h"
#include "common/verbs/field_encoding.h"
#include "common/verbs/verb_framing.h"
#include "common/vserver/vs_codec_fields.h"
#include "common/vserver/vs_session.h"
#include "common/vserver/vserver_constants.h"

namespace vserver {

namespace {

constexpr uint32_t kPITReconQryFixed = 44;
constexpr uint32_t kPITReconQryRespFixed = 61;
constexpr uint32_t kPITReconQryRespEnhFixed = 99;
constexpr uint32_t kPITReconQryResp = 0x4B;
constexpr uint32_t kPITReconQryRespEnh = 0x4C;
constexpr uint8_t kFieldName = 9;
constexpr uint8_t kLocalCS = 21;

void putOrder(uint8_t* at, const uint32_t order[5]) {
  for (int i = 0; i < 5; ++i) SetFour(at + 4 * i, order[i]);
}

int appendBytes(verbs::VerbBuild* build, uint32_t refOffset, const uint8_t* bytes,
                uint16_t length) {
  // A null pointer counts as no bytes whatever length came with it, and any failed append becomes
  // the session error.
  return verbs::appendBinary(build, refOffset, bytes, bytes == nullptr ? 0 : length) == 0
             ? 0
             : kVsRcSessionError;
}

}  // namespace

int vscuGetPITReconQry(DccVirtualServerSession* sess, uint8_t* verb, DString* node,
                       uint32_t* fsID, uint8_t* objType, uint8_t* action, nfDate* fromDate,
                       nfDate* toDate) {
  verbs::VerbView view;
  if (vsOpenVerb(verb, kPITReconQryFixed, &view) != 0 || vsCheckRefs(view, {{4}}) != 0)
    return kVsRcSessionError;
  // Without a session there is no code page to ask for, so the local one, 21, is used.
  uint8_t cs = sess != nullptr ? sess->sessGetUint8(vsSessCodePage) : kLocalCS;
  // Extracted into a local first, so a failure here returns before any output of the caller has
  // changed.
  DString name;
  if (int rc = vsExtractString(view, 4, kFieldName, cs, &name); rc != 0) return rc;
  if (node != nullptr) *node = name;
  if (fsID != nullptr) *fsID = GetFour(verb + 8);
  if (objType != nullptr) *objType = verb[12];
  if (action != nullptr) *action = verb[13];
  if (fromDate != nullptr) memcpy(fromDate, verb + 14, 7);
  if (toDate != nullptr) memcpy(toDate, verb + 21, 7);
  return 0;
}

int vscuSendPITReconQryResp(DccVirtualServerSession* sess, const vscuPitReconResp_t& r,
                            bool enhanced) {
  const uint32_t fixed = enhanced ? kPITReconQryRespEnhFixed : kPITReconQryRespFixed;
  VsAnswer answer(sess, true);
  if (int rc = answer.begin(fixed, fixed, kVsRcSessionError); rc != 0) return rc;
  uint8_t* v = answer.verb();
  v[4] = r.action;
  vsSetHiLo(v + 13, r.objId);
  putOrder(v + 21, r.restoreOrder);
  // The enhanced form keeps the plain layout up to offset 44 and adds its own fields from 45.
  if (enhanced) {
    v[45] = r.objType;
    v[46] = r.groupType;
    vsSetHiLo(v + 47, r.groupObjId);
    putOrder(v + 55, r.baseRestoreOrder);
  }
  if (int rc = answer.appendString(5, kFieldHl, kLocalCS, r.hl); rc != 0) return rc;
  if (int rc = answer.appendString(9, kFieldLl, kLocalCS, r.ll); rc != 0) return rc;
  if (int rc = appendBytes(answer.build(), 41, r.objInfo, r.objInfoLength); rc != 0) return rc;
  if (enhanced) {
    if (int rc = appendBytes(answer.build(), 75, r.baseObjInfo, r.baseObjInfoLength); rc != 0)
      return rc;
  }
  return answer.send(enhanced ? kPITReconQryRespEnh : kPITReconQryResp);
}

}  // namespace vserver
