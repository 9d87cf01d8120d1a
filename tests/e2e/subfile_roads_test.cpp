// Subfile backup through the roads a user's file takes: the platform seam on
// (a platform that supports subfile backup), a vltserver child that grants
// it, and the backup and restore controllers in this process. A 2 MiB file
// backed up once is the base; changed in the middle and extended, its next
// backup goes as a delta (object type 9) stored against that base, and both
// the classic restore and the no-query restore rebuild it byte for byte
// from base and delta, leaving no temporary file behind.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/backup/incr_backup.h"
#include "common/core/tracked_memory.h"
#include "common/localdb/delta_compression.h"
#include "common/localdb/subfile_test_support.h"
#include "common/operations/status_messages.h"
#include "standins/server/catalogue.h"
#include "standins/server/object_store.h"
#include "tests/e2e/controller_case_support.h"
#include "tests/e2e/incremental_request_support.h"

namespace {

using namespace objectstore_test;
using namespace restore_classic_test;

constexpr uint32_t kCacheSize = 10 << 20;
constexpr size_t kFileSize = 2 << 20;

// Every version of the file space's objects, in the order of their ids.
std::vector<server::ObjectRecord> versionsOf(const std::string& dataDir, uint32_t fsId) {
  std::vector<server::ObjectRecord> out;
  std::string error;
  std::unique_ptr<server::Catalogue> catalogue = server::Catalogue::open(dataDir, &error);
  if (catalogue == nullptr) return out;
  std::unique_ptr<server::ObjectStore> store = server::ObjectStore::open(*catalogue, dataDir, &error);
  if (store == nullptr) return out;
  store->forEachObject([&](const server::ObjectRecord& r) {
    if (r.fsId == fsId && r.objType != 2) out.push_back(r);
    return true;
  });
  return out;
}

std::string readWhole(const std::string& path) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "<missing>";
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

// The names below dir, "/"-joined, directories included.
void listTree(const std::string& dir, const std::string& rel, std::vector<std::string>* out) {
  DIR* d = opendir((dir + rel).c_str());
  if (d == nullptr) return;
  while (struct dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    std::string r = rel + "/" + e->d_name;
    out->push_back(r);
    struct stat st {};
    if (lstat((dir + r).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) listTree(dir, r, out);
  }
  closedir(d);
}

// The front end of the restore: what it reported restored and failed.
class Reports : public DccStatusOutput {
 public:
  int ccStatusOutput(DccStatusBlock*, DccTaskletMsg* msg) override {
    if (msg->msgID == kMsgRestored) {
      auto* done = static_cast<DccTaskletMsgName*>(msg);
      std::string name = std::string(done->hlName != nullptr ? done->hlName : "") +
                         (done->llName != nullptr ? done->llName : "");
      // The destination's path ends in its delimiter, the name starts with one.
      for (size_t at; (at = name.find("//")) != std::string::npos;) name.erase(at, 1);
      restored.push_back(name);
    }
    if (msg->msgID == kMsgFailedRs) {
      failed++;
      codes += std::to_string(static_cast<DccTaskletMsgFailed*>(msg)->rc) + " ";
    }
    return 140;
  }
  int failed = 0;
  std::string codes;  // of the failures, in order
  std::vector<std::string> restored;  // the names reported restored
};

// The real incremental of the whole file space in place of the scan that
// queues every object: the walk, the server's answers, the compare rules.
int realIncremental(backupPrivObject_t* obj, backupSpec* spec) {
  return e2e_test::incrementalOfFileSpace(obj, spec, scan->root, scan->fsId);
}

class SubfileRoads : public ControllerCase {
 protected:
  void SetUp() override {
    ControllerCase::SetUp();
    if (HasFatalFailure()) return;
    dcInitGlobalDeltaCompObj();
    tree = root.file("tree");
    cache = root.file("cache");
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    options.subfileBackup = 1;
    snprintf(options.subfileCachePath, sizeof options.subfileCachePath, "%s", cache.c_str());
    options.subfileCacheSize = kCacheSize;
  }
  void TearDown() override {
    dcDestroyGlobalDeltaCompObj();
    ControllerCase::TearDown();
  }

  void put(const std::string& bytes, time_t mtime) {
    const std::string path = tree + "/big";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    struct timespec ts[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
  }
  // The first version, then the same changed in the middle and extended.
  void twoVersions() {
    first = noise(kFileSize, 7);
    put(first, 1700000000);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(backUp(), 0);
    ASSERT_EQ(sc.rc, 0);
    // The server dates versions to the second; the restore of the latest
    // version tells them apart by that date.
    const time_t firstSecond = time(nullptr);
    while (time(nullptr) == firstSecond) usleep(20000);
    second = first;
    second.replace(kFileSize / 2, 5000, noise(5000, 9));
    second += noise(70000, 11);
    put(second, 1700086400);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(backUp(), 0);
    ASSERT_EQ(sc.rc, 0);
  }
  int backUp(baRequestScan_t requestScan = treeScan) {
    if (fsId == 0) fsId = addFileSpace(sess.get(), tree.c_str());
    return backUpTree(sess.get(), tree, fsId, 0, &sc, requestScan);
  }
  // Both restores of the file space give the version expected, whole.
  void expectBothRestoresGive(const std::string& expected, const std::string& name) {
    for (bool noQuery : {false, true}) {
      SCOPED_TRACE(noQuery ? "no-query restore" : "classic restore");
      const std::string dest = root.file(name + (noQuery ? "-nqr" : "-classic"));
      Reports reports;
      EXPECT_EQ(restoreInto(dest, noQuery, &reports), 0);
      expectOnlyTheFile(dest, reports, expected);
    }
  }
  // dest holds the file alone, with the bytes expected, reported restored
  // and nothing failed.
  static void expectOnlyTheFile(const std::string& dest, const Reports& reports,
                                const std::string& expected) {
    EXPECT_EQ(reports.failed, 0) << reports.codes;
    EXPECT_EQ(reports.restored, std::vector<std::string>{dest + "/big"});
    const std::string rebuilt = readWhole(dest + "/big");
    EXPECT_EQ(rebuilt.size(), expected.size());
    EXPECT_TRUE(rebuilt == expected) << "the restored file differs from the version expected";
    std::vector<std::string> names;
    listTree(dest, "", &names);
    EXPECT_EQ(names, std::vector<std::string>{"/big"});
  }
  // The restore of the file space into a fresh directory: its code.
  int restoreInto(const std::string& dest, bool noQuery, Reports* reports) {
    EXPECT_EQ(mkdir(dest.c_str(), 0755), 0);
    return restoreTree(sess.get(), tree, fsId, dest, false, reports, noQuery);
  }

  subfile_test::SeamScope seam;
  std::string tree, cache, first, second;
  uint32_t fsId = 0;
  Scan sc;
};

TEST_F(SubfileRoads, TheSecondBackupOfAChangedFileIsADeltaThatBothRestoresRebuild) {
  serve({"--subfile-backup"});
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(sess->sessGetUint8(60), 2);  // the sign-on's grant
  twoVersions();
  ASSERT_FALSE(HasFatalFailure());

  // The server holds the whole first version as the base and the second
  // as a delta against it.
  std::vector<server::ObjectRecord> versions = versionsOf(dataDir, fsId);
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0].objType, 1);
  EXPECT_EQ(versions[0].state, server::kObjectInactive);
  EXPECT_EQ(versions[1].objType, 9);
  EXPECT_EQ(versions[1].state, server::kObjectActive);
  EXPECT_EQ(versions[1].groupType, 1);
  EXPECT_EQ(versions[1].groupObjId, versions[0].objId);
  EXPECT_LT(versions[1].dataLength, versions[0].dataLength / 4);
  if (HasFailure()) ADD_FAILURE() << log();

  for (bool noQuery : {false, true}) {
    SCOPED_TRACE(noQuery ? "no-query restore" : "classic restore");
    const std::string dest = root.file(noQuery ? "nqr" : "classic");
    Reports reports;
    EXPECT_EQ(restoreInto(dest, noQuery, &reports), 0);
    EXPECT_EQ(reports.failed, 0) << reports.codes;
    // The pair is one file, reported once under its own name.
    EXPECT_EQ(reports.restored, std::vector<std::string>{dest + "/big"});
    const std::string rebuilt = readWhole(dest + "/big");
    EXPECT_EQ(rebuilt.size(), second.size());
    EXPECT_TRUE(rebuilt == second) << "the rebuilt file differs from the second version";
    struct stat st {};
    ASSERT_EQ(stat((dest + "/big").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1700086400);
    // Nothing of the pair's temporary files is left.
    std::vector<std::string> names;
    listTree(dest, "", &names);
    EXPECT_EQ(names, std::vector<std::string>{"/big"});
  }
}

// A file already at the destination is a file like any other to REPLACE:
// "no" keeps the user's file and leaves nothing of the pair behind, "all"
// rebuilds it over the old one. Both roads, each piece of the pair.
TEST_F(SubfileRoads, AnExistingFileIsKeptOrReplacedAsReplaceSays) {
  serve({"--subfile-backup"});
  ASSERT_FALSE(HasFatalFailure());
  twoVersions();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(versionsOf(dataDir, fsId).back().objType, 9);
  struct Case {
    bool noQuery;
    uint8_t replace;
  } cases[] = {{false, 3}, {true, 3}, {false, 4}, {true, 4}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.noQuery ? "no-query" : "classic") + " restore, replace " +
                 std::to_string(c.replace));
    const std::string dest = root.file("existing" + std::to_string(n++));
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
    {
      int fd = ::open((dest + "/big").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, "mine", 4), 4);
      close(fd);
    }
    Reports reports;
    EXPECT_EQ(restoreTree(sess.get(), tree, fsId, dest, false, &reports, c.noQuery, c.replace), 0);
    EXPECT_EQ(reports.failed, 0) << reports.codes;
    const std::string now = readWhole(dest + "/big");
    if (c.replace == 3) {
      EXPECT_EQ(now, "mine") << "the user's file was replaced";
      EXPECT_TRUE(reports.restored.empty());
    } else {
      EXPECT_TRUE(now == second) << "the rebuilt file differs from the second version";
      EXPECT_EQ(reports.restored, std::vector<std::string>{dest + "/big"});
    }
    std::vector<std::string> names;
    listTree(dest, "", &names);
    EXPECT_EQ(names, std::vector<std::string>{"/big"});
  }
}

