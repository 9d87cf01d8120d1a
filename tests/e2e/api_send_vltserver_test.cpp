// Transactions of the client API library against vltserver's limits and
// misbehaviour: the objects-per-transaction limit with objects counted
// twice, deletes that fill it and a failed one that does not, one data
// destination a transaction, a server that aborts a commit, and an archive
// delete on a server without the object-delete verb.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "libraries/api/api_internal.h"
#include "libraries/api/vltapi.h"
#include "tests/e2e/api_vltserver_test_support.h"

namespace {

using api_e2e::ApiSessionCase;
using api_e2e::multiThreadedSetUp;
using api_e2e::Start;
using api_e2e::startWithFileSpace;

using api_e2e::nameOf;


// Binds and sends one object of size bytes (its data with the send) and
// ends it: kvdSendObj's code, or the end's.
int16_t sendOne(vltHandle_t h, kvdObjName n, uint32_t size, kvdSendType type = stBackup) {
  kvdMcBindKey key{};
  key.stVersion = 1;
  // A failed bind comes back negated, so a caller that compares with a positive code such as 2070
  // cannot take the bind's refusal for the send's.
  if (int16_t rc = kvdBindMC(h, &n, type, &key); rc != 0) return static_cast<int16_t>(-rc);
  kvdObjAttr attr{};
  attr.stVersion = 3;
  // Only the low half is set; the high half stays 0 from the braces, which is enough for a 32-bit
  // size.
  attr.sizeEstimate.lo = size;
  std::string data(size, 'd');
  DataBlk b{2, size, 0, data.data(), 0};
  kvdArchiveSendBuf arch{1, "limits"};
  // With size 0 no block is passed at all, so the object carries no data. Otherwise this one block
  // holds the whole object and no further data call follows.
  int16_t rc = kvdSendObj(h, type, &arch, &n, &attr, size != 0 ? &b : nullptr);
  // A refused send leaves no object open, so there is nothing to end; callers go on in the same
  // transaction after a 2070.
  if (rc != 0) return rc;
  return kvdEndSendObj(h);
}

// The ids of the active backup versions below /apifs/l.
std::vector<dsStruct64_t> backupIds(vltHandle_t h) {
  std::vector<dsStruct64_t> ids;
  kvdObjName n = nameOf("/l", "/*");
  kvdQryBackupData q{};
  q.stVersion = 2;
  q.objName = &n;
  q.objState = VLT_ACTIVE;
  // A query that does not start gives an empty list, which fails the size checks of the limit
  // case.
  if (kvdBeginQuery(h, qtBackup, &q) != 0) return ids;
  kvdQryRespBackupData r{};
  // The record's version is set before the first fetch. Each 2200 means r holds one more object;
  // the same r is filled again each time, so its id is copied out at once. Another code ends the
  // loop.
  r.stVersion = 6;
  DataBlk b{1, sizeof r, 0, reinterpret_cast<char*>(&r), 0};
  while (kvdGetNextQObj(h, &b) == 2200) ids.push_back(r.objId);
  kvdEndQuery(h);
  return ids;
}

// Three transactions share one session, and each is shown to be full by a send that gets 2070.
// They build on each other: the deletes of the third need the objects that the first two commit.
TEST_F(ApiSessionCase, TheObjectLimitCountsObjectsTwiceAndDeletes) {
  ASSERT_NO_FATAL_FAILURE(startServer({"--txn-group-limit", "3", "--backup-delete"}));
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(startWithFileSpace(&s) == 0, 2);
    const vltHandle_t h = s.handle;
    CHILD_CHECK(kvdBeginTxn(h) == 0, 3);
    for (const char* ll : {"/1", "/2", "/3"}) CHILD_CHECK(sendOne(h, nameOf("/l", ll), 5) == 0, 4);
    CHILD_CHECK(sendOne(h, nameOf("/l", "/4"), 5) == 2070, 5);
    uint16_t reason = 0;
    // The refused /4 does not spoil the transaction: the three objects before it are still
    // committed.
    CHILD_CHECK(kvdEndTxn(h, 1, &reason) == 0 && reason == 0, 6);
    // A type-13 object counts twice: one more object fills the transaction.
    CHILD_CHECK(kvdBeginTxn(h) == 0, 7);
    // This one lies below /n, so backupIds, which asks for /l, does not list it.
    CHILD_CHECK(sendOne(h, nameOf("/n", "/13", 13), 0) == 0, 8);
    CHILD_CHECK(sendOne(h, nameOf("/l", "/5"), 0) == 0, 9);
    // 2 + 1 = 3 places are taken, so /6 is refused although it has no data: the limit counts
    // objects, not bytes.
    CHILD_CHECK(sendOne(h, nameOf("/l", "/6"), 0) == 2070, 10);
    CHILD_CHECK(kvdEndTxn(h, 1, &reason) == 0, 11);
    // Three deletes fill a transaction; a refused one does not count.
    std::vector<dsStruct64_t> ids = backupIds(h);
    // The deletes below use ids[0] to ids[2], so a shorter list has to stop the case here.
    CHILD_CHECK(ids.size() >= 3, 12);
    CHILD_CHECK(kvdBeginTxn(h) == 0, 13);
    kvdDelInfo info{};
    info.backIDInfo.stVersion = 1;
    info.backIDInfo.objId = ids[0];
    CHILD_CHECK(kvdDeleteObj(h, dtBackupID, info) == 0, 14);
    kvdObjName byName = nameOf("/l", "/2");
    kvdDelInfo refused{};
    refused.backInfo.stVersion = 1;
    refused.backInfo.objName = &byName;
    refused.backInfo.copyGroup = 0;
    // The refused delete sits between accepted ones on purpose: if it took a place, the delete of
    // ids[2] would get the 2070 and not the send after it.
    CHILD_CHECK(kvdDeleteObj(h, dtBackup, refused) == 2081, 15);
    info.backIDInfo.objId = ids[1];
    CHILD_CHECK(kvdDeleteObj(h, dtBackupID, info) == 0, 16);
    info.backIDInfo.objId = ids[2];
    CHILD_CHECK(kvdDeleteObj(h, dtBackupID, info) == 0, 17);
    CHILD_CHECK(sendOne(h, nameOf("/l", "/7"), 0) == 2070, 18);
    CHILD_CHECK(kvdEndTxn(h, 1, &reason) == 0, 19);
    // /1, /2, /3 and /5 were committed below /l, so four ids become one: 1 + 3 = 4.
    CHILD_CHECK(backupIds(h).size() + 3 == ids.size(), 20);
    CHILD_CHECK(kvdTerminate(h) == 0 && kvdCleanUp(1) == 0, 21);
    return 0;
  });
}

