// vltc's backup commands against a vltserver child: what `vltc selective`,
// `vltc incremental` and `vltc archive` leave on the server, read back with
// `vltserver list-objects`, and what their final statistics say.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "standins/server/catalogue.h"
#include "tests/e2e/backup_vltc_test_support.h"

namespace backup_test {
namespace {

std::set<std::string> ids(const std::vector<StoredObject>& objects) {
  std::set<std::string> out;
  for (const StoredObject& o : objects) out.insert(o.id);
  return out;
}

class BackupVltc : public BackupCase {
 protected:
  void SetUp() override {
    BackupCase::SetUp();
    makeFixtureTree();
    startServer();
  }
};

TEST_F(BackupVltc, SelectiveStoresEveryObjectOnce) {
  std::string out, err;
  ASSERT_EQ(vltc({"selective", tree + "/*", "-subdir=yes"}, &out, &err), 0) << out << err;
  std::set<std::string> entries = treeEntries();
  auto objects = byPath("backup");
  expectEachOnceActive(entries, objects);
  // The data of a file is its bytes and the data header, and never less.
  for (const char* file : {"one", "a/odd", "a/b/text.txt"}) {
    struct stat st;
    ASSERT_EQ(stat((tree + "/" + file).c_str(), &st), 0);
    ASSERT_EQ(objects[file].size(), 1u) << file;
    EXPECT_GE(objects[file][0].data, static_cast<unsigned long long>(st.st_size)) << file;
  }
  EXPECT_EQ(statistic(out, kFailed), 0) << out;
  EXPECT_GE(statistic(out, kBackedUp), static_cast<long long>(entries.size())) << out;
  // The network rate (two decimals) of a few kilobytes on loopback is far
  // below 10 GB/s: a transfer time counted in seconds where microseconds are
  // meant makes it a million times higher.
  const long long rate = statistic(out, "Network data transfer rate:");
  EXPECT_GT(rate, 0) << out;
  EXPECT_LT(rate, 100LL * 10 * 1000 * 1000) << out;
}

// The sender's incremental through vltc: after a selective an incremental
// sends nothing; a touched file is sent once more, a mode change only
// updates the stored version, and deleted objects become inactive.
TEST_F(BackupVltc, IncrementalSendsOnlyWhatChanged) {
  std::string out, err;
  ASSERT_EQ(vltc({"selective", tree + "/*", "-subdir=yes"}, &out, &err), 0) << out << err;
  std::vector<StoredObject> first = stored();

  ASSERT_EQ(vltc({"incremental", tree + "/", "-subdir=yes"}, &out, &err), 0) << out << err;
  EXPECT_EQ(ids(stored()), ids(first)) << out;
  EXPECT_EQ(statistic(out, kBackedUp), 0) << out;
  EXPECT_EQ(statistic(out, kFailed), 0) << out;

  // One file gets new bytes and a new mtime.
  writeFile(tree + "/a/b/c/deep", "deeper\n", 0755);
  struct timeval later[2] = {{2000000000, 0}, {2000000000, 0}};
  ASSERT_EQ(utimes((tree + "/a/b/c/deep").c_str(), later), 0);
  ASSERT_EQ(vltc({"incremental", tree + "/", "-subdir=yes"}, &out, &err), 0) << out << err;
  auto objects = byPath("backup");
  ASSERT_EQ(objects["a/b/c/deep"].size(), 2u) << out;
  int active = 0;
  for (const StoredObject& o : objects["a/b/c/deep"]) active += o.state == "active";
  EXPECT_EQ(active, 1);
  EXPECT_EQ(ids(stored()).size(), ids(first).size() + 1) << out;
  EXPECT_EQ(statistic(out, kBackedUp), 1) << out;

  // A mode change sends no data: the version stays, updated.
  std::set<std::string> before = ids(stored());
  ASSERT_EQ(chmod((tree + "/one").c_str(), 0600), 0);
  ASSERT_EQ(vltc({"incremental", tree + "/", "-subdir=yes"}, &out, &err), 0) << out << err;
  EXPECT_EQ(ids(stored()), before) << out;
  EXPECT_EQ(statistic(out, kUpdated), 1) << out;
  EXPECT_EQ(statistic(out, kBackedUp), 0) << out;

  // A deleted file, and a deleted directory with its contents.
  ASSERT_EQ(unlink((tree + "/empty").c_str()), 0);
  std::filesystem::remove_all(tree + "/with blank");
  ASSERT_EQ(vltc({"incremental", tree + "/", "-subdir=yes"}, &out, &err), 0) << out << err;
  objects = byPath("backup");
  for (const char* gone : {"empty", "with blank", "with blank/file with blank"}) {
    ASSERT_EQ(objects[gone].size(), 1u) << gone;
    EXPECT_EQ(objects[gone][0].state, "inactive") << gone << "\n" << out;
  }
  for (const std::string& e : treeEntries()) {
    ASSERT_FALSE(objects[e].empty()) << e;
    int activeNow = 0;
    for (const StoredObject& o : objects[e]) activeNow += o.state == "active";
    EXPECT_EQ(activeNow, 1) << e;
  }
}

TEST_F(BackupVltc, ArchiveStoresCopiesWithTheDescription) {
  std::string out, err;
  ASSERT_EQ(vltc({"archive", tree + "/*", "-subdir=yes", "-description=d1"}, &out, &err), 0)
      << out << err;
  auto copies = byPath("archive");
  for (const std::string& e : treeEntries()) {
    ASSERT_EQ(copies[e].size(), 1u) << e << "\n" << out;
    EXPECT_EQ(copies[e][0].descr, "d1") << e;
  }
  for (const StoredObject& o : stored()) {
    if (o.repo != "archive") continue;
    EXPECT_EQ(o.descr, "d1") << o.name();
  }
  // An archive is no backup.
  EXPECT_TRUE(byPath("backup").empty());
}

// The parents of what a selective names travel through the session as
// directories of their own, each once: a file three levels down brings its
// three directories, the tree and every directory above it; a second
// selective below the same directories sends only its file, the parents
// being on the server already.
TEST_F(BackupVltc, TheParentsOfANamedFileAreSentOnce) {
  std::string out, err;
  ASSERT_EQ(vltc({"selective", tree + "/a/b/c/deep"}, &out, &err), 0) << out << err;
  std::map<std::string, int> versions;  // full names of the backup objects
  auto count = [&] {
    versions.clear();
    for (const StoredObject& o : stored())
      if (o.repo == "backup") versions[o.name()] += 1;
  };
  count();
  std::vector<std::string> parents;
  for (std::string at = tree + "/a/b/c"; at.size() > 1; at = at.substr(0, at.rfind('/')))
    parents.push_back(at);
  for (const std::string& p : parents) EXPECT_EQ(versions[p], 1) << p << "\n" << out;
  EXPECT_EQ(versions[tree + "/a/b/c/deep"], 1);
  EXPECT_EQ(versions.size(), parents.size() + 1) << "nothing beside the file and its parents";
  EXPECT_EQ(statistic(out, kBackedUp), static_cast<long long>(parents.size()) + 1) << out;

  ASSERT_EQ(vltc({"selective", tree + "/a/b/text.txt"}, &out, &err), 0) << out << err;
  count();
  for (const std::string& p : parents) EXPECT_EQ(versions[p], 1) << p << " was sent again";
  EXPECT_EQ(versions[tree + "/a/b/text.txt"], 1);
  EXPECT_EQ(statistic(out, kBackedUp), 1) << out;
}

// vltc closes its transactions at the object limit the server announces:
// against a server that takes three objects per transaction and refuses a
// fourth, a selective of the tree and an incremental that expires more
// files than that both go through, and the server refused nothing.
class BackupVltcSmallTransactions : public BackupCase {
 protected:
  void SetUp() override {
    BackupCase::SetUp();
    makeFixtureTree();
    ASSERT_EQ(mkdir((tree + "/many").c_str(), 0755), 0);
    for (int i = 0; i < 10; ++i) writeFile(tree + "/many/f" + std::to_string(i), "f\n");
    startServer({"--txn-group-limit", "3"});
  }
};

TEST_F(BackupVltcSmallTransactions, BackupsAndExpiriesKeepWithinTheLimit) {
  std::string out, err;
  ASSERT_EQ(vltc({"selective", tree + "/*", "-subdir=yes"}, &out, &err), 0) << out << err;
  expectEachOnceActive(treeEntries(), byPath("backup"));
  EXPECT_EQ(statistic(out, kFailed), 0) << out;

  for (int i = 0; i < 7; ++i) ASSERT_EQ(unlink((tree + "/many/f" + std::to_string(i)).c_str()), 0);
  ASSERT_EQ(vltc({"incremental", tree + "/", "-subdir=yes"}, &out, &err), 0) << out << err;
  auto objects = byPath("backup");
  for (int i = 0; i < 10; ++i) {
    const std::string name = "many/f" + std::to_string(i);
    ASSERT_EQ(objects[name].size(), 1u) << name;
    EXPECT_EQ(objects[name][0].state, i < 7 ? "inactive" : "active") << name << "\n" << out;
  }
  EXPECT_EQ(statistic(out, kFailed), 0) << out;
  const std::string log = serve_test::readFile(dataDir + "/vltserver.log");
  EXPECT_EQ(log.find("objects in one transaction"), std::string::npos) << log;
}

// The file space of the tree as the server's catalogue keeps it.
std::vector<server::FileSpaceRecord> fileSpaces(const std::string& dataDir) {
  std::string error;
  std::unique_ptr<server::Catalogue> catalogue = server::Catalogue::open(dataDir, &error);
  EXPECT_NE(catalogue, nullptr) << error;
  std::vector<server::FileSpaceRecord> list;
  if (catalogue == nullptr) return list;
  server::NodeRecord node;
  EXPECT_EQ(catalogue->findNode("ALPHA", &node), server::kCatOk);
  EXPECT_EQ(catalogue->listFileSpaces(node.nodeId, &list), server::kCatOk);
  return list;
}

// An incremental registers the file space of the tree once, with its type
// and capacity; the next one finds it registered (no second registration).
// A directory below the file space is no whole-file-space incremental, so
// neither run records the file space's backup dates, which a later
// incremental by date would trust.
TEST_F(BackupVltc, IncrementalRegistersItsFileSpaceOnce) {
  std::string out, err;
  ASSERT_EQ(vltc({"incremental", tree + "/", "-subdir=yes"}, &out, &err), 0) << out << err;
  std::vector<server::FileSpaceRecord> first = fileSpaces(dataDir);
  ASSERT_EQ(first.size(), 1u);
  const server::FileSpaceRecord& fs = first[0];
  EXPECT_EQ(tree.compare(0, fs.name.size(), fs.name), 0) << fs.name << " holds no " << tree;
  EXPECT_FALSE(fs.type.empty());
  EXPECT_GT(fs.capacity, 0u);
  EXPECT_EQ(fs.backStartAt, 0);
  EXPECT_EQ(fs.backCompleteAt, 0);

  ASSERT_EQ(vltc({"incremental", tree + "/", "-subdir=yes"}, &out, &err), 0) << out << err;
  std::vector<server::FileSpaceRecord> second = fileSpaces(dataDir);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].fsId, fs.fsId);
  EXPECT_EQ(second[0].registeredAt, fs.registeredAt);
  EXPECT_EQ(second[0].type, fs.type);
  EXPECT_EQ(second[0].backStartAt, 0);
  EXPECT_EQ(second[0].backCompleteAt, 0);
}

