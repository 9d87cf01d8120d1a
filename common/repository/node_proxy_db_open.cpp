// The node, policy and proxy-rule database's life: initialisation, open,
// close, the saved copy at destruction (see node_proxy_db.h).
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>

#include "common/messages/log_files.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/repository/fm_db_recovery.h"
#include "common/repository/gtex.h"
#include "common/repository/node_proxy_db.h"
#include "common/repository/repository_constants.h"

using namespace repository;

namespace {

// Takes the database from a directory to an open store and back. fmDbNodeProxyDbInit prepares
// paths, the open lock and the record buffer, and must succeed before an open. The first open runs
// openStep: lock, recovery check, dbOpen, then checks of the control record; further opens only
// count up. The last or a forced close does the upkeep and closes the store before it gives up the
// lock. The destructor forces a close if needed, may save a copy, then destroys the lock. Open and
// close share ctrl and are serialised by openCloseMutex.
constexpr const char* kDbName = "BlinkManager Virtual Server (NodeProxy)";
constexpr const char* kOpenLockName = "Global\\FmDbNodeProxyLock";
constexpr const char* kDbFileBase = "KvdFm__NodePolicyProxyDB.KvdFmDb";
constexpr const char* kTestDumpFile = ".\\nodeproxydb.out";
constexpr int kRcNoMemory = 102;
// A destruction that finds another holder of the file waits this long for
// the open lock before it leaves the save to a later one.
constexpr uint16_t kSaveLockWait = 2;

}  // namespace

fmDbNodeProxyDatabase::fmDbNodeProxyDatabase(uint16_t maxKeySize, uint16_t recordSize)
    : cacheObject(recordSize, maxKeySize, kNodeProxyStoreId, nullptr, 0), files(&localdb::cachePosixFileSystem()) {
  lastCode = dbGetLastError();
  if (lastCode != 0)
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB,
                "fmDbNodeProxyDatabase::fmDbNodeProxyDatabase(): One or more base constructors failed, rc=%d. \n",
                lastCode.load());
}

void fmDbNodeProxyDatabase::setFileSystem(localdb::cacheFileSystem* fileSystem) {
  // Null selects the POSIX file system. The base is told as well, so the store works on the same
  // files as the recovery and save steps.
  files = fileSystem != nullptr ? fileSystem : &localdb::cachePosixFileSystem();
  setCacheFileSystem(files);
}

fmDbCntrlRecord* fmDbNodeProxyDatabase::fmDbNodeProxyDbGetCntrlRecord() { return &ctrl; }

void fmDbNodeProxyDatabase::writeCtrl() { dbSetCtrlRec(&ctrl, ctrlRecLength); }

// ---- initialisation ----

int fmDbNodeProxyDatabase::fmDbNodeProxyDbInit(const char* dir, uint16_t reclaim, uint16_t save) {
  // A second call changes nothing, not even the directory or the intervals.
  if (initialised) return 0;
  dbDirectory = fmDbDirectory(dir);
  int rc = utBuildPath((dbDirectory + "/").c_str());
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB,
                "fmDbNodeProxyDbInit(): error creating path '%s', utBuildPath(): rc=%d .\n", dbDirectory.c_str(), rc);
    return lastCode = rc;
  }
  dbFileName = dbDirectory + "/" + kDbFileBase;
  rc = gtexInit(&openLock, kOpenLockName, dbDirectory.c_str());
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB, "fmDbNodeProxyDbInit(): error creating '%s' mutex, rc=%d .\n",
                kOpenLockName, rc);
    // The destructor uses openLock whenever it is not null, so a failed creation must leave null
    // here.
    openLock = nullptr;
    return lastCode = rc;
  }
  recordBuffer = new (std::nothrow) fmDBRecord;
  if (recordBuffer == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB, "fmDbNodeProxyDbInit(): memory allocation error .\n");
    return lastCode = kRcNoMemory;
  }
  memset(recordBuffer, 0, sizeof *recordBuffer);
  memset(&ctrl, 0, sizeof ctrl);
  memcpy(version, kFmDbVersion, 4);
  version[4] = 0;
  reclaimInterval = TEST_FMDBRECLAIMINTERVAL.on ? uint16_t(TEST_FMDBRECLAIMINTERVAL.value) : reclaim;
  saveInterval = TEST_FMDBSAVEINTERVAL.on ? uint16_t(TEST_FMDBSAVEINTERVAL.value) : save;
  lastMCNum = 0;
  lastCGNum = 0;
  recoveryCheckPending = true;
  // Set last, so that open refuses an object whose initialisation stopped at an earlier step.
  initialised = true;
  return lastCode = 0;
}