// Prepares a second class whose backups go to TAPEPOOL and an include rule that binds names below
// /apifs/t to it, so objects of one file space can differ in destination. The test starts the
// server itself, after both are in place.
class ApiDestinationCase : public ApiSessionCase {
 protected:
  void SetUp() override {
    ApiSessionCase::SetUp();
    // An ASSERT that fails in the base's SetUp returns from that function only, so its failure is
    // looked up here before dataDir is used.
    if (HasFatalFailure()) return;
    std::string output;
    ASSERT_EQ(vltc_test::runVltserver({"define-class", "--data-dir", dataDir, "TAPECLASS", "--backup", "TAPEPOOL"},
                                      "", &output),
              0)
        << output;
    sysExtra = "  INCLUDE /apifs/t/* TAPECLASS\n";
  }
};

TEST_F(ApiDestinationCase, DataForTwoDestinationsNeedsTwoTransactions) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(startWithFileSpace(&s) == 0, 2);
    const vltHandle_t h = s.handle;
    CHILD_CHECK(kvdBeginTxn(h) == 0, 3);
    CHILD_CHECK(sendOne(h, nameOf("/d", "/f"), 10) == 0, 4);
    // The first object with data settled the destination, so this one is refused with the same
    // 2070 as in a full transaction. A new transaction is the way out: the same object is accepted
    // there as the first.
    CHILD_CHECK(sendOne(h, nameOf("/t", "/f"), 10) == 2070, 5);
    // Without data it joins either.
    CHILD_CHECK(sendOne(h, nameOf("/t", "/empty"), 0) == 0, 6);
    uint16_t reason = 0;
    CHILD_CHECK(kvdEndTxn(h, 1, &reason) == 0, 7);
    CHILD_CHECK(kvdBeginTxn(h) == 0, 8);
    CHILD_CHECK(sendOne(h, nameOf("/t", "/f"), 10) == 0, 9);
    CHILD_CHECK(kvdEndTxn(h, 1, &reason) == 0, 10);
    CHILD_CHECK(kvdTerminate(h) == 0 && kvdCleanUp(1) == 0, 11);
    return 0;
  });
}

// The 17 in the option is the reason the client has to hand back. The abort hits the first
// transaction only, since the second one commits.
TEST_F(ApiSessionCase, AServerAbortEndsTheTransactionWithItsReason) {
  ASSERT_NO_FATAL_FAILURE(startServer({"--abort-object-txn", "1:17"}));
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(startWithFileSpace(&s) == 0, 2);
    const vltHandle_t h = s.handle;
    CHILD_CHECK(kvdBeginTxn(h) == 0, 3);
    // The send itself still succeeds; the abort comes to light when the transaction ends.
    CHILD_CHECK(sendOne(h, nameOf("/l", "/f"), 10) == 0, 4);
    uint16_t reason = 0;
    CHILD_CHECK(kvdEndTxn(h, 1, &reason) == 2302, 5);
    CHILD_CHECK(reason == 17, 6);
    S_DSANCHOR* a = nullptr;
    // The handle is back in the state between transactions and its transaction block is gone, so
    // kvdBeginTxn works again without a new sign-on.
    CHILD_CHECK(anFindAnchor(h, &a) == 0 && a->dsData->state == stSignedOnBound, 7);
    CHILD_CHECK(a->dsData->txnBlock == nullptr, 8);
    // The next transaction commits.
    CHILD_CHECK(kvdBeginTxn(h) == 0, 9);
    CHILD_CHECK(sendOne(h, nameOf("/l", "/f"), 10) == 0, 10);
    // reason still held 17 from the aborted transaction, so the 0 shows that a commit sets it too.
    CHILD_CHECK(kvdEndTxn(h, 1, &reason) == 0 && reason == 0, 11);
    CHILD_CHECK(kvdTerminate(h) == 0 && kvdCleanUp(1) == 0, 12);
    return 0;
  });
}

