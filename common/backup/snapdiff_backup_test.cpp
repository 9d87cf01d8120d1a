// The snapshot-difference walk over a database filled by the test, with a
// recording producer and recorded tree and server steps: what each change
// turns into, what is skipped, and how the batch ends.
#include "common/backup/snapdiff_backup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/backup/backup_drivers.h"
#include "common/backup/backup_request.h"
#include "common/backup/backup_spec.h"
#include "common/backup/incr_backup.h"
#include "common/backup/incr_backup_recorder_test_support.h"
#include "common/comm/comm_test_support.h"
#include "common/comm/session.h"
#include "common/core/temp_dir_test_support.h"
#include "common/files/file_spec.h"
#include "common/localdb/snapdiff_db.h"
#include "common/messages/trace_classes.h"
#include "common/operations/txn_block.h"
#include "common/options/client_options.h"

namespace {

namespace fs = std::filesystem;

struct Record {
  std::vector<std::string> steps;
  std::vector<std::string> statuses;
  int treeAnswer = 0;
};
Record* rec = nullptr;

std::string full(backupSpec* bs) {
  std::string hl = bs->fileSpecP->hl != nullptr ? bs->fileSpecP->hl : "";
  std::string ll = bs->fileSpecP->ll != nullptr ? bs->fileSpecP->ll : "";
  return hl + ll;
}

class SnapDiff : public comm_test::CatalogueCase {
 protected:
  void SetUp() override {
    comm_test::CatalogueCase::SetUp();
    if (HasFatalFailure()) return;
    rec = &r;
    top = dir.path() + "/top";
    fs::create_directories(top + "/new");
    fs::create_directories(top + "/mod");
    for (const char* f : {"/new/f1", "/mod/f1", "/mod/f2", "/file"}) std::ofstream(top + f) << "d";
    savedOptions = optionsP;
    optionsP = &options;
    sess = std::make_unique<Sess_o>(&options);
    obj = baNewBackupObj(sess.get(), [](int code, TxnBlock* item, void*) {
      // Status 83 carries a status record, not an item: only its code counts.
      rec->statuses.push_back(code == 83 ? "83" : std::to_string(code) + "/" + std::to_string(item->rc));
      return 140;
    }, nullptr, nullptr, nullptr);
    ASSERT_NE(obj, nullptr);
    // The recording producer counts the batches.
    incr_test::recorder = &counts;
    scan = incr_test::recordingCalls();
    backup::setIncrScanCalls(&scan);
    backup::SnapDiffCalls s{};
    s.incremental = [](backupPrivObject_t*, backupSpec* bs) {
      rec->steps.push_back("incr " + full(bs) + (bs->isSubdirsIncluded ? " +sub" : ""));
      return rec->treeAnswer;
    };
    s.selective = [](backupPrivObject_t*, backupSpec* bs) {
      rec->steps.push_back("sel " + full(bs) + (bs->isSubdirsIncluded ? " +sub" : ""));
      return rec->treeAnswer;
    };
    s.expireOne = [](backupPrivObject_t*, backupSpec* bs) {
      rec->steps.push_back("expire " + full(bs));
      return 0;
    };
    s.compareOne = [](backupPrivObject_t*, backupSpec* bs, Attrib*, int dirFlag, int incr) {
      rec->steps.push_back(std::string(incr ? "cmpIncr " : "cmpSel ") + full(bs) + " " +
                           std::to_string(dirFlag));
      return 0;
    };
    steps = s;
    backup::setSnapDiffCalls(&steps);
    db = new SnapdiffDB(1024);
    ASSERT_EQ(db->SnapdiffDBInit("/dev/v", "base", "diff", top.c_str(), 16,
                                 (dir.path() + "/loc").c_str(), 0),
              0);
    spec = fmNewFileSpec(top.c_str(), "", "");
  }
  void TearDown() override {
    backup::setSnapDiffCalls(nullptr);
    backup::setIncrScanCalls(nullptr);
    if (db != nullptr) {
      db->SnapdiffDBClose(1);
      delete db;
    }
    if (obj != nullptr) baDeleteBackupObj(obj);
    sess.reset();
    fmDeleteFileSpec(spec);
    optionsP = savedOptions;
    TEST_SNAPDIFF_NAMEFILTEROFF.on = 0;
    comm_test::CatalogueCase::TearDown();
  }
  void add(const std::string& name, snapChangeType_t change, uint8_t type) {
    // Keys name the object below its file space.
    std::string key = name;
    ASSERT_EQ(db->SnapdiffDBAddEntry(key.data(), change, type, 0, '/', 0, 0, 1), 0) << name;
  }
  int run() {
    backupSpec bs = baInitDefaultSpec(spec, 0);
    bs.snapDiffDbP = db;
    db = nullptr;  // the driver closes and deletes it
    int rc = ProcessSnapDiffDB(obj, &bs);
    EXPECT_EQ(bs.snapDiffDbP, nullptr);
    EXPECT_EQ(bs.fileSpecP, spec);
    return rc;
  }
  std::vector<std::string> want(std::vector<std::string> names) { return names; }

