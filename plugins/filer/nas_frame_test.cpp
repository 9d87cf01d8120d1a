// The frame of the NAS plug-in over the in-memory API: the query, the init,
// open and close, the local log lines, termination and the return-code texts.
#include <regex>

#include "plugins/filer/nas_fixture.h"
#include "plugins/filer/nas_return_codes.h"
#include "plugins/volume/img_utilities.h"

namespace {

using nas_test::NasFixture;

TEST(NasReturnCodes, TextsAndTheAnswersForUnknownCodesAndANullBuffer) {
  struct Case {
    uint16_t code;
    const char* text;
    int16_t rc;
  } cases[] = {
      {4106, "Invalid nasHandle.", 0},
      {4120, "piNasGetQueryResp() is called before piNasBeginQuery().", 0},
      {4121, "piNasEndQuery() is called before piNasBeginQuery().", 0},
      {4135, "Image backup for the raw device OK.  TOC backup of raw device is not supported", 0},
      {4136, "There is no previously backup TOC for this file system.", 0},
      {65535, "Image Utility failed.", 0},
      {4190, "Invalid return code.", 4100},
      {4137, "Invalid return code.", 4100},
  };
  for (const Case& c : cases) {
    char text[kNasRcTextSize] = "x";
    EXPECT_EQ(nasRCMsg(c.code, text), c.rc) << c.code;
    EXPECT_STREQ(text, c.text) << c.code;
  }
  EXPECT_EQ(nasRCMsg(0, nullptr), 4101);
}

TEST(NasQueryApp, DescribesTheNasPlugIn) {
  fake_api::reset();
  piQueryAppIn_t in{};
  piQueryAppOut_t out{};
  ASSERT_EQ(piQueryApp(&in, &out), 0);
  std::string stars(54, '*');
  EXPECT_EQ(out.stVersion, 3);
  EXPECT_STREQ(out.piName, "PINAS");
  EXPECT_STREQ(out.libName, "libPiFiler.so");
  EXPECT_EQ(std::string(out.description), stars + "\nMorvane Depot NAS Utility\n" + stars);
  EXPECT_EQ(strlen(out.description), 135u);
  EXPECT_EQ(out.version, 6);
  EXPECT_EQ(out.release, 1);
  EXPECT_EQ(out.level, 5);
  EXPECT_EQ(out.funcMap, 1u);
  EXPECT_EQ(out.piType, 8);
  EXPECT_EQ(out.specificBlock, nullptr);
  EXPECT_STREQ(out.versionText, " ");
  piTerminate();
  EXPECT_EQ(piNasglobalObjP.load(), nullptr);
}

TEST(NasInit, SetsTheApiUpCaseSensitiveAndRepeatableAndMakesTheInitEntry) {
  fake_api::reset();
  piNasInitIn_t init = nas_test::initRecord();
  piNasInitOut_t out{};
  ASSERT_EQ(nas_test::callInit(&init, &out), 0);
  fake_api::State s = fake_api::state();
  EXPECT_EQ(s.setUpCalls, 1);
  EXPECT_EQ(s.setUpMtFlag, 1u);
  EXPECT_EQ(s.setUpBlock.stVersion, 4);
  EXPECT_EQ(s.setUpBlock.matchCaseSensitive, 1u);
  EXPECT_EQ(s.setUpBlock.repeatSetUpAllowed, 1u);
  EXPECT_STREQ(s.setUpBlock.vltiDir, "/opt/vlt");
  EXPECT_EQ(out.stVersion, 1);
  EXPECT_EQ(out.libVersion, 615);
  auto* entry = static_cast<NasCtrlObject*>(piNasglobalObjP.load()->AccessctrlObj()->GetItem(0));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->apiHandle, 0u);
  EXPECT_EQ(entry->opKind, 2);
  EXPECT_EQ(entry->queryType, 16u);
  // A second init of the process is a no-op.
  EXPECT_EQ(nas_test::callInit(&init, &out), 0);
  EXPECT_EQ(fake_api::state().setUpCalls, 1);
  piTerminate();
}

