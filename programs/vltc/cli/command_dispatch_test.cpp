// The dispatchers that need no server: which target a subcommand reaches,
// the unsupported objects, RESTART RESTORE and the macro command's refusals.
#include "programs/vltc/cli/command_dispatch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/core/common_startup.h"
#include "common/core/return_code.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/temp_dir_test_support.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/messages/message_output.h"
#include "common/options/client_options.h"
#include "programs/vltc/cli/command_tables.h"
#include "programs/vltc/cli/vltc_control_block.h"

namespace {

// Fixture that runs dispatchers against the process-wide control block vltcCB, with a real English
// catalogue and no server. Since vltcCB, optionsP, nls and the captured messages are globals,
// SetUp builds them afresh and TearDown undoes them; a test that changes other global state must
// put it back itself.
class VltcTops : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(messages_test::copyRealEnglish(install.path()));
    nls = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_NE(nls, nullptr);
    ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, install.path().c_str(), nullptr), 0);
    // The fixture owns this object and optionsP only borrows it, which is why TearDown clears
    // optionsP before the delete.
    options = new clientOptions(CLBackup);
    optionsP = options;
    InitVltcCB(&vltcCB, 0);
    vltcCB.sess = nullptr;
    GlobalRC::Instance()->clearAllRC();
    messages_test::captured().clear();
  }
  void TearDown() override {
    // macroDepth is the count of streams WqcMacro has opened, so they are closed while it is still
    // valid, before InitVltcCB sets the block up again.
    for (int i = 0; i < vltcCB.macroDepth; ++i) fclose(vltcCB.macroFiles[i]);
    vltcCB.macroDepth = 0;
    vltcCB.currentInput = nullptr;
    vltcCB.operandList = nullptr;
    vltcCB.numOperands = 0;
    InitVltcCB(&vltcCB, 0);
    optionsP = nullptr;
    delete options;
    nlterm();
  }
  // Fills vltcCB as if a command line had been read: command code, subcommand code and operands.
  // The strings and the pointer array are members because operandList keeps pointing at them after
  // this returns.
  void command(int code, int sub, std::vector<std::string> ops = {}) {
    InitVltcCB(&vltcCB, 0);
    vltcCB.sess = nullptr;
    vltcCB.command = code;
    vltcCB.subCommand = sub;
    operands = std::move(ops);
    // The old pointers refer to the previous operands' buffers, so the array is rebuilt after the
    // move. One operand gives two entries, the pointer and a closing null, while numOperands stays
    // 1.
    pointers.clear();
    for (std::string& o : operands) pointers.push_back(o.data());
    pointers.push_back(nullptr);
    vltcCB.operandList = pointers.data();
    vltcCB.numOperands = static_cast<int>(operands.size());
    messages_test::captured().clear();
  }

  core_test::TempDir install;
  nlsObject_t* nls = nullptr;
  clientOptions* options = nullptr;
  std::vector<std::string> operands;
  std::vector<char*> pointers;
};