  core_test::TempDir dir;
  std::string top;
  Record r;
  incr_test::Recorder counts;
  clientOptions options{};
  clientOptions* savedOptions = nullptr;
  std::unique_ptr<Sess_o> sess;
  backupPrivObject_t* obj = nullptr;
  backup::IncrScanCalls scan{};
  backup::SnapDiffCalls steps{};
  SnapdiffDB* db = nullptr;
  fileSpec_t* spec = nullptr;
};

TEST_F(SnapDiff, ADeletedDirectoryRunsOneIncrementalOverItsTreeAndIsExpired) {
  add("/gone", snapDeletion, 2);
  for (int i = 0; i < 1000; ++i) add("/gone/f" + std::to_string(i), snapDeletion, 1);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(r.steps, want({"incr /gone/* +sub", "expire /gone"}));
  EXPECT_EQ(counts.inits, 1);
  EXPECT_EQ(counts.ends, 1);
}

TEST_F(SnapDiff, ACreatedDirectoryAndItsFilesGiveOneSelective) {
  add("/new", snapCreation, 2);
  add("/new/f1", snapCreation, 1);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(r.steps, want({"sel /new/* +sub"}));
}

// The session's policy has no directory class, so the directory's binding
// skips it; it is never handed on as a tree, and its files are each compared.
TEST_F(SnapDiff, AModifiedDirectoryIsNoTreeAndItsFilesAreComparedEach) {
  add("/mod", snapModification, 2);
  add("/mod/f1", snapModification, 1);
  add("/mod/f2", snapCreation, 1);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(r.steps, want({"cmpSel /mod/f1 2", "cmpSel /mod/f2 2"}));
}

TEST_F(SnapDiff, ASiblingThatExtendsThePrefixIsProcessed) {
  fs::create_directories(top + "/a/b");
  fs::create_directories(top + "/a/bc");
  add("/a/b", snapCreation, 2);
  add("/a/b/x", snapCreation, 1);
  add("/a/bc", snapCreation, 2);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(r.steps, want({"sel /a/b/* +sub", "sel /a/bc/* +sub"}));
}

TEST_F(SnapDiff, ANameAbove7BitIsReportedUnlessTheFilterIsOff) {
  fs::create_directories(top + "/u");
  std::ofstream(top + "/u/\xc3\xa9") << "d";
  add("/u/\xc3\xa9", snapCreation, 1);
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(r.steps.empty());
  EXPECT_EQ(r.statuses, (std::vector<std::string>{"83", "66/104"}));
}

TEST_F(SnapDiff, TheNameFilterCanBeSwitchedOff) {
  std::ofstream(top + "/\xc3\xa9") << "d";
  add("/\xc3\xa9", snapModification, 1);
  TEST_SNAPDIFF_NAMEFILTEROFF.on = 1;
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(r.steps, want({"cmpSel /\xc3\xa9 2"}));
}

TEST_F(SnapDiff, AnEmptyDatabaseClosesAnEmptyBatch) {
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(r.steps.empty());
  EXPECT_EQ(counts.inits, 1);
  EXPECT_EQ(counts.ends, 1);
  EXPECT_EQ(counts.aborts, 0);
}

TEST_F(SnapDiff, AFailingWalkAbortsItsBatch) {
  add("/new", snapCreation, 2);
  r.treeAnswer = 12;
  EXPECT_EQ(run(), 12);
  EXPECT_EQ(counts.ends, 0);
  EXPECT_EQ(counts.aborts, 1);
}

TEST_F(SnapDiff, AVanishedFileIsCountedFailedAndTheWalkGoesOn) {
  add("/absent", snapModification, 1);
  add("/file", snapModification, 1);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(r.steps, want({"cmpSel /file 2"}));
  ASSERT_EQ(r.statuses.size(), 2u);
  EXPECT_EQ(r.statuses[1].rfind("66/", 0), 0u);
}

TEST_F(SnapDiff, TheIncrementalModeComparesAndWalksIncrementally) {
  add("/file", snapModification, 1);
  add("/new", snapCreation, 2);
  backupSpec bs = baInitDefaultSpec(spec, 0);
  bs.snapDiffDbP = db;
  bs.bSnapDiffIncr = 1;
  db = nullptr;
  EXPECT_EQ(ProcessSnapDiffDB(obj, &bs), 0);
  EXPECT_EQ(r.steps, want({"cmpIncr /file 2", "incr /new/* +sub"}));
}

}  // namespace
