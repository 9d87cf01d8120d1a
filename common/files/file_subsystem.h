// The process-wide record of facts about the file subsystem: cluster node
// and cluster state, cluster-disk and case-sensitivity switches, supported
// system-object types. Written during start-up and option processing on the
// main thread and only read afterwards, so it takes no lock.
// Incomplete: only the record's cluster fields, the deferred set-up error,
// their accessors and the least initialisation and termination; the cluster
// check, set-up flags and the redundancy check are still missing.
#pragma once

#include <cstdint>

struct fileSybsystemInfo_t {
  uint32_t clusterNode;        // the client runs as a cluster node (CLUSTERNODE)
  char clusterName[68];        // NUL-terminated, filled by the platform's cluster set-up
  uint32_t clusterAvailable;   // cluster services are available
  uint32_t clusterDisksOnly;   // only cluster disks are processed
  int32_t clusterRC;           // result of the platform's cluster handle request
  int32_t clusterRS;           // second result word of the cluster name request
  uint32_t caseSensitiveAware;
  uint8_t sysObjBitmap[4];     // bit (0x80 >> (type % 8)) of byte type / 8
  void* clusterHandle;         // from the platform's cluster set-up
  uint32_t initDone;           // 1 once the platform initialisation succeeded
  uint32_t clusterInitDone;    // 1 once the cluster environment was set up
  uint32_t logicalGrouping;
  int32_t deferredRC;          // set-up error for start-up to report; 0 none, -303 gives 1403
  char deferredName[1025];     // the name that goes with it, NUL-terminated
};

fileSybsystemInfo_t* getFileSubsystemInfoHandle(void);

int fsubIsClusterAvailable(void);
// Cluster node mode set and cluster services available.
bool fsubIsClusterEnabled(void);
int fsubGetClusterRC(void);
int fsubGetClusterRS(void);
// The record's own name buffer.
char* fsubGetClusterName(void);

// Clears the record and runs the platform set-up; initDone = 1 on success.
// The platform's result. (The file specification issue completes it.)
int FileSubsystemInit(void);
// The platform's post-initialisation once the options are read, only after a
// successful FileSubsystemInit; else 0.
int FileSubsystemPostInit(void);
// The platform's termination; 0.
int FileSubsystemTerm(void);
// Records a set-up error that start-up reports once the error log is open
// (the name is cut to fit); code 0 clears it.
void fsubSetDeferredError(int32_t code, const char* name);
