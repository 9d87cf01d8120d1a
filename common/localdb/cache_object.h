// cacheObject: the keyed record store every local database is built on. A
// bTree of fixed-size records under text keys, with locks so that several
// threads can share one store, a control record of its own at the start of the
// tree's user area, a key-length limit, timing statistics, a walk that calls a
// caller's function per record, a copy to a new file and a space reclaim.
//
// Control record (cacheCntrlRec), 1542 bytes at file offset 36 (the start of
// the tree's 2048-byte user area; the other 506 bytes stay zero):
//   0 u8  store identifier + 0x20 (below 0x20: never written)
//   1 u8  0
//   2 u16 magic 0xCDEF (host order)
//   4 u8  major version 1          5 u8 minor version 0
//   6     1536 bytes of the owning class's data, zero behind what it gave
//
// Threads. Every record operation runs under the record lock, a nested lock,
// so a walk callback may call the record operations of its own store on its
// own thread. Each calling thread has its own record buffer and last error: a
// record returned by dbQueryEntry stays valid until that thread's next call on
// this store, whatever other threads do meanwhile.
// Lock order: reclaim, copy, record, walk, then the control-record lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/core/mutex_wrappers.h"
#include "common/localdb/btree.h"
#include "common/localdb/btree_file.h"

namespace localdb {

constexpr uint32_t kCacheCtrlRecSize = 1542;
constexpr uint32_t kCacheCtrlDataSize = 1536;
constexpr uint16_t kCacheMagic = 0xCDEF;
constexpr uint8_t kCacheVersMaj = 1;
constexpr uint8_t kCacheVersMin = 0;
constexpr uint8_t kCacheIdBias = 0x20;
constexpr uint32_t kCacheNameSize = 1280;

// A walk callback's answer that ends the walk early without an error.
constexpr int kDbWalkStop = 121;

// The file operations a store needs beyond the tree's: removing and renaming
// store files. Tests replace them together with the tree's file system to
// replay a crash at any step.
class cacheFileSystem : public btFileSystem {
 public:
  // 0, or -1 with errno set.
  virtual int removeFile(const char* name) = 0;
  // Replaces newName at once (rename(2)) and makes the change durable.
  virtual int renameFile(const char* oldName, const char* newName) = 0;
};

// The POSIX form: the tree's file system, remove(3), and rename(2) followed by
// an fsync of the destination's directory.
cacheFileSystem& cachePosixFileSystem();

}  // namespace localdb

typedef btDbState dbState_t;

struct cacheCntrlRec {
  uint8_t dbId;
  uint8_t reserved;
  uint16_t magic;
  uint8_t versMaj;
  uint8_t versMin;
  uint8_t data[localdb::kCacheCtrlDataSize];
};
static_assert(sizeof(cacheCntrlRec) == localdb::kCacheCtrlRecSize, "the control record is 1542 bytes");

// Called for each record of a walk: key, record, the walk's argument. 0 goes
// on, kDbWalkStop ends the walk as a success, anything else ends it with that.
typedef int (*dbQueryCallback_t)(const char* key, void* record, void* arg);

class cacheObject : public bTree {
 public:
  // dbQueryEntry's answer on an error (none means absent).
  static void* const dbErrorRecord;

  cacheObject(uint16_t dataSize, uint16_t keySize, uint8_t dbId, const void* ctrlData, uint16_t ctrlDataLen);
  ~cacheObject() override;
  cacheObject(const cacheObject&) = delete;
  cacheObject& operator=(const cacheObject&) = delete;

  // The walk's per-record step: runs the installed callback (kDbWalkStop when
  // there is none).
  int walkCallback(const char* key, const void* data) override;

  // 1 on success (also when already open), 0 on failure.
  virtual int dbOpen(const char* fileName, int newFlag);
  virtual void dbClose();
  // Closes and removes the file; the last error tells the outcome.
  virtual void dbDelete();
  // Empties the store, keeping the owner's data. 1 or 0.
  virtual int dbRestart();
  // 0 (also for an absent key), 119 for a key longer than the key size, -1.
  virtual int dbDelEntry(const char* key);
  // 0, 119 for a key of key size or longer, -1.
  virtual int dbUpdEntry(const char* key, const void* record);
  // 0 or an error; callback results as dbQueryCallback_t says. A null or empty
  // start key walks the whole store.
  virtual int dbQuery(dbQueryCallback_t callback, const char* startKey, void* arg);
  // This thread's copy of the record (valid until this thread's next call on
  // the store), null when absent (last error 104), dbErrorRecord on error.
  virtual void* dbQueryEntry(const char* key);
  // True when present (last error 108), else false (104).
  virtual bool dbEntryExists(const char* key);
  // 0 or the failing step's result. Without replace onto an existing new key,
  // that key keeps its record; the old key goes in every case.
  virtual int dbRenEntry(const char* oldKey, const char* newKey, int replace);
  // The owner's data in the control record (kCacheCtrlDataSize bytes).
  virtual void* dbGetCtrlRec();
  // Replaces the owner's data (at most kCacheCtrlDataSize bytes) and writes
  // the control record when open.
  virtual void dbSetCtrlRec(const void* data, uint16_t length);
  // Copies the file name into buffer (kCacheNameSize bytes) and returns it.
  virtual char* dbGetDBName(char* buffer);
  // True on success. The copy holds the same records and owner's data in
  // freshly packed nodes (no free slot).
  virtual bool dbCopy(const char* destination);
  // Rebuilds the file without free slots (a packed copy put in its place). With saveFlag 1 and a directory,
  // <dir>/<base name>.reclaim.copy stays behind. 0 or an error.
  virtual int dbReclaimSpace(int saveFlag, const char* saveDir);

