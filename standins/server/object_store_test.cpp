// The object store in process: cursors stream in (hl, ll) byte order with
// their filters (state, type, patterns with 0x18 and 0x19, point in time,
// archive bounds) and search the catalogue's indexes, a damaged data file is
// refused, and recover() removes what no row names.
#include "standins/server/object_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/core/temp_dir_test_support.h"
#include "standins/server/catalogue.h"
#include "standins/server/data_dir.h"
#include "standins/server/object_rows.h"

namespace {

using namespace server;

class ObjectStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = tmp.file("data");
    std::string error;
    ASSERT_TRUE(dataDirOpen(dir, &error)) << error;
    catalogue = Catalogue::open(dir, &error);
    ASSERT_NE(catalogue, nullptr) << error;
    store = ObjectStore::open(*catalogue, dir, &error);
    ASSERT_NE(store, nullptr) << error;
    ASSERT_EQ(catalogue->registerNode("ALPHA", "pw", 2, false, "", &node), kCatOk);
    FileSpaceRecord fs;
    fs.name = "/data";
    CatalogueTxn t(*catalogue);
    t.addFileSpace(node, fs);
    ASSERT_EQ(t.commit(), kCatOk);
  }

  // Commits one object at the given time; its id.
  uint64_t put(int64_t when, const std::string& hl, const std::string& ll, uint8_t type = 1,
               uint8_t repository = kRepositoryBackup, const std::string& data = "") {
    store->setClockForTests(when);
    ObjectTxn txn(*store, 1);
    PendingObject object;
    object.record.nodeId = node;
    object.record.fsId = 1;
    object.record.repository = repository;
    object.record.objType = type;
    object.record.hl = hl;
    object.record.ll = ll;
    object.record.mgmtClass = 1;
    object.record.copyGroup = repository == kRepositoryBackup ? 1 : 2;
    EXPECT_EQ(txn.insert(std::move(object)), kCatOk);
    if (!data.empty()) {
      EXPECT_EQ(txn.appendData(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
                kCatOk);
    }
    CatalogueTxn catTxn(*catalogue);
    EXPECT_EQ(txn.commit(catTxn), kCatOk);
    return txn.committedIds().empty() ? 0 : txn.committedIds()[0];
  }

  // "hl+ll" of each row the query gives, in order.
  std::vector<std::string> rows(ObjectQuery q) {
    q.nodeId = node;
    int rc = 0;
    std::unique_ptr<ObjectCursor> cursor = store->query(q, &rc);
    EXPECT_NE(cursor, nullptr);
    std::vector<std::string> out;
    if (cursor == nullptr) return out;
    ObjectRecord r;
    while (cursor->next(&r)) out.push_back(r.hl + r.ll);
    EXPECT_EQ(cursor->rc(), kCatOk);
    return out;
  }

  // The details of EXPLAIN QUERY PLAN for the statement of the query, one
  // line per step.
  std::string planOf(const ObjectQuery& q) { return planOf(objectQuerySql(q)); }
  // The details of SQLite's plan for the statement, one line each.
  std::string planOf(const std::string& statement) {
    std::string plan;
    catalogue->withDatabase([&](sqlite3* db) -> int {
      sqlite3_stmt* stmt = nullptr;
      std::string sql = "EXPLAIN QUERY PLAN " + statement;
      EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
      while (sqlite3_step(stmt) == SQLITE_ROW)
        plan += std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3))) + "\n";
      sqlite3_finalize(stmt);
      return kCatOk;
    });
    return plan;
  }

  core_test::TempDir tmp;
  std::string dir;
  std::unique_ptr<Catalogue> catalogue;
  std::unique_ptr<ObjectStore> store;
  int64_t node = 0;
};

