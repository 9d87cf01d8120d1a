/*
 * Keeps named snapshots of a node's active backup versions, as rows in the catalogue's database
 * and as one directory of data files per set. Generating a set copies the rows inside a
 * transaction, then links or copies the data, and commits last, so a set that can be found has
 * been through both steps. Deletion runs the other way, rows first and files after the commit, and
 * expiry uses the same path. Each database operation creates the tables if needed before it
 * touches them. The command function at the end checks an operator's arguments, calls generate or
 * remove and words the result.
 */
#include "standins/server/backup_sets.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/platform/fd_io.h"
#include "standins/server/access_rules.h"
#include "standins/server/catalogue.h"
#include "standins/server/object_store.h"
#include "standins/server/server_constants.h"
#include "standins/server/sqlite_stmt.h"

namespace server {

using sqlite::Stmt;

namespace {

// CREATE TABLE AS with WHERE 0 takes over the column names of the source table but no rows, keys
// or constraints. The inserts in generate fill these tables by position, set_id first and then o.*
// or f.*, so a column added to objects or file_spaces later must be added here as well or those
// inserts fail.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS backup_sets ("
    " set_id INTEGER PRIMARY KEY AUTOINCREMENT, node_id INTEGER NOT NULL, name TEXT NOT NULL,"
    " description TEXT NOT NULL, retention INTEGER NOT NULL, generated_at INTEGER NOT NULL,"
    " UNIQUE (node_id, name));"
    "CREATE TABLE IF NOT EXISTS backup_set_objects ("
    " set_id INTEGER NOT NULL, obj_id INTEGER NOT NULL, PRIMARY KEY (set_id, obj_id));"
    // The versions as they were at generation, with the columns of objects:
    // the set's own versions active (state 1), the bases its deltas need
    // inactive (state 2); and the file spaces they lie in.
    "CREATE TABLE IF NOT EXISTS backup_set_versions AS SELECT 0 AS set_id, * FROM objects"
    " WHERE 0;"
    "CREATE INDEX IF NOT EXISTS backup_set_versions_order ON backup_set_versions"
    " (set_id, volume, sequence, obj_id);"
    "CREATE TABLE IF NOT EXISTS backup_set_file_spaces AS SELECT 0 AS set_id, * FROM file_spaces"
    " WHERE 0";

constexpr int64_t kSecondsPerDay = 86400;

int catRc(int rc) { return rc == SQLITE_DONE || rc == SQLITE_OK ? kCatOk : kCatFailed; }

// Writes the upper-case form to *stored, so "set1" and "SET1" are one set; after a refusal *stored
// may hold part of the name. Wildcards are refused because find passes the name to list as a
// pattern. The unsigned cast lets bytes from 0x80 up pass instead of comparing as negative.
bool validName(const std::string& name, std::string* stored) {
  if (name.empty() || name.size() > kBackupSetNameMax) return false;
  stored->clear();
  for (char c : name) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F || c == '*' || c == '?') return false;
    stored->push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return true;
}

}  // namespace

