#include "standins/server/object_store.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>
#include <system_error>
#include <unordered_set>

#include "common/core/keyword_match.h"
#include "common/core/secure_wipe.h"
#include "common/platform/big_endian.h"
#include "common/platform/fd_io.h"
#include "standins/server/object_rows.h"
#include "standins/server/server_log.h"
#include "standins/server/sqlite_stmt.h"

namespace server {

namespace {

// The object type of a deletion that matches every type of the name.
constexpr uint8_t kAnyObjectType = 255;

// Every name but obj_id is the objects table's alone; the place of the
// object's data comes from the join objectPlaces() names (x).
#define VLT_OBJECT_HEAD                                                                           \
  "objects.obj_id, node_id, fs_id, repository, obj_type, hl, ll, owner, description, mgmt_class, " \
  "copy_group, state, inserted_at, inactivated_at, expires_at, obj_info, size_estimate, "         \
  "data_length, has_data, volume, sequence, media_class, group_type, group_obj_id, "             \
  "group_leader, client_data_header, "
#define VLT_OBJECT_KEY "EXISTS (SELECT 1 FROM object_keys k WHERE k.obj_id = objects.obj_id), "
#define VLT_OBJECT_TAIL "event_at, held, "
constexpr const char* kColumns = VLT_OBJECT_HEAD VLT_OBJECT_KEY VLT_OBJECT_TAIL
    "x.file, x.offset, x.length";
// The same for a query whose rows need no place (withoutPlaces): no join;
// and none that needs the key flag either (withoutKeys): no look at the keys.
constexpr const char* kColumnsWithoutPlaces = VLT_OBJECT_HEAD VLT_OBJECT_KEY VLT_OBJECT_TAIL
    "0, 0, 0";
constexpr const char* kColumnsWithoutKeys = VLT_OBJECT_HEAD "0, " VLT_OBJECT_TAIL
    "x.file, x.offset, x.length";
constexpr const char* kColumnsWithoutEither = VLT_OBJECT_HEAD "0, " VLT_OBJECT_TAIL "0, 0, 0";
#undef VLT_OBJECT_HEAD
#undef VLT_OBJECT_KEY
#undef VLT_OBJECT_TAIL

constexpr const char* kPlaces = " LEFT JOIN object_extents x ON x.obj_id = objects.obj_id";

// What a backup query's answer carries (answerColumnsOnly), in
// readAnswerRow's order: reading the columns is most of the work of a query
// of many rows, and a sorted query's sorter holds every column it selects.
constexpr const char* kAnswerColumns =
    "objects.obj_id, node_id, fs_id, repository, obj_type, hl, ll, owner, mgmt_class, copy_group, "
    "state, inserted_at, expires_at, obj_info, volume, sequence, media_class, group_type, "
    "group_obj_id, group_leader";

bool answerColumnsOf(const ObjectQuery& q) { return q.answerColumnsOnly && q.description.empty(); }

// A blob column into a string, which keeps its room.
void columnInto(sqlite3_stmt* s, int col, std::string* out) {
  const void* p = sqlite3_column_blob(s, col);
  const int n = sqlite3_column_bytes(s, col);
  if (p == nullptr) out->clear();
  else out->assign(static_cast<const char*>(p), static_cast<size_t>(n));
}

// The columns both row readers begin with: the id, node, file space,
// repository, type and the three names.
void readRowHead(sqlite3_stmt* s, ObjectRecord* r) {
  r->objId = static_cast<uint64_t>(sqlite3_column_int64(s, 0));
  r->nodeId = sqlite3_column_int64(s, 1);
  r->fsId = static_cast<uint32_t>(sqlite3_column_int64(s, 2));
  r->repository = static_cast<uint8_t>(sqlite3_column_int64(s, 3));
  r->objType = static_cast<uint8_t>(sqlite3_column_int64(s, 4));
  columnInto(s, 5, &r->hl);
  columnInto(s, 6, &r->ll);
  columnInto(s, 7, &r->owner);
}

// The volume, sequence, media class and group columns, from column `at` on.
void readPlaceAndGroup(sqlite3_stmt* s, int at, ObjectRecord* r) {
  r->volume = static_cast<uint32_t>(sqlite3_column_int64(s, at));
  r->sequence = static_cast<uint32_t>(sqlite3_column_int64(s, at + 1));
  r->mediaClass = static_cast<uint8_t>(sqlite3_column_int64(s, at + 2));
  r->groupType = static_cast<uint8_t>(sqlite3_column_int64(s, at + 3));
  r->groupObjId = static_cast<uint64_t>(sqlite3_column_int64(s, at + 4));
  r->groupLeader = sqlite3_column_int64(s, at + 5) != 0;
}

}  // namespace

const char* objectColumns() { return kColumns; }
const char* objectPlaces() { return kPlaces; }

void readObjectRow(sqlite3_stmt* s, ObjectRecord* r) {
  // Into the record's own strings: a cursor's rows reuse their room.
  auto blob = [s](int col, std::string* out) { columnInto(s, col, out); };
  auto i64 = [s](int col) { return sqlite3_column_int64(s, col); };
  readRowHead(s, r);
  blob(8, &r->description);
  r->mgmtClass = static_cast<uint32_t>(i64(9));
  r->copyGroup = static_cast<uint32_t>(i64(10));
  r->state = static_cast<uint8_t>(i64(11));
  r->insertedAt = i64(12);
  r->inactivatedAt = i64(13);
  r->expiresAt = i64(14);
  blob(15, &r->objInfo);
  r->sizeEstimate = static_cast<uint64_t>(i64(16));
  r->dataLength = static_cast<uint64_t>(i64(17));
  r->hasData = i64(18) != 0;
  readPlaceAndGroup(s, 19, r);
  blob(25, &r->clientDataHeader);
  r->hasKey = i64(26) != 0;
  r->eventAt = i64(27);
  r->held = i64(28) != 0;
  r->extentFile = static_cast<uint32_t>(i64(29));
  r->extentOffset = static_cast<uint64_t>(i64(30));
  r->extentLength = static_cast<uint64_t>(i64(31));
}

namespace {

// A row of kAnswerColumns; the fields it does not carry are cleared.
void readAnswerRow(sqlite3_stmt* s, ObjectRecord* r) {
  auto blob = [s](int col, std::string* out) { columnInto(s, col, out); };
  auto i64 = [s](int col) { return sqlite3_column_int64(s, col); };
  readRowHead(s, r);
  r->mgmtClass = static_cast<uint32_t>(i64(8));
  r->copyGroup = static_cast<uint32_t>(i64(9));
  r->state = static_cast<uint8_t>(i64(10));
  r->insertedAt = i64(11);
  r->expiresAt = i64(12);
  blob(13, &r->objInfo);
  readPlaceAndGroup(s, 14, r);
  r->description.clear();
  r->clientDataHeader.clear();
  r->inactivatedAt = 0;
  r->sizeEstimate = 0;
  r->dataLength = 0;
  r->hasData = false;
  r->hasKey = false;
  r->eventAt = 0;
  r->held = false;
  r->extentFile = 0;
  r->extentOffset = 0;
  r->extentLength = 0;
}

using sqlite::exec;
using sqlite::Stmt;

constexpr int64_t kSecondsPerDay = 86400;
constexpr char kManyWild = 0x18;
constexpr char kOneWild = 0x19;
// Payload gathered before one write to the volume file, of one object or
// of several small ones.
constexpr size_t kWriteBatch = 256 * 1024;
// Bytes written before their writeback is started: one call per chunk
// instead of one per object, which would cost the receiving thread as much
// as the write itself for small objects.
constexpr uint64_t kWritebackChunk = 1024 * 1024;
// Bytes written after which the volume file is synced once more while the
// transaction goes on (on a thread of its own): the device takes them
// while the next ones arrive, and the commit's sync waits only for the rest.
constexpr uint64_t kEarlySyncChunk = 1024 * 1024;

constexpr char kWildcards[] = {kManyWild, kOneWild, '\0'};

// The bytes of a pattern before its first wildcard.
std::string literalPrefix(const std::string& pattern) {
  size_t at = pattern.find_first_of(kWildcards);
  return at == std::string::npos ? pattern : pattern.substr(0, at);
}

bool hasWildcard(const std::string& pattern) {
  return pattern.find_first_of(kWildcards) != std::string::npos;
}

// The least byte string above every string that starts with prefix (SQLite
// orders BLOBs byte for byte, a shorter one first); empty when there is none.
std::string prefixEnd(std::string prefix) {
  while (!prefix.empty() && static_cast<uint8_t>(prefix.back()) == 0xFF) prefix.pop_back();
  if (!prefix.empty()) prefix.back() = static_cast<char>(static_cast<uint8_t>(prefix.back()) + 1);
  return prefix;
}

// What the statement of a query binds for the names: hl exactly or the
// range of its literal prefix, and ll exactly.
struct NameBounds {
  std::string hlFrom, hlTo, ll;
  bool hlExact = false;
  bool llExact = false;
};

NameBounds nameBoundsOf(const ObjectQuery& q) {
  NameBounds b;
  b.hlExact = !q.hl.empty() && !hasWildcard(q.hl);
  b.hlFrom = b.hlExact ? q.hl : literalPrefix(q.hl);
  if (!b.hlExact && !b.hlFrom.empty()) b.hlTo = prefixEnd(b.hlFrom);
  b.llExact = !q.ll.empty() && !hasWildcard(q.ll);
  if (b.llExact) b.ll = q.ll;
  return b;
}

bool matchesPattern(const std::string& pattern, const std::string& value) {
  // Empty, or the match-any code alone (every directory's query of its
  // members): every value.
  if (pattern.empty() || (pattern.size() == 1 && pattern[0] == kManyWild)) return true;
  if (!hasWildcard(pattern)) return pattern == value;
  return Match(value.data(), static_cast<int>(value.size()), pattern.data(),
               static_cast<int>(pattern.size()), kManyWild, kOneWild, 0) == 1;
}

bool makeDirectory(const std::string& path, std::string* error) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    if (error != nullptr) *error = "cannot make " + path + ": " + strerror(errno);
    return false;
  }
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    if (error != nullptr) *error = path + " is not a directory of this user";
    return false;
  }
  if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) {
    if (error != nullptr) *error = "cannot restrict " + path;
    return false;
  }
  return true;
}

