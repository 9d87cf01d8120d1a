// The environment table: quotes, unset variables, the privileged case, and
// the single-variable get and put.
#include "common/core/environment_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/messages/trace_test_support.h"

namespace {

class EnvironmentTest : public ::testing::Test {
 protected:
  void TearDown() override {
    euFreeEnvironment(nullptr);
    euSetPrivilegeCheck(nullptr);
    for (const char* name : {"VLT_CONFIG", "VLT_LOG", "VLT_DIR", "VLTI_DIR", "VLT_TEST_VAR"})
      unsetenv(name);
  }
};

TEST_F(EnvironmentTest, MatchingQuotesAreStrippedOthersKept) {
  const struct {
    const char* value;
    const char* expected;
  } cases[] = {
      {"\"/opt/my dir/vlt.opt\"", "/opt/my dir/vlt.opt"},
      {"'/single'", "/single"},
      {"'mixed\"", "'mixed\""},
      {"\"", ""},
      {"'", ""},
      {"\"\"", ""},
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& c : cases) {
    setenv("VLT_CONFIG", c.value, 1);
    euGetEnvironment(nullptr);
    ASSERT_NE(envVLT_CONFIG, nullptr) << c.value;
    EXPECT_STREQ(envVLT_CONFIG, c.expected) << c.value;
    EXPECT_STREQ(getenv("VLT_CONFIG"), c.value);  // the environment itself is unchanged
  }
}

TEST_F(EnvironmentTest, UnsetVariablesLeaveNullSlotsAndFreeingClearsThem) {
  unsetenv("VLT_LOG");
  setenv("VLTI_DIR", "/api", 1);
  euGetEnvironment(nullptr);
  EXPECT_EQ(envVLT_LOG, nullptr);
  EXPECT_STREQ(envVLTI_DIR, "/api");
  euFreeEnvironment(nullptr);
  EXPECT_EQ(envVLTI_DIR, nullptr);
}

TEST_F(EnvironmentTest, PrivilegedProcessIgnoresTheInstallationDirectory) {
  setenv("VLT_DIR", "/home/user/formats", 1);
  setenv("VLT_LOG", "/home/user/logs", 1);
  euGetEnvironment(nullptr);
  EXPECT_STREQ(envVLT_DIR, "/home/user/formats");  // the test runs with its real ids
  euSetPrivilegeCheck([] { return 1; });
  euGetEnvironment(nullptr);
  EXPECT_EQ(envVLT_DIR, nullptr);
  EXPECT_STREQ(envVLT_LOG, "/home/user/logs");
}

TEST_F(EnvironmentTest, ACallersOwnTable) {
  char* slot = nullptr;
  envVarEntry_t table[] = {{"VLT_TEST_VAR", &slot}, {"", nullptr}};
  setenv("VLT_TEST_VAR", "'quoted'", 1);
  euGetEnvironment(table);
  EXPECT_STREQ(slot, "quoted");
  euFreeEnvironment(table);
  EXPECT_EQ(slot, nullptr);
}

TEST_F(EnvironmentTest, GetNeedsRoomForTheTerminator) {
  setenv("VLT_TEST_VAR", "abcd", 1);
  char buf[8] = "stale";
  EXPECT_EQ(psGetEnvVariable("VLT_TEST_VAR", buf, 4), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(psGetEnvVariable("VLT_TEST_VAR", buf, 5), 1);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(psGetEnvVariable("VLT_UNSET_VAR", buf, 8), 0);
  EXPECT_STREQ(buf, "");
  strcpy(buf, "stale");
  EXPECT_EQ(psGetEnvVariable(nullptr, buf, 8), 0);
  EXPECT_EQ(psGetEnvVariable("", buf, 8), 0);
  EXPECT_EQ(psGetEnvVariable("VLT_TEST_VAR", buf, 0), 0);
  EXPECT_STREQ(buf, "stale");
}

TEST_F(EnvironmentTest, PutSetsTheProcessEnvironment) {
  EXPECT_EQ(psPutEnvVariable("VLT_TEST_VAR", "value"), 1);
  EXPECT_STREQ(getenv("VLT_TEST_VAR"), "value");
  EXPECT_EQ(psPutEnvVariable("VLT_TEST_VAR", nullptr), 1);
  EXPECT_STREQ(getenv("VLT_TEST_VAR"), "");
  EXPECT_EQ(psPutEnvVariable("", "x"), 0);
  EXPECT_EQ(psPutEnvVariable(nullptr, "x"), 0);
}

class EnvironmentTraceTest : public trace_test::TraceCase {};

TEST_F(EnvironmentTraceTest, ValuesAreTracedAndUnsetOnesAsNull) {
  traceToConsole();
  unsetenv("VLT_LOG");
  setenv("VLT_DIR", "/opt/x", 1);
  TR_CONFIG = 1;
  euGetEnvironment(nullptr);
  TR_CONFIG = 0;
  EXPECT_NE(
      trace_test::consoleText().find("vars[0].varName: VLT_LOG, vars[0].varValue: \"NULL\"\n"),
      std::string::npos)
      << trace_test::consoleText();
  EXPECT_NE(
      trace_test::consoleText().find("vars[1].varName: VLT_DIR, vars[1].varValue: \"/opt/x\"\n"),
      std::string::npos);
  euFreeEnvironment(nullptr);
  unsetenv("VLT_DIR");
}

}  // namespace
