// Statements kept prepared between their uses: each has one user at a
// time, comes back without its bindings or a read transaction, and the
// cache's clear lets the connection close.
#include "standins/server/sqlite_stmt.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using server::sqlite::Stmt;
using server::sqlite::StmtCache;

class StmtCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_TRUE(server::sqlite::exec(
        db, "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'one'), "
            "(2, 'two'), (3, 'three')",
        nullptr));
  }
  void TearDown() override {
    cache.clear();
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK) << "a statement was left on the connection";
  }
  size_t statementsOnTheConnection() {
    size_t n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s != nullptr; s = sqlite3_next_stmt(db, s))
      ++n;
    return n;
  }

  sqlite3* db = nullptr;
  StmtCache cache;
};

TEST_F(StmtCacheTest, AStatementIsPreparedOnceAndEachUserHasItsOwn) {
  const char* sql = "SELECT v FROM t WHERE k = ?";
  for (int64_t k : {1, 2, 3}) {
    Stmt s(cache, db, sql);
    ASSERT_EQ(s.bind(1, k).step(), SQLITE_ROW);
  }
  EXPECT_EQ(statementsOnTheConnection(), 1u);
  // Two users of one text at once: two statements, each with its own row.
  {
    Stmt outer(cache, db, sql);
    ASSERT_EQ(outer.bind(1, 1).step(), SQLITE_ROW);
    Stmt inner(cache, db, sql);
    ASSERT_EQ(inner.bind(1, 3).step(), SQLITE_ROW);
    EXPECT_NE(outer.handle(), inner.handle());
    EXPECT_EQ(outer.str(0), "one");
    EXPECT_EQ(inner.str(0), "three");
  }
  EXPECT_EQ(statementsOnTheConnection(), 2u);
  // Another text has a statement of its own.
  {
    Stmt s(cache, db, "SELECT count(*) FROM t");
    ASSERT_EQ(s.step(), SQLITE_ROW);
    EXPECT_EQ(s.i64(0), 3);
  }
  EXPECT_EQ(statementsOnTheConnection(), 3u);
}

TEST_F(StmtCacheTest, AStatementComesBackWithoutItsBindingsOrAnOpenRead) {
  const char* sql = "SELECT count(*) FROM t WHERE v = ?";
  {
    Stmt s(cache, db, sql);
    ASSERT_EQ(s.text(1, "two").step(), SQLITE_ROW);
    EXPECT_EQ(s.i64(0), 1);
    // Left on its row: the cache resets it.
  }
  ASSERT_EQ(statementsOnTheConnection(), 1u);
  EXPECT_EQ(sqlite3_stmt_busy(sqlite3_next_stmt(db, nullptr)), 0);
  // A write after it is seen by its next use; its old binding is gone.
  ASSERT_TRUE(server::sqlite::exec(db, "INSERT INTO t VALUES (4, 'two')", nullptr));
  {
    Stmt s(cache, db, sql);
    ASSERT_EQ(s.step(), SQLITE_ROW);
    EXPECT_EQ(s.i64(0), 0) << "the last use's binding was kept";
    ASSERT_EQ(s.reset().text(1, "two").step(), SQLITE_ROW);
    EXPECT_EQ(s.i64(0), 2);
  }
}

TEST_F(StmtCacheTest, AFaultyTextReportsItsErrorAndIsNotKept) {
  Stmt s(cache, db, "SELECT nothing FROM nowhere");
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.step(), SQLITE_ROW);
  EXPECT_EQ(statementsOnTheConnection(), 0u);
}

TEST_F(StmtCacheTest, BeyondItsLimitAStatementIsFinalized) {
  for (size_t i = 0; i < StmtCache::kMaxIdle + 10; ++i) {
    const std::string sql = "SELECT " + std::to_string(i);
    Stmt s(cache, db, sql.c_str());
    ASSERT_EQ(s.step(), SQLITE_ROW);
  }
  EXPECT_EQ(statementsOnTheConnection(), StmtCache::kMaxIdle);
}

}  // namespace
