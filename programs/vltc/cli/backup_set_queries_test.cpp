// QUERY BACKUPSET: the names refused before anything is sent, the missing
// local volume, a server without backup sets, and the listing's retention.
#include "programs/vltc/cli/backup_set_queries.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/backup/backup_set_query.h"
#include "common/core/linked_list.h"
#include "common/messages/trace_classes.h"
#include "libraries/console/console_screen.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/command_tables.h"
#include "programs/vltc/cli/paged_output.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/group_answer_test_support.h"
#include "programs/vltc/drivers/scripted_stdin_test_support.h"

namespace {

using verb_test::Bytes;

// Stands in for CheckSession and reports success at once, so the peer sees no sign-on verbs ahead
// of the query.
int signOn(Sess_o*, int) { return 0; }
// A fixed size of 24 rows and 200 columns, so the listing does not depend on the terminal the
// tests run in.
void wideScreen(int* rows, int* cols) {
  *rows = 24;
  *cols = 200;
}

// Runs the queries against a scripted peer. SetUp replaces two global hooks of the cli namespace,
// query() fills vltcCB and collects the output, and said() looks a message up afterwards.
class BackupSetQueries : public group_answer_test::ServedCommandCase {
 protected:
  void SetUp() override {
    ServedCommandCase::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be tested
    // here before the fixture is used further.
    if (HasFatalFailure()) return;
    cli::checkSession = signOn;
    cli::screenSizeSource = wideScreen;
    vltcCB.command = kCmdQuery;
    clcResetPagedOutput();
  }
  // The hooks are globals that outlive the fixture, so the real functions are put back before the
  // base class takes the session down.
  void TearDown() override {
    cli::checkSession = CheckSession;
    cli::screenSizeSource = clcGetScreenSize;
    ServedCommandCase::TearDown();
  }
  // Runs QueryBackupset with the name as its only operand and returns its code. What it wrote is
  // left in err, stdout first and stderr behind it.
  int query(int location, const std::string& name) {
    vltcCB.location = location;
    // As the first operand, so that a name longer than the field reaches
    // the check.
    vltcCB.backupSetName[0] = '\0';
    // vltcCB keeps a pointer to these characters, so they live in a member and not in a local that
    // would end with the call.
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
  // A message counts as said when the message capture holds it or when the text appears in the
  // collected output, so both message numbers and plain text such as a file name can be given.
  bool said(const std::string& f) {
    return messages_test::countCaptured(f) > 0 || err.find(f) != std::string::npos;
  }
  std::string err;
  std::string operand;
  char* ops[2] = {};
};

// Each refusal must return -1. The server name of 56 characters is just over the limit, since the
// 55-character name of a later test is still sent.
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
    // Two cases expect the same VLM9161E, so a message kept from the case before would make the
    // next one pass wrongly.
    messages_test::captured().clear();
    EXPECT_EQ(query(c.location, c.name), -1);
    EXPECT_TRUE(said(c.message)) << err;
    EXPECT_EQ(vltcCB.secondSess, nullptr);  // no virtual server
  }
}

// Only bit 19 is set here. The test that sets 10 and 19 gets its query sent, while with 19 alone
// the command ends with 1 and message VLM1358.
TEST_F(BackupSetQueries, AServerWithoutBackupSetsGives58) {
  verb_session_test::setServerBits(served.sess.get(), {19});
  EXPECT_EQ(query(kLocationServer, "SET1"), 1);
  EXPECT_TRUE(said("VLM1358")) << err;
}

// The value 10000 is shown as the word NOLIMIT, while an ordinary number such as 1234 is printed
// with a thousands separator as 1,234.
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

