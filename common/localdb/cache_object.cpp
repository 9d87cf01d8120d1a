// The keyed record store (layout and locking rules in cache_object.h).
#include "common/localdb/cache_object.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "common/core/stream_wrappers.h"
#include "common/localdb/btree_node.h"
#include "common/localdb/localdb_constants.h"
#include "common/messages/instrumentation.h"
#include "common/messages/log_files.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/threads.h"

using namespace localdb;

namespace {

// Instrumentation class and categories of the store's work.
constexpr unsigned short kInstrClassDb = 4;
constexpr int kCatQuery = 19;
constexpr int kCatUpdate = 20;
constexpr int kCatDelete = 21;
constexpr int kCatWalkCallback = 22;
constexpr int kCatWalk = 23;

// A walk hands records to the caller in batches copied out of the tree, so
// that the caller may change the store between them; one batch holds at most
// this many bytes of keys and records (and at least one record).
constexpr size_t kWalkBatchBytes = 256 * 1024;
constexpr size_t kCopyBlock = 4096;
constexpr int kDeleteRetryMs = 5000;

// Error to report after a failed call. The fallback covers a call that failed without setting
// errno, so that a failure is not returned as 0, which callers read as success.
int errnoOr(int fallback) { return errno != 0 ? errno : fallback; }

bool timing() { return TR_DBPERF || TR_DBSTATS; }

// Forwards to the tree's POSIX file system and the platform wrappers. Only renameFile does more:
// it also syncs the directory.
class posixCacheFileSystem : public cacheFileSystem {
 public:
  std::unique_ptr<btFile> openFile(const char* name, bool create) override {
    return btPosixFileSystem().openFile(name, create);
  }
  int64_t statSize(const char* name) override { return btPosixFileSystem().statSize(name); }
  int removeFile(const char* name) override { return pkRemove(name); }
  int renameFile(const char* oldName, const char* newName) override {
    if (pkRename(oldName, newName) != 0) return -1;
    std::string dir(newName);
    // Takes the directory of the new name: "/a/b.db" gives "/a", "b.db" gives ".", and "/b.db"
    // gives "/", since cutting at index 0 would leave an empty path.
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    // Syncing the file does not make its new name durable; the directory entry needs its own
    // fsync, or a crash could bring the old name back.
    int rc = fsync(fd);
    // close() may overwrite errno, and callers read errno when this returns -1.
    int saved = errno;
    close(fd);
    errno = saved;
    return rc;
  }
};

}  // namespace

cacheFileSystem& localdb::cachePosixFileSystem() {
  static posixCacheFileSystem fileSystem;
  return fileSystem;
}

// An all-ones address that no record can have. It sets "the lookup failed" apart from null, "no
// such record"; test for both before reading through a returned pointer.
void* const cacheObject::dbErrorRecord = reinterpret_cast<void*>(~uintptr_t(0));

// ctrlRecP points into the tree's own control record, at its user area. Bytes written through it
// therefore go to the file with the tree's next control record write.
cacheObject::cacheObject(uint16_t dataSize_, uint16_t keySize_, uint8_t dbId, const void* ctrlData,
                         uint16_t ctrlDataLen_)
    : bTree(dataSize_, keySize_), dbIdByte(uint8_t(dbId + kCacheIdBias)), dataSize(dataSize_),
      keySize(keySize_), ctrlRecP(userArea()), files(&cachePosixFileSystem()) {
  setCachedNodes(kBtCachedNodes);
  if (bTree::dbGetLastError() != 0) {
    // Kept for the object's whole life: dbGetLastError answers with it before looking at any
    // thread's own error.
    constructError = bTree::dbGetLastError();
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB,
                 "cacheObject::cacheObject(): base btree class constructor: dbErrno %d: %s", constructError,
                 strerror(constructError));
    return;
  }
  // Control data that is too long is dropped as a whole here, whereas dbSetCtrlRec cuts it to
  // size. With a length of 0, initCtrlRec leaves the data area zeroed.
  ctrlDataLen = ctrlData == nullptr || ctrlDataLen_ == 0 || ctrlDataLen_ > kCacheCtrlDataSize ? 0 : ctrlDataLen_;
  MutexDesc** locks[] = {&recordLock, &walkLock, &copyLock, &reclaimLock, &ctrlLock};
  for (MutexDesc** lock : locks) {
    *lock = pkCreateMutex();
    // A failure does not end the loop. The operations test their lock for null before taking it
    // and then fail with 13.
    if (*lock == nullptr) {
      trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "cacheObject(): psMutexInit() returned %d .\n", -1);
      constructError = 13;
    }
  }
  initCtrlRec(ctrlData);
  instrObj.instrStart(kInstrClassDb);
}

cacheObject::~cacheObject() {
  // Closing must come first, because dbClose takes the record lock that is destroyed below.
  if (opened) dbClose();
  instrObj.instrStop(kInstrClassDb);
  for (MutexDesc* lock : {recordLock, walkLock, copyLock, reclaimLock, ctrlLock}) pkDestroyMutex(lock);
  if (timing()) traceStatistics();
}

// ---- per-thread state, locks, timing ----

cacheObject::threadState& cacheObject::mine() {
  // The mutex guards only the lookup in the table; the reference is used after it is released.
  // That works because each thread touches just its own entry, and it requires a container that
  // keeps its elements in place when another thread adds one.
  std::lock_guard<std::mutex> hold(threadsMutex);
  return threads[std::this_thread::get_id()];
}

void cacheObject::setLastError(int error) { mine().lastError = error; }
int cacheObject::dbGetLastError() {
  // A construction error hides the per-thread errors, so a store that failed to construct reports
  // the same error to every thread.
  if (constructError != 0) return constructError;
  return mine().lastError;
}

// The mutex nests, so an operation that holds it can call other public operations, as dbRenEntry
// and dbRestart do. When this returns false nothing is held and the thread's error is 13: the
// caller must leave without calling unlockRecord.
bool cacheObject::lockRecord(const char* operation) {
  int rc = recordLock == nullptr ? -1 : pkAcquireMutexNested(recordLock);
  if (rc != 0) {
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "%s(): psMuxtexLock() returned %d .\n", operation, rc);
    setLastError(13);
    return false;
  }
  return true;
}

