// vltserver's object store: the backup versions and archive copies of every
// node, their rows in the catalogue (catalogue.db, tables objects,
// object_keys, object_groups, object_extents, restart_records) and their
// data, appended to the volume files volumes/<8 hex digits> under the data
// directory. Objects stored before the volume files each have a data file
// objects/XX/<16 hex digits of the id>; those are read and removed as ever.
//
// Rules every operation keeps:
// - Object ids count up from kFirstObjectId and never come back, so both
//   32-bit halves of an id are used.
// - A transaction writes its objects' data to the end of a volume file it
//   holds alone while the transaction lasts (one per writing session, taken
//   again by the next transaction). At commit the file gets one fdatasync
//   (and its directory one sync when the file is new), never a sync of the
//   whole file system; while the transaction writes, a sync of the file
//   follows each MiB (one at a time), so that the commit's has little
//   left, and a failed one fails the commit. The rows, each object's place in the file among
//   them (object_extents), commit only after it. Bytes no row names (a
//   commit cut short) are cut off the file's end by the transaction that
//   wrote them, or by recover() before a catalogue is served.
// - A deleted object's bytes are freed in place (a hole punched in its
//   volume file); a volume file no longer written whose objects are all gone
//   is removed.
// - Versions: a committed backup of an existing (file space, hl, ll, type)
//   inactivates the active version, dated at the commit; the copy group's
//   VEREXISTS, VERDELETED, RETEXTRA and RETONLY trim and expire the inactive
//   ones. Nothing ever deletes an active version.
// - Client encryption keys are kept in the 0600 catalogue only and are never
//   logged; storedKey hands one to the code that sends it enciphered.
// - Queries stream: a cursor reads its rows through a read connection of its
//   own, one row at a time, in (hl, ll) byte order; no lock is held between
//   rows.
//
// Return codes are the catalogue's (CatRc).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "standins/server/catalogue.h"
#include "standins/server/server_constants.h"

struct sqlite3;
struct sqlite3_stmt;

