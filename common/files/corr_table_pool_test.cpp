// The pool of server correlation tables against a raw verb peer that plays
// the server: tables of tokens are filled by the enhanced query with their
// token and kept apart, a table asked for again comes back without a query,
// a backup set's load switches to the table of the loaded token, failed
// fills drop only a table that never completed, and the operations the
// pool does not support change nothing.
#include "common/files/corr_table_pool.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/comm/comm_test_support.h"
#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"
#include "common/files/server_table_test_support.h"
#include "common/messages/trace_classes.h"
#include "common/operations/status_messages.h"
#include "common/operations/status_output.h"

namespace {

using backup_verbs_test::four;
using backup_verbs_test::Layout;
using backup_verbs_test::two;
using server_table_test::FsRow;
using server_table_test::getVolumeInfo;
using server_table_test::ServedSession;
using server_table_test::volumeAnswer;
using server_table_test::Volumes;
using verb_test::Bytes;
using verb_test::hex;

struct PoolDeleter {
  void operator()(corrSTable_t* t) const { delete_CorrSTablePool(t); }
};
using PoolPtr = std::unique_ptr<corrSTable_t, PoolDeleter>;

// The type code of a verb the peer read (short or extended header).
uint32_t verbType(const Bytes& verb) {
  if (verb.size() < 4) return 0;
  if (verb[2] != 8) return static_cast<uint8_t>(verb[2]);
  if (verb.size() < 12) return 0;
  return (uint32_t(uint8_t(verb[4])) << 24) | (uint32_t(uint8_t(verb[5])) << 16) |
         (uint32_t(uint8_t(verb[6])) << 8) | uint8_t(verb[7]);
}

const Bytes kBeginTxn = hex("00 04 12 A5");
constexpr uint32_t kFsQry = 179;
constexpr uint32_t kFsQryEnhanced = 0x2F100;

std::vector<std::string> names(corrSTable_t* t) {
  std::vector<std::string> out;
  for (corrSInfo_t* e = t->ctGetNextItem(t, nullptr); e != nullptr; e = t->ctGetNextItem(t, e))
    out.push_back(t->ctGetFilespaceName(t, e));
  return out;
}

PrivDataPool* poolOf(corrSTable_t* t) { return static_cast<PrivDataPool*>(t->poolData); }

class TablePool : public comm_test::CatalogueCase {
 protected:
  void SetUp() override {
    comm_test::CatalogueCase::SetUp();
    if (HasFatalFailure()) return;
    traceToConsole();
    TR_FS = 1;
    TR_JOURNAL = 1;
    ASSERT_TRUE(served.open());
    pool.reset(new_CorrSTablePool("node", nullptr, 0, 0, nullptr, 0));
    ASSERT_NE(pool, nullptr);
    t = pool.get();
  }
  void TearDown() override {
    ctSetTocDelayForTest(nullptr);
    TR_FS = 0;
    TR_JOURNAL = 0;
    comm_test::CatalogueCase::TearDown();
  }
  bool traced(const std::string& text) {
    std::lock_guard<std::mutex> hold(trace_test::consoleTextMutex());
    return trace_test::consoleText().find(text) != std::string::npos;
  }
  Sess_o* sess() { return served.sess.get(); }
  Bytes sent() { return served.peer.readVerb(); }
  // The BeginTxn and the query of one fill; the query's token (0 for the
  // plain query).
  uint32_t queriedToken() {
    EXPECT_EQ(sent(), kBeginTxn);
    Bytes query = sent();
    if (verbType(query) == kFsQry) return 0;
    EXPECT_EQ(verbType(query), kFsQryEnhanced);
    if (query.size() < 25) return 0xFFFFFFFF;
    uint32_t token = 0;
    for (int i = 21; i < 25; ++i) token = (token << 8) | uint8_t(query[i]);
    return token;
  }
  int fillToken(uint32_t token, const std::vector<FsRow>& rows) {
    if (!served.answer(rows)) return -1;
    return t->ctGetTableForToken(sess(), t, token);
  }

