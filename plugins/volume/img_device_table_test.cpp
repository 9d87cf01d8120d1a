// The file-system and device table over a fixture sysroot, and the local
// volume query of the image entry points that walks it.
#include "plugins/volume/img_device_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugins/volume/img_volume.h"
#include "plugins/volume/testing/volume_fixture.h"
#include "plugins/volume/testing/volume_test_support.h"

namespace {

using volume_test::HostFixture;

// sda with partitions sda1 and sda2, sdb without, loop0 with a backing file,
// loop1 without, dm-0 named vg-lv; fstab: sda1 on /export, sda2 swap;
// mounted: vg-lv on /data.
void buildSysroot(const HostFixture& host) {
  mkdir((host.sys() + "/proc").c_str(), 0700);
  host.write("sys/proc/partitions",
             "major minor  #blocks  name\n\n"
             "   8        0      16 sda\n"
             "   8        1       8 sda1\n"
             "   8        2       4 sda2\n"
             "   8       16       2 sdb\n"
             "   7        0       1 loop0\n"
             "   7        1       0 loop1\n"
             " 253        0       4 dm-0\n");
  for (const char* dir : {"/sys", "/sys/block", "/sys/block/sda", "/sys/block/sda/sda1",
                          "/sys/block/sda/sda2", "/sys/block/sda/queue", "/sys/block/sdb",
                          "/sys/block/sdb/queue", "/sys/block/loop0", "/sys/block/loop0/loop",
                          "/sys/block/loop1", "/sys/block/dm-0", "/sys/block/dm-0/dm"})
    mkdir((host.sys() + dir).c_str(), 0700);
  host.write("sys/sys/block/sda/sda1/partition", "1\n");
  host.write("sys/sys/block/sda/sda2/partition", "2\n");
  host.write("sys/sys/block/loop0/loop/backing_file", "/srv/disk.img\n");
  host.write("sys/sys/block/dm-0/dm/name", "vg-lv\n");
  host.device("sda", 16384);
  host.device("sda1", 8192);
  host.device("sda2", 4096);
  host.device("sdb", 2048);
  host.device("loop0", 1024);
  host.device("loop1", 0);
  host.device("mapper/vg-lv", 4096);
  host.fstab("/dev/sda1 /export ext4 defaults 0 2\n/dev/sda2 none swap sw 0 0\n");
  host.mounts("/dev/mapper/vg-lv /data ext4 rw,relatime 0 0\nproc /proc proc rw 0 0\n");
}

struct Row {
  std::string devName, fsName;
  uint32_t fsType, rawOnly;
};

std::vector<Row> rowsOf(fsDevObj& table) {
  std::vector<Row> rows;
  DFcgArray* tab = table.AccessfsDevTab();
  for (uint32_t i = 0; tab != nullptr && i < tab->Count(); ++i) {
    auto* e = static_cast<fsDevEntry*>(tab->GetItem(static_cast<int16_t>(i)));
    if (e != nullptr) rows.push_back({e->devName, e->fsName, e->fsType, e->rawOnly});
  }
  return rows;
}

std::vector<std::string> lvOnly(fsDevObj& table) {
  std::vector<std::string> names;
  DFcgArray* tab = table.AccesslvOnlyTab();
  for (uint32_t i = 0; tab != nullptr && i < tab->Count(); ++i)
    if (auto* e = static_cast<lvOnlyEntry*>(tab->GetItem(static_cast<int16_t>(i)))) names.push_back(e->devName);
  return names;
}

class DeviceTable : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_api::reset();
    buildSysroot(host);
  }
  void TearDown() override { fake_api::reset(); }
  HostFixture host;
};

