// The server correlation table against vltserver (a child process on port 0
// with a fresh data directory): a node's registered file spaces are listed
// with the ids the server gave them, an index orders them byte-wise, the
// integrity verdict follows the dates the server keeps, and a registration
// through the table adds the file space once.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/core/tracked_memory.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/verbs/fs_verbs.h"
#include "standins/server/serve_test_support.h"

namespace {

using serve_test::SignedOnCase;
using serve_test::ServerProcess;
using serve_test::SessionPtr;

struct TableDeleter {
  void operator()(corrSTable_t* t) const { delete_CorrSTable(t); }
};
using TablePtr = std::unique_ptr<corrSTable_t, TableDeleter>;

class ServerTableAgainstVltserver : public SignedOnCase {
 protected:
  void SetUp() override {
    SignedOnCase::SetUp();
    if (HasFatalFailure()) return;
    table.reset(new_CorrSTable("ALPHA", nullptr, 0, 0, nullptr, 0));
    ASSERT_NE(table, nullptr);
    t = table.get();
  }
  void add(const char* name) {
    uint8_t info[8] = {};
    ASSERT_EQ(cuFSAdd(sess.get(), name, "EXT4", info, sizeof info, '/', 819, 5000, 1000), 0)
        << name;
  }

  TablePtr table;
  corrSTable_t* t = nullptr;
};

TEST_F(ServerTableAgainstVltserver, ListsTheNodesFileSpacesWithTheirIdsInByteOrder) {
  // Before anything is registered the table is empty.
  EXPECT_EQ(t->ctGetTable(sess.get(), t), 0);
  EXPECT_EQ(t->ctGetNumEntries(t), 0u);
  add("/a");
  add("/B");
  add("/b");
  ASSERT_EQ(t->ctGetTable(sess.get(), t), 0);
  ASSERT_EQ(t->ctGetNumEntries(t), 3u);
  uint32_t ids[3] = {};
  int n = 0;
  for (corrSInfo_t* e = t->ctGetNextItem(t, nullptr); e != nullptr; e = t->ctGetNextItem(t, e)) {
    ASSERT_LT(n, 3);
    ids[n++] = t->ctGetfsID(t, e);
    EXPECT_NE(t->ctGetfsID(t, e), 0u);
    EXPECT_STREQ(t->ctGetFilespaceType(t, e), "EXT4");
    EXPECT_EQ(t->ctFindItem(t, t->ctGetfsID(t, e), nullptr), e);
  }
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);
  corrSInfo_t** index = t->ctMakeIndexArray(t);
  ASSERT_NE(index, nullptr);
  EXPECT_STREQ(index[0]->fsName, "/B");
  EXPECT_STREQ(index[1]->fsName, "/a");
  EXPECT_STREQ(index[2]->fsName, "/b");
  vltFree(index, __FILE__, __LINE__);
}

TEST_F(ServerTableAgainstVltserver, IntegrityOfAnUnknownAndOfAnUnfinishedBackup) {
  add("/data");
  ASSERT_EQ(t->ctGetTable(sess.get(), t), 0);
  EXPECT_EQ(t->ctCheckFSIntegrity(sess.get(), t, "/none"), kCtNoFs);
  corrSInfo_t* e = t->ctFindItem(t, 0, "/data");
  ASSERT_NE(e, nullptr);
  // Only the start of a backup is recorded: it never completed.
  ASSERT_EQ(cuFSUpd(sess.get(), t->ctGetfsID(t, e), FSUPD_BACKSTARTDATE, nullptr, nullptr, nullptr,
                    0, nullptr, nullptr, nullptr, 0),
            0);
  ASSERT_EQ(t->ctGetTable(sess.get(), t), 0);
  e = t->ctFindItem(t, 0, "/data");
  ASSERT_NE(e, nullptr);
  EXPECT_NE(t->ctGetBackStartDate(t, e).year[1], 0);
  EXPECT_EQ(t->ctCheckFSIntegrity(sess.get(), t, "/data"), kCtIncrDate);
}

TEST_F(ServerTableAgainstVltserver, ARegistrationThroughTheTableAddsTheFileSpaceOnce) {
  fileSpec_t* spec = fmNewFileSpec("/", "", "");
  ASSERT_NE(spec, nullptr);
  uint32_t id = 0;
  ASSERT_EQ(t->ctCheckAddFileSpace(sess.get(), t, "/reg", 0, &id, spec), 0);
  EXPECT_NE(id, 0u);
  corrSInfo_t* e = t->ctFindItem(t, id, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(t->ctGetFilespaceName(t, e), "/reg");
  uint32_t again = 0;
  ASSERT_EQ(t->ctCheckAddFileSpace(sess.get(), t, "/reg", 0, &again, spec), 0);
  EXPECT_EQ(again, id);
  EXPECT_EQ(t->ctGetNumEntries(t), 1u);
  // The server lists it under the same id.
  ASSERT_EQ(t->ctGetTable(sess.get(), t), 0);
  EXPECT_NE(t->ctFindItem(t, id, nullptr), nullptr);
  fmDeleteFileSpec(spec);
}

}  // namespace