bool syncDirectory(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// What a data reader reads ahead: most objects in one read.
constexpr size_t kReadAhead = 128 * 1024;

// Parses "<16 hex digits>" as an id; false for any other name.
bool idOfFileName(const char* name, uint64_t* id) {
  if (strlen(name) != 16) return false;
  uint64_t v = 0;
  for (int i = 0; i < 16; ++i) {
    char c = name[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  *id = v;
  return true;
}

// Parses "<8 hex digits>", a volume file's name; false for any other name.
bool volumeNumberOf(const char* name, uint32_t* number) {
  if (strlen(name) != 8) return false;
  uint32_t v = 0;
  for (int i = 0; i < 8; ++i) {
    char c = name[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *number = v;
  return true;
}

}  // namespace

CrashPoint crashPointOf(const std::string& word) {
  if (word == "data") return kCrashAfterData;
  if (word == "sync") return kCrashAfterSync;
  if (word == "rename") return kCrashAfterRename;
  if (word == "commit") return kCrashAfterCommit;
  return kCrashNone;
}

// ---- Cursor ------------------------------------------------------------------

namespace {

// Closes a read connection with the statements it keeps.
void closeReadConnection(sqlite3* db) {
  while (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr)) sqlite3_finalize(s);
  sqlite3_close(db);
}

}  // namespace

ReadConnections::~ReadConnections() {
  for (sqlite3* db : idle) closeReadConnection(db);
}

sqlite3_stmt* ReadConnections::prepare(sqlite3* db, const char* sql) {
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s != nullptr;
       s = sqlite3_next_stmt(db, s)) {
    if (sqlite3_stmt_busy(s) == 0 && strcmp(sqlite3_sql(s), sql) == 0) {
      // Kept reset: only its parameters of the last use remain.
      sqlite3_clear_bindings(s);
      return s;
    }
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  return stmt;
}

void ReadConnections::release(sqlite3* db, sqlite3_stmt* stmt) {
  if (stmt == nullptr) return;
  // A reset statement holds no read transaction open.
  sqlite3_reset(stmt);
  size_t kept = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s != nullptr;
       s = sqlite3_next_stmt(db, s))
    ++kept;
  if (kept > kMaxStatements) sqlite3_finalize(stmt);
}

sqlite3* ReadConnections::take() {
  std::lock_guard<std::mutex> hold(lock);
  if (idle.empty()) return nullptr;
  sqlite3* db = idle.back();
  idle.pop_back();
  return db;
}

void ReadConnections::give(sqlite3* db) {
  if (db == nullptr) return;
  bool busy = sqlite3_get_autocommit(db) == 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s != nullptr && !busy;
       s = sqlite3_next_stmt(db, s))
    busy = sqlite3_stmt_busy(s) != 0;
  if (!busy) {
    std::lock_guard<std::mutex> hold(lock);
    if (idle.size() < kMaxIdle) {
      idle.push_back(db);
      return;
    }
  }
  closeReadConnection(db);
}

ObjectCursor::~ObjectCursor() {
  if (pool != nullptr) {
    pool->release(db, groupsStmt);
    pool->release(db, stmt);
    // The read transaction of a query in media order ends with it (a
    // connection still in one is closed instead of kept).
    if (byPlaces && sqlite3_get_autocommit(db) == 0) exec(db, "COMMIT", nullptr);
    pool->give(db);
  } else {
    closeReadConnection(db);
  }
}

bool ObjectCursor::next(ObjectRecord* record) {
  if (stmt == nullptr) return false;
  for (;;) {
    int rc = SQLITE_DONE;
    if (!byPlaces) {
      rc = sqlite3_step(stmt);
    } else {
      if (nextPlace == places.size()) return false;
      sqlite3_reset(stmt);
      sqlite3_bind_int64(stmt, 1, places[nextPlace++].objId);
      rc = sqlite3_step(stmt);
      // Found in the same read transaction: a row that is not there is a
      // damaged catalogue, not a row gone since.
      if (rc == SQLITE_DONE) rc = SQLITE_CORRUPT;
    }
    if (rc == SQLITE_DONE) return false;
    if (rc != SQLITE_ROW) {
      failure = kCatFailed;
      return false;
    }
    if (answerColumnsOf(query)) readAnswerRow(stmt, record);
    else readObjectRow(stmt, record);
    if (!matchesPattern(query.hl, record->hl) || !matchesPattern(query.ll, record->ll) ||
        !matchesPattern(query.owner, record->owner) ||
        !matchesPattern(query.description, record->description))
      continue;
    return true;
  }
}

int ObjectCursor::memberOfOtherGroups() const {
  if (stmt == nullptr || query.memberOf == 0 || query.backupSetId != 0) return -1;
  return sqlite3_column_int64(stmt, sqlite3_column_count(stmt) - 1) != 0 ? 1 : 0;
}

int ObjectCursor::memberGroups(uint64_t objId, size_t limit,
                               std::vector<std::pair<uint8_t, uint64_t>>* groups) {
  groups->clear();
  if (groupsStmt == nullptr) groupsStmt = ReadConnections::prepare(db, kMemberGroupsSql);
  if (groupsStmt == nullptr) return kCatFailed;
  sqlite3_bind_int64(groupsStmt, 1, static_cast<int64_t>(objId));
  int step = SQLITE_DONE;
  while ((step = sqlite3_step(groupsStmt)) == SQLITE_ROW)
    groups->emplace_back(static_cast<uint8_t>(sqlite3_column_int64(groupsStmt, 0)),
                         static_cast<uint64_t>(sqlite3_column_int64(groupsStmt, 1)));
  sqlite3_reset(groupsStmt);
  // Leader order, then the first limit of them.
  std::sort(groups->begin(), groups->end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
  if (groups->size() > limit) groups->resize(limit);
  return step == SQLITE_DONE ? static_cast<int>(kCatOk) : kCatFailed;
}

// ---- Data reader ---------------------------------------------------------------

ObjectDataReader::~ObjectDataReader() {
  if (fd >= 0) close(fd);
}

bool ObjectDataReader::readFully(uint8_t* out, size_t want, size_t* got) {
  *got = 0;
  while (*got < want) {
    if (bufferedAt == buffered.size()) {
      if (at >= end) break;
      // A piece as long as the caller's is read straight into it.
      const uint64_t room = end - at;
      const size_t rest = want - *got;
      uint8_t* into = nullptr;
      size_t ask = 0;
      if (rest >= kReadAhead) {
        into = out + *got;
        ask = static_cast<size_t>(std::min<uint64_t>(rest, room));
      } else {
        buffered.resize(static_cast<size_t>(std::min<uint64_t>(kReadAhead, room)));
        into = buffered.data();
        ask = buffered.size();
      }
      ssize_t n = pread(fd, into, ask, static_cast<off_t>(at));
      if (n < 0) {
        buffered.clear();
        bufferedAt = 0;
        if (errno == EINTR) continue;
        return false;
      }
      if (n == 0) {
        buffered.clear();
        bufferedAt = 0;
        break;
      }
      at += static_cast<uint64_t>(n);
      if (into != buffered.data()) {
        *got += static_cast<size_t>(n);
        continue;
      }
      buffered.resize(static_cast<size_t>(n));
      bufferedAt = 0;
    }
    size_t take = std::min(want - *got, buffered.size() - bufferedAt);
    memcpy(out + *got, buffered.data() + bufferedAt, take);
    bufferedAt += take;
    *got += take;
  }
  return true;
}

int ObjectDataReader::readHeader() {
  uint8_t head[kDataRecordHeader];
  size_t got = 0;
  if (!readFully(head, sizeof head, &got)) return kCatFailed;
  if (got == 0) return 1;
  if (got != sizeof head) return kCatInvalid;
  kind = head[0];
  left = GetFour(head + 1);
  if (kind != kDataRecordData && kind != kDataRecordMarker) return kCatInvalid;
  return 0;
}

int ObjectDataReader::next(uint8_t* buffer, size_t capacity, Kind* kindOut, size_t* length) {
  if (deferredRc != 0) {
    const int rc = deferredRc;
    deferredRc = 0;
    errno = deferredErrno;
    return rc;
  }
  for (;;) {
    if (left == 0) {
      if (int rc = readHeader(); rc != 0) return rc;
      if (left == 0) continue;
    }
    size_t want = left;
    if (kind == kDataRecordMarker) {
      if (want > capacity) return kCatInvalid;
    } else if (want > capacity) {
      want = capacity;
    }
    size_t got = 0;
    if (!readFully(buffer, want, &got)) return kCatFailed;
    if (got != want) return kCatInvalid;
    left -= want;
    *kindOut = static_cast<Kind>(kind);
    *length = want;
    return 0;
  }
}

int ObjectDataReader::nextFull(uint8_t* buffer, size_t capacity, Kind* kindOut, size_t* length) {
  int rc = next(buffer, capacity, kindOut, length);
  if (rc != 0 || *kindOut != kData) return rc;
  while (*length < capacity) {
    if (left == 0) {
      rc = readHeader();
      if (rc == 1) break;
      if (rc != 0) {
        deferredRc = rc;
        deferredErrno = errno;
        break;
      }
      if (kind != kDataRecordData) break;  // the marker is the next call's
      if (left == 0) continue;
    }
    Kind more = kData;
    size_t got = 0;
    rc = next(buffer + *length, capacity - *length, &more, &got);
    if (rc != 0) {
      deferredRc = rc;
      deferredErrno = errno;
      break;
    }
    *length += got;
  }
  return 0;
}

// ---- Pending objects and transactions ----------------------------------------------

PendingObject::~PendingObject() {
  core::secureWipe(clientKey.data(), clientKey.size());
}

ObjectTxn::ObjectTxn(ObjectStore& store, uint32_t sessionNumber,
                     const CatalogueTxn* catalogueSteps)
    : store(store), session(sessionNumber), catalogueSteps(catalogueSteps) {}

ObjectTxn::~ObjectTxn() { rollback(); }

bool ObjectTxn::empty() const {
  return objects.empty() && deactivations.empty() && removals.empty() &&
         fileSpaceRemovals.empty();
}

void ObjectTxn::rollback() {
  objects.clear();  // each unlinks its temporary
  deactivations.clear();
  removals.clear();
  fileSpaceRemovals.clear();
  pending.clear();
  stepsBeforeInserts = SIZE_MAX;
  giveVolume();
}

int ObjectTxn::writeFailed(int error, const char* what) {
  if (error == ENOSPC || error == EDQUOT) {
    spaceRanOut = true;
    if (store.serverLog != nullptr)
      store.serverLog->write("object store: no space left to %s: %s", what, strerror(error));
  }
  return kCatFailed;
}

int ObjectTxn::takeVolume() {
  if (hasVolume) return kCatOk;
  int error = 0;
  if (store.takeVolume(&volume, &error) != kCatOk) {
    if (store.serverLog != nullptr)
      store.serverLog->write("object store: cannot open a volume file: %s", strerror(error));
    return writeFailed(error, "open a volume file");
  }
  hasVolume = true;
  kept = volume.size;
  writebackFrom = volume.size;
  earlySyncedTo = volume.size;
  earlySyncError = 0;
  return kCatOk;
}

void ObjectTxn::giveVolume() {
  if (!hasVolume) return;
  waitEarlySync();
  bool usable = true;
  // What this transaction wrote and did not commit goes: the next one
  // appends where the committed bytes end.
  if (volume.size != kept) {
    usable = ftruncate(volume.fd, static_cast<off_t>(kept)) == 0;
    volume.size = kept;
  }
  store.giveVolume(volume, usable);
  volume = VolumeFile();
  hasVolume = false;
}

int ObjectTxn::flushCurrent() {
  if (objects.empty() || pending.empty() || !hasVolume) return kCatOk;
  size_t done = 0;
  while (done < pending.size()) {
    ssize_t n = pwrite(volume.fd, pending.data() + done, pending.size() - done,
                       static_cast<off_t>(volume.size + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = n < 0 ? errno : ENOSPC;
      pending.clear();
      return writeFailed(error, "write object data");
    }
    done += static_cast<size_t>(n);
  }
  volume.size += done;
  pending.clear();
  startWriteback();
  return kCatOk;
}

void ObjectTxn::startWriteback() {
  if (volume.size < writebackFrom + kWritebackChunk) return;
  // The writeback starts now, while the next objects arrive; the commit
  // then only waits for what is not on disk yet.
  sync_file_range(volume.fd, static_cast<off_t>(writebackFrom),
                  static_cast<off_t>(volume.size - writebackFrom), SYNC_FILE_RANGE_WRITE);
  writebackFrom = volume.size;
  if (volume.size < earlySyncedTo + kEarlySyncChunk || earlySyncRunning.load()) return;
  if (earlySync.joinable()) earlySync.join();
  earlySyncedTo = volume.size;
  earlySyncRunning = true;
  const int fd = volume.fd;
  try {
    earlySync = std::thread([this, fd] {
      if (fdatasync(fd) != 0) {
        int none = 0;
        earlySyncError.compare_exchange_strong(none, errno != 0 ? errno : EIO);
      }
      earlySyncRunning = false;
    });
  } catch (const std::system_error&) {
    earlySyncRunning = false;  // the commit's sync does it all
  }
}

int ObjectTxn::waitEarlySync() {
  if (earlySync.joinable()) earlySync.join();
  return earlySyncError.load();
}

int ObjectTxn::closeCurrent() {
  if (objects.empty()) return kCatOk;
  // The object's last records may still wait in `pending`, with those of
  // the objects after it: they are written together, a batch at a time.
  PendingObject& object = *objects.back();
  if (object.writing) {
    object.writing = false;
    object.extentLength = volume.size + pending.size() - object.extentOffset;
  }
  return kCatOk;
}

int ObjectTxn::insert(PendingObject object) {
  int rc = closeCurrent();
  if (rc != kCatOk) return rc;
  if (objects.empty() && catalogueSteps != nullptr) stepsBeforeInserts = catalogueSteps->size();
  auto owned = std::make_unique<PendingObject>();
  owned->record = std::move(object.record);
  owned->fsName = std::move(object.fsName);
  owned->clientKey.swap(object.clientKey);
  owned->groupLeaderIndex = object.groupLeaderIndex;
  owned->recogToken = std::move(object.recogToken);
  objects.push_back(std::move(owned));
  return kCatOk;
}

int ObjectTxn::appendRecord(uint8_t kind, const uint8_t* data, size_t length) {
  if (objects.empty()) return kCatInvalid;
  if (length > UINT32_MAX) return kCatInvalid;
  PendingObject& object = *objects.back();
  if (!object.writing) {
    if (object.record.hasData) return kCatFailed;  // closed by a later insert
    int rc = takeVolume();
    if (rc != kCatOk) return rc;
    object.writing = true;
    object.extentOffset = volume.size + pending.size();
    object.record.hasData = true;
  }
  uint8_t head[kDataRecordHeader];
  head[0] = kind;
  SetFour(head + 1, static_cast<uint32_t>(length));
  pending.insert(pending.end(), head, head + sizeof head);
  pending.insert(pending.end(), data, data + length);
  if (kind == kDataRecordData) object.record.dataLength += length;
  if (pending.size() >= kWriteBatch) return flushCurrent();
  return kCatOk;
}

int ObjectTxn::appendData(const uint8_t* data, size_t length) {
  return appendRecord(kDataRecordData, data, length);
}

int ObjectTxn::appendMarker(const uint8_t* verb, size_t length) {
  return appendRecord(kDataRecordMarker, verb, length);
}

void ObjectTxn::deactivate(int64_t nodeId, uint32_t fsId, uint8_t objType, const std::string& hl,
                           const std::string& ll) {
  // Type 255 names the object whatever its type (an expiry of the journal,
  // which does not know it): files and directories of the name.
  if (objType == kAnyObjectType) {
    deactivations.push_back(Deactivation{nodeId, fsId, 1, hl, ll});
    deactivations.push_back(Deactivation{nodeId, fsId, 2, hl, ll});
    return;
  }
  deactivations.push_back(Deactivation{nodeId, fsId, objType, hl, ll});
}

void ObjectTxn::remove(uint64_t objId) { removals.push_back(objId); }

void ObjectTxn::removeFileSpace(int64_t nodeId, uint32_t fsId, uint8_t repository) {
  fileSpaceRemovals.push_back(FileSpaceRemoval{nodeId, fsId, repository});
}

// ---- Store -------------------------------------------------------------------------

std::unique_ptr<ObjectStore> ObjectStore::open(Catalogue& catalogue, const std::string& dataDir,
                                               std::string* error) {
  if (!makeDirectory(dataDir + "/" + kObjectsDirName, error) ||
      !makeDirectory(dataDir + "/" + kTmpDirName, error) ||
      !makeDirectory(dataDir + "/" + kVolumesDirName, error))
    return nullptr;
  // Where each object's data lies in the volume files. A catalogue made
  // before them gains the table; its objects keep their own data files.
  int made = catalogue.withDatabase([&](sqlite3* db) -> int {
    return exec(db,
                "CREATE TABLE IF NOT EXISTS object_extents (obj_id INTEGER PRIMARY KEY, "
                "file INTEGER NOT NULL, offset INTEGER NOT NULL, length INTEGER NOT NULL); "
                "CREATE INDEX IF NOT EXISTS object_extents_by_file ON object_extents (file, "
                "offset)",
                error)
               ? static_cast<int>(kCatOk)
               : static_cast<int>(kCatFailed);
  });
  if (made != kCatOk) return nullptr;
  std::unique_ptr<ObjectStore> store(new ObjectStore(catalogue, dataDir));
  // New volume files take numbers after every file there and every file
  // the catalogue names.
  uint32_t highest = 0;
  std::string volumes = dataDir + "/" + kVolumesDirName;
  if (DIR* d = opendir(volumes.c_str())) {
    while (struct dirent* e = readdir(d)) {
      uint32_t number = 0;
      if (volumeNumberOf(e->d_name, &number)) highest = std::max(highest, number);
    }
    closedir(d);
  }
  int64_t named = 0;
  catalogue.withDatabase([&](sqlite3* db) -> int {
    Stmt s(db, "SELECT coalesce(max(file), 0) FROM object_extents");
    if (s.step() == SQLITE_ROW) named = s.i64(0);
    return static_cast<int>(kCatOk);
  });
  highest = std::max(highest, static_cast<uint32_t>(named));
  store->nextVolumeFile = highest + 1;
  return store;
}

ObjectStore::~ObjectStore() {
  for (VolumeFile& f : idleVolumes) close(f.fd);
}

std::string ObjectStore::volumeFileName(uint32_t number) {
  char name[32];
  snprintf(name, sizeof name, "%s/%08" PRIx32, kVolumesDirName, number);
  return name;
}

int ObjectStore::takeVolume(VolumeFile* file, int* error) {
  for (;;) {
    uint32_t number = 0;
    {
      std::lock_guard<std::mutex> guard(volumeLock);
      if (!idleVolumes.empty()) {
        *file = idleVolumes.back();
        idleVolumes.pop_back();
        return kCatOk;
      }
      if (nextVolumeFile == UINT32_MAX) {
        *error = ENOSPC;
        return kCatFailed;
      }
      number = nextVolumeFile++;
      writableVolumes.insert(number);
    }
    std::string path = dataDir + "/" + volumeFileName(number);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *file = VolumeFile{number, fd, 0, false};
      return kCatOk;
    }
    const int openError = errno;
    {
      std::lock_guard<std::mutex> guard(volumeLock);
      writableVolumes.erase(number);
    }
    // Another process on the same data directory (a storage agent beside
    // the server) made this number first: the next one is tried.
    if (openError == EEXIST) continue;
    *error = openError;
    return kCatFailed;
  }
}

void ObjectStore::giveVolume(VolumeFile file, bool usable) {
  std::lock_guard<std::mutex> guard(volumeLock);
  if (usable && file.size < volumeFileLimit) {
    idleVolumes.push_back(file);
    return;
  }
  // Written no more: once its objects are gone it may be removed.
  close(file.fd);
  writableVolumes.erase(file.number);
}

int64_t ObjectStore::now() const {
  return fixedNow != 0 ? fixedNow : catalogue.currentTime();
}

void ObjectStore::crashIf(CrashPoint point) const {
  if (crashPoint != kCrashNone && crashPoint == point) {
    if (serverLog != nullptr) serverLog->write("object store: crash switch at step %d", point);
    raise(SIGKILL);
  }
}

std::string ObjectStore::dataFileName(uint64_t objId) {
  char name[64];
  snprintf(name, sizeof name, "%s/%02x/%016" PRIx64, kObjectsDirName,
           static_cast<unsigned>(objId & 0xFF), objId);
  return name;
}

namespace {

// The select list of a query's rows: whole rows, or the ids and places alone.
enum class RowsRead { kWholeRows, kMediaKeys };

const char* columnsOf(const ObjectQuery& q) {
  if (answerColumnsOf(q)) return kAnswerColumns;
  return q.withoutPlaces ? (q.withoutKeys ? kColumnsWithoutEither : kColumnsWithoutPlaces)
                         : (q.withoutKeys ? kColumnsWithoutKeys : objectColumns());
}

std::string querySql(const ObjectQuery& q, RowsRead read) {
  const bool keysOnly = read == RowsRead::kMediaKeys;
  // A leader's members are read from the group table first, each object by
  // its id, and sorted after: the name index would pass every object of
  // the node.
  const bool members = q.memberOf != 0 && q.backupSetId == 0;
  // Whether a member is in another group too comes with its row (the
  // member index alone answers it): one in the leader's group alone needs
  // no look-up of its groups for its answer.
  const char* columns = keysOnly ? "objects.obj_id, volume, sequence" : columnsOf(q);
  std::string sql = std::string("SELECT ") + columns +
                    (members ? ", EXISTS (SELECT 1 FROM object_groups h WHERE h.member_id = "
                               "mg.member_id AND h.rowid <> mg.membership)"
                             : "") +
                    (q.backupSetId != 0 ? " FROM backup_set_versions objects"
                     : members ? " FROM (SELECT rowid AS membership, member_id FROM object_groups "
                                 "WHERE leader_id = ?16) mg CROSS JOIN objects"
                               : " FROM objects") +
                    (q.withoutPlaces || keysOnly || answerColumnsOf(q) ? "" : objectPlaces()) +
                    (q.backupSetId != 0 ? " WHERE set_id = ?15 AND"
                     : members          ? " WHERE objects.obj_id = mg.member_id AND"
                                        : " WHERE") +
                    " node_id = ?1 AND repository = ?2";
  if (q.fsId != 0) sql += " AND fs_id = ?3";
  // Files are whole versions and deltas alike: the kind the file-space
  // index keeps, so that they come in name order.
  if (q.objType == kQueryFilesAndDirectories)
    sql += " AND " VLT_FILE_KIND " IN (1, 2)";
  else if (q.objType == kQueryGroupLeaders)
    sql += " AND group_leader = 1 AND obj_type IN (20, 21)";
  else if (q.objType == kQueryNasImages)
    sql += " AND obj_type IN (" + std::to_string(kObjectTypeNasFull) + ", " +
           std::to_string(kObjectTypeNasDiff) + ")";
  else if (q.objType == kObjectTypeDelta)
    sql += " AND obj_type = ?4";
  else if (q.objType != kQueryAnyType)
    sql += " AND " VLT_FILE_KIND " = ?4";
  // A name without wildcards is one key of the name index, a pattern's
  // literal prefix a closed range of it: a range open at its top would read
  // every name of the node after the prefix, a name left to the cursor's
  // filter every name of the directory, for each single file asked for.
  const NameBounds names = nameBoundsOf(q);
  if (names.hlExact) {
    sql += " AND hl = ?5";
  } else if (!names.hlFrom.empty()) {
    sql += " AND hl >= ?5";
    if (!names.hlTo.empty()) sql += " AND hl < ?6";
  }
  if (names.llExact) sql += " AND ll = ?14";
  if (q.pointInTime != 0) {
    sql += " AND inserted_at <= ?7 AND (inactivated_at = 0 OR inactivated_at > ?7)";
  } else if (q.repository == kRepositoryBackup && q.backupSetId == 0 &&
             (q.state == kObjectActive || q.state == kObjectInactive)) {
    sql += " AND state = ?8";
  }
  if (q.insertedFrom != 0) sql += " AND inserted_at >= ?9";
  if (q.insertedTo != 0) sql += " AND inserted_at <= ?10";
  if (q.expiresFrom != 0) sql += " AND expires_at >= ?11";
  if (q.expiresTo != 0) sql += " AND expires_at <= ?12";
  if (q.objId != 0) sql += " AND objects.obj_id = ?13";
  // A set's own versions; the bases its deltas need are asked for by id.
  if (q.backupSetId != 0 && q.objId == 0) sql += " AND state = 1";
  if (keysOnly) return sql;
  sql += q.mediaOrder ? " ORDER BY volume, sequence, objects.obj_id"
                      : " ORDER BY hl, ll, objects.obj_id";
  return sql;
}

}  // namespace

std::string objectQuerySql(const ObjectQuery& q) { return querySql(q, RowsRead::kWholeRows); }

std::string objectMediaKeysSql(const ObjectQuery& q) { return querySql(q, RowsRead::kMediaKeys); }

std::string objectRowByIdSql(const ObjectQuery& q) {
  // The row is read inside the read transaction its id was found in: it is
  // the row the query matched, and the query's filters need not run again.
  return std::string("SELECT ") + columnsOf(q) + " FROM objects" +
         (q.withoutPlaces || answerColumnsOf(q) ? "" : objectPlaces()) +
         " WHERE objects.obj_id = ?1";
}

bool sortsPlacesInMemory(const ObjectQuery& q) {
  return q.mediaOrder && q.objId == 0 && q.memberOf == 0 && q.backupSetId == 0;
}

sqlite3* ObjectStore::takeReadConnection() {
  sqlite3* db = readConnections->take();
  if (db != nullptr) return db;
  const std::string path = catalogue.databasePath();
  if (sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK) {
    if (serverLog != nullptr)
      serverLog->write("object store: cannot open a read connection: %s",
                       db != nullptr ? sqlite3_errmsg(db) : "no memory");
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, kCatalogueBusyTimeoutMs);
  return db;
}

namespace {

// Binds what the statement of objectQuerySql or objectMediaKeysSql takes.
void bindQuery(sqlite3_stmt* stmt, const ObjectQuery& q) {
  const NameBounds names = nameBoundsOf(q);
  sqlite3_bind_int64(stmt, 1, q.nodeId);
  sqlite3_bind_int64(stmt, 2, q.repository);
  if (q.fsId != 0) sqlite3_bind_int64(stmt, 3, q.fsId);
  if (q.objType != kQueryFilesAndDirectories && q.objType != kQueryAnyType &&
      q.objType != kQueryGroupLeaders && q.objType != kQueryNasImages)
    sqlite3_bind_int64(stmt, 4, q.objType);
  auto bindName = [stmt](int at, const std::string& name) {
    sqlite3_bind_blob(stmt, at, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  };
  if (!names.hlFrom.empty()) bindName(5, names.hlFrom);
  if (!names.hlTo.empty()) bindName(6, names.hlTo);
  if (names.llExact) bindName(14, names.ll);
  if (q.pointInTime != 0) sqlite3_bind_int64(stmt, 7, q.pointInTime);
  if (q.state == kObjectActive || q.state == kObjectInactive) sqlite3_bind_int64(stmt, 8, q.state);
  if (q.backupSetId != 0) sqlite3_bind_int64(stmt, 15, q.backupSetId);
  if (q.insertedFrom != 0) sqlite3_bind_int64(stmt, 9, q.insertedFrom);
  if (q.insertedTo != 0) sqlite3_bind_int64(stmt, 10, q.insertedTo);
  if (q.expiresFrom != 0) sqlite3_bind_int64(stmt, 11, q.expiresFrom);
  if (q.expiresTo != 0) sqlite3_bind_int64(stmt, 12, q.expiresTo);
  if (q.objId != 0) sqlite3_bind_int64(stmt, 13, static_cast<int64_t>(q.objId));
  if (q.memberOf != 0 && q.backupSetId == 0)
    sqlite3_bind_int64(stmt, 16, static_cast<int64_t>(q.memberOf));
}

}  // namespace

std::unique_ptr<ObjectCursor> ObjectStore::query(const ObjectQuery& q, int* rc) {
  *rc = kCatOk;
  sqlite3* db = takeReadConnection();
  if (db == nullptr) {
    *rc = kCatFailed;
    return nullptr;
  }
  auto failed = [&](const char* what) -> std::unique_ptr<ObjectCursor> {
    if (serverLog != nullptr) serverLog->write("object store: %s: %s", what, sqlite3_errmsg(db));
    if (sqlite3_get_autocommit(db) == 0) sqlite::exec(db, "ROLLBACK", nullptr);
    readConnections->give(db);
    *rc = kCatFailed;
    return nullptr;
  };
  if (!sortsPlacesInMemory(q)) {
    const std::string sql = objectQuerySql(q);
    sqlite3_stmt* stmt = ReadConnections::prepare(db, sql.c_str());
    if (stmt == nullptr) return failed("query failed");
    bindQuery(stmt, q);
    return std::unique_ptr<ObjectCursor>(new ObjectCursor(readConnections, db, stmt, q));
  }
  // Media order: the ids and places of the matched rows, sorted here, then
  // each row by its id. Both statements run in one read transaction, so the
  // rows are those of one moment, as one statement's would be.
  if (!sqlite::exec(db, "BEGIN", nullptr)) return failed("query failed");
  const std::string keysSql = objectMediaKeysSql(q);
  sqlite3_stmt* keys = ReadConnections::prepare(db, keysSql.c_str());
  if (keys == nullptr) return failed("query failed");
  bindQuery(keys, q);
  std::vector<ObjectCursor::MediaKey> places;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(keys)) == SQLITE_ROW)
    places.push_back(ObjectCursor::MediaKey{sqlite3_column_int64(keys, 1),
                                            sqlite3_column_int64(keys, 2),
                                            sqlite3_column_int64(keys, 0)});
  ReadConnections::release(db, keys);
  if (step != SQLITE_DONE) return failed("query failed");
  // The ids are unique: the order is total, the one ORDER BY volume,
  // sequence, obj_id gives.
  std::sort(places.begin(), places.end(),
            [](const ObjectCursor::MediaKey& a, const ObjectCursor::MediaKey& b) {
              if (a.volume != b.volume) return a.volume < b.volume;
              if (a.sequence != b.sequence) return a.sequence < b.sequence;
              return a.objId < b.objId;
            });
  const std::string rowSql = objectRowByIdSql(q);
  sqlite3_stmt* row = ReadConnections::prepare(db, rowSql.c_str());
  if (row == nullptr) return failed("query failed");
  std::unique_ptr<ObjectCursor> cursor(new ObjectCursor(readConnections, db, row, q));
  cursor->places = std::move(places);
  cursor->byPlaces = true;
  return cursor;
}

int ObjectStore::findObject(uint64_t objId, int64_t nodeId, ObjectRecord* record) {
  int rc = catalogue.withDatabase([&](sqlite3* db) -> int {
    std::string sql = std::string("SELECT ") + objectColumns() + " FROM objects" +
                      objectPlaces() + " WHERE objects.obj_id = ?";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return kCatFailed;
    sqlite3_bind_int64(stmt, 1, static_cast<int64_t>(objId));
    int step = sqlite3_step(stmt);
    int result = step == SQLITE_ROW ? kCatOk : step == SQLITE_DONE ? kCatNotFound : kCatFailed;
    if (result == kCatOk) readObjectRow(stmt, record);
    sqlite3_finalize(stmt);
    return result;
  });
  if (rc != kCatOk) return rc;
  if (record->nodeId == nodeId || catalogue.checkProxy(nodeId, record->nodeId) == kCatOk)
    return kCatOk;
  *record = ObjectRecord();
  return kCatNotFound;
}

int ObjectStore::extentOf(uint64_t objId, Extent* extent) {
  sqlite3* db = takeReadConnection();
  if (db == nullptr) return kCatFailed;
  int rc = kCatFailed;
  {
    Stmt s(db, "SELECT file, offset, length FROM object_extents WHERE obj_id = ?");
    int step = s.bind(1, static_cast<int64_t>(objId)).step();
    if (step == SQLITE_ROW) {
      extent->objId = objId;
      extent->file = static_cast<uint32_t>(s.i64(0));
      extent->offset = static_cast<uint64_t>(s.i64(1));
      extent->length = static_cast<uint64_t>(s.i64(2));
      rc = kCatOk;
    } else if (step == SQLITE_DONE) {
      rc = kCatNotFound;
    }
  }
  readConnections->give(db);
  return rc;
}

std::unique_ptr<ObjectDataReader> ObjectStore::openData(uint64_t objId, int* rc) {
  Extent extent;
  int found = extentOf(objId, &extent);
  if (found == kCatFailed) {
    *rc = kCatFailed;
    return nullptr;
  }
  // An object stored before the volume files has a data file of its own.
  if (found == kCatNotFound) return openDataFile(dataDir + "/" + dataFileName(objId), objId, rc);
  return openExtent(extent, rc);
}

std::unique_ptr<ObjectDataReader> ObjectStore::openData(const ObjectRecord& record, int* rc) {
  if (record.extentFile == 0)
    return openDataFile(dataDir + "/" + dataFileName(record.objId), record.objId, rc);
  return openExtent(Extent{record.objId, record.extentFile, record.extentOffset,
                           record.extentLength},
                    rc);
}

std::unique_ptr<ObjectDataReader> ObjectStore::openExtent(const Extent& extent, int* rc) {
  const uint64_t objId = extent.objId;
  std::string path = dataDir + "/" + volumeFileName(extent.file);
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *rc = errno == ENOENT ? kCatNotFound : kCatFailed;
    return nullptr;
  }
  *rc = kCatOk;
  return std::unique_ptr<ObjectDataReader>(
      new ObjectDataReader(fd, objId, extent.offset, extent.length));
}

