/*
 * Sets up the repository's databases in a staging directory and hands the object database to one
 * caller at a time. The constructors go through build, which checks the directories, initialises
 * the databases and the policy enforcer and loads the sign-on password. Failures are kept as one
 * result per part, and getInitResult returns the first. Work on a node's objects runs between
 * ObjDbLockAndOpen and ObjDbUnlock, with the database left open for the next caller.
 * fmGetOrCreateOwner looks the shared owner up in the server's anchor and builds it on demand.
 */
#include "common/repository/vsfm.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "common/comm/logon.h"
#include "common/core/bounded_copy.h"
#include "common/core/secure_wipe.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/policy_enforcer.h"
#include "common/repository/fm_db_filespace.h"
#include "common/repository/node_proxy_db.h"
#include "common/repository/object_db.h"
#include "common/repository/repository_constants.h"
#include "common/vserver/virtual_server.h"

using namespace repository;

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcBadParameter = 109;
constexpr int kRcUnsafeDirectory = 106;  // the staging directory cannot be trusted

// Guards the making of the one owner of the process.
std::mutex creationMutex;

}  // namespace

namespace repository {

int fmCheckOwnDirectory(const std::string& dir) {
  // An existing entry is no error here, because the checks below judge whatever carries the name.
  if (mkdir(dir.c_str(), kStagingDirMode) != 0 && errno != EEXIST) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB, "VSFM cannot create the directory '%s', errno=%d\n",
                dir.c_str(), errno);
    return kRcUnsafeDirectory;
  }
  // The checks use the opened descriptor, so they all look at one and the same object; O_NOFOLLOW
  // makes a symbolic link as the last part of the path fail. Others may read but not write: 0755
  // passes, 0775 does not.
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  bool safe = fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
              (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  if (fd >= 0) close(fd);
  if (!safe) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB,
                "VSFM will not use '%s': it is not a directory of this user that only the user "
                "can write\n",
                dir.c_str());
    return kRcUnsafeDirectory;
  }
  return 0;
}

}  // namespace repository

void vssGetStagingDir(DccVirtualServerSession* /*sess*/, char* out, size_t size,
                      const char* altStagingDir) {
  if (out == nullptr || size == 0) return;
  std::string name;
  if (altStagingDir != nullptr && altStagingDir[0] != '\0') {
    // Joined without a separator, so the alternative acts as a prefix of the name.
    name = std::string(altStagingDir) + kStagingDirName;
    // An alternative that cannot be made falls back to the staging name.
    if (mkdir(name.c_str(), kStagingDirMode) != 0 && errno != EEXIST) name = kStagingDirName;
  } else {
    name = kStagingDirName;
  }
  core::copyBounded(out, size, name.c_str());
}

VSFM::VSFM() { build(nullptr); }

VSFM::VSFM(const char* altStagingDir) { build(altStagingDir); }

