// The producer's batch rules: when a batch closes, which objects are
// rejected and how, the compression and encryption decisions, and the end
// of a batch.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/comm/crypto.h"
#include "common/operations/txn_postprocess.h"
#include "common/operations/txn_producer_test_support.h"

namespace {

using producer_test::ProducerCase;
using producer_test::Report;

// ---- Batch close -------------------------------------------------------------

// One object of a close case; a file's size estimate is its size plus 10
// (so estimates below 11 are 0).
struct Obj {
  // The cases fill these fields by position, so their order matters: {10, 0, 0, 5} is an object of
  // group 5, {10, 2} has long-name information and {10, 0, 1} is renamed.
  uint64_t estimate = 100;
  uint32_t longNameInfo = 0;
  uint32_t doRename = 0;
  uint32_t groupId = 0;
  const char* dest = "DISK";
  int action = 1;
};

// One producer's limits and objects, with the batches they should fall into.
struct CloseCase {
  const char* what;
  uint32_t byteLimit;
  uint16_t objLimit;
  uint16_t txnType;
  bool groupBatch;
  std::vector<Obj> objects;
  std::vector<int> shapes;  // item counts of the queued transactions after tlEnd
};

class ProducerClose : public ProducerCase {};

// The rules are tested before an object is added, so the object that breaks one opens the next
// batch. This also holds when the current batch is empty, which is where the leading 0 in some
// shapes comes from.
TEST_F(ProducerClose, EachRuleClosesTheBatchBeforeTheObjectThatBreaksIt) {
  // The object-limit rows fit one sum: items so far, plus renamed items, plus one if the new
  // object has a long name, closes the batch on reaching the limit. With limit 4, one renamed item
  // among two and a long name give 2 + 1 + 1 = 4, hence {2, 1}. With limit 1 a long name gives 0 +
  // 1 on an empty batch, hence {0, 1}. Bytes close only above the limit: 400 + 600 stays within
  // 1000, and 11 more does not.
  const std::vector<CloseCase> cases = {
      {"sum equal to the byte limit stays", 1000, 100, 2, false,
       {{400}, {600}, {11}}, {2, 1}},
      {"an object above the limit first travels alone after an empty transaction", 100, 100, 2,
       false, {{500}, {10}}, {0, 1, 1}},
      {"byte limit 0: each data item alone", 0, 100, 2, false, {{50}, {50}}, {0, 1, 1}},
      {"byte limit 0: items of size 0 share up to the object limit", 0, 2, 2, false,
       {{0, 0, 0, 0, "DISK", 9}, {0, 0, 0, 0, "DISK", 9}, {0, 0, 0, 0, "DISK", 9}}, {2, 1}},
      {"object limit 1: each item alone", 1000000, 1, 2, false, {{10}, {10}, {10}}, {1, 1, 1}},
      {"long name closes one item earlier", 1000000, 3, 2, false, {{10}, {10}, {10, 2}}, {2, 1}},
      {"without the long name three fit", 1000000, 3, 2, false, {{10}, {10}, {10}}, {3}},
      {"one more per renamed item", 1000000, 4, 1, false, {{10, 0, 1}, {10}, {10, 4}}, {2, 1}},
      {"long name with object limit 1 closes even an empty batch", 1000000, 1, 2, false,
       {{10, 2}}, {0, 1}},
      {"group change", 1000000, 100, 2, false, {{10, 0, 0, 5}, {10, 0, 0, 5}, {10, 0, 0, 6}},
       {2, 1}},
      {"destination change", 1000000, 100, 2, false, {{100}, {100, 0, 0, 0, "TAPE"}}, {1, 1}},
      {"destination names differ in case", 1000000, 100, 2, false, {{100}, {100, 0, 0, 0, "disk"}},
       {1, 1}},
      {"a group batch ignores both limits", 1, 1, 2, true, {{500}, {500}, {500}}, {3}},
  };
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Both limits are given when a producer is made, so every case needs a new one.
    makeProducer(c.byteLimit, c.objLimit);
    tlSetTxnType(prod, static_cast<uint8_t>(c.txnType));
    Attrib leader = fileAttr(0);
    if (c.groupBatch) {
      // Starting a group puts the batch under the group rule. Three objects of 500 then stay
      // together although both limits are 1.
      ASSERT_EQ(tlInitGroup(prod, 1, spec("/leader"), &leader, 1, "GRP", 0), 0);
    }
    // An object's destination is found through its class and that class's copy group, so each
    // object gets a copy of both. The vectors have their full size from the start, because the
    // pointers taken below would dangle if they grew.
    std::vector<S_copyGroup> groups(c.objects.size(), cg);
    std::vector<S_mclass> classes(c.objects.size(), mclass);
    for (size_t i = 0; i < c.objects.size(); ++i) {
      const Obj& o = c.objects[i];
      fileSpec_t* s = spec("/f" + std::to_string(i));
      s->longNameInfo = o.longNameInfo;
      s->doRename = o.doRename;
      s->groupObjId = {0, o.groupId};
      groups[i].destination = const_cast<char*>(o.dest);
      classes[i].backupCG = &groups[i];
      Attrib a = fileAttr(o.estimate);
      a.boundClass = &classes[i];
      ASSERT_EQ(tlBackObj(prod, o.action, nullptr, &a, s), 0);
    }
    EXPECT_EQ(shapesAfterEnd(), c.shapes);
    // The queued transactions are freed before the next case replaces the producer.
    drainAndFree();
  }
}

