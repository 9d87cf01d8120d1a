// The password file: its location and byte layout, the keys, the record
// operations and their failure paths, the older formats, several processes
// at once, and the session-level getter, clean-up and generated passwords.
#include "common/platform/password_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/comm/crypto.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/comm/session_test_support.h"
#include "common/core/checksum.h"
#include "common/core/frontend_hooks.h"
#include "common/core/memory_pool.h"
#include "common/core/return_code.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/privilege_test_support.h"
#include "common/platform/setuid.h"

namespace {

namespace fs = std::filesystem;
using platform_test::fileText;

// Keys computed outside this code (crypt(3) of the accumulator texts
// "16693250"/"40190487", "25654763"/"93589564" and "00009506"/"90364036").
constexpr unsigned char kKeyNode1[16] = {0x65, 0x69, 0x69, 0x72, 0x39, 0x45, 0x71, 0x59,
                                         0x6A, 0x31, 0x37, 0x6C, 0x4C, 0x55, 0x73, 0x6E};
constexpr unsigned char kKeyLatin1[16] = {0x51, 0x70, 0x77, 0x56, 0x38, 0x77, 0x36, 0x53,
                                          0x30, 0x39, 0x59, 0x6B, 0x59, 0x53, 0x31, 0x4C};
constexpr unsigned char kKeyAb[16] = {0x39, 0x53, 0x31, 0x6C, 0x6C, 0x35, 0x42, 0x72,
                                      0x78, 0x54, 0x68, 0x79, 0x4E, 0x70, 0x6C, 0x78};
// Message 11342 of the catalogue: exactly the 71 header bytes.
const std::string kHeader = "ZNX Morvane Depot password file. Do not edit, copy or remove this file.";

std::string des(uint8_t direction, const unsigned char* key, const std::string& in) {
  DESCrypt cipher;
  std::string out(in.size(), '\0');
  uint32_t length = 0;
  cipher.cipherData(direction, key, reinterpret_cast<const unsigned char*>(in.data()),
                    static_cast<uint32_t>(in.size()), reinterpret_cast<unsigned char*>(out.data()),
                    &length);
  return out;
}

std::string be32(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; i++) bytes[i] = static_cast<char>(value >> (24 - 8 * i));
  return bytes;
}

// A record as the layout table lays it out.
std::string recordBytes(uint8_t type, uint8_t version, const std::vector<std::string>& fields) {
  std::string bytes;
  bytes += static_cast<char>(type);
  bytes += static_cast<char>(0xEF);
  bytes += static_cast<char>(version);
  for (const std::string& f : fields) bytes += be32(static_cast<uint32_t>(f.size()));
  for (const std::string& f : fields) bytes += f;
  return bytes;
}

struct Parsed {
  uint8_t type;
  uint8_t version;
  std::vector<std::string> fields;
};

// The records behind the header; a layout error fails the test.
std::vector<Parsed> parse(const std::string& file) {
  std::vector<Parsed> records;
  EXPECT_GE(file.size(), 71u);
  size_t at = 71;
  while (at < file.size()) {
    EXPECT_LE(at + 23, file.size());
    if (at + 23 > file.size()) break;
    Parsed p{static_cast<uint8_t>(file[at]), static_cast<uint8_t>(file[at + 2]), {}};
    EXPECT_EQ(static_cast<uint8_t>(file[at + 1]), 0xEF);
    size_t data = at + 23;
    for (int i = 0; i < 5; i++) {
      const unsigned char* l = reinterpret_cast<const unsigned char*>(file.data()) + at + 3 + 4 * i;
      uint32_t length = (uint32_t(l[0]) << 24) | (uint32_t(l[1]) << 16) | (uint32_t(l[2]) << 8) | l[3];
      p.fields.push_back(file.substr(data, length));
      data += length;
    }
    records.push_back(p);
    at = data;
  }
  return records;
}

std::string hostName() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return host;
}

class PasswordFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(messages.ok());
    psSetPswdFileOption(dir.path().c_str(), "", path);
    info.fileName = path;
    GlobalRC::Instance()->clearAllRC();
  }
  void TearDown() override { GlobalRC::Instance()->clearAllRC(); }

  int setServer(const char* password, const char* node = "NODE1", const char* server = "SRV1") {
    return dsSetPassword(&info, kPswdTypeServer, password, nullptr, "", node, server,
                         dir.path().c_str(), "", path);
  }
  int getServer(std::string* password, const char* node = "NODE1", const char* server = "SRV1") {
    char buffer[kPswdPasswordSize];
    char user[kPswdFieldSize];
    int rc = dsGetPassword(&info, kPswdTypeServer, user, nullptr, buffer, node, server,
                           dir.path().c_str(), "", path, 0);
    *password = buffer;
    return rc;
  }
  int setKey(const char* password, const char* server = "SRV1") {
    return dsSetPassword(&info, kPswdTypeEncryptKey, password, nullptr, nullptr, "NODE1", server,
                         dir.path().c_str(), "", path);
  }
  int getKeys(std::vector<std::string>* slots, int convert = 0) {
    char area[kPswdSlots * kPswdSlotSize];
    int rc = dsGetPassword(&info, kPswdTypeEncryptKey, area, nullptr, nullptr, "NODE1", "SRV1",
                           dir.path().c_str(), "", path, convert);
    slots->clear();
    for (size_t i = 0; i < kPswdSlots; i++)
      slots->push_back(std::string(area + i * kPswdSlotSize,
                                   strnlen(area + i * kPswdSlotSize, kPswdSlotSize)));
    return rc;
  }
  int remove(uint8_t type, const char* server = "SRV1") {
    return dsDeletePasswordRecord(&info, type, nullptr, "NODE1", server, dir.path().c_str(), "",
                                  path);
  }
  std::string raw() { return fileText(path); }
  // The bytes as a file of the owner alone, as the layer itself writes it.
  void writeRaw(const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    chmod(path, 0600);
  }
  // Files beside the password file other than it and its lock.
  std::vector<std::string> strayFiles() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      std::string name = e.path().filename().string();
      if (name != "KVD.PWD" && name != "KVD.PWD.lck" && name != "error.log") names.push_back(name);
    }
    return names;
  }

  core_test::TempDir dir;  // the store: private, as the file layer demands
  platform_test::MessageSystem messages{dir.file("error.log")};
  char path[kPswdPathSize];
  pswdFileInfo info{};
};

