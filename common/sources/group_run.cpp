// The run-level steps of a group backup: opening the run's group before its
// files are sent, closing it once they all are, and the open groups a GUI
// backup keeps until its end.
#include <strings.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/backup/backup_spec.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/core/mutex_wrappers.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/files/fs_register.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/sources/group_leader.h"
#include "common/sources/group_leader_internal.h"
#include "common/sources/group_members.h"
#include "common/sources/group_table.h"
#include "common/verbs/attrib_net.h"

namespace {

// Compared without regard to case, so "System State" matches as well.
constexpr char kSystemStateFs[] = "SYSTEM STATE";
constexpr size_t kFsNameSize = 1025;

using sources::hiOf;
using sources::loOf;

// Holds the session lock for a scope.
class SessionLock {
 public:
  // Uses the session without a null check, so callers test the pointer before creating the lock.
  explicit SessionLock(Sess_o* sess) : sess_(sess) { sess_->sessLock(GETLOCK); }
  ~SessionLock() { sess_->sessLock(FREELOCK); }
  // A copy would release the same lock a second time when it is destroyed.
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

 private:
  Sess_o* sess_;
};

// Deleting the list also runs the item destructor it was created with, which frees the members.
struct ListDeleter {
  void operator()(LinkedList_t* l) const { delete_LinkedList(l); }
};
using ListPtr = std::unique_ptr<LinkedList_t, ListDeleter>;

// Appends to the table an entry made in its own pool.
int addEntry(groupTable_t* table, const char* name, uint64_t leaderId, uint64_t groupId) {
  // A missing table is no error: the caller simply keeps no record of its groups.
  if (table == nullptr) return 0;
  const int pool = table->pool();
  void* place = pool != -1 ? mpAlloc(pool, sizeof(groupEntry_t)) : nullptr;
  if (place == nullptr) return kRcGroupNoMemory;
  // Built in place in the table's own pool, so the entry must not outlive that pool.
  auto* entry = new (place) groupEntry_t(name, leaderId, groupId, pool);
  if (entry->constructed == 0) return kRcGroupNoMemory;
  table->gtAddToTable(entry);
  return 0;
}

// The subgroups of the full group, from its members, into the prior table.
int fillPriorTable(groupTable_t* prior, LinkedList_t* members) {
  // Only members that lead a group of their own are entered; plain members are traced and passed
  // over. A failure stops the loop with the earlier entries already in the table.
  if (prior == nullptr) return 0;
  for (llNode_t* n = members->GetNextItem(members, nullptr); n != nullptr;
       n = members->GetNextItem(members, n)) {
    auto* m = static_cast<groupMember_t*>(n->data);
    if (m->isGroupLeader == 0) {
      if (TR_GROUPS) trPrintf(__FILE__, __LINE__, "Not Adding %s to priorTable\n", m->fileName);
      continue;
    }
    if (TR_GROUPS) trPrintf(__FILE__, __LINE__, "Adding %s to priorTable\n", m->fileName);
    // The queried group goes in as the leader id and the member's own object id as the group id.
    if (int rc = addEntry(prior, m->fileName, m->groupId, m->objId); rc != 0) return rc;
  }
  return 0;
}

// Null text becomes an empty string, so a null result can only mean that memory ran out.
// InsertGroupReqEntry depends on that distinction.
char* dupText(const char* text) {
  const char* s = text != nullptr ? text : "";
  const size_t length = std::strlen(s);
  char* copy = static_cast<char*>(vltMalloc(length + 1, __FILE__, __LINE__));
  if (copy != nullptr) std::memcpy(copy, s, length + 1);
  return copy;
}

}  // namespace

