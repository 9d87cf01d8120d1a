/*
 * Checks that the helper turns down each operation in the same way: one line of message 1184 on
 * standard error, a fixed return code and untouched outputs. The fixture starts the message system
 * on a copy of the real English catalogue, so the compared text is the one users get. Messages
 * that went through the callbacks instead would show up in captured(), which has to stay empty.
 */
#include "common/platform/rapidkeep_helper.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"

namespace {

using messages_test::captured;

// The real catalogue's text of message 1184 with its insert, once.
const std::string kNotice =
    "VLM1184E The function BACKUP RAPIDKEEP is not supported on this platform.\n";

class RapidkeepHelper : public ::testing::Test {
 protected:
  // captured() outlives a single test, so it is emptied here; entries left by an earlier test
  // would fail the empty() checks below. The ASSERTs end the set-up at the first failure, before a
  // null nls is used.
  void SetUp() override {
    messages_test::clearLocaleEnvironment();
    captured().clear();
    ASSERT_TRUE(messages_test::copyRealEnglish(install.path()));
    nlsObject_t* nls = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_NE(nls, nullptr);
    ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, install.path().c_str(), nullptr), 0);
  }
  void TearDown() override {
    nlterm();
    destroyNlsGlobalObject();
  }
  core_test::TempDir install;
};

TEST_F(RapidkeepHelper, InstanceGivesNoHelperAndMinusOne) {
  // Starts at 0 so that the -1 can have come from instance alone.
  int rc = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(psRapidkeepHlpr::instance(&rc), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(err, kNotice);
  EXPECT_TRUE(captured().empty());
  EXPECT_EQ(psRapidkeepHlpr::instance(nullptr), nullptr);
}

TEST_F(RapidkeepHelper, EveryOperationPrints1184OnceAndGives4321) {
  psRapidkeepHlpr helper;
  DString* names = nullptr;
  // A value that no operation has a reason to store: still finding 7 at the end shows that count
  // was not written.
  int count = 7;
  const std::vector<std::pair<const char*, std::function<int()>>> operations = {
      {"getHubLocations", [&] { return helper.getHubLocations(&names, &count); }},
      {"getHubRepositories", [&] { return helper.getHubRepositories(&names, &count, "hub"); }},
      {"getRapidkeepInformation",
       [&] { return helper.getRapidkeepInformation(nullptr, 13, &names, &count, "r", "p", "c"); }},
      {"createKvdScripts",
       [&] {
         return helper.createKvdScripts("a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", 1,
                                        "l", "m", "n", "o", "p", "q");
       }},
      {"executeRKMountVolume",
       [&] { return helper.executeRKMountVolume(nullptr, nullptr, "r", "p", "c", "v", 0, "/mnt"); }},
      {"getRapidkeepCredentials",
       [&] { return helper.getRapidkeepCredentials(nullptr, "srv", nullptr, nullptr, nullptr); }},
      {"disMountRkVolume(path)", [&] { return helper.disMountRkVolume("/mnt"); }},
      {"disMountRkVolume(entry, path)", [&] { return helper.disMountRkVolume(nullptr, "/mnt"); }},
      {"getStagingDirectory", [&] { return helper.getStagingDirectory(nullptr); }},
  };
  // The capture starts afresh for each call, so err holds the output of one operation. Comparing
  // the whole text catches a missing notice as well as a second one.
  for (const auto& [name, call] : operations) {
    testing::internal::CaptureStderr();
    int rc = call();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 4321) << name;
    EXPECT_EQ(err, kNotice) << name;
  }
  EXPECT_TRUE(captured().empty());
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(count, 7);
}

}  // namespace
