// The platform seam of subfile backup: with it on, the hooks the subfile
// engine needs act over the system calls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/platform/file_hooks.h"

namespace {

// The seam that stands for a platform with subfile backup: the hooks the
// engine needs act, and stop acting when it is off again.
class SubfileSeam : public ::testing::Test {
 protected:
  // mkdtemp replaces the X characters inside pattern itself, so dir is taken from it only after
  // the call.
  void SetUp() override {
    char pattern[] = "/tmp/vlt_seam_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    psSetSubfileSeam(1);
  }
  // The seam outlives a single test, so it goes off here even when a test ended early. Otherwise a
  // later test in the same process would meet hooks that act.
  void TearDown() override {
    psSetSubfileSeam(0);
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void put(const std::string& name, const std::string& text) {
    FILE* f = std::fopen((dir + "/" + name).c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  std::string get(const std::string& name) {
    FILE* f = std::fopen((dir + "/" + name).c_str(), "r");
    // A marker no test writes, so that an absent file differs from an empty one.
    if (f == nullptr) return "<missing>";
    char buf[64] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    return std::string(buf, n);
  }
  std::string dir;
};

TEST_F(SubfileSeam, TheEngineHooksActOnlyWithTheSeam) {
  EXPECT_EQ(psDeltaCompressSupported(), 1);
  EXPECT_EQ(psGetAllocationGranularity(), static_cast<int>(sysconf(_SC_PAGESIZE)));
  // The fixture turned the seam on. Turning it off in mid-test shows that the answers follow its
  // present state and are not fixed at the first call.
  psSetSubfileSeam(0);
  EXPECT_EQ(psDeltaCompressSupported(), 0);
  EXPECT_EQ(psGetAllocationGranularity(), 0);
  EXPECT_EQ(psFileRenameEx("/a", "/b", 1), 906);
  psSetSubfileSeam(1);
}

TEST_F(SubfileSeam, RenameRefusesAnExistingTargetUnlessItMayReplace) {
  put("a", "one");
  put("b", "two");
  // Both files must keep their text after the refusal, which also shows that the source was not
  // removed.
  EXPECT_NE(psFileRenameEx((dir + "/a").c_str(), (dir + "/b").c_str(), 0), 0);
  EXPECT_EQ(get("a"), "one");
  EXPECT_EQ(get("b"), "two");
  EXPECT_EQ(psFileRenameEx((dir + "/a").c_str(), (dir + "/b").c_str(), 1), 0);
  EXPECT_EQ(get("a"), "<missing>");
  EXPECT_EQ(get("b"), "one");
  // With replace 0 a free target name is still accepted.
  EXPECT_EQ(psFileRenameEx((dir + "/b").c_str(), (dir + "/c").c_str(), 0), 0);
  EXPECT_EQ(get("c"), "one");
}

TEST_F(SubfileSeam, MappingTimesAndCachePath) {
  put("m", "mapped bytes");
  int fd = open((dir + "/m").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  void* at = psFileMap(fd, 0, 12, 0);
  // A mapping stays valid after its descriptor is closed, so the comparison below reads through
  // the mapping alone.
  close(fd);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(std::memcmp(at, "mapped bytes", 12), 0);
  psFileUnmap(at, 12);

  psFileTimes times{};
  // Two different values, so that access and modification times swapped on either way would show.
  times.access.tv_sec = 1000;
  times.modify.tv_sec = 2000;
  EXPECT_EQ(psFileSetTime((dir + "/m").c_str(), &times), 0);
  psFileTimes read{};
  EXPECT_EQ(psFileGetTime((dir + "/m").c_str(), &read), 0);
  EXPECT_EQ(read.access.tv_sec, 1000);
  EXPECT_EQ(read.modify.tv_sec, 2000);
  EXPECT_NE(psFileGetTime((dir + "/none").c_str(), &read), 0);

  // Neither x nor y exists yet, so one call has to make three levels.
  std::string cache = dir + "/x/y/cache";
  EXPECT_EQ(psDcMakeCachePath(cache.c_str()), 0);
  struct stat st {};
  ASSERT_EQ(stat(cache.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(psDcMakeCachePath(cache.c_str()), 0);  // already there
  EXPECT_EQ(psDcMakeCachePath(""), 109);
  put("file", "x");
  // An existing name counts as success only when it is a directory. Here it is a regular file.
  EXPECT_NE(psDcMakeCachePath((dir + "/file").c_str()), 0);
}

}  // namespace