void cacheObject::unlockRecord() { pkReleaseMutexNested(recordLock); }

void cacheObject::timeBegin() {
  // The start time is one member of the store, not a value per thread, so timeBegin and timeEnd
  // are called with the record lock held.
  if (timing()) startTime = clock();
}

// operationText is used as a trace format and must contain exactly one %s, for the elapsed time.
// Open, close and walk pass null for count and total: they are traced but do not enter the
// statistics.
void cacheObject::timeEnd(const char* operationText, uint32_t* count, uint32_t* total) {
  if (!timing()) return;
  endTime = clock();
  clock_t spent = endTime - startTime;
  // Converts clock ticks to microseconds, multiplying in 64 bits before dividing: 2500 ticks at
  // 1000000 per second stay 2500. A negative difference counts as 0.
  elapsedTime = uint32_t(spent < 0 ? 0 : uint64_t(spent) * 1000000 / CLOCKS_PER_SEC);
  formatElapsedTime(elapsedText, elapsedTime);
  TRACE_Fkt(__FILE__, __LINE__)(TR_DBPERF, operationText, elapsedText);
  if (count != nullptr) {
    ++*count;
    *total += elapsedTime;
  }
}

std::string cacheObject::statisticsText() const {
  char totals[3][20];
  char averages[3][20];
  const uint32_t counts[3] = {numQueries, numInserts, numDeletes};
  const uint32_t times[3] = {totQueryTime, totInsertTime, totDeleteTime};
  for (int i = 0; i < 3; ++i) {
    formatElapsedTime(totals[i], times[i]);
    // An operation that never ran has no average; this also avoids dividing by zero.
    if (counts[i] == 0) snprintf(averages[i], sizeof averages[i], "N/A");
    else formatElapsedTime(averages[i], times[i] / counts[i]);
  }
  char text[1024];
  snprintf(text, sizeof text,
           "\n---------Cumulative DB Statistics---------\n"
           "    Total Query Operations         : %u\n"
           "    Total Query Time               : %s\n"
           "    Avg   Query Time               : %s\n"
           "    Total Insert/Update Operations : %u\n"
           "    Total Insert Time              : %s\n"
           "    Avg   Insert/Update Time       : %s\n"
           "    Total Delete Operations        : %u\n"
           "    Total Delete Time              : %s\n"
           "    Avg   Delete Time              : %s\n"
           "    Max   Key Length  (characters) : %d\n"
           "----------------------------------------------\n\n",
           numQueries, totals[0], averages[0], numInserts, totals[1], averages[1], numDeletes, totals[2],
           averages[2], int(maxKeyLen));
  return text;
}

void cacheObject::traceStatistics() {
  std::string text = statisticsText();
  // The text goes out under the performance class when that is on, and otherwise under the
  // statistics class.
  TRACE_Fkt(__FILE__, __LINE__)(TR_DBPERF ? TR_DBPERF : TR_DBSTATS, "%s", text.c_str());
}

// A query or update key must leave room for its NUL within the key size; a
// delete only refuses a key longer than the key size.
bool cacheObject::keyFits(const char* key, bool forDelete, size_t* length) {
  *length = strlen(key);
  // With a key size of 8, a query or update takes up to 7 characters and a delete up to 8. The
  // length is set on refusal too, because the callers print it.
  return forDelete ? *length <= keySize : *length + 1 <= keySize;
}

// ---- record operations ----

void* cacheObject::queryLocked(const char* key) {
  // The caller holds the record lock and has checked that the store is open. The result is null
  // for an absent key, dbErrorRecord for a failed search, and otherwise a pointer to this thread's
  // copy of the record.
  size_t length = 0;
  if (!keyFits(key, false, &length)) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_CACHEDB,
                                  "dbQueryEntry():  Size %d of key '%s' equals or exceeds DB maximum key size %d .\n",
                                  int(length), key, int(keySize));
    // An oversized key is reported like an absent one, since dbUpdEntry refuses to store such a
    // key. Updates and deletes report 119 instead.
    setLastError(104);
    return nullptr;
  }
  if (length > maxKeyLen) maxKeyLen = uint32_t(length);
  instrObj.beginCategory(kCatQuery);
  timeBegin();
  void* found = Search(key);
  timeEnd("dbQueryEntry(): DB Query Entry Operation - Elapsed time %s \n", &numQueries, &totQueryTime);
  instrObj.endCategory(kCatQuery);
  if (found != nullptr) {
    threadState& state = mine();
    // Search answers with memory of the tree, which later operations may change. The copy belongs
    // to the calling thread, so it can be read after the record lock is released, until this
    // thread's next successful lookup overwrites it.
    state.record.assign(static_cast<uint8_t*>(found), static_cast<uint8_t*>(found) + dataSize);
    state.lastError = 0;
    return state.record.data();
  }
  // Search returns null both for an absent key and for a failure; only the tree's error tells them
  // apart. 0 means absent and becomes 104, and anything else is returned as dbErrorRecord.
  int error = bTree::dbGetLastError();
  if (error == 0) {
    setLastError(104);
    return nullptr;
  }
  setLastError(error);
  trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbQueryEntry(): Search(): errno = %d, \"%s\"\n", error,
               strerror(error));
  return dbErrorRecord;
}

void* cacheObject::dbQueryEntry(const char* key) {
  if (!lockRecord("dbQueryEntry")) return dbErrorRecord;
  void* result;
  if (!opened) {
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbQueryEntry(): db hasn't been opened.\n");
    setLastError(13);
    result = dbErrorRecord;
  } else {
    // A null key is looked up as the empty key; updates and deletes treat it the same way.
    result = queryLocked(key == nullptr ? "" : key);
  }
  unlockRecord();
  return result;
}

