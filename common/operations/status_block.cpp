/*
 * Keeps the running statistics of one operation: workers' deltas are summed, rates and reductions
 * are derived from the sums, and failed objects are listed with their messages. Data comes in
 * through ccAddDeltaStats and ccAddFailure, and ccCalcGeneralStats has to run afterwards for the
 * derived figures to follow. ccGetStat and ccSetStat carry the sums and the failed objects through
 * a plain StatusBlock into another block, while the derived percentages stay behind. Both lists
 * are allocated without exceptions and may be null, so the code tests them before use.
 */
#include "common/operations/status_block.h"

#include <cstring>
#include <new>
#include <string>

#include "common/core/arith64.h"
#include "common/core/bounded_copy.h"
#include "common/core/cstring.h"
#include "common/core/list_classes.h"
#include "common/core/number_format.h"
#include "common/core/string_utils.h"
#include "common/core/timers.h"
#include "common/core/tracked_memory.h"
#include "common/messages/message_output.h"
#include "common/operations/tasklet_status.h"
#include "common/platform/file_hooks.h"
#include "common/platform/platform_constants.h"

namespace {

constexpr const char kBlockSource[] = "DccStatusBlock";

// The lists hold untyped pointers and call these functions to destroy an item, so each list may
// only be given objects of the type its function casts to.
void deleteMiniStat(void* data) { delete static_cast<DccMiniStat*>(data); }
void deleteFailedObj(void* data) { delete static_cast<DccFailedObj*>(data); }

// Takes the pointer by reference and clears it, so a second call on the same field does nothing.
// The line number passed on is the one here, whichever caller frees the text.
void freeText(char*& text) {
  if (text != nullptr) vltFree(text, kBlockSource, __LINE__);
  text = nullptr;
}

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

bool reductionNotApplicable(cliFuncState_t funcState) {
  switch (static_cast<int>(funcState)) {
    case 4: case 5: case 6: case 8: case 22: case 36: case 41:
      return true;
    default:
      return false;
  }
}

bool subfileFunction(cliFuncState_t funcState) {
  switch (static_cast<int>(funcState)) {
    case 0: case 1: case 25: case 26:
      return true;
    default:
      return false;
  }
}

// Image functions name a failed object by its file space alone.
bool namedByFileSpace(cliFuncState_t funcState) {
  switch (static_cast<int>(funcState)) {
    case 14: case 15: case 21: case 22:
      return true;
    default:
      return false;
  }
}

// 100 less the share of the second figure in the first; Percent64 gives 100
// for an empty whole, so nothing measured shows no reduction. A figure that
// grew far beyond its base stays within the field.
int32_t reduction(uint64_t part, uint64_t whole) {
  // The part is the figure after the step and the whole the one before it: 25 of 100 gives 75.
  // Working in signed 64 bits lets a figure that grew go below zero, so 150 of 100 gives -50. Only
  // the lower end is tested, since 100 less a share cannot pass 100.
  int64_t value = 100 - static_cast<int64_t>(Percent64(part, whole));
  return value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value);
}

uint32_t gauge(uint64_t bytes, double microseconds) {
  // Both gauges use this same calculation and full rate, so they differ only in the time they are
  // given.
  return numCalcXferPercentage(numCalcOnlyXferRate(bytes, microseconds), kStatGaugeFullRate);
}

