/*
 * Checks both fixed cluster answers, with the length preset to 99 so that a missing write of 0
 * shows.
 */
#include "common/platform/cluster.h"

#include <gtest/gtest.h>

namespace {

TEST(ClusterTest, NoHandleIsEverGivenAndTheNameRequestFails) {
  int rc = 0;
  EXPECT_EQ(psGetClusterHandle(&rc), nullptr);
  EXPECT_EQ(rc, 4605);
  char name[68] = "untouched";
  int length = 99;
  EXPECT_EQ(psGetClusterName(nullptr, name, &length), 4605);
  EXPECT_EQ(length, 0);
  EXPECT_STREQ(name, "untouched");
}

}  // namespace