TEST_F(ProducerClose, TransactionsCarryTheBatchInOrderWithItsTotals) {
  tlSetTxnType(prod, 2);
  Attrib a = fileAttr(300);
  ASSERT_EQ(tlBackObj(prod, 1, nullptr, &a, spec("/one")), 0);
  ASSERT_EQ(tlBackObj(prod, 1, nullptr, &a, spec("/two")), 0);
  ASSERT_EQ(tlEnd(prod), 0);
  std::vector<txnSpec_t*> txns = take();
  ASSERT_EQ(txns.size(), 1u);
  txnSpec_t* t = txns[0];
  EXPECT_EQ(names(t), (std::vector<std::string>{"/fs/dir/one", "/fs/dir/two"}));
  // The total is the sum of the two estimates, 300 + 300.
  EXPECT_EQ(t->byteTotal, 600u);
  EXPECT_EQ(t->txnType, 2);
  EXPECT_EQ(t->vote, 1);
  EXPECT_EQ(t->info, &info);
  // The object limit the producer works with is handed on in the transaction.
  EXPECT_EQ(t->objLimit, 1000);
  // The destination comes from the first sized item, while the session
  // path (attribute 61) is 1.
  EXPECT_EQ(t->destInfo.valid, 1u);
  EXPECT_EQ(t->destInfo.mgmtClass, 7u);
  EXPECT_EQ(t->destInfo.copyGroup, 3u);
  EXPECT_EQ(t->destInfo.kind, 0u);
  TxnBlock* item = itemOf(t, 0);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->state, 1u);
  EXPECT_EQ(item->mountWait, 2);
  // The copy does not carry a connection over from the caller's file specification.
  EXPECT_EQ(item->fileSpec->connection, nullptr);
  // The item's file specification is a copy in the transaction's pool.
  EXPECT_NE(item->fileSpec, specs[0].get());
  EXPECT_EQ(item->fileSpec->memPool, t->pool);
  EXPECT_EQ(info.txnCount, 1);
  // Ending a batch is not the end of the backup specification, so the last flag stays 0 here.
  EXPECT_EQ(info.lastTxn, 0);
}

// ---- ProducerRejections --------------------------------------------------------------

struct RejectCase {
  // The rows are filled by position. An empty user stands for a session without a user name, and
  // expected uses the same coding as the return value of run.
  const char* what;
  uint16_t txnType;
  int action;
  int32_t backupType;
  const char* user;
  bool ownedBySelf;
  int inclExcl;
  bool withClass;
  bool withBackupGroup;
  uint32_t copyGroupNumber;
  uint16_t placementAndFs;  // 0 ordinary; 1 placement 5 on file-system code 7
  int expected;             // the reported code; 0 accepted; -1 skipped silently
};

// The fixture sends one object through a new producer and reads the verdict from two places: the
// failure reports (code 66) and the number of items in the open batch.
class ProducerRejections : public ProducerCase {
 protected:
  // 0 accepted, the reported rc, or -1 when neither happened.
  int run(const RejectCase& c) {
    makeProducer(1000000, 1000);
    // Reports of the previous case are dropped, so the single report checked below belongs to this
    // object.
    rec.reports.clear();
    tlSetTxnType(prod, static_cast<uint8_t>(c.txnType));
    info.backupType = c.backupType;
    sess->sessSetString(producer_test::kAttrUser, c.user);
    Attrib a = c.action == 2 ? dirAttr() : fileAttr(100);
    a.dep.uid = c.ownedBySelf ? static_cast<uint32_t>(getuid()) : 4242;
    // Should the tests run under uid 4242, the object would belong to the process after all.
    // Adding one keeps it foreign.
    if (a.dep.uid == static_cast<uint32_t>(getuid()) && !c.ownedBySelf) a.dep.uid += 1;
    a.inclExcl = c.inclExcl;
    // Zero initialisation leaves the backup copy group null. With just the archive group set, this
    // is a class that exists but cannot take a backup.
    static S_mclass noBackup{};
    noBackup.archiveCG = &archCg;
    a.boundClass = c.withClass ? (c.withBackupGroup ? &mclass : &noBackup) : nullptr;
    a.copyGroup = c.copyGroupNumber;
    if (c.placementAndFs == 1) {
      // The kind sits in the low bits of the type and the placement starts at bit 3, so 5 << 3
      // adds 40 to the file kind.
      a.type = kAttrKindFile | (5 << 3);
      a.fs = 7;
    }
    fileSpec_t* s = spec("/obj");
    // Type 3 goes through the archive call and the other types through the backup call. The action
    // in the row is used only by the latter; the archive rows are sent with 29.
    int rc = c.txnType == 3 ? tlArchFile(prod, 29, nullptr, &a, nullptr, "desc", s)
                            : tlBackObj(prod, c.action, nullptr, &a, s);
    // A rejection does not show in the return value, because the callback answers that the work
    // goes on. The code has to be read from the report.
    EXPECT_EQ(rc, 0);
    std::vector<Report> failed = reportsOf(66);
    if (!failed.empty()) {
      EXPECT_EQ(failed.size(), 1u);
      EXPECT_EQ(failed[0].info, &info) << "the record travels in bytesSent";
      EXPECT_EQ(failed[0].name, "/fs/dir/obj");
      // A rejected object must not count as an item, even though its list entry may stay behind
      // for reuse.
      EXPECT_EQ(prod->priv->txnListCount, 0);
      return failed[0].rc;
    }
    // Without a report, an item in the batch means accepted. Neither report nor item is the silent
    // skip.
    return prod->priv->txnListCount == 1 ? 0 : -1;
  }
};