TEST_F(ObjectStoreTest, CursorsFilterAndKeepByteOrder) {
  const int64_t t0 = 1700000000;
  put(t0, "/data/u/", "b");
  put(t0, "/data/u/", "a");
  put(t0, "/data/u/sub/", "c");
  put(t0, "/data/", "u", 2);
  put(t0, "/data/v/", "\xC3\xA9");  // bytes above 0x7F sort after ASCII
  put(t0, "/data/v/", "z");
  put(t0 + 100, "/data/u/", "a");   // the first "a" becomes inactive at t0 + 100
  put(t0, "/data/u/", "x", 5);
  ObjectQuery q;
  q.objType = kQueryAnyType;
  EXPECT_EQ(rows(q), (std::vector<std::string>{"/data/u", "/data/u/a", "/data/u/b", "/data/u/x",
                                               "/data/u/sub/c", "/data/v/z", "/data/v/\xC3\xA9"}));
  const struct {
    const char* what;
    std::string hl, ll;
    uint8_t type, state;
    int64_t pointInTime;
    std::vector<std::string> expected;
  } cases[] = {
      {"directly in /data/u/", "/data/u/", "\x18", 255, 1, 0,
       {"/data/u/a", "/data/u/b"}},
      {"0x18 runs over '/'", "/data/\x18", "\x18", 1, 1, 0,
       {"/data/u/a", "/data/u/b", "/data/u/sub/c", "/data/v/z", "/data/v/\xC3\xA9"}},
      {"0x19 is one character", "/data/u/", "\x19", 254, 1, 0,
       {"/data/u/a", "/data/u/b", "/data/u/x"}},
      {"inactive only", "", "", 254, 2, 0, {"/data/u/a"}},
      {"both states", "/data/u/", "a", 254, 3, 0, {"/data/u/a", "/data/u/a"}},
      {"directories only", "", "", 2, 1, 0, {"/data/u"}},
      {"the version active before the second insert", "/data/u/", "a", 254, 1, t0 + 50,
       {"/data/u/a"}},
      {"nothing before the first insert", "", "", 254, 1, t0 - 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ObjectQuery query;
    query.hl = c.hl;
    query.ll = c.ll;
    query.objType = c.type;
    query.state = c.state;
    query.pointInTime = c.pointInTime;
    EXPECT_EQ(rows(query), c.expected);
  }
  // The point in time picks the older version, not the newer one.
  ObjectQuery then;
  then.hl = "/data/u/";
  then.ll = "a";
  then.pointInTime = t0 + 50;
  then.nodeId = node;
  int rc = 0;
  auto cursor = store->query(then, &rc);
  ObjectRecord r;
  ASSERT_TRUE(cursor->next(&r));
  EXPECT_EQ(r.insertedAt, t0);
  EXPECT_EQ(r.inactivatedAt, t0 + 100);
  // Another node sees none of it.
  int64_t other = 0;
  ASSERT_EQ(catalogue->registerNode("BETA", "pw", 2, false, "", &other), kCatOk);
  ObjectQuery theirs;
  theirs.nodeId = other;
  cursor = store->query(theirs, &rc);
  ASSERT_NE(cursor, nullptr);
  EXPECT_FALSE(cursor->next(&r));
}

// One named file is one key of an index, a pattern's literal prefix a closed
// range: the catalogue never reads the rest of the node's names for it, nor
// (where the rows come in the index's order) sorts what it found.
TEST_F(ObjectStoreTest, NamesAreLookedUpThroughAnIndexByKeyOrClosedRange) {
  const struct {
    const char* what;
    uint32_t fsId;
    uint8_t type, state;
    std::string hl, ll;
    const char* step;
    bool ordered;
  } cases[] = {
      {"one file of a file space", 1, 255, 1, "/data/u/", "a", "hl=? AND ll=?", false},
      {"one file, any type and state", 0, 254, 3, "/data/u/", "a", "hl=? AND ll=?", true},
      {"a file type", 1, 1, 1, "/data/u/", "a", "hl=? AND ll=?", true},
      {"a directory's files", 1, 255, 1, "/data/u/", "\x18", "hl=?", false},
      {"a directory's files, as the incremental asks", 1, 1, 1, "/data/u", "/\x18", "hl=?", true},
      {"a directory in every file space", 0, 1, 1, "/data/u", "/\x18", "hl=?", true},
      {"a wildcard path", 1, 255, 1, "/data/\x18", "\x18", "hl>? AND hl<?", false},
      {"the directories below a directory", 1, 2, 1, "/data/u/\x18", "", "hl>? AND hl<?", true},
      {"a file space's active files", 1, 1, 1, "", "", "fs_id=? AND repository=? AND <expr>=?",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ObjectQuery q;
    q.nodeId = node;
    q.fsId = c.fsId;
    q.objType = c.type;
    q.state = c.state;
    q.hl = c.hl;
    q.ll = c.ll;
    const std::string plan = planOf(q);
    EXPECT_NE(plan.find("USING INDEX objects_by_"), std::string::npos) << plan;
    EXPECT_NE(plan.find(c.step), std::string::npos) << plan;
    EXPECT_EQ(plan.find("SCAN objects"), std::string::npos) << plan;
    if (c.ordered) {
      EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
    }
  }
}

// The statements each committed insert and each answer run, and the queries
// by date, description and id, search an index too.
TEST_F(ObjectStoreTest, CommitsAndAnswersSearchAnIndex) {
  ObjectQuery pointInTime;
  pointInTime.nodeId = node;
  pointInTime.fsId = 1;
  pointInTime.hl = "/data/u";
  pointInTime.pointInTime = 1700000000;
  ObjectQuery byDescription;
  byDescription.nodeId = node;
  byDescription.repository = kRepositoryArchive;
  byDescription.description = "monthly\x18";
  byDescription.state = 0;
  ObjectQuery byId;
  byId.nodeId = node;
  byId.objId = 42;
  ObjectQuery membersOf;
  membersOf.nodeId = node;
  membersOf.fsId = 2;
  membersOf.memberOf = 42;
  const std::string anyVersion =
      "USING INDEX objects_by_name (node_id=? AND repository=? AND hl=? AND ll=?)";
  const struct {
    const char* what;
    std::string sql;
    std::string search;
  } cases[] = {
      {"the inactive versions of an object", kInactiveVersionsSql, anyVersion},
      {"the inactivation of the active version", kInactivateSql, anyVersion},
      {"whether a name has any version", kNameHasVersionsSql, anyVersion},
      {"the groups of a member", kMemberGroupsSql,
       "USING INDEX object_groups_by_member (member_id=?)"},
      {"a directory at a point in time", objectQuerySql(pointInTime), "hl=?"},
      {"archive copies by description", objectQuerySql(byDescription),
       "USING INDEX objects_by_name (node_id=? AND repository=?)"},
      {"an object by its id", objectQuerySql(byId), "USING INTEGER PRIMARY KEY (rowid=?)"},
      {"the members of a leader", objectQuerySql(membersOf),
       "USING COVERING INDEX sqlite_autoindex_object_groups_1 (leader_id=?)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string plan = planOf(c.sql);
    EXPECT_NE(plan.find(c.search), std::string::npos) << plan;
    EXPECT_EQ(plan.find("SCAN "), std::string::npos) << plan;
  }
  // Whether a member is in another group too, asked with each of a
  // leader's members, is answered by the member index alone.
  EXPECT_NE(planOf(objectQuerySql(membersOf))
                .find("USING COVERING INDEX object_groups_by_member (member_id=?)"),
            std::string::npos)
      << planOf(objectQuerySql(membersOf));
  // A query that needs no place of the data does not read the places.
  ObjectQuery namesOnly = membersOf;
  namesOnly.withoutPlaces = true;
  EXPECT_NE(planOf(objectQuerySql(membersOf)).find("SEARCH x "), std::string::npos)
      << planOf(objectQuerySql(membersOf));
  EXPECT_EQ(planOf(objectQuerySql(namesOnly)).find("SEARCH x "), std::string::npos)
      << planOf(objectQuerySql(namesOnly));
  // Nor does one that needs no key flag look at the keys, with or without
  // the places.
  EXPECT_NE(planOf(objectQuerySql(namesOnly)).find("SEARCH k "), std::string::npos)
      << planOf(objectQuerySql(namesOnly));
  for (bool places : {false, true}) {
    ObjectQuery keyless = membersOf;
    keyless.withoutPlaces = !places;
    keyless.withoutKeys = true;
    const std::string plan = planOf(objectQuerySql(keyless));
    EXPECT_EQ(plan.find("SEARCH k "), std::string::npos) << plan;
    EXPECT_EQ(plan.find("SEARCH x ") != std::string::npos, places) << plan;
  }
  // Asked for every object a group query answers: no sorter each time.
  EXPECT_EQ(planOf(kMemberGroupsSql).find("TEMP B-TREE"), std::string::npos)
      << planOf(kMemberGroupsSql);
}

// A catalogue made before the group table's member index gains it when opened.
TEST_F(ObjectStoreTest, ACatalogueWithoutTheMemberIndexGainsItWhenOpened) {
  ASSERT_EQ(catalogue->withDatabase([](sqlite3* db) {
              return sqlite3_exec(db, "DROP INDEX object_groups_by_member", nullptr, nullptr,
                                  nullptr) == SQLITE_OK
                         ? static_cast<int>(kCatOk)
                         : static_cast<int>(kCatFailed);
            }),
            kCatOk);
  EXPECT_EQ(planOf(kMemberGroupsSql).find("object_groups_by_member"), std::string::npos);
  store.reset();
  catalogue.reset();
  std::string error;
  catalogue = Catalogue::open(dir, &error);
  ASSERT_NE(catalogue, nullptr) << error;
  EXPECT_NE(planOf(kMemberGroupsSql).find("USING INDEX object_groups_by_member"),
            std::string::npos);
}

// A catalogue whose file-space index keyed the bare object type gets the
// index by kind when opened, and its queries for files come in its order.
TEST_F(ObjectStoreTest, ACatalogueWithTheOldFileSpaceIndexGetsTheNewOneWhenOpened) {
  ASSERT_EQ(catalogue->withDatabase([](sqlite3* db) {
              return sqlite3_exec(db,
                                  "DROP INDEX objects_by_fs; CREATE INDEX objects_by_fs ON objects "
                                  "(node_id, fs_id, repository, obj_type, hl, ll)",
                                  nullptr, nullptr, nullptr) == SQLITE_OK
                         ? static_cast<int>(kCatOk)
                         : static_cast<int>(kCatFailed);
            }),
            kCatOk);
  ObjectQuery files;
  files.nodeId = node;
  files.fsId = 1;
  files.objType = 1;
  EXPECT_EQ(planOf(files).find("<expr>=?"), std::string::npos) << planOf(files);
  store.reset();
  catalogue.reset();
  std::string error;
  catalogue = Catalogue::open(dir, &error);
  ASSERT_NE(catalogue, nullptr) << error;
  const std::string plan = planOf(files);
  EXPECT_NE(plan.find("USING INDEX objects_by_fs (node_id=? AND fs_id=? AND repository=? AND "
                      "<expr>=?)"),
            std::string::npos)
      << plan;
  EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
}

// A row reads where its object's data lies through one join of the places
// (one search of object_extents by key, not one per column), and what it
// carries opens the data: of an object in a volume file, and of one stored
// before the volume files in a data file of its own (no place row).
TEST_F(ObjectStoreTest, ARowCarriesItsObjectsPlaceThroughOneJoin) {
  const int64_t t0 = 1700000000;
  const uint64_t inVolume = put(t0, "/data/u/", "a", 1, kRepositoryBackup, "in a volume");
  const uint64_t ownFile = put(t0, "/data/u/", "b", 1, kRepositoryBackup, "of its own");
  ASSERT_NE(inVolume, 0u);
  ASSERT_NE(ownFile, 0u);
  // b's bytes move to a data file of its own and its place row goes, as a
  // catalogue made before the volume files has it.
  ObjectStore::Extent place;
  ASSERT_EQ(catalogue->withDatabase([&](sqlite3* db) -> int {
              sqlite3_stmt* s = nullptr;
              sqlite3_prepare_v2(db, "SELECT file, offset, length FROM object_extents WHERE obj_id = ?",
                                 -1, &s, nullptr);
              sqlite3_bind_int64(s, 1, static_cast<int64_t>(ownFile));
              int step = sqlite3_step(s);
              if (step == SQLITE_ROW) {
                place.file = static_cast<uint32_t>(sqlite3_column_int64(s, 0));
                place.offset = static_cast<uint64_t>(sqlite3_column_int64(s, 1));
                place.length = static_cast<uint64_t>(sqlite3_column_int64(s, 2));
              }
              sqlite3_finalize(s);
              if (step != SQLITE_ROW) return static_cast<int>(kCatFailed);
              const std::string drop =
                  "DELETE FROM object_extents WHERE obj_id = " + std::to_string(ownFile);
              return sqlite3_exec(db, drop.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK
                         ? static_cast<int>(kCatOk)
                         : static_cast<int>(kCatFailed);
            }),
            kCatOk);
  {
    std::ifstream volume(dir + "/" + ObjectStore::volumeFileName(place.file), std::ios::binary);
    std::string bytes(place.length, '\0');
    volume.seekg(static_cast<std::streamoff>(place.offset));
    ASSERT_TRUE(volume.read(&bytes[0], static_cast<std::streamsize>(bytes.size())));
    const std::string own = dir + "/" + ObjectStore::dataFileName(ownFile);
    mkdir(own.substr(0, own.rfind('/')).c_str(), 0700);
    std::ofstream(own, std::ios::binary) << bytes;
  }
  auto contents = [&](const ObjectRecord& r) {
    int rc = 0;
    auto reader = store->openData(r, &rc);
    if (reader == nullptr) return "open failed: " + std::to_string(rc);
    uint8_t buffer[64];
    ObjectDataReader::Kind kind;
    size_t length = 0;
    if (reader->next(buffer, sizeof buffer, &kind, &length) != 0) return std::string("unreadable");
    return std::string(reinterpret_cast<char*>(buffer), length);
  };
  ObjectQuery directory;
  directory.nodeId = node;
  directory.fsId = 1;
  directory.objType = kQueryAnyType;
  directory.hl = "/data/u/";
  directory.ll = "\x18";
  int rc = 0;
  auto cursor = store->query(directory, &rc);
  ASSERT_NE(cursor, nullptr);
  ObjectRecord r;
  ASSERT_TRUE(cursor->next(&r));
  EXPECT_EQ(r.objId, inVolume);
  EXPECT_NE(r.extentFile, 0u);
  EXPECT_EQ(contents(r), "in a volume");
  ASSERT_TRUE(cursor->next(&r));
  EXPECT_EQ(r.objId, ownFile);
  EXPECT_EQ(r.extentFile, 0u);
  EXPECT_EQ(r.extentLength, 0u);
  EXPECT_EQ(contents(r), "of its own");
  EXPECT_FALSE(cursor->next(&r));
  EXPECT_EQ(cursor->rc(), kCatOk);
  cursor.reset();
  ASSERT_EQ(store->findObject(ownFile, node, &r), kCatOk);
  EXPECT_EQ(r.extentFile, 0u);
  EXPECT_EQ(contents(r), "of its own");
  ASSERT_EQ(store->findObject(inVolume, node, &r), kCatOk);
  EXPECT_NE(r.extentFile, 0u);
  EXPECT_EQ(contents(r), "in a volume");

  ObjectQuery byId;
  byId.nodeId = node;
  byId.objId = ownFile;
  for (const ObjectQuery& q : {directory, byId}) {
    const std::string plan = planOf(q);
    SCOPED_TRACE(plan);
    size_t searches = 0;
    for (size_t at = plan.find("SEARCH x USING INTEGER PRIMARY KEY (rowid=?)");
         at != std::string::npos;
         at = plan.find("SEARCH x USING INTEGER PRIMARY KEY (rowid=?)", at + 1))
      ++searches;
    EXPECT_EQ(searches, 1u);
    EXPECT_EQ(plan.find("SCAN x"), std::string::npos);
  }
}

// A restore's query in media order: the volume, then the place on it, then
// the id, whatever order the objects came in or their names sort in. The
// places are sorted in memory and each row read by its id, with the whole
// row a query by name gives, from one moment of the catalogue.
TEST_F(ObjectStoreTest, AQueryInMediaOrderGivesTheVolumesInTurnWhateverTheInsertOrder) {
  const int64_t t0 = 1700000000;
  // Each commit takes the next of three volumes: 2, 3, 1, 2, 3, 1, 2, and
  // the later one 3.
  store->setVolumes(3);
  const struct {
    const char* hl;
    const char* ll;
    int64_t when;
  } inserts[] = {
      {"/data/u/", "c", t0}, {"/data/u/", "a", t0}, {"/data/v/", "b", t0}, {"/data/u/", "b", t0},
      {"/data/u/", "d", t0}, {"/data/v/", "a", t0},
      // A new version of /data/u/a: the first one is inactive from then on.
      {"/data/u/", "a", t0 + 100},
  };
  std::vector<uint64_t> ids;
  for (const auto& i : inserts) {
    ids.push_back(put(i.when, i.hl, i.ll, 1, kRepositoryBackup, std::string("bytes of ") + i.ll));
    ASSERT_NE(ids.back(), 0u);
  }
  ObjectQuery q;
  q.fsId = 1;
  q.objType = kQueryFilesAndDirectories;
  q.mediaOrder = true;
  const struct {
    const char* what;
    std::string hl, ll;
    int64_t pointInTime;
    std::vector<std::string> expected;
  } cases[] = {
      {"every active file", "", "", 0,
       {"/data/v/b", "/data/v/a", "/data/u/c", "/data/u/b", "/data/u/a", "/data/u/d"}},
      {"under a prefix, a pattern left to the cursor", "/data/u/", "\x19", 0,
       {"/data/u/c", "/data/u/b", "/data/u/a", "/data/u/d"}},
      {"the versions active before the new one", "/data/\x18", "\x18", t0 + 50,
       {"/data/v/b", "/data/v/a", "/data/u/c", "/data/u/b", "/data/u/a", "/data/u/d"}},
      {"nothing matches", "/data/w/", "", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ObjectQuery query = q;
    query.hl = c.hl;
    query.ll = c.ll;
    query.pointInTime = c.pointInTime;
    EXPECT_EQ(rows(query), c.expected);
  }

  // Each row is the whole row, its place included, as by its id.
  q.nodeId = node;
  int rc = 0;
  std::unique_ptr<ObjectCursor> cursor = store->query(q, &rc);
  ASSERT_NE(cursor, nullptr);
  ObjectRecord r, byId;
  ASSERT_TRUE(cursor->next(&r));
  // A new version of /data/v/a committed while the restore runs: the
  // restore's rows stay those of its start, the old version still active.
  put(t0 + 200, "/data/v/", "a", 1, kRepositoryBackup, "late");
  std::vector<uint32_t> volumes;
  do {
    SCOPED_TRACE(r.hl + r.ll);
    volumes.push_back(r.volume);
    ASSERT_EQ(store->findObject(r.objId, node, &byId), kCatOk);
    EXPECT_EQ(r.sequence, byId.sequence);
    EXPECT_EQ(r.state, kObjectActive);
    EXPECT_EQ(r.insertedAt, byId.insertedAt);
    EXPECT_EQ(r.objInfo, byId.objInfo);
    EXPECT_NE(r.extentFile, 0u);
    EXPECT_EQ(r.extentFile, byId.extentFile);
    EXPECT_EQ(r.extentOffset, byId.extentOffset);
    EXPECT_EQ(r.extentLength, byId.extentLength);
    std::unique_ptr<ObjectDataReader> reader = store->openData(r, &rc);
    ASSERT_NE(reader, nullptr);
    uint8_t buffer[64];
    ObjectDataReader::Kind kind;
    size_t length = 0;
    ASSERT_EQ(reader->next(buffer, sizeof buffer, &kind, &length), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), "bytes of " + r.ll);
  } while (cursor->next(&r));
  EXPECT_EQ(cursor->rc(), kCatOk);
  EXPECT_EQ(volumes, (std::vector<uint32_t>{1, 1, 2, 2, 2, 3}));
  cursor.reset();
  // The next query, on the same connection, sees it.
  EXPECT_EQ(rows(q), (std::vector<std::string>{"/data/v/b", "/data/u/c", "/data/u/b", "/data/u/a",
                                               "/data/u/d", "/data/v/a"}));

  // The places are read through the file space's index with no sorter, each
  // row through its key.
  const std::string keysPlan = planOf(objectMediaKeysSql(q));
  EXPECT_NE(keysPlan.find("USING INDEX objects_by_fs"), std::string::npos) << keysPlan;
  EXPECT_EQ(keysPlan.find("TEMP B-TREE"), std::string::npos) << keysPlan;
  EXPECT_EQ(keysPlan.find("SCAN "), std::string::npos) << keysPlan;
  const std::string rowPlan = planOf(objectRowByIdSql(q));
  EXPECT_NE(rowPlan.find("SEARCH objects USING INTEGER PRIMARY KEY (rowid=?)"), std::string::npos)
      << rowPlan;
  EXPECT_EQ(rowPlan.find("SCAN "), std::string::npos) << rowPlan;
}

// The statements every commit runs stay prepared on the catalogue's
// connection for the next commit, which prepares none anew.
TEST_F(ObjectStoreTest, ACommitsStatementsStayPreparedForTheNext) {
  const int64_t t0 = 1700000000;
  auto keptStatements = [&] {
    size_t n = 0;
    catalogue->withDatabase([&](sqlite3* db) -> int {
      for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s != nullptr;
           s = sqlite3_next_stmt(db, s)) {
        EXPECT_EQ(sqlite3_stmt_busy(s), 0) << sqlite3_sql(s);
        ++n;
      }
      return kCatOk;
    });
    return n;
  };
  ASSERT_NE(put(t0, "/data/", "a", 1, kRepositoryBackup, "first"), 0u);
  // The next version inactivates the first: the statements of a name
  // stored before join them.
  ASSERT_NE(put(t0 + 1, "/data/", "a", 1, kRepositoryBackup, "second"), 0u);
  const size_t kept = keptStatements();
  EXPECT_GE(kept, 8u);
  uint64_t last = 0;
  for (int i = 0; i < 3; ++i) {
    last = put(t0 + 2 + i, "/data/", "a", 1, kRepositoryBackup, "again");
    ASSERT_NE(last, 0u);
  }
  EXPECT_EQ(keptStatements(), kept);
  // And they did each commit's own work: the last version is the active
  // one, beside the one inactive version the copy group keeps.
  ObjectQuery all;
  all.state = 3;
  EXPECT_EQ(rows(all).size(), 2u);
  ObjectRecord r;
  ASSERT_EQ(store->findObject(last, node, &r), kCatOk);
  EXPECT_EQ(r.state, kObjectActive);
  EXPECT_EQ(r.insertedAt, t0 + 4);
}

// The statement of a query is kept with its connection for the next query
// of the same shape: each use answers its own bounds, and a cursor left
// before its end holds nothing that hides a later commit.
TEST_F(ObjectStoreTest, AKeptStatementAnswersEachQuerysOwnBoundsAndLaterCommits) {
  const int64_t t0 = 1700000000;
  put(t0, "/data/u/", "a");
  put(t0, "/data/u/", "b");
  ObjectQuery u;
  u.fsId = 1;
  u.objType = 1;
  u.hl = "/data/u/";
  u.ll = "\x18";
  ObjectQuery v = u;
  v.hl = "/data/v/";
  EXPECT_EQ(rows(u), (std::vector<std::string>{"/data/u/a", "/data/u/b"}));
  EXPECT_EQ(rows(v), std::vector<std::string>{});
  {
    u.nodeId = node;
    int rc = 0;
    auto cursor = store->query(u, &rc);
    ASSERT_NE(cursor, nullptr);
    ObjectRecord r;
    ASSERT_TRUE(cursor->next(&r));
  }
  put(t0 + 1, "/data/u/", "c");
  put(t0 + 1, "/data/v/", "z");
  EXPECT_EQ(rows(u), (std::vector<std::string>{"/data/u/a", "/data/u/b", "/data/u/c"}));
  EXPECT_EQ(rows(v), std::vector<std::string>{"/data/v/z"});
  for (const char* name : {"b", "a", "c", "y"}) {
    SCOPED_TRACE(name);
    ObjectQuery one = u;
    one.ll = name;
    const std::vector<std::string> expected =
        name[0] == 'y' ? std::vector<std::string>{} : std::vector<std::string>{"/data/u/" + std::string(name)};
    EXPECT_EQ(rows(one), expected);
  }
}

// The top of a prefix's range drops its trailing 0xFF bytes and counts up
// the byte before them, so the names that run on past 0xFF stay in.
TEST_F(ObjectStoreTest, APrefixRangeKeepsEveryNameUnderThePrefix) {
  const int64_t t0 = 1700000000;
  put(t0, "/data/\xFF/", "a");
  put(t0, "/data/\xFF\xFF\xFF/", "b");
  put(t0, "/data0/", "c");
  put(t0, "/data/\xFE/", "d");
  put(t0, "\xFF\xFF/", "e");
  const struct {
    std::string hl;
    std::vector<std::string> expected;
  } cases[] = {
      {"/data/\xFF\x18", {"/data/\xFF/a", "/data/\xFF\xFF\xFF/b"}},
      {"/data\x19\xFF\x18", {"/data/\xFF/a", "/data/\xFF\xFF\xFF/b"}},
      {"/data/\xFF\xFF\x18", {"/data/\xFF\xFF\xFF/b"}},
      {"\xFF\xFF\x18", {"\xFF\xFF/e"}},
      {"/data\x18", {"/data/\xFE/d", "/data/\xFF/a", "/data/\xFF\xFF\xFF/b", "/data0/c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hl);
    ObjectQuery q;
    q.hl = c.hl;
    EXPECT_EQ(rows(q), c.expected);
  }
}

// Cursors hand their read connection on to the next: one that was used
// before still sees every commit made since, a cursor left open keeps its
// own rows while another runs, and a cursor may end after its store.
TEST_F(ObjectStoreTest, AReusedReadConnectionSeesLaterCommits) {
  const int64_t t0 = 1700000000;
  put(t0, "/data/", "a");
  ObjectQuery q;
  q.hl = "/data/";
  EXPECT_EQ(rows(q), std::vector<std::string>{"/data/a"});
  put(t0 + 1, "/data/", "b");
  EXPECT_EQ(rows(q), (std::vector<std::string>{"/data/a", "/data/b"}));

  // Left at its first row while a commit and another query happen.
  q.nodeId = node;
  int rc = 0;
  std::unique_ptr<ObjectCursor> open = store->query(q, &rc);
  ASSERT_NE(open, nullptr);
  ObjectRecord r;
  ASSERT_TRUE(open->next(&r));
  EXPECT_EQ(r.ll, "a");
  put(t0 + 2, "/data/", "c");
  EXPECT_EQ(rows(q), (std::vector<std::string>{"/data/a", "/data/b", "/data/c"}));
  ASSERT_TRUE(open->next(&r));
  EXPECT_EQ(r.ll, "b");

  store.reset();
  while (open->next(&r)) {
  }
  EXPECT_EQ(open->rc(), kCatOk);
  open.reset();
}

TEST_F(ObjectStoreTest, ArchiveCopiesFilterByDescriptionAndDates) {
  const int64_t t0 = 1700000000;
  put(t0, "/data/", "a", 1, kRepositoryArchive);
  put(t0 + 10 * 86400, "/data/", "b", 1, kRepositoryArchive);
  ObjectQuery q;
  q.repository = kRepositoryArchive;
  q.insertedFrom = t0 + 1;
  EXPECT_EQ(rows(q), std::vector<std::string>{"/data/b"});
  q.insertedFrom = 0;
  // RETVER 365 of the default archive group.
  q.expiresTo = t0 + 365 * 86400;
  EXPECT_EQ(rows(q), std::vector<std::string>{"/data/a"});
}

TEST_F(ObjectStoreTest, RecoverKeepsWhatRowsNameAndADamagedObjectIsRefused) {
  uint64_t id = put(1700000000, "/data/", "f", 1, kRepositoryBackup, "payload");
  // The object's one record (5 bytes of head, 7 of payload) in volume file 1.
  std::string volume = dir + "/" + ObjectStore::volumeFileName(1);
  struct stat st {};
  ASSERT_EQ(stat(volume.c_str(), &st), 0);
  ASSERT_EQ(st.st_size, 12);
  // What a commit cut short leaves: bytes after the last object, a volume
  // file no row names, a data file no row names, a temporary.
  {
    std::ofstream tail(volume, std::ios::binary | std::ios::app);
    tail << "junk!";
  }
  const std::string strayVolume = dir + "/" + ObjectStore::volumeFileName(9);
  { std::ofstream(strayVolume, std::ios::binary) << "\x01\x00\x00\x00\x01x"; }
  std::string orphan = dir + "/" + ObjectStore::dataFileName(id + 7);
  mkdir((dir + "/objects/08").c_str(), 0700);
  close(open(orphan.c_str(), O_CREAT | O_WRONLY, 0600));
  close(open((dir + "/tmp/left-over").c_str(), O_CREAT | O_WRONLY, 0600));
  // Recovery runs before serving: a fresh store over the same directory.
  store.reset();
  std::string error;
  store = ObjectStore::open(*catalogue, dir, &error);
  ASSERT_NE(store, nullptr) << error;
  uint64_t removed = 0;
  ASSERT_EQ(store->recover(&removed), kCatOk);
  EXPECT_EQ(removed, 4u);
  ASSERT_EQ(stat(volume.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 12);
  EXPECT_EQ(access(strayVolume.c_str(), F_OK), -1);
  EXPECT_EQ(access(orphan.c_str(), F_OK), -1);
  int rc = 0;
  auto reader = store->openData(id, &rc);
  ASSERT_NE(reader, nullptr);
  uint8_t buffer[64];
  ObjectDataReader::Kind kind;
  size_t length = 0;
  ASSERT_EQ(reader->next(buffer, sizeof buffer, &kind, &length), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), "payload");
  EXPECT_EQ(reader->next(buffer, sizeof buffer, &kind, &length), 1);
  EXPECT_EQ(store->openData(id + 1, &rc), nullptr);
  EXPECT_EQ(rc, kCatNotFound);

  // Cut inside the record: its length says more than the volume holds.
  ASSERT_EQ(truncate(volume.c_str(), 8), 0);
  reader = store->openData(id, &rc);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->next(buffer, sizeof buffer, &kind, &length), kCatInvalid);
}

TEST_F(ObjectStoreTest, DeletedObjectsFreeTheirBytesAndAnEmptiedVolumeFileGoes) {
  // Every commit fills its volume file: the next transaction takes a new one.
  store->setVolumeFileLimitForTests(1);
  const std::string big(256 * 1024, 'b');
  const uint64_t alone = put(1700000000, "/data/", "alone", 1, kRepositoryBackup, "only one");
  const uint64_t large = put(1700000000, "/data/", "large", 1, kRepositoryBackup, big);
  const std::string first = dir + "/" + ObjectStore::volumeFileName(1);
  const std::string second = dir + "/" + ObjectStore::volumeFileName(2);
  ASSERT_EQ(access(first.c_str(), F_OK), 0);
  ASSERT_EQ(access(second.c_str(), F_OK), 0);
  auto remove = [&](uint64_t id) {
    ObjectTxn txn(*store, 1);
    txn.remove(id);
    CatalogueTxn catTxn(*catalogue);
    EXPECT_EQ(txn.commit(catTxn), kCatOk);
  };
  // The file of the one object it held goes with the object.
  remove(alone);
  EXPECT_EQ(access(first.c_str(), F_OK), -1);
  int rc = 0;
  EXPECT_EQ(store->openData(alone, &rc), nullptr);
  EXPECT_EQ(rc, kCatNotFound);

  // Two objects of one file: the large one's bytes are freed in place
  // (the file keeps its size), the other reads on.
  store->setVolumeFileLimitForTests(kVolumeFileLimit);
  ObjectTxn txn(*store, 1);
  std::vector<uint64_t> ids;
  for (const std::string& name : {std::string("x"), std::string("y")}) {
    PendingObject object;
    object.record.nodeId = node;
    object.record.fsId = 1;
    object.record.objType = 1;
    object.record.hl = "/data/";
    object.record.ll = name;
    object.record.mgmtClass = 1;
    object.record.copyGroup = 1;
    ASSERT_EQ(txn.insert(std::move(object)), kCatOk);
    const std::string& data = name == "x" ? big : name;
    ASSERT_EQ(txn.appendData(reinterpret_cast<const uint8_t*>(data.data()), data.size()), kCatOk);
  }
  CatalogueTxn catTxn(*catalogue);
  ASSERT_EQ(txn.commit(catTxn), kCatOk);
  ids = txn.committedIds();
  ASSERT_EQ(ids.size(), 2u);
  const std::string third = dir + "/" + ObjectStore::volumeFileName(3);
  struct stat full {};
  ASSERT_EQ(stat(third.c_str(), &full), 0);
  remove(ids[0]);
  struct stat punched {};
  ASSERT_EQ(stat(third.c_str(), &punched), 0);
  EXPECT_EQ(punched.st_size, full.st_size);
  EXPECT_LT(punched.st_blocks, full.st_blocks);
  auto reader = store->openData(ids[1], &rc);
  ASSERT_NE(reader, nullptr);
  uint8_t buffer[16];
  ObjectDataReader::Kind kind;
  size_t length = 0;
  ASSERT_EQ(reader->next(buffer, sizeof buffer, &kind, &length), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), "y");
  // The large object's own file (full, no longer written) goes with it.
  remove(large);
  EXPECT_EQ(access(second.c_str(), F_OK), -1);
}

// Neighbours removed in one transaction are freed together; the objects
// between and after them keep every byte.
TEST_F(ObjectStoreTest, RemovedNeighboursFreeTheirBytesAndSpareTheObjectsBetween) {
  const std::vector<std::string> names = {"a", "b", "c", "d", "e"};
  ObjectTxn txn(*store, 1);
  for (size_t i = 0; i < names.size(); ++i) {
    PendingObject object;
    object.record.nodeId = node;
    object.record.fsId = 1;
    object.record.objType = 1;
    object.record.hl = "/data/";
    object.record.ll = names[i];
    object.record.mgmtClass = 1;
    object.record.copyGroup = 1;
    ASSERT_EQ(txn.insert(std::move(object)), kCatOk);
    const std::string data(64 * 1024, static_cast<char>('a' + i));
    ASSERT_EQ(txn.appendData(reinterpret_cast<const uint8_t*>(data.data()), data.size()), kCatOk);
  }
  CatalogueTxn catTxn(*catalogue);
  ASSERT_EQ(txn.commit(catTxn), kCatOk);
  const std::vector<uint64_t> ids = txn.committedIds();
  ASSERT_EQ(ids.size(), names.size());
  const std::string file = dir + "/" + ObjectStore::volumeFileName(1);
  struct stat full {};
  ASSERT_EQ(stat(file.c_str(), &full), 0);

  ObjectTxn removal(*store, 1);
  for (size_t i : {0u, 1u, 3u}) removal.remove(ids[i]);
  CatalogueTxn removalTxn(*catalogue);
  ASSERT_EQ(removal.commit(removalTxn), kCatOk);
  struct stat punched {};
  ASSERT_EQ(stat(file.c_str(), &punched), 0);
  EXPECT_EQ(punched.st_size, full.st_size);
  EXPECT_LE(punched.st_blocks * 512, full.st_blocks * 512 - 2 * 64 * 1024);
  for (size_t i : {2u, 4u}) {
    SCOPED_TRACE(names[i]);
    int rc = 0;
    auto reader = store->openData(ids[i], &rc);
    ASSERT_NE(reader, nullptr);
    std::string data;
    std::vector<uint8_t> buffer(16 * 1024);
    ObjectDataReader::Kind kind;
    size_t length = 0;
    while (reader->next(buffer.data(), buffer.size(), &kind, &length) == 0 && length != 0)
      data.append(reinterpret_cast<char*>(buffer.data()), length);
    EXPECT_TRUE(data == std::string(64 * 1024, static_cast<char>('a' + i)))
        << data.size() << " bytes read";
  }
}

// ---- Subfile backup ----------------------------------------------------------

// One backup insert with a recognition token, committed at when: its id, or
// 0 when the commit failed (*baseMissing then tells why).
uint64_t putWithToken(ObjectStore& store, Catalogue& catalogue, int64_t node, int64_t when,
                      const std::string& ll, uint8_t type, const std::string& token,
                      bool* baseMissing = nullptr) {
  store.setClockForTests(when);
  ObjectTxn txn(store, 1);
  PendingObject object;
  object.record.nodeId = node;
  object.record.fsId = 1;
  object.record.objType = type;
  object.record.hl = "/data/u";
  object.record.ll = ll;
  object.record.mgmtClass = 1;
  object.record.copyGroup = 1;
  object.recogToken = token;
  EXPECT_EQ(txn.insert(std::move(object)), kCatOk);
  CatalogueTxn catTxn(catalogue);
  int rc = txn.commit(catTxn);
  if (baseMissing != nullptr) *baseMissing = txn.subfileBaseMissing();
  return rc == kCatOk && !txn.committedIds().empty() ? txn.committedIds()[0] : 0;
}

const std::string kTokenA(32, 'A');
const std::string kTokenB(32, 'B');

// The type of any NAS image finds the full and the differential images of
// a filer, and no file.
TEST_F(ObjectStoreTest, TheTypeOfAnyNasImageFindsFullAndDifferentialImages) {
  const int64_t t0 = 1700000000;
  ASSERT_NE(putWithToken(*store, *catalogue, node, t0, "/full", 13, ""), 0u);
  ASSERT_NE(putWithToken(*store, *catalogue, node, t0 + 10, "/diff", 14, ""), 0u);
  ASSERT_NE(putWithToken(*store, *catalogue, node, t0 + 20, "/file", 1, ""), 0u);
  ObjectQuery q;
  q.fsId = 1;
  q.objType = kQueryNasImages;
  std::vector<std::string> found = rows(q);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"/data/u/diff", "/data/u/full"}));
}

