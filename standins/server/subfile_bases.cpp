#include "standins/server/subfile_bases.h"

#include "standins/server/catalogue.h"
#include "standins/server/object_store.h"
#include "standins/server/sqlite_stmt.h"

namespace server {

namespace {

using sqlite::Stmt;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS subfile_bases ("
    " obj_id INTEGER PRIMARY KEY NOT NULL, token BLOB NOT NULL)";

bool ensureTable(sqlite3* db) { return sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool isTokenOf(const std::string& token) {
  if (token.size() != kRecogTokenLength) return false;
  for (char c : token)
    if (c != 0) return true;
  return false;
}

}  // namespace

bool isStoredDelta(const ObjectRecord& r) {
  return r.objType == kObjectTypeDelta && r.groupType == kGroupTypeDelta && r.groupObjId != 0;
}

int subfileBeforeInsert(sqlite3* db, ObjectRecord* r, const std::string& token, bool* noBase) {
  *noBase = false;
  if (r->objType != kObjectTypeDelta || r->repository != kRepositoryBackup) return kCatOk;
  if (!isTokenOf(token) || !ensureTable(db)) {
    *noBase = true;
    return kCatInvalid;
  }
  // The newest whole version of the name whose token is the delta's.
  Stmt s(db,
         "SELECT o.obj_id FROM objects o JOIN subfile_bases b ON b.obj_id = o.obj_id "
         "WHERE o.node_id = ? AND o.fs_id = ? AND o.repository = 11 AND o.obj_type = 1 "
         "AND o.hl = ? AND o.ll = ? AND b.token = ? ORDER BY o.obj_id DESC LIMIT 1");
  int step = s.bind(1, r->nodeId).bind(2, r->fsId).blob(3, r->hl).blob(4, r->ll).blob(5, token).step();
  if (step == SQLITE_DONE) {
    *noBase = true;
    return kCatInvalid;
  }
  if (step != SQLITE_ROW) return kCatFailed;
  r->groupType = kGroupTypeDelta;
  r->groupObjId = static_cast<uint64_t>(s.i64(0));
  return kCatOk;
}

int subfileAfterInsert(sqlite3* db, const ObjectRecord& r, const std::string& token) {
  if (r.objType != kObjectTypeFile || r.repository != kRepositoryBackup || !isTokenOf(token))
    return kCatOk;
  if (!ensureTable(db)) return kCatFailed;
  Stmt s(db, "INSERT OR REPLACE INTO subfile_bases (obj_id, token) VALUES (?, ?)");
  return s.bind(1, static_cast<int64_t>(r.objId)).blob(2, token).step() == SQLITE_DONE ? kCatOk
                                                                                      : kCatFailed;
}

}  // namespace server