TEST_F(ProducerRejections, EachReasonIsReportedWithItsCode) {
  // Several rows differ from a neighbour in one respect only. Type 44 silences the exclusion of a
  // file but not of a directory. A foreign owner matters only when the session has a user, and
  // placement 5 on code 7 lifts that rule. Exclusion is checked for selective and archive work but
  // not for incremental, and the expiry action 5 passes without a class.
  const std::vector<RejectCase> cases = {
      {"selective, excluded", 2, 1, 2, "", true, 0, true, true, 3, 0, 185},
      {"selective, excluded under backup type 44 is skipped silently", 2, 1, 44, "", true, 0, true,
       true, 3, 0, -1},
      {"selective directory excluded under type 44 is still reported", 2, 2, 44, "", true, 0,
       true, true, 3, 0, 185},
      {"selective, no class", 2, 1, 2, "", true, 1, false, false, 3, 0, 184},
      {"selective, class without backup copy group", 2, 1, 2, "", true, 1, true, false, 3, 0, 184},
      {"selective, another owner than the session's user", 2, 1, 2, "alice", false, 1, true, true,
       3, 0, 175},
      {"selective, the process's own object", 2, 1, 2, "alice", true, 1, true, true, 3, 0, 0},
      {"selective, placement 5 on code 7", 2, 1, 2, "alice", false, 1, true, true, 3, 1, 0},
      {"selective, no session user", 2, 1, 2, "", false, 1, true, true, 3, 0, 0},
      {"incremental, no class", 1, 1, 2, "", true, 1, false, false, 3, 0, 184},
      {"incremental, excluded is not this rule's business", 1, 1, 2, "", true, 0, true, true, 3, 0,
       0},
      {"incremental expiry needs no class", 1, 5, 2, "", true, 1, false, false, 3, 0, 0},
      {"archive, no archive copy group", 3, 29, 2, "", true, 1, true, true, 0, 0, 186},
      {"archive, excluded", 3, 29, 2, "", true, 0, true, true, 3, 0, 185},
      {"archive, accepted", 3, 29, 2, "", true, 1, true, true, 3, 0, 0},
  };
  for (const RejectCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(c), c.expected);
    drainAndFree();
  }
}

TEST_F(ProducerRejections, GoingOnReusesTheEntryOfTheRejectedObject) {
  tlSetTxnType(prod, 2);
  Attrib bad = fileAttr(100);
  bad.inclExcl = 0;
  Attrib good = fileAttr(100);
  ASSERT_EQ(tlBackObj(prod, 1, nullptr, &bad, spec("/bad")), 0);
  ASSERT_EQ(tlBackObj(prod, 1, nullptr, &good, spec("/good")), 0);
  // The rejected object left its entry in the list and the accepted one took it over. An append
  // would have made this 2.
  EXPECT_EQ(prod->priv->itemList->GetNumItems(prod->priv->itemList), 1u);
  // This rejection comes last, so no later object reuses its entry and tlEnd has to cut it off.
  ASSERT_EQ(tlBackObj(prod, 1, nullptr, &bad, spec("/bad2")), 0);
  ASSERT_EQ(tlEnd(prod), 0);
  std::vector<txnSpec_t*> txns = take();
  ASSERT_EQ(txns.size(), 1u);
  // The rejected last object's entry does not travel.
  EXPECT_EQ(names(txns[0]), (std::vector<std::string>{"/fs/dir/good"}));
  EXPECT_EQ(txns[0]->txnList->GetNumItems(txns[0]->txnList), 1u);
  // Neither rejected object adds its 100 bytes to the total.
  EXPECT_EQ(txns[0]->byteTotal, 100u);
}

TEST_F(ProducerRejections, AnotherAnswerAbortsTheBatchAndIsReturned) {
  tlSetTxnType(prod, 2);
  Attrib good = fileAttr(100);
  ASSERT_EQ(tlBackObj(prod, 1, nullptr, &good, spec("/good")), 0);
  // From here the callback answers with something other than going on. The value is arbitrary and
  // only has to come back from tlBackObj.
  rec.answer = 7;
  Attrib bad = fileAttr(100);
  bad.boundClass = nullptr;
  EXPECT_EQ(tlBackObj(prod, 1, nullptr, &bad, spec("/bad")), 7);
  // The abort takes the whole batch, including /good which had been accepted. The pool is gone,
  // the totals are zero and nothing was queued.
  EXPECT_EQ(prod->priv->pool, -1);
  EXPECT_EQ(prod->priv->txnListCount, 0);
  EXPECT_EQ(prod->priv->byteTotal, 0u);
  EXPECT_TRUE(take().empty());
}

// ---- Compression -------------------------------------------------------------

struct CompressCase {
  // The rows combine the server's setting, the client option, the size and two vetoes. In
  // expected, 2 means compression is requested and 0 means it is not.
  const char* what;
  uint8_t attr20;
  int compressionOption;
  uint64_t estimate;
  uint16_t verdict13;
  bool osCompressed;
  uint8_t expected;
};

class ProducerCompression : public ProducerCase {};

