// The object-list picks: image and NAS restores and deletes (the image and
// NAS lists of the fronts), and the VSS component picks of a VSS backup and
// a VSS restore.
#pragma once

#include <cstdint>

#include "common/core/dates.h"
#include "common/files/attrib.h"
#include "programs/vltc/cli/pick_list.h"

struct LinkedList_t;

// The full-screen pick over a list of imgListEntry_t; on acceptance each
// entry's mark word is its line's mark. The number marked: 0 when the user
// cancelled, marked none, or there was nothing to pick. pickType 0 restore,
// 1 delete.
int pkImgPickHandler(LinkedList_t* list, int pickType);
// The same over a list of nasListEntry_t.
int pkNasPickHandler(LinkedList_t* list);

// The lines of count images (title 1160 or 11462 by pickType, columns
// 1161): the number built, 0 when memory runs out (message 1098).
int MakeImgArray(LinkedList_t* list, uint32_t count, pickTextEntry** entries,
                 pickHeader_t* header, int pickType);
// The lines of count NAS images (title 1178, columns 1179).
int MakeNasArray(LinkedList_t* list, uint32_t count, pickTextEntry** entries,
                 pickHeader_t* header);

// One system object of the system-object pick: what its line shows, and
// the mark the pick sets.
struct sysObjPickEntry_t {
  uint32_t mark;  // 1 when its line was marked and the pick accepted
  Attrib attrib;  // the object's date and size
  uint8_t active;
  const char* fsName;
  const char* hl;
  const char* ll;
};
// The lines of count system objects (title 11295, columns 11299): the
// number built, 0 when memory runs out (message 1098).
int MakeSysObjArray(LinkedList_t* list, uint32_t count, pickTextEntry** entries,
                    pickHeader_t* header);
// The pick over a list of sysObjPickEntry_t, multi-select: the result of
// ProcessPick (1 accepted, 0 cancelled), or 0 when no line was built. Each
// entry's mark is its line's mark when accepted, else 0.
int pkSysObjPickHandler(LinkedList_t* list);

// One component of a VSS backup's component list.
inline constexpr int kVssPickNameSize = 1024;
struct vssPickComponent_t {
  char writerName[kVssPickNameSize];
  char componentName[kVssPickNameSize];
  char caption[kVssPickNameSize];
  uint8_t level;
  int32_t selectable;  // 0 for a component that cannot be picked
  int32_t picked;      // set by the pick
};
// The lines of count components; the "Bootable" component of the
// "Bootable" writer is made unselectable and its line locked.
int MakeVssArray(LinkedList_t* list, uint32_t count, pickTextEntry** entries,
                 pickHeader_t* header);
// The pick over a list of vssPickComponent_t: the result of ProcessPick (1
// accepted, 0 cancelled), or 0 when no line was built; on acceptance each
// component's picked flag is its line's mark.
int pkVssPickHandler(LinkedList_t* list);

// One item of a VSS restore's version list: a version of a component
// (level 1) or a sub-component (level 2). The display text's parts are
// separated by '|'.
struct vssPickVersion_t {
  char displayText[kVssPickNameSize];
  nfDate backupDate;
  uint64_t size;
  uint8_t active;
  uint8_t destination;  // 1 local, 2 the server
  uint8_t backupType;   // 20 full, 21 incremental, 22 differential
  int32_t selectable;
  int32_t picked;  // set by the pick
};
// The lines of one level of the VSS restore pick: 0 the components (a list
// of vssPickComponent_t), 1 the versions of the component parent, 2 the
// sub-components of the version parent (lists of vssPickVersion_t).
// Unselectable versions and sub-components are locked.
int MakeVssQueryArray(const void* parent, LinkedList_t* list, uint32_t count,
                      pickTextEntry** entries, pickHeader_t* header, unsigned level);
// The VSS restore pick of one level: level 0 single-select (the mode whose
// O drills down), levels 1 and 2 multi-select. The marked items get their
// picked flag, and *picked is 1 when anything was marked. The result of
// ProcessPick, or 0 when no line was built.
int pkVssQueryPickHandler(const void* parent, LinkedList_t* list, unsigned level, int* picked);

namespace cli {
// For tests of the drivers over these lists: when set, it answers in place
// of the dialogue (1 marks the entry with the file-space name and object
// state). Null (the default) runs the dialogue.
extern int (*pickSeam)(const char* fsName, int objState);
}  // namespace cli
