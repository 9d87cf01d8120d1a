// A prepared SQLite statement and a statement runner, for the catalogue and
// the object store.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace server::sqlite {

// Statements of one connection kept prepared between their uses, for the
// statements a connection runs again and again (each commit's): a prepare
// costs more than most of their runs. Each statement has one user at a
// time; the owner serialises the connection's use and clears the cache
// before the connection closes.
class StmtCache {
 public:
  StmtCache() = default;
  ~StmtCache() { clear(); }
  StmtCache(const StmtCache&) = delete;
  StmtCache& operator=(const StmtCache&) = delete;

  // An idle statement of the text, else a new one (null with *rc the
  // error when it does not prepare).
  sqlite3_stmt* take(sqlite3* db, const char* sql, int* rc) {
    *rc = SQLITE_OK;
    auto it = idle.find(std::string_view(sql));
    if (it != idle.end()) {
      sqlite3_stmt* s = it->second;
      idle.erase(it);
      return s;
    }
    sqlite3_stmt* s = nullptr;
    *rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (*rc != SQLITE_OK) {
      sqlite3_finalize(s);
      return nullptr;
    }
    return s;
  }
  // Back, reset with its parameters cleared (so that it holds no read
  // transaction and no bound bytes); finalized beyond kMaxIdle.
  void give(sqlite3_stmt* s) {
    if (s == nullptr) return;
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    if (idle.size() >= kMaxIdle) {
      sqlite3_finalize(s);
      return;
    }
    // The key is the statement's own copy of its text.
    idle.emplace(std::string_view(sqlite3_sql(s)), s);
  }
  void clear() {
    for (auto& [sql, s] : idle) sqlite3_finalize(s);
    idle.clear();
  }

  static constexpr size_t kMaxIdle = 64;

 private:
  std::unordered_multimap<std::string_view, sqlite3_stmt*> idle;
};

// One prepared statement; parameters bound by position from 1.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) { rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); }
  // One of the cache's statements, given back to it at the end; a statement
  // of its own where no cache is given.
  Stmt(StmtCache* cache, sqlite3* db, const char* sql) : kept(cache) {
    if (cache != nullptr) stmt = cache->take(db, sql, &rc);
    else rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  }
  Stmt(StmtCache& cache, sqlite3* db, const char* sql) : Stmt(&cache, db, sql) {}
  ~Stmt() {
    if (kept != nullptr) kept->give(stmt);
    else sqlite3_finalize(stmt);
  }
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
  StmtCache* kept = nullptr;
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
