#include "programs/vltagent/restore_prepare.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/files/file_spec.h"
#include "common/restore/restore_spec.h"
#include "common/sources/nas_object.h"
#include "common/sources/nas_records.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/agent_state.h"
#include "programs/vltagent/restore_handler.h"

namespace {

constexpr uint8_t kTypeNasImage = 20;
constexpr uint8_t kTypeNasFiles = 22;
constexpr uint16_t kNasAttribLength = 255;

void copyText(char* to, size_t room, const std::string& from) {
  size_t n = from.size() < room - 1 ? from.size() : room - 1;
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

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
