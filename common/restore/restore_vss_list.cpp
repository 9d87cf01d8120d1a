// The restore lists of shadow-copy (VSS) requests: the members of each
// group of the request's list, and of the sub-groups found under it; the
// components of a component list; the group of the backup's XML documents.
// The answers go through the response reader like any other restore list.
// No shadow-copy service is called here.
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/comm/session.h"
#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/restore/restore_call_script.h"
#include "common/restore/restore_constants.h"
#include "common/restore/restore_list.h"
#include "common/restore/restore_object.h"
#include "common/verbs/backup_query.h"
#include "common/verbs/query_resp.h"
#include "common/verbs/txn_verbs.h"

namespace {

// The deepest nesting of shadow-copy groups taken from the server.
constexpr int kVssGroupDepthMax = 32;


// Passed to restore::rsRecord as its last argument. Getting it back tells a builder to do its
// work; any other answer becomes the builder's own result at once.
constexpr int kRunTheWork = INT_MIN;
constexpr uint8_t kGroupTypePeer = 2;
// The object type that asks a group query for the group leaders beneath a group instead of its
// files.
constexpr uint8_t kLeaders = 251;
constexpr uint8_t kFileList = 22;
// Serves twice in queryGroup: as an object type it takes in members of every kind, and it is also
// the constant argument that follows the null one in cuBackQryGroups.
constexpr uint8_t kAllMembers = 255;
// Either bit is enough, since the mask is tested against zero: flags 8, 32 or 40 call for a name
// list, flags 16 does not.
constexpr uint32_t kNameListFlags = 8 | 32;
constexpr int kMsgNothingFound = 1997;
// Compared with strcmp against the whole hl of an answer, so case counts and a longer path does
// not match.
constexpr const char* kXmlGroupPath = "\\VSS_METADATA";

RestorePrivObject_t* obj(void* restObj) { return static_cast<RestorePrivObject_t*>(restObj); }

// Without a correlation table the token is 0. Each builder takes the token once and uses it for
// all its queries.
uint32_t tokenOf(const RestoreSpec_t* spec) {
  return spec->corrTable != nullptr ? spec->corrTable->ctGetTocSetToken(spec->corrTable) : 0;
}

// The two halves are used to trace an id as "hi.lo": 0x0000000500000007 is shown as 5.7.
uint32_t hi(uint64_t v) { return uint32_t(v >> 32); }
uint32_t lo(uint64_t v) { return uint32_t(v); }

// The bound check keeps localCopyKind from indexing past groupId. A kind outside the array gives
// group 0 rather than an error, and the query is then sent with 0.
uint64_t groupIdOf(const vssGroupItem_t* item, const RestoreSpec_t* spec) {
  return spec->localCopyKind < kRpVssCopyKinds ? item->groupId[spec->localCopyKind] : 0;
}

// Opens a transaction and asks for the objects of one kind under the group:
// 0 or the failing call's code, traced under the builder's name.
int queryGroup(RestorePrivObject_t* o, RestoreSpec_t* spec, const char* fn, uint64_t group,
               uint8_t objType, uint32_t token) {
  // Each query gets a transaction begun just before it, so a builder must have read or flushed the
  // answers of one query before it calls here again.
  int rc = cuBeginTxn(o->sess);
  if (rc != 0) {
    if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "%s(): cuBeginTxn() failed with rc=%d\n", fn, rc);
    return rc;
  }
  // A request without a source queries with file space id 0.
  uint32_t fsID = spec->fileSpec != nullptr ? spec->fileSpec->fsID : 0;
  rc = cuBackQryGroups(o->sess, spec->nodeName, spec->owner, fsID, kGroupTypePeer, group, objType,
                       nullptr, kAllMembers, token);
  if (rc != 0 && TR_RESTORE)
    trPrintf(__FILE__, __LINE__, "%s(): cuBackQryGroups() failed with rc=%d\n", fn, rc);
  return rc;
}

