// The file-space database (see fm_db_filespace.h).
#include "common/repository/fm_db_filespace.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#include "common/core/cstring.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/repository/fm_db_recovery.h"
#include "common/repository/gtex.h"
#include "common/repository/object_db.h"
#include "common/repository/repository_constants.h"

using namespace repository;

namespace {

// Keeps the file spaces of one node at a time in a keyed record store, with one store file per
// node. Each file space has two records that must stay in step: one under its name holding its
// fsDbInfo, and one under its id holding the name. The object is initialised once, opened for a
// node, used and closed; nested opens are counted, and the last close finishes the control record
// and releases the lock. Queries copy all their answers into a queue before the caller reads the
// first. The destructor gives every file opened during the object's life a chance to be saved.
constexpr const char* kFsKeyPrefix = "::FILESPACE::";
// The prefix lengths are written by hand and must match the strings: 2 + 9 + 2 = 13 here and 2 + 4
// + 2 = 8 for kFsidKeyPrefix. parseFSKey and parseFSIDKey skip that many characters.
constexpr size_t kFsKeyPrefixLength = 13;
constexpr const char* kFsidKeyPrefix = "::FSID::";
constexpr size_t kFsidKeyPrefixLength = 8;
constexpr const char* kDbName = "BlinkManager Virtual Server (FileSpaces)";
constexpr const char* kLockPrefix = "Global\\FmDbFilespacesLock_";
constexpr int kObjLockWait = 10;
constexpr int kRcNotFound = 104;
constexpr int kRcNoMemory = 102;
// The normal end of a query rather than a failure; fmDbFsDbLoadFSList accepts no other code as a
// good ending.
constexpr int kRcEnd = 947;
constexpr int kRcTimedOut = 964;

// The name "/home" gives the key "::FILESPACE::/home", and keyComp[0] then holds the length 5 and
// the offset 13 of the name within the key. A null or empty name is refused and leaves key
// unchanged, so a caller that ignores the result must have checked the name itself.
bool buildFSKey(const char* name, std::string* key, fmDBRecord* record) {
  if (name == nullptr || name[0] == '\0') return false;
  *key = std::string(kFsKeyPrefix) + name;
  if (record != nullptr) record->keyComp[0] = {uint16_t(strlen(name)), uint16_t(kFsKeyPrefixLength)};
  return true;
}

// Undoes buildFSKey. Only the length is tested, not the prefix, so the key must belong to a
// file-space entry; the callers check entryType first.
std::string parseFSKey(const char* key) { return strlen(key) > kFsKeyPrefixLength ? key + kFsKeyPrefixLength : ""; }

// Pads the id with zeros to eight digits: 42 becomes "::FSID::00000042", with the digits at offset
// 8. Id 0 is refused because createNewFSID and fmDbFSDbAdd return it to report failure.
bool buildFSIDKey(uint32_t id, std::string* key, fmDBRecord* record) {
  if (id == 0) return false;
  char text[32];
  snprintf(text, sizeof text, "%s%08u", kFsidKeyPrefix, id);
  *key = text;
  if (record != nullptr) record->keyComp[0] = {8, uint16_t(kFsidKeyPrefixLength)};
  return true;
}

// Base 10 is stated because the padding zeros would otherwise be read as an octal mark: "00000042"
// must give 42. A key without digits gives 0.
uint32_t parseFSIDKey(const char* key) {
  return strlen(key) > kFsidKeyPrefixLength ? uint32_t(strtoul(key + kFsidKeyPrefixLength, nullptr, 10)) : 0;
}

// Copies instead of casting, since the payload is plain bytes with no alignment promised for the
// 64-bit fields. The copy also stays valid when the record is changed or deleted afterwards.
fsDbInfo infoOf(const fmDBRecord* record) {
  fsDbInfo info;
  memcpy(&info, record->payload, sizeof info);
  return info;
}

// The bytes of fsDbInfo are stored exactly as they lie in memory, so changing its layout changes
// how existing files are read.
void putInfo(fmDBRecord* record, const fsDbInfo& info) { memcpy(record->payload, &info, sizeof info); }

// The fixed-width text fields, always NUL-terminated.
void setText(char* field, size_t width, const char* text) { snprintf(field, width, "%s", text != nullptr ? text : ""); }

void today(nfDate* date) { dateLocal(date); }

// The local buffer is copied into the returned string, so nothing points at it after the return. A
// date never set, such as the backup dates of a newly added file space, prints as "(none)".
std::string dateText(const nfDate& date) {
  if (dateIsZero(date)) return "(none)";
  char text[kDateTimeTextSize];
  return dateNfDateToString(&date, text);
}

}  // namespace

// A constructor has no return value, so a failed list allocation is left in lastCode, and
// fmDbFSDbInit refuses to go on without the list.
fmDbFilespaceDatabase::fmDbFilespaceDatabase(uint16_t maxKeySize, uint16_t recordSize)
    : cacheObject(recordSize, maxKeySize, kFilespaceStoreId, nullptr, 0), files(&localdb::cachePosixFileSystem()) {
  openedFiles = new_LinkedList(StandardFreeDestructor, 0);
  lastCode = openedFiles == nullptr ? kRcNoMemory : 0;
}

// Null selects the POSIX file system. The base cache is told as well, because recovery and saving
// use files while the store does its own access; the two must agree.
void fmDbFilespaceDatabase::setFileSystem(localdb::cacheFileSystem* fileSystem) {
  files = fileSystem != nullptr ? fileSystem : &localdb::cachePosixFileSystem();
  setCacheFileSystem(files);
}

// ---- initialisation ----

