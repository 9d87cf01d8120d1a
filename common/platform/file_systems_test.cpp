// File systems: the type table, the information of a file space, logical
// volumes on a file-backed fake device, the objects never backed up, the
// local and server file-space parsers and the small path helpers.
#include "common/platform/file_systems.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "common/core/environment_table.h"
#include "common/core/memory_pool.h"
#include "common/core/tracked_memory.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/files/server_table_test_support.h"
#include "common/platform/block_device.h"
#include "common/platform/fs_parse.h"
#include "common/platform/mount_test_support.h"

namespace {

using mount_test::MountCase;

// Looks up one base type per spelling under test. Names matched in any case also appear in a
// second case, such as vxfs and VxFS, while NFS and Ext4 show that exact names reject another
// case.
TEST(FsTypeTable, BaseTypesGiveNamesCodesAndFlags) {
  const struct {
    const char* base;
    const char* name;
    int code;
    bool remote;
    bool removable;
  } rows[] = {
      {"pcfs", "PCFS", 33, false, false},
      {"vfat", "PCFS", 33, false, false},
      {"ufs", "UFS", 31, false, false},
      {"tmpfs", "TMPFS", 34, false, false},
      {"hsfs", "CDROM", 5, false, true},
      {"iso9660", "CDROM", 5, false, true},
      {"nfs", "NFS", 2, true, false},
      {"nfs3", "NFS", 2, true, false},
      {"nfs4", "NFS", 2, true, false},
      {"lofs", "LOFS", 0, false, false},
      {"vxfs", "VxFS", 32, false, false},
      {"VxFS", "VxFS", 32, false, false},
      {"udfs", "UDFS", 43, false, false},
      {"UDFS", "UDFS", 43, false, false},
      {"udf", "UDFS", 43, false, false},
      {"SamFS", "QFS", 46, false, false},
      {"proc", "PROC", 0, false, false},
      {"fd", "FD", 0, false, false},
      {"autofs", "AUTOFS", 0, false, false},
      {"MNTFS", "MNTFS", 0, false, false},
      {"zfs", "ZFS", 59, false, false},
      {"ZFS", "ZFS", 59, false, false},
      {"ext2", "EXT2", 70, false, false},
      {"ext3", "EXT3", 37, false, false},
      {"ext4", "EXT4", 52, false, false},
      {"xfs", "XFS", 38, false, false},
      {"reiserfs", "REISERFS", 35, false, false},
      {"btrfs", "BTRFS", 71, false, false},
      {"jfs", "JFS", 72, false, false},
      {"f2fs", "F2FS", 73, false, false},
      {"overlay", "OVERLAY", 74, false, false},
      // Exact rows are exact.
      {"NFS", "UNKNOWN", 65535, false, false},
      {"Ext4", "UNKNOWN", 65535, false, false},
      {"weirdfs", "UNKNOWN", 65535, false, false},
      {"", "UNKNOWN", 65535, false, false},
  };
  // The base name is streamed into each expectation because the loop goes on after a failure, and
  // only that text tells which row broke.
  for (const auto& r : rows) {
    platform::fsTypeRow row = platform::fsTypeFor(r.base);
    EXPECT_STREQ(row.typeName, r.name) << r.base;
    EXPECT_EQ(row.code, r.code) << r.base;
    EXPECT_EQ(row.remote, r.remote) << r.base;
    EXPECT_EQ(row.removable, r.removable) << r.base;
    // The known flag has to be checked apart from the code: LOFS, PROC, FD, AUTOFS and MNTFS are
    // known types with code 0, so only 65535 goes with an unknown one.
    EXPECT_EQ(row.known, r.code != 65535) << r.base;
  }
  // A null base type gets the UNKNOWN answer, so a caller need not test for null first.
  EXPECT_FALSE(platform::fsTypeFor(nullptr).known);
}

// Fixture with ordinary directories that the mount table presents as tmpfs, zfs and samfs. Types
// come from those table lines, whereas sizes and inodes come from the real directories, so no such
// file system has to be mounted.
class FileSystems : public MountCase {
 protected:
  // The lines are only collected here. Each test calls writeTables itself, after adding any lines
  // of its own.
  void SetUp() override {
    MountCase::SetUp();
    space = mp("space");
    pool = mp("pool");
    qfs = mp("qfs");
    // The root line comes first and catches every path below no other mount point. The cache test
    // depends on that position, since it cuts the list to its first line.
    add("/", "ext4", "/dev/sda1");
    add(space, "tmpfs", "tmpfs");
    add(pool, "zfs", "pool");
    add(qfs, "samfs", "qfs1");
  }
  // These settings belong to the whole process, so they are reset here and not at the end of a
  // test: a failed ASSERT leaves the test body early, but TearDown still runs.
  void TearDown() override {
    platform::setFakeBlockDeviceDir(nullptr);
    unsetenv("VLT_DIR");
    MountCase::TearDown();
  }
  std::string space, pool, qfs;
};

// Compares the reported figures with statvfs on the same directory, then repeats the query through
// a volume alias, and ends with the paths that give no answer.
TEST_F(FileSystems, StatFsOfATemporaryDirectoryGivesItsMountsFigures) {
  writeTables();
  fileSpec_t* spec = fmNewFileSpec(space.c_str(), "", "");
  // Other processes fill and empty the same file system while the test runs,
  // so its usage can rise and fall again even between two equal samples:
  // compare a call that the figures did not move around and whose answer
  // agrees with them. A wrong answer never agrees, however often it is asked.
  struct statvfs before {};
  struct statvfs after {};
  fioStatFSInfo info;
  bool quiet = false;
  // The loop ends on the first agreeing round, so before and info still belong to the same round
  // and the expectations below may compare them. The limit keeps a wrong answer from looping
  // forever.
  for (int attempt = 0; attempt < 10000 && !quiet; ++attempt) {
    ASSERT_EQ(statvfs(space.c_str(), &before), 0);
    ASSERT_EQ(fioStatFS(spec, &info), 0);
    ASSERT_EQ(statvfs(space.c_str(), &after), 0);
    // Occupancy counts blocks not available to users, so reserved blocks count as used. With 1000
    // blocks, 400 available and a fragment of 4096, it is 600 x 4096 = 2457600 bytes.
    quiet = before.f_bavail == after.f_bavail && before.f_blocks == after.f_blocks &&
            info.fsOccupancy ==
                (before.f_blocks - before.f_bavail) * static_cast<uint64_t>(before.f_frsize);
  }
  ASSERT_TRUE(quiet) << "no call's usage agreed with the file system's figures around it";
  uint64_t fragment = before.f_frsize;
  EXPECT_EQ(info.fsCapacity, before.f_blocks * fragment);
  EXPECT_EQ(info.fsOccupancy, (before.f_blocks - before.f_bavail) * fragment);
  // The percentage is cut, not rounded: 2 of 3 blocks used gives 66. A capacity of zero counts as
  // 100% full, which also avoids dividing by zero.
  EXPECT_EQ(info.fsPercntUsed,
            info.fsCapacity == 0 ? 100u
                                 : static_cast<uint32_t>(info.fsOccupancy * 100 / info.fsCapacity));
  EXPECT_EQ(info.blockSize, fragment);
  // Kilobytes are rounded to the nearest whole number although the field is a double: 1536 bytes
  // give 1.5 + 0.5 = 2, and 1500 bytes give 1.96, cut to 1.
  EXPECT_DOUBLE_EQ(info.fsCapacityKB,
                   static_cast<double>(static_cast<uint64_t>(info.fsCapacity / 1024.0 + 0.5)));
  EXPECT_STREQ(info.fsTypeName, "TMPFS");
  EXPECT_EQ(info.fsBasicType, 34);
  EXPECT_STREQ(info.fsName, space.c_str());
  EXPECT_EQ(info.dirDelimiter, '/');
  EXPECT_EQ(info.labelPresent, 1u);
  EXPECT_EQ(info.nameValid, 1u);
  EXPECT_EQ(info.driveFlag, 0u);
  EXPECT_STREQ(info.fsLabel, "");
  EXPECT_STREQ(info.mountPath, "");
  EXPECT_STREQ(info.hfsName, "");
  struct stat st {};
  ASSERT_EQ(stat(space.c_str(), &st), 0);
  EXPECT_EQ(info.inode, st.st_ino);
  EXPECT_EQ(info.deviceId, st.st_dev);
  // The case sensitivity is written to both the information and the file spec, so the call changes
  // its input.
  EXPECT_EQ(info.bIsFSCaseSensitive, 1u);
  EXPECT_EQ(spec->bIsFSCaseSensitive, 1);

  // An alias: the real volume is examined, the alias named.
  fmSetFileSpace(spec, "ALIAS");
  // With the flag set, actualVolName decides which file system is examined, hence ZFS from the
  // pool line, while fsName keeps the file space "ALIAS". The copy is taken from the spec's own
  // pool, so the test frees only the spec.
  spec->useVolAlias = 1;
  spec->actualVolName = mpStrDup(spec->memPool, pool.c_str());
  ASSERT_EQ(fioStatFS(spec, &info), 0);
  EXPECT_STREQ(info.fsName, "ALIAS");
  EXPECT_STREQ(info.fsTypeName, "ZFS");
  fmDeleteFileSpec(spec);

  EXPECT_EQ(GetFSInfo("", &info), 104);
  EXPECT_EQ(GetFSInfo(nullptr, &info), 104);
  // A path that does not exist gives the same 104 as an empty or null one, so the code alone
  // cannot tell these cases apart.
  EXPECT_EQ(GetFSInfo(dir.file("missing").c_str(), &info), 104);
}

// A restore destination named by its path alone, its object not made yet:
// the file system of its nearest existing directory answers.
TEST_F(FileSystems, ASpecificationWithoutAFileSpaceLiesOnItsNearestDirectory) {
  writeTables();
  // The file space is empty and the directories not, made and yet were never created, so the
  // search goes up to space, whose table line says tmpfs.
  fileSpec_t* spec = fmNewFileSpec("", (space + "/not/made/yet").c_str(), "/file");
  fioStatFSInfo info;
  ASSERT_EQ(fioStatFS(spec, &info), 0);
  EXPECT_STREQ(info.fsTypeName, "TMPFS");
  EXPECT_EQ(info.fsBasicType, 34);
  fmDeleteFileSpec(spec);
}

// The type alone answers as the whole information does: for mount points,
// paths below them, aliases, remote and missing file systems, and again
// after the table changed.
TEST_F(FileSystems, TheBasicTypeAloneAgreesWithTheWholeInformation) {
  std::string remote = mp("remote");
  // An ordinary directory listed as nfs4 is enough to get the remote type; no server takes part.
  add(remote, "nfs4", "host:/export");
  writeTables();
  struct Case {
    std::string fs;
    // Only whether this is null matters. The volume examined is the path held in pool, not this
    // text.
    const char* alias;
  };
  // The list includes paths that do not exist, because the short call must return the same error
  // code as the full one, not just the same type.
  const Case cases[] = {{space, nullptr}, {pool, nullptr}, {space + "/below", nullptr},
                        {"ALIAS", "pool"}, {remote, nullptr}, {dir.file("missing"), nullptr}};
  // Builds new file specs on every run, so the second run cannot lean on anything stored in a spec
  // from the first.
  auto check = [&](const char* stage) {
    for (const Case& c : cases) {
      fileSpec_t* spec = fmNewFileSpec(c.fs.c_str(), "", "");
      if (c.alias != nullptr) {
        spec->useVolAlias = 1;
        spec->actualVolName = mpStrDup(spec->memPool, pool.c_str());
      }
      fioStatFSInfo info;
      int whole = fioStatFS(spec, &info);
      // Asking twice also covers an answer that the first call may have kept for later.
      for (int again = 0; again < 2; ++again) {
        uint16_t code = 0;
        EXPECT_EQ(fioStatFSBasicType(spec, &code), whole) << stage << " " << c.fs;
        // After a failure only the return codes are compared; the type is not expected to hold
        // anything useful.
        if (whole == 0) {
          EXPECT_EQ(code, info.fsBasicType) << stage << " " << c.fs;
        }
      }
      fmDeleteFileSpec(spec);
    }
  };
  check("first table");
  // The types of space and pool are swapped: space goes from 34 to 59 and pool from 59 to 34. An
  // answer remembered from the first table would therefore be wrong. The remote directory is no
  // longer listed and now lies on "/".
  lines.clear();
  add("/", "ext4", "/dev/sda1");
  add(space, "zfs", "other");
  add(pool, "tmpfs", "tmpfs");
  writeTables();
  check("changed table");

  // The process's own table: its mount points, asked twice, keep their answers.
  platform::setMountTablePaths(nullptr, nullptr);
  std::vector<platform::MountLine> own;
  ASSERT_TRUE(platform::readMountTable(&own));
  // Without this check an empty table would let the loop below pass without testing anything.
  ASSERT_FALSE(own.empty());
  for (const platform::MountLine& line : own) {
    fileSpec_t* spec = fmNewFileSpec(line.mountPoint.c_str(), "", "");
    fioStatFSInfo info;
    // A mount point of the running system may refuse the status calls, so success is not required
    // here, only that both calls return the same code.
    int whole = fioStatFS(spec, &info);
    for (int again = 0; again < 2; ++again) {
      uint16_t code = 0;
      EXPECT_EQ(fioStatFSBasicType(spec, &code), whole) << line.mountPoint;
      if (whole == 0) {
        EXPECT_EQ(code, info.fsBasicType) << line.mountPoint;
      }
    }
    fmDeleteFileSpec(spec);
  }
}

TEST_F(FileSystems, AnUnparsableSnapshotRootIsLoggedWith5250) {
  writeTables();
  traceToConsole();
  TR_FS = 1;
  // The name is 1301 characters long, more than a name field of kFsNameSize (1025) bytes can hold.
  std::string tooLong = "/" + std::string(1300, 's');
  fileSpec_t* spec = fmNewFileSpec(tooLong.c_str(), "", "");
  spec->useVolAlias = 1;
  // Both flags are set and no actualVolName is given, so the file space itself is parsed as a
  // snapshot root.
  spec->snapshotRootSet = 1;
  fioStatFSInfo info;
  // The parser's own code comes back unchanged, and the message is logged as well.
  EXPECT_EQ(fioStatFS(spec, &info), 128);
  EXPECT_NE(trace_test::consoleText().find("VLM5250E"), std::string::npos);
  // Only the start of the quoted value is compared, so the test does not depend on how much of the
  // long name the message shows.
  EXPECT_NE(trace_test::consoleText().find("Invalid Snapshotroot value, failed to parse '/sss"),
            std::string::npos);
  fmDeleteFileSpec(spec);

  // A parsable one gives the information of the file space it lies on.
  std::string below = mp("pool/snap/root");
  spec = fmNewFileSpec(below.c_str(), "", "");
  spec->useVolAlias = 1;
  spec->snapshotRootSet = 1;
  // The root lies below the pool mount point, so the type is that of pool, while fsName stays the
  // snapshot root as it was given.
  ASSERT_EQ(fioStatFS(spec, &info), 0);
  EXPECT_STREQ(info.fsTypeName, "ZFS");
  EXPECT_STREQ(info.fsName, below.c_str());
  fmDeleteFileSpec(spec);
}

// Some names are refused on every file space, others only on a certain type, so each case pairs a
// full name with the file spec it is judged against.
TEST_F(FileSystems, ObjectsThatAreNeverBackedUp) {
  writeTables();
  fileSpec_t* onPool = fmNewFileSpec(pool.c_str(), "", "");
  fileSpec_t* onSpace = fmNewFileSpec(space.c_str(), "", "");
  fileSpec_t* onQfs = fmNewFileSpec(qfs.c_str(), "", "");
  // This directory does not exist, so its type cannot be found. Names that might be internal are
  // then refused, and ordinary ones still pass.
  fileSpec_t* onNothing = fmNewFileSpec(dir.file("gone").c_str(), "", "");
  const struct {
    fileSpec_t* spec;
    std::string name;
    int rc;
  } cases[] = {
      {onSpace, "/proc/1/status", 196},
      {onSpace, "/proc", 196},
      {onSpace, "/procx/1", 0},
      {onSpace, "/sys/kernel/mm", 196},
      {onSpace, "/etc/mnttab", 196},
      {onSpace, "/etc/mnttab.old", 196},
      {onSpace, "/dev/fd/0", 196},
      {onSpace, "/dev/fd", 196},
      {onSpace, "/dev/fdisk", 0},
      {onPool, pool + "/.zfs/snapshot", 196},
      {onPool, pool + "/.zfs", 196},
      {onPool, pool + "/data/.zfsx", 0},
      {onPool, pool + "/.zfsx", 0},
      {onPool, pool + "/data/.zfs", 0},
      {onSpace, space + "/.zfs", 0},
      {onQfs, qfs + "/.inodes", 196},
      {onQfs, qfs + "/a/.archive/x", 196},
      {onQfs, qfs + "/a.b/c.d.ioctl", 196},
      {onQfs, qfs + "/x.inodesy", 196},
      {onQfs, qfs + "/x.inode/y.ioct/z.archiv", 0},
      {onQfs, qfs + "/inodes/ioctl/archive.", 0},
      {onSpace, space + "/.inodes", 0},
      {onNothing, dir.file("gone") + "/.zfs", 196},
      {onNothing, dir.file("gone") + "/f", 0},
      {onSpace, space + "/plain", 0},
  };
  // "/proc" matches only as a whole component, so "/procx/1" passes, but "/etc/mnttab" matches as
  // a prefix, so "/etc/mnttab.old" is refused. ".zfs" counts only directly below the mount point:
  // "/data/.zfs" passes. The QFS names match anywhere in the path, even inside a component:
  // "x.inodesy" is refused, while "x.inode" lacks the last letter and passes.
  for (const auto& c : cases) EXPECT_EQ(psGetFileAccess(c.spec, c.name.c_str()), c.rc) << c.name;
  for (fileSpec_t* s : {onPool, onSpace, onQfs, onNothing}) fmDeleteFileSpec(s);
}

TEST_F(FileSystems, LogicalVolumesOnAFakeBlockDevice) {
  std::string devs = mp("devs");
  {
    // Each stream is a temporary that closes at the end of its statement, so the bytes are on file
    // before the device is sized. The 1 << 20 bytes become the capacity expected below.
    std::ofstream(devs + "/fake1") << std::string(1 << 20, 'd');
    std::ofstream(devs + "/fake2") << "x";
    std::ofstream(devs + "/fake10") << "x";
  }
  // From here on, names such as "/dev/fake1" are served by the files in this directory, so the
  // test needs no real block device.
  platform::setFakeBlockDeviceDir(devs.c_str());
  add(mp("mnt2"), "ext4", "/dev/fake2");
  // The name fake10 begins with fake1. Comparing only the start of the device name would wrongly
  // take fake1 as mounted.
  add(mp("mnt10"), "ext4", "/dev/fake10");
  // These lines form the file-system table. The comment and the UUID line name no device path and
  // must not disturb the lookup; fake3 is listed but has no file behind it.
  writeTables({"# device table", "/dev/fake1 /mnt1 ext4 defaults 0 0",
               "/dev/fake2 /mnt2 ext4 defaults 0 0", "/dev/fake3 /mnt3 ext4 defaults 0 0",
               "UUID=1234 /data ext4 defaults 0 0"});
  EXPECT_EQ(psIsValidLVPath("/dev/fake1", nullptr), 0);     // listed, not mounted (fake10 is)
  EXPECT_EQ(psIsValidLVPath("/dev/fake2", nullptr), 3007);  // mounted
  EXPECT_EQ(psIsValidLVPath("/dev/fake3", nullptr), 3007);  // listed, no such device
  EXPECT_EQ(psIsValidLVPath("/dev/fake4", nullptr), 3007);  // not listed
  EXPECT_EQ(psIsValidLVPath(space.c_str(), nullptr), 0);
  // A directory that is no mount point gives 124, as opposed to 3007 for a device that cannot be
  // used.
  EXPECT_EQ(psIsValidLVPath(dir.file("devs").c_str(), nullptr), 124);

  fioStatFSInfo info;
  ASSERT_EQ(GetLVAttrib("/dev/fake1", &info), 0);
  EXPECT_EQ(info.fsCapacity, 1u << 20);
  EXPECT_EQ(info.fsOccupancy, 1u << 20);
  EXPECT_EQ(info.fsPercntUsed, 100u);
  EXPECT_EQ(info.blockSize, 512u);
  EXPECT_STREQ(info.fsTypeName, "RAW");
  EXPECT_EQ(info.fsBasicType, 0);
  EXPECT_EQ(info.bIsRemote, 0u);
  EXPECT_EQ(info.bIsRemovable, 0u);
  // A raw device has no mount point, so there is no inode or device number to report.
  EXPECT_EQ(info.inode, 0u);
  EXPECT_EQ(info.deviceId, 0u);
  ASSERT_EQ(GetFSInfo("/dev/fake1", &info), 0);
  EXPECT_STREQ(info.fsTypeName, "RAW");
  // The validity check comes before the sizing, so a mounted device is refused with the check's
  // own code although it could be opened.
  EXPECT_EQ(GetFSInfo("/dev/fake2", &info), 3007);
  EXPECT_EQ(GetLVAttrib("/dev/nothere", &info), -1);

  fileSpec_t* spec = fmNewFileSpec("/dev/fake1", "", "");
  EXPECT_EQ(psIsPathValid(spec), 0);
  fmDeleteFileSpec(spec);
  EXPECT_EQ(psIsPathValid(nullptr), 102);

  // The mount table stays readable and only the file-system table is gone. That alone gives 131,
  // because an unlisted device could not be told from a listed one.
  platform::setMountTablePaths(mountInfo.c_str(), dir.file("nofstab").c_str());
  EXPECT_EQ(psIsValidLVPath("/dev/fake1", nullptr), 131);
  platform::setFakeBlockDeviceDir(nullptr);
  // With the fake directory switched off, the real "/dev/null" is examined; it exists but is not a
  // block device.
  EXPECT_EQ(GetLVAttrib("/dev/null", &info), -1);  // a character device
}

TEST_F(FileSystems, LocalFileSpaceIsTheLongestMountPoint) {
  std::string exportMp = mp("export");
  add(exportMp, "zfs", "pool/export");
  writeTables();
  volSpec_t* vol = fmNewVolSpec("");
  // The parser is given no buffer sizes, so the caller must provide room for the longest result.
  char fs[2048], rest[2048];
  std::string path = exportMp + "/home/u/f";
  // The path is cut at the mount point: the file space goes to both fs and the volume spec, and
  // the remainder starts with its '/'.
  EXPECT_EQ(psParseLocalFS(path.c_str(), fs, rest, vol, 0, nullptr), 0);
  EXPECT_STREQ(fs, exportMp.c_str());
  EXPECT_STREQ(rest, "/home/u/f");
  EXPECT_STREQ(vol->fs, exportMp.c_str());
  EXPECT_EQ(psParseLocalFS("/etc/passwd", fs, rest, vol, 0, nullptr), 0);
  EXPECT_STREQ(fs, "/");
  // On "/" the remainder keeps its leading '/', so joining the two parts would give
  // "//etc/passwd".
  EXPECT_STREQ(rest, "/etc/passwd");
  std::string neighbour = exportMp + "x/f";  // a longer name is not below the mount point
  EXPECT_EQ(psParseLocalFS(neighbour.c_str(), fs, rest, vol, 0, nullptr), 0);
  EXPECT_STREQ(fs, "/");
  EXPECT_EQ(psParseLocalFS(exportMp.c_str(), fs, rest, vol, 0, nullptr), 0);
  EXPECT_STREQ(fs, exportMp.c_str());
  EXPECT_STREQ(rest, "");

  // A link to the mount point itself names the file space when resolved.
  std::string link = dir.file("fslink");
  ASSERT_EQ(symlink(exportMp.c_str(), link.c_str()), 0);
  // The argument 1 lets links be resolved. The file space is then named by the link as typed, not
  // by its target; with 0, the link is just a name that lies on "/".
  EXPECT_EQ(psParseLocalFS(link.c_str(), fs, rest, vol, 1, nullptr), 0);
  EXPECT_STREQ(fs, link.c_str());
  EXPECT_EQ(psParseLocalFS(link.c_str(), fs, rest, vol, 0, nullptr), 0);
  EXPECT_STREQ(fs, "/");

  // The cache is made once and kept.
  char** cache = nullptr;
  EXPECT_EQ(psParseLocalFS(path.c_str(), fs, rest, vol, 0, &cache), 0);
  ASSERT_NE(cache, nullptr);
  // Only the root line is left in the table. The call with the cache still finds the export mount
  // point, while the call without one reads the new table and gets "/".
  lines.resize(1);
  writeTables();
  EXPECT_EQ(psParseLocalFS(path.c_str(), fs, rest, vol, 0, &cache), 0);
  EXPECT_STREQ(fs, exportMp.c_str());
  EXPECT_EQ(psParseLocalFS(path.c_str(), fs, rest, vol, 0, nullptr), 0);
  EXPECT_STREQ(fs, "/");
  // The list belongs to the caller that passed the cache pointer, and has to be released by it.
  platform::freeFSList(cache);

  // Without any list the whole path is the file space.
  platform::setMountTablePaths(dir.file("none").c_str(), nullptr);
  // An unreadable mount table is no error here: the call still returns 0.
  EXPECT_EQ(psParseLocalFS(path.c_str(), fs, rest, vol, 0, nullptr), 0);
  EXPECT_STREQ(fs, path.c_str());
  fmDeleteVolSpec(vol);
}

TEST(ServerFileSpace, BracesOrTheLongestKnownFileSpace) {
  server_table_test::ServedSession served;
  ASSERT_TRUE(served.open());
  server_table_test::TablePtr table = server_table_test::newTable();
  ASSERT_NE(table, nullptr);
  // The file spaces lie inside one another, so most names match more than one and the longest has
  // to win.
  ASSERT_EQ(served.fill(table.get(), {{"/", 1},
                                      {"/data", 2},
                                      {"/data/sub", 3, "EXT4", 0x7000}}),
            0);
  volSpec_t* vol = fmNewVolSpec("");
  char fs[256], volume[256], rest[256];
  const struct {
    const char* name;
    int rc;
    const char* fs;
    const char* rest;
  } cases[] = {
      {"{/data}/a/b", 0, "/data", "/a/b"},
      {"{/data}:/a", 0, "/data", "/a"},
      {"{/data/a/b", -1, "", ""},
      {"/data/sub/x", 0, "/data/sub", "/x"},
      {"/data/subx/y", 0, "/data", "/subx/y"},
      {"/datax/y", 0, "/", "/datax/y"},
      {"/data*", 0, "/data", "*"},
      {"/data", 0, "/data", ""},
      {"/", 0, "/", "/"},
      {"relative", 0, "", "relative"},
  };
  // A name must end at a '/', a '*' or the end of the text: for "/data/subx/y", "/data/sub" fails
  // at the x, so "/data" is taken with the rest "/subx/y". Braces skip the search, and a ':' after
  // them is dropped. An unclosed brace gives -1 and empty outputs, while a relative name succeeds
  // with an empty file space.
  for (const auto& c : cases) {
    // With load 0 the table is used as it stands, so no session is needed.
    EXPECT_EQ(psParseServerFS(vol, nullptr, table.get(), "node", c.name, fs, volume, rest, 0),
              c.rc)
        << c.name;
    EXPECT_STREQ(fs, c.fs) << c.name;
    EXPECT_STREQ(volume, c.fs) << c.name;
    EXPECT_STREQ(rest, c.rest) << c.name;
  }

  // With load 1 the table is fetched for the node first.
  server_table_test::TablePtr empty = server_table_test::newTable(nullptr);
  // The reply has to be prepared before the call, which asks for the table and reads the answer in
  // one go.
  ASSERT_TRUE(served.answer({{"/data", 7, "ZFS"}}));
  EXPECT_EQ(psParseServerFS(vol, served.sess.get(), empty.get(), "node1", "/data/f", fs, volume,
                            rest, 1),
            0);
  // The table keeps the node name as it was passed, although the request carries it in upper case.
  EXPECT_STREQ(empty->privData->fromNode, "node1");
  EXPECT_STREQ(fs, "/data");
  // The first verb is read only to reach the next one, which holds the node name.
  served.peer.readVerb();
  EXPECT_NE(served.peer.readVerb().find("NODE1"), std::string::npos);
  // A fetch the server refuses gives its code.
  server_table_test::TablePtr broken = server_table_test::newTable(nullptr);
  ASSERT_TRUE(served.answer({}, 41));
  // The refusal code 41 reaches the caller unchanged, and no file space is searched for.
  EXPECT_EQ(psParseServerFS(vol, served.sess.get(), broken.get(), "n", "/data/f", fs, volume,
                            rest, 1),
            41);
  fmDeleteVolSpec(vol);
}

TEST(PathHelpers, DelimitersDirectoriesAndCopies) {
  // The text is changed in place, so it has to be an array and not a pointer to a literal. A
  // single '/' at the end stays.
  char path[] = "//a///b/";
  psRemoveUnnecessaryDelimiters(path);
  EXPECT_STREQ(path, "/a/b/");
  wchar_t wide[] = L"a//b///";
  psRemoveUnnecessaryDelimiters(wide);
  EXPECT_STREQ(wide, L"a/b/");

  char buffer[64];
  // The slot is shared by the whole process, so its value is saved here and put back after the
  // directory checks.
  char* savedDir = envVLT_DIR;
  char xDir[] = "/opt/x", yDir[] = "/opt/y/", emptyDir[] = "";
  envVLT_DIR = xDir;
  EXPECT_EQ(psGetBADir(buffer, sizeof buffer), 0);
  // The '/' is added only where it is missing: "/opt/x" gains one, "/opt/y/" is left alone.
  EXPECT_STREQ(buffer, "/opt/x/");
  envVLT_DIR = yDir;
  psGetBADir(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "/opt/y/");
  // An empty value counts as unset and gives the fixed directory.
  envVLT_DIR = emptyDir;
  psGetBADir(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "/opt/morvane/kvd/client/ba/bin/");
  // The process environment is not read: a privileged process leaves the
  // table's slot unset whatever its caller exported.
  envVLT_DIR = nullptr;
  setenv("VLT_DIR", "/home/attacker", 1);
  psGetBADir(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "/opt/morvane/kvd/client/ba/bin/");
  unsetenv("VLT_DIR");
  envVLT_DIR = savedDir;

  char* staging = nullptr;
  EXPECT_EQ(psGetDefaultStagingDir(nullptr), 109);
  EXPECT_EQ(psGetDefaultStagingDir(&staging), 0);
  EXPECT_STREQ(staging, "/tmp/KVD/");
  // A pointer that is already set is refused, since overwriting it would lose the first copy. That
  // copy is tracked memory, so vltFree releases it.
  EXPECT_EQ(psGetDefaultStagingDir(&staging), 109);
  vltFree(staging, __FILE__, __LINE__);

  // Both flags start at 5, so the zeros below can only come from the call.
  int unc = 5, longUnc = 5;
  EXPECT_EQ(psGetNonUncName("/a/b", buffer, sizeof buffer, &unc, &longUnc), 0);
  EXPECT_STREQ(buffer, "/a/b");
  EXPECT_EQ(unc, 0);
  EXPECT_EQ(longUnc, 0);
  EXPECT_EQ(psGetNonUncName("/a", nullptr, 0, &unc, &longUnc), 109);
  EXPECT_EQ(psParseBrackets("{x}", buffer), 0);
  EXPECT_STREQ(buffer, "{x}");

  fileSpec_t* spec = fmNewFileSpec("/fs", "", "");
  fmSetVolume(spec, "vol1");
  char* volume = psGetRealVolume(spec);
  EXPECT_STREQ(volume, "vol1");
  // The result is a separate copy in the spec's pool: it needs no free of its own and must not be
  // used once the spec is deleted.
  EXPECT_NE(volume, spec->volume);
  fmDeleteFileSpec(spec);
}

// A file space is refused for its delimiter or for its type: the NetWare rows all use '/', so only
// the type can reject them. A delimiter of 0 is accepted, and type names match exactly, so "nds"
// passes where "NDS" does not.
TEST(ServerFileSpace, TypesThatCannotBeRestoredHere) {
  const struct {
    char delimiter;
    const char* type;
    int supported;
  } cases[] = {
      {'/', "EXT4", 1},     {'\0', "ZFS", 1},     {'\\', "NTFS", 0},    {':', "HFS", 0},
      {'/', "NTWFS", 0},    {'/', "NTW:MAC", 0},  {'/', "NTW:NFS", 0},  {'/', "NTW:FTAM", 0},
      {'/', "NTW:LONG", 0}, {'/', "NWBINDRY", 0}, {'/', "NWDIRECT", 0}, {'/', "NovellSMS", 0},
      {'/', "NWDOSTSA", 0}, {'/', "NWOS2TSA", 0}, {'/', "NDS", 0},      {'/', "nds", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fsIsFSTypeSupported(c.delimiter, c.type), c.supported) << c.type;
}

}  // namespace
