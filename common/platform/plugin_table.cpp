// The process-wide plug-in table: loading, entry queries, plug-in objects and
// termination.
#include "common/platform/plugin_table.h"

#include <cstring>

#include "common/core/bounded_copy.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/client_util.h"
#include "common/platform/file_hooks.h"
#include "common/platform/platform_constants.h"
#include "common/platform/threads.h"

namespace {

piTable* piGlobalTable = nullptr;
psMutex_t plugin_mutex;
// The image plug-in's piTerminate, for piResetAPI.
piTerminateFunc_t imageTerminate = nullptr;

void* trackedObject(size_t size) { return vltCalloc(1, size, __FILE__, __LINE__); }
platform::PiObjectAllocator objectAllocator = trackedObject;

// The entry names of each loadable type, in slot order.
const char* const kImageNames[] = {"piImgInit",         "piTerminate",   "piImgBeginQuery",
                                   "piImgClose",        "piImgEndQuery", "piImgGet",
                                   "piImgGetQueryResp", "piImgOpen",     "piImgSend",
                                   "piImgQueryDisk",    nullptr};
const char* const kNasNames[] = {"piNasInit",
                                 "piTerminate",
                                 "piNasBeginQuery",
                                 "piNasClose",
                                 "piNasEndQuery",
                                 "piNasGet",
                                 "piNasGetQueryResp",
                                 "piNasOpen",
                                 "piNasSend",
                                 "piNasSignOnAsAdmin",
                                 "piNasSignOnAuthEx",
                                 "piNasSoAuthResult",
                                 "piNasBeginVerifierUpdate",
                                 "piNasVerifierUpdate",
                                 "piNasDelete",
                                 "piNasLoadToc",
                                 nullptr};
const char* const kSnapshotNames[] = {
    "piSnapshotInit",           "piTerminate",          "kvdInitializeSnapshot",
    "kvdInitializeSnapshotSet", "kvdTerminateSnapshot", "kvdStartSnapshot",
    "kvdEndSnapshot",           "kvdOBFGetInfo",        "kvdSnapshotStatusCallback",
    "kvdPostStartSnapshot",     "kvdPreStartSnapshot",  "kvdSnapshotGetErrorInfo",
    "kvdCancelSnapshot",        "kvdSnapshotAction",    nullptr};
const char* const kVerdmailNames[] = {"piVdmInitUNX",
                                      "piTerminateUNX",
                                      "piVdmOpenUNX",
                                      "piVdmCloseUNX",
                                      "piVdmBeginQueryUNX",
                                      "piVdmEndQueryUNX",
                                      "piVdmGetNextQObjUNX",
                                      "piVdmSendUNX",
                                      "piVdmRecvUNX",
                                      "piVdmTermUNX",
                                      nullptr};
const char* const kKelbaseNames[] = {"piKelbaseInit",
                                     "piTerminate",
                                     "piKelbaseOpen",
                                     "piKelbaseClose",
                                     "piKelbaseBeginQuery",
                                     "piKelbaseGetQueryResp",
                                     "piKelbaseEndQuery",
                                     "piKelbasePerformAction",
                                     nullptr};
const char* const kHdwNames[] = {"piHdwInit",   "piTerminate",        "piHdwOpen", "piHdwClose",
                                 "piHdwStatus", "piHdwPerformAction", nullptr};
const char* const kWintierbaNames[] = {"piHsmBaInit", "piTerminate",     "piIsStubReadable",
                                       "piRegister",  "piCleanUpThread", "piRetrieveFile",
                                       nullptr};

const char* const* entryNames(uint8_t type) {
  switch (type) {
    case kPiTypeImage:
      return kImageNames;
    case kPiTypeNas:
      return kNasNames;
    case kPiTypeSnapshot:
      return kSnapshotNames;
    case kPiTypeVerdmail:
      return kVerdmailNames;
    case kPiTypeKelbase:
      return kKelbaseNames;
    case kPiTypeHdw:
      return kHdwNames;
    case kPiTypeWintierba:
      return kWintierbaNames;
    default:
      return nullptr;
  }
}

// The termination slot holds an entry without arguments.
piTerminateFunc_t asTerminate(piFunc_t slot) {
  return reinterpret_cast<piTerminateFunc_t>(reinterpret_cast<void (*)()>(slot));
}

int PiIsPluginSupported(uint8_t type) { return entryNames(type) != nullptr ? 1 : 0; }

bool validTable(const piTable* table) {
  return table != nullptr && table->eyeCatcher == platform::kPiTableEyeCatcher;
}

piTableEntry* findEntry(piTable* table, uint16_t handle) {
  if (handle == 0) return nullptr;
  for (piTableEntry* entry = table->head; entry != nullptr; entry = entry->next)
    if (entry->handle == handle) return entry;
  return nullptr;
}

// Copies a text of the plug-in's block, which need not be terminated.
void copyText(char* dst, size_t dstSize, const char* src, size_t srcSize) {
  size_t n = strnlen(src, srcSize);
  if (n >= dstSize) n = dstSize - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// The plug-in's answer and the file it came from, into the entry's own
// information block; false without memory for the block.
bool PiCopyAppInfo(piTableEntry* entry, const piQueryAppOut_t& out, const char* path) {
  auto* info = static_cast<piInfoBlock*>(vltCalloc(1, sizeof(piInfoBlock), __FILE__, __LINE__));
  if (info == nullptr) return false;
  info->funcMap = out.funcMap;
  info->piType = out.piType;
  info->version = out.version;
  info->release = out.release;
  info->level = out.level;
  copyText(info->piName, sizeof info->piName, out.piName, sizeof out.piName);
  copyText(info->libName, sizeof info->libName, out.libName, sizeof out.libName);
  copyText(info->description, sizeof info->description, out.description, sizeof out.description);
  core::copyBounded(info->libPath, sizeof info->libPath, path);
  if (out.version * 10 + out.release >= 53) {
    info->sublevel = out.sublevel;
    copyText(info->versionText, sizeof info->versionText, out.versionText, sizeof out.versionText);
  }
  if (out.specificBlock != nullptr) {
    info->specificBlock = vltMalloc(kPiSpecificBlockSize, __FILE__, __LINE__);
    if (info->specificBlock != nullptr)
      memcpy(info->specificBlock, out.specificBlock, kPiSpecificBlockSize);
    else if (TR_GENERAL)
      trPrintf(__FILE__, __LINE__, "PiCopyAppInfo: no memory for the specific block of %s\n", path);
  }
  entry->info = info;
  return true;
}

// Resolves the entries of the plug-in's type by name; a missing one leaves
// its slot empty. Types without a function table get an empty one.
bool PiLoadFuncTable(piTableEntry* entry) {
  auto* funcs =
      static_cast<piFunctions_t*>(vltCalloc(1, sizeof(piFunctions_t), __FILE__, __LINE__));
  if (funcs == nullptr) return false;
  const char* const* names = entryNames(entry->info->piType);
  for (int slot = 0; names != nullptr && names[slot] != nullptr; ++slot)
    funcs->slot[slot] = reinterpret_cast<piFunc_t>(psGetProcAddress(entry->libHandle, names[slot]));
  if (entry->info->piType == kPiTypeImage) imageTerminate = asTerminate(funcs->slot[1]);
  entry->funcs = funcs;
  return true;
}

void PiRegisterPluginType(piTable* table, uint8_t type) {
  if (type >= kPiSupportSlots) return;
  if (type == kPiTypeImage) table->support->support[type] = kPiServerLevelImage;
  if (type == kPiTypeNas) table->support->support[type] = kPiServerLevelNas;
}

void freeEntry(piTableEntry* entry) {
  if (entry->info != nullptr) {
    if (entry->info->specificBlock != nullptr)
      vltFree(entry->info->specificBlock, __FILE__, __LINE__);
    vltFree(entry->info, __FILE__, __LINE__);
  }
  if (entry->funcs != nullptr) vltFree(entry->funcs, __FILE__, __LINE__);
  vltFree(entry, __FILE__, __LINE__);
}

// Loads one valid library into a new entry at *tail; false when it cannot
// be kept (the library is unloaded again).
bool loadCandidate(piTable* table, const char* path, void* libHandle, uint16_t handle,
                   piTableEntry**& tail) {
  auto* entry = static_cast<piTableEntry*>(vltCalloc(1, sizeof(piTableEntry), __FILE__, __LINE__));
  if (entry == nullptr) {
    psPluginUnload(libHandle);
    return false;
  }
  entry->libHandle = libHandle;
  entry->queryApp =
      reinterpret_cast<piQueryAppFunc_t>(psGetProcAddress(libHandle, kPiQueryAppName));
  piQueryAppIn_t in;
  memset(&in, 0, sizeof in);
  in.stVersion = 1;
  in.clientUtil = ClientUtilP;
  piQueryAppOut_t out;
  memset(&out, 0, sizeof out);
  entry->queryApp(&in, &out);
  if (!PiCopyAppInfo(entry, out, path) || !PiLoadFuncTable(entry)) {
    if (TR_GENERAL)
      trPrintf(__FILE__, __LINE__, "piInitGlobalPluginTable: no memory for %s\n", path);
    psPluginUnload(libHandle);
    freeEntry(entry);
    return false;
  }
  entry->handle = handle;
  PiRegisterPluginType(table, entry->info->piType);
  *tail = entry;
  tail = &entry->next;
  return true;
}

void loadCandidates(piTable* table) {
  piNameList* dirs = nullptr;
  piNameList* candidates = nullptr;
  uint32_t status = 0;
  if (psPluginMakeDirList(&dirs, &status) == 0 ||
      psPluginMakeCandidateList(dirs, &candidates, &status) == 0) {
    table->support->status = status;
    piFreeNameList(candidates);
    piFreeNameList(dirs);
    return;
  }
  table->support->status = status;
  piTableEntry** tail = &table->head;
  uint16_t next = kPiFirstHandle;
  for (piNameList* candidate = candidates; candidate != nullptr; candidate = candidate->next) {
    void* libHandle = nullptr;
    if (psPluginIsValid(candidate->name, &libHandle) == 0) continue;
    if (loadCandidate(table, candidate->name, libHandle, next, tail)) ++next;
  }
  piFreeNameList(candidates);
  piFreeNameList(dirs);
}

}  // namespace

void piInitGlobalPluginTable() {
  if (piGlobalTable != nullptr) return;
  auto* table = static_cast<piTable*>(vltCalloc(1, sizeof(piTable), __FILE__, __LINE__));
  auto* support =
      static_cast<piSupportBlock*>(vltCalloc(1, sizeof(piSupportBlock), __FILE__, __LINE__));
  if (table == nullptr || support == nullptr) {
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "piInitGlobalPluginTable: no memory\n");
    if (table != nullptr) vltFree(table, __FILE__, __LINE__);
    if (support != nullptr) vltFree(support, __FILE__, __LINE__);
    return;
  }
  table->support = support;
  psMutexInit(&plugin_mutex, nullptr, "plugin_mutex");
  memset(support->support, kPiSupportUnused, sizeof support->support);
  if (psPluginSupported() != 1)
    support->status = kPiStatusUnsupported;
  else
    loadCandidates(table);
  table->eyeCatcher = platform::kPiTableEyeCatcher;
  table->state = kPiTableReady;
  piGlobalTable = table;
}

