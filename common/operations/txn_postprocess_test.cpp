/*
 * Drives transaction post-processing against a fake server and checks what reaches it and what is
 * posted to the status callback. A case makes a specification record whose starting count is the
 * argument of newInfo, attaches transactions to it, then sends or post-processes them. Results are
 * read from fake(), which keeps the server's side, and from rec, whose posts are compared as
 * "name:code". Ownership shapes the order of the steps: post-processing destroys a transaction's
 * pool, and the last transaction also frees the record, so a record is read only while its count
 * is above 0. The later fixtures add an object limit, replaceable image calls and a replaceable
 * journal daemon.
 */
#include "common/operations/txn_postprocess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/backup/journal_client.h"
#include "common/backup/journal_notify.h"
#include "common/core/memory_pool.h"
#include "common/files/client_corr_table.h"
#include "common/files/corr_table.h"
#include "common/operations/backup_controller.h"
#include "common/operations/txn_consumer_test_support.h"
#include "common/sources/image_object.h"
#include "common/sources/mail_front.h"
#include "common/sources/nas_object.h"

namespace {

using consumer_test::ConsumerCase;
using consumer_test::fake;
using consumer_test::newInfo;
using consumer_test::TxnBuilder;

class PostProcess : public ConsumerCase {
 protected:
  void SetUp() override {
    ConsumerCase::SetUp();
    make();
  }
  // A transaction of the backup specification, with one item.
  TxnBuilder& txnOf(funcSpecInfo_t* info, const char* name = "/a") {
    // Attaching does not raise the record's count, so a case must pass newInfo the number of
    // transactions it means to finish.
    TxnBuilder& t = txn();
    t.add(name);
    t.txn->info = info;
    return t;
  }
  // Post-processing destroys the pool: the builder must not.
  void postProcess(TxnBuilder& t, int rc) {
    EXPECT_EQ(tlPostProcessTxnSpec(consumer, t.txn, rc, nullptr), 0);
    t.pool = 0;
  }
};

// The count runs 3, 2, 1, 0. Code 140 is a success and leaves the record's code alone, 4 is stored
// as the first failure, and 12 arrives too late to replace it.
TEST_F(PostProcess, OnlyTheLastOfThreeTransactionsCompletesTheSpecification) {
  funcSpecInfo_t* info = newInfo(3);
  info->fsUpdateTimes = 1;
  TxnBuilder& a = txnOf(info);
  TxnBuilder& b = txnOf(info);
  TxnBuilder& c = txnOf(info);
  postProcess(a, 140);
  postProcess(b, 4);
  // The record may still be read here because one transaction is outstanding; after the third call
  // it is freed, so the remaining checks use only the recorders.
  EXPECT_EQ(info->txnCount, 1);
  EXPECT_EQ(info->rc, 4);
  EXPECT_EQ(rec.count(83), 0);
  EXPECT_TRUE(fake().dates.empty());
  postProcess(c, 12);
  // The first failure stays the backup specification's code.
  EXPECT_EQ(rec.of(83), std::vector<std::string>{":4"});
  EXPECT_TRUE(fake().dates.empty()) << "no date after a failed specification";
}

TEST_F(PostProcess, ASuccessfulSpecificationSendsItsDateAndItsDoneStatus) {
  struct Case {
    int fsUpdateTimes;
    int image;
    std::vector<std::string> dates;
  };
  // The flag decides the date that is sent: fsUpdateTimes gives "/fs:16", image gives "/fs:256",
  // and with neither set no date goes out. The done status is posted in all three cases.
  const Case cases[] = {{1, 0, {"/fs:16"}}, {0, 1, {"/fs:256"}}, {0, 0, {}}};
  for (const Case& c : cases) {
    // The cases share one fixture, so the recorders are emptied first; otherwise a case would also
    // see its predecessor's entries.
    fake().dates.clear();
    rec.posts.clear();
    funcSpecInfo_t* info = newInfo(1);
    info->fsUpdateTimes = c.fsUpdateTimes;
    info->image = c.image;
    TxnBuilder& t = txnOf(info);
    postProcess(t, 0);
    EXPECT_EQ(fake().dates, c.dates);
    EXPECT_EQ(rec.of(83), std::vector<std::string>{":0"});
  }
}

TEST_F(PostProcess, TheServerLearnsALocalFileSystemTypeThatDiffers) {
  corrSTable_t* table = new_CorrSTable("node", nullptr, 0, 0, nullptr, 0);
  ASSERT_NE(table, nullptr);
  char name[] = "/fs", type[] = "EXT4";
  fileSpaceInfo_t fs{};
  fs.fsName = name;
  fs.fsType = type;
  fs.fsID = 5;
  // The server's table says EXT4 for file space 5, the id the record's file specification carries
  // below; that entry is what the local type is compared with.
  ASSERT_EQ(ctAppendCorrItem(table->privData->memPool, table->privData->tableHandle, 1, &fs), 0);
  struct Case {
    const char* local;
    uint32_t longNameInfo;
    std::vector<std::string> updates;
  };
  // XFS against the table's EXT4 sends "/fs:XFS", and equal types send nothing. With longNameInfo
  // 2 or 4 the update is held back although the types differ. The second case needs the table
  // still to say EXT4 after the first case's update.
  const Case cases[] = {{"XFS", 0, {"/fs:XFS"}}, {"EXT4", 0, {}}, {"XFS", 2, {}}, {"XFS", 4, {}}};
  for (const Case& c : cases) {
    fake().types.clear();
    _CorrCInfo entry{};
    entry.fsType = const_cast<char*>(c.local);
    funcSpecInfo_t* info = newInfo(1);
    info->fsUpdateTimes = 1;
    info->srvCorrTable = table;
    // The record borrows this local entry, which is enough because the record is completed within
    // the same pass of the loop.
    info->fileSpec->corrEntry = &entry;
    info->fileSpec->fsID = 5;
    info->fileSpec->longNameInfo = c.longNameInfo;
    TxnBuilder& t = txnOf(info);
    postProcess(t, 0);
    EXPECT_EQ(fake().types, c.updates) << c.local << " " << c.longNameInfo;
  }
  // One table serves four records in turn, so completing a record must not free it; the test
  // deletes it once at the end.
  delete_CorrSTable(table);
}

TEST_F(PostProcess, SomeBackupTypesEndWithoutADoneStatus) {
  // The count goes from 1 to 0 here as well, so a missing 83 comes from the backup type and not
  // from a transaction still awaited.
  for (int type : {31, 32, 33, 35}) {
    rec.posts.clear();
    funcSpecInfo_t* info = newInfo(1);
    info->backupType = type;
    TxnBuilder& t = txnOf(info);
    postProcess(t, 0);
    EXPECT_EQ(rec.count(83), 0) << type;
  }
}

TEST_F(PostProcess, ARecordWithoutItsEyeCatcherIsLeftAlone) {
  funcSpecInfo_t* info = newInfo(1);
  info->eyeCatcher = 0;
  TxnBuilder& t = txnOf(info);
  // Called directly instead of through the helper, which would clear t.pool; the pool survives
  // this call and is needed for the second one.
  EXPECT_EQ(tlPostProcessTxnSpec(consumer, t.txn, 0, nullptr), 0);
  EXPECT_EQ(info->txnCount, 1);
  // A live pool not marked for wiping answers 0, while a destroyed one answers -1, so this also
  // proves that the pool exists.
  EXPECT_EQ(mpGetWipeOnDestroy(t.pool), 0) << "the pool is still there";
  EXPECT_EQ(rec.count(83), 0);
  // With the eye-catcher restored, the next call accepts the record and releases both the pool and
  // the record.
  info->eyeCatcher = kFuncSpecInfoEye;
  postProcess(t, 0);  // frees what the case made
}

// The session's key travels in the items' file specification copies; the
// pool goes zeroed.
const char kKey[] = "K3y-of-the-session-7f9e";
std::vector<std::string>& freedChunks() {
  static std::vector<std::string> chunks;
  return chunks;
}
// Copies the bytes at the moment the chunk is released, since they can't be read afterwards. The
// length is passed explicitly because a wiped chunk is full of zeros, which would end a C string
// at once.
void recordChunk(const void* chunk, size_t bytes) {
  freedChunks().emplace_back(static_cast<const char*>(chunk), bytes);
}

TEST_F(PostProcess, NoKeyByteSurvivesThePool) {
  funcSpecInfo_t* info = newInfo(2);
  TxnBuilder& t = txnOf(info);
  ASSERT_EQ(fmSetClientEncrKey(t.items()[0]->fileSpec, kKey), 0);
  // The copy is allocated from the transaction's pool, which puts key bytes into the memory whose
  // release is watched.
  fileSpec_t* copy = fmMPCopyFileSpec(t.pool, t.items()[0]->fileSpec);
  ASSERT_NE(copy, nullptr);
  // The helper sets t.pool to 0, so the handle is kept for the check that the pool is gone.
  const int pool = t.pool;
  freedChunks().clear();
  core::setPoolChunkFreeHook(recordChunk);
  postProcess(t, 0);
  core::setPoolChunkFreeHook(nullptr);
  EXPECT_EQ(mpGetWipeOnDestroy(pool), -1) << "the pool is gone";
  // Without this the loop below would pass on an empty list, having checked nothing.
  ASSERT_FALSE(freedChunks().empty());
  for (const std::string& chunk : freedChunks()) {
    // The head and the tail of the key are searched for separately, so a wipe that clears only
    // part of it is still noticed.
    EXPECT_EQ(chunk.find("K3y-of"), std::string::npos);
    EXPECT_EQ(chunk.find("session-7f9e"), std::string::npos);
  }
  info->txnCount = 0;  // the other transaction never comes: free the record
  TxnBuilder& last = txnOf(info);
  postProcess(last, 0);
}

TEST_F(PostProcess, FailedObjectsAreReportedExceptTheSettledAndKind36) {
  TxnBuilder& t = txn();
  struct Case {
    const char* name;
    int32_t action;
    uint32_t state;
    bool reported;
  };
  // The failed and go-first bits rule an item out just as the settled bit does, even beside
  // kItemToSend. Having been sent does not: "/sent" is reported. "/held" has the same state as
  // "/unsent" and is left out for its kind alone.
  const Case cases[] = {
      {"/unsent", 1, kItemToSend, true},
      {"/sent", 1, kItemToSend | kItemSentInTxn, true},
      {"/own", 1, kItemOwnTxn, true},
      {"/settled", 1, kItemSettled, false},
      {"/failed", 1, kItemFailed | kItemSentInTxn, false},
      {"/first", 1, kItemToSend | kItemGoFirst, false},
      {"/held", 36, kItemToSend, false},
  };
  for (const Case& c : cases) {
    TxnBlock* item = t.add(c.name, c.action);
    item->state = c.state;
  }
  // The posted code is the transaction's, not one of the item's own, so the first expected entry
  // is "/unsent:17".
  t.txn->rc = 17;
  tlReportFailedObjects(consumer, t.txn);
  std::vector<std::string> expected;
  for (const Case& c : cases)
    if (c.reported) expected.push_back(std::string(c.name) + ":17");
  EXPECT_EQ(rec.of(66), expected);
}

// A controller whose request calls are recorded and whose abort flag a case
// sets.
class RecordingController : public DccBackupController {
 public:
  // Keeps each change as "code:delta", so taking one away under code 6 reads "6:-1".
  int bacChangeReturnNum(baCtype_t code, int delta, const char*) override {
    changes.push_back(std::to_string(code) + ":" + std::to_string(delta));
    return 0;
  }
  // Requests other than the abort query answer 0, so a case varies just one thing.
  int bacBoolRequest(baCtype_t code) override { return code == bacGetAbort ? aborted : 0; }
  std::vector<std::string> changes;
  int aborted = 0;
};

TEST_F(PostProcess, TheControllerCountsTheSpecificationOnceAndItsAbortIsShown) {
  struct Case {
    int aborted;
    int kind;
    size_t dates;
    int checks;
  };
  // Both transactions succeed in both cases, so the abort flag alone makes the difference: the
  // done status has kind 8 without it and 32 with it, and an abort also suppresses the date and
  // the two checks.
  const Case cases[] = {{0, 8, 1, 2}, {1, 32, 0, 0}};
  for (const Case& c : cases) {
    fake().dates.clear();
    fake().checks = 0;
    rec.posts.clear();
    RecordingController controller;
    controller.aborted = c.aborted;
    funcSpecInfo_t* info = newInfo(2);
    info->fsUpdateTimes = 1;
    TxnBuilder& a = txnOf(info);
    TxnBuilder& b = txnOf(info);
    EXPECT_EQ(tlPostProcessTxnSpec(consumer, a.txn, 0, &controller), 0);
    a.pool = 0;
    // The first of the two transactions leaves the controller untouched; its count changes once
    // per specification, not once per transaction.
    EXPECT_TRUE(controller.changes.empty());
    EXPECT_EQ(tlPostProcessTxnSpec(consumer, b.txn, 0, &controller), 0);
    b.pool = 0;
    EXPECT_EQ(controller.changes, std::vector<std::string>{"6:-1"});
    // Asserted before the loop, which would otherwise pass without having looked at a single done
    // status.
    ASSERT_EQ(rec.count(83), 1);
    for (const auto& p : rec.posts) {
      if (p.code == 83) {
        EXPECT_EQ(p.kind, c.kind) << c.aborted;
      }
    }
    EXPECT_EQ(fake().dates.size(), c.dates) << c.aborted;
    EXPECT_EQ(fake().checks, c.checks) << c.aborted;
  }
}

// ---- Groups --------------------------------------------------------------------------

class Groups : public PostProcess {
 protected:
  void SetUp() override {
    PostProcess::SetUp();
    sess->sessFillSCBsignon(0, 0, 0, 0, 0, 0, 0, 256);  // the object limit (attribute 25)
  }
  // Gives the transaction n member ids counting up from 1000, and a group to assign them to. The
  // list and the ids live in the transaction's pool and go with it.
  void addIds(TxnBuilder& t, int n) {
    t.txn->objIdList = new_LinkedList(nullptr, t.pool);
    for (int i = 0; i < n; i++) {
      auto* id = static_cast<uint64_t*>(mpAlloc(t.pool, sizeof(uint64_t)));
      *id = 1000 + static_cast<uint64_t>(i);
      llInsertAtBottom(t.txn->objIdList, id);
    }
    t.txn->groupObjId = 77;
  }
};

TEST_F(Groups, MembersGoInBatchesThatFitTheServersObjectLimit) {
  funcSpecInfo_t* info = newInfo(1);
  TxnBuilder& t = txnOf(info);
  addIds(t, 600);
  tlSend(consumer, t.txn, nullptr);
  // 600 ids under a limit of 256 make two full batches and a rest of 600 - 512 = 88.
  EXPECT_EQ(fake().groupBatches, (std::vector<size_t>{256, 256, 88}));
  EXPECT_EQ(info->failCount, 0);
  EXPECT_EQ(t.txn->objIdList, nullptr);
  postProcess(t, t.txn->rc);
}

TEST_F(Groups, AVoteOtherThanCommitCountsAFailureAndEndsTheAssignment) {
  funcSpecInfo_t* info = newInfo(1);
  TxnBuilder& t = txnOf(info);
  addIds(t, 600);
  // The transaction's own EndTxn commits, then the batches: commit, abort.
  fake().ends = {{1, 0}, {1, 0}, {2, 0}};
  tlSend(consumer, t.txn, nullptr);
  // The second batch is recorded because it went out before its vote came back as abort; the
  // remaining 88 ids are not sent.
  EXPECT_EQ(fake().groupBatches, (std::vector<size_t>{256, 256}));
  // The failure is counted once for the batch, not once for each of its 256 ids.
  EXPECT_EQ(info->failCount, 1);
  EXPECT_EQ(rec.of(66), std::vector<std::string>{":1"});
  postProcess(t, t.txn->rc);
}

TEST_F(Groups, AGroupTransactionAppendsNothingHereAndCountsOnlyTheTemplatesSend) {
  funcSpecInfo_t* info = newInfo(1);
  TxnBuilder& t = txnOf(info, "/template");
  t.add("/m1");
  t.add("/m2");
  t.txn->groupFlag = 1;
  t.txn->groupCode[0] = 3;
  tlSend(consumer, t.txn, nullptr);
  EXPECT_EQ(t.txn->rc, 140);
  std::vector<TxnBlock*> items = t.items();
  // The two members added above are gone after the send, and as no scan opens on this platform
  // nothing takes their place; only the template is left.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->retries, 1);
  EXPECT_EQ(items[0]->state, kItemToSend | kItemSentInTxn);
  // The template is marked as sent and its retries go to 1, yet no object reaches the server and
  // no result is posted for it.
  EXPECT_TRUE(sendsAndEnds().empty());
  EXPECT_EQ(rec.count(65) + rec.count(66), 0);
  postProcess(t, 0);
}

// ---- Special sends -------------------------------------------------------------------

imageObject_t* fakeImage(Sess_o* sess, int* rc, int, char*, uint32_t) {
  *rc = 0;
  // The cases leave deleteImageObject null, so the real delete receives this object; it therefore
  // comes zeroed from the heap and not from the stack.
  auto* image =
      static_cast<imageObject_t*>(vltCalloc(1, sizeof(imageObject_t), __FILE__, __LINE__));
  image->sess = sess;
  return image;
}
// The replaceable calls are plain function pointers and can't carry state, so the answer is passed
// through a variable at namespace scope.
int imageAnswer = 0;
int imageSelective(imageObject_t*) { return imageAnswer; }

class SpecialSends : public PostProcess {
 protected:
  void TearDown() override {
    // The replacement outlasts a single test, so it is taken back here; otherwise later tests
    // would meet the fake image calls.
    operations::tlSetSpecialSendCalls(nullptr);
    PostProcess::TearDown();
  }
};

TEST_F(SpecialSends, AnImageSendAnswering41IsPassedOnNotPostProcessed) {
  operations::SpecialSendCalls calls{fakeImage, imageSelective, nullptr};
  operations::tlSetSpecialSendCalls(&calls);
  imageAnswer = 41;
  funcSpecInfo_t* info = newInfo(1);
  TxnBuilder& t = txnOf(info, "/image");
  t.items()[0]->action = 33;
  // 41 goes back to the caller and into both rc and reason, while the pool, the record and its
  // count stay as they were, which lets the same transaction be sent again below.
  EXPECT_EQ(tlImageSend(consumer, t.txn), 41);
  EXPECT_EQ(t.txn->rc, 41);
  EXPECT_EQ(t.txn->reason, 41);
  EXPECT_EQ(info->txnCount, 1) << "not post-processed";
  EXPECT_EQ(rec.count(71), 0);
  imageAnswer = 0;
  EXPECT_EQ(tlImageSend(consumer, t.txn), 0);
  // The successful send has post-processed the transaction itself and destroyed the pool, so the
  // builder must forget it by hand.
  t.pool = 0;
  EXPECT_EQ(rec.of(83), std::vector<std::string>{":0"});
}

// Stands for a failed creation: no object, with the reason handed back through rc.
imageObject_t* missingImage(Sess_o*, int* rc, int, char*, uint32_t) {
  *rc = kImagePluginMissing;
  return nullptr;
}

TEST_F(SpecialSends, AnImageObjectThatCannotBeMadeFailsTheItem) {
  operations::SpecialSendCalls calls{missingImage, nullptr, nullptr};
  operations::tlSetSpecialSendCalls(&calls);
  funcSpecInfo_t* info = newInfo(1);
  TxnBuilder& t = txnOf(info, "/image");
  t.items()[0]->action = 33;
  EXPECT_EQ(tlImageSend(consumer, t.txn), kImagePluginMissing);
  EXPECT_EQ(rec.of(66), std::vector<std::string>{"/image:" + std::to_string(kImagePluginMissing)});
  // A failed creation posts the item but leaves the transaction to its caller, so the test
  // completes it.
  postProcess(t, kImagePluginMissing);
}

TEST_F(SpecialSends, NasWithoutItsObjectPosts131) {
  funcSpecInfo_t* info = newInfo(1);
  TxnBuilder& t = txnOf(info, "/nas");
  // No plug-in object is attached, so the send posts 131 yet returns 0, and post-processing is
  // again left to the test.
  EXPECT_EQ(tlNasSend(consumer, t.txn), 0);
  EXPECT_EQ(rec.of(71), std::vector<std::string>{":131"});
  postProcess(t, 131);
}

// A mail-database transaction whose record names no database sends
// nothing and is post-processed with 0.
TEST_F(SpecialSends, AMailDatabaseTransactionWithoutNamesIsPostProcessedWith0) {
  funcSpecInfo_t* info = newInfo(1);
  TxnBuilder& t = txnOf(info, "/mail");
  vdmObject_t object{};
  t.txn->pluginObj = &object;
  EXPECT_EQ(tlVdmSend(consumer, t.txn), 0);
  t.pool = 0;
  EXPECT_EQ(rec.count(71), 0);
  EXPECT_EQ(rec.of(83), std::vector<std::string>{":0"});
  // Only the pointer's value is compared; the record it points to has been freed by now. The
  // object itself is a local of the test and may still be read.
  EXPECT_EQ(object.funcSpecInfo, info);
}

// Every named database is sent; one the plug-in cannot take is posted as a
// failure and the last result is the transaction's.
TEST_F(SpecialSends, EveryNamedMailDatabaseIsSent) {
  funcSpecInfo_t* info = newInfo(1);
  LinkedList_t* names = new_LinkedList(nullptr, 0);
  char first[] = "mail1", second[] = "mail2";
  names->InsertAtBottom(names, first);
  names->InsertAtBottom(names, second);
  // The record borrows the list: it is made outside the transaction's pool, holds local arrays,
  // and is deleted by the test after the record is gone.
  info->vdmNameList = names;
  TxnBuilder& t = txnOf(info, "/mail");
  vdmObject_t object{};  // no plug-in: every send answers 4004
  t.txn->pluginObj = &object;
  // The send returns 0 even though both databases fail; the failure shows in the posts and in the
  // done status.
  EXPECT_EQ(tlVdmSend(consumer, t.txn), 0);
  t.pool = 0;
  EXPECT_EQ(rec.of(71), (std::vector<std::string>{":4004", ":4004"}));
  EXPECT_EQ(rec.of(83), std::vector<std::string>{":4004"});
  delete_LinkedList(names);
}

// A NAS transaction hands its first item, record and callback to the NAS
// object, names the object's file system after the record's file space,
// and closes and deletes the object whatever the backup's result.
TEST_F(SpecialSends, ANasTransactionRunsTheBackupAndDeletesTheObject) {
  funcSpecInfo_t* info = newInfo(1);
  TxnBuilder& t = txnOf(info, "/nas");
  // Must come from the heap because the send deletes it, unlike the mail object, which the cases
  // above keep on the stack.
  auto* nas = static_cast<nasObject_t*>(vltCalloc(1, sizeof(nasObject_t), __FILE__, __LINE__));
  nas->fileSpec = fmNewFileSpec("", "", "");
  nas->session = consumer->priv->sess;
  t.txn->pluginObj = nas;  // no plug-in: the backup answers 4004
  EXPECT_EQ(tlNasSend(consumer, t.txn), 0);
  t.pool = 0;
  EXPECT_EQ(rec.of(71), std::vector<std::string>{":4004"});
  EXPECT_EQ(rec.of(83), std::vector<std::string>{":4004"});
}

TEST_F(SpecialSends, AnEmptyTransactionIsPostProcessedWith0) {
  funcSpecInfo_t* info = newInfo(1);
  // Uses txn() directly because txnOf would add an item, and the point here is a transaction with
  // none.
  TxnBuilder& t = txn();
  t.txn->info = info;
  // The caller gets 140 while post-processing runs with 0, so the done status below reads ":0".
  EXPECT_EQ(tlNasSend(consumer, t.txn), 140);
  t.pool = 0;
  EXPECT_EQ(rec.of(83), std::vector<std::string>{":0"});
}

}  // namespace

