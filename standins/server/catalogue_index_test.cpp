// The catalogue's queries of objects use its indexes: SQLite's plan of each
// directory, object and commit statement names the index and the key
// columns the statement binds, so that none reads the rows of a whole node or
// file space. A catalogue made before the group table's member index gains it
// when opened.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "common/core/temp_dir_test_support.h"
#include "standins/server/catalogue.h"
#include "standins/server/data_dir.h"
#include "standins/server/object_rows.h"
#include "standins/server/object_store.h"

namespace {

using namespace server;

// A name ending in this byte is searched as a range: the cases below expect hl>? AND hl<? for
// "/home/ann/" followed by it, but hl=? for the plain "/home/ann".
constexpr char kAnyRun = 0x18;

class CatalogueIndexTest : public ::testing::Test {
 protected:
  // A fatal assertion in SetUp makes gtest skip the test body, so the tests can use catalogue
  // without checking it for null.
  void SetUp() override {
    dir = tmp.file("data");
    std::string error;
    ASSERT_TRUE(dataDirOpen(dir, &error)) << error;
    catalogue = Catalogue::open(dir, &error);
    ASSERT_NE(catalogue, nullptr) << error;
  }

  // The details of SQLite's plan for the statement, one line each.
  std::string planOf(const std::string& sql) {
    std::string plan;
    // The plan is made on the connection the catalogue hands out, so it reflects the schema and
    // indexes as Catalogue::open left them.
    catalogue->withDatabase([&](sqlite3* db) -> int {
      sqlite3_stmt* s = nullptr;
      // EXPLAIN QUERY PLAN plans the statement without running it, so its parameters can stay
      // unbound and the tables can be empty.
      EXPECT_EQ(sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &s, nullptr),
                SQLITE_OK)
          << sqlite3_errmsg(db) << "\n" << sql;
      // Column 3 of a plan row is its detail text. If the prepare failed, s is still null and the
      // loop is skipped, leaving an empty plan that the positive searches reject.
      while (s != nullptr && sqlite3_step(s) == SQLITE_ROW)
        plan += std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 3))) + "\n";
      sqlite3_finalize(s);
      return kCatOk;
    });
    return plan;
  }

  // Declared first and so destroyed last, after the catalogue has closed its database in that
  // directory.
  core_test::TempDir tmp;
  std::string dir;
  std::unique_ptr<Catalogue> catalogue;
};

// An empty hl or ll puts no constraint on that name, and fsId 0 asks for every file space; the
// cases below rely on both.
ObjectQuery backupQuery(uint32_t fsId, uint8_t objType, const std::string& hl,
                        const std::string& ll) {
  ObjectQuery q;
  q.nodeId = 1;
  q.fsId = fsId;
  q.objType = objType;
  q.hl = hl;
  q.ll = ll;
  q.state = kObjectActive;
  return q;
}

