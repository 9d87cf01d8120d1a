// Platform entry points that only other operating systems fill. Here they
// answer fixed values (the arguments are ignored) or, for the cluster, show
// and file-type queries, a little behaviour of their own. Record arguments of
// other subsystems are untyped where this layer never reads them.
#pragma once

struct Attrib;

// For 256 (the CLUSTER object type of the show command) prints the cluster
// state; any other type prints nothing. Always 0.
int psShow(unsigned int objectType);
// 0: cluster start-up is deferred on this platform (psIsDeferredClusterStartup).
int psFileSubsystemInit(void);
// Records the cluster handle request in the file-subsystem information; with
// no handle (always here) the code is 4605 and no cluster is available. 0.
int psInitClusterEnv(void);
// 1 for a null record or any type but 6 (an object that is never backed up).
int psCheckFileType(Attrib* attrib, void* fileSpec);
// 1 when the flags are exactly bit 25 (directory items leave a selective
// batch), else 0.
int psRemoveDirEntries(unsigned int flags);
// Stores null through requestor; 0.
int psGetBackupRequestor(void* backupSpec, int flag, void** requestor);

// ---- Fixed answers --------------------------------------------------------
// The argument lists of the entries written (...) are not used by any caller
// on this platform yet.

int psPrepareSystemDriveForBackup(void* statusCallback, void* data);
int psPrepareObjectForBackup(void* session, void* statusCallback, void* data, void* backupSpec);
int psHandleSystemObjects(...);
int psSysObjCleanupForBackup(void* fileSpec);
int psSysObjDoPrepare(int type, void* fileSpec, void* attrib);
int psQuerySystemWriters(void* list, int flag);
int psVssBackupComplete(void* specValue);
int psSelectVssComponent(...);
void psDeleteVssSnapshot(void* snapshotHandle);
int psCreateAsrFiles(...);
int psDeleteListEntry(...);
int psIsCatRootFile(const char* fullName);
int psIsSfpFile(const char* fullName);
int psIsWPAFile(const char* fullName);
int psIsKVDTmpFile(const char* fileName);
int psFileSubsystemPostInit(void);
int psFileSubsystemTerm(void);
// Adds nothing to the list.
int psGetSystemExcludeList(void* list);
int psIsClusterDisk(int driveLetter);
int psCreateClusterDiskMap(...);
int psIsSysObjValidDomain(void);
int psIsSysStateValidDomain(void);
int psIsRegistryValidDomain(void);
int psGetSupportedObjTypes(...);
int psIsSupportedObjType(...);
int psIsSysObjAvailable(...);
void InitSupportedSystemObjTypes(...);
int psIsDeferredClusterStartup(void);

// Automounted file systems need no care on this platform: nothing is done,
// and a file-space root is never an automounter's (140, not applicable).
struct fileSpec_t;
void psAdjustAutomounter(fileSpec_t* spec);
int psCheckRootAutomounter(fileSpec_t* spec, Attrib* attrib);