// A delta is stored against the newest whole version of its name whose
// token is its own, inactivates that version and is listed with the files.
TEST_F(ObjectStoreTest, ADeltaIsStoredAgainstTheBaseItsTokenNames) {
  const int64_t t0 = 1700000000;
  const uint64_t older = putWithToken(*store, *catalogue, node, t0, "/f", 1, kTokenB);
  const uint64_t base = putWithToken(*store, *catalogue, node, t0 + 10, "/f", 1, kTokenA);
  putWithToken(*store, *catalogue, node, t0 + 20, "/other", 1, kTokenA);
  const uint64_t delta = putWithToken(*store, *catalogue, node, t0 + 30, "/f", 9, kTokenA);
  ASSERT_NE(older, 0u);
  ASSERT_NE(delta, 0u);
  ObjectRecord r;
  ASSERT_EQ(store->findObject(delta, node, &r), kCatOk);
  EXPECT_EQ(r.groupType, 1);
  EXPECT_EQ(r.groupObjId, base);
  EXPECT_EQ(r.state, kObjectActive);
  ASSERT_EQ(store->findObject(base, node, &r), kCatOk);
  EXPECT_EQ(r.state, kObjectInactive);
  ObjectQuery q;
  q.objType = kQueryFilesAndDirectories;
  q.ll = "/f";
  EXPECT_EQ(rows(q), std::vector<std::string>{"/data/u/f"});
  // A query for files, as an incremental asks, finds it as well: the file
  // is backed up, its delta the active version.
  for (const std::string& ll : {std::string("/f"), std::string("\x18")}) {
    SCOPED_TRACE(ll);
    ObjectQuery files;
    files.fsId = 1;
    files.objType = 1;
    files.hl = "/data/u";
    files.ll = ll;
    EXPECT_EQ(rows(files), ll == "/f" ? std::vector<std::string>{"/data/u/f"}
                                      : (std::vector<std::string>{"/data/u/f", "/data/u/other"}));
  }
  // A whole version after it inactivates the delta in turn.
  putWithToken(*store, *catalogue, node, t0 + 40, "/f", 1, kTokenB);
  ASSERT_EQ(store->findObject(delta, node, &r), kCatOk);
  EXPECT_EQ(r.state, kObjectInactive);
}

