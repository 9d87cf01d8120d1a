// The object-set verbs of the server verb codec.
// Incomplete: only the file-space answer exists; the volume records and the
// other object-set verbs come with the backup-set server.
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
