// The disk mapper: its bookkeeping, the default list, the used blocks of a
// file system from its free runs, and the disk query that reads it.
#include "plugins/volume/disk_mapper.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "plugins/volume/img_query.h"
#include "plugins/volume/img_return_codes.h"
#include "plugins/volume/testing/volume_fixture.h"
#include "plugins/volume/testing/volume_test_support.h"
#include "plugins/volume/volume_seams.h"

namespace {

using volume_test::HostFixture;
using Runs = std::vector<std::pair<uint64_t, uint64_t>>;

// Flattens the linked list into pairs of start and count, so that a whole list compares in one
// expectation; a null list gives an empty vector.
Runs runsOf(const DmUsedBlkList* list) {
  Runs runs;
  for (; list != nullptr; list = list->next) runs.emplace_back(list->startBlock, list->numBlocks);
  return runs;
}

constexpr uint64_t kMiB = 1 << 20;
// Script for the free-space seam. These are globals because the seam calls scriptedMap with no
// context argument; SetUp resets them, or one test's runs would leak into the next.
std::vector<volume::FreeRun> gFree;
int gMapError = 0;
std::string gMapAsked;
// Stands in for readFreeSpaceMap and keeps the path it was asked for, so a test can check that the
// mount point was passed and not the device.
int scriptedMap(const char* mountPoint, std::vector<volume::FreeRun>* runs) {
  gMapAsked = mountPoint;
  if (gMapError != 0) return gMapError;
  *runs = gFree;
  return 0;
}

class Mapper : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_api::reset();
    gFree.clear();
    gMapError = 0;
    gMapAsked.clear();
    // dmCollectUsedBlkInfo calls this instead of the ioctl whenever it is set, so the tests need
    // no real mounted file system.
    volume::seams().freeSpaceMap = scriptedMap;
  }
  void TearDown() override { fake_api::reset(); }
  HostFixture host;
  volume_test::RecordingClientUtil util;
};

TEST_F(Mapper, WithoutAServicesObjectEveryCheckedOperationAnswers6209) {
  PsDiskMapper mapper;
  DmUsedBlkList* list = nullptr;
  DmVolInfo* info = nullptr;
  char name[1024];
  EXPECT_EQ(mapper.dmSetEntityName("/data", 0), 6209);
  EXPECT_EQ(mapper.dmGetEntityName(name), 6209);
  EXPECT_EQ(mapper.dmGetVolConfig(&info, 1), 6209);
  EXPECT_EQ(mapper.dmGetUsedBlkList(&list, 0), 6209);
  EXPECT_EQ(mapper.dmGetDefaultUsedBlkList(&list, 8), 6209);
  EXPECT_EQ(mapper.dmSetNasFilerName("filer"), 6209);
  // dmGetLastErrorInfo does not go through dmCheckInit, so it still shows the code left by the
  // failed call before it.
  EXPECT_EQ(mapper.dmGetLastErrorInfo()->code, 6209);
  // The same mapper becomes usable once it has a services object; the earlier refusals leave
  // nothing behind.
  EXPECT_EQ(mapper.dmSetSUObjRef(&util), 0);
  EXPECT_EQ(mapper.dmSetEntityName("/data", 0), 0);
}

TEST_F(Mapper, TheDefaultListCoversTheVolumeAndANewEntityDropsIt) {
  PsDiskMapper mapper(&util);
  DmUsedBlkList* list = nullptr;
  // No entity is named yet, so the volume lookup itself fails.
  EXPECT_EQ(mapper.dmGetUsedBlkList(&list, 0), 6210);
  ASSERT_EQ(mapper.dmGetDefaultUsedBlkList(&list, 1000), 0);
  // The second call replaces the list of 1000 blocks instead of adding to it.
  ASSERT_EQ(mapper.dmGetDefaultUsedBlkList(&list, 2097152), 0);
  EXPECT_EQ(runsOf(list), (Runs{{0, 2097152}}));
  DmUsedBlkList* again = nullptr;
  ASSERT_EQ(mapper.dmGetUsedBlkList(&again, 0), 0);
  // Equal pointers show that the held list is served without collecting, which would have failed
  // as above.
  EXPECT_EQ(again, list);
  ASSERT_EQ(mapper.dmSetEntityName("/elsewhere", 0), 0);
  // Naming another entity freed the list, so the call has to collect again and finds no such
  // volume. From here on, list points to freed memory and must not be read.
  EXPECT_EQ(mapper.dmGetUsedBlkList(&again, 0), 6210);
  EXPECT_EQ(DiskMapper::dmMapSysErrorToRC(5), 6201);
  EXPECT_EQ(DiskMapper::dmMapSysErrorToRC(0), 0);
  char name[1024];
  ASSERT_EQ(mapper.dmGetEntityName(name), 0);
  EXPECT_STREQ(name, "/elsewhere");
  ASSERT_EQ(mapper.dmSetNasFilerName("filer1"), 0);
  ASSERT_EQ(mapper.dmGetNasFilerName(name), 0);
  EXPECT_STREQ(name, "filer1");
}

