#include "common/files/corr_table_pool.h"

#include <new>

#include "common/comm/session.h"
#include "common/core/cstring.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/core/mutex_wrappers.h"
#include "common/core/tracked_memory.h"
#include "common/files/files_constants.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"

namespace {

PrivDataPool* poolOf(corrSTable_t* t) {
  return t != nullptr ? static_cast<PrivDataPool*>(t->poolData) : nullptr;
}

corePrivCorr_t* currentOf(corrSTable_t* t) {
  PrivDataPool* pool = poolOf(t);
  return pool != nullptr ? pool->getCurrentCSTable() : nullptr;
}

int replaceString(char** field, const char* value) {
  if (*field != nullptr) vltFree(*field, __FILE__, __LINE__);
  *field = nullptr;
  if (value == nullptr) return 0;
  *field = StrDup(value);
  return *field != nullptr ? 0 : kCtRcNoMemory;
}

class PoolHold {
 public:
  explicit PoolHold(PrivDataPool* pool)
      : mutex_(pool->mutex), rc_(pkAcquireMutexNested(pool->mutex)) {}
  ~PoolHold() {
    if (rc_ == 0) pkReleaseMutexNested(mutex_);
  }
  PoolHold(const PoolHold&) = delete;
  PoolHold& operator=(const PoolHold&) = delete;
  int rc() const { return rc_; }

 private:
  MutexDesc* mutex_;
  int rc_;
};

// Holds the session's lock for one fill.
class SessionHold {
 public:
  explicit SessionHold(Sess_o* sess) : sess_(sess) { sess_->sessLock(GETLOCK); }
  ~SessionHold() { sess_->sessLock(FREELOCK); }
  SessionHold(const SessionHold&) = delete;
  SessionHold& operator=(const SessionHold&) = delete;

 private:
  Sess_o* sess_;
};

corrSInfo_t* findById(corePrivCorr_t* table, uint32_t fsID) {
  LinkedList_t* list = table->tableHandle;
  for (llNode_t* n = list->GetNextItem(list, nullptr); n != nullptr; n = list->GetNextItem(list, n)) {
    corrSInfo_t* e = static_cast<corrSInfo_t*>(n->data);
    if (e->fsID == fsID) return e;
  }
  return nullptr;
}

// Entries live in the table's pool; only their extra blocks need freeing.
void freeTable(corePrivCorr_t* table) {
  if (table == nullptr) return;
  if (LinkedList_t* list = table->tableHandle) {
    for (llNode_t* n = list->GetNextItem(list, nullptr); n != nullptr;
         n = list->GetNextItem(list, n))
      ctDeletePrivData(static_cast<corrSInfo_t*>(n->data));
    delete_LinkedList(list);
  }
  if (table->memPool > 0) vltpDestroy(table->memPool, __FILE__, __LINE__);
  vltFree(table, __FILE__, __LINE__);
}

// ---- Fills ---------------------------------------------------------------------------

// A file space the table holds already is updated in place, any other added.
// (Even before the table is complete: a file space registered into it before
// its first fill would otherwise fail the fill and lose the table.)
int fillAdd(void* context, const fileSpaceInfo_t* fs) {
  corrSTable_t* t = static_cast<corrSTable_t*>(context);
  corePrivCorr_t* table = currentOf(t);
  if (table == nullptr) return kCtPoolRcNoTable;
  if (corrSInfo_t* e = findById(table, fs->fsID)) return PoolUpdateCorrItem(t, e, fs);
  return PoolAddCorrItem(t, fs);
}

void fillFail(void* context) {
  if (PrivDataPool* pool = poolOf(static_cast<corrSTable_t*>(context))) pool->removeCurrentCSTable();
}

int CtPoolGetTableNormal(Sess_o* sess, corrSTable_t* t) {
  PrivDataPool* pool = poolOf(t);
  corePrivCorr_t* table = pool->getCurrentCSTable();
  if (table == nullptr) return kCtPoolRcNoTable;
  SessionHold session(sess);
  if (table->token == 0) {
    uint32_t token = 0;
    int rc = ctLoadToc(sess, pool->backupSetNames, pool->backupSetVolumeName,
                       pool->objSetDataType, pool->backupSetDataType, &token);
    if (rc != 0) return rc;
    if (token != table->token) {
      table = pool->getCSTableForToken(token, pool->tableType);
      if (table == nullptr) return kCtRcNoMemory;
    }
  }
  int rc = ctQueryFileSpaces(sess, pool->fromNode, table->token, ctFillSink_t{fillAdd, fillFail, t});
  if (rc == 0) table->complete = 1;
  return rc;
}

int CtPoolGetTableObjSet(Sess_o* sess, corrSTable_t* t) {
  PrivDataPool* pool = poolOf(t);
  corePrivCorr_t* table = pool->getCurrentCSTable();
  if (table == nullptr) return kCtPoolRcNoTable;
  if (pool->backupSetVolumeName == nullptr) return 0;
  SessionHold session(sess);
  int rc = ctQueryObjectSet(sess, pool->fromNode, pool->backupSetVolumeName, pool->objSetDataType,
                            pool->tableType, pool->statusOutput,
                            ctFillSink_t{fillAdd, fillFail, t});
  if (rc == 0) table->complete = 1;
  return rc;
}

int getTable(Sess_o* sess, corrSTable_t* t, uint32_t token) {
  PrivDataPool* pool = poolOf(t);
  if (pool == nullptr) {
    if (TR_FS) trPrintf(__FILE__, __LINE__, "ctPoolGetTable: error: corrtable is not valid.\n");
    return kCtPoolRcNoTable;
  }
  if (sess == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_FS, "ctPoolGetTable: no session to query the server with.\n");
    return kCtRcNoSession;
  }
  PoolHold hold(pool);
  if (hold.rc() != 0) {
    if (TR_FS) trPrintf(__FILE__, __LINE__, "ctPoolGetTable: mutex failed, rc = %d\n", hold.rc());
    return hold.rc();
  }
  int rc;
  if (pool->getCSTableForToken(token, pool->tableType) == nullptr) {
    if (TR_FS) trPrintf(__FILE__, __LINE__, "ctPoolGetTable: error: corrtable is not valid.\n");
    rc = kCtPoolRcNoTable;
  } else if (pool->tableType == kCtTableObjectSet || pool->tableType == kCtTableBackupSet) {
    rc = CtPoolGetTableObjSet(sess, t);
  } else {
    rc = CtPoolGetTableNormal(sess, t);
  }
  if (TR_FS) trPrintf(__FILE__, __LINE__, "ctPoolGetTable: Exit, rc = %d\n", rc);
  return rc;
}

