// The statistics block without a message catalogue: construction rules,
// derived figures, deltas, mini statistics and the copy to and from the
// public record.

#include "common/operations/status_block.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstring>
#include <memory>

#include "common/core/list_classes.h"
#include "common/operations/tasklet_status.h"
#include "common/platform/file_hooks.h"

namespace {

cliFuncState_t state(int value) { return static_cast<cliFuncState_t>(value); }

// Walks through states 0 to 45 so that a state wrongly added to either group fails as well as one
// left out. -999 marks a reduction that does not apply, as opposed to 0 for one not yet measured.
TEST(StatusBlockStart, CompressionReductionIsNotApplicableOnlyForItsFunctionStates) {
  for (int s = 0; s <= 45; ++s) {
    DccStatusBlock block(state(s), nullptr);
    bool notApplicable = s == 4 || s == 5 || s == 6 || s == 8 || s == 22 || s == 36 || s == 41;
    EXPECT_EQ(block.compressionReduction, notApplicable ? -999 : 0) << "state " << s;
    bool subfileState = s == 0 || s == 1 || s == 25 || s == 26;
    // The && binds tighter than the ?:, so 1 is expected only when the state qualifies and the
    // platform supports delta compression; the test therefore holds on platforms with and without
    // it.
    EXPECT_EQ(block.subfilePossible, subfileState && psDeltaCompressSupported() ? 1 : 0)
        << "state " << s;
  }
}

TEST(StatusBlockStart, EveryCounterStartsAtZeroWithEmptyListsAndTexts) {
  DccStatusBlock block(state(1), nullptr);
  EXPECT_EQ(block.funcState, state(1));
  EXPECT_EQ(block.objectsProcessed + block.objectsCompleted + block.objectsFailed, 0u);
  EXPECT_EQ(block.bytesTransferred, 0u);
  EXPECT_EQ(block.cacheAddState, 0);
  EXPECT_EQ(block.lastMsgId, 0);
  EXPECT_STREQ(block.displayText1, "");
  EXPECT_STREQ(block.displayText2, "");
  // The lists exist from construction on, so callers can count or append without a null check.
  ASSERT_NE(block.miniStats, nullptr);
  ASSERT_NE(block.failedObjs, nullptr);
  EXPECT_EQ(block.miniStats->GetNumItems(), 0u);
  EXPECT_EQ(block.failedObjs->GetNumItems(), 0u);
  // No message id is reported as null, not as an empty string.
  EXPECT_EQ(block.ccGetErrMsgId(), nullptr);
  struct timeval now;
  gettimeofday(&now, nullptr);
  EXPECT_LE(block.startTime.tv_sec, now.tv_sec);
  // The start time is taken during construction; the window of a minute leaves room for a slow
  // machine while still catching a zero or unset time.
  EXPECT_GT(block.startTime.tv_sec, now.tv_sec - 60);
}

TEST(StatusBlockStart, LabelIsAnOwnedCopyAndAbsentForNullOrEmptyText) {
  // The temporary block lives until the end of the full expression, so its label is read before
  // the destructor runs.
  EXPECT_EQ(DccStatusBlock(state(0), nullptr).label, nullptr);
  EXPECT_EQ(DccStatusBlock(state(0), "").label, nullptr);
  char text[] = "NIGHTLY";
  DccStatusBlock block(state(0), text);
  // Changing the caller's buffer would show in the label if the block had kept only the pointer.
  text[0] = 'X';
  ASSERT_NE(block.label, nullptr);
  EXPECT_STREQ(block.label, "NIGHTLY");
}

// Each reduction is 100 minus a truncated percentage. Compression divides the bytes after by the
// bytes before it; subfile divides the bytes before compression by those before subfile. For 1 of
// 3 bytes the share is 33, so the reduction is 67. A zero divisor counts as 100 percent and gives
// 0, as in the last case, where 7 bytes after and 0 before leave compression at 0 while 0 of 10
// gives a subfile reduction of 100.
TEST(StatusBlockFigures, ReductionsTakeTheShareOfTheSmallerFigure) {
  struct Case {
    uint64_t after, before, beforeSubfile;
    int32_t compression, subfile;
  } cases[] = {
      {0, 0, 0, 0, 0},         // nothing measured: the percentage is 100
      {0, 100, 0, 100, 0},     // bytes before but none after
      {50, 100, 100, 50, 0},   //
      {100, 100, 400, 0, 75},  //
      {1, 3, 3, 67, 0},        // the share is truncated: 33
      {300, 100, 100, -200, 0},  // compression that grew the data
      {7, 0, 10, 0, 100},
  };
  for (const Case& c : cases) {
    DccStatusBlock block(state(5), nullptr);  // starts at -999 and is recomputed
    block.bytesAfterCompression = c.after;
    // This figure enters both results: it is the divisor for compression and the dividend for
    // subfile.
    block.bytesBeforeCompression = c.before;
    block.bytesBeforeSubfile = c.beforeSubfile;
    block.ccCalcGeneralStats();
    EXPECT_EQ(block.compressionReduction, c.compression) << c.after << "/" << c.before;
    EXPECT_EQ(block.subfileReduction, c.subfile) << c.before << "/" << c.beforeSubfile;
  }
}

// The gauge depends on the rate and not on the amount: 50000 KB in 20 seconds is 2500 KB per
// second and gives 70, the same as 2500 KB in one second. The scale is not linear, since half of
// the top rate gives 70 and not half of 99. From 5000 KB per second on it stays at 99.
TEST(StatusBlockFigures, GaugeFollowsTheRateUpToFiveThousandKilobytesPerSecond) {
  struct Case {
    uint64_t kilobytes;
    double microseconds;
    uint32_t gauge;
  } cases[] = {
      {0, 1e6, 0},        {2500, 1e6, 70},     {5000, 1e6, 99},
      {6000, 1e6, 99},    {500000, 1e6, 99},   {50000, 20e6, 70},
      {1000, 0.0, 0},     // no time: rate 0
  };
  for (const Case& c : cases) {
    DccStatusBlock block(state(0), nullptr);
    // The block counts bytes, while the table and the gauge's scale are in units of 1024 bytes.
    block.bytesTransferred = c.kilobytes * 1024;
    block.transferTime = c.microseconds;
    block.ccCalcGeneralStats();
    EXPECT_EQ(block.networkGauge, c.gauge) << c.kilobytes << " KB in " << c.microseconds;
  }
}

TEST(StatusBlockFigures, ElapsedTimeLeavesOutTheAnswerWaitingTime) {
  DccStatusBlock block(state(0), nullptr);
  // Moving the start back stands in for a run of 100 seconds without any sleeping.
  block.startTime.tv_sec -= 100;
  // Times are in microseconds: 100 seconds of wall clock less 40 seconds of waiting leave 60e6.
  block.answerWaitTime = 40e6;
  block.ccCalcGeneralStats();
  // The machine may be slow, never fast: the bounds allow a minute of delay.
  EXPECT_GE(block.elapsedTime, 60e6);
  // A result of 100e6 or more would mean that the waiting time was not taken off.
  EXPECT_LT(block.elapsedTime, 100e6);
  // Turns the clock's parts back into seconds; 100 seconds show as 0:01:40, which is 60 + 40.
  int seconds = block.elapsedClock.hour * 3600 + block.elapsedClock.min * 60 + block.elapsedClock.sec;
  EXPECT_GE(seconds, 100);  // the clock shows the whole time
  EXPECT_LT(seconds, 160);
  // The calculation also stores the moment it used in now, so it must lie at least 100 seconds
  // behind the shifted start.
  EXPECT_GE(block.now.tv_sec, block.startTime.tv_sec + 100);
}

TEST(StatusBlockFigures, AnswerTimesBeyondTheWallClockGiveNoNegativeElapsedTime) {
  // Workers that waited at once each add their waiting time.
  DccStatusBlock block(state(0), nullptr);
  block.startTime.tv_sec -= 10;
  // 30 seconds of waiting against 10 seconds of wall clock would give about -20 seconds; the
  // result is held at 0.
  block.answerWaitTime = 3 * 10e6;
  // With bytes present, a gauge of 0 can only come from the elapsed time of 0 and not from an
  // empty transfer.
  block.bytesTransferred = 1 << 20;
  block.ccCalcGeneralStats();
  EXPECT_EQ(block.elapsedTime, 0.0);
  EXPECT_EQ(block.aggregateGauge, 0u);
}

// Gives every delta of the tasklet a distinct value from base.
void fillDeltas(DccTaskletStatus& t, int base) {
  t.objectsProcessed = base + 1;
  t.objectsCompleted = base + 2;
  t.subfileObjects = base + 3;
  t.objectsFailed = base + 4;
  t.backupFailures = base + 5;
  t.objectsDeleted = base + 6;
  t.journalObjects = base + 7;
  // Fractions of .5 and .25 are exact in binary, so the sums can be compared with EXPECT_EQ.
  t.transferTime = base + 8.5;
  // 1 << 33 does not fit into 32 bits, so a byte count narrowed anywhere on the way would fail the
  // test.
  t.bytesTransferred = (1ull << 33) + base + 9;
  t.answerWaitTime = base + 13.25;
  t.lanFreeBytes1 = base + 14;
  t.lanFreeBytes2 = base + 15;
  t.lanFreeBytes3 = base + 16;
  t.lanFreeBytes4 = base + 17;
  t.bytesAssigned = base + 18;
  t.objectsAssigned = base + 21;
  t.objectsExpired = base + 22;
  t.retentionEvents = base + 23;
  t.objectsUpdated = base + 24;
  t.bytesAfterCompression = base + 25;
  t.bytesBeforeCompression = base + 26;
  t.bytesBeforeSubfile = base + 27;
  t.cacheAdded = base + 29;
  t.cacheExamined = base + 30;
  t.cacheAddState = 2;
  // Base 0 gives state 2 and any other base gives 0, so the two cache states can differ within one
  // tasklet.
  t.cacheExamineState = base == 0 ? 2 : 0;
}

// Checks what ccAddDeltaStats must leave behind. A field it missed would keep the positive value
// from fillDeltas and make a sum differ from zero.
void expectDeltasCleared(const DccTaskletStatus& t) {
  EXPECT_EQ(t.objectsProcessed + t.objectsCompleted + t.subfileObjects + t.objectsFailed +
                t.backupFailures + t.objectsDeleted + t.journalObjects + t.objectsAssigned +
                t.objectsExpired + t.retentionEvents + t.objectsUpdated + t.cacheAdded +
                t.cacheExamined,
            0);
  EXPECT_EQ(t.transferTime, 0.0);
  EXPECT_EQ(t.answerWaitTime, 0.0);
  EXPECT_EQ(t.bytesTransferred + t.lanFreeBytes1 + t.lanFreeBytes2 + t.lanFreeBytes3 +
                t.lanFreeBytes4 + t.bytesAssigned + t.bytesAfterCompression +
                t.bytesBeforeCompression + t.bytesBeforeSubfile,
            0u);
  // The cache states are reset to 1 and not to 0, unlike the counts.
  EXPECT_EQ(t.cacheAddState, 1);
  EXPECT_EQ(t.cacheExamineState, 1);
}

// Bases 0 and 100 make each expected value a pair such as 1 + 101 for objectsProcessed. The third
// call passes the first tasklet again: had it not been cleared, that count would be 103 and not
// 102.
TEST(StatusBlockDeltas, EveryDeltaIsAddedOnceAndTheTaskletClearedAfterwards) {
  DccStatusBlock block(state(1), nullptr);
  DccTaskletStatus first(nullptr, nullptr);
  DccTaskletStatus second(nullptr, nullptr);
  fillDeltas(first, 0);
  fillDeltas(second, 100);
  // What describes the current object survives the clearing.
  first.statusKind = 3;
  first.statusValue = 9;
  first.waiting = 1;
  first.curObjectBytes = 4096;
  first.retryCount = 2;
  block.ccAddDeltaStats(&first);
  block.ccAddDeltaStats(&second);
  block.ccAddDeltaStats(&first);  // cleared: adds nothing, copies the states 1

  EXPECT_EQ(block.objectsProcessed, 1u + 101u);
  EXPECT_EQ(block.objectsCompleted, 2u + 102u);
  EXPECT_EQ(block.subfileObjects, 3u + 103u);
  EXPECT_EQ(block.objectsFailed, 4u + 104u);
  EXPECT_EQ(block.backupFailures, 5u + 105u);
  EXPECT_EQ(block.objectsDeleted, 6u + 106u);
  EXPECT_EQ(block.journalObjects, 7u + 107u);
  EXPECT_EQ(block.transferTime, 8.5 + 108.5);
  // Each tasklet brings 1 << 33, so two of them make 2 << 33, plus the offsets 9 and 109.
  EXPECT_EQ(block.bytesTransferred, (2ull << 33) + 9 + 109);
  EXPECT_EQ(block.answerWaitTime, 13.25 + 113.25);
  EXPECT_EQ(block.lanFreeBytes1, 14u + 114u);
  EXPECT_EQ(block.lanFreeBytes2, 15u + 115u);
  EXPECT_EQ(block.lanFreeBytes3, 16u + 116u);
  EXPECT_EQ(block.lanFreeBytes4, 17u + 117u);
  EXPECT_EQ(block.bytesAssigned, 18u + 118u);
  EXPECT_EQ(block.objectsAssigned, 21u + 121u);
  EXPECT_EQ(block.objectsExpired, 22u + 122u);
  EXPECT_EQ(block.retentionEvents, 23u + 123u);
  EXPECT_EQ(block.objectsUpdated, 24u + 124u);
  EXPECT_EQ(block.bytesAfterCompression, 25u + 125u);
  EXPECT_EQ(block.bytesBeforeCompression, 26u + 126u);
  EXPECT_EQ(block.bytesBeforeSubfile, 27u + 127u);
  EXPECT_EQ(block.cacheAdded, 29u + 129u);
  EXPECT_EQ(block.cacheExamined, 30u + 130u);
  EXPECT_EQ(block.cacheAddState, 1);  // copied from the last tasklet, not summed
  EXPECT_EQ(block.cacheExamineState, 1);

  expectDeltasCleared(first);
  expectDeltasCleared(second);
  // These fields describe the object in progress and are not deltas; clearing them would lose the
  // tasklet's current state.
  EXPECT_EQ(first.statusKind, 3);
  EXPECT_EQ(first.statusValue, 9);
  EXPECT_EQ(first.waiting, 1);
  EXPECT_EQ(first.curObjectBytes, 4096u);
  EXPECT_EQ(first.retryCount, 2);
}

// The test above ends on a cleared tasklet and so sees only the state 1. Here a filled tasklet
// comes last, and its two different states must arrive unchanged.
TEST(StatusBlockDeltas, CacheStatesAreCopiedNotSummed) {
  DccStatusBlock block(state(1), nullptr);
  DccTaskletStatus tasklet(nullptr, nullptr);
  fillDeltas(tasklet, 100);  // states 2 and 0
  block.ccAddDeltaStats(&tasklet);
  EXPECT_EQ(block.cacheAddState, 2);
  EXPECT_EQ(block.cacheExamineState, 0);
}

TEST(StatusBlockDeltas, ANegativeDeltaTakesOffTheBlocksCount) {
  DccStatusBlock block(state(5), nullptr);
  block.objectsCompleted = 10;
  DccTaskletStatus tasklet(nullptr, nullptr);
  // Deltas are signed although the block's counts do not go below zero here: 10 + -1 gives 9,
  // which lets a worker take back an object it had already counted.
  tasklet.objectsCompleted = -1;  // a refused decryption
  block.ccAddDeltaStats(&tasklet);
  EXPECT_EQ(block.objectsCompleted, 9u);
  block.ccAddDeltaStats(nullptr);  // nothing to add
  EXPECT_EQ(block.objectsCompleted, 9u);
}

// A record is found by its address in the block's list. Once ccDeleteMiniStat has removed it, the
// pointer that ccAddMiniStat returned must not be used again.
TEST(StatusBlockMiniStats, RecordsStartEmptyAndOnlyTheGivenOneIsDeleted) {
  DccStatusBlock block(state(0), nullptr);
  DccMiniStat* a = block.ccAddMiniStat();
  DccMiniStat* b = block.ccAddMiniStat();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->taskletId, 0);
  EXPECT_EQ(a->objectSize, 0u);
  EXPECT_STREQ(a->fsName, "");
  EXPECT_STREQ(a->statusText, "");
  EXPECT_EQ(a->percentDone + a->drFlag + a->largeObject + a->updateMask + a->restoreObjKind, 0);
  EXPECT_EQ(a->lastStatusCode, 0);
  ASSERT_EQ(block.miniStats->GetNumItems(), 2u);

