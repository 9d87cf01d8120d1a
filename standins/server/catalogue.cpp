/*
 * Keeps the server's nodes, policy, option sets, file spaces and proxy grants in one SQLite
 * database. Catalogue::open makes or upgrades the tables before it hands the object out. Reads
 * such as findNode take the mutex and query directly. Changes, apart from the last access time,
 * are steps run by runInTransaction, which holds the mutex, passes each step a CatalogueWriter and
 * rolls back at the first step that does not return kCatOk. CatalogueTxn collects such steps until
 * commit. The mutex is not recursive, so a step may only use helpers that do not lock, such as
 * nodeIdOf.
 */
#include "standins/server/catalogue.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "common/comm/crypto.h"
#include "common/core/secure_wipe.h"
#include "common/options/keyword_table.h"
#include "common/options/option_table.h"
#include "standins/server/data_dir.h"
#include "standins/server/server_log.h"
#include "standins/server/sqlite_stmt.h"
#include "standins/server/subfile_bases.h"

namespace server {

namespace {

using sqlite::exec;
using sqlite::Stmt;

// Version 1 of the tables. Times are seconds since 1970 (UTC), 0 for none;
// 64-bit unsigned figures are stored in INTEGER by their bit pattern.
constexpr const char* kSchemaV1 = R"sql(
CREATE TABLE schema_version (
  version INTEGER NOT NULL
);
CREATE TABLE policy_domains (
  domain_id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  active_policy_set TEXT NOT NULL,
  activated_at INTEGER NOT NULL,
  default_class TEXT NOT NULL,
  grace_class_number INTEGER NOT NULL,
  grace_backup_retention INTEGER NOT NULL,
  grace_archive_retention INTEGER NOT NULL
);
CREATE TABLE management_classes (
  class_number INTEGER PRIMARY KEY,
  domain_id INTEGER NOT NULL REFERENCES policy_domains(domain_id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  description TEXT NOT NULL,
  space_mgmt_technique INTEGER NOT NULL,
  auto_migrate_days INTEGER NOT NULL,
  backup_before_migration INTEGER NOT NULL,
  migration_destination TEXT NOT NULL,
  item_3080 INTEGER NOT NULL,
  UNIQUE (domain_id, name)
);
CREATE TABLE copy_groups (
  group_number INTEGER PRIMARY KEY,
  class_number INTEGER NOT NULL REFERENCES management_classes(class_number) ON DELETE CASCADE,
  kind INTEGER NOT NULL CHECK (kind IN (1, 2)),
  name TEXT NOT NULL,
  frequency INTEGER NOT NULL,
  versions_data_exists INTEGER NOT NULL,
  versions_data_deleted INTEGER NOT NULL,
  retain_extra_versions INTEGER NOT NULL,
  retain_only_version INTEGER NOT NULL,
  retain_versions INTEGER NOT NULL,
  serialization INTEGER NOT NULL,
  copy_mode INTEGER NOT NULL,
  destination TEXT NOT NULL,
  item_4120 INTEGER NOT NULL,
  nas_destination INTEGER NOT NULL,
  item_4140 INTEGER NOT NULL,
  item_4150 INTEGER NOT NULL,
  UNIQUE (class_number, kind)
);
CREATE TABLE nodes (
  node_id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  key_type INTEGER NOT NULL,
  password_key BLOB NOT NULL,
  password_expired INTEGER NOT NULL,
  domain_id INTEGER NOT NULL REFERENCES policy_domains(domain_id),
  contact TEXT NOT NULL,
  registered_at INTEGER NOT NULL,
  password_set_at INTEGER NOT NULL,
  last_access_at INTEGER NOT NULL,
  next_fs_id INTEGER NOT NULL
);
CREATE TABLE option_items (
  item_id INTEGER PRIMARY KEY AUTOINCREMENT,
  node_id INTEGER NOT NULL REFERENCES nodes(node_id) ON DELETE CASCADE,
  option_id INTEGER NOT NULL,
  forced INTEGER NOT NULL,
  value BLOB NOT NULL
);
CREATE TABLE file_spaces (
  node_id INTEGER NOT NULL REFERENCES nodes(node_id) ON DELETE CASCADE,
  fs_id INTEGER NOT NULL,
  name BLOB NOT NULL,
  fs_type BLOB NOT NULL,
  fs_info BLOB NOT NULL,
  dir_delimiter INTEGER NOT NULL,
  code_page INTEGER NOT NULL,
  occupancy INTEGER NOT NULL,
  capacity INTEGER NOT NULL,
  back_start_at INTEGER NOT NULL,
  back_complete_at INTEGER NOT NULL,
  incr_image_at INTEGER NOT NULL,
  deleted_at INTEGER NOT NULL,
  saved_timestamp_at INTEGER NOT NULL,
  rename_state INTEGER NOT NULL,
  max_path_length INTEGER NOT NULL,
  object_count INTEGER NOT NULL,
  registered_at INTEGER NOT NULL,
  PRIMARY KEY (node_id, fs_id),
  UNIQUE (node_id, name)
);
CREATE TABLE proxy_grants (
  target_node_id INTEGER NOT NULL REFERENCES nodes(node_id) ON DELETE CASCADE,
  agent_node_id INTEGER NOT NULL REFERENCES nodes(node_id) ON DELETE CASCADE,
  granted_at INTEGER NOT NULL,
  PRIMARY KEY (target_node_id, agent_node_id)
);
)sql";

// Version 2 adds the object store. Names (hl, ll, owner, description) are
// BLOBs, so that SQLite orders them byte for byte; each object belongs to a
// file space of its node. A client key lives in a table of its own so that a
// query of the objects never reads it.
constexpr const char* kSchemaV2 = R"sql(
CREATE TABLE object_ids (
  next_id INTEGER NOT NULL
);
CREATE TABLE objects (
  obj_id INTEGER PRIMARY KEY,
  node_id INTEGER NOT NULL REFERENCES nodes(node_id) ON DELETE CASCADE,
  fs_id INTEGER NOT NULL,
  repository INTEGER NOT NULL CHECK (repository IN (10, 11)),
  obj_type INTEGER NOT NULL,
  hl BLOB NOT NULL,
  ll BLOB NOT NULL,
  owner BLOB NOT NULL,
  description BLOB NOT NULL,
  mgmt_class INTEGER NOT NULL,
  copy_group INTEGER NOT NULL,
  state INTEGER NOT NULL CHECK (state IN (1, 2)),
  inserted_at INTEGER NOT NULL,
  inactivated_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  obj_info BLOB NOT NULL,
  size_estimate INTEGER NOT NULL,
  data_length INTEGER NOT NULL,
  has_data INTEGER NOT NULL,
  volume INTEGER NOT NULL,
  sequence INTEGER NOT NULL,
  media_class INTEGER NOT NULL,
  group_type INTEGER NOT NULL,
  group_obj_id INTEGER NOT NULL,
  group_leader INTEGER NOT NULL,
  client_data_header BLOB NOT NULL,
  event_at INTEGER NOT NULL DEFAULT 0,
  held INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX objects_by_name ON objects (node_id, repository, hl, ll, obj_id);
CREATE TABLE object_keys (
  obj_id INTEGER PRIMARY KEY REFERENCES objects(obj_id) ON DELETE CASCADE,
  client_key BLOB NOT NULL
);
CREATE TABLE object_groups (
  leader_id INTEGER NOT NULL REFERENCES objects(obj_id) ON DELETE CASCADE,
  member_id INTEGER NOT NULL REFERENCES objects(obj_id) ON DELETE CASCADE,
  group_type INTEGER NOT NULL,
  PRIMARY KEY (leader_id, member_id)
);
CREATE TABLE restart_records (
  restart_id INTEGER PRIMARY KEY AUTOINCREMENT,
  node_id INTEGER NOT NULL REFERENCES nodes(node_id) ON DELETE CASCADE,
  fs_id INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  state INTEGER NOT NULL,
  last_obj_id INTEGER NOT NULL,
  request BLOB NOT NULL
);
CREATE TABLE events (
  event_id INTEGER PRIMARY KEY AUTOINCREMENT,
  node_id INTEGER NOT NULL,
  node_name TEXT NOT NULL,
  received_at INTEGER NOT NULL,
  event_num INTEGER NOT NULL,
  severity INTEGER NOT NULL,
  text BLOB NOT NULL
);
)sql";

// The order is a contract with readFileSpace, which reads by position: fs_id is column 0 and
// registered_at column 16. A column added in the middle shifts all the indexes after it.
constexpr const char* kFileSpaceColumns =
    "fs_id, name, fs_type, fs_info, dir_delimiter, code_page, occupancy, capacity, back_start_at, "
    "back_complete_at, incr_image_at, deleted_at, saved_timestamp_at, rename_state, "
    "max_path_length, object_count, registered_at";

// Read by position in readNode. The aliases are part of the contract too: a query has to name
// nodes n and policy_domains d, since column 5 is the domain's name and not its id.
constexpr const char* kNodeColumns =
    "n.node_id, n.name, n.key_type, n.password_key, n.password_expired, d.name, n.contact, "
    "n.registered_at, n.password_set_at, n.last_access_at";

// Expects a statement that stands on a row selected with kFileSpaceColumns. The casts undo the way
// the figures were stored: an occupancy above INT64_MAX lies in the table as a negative number and
// becomes the same unsigned value again here.
void readFileSpace(Stmt& s, FileSpaceRecord* fs) {
  fs->fsId = static_cast<uint32_t>(s.i64(0));
  fs->name = s.str(1);
  fs->type = s.str(2);
  fs->info = s.str(3);
  fs->dirDelimiter = static_cast<uint8_t>(s.i64(4));
  fs->codePage = static_cast<uint16_t>(s.i64(5));
  fs->occupancy = static_cast<uint64_t>(s.i64(6));
  fs->capacity = static_cast<uint64_t>(s.i64(7));
  fs->backStartAt = s.i64(8);
  fs->backCompleteAt = s.i64(9);
  fs->incrImageAt = s.i64(10);
  fs->deletedAt = s.i64(11);
  fs->savedTimeStampAt = s.i64(12);
  fs->renameState = static_cast<uint8_t>(s.i64(13));
  fs->maxPathLength = static_cast<uint32_t>(s.i64(14));
  fs->objectCount = static_cast<uint32_t>(s.i64(15));
  fs->registeredAt = s.i64(16);
}

// Expects a row selected with kNodeColumns. It overwrites each field it reads, so a record can be
// used again for another node.
void readNode(Stmt& s, NodeRecord* node) {
  node->nodeId = s.i64(0);
  node->name = s.str(1);
  node->keyType = static_cast<uint8_t>(s.i64(2));
  int size = 0;
  const void* key = s.raw(3, &size);
  // Clears the key the record held before, so that no bytes of it stay behind a stored blob
  // shorter than the field.
  core::secureWipe(node->key, sizeof node->key);
  // SQLite gives a null pointer for an empty blob. The copy is cut at kNodeKeyLength, so a longer
  // blob cannot run past the field.
  if (key != nullptr)
    memcpy(node->key, key, size < static_cast<int>(kNodeKeyLength) ? size : kNodeKeyLength);
  node->passwordExpired = s.i64(4) != 0;
  node->domainName = s.str(5);
  node->contact = s.str(6);
  node->registeredAt = s.i64(7);
  node->passwordSetAt = s.i64(8);
  node->lastAccessAt = s.i64(9);
}

// Checks lengths only. An empty name passes here, because an update may leave the name out;
// addFileSpace and updateFileSpace test for it where a name is needed.
bool fileSpaceFieldsValid(const FileSpaceRecord& fs) {
  return fs.name.size() <= kMaxFileSpaceNameLength && fs.type.size() <= kMaxFileSpaceTypeLength &&
         fs.info.size() <= kMaxFileSpaceInfoLength;
}

// A password kept by a staged step until the transaction is dropped.
std::shared_ptr<std::string> keepSecret(std::string&& password) {
  // The deleter runs once, when the last copy of the pointer goes, and wipes the text before its
  // memory is freed. Steps copy the pointer and not the string, so the copies a std::function
  // makes do not multiply the password.
  auto kept =
      std::shared_ptr<std::string>(new std::string(std::move(password)), [](std::string* s) {
        core::secureWipe(s->data(), s->size());
        delete s;
      });
  return kept;
}

}  // namespace

// To be used together with readFileSpaceRow: the query must select these columns first and in this
// order, because the reader counts from column 0.
const char* fileSpaceColumns() { return kFileSpaceColumns; }
void readFileSpaceRow(Stmt& s, FileSpaceRecord* fs) { readFileSpace(s, fs); }

// Returns string literals, so the caller frees nothing. A number outside the list gets a text too,
// never null.
const char* catRcText(int rc) {
  switch (rc) {
    case kCatOk:
      return "done";
    case kCatNotFound:
      return "not found";
    case kCatExists:
      return "already exists";
    case kCatInvalid:
      return "not valid";
    case kCatFailed:
      return "the catalogue could not be updated";
    default:
      return "unknown result";
  }
}

// Wipes the derived password key, so a record on the stack, as in checkPassword, leaves none
// behind on any return path.
NodeRecord::~NodeRecord() { core::secureWipe(key, sizeof key); }

// ---- Opening ---------------------------------------------------------------

std::unique_ptr<Catalogue> Catalogue::open(const std::string& dataDir, std::string* error) {
  // The file is made (mode 0600, no link followed) before SQLite sees it;
  // SQLite gives its journal files the database file's mode.
  int fd = dataDirOpenFile(dataDir, kCatalogueFileName, O_RDWR, error);
  if (fd < 0) return nullptr;
  // Only the file's existence was needed. It is closed before SQLite opens the path, because on
  // POSIX closing any descriptor of a file drops the locks the process holds on it. A new file is
  // empty, which SQLite takes for a database without tables.
  close(fd);

  std::string path = dataDirPath(dataDir, kCatalogueFileName);
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is an error, so SQLite never makes the database
  // itself with a mode of its own choosing.
  int rc = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
                           nullptr);
  if (rc != SQLITE_OK) {
    *error = "cannot open " + path + ": " + (db != nullptr ? sqlite3_errmsg(db) : "no memory");
    // SQLite usually hands back a handle even when opening fails, and that handle has to be
    // closed. Closing a null one does nothing. The message is taken from it first.
    sqlite3_close(db);
    return nullptr;
  }
  // Another connection may hold the write lock; statements then wait up to this long before they
  // report that the database is busy.
  sqlite3_busy_timeout(db, kCatalogueBusyTimeoutMs);
  // Results stay primary codes, so a constraint failure comes back as plain SQLITE_CONSTRAINT and
  // not as one of its extended forms.
  sqlite3_extended_result_codes(db, 0);
  // From here the object owns the connection: the failure return below closes it through the
  // destructor.
  std::unique_ptr<Catalogue> catalogue(new Catalogue(db, dataDir));
  std::string why;
  if (!exec(db, "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;",
            &why) ||
      catalogue->createSchema(&why) != kCatOk) {
    *error = path + ": " + why;
    return nullptr;
  }
  return catalogue;
}