piTable* getPiGlobalTableHandle() { return piGlobalTable; }

void piGlobalTerminate() {
  piTable* table = piGlobalTable;
  if (table == nullptr) return;
  table->state = kPiTableTerminating;
  piTableEntry* entry = table->head;
  while (entry != nullptr) {
    piTableEntry* next = entry->next;
    if (entry->initialised && entry->funcs != nullptr && entry->funcs->slot[1] != nullptr)
      asTerminate(entry->funcs->slot[1])();
    // Every library goes, initialised or not: no object refers to one that
    // was never initialised.
    if (entry->libHandle != nullptr && psPluginUnload(entry->libHandle) != 0 && TR_FS)
      trPrintf(__FILE__, __LINE__, "piGlobalTerminate: unloading %s failed\n",
               entry->info != nullptr ? entry->info->libPath : "");
    freeEntry(entry);
    entry = next;
  }
  table->head = nullptr;
  vltFree(table->support, __FILE__, __LINE__);
  table->eyeCatcher = 0;
  vltFree(table, __FILE__, __LINE__);
  piGlobalTable = nullptr;
  imageTerminate = nullptr;
  psMutexDestroy(&plugin_mutex);
}

void piResetAPI() {
  if (imageTerminate != nullptr) imageTerminate();
}

uint8_t piGetPluginEntries(piTable* table, uint32_t mask, uint8_t type, uint16_t* handles) {
  if (!validTable(table) || table->state != kPiTableReady || handles == nullptr) return 0;
  int count = 0;
  for (piTableEntry* entry = table->head; entry != nullptr && count < kPiMaxPlugins;
       entry = entry->next) {
    if (entry->handle == 0 || entry->info == nullptr) continue;
    if (type != 0 && entry->info->piType != type) continue;
    if ((entry->info->funcMap & mask) != mask) continue;
    handles[count++] = entry->handle;
  }
  return static_cast<uint8_t>(count);
}

