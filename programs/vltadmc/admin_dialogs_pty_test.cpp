// The sign-on dialogues on a real terminal: each case runs in a child whose
// controlling terminal is a pseudo-terminal (forkpty), and the test types at
// the prompts as a person would, waiting for each one (the password reads
// discard what was typed ahead of them).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/comm/logon.h"
#include "programs/vltadmc/admin_dialogs.h"
#include "programs/vltadmc/pty_test_support.h"

namespace {

using admin_test::PtyChild;

void initMessages() {
  messages_test::clearLocaleEnvironment();
  nlsObject_t* obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
  obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr);
}

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(AdminDialogsOnATerminal, NameIsUpperCasedAndAnEmptyOneEndsWith940) {
  PtyChild child([] {
    initMessages();
    char first[65] = "", second[65] = "";
    int a = DoLoginDialog(first, sizeof first);
    int b = DoLoginDialog(second, sizeof second);
    return std::to_string(a) + " " + first + " " + std::to_string(b);
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.expect("Enter the administrator ID:"));
  child.type("admin1\n");
  ASSERT_TRUE(child.expect("Enter the administrator ID:"));
  child.type("\n");
  EXPECT_EQ(child.result(), "0 ADMIN1 940") << child.screen;
}

TEST(AdminDialogsOnATerminal, PasswordIsReadWithoutEchoAndUpperCased) {
  PtyChild child([] {
    initMessages();
    char password[65] = "";
    int rc = DoPassword("ADMIN1", password, sizeof password);
    return std::to_string(rc) + " " + password;
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.expect("Enter the password:"));
  ASSERT_TRUE(child.typeSecret("secret7\n"));
  EXPECT_EQ(child.result(), "0 SECRET7") << child.screen;
  EXPECT_EQ(child.screen.find("secret7"), std::string::npos) << child.screen;
}

TEST(AdminDialogsOnATerminal, ThreeMismatchedNewPasswordsGiveMinusOne) {
  PtyChild child([] {
    initMessages();
    char fresh[65] = "";
    int rc = GetNewPassword(fresh, sizeof fresh, 11345);
    return std::to_string(rc) + " [" + fresh + "]";
  });
  ASSERT_TRUE(child.started());
  for (int attempt = 0; attempt < 3; ++attempt) {
    ASSERT_TRUE(child.expect("Enter the new password:")) << attempt << child.screen;
    ASSERT_TRUE(child.typeSecret("first" + std::to_string(attempt) + "\n"));
    ASSERT_TRUE(child.expect("Enter the new password again:")) << attempt << child.screen;
    ASSERT_TRUE(child.typeSecret("other\n"));
  }
  EXPECT_EQ(child.result(), "-1 []") << child.screen;
  EXPECT_EQ(count(child.screen, "do not match"), 3) << child.screen;
}

TEST(AdminDialogsOnATerminal, ExpiredPasswordAsksTheOldOneThenANewOneTwice) {
  PtyChild child([] {
    initMessages();
    char old[65] = "", fresh[65] = "";
    int rc = DoPasswordExpDialog("ADMIN1", old, fresh, sizeof old);
    return std::to_string(rc) + " " + old + " " + fresh;
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.expect("The password has expired."));
  ASSERT_TRUE(child.expect("Enter the password:"));
  ASSERT_TRUE(child.typeSecret("old1\n"));
  ASSERT_TRUE(child.expect("Enter the new password:"));
  ASSERT_TRUE(child.typeSecret("new2\n"));
  ASSERT_TRUE(child.expect("Enter the new password again:"));
  ASSERT_TRUE(child.typeSecret("new2\n"));
  EXPECT_EQ(child.result(), "0 OLD1 NEW2") << child.screen;
}

// The session layer's request 2 carries the current password read-only and
// no buffer for it: the typed one goes to the sink, the new one to its room.
TEST(AdminDialogsOnATerminal, ExpiredRequestOfTheSessionLayer) {
  PtyChild child([] {
    initMessages();
    static std::string sunk;
    admcSetPasswordSink([](const char* p) { sunk = p; });
    char fresh[65] = "";
    loginStruct_t login{};
    login.name = "ADMIN1";
    login.currentPassword = "OLDPW";
    login.newPasswordBuffer = fresh;
    login.newPasswordCapacity = 64;
    int rc = gsLoginCallback(static_cast<uint16_t>(2), &login);
    return std::to_string(rc) + " " + sunk + " " + fresh;
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.expect("Enter the password:"));
  ASSERT_TRUE(child.typeSecret("typed1\n"));
  ASSERT_TRUE(child.expect("Enter the new password:"));
  ASSERT_TRUE(child.typeSecret("new3\n"));
  ASSERT_TRUE(child.expect("Enter the new password again:"));
  ASSERT_TRUE(child.typeSecret("new3\n"));
  EXPECT_EQ(child.result(), "0 TYPED1 NEW3") << child.screen;
}

TEST(AdminDialogsOnATerminal, NoTerminalGives137) {
  // Not forkpty: a new session without a controlling terminal.
  messages_test::inFreshProcess([] {
    initMessages();
    ASSERT_NE(setsid(), -1);
    FILE* null = freopen("/dev/null", "r", stdin);
    ASSERT_NE(null, nullptr);
    char password[65] = "";
    EXPECT_EQ(DoPassword("ADMIN1", password, sizeof password), 137);
  });
}

}  // namespace
