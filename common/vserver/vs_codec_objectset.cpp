// The object-set verbs of the server verb codec.
// Incomplete: the file-space answer and the least of the set answer exist;
// the volume records and the other object-set verbs come with the
// backup-set server.
#include <cstring>

#include "common/core/byte_buffer.h"
#include "common/core/dates.h"
#include "common/platform/big_endian.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_codec_fields.h"
#include "common/vserver/vs_session.h"
#include "common/vserver/vserver_constants.h"

using namespace vserver;

namespace {

constexpr uint32_t kFSQryRespEnhanced = 0xB5;
constexpr uint32_t kFSQryRespEnhancedFixed = 76;
constexpr uint8_t kFieldFsNameLocal = 5;
constexpr uint8_t kFieldLocal = 11;
constexpr uint8_t kLocalCS = 21;
constexpr uint32_t kObjectSetInsNorm = 0x1100;
constexpr uint32_t kObjectSetInsNormFixed = 122;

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
  if (fsID != nullptr) SetFour(v + 8, *fsID);
  if (int rc = answer.appendString(12, kFieldLocal, kLocalCS, fsType); rc != 0) return rc;
  uint32_t infoLength = fsInfo != nullptr && fsInfoLength != nullptr ? *fsInfoLength : 0;
  if (verbs::appendBinary(answer.build(), 16, fsInfo, infoLength) != 0) return kVsRcSessionError;
  if (dirDelimiter != nullptr) v[20] = static_cast<uint8_t>(*dirDelimiter);
  if (codePage != nullptr) SetTwo(v + 21, *codePage);
  if (backStartDate != nullptr) memcpy(v + 23, backStartDate, sizeof(nfDate));
  if (backCompleteDate != nullptr) memcpy(v + 30, backCompleteDate, sizeof(nfDate));
  if (incrImageDate != nullptr) memcpy(v + 53, incrImageDate, sizeof(nfDate));
  if (fsRenameState != nullptr) v[60] = *fsRenameState;
  return answer.send(kFSQryRespEnhanced);
}

int DccVirtualServerCU::vscuSendObjectSetQueryResp(DccVirtualServerSession* sess,
                                                    const vscuObjectSetQueryResp_t& r) {
  VsAnswer answer(sess, true);
  if (int rc = answer.begin(kObjectSetInsNormFixed, kObjectSetInsNormFixed, kVsRcSessionError);
      rc != 0)
    return rc;
  uint8_t* v = answer.verb();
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
  SetFour(v + 58, static_cast<uint32_t>(r.objId >> 32));
  SetFour(v + 62, static_cast<uint32_t>(r.objId));
  v[82] = r.protocol;
  v[83] = r.dataType;
  SetFour(v + 84, static_cast<uint32_t>(r.baseObjId >> 32));
  SetFour(v + 88, static_cast<uint32_t>(r.baseObjId));
  v[96] = r.baseDataType;
  return answer.send(kObjectSetInsNorm);
}