Catalogue::Catalogue(sqlite3* db, std::string dir)
    : db(db), statementCache(std::make_unique<sqlite::StmtCache>()), dataDir(std::move(dir)) {}

Catalogue::~Catalogue() {
  // A connection with statements left does not close.
  statementCache->clear();
  sqlite3_close(db);
}

// Runs SQLite's quick_check and reads its first row only: a sound database answers with the single
// row "ok", a damaged one with a description of a problem. That text, or SQLite's own error when
// no row came, goes to *why.
int Catalogue::checkIntegrity(std::string* why) {
  std::lock_guard<std::mutex> guard(lock);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr) != SQLITE_OK) {
    *why = sqlite3_errmsg(db);
    return kCatFailed;
  }
  int rc = sqlite3_step(stmt);
  std::string first;
  if (rc == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    first = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  } else {
    // Taken before the finalize below, while the message still belongs to this step.
    first = sqlite3_errmsg(db);
  }
  sqlite3_finalize(stmt);
  if (rc == SQLITE_ROW && first == "ok") return kCatOk;
  *why = first.empty() ? "no answer" : first;
  return kCatFailed;
}

// Replaces the wait that open set for the whole connection. Zero or less makes a busy database
// fail at once.
void Catalogue::setBusyTimeoutForTests(int milliseconds) {
  std::lock_guard<std::mutex> guard(lock);
  sqlite3_busy_timeout(db, milliseconds);
}

