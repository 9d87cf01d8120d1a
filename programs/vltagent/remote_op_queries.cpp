/*
 * Answers the GUI's two questions about operations the server runs for the node. The list handler
 * fetches the server's processes, turns them into answer verbs one by one and closes with an end
 * verb that carries its result. The progress handler reads the token of one process and runs a
 * backup controller with a single monitor request, whose status output goes to the GUI. Both check
 * the server session before they read the request. The list handler always returns 0, while the
 * progress handler returns its code to the caller.
 */
#include "programs/vltagent/remote_op_queries.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "common/backup/backup_constants.h"
#include "common/backup/backup_spec.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/anchor.h"
#include "common/core/thread_manager.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/backup_controller.h"
#include "common/options/client_options.h"
#include "common/sources/process_list.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/dicu/process_verbs.h"
#include "programs/vltagent/dicu/txn_verbs.h"
#include "programs/vltagent/query_frame.h"
#include "programs/vltagent/status_output.h"

namespace {

// The server's answer when no process runs. The list handler takes it as an empty list, not as a
// failure.
constexpr int kRcNoProcesses = 2;
constexpr uint32_t kMonitorObjectType = 0x80000;
constexpr unsigned kProgressConfirmSeconds = 5;
constexpr int kThreadMgrSlot = 0;

// A plain pointer without a lock, so it should be replaced only while no query is running.
int (*gProcessList)(Sess_o*, ProcessList_t*) = pmGetProcessList;

// The list comes from new_ProcessList and has to go back through delete_ProcessList, not through
// plain delete.
struct ProcessListDeleter {
  void operator()(ProcessList_t* list) const { delete_ProcessList(list); }
};

}  // namespace

namespace agent {
void setProcessListCall(int (*call)(Sess_o* sess, ProcessList_t* list)) {
  gProcessList = call != nullptr ? call : pmGetProcessList;
}
}  // namespace agent

// Failures are reported in the end verb and not through the return value. A code 102 from the
// server, for example, gives an abort vote with reason 102 and return value 0.
int diQryRemoteOperations(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diQryRemoteOperations\n");
  std::unique_ptr<ProcessList_t, ProcessListDeleter> list(new_ProcessList());
  if (list == nullptr) {
    agent::qfSendEnd(agentSess, dicu::kVoteCommit, 0);
    return 0;
  }
  int rc = CheckSession(serverSess, 0);
  if (rc == 0) rc = dicu::dicuGetRemoteOpQryRequest(agentSess->sessGetBufferP());
  if (rc == 0) {
    rc = gProcessList(serverSess, list.get());
    // Both codes say that nothing more is to be listed, so the GUI gets a commit vote.
    if (rc == kRcNoProcesses || rc == agent::kRcListEnded) rc = 0;
  }
  // After a failure the count is 0, so no entry of a partly filled list is sent.
  const uint16_t count = rc == 0 ? list->pmGetNumEntries(list.get()) : 0;
  for (uint16_t i = 0; i < count && rc == 0; ++i) {
    ProcessEntry_t* e = list->pmGetItemAt(list.get(), i);
    // A missing entry ends the list early with rc still 0, so the entries already sent are
    // committed.
    if (e == nullptr) break;
    dicu::RemoteOpRespInfo r;
    r.processID = e->processID;
    r.procStartTime = e->procStartTime;
    r.procToken = e->procToken;
    r.remoteMoverType = e->remoteMoverType;
    // The GUI has its own numbering of operation types, so the server's value is translated and
    // not copied.
    r.operationType = dicu::remoteOpTypeForGui(e->operationType);
    r.sourceFs = e->sourceFsName;
    r.sourceHl = e->sourceHL;
    r.sourceLl = e->sourceLL;
    r.destFs = e->destFsName;
    r.destHl = e->destHL;
    r.destLl = e->destLL;
    r.elapsedTime = e->elapsedTime;
    r.bytesMoved = e->bytesMoved;
    r.totalBytesInOp = e->totalBytesInOp;
    r.nodeName = e->nodeName;
    r.status = e->status;
    r.percentComplete = e->percentComplete;
    r.initiatingAdmin = e->initiatingAdmin;
    r.valuesToIgnore = e->valuesToIgnore;
    // A failed send leaves the loop, and its code becomes the reason of the abort vote.
    rc = dicu::dicuSendRemoteOpQryResp(agentSess, r);
  }
  agent::qfSendEnd(agentSess, rc == 0 ? dicu::kVoteCommit : dicu::kVoteAbort,
                   static_cast<uint16_t>(rc));
  return 0;
}

// The request is read and checked before anything is allocated. The function then waits until the
// monitored operation is complete, so the call lasts as long as the monitoring does.
int diRemoteOpProgress(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diRemoteOpProgress\n");
  int rc = CheckSession(serverSess, 0);
  uint8_t token[dicu::kProcTokenField] = {};
  uint8_t moverType = 0, operationType = 0;
  if (rc == 0)
    rc = dicu::dicuGetRemoteOpProgressRequest(agentSess->sessGetBufferP(), token, &moverType,
                                              &operationType);
  if (rc != 0) return rc;

  std::unique_ptr<DccBackupController> controller(new (std::nothrow) DccBackupController());
  if (controller == nullptr) return agent::kRcNoMemory;
  std::atomic<int> finished{0};
  // Options or an anchor may be absent; the controller then gets 0 for the resource utilization or
  // no thread manager.
  const clientOptions* options = sessOptionsInForce(serverSess);
  Thread_o* threads =
      GAnchorP != nullptr ? static_cast<Thread_o*>(GAnchorP->get(kThreadMgrSlot)) : nullptr;
  rc = controller->bacInit(threads, &finished, serverSess, serverSess, 1,
                           options != nullptr ? options->resourceUtilization : 0,
                           static_cast<cliFuncState_t>(operationType), 0);
  if (rc != 0) return rc;
  std::unique_ptr<DdiBStatusOutput> output(new (std::nothrow)
                                               DdiBStatusOutput(serverSess, agentSess));
  if (output == nullptr) return agent::kRcNoMemory;
  controller->bacSetOutputObject(output.get(), 0, 0, 0);

  // The names stay empty because the process is identified by its token, not by a file.
  fileSpec_t* spec = fmNewFileSpec("", "", "");
  if (spec == nullptr) return agent::kRcNoMemory;
  backupSpec request = baInitDefaultSpec(spec, backup::kBackMonitor);
  request.backType = backup::kBackMonitor;
  request.objectType = kMonitorObjectType;
  request.isFullyWildcarded = 1;
  request.isWildcarded = 1;
  request.isSubdirsIncluded = 1;
  request.isEntireFilespace = 1;
  request.isRootDir = 1;
  // Copies as many bytes as the request's field holds, so the local token buffer of
  // kProcTokenField bytes must never be smaller than that field.
  memcpy(request.remoteOpToken, token, sizeof request.remoteOpToken);
  request.remoteOpMoverType = moverType;
  // Set up before the request is handed over, since the controller may report status from then on.
  output->initBStatusOutput(kProgressConfirmSeconds);
  // The controller owns the file specification from here on.
  rc = controller->bacRequestHandler(serverSess, &request);
  if (rc == 0) {
    // This is the sole request. The controller is told that no more will follow before the wait
    // for completion starts.
    controller->bacBoolRequest(bacSetSpecsComplete);
    rc = controller->bacWaitTillComplete(1);
  }
  // The controller was given a plain pointer to the output object, so it is destroyed first.
  controller.reset();
  output.reset();
  return rc;
}
