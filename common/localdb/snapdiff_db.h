// SnapdiffDB: the changes between two snapshots of a volume, one record per
// changed object keyed by its name ("/" delimited), in a keyed record store
// (store identifier 2), and a readable change log of them.
//
// Record (SnapdiffDBRecord, 28 bytes, host byte order):
//    0 u32 change type (snapChangeType_t)   4 u8 object type: 1 file, else a directory
//    5 3 zero bytes     8 i32 modification time (seconds since the epoch)
//   12 i32 the caller's value (stored only)  16 i32 creation time
//   20 u32 zero        24 u32 1 when the name has a byte above 0x7F, else 0
//
// Run description (2616 bytes, host byte order), kept in memory:
//    0 u32 0   4 u32 1 once initialised   8 u32 0   12 u32 0
//   16 7 x u32 counters: directory creations, file creations, directory
//      modifications, file modifications, directory deletions, file
//      deletions, others
//   44 base snapshot (256)  300 difference snapshot (256)  556 volume (1025)
//   1581 mount point (1025)  2606 creation date (nfDate, 7)  2613 3 zero bytes
// Only its first 1536 bytes fit the store's owner data and are stored.
//
// The database is "<location or .>/.KvdSnapdiffChangeLogs/
// SnapdiffChangeLog__<pid><tid>.kvdDB" (each "%04d"); the change log is
// "snapdiff.changelog" in the current directory, appended to, 0600, never
// through a symbolic link.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/localdb/cache_object.h"

enum snapChangeType_t : uint32_t {
  snapCreation = 0,
  snapModification = 1,
  snapDeletion = 2,
  snapOther = 3,
};
// "file_creation" 0, "inode_modification" 1, "file_deletion" 2, else 3.
snapChangeType_t mapSnapChangeString(const char* text);

namespace localdb {
constexpr uint8_t kSnapdiffStoreId = 2;
constexpr uint16_t kSnapdiffRecordSize = 28;
constexpr uint16_t kSnapdiffRunDescSize = 2616;
constexpr uint16_t kSnapdiffDefaultBatch = 256;
constexpr uint8_t kSnapdiffObjFile = 1;
}  // namespace localdb

struct SnapdiffDBRecord {
  uint32_t changeType;
  uint8_t objType;
  uint8_t pad[3];
  int32_t modTime;
  int32_t value;
  int32_t createTime;
  uint32_t zero;
  uint32_t extChars;
};
static_assert(sizeof(SnapdiffDBRecord) == 28);

// In the order of the run description's counters.
struct snapdiffStats_t {
  uint32_t dirCreates, fileCreates, dirModifies, fileModifies, dirDeletes, fileDeletes, others;
};

struct SnapdiffDBTraceCBData {
  FILE* log;
  snapdiffStats_t* stats;
  uint32_t written;
  uint16_t batchSize;
  uint32_t filter;  // 1: only names with a byte above 0x7F
};

typedef dbQueryCallback_t SnapdiffDBQueryFunc_t;

class SnapdiffDB : public cacheObject {
 public:
  SnapdiffDB(uint16_t keySize, uint16_t dataSize = localdb::kSnapdiffRecordSize);
  ~SnapdiffDB() override;

  int SnapdiffDBInit(const char* volume, const char* baseSnap, const char* diffSnap,
                     const char* mountPoint, uint16_t batchSize, const char* location,
                     uint64_t unused);
  // name is changed in place when the delimiter is not "/". A mapped result.
  int SnapdiffDBAddEntry(char* name, snapChangeType_t change, uint8_t objType, int32_t modTime,
                         char delimiter, int32_t value, int32_t createTime, int checkChars);
  // 0 with the record copied out, 104 absent, or a mapped error.
  int SnapdiffDBQueryEntry(const char* name, SnapdiffDBRecord* record);
  // 0, the function's stopping result, or a mapped error.
  int SnapdiffDBQuery(SnapdiffDBQueryFunc_t func, void* arg, const char* startKey);
  void SnapdiffDBClose(int deleteFlag);
  int SnapdiffDBGetLastError() const { return constructError; }

  // 0 or -1 (missing arguments, log not opened).
  int SnapdiffDBStartChangeLog(SnapdiffDBTraceCBData* state, snapdiffStats_t* stats);
  static int SnapdiffDBChangelogCallback(const char* key, void* record, void* state);
  void SnapdiffDBStopChangeLog(SnapdiffDBTraceCBData* state);

  // The run description (kSnapdiffRunDescSize bytes).
  const uint8_t* runDescription() const { return runDesc; }
  bool SnapdiffDBGetDBFileName(char* name, const char* dir);

 private:
  void storeRunDescription();
  uint32_t counter(int index) const;
  void raiseCounter(snapChangeType_t change, uint8_t objType);

  uint16_t batchSize = localdb::kSnapdiffDefaultBatch;
  uint16_t runDescLength = localdb::kSnapdiffRunDescSize;
  bool opened = false;
  int constructError = 0;
  uint8_t runDesc[localdb::kSnapdiffRunDescSize] = {};
};
