// The volume layer on real files and, as root, on a real loop device: sparse
// volumes past 4 GiB, the debug file, and (when this machine lets the test
// make a loop device and mount it) sizes by BLKGETSIZE64, the mount table,
// GETFSMAP's used blocks and the remount of a static backup.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "common/core/temp_dir_test_support.h"
#include "plugins/volume/disk_mapper.h"
#include "plugins/volume/img_platform.h"
#include "plugins/volume/img_volume.h"
#include "plugins/volume/testing/fake_vltapi.h"
#include "plugins/volume/testing/recording_client_util.h"
#include "plugins/volume/testing/volume_fixture.h"
#include "plugins/volume/volume_seams.h"

namespace {

// Runs the volume layer against real kernel objects in three groups. A sparse file just past 4 GiB
// goes through sizing, seeking, a write, a read and a restore. The debug file is steered through
// its environment variable, which the fixture clears around each test. A loop device with ext4
// then takes one whole static backup cycle; its SetUp builds the device step by step and skips the
// test at the first step the machine refuses. The constant is the smallest size whose high 32-bit
// word is not zero.
constexpr uint64_t k4GiB = uint64_t{1} << 32;


// Copies the raw stream buffer, so blank lines and line ends survive for the banner comparison. A
// file that cannot be opened gives an empty string.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- Sparse volumes past 4 GiB --------------------------------------------------

TEST(LargeVolumes, ASparseFilePast4GiBIsSizedReadAndRestoredWhole) {
  volume_test::HostFixture host;
  host.device("big", static_cast<off_t>(k4GiB + 512));
  lvAttrib attr{};
  ASSERT_EQ(psGetLvAttrib("/dev/big", &attr), 0);
  // 4 GiB + 512 splits into the words 1 and 512; a size cut to 32 bits would show 0 and 512.
  EXPECT_EQ(attr.volSize.hi, 1u);
  EXPECT_EQ(attr.volSize.lo, 512u);

  // The last sector, behind the 4 GiB line, is read where it lies.
  ImgFileHandle in{};
  // On Linux 2 is O_RDWR; the same descriptor is written and then read back.
  in.openFlags = 2;
  ASSERT_EQ(psOpen("/dev/big", &in, 0, 0), 0);
  ASSERT_EQ(psSetFilePtr(&in, static_cast<int64_t>(k4GiB), 0), 0);
  ASSERT_EQ(psPutBuffer(&in, "tail", 4), 0);
  // The write left the position at 4 GiB + 4. Method 1 counts from the current position, so -4
  // returns to the start of the last sector.
  ASSERT_EQ(psSetFilePtr(&in, -4, 1), 0);
  char buffer[1024];
  // The length goes in as the room in the buffer and comes out as the bytes read: 1024 offered,
  // 512 returned, because one sector is left before the end.
  uint32_t length = sizeof buffer;
  ASSERT_EQ(psGetBuffer(0, "/dev/big", &in, buffer, &length), 4123);
  EXPECT_EQ(length, 512u);
  EXPECT_EQ(std::string(buffer, 4), "tail");
  psClose(&in);

  std::string path = host.root() + "/restore.img";
  lvAttrib dst{};
  // With toFile set, fsName is the path of the file to create, and its size comes from the source
  // attributes rather than from the data.
  dst.toFile = 1;
  snprintf(dst.fsName, sizeof dst.fsName, "%s", path.c_str());
  ImgFileHandle out{};
  ASSERT_EQ(psInitForRcv(&out, &attr, &dst, 0), 0);
  struct stat st {};
  ASSERT_EQ(fstat(out.fd, &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), k4GiB + 512);
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, uint64_t{1} << 20) << "pre-sizing stays sparse";
  EXPECT_EQ(psTerminateRcv(&out, &dst), 0);
}

// ---- The debug file ------------------------------------------------------------------