// Reads the answers of a query just sent into the list through a working
// copy of the request's source: 0, 2 when nothing was added, or a code.
int readMembers(RestorePrivObject_t* o, RestoreSpec_t* spec, fileSpec_t* filter) {
  // The reader works on a copy, so the request's own source keeps its names for the next group.
  // The copy is freed on every return. A missing source and a failed copy both end as
  // kRpRcNoMemory.
  fileSpecPtr work(spec->fileSpec != nullptr ? fmFileSpecDup(spec->fileSpec) : nullptr);
  if (work == nullptr) return kRpRcNoMemory;
  // objFound is set aside and zeroed so that what this one query added can be told from what
  // earlier groups added.
  const int before = spec->objFound;
  spec->objFound = 0;
  int rc = GetFiles2RestoreRetrieve(o, spec, work.get(), spec->destFileSpec, nullptr, spec->func,
                                    filter);
  const bool found = spec->objFound != 0;
  // Non-zero if either this query or an earlier one found something. With 1 from before and 0 now,
  // the request keeps 1 while this call still answers kRpRcNotFound.
  spec->objFound |= before;
  // Only a successful read that added nothing turns into kRpRcNotFound; a failure code passes
  // through as it is.
  if (rc == 0 && !found) return kRpRcNotFound;
  return rc;
}

// One group leader answer of a leaders query.
struct LeaderAnswer {
  // Sized and cleared by nextLeader on each call, so one LeaderAnswer can be reused for a whole
  // query.
  std::vector<char> hl, ll;
  uint64_t id = 0;
  int leader = 0;
};

// The next answer of a leaders query: 0, 121 at the end, or a code.
int nextLeader(RestorePrivObject_t* o, RestoreSpec_t* spec, const char* fn, LeaderAnswer& a) {
  // Refilled with zeros so nothing of the previous answer's path remains; the extra byte leaves
  // room for the terminator.
  a.hl.assign(kQryHlMax + 1, '\0');
  a.ll.assign(kQryLlMax + 1, '\0');
  uint32_t fsID = 0;
  Attrib attrib{};
  ServerAttrib srv{};
  int caseSensitive = 1;
  a.leader = 0;
  int rc = cuGetBackQryResp(o->sess, &fsID, a.hl.data(), a.ll.data(), &attrib, nullptr, &srv,
                            spec->fileSpec != nullptr ? spec->fileSpec->fsCsType : 0,
                            &caseSensitive, &a.leader, 0, 0, nullptr, nullptr, nullptr);
  // Released before rc is looked at, so a list attached to a failing or final answer is not leaked
  // either.
  if (srv.groupList != nullptr) vltFree(srv.groupList, __FILE__, __LINE__);
  if (rc != 0) return rc;
  // Set only on success: after any other code the id still belongs to the previous answer and must
  // not be used.
  a.id = srv.objId;
  if (TR_RESTORE)
    trPrintf(__FILE__, __LINE__, "%s(): FS=<%s>, HL=<%s>, LL=<%s>, obj ID=<%d.%d>, GroupLeader=<%d>\n",
             fn, spec->fileSpec != nullptr && spec->fileSpec->fs != nullptr ? spec->fileSpec->fs : "",
             a.hl.data(), a.ll.data(), int(hi(a.id)), int(lo(a.id)), a.leader);
  return 0;
}

// Deletes the list when the scope is left, early returns included. A recursive call only borrows
// the list, so the owner has to outlive that call.
struct ListOwner {
  LinkedList_t* list;
  ~ListOwner() {
    if (list != nullptr) delete_LinkedList(list);
  }
};

}  // namespace

