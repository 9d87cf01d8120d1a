// The monitoring threads of started snapshots, the stops that honour the
// in-use count, and the shutdown, against the scripted snapshot plug-in.
#include <gtest/gtest.h>

#include <atomic>

#include "common/comm/session.h"
#include "common/core/anchor.h"
#include "common/core/thread_data.h"
#include "common/core/thread_manager.h"
#include "common/options/client_options.h"
#include "common/sources/pi_snapshot.h"
#include "common/sources/snapshot_test_support.h"

namespace {

using snapshot_test::eventually;
using snapshot_test::Report;
using snapshot_test::SnapshotFixture;

// Adds three helpers to the fixture: one brings volumes to the started state, one scripts what the
// status calls answer, and one picks the failure reports. The monitors run as real threads, so
// tests wait with eventually before they check results.
class SnapshotMonitor : public SnapshotFixture {
 protected:
  // Initialises and starts the volumes; their handles.
  std::vector<uint32_t> started(std::vector<const char*> volumes) {
    std::vector<uint32_t> handles;
    for (const char* v : volumes) handles.push_back(initVolume(v));
    // Handle 0 starts all initialised volumes in one call, and each gets its own monitor.
    EXPECT_EQ(snap->startSnapshot(0, data()), 0);
    return handles;
  }
  void scriptStatuses(std::vector<std::pair<int32_t, int32_t>> answers) {
    script->statusCount = static_cast<int>(answers.size());
    for (size_t i = 0; i < answers.size(); ++i) {
      // The first number of a pair is the status, where 0 means poll again; the second is the raw
      // result, where anything but 0 should end in a failure.
      script->status[i] = answers[i].first;
      script->statusResult[i] = answers[i].second;
    }
  }
  std::vector<Report> failures() {
    std::vector<Report> out;
    for (const Report& r : taken())
      if (r.code == 66) out.push_back(r);
    return out;
  }
};

// endOfMonitor clears a record's running flag before lowering this count, so once it is 0 the
// flags and results can be checked without a further wait.
bool monitorsDone() { return sources::snapRunningMonitors() == 0; }

TEST_F(SnapshotMonitor, AStatusOtherThanZeroWithoutFailureEndsTheThreadSilently) {
  // The first pair makes the thread ask again and the second ends it, hence exactly two status
  // calls.
  scriptStatuses({{0, 0}, {2, 0}});
  uint32_t a = started({"/vol/a"})[0];
  ASSERT_TRUE(eventually(monitorsDone));
  EXPECT_EQ(calls(kSnapSlotStatus), 2);
  EXPECT_TRUE(failures().empty());
  // Starts at a value the monitor would not store, so the 0 below must have been written by the
  // call.
  int rc = -5;
  EXPECT_EQ(snap->getSnapshotCBRc(a, &rc), 0);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(snap->findSnapControl(a)->cbRunning.load(), 0);
  // The monitor's own end does not move the snapshot's state; that is left to the end and
  // terminate steps.
  EXPECT_EQ(stateOf(a), kSnapStateStarted);
}

// The failure report is made by the monitoring thread while it holds the
// session's lock, after making sure the session is signed on.
std::atomic<Sess_o*> watchedSession{nullptr};
// These counters are atomic because the monitoring thread raises them while the test's thread
// reads them.
std::atomic<int> checksUnderLock{0};
std::atomic<int> checksWithoutLock{0};
std::atomic<int> reportsUnderLock{0};

int checkRecording(Sess_o* sess, int load) {
  EXPECT_EQ(load, 0);
  (sess->sessLock(HAVELOCK) != 0 ? checksUnderLock : checksWithoutLock).fetch_add(1);
  return 0;
}

int routineRecording(int code, TxnBlock* item, void* tasklet) {
  if (code == 66 && watchedSession.load()->sessLock(HAVELOCK) != 0) reportsUnderLock.fetch_add(1);
  return snapshot_test::recordReport(code, item, tasklet);
}

TEST_F(SnapshotMonitor, AFailedStatusIsReportedUnderTheSessionLockAndKeptAsTheLastResult) {
  clientOptions options(CLBackup);
  Sess_o* sess = new_SessionObject(&options, 0);
  ASSERT_NE(sess, nullptr);
  watchedSession.store(sess);
  sources::snapSetCheckSessionForTests(checkRecording);
  // Set before the start, because startSnapshotCB copies the session and routine for the thread at
  // that moment.
  snap->callBack()->session = sess;
  ASSERT_EQ(snap->setCallBackRoutine(routineRecording), 0);
  // Both status calls succeed; the second carries raw result 7, which maps to 659.
  scriptStatuses({{0, 0}, {0, 7}});
  uint32_t a = started({"/vol/a"})[0];
  ASSERT_TRUE(eventually(monitorsDone));
  std::vector<Report> failed = failures();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].rc, 659);
  EXPECT_EQ(failed[0].fsName, "/vol/a");
  EXPECT_EQ(checksUnderLock.load(), 1);
  EXPECT_EQ(checksWithoutLock.load(), 0);
  EXPECT_EQ(reportsUnderLock.load(), 1);
  ASSERT_EQ(sess->sessLock(TRYLOCK), 0);  // released again
  sess->sessLock(FREELOCK);
  int rc = 0;
  EXPECT_EQ(snap->getSnapshotCBRc(a, &rc), 0);
  EXPECT_EQ(rc, 659);
  rc = 42;
  // No record has this handle, so the call gives -1 and the 42 must survive.
  EXPECT_EQ(snap->getSnapshotCBRc(a + 100, &rc), -1);
  EXPECT_EQ(rc, 42);
  // Detached before the session is deleted, so the snapshot object is not left with a dangling
  // pointer when the fixture ends.
  snap->callBack()->session = nullptr;
  delete_SessionObject(sess);
}

