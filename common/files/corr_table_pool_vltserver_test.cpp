// The pool of server correlation tables against vltserver (a child process
// on port 0 with a fresh data directory): the table of token 0 is filled
// from the node's file spaces, asked for again it comes back as it was, a
// second fill rewrites its entries in place and adds only new file spaces,
// and registrations through the pool add each file space once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/core/linked_list.h"
#include "common/files/corr_table_pool.h"
#include "common/files/file_spec.h"
#include "common/verbs/fs_verbs.h"
#include "standins/server/serve_test_support.h"

namespace {

using serve_test::SignedOnCase;
using serve_test::ServerProcess;
using serve_test::SessionPtr;

struct PoolDeleter {
  void operator()(corrSTable_t* t) const { delete_CorrSTablePool(t); }
};
using PoolPtr = std::unique_ptr<corrSTable_t, PoolDeleter>;

std::vector<std::string> names(corrSTable_t* t) {
  std::vector<std::string> out;
  for (corrSInfo_t* e = t->ctGetNextItem(t, nullptr); e != nullptr; e = t->ctGetNextItem(t, e))
    out.push_back(t->ctGetFilespaceName(t, e));
  return out;
}

class PoolAgainstVltserver : public SignedOnCase {
 protected:
  void SetUp() override {
    SignedOnCase::SetUp();
    if (HasFatalFailure()) return;
    pool.reset(new_CorrSTablePool("ALPHA", nullptr, 0, 0, nullptr, 0));
    ASSERT_NE(pool, nullptr);
    t = pool.get();
    p = static_cast<PrivDataPool*>(t->poolData);
  }
  void add(const char* name) {
    uint8_t info[8] = {};
    ASSERT_EQ(cuFSAdd(sess.get(), name, "EXT4", info, sizeof info, '/', 819, 5000, 1000), 0)
        << name;
  }

  PoolPtr pool;
  corrSTable_t* t = nullptr;
  PrivDataPool* p = nullptr;
};

TEST_F(PoolAgainstVltserver, TheTableOfTokenZeroAskedForTwiceIsTheSameWithoutAQuery) {
  add("/a");
  add("/b");
  ASSERT_EQ(t->ctGetTable(sess.get(), t), 0);
  corePrivCorr_t* table = p->getCurrentCSTable();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->complete, 1u);
  EXPECT_EQ(names(t), (std::vector<std::string>{"/a", "/b"}));
  // The server now holds a third file space; the table asked for again is
  // the one already read, twice.
  add("/c");
  EXPECT_EQ(p->getCSTableForToken(0, kCtTableServer), table);
  EXPECT_EQ(p->getCSTableForToken(0, kCtTableServer), table);
  EXPECT_EQ(names(t), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(p->tables->GetNumItems(p->tables), 1u);
}

TEST_F(PoolAgainstVltserver, ASecondFillUpdatesInPlaceAndAddsOnlyTheNewFileSpace) {
  add("/a");
  add("/b");
  ASSERT_EQ(t->ctGetTable(sess.get(), t), 0);
  corrSInfo_t* a = t->ctFindItem(t, 0, "/a");
  ASSERT_NE(a, nullptr);
  uint32_t id = t->ctGetfsID(t, a);
  EXPECT_EQ(t->ctGetBackStartDate(t, a).year[1], 0);
  const char* name = t->ctGetFilespaceName(t, a);
  // The server records a backup start of /a and gains /c.
  ASSERT_EQ(cuFSUpd(sess.get(), id, FSUPD_BACKSTARTDATE, nullptr, nullptr, nullptr, 0, nullptr,
                    nullptr, nullptr, 0),
            0);
  add("/c");
  ASSERT_EQ(t->ctGetTable(sess.get(), t), 0);
  EXPECT_EQ(names(t), (std::vector<std::string>{"/a", "/b", "/c"}));
  EXPECT_EQ(t->ctFindItem(t, id, nullptr), a);
  EXPECT_NE(t->ctGetBackStartDate(t, a).year[1], 0);
  // The name it held is kept, not copied again.
  EXPECT_EQ(t->ctGetFilespaceName(t, a), name);
  EXPECT_EQ(t->ctCheckFSIntegrity(sess.get(), t, "/a"), kCtIncrDate);
  // The complete table is not removed.
  EXPECT_EQ(p->removeCurrentCSTable(), kCtPoolRcExists);
  EXPECT_EQ(t->ctGetNumEntries(t), 3u);
}

TEST_F(PoolAgainstVltserver, OnlyNewIdsCanBeAdded) {
  add("/a");
  ASSERT_EQ(t->ctGetTable(sess.get(), t), 0);
  corrSInfo_t* a = t->ctFindItem(t, 0, "/a");
  ASSERT_NE(a, nullptr);
  char name[] = "/again";
  char type[] = "EXT4";
  fileSpaceInfo_t fs = {};
  fs.fsName = name;
  fs.fsType = type;
  fs.fsID = t->ctGetfsID(t, a);
  EXPECT_EQ(PoolAddCorrItem(t, &fs), kCtPoolRcExists);
  EXPECT_EQ(names(t), (std::vector<std::string>{"/a"}));
  fs.fsID = t->ctGetfsID(t, a) + 100;
  EXPECT_EQ(PoolAddCorrItem(t, &fs), 0);
  EXPECT_EQ(names(t), (std::vector<std::string>{"/a", "/again"}));
  // An update rewrites the entry where it stands.
  char renamed[] = "/renamed";
  fs.fsName = renamed;
  fs.maxPathLength = 4096;
  EXPECT_EQ(PoolUpdateCorrItem(t, a, &fs), 0);
  EXPECT_EQ(names(t), (std::vector<std::string>{"/renamed", "/again"}));
  EXPECT_EQ(t->ctGetMaxPathLength(a), 4096u);
}

TEST_F(PoolAgainstVltserver, ARegistrationBeforeTheFirstFillIsKeptByIt) {
  fileSpec_t* spec = fmNewFileSpec("/", "", "");
  ASSERT_NE(spec, nullptr);
  uint32_t id = 0;
  ASSERT_EQ(t->ctCheckAddFileSpace(sess.get(), t, "/reg", 0, &id, spec), 0);
  EXPECT_NE(id, 0u);
  corrSInfo_t* e = t->ctFindItem(t, id, nullptr);
  ASSERT_NE(e, nullptr);
  // Registered again (it exists now): still one entry.
  uint32_t again = 0;
  ASSERT_EQ(t->ctCheckAddFileSpace(sess.get(), t, "/reg", 0, &again, spec), 0);
  EXPECT_EQ(again, id);
  EXPECT_EQ(t->ctGetNumEntries(t), 1u);
  // The fill lists the registered file space too: the entry is rewritten,
  // the fill succeeds and the table completes.
  add("/other");
  ASSERT_EQ(t->ctGetTable(sess.get(), t), 0);
  EXPECT_EQ(names(t), (std::vector<std::string>{"/reg", "/other"}));
  EXPECT_EQ(t->ctFindItem(t, id, nullptr), e);
  EXPECT_EQ(p->getCurrentCSTable()->complete, 1u);
  fmDeleteFileSpec(spec);
}

}  // namespace
