#include "common/files/file_spec.h"

#include <cstdio>
#include <cstring>

#include "common/core/cstring.h"
#include "common/core/memory_pool.h"
#include "common/core/secure_wipe.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

namespace {

constexpr int kSpecPoolKB = 4;
constexpr int kRcNoMemory = 102;

// A pool copy of text ("" for null); null when memory is short.
char* poolCopy(int pool, const char* text) { return mpStrDup(pool, text != nullptr ? text : ""); }

void wipeKey(fileSpec_t* spec) {
  if (spec->clientEncrKey != nullptr)
    core::secureWipe(spec->clientEncrKey, strlen(spec->clientEncrKey));
}

int setText(fileSpec_t* spec, char** field, const char* text) {
  char* copy = poolCopy(spec->memPool, text);
  if (copy == nullptr) return kRcNoMemory;
  *field = copy;
  spec->fullName = nullptr;
  return 0;
}

}  // namespace

fileSpec_t* fmMPNewFileSpec(int pool, const char* fs, const char* hl, const char* ll) {
  bool ownPool = pool == -1;
  if (ownPool) pool = vltpCreate(kSpecPoolKB, __FILE__, __LINE__);
  if (pool == -1) return nullptr;
  auto* spec = static_cast<fileSpec_t*>(mpAlloc(pool, sizeof(fileSpec_t)));
  if (spec == nullptr) {
    if (ownPool) vltpDestroy(pool, __FILE__, __LINE__);
    return nullptr;
  }
  memset(spec, 0, sizeof *spec);
  spec->memPool = pool;
  spec->ownsPool = ownPool ? 1 : 0;
  spec->fs = poolCopy(pool, fs);
  spec->hl = poolCopy(pool, hl);
  spec->ll = poolCopy(pool, ll);
  spec->volume = poolCopy(pool, "");
  spec->actualVolName = poolCopy(pool, "");
  spec->ntwServer = poolCopy(pool, "");
  spec->ntwAgent = poolCopy(pool, "");
  spec->macHfsFsName = poolCopy(pool, "");
  spec->virtualFSName = poolCopy(pool, "");
  spec->fsServerCorr = poolCopy(pool, "");
  spec->clientEncrKey = poolCopy(pool, "");
  if (spec->fs == nullptr || spec->hl == nullptr || spec->ll == nullptr ||
      spec->volume == nullptr || spec->actualVolName == nullptr || spec->ntwServer == nullptr ||
      spec->ntwAgent == nullptr || spec->macHfsFsName == nullptr ||
      spec->virtualFSName == nullptr || spec->fsServerCorr == nullptr ||
      spec->clientEncrKey == nullptr) {
    if (ownPool) vltpDestroy(pool, __FILE__, __LINE__);
    return nullptr;
  }
  spec->nameSpace = kNameSpaceUnix;
  spec->serverNameSpace = kNameSpaceUnix;
  spec->bIsFSCaseSensitive = 1;
  spec->dirDelimiter = '/';
  spec->dirDelimiterStr[0] = '/';
  spec->fsBasicType = kFsTypeUndetermined;
  spec->fsObjClass = kFsObjClassDefault;
  return spec;
}

fileSpec_t* fmNewFileSpec(const char* fs, const char* hl, const char* ll) {
  return fmMPNewFileSpec(-1, fs, hl, ll);
}

void fmDeleteFileSpec(fileSpec_t* spec) {
  if (spec == nullptr) return;
  // The pool's memory goes back to the heap as it is: the key must not stay in it.
  wipeKey(spec);
  if (!spec->ownsPool) return;
  vltpDestroy(spec->memPool, __FILE__, __LINE__);
}

