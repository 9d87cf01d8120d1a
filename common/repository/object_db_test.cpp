// The backup-object database's file, control record, opens and closes, its
// file-space and policy lists and object ids (golden bytes from the tables).
#include "common/repository/object_db.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "common/core/temp_dir_test_support.h"
#include "common/messages/log_capture_test_support.h"
#include "common/platform/threads.h"
#include "common/repository/fm_db_filespace.h"
#include "common/repository/repository_test_support.h"

namespace {

using repository_test::Bytes;
using repository_test::readFile;
namespace fs = std::filesystem;

class ObjectDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psSetThreadMode(1);
    repository_test::loadCatalogue();
  }

  core_test::TempDir dir;
  std::string dbDir = dir.file(".KvdFmDatabases");
  std::string fileOf(const std::string& node) { return dbDir + "\\KvdFm__" + node + "_0000.ObjectsDB.KvdFmDb"; }

  std::unique_ptr<fmDbObjectDatabase> make(uint16_t save = 1) {
    auto db = std::make_unique<fmDbObjectDatabase>();
    EXPECT_EQ(db->fmDbObjDbInit(dir.path().c_str(), 7, save), 0);
    return db;
  }
  // The node's file spaces, in its file-space database.
  void addFilespaces(const char* node, std::vector<const char*> names) {
    fmDbFilespaceDatabase fsdb;
    ASSERT_EQ(fsdb.fmDbFSDbInit(dir.path().c_str(), 7, 1), 0);
    ASSERT_EQ(fsdb.fmDbFSDbOpen(node, 1, 10, 0), 0);
    for (const char* name : names) ASSERT_NE(fsdb.fmDbFSDbAdd(name, "EXT4", '/', 21, 0, 0, 0, nullptr), 0u);
    fsdb.fmDbFSDbClose(0, 0);
  }
  static Bytes entry(cacheObject& db, const std::string& key) { return repository_test::storedEntry(db, key); }
  void editCtrl(const std::string& file, const std::function<void(fmDbCntrlRecord&)>& edit) {
    repository_test::editCtrlRecord(file, 19, edit);
  }
};

