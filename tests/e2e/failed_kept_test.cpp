// Objects that fail and objects that are kept, through vltc against a
// vltserver child: a selective backup run by the unprivileged test user of a
// tree with one file it cannot read reports that file, counts it failed,
// ends with the warning code and leaves the failure with the file's names
// in the server's event log; a restore over the existing files keeps them
// with -replace=no and overwrites them with -replace=all.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/platform/privilege_test_support.h"
#include "tests/e2e/backup_vltc_test_support.h"
#include "tests/e2e/restore_vltc_test_support.h"

namespace backup_test {
namespace {

using vltc_test::countOf;
using vltc_test::readAll;

// The lines of text that hold every one of the parts.
std::vector<std::string> linesWith(const std::string& text, const std::vector<std::string>& parts) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    bool all = true;
    for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
    if (all) found.push_back(line);
  }
  return found;
}

class FailedKept : public BackupCase {
 protected:
  void SetUp() override {
    BackupCase::SetUp();
    if (HasFatalFailure()) return;
    // Tests run as root in CI; the case needs another user and must not skip.
    ASSERT_EQ(geteuid(), 0u) << "the case runs vltc as the test user and needs root";
    user = platform_test::testUser();
    ASSERT_TRUE(user.found) << "the test user vlttest (scripts/install_deps.sh)";
    // A user other than root backs up only what it owns: the tree is the
    // test user's, and so is the file whose mode keeps even its owner from
    // reading it.
    ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0755), 0);
    writeFile(tree + "/kept.txt", "the backed-up bytes\n", 0644);
    writeFile(tree + "/sub/deep.txt", "deeper bytes\n", 0640);
    writeFile(tree + "/sub/secret.txt", "not for anyone\n", 0000);
    for (const char* name : {"", "/sub", "/kept.txt", "/sub/deep.txt", "/sub/secret.txt"})
      ASSERT_EQ(chown((tree + name).c_str(), user.uid, user.gid), 0) << name;
    // The audit log shows what each object came to, the kept ones too.
    audit = logDir + "/audit.log";
    sysExtra = "  AUDITLOGGING ON\n  AUDITLOGNAME " + audit + "\n";
    startServer();
  }

  int vltcAs(std::vector<std::string> args, bool asTestUser) {
    args.push_back("-password=secret1");
    return run(args, "", &out, &err, asTestUser ? user.uid : 0, asTestUser ? user.gid : 0);
  }
  int backUpAsTestUser() { return vltcAs({"selective", tree + "/*", "-subdir=yes"}, true); }

  std::string events() {
    std::string listing;
    EXPECT_EQ(vltc_test::runVltserver({"list-events", "--data-dir", dataDir}, "", &listing), 0)
        << listing;
    return listing;
  }

  platform_test::TestUser user;
  std::string audit, out, err;
};

TEST_F(FailedKept, AnUnreadableFileFailsAloneAndReachesTheServerEventLog) {
  const std::string secret = tree + "/sub/secret.txt";
  // A failed object is a warning: the command goes on and ends with 4.
  EXPECT_EQ(backUpAsTestUser(), 4) << out << err;
  EXPECT_EQ(linesWith(out, {"VLM1228E", secret}).size(), 1u) << out;
  // Message 14007 (its id shows four digits, as five-digit ids do).
  EXPECT_EQ(linesWith(out, {"VLM14007E", secret, "access to the object is denied"}).size(), 1u)
      << out;
  EXPECT_EQ(countOf(out, "access to the object is denied"), 1) << out;
  // Its line of the object list ends with the failure mark, not a restore text.
  EXPECT_EQ(linesWith(out, {secret, "** Unsuccessful **"}).size(), 1u) << out;
  EXPECT_EQ(statistic(out, kFailed), 1) << out;
  EXPECT_EQ(linesWith(readAll(audit), {"VLM1654E", secret}).size(), 1u) << readAll(audit);

  // Everything else is stored, once, though the failure made the
  // transaction that carried it go again.
  auto backups = byPath("backup");
  EXPECT_EQ(backups.count("sub/secret.txt"), 0u);
  for (const char* name : {"kept.txt", "sub", "sub/deep.txt"})
    EXPECT_EQ(backups[name].size(), 1u) << name << "\n" << out;

  // The server keeps the failure as the node's event with the file's names,
  // and the summary's count of it.
  const std::string log = events();
  std::vector<std::string> failures = linesWith(log, {"event=14007 "});
  ASSERT_EQ(failures.size(), 1u) << log;
  EXPECT_NE(failures[0].find("node=ALPHA "), std::string::npos) << failures[0];
  EXPECT_NE(failures[0].find(secret + " failed: access to the object is denied"), std::string::npos)
      << failures[0];
  std::vector<std::string> counted = linesWith(log, {"event=14959 ", kFailed});
  ASSERT_EQ(counted.size(), 1u) << log;
  EXPECT_NE(counted[0].find(" 1\\x0A\""), std::string::npos) << counted[0];
}

TEST_F(FailedKept, ARestoreOverExistingFilesKeepsThemWithReplaceNoAndOverwritesThemWithAll) {
  ASSERT_EQ(backUpAsTestUser(), 4) << out << err;
  const std::vector<std::string> files = {tree + "/kept.txt", tree + "/sub/deep.txt"};
  for (const std::string& file : files) {
    writeFile(file, "changed since the backup\n", 0600);
    ASSERT_EQ(chown(file.c_str(), user.uid, user.gid), 0);
  }

  // Kept: each file is reported and audited as skipped, which counts it
  // processed but not restored; only the directory is restored. A kept
  // object raises the code to 4.
  EXPECT_EQ(vltcAs({"restore", tree + "/*", "-subdir=yes", "-replace=no"}, false), 4)
      << out << err;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    EXPECT_EQ(readAll(file), "changed since the backup\n");
    EXPECT_EQ(linesWith(out, {"VLM1946W", file + " exists"}).size(), 1u) << out;
    EXPECT_EQ(linesWith(readAll(audit), {"VLM1659I Skipped: " + file}).size(), 1u)
        << readAll(audit);
  }
  EXPECT_EQ(statistic(out, "Total number of objects restored:"), 1) << out;
  EXPECT_EQ(statistic(out, kFailed), 0) << out;

  // Overwritten: the backed-up bytes, mode and owner are back.
  EXPECT_EQ(vltcAs({"restore", tree + "/*", "-subdir=yes", "-replace=all"}, false), 0)
      << out << err;
  EXPECT_EQ(countOf(out, "VLM1946W"), 0) << out;
  EXPECT_EQ(statistic(out, "Total number of objects restored:"), 3) << out;
  EXPECT_EQ(statistic(out, kFailed), 0) << out;
  EXPECT_EQ(readAll(files[0]), "the backed-up bytes\n");
  EXPECT_EQ(readAll(files[1]), "deeper bytes\n");
  struct stat st {};
  ASSERT_EQ(stat(files[1].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, user.uid);
  for (const std::string& file : files)
    EXPECT_EQ(linesWith(readAll(audit), {"VLM1655I Restored: " + file}).size(), 1u)
        << readAll(audit);
}

}  // namespace
}  // namespace backup_test