TEST(PasswordFilePath, DirectoryWithAndWithoutSlashAndTheDefault) {
  char path[kPswdPathSize];
  psSetPswdFileOption("", "", path);
  EXPECT_STREQ(path, "/etc/ovra/KVD.PWD");
  psSetPswdFileOption(nullptr, nullptr, path);
  EXPECT_STREQ(path, "/etc/ovra/KVD.PWD");
  psSetPswdFileOption("/var/vlt", "", path);
  EXPECT_STREQ(path, "/var/vlt/KVD.PWD");
  psSetPswdFileOption("/var/vlt/", "ignored", path);
  EXPECT_STREQ(path, "/var/vlt/KVD.PWD");
}

TEST(PasswordFileKeys, DerivedFromTheNameAsStoredFilesExpect) {
  struct Case {
    const char* name;
    const unsigned char* key;
  };
  for (Case c : {Case{"NODE1", kKeyNode1}, Case{"N\xD6" "DE", kKeyLatin1}, Case{"ab", kKeyAb}}) {
    unsigned char key[16];
    EXPECT_EQ(psCreateCryptoKey(c.name, key), 1);
    EXPECT_EQ(memcmp(key, c.key, 16), 0) << c.name;
    EXPECT_EQ(psSetUpCryptoKey(key, c.name), 1);
    EXPECT_EQ(memcmp(key, c.key, 16), 0) << c.name;
  }
  unsigned char host[16], expected[16];
  ASSERT_EQ(getCryptoKeyV1(host), 0);
  psCreateCryptoKey(hostName().c_str(), expected);
  EXPECT_EQ(memcmp(host, expected, 16), 0);
}

TEST_F(PasswordFile, AServerPasswordRecordIsLaidOutAsTheFormatSays) {
  ASSERT_EQ(setServer("SECRET"), 0);
  std::string expected =
      kHeader + recordBytes(0, 3, {"NULL", "SRV1", "NODE1", des(1, kKeyNode1, "NODE1"),
                                   des(1, kKeyNode1, "SECRET")});
  EXPECT_EQ(raw(), expected);
  struct stat st;
  ASSERT_EQ(stat(path, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(strayFiles(), std::vector<std::string>{});
  std::string password;
  EXPECT_EQ(getServer(&password), 0);
  EXPECT_EQ(password, "SECRET");
  EXPECT_EQ(info.keyReady, 1);
  EXPECT_EQ(memcmp(info.key, kKeyNode1, 16), 0);
}

TEST_F(PasswordFile, OneRecordPerServerAndNodeOthersKeepTheirOrder) {
  ASSERT_EQ(setServer("A1", "NODE1", "SRVA"), 0);
  ASSERT_EQ(setServer("B1", "NODE1", "SRVB"), 0);
  ASSERT_EQ(setServer("C1", "NODE1", "SRVC"), 0);
  ASSERT_EQ(setServer("B2", "NODE1", "SRVB"), 0);
  std::vector<Parsed> records = parse(raw());
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].fields[1], "SRVA");
  EXPECT_EQ(records[1].fields[1], "SRVC");
  EXPECT_EQ(records[2].fields[1], "SRVB");
  std::string password;
  EXPECT_EQ(getServer(&password, "NODE1", "SRVB"), 0);
  EXPECT_EQ(password, "B2");
  EXPECT_EQ(getServer(&password, "NODE1", "SRVA"), 0);
  EXPECT_EQ(password, "A1");
}

TEST_F(PasswordFile, NoFileOnlyTheHeaderOrNoMatchGive168AndAnEmptyPassword) {
  std::string password = "x";
  EXPECT_EQ(getServer(&password), kRcPswdNotFound);
  EXPECT_EQ(password, "");
  writeRaw(kHeader);
  EXPECT_EQ(getServer(&password), kRcPswdNotFound);
  EXPECT_EQ(password, "");
  ASSERT_EQ(setServer("PW", "NODE2"), 0);
  EXPECT_EQ(getServer(&password), kRcPswdNotFound);  // another node
}

