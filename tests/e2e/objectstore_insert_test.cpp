// Inserts end to end against vltserver: every insert form, its data split
// over classic and extended data verbs with a Confirm between and a stream
// marker in place, commits at EndTxn only; an abort vote, a failed or
// malformed verb, a foreign node name, a key without a session key and a
// dropped connection leave no row and no file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/verbs/access_verbs.h"
#include "common/verbs/txn_verbs.h"
#include "tests/e2e/objectstore_test_support.h"

namespace {

using objectstore_test::Bytes;
using objectstore_test::Names;
using objectstore_test::ObjectStoreCase;

class ObjectStoreInsert : public ObjectStoreCase {
 protected:
  // "0x<id> file offset length; " of each row of object_extents, by id.
  std::string extentRows() {
    std::string out;
    // Reads the catalogue directly and read-only, beside the running server. If opening or
    // preparing fails, the result is an empty string, which the caller's comparison then reports.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((dataDir + "/catalogue.db").c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(db,
                             "SELECT printf('0x%016x %d %d %d; ', obj_id, file, offset, length) "
                             "FROM object_extents ORDER BY obj_id",
                             -1, &s, nullptr) == SQLITE_OK)
        while (sqlite3_step(s) == SQLITE_ROW)
          out += reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      // Finalizing a null statement does nothing, so this also covers a failed prepare.
      sqlite3_finalize(s);
    }
    // SQLite wants the handle closed even when the open failed; closing a null one is harmless.
    sqlite3_close(db);
    return out;
  }
};

TEST_F(ObjectStoreInsert, EveryFormCommitsItsRowAndDataAtEndTxn) {
  Names n;
  const std::vector<objectstore_test::InsertForm> forms = objectstore_test::insertForms();
  const Bytes marker = objectstore_test::markerVerb(2);
  // Each form commits one object, so expectedId minus the first id is also the number of objects
  // committed so far.
  uint64_t expectedId = server::kFirstObjectId;
  for (const auto& form : forms) {
    SCOPED_TRACE(form.what);
    ASSERT_EQ(cuBeginTxn(sess.get()), 0);
    ASSERT_EQ(send(form.verb), 0);
    ASSERT_EQ(send(objectstore_test::dataVerb("hello ")), 0);
    // Nothing is visible before the commit, not even with a Confirm between.
    ASSERT_EQ(cuConfirm(sess.get()), 0);
    // Confirm is answered after the verbs sent before it, so the server has already read the
    // insert and its first data when the catalogue is looked at.
    EXPECT_EQ(look().objects.size(), static_cast<size_t>(expectedId - server::kFirstObjectId));
    ASSERT_EQ(send(objectstore_test::extDataVerb("world")), 0);
    ASSERT_EQ(send(marker), 0);
    // The explicit length keeps the embedded zero byte; data must be taken by its count, not up to
    // a terminator.
    ASSERT_EQ(send(objectstore_test::dataVerb(std::string("t\0il", 4))), 0);
    EXPECT_EQ(endTxn(), std::make_pair(1, 0));

    auto l = look();
    ASSERT_EQ(l.objects.size(), static_cast<size_t>(expectedId - server::kFirstObjectId + 1));
    const server::ObjectRecord* r = nullptr;
    // Found by id, so the check does not depend on the order in which the objects are listed.
    for (const auto& o : l.objects)
      if (o.objId == expectedId) r = &o;
    ASSERT_NE(r, nullptr) << "ids count up from 2^32 + 1";
    EXPECT_EQ(r->repository, form.repository);
    EXPECT_EQ(r->fsId, 1u);
    EXPECT_EQ(r->objType, 1);
    EXPECT_EQ(r->hl, "/u/");
    EXPECT_EQ(r->ll, form.ll);
    EXPECT_EQ(r->owner, "alice");
    EXPECT_EQ(r->description, form.description);
    EXPECT_EQ(r->objInfo, n.objInfo);
    EXPECT_EQ(r->sizeEstimate, n.sizeEstimate);
    EXPECT_EQ(r->mgmtClass, 1u);
    EXPECT_EQ(r->copyGroup, form.repository == server::kRepositoryBackup ? 1u : 2u);
    EXPECT_EQ(r->state, server::kObjectActive);
    // 6 bytes of "hello ", 5 of "world" and 4 of "t\0il"; the marker does not count towards the
    // length.
    EXPECT_EQ(r->dataLength, 15u);
    EXPECT_NE(r->insertedAt, 0);
    int rc = 0;
    // storedData shows the marker as text at its place in the stream, so this also proves that it
    // stayed between the second and the third piece.
    EXPECT_EQ(objectstore_test::storedData(*l.store, expectedId, &rc),
              "hello world<marker:" + marker + ">" + std::string("t\0il", 4));
    EXPECT_EQ(rc, 0);
    ++expectedId;
  }
  EXPECT_TRUE(objectstore_test::entriesOf(dataDir + "/tmp").empty());
  EXPECT_EQ(objectstore_test::dataFiles(dataDir).size(), forms.size());
}

