// Journal-based incremental backup: the driver BaJournaled
// (backup_drivers.h) and isHsmManagedFile.
#pragma once

struct backupSpec;
struct fileSpec_t;
struct txnProducerObject_t;

// Reads the file's attributes; 0 (no file is under space management here).
int isHsmManagedFile(fileSpec_t* spec);

namespace backup {

// The driver's reach into the backup controller, for tests. Null members
// keep the real call; null restores both.
struct JournalBackupCalls {
  // Hands the request of a renamed directory to the controller and counts
  // it for its file space (bacRequestHandler, bacChangeReturnNum 9 by 1).
  int (*requeue)(backupSpec* request);
  // The controller's count of journal requests for the file space.
  int (*requeueCount)(backupSpec* bs, const char* fsName);
  // Hands the run's outcome to the producer (tlSetFuncSpecRC).
  void (*setOutcome)(txnProducerObject_t* prod, int rc);
};
void setJournalBackupCalls(const JournalBackupCalls* calls);

// Turns a directory the journal names ("/data/new/") into the wildcard of
// its own entries ("/data/new" "/*"): 0, or the file specification's code.
int jnlSpecBelowDirectory(fileSpec_t* dir);

}  // namespace backup
