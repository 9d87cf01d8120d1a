// The password and the events of the client API library against vltserver:
// a change refused to a process that may not write the password file, a
// change after a start that found the password expired, the stored password
// out of the test user's reach; events of every severity as the server's
// function map asks for them, the longest message, and the client's own log.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/core/temp_dir_test_support.h"
#include "common/options/client_options.h"
#include "common/platform/privilege_test_support.h"
#include "libraries/api/api_constants.h"
#include "libraries/api/vltapi.h"
#include "tests/e2e/api_vltserver_test_support.h"

namespace {

using api_e2e::ApiSessionCase;
using api_e2e::multiThreadedSetUp;
using api_e2e::Start;

// The function map of the server without numbered event messages (bit 10)
// and without the try-and-buy severity (bit 19); the rest is the default.
constexpr char kMapWithoutNumberedEvents[] = "F75BBF6EF680";
constexpr char kMapWithoutTryBuy[] = "F77BAF6EF680";

class ApiPasswordCase : public ApiSessionCase {
 protected:
  // The test user, with the library's logs handed to it and the crypto
  // library copied where it can load it; skips where that cannot be.
  bool prepareTestUser(platform_test::TestUser* user) {
    *user = platform_test::testUser();
    const std::string why = platform_test::privilegeSkipReason(root.path());
    if (!why.empty()) {
      skipReason = why;
      return false;
    }
    for (const auto& entry : std::filesystem::directory_iterator(logDir))
      EXPECT_EQ(chown(entry.path().c_str(), user->uid, user->gid), 0);
    EXPECT_EQ(chown(logDir.c_str(), user->uid, user->gid), 0);
    userLibDir = root.path() + "/user-lib";
    EXPECT_TRUE(mkdir(userLibDir.c_str(), platform_test::kTestUserDirMode) == 0 || errno == EEXIST);
    EXPECT_EQ(chmod(userLibDir.c_str(), platform_test::kTestUserDirMode), 0);
    EXPECT_FALSE(platform_test::copyForTestUser(std::string(VLT_BIN_DIR) + "/zcx/zcxlib/libzcxlib.so",
                                                userLibDir, "zcx/zcxlib/libzcxlib.so")
                     .empty());
    return !HasFailure();
  }
  std::string skipReason;
  std::string userLibDir;
};

// As the test user: the process's own start, and the change it may not make.
TEST_F(ApiPasswordCase, AProcessThatMayNotWriteThePasswordFileCannotChangeIt) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  platform_test::TestUser user;
  if (!prepareTestUser(&user)) {
    if (!skipReason.empty()) GTEST_SKIP() << skipReason;
    return;
  }
  const std::string libDir = userLibDir;
  expectChild([user, libDir] {
    CHILD_CHECK(platform_test::becomeUser(user.uid, user.gid), 1);
    setenv("LD_LIBRARY_PATH", libDir.c_str(), 1);
    CHILD_CHECK(multiThreadedSetUp() == 0, 2);
    Start s;
    int16_t rc = s.run();
    if (rc != 0) return 100 + rc % 100;
    CHILD_CHECK(kvdChangePW(s.handle, "SECRET1", "SECRET2") == 2300, 3);
    CHILD_CHECK(vltChangePW(s.handle, "SECRET1", "SECRET2") == 2300, 4);
    CHILD_CHECK(kvdTerminate(s.handle) == 0, 5);
    return 0;
  });
  // The server's password is the one it was.
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s("SECRET1");
    CHILD_CHECK(s.run() == 0, 2);
    CHILD_CHECK(kvdTerminate(s.handle) == 0, 3);
    return 0;
  });
}

TEST_F(ApiPasswordCase, AChangeAfterAStartWithAnExpiredPasswordMakesTheHandleUsable) {
  std::string output;
  ASSERT_EQ(vltc_test::runVltserver({"set-password", "--data-dir", dataDir, "ALPHA", "--password-file", "-",
                                     "--expired"},
                                    "SECRET1\n", &output),
            0)
      << output;
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(s.run() == 52, 2);
    int16_t rc = kvdChangePW(s.handle, "SECRET1", "SECRET2");
    if (rc != 0) return 100 + rc % 100;
    // The file-space table and the policy came with the change.
    kvdRegFSData reg{};
    reg.stVersion = 1;
    reg.fsName = "/apifs";
    reg.fsType = "APP";
    CHILD_CHECK(kvdRegisterFS(s.handle, &reg) == 0, 3);
    kvdObjName n = api_e2e::nameOf("/d", "/f");
    CHILD_CHECK(kvdBeginTxn(s.handle) == 0, 4);
    rc = api_e2e::sendOne(s.handle, n);
    if (rc != 0) return 120 + rc % 60;
    uint16_t reason = 0;
    CHILD_CHECK(kvdEndTxn(s.handle, 1, &reason) == 0, 5);
    CHILD_CHECK(kvdTerminate(s.handle) == 0, 6);
    Start changed("SECRET2");
    CHILD_CHECK(changed.run() == 0, 7);
    CHILD_CHECK(kvdTerminate(changed.handle) == 0, 8);
    return 0;
  });
}