TEST_F(DeviceTable, TheScanListsImageableDevicesWithTheirFileSystems) {
  fsDevObj table;
  ASSERT_EQ(table.BuildfsDevTab(), 0);
  std::vector<Row> rows = rowsOf(table);
  ASSERT_EQ(rows.size(), 5u);
  auto find = [&](const std::string& dev) -> const Row* {
    for (const Row& r : rows)
      if (r.devName == dev) return &r;
    return nullptr;
  };
  EXPECT_EQ(find("/dev/sda"), nullptr);    // listed through its partitions
  EXPECT_EQ(find("/dev/loop1"), nullptr);  // no backing file
  ASSERT_NE(find("/dev/sda1"), nullptr);
  EXPECT_EQ(find("/dev/sda1")->fsName, "/export");
  EXPECT_EQ(find("/dev/sda1")->rawOnly, 0u);
  EXPECT_EQ(find("/dev/sda1")->fsType, 52u);
  ASSERT_NE(find("/dev/sda2"), nullptr);
  EXPECT_EQ(find("/dev/sda2")->fsName, "swap");
  EXPECT_EQ(find("/dev/sda2")->fsType, 0xFFFFFFFFu);
  EXPECT_EQ(find("/dev/sda2")->rawOnly, 0u);
  ASSERT_NE(find("/dev/mapper/vg-lv"), nullptr);
  EXPECT_EQ(find("/dev/mapper/vg-lv")->fsName, "/data");
  EXPECT_EQ(find("/dev/mapper/vg-lv")->fsType, 52u);
  ASSERT_NE(find("/dev/sdb"), nullptr);
  EXPECT_EQ(find("/dev/sdb")->fsName, "/dev/sdb");
  EXPECT_EQ(find("/dev/sdb")->rawOnly, 1u);
  ASSERT_NE(find("/dev/loop0"), nullptr);

  ASSERT_EQ(table.BuildlvOnlyTab(), 0);
  EXPECT_EQ(lvOnly(table), (std::vector<std::string>{"/dev/sdb", "/dev/loop0"}));
  EXPECT_EQ(table.IsValidLV("/dev/sdb"), 0);
  EXPECT_EQ(table.IsValidLV("/dev/sda1"), 4158);
}

TEST_F(DeviceTable, ABothListedAndMountedFileSystemEndsWithTheMountTable) {
  host.mounts("/dev/sda1 /srv/export xfs rw 0 0\n");
  fsDevObj table;
  ASSERT_EQ(table.BuildfsDevTab(), 0);
  char mp[1024];
  ASSERT_EQ(table.DevName2FsName("/dev/sda1", mp), 0);
  EXPECT_STREQ(mp, "/srv/export");
  char dev[1024];
  ASSERT_EQ(table.FsName2DevName("/srv/export", dev), 0);
  EXPECT_STREQ(dev, "/dev/sda1");
  EXPECT_EQ(table.FsName2DevName("/export", dev), 4158);
  lvAttrib attr{};
  ASSERT_EQ(table.GetlvAttrib("/dev/sda1", &attr), 0);
  EXPECT_EQ(attr.fsType, 38u);
  EXPECT_EQ(attr.rawDevice, 0u);
  EXPECT_EQ(attr.volSize.lo, 8192u);
  EXPECT_EQ(table.GetlvAttrib("/dev/sdz", &attr), 4158);
}

TEST_F(DeviceTable, LookUpsBeforeABuildAndUnreadableSources) {
  fsDevObj table;
  char out[1024];
  EXPECT_EQ(table.FsName2DevName("/export", out), 4103);
  EXPECT_EQ(table.DevName2FsName("/dev/sda1", out), 4103);
  EXPECT_EQ(table.IsValidLV("/dev/sdb"), 4103);
  EXPECT_TRUE(fake_api::traced("FsName2DevName(): Need to call BuildfsDevTab() first"));

  volume::seams().fstabPath = host.root() + "/gone";
  fsDevObj noFstab;
  EXPECT_EQ(noFstab.BuildfsDevTab(), 4157);
  volume::seams().fstabPath = host.root() + "/fstab";
  volume::seams().sysRoot = host.root() + "/nothing";
  fsDevObj noPartitions;
  EXPECT_EQ(noPartitions.BuildfsDevTab(), 4157);
}

TEST_F(DeviceTable, ARefreshBuildsTheSameTablesAgain) {
  fsDevObj* table = nullptr;
  ASSERT_EQ(psBuildfsDevObj(&table), 0);
  ASSERT_EQ(table->Refresh(), 0);
  EXPECT_EQ(lvOnly(*table), (std::vector<std::string>{"/dev/sdb", "/dev/loop0"}));
  EXPECT_EQ(rowsOf(*table).size(), 5u);
  EXPECT_EQ(psDestroyFsDevObj(table), 0);
  EXPECT_EQ(psDestroyFsDevObj(nullptr), 0);
}

TEST_F(DeviceTable, MalformedAndOverLongPartitionLinesAreSkipped) {
  host.write("sys/proc/partitions",
             "major minor  #blocks  name\n"
             "garbage\n"
             "   8 16\n"
             "   8       16       2 sdb\n"
             "   8       99       2 " + std::string(1100, 'x') + "\n"
             "   8       17       x sdb1\n");
  fsDevObj table;
  ASSERT_EQ(table.BuildfsDevTab(), 0);
  std::vector<Row> rows = rowsOf(table);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].devName, "/dev/sdb");
}