// Brings the file to the current schema in one transaction. The version found decides: no
// schema_version table means a new catalogue, 1 and the current version are upgraded in place, and
// other versions are refused. Every path ends in COMMIT or ROLLBACK, so the connection is not left
// inside a transaction.
int Catalogue::createSchema(std::string* error) {
  std::lock_guard<std::mutex> guard(lock);
  // IMMEDIATE takes the write lock before the version is read. Two processes that open a new file
  // together therefore cannot both find it empty and both create the tables.
  if (!exec(db, "BEGIN IMMEDIATE", error)) return kCatFailed;
  int version = 0;
  {
    // The table list is asked first, because a SELECT on a schema_version table that does not
    // exist could not even be prepared.
    Stmt has(db,
             "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'");
    if (has.step() != SQLITE_ROW) {
      *error = sqlite3_errmsg(db);
      exec(db, "ROLLBACK", nullptr);
      return kCatFailed;
    }
    if (has.i64(0) != 0) {
      Stmt v(db, "SELECT version FROM schema_version");
      if (v.step() == SQLITE_ROW) version = static_cast<int>(v.i64(0));
      // The table is there but holds no usable version. Going on with 0 would take the file for a
      // new one and run the CREATE TABLE statements over what it holds.
      if (version == 0) {
        *error = "the catalogue has no schema version";
        exec(db, "ROLLBACK", nullptr);
        return kCatFailed;
      }
    }
  }
  if (version == 1) {
    // Version 1 lacks the object store: its tables join in place, in the
    // same transaction that moves the version on.
    bool done = addObjectTables(error);
    if (done) {
      // No WHERE clause is needed, as the table holds a single row. addObjectTables has also added
      // the columns and indexes that the current version expects, so one pass brings version 1 all
      // the way up.
      Stmt s(db, "UPDATE schema_version SET version = ?");
      done = s.bind(1, kCatalogueSchemaVersion).step() == SQLITE_DONE;
    }
    if (done) done = exec(db, "COMMIT", error);
    if (!done) {
      if (error->empty()) *error = sqlite3_errmsg(db);
      exec(db, "ROLLBACK", nullptr);
      return kCatFailed;
    }
    return kCatOk;
  }
  if (version == kCatalogueSchemaVersion) {
    // A catalogue of this version made before the copy groups learnt
    // retention by event gains its two columns, defaults keeping what it did.
    bool done = addRetentionByEvent(error) && addQueryIndexes(error) && exec(db, "COMMIT", error);
    if (!done) {
      if (error->empty()) *error = sqlite3_errmsg(db);
      exec(db, "ROLLBACK", nullptr);
      return kCatFailed;
    }
    return kCatOk;
  }
  // A version with no upgrade path here. Nothing has been written so far, so the rollback only
  // gives up the write lock, and the file stays as it was.
  if (version != 0) {
    exec(db, "ROLLBACK", nullptr);
    if (version != kCatalogueSchemaVersion) {
      *error = "the catalogue has schema version " + std::to_string(version) + ", this program " +
               std::to_string(kCatalogueSchemaVersion);
      return kCatFailed;
    }
    return kCatOk;
  }

  // Version 0: a new catalogue. The tables and the default policy are made in the transaction
  // begun above. Each step below runs only if done is still true, so the first failure skips the
  // rest and leads to the rollback at the end.
  int64_t t = now();
  bool done = exec(db, kSchemaV1, error) && addObjectTables(error);
  if (done) {
    Stmt s(db, "INSERT INTO schema_version (version) VALUES (?)");
    done = s.bind(1, kCatalogueSchemaVersion).step() == SQLITE_DONE;
  }
  if (done) {
    // The domain gets the fixed id 1, which the class below names as a literal. It has to be
    // inserted first, because the foreign key of management_classes is checked as soon as the
    // class is inserted.
    Stmt s(db,
           "INSERT INTO policy_domains (domain_id, name, active_policy_set, activated_at, "
           "default_class, grace_class_number, grace_backup_retention, grace_archive_retention) "
           "VALUES (1, ?, ?, ?, ?, ?, ?, ?)");
    done = s.text(1, kDefaultDomainName)
               .text(2, kDefaultPolicySetName)
               .bind(3, t)
               .text(4, kDefaultClassName)
               .bind(5, kGracePeriodClassNumber)
               .bind(6, kGraceBackupRetention)
               .bind(7, kGraceArchiveRetention)
               .step() == SQLITE_DONE;
  }
  if (done) {
    // The domain's default_class and this name come from the same constant. policySet finds the
    // default class by comparing the two, so they have to stay equal.
    Stmt s(db,
           "INSERT INTO management_classes (class_number, domain_id, name, description, "
           "space_mgmt_technique, auto_migrate_days, backup_before_migration, "
           "migration_destination, item_3080) VALUES (?, 1, ?, ?, ?, ?, ?, ?, 0)");
    done = s.bind(1, kDefaultClassNumber)
               .text(2, kDefaultClassName)
               .text(3, kDefaultClassDescription)
               .bind(4, kDefaultSpaceMgmtTechnique)
               .bind(5, kDefaultAutoMigrateDays)
               .bind(6, kDefaultBackupBeforeMigration)
               .text(7, kDefaultMigrationDestination)
               .step() == SQLITE_DONE;
  }
  // Shared by both default groups: 13 parameters, then zeros for the last four columns named.
  // retain_init and retain_min are not named, so they take the column defaults that
  // addRetentionByEvent set.
  const char* groupSql =
      "INSERT INTO copy_groups (group_number, class_number, kind, name, frequency, "
      "versions_data_exists, versions_data_deleted, retain_extra_versions, retain_only_version, "
      "retain_versions, serialization, copy_mode, destination, item_4120, nas_destination, "
      "item_4140, item_4150) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, 0, 0)";
  // Kind 1 is the backup group, as policySet reads it. Its retention lies in parameters 6 to 9,
  // the version counts and days; retain_versions, parameter 10, is 0.
  if (done) {
    Stmt s(db, groupSql);
    done = s.bind(1, kDefaultBackupGroupNumber)
               .bind(2, kDefaultClassNumber)
               .bind(3, 1)
               .text(4, kDefaultCopyGroupName)
               .bind(5, kDefaultBackupFrequency)
               .bind(6, kDefaultVersionsDataExists)
               .bind(7, kDefaultVersionsDataDeleted)
               .bind(8, kDefaultRetainExtraVersions)
               .bind(9, kDefaultRetainOnlyVersion)
               .bind(10, 0)
               .bind(11, kDefaultCopySerialization)
               .bind(12, kDefaultBackupCopyMode)
               .text(13, kDefaultBackupDestination)
               .step() == SQLITE_DONE;
  }
  // Kind 2, the archive group, is the reverse: the four version figures are 0 and retain_versions
  // carries the retention. The table allows one group of each kind per class.
  if (done) {
    Stmt s(db, groupSql);
    done = s.bind(1, kDefaultArchiveGroupNumber)
               .bind(2, kDefaultClassNumber)
               .bind(3, 2)
               .text(4, kDefaultCopyGroupName)
               .bind(5, kDefaultArchiveFrequency)
               .bind(6, 0)
               .bind(7, 0)
               .bind(8, 0)
               .bind(9, 0)
               .bind(10, kDefaultArchiveRetainVersions)
               .bind(11, kDefaultCopySerialization)
               .bind(12, kDefaultArchiveCopyMode)
               .text(13, kDefaultArchiveDestination)
               .step() == SQLITE_DONE;
  }
  if (done) done = exec(db, "COMMIT", error);
  if (!done) {
    // exec fills in *error itself, while a failed Stmt leaves it empty. The message has to be
    // fetched before ROLLBACK, which replaces the connection's last error with its own result.
    if (error->empty()) *error = sqlite3_errmsg(db);
    exec(db, "ROLLBACK", nullptr);
    return kCatFailed;
  }
  return kCatOk;
}

// Runs inside createSchema's transaction, for a new catalogue and for one of version 1. The object
// tables must not exist yet, since the script creates them without IF NOT EXISTS. On a false
// return *error may be empty, which the caller makes good.
bool Catalogue::addObjectTables(std::string* error) {
  if (!exec(db, kSchemaV2, error) || !addRetentionByEvent(error) || !addQueryIndexes(error))
    return false;
  // The one row of object_ids: the first id to be given to an object.
  Stmt s(db, "INSERT INTO object_ids (next_id) VALUES (?)");
  return s.bind(1, static_cast<int64_t>(kFirstObjectId)).step() == SQLITE_DONE;
}

