// The login relay against a scripted GUI over loopback TCP: the agent
// session of the calling thread sends diGetLoginInfo and takes the answer
// the GUI has already queued; daemon mode refuses without any verb.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/comm/comm_test_support.h"
#include "common/comm/inter_client_test_support.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/comm/verb_peer_test_support.h"
#include "common/core/anchor.h"
#include "common/core/thread_data.h"
#include "common/core/thread_manager.h"
#include "common/options/client_options.h"
#include "programs/vltagent/agent_state.h"
#include "programs/vltagent/agent_test_support.h"
#include "programs/vltagent/shared/agent_init.h"
#include "programs/vltagent/shared/login_relay.h"

namespace {

using ic_test::VerbBytes;

// Sets up a complete relay on the test's own thread: a connected loopback GUI under the agent
// session's key and an unconnected server session under its own. Request-file mode is on, so a
// test has to turn relaying off to see refusals. The login record points into the fixture's
// arrays, which tests fill and check directly.
class LoginRelay : public comm_test::CatalogueCase {
 protected:
  void SetUp() override {
    comm_test::CatalogueCase::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be tested
    // for here before going on.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(slots.start());
    mgr = slots.mgr;
    agentSess = agent_test::openGuiSession(options, peer);
    ASSERT_NE(agentSess, nullptr);
    serverSess = new_SessionObject(&options, 0);
    ASSERT_NE(serverSess, nullptr);
    // Attribute 34 is the server name that the relay puts in its refusal message.
    serverSess->sessSetString(34, "SERVER1");
    mgr->setTSD(mgr, serverSess, kAgentKeyServerSession);
    mgr->setTSD(mgr, agentSess, kAgentKeyAgentSession);
    agent::isLibrary.store(1);
    memset(&login, 0, sizeof login);
    login.nodeBuffer = node;
    login.nodeCapacity = sizeof node;
    login.userIdBuffer = user;
    login.userIdCapacity = sizeof user;
    login.passwordBuffer = password;
    login.passwordCapacity = sizeof password;
    login.newPasswordBuffer = newPassword;
    login.newPasswordCapacity = sizeof newPassword;
    login.contactBuffer = contact;
    login.contactCapacity = sizeof contact;
  }
  void TearDown() override {
    // The mode is a process-wide flag and would otherwise carry over into the next test.
    agent::isLibrary.store(0);
    if (mgr != nullptr) {
      // The keys are emptied before the sessions are deleted, so the thread data never names a
      // deleted session.
      mgr->setTSD(mgr, nullptr, kAgentKeyServerSession);
      mgr->setTSD(mgr, nullptr, kAgentKeyAgentSession);
    }
    if (agentSess != nullptr) delete_SessionObject(agentSess);
    if (serverSess != nullptr) delete_SessionObject(serverSess);
    slots.stop();
  }
  bool noVerbSent() { return peer.readExactly(1, 300).empty(); }

