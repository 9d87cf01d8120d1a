// fmDbFilespaceDatabase: the file spaces of the snapshot repository, one
// keyed record store file per node, with one entry per file space, one per
// file-space id and a global entry with the id counter. One object serves
// the process, one node at a time: an open for another node while it is
// open waits for the full close (at most the open's wait, then 964).
//
// Entries (1768 bytes, the frame's header first, fm_db_frame.h):
//   "::0::GLOBALINFO"  type 0: 0x28 u32 last used id, 0x2C u32 file spaces
//   "::FILESPACE::"+name  type 3, key components (name length, 13): fsDbInfo
//   "::FSID::"+8 digits   type 4, key components (8, 8): 0x28 the name
// fsDbInfo (612 bytes at 0x28): 0x28 u32 id, 0x2C delimiter, 0x2E u16 code
// page, 0x30 u32 maximum path length, 0x34 u32 object count, 0x38 u16
// information length, 0x3A backup start date, 0x41 backup complete date,
// 0x58 u64 occupancy, 0x60 u64 capacity, 0x68 33 type, 0x89 515 information.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "common/core/dates.h"
#include "common/core/fifo_queue.h"
#include "common/core/linked_list.h"
#include "common/localdb/cache_object.h"
#include "common/repository/fm_db_frame.h"

class gtex;

#pragma pack(push, 4)
struct fsDbInfo {
  uint32_t fsId;
  char dirDelimiter;
  uint8_t reserved1;
  uint16_t codePage;
  uint32_t maxPathLength;
  uint32_t objectCount;
  uint16_t fsInfoLength;
  nfDate backupStartDate;
  nfDate backupCompleteDate;
  uint8_t reserved2[16];
  uint64_t occupancy;
  uint64_t capacity;
  char fsType[33];
  uint8_t fsInfo[515];
};
#pragma pack(pop)
static_assert(sizeof(fsDbInfo) == 612, "fsDbInfo is the 612 bytes at 0x28");
static_assert(offsetof(fsDbInfo, occupancy) == 0x58 - 0x28 && offsetof(fsDbInfo, fsType) == 0x68 - 0x28 &&
                  offsetof(fsDbInfo, fsInfo) == 0x89 - 0x28,
              "fsDbInfo offsets");

// One query result: the name (owned) and a copy of the information.
struct fmDbFSQueryResults {
  char* fsName;
  fsDbInfo fsInfo;
};

// Kind of a file-space result entry, and the query's type (the error and
// end kinds and the handle are the frame's).
constexpr int kFmQueueResult = 6;
constexpr int kFmQueryFilespaces = 6;

struct fmQueueEntry {
  int kind;
  int code;
  fmDbFSQueryResults* result;
};

// Update mask bits.
enum : uint16_t {
  fsUpdRename = 0x0001,
  fsUpdType = 0x0002,
  fsUpdInfo = 0x0004,
  fsUpdBackStart = 0x0008,
  fsUpdBackComplete = 0x0010,
  fsUpdOccupancy = 0x0020,
  fsUpdCapacity = 0x0040,
  fsUpdDelimiter = 0x0080,
  fsUpdMaxPath = 0x0800,
  fsUpdObjCount = 0x1000,
};

class fmDbFilespaceDatabase : public cacheObject {
 public:
  explicit fmDbFilespaceDatabase(uint16_t maxKeySize = repository::kFmDbKeySize,
                                 uint16_t recordSize = repository::kFmDbRecordSize);
  // Closes with force when still open, then saves every file opened before
  // whose save is due.
  ~fmDbFilespaceDatabase() override;

