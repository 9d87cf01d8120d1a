// The access-rule operand check against a vltserver child: objects inserted
// through the insert verbs, the node's file spaces in the server table, and
// the scripted image plug-in answering the image query for a file space
// that holds only an image.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "common/core/environment_table.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/platform/client_util.h"
#include "common/platform/image_test_plugin_script.h"
#include "common/platform/plugin_table.h"
#include "common/sources/access_check.h"
#include "common/verbs/fs_verbs.h"
#include "common/verbs/txn_verbs.h"
#include "tests/e2e/objectstore_test_support.h"

namespace {

using objectstore_test::Names;

class AccessCheck : public objectstore_test::ObjectStoreCase {
 protected:
  void SetUp() override {
    ObjectStoreCase::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(cuFSAdd(sess.get(), "/img", "EXT4", nullptr, 0, '/', 819, 5000, 1000), 0);
    Names backup = readable();
    insert(objectstore_test::backIns(backup));
    Names archived = readable();
    archived.ll = "kept.txt";
    insert(objectstore_test::archIns(archived));
    table = new_CorrSTable("ALPHA", nullptr, 0, 0, nullptr, 0);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->ctGetTable(sess.get(), table), 0);
  }
  void TearDown() override {
    if (spec != nullptr) fmDeleteFileSpec(spec);
    delete_CorrSTable(table);
    if (ClientUtilP != nullptr) {
      piGlobalTerminate();
      delete ClientUtilP;
      ClientUtilP = nullptr;
      envVLT_DIR = savedDir;
    }
    ObjectStoreCase::TearDown();
  }
  // An object whose attribute record the client's readers (the API's too)
  // can read.
  static Names readable() {
    Names n;
    std::string record(136, '\0');
    const unsigned char head[] = {8, 9, 22, 0, 114, 12, 7, 1};
    for (size_t i = 0; i < sizeof head; ++i) record[i] = static_cast<char>(head[i]);
    record[17] = 2;
    record[22] = 8;
    n.objInfo = record;
    return n;
  }
  void insert(const objectstore_test::Bytes& verb) {
    ASSERT_EQ(cuBeginTxn(sess.get()), 0);
    ASSERT_EQ(send(verb), 0);
    EXPECT_EQ(endTxn(), std::make_pair(1, 0));
  }
  int check(const char* operand, char repository = kAccessBackup) {
    if (spec != nullptr) fmDeleteFileSpec(spec);
    spec = nullptr;
    std::string copy = operand;
    return buValidateAccess(sess.get(), repository, &spec, table, copy.data());
  }
  // The scripted image plug-in in the case's own installation.
  void installImagePlugin() {
    const std::string dir = root.file("install");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/plugins").c_str(), 0755), 0);
    const std::string plugin = dir + "/plugins/libPiScriptImage.so";
    std::filesystem::copy_file(VLT_TEST_PI_SCRIPT_IMAGE, plugin);
    chmod(plugin.c_str(), 0755);
    installDir = dir;
    savedDir = envVLT_DIR;
    envVLT_DIR = const_cast<char*>(installDir.c_str());
    ClientUtilP = new ClientUtil();
    piInitGlobalPluginTable();
    void* h = dlopen(plugin.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr);
    script = reinterpret_cast<imgTestScriptFunc_t>(dlsym(h, kImgTestScriptEntry))();
    dlclose(h);
    ASSERT_NE(script, nullptr);
  }
  uint8_t imageBit() {
    uint8_t support[32] = {};
    int count = 0;
    piGetSupportArray(getPiGlobalTableHandle(), support, &count);
    return support[5];
  }

  corrSTable_t* table = nullptr;
  fileSpec_t* spec = nullptr;
  std::string installDir;
  char* savedDir = nullptr;
  imgTestScript_t* script = nullptr;
};

TEST_F(AccessCheck, EveryObjectIsAcceptedWithoutAQuery) {
  std::string all = "*";
  // No table and no live server are needed: nothing is asked.
  ASSERT_EQ(buValidateAccess(sess.get(), kAccessBackup, &spec, nullptr, all.data()), 0);
  ASSERT_NE(spec, nullptr);
  EXPECT_STREQ(spec->fs, "");
  EXPECT_STREQ(spec->hl, "*");
  EXPECT_STREQ(spec->ll, "/*");
  EXPECT_EQ(spec->fsID, 0u);
}