TEST_F(ObjectStoreTest, ADeltaWhoseTokenNamesNoBaseAbortsItsTransaction) {
  const int64_t t0 = 1700000000;
  ASSERT_NE(putWithToken(*store, *catalogue, node, t0, "/f", 1, kTokenA), 0u);
  for (const std::string& token : {kTokenB, std::string(), std::string(32, '\0')}) {
    bool missing = false;
    EXPECT_EQ(putWithToken(*store, *catalogue, node, t0 + 10, "/f", 9, token, &missing), 0u);
    EXPECT_TRUE(missing);
  }
  // A base of another name is no base of this one.
  bool missing = false;
  EXPECT_EQ(putWithToken(*store, *catalogue, node, t0 + 20, "/g", 9, kTokenA, &missing), 0u);
  EXPECT_TRUE(missing);
  ObjectQuery q;
  q.state = 0;
  EXPECT_EQ(rows(q), std::vector<std::string>{"/data/u/f"});
}

// The version limit (two versions, one inactive) never takes the base a
// stored delta still needs; an unreferenced inactive version goes.
TEST_F(ObjectStoreTest, TheBaseOfAStoredDeltaOutlivesTheVersionLimit) {
  const int64_t t0 = 1700000000;
  const uint64_t base = putWithToken(*store, *catalogue, node, t0, "/f", 1, kTokenA);
  ASSERT_NE(putWithToken(*store, *catalogue, node, t0 + 10, "/f", 9, kTokenA), 0u);
  const uint64_t whole = putWithToken(*store, *catalogue, node, t0 + 20, "/f", 1, "");
  putWithToken(*store, *catalogue, node, t0 + 30, "/f", 1, "");
  putWithToken(*store, *catalogue, node, t0 + 40, "/f", 1, "");
  ObjectRecord r;
  EXPECT_EQ(store->findObject(base, node, &r), kCatOk);
  EXPECT_EQ(store->findObject(whole, node, &r), kCatNotFound);
}

