// The frame the repository's three databases share: the repository control
// record kept in the store's owner area, the header at the start of every
// entry, the entry types, and the helpers every database uses for node
// names, dumps, saved copies and the process-wide list of open store files.
//
// Store file (the keyed record store of common/localdb): byte 36 holds the
// store id + 32 (49, 50, 51), bytes 38-39 the store magic EF CD, byte 40 1,
// byte 41 0; the repository control record follows at file offset 42.
//
// Repository control record (fmDbCntrlRecord, 316 bytes, host order):
//     0 u32  database type: 1 nodes and policy, 2 file spaces, 3 objects;
//            0 in a store just created
//     4 u8x4 version 1, 1, 0, 0            8 u8  fifth version byte 0
//    12 u32  magic 0xBABAB00E             16 u32 process id; 0 after a clean close
//    20 7    last access date (nfDate)    27 7   last reclaim date
//    34 u16  reclaim interval (days)      36 7   last save date; zero until saved
//    44 u16  save interval (days)         52 20  the database's counters
//    72 u16  0x0100 from creation         74 128 the database's node names
//   202 16   server function bitmap      218 64  database name
//   282 34   platform "Windows"
//   File spaces: 52 u32 last used id, 56 u32 number of file spaces, 74 node.
//
// Entry header (fmDBRecord, every entry is 1768 bytes):
//     0 u32 magic 0xBABAB00E   4 u8x4 version 1, 1, 0, 0   8 u8 0
//    12 u32 entry type         16 u16x8 key component table (length, offset
//                                  pairs)   32 8 zero    40 1728 payload
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "common/core/dates.h"
#include "common/localdb/cache_object.h"

class gtex;

namespace repository {

constexpr uint16_t kFmDbRecordSize = 1768;
constexpr uint16_t kFmDbKeySize = 2303;
constexpr uint32_t kFmDbMagic = 0xBABAB00E;
constexpr uint32_t kFmDbCtrlRecSize = 316;
constexpr uint32_t kFmDbCtrlRecFileOffset = 42;
constexpr uint32_t kFmDbHeaderSize = 40;
constexpr uint8_t kFmDbVersion[4] = {1, 1, 0, 0};
constexpr uint16_t kFmDbCreationMark = 0x0100;
constexpr const char* kFmDbPlatform = "Windows";
constexpr const char* kFmDbGlobalKey = "::0::GLOBALINFO";

// Store ids and control-record types of the three databases.
constexpr uint8_t kNodeProxyStoreId = 17;
constexpr uint8_t kFilespaceStoreId = 18;
constexpr uint8_t kObjectStoreId = 19;
constexpr uint32_t kNodeProxyDbType = 1;
constexpr uint32_t kFilespaceDbType = 2;
constexpr uint32_t kObjectDbType = 3;

}  // namespace repository

struct fmDbCntrlRecord {
  uint32_t dbType;
  uint8_t version[4];
  uint8_t version5;
  uint8_t reserved1[3];
  uint32_t magic;
  uint32_t pid;
  nfDate lastAccessDate;
  nfDate lastReclaimDate;
  uint16_t reclaimInterval;
  nfDate lastSaveDate;
  uint8_t reserved2;
  uint16_t saveInterval;
  uint8_t reserved3[6];
  uint8_t counters[20];
  uint16_t creationMark;
  char names[128];
  uint8_t funcBitmap[16];
  char dbName[64];
  char platform[34];
};
static_assert(sizeof(fmDbCntrlRecord) == repository::kFmDbCtrlRecSize, "the control record is 316 bytes");
static_assert(offsetof(fmDbCntrlRecord, pid) == 16 && offsetof(fmDbCntrlRecord, reclaimInterval) == 34 &&
                  offsetof(fmDbCntrlRecord, saveInterval) == 44 && offsetof(fmDbCntrlRecord, counters) == 52 &&
                  offsetof(fmDbCntrlRecord, creationMark) == 72 && offsetof(fmDbCntrlRecord, funcBitmap) == 202 &&
                  offsetof(fmDbCntrlRecord, dbName) == 218 && offsetof(fmDbCntrlRecord, platform) == 282,
              "control record offsets");

enum fmDbEntryType_t : uint32_t {
  fmDbGlobalInfo = 0,
  fmDbFilespaceEntry = 3,
  fmDbFsidEntry = 4,
  fmDbPolicyDomainEntry = 5,
  fmDbPolicySetEntry = 6,
  fmDbMgmtClassEntry = 7,
  fmDbCopyGroupEntry = 8,
  fmDbProxyRuleEntry = 9,
  fmDbNodeEntry = 10,
  fmDbFilespaceStartEntry = 11,
  fmDbObjectVersionsEntry = 12,
  fmDbObjectEntry = 13,
  fmDbObjectIdEntry = 14,
};

struct keyCompInfo {
  uint16_t length;
  uint16_t offset;
};

struct fmDBRecord {
  uint32_t magic;
  uint8_t version[4];
  uint8_t version5;
  uint8_t reserved1[3];
  uint32_t entryType;
  keyCompInfo keyComp[4];
  uint8_t reserved2[8];
  uint8_t payload[repository::kFmDbRecordSize - repository::kFmDbHeaderSize];
};
static_assert(sizeof(fmDBRecord) == repository::kFmDbRecordSize, "every entry is 1768 bytes");
static_assert(offsetof(fmDBRecord, payload) == repository::kFmDbHeaderSize, "payload at 0x28");

