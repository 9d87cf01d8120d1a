#include "common/operations/txn_threads.h"

#include "common/operations/backup_controller.h"

// The thread bodies are being completed; until then a started thread ends
// at once with 922 after freeing its block.
int callDoPThread2(void* block) {
  bacFreeThreadStart(static_cast<bacThreadStart_t*>(block));
  return 922;
}
int callDoCThread2(void* block) {
  bacFreeThreadStart(static_cast<bacThreadStart_t*>(block));
  return 922;
}
void callPCleanup2(void*) {}
void callCCleanup2(void*) {}
void bacPostProcessLeft(void*) {}

DccTxnProducer::~DccTxnProducer() = default;
DccTxnConsumer::~DccTxnConsumer() = default;
void DccTxnProducer::switchTxnQ(fifoObject* queue) { txnQ.store(queue); }
