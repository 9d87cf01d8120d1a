// The backup-object database of the snapshot repository: one keyed record
// store file per node, beside the database directory (its name joins the
// directory and "KvdFm__<node>_<nnnn>[<agent>].ObjectsDB.KvdFmDb" with a
// backslash), in the frame of fm_db_frame.h (store id 19, byte 36 = 51,
// control-record type 3, counters at 52: u64 last used object id, u64
// number of objects; names at 74: target node, at 138: agent node).
// Incomplete: the inserts, group assignment, rename, delete, expire, update,
// rebind, the queries and the dump come with the object operations.
//
// Entries (1768 bytes, the frame's header first):
//   "::0::GLOBALINFO"                        0   40 u64 last used id, 48 u64 objects
//   "::OBJECT::"+fs+"::0::0::0"              11  file-space start: 40 fsDbInfo (612)
//   "::OBJECT::"+fs+"::"+hl+"::"+ll+"::0"    12  versions: objectVersionsDbInfo
//   "::OBJECT::"+fs+"::"+hl+"::"+ll+"::"+id  13  object: objectDbInfo
//   "::OBJID::"+id                           14  object id: objectIdDbInfo
// Object keys (11 to 13) carry the component table (L(fs),10) (L(hl),L(fs)+12)
// (L(ll),L(fs)+L(hl)+14) (L(id),ll offset+L(ll)+2); the others a zero one.
// The id text is the high 32 bits in decimal and the low 32 bits in decimal
// with at least eight digits ("0" for id 0): ids below 2^32 sort and read
// back as numbers, which is why no id past 2^32 - 1 is handed out.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/core/dates.h"
#include "common/core/linked_list.h"
#include "common/localdb/cache_object.h"
#include "common/repository/fm_db_filespace.h"
#include "common/repository/fm_db_frame.h"
#include "common/repository/node_proxy_db.h"

class gtex;

#pragma pack(push, 1)
// 60 bytes at entry offset 40.
struct objectVersionsDbInfo {
  uint16_t numVersions;     // 40
  uint16_t reserved1;       // 42
  uint64_t activeObjId;     // 44 0 when no version is active
  uint64_t oldestObjId;     // 52
  nfDate oldestInsertDate;  // 60
  char activeMgmtClass[33]; // 67
};

// 1728 bytes at entry offset 40.
struct objectDbInfo {
  uint8_t objState;      // 40 1 active, 2 inactive
  nfDate insertDate;     // 41
  nfDate expiryDate;     // 48 zero while active
  uint8_t reserved1;     // 55
  uint16_t objInfoLen;   // 56
  uint8_t objType;       // 58
  uint8_t reserved2;     // 59
  uint64_t objId;        // 60
  uint64_t groupId;      // 68 the group leader's id; 0 when none
  uint8_t groupType;     // 76 2 whenever the group id is not 0
  uint8_t groupLeader;   // 77 not 0 when this version leads a group
  char owner[64];        // 78
  char domain[30];       // 142
  char mgmtClass[30];    // 172
  char copyGroup[30];    // 202
  uint8_t objInfo[1536]; // 232 the client's bytes, objInfoLen of them
};

// 1728 bytes at entry offset 40.
struct objectIdDbInfo {
  uint32_t fsId;    // 40
  char hl[1024];    // 44
  char ll[700];     // 1068
};
#pragma pack(pop)
static_assert(sizeof(objectVersionsDbInfo) == 60, "objectVersionsDbInfo is the 60 bytes at 40");
static_assert(offsetof(objectVersionsDbInfo, oldestInsertDate) == 60 - 40 &&
                  offsetof(objectVersionsDbInfo, activeMgmtClass) == 67 - 40,
              "objectVersionsDbInfo offsets");
static_assert(sizeof(objectDbInfo) == 1728, "objectDbInfo is the 1728 bytes at 40");
static_assert(offsetof(objectDbInfo, objInfoLen) == 56 - 40 && offsetof(objectDbInfo, objId) == 60 - 40 &&
                  offsetof(objectDbInfo, groupId) == 68 - 40 && offsetof(objectDbInfo, owner) == 78 - 40 &&
                  offsetof(objectDbInfo, mgmtClass) == 172 - 40 && offsetof(objectDbInfo, objInfo) == 232 - 40,
              "objectDbInfo offsets");
static_assert(sizeof(objectIdDbInfo) == 1728 && offsetof(objectIdDbInfo, ll) == 1068 - 40,
              "objectIdDbInfo offsets");

namespace repository {

// The largest object id whose text reads back as the id.
constexpr uint64_t kFmDbMaxObjId = UINT32_MAX;
// Room for an id text: ten digits of each half.
constexpr size_t kFmDbObjIdTextSize = 24;

// The id text of an object key into text (kFmDbObjIdTextSize bytes).
char* fmDbObjIdText(uint64_t objId, char* text);

// The node's database file in the database directory's parent (a backslash
// joins them) and its open lock's name, for the instance number and the
// agent node (none when null).
std::string fmDbObjectFileName(const std::string& directory, const char* node, uint32_t instance,
                               const char* agentNode);
std::string fmDbObjectLockName(const char* node, uint32_t instance, const char* agentNode);

}  // namespace repository

