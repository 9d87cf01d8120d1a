// Inside a transaction: object groups (a leader and its members on the
// server), the rename of a stored object, and retention events (hold,
// release, start of event-based retention) of archive copies.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/bounded_copy.h"
#include "common/core/client_helpers.h"
#include "common/core/linked_list.h"
#include "common/files/corr_table.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/verbs/archive_verbs.h"
#include "common/verbs/backup_maint.h"
#include "libraries/api/api_constants.h"
#include "libraries/api/api_internal.h"
#include "libraries/api/api_send.h"

namespace {

// Checks a request against the anchor, the session and the limits, then turns it into a server
// verb. The vlt entry points fill a local kvd record and hand it to the kvd functions, which do
// the work. In those, anRunStateMachine must accept the event before a verb goes out, and
// anFinishStateMachine ends the step afterwards. Closing a group sends no group verb: it works out
// the temporary leader path again and goes through kvdRenameObj. Open and close therefore have to
// be given the same high-level name and tag, or the rename looks for another path.
constexpr uint8_t kAttrTxnGroupLimit = 25;
constexpr uint8_t kRepositoryBackup = 11;
constexpr uint16_t kVerbGroupOpen = 1;
constexpr int16_t kRcTooManyIds = 249;
constexpr size_t kHlMax = 1024;
constexpr size_t kTagMax = 1023;

using api::join64;

// The path a group's leader goes under until the group is closed.
std::string temporaryLeaderPath(const char* hl, char delimiter, const char* tag) {
  // With hl "/a", delimiter '/' and tag "T1" the result is "/a///", then the marker, then "T1". A
  // null tag adds nothing after the marker.
  std::string path = hl;
  path += std::string(3, delimiter);
  path += VLTAPI_OPEN_GROUP_MARKER;
  if (tag != nullptr) path += tag;
  return path;
}

// A list of the ids for the verbs; its items point into ids.
LinkedList_t* idList(std::vector<uint64_t>& ids) {
  // The list holds addresses of the vector's elements, so ids must outlive the list and must not
  // grow while it is in use: a reallocation would leave the items dangling. Both callers fill the
  // vector first and delete the list before the vector goes. Null means that the list or one of
  // its items could not be made.
  LinkedList_t* list = new_LinkedList(nullptr, 0);
  if (list == nullptr) return nullptr;
  for (uint64_t& id : ids) {
    if (list->InsertAtBottom(list, &id) == nullptr) {
      delete_LinkedList(list);
      return nullptr;
    }
  }
  return list;
}

int16_t fileSpaceOf(DSDATA* d, const char* fs, uint32_t* id, uint8_t* csType) {
  // A missing name, a missing table and an unknown file space give the same code. The outputs are
  // written only on success.
  if (fs == nullptr || fs[0] == '\0' || d->corrTable == nullptr) return api::kRcFsNotFoundUpdate;
  corrSInfo_t* item = d->corrTable->ctFindItem(d->corrTable, 0, fs);
  if (item == nullptr) return api::kRcFsNotFoundUpdate;
  *id = d->corrTable->ctGetfsID(d->corrTable, item);
  *csType = static_cast<uint8_t>(d->corrTable->ctGetFsCsType(d->corrTable, item));
  return 0;
}

// Serves the trace line of kvdRetentionEvent, which is written before the type is range-checked;
// the default case catches such values.
const char* eventName(uint32_t t) {
  switch (t) {
    case VLT_EVENT_ACTIVATE: return "EVENT";
    case VLT_EVENT_HOLD: return "HOLD";
    case VLT_EVENT_RELEASE: return "RELEASE";
    default: return "UNKNOWN";
  }
}

// Sends one verb for add, assign or remove, with the caller's action and group type passed on
// unchanged. A count of 0 is accepted and sends an empty list, and only then may objId be null.
int16_t memberAction(DSDATA* d, const kvdGroupHandlerIn_t* in) {
  const uint32_t n = in->memberObjList.numObjId;
  const uint32_t limit = d->sess->sessGetUint16(kAttrTxnGroupLimit);
  // Both bounds apply, the one the session reports and the fixed maximum. With a session limit of
  // 20, a request with 21 members ends here with kRcTxnFull, before any memory is reserved for the
  // ids.
  if (n > limit || n > VLT_GROUP_MEMBERS_MAX) return api::kRcTxnFull;
  if (n > 0 && in->memberObjList.objId == nullptr) return api::kRcBadArgument;
  std::vector<uint64_t> ids;
  ids.reserve(n);
  for (uint32_t i = 0; i < n; ++i) ids.push_back(join64(in->memberObjList.objId[i]));
  LinkedList_t* list = idList(ids);
  if (list == nullptr) return api::kRcNoMemory;
  const uint64_t leader = join64(in->leaderObjId);
  int rc = cuGroupHandler(d->sess, in->actionType, in->groupType, &leader, list);
  delete_LinkedList(list);
  return static_cast<int16_t>(rc);
}

}  // namespace