int BackupSets::generate(int64_t nodeId, const std::string& name, const std::string& description,
                         uint32_t retention, int64_t now, BackupSetRecord* made) {
  std::string stored;
  if (!validName(name, &stored)) return kCatInvalid;
  return catalogue.withDatabase([&](sqlite3* db) -> int {
    if (!sqlite::exec(db, kSchema, nullptr)) return kCatFailed;
    // IMMEDIATE takes the write lock at once, so no other connection can change objects between
    // the copies below and they all describe the same moment.
    if (!sqlite::exec(db, "BEGIN IMMEDIATE", nullptr)) return kCatFailed;
    auto rollback = [&](int rc) -> int {
      sqlite::exec(db, "ROLLBACK", nullptr);
      return rc;
    };
    Stmt add(db,
             "INSERT INTO backup_sets (node_id, name, description, retention, generated_at)"
             " VALUES (?,?,?,?,?)");
    add.bind(1, nodeId).text(2, stored).text(3, description).bind(4, retention).bind(5, now);
    int rc = add.step();
    // The UNIQUE (node_id, name) rule reports a name already in use; no separate lookup is needed
    // beforehand.
    if (rc == SQLITE_CONSTRAINT) return rollback(kCatExists);
    if (rc != SQLITE_DONE) return rollback(kCatFailed);
    // Read before the next insert, which would replace the last row id.
    const int64_t setId = sqlite3_last_insert_rowid(db);
    Stmt copy(db,
              "INSERT INTO backup_set_objects (set_id, obj_id) SELECT ?, obj_id FROM objects"
              " WHERE node_id = ? AND repository = 11 AND state = 1");
    copy.bind(1, setId).bind(2, nodeId);
    if (copy.step() != SQLITE_DONE) return rollback(kCatFailed);
    // Counts the statement just run, so it has to be read here. The number reported for the set
    // therefore leaves out the bases added below.
    const int copied = sqlite3_changes(db);
    Stmt versions(db,
                  "INSERT INTO backup_set_versions SELECT ?1, o.* FROM objects o"
                  " WHERE o.node_id = ?2 AND o.repository = 11 AND o.state = 1");
    if (versions.bind(1, setId).bind(2, nodeId).step() != SQLITE_DONE) return rollback(kCatFailed);
    // A delta is restored from its base: the set keeps the base with it.
    Stmt bases(db,
               "INSERT INTO backup_set_versions SELECT ?1, o.* FROM objects o WHERE o.obj_id IN"
               " (SELECT group_obj_id FROM backup_set_versions WHERE set_id = ?1 AND"
               " obj_type = 9 AND group_type = 1) AND o.obj_id NOT IN"
               " (SELECT obj_id FROM backup_set_versions WHERE set_id = ?1)");
    // The NOT IN of the statement keeps a base that is itself an active version from being added
    // twice; the table has no key that would refuse the second row.
    if (bases.bind(1, setId).step() != SQLITE_DONE) return rollback(kCatFailed);
    // What is in the versions table but not in backup_set_objects can only be a base added just
    // above, so this step depends on that table holding the active versions alone.
    Stmt baseState(db, "UPDATE backup_set_versions SET state = 2 WHERE set_id = ?1 AND"
                       " obj_id NOT IN (SELECT obj_id FROM backup_set_objects WHERE set_id = ?1)");
    if (baseState.bind(1, setId).step() != SQLITE_DONE) return rollback(kCatFailed);
    // Has to follow the inserts of versions and bases, as it picks only the file spaces those rows
    // lie in.
    Stmt spaces(db,
                "INSERT INTO backup_set_file_spaces SELECT ?1, f.* FROM file_spaces f"
                " WHERE f.node_id = ?2 AND f.fs_id IN"
                " (SELECT fs_id FROM backup_set_versions WHERE set_id = ?1)");
    if (spaces.bind(1, setId).bind(2, nodeId).step() != SQLITE_DONE) return rollback(kCatFailed);
    std::string why;
    // linkData reads the rows still uncommitted on this connection, so it runs after the inserts.
    // A rollback does not undo files, which is why both failures from here on also remove the
    // directory.
    if (!linkData(db, setId, &why)) {
      removeData(setId);
      return rollback(kCatFailed);
    }
    if (!sqlite::exec(db, "COMMIT", nullptr)) {
      removeData(setId);
      return rollback(kCatFailed);
    }
    if (made != nullptr) {
      made->setId = setId;
      made->nodeId = nodeId;
      // The caller gets the stored upper-case name, not the one it passed.
      made->name = stored;
      made->description = description;
      made->retention = retention;
      made->generatedAt = now;
      made->objects = static_cast<uint32_t>(copied);
    }
    return kCatOk;
  });
}

int BackupSets::remove(int64_t nodeId, const std::string& name) {
  std::string stored;
  if (!validName(name, &stored)) return kCatInvalid;
  return catalogue.withDatabase([&](sqlite3* db) -> int {
    if (!sqlite::exec(db, kSchema, nullptr)) return kCatFailed;
    Stmt find(db, "SELECT set_id FROM backup_sets WHERE node_id = ? AND name = ?");
    int step = find.bind(1, nodeId).text(2, stored).step();
    if (step == SQLITE_DONE) return kCatNotFound;
    if (step != SQLITE_ROW) return kCatFailed;
    return removeById(db, find.i64(0));
  });
}

