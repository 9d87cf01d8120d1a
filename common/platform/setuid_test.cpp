// The privilege record of a real program: copies of the probe, root-owned
// and set-uid or not, run by root and by the test user.
#include "common/platform/setuid.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "common/core/tracked_memory.h"
#include "common/platform/privilege_test_support.h"

namespace {

using platform_test::probeValue;

// Runs the probe as a child process under chosen ids, since real and effective uids belong to a
// whole process and the set-uid bit takes effect at exec. The tests then read the key=value lines
// it printed.
class SetuidProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason = platform_test::privilegeSkipReason(dir.path());
    // GTEST_SKIP in SetUp keeps the test body from running, so user is filled in whenever a test
    // gets as far as run.
    if (!reason.empty()) GTEST_SKIP() << reason;
    user = platform_test::testUser();
  }

  // A copy of the probe with the owner and mode, run by uid with the
  // arguments.
  std::string run(uid_t owner, gid_t group, mode_t mode, uid_t runAs, gid_t runGroup,
                  const std::vector<std::string>& args) {
    std::string probe = dir.file("probe");
    EXPECT_TRUE(platform_test::installCopy(VLT_SETUID_PROBE, probe, owner, group, mode));
    std::vector<std::string> argv{probe};
    argv.insert(argv.end(), args.begin(), args.end());
    platform_test::ChildResult result = platform_test::runProgramAsUser(runAs, runGroup, argv);
    // A bad exit is reported but the output is still returned, so the checks that follow show how
    // far the probe came.
    EXPECT_TRUE(result.exitedWith(0)) << "status " << result.status;
    return result.output;
  }

  core_test::TempDir dir{platform_test::kTestUserDirMode};
  platform_test::TestUser user;
};

// With real uid 0 the constructor passes over both restricting branches: authorised stays 1 and
// switchNeeded 0. The raises then return before they touch the count, and the effective uid is 0
// throughout.
TEST_F(SetuidProgram, RunByRootIsAuthorisedAndNeverSwitches) {
  std::string out = run(0, 0, 04755, 0, 0, {"init"});
  EXPECT_EQ(probeValue(out, "authorized"), "1");
  EXPECT_EQ(probeValue(out, "switchNeeded"), "0");
  EXPECT_EQ(probeValue(out, "raise1"), "0");
  EXPECT_EQ(probeValue(out, "drop1"), "0");
  for (const char* key : {"euidStart", "euidRaised", "euidNested", "euidDropped", "euidShutdown"})
    EXPECT_EQ(probeValue(out, key), "0") << key;
  // The record's constructor cuts the path behind its last '/', which is why the directory ends in
  // one.
  EXPECT_EQ(probeValue(out, "programDir"), dir.path() + "/");
}

// Real uid and owner 0 differ and the bit is set, so switchNeeded is 1. The count then runs 1, 2,
// 1, 0 over two raises and two drops, and the uid changes at the first and the last step.
TEST_F(SetuidProgram, SetuidRootRunByAUserRaisesOnlyInTheOutermostPair) {
  std::string uid = std::to_string(user.uid);
  std::string out = run(0, 0, 04755, user.uid, user.gid, {"init"});
  EXPECT_EQ(probeValue(out, "authorized"), "0");
  EXPECT_EQ(probeValue(out, "pswdA"), "0");
  EXPECT_EQ(probeValue(out, "switchNeeded"), "1");
  EXPECT_EQ(probeValue(out, "suidBit"), "1");
  EXPECT_EQ(probeValue(out, "ownerUid"), "0");
  EXPECT_EQ(probeValue(out, "euidStart"), uid);  // dropped at start-up
  EXPECT_EQ(probeValue(out, "raise1"), "1");
  EXPECT_EQ(probeValue(out, "euidRaised"), "0");
  EXPECT_EQ(probeValue(out, "raise2"), "0");
  EXPECT_EQ(probeValue(out, "euidNested"), "0");
  // The inner drop takes the count from 2 to 1 and must leave the uid raised for the outer pair.
  EXPECT_EQ(probeValue(out, "drop2"), "0");
  EXPECT_EQ(probeValue(out, "euidNestedDropped"), "0");
  EXPECT_EQ(probeValue(out, "drop1"), "1");
  EXPECT_EQ(probeValue(out, "euidDropped"), uid);
  // A drop without a raise changes nothing and leaves the count at 0.
  EXPECT_EQ(probeValue(out, "dropExtra"), "0");
  EXPECT_EQ(probeValue(out, "euidAfterExtra"), uid);
  EXPECT_EQ(probeValue(out, "count"), "0");
  // Shutdown restores the effective uid of the start.
  EXPECT_EQ(probeValue(out, "euidShutdown"), "0");
}

