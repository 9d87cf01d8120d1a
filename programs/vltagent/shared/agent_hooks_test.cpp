// The agent's start-up hooks: option arguments on the command line, the two
// overridden options and the option-error report file the GUI reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/comm/comm_test_support.h"
#include "common/core/anchor.h"
#include "common/core/common_startup.h"
#include "common/core/cstring.h"
#include "common/core/option_manager.h"
#include "common/core/temp_dir_test_support.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "programs/vltagent/agent_state.h"
#include "programs/vltagent/shared/agent_hooks.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

class AgentHooks : public comm_test::CatalogueCase {
 protected:
  void SetUp() override {
    comm_test::CatalogueCase::SetUp();
    if (HasFatalFailure()) return;
    savedAnchor = GAnchorP;
    GAnchorP = &anchor;
    mgr.optionsBlock = &options;
    anchor.store(1, &mgr);
    savedReport = jgTempFileName;
    jgTempFileName = nullptr;
  }
  void TearDown() override {
    if (jgTempFileName != nullptr) vltFree(jgTempFileName, __FILE__, __LINE__);
    jgTempFileName = savedReport;
    GAnchorP = savedAnchor;
    agent::isLibrary.store(0);
  }
  // argv with five fixed arguments before the option argument.
  int between(std::string& arg) {
    std::vector<char*> argv = {const_cast<char*>("vltagent"), const_cast<char*>("3"), const_cast<char*>("0"),
                               const_cast<char*>(""),         const_cast<char*>(""),  const_cast<char*>(""),
                               arg.data()};
    return diBetweenFiles(static_cast<int>(argv.size()), argv.data());
  }

  DccAnchor anchor;
  DccAnchor* savedAnchor = nullptr;
  Optmgr_t mgr{};
  clientOptions options;
  char* savedReport = nullptr;
  core_test::TempDir dir;
};

TEST_F(AgentHooks, OptionArguments) {
  struct Case {
    std::string arg;
    int rc;
  } cases[] = {
      {"-nod=x", -1},
      {"-nodename=x", -1},
      {"-NODENAME=x", -1},
      {std::string("-") + std::string(1278, 'a'), -1},  // 1279 characters
      {"nodash=1", -1},
      {"-optfile=", 0},
      {"-optfile=/elsewhere/vlt.opt", 0},
      {"-notanoption=1", 400},
      {"-notrace", 0},
  };
  for (Case& c : cases) {
    std::string arg = c.arg;
    EXPECT_EQ(between(arg), c.rc) << c.arg.substr(0, 20);
  }
}

TEST_F(AgentHooks, PasswordValueIsZeroedInTheArgumentInAnyCase) {
  traceToConsole();
  if (HasFatalFailure()) return;
  TR_GENERAL = 1;
  for (const char* given : {"-PassWord=secret", "-password=secret", "-PAS=secret"}) {
    SCOPED_TRACE(given);
    std::string arg = given;
    EXPECT_EQ(between(arg), 0);
    size_t eq = arg.find('=');
    EXPECT_EQ(arg.substr(eq + 1), std::string(6, '\0'));
    EXPECT_EQ(arg.substr(0, eq + 1), std::string(given).substr(0, eq + 1));
  }
  TR_GENERAL = 0;
  EXPECT_NE(trace_test::consoleText().find("   value: ****"), std::string::npos) << trace_test::consoleText();
  EXPECT_EQ(trace_test::consoleText().find("secret"), std::string::npos) << trace_test::consoleText();
}

TEST_F(AgentHooks, EmptyFirstArgumentProcessesNone) {
  std::vector<char*> argv = {const_cast<char*>("vltagent"), const_cast<char*>("3"), const_cast<char*>("0"),
                             const_cast<char*>(""),         const_cast<char*>(""),  const_cast<char*>(""),
                             const_cast<char*>(""),         const_cast<char*>("nodash")};
  EXPECT_EQ(diBetweenFiles(static_cast<int>(argv.size()), argv.data()), 0);
  EXPECT_EQ(diBetweenFiles(6, argv.data()), 0);
}

TEST_F(AgentHooks, ClusterNodeIsPreParsed) {
  std::string arg = "-clusternode=yes";
  EXPECT_EQ(between(arg), 0);
  EXPECT_EQ(options.preparsedClusterNode, 1);
}

TEST_F(AgentHooks, OverriddenOptions) {
  options.nfsTimeout = 30;
  options.passwordAccess = 0;
  agent::isLibrary.store(1);
  diOverrideOptions(&options);
  EXPECT_EQ(options.nfsTimeout, 0u);
  EXPECT_EQ(options.passwordAccess, 0);
  agent::isLibrary.store(0);
  diOverrideOptions(&options);
  EXPECT_EQ(options.passwordAccess, 1);
}