void VSFM::build(const char* altStagingDir) {
  // Allocation failure leaves a null pointer, which becomes a result code below. The objects are
  // made before the directory check, and the destructor frees them even if build returns early.
  nodeProxyDb = new (std::nothrow) fmDbNodeProxyDatabase(kFmDbKeySize, kFmDbRecordSize);
  filespaceDb = new (std::nothrow) fmDbFilespaceDatabase(kFmDbKeySize, kFmDbRecordSize);
  objectDb = new (std::nothrow) fmDbObjectDatabase(kFmDbKeySize, kFmDbRecordSize);
  char dir[4096] = {};
  vssGetStagingDir(nullptr, dir, sizeof dir, altStagingDir);
  stagingDirName = dir;
  openNode[0] = '\0';
  if (TR_FMDB) trPrintf(__FILE__, __LINE__, "FMDB directory [%s]\n", dir);
  // Neither directory is used unless it is the user's own.
  int dirRc = fmCheckOwnDirectory(stagingDirName);
  if (dirRc == 0) dirRc = fmCheckOwnDirectory(fmDbDirectory(dir));
  if (dirRc != 0) {
    // All parts report the directory's code, and returning here means that no database is
    // initialised and no password loaded.
    nodeProxyDbResult = filespaceDbResult = objectDbResult = policyEnforcerResult = dirRc;
    return;
  }
  nodeProxyDbResult = nodeProxyDb == nullptr
                          ? kRcNoMemory
                          : nodeProxyDb->fmDbNodeProxyDbInit(dir, kOwnerReclaimDays, kOwnerSaveDays);
  filespaceDbResult = filespaceDb == nullptr
                          ? kRcNoMemory
                          : filespaceDb->fmDbFSDbInit(dir, kOwnerReclaimDays, kOwnerSaveDays);
  objectDbResult = objectDb == nullptr ? kRcNoMemory
                                       : objectDb->fmDbObjDbInit(dir, kOwnerReclaimDays, kOwnerSaveDays);
  if (objectDbResult == 0) {
    // The object database reads node, policy and file-space data through the
    // owner's own databases.
    if (nodeProxyDbResult == 0 && filespaceDbResult == 0)
      objectDb->fmDbObjDbShareDatabases(nodeProxyDb, filespaceDb);
    // The enforcer works on the object database, so it is built only when that one came up;
    // otherwise it takes over the same code.
    policyEnforcer = new (std::nothrow) DccPolicyEnforcer(dsVirtualServerDb, objectDb);
    policyEnforcerResult = policyEnforcer == nullptr ? kRcNoMemory : 0;
  } else {
    policyEnforcerResult = objectDbResult;
  }
  // Its outcome enters none of the results: without a usable password file the owner still
  // initialises.
  loadPassword();
}

void VSFM::loadPassword() {
  std::string path = stagingDirName + "/" + kRepositoryPasswordFile;
  // O_NONBLOCK keeps the open from hanging if the name belongs to a FIFO, which the regular-file
  // test then turns away.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB,
                "VSFM found no repository password file '%s': every sign-on is refused\n",
                path.c_str());
    return;
  }
  struct stat st {};
  // Stricter than the directory check: any group or other permission disqualifies the file, so
  // 0600 passes and 0640 does not.
  bool usable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
  // Room for the longest password, a CR LF pair and the closing zero. The read leaves the last
  // byte alone, so the text is terminated, and a longer line still shows up as too long.
  char text[kRepositoryPasswordMax + 3] = {};
  ssize_t got = usable ? read(fd, text, sizeof text - 1) : -1;
  close(fd);
  if (!usable || got < 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB,
                "VSFM ignores the repository password file '%s': it must be a regular file of "
                "this user without group or other permissions\n",
                path.c_str());
    core::secureWipe(text, sizeof text);
    return;
  }
  size_t length = strcspn(text, "\r\n");
  // Accepts a line that ends at the end of the file, with LF or with CR LF: "secret" gives length
  // 6 with 6, 7 or 8 bytes read. Text after the line end, or a zero byte inside the line, fails
  // all three tests.
  bool oneLine = length == static_cast<size_t>(got) ||
                 (text[length] == '\n' && length + 1 == static_cast<size_t>(got)) ||
                 (text[length] == '\r' && text[length + 1] == '\n' &&
                  length + 2 == static_cast<size_t>(got));
  if (length == 0 || length > kRepositoryPasswordMax || !oneLine) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB,
                "VSFM ignores the repository password file '%s': it must hold one line of 1 to "
                "%zu bytes\n",
                path.c_str(), kRepositoryPasswordMax);
    core::secureWipe(text, sizeof text);
    return;
  }
  text[length] = '\0';
  sessSetSnapshotManagerPassword(text);
  core::secureWipe(text, sizeof text);
  // Remembers that this object set the process-wide password, so that the destructor clears only
  // what it loaded.
  passwordSet = true;
}

