// The remote-operation monitor: polls the server for the progress of one
// remote operation (a NAS backup or restore the server's data mover runs)
// until it ends, and turns every answer into status callbacks of a backup
// or a restore. The NAS front calls it right after it started an operation,
// the transaction consumer for remote-operation transactions.
//
// The session lock is held from sending a progress query until the
// callbacks of its answer have returned, never between polls.
#pragma once

#include <cstdint>

class Sess_o;
struct TxnBlock;
struct funcSpecInfo_t;
struct rCallBackData;

// One monitoring job, the caller's.
struct monProcSpec_t {
  Sess_o* sess;   // signed on; the operation was started on it
  void* cbData;   // the argument of both callbacks
  rCallBackData* rcbData;
  int (*backupCallback)(int code, TxnBlock* item, void* data);
  // Takes precedence over the backup callback when set.
  int (*restoreCallback)(int code, rCallBackData* data, void* arg, int rc, uint64_t value,
                         double time, int flag);
  // The operation: its file specification and its token (opToken).
  funcSpecInfo_t* opRecord;
  TxnBlock* txnBlock;  // handed to the backup callback; may be null
};

// 0 when the operation completed (a failed backup is reported through code
// 66 and gives 0); 101 when it was cancelled or a callback asked to stop;
// a restore's abort reason; the code of a failed query.
int monitorProcess(monProcSpec_t* spec);

namespace sources {

// Seam for tests: what waits between polls (milliseconds); null puts
// psThreadDelay back.
using MonitorDelay = void (*)(int milliseconds);
void monSetDelayForTests(MonitorDelay delay);

}  // namespace sources