// The threshold is exclusive: 1025 is compressed and 1024 is not. The client option counts only
// when the server's setting is 3; with 1 the object is compressed although the option is 0, and
// with 2 it is not although the option is 1.
TEST_F(ProducerCompression, RequestedOnlyAboveTheThresholdAndWhenNothingForbidsIt) {
  const std::vector<CompressCase> cases = {
      {"above 1,024 bytes", 1, 0, 1025, 0, false, 2},
      {"exactly 1,024 bytes", 1, 0, 1024, 0, false, 0},
      {"excluded from compression", 1, 0, 5000, 2, false, 0},
      {"included by a statement", 1, 0, 5000, 1, false, 2},
      {"the file system compresses", 1, 0, 5000, 0, true, 0},
      {"server leaves it to the client, option on", 3, 1, 5000, 0, false, 2},
      {"server leaves it to the client, option off", 3, 0, 5000, 0, false, 0},
      {"server forbids it", 2, 1, 5000, 0, false, 0},
  };
  for (const CompressCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The session and the option are set before the producer is made, so the result does not
    // depend on when it reads them.
    producer_test::setServerCompression(sess.get(), c.attr20);
    options.compression = c.compressionOption;
    makeProducer(1000000, 1000);
    producer_test::world().osCompressed = c.osCompressed;
    producer_test::world().verdicts.clear();
    // A row with verdict 0 adds no entry, which stands for a file that no statement names. The map
    // was cleared above, so a verdict from an earlier row cannot carry over.
    if (c.verdict13 != 0) producer_test::world().verdicts[{"/fs/dir/c", 13}] = c.verdict13;
    Attrib a = fileAttr(c.estimate);
    ASSERT_EQ(tlBackObj(prod, 1, nullptr, &a, spec("/c")), 0);
    ASSERT_EQ(tlEnd(prod), 0);
    std::vector<txnSpec_t*> txns = take();
    ASSERT_EQ(txns.size(), 1u);
    EXPECT_EQ(itemOf(txns[0], 0)->compress, c.expected);
    drainAndFree();
  }
}

TEST_F(ProducerCompression, ActionsWithoutDataNeverCompress) {
  // 5000 is well above the threshold, so the size cannot be the reason for the missing
  // compression.
  Attrib a = fileAttr(5000);
  ASSERT_EQ(tlArchDel(prod, spec("/del"), &a, 11), 0);
  ASSERT_EQ(tlBackRebind(prod, spec("/rebind"), &a, 4), 0);
  ASSERT_EQ(tlMigrDel(prod, spec("/migr"), &a), 0);
  ASSERT_EQ(tlEnd(prod), 0);
  std::vector<txnSpec_t*> txns = take();
  ASSERT_EQ(txns.size(), 1u);
  ASSERT_EQ(txns[0]->txnListCount, 3);
  // Sorted by name at the end: del, migr, rebind.
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(itemOf(txns[0], i)->compress, 0) << i;
  // Each call leaves its own argument in its item: the object id 11 of the deletion and the 4 of
  // the rebind.
  EXPECT_EQ(itemOf(txns[0], 0)->objId, 11u);
  EXPECT_EQ(itemOf(txns[0], 1)->mountWait, 2);
  EXPECT_EQ(itemOf(txns[0], 2)->rebindArg, 4u);
}

TEST_F(ProducerCompression, ADirectorysSharedStaticBecomesSharedDynamic) {
  // The backup copy group, shared by the directory and the file, asks for 2. The directory is
  // expected with 3 while the file keeps 2, so the change depends on the kind of object and not on
  // the group.
  cg.copySerial = 2;
  Attrib d = dirAttr();
  Attrib f = fileAttr(100);
  ASSERT_EQ(tlBackObj(prod, 2, nullptr, &d, spec("/sub")), 0);
  ASSERT_EQ(tlBackObj(prod, 1, nullptr, &f, spec("/file")), 0);
  Attrib ar = fileAttr(100);
  ASSERT_EQ(tlArchFile(prod, 29, nullptr, &ar, nullptr, "d", spec("/arch")), 0);
  ASSERT_EQ(tlEnd(prod), 0);
  std::vector<txnSpec_t*> txns = take();
  // The archive item has another destination, so it travels apart.
  ASSERT_EQ(txns.size(), 2u);
  EXPECT_EQ(itemOf(txns[0], 0)->serialization, 3);
  EXPECT_EQ(itemOf(txns[0], 1)->serialization, 2);
  // The archive item's value comes from the archive copy group, so setting the backup group's to 2
  // does not affect it.
  EXPECT_EQ(itemOf(txns[1], 0)->serialization, 4);
  EXPECT_STREQ(itemOf(txns[1], 0)->description, "d");
}

// ---- Encryption --------------------------------------------------------------

class ProducerEncryption : public ProducerCase {
 protected:
  void SetUp() override {
    ProducerCase::SetUp();
    // Verdict 1 for check 12 includes /secret for encryption. Without it the tests below would get
    // kind 0 whatever key is chosen.
    producer_test::world().verdicts[{"/fs/dir/secret", 12}] = 1;
    sess->sessSetString(producer_test::kAttrSessionKey, "session-key-bytes");
  }
  // The item's encryption kind after a backup of /secret, or the rejection
  // code with a negative sign.
  int back(TxnBlock** item = nullptr) {
    // The reports are cleared on each call, so callers can ask afterwards what this one backup
    // reported, for instance whether it prompted.
    rec.reports.clear();
    Attrib a = fileAttr(100);
    EXPECT_EQ(tlBackObj(prod, 1, nullptr, &a, spec("/secret")), 0);
    std::vector<Report> failed = reportsOf(66);
    if (!failed.empty()) return -failed[0].rc;
    // The item is looked up by the count and not by the list's end, since a rejected object can
    // leave an unused entry behind the last accepted one. The pointer handed out belongs to the
    // open batch.
    TxnBlock* it = static_cast<TxnBlock*>(
        prod->priv->itemList->GetItemAt(prod->priv->itemList, prod->priv->txnListCount - 1)->data);
    if (item != nullptr) *item = it;
    return it->encrType;
  }
  // Bit 2 of the support map decides which kind the tests expect when encryption type 1 is asked
  // for. Where it is missing the producer falls back to the other cipher, and the tests still
  // pass.
  bool aes() const { return (getEncryptionSupportMap() & 2) != 0; }
};