// Opens its own transaction, so the caller must not have one open: SQLite refuses a BEGIN inside
// another. Files go only after the commit; removed earlier, a failed commit would leave a listed
// set without its data.
int BackupSets::removeById(sqlite3* db, int64_t setId) {
  if (!sqlite::exec(db, "BEGIN IMMEDIATE", nullptr)) return kCatFailed;
  // Each statement takes the set id as its single parameter. A new table with rows per set needs
  // its DELETE here, or its rows outlive the set.
  for (const char* sql : {"DELETE FROM backup_set_objects WHERE set_id = ?",
                          "DELETE FROM backup_set_versions WHERE set_id = ?",
                          "DELETE FROM backup_set_file_spaces WHERE set_id = ?",
                          "DELETE FROM backup_sets WHERE set_id = ?"}) {
    Stmt d(db, sql);
    if (d.bind(1, setId).step() != SQLITE_DONE) {
      sqlite::exec(db, "ROLLBACK", nullptr);
      return kCatFailed;
    }
  }
  if (!sqlite::exec(db, "COMMIT", nullptr)) {
    sqlite::exec(db, "ROLLBACK", nullptr);
    return kCatFailed;
  }
  // The catalogue no longer names the links: a set deleted is gone even
  // when one of them could not be removed.
  removeData(setId);
  return kCatOk;
}

// A name that validName refuses cannot have been stored, so it is answered as not found rather
// than invalid. The comparison with the stored name decides in the end, whatever the pattern match
// in list let through.
int BackupSets::find(int64_t nodeId, const std::string& name, BackupSetRecord* found) {
  std::string stored;
  if (!validName(name, &stored)) return kCatNotFound;
  std::vector<BackupSetRecord> sets;
  int rc = list(nodeId, stored, &sets);
  if (rc != kCatOk) return rc;
  for (const BackupSetRecord& set : sets)
    if (set.name == stored) {
      *found = set;
      return kCatOk;
    }
  return kCatNotFound;
}

int BackupSets::fileSpaces(int64_t setId, std::vector<FileSpaceRecord>* spaces) {
  return catalogue.withDatabase([&](sqlite3* db) -> int {
    if (!sqlite::exec(db, kSchema, nullptr)) return kCatFailed;
    // The column list and readFileSpaceRow belong together and must agree on the order. Rows are
    // appended to *spaces, which is not cleared, and rows read before a failure stay in it.
    const std::string sql = std::string("SELECT ") + fileSpaceColumns() +
                            " FROM backup_set_file_spaces WHERE set_id = ? ORDER BY fs_id";
    Stmt s(db, sql.c_str());
    s.bind(1, setId);
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
      FileSpaceRecord f;
      readFileSpaceRow(s, &f);
      spaces->push_back(std::move(f));
    }
    return catRc(rc);
  });
}

int BackupSets::expire(int64_t now, uint32_t* removed) {
  *removed = 0;
  return catalogue.withDatabase([&](sqlite3* db) -> int {
    if (!sqlite::exec(db, kSchema, nullptr)) return kCatFailed;
    // The ids are collected first and the inner block finalises the SELECT, so no row is deleted
    // while the query still walks the table.
    std::vector<int64_t> due;
    {
      Stmt s(db,
             "SELECT set_id FROM backup_sets WHERE retention <> ? AND"
             " generated_at + retention * ? <= ? ORDER BY set_id");
      // A set made at 1,000,000 with 30 days is due once now reaches 1,000,000 + 30 * 86400 =
      // 3,592,000. Retention 0 is due at once; kBackupSetNoLimit is never due.
      s.bind(1, kBackupSetNoLimit).bind(2, kSecondsPerDay).bind(3, now);
      int rc;
      while ((rc = s.step()) == SQLITE_ROW) due.push_back(s.i64(0));
      if (rc != SQLITE_DONE) return kCatFailed;
    }
    for (int64_t setId : due) {
      // Each set goes in its own transaction: a failure stops the loop, but the sets before it
      // stay deleted and counted in *removed.
      if (int rc = removeById(db, setId); rc != kCatOk) return rc;
      ++*removed;
    }
    return kCatOk;
  });
}

std::string BackupSets::setDirectory(int64_t setId) const {
  std::string dir = catalogue.databasePath();
  // Keeps the path up to its last slash, so the sets lie beside the database. Without a slash,
  // npos + 1 wraps to 0, everything is erased and the directory is relative to the working
  // directory.
  dir.erase(dir.rfind('/') + 1);
  return dir + kBackupSetsDirName + "/" + std::to_string(setId);
}

std::string BackupSets::dataPath(int64_t setId, uint64_t objId) const {
  char name[32];
  // Sixteen hex digits, zero-padded: id 0x0000000500000006 gives "/0000000500000006", 17
  // characters and the terminator, well within the buffer.
  snprintf(name, sizeof name, "/%016" PRIx64, objId);
  return setDirectory(setId) + name;
}

