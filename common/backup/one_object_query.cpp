#include "common/backup/one_object_query.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "common/backup/hl_queries.h"
#include "common/core/dates.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/sources/group_table.h"
#include "common/verbs/archive_verbs.h"
#include "common/verbs/backup_query.h"
#include "common/verbs/query_resp.h"
#include "common/verbs/txn_verbs.h"

namespace {

constexpr uint8_t kObjTypeDirectory = 2;
constexpr uint8_t kObjTypeAll = 0xFF;
constexpr uint8_t kAnyState = 0xFF;
constexpr uint8_t kArchiveOrdering = 2;
constexpr uint8_t kGroupOrdering = 1;
constexpr dsBackType_t kBackTypeGroupMember = 31;
constexpr dsBackType_t kBackTypeGroupBuild = 32;

std::atomic<backup::hlGroupLookup_t> groupLookup{backup::hlGroupTableLookup};

// An answer inserted after the point-in-time date is read and dropped as if
// it had not come.
bool afterPointInTime(const ServerAttrib& s) {
  const nfDate* pit = hlGettoDate();
  return pit != nullptr && dateCmp(&s.insDate, pit) > 0;
}

// The newest-version rule: the kept version is replaced by each answer
// whose insert date is greater bytewise; the caller's specification takes
// the names of every answer offered.
struct Newest {
  bool kept = false;
  Attrib attr{};
  ServerAttrib srv{};
  void offer(fileSpec_t* spec, const char* hl, const char* ll, const Attrib& a, const ServerAttrib& s) {
    fmSetPathName(spec, hl);
    fmSetFileName(spec, ll);
    if (memcmp(&s.insDate, &srv.insDate, sizeof(nfDate)) <= 0) return;
    kept = true;
    attr = a;
    srv = s;
    srv.groupList = nullptr;
    srv.groupCount = 0;
  }
  void deliver(Attrib* attrOut, ServerAttrib* srvOut) const {
    if (!kept) return;
    if (attrOut != nullptr) *attrOut = attr;
    if (srvOut != nullptr) *srvOut = srv;
  }
};

void freeGroupList(ServerAttrib& s) {
  if (s.groupList != nullptr) vltFree(s.groupList, __FILE__, __LINE__);
  s.groupList = nullptr;
  s.groupCount = 0;
}

bool carriesGroup(const ServerAttrib& s, uint64_t groupId) {
  for (uint16_t i = 0; i < s.groupCount; ++i)
    if (s.groupList[i].memberId == groupId) return true;
  return false;
}

// The group of the file specification's file space (its actual name while the
// names are switched to a volume alias); false when the table has none.
bool groupOfFileSpace(groupTable_t* groups, const fileSpec_t* spec, uint64_t* groupId) {
  backup::hlGroupLookup_t lookup = groupLookup.load(std::memory_order_acquire);
  if (lookup == nullptr || groups == nullptr) return false;
  const bool aliased = (spec->useVolAlias != 0 || spec->snapshotRootSet != 0) && spec->actualVolName != nullptr;
  const char* fsName = aliased ? spec->actualVolName : spec->fs;
  return lookup(groups, fsName != nullptr ? fsName : "", groupId);
}

struct Buffers {
  std::vector<char> hl = std::vector<char>(kQryHlMax + 1);
  std::vector<char> ll = std::vector<char>(kQryLlMax + 1);
};

int queryBackup(Sess_o* sess, fileSpec_t* spec, uint8_t objState, const char* node,
                const char* owner, uint8_t ordering, Attrib* attr, ServerAttrib* srv,
                groupTable_t* groups, dsBackType_t backupType) {
  const bool building = backupType == kBackTypeGroupBuild;
  const uint8_t state = building ? kAnyState : objState;
  int rc = cuBackQry(sess, node, spec, kObjTypeDirectory, 0, 0, owner, state, ordering, nullptr, 0);
  if (rc != 0) return rc;
  if (srv != nullptr) memset(static_cast<void*>(srv), 0, sizeof(ServerAttrib));
  uint64_t groupId = 0;
  const bool haveGroup = building && groupOfFileSpace(groups, spec, &groupId);
  bool notInGroup = building;
  bool found = false;
  const uint64_t leader = (static_cast<uint64_t>(spec->groupObjId.hi) << 32) | spec->groupObjId.lo;
  Newest newest;
  Buffers b;
  for (;;) {
    uint32_t fsId = 0;
    Attrib a{};
    ServerAttrib s{};
    int caseSensitive = 0;
    rc = cuGetBackQryResp(sess, &fsId, b.hl.data(), b.ll.data(), &a, nullptr, &s, spec->fsCsType,
                          &caseSensitive, nullptr, building ? 1 : 0, 0, nullptr, nullptr, nullptr);
    if (rc != 0) break;
    if (backupType == kBackTypeGroupMember && s.groupObjId != leader) notInGroup = true;
    if (haveGroup && carriesGroup(s, groupId)) {
      notInGroup = false;
      found = true;
    }
    freeGroupList(s);
    if (afterPointInTime(s)) continue;
    newest.offer(spec, b.hl.data(), b.ll.data(), a, s);
  }
  newest.deliver(attr, srv);
  if (notInGroup) return kQryOneNotFound;
  if (found) return kQryOneGroupMember;
  return rc == kQryRcFinished ? 0 : rc;
}

int queryArchive(Sess_o* sess, fileSpec_t* spec, const char* node, const char* owner,
                 Attrib* attr, ServerAttrib* srv, const char* description) {
  int rc = cuArchQry(sess, node, spec, kObjTypeDirectory, 0, 0, owner, kArchiveOrdering, nullptr,
                     nullptr, nullptr, nullptr, description);
  if (rc != 0) return rc;
  if (srv != nullptr) memset(static_cast<void*>(srv), 0, sizeof(ServerAttrib));
  Newest newest;
  Buffers b;
  for (;;) {
    uint32_t fsId = 0;
    Attrib a{};
    ServerAttrib s{};
    rc = cuGetArchQryResp(sess, &fsId, b.hl.data(), b.ll.data(), &a, &s, nullptr, spec->fsCsType, 0,
                          nullptr);
    if (rc != 0) break;
    if (afterPointInTime(s)) continue;
    newest.offer(spec, b.hl.data(), b.ll.data(), a, s);
  }
  newest.deliver(attr, srv);
  return rc == kQryRcFinished ? 0 : rc;
}

}  // namespace