int fmDbFilespaceDatabase::fmDbFSDbInit(const char* dir, uint16_t reclaim, uint16_t save) {
  // A repeated call succeeds without looking at its arguments, so the directory and intervals of
  // the first successful call stay in force.
  if (initialised) return 0;
  dbDirectory = fmDbDirectory(dir);
  int rc = utBuildPath((dbDirectory + "/").c_str());
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_FSDB, "fmDbFSDbInit(): error creating path '%s', utBuildPath(): rc=%d .\n",
                dbDirectory.c_str(), rc);
    lastCode = rc;
    return rc;
  }
  // A single scratch record shared by the methods that write entries. Calling one of them destroys
  // what another has prepared here, so a record must be written before the next such call.
  recordBuffer = new (std::nothrow) fmDBRecord;
  if (recordBuffer == nullptr || openedFiles == nullptr) {
    lastCode = kRcNoMemory;
    return kRcNoMemory;
  }
  memset(&ctrl, 0, sizeof ctrl);
  memcpy(version, kFmDbVersion, 4);
  version[4] = 0;
  // A test switch that is on replaces the caller's interval.
  reclaimInterval = TEST_FMDBRECLAIMINTERVAL.on ? uint16_t(TEST_FMDBRECLAIMINTERVAL.value) : reclaim;
  saveInterval = TEST_FMDBSAVEINTERVAL.on ? uint16_t(TEST_FMDBSAVEINTERVAL.value) : save;
  lastUsedFsId = 0;
  numFilespaces = 0;
  initialised = true;
  return 0;
}

// ---- open and close ----

void fmDbFilespaceDatabase::writeCtrl() { dbSetCtrlRec(&ctrl, uint16_t(sizeof ctrl)); }

// lockHeld turns this into a no-op when the open was made without the lock, so the failure paths
// and fmDbFSDbClose can call it unconditionally.
void fmDbFilespaceDatabase::releaseOpenLock() {
  if (lockHeld) gtexUnlock(openLock);
  lockHeld = false;
}

// Joins the database if it is already open for this node, or if the name is null or empty; then
// only openCount rises and the other arguments have no effect. If another node's database is open,
// the call waits up to waitSeconds for its full close: with A opened twice, an open for B needs
// both closes of A. Each successful open must be paired with a fmDbFSDbClose.
int fmDbFilespaceDatabase::fmDbFSDbOpen(const char* node, int takeOpenLock, uint16_t waitSeconds, int forceRecovery) {
  if (!initialised) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_FSDB,
                "fmDbFSDbOpen(): Fatal error - database object hasn't been initialized .\n");
    return lastCode = -1;
  }
  // Held until openStep has finished, so two threads cannot both perform the first open. wait_for
  // gives it up while waiting, which is what lets fmDbFSDbClose run and clear openFlag.
  std::unique_lock<std::mutex> hold(openCloseMutex);
  if (openFlag && node != nullptr && node[0] != '\0' && nodeName != node) {
    // One node at a time: wait for the full close of the other node's.
    bool closed = closedCondition.wait_for(hold, std::chrono::seconds(waitSeconds), [&] { return !openFlag; });
    if (!closed) {
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_FSDB,
                  "fmDbFSDbOpen(): timed out waiting for the database of node '%s' to close before opening it for "
                  "node '%s' .\n",
                  nodeName.c_str(), node);
      return lastCode = kRcTimedOut;
    }
  }
  if (openFlag) {
    ++openCount;
    return 0;
  }
  return openStep(node, takeOpenLock, waitSeconds, forceRecovery, hold);
}