TEST_F(PasswordFile, DeletingTheLastRecordRemovesTheFile) {
  EXPECT_EQ(remove(kPswdTypeServer), 0);  // no file: nothing to do
  ASSERT_EQ(setServer("A", "NODE1", "SRVA"), 0);
  ASSERT_EQ(setServer("B", "NODE1", "SRVB"), 0);
  EXPECT_EQ(remove(kPswdTypeServer, "SRVA"), 0);
  std::vector<Parsed> records = parse(raw());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].fields[1], "SRVB");
  EXPECT_EQ(raw().substr(0, 71), kHeader);
  EXPECT_EQ(remove(kPswdTypeServer, "SRVB"), 0);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(PasswordFile, AVersion1ServerPasswordIsReturnedAndRewrittenAsVersion3) {
  unsigned char host[16];
  ASSERT_EQ(getCryptoKeyV1(host), 0);
  writeRaw(kHeader + recordBytes(0, 1, {"NULL", "SRV1", "NODE1", des(1, host, "NODE1"),
                                        des(1, host, "OLDPW")}));
  std::string password;
  EXPECT_EQ(getServer(&password), 0);
  EXPECT_EQ(password, "OLDPW");
  std::vector<Parsed> records = parse(raw());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].version, 3);
  EXPECT_EQ(records[0].fields[3], des(1, kKeyNode1, "NODE1"));
  EXPECT_EQ(records[0].fields[4], des(1, kKeyNode1, "OLDPW"));
}

TEST_F(PasswordFile, AVersion1EncryptionKeyIsConvertedOnlyWhenAllowed) {
  unsigned char host[16];
  ASSERT_EQ(getCryptoKeyV1(host), 0);
  std::string v1 = recordBytes(1, 1, {"NULL", "SRV1", "NODE1", des(1, host, "NODE1"),
                                      des(1, host, "OLDKEY")});
  writeRaw(kHeader + v1);
  std::vector<std::string> slots;
  EXPECT_EQ(getKeys(&slots, 0), kRcPswdNotFound);
  EXPECT_EQ(slots[0], "");
  EXPECT_EQ(raw(), kHeader + v1);

  messages_test::captured().clear();
  EXPECT_EQ(getKeys(&slots, 1), 0);
  EXPECT_EQ(slots[0], "OLDKEY");
  EXPECT_EQ(messages_test::countCaptured("VLM2218I"), 1);
  std::vector<Parsed> records = parse(raw());
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].fields[1], "\x01SRV1");
  EXPECT_EQ(records[0].fields[4], des(1, host, "OLDKEY"));  // the old field 5
  EXPECT_EQ(records[1].fields[1], "\x02SRV1");
  EXPECT_EQ(records[1].fields[4], des(1, kKeyNode1, "OLDKEY"));
  EXPECT_EQ(records[2].version, 3);
}

TEST_F(PasswordFile, ReplacingAnEncryptionKeyKeepsTheOldOneInTwoSavedRecords) {
  unsigned char host[16];
  ASSERT_EQ(getCryptoKeyV1(host), 0);
  ASSERT_EQ(setKey("FIRSTKEY"), 0);
  ASSERT_EQ(setServer("SERVERPW"), 0);
  ASSERT_EQ(setKey("SECONDKEY"), 0);
  std::vector<Parsed> records = parse(raw());
  ASSERT_EQ(records.size(), 4u);
  // The saved pair takes the place of the old record.
  EXPECT_EQ(records[0].type, 1);
  EXPECT_EQ(records[0].version, 3);
  EXPECT_EQ(records[0].fields[0], "NULL");
  EXPECT_EQ(records[0].fields[1], "\x01SRV1");
  EXPECT_EQ(records[0].fields[2], "\x01NODE1");
  EXPECT_EQ(records[0].fields[3], des(1, kKeyNode1, "NODE1"));
  EXPECT_EQ(records[0].fields[4], des(1, host, "FIRSTKEY"));
  EXPECT_EQ(records[1].version, 1);
  EXPECT_EQ(records[1].fields[1], "\x02SRV1");
  EXPECT_EQ(records[1].fields[2], "\x02NODE1");
  EXPECT_EQ(records[1].fields[4], des(1, kKeyNode1, "FIRSTKEY"));
  EXPECT_EQ(records[2].type, 0);
  EXPECT_EQ(records[3].type, 1);
  EXPECT_EQ(records[3].fields[4], des(1, kKeyNode1, "SECONDKEY"));

  std::vector<std::string> slots;
  EXPECT_EQ(getKeys(&slots), 0);
  EXPECT_EQ(slots, (std::vector<std::string>{"SECONDKEY", "FIRSTKEY", "FIRSTKEY"}));

  std::string savedPair = raw().substr(71, 2 * 23 + 4 * 2 + 2 * (5 + 6 + 5 + 8));
  ASSERT_EQ(setKey("THIRDKEY"), 0);
  records = parse(raw());
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(raw().substr(71, savedPair.size()), savedPair);
  EXPECT_EQ(records[3].fields[4], des(1, kKeyNode1, "THIRDKEY"));
  EXPECT_EQ(getKeys(&slots), 0);
  EXPECT_EQ(slots[0], "THIRDKEY");
}