// ---- open ----

void fmDbNodeProxyDatabase::releaseOpenLock() {
  // An open made without takeOpenLock comes through here too and must not unlock what it never
  // took.
  if (!lockHeld) return;
  int rc = gtexUnlock(openLock);
  if (rc != 0) trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB, "fmDbNodeProxyDbOpen(): error %d unlocking mutex.\n", rc);
  lockHeld = false;
}

int fmDbNodeProxyDatabase::fmDbNodeProxyDbOpen(int takeOpenLock, uint16_t waitSeconds, int forceRecovery) {
  if (!initialised) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB,
                "fmDbNodeProxyDbOpen(): Fatal error - database object hasn't been initialized .\n");
    return lastCode = -1;
  }
  std::lock_guard<std::mutex> hold(openCloseMutex);
  if (openFlag) {
    // The store is already open in this object, so the call only adds a user and its lock and
    // recovery arguments have no effect.
    ++openCount;
    return 0;
  }
  return openStep(takeOpenLock, waitSeconds, forceRecovery);
}

int fmDbNodeProxyDatabase::openStep(int takeOpenLock, uint16_t waitSeconds, int forceRecovery) {
  if (takeOpenLock == 1) {
    openingThread = psThreadSelf();
    int rc = fmDbTakeOpenLock(openLock, kOpenLockName, waitSeconds, "fmDbNodeProxyDbOpen", TR_FMDB_NPDB);
    if (rc != 0) return lastCode = rc;
    lockHeld = true;
  }

  // The check has to come before dbOpen and passes once per object. The flag is cleared only on
  // success, so after a failed check the next open tries again.
  if (recoveryCheckPending) {
    int force = forceRecovery != 0 || TEST_FMDBFORCENPDBRECOVERY.on ? 1 : 0;
    int recovered = 0;
    int rc = bmDbCheckRecovery(dbFileName.c_str(), &recovered, force, files);
    if (rc != 0) {
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB, "fmDbNodeProxyDbOpen(): fmDbCheckRecovery(%s): returned %d.\n",
                  dbFileName.c_str(), rc);
      releaseOpenLock();
      // lastCode keeps the recovery code, while the caller gets a plain -1.
      lastCode = rc;
      return -1;
    }
    TEST_FMDBFORCENPDBRECOVERY.on = 0;
    recoveryCheckPending = false;
    openedOnce = true;
  }

  // A store created new must find a zero record.
  fmDbCntrlRecord zero{};
  dbSetCtrlRec(&zero, uint16_t(sizeof zero));
  // dbOpen reports failure with 0, unlike the lock and recovery calls above, where 0 means
  // success.
  if (dbOpen(dbFileName.c_str(), 0) == 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB,
                "fmDbNodeProxyDbOpen(): error opening database '%s', dbOpen(): result=%d.\n", dbFileName.c_str(),
                dbGetLastError());
    releaseOpenLock();
    return lastCode = -1;
  }
  // A failed check closes the store file again: a later open starts afresh.
  auto failIntegrity = [&] {
    dbClose();
    releaseOpenLock();
    return lastCode = -1;
  };
  memcpy(&ctrl, dbGetCtrlRec(), sizeof ctrl);
  // Type 0 is the zero record set above, so the store is new. The order matters:
  // initializeControlRecord sets both counters to 0, and the default class and copy group then
  // draw number 1 each.
  if (ctrl.dbType == 0) {
    initializeControlRecord();
    updatePolicyNumbers();
    addDefaultDBEntries();
  } else if (ctrl.dbType == kNodeProxyDbType) {
    // Numbering goes on from the stored counters: with 7 stored, the next new class gets 8.
    memcpy(&lastMCNum, ctrl.counters, 2);
    memcpy(&lastCGNum, ctrl.counters + 2, 2);
    // A full close stores pid 0, so any other value was left by an open that never reached its
    // close.
    if (ctrl.pid != 0) {
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB,
                  "fmDbNodeProxyOpen(): Previous process %d ended without closing the database '%s' .\n",
                  int(ctrl.pid), dbFileName.c_str());
      cleanClose = false;
    } else {
      cleanClose = true;
    }
  } else {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB,
                "fmDbNodeProxyDbOpen(): Integrity check failed, unexpected db type of %d, expected %d (node proxy) .\n",
                int(ctrl.dbType), int(kNodeProxyDbType));
    return failIntegrity();
  }
  // A newly created record passes through this check as well, so fmDbFillNewCtrlRecord has to set
  // the magic number.
  if (ctrl.magic != kFmDbMagic) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB,
                "fmDbNodeProxyDbOpen(): Integrity check failed, expected magic number of %x, got %x .\n", kFmDbMagic,
                ctrl.magic);
    return failIntegrity();
  }
  dateLocal(&ctrl.lastAccessDate);
  // Until the close, the control record carries this pid, which is how a later open notices a
  // crash. It is set after the checks, so a refused file is not marked.
  ctrl.pid = uint32_t(getpid());
  writeCtrl();
  fmDbNoteFileOpen(dbFileName.c_str());
  openCount = 1;
  openFlag = true;
  if (TR_FMDB_NPDB) trPrintf(__FILE__, __LINE__, "fmDbNodeProxyDbOpen(): database '%s' opened.\n", dbFileName.c_str());
  return lastCode = 0;
}