// vltGetPassword needs no set-up and no server: root's stored password is
// read back, the test user reads neither it nor another node's, and the
// output is cleared each time.
TEST_F(ApiPasswordCase, TheStoredPasswordIsRootsAlone) {
  platform_test::TestUser user;
  if (!prepareTestUser(&user)) {
    if (!skipReason.empty()) GTEST_SKIP() << skipReason;
    return;
  }
  core_test::TempDir passwordDir{platform_test::kTestUserDirMode};
  const std::string dir = passwordDir.path();
  const unsigned char key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  auto withPasswordDir = [dir](const std::function<int()>& body) {
    clientOptions options{CLAPI};
    snprintf(options.passwordDir, sizeof options.passwordDir, "%s", dir.c_str());
    optionsP = &options;
    int rc = body();
    optionsP = nullptr;
    return rc;
  };
  expectChild([&] {
    return withPasswordDir([&] {
      CHILD_CHECK(vltSetPassword("ALPHA", "LOCAL", key, "SECRET9") == 1, 1);
      char password[65];
      memset(password, 'x', sizeof password);
      CHILD_CHECK(vltGetPassword("ALPHA", "LOCAL", key, password) == 1, 2);
      CHILD_CHECK(strcmp(password, "SECRET9") == 0, 3);
      return 0;
    });
  });
  expectChild([&] {
    CHILD_CHECK(platform_test::becomeUser(user.uid, user.gid), 1);
    return withPasswordDir([&] {
      for (const char* node : {"ALPHA", "BETA"}) {
        char password[65];
        memset(password, 'x', sizeof password);
        CHILD_CHECK(vltGetPassword(node, "LOCAL", key, password) == 0, 2);
        CHILD_CHECK(std::string(password, sizeof password) == std::string(sizeof password, '\0'), 3);
      }
      CHILD_CHECK(vltSetPassword("ALPHA", "LOCAL", key, "OTHER") == 0, 4);
      return 0;
    });
  });
  // Root still reads its own.
  expectChild([&] {
    return withPasswordDir([&] {
      char password[65] = {};
      CHILD_CHECK(vltGetPassword("ALPHA", "LOCAL", key, password) == 1, 1);
      CHILD_CHECK(strcmp(password, "SECRET9") == 0, 2);
      return 0;
    });
  });
}

// ---- events ---------------------------------------------------------------------

// One event of version 2 with the licence fields filled: its code.
int16_t logEvent(vltHandle_t h, uint16_t version, uint32_t severity, const char* id,
                 const std::string& text, uint32_t flags = VLT_LOG_SERVER) {
  kvdLogExIn_t in{};
  in.stVersion = version;
  in.severity = severity;
  snprintf(in.appmsgID, sizeof in.appmsgID, "%s", id);
  in.logFlags = flags;
  in.message = text.c_str();
  snprintf(in.appName, sizeof in.appName, "APPNAME%u", severity);
  snprintf(in.osPlatform, sizeof in.osPlatform, "PLATFORM%u", severity);
  snprintf(in.appVersion, sizeof in.appVersion, "V%u.0", severity);
  kvdLogExOut_t out{};
  return kvdLogEventEx(h, &in, &out);
}

// The text of every event the server keeps under the number.
std::vector<std::string> eventTexts(const std::string& dataDir, int number) {
  std::string events;
  EXPECT_EQ(vltc_test::runVltserver({"list-events", "--data-dir", dataDir}, "", &events), 0);
  std::vector<std::string> texts;
  const std::string key = "event=" + std::to_string(number) + " ";
  for (size_t at = events.find(key); at != std::string::npos; at = events.find(key, at + 1)) {
    size_t text = events.find("text=", at);
    size_t end = events.find('\n', at);
    if (text != std::string::npos && text < end) texts.push_back(events.substr(text + 5, end - text - 5));
  }
  return texts;
}

bool anyHolds(const std::vector<std::string>& texts, const std::string& part) {
  for (const std::string& t : texts)
    if (t.find(part) != std::string::npos) return true;
  return false;
}