TEST_F(PasswordFile, ARecordOfAnotherKeyGives168AndMessage9180) {
  ASSERT_EQ(setServer("SECRET"), 0);
  pswdFileInfo other{};
  other.fileName = path;
  psSetUpCryptoKey(other.key, "SOMEONE ELSE");
  other.keyReady = 1;
  char password[kPswdPasswordSize] = "untouched";
  char user[kPswdFieldSize];
  EXPECT_EQ(dsGetPassword(&other, 0, user, nullptr, password, "NODE1", "SRV1", "", "", path, 0),
            kRcPswdNotFound);
  EXPECT_STREQ(password, "");
  EXPECT_NE(messages.errorLog().find("VLM9180E"), std::string::npos);
  EXPECT_EQ(GlobalRC::Instance()->get(), 12);
}

TEST_F(PasswordFile, ADamagedFileIsNeitherReadNorRewritten) {
  std::string good = recordBytes(0, 3, {"NULL", "SRV1", "NODE1", des(1, kKeyNode1, "NODE1"),
                                        des(1, kKeyNode1, "SECRET")});
  std::string overlong = recordBytes(0, 3, {"NULL", "SRV2", std::string(65, 'N'), "", ""});
  std::string badMagic = good;
  badMagic[1] = 0x00;
  const std::map<std::string, std::string> files = {
      {"a field over 64 bytes", kHeader + good + overlong},
      {"a short record", kHeader + good + good.substr(0, good.size() - 3)},
      {"a short record header", kHeader + good + good.substr(0, 10)},
      {"another magic byte", kHeader + good + badMagic},
      {"a short header", kHeader.substr(0, 40)},
  };
  for (const auto& [what, bytes] : files) {
    writeRaw(bytes);
    std::string password;
    EXPECT_EQ(getServer(&password), kRcPswdNotFound) << what;
    EXPECT_EQ(setServer("OTHER", "NODE1", "SRV3"), -1) << what;
    EXPECT_EQ(remove(kPswdTypeServer), -1) << what;
    EXPECT_EQ(raw(), bytes) << what << ": the file must stay as it was";
  }
  EXPECT_NE(messages.errorLog().find("VLM1834E"), std::string::npos);
  EXPECT_EQ(strayFiles(), std::vector<std::string>{});
}

TEST_F(PasswordFile, AFileThatCannotBeWrittenGivesMinus1AndMessage1834) {
  std::string blocker = dir.file("plain");
  { std::ofstream(blocker) << "x"; }
  char badPath[kPswdPathSize];
  psSetPswdFileOption((blocker + "/sub").c_str(), "", badPath);
  info.fileName = badPath;
  EXPECT_EQ(dsSetPassword(&info, 0, "PW", nullptr, "", "NODE1", "SRV1", "", "", badPath), -1);
  EXPECT_NE(messages.errorLog().find("VLM1834E"), std::string::npos);

  // The directory is made with its parents when it is missing.
  char deepPath[kPswdPathSize];
  psSetPswdFileOption(dir.file("a/b/c").c_str(), "", deepPath);
  EXPECT_EQ(dsSetPassword(&info, 0, "PW", nullptr, "", "NODE1", "SRV1", "", "", deepPath), 0);
  EXPECT_TRUE(fs::exists(deepPath));
}

using core_test::UmaskScope;

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(PasswordFile, AMissingDirectoryIsMadeForTheOwnerAloneWhateverTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0177}}) {
    std::string parent = dir.file("u" + std::to_string(mask));
    ASSERT_EQ(mkdir(parent.c_str(), 0755), 0);
    std::string pwDir = parent + "/pw";
    char pwPath[kPswdPathSize];
    psSetPswdFileOption(pwDir.c_str(), "", pwPath);
    {
      UmaskScope scope(mask);
      ASSERT_EQ(dsSetPassword(&info, 0, "PW", nullptr, "", "NODE1", "SRV1", "", "", pwPath), 0)
          << "umask " << std::oct << mask;
    }
    EXPECT_EQ(modeOf(pwDir), 0700u) << "umask " << std::oct << mask;
    EXPECT_EQ(modeOf(pwPath), 0600u) << "umask " << std::oct << mask;
  }
  // Missing parents are ordinary directories; only the last one is private.
  std::string deep = dir.file("a/b/pw");
  char deepPath[kPswdPathSize];
  psSetPswdFileOption(deep.c_str(), "", deepPath);
  {
    UmaskScope scope(0);
    ASSERT_EQ(dsSetPassword(&info, 0, "PW", nullptr, "", "NODE1", "SRV1", "", "", deepPath), 0);
  }
  EXPECT_EQ(modeOf(dir.file("a")), 0777u);
  EXPECT_EQ(modeOf(dir.file("a/b")), 0777u);
  EXPECT_EQ(modeOf(deep), 0700u);
}

