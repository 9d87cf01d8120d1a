// A prepared SQLite statement and a statement runner, for the catalogue and
// the object store.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace server::sqlite {

// One prepared statement; parameters bound by position from 1.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) { rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); }
  ~Stmt() { sqlite3_finalize(stmt); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool ok() const { return rc == SQLITE_OK; }
  // Ready for a new run with new bindings (a statement that did not
  // prepare keeps its error).
  Stmt& reset() {
    if (stmt != nullptr) {
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
      rc = SQLITE_OK;
    }
    return *this;
  }
  sqlite3_stmt* handle() const { return stmt; }
  Stmt& bind(int i, int64_t v) {
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(stmt, i, v);
    return *this;
  }
  Stmt& text(int i, const std::string& v) {
    if (rc == SQLITE_OK)
      rc = sqlite3_bind_text(stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& blob(int i, const void* data, size_t size) {
    // A zero-length blob still binds as a blob, never as NULL.
    if (rc == SQLITE_OK)
      rc = sqlite3_bind_blob(stmt, i, size == 0 ? "" : data, static_cast<int>(size),
                             SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& blob(int i, const std::string& v) { return blob(i, v.data(), v.size()); }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int step() {
    if (rc != SQLITE_OK) return rc;
    return sqlite3_step(stmt);
  }
  int64_t i64(int col) { return sqlite3_column_int64(stmt, col); }
  std::string str(int col) {
    const void* p = sqlite3_column_blob(stmt, col);
    int n = sqlite3_column_bytes(stmt, col);
    return p == nullptr ? std::string() : std::string(static_cast<const char*>(p), n);
  }
  const void* raw(int col, int* size) {
    const void* p = sqlite3_column_blob(stmt, col);
    *size = sqlite3_column_bytes(stmt, col);
    return p;
  }

 private:
  sqlite3_stmt* stmt = nullptr;
  int rc;
};

inline bool exec(sqlite3* db, const char* sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  if (error != nullptr) *error = message != nullptr ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  return false;
}

}  // namespace server::sqlite
