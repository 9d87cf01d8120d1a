#include "common/localdb/backup_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/backup/backup_spec.h"
#include "common/localdb/localdb_constants.h"
#include "common/messages/log_files.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/txn_block.h"
#include "common/platform/file_hooks.h"
#include "common/platform/files.h"
#include "common/platform/threads.h"

namespace {

constexpr char kCacheDirName[] = ".KvdCacheDir";
constexpr char kCacheBase[] = "KvdCache";
constexpr char kCacheExt[] = "kvdDB";
constexpr int kStatusExamined = 98;
constexpr int kStatusContinue = 140;
constexpr int kWalkStop = localdb::kDbWalkStop;

template <typename T>
void put(uint8_t* image, size_t offset, T value) {
  memcpy(image + offset, &value, sizeof value);
}
template <typename T>
T get(const uint8_t* image, size_t offset) {
  T value;
  memcpy(&value, image + offset, sizeof value);
  return value;
}

// The directory with a trailing "/" into out (size bytes): false when it
// does not fit.
bool withSlash(const char* dir, char* out, size_t size) {
  size_t length = strlen(dir);
  bool slash = length > 0 && dir[length - 1] == '/';
  int n = snprintf(out, size, "%s%s", dir, slash ? "" : "/");
  return n > 0 && size_t(n) < size;
}

// Checks that the cache directory is a real directory of this user, never
// through a symbolic link: 0, or 701 with a logged line.
int checkCacheDir(const char* dir) {
  struct stat st;
  if (lstat(dir, &st) != 0) {
    trLogDiagMsg(__FILE__, __LINE__, TR_BACACHE, "baCache: cache directory '%s': lstat errno %d.\n",
                 dir, errno);
    return 701;
  }
  const char* why = nullptr;
  if (S_ISLNK(st.st_mode))
    why = "is a symbolic link";
  else if (!S_ISDIR(st.st_mode))
    why = "is not a directory";
  else if (st.st_uid != geteuid())
    why = "is owned by another user";
  if (why == nullptr) {
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened;
    if (fd < 0 || fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev ||
        opened.st_ino != st.st_ino)
      why = "changed while it was checked";
    if (fd >= 0) close(fd);
  }
  if (why != nullptr) {
    trLogDiagMsg(__FILE__, __LINE__, TR_BACACHE, "baCache: cache directory '%s' %s, refused.\n",
                 dir, why);
    return 701;
  }
  return 0;
}

// How long the creation of a cache waits for another run's clean-up of its
// directory, and the pauses between two looks (growing to the longest).
constexpr long kDirLockWaitUs = 10L * 1000 * 1000;
constexpr long kDirLockFirstPauseUs = 100;
constexpr long kDirLockLongestPauseUs = 20000;

// Removes the caches of dir that no process holds: a live cache keeps its
// exclusive flock for as long as it is open. The clean-up holds the
// directory's lock exclusively, and a run that creates its cache holds it
// shared until the new file is locked: a file between its creation and its
// lock is never taken for a leftover. While another run creates its cache
// the clean-up is left to a later run.
void removeLeftoverCaches(const char* dir) {
  int dirFd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) return;
  if (flock(dirFd, LOCK_EX | LOCK_NB) != 0) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_BACACHE,
                                  "baCache: '%s' is in use by another run (errno %d); no clean-up "
                                  "now.\n",
                                  dir, errno);
    close(dirFd);
    return;
  }
  DIR* listing = fdopendir(dirFd);
  if (listing == nullptr) {
    close(dirFd);
    return;
  }
  char pattern[64];
  snprintf(pattern, sizeof pattern, "%s__*.%s", kCacheBase, kCacheExt);
  while (dirent* entry = readdir(listing)) {
    if (fnmatch(pattern, entry->d_name, 0) != 0) continue;
    int fd = openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat held, named;
    // The name is removed only while it still names the file whose lock
    // this process holds, so a cache made under that name since is kept.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      int rc = unlinkat(dirFd, entry->d_name, 0);
      TRACE_Fkt(__FILE__, __LINE__)(TR_BACACHE, "baCache: removed leftover cache '%s%s': rc=%d\n",
                                    dir, entry->d_name, rc);
    }
    close(fd);
  }
  closedir(listing);
}