TEST_F(ApiSessionCase, AnArchiveCopyIsDeletedWithoutTheObjectDeleteVerb) {
  // The built-in map with bit 18 (object delete) cleared: F7 7B 9F ...
  ASSERT_NO_FATAL_FAILURE(startServer({"--funcmap", "F77B9F6EF690000000000000000000" "02"}));
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(startWithFileSpace(&s) == 0, 2);
    const vltHandle_t h = s.handle;
    S_DSANCHOR* a = nullptr;
    // Without this check the delete below could go by the object-delete verb and the case would
    // prove nothing.
    CHILD_CHECK(anFindAnchor(h, &a) == 0 && a->dsData->sess->sessTestFuncMap(18) == 0, 3);
    CHILD_CHECK(kvdBeginTxn(h) == 0, 4);
    CHILD_CHECK(sendOne(h, nameOf("/l", "/f"), 10, stArchive) == 0, 5);
    uint16_t reason = 0;
    CHILD_CHECK(kvdEndTxn(h, 1, &reason) == 0, 6);
    kvdObjName n = nameOf("/l", "/*");
    kvdQryArchiveData q{};
    q.stVersion = 1;
    q.objName = &n;
    // The lower bounds stay zero and the upper ones take the largest 16-bit year, so no copy is
    // left out for its dates.
    q.insDateUpperBound.year = 0xFFFF;
    q.expDateUpperBound.year = 0xFFFF;
    // The same description that sendOne gives its archive objects, so the query matches them.
    q.descr = "limits";
    // Counts the archive copies and, if id is given, leaves the last one's id there. A query that
    // does not start gives -1, so it cannot pass for the count of 0 expected after the delete.
    auto copies = [&](dsStruct64_t* id) {
      int count = 0;
      if (kvdBeginQuery(h, qtArchive, &q) != 0) return -1;
      kvdQryRespArchiveData r{};
      r.stVersion = 5;
      DataBlk b{1, sizeof r, 0, reinterpret_cast<char*>(&r), 0};
      while (kvdGetNextQObj(h, &b) == 2200) {
        if (id != nullptr) *id = r.objId;
        ++count;
      }
      kvdEndQuery(h);
      return count;
    };
    dsStruct64_t id{};
    CHILD_CHECK(copies(&id) == 1, 7);
    CHILD_CHECK(kvdBeginTxn(h) == 0, 8);
    kvdDelInfo info{};
    info.archInfo.stVersion = 1;
    info.archInfo.objId = id;
    CHILD_CHECK(kvdDeleteObj(h, dtArchive, info) == 0, 9);
    CHILD_CHECK(kvdEndTxn(h, 1, &reason) == 0, 10);
    CHILD_CHECK(copies(nullptr) == 0, 11);
    CHILD_CHECK(kvdTerminate(h) == 0 && kvdCleanUp(1) == 0, 12);
    return 0;
  });
}

// A generated key would travel in clear on a session without a session
// key: the insert is refused and no data goes out.
class ApiClearKeyCase : public ApiSessionCase {
 protected:
  void SetUp() override {
    ApiSessionCase::SetUp();
    sysExtra =
        "  ENCRYPTKEY GENERATE\n  ENCRYPTIONTYPE AES128\n  INCLUDE.ENCRYPTION /apifs/.../*\n";
  }
};

TEST_F(ApiClearKeyCase, AGeneratedKeyIsNeverSentWithoutASessionKey) {
  ASSERT_NO_FATAL_FAILURE(startServer({"--auth", "off"}));
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(startWithFileSpace(&s) == 0, 2);
    const vltHandle_t h = s.handle;
    S_DSANCHOR* a = nullptr;
    // Bit 0x40 marks a generated key, so encryption is on and the refusal below comes from the
    // missing session key.
    CHILD_CHECK(anFindAnchor(h, &a) == 0 && (a->dsData->encryptionChoice & 0x40) != 0, 3);
    CHILD_CHECK(kvdBeginTxn(h) == 0, 4);
    CHILD_CHECK(sendOne(h, nameOf("/l", "/f"), 10) == 113, 5);
    // The refusal leaves the transaction open with no send in progress, which is why it can still
    // be ended normally.
    CHILD_CHECK(a->dsData->state == stInTxnBound && a->dsData->sendState == nullptr, 6);
    uint16_t reason = 0;
    CHILD_CHECK(kvdEndTxn(h, 1, &reason) == 0, 7);
    CHILD_CHECK(kvdTerminate(h) == 0 && kvdCleanUp(1) == 0, 8);
    return 0;
  });
  EXPECT_NE(errorLog().find("VLM2230"), std::string::npos) << errorLog();
}

}  // namespace
