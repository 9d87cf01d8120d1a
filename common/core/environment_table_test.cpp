// The environment table: quotes, unset variables, the privileged case, and
// the single-variable get and put.
#include "common/core/environment_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "common/messages/trace_test_support.h"

namespace {

class EnvironmentTest : public ::testing::Test {
 protected:
  // The slots, the privilege check and the variables are process-wide, so a test that left them
  // changed would alter the next one. Passing null frees dfltVarList only; a test with its own
  // table frees that itself. LANG is not in the list, so the test that changes it puts it back.
  void TearDown() override {
    euFreeEnvironment(nullptr);
    euSetPrivilegeCheck(nullptr);
    for (const char* name : {"VLT_CONFIG", "VLT_LOG", "VLT_DIR", "VLTI_DIR", "VLT_TEST_VAR"})
      unsetenv(name);
  }
};

// A value loses its quotes only when its first and last characters are the same quote. A lone
// quote is both first and last, so it becomes the empty string, while 'mixed" keeps both of its
// marks. A variable set to nothing gives an empty string, not a null slot.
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
  // The variable may be inherited from the shell that runs the tests, so it is removed first.
  unsetenv("VLT_LOG");
  setenv("VLTI_DIR", "/api", 1);
  euGetEnvironment(nullptr);
  EXPECT_EQ(envVLT_LOG, nullptr);
  EXPECT_STREQ(envVLTI_DIR, "/api");
  euFreeEnvironment(nullptr);
  EXPECT_EQ(envVLTI_DIR, nullptr);
}

TEST_F(EnvironmentTest, APrivilegedProcessTakesNoPathFromTheEnvironment) {
  // Every row of the table: whether a privileged process still reads it.
  const struct {
    const char* name;
    char** slot;
    bool namesAPath;
  } rows[] = {
      {"VLT_LOG", &envVLT_LOG, true},
      {"VLT_DIR", &envVLT_DIR, true},
      {"VLT_CONFIG", &envVLT_CONFIG, true},
      {"LANG", &envLANG, false},
      {"VLTI_LOG", &envVLTI_LOG, true},
      {"VLTI_DIR", &envVLTI_DIR, true},
      {"VLTI_CONFIG", &envVLTI_CONFIG, true},
      {"VLTODBC_CONFIG", &envODBC_CONFIG, true},
      {"VLTODBC_DIR", &envODBC_DIR, true},
      {"VLTODBC_LOG", &envODBC_LOG, true},
      {"VLTG_DIR", &envSAGUI, true},
      {"VLT_CDP", &envVLT_CDP, false},
  };
  int tableRows = 0;
  while (dfltVarList[tableRows].varName[0] != '\0') tableRows++;
  // A variable added to dfltVarList needs a row here too, with its choice of whether a privileged
  // process may read it; until then the counts differ and the test stops.
  ASSERT_EQ(tableRows, static_cast<int>(std::size(rows)));  // no row left out of the check

  // The value is copied into a string because the setenv calls below may invalidate the pointer
  // that getenv returned.
  const char* savedLang = getenv("LANG");
  std::string lang = savedLang != nullptr ? savedLang : "";
  // Each value contains its variable's own name, such as /home/user/VLT_LOG, so a slot filled from
  // the wrong variable is noticed.
  for (const auto& row : rows) setenv(row.name, (std::string("/home/user/") + row.name).c_str(), 1);
  // The unprivileged pass comes first and fills every slot. The privileged pass therefore shows
  // that old paths are reset to null, not just left unread.
  for (bool privileged : {false, true}) {
    euSetPrivilegeCheck(privileged ? +[] { return 1; } : +[] { return 0; });
    euGetEnvironment(nullptr);
    for (const auto& row : rows) {
      std::string expected = std::string("/home/user/") + row.name;
      if (privileged && row.namesAPath)
        EXPECT_EQ(*row.slot, nullptr) << row.name;
      else
        EXPECT_STREQ(*row.slot, expected.c_str()) << row.name << (privileged ? " privileged" : "");
    }
  }
  euFreeEnvironment(nullptr);
  for (const auto& row : rows) unsetenv(row.name);
  // If LANG was unset at the start, the loop above has already restored that state.
  if (savedLang != nullptr) setenv("LANG", lang.c_str(), 1);
}

TEST_F(EnvironmentTest, ACallersOwnTable) {
  char* slot = nullptr;
  // The row with the empty name ends the table; without it the walk would run past the array.
  envVarEntry_t table[] = {{"VLT_TEST_VAR", &slot}, {"", nullptr}};
  setenv("VLT_TEST_VAR", "'quoted'", 1);
  euGetEnvironment(table);
  EXPECT_STREQ(slot, "quoted");
  euFreeEnvironment(table);
  EXPECT_EQ(slot, nullptr);
}

// The value abcd takes 4 characters and a NUL, so size 4 is refused and empties the buffer, while
// size 5 succeeds.
TEST_F(EnvironmentTest, GetNeedsRoomForTheTerminator) {
  setenv("VLT_TEST_VAR", "abcd", 1);
  char buf[8] = "stale";
  EXPECT_EQ(psGetEnvVariable("VLT_TEST_VAR", buf, 4), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(psGetEnvVariable("VLT_TEST_VAR", buf, 5), 1);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(psGetEnvVariable("VLT_UNSET_VAR", buf, 8), 0);
  EXPECT_STREQ(buf, "");
  // The failed call above emptied the buffer, so it is refilled. The next three refusals must not
  // touch it, and the single check at the end covers them all.
  strcpy(buf, "stale");
  EXPECT_EQ(psGetEnvVariable(nullptr, buf, 8), 0);
  EXPECT_EQ(psGetEnvVariable("", buf, 8), 0);
  EXPECT_EQ(psGetEnvVariable("VLT_TEST_VAR", buf, 0), 0);
  EXPECT_STREQ(buf, "stale");
}

TEST_F(EnvironmentTest, PutSetsTheProcessEnvironment) {
  EXPECT_EQ(psPutEnvVariable("VLT_TEST_VAR", "value"), 1);
  EXPECT_STREQ(getenv("VLT_TEST_VAR"), "value");
  // A null value sets the variable to the empty string; it does not remove it.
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
  // The flag is on only during the call, so just the table fill is traced. The indexes in the
  // expected lines are positions in dfltVarList.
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
  // This fixture does not inherit the clean-up of EnvironmentTest, so the test does its own.
  euFreeEnvironment(nullptr);
  unsetenv("VLT_DIR");
}

}  // namespace
