/*
 * Joins the two pieces of a subfile object, a base and a delta, into one restored file. A begin
 * function ties the record to the pair's item in the restore object's list, rsSubfileDirect then
 * has a path calculated for the piece, and rsSubfileComplete marks it received and, once both are
 * there, reconstructs the file and renames it. The begin step must come first, since the later
 * ones act on the record's subfileObj, subfileDelta and dcItemP. Without a usable list the
 * functions leave the object to the ordinary restore. Streams sharing the list are counted, and
 * the last to end runs the clean-up.
 */
#include "common/restore/restore_subfile_pairs.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/core/mutex_wrappers.h"
#include "common/files/file_answers.h"
#include "common/files/file_spec.h"
#include "common/localdb/dc_list_obj.h"
#include "common/platform/file_hooks.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_list.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_writer.h"

namespace {

constexpr int kStatusFailed = 4;
constexpr int kAnsContinue = 140;
constexpr size_t kSubPathRoom = 1100;
constexpr uint8_t kObjTypeDelta = 9, kObjTypeBase = 10;
// The restore object's working path holds this much, terminator counted.
constexpr size_t kDcSubPathRoom = 1025;

// Gives null for a missing object or list, a memory pool of -1 or an unset findListItem. Callers
// take null as "no subfile handling", not as an error.
dcListObj_t* usableList(RestorePrivObject_t* o) {
  dcListObj_t* list = o != nullptr ? o->dcListObj : nullptr;
  return list != nullptr && list->memPool != -1 && list->findListItem != nullptr ? list : nullptr;
}

// The reconstruction directory lies below the restore's destination root,
// where the name check admits it and a rename to the final place stays on
// one file system. A no-query restore drew its working path at its start
// (the server keeps it for a restart); the directory takes that name.
int chooseReconDir(RestorePrivObject_t* o, dcListObj_t* list, RestoreSpec_t* spec,
                   fileSpec_t* dest) {
  // One directory serves every pair of the list, so later pieces keep the first choice.
  if (list->dirChosen != 0) return 0;
  std::string root = restore::rcDestRoot(spec, dest);
  std::string fs = dest->fs != nullptr ? dest->fs : "";
  while (!fs.empty() && fs.back() == '/') fs.pop_back();
  // The list gets the path without the file space: root "/home/u/out" on "/home" leaves "/u/out".
  // A file space of "/" is trimmed to nothing above, so the whole root stays. A root outside the
  // file space leaves an empty prefix.
  std::string below = root.compare(0, fs.size(), fs) == 0 ? root.substr(fs.size()) : "";
  while (!below.empty() && below.back() == '/') below.pop_back();
  char sub[kSubPathRoom];
  const char suffix[2] = {'U', '\0'};
  if (o->dcSubPath != nullptr && o->dcSubPath[0] != '\0')
    return list->setListObjReconDir(list, (below + o->dcSubPath).c_str());
  // Without a working path drawn at the start, the name is built from this first piece's
  // destination.
  int rc = rcBuildDcSubPath(sub, sizeof sub, fmGetFullName(dest), suffix);
  if (rc != 0) return rc;
  return list->setListObjReconDir(list, (below + sub).c_str());
}

// Reports the pair failed; the restore goes on unless the answer stops it.
int failed(RestorePrivObject_t* o, RestoreData_t* rd, int rc) {
  // The caller may get 0 even for a failed pair, so this flag is what still tells of the failure.
  rd->objFailed = 1;
  int answer = restore::rcCallBack(o, kStatusFailed, rc);
  return answer == kAnsContinue || answer == 0 ? 0 : answer;
}

}  // namespace

