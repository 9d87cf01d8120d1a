// The backup-object database's life: initialisation, names, open, close,
// the saved copies at destruction, the global entry, the file-space and
// policy lists and object ids (see object_db.h).
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>

#include "common/core/cstring.h"
#include "common/messages/log_files.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/repository/fm_db_recovery.h"
#include "common/repository/gtex.h"
#include "common/repository/object_db.h"

using namespace repository;

namespace {

constexpr const char* kDbName = "BlinkManager Virtual Server (Objects)";
constexpr const char* kLockPrefix = "Global\\FmDbObjectsLock_";
constexpr int kRcNoMemory = 102;
constexpr int kRcNotFound = 104;
constexpr uint16_t kPrivateOpenWait = 60;
constexpr uint16_t kSaveLockWait = 2;
// Both names share the control record's name area as fixed 64-byte fields, target node first.
// refreshFSList() relies on the same place when it compares another database's node.
constexpr size_t kTargetNodeOffset = 0;   // in the control record's name area
constexpr size_t kAgentNodeOffset = 64;

// Cuts text that is too long and always terminates it; null becomes the empty text. Bytes behind
// the terminator keep their old content, so a field that must hold no remains has to be cleared
// beforehand.
void setText(char* field, size_t width, const char* text) { snprintf(field, width, "%s", text != nullptr ? text : ""); }

// Pads to at least four digits: 7 becomes "0007", while 12345 stays whole.
std::string instanceText(uint32_t instance) {
  char text[16];
  snprintf(text, sizeof text, "%04u", instance);
  return text;
}

}  // namespace

// Node "N" with instance 1 in "/d" gives "/d\KvdFm__N_0001.ObjectsDB.KvdFmDb". An agent node's
// name follows the instance digits directly, without a separator.
std::string repository::fmDbObjectFileName(const std::string& directory, const char* node, uint32_t instance,
                                           const char* agentNode) {
  // A backslash joins directory and name: the file lies beside the
  // directory, and stored databases are found under this name only.
  return directory + "\\" + "KvdFm__" + node + "_" + instanceText(instance) + (agentNode != nullptr ? agentNode : "") +
         ".ObjectsDB" + ".KvdFmDb";
}

// Uses the same node, instance and agent node as the file name, so that openers of one file meet
// at one lock. The prefix already ends in an underscore and a second one is added; every process
// must build the identical text.
std::string repository::fmDbObjectLockName(const char* node, uint32_t instance, const char* agentNode) {
  return std::string(kLockPrefix) + "_" + node + "_" + instanceText(instance) + (agentNode != nullptr ? agentNode : "");
}

// Failures are not thrown: they are left in lastCode, and a private database that could not be
// allocated stays null, which fmDbObjDbInit() tests again before it uses either.
fmDbObjectDatabase::fmDbObjectDatabase(uint16_t maxKeySize, uint16_t recordSize)
    : cacheObject(recordSize, maxKeySize, kObjectStoreId, nullptr, 0), files(&localdb::cachePosixFileSystem()) {
  lastCode = dbGetLastError();
  if (lastCode != 0)
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB,
                "fmDbObjectDatabase::fmDbObjectDatabase(): One or more base constructors failed, rc=%d. \n",
                lastCode.load());
  nodeProxyDb.reset(new (std::nothrow) fmDbNodeProxyDatabase(maxKeySize, recordSize));
  filespaceDb.reset(new (std::nothrow) fmDbFilespaceDatabase(maxKeySize, recordSize));
  if (nodeProxyDb == nullptr || filespaceDb == nullptr) lastCode = kRcNoMemory;
}

// Null selects the POSIX file system again. The choice goes to the store and to both private
// databases, so that all three work on the same files.
void fmDbObjectDatabase::setFileSystem(localdb::cacheFileSystem* fileSystem) {
  files = fileSystem != nullptr ? fileSystem : &localdb::cachePosixFileSystem();
  setCacheFileSystem(files);
  if (nodeProxyDb) nodeProxyDb->setFileSystem(fileSystem);
  if (filespaceDb) filespaceDb->setFileSystem(fileSystem);
}

