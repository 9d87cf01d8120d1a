// The status of one worker thread of an operation: the counters it has
// collected since the task status last took them (the deltas), the lock that
// guards them, and the condition on which the worker waits for an answer.
//
// Incomplete: only the fields, construction, the lock, the identifier and
// ccClearDeltas; the two status callbacks with their handlers, SetStatusMsg
// and the reply handshake come with the tasklet status callbacks.
//
// The worker counts under its own lock; the task status takes the same lock
// when it adds the deltas to the statistics block and clears them, so the
// worker never waits on the block.
#pragma once

#include <cstdint>

#include "common/core/mutex_wrappers.h"
#include "common/platform/threads.h"

class DccMiniStat;
class DccTaskStatus;
class Sess_o;

class DccTaskletStatus {
 public:
  // Deltas 0, both cache states 1, largeObjectThreshold 32767; makes the lock
  // and replyCond (initOk tells whether both were made). The identifier and
  // the mini statistics are the task status's to set.
  DccTaskletStatus(DccTaskStatus* taskStatus, Sess_o* sess);
  virtual ~DccTaskletStatus();
  DccTaskletStatus(const DccTaskletStatus&) = delete;
  DccTaskletStatus& operator=(const DccTaskletStatus&) = delete;

  // Every delta back to 0, the two cache states back to 1. The fields that
  // describe the current object are kept.
  void ccClearDeltas();
  uint16_t ccGetID() const { return id; }
  void ccSetID(uint16_t newId) { id = newId; }
  // 0 when taken or released; 936 when the caller already holds the lock.
  int ccLock();
  int ccUnlock();

  // The deltas are signed: a correction (a refused decryption takes one off
  // the objects completed) may leave one below 0 within a period, and adding
  // it to the block's unsigned counter then subtracts.
  int32_t objectsProcessed = 0;
  int32_t objectsCompleted = 0;
  int32_t subfileObjects = 0;
  int32_t objectsFailed = 0;
  int32_t backupFailures = 0;
  int32_t objectsDeleted = 0;
  int32_t journalObjects = 0;
  double transferTime = 0.0;  // microseconds
  uint64_t bytesTransferred = 0;
  uint16_t statusKind = 0;
  int32_t statusValue = 0;
  DccMiniStat* miniStat = nullptr;  // owned by the statistics block
  double answerWaitTime = 0.0;      // microseconds
  uint64_t lanFreeBytes1 = 0;
  uint64_t lanFreeBytes2 = 0;
  uint64_t lanFreeBytes3 = 0;
  uint64_t lanFreeBytes4 = 0;
  uint64_t bytesAssigned = 0;
  psMutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  conditionBundle replyCond = {};
  int32_t objectsAssigned = 0;
  int32_t objectsExpired = 0;
  int32_t retentionEvents = 0;
  int32_t objectsUpdated = 0;
  uint64_t bytesAfterCompression = 0;
  uint64_t bytesBeforeCompression = 0;
  uint64_t bytesBeforeSubfile = 0;
  uint16_t retryCount = 0;
  int32_t cacheAdded = 0;
  int32_t cacheExamined = 0;
  int32_t cacheAddState = 1;  // 1 initially, 2 while adding, 0 when ended
  int32_t cacheExamineState = 1;
  int32_t waiting = 0;
  uint64_t curObjectBytes = 0;
  uint64_t largeObjectThreshold = 32767;
  uint16_t id = 0;
  Sess_o* sess;
  DccTaskStatus* taskStatus;

  // Our own: whether the constructor made both the lock and replyCond.
  bool initOk = false;

 private:
  bool lockMade = false;
  bool condMade = false;
};