// The unnamed parameter is not used; it obliges the caller to have a lock on openCloseMutex at
// hand. The steps run in a fixed order: names, lock between processes, recovery check, dbOpen,
// control record. A failure after the lock is taken must release it and clear nameSet, so that the
// next open builds the names for its own node.
int fmDbFilespaceDatabase::openStep(const char* node, int takeOpenLock, uint16_t waitSeconds, int forceRecovery,
                                    std::unique_lock<std::mutex>&) {
  // An empty name can join an open database, but the first open needs a name to choose the file.
  if (node == nullptr || node[0] == '\0') {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_FSDB,
                "fmDbFSDbOpen(): Fatal error - A node name must be specified to open the database .\n");
    return lastCode = -1;
  }
  // Checked before the name becomes part of a file path and a lock name.
  if (fmDbCheckNodeName(node, "fmDbFSDbOpen", TR_FMDB_FSDB) != 0) return lastCode = -1;
  if (!nameSet) {
    nodeName = node;
    // Node N1 gives the file KvdFm__N1.FilespacesDB.KvdFmDb in the database directory.
    dbFileName = dbDirectory + "/" + "KvdFm__" + nodeName + ".FilespacesDB" + ".KvdFmDb";
    openLockName = std::string(kLockPrefix) + nodeName;
    setText(ctrl.names, sizeof ctrl.names, nodeName.c_str());
    // The lock object survives a close and is reused when the same node is opened again; another
    // node has another lock name and needs a new object.
    if (openLock != nullptr && lockNodeName != nodeName) {
      gtexDestroy(openLock);
      openLock = nullptr;
    }
    if (openLock == nullptr && gtexInit(&openLock, openLockName.c_str(), dbDirectory.c_str()) != 0) {
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_FSDB, "fmDbFSDbOpen(): Fatal error - unable to create mutex .\n");
      openLock = nullptr;
      return lastCode = -1;
    }
    lockNodeName = nodeName;
    nameSet = true;
  }
  if (takeOpenLock) {
    int rc = fmDbTakeOpenLock(openLock, openLockName.c_str(), waitSeconds, "fmDbFSDbOpen", TR_FMDB_FSDB);
    if (rc != 0) {
      // The lock was not obtained, so there is only the name to undo.
      nameSet = false;
      return lastCode = rc;
    }
    lockHeld = true;
  }
  // For failures before dbOpen has succeeded. Later ones go through failOpen, which closes the
  // store before the lock is released.
  auto fail = [&](int code) {
    releaseOpenLock();
    nameSet = false;
    return lastCode = code;
  };

  // Recovery is checked at the first open of each file in this object.
  if (openedFiles->FindItem(openedFiles, dbFileName.c_str(), bmDbListCmpCB) == nullptr) {
    char* copy = StrDup(dbFileName.c_str());
    if (copy == nullptr || openedFiles->InsertAtBottom(openedFiles, copy) == nullptr) {
      if (copy != nullptr) vltFree(copy, __FILE__, __LINE__);
      return fail(kRcNoMemory);
    }
    // Kept per file because openLockName is overwritten when another node is opened, while
    // saveDueFiles needs the lock of each file.
    lockNameOfFile[dbFileName] = openLockName;
    int force = forceRecovery == 1 || TEST_FMDBFORCEFSDBRECOVERY.on ? 1 : 0;
    // The test switch works once; resetting it keeps the next file from being forced too.
    TEST_FMDBFORCEFSDBRECOVERY.on = 0;
    int recovered = 0;
    int rc = bmDbCheckRecovery(dbFileName.c_str(), &recovered, force, files);
    if (rc != 0) {
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_FSDB, "fmDbFSDbOpen(): fmDbCheckRecovery(%s): returned %d.\n",
                  dbFileName.c_str(), rc);
      // Not done through fail, because here the caller gets -1 while lastCode keeps the code of
      // the recovery check.
      releaseOpenLock();
      nameSet = false;
      lastCode = rc;
      return -1;
    }
    // If the file-space file had to be recovered, the node's object database goes through recovery
    // as well, and the open fails if that does.
    if (recovered == 1 && recoverObjectsDb(nodeName.c_str()) != 0) return fail(-1);
  }

  // A store created new must find a zero record, not the last node's.
  fmDbCntrlRecord zero{};
  dbSetCtrlRec(&zero, uint16_t(sizeof zero));
  // dbOpen returns 0 for failure, unlike the calls around it, where 0 means success.
  if (dbOpen(dbFileName.c_str(), 0) == 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_FSDB, "fmDbFSDbOpen(): error opening database '%s', dbOpen(): result=%d.\n",
                dbFileName.c_str(), dbGetLastError());
    return fail(-1);
  }
  memcpy(&ctrl, dbGetCtrlRec(), sizeof ctrl);
  auto failOpen = [&](int code) {
    dbClose();
    return fail(code);
  };
  // Type 0 is the zero record set before dbOpen showing through, so the store is new and gets
  // filled. Any other type than the expected one means the file belongs to a different kind of
  // database.
  if (ctrl.dbType == 0) {
    if (fillNewStore() != 0) return failOpen(-1);
  } else if (ctrl.dbType != kFilespaceDbType) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_FSDB,
                "fmDbFSDbOpen(): Integrity check failed, unexpected db type of %d, expected %d (file spaces) .\n",
                int(ctrl.dbType), int(kFilespaceDbType));
    return failOpen(-1);
  } else {
    // Counter 0 is the last id given out and counter 1 the number of file spaces, the order
    // updateFSInfo writes them in.
    lastUsedFsId = ctrlCounter32(ctrl, 0);
    numFilespaces = ctrlCounter32(ctrl, 1);
    // A full close stores pid 0, so a value left here shows that the last holder ended early. The
    // open still goes on and only records this in cleanClose.
    if (ctrl.pid != 0) {
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_FSDB,
                  "fmDbFsDbOpen(): Previous process %d ended without closing the database '%s' .\n", int(ctrl.pid),
                  dbFileName.c_str());
      cleanClose = false;
    }
  }
  // Placed after the branches so that a freshly filled record is tested as well as one read from
  // the file.
  if (ctrl.magic != kFmDbMagic) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_FSDB,
                "fmDbFSDbOpen(): Integrity check failed, expected magic number of %x, got %x .\n", kFmDbMagic,
                ctrl.magic);
    return failOpen(-1);
  }
  today(&ctrl.lastAccessDate);
  // Marks the store as in use until the full close puts 0 back.
  ctrl.pid = uint32_t(getpid());
  setText(ctrl.names, sizeof ctrl.names, nodeName.c_str());
  writeCtrl();
  fmDbNoteFileOpen(dbFileName.c_str());
  // The object counts as open only from here, after every check has passed, so a failed open
  // leaves openFlag false.
  openCount = 1;
  openFlag = true;
  if (TR_FMDB_FSDB) trPrintf(__FILE__, __LINE__, "fmDbFSDbOpen(): database '%s' opened.\n", dbFileName.c_str());
  return lastCode = 0;
}

// Needs the store open already, since updateFSInfo writes an entry. That call sets lastCode to 0
// or to its error, which is what the final test reads.
int fmDbFilespaceDatabase::fillNewStore() {
  fmDbFillNewCtrlRecord(ctrl, kFilespaceDbType, kDbName, reclaimInterval, saveInterval);
  lastUsedFsId = 0;
  numFilespaces = 0;
  setText(ctrl.names, sizeof ctrl.names, nodeName.c_str());
  writeCtrl();
  updateFSInfo();
  return lastCode == 0 ? 0 : -1;
}

// Three opens take three closes: the count goes from 3 to 2 to 1, and the third call does the full
// close. The first two only store the counters. A non-zero force skips the counting and closes at
// once whatever the count, as the destructor needs; the second argument is ignored.
void fmDbFilespaceDatabase::fmDbFSDbClose(int force, int) {
  std::unique_lock<std::mutex> hold(openCloseMutex);
  if (!openFlag) return;
  if (openCount > 1 && force == 0) {
    --openCount;
    updateFSInfo();
    writeCtrl();
    return;
  }
  if (openCount > 0) --openCount;
  updateFSInfo();
  fmDbReclaimIfDue(*this, ctrl, "fmDbFSDbClose", TR_FMDB_FSDB);
  if (TEST_FMDBDUMPFSDB.on) dumpDatabase(".\\fsdbdump.out");
  // Has to be written before dbClose, while the control record can still reach the store; the next
  // open takes pid 0 as the sign of a complete close.
  ctrl.pid = 0;
  writeCtrl();
  fmDbFirstSave(*this, ctrl, dbFileName, *files, "fmDbFSDbClose", TR_FMDB_FSDB);
  dbClose();
  fmDbNoteFileClosed(dbFileName.c_str());
  openCount = 0;
  lastUsedFsId = 0;
  numFilespaces = 0;
  // Lets the next open build the names afresh, perhaps for another node.
  nameSet = false;
  openFlag = false;
  cleanClose = true;
  // Released only after dbClose, so that another process waiting for the lock does not open the
  // file while it is still being written. Waiting threads are woken after that and find openFlag
  // already false.
  releaseOpenLock();
  closedCondition.notify_all();
}

fmDbCntrlRecord* fmDbFilespaceDatabase::fmDbFSDbGetCntrlRecord() { return &ctrl; }

// ---- counters ----