  ServedSession served;
  PoolPtr pool;
  corrSTable_t* t = nullptr;
};

TEST_F(TablePool, EachTokenHasItsOwnTableAndATableAskedForAgainNeedsNoQuery) {
  ASSERT_EQ(fillToken(77, {{"/set77", 1}, {"/both", 2}}), 0);
  EXPECT_EQ(queriedToken(), 77u);
  EXPECT_EQ(t->ctGetTocSetToken(t), 77u);
  corePrivCorr_t* table77 = poolOf(t)->getCurrentCSTable();
  ASSERT_NE(table77, nullptr);
  EXPECT_EQ(table77->complete, 1u);
  ASSERT_EQ(fillToken(88, {{"/set88", 5}}), 0);
  EXPECT_EQ(queriedToken(), 88u);
  EXPECT_EQ(names(t), (std::vector<std::string>{"/set88"}));
  // The first table of the pool (token 0) and the two filled ones.
  EXPECT_EQ(poolOf(t)->tables->GetNumItems(poolOf(t)->tables), 3u);

  // Back to 77: the same table with its entries, twice, and nothing sent.
  EXPECT_EQ(poolOf(t)->getCSTableForToken(77, kCtTableServer), table77);
  EXPECT_EQ(poolOf(t)->getCSTableForToken(77, kCtTableServer), table77);
  EXPECT_TRUE(traced("requested table (token=77, tableType=0) is the current one"));
  EXPECT_EQ(names(t), (std::vector<std::string>{"/set77", "/both"}));
  EXPECT_EQ(t->ctGetTocSetToken(t), 77u);
  // The next verb the peer sees is the next fill's.
  ASSERT_EQ(fillToken(88, {{"/set88", 5}}), 0);
  EXPECT_EQ(queriedToken(), 88u);
  // Another type of the same token is another table.
  EXPECT_NE(poolOf(t)->getCSTableForToken(77, kCtTableObjectSet), table77);
  EXPECT_EQ(t->ctGetNumEntries(t), 0u);
}

TEST_F(TablePool, ASecondFillUpdatesEntriesInPlaceAndAddsOnlyNewOnes) {
  FsRow a("/a", 1);
  a.objects = 5;
  ASSERT_EQ(fillToken(77, {a, {"/b", 2}}), 0);
  queriedToken();
  corrSInfo_t* entryA = t->ctFindItem(t, 1, nullptr);
  ASSERT_NE(entryA, nullptr);
  a.objects = 9;
  a.type = "XFS";
  a.info = std::string("\0\0\0\0\0\0\0\3", 8);
  ASSERT_EQ(fillToken(77, {a, {"/c", 3}}), 0);
  queriedToken();
  // Not emptied first: "/b", which the server no longer lists, stays.
  EXPECT_EQ(names(t), (std::vector<std::string>{"/a", "/b", "/c"}));
  EXPECT_EQ(t->ctFindItem(t, 1, nullptr), entryA);
  EXPECT_EQ(t->ctGetObjectCount(entryA), 9u);
  EXPECT_STREQ(t->ctGetFilespaceType(t, entryA), "XFS");
  char drive[3];
  t->ctGetDriveLetter(t, entryA, drive);
  EXPECT_STREQ(drive, "C:");
  EXPECT_EQ(t->ctGetFsAccess(t, entryA), t->ctGetFilespaceName(t, entryA));
}

TEST_F(TablePool, AFailedFillDropsATableThatNeverCompletedAndKeepsOneThatDid) {
  // A complete table of 77, then 88 whose read fails: 88 goes, and the first
  // remaining table of the pool (token 0's) becomes current.
  ASSERT_EQ(fillToken(77, {{"/a", 1}}), 0);
  queriedToken();
  ASSERT_TRUE(served.answer({{"/x", 4}}, 9));
  int rc = t->ctGetTableForToken(sess(), t, 88);
  EXPECT_NE(rc, 0);
  queriedToken();
  corePrivCorr_t* current = poolOf(t)->getCurrentCSTable();
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->token, 0u);
  EXPECT_EQ(poolOf(t)->tables->GetNumItems(poolOf(t)->tables), 2u);