// False covers both an absent key and a failure, which dbGetLastError tells apart: 104 means
// absent. The lookup goes through queryLocked, so it is counted as a query, and a hit replaces
// this thread's record buffer.
bool cacheObject::dbEntryExists(const char* key) {
  if (!lockRecord("dbEntryExists")) return false;
  bool present = false;
  if (!opened) {
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbQueryEntry(): db hasn't been opened.\n");
    setLastError(13);
  } else {
    void* found = queryLocked(key == nullptr ? "" : key);
    present = found != nullptr && found != dbErrorRecord;
    // A key that is present leaves 108 as the last error, not 0, although the call succeeded.
    if (present) setLastError(108);
  }
  unlockRecord();
  return present;
}

// Inserts the record or replaces the one under the same key. Returns 0 on success, 119 for a key
// that does not fit, and -1 for other failures, with the cause in dbGetLastError. The record must
// have dataSize bytes.
int cacheObject::dbUpdEntry(const char* key, const void* record) {
  if (!lockRecord("dbUpdEntry")) return -1;
  int rc = 0;
  size_t length = 0;
  if (key == nullptr) key = "";
  if (!opened) {
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbUpdEntry(): db hasn't been opened.\n");
    setLastError(13);
    rc = -1;
  } else if (!keyFits(key, false, &length)) {
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB,
                 "dbUpdEntry(): Size %d of key '%s' equals or exceeds DB maximum key size %d .\n", int(length), key,
                 int(keySize));
    setLastError(119);
    rc = 119;
  } else {
    if (length > maxKeyLen) maxKeyLen = uint32_t(length);
    instrObj.beginCategory(kCatUpdate);
    timeBegin();
    int inserted = Insert(key, record);
    timeEnd("dbUpdEntry(): DB Insert/Update Entry Operation - Elapsed time %s \n", &numInserts, &totInsertTime);
    instrObj.endCategory(kCatUpdate);
    // Only -1 is a failure; other results of Insert count as success.
    if (inserted == -1) {
      int error = bTree::dbGetLastError();
      setLastError(error);
      trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbUpdEntry(): Insert(): errno = %d, \"%s\"\n", error,
                   strerror(error));
      rc = -1;
    } else {
      // Tells a walk in progress on this thread that its batch may be out of date; walkLocked
      // compares this count before each record it hands out.
      ++changeCount;
      setLastError(0);
    }
  }
  unlockRecord();
  return rc;
}

// Returns codes like dbUpdEntry: 0, 119 for a key that is too long, or -1 with the cause in
// dbGetLastError.
int cacheObject::dbDelEntry(const char* key) {
  if (!lockRecord("dbDelEntry")) return -1;
  int rc = 0;
  size_t length = 0;
  if (key == nullptr) key = "";
  if (!opened) {
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbDelEntry(): db file '%s' hasn't been opened.\n", dbName);
    setLastError(13);
    rc = -1;
  } else if (!keyFits(key, true, &length)) {
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbDelEntry(): Size %d of key '%s' exceeds DB maximum key size %d .\n",
                 int(length), key, int(keySize));
    setLastError(119);
    rc = 119;
  } else {
    instrObj.beginCategory(kCatDelete);
    timeBegin();
    int deleted = Delete(key);
    timeEnd("dbDelEntry(): DB Del Entry Operation - Elapsed time %s \n", &numDeletes, &totDeleteTime);
    instrObj.endCategory(kCatDelete);
    if (deleted == -1) {
      int error = bTree::dbGetLastError();
      setLastError(error);
      trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbDelEntry(): Delete(): errno %d: \"%s\"\n", error,
                   strerror(error));
      rc = -1;
    } else {
      // Only a result of 0 counts as a change. Another result that is not -1 still returns 0 to
      // the caller, but a running walk has no reason to read its batch again.
      if (deleted == 0) ++changeCount;
      setLastError(0);
    }
  }
  unlockRecord();
  return rc;
}

// Held under the record lock throughout, so that no other thread slips in
// between its steps (a crash between the update and the delete still leaves
// both keys).
int cacheObject::dbRenEntry(const char* oldKey, const char* newKey, int replace) {
  if (!lockRecord("dbRenEntry")) return -1;
  int rc = 0;
  // The nested calls take the record lock again on the same thread, which the nesting mutex
  // allows.
  void* record = dbQueryEntry(oldKey);
  if (record == nullptr || record == dbErrorRecord) {
    rc = dbGetLastError();
    if (rc == 104) trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbRenEntry(): Entry '%s' doesn't exist.\n", oldKey);
    else trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbRenEntry(): query of entry '%s' failed.\n", oldKey);
    unlockRecord();
    return rc;
  }
  // Both lookups answer in this thread's one record buffer: the record used
  // is the last one found.
  if (replace == 0) {
    // Without replace, a record already stored under the new key wins. With "a" holding 1 and "b"
    // holding 2, renaming "a" to "b" leaves "b" holding 2 and removes "a"; with replace, "b" ends
    // up holding 1.
    void* existing = dbQueryEntry(newKey);
    if (existing == dbErrorRecord) {
      rc = dbGetLastError();
      unlockRecord();
      return rc;
    }
    if (existing != nullptr) {
      TRACE_Fkt(__FILE__, __LINE__)(
          TR_CACHEDB, "dbRenEntry(): key '%s' exists and replace not specifed, existing data record will kept.\n",
          newKey);
      record = existing;
    } else {
      // The absent lookup left the buffer alone; it still holds the old key's record.
      record = mine().record.data();
    }
  }
  // A private copy, so that the record written does not depend on the thread's buffer, which the
  // next successful lookup reuses.
  std::vector<uint8_t> chosen(static_cast<uint8_t*>(record), static_cast<uint8_t*>(record) + dataSize);
  // Update first, then delete: if the update fails, the record is still there under its old key.
  rc = dbUpdEntry(newKey, chosen.data());
  if (rc != 0) {
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbRenEntry(): Error updating '%s'.\n", newKey);
  } else {
    rc = dbDelEntry(oldKey);
    if (rc != 0) trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbRenEntry(): Error deleting '%s'.\n", oldKey);
  }
  unlockRecord();
  return rc;
}

// ---- open, close, delete, restart ----

