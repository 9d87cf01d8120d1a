// The restore list of a group restore: the group's leader (the one picked,
// or the one the group name finds), its members, and for every member that
// leads a group of its own the objects of that subgroup, read through the
// response reader.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/arith64.h"
#include "common/core/dates.h"
#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/restore/restore_call_script.h"
#include "common/restore/restore_constants.h"
#include "common/restore/restore_list.h"
#include "common/restore/restore_object.h"
#include "common/sources/group_members.h"
#include "common/verbs/backup_query.h"
#include "common/verbs/query_resp.h"
#include "common/verbs/txn_verbs.h"

namespace {

constexpr uint8_t kLeaderType = 251;
constexpr uint8_t kMembersOfLeader = 254;
// Plays two parts in cuBackQryGroups: the object type of a subgroup part, and the argument before
// the token for every part, the leader's file list included.
constexpr uint8_t kAllMembers = 255;
// Also the mark by which the part loop tells the leader's file list from a subgroup.
constexpr uint8_t kLeaderFileList = 22;
constexpr uint8_t kGroupTypePeer = 2;
constexpr uint8_t kOrderingByName = 1;
constexpr uint8_t kStateActive = 1;

RestorePrivObject_t* obj(void* restObj) { return static_cast<RestorePrivObject_t*>(restObj); }

uint64_t id64(const dsStruct64_t& v) { return pkSet64(v.hi, v.lo); }

// Deletes the member list when rpBuildGroupList returns, so its early returns inside the part loop
// need no cleanup of their own.
struct ListOwner {
  LinkedList_t* list;
  ~ListOwner() { delete_LinkedList(list); }
};

// Step 2: the leader's id, or 0 with *rc 2 when none was found.
uint64_t findLeader(RestorePrivObject_t* o, RestoreSpec_t* spec, int* rc) {
  *rc = 0;
  // A picked leader is taken as it stands: no transaction is begun, and neither the date window
  // nor the point in time is applied. A pick with id 0 falls through to the query by name.
  if (spec->pick && id64(spec->pickedGroupID) != 0) return id64(spec->pickedGroupID);
  nfDate minusInfinity;
  dateSetMinusInfinite(&minusInfinity);
  // Without a point in time the query still gets a date, minus infinity, rather than a null
  // pointer.
  const nfDate* pit = spec->pitDateSet ? &spec->pitDate : &minusInfinity;
  uint32_t token = 0;
  if ((*rc = cuBeginTxn(o->sess)) != 0) return 0;
  *rc = cuBackQryEnh(o->sess, spec->nodeName, spec->fileSpec, kLeaderType, 0, 0, spec->owner,
                     o->objState, kOrderingByName, pit, id64(spec->versId), token);
  if (*rc != 0) {
    std::printf("rpBuildGroupList: cuBackQryEnh failed with %d\n", *rc);
    if (TR_RESTORE)
      trPrintf(__FILE__, __LINE__, "rpBuildGroupList: cuBackQryEnh failed with %d\n", *rc);
    return 0;
  }
  std::vector<char> hl(kQryHlMax + 1), ll(kQryLlMax + 1);
  // Guards the first comparison: newest holds no real date until a row has been taken.
  bool taken = false;
  int takenLeader = 0;
  uint64_t leader = 0;
  nfDate newest{};
  for (;;) {
    uint32_t fsID = 0;
    Attrib attrib{};
    // Cleared for each row, so groupList is null unless this call filled it, and the free below
    // cannot hit the pointer of an earlier row.
    ServerAttrib srv{};
    int caseSensitive = 0, isLeader = 0;
    int r = cuGetBackQryResp(o->sess, &fsID, hl.data(), ll.data(), &attrib, nullptr, &srv,
                             spec->fileSpec->fsCsType, &caseSensitive, &isLeader, 0, 0, nullptr,
                             nullptr, nullptr);
    // Freed before the result is looked at, so the last, failed and filtered rows give up their
    // list too.
    if (srv.groupList != nullptr) vltFree(srv.groupList, __FILE__, __LINE__);
    if (r == kRpRcFinished) break;
    if (r != 0) {
      *rc = r;
      return 0;
    }
    // Both ends of the window are inclusive: a row inserted exactly at fromDate or toDate compares
    // as 0 and stays.
    if (spec->fromDateSet && dateCmp(&srv.insDate, &spec->fromDate) < 0) continue;
    if (spec->toDateSet && dateCmp(&srv.insDate, &spec->toDate) > 0) continue;
    if (TR_RESTORE)
      trPrintf(__FILE__, __LINE__, "Group Leader is '%s' %c Id:%lu-%lu\n", ll.data(),
               srv.objState == kStateActive ? 'A' : 'I',
               static_cast<unsigned long>(srv.objId >> 32),
               static_cast<unsigned long>(srv.objId & 0xFFFFFFFFu));
    // Active only: the newest; all versions: the last the server sends.
    if (o->objState == kStateActive && taken && dateCmp(&srv.insDate, &newest) <= 0) continue;
    // With insert dates 5, 9, 9, 7 an active-only request takes 5, then the first 9, and passes
    // over the equal 9 and the 7. Any other state takes each row in turn and ends with the 7.
    taken = true;
    newest = srv.insDate;
    leader = srv.objId;
    takenLeader = isLeader;
  }
  // takenLeader belongs to the row finally taken. If that object leads no group the answer is not
  // found, even when an earlier row was a leader.
  if (!taken || takenLeader == 0) {
    if (TR_RESTORE)
      trPrintf(__FILE__, __LINE__, "%s is NOT a group leader\n",
               spec->fileSpec->ll != nullptr ? spec->fileSpec->ll : "");
    *rc = kRpRcNotFound;
    return 0;
  }
  return leader;
}

// The file-space part of a name (up to its second delimiter).
std::string fileSpacePart(const char* name) {
  if (name == nullptr || name[0] == '\0') return "";
  // The search starts after the first character, so a leading delimiter is not the one found:
  // "/fs/d/f1" gives "/fs", and "/fs" comes back whole.
  const char* next = std::strchr(name + 1, '/');
  return next != nullptr ? std::string(name, size_t(next - name)) : std::string(name);
}

}  // namespace

