// A journal-based incremental through the real backup controller, producer
// and consumer against vltserver and vltjnld children, the journal road of
// the platform turned on: after a first incremental of a tree, the journal
// holds one change, one deletion and one rename, and the second run sends
// the changed file, expires the deleted one, backs up the renamed directory
// through a request of its own, and tells the daemon the file space is done.
#include "tests/e2e/backup_controller_test_support.h"

#include "common/backup/journal_client.h"
#include "common/core/operand_parse.h"
#include "standins/journal/vltjnld_test_support.h"

namespace {

using namespace backup_controller_test;
using namespace objectstore_test;

// The tree below its file space (the mount point that holds it), as the
// journal's names parse.
struct JournalFixture {
  std::string tree;
  uint32_t fsId = 0;
  bool useJournal = false;
  int scanRc = 0;
};
JournalFixture* jfx = nullptr;

int treeRequest(backupPrivObject_t* obj, backupSpec* spec) {
  if (spec->bJnlRenDir != 0) {
    // A renamed directory queued by the journal-based run: its own walk.
    spec->isEntireFilespace = 0;
    spec->bUseJournal = 0;
    spec->queryMethod = 1;
    return baProcessRequest(obj, spec);
  }
  fileSpec_t* start = parseFullQName((jfx->tree + "/*").c_str(), nullptr);
  if (start == nullptr) return 102;
  start->fsID = jfx->fsId;
  backupSpec bs = baInitDefaultSpec(start, 0);
  bs.isFullyWildcarded = 1;
  bs.isWildcarded = 1;
  bs.isSubdirsIncluded = 1;
  bs.bUseJournal = jfx->useJournal ? 1 : 0;
  bs.bUpdateIncrDate = 1;
  bs.queryMethod = 1;
  bs.controllerP = spec->controllerP;
  jfx->scanRc = baProcessRequest(obj, &bs);
  fmDeleteFileSpec(bs.fileSpecP != nullptr ? bs.fileSpecP : start);
  return jfx->scanRc;
}

using JournalIncremental = SenderIncremental;

TEST_P(JournalIncremental, OnlyTheJournalsChangesReachTheServer) {
  serve({});
  ASSERT_FALSE(HasFatalFailure());
  backup::IncrScanCalls calls{};
  calls.availability = [](fileSpec_t*) { return 0; };
  backup::setIncrScanCalls(&calls);

  JournalFixture j;
  j.tree = tree;
  jfx = &j;
  fileSpecPtr parsed(parseFullQName((tree + "/*").c_str(), nullptr));
  ASSERT_NE(parsed, nullptr);
  const std::string fsName = parsed->fs;
  j.fsId = addFileSpace(sess.get(), fsName.c_str());
  ASSERT_NE(j.fsId, 0u);
  std::string hlBase = tree.substr(fsName == "/" ? 0 : fsName.size());
  ASSERT_EQ(mkdir((tree + "/olddir").c_str(), 0755), 0);
  writeFile("/olddir/inner", "inside the directory");
  scan = treeRequest;

  auto versions = [&]() {
    std::map<std::string, std::vector<uint8_t>> out;
    std::string error;
    std::unique_ptr<server::Catalogue> catalogue = server::Catalogue::open(dataDir, &error);
    EXPECT_NE(catalogue, nullptr) << error;
    if (catalogue == nullptr) return out;
    std::unique_ptr<server::ObjectStore> store =
        server::ObjectStore::open(*catalogue, dataDir, &error);
    EXPECT_NE(store, nullptr) << error;
    if (store == nullptr) return out;
    store->forEachObject([&](const server::ObjectRecord& r) {
      if (r.fsId != j.fsId) return true;
      std::string hl = r.hl;
      if (!hl.empty() && hl.back() == '/') hl.pop_back();
      std::string name = hl + "/" + r.ll;
      if (name.rfind(hlBase, 0) == 0) out[name.substr(hlBase.size())].push_back(r.state);
      return true;
    });
    return out;
  };
  auto active = [](const std::vector<uint8_t>& v) {
    int n = 0;
    for (uint8_t s : v) n += s == server::kObjectActive ? 1 : 0;
    return n;
  };

  // The first run walks the tree: no daemon, no journal.
  EXPECT_EQ(backUp(), 0);
  EXPECT_EQ(j.scanRc, 0);
  auto first = versions();
  ASSERT_EQ(first["/one"].size(), 1u);
  ASSERT_EQ(first["/empty"].size(), 1u);
  ASSERT_EQ(first["/olddir/inner"].size(), 1u);

  // The changes, and the journal that records them.
  writeFile("/one", "changed, and longer than before");
  ASSERT_EQ(unlink((tree + "/empty").c_str()), 0);
  ASSERT_EQ(rename((tree + "/olddir").c_str(), (tree + "/newdir").c_str()), 0);
  writeFile("/text", "changed as well, but the journal does not say so");
  core_test::TempDir jnlDir;
  jnld_test::JournalDaemon daemon(jnlDir.path());
  daemon.setJournal("fs " + fsName + " 0\n" +
                    "entry " + fsName + " FileChange file 1000 " + tree + "/one\n" +
                    "entry " + fsName + " Del file 1000 " + tree + "/empty\n" +
                    "entry " + fsName + " RenameDirNew dir 0 " + tree + "/newdir\n");
  ASSERT_TRUE(daemon.start());
  j.useJournal = true;
  finished = 0;
  EXPECT_EQ(backUp(), 0);
  EXPECT_EQ(j.scanRc, 0);

  auto second = versions();
  EXPECT_EQ(second["/one"].size(), 2u);
  EXPECT_EQ(active(second["/one"]), 1);
  EXPECT_EQ(active(second["/empty"]), 0) << "the deleted file is expired";
  EXPECT_EQ(active(second["/newdir"]), 1);
  EXPECT_EQ(active(second["/newdir/inner"]), 1);
  EXPECT_EQ(second["/text"].size(), 1u) << "what the journal does not name is not looked at";
  EXPECT_TRUE(daemon.waitForLog("QueryObj " + tree + "/* SubDirsYes"));
  EXPECT_TRUE(daemon.waitForLog("Notify FullIncr " + fsName)) << daemon.logText();
  backup::setIncrScanCalls(nullptr);
  jfx = nullptr;
}

// The journal daemon also keeps directories it could not follow (its
// "incremental needed" list). With INCRTHRESHOLD reached, the run asks for
// them and walks each one's own entries once more: a file deleted there that
// the journal never saw is expired, a directory that is gone leaves the
// list, and each walked one is struck from it when its request ends.
TEST_P(JournalIncremental, DirectoriesTheJournalCouldNotFollowAreWalkedAgain) {
  serve({});
  ASSERT_FALSE(HasFatalFailure());
  backup::IncrScanCalls calls{};
  calls.availability = [](fileSpec_t*) { return 0; };
  backup::setIncrScanCalls(&calls);

  JournalFixture j;
  j.tree = tree;
  jfx = &j;
  fileSpecPtr parsed(parseFullQName((tree + "/*").c_str(), nullptr));
  ASSERT_NE(parsed, nullptr);
  const std::string fsName = parsed->fs;
  j.fsId = addFileSpace(sess.get(), fsName.c_str());
  ASSERT_NE(j.fsId, 0u);
  std::string hlBase = tree.substr(fsName == "/" ? 0 : fsName.size());
  ASSERT_EQ(mkdir((tree + "/lost").c_str(), 0755), 0);
  writeFile("/lost/stays", "still here");
  writeFile("/lost/unseen", "deleted without the journal knowing");
  ASSERT_EQ(mkdir((tree + "/vanished").c_str(), 0755), 0);
  scan = [](backupPrivObject_t* obj, backupSpec* spec) {
    if (spec->fileSpecP != nullptr && spec->fileSpecP->journalEnd != 0) {
      // A directory queued for expiry: the dispatcher's own road.
      spec->bUseJournal = 0;
      spec->queryMethod = 1;
      return baProcessRequest(obj, spec);
    }
    return treeRequest(obj, spec);
  };

  auto active = [&](const std::string& name) {
    int n = 0;
    std::string error;
    std::unique_ptr<server::Catalogue> catalogue = server::Catalogue::open(dataDir, &error);
    EXPECT_NE(catalogue, nullptr) << error;
    if (catalogue == nullptr) return -1;
    std::unique_ptr<server::ObjectStore> store =
        server::ObjectStore::open(*catalogue, dataDir, &error);
    EXPECT_NE(store, nullptr) << error;
    if (store == nullptr) return -1;
    store->forEachObject([&](const server::ObjectRecord& r) {
      if (r.fsId != j.fsId) return true;
      std::string hl = r.hl;
      if (!hl.empty() && hl.back() == '/') hl.pop_back();
      if (hl + "/" + r.ll == hlBase + name && r.state == server::kObjectActive) n++;
      return true;
    });
    return n;
  };

  EXPECT_EQ(backUp(), 0);
  ASSERT_EQ(active("/lost/unseen"), 1);
  ASSERT_EQ(active("/lost/stays"), 1);

  ASSERT_EQ(unlink((tree + "/lost/unseen").c_str()), 0);
  ASSERT_EQ(rmdir((tree + "/vanished").c_str()), 0);
  core_test::TempDir jnlDir;
  jnld_test::JournalDaemon daemon(jnlDir.path());
  daemon.setJournal("fs " + fsName + " 0\n" +
                    "entry " + fsName + " FileChange file 1000 " + tree + "/one\n" +
                    "expire " + fsName + " " + tree + "/lost\n" +
                    "expire " + fsName + " " + tree + "/vanished\n");
  ASSERT_TRUE(daemon.start());
  j.useJournal = true;
  options.incrThreshold = 2;
  finished = 0;
  EXPECT_EQ(backUp(), 0);
  EXPECT_EQ(j.scanRc, 0);

  EXPECT_EQ(active("/lost/unseen"), 0) << "the walk of the listed directory expires it";
  EXPECT_EQ(active("/lost/stays"), 1);
  EXPECT_TRUE(daemon.waitForLog("QueryIncNeeded " + fsName + " count")) << daemon.logText();
  EXPECT_TRUE(daemon.waitForLog("QueryIncNeeded " + fsName + " list")) << daemon.logText();
  EXPECT_TRUE(daemon.waitForLog("Notify DelIncNeeded " + tree + "/vanished"))
      << "a directory that is gone leaves the list\n" << daemon.logText();
  EXPECT_TRUE(daemon.waitForLog("Notify DelIncNeeded " + tree + "/lost"))
      << "the walked directory is struck when its request ends\n" << daemon.logText();
  EXPECT_EQ(daemon.logText().find("Notify RestartIncDB"), std::string::npos) << daemon.logText();
  backup::setIncrScanCalls(nullptr);
  jfx = nullptr;
}

// Below the threshold the list is only counted.
TEST_P(JournalIncremental, BelowTheThresholdTheDirectoriesAreOnlyCounted) {
  serve({});
  ASSERT_FALSE(HasFatalFailure());
  backup::IncrScanCalls calls{};
  calls.availability = [](fileSpec_t*) { return 0; };
  backup::setIncrScanCalls(&calls);
  JournalFixture j;
  j.tree = tree;
  jfx = &j;
  fileSpecPtr parsed(parseFullQName((tree + "/*").c_str(), nullptr));
  ASSERT_NE(parsed, nullptr);
  const std::string fsName = parsed->fs;
  j.fsId = addFileSpace(sess.get(), fsName.c_str());
  ASSERT_NE(j.fsId, 0u);
  scan = treeRequest;
  EXPECT_EQ(backUp(), 0);

  core_test::TempDir jnlDir;
  jnld_test::JournalDaemon daemon(jnlDir.path());
  daemon.setJournal("fs " + fsName + " 0\n" + "expire " + fsName + " " + tree + "\n");
  ASSERT_TRUE(daemon.start());
  j.useJournal = true;
  options.incrThreshold = 2;
  finished = 0;
  EXPECT_EQ(backUp(), 0);
  EXPECT_TRUE(daemon.waitForLog("QueryIncNeeded " + fsName + " count")) << daemon.logText();
  EXPECT_TRUE(daemon.waitForLog("Notify FullIncr " + fsName)) << daemon.logText();
  EXPECT_EQ(daemon.logText().find("QueryIncNeeded " + fsName + " list"), std::string::npos)
      << daemon.logText();
  backup::setIncrScanCalls(nullptr);
  jfx = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Plain, JournalIncremental, ::testing::Values(Variant{"plain", 0, false, false, true}),
    [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

}  // namespace