TEST_F(Mapper, OperationsThisPlatformLacksAnswer6210) {
  PsDiskMapper mapper(&util);
  DmDiskList* disks = nullptr;
  DmExtentMapList* map = nullptr;
  EXPECT_EQ(mapper.dmGetDisksInSystem(&disks), 6210);
  EXPECT_EQ(mapper.dmGetBlockMap(0, &map), 6210);
  EXPECT_EQ(mapper.dmMapLogicalExt(0, 0, 8, &map), 6210);
  EXPECT_EQ(mapper.dmMount("/x", 0), 6210);
  EXPECT_EQ(mapper.dmUnmount("/x"), 6210);
  // A null out pointer is fine here, because the base method never touches its parameters.
  EXPECT_EQ(mapper.dmGetContainerInfo("c", nullptr), 6210);
  // The disk query tests below meet the same pair: 6210 from the mapper comes out as 4136.
  EXPECT_EQ(imgMapDMRc(6210), 4136);
}

TEST_F(Mapper, ARawVolumeHasNoUsedBlockList) {
  // A device of 8 blocks with no mount line, which makes the lookup fall through to its raw case.
  host.device("lv0", 8 * 512);
  PsDiskMapper mapper(&util);
  ASSERT_EQ(mapper.dmSetEntityName("/dev/lv0", 0), 0);
  DmEntityType_t type = 0;
  // Asking for the type is what triggers the collection; nothing has been collected for this
  // entity before.
  ASSERT_EQ(mapper.dmGetEntityType(&type), 0);
  EXPECT_EQ(type, 4u);
  DmUsedBlkList* list = nullptr;
  EXPECT_EQ(mapper.dmGetUsedBlkList(&list, 32), 6210);
  EXPECT_EQ(mapper.dmGetLastErrorInfo()->code, 6210);
  auto messages = util.messages();
  ASSERT_FALSE(messages.empty());
  // The refusal leaves a formatted message besides its code, and the insert names the feature that
  // is not supported.
  EXPECT_EQ(messages.back().msgNum, 13412);
  EXPECT_EQ(messages.back().insert, "Used block for raw volumes");
  DmVolInfo* info = nullptr;
  // The volume information outlives the refused used-block call, with an empty mount point and not
  // a null one.
  ASSERT_EQ(mapper.dmGetVolConfig(&info, 1), 0);
  EXPECT_STREQ(info->devName, "/dev/lv0");
  EXPECT_STREQ(info->mountPoint, "");
  EXPECT_EQ(info->disks, nullptr);
  // The default list still serves the backup.
  ASSERT_EQ(mapper.dmGetDefaultUsedBlkList(&list, 8), 0);
  EXPECT_EQ(runsOf(list), (Runs{{0, 8}}));
}

TEST_F(Mapper, UsedBlocksAreTheVolumeLessItsLongFreeRuns) {
  host.device("sdb1", 10 * kMiB);
  host.mounts("/dev/sdb1 /data ext4 rw 0 0\n");
  // Given out of order to exercise the sort. With a gap of 32 KiB, the 16 KiB run at 5 MiB is too
  // short and stays used.
  gFree = {{6 * kMiB, 3 * kMiB}, {1 * kMiB, 2 * kMiB}, {5 * kMiB, 16 * 1024}};
  PsDiskMapper mapper(&util);
  ASSERT_EQ(mapper.dmSetEntityName("/data", 32), 0);
  DmVolInfo* info = nullptr;
  ASSERT_EQ(mapper.dmGetVolConfig(&info, 1), 0);
  EXPECT_STREQ(info->devName, "/dev/sdb1");
  EXPECT_STREQ(info->mountPoint, "/data");
  EXPECT_STREQ(info->fsTypeName, "ext4");
  DmUsedBlkList* list = nullptr;
  ASSERT_EQ(mapper.dmGetUsedBlkList(&list, 32), 0);
  EXPECT_EQ(gMapAsked, "/data");
  // In 512-byte blocks the volume has 20480. The free runs are 2048 to 6144 and 12288 to 18432,
  // which leaves 2048 used blocks in front, 6144 between them and 2048 at the end.
  EXPECT_EQ(runsOf(list), (Runs{{0, 2048}, {6144, 6144}, {18432, 2048}}));
}

