// The snapshot object's monitoring threads, its end, cancel and terminate
// steps, the stops that honour a snapshot's in-use count, and the shutdown.
#include <atomic>
#include <cstring>

#include "common/comm/session.h"
#include "common/core/anchor.h"
#include "common/core/thread_manager.h"
#include "common/core/timers.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/messages/log_files.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/txn_block.h"
#include "common/platform/threads.h"
#include "common/sources/pi_snapshot.h"
#include "common/sources/sources_constants.h"

namespace {

// Slot in which startSnapshotCB looks for the thread manager. The manager must be stored under
// this number, or the monitors start as detached threads instead.
constexpr unsigned kThreadMgrSlot = 0;  // of the process anchor
constexpr char kMonitorThreadName[] = "Snapshot CB Thread";
constexpr int kRawMissingEntry = sources::kSnapRawMissingEntry;

// Zero in this or in waitMs means no override, and the getters below then give the built-in value.
std::atomic<unsigned> terminateBound{0};
std::atomic<int> waitMs{0};
// Counts threads over all snapshot objects of the process, from just before a thread starts until
// endOfMonitor. cbThreadNum differs: it belongs to one object and goes down in terminateSnapshot,
// even if the thread is still running.
std::atomic<int> runningMonitors{0};

// What startSnapshotCB hands the new thread; freed by the thread once read.
// The status entry point is copied here so that the thread never reads the
// plug-in object, which the snapshot object may destroy before it ends.
struct snapCBStart_t {
  Plugin_t* plugin;
  // Counted in the record's holders, so the pointer stays valid until endOfMonitor gives that hold
  // back.
  snapControl* record;
  // The routine, tasklet and session are taken when the thread starts and are null without a
  // callback block. Setting another routine or session on the object later does not reach a
  // running monitor.
  piCallBackRoutine_t routine;
  DccTaskletStatus* tasklet;
  Sess_o* sess;
  kvdSnapshotStatusCallback_t status;
};

// Gives an empty string instead of null, so the result can go straight into a %s or a file spec.
// The text belongs to the record and must not outlive it.
const char* sourceName(const snapControl* rec) {
  return rec->volume != nullptr && rec->volume->srcVolName != nullptr ? rec->volume->srcVolName
                                                                      : "";
}

// Posts the failure of a monitored snapshot as a failed object named after
// its volume, under the session lock of a signed-on session.
void reportFailure(const snapCBStart_t& s, int code) {
  TxnBlock report{};
  report.action = 1;
  report.retries = 0;
  report.fileSpec = fmNewFileSpec(sourceName(s.record), "", "");
  report.rc = code;
  if (s.sess != nullptr) {
    // The lock is taken before the session check and held until the routine returns, so no other
    // user of the lock gets between the check and the report.
    s.sess->sessLock(GETLOCK);
    int rc = sources::snapCheckSession(s.sess, 0);
    if (rc != 0 && TR_SNAPSHOT)
      trPrintf(__FILE__, __LINE__, "SnapshotCallBack(): CheckSession gave %d\n", rc);
  }
  // A failed session check is only traced; the routine is still called, so the caller hears of the
  // failed snapshot.
  if (s.routine != nullptr) s.routine(sources::kSnapCbFailed, &report, s.tasklet);
  if (s.sess != nullptr) s.sess->sessLock(FREELOCK);
  // Freed as soon as the routine has returned, so a routine that wants to keep the name must copy
  // it.
  if (report.fileSpec != nullptr) fmDeleteFileSpec(report.fileSpec);
}

// The common exit of the monitoring thread. The result is stored before the running flag is
// cleared, so whoever sees the flag at 0 reads the final result.
int endOfMonitor(snapControl* rec, int lastRc) {
  rec->lastRc.store(lastRc);
  rec->cbRunning.store(0);
  runningMonitors.fetch_sub(1);
  // Must stay the last use of the record: if the list has already dropped its hold, this call
  // frees it. That is why the return value comes from the parameter and not from the record.
  DccPISnapshot::CleanSnapControl(rec);
  return lastRc;
}

}  // namespace