// The rows of the name seen by a catalogue step: how many there are.
int64_t rowsNamed(sqlite3* db, const std::string& hl, const std::string& ll) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM objects WHERE hl = ? AND ll = ?", -1, &stmt, nullptr);
  sqlite3_bind_blob(stmt, 1, hl.data(), static_cast<int>(hl.size()), SQLITE_TRANSIENT);
  sqlite3_bind_blob(stmt, 2, ll.data(), static_cast<int>(ll.size()), SQLITE_TRANSIENT);
  int64_t n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
  sqlite3_finalize(stmt);
  return n;
}

// Catalogue steps and inserts of one transaction run in the order their
// verbs came: a step staged before the first insert sees none of its rows,
// one staged after it sees every insert of the transaction (a later insert
// included), and the deletions still run last.
TEST_F(ObjectStoreTest, TheInsertsRunAmongTheCatalogueStepsWhereTheFirstCame) {
  const uint64_t old = put(1000, "/data/u", "/old");
  ASSERT_NE(old, 0u);
  CatalogueTxn catTxn(*catalogue);
  ObjectTxn txn(*store, 1, &catTxn);
  std::vector<int64_t> seen;
  catTxn.stage([&](CatalogueWriter& w) {
    seen.push_back(rowsNamed(w.database(), "/data/u", "/a"));
    return static_cast<int>(kCatOk);
  });
  auto object = [&](const char* ll) {
    PendingObject o;
    o.record.nodeId = node;
    o.record.fsId = 1;
    o.record.objType = 1;
    o.record.hl = "/data/u";
    o.record.ll = ll;
    o.record.mgmtClass = 1;
    o.record.copyGroup = 1;
    return o;
  };
  ASSERT_EQ(txn.insert(object("/a")), kCatOk);
  txn.remove(old);
  catTxn.stage([&](CatalogueWriter& w) {
    seen.push_back(rowsNamed(w.database(), "/data/u", "/a"));
    seen.push_back(rowsNamed(w.database(), "/data/u", "/b"));
    seen.push_back(rowsNamed(w.database(), "/data/u", "/old"));
    return static_cast<int>(kCatOk);
  });
  ASSERT_EQ(txn.insert(object("/b")), kCatOk);
  ASSERT_EQ(txn.commit(catTxn), kCatOk);
  EXPECT_EQ(seen, (std::vector<int64_t>{0, 1, 1, 1}));
  EXPECT_EQ(rows(ObjectQuery{}), (std::vector<std::string>{"/data/u/a", "/data/u/b"}));
}

