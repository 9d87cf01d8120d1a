#include "common/backup/one_object_query.h"

#include <cstring>
#include <vector>

#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/verbs/archive_verbs.h"
#include "common/verbs/backup_query.h"
#include "common/verbs/query_resp.h"
#include "common/verbs/txn_verbs.h"

namespace {

constexpr uint8_t kObjTypeDirectory = 2;
constexpr uint8_t kAnyState = 0xFF;
constexpr uint8_t kArchiveOrdering = 2;
constexpr dsBackType_t kBackTypeGroupMember = 31;
constexpr dsBackType_t kBackTypeGroupBuild = 32;

// The answer read last, kept when it is newer than what was kept before.
struct Newest {
  bool kept = false;
  Attrib attr{};
  ServerAttrib srv{};
  void offer(const Attrib& a, const ServerAttrib& s) {
    if (kept && memcmp(&s.insDate, &srv.insDate, sizeof(nfDate)) <= 0) return;
    kept = true;
    attr = a;
    srv = s;
    srv.groupList = nullptr;
    srv.groupCount = 0;
  }
};

void deliver(const Newest& n, Attrib* attr, ServerAttrib* srv) {
  if (!n.kept) return;
  if (attr != nullptr) *attr = n.attr;
  if (srv != nullptr) *srv = n.srv;
}

int queryBackup(Sess_o* sess, fileSpec_t* spec, uint8_t objState, const char* node,
                const char* owner, uint8_t ordering, Attrib* attr, ServerAttrib* srv,
                dsBackType_t backupType) {
  const uint8_t state = backupType == kBackTypeGroupBuild ? kAnyState : objState;
  int rc = cuBackQry(sess, node, spec, kObjTypeDirectory, 0, 0, owner, state, ordering, nullptr, 0);
  if (rc != 0) return rc;
  if (srv != nullptr) memset(static_cast<void*>(srv), 0, sizeof(ServerAttrib));
  // A group-building request starts outside the group: nothing names it
  // until the group table can be asked.
  bool notInGroup = backupType == kBackTypeGroupBuild;
  Newest newest;
  std::vector<char> hl(kQryHlMax + 1), ll(kQryLlMax + 1);
  for (;;) {
    uint32_t fsId = 0;
    Attrib a{};
    ServerAttrib s{};
    int caseSensitive = 0;
    rc = cuGetBackQryResp(sess, &fsId, hl.data(), ll.data(), &a, nullptr, &s, spec->fsCsType,
                          &caseSensitive, nullptr, backupType == kBackTypeGroupBuild ? 1 : 0, 0,
                          nullptr, nullptr, nullptr);
    if (rc != 0) break;
    if (backupType == kBackTypeGroupMember) {
      const uint64_t leader =
          (static_cast<uint64_t>(spec->groupObjId.hi) << 32) | spec->groupObjId.lo;
      if (s.groupObjId != leader) notInGroup = true;
    }
    if (s.groupList != nullptr) vltFree(s.groupList, __FILE__, __LINE__);
    s.groupList = nullptr;
    newest.offer(a, s);
  }
  deliver(newest, attr, srv);
  if (notInGroup) return kQryOneNotFound;
  return rc == kQryRcFinished ? 0 : rc;
}

int queryArchive(Sess_o* sess, fileSpec_t* spec, const char* node, const char* owner,
                 Attrib* attr, ServerAttrib* srv, const char* description) {
  int rc = cuArchQry(sess, node, spec, kObjTypeDirectory, 0, 0, owner, kArchiveOrdering, nullptr,
                     nullptr, nullptr, nullptr, description);
  if (rc != 0) return rc;
  if (srv != nullptr) memset(static_cast<void*>(srv), 0, sizeof(ServerAttrib));
  Newest newest;
  std::vector<char> hl(kQryHlMax + 1), ll(kQryLlMax + 1);
  for (;;) {
    uint32_t fsId = 0;
    Attrib a{};
    ServerAttrib s{};
    rc = cuGetArchQryResp(sess, &fsId, hl.data(), ll.data(), &a, &s, nullptr, spec->fsCsType, 0,
                          nullptr);
    if (rc != 0) break;
    newest.offer(a, s);
  }
  deliver(newest, attr, srv);
  return rc == kQryRcFinished ? 0 : rc;
}

}  // namespace

int hlQryOneObj(Sess_o* sess, uint8_t kind, fileSpec_t* spec, uint8_t objState, const char* node,
                const char* owner, uint8_t ordering, Attrib* attr, ServerAttrib* srv,
                const char* description, groupTable_t* /*groups*/, dsBackType_t backupType) {
  if (sess == nullptr || spec == nullptr) return 109;
  int rc = cuBeginTxn(sess);
  if (rc != 0) return rc;
  if (kind == kQryOneBackup)
    return queryBackup(sess, spec, objState, node, owner, ordering, attr, srv, backupType);
  if (kind == kQryOneArchive) return queryArchive(sess, spec, node, owner, attr, srv, description);
  return backupType == kBackTypeGroupBuild ? kQryOneNotFound : 0;
}
