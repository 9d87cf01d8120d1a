#include "common/backup/backup_request.h"

#include <atomic>

#include "common/comm/session.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/txn_producer.h"
#include "common/options/client_options.h"
#include "common/options/option_fields.h"

namespace {
std::atomic<baRequestScan_t> requestScan{nullptr};
// The server's most objects in one transaction (16-bit session value 25).
constexpr uint8_t kSessTxnObjLimit = 25;
constexpr uint32_t kDefaultTxnByteLimit = 25600u * 1024u;
}  // namespace

backupPrivObject_t* baNewBackupObj(Sess_o* sess, txnCallback_t callback, void* cbData,
                                   Comm_p* journalOut, Comm_p* journalIn) {
  auto* obj = static_cast<backupPrivObject_t*>(vltCalloc(1, sizeof(backupPrivObject_t), __FILE__, __LINE__));
  if (obj == nullptr) return nullptr;
  obj->sess = sess;
  obj->callback = callback;
  obj->cbData = cbData;
  obj->journalOut = journalOut;
  obj->journalIn = journalIn;
  obj->producer = tlNewProducerTxn(sess, callback, 0, cbData);
  if (obj->producer == nullptr) {
    vltFree(obj, __FILE__, __LINE__);
    return nullptr;
  }
  clientOptions* options = optGetThreadOptionP();
  const uint32_t byteLimit =
      options != nullptr && options->txnByteLimit != 0 ? options->txnByteLimit : kDefaultTxnByteLimit;
  const uint16_t objLimit = sess != nullptr ? sess->sessGetUint16(kSessTxnObjLimit) : 0;
  tlInitialzeEx(obj->producer, byteLimit, objLimit, 0);
  return obj;
}

void baDeleteBackupObj(backupPrivObject_t* obj) {
  if (obj == nullptr) return;
  tlDeleteProducerTxn(obj->producer);
  vltFree(obj, __FILE__, __LINE__);
}

int baSetTxnQ(backupPrivObject_t* obj, fifoObject* txnQ) {
  return obj != nullptr ? tlSetTxnQ(obj->producer, txnQ) : 109;
}

int baSetIdObject(backupPrivObject_t* obj, idObject_t* idObject) {
  return obj != nullptr ? tlSetIdObject(obj->producer, idObject) : 109;
}

int baSetSnapObjP(backupPrivObject_t* obj, DccPISnapshot* snapObj) {
  return obj != nullptr ? tlSetSnapObjP(obj->producer, snapObj) : 109;
}

txnProducerObject_t* baGetProducer(backupPrivObject_t* obj) {
  return obj != nullptr ? obj->producer : nullptr;
}

void baSetRequestScan(baRequestScan_t scan) { requestScan.store(scan); }

int baRequestHandler(backupPrivObject_t* obj, backupSpec* spec) {
  if (obj == nullptr || spec == nullptr) return 109;
  baRequestScan_t scan = requestScan.load();
  if (scan == nullptr) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "baRequestHandler(): no scan for this request.\n");
    return 922;
  }
  return scan(obj, spec);
}
