/*
 * Adds a management class to domain 1 by cloning the domain's default class, then clones that
 * class's copy groups onto it. All the rows go in under one SQLite write transaction, and a failed
 * insert rolls back those before it. The new class number is fixed first because the class row and
 * its groups share it.
 */
#include "standins/server/class_define.h"

#include <sqlite3.h>

#include "standins/server/catalogue.h"
#include "standins/server/sqlite_stmt.h"

namespace server {

namespace {

bool run(sqlite3* db, const char* sql, std::string* error) {
  char* text = nullptr;
  // SQLite allocates the message itself, so it goes back through sqlite3_free once copied; a null
  // message falls back to the connection's last error.
  if (sqlite3_exec(db, sql, nullptr, nullptr, &text) == SQLITE_OK) return true;
  *error = text != nullptr ? text : sqlite3_errmsg(db);
  sqlite3_free(text);
  return false;
}

// The default class's group of the kind (1 backup, 2 archive) copied to the
// class with the destination.
bool copyGroup(sqlite3* db, int64_t classNumber, int kind, const char* destination) {
  sqlite::Stmt s(db,
                 "INSERT INTO copy_groups (group_number, class_number, kind, name, frequency, "
                 "versions_data_exists, versions_data_deleted, retain_extra_versions, "
                 "retain_only_version, retain_versions, serialization, copy_mode, destination, "
                 "item_4120, nas_destination, item_4140, item_4150) "
                 "SELECT (SELECT max(group_number) + 1 FROM copy_groups), ?, g.kind, g.name, g.frequency, "
                 "g.versions_data_exists, g.versions_data_deleted, g.retain_extra_versions, "
                 "g.retain_only_version, g.retain_versions, g.serialization, g.copy_mode, ?, "
                 "g.item_4120, g.nas_destination, g.item_4140, g.item_4150 FROM copy_groups g "
                 "JOIN management_classes m ON m.class_number = g.class_number "
                 "JOIN policy_domains d ON d.domain_id = m.domain_id AND m.name = d.default_class "
                 "WHERE d.domain_id = 1 AND g.kind = ?");
  // An INSERT from a SELECT that finds no row still ends in SQLITE_DONE, so the change count of 1
  // is what proves the default class had a group of this kind.
  return s.bind(1, classNumber).text(2, destination).bind(3, kind).step() == SQLITE_DONE &&
         sqlite3_changes(db) == 1;
}

}  // namespace

int defineClassRows(sqlite3* db, const std::string& name, const char* backupDest,
                    const char* archiveDest, std::string* error) {
  // IMMEDIATE takes the write lock now, so no other connection can add the same name or number
  // between the checks below and the inserts.
  if (!run(db, "BEGIN IMMEDIATE", error)) return kCatFailed;
  {
    sqlite::Stmt has(db, "SELECT count(*) FROM management_classes WHERE domain_id = 1 AND name = ?");
    if (has.text(1, name).step() != SQLITE_ROW || has.i64(0) != 0) {
      run(db, "ROLLBACK", error);
      return kCatExists;
    }
  }
  int64_t number = 0;
  {
    sqlite::Stmt next(db, "SELECT max(class_number) + 1 FROM management_classes");
    if (next.step() == SQLITE_ROW) number = next.i64(0);
  }
  // With 7 as the highest number the new class gets 8. An empty table makes max() NULL, which
  // SQLite reads as 0, and the definition fails.
  bool done = number > 0;
  if (done) {
    sqlite::Stmt s(db,
                   "INSERT INTO management_classes (class_number, domain_id, name, description, "
                   "space_mgmt_technique, auto_migrate_days, backup_before_migration, "
                   "migration_destination, item_3080) SELECT ?, 1, ?, ?, m.space_mgmt_technique, "
                   "m.auto_migrate_days, m.backup_before_migration, m.migration_destination, "
                   "m.item_3080 "
                   "FROM management_classes m JOIN policy_domains d ON d.domain_id = m.domain_id "
                   "AND m.name = d.default_class WHERE d.domain_id = 1");
    done = s.bind(1, number).text(2, name).text(3, "class " + name).step() == SQLITE_DONE &&
           sqlite3_changes(db) == 1;
  }
  if (done && backupDest != nullptr) done = copyGroup(db, number, 1, backupDest);
  if (done && archiveDest != nullptr) done = copyGroup(db, number, 2, archiveDest);
  if (!done) {
    // Read before the rollback, which would replace the connection's last error.
    if (error->empty()) *error = sqlite3_errmsg(db);
    run(db, "ROLLBACK", error);
    return kCatFailed;
  }
  return run(db, "COMMIT", error) ? kCatOk : kCatFailed;
}

}  // namespace server
