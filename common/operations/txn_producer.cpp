// The transaction producer.
//
// Incomplete: the accessors only; the batch rules and the object operations
// follow and answer 109 until then.
#include "common/operations/txn_producer.h"

#include <new>

#include "common/core/timers.h"

namespace {

constexpr int kRcNotYet = 109;

txnPrivProducer_t* privOf(txnProducerObject_t* prod) {
  return prod == nullptr ? nullptr : prod->priv;
}

}  // namespace

txnProducerObject_t* tlNewProducerTxn(Sess_o* sess, txnCallback_t callback, int sparseTree,
                                      void* cbData) {
  auto* prod = new (std::nothrow) txnProducerObject_t{};
  if (prod == nullptr) return nullptr;
  auto* p = new (std::nothrow) txnPrivProducer_t{};
  if (p == nullptr) {
    delete prod;
    return nullptr;
  }
  p->sess = sess;
  p->callback = callback;
  p->cbData = cbData;
  p->txnType = 1;
  p->pool = -1;
  p->spTreePool = -1;
  p->reportDirs = 1;
  p->sparseTree = sparseTree;
  p->confirmTimer = dsCreateTimer();
  prod->priv = p;
  return prod;
}

void tlDeleteProducerTxn(txnProducerObject_t* prod) {
  if (prod == nullptr) return;
  if (prod->priv != nullptr) dsDestroyTimer(prod->priv->confirmTimer);
  delete prod->priv;
  delete prod;
}

void tlInitialzeEx(txnProducerObject_t* prod, uint32_t byteLimit, uint16_t objLimit,
                   int verbosity) {
  txnPrivProducer_t* p = privOf(prod);
  if (p == nullptr) return;
  p->byteLimit = byteLimit;
  p->objLimit = objLimit;
  p->verbosity = verbosity;
}

int tlInit(txnProducerObject_t*, int) { return kRcNotYet; }
int tlInitGroup(txnProducerObject_t*, int, fileSpec_t*, Attrib*, int, const char*, int) {
  return kRcNotYet;
}
int tlRegMigrCB(txnProducerObject_t*, txnCallback_t) { return kRcNotYet; }
void tlSetTxnType(txnProducerObject_t* prod, uint8_t type) { prod->priv->txnType = type; }
void tlSetTxnFilesOnly(txnProducerObject_t* prod, uint8_t filesOnly) {
  prod->priv->filesOnly = filesOnly;
}
void tlSetSparseTree(txnProducerObject_t* prod, int sparseTree) {
  prod->priv->sparseTree = sparseTree;
}
int tlSetIdObject(txnProducerObject_t* prod, idObject_t* idObject) {
  prod->priv->idObject = idObject;
  return 0;
}
idObject_t* tlGetIdObject(txnProducerObject_t* prod) { return prod->priv->idObject; }
Sess_o* tlGetSessP(txnProducerObject_t* prod) { return prod->priv->sess; }
BackMigrLinkedList** tlGetbmLL(txnProducerObject_t* prod) { return &prod->priv->bmList; }
BackMigrIndexList** tlGetbmIL(txnProducerObject_t* prod) { return &prod->priv->bmIndex; }
funcSpecInfo_t* tlGetInfoP(txnProducerObject_t* prod) { return prod->priv->info; }
int tlSetTxnQ(txnProducerObject_t* prod, fifoObject* txnQ) {
  prod->priv->txnQ = txnQ;
  return 0;
}
fifoObject* tlGetTxnQ(txnProducerObject_t* prod) { return prod->priv->txnQ; }
void tlSetCallback(txnProducerObject_t* prod, txnCallback_t callback, void* cbData) {
  prod->priv->callback = callback;
  prod->priv->cbData = cbData;
}
int tlSetSnapObjP(txnProducerObject_t* prod, DccPISnapshot* snapObj) {
  if (privOf(prod) == nullptr) return 102;
  prod->priv->snapObj = snapObj;
  return 0;
}
DccPISnapshot* tlGetSnapObjP(txnProducerObject_t* prod) {
  return privOf(prod) == nullptr ? nullptr : prod->priv->snapObj;
}
void tlSetPluginObjP(txnProducerObject_t* prod, void* pluginObj) {
  prod->priv->pluginObj = pluginObj;
}
void* tlGetPluginObjP(txnProducerObject_t* prod) { return prod->priv->pluginObj; }
uint16_t getTxnGroupLimit(txnProducerObject_t* prod) { return prod->priv->objLimit; }
void tlDestroyMP(txnProducerObject_t*) {}
void tlSetCompressStates(txnProducerObject_t*, uint8_t, int) {}

int tlBackObj(txnProducerObject_t*, int, backupSpec*, Attrib*, fileSpec_t*) { return kRcNotYet; }
int tlBackUpdAttr(txnProducerObject_t*, int, backupSpec*, Attrib*, int, fileSpec_t*) {
  return kRcNotYet;
}
int tlArchFile(txnProducerObject_t*, int, backupSpec*, Attrib*, ServerAttrib*, const char*,
               fileSpec_t*) {
  return kRcNotYet;
}
int tlArchDel(txnProducerObject_t*, fileSpec_t*, Attrib*, uint64_t) { return kRcNotYet; }
int tlBackRebind(txnProducerObject_t*, fileSpec_t*, Attrib*, uint32_t) { return kRcNotYet; }
int tlMigrObj(txnProducerObject_t*, int, fileSpec_t*, Attrib*, int, int*) { return kRcNotYet; }
int tlMigrDel(txnProducerObject_t*, fileSpec_t*, Attrib*) { return kRcNotYet; }
int tlBackImage(txnProducerObject_t*, int) { return kRcNotYet; }
int tlMonitorProcess(txnProducerObject_t*) { return kRcNotYet; }
int tlBackVdm(txnProducerObject_t*, int) { return kRcNotYet; }
int tlBackKelbase(txnProducerObject_t*, int) { return kRcNotYet; }
int tlFlush(txnProducerObject_t*) { return kRcNotYet; }
int tlEnd(txnProducerObject_t*) { return kRcNotYet; }
void tlAbort(txnProducerObject_t*) {}
int tlMakeListUnique(txnProducerObject_t*) { return 0; }
int tlRemoveDirEntries(txnProducerObject_t*) { return 0; }
int tlInsertObjId(txnProducerObject_t*, uint64_t, uint64_t) { return kRcNotYet; }
int QueueTransaction(txnProducerObject_t*, int) { return kRcNotYet; }
int tlSetProdFinished(txnProducerObject_t*, int) { return kRcNotYet; }
int tlProducerSessLock(fifoObject*, Sess_o*) { return kRcNotYet; }
int tlHandleReopenCallBackProd(Sess_o*, int, void*, const char*) { return 140; }