volSpec_t* fmNewVolSpec(const char* fs) {
  int pool = vltpCreate(kSpecPoolKB, __FILE__, __LINE__);
  if (pool == -1) return nullptr;
  auto* vol = static_cast<volSpec_t*>(mpAlloc(pool, sizeof(volSpec_t)));
  if (vol == nullptr) {
    vltpDestroy(pool, __FILE__, __LINE__);
    return nullptr;
  }
  memset(vol, 0, sizeof *vol);
  vol->memPool = pool;
  vol->dirDelimiter = '/';
  vol->dirDelimiterStr[0] = '/';
  vol->fs = poolCopy(pool, fs);
  vol->volume = poolCopy(pool, "");
  vol->ntwServer = poolCopy(pool, "");
  vol->ntwAgent = poolCopy(pool, "");
  vol->macHfsFsName = poolCopy(pool, "");
  if (vol->fs == nullptr || vol->volume == nullptr || vol->ntwServer == nullptr ||
      vol->ntwAgent == nullptr || vol->macHfsFsName == nullptr) {
    vltpDestroy(pool, __FILE__, __LINE__);
    return nullptr;
  }
  vol->nameSpace = kNameSpaceUnix;
  vol->serverNameSpace = kNameSpaceUnix;
  vol->caseSensitive = 1;
  vol->isLocal = 1;
  return vol;
}

void fmDeleteVolSpec(volSpec_t* vol) {
  if (vol != nullptr) vltpDestroy(vol->memPool, __FILE__, __LINE__);
}

int fmSetVolFileSpace(volSpec_t* vol, const char* name) {
  char* copy = poolCopy(vol->memPool, name);
  if (copy == nullptr) return kRcNoMemory;
  vol->fs = copy;
  return 0;
}

void fmSetVolNameSpace(volSpec_t* vol, int32_t nameSpace) { vol->nameSpace = nameSpace; }

int fmSetFileSpace(fileSpec_t* spec, const char* name) { return setText(spec, &spec->fs, name); }
int fmSetPathName(fileSpec_t* spec, const char* hl) { return setText(spec, &spec->hl, hl); }
int fmSetFileName(fileSpec_t* spec, const char* ll) { return setText(spec, &spec->ll, ll); }
int fmSetVolume(fileSpec_t* spec, const char* volume) {
  return setText(spec, &spec->volume, volume);
}
int fmSetNTWServer(fileSpec_t* spec, const char* server) {
  return setText(spec, &spec->ntwServer, server);
}
int fmSetNTWAgent(fileSpec_t* spec, const char* agent) {
  return setText(spec, &spec->ntwAgent, agent);
}
int fmSetMacHfsFsName(fileSpec_t* spec, const char* name) {
  return setText(spec, &spec->macHfsFsName, name);
}
int fmSetVirtualFSName(fileSpec_t* spec, const char* name) {
  return setText(spec, &spec->virtualFSName, name);
}
int fmSetFsServerCorr(fileSpec_t* spec, const char* name) {
  return setText(spec, &spec->fsServerCorr, name);
}
int fmSetActualVolName(fileSpec_t* spec, const char* name) {
  return setText(spec, &spec->actualVolName, name);
}
int fmSetClientEncrKey(fileSpec_t* spec, const char* key) {
  char* copy = poolCopy(spec->memPool, key);
  if (copy == nullptr) return kRcNoMemory;
  wipeKey(spec);
  spec->clientEncrKey = copy;
  return 0;
}
void fmSetSpecUseVolAlias(fileSpec_t* spec, int32_t flag) { spec->bUseVolAlias = flag; }
void fmSetTsaType(fileSpec_t* spec, uint16_t type) { spec->tsaType = type; }
void fmSetNameSpace(fileSpec_t* spec, int32_t nameSpace) { spec->nameSpace = nameSpace; }
void fmSetServerNameSpace(fileSpec_t* spec, int32_t nameSpace) {
  spec->serverNameSpace = nameSpace;
}
void fmSetFSCaseSensitivity(fileSpec_t* spec, int32_t caseSensitive) {
  spec->bIsFSCaseSensitive = caseSensitive;
}
void fmSetDelimiters(fileSpec_t* spec, int32_t /*nameSpace*/) {
  spec->dirDelimiter = '/';
  spec->dirDelimiterStr[0] = '/';
  spec->dirDelimiterStr[1] = '\0';
}
void fmSetConnection(fileSpec_t* spec, void* connection) { spec->connection = connection; }
void fmSetLongNameInfo(fileSpec_t* spec, void* info) { spec->longNameInfo = info; }
void fmSetBIsMacHfsFS(fileSpec_t* spec, int32_t flag) { spec->bIsMacHfsFS = flag; }
void fmSetDriveLetter(fileSpec_t* spec, char letter) { spec->driveLetter = letter; }
void fmSetFsIsUncName(fileSpec_t* spec, int32_t flag) { spec->fsIsUncName = flag; }
void fmSetFsIsLocal(fileSpec_t* spec, int32_t flag) { spec->fsIsLocal = flag; }
void fmSetFsIsVMP(fileSpec_t* spec, int32_t flag) { spec->fsIsVMP = flag; }
void fmSetfsID(fileSpec_t* spec, uint32_t fsID) { spec->fsID = fsID; }
void fmSetFsCsType(fileSpec_t* spec, int32_t csType) { spec->fsCsType = csType; }
void fmSetFsBasicType(fileSpec_t* spec, uint16_t type) { spec->fsBasicType = type; }
int fmSetMntPntFlag(fileSpec_t* spec, int32_t flag) {
  spec->mntPntFlag = flag;
  return 0;
}

