// QUERY BACKUPSET: the names refused before anything is sent, the missing
// local volume, a server without backup sets, and the listing's retention.
#include "programs/vltc/cli/backup_set_queries.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/backup/backup_set_query.h"
#include "common/core/linked_list.h"
#include "libraries/console/console_screen.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/command_tables.h"
#include "programs/vltc/cli/paged_output.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/group_answer_test_support.h"

namespace {

int signOn(Sess_o*, int) { return 0; }
void wideScreen(int* rows, int* cols) {
  *rows = 24;
  *cols = 200;
}

class BackupSetQueries : public group_answer_test::ServedCommandCase {
 protected:
  void SetUp() override {
    ServedCommandCase::SetUp();
    if (HasFatalFailure()) return;
    cli::checkSession = signOn;
    cli::screenSizeSource = wideScreen;
    vltcCB.command = kCmdQuery;
    clcResetPagedOutput();
  }
  void TearDown() override {
    cli::checkSession = CheckSession;
    cli::screenSizeSource = clcGetScreenSize;
    ServedCommandCase::TearDown();
  }
  int query(int location, const std::string& name) {
    vltcCB.location = location;
    // As the first operand, so that a name longer than the field reaches
    // the check.
    vltcCB.backupSetName[0] = '\0';
    operand = name;
    ops[0] = operand.data();
    vltcCB.operandList = ops;
    vltcCB.numOperands = 1;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    int rc = QueryBackupset();
    err = testing::internal::GetCapturedStdout();
    err += testing::internal::GetCapturedStderr();
    return rc;
  }
  bool said(const std::string& f) {
    return messages_test::countCaptured(f) > 0 || err.find(f) != std::string::npos;
  }
  std::string err;
  std::string operand;
  char* ops[2] = {};
};

TEST_F(BackupSetQueries, RefusesBeforeAnythingIsSent) {
  core_test::TempDir dir;
  const std::string missing = dir.path() + "/nosuchset";
  struct Case {
    const char* what;
    int location;
    std::string name;
    const char* message;
  };
  const Case cases[] = {
      {"a server name of 56", kLocationServer, std::string(56, 'S'), "VLM11570E"},
      {"a local wildcard", kLocationFile, dir.path() + "/set*", "VLM9161E"},
      {"a local name too long for the field", kLocationTape, std::string(1280, 'T'), "VLM9161E"},
      {"a missing file", kLocationFile, missing, missing.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    messages_test::captured().clear();
    EXPECT_EQ(query(c.location, c.name), -1);
    EXPECT_TRUE(said(c.message)) << err;
    EXPECT_EQ(vltcCB.secondSess, nullptr);  // no virtual server
  }
}

TEST_F(BackupSetQueries, AServerWithoutBackupSetsGives58) {
  verb_session_test::setServerBits(served.sess.get(), {19});
  EXPECT_EQ(query(kLocationServer, "SET1"), 1);
  EXPECT_TRUE(said("VLM1358")) << err;
}

TEST(BackupSetListing, RetentionOf10000IsNoLimit) {
  LinkedList_t* sets = new_LinkedList(nullptr, 0);
  char name1[] = "SET1", name2[] = "SET2", d[] = "weekly";
  backupSetInfo_t a{}, b{};
  a.name = name1;
  a.retention = 10000;
  a.description = d;
  b.name = name2;
  b.retention = 1234;
  b.description = d;
  llInsertAtBottom(sets, &a);
  llInsertAtBottom(sets, &b);
  testing::internal::CaptureStdout();
  WqcPrintObjectSetList(sets);
  std::string text = testing::internal::GetCapturedStdout();
  delete_LinkedList(sets);
  EXPECT_NE(text.find(" 1 SET1 "), std::string::npos) << text;
  EXPECT_NE(text.find("NOLIMIT    weekly"), std::string::npos) << text;
  EXPECT_NE(text.find("1,234"), std::string::npos) << text;
}

}  // namespace
