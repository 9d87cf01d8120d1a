// The NAS front against the scripted NAS plug-in: creation, the plug-in
// session's open request, the queries and lists, and the sign-on relay.
#include <cstring>
#include <string>

#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/platform/nas_test_plugin_script.h"
#include "common/platform/privilege_test_support.h"
#include "common/sources/nas_object.h"
#include "common/sources/nas_test_support.h"

namespace {

class NasCase : public nas_test::ScriptedPluginCase<nasTestScript_t> {
 protected:
  NasCase() : ScriptedPluginCase(VLT_TEST_PI_SCRIPT_NAS, kNasTestScriptEntry) {}
  void TearDown() override {
    delete_NasObject(nas);
    ScriptedPluginCase::TearDown();
  }
  nasObject_t* make() {
    int rc = -1;
    nas = new_NasObject(sess, &rc);
    EXPECT_EQ(rc, 0);
    return nas;
  }
  nasObject_t* opened() {
    if (make() == nullptr) return nullptr;
    EXPECT_EQ(nasOpen(nas), 0);
    return nas;
  }
  // A response of the filer: a file system, its type, occupancy and capacity.
  void filerHas(const char* fs, uint64_t capacity = 1000, const char* option = "") {
    piNasGetQueryRespOut& r = script->resp[script->respCount++];
    r = piNasGetQueryRespOut{};
    snprintf(r.fsName, sizeof r.fsName, "%s", fs);
    snprintf(r.fsType, sizeof r.fsType, "WAFL");
    snprintf(r.optionValue, sizeof r.optionValue, "%s", option);
    r.fsOccupancyLo = 400;
    r.fsCapacityHi = static_cast<uint32_t>(capacity >> 32);
    r.fsCapacityLo = static_cast<uint32_t>(capacity);
  }
  nasObject_t* nas = nullptr;
};

class NasWithoutPlugin : public NasCase {
 protected:
  NasWithoutPlugin() { withPlugin = false; }
};

// ---- Creation --------------------------------------------------------------------

TEST_F(NasWithoutPlugin, NoPluginGives4004AndTheErrorLogSaysSo) {
  int rc = 0;
  EXPECT_EQ(new_NasObject(sess, &rc), nullptr);
  EXPECT_EQ(rc, 4004);
  EXPECT_NE(log().find("new_NasObject: plugin could not be loaded. Plugin Library not found."),
            std::string::npos)
      << log();
}

TEST_F(NasCase, AServerWithoutBit22IsDownLevel) {
  verb_session_test::setServerBits(sess, {});
  int rc = 0;
  EXPECT_EQ(new_NasObject(sess, &rc), nullptr);
  EXPECT_EQ(rc, 58);
  EXPECT_EQ(script->calls[nas_slot::kInit], 0);
}

TEST_F(NasCase, TheInitRecordCarriesLevelPathsAndArguments) {
  strcpy(options->errorLogName, "/var/log/vlt/error.log");
  strcpy(options->logDir, "/var/log/vlt");
  ASSERT_NE(make(), nullptr);
  const piNasInitIn_t& init = script->init;
  EXPECT_EQ(init.stVersion, 1);
  EXPECT_EQ(init.clientVersion, 6);
  EXPECT_EQ(init.clientRelease, 1);
  EXPECT_EQ(init.clientLevel, 5);
  EXPECT_STREQ(init.installDir, installDir.c_str());
  EXPECT_STREQ(init.errorLogName, "/var/log/vlt/error.log");
  EXPECT_STREQ(init.logDir, "/var/log/vlt");
  EXPECT_EQ(init.argv, dsGetSystemInfo()->argv);
  EXPECT_STREQ(nas->nasNodeName, "NAS1");
  EXPECT_EQ(nas->tocOption, 2);
  ASSERT_NE(nas->fileSpec, nullptr);
  ASSERT_NE(nas->destFileSpec, nullptr);
  EXPECT_STREQ(nas->fileSpec->fs, "");
}

TEST_F(NasCase, AFailingInitGivesItsCodeAndIsLogged) {
  script->initRc = 77;
  int rc = 0;
  EXPECT_EQ(new_NasObject(sess, &rc), nullptr);
  EXPECT_EQ(rc, 77);
  EXPECT_NE(log().find("new_NasObject: plugin could not be initialized rc 77"), std::string::npos)
      << log();
}

TEST_F(NasCase, AUserOtherThanRootGetsAnObject) {
  core_test::TempDir dir{platform_test::kTestUserDirMode};
  const std::string reason = platform_test::privilegeSkipReason(dir.path());
  if (!reason.empty()) GTEST_SKIP() << reason;
  platform_test::TestUser user = platform_test::testUser();
  auto child = platform_test::runAsUser(user.uid, user.gid, [this] {
    int rc = -1;
    nasObject_t* made = new_NasObject(sess, &rc);
    std::string out = std::to_string(rc) + (made == nullptr ? " none" : " made");
    delete_NasObject(made);
    return out;
  });
  EXPECT_EQ(child.output, "0 made");
}

// ---- The plug-in session -----------------------------------------------------------

TEST_F(NasCase, OpenPassesOptionArgumentsUnquotedAndNoNodeOptions) {
  setArgs({"vltc", "-x=a b", "plain", "-noequals", "-y=1"});
  sess->sessSetUint8(74, 1);  // a proxy target would add -ASNODE for an image
  ASSERT_NE(opened(), nullptr);
  const piNasOpenIn& open = script->open;
  EXPECT_STREQ(open.options, "-IGNOREFAIL=YES  -x=a b -y=1 -TAPEPROMPT=NO");
  EXPECT_STREQ(open.clientNode, "NAS1");
  EXPECT_STREQ(open.clientOwner, "");
  EXPECT_STREQ(open.clientPassword, "");
  EXPECT_STREQ(open.userName, "");
  EXPECT_STREQ(open.appType, "KVDNAS");
  EXPECT_EQ(nas->pluginHandle, 88u);
}

TEST_F(NasCase, TheUserPasswordGoesToTheOpenAndIsWipedAfterIt) {
  ASSERT_NE(make(), nullptr);
  strcpy(nas->userName, "admin1");
  strcpy(nas->userPassword, "Secret9");
  // A refused open keeps it for another try.
  script->openRc = 137;
  EXPECT_EQ(nasOpen(nas), 137);
  EXPECT_STREQ(nas->userPassword, "Secret9");
  script->openRc = 0;
  EXPECT_EQ(nasOpen(nas), 0);
  EXPECT_STREQ(script->open.userName, "admin1");
  EXPECT_STREQ(script->open.userPassword, "Secret9");
  EXPECT_EQ(std::string(nas->userPassword, sizeof nas->userPassword),
            std::string(sizeof nas->userPassword, '\0'));
}

TEST_F(NasCase, AnOptionStringTooLongGives109And5250WithoutThePlugin) {
  setArgs({"vltc", "-a=" + std::string(1000, 'v'), "-b=" + std::string(20, 'w')});
  ASSERT_NE(make(), nullptr);
  EXPECT_EQ(nasOpen(nas), 109);
  EXPECT_EQ(script->calls[nas_slot::kOpen], 0);
  EXPECT_NE(log().find("VLM5250E"), std::string::npos) << log();
  // One byte less fits exactly: the string and its terminator fill 1025.
  const size_t fixed = strlen("-IGNOREFAIL=YES  -TAPEPROMPT=NO") + 1;
  setArgs({"vltc", "-a=" + std::string(1024 - fixed - 3, 'v')});
  EXPECT_EQ(nasOpen(nas), 0);
  EXPECT_EQ(strlen(script->open.options), 1024u);
}

TEST_F(NasCase, CloseSendsTheHandle) {
  ASSERT_NE(opened(), nullptr);
  script->closeRc = 9;
  EXPECT_EQ(nasClose(nas), 9);
  EXPECT_EQ(script->closeHandle, 88u);
}

// ---- Queries -----------------------------------------------------------------------

TEST_F(NasCase, TheQueryStateAndTypeFollowInactivePointInTimeAndObjTypeValue) {
  ASSERT_NE(opened(), nullptr);
  nfDate pit{};
  dateParse("+0", &pit);
  struct Case {
    int32_t objTypeValue;
    int32_t inactive;
    bool withPit;
    uint8_t type;
    uint8_t state;
  } cases[] = {
      {0, 0, false, 253, 1},
      {0, 1, false, 253, 255},
      {0, 0, true, 253, 255},
      {7, 0, false, 42, 1},
  };
  for (const Case& c : cases) {
    nas->objTypeValue = c.objTypeValue;
    nas->objType = 42;
    nas->inactive = c.inactive;
    if (c.withPit) nas->pitDate = pit;
    else dateSetMinusInfinite(&nas->pitDate);
    nas->queryType = kNasQueryImages;
    EXPECT_EQ(nasBeginQuery(nas), 0);
    EXPECT_EQ(script->query.objType, c.type) << c.objTypeValue;
    EXPECT_EQ(script->query.objState, c.state) << c.inactive << c.withPit;
    EXPECT_EQ(script->query.objTypeValue, c.objTypeValue);
    EXPECT_STREQ(script->query.nodeName, "NAS1");
    EXPECT_EQ(script->query.handle, 88u);
  }
}

TEST_F(NasCase, GetNasInfoKeepsTheLastResponseAndAsksState2ForInactive) {
  ASSERT_NE(opened(), nullptr);
  fmSetFileSpace(nas->fileSpec, "/vol/a");
  filerHas("/vol/first");
  filerHas("/vol/last");
  nas->inactive = 1;
  script->endQueryRc = 5;
  EXPECT_EQ(nasGetNasInfo(nas), 5);  // the end's code after 4122
  EXPECT_STREQ(nas->queryResp.fsName, "/vol/last");
  EXPECT_EQ(script->query.objState, 2);
  EXPECT_STREQ(script->query.nodeName, "");
  EXPECT_STREQ(script->query.fsName, "/vol/a");
  // A failing next is returned without ending the query.
  script->lastRespRc = 3;
  const int ends = script->calls[nas_slot::kEndQuery];
  EXPECT_EQ(nasGetNasInfo(nas), 3);
  EXPECT_EQ(script->calls[nas_slot::kEndQuery], ends);
}

TEST_F(NasCase, IsFileSystemValidAnswersFromTheFilerList) {
  ASSERT_NE(opened(), nullptr);
  nas->queryType = kNasQueryFilerFs;
  piNasGetQueryRespOut resp{};
  char missing[] = "/vol/none";
  EXPECT_EQ(nasIsFileSystemValid(nas, missing, &resp), 124);  // an empty list
  filerHas("/vol/a", 500);
  filerHas("/vol/b", 900);
  char wanted[] = "/vol/b";
  EXPECT_EQ(nasIsFileSystemValid(nas, wanted, &resp), 0);
  EXPECT_STREQ(resp.fsName, "/vol/b");
  EXPECT_EQ(resp.fsCapacityLo, 900u);
  EXPECT_EQ(nasIsFileSystemValid(nas, missing, &resp), 124);
  script->beginQueryRc = 12;
  EXPECT_EQ(nasIsFileSystemValid(nas, wanted, &resp), 12);
}

TEST_F(NasCase, OptionValuesAndTheFilerListTurn4122Into0) {
  sess->sessSetString(57, "admin1");
  snprintf(sess->sessPasswordBuffer(), 65, "%s", "Pw0rd");
  filerHas("", 0, "/vol/a");
  filerHas("", 0, "NAS1/vol/b");
  LinkedList_t* list = nullptr;
  char option[] = "DOMAIN.NAS";
  EXPECT_EQ(nasGetOptionValue(sess, &list, option), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetNumItems(list), 2u);
  EXPECT_EQ(script->query.queryType, kNasQueryOptionValues);
  EXPECT_STREQ(script->query.queryName, "DOMAIN.NAS");
  EXPECT_STREQ(script->open.userName, "admin1");
  EXPECT_STREQ(script->open.userPassword, "Pw0rd");
  EXPECT_EQ(script->calls[nas_slot::kClose], 1);
  delete_LinkedList(list);
  list = nullptr;
  EXPECT_EQ(nasGetAllLocal(sess, &list), 0);
  EXPECT_EQ(script->query.queryType, kNasQueryFilerFs);
  EXPECT_STREQ(script->query.queryName, "");
  delete_LinkedList(list);
  // A refused open is returned and nothing is queried.
  script->openRc = 4;
  list = nullptr;
  const int queries = script->calls[nas_slot::kBeginQuery];
  EXPECT_EQ(nasGetAllLocal(sess, &list), 4);
  EXPECT_EQ(script->calls[nas_slot::kBeginQuery], queries);
  delete_LinkedList(list);
}

// ---- The sign-on relay -------------------------------------------------------------

class NasRelay : public NasCase {
 protected:
  void SetUp() override {
    NasCase::SetUp();
    if (HasFatalFailure()) return;
    agent = new Sess_o(options);
    ASSERT_NE(make(), nullptr);
    record = static_cast<nasSignOnRecord_t*>(vltCalloc(1, sizeof(nasSignOnRecord_t), __FILE__, __LINE__));
    record->sess = agent;
    nas->signOnRecord = record;  // the object owns it from here
  }
  void TearDown() override {
    NasCase::TearDown();
    delete agent;
  }
  Sess_o* agent = nullptr;
  nasSignOnRecord_t* record = nullptr;
};

TEST_F(NasRelay, AdminSignOnSetsAttribute49OnBothSessionsFor0And52) {
  for (int16_t code : {0, 52}) {
    script->signOnRc = code;
    script->signOnOut.sessValue = static_cast<uint16_t>(700 + code);
    script->signOnOut.handle = 300u + static_cast<uint32_t>(code);
    strcpy(nas->userName, "admin1");
    strcpy(nas->userPassword, "Secret9");
    EXPECT_EQ(nasSignOnAsAdmin(nas), code);
    EXPECT_EQ(agent->sessGetUint16(49), 700 + code);
    EXPECT_EQ(sess->sessGetUint16(49), 700 + code);
    EXPECT_EQ(nas->pluginHandle, 300u + static_cast<uint32_t>(code));
    EXPECT_STREQ(script->signOn.userPassword, "Secret9");
    EXPECT_STREQ(nas->userPassword, "");
  }
  EXPECT_STREQ(script->signOn.appType, "KVDNAS");
  EXPECT_STREQ(script->signOn.clientNode, "");  // PASSWORDACCESS PROMPT
  script->signOnRc = 137;
  script->signOnOut.sessValue = 1;
  script->signOnOut.handle = 1;
  EXPECT_EQ(nasSignOnAsAdmin(nas), 137);
  EXPECT_EQ(agent->sessGetUint16(49), 752);
  EXPECT_EQ(nas->pluginHandle, 352u);
  options->passwordAccess = 1;
  script->signOnRc = 0;
  nasSignOnAsAdmin(nas);
  EXPECT_STREQ(script->signOn.clientNode, "NAS1");
}

TEST_F(NasRelay, SingleBlockMovesBlockOneOnly) {
  memset(record->requestBlock1, 1, sizeof record->requestBlock1);
  record->requestLength1 = 16;
  memset(record->requestBlock2, 2, sizeof record->requestBlock2);
  record->requestLength2 = 8;
  memset(script->authExOut.block1, 3, sizeof script->authExOut.block1);
  script->authExOut.length1 = 32;
  memset(script->authExOut.block2, 4, sizeof script->authExOut.block2);
  script->authExOut.length2 = 24;
  record->singleBlock = 1;
  EXPECT_EQ(nasSignOnAuthEx(nas), 0);
  EXPECT_EQ(script->authEx.length1, 16u);
  EXPECT_EQ(script->authEx.block1[0], 1);
  EXPECT_EQ(script->authEx.length2, 0u);
  EXPECT_EQ(script->authEx.block2[0], 0);
  EXPECT_EQ(script->authEx.singleBlock, 1);
  EXPECT_EQ(record->replyLength1, 32u);
  EXPECT_EQ(record->replyBlock1[63], 3);
  EXPECT_EQ(record->replyLength2, 0u);
  record->singleBlock = 0;
  EXPECT_EQ(nasSignOnAuthEx(nas), 0);
  EXPECT_EQ(script->authEx.length2, 8u);
  EXPECT_EQ(record->replyLength2, 24u);
  EXPECT_EQ(record->replyBlock2[0], 4);
  // A failed exchange leaves the replies as they were.
  script->authExRc = 137;
  script->authExOut.length1 = 1;
  EXPECT_EQ(nasSignOnAuthEx(nas), 137);
  EXPECT_EQ(record->replyLength1, 32u);
}

TEST_F(NasRelay, AuthResultIsCopiedWhateverTheCode) {
  script->soAuthRc = 137;
  script->soAuthOut.result1 = 11;
  script->soAuthOut.result2 = 12;
  memset(script->soAuthOut.date1, 7, sizeof script->soAuthOut.date1);
  memset(script->soAuthOut.date2, 8, sizeof script->soAuthOut.date2);
  record->singleBlock = 1;
  EXPECT_EQ(nasSoAuthResult(nas), 137);
  EXPECT_EQ(record->result1, 11);
  EXPECT_EQ(record->result2, 12);
  EXPECT_EQ(record->date1[6], 7);
  EXPECT_EQ(record->date2[0], 0);  // the second date only with two blocks
  record->singleBlock = 0;
  EXPECT_EQ(nasSoAuthResult(nas), 137);
  EXPECT_EQ(record->date2[6], 8);
}

TEST_F(NasRelay, VerifierUpdatesCarryTheUserTheAgentsAttribute54AndBothBlocks) {
  strcpy(nas->userName, "admin1");
  agent->sessSetUint8(54, 9);
  EXPECT_EQ(nasBeginVerifierUpdate(nas), 0);
  EXPECT_STREQ(script->beginVerifier.userName, "admin1");
  EXPECT_EQ(script->beginVerifier.sessValue, 9);
  memset(record->newVerifierBlock1, 5, sizeof record->newVerifierBlock1);
  record->newVerifierLength1 = 66;
  memset(record->newVerifierBlock2, 6, sizeof record->newVerifierBlock2);
  record->newVerifierLength2 = 64;
  script->verifierRc = 3;
  EXPECT_EQ(nasVerifierUpdate(nas), 3);
  EXPECT_EQ(script->verifier.length1, 66u);
  EXPECT_EQ(script->verifier.block1[65], 5);
  EXPECT_EQ(script->verifier.length2, 64u);
  EXPECT_EQ(script->verifier.block2[63], 6);
}

}  // namespace
