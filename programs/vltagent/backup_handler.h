// The agent's backups: diBeginBackup answers the backup options, and each
// diBackup of a backup transaction turns into one backupSpec queued on the
// transaction's backup controller, which lives from the first diBackup to
// the one with finished 1 (or to the first failure).
//
// The transaction's record, controllerInfo_t, is held in thread-data key 6
// of the connection's session thread between the verbs, and in the
// conversation's user data (as its process record) until the next
// diBeginTxn, so that diKillProcess reaches it. A preview keeps a record of
// the same type in key 6 from its first verb to its last.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

#include "common/operations/backup_controller.h"
#include "common/options/policy_bind.h"
#include "programs/vltagent/session_manager.h"

class DccStatusOutput;
class DccTaskStatus;
class DdiBStatusOutput;
class Sess_o;
struct LinkedList_t;
struct backupSpec;
struct clientOptions;
struct corrCTable_t;
struct corrSTable_t;
struct fileSpec_t;
struct fsMountEntry_t;
struct vdmObject_t;

enum controllerInfoKind_t : int {
  kControllerInfoBackup = 1,
  kControllerInfoPreview = 2,
};

// The process record of diEndProc comes first: its abort code and diBackup.
struct controllerInfo_t : diProcessRecord {
  controllerInfo_t() : diProcessRecord{0, nullptr} {}
  controllerInfoKind_t kind = kControllerInfoBackup;
  DccBackupController* controller = nullptr;
  DdiBStatusOutput* output = nullptr;
  std::atomic<int> completion{0};  // the controller's result word
  int32_t closed = 0;              // the backup completed with 0: groups are closed
  LinkedList_t* groupRequests = nullptr;
  corrCTable_t* clientTable = nullptr;
  corrSTable_t* serverTable = nullptr;
  Sess_o* serverSess = nullptr;
  vdmObject_t* vdm = nullptr;       // the mail-server object, opened on first use
  LinkedList_t* vdmList = nullptr;  // the mail-server object names so far (char*)
  int32_t snapshotWord = 0;
  FILE* previewFile = nullptr;      // a preview's open file
  // The archive descriptions of the queued requests, which point into them
  // until the controller has finished.
  std::deque<std::string> texts;
  // The memory pools of the verbs so far: the queued requests point at the
  // mount entries in them until the controller has finished.
  std::deque<int> pools;
};

// Handlers of the state table.
int diBeginBackup(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
int diBackup(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);

// Releases what one diBackup or the whole transaction holds: clears key 6,
// destroys the pool (unless 0 or -1) and the record's pools, frees the
// request's message id (request may be null; its description belongs to the
// record); with a record, closes its groups when the backup completed, else
// hands them to group recovery, and deletes the mail-server object, the
// lists, both tables, the controller, the output and the record.
void backCleanup(backupSpec* spec, int pool, controllerInfo_t* info);
// The clean-up of key 6 when the session thread ends: a backup's record
// through backCleanup, a preview's through prevCleanup.
void diCleanUpControllerInfo(void* value);

// Logs the final message of a failed backup (fileSpec may be null).
void FinalMessage(int rc, fileSpec_t* fileSpec);
// The message FinalMessage logs for rc, 0 for none.
int finalMessageNumber(int rc);

namespace agent {

// What the backup and preview handlers ask of the controller, the session
// and the platform; tests replace them with recording fakes. The defaults
// call the real ones.
struct BackupCalls {
  DccBackupController* (*newController)(void);
  int (*init)(DccBackupController* c, Thread_o* threadMgr, std::atomic<int>* finished,
              Sess_o* sess, Sess_o* sharedSess, uint32_t flags, int resourceUtil,
              cliFuncState_t funcState, int countAllSpecs);
  void (*setOutput)(DccBackupController* c, DccStatusOutput* output);
  int (*request)(DccBackupController* c, Sess_o* sess, backupSpec* spec);
  int (*boolRequest)(DccBackupController* c, baCtype_t code);
  int (*wait)(DccBackupController* c, int finalStats);
  fileSpec_t* (*errorFileSpec)(DccBackupController* c);
  DccTaskStatus* (*taskObject)(DccBackupController* c);
  void (*deleteController)(DccBackupController* c);
  int (*mountEntries)(fsMountEntry_t** list, int pool);
  // Loads the client correlation table in the mode given (1, or 3 under
  // TEST_NAS_OFS).
  int (*loadClientTable)(corrCTable_t* table, uint16_t mode);
  // CheckSession with the policy load given.
  int (*checkSession)(Sess_o* sess, int loadPolicy);
  // optIsOptServerForced of the options.
  int (*isForced)(clientOptions* options, int id, int* forced);
  // The preview of one selection into the file.
  int (*preview)(Sess_o* sess, backupSpec* spec, FILE* file);
  // 1 while the session is signed on.
  int (*signedOn)(Sess_o* sess);
};
const BackupCalls& defaultBackupCalls(void);
// Null puts the defaults back.
void setBackupCalls(const BackupCalls* calls);
const BackupCalls& backupCalls(void);
// The session check of the calls (policy load as given) under the
// session's lock.
int checkLocked(Sess_o* serverSess, int load);

// The options of the server session, else the process's.
clientOptions* sessionOptions(Sess_o* serverSess);
// The record in key 6 of the calling thread (null for none), and storing it.
controllerInfo_t* controllerInfoOfThread(void);
void setControllerInfoOfThread(controllerInfo_t* info);
// Formats and logs the message the agent's map gives rc, with the
// object's names as its inserts.
void logMappedMessage(int rc, const char* fs, const char* hl, const char* ll);
// Thread manager of the process anchor.
Thread_o* threadManager(void);

}  // namespace agent