fmDbCntrlRecord* fmDbObjectDatabase::fmDbObjDbGetCntrlRecord() { return &ctrl; }

// ctrl is a working copy; a change to it reaches the store's control record only through this
// call.
void fmDbObjectDatabase::writeCtrl() { dbSetCtrlRec(&ctrl, ctrlRecLength); }

// ---- initialisation and names ----

int fmDbObjectDatabase::fmDbObjDbInit(const char* dir, uint16_t reclaim, uint16_t save) {
  // A repeated call succeeds without looking at its arguments, so the directory and intervals of
  // the first successful call stay in force.
  if (initialised) {
    if (TR_FMDB_OBJDB) trPrintf(__FILE__, __LINE__, "fmDbObjDbInit(): Already initialized, returning .\n");
    return 0;
  }
  if (nodeProxyDb == nullptr || filespaceDb == nullptr) return lastCode = kRcNoMemory;
  dbDirectory = fmDbDirectory(dir);
  int rc = utBuildPath((dbDirectory + "/").c_str());
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB,
                "fmDbObjDbInit(): error creating path '%s', utBuildPath(): rc=%d .\n", dbDirectory.c_str(), rc);
    return lastCode = rc;
  }
  // One buffer serves updateObjInfo(), refreshFSList() and createObjId(). Each starts it afresh
  // with initEntry(), so nothing in it may be expected to survive a call to another of them.
  recordBuffer = new (std::nothrow) fmDBRecord;
  if (recordBuffer == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbInit(): memory allocation error .\n");
    return lastCode = kRcNoMemory;
  }
  memset(recordBuffer, 0, sizeof *recordBuffer);
  memset(&ctrl, 0, sizeof ctrl);
  // A test switch that is on overrides the caller's interval, cut to 16 bits.
  reclaimInterval = TEST_FMDBRECLAIMINTERVAL.on ? uint16_t(TEST_FMDBRECLAIMINTERVAL.value) : reclaim;
  saveInterval = TEST_FMDBSAVEINTERVAL.on ? uint16_t(TEST_FMDBSAVEINTERVAL.value) : save;
  lastObjId = 0;
  numObjects = 0;
  // initialised is set only after both private databases are ready. Until then fmDbObjDbOpen()
  // refuses to work, so a failure here cannot lead to a half-prepared open.
  rc = nodeProxyDb->fmDbNodeProxyDbInit(dir, 7, 1);
  if (rc == 0) rc = filespaceDb->fmDbFSDbInit(dir, 7, 1);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbInit(): error creating database object(s) .\n");
    return lastCode = rc;
  }
  initialised = true;
  return lastCode = 0;
}

// Checks both names before it changes anything, then settles the lock, the file name and the node
// fields together. An empty agent node counts as none, so it yields the same file and lock names
// as a null one.
int fmDbObjectDatabase::setDBName(const char* node, const char* agentNode, uint32_t number) {
  if (fmDbCheckNodeName(node, "setDBName", TR_FMDB_OBJDB) != 0) return lastCode = -1;
  bool agent = agentNode != nullptr && agentNode[0] != '\0';
  if (agent && fmDbCheckNodeName(agentNode, "setDBName", TR_FMDB_OBJDB) != 0) return lastCode = -1;
  std::string lockName = fmDbObjectLockName(node, number, agent ? agentNode : nullptr);
  // The lock is kept when its name has not changed. For another name the old one is destroyed
  // first, and the pointer is cleared so that it never refers to a destroyed lock if gtexInit()
  // fails.
  if (openLock == nullptr || openLockName != lockName) {
    if (openLock != nullptr) gtexDestroy(openLock);
    openLock = nullptr;
    int rc = gtexInit(&openLock, lockName.c_str(), dbDirectory.c_str());
    if (rc != 0) {
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "setDBName(): error create mutex '%s', rc=%d .\n",
                  lockName.c_str(), rc);
      openLock = nullptr;
      return lastCode = rc;
    }
  }
  openLockName = lockName;
  dbFileName = fmDbObjectFileName(dbDirectory, node, number, agent ? agentNode : nullptr);
  nodeName = node;
  agentNodeName = agent ? agentNode : "";
  instance = number;
  setText(ctrl.names + kTargetNodeOffset, 64, nodeName.c_str());
  setText(ctrl.names + kAgentNodeOffset, 64, agentNodeName.c_str());
  nameBuilt = true;
  return 0;
}