// The refusal is plain text on stdout, so it is compared whole, with its line end, and no answer
// is queued at the peer.
TEST_F(BackupSetQueries, ContentsAreNotAskedOfTheServer) {
  vltcCB.location = kLocationServer;
  testing::internal::CaptureStdout();
  EXPECT_EQ(QueryBackupsetContents(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Query BackupsetContents not supported to server.\n");
}

// An attribute record of the current form (major 8, this platform, the
// backup-archive client).
Bytes attributes() {
  Bytes r = {8, 9, 22, 0, 114, 12, 7, 1, 0, 0, 0, 0, 0, 0, 0x10, 0};
  r += Bytes{0, 1, 0x20, 0, 0, 0};
  // The record is 16 + 6 = 22 bytes followed by this block of 114, 136 in all. The block is zero
  // except for its first byte.
  Bytes dep(114, '\0');
  dep[0] = 8;
  return r + dep;
}

// The answers are queued first, then the command runs, and at the end the verbs it sent are read
// back in their order: BeginTxn, the query, the volume answer and the confirmation.
TEST_F(BackupSetQueries, ContentsOfALocalVolumeAnswerTheVolumeAndConfirmQuestions) {
  using backup_verbs_test::Layout;
  TEST_PVR_BLOCKSIZET = {1, 0x01020304, nullptr};
  // Carries a value although it is off. The expected answer has four zero bytes in this place, so
  // a value sent without looking at the switch would fail the test.
  TEST_PVR_BLOCKSIZED = {0, 0x55555555, nullptr};  // off: 0
  TEST_PVR_NUMBUFFST = {1, 0x090A0B0C, nullptr};
  TEST_PVR_NUMBUFFSD = {1, 0x0D0E0F10, nullptr};
  vltcCB.location = kLocationFile;
  std::snprintf(vltcCB.backupSetName, sizeof vltcCB.backupSetName, "%s", "/vols/set1.ost");
  // The length is given because the first byte is zero; without it the string would end there and
  // be empty.
  const Bytes confirm("\x00\x04\x09\xA5", 4);
  const Bytes object = Layout(0x1000, 149)
                           .byte(12, 2)
                           .field(26, "/home")
                           .byte(34, '/')
                           .byte(35, 1)
                           .field(36, "/home/u/")
                           .field(40, "a.txt")
                           .field(56, attributes())
                           .byte(133, 1)
                           .verb();
  // Everything must be queued before the call, because the command runs in this same thread and
  // waits for each answer itself.
  ASSERT_TRUE(served.peer.sendBytes(server_table_test::getVolumeInfo(1) + confirm + object +
                                    backup_verbs_test::endTxn(1, 0)));
  testing::internal::CaptureStdout();
  int rc = QueryBackupsetContents();
  std::string out = testing::internal::GetCapturedStdout();
  // The switches are globals, so they are turned off before the checks and do not reach the tests
  // that follow.
  for (TestFlag_t* f : {&TEST_PVR_BLOCKSIZET, &TEST_PVR_BLOCKSIZED, &TEST_PVR_NUMBUFFST,
                        &TEST_PVR_NUMBUFFSD})
    f->on = 0;
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(served.peer.readVerb(), Bytes("\x00\x04\x12\xA5", 4));  // BeginTxn
  served.peer.readVerb();                                            // the query
  // GetVolumeInfoResp (0x10001, 38): version 2, volume type 1 (a file), the
  // name behind the four 32-bit switch values in the data area.
  Layout answer(0x10001, 38);
  answer.byte(12, 2).byte(13, 1);
  // The four switch values in order, high byte first: 0x01020304, 0 for the one that is off,
  // 0x090A0B0C and 0x0D0E0F10.
  answer.field(18, Bytes("\x01\x02\x03\x04\x00\x00\x00\x00\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10", 16));
  answer.field(14, "/vols/set1.ost");
  EXPECT_EQ(served.peer.readVerb(), answer.verb());
  EXPECT_EQ(served.peer.readVerb(), Bytes("\x00\x07\x56\xA5\x01\x00\x01", 7));  // ConfirmRespNum (1, 1)
  // The path is the three name fields joined: /home, /home/u/ and a.txt give /home/home/u/a.txt.
  EXPECT_NE(out.find("<Unknown>   A  /home/home/u/a.txt"), std::string::npos) << out;
}

// The names sent in the peer's next query (after its BeginTxn).
std::string nextQuery(verb_test::VerbPeer& peer) {
  peer.readVerb();
  return peer.readVerb();
}

// The first answer finds nothing, so the same name goes out again with a dot and wildcard behind
// it. When that finds nothing either, the result is -1 and the name is reported as the user gave
// it.
TEST_F(BackupSetQueries, ANameMatchingNothingIsAskedAgainWithAWildcard) {
  verb_session_test::setServerBits(served.sess.get(), {10, 19});
  const Bytes none = backup_verbs_test::endTxn(2, 42);
  // Two answers, one for the plain name and one for the retry.
  ASSERT_TRUE(served.peer.sendBytes(none + none));
  EXPECT_EQ(query(kLocationServer, "NOSET"), -1);
  EXPECT_TRUE(said("The backup set NOSET was not found")) << err;
  EXPECT_NE(nextQuery(served.peer).find("NOSET"), std::string::npos);
  EXPECT_NE(nextQuery(served.peer).find("NOSET."), std::string::npos);

  // 55 characters leave no room for the wildcard: no second query.
  const std::string longest(55, 'L');
  ASSERT_TRUE(served.peer.sendBytes(none));
  EXPECT_EQ(query(kLocationServer, longest), -1);
  EXPECT_TRUE(said("The backup set " + longest + " was not found")) << err;
  EXPECT_NE(nextQuery(served.peer).find(longest), std::string::npos);
  // A transaction that ends well without any set is a different case from no match: the result is
  // 0.
  ASSERT_TRUE(served.peer.sendBytes(backup_verbs_test::endTxn(1, 0)));
  EXPECT_EQ(query(kLocationServer, "SET1"), 0);
  EXPECT_TRUE(said("VLM1092E")) << err;  // nothing listed
  EXPECT_NE(nextQuery(served.peer).find("SET1"), std::string::npos);
}

// Three objects are offered with a prompt after each line. The answer q must end the listing with
// 121, and the objects not shown must not remain in the session for the next command.
TEST_F(BackupSetQueries, AQuitAtTheScrollPromptDrainsTheRestOfTheListing) {
  using backup_verbs_test::Layout;
  vltcCB.location = kLocationFile;
  std::snprintf(vltcCB.backupSetName, sizeof vltcCB.backupSetName, "%s", "/vols/set1.ost");
  options.scrollPrompt = 1;
  options.scrollLines = 1;
  Bytes answers;
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    answers += Layout(0x1000, 149)
                   .byte(12, 2)
                   .field(26, "/home")
                   .byte(34, '/')
                   .byte(35, 1)
                   .field(36, "/home/u/")
                   .field(40, name)
                   .field(56, attributes())
                   .byte(133, 1)
                   .verb();
  ASSERT_TRUE(served.peer.sendBytes(answers + backup_verbs_test::endTxn(1, 0)));
  // The reply has to be in place before the call, since the prompt reads it while the command
  // runs.
  drivers_test::ScriptedStdin in("q\n");
  testing::internal::CaptureStdout();
  int rc = QueryBackupsetContents();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 121) << out;
  EXPECT_TRUE(said("VLM11323I")) << out;
  EXPECT_TRUE(said("VLM11324I")) << out;
  EXPECT_EQ(out.find("c.txt"), std::string::npos) << out;
  // The rest of the answer was drained: the next verb read is a new answer.
  served.peer.readVerb();
  // Together with the read above this takes up the BeginTxn and the query of the first call.
  served.peer.readVerb();
  ASSERT_TRUE(served.peer.sendBytes(backup_verbs_test::endTxn(1, 0)));
  // The scripted input is used up, so the second listing must run without a prompt.
  options.scrollPrompt = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(QueryBackupsetContents(), 0);
  testing::internal::GetCapturedStdout();
}

}  // namespace