TEST_F(ObjectStoreInsert, AnObjectsDataIsAppendedToTheVolumeFileAsItsRecords) {
  // Two objects of one transaction, then one of the next: all three go to
  // the session's volume file one after the other.
  Names a, b, c;
  a.ll = "a";
  b.ll = "b";
  c.ll = "c";
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  ASSERT_EQ(send(objectstore_test::backIns(a)), 0);
  ASSERT_EQ(send(objectstore_test::dataVerb("x")), 0);
  ASSERT_EQ(send(objectstore_test::backIns(b)), 0);
  ASSERT_EQ(send(objectstore_test::dataVerb("yz")), 0);
  ASSERT_EQ(endTxn(), std::make_pair(1, 0));
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  ASSERT_EQ(send(objectstore_test::backIns(c)), 0);
  ASSERT_EQ(send(objectstore_test::dataVerb("w")), 0);
  ASSERT_EQ(endTxn(), std::make_pair(1, 0));
  // There is one entry per object, named by its id in 16 hex digits under a directory of the last
  // two: 2^32 + 1 gives 01/0000000100000001. The bytes themselves share the single volume file
  // checked next.
  EXPECT_EQ(objectstore_test::dataFiles(dataDir),
            (std::vector<std::string>{"01/0000000100000001", "02/0000000100000002",
                                      "03/0000000100000003"}));
  EXPECT_EQ(objectstore_test::entriesOf(dataDir + "/volumes"),
            std::vector<std::string>{"00000001"});
  // Each record: kind 1, length (four bytes, big-endian), the bytes.
  EXPECT_EQ(serve_test::readFile(dataDir + "/volumes/00000001"),
            std::string("\x01\x00\x00\x00\x01x"
                        "\x01\x00\x00\x00\x02yz"
                        "\x01\x00\x00\x00\x01w",
                        19));
  // Each row gives id, volume file, offset and length, with the record header counted in the
  // length: b starts at 6, and c at 6 + 7 = 13 although it came with a later transaction.
  EXPECT_EQ(extentRows(), "0x0000000100000001 1 0 6; 0x0000000100000002 1 6 7; "
                          "0x0000000100000003 1 13 6; ");
}

TEST_F(ObjectStoreInsert, AnObjectWithoutDataHasNoFile) {
  Names dir;
  dir.objType = 2;
  dir.ll = "sub";
  // No data verb follows the insert, and the transaction still commits with a row.
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  ASSERT_EQ(send(objectstore_test::backIns(dir)), 0);
  ASSERT_EQ(endTxn(), std::make_pair(1, 0));
  auto l = look();
  ASSERT_EQ(l.objects.size(), 1u);
  EXPECT_FALSE(l.objects[0].hasData);
  EXPECT_TRUE(objectstore_test::dataFiles(dataDir).empty());
}