TEST_F(ProducerEncryption, TheSessionsKeyNeedsFunction40) {
  options.encryptKey = 2;
  producer_test::setFuncBits(sess.get(), {9, 18});
  // Without function 40 the object is rejected with 996; it is not backed up unencrypted.
  EXPECT_EQ(back(), -996);
  producer_test::setFuncBits(sess.get(), {9, 18, 40});
  TxnBlock* item = nullptr;
  // Here the kind is 0xC1, while the user's key gives 0x81: the bit 0x40 marks the session's key.
  // The low bits are 1, or 2 for AES.
  EXPECT_EQ(back(&item), 0xC1);
  EXPECT_STREQ(item->fileSpec->clientEncrKey, "session-key-bytes");
  options.encryptionType = 1;
  EXPECT_EQ(back(), aes() ? 0xC2 : 0xC1);
}

// Encryption needs an explicit include. An exclude (2) and no statement (0) both leave the item
// plain, and a file system that encrypts by itself overrides even an include.
TEST_F(ProducerEncryption, UnlessIncludedOrWhenTheFileSystemEncryptsNothingIsEncrypted) {
  options.encryptKey = 2;
  producer_test::world().verdicts[{"/fs/dir/secret", 12}] = 2;
  EXPECT_EQ(back(), 0);
  producer_test::world().verdicts[{"/fs/dir/secret", 12}] = 0;
  EXPECT_EQ(back(), 0);
  producer_test::world().verdicts[{"/fs/dir/secret", 12}] = 1;
  producer_test::world().osEncrypted = true;
  EXPECT_EQ(back(), 0);
}

TEST_F(ProducerEncryption, TheUsersKeyFollowsThePasswordRules) {
  options.encryptKey = 0;
  producer_test::world().canUse = 0;
  // Not being allowed to use a key is a rejection with a code of its own, apart from having no
  // key.
  EXPECT_EQ(back(), -4582);
  producer_test::world().canUse = 1;
  producer_test::world().stored = 0;
  EXPECT_EQ(back(), -168) << "no key and no stored password";

  // The prompt (84) answered with a key: it joins the ring and is used.
  producer_test::world().stored = 1;
  rec.keyText = "typed-key";
  rec.keyAnswer = 0;
  TxnBlock* item = nullptr;
  EXPECT_EQ(back(&item), 0x81);
  ASSERT_NE(item->key, nullptr);
  EXPECT_STREQ(static_cast<const char*>(item->key), "typed-key");
  EXPECT_EQ(reportsOf(84).size(), 1u);

  // Now the ring has a key: no prompt.
  rec.keyText = nullptr;
  options.encryptionType = 1;
  // The key typed before is found in the ring. Since keyText is now null, a prompt could not have
  // supplied one.
  EXPECT_EQ(back(&item), aes() ? 0x82 : 0x81);
  EXPECT_TRUE(reportsOf(84).empty());
}

TEST_F(ProducerEncryption, APromptThatIsRefusedOrEmptyRejectsTheObject) {
  producer_test::world().stored = 1;
  rec.keyAnswer = 9;
  // A non-zero answer to the prompt becomes the code with which the object is rejected.
  EXPECT_EQ(back(), -9);
  // An empty key is no key.
  rec.keyAnswer = 0;
  rec.keyText = "";
  // The prompt itself succeeded here, so the rejection has a different code from a refusal.
  EXPECT_EQ(back(), -4581);
}

// The session's key reaches the batch pool's copies; the pool is marked, so
// destroying it leaves no byte of the key behind.
class ProducerKeyWipe : public ProducerCase {
 protected:
  // The hook is a plain function without a context argument, so what it sees is collected in a
  // static list that outlives a single test.
  static std::vector<std::vector<uint8_t>>& freed() {
    static std::vector<std::vector<uint8_t>> chunks;
    return chunks;
  }
  static void hook(const void* chunk, size_t bytes) {
    auto* b = static_cast<const uint8_t*>(chunk);
    // The bytes are copied at once, because the chunk is released after the hook returns.
    freed().emplace_back(b, b + bytes);
  }
  static bool contains(const std::vector<uint8_t>& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
  }
  void backUpEncrypted() {
    options.encryptKey = 2;
    producer_test::world().verdicts[{"/fs/dir/secret", 12}] = 1;
    sess->sessSetString(producer_test::kAttrSessionKey, kKey);
    Attrib a = fileAttr(100);
    ASSERT_EQ(tlBackObj(prod, 1, nullptr, &a, spec("/secret")), 0);
    ASSERT_EQ(prod->priv->txnListCount, 1);
    // The key is in the pool before it goes.
    bool inPool = false;
    // This is the control for the later search. Unless the key is found in the used part of a
    // chunk now, its absence after the pool is destroyed would prove nothing.
    for (const core::PoolChunkState& c : core::poolChunks(prod->priv->pool)) {
      std::vector<uint8_t> bytes(static_cast<const uint8_t*>(c.data),
                                 static_cast<const uint8_t*>(c.data) + c.used);
      inPool = inPool || contains(bytes, kKey);
    }
    ASSERT_TRUE(inPool);
    // Old chunks are dropped and the hook is set last, so the list holds just what is freed from
    // here on.
    freed().clear();
    core::setPoolChunkFreeHook(hook);
  }
  void expectNoKeyByteSurvives() {
    core::setPoolChunkFreeHook(nullptr);
    // With no chunk recorded the loop below would pass without checking anything.
    ASSERT_FALSE(freed().empty());
    for (const std::vector<uint8_t>& chunk : freed()) {
      EXPECT_FALSE(contains(chunk, kKey));
      // A piece from the middle of the key, to catch a wipe that overwrites only one end of it and
      // so hides the full text.
      EXPECT_FALSE(contains(chunk, "y-byt"));
    }
  }
  static constexpr const char* kKey = "session-key-bytes";
};

