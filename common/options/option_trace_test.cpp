// The trace lines of single options and the sectioned display of all
// options, captured through a console trace.
#include <gtest/gtest.h>

#include <string>

#include "common/core/common_startup.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/messages/trace_test_support.h"
#include "common/options/client_options.h"
#include "common/options/domains.h"

namespace {

std::string padded(const std::string& keyword) {
  return std::string(keyword.size() < 21 ? 21 - keyword.size() : 0, ' ') + keyword;
}

class OptionTraceTest : public trace_test::TraceCase {
 protected:
  void SetUp() override {
    TraceCase::SetUp();
    options = new clientOptions(CLBackup);
    ASSERT_NE(options->optSource, nullptr);
    traceToConsole();
    TR_CONFIG = 1;
  }
  void TearDown() override {
    TR_CONFIG = 0;
    delete options;
    TraceCase::TearDown();
  }
  std::string take() {
    std::string text = trace_test::consoleText();
    trace_test::consoleText().clear();
    return text;
  }
  clientOptions* options = nullptr;
};

TEST_F(OptionTraceTest, TheSourceOfAValueAsTheDetailedLineNamesIt) {
  options->optPrintToScreen(367, "1500", 1);
  EXPECT_EQ(take(), "SrvCanOvrRde(N) Src(0x00=Default) " + padded("tcpport") + " 1500\n");

  // Set by the options file, then forced by the server.
  options->optSource[367] = kOptSrcFile | kOptSrcServerForced;
  options->optPrintToScreen(367, "1600", 1);
  EXPECT_EQ(take(), "SrvCanOvrRde(N) Src(0x05=Multi  ) " + padded("tcpport") + " 1600\n");

  const struct {
    uint8_t source;
    const char* text;
  } single[] = {{0x01, "0x01=File   "}, {0x02, "0x02=Server "}, {0x04, "0x04=SrvFrce"},
                {0x08, "0x08=Appl   "}, {0x10, "0x10=Editor "}, {0x20, "0x20=Upd Usr"},
                {0x40, "0x40=Upd Sys"}};
  for (const auto& s : single) {
    options->optSource[356] = s.source;
    options->optPrintToScreen(356, "Yes", 1);
    // SUBDIR is a keyword the server's option set may carry.
    EXPECT_EQ(take(),
              std::string("SrvCanOvrRde(Y) Src(") + s.text + ") " + padded("subdir") + " Yes\n");
  }
}

TEST_F(OptionTraceTest, ShortLinesEmptyValuesSecretsAndTheClassSwitch) {
  options->optPrintToScreen(367, "1500", 0);
  EXPECT_EQ(take(), padded("tcpport") + " 1500\n");
  options->optPrintToScreen(368, static_cast<const char*>(nullptr), 0);
  EXPECT_EQ(take(), padded("tcpserveraddress") + " \n");
  options->optPrintToScreen(368, L"wide.host", 0);
  EXPECT_EQ(take(), padded("tcpserveraddress") + " wide.host\n");
  options->optPrintToScreen(302, "secret", 0);
  EXPECT_EQ(take(), padded("password") + " ****\n");
  // PP and PRESERVEPATH share an id; the first keyword names it.
  options->optPrintToScreen(421, "x", 0);
  EXPECT_EQ(take(), padded("pp") + " x\n");

  TR_CONFIG = 0;
  options->optPrintToScreen(367, "1500", 1);
  options->optDisplay();
  EXPECT_EQ(take(), "");
}

TEST_F(OptionTraceTest, TheDisplayWalksEverySectionInDetailWhileTracing) {
  // The real catalogue, for the section headings.
  core_test::TempDir install;
  messages_test::clearLocaleEnvironment();
  ASSERT_TRUE(messages_test::copyRealEnglish(install.path()));
  nlsObject_t* nls = newNlsGlobalObject(nullptr, 1);
  ASSERT_NE(nls, nullptr);
  ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, install.path().c_str(), nullptr), 0);
  take();

  ASSERT_EQ(trGetTraceState(), 1);
  options->optSource[367] = kOptSrcFile;
  options->optDisplay();
  std::string text = take();
  EXPECT_NE(text.find("Src(0x00=Default) " + padded("commmethod") + " TCP/IP\n"),
            std::string::npos);
  EXPECT_NE(text.find("Src(0x01=File   ) " + padded("tcpport") + " 1500\n"), std::string::npos);
  EXPECT_NE(text.find(padded("subdir") + " No\n"), std::string::npos);
  EXPECT_NE(text.find(padded("passwordaccess") + " PROMPT\n"), std::string::npos);
  EXPECT_NE(text.find(padded("archmc") + " DEFAULT\n"), std::string::npos);
  EXPECT_NE(text.find(padded("verbose") + " Verbose\n"), std::string::npos);
  EXPECT_NE(text.find(padded("schedcmdexception") + " not specified\n"), std::string::npos);
  EXPECT_NE(text.find(padded("ds_dir") + " "), std::string::npos);
  EXPECT_NE(text.find(padded("fileSpaceList") + " not specified\n"), std::string::npos);
  EXPECT_NE(text.find(padded("domainKeywords") + " not specified\n"), std::string::npos);
  EXPECT_NE(text.find(padded("webports") + " 0 0\n"), std::string::npos);
  EXPECT_NE(text.find(padded("access auth") + " SYSTEM\n"), std::string::npos);
  EXPECT_NE(text.find(padded("bSetImageGapSize") + " No\n"), std::string::npos);
  EXPECT_NE(text.find(padded("imagegapsize") + " 32\n"), std::string::npos);
  // The trace state and the test flags close a display of an active trace.
  size_t state = text.find("Current trace classes enabled");
  ASSERT_NE(state, std::string::npos);
  EXPECT_NE(text.find("Current testflags enabled", state), std::string::npos);
  // Before them the detailed form has no blank lines.
  EXPECT_EQ(text.substr(0, state).find("\n\n"), std::string::npos);
  const char* headings[] = {
      "Communication options:",     "Scheduler options:",     "General options:",
      "File space options:",        "Domain options:",        "Space management options:",
      "Web client options:",        "Remote access options:", "LAN-free options:",
      "Snapshot and image options:"};
  size_t at = 0;
  for (const char* h : headings) {
    size_t next = text.find(h, at);
    EXPECT_NE(next, std::string::npos) << h;
    if (next != std::string::npos) at = next;
  }
  nlterm();
  destroyNlsGlobalObject();
  EXPECT_EQ(trGetTraceState(), 1);
}

