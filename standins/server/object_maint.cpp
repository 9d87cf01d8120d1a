// vltserver's maintenance verbs: updates, rebinds and renames of backup
// versions, updates and renames of archive copies, retention signals and
// holds, and logical groups of existing objects.
//
// None of them answers on its own: each checks what it can when it arrives
// (its fields, and that every object id it names is the acting node's or a
// granted node's) and stages one catalogue step in the transaction. EndTxn
// runs the steps in one SQLite transaction; a step that finds its object
// gone or its target taken fails, and with it the whole transaction, so a
// verb never leaves half of its entries changed.
#include "standins/server/object_maint.h"
#include "standins/server/object_rows.h"

#include <algorithm>
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/core/byte_buffer.h"
#include "common/core/dstring.h"
#include "common/platform/big_endian.h"
#include "common/verbs/field_encoding.h"
#include "common/verbs/verb_framing.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_codec_fields.h"
#include "common/vserver/vs_session.h"
#include "common/vserver/vserver_constants.h"
#include "common/core/linked_list.h"
#include "standins/server/catalogue.h"
#include "standins/server/object_queries.h"
#include "standins/server/object_store.h"
#include "standins/server/serve_constants.h"
#include "standins/server/server_constants.h"
#include "standins/server/server_log.h"
#include "standins/server/sqlite_stmt.h"