namespace server {

class ServerLog;

// Repository codes of the verbs.
inline constexpr uint8_t kRepositoryArchive = 10;
inline constexpr uint8_t kRepositoryBackup = 11;

// Object states as the queries carry them.
inline constexpr uint8_t kObjectActive = 1;
inline constexpr uint8_t kObjectInactive = 2;

// Object types a query may ask for besides one exact type.
inline constexpr uint8_t kQueryAnyType = 254;
inline constexpr uint8_t kQueryFilesAndDirectories = 255;
// The leaders of full and differential groups (types 20 and 21) under the
// name: what a client asks for when it looks for a group's leader.
inline constexpr uint8_t kQueryGroupLeaders = 251;
// Any NAS image: a full (13) or a differential (14) one.
inline constexpr uint8_t kQueryNasImages = 253;
inline constexpr uint8_t kObjectTypeFile = 1;
inline constexpr uint8_t kObjectTypeDirectory = 2;
// The image kinds of a filer's file space (full and differential).
inline constexpr uint8_t kObjectTypeNasFull = 13;
inline constexpr uint8_t kObjectTypeNasDiff = 14;

// One backup version or archive copy as its row holds it.
struct ObjectRecord {
  uint64_t objId = 0;
  int64_t nodeId = 0;
  uint32_t fsId = 0;
  uint8_t repository = kRepositoryBackup;
  uint8_t objType = 0;
  std::string hl;  // bytes as the insert carried them
  std::string ll;
  std::string owner;
  std::string description;  // archive copies
  uint32_t mgmtClass = 0;
  uint32_t copyGroup = 0;
  uint8_t state = kObjectActive;  // backups; archive copies are always active
  int64_t insertedAt = 0;         // seconds since 1970 (UTC), the commit's time
  int64_t inactivatedAt = 0;      // 0 while active
  int64_t expiresAt = 0;          // archive copies: insertedAt + RETVER days; 0 none
  std::string objInfo;            // the attribute record, byte for byte
  uint64_t sizeEstimate = 0;
  uint64_t dataLength = 0;  // payload bytes (markers not counted)
  bool hasData = false;     // a data file exists for the object
  bool hasKey = false;      // a client key is stored (storedKey)
  uint32_t volume = kObjectVolume;
  uint32_t sequence = 0;  // position on the volume: the commit's order
  uint8_t mediaClass = kObjectMediaClass;
  uint8_t groupType = 0;
  uint64_t groupObjId = 0;
  bool groupLeader = false;
  std::string clientDataHeader;
  int64_t eventAt = 0;  // archive copies: the first EVENT signal, 0 before it
  bool held = false;    // archive copies: under a HOLD until its RELEASE
  // Where its data lies in a volume file as the row was read (file 0: it
  // has its own data file, or none).
  uint32_t extentFile = 0;
  uint64_t extentOffset = 0;
  uint64_t extentLength = 0;
};

// What a query asks for. Patterns are byte strings in which 0x18 matches
// any run of bytes ('/' included) and 0x19 exactly one; an empty pattern
// matches every name. Every field acts as a filter; zero means "any".
struct ObjectQuery {
  int64_t nodeId = 0;  // the node whose objects are listed (required)
  uint8_t repository = kRepositoryBackup;
  uint32_t fsId = 0;                   // 0: every file space of the node
  uint8_t objType = kQueryAnyType;     // an exact type, 254 any, 255 files and directories
  std::string hl;                      // pattern
  std::string ll;                      // pattern
  std::string owner;                   // pattern; empty any
  std::string description;             // pattern, archive copies
  uint8_t state = kObjectActive;       // 1 active, 2 inactive, other both
  int64_t pointInTime = 0;             // not 0: the version active at that time (state ignored)
  int64_t insertedFrom = 0;            // bounds, inclusive; 0 open
  int64_t insertedTo = 0;
  int64_t expiresFrom = 0;
  int64_t expiresTo = 0;
  uint64_t objId = 0;                  // not 0: only that object
  uint64_t memberOf = 0;               // not 0: only members of that group leader (no set)
  // Rows without the place of their data (extent fields 0), for a query that
  // answers with names and attributes only.
  bool withoutPlaces = false;
  // Rows without the key flag (hasKey false), for a query none of whose
  // answers carries it: no look at the keys for each row.
  bool withoutKeys = false;
  // Rows with only what an answer to a backup query carries, for a query
  // of many answers: no place, no key flag, and description, inactivation
  // date, size estimate, data length, has-data, client data header, event
  // date and hold left 0 or empty (a description pattern reads them all).
  bool answerColumnsOnly = false;
  // Rows in media order (volume, place on the volume, id) instead of names.
  bool mediaOrder = false;
  // Not 0: the versions that backup set keeps, as they were when it was
  // generated (state is then ignored).
  int64_t backupSetId = 0;
};

// The idle read connections of a store's cursors. A cursor takes one (or
// opens its own) and gives it back at its end: a query of one name would
// otherwise open the catalogue and read its schema again each time. Shared
// with the cursors, so a cursor may outlive its store.
class ReadConnections {
 public:
  ReadConnections() = default;
  ~ReadConnections();
  ReadConnections(const ReadConnections&) = delete;
  ReadConnections& operator=(const ReadConnections&) = delete;
  // An idle connection, or null when there is none.
  sqlite3* take();
  // Keeps the connection for the next cursor when it is idle (no statement
  // running, no transaction) and fewer than kMaxIdle wait; closes it
  // otherwise, with the statements it keeps.
  void give(sqlite3* db);
  // A statement of the text on the connection: one kept from an earlier
  // cursor (its parameters cleared), else a new one; null when it cannot be
  // prepared (sqlite3_errmsg says why).
  static sqlite3_stmt* prepare(sqlite3* db, const char* sql);
  // Done with a statement of prepare: reset and kept with the connection
  // for the next cursor, finalized beyond kMaxStatements.
  static void release(sqlite3* db, sqlite3_stmt* stmt);

  static constexpr size_t kMaxIdle = 8;
  static constexpr size_t kMaxStatements = 16;

 private:
  std::mutex lock;
  std::vector<sqlite3*> idle;
};

// Rows of a query, in (hl, ll, object id) byte order, or in media order. Holds a read
// connection and a statement; nothing else stays in memory but, in media
// order, the matched rows' places and ids (24 bytes a row).
class ObjectCursor {
 public:
  ~ObjectCursor();
  ObjectCursor(const ObjectCursor&) = delete;
  ObjectCursor& operator=(const ObjectCursor&) = delete;
  // True with the next matching row in *record; false at the end or on a
  // failure (rc() then says which: kCatOk at the end).
  bool next(ObjectRecord* record);
  int rc() const { return failure; }
  // The groups an object is a member of, as (group type, leader id) in
  // leader order, at most limit of them: read on the cursor's own
  // connection by one statement, prepared at the first call and kept for the
  // rows after. kCatOk, or kCatFailed with what was read before the failure.
  int memberGroups(uint64_t objId, size_t limit,
                   std::vector<std::pair<uint8_t, uint64_t>>* groups);
  // For a query of a leader's members (memberOf): 1 when the object of the
  // row next() gave is a member of another group as well, 0 when of the
  // leader's alone; -1 for any other query.
  int memberOfOtherGroups() const;