// For each group two queries run in turn: one for its members, read straight into the restore
// list, and one for its leaders, gathered into a list of sub-groups on which the function calls
// itself. Groups that turn out empty are no failure; kRpRcNotFound is the answer only when the
// list passed in is null or empty.
int rpBuildVssFileList(void* restObj, RestoreSpec_t* spec, LinkedList_t* groups) {
  static const char* const fn = "rpBuildVssFileList";
  int scripted = restore::rsRecord(fn, restObj, spec, 0, kRunTheWork);
  if (scripted != kRunTheWork) return scripted;
  // Sub-groups are the server's answer: a group listed under itself, or a
  // cycle, would recurse without end. Nesting past kVssGroupDepthMax is
  // refused as a damaged answer.
  static thread_local int depth = 0;
  // The destructor lowers the count on every return path. As it is raised before the test, the
  // outermost call runs at depth 1, depth 32 is still served and depth 33 is refused.
  struct Level {
    Level() { ++depth; }
    ~Level() { --depth; }
  } level;
  if (depth > kVssGroupDepthMax) {
    trLogPrintf(__FILE__, __LINE__, TR_RESTORE, "%s(): groups nested deeper than %d.\n", fn,
                kVssGroupDepthMax);
    return kRpRcNameRefused;
  }
  RestorePrivObject_t* o = obj(restObj);
  if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "%s: Entering...\n", fn);
  // Tested before the other arguments, so an empty list gives kRpRcNotFound even when the restore
  // object or the request is null.
  if (groups == nullptr || llGetNumItems(groups) == 0) {
    if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "%s(): No groups to restore.\n", fn);
    return kRpRcNotFound;
  }
  if (o == nullptr || spec == nullptr) return kRpRcBadArgument;
  // This kind of copy succeeds here without any query; the component builder makes no such
  // exception.
  if (spec->localCopyKind == 1) return 0;
  const uint32_t token = tokenOf(spec);
  // vssState1 is overwritten for each group, so every return from here on puts this value back. In
  // a nested call the value kept is the parent group's flags.
  const uint32_t keptState = spec->vssState1;
  int rc = 0;
  for (llNode_t* n = llGetNextItem(groups, nullptr); n != nullptr; n = llGetNextItem(groups, n)) {
    auto* item = static_cast<vssGroupItem_t*>(llGetData(groups, n));
    if (item == nullptr) continue;
    const uint64_t group = groupIdOf(item, spec);
    // Both states describe the group in hand and must be set before readMembers passes the request
    // to the reader.
    spec->vssState2 = 0;
    spec->vssState1 = item->flags;
    // The name list is made only when the item has none, so names collected earlier stay. It
    // belongs to the item and outlives this call.
    if ((item->flags & kNameListFlags) != 0 && item->names == nullptr) {
      item->names = new_LinkedList(StandardFreeDestructor, 0);
      if (item->names == nullptr) {
        spec->vssState1 = keptState;
        return kRpRcNoMemory;
      }
    }
    if ((item->flags & kNameListFlags) != 0) spec->vssState2 = 1;
    if (TR_RESTORE)
      trPrintf(__FILE__, __LINE__, "%s(): Getting files and groups for '%d.%d'.\n", fn,
               int(hi(group)), int(lo(group)));
    rc = queryGroup(o, spec, fn, group, kAllMembers, token);
    if (rc == 0) rc = readMembers(o, spec, nullptr);
    // An empty group is normal: it is reported only if the item asks for it, and rc is cleared so
    // its sub-groups are still looked up. Sub-groups found below are zero-filled and therefore
    // never reported.
    if (rc == kRpRcNotFound) {
      if (item->reportMissing == 1) nlprintf(kMsgNothingFound, item->secondName);
      rc = 0;
    } else if (rc != 0) {
      if (TR_RESTORE)
        trPrintf(__FILE__, __LINE__, "%s(): GetFiles2RestoreRetrieve() failed rc=%d\n", fn, rc);
      spec->vssState1 = keptState;
      return rc;
    }
    // An item whose sub-groups are already known contributes its members only; no leaders query is
    // sent for it.
    if (item->subGroupsKnown != 0) continue;
    rc = queryGroup(o, spec, fn, group, kLeaders, token);
    if (rc != 0) {
      spec->vssState1 = keptState;
      return rc;
    }
    ListOwner subGroups{new_LinkedList(StandardFreeDestructor, 0)};
    if (subGroups.list == nullptr) {
      if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "%s(): no memory for linked list.\n", fn);
      // The leaders query has already been sent. Its answers are drained so that the next exchange
      // on this session does not read them as its own.
      cuFlushServerStream(o->sess);
      spec->vssState1 = keptState;
      return kRpRcNoMemory;
    }
    LeaderAnswer a;
    while ((rc = nextLeader(o, spec, fn, a)) == 0) {
      // The documents' group is left out of the file list; rpBuildVssXmlFileList collects it by
      // the same path.
      if (strcmp(a.hl.data(), kXmlGroupPath) == 0) {
        if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "%s(): Skipping XML group.\n", fn);
        continue;
      }
      if (!a.leader) continue;
      // Zero-filled, so a sub-group starts with flags 0, no name list and its own sub-groups
      // unknown, which makes the nested call query for them.
      auto* sub = static_cast<vssGroupItem_t*>(
          vltCalloc(1, sizeof(vssGroupItem_t), __FILE__, __LINE__));
      // Once inserted, the item belongs to the list; only an item that could not be inserted is
      // freed here.
      if (sub == nullptr || llInsertAtBottom(subGroups.list, sub) == nullptr) {
        if (sub != nullptr) vltFree(sub, __FILE__, __LINE__);
        if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "%s():no memory.\n", fn);
        cuFlushServerStream(o->sess);
        spec->vssState1 = keptState;
        return kRpRcNoMemory;
      }
      // Stored in the slot that groupIdOf reads in the nested call, under the same bound.
      if (spec->localCopyKind < kRpVssCopyKinds) sub->groupId[spec->localCopyKind] = a.id;
      if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "%s(): Added group to the list.\n", fn);
    }
    // Both codes are good ends: the answers ran out, or the group has no leaders beneath it.
    if (rc != kRpRcFinished && rc != kRpRcNotFound) {
      if (TR_RESTORE)
        trPrintf(__FILE__, __LINE__, "%s(): cuGetBackQryResp() failed with rc=%d\n", fn, rc);
      spec->vssState1 = keptState;
      return rc;
    }
    const uint32_t found = llGetNumItems(subGroups.list);
    if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "%s(): Found '%d' subGroups\n", fn, int(found));
    // The leaders' answers have been read to the end by now, so the nested call can send its own
    // queries on the same session.
    if (found > 0) {
      // The sub-groups' own members, and their sub-groups in turn.
      rc = rpBuildVssFileList(o, spec, subGroups.list);
      if (rc != 0 && rc != kRpRcNotFound) {
        if (TR_RESTORE)
          trPrintf(__FILE__, __LINE__, "%s(): rpBuildVssFileList() failed, rc='%d'\n", fn, rc);
        spec->vssState1 = keptState;
        return rc;
      }
    }
  }
  spec->vssState1 = keptState;
  if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "%s: Exiting, rc='%d'...\n", fn, 0);
  return 0;
}

