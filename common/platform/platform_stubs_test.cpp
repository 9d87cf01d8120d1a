#include "common/platform/platform_stubs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/files/attrib.h"
#include "common/files/file_subsystem.h"
#include "common/options/client_options.h"

namespace {

TEST(PlatformStubs, FixedAnswersAsTabled) {
  struct Row {
    const char* name;
    int result;
    int want;
  };
  int dummy = 0;
  void* p = &dummy;
  const Row rows[] = {
      {"psPrepareSystemDriveForBackup", psPrepareSystemDriveForBackup(p, p), 0},
      {"psPrepareObjectForBackup", psPrepareObjectForBackup(p, p, p, p), 0},
      {"psHandleSystemObjects", psHandleSystemObjects(p, 1), 0},
      {"psSysObjCleanupForBackup", psSysObjCleanupForBackup(p), 0},
      {"psSysObjDoPrepare", psSysObjDoPrepare(3, p, p), 0},
      {"psQuerySystemWriters", psQuerySystemWriters(p, 1), 0},
      {"psVssBackupComplete", psVssBackupComplete(p), 0},
      {"psSelectVssComponent", psSelectVssComponent(p), 0},
      {"psCreateAsrFiles", psCreateAsrFiles(p), 0},
      {"psDeleteListEntry", psDeleteListEntry(p, p), 0},
      {"psIsCatRootFile", psIsCatRootFile("/etc/catroot"), 0},
      {"psIsSfpFile", psIsSfpFile("/bin/sh"), 0},
      {"psIsWPAFile", psIsWPAFile("/bin/sh"), 0},
      {"psIsKVDTmpFile", psIsKVDTmpFile("vlt.tmp"), 0},
      {"psFileSubsystemInit", psFileSubsystemInit(), 0},
      {"psFileSubsystemPostInit", psFileSubsystemPostInit(), 0},
      {"psFileSubsystemTerm", psFileSubsystemTerm(), 0},
      {"psGetSystemExcludeList", psGetSystemExcludeList(p), 0},
      {"psIsClusterDisk", psIsClusterDisk('C'), 0},
      {"psCreateClusterDiskMap", psCreateClusterDiskMap(p), 0},
      {"psIsSysObjValidDomain", psIsSysObjValidDomain(), 0},
      {"psIsSysStateValidDomain", psIsSysStateValidDomain(), 0},
      {"psIsRegistryValidDomain", psIsRegistryValidDomain(), 0},
      {"psGetSupportedObjTypes", psGetSupportedObjTypes(p), 0},
      {"psIsSupportedObjType", psIsSupportedObjType(5), 0},
      {"psIsSysObjAvailable", psIsSysObjAvailable(5), 0},
      {"psIsDeferredClusterStartup", psIsDeferredClusterStartup(), 1},
  };
  for (const Row& r : rows) EXPECT_EQ(r.result, r.want) << r.name;
  psDeleteVssSnapshot(p);
  InitSupportedSystemObjTypes();
  EXPECT_EQ(dummy, 0);
}

TEST(PlatformStubs, CheckFileTypeRefusesOnlyKindSix) {
  struct Case {
    uint16_t type;
    int want;
  };
  // Bits 0-2 are the kind; bits 3-5 (8 ordinary, 16 symbolic link) do not
  // matter.
  const Case cases[] = {
      {1, 1}, {2, 1}, {4, 1}, {6, 0}, {8 | 6, 0}, {16 | 6, 0}, {8 | 1, 1}, {16 | 2, 1},
      {7, 1}, {0, 1}, {0xFFF6, 0}, {0xFFF7, 1},
  };
  for (const Case& c : cases) {
    Attrib a{};
    a.type = c.type;
    EXPECT_EQ(psCheckFileType(&a, nullptr), c.want) << c.type;
  }
  EXPECT_EQ(psCheckFileType(nullptr, nullptr), 1);
}

TEST(PlatformStubs, RemoveDirEntriesOnlyForBit25Alone) {
  EXPECT_EQ(psRemoveDirEntries(33554432u), 1);
  EXPECT_EQ(psRemoveDirEntries(33554432u | 1u), 0);
  EXPECT_EQ(psRemoveDirEntries(0), 0);
  EXPECT_EQ(psRemoveDirEntries(1u << 24), 0);
}

TEST(PlatformStubs, BackupRequestorIsNull) {
  int dummy = 0;
  void* requestor = &dummy;
  EXPECT_EQ(psGetBackupRequestor(&dummy, 1, &requestor), 0);
  EXPECT_EQ(requestor, nullptr);
}

TEST(PlatformStubs, InitClusterEnvFindsNoCluster) {
  fileSybsystemInfo_t* info = getFileSubsystemInfoHandle();
  const fileSybsystemInfo_t saved = *info;
  info->clusterAvailable = 0;
  info->clusterDisksOnly = 1;
  strcpy(info->clusterName, "untouched");
  EXPECT_EQ(psInitClusterEnv(), 0);
  EXPECT_EQ(info->clusterRC, 4605);
  EXPECT_EQ(info->clusterHandle, nullptr);
  EXPECT_EQ(info->clusterAvailable, 0u);
  EXPECT_EQ(info->clusterDisksOnly, 1u);
  EXPECT_STREQ(info->clusterName, "untouched");
  *info = saved;
}

TEST(PlatformStubs, ShowPrintsTheClusterStateOnlyFor256) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(psShow(255), 0);
  EXPECT_EQ(psShow(0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  fileSybsystemInfo_t* info = getFileSubsystemInfoHandle();
  const fileSybsystemInfo_t saved = *info;
  clientOptions* savedOptions = optionsP;
  clientOptions options{};
  options.clusterNode = 1;
  optionsP = &options;
  psInitClusterEnv();
  info->clusterRS = 0;

  testing::internal::CaptureStdout();
  EXPECT_EQ(psShow(256), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "fsubIsClusterAvailable() returned: no\n"
            "fsubIsClusterEnabled() returned:   no\n"
            "   cluster return code (KVD)  = 4605\n"
            "   cluster reason code (UNIX) = 0\n"
            "CLUSTERNODE option:                yes\n");

  // With a cluster available the name follows.
  info->clusterAvailable = 1;
  info->clusterNode = 1;
  info->clusterRC = 0;
  strcpy(info->clusterName, "ha1");
  options.clusterNode = 0;
  testing::internal::CaptureStdout();
  psShow(256);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "fsubIsClusterAvailable() returned: yes\n"
            "fsubIsClusterEnabled() returned:   yes\n"
            "   cluster return code (KVD)  = 0\n"
            "   cluster reason code (UNIX) = 0\n"
            "CLUSTERNODE option:                no\n"
            "cluster name is 'ha1'\n");

  optionsP = savedOptions;
  *info = saved;
}

}  // namespace