void sources::snapSetWaitsForTests(unsigned terminateBoundSeconds, int ms) {
  terminateBound.store(terminateBoundSeconds);
  waitMs.store(ms);
}
unsigned sources::snapTerminateBoundSeconds() {
  unsigned v = terminateBound.load();
  return v != 0 ? v : kSnapTerminateBoundSeconds;
}
int sources::snapWaitMs() {
  int v = waitMs.load();
  // A negative value counts as unset too, so the pause used by terminateSnapshot cannot come from
  // a negative override.
  return v > 0 ? v : kSnapWaitMs;
}
int sources::snapRunningMonitors() { return runningMonitors.load(); }

// ---- Compares --------------------------------------------------------------------

dsCompare_t DccPISnapshotHandleCompare::ccCompare(const void* item, const void* key) {
  // The atomic handle is read once, so both comparisons below use the same value. A record with
  // handle 7 compared with key 5 gives dsGREATER.
  uint32_t mine = static_cast<const snapControl*>(item)->handle;
  uint32_t wanted = *static_cast<const uint32_t*>(key);
  return mine == wanted ? dsEQUAL : mine > wanted ? dsGREATER : dsLESS;
}

// Tells only equal from not equal: any mismatch, and a record without a name, gives dsLESS. It
// therefore suits a search through the list, not sorting. The key must not be null when the record
// has a name.
dsCompare_t DccPISnapshotVolNameCompare::ccCompare(const void* item, const void* key) {
  const auto* rec = static_cast<const snapControl*>(item);
  const char* name = rec->volume != nullptr ? rec->volume->srcVolName : nullptr;
  return name != nullptr && strcmp(name, static_cast<const char*>(key)) == 0 ? dsEQUAL : dsLESS;
}

dsCompare_t DccPISnapshotVMPVolNameCompare::ccCompare(const void* item, const void* key) {
  const auto* rec = static_cast<const snapControl*>(item);
  const kvdSnapVolumeList_t* v = rec->volume;
  // The source name is used only when the mount point is null; an empty mount point is still
  // compared as it is.
  const char* name = v == nullptr              ? nullptr
                     : v->mountPointName != nullptr ? v->mountPointName
                                                    : v->srcVolName;
  return name != nullptr && strcmp(name, static_cast<const char*>(key)) == 0 ? dsEQUAL : dsLESS;
}

snapControl* DccPISnapshot::findSnapControl(uint32_t handle) {
  DccPISnapshotHandleCompare byHandle;
  return static_cast<snapControl*>(findListItem(&handle, &byHandle));
}

// ---- The monitoring thread ---------------------------------------------------------

int DccPISnapshot::startSnapshotCB(uint32_t handle, snapControl* record) {
  // Starts the monitor of one record by handing SnapshotCallBack a heap block with all it needs.
  // Returns 109 without a record, 102 without memory, or the thread start's own code; after any of
  // these no thread runs and the counts are as before.
  if (record == nullptr) return 109;
  auto* start =
      static_cast<snapCBStart_t*>(vltMalloc(sizeof(snapCBStart_t), __FILE__, __LINE__));
  if (start == nullptr) return 102;
  start->plugin = plugin;
  start->record = record;
  start->routine = cb != nullptr ? cb->routine : nullptr;
  start->tasklet = cb != nullptr ? cb->tasklet : nullptr;
  start->sess = cb != nullptr ? cb->session : nullptr;
  start->status = snapEntry<kvdSnapshotStatusCallback_t>(plugin, kSnapSlotStatus);
  // The thread's hold on the record, given before it can run.
  record->holders.fetch_add(1);
  // Raised before the start as well, because a quick thread may reach endOfMonitor and lower it
  // before the start call returns.
  runningMonitors.fetch_add(1);
  Thread_o* mgr = GAnchorP != nullptr ? static_cast<Thread_o*>(GAnchorP->get(kThreadMgrSlot))
                                      : nullptr;
  // With a thread manager the monitor is a named thread under its control; without one it runs
  // detached.
  int rc = mgr != nullptr
               ? mgr->BeginNamedThread(mgr, SnapshotCallBack, start, nullptr, kMonitorThreadName, 0)
               : psThreadStartDetached(SnapshotCallBack, start);
  if (rc != 0) {
    // No thread took over the block or the hold, so both are given back here. Lowering the count
    // is enough, since the list's hold still keeps the record.
    runningMonitors.fetch_sub(1);
    record->holders.fetch_sub(1);
    vltFree(start, __FILE__, __LINE__);
    if (TR_SNAPSHOT)
      trPrintf(__FILE__, __LINE__, "startSnapshotCB(%u): the thread did not start (%d)\n", handle,
               rc);
    return rc;
  }
  // Remembers that this record was added to cbThreadNum, so that terminateSnapshot takes it off
  // exactly once.
  record->cbCounted = 1;
  cbThreadChangeNumReturn(1);
  if (TR_SNAPSHOT) trPrintf(__FILE__, __LINE__, "startSnapshotCB(%u): started\n", handle);
  return 0;
}