// Opens the group in a fixed order: argument checks, snapshot of the file list, session lock, file
// space, leader on the server, then the tables and the request. Results reach the caller through
// the request, where groupOpened is set only once the steps before it have succeeded.
int baOpenGroup(Sess_o* sess, backupSpec* request, fileSpec_t* groupSpec, Attrib* attrib,
                uint8_t objectType, LinkedList_t* attribList, const char* fileListName) {
  if (groupSpec == nullptr) return kRcGroupBadArg;
  // Decided before the session and request are checked, so this refusal is given even when both
  // are null.
  if (groupSpec->bIsSystemObject == 0 && groupSpec->fs != nullptr &&
      strcasecmp(groupSpec->fs, kSystemStateFs) == 0)
    return kRcGroupSystemState;
  if (sess == nullptr || request == nullptr || attrib == nullptr) return kRcGroupBadArg;
  // The snapshot is taken before the session is locked and before anything is asked of the server,
  // so an unreadable list ends the call with no group begun.
  if (attribList != nullptr && fileListName != nullptr) {
    if (int rc = BuildAttribList(fileListName, attribList); rc != 0) {
      if (TR_GROUPS)
        trPrintf(__FILE__, __LINE__, "baOpenGroup() Exit.  BuildAttribList() failed.  rc = %d\n", rc);
      return rc;
    }
  }
  // Held until the function returns, by whichever path.
  SessionLock locked(sess);
  char fsName[kFsNameSize] = {};
  int rc = fsPrepareFilespace(sess, request->corrCTableP, request->corrSTableP, groupSpec, fsName,
                              const_cast<char*>("baOpenGroup"));
  if (rc != 0) {
    if (TR_GROUPS)
      trPrintf(__FILE__, __LINE__, "fsPrepareFilespace for %s failed with %d\n",
               groupSpec->fs != nullptr ? groupSpec->fs : "", rc);
    return rc;
  }
  // Filled by beginGroup and needed only until the prior table has been built from it.
  ListPtr members(new_LinkedList(gtDeleteGroupItemData, 0));
  if (members == nullptr) return kRcGroupNoMemory;
  uint64_t leaderId = 0;
  rc = beginGroup(sess, groupSpec, attrib, 0, &leaderId, objectType, members.get());
  if (rc != 0) {
    if (TR_GROUPS)
      trPrintf(__FILE__, __LINE__, "beginGroup for %s failed with %d\n",
               groupSpec->ll != nullptr ? groupSpec->ll : "", rc);
    return rc;
  }
  // A differential group with no members to build on gets its own code. The leader id is still
  // stored in the request, but groupOpened and both tables are left untouched.
  if (objectType == kObjTypeGroupDiff && members->IsEmpty(members.get())) {
    request->groupLeaderId = leaderId;
    if (TR_GROUPS) trPrintf(__FILE__, __LINE__, "NO base for a differential backup\n");
    return kRcNoBaseForDifferential;
  }
  {
    groupTable_t* table = request->groupTableP;
    MutexDesc* tableMutex = table != nullptr ? table->tableMutex() : nullptr;
    // Covers the filling of both tables, and is taken while the session lock is already held.
    // Other code that needs both should keep that order.
    if (tableMutex != nullptr) pkAcquireMutexNested(tableMutex);
    rc = fillPriorTable(request->priorGroupTableP, members.get());
    members.reset();
    // Drops the leading delimiter, so "/GROUP1" is entered as "GROUP1"; a null or empty name gives
    // "".
    const char* own = groupSpec->ll != nullptr && groupSpec->ll[0] != '\0' ? groupSpec->ll + 1 : "";
    // The run's own group carries its leader's id in both places, unlike the subgroups in the
    // prior table.
    if (rc == 0) rc = addEntry(table, own, leaderId, leaderId);
    // Released before rc is tested, so a failed insertion does not leave the mutex held.
    if (tableMutex != nullptr) pkReleaseMutexNested(tableMutex);
    if (rc != 0) return rc;
  }
  request->groupLeaderId = leaderId;
  request->groupFsId = groupSpec->fsID;
  request->groupOpened = 1;
  // Subgroups bind as the leader does unless the caller chose otherwise.
  if (request->groupMgmtClass == 0) {
    request->groupMgmtClass = attrib->mgmtClass;
    request->groupCopyGroup = attrib->copyGroup;
  }
  // Splits the 64-bit id into its high and low 32 bits: 0x0000000500000009 is stored as 5 and 9.
  if (request->groupLeaderSpecP != nullptr)
    request->groupLeaderSpecP->groupObjId = {static_cast<uint32_t>(leaderId >> 32),
                                             static_cast<uint32_t>(leaderId)};
  if (TR_GROUPS)
    trPrintf(__FILE__, __LINE__, "OpenGroup setting ObjId %lu-%lu and fsID %d for fs %s\n",
             hiOf(leaderId), loOf(leaderId), static_cast<int>(groupSpec->fsID),
             groupSpec->fs != nullptr ? groupSpec->fs : "");
  return 0;
}

// Rebuilds the leader's file specification from the names, checks the file list if there is a
// snapshot, renames the leader to its final name and, given attributes, updates its object
// information. The rename comes before the update, so an error from the update is returned for a
// leader that already has its final name.
int baCloseGroup(Sess_o* sess, uint32_t fsId, const char* groupName, const char* virtualFsName,
                 uint8_t csType, uint8_t objectType, uint32_t mgmtClass, uint32_t copyGroup,
                 Attrib* attrib, uint64_t leaderId, LinkedList_t* attribList,
                 const char* fileListName) {
  if (sess == nullptr || groupName == nullptr || virtualFsName == nullptr) return kRcGroupBadArg;
  const std::string leaderName = std::string("/") + groupName;
  fileSpecPtr spec(fmNewFileSpec(virtualFsName, "", leaderName.c_str()));
  if (spec == nullptr) return kRcGroupNoMemory;
  spec->fsID = fsId;
  spec->fsCsType = csType;
  // The check needs both the snapshot and the list name; DoCloseGroup passes neither and so skips
  // it.
  if (attribList != nullptr && fileListName != nullptr) {
    // Any change of the list, or a list that cannot be read again, keeps
    // the group from closing: it would not hold what the list names.
    if (CompareLists(attribList, fileListName) != 0) return kRcGroupChanged;
  }
  int rc = CheckSession(sess, 0);
  if (rc != 0) return rc;
  // A leader left under its temporary name marks the group as incomplete:
  // the update of a leader whose rename failed would report success.
  rc = sources::closeGroupLeader(sess, spec.get(), objectType, leaderId, mgmtClass, copyGroup);
  if (rc != 0) return rc;
  // Without attributes there is nothing to update, and the close is complete after the rename.
  if (attrib == nullptr) return 0;
  uint8_t record[kMaxObjInfoSize];
  uint32_t length = 0;
  sources::attribRecord(attrib, record, &length);
  rc = sources::updateLeader(sess, spec.get(), objectType, copyGroup, record, length,
                             "baCloseGroup");
  if (rc != 0 && TR_GROUPS) trPrintf(__FILE__, __LINE__, "baCloseGroup server error %d on update\n", rc);
  return rc;
}

