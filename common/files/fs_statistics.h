// Per-file-space statistics of the client: a few figures an incremental
// backup keeps from one run to the next (longest path, object counts,
// directory depth, largest file, disk-cache size), one object per file space,
// loaded from and dumped to one stanza file that every file space shares.
//
// The file "kvdstats.ini" lies in the log directory of the options (VLT_LOG),
// else in VLT_DIR as the environment table holds it (unset in a privileged
// process), else in the working directory. It names backed-up directories,
// so it is kept with mode 0600. Each file space has the
// stanza "[fileSystemStatistics.<file-space name>]" with lines key=value,
// values as decimal text ("%d" for the 32-bit keys, decimal digits for the
// 64-bit ones). Keys and their numbers:
//   0 maxPath  1 backedUpObjs  2 expiredObjs  3 updatedObjs  4 totalLocalFiles
//   5 totalServerFiles  6 totalLocalDirs  7 totalServerDirs  8 maxDirDepth
//   12 maxDirCount (32-bit)   9 totalBackupData  10 largestFileSize
//   11 cacheDBSize (64-bit)   13 maxDirName (text of up to 1024 characters)
// Loads and dumps go through the keys in the order 0-8, 12, 9-11, 13.
//
// Every read or write of a key holds the process-wide statistics mutex
// (threads) and then a write lock on "kvdstats.lck" beside the file
// (processes); the mutex is taken first and released last. Only root reads
// or writes the file.
//
// Also here: virtualStatFS, the file-system information of a virtual mount
// point.
#pragma once

#include <cstdint>

struct MutexDesc;
struct fileSpec_t;
struct fioStatFSInfo;

// 0, or -1 when the mutex cannot be made; a second init keeps the mutex.
int statsGlobalInit(void);
// Destroys the mutex; without one it does nothing. 0.
int statsGlobalDestroy(void);
// The mutex, null outside init and destroy.
MutexDesc* statsGlobalMutex(void);

inline constexpr int kRcStatsNoFile = 104;   // no statistics file, or no value
inline constexpr int kRcStatsNotRoot = 928;
inline constexpr int kRcStatsFailed = -1;    // lock failure, bad key or record, failed write

inline constexpr int kStatsDirNameMax = 1024;
inline constexpr int kStatsLockPathMax = 1280;
inline constexpr int kStatsFsNameMax = 256;
// Room for the statistics-file path: a directory of kStatsLockPathMax
// characters, "/" and the file name.
inline constexpr int kStatsFilePathSize = kStatsLockPathMax + 16;

// Key numbers.
enum fsStatKey_t {
  fsStatMaxPath = 0,
  fsStatBackedUpObjs = 1,
  fsStatExpiredObjs = 2,
  fsStatUpdatedObjs = 3,
  fsStatTotalLocalFiles = 4,
  fsStatTotalServerFiles = 5,
  fsStatTotalLocalDirs = 6,
  fsStatTotalServerDirs = 7,
  fsStatMaxDirDepth = 8,
  fsStatTotalBackupData = 9,
  fsStatLargestFileSize = 10,
  fsStatCacheDBSize = 11,
  fsStatMaxDirCount = 12,
  fsStatMaxDirName = 13,
};
inline constexpr int kFsStatKeyCount = 14;

enum fsStatType_t {
  fsStatTypeUint32 = 0,
  fsStatTypeUint64 = 1,
  fsStatTypeString = 2,
  fsStatTypeNone = 3,  // no value
};

// A value of one key: its type, then the member of that type.
struct fsStatValue_t {
  fsStatType_t type;
  union {
    uint32_t u32;
    uint64_t u64;
    char* str;  // a read gives a tracked copy the caller frees (vltFree)
  } value;
};

class fsStatsObject {
 public:
  // Copies the file-space name (cut to kStatsFsNameMax characters) and the
  // owner value, zeroes every figure and works out both paths.
  fsStatsObject(const char* fsName, int owner);
  // Closes the lock file if a lock was left open.
  ~fsStatsObject();
  fsStatsObject(const fsStatsObject&) = delete;
  fsStatsObject& operator=(const fsStatsObject&) = delete;

