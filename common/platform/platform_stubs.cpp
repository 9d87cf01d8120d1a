#include "common/platform/platform_stubs.h"

#include "common/core/stream_wrappers.h"
#include "common/files/attrib.h"
#include "common/files/file_subsystem.h"
#include "common/options/client_options.h"
#include "common/platform/cluster.h"

namespace {

// The object type of the show command's CLUSTER sub-command.
constexpr unsigned int kShowCluster = 256;
// Attrib type bits 0-2: an object that is neither file, directory, device,
// FIFO nor symbolic link, or whose status call failed.
constexpr unsigned int kTypeKindMask = 0x7;
constexpr unsigned int kTypeKindOther = 6;
constexpr unsigned int kRemoveDirEntriesFlags = 1u << 25;

const char* yesNo(bool value) { return value ? "yes" : "no"; }

}  // namespace

int psShow(unsigned int objectType) {
  if (objectType != kShowCluster) return 0;
  const bool available = fsubIsClusterAvailable() != 0;
  pkPrintf(0, "fsubIsClusterAvailable() returned: %s\n", yesNo(available));
  pkPrintf(0, "fsubIsClusterEnabled() returned:   %s\n", yesNo(fsubIsClusterEnabled()));
  pkPrintf(0, "   cluster return code (KVD)  = %d\n", fsubGetClusterRC());
  pkPrintf(0, "   cluster reason code (UNIX) = %d\n", fsubGetClusterRS());
  pkPrintf(0, "CLUSTERNODE option:                %s\n",
           yesNo(optionsP != nullptr && optionsP->clusterNode != 0));
  if (available) pkPrintf(0, "cluster name is '%s'\n", fsubGetClusterName());
  return 0;
}

int psFileSubsystemInit(void) { return 0; }

int psInitClusterEnv(void) {
  fileSybsystemInfo_t* info = getFileSubsystemInfoHandle();
  int rc = 0;
  info->clusterHandle = psGetClusterHandle(&rc);
  info->clusterRC = rc;
  if (info->clusterHandle != nullptr)
    info->clusterRC = psGetClusterName(info->clusterHandle, info->clusterName, &info->clusterRS);
  if (info->clusterRC == 0) {
    info->clusterAvailable = 1;
    info->clusterDisksOnly = 0;
  }
  return 0;
}

int psCheckFileType(Attrib* attrib, void* /*fileSpec*/) {
  if (attrib == nullptr) return 1;
  return (attrib->type & kTypeKindMask) == kTypeKindOther ? 0 : 1;
}

int psRemoveDirEntries(unsigned int flags) { return flags == kRemoveDirEntriesFlags ? 1 : 0; }

int psGetBackupRequestor(void* /*backupSpec*/, int /*flag*/, void** requestor) {
  if (requestor != nullptr) *requestor = nullptr;
  return 0;
}

int psPrepareSystemDriveForBackup(void*, void*) { return 0; }
int psPrepareObjectForBackup(void*, void*, void*, void*) { return 0; }
int psHandleSystemObjects(...) { return 0; }
int psSysObjCleanupForBackup(void*) { return 0; }
int psSysObjDoPrepare(int, void*, void*) { return 0; }
int psQuerySystemWriters(void*, int) { return 0; }
int psVssBackupComplete(void*) { return 0; }
int psSelectVssComponent(...) { return 0; }
void psDeleteVssSnapshot(void*) {}
int psCreateAsrFiles(...) { return 0; }
int psDeleteListEntry(...) { return 0; }
int psIsCatRootFile(const char*) { return 0; }
int psIsSfpFile(const char*) { return 0; }
int psIsWPAFile(const char*) { return 0; }
int psIsKVDTmpFile(const char*) { return 0; }
int psFileSubsystemPostInit(void) { return 0; }
int psFileSubsystemTerm(void) { return 0; }
int psGetSystemExcludeList(void*) { return 0; }
int psIsClusterDisk(int) { return 0; }
int psCreateClusterDiskMap(...) { return 0; }
int psIsSysObjValidDomain(void) { return 0; }
int psIsSysStateValidDomain(void) { return 0; }
int psIsRegistryValidDomain(void) { return 0; }
int psGetSupportedObjTypes(...) { return 0; }
int psIsSupportedObjType(...) { return 0; }
int psIsSysObjAvailable(...) { return 0; }
void InitSupportedSystemObjTypes(...) {}
int psIsDeferredClusterStartup(void) { return 1; }

void psAdjustAutomounter(fileSpec_t*) {}
int psCheckRootAutomounter(fileSpec_t*, Attrib*) { return 140; }