namespace {

// Copies length bytes at offset of the file from into a new file to (made
// 0600, synced). A file from that is gone leaves no copy: the object is
// answered as unavailable when restored.
bool copyRange(const std::string& from, uint64_t offset, uint64_t length, const std::string& to,
               std::string* why) {
  int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) {
    if (errno == ENOENT) return true;
    *why = "cannot open " + from + ": " + strerror(errno);
    return false;
  }
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    // Saved first because close may change errno.
    int error = errno;
    close(in);
    // O_EXCL never overwrites: a file already at that path is kept and counts as the copy.
    if (error == EEXIST) return true;
    *why = "cannot make " + to + ": " + strerror(error);
    return false;
  }
  bool ok = true;
  off_t at = static_cast<off_t>(offset);
  uint64_t left = length;
  std::vector<char> buffer;
  while (ok && left != 0) {
    // The kernel advances at by the bytes copied and writes at the position of out. The fallback
    // below reads at the same offset and writes at the same position, so the loop can change from
    // one to the other partway through.
    ssize_t n = copy_file_range(in, &at, out, nullptr, left, 0);
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL)) {
      // Reached when the kernel cannot copy between these files. Chunks are at most 256 KiB: 600
      // KiB goes as 256, 256 and 88. pread leaves at alone, so it is moved by hand.
      buffer.resize(256 * 1024);
      n = pread(in, buffer.data(), std::min<uint64_t>(left, buffer.size()), at);
      if (n > 0 && !platform::writeAll(out, buffer.data(), static_cast<size_t>(n))) n = -1;
      if (n > 0) at += n;
    }
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes with some still due means the source ended before offset + length; that is a
    // failure, not a short copy.
    if (n <= 0) ok = false;
    else left -= static_cast<uint64_t>(n);
  }
  // The bytes are forced to disk before generate commits the rows that rely on them.
  if (ok) ok = fdatasync(out) == 0;
  if (!ok) *why = "cannot copy " + from + " to " + to + ": " + strerror(errno != 0 ? errno : EIO);
  close(out);
  close(in);
  // A partial file must not stay, since a later copy to this path would take it for a finished
  // one.
  if (!ok) unlink(to.c_str());
  return ok;
}

}  // namespace

bool BackupSets::linkData(sqlite3* db, int64_t setId, std::string* why) {
  const std::string dir = setDirectory(setId);
  const std::string top = dir.substr(0, dir.rfind('/'));
  // mkdir makes a single level, so the common parent comes first. A directory that exists already
  // is accepted.
  if ((mkdir(top.c_str(), 0700) != 0 && errno != EEXIST) ||
      (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)) {
    *why = "cannot make " + dir + ": " + strerror(errno);
    return false;
  }
  // Undoes setDirectory: from "/srv/" plus the sets' directory and "/7", top drops the "/7" and
  // dataDir is "/srv/", where the store's files are looked for.
  std::string dataDir = top.substr(0, top.rfind('/') + 1);
  // The LEFT JOIN keeps objects without an extent row; their file column is NULL, which below
  // means that the object has a data file of its own. Versions without data are skipped.
  Stmt s(db,
         "SELECT v.obj_id, e.file, e.offset, e.length FROM backup_set_versions v LEFT JOIN "
         "object_extents e ON e.obj_id = v.obj_id WHERE v.set_id = ? AND v.has_data = 1");
  s.bind(1, setId);
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    const uint64_t objId = static_cast<uint64_t>(s.i64(0));
    const std::string to = dataPath(setId, objId);
    if (sqlite3_column_type(s.handle(), 1) != SQLITE_NULL) {
      // An object in a volume file: the set keeps a copy of its bytes.
      const std::string from =
          dataDir + ObjectStore::volumeFileName(static_cast<uint32_t>(s.i64(1)));
      if (!copyRange(from, static_cast<uint64_t>(s.i64(2)), static_cast<uint64_t>(s.i64(3)), to,
                     why))
        return false;
      continue;
    }
    // A hard link costs no space and keeps the bytes after the store removes its own name for the
    // file. It needs both names on one file system.
    const std::string from = dataDir + ObjectStore::dataFileName(objId);
    // A data file already gone is answered as unavailable when restored.
    if (link(from.c_str(), to.c_str()) != 0 && errno != ENOENT && errno != EEXIST) {
      *why = "cannot link " + from + ": " + strerror(errno);
      return false;
    }
  }
  return rc == SQLITE_DONE;
}

