// A backup run through vltc at several resource utilisations: incremental,
// selective and archive of a generated tree leave every object on vltserver
// once per command, a second incremental sends nothing, and the summary
// reaches the console and the server's event log.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/backup_vltc_test_support.h"

namespace backup_test {
namespace {

class BackupRun : public BackupCase, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    BackupCase::SetUp();
    makeRunTree();
    if (HasFatalFailure()) return;
    sysExtra = "  RESOURCEUTILIZATION " + std::to_string(GetParam()) + "\n";
    startServer();
  }
};

TEST_P(BackupRun, IncrementalAndSelectiveStoreEveryObjectOnceAndLogTheSummary) {
  std::set<std::string> entries = treeEntries();
  std::string out, err;

  ASSERT_EQ(vltc({"incremental", tree + "/", "-subdir=yes"}, &out, &err), 0) << out << err;
  auto backups = byPath("backup");
  for (const std::string& e : entries) {
    ASSERT_EQ(backups[e].size(), 1u) << e << "\n" << out;
    EXPECT_EQ(backups[e][0].state, "active") << e;
  }
  EXPECT_EQ(backups.size(), entries.size());
  EXPECT_GE(statistic(out, kBackedUp), static_cast<long long>(entries.size())) << out;
  EXPECT_EQ(statistic(out, kFailed), 0) << out;
  // The summary reaches the server's event log as the node's events.
  std::string events;
  ASSERT_EQ(vltc_test::runVltserver({"list-events", "--data-dir", dataDir}, "", &events), 0);
  EXPECT_NE(events.find("node=ALPHA at="), std::string::npos) << events;
  EXPECT_NE(events.find("event=14954 "), std::string::npos) << events;

  // Nothing changed: nothing is sent.
  std::set<std::string> before;
  for (const StoredObject& o : stored()) before.insert(o.id);
  ASSERT_EQ(vltc({"incremental", tree + "/", "-subdir=yes"}, &out, &err), 0) << out << err;
  std::set<std::string> after;
  for (const StoredObject& o : stored()) after.insert(o.id);
  EXPECT_EQ(after, before) << out;
  EXPECT_EQ(statistic(out, kBackedUp), 0) << out;

  // A selective sends every file again, once: one new version each.
  ASSERT_EQ(vltc({"selective", tree + "/*", "-subdir=yes"}, &out, &err), 0) << out << err;
  backups = byPath("backup");
  for (const std::string& e : entries) {
    struct stat st;
    ASSERT_EQ(lstat((tree + "/" + e).c_str(), &st), 0);
    if (!S_ISREG(st.st_mode)) continue;
    ASSERT_EQ(backups[e].size(), 2u) << e << "\n" << out;
    int active = 0;
    for (const StoredObject& o : backups[e]) active += o.state == "active";
    EXPECT_EQ(active, 1) << e;
  }
}

TEST_P(BackupRun, ArchiveStoresEveryObjectOnce) {
  std::set<std::string> entries = treeEntries();
  std::string out, err;
  ASSERT_EQ(vltc({"archive", tree + "/*", "-subdir=yes", "-description=run"}, &out, &err), 0)
      << out << err;
  auto copies = byPath("archive");
  for (const std::string& e : entries) ASSERT_EQ(copies[e].size(), 1u) << e << "\n" << out;
  EXPECT_EQ(copies.size(), entries.size());
  EXPECT_EQ(statistic(out, kFailed), 0) << out;
}

INSTANTIATE_TEST_SUITE_P(ResourceUtilisation, BackupRun, ::testing::Values(1, 2, 5, 10));

}  // namespace
}  // namespace backup_test