int DccPISnapshot::SnapshotCallBack(void* argument) {
  // Copied to the stack so that the heap block can be freed at once and no exit below has to care
  // about it.
  snapCBStart_t s = *static_cast<snapCBStart_t*>(argument);
  vltFree(argument, __FILE__, __LINE__);
  snapControl* rec = s.record;
  for (;;) {
    // Polls the plug-in until the snapshot leaves the started states, fails or reports a non-zero
    // status. The loop has no pause of its own, so the status call sets the pace.
    rec->cbRunning.store(1);
    rec->lastRc.store(0);
    kvdSnapshotStatus_t status;
    memset(&status, 0, sizeof status);
    status.version = 1;
    // End, cancel and terminate stop the monitor through this test: a state of 5 or 6 lies above
    // kSnapStatePostStarted (4). It is made between status calls, so a thread inside the plug-in
    // notices only after that call returns.
    if (rec->state.load() > kSnapStatePostStarted) return endOfMonitor(rec, 0);
    int raw = s.status != nullptr ? s.status(rec->handle, &status) : kRawMissingEntry;
    int code = mapSnapshotRc(raw);
    // The call can succeed and still carry a failed result in the block, so the block's result
    // counts only when the call itself gave 0.
    if (code == 0) code = mapSnapshotRc(status.result);
    if (code != 0) {
      if (TR_SNAPSHOT)
        trPrintf(__FILE__, __LINE__, "SnapshotCallBack(%u): snapshot of %s failed: %d\n",
                 rec->handle.load(), sourceName(rec), code);
      reportFailure(s, code);
      return endOfMonitor(rec, code);
    }
    // Any non-zero status without a failure finishes the monitoring with result 0; status 0 means
    // ask again.
    if (status.status != 0) return endOfMonitor(rec, 0);
  }
}

int DccPISnapshot::getSnapshotCBRc(uint32_t handle, int* rc) {
  // Reads the result without waiting. While the monitor runs the value is 0, so 0 alone does not
  // prove that it has finished. An unknown handle gives -1 and leaves the caller's variable
  // untouched.
  if (rc == nullptr) return 109;
  snapControl* rec = findSnapControl(handle);
  if (rec == nullptr) return -1;
  *rc = rec->lastRc.load();
  return 0;
}

// The count is atomic: the once-a-second monitor reading it never waits
// behind a terminate that holds the object's lock.
int DccPISnapshot::cbThreadChangeNumReturn(int change) { return cbThreadNum += change; }

// ---- End, cancel, terminate ----------------------------------------------------------

int DccPISnapshot::endSnapshot(uint32_t handle, int flag) {
  if (!usable()) return 115;
  snapControl* rec = findSnapControl(handle);
  if (rec == nullptr || rec->state.load() < kSnapStatePreStarted) {
    if (TR_SNAPSHOT) trPrintf(__FILE__, __LINE__, "endSnapshot(%u): nothing to end\n", handle);
    return 115;
  }
  if (rec->state.load() == kSnapStateEnded) return 0;
  auto fn = snapEntry<kvdEndSnapshot_t>(plugin, kSnapSlotEnd);
  int rc = mapSnapshotRc(fn != nullptr ? fn(handle, flag) : kRawMissingEntry);
  // While others still use the snapshot the state stays as it was, so its monitor goes on and a
  // later stop calls the plug-in's end again.
  if (rec->inUse == 0) rec->state.store(kSnapStateEnded);
  return rc;
}