void fmDbFilespaceDatabase::updateFSInfo() {
  // Keeps the two counters in two places: the global entry, with the last id in payload bytes 0 to
  // 3 and the count in bytes 4 to 7, and ctrl, from which openStep reads them back. ctrl is
  // changed in memory only, so the close paths call writeCtrl afterwards. This overwrites
  // recordBuffer and sets lastCode.
  std::lock_guard<std::recursive_mutex> hold(fsinfoMutex);
  fmDBRecord* r = recordBuffer;
  initEntry(r, fmDbGlobalInfo);
  memcpy(r->payload, &lastUsedFsId, 4);
  memcpy(r->payload + 4, &numFilespaces, 4);
  if (dbUpdEntry(kFmDbGlobalKey, r) != 0) {
    lastCode = dbGetLastError();
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_FSDB, "updateFSInfo(): error updating global info, db result=%d .\n",
                lastCode);
  } else {
    lastCode = 0;
  }
  setCtrlCounter32(ctrl, 0, lastUsedFsId);
  setCtrlCounter32(ctrl, 1, numFilespaces);
}

// Writes the record that leads from the new id to the name and moves the counters only once that
// has worked, so after a failed write the same id is tried again. With 7 as the last id, the new
// one is 8 under "::FSID::00000008". Returns 0 on failure.
uint32_t fmDbFilespaceDatabase::createNewFSID(const char* fsName) {
  if (fsName == nullptr || fsName[0] == '\0') return 0;
  std::lock_guard<std::recursive_mutex> hold(fsidMutex);
  uint32_t id = lastUsedFsId + 1;
  std::string key;
  fmDBRecord* r = recordBuffer;
  initEntry(r, fmDbFsidEntry);
  buildFSIDKey(id, &key, r);
  setText(reinterpret_cast<char*>(r->payload), sizeof r->payload, fsName);
  if (dbUpdEntry(key.c_str(), r) != 0) {
    lastCode = dbGetLastError();
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_FSDB, "createNewFSID(): database update failed, rc=%d .\n", lastCode);
    return 0;
  }
  lastUsedFsId = id;
  ++numFilespaces;
  updateFSInfo();
  return id;
}

// ---- add, update, delete ----

uint32_t fmDbFilespaceDatabase::fmDbFSDbAdd(const char* fsName, const char* fsType, char dirDelimiter,
                                            uint16_t codePage, uint64_t capacity, uint64_t occupancy,
                                            uint16_t fsInfoLength, const uint8_t* fsInfo) {
  // Adding a name that already exists returns its present id and changes nothing, so the call can
  // be repeated. Failure is reported as 0.
  std::string key;
  if (!buildFSKey(fsName, &key, nullptr)) return 0;
  // The size leaves out the terminator, so >= keeps one byte free for it: a name may have at most
  // kFmDbKeySize - 14 characters, 13 being taken by the prefix.
  if (key.size() >= kFmDbKeySize) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_FSDB, "fmDbFSDbAdd(): file space name of %d characters is too long .\n",
                int(strlen(fsName)));
    lastCode = 119;
    return 0;
  }
  std::lock_guard<std::recursive_mutex> hold(operationMutex);
  void* found = dbQueryEntry(key.c_str());
  // dbQueryEntry has three outcomes to keep apart: dbErrorRecord for a failed query, null for an
  // absent key, and otherwise the entry. Taking an error for an absent key would give an existing
  // file space a second id.
  if (found == dbErrorRecord) {
    lastCode = dbGetLastError();
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_FSDB, "fmDbFSDbAdd(): query failure, db result = %d .\n", lastCode);
    return 0;
  }
  if (found != nullptr) {
    const fmDBRecord* existing = static_cast<const fmDBRecord*>(found);
    if (entryValid(existing) && existing->entryType == fmDbFilespaceEntry) return infoOf(existing).fsId;
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_FSDB, "fmDbFSDbAdd(): query failure, db result = %d .\n", -1);
    lastCode = -1;
    return 0;
  }
  // Must come before the entry is prepared, because createNewFSID fills the same recordBuffer.
  uint32_t id = createNewFSID(fsName);
  if (id == 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_FSDB, "fmDbFSDbAdd(): error obtaining new fsid .\n");
    return 0;
  }
  fmDBRecord* r = recordBuffer;
  initEntry(r, fmDbFilespaceEntry);
  // The first call only checked the name and made the key; this one also notes the position of the
  // name in the entry.
  buildFSKey(fsName, &key, r);
  fsDbInfo info{};
  info.fsId = id;
  if (fsType != nullptr) setText(info.fsType, sizeof info.fsType, fsType);
  info.dirDelimiter = dirDelimiter;
  info.codePage = codePage;
  info.capacity = capacity;
  info.occupancy = occupancy;
  if (fsInfo != nullptr && fsInfoLength > 0) {
    // Longer data is cut to the field, and the length stored is that of the cut data.
    info.fsInfoLength = std::min<uint16_t>(fsInfoLength, sizeof info.fsInfo);
    memcpy(info.fsInfo, fsInfo, info.fsInfoLength);
  }
  putInfo(r, info);
  if (dbUpdEntry(key.c_str(), r) != 0) {
    lastCode = dbGetLastError();
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_FSDB, "fmDbFSDbAdd():  update failed, db result code=%d .\n", lastCode);
    return 0;
  }
  lastCode = 0;
  return id;
}