  // This record lives on the stack and was never in the list, so the call must neither free it nor
  // remove another one in its place. Null is ignored in the same way.
  DccMiniStat stranger;
  block.ccDeleteMiniStat(&stranger);
  block.ccDeleteMiniStat(nullptr);
  EXPECT_EQ(block.miniStats->GetNumItems(), 2u);
  block.ccDeleteMiniStat(a);
  ASSERT_EQ(block.miniStats->GetNumItems(), 1u);
  // Compares addresses, which shows that b itself survived and not merely some record.
  EXPECT_EQ(block.miniStats->GetData(block.miniStats->GetItemAt(0)), b);
}

TEST(StatusBlockTexts, ErrorMessageIdIsAnOwnedCopyThatNullClears) {
  DccStatusBlock block(state(0), nullptr);
  char text[] = "ANS1001";
  block.ccSetErrMsgId(text);
  // As with the label, a kept pointer would now read "XNS1001".
  text[0] = 'X';
  EXPECT_STREQ(block.ccGetErrMsgId(), "ANS1001");
  block.ccSetErrMsgId("second");
  EXPECT_STREQ(block.ccGetErrMsgId(), "second");
  // Null drops the stored id, so the getter returns null again as it does for a new block.
  block.ccSetErrMsgId(nullptr);
  EXPECT_EQ(block.ccGetErrMsgId(), nullptr);
}

