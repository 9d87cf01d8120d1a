// An image backup of one volume end to end: a type-3 request through the
// real backup controller, the request handler, the image driver, the
// producer and the consumer's image send, with the scripted image plug-in
// installed in the case's own plug-in directory and a vltserver child. The
// volume's file space is registered on the server, the plug-in's time-stamp
// report saves the file space's time stamp there, and the operation counts
// one object. Run as the test user, the image object is refused with 928.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "common/backup/backup_request.h"
#include "common/backup/backup_drivers.h"
#include "common/backup/backup_spec.h"
#include "common/core/anchor.h"
#include "common/core/environment_table.h"
#include "common/core/thread_data.h"
#include "common/core/thread_manager.h"
#include "common/files/client_corr_table.h"
#include "common/files/corr_table.h"
#include "common/files/file_mutexes.h"
#include "common/files/file_spec.h"
#include "common/operations/backup_controller.h"
#include "common/operations/op_clock_test_support.h"
#include "common/operations/status_block.h"
#include "common/operations/task_status.h"
#include "common/operations/txn_threads.h"
#include "common/platform/client_util.h"
#include "common/platform/image_test_plugin_script.h"
#include "common/platform/plugin_table.h"
#include "common/platform/privilege_test_support.h"
#include "common/platform/threads.h"
#include "standins/server/catalogue.h"
#include "tests/e2e/objectstore_query_test_support.h"
#include "tests/e2e/restore_classic_support.h"

namespace {

using namespace objectstore_test;

using restore_classic_test::manager;
using restore_classic_test::noOwnSession;
using restore_classic_test::sessionFine;

std::string firstLocalFileSystem() {
  corrCTable_t* t = new_CorrCTable();
  std::string name;
  if (t != nullptr && t->ctGetTable(t, 1, nullptr, nullptr, nullptr, 0) == 0)
    if (ctEntry_p e = t->ctGetNextItem(t, nullptr, kCtFilterAll)) name = e->fsName;
  delete_CorrCTable(t);
  return name;
}

class ImageBackupEndToEnd : public SeededStoreCase {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  static void TearDownTestSuite() { psSetThreadMode(0); }

  void SetUp() override {
    SeededStoreCase::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(manager(), nullptr);
    savedAnchor = GAnchorP;
    anchor.store(0, manager());
    GAnchorP = &anchor;
    savedOptions = optionsP;
    optionsP = &options;
    ASSERT_EQ(fioMutexInit(), 0);
    installPlugin();
    volume = firstLocalFileSystem();
    ASSERT_FALSE(volume.empty());
  }
  void TearDown() override {
    piGlobalTerminate();
    delete ClientUtilP;
    ClientUtilP = nullptr;
    envVLT_DIR = savedDir;
    operations::bacSetThreadSessionCalls(nullptr);
    GAnchorP = savedAnchor;
    optionsP = savedOptions;
  }

