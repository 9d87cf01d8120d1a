/*
 * Exercises psGetGuid against a GUID file in a temporary directory: creation, repeated reading,
 * replacement of damaged content and a path that cannot be written. The fixture redirects the file
 * path with comm::setGuidFilePath before each test and resets it afterwards. The tests compare the
 * bytes returned with the bytes on disk.
 */
#include "common/platform/system_guid.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "common/comm/machine_guid.h"
#include "common/core/temp_dir_test_support.h"

namespace {

const std::string kHeader = "This is the Morvane GUID file do not change or delete.\n";

class MachineGuid : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp.path().empty());
    dir = tmp.path();
    path = dir + "/MRVGUID";
    comm::setGuidFilePath(path);
  }
  void TearDown() override {
    comm::setGuidFilePath("");
  }
  // Returns the raw bytes after the header. The EXPECT checks do not stop the function, so the
  // length test keeps substr from throwing on a file shorter than the header.
  std::string fileGuid() {
    std::ifstream in(path, std::ios::binary);
    std::string all(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(all.size(), kHeader.size() + kGuidSize);
    EXPECT_EQ(all.substr(0, kHeader.size()), kHeader);
    return all.size() >= kHeader.size() ? all.substr(kHeader.size()) : std::string();
  }
  static std::string text(const unsigned char* guid) {
    return std::string(reinterpret_cast<const char*>(guid), kGuidSize);
  }

  core_test::TempDir tmp;
  std::string dir, path;
};

TEST_F(MachineGuid, AMissingFileIsCreated) {
  unsigned char guid[kGuidSize];
  ASSERT_EQ(psGetGuid(guid), 0);
  EXPECT_NE(text(guid), std::string(kGuidSize, '\0'));
  EXPECT_EQ(fileGuid(), text(guid));
}

TEST_F(MachineGuid, AnIntactFileIsReadAndNeverRewritten) {
  unsigned char first[kGuidSize], second[kGuidSize];
  ASSERT_EQ(psGetGuid(first), 0);
  struct stat before, after;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  ASSERT_EQ(psGetGuid(second), 0);
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(text(first), text(second));
  // A rewrite would put a new file (a new inode) in place.
  EXPECT_EQ(before.st_ino, after.st_ino);
  // Nanoseconds are compared too, because a rewrite within the same second would leave tv_sec
  // unchanged.
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
}

// Each content breaks a different rule: a zero GUID under the right header, a wrong header, and 10
// bytes where kGuidSize are needed.
TEST_F(MachineGuid, DamagedFilesAreReplaced) {
  const char* names[] = {"zero GUID", "other first line", "ten bytes after the header"};
  const std::string contents[] = {kHeader + std::string(kGuidSize, '\0'),
                                  "Another file\n" + std::string(kGuidSize, 'G'),
                                  kHeader + std::string(10, 'T')};
  for (int i = 0; i < 3; i++) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents[i];
    unsigned char guid[kGuidSize];
    ASSERT_EQ(psGetGuid(guid), 0) << names[i];
    EXPECT_NE(text(guid), std::string(kGuidSize, '\0')) << names[i];
    EXPECT_EQ(fileGuid(), text(guid)) << names[i];
  }
}

TEST_F(MachineGuid, AFileThatCannotBeWrittenGivesItsCodeAndNoGuid) {
  comm::setGuidFilePath(dir + "/no/such/dir/MRVGUID");
  unsigned char guid[kGuidSize];
  // A non-zero pattern, so the zero check below proves that psGetGuid cleared the buffer.
  memset(guid, 0x77, sizeof guid);
  EXPECT_EQ(psGetGuid(guid), kRcGuidWriteFailed);
  EXPECT_EQ(text(guid), std::string(kGuidSize, '\0'));
}

}  // namespace