int fmDbFilespaceDatabase::fmDbFSDbUpdate(uint32_t fsId, uint16_t mask, const char* newName, const char* fsType,
                                          const char* dirDelimiter, const uint32_t* maxPathLength,
                                          const uint32_t* objectCount, const nfDate* date, const uint64_t* capacity,
                                          const uint64_t* occupancy, uint16_t fsInfoLength, const uint8_t* fsInfo) {
  // A field changes only if its mask bit is set and its pointer is not null, so a caller may pass
  // null for all the others. The main record is keyed by name, so the id is first resolved to the
  // current name. A rename touches both records: the entry moves to the new key and the id record
  // receives the new name.
  if (fsId == 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_FSDB, "fmDbFSDbUpdate(): Invalid fsid specified.\n");
    return lastCode = -1;
  }
  std::lock_guard<std::recursive_mutex> hold(operationMutex);
  char current[kFmDbKeySize];
  // fmdbFSDbGetFSName has already put its error into lastCode.
  if (fmdbFSDbGetFSName(fsId, current) == nullptr) return lastCode;
  std::string key;
  buildFSKey(current, &key, nullptr);
  void* found = dbQueryEntry(key.c_str());
  if (found == nullptr || found == dbErrorRecord || !entryValid(static_cast<fmDBRecord*>(found)) ||
      static_cast<fmDBRecord*>(found)->entryType != fmDbFilespaceEntry)
    return lastCode = kRcNotFound;
  fmDBRecord* r = recordBuffer;
  // Changes are made on a copy, so an update refused further down, such as a rename onto a taken
  // name, leaves the stored entry as it was.
  memcpy(r, found, sizeof *r);
  fsDbInfo info = infoOf(r);
  // A new name equal to the current one is not a rename; without this test it would be refused
  // below because its key exists.
  bool rename = (mask & fsUpdRename) && newName != nullptr && newName[0] != '\0' && strcmp(newName, current) != 0;
  std::string newKey;
  if (rename) {
    buildFSKey(newName, &newKey, nullptr);
    // Renaming onto another file space's name would drop one of the two.
    if (newKey.size() >= kFmDbKeySize || dbEntryExists(newKey.c_str())) {
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_FSDB, "fmDbFSDbUpdate(): Rename failed. \n");
      return lastCode = -1;
    }
  }
  if ((mask & fsUpdType) && fsType != nullptr && fsType[0] != '\0') setText(info.fsType, sizeof info.fsType, fsType);
  if ((mask & fsUpdInfo) && fsInfoLength != 0 && fsInfo != nullptr) {
    info.fsInfoLength = std::min<uint16_t>(fsInfoLength, sizeof info.fsInfo);
    // Clears the old bytes first: 4 new bytes over 10 old ones would otherwise leave 6 behind.
    memset(info.fsInfo, 0, sizeof info.fsInfo);
    memcpy(info.fsInfo, fsInfo, info.fsInfoLength);
  }
  // One date argument serves both fields, so with both bits set they receive the same value.
  if ((mask & fsUpdBackStart) && date != nullptr) info.backupStartDate = *date;
  if ((mask & fsUpdBackComplete) && date != nullptr) info.backupCompleteDate = *date;
  if ((mask & fsUpdOccupancy) && occupancy != nullptr) info.occupancy = *occupancy;
  if ((mask & fsUpdCapacity) && capacity != nullptr) info.capacity = *capacity;
  if ((mask & fsUpdDelimiter) && dirDelimiter != nullptr) info.dirDelimiter = *dirDelimiter;
  if ((mask & fsUpdMaxPath) && maxPathLength != nullptr) info.maxPathLength = *maxPathLength;
  if ((mask & fsUpdObjCount) && objectCount != nullptr) info.objectCount = *objectCount;
  putInfo(r, info);
  // The key components follow the name the entry ends up under.
  if (rename) buildFSKey(newName, &newKey, r);
  // The finished entry is stored under the old key first, and dbRenEntry then moves it to the new
  // one.
  if (dbUpdEntry(key.c_str(), r) != 0) return lastCode = dbGetLastError();
  if (!rename) return lastCode = 0;
  if (dbRenEntry(key.c_str(), newKey.c_str(), 0) != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_FSDB, "fmDbFSDbUpdate(): Rename failed. \n");
    return lastCode = -1;
  }
  // Taken after operationMutex, the same order as in fmDbFSDbDelete and in fmDbFSDbAdd through
  // createNewFSID. Taking them the other way round could deadlock two threads.
  std::lock_guard<std::recursive_mutex> ids(fsidMutex);
  std::string idKey;
  buildFSIDKey(fsId, &idKey, nullptr);
  void* idEntry = dbQueryEntry(idKey.c_str());
  if (idEntry == nullptr || idEntry == dbErrorRecord) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_FSDB, "fmDbFSDbUpdate(): Error locating db entry for fsid %d.\n",
                int(fsId));
    return lastCode = -1;
  }
  memcpy(r, idEntry, sizeof *r);
  // setText writes no further than the terminator, so the rest of a longer old name would
  // otherwise remain in the record.
  memset(r->payload, 0, sizeof r->payload);
  setText(reinterpret_cast<char*>(r->payload), sizeof r->payload, newName);
  if (dbUpdEntry(idKey.c_str(), r) != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_FSDB, "fmDbFSDbUpdate(): Error updating db entry for fsid %d.\n",
                int(fsId));
    return lastCode = -1;
  }
  return lastCode = 0;
}

// Both records are found before either is deleted, so a missing id record makes the call fail with
// the file space still in place. The count falls but lastUsedFsId stays, so a deleted id is not
// given out again.
int fmDbFilespaceDatabase::fmDbFSDbDelete(const char* fsName) {
  std::string key;
  if (!buildFSKey(fsName, &key, nullptr)) return lastCode = -1;
  std::lock_guard<std::recursive_mutex> hold(operationMutex);
  std::lock_guard<std::recursive_mutex> ids(fsidMutex);
  void* found = dbQueryEntry(key.c_str());
  if (found == nullptr || found == dbErrorRecord || !entryValid(static_cast<fmDBRecord*>(found)) ||
      static_cast<fmDBRecord*>(found)->entryType != fmDbFilespaceEntry)
    return lastCode = kRcNotFound;
  // Read before the deletion, as the id record can only be found through this value.
  uint32_t id = infoOf(static_cast<fmDBRecord*>(found)).fsId;
  std::string idKey;
  void* idEntry = buildFSIDKey(id, &idKey, nullptr) ? dbQueryEntry(idKey.c_str()) : nullptr;
  if (idEntry == nullptr || idEntry == dbErrorRecord) return lastCode = kRcNotFound;
  int rc = dbDelEntry(key.c_str());
  if (rc == 0) rc = dbDelEntry(idKey.c_str());
  if (rc != 0) return lastCode = rc;
  // The counter is unsigned, so lowering it from 0 would wrap to a huge number.
  if (numFilespaces > 0) --numFilespaces;
  updateFSInfo();
  return lastCode = 0;
}