// ---- Slot operations -----------------------------------------------------------------

int ctPoolGetTable(Sess_o* sess, corrSTable_t* t) { return getTable(sess, t, 0); }

int ctPoolGetTableForToken(Sess_o* sess, corrSTable_t* t, uint32_t token) {
  return getTable(sess, t, token);
}

int ctPoolRemTable(corrSTable_t*) { return kCtPoolRcNotSupported; }

// As registered anew, the entry of the id is rewritten or the file space
// added; as found, it is added only when absent.
int registeredAdd(void* context, const fileSpaceInfo_t* fs) {
  corrSTable_t* t = static_cast<corrSTable_t*>(context);
  corrSInfo_t* same = findById(currentOf(t), fs->fsID);
  if (same == nullptr) return PoolAddCorrItem(t, fs);
  return fs->added == 1 ? PoolUpdateCorrItem(t, same, fs) : 0;
}

int ctPoolCheckAddFileSpace(Sess_o* sess, corrSTable_t* t, const char* fsName, char driveLetter,
                            uint32_t* fsIdOut, fileSpec_t* spec) {
  PrivDataPool* pool = poolOf(t);
  if (pool == nullptr) return kCtPoolRcNoTable;
  if (sess == nullptr) return kCtRcNoSession;
  PoolHold hold(pool);
  if (hold.rc() != 0) return hold.rc();
  if (pool->getCurrentCSTable() == nullptr) return kCtPoolRcNoTable;
  return ctRegisterFileSpace(sess, fsName, driveLetter, spec, fsIdOut,
                             ctFillSink_t{registeredAdd, nullptr, t});
}

unsigned ctPoolGetNumEntries(corrSTable_t* t) {
  corePrivCorr_t* table = currentOf(t);
  if (table == nullptr) return 0;
  return table->tableHandle->GetNumItems(table->tableHandle);
}

