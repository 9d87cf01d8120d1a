// dcListObj_t: the subfile restore list, one item per delta object to
// restore; the restore controller makes one per restore.
// Incomplete: the list's record and its creation; the items, the operation
// slots and the reconstruction come with subfile restore.
#pragma once

#include <cstdint>

struct LinkedList_t;
struct MutexDesc;

struct dcListObj_t {
  LinkedList_t* items;
  LinkedList_t* dirs;  // reconstruction directories to remove at the end
  MutexDesc* mutex;    // nested
  int32_t memPool;     // -1 once destroyed
  int32_t reconKind;
  char* reconDir;
  int32_t dirChosen;
  int32_t restart;
};

// Null when memory runs out.
dcListObj_t* new_dcListObj(void);
// Null is accepted.
void delete_dcListObj(dcListObj_t* list);