int piGetPluginInfo(piTable* table, uint16_t handle, piInfoBlock* info) {
  if (!validTable(table) || info == nullptr) return 0;
  piTableEntry* entry = findEntry(table, handle);
  if (entry == nullptr || entry->info == nullptr) return 0;
  memcpy(info, entry->info, sizeof *info);
  return 1;
}

int piGetSupportArray(piTable* table, uint8_t* support, int* count) {
  if (count != nullptr) *count = 0;
  if (!validTable(table) || support == nullptr || count == nullptr) return 0;
  memcpy(support, table->support->support, kPiSupportSlots);
  *count = kPiSupportSlots;
  return kPiSupportSlots;
}

int IsPluginAvailable(uint8_t type) {
  if (psPluginSupported() != 1) return 0;
  if (type == kPiTypeImage && psSupportsImage() != 1) return 0;
  if (type == kPiTypeSnapshot && psSupportsSnapshot() != 1) return 0;
  if (type == kPiTypeNas && psSupportsNas() != 1) return 0;
  uint16_t handles[kPiMaxPlugins];
  return piGetPluginEntries(piGlobalTable, 0, type, handles) > 0 ? 1 : 0;
}

Plugin_t* new_PiObj(piTable* table, uint16_t handle, void* initIn, void* initOut, int* code) {
  int ignored = 0;
  if (code == nullptr) code = &ignored;
  *code = 0;
  if (!validTable(table) || table->state != kPiTableReady) {
    *code = kPiRcBadTable;
    return nullptr;
  }
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Enter: new_PiObj: handle(%d)\n", handle);
  piTableEntry* entry = findEntry(table, handle);
  if (entry == nullptr) {
    *code = kPiRcNoSuchPlugin;
    return nullptr;
  }
  auto* object = static_cast<Plugin_t*>(objectAllocator(sizeof(Plugin_t)));
  if (object == nullptr) {
    *code = kPiRcNoMemory;
    return nullptr;
  }
  if (!PiIsPluginSupported(entry->info->piType)) {
    vltFree(object, __FILE__, __LINE__);
    *code = kPiRcTypeUnsupported;
    return nullptr;
  }
  psMutexLock(&plugin_mutex, 0);
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Enter: PiInitPlugin\n");
  int rc = 0;
  if (entry->funcs->slot[0] != nullptr)
    rc = static_cast<int16_t>(entry->funcs->slot[0](initIn, initOut));
  entry->initialised = rc == 0 ? 1 : 0;
  psMutexUnlock(&plugin_mutex);
  if (rc != 0) {
    vltFree(object, __FILE__, __LINE__);
    *code = rc;
    return nullptr;
  }
  object->info = *entry->info;
  object->funcs = *entry->funcs;
  return object;
}

void platform::piSetObjectAllocator(PiObjectAllocator allocator) {
  objectAllocator = allocator != nullptr ? allocator : trackedObject;
}

void destroy_PiObj(Plugin_t* object) {
  if (object != nullptr) vltFree(object, __FILE__, __LINE__);
}