// Can run at each opening: an index that is already in its present form is left alone. It relies
// on the caller's transaction, so a dropped index and its replacement take effect together or not
// at all.
bool Catalogue::addQueryIndexes(std::string* error) {
  // A file space's objects by kind and name: a query for files finds the
  // deltas among them in name order. A catalogue whose index keyed the bare
  // type gets it anew.
  bool bareType = false;
  {
    // SQLite keeps the text of the CREATE INDEX statement. An index whose text holds no CASE is
    // taken for the old form on the bare type; no row at all means there is nothing to drop.
    Stmt old(db, "SELECT sql FROM sqlite_master WHERE type = 'index' AND name = 'objects_by_fs'");
    int step = old.step();
    if (step != SQLITE_ROW && step != SQLITE_DONE) {
      *error = sqlite3_errmsg(db);
      return false;
    }
    bareType = step == SQLITE_ROW && old.str(0).find("CASE") == std::string::npos;
  }
  // The query above has ended with its block. SQLite refuses to drop an index while a SELECT on
  // the same connection is still running.
  if (bareType && !exec(db, "DROP INDEX objects_by_fs", error)) return false;
  // SQLite uses an index on an expression only for queries that write the same expression.
  // VLT_FILE_KIND therefore comes from the shared macro and is not spelled out here.
  if (!exec(db,
            "CREATE INDEX IF NOT EXISTS objects_by_fs ON objects (node_id, fs_id, repository, "
            VLT_FILE_KIND ", hl, ll)",
            error))
    return false;
  // The groups of a member are looked up by the member for every enhanced
  // backup answer that names a group.
  return exec(db, "CREATE INDEX IF NOT EXISTS object_groups_by_member ON object_groups (member_id)",
              error);
}

// Adds the two columns once. SQLite has no ADD COLUMN IF NOT EXISTS, so the presence of
// retain_init stands for both; they are added in the same transaction and cannot come apart.
bool Catalogue::addRetentionByEvent(std::string* error) {
  Stmt has(db, "SELECT count(*) FROM pragma_table_info('copy_groups') WHERE name = 'retain_init'");
  if (has.step() != SQLITE_ROW) {
    *error = sqlite3_errmsg(db);
    return false;
  }
  if (has.i64(0) != 0) return true;
  // A NOT NULL column can only be added to a table with a default that is not null. Rows already
  // there then read as that default.
  std::string sql = "ALTER TABLE copy_groups ADD COLUMN retain_init INTEGER NOT NULL DEFAULT " +
                    std::to_string(kRetainInitCreation) +
                    "; ALTER TABLE copy_groups ADD COLUMN retain_min INTEGER NOT NULL DEFAULT " +
                    std::to_string(kDefaultArchiveRetainMin) + ";";
  return exec(db, sql.c_str(), error);
}

// A fixedNow other than 0 replaces the system clock, so 0 cannot itself be used as a fixed time.
int64_t Catalogue::now() const {
  return fixedNow != 0 ? fixedNow : static_cast<int64_t>(time(nullptr));
}

// Logs SQLite's last message and returns kCatFailed, so that a caller can write it as its return
// statement. Call it before any other SQLite call on the connection, a ROLLBACK included, because
// that would replace the message.
int Catalogue::failed(const char* what) {
  if (serverLog != nullptr) serverLog->write("catalogue: %s failed: %s", what, sqlite3_errmsg(db));
  return kCatFailed;
}

// Gives -1 when the version cannot be read, which no stored version equals.
int Catalogue::schemaVersion() {
  std::lock_guard<std::mutex> guard(lock);
  Stmt s(db, "SELECT version FROM schema_version");
  if (s.step() != SQLITE_ROW) return -1;
  return static_cast<int>(s.i64(0));
}

// ---- Transactions ------------------------------------------------------------

sqlite3* CatalogueWriter::database() const { return catalogue->db; }

// The cache is shared by the whole connection and is emptied only when the catalogue closes. The
// writer's steps run with the mutex held, and that keeps other threads off it.
sqlite::StmtCache& CatalogueWriter::statements() const { return *catalogue->statementCache; }

std::string Catalogue::databasePath() const { return dataDirPath(dataDir, kCatalogueFileName); }

// Holds the mutex for as long as f runs and passes its result on. f must not call a Catalogue
// method that locks, such as findNode or runOne: the thread would wait for itself. No transaction
// is begun, so each statement commits by itself unless f begins one.
int Catalogue::withDatabase(const std::function<int(sqlite3*)>& f) {
  std::lock_guard<std::mutex> guard(lock);
  return f(db);
}

// A transaction of a single step, whose index on failure is of no interest. The step has finished
// when this returns, so callers' lambdas may capture their arguments by reference.
int Catalogue::runOne(const std::function<int(CatalogueWriter&)>& step) {
  std::vector<std::function<int(CatalogueWriter&)>> steps{step};
  return runInTransaction(steps, nullptr);
}

// Runs the steps in order, all or nothing. If the second of three returns kCatExists, the first is
// undone, *failedStep is 1 and kCatExists is returned. A failed COMMIT gives 3, the number of
// steps. When the transaction cannot begin, *failedStep keeps its old value, so callers should set
// it beforehand.
int Catalogue::runInTransaction(const std::vector<std::function<int(CatalogueWriter&)>>& steps,
                                size_t* failedStep) {
  std::lock_guard<std::mutex> guard(lock);
  // BEGIN and COMMIT come from the statement cache, as they run for every change. The temporary
  // Stmt ends with the expression, before any step runs.
  auto run = [this](const char* sql) {
    return Stmt(*statementCache, db, sql).step() == SQLITE_DONE;
  };
  // The write lock is taken here and not at the first write. What a step reads, such as a free
  // name or the next id, therefore still holds when it writes, and a busy database shows before
  // any step has run.
  if (!run("BEGIN IMMEDIATE")) return failed("beginning a transaction");
  // One reading of the clock for the whole transaction: rows written by different steps carry the
  // same time.
  CatalogueWriter writer(this, now());
  for (size_t i = 0; i < steps.size(); ++i) {
    int rc = steps[i](writer);
    if (rc != kCatOk) {
      // The step's own result is returned, not that of the rollback. Results such as kCatNotFound
      // also end the transaction, even if the step had written nothing.
      exec(db, "ROLLBACK", nullptr);
      if (failedStep != nullptr) *failedStep = i;
      return rc;
    }
  }
  if (!run("COMMIT")) {
    // Logged first, while SQLite's message is still that of the COMMIT. A COMMIT that fails
    // because the database is busy leaves the transaction open, and the next BEGIN would then
    // fail; the rollback ends it.
    int rc = failed("committing a transaction");
    exec(db, "ROLLBACK", nullptr);
    if (failedStep != nullptr) *failedStep = steps.size();
    return rc;
  }
  return kCatOk;
}

// Nothing reaches the database yet: the name, the contact and the password are checked when commit
// runs the step. The step and secrets share one copy of the password, which is wiped when both
// have let go of it. The new node's id is not reported.
void CatalogueTxn::registerNode(const std::string& name, std::string password, bool expired,
                                const std::string& contact) {
  auto kept = keepSecret(std::move(password));
  secrets.push_back(kept);
  stage([name, kept, expired, contact](CatalogueWriter& w) {
    return w.registerNode(name, kept->data(), kept->size(), expired, contact, nullptr);
  });
}

// Stages the change by node id. A node that has gone by the time of the commit makes the step
// return kCatNotFound, and with it the whole transaction fails.
void CatalogueTxn::setPassword(int64_t nodeId, std::string password, bool expired) {
  auto kept = keepSecret(std::move(password));
  secrets.push_back(kept);
  stage([nodeId, kept, expired](CatalogueWriter& w) {
    return w.setPassword(nodeId, kept->data(), kept->size(), expired);
  });
}

// The record is captured by value, so the caller may change or drop its own before the commit. The
// id the file space receives is not passed back.
void CatalogueTxn::addFileSpace(int64_t nodeId, const FileSpaceRecord& fs) {
  stage([nodeId, fs](CatalogueWriter& w) { return w.addFileSpace(nodeId, fs, nullptr); });
}

// The times that actionVector asks for are those of the commit, not of this call, since the writer
// takes them from the transaction's clock.
void CatalogueTxn::updateFileSpace(int64_t nodeId, uint32_t fsId, uint16_t actionVector,
                                   const FileSpaceRecord& fields) {
  stage([nodeId, fsId, actionVector, fields](CatalogueWriter& w) {
    return w.updateFileSpace(nodeId, fsId, actionVector, fields);
  });
}

// Steps run in the order they were staged: a deletion staged before an addition of the same name
// frees that name for it.
void CatalogueTxn::deleteFileSpace(int64_t nodeId, uint32_t fsId) {
  stage([nodeId, fsId](CatalogueWriter& w) { return w.deleteFileSpace(nodeId, fsId); });
}

// With no steps it returns kCatOk without touching the database, and *failedStep is not set. The
// staged steps are dropped on success and on failure alike, so a failed commit cannot be tried
// again by a second call; the steps have to be staged anew.
int CatalogueTxn::commit(size_t* failedStep) {
  int rc = steps.empty() ? kCatOk : owner.runInTransaction(steps, failedStep);
  rollback();
  return rc;
}

// Only forgets what was staged, as the database is not touched before commit. Both lists must be
// cleared: each holds a reference to a password, and the wipe comes with the last one.
void CatalogueTxn::rollback() {
  steps.clear();
  secrets.clear();
}

