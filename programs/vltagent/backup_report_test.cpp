// The last-backup line of vltreport.html as the identify answer reads it.
#include "programs/vltagent/backup_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class BackupReport : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vltagent_report_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::remove((dir + "/vltreport.html").c_str());
    std::remove(dir.c_str());
  }
  void write(const std::string& text) {
    FILE* f = fopen((dir + "/vltreport.html").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    fclose(f);
  }
  std::string dir;
};

TEST_F(BackupReport, FirstLineGivesDateAndFiles) {
  write("<!-- 2011 11 23 8 34 46 42 -->\n<html>\n");
  nfDate date;
  uint32_t files = 0;
  ASSERT_EQ(diReadBackupReport((dir + "/vltc_error.log").c_str(), &date, &files), 0);
  const unsigned char want[7] = {0x07, 0xDB, 0x0B, 0x17, 0x08, 0x22, 0x2E};
  EXPECT_EQ(memcmp(&date, want, 7), 0);
  EXPECT_EQ(files, 42u);
}

TEST_F(BackupReport, MissingOrMalformedFileLeavesZeros) {
  nfDate date;
  uint32_t files = 7;
  EXPECT_EQ(diReadBackupReport((dir + "/vltc_error.log").c_str(), &date, &files), -1);
  EXPECT_EQ(files, 0u);
  write("<html>\n");
  EXPECT_EQ(diReadBackupReport((dir + "/vltc_error.log").c_str(), &date, &files), -1);
  const unsigned char zero[7] = {};
  EXPECT_EQ(memcmp(&date, zero, 7), 0);
}

}  // namespace
