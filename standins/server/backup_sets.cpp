#include "standins/server/backup_sets.h"

#include <sqlite3.h>

#include <cstdlib>

#include "standins/server/access_rules.h"
#include "standins/server/catalogue.h"
#include "standins/server/sqlite_stmt.h"

namespace server {

using sqlite::Stmt;

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS backup_sets ("
    " set_id INTEGER PRIMARY KEY AUTOINCREMENT, node_id INTEGER NOT NULL, name TEXT NOT NULL,"
    " description TEXT NOT NULL, retention INTEGER NOT NULL, generated_at INTEGER NOT NULL,"
    " UNIQUE (node_id, name));"
    "CREATE TABLE IF NOT EXISTS backup_set_objects ("
    " set_id INTEGER NOT NULL, obj_id INTEGER NOT NULL, PRIMARY KEY (set_id, obj_id))";

int catRc(int rc) { return rc == SQLITE_DONE || rc == SQLITE_OK ? kCatOk : kCatFailed; }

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
    if (rc == SQLITE_CONSTRAINT) return rollback(kCatExists);
    if (rc != SQLITE_DONE) return rollback(kCatFailed);
    const int64_t setId = sqlite3_last_insert_rowid(db);
    Stmt copy(db,
              "INSERT INTO backup_set_objects (set_id, obj_id) SELECT ?, obj_id FROM objects"
              " WHERE node_id = ? AND repository = 11 AND state = 1");
    copy.bind(1, setId).bind(2, nodeId);
    if (copy.step() != SQLITE_DONE) return rollback(kCatFailed);
    const int copied = sqlite3_changes(db);
    if (!sqlite::exec(db, "COMMIT", nullptr)) return rollback(kCatFailed);
    if (made != nullptr) {
      made->setId = setId;
      made->nodeId = nodeId;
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
    Stmt objects(db,
                 "DELETE FROM backup_set_objects WHERE set_id IN"
                 " (SELECT set_id FROM backup_sets WHERE node_id = ? AND name = ?)");
    objects.bind(1, nodeId).text(2, stored);
    if (objects.step() != SQLITE_DONE) return kCatFailed;
    Stmt set(db, "DELETE FROM backup_sets WHERE node_id = ? AND name = ?");
    set.bind(1, nodeId).text(2, stored);
    int rc = catRc(set.step());
    if (rc == kCatOk && sqlite3_changes(db) == 0) rc = kCatNotFound;
    return rc;
  });
}

int BackupSets::list(int64_t nodeId, const std::string& pattern,
                     std::vector<BackupSetRecord>* sets) {
  std::string upper = pattern.empty() ? "*" : pattern;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return catalogue.withDatabase([&](sqlite3* db) -> int {
    if (!sqlite::exec(db, kSchema, nullptr)) return kCatFailed;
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
  if (command == "delete-backupset") {
    int rc = sets.remove(node.nodeId, names[1]);
    *detail = rc == kCatOk ? "The backup set " + names[1] + " of " + stored + " was deleted."
              : rc == kCatNotFound ? "The node " + stored + " has no backup set " + names[1] + "."
                                   : "The backup set could not be deleted.";
    return rc;
  }
  BackupSetRecord made;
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
