// A vltserver killed (SIGKILL, by its test-only crash switch) at each step of
// a commit: the next start shows the catalogue of before the transaction, or
// of after it once the rows committed, and no file without a row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/verbs/txn_verbs.h"
#include "tests/e2e/objectstore_test_support.h"

namespace {

using objectstore_test::Names;
using objectstore_test::ObjectStoreCase;

class ObjectStoreCrash : public ObjectStoreCase {
 protected:
  void SetUp() override { serve_test::ServeCase::SetUp(); }
};

TEST_F(ObjectStoreCrash, EveryCommitStepLeavesTheCatalogueWholeAndNoOrphans) {
  const struct {
    const char* step;
    bool committed;  // whether the transaction's rows made it
  } cases[] = {
      {"data", false},
      {"sync", false},
      {"rename", false},
      {"commit", true},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    dataDir = root.file("data" + std::to_string(++number));
    registerNode("ALPHA", "Secret1");
    startServer({});
    if (HasFatalFailure()) return;
    // Object 1 is in the catalogue before the transaction that crashes.
    Names first;
    first.ll = "first";
    ASSERT_EQ(cuBeginTxn(sess.get()), 0);
    ASSERT_EQ(send(objectstore_test::backIns(first)), 0);
    ASSERT_EQ(send(objectstore_test::dataVerb("kept")), 0);
    ASSERT_EQ(endTxn(), std::make_pair(1, 0));
    sess.reset();
    server->stop();

    startServer({"--crash-at", c.step});
    if (HasFatalFailure()) return;
    // The transaction inserts object 2 with data and deletes object 1.
    Names second;
    second.ll = "second";
    ASSERT_EQ(cuBeginTxn(sess.get()), 0);
    ASSERT_EQ(send(objectstore_test::backIns(second)), 0);
    ASSERT_EQ(send(objectstore_test::dataVerb("new data")), 0);
    ASSERT_EQ(send(objectstore_test::objectDel(server::kRepositoryBackup, server::kFirstObjectId)),
              0);
    uint8_t vote = 1, reason = 0;
    EXPECT_NE(cuEndTxn(sess.get(), &vote, &reason), 0) << "the server answered: it did not crash";
    sess.reset();
    server->stop();

    startServer({});
    if (HasFatalFailure()) return;
    auto l = look();
    ASSERT_EQ(l.objects.size(), 1u);
    uint64_t expected = c.committed ? server::kFirstObjectId + 1 : server::kFirstObjectId;
    EXPECT_EQ(l.objects[0].objId, expected);
    int rc = 0;
    EXPECT_EQ(objectstore_test::storedData(*l.store, expected, &rc),
              c.committed ? "new data" : "kept");
    EXPECT_EQ(objectstore_test::dataFiles(dataDir),
              std::vector<std::string>{server::ObjectStore::dataFileName(expected).substr(8)});
    EXPECT_TRUE(objectstore_test::entriesOf(dataDir + "/tmp").empty());
    // The store goes on: the next transaction commits beside what is left.
    Names third;
    third.ll = "third";
    ASSERT_EQ(cuBeginTxn(sess.get()), 0);
    ASSERT_EQ(send(objectstore_test::backIns(third)), 0);
    ASSERT_EQ(endTxn(), std::make_pair(1, 0));
    EXPECT_EQ(look().objects.size(), 2u);
    sess.reset();
    server->stop();
  }
}

TEST_F(ObjectStoreCrash, AnUnknownCrashStepIsRefused) {
  std::string output;
  registerNode("ALPHA", "Secret1");
  EXPECT_EQ(command({"serve", "--crash-at", "halfway"}, "", &output), 2);
  EXPECT_NE(output.find("data, sync, rename or commit"), std::string::npos) << output;
}

}  // namespace