TEST_F(PasswordFile, ADirectoryOthersMayWriteIsNotUsed) {
  std::string pwDir = dir.file("pw");
  char pwPath[kPswdPathSize];
  psSetPswdFileOption(pwDir.c_str(), "", pwPath);
  ASSERT_EQ(dsSetPassword(&info, 0, "STORED", nullptr, "", "NODE1", "SRV1", "", "", pwPath), 0);
  const std::string before = fileText(pwPath);
  auto names = [](const std::string& directory) {
    std::set<std::string> found;
    for (const auto& e : fs::directory_iterator(directory)) found.insert(e.path().filename());
    return found;
  };
  const std::set<std::string> namesBefore = names(pwDir);
  const struct {
    const char* what;
    mode_t mode;
  } cases[] = {
      {"writable by its group", 0770},
      {"writable by others", 0703},
      {"writable by all, sticky", 01777},
      {"readable by all", 0755},
      {"open to its group", 0750},
      {"others may enter it", 0701},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(chmod(pwDir.c_str(), c.mode), 0);
    char password[kPswdPasswordSize] = "stale";
    char user[kPswdFieldSize];
    EXPECT_EQ(dsGetPassword(&info, 0, user, nullptr, password, "NODE1", "SRV1", "", "", pwPath, 0),
              kRcPswdNotFound)
        << c.what;
    EXPECT_STREQ(password, "") << c.what;
    EXPECT_EQ(dsSetPassword(&info, 0, "NEWPW", nullptr, "", "NODE1", "SRV1", "", "", pwPath), -1)
        << c.what;
    EXPECT_EQ(dsDeletePasswordRecord(&info, 0, nullptr, "NODE1", "SRV1", "", "", pwPath), -1)
        << c.what;
    EXPECT_EQ(fileText(pwPath), before) << c.what;
    EXPECT_EQ(names(pwDir), namesBefore) << c.what << ": nothing is made in it";
  }
  std::string log = messages.errorLog();
  EXPECT_NE(log.find("VLM1836E The password store " + pwDir +
                     " is not used: group or others have access to it (mode 0701)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("VLM1834E"), std::string::npos);

  // The same directory, private again, is used.
  ASSERT_EQ(chmod(pwDir.c_str(), 0700), 0);
  char password[kPswdPasswordSize];
  char user[kPswdFieldSize];
  EXPECT_EQ(dsGetPassword(&info, 0, user, nullptr, password, "NODE1", "SRV1", "", "", pwPath, 0),
            0);
  EXPECT_STREQ(password, "STORED");
}

TEST_F(PasswordFile, ADirectoryOfAnotherUserIsNotUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the directory to another user";
  std::string pwDir = dir.file("pw");
  char pwPath[kPswdPathSize];
  psSetPswdFileOption(pwDir.c_str(), "", pwPath);
  ASSERT_EQ(dsSetPassword(&info, 0, "STORED", nullptr, "", "NODE1", "SRV1", "", "", pwPath), 0);
  const std::string before = fileText(pwPath);
  constexpr uid_t kOtherUid = 54321;
  ASSERT_EQ(chown(pwDir.c_str(), kOtherUid, kOtherUid), 0);
  char password[kPswdPasswordSize] = "stale";
  char user[kPswdFieldSize];
  EXPECT_EQ(dsGetPassword(&info, 0, user, nullptr, password, "NODE1", "SRV1", "", "", pwPath, 0),
            kRcPswdNotFound);
  EXPECT_STREQ(password, "");
  EXPECT_EQ(dsSetPassword(&info, 0, "NEWPW", nullptr, "", "NODE1", "SRV1", "", "", pwPath), -1);
  EXPECT_EQ(dsDeletePasswordRecord(&info, 0, nullptr, "NODE1", "SRV1", "", "", pwPath), -1);
  EXPECT_EQ(fileText(pwPath), before);
  EXPECT_NE(messages.errorLog().find("VLM1836E The password store " + pwDir +
                                     " is not used: it is owned by uid 54321, not by uid 0"),
            std::string::npos);
  ASSERT_EQ(chown(pwDir.c_str(), 0, 0), 0);
  EXPECT_EQ(dsGetPassword(&info, 0, user, nullptr, password, "NODE1", "SRV1", "", "", pwPath, 0),
            0);
  EXPECT_STREQ(password, "STORED");
}

// The file itself: another user who may read it has the passwords (the key
// derives from the node name alone); one who may write it or owns it can
// swap them. Such a file is neither read nor replaced nor removed.
TEST_F(PasswordFile, AFileOthersMayReachOrAnotherUserOwnsIsNotUsed) {
  ASSERT_EQ(setServer("STORED"), 0);
  const std::string before = raw();
  const struct {
    const char* what;
    mode_t mode;
    uid_t owner;
    const char* reason;
  } cases[] = {
      {"readable by all", 0644, 0, "group or others have access to it (mode 0644)"},
      {"readable by its group", 0640, 0, "group or others have access to it (mode 0640)"},
      {"writable by others", 0602, 0, "group or others have access to it (mode 0602)"},
      {"owned by another user", 0600, 54321, "it is owned by uid 54321, not by uid 0"},
  };
  for (const auto& c : cases) {
    if (c.owner != 0 && geteuid() != 0) continue;  // only root can give the file away
    ASSERT_EQ(chmod(path, c.mode), 0) << c.what;
    if (c.owner != 0) {
      ASSERT_EQ(chown(path, c.owner, c.owner), 0) << c.what;
    }
    std::string password = "stale";
    EXPECT_EQ(getServer(&password), kRcPswdNotFound) << c.what;
    EXPECT_EQ(password, "") << c.what;
    EXPECT_EQ(setServer("NEWPW"), -1) << c.what;
    EXPECT_EQ(remove(kPswdTypeServer), -1) << c.what;
    EXPECT_EQ(raw(), before) << c.what << ": the file must stay as it was";
    EXPECT_NE(messages.errorLog().find(std::string("VLM1836E The password store ") + path +
                                       " is not used: " + c.reason),
              std::string::npos)
        << c.what << "\n" << messages.errorLog();
    if (c.owner != 0) {
      ASSERT_EQ(chown(path, 0, 0), 0);
    }
  }
  EXPECT_EQ(strayFiles(), std::vector<std::string>{});
  // The owner's own private file again: used.
  ASSERT_EQ(chmod(path, 0600), 0);
  std::string password;
  EXPECT_EQ(getServer(&password), 0);
  EXPECT_EQ(password, "STORED");
}

TEST_F(PasswordFile, OtherCredentialsAndTheRecordTypesThatAreRefused) {
  unsigned char entityKey[16];
  psSetUpCryptoKey(entityKey, "VMHOST1");
  EXPECT_EQ(dsSetPassword(&info, kPswdTypeVmHost, "ignored", entityKey, "VMPW", "admin", "VMHOST1",
                          "", "", path),
            0);
  char user[kPswdFieldSize] = {};
  char password[kPswdPasswordSize] = {};
  EXPECT_EQ(dsGetPassword(&info, kPswdTypeVmHost, user, entityKey, password, "", "VMHOST1", "", "",
                          path, 0),
            0);
  EXPECT_STREQ(user, "admin");
  EXPECT_STREQ(password, "VMPW");
  std::vector<Parsed> records = parse(raw());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].fields[3], des(1, entityKey, "admin"));
  EXPECT_EQ(dsGetPassword(&info, kPswdTypeVmHost, user, entityKey, password, "", "VMHOST2", "", "",
                          path, 0),
            kRcPswdNotFound);

  // Type 2 is reserved; unknown types do nothing.
  EXPECT_EQ(dsSetPassword(&info, kPswdTypeTsa, "PW", nullptr, "", "NODE1", "SRV1", "", "", path), -1);
  EXPECT_EQ(dsGetPassword(&info, kPswdTypeTsa, user, nullptr, password, "NODE1", "SRV1", "", "",
                          path, 0),
            kRcPswdNotFound);
  EXPECT_EQ(dsSetPassword(&info, 9, "PW", nullptr, "", "NODE1", "SRV1", "", "", path), 0);
  // Neither an access record nor a key.
  EXPECT_EQ(dsSetPassword(nullptr, 0, "PW", nullptr, "", "NODE1", "SRV1", "", "", path), -1);
  EXPECT_EQ(dsGetPassword(nullptr, 0, user, nullptr, password, "NODE1", "SRV1", "", "", path, 0),
            kRcPswdNotFound);
  // Over-long values.
  std::string long65(65, 'P');
  EXPECT_EQ(setServer(long65.c_str()), kRcPswdBadParm);
  EXPECT_EQ(parse(raw()).size(), 1u);
}

