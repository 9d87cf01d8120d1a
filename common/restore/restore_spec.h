// RestoreSpec_t: one restore-side request (a restore, retrieve, delete,
// expiry, retention event or special restore) as a front end builds it and
// the restore controller queues it. The record and every string and file
// specification its setters make live in one memory pool.
//
// Incomplete: only the fields and the copy operation the restore controller
// and its consumers use; the setter table, the selection fields and the
// final completion come with the restore specification and restore object.
#pragma once

#include <cstdint>

struct Comm_p;
struct LinkedList_t;
struct RestoreSpec_t;
struct fileSpec_t;

// The operation of a request (the `func` field).
typedef int32_t func_t;
inline constexpr func_t kFuncRestore = 0;
inline constexpr func_t kFuncRetrieve = 1;
inline constexpr func_t kFuncArchDelete = 2;
inline constexpr func_t kFuncImageRestore = 3;
inline constexpr func_t kFuncBackupSet = 4;
inline constexpr func_t kFuncSystemObject = 5;
inline constexpr func_t kFuncImageOther = 6;
inline constexpr func_t kFuncRestoreKind4 = 7;
inline constexpr func_t kFuncBackExpire = 8;
inline constexpr func_t kFuncNas = 9;
inline constexpr func_t kFuncNas2 = 10;
inline constexpr func_t kFuncDeleteGroup = 11;
inline constexpr func_t kFuncRetentionEvent = 12;
inline constexpr func_t kFuncBackDelete = 13;
inline constexpr func_t kFuncMailDb = 14;
inline constexpr func_t kFuncImageDelete = 15;
inline constexpr func_t kFuncDbProduct = 16;
inline constexpr func_t kFuncVss = 17;
inline constexpr func_t kFuncDsTombstone = 19;
inline constexpr func_t kFuncDsObject = 20;

// Kind of restore processing: 0 backup versions, 1 archive copies.
typedef int32_t rpType_t;

// The name-length limits the consumer fills: [1] 256 or 512, [2] 1024 or 8192.
inline constexpr int kRsNameLimits = 3;

typedef int (*rsCopySpec_t)(RestoreSpec_t* target, const RestoreSpec_t* source);

struct RestoreSpec_t {
  rsCopySpec_t copySpec;
  fileSpec_t* fileSpec;      // source: file space, path and name
  fileSpec_t* destFileSpec;  // destination; null restores in place
  func_t func;
  uint32_t specType;  // request shape, or a system-object type bit
  int32_t prompt;     // ask before a delete
  int32_t noQueryRestore;
  int32_t objFound;  // the list builders put at least one object in the list
  Comm_p* jnlComm;
  int32_t memPool;
  uint32_t vssState1;  // result flags of the list builders
  char* snapName;      // tracked heap; names the copy in messages 13057 and 5266
  uint8_t localCopyKind;  // 1: the objects are copied from a local snapshot
  int32_t fileCopyRequest;
  int32_t* ownsPool;  // in the pool: 1 when new_RestoreSpec made memPool
  uint16_t* nameLimits;  // kRsNameLimits values in the pool
  // Of the no-query restore: the objects of an object-set request (none:
  // null), a copy that runs one extra data path, and the first request of a
  // restore that may spread over several sessions.
  LinkedList_t* objList;
  int32_t subRequest;
  int32_t firstRequest;
  int32_t nqrMode;      // no-query restore state; 7 marks an object-set request
  int32_t finalStatus;  // post the final status (restore status 9) with the result
};

// A zeroed record with its own pool for pool -1, else in the caller's pool;
// null when the pool or memory cannot be had.
RestoreSpec_t* new_RestoreSpec(int pool);
// Null is accepted; the pool goes only when the record made it.
void delete_RestoreSpec(RestoreSpec_t* spec);
// The number of objects of the request's object list (0 when none).
uint32_t rsObjListCount(const RestoreSpec_t* spec);