 private:
  friend class ObjectStore;
  ObjectCursor(std::shared_ptr<ReadConnections> pool, sqlite3* db, sqlite3_stmt* stmt,
               ObjectQuery query)
      : pool(std::move(pool)), db(db), stmt(stmt), query(std::move(query)) {}
  // Where a matched row lies and its id: a query in media order sorts these
  // alone and then reads each row by its id (stmt), in their order.
  struct MediaKey {
    int64_t volume, sequence, objId;
  };
  std::shared_ptr<ReadConnections> pool;
  sqlite3* db;
  sqlite3_stmt* stmt;
  sqlite3_stmt* groupsStmt = nullptr;
  ObjectQuery query;
  int failure = kCatOk;
  bool byPlaces = false;
  std::vector<MediaKey> places;
  size_t nextPlace = 0;
};

// The data of one object as stored: payload records and stream markers in
// the order they arrived.
class ObjectDataReader {
 public:
  enum Kind : uint8_t { kData = kDataRecordData, kMarker = kDataRecordMarker };
  ~ObjectDataReader();
  ObjectDataReader(const ObjectDataReader&) = delete;
  ObjectDataReader& operator=(const ObjectDataReader&) = delete;
  // The next piece into buffer: up to capacity bytes of a payload record
  // (a long record comes in several pieces), or a whole marker verb as it
  // was received. 0 with *kind and *length set; 1 at the end of the data;
  // kCatInvalid when a marker does not fit capacity or the file is damaged;
  // kCatFailed for a read error.
  int next(uint8_t* buffer, size_t capacity, Kind* kind, size_t* length);
  // As next, but a payload piece goes on with the payload records after it
  // until capacity is full, a marker comes or the data ends, so that a verb
  // carries as many bytes as it holds whatever the records' lengths. A read
  // failure after the first piece answers the next call, with its errno.
  int nextFull(uint8_t* buffer, size_t capacity, Kind* kind, size_t* length);
  uint64_t objId() const { return id; }

 private:
  friend class ObjectStore;
  // The whole file, or its bytes [from, from + length) of a volume file.
  ObjectDataReader(int fd, uint64_t objId, uint64_t from = 0, uint64_t length = UINT64_MAX)
      : fd(fd), id(objId), at(from), end(length == UINT64_MAX ? UINT64_MAX : from + length) {}
  // Up to want bytes through the reader's buffer: false on a read error.
  bool readFully(uint8_t* buffer, size_t want, size_t* got);
  // The next record's header when none is being given: 0 (kind and left
  // set), 1 at the end of the data, kCatInvalid or kCatFailed.
  int readHeader();
  int fd;
  std::vector<uint8_t> buffered;  // read ahead of the caller
  size_t bufferedAt = 0;
  uint64_t id;
  uint64_t at;   // where the next read starts
  uint64_t end;  // where the object's bytes end (UINT64_MAX: the file's end)
  uint8_t kind = 0;
  uint64_t left = 0;  // bytes of the current record still to give
  int deferredRc = 0;     // a failure nextFull met after its first piece
  int deferredErrno = 0;
};

// One object of a transaction, announced by an insert verb. Its data arrives
// afterwards through appendData and appendMarker.
struct PendingObject {
  ObjectRecord record;      // objId and times are set at commit
  std::string fsName;       // the normalised inserts name the file space
  std::string clientKey;    // the key in clear; wiped when dropped
  // Its bytes in the transaction's volume file, once its data began.
  uint64_t extentOffset = 0;
  uint64_t extentLength = 0;
  bool writing = false;  // its data still arrives
  // A member of a group whose leader is an earlier insert of the same
  // transaction: that insert's index (its id is known only at commit).
  int groupLeaderIndex = -1;
  std::string recogToken;  // the insert's subfile recognition token
  ~PendingObject();
};

// The test-only crash switch: the serving process kills itself (SIGKILL) at
// this step of a commit. kCrashNone serves normally.
enum CrashPoint : int {
  kCrashNone = 0,
  kCrashAfterData = 1,     // data written to the volume file, nothing synced
  kCrashAfterSync = 2,     // the volume file synced, rows not committed
  kCrashAfterRename = 3,   // the data placed, its sync not begun, rows not committed
  kCrashAfterCommit = 4,   // rows committed; files of deleted rows still there, no answer
};
// The switch's word for a step ("data", "sync", "rename", "commit") or
// kCrashNone for another word.
CrashPoint crashPointOf(const std::string& word);

class ObjectStore;

// A volume file open for appending, held by one transaction at a time.
struct VolumeFile {
  uint32_t number = 0;
  int fd = -1;
  uint64_t size = 0;        // the end of its bytes: where the next object goes
  bool entrySynced = false;  // its name in volumes/ is on disk
};

// The object writes of one client transaction. Stage as the verbs arrive;
// commit at EndTxn applies all of them (with the catalogue writes staged in
// txn) or none.
class ObjectTxn {
 public:
  // catalogueSteps: the catalogue transaction this one commits with. The
  // inserts run among its steps where the first of them arrived, so that a
  // step staged after an insert (the rename of a group's leader) finds the
  // object; without it they run after every catalogue step.
  ObjectTxn(ObjectStore& store, uint32_t sessionNumber,
            const CatalogueTxn* catalogueSteps = nullptr);
  ~ObjectTxn();  // drops everything staged: temporaries unlinked
  ObjectTxn(const ObjectTxn&) = delete;
  ObjectTxn& operator=(const ObjectTxn&) = delete;

