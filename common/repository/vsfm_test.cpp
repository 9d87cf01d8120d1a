// The repository owner: where its databases live, which staging directories
// it refuses, and the object-database lock across sessions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/logon.h"
#include "common/core/temp_dir_test_support.h"
#include "common/messages/log_capture_test_support.h"
#include "common/messages/trace_test_support.h"
#include "common/repository/object_db.h"
#include "common/repository/repository_constants.h"
#include "common/repository/vsfm.h"
#include "common/vserver/virtual_server.h"

namespace {

using repository::kStagingDirName;

// Runs a real VSFM in a throwaway directory and checks it from outside: init results, file modes,
// log and trace text, and the lock as a second thread meets it. The paths come from the fixture:
// alt() is a prefix and not a directory, since the staging name is appended with no separator.
// Tests that change the working directory save it first and go back at the end, because it belongs
// to the whole process.
class Owner : public trace_test::TraceCase {
 protected:
  std::string alt() const { return dir.path() + "/case"; }
  std::string staging() const { return alt() + kStagingDirName; }
  // The owners are locals of the test bodies and are gone by now, so the password is cleared after
  // their destructors and before the base fixture tears down.
  void TearDown() override {
    sessClearSnapshotManagerPassword();
    trace_test::TraceCase::TearDown();
  }
};

// lstat does not follow a link, so a link to a directory counts as no directory. The mask 07777
// keeps the set-id and sticky bits, so a mode equal to 0700 also proves that none of those is set.
bool isDir(const std::string& path, mode_t* mode = nullptr) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (mode != nullptr) *mode = st.st_mode & 07777;
  return true;
}

TEST_F(Owner, MakesOwnerOnlyStagingAndDatabaseDirectoriesAndKeepsThem) {
  {
    VSFM owner(alt().c_str());
    EXPECT_EQ(owner.getInitResult(), 0);
    EXPECT_EQ(owner.stagingDir(), staging());
    mode_t mode = 0;
    ASSERT_TRUE(isDir(staging(), &mode));
    EXPECT_EQ(mode, 0700u);
    ASSERT_TRUE(isDir(staging() + "/.KvdFmDatabases", &mode));
    EXPECT_EQ(mode, 0700u);
    ASSERT_EQ(owner.ObjDbLockAndOpen("NODE1"), 0);
    owner.ObjDbUnlock();
  }
  // A second start finds the directory and its databases and uses them.
  VSFM again(alt().c_str());
  EXPECT_EQ(again.getInitResult(), 0);
  EXPECT_EQ(again.ObjDbLockAndOpen("NODE1"), 0);
  again.ObjDbUnlock();
}

TEST_F(Owner, WithoutAnAlternativeTheStagingNameLiesInTheWorkingDirectory) {
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  {
    // Lives in its own block so that the owner, whose staging path is relative, is destroyed
    // before the working directory changes back.
    VSFM owner;
    EXPECT_EQ(owner.getInitResult(), 0);
    EXPECT_TRUE(isDir(dir.path() + "/" + kStagingDirName + "/.KvdFmDatabases"));
  }
  ASSERT_EQ(chdir(saved), 0);
}