// Kinds of query queue entries every database shares: an error (its code)
// and the end of the results (947).
constexpr int kFmQueueError = 9;
constexpr int kFmQueueEnd = 10;

struct fifoObject;

// A query of a repository database: its results queued on the FIFO, what it
// asked for (a name, or the criteria the walk reads) and its type.
struct fmQueryHandle {
  fifoObject* fifo;
  char* name;
  int queryType;
  const void* criteria;
};

namespace repository {

// The 32-bit counters of a control record (offsets 52 and 56).
uint32_t ctrlCounter32(const fmDbCntrlRecord& record, int index);
void setCtrlCounter32(fmDbCntrlRecord& record, int index, uint32_t value);

// Clears the record and writes the header: magic, version, entry type.
void initEntry(fmDBRecord* record, fmDbEntryType_t type);
// True when the entry starts with the frame's magic and version.
bool entryValid(const fmDBRecord* record);

// 0 when the node name may become part of a file and lock name; else -1
// with a logged line that starts with the caller's name.
int fmDbCheckNodeName(const char* node, const char* caller, unsigned char traceClass);

// Opens a dump file for appending (created owner-only, never through a
// link); null with a logged line on failure.
FILE* fmDbOpenDumpFile(const char* fileName, const char* caller, unsigned char traceClass);

// Writes a saved copy of the open store under fileName + ".SaveDb": the copy
// goes to a temporary name, complete and synced, and is renamed over the old
// saved copy, so a crash leaves the old copy or the new one. True on success.
bool fmDbSaveCopy(cacheObject& store, const char* fileName, localdb::cacheFileSystem& files);

// Keys of the form prefix + names joined by "::", with the key component
// table of (length, offset) pairs, one per name (at most four). The builder
// writes into key (kFmDbKeySize bytes) and fills the table when given one;
// null when a name is missing or empty or the key with its terminator would
// reach the store's key size. The parser cuts the key after the prefix into
// the outputs (kFmDbKeySize bytes each): by the table when given and there
// is more than one name (each name at its offset and length, the last from
// its offset to the end), else at each "::" with the last taking the rest;
// 0, or -1 for a missing or empty key or output, another prefix, or a table
// that does not fit the key.
char* fmDbBuildKey(const char* prefix, std::initializer_list<const char*> names, char* key, keyCompInfo* table);
int fmDbParseKey(const char* key, const char* prefix, char* const* outputs, size_t count, const keyCompInfo* table);

// Takes a database's named open lock, waiting at most the seconds: 0, or
// the lock's code (964 when the wait ran out) after a line with the
// caller's name and the lock's.
int fmDbTakeOpenLock(gtex* lock, const char* lockName, uint16_t waitSeconds, const char* caller,
                     unsigned char traceClass);

// The record of a store just created: the type, version, magic, the two
// intervals, today as last reclaim date, the creation mark, the default
// function bitmap, the database name and platform; everything else zero.
void fmDbFillNewCtrlRecord(fmDbCntrlRecord& ctrl, uint32_t type, const char* dbName, uint16_t reclaimInterval,
                           uint16_t saveInterval);

// The database directory below a staging directory: dir, "/" unless it
// ends in one, ".KvdFmDatabases"; an empty or missing dir gives ".\\" and
// ".KvdFmDatabases".
std::string fmDbDirectory(const char* dir);

// The close's space reclamation: when the days since the record's last
// reclaim date reach its interval, or TEST_FMDBRECLAIMSPACE is set (a file
// name in it keeps a copy there), the open store is rebuilt and the date
// set to today; a failure is logged with the caller's name.
void fmDbReclaimIfDue(cacheObject& store, fmDbCntrlRecord& ctrl, const char* caller, unsigned char traceClass);

// A store that has no saved copy yet gets its first one at its full close,
// so that a crash later has something to recover from; the record's save
// date is then today and written to the open store.
void fmDbFirstSave(cacheObject& store, fmDbCntrlRecord& ctrl, const std::string& fileName,
                   localdb::cacheFileSystem& files, const char* caller, unsigned char traceClass);

// The destruction's save of a store file that is not open (the caller holds
// its open lock): when the file reads closed and its last save date is zero
// or saveInterval days old, the saved copy is written and the file's record
// gets the interval and today's save date. A file that is open, here or
// elsewhere, damaged, or of another database type is logged with the
// owner's name and left, so that it never replaces a good saved copy.
void fmDbSaveIfDue(cacheObject& store, const char* fileName, uint32_t dbType, uint16_t saveInterval,
                   localdb::cacheFileSystem& files, const char* owner, unsigned char traceClass);

// The process-wide list of store files a database object of this process
// holds open: the recovery check never touches one of them.
void fmDbNoteFileOpen(const char* fileName);
void fmDbNoteFileClosed(const char* fileName);
bool fmDbFileOpenInProcess(const char* fileName);

// True when all seven bytes are zero.
bool dateIsZero(const nfDate& date);

// Fields of the dumps: a fixed-width text, "(not set)" when empty; a date in
// the text form of dates, "(not set)" when zero; the function bitmap as 32
// lower-case hexadecimal digits.
std::string fmDbDumpText(const char* field, size_t width);
std::string fmDbDumpDate(const nfDate& date);
std::string fmDbDumpBitmap(const fmDbCntrlRecord& ctrl);

}  // namespace repository
