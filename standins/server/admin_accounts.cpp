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
    " registered_at INTEGER NOT NULL)";

bool ensureTable(sqlite3* db) { return sqlite::exec(db, kSchema, nullptr); }

// The stored key of a password; kCatInvalid for one out of bounds.
int keyOf(const char* password, size_t length, uint8_t key[kNodeKeyLength]) {
  return Catalogue::deriveNodeKey(password, length, key);
}

}  // namespace

AdminRecord::~AdminRecord() { core::secureWipe(key, sizeof key); }

int AdminAccounts::registerAdmin(const std::string& name, const char* password, size_t length,
                                 bool expired) {
  std::string stored;
  if (Catalogue::normaliseNodeName(name, &stored) != kCatOk) return kCatInvalid;
  uint8_t key[kNodeKeyLength];
  if (keyOf(password, length, key) != kCatOk) return kCatInvalid;
  int64_t now = catalogue.currentTime();
  int rc = catalogue.withDatabase([&](sqlite3* db) -> int {
    if (!ensureTable(db)) return kCatFailed;
    Stmt s(db,
           "INSERT INTO administrators (name, key_type, password_key, password_expired, "
           "registered_at) VALUES (?, ?, ?, ?, ?)");
    int step = s.text(1, stored)
                   .bind(2, kNodeKeyTypeDes)
                   .blob(3, key, sizeof key)
                   .bind(4, expired ? 1 : 0)
                   .bind(5, now)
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
           "SELECT password_key, password_expired, registered_at FROM administrators "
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
    return kCatOk;
  });
}

}  // namespace server
