// QUERY NODE against a scripted server: the listing pages through the scroll
// prompt, and a quit there drains the rest of the server's answer so that the
// session is ready for the next command.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "common/comm/session.h"
#include "common/core/return_code.h"
#include "common/options/client_options.h"
#include "common/verbs/backup_verbs_test_support.h"
#include "common/verbs/remote_op_verbs.h"
#include "libraries/console/console_screen.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/command_tables.h"
#include "programs/vltc/cli/paged_output.h"
#include "programs/vltc/cli/vltc_control_block.h"

namespace {

using backup_verbs_test::four;
using backup_verbs_test::Layout;
using backup_verbs_test::two;
using verb_test::Bytes;
using verb_test::hex;

// Replaces CheckSession during these tests and returns 0 without touching the session, so the
// transaction start is the first message the listing sends.
int signedOn(Sess_o*, int) { return 0; }
// A fixed screen size keeps the printed layout independent of the terminal, or lack of one, that
// the test runs under.
void wideScreen(int* rows, int* cols) {
  *rows = 24;
  *cols = 200;
}

// One authorised node of the listing.
Bytes authNode(const std::string& name) {
  // The two-byte pairs at 14, 18 and 22 are offset and length into the trailing data, where the
  // three strings stand back to back. For NODEA they are (0,5) for the name, (5,5) for LINUX and
  // (10,3) for DOM, so a longer name moves the later two offsets.
  Layout l(0x20100, 67);
  l.put(12, two(1)).put(14, two(0) + two(static_cast<uint32_t>(name.size())));
  l.put(18, two(static_cast<uint32_t>(name.size())) + two(5));
  l.put(22, two(static_cast<uint32_t>(name.size()) + 5) + two(3));
  l.put(26, four(10)).put(30, four(20)).put(34, Bytes(1, '\0'));
  l.data = name + "LINUXDOM";
  return l.verb();
}
// Closes every scripted listing. Read by itself, it makes cuGetQryAuthNodesResp return 121.
const Bytes kEndOfList = hex("00 06 13 A5 01 00");

class QueryNode : public backup_verbs_test::ConnectedVerbCase {
 protected:
  void SetUp() override {
    ConnectedVerbCase::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so it has to be checked
    // here before sess is used.
    if (HasFatalFailure()) return;
    savedOptions = optionsP;
    optionsP = &options;
    options.scrollPrompt = 1;
    // Pages of two lines bring the prompt up after NODEB and before NODEC.
    options.scrollLines = 2;
    InitVltcCB(&vltcCB, 0);
    vltcCB.command = kCmdQuery;
    vltcCB.subCommand = kSubNode;
    vltcCB.adminSignedOn = 1;  // the administrator signed on earlier in the run
    sess->sessSetServerLevel(6, 1, 5, 0);
    // This hook and the next are globals that outlive the fixture, which is why TearDown sets both
    // back to the real functions.
    cli::checkSession = signedOn;
    cli::screenSizeSource = wideScreen;
    // answers() replaces descriptor 0, so a duplicate keeps the original standard input for
    // TearDown.
    savedStdin = dup(0);
    GlobalRC::Instance()->clearAllRC();
  }
  void TearDown() override {
    dup2(savedStdin, 0);
    close(savedStdin);
    // The end-of-file mark belongs to the stdin stream and not to the descriptor, so it would
    // survive dup2 and could end later reads early.
    clearerr(stdin);
    cli::checkSession = CheckSession;
    cli::screenSizeSource = clcGetScreenSize;
    InitVltcCB(&vltcCB, 0);
    optionsP = savedOptions;
    ConnectedVerbCase::TearDown();
  }
  // Makes text the whole of standard input. It is written before anything reads the pipe, so it
  // must fit in the pipe's buffer.
  void answers(const std::string& text) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // With the write end closed, a read past the text meets end of file instead of blocking.
    close(p[1]);
    dup2(p[0], 0);
    close(p[0]);
    clearerr(stdin);
  }

  clientOptions* savedOptions = nullptr;
  int savedStdin = -1;
};

TEST_F(QueryNode, QuittingAtTheScrollPromptDrainsTheServersAnswer) {
  // All five messages are scripted before the query starts. NODEC, NODED and the end of list are
  // what the quit has to drain.
  send(authNode("NODEA") + authNode("NODEB") + authNode("NODEC") + authNode("NODED") + kEndOfList);
  answers("q\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(QueryAuthNode(sess.get()), 0);
  const std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_NE(shown.find("NODEA"), std::string::npos) << shown;
  EXPECT_NE(shown.find("NODEB"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("NODEC"), std::string::npos) << shown;
  const size_t stopping = shown.find("Stopping the listing");
  ASSERT_NE(stopping, std::string::npos) << shown;
  // Searching from the position of the first message also proves the order of the two.
  EXPECT_NE(shown.find("Listing stopped.", stopping), std::string::npos) << shown;
  // The request went out as a transaction, and what followed the quit was
  // read off the stream: the next answer the session reads is a new one.
  EXPECT_EQ(sent(), hex("00 04 12 A5"));
  EXPECT_EQ(sent(), Layout(0x20000, 48).put(12, two(1)).byte(14, 0).verb());
  send(kEndOfList);
  char node[kRemoteOpNameMax + 1], platform[kRemoteOpNameMax + 1], domain[kRemoteOpNameMax + 1];
  uint32_t access = 0, password = 0;
  int locked = 0;
  EXPECT_EQ(cuGetQryAuthNodesResp(sess.get(), node, platform, domain, &access, &password, &locked),
            121);
}

TEST_F(QueryNode, TheWholeListingEndsWithTheServersEndOfList) {
  send(authNode("NODEA") + authNode("NODEB") + kEndOfList);
  // Without the prompt nothing is read from standard input, so this test scripts no answers.
  options.scrollPrompt = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(QueryAuthNode(sess.get()), 0);
  const std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_NE(shown.find("NODEB"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Stopping the listing"), std::string::npos) << shown;
}

}  // namespace
