// The backup-object database of the snapshot repository: one keyed record
// store file per node, beside the database directory (its name joins the
// directory and "KvdFm__<node>_<nnnn>[<agent>].ObjectsDB.KvdFmDb" with a
// backslash), in the frame of fm_db_frame.h (store id 19, byte 36 = 51,
// control-record type 3, counters at 52: u64 last used object id, u64
// number of objects; names at 74: target node, at 138: agent node).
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
#include <utility>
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

// ---- queries ----

// What a query asks for; the caller owns it for the whole query. An empty
// file-space name is filled in from the id.
struct fmDbObjectQueryCriteria {
  char fsName[1025];
  uint32_t fsId;
  char hlName[1025];  // pattern
  char llName[256];   // pattern
  uint64_t groupId;   // not 0: the members of that group
  uint8_t objState;   // mask: 255 every state
  uint32_t mcNum;     // 0 every class
  uint32_t cgNum;     // 0 every copy group
  uint8_t groupType;  // mask: 255 every group type
  uint8_t objType;    // mask: 254 every type, 255 types 1 and 2, 251 types 20 and 21
  nfDate pitDate;     // carried, not evaluated
  uint64_t objId;     // not 0: that version first
};

enum wildCardState_t { fullyWildcarded = 0, partiallyWilcarded = 1, notWildcarded = 2 };

// Kinds of the object query's queue entries (the error and end kinds are
// the frame's).
constexpr int kFmQueueObjects = 8;
constexpr int kFmQueueObjectVersions = 7;
constexpr int kFmQueryObjects = 8;

// One version found. One allocation holds the result, the version's entry
// up to the information bytes it uses and the three names, so objInfo is
// valid only up to objInfo.objInfo[objInfo.objInfoLen]: never copy the
// whole struct. Freed with freeQueryResult.
struct fmbDObjectQueryResults {
  char* fsName;
  char* hlName;
  char* llName;
  uint32_t fsId;      // 0 when the file space is not in the loaded list
  uint32_t cgNum;     // 0 when not found
  uint32_t mcNum;     // 0 when not found
  uint16_t codePage;  // the file space's; 0 when not found
  objectDbInfo objInfo;
};

// An entry of a group member list: the member, its level (1 for the
// leader's own group) and the list of the group it leads itself, if any.
struct fmDbGroupMember {
  fmbDObjectQueryResults* result;
  uint16_t level;
  LinkedList_t* subGroup;
};

