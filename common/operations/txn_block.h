// The in-memory records of backup transactions: one item (TxnBlock), one
// queued transaction (txnSpec_t), the producer's private state
// (txnPrivProducer_t), the record that ties the transactions of one backup
// specification together (funcSpecInfo_t) and its template (txnFuncSpec_t).
// All are records of our own 64-bit layout with the fields in the system's
// order; none of them reaches a disk or a wire.
//
// Ownership: an item, its copies (file specification, description, server
// attributes), the object-id list, the destination name and the txnSpec_t
// all live in the batch's memory pool and go with it to the consumer, which
// destroys the pool after post-processing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/core/mutex_wrappers.h"
#include "common/files/attrib.h"
#include "common/operations/status_records.h"

struct fileSpec_t;
struct LinkedList_t;
struct ServerAttrib;
struct idObject_t;
struct fifoObject;
struct dsTimer_t;
struct TxnBlock;
struct funcSpecInfo_t;
struct txnPrivProducer_t;
class Sess_o;
class DccPISnapshot;
class groupTable_t;
struct BackMigrLinkedList;
struct BackMigrIndexList;
struct spTreeEntry_t;  // an entry of the sparse tree's list of directory trees

// Marks a live funcSpecInfo_t; the consumer refuses a record without it.
inline constexpr uint32_t kFuncSpecInfoEye = 0x43068E0F;

// The status callback of the producer and the consumer: status code, the item
// (or a record of status_records.h cast to it), the caller's data. 140 means
// "go on".
typedef int (*txnCallback_t)(int code, TxnBlock* item, void* data);

// The producer handle: one pointer to the private state.
struct txnProducerObject_t {
  txnPrivProducer_t* priv;
};

// Restore kind of an image or system-state request; carried, not read here.
typedef int32_t dRecoverType_t;
// NAS operation of a request; carried, not read here.
typedef int32_t nasOpType_t;

// The image information block a request may carry; copied whole into the
// record. Without one the record takes kind 2 and everything else 0.
struct imgInfo_t {
  uint8_t kind;
  uint32_t value1;
  uint8_t flag;
  uint8_t reserved[32];
  uint32_t value2;
};

inline constexpr size_t kFuncSpecBlockSize = 33;
inline constexpr size_t kFuncSpecTextSize = 32;

// The template of a funcSpecInfo_t, filled by the request handler from the
// backup specification. Fields in the system's order; the unnamed template
// values of the system carry the name of the record field they become.
struct txnFuncSpec_t {
  txnProducerObject_t* producer;  // receives the record
  fileSpec_t* fileSpec;           // duplicated into the record
  uint32_t specValue;
  int32_t incrFamily;
  int32_t incremental;
  int32_t image;
  dRecoverType_t recoverType;
  nasOpType_t nasOp;
  int32_t nasValue;
  imgInfo_t* imgInfo;  // null: the defaults
  DccPISnapshot* snapObj;
  void* vssObj;
  uint8_t specByte;
  // The seven values of the system: the fourth is the system-object file
  // specification, the seventh the group table.
  int32_t journalExpire;
  int32_t specValue13;
  void* sysObjBuffer;
  fileSpec_t* sysObjSpec;
  int32_t specValue25;
  void* srvCorrTable;
  groupTable_t* groupTable;
  const uint8_t* block;  // kFuncSpecBlockSize bytes, or null
  uint8_t blockByte;
  // Sixteen bytes, eight bytes and five values of the system.
  int32_t groupOpened;
  int32_t altMgmtClass1;
  int32_t altCopyGroup1;
  int32_t altMgmtClass2;
  int32_t altCopyGroup2;
  uint32_t groupFsId;
  int32_t specValue37;
  int32_t specValue38;
  uint64_t groupLeaderId;
  int32_t specValue40;
  int32_t backupType;  // 2 after tlInitFuncSpecInfo
  int32_t specValue41;
  int32_t specValue42;
  int32_t specValue43;
  int32_t specValue44;
  int32_t specValue45;
  const char* text;  // copied into the record when not empty
  int32_t fsUpdateTimes;
  int32_t specValue48;
};