int cacheObject::dbOpen(const char* fileName, int newFlag) {
  // Unlike most operations here, dbOpen returns 1 for success and 0 for failure.
  if (!lockRecord("dbOpen")) return 0;
  setLastError(0);
  // A store that is already open stays on its current file, whatever name is passed.
  if (opened) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_CACHEDB, "dbOpen(): File already open, returning bTrue.\n");
    unlockRecord();
    return 1;
  }
  // The name must fit in dbName together with its NUL. A null or empty name gives error 22, and
  // one that is too long gives 36.
  if (fileName == nullptr || fileName[0] == '\0' || strlen(fileName) >= sizeof dbName) {
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbOpen(): Error opening database '%s', openBtDb(): rc=%d .\n",
                 fileName == nullptr ? "" : fileName, 36);
    setLastError(fileName == nullptr || fileName[0] == '\0' ? 22 : 36);
    unlockRecord();
    return 0;
  }
  // The tree reads the file's user area over ours; keep ours for a file
  // created new or one whose record was never written.
  uint8_t saved[kCacheCtrlRecSize];
  memcpy(saved, ctrlRecP, sizeof saved);
  timeBegin();
  int rc = openBtDb(fileName, newFlag);
  timeEnd("dbOpen(): DB Open Operation - Elapsed time %s \n", nullptr, nullptr);
  if (rc != 0) {
    setLastError(rc);
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbOpen(): Error opening database '%s', openBtDb(): rc=%d .\n",
                 fileName, rc);
    // A failed open may already have read over the user area, so the caller's control data is put
    // back.
    memcpy(ctrlRecP, saved, sizeof saved);
    unlockRecord();
    return 0;
  }
  opened = true;
  snprintf(dbName, sizeof dbName, "%s", fileName);
  uint16_t magic;
  // Bytes 2 and 3 hold the magic number; memcpy avoids an unaligned read.
  memcpy(&magic, ctrlRecP + 2, 2);
  int result = 1;
  // Our control record is written to a new file, or to one whose id byte or magic shows that no
  // store record was ever written. For any other file the record just read stays in memory and
  // replaces the data given to the constructor.
  if (newFlag == 1 || ctrlRecP[0] < kCacheIdBias || magic != kCacheMagic) {
    memcpy(ctrlRecP, saved, sizeof saved);
    int written = dbWriteCtrlRec();
    if (written != 0) {
      trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbOpen(): dbWriteCtrlRec(): rc=%d .\n", written);
      result = 0;
    }
  }
  unlockRecord();
  return result;
}

void cacheObject::dbClose() {
  if (!lockRecord("dbClose")) return;
  // Closing a store that is not open does nothing. After a failed close the store still counts as
  // closed, and the error is left for dbGetLastError.
  if (opened) {
    int rc = 0;
    timeBegin();
    closeBtDb(&rc, 0);
    timeEnd("dbClose(): DB Close Operation - Elapsed time %s \n", nullptr, nullptr);
    if (rc != 0) setLastError(rc);
    opened = false;
  }
  unlockRecord();
}

// The caller holds the record lock. Returns 0 or the error of the removal; a failing close is
// ignored, because the file is about to go.
int cacheObject::deleteLocked() {
  setLastError(0);
  if (opened) {
    int rc = 0;
    closeBtDb(&rc, 0);
    opened = false;
  }
  if (files->removeFile(dbName) != 0) {
    int first = errnoOr(5);
    TRACE_Fkt(__FILE__, __LINE__)(TR_CACHEDB, "dbDelete(): remove('%s'): errno %d, retrying.\n", dbName, first);
    // One retry after a pause, 5000 ms by default. The test switch gives its value in seconds, so
    // 2 waits 2000 ms. The record lock stays held meanwhile.
    int waitMs = TEST_CACHEDELETEREPEATTIME.on ? int(TEST_CACHEDELETEREPEATTIME.value) * 1000 : kDeleteRetryMs;
    psThreadDelay(waitMs);
    if (files->removeFile(dbName) != 0) {
      int error = errnoOr(5);
      trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbDelete(): remove('%s'): errno %d: \"%s\".\n", dbName, error,
                   strerror(error));
      setLastError(error);
    }
  }
  // Clears the id, magic and control data in memory, even when the file could not be removed.
  // dbRestart saves them beforehand for this reason.
  memset(ctrlRecP, 0, kCacheCtrlRecSize);
  return dbGetLastError();
}

void cacheObject::dbDelete() {
  if (!lockRecord("dbDelete")) return;
  deleteLocked();
  unlockRecord();
}

int cacheObject::dbRestart() {
  // Returns 1 when the store was deleted and created again empty with its old control data, and 0
  // on failure.
  if (!lockRecord("dbRestart")) return 0;
  uint8_t saved[kCacheCtrlRecSize];
  memcpy(saved, ctrlRecP, sizeof saved);
  // dbOpen prints its argument into dbName, so it must be given a copy, not dbName itself.
  std::string name = dbName;
  int result = 0;
  int rc = deleteLocked();
  if (rc != 0) {
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbRestart(): dbDelete '%s': result=%d .\n", name.c_str(), rc);
  } else if (memcpy(ctrlRecP, saved, sizeof saved), dbOpen(name.c_str(), 1) == 0) {
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbRestart(): dbOpen('%s', bTrue): returned bFalse .\n",
                 name.c_str());
    // Falls back to the tree's own error so that a failed restart does not leave 0 as the last
    // error.
    if (dbGetLastError() == 0) setLastError(bTree::dbGetLastError());
    memcpy(ctrlRecP, saved, sizeof saved);
  } else {
    memcpy(ctrlRecP, saved, sizeof saved);
    int written = dbWriteCtrlRec();
    if (written != 0) trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbRestart(): dbWriteCtrlRec() returned %d .\n", written);
    else result = 1;
  }
  // The delete clears the control record even when it fails, so that case needs the saved one back
  // too.
  if (rc != 0) memcpy(ctrlRecP, saved, sizeof saved);
  unlockRecord();
  return result;
}

// ---- control record ----