TEST_F(SnapshotMonitor, AFailingStatusCallItselfIsReportedWithItsMappedCode) {
  // Here the call itself fails with raw 5, mapped to 653, so the result of 0 in the scripted pair
  // is not consulted.
  script->result[kSnapSlotStatus].store(5);
  scriptStatuses({{0, 0}});
  uint32_t a = started({"/vol/a"})[0];
  ASSERT_TRUE(eventually(monitorsDone));
  std::vector<Report> failed = failures();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].rc, 653);
  int rc = 0;
  EXPECT_EQ(snap->getSnapshotCBRc(a, &rc), 0);
  EXPECT_EQ(rc, 653);
}

TEST_F(SnapshotMonitor, AStopOfASnapshotStillInUseEndsItButNeitherEndsTheStateNorTerminates) {
  uint32_t a = started({"/vol/a"})[0];
  // Two users: the unforced stop brings the count to 1, calls the plug-in's end but keeps the
  // state. The forced stop brings it to 0, so end is called a second time, the state moves on and
  // terminate follows.
  snap->findSnapControl(a)->inUse = 2;
  EXPECT_EQ(snap->StopSnapshot(a, 0, 0), 0);
  EXPECT_EQ(snap->findSnapControl(a)->inUse, 1u);
  EXPECT_EQ(stateOf(a), kSnapStateStarted);
  EXPECT_EQ(calls(kSnapSlotEnd), 1);
  EXPECT_EQ(calls(kSnapSlotTerminate), 0);
  EXPECT_EQ(snap->StopSnapshot(a, 1, 0), 0);
  EXPECT_EQ(snap->findSnapControl(a)->inUse, 0u);
  EXPECT_EQ(stateOf(a), kSnapStateTerminated);
  EXPECT_EQ(calls(kSnapSlotEnd), 2);
  EXPECT_EQ(calls(kSnapSlotTerminate), 1);
  // A change of 0 just reads the count, which terminate has lowered.
  EXPECT_EQ(snap->cbThreadChangeNumReturn(0), 0);
  // Stopped already: nothing more is called.
  EXPECT_EQ(snap->StopSnapshot(a, 1, 0), 0);
  EXPECT_EQ(calls(kSnapSlotTerminate), 1);
  // An unknown handle counts as nothing to stop and gives 0, not an error.
  EXPECT_EQ(snap->StopSnapshot(a + 9, 1, 0), 0);
}

TEST_F(SnapshotMonitor, EndingAnEndedSnapshotCallsNothingAndATerminatedOneTerminatesOnce) {
  uint32_t a = started({"/vol/a"})[0];
  // Cancel puts the record into the ended state, so the endSnapshot below returns 0 without
  // reaching the plug-in.
  EXPECT_EQ(snap->cancelSnapshot(a), 0);
  EXPECT_EQ(stateOf(a), kSnapStateEnded);
  EXPECT_EQ(script->log[script->logCount.load() - 1].arg, 5);  // the snapshot type
  EXPECT_EQ(snap->endSnapshot(a, 0), 0);
  EXPECT_EQ(calls(kSnapSlotEnd), 0);
  EXPECT_EQ(snap->terminateSnapshot(a), 0);
  EXPECT_EQ(snap->terminateSnapshot(a), 0);
  EXPECT_EQ(calls(kSnapSlotTerminate), 1);
  // Once terminated, a snapshot can no longer be cancelled, while terminating it again is accepted
  // with 0.
  EXPECT_EQ(snap->cancelSnapshot(a), 115);
}

TEST_F(SnapshotMonitor, TerminateGivesUpOnAThreadThatNeverLeavesThePluginAfterTheBound) {
  script->hang.store(1);
  uint32_t a = started({"/vol/a"})[0];
  // Waits until the thread is inside the plug-in; otherwise terminate could finish before the
  // thread had begun to hang.
  ASSERT_TRUE(eventually([this] { return script->inStatus.load() == 1; }));
  EXPECT_EQ(snap->terminateSnapshot(a), 0);
  EXPECT_EQ(stateOf(a), kSnapStateTerminated);
  // Terminate succeeds although the thread is stuck: flag and process-wide count still show it,
  // while the object's own count is already 0.
  EXPECT_EQ(snap->findSnapControl(a)->cbRunning.load(), 1);
  EXPECT_EQ(sources::snapRunningMonitors(), 1);
  EXPECT_EQ(snap->cbThreadChangeNumReturn(0), 0);
  // Lets the status call return; the thread then ends through its normal exit, and the record is
  // still in the list to be checked.
  script->release.store(1);
  ASSERT_TRUE(eventually(monitorsDone));
  EXPECT_EQ(snap->findSnapControl(a)->cbRunning.load(), 0);
}

