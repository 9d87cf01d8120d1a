// The staging directories on temporary trees: the per-process directory
// under the default root and under STAGINGDIRECTORY, its limits, the roots
// refused as unsafe, the clean-up of directories whose processes are gone,
// and the dismount walk of a process's repository mounts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/dstring.h"
#include "common/core/tracked_memory.h"
#include "common/options/client_options.h"
#include "common/platform/privilege_test_support.h"
#include "common/sources/archive_owner.h"
#include "common/sources/rk_volumes.h"
#include "common/sources/sources_test_support.h"
#include "common/sources/staging_directory.h"

namespace {

namespace fs = std::filesystem;

// The process id and the set of running ids that the fakes answer from; both outlive a single
// test, so SetUp resets them.
pid_t gPid = 42;
std::set<pid_t> gRunning;
pid_t fakePid() { return gPid; }
int fakeRunning(pid_t pid) { return gRunning.count(pid) != 0 ? 1 : 0; }

// Uses lstat, so a symbolic link to a directory does not count as one.
bool isDir(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
// A link counts as existing even when its target is gone, which lets the tests see that a link
// itself was left.
bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Runs the staging functions against a temporary tree, with a faked process id, a faked process
// check and its own client options in place of the global ones.
class Staging : public sources_test::MessagesCase {
 protected:
  void SetUp() override {
    MessagesCase::SetUp();
    // A fatal failure in the base class's SetUp returns only from that function, so it has to be
    // checked here.
    if (HasFatalFailure()) return;
    savedOptions = optionsP;
    // The fixture's options are new for each test, so a staging directory set in one does not
    // reach the next.
    optionsP = &options;
    gPid = 42;
    gRunning.clear();
    useRoot(tree.file("KVD") + "/");
  }
  void TearDown() override {
    // The installed calls point into defaultRoot, a member of this fixture, so they must be
    // withdrawn before it is destroyed.
    sources::stagingSetCalls(nullptr);
    optionsP = savedOptions;
    MessagesCase::TearDown();
  }
  void useRoot(const std::string& root) {
    // The installed calls keep only a pointer to the text; the member holds it for as long as the
    // test runs.
    defaultRoot = root;
    sources::StagingCalls calls{fakePid, fakeRunning, defaultRoot.c_str()};
    sources::stagingSetCalls(&calls);
  }
  // baGetStagingDirectory's code and path ("" when none was handed out).
  int get(const char* sub, std::string* path) {
    char* out = nullptr;
    // The clean-up is off here, so tests that plant directories decide themselves when it runs.
    int rc = baGetStagingDirectory(sub, 0, &out);
    *path = out != nullptr ? out : "";
    if (out != nullptr) vltFree(out, __FILE__, __LINE__);
    return rc;
  }

  core_test::TempDir tree;
  std::string defaultRoot;
  clientOptions options{CLBackup};
  clientOptions* savedOptions = nullptr;
};

// Four digits are the least width, not a limit: 42 becomes "psID_0042" and 123456 stays whole.
TEST_F(Staging, TheProcessDirectoryUnderTheDefaultRootAndUnderTheOption) {
  std::string path;
  ASSERT_EQ(get("sub", &path), 0);
  EXPECT_EQ(path, defaultRoot + "psID_0042/sub");
  EXPECT_TRUE(isDir(path));
  struct stat st {};
  ASSERT_EQ(lstat(tree.file("KVD").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u) << "a new root is private";
  EXPECT_EQ(st.st_uid, geteuid());

  // The default root is still installed, so the next path also shows that the option takes
  // precedence.
  snprintf(options.stagingDirectory, sizeof options.stagingDirectory, "%s",
           tree.file("stage").c_str());
  ASSERT_EQ(get("sub", &path), 0);
  EXPECT_EQ(path, tree.file("stage") + "/KVD/psID_0042/sub");
  EXPECT_TRUE(isDir(path));

  gPid = 123456;
  ASSERT_EQ(get("w/", &path), 0);
  EXPECT_EQ(path, tree.file("stage") + "/KVD/psID_123456/w") << "one trailing / removed";
}

TEST_F(Staging, ALengthReachingTheLimitAndBadArguments) {
  // root + "psID_0042" + sub + 255 = 1280 exactly.
  const size_t room = 1280 - defaultRoot.size() - 9 - 255;
  // A sub-directory of this size brings the sum to exactly 1280, which is already refused; one
  // character less, 1279, is accepted.
  std::string sub(room, 'a');
  // The path is really created in the second call, so a single name of this length would fail in
  // the file system. Slashes at 50, 100 and so on keep the names to 50 characters or fewer.
  for (size_t i = 50; i + 1 < sub.size(); i += 50) sub[i] = '/';  // names within NAME_MAX
  std::string path;
  EXPECT_EQ(get(sub.c_str(), &path), 128);
  EXPECT_EQ(path, "");
  EXPECT_FALSE(exists(tree.file("KVD"))) << "nothing is created";
  sub.pop_back();
  EXPECT_EQ(get(sub.c_str(), &path), 0);

  // A pointer already set must be refused and left unchanged, since overwriting it would lose the
  // caller's string.
  char held[] = "x";
  char* set = held;
  EXPECT_EQ(baGetStagingDirectory("sub", 0, &set), 109);
  EXPECT_EQ(set, held);
  EXPECT_EQ(baGetStagingDirectory(nullptr, 0, &set), 109);
  EXPECT_EQ(baGetStagingDirectory("sub", 0, nullptr), 109);
  EXPECT_NE(errorLog().find("VLM5250E"), std::string::npos);
  EXPECT_NE(errorLog().find("Invalid parameter passed in."), std::string::npos);
}

// Plants four kinds of bad root and expects 106 from both the creation and the clean-up.
TEST_F(Staging, UnsafeRootsAreRefusedAndNothingIsWrittenThroughThem) {
  const std::string elsewhere = tree.file("elsewhere");
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;
  };
  // The two writable cases use chmod after mkdir because the umask could strip the very bits under
  // test from the mode given to mkdir.
  const Case cases[] = {
      {"a symbolic link", [&](const std::string& r) { ASSERT_EQ(symlink(elsewhere.c_str(), r.c_str()), 0); }},
      {"a file", [](const std::string& r) { FILE* f = fopen(r.c_str(), "w"); ASSERT_NE(f, nullptr); fclose(f); }},
      {"group writable", [](const std::string& r) { ASSERT_EQ(mkdir(r.c_str(), 0700), 0); chmod(r.c_str(), 0770); }},
      {"other writable", [](const std::string& r) { ASSERT_EQ(mkdir(r.c_str(), 0700), 0); chmod(r.c_str(), 0703); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own parent, such as "root0/KVD". The name must contain "KVD", or the
    // clean-up would return 0 before it examined the root.
    const std::string root = tree.file("root" + std::to_string(n++)) + "/KVD";
    ASSERT_EQ(mkdir(fs::path(root).parent_path().c_str(), 0700), 0);
    c.plant(root);
    useRoot(root + "/");
    std::string path;
    EXPECT_EQ(get("sub", &path), 106);
    EXPECT_EQ(path, "");
    EXPECT_EQ(baCleanupStagingDirectory(), 106);
  }
  EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing was made through the link";
  EXPECT_NE(errorLog().find("VLM5250E"), std::string::npos);
}

// The directory has a mode that would pass, so ownership is the reason for the refusal.
TEST_F(Staging, ARootOfAnotherUserIsRefused) {
  std::string root;
  // As root, a directory is handed to a test user; otherwise no chown is possible and a directory
  // owned by root serves instead.
  if (geteuid() == 0) {
    platform_test::TestUser user = platform_test::testUser();
    if (!user.found) GTEST_SKIP() << "needs the test user vlttest";
    root = tree.file("KVD");
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(chown(root.c_str(), user.uid, user.gid), 0);
  } else {
    root = "/usr";  // root's
  }
  useRoot(root + "/");
  std::string path;
  EXPECT_EQ(get("sub", &path), 106);
  EXPECT_FALSE(exists(root + "/psID_0042"));
}

// Covers a running process, a gone one with content below it, a link with a matching name and a
// directory without the "psID_" marker.
TEST_F(Staging, CleanUpRemovesOnlyTheDirectoriesOfGoneProcesses) {
  const std::string root = tree.file("KVD");
  const std::string kept = tree.file("kept");
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(kept.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((kept + "/inside").c_str(), 0700), 0);
  for (const char* d : {"/psID_0042", "/psID_0007", "/psID_0007/deep", "/other"})
    ASSERT_EQ(mkdir((root + d).c_str(), 0700), 0);
  // Process 8 is not running either, so only the link test protects this entry and the directory
  // it points to.
  ASSERT_EQ(symlink(kept.c_str(), (root + "/psID_0008").c_str()), 0);
  // Process 42 is the sole survivor; 7, 8 and 9 count as gone.
  gRunning = {42};
  EXPECT_EQ(baCleanupStagingDirectory(), 0);
  EXPECT_TRUE(isDir(root + "/psID_0042"));
  EXPECT_FALSE(exists(root + "/psID_0007"));
  EXPECT_TRUE(exists(root + "/psID_0008")) << "a link is left";
  EXPECT_TRUE(isDir(kept + "/inside"));
  EXPECT_TRUE(isDir(root + "/other"));

  // The start-up form: cleanupFirst runs it before handing out a path.
  ASSERT_EQ(mkdir((root + "/psID_0009").c_str(), 0700), 0);
  char* path = nullptr;
  ASSERT_EQ(baGetStagingDirectory("sub", 1, &path), 0);
  vltFree(path, __FILE__, __LINE__);
  EXPECT_FALSE(exists(root + "/psID_0009"));
}

// Process 7 is gone and its directory would qualify, so what keeps it is the root's name.
TEST_F(Staging, ARootWithoutKvdIsNeverCleaned) {
  const std::string root = tree.file("STAGE");
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root + "/psID_0007").c_str(), 0700), 0);
  useRoot(root + "/");
  EXPECT_EQ(baCleanupStagingDirectory(), 0);
  EXPECT_TRUE(isDir(root + "/psID_0007"));
  // A missing root has nothing to clean and is not made.
  useRoot(tree.file("none") + "/KVD/");
  EXPECT_EQ(baCleanupStagingDirectory(), 0);
  // Even the parent must be absent, since making the root would have built it first.
  EXPECT_FALSE(exists(tree.file("none")));
}

// Records the dismounts of the lingering-mount walk.
class DismountRecorder : public sources::RkAccess {
 public:
  int getRapidkeepCredentials(Sess_o*, const char*, DString*, DString*, DString*) override {
    return 0;
  }
  int getRapidkeepInformation(Sess_o*, int, std::vector<std::string>*, const char*, const char*,
                              const char*) override {
    return 0;
  }
  int getStagingDirectory(dsVmEntry_t*) override { return 0; }
  int executeRKMountVolume(Sess_o*, dsVmEntry_t*, const char*, const char*, const char*,
                           const char*, int, const char*) override {
    return 0;
  }
  int disMountRkVolume(dsVmEntry_t*, const char*) override { return 0; }
  // The form that takes a path alone is the one the walk reaches; the other overrides answer 0 and
  // record nothing.
  int disMountRkVolume(const char* path) override {
    paths.push_back(path);
    return answer;
  }
  std::vector<std::string> paths;
  int answer = 0;
};

// Builds the repository levels as plain directories, so no real mount is needed to see which paths
// would be dismounted.
TEST_F(Staging, LingeringMountsAreDismountedByTheirPath) {
  DismountRecorder recorder;
  sources::rkSetAccess(&recorder);
  const std::string base = tree.file("KVD") + "/psID_0007/kvdRapidkeepDir/";
  const std::string volume = base + "RKPol_p/RKVol_v/letters/RKTS_1";
  fs::create_directories(volume + "/C");
  fs::create_directories(base + "RKPol_p/RKVol_v/letters/RKTS_1/Q");
  // "plain" carries none of the level markers, so the walk does not enter it and "D" is not
  // reported.
  fs::create_directories(base + "plain/RKTS_9/D");  // not under a repository level
  fs::create_directories(tree.file("outside") + "/X");
  // "L" has the one-character name of a mount point but is a link, and must be missing from the
  // result.
  ASSERT_EQ(symlink(tree.file("outside").c_str(), (volume + "/L").c_str()), 0);
  EXPECT_EQ(rkCleanupLingeringMounts(base.c_str()), 0);
  // A set, because the order in which directory entries are listed is not fixed.
  std::set<std::string> got(recorder.paths.begin(), recorder.paths.end());
  EXPECT_EQ(got, (std::set<std::string>{volume + "/C", volume + "/Q"}));
  // The recorder's 5 does not come through as it is: the walk is expected to report -1.
  recorder.answer = 5;
  recorder.paths.clear();
  EXPECT_EQ(rkCleanupLingeringMounts(base.c_str()), -1) << "a failed dismount";
  recorder.paths.clear();
  // The path lacks "kvdRapidkeepDir", so the walk ends at its marker test with 0.
  EXPECT_EQ(rkCleanupLingeringMounts((tree.file("KVD") + "/psID_0007/").c_str()), 0);
  EXPECT_TRUE(recorder.paths.empty()) << "only a repository directory is walked";
  // The recorder is a local object, so it must be uninstalled before the test returns.
  sources::rkSetAccess(nullptr);
}

// Goes through an unset name, an empty one, a real one and a null session; all but the real one
// give "root".
TEST(ArchiveOwner, TheSessionsOwnerElseRoot) {
  clientOptions o(CLBackup);
  Sess_o sess(&o);
  char owner[65];
  EXPECT_EQ(baDetermineArchiveOwner(&sess, owner), 0);
  EXPECT_STREQ(owner, "root") << "a session without an owner name";
  // String 8 of the session is the one the owner is read from, as the "alice" step below shows.
  sess.sessSetString(8, "");
  EXPECT_EQ(baDetermineArchiveOwner(&sess, owner), 0);
  EXPECT_STREQ(owner, "root");
  sess.sessSetString(8, "alice");
  EXPECT_EQ(baDetermineArchiveOwner(&sess, owner), 0);
  EXPECT_STREQ(owner, "alice");
  EXPECT_EQ(baDetermineArchiveOwner(nullptr, owner), 0);
  EXPECT_STREQ(owner, "root");
}

}  // namespace