// The object key of a version (id 0: the name's versions entry) into key
// (kFmDbKeySize bytes), with its component table when given one; null for
// a missing or empty name or output, or a key the store cannot hold (its
// callers answer 119: such a key is never stored or found).
char* buildObjectKey(const char* fs, const char* hl, const char* ll, uint64_t objId, char* key, keyCompInfo* table);
// The three names (kFmDbKeySize bytes each) and the id of an object key: by
// the table when given, else split at the first three "::" after the
// prefix. 0, or -1 for an empty or missing argument, another kind of key, a
// table that does not fit it, or an id text that is not a number.
int parseObjectKey(const char* key, char* fs, char* hl, char* ll, uint64_t* objId, const keyCompInfo* table);
// "::OBJID::" and the id text into key; null for id 0 or no buffer.
char* buildOBJIDKey(uint64_t objId, char* key);
// 0 with the id, or -1 as parseObjectKey.
int parseOBJIDKey(const char* key, uint64_t* objId);

class fmDbObjectDatabase : public cacheObject {
 public:
  explicit fmDbObjectDatabase(uint16_t maxKeySize = repository::kFmDbKeySize,
                              uint16_t recordSize = repository::kFmDbRecordSize);
  // Closes with force when open, then saves every file opened before whose
  // save is due.
  ~fmDbObjectDatabase() override;

  // Once: the database directory below dir, the intervals, and the private
  // node and file-space database objects. 0, 102, or the failing step's code.
  int fmDbObjDbInit(const char* dir, uint16_t reclaimInterval, uint16_t saveInterval);
  // Opens the database of the node (and agent node, when given) and
  // instance, or counts one more open. 0; -1 for the fatal cases (logged);
  // 964 when the open lock was not had in time; the lists' codes.
  int fmDbObjDbOpen(const char* node, const char* agentNode, int takeOpenLock, uint32_t instance,
                    uint16_t waitSeconds, int forceRecovery);
  void fmDbObjDbClose(int force, int unused);
  fmDbCntrlRecord* fmDbObjDbGetCntrlRecord();

  // The names of the node's file and open lock; makes the lock. 0 or a code.
  int setDBName(const char* node, const char* agentNode, uint32_t instance);
  void initializeControlRecord();
  int updateObjInfo();
  // The file-space list from the private file-space database, and a start
  // entry per file space. 0 or a code (-1 when it cannot be loaded).
  int refreshFSList();
  int getFSName(uint32_t fsId, char* name);
  int getFSInfo(const char* fsName, fsDbInfo* info);
  // The policy list from the private node and policy database.
  int refreshPolicyList();
  int getPolicyInfo(const char* domain, const char* mgmtClass, const char* copyGroup, fmDbEntryType_t type,
                    policyDbInfo* info);
  // The class (type 7) or copy group (type 8) name of the number into name
  // (31 bytes).
  int getPolNameByNumber(uint32_t number, char* name, fmDbEntryType_t type);
  // A new object id with its object-id entry; 0 on failure.
  uint64_t createObjId(const char* fsName, const char* hl, const char* ll);

  int getLastCode() const { return lastCode; }
  bool isOpen() const { return openFlag; }
  int getOpenCount() const { return openCount; }
  bool getCleanClose() const { return cleanClose; }
  uint64_t getLastObjId() const { return lastObjId; }
  uint64_t getNumObjects() const { return numObjects; }
  const std::string& getDbFileName() const { return dbFileName; }
  const std::string& getOpenLockName() const { return openLockName; }
  const std::string& getDbDirectory() const { return dbDirectory; }
  // The file system of the store and of its saves and recoveries (tests).
  void setFileSystem(localdb::cacheFileSystem* fileSystem);

 private:
  int openStep(const char* node, const char* agentNode, int takeOpenLock, uint32_t instance, uint16_t waitSeconds,
               int forceRecovery);
  void releaseOpenLock();
  void writeCtrl();
  void freeLists();
  void saveOpenedFiles();

  std::unique_ptr<fmDbNodeProxyDatabase> nodeProxyDb;
  std::unique_ptr<fmDbFilespaceDatabase> filespaceDb;
  LinkedList_t* fsList = nullptr;
  LinkedList_t* policyList = nullptr;
  std::vector<std::string> openedFiles;
  std::map<std::string, std::string> lockNameOfFile;
  uint16_t ctrlRecLength = repository::kFmDbCtrlRecSize;
  fmDbCntrlRecord ctrl{};
  psThread_t openingThread{};
  fmDBRecord* recordBuffer = nullptr;
  uint64_t lastObjId = 0;
  uint64_t numObjects = 0;
  uint16_t reclaimInterval = 0;
  uint16_t saveInterval = 0;
  bool cleanClose = true;
  std::string dbFileName;
  std::string dbDirectory;
  std::string openLockName;
  std::string nodeName;
  std::string agentNodeName;
  uint32_t instance = 0;
  bool initialised = false;
  uint8_t openCount = 0;
  char key[repository::kFmDbKeySize] = {};
  std::recursive_mutex walkMutex, operationMutex, objIdMutex, objCountMutex, deleteRenameMutex;
  std::mutex openCloseMutex;
  gtex* openLock = nullptr;
  bool nameBuilt = false;
  bool openFlag = false;
  bool lockHeld = false;
  std::atomic<int> lastCode{0};
  localdb::cacheFileSystem* files;
};