// Appends to list a copy of each failed object in from, built with the texts
// exchanged (the constructor stores its third argument as the message text).
void appendExchanged(DFcgLinkedList* list, DFcgLinkedList* from) {
  // Either list can be null, because its allocation failed or because the record has none yet;
  // then there is nothing to copy.
  if (list == nullptr || from == nullptr) return;
  uint32_t n = from->GetNumItems();
  for (uint32_t i = 0; i < n; ++i) {
    auto* entry = static_cast<DccFailedObj*>(from->GetData(from->GetItemAt(i)));
    if (entry == nullptr) continue;
    // The object name goes in as the third argument and so becomes the copy's message text, and
    // the message becomes its name. A second pass turns them round again, so an entry that goes
    // through ccGetStat and then ccSetStat arrives with its texts in the right fields.
    auto* copy =
        new (std::nothrow) DccFailedObj(entry->rc, entry->msgNum, entry->objName, entry->msgText);
    // When memory runs out, the copies made so far stay in the list and the rest are left out.
    if (copy == nullptr) return;
    if (list->InsertAtBottom(copy) == nullptr) {
      // A copy that the list did not take has no other owner.
      delete copy;
      return;
    }
  }
}

}  // namespace

// ---- DccMiniStat ------------------------------------------------------------

DccMiniStat::DccMiniStat()
    : taskletId(0),
      objectSize(0),
      fsName{},
      hlName{},
      llName{},
      statusText{},
      percentDone(0),
      drFlag(0),
      largeObject(0),
      updateMask(0),
      restoreObjKind(0),
      lastStatusCode(0) {}

DccMiniStat::~DccMiniStat() = default;

// ---- DccFailedObj -----------------------------------------------------------

DccFailedObj::DccFailedObj(uint32_t code, uint32_t number, const char* textA, const char* textB)
    : rc(code), msgNum(number), objName(StrDup(textB)), msgText(StrDup(textA)) {}

DccFailedObj::~DccFailedObj() {
  freeText(objName);
  freeText(msgText);
}

// ---- DccStatusBlock ---------------------------------------------------------

DccStatusBlock::DccStatusBlock(cliFuncState_t state, const char* text)
    : funcState(state),
      label(nullptr),
      objectsAssigned(0),
      objectsProcessed(0),
      objectsCompleted(0),
      objectsFailed(0),
      backupFailures(0),
      objectsDeleted(0),
      elapsedClock{},
      elapsedTime(0.0),
      transferTime(0.0),
      aggregateGauge(0),
      networkGauge(0),
      bytesTransferred(0),
      displayText1{},
      displayText2{},
      outputValue(0),
      lanFreeInUse(0),
      lanFreeBytes1(0),
      lanFreeBytes2(0),
      lanFreeBytes3(0),
      lanFreeBytes4(0),
      bytesAssigned(0),
      objectsExpired(0),
      retentionEvents(0),
      objectsUpdated(0),
      journalObjects(0),
      bytesAfterCompression(0),
      bytesBeforeCompression(0),
      compressionReduction(0),
      subfilePossible(0),
      bytesBeforeSubfile(0),
      subfileObjects(0),
      subfileReduction(0),
      activitySeen(0),
      displayValues{},
      displayFlag(0),
      cacheAdded(0),
      cacheExamined(0),
      cacheAddState(0),
      cacheExamineState(0),
      answerWaitTime(0.0),
      lastMsgId(0),
      miniStats(new (std::nothrow) DFcgLinkedList(deleteMiniStat)),
      failedObjs(new (std::nothrow) DFcgLinkedList(deleteFailedObj)),
      startTime{},
      now{},
      errMsgId(nullptr) {
  // Elapsed time counts from this moment, so a block has to be built when its operation begins.
  GetTod(&startTime);
  if (reductionNotApplicable(funcState)) compressionReduction = kStatReductionNotApplicable;
  // The platform is asked only for the function states that can use subfile at all.
  if (subfileFunction(funcState) && psDeltaCompressSupported()) subfilePossible = 1;
  if (text != nullptr && text[0] != '\0') label = StrDup(text);
}

DccStatusBlock::~DccStatusBlock() {
  delete miniStats;
  delete failedObjs;
  freeText(label);
  freeText(errMsgId);
}

