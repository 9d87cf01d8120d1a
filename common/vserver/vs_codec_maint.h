// The server verb codec's point-in-time reconcile: the PITReconQry request
// and its answers, PITReconQryResp (classic) and PITReconQryRespEnh (the
// answer of a server with logical grouping).
#pragma once

#include <cstdint>

class DccVirtualServerSession;
class DString;
struct nfDate;

namespace vserver {

// PITReconQry (0x4A, fixed 44): node ref 4, fsID 8, objType 12, action 13,
// fromDate 14, toDate 21. Outputs may be null. 0, or 136 for a verb shorter
// than its fixed part or a reference outside it; the verb stays the caller's.
int vscuGetPITReconQry(DccVirtualServerSession* sess, uint8_t* verb, DString* node,
                       uint32_t* fsID, uint8_t* objType, uint8_t* action, nfDate* fromDate,
                       nfDate* toDate);

// One answer. Names in the local set; objInfo and baseObjInfo binary.
struct vscuPitReconResp_t {
  uint8_t action = 0;
  const char* hl = nullptr;
  const char* ll = nullptr;
  uint64_t objId = 0;
  uint32_t restoreOrder[5] = {};
  const uint8_t* objInfo = nullptr;
  uint16_t objInfoLength = 0;
  // PITReconQryRespEnh only.
  uint8_t objType = 0;
  uint8_t groupType = 0;
  uint64_t groupObjId = 0;
  uint32_t baseRestoreOrder[5] = {};
  const uint8_t* baseObjInfo = nullptr;
  uint16_t baseObjInfoLength = 0;
};
// PITReconQryResp (0x4B, fixed 61) or, enhanced, PITReconQryRespEnh (0x4C,
// fixed 99): action 4, hl 5, ll 9, objId 13 (high word first), restore
// order 21..40, objInfo 41; the enhanced one adds objType 45, groupType 46,
// groupObjId 47, base restore order 55..74, baseObjInfo 75, 79..98 zero.
// Data in the order hl, ll, objInfo, baseObjInfo. The send's result, or 136
// without a buffer or when the fields do not fit (nothing sent).
int vscuSendPITReconQryResp(DccVirtualServerSession* sess, const vscuPitReconResp_t& resp,
                            bool enhanced);

}  // namespace vserver
