// The volume and device layer over a host made of files: sizes and names,
// the fstab and mount-table look-ups, the restore checks, the mount and
// umount commands of a backup and a restore, the data path and its error
// codes, and the small platform helpers.
#include "plugins/volume/img_volume.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "plugins/volume/img_control.h"
#include "plugins/volume/img_platform.h"
#include "plugins/volume/testing/fake_vltapi.h"
#include "plugins/volume/testing/volume_fixture.h"
#include "plugins/volume/volume_constants.h"
#include "plugins/volume/volume_seams.h"

namespace {

using volume_test::HostFixture;

// Checks the volume layer call by call on a pretend host, where device names, fstab, the mount
// table and the by-uuid links are files under a temporary root. Mount and umount are recorded
// instead of run, one string per command with its arguments joined by a bar, and failWord makes
// the named program fail. The record grows through a test, so later checks repeat the earlier
// commands, count them or look at the last one. Seams replace single system calls to force errors,
// short writes and a badly timed link. Sizes travel as two 32-bit words, which the two helpers
// here join and split.
uint64_t size64(dsStruct64_t v) { return (uint64_t{v.hi} << 32) | v.lo; }
// The shift keeps the high word and the cast drops it: 4 GiB + 512 becomes 1 and 512.
dsStruct64_t make64(uint64_t v) { return dsStruct64_t{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }

// The fake API is reset on both sides of a test, so a trace that a test looks for can only be its
// own. The host is a member and is therefore built anew for each test.
class VolumeLayer : public ::testing::Test {
 protected:
  void SetUp() override { fake_api::reset(); }
  void TearDown() override { fake_api::reset(); }
  HostFixture host;
};

// ---- Sizes and names --------------------------------------------------------

TEST_F(VolumeLayer, RegularFilesAreSizedByTheirLengthInWholeSectors) {
  struct Case {
    const char* what;
    off_t bytes;  // -1: no file; -2: a directory
    int rc;
    int64_t size;
  };
  // 1,000 bytes are one sector and 488 bytes over, so the file is refused, while an empty file
  // counts as zero whole sectors and is accepted.
  const Case cases[] = {
      {"one MiB", 1 << 20, 0, 1 << 20},
      {"one sector", 512, 0, 512},
      {"empty", 0, 0, 0},
      {"1,000 bytes", 1000, 4158, -1},
      {"missing", -1, 4158, -1},
      {"directory", -2, 4171, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The distance from the array start is the row number, giving vol_0, vol_1 and so on; it works
    // only because c is a reference into the array.
    const std::string name = std::string("vol_") + std::to_string(&c - cases);
    if (c.bytes >= 0) host.device(name, c.bytes);
    if (c.bytes == -2) mkdir((host.dev() + "/" + name).c_str(), 0700);
    // The odd start value shows that a failing call writes -1 and does not leave the old size
    // behind.
    int64_t size = 12345;
    EXPECT_EQ(psDeviceSize(("/dev/" + name).c_str(), 0, &size), c.rc);
    EXPECT_EQ(size, c.size);
  }
  int64_t size = 0;
  EXPECT_EQ(psDeviceSize(nullptr, 0, &size), 4167);
  EXPECT_EQ(size, -1);
}

TEST_F(VolumeLayer, RawNamesAreTheNamesGiven) {
  for (const char* name : {"/dev/sda1", "/dev/mapper/vg-lv", "/dev/dsk/c0t0d0s0", "/srv/image.vol"}) {
    // The buffer starts with other text, so a call that answers 0 without writing the name is
    // caught.
    char raw[kRawNameSize] = "x";
    EXPECT_EQ(psGetRawName(name, raw), 0);
    EXPECT_STREQ(raw, name);
  }
}

TEST_F(VolumeLayer, AFileIsDescribedAsARawVolume) {
  host.device("lv1", 4096);
  lvAttrib attr{};
  // Leftover values from an earlier use must be overwritten, since a raw volume has type 0 and is
  // not read-only.
  attr.readOnly = 7;
  attr.fsType = 9;
  ASSERT_EQ(psGetLvAttrib("/dev/lv1", &attr), 0);
  EXPECT_STREQ(attr.devName, "/dev/lv1");
  EXPECT_STREQ(attr.fsName, "/dev/lv1");
  EXPECT_EQ(size64(attr.volSize), 4096u);
  EXPECT_EQ(attr.readOnly, 0u);
  EXPECT_EQ(attr.fsType, 0u);
  EXPECT_EQ(attr.rawDevice, 1u);

  lvAttrib missing{};
  EXPECT_EQ(psGetLvAttrib("/dev/nothing", &missing), 4158);
  EXPECT_STREQ(missing.devName, "/dev/nothing");
  // The failed size is -1, which splits into two words of all ones. The names and the raw flag are
  // filled in although the call answers 4158.
  EXPECT_EQ(missing.volSize.hi, 0xFFFFFFFFu);
  EXPECT_EQ(missing.volSize.lo, 0xFFFFFFFFu);
  EXPECT_EQ(missing.rawDevice, 1u);
}

// ---- Tables --------------------------------------------------------------------

TEST_F(VolumeLayer, MountPointsAreFoundInFstabThenInTheMountTable) {
  // The rows cover a device listed in both tables, one given by UUID, and a swap entry without a
  // mount point; /dev/sdb1 stands only in the mount table below.
  host.fstab(
      "# comment\n"
      "/dev/sda1 /export ext4 defaults 0 2\n"
      "UUID=1234-abcd /u xfs defaults 0 2\n"
      "/dev/sda2 none swap sw 0 0\n");
  host.mounts("/dev/sda1 /export ext4 rw 0 0\n/dev/sdb1 /data ext4 rw,relatime 0 0\n");
  // Two levels up from a by-uuid directory is /dev, so the UUID entry resolves to /dev/sdc1.
  symlink("../../sdc1", (host.byUuid() + "/1234-abcd").c_str());
  char dev[1025];
  ASSERT_EQ(psFsName2DevName("/export", dev), 0);
  EXPECT_STREQ(dev, "/dev/sda1");
  ASSERT_EQ(psFsName2DevName("/data", dev), 0);
  EXPECT_STREQ(dev, "/dev/sdb1");
  ASSERT_EQ(psFsName2DevName("/u", dev), 0);
  EXPECT_STREQ(dev, "/dev/sdc1");
  EXPECT_EQ(psFsName2DevName("/nowhere", dev), 4158);
  // The swap row holds this word in the mount point column, but it names no mount point and must
  // not match.
  EXPECT_EQ(psFsName2DevName("none", dev), 4158);

  char mp[1025];
  ASSERT_EQ(psDevName2FsName("/dev/sdb1", mp), 0);
  EXPECT_STREQ(mp, "/data");
  // The reverse look-up gets the plain device name, so the UUID entry has to be resolved before
  // the two are compared.
  ASSERT_EQ(psDevName2FsName("/dev/sdc1", mp), 0);
  EXPECT_STREQ(mp, "/u");
  EXPECT_EQ(psDevName2FsName("/dev/sdq", mp), 4158);

  // The mount table still lists /dev/sda1 on /export, yet both look-ups answer -1: an unreadable
  // fstab ends the search instead of passing it on.
  volume::seams().fstabPath = host.root() + "/no-such-fstab";
  EXPECT_EQ(psFsName2DevName("/export", dev), -1);
  EXPECT_EQ(psDevName2FsName("/dev/sda1", mp), -1);
}

TEST_F(VolumeLayer, EscapedBlanksInTheTablesAreDecoded) {
  // Blanks separate the columns, so the table writes a blank inside a name as a backslash and its
  // octal code 040.
  host.mounts("/dev/sdb1 /mnt/a\\040b ext4 rw 0 0\n");
  char dev[1025];
  ASSERT_EQ(psFsName2DevName("/mnt/a b", dev), 0);
  EXPECT_STREQ(dev, "/dev/sdb1");
  // Only the decoded name matches; the escaped spelling is not a mount point.
  EXPECT_EQ(psFsName2DevName("/mnt/a\\040b", dev), 4158);
}

TEST_F(VolumeLayer, MountPointsCompareAfterTheirLinksAreResolved) {
  std::string real = host.directory("real");
  std::string link = host.root() + "/alias";
  // The table lists the real directory only, so the alias is found only when the link is resolved
  // first.
  symlink(real.c_str(), link.c_str());
  host.mounts("/dev/sdb1 " + real + " ext4 rw 0 0\n");
  char dev[1025];
  ASSERT_EQ(psFsName2DevName(link.c_str(), dev), 0);
  EXPECT_STREQ(dev, "/dev/sdb1");
}

TEST_F(VolumeLayer, FileSystemAttributesComeFromTheMountTable) {
  host.device("sdb1", 1 << 20);
  std::string a = host.directory("a"), b = host.directory("b");
  // One device is mounted twice with different options. Matching on the device alone would report
  // the read-only state of the first row for both.
  host.mounts("/dev/sdb1 " + a + " ext4 ro,noatime 0 0\n/dev/sdb1 " + b + " ext4 rw,relatime 0 0\n");
  lvAttrib attr{};
  ASSERT_EQ(psGetFsAttrib(a.c_str(), "/dev/sdb1", &attr), 0);
  EXPECT_EQ(attr.readOnly, 1u);
  EXPECT_EQ(attr.fsType, 52u);
  EXPECT_EQ(attr.rawDevice, 0u);
  EXPECT_EQ(size64(attr.volSize), 1u << 20);
  EXPECT_STREQ(attr.devName, "/dev/sdb1");
  EXPECT_STREQ(attr.fsName, a.c_str());
  ASSERT_EQ(psGetFsAttrib(b.c_str(), "/dev/sdb1", &attr), 0);
  EXPECT_EQ(attr.readOnly, 0u);

  // Listed only in fstab: its options and type.
  std::string c = host.directory("c");
  // The mount table still holds only the other two directories, so the type and the ro option can
  // come from nowhere but this entry.
  host.fstab("/dev/sdb1 " + c + " xfs ro 0 0\n");
  ASSERT_EQ(psGetFsAttrib(c.c_str(), "/dev/sdb1", &attr), 0);
  EXPECT_EQ(attr.readOnly, 1u);
  EXPECT_EQ(attr.fsType, 38u);

  // A mount table that cannot be read is an error of its own, 4167, and not taken as a table
  // without the entry.
  volume::seams().mountTablePath = host.root() + "/no-such-table";
  EXPECT_EQ(psGetFsAttrib(a.c_str(), "/dev/sdb1", &attr), 4167);
}

TEST_F(VolumeLayer, ASpaceManagedFileSystemIsRefusedBeforeItIsSized) {
  std::string mp = host.directory("managed");
  // A directory of this name at the top of the file system is the sign of space management.
  mkdir((mp + "/.SpaceMan").c_str(), 0700);
  lvAttrib attr{};
  // The device does not exist: sizing it would answer 4158.
  EXPECT_EQ(psGetFsAttrib(mp.c_str(), "/dev/absent", &attr), 4188);
  // The name is still empty, so the refusal came before the attributes were filled.
  EXPECT_EQ(attr.devName[0], '\0');
}

TEST_F(VolumeLayer, TypeWordsOfTheTypeColumn) {
  struct Case {
    const char* type;
    uint32_t word;
  };
  // The last three rows fix the edges: an unlisted type, an empty name and another letter case all
  // give the word of all ones, as does a null name.
  const Case cases[] = {{"ext2", 34}, {"ext3", 37},     {"ext4", 52},  {"xfs", 38},
                        {"reiserfs", 35}, {"udf", 43},  {"ufs", 31},   {"vxfs", 32},
                        {"btrfs", 0xFFFFFFFFu}, {"", 0xFFFFFFFFu}, {"EXT4", 0xFFFFFFFFu}};
  for (const Case& c : cases) EXPECT_EQ(fsTypeWord(c.type), c.word) << c.type;
  EXPECT_EQ(fsTypeWord(nullptr), 0xFFFFFFFFu);

  host.device("sdb1", 512);
  std::string mp = host.directory("t");
  for (const Case& c : cases) {
    // An empty type would leave the table row one column short, so that case is tested only
    // through the direct call.
    if (c.type[0] == '\0') continue;
    host.mounts("/dev/sdb1 " + mp + " " + c.type + " rw 0 0\n");
    lvAttrib attr{};
    ASSERT_EQ(psGetFsAttrib(mp.c_str(), "/dev/sdb1", &attr), 0);
    EXPECT_EQ(attr.fsType, c.word) << c.type;
  }
}

TEST_F(VolumeLayer, TheBackupVolumeIsDescribedFromItsTables) {
  host.device("sdb1", 8192);
  host.device("lv9", 4096);
  std::string mp = host.directory("data");
  host.mounts("/dev/sdb1 " + mp + " ext4 rw 0 0\n");
  piImgSendIn in{};
  // With isRaw 0 the name is a mount point, whose device is looked up; with isRaw 1 further down,
  // the same field is the device itself.
  snprintf(in.fsName, sizeof in.fsName, "%s", mp.c_str());
  lvAttrib attr{};
  ASSERT_EQ(psGetVolAttr(&in, &attr), 0);
  EXPECT_STREQ(attr.devName, "/dev/sdb1");
  EXPECT_EQ(attr.fsType, 52u);
  EXPECT_EQ(size64(attr.volSize), 8192u);

  in.isRaw = 1;
  snprintf(in.fsName, sizeof in.fsName, "/dev/lv9");
  ASSERT_EQ(psGetVolAttr(&in, &attr), 0);
  EXPECT_EQ(attr.rawDevice, 1u);
  EXPECT_EQ(size64(attr.volSize), 4096u);

  in.isRaw = 0;
  snprintf(in.fsName, sizeof in.fsName, "/not/mounted");
  EXPECT_EQ(psGetVolAttr(&in, &attr), 4158);
}

// ---- Restore checks ------------------------------------------------------------

piImgGetIn getRequest(const std::string& src, const std::string& dst) {
  piImgGetIn in{};
  snprintf(in.srcFsName, sizeof in.srcFsName, "%s", src.c_str());
  snprintf(in.destFsName, sizeof in.destFsName, "%s", dst.c_str());
  return in;
}

TEST_F(VolumeLayer, ARawDestinationThatHoldsAFileSystemIsRefused) {
  host.device("sda1", 4096);
  host.device("sdb", 4096);
  host.device("sdc", 4096);
  host.fstab("/dev/sda1 /export ext4 defaults 0 2\n");
  host.mounts("/dev/sdb /data ext4 rw 0 0\n");
  lvAttrib src{}, dst{};
  // The source flag tells what the image was made from; the destination has to be of the same
  // kind.
  src.rawDevice = 1;
  // /dev/sda1 is in fstab but not mounted, and /dev/sdb is mounted but not in fstab. Either table
  // alone is enough to refuse a raw restore onto the device.
  piImgGetIn inFstab = getRequest("/dev/src", "/dev/sda1");
  EXPECT_EQ(psGetVolAttrRcv(&inFstab, &src, &dst), 4158);
  piImgGetIn inMounted = getRequest("/dev/src", "/dev/sdb");
  EXPECT_EQ(psGetVolAttrRcv(&inMounted, &src, &dst), 4158);

  piImgGetIn inFree = getRequest("/dev/src", "/dev/sdc");
  ASSERT_EQ(psGetVolAttrRcv(&inFree, &src, &dst), 0);
  // The source names come from the request, so a successful call changes src as well as dst.
  EXPECT_STREQ(src.devName, "/dev/src");
  EXPECT_STREQ(src.fsName, "/dev/src");
  EXPECT_EQ(dst.rawDevice, 1u);
  EXPECT_EQ(size64(dst.volSize), 4096u);

  // A file-system image onto a raw volume, and a raw image onto a mount point.
  src.rawDevice = 0;
  // The destination is the one just accepted; only the source kind has changed, and 4185 reports
  // that the kinds differ.
  EXPECT_EQ(psGetVolAttrRcv(&inFree, &src, &dst), 4185);
  std::string mp = host.directory("m");
  host.mounts("/dev/sdb " + mp + " ext4 rw 0 0\n");
  src.rawDevice = 1;
  piImgGetIn inMp = getRequest("/fs", mp);
  EXPECT_EQ(psGetVolAttrRcv(&inMp, &src, &dst), 4185);
  src.rawDevice = 0;
  ASSERT_EQ(psGetVolAttrRcv(&inMp, &src, &dst), 0);
  EXPECT_STREQ(src.fsName, "/fs");
  // The request named only the mount point; the device was found in the mount table.
  EXPECT_STREQ(dst.devName, "/dev/sdb");
}

TEST_F(VolumeLayer, ARestoreOntoAVolumeChecksTypeAndSize) {
  host.device("dst", 1 << 20);
  lvAttrib src{}, dst{};
  snprintf(dst.devName, sizeof dst.devName, "/dev/dst");
  dst.rawDevice = 1;
  src.rawDevice = 1;
  ImgFileHandle handle{};

  dst.volSize = make64(1 << 20);
  src.volSize = make64(1 << 20);
  // The sizes are equal here, so only the type, 52 against 0, can cause the 4185.
  src.fsType = 52;
  EXPECT_EQ(psInitForRcv(&handle, &src, &dst, 0), 4185);
  src.fsType = 0;

  // One sector decides: a source 512 bytes larger than the volume gives 4184, one 512 bytes
  // smaller gives 4186.
  src.volSize = make64((1 << 20) + 512);
  EXPECT_EQ(psInitForRcv(&handle, &src, &dst, 0), 4184);
  src.volSize = make64((1 << 20) - 512);
  EXPECT_EQ(psInitForRcv(&handle, &src, &dst, 0), 4186);
  // A refused restore leaves the descriptor at 0, the value for no open device.
  EXPECT_EQ(handle.fd, 0);
  // The same smaller source now passes, because the last argument allows a larger destination.
  ASSERT_EQ(psInitForRcv(&handle, &src, &dst, 1), 0);
  EXPECT_GT(handle.fd, 0);
  EXPECT_EQ(handle.openFlags, 2u);
  EXPECT_EQ(psTerminateRcv(&handle, &dst), 0);
  // A raw destination has no mount point, so neither end of the restore runs umount or mount.
  EXPECT_TRUE(host.commands().empty());
}

TEST_F(VolumeLayer, ARestoreIntoAFileIsPreSizedAndPrivate) {
  std::string path = host.root() + "/restored.img";
  // An older file with its own content and mode lies at the path; neither may show through in the
  // restored one.
  host.write("restored.img", "an older file");
  lvAttrib src{}, dst{};
  dst.toFile = 1;
  snprintf(dst.fsName, sizeof dst.fsName, "%s", path.c_str());
  src.volSize = make64(3 * 512);
  ImgFileHandle handle{};
  ASSERT_EQ(psInitForRcv(&handle, &src, &dst, 0), 0);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask includes the set-id and sticky bits. The file is readable by its owner alone, while
  // the open descriptor can still write, as permissions are checked at the open.
  EXPECT_EQ(st.st_mode & 07777, 0400u);
  EXPECT_EQ(st.st_size, 3 * 512);
  int64_t at = -1;
  // Sizing the file first must leave the position at 0, or the first restored block would land
  // behind its place.
  ASSERT_EQ(psGetFilePtr(&handle, &at), 0);
  EXPECT_EQ(at, 0);
  EXPECT_EQ(psTerminateRcv(&handle, &dst), 0);
  EXPECT_TRUE(host.commands().empty());

  // A source of size 0 cannot be pre-sized: no file is left.
  src.volSize = make64(0);
  ImgFileHandle empty{};
  EXPECT_EQ(psInitForRcv(&empty, &src, &dst, 0), 4184);
  // The file from the first restore was at this path, so the failed call removed it as well as its
  // own.
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

// The hook receives only the path, so the link's target reaches it through this variable, which
// must be set before the restore starts.
std::string gPlantTarget;
void plantLink(const char* path) { symlink(gPlantTarget.c_str(), path); }

TEST_F(VolumeLayer, ALinkPlantedAfterTheUnlinkIsNotFollowed) {
  gPlantTarget = host.write("victim", "keep me");
  std::string path = host.root() + "/restore.img";
  // The hook runs between removing the old file and creating the new one, so a link already stands
  // at the path when the open comes.
  volume::seams().afterUnlink = plantLink;
  lvAttrib src{}, dst{};
  dst.toFile = 1;
  snprintf(dst.fsName, sizeof dst.fsName, "%s", path.c_str());
  src.volSize = make64(512);
  ImgFileHandle handle{};
  // 4172 is the code of EEXIST: the create insists on a new file and fails on the link instead of
  // writing through it.
  EXPECT_EQ(psInitForRcv(&handle, &src, &dst, 0), 4172);
  EXPECT_EQ(handle.fd, 0);
  std::ifstream victim(gPlantTarget);
  std::string text;
  std::getline(victim, text);
  EXPECT_EQ(text, "keep me");
}

// ---- Commands --------------------------------------------------------------------

lvAttrib fileSystem(const char* dev, const char* mp, uint32_t readOnly) {
  lvAttrib attr{};
  snprintf(attr.devName, sizeof attr.devName, "%s", dev);
  snprintf(attr.fsName, sizeof attr.fsName, "%s", mp);
  // 52 is the word for ext4 and puts "-t ext4" into the expected mount commands.
  attr.fsType = 52;
  attr.readOnly = readOnly;
  return attr;
}

TEST_F(VolumeLayer, AStaticBackupRemountsAReadWriteFileSystemReadOnlyAndBack) {
  host.device("sda1", 4096);
  lvAttrib attr = fileSystem("/dev/sda1", "/mnt/a", 0);
  ImgFileHandle handle{};
  ASSERT_EQ(psInitForSend(&handle, 1, &attr), 0);
  EXPECT_GT(handle.fd, 0);
  EXPECT_EQ(handle.openFlags, 0u);
  // The umount has to come first, and the new mount carries the read-only option while the data is
  // read.
  EXPECT_EQ(host.commands(), (std::vector<std::string>{"umount|/mnt/a", "mount|-t|ext4|-o|ro|/dev/sda1|/mnt/a"}));
  // The attributes still describe the state before the backup, read-write, so the second mount
  // goes without the option.
  ASSERT_EQ(psTerminateSend(&handle, &attr, 1), 0);
  EXPECT_EQ(host.commands(), (std::vector<std::string>{"umount|/mnt/a", "mount|-t|ext4|-o|ro|/dev/sda1|/mnt/a",
                                                      "umount|/mnt/a", "mount|-t|ext4|/dev/sda1|/mnt/a"}));
}

TEST_F(VolumeLayer, TerminationClosesAndMountsBackTheHandlesVolume) {
  host.device("sda1", 4096);
  CtrlObject ctrl{};
  // The termination waits for both workers. None run in this test, so their flags are set
  // beforehand; otherwise the call would have nothing to end its wait.
  ctrl.producerDone.store(1);
  ctrl.consumerDone.store(1);
  ctrl.isStatic = 1;
  ctrl.volAttr = fileSystem("/dev/sda1", "/mnt/t", 0);
  ASSERT_EQ(psOpen("/dev/sda1", &ctrl.fileHandle, 0, 0), 0);
  EXPECT_EQ(psPrepTerminateForSend(&ctrl), 0);
  EXPECT_EQ(ctrl.fileHandle.fd, 0);
  EXPECT_EQ(host.commands(), (std::vector<std::string>{"umount|/mnt/t", "mount|-t|ext4|/dev/sda1|/mnt/t"}));
  // The descriptor is already closed, and the call still succeeds; for a file-system destination
  // it adds a third command, the mount.
  EXPECT_EQ(psPrepTerminateForRecv(&ctrl), 0);
  EXPECT_EQ(host.commands().back(), "mount|-t|ext4|/dev/sda1|/mnt/t");
  // A restore into a file has nothing to mount, so the count stays at three.
  ctrl.volAttr.toFile = 1;
  EXPECT_EQ(psPrepTerminateForRecv(&ctrl), 0);
  EXPECT_EQ(host.commands().size(), 3u);
  EXPECT_EQ(psPrepTerminateForSend(nullptr), 4103);
}

TEST_F(VolumeLayer, BackupsThatNeedNoRemountRunNoCommand) {
  host.device("sda1", 4096);
  struct Case {
    const char* what;
    uint32_t readOnly;
    uint32_t snapshot;
    vltBool_t isStatic;
    uint32_t raw;
  };
  // A remount needs a read-write mount, no snapshot device, a static backup and a file system.
  // Each row breaks exactly one of these conditions.
  const Case cases[] = {{"read-only mount", 1, 0, 1, 0},
                        {"snapshot device", 0, 1, 1, 0},
                        {"dynamic backup", 0, 0, 0, 0},
                        {"raw volume", 0, 0, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lvAttrib attr = fileSystem("/dev/sda1", "/mnt/a", c.readOnly);
    attr.onSnapshotDevice = c.snapshot;
    attr.rawDevice = c.raw;
    ImgFileHandle handle{};
    ASSERT_EQ(psInitForSend(&handle, c.isStatic, &attr), 0);
    // The start and the end must get the same static flag, as each decides from it whether to
    // remount.
    EXPECT_EQ(psTerminateSend(&handle, &attr, c.isStatic), 0);
    EXPECT_TRUE(host.commands().empty());
  }
}

TEST_F(VolumeLayer, FailedCommandsGiveTheirCodes) {
  host.device("sda1", 4096);
  lvAttrib attr = fileSystem("/dev/sda1", "/mnt/a", 0);
  ImgFileHandle handle{};
  volume_test::recorded().failWord = "umount";
  EXPECT_EQ(psInitForSend(&handle, 1, &attr), 4166);
  // One recorded command means that no mount was tried after the failed umount.
  EXPECT_EQ(host.commands().size(), 1u);
  volume_test::recorded().failWord = "mount";
  // Now the umount succeeds and the mount after it fails, so the code changes to 4165.
  EXPECT_EQ(psInitForSend(&handle, 1, &attr), 4165);
  EXPECT_EQ(psMount("/dev/sda1", "/mnt/a", 0, 52), 4165);
  volume_test::recorded().failWord = "umount";
  EXPECT_EQ(psTerminateSend(&handle, &attr, 1), 4166);
}

TEST_F(VolumeLayer, AMountPointIsOneArgumentWhateverItHolds) {
  lvAttrib attr = fileSystem("/dev/sda1", "/mnt/a b;x", 0);
  // A type word without a mount name leaves out the -t option, and mount has to find the type
  // itself.
  attr.fsType = 0xFFFFFFFFu;
  EXPECT_EQ(psUnmount(&attr), 0);
  EXPECT_EQ(psMount(attr.devName, attr.fsName, 0, attr.fsType), 0);
  EXPECT_EQ(host.commands(), (std::vector<std::string>{"umount|/mnt/a b;x", "mount|/dev/sda1|/mnt/a b;x"}));

  // The real runner starts the program itself: no shell reads the argument.
  volume::seams().runCommand = nullptr;
  // Clearing the seam puts the real runner back, so the commands below do start programs and need
  // a directory of their own.
  std::string dir = host.directory("spawn");
  std::string odd = dir + "/a b;x";
  EXPECT_EQ(volume::runCommand({"touch", odd}), 0);
  EXPECT_EQ(access(odd.c_str(), F_OK), 0);
  // A shell would have split the name at the blank and made a file called "a".
  EXPECT_NE(access((dir + "/a").c_str(), F_OK), 0);
  EXPECT_NE(volume::runCommand({"false"}), 0);
  // A program that cannot be started gives -1; "false" above did start, and its own exit status is
  // what is not zero.
  EXPECT_EQ(volume::runCommand({"/no/such/program"}), -1);
}

TEST_F(VolumeLayer, ARestoredFileSystemIsMountedWithItsReadOnlySetting) {
  ImgFileHandle handle{};
  // Nothing was opened on this handle; the test looks only at the mount command, with the
  // read-only option first and without it after.
  lvAttrib dst = fileSystem("/dev/sda1", "/mnt/r", 1);
  EXPECT_EQ(psTerminateRcv(&handle, &dst), 0);
  dst.readOnly = 0;
  EXPECT_EQ(psTerminateRcv(&handle, &dst), 0);
  EXPECT_EQ(host.commands(), (std::vector<std::string>{"mount|-t|ext4|-o|ro|/dev/sda1|/mnt/r",
                                                      "mount|-t|ext4|/dev/sda1|/mnt/r"}));
  // Before the data, a file-system restore unmounts its destination.
  host.device("sda1", 4096);
  // The source is a copy of the destination and gets the same size, so the type and size checks
  // pass and the umount is reached.
  lvAttrib src = dst;
  src.volSize = dst.volSize = make64(4096);
  ASSERT_EQ(psInitForRcv(&handle, &src, &dst, 0), 0);
  EXPECT_EQ(host.commands().back(), "umount|/mnt/r");
  psClose(&handle);
}

// ---- The data path --------------------------------------------------------------

ssize_t failRead(int, void*, size_t) {
  errno = EIO;
  return -1;
}
int failOpen(const char*, int, mode_t) {
  errno = EIO;
  return -1;
}
ssize_t shortWrite(int fd, const void* buffer, size_t length) {
  // At most three bytes are really written and their count is returned, as a write may do without
  // an error.
  return write(fd, buffer, length < 3 ? length : 3);
}
// Set before each call, so that one failing write serves for several error numbers.
int gWriteErrno = 0;
ssize_t failWrite(int, const void*, size_t) {
  errno = gWriteErrno;
  return -1;
}

TEST_F(VolumeLayer, ReadsPassShortCountsOnAndEndWith4129) {
  std::string path = host.write("data", std::string(700, 'v'));
  ImgFileHandle handle{};
  ASSERT_EQ(psOpen(path.c_str(), &handle, 0, 0), 0);
  char buffer[1024];
  uint32_t length = sizeof buffer;
  EXPECT_EQ(psGetBuffer(0, "data", &handle, buffer, &length), 4123);
  // The file has 700 bytes and the buffer room for 1024: a short count is an ordinary success, and
  // only the next read reports the end.
  EXPECT_EQ(length, 700u);
  // The call put its count into the length, so the room must be set again before each read.
  length = sizeof buffer;
  EXPECT_EQ(psGetBuffer(0, "data", &handle, buffer, &length), 4129);
  EXPECT_EQ(length, 0u);
  volume::seams().readCall = failRead;
  length = sizeof buffer;
  // The read has its own code, 4161; the error table would turn EIO into 4168.
  EXPECT_EQ(psGetBuffer(0, "data", &handle, buffer, &length), 4161);
  EXPECT_EQ(psClose(&handle), 0);
}

TEST_F(VolumeLayer, WritesPutTheWholeBufferAcrossShortWrites) {
  std::string path = host.write("out", "");
  ImgFileHandle handle{};
  handle.openFlags = 2;
  ASSERT_EQ(psOpen(path.c_str(), &handle, 0, 0), 0);
  volume::seams().writeCall = shortWrite;
  // The text has 39 bytes, so it takes 13 writes of three, each starting where the last one
  // stopped.
  std::string text = "the whole buffer, three bytes at a time";
  ASSERT_EQ(psPutBuffer(&handle, text.data(), static_cast<uint32_t>(text.size())), 0);
  std::ifstream in(path);
  std::string back;
  std::getline(in, back);
  EXPECT_EQ(back, text);

  volume::seams().writeCall = failWrite;
  gWriteErrno = ENOSPC;
  EXPECT_EQ(psPutBuffer(&handle, "x", 1), 4175);
  gWriteErrno = EIO;
  EXPECT_EQ(psPutBuffer(&handle, "x", 1), 4162);
  // The error table gives EDQUOT the code 4174, but a write sets apart only ENOSPC; a used-up
  // quota gives the general 4162.
  gWriteErrno = EDQUOT;
  EXPECT_EQ(psPutBuffer(&handle, "x", 1), 4162);
  psClose(&handle);
}

TEST_F(VolumeLayer, OpenAndCloseFailures) {
  volume::seams().openCall = failOpen;
  ImgFileHandle handle{};
  // A stale number in the handle must not outlive a failed open, or a later close would hit a
  // descriptor it does not own.
  handle.fd = 99;
  // EIO maps to 4168 in the error table, and an open answers 4163 in its place.
  EXPECT_EQ(psOpen("/dev/any", &handle, 0, 0), 4163);
  EXPECT_EQ(handle.fd, 0);
  // With the seam cleared the real open runs again and fails with ENOENT, which gives 4181.
  volume::seams().openCall = nullptr;
  EXPECT_EQ(psOpen("/dev/none-such", &handle, 0, 0), 4181);
  EXPECT_EQ(psClose(nullptr), 4170);
  EXPECT_EQ(psClose(&handle), 4170);  // no descriptor: stdin stays open
}

TEST_F(VolumeLayer, ErrorNumbersMapBySymbol) {
  struct Row {
    int error;
    int code;
  };
  // Rows are written with the symbols, since the numbers differ between platforms; EDEADLK and
  // EDEADLOCK are the same number on most of them.
  const Row rows[] = {
      {0, 0},           {EPERM, 4171},        {EACCES, 4171},   {ENOTDIR, 4171}, {EISDIR, 4171},
      {EROFS, 4171},    {EDEADLK, 4171},      {EDEADLOCK, 4171}, {ETIME, 4171},   {ETIMEDOUT, 4171},
      {ENOENT, 4181},   {ENODEV, 4181},       {EIO, 4168},      {ENFILE, 4168},  {EMFILE, 4168},
      {ENOTEMPTY, 4168}, {EHOSTDOWN, 4168},   {EHOSTUNREACH, 4168}, {E2BIG, 4169}, {ENOMEM, 4169},
      {EAGAIN, 4170},   {EEXIST, 4172},       {ETXTBSY, 4173},  {EFBIG, 4174},   {EDQUOT, 4174},
      {ENOSPC, 4175},   {EREMOTE, 4180},      {ENAMETOOLONG, 4179}, {ELOOP, 4178}, {ESTALE, 4177},
      {EBUSY, 4167},    {EINVAL, 4167},
  };
  for (const Row& row : rows) EXPECT_EQ(volume::TransErrno(row.error, "read"), row.code) << strerror(row.error);
  // EBUSY gets the general code 4167, so the trace with the operation word and the number is what
  // still tells the cause.
  EXPECT_TRUE(fake_api::traced("TransErrno: Unexpected error from read, errno = " + std::to_string(EBUSY)));
}

// ---- The platform helpers -----------------------------------------------------------

TEST_F(VolumeLayer, PositionsMoveBothWaysAndTraceTheirMagnitude) {
  std::string path = host.write("seek", std::string(2048, 's'));
  ImgFileHandle handle{};
  ASSERT_EQ(psOpen(path.c_str(), &handle, 0, 0), 0);
  ASSERT_EQ(psSetFilePtr(&handle, 1024, 0), 0);
  // Method 1 moves from the current position: 1024 - 512 leaves 512, which the position call
  // confirms.
  ASSERT_EQ(psSetFilePtr(&handle, -512, 1), 0);
  // The trace shows the distance without its sign and names the direction in words.
  EXPECT_TRUE(fake_api::traced("psSetFilePtr(): moving 0:512 bytes backward from current"));
  int64_t at = 0;
  ASSERT_EQ(psGetFilePtr(&handle, &at), 0);
  EXPECT_EQ(at, 512);
  // Method 2 counts from the end, so an offset of 0 gives the file's length, 2048.
  ASSERT_EQ(psSetFilePtr(&handle, 0, 2), 0);
  ASSERT_EQ(psGetFilePtr(&handle, &at), 0);
  EXPECT_EQ(at, 2048);
  ASSERT_EQ(psSetFilePtr(&handle, 0, 7), 0);  // an unknown method counts from the beginning
  ASSERT_EQ(psGetFilePtr(&handle, &at), 0);
  EXPECT_EQ(at, 0);
  // A position before the start of the file is refused by the system and comes back as 4161.
  EXPECT_EQ(psSetFilePtr(&handle, -1, 0), 4161);
  psClose(&handle);
  ImgFileHandle closed{};
  closed.fd = -1;
  EXPECT_EQ(psGetFilePtr(&closed, &at), 4161);
}

TEST_F(VolumeLayer, SnapshotNamesAndPlatformAnswers) {
  lvAttrib raw{};
  raw.rawDevice = 1;
  char name[1025];
  // A raw volume is its own snapshot name; for a file system the mount point is first turned into
  // its device, as the second look-up shows.
  ASSERT_EQ(psGetVolNameToSnapshot("/dev/vg/lv", name, &raw), 0);
  EXPECT_STREQ(name, "/dev/vg/lv");
  host.mounts("/dev/sdb1 /data ext4 rw 0 0\n");
  lvAttrib fs{};
  ASSERT_EQ(psGetVolNameToSnapshot("/data", name, &fs), 0);
  EXPECT_STREQ(name, "/dev/sdb1");
  EXPECT_EQ(psGetVolNameToSnapshot(nullptr, name, &fs), 4169);
  EXPECT_EQ(psFlushBuffers(nullptr, &raw, 0), 0);
  EXPECT_FALSE(psNeedToSendObf());
  EXPECT_FALSE(psNeedsSnapshotCallbackThread());
  EXPECT_FALSE(psSnapshotOfVolumeSupported(&raw));
  // The call succeeds without touching the amount, so the caller's own value stays in force.
  uint32_t amount = 77;
  EXPECT_EQ(psGetSkipAmount(&raw, &amount), 0);
  EXPECT_EQ(amount, 77u);
  vltFSAttr attr{};
  psinitFSAttrib(&attr);
  // The length counts the 13 characters of the text without its terminator.
  EXPECT_EQ(attr.length, 13);
  EXPECT_STREQ(attr.text, "DISK_DUMP????");
}

TEST_F(VolumeLayer, ALinkedListIsWalkedInTheOrderOfAdding) {
  volume::LinkedList list;
  EXPECT_EQ(list.firstElem(), nullptr);
  // Null data and a length of zero are both refused with a null result and a trace, and neither
  // adds to the count checked below.
  EXPECT_EQ(list.addElem(nullptr, 4), nullptr);
  EXPECT_EQ(list.addElem("x", 0), nullptr);
  EXPECT_TRUE(fake_api::traced("addElem: wrong params were provided."));
  // The length includes the terminator, so the stored bytes can be read back as a C string.
  for (const char* word : {"one", "two", "three"}) ASSERT_NE(list.addElem(word, strlen(word) + 1), nullptr);
  EXPECT_EQ(list.count(), 3u);
  std::vector<std::string> walked;
  // nextElem takes no argument: the position is kept in the list, so firstElem must start each
  // walk and two walks cannot overlap.
  for (auto* e = list.firstElem(); e != nullptr; e = list.nextElem()) walked.push_back(static_cast<char*>(e->data));
  EXPECT_EQ(walked, (std::vector<std::string>{"one", "two", "three"}));
}

}  // namespace