// A step staged after the inserts that fails takes the inserts with it.
TEST_F(ObjectStoreTest, AStepAfterTheInsertsThatFailsLeavesNoneOfThem) {
  CatalogueTxn catTxn(*catalogue);
  ObjectTxn txn(*store, 1, &catTxn);
  PendingObject o;
  o.record.nodeId = node;
  o.record.fsId = 1;
  o.record.objType = 1;
  o.record.hl = "/data/u";
  o.record.ll = "/a";
  o.record.mgmtClass = 1;
  o.record.copyGroup = 1;
  ASSERT_EQ(txn.insert(std::move(o)), kCatOk);
  ASSERT_EQ(txn.appendData(reinterpret_cast<const uint8_t*>("data"), 4), kCatOk);
  catTxn.stage([](CatalogueWriter&) { return static_cast<int>(kCatNotFound); });
  size_t failed = 99;
  EXPECT_EQ(txn.commit(catTxn, &failed), kCatNotFound);
  EXPECT_EQ(failed, 1u);
  EXPECT_TRUE(rows(ObjectQuery{}).empty());
  uint64_t orphans = 1;
  ASSERT_EQ(store->recover(&orphans), kCatOk);
  EXPECT_EQ(orphans, 0u) << "the placed data file went with the rows";
}

}  // namespace

