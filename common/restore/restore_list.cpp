/*
 * Builds the in-memory list of objects to restore and ties the members of object groups to their
 * leaders. The first add creates the pool, the slot array and the name table, and later adds
 * enlarge the array in fixed steps. Entries and their strings live in the list pool, so they go
 * together when it is destroyed, while the slot array is a separate allocation. A further name of
 * a hard-linked file hangs off the entry already listed instead of taking a slot. Group linking
 * works on entries already added, and its index does not cover those added after it ran.
 */
#include "common/restore/restore_list.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "common/comm/session.h"
#include "common/core/hash_table.h"
#include "common/core/memory_pool.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/restore/restore_call_script.h"
#include "common/restore/restore_constants.h"
#include "common/restore/restore_hard_links.h"
#include "common/restore/restore_list_order.h"
#include "common/restore/restore_object.h"
#include "common/verbs/query_resp.h"

namespace {

RestorePrivObject_t* obj(void* restObj) { return static_cast<RestorePrivObject_t*>(restObj); }

// Order matters: the slot array and the group object pointer are dropped before the pool that
// holds what they point to. The two counters reset here are the ones rpDestroyRestList leaves
// alone.
void releaseList(RestorePrivObject_t* o) {
  rpDestroyRestList(o);
  rmDestroyMemPool(o);
  o->listCapacity = 0;
  o->listExtra = 0;
}

int startList(RestorePrivObject_t* o) {
  o->listPool = vltpCreate(kRpListPoolKB, __FILE__, __LINE__);
  if (o->listPool == -1) return kRpRcNoMemory;
  o->restList = static_cast<RestEntry_t**>(
      vltMalloc(kRpListGrowth * sizeof(RestEntry_t*), __FILE__, __LINE__));
  // A failed slot array also leaves the table null, so the one test below covers both allocations.
  o->nameTable = o->restList != nullptr ? hsCreateHashTable(0) : nullptr;
  if (o->nameTable == nullptr) {
    releaseList(o);
    return kRpRcNoMemory;
  }
  o->listCapacity = kRpListGrowth;
  o->listSize = 0;
  o->listExtra = 0;
  return 0;
}

int growList(RestorePrivObject_t* o) {
  size_t slots = size_t(o->listCapacity) + kRpListGrowth;
  // The result goes to a local first: when realloc fails the old array is still allocated, and
  // releaseList needs restList to free it.
  void* grown = vltRealloc(o->restList, slots * sizeof(RestEntry_t*), __FILE__, __LINE__);
  if (grown == nullptr) {
    releaseList(o);
    return kRpRcNoMemory;
  }
  o->restList = static_cast<RestEntry_t**>(grown);
  o->listCapacity = uint32_t(slots);
  return 0;
}

// A null name is stored as the empty string, so a null result here means only that memory ran out.
char* intern(RestorePrivObject_t* o, const char* name) {
  return hsHashName(o->nameTable, o->listPool, name != nullptr ? name : "", nullptr);
}

int tapePromptOff(RestorePrivObject_t* o) {
  if (o->sess == nullptr || o->sess->sessOptions == nullptr) return 0;
  return o->sess->sessOptions->tapePrompt == 0 ? 1 : 0;
}

}  // namespace

