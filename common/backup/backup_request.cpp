#include "common/backup/backup_request.h"

#include "common/comm/c2c_session.h"

#include <atomic>

#include "common/backup/backup_constants.h"
#include "common/comm/c2c_session.h"
#include "common/comm/session.h"
#include "common/core/tracked_memory.h"
#include "common/localdb/dir_tree.h"
#include "common/operations/txn_producer.h"
#include "common/options/client_options.h"
#include "common/options/option_fields.h"

namespace {

// The server's most objects in one transaction (16-bit session value 25).
constexpr uint8_t kSessTxnObjLimit = 25;
constexpr uint32_t kDefaultTxnByteLimit = 25600u * 1024u;

// The producer with the limits of the options and of the server.
txnProducerObject_t* newProducer(Sess_o* sess, txnCallback_t callback, void* cbData) {
  txnProducerObject_t* producer = tlNewProducerTxn(sess, callback, 0, cbData);
  if (producer == nullptr) return nullptr;
  clientOptions* options = optGetThreadOptionP();
  const uint32_t byteLimit =
      options != nullptr && options->txnByteLimit != 0 ? options->txnByteLimit : kDefaultTxnByteLimit;
  const uint16_t objLimit = sess != nullptr ? sess->sessGetUint16(kSessTxnObjLimit) : 0;
  tlInitialzeEx(producer, byteLimit, objLimit, options != nullptr ? options->verbose : 0);
  return producer;
}

}  // namespace

backupPrivObject_t* baNewBackupObj(Sess_o* sess, txnCallback_t callback, void* cbData,
                                   Comm_p* journalOut, Comm_p* journalIn) {
  auto* obj = static_cast<backupPrivObject_t*>(
      vltCalloc(1, sizeof(backupPrivObject_t), __FILE__, __LINE__));
  if (obj == nullptr) return nullptr;
  obj->sessP = sess;
  obj->statusCallback = callback;
  obj->callbackData = cbData;
  obj->jnlOutCommP = journalOut;
  obj->jnlInCommP = journalIn;
  obj->producerP = newProducer(sess, callback, cbData);
  if (obj->producerP == nullptr) {
    vltFree(obj, __FILE__, __LINE__);
    return nullptr;
  }
  return obj;
}

void baDeleteBackupObj(backupPrivObject_t* obj) {
  if (obj == nullptr) return;
  if (obj->encodedPattern != nullptr) vltFree(obj->encodedPattern, __FILE__, __LINE__);
  tlDeleteProducerTxn(obj->producerP);
  // The client-to-client manager of remote requests goes with the object.
  delete obj->c2cP;
  vltFree(obj, __FILE__, __LINE__);
}

int baResetBAObj(backupPrivObject_t* obj, void* cbData) {
  if (obj == nullptr) return backup::kRcBadArg;
  obj->filesProcessed = 0;
  obj->dirTreeP = nullptr;
  tlDeleteProducerTxn(obj->producerP);
  obj->producerP = newProducer(obj->sessP, obj->statusCallback, cbData);
  obj->callbackData = cbData;
  return obj->producerP != nullptr ? 0 : backup::kRcNoMemory;
}

void baDeleteDirTree(backupPrivObject_t* obj) {
  if (obj == nullptr || obj->dirTreeP == nullptr) return;
  dtDestroy(obj->dirTreeP);
  obj->dirTreeP = nullptr;
}

Sess_o* baGetSessP(backupPrivObject_t* obj) { return obj != nullptr ? obj->sessP : nullptr; }
txnCallback_t baGetCallback(backupPrivObject_t* obj) {
  return obj != nullptr ? obj->statusCallback : nullptr;
}
void* baGetCallbackDataP(backupPrivObject_t* obj) {
  return obj != nullptr ? obj->callbackData : nullptr;
}

void baSetCallback(backupPrivObject_t* obj, txnCallback_t callback, void* cbData, int toProducer) {
  if (obj == nullptr) return;
  obj->statusCallback = callback;
  obj->callbackData = cbData;
  if (toProducer == 1 && obj->producerP != nullptr) tlSetCallback(obj->producerP, callback, cbData);
}

int baSetTxnQ(backupPrivObject_t* obj, fifoObject* txnQ) {
  return obj != nullptr ? tlSetTxnQ(obj->producerP, txnQ) : backup::kRcBadArg;
}

int baSetIdObject(backupPrivObject_t* obj, idObject_t* idObject) {
  return obj != nullptr ? tlSetIdObject(obj->producerP, idObject) : backup::kRcBadArg;
}

int baSetSnapObjP(backupPrivObject_t* obj, DccPISnapshot* snapObj) {
  return obj != nullptr ? tlSetSnapObjP(obj->producerP, snapObj) : backup::kRcBadArg;
}

int baSetCompressStates(backupPrivObject_t* obj, uint8_t compression, int compressAlways) {
  if (obj == nullptr) return backup::kRcBadArg;
  tlSetCompressStates(obj->producerP, compression, compressAlways);
  return 0;
}

txnProducerObject_t* baGetProducer(backupPrivObject_t* obj) {
  return obj != nullptr ? obj->producerP : nullptr;
}