void cacheObject::initCtrlRec(const void* data) {
  // Layout of the record: the biased id in byte 0, a zero, the magic in bytes 2 and 3, the major
  // and minor version in bytes 4 and 5, and the caller's data from byte 6 on.
  ctrlRecP[0] = dbIdByte;
  ctrlRecP[1] = 0;
  memcpy(ctrlRecP + 2, &kCacheMagic, 2);
  ctrlRecP[4] = kCacheVersMaj;
  ctrlRecP[5] = kCacheVersMin;
  // Zeroing the whole area first leaves nothing of longer, older data behind shorter new data.
  memset(ctrlRecP + 6, 0, kCacheCtrlDataSize);
  // ctrlDataLen must already be within kCacheCtrlDataSize; the constructor, dbSetCtrlRec and
  // copyLocked see to that before they call.
  if (data != nullptr) memcpy(ctrlRecP + 6, data, ctrlDataLen);
  // Before the store is open only memory is filled; dbOpen writes it to the file if the file has
  // no record of its own.
  if (opened) {
    int rc = dbWriteCtrlRec();
    if (rc != 0) trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbOpen(): initCtrlRec(): rc=%d .\n", rc);
  }
}

// Returns the live data area, not a copy, and takes no lock. Changes made through the pointer
// reach the file when the control record is next written.
void* cacheObject::dbGetCtrlRec() { return ctrlRecP + 6; }

void cacheObject::dbSetCtrlRec(const void* data, uint16_t length) {
  // The tree writes its whole control record, which its operations change:
  // the record lock keeps them apart.
  if (!lockRecord("dbSetCtrlRec")) return;
  // Longer data is cut to the size of the area. Null data clears it.
  ctrlDataLen = length > kCacheCtrlDataSize ? uint16_t(kCacheCtrlDataSize) : length;
  initCtrlRec(data);
  unlockRecord();
}

int cacheObject::dbWriteCtrlRec() {
  if (!lockRecord("dbWriteCtrlRec")) return -1;
  // The control lock is always taken after the record lock. Both nest, so dbOpen and initCtrlRec
  // can call this while holding the record lock.
  int rc = ctrlLock == nullptr ? -1 : pkAcquireMutexNested(ctrlLock);
  if (rc != 0) {
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbWriteCtrlRec(): psMuxtexLock() returned %d .\n", rc);
    setLastError(13);
    unlockRecord();
    return -1;
  }
  int result = 0;
  if (!opened) {
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbWriteCtrlRec(): db hassn't been opened.\n");
    setLastError(13);
    result = -1;
  } else if (WriteCtrlRec() != 0) {
    int error = bTree::dbGetLastError();
    setLastError(error);
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbWriteCntrlRec(): WriteCtrlRec(): errno = %d, \"%s\"\n", error,
                 strerror(error));
    result = -1;
  }
  pkReleaseMutexNested(ctrlLock);
  unlockRecord();
  return result;
}

char* cacheObject::dbGetDBName(char* buffer) {
  if (buffer == nullptr) return nullptr;
  // Copies the whole array, not just the name up to its NUL, so the buffer must be at least as
  // large as dbName.
  memcpy(buffer, dbName, sizeof dbName);
  return buffer;
}

uint64_t cacheObject::dbGetDBSize() {
  if (!lockRecord("dbGetDBSize")) return 0;
  // An open store asks the tree; a closed one asks the file system about the name it last had. An
  // error gives 0, the same answer as an empty file.
  int64_t size = opened ? dbSize() : files->statSize(dbName);
  unlockRecord();
  return size < 0 ? 0 : uint64_t(size);
}

void cacheObject::setCacheFileSystem(cacheFileSystem* fileSystem) {
  // The tree opens its file through its own pointer, while removing, renaming and copying go
  // through files. Both must name the same file system, and it must outlive the store. copyLocked
  // sets it before opening the copy.
  files = fileSystem;
  setFileSystem(fileSystem);
}

// ---- walks ----

void cacheObject::dbInstallWalkCallback(dbQueryCallback_t callback, void* arg) {
  walkFunc = callback;
  walkArg = arg;
}

int cacheObject::walkCallback(const char* key, const void* data) {
  // With no callback installed the walk ends at its first record, and dbQuery reports that as
  // success.
  if (walkFunc == nullptr) return kDbWalkStop;
  instrObj.beginCategory(kCatWalkCallback);
  // The callback gets walkLocked's copy of the record, so writing to it does not change the tree.
  // A nonzero result ends the walk.
  int rc = walkFunc(key, const_cast<void*>(data), walkArg);
  instrObj.endCategory(kCatWalkCallback);
  return rc;
}

// Copies into batch, in key order, the entries above `after` (at or above it
// when inclusive) until the batch is full. The tree is only read, and every
// node taken is given back before the callers run.
int cacheObject::collectBatch(int depth, int32_t subscript, const std::string& after, bool inclusive,
                              walkBatch& batch) {
  // Subscript 0 means no child, which is how the recursion ends below a leaf.
  if (subscript == 0) return 0;
  // Stops the recursion if damaged branches form a loop; a sound tree does not get this deep.
  if (depth >= 64) {
    SetDbErrno(228);
    return 228;
  }
  inmemNode* node = fetchPage(subscript);
  if (node == nullptr || node == reinterpret_cast<inmemNode*>(~uintptr_t(0))) {
    // A failed fetch must not return 0, which would pass for an empty subtree and silently shorten
    // the walk.
    if (bTree::dbGetLastError() == 0) SetDbErrno(228);
    return bTree::dbGetLastError();
  }
  int rc = 0;
  int count = countOf(node);
  const uint8_t* entry = firstEntry(node);
  // A node with count entries has count + 1 branches. The last pass has no entry and only follows
  // the rightmost branch.
  for (int i = 0; i <= count && rc == 0 && !batch.full; ++i) {
    const char* key = i < count ? entryKey(entry) : nullptr;
    int cmp = key == nullptr ? 1 : strcmp(key, after.c_str());
    // Take entries d, h, m and `after` = h. When not inclusive, d and h and the branches before
    // them are skipped, then branch 2, m and branch 3 are taken. When inclusive, branch 1 is
    // searched as well and h is taken.
    bool above = key == nullptr || (inclusive ? cmp >= 0 : cmp > 0) || after.empty();
    // Branch i holds the keys below entry i: none of them can lie above
    // `after` when entry i itself does not.
    if (above && count > 0) rc = collectBatch(depth + 1, branchOf(node, i), after, inclusive, batch);
    // A batch filled by a child stops the parents too, before they add their own entry. That entry
    // is then the first one of the next batch.
    if (rc != 0 || batch.full || key == nullptr) break;
    if (above) {
      size_t keyLength = strlen(key);
      batch.keys.emplace_back(key, keyLength);
      batch.records.insert(batch.records.end(), entryData(entry), entryData(entry) + dataSize);
      batch.bytes += keyLength + dataSize;
      // Tested after adding, so a full batch has at least one entry and exceeds the limit by less
      // than one entry.
      if (batch.bytes >= kWalkBatchBytes) batch.full = true;
    }
    entry += entryLen(entry);
  }
  // The root's subscript is read from the tree's control record, which starts kBtUserAreaOffset
  // bytes before the user area. The root node is not given back here; the others are.
  if (subscript != int32_t(get32(userArea() - kBtUserAreaOffset + kCtlRoot))) dbFree(__FILE__, __LINE__, node);
  return rc;
}