int DccPISnapshot::endSnapshotSet(uint32_t set) {
  if (!usable() || setState < kSnapStatePreStarted) return 115;
  if (setState == kSnapStateEnded) return 0;
  auto fn = snapEntry<kvdEndSnapshot_t>(plugin, kSnapSlotEnd);
  int rc = mapSnapshotRc(fn != nullptr ? fn(set, 0) : kRawMissingEntry);
  // Set whatever the plug-in answered, so a failed end is returned once and a repeated call gives
  // 0.
  setState = kSnapStateEnded;
  return rc;
}

int DccPISnapshot::cancelSnapshot(uint32_t handle) {
  if (!usable()) return 115;
  snapControl* rec = findSnapControl(handle);
  if (rec == nullptr || rec->state.load() == kSnapStateNone ||
      rec->state.load() >= kSnapStateTerminated)
    return 115;
  auto fn = snapEntry<kvdCancelSnapshot_t>(plugin, kSnapSlotCancel);
  int rc = mapSnapshotRc(fn != nullptr ? fn(handle, snapshotType) : kRawMissingEntry);
  // Ended even when the plug-in refuses, which lets the monitor leave its loop. Unlike
  // endSnapshot, this does not look at the in-use count.
  rec->state.store(kSnapStateEnded);
  return rc;
}

int DccPISnapshot::terminateSnapshot(uint32_t handle) {
  if (!usable()) return 115;
  snapControl* rec = findSnapControl(handle);
  if (rec == nullptr || rec->state.load() == kSnapStateNone) return 115;
  if (rec->state.load() == kSnapStateTerminated) return 0;
  auto fn = snapEntry<kvdTerminateSnapshot_t>(plugin, kSnapSlotTerminate);
  int rc = mapSnapshotRc(fn != nullptr ? fn(handle) : kRawMissingEntry);
  // Stored before the wait below, because this state is what makes the monitor leave; waiting
  // first would run to the bound while the plug-in keeps answering 0.
  rec->state.store(kSnapStateTerminated);
  // The monitoring thread sees the state once its status call returns.
  const int pause = sources::snapWaitMs();
  const unsigned bound = sources::snapTerminateBoundSeconds();
  dsTimer_t* timer = dsCreateTimer();
  if (timer != nullptr) dsStartTimer(timer, bound);
  // Stands in for the timer when none could be created: with a bound of 2 seconds and a pause of
  // 500 ms, the fourth pause brings it to 2000 and ends the wait.
  uint64_t waited = 0;
  while (rec->cbRunning.load() == 1) {
    psThreadDelay(pause);
    waited += static_cast<uint64_t>(pause);
    // Checked again after the pause, so a thread that ended during it is not reported as late.
    if (rec->cbRunning.load() != 1) break;
    bool over = timer != nullptr ? dsHasTimerPopped(timer) != 0 : waited >= bound * 1000ULL;
    if (over) {
      if (TR_SNAPSHOT)
        trPrintf(__FILE__, __LINE__,
                 "terminateSnapshot(%u): the monitoring thread did not return within the allotted "
                 "time\n",
                 handle);
      // Giving up leaves rc as the plug-in's answer. The thread may still run, on its own hold of
      // the record.
      break;
    }
  }
  dsDestroyTimer(timer);
  if (rec->cbCounted) {
    rec->cbCounted = 0;
    cbThreadChangeNumReturn(-1);
  }
  return rc;
}

int DccPISnapshot::terminateSnapshotSet(uint32_t set) {
  if (!usable() || setState == kSnapStateNone) return 115;
  if (setState == kSnapStateTerminated) return 0;
  auto fn = snapEntry<kvdTerminateSnapshot_t>(plugin, kSnapSlotTerminate);
  int rc = mapSnapshotRc(fn != nullptr ? fn(set) : kRawMissingEntry);
  setState = kSnapStateTerminated;
  return rc;
}

// ---- Stops and shutdown ---------------------------------------------------------------