// Holds the cache directory's lock shared (see removeLeftoverCaches) for its
// life, once had: the lock is waited for at most kDirLockWaitUs. A file
// system without such locks has no clean-up that could take it exclusively
// either, and the creation goes on without it.
class CreationLock {
 public:
  explicit CreationLock(const char* dir)
      : fd(open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {
    if (fd < 0) return;
    long waitedUs = 0;
    long pauseUs = kDirLockFirstPauseUs;
    while (flock(fd, LOCK_SH | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        TRACE_Fkt(__FILE__, __LINE__)(TR_BACACHE, "baCache: '%s' cannot be locked: errno %d.\n",
                                      dir, errno);
        return;
      }
      if (waitedUs >= kDirLockWaitUs) {
        trLogDiagMsg(__FILE__, __LINE__, TR_BACACHE,
                     "baCache: cache directory '%s' stayed locked by another run's clean-up.\n",
                     dir);
        timedOut = true;
        return;
      }
      usleep(useconds_t(pauseUs));
      waitedUs += pauseUs;
      pauseUs = pauseUs * 2 < kDirLockLongestPauseUs ? pauseUs * 2 : kDirLockLongestPauseUs;
    }
  }
  ~CreationLock() {
    if (fd >= 0) close(fd);
  }
  CreationLock(const CreationLock&) = delete;
  CreationLock& operator=(const CreationLock&) = delete;

  bool timedOut = false;

 private:
  int fd;
};

}  // namespace

namespace localdb {
void (*baCacheCreatedHook)(const char* fileName) = nullptr;
}  // namespace localdb

uint32_t baCacheRecord::flags() const { return get<uint32_t>(bytes, 0); }
uint64_t baCacheRecord::value() const { return get<uint64_t>(bytes, 4); }
Attrib baCacheRecord::attrib() const { return baImageToAttrib(bytes + 12); }

void baAttribToImage(const Attrib& a, uint8_t* p) {
  memset(p, 0, localdb::kBaAttribImageSize);
  p[0] = a.os;
  p[1] = a.fs;
  p[2] = a.client;
  put(p, 3, a.size);
  put(p, 11, a.type);
  // 13: the class pointer's slot stays zero.
  put(p, 17, a.mgmtClass);
  put(p, 21, a.copyGroup);
  memcpy(p + 25, &a.insDate, sizeof(nfDate));
  p[32] = uint8_t(a.inclExcl | (a.ruleKind << 3) | (a.oldFormat << 6));
  put(p, 33, a.flags);
  p[35] = a.build;
  p[36] = a.mod;
  put(p, 37, a.attrOnly);
  const AttribDep& d = a.dep;
  p[41] = d.depVersion;
  memcpy(p + 42, d.depPad, 3);
  const uint32_t words[] = {d.inode, d.mode,    d.uid,         d.gid,  d.mtime,
                            d.ctime, d.aclSize, d.depReserved, d.atime};
  for (size_t i = 0; i < 9; ++i) put(p, 45 + 4 * i, words[i]);
  put(p, 81, d.allocKB);
  put(p, 89, d.altSize);
  put(p, 97, d.altChecksum);
  put(p, 101, d.depReserved2);
  memcpy(p + 105, d.depBytes, 28);
  put(p, 133, d.aclChecksum);
  put(p, 137, d.rdevMajor);
  put(p, 141, d.rdevMinor);
  p[145] = d.extAttr;
  put(p, 146, d.fileTag1);
  put(p, 148, d.fileTag2);
  put(p, 150, d.xattrSize);
  put(p, 158, d.xattrChecksum);
  put(p, 162, a.extraDataLen);
}

