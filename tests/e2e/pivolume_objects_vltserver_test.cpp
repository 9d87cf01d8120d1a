// The image plug-in linked into the test from its object library, against
// vltserver through the real client API library, without root: a raw image
// restored onto a regular file that stands as a raw device equals the
// volume. A destination volume is a raw device when its name lies under
// "/dev/" and a mount point otherwise, so a regular file stands as a raw
// device only there (here in the tmpfs at /dev/shm); the same file elsewhere
// is taken as a mount point, refused and left untouched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/pivolume_vltserver_test_support.h"

namespace {

using namespace pivolume_e2e;

// A sparse regular file of the size, removed at the end of the case.
struct TargetFile {
  explicit TargetFile(std::string p) : path(std::move(p)) {}
  ~TargetFile() { unlink(path.c_str()); }
  bool make(uint64_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const bool sized = ftruncate(fd, static_cast<off_t>(size)) == 0;
    ::close(fd);
    return sized;
  }
  std::string path;
};

class PiVolumeObjects : public PiVolumeRestore {
 protected:
  // Restores the volume's grouped image onto the destination volume in a
  // child, with verify: the child's exit code is 0 when piImgGet answered
  // wantRc.
  void restoreOnto(const std::string& onto, int16_t wantRc) {
    const std::string install = installDir, logs = logDir, vol = volume;
    expectChild([&] {
      Plugin p;
      CHILD_CHECK(p.start(install, logs), 1);
      uint32_t handle = p.openHandle(1);
      CHILD_CHECK(handle != 0, 2);
      int16_t rc = restoreInto(p, handle, vol, "", 1, 1, onto);
      piImgCloseIn cin{1, handle};
      piImgCloseOut cout{};
      p.close(&cin, &cout);
      p.terminate();
      if (rc != wantRc) {
        fprintf(stderr, "restore rc %d\n", rc);
        return 3;
      }
      return 0;
    });
  }
};

TEST_F(PiVolumeObjects, ARawImageRestoresOntoARegularFileStandingAsARawDevice) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  backupInChild(1, 0, {1013});

  TargetFile raw("/dev/shm/vlt-raw-" + std::to_string(getpid()) + ".img");
  ASSERT_TRUE(raw.make(64 * kMiB)) << raw.path;
  restoreOnto(raw.path, 0);
  EXPECT_EQ(shell("cmp " + volume + " " + raw.path), 0) << "the file holds the volume";

  // Outside /dev the name is a mount point, which no file system has.
  TargetFile elsewhere(root.path() + "/raw-target.img");
  ASSERT_TRUE(elsewhere.make(64 * kMiB));
  restoreOnto(elsewhere.path, 4158);
  struct stat st {};
  ASSERT_EQ(stat(elsewhere.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_blocks, 0) << "nothing written";
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), 64 * kMiB);
}

}  // namespace