TEST_F(PasswordFile, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kWriters = 4;
  constexpr int kEach = 25;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; w++) {
    pid_t pid = fork();
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kEach; i++) {
        std::string server = "S" + std::to_string(w) + "_" + std::to_string(i);
        pswdFileInfo own{};
        own.fileName = path;
        failures += dsSetPassword(&own, 0, server.c_str(), nullptr, "", "NODE1", server.c_str(),
                                  "", "", path) != 0;
      }
      _exit(failures);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(parse(raw()).size(), static_cast<size_t>(kWriters * kEach));
  for (int w = 0; w < kWriters; w++) {
    for (int i = 0; i < kEach; i++) {
      std::string server = "S" + std::to_string(w) + "_" + std::to_string(i);
      std::string password;
      EXPECT_EQ(getServer(&password, "NODE1", server.c_str()), 0) << server;
      EXPECT_EQ(password, server);
    }
  }
  EXPECT_EQ(strayFiles(), std::vector<std::string>{});
}

TEST_F(PasswordFile, EncryptionWithAStoredKeyFollowsTheAccessSettings) {
  struct Case {
    int authorised, passwordAccess, encryptKey, expected;
  };
  const Case cases[] = {
      {0, kPwGenerate, kEncryptSave, 1},     {0, kPwGenerate, kEncryptPrompt, 0},
      {0, kPwPrompt, kEncryptSave, 0},       {0, kPwGenerate, kEncryptGenerate, 0},
      {1, kPwGenerate, kEncryptSave, 1},     {1, kPwGenerate, kEncryptGenerate, 1},
      {1, kPwPrompt, kEncryptPrompt, 1},     {1, kPwPrompt, kEncryptSave, 0},
      {1, kPwPrompt, kEncryptGenerate, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(psCanUseEncryption(c.authorised, c.passwordAccess, c.encryptKey), c.expected)
        << c.authorised << c.passwordAccess << c.encryptKey;
  std::string log = messages.errorLog();
  size_t first = log.find("VLM1106E");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(log.find("VLM1106E", first + 1), std::string::npos);  // once per refusal
  EXPECT_EQ(log.find("VLM1106E", log.find("VLM1106E", first + 1) + 1), std::string::npos);
}

// ---- Generated passwords --------------------------------------------------------------------

TEST(GeneratedPasswords, LengthAlphabetAndTheTestFlag) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-+&";
  char out[65];
  struct Case {
    int flagOn;
    uint32_t value;
    size_t length;
  };
  for (Case c : {Case{0, 0, 63}, Case{1, 7, 63}, Case{1, 64, 63}, Case{1, 8, 8}, Case{1, 63, 63}}) {
    TEST_MINPWLENGTH.on = c.flagOn;
    TEST_MINPWLENGTH.value = c.value;
    memset(out, 'Z', sizeof out);
    EXPECT_EQ(pswdFGeneratePswd(out), 0);
    EXPECT_EQ(strlen(out), c.length) << c.value;
    EXPECT_EQ(std::string(out).find_first_not_of(alphabet), std::string::npos);
  }
  TEST_MINPWLENGTH.on = 0;
  TEST_MINPWLENGTH.value = 0;
}

TEST(GeneratedPasswords, EveryCharacterIsEquallyLikely) {
  // Taking a byte modulo 41 would make the first ten characters 7/6 as
  // likely as the rest.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-+&";
  std::map<char, int> counts;
  char out[65];
  constexpr int kPasswords = 2000;
  for (int i = 0; i < kPasswords; i++) {
    pswdFGeneratePswd(out);
    for (const char* p = out; *p; ++p) counts[*p]++;
  }
  double expected = kPasswords * 63.0 / 41.0;  // about 3073
  double firstTen = 0, rest = 0;
  for (size_t i = 0; i < alphabet.size(); i++)
    (i < 10 ? firstTen : rest) += counts[alphabet[i]];
  EXPECT_NEAR(firstTen / 10, expected, expected * 0.05);
  EXPECT_NEAR(rest / 31, expected, expected * 0.05);
}

// ---- The session-level operations -----------------------------------------------------------

struct LoginCall {
  int request;
  uint16_t status;
  std::string name;
};
std::vector<LoginCall> loginCalls;
int recordLogin(int request, loginStruct_t* login) {
  loginCalls.push_back({request, login->statusCode, login->name != nullptr ? login->name : ""});
  return 0;
}

int promptCalls = 0;
int promptNewPassword(Sess_o* sess) {
  promptCalls++;
  sess->sessSetPassword("typedpw");
  return 0;
}

class PasswordSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(messages.ok());
    snprintf(options.passwordDir, sizeof options.passwordDir, "%s", dir.path().c_str());
    snprintf(options.nodeName, sizeof options.nodeName, "NODE1");
    snprintf(options.serverName, sizeof options.serverName, "SRV1");
    sess.sessOptions = &options;
    sess.sessSetString(5, "NODE1");
    sess.savedGetPasswordHook = promptNewPassword;
    savedPerms = platform::replaceExtPerms(nullptr);
    psSetpswdA();  // root: may use the file itself
    FrontEndHooks hooks{};
    hooks.gsLoginCallback = recordLogin;
    feRegisterHooks(&hooks);
    loginCalls.clear();
    promptCalls = 0;
    ASSERT_EQ(sess.sessNewpswdFI(), 0);
    psSetPswdFileOption(dir.path().c_str(), "", path);
  }
  void TearDown() override {
    feRegisterHooks(nullptr);
    extPerms* made = platform::replaceExtPerms(savedPerms);
    vltFree(made, __FILE__, __LINE__);
  }
  void store(const char* password) {
    pswdFileInfo record{};
    record.fileName = path;
    ASSERT_EQ(dsSetPassword(&record, 0, password, nullptr, "", "NODE1", "SRV1", "", "", path), 0);
  }
  std::string stored() {
    pswdFileInfo record{};
    record.fileName = path;
    char password[kPswdPasswordSize], user[kPswdFieldSize];
    if (dsGetPassword(&record, 0, user, nullptr, password, "NODE1", "SRV1", "", "", path, 0) != 0)
      return "<none>";
    return password;
  }

  core_test::TempDir dir;  // the store: private, as the file layer demands
  platform_test::MessageSystem messages{dir.file("error.log")};
  clientOptions options;
  session_test::ScopedSession sessOwner;
  Sess_o& sess = *sessOwner;
  extPerms* savedPerms = nullptr;
  char path[kPswdPathSize];
};