// One pass over the components with a single members query for each. Unlike rpBuildVssFileList it
// neither looks for sub-groups nor touches the request's vssState fields.
int rpBuildVssComponentFileList(void* restObj, RestoreSpec_t* spec, LinkedList_t* components) {
  static const char* const fn = "rpBuildVssComponentFileList";
  int scripted = restore::rsRecord(fn, restObj, spec, 0, kRunTheWork);
  if (scripted != kRunTheWork) return scripted;
  RestorePrivObject_t* o = obj(restObj);
  if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "%s: Entering...\n", fn);
  if (components == nullptr || llGetNumItems(components) == 0) {
    if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "%s(): No groups to restore.\n", fn);
    return kRpRcNotFound;
  }
  if (o == nullptr || spec == nullptr) return kRpRcBadArgument;
  const uint32_t token = tokenOf(spec);
  for (llNode_t* n = llGetNextItem(components, nullptr); n != nullptr;
       n = llGetNextItem(components, n)) {
    auto* item = static_cast<vssGroupItem_t*>(llGetData(components, n));
    if (item == nullptr) continue;
    const uint64_t group = groupIdOf(item, spec);
    if (TR_RESTORE)
      trPrintf(__FILE__, __LINE__, "%s(): Getting files and groups for '%d.%d'.\n", fn,
               int(hi(group)), int(lo(group)));
    // The directory service's component restores its database file only.
    fileSpecPtr filter;
    // Matches anywhere in the name, with case. The filter lives for one turn of the loop, so the
    // next component is read unfiltered unless it matches too.
    if (strstr(item->componentName, "NTDS") != nullptr) {
      filter.reset(fmNewFileSpec("", "", "ntds.dit"));
      if (filter == nullptr) {
        if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "%s(): No memory.\n", fn);
        return kRpRcNoMemory;
      }
    }
    int rc = queryGroup(o, spec, fn, group, kAllMembers, token);
    if (rc != 0) return rc;
    rc = readMembers(o, spec, filter.get());
    // A component without members is passed over silently; other failures stop the list.
    if (rc != 0 && rc != kRpRcNotFound) {
      if (TR_RESTORE)
        trPrintf(__FILE__, __LINE__, "%s(): GetFiles2RestoreRetrieve() failed rc=%d\n", fn, rc);
      return rc;
    }
  }
  if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "%s: Exiting, rc='%d'...\n", fn, 0);
  return 0;
}

