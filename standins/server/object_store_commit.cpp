// The writing half of the object store: the commit of a transaction's
// objects, the version rules, expiry and the event log.
#include <errno.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "standins/server/object_maint.h"
#include "standins/server/object_rows.h"
#include "standins/server/object_store.h"
#include "standins/server/server_log.h"
#include "standins/server/sqlite_stmt.h"
#include "standins/server/subfile_bases.h"

namespace server {

namespace {

using sqlite::Stmt;

constexpr int64_t kSecondsPerDay = 86400;

bool syncPath(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// The sync of a transaction's volume file (and of its directory entry when
// the file is new), on a thread of its own so that it overlaps the
// catalogue's writes; run in place when no thread can be had. wait() gives
// 0 or the errno of the failure, at every call once the sync is over.
class VolumeSync {
 public:
  VolumeSync() = default;
  VolumeSync(const VolumeSync&) = delete;
  VolumeSync& operator=(const VolumeSync&) = delete;
  ~VolumeSync() { wait(); }

  void start(int fd, const std::string& directory) {
    begun = true;
    try {
      worker = std::thread([this, fd, dir = directory] { error = run(fd, dir); });
    } catch (const std::system_error&) {
      error = run(fd, directory);
    }
  }
  bool started() const { return begun; }
  int wait() {
    if (worker.joinable()) worker.join();
    return error;
  }

 private:
  static int run(int fd, const std::string& directory) {
    if (fdatasync(fd) != 0) return errno != 0 ? errno : EIO;
    if (!directory.empty() && !syncPath(directory)) return errno != 0 ? errno : EIO;
    return 0;
  }

  std::thread worker;
  int error = 0;
  bool begun = false;
};

// What the rows of one SQLite transaction did to the files and file spaces,
// so that the files follow once it commits (or are taken back when it does
// not).
struct FileEffects {
  std::vector<uint64_t> doomed;              // ids whose data file goes after the commit
  std::vector<ObjectStore::Extent> freed;    // bytes in volume files freed after the commit
  std::set<std::pair<int64_t, uint32_t>> fileSpacesLosing;  // (node, file space)
};

// kept: where the statement stays prepared (the writer's), or none.
int readRules(sqlite3* db, uint32_t copyGroup, RetentionRules* rules,
              sqlite::StmtCache* kept = nullptr) {
  Stmt s(kept, db,
         "SELECT versions_data_exists, versions_data_deleted, retain_extra_versions, "
         "retain_only_version, retain_versions, retain_init, retain_min FROM copy_groups "
         "WHERE group_number = ?");
  int step = s.bind(1, copyGroup).step();
  if (step == SQLITE_DONE) return kCatNotFound;
  if (step != SQLITE_ROW) return kCatFailed;
  rules->versionsDataExists = static_cast<uint16_t>(s.i64(0));
  rules->versionsDataDeleted = static_cast<uint16_t>(s.i64(1));
  rules->retainExtraVersions = static_cast<uint16_t>(s.i64(2));
  rules->retainOnlyVersion = static_cast<uint16_t>(s.i64(3));
  rules->retainVersions = static_cast<uint16_t>(s.i64(4));
  rules->retainInit = static_cast<uint8_t>(s.i64(5));
  rules->retainMin = static_cast<uint16_t>(s.i64(6));
  return kCatOk;
}

// When an archive copy inserted at insertedAt, with its first event at
// eventAt (0 none yet), expires under the rules: 0 never.
int64_t archiveExpiry(const RetentionRules& rules, int64_t insertedAt, int64_t eventAt) {
  if (rules.retainVersions == kRetentionNoLimit) return 0;
  if (rules.retainInit != kRetainInitEvent)
    return insertedAt + static_cast<int64_t>(rules.retainVersions) * kSecondsPerDay;
  if (eventAt == 0 || rules.retainMin == kRetentionNoLimit) return 0;
  return std::max(eventAt + static_cast<int64_t>(rules.retainVersions) * kSecondsPerDay,
                  insertedAt + static_cast<int64_t>(rules.retainMin) * kSecondsPerDay);
}

// Deletes the row of an object; its file (when it has one) is doomed.
int deleteRow(sqlite3* db, uint64_t objId, FileEffects* effects) {
  int64_t nodeId = 0;
  uint32_t fsId = 0;
  bool hasData = false;
  {
    Stmt s(db, "SELECT node_id, fs_id, has_data FROM objects WHERE obj_id = ?");
    int step = s.bind(1, static_cast<int64_t>(objId)).step();
    if (step == SQLITE_DONE) return kCatNotFound;
    if (step != SQLITE_ROW) return kCatFailed;
    nodeId = s.i64(0);
    fsId = static_cast<uint32_t>(s.i64(1));
    hasData = s.i64(2) != 0;
  }
  Stmt d(db, "DELETE FROM objects WHERE obj_id = ?");
  if (d.bind(1, static_cast<int64_t>(objId)).step() != SQLITE_DONE) return kCatFailed;
  if (hasData) {
    Stmt e(db, "SELECT file, offset, length FROM object_extents WHERE obj_id = ?");
    int step = e.bind(1, static_cast<int64_t>(objId)).step();
    if (step == SQLITE_ROW) {
      effects->freed.push_back(ObjectStore::Extent{objId, static_cast<uint32_t>(e.i64(0)),
                                                   static_cast<uint64_t>(e.i64(1)),
                                                   static_cast<uint64_t>(e.i64(2))});
      Stmt x(db, "DELETE FROM object_extents WHERE obj_id = ?");
      if (x.bind(1, static_cast<int64_t>(objId)).step() != SQLITE_DONE) return kCatFailed;
    } else if (step == SQLITE_DONE) {
      effects->doomed.push_back(objId);  // stored before the volume files
    } else {
      return kCatFailed;
    }
  }
  effects->fileSpacesLosing.insert({nodeId, fsId});
  return kCatOk;
}

// Keeps at most `keep` inactive versions of one backup object, the newest;
// the others are deleted. An active version is never touched.
// s: kInactiveVersionsSql, prepared once per commit.
int trimInactive(sqlite3* db, Stmt& s, int64_t nodeId, uint32_t fsId, uint8_t objType,
                 const std::string& hl, const std::string& ll, uint16_t keep,
                 FileEffects* effects) {
  if (keep == kRetentionNoLimit) return kCatOk;
  std::vector<uint64_t> victims;
  {
    s.reset().bind(1, nodeId).bind(2, fsId).bind(3, objType).blob(4, hl).blob(5, ll);
    uint32_t seen = 0;
    for (;;) {
      int step = s.step();
      if (step == SQLITE_DONE) break;
      if (step != SQLITE_ROW) return kCatFailed;
      if (++seen > keep) victims.push_back(static_cast<uint64_t>(s.i64(0)));
    }
    s.reset();
  }
  for (uint64_t id : victims) {
    int rc = deleteRow(db, id, effects);
    if (rc != kCatOk) return rc;
  }
  return kCatOk;
}

// Inactivates the active version of a backup object, dated now: kCatOk
// (also when there is none, *found then false).
// s: kInactivateSql, prepared once per commit.
int inactivate(sqlite3* db, Stmt& s, int64_t nodeId, uint32_t fsId, uint8_t objType,
               const std::string& hl, const std::string& ll, int64_t now, bool* found) {
  if (s.reset().bind(1, now).bind(2, nodeId).bind(3, fsId).bind(4, objType).blob(5, hl).blob(6, ll).step() !=
      SQLITE_DONE)
    return kCatFailed;
  *found = sqlite3_changes(db) > 0;
  return kCatOk;
}

// Whether the backup name has a version of any type or state: *named.
// s: kNameHasVersionsSql, prepared once per commit.
int nameHasVersions(Stmt& s, int64_t nodeId, uint32_t fsId, const std::string& hl,
                    const std::string& ll, bool* named) {
  int step = s.reset().bind(1, nodeId).blob(2, hl).blob(3, ll).bind(4, fsId).step();
  if (step != SQLITE_ROW && step != SQLITE_DONE) return kCatFailed;
  *named = step == SQLITE_ROW;
  s.reset();
  return kCatOk;
}

// Points an object's group fields at a group it is still a member of
// (the lowest leader id), or at none.
int refreshGroupFields(sqlite3* db, uint64_t objId) {
  Stmt u(db,
         "UPDATE objects SET "
         "group_obj_id = coalesce((SELECT leader_id FROM object_groups WHERE member_id = ?1 "
         "ORDER BY leader_id LIMIT 1), 0), "
         "group_type = coalesce((SELECT group_type FROM object_groups WHERE member_id = ?1 "
         "ORDER BY leader_id LIMIT 1), 0) WHERE obj_id = ?1 AND group_leader = 0");
  return u.bind(1, static_cast<int64_t>(objId)).step() == SQLITE_DONE ? static_cast<int>(kCatOk)
                                                                       : kCatFailed;
}

int dateFileSpaces(sqlite3* db, const FileEffects& effects, int64_t now) {
  for (const auto& [nodeId, fsId] : effects.fileSpacesLosing) {
    Stmt s(db, "UPDATE file_spaces SET deleted_at = ? WHERE node_id = ? AND fs_id = ?");
    if (s.bind(1, now).bind(2, nodeId).bind(3, fsId).step() != SQLITE_DONE) return kCatFailed;
  }
  return kCatOk;
}

}  // namespace

int ObjectTxn::commit(CatalogueTxn& catTxn, size_t* failedStep) {
  int rc = closeCurrent();
  if (rc == kCatOk) rc = flushCurrent();
  if (rc != kCatOk) {
    rollback();
    catTxn.rollback();
    return rc;
  }
  store.crashIf(kCrashAfterData);
  // Every byte of data is on disk before the rows that name it commit: the
  // volume file the transaction appended to is synced, and only it (the
  // data of other programs on the file system is theirs to sync), with its
  // directory when the file is new. The sync runs on a thread of its own
  // while the rows are written, and the rows commit only once it is done;
  // a failed sync takes the rows back. A crash before the rows commit
  // leaves bytes after the file's last object, which recover() cuts off.
  store.crashIf(kCrashAfterRename);
  VolumeSync sync;
  if (hasVolume && volume.size != kept)
    sync.start(volume.fd,
               volume.entrySynced ? std::string() : store.dataDir + "/" + kVolumesDirName);
  const int64_t now = store.now();
  FileEffects effects;
  committed.clear();
  std::map<uint32_t, RetentionRules> rulesOf;
  auto rulesIn = [&](CatalogueWriter& w, uint32_t group, RetentionRules** out) -> int {
    auto it = rulesOf.find(group);
    if (it == rulesOf.end()) {
      RetentionRules r;
      int found = readRules(w.database(), group, &r, &w.statements());
      if (found != kCatOk) return found;
      it = rulesOf.emplace(group, r).first;
    }
    *out = &it->second;
    return kCatOk;
  };
  // The inserts run where the first of them came among the catalogue's
  // steps; the deletions after every step, as they always did.
  catTxn.stageAt(stepsBeforeInserts, [&](CatalogueWriter& w) -> int {
    sqlite3* db = w.database();
    // The statements of every commit stay prepared with the connection.
    sqlite::StmtCache& kept = w.statements();
    uint64_t nextId = 0;
    {
      Stmt s(kept, db, "SELECT next_id FROM object_ids");
      if (s.step() != SQLITE_ROW) return kCatFailed;
      nextId = static_cast<uint64_t>(s.i64(0));
    }
    if (!objects.empty()) {
      Stmt s(kept, db, "UPDATE object_ids SET next_id = ?");
      if (s.bind(1, static_cast<int64_t>(nextId + objects.size())).step() != SQLITE_DONE)
        return kCatFailed;
    }
    // The transaction's volume: the next of the round, or the disk volume.
    uint32_t volume = kObjectVolume;
    uint8_t mediaClass = kObjectMediaClass;
    if (store.volumeCount != 0 && !objects.empty()) {
      uint64_t k = ++store.volumeCommits;
      volume = static_cast<uint32_t>(k % store.volumeCount) + 1;
      mediaClass = kRemovableMediaClass;
    }
    Stmt placing(kept, db, "INSERT INTO object_extents (obj_id, file, offset, length) VALUES (?, ?, ?, ?)");
    Stmt naming(kept, db, kNameHasVersionsSql);
    // Prepared at the first name stored before: a first backup needs neither.
    std::optional<Stmt> inactivating, inactiveVersions;
    Stmt inserting(kept, db,
                   "INSERT INTO objects (obj_id, node_id, fs_id, repository, obj_type, hl, ll, "
                   "owner, description, mgmt_class, copy_group, state, inserted_at, "
                   "inactivated_at, expires_at, obj_info, size_estimate, data_length, has_data, "
                   "volume, sequence, media_class, group_type, group_obj_id, group_leader, "
                   "client_data_header) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, 0, ?, ?, ?, "
                   "?, ?, ?, ?, ?, ?, ?, ?, ?)");
    auto rules = [&](uint32_t group, RetentionRules** out) { return rulesIn(w, group, out); };
    for (size_t i = 0; i < objects.size(); ++i) {
      PendingObject& object = *objects[i];
      ObjectRecord& r = object.record;
      r.objId = nextId + i;
      r.insertedAt = now;
      r.inactivatedAt = 0;
      r.state = kObjectActive;
      r.sequence = static_cast<uint32_t>(r.objId & 0xFFFFFFFF);
      r.volume = volume;
      r.mediaClass = mediaClass;
      if (object.groupLeaderIndex >= 0) {
        if (static_cast<size_t>(object.groupLeaderIndex) >= i) return kCatInvalid;
        r.groupObjId = objects[object.groupLeaderIndex]->record.objId;
      }
      RetentionRules* rule = nullptr;
      int found = rules(r.copyGroup, &rule);
      if (found != kCatOk) return found;
      bool backup = r.repository == kRepositoryBackup;
      bool noBase = false;
      int src = subfileBeforeInsert(db, &r, object.recogToken, &noBase);
      if (noBase) baseMissing = true;
      if (src != kCatOk) return src;
      // A name never stored before (the whole of a first backup) has no
      // version to inactivate or trim: one look instead of three statements.
      bool named = false;
      if (backup) {
        int nrc = nameHasVersions(naming, r.nodeId, r.fsId, r.hl, r.ll, &named);
        if (nrc != kCatOk) return nrc;
      }
      if (backup && named) {
        if (!inactivating) {
          inactivating.emplace(kept, db, kInactivateSql);
          inactiveVersions.emplace(kept, db, kInactiveVersionsSql);
        }
        bool had = false;
        int irc = inactivate(db, *inactivating, r.nodeId, r.fsId, r.objType, r.hl, r.ll, now, &had);
        if (irc == kCatOk && siblingFileType(r.objType) != 0)
          irc = inactivate(db, *inactivating, r.nodeId, r.fsId, siblingFileType(r.objType), r.hl,
                           r.ll, now, &had);
        if (irc != kCatOk) return irc;
        r.expiresAt = 0;
      } else if (backup) {
        r.expiresAt = 0;
      } else {
        r.expiresAt = archiveExpiry(*rule, now, 0);
      }
      Stmt& s = inserting.reset();
      s.bind(1, static_cast<int64_t>(r.objId))
          .bind(2, r.nodeId)
          .bind(3, r.fsId)
          .bind(4, r.repository)
          .bind(5, r.objType)
          .blob(6, r.hl)
          .blob(7, r.ll)
          .blob(8, r.owner)
          .blob(9, r.description)
          .bind(10, r.mgmtClass)
          .bind(11, r.copyGroup)
          .bind(12, now)
          .bind(13, r.expiresAt)
          .blob(14, r.objInfo)
          .bind(15, static_cast<int64_t>(r.sizeEstimate))
          .bind(16, static_cast<int64_t>(r.dataLength))
          .bind(17, r.hasData ? 1 : 0)
          .bind(18, r.volume)
          .bind(19, r.sequence)
          .bind(20, r.mediaClass)
          .bind(21, r.groupType)
          .bind(22, static_cast<int64_t>(r.groupObjId))
          .bind(23, r.groupLeader ? 1 : 0)
          .blob(24, r.clientDataHeader);
      if (s.step() != SQLITE_DONE) return kCatFailed;
      if (r.hasData && placing.reset()
                               .bind(1, static_cast<int64_t>(r.objId))
                               .bind(2, this->volume.number)
                               .bind(3, static_cast<int64_t>(object.extentOffset))
                               .bind(4, static_cast<int64_t>(object.extentLength))
                               .step() != SQLITE_DONE)
        return kCatFailed;
      if (int trc = subfileAfterInsert(db, r, object.recogToken); trc != kCatOk) return trc;
      if (r.groupObjId != 0 && !r.groupLeader && !isStoredDelta(r)) {
        // The leader must be there: the reference fails the commit otherwise.
        Stmt g(db,
               "INSERT INTO object_groups (leader_id, member_id, group_type) SELECT obj_id, ?, ? "
               "FROM objects WHERE obj_id = ? AND node_id = ? AND group_leader = 1");
        if (g.bind(1, static_cast<int64_t>(r.objId)).bind(2, r.groupType)
                .bind(3, static_cast<int64_t>(r.groupObjId)).bind(4, r.nodeId).step() != SQLITE_DONE)
          return kCatFailed;
        if (sqlite3_changes(db) == 0) return kCatNotFound;
      }
      if (!object.clientKey.empty()) {
        Stmt k(db, "INSERT INTO object_keys (obj_id, client_key) VALUES (?, ?)");
        if (k.bind(1, static_cast<int64_t>(r.objId)).blob(2, object.clientKey).step() !=
            SQLITE_DONE)
          return kCatFailed;
      }
      if (backup && named && rule->versionsDataExists != kRetentionNoLimit) {
        uint16_t keep = rule->versionsDataExists == 0 ? 0 : rule->versionsDataExists - 1;
        int trc = trimInactive(db, *inactiveVersions, r.nodeId, r.fsId, r.objType, r.hl, r.ll,
                               keep, &effects);
        if (trc != kCatOk) return trc;
      }
      committed.push_back(r.objId);
    }
    return kCatOk;
  });
  catTxn.stage([&](CatalogueWriter& w) -> int {
    sqlite3* db = w.database();
    // Its statements are prepared only for a transaction that deactivates.
    if (!deactivations.empty()) {
      Stmt inactivating(db, kInactivateSql);
      Stmt inactiveVersions(db, kInactiveVersionsSql);
      auto rules = [&](uint32_t group, RetentionRules** out) { return rulesIn(w, group, out); };
      for (const Deactivation& d : deactivations) {
        bool had = false;
        int irc = inactivate(db, inactivating, d.nodeId, d.fsId, d.objType, d.hl, d.ll, now, &had);
        if (irc != kCatOk) return irc;
        // The copy group of the object's versions rules how many stay.
        uint32_t group = 0;
        {
          Stmt s(db,
                 "SELECT copy_group FROM objects WHERE node_id = ? AND fs_id = ? AND repository = "
                 "11 AND obj_type = ? AND hl = ? AND ll = ? ORDER BY obj_id DESC LIMIT 1");
          int step = s.bind(1, d.nodeId).bind(2, d.fsId).bind(3, d.objType).blob(4, d.hl)
                         .blob(5, d.ll).step();
          if (step == SQLITE_ROW) group = static_cast<uint32_t>(s.i64(0));
          else if (step != SQLITE_DONE) return kCatFailed;
        }
        if (group == 0) continue;  // nothing of that name: nothing to do
        effects.fileSpacesLosing.insert({d.nodeId, d.fsId});
        RetentionRules* rule = nullptr;
        int found = rules(group, &rule);
        if (found != kCatOk) return found;
        int trc = trimInactive(db, inactiveVersions, d.nodeId, d.fsId, d.objType, d.hl, d.ll,
                               rule->versionsDataDeleted, &effects);
        if (trc != kCatOk) return trc;
      }
    }
    // A removed leader takes along the members no other group holds; a
    // held object among them fails the whole transaction, so that nothing
    // of the group goes.
    std::set<uint64_t> gone;
    for (uint64_t id : removals) {
      if (gone.count(id) != 0) continue;  // already gone as a member of a leader removed before
      std::vector<uint64_t> members;
      int lrc = leaderDeletionStep(db, id, &members);
      if (lrc != kCatOk) return lrc;
      std::vector<uint64_t> kept;  // members another group still holds
      {
        Stmt s(db, "SELECT member_id FROM object_groups WHERE leader_id = ? ORDER BY member_id");
        s.bind(1, static_cast<int64_t>(id));
        for (;;) {
          int step = s.step();
          if (step == SQLITE_DONE) break;
          if (step != SQLITE_ROW) return kCatFailed;
          uint64_t member = static_cast<uint64_t>(s.i64(0));
          if (std::find(members.begin(), members.end(), member) == members.end())
            kept.push_back(member);
        }
      }
      for (uint64_t member : members) {
        if (gone.count(member) != 0) continue;
        int drc = deleteRow(db, member, &effects);
        if (drc != kCatOk) return drc;
        gone.insert(member);
      }
      int drc = deleteRow(db, id, &effects);
      if (drc != kCatOk) return drc;
      gone.insert(id);
      // The kept members' own group fields name a group they are still in.
      for (uint64_t member : kept) {
        int rrc = refreshGroupFields(db, member);
        if (rrc != kCatOk) return rrc;
      }
    }
    for (const FileSpaceRemoval& f : fileSpaceRemovals) {
      std::vector<uint64_t> ids;
      {
        Stmt s(db,
               "SELECT obj_id, held FROM objects WHERE node_id = ? AND fs_id = ? AND "
               "(? NOT IN (10, 11) OR repository = ?)");
        s.bind(1, f.nodeId).bind(2, f.fsId).bind(3, f.repository).bind(4, f.repository);
        for (;;) {
          int step = s.step();
          if (step == SQLITE_DONE) break;
          if (step != SQLITE_ROW) return kCatFailed;
          // A held copy keeps its row and data: the file space cannot go.
          if (s.i64(1) != 0) return kCatInvalid;
          ids.push_back(static_cast<uint64_t>(s.i64(0)));
        }
      }
      for (uint64_t id : ids) {
        int drc = deleteRow(db, id, &effects);
        if (drc != kCatOk) return drc;
      }
    }
    return dateFileSpaces(db, effects, now);
  });
  // The last step, before the rows commit: the data is on disk.
  catTxn.stage([&](CatalogueWriter&) -> int {
    if (sync.wait() != 0 || waitEarlySync() != 0) return kCatFailed;
    store.crashIf(kCrashAfterSync);
    return kCatOk;
  });
  rc = catTxn.commit(failedStep);
  int error = sync.wait();
  if (error == 0) error = waitEarlySync();
  if (error != 0) {
    if (store.serverLog != nullptr)
      store.serverLog->write("object store: cannot sync the objects' data: %s", strerror(error));
    // Data the file system could not take at the sync is a lack of space too.
    writeFailed(error, "sync the objects' data");
    rc = kCatFailed;
  } else if (sync.started()) {
    volume.entrySynced = true;
  }
  if (rc != kCatOk) {
    // The rows are gone with the SQLite transaction; so go the bytes they
    // named (rollback cuts them off the volume file).
    committed.clear();
    rollback();
    return rc;
  }
  if (hasVolume) kept = volume.size;
  store.crashIf(kCrashAfterCommit);
  store.unlinkData(effects.doomed, effects.freed);
  rollback();
  return kCatOk;
}

int refreshArchiveExpiry(sqlite3* db, const char* where, int64_t value) {
  std::vector<std::pair<uint64_t, int64_t>> expiries;  // id, its expiry
  {
    Stmt s(db, (std::string("SELECT obj_id, copy_group, inserted_at, event_at FROM objects "
                            "WHERE repository = 10 AND (") +
                where + ")")
                   .c_str());
    s.bind(1, value);
    std::map<uint32_t, RetentionRules> rulesOf;
    for (;;) {
      int step = s.step();
      if (step == SQLITE_DONE) break;
      if (step != SQLITE_ROW) return kCatFailed;
      uint32_t group = static_cast<uint32_t>(s.i64(1));
      auto it = rulesOf.find(group);
      if (it == rulesOf.end()) {
        RetentionRules r;
        int found = readRules(db, group, &r);
        if (found == kCatFailed) return found;
        if (found == kCatNotFound) continue;  // a gone group: the copy keeps its date
        it = rulesOf.emplace(group, r).first;
      }
      expiries.emplace_back(static_cast<uint64_t>(s.i64(0)),
                            archiveExpiry(it->second, s.i64(2), s.i64(3)));
    }
  }
  Stmt u(db, "UPDATE objects SET expires_at = ? WHERE obj_id = ?");
  for (const auto& [id, expiry] : expiries)
    if (u.reset().bind(1, expiry).bind(2, static_cast<int64_t>(id)).step() != SQLITE_DONE)
      return kCatFailed;
  return kCatOk;
}

std::string ObjectStore::volumeName(uint32_t volume) {
  char name[16];
  snprintf(name, sizeof name, "%s%04u", kVolumeNamePrefix, volume % 10000);
  return name;
}

void ObjectStore::unlinkData(const std::vector<uint64_t>& ids, const std::vector<Extent>& freed) {
  std::set<std::string> dirs;
  for (uint64_t id : ids) {
    std::string name = dataFileName(id);
    std::string path = dataDir + "/" + name;
    if (unlink(path.c_str()) == 0) dirs.insert(dataDir + "/" + name.substr(0, name.rfind('/')));
  }
  for (const std::string& dir : dirs) syncPath(dir);
  if (freed.empty()) return;
  // The freed bytes go back to the file system where they lie, each file
  // opened once and neighbouring places punched as one range: objects of
  // one transaction lie back to back, and a punch can cost a discard of the
  // device. A file no transaction writes any more goes once it holds no
  // object.
  std::vector<Extent> ranges(freed);
  std::sort(ranges.begin(), ranges.end(), [](const Extent& a, const Extent& b) {
    return a.file != b.file ? a.file < b.file : a.offset < b.offset;
  });
  std::set<uint32_t> files;
  for (size_t i = 0; i < ranges.size();) {
    const uint32_t file = ranges[i].file;
    files.insert(file);
    std::string path = dataDir + "/" + volumeFileName(file);
    int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    for (; i < ranges.size() && ranges[i].file == file;) {
      uint64_t from = ranges[i].offset, to = from + ranges[i].length;
      for (++i; i < ranges.size() && ranges[i].file == file && ranges[i].offset <= to; ++i)
        to = std::max(to, ranges[i].offset + ranges[i].length);
      if (fd >= 0 && to > from)
        fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                  static_cast<off_t>(to - from));
    }
    if (fd >= 0) close(fd);
  }
  bool removed = false;
  for (uint32_t file : files) {
    std::lock_guard<std::mutex> guard(volumeLock);
    if (writableVolumes.count(file) != 0) continue;
    int64_t left = -1;
    catalogue.withDatabase([&](sqlite3* db) -> int {
      Stmt s(db, "SELECT count(*) FROM object_extents WHERE file = ?");
      if (s.bind(1, file).step() == SQLITE_ROW) left = s.i64(0);
      return static_cast<int>(kCatOk);
    });
    if (left == 0 && unlink((dataDir + "/" + volumeFileName(file)).c_str()) == 0) removed = true;
  }
  if (removed) syncPath(dataDir + "/" + kVolumesDirName);
}

int ObjectStore::expire(int64_t when, ExpireResult* result) {
  ExpireResult done;
  FileEffects effects;
  CatalogueTxn txn(catalogue);
  txn.stage([&](CatalogueWriter& w) -> int {
    sqlite3* db = w.database();
    std::map<uint32_t, RetentionRules> rulesOf;
    std::vector<uint64_t> victims;
    {
      Stmt s(db,
             "SELECT obj_id, node_id, fs_id, obj_type, hl, ll, state, inactivated_at, copy_group "
             "FROM objects WHERE repository = 11 AND " VLT_SUBFILE_KEPT_BASES
             " ORDER BY node_id, fs_id, " VLT_FILE_KIND
             ", hl, ll, obj_type, state, inactivated_at DESC, obj_id DESC");
      int64_t lastNode = -1;
      int64_t lastFs = -1;
      int64_t lastType = -1;
      std::string lastHl, lastLl;
      bool hasActive = false;
      uint32_t inactiveSeen = 0;
      for (;;) {
        int step = s.step();
        if (step == SQLITE_DONE) break;
        if (step != SQLITE_ROW) return kCatFailed;
        int64_t node = s.i64(1), fs = s.i64(2), type = s.i64(3);
        std::string hl = s.str(4), ll = s.str(5);
        if (node != lastNode || fs != lastFs || type != lastType || hl != lastHl || ll != lastLl) {
          lastNode = node;
          lastFs = fs;
          lastType = type;
          lastHl = std::move(hl);
          lastLl = std::move(ll);
          hasActive = false;
          inactiveSeen = 0;
        }
        if (s.i64(6) == kObjectActive) {
          hasActive = true;  // active rows sort first and are never deleted
          continue;
        }
        uint32_t group = static_cast<uint32_t>(s.i64(8));
        auto it = rulesOf.find(group);
        if (it == rulesOf.end()) {
          RetentionRules r;
          int found = readRules(db, group, &r);
          if (found == kCatFailed) return found;
          it = rulesOf.emplace(group, r).first;  // a gone group keeps the defaults
        }
        const RetentionRules& rule = it->second;
        uint32_t index = inactiveSeen++;
        uint16_t keep = hasActive ? (rule.versionsDataExists == 0 ? 0 : rule.versionsDataExists - 1)
                                  : rule.versionsDataDeleted;
        bool tooMany = keep != kRetentionNoLimit && index >= keep;
        int64_t since = s.i64(7);
        // An inactive version without a date is kept: it cannot be aged.
        int64_t days = since > 0 && when > since ? (when - since) / kSecondsPerDay : 0;
        uint16_t limit = !hasActive && index == 0 ? rule.retainOnlyVersion : rule.retainExtraVersions;
        bool tooOld = since > 0 && limit != kRetentionNoLimit && days >= limit;
        if (tooMany || tooOld) victims.push_back(static_cast<uint64_t>(s.i64(0)));
      }
    }
    for (uint64_t id : victims) {
      int rc = deleteRow(db, id, &effects);
      if (rc != kCatOk) return rc;
      ++done.versionsDeleted;
    }
    victims.clear();
    {
      Stmt s(db,
             "SELECT obj_id FROM objects WHERE repository = 10 AND held = 0 AND expires_at != 0 "
             "AND expires_at <= ?");
      s.bind(1, when);
      for (;;) {
        int step = s.step();
        if (step == SQLITE_DONE) break;
        if (step != SQLITE_ROW) return kCatFailed;
        victims.push_back(static_cast<uint64_t>(s.i64(0)));
      }
    }
    for (uint64_t id : victims) {
      int rc = deleteRow(db, id, &effects);
      if (rc != kCatOk) return rc;
      ++done.archivesDeleted;
    }
    return dateFileSpaces(db, effects, when);
  });
  int rc = txn.commit();
  if (rc != kCatOk) return rc;
  unlinkData(effects.doomed, effects.freed);
  if (serverLog != nullptr && (done.versionsDeleted != 0 || done.archivesDeleted != 0))
    serverLog->write("expire: %" PRIu64 " backup version(s) and %" PRIu64
                     " archive cop(ies) deleted",
                     done.versionsDeleted, done.archivesDeleted);
  if (result != nullptr) *result = done;
  return kCatOk;
}

int ObjectStore::forEachObject(const std::function<bool(const ObjectRecord&)>& f) {
  sqlite3* db = nullptr;
  std::string path = catalogue.databasePath();
  if (sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return kCatFailed;
  }
  sqlite3_busy_timeout(db, kCatalogueBusyTimeoutMs);
  int rc = kCatOk;
  {
    Stmt s(db, (std::string("SELECT ") + objectColumns() +
                " FROM objects" + objectPlaces() +
                " ORDER BY node_id, repository, hl, ll, objects.obj_id")
                   .c_str());
    for (;;) {
      int step = s.step();
      if (step == SQLITE_DONE) break;
      if (step != SQLITE_ROW) {
        rc = kCatFailed;
        break;
      }
      ObjectRecord r;
      readObjectRow(s.handle(), &r);
      if (!f(r)) break;
    }
  }
  sqlite3_close(db);
  return rc;
}

int ObjectStore::setRetention(const std::string& className, const RetentionChange& change) {
  CatalogueTxn txn(catalogue);
  txn.stage([&](CatalogueWriter& w) -> int {
    sqlite3* db = w.database();
    int64_t classNumber = 0;
    {
      Stmt s(db, "SELECT class_number FROM management_classes WHERE upper(name) = upper(?)");
      int step = s.text(1, className).step();
      if (step == SQLITE_DONE) return kCatNotFound;
      if (step != SQLITE_ROW) return kCatFailed;
      classNumber = s.i64(0);
    }
    const struct {
      int value;
      int kind;
      const char* column;
    } fields[] = {
        {change.versionsDataExists, 1, "versions_data_exists"},
        {change.versionsDataDeleted, 1, "versions_data_deleted"},
        {change.retainExtraVersions, 1, "retain_extra_versions"},
        {change.retainOnlyVersion, 1, "retain_only_version"},
        {change.retainVersions, 2, "retain_versions"},
        {change.retainInit, 2, "retain_init"},
        {change.retainMin, 2, "retain_min"},
    };
    if (change.retainInit > kRetainInitEvent || change.lanFree > 1) return kCatInvalid;
    if (change.lanFree >= 0) {
      Stmt s(db, "UPDATE copy_groups SET item_4120 = ? WHERE class_number = ?");
      if (s.bind(1, change.lanFree).bind(2, classNumber).step() != SQLITE_DONE) return kCatFailed;
      if (sqlite3_changes(db) == 0) return kCatNotFound;
    }
    for (const auto& field : fields) {
      if (field.value < 0) continue;
      if (field.value > kRetentionNoLimit) return kCatInvalid;
      std::string sql = std::string("UPDATE copy_groups SET ") + field.column +
                        " = ? WHERE class_number = ? AND kind = ?";
      Stmt s(db, sql.c_str());
      if (s.bind(1, field.value).bind(2, classNumber).bind(3, field.kind).step() != SQLITE_DONE)
        return kCatFailed;
      if (sqlite3_changes(db) == 0) return kCatNotFound;
    }
    if (change.retainVersions >= 0 || change.retainInit >= 0 || change.retainMin >= 0)
      return refreshArchiveExpiry(db,
                                  "copy_group IN (SELECT group_number FROM copy_groups WHERE "
                                  "class_number = ?1 AND kind = 2)",
                                  classNumber);
    return kCatOk;
  });
  return txn.commit();
}

int ObjectStore::addEvent(const EventRecord& event) {
  // A client sends its summary as a dozen events in a row and is told
  // nothing back: waiting for the disk at each would hold the session (and
  // every commit queued behind the catalogue) for a device flush per line.
  // An event commits without a sync of its own; the next synced commit (or
  // checkpoint) carries it, and a power cut loses at most the last lines.
  const int64_t receivedAt = event.receivedAt != 0 ? event.receivedAt : now();
  return catalogue.withDatabase([&](sqlite3* db) -> int {
    sqlite::exec(db, "PRAGMA synchronous = NORMAL", nullptr);
    Stmt s(db,
           "INSERT INTO events (node_id, node_name, received_at, event_num, severity, text) "
           "VALUES (?, ?, ?, ?, ?, ?)");
    std::string text = event.text.substr(0, kMaxEventTextLength);
    const int rc = s.bind(1, event.nodeId)
                               .text(2, event.nodeName)
                               .bind(3, receivedAt)
                               .bind(4, event.eventNum)
                               .bind(5, event.severity)
                               .blob(6, text)
                               .step() == SQLITE_DONE
                       ? kCatOk
                       : kCatFailed;
    sqlite::exec(db, "PRAGMA synchronous = FULL", nullptr);
    return rc;
  });
}

int ObjectStore::listEvents(std::vector<EventRecord>* events) {
  events->clear();
  return catalogue.withDatabase([&](sqlite3* db) -> int {
    Stmt s(db,
           "SELECT event_id, node_id, node_name, received_at, event_num, severity, text FROM "
           "events ORDER BY event_id");
    for (;;) {
      int step = s.step();
      if (step == SQLITE_DONE) return kCatOk;
      if (step != SQLITE_ROW) return kCatFailed;
      EventRecord e;
      e.eventId = s.i64(0);
      e.nodeId = s.i64(1);
      e.nodeName = s.str(2);
      e.receivedAt = s.i64(3);
      e.eventNum = static_cast<uint16_t>(s.i64(4));
      e.severity = static_cast<uint8_t>(s.i64(5));
      e.text = s.str(6);
      events->push_back(std::move(e));
    }
  });
}

}  // namespace server