// ---- open ----

void fmDbObjectDatabase::releaseOpenLock() {
  if (lockHeld) gtexUnlock(openLock);
  lockHeld = false;
}

int fmDbObjectDatabase::fmDbObjDbOpen(const char* node, const char* agentNode, int takeOpenLock, uint32_t number,
                                      uint16_t waitSeconds, int forceRecovery) {
  if (!initialised) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB,
                "fmDbObjDbOpen(): Fatal error - database object hasn't been initialized .\n");
    return lastCode = -1;
  }
  // Open and close are serialised here, and openStep() runs with this mutex held.
  std::lock_guard<std::mutex> hold(openCloseMutex);
  // A further open only counts up; node, instance and the other arguments are not looked at. Each
  // of these opens needs its own unforced close before the file is really closed.
  if (openFlag) {
    ++openCount;
    return 0;
  }
  return openStep(node, agentNode, takeOpenLock, number, waitSeconds, forceRecovery);
}

// The order is name, lock, recovery check, store, control record, then the lists. Whatever fails
// undoes the steps before it, so that the next attempt starts from a closed database without the
// lock.
int fmDbObjectDatabase::openStep(const char* node, const char* agentNode, int takeOpenLock, uint32_t number,
                                 uint16_t waitSeconds, int forceRecovery) {
  if (node == nullptr || node[0] == '\0') {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB,
                "fmDbObjDbOpen(): Fatal error - A node name must be specified to open the database .\n");
    return lastCode = -1;
  }
  // A name already built by setDBName() stands. The node passed here must still not be empty, but
  // it does not replace the one in use.
  if (!nameBuilt && setDBName(node, agentNode, number) != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbOpen(): Fatal error - unable to create mutex .\n");
    return lastCode = -1;
  }
  // Only the value 1 takes the lock; with any other value the open goes on without it and lockHeld
  // stays false.
  if (takeOpenLock == 1) {
    openingThread = psThreadSelf();
    int rc = fmDbTakeOpenLock(openLock, openLockName.c_str(), waitSeconds, "fmDbObjDbOpen", TR_FMDB_OBJDB);
    if (rc != 0) {
      // The lock was not obtained, so there is nothing to release. The name is dropped so that the
      // next open builds it from its own arguments.
      nameBuilt = false;
      return lastCode = rc;
    }
    lockHeld = true;
  }
  auto fail = [&](int code) {
    releaseOpenLock();
    nameBuilt = false;
    return lastCode = code;
  };
  // The recovery check runs once per file in this object's life. The same list later tells
  // saveOpenedFiles() which files to look at, and the map gives the lock for each.
  bool seen = false;
  for (const std::string& f : openedFiles) seen = seen || f == dbFileName;
  if (!seen) {
    // Noted before the check, so that no later open of it repeats it.
    openedFiles.push_back(dbFileName);
    lockNameOfFile[dbFileName] = openLockName;
    int force = forceRecovery == 1 || TEST_FMDBFORCEOBJDBRECOVERY.on ? 1 : 0;
    int recovered = 0;
    int rc = bmDbCheckRecovery(dbFileName.c_str(), &recovered, force, files);
    if (rc != 0) {
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbOpen(): fmDbCheckRecovery(%s): returned %d.\n",
                  dbFileName.c_str(), rc);
      fail(rc);  // the check's code stays the last code
      return -1;
    }
    // The test switch forces one recovery only; it is cleared after the check succeeds and stays
    // on when the check fails.
    TEST_FMDBFORCEOBJDBRECOVERY.on = 0;
  }

  // Hands the store an empty control record first, so that no fields of a previously opened file
  // remain in it. A dbType of 0 after the open then selects the set-up of a new database.
  fmDbCntrlRecord zero{};
  dbSetCtrlRec(&zero, uint16_t(sizeof zero));
  if (dbOpen(dbFileName.c_str(), 0) == 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB,
                "fmDbObjDbOpen(): error opening database '%s', dbOpen(): result=%d.\n", dbFileName.c_str(),
                dbGetLastError());
    return fail(-1);
  }
  // A failed check closes the store file again, unchanged.
  auto failOpen = [&](int code) {
    dbClose();
    return fail(code);
  };
  memcpy(&ctrl, dbGetCtrlRec(), sizeof ctrl);
  if (ctrl.dbType == 0) {
    initializeControlRecord();
    if (updateObjInfo() != 0) return failOpen(-1);
  } else if (ctrl.dbType != kObjectDbType) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB,
                "fmDbObjDbOpen(): Integrity check failed, unexpected db type of %d, expected %d (objects) .\n",
                int(ctrl.dbType), int(kObjectDbType));
    return failOpen(-1);
  } else {
    // The counters area holds the last id in bytes 0 to 7 and the number of objects in bytes 8 to
    // 15. updateObjInfo() writes the same layout, so the two must change together.
    memcpy(&lastObjId, ctrl.counters, 8);
    memcpy(&numObjects, ctrl.counters + 8, 8);
    // A close stores process id 0, so another value means the last user never got that far. This
    // is logged and remembered in cleanClose, but it does not stop the open.
    cleanClose = ctrl.pid == 0;
    if (!cleanClose)
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB,
                  "fmDbObjDbOpen(): Previous process %d ended without closing the database '%s' .\n", int(ctrl.pid),
                  dbFileName.c_str());
  }
  // Tested after the branches above, so it covers a freshly filled record as well as one read from
  // the file.
  if (ctrl.magic != kFmDbMagic) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB,
                "fmDbObjDbOpen(): Integrity check failed, expected magic number of %x, got %x .\n", kFmDbMagic,
                ctrl.magic);
    return failOpen(-1);
  }
  dateLocal(&ctrl.lastAccessDate);
  // From writeCtrl() on, the record names this process; if it ends without closing, the next open
  // finds the id and reports it.
  ctrl.pid = uint32_t(getpid());
  // setText() leaves old bytes behind a shorter name, so the whole area is zeroed first.
  memset(ctrl.names, 0, sizeof ctrl.names);
  setText(ctrl.names + kTargetNodeOffset, 64, nodeName.c_str());
  setText(ctrl.names + kAgentNodeOffset, 64, agentNodeName.c_str());
  writeCtrl();
  fmDbNoteFileOpen(dbFileName.c_str());
  int rc = refreshPolicyList();
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbOpen(): Error loading policy list.\n");
  } else {
    rc = refreshFSList();
    if (rc != 0) trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "fmDbObjDbOpen(): Error loading filespace list.\n");
  }
  if (rc != 0) {
    // The file goes back to closed, as it was.
    freeLists();
    // Without this reset the next open would report a process that ended without closing.
    ctrl.pid = 0;
    writeCtrl();
    fmDbNoteFileClosed(dbFileName.c_str());
    return failOpen(rc);
  }
  // Set last, so the database counts as open only when the control record and both lists are in
  // place.
  openCount = 1;
  openFlag = true;
  return lastCode = 0;
}