  // A new object: its record as the insert gave it. The following data go
  // to it until the next insert. kCatOk, or kCatFailed when its temporary
  // cannot be made.
  int insert(PendingObject object);
  // Payload of the current object, in order; a marker verb is kept whole,
  // in place. kCatInvalid without a current object; kCatFailed on a write
  // error.
  int appendData(const uint8_t* data, size_t length);
  int appendMarker(const uint8_t* verb, size_t length);
  // BackDel: inactivate the active version of the object (and trim to
  // VERDELETED) at commit.
  void deactivate(int64_t nodeId, uint32_t fsId, uint8_t objType, const std::string& hl,
                  const std::string& ll);
  // ArchDel and ObjectDel: remove the object (and its data) at commit.
  void remove(uint64_t objId);
  // FSDel: remove every object of the file space in the repository (10
  // archive, 11 backup, another value both) at commit.
  void removeFileSpace(int64_t nodeId, uint32_t fsId, uint8_t repository);

  bool empty() const;
  size_t objectCount() const { return objects.size(); }

  // Applies everything staged, with the catalogue steps of catTxn, in one
  // SQLite transaction (the data files synced and in place before it
  // commits). kCatOk, or the first failure's code with nothing applied.
  // Object ids of the committed inserts are in committedIds() afterwards.
  int commit(CatalogueTxn& catTxn, size_t* failedStep = nullptr);
  const std::vector<uint64_t>& committedIds() const { return committed; }
  void rollback();
  // A staging or commit failure came from a full disk (or quota) under
  // the data directory: the transaction aborts as out of space.
  bool noSpace() const { return spaceRanOut; }
  // A delta of the transaction names no base the server keeps.
  bool subfileBaseMissing() const { return baseMissing; }

 private:
  friend class ObjectStore;
  int appendRecord(uint8_t kind, const uint8_t* data, size_t length);
  int flushCurrent();
  int closeCurrent();
  // Starts the writeback of the bytes written since the last start, once
  // they are a chunk or more, and a sync of the file while the transaction
  // goes on, so that the commit's sync has little left.
  void startWriteback();
  // The sync startWriteback began is over: 0, or the errno of its failure
  // (which a later sync of the file would not report again).
  int waitEarlySync();
  // kCatFailed, noted as out of space when error says so.
  int writeFailed(int error, const char* what);
  // The volume file the data goes to, taken at the first byte of data.
  int takeVolume();
  // Gives the volume file back, its bytes after `kept` cut off.
  void giveVolume();