// The per-specification record, zeroed, from the tracked allocator.
struct funcSpecInfo_t {
  uint32_t eyeCatcher;   // kFuncSpecInfoEye
  int32_t rc;            // return code of the file specification
  fileSpec_t* fileSpec;  // duplicate of the template's; owned
  int32_t backupType;
  uint32_t specValue;
  int32_t incrFamily;
  int32_t incremental;
  int32_t image;
  dRecoverType_t recoverType;
  int32_t nasValue;
  int32_t journalExpire;    // read by the post-processing
  int32_t journalNotified;  // 0 at creation; 1 once the journal daemon was told
  int32_t specValue13;
  int32_t lastTxn;       // last flag of the newest queued transaction; under mutex
  int32_t txnCount;      // transactions queued and not yet post-processed; under mutex
  int32_t failCount;     // objects that failed; under mutex
  int32_t prodFinished;  // the value given to tlSetProdFinished
  nasOpType_t nasOp;
  imgInfo_t imgInfo;
  DccPISnapshot* snapObj;
  void* vssObj;
  uint8_t specByte;
  void* sysObjBuffer;  // freed by the post-processing with sysObjSpec
  fileSpec_t* sysObjSpec;
  int32_t specValue25;
  void* srvCorrTable;  // the server correlation table of the post-processing
  groupTable_t* groupTable;
  MutexDesc* mutex;  // guards lastTxn, txnCount and failCount
  uint8_t block[kFuncSpecBlockSize];
  uint8_t blockByte;
  int32_t groupOpened;
  int32_t altMgmtClass1;  // class and copy group the consumer uses for some kinds
  int32_t altCopyGroup1;
  int32_t altMgmtClass2;
  int32_t altCopyGroup2;
  uint32_t groupFsId;
  int32_t specValue37;
  int32_t specValue38;
  uint64_t groupLeaderId;
  int32_t specValue40;
  int32_t specValue41;
  int32_t specValue42;
  int32_t specValue43;
  int32_t specValue44;
  int32_t specValue45;
  char text[kFuncSpecTextSize];  // zero-filled; never beyond the field
  int32_t fsUpdateTimes;
  int32_t specValue48;
  // The remote operation a NAS send started, for its monitor: its token (a
  // length byte and the token bytes) and the remote mover type.
  uint8_t opToken[32];
  uint8_t remoteMoverType;
  // The mail-database values: the names of the databases to send (a list of
  // NUL-terminated texts, the caller's) and the backup type and backup data
  // every send of them carries.
  LinkedList_t* vdmNameList;
  int32_t vdmBackupType;
  void* vdmBackupData;
};

// Destination of a batch.
struct txnDestInfo_t {
  uint32_t mgmtClass;
  uint32_t copyGroup;
  uint32_t kind;   // 0 backup copy group, 1 archive copy group
  uint32_t valid;  // 1 once set
};

// Transaction types (txnType).
inline constexpr uint16_t kTxnTypeIncremental = 1;
inline constexpr uint16_t kTxnTypeSelective = 2;
inline constexpr uint16_t kTxnTypeArchive = 3;
inline constexpr uint16_t kTxnTypeMigration = 6;
inline constexpr uint16_t kTxnTypeImage = 8;
inline constexpr uint16_t kTxnTypeNas = 11;
inline constexpr uint16_t kTxnTypeMonitor = 12;

// Item actions.
inline constexpr int32_t kTxnActBackup = 1;
inline constexpr int32_t kTxnActBackupDir = 2;
inline constexpr int32_t kTxnActBackupLink = 4;
inline constexpr int32_t kTxnActExpire = 5;
inline constexpr int32_t kTxnActArchDel = 7;
inline constexpr int32_t kTxnActRebind = 8;
inline constexpr int32_t kTxnActUpdAttr = 9;
inline constexpr int32_t kTxnActMigrate = 21;
inline constexpr int32_t kTxnActMigrDel = 22;
inline constexpr int32_t kTxnActMigrBatch = 26;
inline constexpr int32_t kTxnActArchive = 29;
inline constexpr int32_t kTxnActBackupPlace5 = 30;
inline constexpr int32_t kTxnActImage = 33;
inline constexpr int32_t kTxnActNas = 34;
inline constexpr int32_t kTxnActArchiveHeldDir = 36;
inline constexpr int32_t kTxnActMonitor = 37;
inline constexpr int32_t kTxnActVdm = 40;
inline constexpr int32_t kTxnActKelbase = 41;

// Encryption kinds of an item (encrType).
inline constexpr uint8_t kEncrNone = 0;
inline constexpr uint8_t kEncrUserDes = 0x81;
inline constexpr uint8_t kEncrUserAes = 0x82;
inline constexpr uint8_t kEncrSessionDes = 0xC1;
inline constexpr uint8_t kEncrSessionAes = 0xC2;