TEST_F(AccessCheck, BackupAndArchiveObjectsMatchAndOthersDoNot) {
  EXPECT_EQ(check("/data/u/a.txt"), 0);
  EXPECT_EQ(check("/data/u/*"), 0);
  EXPECT_EQ(check("/data/u/"), 0) << "a path alone takes everything in it";
  EXPECT_EQ(check("/data/u/kept.txt", 2), 0) << "any description";
  EXPECT_EQ(check("/data/u/a.txt", 2), 2) << "no archive of it";
  EXPECT_EQ(check("/data/u/kept.txt"), 2) << "no backup of it";
  EXPECT_EQ(check("/data/x"), 2);
  EXPECT_EQ(check("/nosuch/x"), 1);
  EXPECT_EQ(spec != nullptr ? spec->fsID : 99u, 0u);
  EXPECT_EQ(check("{/da*}/x"), 4) << "a wildcard file space";
  EXPECT_EQ(spec, nullptr);
  EXPECT_EQ(check("/data"), 2) << "a file space alone is known; nothing lies directly in it";
}

TEST_F(AccessCheck, AFileSpaceHoldingOnlyAnImage) {
  if (getuid() != 0) GTEST_SKIP() << "image objects need root";
  installImagePlugin();
  if (HasFatalFailure()) return;
  const uint8_t bit = imageBit();
  ASSERT_NE(bit, 0) << "the plug-in table names the image bit";
  ASSERT_NE(sess->sessTestFuncMap(bit), 0) << "vltserver has it";
  script->respCount = 1;
  script->lastRespRc = kImgRcFinished;
  EXPECT_EQ(check("/img"), 0);
  EXPECT_EQ(script->calls[image_slot::kBeginQuery], 1);
  script->respCount = 0;
  script->lastRespRc = 2;
  EXPECT_EQ(check("/img"), 2) << "no image either";
  script->lastRespRc = 31;
  EXPECT_EQ(check("/img"), 3) << "a failed image query";

  // A file that matches nothing is never looked for among the images.
  const int queries = script->calls[image_slot::kBeginQuery];
  EXPECT_EQ(check("/img/x"), 2);
  EXPECT_EQ(script->calls[image_slot::kBeginQuery], queries);

  // The server without the bit.
  unsigned char saved[sizeof sess->serverFuncMap];
  memcpy(saved, sess->serverFuncMap, sizeof saved);
  memset(sess->serverFuncMap, 0, sizeof sess->serverFuncMap);
  script->lastRespRc = kImgRcFinished;
  EXPECT_EQ(check("/img"), 2);
  memcpy(sess->serverFuncMap, saved, sizeof saved);
  EXPECT_EQ(script->calls[image_slot::kBeginQuery], queries);
}

TEST_F(AccessCheck, WithoutAnImagePlugInAFileSpaceWithoutObjectsIsRefused) {
  EXPECT_EQ(check("/img"), 2);
}

TEST_F(AccessCheck, TheApiClientPassesItsOwnSpecificationAndAFailedQueryIs3) {
  ASSERT_EQ(options.optSetClientType(CLAPI), 0);
  spec = fmNewFileSpec("/data", "/u", "/a.txt");
  fmSetfsID(spec, 1);
  std::string operand = "/data/u/a.txt";
  EXPECT_EQ(buValidateAccess(sess.get(), kAccessBackup, &spec, nullptr, operand.data()), 0);
  fmSetFileName(spec, "/none");
  EXPECT_EQ(buValidateAccess(sess.get(), kAccessBackup, &spec, nullptr, operand.data()), 2);
  fmSetFileName(spec, "/kept.txt");
  EXPECT_EQ(buValidateAccess(sess.get(), 2, &spec, nullptr, operand.data()), 0);
  fileSpec_t* none = nullptr;
  EXPECT_EQ(buValidateAccess(sess.get(), kAccessBackup, &none, nullptr, operand.data()), 4);

  server->killNow();
  EXPECT_EQ(buValidateAccess(sess.get(), kAccessBackup, &spec, nullptr, operand.data()), 3);
  EXPECT_EQ(buValidateAccess(sess.get(), 2, &spec, nullptr, operand.data()), 3);
  ASSERT_EQ(options.optSetClientType(CLBackup), 0);
}

}  // namespace
