// The process-wide record of facts about the file subsystem: cluster node
// and cluster state, cluster-disk and case-sensitivity switches, supported
// system-object types, logical file grouping. Written during start-up and
// option processing on the main thread and only read afterwards, so it takes
// no lock. Beside it, the redundancy check of the object-list backup, which
// skips a file already in its list under the same name.
#pragma once

#include <cstdint>

struct fileSpec_t;
struct LinkedList_t;

// CheckRedundancy: the object is already in the list and is skipped.
inline constexpr int kRcFsubAlreadyListed = 144;
inline constexpr int kRcFsubNoMemory = 102;
inline constexpr int kRcFsubBadParameter = 109;

// Our own 64-bit layout, fields in the system's order. The platform's area
// holds the set-up error that start-up reports once the error log is open.
struct fileSybsystemInfo_t {
  uint32_t clusterNode;        // the client runs as a cluster node (CLUSTERNODE)
  char clusterName[68];        // NUL-terminated, filled by the platform's cluster set-up
  uint32_t clusterAvailable;   // cluster services are available
  uint32_t clusterDisksOnly;   // only cluster disks are processed
  int32_t clusterRC;           // result of the platform's cluster handle request
  int32_t clusterRS;           // second result word of the cluster name request
  uint32_t caseSensitiveAware;
  uint8_t sysObjBitmap[4];     // bit (0x80 >> (type % 8)) of byte type / 8: types 0 to 31
  void* clusterHandle;         // from the platform's cluster set-up
  uint32_t initDone;           // 1 once the platform initialisation succeeded
  uint32_t clusterInitDone;    // 1 once the cluster environment was set up
  uint32_t logicalGrouping;
  int32_t deferredRC;          // set-up error for start-up to report; 0 none, -303 gives 1403
  char deferredName[1025];     // the name that goes with it, NUL-terminated
};

fileSybsystemInfo_t* getFileSubsystemInfoHandle(void);

// Clears the whole record and runs the platform initialisation (which sets
// up the cluster environment at once only where the platform does not defer
// it); initDone = 1 on success. The platform's result.
int FileSubsystemInit(void);
// The platform's post-initialisation once the options are read, only after a
// successful FileSubsystemInit; else 0.
int FileSubsystemPostInit(void);
// The platform's termination; 0.
int FileSubsystemTerm(void);
// Sets up the cluster environment the first time (psInitClusterEnv) and
// gives its result; every later call gives 0 and asks the platform nothing.
// Whether a cluster was found is read from fsubIsClusterAvailable.
int fsubCheckClusterInit(void);

// Copies the cluster name, lower-cased, into out (room for 68 bytes); 0.
int GetClusterName(char* out);
// The record's own name buffer.
char* fsubGetClusterName(void);
int fsubGetClusterRC(void);
int fsubGetClusterRS(void);
// Cluster node mode set and cluster services available.
bool fsubIsClusterEnabled(void);
int fsubClusterDisksOnly(void);
int fsubIsClusterAvailable(void);
int IsClusterNode(void);
int fsubIsCaseSensitiveAware(void);

void fsubSetClusterNodeFlag(int flag);
void fsubSetClusterDisksOnlyFlag(int flag);
void fsubSetCaseSensitiveAware(int flag);
void SetLogicalFileGroupingFlag(int flag);

// Forwarded to the platform (0 on this one).
uint32_t GetSupportedObjTypes(void);
int IsSupportedObjType(uint32_t type);

// 144 when the object's path and file name, joined, are already a name of
// the list (items: NUL-terminated names, compared byte for byte); else the
// platform's hard-link answer (0 here). 102 when memory is short, 109 for a
// null record or list.
int CheckRedundancy(fileSpec_t* spec, LinkedList_t* names);

// Records a set-up error that start-up reports once the error log is open
// (the name is cut to fit); code 0 clears it.
void fsubSetDeferredError(int32_t code, const char* name);

namespace files {

// Seams for tests: what the file subsystem asks of the platform layer. A null
// member keeps the real call; fsubSetPlatformSeams(nullptr) restores them all.
struct fsubPlatformSeams {
  int (*initClusterEnv)(void);
  int (*sysObjAvailable)(uint8_t type);
  int (*isHardLink)(fileSpec_t* spec, void* list);
};
void fsubSetPlatformSeams(const fsubPlatformSeams* seams);
// The platform's availability answer for a system-object type, through the
// seam when one is set.
int fsubAskSysObjAvailable(uint8_t type);

}  // namespace files