// The constructor takes the message before the name, and both are plain strings, so swapped
// arguments would compile without a complaint. This test pins the order down.
TEST(StatusBlockFailures, FailedObjectTakesTheSecondTextAsItsName) {
  DccFailedObj entry(12, 1228, "message", "name");
  EXPECT_EQ(entry.rc, 12u);
  EXPECT_EQ(entry.msgNum, 1228u);
  EXPECT_STREQ(entry.objName, "name");
  EXPECT_STREQ(entry.msgText, "message");
  // Null texts stay null instead of becoming empty strings, so readers of an entry must allow for
  // both.
  DccFailedObj empty(1, 2, nullptr, nullptr);
  EXPECT_EQ(empty.objName, nullptr);
  EXPECT_EQ(empty.msgText, nullptr);
}

TEST(StatusBlockFailures, NothingIsRecordedWhenTheMessageCannotBeBuilt) {
  // No message system in this program: no text can be built.
  DccStatusBlock block(state(0), nullptr);
  // Code 12 is recorded for state 0 when a catalogue is loaded, so the empty list here comes from
  // the missing text and not from the code. The failure is dropped whole; no entry without a text
  // is left behind.
  block.ccAddFailure(state(0), 12, 14031, "/fs", "/dir", "/file");
  EXPECT_EQ(block.failedObjs->GetNumItems(), 0u);
}