TEST_F(ApiSessionCase, LicenceEventsCarryTheApplicationsNamePlatformAndVersion) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  const std::string longest(VLT_EVENT_MSG_MAX, 'm');
  expectChild([longest] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(s.run() == 0, 2);
    for (uint32_t severity : {VLT_SEV_LICENSE, VLT_SEV_TRYBUY}) {
      int16_t rc = logEvent(s.handle, 2, severity, "LIC", "not sent");
      if (rc != 0) return 100 + rc % 100;
    }
    // A version-1 record has no licence fields.
    CHILD_CHECK(logEvent(s.handle, 1, VLT_SEV_LICENSE, "LIC", "old") == 2065, 3);
    CHILD_CHECK(logEvent(s.handle, 2, VLT_SEV_INFO, "LONG", longest) == 0, 4);
    CHILD_CHECK(logEvent(s.handle, 2, VLT_SEV_INFO, "LONG", longest + "m") == 2120, 5);
    CHILD_CHECK(kvdTerminate(s.handle) == 0, 6);
    return 0;
  });
  for (uint32_t severity : {4u, 5u}) {
    SCOPED_TRACE(severity);
    const std::vector<std::string> texts = eventTexts(dataDir, 14991 + static_cast<int>(severity));
    ASSERT_EQ(texts.size(), 1u);
    const std::string s = std::to_string(severity);
    // list-events quotes the text the catalogue formed, its newline escaped.
    const std::string head = severity == 4 ? "VLM14995E " : "VLM14996S ";
    EXPECT_EQ(texts[0], "\"" + head + "APPNAME" + s + " PLATFORM" + s + " V" + s + ".0\\x0A\"");
  }
  const std::vector<std::string> info = eventTexts(dataDir, 14991);
  ASSERT_EQ(info.size(), 1u) << "only the message that fits is sent";
  EXPECT_NE(info[0].find("LONG " + longest), std::string::npos) << info[0];
}

TEST_F(ApiSessionCase, AServerWithoutNumberedEventsGetsTheFreeTextForm) {
  ASSERT_NO_FATAL_FAILURE(startServer({"--funcmap", kMapWithoutNumberedEvents}));
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(s.run() == 0, 2);
    CHILD_CHECK(logEvent(s.handle, 2, VLT_SEV_WARNING, "APP0003", "a warning") == 0, 3);
    CHILD_CHECK(logEvent(s.handle, 2, VLT_SEV_LICENSE, "LIC", "licence") == 0, 4);
    CHILD_CHECK(logEvent(s.handle, 2, VLT_SEV_TRYBUY, "TRY", "try and buy") == 0, 5);
    // A version-1 licence record is no fault without numbered events.
    CHILD_CHECK(logEvent(s.handle, 1, VLT_SEV_LICENSE, "OLD", "old record") == 0, 6);
    CHILD_CHECK(kvdTerminate(s.handle) == 0, 7);
    return 0;
  });
  for (int number = 14991; number <= 14996; ++number)
    EXPECT_TRUE(eventTexts(dataDir, number).empty()) << number;
  const std::vector<std::string> texts = eventTexts(dataDir, 14990);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_TRUE(anyHolds(texts, " APP0003 a warning")) << texts[0];
  EXPECT_TRUE(anyHolds(texts, "APPNAME4 PLATFORM4 V4.0"));
  EXPECT_TRUE(anyHolds(texts, " TRY try and buy")) << "severity 5 takes the plain form";
  EXPECT_TRUE(anyHolds(texts, " OLD old record"));
}

TEST_F(ApiSessionCase, ATryAndBuyEventIsNotSentToAServerWithoutIt) {
  ASSERT_NO_FATAL_FAILURE(startServer({"--funcmap", kMapWithoutTryBuy}));
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(s.run() == 0, 2);
    CHILD_CHECK(logEvent(s.handle, 2, VLT_SEV_TRYBUY, "TRY", "try and buy") == 0, 3);
    CHILD_CHECK(logEvent(s.handle, 2, VLT_SEV_LICENSE, "LIC", "licence") == 0, 4);
    CHILD_CHECK(kvdTerminate(s.handle) == 0, 5);
    return 0;
  });
  EXPECT_TRUE(eventTexts(dataDir, 14996).empty());
  EXPECT_EQ(eventTexts(dataDir, 14995).size(), 1u);
}

// The client's own log without a handle: after the set-up only, and never
// through a session.
TEST_F(ApiSessionCase, AClientLogEventWithoutAHandleGoesToTheErrorLog) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(logEvent(0, 2, VLT_SEV_INFO, "CLI", "before the set-up", VLT_LOG_CLIENT) == 2041, 1);
    CHILD_CHECK(multiThreadedSetUp() == 0, 2);
    CHILD_CHECK(logEvent(0, 2, VLT_SEV_INFO, "CLI", "only the client's log", VLT_LOG_CLIENT) == 0, 3);
    CHILD_CHECK(kvdCleanUp(1) == 0, 4);
    return 0;
  });
  const std::string log = errorLog();
  EXPECT_NE(log.find("VLM14990I only the client's log"), std::string::npos) << log;
  EXPECT_EQ(log.find("before the set-up"), std::string::npos) << log;
  std::string events;
  ASSERT_EQ(vltc_test::runVltserver({"list-events", "--data-dir", dataDir}, "", &events), 0);
  EXPECT_EQ(events.find("client's log"), std::string::npos) << events;
  EXPECT_EQ(api_test::readAll(dataDir + "/vltserver.log").find("signed on"), std::string::npos)
      << "no session was opened";
}

}  // namespace