int cacheObject::walkLocked(const char* startKey) {
  std::string after = startKey == nullptr ? "" : startKey;
  // The first batch includes the start key itself, if it exists; later batches begin strictly
  // above the last key collected.
  bool inclusive = true;
  walkBatch batch;
  for (;;) {
    batch.keys.clear();
    batch.records.clear();
    batch.bytes = 0;
    batch.full = false;
    SetDbErrno(0);
    int32_t root = int32_t(get32(userArea() - kBtUserAreaOffset + kCtlRoot));
    int rc = collectBatch(0, root, after, inclusive, batch);
    ExitCleanup();
    if (rc != 0) return rc;
    // Remembered after collecting, so that only changes made by the callbacks trigger the
    // rereading below.
    const uint64_t collected = changeCount;
    for (size_t i = 0; i < batch.keys.size(); ++i) {
      uint8_t* record = batch.records.data() + i * dataSize;
      if (changeCount != collected) {
        // A callback changed the store: the rest of the batch is read again,
        // so that a record removed meanwhile is not handed out and a
        // rewritten one comes as it is now.
        void* now = Search(batch.keys[i].c_str());
        // Null with an error ends the walk; null without one means the record was removed, and it
        // is skipped.
        if (now == nullptr && bTree::dbGetLastError() != 0) return bTree::dbGetLastError();
        if (now == nullptr) continue;
        memcpy(record, now, dataSize);
      }
      rc = walkCallback(batch.keys[i].c_str(), record);
      if (rc != 0) return rc;
    }
    // A batch that did not fill reached the end of the tree, so the walk is over. Records that
    // callbacks add are met only if they lie above the last key of a full batch.
    if (!batch.full) return 0;
    // The position is kept as a key, not as a place in a node, so the walk goes on correctly even
    // if callbacks removed that key or reshaped the tree.
    after = batch.keys.back();
    inclusive = false;
  }
}

int cacheObject::dbQuery(dbQueryCallback_t callback, const char* startKey, void* arg) {
  // The record lock keeps other threads' changes out of the walk; it nests,
  // so the callbacks may use the record operations of this store.
  if (!lockRecord("dbQuery")) return -1;
  // The walk lock comes after the record lock and nests as well, so a callback may start another
  // walk on the same store.
  int rc = walkLock == nullptr ? -1 : pkAcquireMutexNested(walkLock);
  if (rc != 0) {
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbQuery(): psMuxtexLock() returned %d .\n", rc);
    setLastError(13);
    unlockRecord();
    return -1;
  }
  if (!opened) {
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbQuery(): db hassn't been opened.\n");
    setLastError(13);
    pkReleaseMutexNested(walkLock);
    unlockRecord();
    return -1;
  }
  // Saved because a nested walk installs its own callback in the same two members.
  dbQueryCallback_t savedFunc = walkFunc;
  void* savedArg = walkArg;
  dbInstallWalkCallback(callback, arg);
  setLastError(0);
  bool partial = startKey != nullptr && startKey[0] != '\0';
  instrObj.beginCategory(kCatWalk);
  timeBegin();
  rc = walkLocked(partial ? startKey : nullptr);
  if (timing()) {
    char format[96];
    // The doubled percent sign leaves a %s in the result, which timeEnd then fills with the time.
    snprintf(format, sizeof format, "dbQuery(): DB Walk %s DB Operation - Elapsed time %%s \n",
             partial ? "Partial" : "Entire");
    timeEnd(format, nullptr, nullptr);
  }
  instrObj.endCategory(kCatWalk);
  // A callback that walked the store again gets its own callback back.
  walkFunc = savedFunc;
  walkArg = savedArg;
  // A callback that ends the walk with kDbWalkStop has not failed, so the caller sees 0.
  if (rc == kDbWalkStop) rc = 0;
  if (rc != 0) {
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbQuery(): WalkTree(): rc = %d.\n", rc);
    // The tree's error comes first, then an error already set on this thread, for example by a
    // callback's own operation. Only if both are 0 is the callback's return code kept.
    if (bTree::dbGetLastError() != 0) setLastError(bTree::dbGetLastError());
    else if (dbGetLastError() == 0) setLastError(rc);
  }
  pkReleaseMutexNested(walkLock);
  unlockRecord();
  return rc;
}

// ---- copy and reclaim ----

// The walk hands the records over in key order, as the destination's pack
// takes them.
int cacheObject::dbCopyCallback(const char* key, void* record, void* arg) {
  cacheObject* destination = static_cast<cacheObject*>(arg);
  int rc = destination->packAdd(key, record);
  if (rc != 0) {
    // The error is stored on the destination, where copyLocked looks for it; the nonzero result
    // ends the source's walk.
    destination->setLastError(destination->bTree::dbGetLastError());
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbCopyCallback(): dbUpdEntry: rc=%d .\n", rc);
  }
  return rc;
}

