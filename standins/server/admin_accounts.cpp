#include "standins/server/admin_accounts.h"

#include <sqlite3.h>

#include <cstring>

#include "common/core/secure_wipe.h"
#include "standins/server/catalogue.h"
#include "standins/server/sqlite_stmt.h"

namespace server {

using sqlite::Stmt;

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS administrators ("
    " name TEXT PRIMARY KEY NOT NULL,"
    " key_type INTEGER NOT NULL,"
    " password_key BLOB NOT NULL,"
    " password_expired INTEGER NOT NULL,"
    " registered_at INTEGER NOT NULL,"
    " authority INTEGER NOT NULL DEFAULT 65535)";

// A table made before administrators had an authority gains the column,
// every existing administrator holding all bits.
bool ensureTable(sqlite3* db) {
  if (!sqlite::exec(db, kSchema, nullptr)) return false;
  Stmt probe(db, "SELECT authority FROM administrators LIMIT 0");
  if (probe.ok()) return true;
  return sqlite::exec(db, "ALTER TABLE administrators ADD COLUMN authority INTEGER NOT NULL DEFAULT 65535",
                      nullptr);
}

// The stored key of a password; kCatInvalid for one out of bounds.
int keyOf(const char* password, size_t length, uint8_t key[kNodeKeyLength]) {
  return Catalogue::deriveNodeKey(password, length, key);
}

}  // namespace

AdminRecord::~AdminRecord() { core::secureWipe(key, sizeof key); }

int AdminAccounts::registerAdmin(const std::string& name, const char* password, size_t length,
                                 bool expired, uint16_t authority) {
  std::string stored;
  if (Catalogue::normaliseNodeName(name, &stored) != kCatOk) return kCatInvalid;
  uint8_t key[kNodeKeyLength];
  if (keyOf(password, length, key) != kCatOk) return kCatInvalid;
  int64_t now = catalogue.currentTime();
  int rc = catalogue.withDatabase([&](sqlite3* db) -> int {
    if (!ensureTable(db)) return kCatFailed;
    Stmt s(db,
           "INSERT INTO administrators (name, key_type, password_key, password_expired, "
           "registered_at, authority) VALUES (?, ?, ?, ?, ?, ?)");
    int step = s.text(1, stored)
                   .bind(2, kNodeKeyTypeDes)
                   .blob(3, key, sizeof key)
                   .bind(4, expired ? 1 : 0)
                   .bind(5, now)
                   .bind(6, static_cast<int64_t>(authority))
                   .step();
    if (step == SQLITE_CONSTRAINT) return kCatExists;
    return step == SQLITE_DONE ? kCatOk : kCatFailed;
  });
  core::secureWipe(key, sizeof key);
  return rc;
}

int AdminAccounts::removeAdmin(const std::string& name) {
  std::string stored;
  if (Catalogue::normaliseNodeName(name, &stored) != kCatOk) return kCatInvalid;
  return catalogue.withDatabase([&](sqlite3* db) -> int {
    if (!ensureTable(db)) return kCatFailed;
    Stmt s(db, "DELETE FROM administrators WHERE name = ?");
    if (s.text(1, stored).step() != SQLITE_DONE) return kCatFailed;
    return sqlite3_changes(db) == 1 ? kCatOk : kCatNotFound;
  });
}

int AdminAccounts::setPassword(const std::string& name, const char* password, size_t length,
                               bool expired) {
  std::string stored;
  if (Catalogue::normaliseNodeName(name, &stored) != kCatOk) return kCatInvalid;
  uint8_t key[kNodeKeyLength];
  if (keyOf(password, length, key) != kCatOk) return kCatInvalid;
  int rc = catalogue.withDatabase([&](sqlite3* db) -> int {
    if (!ensureTable(db)) return kCatFailed;
    Stmt s(db,
           "UPDATE administrators SET key_type = ?, password_key = ?, password_expired = ? "
           "WHERE name = ?");
    if (s.bind(1, kNodeKeyTypeDes).blob(2, key, sizeof key).bind(3, expired ? 1 : 0).text(4, stored).step() !=
        SQLITE_DONE)
      return kCatFailed;
    return sqlite3_changes(db) == 1 ? kCatOk : kCatNotFound;
  });
  core::secureWipe(key, sizeof key);
  return rc;
}

int AdminAccounts::findAdmin(const std::string& name, AdminRecord* admin) {
  std::string stored;
  if (Catalogue::normaliseNodeName(name, &stored) != kCatOk) return kCatInvalid;
  return catalogue.withDatabase([&](sqlite3* db) -> int {
    if (!ensureTable(db)) return kCatFailed;
    Stmt s(db,
           "SELECT password_key, password_expired, registered_at, authority FROM administrators "
           "WHERE name = ?");
    int step = s.text(1, stored).step();
    if (step == SQLITE_DONE) return kCatNotFound;
    if (step != SQLITE_ROW) return kCatFailed;
    int size = 0;
    const void* key = s.raw(0, &size);
    if (key == nullptr || size != static_cast<int>(kNodeKeyLength)) return kCatFailed;
    admin->name = stored;
    memcpy(admin->key, key, kNodeKeyLength);
    admin->passwordExpired = s.i64(1) != 0;
    admin->registeredAt = s.i64(2);
    admin->authority = static_cast<uint16_t>(s.i64(3));
    return kCatOk;
  });
}

}  // namespace server