// The thread holds its record: the list going first never frees it under
// the thread (the sanitizer would see the thread read freed memory).
TEST_F(SnapshotMonitor, AThreadThatOutlivesTheObjectKeepsItsRecordUntilItEnds) {
  script->hang.store(1);
  uint32_t a = started({"/vol/a"})[0];
  ASSERT_TRUE(eventually([this] { return script->inStatus.load() == 1; }));
  EXPECT_EQ(snap->terminateSnapshot(a), 0);
  // Destroying the object drops the list's hold, leaving the stuck thread as the record's last
  // holder, which frees it after the release.
  snap.reset();
  EXPECT_EQ(sources::snapRunningMonitors(), 1);
  script->release.store(1);
  ASSERT_TRUE(eventually(monitorsDone));
}

TEST_F(SnapshotMonitor, ShutdownTerminatesEveryRecordAndLeavesNoMonitor) {
  std::vector<uint32_t> handles = started({"/vol/a", "/vol/b", "/vol/c"});
  ASSERT_EQ(snap->cbThreadChangeNumReturn(0), 3);
  // All three threads must be inside the plug-in first, so the shutdown is tested against monitors
  // that are really running.
  ASSERT_TRUE(eventually([this] { return script->inStatus.load() == 3; }));
  EXPECT_EQ(snap->shutdownSnapshot(0, 1, 0), 0);
  for (uint32_t h : handles) EXPECT_EQ(stateOf(h), kSnapStateTerminated) << h;
  EXPECT_EQ(calls(kSnapSlotEnd), 3);
  EXPECT_EQ(calls(kSnapSlotTerminate), 3);
  EXPECT_EQ(snap->cbThreadChangeNumReturn(0), 0);
  EXPECT_TRUE(eventually(monitorsDone));
  EXPECT_TRUE(failures().empty());
  // The second shutdown finds the records terminated and calls nothing, so the count of terminate
  // calls stays at 3.
  EXPECT_EQ(snap->shutdownSnapshot(0, 1, 0), 0);
  EXPECT_EQ(calls(kSnapSlotTerminate), 3);
}

// Under the thread manager each monitor is a named thread of its own, and
// none is left once the snapshots are shut down.
std::atomic<Thread_o*> manager{nullptr};
std::string reportingThread;

int routineNamingThread(int code, TxnBlock* item, void* tasklet) {
  if (code == 66) {
    Thread_o* mgr = manager.load();
    // The name is written on the monitoring thread and read by the test, hence the lock. It is
    // released at the end of this block, before recordReport runs.
    std::lock_guard<std::mutex> hold(snapshot_test::reportLock());
    reportingThread = mgr->returnThreadName(mgr);
  }
  return snapshot_test::recordReport(code, item, tasklet);
}

void noCleanUp(void*) {}

TEST_F(SnapshotMonitor, UnderTheThreadManagerEachMonitorIsANamedThreadAndShutdownLeavesNone) {
  tsdCleanUp_t table[kTsdCleanUpEntries] = {};
  pkTSDinit();
  for (int i = 3; i < kTsdCleanUpEntries; ++i) table[i] = noCleanUp;
  Thread_o* mgr = new_ThreadMgrObject(table);
  ASSERT_NE(mgr, nullptr);
  manager.store(mgr);
  GAnchorP = new DccAnchor();
  // Slot 0 is where startSnapshotCB looks for the manager, so from here on monitors start through
  // it.
  GAnchorP->store(0, mgr);
  ASSERT_EQ(snap->setCallBackRoutine(routineNamingThread), 0);
  // One answer for two monitors: one of them takes the failure and reports it, while the other
  // stays inside its status call until the shutdown.
  scriptStatuses({{0, 7}});
  std::vector<uint32_t> handles = started({"/vol/a", "/vol/b"});
  EXPECT_TRUE(eventually([this] { return failures().size() == 1 && script->inStatus.load() == 1; }));
  {
    std::lock_guard<std::mutex> hold(snapshot_test::reportLock());
    EXPECT_EQ(reportingThread, "Snapshot CB Thread");
  }
  EXPECT_EQ(snap->shutdownSnapshot(0, 1, 0), 0);
  for (uint32_t h : handles) EXPECT_EQ(stateOf(h), kSnapStateTerminated);
  EXPECT_TRUE(eventually(monitorsDone));
  EXPECT_TRUE(eventually([mgr] { return core::thrdLiveThreads(mgr) == 1; }));
  pkTSD_callCleanUps();
  pkTSDfinalCleanUps();
  delete_ThreadMgrObject(mgr);
  delete GAnchorP;
  // Cleared so that monitors started by later tests find no manager and run detached again.
  GAnchorP = nullptr;
  manager.store(nullptr);
}

}  // namespace