// ---- lookups ----

int fmDbFilespaceDatabase::fmdbFSDbGetFSInfo(const char* fsName, fsDbInfo* info) {
  // An absent name gives kRcNotFound, while a failed query or an unusable entry gives -1.
  // fmDbFSDbQueryBegin depends on this difference to treat an unknown name as an empty answer.
  // Success leaves lastCode as it was.
  std::string key;
  if (!buildFSKey(fsName, &key, nullptr) || info == nullptr) return lastCode = -1;
  std::lock_guard<std::recursive_mutex> hold(operationMutex);
  void* found = dbQueryEntry(key.c_str());
  if (found == dbErrorRecord) {
    lastCode = dbGetLastError();
    return -1;
  }
  if (found == nullptr) return lastCode = kRcNotFound;
  const fmDBRecord* r = static_cast<const fmDBRecord*>(found);
  if (!entryValid(r) || r->entryType != fmDbFilespaceEntry) return lastCode = -1;
  *info = infoOf(r);
  return 0;
}

// The buffer must have room for kFmDbKeySize bytes, since its size is not passed. On failure the
// result is null and lastCode is kRcNotFound, whatever the cause.
char* fmDbFilespaceDatabase::fmdbFSDbGetFSName(uint32_t fsId, char* buffer) {
  std::string key;
  if (buffer == nullptr || !buildFSIDKey(fsId, &key, nullptr)) {
    lastCode = kRcNotFound;
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> hold(fsidMutex);
  void* found = dbQueryEntry(key.c_str());
  if (found == nullptr || found == dbErrorRecord || !entryValid(static_cast<fmDBRecord*>(found))) {
    lastCode = kRcNotFound;
    return nullptr;
  }
  const fmDBRecord* r = static_cast<const fmDBRecord*>(found);
  // The precision keeps the read inside the payload even if the stored text has no terminator.
  snprintf(buffer, kFmDbKeySize, "%.*s", int(sizeof r->payload), reinterpret_cast<const char*>(r->payload));
  return buffer;
}

// ---- queries ----

int fmDbFilespaceDatabase::queueQueryResult(fmQueryHandle* handle, int kind, int code, const char* name,
                                            const fsDbInfo* info) {
  // A queued entry owns its result until fmDbFSDbGetNextQueryResult hands it out. The name is
  // copied because callers may pass a temporary, as filespaceQueryCallback does. For the end
  // marker name and info are null and are not read.
  fmQueueEntry* entry = new (std::nothrow) fmQueueEntry{kind, code, nullptr};
  if (entry == nullptr) return kRcNoMemory;
  if (kind == kFmQueueResult) {
    entry->result = new (std::nothrow) fmDbFSQueryResults;
    char* copy = entry->result != nullptr ? StrDup(name) : nullptr;
    // copy is null both when the result and when the name could not be allocated; deleting a null
    // result does nothing.
    if (copy == nullptr) {
      delete entry->result;
      delete entry;
      return kRcNoMemory;
    }
    entry->result->fsName = copy;
    entry->result->fsInfo = *info;
  }
  int rc = handle->fifo->fifoQinsert(handle->fifo, entry);
  if (rc != 0) FSQueryFree(entry);
  return rc;
}

// arg holds the database object and then the query handle, in the order fmDbFSDbQueryBegin puts
// them. The walk also meets the id and global entries, which are passed over with 0 so that they
// do not count as errors.
int fmDbFilespaceDatabase::filespaceQueryCallback(const char* key, void* record, void* arg) {
  fmDbFilespaceDatabase* self = static_cast<fmDbFilespaceDatabase*>(static_cast<void**>(arg)[0]);
  fmQueryHandle* handle = static_cast<fmQueryHandle*>(static_cast<void**>(arg)[1]);
  const fmDBRecord* r = static_cast<const fmDBRecord*>(record);
  if (!entryValid(r) || r->entryType != fmDbFilespaceEntry) return 0;
  fsDbInfo info = infoOf(r);
  return self->queueQueryResult(handle, kFmQueueResult, 0, parseFSKey(key).c_str(), &info);
}

// Also the clean-up for entries nobody fetched. The end marker has no result, hence the inner
// test.
void fmDbFilespaceDatabase::FSQueryFree(void* item) {
  fmQueueEntry* entry = static_cast<fmQueueEntry*>(item);
  if (entry == nullptr) return;
  if (entry->result != nullptr) {
    vltFree(entry->result->fsName, __FILE__, __LINE__);
    delete entry->result;
  }
  delete entry;
}

// A name asks for one file space; null or an empty name asks for all. An unknown name is no error:
// the query starts and yields only its end. The answers are a snapshot, so later changes to the
// store do not show in them. The handle must be given to fmDbFSDbQueryEnd, while a null result
// means failure, with the code in lastCode.
fmQueryHandle* fmDbFilespaceDatabase::fmDbFSDbQueryBegin(const char* fsName) {
  fmQueryHandle* handle = new (std::nothrow) fmQueryHandle{nullptr, nullptr, kFmQueryFilespaces, nullptr};
  if (handle != nullptr) handle->fifo = newfifoObject();
  if (handle == nullptr || handle->fifo == nullptr) {
    delete handle;
    lastCode = kRcNoMemory;
    return nullptr;
  }
  // Every answer is queued before the caller takes the first: no limit.
  handle->fifo->fifoQchangeMaxQSize(handle->fifo, INT32_MAX - handle->fifo->fifoQreturnMaxQSize(handle->fifo));
  if (fsName != nullptr) handle->name = StrDup(fsName);
  // Keeps this walk apart from other queries and from dumpDatabase, which takes the same mutex.
  std::lock_guard<std::recursive_mutex> hold(walkMutex);
  int rc = 0;
  if (fsName != nullptr && fsName[0] != '\0') {
    fsDbInfo info;
    int found = fmdbFSDbGetFSInfo(fsName, &info);
    if (found == 0) {
      rc = queueQueryResult(handle, kFmQueueResult, 0, fsName, &info);
    } else if (found != kRcNotFound) {
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_FSDB, "fmDbFSDbQueryBegin(): fmdbFSDbGetFSInfo: rc=%d .\n", found);
      rc = found;
    }
  } else {
    void* arg[2] = {this, handle};
    rc = dbQuery(filespaceQueryCallback, nullptr, arg);
    if (rc != 0) trLogPrintf(__FILE__, __LINE__, TR_FMDB_FSDB, "fmDbFSDbQueryBegin(): dbQuery: rc=%d .\n", rc);
  }
  // Goes in behind the answers, so a query without a match holds this entry alone.
  if (rc == 0) rc = queueQueryResult(handle, kFmQueueEnd, kRcEnd, nullptr, nullptr);
  if (rc != 0) {
    lastCode = rc;
    // Frees the handle along with the answers queued so far.
    fmDbFSDbQueryEnd(handle);
    return nullptr;
  }
  return handle;
}