// A transaction dropped without commit changes nothing, and its passwords are wiped.
CatalogueTxn::~CatalogueTxn() { rollback(); }

// ---- Writes ----------------------------------------------------------------

int CatalogueWriter::registerNode(const std::string& name, const char* password,
                                  size_t passwordLength, bool expired, const std::string& contact,
                                  int64_t* nodeId) {
  // From here only the upper-cased form is used. "beta" and "BETA" are the same node to the lookup
  // and to the UNIQUE column.
  std::string stored;
  if (Catalogue::normaliseNodeName(name, &stored) != kCatOk) return kCatInvalid;
  if (contact.size() > kMaxContactLength) return kCatInvalid;
  uint8_t key[kNodeKeyLength];
  // Every refusal of the password, whatever its cause, comes back as kCatInvalid. From here on key
  // holds secret bytes, so each return path below wipes it.
  if (Catalogue::deriveNodeKey(password, passwordLength, key) != kCatOk) return kCatInvalid;
  sqlite3* db = catalogue->db;
  {
    // Asked beforehand so that a duplicate gives kCatExists. Left to the UNIQUE constraint, it
    // would come back from the INSERT as an error like any other, that is kCatFailed.
    Stmt s(db, "SELECT 1 FROM nodes WHERE name = ?");
    int rc = s.text(1, stored).step();
    if (rc == SQLITE_ROW) {
      core::secureWipe(key, sizeof key);
      return kCatExists;
    }
    if (rc != SQLITE_DONE) {
      core::secureWipe(key, sizeof key);
      return catalogue->failed("looking up a node");
    }
  }
  // The SELECT supplies the id of the default domain, found by its name in parameter 8. The
  // literals start the node with no sign-on (0) and with 1 as its first file-space id.
  Stmt s(db,
         "INSERT INTO nodes (name, key_type, password_key, password_expired, domain_id, contact, "
         "registered_at, password_set_at, last_access_at, next_fs_id) "
         "SELECT ?, ?, ?, ?, domain_id, ?, ?, ?, 0, 1 FROM policy_domains WHERE name = ?");
  int rc = s.text(1, stored)
               .bind(2, kNodeKeyTypeDes)
               .blob(3, key, sizeof key)
               .bind(4, expired ? 1 : 0)
               .text(5, contact)
               .bind(6, nowSeconds)
               .bind(7, nowSeconds)
               .text(8, kDefaultDomainName)
               .step();
  core::secureWipe(key, sizeof key);
  // If the default domain is missing, the SELECT yields no row and the INSERT still ends in
  // SQLITE_DONE, having added nothing. The change count catches that case.
  if (rc != SQLITE_DONE || sqlite3_changes(db) != 1) return catalogue->failed("registering a node");
  // node_id is the table's INTEGER PRIMARY KEY, so it is the rowid SQLite reports. AUTOINCREMENT
  // keeps the id of a removed node from being given out again.
  if (nodeId != nullptr) *nodeId = sqlite3_last_insert_rowid(db);
  return kCatOk;
}

// Derives the key before it looks for the node, so a bad password gives kCatInvalid even for an id
// that does not exist.
int CatalogueWriter::setPassword(int64_t nodeId, const char* password, size_t passwordLength,
                                 bool expired) {
  uint8_t key[kNodeKeyLength];
  if (Catalogue::deriveNodeKey(password, passwordLength, key) != kCatOk) return kCatInvalid;
  Stmt s(catalogue->db,
         "UPDATE nodes SET key_type = ?, password_key = ?, password_expired = ?, "
         "password_set_at = ? WHERE node_id = ?");
  int rc = s.bind(1, kNodeKeyTypeDes)
               .blob(2, key, sizeof key)
               .bind(3, expired ? 1 : 0)
               .bind(4, nowSeconds)
               .bind(5, nodeId)
               .step();
  core::secureWipe(key, sizeof key);
  if (rc != SQLITE_DONE) return catalogue->failed("setting a password");
  // SQLite counts the rows matched, changed or not: setting the same password again still counts
  // 1, and 0 means there is no such node.
  return sqlite3_changes(catalogue->db) == 1 ? kCatOk : kCatNotFound;
}

// Stores the time it is given, not the writer's own clock. It uses a plain statement and begins no
// transaction, so it works inside a step and also on its own, as Catalogue::setLastAccess calls
// it.
int CatalogueWriter::setLastAccess(int64_t nodeId, int64_t when) {
  Stmt s(catalogue->db, "UPDATE nodes SET last_access_at = ? WHERE node_id = ?");
  if (s.bind(1, when).bind(2, nodeId).step() != SQLITE_DONE)
    return catalogue->failed("recording a sign-on");
  return sqlite3_changes(catalogue->db) == 1 ? kCatOk : kCatNotFound;
}

// Ids are counted per node in next_fs_id. A new node's first file space gets 1 and moves the
// counter to 2; if that space is deleted, the next one still gets 2, so an old id never points to
// a new file space.
int CatalogueWriter::addFileSpace(int64_t nodeId, const FileSpaceRecord& fs, uint32_t* fsId) {
  if (fs.name.empty() || !fileSpaceFieldsValid(fs)) return kCatInvalid;
  sqlite3* db = catalogue->db;
  int64_t id = 0;
  {
    Stmt s(db, "SELECT next_fs_id FROM nodes WHERE node_id = ?");
    int rc = s.bind(1, nodeId).step();
    if (rc == SQLITE_DONE) return kCatNotFound;
    if (rc != SQLITE_ROW) return catalogue->failed("reading a node's next file-space id");
    id = s.i64(0);
  }
  // Ids travel as uint32_t, and 0 is not given out. The last possible id is 4294967295; after it
  // the counter stands one higher and further file spaces are refused.
  if (id < 1 || id > static_cast<int64_t>(UINT32_MAX)) return kCatInvalid;
  {
    // The name is bound as a blob because the column holds blobs, and in SQLite a text value never
    // equals a blob. The comparison is byte for byte, so unlike node names these keep their case.
    Stmt s(db, "SELECT 1 FROM file_spaces WHERE node_id = ? AND name = ?");
    int rc = s.bind(1, nodeId).blob(2, fs.name).step();
    if (rc == SQLITE_ROW) return kCatExists;
    if (rc != SQLITE_DONE) return catalogue->failed("looking up a file space");
  }
  {
    // Of the caller's record only the name, type, info, delimiter, code page, occupancy and
    // capacity are used. The backup times, rename state, path length and object count start at 0,
    // and registered_at is the transaction's time.
    Stmt s(db,
           "INSERT INTO file_spaces (node_id, fs_id, name, fs_type, fs_info, dir_delimiter, "
           "code_page, occupancy, capacity, back_start_at, back_complete_at, incr_image_at, "
           "deleted_at, saved_timestamp_at, rename_state, max_path_length, object_count, "
           "registered_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, 0, 0, 0, 0, 0, 0, ?)");
    int rc = s.bind(1, nodeId)
                 .bind(2, id)
                 .blob(3, fs.name)
                 .blob(4, fs.type)
                 .blob(5, fs.info)
                 .bind(6, fs.dirDelimiter)
                 .bind(7, fs.codePage)
                 .bind(8, static_cast<int64_t>(fs.occupancy))
                 .bind(9, static_cast<int64_t>(fs.capacity))
                 .bind(10, nowSeconds)
                 .step();
    if (rc != SQLITE_DONE) return catalogue->failed("adding a file space");
  }
  // Relies on the surrounding transaction: if this fails, the file space inserted above is rolled
  // back with it, so the row and the counter stay in step.
  Stmt s(db, "UPDATE nodes SET next_fs_id = ? WHERE node_id = ?");
  if (s.bind(1, id + 1).bind(2, nodeId).step() != SQLITE_DONE)
    return catalogue->failed("counting a node's file-space ids");
  if (fsId != nullptr) *fsId = static_cast<uint32_t>(id);
  return kCatOk;
}