  ObjectStore& store;
  uint32_t session;
  const CatalogueTxn* catalogueSteps;
  // The catalogue steps staged before the first insert arrived.
  size_t stepsBeforeInserts = SIZE_MAX;
  bool spaceRanOut = false;
  bool baseMissing = false;
  std::vector<uint8_t> pending;  // records not yet written, after volume.size
  std::vector<std::unique_ptr<PendingObject>> objects;
  struct Deactivation {
    int64_t nodeId;
    uint32_t fsId;
    uint8_t objType;
    std::string hl, ll;
  };
  std::vector<Deactivation> deactivations;
  std::vector<uint64_t> removals;
  struct FileSpaceRemoval {
    int64_t nodeId;
    uint32_t fsId;
    uint8_t repository;
  };
  std::vector<FileSpaceRemoval> fileSpaceRemovals;
  std::vector<uint64_t> committed;
  VolumeFile volume;
  bool hasVolume = false;
  uint64_t kept = 0;  // the volume file's end before this transaction's data
  uint64_t writebackFrom = 0;  // where the bytes whose writeback has not started begin
  uint64_t earlySyncedTo = 0;  // the end of the bytes the last early sync was begun for
  std::thread earlySync;
  std::atomic<bool> earlySyncRunning{false};
  std::atomic<int> earlySyncError{0};
};

// The retention rules of a copy group, read from the catalogue.
struct RetentionRules {
  uint16_t versionsDataExists = kDefaultVersionsDataExists;
  uint16_t versionsDataDeleted = kDefaultVersionsDataDeleted;
  uint16_t retainExtraVersions = kDefaultRetainExtraVersions;
  uint16_t retainOnlyVersion = kDefaultRetainOnlyVersion;
  uint16_t retainVersions = kDefaultArchiveRetainVersions;
  uint8_t retainInit = kRetainInitCreation;
  uint16_t retainMin = kDefaultArchiveRetainMin;
};

// What expire did.
struct ExpireResult {
  uint64_t versionsDeleted = 0;
  uint64_t archivesDeleted = 0;
};

// One EventLog kept for list-events.
struct EventRecord {
  int64_t eventId = 0;
  int64_t nodeId = 0;
  std::string nodeName;
  int64_t receivedAt = 0;
  uint16_t eventNum = 0;
  uint8_t severity = 0;
  std::string text;
};

class ObjectStore {
 public:
  // The store of a catalogue already open (schema version 2) over the data
  // directory that holds it; makes objects/, tmp/ and volumes/ (mode 0700)
  // when missing and the table object_extents. Null with a reason in *error.
  static std::unique_ptr<ObjectStore> open(Catalogue& catalogue, const std::string& dataDir,
                                           std::string* error);
  ~ObjectStore();
  ObjectStore(const ObjectStore&) = delete;
  ObjectStore& operator=(const ObjectStore&) = delete;

  void setLog(ServerLog* log) { serverLog = log; }
  void setCrashPointForTests(CrashPoint point) { crashPoint = point; }
  // The time commits and expiry stamp; 0 (the default) means the clock.
  void setClockForTests(int64_t seconds) { fixedNow = seconds; }
  // --volumes: the number of removable volumes commits go round (0: the
  // disk volume only). Set before serving.
  void setVolumes(uint32_t count) { volumeCount = count; }
  // The size past which a volume file takes no further transaction.
  void setVolumeFileLimitForTests(uint64_t bytes) { volumeFileLimit = bytes; }
  // "VLT0001" for volume 1.
  static std::string volumeName(uint32_t volume);

  // Empties tmp/ and removes every data file without a row. Run once before
  // serving, never beside a serving process (its open transactions have
  // their temporaries in tmp/).
  int recover(uint64_t* orphansRemoved = nullptr);

  // ---- Reads ----
  // Streams the objects a query asks for (null with *rc on a failure).
  std::unique_ptr<ObjectCursor> query(const ObjectQuery& query, int* rc);
  // The object by id, when it belongs to nodeId or nodeId is granted to act
  // for its node; kCatNotFound otherwise (an unknown id looks the same).
  int findObject(uint64_t objId, int64_t nodeId, ObjectRecord* record);
  // The stored data of an object found by findObject: kCatNotFound when it
  // has none.
  std::unique_ptr<ObjectDataReader> openData(uint64_t objId, int* rc);
  // The same for a row just read: no further look-up in the catalogue.
  std::unique_ptr<ObjectDataReader> openData(const ObjectRecord& record, int* rc);
  // The same from a data file at path (a backup set's link to it).
  static std::unique_ptr<ObjectDataReader> openDataFile(const std::string& path, uint64_t objId,
                                                        int* rc);
  // The client key stored with the object, in clear (the caller wipes it):
  // kCatNotFound when it has none.
  int storedKey(uint64_t objId, std::string* key);

