/*
 * Exercises the confirm record against the real clock: how the server's timeout becomes the
 * Confirm interval, how the test switches override the settings, when the transaction timer pops
 * and what the counters keep. Each test creates its own record without a journal connection, sets
 * it up and destroys it. The switches are globals, so the test that turns them on turns them off
 * again before it ends.
 */
#include "common/backup/confirm_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/core/timers.h"
#include "common/messages/trace_classes.h"

namespace {

TEST(ConfirmSettings, TheIntervalKeepsTenSecondsInsideTheServersTimeout) {
  struct Case {
    uint32_t timeout;
    uint32_t interval;
  };
  // The interval is the timeout less 10 seconds, held between 1 and 45: 54 gives 44, 12 gives 2,
  // and 5 gives 1 instead of a negative number. A timeout of 0 gives 45 as well.
  const Case cases[] = {{0, 45},  {55, 45}, {60, 45}, {600, 45}, {54, 44},
                        {30, 20}, {12, 2},  {11, 1},  {5, 1}};
  for (const Case& c : cases) {
    dsConfirmSet* set = dsCreateConfirmSettings(1, c.timeout, 0, nullptr);
    ASSERT_NE(set, nullptr);
    dsSetupConfirmThresholds(set);
    EXPECT_EQ(set->txnInterval, c.interval) << c.timeout;
    EXPECT_EQ(set->initialDelay, 1u);
    EXPECT_NE(set->txnTimer, nullptr);
    dsDestroyConfirmSettings(set);
  }
}

TEST(ConfirmSettings, TheTestSwitchesSetTheDelayAndTheInterval) {
  TEST_CNFRM_INIT.on.store(1);
  TEST_CNFRM_INIT.value = 7;
  TEST_CNFRM_TXNTIME.on.store(1);
  // A switched-on interval of 0 is not taken literally: 45 is expected, not the 20 that a timeout
  // of 30 gives without the switch.
  TEST_CNFRM_TXNTIME.value = 0;
  dsConfirmSet* set = dsCreateConfirmSettings(0, 30, 0, nullptr);
  dsSetupConfirmThresholds(set);
  EXPECT_EQ(set->initialDelay, 7u);
  EXPECT_EQ(set->txnInterval, 45u);
  TEST_CNFRM_TXNTIME.value = 3;
  dsSetupConfirmThresholds(set);
  EXPECT_EQ(set->txnInterval, 3u);
  TEST_CNFRM_INIT.on.store(0);
  TEST_CNFRM_TXNTIME.on.store(0);
  dsDestroyConfirmSettings(set);
}

// The stream's first Confirm comes after the initial delay; once the timer
// has popped, every later start (the next transactions too) waits the whole
// interval.
TEST(ConfirmSettings, TheFirstConfirmWaitsTheDelayAndLaterOnesTheInterval) {
  dsConfirmSet* set = dsCreateConfirmSettings(0, 30, 0, nullptr);
  ASSERT_NE(set, nullptr);
  dsSetupConfirmThresholds(set);
  EXPECT_EQ(dsHasTxnConfirmTimerPopped(set), 0);  // not started: it cannot pop
  dsStartTxnConfirmTimer(set);
  EXPECT_EQ(set->txnTimer->interval, 1.0);
  bool popped = false;
  for (int i = 0; i < 200 && !popped; ++i) {  // 20 s at most
    popped = dsHasTxnConfirmTimerPopped(set) != 0;
    if (!popped) usleep(100000);
  }
  ASSERT_TRUE(popped);
  EXPECT_EQ(set->poppedOnce, 1u);
  dsStartTxnConfirmTimer(set);
  EXPECT_EQ(set->txnTimer->interval, 20.0);
  // Resetting the count leaves poppedOnce alone, so the next start still waits 20 seconds and not
  // 1.
  dsInitNumberOfConfirmsDone(set);  // the next transaction
  dsStartTxnConfirmTimer(set);
  EXPECT_EQ(set->txnTimer->interval, 20.0);
  dsDestroyConfirmSettings(set);
}

TEST(ConfirmSettings, CountsAndANullRecord) {
  dsConfirmSet* set = dsCreateConfirmSettings(0, 0, 0, nullptr);
  dsSetupConfirmThresholds(set);
  dsIncrNumberOfConfirmsDone(set);
  dsIncrNumberOfConfirmsDone(set);
  dsInitNumberOfConfirmsDone(set);
  dsIncrNumberOfConfirmsDone(set);
  EXPECT_EQ(dsGetNumberOfConfirmsDone(set), 1u);
  // Three increments with a reset after the second: 1 for the transaction, 3 in total.
  EXPECT_EQ(dsGetTotalConfirmsDone(set), 3u);
  // The object timer is never set up, so it never pops.
  dsStartObjConfirmTimer(set);
  EXPECT_EQ(dsHasObjConfirmTimerPopped(set), 0);
  dsDestroyConfirmSettings(set);
  dsStartTxnConfirmTimer(nullptr);
  dsIncrNumberOfConfirmsDone(nullptr);
  EXPECT_EQ(dsHasTxnConfirmTimerPopped(nullptr), 0);
  EXPECT_EQ(dsGetTotalConfirmsDone(nullptr), 0u);
  dsDestroyConfirmSettings(nullptr);
}

}  // namespace