// Reads the row, replaces the fields whose bits are set in actionVector and writes the row back.
// With only kFsUpdBackComplete set, back_complete_at becomes the transaction's time and the other
// columns are rewritten with the values just read. The transaction keeps another writer from
// changing the row in between.
int CatalogueWriter::updateFileSpace(int64_t nodeId, uint32_t fsId, uint16_t actionVector,
                                     const FileSpaceRecord& fields) {
  // All the lengths are checked, also of fields whose bits are not set: an overlong type is
  // refused even when only the name is to change.
  if (!fileSpaceFieldsValid(fields)) return kCatInvalid;
  if ((actionVector & kFsUpdName) != 0 && fields.name.empty()) return kCatInvalid;
  sqlite3* db = catalogue->db;
  FileSpaceRecord fs;
  {
    std::string sql = std::string("SELECT ") + kFileSpaceColumns +
                      " FROM file_spaces WHERE node_id = ? AND fs_id = ?";
    Stmt s(db, sql.c_str());
    int rc = s.bind(1, nodeId).bind(2, fsId).step();
    if (rc == SQLITE_DONE) return kCatNotFound;
    if (rc != SQLITE_ROW) return catalogue->failed("reading a file space");
    readFileSpace(s, &fs);
  }
  // An unchanged name skips the lookup, which would find this very file space and report
  // kCatExists.
  if ((actionVector & kFsUpdName) != 0 && fields.name != fs.name) {
    Stmt s(db, "SELECT 1 FROM file_spaces WHERE node_id = ? AND name = ?");
    int rc = s.bind(1, nodeId).blob(2, fields.name).step();
    if (rc == SQLITE_ROW) return kCatExists;
    if (rc != SQLITE_DONE) return catalogue->failed("looking up a file space");
    fs.name = fields.name;
  }
  if (actionVector & kFsUpdType) fs.type = fields.type;
  if (actionVector & kFsUpdInfo) fs.info = fields.info;
  // For the times the bit alone counts: the server's clock is used, and the times in fields are
  // ignored.
  if (actionVector & kFsUpdBackStart) fs.backStartAt = nowSeconds;
  if (actionVector & kFsUpdBackComplete) fs.backCompleteAt = nowSeconds;
  if (actionVector & kFsUpdOccupancy) fs.occupancy = fields.occupancy;
  if (actionVector & kFsUpdCapacity) fs.capacity = fields.capacity;
  if (actionVector & kFsUpdDelimiter) fs.dirDelimiter = fields.dirDelimiter;
  if (actionVector & FSUPD_INCRIMAGEDATE) fs.incrImageAt = nowSeconds;
  if (actionVector & kFsUpdRenameState) fs.renameState = fields.renameState;
  if (actionVector & FSUPD_SAVETIMESTAMP) fs.savedTimeStampAt = nowSeconds;
  if (actionVector & kFsUpdMaxPathLength) fs.maxPathLength = fields.maxPathLength;
  if (actionVector & kFsUpdObjectCount) fs.objectCount = fields.objectCount;
  // code_page, deleted_at and registered_at are not in the list, so no action vector changes them
  // here.
  Stmt s(db,
         "UPDATE file_spaces SET name = ?, fs_type = ?, fs_info = ?, dir_delimiter = ?, "
         "occupancy = ?, capacity = ?, back_start_at = ?, back_complete_at = ?, "
         "incr_image_at = ?, saved_timestamp_at = ?, rename_state = ?, max_path_length = ?, "
         "object_count = ? WHERE node_id = ? AND fs_id = ?");
  int rc = s.blob(1, fs.name)
               .blob(2, fs.type)
               .blob(3, fs.info)
               .bind(4, fs.dirDelimiter)
               .bind(5, static_cast<int64_t>(fs.occupancy))
               .bind(6, static_cast<int64_t>(fs.capacity))
               .bind(7, fs.backStartAt)
               .bind(8, fs.backCompleteAt)
               .bind(9, fs.incrImageAt)
               .bind(10, fs.savedTimeStampAt)
               .bind(11, fs.renameState)
               .bind(12, fs.maxPathLength)
               .bind(13, fs.objectCount)
               .bind(14, nodeId)
               .bind(15, fsId)
               .step();
  if (rc != SQLITE_DONE) return catalogue->failed("updating a file space");
  return kCatOk;
}

// The node's next_fs_id is left alone, so the freed id is not used again. No row deleted means the
// node has no such file space.
int CatalogueWriter::deleteFileSpace(int64_t nodeId, uint32_t fsId) {
  Stmt s(catalogue->db, "DELETE FROM file_spaces WHERE node_id = ? AND fs_id = ?");
  if (s.bind(1, nodeId).bind(2, fsId).step() != SQLITE_DONE)
    return catalogue->failed("deleting a file space");
  return sqlite3_changes(catalogue->db) == 1 ? kCatOk : kCatNotFound;
}

// ---- Nodes -----------------------------------------------------------------