// Moves the tasklet's deltas into the totals. Adding and clearing happen under one hold of the
// lock, so that a delta is neither counted twice nor lost.
void DccStatusBlock::ccAddDeltaStats(DccTaskletStatus* tasklet) {
  if (tasklet == nullptr) return;
  // A caller that drains the queue on the worker's own thread already holds
  // the lock: the deltas are then safe to take, but the lock is not ours to
  // release.
  int rc = tasklet->ccLock();
  if (rc != 0 && rc != platform::kRcDeadlock) return;
  // The sums are unsigned and wrap, so a negative delta would take away from the total: 10 plus
  // 0xFFFFFFFF gives 9.
  objectsAssigned += static_cast<uint32_t>(tasklet->objectsAssigned);
  objectsProcessed += static_cast<uint32_t>(tasklet->objectsProcessed);
  objectsCompleted += static_cast<uint32_t>(tasklet->objectsCompleted);
  objectsFailed += static_cast<uint32_t>(tasklet->objectsFailed);
  backupFailures += static_cast<uint32_t>(tasklet->backupFailures);
  objectsDeleted += static_cast<uint32_t>(tasklet->objectsDeleted);
  transferTime += tasklet->transferTime;
  bytesTransferred += tasklet->bytesTransferred;
  lanFreeBytes1 += tasklet->lanFreeBytes1;
  lanFreeBytes2 += tasklet->lanFreeBytes2;
  lanFreeBytes3 += tasklet->lanFreeBytes3;
  lanFreeBytes4 += tasklet->lanFreeBytes4;
  bytesAssigned += tasklet->bytesAssigned;
  objectsExpired += static_cast<uint32_t>(tasklet->objectsExpired);
  retentionEvents += static_cast<uint32_t>(tasklet->retentionEvents);
  objectsUpdated += static_cast<uint32_t>(tasklet->objectsUpdated);
  journalObjects += static_cast<uint32_t>(tasklet->journalObjects);
  bytesAfterCompression += tasklet->bytesAfterCompression;
  bytesBeforeCompression += tasklet->bytesBeforeCompression;
  bytesBeforeSubfile += tasklet->bytesBeforeSubfile;
  subfileObjects += static_cast<uint32_t>(tasklet->subfileObjects);
  cacheAdded += static_cast<uint32_t>(tasklet->cacheAdded);
  cacheExamined += static_cast<uint32_t>(tasklet->cacheExamined);
  // These two are states, not amounts, so the tasklet added last decides them.
  cacheAddState = tasklet->cacheAddState;
  cacheExamineState = tasklet->cacheExamineState;
  answerWaitTime += tasklet->answerWaitTime;
  // The deltas must be cleared before the lock is released, or counts that the worker adds in
  // between would be wiped without having been summed.
  tasklet->ccClearDeltas();
  if (rc == 0) tasklet->ccUnlock();
}

void DccStatusBlock::ccCalcGeneralStats() {
  // Sets the time now as well as the clock, and the subtraction below needs it. The clock shows
  // the full time since the start; waiting for answers is taken off elapsedTime only.
  dsTimerCalcElapsedTime(&elapsedClock, &now, &startTime);
  struct timeval later = now;  // SubTod may move its first operand on by a day
  elapsedTime = SubTod(&later, &startTime) - answerWaitTime;
  // The answer times are summed over workers that may have waited at once:
  // their sum can pass the wall-clock time, which is no negative duration.
  if (elapsedTime < 0) elapsedTime = 0;
  // Subfile comes before compression, so bytesBeforeCompression is the base of the first figure
  // and the result in the second. With 1,000 bytes before subfile, 400 before compression and 100
  // after it, the compression reduction is 75 and the subfile reduction 60.
  compressionReduction = reduction(bytesAfterCompression, bytesBeforeCompression);
  subfileReduction = reduction(bytesBeforeCompression, bytesBeforeSubfile);
  networkGauge = gauge(bytesTransferred, transferTime);
  // Uses the elapsed time just computed, so it has to follow the correction above.
  aggregateGauge = gauge(bytesTransferred, elapsedTime);
}