// Each result passes to the caller, who must release it with fmDbFSDbFree. At the end the call
// returns kRcEnd with a null result, and does so again if repeated.
int fmDbFilespaceDatabase::fmDbFSDbGetNextQueryResult(fmQueryHandle* handle, fmDbFSQueryResults** result) {
  if (handle == nullptr || result == nullptr) return 109;
  *result = nullptr;
  // All answers are queued already; once the end is taken it is kept.
  void* item = nullptr;
  fifoQFlushing(handle->fifo, &item);
  fmQueueEntry* entry = static_cast<fmQueueEntry*>(item);
  if (entry == nullptr) return kRcEnd;
  int code = entry->code;
  if (entry->kind == kFmQueueResult) {
    *result = entry->result;
    entry->result = nullptr;
    code = 0;
  } else if (entry->kind == kFmQueueEnd) {
    code = kRcEnd;
    // The marker belongs to the queue again, so this path returns before the delete below;
    // fmDbFSDbQueryEnd frees it.
    handle->fifo->fifoQpush(handle->fifo, entry, 1);
    return code;
  }
  delete entry;
  return code;
}

void fmDbFilespaceDatabase::fmDbFSDbFree(fmDbFSQueryResults* result) {
  if (result == nullptr) return;
  vltFree(result->fsName, __FILE__, __LINE__);
  delete result;
}

// Drains what is left in the queue, including the end marker, so a caller may stop reading early.
// Results already handed out are not touched and must be freed separately.
void fmDbFilespaceDatabase::fmDbFSDbQueryEnd(fmQueryHandle* handle) {
  if (handle == nullptr) return;
  for (;;) {
    void* item = nullptr;
    fifoQFlushing(handle->fifo, &item);
    if (item == nullptr) break;
    FSQueryFree(item);
  }
  deletefifoObject(handle->fifo);
  if (handle->name != nullptr) vltFree(handle->name, __FILE__, __LINE__);
  delete handle;
}

// Does the work of fmDbFSDbFree in the void* form that new_LinkedList takes.
void fmDbFilespaceDatabase::FSListDestructor(void* item) {
  fmDbFSQueryResults* result = static_cast<fmDbFSQueryResults*>(item);
  if (result == nullptr) return;
  vltFree(result->fsName, __FILE__, __LINE__);
  delete result;
}

// The results move into the list uncopied, and FSListDestructor frees them with it. The loop ends
// well only with kRcEnd; after any other code the partial list is thrown away and null returned,
// so a caller does not mistake part of the file spaces for all. A store without file spaces gives
// an empty list, not null.
LinkedList_t* fmDbFilespaceDatabase::fmDbFsDbLoadFSList() {
  fmQueryHandle* handle = fmDbFSDbQueryBegin(nullptr);
  LinkedList_t* list = handle != nullptr ? new_LinkedList(FSListDestructor, 0) : nullptr;
  int rc = list == nullptr ? -1 : 0;
  while (rc == 0) {
    fmDbFSQueryResults* result = nullptr;
    rc = fmDbFSDbGetNextQueryResult(handle, &result);
    if (rc == 0 && list->InsertAtBottom(list, result) == nullptr) {
      fmDbFSDbFree(result);
      rc = kRcNoMemory;
    }
  }
  fmDbFSDbQueryEnd(handle);
  if (rc != kRcEnd) {
    delete_LinkedList(list);
    lastCode = -1;
    return nullptr;
  }
  return list;
}

// ---- the node's object database ----

int fmDbFilespaceDatabase::recoverObjectsDb(const char* node) {
  // The object database has a lock of its own, separate from the open lock of the file spaces that
  // openStep may be holding, and recovery runs only while that lock is held. A failure to get it
  // is returned and makes the open fail.
  if (fmDbCheckNodeName(node, "recoverObjectsDb", TR_FMDB_FSDB) != 0) return -1;
  std::string file = fmDbObjectFileName(dbDirectory, node, 0, nullptr);
  std::string lockName = fmDbObjectLockName(node, 0, nullptr);
  gtex* lock = nullptr;
  int rc = gtexInit(&lock, lockName.c_str(), dbDirectory.c_str());
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_FSDB, "recoverObjectsDb(): gtexInit(%s): rc=%d .\n", lockName.c_str(), rc);
    return rc;
  }
  rc = gtexLock(lock, kObjLockWait);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_FSDB, "recoverObjectsDb(): gtexLock(%s): rc=%d .\n", lockName.c_str(), rc);
    gtexDestroy(lock);
    return rc;
  }
  int recovered = 0;
  // The 1 forces the recovery, which openStep does for the file-space file only on request.
  rc = bmDbCheckRecovery(file.c_str(), &recovered, 1, files);
  if (rc != 0)
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_FSDB, "recoverObjectsDb(): fmDbCheckRecovery(%s): rc=%d .\n", file.c_str(),
                rc);
  gtexUnlock(lock);
  gtexDestroy(lock);
  return rc;
}

// ---- dump ----

