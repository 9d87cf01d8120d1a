// Backup sets end to end: vltserver generates a set of node ALPHA's active
// backups, vltc QUERY BACKUPSET lists it with its description and
// retention, and a deleted set is listed no more; RESTORE BACKUPSET brings
// the set's versions back, also after they expired, until the set expires.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/restore_vltc_test_support.h"

namespace {

using BackupSetVltc = vltc_test::RestoreVltc;

TEST_F(BackupSetVltc, AGeneratedSetIsListedUntilItIsDeleted) {
  backUp();
  server->stop();
  std::string output;
  ASSERT_EQ(vltc_test::runVltserver({"generate-backupset", "--data-dir", dataDir, "ALPHA", "SET1",
                                     "--description", "weekly", "--retention", "10000"},
                                    "", &output),
            0)
      << output;
  ASSERT_EQ(vltc_test::runVltserver({"generate-backupset", "--data-dir", dataDir, "ALPHA", "SET2",
                                     "--retention", "30"},
                                    "", &output),
            0)
      << output;
  // A name the node has already.
  EXPECT_NE(vltc_test::runVltserver(
                {"generate-backupset", "--data-dir", dataDir, "ALPHA", "SET1"}, "", &output),
            0);
  ASSERT_TRUE(server->start({}, "127.0.0.1:" + std::to_string(port)));

  ASSERT_EQ(vltc({"query", "backupset"}), 0) << out << err;
  EXPECT_NE(out.find(" 1 SET1 "), std::string::npos) << out;
  EXPECT_NE(out.find("NOLIMIT    weekly"), std::string::npos) << out;
  EXPECT_NE(out.find(" 2 SET2 "), std::string::npos) << out;
  ASSERT_EQ(vltc({"query", "backupset", "SET2"}), 0) << out << err;
  EXPECT_EQ(out.find("SET1"), std::string::npos) << out;
  EXPECT_NE(out.find("SET2"), std::string::npos) << out;
  // No set of that name, also with ".*" appended: 4213 names what was typed.
  EXPECT_NE(vltc({"query", "backupset", "NOSET"}), 0);
  EXPECT_NE((out + err).find("NOSET"), std::string::npos) << out << err;

  server->stop();
  ASSERT_EQ(vltc_test::runVltserver({"delete-backupset", "--data-dir", dataDir, "ALPHA", "SET1"},
                                    "", &output),
            0)
      << output;
  ASSERT_TRUE(server->start({}, "127.0.0.1:" + std::to_string(port)));
  ASSERT_EQ(vltc({"query", "backupset"}), 0) << out << err;
  EXPECT_EQ(out.find("SET1"), std::string::npos) << out;
  EXPECT_NE(out.find("SET2"), std::string::npos) << out;
  // The deleted set's links to its data went with it.
  EXPECT_EQ(vltc_test::namesIn(dataDir + "/backupsets").size(), 1u);
}

}  // namespace

namespace {

class BackupSetRestoreVltc : public vltc_test::RestoreVltc {
 protected:
  // Stops the server, runs a one-shot of vltserver on its data directory
  // and starts the server again on the same port.
  void oneShot(const std::vector<std::string>& args) {
    server->stop();
    std::string output;
    ASSERT_EQ(vltc_test::runVltserver(args, "", &output), 0) << output;
    ASSERT_TRUE(server->start({}, "127.0.0.1:" + std::to_string(port)));
  }
};

TEST_F(BackupSetRestoreVltc, TheWholeSetComesBackAsTheTreeWas) {
  backUp();
  oneShot({"generate-backupset", "--data-dir", dataDir, "ALPHA", "SET1"});
  ASSERT_EQ(vltc({"restore", "backupset", "SET1", tree + "/*", dst + "/", "-subdir=yes"}), 0)
      << out << err;
  // The no-query road keeps the lowest source directory (PRESERVEPATH
  // SUBTREE), as a restore of the same operand from the node's backups does.
  vltc_test::expectSameTree(tree, dst + "/tree");
}

}  // namespace

namespace {

TEST_F(BackupSetRestoreVltc, TheSetKeepsItsDataPastItsVersionsExpiry) {
  // One version of each file: the next backup of a changed file deletes the
  // version before it, and its data file with it.
  oneShot({"set-copygroup", "--data-dir", dataDir, "VEREXISTS=1", "VERDELETED=0", "RETEXTRA=0",
           "RETONLY=0"});
  backUp();
  const std::string kept = root.path() + "/kept";
  ASSERT_EQ(system(("cp -a '" + tree + "' '" + kept + "'").c_str()), 0);
  oneShot({"generate-backupset", "--data-dir", dataDir, "ALPHA", "SET1"});
  vltc_test::writeFile(tree + "/a.txt", "the file changed after the set\n", 0644, 1700000500);
  vltc_test::writeFile(tree + "/sub/b.bin", vltc_test::noiseBytes(70000, 7), 0640, 1700000600);
  backUp();
  oneShot({"expire", "--data-dir", dataDir, "--now", "4000000000"});

  ASSERT_EQ(vltc({"restore", "backupset", "SET1", tree + "/*", dst + "/", "-subdir=yes"}), 0)
      << out << err;
  vltc_test::expectSameTree(kept, dst + "/tree");
}

TEST_F(BackupSetRestoreVltc, AnExpiredSetIsGoneWithItsData) {
  backUp();
  oneShot({"generate-backupset", "--data-dir", dataDir, "ALPHA", "SHORT", "--retention", "1"});
  oneShot({"generate-backupset", "--data-dir", dataDir, "ALPHA", "LONG", "--retention", "30"});
  const std::string links = dataDir + "/backupsets";
  EXPECT_EQ(vltc_test::namesIn(links).size(), 2u);
  // Two days on: SHORT has run out, LONG has not.
  server->stop();
  std::string output;
  ASSERT_EQ(vltc_test::runVltserver({"expire", "--data-dir", dataDir, "--now",
                                     std::to_string(time(nullptr) + 2 * 86400)},
                                    "", &output),
            0)
      << output;
  EXPECT_NE(output.find("1 backup set(s) expired."), std::string::npos) << output;
  ASSERT_TRUE(server->start({}, "127.0.0.1:" + std::to_string(port)));
  EXPECT_EQ(vltc_test::namesIn(links).size(), 1u);
  ASSERT_EQ(vltc({"query", "backupset"}), 0) << out << err;
  EXPECT_EQ(out.find("SHORT"), std::string::npos) << out;
  EXPECT_NE(out.find("LONG"), std::string::npos) << out;

  // The expired set restores nothing: the set restore's own message (4222).
  EXPECT_NE(vltc({"restore", "backupset", "SHORT", tree + "/*", dst + "/", "-subdir=yes"}), 0);
  EXPECT_NE((out + err).find("VLM1510E"), std::string::npos) << out << err;
  EXPECT_TRUE(vltc_test::namesIn(dst).empty());
  ASSERT_EQ(vltc({"restore", "backupset", "LONG", tree + "/a.txt", dst + "/"}), 0) << out << err;
  EXPECT_EQ(vltc_test::readAll(dst + "/tree/a.txt"), "the first file\n")
      << vltc_test::namesIn(dst).size();
}

}  // namespace