  // A failed second fill of 77 keeps the complete table and its entry.
  ASSERT_TRUE(served.answer({{"/y", 5}}, 9));
  EXPECT_EQ(t->ctGetTableForToken(sess(), t, 77), rc);
  queriedToken();
  EXPECT_TRUE(traced("removeCurrentCSTable: corrtable can not be removed as it is not empty."));
  EXPECT_EQ(t->ctGetTocSetToken(t), 77u);
  EXPECT_NE(t->ctFindItem(t, 1, nullptr), nullptr);
  EXPECT_EQ(poolOf(t)->tables->GetNumItems(poolOf(t)->tables), 2u);
}

TEST_F(TablePool, RemovingTheCurrentTable) {
  PrivDataPool* p = poolOf(t);
  // A complete table is kept.
  ASSERT_EQ(fillToken(77, {{"/a", 1}}), 0);
  queriedToken();
  corePrivCorr_t* table77 = p->getCurrentCSTable();
  EXPECT_EQ(p->removeCurrentCSTable(), kCtPoolRcExists);
  EXPECT_EQ(p->getCurrentCSTable(), table77);
  EXPECT_EQ(t->ctGetNumEntries(t), 1u);
  EXPECT_TRUE(traced("removeCurrentCSTable: corrtable can not be removed as it is not empty."));
  // An incomplete one goes; the first remaining table (token 0's) follows.
  ASSERT_NE(p->getCSTableForToken(5, kCtTableServer), nullptr);
  EXPECT_EQ(p->removeCurrentCSTable(), 0);
  ASSERT_NE(p->getCurrentCSTable(), nullptr);
  EXPECT_EQ(p->getCurrentCSTable()->token, 0u);
  EXPECT_EQ(p->tables->GetNumItems(p->tables), 2u);
}

TEST_F(TablePool, ThePoolsOwnFirstTableRemovedLeavesANewOneForTokenZero) {
  PoolPtr other(new_CorrSTablePool("node", nullptr, 9, 0, nullptr, 0));
  ASSERT_NE(other, nullptr);
  PrivDataPool* p = poolOf(other.get());
  ASSERT_EQ(p->getCurrentCSTable()->token, 9u);
  EXPECT_EQ(p->removeCurrentCSTable(), 0);
  ASSERT_NE(p->getCurrentCSTable(), nullptr);
  EXPECT_EQ(p->getCurrentCSTable()->token, 0u);
  EXPECT_EQ(p->getCurrentCSTable()->tableType, kCtTableServer);
  EXPECT_EQ(p->tables->GetNumItems(p->tables), 1u);
  // Without any table the slot operations answer as for an empty table.
  ASSERT_TRUE(p->RemoveCSTable(p->getCurrentCSTable()));
  EXPECT_EQ(p->getCurrentCSTable(), nullptr);
  EXPECT_EQ(p->removeCurrentCSTable(), kCtPoolRcNoTable);
  EXPECT_EQ(other->ctGetNumEntries(other.get()), 0u);
  EXPECT_EQ(other->ctGetNextItem(other.get(), nullptr), nullptr);
  EXPECT_EQ(other->ctFindItem(other.get(), 1, nullptr), nullptr);
  EXPECT_EQ(other->ctGetTocSetToken(other.get()), 0u);
  fileSpaceInfo_t fs = {};
  EXPECT_EQ(PoolAddCorrItem(other.get(), &fs), kCtPoolRcNoTable);
  uint32_t id = 1;
  EXPECT_EQ(other->ctCheckAddFileSpace(sess(), other.get(), "/x", 0, &id, nullptr),
            kCtPoolRcNoTable);
  // Asked for a table again, the pool makes one.
  ASSERT_TRUE(served.answer({{"/a", 1}}));
  EXPECT_EQ(other->ctGetTable(sess(), other.get()), 0);
  EXPECT_EQ(queriedToken(), 0u);
  EXPECT_EQ(names(other.get()), (std::vector<std::string>{"/a"}));
}

TEST_F(TablePool, WhatThePoolDoesNotSupportChangesNothing) {
  ASSERT_EQ(fillToken(77, {{"/a", 1}}), 0);
  queriedToken();
  EXPECT_EQ(t->ctRemTable(t), kCtPoolRcNotSupported);
  EXPECT_EQ(t->ctSetTocSetToken(t, 5), kCtPoolRcNotSupported);
  EXPECT_EQ(t->ctGetNumEntries(t), 1u);
  EXPECT_EQ(t->ctGetTocSetToken(t), 77u);
  EXPECT_EQ(poolOf(t)->tables->GetNumItems(poolOf(t)->tables), 2u);
}

