/*
 * Keeps a locked list of the groups known to a backup run and registers new subgroups with the
 * server. Registration looks the name up, creates the subgroup, assigns it to the run's open group
 * in its own transaction and stores the entry only after the commit is confirmed. The entries and
 * their names live in one memory pool, while the list holds bare pointers, so an entry stays valid
 * until the table is destroyed. The public methods take the same mutex and call one another while
 * holding it, which is why it must be a nested one.
 */
#include "common/sources/group_table.h"

#include <cstring>
#include <new>
#include <string>

#include "common/backup/backup_spec.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/core/mutex_wrappers.h"
#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/sources/group_leader.h"
#include "common/sources/group_leader_internal.h"
#include "common/verbs/attrib_net.h"
#include "common/verbs/backup_maint.h"
#include "common/verbs/txn_verbs.h"

namespace {

constexpr int kPoolKB = 4;
constexpr int kMsgNoGroupKey = 20630;
constexpr int kRcNameNotCopied = -1;

using sources::hiOf;
using sources::loOf;

// Compares by test rather than by subtraction, since the difference of two 64-bit ids would not
// fit the result. The entry is the left side: entry 9 against key 5 gives dsGREATER.
dsCompare_t SearchOnGroupID(const void* data, const void* key) {
  const uint64_t a = static_cast<const groupEntry_t*>(data)->groupId;
  const uint64_t b = *static_cast<const uint64_t*>(key);
  return a == b ? dsEQUAL : a > b ? dsGREATER : dsLESS;
}

// An entry without a name compares as the empty string, because strcmp may not be given null. The
// key itself must not be null; gtFindItem checks that first.
dsCompare_t SearchOnGroupName(const void* data, const void* key) {
  const char* name = static_cast<const groupEntry_t*>(data)->name;
  const int c = std::strcmp(name != nullptr ? name : "", static_cast<const char*>(key));
  return c == 0 ? dsEQUAL : c > 0 ? dsGREATER : dsLESS;
}

// Holds the table's mutex for a scope.
class TableLock {
 public:
  explicit TableLock(MutexDesc* m) : m_(m) { pkAcquireMutexNested(m_); }
  ~TableLock() { pkReleaseMutexNested(m_); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  MutexDesc* m_;
};

// Splits each 64-bit id into its high and low 32-bit halves: 0x0000000500000007 becomes 5 and 7. A
// null specification is skipped, so a request without one can still register a subgroup.
void setGroupIds(fileSpec_t* spec, uint64_t groupId, uint64_t leaderId, uint32_t fsId) {
  if (spec == nullptr) return;
  spec->groupObjId = {static_cast<uint32_t>(groupId >> 32), static_cast<uint32_t>(groupId)};
  spec->groupLeaderObjId = {static_cast<uint32_t>(leaderId >> 32), static_cast<uint32_t>(leaderId)};
  spec->fsID = fsId;
}

}  // namespace

// The last initialiser reads name, so name must stay declared before constructed in the struct:
// members are initialised in declaration order. A null entryName is stored as an empty string and
// does not count as a failed copy.
groupEntry_t::groupEntry_t(const char* entryName, uint64_t leader, uint64_t group, int memPool)
    : name(mpStrDup(memPool, entryName != nullptr ? entryName : "")),
      leaderId(leader),
      groupId(group),
      constructed(name != nullptr ? 1 : 0) {}

// Stops at the first failure and leaves constructed at 0; the pointers already set are released by
// the destructor.
groupTable_t::groupTable_t() {
  entries = new_LinkedList(nullptr, 0);
  if (entries == nullptr) return;
  mutex = pkCreateMutex();
  if (mutex == nullptr) return;
  constructed = 1;
}

int groupTable_t::pool() {
  if (constructed == 0) return -1;
  // Made with the first entry: most runs have no group and need none.
  TableLock lock(mutex);
  // -1 marks a pool not yet made, so a failed creation is tried again on the next call. The test
  // is made under the mutex so that two threads cannot each create a pool.
  if (memPool == -1) memPool = vltpCreate(kPoolKB, __FILE__, __LINE__);
  return memPool;
}

// The list goes before the pool because its nodes point at entries inside the pool. Deleting the
// list frees no entry, as it was made without an item destructor; the pool releases them together
// with their names.
groupTable_t::~groupTable_t() {
  delete_LinkedList(entries);
  if (memPool != -1) vltpDestroy(memPool, __FILE__, __LINE__);
  if (mutex != nullptr) pkDestroyMutex(mutex);
}

void groupTable_t::gtAddToTable(groupEntry_t* entry) {
  if (entries == nullptr || entry == nullptr) return;
  TableLock lock(mutex);
  entries->InsertAtBottom(entries, entry);
}

// A nonzero id takes precedence and the name is then ignored. The returned pointer outlives the
// lock because entries are not removed before the table is destroyed.
groupEntry_t* groupTable_t::gtFindItem(uint64_t id, const char* name) {
  if (entries == nullptr) return nullptr;
  TableLock lock(mutex);
  if (entries->IsEmpty(entries)) return nullptr;
  llNode_t* node = nullptr;
  if (id != 0) {
    node = entries->FindItem(entries, &id, SearchOnGroupID);
  } else if (name != nullptr) {
    node = entries->FindItem(entries, name, SearchOnGroupName);
  } else {
    trNlsLogPrintf(__FILE__, __LINE__, TR_FS, kMsgNoGroupKey);
    return nullptr;
  }
  return node != nullptr ? static_cast<groupEntry_t*>(node->data) : nullptr;
}

// Searches the table passed in, not the object it is called on, so one table can be used to query
// another.
groupEntry_t* groupTable_t::gtFindGroup(groupTable_t* table, const char* name) {
  if (table == nullptr || name == nullptr) return nullptr;
  return table->gtFindItem(0, name);
}

// Finds its place again by pointer from the top on each call, so no cursor is kept between calls
// and the lock is not held while the caller works. Entries appended meanwhile are still reached.
// An entry that is not in this table ends the walk with null.
groupEntry_t* groupTable_t::gtGetNextItem(groupEntry_t* entry) {
  if (entries == nullptr) return nullptr;
  TableLock lock(mutex);
  llNode_t* node = entries->GetNextItem(entries, nullptr);
  if (entry != nullptr) {
    while (node != nullptr && node->data != entry) node = entries->GetNextItem(entries, node);
    if (node != nullptr) node = entries->GetNextItem(entries, node);
  }
  return node != nullptr ? static_cast<groupEntry_t*>(node->data) : nullptr;
}

int groupTable_t::gtCheckAddGroup(Sess_o* sess, backupSpec* bs, fileSpec_t* groupSpec,
                                  Attrib* dirAttr) {
  if (sess == nullptr || bs == nullptr || groupSpec == nullptr || dirAttr == nullptr ||
      groupSpec->ll == nullptr || groupSpec->ll[0] == '\0')
    return kRcGroupBadArg;
  if (constructed == 0) return kRcGroupNoMemory;
  // A subgroup belongs to the run's open group: none, nothing to register.
  if (bs->groupLeaderId == 0) return kRcGroupBadArg;
  // Held to the end, across the server calls: if it were released between the lookup and the
  // insertion, two producers could both miss the name and create two subgroups for one file space.
  TableLock lock(mutex);
  // Skips the leading delimiter, so "//home" is looked up and stored as "/home".
  const char* key = groupSpec->ll + 1;
  if (groupEntry_t* found = gtFindItem(0, key); found != nullptr) {
    // On a hit only the request's file specification is marked; groupSpec is left as it came.
    setGroupIds(bs->fileSpecP, found->groupId, found->leaderId, bs->groupFsId);
    if (TR_GROUPS)
      trPrintf(__FILE__, __LINE__, "Found group %s in table, ID %lu-%lu\n", key,
               hiOf(found->groupId), loOf(found->groupId));
    return 0;
  }
  // A management class set for the group replaces the directory's own binding before the subgroup
  // is created. This changes the caller's dirAttr.
  if (bs->groupMgmtClass != 0) {
    dirAttr->mgmtClass = bs->groupMgmtClass;
    dirAttr->copyGroup = bs->groupCopyGroup;
  }
  uint64_t subgroupId = 0;
  int rc = beginGroup(sess, groupSpec, dirAttr, bs->groupLeaderId, &subgroupId, kObjTypeSubgroup,
                      nullptr);
  if (rc != 0) {
    if (TR_GROUPS) trPrintf(__FILE__, __LINE__, "beginGroup for %s failed with %d\n", key, rc);
    return rc;
  }
  const int entryPool = pool();
  void* place = entryPool != -1 ? mpAlloc(entryPool, sizeof(groupEntry_t)) : nullptr;
  if (place == nullptr) return kRcGroupNoMemory;
  // Built in place in pool memory, so it must not be passed to delete.
  auto* entry = new (place) groupEntry_t(key, bs->groupLeaderId, subgroupId, entryPool);
  if (entry->constructed == 0) return kRcNameNotCopied;
  LinkedList_t* one = new_LinkedList(nullptr, 0);
  if (one == nullptr) return kRcGroupNoMemory;
  // The list holds the address of the local subgroupId, so it has to be deleted before this method
  // returns. It has no item destructor that would try to free that address.
  one->InsertAtBottom(one, &subgroupId);
  uint64_t leaderId = bs->groupLeaderId;
  rc = CheckSession(sess, 0);
  if (rc == 0) rc = cuBeginTxn(sess);
  if (rc == 0) {
    rc = cuGroupHandler(sess, kGroupActionAssignTo, kGroupTypePeer, &leaderId, one);
    // The transaction is ended with an abort vote only here, where it is known to be open; after a
    // failed CheckSession or cuBeginTxn there is none to end. The handler's code is kept as the
    // result.
    if (rc != 0) {
      uint8_t vote = kVoteAbort, reason = 0;
      cuEndTxn(sess, &vote, &reason);
    }
  }
  delete_LinkedList(one);
  if (rc != 0) {
    if (TR_GROUPS)
      trPrintf(__FILE__, __LINE__, "GROUP_ACTION_ASSIGNTO failed for %lu-%lu\n", hiOf(subgroupId),
               loOf(subgroupId));
    return rc;  // the entry stays out of the table (its pool memory goes with it)
  }
  uint8_t vote = kVoteCommit, reason = 0;
  rc = cuEndTxn(sess, &vote, &reason);
  // Only a confirmed assignment makes the subgroup the file space's: an
  // entry kept after a failed end would send the members into a subgroup
  // outside the group.
  if (rc == 0 && vote != kVoteCommit) rc = reason != 0 ? reason : kRcGroupChanged;
  if (rc != 0) {
    if (TR_GROUPS) trPrintf(__FILE__, __LINE__, "GROUP_ACTION_ASSIGNTO server error %d\n", rc);
    return rc;
  }
  gtAddToTable(entry);
  setGroupIds(bs->fileSpecP, subgroupId, leaderId, bs->groupFsId);
  setGroupIds(groupSpec, subgroupId, leaderId, bs->groupFsId);
  if (TR_GROUPS)
    trPrintf(__FILE__, __LINE__, "filespac member group id for %s is %lu-%lu\n", key,
             hiOf(subgroupId), loOf(subgroupId));
  return 0;
}

int groupTable_t::gtUpdateGroupAttr(Sess_o* sess, uint8_t objType, backupSpec* bs,
                                    fileSpec_t* spec, Attrib* attrib) {
  if (sess == nullptr || bs == nullptr || spec == nullptr || attrib == nullptr)
    return kRcGroupBadArg;
  // Works on a duplicate because the path may be changed below; the caller's specification keeps
  // its own.
  fileSpecPtr copy(fmFileSpecDup(spec));
  if (copy == nullptr) return kRcGroupNoMemory;
  // A group base is addressed by its path with the temporary suffix appended, and a missing path
  // counts as empty. Other object types are updated under their unchanged names.
  if (objType == kObjTypeGroupBase &&
      fmSetPathName(copy.get(), (std::string(spec->hl != nullptr ? spec->hl : "") +
                                 kTempLeaderSuffix)
                                    .c_str()) != 0)
    return kRcGroupNoMemory;
  uint8_t record[kMaxObjInfoSize];
  uint32_t length = 0;
  sources::attribRecord(attrib, record, &length);
  int rc = CheckSession(sess, 0);
  if (rc == 0)
    rc = sources::updateLeader(sess, copy.get(), objType, bs->groupCopyGroup, record, length,
                               "gtUpdateGroupAttr");
  if (rc != 0)
    trLogPrintf(__FILE__, __LINE__, TR_WIN2K, "gtUpdateGroupAttr() error %d on update %s%s%s\n", rc,
                copy->fs != nullptr ? copy->fs : "", copy->hl != nullptr ? copy->hl : "",
                copy->ll != nullptr ? copy->ll : "");
  return rc;
}