// Runs on a device of 8 blocks with a gap of 0, so no run is dropped for its length and only
// rounding, overlap and clipping decide. In the overlapping case, blocks 1 to 2 and 2 to 3 merge
// into one free stretch, so use resumes at block 4.
TEST_F(Mapper, FreeRunsAtTheEdgesAndPartBlocks) {
  host.device("sdb1", 8 * 512);
  host.mounts("/dev/sdb1 /data ext4 rw 0 0\n");
  struct Case {
    const char* what;
    std::vector<volume::FreeRun> free;
    Runs used;
  };
  const Case cases[] = {
      {"nothing free", {}, {{0, 8}}},
      {"all free", {{0, 8 * 512}}, {}},
      {"free at the start", {{0, 2 * 512}}, {{2, 6}}},
      {"free at the end", {{6 * 512, 2 * 512}}, {{0, 6}}},
      {"part blocks stay used", {{100, 3 * 512}}, {{0, 1}, {3, 5}}},
      {"overlapping runs", {{512, 2 * 512}, {1024, 2 * 512}}, {{0, 1}, {4, 4}}},
      {"a run past the end", {{6 * 512, 100 * 512}}, {{0, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gFree = c.free;
    // A new mapper for each case, since a held list would be returned again without asking for the
    // new runs.
    PsDiskMapper mapper(&util);
    ASSERT_EQ(mapper.dmSetEntityName("/data", 32), 0);
    DmUsedBlkList* list = nullptr;
    ASSERT_EQ(mapper.dmGetUsedBlkList(&list, 0), 0);
    EXPECT_EQ(runsOf(list), c.used);
  }
}

TEST_F(Mapper, AFileSystemWithoutAFreeSpaceMapAnswers6210) {
  host.device("sdb1", 8 * 512);
  host.mounts("/dev/sdb1 /data ext4 rw 0 0\n");
  // The error number a file system gives when it does not know the request; the mapper turns it
  // into 6210 like other map errors.
  gMapError = ENOTTY;
  PsDiskMapper mapper(&util);
  ASSERT_EQ(mapper.dmSetEntityName("/data", 32), 0);
  DmUsedBlkList* list = nullptr;
  EXPECT_EQ(mapper.dmGetUsedBlkList(&list, 32), 6210);
  // Naming an entity checks nothing, so an unknown path is accepted here and refused only when its
  // blocks are asked for.
  EXPECT_EQ(mapper.dmSetEntityName("/not/there", 32), 0);
  EXPECT_EQ(mapper.dmGetUsedBlkList(&list, 32), 6210);
}

// ---- The disk query ------------------------------------------------------------------

class DiskQuery : public volume_test::VolumeCase {
 protected:
  HostFixture host;
};

TEST_F(DiskQuery, AnEntityWithoutDisksAndAllDisksOfTheSystem) {
  initialise();
  host.device("sdb1", 4096);
  host.mounts("/dev/sdb1 /data ext4 rw 0 0\n");
  piImgQueryDiskIn in{};
  in.stVersion = 1;
  snprintf(in.fsName, sizeof in.fsName, "/data");
  piImgQueryDiskOut out{};
  // The volume is found, but its information carries no disks, and the query reports that as -1
  // and not as a mapper error.
  EXPECT_EQ(piImgQueryDisk(&in, &out), -1);
  EXPECT_EQ(out.stVersion, 1);
  EXPECT_TRUE(fake_api::traced("piImgQueryDisk: DiskMapper returned no disks!"));
  in.fsName[0] = '\0';
  EXPECT_EQ(piImgQueryDisk(&in, &out), 4136);
  EXPECT_TRUE(fake_api::traced("piImgQueryDisk: Error from DiskMapper, rc = 6210"));
  snprintf(in.fsName, sizeof in.fsName, "/unknown");
  EXPECT_EQ(piImgQueryDisk(&in, &out), 4136);
  in.stVersion = 2;
  EXPECT_EQ(piImgQueryDisk(&in, &out), 4105);
}

// Builds the list by hand because the mapper supplies no disks that a first call could turn into
// one.
TEST_F(DiskQuery, ACursorWalksTheListAndTheEndFreesIt) {
  initialise();
  // A list as a first call leaves it: the last disk made first.
  auto* second = static_cast<piImgDiskEntry*>(calloc(1, sizeof(piImgDiskEntry)));
  auto* first = static_cast<piImgDiskEntry*>(calloc(1, sizeof(piImgDiskEntry)));
  strcpy(first->record.name, "disk2");
  first->next = second;
  strcpy(second->record.name, "disk1");
  piImgQueryDiskIn in{};
  in.stVersion = 1;
  in.cursor1 = first;
  in.cursor2 = first;
  piImgQueryDiskOut out{};
  ASSERT_EQ(piImgQueryDisk(&in, &out), 0);
  // With cursor1 on the first entry, the answer is the entry behind it, disk1, not disk2 itself.
  EXPECT_STREQ(out.disk->name, "disk1");
  EXPECT_EQ(out.cursor, first);
  // Moves on to the entry just returned. Nothing follows it, so the next call answers 4122 and
  // clears both out pointers.
  in.cursor1 = out.disk;
  EXPECT_EQ(piImgQueryDisk(&in, &out), 4122);
  EXPECT_EQ(out.disk, nullptr);
  EXPECT_EQ(out.cursor, nullptr);
}

}  // namespace