TEST_F(PasswordSession, TheAccessRecordComesFromTheOptionsAndTheSessionUsesTheFile) {
  pswdFileInfo* record = sess.pswdFInfo;
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(record->fileName, path);
  EXPECT_EQ(memcmp(record->key, kKeyNode1, 16), 0);
  EXPECT_EQ(record->keyReady, 1);
  EXPECT_EQ(record->needTA, 0);  // root
  EXPECT_EQ(sess.sessGetBool(24), 0);
  EXPECT_EQ(sess.getPasswordHook, pswdFGetPassword);
  EXPECT_EQ(record->promptRoutine, promptNewPassword);
  char name[kPswdPathSize];
  pswdFGetPswdFileName(&sess, name);
  EXPECT_STREQ(name, path);
}

TEST_F(PasswordSession, AStoredPasswordIsMarkedAndWipedAtCleanUp) {
  store("FROMFILE");
  EXPECT_EQ(pswdFGetPassword(&sess), 0);
  EXPECT_STREQ(sess.sessPasswordBuffer(), "FROMFILE");
  EXPECT_EQ(sess.sessGetBool(17), 1);
  EXPECT_EQ(promptCalls, 0);
  EXPECT_EQ(pswdFCleanUp(&sess), 0);
  EXPECT_STREQ(sess.sessPasswordBuffer(), "");
  EXPECT_EQ(sess.sessGetBool(17), 0);
  EXPECT_EQ(stored(), "FROMFILE");
}

