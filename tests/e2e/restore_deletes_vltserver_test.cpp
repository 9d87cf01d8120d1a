// The delete, expiry, retention-event and group-delete walks against a
// vltserver child: copies and versions seeded in the served catalogue, the
// restore list made of them as a query would, and the catalogue read back
// after each walk (and at each status callback, so that the objects a
// transaction deleted are seen to go together).
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/core/memory_pool.h"
#include "common/files/file_spec.h"
#include "common/operations/restore_controller.h"
#include "common/restore/restore_call_script.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_deletes.h"
#include "common/restore/restore_list.h"
#include "common/restore/restore_list_test_support.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_spec.h"
#include "tests/e2e/objectstore_maint2_support.h"

namespace {

using namespace maint2_test;

constexpr uint8_t kBackup = server::kRepositoryBackup;
constexpr uint8_t kArchive = server::kRepositoryArchive;

class DeleteWalks : public MaintCase {
 protected:
  void SetUp() override {
    MaintCase::SetUp();
    if (HasFatalFailure()) return;
    mpPoolInit();
    restore::rsStopRecording();
    rows->exec("DELETE FROM object_groups; DELETE FROM objects;");
  }
  void TearDown() override {
    endList();
    MaintCase::TearDown();
  }
  std::vector<std::string> switches() override { return {"--txn-group-limit", "3"}; }

  void endList() {
    if (o != nullptr) delete_RestoreObj(o);
    o = nullptr;
    if (spec != nullptr) rmDestroyRestSpec(spec);
    delete_RestoreSpec(spec);
    spec = nullptr;
    calls.clear();
    answers.clear();
  }
  void newList(func_t func) {
    endList();
    o = new_RestoreObj(sess.get(), func == kFuncArchDelete || func == kFuncRetentionEvent,
                       callback, this);
    ASSERT_NE(o, nullptr);
    rmSetRestGlobalData(o, &global);
    spec = new_RestoreSpec(-1);
    ASSERT_NE(spec, nullptr);
    spec->func = func;
    spec->fileSpec = fmNewFileSpec("/data", "", "");  // deleted with the list
    ASSERT_NE(spec->fileSpec, nullptr);
  }
  // The seeded object kBase + n (named /data/ ll) as a query would list it.
  void list(uint64_t n, const char* ll, uint8_t state = 1, uint64_t inode = 0) {
    Attrib a = restore_test::attrOf(1);
    a.copyGroup = 1;
    if (inode != 0) {
      a.type |= kAttrTypeHardLinked;
      a.dep.inode = inode;
    }
    ServerAttrib s = restore_test::srvAttr(kBase + n, 1, state);
    std::string name = std::string("/") + ll;
    ASSERT_EQ(rpAdd(o, spec, fs, "/data", "/d", name.c_str(), nullptr, 0, 0, nullptr, nullptr,
                    nullptr, &a, &s, 0),
              0);
  }
  // Object kBase + n of ALPHA named /data/d/ll, in the server's form (the
  // delimiter ends the path).
  void add(uint64_t n, uint8_t repository, const char* ll) {
    objectstore_test::Seeder seeder(dataDir);
    objectstore_test::Seed s;
    s.id = kBase + n;
    s.fsId = fs;
    s.repository = repository;
    s.hl = "/d/";
    s.ll = ll;
    if (repository == kArchive) {
      s.description = "monthly";
      s.copyGroup = server::kDefaultArchiveGroupNumber;
      s.expiresAt = s.insertedAt + server::kDefaultArchiveRetainVersions * kDay;
    }
    s.records = {{server::kDataRecordData, std::string("data of ") + ll}};
    ASSERT_TRUE(seeder.add("ALPHA", s));
  }
  // Objects seeded and listed: n from first to last, named <prefix><n>.
  void seedAndList(uint8_t repository, uint64_t first, uint64_t last, const char* prefix) {
    for (uint64_t n = first; n <= last; n++) {
      std::string ll = prefix + std::to_string(n);
      add(n, repository, ll.c_str());
      list(n, ll.c_str());
    }
  }
  void hold(uint64_t n, int held = 1) {
    rows->exec("UPDATE objects SET held = " + std::to_string(held) +
               " WHERE obj_id = " + std::to_string(kBase + n));
  }
  int objectsLeft() {
    std::string ids = rows->ids();
    if (ids.empty()) return 0;
    int n = 1;
    for (char c : ids) n += c == ' ';
    return n;
  }