// Mode 0755 lacks the set-uid bit, so the program starts with the user's own effective uid
// although root owns the file. switchNeeded stays 0 and the raise does nothing.
TEST_F(SetuidProgram, WithoutTheSetuidBitAUserIsNeitherAuthorisedNorSwitched) {
  std::string out = run(0, 0, 0755, user.uid, user.gid, {"init"});
  EXPECT_EQ(probeValue(out, "authorized"), "0");
  EXPECT_EQ(probeValue(out, "switchNeeded"), "0");
  EXPECT_EQ(probeValue(out, "suidBit"), "0");
  EXPECT_EQ(probeValue(out, "raise1"), "0");
  EXPECT_EQ(probeValue(out, "euidRaised"), std::to_string(user.uid));
}

// The real uid equals the owner, so neither restricting branch of the constructor applies: the
// user already has the owner's rights.
TEST_F(SetuidProgram, SetuidProgramOfTheUserWhoRunsItIsAuthorised) {
  std::string out = run(user.uid, user.gid, 04755, user.uid, user.gid, {"init"});
  EXPECT_EQ(probeValue(out, "authorized"), "1");
  EXPECT_EQ(probeValue(out, "switchNeeded"), "0");
  EXPECT_EQ(probeValue(out, "suidBit"), "1");
}

// A directory passes stat but not S_ISREG, which leads to the constructor's other branch. The
// suidBit of 1 there comes from the differing uids, not from a file mode.
TEST_F(SetuidProgram, APathThatIsNoRegularFileKeepsTheEffectiveUidAsOwner) {
  std::string out = run(0, 0, 04755, user.uid, user.gid, {"dir", dir.path()});
  EXPECT_EQ(probeValue(out, "euidStart"), "0");  // kept
  EXPECT_EQ(probeValue(out, "ownerUid"), "0");
  EXPECT_EQ(probeValue(out, "suidBit"), "1");
  EXPECT_EQ(probeValue(out, "authorized"), "1");  // the effective uid is 0
  EXPECT_EQ(probeValue(out, "dropped"), "0");
  EXPECT_EQ(probeValue(out, "path"), dir.path());  // not cut
}

TEST_F(SetuidProgram, StartUpBuildsTheRecordAlthoughTheCountWasRecordedFirst) {
  std::string out = run(0, 0, 04755, user.uid, user.gid, {"common"});
  EXPECT_EQ(probeValue(out, "dropped"), "1");
  EXPECT_EQ(probeValue(out, "euidStart"), std::to_string(user.uid));
  // The probe calls psCommonInit twice and compares the programDir pointers; an equal pointer
  // means the second call did not build it again.
  EXPECT_EQ(probeValue(out, "builtOnce"), "1");
}

// Four threads make 2000 pairs each. Pairs of different threads may nest in one another, so the
// uid in between is not predictable; once all have joined, the count must be 0 and the uid
// dropped.
TEST_F(SetuidProgram, RaiseAndDropOnManyThreadsEndDropped) {
  std::string out = run(0, 0, 04755, user.uid, user.gid, {"threads"});
  EXPECT_EQ(probeValue(out, "count"), "0");
  EXPECT_EQ(probeValue(out, "euidEnd"), std::to_string(user.uid));
}

// In this process (root, not set-uid): no record, nothing switches.
TEST(SetuidRecord, WithoutARecordNothingIsAuthorisedOrSwitched) {
  // Takes the process's own record out for the length of the test; it goes back at the end, where
  // replaceExtPerms returns the one psSetpswdA made. That one belongs to the test and is freed as
  // tracked memory.
  extPerms* saved = platform::replaceExtPerms(nullptr);
  EXPECT_EQ(psGetpswdA(), 0);
  EXPECT_EQ(psExtPEnable(), 0);
  EXPECT_EQ(psExtPDisable(), 0);
  psSetpswdA();  // makes a record
  EXPECT_EQ(psGetpswdA(), 1);
  platform::clearPswdA();
  EXPECT_EQ(psGetpswdA(), 0);
  extPerms* made = platform::replaceExtPerms(saved);
  vltFree(made, __FILE__, __LINE__);
}

}  // namespace
