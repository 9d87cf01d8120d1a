// The classic query calls: the caller's older records converted into kvd
// records, the kvd call made, and its answer copied back in the classic
// version's part of the record.
#include <cstring>
#include <string>

#include "common/core/bounded_copy.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "libraries/api/api_constants.h"
#include "libraries/api/api_internal.h"
#include "libraries/api/api_query.h"

namespace {

constexpr size_t kOwnerField = 65;
constexpr size_t kDescrField = 256;
// The classic kinds' kvd answer area: the largest response record.
constexpr size_t kAnswerArea = 5984;

void copyText(char* out, size_t room, const char* in) {
  out[0] = '\0';
  if (in != nullptr) core::copyBounded(out, room, in);
}

// One classic response version: its size and the kvd version read for it.
struct ClassicVersion {
  uint32_t size = 0;
  uint16_t kvdVersion = 0;
};

ClassicVersion classicVersion(const apiQueryBlock* q, uint16_t v) {
  switch (q->kind) {
    case qtArchive: {
      static const uint32_t sizes[] = {VLTAPI_CLASSIC_ARCH_RESP_V1_SIZE, VLTAPI_ARCH_RESP_V2_SIZE,
                                       VLTAPI_ARCH_RESP_SIZE, VLTAPI_ARCH_RESP_SIZE,
                                       VLTAPI_ARCH_RESP_SIZE};
      if (v >= 1 && v <= 5) return {sizes[v - 1], 5};
      return {};
    }
    case qtBackup:
    case qtBackupGroups:
    case qtOpenGroups:
      switch (v) {
        case 1: return {VLTAPI_CLASSIC_BACK_RESP_V1_SIZE, 6};
        case 2: return {VLTAPI_BACK_RESP_V2_SIZE, 6};
        case 4: return {VLTAPI_BACK_RESP_V4_SIZE, 6};
        case 5: return {VLTAPI_BACK_RESP_V5_SIZE, 6};
        case 6: return {VLTAPI_BACK_RESP_V6_SIZE, 6};
        default: return {};  // version 3 is not a classic record
      }
    case qtBackupActive: return v == 1 ? ClassicVersion{VLTAPI_ABACK_RESP_SIZE, 1} : ClassicVersion{};
    case qtMC: {
      // Class records have one layout per version in both forms.
      uint32_t size = apiMcRecordSize(q, v);
      return size != 0 ? ClassicVersion{size, v} : ClassicVersion{};
    }
    case qtFilespace: {
      static const uint32_t sizes[] = {VLTAPI_FS_RESP_V1_SIZE, VLTAPI_FS_RESP_V2_SIZE,
                                       VLTAPI_FS_RESP_V3_SIZE};
      if (v >= 1 && v <= 3) return {sizes[v - 1], 4};
      return {};
    }
    default: return {};
  }
}

bool isBackupKind(uint32_t kind) {
  return kind == qtBackup || kind == qtBackupGroups || kind == qtOpenGroups;
}

// The kvd answer into the classic record: the version's bytes, the object
// name's delimiter left 0, and for backup records the group information
// only when the caller asked for it and the table-of-contents status not at
// all.
void copyBack(uint32_t kind, uint16_t version, uint32_t size, const char* answer, char* out) {
  if (!isBackupKind(kind)) {
    memcpy(out + sizeof version, answer + sizeof version, size - sizeof version);
    if (kind != qtFilespace && kind != qtMC) reinterpret_cast<kvdQryRespArchiveData*>(out)->objName.dirDelimiter = 0;
    return;
  }
  auto* r = reinterpret_cast<kvdQryRespBackupData*>(out);
  const auto* a = reinterpret_cast<const kvdQryRespBackupData*>(answer);
  const uint8_t tocStatus = r->tocStatus;
  const uint32_t request = r->requestGroupInfo;
  const uint16_t numGroupInfo = r->numGroupInfo;
  kvdGroupInfo* groupInfo = r->groupInfo;
  memcpy(out + sizeof version, answer + sizeof version, size - sizeof version);
  r->objName.dirDelimiter = 0;
  if (version >= 5) {
    r->tocStatus = tocStatus;
    r->requestGroupInfo = request;
    r->numGroupInfo = request != 0 ? a->numGroupInfo : numGroupInfo;
    r->groupInfo = request != 0 ? a->groupInfo : groupInfo;
  }
}

}  // namespace