TEST(NasInit, ARefusedCallerVersionLeavesTheNextInitToSetUp) {
  fake_api::reset();
  piNasInitIn_t newer = nas_test::initRecord(7, 0, 0);
  piNasInitOut_t out{};
  EXPECT_EQ(nas_test::callInit(&newer, &out), 4104);
  EXPECT_EQ(fake_api::state().setUpCalls, 0);
  piNasInitIn_t good = nas_test::initRecord();
  EXPECT_EQ(nas_test::callInit(&good, &out), 0);
  EXPECT_EQ(fake_api::state().setUpCalls, 1);
  EXPECT_EQ(piNasglobalObjP.load()->GetInitialized(), 1u);
  piTerminate();
}

TEST(NasInit, RefusesANewerRecordALowApiAndAFailingSetUp) {
  fake_api::reset();
  piNasInitIn_t init = nas_test::initRecord();
  piNasInitOut_t out{};
  init.stVersion = 2;
  EXPECT_EQ(nas_test::callInit(&init, &out), 4105);
  init.stVersion = 1;
  fake_api::state().version = kvdApiVersionEx{2, 6, 1, 4, 0, 0};
  EXPECT_EQ(nas_test::callInit(&init, &out), 4107);
  fake_api::state().version = kvdApiVersionEx{2, 6, 1, 5, 0, 0};
  fake_api::state().setUpRc = 2041;
  EXPECT_EQ(nas_test::callInit(&init, &out), 2041);
  EXPECT_EQ(piNasglobalObjP.load()->GetInitialized(), 0u);
  EXPECT_EQ(nas_test::callInit(nullptr, &out), 4103);
  piTerminate();
}

class NasFrame : public NasFixture {};

TEST_F(NasFrame, OpenStartsASessionWithSlashUnicodeOffAndCrossPlatformOn) {
  uint32_t handle = open();
  EXPECT_EQ(handle, 1u);
  fake_api::State s = apiState();
  ASSERT_EQ(s.initEx.size(), 1u);
  EXPECT_EQ(s.initEx[0].stVersion, 4);
  EXPECT_TRUE(s.initEx[0].apiVersionGiven);
  EXPECT_EQ(s.initEx[0].nodeName, "nas1");
  EXPECT_EQ(s.initEx[0].applType, "KVDNAS");
  EXPECT_EQ(s.initEx[0].dirDelimiter, '/');
  EXPECT_EQ(s.initEx[0].useUnicode, 0u);
  EXPECT_EQ(s.initEx[0].crossPlatform, 1u);
  NasCtrlObject c = ctrl(handle);
  EXPECT_EQ(c.nasHandle, handle);
  EXPECT_EQ(c.apiHandle, 1u);
  EXPECT_EQ(c.opKind, 3);
  EXPECT_EQ(c.queryType, 10u);
  EXPECT_EQ(open(), 2u);
}

