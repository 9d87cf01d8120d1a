// What a successful vltc backup leaves in the error log: nothing of its own
// housekeeping. A line on every run (a null block freed, say) buries the
// lines that matter, so the log of a clean selective, incremental and
// archive stays free of them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/e2e/backup_vltc_test_support.h"

namespace backup_test {
namespace {

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class BackupErrorLog : public BackupCase {
 protected:
  void SetUp() override {
    BackupCase::SetUp();
    makeFixtureTree();
    startServer();
  }
};

TEST_F(BackupErrorLog, CleanBackupsWriteNoHousekeepingLines) {
  const struct {
    const char* what;
    std::vector<std::string> args;
  } runs[] = {
      {"selective", {"selective", tree + "/*", "-subdir=yes"}},
      {"incremental", {"incremental", tree + "/", "-subdir=yes"}},
      {"archive", {"archive", tree + "/*", "-subdir=yes"}},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.what);
    std::string out, err;
    ASSERT_EQ(vltc(run.args, &out, &err), 0) << out << err;
    EXPECT_GT(statistic(out, kInspected), 0) << out;
  }
  // The log may not exist at all when nothing was written to it.
  const std::string log = fileText(logDir + "/vlterror.log");
  EXPECT_EQ(log.find("Attempt to free NULL pointer"), std::string::npos) << log;
  EXPECT_EQ(log.find("Block header invalid"), std::string::npos) << log;
}

}  // namespace
}  // namespace backup_test
