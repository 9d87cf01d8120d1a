// What the drivers that send files to the server share: the iterator over a
// command's operands or its domain list, the pre-check of an operand's path,
// the reports of a failed request, and the run itself: the backup
// controller, the console status output, both correlation tables and the
// memory pool with the mount list, made in that order and released by
// wqcBackCleanup.
//
// A driver turns each file specification into one backupSpec, hands it to
// the controller (which owns the file specification from then on), and at
// the end waits for the controller's threads while their progress messages
// are shown.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/operations/backup_controller.h"
#include "common/options/policy_bind.h"

class DccStatusOutput;
class DccTaskStatus;
class DclBStatusOutput;
class Sess_o;
struct Comm_p;
struct DomainEntryList;
struct backupSpec;
struct clientOptions;
struct corrCTable_t;
struct corrSTable_t;
struct fileSpec_t;
struct fsMountEntry_t;

// The command's operands, or the entries of a domain list when there are
// none. current points into the operand vector or into a list node; the
// iterator never copies or frees an entry.
struct domainIterator_t {
  uint32_t numOperands;  // 0: the domain list is iterated
  uint32_t index;
  DomainEntryList* domain;
  char* current;  // null before the first and after the last
};

// 0, or -1 for a null iterator or when there are neither operands nor a
// domain list.
int StartDomainIterator(domainIterator_t* it, uint32_t numOperands, DomainEntryList* domain);
// 0 with the next entry current, or 121 at the end (at once with FILELIST).
int GetNextDomain(domainIterator_t* it);
// The entries an iterator would yield, to the trace.
void TraceDomainList(uint32_t numOperands, DomainEntryList* domain);

// Modes of IsPathValid.
inline constexpr int kPathModeFiles = 0;
inline constexpr int kPathModeVolumes = 1;
// 0 when the path may be backed up; -1 when it may not (reported, and with
// auditLogging 1 or more written to the audit log). The caller's
// specification is not changed.
int IsPathValid(fileSpec_t* spec, int noFileName, int mode, int auditLogging);

// 1 when the process runs QUIET, else 0.
int IsQuietModeSet(void);

// Releases what a run left: any argument may be absent (null, pool -1). A
// controller that has not finished is told that no more requests follow
// and waited for, with the final statistics.
void wqcBackCleanup(DccBackupController* controller, DccStatusOutput* output, int pool,
                    corrCTable_t* clientTable, corrSTable_t* serverTable);

// Reports a failed request; 0.
int HandleRequestErrors(int rc, fileSpec_t* spec, backupSpec* request);

namespace drivers {

// Result codes of the drivers.
inline constexpr int kRcDriverFailed = 4;
inline constexpr int kRcNoMemory = 102;
inline constexpr int kRcRestricted = 929;
inline constexpr int kRcDownlevel = 58;
inline constexpr int kRcEndOfList = 121;
inline constexpr int kRcNotFound = 104;
inline constexpr int kRcAccess = 106;
inline constexpr int kRcNoClass = 184;
inline constexpr int kRcSpecialFs = 196;
inline constexpr int kRcRawVolume = 992;
inline constexpr int kRcNoBaseForDifferential = 983;

// What a driver asks of the controller, the output and the platform; tests
// replace them with a recording fake. The defaults call the real backup
// controller.
struct BackupCalls {
  DccBackupController* (*newController)(void);
  int (*init)(DccBackupController* c, Thread_o* threadMgr, std::atomic<int>* finished,
              Sess_o* sess, Sess_o* sharedSess, uint32_t flags, int resourceUtil,
              cliFuncState_t funcState, int countAllSpecs);
  void (*setOutput)(DccBackupController* c, DccStatusOutput* output, int printFlag,
                    int quietFlag, int schedLogFlag);
  int (*request)(DccBackupController* c, Sess_o* sess, backupSpec* spec);
  int (*boolRequest)(DccBackupController* c, baCtype_t code);
  int (*wait)(DccBackupController* c, int finalStats);
  fileSpec_t* (*errorFileSpec)(DccBackupController* c);
  DccTaskStatus* (*taskObject)(DccBackupController* c);
  void (*deleteController)(DccBackupController* c);
  DccStatusOutput* (*newOutput)(void);
  // The mount list of the run, in its pool (fsGetMountEntries).
  int (*mountEntries)(fsMountEntry_t** list, int pool);
  // 1 while the session is signed on.
  int (*signedOn)(Sess_o* sess);
  // Loads the client correlation table (its ctGetTable).
  int (*loadClientTable)(corrCTable_t* table, uint16_t queryType, const char* serverName,
                         const char* nodeName, Comm_p* journal);
};
const BackupCalls& defaultBackupCalls(void);
// Null puts the defaults back.
void setBackupCalls(const BackupCalls* calls);
const BackupCalls& backupCalls(void);

// The objects of one run, in the order they are made.
struct BackupRun {
  DccBackupController* controller = nullptr;
  DccStatusOutput* output = nullptr;
  corrCTable_t* clientTable = nullptr;
  corrSTable_t* serverTable = nullptr;
  int pool = -1;
  fsMountEntry_t* mounts = nullptr;
  std::atomic<int> finished{0};
};

// How a driver loads the client correlation table.
struct ClientTableLoad {
  uint16_t queryType;
  const char* serverName;
  const char* nodeName;
  bool journal;  // hand the controller's journal connection
};

// The options a driver reads: the session's, else the process's.
clientOptions* driverOptions(Sess_o* sess);

// Steps 5 to 7 of every run: controller, status output, tables, pool and
// mount list. 0, or the code that was reported after the clean-up.
int bfSetUp(Sess_o* sess, BackupRun* run, cliFuncState_t funcState, const ClientTableLoad& load);
// wqcBackCleanup of the run's objects.
void bfCleanup(BackupRun* run);
// Reports rc through ProcessError2 with the insert (none for null).
void bfReport(int rc, const char* insert = nullptr);
// The run's status block counts failed objects.
bool bfObjectsFailed(BackupRun* run);
// A termination signal asked the running command to stop (the signal
// thread's flag): the driver queues no further request and ends its run as
// after its last operand (what was queued is finished, the statistics are
// shown), the run counted as failed.
bool bfAbortRequested(void);
// 1448 and 929 when bit 31 of the server's function map is set, else 0.
int bfRestricted(Sess_o* sess);
// With FILELIST and SUBDIR YES: 1891, and SUBDIR becomes NO.
void bfFileListSubdir(clientOptions* options);
// The file specification's file space is one of the run's mount list (which
// holds the virtual mount points as well).
bool bfIsMountPoint(BackupRun* run, const fileSpec_t* spec);
// The file space's entry in the client table: its case rule goes to the
// specification. The entry's file-system type, or "" without an entry.
const char* bfCaseAndType(BackupRun* run, fileSpec_t* spec);
// The full name holds wildcards; fully: the file part is the delimiter and
// "*".
bool bfWildcarded(fileSpec_t* spec);
bool bfFullyWildcarded(const fileSpec_t* spec);
// Sets the snapshot root (or the virtual file-space name) as the
// specification's volume alias.
void bfSetSnapshotRoot(fileSpec_t* spec, const char* root);
// The list file is a regular file.
bool bfIsRegularFile(fileSpec_t* spec);
// A FILELIST file that is missing or not a regular file: message 1081 with
// its name on the error stream (an error: the command failed, not an object
// skipped); returns 104.
int bfRefuseFileList(const char* name);
// The operand names a whole file space: neither a path nor a file.
bool bfEntireFileSpace(const fileSpec_t* spec, const char* operand);

}  // namespace drivers