TEST_F(NasFrame, AFailingOpenIsLoggedLocallyWithoutThePasswordAndMakesNoHandle) {
  {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    fake_api::state().initExRc = 53;
  }
  piNasOpenIn in{};
  in.stVersion = 1;
  snprintf(in.clientNode, sizeof in.clientNode, "nas1");
  snprintf(in.userName, sizeof in.userName, "admin");
  snprintf(in.userPassword, sizeof in.userPassword, "Pw0rdXyz");
  piNasOpenOut out{};
  out.handle = 77;
  EXPECT_EQ(piNasOpen(&in, &out), 53);
  EXPECT_EQ(out.handle, 77u);
  EXPECT_EQ(nasCtrlObj(1), nullptr);
  fake_api::NasState n = nasState();
  ASSERT_EQ(n.logs.size(), 1u);
  EXPECT_EQ(n.logs[0].handle, 0u);
  EXPECT_EQ(n.logs[0].logFlags, 1u);
  EXPECT_EQ(n.logs[0].severity, 0u);
  EXPECT_EQ(n.logs[0].msgId, "NAS0001");
  EXPECT_TRUE(std::regex_match(
      n.logs[0].text,
      std::regex(
          R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d =>piNasOpen\(\): vltInitEx\(\) failed\.  rc = 53)")))
      << n.logs[0].text;
  EXPECT_TRUE(fake_api::traced("piNasOpen(): vltInitEx() failed.  rc = 53"));
  EXPECT_EQ(nas_test::everythingWritten().find("Pw0rdXyz"), std::string::npos);
}

TEST_F(NasFrame, LogEventWritesToTheServerOnlyWithASession) {
  struct Case {
    uint32_t handle;
    uint32_t type;
    bool written;
  } cases[] = {{0, 0, false}, {0, 2, false}, {0, 1, true},
               {5, 0, true},  {5, 2, true},  {5, 1, true}};
  for (const Case& c : cases) {
    forgetCalls();
    LogEvent(c.handle, c.type, "text");
    fake_api::NasState n = nasState();
    ASSERT_EQ(n.logs.size(), c.written ? 1u : 0u) << c.handle << " " << c.type;
    if (!c.written) continue;
    EXPECT_EQ(n.logs[0].handle, c.handle);
    EXPECT_EQ(n.logs[0].logFlags, c.type);
    EXPECT_NE(n.logs[0].text.find(" =>text"), std::string::npos);
  }
}

TEST_F(NasFrame, ALogLineLongerThanTheApiTakesIsCutToFit) {
  // The API refuses a text past 1014 characters: the line would be lost.
  LogEvent(0, 1, std::string(3000, 'x').c_str());
  fake_api::NasState n = nasState();
  ASSERT_EQ(n.logs.size(), 1u);
  EXPECT_EQ(n.logs[0].text.size(), 1014u);
  EXPECT_EQ(n.logs[0].text.substr(19, 2), " =");
}

TEST_F(NasFrame, CloseEndsTheSessionAndASecondCloseIsAnInvalidHandle) {
  uint32_t handle = open();
  piNasHandleIn in{1, handle};
  piNasVersionOut out{};
  EXPECT_EQ(piNasClose(&in, &out), 0);
  EXPECT_EQ(out.stVersion, 1);
  EXPECT_EQ(apiState().terminated, std::vector<uint32_t>{1});
  EXPECT_EQ(piNasClose(&in, &out), 4106);
  EXPECT_TRUE(fake_api::traced("piNasClose(): Invalid nasHandle.  index = 1."));
  in.handle = 0;
  EXPECT_EQ(piNasClose(&in, &out), 4106);
  EXPECT_TRUE(fake_api::traced("piNasClose(): Invalid nasHandle.  nasHandle = 0."));
  in = piNasHandleIn{2, handle};
  EXPECT_EQ(piNasClose(&in, &out), 4105);
  // The freed slot goes to the next open.
  EXPECT_EQ(open(), handle);
}

TEST_F(NasFrame, TerminateEndsEverySessionThenCleansTheApiUp) {
  open();
  open();
  forgetCalls();
  piTerminate();
  EXPECT_EQ(piNasglobalObjP.load(), nullptr);
  EXPECT_EQ(nasState().calls,
            (std::vector<std::string>{"vltTerminate", "vltTerminate", "vltCleanUp"}));
  EXPECT_EQ(apiState().terminated, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(nasState().cleanUps, std::vector<uint32_t>{1});
  // Without a global object termination does nothing.
  forgetCalls();
  piTerminate();
  EXPECT_TRUE(nasState().calls.empty());
}

TEST(NasObjectName, FillsTheNamesWithTheirSlashesAndParsesThemBack) {
  kvdObjName name{};
  fillObjName("/vol/a", "NAS", "IMAGE", 13, &name);
  EXPECT_STREQ(name.fs, "/vol/a");
  EXPECT_STREQ(name.hl, "/NAS");
  EXPECT_STREQ(name.ll, "/IMAGE");
  EXPECT_EQ(name.objType, 13);
  char fs[1025], hl[1025], ll[257];
  uint8_t type = 0;
  parseObjName(fs, hl, ll, &type, &name);
  EXPECT_STREQ(fs, "/vol/a");
  EXPECT_STREQ(hl, "/NAS");
  EXPECT_STREQ(ll, "/IMAGE");
  EXPECT_EQ(type, 13);
  fillObjName(nullptr, nullptr, nullptr, 14, &name);
  EXPECT_STREQ(name.fs, "");
  EXPECT_STREQ(name.hl, "/");
  EXPECT_STREQ(name.ll, "/");
}

}  // namespace