  agent_test::ThreadSlots slots;
  Thread_o* mgr = nullptr;
  clientOptions options;
  verb_test::VerbPeer peer;
  Sess_o* agentSess = nullptr;
  Sess_o* serverSess = nullptr;
  loginStruct_t login{};
  // The sizes show up in the requests less the terminator: 65 becomes 0x40 and 256 becomes 0xFF.
  char node[65] = {}, user[65] = {}, password[65] = {}, newPassword[65] = {}, contact[256] = {};
};

TEST_F(LoginRelay, LogInAsksTheGuiWithTheRecordsFields) {
  strcpy(node, "NODE1");
  // Needed because the node name is already filled: without the prompt the callback would return 0
  // and ask nothing.
  login.passwordPrompt = 1;
  // The answer is queued before the call, as the callback waits for it on this same thread.
  ASSERT_TRUE(peer.sendBytes(VerbBytes(0x18C00, 68, 68).ucs(16, "NODE2").ucs(20, "ADMIN").ucs(24, "secret").str()));
  EXPECT_EQ(diLoginCallback(kLoginLogIn, &login), 0);
  EXPECT_STREQ(node, "NODE2");
  EXPECT_STREQ(user, "ADMIN");
  EXPECT_STREQ(password, "secret");
  std::string verb = peer.readVerb();
  ASSERT_EQ(verb.size(), 451u);
  // loginMsg 1; node "NODE1" (10 bytes) max 64; user id empty max 64;
  // password max 64; no contact; enablePassword 1; useEAuth 0.
  EXPECT_EQ(ic_test::hexOf(verb.substr(14, 20)),
            ic_test::hexOf(std::string("\x00\x01\x00\x00\x00\x0A\x00\x40\x00\x0A\x00\x00\x00\x40\x00\x40"
                                       "\x00\x00\x01\x00", 20)));
  // The text area starts at byte 66 and node offset 0 points there; five characters of two bytes
  // make the ten compared.
  EXPECT_EQ(verb.substr(66, 10), VerbBytes::ucs2("NODE1"));
}

TEST_F(LoginRelay, PasswordPromptsFollowTheirTableRows) {
  struct Case {
    const char* what;
    int request;
    std::string fields;  // bytes 22-33: the user id reference .. useEAuth
  } cases[] = {
      {"password", kLoginAskPassword, std::string("\x00\x0A\x00\x00\x00\x00\x00\x40\x00\x00\x01\x00", 12)},
      {"expired", kLoginPasswordExpired, std::string("\x00\x0A\x00\x00\x00\x00\x00\x40\x00\x00\x01\x00", 12)},
      {"open registration", kLoginOpenRegistration,
       std::string("\x00\x0A\x00\x00\x00\x00\x00\x40\x00\xFF\x01\x01", 12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    login.name = "NODE1";
    // The same answer carries all three texts, and a request takes only its own: the password and
    // open registration rows fill password, the expired row fills newPassword, and open
    // registration alone fills contact. The checks after the loop rely on this.
    ASSERT_TRUE(peer.sendBytes(
        VerbBytes(0x18C00, 68, 68).ucs(24, "pw").ucs(28, "newpw").ucs(32, "me@host").str()));
    EXPECT_EQ(diLoginCallback(c.request, &login), 0);
    std::string verb = peer.readVerb();
    ASSERT_EQ(verb.size(), 451u);
    EXPECT_EQ(static_cast<uint8_t>(verb[15]), c.request);
    // The two zero bytes in front are the node name's limit, as these requests show the name but
    // do not ask for it.
    EXPECT_EQ(ic_test::hexOf(verb.substr(20, 14)), ic_test::hexOf(std::string("\x00\x00", 2) + c.fields));
  }
  EXPECT_STREQ(password, "pw");
  EXPECT_STREQ(newPassword, "newpw");
  EXPECT_STREQ(contact, "me@host");
}

// The code of the answer must come back unchanged and the password buffer must stay empty. In the
// last row the value 7 at offset 14 of a well-formed answer becomes the callback's result.
TEST_F(LoginRelay, GuiAnswersEndThePrompt) {
  struct Case {
    const char* what;
    std::string answer;
    int rc;
  } cases[] = {
      {"disconnect", VerbBytes(0x11B00, 30, 30).str(), 101},
      {"another verb", VerbBytes(0x10A00, 30, 30).str(), 136},
      {"refused", VerbBytes(0x18C00, 68, 68).u16(14, 7).str(), 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(peer.sendBytes(c.answer));
    EXPECT_EQ(diLoginCallback(kLoginAskPassword, &login), c.rc);
    EXPECT_EQ(password[0], '\0');
    // Reading the request proves that it was sent, and also clears it from the connection before
    // the next case.
    EXPECT_EQ(peer.readVerb().size(), 451u);
  }
}

// Covers three ways to go on without the GUI: a password already held, both passwords of a change
// present, and a request code that the switch does not list.
TEST_F(LoginRelay, AGivenPasswordAsksNothing) {
  strcpy(node, "NODE1");
  strcpy(password, "stored");
  login.passwordPrompt = 1;
  EXPECT_EQ(diLoginCallback(kLoginLogIn, &login), 0);
  login.currentPassword = "old";
  strcpy(newPassword, "new");
  EXPECT_EQ(diLoginCallback(kLoginChangePassword, &login), 0);
  EXPECT_EQ(diLoginCallback(kLoginReportStatus, &login), 0);
  EXPECT_TRUE(noVerbSent());
}

TEST_F(LoginRelay, DaemonModeRefusesWithoutAVerb) {
  // The loopback GUI stays connected, so the mode flag alone accounts for the refusals.
  agent::isLibrary.store(0);
  struct Case {
    const char* what;
    int request;
    bool bothPasswords;
    int rc;
  } cases[] = {
      {"log in", kLoginLogIn, false, 0},
      {"password", kLoginAskPassword, false, 137},
      {"change without passwords", kLoginChangePassword, false, 137},
      {"change with both", kLoginChangePassword, true, 0},
      {"open registration", kLoginOpenRegistration, false, 53},
      {"expired", kLoginPasswordExpired, false, 0},
      {"user id", kLoginWithUserId, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both passwords are set afresh for each row, because the buffers outlive a loop pass and
    // would leak into the next row.
    login.currentPassword = c.bothPasswords ? "old" : nullptr;
    strcpy(newPassword, c.bothPasswords ? "new" : "");
    EXPECT_EQ(diLoginCallback(c.request, &login), c.rc);
  }
  EXPECT_TRUE(noVerbSent());
}

TEST_F(LoginRelay, OnlyALoopbackGuiIsAsked) {
  EXPECT_EQ(diPeerIsLoopback(agentSess), 1);
  EXPECT_EQ(diPeerIsLoopback(serverSess), 0);  // no connection
  EXPECT_EQ(diPeerIsLoopback(nullptr), 0);
}

}  // namespace