// Directories the owner will not use: the databases stay uninitialised
// and a logged line names the directory.
TEST_F(Owner, RefusesAStagingDirectoryThatIsNotTheUsersOwn) {
  struct Case {
    const char* what;
    // Sets up one bad directory before the owner is made. An ASSERT in a plant leaves just the
    // lambda; the test body goes on.
    void (*plant)(const std::string& staging, const std::string& elsewhere);
  };
  const Case cases[] = {
      {"a link to another directory",
       [](const std::string& s, const std::string& e) {
         mkdir(e.c_str(), 0700);
         ASSERT_EQ(symlink(e.c_str(), s.c_str()), 0);
       }},
      {"a group-writable directory",
       [](const std::string& s, const std::string&) {
         ASSERT_EQ(mkdir(s.c_str(), 0700), 0);
         // mkdir's mode is cut by the umask, which could drop the group write bit; chmod sets it
         // regardless.
         chmod(s.c_str(), 0770);
       }},
      {"a world-writable database directory",
       [](const std::string& s, const std::string&) {
         ASSERT_EQ(mkdir(s.c_str(), 0700), 0);
         std::string db = s + "/.KvdFmDatabases";
         ASSERT_EQ(mkdir(db.c_str(), 0700), 0);
         chmod(db.c_str(), 0777);
       }},
      {"a file",
       [](const std::string& s, const std::string&) {
         FILE* f = fopen(s.c_str(), "w");
         ASSERT_NE(f, nullptr);
         fclose(f);
       }},
      {"another user's directory",
       [](const std::string& s, const std::string&) {
         ASSERT_EQ(mkdir(s.c_str(), 0700), 0);
         if (geteuid() == 0) {
           ASSERT_EQ(chown(s.c_str(), 65534, 65534), 0);
         }
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Giving a directory away takes root, so for other users the case is skipped before anything
    // is planted.
    if (std::string(c.what) == "another user's directory" && geteuid() != 0) continue;
    // A fresh prefix for each case that runs (p0, p1 and so on) keeps one case's leftovers from
    // deciding the next.
    std::string base = dir.path() + "/p" + std::to_string(n++);
    std::string s = base + kStagingDirName;
    c.plant(s, base + "-elsewhere");
    // The capture must exist before the owner, whose constructor does the checking and logging.
    log_capture::ErrorLogCapture log;
    VSFM owner(base.c_str());
    EXPECT_NE(owner.getInitResult(), 0);
    EXPECT_NE(log.text().find("will not use"), std::string::npos) << log.text();
    // For the link case this shows that nothing was created through the link; in the other cases
    // the directory does not exist at all.
    EXPECT_FALSE(isDir(base + "-elsewhere/.KvdFmDatabases"));
    EXPECT_FALSE(owner.passwordLoaded());
  }
}

TEST_F(Owner, AnEmptyNodeGives109AndLeavesTheLockFree) {
  VSFM owner(alt().c_str());
  EXPECT_EQ(owner.ObjDbLockAndOpen(""), 109);
  EXPECT_EQ(owner.ObjDbLockAndOpen(nullptr), 109);
  // The lock is free: a close (which takes it) returns, and so does a
  // lock from another thread.
  EXPECT_EQ(owner.ObjDbClose(), 0);
  // Starts at -1, so a 0 after the join can only come from the thread's own call.
  std::atomic<int> rc{-1};
  std::thread other([&] {
    rc = owner.ObjDbLockAndOpen("NODE1");
    if (rc == 0) owner.ObjDbUnlock();
  });
  other.join();
  EXPECT_EQ(rc, 0);
  // Unlocking leaves the database open for its node; it takes ObjDbClose to empty the name.
  EXPECT_EQ(owner.openNodeName(), "NODE1");
  EXPECT_EQ(owner.ObjDbClose(), 0);
  EXPECT_EQ(owner.openNodeName(), "");
  EXPECT_EQ(owner.ObjDbClose(), 0);  // closed: only locks and unlocks
}

TEST_F(Owner, TwoNodesAlternatingReopenTheObjectDatabaseAtEverySwitch) {
  VSFM owner(alt().c_str());
  ASSERT_EQ(owner.getInitResult(), 0);
  trace_test::TraceCase::traceToConsole();
  // No ASSERT stands between here and the reset below: an early return would leave the trace flag
  // on for later tests.
  TR_FMDB = 1;
  std::atomic<int> failures{0};
  std::atomic<int> turn{0};
  // Worker 0 runs on even turns and worker 1 on odd ones. The turn moves on after the unlock, and
  // after a failure too, so the partner is not left waiting. When the 20 seconds run out a worker
  // goes ahead out of turn, and the switch count may then fail instead of the test hanging.
  auto worker = [&](const char* node, int mine) {
    for (int i = 0; i < 5; ++i) {
      // Strict alternation, bounded in time.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (turn.load() % 2 != mine && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      if (owner.ObjDbLockAndOpen(node) != 0) {
        ++failures;
      } else {
        owner.ObjDbUnlock();
      }
      ++turn;
    }
  };
  std::thread a(worker, "NODEA", 0), b(worker, "NODEB", 1);
  a.join();
  b.join();
  TR_FMDB = 0;
  EXPECT_EQ(failures, 0);
  std::string lines;
  {
    std::lock_guard<std::mutex> hold(trace_test::consoleTextMutex());
    lines = trace_test::consoleText();
  }
  size_t switches = 0;
  for (size_t at = 0; (at = lines.find("ObjDbLockAndOpen closing database", at)) != std::string::npos; ++at)
    ++switches;
  // Two workers with five rounds make ten opens in the order A, B, A, B. The first finds nothing
  // open; each of the other nine finds the other node's database and closes it.
  EXPECT_EQ(switches, 9u);
}

TEST_F(Owner, NoOwnerIsMadeWithoutAVirtualServer) {
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  // Without an alternative the staging directory would be made in the working directory, so a
  // stray one would show up here, in the test's own directory.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_EQ(VSFM::fmGetOrCreateOwner(), nullptr);
  EXPECT_FALSE(isDir(dir.path() + "/" + kStagingDirName));
  ASSERT_EQ(chdir(saved), 0);
}

}  // namespace