// ---- Journal notices -----------------------------------------------------------------

namespace journal {

char connection;  // stands for the daemon's connection
std::vector<std::string> notices;
int failFrom = 1000;  // the notice (from 0) from which the daemon fails

// A non-null answer counts as a connection; only the address matters, as the fakes here do not
// look behind it.
Comm_p* signon(Comm_p*) { return reinterpret_cast<Comm_p*>(&connection); }
int close(Comm_p*) { return 0; }
int notify(Comm_p*, const char*, const char*, const char* path, long, uint16_t, int flag, int) {
  notices.push_back(std::to_string(flag) + ":" + path);
  // The notice is already in the list when it is judged, so notice n sees a size of n + 1 and
  // fails when n >= failFrom. With 0 the very first one fails (1 > 0); 1000 is far more than a
  // case sends.
  return static_cast<int>(notices.size()) > failFrom ? 1 : 0;
}

}  // namespace journal

class Journal : public ConsumerCase {
 protected:
  void SetUp() override {
    ConsumerCase::SetUp();
    backup::jnlClientSeams seams{journal::signon, journal::close, nullptr};
    // Installed before make(), so that a sign-on from there onwards meets the fake daemon.
    backup::jnlSetClientSeams(&seams);
    backup::jnlSetNotifySeam(journal::notify);
    journal::notices.clear();
    journal::failFrom = 1000;
    make();
  }
  void TearDown() override {
    // The base is torn down while the fakes are still installed, so a connection closed on the way
    // out would reach the fake close and not the real one.
    ConsumerCase::TearDown();
    backup::jnlSetNotifySeam(nullptr);
    backup::jnlSetClientSeams(nullptr);
  }
};

