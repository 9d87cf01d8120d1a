// The transaction group limit SignOnResp announces, as vltserver holds a
// session to it: a transaction of as many objects commits, one with an
// insert or a delete more aborts at EndTxn with reason 1 (refused) and
// leaves no row, no data file and no temporary behind; the next transaction
// of the session is counted afresh. The server's EndTxn is checked as bytes
// at the offsets of its layout (4 vote, 5 abortReasonCode).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/comm/verb_peer_test_support.h"
#include "common/verbs/verb_framing.h"
#include "tests/e2e/objectstore_maint2_support.h"
#include "tests/e2e/objectstore_test_support.h"

namespace {

using namespace maint2_test;
using objectstore_test::Names;

constexpr uint8_t kBackup = server::kRepositoryBackup;
constexpr uint8_t kArchive = server::kRepositoryArchive;

class TxnLimitCase : public MaintCase {
 protected:
  // BackIns of /data/ + ll in the case's file space, with a data verb.
  void insert(const std::string& ll) {
    Names n;
    n.fsId = fs;
    n.hl = "/data/";
    n.ll = ll;
    sendRaw(objectstore_test::backIns(n));
    sendRaw(objectstore_test::dataVerb("data of " + ll));
  }
  void inserts(int count, const std::string& prefix) {
    for (int i = 0; i < count && !HasFatalFailure(); ++i) insert(prefix + std::to_string(i));
  }
  // EndTxn with the client's commit vote: the server's EndTxn as bytes.
  Bytes endTxnRaw() {
    sendRaw(verb_test::hex("00 06 13 A5 01 00"));
    uint8_t* answer = nullptr;
    EXPECT_EQ(sess->sessRecvVerb(&answer), 0);
    if (answer == nullptr) return "";
    return Bytes(reinterpret_cast<const char*>(answer), verbs::verbLength(answer));
  }
  size_t objectCount() {
    std::string n = rows->select("SELECT count(*) FROM objects");
    return static_cast<size_t>(std::stoul(n));
  }
  size_t dataFileCount() { return objectstore_test::dataFiles(dataDir).size(); }
  bool tmpEmpty() { return objectstore_test::entriesOf(dataDir + "/tmp").empty(); }
};

const Bytes kCommitted = verb_test::hex("00 06 13 A5 01 00");
const Bytes kRefused = verb_test::hex("00 06 13 A5 02 01");

class DefaultTxnLimit : public TxnLimitCase {};

TEST_F(DefaultTxnLimit, TheAnnouncedLimitCommitsAndOneInsertMoreIsRefusedWithNothingKept) {
  ASSERT_EQ(sess->sessGetUint16(25), 256) << "the limit SignOnResp announces";

  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  inserts(257, "over");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(endTxnRaw(), kRefused);
  EXPECT_EQ(objectCount(), 0u);
  EXPECT_EQ(dataFileCount(), 0u);
  EXPECT_TRUE(tmpEmpty());
  EXPECT_NE(log().find("more than 256 objects in one transaction"), std::string::npos) << log();

  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  inserts(256, "at");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(endTxnRaw(), kCommitted);
  EXPECT_EQ(objectCount(), 256u);
  EXPECT_EQ(dataFileCount(), 256u);
  EXPECT_TRUE(tmpEmpty());
}

// Inserts and deletes count alike; a refused transaction deletes nothing
// either.
class SmallTxnLimit : public TxnLimitCase {
 protected:
  std::vector<std::string> switches() override { return {"--txn-group-limit", "3"}; }
  void SetUp() override {
    TxnLimitCase::SetUp();
    if (HasFatalFailure()) return;
    add(0, kArchive, "a0");
    add(1, kArchive, "a1");
    add(2, kBackup, "b2");
    add(3, kBackup, "b3");
  }
  void backDel(const char* ll) { sendRaw(objectstore_test::backDel(fs, 1, "/data/", ll)); }
};

TEST_F(SmallTxnLimit, InsertsAndDeletesCountTowardTheLimit) {
  const struct {
    const char* what;
    std::function<void()> verbs;
    Bytes end;
    const char* left;  // object numbers from kBase, the seeded ones 0 to 3
  } cases[] = {
      {"four inserts", [&] { inserts(4, "i"); }, kRefused, "0 1 2 3"},
      {"three deletes and an insert",
       [&] {
         sendRaw(objectstore_test::archDel(kBase + 0));
         sendRaw(objectstore_test::objectDel(kBackup, kBase + 2));
         backDel("b3");
         insert("late");
       },
       kRefused, "0 1 2 3"},
      {"two inserts and two deletes",
       [&] {
         inserts(2, "j");
         sendRaw(objectstore_test::archDel(kBase + 0));
         sendRaw(objectstore_test::archDel(kBase + 1));
       },
       kRefused, "0 1 2 3"},
      {"two inserts and a delete, the limit",
       [&] {
         inserts(2, "k");
         sendRaw(objectstore_test::archDel(kBase + 1));
       },
       kCommitted, "0 2 3 4 5"},
      {"three deletes, the limit",
       [&] {
         sendRaw(objectstore_test::archDel(kBase + 0));
         sendRaw(objectstore_test::objectDel(kBackup, kBase + 2));
         backDel("b3");
       },
       kCommitted, "3 4 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(cuBeginTxn(sess.get()), 0);
    c.verbs();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(endTxnRaw(), c.end);
    EXPECT_EQ(rows->ids(), c.left);
    EXPECT_TRUE(tmpEmpty());
  }
  // The BackDel leaves its version inactive; the others are gone.
  EXPECT_EQ(rows->select("SELECT state FROM objects WHERE obj_id = " + std::to_string(kBase + 3)),
            std::to_string(server::kObjectInactive) + "\n");
}

// EndTxnEnhanced: 4 vote (2, abort), 5 abortReasonCode in two bytes (1).
TEST_F(SmallTxnLimit, TheEnhancedEndTxnCarriesTheRefusalInItsTwoByteReason) {
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  inserts(4, "e");
  ASSERT_FALSE(HasFatalFailure());
  sendRaw(verb_test::hex("00 1C 3C A5 01 00 00 00 00 00 00 00 00 01") + Bytes(14, '\0'));
  uint8_t* answer = nullptr;
  ASSERT_EQ(sess->sessRecvVerb(&answer), 0);
  ASSERT_EQ(verbs::verbLength(answer), 28u);
  EXPECT_EQ(Bytes(reinterpret_cast<const char*>(answer), 7),
            verb_test::hex("00 1C 3C A5 02 00 01"));
  EXPECT_EQ(rows->ids(), "0 1 2 3");
}

}  // namespace