// An incremental of a whole file space (here the tree, a virtual mount
// point), named or taken from the domain, records on the server when it
// started and when it completed; the next one moves both dates on. A
// directory below the file space is not the whole file space and leaves
// them as they were, so that an incremental by date never trusts a date
// that only part of the file space earned.
class BackupVltcFileSpaceDates : public BackupCase {
 protected:
  void SetUp() override {
    BackupCase::SetUp();
    makeFixtureTree();
    sysExtra = "  VIRTUALMOUNTPOINT " + tree + "\n  DOMAIN " + tree + "\n";
    startServer();
  }
};

TEST_F(BackupVltcFileSpaceDates, EachWholeFileSpaceIncrementalMovesThem) {
  std::string out, err;
  ASSERT_EQ(vltc({"incremental", tree + "/a/", "-subdir=yes"}, &out, &err), 0) << out << err;
  std::vector<server::FileSpaceRecord> partial = fileSpaces(dataDir);
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_EQ(partial[0].name, tree);
  EXPECT_EQ(partial[0].backStartAt, 0) << "a directory below the file space";
  EXPECT_EQ(partial[0].backCompleteAt, 0);

  const time_t before = time(nullptr);
  ASSERT_EQ(vltc({"incremental", tree}, &out, &err), 0) << out << err;
  std::vector<server::FileSpaceRecord> first = fileSpaces(dataDir);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_GE(first[0].backStartAt, before);
  EXPECT_GE(first[0].backCompleteAt, first[0].backStartAt);
  EXPECT_LE(first[0].backCompleteAt, time(nullptr));

  // The server's dates have whole seconds: the next run starts in a later one.
  while (time(nullptr) <= first[0].backCompleteAt) usleep(100000);
  writeFile(tree + "/one", "changed");
  ASSERT_EQ(vltc({"incremental"}, &out, &err), 0) << out << err;
  std::vector<server::FileSpaceRecord> second = fileSpaces(dataDir);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_GT(second[0].backStartAt, first[0].backCompleteAt);
  EXPECT_GE(second[0].backCompleteAt, second[0].backStartAt);
  EXPECT_EQ(statistic(out, kBackedUp), 1) << out;
}

}  // namespace
}  // namespace backup_test