  // ---- Retention ----
  int retentionRules(uint32_t copyGroup, RetentionRules* rules);
  // Deletes what the copy groups no longer keep at time now: inactive
  // versions older than RETEXTRA days (the newest of an object without an
  // active version after RETONLY), archive copies past RETVER. 10000 is
  // NOLIMIT. The file spaces that lost objects get deletionDate now.
  int expire(int64_t now, ExpireResult* result);

  // Every object of every node, in (node, repository, hl, ll, id) order, for
  // list-objects; f returns false to stop. Keys are never read.
  int forEachObject(const std::function<bool(const ObjectRecord&)>& f);

  // set-copygroup: changes the retention of the named class's copy groups.
  // A field left at -1 keeps its value; 10000 is NOLIMIT. RETVER, RETINIT
  // and RETMIN also move the expiry of the archive copies already bound to
  // the group.
  struct RetentionChange {
    int versionsDataExists = -1;
    int versionsDataDeleted = -1;
    int retainExtraVersions = -1;
    int retainOnlyVersion = -1;
    int retainVersions = -1;
    int retainInit = -1;  // kRetainInitCreation or kRetainInitEvent
    int retainMin = -1;
    int lanFree = -1;  // 0 or 1: the LAN-free destination of both copy groups
  };
  int setRetention(const std::string& className, const RetentionChange& change);

  // ---- Events ----
  int addEvent(const EventRecord& event);
  int listEvents(std::vector<EventRecord>* events);

  const std::string& directory() const { return dataDir; }
  // objects/XX/<16 hex digits> of an id, relative to the data directory:
  // where an object stored before the volume files keeps its data.
  static std::string dataFileName(uint64_t objId);
  // volumes/<8 hex digits> of a volume file, relative to the data directory.
  static std::string volumeFileName(uint32_t number);

  // Where an object's data lies in a volume file (object_extents).
  struct Extent {
    uint64_t objId = 0;
    uint32_t file = 0;
    uint64_t offset = 0;
    uint64_t length = 0;
  };

 private:
  friend class ObjectTxn;
  friend class ObjectCursor;
  ObjectStore(Catalogue& catalogue, std::string dir) : catalogue(catalogue), dataDir(std::move(dir)) {}
  int64_t now() const;
  void crashIf(CrashPoint point) const;
  // Unlinks the data files of rows already deleted, then syncs their
  // directories; frees the bytes of the extents and removes the volume
  // files no longer written that hold nothing any more.
  void unlinkData(const std::vector<uint64_t>& ids, const std::vector<Extent>& freed);
  // A volume file for a transaction: an idle one, or a new one.
  int takeVolume(VolumeFile* file, int* error);
  // Back to the idle ones; closed instead when full (or failed).
  void giveVolume(VolumeFile file, bool usable);
  // An idle read connection of the catalogue, else a new one (null, logged,
  // when it cannot be opened); back through readConnections->give.
  sqlite3* takeReadConnection();
  // The extent of an object, through a read connection: kCatNotFound when
  // its data is not in a volume file.
  int extentOf(uint64_t objId, Extent* extent);
  std::unique_ptr<ObjectDataReader> openExtent(const Extent& extent, int* rc);

  Catalogue& catalogue;
  std::string dataDir;
  std::shared_ptr<ReadConnections> readConnections = std::make_shared<ReadConnections>();
  ServerLog* serverLog = nullptr;
  CrashPoint crashPoint = kCrashNone;
  int64_t fixedNow = 0;
  uint32_t volumeCount = 0;
  // Transactions committed with objects since the start, counted under the
  // catalogue's write lock (the commit's staged step).
  uint64_t volumeCommits = 0;
  // The volume files open for writing (taken or idle): never removed.
  std::mutex volumeLock;
  std::vector<VolumeFile> idleVolumes;
  std::set<uint32_t> writableVolumes;
  uint32_t nextVolumeFile = 1;
  uint64_t volumeFileLimit = kVolumeFileLimit;
};

}  // namespace server