  // Once: the database directory below dir (made with its parents), the
  // intervals. 0 or the error of the directory, 102 without memory.
  int fmDbFSDbInit(const char* dir, uint16_t reclaimInterval, uint16_t saveInterval);
  // 0; -1 for the fatal cases (logged); 964 when the open lock, or the
  // database open for another node, was not had in time; or the lock's code.
  int fmDbFSDbOpen(const char* nodeName, int takeOpenLock, uint16_t waitSeconds, int forceRecovery);
  void fmDbFSDbClose(int force, int unused);
  fmDbCntrlRecord* fmDbFSDbGetCntrlRecord();
  // The file-space id (an existing name's own), 0 on failure.
  uint32_t fmDbFSDbAdd(const char* fsName, const char* fsType, char dirDelimiter, uint16_t codePage,
                       uint64_t capacity, uint64_t occupancy, uint16_t fsInfoLength, const uint8_t* fsInfo);
  int fmDbFSDbUpdate(uint32_t fsId, uint16_t mask, const char* newName, const char* fsType, const char* dirDelimiter,
                     const uint32_t* maxPathLength, const uint32_t* objectCount, const nfDate* date,
                     const uint64_t* capacity, const uint64_t* occupancy, uint16_t fsInfoLength,
                     const uint8_t* fsInfo);
  int fmDbFSDbDelete(const char* fsName);
  // Every answer is queued before it returns; null on failure.
  fmQueryHandle* fmDbFSDbQueryBegin(const char* fsName);
  // 0 with *result (freed by fmDbFSDbFree), 947 at the end, or an error.
  int fmDbFSDbGetNextQueryResult(fmQueryHandle* handle, fmDbFSQueryResults** result);
  void fmDbFSDbFree(fmDbFSQueryResults* result);
  void fmDbFSDbQueryEnd(fmQueryHandle* handle);
  int fmdbFSDbGetFSInfo(const char* fsName, fsDbInfo* info);
  // The name of the id in buffer (kFmDbKeySize bytes), or null (last code 104).
  char* fmdbFSDbGetFSName(uint32_t fsId, char* buffer);
  // A list of fmDbFSQueryResults (freed with the list), or null.
  LinkedList_t* fmDbFsDbLoadFSList();
  int recoverObjectsDb(const char* nodeName);
  void dumpDatabase(const char* fileName);

  int getLastCode() const { return lastCode; }
  bool isOpen() const { return openFlag; }
  int getOpenCount() const { return openCount; }
  bool getCleanClose() const { return cleanClose; }
  const std::string& getDbFileName() const { return dbFileName; }
  const std::string& getDbDirectory() const { return dbDirectory; }
  // The file system of the store and of its saves and recoveries (tests).
  void setFileSystem(localdb::cacheFileSystem* fileSystem);

 private:
  static int filespaceQueryCallback(const char* key, void* record, void* arg);
  static int dumpFSDBCallback(const char* key, void* record, void* arg);
  static void FSQueryFree(void* entry);
  static void FSListDestructor(void* item);
  int openStep(const char* nodeName, int takeOpenLock, uint16_t waitSeconds, int forceRecovery,
               std::unique_lock<std::mutex>& hold);
  int fillNewStore();
  void releaseOpenLock();
  void writeCtrl();
  void updateFSInfo();
  uint32_t createNewFSID(const char* fsName);
  void saveDueFiles();
  int queueQueryResult(fmQueryHandle* handle, int kind, int code, const char* name, const fsDbInfo* info);

  std::string dbDirectory;
  std::string dbFileName;
  std::string openLockName;
  std::string nodeName;
  uint8_t version[5] = {1, 1, 0, 0, 0};
  uint16_t reclaimInterval = 0;
  uint16_t saveInterval = 0;
  uint32_t lastUsedFsId = 0;
  uint32_t numFilespaces = 0;
  bool initialised = false;
  bool openFlag = false;
  uint8_t openCount = 0;
  bool nameSet = false;
  bool cleanClose = true;
  bool lockHeld = false;
  gtex* openLock = nullptr;
  std::string lockNodeName;  // the node openLock was made for
  LinkedList_t* openedFiles = nullptr;
  std::map<std::string, std::string> lockNameOfFile;
  fmDBRecord* recordBuffer = nullptr;
  fmDbCntrlRecord ctrl{};
  std::recursive_mutex walkMutex, operationMutex, fsidMutex, fsinfoMutex;
  std::mutex openCloseMutex;
  std::condition_variable closedCondition;
  int lastCode = 0;
  localdb::cacheFileSystem* files;
};
