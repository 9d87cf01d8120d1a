// Image backups by the built image plug-in, loaded by dlopen, against
// vltserver through the real client API library: a grouped image is a
// leader, an extent list and the data in one group; without groups on the
// server one type-6 object; an aborted data transaction is retried; both
// images restored into files equal the volume, and a raw one restored onto
// an unused loop device leaves the volume's bytes there. Each case runs in a
// child process of its own, since the API set-up is process-wide.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/pivolume_vltserver_test_support.h"

namespace {

using namespace pivolume_e2e;

TEST_F(PiVolumeBackup, AGroupedImageIsALeaderAnExtentListAndTheDataInOneGroup) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  backupInChild(1, 0, {1013});
  server->stop();
  std::vector<backup_test::StoredObject> stored = objects();
  ASSERT_EQ(stored.size(), 3u);
  const backup_test::StoredObject* leader = nullptr;
  for (const auto& o : stored)
    if (o.leader) leader = &o;
  ASSERT_NE(leader, nullptr);
  EXPECT_EQ(leader->type, 6u);
  // Closed: under its own name, not the temporary one of an open group.
  EXPECT_EQ(leader->name(), "/KVDImage-SUN/FULL");
  EXPECT_EQ(leader->data, 0u);
  // The server keeps a few bytes of its own with every object's data.
  unsigned long long overhead = 0;
  for (const auto& o : stored)
    if (o.type == 15) overhead = o.data - 46;
  for (const auto& o : stored) {
    if (&o == leader) continue;
    ASSERT_EQ(o.groups.size(), 1u) << o.name();
    EXPECT_EQ(o.groups[0], leader->id);
    if (o.type == 15) {
      EXPECT_EQ(o.name(), "/KVDImage-SUN/VOL_EXTENTS");
      EXPECT_EQ(o.estimate, 46u);
    } else {
      EXPECT_EQ(o.type, 16u);
      EXPECT_EQ(o.name(), "/KVDImage-SUN/VOL_DATA");
      EXPECT_EQ(o.estimate, 64 * kMiB);
      EXPECT_EQ(o.data, 64 * kMiB + overhead);
    }
  }
}

TEST_F(PiVolumeBackup, WithoutGroupsOnTheServerTheImageIsOneObject) {
  ASSERT_NO_FATAL_FAILURE(startServer({"--funcmap", funcMapWithoutGroups()}));
  backupInChild(0, 0, {1013});
  server->stop();
  std::vector<backup_test::StoredObject> stored = objects();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].type, 6u);
  EXPECT_EQ(stored[0].name(), "/KVDImage-SUN/FULL");
  EXPECT_EQ(stored[0].estimate, 64 * kMiB);
  EXPECT_GE(stored[0].data, 64 * kMiB);
  EXPECT_FALSE(stored[0].leader);
}

TEST_F(PiVolumeBackup, AnAbortedDataTransactionIsRetriedOnce) {
  // The leader's, the extent list's, then the data's transaction.
  ASSERT_NO_FATAL_FAILURE(startServer({"--abort-txn", "3:13"}));
  backupInChild(1, 0, {1013, 1112, 1424});
  server->stop();
  std::vector<backup_test::StoredObject> stored = objects();
  int data = 0;
  for (const auto& o : stored) data += o.type == 16 ? 1 : 0;
  EXPECT_EQ(stored.size(), 3u);
  EXPECT_EQ(data, 1);
}

// ---- The root tier: a static backup of a mounted ext4 loop device ---------

TEST_F(PiVolumeRestore, AGroupedImageRestoresIntoAFileEqualToTheVolume) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  backupAndRestore(1, 0);
}

TEST_F(PiVolumeRestore, AnImageOfOneObjectRestoresVerifiedIntoAFileEqualToTheVolume) {
  ASSERT_NO_FATAL_FAILURE(startServer({"--funcmap", funcMapWithoutGroups()}));
  backupAndRestore(0, 1);
}