int cacheObject::dbCountCallback(const char*, void*, void* arg) {
  *static_cast<uint64_t*>(arg) += 1;
  return 0;
}

bool cacheObject::dbCopy(const char* destination) {
  // An early check without a lock; copyLocked repeats it once the record lock is held, since
  // another thread may close the store in between.
  if (!opened) {
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbCopy(): db isn't opened.\n");
    setLastError(13);
    return false;
  }
  if (destination == nullptr || destination[0] == '\0') {
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbCopy(): NULL or empty destination specified.\n");
    setLastError(13);
    return false;
  }
  int rc = copyLock == nullptr ? -1 : pkAcquireMutexNested(copyLock);
  if (rc != 0) {
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbCopy(): psMuxtexLock() returned %d .\n", rc);
    setLastError(13);
    return false;
  }
  // The copy lock is taken before the record lock, the same order as in dbReclaimSpace; reversing
  // one of them could deadlock two threads.
  if (!lockRecord("dbCopy")) {
    pkReleaseMutexNested(copyLock);
    return false;
  }
  bool ok = copyLocked(destination) == 0;
  unlockRecord();
  pkReleaseMutexNested(copyLock);
  return ok;
}

int cacheObject::copyLocked(const char* destination) {
  if (!opened) {
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbCopy(): db isn't opened.\n");
    setLastError(13);
    return -1;
  }
  // The constructor adds kCacheIdBias to the id, so it is taken off here to give the copy the same
  // id byte.
  std::unique_ptr<cacheObject> copy(new (std::nothrow) cacheObject(dataSize, keySize, uint8_t(dbIdByte - kCacheIdBias),
                                                                    nullptr, 0));
  if (copy == nullptr || copy->dbGetLastError() != 0) {
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbCopy(): error constructing destination db object.\n");
    setLastError(13);
    return -1;
  }
  copy->setCacheFileSystem(files);
  if (copy->dbOpen(destination, 1) == 0) {
    int error = copy->dbGetLastError();
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbCopy(): error %d creating database '%s'.\n", error, destination);
    setLastError(error);
    return -1;
  }
  // Copies the full data area, whatever length the source was given, because the source's data may
  // have been read from its file.
  copy->ctrlDataLen = uint16_t(kCacheCtrlDataSize);
  copy->initCtrlRec(ctrlRecP + 6);
  // The copy is packed, each node written once at its final size, so it has
  // no free slot; the pack's shape needs the count first. The record lock
  // held here keeps both walks over the same records.
  uint64_t count = 0;
  // This walk only counts. The second one feeds the records to the pack, and must deliver exactly
  // that number.
  int rc = dbQuery(dbCountCallback, nullptr, &count);
  if (rc == 0 && copy->packBegin(count) != 0) {
    copy->setLastError(copy->bTree::dbGetLastError());
    rc = -1;
  }
  if (rc == 0) rc = dbQuery(dbCopyCallback, nullptr, copy.get());
  if (rc == 0 && copy->packEnd() != 0) {
    copy->setLastError(copy->bTree::dbGetLastError());
    rc = -1;
  }
  if (rc != 0) {
    // Prefers the copy's own error; if it has none, the walk itself failed and its code is used.
    int error = copy->dbGetLastError() != 0 ? copy->dbGetLastError() : rc;
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbCopy(): error %d creating database '%s'.\n", error, destination);
    setLastError(error);
  }
  // The copy counts only once its close has written and synced it.
  int closed = 0;
  copy->closeBtDb(&closed, 0);
  // Keeps the destructor from closing the copy a second time.
  copy->opened = false;
  if (rc == 0 && closed != 0) {
    setLastError(closed);
    rc = closed;
  }
  return rc == 0 ? 0 : -1;
}

// Copies a finished file through the store's file system and syncs it.
int cacheObject::copyFile(const char* source, const char* destination) {
  std::unique_ptr<btFile> in = files->openFile(source, false);
  if (!in) return errnoOr(5);
  std::unique_ptr<btFile> out = files->openFile(destination, true);
  if (!out) return errnoOr(5);
  std::vector<uint8_t> block(kCopyBlock);
  uint64_t offset = 0;
  for (;;) {
    ssize_t n = in->readAt(block.data(), block.size(), offset);
    if (n < 0) return errnoOr(5);
    if (n == 0) break;
    ssize_t w = out->writeAt(block.data(), size_t(n), offset);
    // A short write sets no errno, so it is reported as 28. Only a negative result has an errno to
    // read.
    if (w != n) return w < 0 ? errnoOr(5) : 28;
    offset += uint64_t(n);
  }
  // The data must be on disk before the caller renames the file over the store; otherwise a crash
  // could leave the new name on incomplete contents.
  if (out->dataSync() != 0) return errnoOr(5);
  return 0;
}

int cacheObject::dbReclaimSpace(int saveFlag, const char* saveDir) {
  // Locks are taken in the order reclaim, copy, record and released in reverse; each failure path
  // releases just those already held.
  int rc = reclaimLock == nullptr ? -1 : pkAcquireMutexNested(reclaimLock);
  if (rc != 0) {
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbReclaimSpace(): psMuxtexLock() returned %d .\n", rc);
    setLastError(13);
    return -1;
  }
  // Copy, then record lock, in the store's lock order: no other thread may
  // change the store between the copy and the rename.
  rc = copyLock == nullptr ? -1 : pkAcquireMutexNested(copyLock);
  if (rc != 0) {
    setLastError(13);
    pkReleaseMutexNested(reclaimLock);
    return -1;
  }
  if (!lockRecord("dbReclaimSpace")) {
    pkReleaseMutexNested(copyLock);
    pkReleaseMutexNested(reclaimLock);
    return -1;
  }
  rc = reclaimLocked(saveFlag, saveDir);
  unlockRecord();
  pkReleaseMutexNested(copyLock);
  pkReleaseMutexNested(reclaimLock);
  return rc;
}