// Each transaction below inserts an object with data and must leave nothing.
TEST_F(ObjectStoreInsert, AFailedTransactionLeavesNoRowAndNoFile) {
  Names n;
  // Each variant changes one thing about a good insert, so its verdict has a single cause.
  Names elsewhere = n;
  elsewhere.fsId = 99;
  Names otherNode = n;
  otherNode.node = "BETA";
  Names noClass = n;
  noClass.className = "NOSUCH";
  Names delta = n;
  delta.objType = 9;
  Bytes truncated = objectstore_test::backIns(n);
  truncated[12] = 0x7F;  // the hl reference now reaches past the data area
  // The verdict is the vote and the reason returned by EndTxn: 1 with 0 for a commit, 2 with a
  // reason for an abort.
  const struct {
    const char* what;
    std::vector<Bytes> verbs;
    uint8_t clientVote;
    std::pair<int, int> verdict;
  } cases[] = {
      {"the client votes abort", {objectstore_test::backIns(n)}, 2, {2, 1}},
      {"a file space the node does not have",
       {objectstore_test::backIns(elsewhere), objectstore_test::backIns(n)}, 1, {2, 2}},
      {"a malformed insert", {truncated, objectstore_test::backIns(n)}, 1, {2, 43}},
      {"a node name not the session's", {objectstore_test::backInsNorm(otherNode)}, 1, {2, 1}},
      {"a class the policy set lacks", {objectstore_test::backInsNorm(noClass)}, 1, {2, 2}},
      {"data before any insert", {}, 1, {2, 43}},
      // Without --subfile-backup a delta is refused as a bad subfile token:
      // the client sends the file whole.
      {"a delta from a node not granted subfile backup", {objectstore_test::backIns(delta)}, 1,
       {2, 44}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(cuBeginTxn(sess.get()), 0);
    if (c.verbs.empty()) {
      ASSERT_EQ(send(objectstore_test::dataVerb("stray")), 0);
    }
    for (const Bytes& verb : c.verbs) {
      // Sending succeeds even for a verb the server refuses, as inserts and data get no reply of
      // their own; the refusal shows at EndTxn.
      ASSERT_EQ(send(verb), 0);
      ASSERT_EQ(send(objectstore_test::dataVerb("payload")), 0);
    }
    EXPECT_EQ(endTxn(c.clientVote), c.verdict);
    // Checked after each case, so that a leftover is blamed on the transaction that caused it.
    EXPECT_TRUE(look().objects.empty());
    EXPECT_TRUE(objectstore_test::dataFiles(dataDir).empty());
    EXPECT_TRUE(objectstore_test::entriesOf(dataDir + "/tmp").empty());
  }
  // The session goes on: the next transaction commits.
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  ASSERT_EQ(send(objectstore_test::backIns(n)), 0);
  EXPECT_EQ(endTxn(), std::make_pair(1, 0));
  EXPECT_EQ(look().objects.size(), 1u);
}

TEST_F(ObjectStoreInsert, ADroppedConnectionLeavesNoRowAndNoFile) {
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  ASSERT_EQ(send(objectstore_test::backIns(Names())), 0);
  // The pieces are left without an EndTxn, so the server holds an open object with data when the
  // connection goes.
  ASSERT_EQ(send(objectstore_test::dataVerb(std::string(100000, 'd').substr(0, 30000))), 0);
  ASSERT_EQ(send(objectstore_test::dataVerb("more")), 0);
  sess.reset();  // the connection goes without EndTxn
  // No reply marks the moment the server notices the drop, so the temporary directory is checked
  // before the rows and the files.
  EXPECT_TRUE(tmpEmptied());
  EXPECT_TRUE(look().objects.empty());
  EXPECT_TRUE(objectstore_test::dataFiles(dataDir).empty());
}

TEST_F(ObjectStoreInsert, AClientKeyIsStoredOpenedAndNeverShown) {
  Names n;
  // The block carries the key in the form a client sends it; what storedKey returns below must be
  // the plain key again.
  n.keyBlock = keyBlock("k3y-of-alice");
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  ASSERT_EQ(send(objectstore_test::backInsNormEnhanced(n)), 0);
  ASSERT_EQ(send(objectstore_test::dataVerb("secret data")), 0);
  ASSERT_EQ(endTxn(), std::make_pair(1, 0));
  auto l = look();
  ASSERT_EQ(l.objects.size(), 1u);
  EXPECT_TRUE(l.objects[0].hasKey);
  std::string key;
  ASSERT_EQ(l.store->storedKey(l.objects[0].objId, &key), server::kCatOk);
  EXPECT_EQ(key, "k3y-of-alice");
  std::string listed;
  ASSERT_EQ(command({"list-objects"}, "", &listed), 0);
  // Finding the key's mention first shows that the object was listed at all; without it the
  // absence of the key text would prove nothing.
  EXPECT_NE(listed.find("key=stored"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("k3y-of-alice"), std::string::npos) << listed;
  EXPECT_EQ(log().find("k3y-of-alice"), std::string::npos);
}

TEST_F(ObjectStoreInsert, AKeyBlockThatDoesNotOpenVotesAbort) {
  Names n;
  // Sixteen bytes that were not made with the session key. The insert is refused with 43, the same
  // reason as a malformed one.
  n.keyBlock = Bytes(16, 'z');
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  ASSERT_EQ(send(objectstore_test::archInsNorm(n, true)), 0);
  EXPECT_EQ(endTxn(), std::make_pair(2, 43));
  EXPECT_TRUE(look().objects.empty());
}

class ObjectStoreWithoutAuthentication : public ObjectStoreCase {
 protected:
  void SetUp() override {
    // Calls the base of ObjectStoreCase directly, because the server has to be started here with
    // authentication off. The remaining steps build the session and the file space that the
    // inserts refer to.
    serve_test::ServeCase::SetUp();
    if (HasFatalFailure()) return;
    registerNode("ALPHA", "Secret1");
    server = std::make_unique<serve_test::ServerProcess>(dataDir);
    ASSERT_TRUE(server->start({"--auth", "off"}));
    sess = open(*server);
    ASSERT_NE(sess, nullptr);
    ASSERT_EQ(signOn(sess.get(), "ALPHA"), 0);
    nfDate last;
    // The outcome of the sign-on is read before the next request goes out on the same session.
    ASSERT_EQ(cuGetAuthResult(sess.get(), &last), 0);
    ASSERT_EQ(cuFSAdd(sess.get(), "/data", "EXT4", nullptr, 0, '/', 819, 5000, 1000), 0);
  }
};

TEST_F(ObjectStoreWithoutAuthentication, AKeyThatCameInClearIsRefusedAndNotKept) {
  Names n;
  n.keyBlock = Bytes(4, static_cast<char>(0xA5)) + "abc";  // how a client sends it in clear
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  ASSERT_EQ(send(objectstore_test::backInsNormEnhanced(n)), 0);
  // Reason 1 here, not the 43 of a block that does not open.
  EXPECT_EQ(endTxn(), std::make_pair(2, 1));
  EXPECT_TRUE(look().objects.empty());
  // Without a key the same insert commits.
  n.keyBlock.clear();
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  ASSERT_EQ(send(objectstore_test::backInsNormEnhanced(n)), 0);
  EXPECT_EQ(endTxn(), std::make_pair(1, 0));
  EXPECT_EQ(look().objects.size(), 1u);
}

TEST_F(ObjectStoreInsert, ADeletedFileSpaceTakesItsObjectsAndTheirData) {
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  ASSERT_EQ(send(objectstore_test::backIns(Names())), 0);
  ASSERT_EQ(send(objectstore_test::dataVerb("b")), 0);
  // The same names go in once as a backup and once as an archive copy. They make two separate
  // objects, and deleting the file space has to take both.
  ASSERT_EQ(send(objectstore_test::archIns(Names())), 0);
  ASSERT_EQ(send(objectstore_test::dataVerb("a")), 0);
  ASSERT_EQ(endTxn(), std::make_pair(1, 0));
  ASSERT_EQ(look().objects.size(), 2u);
  ASSERT_EQ(cuFSDel(sess.get(), 1, 11), 0);
  EXPECT_TRUE(look().objects.empty());
  EXPECT_TRUE(objectstore_test::dataFiles(dataDir).empty());
}

TEST_F(ObjectStoreInsert, AnAgentStoresForAGrantedTargetAndNoOtherNode) {
  // An ASSERT inside the lambda leaves just the lambda; the wrapper turns its failure into one
  // that ends the test.
  ASSERT_NO_FATAL_FAILURE(whileStopped([&] {
    registerNode("TARGET", "Secret2");
    registerNode("GAMMA", "Secret3");
    ASSERT_EQ(command({"grant-proxy", "TARGET", "ALPHA"}), 0);
  }));
  {
    // The target needs a /data of its own, since the agent's insert is resolved among the target's
    // file spaces. Its session closes at the end of this block, before the agent acts.
    serve_test::SessionPtr target = signedOn(*server, "TARGET", "Secret2");
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(cuFSAdd(target.get(), "/data", "EXT4", nullptr, 0, '/', 819, 0, 0), 0);
  }
  Names forTarget;
  forTarget.node = "TARGET";
  // Before ProxyNodeBegin the target's name is refused.
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  ASSERT_EQ(send(objectstore_test::backInsNorm(forTarget)), 0);
  EXPECT_EQ(endTxn(), std::make_pair(2, 1));
  ASSERT_EQ(cuProxyNodeBegin(sess.get(), "TARGET"), 0);
  // The request gets a reply of its own, which must be read before the next transaction starts.
  ASSERT_EQ(cuGetProxyNodeOpResp(sess.get()), 0);
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  ASSERT_EQ(send(objectstore_test::backInsNorm(forTarget)), 0);
  ASSERT_EQ(send(objectstore_test::dataVerb("theirs")), 0);
  EXPECT_EQ(endTxn(), std::make_pair(1, 0));
  auto l = look();
  ASSERT_EQ(l.objects.size(), 1u);
  server::NodeRecord target;
  ASSERT_EQ(l.catalogue->findNode("TARGET", &target), server::kCatOk);
  // The object belongs to the target, not to ALPHA, whose session sent it.
  EXPECT_EQ(l.objects[0].nodeId, target.nodeId);
  // A third node's name stays refused while acting for the target.
  Names forGamma;
  forGamma.node = "GAMMA";
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  ASSERT_EQ(send(objectstore_test::backInsNorm(forGamma)), 0);
  EXPECT_EQ(endTxn(), std::make_pair(2, 1));
  // The one object left is the target's from before; the refused insert added nothing and took
  // nothing away.
  EXPECT_EQ(look().objects.size(), 1u);
}

}  // namespace
