// Backup sets end to end: vltserver generates a set of node ALPHA's active
// backups, vltc QUERY BACKUPSET lists it with its description and
// retention, and a deleted set is listed no more.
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
}

}  // namespace
