// Output routing: command mode with OUTFILE writes everything to the file
// and nothing to the console; QUIET keeps the console silent; otherwise
// both receive it. Each case in a child, standard output in a file.
#include "programs/vltadmc/admin_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "common/core/temp_dir_test_support.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "programs/vltadmc/admin_options.h"
#include "programs/vltadmc/admin_program.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(AdminOutput, RoutingByModeOutfileAndQuiet) {
  struct Case {
    int mode, quiet, dataOnly;
    bool console;  // the console receives the text
  } cases[] = {{0, 0, 0, false}, {1, 0, 0, true}, {1, 1, 0, false}, {0, 0, 1, false}};
  for (const Case& c : cases) {
    core_test::TempDir dir;
    std::string file = dir.path() + "/out", console = dir.path() + "/console";
    messages_test::inFreshProcess([&] {
      messages_test::clearLocaleEnvironment();
      nlsObject_t* obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
      ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
      ASSERT_NE(freopen(console.c_str(), "w", stdout), nullptr);
      admc = AdmcState();
      admc.mode = c.mode;
      admc.quietmode = c.quiet;
      admc.dataOnly = c.dataOnly;
      admc.fileout = 1;
      ASSERT_EQ(OpenOutputFile(file.c_str()), 0);
      admcBanner();
      OutText("the reply\n", 1);
      admcClosingLines(4);
      fflush(stdout);
    });
    std::string written = slurp(file);
    std::string banner = "Version 6, Release 1, Level 5.0\n";
    if (c.dataOnly) {
      EXPECT_EQ(written, "the reply\n");
    } else {
      size_t at = written.find(banner);
      ASSERT_NE(at, std::string::npos) << written;
      // 15755 and 15756 on one line, then an empty line, the output, the closing lines.
      std::string rest = written.substr(at + banner.size());
      EXPECT_NE(rest.find("(C) Copyright Morvane 2026. "), std::string::npos) << rest;
      EXPECT_NE(rest.find("All rights reserved.\n\nthe reply\n\n"), std::string::npos) << rest;
      EXPECT_NE(rest.find("Highest return code was 4.\n\n"), std::string::npos) << rest;
    }
    EXPECT_EQ(slurp(console), c.console ? written : "") << c.mode << c.quiet;
  }
}

// A return code mapped to a text that names a file space and a path prints
// that text with the names empty, never with arguments that are not there.
TEST(AdminOutput, AMappedReturnCodeWithInsertsPrintsThemEmpty) {
  struct Case {
    int rc;
    const char* shown;
  } cases[] = {
      {4186, "The destination of file space  is larger than the  image being restored."},
      {4321, "The function  is not supported on this platform."},
  };
  for (const Case& c : cases) {
    core_test::TempDir dir;
    std::string console = dir.path() + "/console";
    messages_test::inFreshProcess([&] {
      messages_test::clearLocaleEnvironment();
      nlsObject_t* obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
      ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
      ASSERT_NE(freopen(console.c_str(), "w", stdout), nullptr);
      admc = AdmcState();
      admc.mode = 1;
      DisplayErrorMessage(c.rc);
      fflush(stdout);
    });
    EXPECT_NE(slurp(console).find(c.shown), std::string::npos) << c.rc << ": " << slurp(console);
  }
}

}  // namespace
