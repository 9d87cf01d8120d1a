// TEST VM with a recording program seam: the choices as operand and from
// the menu, the argument vectors of the steps that run a program (each value
// one argument, the password only in the tool's own argument and masked
// where it is shown), and the steps over the (here empty) machine list.
#include "programs/vltc/drivers/vm_test_driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/temp_dir_test_support.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/options/client_options.h"
#include "common/sources/vm_offload.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/least_drivers.h"
#include "programs/vltc/drivers/scripted_stdin_test_support.h"

namespace {

using drivers_test::ScriptedStdin;

// File-scope because recordRun is a free function that cannot reach the fixture. SetUp empties the
// list and resets the result, so nothing carries over from one test to the next.
std::vector<std::vector<std::string>> ran;
int runResult = 0;
// Starts no program: it keeps a copy of the argument vector, so a test can check exactly where one
// argument ends and the next begins, and hands back runResult as the program's return code.
int recordRun(const std::vector<std::string>& argv) {
  ran.push_back(argv);
  return runResult;
}
std::string client() { return "/opt/vlt/vltc"; }

// The search resumes one character after each hit, so a phrase inside a longer one counts too:
// "Exit.\n" is also found in "Incorrect action specified. Exit.\n".
int countOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class VmTestDriver : public ::testing::Test {
 protected:
  // The catalogue must be in place before initMsgSys is pointed at the directory, and the options
  // must exist before the session built from them. A failed ASSERT skips the test body but
  // TearDown still runs, which is why the pointers start as null.
  void SetUp() override {
    ASSERT_TRUE(messages_test::copyRealEnglish(install.path()));
    nls = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_NE(nls, nullptr);
    ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, install.path().c_str(), nullptr), 0);
    options = new clientOptions(CLBackup);
    optionsP = options;
    // Host, user and password hold blanks or shell characters on purpose: a step that joined its
    // arguments into one command line would no longer match the expected vectors.
    std::snprintf(options->vmcHost, sizeof options->vmcHost, "vc host.example");
    std::snprintf(options->vmcUser, sizeof options->vmcUser, "admin user");
    std::snprintf(options->vmcPw, sizeof options->vmcPw, "s3cret; rm -rf /");
    std::snprintf(options->vmBackDir, sizeof options->vmBackDir, "%s", install.path().c_str());
    sess = new Sess_o(options);
    InitVltcCB(&vltcCB, 0);
    drivers::vmRunCommand = recordRun;
    drivers::vmClientProgram = client;
    ran.clear();
    runResult = 0;
    messages_test::captured().clear();
  }
  // The session is deleted before the options it was built with, and optionsP is cleared before
  // its target goes away.
  void TearDown() override {
    InitVltcCB(&vltcCB, 0);
    delete sess;
    optionsP = nullptr;
    delete options;
    nlterm();
  }
  // The driver's console output and its messages.
  std::string run(const std::vector<std::string>& ops, const std::string& input = "") {
    // The char pointers point into the strings of operands, so both are members and operands must
    // not change once the pointers are taken. The closing null is not included in numOperands.
    operands = ops;
    pointers.clear();
    for (std::string& o : operands) pointers.push_back(o.data());
    pointers.push_back(nullptr);
    vltcCB.operandList = pointers.data();
    vltcCB.numOperands = static_cast<int>(operands.size());
    std::string out;
    {
      ScriptedStdin in(input);
      testing::internal::CaptureStdout();
      TestVmBackup(sess);
      out = testing::internal::GetCapturedStdout();
    }
    // Captured messages are appended after all of the console text, so the result does not show
    // how the two interleaved. The capture is not emptied here; a test that counts messages over
    // several runs clears it itself.
    for (const auto& c : messages_test::captured()) out += c.text;
    return out;
  }

  core_test::TempDir install;
  nlsObject_t* nls = nullptr;
  clientOptions* options = nullptr;
  Sess_o* sess = nullptr;
  std::vector<std::string> operands;
  std::vector<char*> pointers;
};

TEST_F(VmTestDriver, OperandQuitEndsAtOnce) {
  std::string out = run({"q"});
  EXPECT_EQ(out, "Exit.\n");
  EXPECT_TRUE(ran.empty());
}

TEST_F(VmTestDriver, AnUnknownChoiceEndsAsOperandAndShowsTheMenuAgainInteractively) {
  std::string out = run({"77"});
  EXPECT_EQ(out, "Incorrect action specified. Exit.\n");
  // Without operands the menu reads its choices from the script: 77 is refused and the menu comes
  // back, then q ends it, which makes two prompts.
  out = run({}, "77\nq\n");
  EXPECT_EQ(countOf(out, "Incorrect action specified. Exit.\n"), 1) << out;
  EXPECT_EQ(countOf(out, "Choice : "), 2) << out;
  EXPECT_EQ(countOf(out, "Exit.\n"), 2) << out;  // the refusal's and the quit's
  // End of input is quit.
  out = run({}, "");
  EXPECT_EQ(countOf(out, "Choice : "), 1) << out;
  EXPECT_NE(out.find("Exit.\n"), std::string::npos) << out;
}