int Catalogue::normaliseNodeName(const std::string& name, std::string* stored) {
  // Upper-cases ASCII letters only and leaves bytes from 0x80 up as they are, so the result does
  // not depend on the locale. *stored is written only on success. It needs no lock, as it touches
  // no member.
  if (name.empty() || name.size() > kMaxNodeNameLength) return kCatInvalid;
  std::string upper = name;
  for (char& c : upper) {
    // Where char is signed, bytes from 0x80 up are negative and would fall under the test for
    // control characters. As unsigned values they pass; a tab (0x09) or DEL (0x7F) is refused.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return kCatInvalid;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  *stored = std::move(upper);
  return kCatOk;
}

// Upper-cases the password and puts it through the cipher's key routine, so "Secret1" and
// "SECRET1" give the same key. key is written only when kCatOk is returned.
int Catalogue::deriveNodeKey(const char* password, size_t length, uint8_t key[kNodeKeyLength]) {
  // The upper bound also protects text below, which has room for exactly kMaxPasswordLength bytes
  // and no terminator.
  if (password == nullptr || length == 0 || length > kMaxPasswordLength) return kCatInvalid;
  unsigned char text[kMaxPasswordLength];
  for (size_t i = 0; i < length; ++i) {
    char c = password[i];
    // The length is passed explicitly, so a NUL inside the password would not end it; it is
    // refused. What was copied so far is wiped first.
    if (c == '\0') {
      core::secureWipe(text, sizeof text);
      return kCatInvalid;
    }
    text[i] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  // utEncKey writes the cipher's key size (8 for DES) into a zeroed buffer.
  unsigned char derived[16] = {};
  DESCrypt des;
  int rc = des.utEncKey(text, static_cast<uint32_t>(length), derived);
  core::secureWipe(text, sizeof text);
  if (rc == 0) memcpy(key, derived, kNodeKeyLength);
  core::secureWipe(derived, sizeof derived);
  return rc == 0 ? kCatOk : kCatFailed;
}

// Takes no lock, because it is called from steps whose transaction already holds it. A name that
// cannot be a node name gives kCatInvalid, a well-formed one that is not registered kCatNotFound.
int Catalogue::nodeIdOf(const std::string& name, int64_t* nodeId) {
  std::string stored;
  if (normaliseNodeName(name, &stored) != kCatOk) return kCatInvalid;
  Stmt s(db, "SELECT node_id FROM nodes WHERE name = ?");
  int rc = s.text(1, stored).step();
  if (rc == SQLITE_DONE) return kCatNotFound;
  if (rc != SQLITE_ROW) return failed("looking up a node");
  *nodeId = s.i64(0);
  return kCatOk;
}

// *nodeId is set before the COMMIT, so it counts only when the result is kCatOk. A null nodeId is
// allowed.
int Catalogue::registerNode(const std::string& name, const char* password, size_t passwordLength,
                            bool expired, const std::string& contact, int64_t* nodeId) {
  return runOne([&](CatalogueWriter& w) -> int {
    return w.registerNode(name, password, passwordLength, expired, contact, nodeId);
  });
}

int Catalogue::setPassword(const std::string& name, const char* password, size_t passwordLength,
                           bool expired) {
  // The lookup and the update share one transaction, so the node cannot be removed between the
  // two.
  return runOne([&](CatalogueWriter& w) -> int {
    int64_t nodeId = 0;
    int rc = nodeIdOf(name, &nodeId);
    if (rc != kCatOk) return rc;
    return w.setPassword(nodeId, password, passwordLength, expired);
  });
}

int Catalogue::removeNode(const std::string& name) {
  return runOne([&](CatalogueWriter&) -> int {
    int64_t nodeId = 0;
    int rc = nodeIdOf(name, &nodeId);
    if (rc != kCatOk) return rc;
    // The cascades take the option set, the file spaces and the grants.
    Stmt s(db, "DELETE FROM nodes WHERE node_id = ?");
    // No change count is needed: nodeIdOf found the row in this same transaction.
    if (s.bind(1, nodeId).step() != SQLITE_DONE) return failed("removing a node");
    return kCatOk;
  });
}

// Accepts the name in any case. It takes the mutex itself, so it must not be called from a step;
// steps use nodeIdOf. *node is filled only when a row was found.
int Catalogue::findNode(const std::string& name, NodeRecord* node) {
  std::string stored;
  if (normaliseNodeName(name, &stored) != kCatOk) return kCatInvalid;
  std::lock_guard<std::mutex> guard(lock);
  // The join brings in the domain's name for column 5. domain_id is NOT NULL and a foreign key, so
  // the join does not lose a node.
  std::string sql =
      std::string("SELECT ") + kNodeColumns +
      " FROM nodes n JOIN policy_domains d ON d.domain_id = n.domain_id WHERE n.name = ?";
  Stmt s(db, sql.c_str());
  int rc = s.text(1, stored).step();
  if (rc == SQLITE_DONE) return kCatNotFound;
  if (rc != SQLITE_ROW) return failed("reading a node");
  readNode(s, node);
  return kCatOk;
}

// The same read as findNode, by id. It locks too, so it is for callers outside a transaction.
int Catalogue::findNodeById(int64_t nodeId, NodeRecord* node) {
  std::lock_guard<std::mutex> guard(lock);
  std::string sql =
      std::string("SELECT ") + kNodeColumns +
      " FROM nodes n JOIN policy_domains d ON d.domain_id = n.domain_id WHERE n.node_id = ?";
  Stmt s(db, sql.c_str());
  int rc = s.bind(1, nodeId).step();
  if (rc == SQLITE_DONE) return kCatNotFound;
  if (rc != SQLITE_ROW) return failed("reading a node");
  readNode(s, node);
  return kCatOk;
}

// Derives the key from the given password and compares it with the stored one, so the stored key
// is never turned back into a password. It takes no lock itself, because findNodeById locks and
// releases.
int Catalogue::checkPassword(int64_t nodeId, const char* password, size_t length) {
  NodeRecord node;
  int rc = findNodeById(nodeId, &node);
  if (rc != kCatOk) return rc;
  uint8_t key[kNodeKeyLength];
  // A password that could not have been set, such as an empty one, gets the same answer as a wrong
  // one: kCatNotFound, not kCatInvalid.
  if (deriveNodeKey(password, length, key) != kCatOk) return kCatNotFound;
  uint8_t difference = 0;
  // Collects the differing bits of all bytes and does not stop at the first mismatch, so the time
  // taken does not tell how many leading bytes were right. The sum is 0 only if every byte agrees.
  for (size_t i = 0; i < kNodeKeyLength; ++i) difference |= key[i] ^ node.key[i];
  core::secureWipe(key, sizeof key);
  return difference == 0 && node.keyType == kNodeKeyTypeDes ? kCatOk : kCatNotFound;
}

int Catalogue::setLastAccess(int64_t nodeId, int64_t when) {
  // Every sign-on moves the node's last access, and the session's next verb
  // would wait for the disk each time. Nobody is told the time is stored: it
  // commits without a sync of its own, the next synced commit (or
  // checkpoint) carries it, and a time lost to a power cut leaves the one
  // before it.
  std::lock_guard<std::mutex> guard(lock);
  // SQLite does not let this setting change inside a transaction. The mutex is held, so none is
  // open on this connection, and the single UPDATE below commits by itself.
  exec(db, "PRAGMA synchronous = NORMAL", nullptr);
  CatalogueWriter writer(this, now());
  int rc = writer.setLastAccess(nodeId, when);
  // Set back before the mutex is released, whatever the result, so that the next change commits
  // with its sync again.
  exec(db, "PRAGMA synchronous = FULL", nullptr);
  return rc;
}

// ---- Proxy grants ----------------------------------------------------------

int Catalogue::grantProxy(const std::string& targetName, const std::string& agentName) {
  // The agent is looked up only if the target was found, so the result belongs to the first name
  // that failed. Both lookups and the insert share one transaction.
  return runOne([&](CatalogueWriter& w) -> int {
    int64_t target = 0, agent = 0;
    int rc = nodeIdOf(targetName, &target);
    if (rc == kCatOk) rc = nodeIdOf(agentName, &agent);
    if (rc != kCatOk) return rc;
    // Compared by id and not by name, so two spellings of one node, such as "alpha" and "ALPHA",
    // are caught as well.
    if (target == agent) return kCatInvalid;
    // The pair is the table's primary key, so a grant that exists is ignored and keeps its first
    // granted_at. The change count then tells a new grant (1) from an old one (0).
    Stmt s(db,
           "INSERT OR IGNORE INTO proxy_grants (target_node_id, agent_node_id, granted_at) "
           "VALUES (?, ?, ?)");
    if (s.bind(1, target).bind(2, agent).bind(3, w.now()).step() != SQLITE_DONE)
      return failed("granting proxy access");
    return sqlite3_changes(db) == 1 ? kCatOk : kCatExists;
  });
}

// Grants have a direction: revoking agent B for target A leaves a grant of A for B in place. When
// both nodes exist but no such grant does, the result is kCatNotFound.
int Catalogue::revokeProxy(const std::string& targetName, const std::string& agentName) {
  return runOne([&](CatalogueWriter&) -> int {
    int64_t target = 0, agent = 0;
    int rc = nodeIdOf(targetName, &target);
    if (rc == kCatOk) rc = nodeIdOf(agentName, &agent);
    if (rc != kCatOk) return rc;
    Stmt s(db, "DELETE FROM proxy_grants WHERE target_node_id = ? AND agent_node_id = ?");
    if (s.bind(1, target).bind(2, agent).step() != SQLITE_DONE)
      return failed("revoking proxy access");
    return sqlite3_changes(db) == 1 ? kCatOk : kCatNotFound;
  });
}

// The arguments come agent first while the table is keyed target first, so the binds swap them.
// Both are int64_t, so the compiler would not notice ids passed the wrong way round.
int Catalogue::checkProxy(int64_t agentNodeId, int64_t targetNodeId) {
  std::lock_guard<std::mutex> guard(lock);
  Stmt s(db, "SELECT 1 FROM proxy_grants WHERE target_node_id = ? AND agent_node_id = ?");
  int rc = s.bind(1, targetNodeId).bind(2, agentNodeId).step();
  if (rc == SQLITE_ROW) return kCatOk;
  if (rc == SQLITE_DONE) return kCatNotFound;
  return failed("checking proxy access");
}

// With asAgent set it lists the targets that the node may act for, otherwise the agents that may
// act for the node. A node without grants, or an unknown id, gives an empty list and kCatOk.
int Catalogue::proxyPartners(int64_t nodeId, bool asAgent, std::vector<std::string>* names) {
  std::lock_guard<std::mutex> guard(lock);
  names->clear();
  Stmt s(db, asAgent ? "SELECT n.name FROM proxy_grants g JOIN nodes n ON n.node_id = "
                       "g.target_node_id WHERE g.agent_node_id = ? ORDER BY n.name"
                     : "SELECT n.name FROM proxy_grants g JOIN nodes n ON n.node_id = "
                       "g.agent_node_id WHERE g.target_node_id = ? ORDER BY n.name");
  s.bind(1, nodeId);
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) names->push_back(s.str(0));
  // Tells the end of the rows from an error in the middle. After a failure, names may hold the
  // rows read so far.
  if (rc != SQLITE_DONE) return failed("listing proxy grants");
  return kCatOk;
}

// ---- Option sets -------------------------------------------------------------

int Catalogue::addOptionItem(const std::string& nodeName, uint16_t optionId, bool forced,
                             const std::string& value) {
  if (value.size() > kMaxOptionValueLength || value.find('\0') != std::string::npos)
    return kCatInvalid;
  {
    // Only an id that names an option of the keyword table; a command
    // parameter's row is a word of a command, not an option.
    bool known = false;
    // The search does not stop at the first row with this id, so a parameter's row does not hide
    // an option's row that has the same id. It reads only the table in memory and comes before the
    // transaction, so an unknown id costs no write lock.
    for (int i = 0; i < kKeywordRowCount; ++i) {
      const optSharedOptionTableEntry_t& row = optSharedOptionTable[i];
      if (row.id == optionId && row.id < kOptHighestId && row.keywordClass != kKwClassParameter)
        known = true;
    }
    if (!known) return kCatInvalid;
  }
  return runOne([&](CatalogueWriter&) -> int {
    int64_t nodeId = 0;
    int rc = nodeIdOf(nodeName, &nodeId);
    if (rc != kCatOk) return rc;
    // No check for duplicates: adding an option twice keeps both items, in the order they were
    // added.
    Stmt s(db, "INSERT INTO option_items (node_id, option_id, forced, value) VALUES (?, ?, ?, ?)");
    if (s.bind(1, nodeId).bind(2, optionId).bind(3, forced ? 1 : 0).blob(4, value).step() !=
        SQLITE_DONE)
      return failed("adding an option-set item");
    return kCatOk;
  });
}

// Clearing a set that is already empty is kCatOk; only an unknown or malformed node name, or a
// database error, gives another result.
int Catalogue::clearOptionSet(const std::string& nodeName) {
  return runOne([&](CatalogueWriter&) -> int {
    int64_t nodeId = 0;
    int rc = nodeIdOf(nodeName, &nodeId);
    if (rc != kCatOk) return rc;
    Stmt s(db, "DELETE FROM option_items WHERE node_id = ?");
    if (s.bind(1, nodeId).step() != SQLITE_DONE) return failed("clearing an option set");
    return kCatOk;
  });
}

// item_id grows with each insert, so the items come back in the order they were added. The node
// itself is not looked up: an unknown id gives an empty list and kCatOk.
int Catalogue::optionSet(int64_t nodeId, std::vector<OptionItem>* items) {
  items->clear();
  std::lock_guard<std::mutex> guard(lock);
  Stmt s(db,
         "SELECT option_id, forced, value FROM option_items WHERE node_id = ? ORDER BY item_id");
  s.bind(1, nodeId);
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    OptionItem item;
    item.optionId = static_cast<uint16_t>(s.i64(0));
    item.forced = s.i64(1) != 0;
    item.value = s.str(2);
    items->push_back(std::move(item));
  }
  if (rc != SQLITE_DONE) return failed("reading an option set");
  return kCatOk;
}

