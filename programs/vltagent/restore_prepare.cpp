#include "programs/vltagent/restore_prepare.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/comm/session.h"
#include "common/core/common_startup.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/core/operand_parse.h"
#include "common/core/timers.h"
#include "common/core/tracked_memory.h"
#include "common/files/client_corr_table.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/restore_controller.h"
#include "common/platform/plugin_table.h"
#include "common/restore/image_nas_restores.h"
#include "common/restore/restore_spec.h"
#include "common/sources/mail_front.h"
#include "common/sources/nas_object.h"
#include "common/sources/nas_records.h"
#include "common/sources/staging_directory.h"
#include "common/sources/vm_offload.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/agent_state.h"
#include "programs/vltagent/restore_handler.h"
#include "programs/vltagent/status_output.h"

namespace {

constexpr uint8_t kTypeNasImage = 20;
constexpr uint8_t kTypeNasFiles = 22;
constexpr uint16_t kNasAttribLength = 255;
constexpr uint8_t kTypeMailDbRecover = 27;
constexpr uint8_t kPreserveComplete = 2;
constexpr int kMailMessageSize = 2303;
constexpr size_t kVmPathSize = 1025;
constexpr func_t kFuncDirectoryDb = 17;
constexpr uint32_t kDirectoryDbObjType = 0x400000;
constexpr int kReasonRestoreStopped = 23;
constexpr int kRcDirectoryDbStopped = 14;
constexpr size_t kResultPathSize = 1280;

void copyText(char* to, size_t room, const std::string& from) {
  size_t n = from.size() < room - 1 ? from.size() : room - 1;
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

bool empty(const char* s) { return s == nullptr || s[0] == '\0'; }

char* poolCopy(int pool, const std::string& text) { return mpStrDup(pool, text.c_str()); }

}  // namespace

void FreeNasRestoreChain(void* chain) {
  auto* entry = static_cast<piNasRestoreEntry_t*>(chain);
  while (entry != nullptr) {
    piNasRestoreEntry_t* next = entry->next;
    std::free(entry);
    entry = next;
  }
}

int PrepareNasOn(nasObject_t* nas, uint64_t objId, const char* fsName, const char* destination,
                 PrivDiRestData_t* data, RestoreSpec_t* spec, const dicu::diRestoreRequest& req,
                 uint8_t restoreType) {
  if (nas == nullptr) return agent::kRcNoNasObject;
  piNasGetQueryRespOut& block = nas->queryResp;
  std::memset(&block, 0, sizeof block);
  std::memcpy(block.objInfo, req.objInfo.data(),
              req.objInfo.size() < kNasAttribLength ? req.objInfo.size() : kNasAttribLength);
  block.objInfoLen = kNasAttribLength;
  block.objIdHi = static_cast<uint32_t>(objId >> 32);
  block.objIdLo = static_cast<uint32_t>(objId);
  block.sizeEstimateHi = static_cast<uint32_t>(data->imageSize >> 32);
  block.sizeEstimateLo = static_cast<uint32_t>(data->imageSize);
  if (fsName == nullptr || fsName[0] == '\0') return agent::kRcFsMismatch;

  std::string hl = restoreType == kTypeNasImage ? "/NAS" : req.hl;
  std::string ll = restoreType == kTypeNasImage ? "/IMAGE" : req.ll;
  copyText(block.fsName, sizeof block.fsName, fsName);
  copyText(block.hlName, sizeof block.hlName, hl);
  copyText(block.llName, sizeof block.llName, ll);
  block.objState = req.objState;
  fileSpec_t* source = fmNewFileSpec(fsName, hl.c_str(), ll.c_str());
  const char* destFs = destination != nullptr && destination[0] != '\0' ? destination : fsName;
  fileSpec_t* dest = fmNewFileSpec(destFs, hl.c_str(), ll.c_str());
  if (source == nullptr || dest == nullptr) {
    if (source != nullptr) fmDeleteFileSpec(source);
    if (dest != nullptr) fmDeleteFileSpec(dest);
    return agent::kRcNoMemory;
  }
  if (spec->fileSpec != nullptr) fmDeleteFileSpec(spec->fileSpec);
  if (spec->destFileSpec != nullptr) fmDeleteFileSpec(spec->destFileSpec);
  spec->fileSpec = source;
  spec->destFileSpec = dest;
  spec->frontObj = nas;

  if (restoreType == kTypeNasFiles) {
    uint8_t code = req.vltObjectType == 1 ? 1 : req.vltObjectType == 2 ? 2 : 0;
    auto* entry = static_cast<piNasRestoreEntry_t*>(std::calloc(1, sizeof(piNasRestoreEntry_t)));
    if (entry == nullptr) return agent::kRcNoMemory;
    entry->fsId = req.fsID;
    entry->objType = code;
    copyText(entry->hlName, sizeof entry->hlName, req.hl);
    copyText(entry->llName, sizeof entry->llName, req.ll);
    entry->objIdHi = static_cast<uint32_t>(objId >> 32);
    entry->objIdLo = static_cast<uint32_t>(objId);
    entry->objState = req.objState;
    entry->tocSetToken = req.tocSetToken;
    auto** tail = reinterpret_cast<piNasRestoreEntry_t**>(&data->nasChain);
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = entry;
    nas->restoreChain = data->nasChain;
    data->nasObject = nas;
  }
  return 0;
}

int PrepareForNasRestore(Sess_o*, const char*, uint64_t objId, const char* fsName,
                         const char* destination, PrivDiRestData_t* data, RestoreSpec_t* spec,
                         const dicu::diRestoreRequest& req, uint8_t restoreType) {
  return PrepareNasOn(agent::connectionMarks().nas, objId, fsName, destination, data, spec, req,
                      restoreType);
}

int PrepareMailRestore(Sess_o* sess, PrivDiRestData_t* data, RestoreSpec_t* spec,
                       dicu::diRestoreRequest& req, uint8_t restoreType, int replaceMode) {
  if (data->vdm == nullptr) {
    int rc = 0;
    std::string cfg = req.vdmCfgPath;
    vdmObject_t* vdm = new_VdmObject(sess, cfg.data(), &rc);
    if (vdm == nullptr) return rc != 0 ? rc : agent::kRcNoMemory;
    char message[kMailMessageSize] = "";
    rc = vdmOpen(vdm, sizeof message, message);
    if (rc != 0) {
      delete_VdmObject(vdm);
      return rc;
    }
    data->vdm = vdm;
  }
  if (data->vdmList == nullptr) {
    data->vdmList = new_LinkedList(nullptr, data->memPool);
    if (data->vdmList == nullptr) return agent::kRcNoMemory;
  }
  spec->frontObj = data->vdm;
  spec->vdmParm5 = data->vdmList;
  spec->vdmParm1 = restoreType == kTypeMailDbRecover ? 1 : static_cast<int32_t>(req.actionType);
  spec->vdmParm2 = req.bActivatedb;
  spec->vdmParm3 = req.bApplyLogs;
  spec->vdmParm4 = replaceMode != 3 ? 1 : 0;

  std::string name = req.hl.empty() ? req.ll : req.hl + "/" + req.ll;
  fileSpec_t* source = parseVdmOperand(name.c_str());
  if (source == nullptr) return agent::kRcNoMemory;
  if (spec->fileSpec != nullptr) fmDeleteFileSpec(spec->fileSpec);
  spec->fileSpec = source;
  // Actions 7 and 10 name the destination's form by its ending.
  if (spec->vdmParm1 == 7 || spec->vdmParm1 == 10) {
    req.destination += "/";
    req.destination += req.preservePath == kPreserveComplete ? "==" : "=";
  }
  if (!req.destination.empty()) {
    fileSpec_t* dest = parseVdmOperand(req.destination.c_str());
    if (dest == nullptr) return agent::kRcNoMemory;
    if (spec->destFileSpec != nullptr) fmDeleteFileSpec(spec->destFileSpec);
    spec->destFileSpec = dest;
  }

  auto* db = static_cast<vdmRestoreDb_t*>(mpAlloc(data->memPool, sizeof(vdmRestoreDb_t)));
  if (db == nullptr) return agent::kRcNoMemory;
  std::memset(db, 0, sizeof *db);
  db->restoreType = spec->vdmParm1;
  db->dbName = poolCopy(data->memPool, name);
  db->newName = req.destination.empty() ? nullptr : poolCopy(data->memPool, req.destination);
  if (!req.qryRespData.empty()) {
    void* bytes = mpAlloc(data->memPool, req.qryRespData.size());
    if (bytes == nullptr) return agent::kRcNoMemory;
    std::memcpy(bytes, req.qryRespData.data(), req.qryRespData.size());
    db->backupData = static_cast<vdmqryRespBackupData*>(bytes);
  }
  db->names[0] = poolCopy(data->memPool, req.altKelbaseDbName);
  db->names[1] = poolCopy(data->memPool, req.altKelbaseDbPath);
  db->names[2] = poolCopy(data->memPool, req.altKelbasedbLogPath);
  db->names[3] = poolCopy(data->memPool, req.altKelbasedbContPath);
  db->values[0] = req.bInplace;
  db->values[1] = (req.bLockGroup != 0 ? 1 : 0) | (req.bIsolateGroup != 0 ? 2 : 0);
  if (db->dbName == nullptr || db->names[0] == nullptr || db->names[1] == nullptr ||
      db->names[2] == nullptr || db->names[3] == nullptr ||
      data->vdmList->InsertAtBottom(data->vdmList, db) == nullptr)
    return agent::kRcNoMemory;
  if (TR_VDM)
    trPrintf(__FILE__, __LINE__, "diRestore inserting '%s'\n destination '%s', action %d\n",
             db->dbName, req.destination.c_str(), db->restoreType);
  return 0;
}

int PrepareVmRestore(Sess_o* sess, PrivDiRestData_t* data, RestoreSpec_t* spec,
                     const dicu::diRestoreRequest& req) {
  spec->fsName = poolCopy(spec->memPool, req.fsName);
  spec->groupRestore = 1;
  spec->pick = 1;
  spec->pickGroup = 1;
  spec->preservePath = 0;
  fileSpec_t* source = fmNewFileSpec(req.fsName.c_str(), "\\KVD\\VMFULL\\", req.ll.c_str());
  if (source == nullptr || spec->fsName == nullptr) {
    if (source != nullptr) fmDeleteFileSpec(source);
    return agent::kRcNoMemory;
  }
  if (fmSetVolume(source, req.fsName.c_str()) != 0) {
    fmDeleteFileSpec(source);
    return agent::kRcNoMemory;
  }
  if (spec->fileSpec != nullptr) fmDeleteFileSpec(spec->fileSpec);
  spec->fileSpec = source;
  spec->corrTable = data->corrTable;
  char path[kVmPathSize] = {};
  size_t n = req.destination.size() < kVmPathSize - 1 ? req.destination.size() : kVmPathSize - 1;
  std::memcpy(path, req.destination.data(), n);
  int rc = vmGetRestoreDestination(sess, req.ll.c_str(), path, 0);
  if (rc != 0) return rc;
  fileSpec_t* dest = parseDestOperand(source, path, spec->memPool);
  if (dest == nullptr || empty(dest->fs)) {
    if (dest != nullptr) fmDeleteFileSpec(dest);
    return agent::kRcBadDestination;
  }
  fmSetFileName(dest, "");
  if (spec->destFileSpec != nullptr) fmDeleteFileSpec(spec->destFileSpec);
  spec->destFileSpec = dest;
  spec->pickedGroupID.hi = static_cast<uint32_t>(req.versId >> 32);
  spec->pickedGroupID.lo = static_cast<uint32_t>(req.versId);
  if (!req.groupPathName.empty()) spec->groupName = poolCopy(spec->memPool, req.groupPathName);
  return 0;
}

int PrepareForSnapshotRest(Sess_o*, RestoreSpec_t* spec, fileSpec_t* source, fileSpec_t*,
                           PrivDiRestData_t* data, agent::RestoreRunner* runner,
                           int instantRestore) {
  if (source == nullptr || runner == nullptr) return -1;
  corrCTable_t* table = runner->clientCorrTable();
  if (table == nullptr) return -1;
  ctEntry_p entry = table->ctFindItem(table, nullptr, source->fs, nullptr);
  if (entry == nullptr) return -1;
  const char* server = table->ctGetRemoteServer(table, entry);
  const char* volume = table->ctGetRemoteVolume(table, entry);
  const char* exportPath = table->ctGetRemoteExportPath(table, entry);
  if (TR_GENERAL)
    trPrintf(__FILE__, __LINE__,
             "%s(): Information derived from input filespec: <%s> Remote Server: <%s> Remote "
             "Volume: <%s> Export Path: <%s>.\n",
             "PrepareForSnapshotRest", source->fs, server != nullptr ? server : "",
             volume != nullptr ? volume : "", exportPath != nullptr ? exportPath : "");
  // Only an instant restore of a whole volume goes without the file copy.
  bool wholeVolume = empty(source->hl) && source->ll != nullptr &&
                     std::strcmp(source->ll, "/*") == 0;
  spec->fileCopyRequest = !wholeVolume || instantRestore == 0 ? 1 : 0;
  if (empty(spec->description)) {
    // The names as the request gave them, one delimiter between them.
    std::string name = data->fsName == "/" ? std::string() : data->fsName;
    for (const std::string* part : {&data->hl, &data->ll}) {
      std::string piece = *part;
      if (!name.empty() && name.back() == '/' && !piece.empty() && piece[0] == '/')
        piece.erase(0, 1);
      name += piece;
    }
    uint32_t provider = runner->snapshotProvider();
    if (provider != 0) {
      char providerName[64] = {};
      piGetSnapProviderStr(provider, providerName);
      name += " using ";
      name += providerName;
      name += " Snapshot Provider";
    }
    spec->description = poolCopy(spec->memPool, name);
    if (spec->description == nullptr) return agent::kRcNoMemory;
  }
  return 0;
}

int diRestoreNTDSDatabase(Sess_o* serverSess, Sess_o* agentSess, fileSpec_t* source, char*,
                          uint64_t, uint8_t, uint8_t snapshotRestore, nfDate pitDate, uint32_t,
                          char* resultPath) {
  if (source == nullptr) return agent::kRcNoMemory;
  std::string sub = std::string("NTDS/") + agent::kNtdsStagingSubDir;
  char* staging = nullptr;
  int rc = baGetStagingDirectory(sub.c_str(), 0, &staging);
  if (rc != 0) return rc;
  std::string stagingDir = staging;
  vltFree(staging, __FILE__, __LINE__);
  std::string file = stagingDir + "/ntds.dit";
  auto giveBack = [&] {
    if (resultPath == nullptr) return;
    size_t n = file.size() < kResultPathSize - 1 ? file.size() : kResultPathSize - 1;
    std::memcpy(resultPath, file.data(), n);
    resultPath[n] = '\0';
  };
  struct stat st {};
  if (stat(file.c_str(), &st) == 0) {
    if (TR_GENERAL)
      trPrintf(__FILE__, __LINE__, "%s(): NTDS file '%s' exists locally. Skip database restore.\n",
               "diRestoreNTDSDatabase", file.c_str());
    giveBack();
    return 0;
  }
  PrivDiRestData_t* data = nullptr;
  if (Initialize(serverSess, agentSess, &data) == nullptr) {
    giveBack();
    return agent::kRcNoMemory;
  }
  data->statusOutput->ccSetQuietMode(1);
  data->statusOutput->ccSetQueryADRest(1);
  if (DccRestoreGlobalData* shared = data->controller->getRestGlobalDataObject()) {
    shared->replaceMode = 4;
    shared->replaceAnswer = 2;
  }
  RestoreSpec_t* spec = new_RestoreSpec(data->memPool);
  rc = spec == nullptr ? agent::kRcNoMemory : 0;
  if (rc == 0) {
    data->current = spec;
    spec->initDefaultSpec(spec, serverSess, nullptr, nullptr, kFuncDirectoryDb, 1);
    std::string into = stagingDir + "/";
    fileSpec_t* dest = parseDestOperand(source, into.c_str(), spec->memPool);
    fileSpec_t* from = fmCopyFileSpec(source);
    if (dest == nullptr || from == nullptr) {
      if (dest != nullptr) fmDeleteFileSpec(dest);
      if (from != nullptr) fmDeleteFileSpec(from);
      rc = agent::kRcNoMemory;
    } else {
      fmSetFileName(dest, "");
      spec->fileSpec = from;
      spec->destFileSpec = dest;
      spec->func = kFuncDirectoryDb;
      spec->specType = kDirectoryDbObjType;
      spec->fsName = source->fs != nullptr ? mpStrDup(spec->memPool, source->fs) : nullptr;
      spec->corrTable = data->corrTable;
      nfDate none{};
      spec->pitDate = pitDate;
      spec->pitDateSet = std::memcmp(&pitDate, &none, sizeof none) != 0 ? 1 : 0;
      spec->localCopyKind = snapshotRestore;
      spec->groupRestore = 1;
      spec->pickedGroupID = dsStruct64_t{0, 0};
    }
  }
  if (rc == 0) {
    dsStartTimer(data->timer, 1);
    rc = data->controller->addRequest(spec, 0);
    if (rc == 0) {
      data->current = nullptr;
      rc = data->controller->addRequest(nullptr, 1);
    }
    if (rc == 0) {
      data->controller->boolRequest(kRcSetInputComplete);
      rc = data->controller->waitTillComplete();
    }
    if (rc == kReasonRestoreStopped) rc = kRcDirectoryDbStopped;
    if (rc == 0) dsSaveKvdTempFileOrDir(file.c_str());
  }
  giveBack();
  if (data->current != nullptr) delete_RestoreSpec(data->current);
  data->current = nullptr;
  diCleanUpRestObjects(data);
  return rc;
}