// The list owns the new record and the caller only borrows it: the pointer holds until
// ccDeleteMiniStat or the end of the block.
DccMiniStat* DccStatusBlock::ccAddMiniStat() {
  if (miniStats == nullptr) return nullptr;
  auto* miniStat = new (std::nothrow) DccMiniStat();
  if (miniStat == nullptr) return nullptr;
  if (miniStats->InsertAtBottom(miniStat) == nullptr) {
    delete miniStat;
    return nullptr;
  }
  return miniStat;
}

void DccStatusBlock::ccDeleteMiniStat(DccMiniStat* miniStat) {
  if (miniStats == nullptr || miniStat == nullptr) return;
  // The record is looked up by its address, not its contents, so a pointer the list does not hold
  // is ignored. After a hit the caller's pointer is dead.
  DFccAbstractCompare sameItem;
  DFcgAbstractListItem* item = miniStats->FindItem(miniStat, &sameItem);
  if (item != nullptr) miniStats->DeleteItem(item);
}

// Builds the object's name and its message from the same three names and stores copies of both.
// When memory runs out along the way, the failure is dropped without a sign to the caller.
void DccStatusBlock::ccAddFailure(cliFuncState_t state, uint32_t rc, uint32_t msgNum,
                                  const char* fsName, const char* hlName, const char* llName) {
  if (rc == 185 || rc == 159 || rc == 153) return;
  if (failedObjs == nullptr) return;
  const char* hl = orEmpty(hlName);
  const char* ll = orEmpty(llName);
  // The name is joined at full length first and cut afterwards, so long parts need no check of
  // their own.
  std::string name;
  const char* fsText;
  if (namedByFileSpace(state)) {
    // The message still gets all three names here; only the stored object name is reduced to the
    // file space.
    fsText = orEmpty(fsName);
    name = fsText;
  } else {
    // The file space text depends on the directory part, and the name and the message must use the
    // same result to agree.
    fsText = strCheckRoot(fsName, hlName);
    name.append(fsText).append(hl).append(ll);
    // A name of 2,303 characters stays whole; one of 2,304 is cut to 2,300 and gets three dots,
    // which makes 2,303 again.
    if (name.size() > kFailedNameMax) {
      name.resize(kFailedNameKept);
      name.append("...");
    }
  }
  char* message = nullptr;
  nlMessage(message, static_cast<int>(msgNum), fsText, hl, ll);
  if (message == nullptr) return;
  // The constructor takes the message before the name, the reverse of the order of its fields.
  auto* entry = new (std::nothrow) DccFailedObj(rc, msgNum, message, name.c_str());
  // The entry has its own copy by now. Freeing before the null test releases the message on both
  // paths.
  freeText(message);
  if (entry == nullptr) return;
  if (failedObjs->InsertAtBottom(entry) == nullptr) delete entry;
}