  static int callback(int code, rCallBackData*, void* user, int value, uint64_t, double, int) {
    auto* self = static_cast<DeleteWalks*>(user);
    self->calls.push_back({code, value, self->objectsLeft()});
    auto it = self->answers.find(code);
    if (it == self->answers.end() || it->second.empty()) return 140;
    int a = it->second.front();
    it->second.pop_front();
    return a;
  }
  std::vector<int> codes() const {
    std::vector<int> out;
    for (const auto& c : calls) out.push_back(c.code);
    return out;
  }
  std::vector<int> leftAtEachCall() const {
    std::vector<int> out;
    for (const auto& c : calls) out.push_back(c.left);
    return out;
  }

  struct Call {
    int code, value, left;
  };
  DccRestoreGlobalData global;
  RestorePrivObject_t* o = nullptr;
  RestoreSpec_t* spec = nullptr;
  std::vector<Call> calls;
  std::map<int, std::deque<int>> answers;
};

// Seven copies in transactions of 3, 3 and 1: the copies of a transaction
// are gone together by its first callback. With a limit of 0, one each.
TEST_F(DeleteWalks, ArchiveDeletesCommitInTransactionsOfTheServersLimit) {
  ASSERT_EQ(sess->sessGetUint16(25), 3);
  struct Row {
    uint16_t limit;
    std::vector<int> left;
  } rows_[] = {{3, {4, 4, 4, 1, 1, 1, 0}}, {0, {6, 5, 4, 3, 2, 1, 0}}};
  for (const Row& row : rows_) {
    SCOPED_TRACE(row.limit);
    rows->exec("DELETE FROM objects");
    sess->sessFillSCBsignon(0, 0, 0, 1, 1, 1, 1, row.limit);
    newList(kFuncArchDelete);
    seedAndList(kArchive, 1, 7, "a");
    EXPECT_EQ(rpDoArDel(o, spec), 0);
    EXPECT_EQ(codes(), std::vector<int>(7, 35));
    EXPECT_EQ(leftAtEachCall(), row.left);
    EXPECT_EQ(rows->ids(), "");
  }
}

// A held copy: its batch is refused and sent again one copy per
// transaction; the held one is reported with 4 and the server's reason.
TEST_F(DeleteWalks, AHeldCopyFailsAloneAndTheWalkGoesOn) {
  newList(kFuncArchDelete);
  seedAndList(kArchive, 1, 7, "a");
  hold(5);
  EXPECT_EQ(rpDoArDel(o, spec), 0);
  EXPECT_EQ(codes(), (std::vector<int>{35, 35, 35, 35, 4, 35, 35}));
  EXPECT_EQ(calls[4].value, 1) << "the server's abort reason";
  EXPECT_EQ(rows->ids(), "5");
}

// Hold and release through the retention-event walk, then the delete.
TEST_F(DeleteWalks, RetentionEventsHoldAndReleaseCopies) {
  for (uint64_t n = 1; n <= 4; n++) add(n, kArchive, ("a" + std::to_string(n)).c_str());
  auto signal = [&](uint8_t event) {
    newList(kFuncRetentionEvent);
    spec->retEventType = event;
    for (uint64_t n = 1; n <= 4; n++) list(n, ("a" + std::to_string(n)).c_str());
    EXPECT_EQ(rpDoRetentionEvent(o, spec), 0);
    EXPECT_EQ(codes(), std::vector<int>(4, 50));
  };
  auto remove = [&](int code) {
    newList(kFuncArchDelete);
    for (uint64_t n = 1; n <= 4; n++) list(n, ("a" + std::to_string(n)).c_str());
    EXPECT_EQ(rpDoArDel(o, spec), 0);
    EXPECT_EQ(codes(), std::vector<int>(4, code));
  };
  signal(2);
  EXPECT_EQ(rows->select("SELECT count(*) FROM objects WHERE held = 1"), "4\n");
  remove(4);
  EXPECT_EQ(rows->ids(), "1 2 3 4");
  signal(3);
  remove(35);
  EXPECT_EQ(rows->ids(), "");
}

// ObjectDel of repository 11 per version, active and inactive alike.
TEST_F(DeleteWalks, BackupDeletesRemoveEveryListedVersion) {
  newList(kFuncBackDelete);
  seedAndList(kBackup, 1, 4, "b");
  rows->exec("UPDATE objects SET state = 2 WHERE obj_id = " + std::to_string(kBase + 2));
  add(5, kBackup, "kept");
  EXPECT_EQ(rpDoBackDel(o, spec), 0);
  EXPECT_EQ(codes(), std::vector<int>(4, 91));
  EXPECT_EQ(rows->ids(), "5");
}

// Expiry: 140 makes the active version inactive, 0 leaves it; every name of
// a hard-linked file goes.
TEST_F(DeleteWalks, ExpiryInactivatesTheVersionsAnswered) {
  newList(kFuncBackExpire);
  seedAndList(kBackup, 1, 3, "b");
  uint64_t n = 10;
  for (const char* ll : {"x", "y", "z"}) {
    add(n, kBackup, ll);
    list(n++, ll, 1, 4242);
  }
  ASSERT_EQ(o->listSize, 4u);
  answers[45] = {140, 0, 140};
  EXPECT_EQ(rpDoBackExpire(o, spec), 0);
  EXPECT_EQ(codes(), std::vector<int>(6, 45));
  EXPECT_EQ(rows->select("SELECT ll, state FROM objects ORDER BY obj_id"),
            "b1 2\nb2 1\nb3 2\nx 2\ny 2\nz 2\n");
}

// The group's leader goes with its members.
TEST_F(DeleteWalks, GroupDeleteRemovesTheLeaderAndItsMembers) {
  newList(kFuncDeleteGroup);
  add(0, kBackup, "lead");
  add(1, kBackup, "m1");
  add(2, kBackup, "m2");
  add(3, kBackup, "other");
  group(0, {1, 2});
  list(0, "lead");
  EXPECT_EQ(rpDoDeleteGroup(o, spec), 0);
  EXPECT_EQ(codes(), std::vector<int>{49});
  EXPECT_EQ(rows->ids(), "3");
}

// The server aborts the first transaction of a walk (transaction 1 added
// the file space) as its switch asks.
class DeleteWalksAborted : public DeleteWalks {
 protected:
  std::vector<std::string> switches() override {
    return {"--txn-group-limit", "3", "--abort-txn", "2:17"};
  }
};

TEST_F(DeleteWalksAborted, AnAbortedBatchIsSentAgainOneCopyPerTransaction) {
  newList(kFuncArchDelete);
  seedAndList(kArchive, 1, 4, "a");
  EXPECT_EQ(rpDoArDel(o, spec), 0);
  EXPECT_EQ(codes(), std::vector<int>(4, 35));
  // Once by one: each copy of the refused batch went alone.
  EXPECT_EQ(leftAtEachCall(), (std::vector<int>{3, 2, 1, 0}));
  EXPECT_EQ(rows->ids(), "");
  EXPECT_NE(serve_test::readFile(dataDir + "/vltserver.log").find("transaction 2 aborted"),
            std::string::npos);
}

TEST_F(DeleteWalksAborted, ExpiryEndsWithTheAbortReason) {
  newList(kFuncBackExpire);
  add(5, kBackup, "b5");
  add(6, kBackup, "b6");
  list(5, "b5");
  list(6, "b6");
  EXPECT_EQ(rpDoBackExpire(o, spec), 17);
  EXPECT_EQ(rows->select("SELECT CAST(ll AS TEXT), state FROM objects ORDER BY obj_id"),
            "b5 1\nb6 2\n");
}

TEST_F(DeleteWalksAborted, GroupDeleteEndsWithTheAbortReason) {
  newList(kFuncDeleteGroup);
  add(0, kBackup, "lead");
  add(1, kBackup, "m1");
  group(0, {1});
  list(0, "lead");
  EXPECT_EQ(rpDoDeleteGroup(o, spec), 17);
  EXPECT_EQ(rows->ids(), "0 1");
}

}  // namespace
