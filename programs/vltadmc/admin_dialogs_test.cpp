// The sign-on dialogues, each in a child of its own with standard input fed
// from a pipe (the password reads take it as the terminal's line).
#include "programs/vltadmc/admin_dialogs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/messages/trace_classes.h"

namespace {

void feedStdin(const std::string& text) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(p[1]);
  dup2(p[0], 0);
  close(p[0]);
  clearerr(stdin);
}

// Standard error into a temporary file from here on; the text written so far.
struct StderrCapture {
  FILE* file = tmpfile();
  StderrCapture() {
    fflush(stderr);
    dup2(fileno(file), 2);
  }
  int count(const std::string& fragment) {
    fflush(stderr);
    std::string text;
    rewind(file);
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    int found = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++found;
    return found;
  }
};

void initMessages() {
  messages_test::clearLocaleEnvironment();
  messages_test::captured().clear();
  nlsObject_t* obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
  ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
}

TEST(AdminDialogs, NameIsUpperCasedAndAnEmptyOneRefused) {
  messages_test::inFreshProcess([] {
    initMessages();
    feedStdin("admin1\n\n");
    char name[65] = "";
    EXPECT_EQ(DoLoginDialog(name, sizeof name), 0);
    EXPECT_STREQ(name, "ADMIN1");
    EXPECT_EQ(DoLoginDialog(name, sizeof name), 0);  // already known: not asked
    name[0] = '\0';
    EXPECT_EQ(DoLoginDialog(name, sizeof name), 940);
  });
}

TEST(AdminDialogs, NewPasswordTakesThreeAttempts) {
  messages_test::inFreshProcess([] {
    initMessages();
    TEST_ENABLE_SCRIPT_INPUT.on = 1;
    StderrCapture err;
    feedStdin("a\nb\nc\nd\ne\nf\n");
    char fresh[65];
    EXPECT_EQ(GetNewPassword(fresh, sizeof fresh, 11345), -1);
    EXPECT_EQ(err.count("do not match"), 3);
    EXPECT_EQ(fresh[0], '\0');  // nothing of a refused entry stays

    // An empty pair counts as a failed attempt; a matching pair is taken.
    feedStdin("\n\nnew1\nnew1\n");
    EXPECT_EQ(GetNewPassword(fresh, sizeof fresh, 11345), 0);
    EXPECT_STREQ(fresh, "NEW1");
    EXPECT_EQ(err.count("cannot be empty"), 1);

    // The expired-password dialogue: the current one, then a new one twice.
    feedStdin("old\nnext\nnext\n");
    char old[65] = "", next[65] = "";
    EXPECT_EQ(DoPasswordExpDialog("ADMIN", old, next, sizeof old), 0);
    EXPECT_STREQ(old, "OLD");
    EXPECT_STREQ(next, "NEXT");
    // Both known: no dialogue at all.
    EXPECT_EQ(DoNewPassword("ADMIN", old, next, sizeof old), 0);
  });
}

TEST(AdminDialogs, NoTerminalRefusesThePassword) {
  messages_test::inFreshProcess([] {
    initMessages();
    ASSERT_NE(setsid(), -1);  // no controlling terminal from here on
    FILE* null = freopen("/dev/null", "r", stdin);
    ASSERT_NE(null, nullptr);
    char password[65] = "kept";
    EXPECT_EQ(DoPassword("ADMIN", password, sizeof password), 137);
    // An empty answer where a prompt is possible is refused the same way.
    TEST_ENABLE_SCRIPT_INPUT.on = 1;
    feedStdin("\n");
    EXPECT_EQ(DoPassword("ADMIN", password, sizeof password), 137);
  });
}

}  // namespace