  // 104 without the file, 928 when not root; else every key into its field
  // (one that cannot be read gives 0, or leaves the text alone) and 0.
  int LoadStatsFromIniFile(void);
  // 928 when not root; else every key is written and 0. A zero figure or an
  // empty text is not written, so the file keeps a value written earlier for
  // that key; failures of single writes are ignored.
  int DumpStatsToIniFile(void);
  // -1 when the lock fails or for a key outside 0-13; 104 without the file
  // or when the stanza has no (or an empty) value; 0 with the record typed
  // and filled. The record is of type none unless the result is 0.
  int GetStatValueFromIniFile(fsStatValue_t* value, int key);
  // Writes the value under the key (creating the file when missing): 0; -1
  // when the lock fails, for a key outside 0-13, a record of type none, a
  // type that is not the key's, or a failed write.
  int SetStatValueInIniFile(const fsStatValue_t* value, int key);

  // The key's value, or 0 (null) when it cannot be read with its type. The
  // text is a tracked copy the caller frees.
  uint32_t loadUint32Stat(int key);
  uint64_t loadUint64Stat(int key);
  char* loadStrPtrStat(int key);
  // 0 without writing for 0 or an empty text; else 1 when written, 0 when not.
  int dumpUint32Stat(uint32_t value, int key);
  int dumpUint64Stat(uint64_t value, int key);
  int dumpStrPtrStat(const char* value, int key);

  // 0 with the statistics mutex and the lock held; -1 when the mutex cannot
  // be had; else, after five attempts a second apart, the translated error of
  // the last one (lock file closed, mutex released).
  int LockStatsFile(void);
  // Drops the lock, closes the lock file, releases the mutex: 0.
  int UnlockStatsFile(void);
  // Writes the statistics-file path (kStatsFilePathSize bytes).
  void getfsStatIniFileName(char* out);

  const char* statsFilePath(void) const { return statsFile; }
  const char* lockFilePath(void) const { return lockFile; }

  // The figures, fields in the system's order.
  uint32_t maxPath = 0;
  uint32_t work1 = 0, work2 = 0, work3 = 0;  // the backup driver's current run
  uint32_t backedUpObjs = 0;
  uint32_t expiredObjs = 0;
  uint32_t updatedObjs = 0;
  uint32_t totalLocalFiles = 0;
  uint32_t totalServerFiles = 0;
  uint32_t totalLocalDirs = 0;
  uint32_t totalServerDirs = 0;
  uint32_t maxDirDepth = 0;
  uint32_t maxDirCount = 0;
  char maxDirName[kStatsDirNameMax + 1] = {};
  uint32_t workDirCount = 0;                  // the driver's current run
  char workDirName[kStatsDirNameMax + 1] = {};
  uint64_t totalBackupData = 0;
  uint64_t largestFileSize = 0;
  uint64_t cacheDBSize = 0;
  int owner = 0;
  uint32_t work4 = 0, work5 = 0;              // the driver's

 private:
  char lockFile[kStatsLockPathMax + 1] = {};
  int lockFd = -1;
  char fsName[kStatsFsNameMax + 1] = {};
  char statsFile[kStatsFilePathSize] = {};
};

// The file-system information of a virtual mount point: the whole record
// zeroed, then '/', name length 1024, the file specification's virtualFSName,
// name-valid 1, type "KVDVFS" code 48 ("VSS" 56 for system-object type
// 0x4000000; "SYSTEM", code 48 and no drive letter with fsNameGiven), else
// the drive letter 'z' (the file specification's own on a cluster), and the
// platform's case rule. 0; 109 for a null argument.
int virtualStatFS(fileSpec_t* spec, fioStatFSInfo* info);

namespace files {

// Seam for tests: the wait between two lock attempts (milliseconds); null
// restores the real sleep.
typedef void (*statsSleep_t)(int milliseconds);
void statsSetSleep(statsSleep_t sleeper);

}  // namespace files