TEST_F(DeviceTable, FstabDevicesGivenByUuidAreMatched) {
  symlink("../../sda1", (host.byUuid() + "/0f0e-77").c_str());
  host.fstab("UUID=0f0e-77 /export ext3 defaults 0 2\n");
  host.mounts("");
  fsDevObj table;
  ASSERT_EQ(table.BuildfsDevTab(), 0);
  char mp[1024];
  ASSERT_EQ(table.DevName2FsName("/dev/sda1", mp), 0);
  EXPECT_STREQ(mp, "/export");
}

TEST_F(DeviceTable, ARawBackupVolumeIsDescribedFromTheTableWhenAsked) {
  piImgSendIn in{};
  in.isRaw = 1;
  in.buildVolumeTable = 1;
  snprintf(in.fsName, sizeof in.fsName, "/dev/sdb");
  lvAttrib attr{};
  ASSERT_EQ(psGetVolAttr(&in, &attr), 0);
  EXPECT_EQ(attr.rawDevice, 1u);
  EXPECT_EQ(attr.volSize.lo, 2048u);
  EXPECT_STREQ(attr.fsName, "/dev/sdb");
  snprintf(in.fsName, sizeof in.fsName, "/dev/loop1");
  EXPECT_EQ(psGetVolAttr(&in, &attr), 4158) << "not in the table";
}

TEST_F(DeviceTable, TheFileSystemWalkEndsWith4129) {
  fsDevObj* table = nullptr;
  ASSERT_EQ(psBuildfsDevObj(&table), 0);
  CtrlObject ctrl{};
  ctrl.fsDevTable = table;
  ctrl.queryCursor = -1;
  volume_test::RecordingClientUtil util;
  volume_test::InitRecord record(&util);
  ASSERT_EQ(record.run(), 0);
  std::vector<std::string> names;
  piImgGetQueryRespOut out{};
  while (psGetLocalFS(0, &ctrl, &out) == 4123) names.push_back(out.fsName);
  EXPECT_EQ(names, (std::vector<std::string>{"/export", "swap", "/dev/sdb", "/dev/loop0", "/data"}));
  EXPECT_EQ(ctrl.queryCursor, -1);
  piTerminate();
  psDestroyFsDevObj(table);
}

// ---- The local query through the entry points ------------------------------------

class LocalQuery : public volume_test::VolumeCase {
 protected:
  void SetUp() override {
    VolumeCase::SetUp();
    buildSysroot(host);
  }
  int16_t begin(uint32_t handle) {
    piImgBeginQueryIn in{};
    in.stVersion = 3;
    in.handle = handle;
    in.queryKind = 4;
    piImgBeginQueryOut out{};
    return piImgBeginQuery(&in, &out);
  }
  int16_t next(uint32_t handle, piImgGetQueryRespOut* out) {
    piImgGetQueryRespIn in{1, handle};
    memset(out, 0, sizeof *out);
    return piImgGetQueryResp(&in, out);
  }
  int16_t end(uint32_t handle) {
    piImgEndQueryIn in{1, handle};
    piImgEndQueryOut out{};
    return piImgEndQuery(&in, &out);
  }
  HostFixture host;
};

TEST_F(LocalQuery, ListsTheRawVolumesWithTheirSizesAndStartsOverEachTime) {
  initialise();
  uint32_t handle = open();
  ASSERT_NE(handle, 0u);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(begin(handle), 0);
    piImgGetQueryRespOut out;
    ASSERT_EQ(next(handle, &out), 4123);
    EXPECT_EQ(out.stVersion, 2);
    EXPECT_STREQ(out.fsName, "/dev/sdb");
    EXPECT_EQ(out.imageSizeHi, 0u);
    EXPECT_EQ(out.imageSizeLo, 2048u);
    ASSERT_EQ(next(handle, &out), 4123);
    EXPECT_STREQ(out.fsName, "/dev/loop0");
    EXPECT_EQ(out.imageSizeLo, 1024u);
    EXPECT_EQ(next(handle, &out), 4122);
    EXPECT_EQ(imgCtrlObj(handle)->queryCursor, -1);
    EXPECT_EQ(end(handle), 0);
  }
  {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    EXPECT_EQ(fake_api::state().endQueries, 0);
    EXPECT_TRUE(fake_api::state().beginQueries.empty());
  }
  // After its end, the handle has no query.
  piImgGetQueryRespOut out;
  EXPECT_EQ(next(handle, &out), 4120);
  EXPECT_EQ(end(handle), 4121);
  EXPECT_EQ(close(handle), 0);
}

}  // namespace