  // The file size in bytes.
  uint64_t dbGetDBSize();
  // 0 or -1.
  int dbWriteCtrlRec();
  void dbInstallWalkCallback(dbQueryCallback_t callback, void* arg);
  // The calling thread's last error on this store (an errno value, a tree
  // error or a store code). The tree's own error is bTree::dbGetLastError.
  int dbGetLastError();
  bool dbIsOpen() const { return opened; }
  // The cumulative statistics block traced at destruction under DBPERF or
  // DBSTATS.
  std::string statisticsText() const;

  // The file system for the store's files (tests replace it before opening).
  void setCacheFileSystem(localdb::cacheFileSystem* fileSystem);

 protected:
  void initCtrlRec(const void* data);
  void setLastError(int error);

 private:
  struct threadState {
    std::vector<uint8_t> record;
    int lastError = 0;
  };
  // Records copied out of the tree for one round of callbacks.
  struct walkBatch {
    std::vector<std::string> keys;
    std::vector<uint8_t> records;
    size_t bytes = 0;
    bool full = false;
  };
  threadState& mine();
  bool lockRecord(const char* operation);
  void unlockRecord();
  bool keyFits(const char* key, bool forDelete, size_t* length);
  void* queryLocked(const char* key);
  int copyLocked(const char* destination);
  int copyFile(const char* source, const char* destination);
  int reclaimLocked(int saveFlag, const char* saveDir);
  int deleteLocked();
  int collectBatch(int depth, int32_t subscript, const std::string& after, bool inclusive, walkBatch& batch);
  int walkLocked(const char* startKey);
  void timeBegin();
  void timeEnd(const char* operationText, uint32_t* count, uint32_t* total);
  void traceStatistics();
  static int dbCopyCallback(const char* key, void* record, void* arg);
  static int dbCountCallback(const char* key, void* record, void* arg);

  char dbName[localdb::kCacheNameSize] = {};
  uint8_t dbIdByte;
  uint16_t ctrlDataLen = 0;
  std::atomic<bool> opened{false};  // read by dbIsOpen and the destructor without the lock
  uint16_t dataSize;
  uint16_t keySize;
  uint32_t maxKeyLen = 0;
  clock_t startTime = 0;
  clock_t endTime = 0;
  uint32_t elapsedTime = 0;
  char elapsedText[20] = {};
  uint32_t numQueries = 0;
  uint32_t numInserts = 0;
  uint32_t numDeletes = 0;
  uint32_t totQueryTime = 0;
  uint32_t totInsertTime = 0;
  uint32_t totDeleteTime = 0;
  dbQueryCallback_t walkFunc = nullptr;
  void* walkArg = nullptr;
  MutexDesc* recordLock = nullptr;
  MutexDesc* walkLock = nullptr;
  MutexDesc* copyLock = nullptr;
  MutexDesc* reclaimLock = nullptr;
  MutexDesc* ctrlLock = nullptr;
  int constructError = 0;
  // Raised by every change, so that a walk knows when its batch went stale.
  uint64_t changeCount = 0;
  uint8_t* ctrlRecP;  // the control record inside the user area (byte access: it may sit unaligned)
  localdb::cacheFileSystem* files;
  std::mutex threadsMutex;
  std::unordered_map<std::thread::id, threadState> threads;
};

// Reads the store's control record of a file that is not open into buffer
// (kCacheCtrlRecSize bytes). 0; -1 (no path or buffer), 104 (missing), 227
// (magic), 225 (another major version) or the tree's error. The state is
// given out on success and for 228.
int dbReadCtrlRec(const char* path, cacheCntrlRec* buffer, dbState_t* state,
                  localdb::btFileSystem* fs = nullptr);

// "< 1 ms" for 0, else "%02d:%02d:%03d"; buffer of 20 characters.
char* formatElapsedTime(char* buffer, uint32_t microseconds);