// The store file is replaced only by one rename of a finished, synced file
// over it: a crash at any step leaves the old store or the rebuilt one.
int cacheObject::reclaimLocked(int saveFlag, const char* saveDir) {
  if (!opened) {
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbCopy(): db isn't opened.\n");
    setLastError(13);
    return -1;
  }
  // A copy of the name, since dbOpen writes dbName again when the store is reopened.
  std::string name = dbName;
  // The rebuilt file is kept only when the flag is 1 and a directory is given; otherwise it
  // becomes the store itself.
  bool keepCopy = saveFlag == 1 && saveDir != nullptr && saveDir[0] != '\0';
  std::string copyName;
  if (keepCopy) {
    std::string dir = saveDir;
    if (dir.back() != '/') dir += '/';
    int built = utBuildPath(dir.c_str());
    if (built != 0) {
      trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbReclaimSpace(): error creating path '%s', utBuildPath(): rc=%d .\n",
                   dir.c_str(), built);
      setLastError(built);
      return built;
    }
    size_t slash = name.rfind('/');
    // For the store "/db/s" and the directory "/save" the copy is "/save/s.reclaim.copy". Without
    // a directory it is "/db/s.reclaim.copy", beside the store, so that one rename can put it in
    // place.
    copyName = dir + (slash == std::string::npos ? name : name.substr(slash + 1));
  } else {
    copyName = name;
  }
  copyName += ".reclaim.copy";
  // Nothing has touched the store yet, so after a failed copy it simply stays open.
  if (copyLocked(copyName.c_str()) != 0) {
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbReclaimSpace(): copy failed, result=%d.\n", dbGetLastError());
    return -1;
  }
  // The store is closed (written and synced), never removed: until the
  // rename below it stays the store.
  int closed = 0;
  closeBtDb(&closed, 0);
  opened = false;
  int rc = 0;
  const char* step = "rename";
  // If the close failed, nothing is renamed, and the old file is opened again below.
  if (closed != 0) {
    rc = closed;
    step = "close";
  } else if (keepCopy) {
    step = "copy";
    // The save directory may be on another file system, where a rename cannot reach the store. So
    // the copy is first duplicated beside the store, and that duplicate is renamed, while the
    // saved copy stays.
    std::string temp = name + ".reclaim.tmp";
    rc = copyFile(copyName.c_str(), temp.c_str());
    if (rc == 0 && files->renameFile(temp.c_str(), name.c_str()) != 0) rc = errnoOr(5);
    if (rc != 0) files->removeFile(temp.c_str());
  } else if (files->renameFile(copyName.c_str(), name.c_str()) != 0) {
    rc = errnoOr(5);
  }
  if (rc != 0) {
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbReclaimSpace(): %s operation failed, errno=%d .\n", step, rc);
    // The old store is still in place: open it again.
    dbOpen(name.c_str(), 0);
    // Set after the reopening, because dbOpen resets the thread's error to 0.
    setLastError(rc);
    return rc;
  }
  if (dbOpen(name.c_str(), 0) == 0) {
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbReclaimSpace(): error opening reclaimed db '%s' .\n", name.c_str());
    return dbGetLastError() != 0 ? dbGetLastError() : -1;
  }
  TRACE_Fkt(__FILE__, __LINE__)(TR_CACHEDB, "dbReclaimSpace(): Database successfully reopened .\n");
  return 0;
}

// ---- free functions ----

int dbReadCtrlRec(const char* path, cacheCntrlRec* buffer, dbState_t* state, btFileSystem* fs) {
  if (path == nullptr || path[0] == '\0' || buffer == nullptr) {
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbReadCtrlRec(): NULL or empty string .\n");
    return -1;
  }
  // Cleared first, so that a missing or unreadable file leaves zeros in the buffer.
  memset(buffer, 0, sizeof *buffer);
  ctrlRec tree;
  memset(&tree, 0, sizeof tree);
  int rc = btDbReadCtrlRec(path, &tree, fs);
  if (rc == 104) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_CACHEDB, "dbReadCtrlRec(): Specified db file doesn't exist.\n");
    return 104;
  }
  if (rc != 0) {
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbReadCtrlRec(): Error %d reading btree control record.\n", rc);
    // With 228 the tree's state field is still handed out, so the caller can see in what state the
    // file was left.
    if (rc == 228 && state != nullptr) *state = dbState_t(get32(tree.bytes + kCtlState));
    return rc;
  }
  const uint8_t* user = tree.bytes + kBtUserAreaOffset;
  // Copied before the checks below, so the buffer holds the record as read even when 227 or 225 is
  // returned.
  memcpy(buffer, user, kCacheCtrlRecSize);
  uint16_t magic;
  memcpy(&magic, user + 2, 2);
  if (magic != kCacheMagic) {
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB,
                 "dbReadCtrlRec(): Corrupt cacheobj control record detected, expected magic number %04x, read %04x .\n",
                 kCacheMagic, magic);
    return 227;
  }
  // Only the major version has to match; a different minor version is accepted.
  if (user[4] != kCacheVersMaj) {
    trLogDiagMsg(__FILE__, __LINE__, TR_CACHEDB, "dbReadCtrlRec(): down level cacheobj db version.\n");
    return 225;
  }
  if (state != nullptr) *state = dbState_t(get32(tree.bytes + kCtlState));
  return 0;
}

char* formatElapsedTime(char* buffer, uint32_t microseconds) {
  // The buffer must hold 20 bytes. The longest result, for the largest 32-bit value, is
  // "71:34:967295".
  if (microseconds == 0) {
    snprintf(buffer, 20, "< 1 ms");
    return buffer;
  }
  unsigned minutes = 0, seconds = 0, third = microseconds;
  if (microseconds >= 1000) {
    seconds = microseconds / 1000000;
    // The third field is the remainder in microseconds, padded to at least three digits: 61500000
    // gives 1 minute, 1 second and 500000, printed as "01:01:500000".
    third = microseconds % 1000000;
    if (seconds >= 60) {
      minutes = seconds / 60;
      seconds %= 60;
    }
  }
  snprintf(buffer, 20, "%02u:%02u:%03u", minutes, seconds, third);
  return buffer;
}
