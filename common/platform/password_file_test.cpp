#include "common/platform/password_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/comm/crypto.h"

namespace {

namespace fs = std::filesystem;

class PasswordFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vlt_pswd_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    psSetPswdFileOption(dir.c_str(), "", path);
    psSetUpCryptoKey(key, "NODE1");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  int set(const char* password, const char* node = "NODE1", const char* server = "SRV") {
    return dsSetPassword(nullptr, 1, password, key, nullptr, node, server, dir.c_str(), "", path);
  }
  int get(char* slots, const char* node = "NODE1", const char* server = "SRV",
          const unsigned char* withKey = nullptr) {
    return dsGetPassword(nullptr, 1, slots, withKey ? withKey : key, nullptr, node, server,
                         dir.c_str(), "", path, 0);
  }
  std::string raw() {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir;
  char path[kPswdPathSize];
  unsigned char key[16];
};

TEST(PasswordFilePath, DirectoryWithAndWithoutSlashAndTheDefault) {
  char path[kPswdPathSize];
  psSetPswdFileOption("", "", path);
  EXPECT_STREQ(path, "/etc/ovra/KVD.PWD");
  psSetPswdFileOption(nullptr, nullptr, path);
  EXPECT_STREQ(path, "/etc/ovra/KVD.PWD");
  psSetPswdFileOption("/var/vlt", "", path);
  EXPECT_STREQ(path, "/var/vlt/KVD.PWD");
  psSetPswdFileOption("/var/vlt/", "", path);
  EXPECT_STREQ(path, "/var/vlt/KVD.PWD");
}

TEST(PasswordFileKey, DependsOnTheNameOnly) {
  unsigned char a[16], b[16], c[16];
  psSetUpCryptoKey(a, "NODE1");
  psSetUpCryptoKey(b, "NODE1");
  psSetUpCryptoKey(c, "NODE2");
  EXPECT_EQ(memcmp(a, b, 16), 0);
  EXPECT_NE(memcmp(a, c, 16), 0);
}

TEST_F(PasswordFile, RoundTripAndWhatDoesNotMatch) {
  char slots[kPswdSlots * kPswdSlotSize];
  EXPECT_EQ(get(slots), kRcPswdNotFound) << "no file yet";
  ASSERT_EQ(set("KEY PASSWORD"), 0);
  ASSERT_EQ(get(slots), 0);
  EXPECT_STREQ(slots, "KEY PASSWORD");
  EXPECT_EQ(slots[kPswdSlotSize], '\0');
  EXPECT_EQ(get(slots, "NODE2"), kRcPswdNotFound);
  EXPECT_EQ(get(slots, "NODE1", "OTHER"), kRcPswdNotFound);
  unsigned char wrong[16];
  psSetUpCryptoKey(wrong, "SOMEONE ELSE");
  EXPECT_EQ(get(slots, "NODE1", "SRV", wrong), kRcPswdNotFound) << "the node check fails";
  EXPECT_EQ(slots[0], '\0');
}

TEST_F(PasswordFile, GoldenRecordLayout) {
  ASSERT_EQ(set("PW"), 0);
  std::string file = raw();
  // 71 header bytes, a 23-byte record header, "NULL", "SRV", "NODE1", the
  // enciphered node (5) and password (2).
  ASSERT_EQ(file.size(), 71u + 23 + 4 + 3 + 5 + 5 + 2);
  const unsigned char expectedHeader[23] = {1, 0xEF, 3, 0, 0, 0, 4, 0, 0, 0, 3, 0,
                                            0, 0,    5, 0, 0, 0, 5, 0, 0, 0, 2};
  EXPECT_EQ(memcmp(file.data() + 71, expectedHeader, 23), 0);
  EXPECT_EQ(file.substr(94, 12), "NULLSRVNODE1");
  DESCrypt des;
  unsigned char node[5];
  uint32_t length = 0;
  des.cipherData(1, key, reinterpret_cast<const unsigned char*>("NODE1"), 5, node, &length);
  EXPECT_EQ(memcmp(file.data() + 106, node, 5), 0);
  EXPECT_EQ(file.find("PW", 71 + 23 + 12), std::string::npos) << "never in clear";

  struct stat info;
  ASSERT_EQ(stat(path, &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(PasswordFile, ReplacingKeepsOneRecordAndTheOthersInOrder) {
  ASSERT_EQ(set("OTHER1", "NODE9", "SRV"), 0);
  ASSERT_EQ(set("FIRST"), 0);
  ASSERT_EQ(set("OTHER2", "NODE1", "SRV2"), 0);
  ASSERT_EQ(set("SECOND"), 0);
  char slots[kPswdSlots * kPswdSlotSize];
  ASSERT_EQ(get(slots), 0);
  EXPECT_STREQ(slots, "SECOND");
  std::string file = raw();
  size_t first = file.find("SRVNODE9"), second = file.find("SRV2NODE1");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  size_t count = 0;
  for (size_t at = file.find("NULLSRVNODE1"); at != std::string::npos;
       at = file.find("NULLSRVNODE1", at + 1))
    count++;
  EXPECT_EQ(count, 1u);
}

TEST_F(PasswordFile, TheDirectoryIsCreatedWhenMissing) {
  std::string sub = dir + "/sub/deeper";
  psSetPswdFileOption(sub.c_str(), "", path);
  ASSERT_EQ(set("X"), 0);
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(PasswordFile, BrokenRecordsEndTheFile) {
  ASSERT_EQ(set("GOOD"), 0);
  std::string good = raw();
  struct Case {
    const char* name;
    std::string content;
  };
  std::string badMagic = good;
  badMagic[72] = 0x00;
  std::string longField = good;
  longField[71 + 3] = 0x7F;  // L1 of more than 2 GB
  const Case cases[] = {
      {"bad magic", badMagic},
      {"overlong field", longField},
      {"cut record", good.substr(0, good.size() - 1)},
      {"header only", good.substr(0, 71)},
      {"short header", good.substr(0, 10)},
  };
  for (const Case& c : cases) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
    char slots[kPswdSlots * kPswdSlotSize];
    EXPECT_EQ(get(slots), kRcPswdNotFound) << c.name;
  }
}

TEST_F(PasswordFile, OverlongValuesAndOtherTypesAreRefused) {
  std::string longPassword(65, 'p');
  EXPECT_EQ(set(longPassword.c_str()), comm::kRcInvalidParm);
  EXPECT_EQ(dsSetPassword(nullptr, 0, "PW", key, nullptr, "NODE1", "SRV", dir.c_str(), "", path),
            -1);
  char slots[kPswdSlots * kPswdSlotSize];
  EXPECT_EQ(
      dsGetPassword(nullptr, 0, slots, key, nullptr, "NODE1", "SRV", dir.c_str(), "", path, 0),
      kRcPswdNotFound);
}

}  // namespace
