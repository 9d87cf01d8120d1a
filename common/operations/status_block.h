// The statistics of one operation (DccStatusBlock) with its per-worker
// records (DccMiniStat) and failed objects (DccFailedObj), and the plain copy
// of its counters that front ends carry from one operation into another
// (StatusBlock).
//
// These are in-memory records of our own 64-bit layout, fields in the
// system's order; the fixed text fields keep the system's sizes and are only
// ever filled by bounded copies.
//
// The block has no lock of its own: the task status adds the workers' deltas
// and recomputes the figures under its statistics mutex, and the output
// objects read it on the same (main) thread.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "common/core/dates.h"
#include "common/options/policy_bind.h"

class DFcgLinkedList;
class DccTaskletStatus;

// Text sizes, terminator included.
inline constexpr int kStatDisplayText1Size = 501;
inline constexpr int kStatDisplayText2Size = 2305;
inline constexpr int kMiniStatFsNameSize = 1025;
inline constexpr int kMiniStatHlNameSize = 1025;
inline constexpr int kMiniStatLlNameSize = 256;
inline constexpr int kMiniStatStatusTextSize = 2306;

// The compression reduction of functions for which it means nothing.
inline constexpr int32_t kStatReductionNotApplicable = -999;
// A failed object's joined name longer than kFailedNameMax characters keeps
// kFailedNameKept of them and gets "..." appended.
inline constexpr uint32_t kFailedNameMax = 2303;
inline constexpr uint32_t kFailedNameKept = 2300;
// Rates (KB/s) at and above this show a full gauge.
inline constexpr uint32_t kStatGaugeFullRate = 5000;

// One per worker session; the worker's tasklet writes the fields directly.
class DccMiniStat {
 public:
  DccMiniStat();  // every field 0 or empty
  virtual ~DccMiniStat();

  int32_t taskletId;
  uint64_t objectSize;
  char fsName[kMiniStatFsNameSize];
  char hlName[kMiniStatHlNameSize];
  char llName[kMiniStatLlNameSize];
  char statusText[kMiniStatStatusTextSize];  // written by the tasklet's SetStatusMsg
  int32_t percentDone;     // 0 to 100
  int32_t drFlag;          // disaster-recovery object
  int32_t largeObject;
  int32_t updateMask;      // bits telling the web front end which fields changed
  int32_t restoreObjKind;  // 0 to 3
  uint8_t lastStatusCode;
};

class DccFailedObj {
 public:
  // Stores a copy of textB as the object name and a copy of textA as the
  // message text (either may be null, and stays null when memory runs out).
  DccFailedObj(uint32_t rc, uint32_t msgNum, const char* textA, const char* textB);
  ~DccFailedObj();
  DccFailedObj(const DccFailedObj&) = delete;
  DccFailedObj& operator=(const DccFailedObj&) = delete;

  uint32_t rc;
  uint32_t msgNum;
  char* objName;  // owned
  char* msgText;  // owned
};

// The public copy of a block's counters, owned by the caller. ccGetStat
// creates failedList when it is null; the caller deletes it (which destroys
// its DccFailedObj items) unless ccSetStat has taken it.
struct StatusBlock {
  uint32_t objectsAssigned;
  uint32_t objectsProcessed;
  uint32_t objectsCompleted;
  uint32_t objectsFailed;
  uint32_t objectsDeleted;
  uint8_t elapsedHours;
  uint8_t elapsedMinutes;
  uint8_t elapsedSeconds;
  double elapsedTime;   // microseconds
  double transferTime;  // microseconds
  uint64_t bytesTransferred;
  char displayText1[kStatDisplayText1Size];
  char displayText2[kStatDisplayText2Size];
  uint64_t lanFreeBytes1;
  uint64_t lanFreeBytes2;
  uint64_t lanFreeBytes3;
  uint64_t lanFreeBytes4;
  uint64_t bytesAssigned;
  uint32_t objectsExpired;
  uint32_t retentionEvents;
  uint32_t objectsUpdated;
  uint32_t journalObjects;
  uint64_t bytesAfterCompression;
  uint64_t bytesBeforeCompression;
  uint64_t bytesBeforeSubfile;
  uint32_t subfileObjects;
  int32_t displayValue;  // the block's last display value
  uint32_t cacheAdded;
  uint32_t cacheExamined;
  int32_t cacheAddState;
  int32_t cacheExamineState;
  double answerWaitTime;  // microseconds
  DFcgLinkedList* failedList;  // of DccFailedObj; null until needed
};

