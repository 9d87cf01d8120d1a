// dcListObj_t: the subfile restore list, one item per delta object to
// restore; the restore controller makes one per restore. A file backed up as
// a delta comes back as two components, its base and its delta, each written
// to a temporary file of the reconstruction directory ("B", "D" and "R" names
// after the base id: "/%c%d.%d", the id's high and low words); when both have
// arrived the file is rebuilt from them and moved to its final path.
#pragma once

#include <cstdint>

#include "common/core/arith64.h"
#include "common/core/linked_list.h"

struct Attrib;
struct MutexDesc;
struct RestorePrivObject_t;
struct ServerAttrib;
struct fileSpec_t;
struct dcListObj_t;

struct dcListItem_t {
  uint64_t deltaId;
  uint64_t baseId;
  char* finalPath;
  char* deltaPath;  // after the rebuild: the rebuilt file
  char* basePath;
  char* rebuildPath;
  int32_t finalPathSet;
  int32_t deltaReceived;
  int32_t baseReceived;
  int32_t bothReceived;
  int32_t restored;
  int32_t synchronised;
  int32_t marks[4];
  dsUint160_t orderKey;
  int32_t encrypted;
  int32_t callerValue1;
  int32_t spaceManaged;
  int32_t baseFlag;
};

// Pair types of findListItem and calculatePath.
inline constexpr int kDcPairBase = 0;
inline constexpr int kDcPairDelta = 1;
inline constexpr int kDcPairNone = 2;

struct dcListObj_t {
  LinkedList_t* items;
  LinkedList_t* dirs;  // reconstruction directories to remove at the end
  MutexDesc* mutex;    // nested
  int32_t memPool;     // -1 once destroyed
  int32_t reconKind;   // 1 "C", 2 "N", 3 "B", otherwise "U"
  char* reconDir;
  int32_t dirChosen;
  int32_t restart;
  // No-query streams reading into the list now (under the mutex): the last
  // one to end settles the list, so that no stream judges another's pairs.
  int32_t streams;

  int (*addListItem)(dcListObj_t*, const ServerAttrib*, Attrib*, int value1, int spaceManaged);
  dcListItem_t* (*addListItemNqr)(dcListObj_t*, uint64_t baseId);
  dcListItem_t* (*findListItem)(dcListObj_t*, uint64_t id, int* pairType);
  dcListItem_t* (*findListItemByBase)(dcListObj_t*, const void* key);
  int (*synchEntry)(dcListObj_t*, uint64_t deltaId, int value);
  int (*calculatePath)(dcListObj_t*, dcListItem_t*, fileSpec_t*, int pairType);
  int (*updListItemStatus)(dcListObj_t*, dcListItem_t*, int pairType, int status, int flag);
  int (*cleanUp)(RestorePrivObject_t*, dcListObj_t*);
  int (*destroyMemPool)(dcListObj_t*);
  int (*reconstructDeltaBase)(dcListObj_t*, dcListItem_t*);
  int (*reconstructTierWinDeltaBase)(dcListObj_t*, dcListItem_t*);
  int (*renameToFinalLocation)(dcListObj_t*, dcListItem_t*);
  int (*setListObjReconDir)(dcListObj_t*, const char* path);
  dsCompare_t (*compareDeltaId)(const void* item, const void* key);
  dsCompare_t (*compareBaseId)(const void* item, const void* key);
  dsCompare_t (*compareBothIds)(const void* item, const void* key);
  dsCompare_t (*compareFsListItem)(const void* dir, const void* path);
  int (*sortCompare)(const void* a, const void* b, void* argument);
};

// A reconstruction directory of the list.
struct dcListDir_t {
  char* path;
  int32_t removed;
};

// Null when memory runs out.
dcListObj_t* new_dcListObj(void);
// Null is accepted.
void delete_dcListObj(dcListObj_t* list);