void BackupSets::removeData(int64_t setId) {
  const std::string dir = setDirectory(setId);
  // Best effort: a missing directory or a file that cannot be removed is passed over. Skipping
  // names that begin with a dot leaves out "." and "..".
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') unlinkat(dirfd(d), e->d_name, 0);
    closedir(d);
  }
  // Succeeds only on an empty directory, so it stays if a file could not be removed.
  rmdir(dir.c_str());
}

int BackupSets::list(int64_t nodeId, const std::string& pattern,
                     std::vector<BackupSetRecord>* sets) {
  // An empty pattern lists everything. Stored names are upper case, so the pattern is raised too:
  // "set*" finds "SET1".
  std::string upper = pattern.empty() ? "*" : pattern;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return catalogue.withDatabase([&](sqlite3* db) -> int {
    if (!sqlite::exec(db, kSchema, nullptr)) return kCatFailed;
    // Counts backup_set_objects, not the versions table, so the figure equals the one generate
    // reported and leaves out the bases.
    Stmt s(db,
           "SELECT s.set_id, s.name, s.description, s.retention, s.generated_at,"
           " (SELECT COUNT(*) FROM backup_set_objects o WHERE o.set_id = s.set_id)"
           " FROM backup_sets s WHERE s.node_id = ? ORDER BY s.name");
    s.bind(1, nodeId);
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
      BackupSetRecord r;
      r.setId = s.i64(0);
      r.nodeId = nodeId;
      r.name = s.str(1);
      r.description = s.str(2);
      r.retention = static_cast<uint32_t>(s.i64(3));
      r.generatedAt = s.i64(4);
      r.objects = static_cast<uint32_t>(s.i64(5));
      if (accessPatternMatches(upper, r.name)) sets->push_back(r);
    }
    return catRc(rc);
  });
}

// *usage tells the caller a wrong call from a failed operation: it is true only for a bad count of
// names or a bad retention. *detail gets a sentence on every path.
int backupSetCommand(Catalogue& catalogue, const std::string& command,
                     const std::vector<std::string>& names, const std::string& description,
                     const std::string& retention, std::string* detail, bool* usage) {
  *usage = false;
  if (names.size() != 2) {
    *usage = true;
    *detail = command + " takes a node name and a backup set name";
    return kCatInvalid;
  }
  uint32_t days = kBackupSetNoLimit;
  if (!retention.empty()) {
    char* end = nullptr;
    const long v = std::strtol(retention.c_str(), &end, 10);
    // The end check refuses "30d" and a lone blank. A number too large for long comes back as
    // LONG_MAX and fails the upper bound.
    if (end == nullptr || *end != '\0' || v < 0 || v > static_cast<long>(kBackupSetNoLimit)) {
      *usage = true;
      *detail = "--retention takes 0 to 10000 days (10000: no limit)";
      return kCatInvalid;
    }
    days = static_cast<uint32_t>(v);
  }
  std::string stored;
  NodeRecord node;
  if (Catalogue::normaliseNodeName(names[0], &stored) != kCatOk ||
      catalogue.findNode(stored, &node) != kCatOk) {
    *detail = "The node " + names[0] + " is not registered.";
    return kCatNotFound;
  }
  BackupSets sets(catalogue);
  // Every command other than this one generates a set, so the caller must have checked the command
  // name before.
  if (command == "delete-backupset") {
    int rc = sets.remove(node.nodeId, names[1]);
    *detail = rc == kCatOk ? "The backup set " + names[1] + " of " + stored + " was deleted."
              : rc == kCatNotFound ? "The node " + stored + " has no backup set " + names[1] + "."
                                   : "The backup set could not be deleted.";
    return rc;
  }
  BackupSetRecord made;
  // The catalogue's clock gives the moment from which expire counts the retention.
  int rc = sets.generate(node.nodeId, names[1], description, days, catalogue.currentTime(), &made);
  if (rc == kCatOk)
    *detail = "The backup set " + made.name + " of " + stored + " holds " +
              std::to_string(made.objects) + " objects.";
  else if (rc == kCatExists)
    *detail = "The node " + stored + " has a backup set " + names[1] + " already.";
  else if (rc == kCatInvalid)
    *detail = "A backup set name is 1 to 55 characters without blanks or wildcards.";
  else
    *detail = "The backup set could not be generated.";
  return rc;
}

}  // namespace server