TEST_F(AgentHooks, ReportFileHoldsEachCodesKeyLines) {
  const std::string sep = "------\n";
  struct Case {
    int rc;
    std::string lines;
  } cases[] = {
      {102, "CLI_Terminate_No_Memory\n"},
      {148, "COM_Patt_Must_Begin_With_Dir\n"},
      {149, "COM_Patt_Missing_Delim\n"},
      {162, "CLI_FS_Not_Ready\n"},
      {400, "COM_Options_Emsg\nDOMAIN\n/etc/vlt.opt\n7\nDOMAIN /x\n"},
      {402, "COM_Options_Emsg\nDOMAIN\n/etc/vlt.opt\n7\nDOMAIN /x\n"},
      {405, "CLI_Abort_No_Host_Addr\n"},
      {406, "COM_OptFileNotFound\n/etc/vlt.opt\n"},
      {408, "CLI_Abort_Machine_Same\n"},
      {409, "CLI_Abort_No_Server\n"},
      {410, "COM_Invalid_Keyword\n7\n"},
      {411, "COM_Patt_Too_Complex\n"},
      {412, "COM_Patt_Missing_Bracket\n"},
      {420, "WQC_FILE_OPEN_FAILED\n"},
      {421, "COM_Invalid_Nodename\n"},
      {600, "CLI_Dup_Label\n"},
      {601, "CLI_No_Label\n"},
      {4604, "CLI_Cluster_Service_Not_Enabled\n"},
      {999, "CLI_Unexpected_Error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rc);
    std::string report = dir.path() + "/report" + std::to_string(c.rc);
    optError error{};
    optErrorReset(&error);
    error.rc = static_cast<uint32_t>(c.rc);
    snprintf(error.optionName, sizeof error.optionName, "DOMAIN");
    snprintf(error.fileName, sizeof error.fileName, "/etc/vlt.opt");
    snprintf(error.line, sizeof error.line, "DOMAIN /x");
    error.lineNumber = 7;
    diReportOptionErrorTo(&error, report.c_str());
    EXPECT_EQ(readFile(report), c.lines + sep);
  }
}

TEST_F(AgentHooks, LaterErrorsAppendToTheRememberedFile) {
  std::string report = dir.path() + "/report";
  optError error{};
  optErrorReset(&error);
  error.rc = 420;
  diReportOptionErrorTo(&error, report.c_str());
  error.rc = 401;  // closed without a separator
  diReportOptionError(&error);
  error.rc = 409;
  diReportOptionError(&error);
  EXPECT_EQ(readFile(report), "WQC_FILE_OPEN_FAILED\n------\nCLI_Abort_No_Server\n------\n");
  EXPECT_EQ(std::string(diOptionReportFile()), report);
}

TEST_F(AgentHooks, WebClientLogInTheLogDirectoryOrPwd) {
  TestFlag_t saved = TEST_INSTALLCONSOLE;
  struct Case {
    const char* what;
    bool slash;
    uint32_t installConsole;
    const char* text;
  } cases[] = {
      {"log directory, INSTALLCONSOLE 1", true, 1, "Error installing console callback function."},
      {"PWD, INSTALLCONSOLE 2", false, 2, "Invalid value for INSTALLCONSOLE testflag."},
  };
  const char* savedPwd = getenv("PWD");
  std::string keepPwd = savedPwd != nullptr ? savedPwd : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    core_test::TempDir logs;
    std::string dirText = c.slash ? logs.path() + "/" : "nodir";
    snprintf(options.logDir, sizeof options.logDir, "%s", dirText.c_str());
    setenv("PWD", logs.path().c_str(), 1);
    options.schedLogRetention = 30;
    snprintf(options.schedLogRetentionDisp, sizeof options.schedLogRetentionDisp, "S");
    std::string program = dir.path() + "/vltagent";
    char* argv[] = {program.data(), nullptr};
    dsInitInfo info{};
    info.clientType = DIWebClient;
    info.argc = 1;
    info.argv = argv;
    ASSERT_EQ(diConsoleInit(&info), 0);
    ASSERT_NE(diConsole(), nullptr);
    TEST_INSTALLCONSOLE.on = 1;
    TEST_INSTALLCONSOLE.value = c.installConsole;
    EXPECT_EQ(diConsoleReset(&info), 0);
    TEST_INSTALLCONSOLE = saved;
    diConsoleMsgHandler(const_cast<char*>("a message\n"));
    diConsoleTerm();
    std::string log = readFile(logs.path() + "/vltwebcl.log");
    EXPECT_NE(log.find(c.text), std::string::npos) << log;
    EXPECT_NE(log.find("a message"), std::string::npos) << log;
  }
  if (savedPwd != nullptr) setenv("PWD", keepPwd.c_str(), 1);
}

}  // namespace