// The objects of one transaction share their writes to the volume file: each
// object's place still holds exactly its own records, whether it is smaller
// than a write, has no data, carries a marker, or is larger than a write.
TEST_F(ObjectStoreTest, ObjectsOfOneTransactionEachReadBackTheirOwnRecords) {
  struct Chunk {
    uint8_t kind;  // 1 data, 2 marker
    std::string bytes;
  };
  std::string large(300 * 1024, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  const std::vector<std::vector<Chunk>> objects = {
      {{1, "first"}},
      {},  // a directory: no data
      {{1, "ab"}, {2, std::string("\x00\x09\x1a\xa5" "MARK", 8)}, {1, "cd"}},
      {{1, large.substr(0, 200 * 1024)}, {1, large.substr(200 * 1024)}},
      {{1, "last"}},
  };
  store->setClockForTests(1700000000);
  ObjectTxn txn(*store, 1);
  for (size_t i = 0; i < objects.size(); ++i) {
    PendingObject object;
    object.record.nodeId = node;
    object.record.fsId = 1;
    object.record.repository = kRepositoryBackup;
    object.record.objType = objects[i].empty() ? 2 : 1;
    object.record.hl = "/data/";
    object.record.ll = "o" + std::to_string(i);
    object.record.mgmtClass = 1;
    object.record.copyGroup = 1;
    ASSERT_EQ(txn.insert(std::move(object)), kCatOk);
    for (const Chunk& p : objects[i]) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(p.bytes.data());
      ASSERT_EQ(p.kind == 1 ? txn.appendData(bytes, p.bytes.size())
                            : txn.appendMarker(bytes, p.bytes.size()),
                kCatOk);
    }
  }
  CatalogueTxn catTxn(*catalogue);
  ASSERT_EQ(txn.commit(catTxn), kCatOk);
  ASSERT_EQ(txn.committedIds().size(), objects.size());

  // The volume file holds the records one after another, each a kind byte
  // and a four-byte big-endian length before its bytes.
  std::string expected;
  for (const auto& chunks : objects)
    for (const Chunk& p : chunks) {
      const uint32_t n = static_cast<uint32_t>(p.bytes.size());
      expected += static_cast<char>(p.kind);
      expected += static_cast<char>(n >> 24);
      expected += static_cast<char>((n >> 16) & 0xFF);
      expected += static_cast<char>((n >> 8) & 0xFF);
      expected += static_cast<char>(n & 0xFF);
      expected += p.bytes;
    }
  std::ifstream in(dir + "/" + ObjectStore::volumeFileName(1), std::ios::binary);
  std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(stored == expected) << "volume file of " << stored.size() << " bytes, "
                                  << expected.size() << " expected";

  std::vector<uint8_t> buffer(64 * 1024);
  for (size_t i = 0; i < objects.size(); ++i) {
    SCOPED_TRACE("object " + std::to_string(i));
    ObjectRecord r;
    ASSERT_EQ(store->findObject(txn.committedIds()[i], node, &r), kCatOk);
    EXPECT_EQ(r.hasData, !objects[i].empty());
    if (objects[i].empty()) continue;
    int rc = 0;
    auto reader = store->openData(r, &rc);
    ASSERT_NE(reader, nullptr);
    // Data comes back in chunks of at most the buffer; a marker whole.
    std::string data, want;
    std::vector<std::string> markers, wantMarkers;
    for (const Chunk& p : objects[i]) {
      if (p.kind == 1)
        want += p.bytes;
      else
        wantMarkers.push_back(p.bytes);
    }
    ObjectDataReader::Kind kind;
    size_t length = 0;
    while ((rc = reader->next(buffer.data(), buffer.size(), &kind, &length)) == 0) {
      std::string chunk(reinterpret_cast<char*>(buffer.data()), length);
      if (kind == ObjectDataReader::kMarker)
        markers.push_back(chunk);
      else
        data += chunk;
    }
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(data == want) << data.size() << " bytes, " << want.size() << " expected";
    EXPECT_EQ(markers, wantMarkers);
    EXPECT_EQ(r.dataLength, want.size());
  }
}