corrSInfo_t* ctPoolGetNextItem(corrSTable_t* t, corrSInfo_t* prev) {
  corePrivCorr_t* table = currentOf(t);
  if (table == nullptr) return nullptr;
  llNode_t* n =
      table->tableHandle->GetNextItem(table->tableHandle, prev != nullptr ? prev->node : nullptr);
  return n != nullptr ? static_cast<corrSInfo_t*>(n->data) : nullptr;
}

corrSInfo_t* ctPoolFindItem(corrSTable_t* t, uint32_t fsID, const char* fsName) {
  corePrivCorr_t* table = currentOf(t);
  if (table == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_FS, "Corr Table Handle is NULL\n");
    return nullptr;
  }
  return ctFindInList(table->tableHandle, fsID, fsName);
}

int ctPoolSetObjSetInfo(corrSTable_t* t, uint8_t tableType, uint8_t objSetDataType,
                        const char* name) {
  PrivDataPool* pool = poolOf(t);
  if (pool == nullptr) return kCtPoolRcNoTable;
  PoolHold hold(pool);
  if (hold.rc() != 0) return hold.rc();
  int rc = pool->setBackupSetVolumeName(name);
  pool->tableType = tableType;
  pool->objSetDataType = objSetDataType;
  return rc;
}

int ctPoolSetTableType(corrSTable_t* t, uint8_t tableType) {
  PrivDataPool* pool = poolOf(t);
  if (pool == nullptr) return kCtPoolRcNoTable;
  PoolHold hold(pool);
  if (hold.rc() != 0) return hold.rc();
  pool->tableType = tableType <= kCtTableBackupSet ? tableType : kCtTableServer;
  return 0;
}

// The settings are read by fills under the mutex; they are stored under it.
template <typename Store>
void storeSetting(corrSTable_t* t, Store store) {
  PrivDataPool* pool = poolOf(t);
  if (pool == nullptr) return;
  PoolHold hold(pool);
  if (hold.rc() == 0) store(pool);
}

void ctPoolSetCaseSensitivity(corrSTable_t* t, int flag) {
  storeSetting(t, [flag](PrivDataPool* pool) { pool->caseSensitivity = flag; });
}

int ctPoolLockTable(corrSTable_t* t) {
  PrivDataPool* pool = poolOf(t);
  return pool != nullptr ? pkAcquireMutexNested(pool->mutex) : -1;
}

int ctPoolUnlockTable(corrSTable_t* t) {
  PrivDataPool* pool = poolOf(t);
  return pool != nullptr ? pkReleaseMutexNested(pool->mutex) : -1;
}

uint32_t ctPoolGetTocSetToken(corrSTable_t* t) {
  corePrivCorr_t* table = currentOf(t);
  return table != nullptr ? table->token : 0;
}

int ctPoolSetTocSetToken(corrSTable_t*, uint32_t) { return kCtPoolRcNotSupported; }

int ctPoolSetBackupSetNames(corrSTable_t* t, const char* names) {
  PrivDataPool* pool = poolOf(t);
  if (pool == nullptr) return kCtPoolRcNoTable;
  PoolHold hold(pool);
  if (hold.rc() != 0) return hold.rc();
  return pool->setBackupSetNames(names);
}

void ctPoolSetBackupSetDataType(corrSTable_t* t, uint8_t dataType) {
  storeSetting(t, [dataType](PrivDataPool* pool) { pool->backupSetDataType = dataType; });
}

void ctPoolSetBackupSetStatusOutput(corrSTable_t* t, DccStatusOutput* output) {
  storeSetting(t, [output](PrivDataPool* pool) { pool->statusOutput = output; });
}