// Copies what a later close needs out of the request, so that DoCloseGroup can work from the list
// alone. The names are duplicated, while serverTable is only borrowed and must stay valid as long
// as the entry is used.
int InsertGroupReqEntry(backupSpec* request, LinkedList_t* list) {
  if (request == nullptr || list == nullptr) return kRcGroupBadArg;
  auto* entry = static_cast<groupRequest_t*>(vltMalloc(sizeof(groupRequest_t), __FILE__, __LINE__));
  if (entry == nullptr) return kRcGroupNoMemory;
  std::memset(entry, 0, sizeof *entry);
  const fileSpec_t* leader = request->groupLeaderSpecP;
  // Prefers the leader's own name without its delimiter, then the request's group name, then an
  // empty string.
  const char* name = leader != nullptr && leader->ll != nullptr && leader->ll[0] != '\0'
                         ? leader->ll + 1
                         : (request->groupName != nullptr ? request->groupName : "");
  entry->groupName = dupText(name);
  entry->virtualFsName = dupText(request->groupFsName);
  entry->leaderId = request->groupLeaderId;
  entry->mgmtClass = request->groupMgmtClass;
  entry->copyGroup = request->groupCopyGroup;
  entry->serverTable = request->corrSTableP;
  // Checked once after both copies; the zeroed entry lets DeleteGroupReqEntry free whichever one
  // succeeded.
  if (entry->groupName == nullptr || entry->virtualFsName == nullptr) {
    DeleteGroupReqEntry(entry);
    return kRcGroupNoMemory;
  }
  list->InsertAtBottom(list, entry);
  return 0;
}

// Frees the entry and its two names but leaves serverTable alone, since the entry does not own it.
int DeleteGroupReqEntry(groupRequest_t* entry) {
  if (entry == nullptr) return 0;
  if (entry->groupName != nullptr) vltFree(entry->groupName, __FILE__, __LINE__);
  if (entry->virtualFsName != nullptr) vltFree(entry->virtualFsName, __FILE__, __LINE__);
  vltFree(entry, __FILE__, __LINE__);
  return 0;
}

void DeleteGroupReqEntryData(void* entry) { DeleteGroupReqEntry(static_cast<groupRequest_t*>(entry)); }

// An empty or null list returns 0 before the session is touched, so sess may be null in that case.
// The entries stay in the list, and its owner must delete it; a second call would try to close the
// same groups again.
int DoCloseGroup(Sess_o* sess, LinkedList_t* list) {
  if (list == nullptr || list->IsEmpty(list)) return 0;
  int rc = 0;
  for (llNode_t* n = list->GetNextItem(list, nullptr); n != nullptr; n = list->GetNextItem(list, n)) {
    auto* r = static_cast<groupRequest_t*>(n->data);
    uint32_t fsId = 0;
    uint8_t csType = 0;
    // The file space id and case type are looked up by name at closing time. If there is no table
    // or no matching entry, both are passed on as 0.
    if (corrSTable_t* t = r->serverTable; t != nullptr) {
      if (corrSInfo_t* e = t->ctFindItem(t, 0, r->virtualFsName); e != nullptr) {
        csType = static_cast<uint8_t>(t->ctGetFsCsType(t, e));
        fsId = t->ctGetfsID(t, e);
      }
    }
    // The null arguments mean no attribute update and no file list check, so this is a rename of
    // the leader only.
    rc = baCloseGroup(sess, fsId, r->groupName, r->virtualFsName, csType, kObjTypeGroupBase,
                      r->mgmtClass, r->copyGroup, nullptr, r->leaderId, nullptr, nullptr);
  }
  return rc;
}

// Hands the leader id of each listed request to GroupRecoveryProcess. Like DoCloseGroup, it leaves
// the list and its entries for the owner to free.
int DoRemoveGroup(Sess_o* sess, LinkedList_t* list) {
  if (list == nullptr) return 0;
  for (llNode_t* n = list->GetNextItem(list, nullptr); n != nullptr; n = list->GetNextItem(list, n))
    GroupRecoveryProcess(sess, static_cast<groupRequest_t*>(n->data)->leaderId);
  return 0;
}
