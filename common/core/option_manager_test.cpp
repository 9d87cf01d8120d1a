// The option manager: the options it makes, the files it reads and which
// errors it reports.
#include "common/core/option_manager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "common/core/environment_table.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/display_formats.h"
#include "common/messages/message_catalog.h"
#include "common/options/client_options.h"

namespace {

int reports = 0;
int lastReportedRc = 0;
int overrides = 0;
void countReport(optError* error) {
  ++reports;
  lastReportedRc = error->rc;
}
void countOverride(clientOptions*) { ++overrides; }

class OptionManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reports = overrides = lastReportedRc = 0;
    setenv("VLT_DIR", dir.path().c_str(), 1);
    unsetenv("VLT_CONFIG");
    euGetEnvironment(nullptr);
    mgr = new_OptionMgrObject(0, countOverride, countReport);
    ASSERT_NE(mgr, nullptr);
  }
  void TearDown() override {
    optmgrCleanUpOpt(mgr->optmgrReturnOptBlock());
    optionsP = nullptr;
    delete_OptionMgrObject(mgr);
    euFreeEnvironment(nullptr);
    unsetenv("VLT_DIR");
  }
  std::string write(const char* name, const std::string& text) {
    std::string path = dir.path() + "/" + name;
    std::ofstream(path) << text;
    return path;
  }

  core_test::TempDir dir;
  Optmgr_t* mgr = nullptr;
};

TEST_F(OptionManagerTest, MakesTheProcessOptionsFromTheEnvironment) {
  clientOptions* options = mgr->optmgrReturnOptBlock();
  EXPECT_EQ(optionsP, options);
  EXPECT_STREQ(options->dsDir, dir.path().c_str());
  EXPECT_STREQ(mgr->optmgrGetOptFileName(), "");
  EXPECT_STREQ(mgr->optmgrGetSysOptFileName(), "");
  delete_OptionMgrObject(nullptr);
}

TEST_F(OptionManagerTest, FileNamesAreCopiesAndEmptyClears) {
  std::string name = "/some/vlt.opt";
  mgr->optmgrSetOptFileName(name.c_str());
  name[1] = 'X';
  EXPECT_STREQ(mgr->optmgrGetOptFileName(), "/some/vlt.opt");
  mgr->optmgrSetOptFileName(mgr->optmgrGetOptFileName());  // its own copy
  EXPECT_STREQ(mgr->optmgrGetOptFileName(), "/some/vlt.opt");
  mgr->optmgrSetOptFileName("");
  EXPECT_EQ(mgr->optFileName, nullptr);
  mgr->optmgrSetSysOptFileName("/s");
  mgr->optmgrSetSysOptFileName(nullptr);
  EXPECT_EQ(mgr->sysOptFileName, nullptr);
  EXPECT_STREQ(mgr->optmgrGetSysOptFileName(), "");
}

TEST_F(OptionManagerTest, MissingUserFileIsLeftToTheCaller) {
  // Without VLT_CONFIG a missing default user options file is no error.
  EXPECT_EQ(mgr->optmgrRead_opt(mgr->optmgrReturnOptBlock()), 0);
  EXPECT_EQ(reports, 0);
  EXPECT_EQ(overrides, 1);
  EXPECT_EQ(std::string(mgr->optmgrGetOptFileName()), dir.path() + "/vlt.opt");
}

TEST_F(OptionManagerTest, OtherReadErrorsAreReportedOnce) {
  write("vlt.opt", "SUBDIR yes\nSCROLLLINES 500\n");
  EXPECT_EQ(mgr->optmgrRead_opt(mgr->optmgrReturnOptBlock(), 1), 400);
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(lastReportedRc, 400);
  EXPECT_EQ(overrides, 1);
}

TEST_F(OptionManagerTest, ReadsBothFilesAndRemembersThem) {
  std::string user = write("my.opt", "* a comment\nSCROLLLINES 20\nSUBDIR yes\n");
  std::string sys = write("vlt.sys", "SERVERNAME srv\n  TCPPORT 1600\n");
  mgr->optmgrSetOptFileName(user.c_str());
  clientOptions* options = mgr->optmgrReturnOptBlock();
  EXPECT_EQ(mgr->optmgrRead_opt(options), 0);
  EXPECT_EQ(mgr->optmgrRead_sys(options), 0);
  EXPECT_EQ(mgr->optmgrGetSysOptFileName(), sys);
  EXPECT_EQ(mgr->optmgrGetOptFileName(), user);
  EXPECT_EQ(options->scrollLines, 20);
  EXPECT_EQ(options->subdir, 1);
  EXPECT_STREQ(options->serverName, "SRV");
  EXPECT_EQ(options->tcpPort, 1600);
  EXPECT_EQ(reports, 0);
  EXPECT_EQ(overrides, 2);
}

TEST_F(OptionManagerTest, NlinitTakesLanguageAndFormatsFromTheOptions) {
  messages_test::clearLocaleEnvironment();
  ASSERT_TRUE(messages_test::copyRealEnglish(dir.path()));
  newNlsGlobalObject(nullptr, 1);
  clientOptions* options = mgr->optmgrReturnOptBlock();
  strcpy(options->language, "ENU");
  options->dateFormat = 3;
  options->timeFormat = 4;
  options->numberFormat = 2;
  char msgText[1320] = "";
  EXPECT_EQ(mgr->optmgrNlinit(msgText), 0);
  EXPECT_STREQ(date_fmt_str, "%Y-%m-%d");
  EXPECT_STREQ(am_str, "AM");
  EXPECT_EQ(decimal_sep, ',');
  EXPECT_EQ(options->dateFormat, 3);
  EXPECT_STREQ(msgText, "");
  strcpy(options->language, "");
  EXPECT_EQ(mgr->optmgrNlinit(msgText), 610);
  nlterm();
  destroyNlsGlobalObject();
}

}  // namespace