class PiVolumeRootTier : public PiVolumeBackup {
 protected:
  void SetUp() override {
    PiVolumeBackup::SetUp();
    if (HasFatalFailure()) return;
    // The test command runs as root on a host with loop devices: a tier that
    // cannot be set up fails.
    ASSERT_EQ(getuid(), 0u) << "the root tier needs uid 0";
    ASSERT_EQ(access("/dev/loop-control", F_OK), 0) << "no /dev/loop-control";
    backing = root.path() + "/disk.img";
    mountPoint = root.path() + "/mnt";
    ASSERT_EQ(mkdir(mountPoint.c_str(), 0700), 0);
    ASSERT_EQ(truncate(volume.c_str(), 0), 0);
    std::ofstream(backing).close();
    ASSERT_EQ(truncate(backing.c_str(), 64 << 20), 0);
    loop = firstLine("losetup --find --show " + backing + " 2>/dev/null");
    ASSERT_EQ(loop.rfind("/dev/loop", 0), 0u) << "losetup cannot attach a loop device here";
    ASSERT_EQ(shell("mkfs.ext4 -q -F " + loop), 0) << "mkfs.ext4 failed on " << loop;
    ASSERT_EQ(shell("mount -t ext4 " + loop + " " + mountPoint), 0) << "a mount of " << loop << " failed";
    mounted = true;
    std::ofstream(mountPoint + "/a.txt") << std::string(300000, 'a');
    shell("sync");
  }
  void TearDown() override {
    if (mounted) shell("umount " + mountPoint);
    if (!loop.empty()) shell("losetup -d " + loop);
    PiVolumeBackup::TearDown();
  }
  std::string backing, mountPoint, loop;
  bool mounted = false;
};

TEST_F(PiVolumeRootTier, AStaticBackupSendsTheUsedBlocksReadOnlyAndMountsTheVolumeBack) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  volume = mountPoint;
  ASSERT_EQ(mountOptions(mountPoint).substr(0, 2), "rw");
  backupInChild(1, 0, {1012}, 0, 1);
  server->stop();
  EXPECT_EQ(mountOptions(mountPoint).substr(0, 2), "rw") << "read-write again afterwards";
  std::vector<backup_test::StoredObject> stored = objects();
  ASSERT_EQ(stored.size(), 3u);
  for (const auto& o : stored) {
    if (o.type != 16) continue;
    EXPECT_GT(o.estimate, 300000u);
    EXPECT_LT(o.estimate, uint64_t{64} << 20) << "the free blocks are left out";
    EXPECT_EQ(o.estimate % 512, 0u);
  }
}

// A raw image restored onto a loop device that no file system uses: the
// device then holds the volume's bytes. The test command runs as root on a
// host with loop devices: a device that cannot be had fails the case.
TEST_F(PiVolumeRestore, ARawImageRestoresOntoAnUnusedLoopDevice) {
  ASSERT_EQ(getuid(), 0u) << "loop devices need root";
  ASSERT_NO_FATAL_FAILURE(startServer());
  backupInChild(1, 0, {1013});
  const std::string backing = root.path() + "/raw-volume.img";
  std::ofstream(backing).close();
  ASSERT_EQ(truncate(backing.c_str(), 64 * kMiB), 0);
  const std::string loop = firstLine("losetup --find --show " + backing + " 2>/dev/null");
  ASSERT_EQ(loop.rfind("/dev/loop", 0), 0u) << "losetup gave no loop device";
  const std::string install = installDir, logs = logDir, vol = volume;
  expectChild([&] {
    Plugin p;
    CHILD_CHECK(p.start(install, logs), 1);
    uint32_t handle = p.openHandle(1);
    CHILD_CHECK(handle != 0, 2);
    int16_t rc = restoreInto(p, handle, vol, "", 1, 1, loop);
    if (rc != 0) fprintf(stderr, "restore rc %d\n", rc);
    piImgCloseIn cin{1, handle};
    piImgCloseOut cout{};
    p.close(&cin, &cout);
    p.terminate();
    return rc == 0 ? 0 : 3;
  });
  server->stop();
  EXPECT_EQ(shell("cmp " + volume + " " + loop), 0) << "the device holds the volume";
  shell("losetup -d " + loop);
  EXPECT_EQ(shell("cmp " + volume + " " + backing), 0);
}

}  // namespace
