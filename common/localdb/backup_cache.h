// baCache: the server's list of active backup objects of one file space, kept
// on disk in a keyed record store (store identifier 1) for one backup run.
//
// Record (baCacheRecord, 184 bytes, host byte order):
//     0 u32 flags: 1 inspected, 0 not yet
//     4 u64 the caller's value (the server object id)
//    12 168-byte attribute image (below), zero when no attributes were given
//   180 4 zero bytes
//
// Owner data of the store's control record: 12 zero bytes, the file-space
// name and its NUL; its length is the name's length plus 16.
//
// Attribute image (168 bytes): the fields of Attrib in their order, host
// byte order, no padding between them:
//     0 u8 os        1 u8 fs        2 u8 client     3 u64 size
//    11 u16 type    13 u32 class pointer slot, always zero
//    17 u32 mgmtClass   21 u32 copyGroup   25 nfDate insDate (7)
//    32 u8 verdict bits: inclExcl 0-2, ruleKind 3-5, oldFormat 6
//    33 u16 flags   35 u8 build    36 u8 mod      37 u32 attrOnly
//    41 AttribDep: u8 depVersion, 3 depPad, then u32 inode, mode, uid, gid,
//       mtime, ctime, aclSize, depReserved, atime (45..80), u64 allocKB 81,
//       u64 altSize 89, u32 altChecksum 97, u32 depReserved2 101,
//       28 depBytes 105, u32 aclChecksum 133, rdevMajor 137, rdevMinor 141,
//       u8 extAttr 145, u16 fileTag1 146, u16 fileTag2 148, u64 xattrSize 150,
//       u32 xattrChecksum 158
//   162 u32 extraDataLen   166 2 zero bytes
// A record read back has no class pointer: its users look the class up by
// its number.
//
// Files. The cache directory is the location (or the file-space name), "/"
// and ".KvdCacheDir", made 0700 and refused (701) when it is a symbolic link,
// not a directory or owned by another user. The store is
// "<dir>/KvdCache__<pid><tid>.kvdDB" (each "%04d"), 0600, never followed. An
// open cache holds an exclusive flock on its file; initialisation removes the
// leftover caches of its directory whose lock it can take. The removal holds
// an exclusive flock on the directory, and a cache is created and locked
// under a shared one, so that a cache is never removed before its lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/files/attrib.h"
#include "common/localdb/cache_object.h"

struct TxnBlock;
struct backupSpec;

namespace localdb {
constexpr uint8_t kBaCacheStoreId = 1;
constexpr uint16_t kBaCacheRecordSize = 184;
constexpr size_t kBaAttribImageSize = 168;
constexpr size_t kBaCacheDirSize = 1028;

// Called, when set, between the creation of a new cache file and its lock,
// with the file's name (tests run another run's clean-up there); null by
// default.
extern void (*baCacheCreatedHook)(const char* fileName);
}  // namespace localdb

// The record as kept in the store (its in-memory form is its file image).
struct baCacheRecord {
  uint8_t bytes[localdb::kBaCacheRecordSize];

  uint32_t flags() const;
  uint64_t value() const;
  // The attributes; boundClass is always null.
  Attrib attrib() const;
};
static_assert(sizeof(baCacheRecord) == 184);

// The 168-byte image of attr (see above), and back.
void baAttribToImage(const Attrib& attr, uint8_t* image);
Attrib baImageToAttrib(const uint8_t* image);

// Store results to the cache's: 0 stays 0, 28 gives 700, 12 gives 102, 119
// gives 702, anything else 701.
int mapDBResult(int dbResult);
// The store error behind an update's result rc (0, 119 or -1) and the last
// error after it.
int updateResult(int rc, int lastError);

typedef int (*baCacheQueryFunc_t)(const char* key, baCacheRecord* record, void* arg);
typedef int (*baCacheStatusFunc_t)(int code, TxnBlock* data, void* userData);

// The argument of baCacheQuery: every record is posted as status 98 to
// statusCb(98, item, cbData), the item carrying the request's file
// specification and the record's attributes; an answer other than 140 ends
// the query with that answer.
struct baCacheQueryArg {
  void* backupObj;
  backupSpec* request;
  baCacheStatusFunc_t statusCb;
  void* cbData;
};

// Estimate of the file a cache of count entries needs.
struct baCacheEstimate {
  uint16_t entrySize;  // key size + 192, rounded down to even
  uint64_t total;      // count * entrySize
  uint64_t doubled;    // twice total
};

class baCache : public cacheObject {
 public:
  baCache(uint16_t keySize, uint16_t dataSize = localdb::kBaCacheRecordSize);
  ~baCache() override;

  // 0, 102, 701 (directory refused or not made) or a mapped store error.
  int baCacheInit(const char* fsName, const char* location, uint64_t unused);
  int baCacheAddEntry(const char* key, const Attrib* attr, uint64_t value, int flags);
  // 0 with the record copied out, 104 absent, or a mapped error.
  int baCacheQueryEntry(const char* key, baCacheRecord* record);
  // As baCacheQueryEntry; a record not yet inspected is stored again with
  // flags 1. The record given back has the flags it had before.
  int baCacheInspectEntry(const char* key, baCacheRecord* record);
  // Walks the records (from startKey up to it only, or all when none) and
  // calls func for those never inspected unless includeInspected is 1. arg is
  // a baCacheQueryArg. 0, the status answer, func's result or a mapped error.
  int baCacheQuery(baCacheQueryFunc_t func, baCacheQueryArg* arg, int includeInspected,
                   const char* startKey);
  // With 1 the store is deleted, otherwise closed; the cache directory is
  // removed when it is empty.
  void baCacheClose(int deleteFlag);
  int baCacheGetLastError() const { return constructError; }
  // Makes (or checks) the cache directory and formats the file name into
  // name (kBaCacheDirSize + 64 bytes). False when the directory is refused.
  bool baCacheGetDBFileName(char* name, const char* cacheDir);
  void baCacheEstimateCacheSize(uint64_t count, baCacheEstimate* estimate) const;

 private:
  static int queryCallback(const char* key, void* data, void* arg);

  // Query state.
  int entireQuery = 1;
  char* startKeyCopy = nullptr;
  int includeInspected = 0;
  baCacheQueryFunc_t queryFunc = nullptr;
  baCacheQueryArg* queryArg = nullptr;
  int stopResult = 0;  // the answer that ended the last query's walk

  bool opened = false;
  char cacheDir[localdb::kBaCacheDirSize] = {};
  int constructError = 0;
  uint8_t* ownerData = nullptr;
  uint16_t keySize;
  int lockFd = -1;  // holds the flock while the cache is open
};