namespace backup {

void hlSetGroupLookup(hlGroupLookup_t lookup) {
  groupLookup.store(lookup != nullptr ? lookup : hlGroupTableLookup, std::memory_order_release);
}

bool hlGroupTableLookup(groupTable_t* groups, const char* fsName, uint64_t* groupId) {
  if (groups == nullptr || fsName == nullptr || groupId == nullptr) return false;
  const groupEntry_t* entry = groups->gtFindItem(0, fsName);
  if (entry == nullptr) return false;
  *groupId = entry->groupId;
  return true;
}

}  // namespace backup

int hlQryOneObj(Sess_o* sess, uint8_t kind, fileSpec_t* spec, uint8_t objState, const char* node,
                const char* owner, uint8_t ordering, Attrib* attr, ServerAttrib* srv,
                const char* description, groupTable_t* groups, dsBackType_t backupType) {
  if (sess == nullptr || spec == nullptr) return 109;
  int rc = cuBeginTxn(sess);
  if (rc != 0) return rc;
  if (kind == kQryOneBackup)
    return queryBackup(sess, spec, objState, node, owner, ordering, attr, srv, groups, backupType);
  if (kind == kQryOneArchive) return queryArchive(sess, spec, node, owner, attr, srv, description);
  return backupType == kBackTypeGroupBuild ? kQryOneNotFound : 0;
}

int hlQryOneBackObj(Sess_o* sess, fileSpec_t* spec, uint8_t objState, const char* node,
                    const char* owner, uint8_t ordering, Attrib* attr, ServerAttrib* srv) {
  if (sess == nullptr || spec == nullptr) return 109;
  int rc = cuBeginTxn(sess);
  if (rc == 0) rc = cuBackQry(sess, node, spec, kObjTypeAll, 0, 0, owner, objState, ordering, nullptr, 0);
  if (rc != 0) return rc;
  if (srv != nullptr) memset(static_cast<void*>(srv), 0, sizeof(ServerAttrib));
  Newest newest;
  Buffers b;
  for (;;) {
    uint32_t fsId = 0;
    Attrib a{};
    ServerAttrib s{};
    int caseSensitive = 0;
    rc = cuGetBackQryResp(sess, &fsId, b.hl.data(), b.ll.data(), &a, nullptr, &s, spec->fsCsType,
                          &caseSensitive, nullptr, 0, 0, nullptr, nullptr, nullptr);
    if (rc != 0) break;
    freeGroupList(s);
    if (afterPointInTime(s)) continue;
    newest.offer(spec, b.hl.data(), b.ll.data(), a, s);
  }
  newest.deliver(attr, srv);
  return rc == kQryRcFinished ? 0 : rc;
}

int hlQryOneGroupObj(Sess_o* sess, fileSpec_t* spec, const char* node, const char* owner,
                     uint64_t groupId, Attrib* attr, ServerAttrib* srv) {
  if (sess == nullptr || spec == nullptr) return 109;
  int rc = cuBeginTxn(sess);
  if (rc == 0)
    rc = cuBackQry(sess, node, spec, kObjTypeAll, 0, 0, owner, kObjStateActive, kGroupOrdering,
                   nullptr, 0);
  if (rc != 0) return rc;
  if (srv != nullptr) memset(static_cast<void*>(srv), 0, sizeof(ServerAttrib));
  Newest newest;
  Buffers b;
  for (;;) {
    uint32_t fsId = 0;
    Attrib a{};
    ServerAttrib s{};
    int caseSensitive = 0;
    rc = cuGetBackQryResp(sess, &fsId, b.hl.data(), b.ll.data(), &a, nullptr, &s, spec->fsCsType,
                          &caseSensitive, nullptr, 1, 0, nullptr, nullptr, nullptr);
    if (rc != 0) break;
    const bool member = carriesGroup(s, groupId);
    freeGroupList(s);
    // The first member is the answer; the rest are read and dropped.
    if (newest.kept || !member || afterPointInTime(s)) continue;
    newest.offer(spec, b.hl.data(), b.ll.data(), a, s);
  }
  newest.deliver(attr, srv);
  if (!newest.kept) return kQryOneNotFound;
  return rc == kQryRcFinished ? 0 : rc;
}