VSFM::~VSFM() {
  // Users go before what they use: the enforcer holds the object database, which in turn may read
  // through the other two.
  delete policyEnforcer;
  policyEnforcer = nullptr;
  delete objectDb;
  delete filespaceDb;
  delete nodeProxyDb;
  if (passwordSet) sessClearSnapshotManagerPassword();
}

int VSFM::getInitResult() const {
  // The order of the list decides which code is reported when several parts failed.
  for (int rc : {nodeProxyDbResult, filespaceDbResult, objectDbResult, policyEnforcerResult})
    if (rc != 0) return rc;
  return 0;
}

// On 0 the caller holds objectDbMutex and must call ObjDbUnlock from the same thread; on any other
// result the lock is not held. While holding it, do not call ObjDbClose or openNodeName, which
// take the same mutex.
int VSFM::ObjDbLockAndOpen(const char* node) {
  if (node == nullptr || node[0] == '\0') {
    if (TR_FMDB)
      trPrintf(__FILE__, __LINE__, "Return from ObjDbLockAndOpendatabase for node: '%s', rc: %d\n",
               node != nullptr ? node : "", kRcBadParameter);
    return kRcBadParameter;
  }
  if (objectDb == nullptr) return kRcNoMemory;
  objectDbMutex.lock();
  // With A open, a call for A goes straight through, while a call for B closes A first. Clearing
  // openNode before the new open keeps the record true if that open fails.
  if (openNode[0] != '\0' && strcmp(openNode, node) != 0) {
    if (TR_FMDB)
      trPrintf(__FILE__, __LINE__,
               "ObjDbLockAndOpen closing database for node '%s' and reopening it for node '%s'\n",
               openNode, node);
    objectDb->fmDbObjDbClose(0, 0);
    openNode[0] = '\0';
  }
  if (openNode[0] == '\0') {
    int rc = objectDb->fmDbObjDbOpen(node, "", 1, 0, kOpenWaitSeconds, 0);
    if (rc != 0) {
      if (TR_FMDB)
        trPrintf(__FILE__, __LINE__, "Failed to open backup objects database for node %s, rc =%d\n",
                 node, rc);
      objectDbMutex.unlock();
      return rc;
    }
    core::copyBounded(openNode, sizeof openNode, node);
    if (TR_FMDB)
      trPrintf(__FILE__, __LINE__, "Opened successfully backup objectsdatabase for node %s\n", node);
  }
  return 0;
}

int VSFM::ObjDbUnlock() {
  // Only the lock is given up; the node stays open, which spares the next call for it a reopen.
  objectDbMutex.unlock();
  return 0;
}

int VSFM::ObjDbClose() {
  // Waits until the current holder unlocks, so the database is not closed under it.
  std::lock_guard<std::mutex> hold(objectDbMutex);
  if (openNode[0] != '\0' && objectDb != nullptr) {
    objectDb->fmDbObjDbClose(0, 0);
    openNode[0] = '\0';
  }
  return 0;
}

std::string VSFM::openNodeName() {
  // The string is copied while the lock is held, so it cannot mix two names.
  std::lock_guard<std::mutex> hold(objectDbMutex);
  return openNode;
}

VSFM* VSFM::fmGetOrCreateOwner() {
  // Held over both the lookup and the creation; otherwise two callers could each find the slot
  // empty and build an owner.
  std::lock_guard<std::mutex> hold(creationMutex);
  if (GvsAnchorP != nullptr) {
    if (auto* owner = static_cast<VSFM*>(GvsAnchorP->get(kOwnerAnchorSlot))) return owner;
  }
  DccVirtualServer* server = DccVirtualServer::theVirtualServer.load();
  if (server == nullptr || GvsAnchorP == nullptr) return nullptr;
  auto* owner = new (std::nothrow) VSFM();
  if (owner == nullptr) return nullptr;
  // The owner is handed over and returned even if parts of it failed, so callers need
  // getInitResult to know its state.
  server->vsSetRepositoryOwner(owner);
  return owner;
}
