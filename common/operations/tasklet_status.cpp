#include "common/operations/tasklet_status.h"

DccTaskletStatus::DccTaskletStatus(DccTaskStatus* owner, Sess_o* session)
    : sess(session), taskStatus(owner) {
  lockMade = psMutexInit(&lock, nullptr, nullptr) == 0;
  condMade = pkInitCb(&replyCond, 0) == 0;
  initOk = lockMade && condMade;
}

DccTaskletStatus::~DccTaskletStatus() {
  if (condMade) pkDeleteCb(&replyCond);
  if (lockMade) psMutexDestroy(&lock);
}

void DccTaskletStatus::ccClearDeltas() {
  objectsProcessed = 0;
  objectsCompleted = 0;
  subfileObjects = 0;
  objectsFailed = 0;
  backupFailures = 0;
  objectsDeleted = 0;
  journalObjects = 0;
  transferTime = 0.0;
  bytesTransferred = 0;
  answerWaitTime = 0.0;
  lanFreeBytes1 = 0;
  lanFreeBytes2 = 0;
  lanFreeBytes3 = 0;
  lanFreeBytes4 = 0;
  bytesAssigned = 0;
  objectsAssigned = 0;
  objectsExpired = 0;
  retentionEvents = 0;
  objectsUpdated = 0;
  bytesAfterCompression = 0;
  bytesBeforeCompression = 0;
  bytesBeforeSubfile = 0;
  cacheAdded = 0;
  cacheExamined = 0;
  // The block copies these two rather than adding them.
  cacheAddState = 1;
  cacheExamineState = 1;
}

int DccTaskletStatus::ccLock() { return psMutexLock(&lock, 0); }

int DccTaskletStatus::ccUnlock() { return psMutexUnlock(&lock); }