// A delta whose base the server no longer keeps is refused (reason 44) and
// the client sends the file whole again in its place.
TEST_F(SubfileRoads, ADeltaTheServerCannotPlaceIsSentWholeAgain) {
  serve({"--subfile-backup"});
  ASSERT_FALSE(HasFatalFailure());
  first = noise(kFileSize, 7);
  put(first, 1700000000);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(backUp(), 0);
  whileStopped([&] {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dataDir + "/" + server::kCatalogueFileName).c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "DELETE FROM subfile_bases", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  });
  ASSERT_FALSE(HasFatalFailure());
  second = first;
  second.replace(100, 10, "0123456789");
  put(second, 1700086400);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(backUp(), 0);
  std::vector<server::ObjectRecord> versions = versionsOf(dataDir, fsId);
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[1].objType, 1);
  EXPECT_EQ(versions[1].dataLength, versions[0].dataLength);
  EXPECT_NE(log().find("(reason 44)"), std::string::npos) << log();
}

TEST_F(SubfileRoads, WithoutTheServersGrantEveryVersionIsWhole) {
  serve();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(sess->sessGetUint8(60), 0);
  twoVersions();
  ASSERT_FALSE(HasFatalFailure());
  std::vector<server::ObjectRecord> versions = versionsOf(dataDir, fsId);
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0].objType, 1);
  EXPECT_EQ(versions[1].objType, 1);
  EXPECT_EQ(versions[1].groupObjId, 0u);
}

