// vltc's restore-side commands against a vltserver child, after a selective
// backup of a fixture tree through vltc: the classic restore of the whole
// tree into another directory (every file's bytes and attributes), a deleted
// file restored in place, a point in time bringing back the older version,
// a file list with a bad entry, RESTART RESTORE with nothing to restart and
// a backup delete the server does not permit.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "common/vserver/vserver_constants.h"
#include "tests/e2e/restore_vltc_test_support.h"

namespace vltc_test {
namespace {

TEST_F(RestoreVltc, TheClassicRestoreGivesEveryFileBackByteAndAttribute) {
  backUp();
  ASSERT_EQ(vltc({"restore", tree + "/*", dst + "/", "-subdir=yes", "-disablenqr=yes"}), 0)
      << out << err;
  EXPECT_NE(out.find("VLM11151I"), std::string::npos) << out;
  // The source's last directory is kept below the destination.
  expectSameTree(tree, dst + "/tree");
}

// A restore that goes well writes nothing to the error log, by either road.
TEST_F(RestoreVltc, ARestoreThatGoesWellLeavesTheErrorLogEmpty) {
  backUp();
  for (const char* road : {"-disablenqr=no", "-disablenqr=yes"}) {
    SCOPED_TRACE(road);
    std::string into = dst + "/" + (road + 1);
    ASSERT_EQ(mkdir(into.c_str(), 0755), 0);
    ::unlink((logDir + "/vlterror.log").c_str());
    ASSERT_EQ(vltc({"restore", tree + "/*", into + "/", "-subdir=yes", road}), 0) << out << err;
    expectSameTree(tree, into + "/tree");
    EXPECT_EQ(readAll(logDir + "/vlterror.log"), "");
  }
}

TEST_F(RestoreVltc, ADeletedFileComesBackInPlace) {
  backUp();
  ASSERT_EQ(unlink((tree + "/sub/b.bin").c_str()), 0);
  ASSERT_EQ(vltc({"restore", tree + "/sub/b.bin"}), 0) << out << err;
  struct stat st {};
  ASSERT_EQ(stat((tree + "/sub/b.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 150000);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, getuid());
  EXPECT_EQ(st.st_mtime, 1700000200);
}

TEST_F(RestoreVltc, APointInTimeBringsBackTheOlderVersion) {
  backUp();
  // The first backup's second; the next version is stored at least a second later.
  time_t first = time(nullptr);
  sleep(2);
  writeFile(tree + "/a.txt", "the second version\n", 0644, 1700000500);
  backUp();
  char date[16], clock[16];
  tm local{};
  localtime_r(&first, &local);
  strftime(date, sizeof date, "%m/%d/%Y", &local);
  strftime(clock, sizeof clock, "%H:%M:%S", &local);
  ASSERT_EQ(vltc({"restore", tree + "/a.txt", dst + "/", std::string("-pitdate=") + date,
                  std::string("-pittime=") + clock}),
            0)
      << out << err;
  EXPECT_EQ(readAll(dst + "/a.txt"), "the first file\n");
  ASSERT_EQ(vltc({"restore", tree + "/a.txt", dst + "/now.txt"}), 0) << out << err;
  EXPECT_EQ(readAll(dst + "/now.txt"), "the second version\n");
}

TEST_F(RestoreVltc, APointInTimeNeedsAServerThatRestoresToOne) {
  backUp();
  // The same data served with the built-in map less bit 6 (byte 0, 0x02).
  server.reset();
  port = 0;
  std::string hex;
  for (size_t i = 0; i < 16; ++i) {
    unsigned byte = vserver::fmDbFuncBitmapDefault[i] & (i == 0 ? ~0x02u : 0xFFu);
    char two[3];
    std::snprintf(two, sizeof two, "%02X", byte & 0xFFu);
    hex += two;
  }
  startServer({"--funcmap", hex});
  EXPECT_NE(vltc({"restore", tree + "/*", dst + "/", "-subdir=yes", "-pitdate=01/01/2030"}), 0)
      << out << err;
  EXPECT_EQ(countOf(out + err, "VLM1093E"), 1) << out << err;
  // Nothing was restored.
  EXPECT_EQ(access((dst + "/tree").c_str(), F_OK), -1);
}

TEST_F(RestoreVltc, AFileListRestoresItsGoodEntriesAndReportsTheBadOne) {
  backUp();
  std::ofstream(installDir + "/list.txt")
      << "* what to restore\r\n\r\n\"" << tree << "/sub/deeper/c name.txt\"\r\n"
      << tree << "/*/a.txt\n" << tree << "/a.txt\n";
  int code = vltc({"restore", "-filelist=" + installDir + "/list.txt", dst + "/"});
  EXPECT_NE(code, 0) << out << err;
  EXPECT_EQ(countOf(out + err, "VLM1081E"), 1) << out << err;
  EXPECT_EQ(readAll(dst + "/c name.txt"), "a name with a blank\n");
  EXPECT_EQ(readAll(dst + "/a.txt"), "the first file\n");
}

TEST_F(RestoreVltc, RestartRestoreWithNothingToRestartAsksNothing) {
  backUp();
  EXPECT_EQ(vltc({"restart", "restore"}), 0) << out << err;
  EXPECT_NE(out.find("There is no restartable restore on the server."), std::string::npos)
      << out << err;
  EXPECT_EQ(out.find("restore to restart"), std::string::npos) << out;
}

TEST_F(RestoreVltc, ABackupDeleteTheServerDoesNotPermitLeavesEveryObject) {
  backUp();
  std::string before = listObjects();
  ASSERT_NE(before.find("ll=\"a.txt\""), std::string::npos) << before;
  EXPECT_NE(vltc({"delete", "backup", tree + "/*", "-deltype=all", "-noprompt"}), 0)
      << out << err;
  EXPECT_EQ(countOf(out + err, "VLM1519E"), 1) << out << err;
  EXPECT_EQ(listObjects(), before);
}

TEST_F(RestoreVltc, ABackupDeleteOnAServerThatPermitsItRemovesEveryVersion) {
  server.reset();
  port = 0;
  startServer({"--backup-delete"});
  backUp();
  std::string before = listObjects();
  ASSERT_NE(before.find("ll=\"a.txt\""), std::string::npos) << before;
  EXPECT_EQ(vltc({"delete", "backup", tree + "/*", "-deltype=all", "-noprompt"}), 0)
      << out << err;
  EXPECT_EQ(countOf(out + err, "VLM1519E"), 0) << out << err;
  std::string after = listObjects();
  EXPECT_EQ(after.find("ll=\"a.txt\""), std::string::npos) << after;
}

// Archive copies through vltc: retrieve brings them back by description,
// and delete archive removes them.
TEST_F(RestoreVltc, ArchiveCopiesAreRetrievedByDescriptionAndDeleted) {
  ASSERT_EQ(vltc({"archive", tree + "/*", "-subdir=yes", "-description=d1"}), 0) << out << err;
  ASSERT_NE(listObjects().find("d1"), std::string::npos) << listObjects();
  ASSERT_EQ(vltc({"retrieve", tree + "/*", dst + "/", "-subdir=yes", "-description=d1"}), 0)
      << out << err;
  // As the classic restore, the source's last directory is kept below the
  // destination.
  EXPECT_EQ(readAll(dst + "/tree/a.txt"), "the first file\n") << out << err;
  EXPECT_EQ(readAll(dst + "/tree/sub/deeper/c name.txt"), "a name with a blank\n");
  EXPECT_EQ(vltc({"delete", "archive", tree + "/*", "-subdir=yes", "-noprompt"}), 0) << out << err;
  // The tree's copies are gone; its parent directories, archived with it,
  // were not named.
  const std::string listing = listObjects();
  EXPECT_EQ(listing.find("ll=\"a.txt\""), std::string::npos) << listing;
  EXPECT_EQ(listing.find("/tree/"), std::string::npos) << listing;
}

// Expire makes the named file's active version inactive and leaves the rest.
TEST_F(RestoreVltc, ExpireInactivatesOnlyTheNamedFile) {
  backUp();
  EXPECT_EQ(vltc({"expire", tree + "/a.txt", "-noprompt"}), 0) << out << err;
  std::string listing = listObjects();
  std::istringstream lines(listing);
  std::string line;
  int seen = 0;
  while (std::getline(lines, line)) {
    if (line.find("ll=\"a.txt\"") != std::string::npos) {
      ++seen;
      EXPECT_NE(line.find("inactive"), std::string::npos) << line;
    } else if (line.find("ll=\"empty\"") != std::string::npos) {
      ++seen;
      EXPECT_EQ(line.find("inactive"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(seen, 2) << listing;
}

}  // namespace
}  // namespace vltc_test
