// The sign-on dialogs against scripted standard input (passwords come from
// standard input under TEST_ENABLE_SCRIPT_INPUT), the real catalogue, and
// standard error caught in a file. Each case runs in a child process.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/return_code.h"
#include "common/core/temp_dir_test_support.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/console_case_test_support.h"
#include "programs/vltc/cli/login_dialogs.h"

namespace {

using messages_test::captured;
using messages_test::countCaptured;

int promptAllowed() { return 1; }
int promptRefused() { return 0; }

using ErrorCapture = cli_test::StreamCapture;

// Resumes one character after each hit, so overlapping matches would count as well.
int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Common setup for the dialog cases. start changes process-wide state such as the prompt seam and
// the script switch, so it is called inside the child, where the changes end with the process.
class DialogCase : public cli_test::ConsoleCase {
 protected:
  // In the child: the catalogue, the input and the seams.
  void start(const std::string& input, int (*prompt)(void) = promptAllowed) {
    startConsole(input);
    // Starts from a clean return code, so that a level seen later comes from the messages of the
    // case itself.
    GlobalRC::Instance()->clearAllRC();
    TEST_ENABLE_SCRIPT_INPUT.on = 1;
    cli::canPromptSeam = prompt;
  }
  // A process without a terminal to read a secret from (no scripted input).
  static void noTerminal() {
    // Must follow start, which turns scripted input on.
    TEST_ENABLE_SCRIPT_INPUT.on = 0;
    // A new session has no controlling terminal, so the password reader finds none to open and
    // fails, which is how the 173 rows are produced.
    setsid();
  }
};

// Compares the two node name requests on a filled and on an empty buffer: the sign-on request
// shows a set name and asks for a missing one.
TEST_F(DialogCase, NodeNameRequestsShowOrAskAsTheirCodeSays) {
  messages_test::inFreshProcess([&] {
    start("mynode\n");
    ErrorCapture errors(2);
    char node[65] = "SETNODE";
    loginStruct_t login{};
    login.nodeBuffer = node;
    login.nodeCapacity = sizeof node;
    EXPECT_EQ(vltcLoginCallback(kLoginLogIn, &login), 0);
    EXPECT_EQ(countCaptured("SETNODE"), 1);
    EXPECT_EQ(vltcLoginCallback(kLoginAgain, &login), 0);
    EXPECT_EQ(countCaptured("SETNODE"), 1);  // request 10 shows nothing
    // Emptying the buffer is what makes the dialog ask; the scripted line is still unread, since
    // neither earlier call touched the input.
    node[0] = '\0';
    EXPECT_EQ(vltcLoginCallback(kLoginLogIn, &login), 0);
    EXPECT_STREQ(node, "MYNODE");
    EXPECT_EQ(count(errors.text(), "Node name: "), 1);
    // A number the callback has no case for must be answered with 0 as well.
    EXPECT_EQ(vltcLoginCallback(14, &login), 0);
    EXPECT_EQ(vltcLoginCallback(0, &login), 0);
  });
}

// The 9-byte buffer keeps 8 of the 100 letters. If the other 92 were not drained, the second read
// would return more of them instead of NEXT.
TEST_F(DialogCase, NameReadsStopAtTheBufferAndDropTheRestOfTheLine) {
  messages_test::inFreshProcess([&] {
    start(std::string(100, 'a') + "\nnext\n");
    char node[9] = "";
    loginStruct_t login{};
    login.nodeBuffer = node;
    login.nodeCapacity = sizeof node;
    EXPECT_EQ(DoLoginDialogPI(&login), 0);
    EXPECT_STREQ(node, "AAAAAAAA");
    node[0] = '\0';
    EXPECT_EQ(DoLoginDialogPI(&login), 0);
    EXPECT_STREQ(node, "NEXT");
    node[0] = '\0';
    EXPECT_EQ(DoLoginDialogPI(&login), 0);  // end of input: empty, still 0
    EXPECT_STREQ(node, "");
  });
}

TEST_F(DialogCase, UserIdIsAskedOnlyWhenAFlagAsks) {
  messages_test::inFreshProcess([&] {
    start("admin\nnasuser\n");
    ErrorCapture errors(2);
    // The node is already named, so the combined request does not spend a scripted line on it.
    char node[65] = "NODEA", user[65] = "", pswd[65] = "";
    loginStruct_t login{};
    login.nodeBuffer = node;
    login.nodeCapacity = sizeof node;
    login.userIdBuffer = user;
    login.userIdCapacity = sizeof user;
    login.passwordBuffer = pswd;
    login.passwordCapacity = sizeof pswd;
    // With both flags at 0 no user id is asked, and the line admin remains for the call below.
    EXPECT_EQ(vltcLoginCallback(kLoginWithUserId, &login), 0);
    EXPECT_EQ(count(errors.text(), "VLM11221"), 0);
    EXPECT_STREQ(user, "");
    login.userIdFlag = 1;
    EXPECT_EQ(vltcLoginCallback(kLoginWithUserId, &login), 0);
    EXPECT_EQ(count(errors.text(), "Enter the user id for node NODEA"), 1);
    EXPECT_STREQ(user, "ADMIN");
    // Needed because the NAS dialog, too, leaves a filled buffer alone; ADMIN would otherwise
    // stay.
    user[0] = '\0';
    login.name = "NASBOX";
    EXPECT_EQ(vltcLoginCallback(kLoginNasUserId, &login), 0);
    EXPECT_EQ(count(errors.text(), "NAS node NASBOX of node NODEA (NODEA)"), 1);
    EXPECT_STREQ(user, "NASUSER");
  });
}

// Each row gives the typed text, whether prompting is allowed and which prompt is wanted, then the
// expected code, buffer and message. The empty line and the refused prompt both give 137 and are
// told apart by their messages.
TEST_F(DialogCase, PasswordIsUpperCasedAndFailuresHaveTheirCodes) {
  struct Row {
    const char* input;
    int (*prompt)(void);
    int admin;
    int rc;
    const char* password;
    const char* message;
  };
  const std::vector<Row> rows = {
      {"secret\n", promptAllowed, 0, 0, "SECRET", "Password for NODEA"},
      {"secret\n", promptAllowed, 1, 0, "SECRET", "Administrator password for NODEA"},
      {"\n", promptAllowed, 0, 137, "", "Password for NODEA"},
      {"secret\n", promptRefused, 0, 137, "", "VLM2050E"},
      {"", promptAllowed, 0, 173, "", "VLM1839E"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    messages_test::inFreshProcess([&] {
      start(row.input, row.prompt);
      // The row expecting a failed read needs both sources gone, the script and the terminal.
      if (row.rc == 173) noTerminal();
      ErrorCapture errors(2);
      char pswd[65] = "";
      int rc = DoPassword("NODEA", pswd, sizeof pswd, row.admin);
      EXPECT_EQ(rc, row.rc);
      EXPECT_STREQ(pswd, row.password);
      // Prompts arrive on standard error, while messages sent by nlprintf are taken from the
      // captured list, so the two are joined before the search.
      std::string all = errors.text();
      for (const auto& c : captured()) all += c.text;
      EXPECT_NE(all.find(row.message), std::string::npos) << all;
      // Neither the typed form nor the upper-cased one may show up in any output.
      EXPECT_EQ(all.find("secret"), std::string::npos);
      EXPECT_EQ(all.find("SECRET"), std::string::npos);
    });
  }
}

// Checks how many rounds are allowed and which message each failed round gives. The third failure
// prints VLM3015E in place of the mismatch or empty message, so those counts stop at 2 even when
// all three rounds fail.
TEST_F(DialogCase, NewPasswordConfirmationGetsThreeTries) {
  struct Row {
    const char* input;
    int rc;
    const char* password;
    int mismatches;
    int empties;
  };
  // Every round takes two lines. In the fourth row, four empty lines make two failed rounds, and
  // new1 twice then succeeds on the last try.
  const std::vector<Row> rows = {
      {"new1\nnew1\n", 0, "NEW1", 0, 0},
      {"new1\nbad\nnew1\nbad\nnew1\nnew1\n", 0, "NEW1", 2, 0},
      {"new1\nbad\nnew1\nbad\nnew1\nbad\n", -1, "", 2, 0},
      {"\n\n\n\nnew1\nnew1\n", 0, "NEW1", 0, 2},
      {"\n\n\n\n\n\n", -1, "", 0, 2},
      {"new1\n", 173, "", 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    messages_test::inFreshProcess([&] {
      start(row.input);
      // Scripted input is off for this row, so its line new1 is never used and the first read
      // already fails.
      if (row.rc == 173) noTerminal();
      ErrorCapture errors(2);
      char pswd[65] = "";
      EXPECT_EQ(GetNewPassword(pswd, sizeof pswd, 11345), row.rc);
      EXPECT_STREQ(pswd, row.password);
      std::string text = errors.text();
      EXPECT_EQ(count(text, "VLM11311E"), row.mismatches);
      EXPECT_EQ(count(text, "VLM1051E"), row.empties);
      EXPECT_EQ(count(text, "VLM3015E"), row.rc == -1 ? 1 : 0);
      EXPECT_EQ(text.find("NEW1"), std::string::npos);
    });
  }
  // A refused prompt ends before any read: the message appears once and the two scripted lines
  // stay unread.
  messages_test::inFreshProcess([&] {
    start("new1\nnew1\n", promptRefused);
    char pswd[65] = "";
    EXPECT_EQ(GetNewPassword(pswd, sizeof pswd, 11345), 137);
    EXPECT_EQ(countCaptured("VLM2050E"), 1);
  });
}

// The lines are used in order: old as the current password, then fresh and its confirmation.
TEST_F(DialogCase, ExpiredAndChangedPasswordDialogs) {
  messages_test::inFreshProcess([&] {
    start("old\nfresh\nfresh\n");
    clientOptions options;
    optionsP = &options;
    options.passwordAccess = 1;
    snprintf(options.serverName, sizeof options.serverName, "%s", "SRV1");
    ErrorCapture errors(2);
    char current[65] = "", fresh[65] = "";
    loginStruct_t login{};
    login.name = "NODEA";
    login.currentPassword = current;
    login.newPasswordBuffer = fresh;
    // One less than the arrays hold; the dialog uses this size for the current password as well as
    // for the new one.
    login.newPasswordCapacity = 64;
    EXPECT_EQ(vltcLoginCallback(kLoginPasswordExpired, &login), 0);
    EXPECT_STREQ(current, "OLD");
    EXPECT_STREQ(fresh, "FRESH");
    std::string text = errors.text();
    EXPECT_EQ(count(text, "VLM11344I"), 1);
    EXPECT_EQ(count(text, "server SRV1"), 1);
    // Both passwords given: nothing is asked.
    EXPECT_EQ(vltcLoginCallback(kLoginChangePassword, &login), 0);
    // The captured text keeps growing over both calls, so a count still at 1 shows that the second
    // one asked nothing.
    EXPECT_EQ(count(errors.text(), "Enter the new password: "), 1);
    // Cleared before options goes out of scope, so the global does not point at a dead object.
    optionsP = nullptr;
  });
}

TEST_F(DialogCase, OpenRegistrationKeepsTheContactAsTyped) {
  messages_test::inFreshProcess([&] {
    // The password is given twice for its confirmation; the blanks around the contact are there to
    // show that they survive.
    start("pw\npw\n  Jane Doe, Room 5  \n");
    ErrorCapture errors(2);
    // The contact array needs all 256 bytes, although the capacity set below says 255.
    char pswd[65] = "", contact[256] = "";
    loginStruct_t login{};
    login.name = "NEWNODE";
    login.passwordBuffer = pswd;
    login.passwordCapacity = 64;
    login.contactBuffer = contact;
    login.contactCapacity = 255;
    EXPECT_EQ(vltcLoginCallback(kLoginOpenRegistration, &login), 0);
    EXPECT_STREQ(pswd, "PW");
    EXPECT_STREQ(contact, "  Jane Doe, Room 5  ");
    EXPECT_EQ(count(errors.text(), "Registering node NEWNODE"), 1);
  });
}

TEST_F(DialogCase, NoticesAndProxyResults) {
  struct Row {
    uint16_t code;
    const char* messages;  // the identifiers expected on standard error
  };
  // The last four rows are codes without a notice, and their empty lists demand complete silence.
  // The row for code 10 relies on prompting being allowed, which is the default of start.
  const std::vector<Row> rows = {
      {1, "VLM1801E VLM1507E"}, {2, "VLM1801E"}, {4, "VLM3014E"},  {5, "VLM11313I"},
      {6, "VLM1144I"},          {10, "VLM1051E"}, {11, "VLM1502E"}, {12, "VLM1503E"},
      {13, "VLM1507E"},         {14, "VLM1834E"}, {15, "VLM1262E"}, {16, "VLM9201W"},
      {0, ""},                  {3, ""},          {7, ""},          {99, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    messages_test::inFreshProcess([&] {
      start("");
      ErrorCapture errors(2);
      loginStruct_t login{};
      login.name = "FILE";
      login.statusCode = row.code;
      EXPECT_EQ(vltcLoginCallback(kLoginReportStatus, &login), 0);
      std::string text = errors.text();
      std::string expected = row.messages;
      int ids = 0;
      for (size_t at = 0; (at = expected.find("VLM", at)) != std::string::npos; ++at) {
        // For the last identifier find returns npos, and the oversized length makes substr run to
        // the end of the text.
        std::string id = expected.substr(at, expected.find(' ', at) - at);
        EXPECT_EQ(count(text, id), 1) << id;
        ++ids;
      }
      // Each expected identifier was found once above; comparing the total here rules out further
      // messages.
      EXPECT_EQ(count(text, "VLM"), ids) << text;
      if (row.code == 16) {
        EXPECT_GT(GlobalRC::Instance()->get(), 0);
      }
    });
  }
  messages_test::inFreshProcess([&] {
    start("");
    loginStruct_t login{};
    login.name = "OTHER";
    // proxyRc is still 0 from the initialisation, so this call takes the success message; the
    // value 5 set next selects the other one.
    EXPECT_EQ(vltcLoginCallback(kLoginProxyStatus, &login), 0);
    login.proxyRc = 5;
    EXPECT_EQ(vltcLoginCallback(kLoginProxyStatus, &login), 0);
    EXPECT_EQ(countCaptured("VLM1833I"), 1);
    EXPECT_EQ(countCaptured("VLM2031E"), 1);
  });
}

TEST_F(DialogCase, SignOnSummaryFollowsTheShowFlagAndCompression) {
  struct Row {
    int show;
    uint8_t compression;
    int lines;
    int on;
    int off;
  };
  // The full summary has six lines, one of them for compression. Value 3 has no such line and
  // leaves five, and with the flag off nothing is shown, whatever the compression.
  for (const Row& row : std::vector<Row>{{0, 1, 0, 0, 0}, {1, 1, 6, 1, 0}, {1, 2, 6, 0, 1},
                                         {1, 3, 5, 0, 0}}) {
    messages_test::inFreshProcess([&] {
      start("");
      loginStruct_t login{};
      login.connected = row.show;
      login.serverName = "SRV";
      login.serverType = "Linux";
      login.compression = row.compression;
      EXPECT_EQ(vltcLoginCallback(kLoginConnected, &login), 0);
      // The shortened identifier matches the summary messages 11109 to 11115 together.
      EXPECT_EQ(countCaptured("VLM111"), row.lines);
      EXPECT_EQ(countCaptured("VLM11114I"), row.on);
      EXPECT_EQ(countCaptured("VLM11115I"), row.off);
    });
  }
}

TEST_F(DialogCase, AdministratorPromptUsesTheNodeNameForAnEmptyUserId) {
  messages_test::inFreshProcess([&] {
    // The first, empty line answers the user id prompt. The node name is not asked, because the
    // options already provide it.
    start("\nadminpw\n");
    clientOptions options;
    optionsP = &options;
    snprintf(options.nodeName, sizeof options.nodeName, "%s", "NODEA");
    ErrorCapture errors(2);
    Sess_o* sess = new_SessionObject(&options, 0);
    ASSERT_NE(sess, nullptr);
    int obtained = 0;
    EXPECT_EQ(clPromptForAdminUser(sess, &obtained), 0);
    EXPECT_EQ(obtained, 1);
    // The numbers 55, 54 and 57 are the session attributes that clPromptForAdminUser sets.
    EXPECT_EQ(sess->sessGetBool(55), 1);
    EXPECT_EQ(sess->sessGetUint8(54), 2);
    EXPECT_STREQ(sess->sessGetString(57), "NODEA");
    EXPECT_STREQ(sess->sessPasswordBuffer(), "ADMINPW");
    EXPECT_EQ(count(errors.text(), "Administrator password for NODEA"), 1);
    // Once obtained, nothing is asked again.
    EXPECT_EQ(clPromptForAdminUser(sess, &obtained), 0);
    EXPECT_EQ(count(errors.text(), "Administrator password"), 1);
    delete_SessionObject(sess);
    optionsP = nullptr;
  });
}

TEST_F(DialogCase, AnAdministratorPasswordThatCannotBeReadIsNotObtained) {
  messages_test::inFreshProcess([&] {
    start("\n");  // the user id, then the end of input at the password
    clientOptions options;
    optionsP = &options;
    snprintf(options.nodeName, sizeof options.nodeName, "%s", "NODEA");
    ErrorCapture errors(2);
    Sess_o* sess = new_SessionObject(&options, 0);
    ASSERT_NE(sess, nullptr);
    int obtained = 0;
    // Only failure is required here, not a particular code; what matters is that the flag stays 0
    // and a later call asks again.
    EXPECT_NE(clPromptForAdminUser(sess, &obtained), 0);
    EXPECT_EQ(obtained, 0);
    delete_SessionObject(sess);
    optionsP = nullptr;
  });
}

}  // namespace