TEST_F(Journal, CommittedObjectsAndTheSpecificationsEndAreNoticed) {
  funcSpecInfo_t* info = newInfo(1);
  info->fsUpdateTimes = 1;
  TxnBuilder& t = txn();
  t.txn->info = info;
  t.add("/a");
  t.add("/gone", 5);
  tlSend(consumer, t.txn, nullptr);
  ASSERT_EQ(t.txn->rc, 140);
  // Each committed object is noticed with flag 8 during the send itself, "/gone" with its
  // different action included, before any post-processing.
  EXPECT_EQ(journal::notices, (std::vector<std::string>{"8:/fs/dir/a", "8:/fs/dir/gone"}));
  journal::notices.clear();
  EXPECT_EQ(tlPostProcessTxnSpec(consumer, t.txn, t.txn->rc, nullptr), 0);
  t.pool = 0;
  // The end of the specification sends its own two notices, 6 and then 13, naming the file space
  // instead of an object.
  EXPECT_EQ(journal::notices, (std::vector<std::string>{"6:/fs", "13:/fs"}));
  ASSERT_EQ(rec.count(83), 1);
}

TEST_F(Journal, AFailingNoticeDropsTheConnectionAndTheBackupGoesOn) {
  journal::failFrom = 0;
  TxnBuilder& t = txn();
  t.add("/a");
  t.add("/b");
  tlSend(consumer, t.txn, nullptr);
  EXPECT_EQ(t.txn->rc, 140);
  // The notice for "/a" is recorded and then fails, and "/b" gets none. Both objects are still
  // posted as sent, so the journal's failure does not touch the transaction's result.
  EXPECT_EQ(journal::notices, std::vector<std::string>{"8:/fs/dir/a"});
  EXPECT_EQ(rec.count(65), 2);
}