extern "C" {

VLTAPI_EXPORT vltRC_t vltBeginQuery(vltHandle_t handle, uint32_t queryType, void* record) {
  if ((queryType >= qtProxyNodeAuth && queryType <= qtOptions) || queryType == qtTocBackup ||
      queryType > qtProxyNodePeer)
    return 0;
  kvdObjName name{};
  char owner[kOwnerField], descr[kDescrField];
  const auto kvdQuery = static_cast<kvdQueryType>(queryType);
  if (record == nullptr) return kvdBeginQuery(handle, kvdQuery, nullptr);
  switch (queryType) {
    case qtArchive: {
      auto* c = static_cast<vltQryArchiveData*>(record);
      if (int16_t rc = objName2kvdObjName(&name, c->objName); rc != 0) return rc;
      copyText(owner, sizeof owner, c->owner);
      copyText(descr, sizeof descr, c->descr);
      kvdQryArchiveData k{1, &name, owner, c->insDateLowerBound, c->insDateUpperBound,
                          c->expDateLowerBound, c->expDateUpperBound, descr};
      return kvdBeginQuery(handle, kvdQuery, &k);
    }
    case qtBackup: {
      auto* c = static_cast<vltQryBackupData*>(record);
      if (int16_t rc = objName2kvdObjName(&name, c->objName); rc != 0) return rc;
      copyText(owner, sizeof owner, c->owner);
      kvdQryBackupData k{3, &name, owner, c->objState, c->pitDate, 0, 0};
      return kvdBeginQuery(handle, kvdQuery, &k);
    }
    case qtBackupActive: {
      auto* c = static_cast<vltQryABackupData*>(record);
      if (int16_t rc = objName2kvdObjName(&name, c->objName); rc != 0) return rc;
      kvdQryABackupData k{1, &name};
      return kvdBeginQuery(handle, kvdQuery, &k);
    }
    case qtFilespace: {
      auto* c = static_cast<vltQryFSData*>(record);
      std::string fsName = c->fsName != nullptr ? c->fsName : "";
      kvdQryFSData k{1, fsName.c_str()};
      return kvdBeginQuery(handle, kvdQuery, &k);
    }
    case qtBackupGroups:
    case qtOpenGroups: {
      // The classic record carries no token and no file-space id, whatever
      // its version says.
      auto* c = static_cast<vltQryBackupGroups*>(record);
      kvdQryBackupGroups k{c->stVersion, c->groupType, c->fsName, c->owner, c->groupLeaderObjId,
                           c->objType, 0, 0};
      return kvdBeginQuery(handle, kvdQuery, &k);
    }
    default:
      // Classes and proxy nodes come with their kvd calls.
      return kvdBeginQuery(handle, kvdQuery, record);
  }
}

VLTAPI_EXPORT vltRC_t vltGetNextQObj(vltHandle_t handle, DataBlk* block) {
  S_DSANCHOR* a = nullptr;
  apiQueryBlock* q = nullptr;
  int16_t rc = apiNextQObjEntry(handle, block, &a, &q);
  if (rc != 0) return rc;
  if (block->bufferPtr == nullptr) return api::kRcNoBuffer;
  uint16_t version = 0;
  if (block->bufferLen >= sizeof version) memcpy(&version, block->bufferPtr, sizeof version);
  const ClassicVersion cv = classicVersion(q, version);
  if (cv.size == 0) {
    if (!isBackupKind(q->kind) && q->kind != qtArchive && q->kind != qtBackupActive &&
        q->kind != qtFilespace && q->kind != qtMC) {
      if (TR_API) trPrintf(__FILE__, __LINE__, "vltGetNextQObj: invalid type= %d\n", q->kind);
      return api::kRcBadQueryType;
    }
    return api::kRcNoVersion;
  }
  // Checked before the answer is read, so that a short buffer loses nothing.
  if (block->bufferLen < cv.size) return api::kRcSmallBuffer;
  // The caller's bytes go in first: what an answer does not fill stays.
  alignas(8) char answer[kAnswerArea] = {};
  memcpy(answer, block->bufferPtr, cv.size);
  memcpy(answer, &cv.kvdVersion, sizeof cv.kvdVersion);
  if (isBackupKind(q->kind) && version >= 5 &&
      reinterpret_cast<const kvdQryRespBackupData*>(block->bufferPtr)->requestGroupInfo != 0)
    reinterpret_cast<kvdQryRespBackupData*>(answer)->requestGroupInfo = 1;
  DataBlk inner{2, sizeof answer, 0, answer, 0};
  rc = kvdGetNextQObj(handle, &inner);
  if (rc != api::kRcMoreData || inner.numBytes == 0) return rc;
  copyBack(q->kind, version, cv.size, answer, block->bufferPtr);
  block->numBytes = cv.size;
  return rc;
}

VLTAPI_EXPORT vltRC_t vltEndQuery(vltHandle_t handle) { return kvdEndQuery(handle); }

}  // extern "C"