void fmDbNodeProxyDatabase::initializeControlRecord() {
  fmDbFillNewCtrlRecord(ctrl, kNodeProxyDbType, kDbName, reclaimInterval, saveInterval);
  lastMCNum = 0;
  lastCGNum = 0;
  writeCtrl();
}

// ---- close ----

void fmDbNodeProxyDatabase::fmDbNodeProxyDbClose(int force, int) {
  std::lock_guard<std::mutex> hold(openCloseMutex);
  if (!openFlag) return;
  // After three opens, two plain closes only lower the count from 3 to 1, and the third does the
  // real close. A nonzero force closes at once, whatever the count.
  if (openCount > 1 && force == 0) {
    --openCount;
    writeCtrl();
    return;
  }
  // The pid is cleared before the control record is written below. The store stays open for the
  // reclaim, the dump and the first save, so dbClose has to follow them.
  ctrl.pid = 0;
  if (openCount > 0) --openCount;
  fmDbReclaimIfDue(*this, ctrl, "fmDbNodeProxyDbClose", TR_FMDB_NPDB);
  if (TEST_FMDBDUMPNPDB.on) fmDbNodeProxyDbDumpDatabase(kTestDumpFile);
  writeCtrl();
  fmDbFirstSave(*this, ctrl, dbFileName, *files, "fmDbNodeProxyDbClose", TR_FMDB_NPDB);
  dbClose();
  fmDbNoteFileClosed(dbFileName.c_str());
  openCount = 0;
  openFlag = false;
  cleanClose = true;
  // Released last, so that whoever waits for the lock finds the store closed.
  releaseOpenLock();
}

// ---- destruction and the saved copy ----

void fmDbNodeProxyDatabase::saveIfDue() {
  // Another process may have the file open meanwhile: hold its open lock.
  bool locked = gtexLock(openLock, kSaveLockWait) == 0;
  if (!locked) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB, "~fmDbNodeProxyDatabase(): '%s' is in use; it is not saved now.\n",
                dbFileName.c_str());
    return;
  }
  fmDbSaveIfDue(*this, dbFileName.c_str(), kNodeProxyDbType, saveInterval, *files, "~fmDbNodeProxyDatabase", TR_FMDB_NPDB);
  gtexUnlock(openLock);
}

fmDbNodeProxyDatabase::~fmDbNodeProxyDatabase() {
  // The forced close also gives up the open lock if it was held, and saveIfDue then takes it anew.
  if (openFlag) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB,
                "~fmDbNodeProxyDatabase(): database open, open count=%d, forcing close.\n", int(openCount));
    fmDbNodeProxyDbClose(1, 0);
  }
  // openedOnce is set when the recovery check has passed; an object that never got that far skips
  // the save. The lock must still exist here, so it is destroyed afterwards.
  if (initialised && !dbFileName.empty() && openedOnce && openLock != nullptr) saveIfDue();
  if (openLock != nullptr) {
    int rc = gtexDestroy(openLock);
    if (rc != 0)
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB, "~fmDbNodeProxyDatabase(): error %d unlocking mutex .\n", rc);
  }
  delete recordBuffer;
}