class DebugFile : public ::testing::Test {
 protected:
  // Clearing the variable before as well as after keeps a value from the caller's environment out
  // of the first test.
  void SetUp() override { unsetenv("VLT_IMAGE_DEBUG"); }
  void TearDown() override { unsetenv("VLT_IMAGE_DEBUG"); }
  core_test::TempDir dir;
};

TEST_F(DebugFile, StartsWithItsBannerAndTakesTimedLines) {
  std::string path = dir.file("image.dbg");
  setenv("VLT_IMAGE_DEBUG", path.c_str(), 1);
  // The line is sent before psCreateDbgFile on purpose: appending must not create the file, or the
  // banner would no longer come first.
  psDebugImage("before the file exists");
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "a line does not create the file";
  psCreateDbgFile();
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  psDebugImage("first text");
  psDebugImage("second text");
  std::string text = readAll(path);
  const std::string banner = "\n\n Image Backup Utility Debug File\n\n";
  ASSERT_EQ(text.compare(0, banner.size(), banner), 0);
  std::string lines = text.substr(banner.size());
  // A line is the process id in parentheses, the time, an arrow and the text. The match must cover
  // all that follows the banner, so an extra line or a lost line end fails too.
  std::regex line(R"(\((\d+)\): \d\d/\d\d/\d{4}:\d\d:\d\d:\d\d => first text\n\(\d+\): \d\d/\d\d/\d{4}:\d\d:\d\d:\d\d => second text\n)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines, match, line)) << lines;
  EXPECT_EQ(match[1].str(), std::to_string(getpid()));
}

TEST_F(DebugFile, ALinkAtThePathGetsNothing) {
  std::string target = dir.file("victim");
  std::ofstream(target) << "untouched";
  std::string path = dir.file("image.dbg");
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  setenv("VLT_IMAGE_DEBUG", path.c_str(), 1);
  // Both the creating and the appending call meet the link; if either followed it, the target's
  // text would change.
  psCreateDbgFile();
  psDebugImage("a line");
  EXPECT_EQ(readAll(target), "untouched");

  // A directory or a FIFO is not written either, and nothing waits on it.
  std::string fifo = dir.file("fifo");
  // The FIFO has no reader, and a blocking open for writing would wait for one. There is no
  // assertion below because getting to the end is the check.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  setenv("VLT_IMAGE_DEBUG", fifo.c_str(), 1);
  psCreateDbgFile();
  psDebugImage("a line");
}

TEST_F(DebugFile, NoVariableNoFile) {
  psCreateDbgFile();
  psDebugImage("nothing");
  // The text takes 10 characters of date, a colon and 8 of time; the terminator makes it 20.
  char now[20];
  EXPECT_EQ(GetCurTime(now), 0);
  EXPECT_TRUE(std::regex_match(std::string(now), std::regex(R"(\d\d/\d\d/\d{4}:\d\d:\d\d:\d\d)"))) << now;
}

// ---- The root tier: a loop device with ext4 ---------------------------------------------

int shell(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()); }

