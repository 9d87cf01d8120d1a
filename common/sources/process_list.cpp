#include "common/sources/process_list.h"

#include <cstring>

#include "common/core/bounded_copy.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/verbs/remote_op_verbs.h"
#include "common/verbs/txn_verbs.h"

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcNoneListed = 2;

// Removes the table: the pool goes first (it frees every entry), then the
// list's nodes, which the pool did not hold.
void pmRemTable(ProcessListPriv_t* priv) {
  if (priv->memPool != -1) vltpDestroy(priv->memPool, __FILE__, __LINE__);
  priv->memPool = -1;
  if (priv->tableHandle != nullptr) priv->tableHandle->DeleteAllItems(priv->tableHandle);
}

ProcessEntry_t* pmCreateProcessEntry(int pool, const ProcessInfo_t* info) {
  auto* e = static_cast<ProcessEntry_t*>(mpAlloc(pool, sizeof(ProcessEntry_t)));
  if (e == nullptr) return nullptr;
  e->listNode = nullptr;
  e->processID = info->processID;
  memcpy(e->procToken, info->procToken, sizeof e->procToken);
  e->procStartTime = info->procStartTime;
  e->remoteMoverType = info->remoteMoverType;
  e->operationType = info->operationType;
  memcpy(e->sourceFsName, info->sourceFsName, sizeof e->sourceFsName);
  memcpy(e->sourceHL, info->sourceHL, sizeof e->sourceHL);
  memcpy(e->sourceLL, info->sourceLL, sizeof e->sourceLL);
  memcpy(e->destFsName, info->destFsName, sizeof e->destFsName);
  memcpy(e->destHL, info->destHL, sizeof e->destHL);
  memcpy(e->destLL, info->destLL, sizeof e->destLL);
  e->elapsedTime = info->elapsedTime;
  e->bytesMoved = info->bytesMoved;
  e->totalBytesInOp = info->totalBytesInOp;
  e->percentComplete = info->percentComplete;
  memcpy(e->nodeName, info->nodeName, sizeof e->nodeName);
  e->status = info->status;
  memcpy(e->initiatingAdmin, info->initiatingAdmin, sizeof e->initiatingAdmin);
  e->valuesToIgnore = info->valuesToIgnore;
  return e;
}

// The next answer into info: the reader's name buffers take whole server
// paths, the record's low-level names are cut to their field.
int readAnswer(Sess_o* sess, ProcessInfo_t* info) {
  char sourceLL[kRemoteOpPathMax + 1] = "", destLL[kRemoteOpPathMax + 1] = "";
  int rc = cuGetRemoteOpQryResp(sess, &info->processID, &info->procStartTime, info->procToken,
                                &info->remoteMoverType, &info->operationType, info->sourceFsName,
                                info->sourceHL, sourceLL, info->destFsName, info->destHL, destLL,
                                &info->elapsedTime, &info->bytesMoved, &info->totalBytesInOp,
                                info->nodeName, &info->status, &info->percentComplete,
                                info->initiatingAdmin, &info->valuesToIgnore);
  if (rc == 0) {
    core::copyBounded(info->sourceLL, sizeof info->sourceLL, sourceLL);
    core::copyBounded(info->destLL, sizeof info->destLL, destLL);
  }
  return rc;
}

}  // namespace

ProcessList_t* new_ProcessList() {
  auto* list = static_cast<ProcessList_t*>(vltMalloc(sizeof(ProcessList_t), __FILE__, __LINE__));
  if (list == nullptr) return nullptr;
  auto* priv = static_cast<ProcessListPriv_t*>(vltMalloc(sizeof(ProcessListPriv_t), __FILE__, __LINE__));
  if (priv == nullptr) {
    vltFree(list, __FILE__, __LINE__);
    return nullptr;
  }
  priv->memPool = vltpCreate(1, __FILE__, __LINE__);
  priv->tableHandle = priv->memPool != -1 ? new_LinkedList(nullptr, 0) : nullptr;
  if (priv->tableHandle == nullptr) {
    if (priv->memPool != -1) vltpDestroy(priv->memPool, __FILE__, __LINE__);
    vltFree(priv, __FILE__, __LINE__);
    vltFree(list, __FILE__, __LINE__);
    return nullptr;
  }
  list->pmGetNumEntries = pmGetNumEntries;
  list->pmGetItemAt = pmGetItemAt;
  list->pmAddProcessItem = pmAddProcessItem;
  list->priv = priv;
  return list;
}

void delete_ProcessList(ProcessList_t* list) {
  if (list == nullptr) return;
  if (ProcessListPriv_t* priv = list->priv) {
    pmRemTable(priv);
    delete_LinkedList(priv->tableHandle);
    vltFree(priv, __FILE__, __LINE__);
  }
  vltFree(list, __FILE__, __LINE__);
}

ProcessEntry_t* pmAddProcessItem(ProcessList_t* list, ProcessInfo_t* info) {
  if (list == nullptr || list->priv == nullptr || info == nullptr || list->priv->memPool == -1)
    return nullptr;
  ProcessEntry_t* e = pmCreateProcessEntry(list->priv->memPool, info);
  if (e == nullptr) return nullptr;
  LinkedList_t* table = list->priv->tableHandle;
  e->listNode = table->InsertAtBottom(table, e);
  return e->listNode != nullptr ? e : nullptr;
}

uint16_t pmGetNumEntries(ProcessList_t* list) {
  if (list == nullptr || list->priv == nullptr) return 0;
  LinkedList_t* table = list->priv->tableHandle;
  return static_cast<uint16_t>(table->GetNumItems(table));
}

ProcessEntry_t* pmGetItemAt(ProcessList_t* list, unsigned index) {
  if (list == nullptr || list->priv == nullptr) return nullptr;
  LinkedList_t* table = list->priv->tableHandle;
  llNode_t* n = table->GetItemAt(table, index);
  return n != nullptr ? static_cast<ProcessEntry_t*>(table->GetData(table, n)) : nullptr;
}

int pmGetProcessList(Sess_o* sess, ProcessList_t* list) {
  auto* info = static_cast<ProcessInfo_t*>(vltCalloc(1, sizeof(ProcessInfo_t), __FILE__, __LINE__));
  if (info == nullptr) return kRcNoMemory;
  cuBeginTxn(sess);
  int rc = cuSendRemoteOpQry(sess, "", 0);
  if (rc != 0) {
    vltFree(info, __FILE__, __LINE__);
    return rc;
  }
  int added = 0;
  while (readAnswer(sess, info) == 0) {
    if (list->pmAddProcessItem(list, info) == nullptr) {
      vltFree(info, __FILE__, __LINE__);
      return -1;
    }
    ++added;
    memset(info, 0, sizeof *info);
  }
  vltFree(info, __FILE__, __LINE__);
  TRACE_Fkt(__FILE__, __LINE__)(TR_NAS, "pmGetProcessList(): %d remote operations\n", added);
  return added > 0 ? 0 : kRcNoneListed;
}