TEST_F(VmTestDriver, ForceCleanupRunsChoice21Once) {
  // The word in either case, the two letters and the number must all reach the same step. The
  // absence of "Exit." shows that a choice given as operand ends without passing through the quit.
  for (const char* op : {"VMFORCECLEANUP", "vmforcecleanup", "C", "u", "21"}) {
    std::string out = run({op});
    EXPECT_EQ(countOf(out, "VMware unmount VM disk on Backup Proxy.\n"), 1) << op << out;
    EXPECT_EQ(out.find("Exit."), std::string::npos) << op;
  }
  EXPECT_TRUE(ran.empty()) << "no machine to unmount";
}

TEST_F(VmTestDriver, TheProxyQueryMasksThePasswordItPassesAsOneArgument) {
  // A non-zero result lets the test see that the program's own code reaches the closing message.
  runResult = 3;
  std::string out = run({"2"});
  ASSERT_EQ(ran.size(), 1u);
  // Nine elements: the host and the user keep their blanks and the password its semicolon, each
  // within a single element.
  const std::vector<std::string> want = {"vcbVmName", "-h", "vc host.example", "-u", "admin user",
                                         "-p", "s3cret; rm -rf /", "-s", "Any"};
  EXPECT_EQ(ran[0], want);
  EXPECT_NE(out.find("vcbVmName -h vc host.example -u admin user -p **** -s Any"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("s3cret"), std::string::npos) << "the password is never shown";
  EXPECT_NE(out.find("VLM11282I"), std::string::npos);
  EXPECT_NE(out.find("return code 3"), std::string::npos) << out;
}

TEST_F(VmTestDriver, TheGroupChoicesRunVltcWithEachValueOneArgument) {
  char dest[1025] = {};
  // The expected destination comes from the function itself, so the rows hold whatever it yields
  // for these options instead of a spelled-out path.
  vmGetRestoreDestination(sess, "", dest, 0);
  struct Row {
    const char* choice;
    std::vector<std::string> argv;
  } rows[] = {
      {"10", {"/opt/vlt/vltc", "query", "group", "/VMFULL/*", "-inactive"}},
      {"11", {"/opt/vlt/vltc", "restore", "group", "/VMFULL/*", dest, "-inactive", "-pick"}},
      {"12", {"/opt/vlt/vltc", "delete", "group", "/VMFULL/*", "-inactive", "-pick"}},
      {"13",
       {"/opt/vlt/vltc", "restore", "group", "/VMFULL/*", dest, "-inactive", "-pick",
        "-showmembers"}},
      {"26",
       {"/opt/vlt/vltc", "restore", "group", "/VMFULL/*", install.path() + "/pick/", "-filesonly",
        "-preservepath=none", "-inactive", "-pick"}},
  };
  // Both recordings are emptied for each row; otherwise the second row would find two vectors and
  // count each message twice.
  for (const Row& r : rows) {
    ran.clear();
    messages_test::captured().clear();
    std::string out = run({r.choice});
    ASSERT_EQ(ran.size(), 1u) << r.choice;
    EXPECT_EQ(ran[0], r.argv) << r.choice;
    EXPECT_EQ(countOf(out, "VLM11282I"), 1) << out;
    EXPECT_EQ(countOf(out, "VLM11283I"), 1) << out;
  }
}

TEST_F(VmTestDriver, StepsOverTheMachineListPrintTheirHeadingOnly) {
  for (const char* op : {"1", "14", "15", "16", "17", "18", "19", "20", "22", "23", "24", "25",
                         "27"}) {
    std::string out = run({op});
    EXPECT_FALSE(out.empty()) << op;
    // The single line end covers console text and messages together, so a step that printed
    // anything beyond its heading line would fail here.
    EXPECT_EQ(countOf(out, "\n"), 1) << op << ": " << out;
  }
  EXPECT_TRUE(ran.empty());
}

TEST_F(VmTestDriver, MissingCredentialsStopTheStepWithTheSetUpsCode) {
  // An empty host is enough to make the set-up fail; the recorder staying empty shows that choice
  // 2 stops before it runs its program.
  options->vmcHost[0] = '\0';
  std::string out = run({"2"});
  EXPECT_NE(out.find("VLM9266E"), std::string::npos) << out;
  EXPECT_TRUE(ran.empty());
  out = run({"14"});
  EXPECT_NE(out.find("VLM9266E"), std::string::npos) << out;
}

}  // namespace