TEST_F(TablePool, TheServerTablesSharedOperationsWorkThroughThePoolsSlots) {
  FsRow data("/data", 3);
  data.start = {{0x07, 0xE8}, 1, 2, 3, 4, 5};
  data.complete = data.start;
  ASSERT_EQ(fillToken(77, {{"/b", 1}, data, {"/B", 2}, {"/a", 4}}), 0);
  queriedToken();
  corrSInfo_t** index = t->ctMakeIndexArray(t);
  ASSERT_NE(index, nullptr);
  std::vector<std::string> sorted;
  for (unsigned i = 0; i < t->ctGetNumEntries(t); ++i) sorted.push_back(index[i]->fsName);
  vltFree(index, __FILE__, __LINE__);
  EXPECT_EQ(sorted, (std::vector<std::string>{"/B", "/a", "/b", "/data"}));
  EXPECT_EQ(t->ctCheckFSIntegrity(sess(), t, "/none"), kCtNoFs);
  EXPECT_EQ(t->ctCheckFSIntegrity(sess(), t, "/b"), kCtIncrDate);
  EXPECT_EQ(t->ctCheckFSIntegrity(sess(), t, "/data"), kCtIntegral);
  EXPECT_EQ(t->ctFindItem(t, 0, "/B"), t->ctFindItem(t, 2, nullptr));
  EXPECT_EQ(t->ctFindItem(t, 0, nullptr), nullptr);
  // The lock is the pool's, nestable.
  EXPECT_EQ(t->ctLockTable(t), 0);
  EXPECT_EQ(t->ctLockTable(t), 0);
  EXPECT_EQ(t->ctUnlockTable(t), 0);
  EXPECT_EQ(t->ctUnlockTable(t), 0);
}

TEST_F(TablePool, SettersStoreIntoThePool) {
  PrivDataPool* p = poolOf(t);
  EXPECT_EQ(t->ctSetObjSetInfo(t, kCtTableObjectSet, 2, "VOL1"), 0);
  EXPECT_STREQ(p->backupSetVolumeName, "VOL1");
  EXPECT_EQ(p->tableType, kCtTableObjectSet);
  EXPECT_EQ(p->objSetDataType, 2);
  EXPECT_EQ(t->ctSetObjSetInfo(t, kCtTableServer, 0, nullptr), 0);
  EXPECT_EQ(p->backupSetVolumeName, nullptr);
  struct TypeCase {
    uint8_t given, stored;
  };
  for (TypeCase c : {TypeCase{0, 0}, {1, 1}, {2, 2}, {3, 0}, {200, 0}}) {
    EXPECT_EQ(t->ctSetTableType(t, c.given), 0);
    EXPECT_EQ(p->tableType, c.stored) << int(c.given);
  }
  t->ctSetCaseSensitivity(t, 1);
  EXPECT_EQ(p->caseSensitivity, 1);
  EXPECT_EQ(t->ctSetBackupSetNames(t, "SET*"), 0);
  EXPECT_STREQ(p->backupSetNames, "SET*");
  t->ctSetBackupSetDataType(t, 4);
  EXPECT_EQ(p->backupSetDataType, 4);
  EXPECT_EQ(p->setFromNode(nullptr), 0);
  EXPECT_EQ(p->fromNode, nullptr);
  EXPECT_TRUE(traced("setFromNode: passed in 'setFromNode' param is not valid."));
}

// ---- An object set ------------------------------------------------------------------