TEST_F(OptionTraceTest, WithoutActiveTracingTheShortFormIsWrittenAndTracingStopsAgain) {
  trStopTracing();
  options->revokeRemoteAccess = 0;
  options->verbose = 0;
  optAddDomainEntry("/home", &options->domainList);
  options->optDisplay();
  EXPECT_EQ(trGetTraceState(), 0);
  std::string text = take();
  EXPECT_EQ(text.find("SrvCanOvrRde"), std::string::npos);
  EXPECT_NE(text.find(padded("commmethod") + " TCP/IP\n"), std::string::npos);
  EXPECT_NE(text.find("   NONE\n"), std::string::npos);
  EXPECT_NE(text.find(padded("quiet") + " Quiet\n"), std::string::npos);
  EXPECT_NE(text.find(padded("domain") + " /home\n"), std::string::npos);
  EXPECT_NE(text.find("\n\n"), std::string::npos);  // sections apart
  EXPECT_EQ(text.find("Current trace classes enabled"), std::string::npos);
}

TEST_F(OptionTraceTest, TheSpaceManagementClientAlwaysGetsTheShortForm) {
  clientOptions hsm(CLSpaceMGT);
  hsm.optDisplay();
  std::string text = take();
  EXPECT_EQ(text.find("SrvCanOvrRde"), std::string::npos);
  EXPECT_NE(text.find(padded("checkthresholds") + " 1\n"), std::string::npos);
}

TEST_F(OptionTraceTest, TheDomainTraceNamesEveryListAndKeyword) {
  options->domainKeywords = kDomKwAllLocal | kDomKwAllLofs;
  optAddDomainEntry("/a", &options->domainList);
  optAddDomainEntry("/x", &options->domainExclList);
  options->optDomainTrace();
  std::string text = take();
  EXPECT_NE(text.find(padded("domainKeywords") + " ALL-LOCAL\n" + padded("domainKeywords") +
                      " ALL-LOFS\n" + padded("domain") + " /a\n" + padded("-domain") + " /x\n" +
                      padded("domain.image") + " not specified\n" + padded("domain.nas") +
                      " not specified\n"),
            std::string::npos);
}

}  // namespace