TEST_F(VltcTops, TargetsThatNeedNoServer) {
  struct Row {
    const char* name;
    int (*top)();
    int command, subCommand;
    std::vector<std::string> ops;
    int result;
    const char* shown;  // a fragment of a message shown, or null for none
  };
  const Row rows[] = {
      {"QUERY TSA reports and fails", WqcQueryTop, kCmdQuery, kSubTsa, {}, kRcUnsupported,
       "function QUERY TSA is not supported"},
      {"QUERY DISKINFO answers -1", WqcQueryTop, kCmdQuery, kSubDiskInfo, {}, -1,
       "function QUERY DISKINFO is not supported"},
      {"QUERY TRACESTATUS lists the trace", WqcQueryTop, kCmdQuery, kSubTraceStatus, {}, 0, nullptr},
      {"SHOW TSAPASSWORD needs an operand", WqcShowTop, kCmdShow, 59, {}, -1, nullptr},
      {"SHOW TSAPASSWORD with one", WqcShowTop, kCmdShow, 59, {"x"}, 0, nullptr},
      {"SHOW CACHE needs a number", WqcShowTop, kCmdShow, kSubCache, {}, -1, nullptr},
      {"SHOW DEVELOPERS", WqcShowTop, kCmdShow, kSubDevelopers, {}, 0, nullptr},
      {"DELETE of an unknown object", WqcDeleteTop, kCmdDelete, kSubSchedule, {}, 1, nullptr},
      {"DELETE SNAPSHOT does nothing", WqcDeleteTop, kCmdDelete, kSubSnapshot, {}, 0, nullptr},
      {"SET of an unknown object", WqcSetTop, kCmdSet, kSubSchedule, {}, 1, nullptr},
      // Without a session the sign-on's code comes back.
      {"SET ACCESS reaches its printer", WqcSetTop, kCmdSet, kSubAccess, {}, 109, nullptr},
      {"CANCEL of an unknown object", WqcCancelTop, kCmdCancel, kSubSchedule, {}, 1, nullptr},
      {"MONITOR of an unknown object", WqcMonitorTop, kCmdMonitor, kSubRestore, {}, 1, nullptr},
      {"RESTART of anything but RESTORE", WqcRestartTop, kCmdRestart, kSubBackup, {}, 1, nullptr},
      {"LIST prints the command table", WqcListTop, kCmdList, kSubNoSubcommand, {}, 0, nullptr},
      {"CREATE", WqcCreateTop, kCmdCreate, kSubNoSubcommand, {}, 0, nullptr},
      {"RELEASE", WqcReleaseTop, kCmdRelease, kSubNoSubcommand, {}, 0, nullptr},
  };
  // command() resets the block for each row, so the rows do not depend on their order.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    command(row.command, row.subCommand, row.ops);
    testing::internal::CaptureStderr();
    EXPECT_EQ(row.top(), row.result);
    std::string err = testing::internal::GetCapturedStderr();
    if (row.shown != nullptr) {
      EXPECT_NE(err.find(row.shown), std::string::npos) << err;
    } else {
      // A null fragment does not ask for silence: the row may print other messages, only the
      // unsupported-function one must be absent.
      EXPECT_EQ(err.find("VLM1184E"), std::string::npos) << err;
    }
  }
}

TEST_F(VltcTops, WithdrawAndRestoreKelbaseGoToTheirDrivers) {
  command(kCmdWithdraw, kSubKelbaseUdb);
  // The driver runs: without a session it cannot sign on.
  EXPECT_EQ(WqcWithdrawTop(nullptr), -1);
  // The two results tell the paths apart: -1 comes from a driver that was reached and could not
  // sign on, 1 from the dispatcher turning down a subcommand it does not know.
  command(kCmdWithdraw, kSubBackup);
  EXPECT_EQ(WqcWithdrawTop(nullptr), 1);
}

TEST_F(VltcTops, RestartRestoreRunsTheRestoreWithTheRestartFlag) {
  command(kCmdRestart, kSubRestore);
  // Without a session the restore driver cannot sign on.
  EXPECT_EQ(WqcRestartTop(), -1);
  // The dispatcher rewrites the control block, so a RESTART command reads as RESTORE afterwards
  // and restartRequested is what still marks it as a restart.
  EXPECT_EQ(vltcCB.restartRequested, 1);
  EXPECT_EQ(vltcCB.command, kCmdRestore);
}

