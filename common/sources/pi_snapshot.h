// DccPISnapshot: the snapshot-provider object. It drives one snapshot
// plug-in (type 9) through the steps of a volume snapshot (initialise,
// pre-start, start, post-start, end, terminate), one control record per
// volume in the base class's item list, and a "Snapshot CB Thread" per
// started snapshot that watches the plug-in's status reports.
//
// The backup controller makes one per backup run, gives it its task status
// and status callback, and shuts it down when the run ends. On this platform
// no snapshot plug-in is listed (psSupportsSnapshot is 0), so nothing calls
// init and every step answers as for an uninitialised object.
//
// A control record is shared by the list and its monitoring thread: each
// holds a reference and the last one frees it, so a thread that outlives
// terminateSnapshot's bound never touches freed memory. The fields the
// thread shares with the caller (handle, state, running flag, last result)
// are atomics.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/core/list_classes.h"
#include "common/sources/pi_base.h"
#include "common/sources/snapshot_records.h"

class Sess_o;

// Control-record and set states.
inline constexpr uint8_t kSnapStateNone = 0;  // not initialised, or failed
inline constexpr uint8_t kSnapStateInit = 1;
inline constexpr uint8_t kSnapStatePreStarted = 2;
inline constexpr uint8_t kSnapStateStarted = 3;
inline constexpr uint8_t kSnapStatePostStarted = 4;
inline constexpr uint8_t kSnapStateEnded = 5;  // or cancelled
inline constexpr uint8_t kSnapStateTerminated = 6;

struct snapControl {
  std::atomic<uint32_t> handle{0};
  uint32_t inUse = 0;
  std::atomic<uint8_t> state{kSnapStateNone};
  std::atomic<int> cbRunning{0};
  std::atomic<int> lastRc{0};
  int initInSet = 0;
  char* snapVolName = nullptr;
  kvdSnapVolumeList_t* volume = nullptr;
  kvdSnapshotOptions_t* options = nullptr;
  char* name2 = nullptr;
  char* name3 = nullptr;
  char* name4 = nullptr;
  uint8_t provider = 0;
  // Of this build: the holders (the list, a monitoring thread) and whether a
  // monitoring thread was counted for the record.
  std::atomic<int> holders{1};
  int cbCounted = 0;
};

class DccPISnapshotHandleCompare : public DFccAbstractCompare {
 public:
  // item a snapControl, key a uint32_t handle.
  dsCompare_t ccCompare(const void* item, const void* key) override;
};
class DccPISnapshotVolNameCompare : public DFccAbstractCompare {
 public:
  // item a snapControl, key the volume's source name.
  dsCompare_t ccCompare(const void* item, const void* key) override;
};
class DccPISnapshotVMPVolNameCompare : public DFccAbstractCompare {
 public:
  // As the volume-name compare, on the mount-point name when set.
  dsCompare_t ccCompare(const void* item, const void* key) override;
};

class DccPISnapshot : public DccPIBase {
 public:
  DccPISnapshot();
  // Shuts every snapshot down (forced), then the base releases the list and
  // the plug-in object.
  ~DccPISnapshot() override;

  int init(uint16_t handle, void* initArg, void* initOut) override;
  int matchPluginCriteria(const void* requested, const void* available) override;
  void* copyPluginCriteria(const void* available) override;
  // Item destructor of queryForPIType's lists.
  static void cleanUpPluginInfo(void* item);

  // ---- The life cycle (pi_snapshot.cpp) ----
  int initializeSnapshot(kvdSnapVolumeList_t* volume, kvdSnapshotOptions_t* options,
                         uint32_t* handle);
  int initializeSnapshotSet(uint32_t setArg, uint32_t* setHandleP);
  int preStartSnapshot(uint32_t handle, kvdSnapshotData_t* data);
  int startSnapshot(uint32_t handle, kvdSnapshotData_t* data);
  int postStartSnapshot(uint32_t handle, kvdSnapshotData_t* data);
  // Codes 0 and 1: input 17 32-bit words, output 8; code 3: input 3 words,
  // output 6; code 4: the caller's blocks passed as they are.
  int snapshotAction(uint32_t handle, uint8_t actionCode, void* input, void* output);
  int startSnapshotSet(uint32_t) { return 0; }
  int getOBFInfo(uint32_t) { return 0; }
  int getSnapshotErrorInfo(uint32_t handle, kvdSnapshotErrorInfo_t* info);
  static int mapSnapshotRc(int raw);
  static int PrepareForSnapshot(kvdSnapVolumeList_t* volume, kvdSnapshotOptions_t* options,
                                kvdSnapVolumeList_t** volumeCopy,
                                kvdSnapshotOptions_t** optionsCopy);
  // Drops the list's hold on the record; the last holder frees it.
  static void CleanSnapControl(void* record);

  // ---- Monitoring, ending and shutdown (pi_snapshot_monitor.cpp) ----
  int startSnapshotCB(uint32_t handle, snapControl* record);
  static int SnapshotCallBack(void* startRecord);
  int getSnapshotCBRc(uint32_t handle, int* rc);
  int cbThreadChangeNumReturn(int change);
  int endSnapshot(uint32_t handle, int flag);
  int endSnapshotSet(uint32_t setHandle);
  int cancelSnapshot(uint32_t handle);
  int terminateSnapshot(uint32_t handle);
  int terminateSnapshotSet(uint32_t setHandle);
  int StopSnapshot(uint32_t handle, int force, int opFailed);
  int StopSnapshotSet(uint32_t setHandle);
  int shutdownSnapshot(uint32_t handle, int force, int opFailed);
  void ReleaseResources();

  // The record of a handle, or null (the list keeps it).
  snapControl* findSnapControl(uint32_t handle);
  uint8_t getSetState() const { return setState; }
  uint32_t getRetryDelay() const { return retryDelay; }
  uint8_t getMaxRetries() const { return maxRetries; }
  uint32_t getSnapshotType() const { return snapshotType; }

 private:
  // A plug-in call retried while it answers busy; the mapped last answer.
  template <typename Call>
  int retried(const char* what, Call call);
  void reportStatus(int32_t subCode, int32_t value, const char* text);
  // Shows the message through sub-code 11 (when show) and logs it.
  void showAndLog(char* text, bool show);
  void logFailure(const char* function, uint32_t handle, int rc, int line, bool show);
  bool usable() const { return initialised && plugin != nullptr; }
  // The checks an all-records step makes first (data, object, set state,
  // records): the code to return, or kStepGoOn with the number of records.
  static constexpr int kStepGoOn = 1;
  int stepGate(const void* data, uint8_t reached, uint32_t* count);
  uint32_t itemCount();
  void dropRecord(snapControl* record);

  std::atomic<int> cbThreadNum{0};
  uint32_t snapshotType = 0;
  uint8_t setState = kSnapStateNone;
  int setMode = 0;
  uint32_t setHandle = 0;
  uint32_t retryDelay;
  uint8_t maxRetries;
};

namespace sources {
// Tests shorten terminateSnapshot's bound (seconds) and the one-second
// waits (milliseconds); 0 restores the built-in values.
void snapSetWaitsForTests(unsigned terminateBoundSeconds, int waitMs);
unsigned snapTerminateBoundSeconds();
int snapWaitMs();
// The monitoring threads still running (those not yet back from the
// plug-in): a process that ends with some reports them.
int snapRunningMonitors();
}  // namespace sources