// A sent verb is filled from the payload records after the first, up to a
// marker (which keeps a verb of its own) or the object's end; a record cut
// short after the first piece fails the next call, not the bytes before it.
TEST_F(ObjectStoreTest, APayloadPieceFillsItsVerbAcrossRecordsUpToAMarker) {
  const std::string marker("\x00\x08\x1a\xa5" "MARK", 8);
  store->setClockForTests(1700000000);
  ObjectTxn txn(*store, 1);
  PendingObject object;
  object.record.nodeId = node;
  object.record.fsId = 1;
  object.record.repository = kRepositoryBackup;
  object.record.objType = 1;
  object.record.hl = "/data/";
  object.record.ll = "pieces";
  object.record.mgmtClass = 1;
  object.record.copyGroup = 1;
  ASSERT_EQ(txn.insert(std::move(object)), kCatOk);
  auto data = [&](const char* text) {
    return txn.appendData(reinterpret_cast<const uint8_t*>(text), strlen(text));
  };
  ASSERT_EQ(data("abc"), kCatOk);
  ASSERT_EQ(data("defghij"), kCatOk);
  ASSERT_EQ(txn.appendMarker(reinterpret_cast<const uint8_t*>(marker.data()), marker.size()), kCatOk);
  ASSERT_EQ(data("kl"), kCatOk);
  ASSERT_EQ(data("mnopqrstu"), kCatOk);
  CatalogueTxn catTxn(*catalogue);
  ASSERT_EQ(txn.commit(catTxn), kCatOk);
  ObjectRecord r;
  ASSERT_EQ(store->findObject(txn.committedIds().at(0), node, &r), kCatOk);

  int rc = 0;
  auto reader = store->openData(r, &rc);
  ASSERT_NE(reader, nullptr);
  uint8_t buffer[16];
  std::vector<std::string> pieces;
  ObjectDataReader::Kind kind;
  size_t length = 0;
  while ((rc = reader->nextFull(buffer, 8, &kind, &length)) == 0)
    pieces.push_back((kind == ObjectDataReader::kMarker ? "M:" : "D:") +
                     std::string(reinterpret_cast<char*>(buffer), length));
  EXPECT_EQ(rc, 1);
  const std::vector<std::string> want = {"D:abcdefgh", "D:ij", "M:" + marker, "D:klmnopqr", "D:stu"};
  EXPECT_EQ(pieces, want);

  // The volume file cut inside the second record's header.
  ASSERT_EQ(truncate((dir + "/" + ObjectStore::volumeFileName(1)).c_str(), 10), 0);
  reader = store->openData(r, &rc);
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(reader->nextFull(buffer, 8, &kind, &length), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), "abc");
  EXPECT_EQ(reader->nextFull(buffer, 8, &kind, &length), kCatInvalid);
}

// A transaction of several MiB syncs its volume file while it goes on. One
// taken back after those syncs leaves the file as the commit before it left
// it, and the next one's objects go right after that commit's and read back
// whole.
TEST_F(ObjectStoreTest, ATransactionTakenBackAfterItsEarlySyncsLeavesTheCommittedBytes) {
  auto bytesOf = [](size_t size, int seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + seed + i / 4093) & 0xFF);
    return s;
  };
  auto stage = [&](ObjectTxn& txn, const std::string& ll, const std::string& data) {
    PendingObject object;
    object.record.nodeId = node;
    object.record.fsId = 1;
    object.record.repository = kRepositoryBackup;
    object.record.objType = 1;
    object.record.hl = "/data/";
    object.record.ll = ll;
    object.record.mgmtClass = 1;
    object.record.copyGroup = 1;
    ASSERT_EQ(txn.insert(std::move(object)), kCatOk);
    // In verbs of 32 KiB, as a client sends them.
    for (size_t at = 0; at < data.size(); at += 32768) {
      const size_t n = std::min<size_t>(32768, data.size() - at);
      ASSERT_EQ(txn.appendData(reinterpret_cast<const uint8_t*>(data.data()) + at, n), kCatOk);
    }
  };
  const std::string volume = dir + "/" + ObjectStore::volumeFileName(1);
  auto sizeOnDisk = [&] {
    struct stat st {};
    return ::stat(volume.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  };
  const std::string first = bytesOf(3 * 1024 * 1024 + 17, 1);
  const std::string dropped = bytesOf(5 * 1024 * 1024, 2);
  const std::string second = bytesOf(4 * 1024 * 1024 + 5, 3);
  uint64_t firstId = 0, secondId = 0;
  {
    ObjectTxn txn(*store, 1);
    stage(txn, "first", first);
    CatalogueTxn catTxn(*catalogue);
    ASSERT_EQ(txn.commit(catTxn), kCatOk);
    firstId = txn.committedIds().at(0);
  }
  const uint64_t committedEnd = sizeOnDisk();
  EXPECT_EQ(committedEnd, first.size() + ((first.size() + 32767) / 32768) * 5);
  {
    ObjectTxn txn(*store, 1);
    stage(txn, "dropped", dropped);
    txn.rollback();
  }
  EXPECT_EQ(sizeOnDisk(), committedEnd);
  {
    ObjectTxn txn(*store, 1);
    stage(txn, "second", second);
    CatalogueTxn catTxn(*catalogue);
    ASSERT_EQ(txn.commit(catTxn), kCatOk);
    secondId = txn.committedIds().at(0);
  }
  const std::vector<std::pair<uint64_t, const std::string*>> kept = {{firstId, &first},
                                                                     {secondId, &second}};
  std::vector<uint8_t> buffer(64 * 1024);
  for (const auto& [id, want] : kept) {
    ObjectRecord r;
    ASSERT_EQ(store->findObject(id, node, &r), kCatOk);
    EXPECT_EQ(r.extentOffset, id == firstId ? 0 : committedEnd);
    int rc = 0;
    auto reader = store->openData(r, &rc);
    ASSERT_NE(reader, nullptr);
    std::string data;
    ObjectDataReader::Kind kind;
    size_t length = 0;
    while ((rc = reader->next(buffer.data(), buffer.size(), &kind, &length)) == 0)
      data.append(reinterpret_cast<char*>(buffer.data()), length);
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(data == *want) << r.ll << ": " << data.size() << " bytes, " << want->size()
                               << " expected";
  }
  ObjectQuery all;
  all.state = 0;
  EXPECT_EQ(rows(all), (std::vector<std::string>{"/data/first", "/data/second"}));
}