TEST_F(CatalogueIndexTest, EveryObjectQueryIsAnIndexSearchOnTheKeysItBinds) {
  ObjectQuery pointInTime = backupQuery(1, kQueryAnyType, "/home/ann", "");
  pointInTime.pointInTime = 1700000000;
  ObjectQuery byDescription;
  // Built without the helper because it sets neither a file space nor names. The keys expected of
  // it are the node and repository alone, not the description.
  byDescription.nodeId = 1;
  byDescription.repository = kRepositoryArchive;
  byDescription.description = std::string("monthly") + kAnyRun;
  byDescription.state = 0;
  ObjectQuery mediaOrder = backupQuery(1, kQueryAnyType, std::string("/home/") + kAnyRun, "");
  mediaOrder.mediaOrder = true;
  // Each keys string is looked for as a substring, so "hl=?" is also met by a plan that goes on to
  // "ll=?". A false ordered only drops the check on sorting; it does not demand a sort.
  const struct {
    const char* what;
    ObjectQuery query;
    const char* keys;  // the constraint the index search must show
    bool ordered;      // rows come in the index's order: no sort of the result
  } cases[] = {
      {"a directory's files", backupQuery(1, kObjectTypeFile, "/home/ann", std::string("/") + kAnyRun),
       "hl=?", true},
      {"the directories below a directory",
       backupQuery(1, kObjectTypeDirectory, std::string("/home/ann/") + kAnyRun, ""), "hl>? AND hl<?",
       true},
      {"a directory's files and directories",
       backupQuery(1, kQueryFilesAndDirectories, "/home/ann", ""), "hl=?", false},
      {"one object", backupQuery(1, kObjectTypeFile, "/home/ann", "/notes.txt"), "hl=? AND ll=?",
       true},
      {"one object of any type", backupQuery(1, kQueryAnyType, "/home/ann", "/notes.txt"),
       "hl=? AND ll=?", true},
      {"a directory in every file space", backupQuery(0, kObjectTypeFile, "/home/ann", ""), "hl=?",
       true},
      {"a file space's active files", backupQuery(1, kObjectTypeFile, "", ""),
       "fs_id=? AND repository=? AND obj_type=?", true},
      {"a directory at a point in time", pointInTime, "hl=?", true},
      {"archive copies by description", byDescription, "node_id=? AND repository=?", true},
      {"a no-query restore in media order", mediaOrder, "hl>? AND hl<?", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string plan = planOf(objectQuerySql(c.query));
    // The prefix accepts whichever of the objects_by_ indexes the planner picks; the key columns
    // checked next are what narrow the choice.
    EXPECT_NE(plan.find("SEARCH objects USING INDEX objects_by_"), std::string::npos) << plan;
    EXPECT_NE(plan.find(c.keys), std::string::npos) << plan;
    EXPECT_EQ(plan.find("SCAN objects"), std::string::npos) << plan;
    if (c.ordered) {
      // SQLite reports a separate sorting step as a temporary B-tree, so its absence means the
      // rows leave the index already in order.
      EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
    }
  }
}

TEST_F(CatalogueIndexTest, TheStatementsOfEachCommittedInsertAndAnswerSearchAnIndex) {
  ObjectQuery byId = backupQuery(1, kQueryAnyType, "", "");
  // With an object id set, the search is expected to go by the table's rowid instead of one of the
  // objects_by_ indexes.
  byId.objId = 42;
  // Here the text runs from the index name to the closing parenthesis, so a search binding fewer
  // or more key columns fails, unlike the looser match in the test above.
  const struct {
    const char* what;
    std::string sql;
    const char* search;
  } cases[] = {
      {"the inactive versions of an object", kInactiveVersionsSql,
       "USING INDEX objects_by_fs (node_id=? AND fs_id=? AND repository=? AND obj_type=? AND hl=? "
       "AND ll=?)"},
      {"the inactivation of the active version", kInactivateSql,
       "USING INDEX objects_by_fs (node_id=? AND fs_id=? AND repository=? AND obj_type=? AND hl=? "
       "AND ll=?)"},
      {"the groups of a member", kMemberGroupsSql, "USING INDEX object_groups_by_member (member_id=?)"},
      {"an object by its id", objectQuerySql(byId), "USING INTEGER PRIMARY KEY (rowid=?)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string plan = planOf(c.sql);
    EXPECT_NE(plan.find(c.search), std::string::npos) << plan;
    EXPECT_EQ(plan.find("SCAN "), std::string::npos) << plan;
  }
}

TEST_F(CatalogueIndexTest, ACatalogueWithoutTheMemberIndexGainsItWhenOpened) {
  ASSERT_EQ(catalogue->withDatabase([](sqlite3* db) {
              return sqlite3_exec(db, "DROP INDEX object_groups_by_member", nullptr, nullptr,
                                  nullptr) == SQLITE_OK
                         ? static_cast<int>(kCatOk)
                         : static_cast<int>(kCatFailed);
            }),
            kCatOk);
  // Proves that the drop took effect; otherwise the last check would also pass on an index that
  // had been there throughout.
  EXPECT_EQ(planOf(kMemberGroupsSql).find("object_groups_by_member"), std::string::npos);
  catalogue.reset();
  std::string error;
  catalogue = Catalogue::open(dir, &error);
  ASSERT_NE(catalogue, nullptr) << error;
  EXPECT_NE(planOf(kMemberGroupsSql).find("USING INDEX object_groups_by_member"), std::string::npos);
}

}  // namespace