void fmDbObjectDatabase::initializeControlRecord() {
  fmDbFillNewCtrlRecord(ctrl, kObjectDbType, kDbName, reclaimInterval, saveInterval);
  lastObjId = 0;
  numObjects = 0;
  setText(ctrl.names + kTargetNodeOffset, 64, nodeName.c_str());
  setText(ctrl.names + kAgentNodeOffset, 64, agentNodeName.c_str());
  writeCtrl();
}

// Saves both counters in the global entry first and copies them into ctrl only when that succeeds.
// The copy stays in memory until writeCtrl(), which fmDbObjDbClose() calls afterwards.
int fmDbObjectDatabase::updateObjInfo() {
  std::lock_guard<std::recursive_mutex> hold(objCountMutex);
  fmDBRecord* r = recordBuffer;
  initEntry(r, fmDbGlobalInfo);
  memcpy(r->payload, &lastObjId, 8);
  memcpy(r->payload + 8, &numObjects, 8);
  if (dbUpdEntry(kFmDbGlobalKey, r) != 0) {
    int rc = dbGetLastError();
    // A failed update must not be reported as 0, which callers take for success, so a missing code
    // becomes -1. The same rule is used in refreshFSList() and createObjId().
    if (rc == 0) rc = -1;
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "updateObjInfo():  update failed, db result code=%d .\n", rc);
    return lastCode = rc;
  }
  memcpy(ctrl.counters, &lastObjId, 8);
  memcpy(ctrl.counters + 8, &numObjects, 8);
  return 0;
}