// The wildcard state of a name pattern and its length.
wildCardState_t getWildCardState(const char* pattern, uint16_t* length);
// 1 when the name matches the pattern in that state, else 0: fully
// wildcarded matches all, partially wildcarded ignores case, not
// wildcarded compares byte-wise.
int matchName(const char* name, const char* pattern, uint16_t patternLength, wildCardState_t state);
int matchObjectState(uint8_t state, uint8_t mask);
int matchObjectType(uint8_t type, uint8_t mask);
int matchGroupType(uint8_t type, uint8_t mask);
int matchPitRestoreDate(const nfDate* date, const nfDate* pitDate);
// Frees a member list with every result and subgroup list in it.
void freeGroupMemberList(LinkedList_t* list);
// One trace line per field of the entry (by its type) or the result,
// under TR_FMDB_OBJDB; nothing when the class is off.
void TRACEDBENTRY(const char* caller, const fmDBRecord* entry);
void TRACEQUERYRESULT(const fmbDObjectQueryResults* result);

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

  // ---- insert, groups and rename ----
  // The new version's id, made the name's active version; 0 on failure
  // (last code), with the name's entries and the counters as before.
  uint64_t fmDbObjDbInsertObject(const char* fs, const char* hl, const char* ll, uint8_t objType, uint8_t groupType,
                                 uint8_t groupLeader, uint64_t groupId, uint16_t objInfoLen, const char* owner,
                                 const char* domain, const char* mgmtClass, const char* copyGroup,
                                 const uint8_t* objInfo);
  int fmDbObjDbAssignToGroup(uint64_t leaderId, uint64_t objId, uint8_t groupType);
  // Moves every version of the old name to the new one (merging with the
  // versions the new name has). The file space is the id's when the id is
  // not 0. A rename onto the same name changes nothing and gives 0; one
  // that fails part-way leaves both names as they were.
  int fmDbObjDbRenameObject(const char* fs, uint32_t fsId, const char* oldHl, const char* oldLl, const char* newHl,
                            const char* newLl);

  // ---- delete, expire, update, rebind ----
  // One version, or a whole group (nested groups too) for a leader.
  int fmDbObjDbDeleteObjectVersion(uint64_t objId, int unused);
  int DeleteObjectVersion(uint64_t objId, int makeNewActive);
  int DeleteGroup(LinkedList_t* members, uint16_t level);
  int fmDbObjDbExpireObject(uint32_t fsId, const char* hl, const char* ll, uint32_t cgNum, uint8_t objType);
  // Action bit 1 replaces the owner, bit 2 the object information.
  int fmDbObjDbUpdateObject(uint32_t fsId, const char* hl, const char* ll, uint8_t objType, uint32_t cgNum,
                            uint16_t action, const char* owner, uint16_t objInfoLen, const uint8_t* objInfo);
  int fmDbObjDbRebind(uint32_t fsId, const char* hl, const char* ll, uint8_t objType, uint32_t cgNum, uint32_t mcNum);
  int RebindObjectVersion(uint64_t objId, const char* mgmtClass);
  int RebindGroup(LinkedList_t* members, const char* mgmtClass, uint16_t level);

  // ---- queries ----
  // Every result is queued before it returns; null on failure (last code).
  fmQueryHandle* fmDbObjDbQueryBegin(fmDbObjectQueryCriteria* criteria);
  // 0 with *result, 947 when none is left (also at every later call), or
  // the failed query's code.
  int fmDbObjDbGetNextQueryResult(fmQueryHandle* handle, fmbDObjectQueryResults** result);
  void fmDbObjDbQueryEnd(fmQueryHandle* handle);
  static void freeQueryResult(fmbDObjectQueryResults* result);
  fmbDObjectQueryResults* allocQueryResult(const char* fs, const char* hl, const char* ll, const objectDbInfo* info);
  int queueQueryResult(fmQueryHandle* handle, fmbDObjectQueryResults* result, int code);
  // The name's versions information; on request its key and a copy of the
  // entry. 0, 104, -1 for an empty name, or the store's code.
  int QueryObjectVersionInfo(const char* fs, const char* hl, const char* ll, objectVersionsDbInfo* info,
                             std::string* versionsKey, fmDBRecord* versionsEntry);
  // The version of the id (null with the last code 104, -1 or the store's),
  // on request with its object key and entry and its id key and entry.
  fmbDObjectQueryResults* QueryObjectVersion(uint64_t objId, std::string* objKey, fmDBRecord* objEntry,
                                             std::string* idKey, fmDBRecord* idEntry);
  fmbDObjectQueryResults* QueryActiveObject(const char* fs, const char* hl, const char* ll);
  // The name's versions in id order (freed with delete_LinkedList), null
  // with 104 when the name does not exist.
  LinkedList_t* fmDbObjDbLoadObjectVersionList(const char* fs, const char* hl, const char* ll,
                                               objectVersionsDbInfo* info);
  // The members of the leader's group, one level below the given one; at
  // level 1 the leader first. Freed with freeGroupMemberList.
  LinkedList_t* LoadGroupMemberList(uint64_t leaderId, uint16_t level);
  int matchMC(const char* domain, const char* mgmtClass, uint32_t mcNum);
  int matchCG(const char* domain, const char* mgmtClass, const char* copyGroup, uint32_t cgNum);
  int objQueryCompare(const objectDbInfo* info, const fmDbObjectQueryCriteria* criteria);
  // Appends a dump of the open database to the file.
  void dumpDatabase(const char* fileName);

  // The names and ids of the loaded file spaces, in list order.
  std::vector<std::pair<std::string, uint32_t>> fmDbObjDbFilespaces();
  // Today as the database dates inserts and expiries (tests set the clock;
  // null restores dateLocal).
  void fmDbObjDbToday(nfDate* today);
  void fmDbObjDbSetClock(void (*clock)(nfDate*));
  // The repository owner's own node and file-space databases: while one of
  // them is open (the file-space one for this node) the lists are loaded
  // through it, so that a thread that holds it open can open this database
  // too. Null goes back to the private objects.
  void fmDbObjDbShareDatabases(fmDbNodeProxyDatabase* nodeDb, fmDbFilespaceDatabase* fsDb);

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
  static int objectQueryCallback(const char* key, void* record, void* arg);
  static int dumpObjDBCallback(const char* key, void* record, void* arg);
  int writeEntry(const std::string& key, const fmDBRecord* entry, const char* caller);
  int storeCode();
  void undoObjId(uint64_t objId, uint64_t lastBefore, uint64_t countBefore);
  int rebindName(const char* fs, const char* hl, const char* ll, const char* domain, const char* mgmtClass,
                 const char* copyGroup, const char* caller);
  void undoRename(const struct fmDbRenameUndo& undo);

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
  void (*clock)(nfDate*) = nullptr;
  fmDbNodeProxyDatabase* sharedNodeDb = nullptr;
  fmDbFilespaceDatabase* sharedFsDb = nullptr;
};