  // The plug-in directory of the case's installation, with the scripted
  // image plug-in in it, and the plug-in table built over it.
  void installPlugin() {
    installDir = root.file("install");
    std::string plugins = installDir + "/plugins";
    ASSERT_EQ(mkdir(installDir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(plugins.c_str(), 0755), 0);
    pluginPath = plugins + "/libPiScriptImage.so";
    std::filesystem::copy_file(VLT_TEST_PI_SCRIPT_IMAGE, pluginPath);
    chmod(pluginPath.c_str(), 0755);
    savedDir = envVLT_DIR;
    envVLT_DIR = const_cast<char*>(installDir.c_str());
    ClientUtilP = new ClientUtil();
    piInitGlobalPluginTable();
    void* h = dlopen(pluginPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr);
    script = reinterpret_cast<imgTestScriptFunc_t>(dlsym(h, kImgTestScriptEntry))();
    dlclose(h);
    script->volumeSize = 1u << 20;
    // The plug-in's byte counts, then its time-stamp report.
    script->stepCount = 2;
    script->steps[0].cbType = 14;
    script->steps[0].bytes[0] = 65536;
    script->steps[0].bytes[1] = 65536;
    script->steps[1].cbType = 15;
  }

  // The backup of the volume through the controller: its result.
  int backUp(uint32_t* completed, uint32_t* failed = nullptr) {
    clientTable = new_CorrCTable();
    serverTable = new_CorrSTable("ALPHA", nullptr, 0, 0, nullptr, 0);
    if (clientTable == nullptr || serverTable == nullptr ||
        clientTable->ctGetTable(clientTable, 1, nullptr, nullptr, nullptr, 0) != 0 ||
        serverTable->ctGetTable(sess.get(), serverTable) != 0)
      return -1;
    operations::ThreadSessionCalls s{noOwnSession, sessionFine};
    operations::bacSetThreadSessionCalls(&s);
    auto run = std::async(std::launch::async, [&] {
      DccBackupController bac;
      int rc = bac.bacInit(manager(), &finished, sess.get(), nullptr, 0, 1,
                           static_cast<cliFuncState_t>(14), 1);
      if (rc != 0) return rc;
      backupSpec spec = baInitDefaultSpec(fmNewFileSpec(volume.c_str(), "", ""), backup::kBackImage);
      // The node's tables, as the command driver hands them with its requests.
      spec.corrCTableP = clientTable;
      spec.corrSTableP = serverTable;
      rc = bac.bacRequestHandler(sess.get(), &spec);
      if (rc != 0) return rc;
      bac.bacBoolRequest(bacSetSpecsComplete);
      rc = bac.bacWaitTillComplete(0);
      if (DccTaskStatus* t = bac.bacGetTaskObject())
        if (DccStatusBlock* b = t->ccGetStatusBlock()) {
          *completed = b->objectsCompleted;
          if (failed != nullptr) *failed = b->objectsFailed;
        }
      return rc;
    });
    if (run.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      ADD_FAILURE() << "the backup did not end within 120 s";
      std::abort();  // its threads still use this fixture
    }
    const int rc = run.get();
    delete_CorrSTable(serverTable);
    delete_CorrCTable(clientTable);
    return rc;
  }

  server::FileSpaceRecord fileSpace() {
    std::string error;
    std::unique_ptr<server::Catalogue> catalogue = server::Catalogue::open(dataDir, &error);
    server::FileSpaceRecord fs;
    EXPECT_NE(catalogue, nullptr) << error;
    if (catalogue == nullptr) return fs;
    server::NodeRecord node;
    EXPECT_EQ(catalogue->findNode("ALPHA", &node), 0);
    EXPECT_EQ(catalogue->findFileSpace(node.nodeId, volume, &fs), 0) << volume;
    return fs;
  }

  corrCTable_t* clientTable = nullptr;
  corrSTable_t* serverTable = nullptr;
  std::string installDir;
  std::string pluginPath;
  std::string volume;
  imgTestScript_t* script = nullptr;
  char* savedDir = nullptr;
  clientOptions* savedOptions = nullptr;
  std::atomic<int> finished{0};
  DccAnchor anchor;
  DccAnchor* savedAnchor = nullptr;
  op_test::InstantClock clock;
  op_test::ScopedClock useClock{&clock};
};

TEST_F(ImageBackupEndToEnd, TheVolumeIsRegisteredItsTimeStampSavedAndOneObjectCounted) {
  serve({});
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NE(sess->sessTestFuncMap(10), 0) << "the server serves image objects";
  uint32_t completed = 0;
  EXPECT_EQ(backUp(&completed), 0);
  EXPECT_EQ(script->calls[image_slot::kInit], 1);
  EXPECT_EQ(script->calls[image_slot::kSend], 1);
  EXPECT_EQ(script->calls[image_slot::kClose], 1);
  EXPECT_STREQ(script->send.fsName, volume.c_str());
  EXPECT_EQ(script->steps[1].abortSeen, 0);
  EXPECT_EQ(completed, 1u);
  sess.reset();
  server::FileSpaceRecord fs = fileSpace();
  EXPECT_NE(fs.fsId, 0u);
  EXPECT_NE(fs.savedTimeStampAt, 0) << "the plug-in's time-stamp report reached the server";
}

TEST_F(ImageBackupEndToEnd, AsTheTestUserTheImageObjectIsRefused) {
  const std::string reason = platform_test::privilegeSkipReason(root.path());
  if (!reason.empty()) GTEST_SKIP() << reason;
  serve({});
  ASSERT_FALSE(HasFatalFailure());
  platform_test::TestUser user = platform_test::testUser();
  // The operation's result, then what was completed and sent.
  auto child = platform_test::runAsUser(user.uid, user.gid, [this] {
    uint32_t completed = 0, failed = 0;
    const int rc = backUp(&completed, &failed);
    return std::to_string(rc) + " " + std::to_string(completed) + " " +
           std::to_string(script->calls[image_slot::kInit]) + " " +
           std::to_string(script->calls[image_slot::kSend]);
  });
  ASSERT_NE(child.output.find(' '), std::string::npos) << child.output;
  EXPECT_EQ(child.output.substr(child.output.find(' ')), " 0 0 0") << child.output;
}

}  // namespace

namespace {

// The image incremental by date against the dates vltserver keeps: the file
// space's dates seeded with FSUpd (0x0100 the image date, 0x0010 a completed
// file-level backup), the drivers it chooses between recorded.
std::vector<std::string>* chosen = nullptr;

class ImageByDateVltserver : public SeededStoreCase {
 protected:
  void SetUp() override {
    SeededStoreCase::SetUp();
    if (HasFatalFailure()) return;
    chosen = &calls;
    backup::baDriverTable d{};
    d.imgSelective = [](backupPrivObject_t*, backupSpec*) {
      chosen->push_back("image");
      return 0;
    };
    d.partIncremental = [](backupPrivObject_t*, backupSpec*, nfDate* since) {
      chosen->push_back(since->year[0] != 0 || since->year[1] != 0 ? "incremental since" : "incremental");
      return 0;
    };
    drivers = d;
    backup::baSetDriverTable(&drivers);
  }
  void TearDown() override {
    backup::baSetDriverTable(nullptr);
    chosen = nullptr;
  }
  // The by-date run of a file space with the dates of the update bits.
  int run(const char* name, uint16_t seed) {
    const uint32_t fsId = addFileSpace(sess.get(), name);
    if (seed != 0) {
      EXPECT_EQ(cuFSUpd(sess.get(), fsId, seed, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                        nullptr, 0),
                0);
    }
    backupPrivObject_t* obj = baNewBackupObj(sess.get(), nullptr, nullptr, nullptr, nullptr);
    fileSpec_t* fs = fmNewFileSpec(name, "", "/*");
    fs->fsID = fsId;
    backupSpec spec = baInitDefaultSpec(fs, backup::kBackImageIncrByDate);
    const int rc = baIncrByImageDate(obj, &spec);
    operations::deleteFuncSpecInfo(tlGetInfoP(obj->producerP));
    baDeleteBackupObj(obj);
    fmDeleteFileSpec(fs);
    return rc;
  }
  std::vector<std::string> calls;
  backup::baDriverTable drivers{};
};

TEST_F(ImageByDateVltserver, TheServersDatesChooseTheBackup) {
  serve({});
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(run("/dev/never", 0), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"image"}));
  calls.clear();
  EXPECT_EQ(run("/dev/imaged", 0x0100), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"incremental since"}));
  calls.clear();
  EXPECT_EQ(run("/dev/filelevel", 0x0100 | 0x0010), 934);
  EXPECT_TRUE(calls.empty());
}

}  // namespace