Attrib baImageToAttrib(const uint8_t* p) {
  Attrib a{};
  a.os = p[0];
  a.fs = p[1];
  a.client = p[2];
  a.size = get<uint64_t>(p, 3);
  a.type = get<uint16_t>(p, 11);
  a.boundClass = nullptr;
  a.mgmtClass = get<uint32_t>(p, 17);
  a.copyGroup = get<uint32_t>(p, 21);
  memcpy(&a.insDate, p + 25, sizeof(nfDate));
  a.inclExcl = p[32] & 7;
  a.ruleKind = (p[32] >> 3) & 7;
  a.oldFormat = (p[32] >> 6) & 1;
  a.flags = get<uint16_t>(p, 33);
  a.build = p[35];
  a.mod = p[36];
  a.attrOnly = get<uint32_t>(p, 37);
  AttribDep& d = a.dep;
  d.depVersion = p[41];
  memcpy(d.depPad, p + 42, 3);
  uint32_t* words[] = {&d.inode, &d.mode,    &d.uid,         &d.gid,  &d.mtime,
                       &d.ctime, &d.aclSize, &d.depReserved, &d.atime};
  for (size_t i = 0; i < 9; ++i) *words[i] = get<uint32_t>(p, 45 + 4 * i);
  d.allocKB = get<uint64_t>(p, 81);
  d.altSize = get<uint64_t>(p, 89);
  d.altChecksum = get<uint32_t>(p, 97);
  d.depReserved2 = get<uint32_t>(p, 101);
  memcpy(d.depBytes, p + 105, 28);
  d.aclChecksum = get<uint32_t>(p, 133);
  d.rdevMajor = get<uint32_t>(p, 137);
  d.rdevMinor = get<uint32_t>(p, 141);
  d.extAttr = p[145];
  d.fileTag1 = get<uint16_t>(p, 146);
  d.fileTag2 = get<uint16_t>(p, 148);
  d.xattrSize = get<uint64_t>(p, 150);
  d.xattrChecksum = get<uint32_t>(p, 158);
  a.extraDataLen = get<uint32_t>(p, 162);
  return a;
}

int updateResult(int rc, int lastError) {
  if (rc == 0) return 0;
  // A refused key is answered 119 whether or not the store also keeps it
  // as its last error.
  if (rc == 119) return 119;
  return lastError != 0 ? lastError : -1;
}

int mapDBResult(int dbResult) {
  int rc;
  switch (dbResult) {
    case 0: rc = 0; break;
    case 28: rc = 700; break;
    case 12: rc = 102; break;
    case 119: rc = 702; break;
    default: rc = 701; break;
  }
  TRACE_Fkt(__FILE__, __LINE__)(TR_BACACHE, "mapDBResult(): mapped db result code %d to retcode %d .\n",
                                dbResult, rc);
  return rc;
}

baCache::baCache(uint16_t keySize, uint16_t dataSize)
    : cacheObject(dataSize, keySize, localdb::kBaCacheStoreId, nullptr, 0), keySize(keySize) {
  constructError = dbGetLastError();
  if (constructError != 0)
    trLogDiagMsg(__FILE__, __LINE__, TR_BACACHE,
                 "baCache::baCache(): base cacheObject constructor returned %d.\n", constructError);
}

baCache::~baCache() {
  if (opened) baCacheClose(1);
  free(ownerData);
  free(startKeyCopy);
  if (lockFd >= 0) close(lockFd);
}

bool baCache::baCacheGetDBFileName(char* name, const char* dir) {
  char slashed[localdb::kBaCacheDirSize];
  if (!withSlash(dir, slashed, sizeof slashed)) return false;
  // Checked without its trailing "/", which would follow a link.
  char bare[localdb::kBaCacheDirSize];
  snprintf(bare, sizeof bare, "%s", slashed);
  for (size_t n = strlen(bare); n > 1 && bare[n - 1] == '/'; --n) bare[n - 1] = '\0';
  struct stat st;
  if (lstat(bare, &st) != 0 && errno == ENOENT) {
    // The parents as the path builder makes them; the cache directory
    // itself owner-only, since it lies inside the backed-up file space.
    char parent[localdb::kBaCacheDirSize];
    snprintf(parent, sizeof parent, "%s", slashed);
    parent[strlen(parent) - 1] = '\0';
    if (char* cut = strrchr(parent, '/'); cut != nullptr && cut != parent) {
      cut[1] = '\0';
      int rc = utBuildPath(parent);
      if (rc != 0) {
        trLogDiagMsg(__FILE__, __LINE__, TR_BACACHE, "baCacheGetDBFileName(): %s('%s') returned %d .\n",
                     "utBuildPath", parent, rc);
        return false;
      }
    }
    if (mkdir(bare, 0700) != 0 && errno != EEXIST) {
      trLogDiagMsg(__FILE__, __LINE__, TR_BACACHE, "baCacheGetDBFileName(): %s('%s') returned %d .\n",
                   "mkdir", slashed, errno);
      return false;
    }
  }
  if (checkCacheDir(bare) != 0) return false;
  snprintf(name, localdb::kBaCacheDirSize + 64, "%s%s__%04d%04d.%s", slashed, kCacheBase,
           int(getpid()), int(platform::traceThreadId()), kCacheExt);
  return true;
}

