/*
 * Binds a communication object to one method by writing that method's functions into the object's
 * table. Both entry points run fillTable first and the supported test second, so a refused method
 * ends with an emptied table and 156. commLoad then goes on to the process-wide hooks, where the
 * result of installing the init hook decides whether this call runs the initialisation. The hook
 * table is shared between objects and is touched here under the communication mutex when there is
 * one.
 */
#include "common/platform/comm_loader.h"

#include "common/comm/comm_object.h"
#include "common/comm/kvd_method.h"
#include "common/comm/np_method.h"
#include "common/comm/shm_method.h"
#include "common/comm/tcp_method.h"
#include "common/core/mutex_wrappers.h"
#include "common/platform/journal_seam.h"

namespace {

// The 20 slots commLoad writes; load and write-asynchronous stay as the
// object's constructor left them.
void fillTable(commFuncTable_t& t, uint16_t method) {
  switch (method) {
    case kCommMethodTcpIp:
    case kCommMethodTcpIpV6: {
      // The two TCP methods differ in four slots: open, initInbound, acceptInbound and getValue.
      // Init, terminate and the rest are the same functions, yet each number has hooks of its own,
      // so loading 1 and then 6 runs TcpInit twice.
      bool v6 = method == kCommMethodTcpIpV6;
      t.init = TcpInit;
      t.open = v6 ? v6TcpOpen : TcpOpen;
      t.read = TcpRead;
      t.readAvailable = TcpReadAvailable;
      // Empty cells are written too, since the table may hold an earlier method: after a load of
      // 3, skipping this line would leave ShmRecvBuff in a TCP object.
      t.recvBuff = nullptr;
      t.getBuff = comGetBuff;
      t.retBuff = comRetBuff;
      t.write = TcpWrite;
      t.flush = TcpFlush;
      t.close = TcpClose;
      t.abort = TcpAbort;
      t.terminate = TcpEnd;
      t.initInbound = v6 ? v6TcpInitInbound : TcpInitInbound;
      t.acceptInbound = v6 ? v6TcpAcceptInbound : TcpAcceptInbound;
      t.terminateInbound = TcpTerminateInbound;
      t.getValue = v6 ? v6TcpGetValue : TcpGetValue;
      t.loadOptions = TcpLoadCommObjOptions;
      t.setOption = TcpSetCommObjOption;
      t.getOption = TcpGetCommObjOption;
      t.getLastError = TcpGetLastError;
      return;
    }
    case kCommMethodSharedMemory:
      t.init = ShmInit;
      t.open = ShmOpen;
      t.read = ShmRead;
      t.readAvailable = nullptr;
      t.recvBuff = ShmRecvBuff;
      t.getBuff = comGetBuff;
      t.retBuff = comRetBuff;
      t.write = ShmWrite;
      t.flush = ShmFlush;
      t.close = ShmClose;
      t.abort = nullptr;
      t.terminate = ShmEnd;
      t.initInbound = nullptr;
      t.acceptInbound = nullptr;
      t.terminateInbound = nullptr;
      t.getValue = nullptr;
      t.loadOptions = ShmLoadCommObjOptions;
      t.setOption = ShmSetCommObjOption;
      t.getOption = ShmGetCommObjOption;
      t.getLastError = nullptr;
      return;
    case kCommMethodNamedPipe:
      // With the journal road off this leaves the switch and reaches the emptying below, as an
      // unknown number does.
      if (!platform::psJournalRoadOn()) break;
      t.init = NpInit;
      t.open = NpOpen;
      t.read = NpRead;
      t.readAvailable = NpMethodReadAvailable;
      t.recvBuff = nullptr;
      t.getBuff = nullptr;
      t.retBuff = nullptr;
      t.write = NpWrite;
      t.writeAsync = NpWriteAsync;
      t.flush = NpMethodFlush;
      t.close = NpClose;
      t.abort = nullptr;
      t.terminate = NpEnd;
      t.initInbound = NpMethodInitInbound;
      t.acceptInbound = NpMethodAcceptInbound;
      t.terminateInbound = NpTermInbound;
      t.getValue = nullptr;
      t.loadOptions = NpLoadCommObjOptions;
      t.setOption = NpSetCommObjOption;
      t.getOption = NpGetCommObjOption;
      t.getLastError = nullptr;
      return;
    case kCommMethodInProcess:
      t.init = KvdInit;
      t.open = KvdOpen;
      t.read = KvdRead;
      t.readAvailable = KvdReadAvailable;
      t.recvBuff = KvdRecvBuff;
      t.getBuff = comGetBuff;
      t.retBuff = comRetBuff;
      t.write = KvdWrite;
      t.flush = KvdFlush;
      t.close = KvdClose;
      t.abort = KvdAbort;
      t.terminate = KvdEnd;
      t.initInbound = KvdInitInbound;
      t.acceptInbound = KvdAcceptInbound;
      t.terminateInbound = KvdTerminateInbound;
      t.getValue = KvdGetValue;
      t.loadOptions = KvdLoadCommObjOptions;
      t.setOption = KvdSetCommObjOption;
      t.getOption = KvdGetCommObjOption;
      t.getLastError = KvdGetLastError;
      return;
    default:
      break;
  }
  // A method this platform does not offer: every slot but these two empty.
  commLoad_t load = t.load;
  commWrite_t writeAsync = t.writeAsync;
  t = commFuncTable_t{};
  t.load = load;
  t.writeAsync = writeAsync;
}

// Has to accept the same numbers that fillTable has a case for: a number accepted here alone would
// be stored beside an emptied table.
bool supported(uint16_t method) {
  if (method == kCommMethodNamedPipe) return platform::psJournalRoadOn();
  return method == kCommMethodTcpIp || method == kCommMethodTcpIpV6 ||
         method == kCommMethodSharedMemory || method == kCommMethodInProcess;
}

}  // namespace

int commFillMethodTable(Comm_p* comm, uint16_t method) {
  fillTable(comm->method, method);
  if (!supported(method)) return kCommRcNotSupported;
  comm->methodNumber = method;
  return 0;
}

int commLoad(Comm_p* comm, uint16_t method) {
  fillTable(comm->method, method);
  if (!supported(method)) return kCommRcNotSupported;
  comm->methodNumber = method;

  // The first-load test and the initialisation are one step: a second thread
  // loading the same method waits here and then finds the hook installed.
  MutexDesc* mutex = commMutex();
  if (mutex != nullptr) pkAcquireMutexNested(mutex);
  // The result is ignored: after a failed initialisation the terminate hook is still there, and
  // only the init hook below tells whether work is left.
  commInstallGlobalFunc(method, kCommGlobalTerminate, comm->method.terminate);
  int rc = 0;
  if (commInstallGlobalFunc(method, kCommGlobalInit, comm->method.init)) {
    // An object may carry its own initialiser, which then takes the place of the global commInit.
    rc = comm->commInit != nullptr ? comm->commInit(method) : commInit(method);
    if (rc != 0) commRemoveGlobalFunc(method, kCommGlobalInit);
  }
  if (mutex != nullptr) pkReleaseMutexNested(mutex);
  return rc;
}
