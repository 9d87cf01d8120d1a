// The snapshot option checks over a fixture mount table: which snapshot
// roots name a local file system, the device rule of BACKUP IMAGE, and the
// options SNAPDIFF excludes, reported in their order and failing once.
#include "programs/vltc/cli/snapshot_checks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/core/return_code.h"
#include "common/core/tracked_memory.h"
#include "common/platform/mount_test_support.h"
#include "programs/vltc/cli/command_parser.h"
#include "programs/vltc/cli/command_tables.h"
#include "programs/vltc/cli/vltc_control_block.h"

namespace {

// / ext4, <tmp>/data xfs, <tmp>/media/cd iso9660 (removable: not a local
// file system to back up from).
class SnapshotChecks : public mount_test::MountCase {
 protected:
  void SetUp() override {
    MountCase::SetUp();
    if (HasFatalFailure()) return;
    dataMp = mp("data");
    cdMp = mp("media/cd");
    add("/", "ext4", "/dev/sda1");
    add(dataMp, "xfs", "/dev/sdb1");
    add(cdMp, "iso9660", "/dev/sr0");
    writeTables();
    std::ofstream(dataMp + "/f") << "x";
    InitVltcCB(&vltcCB, 0);
    GlobalRC::Instance()->clearAllRC();
  }
  void TearDown() override {
    reset();
    MountCase::TearDown();
  }
  void reset() {
    if (vltcCB.operandArray != nullptr) vltFree(vltcCB.operandArray, __FILE__, __LINE__);
    vltcCB.operandArray = nullptr;
    vltcCB.operandList = nullptr;
    vltcCB.operandCapacity = 0;
    if (line != nullptr) vltFree(line, __FILE__, __LINE__);
    line = nullptr;
    clcSetCommandText(&vltcCB, nullptr);
    InitVltcCB(&vltcCB, 0);
  }
  int parse(const std::string& text) {
    reset();
    messages_test::captured().clear();
    line = static_cast<char*>(vltMalloc(text.size() + 1, __FILE__, __LINE__));
    std::memcpy(line, text.c_str(), text.size() + 1);
    return clcParseLine(&vltcCB, line, 0, 1);
  }
  // The numbers of the messages shown, read off their identifiers.
  std::vector<int> shownNumbers() {
    std::vector<int> out;
    for (const auto& c : messages_test::captured()) {
      const size_t at = c.text.find("VLM");
      if (at != std::string::npos) out.push_back(std::atoi(c.text.c_str() + at + 3));
    }
    return out;
  }

  std::string dataMp, cdMp;
  char* line = nullptr;
};

TEST_F(SnapshotChecks, TheRootMustBeALocalFileSystemOrForAnImageADevice) {
  struct Row {
    const char* what;
    int command, subCommand;
    std::string root;
    int rc;
    std::string name;  // the name output, for a refusal
  };
  const std::vector<Row> rows = {
      {"a local root", kCmdIncremental, kSubNoSubcommand, dataMp, 0, ""},
      {"a removable root", kCmdIncremental, kSubNoSubcommand, cdMp, 124, cdMp},
      {"an image root that is a device", kCmdBackup, kSubImage, "/dev/sdb1", 0, ""},
      {"an image root that is a directory", kCmdBackup, kSubImage, dataMp, 198, dataMp},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    vltcCB.command = r.command;
    vltcCB.subCommand = r.subCommand;
    char name[kSnapshotNameRoom] = "";
    EXPECT_EQ(WqcValidateSnapshotroot((dataMp + "/f").c_str(), r.root.c_str(), name), r.rc);
    EXPECT_EQ(std::string(name), r.name);
  }
  // The target is checked first, and by the same rule.
  vltcCB.command = kCmdIncremental;
  char name[kSnapshotNameRoom] = "";
  EXPECT_EQ(WqcValidateSnapshotroot(cdMp.c_str(), dataMp.c_str(), name), 124);
  EXPECT_EQ(std::string(name), cdMp);
  EXPECT_EQ(WqcValidateSnapshotroot(nullptr, dataMp.c_str(), name), 109);
  EXPECT_EQ(WqcValidateSnapshotroot(dataMp.c_str(), dataMp.c_str(), nullptr), 109);
}

TEST_F(SnapshotChecks, TheParserRefusesAnUnusableRootWithItsName) {
  EXPECT_EQ(parse("incremental " + dataMp + "/ -snapshotroot=" + cdMp), -1);
  EXPECT_EQ(shownNumbers(), (std::vector<int>{7533}));
  EXPECT_NE(messages_test::captured().front().text.find(cdMp), std::string::npos);
  EXPECT_EQ(parse("incremental " + dataMp + "/ -snapshotroot=" + dataMp), 0);
  EXPECT_TRUE(shownNumbers().empty());
}

TEST_F(SnapshotChecks, SnapdiffNamesEachExcludedOptionAndFailsOnce) {
  EXPECT_EQ(parse("incremental " + dataMp + "/ -snapdiff -nojournal -incrbydate"), -1);
  const std::vector<int> shown = shownNumbers();
  ASSERT_EQ(shown, (std::vector<int>{1649, 1649}));
  const auto& captured = messages_test::captured();
  EXPECT_NE(captured[0].text.find("INCRBYDATE"), std::string::npos) << captured[0].text;
  EXPECT_NE(captured[1].text.find("NOJOURNAL"), std::string::npos) << captured[1].text;
  EXPECT_NE(captured[1].text.find("SNAPDIFF"), std::string::npos) << captured[1].text;

  EXPECT_EQ(parse("incremental " + dataMp + "/ -snapdiff"), 0);
  for (const auto& c : messages_test::captured()) ADD_FAILURE() << c.text;
}

}  // namespace