struct TxnBlock {
  int32_t action;
  int32_t retries;       // sends so far; for kind 49 the member count
  fileSpec_t* fileSpec;  // pool copy, connection cleared; may be null in a failure report
  Attrib attrib;
  int32_t auditLevel;  // the AUDITLOGGING option value
  int32_t extraArg;
  uint32_t rebindArg;
  int32_t rc;  // 0, or why the producer rejected the item
  // While a failure is reported, the funcSpecInfo_t the failure counts
  // against (see txnFailInfo); on a group item the member count; otherwise
  // bytes sent.
  union {
    uint64_t bytesSent;
    funcSpecInfo_t* failInfo;
  };
  uint64_t bytesCompressed;
  uint64_t serverStats[4];  // LAN-free statistics
  char* description;        // pool copy, or null
  uint64_t objId;
  uint8_t compress;  // 0, or the producer's compressState
  uint8_t encrType;  // kEncr*
  void* key;  // the object's key from the key ring; not owned
  uint32_t state;  // 1: to be sent
  int32_t mountWait;
  int32_t changeRetries;
  uint8_t serialization;  // 1 static, 2 shared static, 3 shared dynamic, 4 dynamic; 0 none
  int32_t sizeExceeded;
  ServerAttrib* srvAttrib;  // pool copy, or null
};

// The per-specification record that a failure report carries in bytesSent,
// or null. A record whose eye-catcher is wrong is not one.
inline funcSpecInfo_t* txnFailInfo(const TxnBlock* item) {
  auto* info = reinterpret_cast<funcSpecInfo_t*>(static_cast<uintptr_t>(item->bytesSent));
  return info != nullptr && info->eyeCatcher == kFuncSpecInfoEye ? info : nullptr;
}
inline void txnSetFailInfo(TxnBlock* item, funcSpecInfo_t* info) {
  item->bytesSent = reinterpret_cast<uintptr_t>(info);
}

// One queued transaction, from the batch pool.
struct txnSpec_t {
  LinkedList_t* txnList;  // TxnBlock items
  uint16_t txnListCount;
  LinkedList_t* objIdList;  // uint64_t object ids; null when none
  uint64_t groupObjId;
  int pool;  // owned by the transaction from the queue on
  uint64_t byteTotal;
  uint16_t txnType;
  int32_t compressAlways;
  int32_t rc;  // the consumer's result of the flush
  int32_t groupFlag;
  char groupCode[4];
  int32_t groupType;  // 1: a leader is present
  int32_t initArg;
  fileSpec_t* leaderSpec;
  Attrib* leaderAttr;
  uint16_t objLimit;
  // The consumer's working fields.
  int32_t mode;
  uint8_t vote;  // 1 from the producer
  int32_t reason;
  int32_t consumerCount1;
  int32_t consumerCount2;
  txnDestInfo_t destInfo;
  funcSpecInfo_t* info;
  uint8_t filesOnly;
  void* pluginObj;
};

// Made with new, so that the strings construct; every other field starts 0
// (value-initialised) unless tlNewProducerTxn says otherwise.
struct txnPrivProducer_t {
  Sess_o* sess;  // not owned
  txnCallback_t callback;
  void* cbData;
  txnCallback_t migrCallback;  // transaction type 6 only
  uint16_t txnType;
  LinkedList_t* itemList;
  uint16_t txnListCount;
  LinkedList_t* objIdList;
  uint64_t groupObjId;
  uint64_t batchGroupObjId;
  uint16_t renameCount;
  uint64_t byteTotal;
  int pool;  // -1 when the batch has none
  char* batchDest;
  char* migrFsName;
  int32_t groupFlag;
  char groupCode[4];  // zero-filled, never beyond the field
  int32_t initArg;
  int32_t groupType;
  fileSpec_t* leaderSpec;
  Attrib* leaderAttr;
  dsTimer_t* confirmTimer;
  idObject_t* idObject;  // not owned
  fifoObject* txnQ;
  txnNoticeRec_t failBlock;
  BackMigrLinkedList* bmList;
  BackMigrIndexList* bmIndex;
  uint32_t byteLimit;
  uint16_t objLimit;
  int32_t verbosity;
  uint8_t compressState;  // 2: items may be compressed; 0 never
  int32_t compressAlways;
  txnSpec_t* openTxn;  // left by a failed queue insert; null when none
  funcSpecInfo_t* info;
  uint8_t filesOnly;
  int32_t sparseTree;
  spTreeEntry_t* spTrees;
  int spTreePool;  // -1 when none
  // Work strings of the sparse tree: the file-space name followed by the
  // directory path being solved, and that path's last component. Strings,
  // not fixed buffers: Linux paths reach 4,095 bytes.
  std::string spPath;
  std::string spName;
  int32_t reportDirs;
  void* pluginObj;
  DccPISnapshot* snapObj;
  txnDestInfo_t destInfo;
};