int baCache::baCacheInit(const char* fsName, const char* location, uint64_t) {
  const char* base = (location != nullptr && *location != '\0') ? location : fsName;
  if (base == nullptr) return 701;
  char dir[localdb::kBaCacheDirSize];
  char slashed[localdb::kBaCacheDirSize];
  if (!withSlash(base, slashed, sizeof slashed) ||
      snprintf(dir, sizeof dir, "%s%s", slashed, kCacheDirName) >= int(sizeof dir))
    return 701;

  char pattern[64];
  snprintf(pattern, sizeof pattern, "%s__*.%s", kCacheBase, kCacheExt);
  (void)psFileRemoveEx(dir, pattern);  // 906 here: the lock-checked removal below does it
  snprintf(cacheDir, sizeof cacheDir, "%s", dir);

  char fileName[localdb::kBaCacheDirSize + 64] = {};
  if (!baCacheGetDBFileName(fileName, dir)) {
    trLogDiagMsg(__FILE__, __LINE__, TR_BACACHE,
                 "baCache::baCacheInit(): baCacheGetDBFileName('%s') returned bFalse.\n", fileName);
    return 701;
  }
  removeLeftoverCaches(dir);

  size_t nameLength = strlen(fsName != nullptr ? fsName : "");
  size_t ownerLength = nameLength + 16;
  if (ownerLength > localdb::kCacheCtrlDataSize) return 701;
  free(ownerData);
  ownerData = static_cast<uint8_t*>(calloc(1, ownerLength));
  if (ownerData == nullptr) {
    trLogDiagMsg(__FILE__, __LINE__, TR_BACACHE, "baCache::baCacheInit(): dsMalloc() returned NULL.\n ");
    return 102;
  }

  // The lock is taken on the file before the store is made in it, and the
  // file is created and locked under the directory's shared lock, so that
  // no other run's clean-up can take the new cache for a leftover.
  if (lockFd >= 0) close(lockFd);
  lockFd = -1;
  {
    CreationLock creating(dir);
    if (creating.timedOut) return 701;
    lockFd = open(fileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, localdb::kBtFileMode);
    if (lockFd >= 0 && localdb::baCacheCreatedHook != nullptr) localdb::baCacheCreatedHook(fileName);
    if (lockFd < 0 || flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
      trLogDiagMsg(__FILE__, __LINE__, TR_BACACHE, "baCache::baCacheInit(): cannot create '%s': errno %d.\n",
                   fileName, errno);
      if (lockFd >= 0) close(lockFd);
      lockFd = -1;
      return 701;
    }
  }
  if (!dbOpen(fileName, 1)) {
    int rc = mapDBResult(dbGetLastError());
    unlink(fileName);
    close(lockFd);
    lockFd = -1;
    return rc;
  }
  opened = true;
  if (nameLength > 0) memcpy(ownerData + 12, fsName, nameLength);
  dbSetCtrlRec(ownerData, uint16_t(ownerLength));
  return 0;
}

int baCache::baCacheAddEntry(const char* key, const Attrib* attr, uint64_t value, int flags) {
  baCacheRecord record{};
  put(record.bytes, 0, uint32_t(flags));
  put(record.bytes, 4, value);
  if (attr != nullptr) baAttribToImage(*attr, record.bytes + 12);
  return mapDBResult(updateResult(dbUpdEntry(key, record.bytes), dbGetLastError()));
}