namespace restore {

void rsSubfileBegin(RestorePrivObject_t* o, RestoreData_t* rd, const RestEntry_t* e) {
  // Cleared before any return, so an ordinary object does not inherit the pair of the object
  // before it.
  rd->subfileObj = 0;
  rd->subfileDelta = 0;
  rd->dcItemP = nullptr;
  dcListObj_t* list = usableList(o);
  if (list == nullptr || e == nullptr || e->isSubfile == 0) return;
  int pair = kDcPairNone;
  dcListItem_t* item = list->findListItem(list, e->objId, &pair);
  if (item == nullptr) return;
  rd->dcItemP = item;
  rd->subfileObj = 1;
  rd->subfileDelta = pair == kDcPairDelta ? 1 : 0;
}

// Here the pair is found by its base's id, which both pieces carry. Whichever piece comes first
// adds the item, and the other finds it.
void rsSubfileBeginNqr(RestorePrivObject_t* o, RestoreData_t* rd, uint8_t objType,
                       uint64_t baseId) {
  rd->subfileObj = 0;
  rd->subfileDelta = 0;
  rd->dcItemP = nullptr;
  if (objType != kObjTypeDelta && objType != kObjTypeBase) return;
  // Set even when no list is usable. A baseId of 0x0000000500000007 gives 5 in the high and 7 in
  // the low half.
  rd->objIdHi = static_cast<uint32_t>(baseId >> 32);
  rd->objIdLo = static_cast<uint32_t>(baseId);
  dcListObj_t* list = usableList(o);
  if (list == nullptr || baseId == 0) return;
  dcListItem_t* item = list->findListItemByBase(list, &baseId);
  if (item == nullptr) item = list->addListItemNqr(list, baseId);
  if (item == nullptr) return;
  rd->dcItemP = item;
  rd->subfileObj = 1;
  rd->subfileDelta = objType == kObjTypeDelta ? 1 : 0;
  // Only ever set here, so one encrypted piece marks the whole pair.
  if (fioIsEncrypted(&rd->attrib)) item->encrypted = 1;
}

// False for an ordinary object, where rsSubfileReportsRestored is true.
bool rsSubfilePairDone(const RestoreData_t* rd) {
  return rd->subfileObj != 0 && rd->dcItemP != nullptr &&
         static_cast<const dcListItem_t*>(rd->dcItemP)->restored != 0;
}

void rsSubfileNqrStart(RestorePrivObject_t* o, const char* sourceName, int restart) {
  dcListObj_t* list = usableList(o);
  if (list == nullptr || psDeltaCompressSupported() == 0) return;
  // A restart keeps the working path it already has, since a newly drawn name would not lead to
  // the earlier pieces.
  if (restart != 0) {
    list->restart = 1;
    return;
  }
  if (o->dcSubPath == nullptr || sourceName == nullptr) return;
  char sub[kSubPathRoom];
  // The buffer holds more than dcSubPath does, so the length is checked before the copy: 1024
  // characters and the terminator just fit. On failure dcSubPath stays as it was.
  if (rcBuildDcSubPath(sub, sizeof sub, sourceName, "") != 0 || strlen(sub) >= kDcSubPathRoom)
    return;
  memcpy(o->dcSubPath, sub, strlen(sub) + 1);
}

int rsSubfileDirect(RestorePrivObject_t* o, RestoreSpec_t* spec, RestoreData_t* rd) {
  dcListObj_t* list = usableList(o);
  if (rd->subfileObj == 0 || rd->dcItemP == nullptr || list == nullptr) return 0;
  // The delta's final path is checked before any path is calculated for the piece, and a refusal
  // ends the call with no directory chosen.
  if (rd->subfileDelta != 0) {
    int rc = rcCheckSubFileFinalPath(o, spec, rd, rd->destSpec);
    if (rc != 0) return rc;
  }
  int rc = chooseReconDir(o, list, spec, rd->destSpec);
  if (rc == 0)
    rc = list->calculatePath(list, static_cast<dcListItem_t*>(rd->dcItemP), rd->destSpec,
                             rd->subfileDelta != 0 ? kDcPairDelta : kDcPairBase);
  if (rc != 0) return rc;
  if (o->cbData != nullptr) o->cbData->subfilePiece = 1;
  return 0;
}

int rsSubfileComplete(RestorePrivObject_t* o, RestoreData_t* rd) {
  dcListObj_t* list = usableList(o);
  if (rd->subfileObj == 0 || rd->dcItemP == nullptr || list == nullptr) return 0;
  auto* item = static_cast<dcListItem_t*>(rd->dcItemP);
  // Must come before the test of bothReceived, which this update can turn on. The first piece of a
  // pair stops there with 0.
  list->updListItemStatus(list, item, rd->subfileDelta != 0 ? kDcPairDelta : kDcPairBase, 1, 0);
  if (item->bothReceived == 0) return 0;
  int rc = list->reconstructDeltaBase(list, item);
  // A failed reconstruction skips the rename, so nothing incomplete is moved to the final place.
  if (rc != 0) return failed(o, rd, rc);
  rc = list->renameToFinalLocation(list, item);
  return rc != 0 ? failed(o, rd, rc) : 0;
}

// A piece counts as restored only once its pair is, so one file is not reported for each of its
// two pieces.
bool rsSubfileReportsRestored(const RestoreData_t* rd) {
  return rd->subfileObj == 0 || rd->dcItemP == nullptr ||
         static_cast<const dcListItem_t*>(rd->dcItemP)->restored != 0;
}

void rsSubfileFinish(RestorePrivObject_t* o) {
  dcListObj_t* list = usableList(o);
  if (list == nullptr) return;
  list->cleanUp(o, list);
}

// Each stream that raises the count must end with rsSubfileStreamEnd, or the clean-up is not
// reached.
void rsSubfileStreamBegin(RestorePrivObject_t* o) {
  dcListObj_t* list = usableList(o);
  if (list == nullptr || list->mutex == nullptr || pkAcquireMutexNested(list->mutex) != 0) return;
  list->streams++;
  pkReleaseMutexNested(list->mutex);
}

void rsSubfileStreamEnd(RestorePrivObject_t* o) {
  dcListObj_t* list = usableList(o);
  if (list == nullptr || list->mutex == nullptr || pkAcquireMutexNested(list->mutex) != 0) return;
  // Decided under the mutex, so of two streams ending together one sees 2 and the other 1, and
  // only the second cleans up. A count of 0 also reads as last and stays 0.
  const bool last = list->streams <= 1;
  list->streams = last ? 0 : list->streams - 1;
  pkReleaseMutexNested(list->mutex);
  // Runs after the release, so the clean-up does not hold the mutex taken here.
  if (last) rsSubfileFinish(o);
}

}  // namespace restore