// The consumer sends an object again when its transaction aborts (reason 15):
// the first sends of a changed file go as deltas, and once it has been sent
// three times the next send is the whole file. The server aborts the first
// K transactions of objects, then commits.
TEST_F(SubfileRoads, AFileSentThreeTimesAlreadyGoesWholeTheNextTime) {
  const struct {
    int aborts;
    uint8_t storedType;
  } rows[] = {{2, 9}, {3, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE("aborts " + std::to_string(row.aborts));
    serve({"--subfile-backup"});
    ASSERT_FALSE(HasFatalFailure());
    fsId = 0;
    tree = root.file("tree" + std::to_string(row.aborts));
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    first = noise(kFileSize, 7 + row.aborts);
    put(first, 1700000000);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(backUp(), 0);
    ASSERT_EQ(sc.rc, 0);
    // The classic restore tells the versions apart by their second.
    const time_t firstSecond = time(nullptr);
    serveSwitches = {"--subfile-backup", "--abort-object-txns",
                     std::to_string(row.aborts) + ":15"};
    whileStopped([] {});
    while (time(nullptr) == firstSecond) usleep(20000);
    ASSERT_FALSE(HasFatalFailure());
    second = first;
    second.replace(kFileSize / 2, 5000, noise(5000, 9));
    put(second, 1700086400);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(backUp(), 0);
    ASSERT_EQ(sc.rc, 0);
    EXPECT_NE(log().find("(" + std::to_string(row.aborts) + " of the first " +
                         std::to_string(row.aborts) + ")"),
              std::string::npos)
        << log();

    std::vector<server::ObjectRecord> versions = versionsOf(dataDir, fsId);
    ASSERT_EQ(versions.size(), 2u) << log();
    EXPECT_EQ(versions[1].objType, row.storedType);
    EXPECT_EQ(versions[1].state, server::kObjectActive);
    if (row.storedType == 1) {
      EXPECT_EQ(versions[1].groupObjId, 0u);
      EXPECT_GE(versions[1].dataLength, second.size());
    } else {
      EXPECT_EQ(versions[1].groupObjId, versions[0].objId);
      EXPECT_LT(versions[1].dataLength, versions[0].dataLength / 4);
    }
    expectBothRestoresGive(second, "retried" + std::to_string(row.aborts));
    sess.reset();
    ASSERT_EQ(server->stop(), 0);
  }
}

// The real incremental walk over a file whose active version is a delta:
// a changed file goes as a delta against the cached base, an unchanged one
// is not sent, and both restores give the latest version whole.
TEST_F(SubfileRoads, TheIncrementalOfADeltaBackedFileSendsDeltasTheRestoresRebuild) {
  // The file space is a directory of the test, not a mounted file system:
  // the availability check would refuse it.
  backup::IncrScanCalls calls{};
  calls.availability = [](fileSpec_t*) { return 0; };
  backup::setIncrScanCalls(&calls);
  struct Restore {
    ~Restore() { backup::setIncrScanCalls(nullptr); }
  } restore;
  serve({"--subfile-backup"});
  ASSERT_FALSE(HasFatalFailure());
  first = noise(kFileSize, 7);
  put(first, 1700000000);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(backUp(), 0);  // every object, as a selective backup sends it
  ASSERT_EQ(sc.rc, 0);

  std::string latest = first;
  const struct {
    size_t at;
    int seed;
    time_t mtime;
  } changes[] = {{kFileSize / 2, 9, 1700086400}, {kFileSize / 4, 13, 1700172800}};
  size_t expectedVersions = 1;
  for (const auto& change : changes) {
    SCOPED_TRACE("change at " + std::to_string(change.at));
    const time_t second0 = time(nullptr);
    while (time(nullptr) == second0) usleep(20000);
    latest.replace(change.at, 4000, noise(4000, change.seed));
    put(latest, change.mtime);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(backUp(realIncremental), 0);
    ++expectedVersions;
    std::vector<server::ObjectRecord> versions = versionsOf(dataDir, fsId);
    ASSERT_EQ(versions.size(), expectedVersions);
    EXPECT_EQ(versions.back().objType, 9);
    EXPECT_EQ(versions.back().state, server::kObjectActive);
    EXPECT_EQ(versions.back().groupObjId, versions[0].objId);
    EXPECT_LT(versions.back().dataLength, versions[0].dataLength / 4);
    // Nothing changed: the incremental finds the delta's attributes equal.
    ASSERT_EQ(backUp(realIncremental), 0);
    EXPECT_EQ(versionsOf(dataDir, fsId).size(), expectedVersions);
    expectBothRestoresGive(latest, "incremental" + std::to_string(expectedVersions));
  }
}

// A backup set keeps a delta-backed version with its base: restored from
// the set after a later backup made it inactive, the version comes back
// rebuilt from the two.
TEST_F(SubfileRoads, ABackupSetRestoresADeltaFromTheBaseItKeeps) {
  serve({"--subfile-backup"});
  ASSERT_FALSE(HasFatalFailure());
  twoVersions();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(versionsOf(dataDir, fsId).back().objType, 9);
  whileStopped([&] {
    std::string output;
    ASSERT_EQ(command({"generate-backupset", "ALPHA", "SET1"}, "", &output), 0) << output;
  });
  ASSERT_FALSE(HasFatalFailure());
  const time_t generated = time(nullptr);
  while (time(nullptr) == generated) usleep(20000);
  std::string third = noise(kFileSize / 2, 21);
  put(third, 1700172800);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(backUp(), 0);

  const std::string dest = root.file("fromset");
  ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
  Reports reports;
  EXPECT_EQ(restoreTree(sess.get(), tree, fsId, dest, false, &reports, true, 0, "SET1"), 0)
      << log();
  expectOnlyTheFile(dest, reports, second);
}

}  // namespace