int baCache::baCacheQueryEntry(const char* key, baCacheRecord* record) {
  void* found = dbQueryEntry(key);
  if (found == dbErrorRecord) {
    int error = dbGetLastError();
    trLogDiagMsg(__FILE__, __LINE__, TR_BACACHE,
                 "baCache::baCacheQueryEntry(): dbQueryEvent(): result code = %d .\n", error);
    return mapDBResult(error);
  }
  if (found == nullptr) return 104;
  memcpy(record->bytes, found, sizeof record->bytes);
  return 0;
}

int baCache::baCacheInspectEntry(const char* key, baCacheRecord* record) {
  int rc = baCacheQueryEntry(key, record);
  if (rc != 0 || record->flags() != 0) return rc;
  Attrib attr = record->attrib();
  rc = baCacheAddEntry(key, &attr, record->value(), 1);
  if (rc != 0)
    trLogDiagMsg(__FILE__, __LINE__, TR_BACACHE,
                 "baCache::baCacheInspectEntry(): baCacheAddEntry('%s') returned %d .\n ", key, rc);
  return rc;
}

int baCache::queryCallback(const char* key, void* data, void* arg) {
  auto* self = static_cast<baCache*>(arg);
  if (!self->entireQuery && strcmp(key, self->startKeyCopy) > 0) return kWalkStop;
  baCacheRecord record;
  memcpy(record.bytes, data, sizeof record.bytes);
  baCacheQueryArg* q = self->queryArg;
  if (q != nullptr && q->statusCb != nullptr) {
    TxnBlock item{};
    item.action = 1;
    item.retries = 0;
    item.fileSpec = q->request != nullptr ? q->request->fileSpecP : nullptr;
    item.attrib = record.attrib();
    int answer = q->statusCb(kStatusExamined, &item, q->cbData);
    if (answer != kStatusContinue) return self->stopResult = answer;
  }
  if (record.flags() == 1 && !self->includeInspected) return 0;
  int rc = self->queryFunc != nullptr ? self->queryFunc(key, &record, q) : 0;
  if (rc != 0 && rc != kWalkStop) self->stopResult = rc;
  return rc;
}

int baCache::baCacheQuery(baCacheQueryFunc_t func, baCacheQueryArg* arg, int include,
                          const char* startKey) {
  free(startKeyCopy);
  startKeyCopy = nullptr;
  entireQuery = 1;
  if (startKey != nullptr && *startKey != '\0') {
    startKeyCopy = strdup(startKey);
    if (startKeyCopy == nullptr) return 102;
    entireQuery = 0;
  }
  queryFunc = func;
  queryArg = arg;
  includeInspected = include;
  stopResult = 0;
  int rc = dbQuery(&baCache::queryCallback, startKeyCopy, this);
  if (rc == 0) return 0;
  // A status answer (101, the user's abort) or the caller's own result ends
  // the query with that value, never with a store error made of it.
  if (stopResult != 0) return stopResult;
  return mapDBResult(dbGetLastError());
}

void baCache::baCacheClose(int deleteFlag) {
  if (deleteFlag == 1)
    dbDelete();
  else
    dbClose();
  opened = false;
  if (lockFd >= 0) {
    close(lockFd);
    lockFd = -1;
  }
  if (cacheDir[0] != '\0') {
    int rc = psFileRemoveDir(cacheDir);
    TRACE_Fkt(__FILE__, __LINE__)(TR_BACACHE, "baCache::baCacheClose(): Removing db directory RC=%d\n", rc);
  }
}

void baCache::baCacheEstimateCacheSize(uint64_t count, baCacheEstimate* estimate) const {
  *estimate = {};
  if (count == 0) return;
  estimate->entrySize = uint16_t((keySize + localdb::kBaCacheEntryOverhead) & ~1u);
  estimate->total = count * estimate->entrySize;
  estimate->doubled = 2 * estimate->total;
}