// Fills one entry from the list pool without placing it in the list; rpAdd decides between slot
// and chain. The pool must exist and srvAttrib must not be null. *entry is set only on success,
// and a half-filled entry is left for the pool to reclaim.
int MakeRestList(void* restObj, RestoreSpec_t* spec, RestEntry_t** entry, uint32_t fsID,
                 const char* fsName, const char* hl, const char* ll, void* connection,
                 uint8_t tsaType, uint32_t nameSpace, const char* destFsName, const char* destHl,
                 const char* destLl, const Attrib* attrib, const ServerAttrib* srvAttrib,
                 int baseFlag) {
  RestorePrivObject_t* o = obj(restObj);
  auto* e = static_cast<RestEntry_t*>(mpAlloc(o->listPool, sizeof(RestEntry_t)));
  if (e == nullptr) return kRpRcNoMemory;
  // Pool memory is constructed in place so that links, flags and counters not assigned below start
  // at zero.
  new (e) RestEntry_t{};
  bool subfile = srvAttrib->objType == 9 || srvAttrib->objType == 10;
  // For a base entry the two ids change places. With objId 50 and groupObjId 40 on a subfile, the
  // plain entry gets objId 50 and partnerId 40, the base entry objId 40 and partnerId 50. A base
  // is also never marked active.
  e->objId = baseFlag ? srvAttrib->groupObjId : srvAttrib->objId;
  e->active = baseFlag ? 0 : (srvAttrib->objState == 1 ? 1 : 0);
  e->isSubfile = subfile ? 1 : 0;
  e->partnerId = !subfile ? 0 : (baseFlag ? srvAttrib->objId : srvAttrib->groupObjId);
  e->isBase = baseFlag ? 1 : 0;
  if (attrib != nullptr) e->attrib = *attrib;
  e->restoreOrder = srvAttrib->restoreOrder;
  e->noTapePrompt = uint8_t(tapePromptOff(o));
  e->fsID = fsID;
  e->destFsName = intern(o, destFsName);
  e->fsName = intern(o, fsName);
  e->hl = intern(o, hl);
  e->ll = mpStrDup(o->listPool, ll != nullptr ? ll : "");
  e->connection = connection;
  e->tsaType = tsaType;
  e->nameSpace = nameSpace;
  e->srvObjType = srvAttrib->objType;
  e->groupType = srvAttrib->groupType;
  // Without a destination of its own the entry shares the source string, so a failed source name
  // shows up in the destination field too and is caught by the test below.
  e->destHl = destHl != nullptr ? intern(o, destHl) : e->hl;
  e->destLl = destLl != nullptr ? mpStrDup(o->listPool, destLl) : e->ll;
  if (e->destFsName == nullptr || e->fsName == nullptr || e->hl == nullptr || e->ll == nullptr ||
      e->destHl == nullptr || e->destLl == nullptr)
    return kRpRcNoMemory;
  e->hasDest = spec != nullptr && spec->destFileSpec != nullptr ? 1 : 0;
  // Only the pointer is kept, and HardLinkRestore reads it later, so the request has to live as
  // long as the entry is in use.
  e->spec = spec;
  if (TR_DEBUG) DebugRestEntry(e);
  *entry = e;
  return 0;
}

int rpAdd(void* restObj, RestoreSpec_t* spec, uint32_t fsID, const char* fsName, const char* hl,
          const char* ll, void* connection, uint8_t tsaType, uint32_t nameSpace,
          const char* destFsName, const char* destHl, const char* destLl, const Attrib* attrib,
          const ServerAttrib* srvAttrib, int baseFlag) {
  RestorePrivObject_t* o = obj(restObj);
  // Growth may move the slot array, so nothing is added once the cursor has left zero.
  if (o->listCursor != 0) {
    if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "rpAdd: the list is being worked\n");
    return kRpRcListInUse;
  }
  if (o->listPool == -1) {
    int rc = startList(o);
    if (rc != 0) return rc;
  }
  // Chained names count here although they use no slot: 3 slots and 2 chained names count as 5.
  // The array may therefore grow early, but never late. Each successful add raises the sum by one,
  // so the equality test cannot step over the limit.
  if (o->listCapacity == o->listSize + uint32_t(o->listExtra)) {
    int rc = growList(o);
    if (rc != 0) return rc;
  }
  if (attrib != nullptr && (attrib->type & kAttrTypeHardLinked) != 0) {
    int index = -1;
    int found = 0;
    int rc = createHL(o, spec, fsID, attrib, &index, &found);
    if (rc != 0) return rc;
    if (found != 0 && index >= 0 && uint32_t(index) < o->listSize) {
      RestEntry_t* e = nullptr;
      rc = MakeRestList(o, spec, &e, fsID, fsName, hl, ll, connection, tsaType, nameSpace,
                        destFsName, destHl, destLl, attrib, srvAttrib, baseFlag);
      if (rc != 0) {
        // Running out of memory here discards the whole list, including the entries added earlier,
        // not just the new one.
        releaseList(o);
        return rc;
      }
      RestEntry_t* first = o->restList[index];
      // The new name goes directly behind the first, which keeps its slot. Adding B and then C to
      // A gives A, C, B.
      e->nextLink = first->nextLink;
      first->nextLink = e;
      o->listExtra++;
      return 0;
    }
  }
  RestEntry_t* e = nullptr;
  int rc = MakeRestList(o, spec, &e, fsID, fsName, hl, ll, connection, tsaType, nameSpace,
                        destFsName, destHl, destLl, attrib, srvAttrib, baseFlag);
  if (rc != 0) {
    releaseList(o);
    return rc;
  }
  o->restList[o->listSize++] = e;
  return 0;
}

namespace {

int addRequestObject(RestorePrivObject_t* o, RestoreSpec_t* spec) {
  if (o == nullptr || spec == nullptr || spec->fileSpec == nullptr || spec->srvAttrib == nullptr)
    return kRpRcBadArgument;
  fileSpec_t* src = spec->fileSpec;
  return rpAdd(o, spec, src->fsID, nullptr, nullptr, src->ll, src->connection,
               uint8_t(src->tsaType), src->nameSpace, nullptr, nullptr, nullptr, spec->objAttrib,
               spec->srvAttrib, 0);
}

}  // namespace