TEST_F(PasswordSession, APromptedPasswordIsWrittenOnceAtCleanUp) {
  EXPECT_EQ(pswdFGetPassword(&sess), 0);
  EXPECT_EQ(promptCalls, 1);
  EXPECT_STREQ(sess.sessPasswordBuffer(), "TYPEDPW");
  EXPECT_EQ(sess.pswdFInfo->writePswd, 1);
  EXPECT_EQ(stored(), "<none>");
  EXPECT_EQ(pswdFCleanUp(&sess), 0);
  EXPECT_EQ(stored(), "TYPEDPW");
  EXPECT_STREQ(sess.sessPasswordBuffer(), "TYPEDPW");  // not read from the file: kept
  fs::remove(path);
  EXPECT_EQ(pswdFCleanUp(&sess), 0);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(loginCalls.size(), 0u);
}

TEST_F(PasswordSession, AFailedWriteAtCleanUpTellsTheUser) {
  std::string blocker = dir.file("plain");
  { std::ofstream(blocker) << "x"; }
  snprintf(options.passwordDir, sizeof options.passwordDir, "%s/sub", blocker.c_str());
  session_test::ScopedSession otherOwner;
  Sess_o& other = *otherOwner;
  other.sessOptions = &options;
  other.sessSetString(5, "NODE1");
  other.savedGetPasswordHook = promptNewPassword;
  ASSERT_EQ(other.sessNewpswdFI(), 0);
  EXPECT_EQ(pswdFGetPassword(&other), 0);
  EXPECT_EQ(pswdFCleanUp(&other), -1);
  ASSERT_EQ(loginCalls.size(), 1u);
  EXPECT_EQ(loginCalls[0].request, kLoginReportStatus);
  EXPECT_EQ(loginCalls[0].status, kLoginStatusPswdFileNotWritten);
  EXPECT_EQ(loginCalls[0].name, std::string(other.pswdFInfo->fileName));
}

TEST_F(PasswordSession, AUserIdSignOnPromptsOrEndsTheSession) {
  sess.sessSetBool(55, 1);
  sess.serverFuncMap[1] = 0x20;  // bit 10
  sess.sessSetUint8(53, 3);      // the user id is the node name
  EXPECT_EQ(pswdFGetPassword(&sess), 0);
  EXPECT_EQ(promptCalls, 1);
  EXPECT_EQ(sess.pswdFInfo->writePswd, 1);

  // The node alone signs on, nothing stored: the session is closed once.
  session_test::ScopedSession nodeOwner;
  Sess_o& node = *nodeOwner;
  node.sessOptions = &options;
  node.sessSetString(5, "NODE1");
  node.savedGetPasswordHook = promptNewPassword;
  ASSERT_EQ(node.sessNewpswdFI(), 0);
  node.sessSetBool(55, 1);
  node.serverFuncMap[1] = 0x20;
  EXPECT_EQ(pswdFGetPassword(&node), kRcPswdNotFound);
  EXPECT_EQ(node.sessGetUint8(56), 0);
  EXPECT_EQ(pswdFGetPassword(&node), 0);  // the second time it prompts
  EXPECT_EQ(promptCalls, 2);
}

TEST_F(PasswordSession, CredentialsOfAnotherSystem) {
  EXPECT_EQ(pswdFSetOtherPswd(&sess, "VMHOST", "admin", "vmpw", kPswdTypeVmHost), 0);
  char user[kPswdPasswordSize] = {}, password[kPswdPasswordSize] = {};
  EXPECT_EQ(pswdFGetOtherPswd(&sess, "VMHOST", user, password, kPswdTypeVmHost), 0);
  EXPECT_STREQ(user, "admin");
  EXPECT_STREQ(password, "vmpw");
  EXPECT_EQ(pswdFGetOtherPswd(&sess, "OTHERHOST", user, password, kPswdTypeVmHost),
            kRcPswdNotFound);
  EXPECT_EQ(pswdFSetOtherPswd(nullptr, "VMHOST", "admin", "vmpw", kPswdTypeVmHost), kRcPswdBadParm);
  session_test::ScopedSession bareOwner;
  Sess_o& bare = *bareOwner;  // no options object
  clientOptions* saved = optionsP;
  optionsP = nullptr;
  EXPECT_EQ(pswdFGetOtherPswd(&bare, "VMHOST", user, password, kPswdTypeVmHost), kRcPswdBadParm);
  optionsP = saved;
}

TEST_F(PasswordSession, APerServerFileNameGetsTheHashedServerName) {
  int pool = vltpCreate(4, __FILE__, __LINE__);
  unsigned char key[16] = {};
  pswdFileInfo* record = pswdFIconstructor(&sess, pool, "/var/pw/", key, 0, 0, 0, 0, 1);
  ASSERT_NE(record, nullptr);
  pswdFileInfo* saved = sess.pswdFInfo;
  sess.pswdFInfo = record;
  pswdFAddserverName(&sess);
  char hashed[9];
  utGenerateHashedName("SRV1", hashed);
  EXPECT_EQ(std::string(record->fileName), std::string("/var/pw/") + hashed + ".PWD");
  pswdFAddserverName(&sess);  // no longer ends with '/': unchanged
  EXPECT_EQ(std::string(record->fileName), std::string("/var/pw/") + hashed + ".PWD");
  sess.pswdFInfo = saved;
  vltpDestroy(pool, __FILE__, __LINE__);
}

}  // namespace
