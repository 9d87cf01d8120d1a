// File spaces of a handle: registration, update and deletion, each followed
// by a reload of the node's server table. API file spaces carry a 12-byte
// marker in front of their information and "API:" in front of their type.
#include <cstring>
#include <string>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/bounded_copy.h"
#include "common/files/corr_table.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/setuid.h"
#include "common/options/client_options.h"
#include "common/verbs/fs_verbs.h"
#include "libraries/api/api_constants.h"
#include "libraries/api/api_internal.h"
#include "libraries/api/api_query.h"

namespace {

constexpr uint8_t kAttrNodeName = 5;
constexpr uint32_t kUpdateInfoBit = 0x04;
constexpr uint32_t kUpdateAcceptedBits = 0x17E;
constexpr uint16_t kCodePageUnicode = 0x7000;
constexpr uint8_t kMarkerRegister = 3;
constexpr uint8_t kMarkerUpdate = 4;

using api::join64;

// The marker, then length bytes of info.
std::string markedInfo(const DSDATA* d, uint8_t writer, const char* info, uint16_t length) {
  const bool nas = strcmp(d->applType, "KVDNAS") == 0;
  std::string out(7, '3');
  out += '\0';
  out += static_cast<char>(writer);
  out += nas ? std::string("\x18\x2D\x03", 3) : std::string("\x0C\xFF\x02", 3);
  out.append(info, length);
  return out;
}

// The anchor of the handle with the event raised and the session checked.
int16_t prepare(vltHandle_t handle, int16_t event, S_DSANCHOR** anchor) {
  int16_t rc = anFindAnchor(handle, anchor);
  if (rc == 0) rc = anRunStateMachine(*anchor, event);
  if (rc != 0) return rc;
  if ((*anchor)->dsData->sess == nullptr) return api::kRcNoSession;
  return static_cast<int16_t>(CheckSession((*anchor)->dsData->sess, 0));
}

corrSInfo_t* findFs(DSDATA* d, const char* fsName) {
  return d->corrTable != nullptr ? d->corrTable->ctFindItem(d->corrTable, 0, fsName) : nullptr;
}

// The answer to the confirming query: one file space, then the end.
int16_t confirmRegistered(DSDATA* d, const char* fsName, bool unicode) {
  Sess_o* sess = d->sess;
  int rc = cuFSQry(sess, sess->sessGetString(kAttrNodeName), fsName, unicode ? 1 : 0);
  if (rc != 0) return static_cast<int16_t>(rc);
  for (int expected : {0, static_cast<int>(api::kRcMoreNone)}) {
    int16_t r = apicuGetFSQryResp(sess, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (r != expected) {
      if (TR_API) trPrintf(__FILE__, __LINE__, "RegisterFS: apicuGetFSQryResp rc = %d\n", r);
      return r;
    }
  }
  return 0;
}

// The size of a file-space record version, 0 for one the query does not take.
uint32_t fsRecordSize(uint16_t version) {
  switch (version) {
    case 1: return VLTAPI_FS_RESP_V1_SIZE;
    case 2: return VLTAPI_FS_RESP_V2_SIZE;
    case 3: return VLTAPI_FS_RESP_V3_SIZE;
    case 4: return VLTAPI_FS_RESP_V4_SIZE;
    default: return 0;
  }
}

// The application's part of a file space's information: behind the API
// marker, or behind the 8-byte record of the client's own file spaces.
struct InfoPart {
  size_t skip = 0;
  bool apiMarked = false;
};
InfoPart infoPart(const uint8_t* info, size_t length) {
  static const uint8_t kSevenThrees[7] = {'3', '3', '3', '3', '3', '3', '3'};
  static const uint8_t kSevenZeros[7] = {0, 0, 0, 0, 0, 0, 0};
  if (length >= VLTAPI_FS_MARKER_LENGTH && memcmp(info, kSevenThrees, 7) == 0)
    return {VLTAPI_FS_MARKER_LENGTH, true};
  if (length >= 8 && memcmp(info, kSevenZeros, 7) == 0) return {8, false};
  return {};
}

}  // namespace

int16_t beginQueryFS(S_DSANCHOR* anchor, kvdQryFSData* record) {
  DSDATA* d = anchor->dsData;
  if (record->fsName == nullptr) return api::kRcBadArgument;
  uint8_t csType = 0;
  if (strcmp(record->fsName, "*") != 0) {
    corrSInfo_t* entry = findFs(d, record->fsName);
    if (entry != nullptr) csType = static_cast<uint8_t>(d->corrTable->ctGetFsCsType(d->corrTable, entry));
  } else {
    csType = d->useUnicode != 0 && d->sess->sessIsUnicodeEnabled() ? 1 : 0;
  }
  if (TR_UNICODE)
    trPrintf(__FILE__, __LINE__, "beginQueryFS: code set %s\n", csType == 1 ? "DS_FS_CS_UCS2" : "DS_FS_CS_MB");
  const char* node = d->sess->sessGetString(kAttrNodeName);
  const char* queryNode = d->sess->sessGetString(38);
  if (queryNode != nullptr && queryNode[0] != '\0') node = queryNode;
  return static_cast<int16_t>(cuFSQry(d->sess, node, record->fsName, csType));
}

int16_t getNextFS(S_DSANCHOR* anchor, DataBlk* block, uint32_t* size, bool* read) {
  if (block == nullptr) return api::kRcNoDataBlk;
  uint16_t version = 0;
  if (block->bufferPtr == nullptr) return api::kRcNoBuffer;
  if (block->bufferLen >= sizeof version) memcpy(&version, block->bufferPtr, sizeof version);
  *size = fsRecordSize(version);
  if (*size == 0) return api::kRcNoVersion;
  if (block->bufferLen < *size) return api::kRcSmallBuffer;
  kvdQryRespFSData r;
  memcpy(&r, block->bufferPtr, *size);
  char type[kFsTypeMax + 1] = "";
  // The whole information: an update stores 500 bytes behind the marker.
  uint8_t info[VLTAPI_FS_INFO_UPDATE_MAX + VLTAPI_FS_MARKER_LENGTH];
  uint16_t infoLength = 0;
  uint64_t occupancy = 0, capacity = 0;
  nfDate backStart{}, backComplete{}, incrImage{}, deletion{};
  uint8_t renameState = 0;
  int unicode = 0;
  *read = true;
  int16_t rc = apicuGetFSQryResp(anchor->dsData->sess, r.fsName, &r.fsID, type, info, sizeof info,
                                 &infoLength, &occupancy, &capacity, &backStart, &backComplete,
                                 &incrImage, &renameState, &unicode, &deletion);
  if (rc != 0) return rc;
  r.occupancy = {static_cast<uint32_t>(occupancy >> 32), static_cast<uint32_t>(occupancy)};
  r.capacity = {static_cast<uint32_t>(capacity >> 32), static_cast<uint32_t>(capacity)};
  const size_t received = infoLength < sizeof info ? infoLength : sizeof info;
  InfoPart part = infoPart(info, received);
  size_t keep = received - part.skip;
  if (keep > sizeof r.fsInfo) keep = sizeof r.fsInfo;
  memcpy(r.fsInfo, info + part.skip, keep);
  r.fsInfolen = static_cast<uint16_t>(keep);
  // Version 1 shows an API file space's type without its prefix.
  const char* shown = type;
  if (version == 1 && part.apiMarked && strncmp(type, "API:", 4) == 0) shown = type + 4;
  core::copyBounded(r.fsType, sizeof r.fsType, shown);
  Date2VltDate(&r.backStartDate, &backStart);
  Date2VltDate(&r.backCompleteDate, &backComplete);
  Date2VltDate(&r.incrImageDate, &incrImage);
  r.bIsUnicode = unicode != 0 ? 1 : 0;
  memcpy(block->bufferPtr, &r, *size);
  return 0;
}

namespace {

}  // namespace

extern "C" {

VLTAPI_EXPORT vltRC_t kvdRegisterFS(vltHandle_t handle, kvdRegFSData* data) {
  S_DSANCHOR* a = nullptr;
  int16_t rc = prepare(handle, evRegisterFS, &a);
  if (rc != 0) return rc;
  if (data == nullptr) return api::kRcBadArgument;
  if (data->stVersion != 1) return api::kRcNoVersion;
  if (data->fsName == nullptr || data->fsName[0] == '\0') return api::kRcNoFsName;
  DSDATA* d = a->dsData;
  if (data->fsName[0] != d->dirDelimiter) return api::kRcBadFsName;
  rc = GetMyFSTable(d);
  if (rc != 0) return rc;
  int16_t result = 0;
  if (findFs(d, data->fsName) != nullptr) {
    result = api::kRcFsExists;
  } else {
    if (data->fsInfoLength > VLTAPI_FS_INFO_REGISTER_MAX) return api::kRcFsInfoTooLong;
    std::string info = markedInfo(d, kMarkerRegister, data->fsInfo, data->fsInfoLength);
    std::string type = data->fsType != nullptr ? data->fsType : "";
    if (strcmp(d->applType, "KVDNAS") != 0) type = "API:" + type;
    const bool unicode = d->useUnicode != 0 && d->sess->sessIsUnicodeEnabled();
    rc = static_cast<int16_t>(cuFSAdd(d->sess, data->fsName, type.c_str(),
                                      reinterpret_cast<const uint8_t*>(info.data()),
                                      static_cast<uint16_t>(info.size()), d->dirDelimiter,
                                      unicode ? kCodePageUnicode : 0, join64(data->capacity),
                                      join64(data->occupancy)));
    if (rc != 0) return rc;
    rc = confirmRegistered(d, data->fsName, unicode);
    if (rc != 0) return rc;
    rc = GetMyFSTable(d);
    if (rc != 0) return rc;
  }
  rc = anFinishStateMachine(a);
  if (rc != 0) return rc;
  // A database application's file space on a server that keeps backup sets
  // as object sets: its queries load no table of contents until its next
  // send ends.
  if (isValidTransparentOBjSet(d->sess) && strncmp(d->applType, "DGX MSSQL", 9) == 0)
    d->SQLinBackup = 1;
  return result;
}

VLTAPI_EXPORT vltRC_t vltRegisterFS(vltHandle_t handle, vltRegFSData* data) {
  if (data == nullptr) return api::kRcBadArgument;
  char name[1025] = "", type[33] = "";
  if (data->fsName != nullptr) core::copyBounded(name, sizeof name, data->fsName);
  if (data->fsType != nullptr) core::copyBounded(type, sizeof type, data->fsType);
  kvdRegFSData copy;
  memset(&copy, 0, sizeof copy);
  copy.stVersion = 1;
  copy.fsName = data->fsName != nullptr ? name : nullptr;
  copy.fsType = type;
  copy.occupancy = data->occupancy;
  copy.capacity = data->capacity;
  copy.fsInfoLength = data->fsInfoLength;
  memcpy(copy.fsInfo, data->fsInfo,
         data->fsInfoLength < sizeof copy.fsInfo ? data->fsInfoLength : sizeof copy.fsInfo);
  return kvdRegisterFS(handle, &copy);
}

VLTAPI_EXPORT vltRC_t kvdDeleteFS(vltHandle_t handle, const char* fsName, uint8_t repository) {
  S_DSANCHOR* a = nullptr;
  int16_t rc = anFindAnchor(handle, &a);
  if (rc == 0) rc = anRunStateMachine(a, evDeleteFS);
  if (rc != 0) return rc;
  if (!psGetpswdA()) return api::kRcNoPasswordAccess;
  DSDATA* d = a->dsData;
  if (d->sess == nullptr) return api::kRcNoSession;
  rc = static_cast<int16_t>(CheckSession(d->sess, 0));
  if (rc != 0) return rc;
  if (repository != 1 && repository != 10 && repository != 11) return api::kRcBadRepository;
  corrSInfo_t* entry = fsName != nullptr ? findFs(d, fsName) : nullptr;
  uint32_t id = entry != nullptr ? d->corrTable->ctGetfsID(d->corrTable, entry) : 0;
  if (id == 0) return api::kRcFsNotFoundDelete;
  rc = static_cast<int16_t>(cuFSDel(d->sess, id, repository));
  if (rc != 0) return rc;
  rc = GetMyFSTable(d);
  // An empty list after the last file space went is no failure.
  if (rc != 0 && rc != api::kRcNoMatch) return rc;
  return anFinishStateMachine(a);
}

VLTAPI_EXPORT vltRC_t vltDeleteFS(vltHandle_t handle, const char* fsName, uint8_t repository) {
  std::string name = fsName != nullptr ? fsName : "";
  return kvdDeleteFS(handle, fsName != nullptr ? name.c_str() : nullptr, repository);
}

VLTAPI_EXPORT vltRC_t kvdUpdateFS(vltHandle_t handle, const char* fsName, kvdFSUpd* update,
                                  uint32_t fsUpdAct) {
  S_DSANCHOR* a = nullptr;
  int16_t rc = prepare(handle, evUpdateFS, &a);
  if (rc != 0) return rc;
  if (update == nullptr) return api::kRcBadArgument;
  if (update->stVersion != 1) return api::kRcNoVersion;
  if ((fsUpdAct & kUpdateAcceptedBits) == 0) return api::kRcNoUpdateBit;
  DSDATA* d = a->dsData;
  rc = GetMyFSTable(d);
  if (rc != 0) return rc;
  corrSInfo_t* entry = fsName != nullptr ? findFs(d, fsName) : nullptr;
  if (entry == nullptr) return api::kRcFsNotFoundUpdate;
  uint32_t id = d->corrTable->ctGetfsID(d->corrTable, entry);
  uint8_t csType = static_cast<uint8_t>(d->corrTable->ctGetFsCsType(d->corrTable, entry));
  std::string info;
  if ((fsUpdAct & kUpdateInfoBit) != 0) {
    if (update->fsInfoLength > VLTAPI_FS_INFO_UPDATE_MAX) return api::kRcFsInfoTooLong;
    info = markedInfo(d, kMarkerUpdate, update->fsInfo, update->fsInfoLength);
  }
  const uint64_t capacity = join64(update->capacity), occupancy = join64(update->occupancy);
  rc = static_cast<int16_t>(cuFSUpd(d->sess, id, static_cast<uint16_t>(fsUpdAct & 0xFFFF), nullptr,
                                    update->fsType, reinterpret_cast<const uint8_t*>(info.data()),
                                    static_cast<uint16_t>(info.size()), &capacity, &occupancy,
                                    nullptr, csType));
  if (rc != 0) return rc;
  return anFinishStateMachine(a);
}

VLTAPI_EXPORT vltRC_t vltUpdateFS(vltHandle_t handle, const char* fsName, vltFSUpd* update,
                                  uint32_t fsUpdAct) {
  if (update == nullptr) return api::kRcBadArgument;
  std::string name = fsName != nullptr ? fsName : "";
  char type[33] = "";
  if (update->fsType != nullptr) core::copyBounded(type, sizeof type, update->fsType);
  kvdFSUpd copy;
  memset(&copy, 0, sizeof copy);
  copy.stVersion = 1;
  copy.fsType = type;
  copy.occupancy = update->occupancy;
  copy.capacity = update->capacity;
  if ((fsUpdAct & kUpdateInfoBit) != 0) {
    copy.fsInfoLength = update->fsInfoLength;
    memcpy(copy.fsInfo, update->fsInfo,
           update->fsInfoLength < sizeof copy.fsInfo ? update->fsInfoLength : sizeof copy.fsInfo);
  }
  return kvdUpdateFS(handle, fsName != nullptr ? name.c_str() : nullptr, &copy, fsUpdAct);
}

}  // extern "C"