TEST_F(VltcTops, MacroRefusals) {
  const std::string good = install.path() + "/ok.mac";
  std::ofstream(good) << "q se\n";
  command(kCmdMacro, kSubNoSubcommand);
  testing::internal::CaptureStderr();
  EXPECT_EQ(WqcMacro(), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("VLM1079E"), std::string::npos) << err;
  // This message is looked for among those caught by the callback, whereas VLM1079E is read from
  // standard error.
  EXPECT_EQ(messages_test::countCaptured("VLM1900I"), 1);
  EXPECT_GE(GlobalRC::Instance()->get(), 8);

  command(kCmdMacro, kSubNoSubcommand, {install.path() + "/missing.mac"});
  testing::internal::CaptureStderr();
  EXPECT_EQ(WqcMacro(), -1);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("missing.mac cannot be opened"), std::string::npos) << err;

  command(kCmdMacro, kSubNoSubcommand, {good});
  EXPECT_EQ(WqcMacro(), 0);
  EXPECT_EQ(vltcCB.macroDepth, 1);
  EXPECT_EQ(vltcCB.currentInput, vltcCB.macroFiles[0]);
  // command() initialises the control block again, so the depth and the open stream are saved and
  // put back. Nesting then goes on from 1, and TearDown can still close the first stream.
  int depth = vltcCB.macroDepth;
  FILE* first = vltcCB.macroFiles[0];
  command(kCmdMacro, kSubNoSubcommand, {good});
  vltcCB.macroDepth = depth;
  vltcCB.macroFiles[0] = first;
  // One macro is open already, so nine more make ten. The next call must be refused and leave the
  // depth at 10.
  for (int i = 1; i < 10; ++i) ASSERT_EQ(WqcMacro(), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(WqcMacro(), -1);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("VLM1145E"), std::string::npos) << err;
  EXPECT_EQ(vltcCB.macroDepth, 10);
}

// The sign-on answers a fake CheckSession gives, one per call.
std::vector<int> signOnAnswers;
// Serves both as the index of the next answer and as the number of calls the test checks.
int signOnCalls = 0;
// Past the end of the list it answers 0, so one try too many would look like a success and also
// show up in the call count.
int fakeCheckSession(Sess_o*, int) {
  int i = signOnCalls++;
  return i < static_cast<int>(signOnAnswers.size()) ? signOnAnswers[i] : 0;
}

TEST_F(VltcTops, AdministratorSignOnTriesThreeTimesOnSignOnFailuresOnly) {
  struct Row {
    std::vector<int> answers;
    int calls;
    int result;
  };
  // The result is the code of the last try: 61, 71, 61 gives 61 after three calls. The fourth 137
  // must stay unread, and in {12, 0} a second try would wrongly turn 12 into 0.
  const Row rows[] = {
      {{137, 137, 137, 137}, 3, 137},
      {{52, 54, 0}, 3, 0},
      {{59, 0}, 2, 0},
      {{61, 71, 61}, 3, 61},
      {{12, 0}, 1, 12},  // not a sign-on failure: no second try
      {{0}, 1, 0},
  };
  Sess_o sess(options);
  ASSERT_TRUE(sess.sessConstructed());
  sess.sessSetServerLevel(6, 1, 5, 0);
  // The hook is global and is put back on the test's last line. The checks up to there are
  // EXPECTs, which do not leave the function early; an ASSERT could leave the fake in place for
  // later tests.
  cli::checkSession = fakeCheckSession;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answers.front());
    signOnAnswers = row.answers;
    signOnCalls = 0;
    // Cleared so that a sign-on that succeeded in one row does not carry over into the next.
    vltcCB.adminSignedOn = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(WqcInitializeAdmin(&sess, ""), row.result);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(signOnCalls, row.calls);
  }
  // A server below 4.2.1 cannot list authorised nodes.
  const uint16_t levels[][4] = {{3, 9, 9, 9}, {4, 1, 9, 9}, {4, 2, 0, 5}};
  // Each level falls short at a different part: 3 below 4, then 1 below 2, then 0 below 1. The
  // high numbers after it must not make up for that.
  for (const auto& l : levels) {
    signOnAnswers = {0};
    signOnCalls = 0;
    sess.sessSetServerLevel(l[0], l[1], l[2], l[3]);
    EXPECT_EQ(WqcInitializeAdmin(&sess, ""), 3030);
  }
  // The lowest level accepted; signOnAnswers still holds the single 0 from the loop.
  sess.sessSetServerLevel(4, 2, 1, 0);
  signOnCalls = 0;
  EXPECT_EQ(WqcInitializeAdmin(&sess, ""), 0);
  cli::checkSession = CheckSession;
}

}  // namespace