// Gives the first output line, at most 255 characters, without trailing blanks. The exit status is
// dropped, so a caller has to tell a failure from the text, as SetUp does with the /dev/loop
// prefix.
std::string capture(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  char line[256] = "";
  if (fgets(line, sizeof line, pipe) == nullptr) line[0] = '\0';
  pclose(pipe);
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A 64 MiB ext4 file system on a loop device over a sparse file, mounted
// in a temporary directory; cleaned up whatever happens.
class LoopVolume : public ::testing::Test {
 protected:
  // Each step needs the one before it. A skip leaves SetUp at once, but TearDown still runs, so
  // loop and mounted must say exactly how far the set-up came.
  void SetUp() override {
    fake_api::reset();
    volume::resetSeams();
    if (getuid() != 0) GTEST_SKIP() << "the root tier needs uid 0";
    if (access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "no /dev/loop-control";
    backing = dir.file("disk.img");
    mountPoint = dir.file("mnt");
    mkdir(mountPoint.c_str(), 0700);
    std::ofstream(backing).close();
    if (truncate(backing.c_str(), 64 << 20) != 0)
      GTEST_SKIP() << "cannot make the backing file";
    // The command attaches the first free loop device and prints its name; on a failure the output
    // is empty, and TearDown then detaches nothing.
    loop = capture("losetup --find --show " + backing + " 2>/dev/null");
    if (loop.rfind("/dev/loop", 0) != 0) GTEST_SKIP() << "losetup cannot attach a loop device here";
    if (shell("mkfs.ext4 -q -F " + loop) != 0) GTEST_SKIP() << "mkfs.ext4 failed on " << loop;
    if (shell("mount -t ext4 " + loop + " " + mountPoint) != 0)
      GTEST_SKIP() << "a trial mount of " << loop << " failed (no mount rights here)";
    mounted = true;
  }
  void TearDown() override {
    volume::resetSeams();
    // The unmount comes before the detach, since a mounted file system keeps the loop device in
    // use.
    if (mounted) shell("umount " + mountPoint);
    if (!loop.empty()) shell("losetup -d " + loop);
    fake_api::reset();
  }
  core_test::TempDir dir;
  std::string backing, mountPoint, loop;
  bool mounted = false;
};

TEST_F(LoopVolume, AMountedExt4VolumeIsDescribedMappedAndRemounted) {
  int64_t size = 0;
  ASSERT_EQ(psDeviceSize(loop.c_str(), 1, &size), 0);
  EXPECT_EQ(size, 64 << 20);

  char device[1025];
  // The mount point is a fresh temporary directory that fstab does not list, so the answer has to
  // come from the mount table.
  ASSERT_EQ(psFsName2DevName(mountPoint.c_str(), device), 0) << "the mount table names it";
  EXPECT_EQ(std::string(device), loop);
  lvAttrib attr{};
  ASSERT_EQ(psGetFsAttrib(mountPoint.c_str(), device, &attr), 0);
  EXPECT_EQ(attr.fsType, 52u);
  EXPECT_EQ(attr.readOnly, 0u);

  volume_test::RecordingClientUtil util;
  PsDiskMapper mapper(&util);
  ASSERT_EQ(mapper.dmSetEntityName(mountPoint.c_str(), 32), 0);
  DmUsedBlkList* list = nullptr;
  // Either answer passes: 0 with a list to check, or 6210 from a kernel that cannot report the
  // used blocks.
  int rc = mapper.dmGetUsedBlkList(&list, 32);
  RecordProperty("usedBlockListRc", rc);
  if (rc == 0) {
    uint64_t used = 0;
    for (DmUsedBlkList* node = list; node != nullptr; node = node->next) used += node->numBlocks;
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->startBlock, 0u) << "the superblock is in use";
    EXPECT_GT(used, 0u);
    // 64 MiB is 131072 sectors of 512 bytes; the sum over the list must stay below that.
    EXPECT_LT(used, uint64_t{64 << 20} / 512) << "an empty file system leaves blocks out";
  } else {
    EXPECT_EQ(rc, 6210) << "a kernel without GETFSMAP sends every block";
  }

  ImgFileHandle handle{};
  // The file system is mounted read-write and the backup is static, so this call unmounts it and
  // mounts it again read-only.
  ASSERT_EQ(psInitForSend(&handle, 1, &attr), 0);
  lvAttrib during{};
  ASSERT_EQ(psGetFsAttrib(mountPoint.c_str(), device, &during), 0);
  EXPECT_EQ(during.readOnly, 1u) << "a static backup reads a read-only file system";
  char first[512];
  uint32_t length = sizeof first;
  EXPECT_EQ(psGetBuffer(0, device, &handle, first, &length), 4123);
  // It takes attr, read before the backup, and not during: readOnly 0 in it is what brings the
  // read-write mount back.
  ASSERT_EQ(psTerminateSend(&handle, &attr, 1), 0);
  lvAttrib after{};
  ASSERT_EQ(psGetFsAttrib(mountPoint.c_str(), device, &after), 0);
  EXPECT_EQ(after.readOnly, 0u);
}

}  // namespace
