// RestoreSpec_t: one restore-side request (a restore, retrieve, delete,
// expiry, retention event or special restore) as a front end builds it and
// the restore controller queues it. The record and every string and file
// specification its setters make live in one memory pool.
#pragma once

#include <cstdint>

#include "common/core/dates.h"
#include "common/files/file_spec.h"

class Sess_o;
struct Attrib;
struct Comm_p;
struct LinkedList_t;
struct RestoreSpec_t;
struct ServerAttrib;
struct rCallBackData;
struct corrSTable_t;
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

// Request shapes (specType) of rmSetSpecByObjType.
inline constexpr uint32_t kRsShapeOne = 1;
inline constexpr uint32_t kRsShapeDirEntries = 2;
inline constexpr uint32_t kRsShapeDirWithEntries = 4;

typedef int (*rsInitDefaultSpec_t)(RestoreSpec_t* spec, Sess_o* sess, fileSpec_t* source,
                                   fileSpec_t* dest, func_t func, int poolFlag);
typedef int (*rsSetString_t)(RestoreSpec_t* spec, const char* value);
typedef int (*rsCopySpec_t)(RestoreSpec_t* target, const RestoreSpec_t* source);

// In-memory record of our own 64-bit layout; booleans are 32-bit words.
struct RestoreSpec_t {
  rsInitDefaultSpec_t initDefaultSpec;
  rsSetString_t setObjectSetName;
  rsSetString_t setRegHiveName;
  rsSetString_t setRegSubKeyName;
  rsSetString_t setRegSavePath;
  rsCopySpec_t copySpec;
  fileSpec_t* fileSpec;      // source: file space, path and name
  fileSpec_t* destFileSpec;  // destination; null restores in place
  func_t func;
  uint32_t specType;  // request shape, or a system-object type bit
  int32_t procSubDirs;
  int32_t restoreDirTree;  // add the volume information and remaining parents
  int32_t inclDirObject;
  int32_t prompt;  // ask before a delete
  int32_t pick;
  int32_t latest;
  int32_t noQueryRestore;
  int32_t inactive;
  int32_t filesOnly;
  int32_t dirsOnly;
  int32_t restoreIfNewer;
  int32_t restart;
  int32_t followSymLinks;
  int32_t hasWildcard;
  int32_t wholeDir;
  int32_t fromDateSet;
  int32_t toDateSet;
  int32_t pitDateSet;
  nfDate fromDate;
  nfDate toDate;
  nfDate pitDate;
  int32_t groupQuery;
  dsStruct64_t versId;
  uint32_t preservePath;  // 0 none, 1 partial, 2 complete, 3 no base
  int32_t objFound;       // the list builders put at least one object in the list
  int32_t singleObject;
  int32_t subtreeDirs;
  uint32_t targetPathLen;
  char* description;
  char* nodeName;
  char* owner;
  char* fsName;
  uint8_t objectSetType;
  uint8_t objectSetLocation;  // a backup set's volume: 1 the server or a file, 2 a tape
  char* objectSetName;
  Attrib* objAttrib;
  Attrib* baseAttrib;
  ServerAttrib* srvAttrib;
  corrSTable_t* corrTable;
  void* fsPrepareContext;
  Comm_p* jnlComm;
  void* imgInfo;
  LinkedList_t* imgRecoverList;
  int32_t imgReconcile;
  int32_t imgDeleteFiles;
  int32_t imgRestoreMode;
  int32_t imgOption1;
  int32_t imgOption2;
  char* regHiveName;
  char* regSubKeyName;
  char* regSavePath;
  int32_t sysObjFlag;
  int32_t nqrMode;  // no-query restore state; 7 marks an object-set request
  uint8_t nqrMultiSession;
  nfDate nqrRestartDate;
  int32_t memPool;
  void* frontObj;
  dsStruct64_t pickedGroupID;
  int32_t nqrState1;
  int32_t nqrState2;
  char* groupName;
  int32_t groupRestore;
  int32_t pickGroup;
  char* localFsName;
  LinkedList_t* vssCompList;  // deleted with the record
  uint32_t vssState1;         // result flags of the list builders
  int32_t vssState2;
  int32_t nqrState3;
  uint8_t retEventType;  // kRsEventActivate, kRsEventHold, kRsEventRelease
  char* snapName;        // tracked heap; names the copy in messages 13057 and 5266
  uint8_t localCopyKind;  // 1: the objects are copied from a local snapshot
  void* objEnum;
  void* snapVolList;
  int32_t fileCopyRequest;
  int32_t vdmParm1;
  int32_t vdmParm2;
  int32_t vdmParm3;
  int32_t vdmParm4;
  LinkedList_t* vdmParm5;
  uint32_t deleteSelect;  // 0 active, 1 inactive, other all versions
  int32_t deleteFlag;
  int32_t* ownsPool;     // in the pool: 1 when new_RestoreSpec made memPool
  uint16_t* nameLimits;  // kRsNameLimits values in the pool
  // Of the no-query restore: the objects of an object-set request (none:
  // null), a copy that runs one extra data path, and the first request of a
  // restore that may spread over several sessions.
  LinkedList_t* objList;
  int32_t subRequest;
  int32_t firstRequest;
  int32_t finalStatus;  // post the final status (restore status 9) with the result
  int32_t activateKey;  // ACTIVATEKEY of a registry system-object request (types 32, 131072)
};