std::unique_ptr<ObjectDataReader> ObjectStore::openDataFile(const std::string& path,
                                                            uint64_t objId, int* rc) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *rc = errno == ENOENT ? kCatNotFound : kCatFailed;
    return nullptr;
  }
  *rc = kCatOk;
  return std::unique_ptr<ObjectDataReader>(new ObjectDataReader(fd, objId));
}

int ObjectStore::storedKey(uint64_t objId, std::string* key) {
  return catalogue.withDatabase([&](sqlite3* db) -> int {
    Stmt s(db, "SELECT client_key FROM object_keys WHERE obj_id = ?");
    int step = s.bind(1, static_cast<int64_t>(objId)).step();
    if (step == SQLITE_DONE) return static_cast<int>(kCatNotFound);
    if (step != SQLITE_ROW) return static_cast<int>(kCatFailed);
    *key = s.str(0);
    return static_cast<int>(kCatOk);
  });
}

int ObjectStore::recover(uint64_t* orphansRemoved) {
  uint64_t removed = 0;
  // Temporaries belong to transactions that never committed.
  std::string tmp = dataDir + "/" + kTmpDirName;
  if (DIR* d = opendir(tmp.c_str())) {
    while (struct dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      if (unlinkat(dirfd(d), e->d_name, 0) == 0) ++removed;
    }
    closedir(d);
  }
  // A data file is kept only while its row exists.
  std::string objects = dataDir + "/" + kObjectsDirName;
  DIR* top = opendir(objects.c_str());
  if (top == nullptr) return kCatFailed;
  int rc = kCatOk;
  while (struct dirent* sub = readdir(top)) {
    if (strlen(sub->d_name) != 2 || sub->d_name[0] == '.') continue;
    std::string subPath = objects + "/" + sub->d_name;
    DIR* d = opendir(subPath.c_str());
    if (d == nullptr) continue;
    bool changed = false;
    while (struct dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      uint64_t id = 0;
      bool known = false;
      if (idOfFileName(e->d_name, &id)) {
        int found = catalogue.withDatabase([&](sqlite3* db) -> int {
          Stmt s(db, "SELECT has_data FROM objects WHERE obj_id = ?");
          int step = s.bind(1, static_cast<int64_t>(id)).step();
          if (step == SQLITE_ROW) return s.i64(0) != 0 ? 1 : 0;
          return step == SQLITE_DONE ? 0 : -1;
        });
        if (found < 0) {
          rc = kCatFailed;
          continue;
        }
        known = found == 1;
      }
      if (!known && unlinkat(dirfd(d), e->d_name, 0) == 0) {
        ++removed;
        changed = true;
      }
    }
    closedir(d);
    if (changed) syncDirectory(subPath);
  }
  closedir(top);
  // An object whose row went without the object store (the rows of a
  // removed node go with it) frees its place in the volume file.
  std::vector<Extent> orphans;
  int listed = catalogue.withDatabase([&](sqlite3* db) -> int {
    Stmt s(db,
           "SELECT obj_id, file, offset, length FROM object_extents x WHERE NOT EXISTS "
           "(SELECT 1 FROM objects o WHERE o.obj_id = x.obj_id)");
    for (;;) {
      int step = s.step();
      if (step == SQLITE_DONE) break;
      if (step != SQLITE_ROW) return static_cast<int>(kCatFailed);
      orphans.push_back(Extent{static_cast<uint64_t>(s.i64(0)), static_cast<uint32_t>(s.i64(1)),
                               static_cast<uint64_t>(s.i64(2)), static_cast<uint64_t>(s.i64(3))});
    }
    Stmt d(db, "DELETE FROM object_extents WHERE obj_id = ?");
    for (const Extent& e : orphans)
      if (d.reset().bind(1, static_cast<int64_t>(e.objId)).step() != SQLITE_DONE)
        return static_cast<int>(kCatFailed);
    return static_cast<int>(kCatOk);
  });
  if (listed != kCatOk) {
    rc = kCatFailed;
    orphans.clear();
  }
  removed += orphans.size();
  // A volume file keeps the bytes up to the end of its last object; bytes
  // after it are of transactions that never committed, and a file that
  // holds no object goes.
  std::string volumes = dataDir + "/" + kVolumesDirName;
  if (DIR* d = opendir(volumes.c_str())) {
    bool changed = false;
    while (struct dirent* e = readdir(d)) {
      uint32_t number = 0;
      if (!volumeNumberOf(e->d_name, &number)) continue;
      {
        // A file this process writes holds what its transactions left.
        std::lock_guard<std::mutex> guard(volumeLock);
        if (writableVolumes.count(number) != 0) continue;
      }
      int64_t end = -1;
      int found = catalogue.withDatabase([&](sqlite3* db) -> int {
        Stmt s(db, "SELECT max(offset + length) FROM object_extents WHERE file = ?");
        if (s.bind(1, number).step() != SQLITE_ROW) return static_cast<int>(kCatFailed);
        end = sqlite3_column_type(s.handle(), 0) == SQLITE_NULL ? -1 : s.i64(0);
        return static_cast<int>(kCatOk);
      });
      if (found != kCatOk) {
        rc = kCatFailed;
        continue;
      }
      std::string path = volumes + "/" + e->d_name;
      if (end < 0) {
        if (unlink(path.c_str()) == 0) {
          ++removed;
          changed = true;
        }
        continue;
      }
      struct stat st {};
      if (stat(path.c_str(), &st) != 0) continue;
      if (st.st_size > end) {
        int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || ftruncate(fd, end) != 0 || fdatasync(fd) != 0) rc = kCatFailed;
        else ++removed;
        if (fd >= 0) close(fd);
      }
    }
    closedir(d);
    if (changed) syncDirectory(volumes);
  }
  // The places of rows that went without the store are freed as a deletion
  // frees them (a file that went as a whole is skipped).
  if (!orphans.empty()) unlinkData({}, orphans);
  if (removed != 0 && serverLog != nullptr)
    serverLog->write("object store: %" PRIu64 " file(s) of unfinished transactions removed",
                     removed);
  if (orphansRemoved != nullptr) *orphansRemoved = removed;
  return rc;
}

int ObjectStore::retentionRules(uint32_t copyGroup, RetentionRules* rules) {
  return catalogue.withDatabase([&](sqlite3* db) -> int {
    Stmt s(db,
           "SELECT versions_data_exists, versions_data_deleted, retain_extra_versions, "
           "retain_only_version, retain_versions FROM copy_groups WHERE group_number = ?");
    int step = s.bind(1, copyGroup).step();
    if (step == SQLITE_DONE) return static_cast<int>(kCatNotFound);
    if (step != SQLITE_ROW) return static_cast<int>(kCatFailed);
    rules->versionsDataExists = static_cast<uint16_t>(s.i64(0));
    rules->versionsDataDeleted = static_cast<uint16_t>(s.i64(1));
    rules->retainExtraVersions = static_cast<uint16_t>(s.i64(2));
    rules->retainOnlyVersion = static_cast<uint16_t>(s.i64(3));
    rules->retainVersions = static_cast<uint16_t>(s.i64(4));
    return static_cast<int>(kCatOk);
  });
}

}  // namespace server
