// The GUI restore: diBeginRestore answers the restore defaults; each
// diRestore of a transaction becomes a restore request queued on a restore
// controller, and the last one waits for the restore and closes the
// transaction with diEndTxn.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/operations/restore_controller.h"
#include "programs/vltagent/session_manager.h"

class DccStatusOutput;
class DdiBStatusOutput;
struct RestoreSpec_t;
struct corrSTable_t;
struct fileSpec_t;
struct LinkedList_t;
struct dsTimer_t;
struct nasObject_t;
struct corrCTable_t;
struct vdmObject_t;

namespace agent {

// What the handler asks of the restore controller (a test gives its own).
class RestoreRunner {
 public:
  virtual ~RestoreRunner() = default;
  virtual int init(Sess_o* firstSess, Sess_o* restSess, Thread_o* threadMgr, int threaded,
                   std::atomic<int>* doneFlag, cliFuncState_t funcState, rpType_t restType,
                   corrSTable_t* table) = 0;
  virtual void setOutputObject(DccStatusOutput* output) = 0;
  // The runner owns a queued request; one it refused stays the caller's.
  virtual int addRequest(RestoreSpec_t* spec, int last) = 0;
  virtual int boolRequest(rCtype_t code) = 0;
  virtual int waitTillComplete() = 0;
  virtual int updateType(uint8_t funcType) = 0;
  virtual int checkDestinationFS(fileSpec_t* spec, int flag) = 0;
  virtual DccRestoreGlobalData* getRestGlobalDataObject() = 0;
  virtual int getRebootMsg() = 0;
  virtual void setVSSessP(Sess_o* sess) = 0;
  // Stops the threads (when running) and joins them.
  virtual void stop() = 0;
  // The local file systems as the restore sees them (made on first use;
  // the runner's); null when they cannot be read.
  virtual corrCTable_t* clientCorrTable() = 0;
  // The snapshot provider of a snapshot restore; 0 when none is named.
  virtual uint32_t snapshotProvider() = 0;
};

// Makes the runner of each new restore: the real controller by default.
extern RestoreRunner* (*newRestoreRunner)(void);

}  // namespace agent

// The conversation data of one restore transaction.
struct PrivDiRestData_t {
  agent::RestoreRunner* controller = nullptr;
  DdiBStatusOutput* statusOutput = nullptr;
  int memPool = -1;
  RestoreSpec_t* current = nullptr;
  corrSTable_t* corrTable = nullptr;
  dsTimer_t* timer = nullptr;
  uint8_t corrLoadKind = 0;  // 0 not loaded, 1 local backup set, 2 server
  uint64_t imageSize = 0;
  std::atomic<int> doneFlag{0};
  Sess_o* serverSess = nullptr;
  Sess_o* agentSess = nullptr;
  void* nasChain = nullptr;            // the NAS file entries, in arrival order
  nasObject_t* nasObject = nullptr;    // the object the chain was handed to
  vdmObject_t* vdm = nullptr;          // the mail-database front, opened
  LinkedList_t* vdmList = nullptr;     // its databases (vdmRestoreDb_t, in the pool)
  std::vector<RestoreSpec_t*> sysState;  // system-state requests, queued on the last verb
  std::string fsName, hl, ll;          // the names of the current request, as given
};

int diBeginRestore(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
int diRestore(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);

// The conversation data in *data, made when none is there (sessions
// checked, pool, correlation table, status output, controller started);
// null when any part fails (nothing left behind).
PrivDiRestData_t* Initialize(Sess_o* serverSess, Sess_o* agentSess, PrivDiRestData_t** data);
// Replaces the status output and the controller of existing data by new
// ones (the old threads stopped first); null when there is no data, the
// sessions cannot be used or the new ones cannot be made (the data then
// has neither).
PrivDiRestData_t* ReInitialize(Sess_o* serverSess, Sess_o* agentSess, PrivDiRestData_t** data);
// Stops the controller's threads, then frees everything the data owns.
void diCleanUpRestObjects(PrivDiRestData_t* data);
// Reads and drops the GUI's remaining diRestore verbs until the last one.
void FlushRestoreRequests(Sess_o* agentSess, int* finished);
// 0 when the destination can be used, else 3027.
int isValidRestDest(fileSpec_t* dest);