// The list entry the restore specification list keeps: one restore
// specification's texts as given and its file specification. The texts are
// on the tracked heap and the file specification is the entry's own; the
// entry itself comes from the tracked heap too.
struct RestoreSpecList_t {
  char* srcName;          // the source as given
  func_t func;            // the operation of the request
  fileSpec_t* fileSpec;   // the source parsed
  char* destName;         // the destination as given; null for none
  char* description;      // null for none
};

// A zeroed record with its own pool for pool -1, else in the caller's pool;
// null when the pool or memory cannot be had.
RestoreSpec_t* new_RestoreSpec(int pool);
// Null is accepted; the pool goes only when the record made it.
void delete_RestoreSpec(RestoreSpec_t* spec);
// Independent copies of source and destination (either may be null): 0 or 102.
int rmSetFilespecs(RestoreSpec_t* spec, const fileSpec_t* source, const fileSpec_t* dest);
// Deletes both file specifications; null is accepted.
void rmDestroyRestSpec(RestoreSpec_t* spec);
// Stores the shape and presets the selection for it: 0.
int rmSetSpecByObjType(RestoreSpec_t* spec, uint32_t shape);
// Stores a system-object type and presets the selection by it; with a
// non-zero flag the single object's attributes are allocated. 0 or 102.
int rmInitSysObjSpec(RestoreSpec_t* spec, uint32_t type, int attribFlag);
// The system-object presets of the request processing: as rmInitSysObjSpec,
// but 2048 takes the last row; restoreDirTree and inclDirObject are cleared
// for every type the table knows.
void rsApplySysObjPresets(RestoreSpec_t* spec, uint32_t type, bool processing);
// Completes a specification before it is worked: 0 or 102.
int rmInitFinalSpec(void* restObj, RestoreSpec_t* spec);
// 1 when the destination directory (of the source without one) exists, its
// path length in *length; else 0 with the length of the longest existing
// prefix (0 when none exists).
int DoesTargetPathExist(const fileSpec_t* source, const fileSpec_t* dest, uint32_t* length);
// The number of objects of the request's object list (0 when none).
uint32_t rsObjListCount(const RestoreSpec_t* spec);
// On a LAN-free session, adds the storage agent's four transfer counters to
// the callback record's; any other path returns 0 at once. 0 or the verb's
// code (the counters untouched).
int rmGetLfStatsFromVS(Sess_o* sess, rCallBackData* cbData);
// Frees a list entry with its texts and deletes its file specification; null
// members and a null entry are skipped. 0.
int restSpecListDestructor(RestoreSpecList_t* entry);
