// The policy enforcer over prepared version chains in a fresh repository
// database; every date comes from the database's clock, set by the test.
#include "common/options/policy_enforcer.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/repository/object_db_test_support.h"

namespace {

using object_db_test::dayOf;
using object_db_test::testNow;

// STANDARD, with its limit of two versions, serves the tests where the number decides. KEEP5 is
// added so that age decides instead.
class PolicyEnforcerTest : public object_db_test::ObjectDbFixture {
 protected:
  void SetUp() override {
    ObjectDbFixture::SetUp();
    addClass("KEEP5", 10, 5);  // ten versions, extra ones kept five days
    reopen();
  }
  // Inserts a version on each of the days; the ids in order.
  std::vector<uint64_t> chain(const char* ll, const char* mc, std::vector<int> days) {
    std::vector<uint64_t> ids;
    for (int day : days) {
      // The clock moves before the insert, so the version takes that day as its date. It stays on
      // the last day afterwards, which is why tests that depend on today's date set it again.
      testNow() = dayOf(day);
      ids.push_back(insert("/d", ll, mc));
    }
    return ids;
  }
};

TEST_F(PolicyEnforcerTest, LimitTwoWithFourVersionsDeletesTheTwoOldest) {
  std::vector<uint64_t> ids = chain("/f", "STANDARD", {1, 2, 3, 4});
  testNow() = dayOf(5);
  DccPolicyEnforcer enforcer(dsVirtualServerDb, db.get());
  // Listing the newest id is enough to prune the whole chain: the two versions that go, ids[0] and
  // ids[1], were not listed themselves.
  ASSERT_EQ(enforcer.AddObjectToPolicyList(ids.back()), 0);
  EXPECT_EQ(enforcer.getNumberOfObjectsInTxn(), 1u);
  EXPECT_EQ(enforcer.EnforcePolicy(), 0);
  EXPECT_EQ(listIds("/d", "/f"), (std::vector<uint64_t>{ids[2], ids[3]}));
  EXPECT_EQ(enforcer.getNumberOfObjectsInTxn(), 0u) << "the list is emptied";
}

TEST_F(PolicyEnforcerTest, AnInactiveVersionGoesOneDayAfterItsRetention) {
  // Inactive from day 2 (version 1) and day 3 (version 2); kept five days.
  std::vector<uint64_t> ids = chain("/f", "KEEP5", {1, 2, 3});
  // On day 8 version 1 has been inactive for 8 - 2 = 6 days and goes, while version 2 has 8 - 3 =
  // 5 and stays. A day later version 2 reaches 6 as well.
  testNow() = dayOf(8);
  DccPolicyEnforcer enforcer(dsVirtualServerDb, db.get());
  ASSERT_EQ(enforcer.AddObjectToPolicyList(ids[2]), 0);
  EXPECT_EQ(enforcer.EnforcePolicy(), 0);
  EXPECT_EQ(listIds("/d", "/f"), (std::vector<uint64_t>{ids[1], ids[2]})) << "six days old goes, five stays";
  testNow() = dayOf(9);
  // The first pruning emptied the list, so the object has to be listed again for the second.
  ASSERT_EQ(enforcer.AddObjectToPolicyList(ids[2]), 0);
  EXPECT_EQ(enforcer.EnforcePolicy(), 0);
  EXPECT_EQ(listIds("/d", "/f"), (std::vector<uint64_t>{ids[2]})) << "the active version stays at any age";
}

TEST_F(PolicyEnforcerTest, AnExpiredVersionAgesFromItsExpiry) {
  chain("/f", "KEEP5", {1});
  testNow() = dayOf(20);
  // The version dates from day 1 but turns inactive on day 20, so its age against the five days is
  // 0, not 19.
  ASSERT_EQ(db->fmDbObjDbExpireObject(1, "/d", "/f", 0, 254), 0);
  DccPolicyEnforcer enforcer(dsVirtualServerDb, db.get());
  ASSERT_EQ(enforcer.AddObjectToPolicyList(1), 0);
  EXPECT_EQ(enforcer.EnforcePolicy(), 0);
  EXPECT_EQ(listIds("/d", "/f"), (std::vector<uint64_t>{1})) << "expired today, not nineteen days ago";
}

TEST_F(PolicyEnforcerTest, NeverDeletesTheActiveVersion) {
  // After the merge the active version is the oldest of three.
  std::vector<uint64_t> source = chain("/src", "STANDARD", {1});
  // The ids are 1 for /src, then 2 and 3 for /dst. The rename makes 1 the active version of /dst
  // although it is the oldest, so pruning to two has to pass over it and take 2.
  chain("/dst", "STANDARD", {2, 3});
  ASSERT_EQ(db->fmDbObjDbRenameObject("/fs", 0, "/d", "/src", "/d", "/dst"), 0);
  testNow() = dayOf(4);
  DccPolicyEnforcer enforcer(dsVirtualServerDb, db.get());
  ASSERT_EQ(enforcer.AddObjectToPolicyList(source[0]), 0);
  EXPECT_EQ(enforcer.EnforcePolicy(), 0);
  EXPECT_EQ(listIds("/d", "/dst"), (std::vector<uint64_t>{1, 3}));
  EXPECT_EQ(object_db_test::rd64(versions("/d", "/dst"), 44), source[0]);
}

TEST_F(PolicyEnforcerTest, GroupMembersAreLeftAlone) {
  testNow() = dayOf(1);
  uint64_t leader = insert("/g", "/leader", "STANDARD", "/fs", 1);
  std::vector<uint64_t> members;
  // Four versions under a limit of two would lose two in an ordinary chain; for members bound to a
  // leader the count stays at four.
  for (int day : {1, 2, 3, 4}) {
    testNow() = dayOf(day);
    members.push_back(insert("/g", "/m", "STANDARD", "/fs", 0, leader));
  }
  DccPolicyEnforcer enforcer(dsVirtualServerDb, db.get());
  ASSERT_EQ(enforcer.AddObjectToPolicyList(members.back()), 0);
  EXPECT_EQ(enforcer.EnforcePolicy(), 0);
  EXPECT_EQ(listIds("/g", "/m").size(), 4u);
}

TEST_F(PolicyEnforcerTest, EmptyListAndMissingParts) {
  chain("/f", "STANDARD", {1, 2, 3});
  auto before = object_db_test::snapshot(*db);
  DccPolicyEnforcer enforcer(dsVirtualServerDb, db.get());
  EXPECT_EQ(enforcer.EnforcePolicy(), 0);
  EXPECT_EQ(object_db_test::snapshot(*db), before) << "nothing touched";
  DccPolicyEnforcer noStore(dsVirtualServerDb, nullptr);
  EXPECT_EQ(noStore.EnforcePolicy(), 109);
  EXPECT_EQ(noStore.PerformDataStoreExpiration(), 109);
  DccPolicyEnforcer otherType(dsUnknownStore, db.get());
  EXPECT_EQ(otherType.EnforcePolicy(), 109);
  // A listed id that no longer exists: the database's code.
  ASSERT_EQ(enforcer.AddObjectToPolicyList(99), 0);
  // The list is emptied although the call fails, unlike the failed policy lookup in the next test,
  // which keeps it.
  EXPECT_EQ(enforcer.EnforcePolicy(), 104);
  EXPECT_EQ(enforcer.getNumberOfObjectsInTxn(), 0u);
}

TEST_F(PolicyEnforcerTest, AnUnknownCopyGroupStopsThePruning) {
  chain("/f", "STANDARD", {1, 2, 3});
  uint64_t unbound = db->fmDbObjDbInsertObject("/fs", "/d", "/u", 1, 0, 0, 0, 0, "", "", "", "", nullptr);
  ASSERT_NE(unbound, 0u);
  DccPolicyEnforcer enforcer(dsVirtualServerDb, db.get());
  ASSERT_EQ(enforcer.AddObjectToPolicyList(3), 0);
  ASSERT_EQ(enforcer.AddObjectToPolicyList(unbound), 0);  // at the top: taken first
  EXPECT_EQ(enforcer.EnforcePolicy(), -1) << "the policy lookup's code";
  EXPECT_EQ(enforcer.getNumberOfObjectsInTxn(), 2u) << "the list stays";
  // Object 3 was listed too, but the lookup failed on the entry taken before it, so /f keeps three
  // versions against its limit of two.
  EXPECT_EQ(listIds("/d", "/f").size(), 3u);
}

TEST_F(PolicyEnforcerTest, SweepPrunesEveryFileSpaceOnce) {
  chain("/f", "STANDARD", {1, 2, 3});
  for (int day : {1, 2, 3}) {
    testNow() = dayOf(day);
    insert("/h", "/g", "STANDARD", "/home");
  }
  testNow() = dayOf(4);
  DccPolicyEnforcer enforcer(dsVirtualServerDb, db.get());
  ASSERT_EQ(enforcer.AddObjectToPolicyList(1), 0);
  EXPECT_EQ(enforcer.PerformDataStoreExpiration(), -1) << "inside a transaction";
  EXPECT_EQ(enforcer.EnforcePolicy(), 0);
  EXPECT_EQ(listIds("/d", "/f").size(), 2u);
  EXPECT_EQ(enforcer.PerformDataStoreExpiration(), 0);
  // The inserts into /home got the ids 4 to 6, and the sweep took 4 although none of them had been
  // listed.
  EXPECT_EQ(listIds("/h", "/g", "/home"), (std::vector<uint64_t>{5, 6}));
  enforcer.expirationRequired = 0;
  // This third version would push 5 out if the cleared flag did not stop the sweep.
  insert("/h", "/g", "STANDARD", "/home");
  EXPECT_EQ(enforcer.PerformDataStoreExpiration(), 0);
  EXPECT_EQ(listIds("/h", "/g", "/home").size(), 3u) << "the sweep runs once";
}

}  // namespace