namespace server {

using sqlite::Stmt;

namespace {

// Fixed lengths of the verbs the shared codec has no parser for.
constexpr uint32_t kBackRenameFixed = 25;
constexpr uint32_t kArchUpdFixed = 26;
constexpr uint32_t kArchRenameFixed = 42;
constexpr uint32_t kObjectSignalFixed = 38;
constexpr uint8_t kFieldNewHl = 6;
constexpr uint8_t kFieldNewLl = 7;
// The largest length a uint16_t can hold, passed as the limit for the two binary fields parsed
// here: ArchUpd's object info and ObjectSignal's id list.
constexpr uint32_t kBinaryMax = 0xFFFF;

// A null string and an empty one both come out as "". The handlers rely on that: an empty owner,
// object info or description means "leave it as it is", and an empty low-level name of a backup
// means "the whole path".
std::string textOf(const DString& s) {
  const char* t = s.getAsString();
  return t != nullptr ? std::string(t) : std::string();
}

// A step's SQLite failure as the catalogue's code.
int stepFailed() { return kCatFailed; }

// ---- Backup names --------------------------------------------------------------

// The versions a backup verb names: every row of the object (fs, type, hl,
// ll), or with an empty low-level name every row under the path hl.
struct BackupName {
  int64_t nodeId = 0;
  uint32_t fsId = 0;
  // Compared only when ll is set. A path rename takes the rows of all object types under hl, so
  // the type sent with it plays no part.
  uint8_t objType = 0;
  std::string hl, ll;
};

// What renameStep needs of a row: the type, because a path can hold several types and a target is
// looked up per type, and the state and insertion time, which decide the surviving active version
// of a merge.
struct VersionRow {
  int64_t objId = 0;
  uint8_t objType = 0;
  std::string hl, ll;
  uint8_t state = 0;
  int64_t insertedAt = 0;
};

// True when hl lies at or under the path: equal, or the path followed by a
// delimiter, so that renaming /data/u never takes /data/uv.
bool underPath(const std::string& hl, const std::string& path) {
  // The length test comes first so that hl[path.size()] below stays inside the string. With path
  // /data/u, the name /data/u/x has '/' at index 7 and matches, while /data/uv has 'v' there and
  // does not.
  if (hl.size() < path.size() || hl.compare(0, path.size(), path) != 0) return false;
  if (hl.size() == path.size()) return true;
  // Needs a path that is not empty, since back() on an empty string is undefined. stageRename
  // ensures this by refusing a request whose hl and ll are both empty. A path that itself ends in
  // '/', such as the root, has already consumed its delimiter.
  return path.back() == '/' || hl[path.size()] == '/';
}

// Finding no row is not an error here: the result is kCatOk with an empty list, and the caller
// decides what that means. Active and inactive versions are both returned.
int versionsOf(sqlite3* db, const BackupName& n, std::vector<VersionRow>* rows) {
  rows->clear();
  const bool path = n.ll.empty();
  Stmt s(db, path ? "SELECT obj_id, obj_type, hl, ll, state, inserted_at FROM objects "
                    "WHERE node_id = ? AND fs_id = ? AND repository = ? AND "
                    "substr(hl, 1, ?) = ? ORDER BY obj_id"
                  : "SELECT obj_id, obj_type, hl, ll, state, inserted_at FROM objects "
                    "WHERE node_id = ? AND fs_id = ? AND repository = ? AND obj_type = ? AND "
                    "hl = ? AND ll = ? ORDER BY obj_id");
  s.bind(1, n.nodeId).bind(2, n.fsId).bind(3, kRepositoryBackup);
  // Both statements share their first three parameters and differ from the fourth on: the prefix
  // length and prefix for a path, or the type and both names for one object.
  if (path)
    s.bind(4, static_cast<int64_t>(n.hl.size())).blob(5, n.hl);
  else
    s.bind(4, n.objType).blob(5, n.hl).blob(6, n.ll);
  int step;
  while ((step = s.step()) == SQLITE_ROW) {
    VersionRow r;
    r.objId = s.i64(0);
    r.objType = static_cast<uint8_t>(s.i64(1));
    r.hl = s.str(2);
    r.ll = s.str(3);
    r.state = static_cast<uint8_t>(s.i64(4));
    r.insertedAt = s.i64(5);
    // The SQL compares plain prefixes, so for /data/u it also returns /data/uv. This test drops
    // such neighbours, which would otherwise be renamed along with the path.
    if (path && !underPath(r.hl, n.hl)) continue;
    rows->push_back(std::move(r));
  }
  return step == SQLITE_DONE ? static_cast<int>(kCatOk) : stepFailed();
}

// Moves every version the name covers to the new names. Onto versions
// already there only when merging; a merge keeps one active version per
// object, the one inserted last.
int renameStep(sqlite3* db, int64_t now, const BackupName& from, const std::string& newHl,
               const std::string& newLl, bool merge) {
  // Works in two phases: it first computes all new names and looks for conflicts, then writes. The
  // lookups therefore see the names as they were before this step, not a half-moved tree.
  std::vector<VersionRow> rows;
  int rc = versionsOf(db, from, &rows);
  if (rc != kCatOk) return rc;
  if (rows.empty()) return kCatNotFound;
  std::set<int64_t> moving;
  // A row that is itself moving does not block a target, as it will have left that name. Renaming
  // /a to /a/b moves file f of /a onto f of /a/b, but that one is in the set too and goes to
  // /a/b/b.
  for (const VersionRow& r : rows) moving.insert(r.objId);
  struct Move {
    int64_t objId;
    std::string hl, ll;
  };
  std::vector<Move> moves;
  std::vector<int64_t> inactivate;
  for (const VersionRow& r : rows) {
    // For a path, the old prefix is cut off and the rest kept: from /data/u to /data/w, the row
    // /data/u/x becomes "/data/w" + "/x", and its low-level name stays. For a single object both
    // names are replaced.
    Move m{r.objId, from.ll.empty() ? newHl + r.hl.substr(from.hl.size()) : newHl,
           from.ll.empty() ? r.ll : newLl};
    Stmt t(db,
           "SELECT obj_id, state, inserted_at FROM objects WHERE node_id = ? AND fs_id = ? AND "
           "repository = ? AND obj_type = ? AND hl = ? AND ll = ?");
    t.bind(1, from.nodeId).bind(2, from.fsId).bind(3, kRepositoryBackup).bind(4, r.objType);
    t.blob(5, m.hl).blob(6, m.ll);
    int step;
    while ((step = t.step()) == SQLITE_ROW) {
      int64_t there = t.i64(0);
      if (moving.count(there) != 0) continue;
      // Without merge, one version at the target is enough to refuse, even an inactive one.
      // Nothing has been written by this step at that point.
      if (!merge) return kCatExists;
      if (r.state == kObjectActive && t.i64(1) == kObjectActive) {
        // The later insertion stays active, and on equal times the higher object id does. A moved
        // version inserted at 200 beats one at 150 already there, so the latter is put on the
        // inactivate list; with the times swapped the moved one is.
        bool keepMoved = r.insertedAt > t.i64(2) || (r.insertedAt == t.i64(2) && r.objId > there);
        inactivate.push_back(keepMoved ? there : r.objId);
      }
    }
    // The loop ends both on the last row and on an error. Without this test a failed lookup would
    // pass for a target that is free.
    if (step != SQLITE_DONE) return stepFailed();
    moves.push_back(std::move(m));
  }
  for (int64_t id : inactivate) {
    // The condition on the state makes a second pass over the same id harmless: an id can be
    // listed more than once, and a version that is no longer active keeps the inactivation time it
    // has.
    Stmt u(db, "UPDATE objects SET state = ?, inactivated_at = ? WHERE obj_id = ? AND state = ?");
    if (u.bind(1, kObjectInactive).bind(2, now).bind(3, id).bind(4, kObjectActive).step() !=
        SQLITE_DONE)
      return stepFailed();
  }
  for (const Move& m : moves) {
    Stmt u(db, "UPDATE objects SET hl = ?, ll = ? WHERE obj_id = ?");
    if (u.blob(1, m.hl).blob(2, m.ll).bind(3, m.objId).step() != SQLITE_DONE) return stepFailed();
  }
  return kCatOk;
}

// ---- Verb handlers -------------------------------------------------------------

uint8_t codePage(ObjectQueryContext& ctx) { return ctx.sess.sessGetUint8(vsSessCodePage); }

// The step runs at EndTxn, long after the handler has returned. Its lambda must therefore capture
// by value, as the ones here do; a reference to a handler's local would dangle.
void stage(ObjectQueryContext& ctx, std::function<int(CatalogueWriter&)> step) {
  ctx.txn->stage(std::move(step));
}

int doBackUpd(ObjectQueryContext& ctx) {
  BackupName n;
  DString hl, ll, owner;
  DFccBuffer* objInfo = nullptr;
  int rc = ctx.cu.vscuGetBackUpd(&ctx.sess, ctx.verb, &n.fsId, &n.objType, &hl, &ll, nullptr,
                                 nullptr, &owner, &objInfo);
  // Every handler gives up the verb right after parsing and before it reports a failure. Those
  // that parse through ctx.cu call verbHandedBack, those that read ctx.verb themselves call
  // dropVerb. Whatever is needed from the verb must have been copied out by then.
  ctx.verbHandedBack();
  // Takes ownership before rc is looked at, so that a buffer the parser handed out is freed on the
  // failure path as well.
  std::unique_ptr<DFccBuffer> info(objInfo);
  if (rc != 0) {
    // A refusal is reported through failVerb while the handler still returns 0. The nonzero
    // returns in doObjectMaint itself are for a wrong state or an unknown verb code.
    ctx.failVerb(kAbortInvalid, "unreadable BackUpd");
    return 0;
  }
  n.nodeId = ctx.actingNodeId;
  n.hl = textOf(hl);
  n.ll = textOf(ll);
  // In a BackupName an empty ll stands for a whole path, but this verb updates one object, so the
  // empty name is refused instead of being given that meaning.
  if (n.ll.empty()) {
    ctx.failVerb(kAbortInvalid, "BackUpd without an object name");
    return 0;
  }
  std::string newOwner = textOf(owner);
  std::string newInfo;
  if (info != nullptr && info->dataLen > 0)
    newInfo.assign(reinterpret_cast<const char*>(info->dataStart), info->dataLen);
  stage(ctx, [n, newOwner, newInfo](CatalogueWriter& w) -> int {
    // Each column has a flag and a value: with flag 0 the CASE writes back the old content. A verb
    // that carries only an owner thus leaves obj_info alone, and an empty value cannot clear a
    // column. Just the active version is updated.
    Stmt s(w.database(),
           "UPDATE objects SET owner = CASE WHEN ? THEN ? ELSE owner END, "
           "obj_info = CASE WHEN ? THEN ? ELSE obj_info END WHERE node_id = ? AND fs_id = ? AND "
           "repository = ? AND obj_type = ? AND hl = ? AND ll = ? AND state = ?");
    s.bind(1, newOwner.empty() ? 0 : 1).blob(2, newOwner);
    s.bind(3, newInfo.empty() ? 0 : 1).blob(4, newInfo);
    s.bind(5, n.nodeId).bind(6, n.fsId).bind(7, kRepositoryBackup).bind(8, n.objType);
    s.blob(9, n.hl).blob(10, n.ll).bind(11, kObjectActive);
    if (s.step() != SQLITE_DONE) return stepFailed();
    // SQLite counts the rows matched by the WHERE clause, even if their values stay the same. Zero
    // therefore means that there is no active version, not that the update was redundant.
    return sqlite3_changes(w.database()) == 0 ? static_cast<int>(kCatNotFound)
                                              : static_cast<int>(kCatOk);
  });
  return 0;
}

int doBackRebind(ObjectQueryContext& ctx) {
  BackupName n;
  DString hl, ll;
  uint32_t newClass = 0;
  int rc = ctx.cu.vscuGetBackRebind(&ctx.sess, ctx.verb, &n.fsId, &n.objType, &hl, &ll, nullptr,
                                    &newClass);
  ctx.verbHandedBack();
  if (rc != 0) {
    ctx.failVerb(kAbortInvalid, "unreadable BackRebind");
    return 0;
  }
  n.nodeId = ctx.actingNodeId;
  n.hl = textOf(hl);
  n.ll = textOf(ll);
  if (n.ll.empty() || newClass == 0) {
    ctx.failVerb(kAbortInvalid, "BackRebind without an object name or a class");
    return 0;
  }
  stage(ctx, [n, newClass](CatalogueWriter& w) -> int {
    sqlite3* db = w.database();
    // The backup copy group of the new class rules every version from now on.
    Stmt g(db, "SELECT group_number FROM copy_groups WHERE class_number = ? AND kind = 1");
    int step = g.bind(1, newClass).step();
    // A class without a backup copy group cannot take a backup version, so the step fails before
    // it touches the object.
    if (step == SQLITE_DONE) return kCatNotFound;
    if (step != SQLITE_ROW) return stepFailed();
    int64_t group = g.i64(0);
    // An active version must exist, though the update that follows covers all states. An object
    // with one active and two inactive versions has all three rows rebound; one with only inactive
    // versions gives kCatNotFound and stays as it is.
    Stmt a(db,
           "SELECT count(*) FROM objects WHERE node_id = ? AND fs_id = ? AND repository = ? AND "
           "obj_type = ? AND hl = ? AND ll = ? AND state = ?");
    a.bind(1, n.nodeId).bind(2, n.fsId).bind(3, kRepositoryBackup).bind(4, n.objType);
    a.blob(5, n.hl).blob(6, n.ll).bind(7, kObjectActive);
    if (a.step() != SQLITE_ROW) return stepFailed();
    if (a.i64(0) == 0) return kCatNotFound;
    Stmt u(db,
           "UPDATE objects SET mgmt_class = ?, copy_group = ? WHERE node_id = ? AND fs_id = ? AND "
           "repository = ? AND obj_type = ? AND hl = ? AND ll = ?");
    u.bind(1, newClass).bind(2, group).bind(3, n.nodeId).bind(4, n.fsId);
    u.bind(5, kRepositoryBackup).bind(6, n.objType).blob(7, n.hl).blob(8, n.ll);
    return u.step() == SQLITE_DONE ? static_cast<int>(kCatOk) : stepFailed();
  });
  return 0;
}

int stageRename(ObjectQueryContext& ctx, const BackupName& from, const std::string& newHl,
                const std::string& newLl, bool merge, const char* verbName) {
  // With both names empty the request would mean "everything under the empty path", that is, the
  // whole filespace. It would also break the precondition of underPath.
  if (from.hl.empty() && from.ll.empty()) {
    ctx.failVerb(kAbortInvalid, (std::string(verbName) + " without a name").c_str());
    return 0;
  }
  // A path rename needs just a new hl, and any new ll is ignored because the rows keep their own.
  // A rename of one object needs both parts.
  if (from.ll.empty() ? newHl.empty() : (newHl.empty() || newLl.empty())) {
    ctx.failVerb(kAbortInvalid, (std::string(verbName) + " without a new name").c_str());
    return 0;
  }
  // A rename onto the names it has changes nothing: writing the target and
  // then removing the source would remove the object itself.
  if (newHl == from.hl && (from.ll.empty() || newLl == from.ll)) {
    ctx.log.write("session %u: %s onto its own names changes nothing", ctx.sessionNumber,
                  verbName);
    return 0;
  }
  stage(ctx, [from, newHl, newLl, merge](CatalogueWriter& w) -> int {
    return renameStep(w.database(), w.now(), from, newHl, newLl, merge);
  });
  return 0;
}

int doBackRenameEnhanced(ObjectQueryContext& ctx) {
  BackupName n;
  DString hl, ll, newHl, newLl;
  uint8_t merge = 0, forceMerge = 0;
  int rc = ctx.cu.vscuGetBackRenameEnhanced(&ctx.sess, ctx.verb, &n.fsId, &n.objType, &hl, &ll,
                                            &newHl, &newLl, &merge, &forceMerge);
  ctx.verbHandedBack();
  if (rc != 0) {
    ctx.failVerb(kAbortInvalid, "unreadable BackRenameEnhanced");
    return 0;
  }
  n.nodeId = ctx.actingNodeId;
  n.hl = textOf(hl);
  n.ll = textOf(ll);
  // Either flag set to exactly 1 permits merging; any other value counts as not set. Without a
  // merge an occupied target makes the step fail at EndTxn.
  return stageRename(ctx, n, textOf(newHl), textOf(newLl), merge == 1 || forceMerge == 1,
                     "BackRenameEnhanced");
}

int doBackRename(ObjectQueryContext& ctx) {
  BackupName n;
  DString hl, ll, newHl, newLl;
  verbs::VerbView view;
  uint8_t cs = codePage(ctx);
  int rc = vserver::vsOpenVerb(ctx.verb, kBackRenameFixed, &view);
  // The four references lie 4 bytes apart, at 9, 13, 17 and 21, so the last ends at 25, the fixed
  // length. They are checked before any field is read.
  if (rc == 0) rc = vserver::vsCheckRefs(view, {{9}, {13}, {17}, {21}});
  if (rc == 0) {
    n.fsId = GetFour(ctx.verb + 4);
    n.objType = ctx.verb[8];
    rc = vserver::vsExtractString(view, 9, kFieldHl, cs, &hl);
    if (rc == 0) rc = vserver::vsExtractString(view, 13, kFieldLl, cs, &ll);
    if (rc == 0) rc = vserver::vsExtractString(view, 17, kFieldNewHl, cs, &newHl);
    if (rc == 0) rc = vserver::vsExtractString(view, 21, kFieldNewLl, cs, &newLl);
  }
  ctx.dropVerb();
  if (rc != 0) {
    ctx.failVerb(kAbortInvalid, "unreadable BackRename");
    return 0;
  }
  n.nodeId = ctx.actingNodeId;
  n.hl = textOf(hl);
  n.ll = textOf(ll);
  // This verb has no merge flag, so a version already under the new names always makes the step
  // fail.
  return stageRename(ctx, n, textOf(newHl), textOf(newLl), false, "BackRename");
}

// The archive copy an id names, when the acting node may change it.
bool archiveCopy(ObjectQueryContext& ctx, uint64_t objId, ObjectRecord* record) {
  // The record is meaningful only when this returns true. Its nodeId can differ from the acting
  // node's, since findObject also accepts objects of nodes that granted access; the steps must
  // therefore use record.nodeId.
  return ctx.store.findObject(objId, ctx.actingNodeId, record) == kCatOk &&
         record->repository == kRepositoryArchive;
}

int doArchUpd(ObjectQueryContext& ctx) {
  verbs::VerbView view;
  uint8_t cs = codePage(ctx);
  DString owner, descr;
  std::string info;
  uint64_t objId = 0;
  int rc = vserver::vsOpenVerb(ctx.verb, kArchUpdFixed, &view);
  if (rc == 0) rc = vserver::vsCheckRefs(view, {{14}, {18, kBinaryMax}, {22}});
  if (rc == 0) {
    objId = vserver::vsGetHiLo(ctx.verb + 4);
    rc = vserver::vsExtractString(view, 14, kFieldOwner, cs, &owner);
    uint8_t* field = nullptr;
    uint16_t length = 0;
    if (rc == 0) rc = verbs::getVerbRef(view, 18, kBinaryMax, &field, &length);
    // The bytes are copied out here because the verb is dropped a few lines below, while info has
    // to last until the step runs.
    if (rc == 0 && length > 0) info.assign(reinterpret_cast<const char*>(field), length);
    if (rc == 0) rc = vserver::vsExtractString(view, 22, kFieldDescr, cs, &descr);
  }
  ctx.dropVerb();
  if (rc != 0) {
    ctx.failVerb(kAbortInvalid, "unreadable ArchUpd");
    return 0;
  }
  ObjectRecord record;
  if (!archiveCopy(ctx, objId, &record)) {
    ctx.failVerb(kAbortNoMatch, "ArchUpd of an archive copy the node does not have");
    return 0;
  }
  std::string newOwner = textOf(owner), newDescr = textOf(descr);
  int64_t nodeId = record.nodeId;
  // Existence was checked when the verb arrived, but the row can be gone by EndTxn. The step
  // therefore matches on id, node and repository again and reports kCatNotFound when no row is
  // left.
  stage(ctx, [objId, nodeId, newOwner, info, newDescr](CatalogueWriter& w) -> int {
    Stmt s(w.database(),
           "UPDATE objects SET owner = CASE WHEN ? THEN ? ELSE owner END, "
           "obj_info = CASE WHEN ? THEN ? ELSE obj_info END, "
           "description = CASE WHEN ? THEN ? ELSE description END "
           "WHERE obj_id = ? AND node_id = ? AND repository = ?");
    s.bind(1, newOwner.empty() ? 0 : 1).blob(2, newOwner);
    s.bind(3, info.empty() ? 0 : 1).blob(4, info);
    s.bind(5, newDescr.empty() ? 0 : 1).blob(6, newDescr);
    s.bind(7, static_cast<int64_t>(objId)).bind(8, nodeId).bind(9, kRepositoryArchive);
    if (s.step() != SQLITE_DONE) return stepFailed();
    return sqlite3_changes(w.database()) == 0 ? static_cast<int>(kCatNotFound)
                                              : static_cast<int>(kCatOk);
  });
  return 0;
}

int doArchRename(ObjectQueryContext& ctx) {
  verbs::VerbView view;
  uint8_t cs = codePage(ctx);
  DString newHl, newLl;
  uint64_t objId = 0;
  uint32_t fsId = 0;
  int rc = vserver::vsOpenVerb(ctx.verb, kArchRenameFixed, &view);
  if (rc == 0) rc = vserver::vsCheckRefs(view, {{18}, {22}});
  if (rc == 0) {
    fsId = GetFour(ctx.verb + 5);
    objId = vserver::vsGetHiLo(ctx.verb + 10);
    rc = vserver::vsExtractString(view, 18, kFieldNewHl, cs, &newHl);
    if (rc == 0) rc = vserver::vsExtractString(view, 22, kFieldNewLl, cs, &newLl);
  }
  ctx.dropVerb();
  if (rc != 0) {
    ctx.failVerb(kAbortInvalid, "unreadable ArchRename");
    return 0;
  }
  ObjectRecord record;
  // The filespace in the verb must agree with the one stored for the copy. An id that exists but
  // lies in another filespace is refused like an unknown one.
  if (!archiveCopy(ctx, objId, &record) || record.fsId != fsId) {
    ctx.failVerb(kAbortNoMatch, "ArchRename of an archive copy the node does not have");
    return 0;
  }
  // An empty name keeps the one the copy has.
  std::string hl = textOf(newHl), ll = textOf(newLl);
  if (hl.empty()) hl = record.hl;
  if (ll.empty()) ll = record.ll;
  int64_t nodeId = record.nodeId;
  // The copy is picked by its id, so other archive copies under the same old names keep them.
  stage(ctx, [objId, nodeId, hl, ll](CatalogueWriter& w) -> int {
    Stmt s(w.database(),
           "UPDATE objects SET hl = ?, ll = ? WHERE obj_id = ? AND node_id = ? AND repository = ?");
    s.blob(1, hl).blob(2, ll).bind(3, static_cast<int64_t>(objId)).bind(4, nodeId);
    s.bind(5, kRepositoryArchive);
    if (s.step() != SQLITE_DONE) return stepFailed();
    return sqlite3_changes(w.database()) == 0 ? static_cast<int>(kCatNotFound)
                                              : static_cast<int>(kCatOk);
  });
  return 0;
}

int doObjectSignal(ObjectQueryContext& ctx) {
  verbs::VerbView view;
  std::vector<uint64_t> ids;
  uint8_t signal = 0;
  int rc = vserver::vsOpenVerb(ctx.verb, kObjectSignalFixed, &view);
  if (rc == 0) rc = vserver::vsCheckRefs(view, {{14, kBinaryMax}});
  if (rc == 0) {
    signal = ctx.verb[13];
    uint8_t* field = nullptr;
    uint16_t length = 0;
    rc = verbs::getVerbRef(view, 14, kBinaryMax, &field, &length);
    // Ids are 8 bytes each, so a length that is no multiple of 8 is malformed. The test also keeps
    // the uint16_t counter from wrapping: the longest accepted length is 65528, which the counter
    // reaches exactly. A length of 24 gives the ids at 0, 8 and 16.
    if (rc == 0 && length % 8 != 0) rc = vserver::kVsRcSessionError;
    for (uint16_t at = 0; rc == 0 && at < length; at += 8) ids.push_back(vserver::vsGetHiLo(field + at));
  }
  ctx.dropVerb();
  if (rc != 0) {
    ctx.failVerb(kAbortInvalid, "unreadable ObjectSignal");
    return 0;
  }
  if (signal != kSignalEvent && signal != kSignalHold && signal != kSignalRelease) {
    ctx.failVerb(kAbortInvalid, "ObjectSignal of an unknown signal type");
    return 0;
  }
  std::vector<std::pair<uint64_t, int64_t>> copies;  // id, its node
  // All ids are checked before anything is staged, so one unknown id refuses the whole signal.
  for (uint64_t id : ids) {
    ObjectRecord record;
    if (!archiveCopy(ctx, id, &record)) {
      ctx.failVerb(kAbortNoMatch, "ObjectSignal of an archive copy the node does not have");
      return 0;
    }
    copies.emplace_back(id, record.nodeId);
  }
  // A signal that names no copies succeeds and stages nothing.
  if (copies.empty()) return 0;
  stage(ctx, [copies, signal](CatalogueWriter& w) -> int {
    for (const auto& c : copies) {
      Stmt s(w.database(), signal == kSignalEvent
                               ? "UPDATE objects SET event_at = ? WHERE obj_id = ? AND "
                                 "node_id = ? AND event_at = 0"
                               : "UPDATE objects SET held = ? WHERE obj_id = ? AND node_id = ?");
      // The first parameter serves both statements: the time of the event, or the held flag as 1
      // for a hold and 0 for a release.
      s.bind(1, signal == kSignalEvent ? w.now() : signal == kSignalHold ? 1 : 0);
      s.bind(2, static_cast<int64_t>(c.first)).bind(3, c.second);
      if (s.step() != SQLITE_DONE) return stepFailed();
      // A second event changes nothing: the first one started the count.
      if (signal != kSignalEvent && sqlite3_changes(w.database()) == 0) return kCatNotFound;
      // The expiry is recomputed only if this signal has just started the count. For holds and
      // releases, a count of zero above means the copy is gone; repeating a hold still matches its
      // row and passes.
      if (signal == kSignalEvent && sqlite3_changes(w.database()) != 0) {
        int rc = refreshArchiveExpiry(w.database(), "obj_id = ?1", static_cast<int64_t>(c.first));
        if (rc != kCatOk) return rc;
      }
    }
    return kCatOk;
  });
  return 0;
}

// ---- Groups ---------------------------------------------------------------------

void deleteId(void* data) { delete static_cast<uint64_t*>(data); }

// Frees the id list on each of the many returns of doGroupHandler.
struct ListGuard {
  LinkedList_t* list;
  ~ListGuard() { delete_LinkedList(list); }
};

int doGroupHandler(ObjectQueryContext& ctx) {
  uint16_t action = 0;
  uint8_t groupType = 0;
  uint64_t leaderId = 0;
  uint32_t count = 0;
  ListGuard ids{new_LinkedList(deleteId, 0)};
  if (ids.list == nullptr) {
    // The parser has not seen the verb yet, so it is dropped here and not marked as handed back.
    ctx.dropVerb();
    ctx.failVerb(kAbortRefused, "no memory for a GroupHandler list");
    return 0;
  }
  int rc = ctx.cu.vscuGetGroupHandler(&ctx.sess, ctx.verb, &action, &groupType, &leaderId, &count,
                                      ids.list);
  ctx.verbHandedBack();
  if (rc != 0) {
    ctx.failVerb(kAbortInvalid, "unreadable GroupHandler");
    return 0;
  }
  std::vector<uint64_t> members;
  for (llNode_t* node = ids.list->head; node != nullptr; node = node->next)
    members.insert(members.begin(), *static_cast<uint64_t*>(node->data));  // the list is reversed
  // The parser's count and the list must agree. A shorter list is refused, as otherwise a group
  // would be staged with some of its members silently left out.
  if (members.size() != count) {
    ctx.failVerb(kAbortRefused, "no memory for a GroupHandler list");
    return 0;
  }
  // BEGIN, CLOSE and OPEN change the session's group at once and stage nothing. A case that breaks
  // goes on to the checks below, which need a leader; the ones that return are finished.
  switch (action) {
    case kGroupBegin:
      if (ctx.group == nullptr) break;
      *ctx.group = SessionGroup{};
      ctx.group->open = true;
      ctx.group->leaderPending = true;
      ctx.group->groupType = groupType;
      return 0;
    case kGroupClose:
      // The members stay where they are; the following inserts join nothing.
      // The leader stays known, so that EndTxnEnhanced still gives its id.
      if (ctx.group != nullptr) ctx.group->open = ctx.group->leaderPending = false;
      return 0;
    case kGroupOpen:
      if (leaderId != 0) break;
      // Without a leader it opens the session's group again, if it has one.
      if (ctx.group != nullptr && (ctx.group->leaderId != 0 || ctx.group->leaderIndex >= 0))
        ctx.group->open = true;
      return 0;
    case kGroupAdd:
    case kGroupAssignTo:
    case kGroupRemove:
      break;
    default:
      ctx.failVerb(kAbortInvalid, "GroupHandler action not served");
      return 0;
  }
  // BEGIN arrives here only when the context has no session group, and OPEN only when it names a
  // leader. Neither can do anything without a session group to set.
  if (ctx.group == nullptr && (action == kGroupBegin || action == kGroupOpen)) {
    ctx.failVerb(kAbortInvalid, "GroupHandler action not served");
    return 0;
  }
  ObjectRecord leader;
  if (ctx.store.findObject(leaderId, ctx.actingNodeId, &leader) != kCatOk) {
    ctx.failVerb(kAbortNoMatch, "GroupHandler names a leader the node does not have");
    return 0;
  }
  // OPEN demands an object that already leads a group. ADD also takes an ordinary object, which
  // groupAssignStep then turns into a leader.
  if (action == kGroupOpen || action == kGroupAdd) {
    if (action == kGroupOpen && !leader.groupLeader) {
      ctx.failVerb(kAbortNoMatch, "GroupHandler OPEN names an object that leads no group");
      return 0;
    }
    if (ctx.group != nullptr) {
      *ctx.group = SessionGroup{};
      ctx.group->open = true;
      // An existing leader's stored type wins over the one in the verb; the verb's type counts
      // only for an object that does not lead a group yet.
      ctx.group->groupType = leader.groupLeader ? leader.groupType : groupType;
      ctx.group->leaderId = leaderId;
    }
    // ADD without members just points the session's group at the leader. With members it also goes
    // on to stage their assignment.
    if (action == kGroupOpen || members.empty()) return 0;
  }
  if (members.empty() || (action == kGroupRemove && members.size() != 1)) {
    ctx.failVerb(kAbortInvalid, "GroupHandler without the members it acts on");
    return 0;
  }
  // A member must differ from the leader and belong to the same node. The steps match leader and
  // members against one node id, so a member of another node would not be found there.
  for (uint64_t id : members) {
    ObjectRecord member;
    if (id == leaderId || ctx.store.findObject(id, ctx.actingNodeId, &member) != kCatOk ||
        member.nodeId != leader.nodeId) {
      ctx.failVerb(kAbortNoMatch, "GroupHandler names a member the node does not have");
      return 0;
    }
  }
  int64_t nodeId = leader.nodeId;
  if (action == kGroupRemove) {
    stage(ctx, [leaderId, member = members[0], nodeId](CatalogueWriter& w) -> int {
      return groupRemoveStep(w.database(), nodeId, leaderId, member);
    });
    return 0;
  }
  stage(ctx, [leaderId, members, groupType, nodeId](CatalogueWriter& w) -> int {
    return groupAssignStep(w.database(), nodeId, leaderId, groupType, members);
  });
  return 0;
}

}  // namespace

// ---- Steps shared with the delete verbs ------------------------------------------

int groupAssignStep(sqlite3* db, int64_t nodeId, uint64_t leaderId, uint8_t groupType,
                    const std::vector<uint64_t>& members) {
  // Marks the leader first, whether or not it led a group before. If no row matches, the step ends
  // before any member is written.
  Stmt l(db, "UPDATE objects SET group_leader = 1, group_type = ? WHERE obj_id = ? AND node_id = ?");
  if (l.bind(1, groupType).bind(2, static_cast<int64_t>(leaderId)).bind(3, nodeId).step() !=
      SQLITE_DONE)
    return kCatFailed;
  if (sqlite3_changes(db) == 0) return kCatNotFound;
  for (uint64_t id : members) {
    Stmt m(db,
           "UPDATE objects SET group_type = ?, group_obj_id = ? WHERE obj_id = ? AND node_id = ? "
           "AND group_leader = 0");
    if (m.bind(1, groupType).bind(2, static_cast<int64_t>(leaderId)).bind(3,
                                                                             static_cast<int64_t>(id))
            .bind(4, nodeId)
            .step() != SQLITE_DONE)
      return kCatFailed;
    // Zero rows can mean two things: the object is gone, or it leads a group itself and the
    // condition on group_leader skipped it. The query below tells them apart, and just the first
    // is an error.
    if (sqlite3_changes(db) == 0) {
      // A leader keeps its own group fields: a group nested in another is
      // a member through the group table alone.
      Stmt e(db, "SELECT 1 FROM objects WHERE obj_id = ? AND node_id = ? AND group_leader = 1");
      const int step = e.bind(1, static_cast<int64_t>(id)).bind(2, nodeId).step();
      if (step == SQLITE_DONE) return kCatNotFound;
      if (step != SQLITE_ROW) return kCatFailed;
    }
    // REPLACE lets an assignment be repeated: a pair that conflicts with the table's key is
    // written anew instead of failing the transaction.
    Stmt g(db,
           "INSERT OR REPLACE INTO object_groups (leader_id, member_id, group_type) "
           "VALUES (?, ?, ?)");
    if (g.bind(1, static_cast<int64_t>(leaderId)).bind(2, static_cast<int64_t>(id))
            .bind(3, groupType)
            .step() != SQLITE_DONE)
      return kCatFailed;
  }
  return kCatOk;
}

int groupRemoveStep(sqlite3* db, int64_t nodeId, uint64_t leaderId, uint64_t memberId) {
  // A pair that is not in the table deletes nothing and gives kCatNotFound, as does a member that
  // belongs to another node.
  Stmt d(db,
         "DELETE FROM object_groups WHERE leader_id = ? AND member_id = ? AND member_id IN "
         "(SELECT obj_id FROM objects WHERE node_id = ?)");
  if (d.bind(1, static_cast<int64_t>(leaderId)).bind(2, static_cast<int64_t>(memberId))
          .bind(3, nodeId)
          .step() != SQLITE_DONE)
    return kCatFailed;
  if (sqlite3_changes(db) == 0) return kCatNotFound;
  // The member's own group fields name another group it is in, or none.
  Stmt u(db,
         "UPDATE objects SET "
         "group_obj_id = coalesce((SELECT leader_id FROM object_groups WHERE member_id = ?1 "
         "ORDER BY leader_id LIMIT 1), 0), "
         "group_type = coalesce((SELECT group_type FROM object_groups WHERE member_id = ?1 "
         "ORDER BY leader_id LIMIT 1), 0) WHERE obj_id = ?1");
  // The delete has to come first, or the subqueries could pick the group just left. A member of
  // groups 40 and 70 that leaves 40 then names 70, the lowest leader id remaining; once it leaves
  // 70 too, coalesce sets both fields to 0.
  return u.bind(1, static_cast<int64_t>(memberId)).step() == SQLITE_DONE ? static_cast<int>(kCatOk)
                                                                          : kCatFailed;
}

// Deletes nothing itself: it collects the ids that have to go with the leader. When the object or
// a member that would go along is held, the list is emptied and kCatInvalid returned, so a caller
// cannot act on part of it.
int leaderDeletionStep(sqlite3* db, uint64_t objId, std::vector<uint64_t>* members) {
  members->clear();
  // A member that also belongs to another group is left out. If leader 10 has members 11 and 12,
  // and 12 is in group 20 as well, the query for 10 returns 11 alone.
  Stmt m(db,
         "SELECT g.member_id, o.held FROM object_groups g JOIN objects o ON o.obj_id = g.member_id "
         "WHERE g.leader_id = ?1 AND NOT EXISTS (SELECT 1 FROM object_groups h WHERE "
         "h.member_id = g.member_id AND h.leader_id <> ?1) ORDER BY g.member_id");
  int step;
  bool held = false;
  // A member that leads a group of its own (a subgroup) takes its members
  // along in turn: nothing of a deleted group is left outside any group.
  std::vector<uint64_t> leaders{objId};
  // The vector grows while it is walked, so the loop uses an index; push_back could invalidate an
  // iterator. Ordinary members are queued too and simply yield no rows.
  for (size_t at = 0; at < leaders.size(); ++at) {
    // One prepared statement serves all leaders. SQLite accepts a new binding only after a reset.
    m.reset().bind(1, static_cast<int64_t>(leaders[at]));
    while ((step = m.step()) == SQLITE_ROW) {
      const auto member = static_cast<uint64_t>(m.i64(0));
      held = held || m.i64(1) != 0;
      // Skipping ids already collected, and the object itself, makes the walk end even if groups
      // contain each other in a circle.
      if (std::find(members->begin(), members->end(), member) != members->end() ||
          member == objId)
        continue;
      members->push_back(member);
      leaders.push_back(member);
    }
    if (step != SQLITE_DONE) return kCatFailed;
  }
  // The walk collects level by level, so ids can be out of order: 10 leading 11 and 30, with 11
  // leading 20, gives 11, 30, 20. Sorting makes that 11, 20, 30.
  std::sort(members->begin(), members->end());
  Stmt self(db, "SELECT held FROM objects WHERE obj_id = ?");
  step = self.bind(1, static_cast<int64_t>(objId)).step();
  // The object's own hold counts like a member's. A missing row is no error here and counts as not
  // held.
  if (step == SQLITE_ROW) held = held || self.i64(0) != 0;
  else if (step != SQLITE_DONE) return kCatFailed;
  if (held) {
    members->clear();
    return kCatInvalid;
  }
  return kCatOk;
}

// Names the verbs that stage a step. A new verb of that kind must be added here as well as to the
// switch in doObjectMaint; otherwise the check there lets it through without a transaction, and
// stage would dereference a null ctx.txn.
bool isObjectMaintChange(uint32_t code) {
  switch (code) {
    case kVbBackUpd:
    case kVbBackRebind:
    case kVbBackRename:
    case kVbBackRenameEnhanced:
    case kVbArchUpd:
    case kVbArchRename:
    case kVbObjectSignal:
    case kVbGroupHandler:
      return true;
    default:
      return false;
  }
}

int doObjectMaint(uint32_t code, ObjectQueryContext& ctx) {
  if (isObjectMaintChange(code) && ctx.txn == nullptr) {
    // The dispatch lets none of them through outside a transaction.
    ctx.dropVerb();
    return vserver::kVsRcWrongState;
  }
  switch (code) {
    case kVbBackUpd: return doBackUpd(ctx);
    case kVbBackRebind: return doBackRebind(ctx);
    case kVbBackRename: return doBackRename(ctx);
    case kVbBackRenameEnhanced: return doBackRenameEnhanced(ctx);
    case kVbArchUpd: return doArchUpd(ctx);
    case kVbArchRename: return doArchRename(ctx);
    case kVbObjectSignal: return doObjectSignal(ctx);
    case kVbGroupHandler: return doGroupHandler(ctx);
    // The two queries are absent from isObjectMaintChange, so they are also served when no
    // transaction is open.
    case kVbPITReconQry: return doPITReconQry(ctx);
    case kVbBackQryGroups: return doBackQryGroups(ctx);
    default: break;
  }
  ctx.dropVerb();
  return vserver::kVsRcBadParameter;
}

}  // namespace server