// ---- close and destruction ----

void fmDbObjectDatabase::freeLists() {
  std::lock_guard<std::recursive_mutex> hold(operationMutex);
  delete_LinkedList(fsList);
  fsList = nullptr;
  FreePolicyList(policyList);
  policyList = nullptr;
}

void fmDbObjectDatabase::fmDbObjDbClose(int force, int) {
  std::lock_guard<std::mutex> hold(openCloseMutex);
  if (!openFlag) return;
  // With three opens, the first two unforced closes only count down to 1 and save the counters;
  // the third closes the file. A nonzero force closes it at once, whatever the count.
  if (openCount > 1 && force == 0) {
    --openCount;
    updateObjInfo();
    writeCtrl();
    if (TR_FMDB_OBJDB)
      trPrintf(__FILE__, __LINE__, "fmDbObjDbClose(): open count = %d, database will remain open .\n",
               int(openCount));
    return;
  }
  // The cleared process id reaches the store with writeCtrl() below, after the counters have been
  // brought up to date in ctrl.
  ctrl.pid = 0;
  if (openCount > 0) --openCount;
  updateObjInfo();
  fmDbReclaimIfDue(*this, ctrl, "fmDbObjDbClose", TR_FMDB_OBJDB);
  if (TEST_FMDBDUMPOBJDB.on) dumpDatabase(".\\objdbdump.out");
  writeCtrl();
  fmDbFirstSave(*this, ctrl, dbFileName, *files, "fmDbObjDbClose", TR_FMDB_OBJDB);
  dbClose();
  fmDbNoteFileClosed(dbFileName.c_str());
  openCount = 0;
  cleanClose = true;
  lastObjId = 0;
  numObjects = 0;
  nameBuilt = false;
  openFlag = false;
  // The lock is given up only after dbClose(), so a waiting process finds the file closed and its
  // control record written.
  releaseOpenLock();
  freeLists();
}

// Goes through every file this object opened, not just the last one. It uses this object as the
// store, so the database must be closed by then; the destructor sees to that.
void fmDbObjectDatabase::saveOpenedFiles() {
  for (const std::string& file : openedFiles) {
    // Another process may have the file open meanwhile: hold its lock.
    gtex* lock = nullptr;
    auto name = lockNameOfFile.find(file);
    if (name == lockNameOfFile.end() || gtexInit(&lock, name->second.c_str(), dbDirectory.c_str()) != 0) continue;
    if (gtexLock(lock, kSaveLockWait) != 0) {
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "~fmDbObjectDatabase(): '%s' is in use; it is not saved now.\n",
                  file.c_str());
      gtexDestroy(lock);
      continue;
    }
    fmDbSaveIfDue(*this, file.c_str(), kObjectDbType, saveInterval, *files, "~fmDbObjectDatabase", TR_FMDB_OBJDB);
    gtexUnlock(lock);
    gtexDestroy(lock);
  }
}