TEST_F(ProducerKeyWipe, AbortZeroesThePool) {
  backUpEncrypted();
  tlAbort(prod);
  expectNoKeyByteSurvives();
}

TEST_F(ProducerKeyWipe, DestroyingThePoolZeroesIt) {
  backUpEncrypted();
  tlDestroyMP(prod);
  expectNoKeyByteSurvives();
}

TEST_F(ProducerKeyWipe, TheConsumersPostProcessingZeroesTheQueuedPool) {
  backUpEncrypted();
  // The hook is off while the batch is queued, so that chunks freed on the way do not mix with
  // those of the transaction's pool.
  core::setPoolChunkFreeHook(nullptr);
  ASSERT_EQ(tlEnd(prod), 0);
  std::vector<txnSpec_t*> txns = take();
  ASSERT_EQ(txns.size(), 1u);
  // The wipe mark belongs to the pool and moves with it into the queue, so the consumer needs no
  // knowledge of the key.
  EXPECT_EQ(mpGetWipeOnDestroy(txns[0]->pool), 1);
  freed().clear();
  core::setPoolChunkFreeHook(hook);
  // The consumer's post-processing is what releases a sent transaction.
  taken.clear();
  // This destroys the pool. The transaction was taken off the fixture's list before, so that it is
  // not released a second time.
  EXPECT_EQ(tlPostProcessTxnSpec(nullptr, txns[0], 0, nullptr), 0);
  expectNoKeyByteSurvives();
}

// ---- ProducerEnding a batch ----------------------------------------------------------

class ProducerEnding : public ProducerCase {};

// /FILE arrives last and replaces /File, which is reported with code 101. The sort ignores case as
// well: by byte value FILE would come before alpha, but here it stands between alpha and zeta.
TEST_F(ProducerEnding, OfTwoNamesEqualButForCaseTheLaterStays) {
  const char* order[] = {"/File", "/zeta", "/alpha", "/FILE"};
  Attrib a = fileAttr(10);
  for (const char* n : order) {
    fileSpec_t* s = spec(n);
    // Case handling is a property of each file specification, so it is cleared on every one of
    // them.
    s->bIsFSCaseSensitive = 0;
    ASSERT_EQ(tlBackObj(prod, 1, nullptr, &a, s), 0);
  }
  ASSERT_EQ(tlEnd(prod), 0);
  std::vector<txnSpec_t*> txns = take();
  ASSERT_EQ(txns.size(), 1u);
  EXPECT_EQ(names(txns[0]),
            (std::vector<std::string>{"/fs/dir/alpha", "/fs/dir/FILE", "/fs/dir/zeta"}));
  std::vector<Report> removed = reportsOf(101);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].name, "/fs/dir/File");
}

TEST_F(ProducerEnding, ACaseSensitiveFileSystemKeepsBoth) {
  Attrib a = fileAttr(10);
  ASSERT_EQ(tlBackObj(prod, 1, nullptr, &a, spec("/File")), 0);
  // The same two names as above, but with the flag left as the fixture sets it, so neither entry
  // is removed.
  ASSERT_EQ(tlBackObj(prod, 1, nullptr, &a, spec("/FILE")), 0);
  ASSERT_EQ(tlEnd(prod), 0);
  std::vector<txnSpec_t*> txns = take();
  ASSERT_EQ(txns.size(), 1u);
  EXPECT_EQ(txns[0]->txnListCount, 2);
  EXPECT_TRUE(reportsOf(101).empty());
}

TEST_F(ProducerEnding, WithThePoolGoneNothingHappensAndAnEmptyBatchIsStillQueued) {
  ASSERT_EQ(tlEnd(prod), 0);
  std::vector<txnSpec_t*> txns = take();
  ASSERT_EQ(txns.size(), 1u);
  EXPECT_EQ(txns[0]->txnListCount, 0);
  // An empty batch that still has its pool was queued above. Without the pool tlEnd returns 0 and
  // queues nothing, so it may be called after the pool has been destroyed.
  tlDestroyMP(prod);
  EXPECT_EQ(tlEnd(prod), 0);
  EXPECT_TRUE(take().empty());
}

