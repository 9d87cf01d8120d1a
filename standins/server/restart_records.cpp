/*
 * Keeps restart points of restores in the catalogue's restart_records table. The ids, the creation
 * time and the last object have columns of their own, while the rest of the request is packed by
 * encode into one blob that decode checks when a row is read. listNode is the common read path: it
 * drops expired records first, and findNewest and removeSame then filter its result with
 * sameRestore. Creation and expiry both go by the object's own now.
 */
#include "standins/server/restart_records.h"

#include <cstring>

#include "common/platform/big_endian.h"
#include "standins/server/catalogue.h"
#include "standins/server/server_constants.h"
#include "standins/server/sqlite_stmt.h"

namespace server {

namespace {

// The request column: a version byte, the one-byte fields, the date, the two
// limits, then owner, hl, ll and the option block, each behind a 2-byte
// length.
constexpr uint8_t kRequestFormat = 1;
// 22 bytes: the date is at 7 to 13, the limits at 14 and 18. encode and decode use these offsets
// as literals, so a layout change must touch both, and kRequestFormat too, or stored rows would be
// misread.
constexpr size_t kRequestFixed = 1 + 6 + 7 + 4 + 4;

void putCounted(std::string* out, const std::string& s) {
  uint8_t n[2];
  SetTwo(n, static_cast<uint16_t>(s.size()));
  out->append(reinterpret_cast<const char*>(n), 2);
  out->append(s);
}

bool encode(const RestartRecord& r, std::string* out) {
  // A longer string would not fit its 2-byte length, and the column could not be read back.
  for (const std::string* s : {&r.owner, &r.hl, &r.ll, &r.options})
    if (s->size() > 0xFFFF) return false;
  uint8_t fixed[kRequestFixed];
  fixed[0] = kRequestFormat;
  fixed[1] = r.objType;
  fixed[2] = r.requestMigrInfo;
  fixed[3] = r.confirmsRequested;
  fixed[4] = r.aclInfoRequested;
  fixed[5] = r.mountWait;
  fixed[6] = r.includeTopDir;
  memcpy(fixed + 7, &r.pitRestDate, 7);
  SetFour(fixed + 14, r.maxTxnByteLimit);
  SetFour(fixed + 18, r.minFileSize);
  out->assign(reinterpret_cast<const char*>(fixed), sizeof fixed);
  putCounted(out, r.owner);
  putCounted(out, r.hl);
  putCounted(out, r.ll);
  putCounted(out, r.options);
  return true;
}

// False for a column this server did not write.
bool decode(const std::string& in, RestartRecord* r) {
  const auto* p = reinterpret_cast<const uint8_t*>(in.data());
  if (in.size() < kRequestFixed || p[0] != kRequestFormat) return false;
  r->objType = p[1];
  r->requestMigrInfo = p[2];
  r->confirmsRequested = p[3];
  r->aclInfoRequested = p[4];
  r->mountWait = p[5];
  r->includeTopDir = p[6];
  memcpy(&r->pitRestDate, p + 7, 7);
  r->maxTxnByteLimit = GetFour(p + 14);
  r->minFileSize = GetFour(p + 18);
  size_t at = kRequestFixed;
  for (std::string* s : {&r->owner, &r->hl, &r->ll, &r->options}) {
    if (at + 2 > in.size()) return false;
    size_t n = GetTwo(p + at);
    at += 2;
    if (n > in.size() - at) return false;
    s->assign(in, at, n);
    at += n;
  }
  // Leftover bytes also refuse the row. On any false return after the first check, *r is already
  // partly filled.
  return at == in.size();
}

// The order fixes the column indexes in rowOf.
constexpr const char* kColumns =
    "restart_id, node_id, fs_id, created_at, last_obj_id, request FROM restart_records";

bool rowOf(sqlite::Stmt& s, RestartRecord* r) {
  r->id = s.i64(0);
  r->nodeId = s.i64(1);
  r->fsId = static_cast<uint32_t>(s.i64(2));
  r->createdAt = s.i64(3);
  r->lastObjId = static_cast<uint64_t>(s.i64(4));
  return decode(s.str(5), r);
}

}  // namespace

// The options, the limits and the one-byte fields other than objType are not compared, so a repeat
// of a restore with different options still matches.
bool sameRestore(const RestartRecord& a, const RestartRecord& b) {
  return a.nodeId == b.nodeId && a.fsId == b.fsId && a.objType == b.objType &&
         a.owner == b.owner && a.hl == b.hl && a.ll == b.ll &&
         memcmp(&a.pitRestDate, &b.pitRestDate, sizeof a.pitRestDate) == 0;
}

int RestartRecords::expire() {
  return catalogue.withDatabase([&](sqlite3* db) -> int {
    sqlite::Stmt s(db, "DELETE FROM restart_records WHERE created_at < ?");
    // Widened first so that the product is 64-bit. A record exactly as old as the lifetime is
    // kept.
    s.bind(1, now - int64_t{kRestartRecordLifetimeMinutes} * 60);
    return s.step() == SQLITE_DONE ? kCatOk : kCatFailed;
  });
}

int RestartRecords::add(RestartRecord* record) {
  std::string request;
  if (!encode(*record, &request)) return kCatInvalid;
  record->createdAt = now;
  return catalogue.withDatabase([&](sqlite3* db) -> int {
    sqlite::Stmt s(db,
                   "INSERT INTO restart_records (node_id, fs_id, created_at, state, last_obj_id, "
                   "request) VALUES (?, ?, ?, ?, 0, ?)");
    s.bind(1, record->nodeId).bind(2, record->fsId).bind(3, now).bind(4, kRestartStateOpen);
    s.blob(5, request);
    if (s.step() != SQLITE_DONE) return kCatFailed;
    // Read in the same callback as the insert, because a later insert on this connection would
    // change it.
    record->id = sqlite3_last_insert_rowid(db);
    record->lastObjId = 0;
    return kCatOk;
  });
}

int RestartRecords::listNode(int64_t nodeId, std::vector<RestartRecord>* records) {
  // When this fails, *records is left as it was.
  if (int rc = expire(); rc != kCatOk) return rc;
  records->clear();
  return catalogue.withDatabase([&](sqlite3* db) -> int {
    sqlite::Stmt s(db, (std::string("SELECT ") + kColumns +
                        " WHERE node_id = ? ORDER BY restart_id").c_str());
    s.bind(1, nodeId);
    int step;
    while ((step = s.step()) == SQLITE_ROW) {
      RestartRecord r;
      // A row whose request cannot be decoded is skipped without failing the list.
      if (rowOf(s, &r)) records->push_back(std::move(r));
    }
    // An error ends the loop too, and *records then holds the rows read before it.
    return step == SQLITE_DONE ? kCatOk : kCatFailed;
  });
}

int RestartRecords::findNewest(const RestartRecord& key, RestartRecord* found) {
  std::vector<RestartRecord> all;
  if (int rc = listNode(key.nodeId, &all); rc != kCatOk) return rc;
  // listNode orders by rising restart_id, so walking backwards meets the newest match first.
  for (auto r = all.rbegin(); r != all.rend(); ++r) {
    if (sameRestore(*r, key)) {
      *found = *r;
      return kCatOk;
    }
  }
  return kCatNotFound;
}

int RestartRecords::setRestartPoint(int64_t id, uint64_t lastObjId) {
  return catalogue.withDatabase([&](sqlite3* db) -> int {
    // A restore moves its point at every transaction it sends; waiting for
    // the disk each time would stall the stream. The point is committed
    // without a sync of its own: the next synced commit (or checkpoint)
    // carries it, and a point lost to a power cut only restarts the restore
    // from an earlier object.
    sqlite::exec(db, "PRAGMA synchronous = NORMAL", nullptr);
    sqlite::Stmt s(db, "UPDATE restart_records SET last_obj_id = ? WHERE restart_id = ?");
    // Stored as signed; rowOf casts it back, so values above INT64_MAX survive the round trip.
    s.bind(1, static_cast<int64_t>(lastObjId)).bind(2, id);
    int step = s.step();
    sqlite::exec(db, "PRAGMA synchronous = FULL", nullptr);
    if (step != SQLITE_DONE) return kCatFailed;
    return sqlite3_changes(db) == 1 ? kCatOk : kCatNotFound;
  });
}

int RestartRecords::remove(int64_t id) {
  return catalogue.withDatabase([&](sqlite3* db) -> int {
    sqlite::Stmt s(db, "DELETE FROM restart_records WHERE restart_id = ?");
    s.bind(1, id);
    if (s.step() != SQLITE_DONE) return kCatFailed;
    return sqlite3_changes(db) == 1 ? kCatOk : kCatNotFound;
  });
}

int RestartRecords::removeSame(const RestartRecord& key, int* removed) {
  *removed = 0;
  std::vector<RestartRecord> all;
  if (int rc = listNode(key.nodeId, &all); rc != kCatOk) return rc;
  for (const RestartRecord& r : all) {
    if (!sameRestore(r, key)) continue;
    // A record that is already gone is neither counted nor an error. Any other failure ends the
    // loop, with *removed holding the deletions made so far.
    if (int rc = remove(r.id); rc == kCatOk) {
      ++*removed;
    } else if (rc != kCatNotFound) {
      return rc;
    }
  }
  return kCatOk;
}

}  // namespace server
