#include "common/files/fs_statistics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/core/bounded_copy.h"
#include "common/core/cstring.h"
#include "common/core/environment_table.h"
#include "common/core/mutex_wrappers.h"
#include "common/core/stanza_file.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/files/file_subsystem.h"
#include "common/files/files_constants.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/errno_translate.h"
#include "common/platform/file_locks.h"
#include "common/platform/file_systems.h"
#include "common/platform/files.h"

namespace {

MutexDesc* stats_mutex = nullptr;

void realSleep(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
files::statsSleep_t sleeper = realSleep;

constexpr char kStatsFileName[] = "kvdstats.ini";
constexpr char kLockFileName[] = "kvdstats.lck";
constexpr char kStanzaPrefix[] = "fileSystemStatistics.";

struct KeyInfo {
  const char* name;
  fsStatType_t type;
};

// Indexed by key number.
constexpr KeyInfo kKeys[kFsStatKeyCount] = {
    {"maxPath", fsStatTypeUint32},          {"backedUpObjs", fsStatTypeUint32},
    {"expiredObjs", fsStatTypeUint32},      {"updatedObjs", fsStatTypeUint32},
    {"totalLocalFiles", fsStatTypeUint32},  {"totalServerFiles", fsStatTypeUint32},
    {"totalLocalDirs", fsStatTypeUint32},   {"totalServerDirs", fsStatTypeUint32},
    {"maxDirDepth", fsStatTypeUint32},      {"totalBackupData", fsStatTypeUint64},
    {"largestFileSize", fsStatTypeUint64},  {"cacheDBSize", fsStatTypeUint64},
    {"maxDirCount", fsStatTypeUint32},      {"maxDirName", fsStatTypeString},
};

bool validKey(int key) { return key >= 0 && key < kFsStatKeyCount; }

// Only a process whose real user is root keeps statistics: the file lies in
// directories chosen by the environment, which a set-uid caller controls.
bool runsAsRoot() { return getuid() == 0; }

// The directory of the statistics file, with its trailing '/', or "" for a
// name relative to the working directory.
void statsDirectory(char* out, size_t size) {
  out[0] = '\0';
  clientOptions* options = optGetThreadOptionP();
  if (options != nullptr && options->logDir[0] != '\0') {
    core::copyBounded(out, size, options->logDir);
  } else if (envVLT_DIR != nullptr && envVLT_DIR[0] != '\0') {
    // The environment table, never getenv: it leaves VLT_DIR unset in a
    // privileged process, whose caller must not choose where root writes.
    core::copyBounded(out, size, envVLT_DIR);
  } else if (getcwd(out, size) == nullptr) {
    out[0] = '\0';
  }
  size_t length = strlen(out);
  if (length > 0 && out[length - 1] != '/' && length + 1 < size) {
    out[length] = '/';
    out[length + 1] = '\0';
  }
}

// Parses a 32-bit value written with "%d" (or by hand in any base strtol
// knows); false for anything else.
bool parseUint32(const char* text, uint32_t* out) {
  errno = 0;
  char* end = nullptr;
  long long value = strtoll(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0') return false;
  if (value < INT32_MIN || value > static_cast<long long>(UINT32_MAX)) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

// The statistics file names the backed-up directories: it is kept 0600. A
// missing file is made so (*made set) before the stanza writer, which keeps
// a file's mode, replaces it; an older one is narrowed to that. False for a
// name that is a link or no regular file, a file of another user, or a file
// that cannot be made or narrowed.
bool privateStatsFile(const char* path, bool* made) {
  *made = false;
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    *made = true;
    close(fd);
    return true;
  }
  if (errno != EEXIST) return false;
  fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  bool kept = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
              ((info.st_mode & 07777) == 0600 || fchmod(fd, 0600) == 0);
  close(fd);
  return kept;
}

bool parseUint64(const char* text, uint64_t* out) {
  if (text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long value = strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *out = value;
  return true;
}

}  // namespace

namespace files {

void statsSetSleep(statsSleep_t s) { sleeper = s != nullptr ? s : realSleep; }

}  // namespace files

int statsGlobalInit(void) {
  if (stats_mutex != nullptr) return 0;
  stats_mutex = pkCreateMutex();
  return stats_mutex != nullptr ? 0 : -1;
}

int statsGlobalDestroy(void) {
  MutexDesc* mutex = stats_mutex;
  stats_mutex = nullptr;
  return mutex != nullptr ? pkDestroyMutex(mutex) : 0;
}

MutexDesc* statsGlobalMutex(void) { return stats_mutex; }

// ---- The object ---------------------------------------------------------------

fsStatsObject::fsStatsObject(const char* name, int ownerValue) : owner(ownerValue) {
  core::copyBounded(fsName, sizeof fsName, name != nullptr ? name : "");
  char dir[kStatsLockPathMax + 1];
  statsDirectory(dir, sizeof dir);
  // A directory too long for both names leaves the paths empty: every get
  // and set then fails instead of using a cut path.
  int n = snprintf(statsFile, sizeof statsFile, "%s%s", dir, kStatsFileName);
  int m = snprintf(lockFile, sizeof lockFile, "%s%s", dir, kLockFileName);
  if (n < 0 || static_cast<size_t>(n) >= sizeof statsFile || m < 0 ||
      static_cast<size_t>(m) >= sizeof lockFile) {
    statsFile[0] = '\0';
    lockFile[0] = '\0';
  }
  if (TR_STATS)
    trPrintf(__FILE__, __LINE__, "fsStatsObject(%s): statistics file '%s', lock file '%s'\n",
             fsName, statsFile, lockFile);
}

fsStatsObject::~fsStatsObject() {
  if (lockFd >= 0) psFileClose(lockFd);
}

void fsStatsObject::getfsStatIniFileName(char* out) {
  if (out != nullptr) core::copyBounded(out, kStatsFilePathSize, statsFile);
}

int fsStatsObject::LockStatsFile(void) {
  MutexDesc* mutex = statsGlobalMutex();
  if (mutex == nullptr || pkAcquireMutex(mutex) != 0) return kRcStatsFailed;
  if (lockFile[0] == '\0') {
    pkReleaseMutex(mutex);
    return kRcStatsFailed;
  }
  int rc = 0;
  for (int attempt = 0; attempt < files::kStatsLockAttempts; ++attempt) {
    if (attempt > 0) sleeper(files::kStatsLockWaitMs);
    if (lockFd < 0) {
      // Root makes this file in a directory others may write: never follow
      // a link planted there, never open a device or a pipe by that name.
      int openRc = 0;
      lockFd = psFileOpen(lockFile, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0, O_CREAT, 0,
                          0600, &openRc);
      if (lockFd < 0) {
        rc = TransErrno(errno, "open");
        continue;
      }
      struct stat info;
      if (fstat(lockFd, &info) != 0 || !S_ISREG(info.st_mode)) {
        psFileClose(lockFd);
        lockFd = -1;
        rc = TransErrno(EINVAL, "open");
        continue;
      }
    }
    if (psFileLock(lockFd, F_SETLK, F_WRLCK, 0, SEEK_SET, 0) == 0) return 0;
    rc = TransErrno(errno, "fcntl");
  }
  if (TR_STATS)
    trPrintf(__FILE__, __LINE__, "LockStatsFile(): cannot lock '%s', rc=%d\n", lockFile, rc);
  if (lockFd >= 0) {
    psFileClose(lockFd);
    lockFd = -1;
  }
  pkReleaseMutex(mutex);
  return rc;
}

int fsStatsObject::UnlockStatsFile(void) {
  if (lockFd >= 0) {
    psFileLock(lockFd, F_SETLK, F_UNLCK, 0, SEEK_SET, 0);
    psFileClose(lockFd);
    lockFd = -1;
  }
  if (statsGlobalMutex() != nullptr) pkReleaseMutex(statsGlobalMutex());
  return 0;
}

int fsStatsObject::GetStatValueFromIniFile(fsStatValue_t* value, int key) {
  if (value == nullptr) return kRcStatsFailed;
  if (LockStatsFile() != 0) return kRcStatsFailed;
  value->type = fsStatTypeNone;
  value->value.u64 = 0;
  int rc = 0;
  char stanza[sizeof kStanzaPrefix + kStatsFsNameMax];
  snprintf(stanza, sizeof stanza, "%s%s", kStanzaPrefix, fsName);
  char text[core::kStanzaLineBufferSize];
  if (!psFileExists(statsFile)) {
    rc = kRcStatsNoFile;
  } else if (!validKey(key)) {
    rc = kRcStatsFailed;
  } else if (GetPrivateProfileString(stanza, kKeys[key].name, "", text, statsFile) == 0) {
    rc = kRcStatsNoFile;
  } else {
    // A value that does not read as its key's type counts as missing.
    rc = kRcStatsNoFile;
    switch (kKeys[key].type) {
      case fsStatTypeUint32:
        if (parseUint32(text, &value->value.u32)) rc = 0;
        break;
      case fsStatTypeUint64:
        if (parseUint64(text, &value->value.u64)) rc = 0;
        break;
      case fsStatTypeString:
        value->value.str = StrDup(text);
        rc = value->value.str != nullptr ? 0 : kRcStatsFailed;
        break;
      case fsStatTypeNone:
        break;
    }
    if (rc == 0) value->type = kKeys[key].type;
    else value->value.u64 = 0;
  }
  UnlockStatsFile();
  return rc;
}

int fsStatsObject::SetStatValueInIniFile(const fsStatValue_t* value, int key) {
  if (value == nullptr) return kRcStatsFailed;
  if (LockStatsFile() != 0) return kRcStatsFailed;
  int rc = 0;
  char text[32];
  const char* written = text;
  if (!validKey(key) || value->type == fsStatTypeNone || value->type != kKeys[key].type) {
    rc = kRcStatsFailed;
  } else {
    switch (value->type) {
      case fsStatTypeUint32:
        snprintf(text, sizeof text, "%d", static_cast<int32_t>(value->value.u32));
        break;
      case fsStatTypeUint64:
        snprintf(text, sizeof text, "%" PRIu64, value->value.u64);
        break;
      default:
        written = value->value.str;
        break;
    }
    // A link planted by another user must not steer root's write elsewhere:
    // neither the file's preparation nor the stanza writer follows one.
    char stanza[sizeof kStanzaPrefix + kStatsFsNameMax];
    snprintf(stanza, sizeof stanza, "%s%s", kStanzaPrefix, fsName);
    bool made = false;
    // A value the file holds already is not written again: each write
    // replaces the file and syncs it and its directory.
    char stored[core::kStanzaLineBufferSize];
    const bool usable =
        statsFile[0] != '\0' && written != nullptr && privateStatsFile(statsFile, &made);
    if (usable && !made &&
        GetPrivateProfileString(stanza, kKeys[key].name, "", stored, statsFile) > 0 &&
        strcmp(stored, written) == 0) {
      UnlockStatsFile();
      return 0;
    }
    if (!usable || psPutStanzaStringValue(stanza, kKeys[key].name, written, statsFile) != 1) {
      rc = kRcStatsFailed;
      // A refused value leaves no empty file behind.
      if (made) unlink(statsFile);
    }
  }
  UnlockStatsFile();
  return rc;
}

uint32_t fsStatsObject::loadUint32Stat(int key) {
  fsStatValue_t v{};
  if (GetStatValueFromIniFile(&v, key) != 0 || v.type != fsStatTypeUint32) return 0;
  return v.value.u32;
}

uint64_t fsStatsObject::loadUint64Stat(int key) {
  fsStatValue_t v{};
  if (GetStatValueFromIniFile(&v, key) != 0 || v.type != fsStatTypeUint64) return 0;
  return v.value.u64;
}

char* fsStatsObject::loadStrPtrStat(int key) {
  fsStatValue_t v{};
  if (GetStatValueFromIniFile(&v, key) != 0) return nullptr;
  if (v.type != fsStatTypeString) return nullptr;
  return v.value.str;
}

int fsStatsObject::dumpUint32Stat(uint32_t value, int key) {
  if (value == 0) return 0;
  fsStatValue_t v{};
  v.type = fsStatTypeUint32;
  v.value.u32 = value;
  return SetStatValueInIniFile(&v, key) == 0 ? 1 : 0;
}

int fsStatsObject::dumpUint64Stat(uint64_t value, int key) {
  if (value == 0) return 0;
  fsStatValue_t v{};
  v.type = fsStatTypeUint64;
  v.value.u64 = value;
  return SetStatValueInIniFile(&v, key) == 0 ? 1 : 0;
}

int fsStatsObject::dumpStrPtrStat(const char* value, int key) {
  if (value == nullptr || value[0] == '\0') return 0;
  fsStatValue_t v{};
  v.type = fsStatTypeString;
  v.value.str = const_cast<char*>(value);
  return SetStatValueInIniFile(&v, key) == 0 ? 1 : 0;
}

int fsStatsObject::LoadStatsFromIniFile(void) {
  if (!psFileExists(statsFile)) return kRcStatsNoFile;
  if (!runsAsRoot()) return kRcStatsNotRoot;
  maxPath = loadUint32Stat(fsStatMaxPath);
  backedUpObjs = loadUint32Stat(fsStatBackedUpObjs);
  expiredObjs = loadUint32Stat(fsStatExpiredObjs);
  updatedObjs = loadUint32Stat(fsStatUpdatedObjs);
  totalLocalFiles = loadUint32Stat(fsStatTotalLocalFiles);
  totalServerFiles = loadUint32Stat(fsStatTotalServerFiles);
  totalLocalDirs = loadUint32Stat(fsStatTotalLocalDirs);
  totalServerDirs = loadUint32Stat(fsStatTotalServerDirs);
  maxDirDepth = loadUint32Stat(fsStatMaxDirDepth);
  maxDirCount = loadUint32Stat(fsStatMaxDirCount);
  totalBackupData = loadUint64Stat(fsStatTotalBackupData);
  largestFileSize = loadUint64Stat(fsStatLargestFileSize);
  cacheDBSize = loadUint64Stat(fsStatCacheDBSize);
  if (char* name = loadStrPtrStat(fsStatMaxDirName)) {
    core::copyBounded(maxDirName, sizeof maxDirName, name);
    vltFree(name, __FILE__, __LINE__);
  }
  return 0;
}

int fsStatsObject::DumpStatsToIniFile(void) {
  if (!runsAsRoot()) return kRcStatsNotRoot;
  dumpUint32Stat(maxPath, fsStatMaxPath);
  dumpUint32Stat(backedUpObjs, fsStatBackedUpObjs);
  dumpUint32Stat(expiredObjs, fsStatExpiredObjs);
  dumpUint32Stat(updatedObjs, fsStatUpdatedObjs);
  dumpUint32Stat(totalLocalFiles, fsStatTotalLocalFiles);
  dumpUint32Stat(totalServerFiles, fsStatTotalServerFiles);
  dumpUint32Stat(totalLocalDirs, fsStatTotalLocalDirs);
  dumpUint32Stat(totalServerDirs, fsStatTotalServerDirs);
  dumpUint32Stat(maxDirDepth, fsStatMaxDirDepth);
  dumpUint32Stat(maxDirCount, fsStatMaxDirCount);
  dumpUint64Stat(totalBackupData, fsStatTotalBackupData);
  dumpUint64Stat(largestFileSize, fsStatLargestFileSize);
  dumpUint64Stat(cacheDBSize, fsStatCacheDBSize);
  dumpStrPtrStat(maxDirName, fsStatMaxDirName);
  return 0;
}

// ---- Virtual mount points -----------------------------------------------------

int virtualStatFS(fileSpec_t* spec, fioStatFSInfo* info) {
  if (spec == nullptr || info == nullptr) return kRcFsBadArgument;
  memset(info, 0, sizeof *info);
  info->dirDelimiter = '/';
  info->maxNameLength = files::kVirtualFsNameMax;
  core::copyBounded(info->fsName, sizeof info->fsName,
              spec->virtualFSName != nullptr ? spec->virtualFSName : "");
  info->nameValid = 1;
  info->fsBasicType = files::kVirtualFsTypeCode;
  core::copyBounded(info->fsTypeName, sizeof info->fsTypeName, "KVDVFS");
  if (spec->systemObjectType == files::kSysObjTypeVss) {
    core::copyBounded(info->fsTypeName, sizeof info->fsTypeName, "VSS");
    info->fsBasicType = files::kVssFsTypeCode;
  }
  if (spec->fsNameGiven != 0) {
    core::copyBounded(info->fsTypeName, sizeof info->fsTypeName, "SYSTEM");
    info->fsBasicType = files::kVirtualFsTypeCode;
    info->driveLetter = 0;
  } else if (spec->driveLetter != 0 && fsubIsClusterAvailable()) {
    // The record has no cluster-disk flag on this platform (no cluster
    // disks exist here); only the drive letter is taken.
    info->driveLetter = spec->driveLetter;
  } else {
    info->driveLetter = 'z';
  }
  info->bIsFSCaseSensitive =
      static_cast<uint32_t>(fioFsIsCaseSensitive(info->fsBasicType, info->fsTypeName));
  return 0;
}