void InitPoolFuntionPointers(corrSTable_t* t) {
  t->ctGetTable = ctPoolGetTable;
  t->ctGetTableForToken = ctPoolGetTableForToken;
  t->ctRemTable = ctPoolRemTable;
  t->ctCheckAddFileSpace = ctPoolCheckAddFileSpace;
  t->ctCheckFSIntegrity = ctCheckFSIntegrity;
  t->ctGetNumEntries = ctPoolGetNumEntries;
  t->ctGetNextItem = ctPoolGetNextItem;
  t->ctFindItem = ctPoolFindItem;
  t->ctGetfsID = ctGetfsID;
  t->ctGetFilespaceName = ctGetFilespaceName;
  t->ctGetMacHfsFsName = ctGetMacHfsFsName;
  t->ctGetBIsMacHfsFS = ctGetBIsMacHfsFS;
  t->ctGetBIsFSCaseSensitive = ctGetBIsFSCaseSensitive;
  t->ctGetFsAccess = ctGetFsAccess;
  t->ctGetFilespaceType = ctGetFilespaceType;
  t->ctGetDriveLetter = ctGetDriveLetter;
  t->ctGetBackStartDate = ctGetBackStartDate;
  t->ctGetBackCompleteDate = ctGetBackCompleteDate;
  t->ctMakeIndexArray = ctMakeIndexArray;
  t->ctGetIncrImageDate = ctGetIncrImageDate;
  t->ctGetMaxPathLength = ctGetMaxPathLength;
  t->ctGetObjectCount = ctGetObjectCount;
  t->ctGetDeleteDate = ctGetDeleteDate;
  t->ctGetFsCsType = ctGetFsCsType;
  t->ctGetFsRenameState = ctGetFsRenameState;
  t->ctSetObjSetInfo = ctPoolSetObjSetInfo;
  t->ctSetTableType = ctPoolSetTableType;
  t->ctSetCaseSensitivity = ctPoolSetCaseSensitivity;
  t->ctLockTable = ctPoolLockTable;
  t->ctUnlockTable = ctPoolUnlockTable;
  t->ctGetTocSetToken = ctPoolGetTocSetToken;
  t->ctSetTocSetToken = ctPoolSetTocSetToken;
  t->ctSetBackupSetNames = ctPoolSetBackupSetNames;
  t->ctSetBackupSetDataType = ctPoolSetBackupSetDataType;
  t->ctSetBackupSetStatusOutput = ctPoolSetBackupSetStatusOutput;
  t->ctGetFsInfo = ctGetFsInfo;
}

}  // namespace

// ---- The pool object -----------------------------------------------------------------

PrivDataPool* PrivDataPool::createInstance(const char* fromNode, const char* backupSetNames,
                                           uint32_t token, uint8_t backupSetDataType,
                                           const char* backupSetVolumeName,
                                           uint8_t objSetDataType, uint8_t tableType) {
  if (TR_FS) trPrintf(__FILE__, __LINE__, "createInstance: Entering...\n");
  PrivDataPool* pool = new (std::nothrow) PrivDataPool();
  if (pool == nullptr) return nullptr;
  pool->tables = new_LinkedList(nullptr, 0);
  pool->backupSetDataType = backupSetDataType;
  pool->objSetDataType = objSetDataType;
  pool->tableType = tableType;
  bool copied = pool->setFromNode(fromNode) == 0 && pool->setBackupSetNames(backupSetNames) == 0 &&
                pool->setBackupSetVolumeName(backupSetVolumeName) == 0;
  pool->mutex = pkCreateMutex();
  if (!copied || pool->tables == nullptr || pool->mutex == nullptr ||
      pool->getCSTableForToken(token, tableType) == nullptr) {
    delete pool;
    pool = nullptr;
  }
  if (TR_FS) trPrintf(__FILE__, __LINE__, "createInstance: Exit.\n");
  return pool;
}

PrivDataPool::~PrivDataPool() {
  replaceString(&backupSetVolumeName, nullptr);
  replaceString(&backupSetNames, nullptr);
  replaceString(&fromNode, nullptr);
  if (tables != nullptr) {
    for (llNode_t* n = tables->GetNextItem(tables, nullptr); n != nullptr;
         n = tables->GetNextItem(tables, n))
      freeTable(static_cast<corePrivCorr_t*>(n->data));
    delete_LinkedList(tables);
  }
  current = nullptr;
  if (mutex != nullptr) pkDestroyMutex(mutex);
}

corePrivCorr_t* PrivDataPool::getCurrentCSTable() {
  PoolHold hold(this);
  return hold.rc() == 0 ? current : nullptr;
}