int DccPISnapshot::StopSnapshot(uint32_t handle, int force, int opFailed) {
  lock();
  snapControl* rec = findSnapControl(handle);
  if (rec == nullptr) return returnUnlocked(0);
  // Each stop gives back one use, even when the snapshot turns out to need no stopping. With a
  // count of 2, an unforced stop leaves 1 and does not terminate; the next one reaches 0 and does.
  if (rec->inUse > 0) --rec->inUse;
  const uint8_t state = rec->state.load();
  if (state == kSnapStateNone || state == kSnapStateTerminated) {
    if (rec->inUse > 0 && !force && TR_SNAPSHOT)
      trPrintf(__FILE__, __LINE__, "StopSnapshot(%u): in use, not stopping\n", handle);
    return returnUnlocked(0);
  }
  int endRc = 0;
  if (state == kSnapStateStarted || state == kSnapStatePostStarted)
    endRc = endSnapshot(handle, opFailed);
  if (rec->inUse > 0 && !force) {
    if (TR_SNAPSHOT)
      trPrintf(__FILE__, __LINE__, "StopSnapshot(%u): in use, not terminating\n", handle);
    return returnUnlocked(0);
  }
  // Also reached from the initialised, pre-started and ended states, where no end call is made. If
  // both steps fail, the end's code is the one returned.
  int termRc = terminateSnapshot(handle);
  return returnUnlocked(endRc != 0 ? endRc : termRc);
}

int DccPISnapshot::StopSnapshotSet(uint32_t set) {
  lock();
  // Set handle 0 means there is no set, and stopping it counts as success.
  if (set == 0 || setState == kSnapStateNone || setState == kSnapStateTerminated)
    return returnUnlocked(0);
  int endRc = 0;
  if (setState == kSnapStateStarted || setState == kSnapStatePostStarted)
    endRc = endSnapshotSet(set);
  int termRc = terminateSnapshotSet(set);
  return returnUnlocked(endRc != 0 ? endRc : termRc);
}

int DccPISnapshot::shutdownSnapshot(uint32_t handle, int force, int opFailed) {
  if (!initialised || itemList == nullptr) {
    if (TR_SNAPSHOT) trPrintf(__FILE__, __LINE__, "shutdownSnapshot(): no snapshots found\n");
    return 0;
  }
  lock();
  uint32_t count = itemCount();
  if (count == 0) return returnUnlocked(0);
  // A non-zero handle stops just that snapshot and leaves the set alone. StopSnapshot locks again
  // under the lock held here, so the lock has to allow nesting in one thread.
  if (handle != 0) return returnUnlocked(StopSnapshot(handle, force, opFailed));
  for (uint32_t i = 0; i < count; ++i) {
    auto* rec = static_cast<snapControl*>(getListItem(i));
    // Handle 0 is the initial value of a record, and passing it on would not name a snapshot.
    if (rec == nullptr || rec->handle == 0) continue;
    // One failing stop is only traced, so the remaining records still get theirs and the whole
    // shutdown returns 0.
    int rc = StopSnapshot(rec->handle, force, opFailed);
    if (TR_SNAPSHOT)
      trPrintf(__FILE__, __LINE__, "shutdownSnapshot(): StopSnapshot(%u) gave %d\n",
               rec->handle.load(), rc);
  }
  if (setHandle != 0) {
    StopSnapshotSet(setHandle);
    // Forgotten after the stop, so a second shutdown does not touch the set again.
    setHandle = 0;
  }
  return returnUnlocked(0);
}

void DccPISnapshot::ReleaseResources() {
  // Handle 0 with force stops every snapshot with a handle, whatever its in-use count.
  shutdownSnapshot(0, 1, 0);
  if (!initialised || itemList == nullptr) return;
  // A thread still inside the plug-in keeps its record alive by its own
  // hold; it is reported, never waited for beyond the terminate bound.
  lock();
  uint32_t count = itemCount();
  for (uint32_t i = 0; i < count; ++i) {
    auto* rec = static_cast<snapControl*>(getListItem(i));
    if (rec != nullptr && rec->cbRunning.load() == 1)
      LogMsgf("The snapshot monitor of volume %s is still running.\n", sourceName(rec));
  }
  unlock();
}