// The order matters: the forced close still needs recordBuffer and openLock, and the saves need a
// closed store, so both are released only at the end.
fmDbObjectDatabase::~fmDbObjectDatabase() {
  if (openFlag) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB,
                "~fmDbObjectDatabase(): database open, open count=%d, forcing close.\n", int(openCount));
    fmDbObjDbClose(1, 0);
  }
  if (initialised) saveOpenedFiles();
  freeLists();
  if (openLock != nullptr) gtexDestroy(openLock);
  delete recordBuffer;
}

// ---- the file-space list ----

int fmDbObjectDatabase::refreshFSList() {
  std::lock_guard<std::recursive_mutex> hold(operationMutex);
  delete_LinkedList(fsList);
  fsList = nullptr;
  int rc = 0;
  // The owner's database, when it has this node's open, serves as it
  // stands: opening the file again from the thread that holds it would only
  // count its lock up and find the file open (229).
  if (sharedFsDb != nullptr && sharedFsDb->isOpen() &&
      strncmp(sharedFsDb->fmDbFSDbGetCntrlRecord()->names, nodeName.c_str(), 64) == 0) {
    fsList = sharedFsDb->fmDbFsDbLoadFSList();
  } else {
    // The private database is open only while the list is loaded. The list itself is kept and
    // belongs to this object, which frees it with delete_LinkedList().
    rc = filespaceDb->fmDbFSDbOpen(nodeName.c_str(), 1, kPrivateOpenWait, 0);
    if (rc == 0) {
      fsList = filespaceDb->fmDbFsDbLoadFSList();
      filespaceDb->fmDbFSDbClose(0, 0);
    }
  }
  // A private open that failed ends here too, since the list is still null; the caller then gets
  // -1 and not the open's own code.
  if (fsList == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "refreshFSList(): Error loading filespace list.\n");
    return lastCode = -1;
  }
  for (llNode_t* n = fsList->GetNextItem(fsList, nullptr); n != nullptr; n = fsList->GetNextItem(fsList, n)) {
    const fmDbFSQueryResults* fs = static_cast<const fmDbFSQueryResults*>(n->data);
    fmDBRecord* r = recordBuffer;
    initEntry(r, fmDbFilespaceStartEntry);
    // For "/fs" the key is "::OBJECT::/fs::0::0::0". The component table goes into the entry with
    // it, so that a name holding "::" can still be parsed back.
    if (buildObjectKey(fs->fsName, "0", "0", 0, key, r->keyComp) == nullptr) return lastCode = 119;
    memcpy(r->payload, &fs->fsInfo, sizeof fs->fsInfo);
    if (dbUpdEntry(key, r) != 0) {
      rc = dbGetLastError();
      return lastCode = rc != 0 ? rc : -1;
    }
  }
  return 0;
}

// Searches the loaded list, not the database, so a file space added later is found only after
// refreshFSList(). The name must match exactly, and info is written only on success.
int fmDbObjectDatabase::getFSInfo(const char* fsName, fsDbInfo* info) {
  std::lock_guard<std::recursive_mutex> hold(operationMutex);
  if (fsName == nullptr || fsName[0] == '\0' || info == nullptr || fsList == nullptr) return lastCode = -1;
  for (llNode_t* n = fsList->GetNextItem(fsList, nullptr); n != nullptr; n = fsList->GetNextItem(fsList, n)) {
    const fmDbFSQueryResults* fs = static_cast<const fmDbFSQueryResults*>(n->data);
    if (strcmp(fs->fsName, fsName) == 0) {
      *info = fs->fsInfo;
      return 0;
    }
  }
  return lastCode = kRcNotFound;
}

int fmDbObjectDatabase::getFSName(uint32_t fsId, char* name) {
  std::lock_guard<std::recursive_mutex> hold(operationMutex);
  if (fsId == 0 || name == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "getFSName(): NULL buffer or invalid fsid specified .\n");
    return lastCode = -1;
  }
  if (fsList == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "getFSName(): filespace list not loaded.\n");
    return lastCode = -1;
  }
  for (llNode_t* n = fsList->GetNextItem(fsList, nullptr); n != nullptr; n = fsList->GetNextItem(fsList, n)) {
    const fmDbFSQueryResults* fs = static_cast<const fmDbFSQueryResults*>(n->data);
    if (fs->fsInfo.fsId == fsId) {
      // The caller's buffer must hold kFmDbKeySize bytes, since that is the only bound applied to
      // the copy.
      snprintf(name, kFmDbKeySize, "%s", fs->fsName);
      return 0;
    }
  }
  return lastCode = kRcNotFound;
}