TEST_F(TablePool, AnObjectSetIsATableOfItsTypeFilledByTheObjectSetQuery) {
  Volumes volumes;
  ASSERT_EQ(t->ctSetObjSetInfo(t, kCtTableObjectSet, 2, "VOL1"), 0);
  t->ctSetBackupSetStatusOutput(t, &volumes);
  FsRow data("/data", 5);
  ASSERT_TRUE(served.peer.sendBytes(getVolumeInfo(3) + server_table_test::fsAnswer(data) +
                                    server_table_test::kEndTxnCommit()));
  ASSERT_EQ(t->ctGetTable(sess(), t), 0);
  EXPECT_EQ(sent(), kBeginTxn);
  Bytes query = sent();
  EXPECT_EQ(verbType(query), 186u);
  EXPECT_EQ(backup_verbs_test::fieldOf(query, 12, 49), "VOL1");
  EXPECT_EQ(volumes.calls, 1);
  EXPECT_EQ(volumes.kind, 3);
  EXPECT_EQ(sent(), volumeAnswer(2, "TAPE7", Bytes(16, '\0')));
  corePrivCorr_t* set = poolOf(t)->getCurrentCSTable();
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->tableType, kCtTableObjectSet);
  EXPECT_EQ(set->complete, 1u);
  corrSInfo_t* e = t->ctFindItem(t, 5, nullptr);
  ASSERT_NE(e, nullptr);
  // Filled again, the entry is rewritten where it stands.
  data.type = "XFS";
  ASSERT_TRUE(served.peer.sendBytes(server_table_test::fsAnswer(data) +
                                    server_table_test::kEndTxnCommit()));
  ASSERT_EQ(t->ctGetTable(sess(), t), 0);
  EXPECT_EQ(t->ctFindItem(t, 5, nullptr), e);
  EXPECT_STREQ(t->ctGetFilespaceType(t, e), "XFS");
  EXPECT_EQ(t->ctGetNumEntries(t), 1u);
  // The server's own file spaces are another table of the pool.
  EXPECT_NE(poolOf(t)->getCSTableForToken(0, kCtTableServer), set);
}

// ---- A backup set's table of contents ------------------------------------------------

// A backup set as the server answers the backup-set query, and the answer
// to a load request, laid out from their tables.
Bytes backupSet(const Bytes& name, uint8_t toc, uint64_t id) {
  Layout l(0x1100, 122);
  l.field(25, name).byte(30, toc).word(58, uint32_t(id >> 32)).word(62, uint32_t(id));
  return l.verb();
}

Bytes loadTocResp(uint32_t token, uint8_t state, uint16_t abortReason, uint16_t delay) {
  Layout l(0x22300, 56);
  l.put(12, two(1)).word(14, token).byte(18, state).put(19, two(abortReason));
  l.put(22, two(delay));
  return l.verb();
}

void noDelay(int) {}

TEST_F(TablePool, ALoadedTableOfContentsMakesTheTableOfItsTokenCurrent) {
  PoolPtr sets(new_CorrSTablePool("node", "SET1", 0, 0, nullptr, 0));
  ASSERT_NE(sets, nullptr);
  corrSTable_t* s = sets.get();
  verb_session_test::setServerBits(sess(), {19, 37});
  ctSetTocDelayForTest(noDelay);
  ASSERT_TRUE(served.peer.sendBytes(backupSet("set1", 1, 0x0000000100000002ULL) +
                                    server_table_test::kEndTxnCommit() +
                                    loadTocResp(0, 1, 0, 0) + loadTocResp(41, 2, 0, 0)));
  ASSERT_TRUE(served.answer({{"/inset", 6}}));
  ASSERT_EQ(s->ctGetTable(sess(), s), 0);
  EXPECT_EQ(s->ctGetTocSetToken(s), 41u);
  EXPECT_EQ(names(s), (std::vector<std::string>{"/inset"}));
  EXPECT_EQ(poolOf(s)->getCurrentCSTable()->complete, 1u);
  // The table of token 0 stays in the pool, empty and never completed.
  corePrivCorr_t* zero = poolOf(s)->getCSTableForToken(0, kCtTableServer);
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(zero->complete, 0u);
  EXPECT_EQ(s->ctGetNumEntries(s), 0u);
  // What was sent: the set query, the load with the set's id, one poll, then
  // the enhanced query with the loaded token.
  EXPECT_EQ(sent(), kBeginTxn);
  EXPECT_EQ(verbType(sent()), 0x1400u);
  Bytes load = sent();
  EXPECT_EQ(verbType(load), 0x22200u);
  EXPECT_EQ(backup_verbs_test::fieldOf(load, 15, 55), hex("00000001 00000002"));
  EXPECT_EQ(verbType(sent()), 0x22200u);
  EXPECT_EQ(queriedToken(), 41u);
}

}  // namespace