const char* fmGetFullName(fileSpec_t* spec) {
  if (spec->fullName != nullptr) return spec->fullName;
  const char* fs = spec->fs;
  // The root file space "/" and a path that starts with "/" share the slash.
  if (strcmp(fs, "/") == 0 && (spec->hl[0] == '/' || (spec->hl[0] == '\0' && spec->ll[0] == '/')))
    fs = "";
  size_t size = strlen(fs) + strlen(spec->hl) + strlen(spec->ll) + 1;
  auto* name = static_cast<char*>(mpAlloc(spec->memPool, size));
  if (name == nullptr) return "";
  snprintf(name, size, "%s%s%s", fs, spec->hl, spec->ll);
  spec->fullName = name;
  return name;
}

int fmIsCaseSensitive(const fileSpec_t* spec) {
  if (spec->tsaType == 0) return spec->nameSpace == 2 ? 1 : 0;
  return spec->bIsFSCaseSensitive;
}

int fmGetbIsCaseSensitive(const fileSpec_t* spec) { return spec->bIsFSCaseSensitive; }

void fmPrintFileSpec(const fileSpec_t* spec) {
  if (!(TR_GENERAL || TR_FILEOPS) || spec == nullptr) return;
  trPrintf(__FILE__, __LINE__,
           "   fs: '%s' hl: '%s' ll: '%s' volume: '%s' type: %u fsID: %u delimiter: '%c' "
           "caseSensitive: %d vmp: %d systemObject: %d destination: %d\n",
           spec->fs, spec->hl, spec->ll, spec->volume, spec->fsBasicType, spec->fsID,
           spec->dirDelimiter, spec->bIsFSCaseSensitive, spec->fsIsVMP, spec->bIsSystemObject,
           spec->bIsDestination);
}

int fmCountDelimiters(const char* text, char delimiter, char alternate) {
  int count = 0;
  char previous = '\0';
  for (const char* p = text; p != nullptr && *p != '\0';) {
    int size = CharSize(p);
    if (size <= 0) size = 1;
    if (size == 1 && *p == delimiter && (alternate == '\0' || previous != alternate)) ++count;
    previous = size == 1 ? *p : '\0';
    p += size;
  }
  return count;
}

char* fmDirectoryAtCount(char* text, int count, char delimiter, char alternate) {
  if (count <= 0) count = 1;
  int seen = 0;
  char previous = '\0';
  for (char* p = text; p != nullptr && *p != '\0';) {
    int size = CharSize(p);
    if (size <= 0) size = 1;
    if (size == 1 && *p == delimiter && (alternate == '\0' || previous != alternate) &&
        ++seen == count)
      return p;
    previous = size == 1 ? *p : '\0';
    p += size;
  }
  return nullptr;
}