corePrivCorr_t* PrivDataPool::FindPrivData(uint32_t token, uint8_t type) {
  if (TR_FS)
    trPrintf(__FILE__, __LINE__, "FindPrivData: looking through %u tables.\n",
             static_cast<unsigned>(tables->GetNumItems(tables)));
  for (llNode_t* n = tables->GetNextItem(tables, nullptr); n != nullptr;
       n = tables->GetNextItem(tables, n)) {
    corePrivCorr_t* table = static_cast<corePrivCorr_t*>(n->data);
    if (table->token == token && table->tableType == type) {
      if (TR_FS)
        trPrintf(__FILE__, __LINE__, "FindPrivData: found table (token=%u, tableType=%d).\n",
                 static_cast<unsigned>(token), type);
      return table;
    }
  }
  if (TR_FS)
    trPrintf(__FILE__, __LINE__, "FindPrivData: no table (token=%u, tableType=%d).\n",
             static_cast<unsigned>(token), type);
  return nullptr;
}

corePrivCorr_t* PrivDataPool::CreatePrivData(uint32_t token, uint8_t type) {
  corePrivCorr_t* table =
      static_cast<corePrivCorr_t*>(vltCalloc(1, sizeof(corePrivCorr_t), __FILE__, __LINE__));
  if (table == nullptr) {
    if (TR_FS) trPrintf(__FILE__, __LINE__, "CreatePrivData: failed to allocate the table.\n");
    return nullptr;
  }
  table->memPool = vltpCreate(files::kVolSpecPoolKB, __FILE__, __LINE__);
  if (table->memPool <= 0) {
    if (TR_FS) trPrintf(__FILE__, __LINE__, "CreatePrivData: failed to create the pool.\n");
    freeTable(table);
    return nullptr;
  }
  table->tableHandle = new_LinkedList(nullptr, 0);
  if (table->tableHandle == nullptr) {
    if (TR_FS) trPrintf(__FILE__, __LINE__, "CreatePrivData: failed to create the list.\n");
    freeTable(table);
    return nullptr;
  }
  table->tableType = type;
  table->token = token;
  table->complete = 0;
  return table;
}

corePrivCorr_t* PrivDataPool::getCSTableForToken(uint32_t token, uint8_t type) {
  PoolHold hold(this);
  if (hold.rc() != 0) return nullptr;
  if (current != nullptr && current->token == token && current->tableType == type) {
    if (TR_FS)
      trPrintf(__FILE__, __LINE__,
               "getCSTableForToken: requested table (token=%d, tableType=%d) is the current one. "
               "no further lookup.\n",
               static_cast<int>(token), type);
    return current;
  }
  corePrivCorr_t* table = FindPrivData(token, type);
  if (table == nullptr) {
    table = CreatePrivData(token, type);
    if (table != nullptr && tables->InsertAtBottom(tables, table) == nullptr) {
      freeTable(table);
      table = nullptr;
    }
  }
  if (table == nullptr && TR_FS)
    trPrintf(__FILE__, __LINE__, "getCSTableForToken: error: can not provide requested table.\n");
  current = table;
  return table;
}

int PrivDataPool::RemoveCSTable(corePrivCorr_t* table) {
  if (table == nullptr) return 0;
  for (llNode_t* n = tables->GetNextItem(tables, nullptr); n != nullptr;
       n = tables->GetNextItem(tables, n)) {
    corePrivCorr_t* held = static_cast<corePrivCorr_t*>(n->data);
    if (held->token == table->token && held->tableType == table->tableType) return RemoveCSTable(n);
  }
  if (TR_FS)
    trPrintf(__FILE__, __LINE__, "RemoveCSTable: table (token=%u, tableType=%d) not in the pool.\n",
             static_cast<unsigned>(table->token), table->tableType);
  return 0;
}

int PrivDataPool::RemoveCSTable(llNode_t* node) {
  if (node == nullptr) return 0;
  corePrivCorr_t* table = static_cast<corePrivCorr_t*>(node->data);
  if (tables->DeleteItem(tables, node) == 0) {
    if (TR_FS) trPrintf(__FILE__, __LINE__, "RemoveCSTable: the table's node is not in the pool.\n");
    return 0;
  }
  if (table == current) current = nullptr;
  freeTable(table);
  return 1;
}