// Directories stand first and last with a file between them, so the removal has to work at both
// ends of the list. Each one is reported with code 101, in the order of the list.
TEST_F(ProducerEnding, DirectoryEntriesAreReportedAndRemoved) {
  Attrib d = dirAttr();
  Attrib f = fileAttr(10);
  ASSERT_EQ(tlBackObj(prod, 2, nullptr, &d, spec("/d1")), 0);
  ASSERT_EQ(tlBackObj(prod, 1, nullptr, &f, spec("/f")), 0);
  ASSERT_EQ(tlBackObj(prod, 2, nullptr, &d, spec("/d2")), 0);
  EXPECT_EQ(tlRemoveDirEntries(prod), 0);
  // The count follows the removal, so tlEnd sends just the file.
  EXPECT_EQ(prod->priv->txnListCount, 1);
  std::vector<Report> removed = reportsOf(101);
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed[0].name, "/fs/dir/d1");
  EXPECT_EQ(removed[1].name, "/fs/dir/d2");
  ASSERT_EQ(tlEnd(prod), 0);
  std::vector<txnSpec_t*> txns = take();
  ASSERT_EQ(txns.size(), 1u);
  EXPECT_EQ(names(txns[0]), (std::vector<std::string>{"/fs/dir/f"}));
}

// ---- Other object operations -------------------------------------------------

class ProducerOperations : public ProducerCase {};

// With action 21 an object is queued by the call itself. No tlEnd is needed, and two objects give
// two transactions although the limits would allow one.
TEST_F(ProducerOperations, EachMigratedObjectIsATransactionOfItsOwn) {
  tlSetTxnType(prod, 6);
  mclass.migDest = const_cast<char*>("MIGPOOL");
  Attrib a = fileAttr(100);
  // Starts at -1 so that the 0 expected below must have been written by the call.
  int reject = -1;
  ASSERT_EQ(tlMigrObj(prod, 21, spec("/m1"), &a, 0, &reject), 0);
  EXPECT_EQ(reject, 0);
  ASSERT_EQ(tlMigrObj(prod, 21, spec("/m2"), &a, 0, &reject), 0);
  mclass.spaceMgTech = 3;
  ASSERT_EQ(tlMigrObj(prod, 21, spec("/m3"), &a, 0, &reject), 0);
  // The refusal comes back through the out-parameter while the call returns 0, and no transaction
  // is queued for /m3.
  EXPECT_EQ(reject, 191);
  std::vector<txnSpec_t*> txns = take();
  ASSERT_EQ(txns.size(), 2u);
  EXPECT_EQ(names(txns[0]), (std::vector<std::string>{"/fs/dir/m1"}));
  EXPECT_EQ(names(txns[1]), (std::vector<std::string>{"/fs/dir/m2"}));
  EXPECT_EQ(txns[0]->byteTotal, 100u);
}

// The code is a field of four bytes without a terminator: ABCDEFGHIJ is cut to ABCD, and AB is
// filled up with zeros. It is compared with memcmp for that reason.
TEST_F(ProducerOperations, AGroupCodeKeepsToItsFourBytes) {
  Attrib leader = fileAttr(0);
  ASSERT_EQ(tlInitGroup(prod, 1, spec("/l"), &leader, 0, "ABCDEFGHIJ", 5), 0);
  ASSERT_EQ(tlEnd(prod), 0);
  ASSERT_EQ(tlInitGroup(prod, 1, spec("/l"), &leader, 0, "AB", 5), 0);
  ASSERT_EQ(tlEnd(prod), 0);
  std::vector<txnSpec_t*> txns = take();
  ASSERT_EQ(txns.size(), 2u);
  EXPECT_EQ(std::memcmp(txns[0]->groupCode, "ABCD", 4), 0);
  EXPECT_EQ(std::memcmp(txns[1]->groupCode, "AB\0\0", 4), 0);
  EXPECT_EQ(txns[0]->groupType, 1);
  EXPECT_EQ(txns[0]->initArg, 5);
}

TEST_F(ProducerOperations, AGroupMembersDirectoryTakesTheLeadersClass) {
  fileSpecPtr own(fmNewFileSpec("/fs", "", ""));
  info.fileSpec = own.get();
  fileSpec_t* leaderSpec = spec("/leader");
  auto* corr = reinterpret_cast<_CorrCInfo*>(&mclass);  // any address: only carried
  leaderSpec->corrEntry = corr;
  Attrib leader = fileAttr(0);
  leader.mgmtClass = 9;
  leader.copyGroup = 8;
  ASSERT_EQ(tlInitGroup(prod, 1, leaderSpec, &leader, 0, "G", 0), 0);
  Attrib d = dirAttr();
  // The member comes without a class and without numbers of its own, so the values found after the
  // call can only be the leader's.
  d.boundClass = nullptr;
  d.mgmtClass = 0;
  ASSERT_EQ(tlBackObj(prod, 2, nullptr, &d, spec("/member")), 0);
  EXPECT_EQ(info.fileSpec->corrEntry, corr);
  // The leader's numbers and class are written into the caller's own attributes, not just into the
  // queued item.
  EXPECT_EQ(d.mgmtClass, 9u);
  EXPECT_EQ(d.copyGroup, 8u);
  EXPECT_EQ(d.boundClass, &mclass);
  ASSERT_EQ(tlEnd(prod), 0);
  // The specification is owned by this test and dies at its end, before the fixture is torn down,
  // so the record must not keep pointing to it.
  info.fileSpec = nullptr;
}

