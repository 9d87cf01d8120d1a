#include "common/files/file_subsystem.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(FileSubsystemInfoTest, ClusterIsEnabledOnlyAsANodeWithServicesAvailable) {
  fileSybsystemInfo_t* info = getFileSubsystemInfoHandle();
  ASSERT_EQ(info, getFileSubsystemInfoHandle());
  struct Case {
    uint32_t node, available;
    bool enabled;
  };
  const Case cases[] = {{0, 0, false}, {0, 1, false}, {1, 0, false}, {1, 1, true}, {7, 3, true}};
  for (const Case& c : cases) {
    info->clusterNode = c.node;
    info->clusterAvailable = c.available;
    EXPECT_EQ(fsubIsClusterEnabled(), c.enabled) << c.node << " " << c.available;
    EXPECT_EQ(fsubIsClusterAvailable(), static_cast<int>(c.available));
  }
  info->clusterRC = 4605;
  info->clusterRS = -3;
  strcpy(info->clusterName, "NodeA");
  EXPECT_EQ(fsubGetClusterRC(), 4605);
  EXPECT_EQ(fsubGetClusterRS(), -3);
  EXPECT_EQ(fsubGetClusterName(), info->clusterName);
  *info = fileSybsystemInfo_t{};
}

}  // namespace