int fmDbFilespaceDatabase::dumpFSDBCallback(const char* key, void* record, void* arg) {
  FILE* out = static_cast<FILE*>(arg);
  const fmDBRecord* r = static_cast<const fmDBRecord*>(record);
  fprintf(out, "Key: %s\n   Entry type         : %u\n", key, unsigned(r->entryType));
  // The payload of an entry with a bad header is not interpreted, but its key and type are still
  // shown and the dump goes on.
  if (!entryValid(r)) {
    fprintf(out, "   (entry header not valid)\n\n");
    return 0;
  }
  if (r->entryType == fmDbGlobalInfo) {
    uint32_t last, count;
    memcpy(&last, r->payload, 4);
    memcpy(&count, r->payload + 4, 4);
    fprintf(out, "   Last used fsid     : %u\n   Number of fs       : %u\n", last, count);
  } else if (r->entryType == fmDbFsidEntry) {
    fprintf(out, "   Fsid               : %u\n   Filespace name     : %.*s\n", parseFSIDKey(key),
            int(sizeof r->payload), reinterpret_cast<const char*>(r->payload));
  } else if (r->entryType == fmDbFilespaceEntry) {
    fsDbInfo i = infoOf(r);
    // The 64-bit sizes are printed as their upper and lower 32-bit halves, not as decimals: an
    // occupancy of 4294967301 appears as 1.5.
    fprintf(out,
            "   Filespace name     : %s\n   Fsid               : %u\n   Filespace type     : %.32s\n"
            "   Dir delimiter      : %c\n   Code page          : %u\n   Max path length    : %u\n"
            "   Object count       : %u\n   Occupancy          : %u.%u\n   Capacity           : %u.%u\n"
            "   Backup start       : %s\n   Backup complete    : %s\n   Info length        : %u\n",
            parseFSKey(key).c_str(), i.fsId, i.fsType, i.dirDelimiter != '\0' ? i.dirDelimiter : ' ',
            unsigned(i.codePage), i.maxPathLength, i.objectCount, unsigned(i.occupancy >> 32),
            unsigned(i.occupancy), unsigned(i.capacity >> 32), unsigned(i.capacity),
            dateText(i.backupStartDate).c_str(), dateText(i.backupCompleteDate).c_str(), unsigned(i.fsInfoLength));
  }
  fprintf(out, "\n");
  return 0;
}

// The heading comes from ctrl in memory and the entries from the store, so with the store closed
// only the heading is written.
void fmDbFilespaceDatabase::dumpDatabase(const char* fileName) {
  FILE* out = fmDbOpenDumpFile(fileName, "dumpDatabase", TR_FMDB_FSDB);
  if (out == nullptr) return;
  char bitmap[33];
  // Each byte gives two digits, and the terminator is overwritten by the next byte: 0x0A followed
  // by 0xFF gives "0AFF". Sixteen bytes need 32 characters and one terminator, hence the 33.
  for (int i = 0; i < 16; ++i) snprintf(bitmap + 2 * i, 3, "%02X", ctrl.funcBitmap[i]);
  char interval[32];
  if (ctrl.saveInterval == 0)
    snprintf(interval, sizeof interval, "0 (always save)");
  else
    snprintf(interval, sizeof interval, "%u day(s)", unsigned(ctrl.saveInterval));
  fprintf(out,
          "\n\nBlink Manager Filespace Database Dump\n\n"
          "   Database name      : %.64s\n   Platform           : %.34s\n   Version            : %d.%d.%d.%d.%d\n"
          "   Magic              : %08X\n   Function bitmap    : %s\n   Node               : %.128s\n"
          "   Number of fs       : %u\n   Last used fsid     : %u\n   Reclaim interval   : %u day(s)\n"
          "   Last reclaim       : %s\n   Save interval      : %s\n   Last save          : %s\n"
          "   Last access        : %s\n\n",
          ctrl.dbName, ctrl.platform, ctrl.version[0], ctrl.version[1], ctrl.version[2], ctrl.version[3],
          ctrl.version5, ctrl.magic, bitmap, ctrl.names, ctrlCounter32(ctrl, 1), ctrlCounter32(ctrl, 0),
          unsigned(ctrl.reclaimInterval), dateText(ctrl.lastReclaimDate).c_str(), interval,
          dateText(ctrl.lastSaveDate).c_str(), dateText(ctrl.lastAccessDate).c_str());
  if (dbIsOpen()) {
    std::lock_guard<std::recursive_mutex> hold(walkMutex);
    dbQuery(dumpFSDBCallback, nullptr, out);
  }
  fclose(out);
}

// ---- destruction ----

void fmDbFilespaceDatabase::saveDueFiles() {
  // Covers every file opened during the object's life, including those of nodes closed long
  // before, not just the last one.
  for (llNode_t* n = openedFiles->GetNextItem(openedFiles, nullptr); n != nullptr;
       n = openedFiles->GetNextItem(openedFiles, n)) {
    const char* file = static_cast<const char*>(n->data);
    // Another process may have the file open meanwhile: hold its lock.
    gtex* lock = nullptr;
    auto lockName = lockNameOfFile.find(file);
    // If the lock stays taken for the whole wait, someone else is using the file, so it is passed
    // over instead of holding up the destructor.
    if (lockName != lockNameOfFile.end() && gtexInit(&lock, lockName->second.c_str(), dbDirectory.c_str()) == 0 &&
        gtexLock(lock, 2) != 0) {
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_FSDB, "~fmDbFilespaceDatabase(): '%s' is in use; it is not saved now.\n",
                  file);
      gtexDestroy(lock);
      continue;
    }
    fmDbSaveIfDue(*this, file, kFilespaceDbType, saveInterval, *files, "~fmDbFilespaceDatabase", TR_FMDB_FSDB);
    if (lock != nullptr) {
      gtexUnlock(lock);
      gtexDestroy(lock);
    }
  }
}

// The order matters. An open store is closed by force first, which also releases openLock before
// saveDueFiles asks for the locks by name. The list is deleted only after that walk. Without a
// successful fmDbFSDbInit there is no directory or save interval to work with, so the saving is
// skipped.
fmDbFilespaceDatabase::~fmDbFilespaceDatabase() {
  if (openFlag) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_FSDB,
                "~fmDbFilespaceDatabase(): database open, open count=%d, forcing close.\n", int(openCount));
    fmDbFSDbClose(1, 0);
  }
  if (openedFiles != nullptr && initialised) saveDueFiles();
  delete_LinkedList(openedFiles);
  if (openLock != nullptr) gtexDestroy(openLock);
  delete recordBuffer;
}