TEST_F(ProducerOperations, ObjectIdsGoWithTheBatch) {
  ASSERT_EQ(tlInsertObjId(prod, 77, 1000), 0);
  ASSERT_EQ(tlInsertObjId(prod, 78, 1001), 0);
  ASSERT_EQ(tlEnd(prod), 0);
  std::vector<txnSpec_t*> txns = take();
  ASSERT_EQ(txns.size(), 1u);
  ASSERT_NE(txns[0]->objIdList, nullptr);
  ASSERT_EQ(txns[0]->objIdList->GetNumItems(txns[0]->objIdList), 2u);
  // The ids keep the order in which they were added, with 77 at the head. The group id is that of
  // the last call, 1001 and not 1000.
  EXPECT_EQ(*static_cast<uint64_t*>(txns[0]->objIdList->head->data), 77u);
  EXPECT_EQ(txns[0]->groupObjId, 1001u);
}

TEST_F(ProducerOperations, AnImageIsOneItemOfTheRecordsFileSpecification) {
  fileSpecPtr own(fmNewFileSpec("/vol", "", ""));
  info.fileSpec = own.get();
  // The object comes from the record's own file specification, and the transaction is queued
  // without a tlEnd.
  ASSERT_EQ(tlBackImage(prod, 33), 0);
  std::vector<txnSpec_t*> txns = take();
  ASSERT_EQ(txns.size(), 1u);
  ASSERT_EQ(txns[0]->txnListCount, 1);
  TxnBlock* item = itemOf(txns[0], 0);
  EXPECT_EQ(item->action, 33);
  // The file-space name is moved into the low-level name, which was empty in the specification
  // above.
  EXPECT_STREQ(item->fileSpec->ll, "/vol");
  EXPECT_EQ(item->compress, 2) << "the estimate of 1,025 is above the threshold";
  info.fileSpec = nullptr;
}

TEST_F(ProducerOperations, AnArchivesFilesOnlySettingOutlivesEachBatch) {
  // Two files of 100 exceed 150, so each file closes the batch before it. Three files give two
  // queued transactions, and the third is still open when they are taken.
  makeProducer(150, 1000);
  tlSetTxnType(prod, 3);
  tlSetTxnFilesOnly(prod, 1);
  Attrib a = fileAttr(100);
  for (const char* n : {"/a1", "/a2", "/a3"})
    ASSERT_EQ(tlArchFile(prod, 29, nullptr, &a, nullptr, "desc", spec(n)), 0);
  std::vector<txnSpec_t*> txns = take();
  ASSERT_EQ(txns.size(), 2u);
  // The setting was made once, before the first batch. The second transaction shows that closing a
  // batch does not reset it.
  for (txnSpec_t* t : txns) EXPECT_EQ(t->filesOnly, 1);
}

std::vector<std::string>& migrationReports() {
  static std::vector<std::string> names;
  return names;
}
int migrationRecorder(int code, TxnBlock* item, void*) {
  // Just the failure reports are kept; other codes are answered in the same way without being
  // recorded.
  if (code == 66) migrationReports().push_back(producer_test::fullName(item->fileSpec));
  return 140;
}

TEST_F(ProducerOperations, AnAbortedMigrationBatchGoesBackThroughTheMigrationCallback) {
  tlSetTxnType(prod, 6);
  ASSERT_EQ(tlRegMigrCB(prod, migrationRecorder), 0);
  migrationReports().clear();
  Attrib a = fileAttr(100);
  // With action 26 the objects collect in one batch, unlike action 21, so both are still with the
  // producer when it aborts.
  ASSERT_EQ(tlMigrObj(prod, 26, spec("/m1"), &a, 0, nullptr), 0);
  ASSERT_EQ(tlMigrObj(prod, 26, spec("/m2"), &a, 0, nullptr), 0);
  tlAbort(prod);
  EXPECT_EQ(migrationReports(), (std::vector<std::string>{"/fs/dir/m1", "/fs/dir/m2"}));
  EXPECT_EQ(prod->priv->pool, -1);
  // The registration ends with the batch, so it has to be made again for the next one.
  EXPECT_EQ(prod->priv->migrCallback, nullptr);
  // Without a batch pool there is nothing to register with.
  EXPECT_EQ(tlRegMigrCB(prod, migrationRecorder), 102);
}

std::vector<std::pair<int, std::string>>& reopenCalls() {
  static std::vector<std::pair<int, std::string>> calls;
  return calls;
}
int reopenRecorder(int code, TxnBlock* data, void*) {
  // For reopen codes the item argument points to a text record and not to a TxnBlock, so this
  // recorder may only be used where such codes arrive.
  const char* text = reinterpret_cast<reopenTextRec_t*>(data)->sessionText;
  reopenCalls().emplace_back(code, text == nullptr ? "" : text);
  return 140;
}

TEST_F(ProducerOperations, ReopenReasonsBecomeStatusCodes) {
  tlSetCallback(prod, reopenRecorder, nullptr);
  // Pairs of reason and expected status code. The last pair shows that a reason without a mapping
  // is passed on unchanged.
  const int reasons[][2] = {{1, 72}, {2, 73}, {3, 80}, {4, 81}, {5, 82}, {9, 9}};
  for (const auto& r : reasons) {
    reopenCalls().clear();
    // The result is the callback's own answer, handed back to the session.
    EXPECT_EQ(tlHandleReopenCallBackProd(sess.get(), r[0], prod, "00:01:00"), 140);
    ASSERT_EQ(reopenCalls().size(), 1u);
    EXPECT_EQ(reopenCalls()[0].first, r[1]);
    EXPECT_EQ(reopenCalls()[0].second, "00:01:00");
  }
  tlSetCallback(prod, nullptr, nullptr);
  // Without a callback the call itself gives 140, the same answer as the recorder's.
  EXPECT_EQ(tlHandleReopenCallBackProd(sess.get(), 1, prod, ""), 140);
}

}  // namespace