// Overwrites the counters in the record but appends to its failed list, so filling the same record
// twice lists the failures twice. The record has no constructor: its failedList must be null or a
// real list before the first call.
void DccStatusBlock::ccGetStat(StatusBlock* stat) {
  if (stat == nullptr) return;
  stat->objectsAssigned = objectsAssigned;
  stat->objectsProcessed = objectsProcessed;
  stat->objectsCompleted = objectsCompleted;
  stat->objectsFailed = objectsFailed;
  stat->objectsDeleted = objectsDeleted;
  // The clock and times are those of the last ccCalcGeneralStats; nothing is recomputed here.
  stat->elapsedHours = elapsedClock.hour;
  stat->elapsedMinutes = elapsedClock.min;
  stat->elapsedSeconds = elapsedClock.sec;
  stat->elapsedTime = elapsedTime;
  stat->transferTime = transferTime;
  stat->bytesTransferred = bytesTransferred;
  core::copyBounded(stat->displayText1, sizeof stat->displayText1, displayText1);
  core::copyBounded(stat->displayText2, sizeof stat->displayText2, displayText2);
  stat->lanFreeBytes1 = lanFreeBytes1;
  stat->lanFreeBytes2 = lanFreeBytes2;
  stat->lanFreeBytes3 = lanFreeBytes3;
  stat->lanFreeBytes4 = lanFreeBytes4;
  stat->bytesAssigned = bytesAssigned;
  stat->objectsExpired = objectsExpired;
  stat->retentionEvents = retentionEvents;
  stat->objectsUpdated = objectsUpdated;
  stat->journalObjects = journalObjects;
  stat->bytesAfterCompression = bytesAfterCompression;
  stat->bytesBeforeCompression = bytesBeforeCompression;
  stat->bytesBeforeSubfile = bytesBeforeSubfile;
  stat->subfileObjects = subfileObjects;
  stat->displayValue = displayValues[5];
  stat->cacheAdded = cacheAdded;
  stat->cacheExamined = cacheExamined;
  stat->cacheAddState = cacheAddState;
  stat->cacheExamineState = cacheExamineState;
  stat->answerWaitTime = answerWaitTime;
  if (stat->failedList == nullptr) stat->failedList = new (std::nothrow) DFcgLinkedList(deleteFailedObj);
  appendExchanged(stat->failedList, failedObjs);
}

// Replaces the block's counters instead of adding to them, while the failed objects join those
// already listed. The start time is not carried, so the next ccCalcGeneralStats measures the
// elapsed time from this block's own start again.
void DccStatusBlock::ccSetStat(StatusBlock* stat) {
  if (stat == nullptr) return;
  objectsAssigned = stat->objectsAssigned;
  objectsProcessed = stat->objectsProcessed;
  objectsCompleted = stat->objectsCompleted;
  objectsFailed = stat->objectsFailed;
  objectsDeleted = stat->objectsDeleted;
  elapsedClock.hour = stat->elapsedHours;
  elapsedClock.min = stat->elapsedMinutes;
  elapsedClock.sec = stat->elapsedSeconds;
  elapsedTime = stat->elapsedTime;
  transferTime = stat->transferTime;
  bytesTransferred = stat->bytesTransferred;
  core::copyBounded(displayText1, sizeof displayText1, stat->displayText1);
  core::copyBounded(displayText2, sizeof displayText2, stat->displayText2);
  lanFreeBytes1 = stat->lanFreeBytes1;
  lanFreeBytes2 = stat->lanFreeBytes2;
  lanFreeBytes3 = stat->lanFreeBytes3;
  lanFreeBytes4 = stat->lanFreeBytes4;
  bytesAssigned = stat->bytesAssigned;
  objectsExpired = stat->objectsExpired;
  retentionEvents = stat->retentionEvents;
  objectsUpdated = stat->objectsUpdated;
  journalObjects = stat->journalObjects;
  bytesAfterCompression = stat->bytesAfterCompression;
  bytesBeforeCompression = stat->bytesBeforeCompression;
  bytesBeforeSubfile = stat->bytesBeforeSubfile;
  subfileObjects = stat->subfileObjects;
  displayValues[5] = stat->displayValue;
  cacheAdded = stat->cacheAdded;
  cacheExamined = stat->cacheExamined;
  cacheAddState = stat->cacheAddState;
  cacheExamineState = stat->cacheExamineState;
  answerWaitTime = stat->answerWaitTime;
  appendExchanged(failedObjs, stat->failedList);
  // The block has its own copies by now, so the record's list can go. Clearing the pointer keeps
  // the owner from deleting it again and lets a later ccGetStat create a new one.
  delete stat->failedList;
  stat->failedList = nullptr;
}

void DccStatusBlock::ccSetErrMsgId(const char* text) {
  // The old copy is freed before text is read, so text must not be the pointer that ccGetErrMsgId
  // returned.
  freeText(errMsgId);
  if (text != nullptr) errMsgId = StrDup(text);
}
