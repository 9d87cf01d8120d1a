// The pool of server correlation tables: one corrSTable_t record that serves
// a table per pair of table-of-contents token and table type. A caller that
// works on several backup-set tables of contents in turn asks for the table
// of a token and gets the entries it had back without asking the server
// again. The record's slots work on the pool's current table; its entries
// are those of the server table (corr_table.h), read by the same getters.
//
// Locks: one nestable mutex per pool guards the current table, the table
// list and the settings; fills hold it (and the session's lock) for their
// whole length. Switching the current table changes what every slot sees,
// so the callers of one pool serialise their use of it.
#pragma once

#include <cstdint>

#include "common/files/corr_table.h"

class DccStatusOutput;
class Sess_o;
struct LinkedList_t;
struct MutexDesc;

// Return codes of the pool beside the server table's.
inline constexpr int kCtPoolRcNoTable = 432;       // no current table
inline constexpr int kCtPoolRcNotSupported = 906;  // ctPoolRemTable, ctPoolSetTocSetToken
inline constexpr int kCtPoolRcExists = 992;        // an id already held; a complete table kept

// One table of the pool (zeroed, on the tracked heap).
struct corePrivCorr_t {
  uint32_t reserved;
  uint8_t tableType;
  LinkedList_t* tableHandle;  // the entries (corrSInfo_t in memPool); no item destructor
  int memPool;
  uint32_t token;
  uint32_t complete;  // 1 once a fill has read the server's whole list
};

class PrivDataPool {
 public:
  // A pool holding its first table, for (token, tableType); null when no
  // table can be had.
  static PrivDataPool* createInstance(const char* fromNode, const char* backupSetNames,
                                      uint32_t token, uint8_t backupSetDataType,
                                      const char* backupSetVolumeName, uint8_t objSetDataType,
                                      uint8_t tableType);
  ~PrivDataPool();
  PrivDataPool(const PrivDataPool&) = delete;
  PrivDataPool& operator=(const PrivDataPool&) = delete;

  // The current table, read under the pool's mutex (null when it fails).
  corePrivCorr_t* getCurrentCSTable();
  // The table of (token, tableType), made when the pool lacks it; it becomes
  // the current one. Null (and no current table) when none can be made.
  corePrivCorr_t* getCSTableForToken(uint32_t token, uint8_t tableType);
  // 1 when the table of the same token and type was in the pool and is gone.
  int RemoveCSTable(corePrivCorr_t* table);
  int RemoveCSTable(llNode_t* node);
  // kCtPoolRcNoTable without a current table, kCtPoolRcExists for a complete
  // one (kept); otherwise removes it and makes the first remaining table, or
  // a new one for (0, 0), current: 0, or 102 when that fails.
  int removeCurrentCSTable();

  int setBackupSetVolumeName(const char* value);
  int setBackupSetNames(const char* value);
  int setFromNode(const char* value);

  corePrivCorr_t* current = nullptr;
  LinkedList_t* tables = nullptr;
  MutexDesc* mutex = nullptr;
  uint8_t tableType = 0;
  char* backupSetVolumeName = nullptr;
  uint8_t objSetDataType = 0;
  int caseSensitivity = 0;
  char* backupSetNames = nullptr;
  uint8_t backupSetDataType = 0;
  DccStatusOutput* statusOutput = nullptr;
  char* fromNode = nullptr;

 private:
  PrivDataPool() = default;
  corePrivCorr_t* FindPrivData(uint32_t token, uint8_t tableType);
  corePrivCorr_t* CreatePrivData(uint32_t token, uint8_t tableType);
};

// A pool record (poolData set, privData null) whose first table is that of
// token; its type is the backup set's in a local backup-set session, else
// the server's. Null when memory runs out.
corrSTable_t* new_CorrSTablePool(const char* fromNode, const char* backupSetNames, uint32_t token,
                                 uint8_t backupSetDataType, const char* backupSetVolumeName,
                                 uint8_t objSetDataType);
// Destroys the pool and frees the record; nothing for null.
void delete_CorrSTablePool(corrSTable_t* t);

// Adds fs to the current table: kCtPoolRcExists when it holds the id already,
// kCtPoolRcNoTable without a current table, 102 when memory is short.
int PoolAddCorrItem(corrSTable_t* t, const fileSpaceInfo_t* fs);
// Rewrites every field of e from fs (strings copied again into the current
// table's pool).
int PoolUpdateCorrItem(corrSTable_t* t, corrSInfo_t* e, const fileSpaceInfo_t* fs);
