// The delete of one stored object inside the caller's transaction: an
// archive copy or a backup version by its id, or a name's backup object in
// a copy group. A delete the server takes counts as an object of the
// transaction.
#include <cstring>

#include "common/comm/session.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/verbs/archive_verbs.h"
#include "common/verbs/backup_maint.h"
#include "common/verbs/retrieval_verbs.h"
#include "libraries/api/api_constants.h"
#include "libraries/api/api_internal.h"
#include "libraries/api/api_send.h"

namespace {

constexpr uint8_t kFuncObjectDelete = 18;
constexpr uint8_t kRepositoryArchive = 10;
constexpr uint8_t kRepositoryBackup = 11;

using api::join64;

const char* delTypeName(uint32_t t) {
  switch (t) {
    case dtArchive: return "dtArchive";
    case dtBackup: return "dtBackup";
    case dtBackupID: return "dtBackupID";
    default: return "unknown";
  }
}

int16_t deleteByName(DSDATA* d, kvdObjName* name, uint32_t copyGroup) {
  if (name == nullptr) return api::kRcBadArgument;
  name->dirDelimiter = d->dirDelimiter;
  if (int16_t rc = checkDirDel(name); rc != 0) return rc;
  const char* fs = name->fs[0] != '\0' ? name->fs : "/";
  corrSInfo_t* entry = d->corrTable != nullptr ? d->corrTable->ctFindItem(d->corrTable, 0, fs) : nullptr;
  if (entry == nullptr) return api::kRcFsNotFoundUpdate;
  if (copyGroup == 0) return api::kRcCopyGroupZero;
  fileSpec_t* spec = fmNewFileSpec(name->fs, name->hl, name->ll);
  if (spec == nullptr) return api::kRcNoMemory;
  fmSetfsID(spec, d->corrTable->ctGetfsID(d->corrTable, entry));
  fmSetFsCsType(spec, static_cast<uint8_t>(d->corrTable->ctGetFsCsType(d->corrTable, entry)));
  int rc = cuBackDel(d->sess, spec, name->objType, copyGroup);
  fmDeleteFileSpec(spec);
  return static_cast<int16_t>(rc);
}

}  // namespace

extern "C" {

VLTAPI_EXPORT vltRC_t kvdDeleteObj(vltHandle_t handle, kvdDelType delType, kvdDelInfo delInfo) {
  S_DSANCHOR* a = nullptr;
  int16_t rc = anFindAnchor(handle, &a);
  if (rc == 0) rc = anRunStateMachine(a, evDeleteObj);
  if (rc != 0) return rc;
  DSDATA* d = a->dsData;
  const uint32_t type = static_cast<uint32_t>(delType);
  if (TR_API) trPrintf(__FILE__, __LINE__, "vltDeleteObj ENTRY: handle %d type %s\n", static_cast<int>(handle), delTypeName(type));
  if (d->sess == nullptr || txnOf(d) == nullptr) return api::kRcSequence;
  switch (type) {
    case dtArchive:
      if (delInfo.archInfo.stVersion != 1) return api::kRcNoVersion;
      rc = static_cast<int16_t>(d->sess->sessTestFuncMap(kFuncObjectDelete)
                                    ? cuObjectDel(d->sess, kRepositoryArchive, join64(delInfo.archInfo.objId))
                                    : cuArchDel(d->sess, join64(delInfo.archInfo.objId)));
      break;
    case dtBackupID:
      if (delInfo.backIDInfo.stVersion != 1) return api::kRcNoVersion;
      rc = static_cast<int16_t>(cuObjectDel(d->sess, kRepositoryBackup, join64(delInfo.backIDInfo.objId)));
      break;
    case dtBackup:
      if (delInfo.backInfo.stVersion != 1) return api::kRcNoVersion;
      rc = deleteByName(d, delInfo.backInfo.objName, delInfo.backInfo.copyGroup);
      break;
    default:
      return api::kRcDelType;
  }
  if (rc != 0) return rc;
  txnOf(d)->objCount++;
  return anFinishStateMachine(a);
}

VLTAPI_EXPORT vltRC_t vltDeleteObj(vltHandle_t handle, kvdDelType delType, vltDelInfo delInfo) {
  kvdDelInfo inner;
  memset(&inner, 0, sizeof inner);
  kvdObjName name{};
  switch (static_cast<uint32_t>(delType)) {
    case dtBackup:
      if (delInfo.backInfo.objName != nullptr) {
        if (int16_t rc = objName2kvdObjName(&name, delInfo.backInfo.objName); rc != 0) return rc;
        inner.backInfo.objName = &name;
      }
      inner.backInfo.copyGroup = delInfo.backInfo.copyGroup;
      break;
    case dtArchive:
    case dtBackupID:
      inner.archInfo.objId = delInfo.archInfo.objId;
      break;
    default:
      return api::kRcDelType;
  }
  inner.archInfo.stVersion = 1;
  return kvdDeleteObj(handle, delType, inner);
}

}  // extern "C"
