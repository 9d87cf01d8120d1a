/*
 * Checks the layout of the GUID file, the refusal of damaged content, replacement under a
 * concurrent reader, and the environment setup. The file cases point the process-wide path at a
 * temporary directory, so the host's own GUID file is left alone. Raw helpers read and write the
 * file without the code under test, which lets a case compare exact bytes or plant broken ones.
 * The cases outside the fixture need no file.
 */
#include "common/comm/machine_guid.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "common/core/guid.h"
#include "common/core/temp_dir_test_support.h"

namespace {

namespace fs = std::filesystem;

// Spelled out again instead of using kGuidFileHeader, so an accidental change of that constant
// makes the layout case fail.
const std::string kHeader = "This is the Morvane GUID file do not change or delete.\n";

class GuidFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so no case runs with an empty directory, which
    // would make the path "/MRVGUID".
    ASSERT_FALSE(tmp.path().empty());
    dir = tmp.path();
    path = dir + "/MRVGUID";
    comm::setGuidFilePath(path);
  }
  void TearDown() override {
    comm::setGuidFilePath("");
  }
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the next call reads it.
  void writeRaw(const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
  std::string readRaw() {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  core_test::TempDir tmp;
  std::string dir, path;
};

TEST_F(GuidFile, WrittenLayoutIsTheHeaderLineAndSixteenBytes) {
  unsigned char guid[kGuidSize];
  // The values 0xA0 to 0xAF are all different, so a shifted or swapped byte shows up.
  for (int i = 0; i < kGuidSize; i++) guid[i] = static_cast<unsigned char>(0xA0 + i);
  ASSERT_EQ(psWriteGuid(guid), 0);
  std::string expected = kHeader + std::string(reinterpret_cast<char*>(guid), kGuidSize);
  EXPECT_EQ(readRaw(), expected);
  // 55 header bytes, newline included, plus 16 GUID bytes.
  EXPECT_EQ(readRaw().size(), 71u);
  // Mode 0644: without the fchmod in psWriteGuid the file would keep mkstemp's 0600 and other
  // users could not read it.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  unsigned char back[kGuidSize] = {};
  ASSERT_EQ(psReadGuid(back), 0);
  EXPECT_EQ(memcmp(back, guid, kGuidSize), 0);
  // Nothing but the file itself is left in the directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(GuidFile, GeneratedGuidIsVersionOneInHostOrder) {
  unsigned char guid[kGuidSize];
  ASSERT_EQ(psGenerateGuid(guid), 0);
  vltUuid_t uuid;
  memcpy(&uuid, guid, sizeof uuid);  // the generator's own record, field for field
  // The version is in the top four bits: 0x11EE >> 12 is 1.
  EXPECT_EQ(uuid.time_hi_and_version >> 12, 1);
  // The RFC 4122 variant has the top bits 10, so a byte such as 0xB3 masked with 0xC0 gives 0x80.
  EXPECT_EQ(uuid.clock_seq_hi_and_reserved & 0xC0, 0x80);
  uint32_t timeLow = 0;
  memcpy(&timeLow, guid, 4);
  EXPECT_EQ(static_cast<uint8_t>(timeLow), guid[0]) << "little-endian here";
  unsigned char other[kGuidSize];
  ASSERT_EQ(psGenerateGuid(other), 0);
  EXPECT_NE(memcmp(guid, other, kGuidSize), 0);
}

TEST_F(GuidFile, DamagedFilesAreNotValid) {
  const std::string good(kGuidSize, '\x5A');
  struct Case {
    const char* name;
    std::string content;
  };
  // The cases fail at different checks. Without its newline the header runs on into the GUID, and
  // fgets returns 54 + 16 = 70 characters instead of 54; the 300-character line is cut at 255; ten
  // bytes make fread come up short.
  const Case cases[] = {
      {"zero GUID", kHeader + std::string(kGuidSize, '\0')},
      {"other first line", "This is not the GUID file.\n" + good},
      {"header without its newline", kHeader.substr(0, kHeader.size() - 1) + good},
      {"ten bytes after the header", kHeader + good.substr(0, 10)},
      {"header only", kHeader},
      {"empty file", ""},
      {"a first line of 300 characters", std::string(300, 'x') + "\n" + good},
  };
  for (const Case& c : cases) {
    // Opening the stream truncates the file, so nothing of the previous case remains.
    writeRaw(c.content);
    unsigned char guid[kGuidSize];
    EXPECT_EQ(psReadGuid(guid), kRcGuidReadFailed) << c.name;
  }
  fs::remove(path);
  unsigned char guid[kGuidSize];
  EXPECT_EQ(psReadGuid(guid), kRcGuidReadFailed) << "missing file";
}

TEST_F(GuidFile, ExtraBytesAfterTheGuidAreIgnored) {
  const std::string good(kGuidSize, '\x33');
  // The file is 55 + 16 + 8 = 79 bytes long; the reader stops after the sixteenth GUID byte and
  // does not check for the end of the file.
  writeRaw(kHeader + good + "trailing");
  unsigned char guid[kGuidSize];
  ASSERT_EQ(psReadGuid(guid), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(guid), kGuidSize), good);
}