// The record filled by ccGetStat from a block whose every copied field has a
// distinct value.
TEST(StatusBlockCopy, GetStatAndSetStatCarryEveryCounter) {
  DccStatusBlock from(state(1), nullptr);
  from.objectsAssigned = 1;
  from.objectsProcessed = 2;
  from.objectsCompleted = 3;
  from.objectsFailed = 4;
  from.backupFailures = 99;  // not carried
  from.objectsDeleted = 5;
  from.elapsedClock.hour = 6;
  from.elapsedClock.min = 7;
  from.elapsedClock.sec = 8;
  from.elapsedTime = 9.5;
  from.transferTime = 10.5;
  from.bytesTransferred = 1ull << 40;
  std::memset(from.displayText1, 'a', sizeof from.displayText1);  // unterminated
  std::strcpy(from.displayText2, "second text");
  from.lanFreeBytes1 = 11;
  from.lanFreeBytes2 = 12;
  from.lanFreeBytes3 = 13;
  from.lanFreeBytes4 = 14;
  from.bytesAssigned = 15;
  from.objectsExpired = 16;
  from.retentionEvents = 17;
  from.objectsUpdated = 18;
  from.journalObjects = 19;
  from.bytesAfterCompression = 20;
  from.bytesBeforeCompression = 21;
  from.bytesBeforeSubfile = 22;
  from.subfileObjects = 23;
  // The block keeps several display values, and the record's single displayValue carries the one
  // at index 5.
  from.displayValues[5] = 24;
  from.cacheAdded = 25;
  from.cacheExamined = 26;
  from.cacheAddState = 2;
  from.cacheExamineState = 0;
  from.answerWaitTime = 27.25;

  auto stat = std::make_unique<StatusBlock>();
  // A null failedList tells ccGetStat to make a new list; the block's own list is empty here,
  // which shows that it is made even then.
  std::memset(stat.get(), 0, sizeof *stat);
  from.ccGetStat(stat.get());
  EXPECT_EQ(stat->objectsAssigned, 1u);
  EXPECT_EQ(stat->elapsedHours, 6);
  EXPECT_EQ(stat->elapsedMinutes, 7);
  EXPECT_EQ(stat->elapsedSeconds, 8);
  // The source fills its whole buffer without a terminator, so this length shows that the copy
  // gave up the last character for one.
  EXPECT_EQ(std::strlen(stat->displayText1), sizeof stat->displayText1 - 1);
  EXPECT_STREQ(stat->displayText2, "second text");
  EXPECT_EQ(stat->displayValue, 24);
  ASSERT_NE(stat->failedList, nullptr);  // made on demand, even when empty
  EXPECT_EQ(stat->failedList->GetNumItems(), 0u);

  DccStatusBlock to(state(1), nullptr);
  // The target is a new block, so each value found in it below must have come through the record.
  to.ccSetStat(stat.get());
  EXPECT_EQ(stat->failedList, nullptr);
  EXPECT_EQ(to.objectsAssigned, 1u);
  EXPECT_EQ(to.objectsProcessed, 2u);
  EXPECT_EQ(to.objectsCompleted, 3u);
  EXPECT_EQ(to.objectsFailed, 4u);
  // The 99 set in the source is left behind, and the target keeps its starting value of 0.
  EXPECT_EQ(to.backupFailures, 0u);
  EXPECT_EQ(to.objectsDeleted, 5u);
  EXPECT_EQ(to.elapsedClock.hour, 6);
  EXPECT_EQ(to.elapsedClock.min, 7);
  EXPECT_EQ(to.elapsedClock.sec, 8);
  EXPECT_EQ(to.elapsedTime, 9.5);
  EXPECT_EQ(to.transferTime, 10.5);
  EXPECT_EQ(to.bytesTransferred, 1ull << 40);
  // The text was shortened once on the way into the record and must not lose another character on
  // the way back.
  EXPECT_EQ(std::string(to.displayText1), std::string(sizeof to.displayText1 - 1, 'a'));
  EXPECT_STREQ(to.displayText2, "second text");
  EXPECT_EQ(to.lanFreeBytes1, 11u);
  EXPECT_EQ(to.lanFreeBytes2, 12u);
  EXPECT_EQ(to.lanFreeBytes3, 13u);
  EXPECT_EQ(to.lanFreeBytes4, 14u);
  EXPECT_EQ(to.bytesAssigned, 15u);
  EXPECT_EQ(to.objectsExpired, 16u);
  EXPECT_EQ(to.retentionEvents, 17u);
  EXPECT_EQ(to.objectsUpdated, 18u);
  EXPECT_EQ(to.journalObjects, 19u);
  EXPECT_EQ(to.bytesAfterCompression, 20u);
  EXPECT_EQ(to.bytesBeforeCompression, 21u);
  EXPECT_EQ(to.bytesBeforeSubfile, 22u);
  EXPECT_EQ(to.subfileObjects, 23u);
  // The single value returns to the same index it was taken from.
  EXPECT_EQ(to.displayValues[5], 24);
  EXPECT_EQ(to.cacheAdded, 25u);
  EXPECT_EQ(to.cacheExamined, 26u);
  EXPECT_EQ(to.cacheAddState, 2);
  EXPECT_EQ(to.cacheExamineState, 0);
  EXPECT_EQ(to.answerWaitTime, 27.25);
}

}  // namespace
