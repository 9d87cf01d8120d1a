/*
 * Keeps one static record of cluster facts and option switches, and passes other questions to the
 * platform layer. FileSubsystemInit wipes the record first, so flags and the cluster mark have to
 * be set after it. Three platform calls go through a table of function pointers held outside the
 * record, so an init leaves that table in place. The redundancy check works on the caller's list
 * instead of the record, and asks about hard links once the name is not found there.
 */
#include "common/files/file_subsystem.h"

#include <cstring>

#include "common/core/bounded_copy.h"
#include "common/core/cstring.h"
#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/file_hooks.h"
#include "common/platform/platform_stubs.h"

namespace {

fileSybsystemInfo_t fsubInfo{};

files::fsubPlatformSeams seams{};

int initClusterEnv() {
  return seams.initClusterEnv != nullptr ? seams.initClusterEnv() : psInitClusterEnv();
}

int isHardLink(fileSpec_t* spec, void* list) {
  return seams.isHardLink != nullptr ? seams.isHardLink(spec, list) : psIsHardLink(spec, list);
}

// A byte comparison of two names: the order only tells equal from unequal.
dsCompare_t sameName(const void* data, const void* key) {
  // An item without data sorts low, so it never matches and strcmp is not handed a null.
  if (data == nullptr) return dsLESS;
  int c = strcmp(static_cast<const char*>(data), static_cast<const char*>(key));
  return c == 0 ? dsEQUAL : (c > 0 ? dsGREATER : dsLESS);
}

// The path and file name joined, in a tracked string sized to both (a name
// cut to a fixed area could match another file's and leave it unsent); null
// when memory is short.
char* joinedName(const fileSpec_t* spec) {
  const char* hl = spec->hl != nullptr ? spec->hl : "";
  const char* ll = spec->ll != nullptr ? spec->ll : "";
  const size_t hlLength = strlen(hl);
  const size_t llLength = strlen(ll);
  char* name = static_cast<char*>(vltMalloc(hlLength + llLength + 1, __FILE__, __LINE__));
  if (name == nullptr) return nullptr;
  memcpy(name, hl, hlLength);
  // The extra byte carries the terminator of ll: "/usr/bin" and "/ls" take 8 + 3 + 1 = 12 bytes.
  memcpy(name + hlLength, ll, llLength + 1);
  return name;
}

}  // namespace

fileSybsystemInfo_t* getFileSubsystemInfoHandle(void) { return &fsubInfo; }

int FileSubsystemInit(void) {
  // Also clears clusterInitDone, so the next fsubCheckClusterInit asks the platform again. Run
  // after psFileSubsystemInit, it would wipe anything that call had recorded.
  memset(&fsubInfo, 0, sizeof fsubInfo);
  int rc = psFileSubsystemInit();
  if (rc == 0) fsubInfo.initDone = 1;
  return rc;
}

int FileSubsystemPostInit(void) { return fsubInfo.initDone == 1 ? psFileSubsystemPostInit() : 0; }

int FileSubsystemTerm(void) {
  psFileSubsystemTerm();
  return 0;
}

int fsubCheckClusterInit(void) {
  if (fsubInfo.clusterInitDone != 0) return 0;
  // Marked before the call, so a failed set-up is not tried again: if it gives 5, the first caller
  // gets 5 and the next gets 0.
  fsubInfo.clusterInitDone = 1;
  return initClusterEnv();
}

int GetClusterName(char* out) {
  // Looks at 67 of the 68 bytes at most, so a field with no terminator still leaves room in out
  // for the one added below.
  const size_t length = strnlen(fsubInfo.clusterName, sizeof fsubInfo.clusterName - 1);
  memcpy(out, fsubInfo.clusterName, length);
  out[length] = '\0';
  StrLower(out);
  return 0;
}

char* fsubGetClusterName(void) { return fsubInfo.clusterName; }

int fsubGetClusterRC(void) { return fsubInfo.clusterRC; }

int fsubGetClusterRS(void) { return fsubInfo.clusterRS; }

bool fsubIsClusterEnabled(void) { return fsubInfo.clusterNode != 0 && fsubInfo.clusterAvailable != 0; }

int fsubClusterDisksOnly(void) { return static_cast<int>(fsubInfo.clusterDisksOnly); }

int fsubIsClusterAvailable(void) { return static_cast<int>(fsubInfo.clusterAvailable); }

int IsClusterNode(void) { return static_cast<int>(fsubInfo.clusterNode); }

int fsubIsCaseSensitiveAware(void) { return static_cast<int>(fsubInfo.caseSensitiveAware); }

void fsubSetClusterNodeFlag(int flag) { fsubInfo.clusterNode = static_cast<uint32_t>(flag); }

void fsubSetClusterDisksOnlyFlag(int flag) { fsubInfo.clusterDisksOnly = static_cast<uint32_t>(flag); }

void fsubSetCaseSensitiveAware(int flag) { fsubInfo.caseSensitiveAware = static_cast<uint32_t>(flag); }

void SetLogicalFileGroupingFlag(int flag) { fsubInfo.logicalGrouping = static_cast<uint32_t>(flag); }

uint32_t GetSupportedObjTypes(void) { return static_cast<uint32_t>(psGetSupportedObjTypes()); }

int IsSupportedObjType(uint32_t type) { return psIsSupportedObjType(type); }

int CheckRedundancy(fileSpec_t* spec, LinkedList_t* names) {
  if (spec == nullptr || names == nullptr) return kRcFsubBadParameter;
  if (TR_FILELINK) {
    const char* fullName = fmGetFullName(spec);
    trPrintf(__FILE__, __LINE__, "Working with file <%s>\n", fullName != nullptr ? fullName : "");
  }
  // The file space name takes no part in the match; list items must be path plus file name in this
  // same form.
  char* name = joinedName(spec);
  if (name == nullptr) return kRcFsubNoMemory;
  const bool listed = names->FindItem(names, name, sameName) != nullptr;
  int rc;
  if (listed) {
    if (TR_FILELINK) trPrintf(__FILE__, __LINE__, "Skip file <%s>\n", name);
    rc = kRcFsubAlreadyListed;
  } else {
    rc = isHardLink(spec, names);
    if (TR_FILELINK) trPrintf(__FILE__, __LINE__, "psIsHardLink for <%s> returned <%d>\n", name, rc);
  }
  // Both branches meet here, after the traces that print name, so it is freed once.
  vltFree(name, __FILE__, __LINE__);
  return rc;
}

void fsubSetDeferredError(int32_t code, const char* name) {
  fsubInfo.deferredRC = code;
  // Code 0 stores an empty name even if one is passed, so no old name outlives its error.
  core::copyBounded(fsubInfo.deferredName, sizeof fsubInfo.deferredName,
                    code != 0 && name != nullptr ? name : "");
}

namespace files {

void fsubSetPlatformSeams(const fsubPlatformSeams* replacement) {
  // Copied by value, so the caller's table may be a local.
  seams = replacement != nullptr ? *replacement : fsubPlatformSeams{};
}

int fsubAskSysObjAvailable(uint8_t type) {
  return seams.sysObjAvailable != nullptr ? seams.sysObjAvailable(type) : psIsSysObjAvailable(type);
}

}  // namespace files
