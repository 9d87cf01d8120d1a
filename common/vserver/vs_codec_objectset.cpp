// The object-set verbs of the server verb codec.
// Incomplete: the file-space answer and the least of the set answer exist;
// the volume records and the other object-set verbs come with the
// backup-set server.
#include <cstring>

#include "common/core/byte_buffer.h"
#include "common/core/dates.h"
#include "common/core/dstring.h"
#include "common/platform/big_endian.h"
#include "common/verbs/field_encoding.h"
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
constexpr uint32_t kFSObjectSetQry = 0xBA;
constexpr uint32_t kFSObjectSetQryFixed = 49;
constexpr uint32_t kObjectNoQueryRestore = 0x1600;
constexpr uint32_t kObjectNoQueryRestoreFixed = 105;
constexpr uint32_t kEndObjectNoQueryRestore = 0x1700;
constexpr uint32_t kEndObjectNoQueryRestoreFixed = 29;
constexpr uint8_t kObjTypeAnyWire = 5;
constexpr uint8_t kObjTypeAny = 0xFF;

// A name of a request with its wildcard codes turned back into '*' and '?'.
int decodedString(const verbs::VerbView& view, uint32_t refOffset, uint8_t kind, uint8_t cs,
                  std::string* out) {
  DString text;
  if (int rc = vsExtractString(view, refOffset, kind, cs, &text); rc != 0) return rc;
  const char* s = text.getAsString();
  std::string work(s != nullptr ? s : "");
  work.push_back('\0');
  cuDecode(work.data());
  out->assign(work.c_str());
  return 0;
}

// Into a character field of size bytes, the terminator included: false when
// the text does not fit.
bool intoField(const std::string& text, char* field, size_t size) {
  if (text.size() >= size) return false;
  memcpy(field, text.c_str(), text.size() + 1);
  return true;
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

int DccVirtualServerCU::vscuGetObjectSetFsQueryRequest(DccVirtualServerSession* sess,
                                                        uint8_t* verb, DString* node,
                                                        DString* fsName, DString* objectSetName,
                                                        uint8_t* volType, uint8_t* dataType,
                                                        int* tagged) {
  VsHandBack back{sess, verb};
  if (verb == nullptr || vsVerbCode(verb) != kFSObjectSetQry) return kVsRcSessionError;
  verbs::VerbView view;
  if (vsOpenChecked(verb, kFSObjectSetQryFixed, {{4}, {8}, {12}}, &view) != 0)
    return kVsRcSessionError;
  const uint8_t cs = sess->sessGetUint8(vsSessCodePage);
  if (int rc = vsExtractString(view, 4, kFieldName, cs, node); rc != 0) return rc;
  if (fsName != nullptr) {
    std::string name;
    if (int rc = decodedString(view, 8, kFieldFsNameLocal, cs, &name); rc != 0) return rc;
    *fsName = name.c_str();
  }
  if (int rc = vsExtractString(view, 12, kFieldName, cs, objectSetName); rc != 0) return rc;
  vsPut(volType, verb[16]);
  vsPut(dataType, verb[17]);
  vsPut(tagged, 0);
  return 0;
}

int DccVirtualServerCU::vscuGetObjectNoQueryRestoreRequest(DccVirtualServerSession* sess,
                                                            uint8_t* verb,
                                                            ObjectNoQueryRestoreData* data) {
  VsHandBack back{sess, verb};
  if (data == nullptr || verb == nullptr || vsVerbCode(verb) != kObjectNoQueryRestore)
    return kVsRcSessionError;
  data->status = 0;
  verbs::VerbView view;
  if (vsOpenChecked(verb, kObjectNoQueryRestoreFixed, {{21}, {26}, {30}, {35}, {39}, {43}},
                    &view) != 0)
    return kVsRcSessionError;
  const uint8_t cs = sess->sessGetUint8(vsSessCodePage);
  std::string setName, node, owner, fs, hl, ll;
  DString text;
  auto plain = [&](uint32_t ref, uint8_t kind, std::string* out) {
    int rc = vsExtractString(view, ref, kind, cs, &text);
    if (rc == 0) out->assign(text.getAsString() != nullptr ? text.getAsString() : "");
    return rc;
  };
  int rc = plain(21, kFieldName, &setName);
  if (rc == 0) rc = plain(26, kFieldName, &node);
  if (rc == 0) rc = plain(30, kFieldOwner, &owner);
  if (rc == 0) rc = decodedString(view, 35, kFieldFsNameLocal, cs, &fs);
  if (rc == 0) rc = decodedString(view, 39, kFieldHl, cs, &hl);
  if (rc == 0) rc = decodedString(view, 43, kFieldLl, cs, &ll);
  if (rc != 0) return rc;
  ObjectNoQueryRestoreData d{};
  if (!intoField(setName, d.objectSetName, sizeof d.objectSetName) ||
      !intoField(node, d.node, sizeof d.node) || !intoField(owner, d.owner, sizeof d.owner) ||
      !intoField(fs, d.fsName, sizeof d.fsName) || !intoField(hl, d.hl, sizeof d.hl) ||
      !intoField(ll, d.ll, sizeof d.ll))
    return kVsRcSessionError;
  d.objType = verb[34] == kObjTypeAnyWire ? kObjTypeAny : verb[34];
  d.lastRequested = verb[64];
  d.dataType = verb[69];
  *data = d;
  return 0;
}

int DccVirtualServerCU::vscuSendEndObjectNoQueryResp(DccVirtualServerSession* sess,
                                                     uint8_t reason) {
  VsAnswer answer(sess, true);
  if (int rc = answer.begin(kEndObjectNoQueryRestoreFixed, kEndObjectNoQueryRestoreFixed,
                            kVsRcSessionError);
      rc != 0)
    return rc;
  answer.verb()[12] = reason;
  return answer.send(kEndObjectNoQueryRestore);
}
