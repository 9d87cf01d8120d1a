// The snapshot-provider client of a backup run (DccPISnapshot): the backup
// controller makes one per run and hands it its task status and the backup
// status callback.
//
// Incomplete: no snapshot provider on this platform yet; the object is made
// and answers without provider or callback threads (shutdown 0, no callback
// threads). The provider and its callback threads come with the snapshot
// sources.
#pragma once

class DccTaskStatus;

typedef int (*snapStatusCallback_t)(int kind, void* data, void* argument);

class DccPISnapshot {
 public:
  DccPISnapshot() = default;
  virtual ~DccPISnapshot() = default;
  DccPISnapshot(const DccPISnapshot&) = delete;
  DccPISnapshot& operator=(const DccPISnapshot&) = delete;

  void setCallBackTaskStatus(DccTaskStatus* status) { taskStatus = status; }
  void setCallBackRoutine(snapStatusCallback_t callback) { routine = callback; }
  // 0: no provider to shut down.
  int shutdownSnapshot(int a, int b, int c);
  // The callback threads still running after the change: none.
  int cbThreadChangeNumReturn(int delta);

  DccTaskStatus* getCallBackTaskStatus() const { return taskStatus; }

 private:
  DccTaskStatus* taskStatus = nullptr;
  snapStatusCallback_t routine = nullptr;
};