class DccStatusBlock {
 public:
  // Zeroes every field, creates both lists, takes the start time, applies the
  // function-state rules of the compression reduction and of subfile, and
  // keeps a copy of text (none for a null or empty text).
  DccStatusBlock(cliFuncState_t funcState, const char* text);
  // Destroys both lists with their items, the label and the error message id.
  virtual ~DccStatusBlock();
  DccStatusBlock(const DccStatusBlock&) = delete;
  DccStatusBlock& operator=(const DccStatusBlock&) = delete;

  // Adds the tasklet's deltas under its lock and clears them there; a lock
  // that cannot be had leaves them for the next period.
  virtual void ccAddDeltaStats(DccTaskletStatus* tasklet);
  // Elapsed clock and time, the two reductions and the two gauges.
  virtual void ccCalcGeneralStats();

  // A new record appended to the mini list; null when memory runs out.
  DccMiniStat* ccAddMiniStat();
  // Destroys that exact record if the list holds it.
  void ccDeleteMiniStat(DccMiniStat* miniStat);

  // Records a failed object with its catalogue message, built from msgNum and
  // the three names. Return codes 185, 159 and 153 are not recorded, nor is a
  // failure whose message cannot be built.
  void ccAddFailure(cliFuncState_t funcState, uint32_t rc, uint32_t msgNum, const char* fsName,
                    const char* hlName, const char* llName);

  void ccGetStat(StatusBlock* stat);
  // Takes the record's failed objects: its list is destroyed and its
  // pointer cleared.
  void ccSetStat(StatusBlock* stat);

  const char* ccGetErrMsgId() const { return errMsgId; }
  // Keeps a copy of text; null clears it.
  void ccSetErrMsgId(const char* text);

  cliFuncState_t funcState;
  char* label;  // owned; null for none
  uint32_t objectsAssigned;
  uint32_t objectsProcessed;
  uint32_t objectsCompleted;
  uint32_t objectsFailed;
  uint32_t backupFailures;  // not carried in StatusBlock
  uint32_t objectsDeleted;
  nfDate elapsedClock;  // only hour, minute and second are used
  double elapsedTime;   // microseconds since construction less answerWaitTime
  double transferTime;  // microseconds, summed over workers
  uint32_t aggregateGauge;  // 0-100, rate over the elapsed time
  uint32_t networkGauge;    // 0-100, rate over the transfer time
  uint64_t bytesTransferred;
  char displayText1[kStatDisplayText1Size];  // the output objects' own
  char displayText2[kStatDisplayText2Size];
  int32_t outputValue;
  int32_t lanFreeInUse;
  uint64_t lanFreeBytes1;
  uint64_t lanFreeBytes2;
  uint64_t lanFreeBytes3;  // LAN-free bytes of backup-like operations
  uint64_t lanFreeBytes4;  // LAN-free bytes of restore-like operations
  uint64_t bytesAssigned;
  uint32_t objectsExpired;
  uint32_t retentionEvents;
  uint32_t objectsUpdated;
  uint32_t journalObjects;
  uint64_t bytesAfterCompression;
  uint64_t bytesBeforeCompression;
  int32_t compressionReduction;  // percent, or kStatReductionNotApplicable
  int32_t subfilePossible;
  uint64_t bytesBeforeSubfile;
  uint32_t subfileObjects;
  int32_t subfileReduction;  // percent
  int32_t activitySeen;
  int32_t displayValues[6];  // the output objects' own (progress of the GUI agent)
  int32_t displayFlag;
  uint32_t cacheAdded;
  uint32_t cacheExamined;
  int32_t cacheAddState;  // copied from the workers, not summed
  int32_t cacheExamineState;
  double answerWaitTime;  // microseconds, summed over workers
  uint8_t lastMsgId;
  DFcgLinkedList* miniStats;   // of DccMiniStat
  DFcgLinkedList* failedObjs;  // of DccFailedObj
  struct timeval startTime;
  struct timeval now;  // of the last ccCalcGeneralStats
  char* errMsgId;      // owned; null for none
};
