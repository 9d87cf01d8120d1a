// The restartable restores of vltserver's catalogue: what names one restore,
// the newest of several winning, the restart point, removal, and the
// lifetime after which a record is gone.
#include "standins/server/restart_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/core/temp_dir_test_support.h"
#include "standins/server/catalogue.h"
#include "standins/server/data_dir.h"
#include "standins/server/server_constants.h"

namespace server {
namespace {

// One fixed time goes both to the catalogue's clock and to each RestartRecords, so a record's age
// is exact to the second.
constexpr int64_t kNow = 1700000000;

// Each test gets a new catalogue in its own directory, with two registered nodes. The directory's
// path is kept so that a test can close the catalogue and open it again on the same data.
class RestartRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = tmp.file("data");
    std::string error;
    ASSERT_TRUE(dataDirOpen(dir, &error)) << error;
    catalogue = Catalogue::open(dir, &error);
    ASSERT_NE(catalogue, nullptr) << error;
    catalogue->setClockForTests(kNow);
    ASSERT_EQ(catalogue->registerNode("ALPHA", "secret", 6, false, "", &alpha), kCatOk);
    ASSERT_EQ(catalogue->registerNode("BETA", "secret", 6, false, "", &beta), kCatOk);
  }
  // Two calls with the same arguments give records that name the same restore, so a test can use
  // one as the stored row and another as the search key.
  RestartRecord restore(int64_t node, const std::string& hl = "/d/\x18") {
    RestartRecord r;
    r.nodeId = node;
    r.fsId = 3;
    r.objType = 5;
    r.owner = "ann";
    r.hl = hl;
    r.ll = "\x18";
    r.pitRestDate = {{0x07, 0xE9}, 1, 2, 3, 4, 5};
    r.maxTxnByteLimit = 25600;
    // The explicit length is needed because the block begins with a zero byte, at which a plain
    // literal would end and leave the string empty.
    r.options = std::string("\x00\x01\x02\xff opts", 8);
    return r;
  }

  // Members are destroyed in reverse order, so the catalogue goes before the directory it lives
  // in.
  core_test::TempDir tmp;
  std::string dir;
  std::unique_ptr<Catalogue> catalogue;
  int64_t alpha = 0, beta = 0;
};

TEST_F(RestartRecordsTest, TheNewestRecordOfTheSameRestoreIsFoundWithItsFieldsAndRestartPoint) {
  RestartRecords records(*catalogue, kNow);
  RestartRecord older = restore(alpha), newer = restore(alpha), other = restore(alpha, "/e/");
  ASSERT_EQ(records.add(&older), kCatOk);
  ASSERT_EQ(records.add(&newer), kCatOk);
  ASSERT_EQ(records.add(&other), kCatOk);
  // Both rows are created at kNow, so the time cannot tell them apart and the higher id has to
  // mark the newest.
  EXPECT_GT(newer.id, older.id);
  // The value needs more than 32 bits: cut to 32 it would read back as 7.
  ASSERT_EQ(records.setRestartPoint(newer.id, 0x100000007ull), kCatOk);

  RestartRecord found;
  ASSERT_EQ(records.findNewest(restore(alpha), &found), kCatOk);
  EXPECT_EQ(found.id, newer.id);
  EXPECT_EQ(found.lastObjId, 0x100000007ull);
  EXPECT_EQ(found.createdAt, kNow);
  EXPECT_EQ(found.options, newer.options);
  EXPECT_EQ(found.maxTxnByteLimit, 25600u);
  EXPECT_TRUE(sameRestore(found, newer));

  // Each field that names the restore, changed, finds nothing.
  struct Case {
    const char* what;
    void (*change)(RestartRecord*);
  } cases[] = {
      {"owner", [](RestartRecord* r) { r->owner = "bob"; }},
      {"file space", [](RestartRecord* r) { r->fsId = 4; }},
      {"low-level name", [](RestartRecord* r) { r->ll = "a"; }},
      {"object type", [](RestartRecord* r) { r->objType = 1; }},
      {"point in time", [](RestartRecord* r) { r->pitRestDate.sec = 6; }},
  };
  // Every round starts from a fresh matching key and changes one field, so a match can only fail
  // because of that field.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RestartRecord key = restore(alpha);
    c.change(&key);
    EXPECT_EQ(records.findNewest(key, &found), kCatNotFound);
  }
  // Another node's restores are not this node's.
  EXPECT_EQ(records.findNewest(restore(beta), &found), kCatNotFound);

  int removed = 0;
  // Both /d/ rows go, the older one too, while the /e/ row stays because its high-level name
  // differs.
  ASSERT_EQ(records.removeSame(restore(alpha), &removed), kCatOk);
  EXPECT_EQ(removed, 2);
  std::vector<RestartRecord> left;
  ASSERT_EQ(records.listNode(alpha, &left), kCatOk);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, other.id);
  EXPECT_EQ(records.remove(other.id), kCatOk);
  EXPECT_EQ(records.remove(other.id), kCatNotFound);
}

TEST_F(RestartRecordsTest, SessionNumbersAreNeverReusedAndRecordsLastTheirLifetime) {
  RestartRecord first = restore(alpha);
  ASSERT_EQ(RestartRecords(*catalogue, kNow).add(&first), kCatOk);
  // The table is empty before the reopening, so a number derived from the highest row left would
  // start over and repeat first.id.
  ASSERT_EQ(RestartRecords(*catalogue, kNow).remove(first.id), kCatOk);
  // A reopened catalogue goes on counting.
  catalogue.reset();
  std::string error;
  catalogue = Catalogue::open(dir, &error);
  ASSERT_NE(catalogue, nullptr) << error;
  RestartRecord second = restore(alpha);
  ASSERT_EQ(RestartRecords(*catalogue, kNow).add(&second), kCatOk);
  EXPECT_GT(second.id, first.id);

  const int64_t lifetime = int64_t{kRestartRecordLifetimeMinutes} * 60;
  std::vector<RestartRecord> list;
  // The limit is inclusive: a record exactly as old as the lifetime is still listed, and one
  // second later it is gone.
  ASSERT_EQ(RestartRecords(*catalogue, kNow + lifetime).listNode(alpha, &list), kCatOk);
  EXPECT_EQ(list.size(), 1u);
  // The list still holds the row of the previous call, so the check for an empty list also needs
  // listNode to clear its output.
  ASSERT_EQ(RestartRecords(*catalogue, kNow + lifetime + 1).listNode(alpha, &list), kCatOk);
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace server