// ---- the policy list ----

int fmDbObjectDatabase::refreshPolicyList() {
  std::lock_guard<std::recursive_mutex> hold(operationMutex);
  FreePolicyList(policyList);
  policyList = nullptr;
  // Unlike the file-space list, this needs no comparison of nodes: any shared database that is
  // open will do. Otherwise the private one is opened just for the load.
  if (sharedNodeDb != nullptr && sharedNodeDb->isOpen()) {
    policyList = sharedNodeDb->fmDbNodeProxyDbLoadPolicyList();
  } else if (nodeProxyDb->fmDbNodeProxyDbOpen(1, kPrivateOpenWait, 0) == 0) {
    policyList = nodeProxyDb->fmDbNodeProxyDbLoadPolicyList();
    nodeProxyDb->fmDbNodeProxyDbClose(0, 0);
  }
  if (policyList == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "refreshFSList(): Error loading policy list.\n");
    return lastCode = -1;
  }
  return 0;
}

// Management class entries are matched by domain and class, and copyGroup is then ignored and may
// be null. Copy group entries must match in all three names.
int fmDbObjectDatabase::getPolicyInfo(const char* domain, const char* mgmtClass, const char* copyGroup,
                                      fmDbEntryType_t type, policyDbInfo* info) {
  std::lock_guard<std::recursive_mutex> hold(operationMutex);
  if (type != fmDbMgmtClassEntry && type != fmDbCopyGroupEntry) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB,
                "getPolicyInfo(): only management class or copy group entries may be specified.\n");
    return lastCode = -1;
  }
  if (domain == nullptr || domain[0] == '\0' || mgmtClass == nullptr || mgmtClass[0] == '\0' || info == nullptr ||
      policyList == nullptr || (type == fmDbCopyGroupEntry && copyGroup == nullptr))
    return lastCode = -1;
  for (llNode_t* n = policyList->GetNextItem(policyList, nullptr); n != nullptr;
       n = policyList->GetNextItem(policyList, n)) {
    const fmDbPolicyQueryResults* p = static_cast<const fmDbPolicyQueryResults*>(n->data);
    if (p->entryType != uint32_t(type) || strcmp(p->domain, domain) != 0 || strcmp(p->mgmtClass, mgmtClass) != 0)
      continue;
    if (type == fmDbCopyGroupEntry && strcmp(p->copyGroup, copyGroup) != 0) continue;
    *info = p->info;
    return 0;
  }
  return lastCode = kRcNotFound;
}

int fmDbObjectDatabase::getPolNameByNumber(uint32_t number, char* name, fmDbEntryType_t type) {
  std::lock_guard<std::recursive_mutex> hold(operationMutex);
  if (number == 0 || name == nullptr || policyList == nullptr ||
      (type != fmDbMgmtClassEntry && type != fmDbCopyGroupEntry))
    return lastCode = -1;
  for (llNode_t* n = policyList->GetNextItem(policyList, nullptr); n != nullptr;
       n = policyList->GetNextItem(policyList, n)) {
    const fmDbPolicyQueryResults* p = static_cast<const fmDbPolicyQueryResults*>(n->data);
    if (p->entryType != uint32_t(type)) continue;
    // Classes and copy groups are numbered in separate fields, so the same number can stand for
    // one of each; type decides which field is compared and which name is returned.
    uint32_t own = type == fmDbMgmtClassEntry ? p->info.mcNum : p->info.cgNum;
    if (own != number) continue;
    snprintf(name, kFmDbPolicyNameMax + 1, "%s", type == fmDbMgmtClassEntry ? p->mgmtClass : p->copyGroup);
    return 0;
  }
  return lastCode = kRcNotFound;
}