int rpAdd(void* restObj, RestoreSpec_t* spec) {
  // The consumer's tests stand in for the whole request through the call
  // script, which answers the real outcome unless a code is scripted.
  int rc = addRequestObject(obj(restObj), spec);
  // The add has already run by this point, so a scripted code replaces the answer but does not
  // undo the entry.
  return restore::rsRecord("rpAdd", restObj, spec, 0, rc);
}

void rpDestroyRestList(void* restObj) {
  RestorePrivObject_t* o = obj(restObj);
  if (o->restList != nullptr) vltFree(o->restList, __FILE__, __LINE__);
  o->restList = nullptr;
  o->listSize = 0;
  o->groupObj = nullptr;  // from the list pool
}

namespace {

// The members of the list's groups sorted by their leader's id (from the
// list pool); the group object's data.
struct GroupIndex {
  RestEntry_t** members;
  uint32_t count;
};

// Every member of the leader gets the skip flag, wherever it stands.
void applyLeaderSkip(rpGroupObj_t* group, uint64_t leaderId, int32_t skip) {
  const auto* index = static_cast<const GroupIndex*>(group->data);
  RestEntry_t** end = index->members + index->count;
  // Finds the first member of the leader by binary search, which relies on the sort in
  // rpLinkGroups. With leader ids 5, 5, 8 and leader 5, the loop marks the first two and stops at
  // 8.
  RestEntry_t** at = std::lower_bound(
      index->members, end, leaderId,
      [](const RestEntry_t* e, uint64_t id) { return e->leaderId < id; });
  for (; at != end && (*at)->leaderId == leaderId; ++at) (*at)->done = skip;
}

}  // namespace

// Leaders are collected in a pass of their own because a member may stand before its leader. A
// repeated call builds a fresh index, and the earlier one stays in the pool.
void rpLinkGroups(void* restObj) {
  RestorePrivObject_t* o = obj(restObj);
  if (o->restList == nullptr || o->listSize == 0) return;
  std::unordered_map<uint64_t, RestEntry_t*> leaders;
  for (uint32_t i = 0; i < o->listSize; ++i)
    for (RestEntry_t* e = o->restList[i]; e != nullptr; e = e->nextVersion)
      if (e->groupLeader) leaders.emplace(e->objId, e);
  if (leaders.empty()) return;
  std::vector<RestEntry_t*> members;
  for (uint32_t i = 0; i < o->listSize; ++i)
    for (RestEntry_t* e = o->restList[i]; e != nullptr; e = e->nextVersion) {
      // An entry already flagged is indexed as it is, without looking up its leader, which keeps
      // members from an earlier call in the new index.
      if (e->groupMember) {
        members.push_back(e);
        continue;
      }
      if (e->groupLeader || e->leaderId == 0) continue;
      auto leader = leaders.find(e->leaderId);
      // A member whose leader is not in the list stays unflagged and is treated as an ordinary
      // entry.
      if (leader == leaders.end()) continue;
      e->groupMember = 1;
      members.push_back(e);
      if (leader->second->memberLink == 0) leader->second->memberLink = e->objId;
    }
  if (members.empty()) return;
  // Sorting brings each leader's members together for the binary search; being stable, it keeps
  // list order within a group.
  std::stable_sort(members.begin(), members.end(), [](const RestEntry_t* a, const RestEntry_t* b) {
    return a->leaderId < b->leaderId;
  });
  // Without the group object a leader's mark still reaches its first member.
  auto* index = static_cast<GroupIndex*>(mpAlloc(o->listPool, sizeof(GroupIndex)));
  auto* array =
      static_cast<RestEntry_t**>(mpAlloc(o->listPool, members.size() * sizeof(RestEntry_t*)));
  if (index == nullptr || array == nullptr) return;
  // The index holds entry pointers rather than slot numbers, so it stays valid when the slot array
  // is moved or reordered.
  std::copy(members.begin(), members.end(), array);
  *index = GroupIndex{array, static_cast<uint32_t>(members.size())};
  if (o->groupObj == nullptr) {
    void* mem = mpAlloc(o->listPool, sizeof(rpGroupObj_t));
    if (mem == nullptr) return;
    o->groupObj = new (mem) rpGroupObj_t{0, applyLeaderSkip, nullptr};
  }
  o->groupObj->data = index;
  o->groupObj->memberCount = index->count;
}