// Settles which group holds the documents, either the one picked by the request or one found among
// the leaders, then reads its members as type 22 and, only if there are none, as members of every
// type.
int rpBuildVssXmlFileList(void* restObj, RestoreSpec_t* spec) {
  static const char* const fn = "rpBuildVssXmlFileList";
  int scripted = restore::rsRecord(fn, restObj, spec, 0, kRunTheWork);
  if (scripted != kRunTheWork) return scripted;
  RestorePrivObject_t* o = obj(restObj);
  if (o == nullptr || spec == nullptr) return kRpRcBadArgument;
  if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "%s: Entering...\n", fn);
  const uint32_t token = tokenOf(spec);
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // With hi 1 and lo 2 the id is 4294967298; 0 means that no group was picked.
  uint64_t xmlGroup = (uint64_t(spec->pickedGroupID.hi) << 32) | spec->pickedGroupID.lo;
  if (xmlGroup == 0) {
    const vssGroupItem_t* first =
        spec->vssCompList != nullptr && llGetNumItems(spec->vssCompList) > 0
            ? static_cast<const vssGroupItem_t*>(
                  llGetData(spec->vssCompList, llGetNextItem(spec->vssCompList, nullptr)))
            : nullptr;
    // Takes slot 0 whatever localCopyKind says, unlike groupIdOf. With no component list the
    // leaders query goes out with group 0.
    const uint64_t group = first != nullptr ? first->groupId[0] : 0;
    const fileSpec_t* fs = spec->fileSpec;
    if (TR_RESTORE) {
      trPrintf(__FILE__, __LINE__, "Issuing query for node:'%s' owner:'%s'\n",
               spec->nodeName != nullptr ? spec->nodeName : "",
               spec->owner != nullptr ? spec->owner : "");
      trPrintf(__FILE__, __LINE__,
               "fsID: %lu\n\tfs:'%s' hl:'%s' ll:'%s', groupID: <%d.%d>\n",
               static_cast<unsigned long>(fs != nullptr ? fs->fsID : 0),
               fs != nullptr && fs->fs != nullptr ? fs->fs : "",
               fs != nullptr && fs->hl != nullptr ? fs->hl : "",
               fs != nullptr && fs->ll != nullptr ? fs->ll : "", int(hi(group)), int(lo(group)));
    }
    int rc = queryGroup(o, spec, fn, group, kLeaders, token);
    if (rc != 0) return rc;
    LeaderAnswer a;
    while ((rc = nextLeader(o, spec, fn, a)) == 0) {
      // The first match is kept, but the loop runs on to the end of the answers, because the
      // members query below uses the same session.
      if (xmlGroup == 0 && strcmp(a.hl.data(), kXmlGroupPath) == 0) {
        if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "%s(): Found XML group.\n", fn);
        xmlGroup = a.id;
      }
    }
    // Only the regular end of the answers is accepted here; a kRpRcNotFound from the leaders query
    // goes back to the caller as it is.
    if (rc != kRpRcFinished) {
      if (TR_RESTORE)
        trPrintf(__FILE__, __LINE__, "%s(): cuGetBackQryResp() failed with rc=%d\n", fn, rc);
      return rc;
    }
    if (xmlGroup == 0) {
      if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "%s(): XML file group not found.\n", fn);
      return kRpRcNotFound;
    }
  }
  if (TR_RESTORE)
    trPrintf(__FILE__, __LINE__, "%s(): XML file group <%d.%d>.\n", fn, int(hi(xmlGroup)),
             int(lo(xmlGroup)));
  int rc = queryGroup(o, spec, fn, xmlGroup, kFileList, token);
  if (rc != 0) return rc;
  if (TR_RESTORE)
    trPrintf(__FILE__, __LINE__, "%s(): The members of group <%d.%d> are \n", fn,
             int(hi(xmlGroup)), int(lo(xmlGroup)));
  rc = readMembers(o, spec, nullptr);
  // Success and real failures both end here; only an empty answer leads to the second query.
  if (rc != kRpRcNotFound) return rc;
  // Backups of older clients keep the documents as plain members.
  if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "%s(): Look for pre-KVD 5.5 XML files...\n", fn);
  rc = queryGroup(o, spec, fn, xmlGroup, kAllMembers, token);
  if (rc != 0) {
    if (TR_RESTORE)
      trPrintf(__FILE__, __LINE__, "%s(): cuBackQryGroups() for failed, rc = '%d'\n", fn, rc);
    return rc;
  }
  // Nothing found this time either is returned as kRpRcNotFound, leaving the caller to decide
  // whether missing documents matter.
  return readMembers(o, spec, nullptr);
}