TEST_F(ObjectDbTest, FirstOpenMakesTheFileBesideTheDirectoryGolden) {
  auto db = make();
  ASSERT_EQ(db->fmDbObjDbOpen("NODE1", "", 1, 0, 10, 0), 0);
  EXPECT_EQ(db->getDbFileName(), fileOf("NODE1"));
  EXPECT_EQ(db->getOpenLockName(), "Global\\FmDbObjectsLock__NODE1_0000");
  Bytes open = readFile(fileOf("NODE1"));
  ASSERT_GE(open.size(), 42u + 316u);
  EXPECT_EQ(open[36], 51);
  Bytes record(open.begin() + 42, open.begin() + 42 + 316);
  Bytes expected(316, 0);
  const uint8_t head[16] = {0x03, 0, 0, 0, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0x0E, 0xB0, 0xBA, 0xBA};
  repository_test::put(expected, 0, head, sizeof head);
  repository_test::put32(expected, 16, uint32_t(getpid()));
  nfDate today;
  dateLocal(&today);
  EXPECT_EQ(memcmp(&record[27], &today, 4), 0) << "last reclaim date (creation)";
  repository_test::put(expected, 20, &record[20], 7);
  repository_test::put(expected, 27, &record[27], 7);
  repository_test::put16(expected, 34, 7);
  repository_test::put16(expected, 44, 1);
  repository_test::put16(expected, 72, 0x0100);
  repository_test::putText(expected, 74, "NODE1");  // file offset 116; counters at 94 and 102 zero
  const uint8_t bitmap[16] = {0xF7, 0x7B, 0xBF, 0x6E, 0xF6, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
  repository_test::put(expected, 202, bitmap, 16);
  repository_test::putText(expected, 218, "BlinkManager Virtual Server (Objects)");
  repository_test::putText(expected, 282, "Windows");
  EXPECT_EQ(record, expected) << "last save date zero while open";
  EXPECT_EQ(entry(*db, "::0::GLOBALINFO"), repository_test::entryBytes(0, {}));
  db->fmDbObjDbClose(0, 0);
  EXPECT_TRUE(fs::exists(fileOf("NODE1") + ".SaveDb")) << "a never-saved file is saved at once";
}

TEST_F(ObjectDbTest, AgentNodeAndInstanceNameTheFileAndTheLock) {
  auto db = make();
  ASSERT_EQ(db->fmDbObjDbOpen("T", "AG", 1, 12, 10, 0), 0);
  EXPECT_EQ(db->getDbFileName(), dbDir + "\\KvdFm__T_0012AG.ObjectsDB.KvdFmDb");
  EXPECT_EQ(db->getOpenLockName(), "Global\\FmDbObjectsLock__T_0012AG");
  const fmDbCntrlRecord* c = db->fmDbObjDbGetCntrlRecord();
  EXPECT_STREQ(c->names, "T");
  EXPECT_STREQ(c->names + 64, "AG");
  db->fmDbObjDbClose(0, 0);
  // Closed, the next open may serve another node.
  ASSERT_EQ(db->fmDbObjDbOpen("U", nullptr, 1, 0, 10, 0), 0);
  EXPECT_EQ(db->getDbFileName(), fileOf("U"));
  db->fmDbObjDbClose(0, 0);
  for (const char* bad : {"../x", "a/b", "", "a\\b"}) EXPECT_EQ(db->fmDbObjDbOpen(bad, nullptr, 1, 0, 10, 0), -1) << bad;
  EXPECT_EQ(db->fmDbObjDbOpen("V", "../y", 1, 0, 10, 0), -1);
  EXPECT_FALSE(db->isOpen());
}

TEST_F(ObjectDbTest, SecondOpenCountsAndTheFirstCloseKeepsItOpen) {
  auto db = make();
  ASSERT_EQ(db->fmDbObjDbOpen("N", nullptr, 1, 0, 10, 0), 0);
  ASSERT_EQ(db->fmDbObjDbOpen("OTHER", nullptr, 1, 0, 10, 0), 0) << "only counted";
  EXPECT_EQ(db->getOpenCount(), 2);
  db->fmDbObjDbClose(0, 0);
  EXPECT_TRUE(db->isOpen());
  auto other = make();
  EXPECT_EQ(std::async(std::launch::async, [&] { return other->fmDbObjDbOpen("N", nullptr, 1, 0, 2, 0); }).get(), 964);
  db->fmDbObjDbClose(0, 0);
  EXPECT_FALSE(db->isOpen());
}

TEST_F(ObjectDbTest, FileOfAnotherDatabaseIsRefusedUntouched) {
  {
    auto db = make();
    ASSERT_EQ(db->fmDbObjDbOpen("N", nullptr, 1, 0, 10, 0), 0);
    db->fmDbObjDbClose(0, 0);
  }
  log_capture::ErrorLogCapture log;
  for (uint32_t type : {1u, 2u}) {
    editCtrl(fileOf("N"), [&](fmDbCntrlRecord& c) { c.dbType = type; });
    Bytes before = readFile(fileOf("N"));
    Bytes saved = readFile(fileOf("N") + ".SaveDb");
    {
      auto db = make(0);
      EXPECT_EQ(db->fmDbObjDbOpen("N", nullptr, 1, 0, 10, 0), -1);
      EXPECT_FALSE(db->isOpen());
    }
    EXPECT_EQ(readFile(fileOf("N")), before);
    EXPECT_EQ(readFile(fileOf("N") + ".SaveDb"), saved) << "the good copy stays";
    EXPECT_NE(log.text().find("fmDbObjDbOpen(): Integrity check failed, unexpected db type of " + std::to_string(type) +
                              ", expected 3 (objects) .\n"),
              std::string::npos)
        << log.text();
  }
}

TEST_F(ObjectDbTest, ListsAndObjectIds) {
  addFilespaces("N", {"/fs", "/home"});
  auto db = make();
  ASSERT_EQ(db->fmDbObjDbOpen("N", nullptr, 1, 0, 10, 0), 0);
  fsDbInfo info;
  ASSERT_EQ(db->getFSInfo("/home", &info), 0);
  EXPECT_EQ(info.fsId, 2u);
  EXPECT_EQ(db->getFSInfo("/none", &info), 104);
  char name[2303];
  ASSERT_EQ(db->getFSName(1, name), 0);
  EXPECT_STREQ(name, "/fs");
  EXPECT_EQ(db->getFSName(9, name), 104);
  EXPECT_EQ(db->getFSName(0, name), -1);
  // The file-space start entry carries the file space's information.
  Bytes start = entry(*db, "::OBJECT::/fs::0::0::0");
  ASSERT_EQ(start.size(), 1768u);
  EXPECT_EQ(start[12], 11);
  EXPECT_EQ(start[40], 1) << "the file-space id first";
  EXPECT_EQ(Bytes(start.begin() + 16, start.begin() + 32),
            (Bytes{3, 0, 10, 0, 1, 0, 15, 0, 1, 0, 18, 0, 1, 0, 21, 0}));

  policyDbInfo p;
  ASSERT_EQ(db->getPolicyInfo("STANDARD", "STANDARD", nullptr, fmDbMgmtClassEntry, &p), 0);
  EXPECT_EQ(p.mcNum, 1u);
  ASSERT_EQ(db->getPolicyInfo("STANDARD", "STANDARD", "STANDARD", fmDbCopyGroupEntry, &p), 0);
  EXPECT_EQ(p.cgNum, 1u);
  EXPECT_EQ(p.verDataExists, 2);
  EXPECT_EQ(db->getPolicyInfo("STANDARD", "OTHER", nullptr, fmDbMgmtClassEntry, &p), 104);
  EXPECT_EQ(db->getPolicyInfo("STANDARD", "STANDARD", nullptr, fmDbPolicyDomainEntry, &p), -1);
  EXPECT_EQ(db->getPolicyInfo("", "STANDARD", nullptr, fmDbMgmtClassEntry, &p), -1);
  char policyName[31];
  ASSERT_EQ(db->getPolNameByNumber(1, policyName, fmDbCopyGroupEntry), 0);
  EXPECT_STREQ(policyName, "STANDARD");
  EXPECT_EQ(db->getPolNameByNumber(9, policyName, fmDbMgmtClassEntry), 104);
  EXPECT_EQ(db->getPolNameByNumber(0, policyName, fmDbMgmtClassEntry), -1);

  EXPECT_EQ(db->createObjId("/fs", "/dir", "/f"), 1u);
  Bytes id = entry(*db, "::OBJID::000000001");
  Bytes want = repository_test::entryBytes(14, {});
  repository_test::put32(want, 40, 1);
  repository_test::putText(want, 44, "/dir");
  repository_test::putText(want, 1068, "/f");
  EXPECT_EQ(id, want);
  EXPECT_EQ(db->createObjId("/home", "/a", "/b"), 2u);
  EXPECT_EQ(db->createObjId("/none", "/a", "/b"), 0u);
  EXPECT_EQ(db->createObjId("/fs", "", "/b"), 0u);
  Bytes global = entry(*db, "::0::GLOBALINFO");
  uint64_t last, count;
  memcpy(&last, &global[40], 8);
  memcpy(&count, &global[48], 8);
  EXPECT_EQ(last, 2u);
  EXPECT_EQ(count, 2u);
  db->fmDbObjDbClose(0, 0);
  Bytes closed = readFile(fileOf("N"));
  memcpy(&last, &closed[94], 8);
  memcpy(&count, &closed[102], 8);
  EXPECT_EQ(last, 2u) << "the counters reach the control record";
  EXPECT_EQ(count, 2u);

  ASSERT_EQ(db->fmDbObjDbOpen("N", nullptr, 1, 0, 10, 0), 0);
  EXPECT_EQ(db->createObjId("/fs", "/dir", "/g"), 3u) << "ids go on after a reopen";
  db->fmDbObjDbClose(0, 0);
}

// An id text past 2^32 - 1 no longer sorts or reads back as its id.
TEST_F(ObjectDbTest, NoIdPastTheLastThatReadsBack) {
  addFilespaces("N", {"/fs"});
  {
    auto db = make();
    ASSERT_EQ(db->fmDbObjDbOpen("N", nullptr, 1, 0, 10, 0), 0);
    db->fmDbObjDbClose(0, 0);
  }
  editCtrl(fileOf("N"), [](fmDbCntrlRecord& c) {
    uint64_t last = repository::kFmDbMaxObjId - 1;
    memcpy(c.counters, &last, 8);
  });
  log_capture::ErrorLogCapture log;
  auto db = make();
  ASSERT_EQ(db->fmDbObjDbOpen("N", nullptr, 1, 0, 10, 0), 0);
  EXPECT_EQ(db->createObjId("/fs", "/d", "/f"), repository::kFmDbMaxObjId);
  EXPECT_EQ(db->createObjId("/fs", "/d", "/g"), 0u);
  EXPECT_NE(log.text().find("createObjId(): all 4294967295 object ids have been handed out"), std::string::npos)
      << log.text();
  EXPECT_EQ(db->getLastObjId(), repository::kFmDbMaxObjId);
  db->fmDbObjDbClose(0, 0);
}

}  // namespace