extern "C" {

// Open and close work on a name, the member actions on a leader id, so the argument checks split
// along that line. The transaction block must exist; without it, or without a session, the call is
// out of sequence.
VLTAPI_EXPORT vltRC_t kvdGroupHandler(kvdGroupHandlerIn_t* in) {
  if (in == nullptr) return api::kRcBadArgument;
  S_DSANCHOR* a = nullptr;
  int16_t rc = anFindAnchor(in->handle, &a);
  if (rc == 0) rc = anRunStateMachine(a, evGroupHandler);
  if (rc != 0) return rc;
  DSDATA* d = a->dsData;
  apiTxnBlock* txn = txnOf(d);
  if (d->sess == nullptr || txn == nullptr) return api::kRcSequence;
  if (TR_API)
    trPrintf(__FILE__, __LINE__, "kvdGroupHandler ENTRY: handle %u action %u groupType %u\n", in->handle,
             in->actionType, in->groupType);
  const bool openOrClose = in->actionType == VLT_GROUP_OPEN || in->actionType == VLT_GROUP_CLOSE;
  if (openOrClose) {
    if (in->objNameP == nullptr) return api::kRcBadArgument;
    // The delimiter is written into the caller's own name record, because checkDirDel reads the
    // name from there.
    in->objNameP->dirDelimiter = d->dirDelimiter;
    if (rc = checkDirDel(in->objNameP); rc != 0) return rc;
  } else if (join64(in->leaderObjId) == 0) {
    return api::kRcBadArgument;
  }
  // An empty tag counts as no tag, so both spellings lead to the same temporary path.
  const char* tag = in->uniqueGroupTagP != nullptr && in->uniqueGroupTagP[0] != '\0' ? in->uniqueGroupTagP : nullptr;
  switch (in->actionType) {
    case VLT_GROUP_OPEN: {
      // The two flags in the transaction block keep a second open out while either of them is set.
      if (txn->groupOpenPending != 0 || txn->groupLeaderSent != 0) return api::kRcSequence;
      if (tag != nullptr && strlen(tag) > kTagMax) return api::kRcBadArgument;
      // The leader's name must still fit a name's path when the group closes.
      if (temporaryLeaderPath(in->objNameP->hl, d->dirDelimiter, tag).size() > kHlMax) return api::kRcBadArgument;
      // The open verb carries a leader id of 0 and no member list.
      const uint64_t none = 0;
      rc = static_cast<int16_t>(cuGroupHandler(d->sess, kVerbGroupOpen, in->groupType, &none, nullptr));
      if (rc != 0) return rc;
      // Set only after the verb succeeded, so a refused open leaves the flag and the stored tag as
      // they were.
      txn->groupOpenPending = 1;
      core::copyBounded(txn->uniqueGroupTag, sizeof txn->uniqueGroupTag, tag != nullptr ? tag : "");
      break;
    }
    case VLT_GROUP_CLOSE: {
      std::string path = temporaryLeaderPath(in->objNameP->hl, d->dirDelimiter, tag);
      if (path.size() > kHlMax) return api::kRcBadArgument;
      // The rename goes from the temporary path to the caller's name. A copy takes the temporary
      // path, so the caller's hl stays intact and can serve as the new name below.
      kvdObjName present = *in->objNameP;
      core::copyBounded(present.hl, sizeof present.hl, path.c_str());
      kvdRenameIn_t rename;
      memset(&rename, 0, sizeof rename);
      rename.stVersion = 1;
      rename.handle = in->handle;
      rename.repository = kRepositoryBackup;
      rename.objName = &present;
      core::copyBounded(rename.newHl, sizeof rename.newHl, in->objNameP->hl);
      core::copyBounded(rename.newLl, sizeof rename.newLl, in->objNameP->ll);
      rename.merge = 1;
      // kvdRenameObj runs its own event and finishes the state machine, which is why this case
      // returns directly and does not reach the call at the end.
      return kvdRenameObj(&rename);
    }
    case VLT_GROUP_ADD:
    case VLT_GROUP_ASSIGNTO:
    case VLT_GROUP_REMOVE:
      rc = memberAction(d, in);
      if (rc != 0) return rc;
      break;
    default:
      return api::kRcBadArgument;
  }
  return anFinishStateMachine(a);
}

VLTAPI_EXPORT vltRC_t vltGroupHandler(vltGroupHandlerIn_t* in) {
  if (in == nullptr) return api::kRcBadArgument;
  kvdGroupHandlerIn_t inner;
  memset(&inner, 0, sizeof inner);
  inner.stVersion = in->stVersion;
  inner.handle = in->handle;
  inner.groupType = in->groupType;
  inner.actionType = in->actionType;
  inner.memberType = in->memberType;
  inner.leaderObjId = in->leaderObjId;
  inner.memberObjList = in->memberObjList;
  // The tag string and the converted name are locals that inner points to; they stay alive until
  // kvdGroupHandler returns. A null tag stays null.
  std::string tag = in->uniqueGroupTagP != nullptr ? in->uniqueGroupTagP : "";
  inner.uniqueGroupTagP = in->uniqueGroupTagP != nullptr ? tag.c_str() : nullptr;
  kvdObjName name{};
  if (in->objNameP != nullptr) {
    if (int16_t rc = objName2kvdObjName(&name, in->objNameP); rc != 0) return rc;
    inner.objNameP = &name;
  }
  return kvdGroupHandler(&inner);
}

// Backup objects are found by name, objects of other repositories by objId. The file space is
// taken from the present name and cannot be changed by a rename.
VLTAPI_EXPORT vltRC_t kvdRenameObj(kvdRenameIn_t* in) {
  if (in == nullptr || in->objName == nullptr) return api::kRcBadArgument;
  S_DSANCHOR* a = nullptr;
  int16_t rc = anFindAnchor(in->handle, &a);
  if (rc == 0) rc = anRunStateMachine(a, evRenameObj);
  if (rc != 0) return rc;
  DSDATA* d = a->dsData;
  if (d->sess == nullptr) return api::kRcNoSession;
  uint32_t fsId = 0;
  uint8_t csType = 0;
  if (rc = fileSpaceOf(d, in->objName->fs, &fsId, &csType); rc != 0) return rc;
  // Built only so that checkDirDel can check the new name as a whole; the verbs take newHl and
  // newLl from the request itself.
  kvdObjName renamed{};
  core::copyBounded(renamed.fs, sizeof renamed.fs, in->objName->fs);
  core::copyBounded(renamed.hl, sizeof renamed.hl, in->newHl);
  core::copyBounded(renamed.ll, sizeof renamed.ll, in->newLl);
  renamed.objType = in->objName->objType;
  renamed.dirDelimiter = d->dirDelimiter;
  if (rc = checkDirDel(&renamed); rc != 0) return rc;
  int verb;
  if (in->repository != kRepositoryBackup) {
    verb = cuArchRename(d->sess, csType, fsId, in->objName->objType, join64(in->objId), in->newHl,
                        in->newLl, d->dirDelimiter);
  } else {
    in->objName->dirDelimiter = d->dirDelimiter;
    if (rc = checkDirDel(in->objName); rc != 0) return rc;
    // Here the name selects the object, so a wildcard in the old or the new name is refused. The
    // archive branch goes by id and skips this check.
    if (clmAnyWildCards(in->objName->ll) || clmAnyWildCards(in->objName->hl) ||
        clmAnyWildCards(in->newLl) || clmAnyWildCards(in->newHl))
      return api::kRcWildcard;
    verb = cuBackRenameEnhanced(d->sess, csType, fsId, in->objName->objType, in->objName->hl,
                                in->objName->ll, in->newHl, in->newLl, in->merge != 0 ? 1 : 0,
                                d->dirDelimiter);
  }
  // The step is finished even when the verb failed, and the verb's code then takes precedence:
  // verb 4 and finish 0 return 4, verb 0 and finish 4 also return 4.
  int16_t frc = anFinishStateMachine(a);
  if (verb != 0) return static_cast<int16_t>(verb);
  return frc;
}

VLTAPI_EXPORT vltRC_t vltRenameObj(vltRenameIn_t* in) {
  if (in == nullptr || in->objName == nullptr) return api::kRcBadArgument;
  kvdObjName name{};
  if (int16_t rc = objName2kvdObjName(&name, in->objName); rc != 0) return rc;
  kvdRenameIn_t inner;
  memset(&inner, 0, sizeof inner);
  inner.stVersion = in->stVersion;
  inner.handle = in->handle;
  inner.repository = in->repository;
  inner.objName = &name;
  // An empty part needs no copy, since the memset already left an empty string there.
  if (in->newHl[0] != '\0') core::copyBounded(inner.newHl, sizeof inner.newHl, in->newHl);
  if (in->newLl[0] != '\0') core::copyBounded(inner.newLl, sizeof inner.newLl, in->newLl);
  inner.merge = in->merge;
  inner.objId = in->objId;
  return kvdRenameObj(&inner);
}

VLTAPI_EXPORT vltRC_t kvdRetentionEvent(kvdRetentionEventIn_t* in) {
  if (in == nullptr) return api::kRcBadArgument;
  if (TR_API) trPrintf(__FILE__, __LINE__, "vltRetentionEvent ENTRY: type %s ids %u\n", eventName(in->eventType), in->numObjId);
  if (in->eventType > VLT_EVENT_RELEASE) return api::kRcBadArgument;
  // The verb's signal numbers run one above the event types, so type 0 is sent as signal 1.
  const uint8_t signal = static_cast<uint8_t>(in->eventType + 1);
  S_DSANCHOR* a = nullptr;
  int16_t rc = anFindAnchor(in->handle, &a);
  if (rc != 0) return rc;
  DSDATA* d = a->dsData;
  if (d->sess == nullptr) return api::kRcNoSession;
  if (in->numObjId > d->sess->sessGetUint16(kAttrTxnGroupLimit)) return kRcTooManyIds;
  if (in->numObjId > 0 && in->objIdList == nullptr) return api::kRcBadArgument;
  // Run after the argument checks, so a request refused above has not touched the state machine.
  if (rc = anRunStateMachine(a, evRetentionEvent); rc != 0) return rc;
  std::vector<uint64_t> ids;
  ids.reserve(in->numObjId);
  for (uint32_t i = 0; i < in->numObjId; ++i) {
    const dsStruct64_t& id = in->objIdList[i];
    if (TR_API_DETAIL)
      trPrintf(__FILE__, __LINE__, "vltRetentionEvent objNum >%d< ID >%lu-%lu< >%X-%X<\n", static_cast<int>(i),
               static_cast<unsigned long>(id.hi), static_cast<unsigned long>(id.lo), id.hi, id.lo);
    ids.push_back(join64(id));
  }
  LinkedList_t* list = idList(ids);
  if (list == nullptr) return api::kRcNoMemory;
  int verb = cuSignalObj(d->sess, signal, list);
  delete_LinkedList(list);
  int16_t frc = anFinishStateMachine(a);
  if (verb != 0) return static_cast<int16_t>(verb);
  return frc;
}

VLTAPI_EXPORT vltRC_t vltRetentionEvent(vltRetentionEventIn_t* in) {
  if (in == nullptr) return api::kRcBadArgument;
  // Works on a copy so that setting the version does not alter the caller's record; the id list
  // itself is still the caller's.
  kvdRetentionEventIn_t inner = *in;
  inner.stVersion = 1;
  return kvdRetentionEvent(&inner);
}

}  // extern "C"
