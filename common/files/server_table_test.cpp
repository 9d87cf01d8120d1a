// The server correlation table through its slots: filled by a raw verb peer
// that plays the server's file-space query, looked up by id and by name, its
// getters, its index array and its integrity verdicts.
#include "common/files/corr_table.h"

#include <gtest/gtest.h>

#include <string>

#include "common/core/tracked_memory.h"
#include "common/files/server_table_test_support.h"

namespace {

using server_table_test::FsRow;
using server_table_test::newTable;
using server_table_test::ServedSession;
using server_table_test::TablePtr;

TEST(CorrTable, LookUpByIdOrName) {
  ServedSession served;
  ASSERT_TRUE(served.open());
  TablePtr table = newTable();
  ASSERT_NE(table, nullptr);
  corrSTable_t* t = table.get();
  ASSERT_EQ(served.fill(t, {}), 0);
  EXPECT_EQ(t->ctGetNumEntries(t), 0u);
  ASSERT_EQ(served.fill(t, {{"/data", 4, "ZFS", 0x7000},
                            {"/home", 5, "EXT4"}}),
            0);
  EXPECT_EQ(t->ctGetNumEntries(t), 2u);
  corrSInfo_t* item = t->ctFindItem(t, 0, "/home");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(t->ctGetfsID(t, item), 5u);
  EXPECT_STREQ(t->ctGetFilespaceType(t, item), "EXT4");
  EXPECT_EQ(t->ctGetFsCsType(t, item), 0);
  // A given id wins over the name.
  item = t->ctFindItem(t, 4, "ignored");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(t->ctGetFsCsType(t, item), 1);
  EXPECT_EQ(t->ctFindItem(t, 0, "/none"), nullptr);
  EXPECT_EQ(t->ctGetfsID(t, nullptr), 0u);
  EXPECT_EQ(t->ctGetFilespaceType(t, nullptr), nullptr);
  ctTempSetFromNode(t, "node7");
  EXPECT_STREQ(t->privData->fromNode, "node7");
}

}  // namespace