// ---- Policy ----------------------------------------------------------------

int Catalogue::policySet(int64_t nodeId, PolicySetRecord* policy) {
  *policy = PolicySetRecord();
  // One lock for all three queries below, so that no change made through this object falls between
  // the domain, its classes and their copy groups.
  std::lock_guard<std::mutex> guard(lock);
  int64_t domainId = 0;
  {
    // The node's domain comes first, because its id selects the classes and the groups. No row
    // means that the node does not exist.
    Stmt s(*statementCache, db,
           "SELECT d.domain_id, d.name, d.active_policy_set, d.activated_at, d.default_class, "
           "d.grace_class_number, d.grace_backup_retention, d.grace_archive_retention "
           "FROM nodes n JOIN policy_domains d ON d.domain_id = n.domain_id WHERE n.node_id = ?");
    int rc = s.bind(1, nodeId).step();
    if (rc == SQLITE_DONE) return kCatNotFound;
    if (rc != SQLITE_ROW) return failed("reading a policy domain");
    domainId = s.i64(0);
    policy->domainName = s.str(1);
    policy->policySetName = s.str(2);
    policy->activatedAt = s.i64(3);
    policy->defaultClassName = s.str(4);
    policy->gracePeriodClassNumber = static_cast<uint32_t>(s.i64(5));
    policy->graceBackupRetention = static_cast<uint16_t>(s.i64(6));
    policy->graceArchiveRetention = static_cast<uint16_t>(s.i64(7));
  }
  {
    Stmt s(*statementCache, db,
           "SELECT class_number, name, description, space_mgmt_technique, auto_migrate_days, "
           "backup_before_migration, migration_destination, item_3080 FROM management_classes "
           "WHERE domain_id = ? ORDER BY class_number");
    s.bind(1, domainId);
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
      ManagementClassRecord mc;
      mc.number = static_cast<uint32_t>(s.i64(0));
      mc.name = s.str(1);
      mc.description = s.str(2);
      mc.spaceMgmtTechnique = static_cast<uint8_t>(s.i64(3));
      mc.autoMigrateDays = static_cast<uint16_t>(s.i64(4));
      mc.backupBeforeMigration = s.i64(5) != 0 ? 1 : 0;
      mc.migrationDestination = s.str(6);
      mc.item3080 = s.i64(7) != 0 ? 1 : 0;
      // The domain stores its default class by name, and the number is found here by comparing
      // names. If no class has that name, defaultClassNumber keeps the value it was reset to at
      // the top.
      if (mc.name == policy->defaultClassName) policy->defaultClassNumber = mc.number;
      policy->classes.push_back(std::move(mc));
    }
    if (rc != SQLITE_DONE) return failed("reading management classes");
  }
  // The classes have to be in the list by now, as each group is attached to one of them. The rows
  // need no order: each carries its class number, and a class has at most one group of each kind.
  Stmt s(*statementCache, db,
         "SELECT g.class_number, g.kind, g.group_number, g.name, g.frequency, "
         "g.versions_data_exists, g.versions_data_deleted, g.retain_extra_versions, "
         "g.retain_only_version, g.retain_versions, g.serialization, g.copy_mode, g.destination, "
         "g.item_4120, g.nas_destination, g.item_4140, g.item_4150 FROM copy_groups g "
         "JOIN management_classes m ON m.class_number = g.class_number WHERE m.domain_id = ?");
  s.bind(1, domainId);
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    CopyGroupRecord g;
    uint32_t classNumber = static_cast<uint32_t>(s.i64(0));
    int kind = static_cast<int>(s.i64(1));
    g.number = static_cast<uint32_t>(s.i64(2));
    g.name = s.str(3);
    g.frequency = static_cast<uint16_t>(s.i64(4));
    g.versionsDataExists = static_cast<uint16_t>(s.i64(5));
    g.versionsDataDeleted = static_cast<uint16_t>(s.i64(6));
    g.retainExtraVersions = static_cast<uint16_t>(s.i64(7));
    g.retainOnlyVersion = static_cast<uint16_t>(s.i64(8));
    g.retainVersions = static_cast<uint16_t>(s.i64(9));
    g.serialization = static_cast<uint8_t>(s.i64(10));
    g.copyMode = static_cast<uint8_t>(s.i64(11));
    g.destination = s.str(12);
    g.item4120 = s.i64(13) != 0 ? 1 : 0;
    g.nasDestination = s.i64(14) != 0 ? 1 : 0;
    g.item4140 = static_cast<uint8_t>(s.i64(15));
    g.item4150 = static_cast<uint16_t>(s.i64(16));
    for (ManagementClassRecord& mc : policy->classes) {
      if (mc.number != classNumber) continue;
      // The table's CHECK allows only kinds 1 and 2, so everything else is the archive group.
      if (kind == 1)
        mc.backupGroup = g;
      else
        mc.archiveGroup = g;
    }
  }
  if (rc != SQLITE_DONE) return failed("reading copy groups");
  return kCatOk;
}

// ---- File spaces ---------------------------------------------------------------

int Catalogue::findFileSpace(int64_t nodeId, const std::string& name, FileSpaceRecord* fs) {
  // Finds the name by its exact bytes, case included, and binds it as a blob as addFileSpace does.
  // The lock also covers the shared statement cache used here.
  std::lock_guard<std::mutex> guard(lock);
  std::string sql = std::string("SELECT ") + kFileSpaceColumns +
                    " FROM file_spaces WHERE node_id = ? AND name = ?";
  Stmt s(*statementCache, db, sql.c_str());
  int rc = s.bind(1, nodeId).blob(2, name).step();
  if (rc == SQLITE_DONE) return kCatNotFound;
  if (rc != SQLITE_ROW) return failed("reading a file space");
  readFileSpace(s, fs);
  return kCatOk;
}

// File-space ids are counted per node, so the id alone does not identify one: fs_id 1 exists for
// many nodes, and the query needs both parts of the primary key.
int Catalogue::fileSpace(int64_t nodeId, uint32_t fsId, FileSpaceRecord* fs) {
  std::lock_guard<std::mutex> guard(lock);
  std::string sql = std::string("SELECT ") + kFileSpaceColumns +
                    " FROM file_spaces WHERE node_id = ? AND fs_id = ?";
  Stmt s(*statementCache, db, sql.c_str());
  int rc = s.bind(1, nodeId).bind(2, fsId).step();
  if (rc == SQLITE_DONE) return kCatNotFound;
  if (rc != SQLITE_ROW) return failed("reading a file space");
  readFileSpace(s, fs);
  return kCatOk;
}

// Ordered by id, which is also the order of creation, since a node's ids only go up. An unknown
// node gives an empty list and kCatOk.
int Catalogue::listFileSpaces(int64_t nodeId, std::vector<FileSpaceRecord>* list) {
  list->clear();
  std::lock_guard<std::mutex> guard(lock);
  std::string sql = std::string("SELECT ") + kFileSpaceColumns +
                    " FROM file_spaces WHERE node_id = ? ORDER BY fs_id";
  Stmt s(db, sql.c_str());
  s.bind(1, nodeId);
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    // A new record for each row, as the previous one has been moved into the list.
    FileSpaceRecord fs;
    readFileSpace(s, &fs);
    list->push_back(std::move(fs));
  }
  if (rc != SQLITE_DONE) return failed("listing file spaces");
  return kCatOk;
}

}  // namespace server