TEST_F(GuidFile, UnwritableDirectoryGivesTheWriteCode) {
  // The parent directory does not exist, so psWriteGuid stops at its stat check, before it makes a
  // temporary file.
  comm::setGuidFilePath(dir + "/missing/MRVGUID");
  unsigned char guid[kGuidSize] = {1};
  EXPECT_EQ(psWriteGuid(guid), kRcGuidWriteFailed);
}

TEST_F(GuidFile, AReaderNeverSeesAFileCutShortByAWriter) {
  unsigned char guid[kGuidSize];
  ASSERT_EQ(psGenerateGuid(guid), 0);
  // A valid file must exist before the threads start, or an early read would count a missing file
  // as a failure.
  ASSERT_EQ(psWriteGuid(guid), 0);
  std::atomic<bool> done{false};
  std::atomic<int> readFailures{0}, reads{0};
  std::thread reader([&] {
    unsigned char seen[kGuidSize];
    while (!done.load()) {
      if (psReadGuid(seen) != 0) readFailures++;
      reads++;
    }
  });
  std::thread writer([&] {
    unsigned char fresh[kGuidSize];
    for (int i = 0; i < 1000; i++) {
      psGenerateGuid(fresh);
      // A failed expectation does not leave the loop, so done is still set and the reader thread
      // can end.
      EXPECT_EQ(psWriteGuid(fresh), 0);
    }
    done = true;
  });
  writer.join();
  reader.join();
  // Zero failures prove something only if the reader ran at all.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(readFailures.load(), 0);
}

TEST(GuidModule, InitTerminateAndInstallPath) {
  EXPECT_EQ(mrv_guid_init(), 0);
  EXPECT_EQ(mrv_guid_terminate(), 0);
  char buffer[64];
  EXPECT_EQ(psGetInstallPath(buffer), 0);
  EXPECT_STREQ(buffer, "/opt/morvane/guid/");
}

TEST(GuidModule, NlsPathPutsTheGuidCataloguesFirst) {
  const char* oldLang = getenv("LANG");
  const char* oldNls = getenv("NLSPATH");
  // Copies, because later setenv calls may invalidate getenv's pointers. The two flags tell an
  // unset variable from an empty one, so each can be restored exactly.
  std::string savedLang = oldLang ? oldLang : "", savedNls = oldNls ? oldNls : "";
  bool hadLang = oldLang != nullptr, hadNls = oldNls != nullptr;

  setlocale(LC_MESSAGES, "C");
  unsetenv("NLSPATH");
  ASSERT_EQ(psSetNlsPath(), 0);
  EXPECT_STREQ(getenv("LANG"), "en_US");
  EXPECT_STREQ(getenv("NLSPATH"), "/opt/morvane/guid/%L/%N.cat");
  setenv("NLSPATH", "/usr/share/%N", 1);
  ASSERT_EQ(psSetNlsPath(), 0);
  EXPECT_STREQ(getenv("NLSPATH"), "/opt/morvane/guid/%L/%N.cat:/usr/share/%N");

  if (hadLang)
    setenv("LANG", savedLang.c_str(), 1);
  else
    unsetenv("LANG");
  if (hadNls)
    setenv("NLSPATH", savedNls.c_str(), 1);
  else
    unsetenv("NLSPATH");
}

}  // namespace
