// Deletes against holds and groups: ArchDel and ObjectDel of a held copy,
// ObjectDel of a group leader with the members it takes along, FSDel of a
// file space that holds a held copy, and expiry of held copies. Each case
// reads back the rows and data files, so that a failed transaction is seen
// to have changed nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/verbs/archive_verbs.h"
#include "common/verbs/fs_verbs.h"
#include "common/verbs/retrieval_verbs.h"
#include "tests/e2e/objectstore_maint2_support.h"

namespace {

using namespace maint2_test;

// Both values are passed to ObjectDel and to add(), so a verb has to name the repository its copy
// was seeded in.
constexpr uint8_t kBackup = server::kRepositoryBackup;
constexpr uint8_t kArchive = server::kRepositoryArchive;

// The cases name objects by small numbers: n stands for the id kBase + n. Tests change rows
// directly through the second connection and send deletes through the session, so a hold needs no
// transaction of its own.
class HeldAndGrouped : public MaintCase {
 protected:
  // Backups 0 to 4: 0 leads 1, 2 and 3; 4 leads 3 as well. Archive copies 5
  // and 6.
  void seed() {
    // Only rows are cleared here, not data files, so all seven objects have to be added again for
    // files() to start from a full set.
    rows->exec("DELETE FROM object_groups; DELETE FROM objects;");
    for (uint64_t n = 0; n <= 4; ++n) add(n, kBackup, ("b" + std::to_string(n)).c_str());
    add(5, kArchive, "a5");
    add(6, kArchive, "a6");
    // The order matters: group() fills group_obj_id only where it is still 0. Member 3 therefore
    // names leader 0, although object_groups lists it under 4 as well.
    group(0, {1, 2, 3});
    group(4, {3});
  }
  void hold(uint64_t n) {
    rows->exec("UPDATE objects SET held = 1 WHERE obj_id = " + std::to_string(kBase + n));
  }
  // Uses the same form as rows->ids(), such as "0 2 3", so one expected string can check both rows
  // and files.
  std::string files() {
    std::string out;
    for (uint64_t n = 0; n <= 6; ++n)
      if (hasDataFile(n)) out += (out.empty() ? "" : " ") + std::to_string(n);
    return out;
  }
};

TEST_F(HeldAndGrouped, DeletesOfHeldCopiesAndGroupLeaders) {
  // Must outlive the table, whose entries keep pointers from all.c_str().
  const std::string all = "0 1 2 3 4 5 6";
  struct Case {
    const char* what;
    std::function<void()> before;  // changes to the seeded rows
    std::function<void()> verbs;
    // What inTxn returns: "1/0" is a commit, "2/1" an abort with reason 1. The verbs themselves
    // return 0 even where the delete is refused; the refusal shows only at EndTxn.
    const char* end;
    const char* left;  // objects (and data files) left
    const char* groups;
  } cases[] = {
      {"ObjectDel of a leader takes the members no other group holds", [] {},
       [&] { EXPECT_EQ(cuObjectDel(sess.get(), kBackup, kBase + 0), 0); }, "1/0", "3 4 5 6",
       "4>3 "},
      {"ObjectDel of a leader and of its member in one transaction", [] {},
       [&] {
         // Leader 0 takes 1 and 2 but leaves 3, which group 4 still holds. The second delete then
         // removes 3 and its last entry, so object 4 stays with no members.
         EXPECT_EQ(cuObjectDel(sess.get(), kBackup, kBase + 0), 0);
         EXPECT_EQ(cuObjectDel(sess.get(), kBackup, kBase + 3), 0);
       },
       "1/0", "4 5 6", ""},
      {"ObjectDel of a member leaves the group's others", [] {},
       [&] { EXPECT_EQ(cuObjectDel(sess.get(), kBackup, kBase + 1), 0); }, "1/0",
       "0 2 3 4 5 6", "0>2 0>3 4>3 "},
      {"a held member fails the leader's delete", [&] { hold(2); },
       [&] { EXPECT_EQ(cuObjectDel(sess.get(), kBackup, kBase + 0), 0); }, "2/1", all.c_str(),
       "0>1 0>2 0>3 4>3 "},
      {"a held member another group keeps stops nothing", [&] { hold(3); },
       [&] { EXPECT_EQ(cuObjectDel(sess.get(), kBackup, kBase + 0), 0); }, "1/0", "3 4 5 6",
       "4>3 "},
      {"a held leader is not deleted", [&] { hold(0); },
       [&] { EXPECT_EQ(cuObjectDel(sess.get(), kBackup, kBase + 0), 0); }, "2/1", all.c_str(),
       "0>1 0>2 0>3 4>3 "},
      {"ArchDel of a copy", [] {}, [&] { EXPECT_EQ(cuArchDel(sess.get(), kBase + 5), 0); },
       "1/0", "0 1 2 3 4 6", "0>1 0>2 0>3 4>3 "},
      {"ArchDel of a held copy fails the transaction, the other delete too", [&] { hold(5); },
       [&] {
         // The copy without a hold is deleted first, so finding 6 still there afterwards proves
         // that the abort undid a delete already accepted.
         EXPECT_EQ(cuArchDel(sess.get(), kBase + 6), 0);
         EXPECT_EQ(cuArchDel(sess.get(), kBase + 5), 0);
       },
       "2/1", all.c_str(), "0>1 0>2 0>3 4>3 "},
      {"ObjectDel of a held archive copy", [&] { hold(5); },
       [&] { EXPECT_EQ(cuObjectDel(sess.get(), kArchive, kBase + 5), 0); }, "2/1", all.c_str(),
       "0>1 0>2 0>3 4>3 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seed();
    // Runs after seed(), which would otherwise replace the rows and lose the hold.
    c.before();
    EXPECT_EQ(inTxn(c.verbs), c.end);
    EXPECT_EQ(rows->ids(), c.left);
    EXPECT_EQ(files(), c.left);
    std::string groups;
    // Subtracting 4294967297, the value of kBase, gives object numbers. Each row ends in a line
    // break that becomes a space, hence the trailing space in "4>3 ".
    for (char ch : rows->select("SELECT (leader_id - 4294967297) || '>' || (member_id - "
                                "4294967297) FROM object_groups ORDER BY leader_id, member_id"))
      groups += ch == '\n' ? ' ' : ch;
    EXPECT_EQ(groups, c.groups);
  }
}

TEST_F(HeldAndGrouped, AKeptMemberNamesTheGroupItIsStillIn) {
  seed();
  EXPECT_EQ(inTxn([&] { EXPECT_EQ(cuObjectDel(sess.get(), kBackup, kBase + 0), 0); }), "1/0");
  // Member 3 named leader 0 before the delete. Its group_obj_id has to move to 4, or the row would
  // point to a deleted object.
  EXPECT_EQ(rows->select("SELECT group_type, group_obj_id - 4294967297, group_leader FROM objects "
                         "WHERE obj_id = " + std::to_string(kBase + 3)),
            "2 4 0\n");
}

TEST_F(HeldAndGrouped, AFileSpaceWithAHeldCopyStays) {
  seed();
  hold(6);
  // FSDel runs a transaction of its own; the server's abort comes back as a failure.
  EXPECT_NE(cuFSDel(sess.get(), fs, kArchive), 0);
  // Copy 6 alone is held, yet the backups and copy 5 must stay too: the file space goes whole or
  // not at all.
  EXPECT_EQ(rows->ids(), "0 1 2 3 4 5 6");
  EXPECT_EQ(rows->select("SELECT count(*) FROM file_spaces"), "1\n");
  EXPECT_NE(log().find("commit failed"), std::string::npos) << log();
  rows->exec("UPDATE objects SET held = 0");
  EXPECT_EQ(cuFSDel(sess.get(), fs, kArchive), 0);
  // The backups 0 to 4 are expected to go as well, although the call passes kArchive.
  EXPECT_EQ(rows->ids(), "");
  EXPECT_EQ(files(), "");
}

TEST_F(HeldAndGrouped, ExpirySkipsAHeldCopyUntilItsRelease) {
  seed();
  hold(5);
  // One day past the date add() gave the archive copies, which is 1700000000 plus the retention in
  // days. Backups get no such date from add() and stay.
  const int64_t past = 1700000000 + (server::kDefaultArchiveRetainVersions + 1) * kDay;
  expireAt(past);
  EXPECT_EQ(rows->ids(), "0 1 2 3 4 5");  // 6 expired, 5 held
  EXPECT_TRUE(hasDataFile(5));
  ListPtr ids = idList({kBase + 5});
  EXPECT_EQ(inTxn([&] { EXPECT_EQ(cuSignalObj(sess.get(), server::kSignalRelease, ids.get()), 0); }),
            "1/0");
  // The same time as before, so only the release can explain why copy 5 goes now.
  expireAt(past);
  EXPECT_EQ(rows->ids(), "0 1 2 3 4");
  EXPECT_FALSE(hasDataFile(5));
}

}  // namespace