// The pointers are only borrowed: nothing here deletes them, and the refreshes call isOpen() on
// them, so they must stay valid until they are replaced. Null brings back the private databases.
void fmDbObjectDatabase::fmDbObjDbShareDatabases(fmDbNodeProxyDatabase* nodeDb, fmDbFilespaceDatabase* fsDb) {
  std::lock_guard<std::recursive_mutex> hold(operationMutex);
  sharedNodeDb = nodeDb;
  sharedFsDb = fsDb;
}

// Names and ids are copied out under the mutex, so the result stays usable when the list is
// refreshed or freed. It is empty when no list is loaded.
std::vector<std::pair<std::string, uint32_t>> fmDbObjectDatabase::fmDbObjDbFilespaces() {
  std::lock_guard<std::recursive_mutex> hold(operationMutex);
  std::vector<std::pair<std::string, uint32_t>> out;
  if (fsList == nullptr) return out;
  for (llNode_t* n = fsList->GetNextItem(fsList, nullptr); n != nullptr; n = fsList->GetNextItem(fsList, n)) {
    const fmDbFSQueryResults* fs = static_cast<const fmDbFSQueryResults*>(n->data);
    out.emplace_back(fs->fsName, fs->fsInfo.fsId);
  }
  return out;
}

void fmDbObjectDatabase::fmDbObjDbToday(nfDate* today) {
  // The pointer is read once, so the test and the call use the same value. Without a clock the
  // local date applies, which fmDbObjDbSetClock(nullptr) restores.
  void (*now)(nfDate*) = clock;
  if (now != nullptr)
    now(today);
  else
    dateLocal(today);
}

void fmDbObjectDatabase::fmDbObjDbSetClock(void (*now)(nfDate*)) { clock = now; }

// ---- object ids ----

uint64_t fmDbObjectDatabase::createObjId(const char* fsName, const char* hl, const char* ll) {
  if (fsName == nullptr || fsName[0] == '\0' || hl == nullptr || hl[0] == '\0' || ll == nullptr || ll[0] == '\0') {
    lastCode = -1;
    return 0;
  }
  std::lock_guard<std::recursive_mutex> hold(objIdMutex);
  fsDbInfo fs;
  // This takes operationMutex while objIdMutex is held. Code that needs both must keep this order,
  // or two threads could block each other.
  if (getFSInfo(fsName, &fs) != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB, "createObjId(): error looking up fsid for fs '%s'.\n", fsName);
    return 0;
  }
  if (lastObjId >= kFmDbMaxObjId) {
    // Past 2^32 - 1 an id's text no longer sorts or reads back as the id.
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_OBJDB,
                "createObjId(): all %llu object ids have been handed out; no id is given for '%s%s' .\n",
                static_cast<unsigned long long>(kFmDbMaxObjId), hl, ll);
    lastCode = -1;
    return 0;
  }
  uint64_t id = lastObjId + 1;
  fmDBRecord* r = recordBuffer;
  initEntry(r, fmDbObjectIdEntry);
  objectIdDbInfo* info = reinterpret_cast<objectIdDbInfo*>(r->payload);
  info->fsId = fs.fsId;
  // Names longer than their fields are cut, so the entry may hold less than the full name passed
  // in.
  setText(info->hl, sizeof info->hl, hl);
  setText(info->ll, sizeof info->ll, ll);
  // The counters move only after the entry is stored. If this fails, lastObjId is unchanged and
  // the next call tries the same id again.
  if (buildOBJIDKey(id, key) == nullptr || dbUpdEntry(key, r) != 0) {
    int rc = dbGetLastError();
    lastCode = rc != 0 ? rc : -1;
    return 0;
  }
  lastObjId = id;
  ++numObjects;
  // When saving the counters fails, the id is already used up in memory: the caller gets 0, and
  // the next call goes on with the following id.
  if (updateObjInfo() != 0) return 0;
  lastCode = 0;
  return id;
}