int PrivDataPool::removeCurrentCSTable() {
  PoolHold hold(this);
  if (hold.rc() != 0) return hold.rc();
  if (current == nullptr) return kCtPoolRcNoTable;
  if (current->complete != 0) {
    if (TR_FS)
      trPrintf(__FILE__, __LINE__,
               "removeCurrentCSTable: corrtable can not be removed as it is not empty.\n");
    return kCtPoolRcExists;
  }
  RemoveCSTable(current);
  current = nullptr;
  if (llNode_t* first = tables->GetNextItem(tables, nullptr))
    current = static_cast<corePrivCorr_t*>(first->data);
  else
    getCSTableForToken(0, kCtTableServer);
  return current != nullptr ? 0 : kCtRcNoMemory;
}

int PrivDataPool::setBackupSetVolumeName(const char* value) {
  if (value == nullptr && TR_FS)
    trPrintf(__FILE__, __LINE__, "setBackupSetVolumeName: passed in value is null.\n");
  return replaceString(&backupSetVolumeName, value);
}

int PrivDataPool::setBackupSetNames(const char* value) {
  if (value == nullptr && TR_FS)
    trPrintf(__FILE__, __LINE__, "setBackupSetNames: passed in value is null.\n");
  return replaceString(&backupSetNames, value);
}

int PrivDataPool::setFromNode(const char* value) {
  if (value == nullptr && TR_FS)
    trPrintf(__FILE__, __LINE__,
             "setFromNode: passed in 'setFromNode' param is not valid. If it is not reset to "
             "meaningful value, subsequent request for filespaces will fail.\n");
  return replaceString(&fromNode, value);
}

// ---- The record ----------------------------------------------------------------------

corrSTable_t* new_CorrSTablePool(const char* fromNode, const char* backupSetNames, uint32_t token,
                                 uint8_t backupSetDataType, const char* backupSetVolumeName,
                                 uint8_t objSetDataType) {
  if (TR_FS) trPrintf(__FILE__, __LINE__, "new_CorrSTablePool: Entering...\n");
  corrSTable_t* t =
      static_cast<corrSTable_t*>(vltCalloc(1, sizeof(corrSTable_t), __FILE__, __LINE__));
  if (t == nullptr) {
    if (TR_FS)
      trPrintf(__FILE__, __LINE__,
               "new_CorrSTablePool: failed to allocate memory forthe pool of corrtables.\n");
    return nullptr;
  }
  InitPoolFuntionPointers(t);
  clientOptions* options = optGetThreadOptionP();
  uint8_t type = options != nullptr && options->localBackupSet != 0 ? kCtTableBackupSet
                                                                    : kCtTableServer;
  PrivDataPool* pool = PrivDataPool::createInstance(fromNode, backupSetNames, token,
                                                    backupSetDataType, backupSetVolumeName,
                                                    objSetDataType, type);
  if (pool == nullptr) {
    vltFree(t, __FILE__, __LINE__);
    return nullptr;
  }
  t->poolData = pool;
  if (TR_FS)
    trPrintf(__FILE__, __LINE__,
             "new_CorrSTablePool: pool of corrtable was sucessfullycreated.\n");
  return t;
}

void delete_CorrSTablePool(corrSTable_t* t) {
  if (t == nullptr) return;
  delete poolOf(t);
  vltFree(t, __FILE__, __LINE__);
}

int PoolAddCorrItem(corrSTable_t* t, const fileSpaceInfo_t* fs) {
  PrivDataPool* pool = poolOf(t);
  corePrivCorr_t* table = currentOf(t);
  if (table == nullptr) return kCtPoolRcNoTable;
  if (findById(table, fs->fsID) != nullptr) {
    if (TR_FS)
      trPrintf(__FILE__, __LINE__,
               "PoolAddCorrItem: error: only new entries can be added to  a pool of corrtables; "
               "existing entries can only be updated.\n");
    return kCtPoolRcExists;
  }
  int rc = ctAppendCorrItem(table->memPool, table->tableHandle, pool->caseSensitivity, fs);
  if (rc != 0 && TR_FS)
    trPrintf(__FILE__, __LINE__, "PoolAddCorrItem: error: failed to create new correntry.\n");
  return rc;
}

int PoolUpdateCorrItem(corrSTable_t* t, corrSInfo_t* e, const fileSpaceInfo_t* fs) {
  PrivDataPool* pool = poolOf(t);
  corePrivCorr_t* table = currentOf(t);
  if (table == nullptr) return kCtPoolRcNoTable;
  if (e == nullptr) return kCtRcNoMemory;
  return ctFillCorrItem(table->memPool, pool->caseSensitivity, e, fs);
}
