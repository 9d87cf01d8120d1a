// The backup-object database's operations over a fresh database: insert,
// groups, rename, delete, expire, update, rebind, queries, lists and the
// dump. After each case the consistency reader (object_db_test_support.h)
// checks every versions entry against its object and id entries.
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "common/messages/log_capture_test_support.h"
#include "common/messages/trace_classes.h"
#include "common/repository/object_db_test_support.h"

namespace {

using object_db_test::Bytes;
using object_db_test::dayOf;
using object_db_test::idText;
using object_db_test::inconsistencies;
using object_db_test::rd16;
using object_db_test::rd64;
using object_db_test::rdText;
using object_db_test::snapshot;
using object_db_test::testNow;

// The cases on a plain database belong to this suite; those that make store changes fail use
// ObjectDbFailureTest further down.
class ObjectDbOpsTest : public object_db_test::ObjectDbFixture {};

// ---- insert ----

TEST_F(ObjectDbOpsTest, FirstInsertWritesTheTabledEntries) {
  // The zero in the middle shows that the information is stored by its length of 3 and not as
  // text: a copy that stopped at the zero would lose 0xBB.
  const uint8_t info[3] = {0xAA, 0x00, 0xBB};
  uint64_t id = db->fmDbObjDbInsertObject("/fs", "/dir", "/f", 7, 0, 0, 0, 3, "alice", "STANDARD", "STANDARD",
                                          "STANDARD", info);
  ASSERT_EQ(id, 1u);
  const nfDate now = testNow();
  // The object entry, byte for byte from the tables.
  Bytes want = repository_test::entryBytes(13, {{3, 10}, {4, 15}, {2, 21}, {9, 25}});
  // Each pair given to entryBytes is the length and offset of one key part. In
  // "::OBJECT::/fs::/dir::/f::000000001" the prefix takes 10 characters, so "/fs" is {3, 10},
  // "/dir" {4, 15}, "/f" {2, 21} and the nine-digit id {9, 25}. Byte 40 is the state, 1 for active
  // and 2 for inactive.
  want[40] = 1;
  // The insert date fills bytes 41 to 47. The expiry date follows at 48 and is not set here,
  // because an active version has none.
  repository_test::put(want, 41, &now, 7);
  repository_test::put16(want, 56, 3);
  want[58] = 7;
  repository_test::put64(want, 60, 1);
  repository_test::putText(want, 78, "alice");
  repository_test::putText(want, 142, "STANDARD");
  repository_test::putText(want, 172, "STANDARD");
  repository_test::putText(want, 202, "STANDARD");
  repository_test::put(want, 232, info, 3);
  // The whole entry is compared, so a stray byte in a field this case leaves unset fails as well.
  EXPECT_EQ(entry("::OBJECT::/fs::/dir::/f::000000001"), want);
  // The versions entry: one version, active and oldest, the class.
  Bytes v = repository_test::entryBytes(12, {{3, 10}, {4, 15}, {2, 21}, {1, 25}});
  // The versions key ends in "0" instead of an id, hence the last pair {1, 25}. The fields are the
  // version count at 40, the active id at 44, the oldest id at 52, the oldest version's insert
  // date at 60 and the class at 67.
  repository_test::put16(v, 40, 1);
  repository_test::put64(v, 44, 1);
  repository_test::put64(v, 52, 1);
  repository_test::put(v, 60, &now, 7);
  repository_test::putText(v, 67, "STANDARD");
  EXPECT_EQ(entry("::OBJECT::/fs::/dir::/f::0"), v);
  Bytes idEntry = entry("::OBJID::000000001");
  // The two names close the entry: 44 + 1024 = 1068 is where the low-level name starts, and 1068 +
  // 700 = 1768 is the full size. The assertion also keeps the read below inside the buffer.
  ASSERT_EQ(idEntry.size(), 1768u);
  EXPECT_EQ(rdText(idEntry, 44, 1024), "/dir");
  EXPECT_EQ(db->getNumObjects(), 1u);
}

// The clock moves between the two inserts so that the dates tell which event wrote them: day 1 is
// the first version's insert, day 2 the moment the second replaced it.
TEST_F(ObjectDbOpsTest, SecondInsertTurnsTheFirstInactiveWithItsDate) {
  testNow() = dayOf(1);
  ASSERT_EQ(insert("/d", "/f"), 1u);
  testNow() = dayOf(2);
  ASSERT_EQ(insert("/d", "/f"), 2u);
  Bytes first = object("/d", "/f", 1);
  EXPECT_EQ(first[40], 2);
  nfDate day2 = dayOf(2), day1 = dayOf(1);
  EXPECT_EQ(memcmp(&first[48], &day2, 7), 0) << "expiry date is the moment it became inactive";
  Bytes v = versions("/d", "/f");
  EXPECT_EQ(rd16(v, 40), 2);
  EXPECT_EQ(rd64(v, 44), 2u);
  EXPECT_EQ(rd64(v, 52), 1u) << "the oldest stays";
  // The date in the versions entry belongs to the oldest version, so it stays at day 1 although
  // the second insert ran on day 2.
  EXPECT_EQ(memcmp(&v[60], &day1, 7), 0);
}

TEST_F(ObjectDbOpsTest, InsertRefusals) {
  const std::string longName(2290, 'x');
  // One byte more than the longest information accepted, 1536.
  std::string big(1537, 'i');
  struct Row {
    const char* what;
    std::function<uint64_t()> call;
    int code;
  };
  // The rows hold calls, not results: nothing runs while the table is built, so the snapshot taken
  // after it still shows the untouched database.
  const std::vector<Row> rows = {
      {"empty low-level name", [&] { return insert("/d", ""); }, -1},
      {"no owner",
       [&] {
         return db->fmDbObjDbInsertObject("/fs", "/d", "/f", 1, 0, 0, 0, 0, nullptr, "", "", "", nullptr);
       },
       -1},
      {"information past its field", [&] { return insert("/d", "/f", "STANDARD", "/fs", 0, 0, 1, "STANDARD", big); },
       -1},
      {"key past the store's", [&] { return insert("/d", longName.c_str()); }, 119},
      {"unknown file space", [&] { return insert("/d", "/f", "STANDARD", "/nofs"); }, -1},
  };
  auto before = snapshot(*db);
  for (const Row& row : rows) {
    EXPECT_EQ(row.call(), 0u) << row.what;
    // The code is read straight after the insert, before the snapshot goes through the same
    // database object, so that it is the insert's own.
    EXPECT_EQ(db->getLastCode(), row.code) << row.what;
    EXPECT_EQ(snapshot(*db), before) << row.what << ": nothing written";
  }
  objectVersionsDbInfo info;
  // A lookup treats the same long name differently from an insert: 104, the code for something not
  // found, instead of 119.
  EXPECT_EQ(db->QueryObjectVersionInfo("/fs", "/d", longName.c_str(), &info, nullptr, nullptr), 104)
      << "a key too long is never found";
}

TEST_F(ObjectDbOpsTest, GroupIdStoresGroupTypeTwo) {
  uint64_t leader = insert("/g", "/leader", "STANDARD", "/fs", 1);
  // The group type passed is 9, yet byte 76 must hold 2: membership comes from the group id, and
  // the stored type is fixed.
  uint64_t member = db->fmDbObjDbInsertObject("/fs", "/g", "/m", 1, 9, 0, leader, 0, "", "", "", "", nullptr);
  ASSERT_NE(member, 0u);
  Bytes m = object("/g", "/m", member);
  EXPECT_EQ(rd64(m, 68), leader);
  EXPECT_EQ(m[76], 2) << "whatever group type was given";
  // Byte 77 is the group leader flag, next to the group type at 76.
  EXPECT_EQ(object("/g", "/leader", leader)[77], 1);
}

TEST_F(ObjectDbOpsTest, InsertWithAnotherClassRebindsTheCopyGroupsVersions) {
  uint64_t a = insert("/d", "/f");
  // This version sits in the copy group "SPECIAL", under the same name as the others, so the
  // rebind further down must tell the two groups apart.
  uint64_t other = insert("/d", "/f", "STANDARD", "/fs", 0, 0, 1, "SPECIAL");
  uint64_t b = insert("/d", "/f", "", "/fs");
  EXPECT_EQ(rdText(object("/d", "/f", a), 172, 30), "STANDARD") << "an empty class never rebinds";
  // Naming a different class here reaches back to versions a and b, which were stored earlier in
  // the same copy group.
  uint64_t c = insert("/d", "/f", "OTHER");
  for (uint64_t id : {a, b, c}) EXPECT_EQ(rdText(object("/d", "/f", id), 172, 30), "OTHER") << id;
  EXPECT_EQ(rdText(object("/d", "/f", other), 172, 30), "STANDARD") << "another copy group keeps its class";
  // The class in the versions entry follows the newly active version c.
  EXPECT_EQ(rdText(versions("/d", "/f"), 67, 33), "OTHER");
}

// After the expire the name has two versions and neither is active. The next insert has nothing to
// turn inactive, so it must not give version 2 a new expiry date; the clock jumps to day 20 to
// make such a change visible.
TEST_F(ObjectDbOpsTest, InsertAfterExpireChangesNoOtherVersion) {
  insert("/d", "/f");
  insert("/d", "/f");
  ASSERT_EQ(db->fmDbObjDbExpireObject(1, "/d", "/f", 0, 254), 0);
  Bytes one = object("/d", "/f", 1), two = object("/d", "/f", 2);
  testNow() = dayOf(20);
  ASSERT_EQ(insert("/d", "/f"), 3u);
  EXPECT_EQ(object("/d", "/f", 1), one);
  EXPECT_EQ(object("/d", "/f", 2), two);
  EXPECT_EQ(rd64(versions("/d", "/f"), 44), 3u);
}

// ---- failures part-way ----

// Fails the n-th write, rename or delete of an entry once.
class FailingDb : public fmDbObjectDatabase {
 public:
  // At -1 nothing fails, because calls counts up from 0 and never equals it.
  int failAt = -1;
  int calls = 0;
  // One counter runs across writes, renames and deletes. With failAt at 2 the first two changes go
  // through, the third fails, and later ones go through again, so an operation can still put back
  // what it had already changed.
  bool fails() {
    if (calls++ != failAt) return false;
    // Sets an error code as well as the -1 result, since the operation under test may look at
    // either.
    setLastError(5);
    return true;
  }
  int dbUpdEntry(const char* key, const void* record) override {
    return fails() ? -1 : fmDbObjectDatabase::dbUpdEntry(key, record);
  }
  int dbRenEntry(const char* oldKey, const char* newKey, int replace) override {
    return fails() ? -1 : fmDbObjectDatabase::dbRenEntry(oldKey, newKey, replace);
  }
  int dbDelEntry(const char* key) override { return fails() ? -1 : fmDbObjectDatabase::dbDelEntry(key); }
};

class ObjectDbFailureTest : public object_db_test::ObjectDbFixture {
 protected:
  // Replaces the fixture's database with a FailingDb over the same directory. The first one is
  // closed and destroyed beforehand because a second object in the same thread cannot open files
  // that are still open.
  void SetUp() override {
    ObjectDbFixture::SetUp();
    db->fmDbObjDbClose(1, 0);
    db.reset();
    // A second, non-owning pointer to the object held by db, kept because failAt and calls are not
    // reachable through the base type. It is valid as long as db holds this object.
    failing = new FailingDb;
    db.reset(failing);
    ASSERT_EQ(db->fmDbObjDbInit(dir.path().c_str(), 7, 1), 0);
    // The clock belongs to the database object, so the new one needs the test clock set again
    // before it dates anything.
    db->fmDbObjDbSetClock(object_db_test::testClock);
    ASSERT_EQ(db->fmDbObjDbOpen("N", "", 1, 0, 30, 0), 0);
  }
  // Runs the operation with the n-th store change failing, for n = 0, 1,
  // ... until it succeeds: each failure must leave the store as it was.
  void everyStepFails(const char* what, const std::function<bool()>& operation) {
    for (int n = 0;; ++n) {
      // Ends the loop for an operation that fails for some reason of its own and so would never
      // succeed.
      ASSERT_LT(n, 100) << what;
      auto before = snapshot(*db);
      uint64_t last = db->getLastObjId(), count = db->getNumObjects();
      // The count restarts for each attempt, so n always means the n-th change of this run.
      failing->calls = 0;
      failing->failAt = n;
      bool ok = operation();
      // Switched off before the checks, and so that changes made by the test itself afterwards are
      // not hit.
      failing->failAt = -1;
      if (ok) {
        // Success at n = 0 would mean that the operation made no store change through the
        // overrides, or hid the failure, and the case would have proved nothing.
        EXPECT_GT(n, 0) << what;
        return;
      }
      EXPECT_EQ(snapshot(*db), before) << what << ": failing step " << n;
      // The counters are compared apart from the entries: a failed insert must not use up an id or
      // count an object.
      EXPECT_EQ(db->getLastObjId(), last) << what << ": failing step " << n;
      EXPECT_EQ(db->getNumObjects(), count) << what << ": failing step " << n;
    }
  }
  FailingDb* failing = nullptr;
};

TEST_F(ObjectDbFailureTest, InsertThatFailsPartWayLeavesNothing) {
  everyStepFails("first insert", [&] { return insert("/d", "/f") != 0; });
  // A second insert under the name takes a longer path than the first, since it must also turn the
  // earlier version inactive and update the existing versions entry.
  everyStepFails("second insert", [&] { return insert("/d", "/f") != 0; });
  EXPECT_EQ(listIds("/d", "/f").size(), 2u);
}

TEST_F(ObjectDbFailureTest, RenameThatFailsPartWayLeavesBothNames) {
  insert("/d", "/a");
  insert("/d", "/a");
  insert("/d", "/b");
  // The move goes to a name that does not exist yet, the merge to one that does. The first
  // addresses the file space by name, the second by id with an empty name. Two versions of "/a"
  // end up with the one of "/b", which makes three.
  everyStepFails("move", [&] { return db->fmDbObjDbRenameObject("/fs", 0, "/d", "/a", "/d", "/c") == 0; });
  everyStepFails("merge", [&] { return db->fmDbObjDbRenameObject("", 1, "/d", "/c", "/d", "/b") == 0; });
  EXPECT_EQ(listIds("/d", "/b").size(), 3u);
}

TEST_F(ObjectDbFailureTest, DeleteThatFailsPartWayKeepsTheVersion) {
  insert("/d", "/f");
  insert("/d", "/f");
  insert("/d", "/f");
  // The order picks three different paths: without 3, version 2 becomes active; without 1, it
  // becomes the oldest too; without 2, the versions entry itself goes. The ids are known to be 1
  // to 3 because the database is fresh.
  everyStepFails("delete the active", [&] { return db->fmDbObjDbDeleteObjectVersion(3, 0) == 0; });
  everyStepFails("delete the oldest", [&] { return db->fmDbObjDbDeleteObjectVersion(1, 0) == 0; });
  everyStepFails("delete the last", [&] { return db->fmDbObjDbDeleteObjectVersion(2, 0) == 0; });
  EXPECT_TRUE(versions("/d", "/f").empty());
}

// ---- threads ----

// Inserts, deletes, queries and lists from several threads at once: the
// database's locks nest in one order, so none of them waits forever, and
// every name stays consistent.
TEST_F(ObjectDbOpsTest, ThreadsShareTheDatabase) {
  // Each thread works under its own high-level name, so a rename or delete never meets another
  // thread's versions, while the star query reads across all of them. Failures come back as false
  // and are reported by the main thread.
  auto work = [&](int t) {
    char hl[16];
    snprintf(hl, sizeof hl, "/t%d", t);
    for (int i = 0; i < 40; ++i) {
      uint64_t id = insert(hl, "/f");
      if (id == 0) return false;
      if (i % 7 == 0 && db->fmDbObjDbRenameObject("/fs", 0, hl, "/f", hl, "/g") != 0) return false;
      // The delete goes by id, so it finds the version even when the rename just above has moved
      // it. At i = 0 both run: the version goes from "/f" to "/g" and is then deleted there.
      if (i % 3 == 0 && db->fmDbObjDbDeleteObjectVersion(id, 0) != 0) return false;
      if (i % 5 == 0) {
        int end = 0;
        query(criteria("/fs", "*", "*"), &end);
        // 947 is the normal end of a query, which must be reached although other threads change
        // entries meanwhile.
        if (end != 947) return false;
        listIds(hl, "/g");
      }
    }
    return true;
  };
  std::vector<std::future<bool>> workers;
  // The async policy forces a real thread. Under the default policy the work could be deferred,
  // and wait_for would then never report it ready.
  for (int t = 0; t < 4; ++t) workers.push_back(std::async(std::launch::async, work, t));
  for (auto& w : workers) {
    ASSERT_EQ(w.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "a thread never finished";
    EXPECT_TRUE(w.get());
  }
}

// ---- groups ----

TEST_F(ObjectDbOpsTest, AssignToGroup) {
  uint64_t leader = insert("/g", "/leader", "STANDARD", "/fs", 1);
  uint64_t plain = insert("/g", "/plain");
  uint64_t member = insert("/g", "/member");
  auto before = snapshot(*db);
  // Capturing starts before the refused calls, whose message is checked below.
  log_capture::ErrorLogCapture log;
  // The object is the second one inserted, so the message names it as 0.2.
  EXPECT_EQ(db->fmDbObjDbAssignToGroup(plain, member, 1), -1);
  EXPECT_EQ(db->fmDbObjDbAssignToGroup(99, member, 1), 104);
  EXPECT_EQ(db->fmDbObjDbAssignToGroup(leader, 99, 1), 104);
  EXPECT_EQ(db->fmDbObjDbAssignToGroup(leader, leader, 1), -1) << "never its own member";
  EXPECT_EQ(snapshot(*db), before) << "nothing changed";
  EXPECT_NE(log.text().find("fmDbObjDbAssignToGroup(): Entry for specified groupid 0.2 is not a group leader ."),
            std::string::npos)
      << log.text();
  // As with an insert, the group type given, 7, is not what is stored: byte 76 must read 2.
  ASSERT_EQ(db->fmDbObjDbAssignToGroup(leader, member, 7), 0);
  Bytes m = object("/g", "/member", member);
  EXPECT_EQ(rd64(m, 68), leader);
  EXPECT_EQ(m[76], 2);
}

// ---- rename ----

TEST_F(ObjectDbOpsTest, RenameToANewNameMovesEveryEntry) {
  insert("/d", "/old");
  insert("/d", "/old");
  Bytes v = versions("/d", "/old");
  ASSERT_EQ(db->fmDbObjDbRenameObject("/fs", 0, "/d", "/old", "/e", "/new"), 0);
  EXPECT_TRUE(versions("/d", "/old").empty());
  EXPECT_TRUE(object("/d", "/old", 1).empty());
  Bytes moved = versions("/e", "/new");
  ASSERT_FALSE(moved.empty());
  // The first 40 bytes are left out because they depend on the key; the count, ids, date and class
  // behind them must move unchanged.
  EXPECT_EQ(Bytes(moved.begin() + 40, moved.end()), Bytes(v.begin() + 40, v.end())) << "same count and ids";
  EXPECT_EQ(rd16(moved, 24), 4) << "the new key's table";
  // The id entry must carry the new names too, or lookups by id would still lead to the old key.
  EXPECT_EQ(rdText(entry("::OBJID::000000002"), 44, 1024), "/e");
  EXPECT_EQ(rdText(entry("::OBJID::000000002"), 1068, 700), "/new");
  EXPECT_EQ(listIds("/e", "/new"), (std::vector<uint64_t>{1, 2}));
}

// The ids run t1 = 1, s1 = 2, t2 = 3, s2 = 4, so the two names interleave. Both have an active
// version before the rename, but only one can stay active: s2 wins, and t2 turns inactive with the
// date of the rename, day 5.
TEST_F(ObjectDbOpsTest, RenameOntoAnExistingNameMerges) {
  testNow() = dayOf(1);
  uint64_t t1 = insert("/d", "/target");
  testNow() = dayOf(2);
  uint64_t s1 = insert("/d", "/source");
  uint64_t t2 = insert("/d", "/target");
  uint64_t s2 = insert("/d", "/source", "OTHER");
  testNow() = dayOf(5);
  // By name only: the rebind that follows is addressed by the id it finds.
  ASSERT_EQ(db->fmDbObjDbRenameObject("/fs", 0, "/d", "/source", "/d", "/target"), 0);
  Bytes v = versions("/d", "/target");
  EXPECT_EQ(rd16(v, 40), 4);
  EXPECT_EQ(rd64(v, 44), s2) << "the moved active version is active";
  EXPECT_EQ(rd64(v, 52), t1) << "the earlier oldest is kept";
  EXPECT_EQ(rdText(v, 67, 33), "OTHER");
  Bytes was = object("/d", "/target", t2);
  EXPECT_EQ(was[40], 2);
  nfDate day5 = dayOf(5);
  EXPECT_EQ(memcmp(&was[48], &day5, 7), 0);
  // The class of the moved active version, "OTHER", spreads to the versions that were already
  // under the target name.
  for (uint64_t id : {t1, t2, s1, s2}) EXPECT_EQ(rdText(object("/d", "/target", id), 172, 30), "OTHER") << id;
  EXPECT_EQ(listIds("/d", "/target"), (std::vector<uint64_t>{t1, s1, t2, s2}));
}

TEST_F(ObjectDbOpsTest, RenameEdgeCases) {
  insert("/d", "/f");
  insert("/d", "/f");
  auto before = snapshot(*db);
  // Moving entries onto their own key and then removing the source would lose them, so a rename to
  // the same name succeeds without touching the store, whether the file space is given by name or
  // by id.
  EXPECT_EQ(db->fmDbObjDbRenameObject("/fs", 0, "/d", "/f", "/d", "/f"), 0) << "onto itself";
  EXPECT_EQ(db->fmDbObjDbRenameObject("", 1, "/d", "/f", "/d", "/f"), 0);
  EXPECT_EQ(snapshot(*db), before) << "nothing lost";
  EXPECT_EQ(db->fmDbObjDbRenameObject("/fs", 0, "/d", "/none", "/d", "/g"), 104);
  // Here -1 stands for an incomplete request, such as neither a file space name nor an id, and 104
  // for a complete one whose object or file space does not exist.
  EXPECT_EQ(db->fmDbObjDbRenameObject("", 0, "/d", "/f", "/d", "/g"), -1);
  EXPECT_EQ(db->fmDbObjDbRenameObject("/fs", 0, "/d", "", "/d", "/g"), -1);
  EXPECT_EQ(db->fmDbObjDbRenameObject("", 9, "/d", "/f", "/d", "/g"), 104);
  EXPECT_EQ(snapshot(*db), before);
}

// ---- delete ----

TEST_F(ObjectDbOpsTest, DeletingTheOnlyVersionRemovesItsThreeEntries) {
  uint64_t keep = insert("/d", "/keep");
  uint64_t id = insert("/d", "/f");
  size_t entries = snapshot(*db).size();
  ASSERT_EQ(db->fmDbObjDbDeleteObjectVersion(id, 0), 0);
  // The three are the object entry, the versions entry and the id entry.
  EXPECT_EQ(snapshot(*db).size(), entries - 3);
  EXPECT_TRUE(versions("/d", "/f").empty());
  EXPECT_EQ(db->getNumObjects(), 1u);
  // A second delete of the same id reports not found, whereas id 0 is refused as an argument.
  EXPECT_EQ(db->fmDbObjDbDeleteObjectVersion(id, 0), 104);
  EXPECT_EQ(db->fmDbObjDbDeleteObjectVersion(0, 0), -1);
  EXPECT_FALSE(object("/d", "/keep", keep).empty());
}

TEST_F(ObjectDbOpsTest, DeletingTheActiveOfThreeActivatesTheLaterRemaining) {
  testNow() = dayOf(1);
  uint64_t a = insert("/d", "/f");
  testNow() = dayOf(2);
  uint64_t b = insert("/d", "/f");
  testNow() = dayOf(3);
  uint64_t c = insert("/d", "/f");
  ASSERT_EQ(db->fmDbObjDbDeleteObjectVersion(c, 0), 0);
  Bytes v = versions("/d", "/f");
  EXPECT_EQ(rd16(v, 40), 2);
  // Of the remaining versions, a and b, the one with the greater id takes over as active.
  EXPECT_EQ(rd64(v, 44), b);
  EXPECT_EQ(rd64(v, 52), a);
  Bytes now = object("/d", "/f", b);
  EXPECT_EQ(now[40], 1);
  EXPECT_TRUE(repository::dateIsZero(*reinterpret_cast<const nfDate*>(&now[48]))) << "expiry date cleared";
  // An inactive one: the count drops, the active stays.
  ASSERT_EQ(db->fmDbObjDbDeleteObjectVersion(a, 0), 0);
  v = versions("/d", "/f");
  EXPECT_EQ(rd16(v, 40), 1);
  EXPECT_EQ(rd64(v, 44), b);
  // With one version left, the active and the oldest id are the same.
  EXPECT_EQ(rd64(v, 52), b);
}

// Key order stops being id order at 10^8: the newest remaining is the one
// with the greatest id all the same.
TEST_F(ObjectDbOpsTest, IdsPastOneHundredMillionKeepTheirOrder) {
  // The counter is edited while no database object is open, so that the reopened one starts from
  // the edited value.
  db->fmDbObjDbClose(1, 0);
  db.reset();
  repository_test::editCtrlRecord(dir.file(".KvdFmDatabases") + "\\KvdFm__N_0000.ObjectsDB.KvdFmDb", 19,
                                  [](fmDbCntrlRecord& c) {
                                    // One below the boundary: the next three inserts get 99999999,
                                    // 100000000 and 100000001, which puts the change of digit
                                    // count between a and b.
                                    uint64_t last = 99999998;
                                    memcpy(c.counters, &last, 8);
                                  });
  db = open();
  // The global entry is written back from these counters at the next change.
  uint64_t a = insert("/d", "/f"), b = insert("/d", "/f"), c = insert("/d", "/f");
  // Also proves that the edited counter was picked up; otherwise the ids would start at 1 and the
  // case would test nothing.
  ASSERT_EQ(a, 99999999u);
  EXPECT_EQ(listIds("/d", "/f"), (std::vector<uint64_t>{a, b, c}));
  EXPECT_EQ(rd64(versions("/d", "/f"), 52), a);
  ASSERT_EQ(db->fmDbObjDbDeleteObjectVersion(c, 0), 0);
  // Version b, 100000000, must win over a, 99999999, although their key order no longer says so.
  EXPECT_EQ(rd64(versions("/d", "/f"), 44), b);
}

// The group is a small tree: top holds m1 and sub, and sub, itself a leader, holds s1. The first
// half reads the tree as a list, the second deletes its root.
TEST_F(ObjectDbOpsTest, DeletingALeaderReachesNestedMembers) {
  uint64_t top = insert("/g", "/top", "STANDARD", "/fs", 1);
  uint64_t m1 = insert("/g", "/m1", "STANDARD", "/fs", 0, top);
  uint64_t sub = insert("/g", "/sub", "STANDARD", "/fs", 1, top);
  uint64_t s1 = insert("/g", "/s1", "STANDARD", "/fs", 0, sub);
  uint64_t other = insert("/g", "/other");
  LinkedList_t* members = db->LoadGroupMemberList(top, 0);
  ASSERT_NE(members, nullptr);
  std::vector<uint64_t> ids;
  LinkedList_t* nested = nullptr;
  for (llNode_t* n = members->head; n != nullptr; n = n->next) {
    auto* m = static_cast<fmDbGroupMember*>(n->data);
    ids.push_back(uint64_t(m->result->objInfo.objId));
    // Only the entry for sub carries a list of its own.
    if (m->subGroup != nullptr) nested = m->subGroup;
  }
  EXPECT_EQ(ids, (std::vector<uint64_t>{top, m1, sub})) << "the leader first at the top";
  ASSERT_NE(nested, nullptr);
  // The nested list does not repeat its leader: sub is already an entry of the outer list, so s1
  // stands alone.
  ASSERT_EQ(nested->count, 1u);
  auto* deeper = static_cast<fmDbGroupMember*>(nested->head->data);
  EXPECT_EQ(uint64_t(deeper->result->objInfo.objId), s1);
  EXPECT_EQ(deeper->level, 2);
  // The nested list hangs from the outer one and is not freed separately, so its entries are read
  // before this call.
  freeGroupMemberList(members);
  EXPECT_EQ(db->LoadGroupMemberList(other, 0), nullptr) << "not a leader";

  ASSERT_EQ(db->fmDbObjDbDeleteObjectVersion(top, 0), 0);
  for (const char* ll : {"/top", "/m1", "/sub", "/s1"}) EXPECT_TRUE(versions("/g", ll).empty()) << ll;
  EXPECT_FALSE(object("/g", "/other", other).empty());
  EXPECT_EQ(db->getNumObjects(), 1u);
}

// ---- expire, update, rebind ----

TEST_F(ObjectDbOpsTest, ExpireDatesTheActiveVersion) {
  insert("/d", "/f");
  uint64_t id = insert("/d", "/f", "STANDARD", "/fs", 0, 0, 20);
  EXPECT_EQ(db->fmDbObjDbExpireObject(1, "/d", "/f", 0, 255), 104) << "type 20 is not of mask 255";
  EXPECT_EQ(db->fmDbObjDbExpireObject(1, "/d", "/f", 0, 251), 0);
  Bytes e = object("/d", "/f", id);
  EXPECT_EQ(e[40], 2);
  nfDate now = testNow();
  EXPECT_EQ(memcmp(&e[48], &now, 7), 0) << "dated at the expire";
  // An active id of 0 in the versions entry means that the name has no active version.
  EXPECT_EQ(rd64(versions("/d", "/f"), 44), 0u);
  auto before = snapshot(*db);
  // A name that exists without an active version counts as success, unlike a missing name, which
  // gives 104.
  EXPECT_EQ(db->fmDbObjDbExpireObject(1, "/d", "/f", 0, 254), 0) << "no active version: nothing to do";
  EXPECT_EQ(snapshot(*db), before);
  EXPECT_EQ(db->fmDbObjDbExpireObject(1, "/d", "/none", 0, 254), 104);
  EXPECT_EQ(db->fmDbObjDbExpireObject(0, "/d", "/f", 0, 254), -1);
  EXPECT_EQ(db->fmDbObjDbExpireObject(1, "", "/f", 0, 254), -1);
}

TEST_F(ObjectDbOpsTest, UpdateReplacesOwnerAndInformation) {
  insert("/d", "/f");
  insert("/d", "/f", "STANDARD", "/fs", 0, 0, 2);
  const uint8_t info[2] = {9, 8};
  // The sixth argument selects what to replace: 1 the owner, 2 the information, 3 both. Each
  // refused call below lacks what its action needs, or exceeds the 1536 bytes allowed.
  EXPECT_EQ(db->fmDbObjDbUpdateObject(1, "/d", "/f", 0, 0, 0, "bob", 2, info), -1) << "no action bit";
  EXPECT_EQ(db->fmDbObjDbUpdateObject(1, "/d", "/f", 0, 0, 2, nullptr, 0, info), -1) << "no length";
  EXPECT_EQ(db->fmDbObjDbUpdateObject(1, "/d", "/f", 0, 0, 2, nullptr, 1537, info), -1);
  EXPECT_EQ(db->fmDbObjDbUpdateObject(1, "/d", "/f", 0, 0, 1, nullptr, 0, nullptr), -1) << "no owner";
  // The type 2 given here restricts the update to the second version.
  ASSERT_EQ(db->fmDbObjDbUpdateObject(1, "/d", "/f", 2, 0, 3, "bob", 2, info), 0);
  Bytes one = object("/d", "/f", 1), two = object("/d", "/f", 2);
  EXPECT_EQ(rdText(one, 78, 64), "owner") << "type 1 not selected";
  EXPECT_EQ(rdText(two, 78, 64), "bob");
  EXPECT_EQ(rd16(two, 56), 2);
  // The fixture stores four information bytes and the new ones are two, so the remaining two must
  // be zeroed, not left over.
  EXPECT_EQ(Bytes(two.begin() + 232, two.begin() + 236), (Bytes{9, 8, 0, 0})) << "the old bytes are gone";
  // Addressed by object id 1 this time. An empty owner is a value and clears the field, while the
  // null owner above was refused.
  ASSERT_EQ(db->fmDbObjDbUpdateObject(1, "/d", "/f", 0, 1, 1, "", 0, nullptr), 0);
  EXPECT_EQ(rdText(object("/d", "/f", 1), 78, 64), "") << "an empty owner clears it";
  EXPECT_EQ(db->fmDbObjDbUpdateObject(1, "/d", "/none", 0, 0, 1, "x", 0, nullptr), 104);
}

TEST_F(ObjectDbOpsTest, RebindChangesTheClass) {
  insert("/d", "/f");
  insert("/d", "/f");
  // Rebind takes the class by number, so the number is looked up by name first.
  policyDbInfo other;
  ASSERT_EQ(db->getPolicyInfo("STANDARD", "OTHER", nullptr, fmDbMgmtClassEntry, &other), 0);
  EXPECT_EQ(db->fmDbObjDbRebind(1, "/d", "/f", 0, 0, 0), -1) << "class number 0";
  EXPECT_EQ(db->fmDbObjDbRebind(1, "/d", "/f", 0, 0, 999), 104);
  policyDbInfo standard;
  ASSERT_EQ(db->getPolicyInfo("STANDARD", "STANDARD", nullptr, fmDbMgmtClassEntry, &standard), 0);
  auto before = snapshot(*db);
  // Binding to the class already in force reports success and writes nothing.
  ASSERT_EQ(db->fmDbObjDbRebind(1, "/d", "/f", 0, 0, standard.mcNum), 0);
  EXPECT_EQ(snapshot(*db), before) << "already bound: untouched";
  ASSERT_EQ(db->fmDbObjDbRebind(1, "/d", "/f", 254, 0, other.mcNum), 0);
  EXPECT_EQ(rdText(object("/d", "/f", 1), 172, 30), "OTHER");
  EXPECT_EQ(rdText(object("/d", "/f", 2), 172, 30), "OTHER");
  EXPECT_EQ(rdText(versions("/d", "/f"), 67, 33), "OTHER");
  EXPECT_EQ(db->fmDbObjDbRebind(1, "/d", "/none", 0, 0, other.mcNum), 104);
}

// The leader is the only object named in the call; sub is reached as its member and deep through
// sub. The loose object shares the high-level name but no group, so it keeps its class.
TEST_F(ObjectDbOpsTest, RebindingALeaderRebindsItsGroup) {
  uint64_t leader = insert("/g", "/leader", "STANDARD", "/fs", 1);
  uint64_t sub = insert("/g", "/sub", "STANDARD", "/fs", 1, leader);
  uint64_t deep = insert("/g", "/deep", "STANDARD", "/fs", 0, sub);
  uint64_t loose = insert("/g", "/loose");
  policyDbInfo other;
  ASSERT_EQ(db->getPolicyInfo("STANDARD", "OTHER", nullptr, fmDbMgmtClassEntry, &other), 0);
  ASSERT_EQ(db->fmDbObjDbRebind(1, "/g", "/leader", 0, 0, other.mcNum), 0);
  EXPECT_EQ(rdText(object("/g", "/leader", leader), 172, 30), "OTHER");
  EXPECT_EQ(rdText(object("/g", "/sub", sub), 172, 30), "OTHER");
  EXPECT_EQ(rdText(object("/g", "/deep", deep), 172, 30), "OTHER") << "nested groups too";
  EXPECT_EQ(rdText(versions("/g", "/deep"), 67, 33), "OTHER");
  EXPECT_EQ(rdText(object("/g", "/loose", loose), 172, 30), "STANDARD");
}

// ---- matching ----

TEST(ObjectDbMatching, ObjectTypeMasks) {
  struct Row {
    uint8_t mask;
    std::vector<uint8_t> matching;
  };
  // The masks 251 and 255 each stand for a pair of types, while 7 matches just itself. Each row is
  // tried on all 256 types, so a match too many is caught as well.
  const std::vector<Row> rows = {{251, {20, 21}}, {255, {1, 2}}, {7, {7}}};
  for (const Row& row : rows)
    for (int type = 0; type < 256; ++type) {
      bool want = std::find(row.matching.begin(), row.matching.end(), type) != row.matching.end();
      EXPECT_EQ(matchObjectType(uint8_t(type), row.mask), want ? 1 : 0) << int(row.mask) << " " << type;
    }
  for (int type = 0; type < 256; ++type) EXPECT_EQ(matchObjectType(uint8_t(type), 254), 1);
  // For states and group types 255 matches the other values tried, unlike for object types, where
  // it means types 1 and 2.
  EXPECT_EQ(matchObjectState(2, 255), 1);
  EXPECT_EQ(matchObjectState(2, 1), 0);
  EXPECT_EQ(matchGroupType(3, 255), 1);
  EXPECT_EQ(matchGroupType(3, 2), 0);
}

TEST(ObjectDbMatching, WildcardStatesAndNames) {
  struct Row {
    const char* pattern;
    wildCardState_t state;
  };
  // A star or question mark counts as a wildcard when it comes after the first characters of a
  // name, as in "/a*". At the very front it is an ordinary character, except in the patterns made
  // up of just a star and slashes.
  const std::vector<Row> states = {{"", fullyWildcarded},        {"*", fullyWildcarded},
                                   {"/*", fullyWildcarded},      {"*/", fullyWildcarded},
                                   {"/*/", fullyWildcarded},     {"/a*", partiallyWilcarded},
                                   {"/a?b", partiallyWilcarded}, {"*abc", notWildcarded},
                                   {"?", notWildcarded},         {"/abc", notWildcarded}};
  for (const Row& row : states) {
    // Starts at a value that no pattern in the table has as its length, so the function must have
    // written it.
    uint16_t length = 99;
    EXPECT_EQ(getWildCardState(row.pattern, &length), row.state) << row.pattern;
    EXPECT_EQ(length, strlen(row.pattern));
  }
  EXPECT_EQ(getWildCardState(nullptr, nullptr), fullyWildcarded);
  struct Name {
    const char* name;
    const char* pattern;
    int match;
  };
  // A partial pattern ignores case, so "/f*.txt" takes "/FILE.TXT"; an exact one does not, so
  // "/file" refuses "/File". With its star in front, "*abc" matches just the same text.
  const std::vector<Name> names = {{"/FILE.TXT", "/f*.txt", 1}, {"/file.txt", "/f?le.txt", 1},
                                   {"/File", "/file", 0},       {"/file", "/file", 1},
                                   {"*abc", "*abc", 1},         {"xabc", "*abc", 0},
                                   {"/anything", "*", 1}};
  for (const Name& n : names) {
    uint16_t length;
    wildCardState_t state = getWildCardState(n.pattern, &length);
    EXPECT_EQ(matchName(n.name, n.pattern, length, state), n.match) << n.name << " ~ " << n.pattern;
  }
}

// ---- queries ----

TEST_F(ObjectDbOpsTest, StarQueryVisitsEveryNameOfTheFileSpace) {
  // Names beginning with "/" or a blank sort before the start entry's "0".
  insert("/usr", "/bin");
  insert(" blank", "/x");
  insert("/usr", "/bin");
  insert("zz", "/late");
  insert("/usr", "/lib", "STANDARD", "/home");
  int end = 0;
  // Results come in key order, not in order of insertion: " blank" was second and is returned
  // first. The version in "/home" must not appear.
  EXPECT_EQ(query(criteria("/fs", "*", "*"), &end),
            (std::vector<std::string>{" blank/x#2", "/usr/bin#1", "/usr/bin#3", "zz/late#4"}));
  EXPECT_EQ(end, 947);
  // State 1 asks for active versions, so "/usr/bin#1", replaced by #3, drops out.
  EXPECT_EQ(query(criteria("/fs", "*", "*", 1)), (std::vector<std::string>{" blank/x#2", "/usr/bin#3", "zz/late#4"}));
  EXPECT_EQ(query(criteria("/home", "/*", "")), (std::vector<std::string>{"/usr/lib#5"}));
  // By id when the name is empty.
  fmDbObjectQueryCriteria byId = criteria("", "/usr", "/lib");
  byId.fsId = 2;
  EXPECT_EQ(query(byId), (std::vector<std::string>{"/usr/lib#5"}));
  fmDbObjectQueryCriteria unknown = criteria("", "*", "*");
  unknown.fsId = 9;
  query(unknown, &end);
  // An unknown file space gives an error, not the 947 of a query that ran and found nothing.
  EXPECT_EQ(end, -1);
}

TEST_F(ObjectDbOpsTest, QueryResultCarriesIdsAndNumbers) {
  insert("/usr", "/lib", "OTHER", "/home");
  fmDbObjectQueryCriteria c = criteria("", "/usr", "/lib", 1);
  c.fsId = 2;
  fmQueryHandle* q = db->fmDbObjDbQueryBegin(&c);
  ASSERT_NE(q, nullptr);
  // Beginning the query writes into the caller's own criteria.
  EXPECT_STREQ(c.fsName, "/home") << "filled in from the id";
  fmbDObjectQueryResults* r = nullptr;
  ASSERT_EQ(db->fmDbObjDbGetNextQueryResult(q, &r), 0);
  EXPECT_STREQ(r->fsName, "/home");
  EXPECT_EQ(r->fsId, 2u);
  EXPECT_EQ(r->codePage, 21);
  policyDbInfo mc, cg;
  ASSERT_EQ(db->getPolicyInfo("STANDARD", "OTHER", nullptr, fmDbMgmtClassEntry, &mc), 0);
  ASSERT_EQ(db->getPolicyInfo("STANDARD", "OTHER", "STANDARD", fmDbCopyGroupEntry, &cg), 0);
  // Without this, two zeros would satisfy the comparison below.
  EXPECT_NE(mc.mcNum, 0u);
  EXPECT_EQ(r->mcNum, mc.mcNum);
  EXPECT_EQ(r->cgNum, cg.cgNum);
  EXPECT_EQ(memcmp(r->objInfo.objInfo, "info", 4), 0);
  // Each result belongs to the caller and is freed one by one, apart from ending the query.
  fmDbObjectDatabase::freeQueryResult(r);
  EXPECT_EQ(db->fmDbObjDbGetNextQueryResult(q, &r), 947);
  EXPECT_EQ(db->fmDbObjDbGetNextQueryResult(q, &r), 947) << "and at every later call";
  db->fmDbObjDbQueryEnd(q);
  EXPECT_EQ(db->fmDbObjDbQueryBegin(nullptr), nullptr);
}

TEST_F(ObjectDbOpsTest, PartialPatternsIgnoreCaseExactOnesDoNot) {
  insert("/d", "/ABC.TXT");
  insert("/d", "/abc.txt");
  insert("/d", "/abd.txt");
  insert("/D", "/abc.txt");
  // The high-level name is exact here, so "/D" stays out even though the low-level pattern ignores
  // case. Two lines below the roles are swapped: "/d*" takes "/D", and the low-level name must
  // match exactly.
  EXPECT_EQ(query(criteria("/fs", "/d", "/abc*")), (std::vector<std::string>{"/d/ABC.TXT#1", "/d/abc.txt#2"}));
  EXPECT_EQ(query(criteria("/fs", "/d", "/abc.txt")), (std::vector<std::string>{"/d/abc.txt#2"}));
  EXPECT_EQ(query(criteria("/fs", "/d*", "/abc.txt")), (std::vector<std::string>{"/D/abc.txt#4", "/d/abc.txt#2"}));
  EXPECT_EQ(query(criteria("/fs", "*d", "/abc.txt")), (std::vector<std::string>{})) << "a star first is a name";
  // One exact active name is answered straight from its versions entry.
  insert("/d", "/abc.txt");
  EXPECT_EQ(query(criteria("/fs", "/d", "/abc.txt", 1)), (std::vector<std::string>{"/d/abc.txt#5"}));
  // State 2 asks for inactive versions: version 2 became one when version 5 was inserted.
  EXPECT_EQ(query(criteria("/fs", "/d", "/abc.txt", 2)), (std::vector<std::string>{"/d/abc.txt#2"}));
}

TEST_F(ObjectDbOpsTest, GroupQueryReturnsMembersNotTheLeader) {
  uint64_t leader = insert("/g", "/leader", "STANDARD", "/fs", 1);
  insert("/g", "/m1", "STANDARD", "/fs", 0, leader);
  insert("/g", "/m2", "STANDARD", "/fs", 0, leader, 20);
  insert("/g", "/loose");
  // Empty names match everything, so the group id alone selects the versions.
  fmDbObjectQueryCriteria c = criteria("/fs", "", "");
  c.groupId = leader;
  EXPECT_EQ(query(c), (std::vector<std::string>{"/g/m1#2", "/g/m2#3"}));
  c.objType = 251;
  EXPECT_EQ(query(c), (std::vector<std::string>{"/g/m2#3"}));
  c.objType = 254;
  // Members are stored with group type 2, so asking for 3 finds none.
  c.groupType = 3;
  EXPECT_EQ(query(c), (std::vector<std::string>{}));
  // One version by id, when its group type is the one asked for.
  fmDbObjectQueryCriteria one = criteria("/fs", "*", "*");
  one.objId = 2;
  one.groupType = 2;
  EXPECT_EQ(query(one), (std::vector<std::string>{"/g/m1#2"}));
}

TEST_F(ObjectDbOpsTest, VersionListsAndLookups) {
  insert("/d", "/f");
  insert("/d", "/f*");
  insert("/d", "/f");
  insert("/d", "/f");
  EXPECT_EQ(listIds("/d", "/f"), (std::vector<uint64_t>{1, 3, 4}));
  // The list call takes names literally: a star there must not pull in the versions of "/f".
  EXPECT_EQ(listIds("/d", "/f*"), (std::vector<uint64_t>{2})) << "a name with a star is a name";
  objectVersionsDbInfo info;
  // These calls return null for each kind of failure, so the last code has to tell them apart: 104
  // for not found, -1 for a bad argument.
  EXPECT_EQ(db->fmDbObjDbLoadObjectVersionList("/fs", "/d", "/none", &info), nullptr);
  EXPECT_EQ(db->getLastCode(), 104);
  EXPECT_EQ(db->fmDbObjDbLoadObjectVersionList("/fs", "", "/f", &info), nullptr);
  EXPECT_EQ(db->getLastCode(), -1);
  fmbDObjectQueryResults* active = db->QueryActiveObject("/fs", "/d", "/f");
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(uint64_t(active->objInfo.objId), 4u);
  fmDbObjectDatabase::freeQueryResult(active);
  EXPECT_EQ(db->QueryObjectVersion(0, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(db->getLastCode(), -1);
  EXPECT_EQ(db->QueryObjectVersion(77, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(db->getLastCode(), 104);
  ASSERT_EQ(db->fmDbObjDbExpireObject(1, "/d", "/f", 0, 254), 0);
  // The name still has its three versions, but none is active after the expire, which counts as
  // not found.
  EXPECT_EQ(db->QueryActiveObject("/fs", "/d", "/f"), nullptr);
  EXPECT_EQ(db->getLastCode(), 104);
}

// A large result set is queued whole before the caller reads, without
// waiting on the queue, and each result holds only the bytes it uses.
TEST_F(ObjectDbOpsTest, StarQueryOverOneHundredThousandNames) {
  const int kNames = 100000;
  char ll[32];
  for (int i = 0; i < kNames; ++i) {
    snprintf(ll, sizeof ll, "/f%06d", i);
    ASSERT_NE(insert("/big", ll), 0u) << i;
  }
  fmDbObjectQueryCriteria c = criteria("/fs", "*", "*");
  fmQueryHandle* q = db->fmDbObjDbQueryBegin(&c);
  ASSERT_NE(q, nullptr);
  fmbDObjectQueryResults* r = nullptr;
  int n = 0, rc;
  size_t largest = 0;
  while ((rc = db->fmDbObjDbGetNextQueryResult(q, &r)) == 0) {
    ++n;
    // Measures the block really allocated, which can be a little larger than the size requested.
    largest = std::max(largest, malloc_usable_size(r));
    fmDbObjectDatabase::freeQueryResult(r);
  }
  db->fmDbObjDbQueryEnd(q);
  EXPECT_EQ(rc, 947);
  EXPECT_EQ(n, kNames);
  // A result that reserved the full 1024 bytes a high-level name may take would break this bound.
  EXPECT_LT(largest, 512u) << "names, fixed fields and the four information bytes";
}

// ---- the owner's databases ----

TEST_F(ObjectDbOpsTest, AThreadHoldingTheFileSpaceDatabaseOpensThroughIt) {
  // Closed first, so that the owner's objects below can open the same files in this thread.
  db->fmDbObjDbClose(1, 0);
  db.reset();
  fmDbFilespaceDatabase ownerFs;
  fmDbNodeProxyDatabase ownerNodes;
  ASSERT_EQ(ownerFs.fmDbFSDbInit(dir.path().c_str(), 7, 1), 0);
  ASSERT_EQ(ownerNodes.fmDbNodeProxyDbInit(dir.path().c_str(), 7, 1), 0);
  ASSERT_EQ(ownerFs.fmDbFSDbOpen("N", 1, 30, 0), 0);
  ASSERT_EQ(ownerNodes.fmDbNodeProxyDbOpen(1, 30, 0), 0);
  {
    // Alone, its private objects find the files already open in this thread.
    fmDbObjectDatabase alone;
    ASSERT_EQ(alone.fmDbObjDbInit(dir.path().c_str(), 7, 1), 0);
    EXPECT_NE(alone.fmDbObjDbOpen("N", "", 1, 0, 30, 0), 0);
    EXPECT_FALSE(alone.isOpen());
  }
  db = std::make_unique<fmDbObjectDatabase>();
  ASSERT_EQ(db->fmDbObjDbInit(dir.path().c_str(), 7, 1), 0);
  // Sharing must come before the open, which otherwise opens private databases and fails as it did
  // above.
  db->fmDbObjDbShareDatabases(&ownerNodes, &ownerFs);
  ASSERT_EQ(db->fmDbObjDbOpen("N", "", 1, 0, 30, 0), 0);
  fsDbInfo info;
  EXPECT_EQ(db->getFSInfo("/home", &info), 0);
  EXPECT_EQ(insert("/d", "/f", "OTHER"), 1u) << "the policy list came through the owner's database";
  EXPECT_TRUE(ownerFs.isOpen()) << "the owner's databases stay open";
  // The owner can still write through its database while it is shared. The new file space gets 3,
  // after "/fs" with 1 and "/home" with 2.
  EXPECT_EQ(ownerFs.fmDbFSDbAdd("/new", "EXT4", '/', 21, 0, 0, 0, nullptr), 3u);
  db->fmDbObjDbClose(1, 0);
  ownerFs.fmDbFSDbClose(0, 0);
  ownerNodes.fmDbNodeProxyDbClose(0, 0);
  // Closed, the owner's databases are opened privately again.
  ASSERT_EQ(db->fmDbObjDbOpen("N", "", 1, 0, 30, 0), 0);
  // "/new" was added through the owner's object, so finding it shows that the private database
  // reads what was stored.
  EXPECT_EQ(db->getFSInfo("/new", &info), 0);
}

// ---- dump ----

// The test switch dumps the database into the current directory at the
// closing close.
TEST_F(ObjectDbOpsTest, DumpSwitchDumpsAtTheClose) {
  insert("/d", "/f");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The dump goes to the current directory, so the test moves into its own and returns afterwards;
  // the old path is kept in cwd.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  TEST_FMDBDUMPOBJDB.on = 1;
  db->fmDbObjDbClose(0, 0);
  // Reset right after the close and before the next assertion, so that a failure there cannot
  // leave the global switch on for later cases.
  TEST_FMDBDUMPOBJDB.on = 0;
  ASSERT_EQ(chdir(cwd), 0);
  // The backslash is part of the file name on this platform, not a separator.
  std::ifstream in(dir.file(".\\objdbdump.out"));
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Blink Manager Objects Database Dump"), std::string::npos);
  EXPECT_NE(text.str().find("::OBJECT::/fs::/d::/f::000000001 \n"), std::string::npos) << text.str();
}

TEST_F(ObjectDbOpsTest, DumpWritesEveryEntryInItsFormat) {
  uint64_t leader = insert("/d", "/f", "STANDARD", "/fs", 1);
  ASSERT_EQ(leader, 1u);
  std::string file = dir.file("dump.out");
  db->dumpDatabase(file.c_str());
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  std::string dump = text.str();
  // Searching backwards from position 0 can match only at the very start, so this checks that the
  // dump begins with the header.
  ASSERT_EQ(dump.rfind("\n\nBlink Manager Objects Database Dump\n\n   db name           = BlinkManager Virtual Server "
                       "(Objects)\n   db platform       = Windows\n   db version        = 1.1.0.0\n   db magic          "
                       "= 0xbabab00e\n   db func bitmap    = 0xf77bbf6ef680"
                       "000000000000000000"
                       "02\n",
                       0),
            0u)
      << dump;
  char date[kDateTimeTextSize];
  // The expected date text is made from the test clock by the library's own conversion, so the
  // lines below hold no fixed date.
  dateNfDateToString(&testNow(), date);
  const std::string d = date;
  // The pieces are looked for anywhere in the dump, so their order is not checked. All elements
  // must be std::string for the braced list to have one type, hence the explicit conversions.
  for (const std::string& line : {
           std::string("   target node       = N\n   agent node        = (not set)\n   number of objects = 0.1\n"
                       "   last used objid   = 0.1\n   reclaim interval  = 7 day(s)\n"),
           std::string("::0::GLOBALINFO   (number of objects=0.1, last used object id=0.1)\n"),
           std::string("::OBJECT::/fs::0::0::0 (Filespace start entry)\n"),
           "::OBJECT::/fs::/d::/f::0 (versions=1, active objid=0.1, active mc=STANDARD, oldest objid=0.1, oldest obj "
           "ins date=" + d + ")\n",
           "::OBJECT::/fs::/d::/f::000000001 \n   fs           = '/fs'\n   hl           = '/d'\n   ll           = '/f'\n"
           "   object id    = 0.1\n   group id     = 0.0\n   group leader = 1\n   obj state    = 0x01 (Active)\n"
           "   obj type     = 0x01\n   group type   = 0x00\n   owner        = owner\n   domain       = STANDARD\n"
           "   mc name      = STANDARD\n   cg name      = STANDARD\n   Insert Date  = " + d +
               "\n   Expire Date  = (not set)\n   obj info len = 4\nPeer Group Leader, GroupId: 0.1\n\n",
           std::string("::OBJID::000000001 (objid=0.1, fsid=1, hl='/d', ll='/f')\n"),
       })
    EXPECT_NE(dump.find(line), std::string::npos) << line << "\n---\n" << dump;
}

}  // namespace
