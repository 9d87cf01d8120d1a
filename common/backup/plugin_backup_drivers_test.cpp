// The plug-in drivers on the recording producer: what each queues, in which
// transaction type, under which lock, and how the image incremental by date
// chooses between an image and a file-level incremental.
#include <memory>
#include <string>
#include <vector>

#include "common/backup/backup_constants.h"
#include "common/backup/backup_drivers.h"
#include "common/backup/backup_request.h"
#include "common/backup/incr_backup_recorder_test_support.h"
#include "common/backup/plugin_backup_drivers.h"
#include "common/comm/session.h"
#include "common/files/file_spec.h"
#include "common/operations/func_spec_info.h"
#include "common/operations/txn_producer.h"
#include "common/options/client_options.h"

namespace {

using incr_test::Recorder;

struct ByDate {
  bool image = false, complete = false;
  int tableRc = 0;
  std::vector<std::string> calls;
  nfDate seenDate{};
  std::string seenName;
  uint32_t seenType = 0;
};
ByDate* byDate = nullptr;

nfDate someDate() {
  dsDate_t d{2026, 1, 2, 3, 4, 5};
  nfDate n;
  dateDsdateToNfdate(&d, &n);
  return n;
}

class PluginDrivers : public ::testing::Test {
 protected:
  void SetUp() override {
    incr_test::recorder = &rec;
    byDate = &dates;
    scan = incr_test::recordingCalls();
    backup::setIncrScanCalls(&scan);
    plugin = incr_test::recordingPluginCalls();
    plugin.fileSpaceDates = [](Sess_o*, backupSpec*, nfDate* image, nfDate* complete) {
      byDate->calls.push_back("dates");
      if (byDate->image) *image = someDate();
      if (byDate->complete) *complete = someDate();
      return byDate->tableRc;
    };
    plugin.serverTime = [](Sess_o*) {
      byDate->calls.push_back("server time");
      return 0;
    };
    backup::setPluginDriverCalls(&plugin);
    backup::baDriverTable d{};
    d.imgSelective = [](backupPrivObject_t*, backupSpec* s) {
      byDate->calls.push_back("image");
      byDate->seenName = s->fileSpecP->ll != nullptr ? s->fileSpecP->ll : "";
      return 0;
    };
    d.partIncremental = [](backupPrivObject_t*, backupSpec* s, nfDate* date) {
      byDate->calls.push_back("incremental");
      byDate->seenDate = *date;
      byDate->seenType = s->backType;
      return 0;
    };
    drivers = d;
    backup::baSetDriverTable(&drivers);
    sess = std::make_unique<Sess_o>(&options);
    obj = baNewBackupObj(sess.get(), nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(obj, nullptr);
    fs = fmNewFileSpec("/dev/vol1", "", "/*");
    spec = backupSpec(fs);
  }
  void TearDown() override {
    // The record the by-date incremental made goes with the batch in a run.
    if (obj != nullptr) operations::deleteFuncSpecInfo(tlGetInfoP(obj->producerP));
    baDeleteBackupObj(obj);
    fmDeleteFileSpec(fs);
    backup::setIncrScanCalls(nullptr);
    backup::setPluginDriverCalls(nullptr);
    backup::baSetDriverTable(nullptr);
    incr_test::recorder = nullptr;
    byDate = nullptr;
  }

  Recorder rec;
  ByDate dates;
  backup::IncrScanCalls scan{};
  backup::PluginDriverCalls plugin{};
  backup::baDriverTable drivers{};
  clientOptions options{CLBackup};
  std::unique_ptr<Sess_o> sess;
  backupPrivObject_t* obj = nullptr;
  fileSpec_t* fs = nullptr;
  backupSpec spec;
};

TEST_F(PluginDrivers, EachDriverQueuesItsActionInItsTransactionType) {
  struct Case {
    int (*driver)(backupPrivObject_t*, backupSpec*);
    uint32_t backType;
    std::vector<std::string> producer;
    uint32_t prodFinished;
  };
  int marker = 0;
  const std::vector<Case> cases = {
      {baImgSelective, backup::kBackImage, {"type 8", "filesOnly 1", "image 33"}, 1},
      {baImgSelective, backup::kBackImage2, {"type 8", "filesOnly 1", "image 33"}, 1},
      {baNasSelective, backup::kBackNasDiffImage, {"type 11", "plugin set", "image 34"}, 1},
      {baNasSelective, backup::kBackNasFullImage, {"type 11", "plugin set", "image 34"}, 1},
      {baVdmSend, backup::kBackVdmSend, {"lock", "type 2", "plugin set", "filesOnly 1", "vdm 40", "unlock"}, 1},
      // A database send leaves bProdFinished as it was.
      {baKelbaseSend, backup::kBackKelbaseSend, {"lock", "kelbase 41", "unlock"}, 0},
  };
  for (const Case& c : cases) {
    rec.producer.clear();
    rec.inits = 0;
    spec.backType = c.backType;
    spec.bProdFinished = 0;
    spec.bTxnFilesOnly = 1;
    spec.pluginObjP = &marker;
    EXPECT_EQ(c.driver(obj, &spec), 0) << c.backType;
    EXPECT_EQ(rec.producer, c.producer) << c.backType;
    EXPECT_EQ(rec.inits, 1);
    EXPECT_EQ(spec.bProdFinished, c.prodFinished) << c.backType;
  }
}

TEST_F(PluginDrivers, AFailedInitEndsTheDriverButTheLockIsFreed) {
  rec.initResult = 102;
  EXPECT_EQ(baImgSelective(obj, &spec), 102);
  EXPECT_TRUE(rec.producer.empty());
  EXPECT_EQ(baVdmSend(obj, &spec), 102);
  EXPECT_EQ(rec.producer, (std::vector<std::string>{"lock", "unlock"}));
  rec.producer.clear();
  EXPECT_EQ(baKelbaseSend(obj, &spec), 102);
  EXPECT_EQ(rec.producer, (std::vector<std::string>{"lock", "unlock"}));
  rec.initResult = 0;
  rec.queueResult = 155;
  EXPECT_EQ(baNasSelective(obj, &spec), 155);
}

TEST_F(PluginDrivers, ByDateRefusesAFileSpaceWithFileLevelBackups) {
  dates.complete = true;
  dates.image = true;
  spec.bDiskCache = 1;
  EXPECT_EQ(baIncrByImageDate(obj, &spec), 934);
  EXPECT_EQ(dates.calls, (std::vector<std::string>{"dates"}));
  EXPECT_EQ(spec.bDiskCache, 0u);
}

TEST_F(PluginDrivers, ByDateWithoutAnImageBacksTheVolumeUpWithTheNameCleared) {
  EXPECT_EQ(baIncrByImageDate(obj, &spec), 0);
  EXPECT_EQ(dates.calls, (std::vector<std::string>{"dates", "image"}));
  EXPECT_EQ(dates.seenName, "");
}

TEST_F(PluginDrivers, ByDateWithAnImageRunsAnIncrementalSinceTheImageDate) {
  dates.image = true;
  spec.backType = backup::kBackImageIncrByDate;
  EXPECT_EQ(baIncrByImageDate(obj, &spec), 0);
  EXPECT_EQ(dates.calls, (std::vector<std::string>{"dates", "server time", "incremental"}));
  nfDate want = someDate();
  EXPECT_EQ(dateCmp(&dates.seenDate, &want), 0);
  EXPECT_EQ(dates.seenType, backup::kBackIncrByDate);
  ASSERT_NE(tlGetInfoP(obj->producerP), nullptr);
  EXPECT_EQ(tlGetInfoP(obj->producerP)->image, 1);
  EXPECT_EQ(tlGetInfoP(obj->producerP)->incremental, 1);
}

TEST_F(PluginDrivers, ByDateReturnsTheTablesFailure) {
  dates.tableRc = 57;
  EXPECT_EQ(baIncrByImageDate(obj, &spec), 57);
  EXPECT_EQ(dates.calls, (std::vector<std::string>{"dates"}));
}

}  // namespace