int rpBuildGroupList(void* restObj, RestoreSpec_t* spec) {
  // The consumer's tests script the whole build.
  if (int scripted = restore::rsRecord("rpBuildGroupList", restObj, spec, 0, kRsRcUnscripted);
      scripted != kRsRcUnscripted)
    return scripted;
  RestorePrivObject_t* o = obj(restObj);
  // Checked after the script hook, so a scripted call gets its answer whatever the arguments are.
  if (o == nullptr || spec == nullptr || spec->fileSpec == nullptr) return kRpRcBadArgument;
  if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "Enter: function %s()\n", "rpBuildGroupList");
  int rc = 0;
  const uint64_t leader = findLeader(o, spec, &rc);
  // Id 0 stands for "no leader" here, so a row that carried id 0 without an error code also ends
  // as not found.
  if (leader == 0) return rc != 0 ? rc : kRpRcNotFound;
  fileSpec_t* source = spec->fileSpec;
  // Sent with the member query and with every part's query; findLeader runs earlier and passes 0
  // instead.
  const uint32_t token =
      spec->corrTable != nullptr ? spec->corrTable->ctGetTocSetToken(spec->corrTable) : 0;
  ListOwner members{new_LinkedList(gtDeleteGroupItemData, 0)};
  if (members.list == nullptr) return kRpRcNoMemory;
  baQueryGroupLeaders(o->sess, spec->nodeName, spec->owner, source->fsID, leader,
                      source->fsCsType, int(source->bIsFSCaseSensitive), kMembersOfLeader,
                      members.list, 0, token);
  // An empty groupFs, from a missing or empty group name, turns off the file-space filter below.
  std::string groupFs, fileListFs;
  if (spec->groupName != nullptr && spec->groupName[0] != '\0')
    groupFs = fileSpacePart(spec->groupName);
  // What is read into the list, in order: the members of each member that
  // leads a group of its own, then under the test switch the leader's own
  // file list, under the file space of the members' paths.
  struct Part {
    uint64_t objId;
    uint8_t objType;
    std::string fs;
  };
  std::vector<Part> parts;
  for (llNode_t* n = llGetNextItem(members.list, nullptr); n != nullptr;
       n = llGetNextItem(members.list, n)) {
    auto* m = static_cast<groupMember_t*>(llGetData(members.list, n));
    // A member that leads no group adds no part. It only supplies the file space for the leader's
    // file list, and the last such member with a path wins.
    if (m->isGroupLeader == 0) {
      if (m->pathName != nullptr) fileListFs = fileSpacePart(m->pathName);
      continue;
    }
    const char* name = m->fileName != nullptr ? m->fileName : "";
    // For the group name "/home/g1", groupFs is "/home": a member named "/HOME" is kept, since
    // case is ignored, and "/data" is skipped.
    if (!groupFs.empty() && strncasecmp(name, groupFs.c_str(), groupFs.size()) != 0) continue;
    parts.push_back({m->objId, kAllMembers, name});
  }
  // Added after the loop because fileListFs is settled only once every member has been seen.
  if (TEST_RESTOREFILELIST.on) parts.push_back({leader, kLeaderFileList, fileListFs});
  for (const Part& p : parts) {
    const bool fileList = p.objType == kLeaderFileList;
    if (fileList && TR_RESTORE)
      trPrintf(__FILE__, __LINE__, "Restoring files from %s (%llu)\n", p.fs.c_str(),
               static_cast<unsigned long long>(p.objId));
    // Each part begins a transaction before its query. A failure ends the build at once, and
    // nothing here takes back what earlier parts added to the restore list.
    if ((rc = cuBeginTxn(o->sess)) != 0) return rc;
    rc = cuBackQryGroups(o->sess, spec->nodeName, spec->owner, source->fsID, kGroupTypePeer,
                         p.objId, p.objType, nullptr, kAllMembers, token);
    if (rc != 0) {
      std::printf("rpBuildGroupList: QryGroups for FsID %d failed with %d\n", int(source->fsID),
                  rc);
      if (TR_RESTORE)
        trPrintf(__FILE__, __LINE__, "rpBuildGroupList: QryGroups for FsID %d failed with %d\n",
                 int(source->fsID), rc);
      return rc;
    }
    if (!fileList && TR_RESTORE)
      trPrintf(__FILE__, __LINE__, "The members of group %s (%llu) are \n\n", p.fs.c_str(),
               static_cast<unsigned long long>(p.objId));
    // Each part works on its own copy, so setting the file space leaves the request's fileSpec,
    // which later parts are copied from, unchanged.
    fileSpecPtr work(fmFileSpecDup(source));
    if (work == nullptr) return kRpRcNoMemory;
    fmSetFileSpace(work.get(), p.fs.c_str());
    // Has to follow the successful cuBackQryGroups above, whose answer it reads into the restore
    // list.
    GetFiles2RestoreRetrieve(o, spec, work.get(), spec->destFileSpec, nullptr, spec->func, nullptr);
  }
  return 0;
}
