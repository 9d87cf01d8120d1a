/*
 * Runs backup, overwrite and restore on real files in temporary directories and compares content
 * and return values after the steps. The cases cover a target that was absent, one restored byte
 * for byte, refused sources and a repeated backup. The last case runs its steps in an unprivileged
 * child, because root can read a file whatever its mode bits say.
 */
#include "common/core/restorable_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/core/temp_dir_test_support.h"
#include "common/core/text_files_test_support.h"

namespace {

namespace fs = std::filesystem;
using text_files_test::readFile;
using text_files_test::writeFile;

class RestorableFileTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no path is built on an empty
  // directory name.
  void SetUp() override { ASSERT_FALSE(dir.path().empty()); }
  core_test::TempDir dir;
};

TEST_F(RestorableFileTest, AFileThatDidNotExistIsRemovedAgain) {
  const std::string target = dir.file("vlt.opt");
  writeFile(dir.file("new.opt"), "new content\n");
  DcgRestorableFile file;
  file.Backup(target.c_str());
  EXPECT_EQ(file.Overwrite(dir.file("new.opt").c_str()), 1);
  EXPECT_EQ(readFile(target), "new content\n");
  EXPECT_EQ(file.Restore(), 1);
  EXPECT_FALSE(fs::exists(target));
  // The second removal meets ENOENT, which Restore counts as success.
  EXPECT_EQ(file.Restore(), 1);  // already gone
}

// Line ends, a line past any line buffer, a NUL byte and a last line without
// its line end all come back exactly.
TEST_F(RestorableFileTest, RestorePutsBackExactlyTheOldBytes) {
  const std::string target = dir.file("vlt.opt");
  std::string old = "first\r\nsecond\r\n" + std::string(3000, 'x') + "\r\n";
  // The length is passed because a plain C string would end at the NUL: 3 + 1 + 4 + 1 = 9 bytes.
  old += std::string("nul\0byte\n", 9);
  old += "no line end";
  writeFile(target, old);
  // 5000 bytes take four blocks of 1024 and a last one of 904. They also exceed the old 3037
  // bytes, so a Restore that did not shorten the file would show.
  writeFile(dir.file("new.opt"), std::string(5000, 'n'));
  DcgRestorableFile file;
  file.Backup(target.c_str());
  EXPECT_EQ(file.Restore(), 0) << "nothing was overwritten yet";
  EXPECT_EQ(file.Overwrite(dir.file("new.opt").c_str()), 1);
  EXPECT_EQ(readFile(target), std::string(5000, 'n'));
  EXPECT_EQ(file.Restore(), 1);
  EXPECT_TRUE(readFile(target) == old);
}

TEST_F(RestorableFileTest, TheSameFileUnderAnotherNameIsNeverCopiedOverItself) {
  const std::string target = dir.file("data.opt");
  writeFile(target, "lower\n");
  writeFile(dir.file("DATA.OPT"), "upper\n");
  DcgRestorableFile file;
  file.Backup(target.c_str());
  // Refused by the name comparison that ignores case, although the two are separate files here.
  EXPECT_EQ(file.Overwrite(dir.file("DATA.OPT").c_str()), 0);
  // This spelling differs as text, so it is the device and inode comparison that refuses it.
  EXPECT_EQ(file.Overwrite((dir.path() + "/./data.opt").c_str()), 0);
  EXPECT_EQ(readFile(target), "lower\n");
  // Both refusals came before the modified flag was set, so there is nothing to write back.
  EXPECT_EQ(file.Restore(), 0);
  EXPECT_EQ(readFile(target), "lower\n");
}

TEST_F(RestorableFileTest, OverwriteRefusesMissingNamesAndFiles) {
  writeFile(dir.file("source"), "s");
  DcgRestorableFile file;
  EXPECT_EQ(file.Overwrite(dir.file("source").c_str()), 0) << "nothing backed up";
  file.Backup(dir.file("target").c_str());
  EXPECT_EQ(file.Overwrite(""), 0);
  EXPECT_EQ(file.Overwrite(nullptr), 0);
  // The source is opened before the target, so a missing source does not create the target.
  EXPECT_EQ(file.Overwrite(dir.file("absent").c_str()), 0);
  EXPECT_FALSE(fs::exists(dir.file("target")));
  DcgRestorableFile unwritable;
  // A missing directory also gives ENOENT, so Backup treats the target as absent; Overwrite then
  // fails to open it for writing.
  unwritable.Backup(dir.file("no-dir/target").c_str());
  EXPECT_EQ(unwritable.Overwrite(dir.file("source").c_str()), 0);
}

TEST_F(RestorableFileTest, ASecondBackupOfTheSameNameKeepsTheFirstCopy) {
  const std::string target = dir.file("vlt.opt");
  writeFile(target, "original\n");
  writeFile(dir.file("one"), "one\n");
  writeFile(dir.file("two"), "two\n");
  DcgRestorableFile file;
  file.Backup(target.c_str());
  EXPECT_EQ(file.Overwrite(dir.file("one").c_str()), 1);
  // Returns early because the name is unchanged. A fresh copy would hold "one" and the original
  // would be lost.
  file.Backup(target.c_str());
  EXPECT_EQ(file.Overwrite(dir.file("two").c_str()), 1);
  EXPECT_EQ(file.Restore(), 1);
  EXPECT_EQ(readFile(target), "original\n");
  // Another name starts afresh.
  writeFile(dir.file("other"), "other\n");
  file.Backup(dir.file("other").c_str());
  // Backup under the new name cleared the modified flag.
  EXPECT_EQ(file.Restore(), 0);
  EXPECT_EQ(readFile(dir.file("other")), "other\n");
}

// A file that exists but cannot be read has no copy; it must not be taken for
// a file that did not exist, which Restore would remove.
TEST(RestorableFileAccessTest, AnUnreadableFileIsNeitherOverwrittenNorRemoved) {
  core_test::TempDir dir(0777);
  ASSERT_FALSE(dir.path().empty());
  // Removing a file needs write access to its directory, not to the file. With this mode the child
  // could delete the target, so its survival is due to the unreadable flag.
  chmod(dir.path().c_str(), 0777);
  const std::string target = dir.file("secret.opt");
  const std::string source = dir.file("new.opt");
  writeFile(target, "keep me\n");
  writeFile(source, "new\n");
  // Write access without read access: opening the target for writing would succeed, so the refusal
  // has to come from what Backup recorded.
  chmod(target.c_str(), 0222);
  chmod(source.c_str(), 0644);
  // The result names the step that failed: 10 for the fixture, 1 for Overwrite, 2 for Restore.
  int result = text_files_test::runUnprivileged([&] {
    if (access(target.c_str(), R_OK) == 0) return 10;
    DcgRestorableFile file;
    file.Backup(target.c_str());
    if (file.Overwrite(source.c_str()) != 0) return 1;
    if (file.Restore() != 0) return 2;
    return 0;
  });
  if (result == text_files_test::kNoDrop) GTEST_SKIP() << "cannot drop root privileges here";
  ASSERT_NE(result, 10) << "the fixture's file is readable for the child";
  EXPECT_EQ(result, 0);
  // Gives read access back, which a parent that is not root needs for the final comparison.
  chmod(target.c_str(), 0644);
  EXPECT_EQ(readFile(target), "keep me\n");
}

}  // namespace
