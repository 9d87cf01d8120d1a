// The operating-system objects and the block-level product: the dispatchers'
// refusals (one table), BACKUP and RESTORE VSS, BACKUP and ARCHIVE
// RAPIDKEEP, and the restore drivers called directly with the platform's
// feature words set, against a recording restore engine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/comm/session_check.h"
#include "common/core/memory_pool.h"
#include "common/core/return_code.h"
#include "common/core/temp_dir_test_support.h"
#include "common/files/corr_table.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/log_capture_test_support.h"
#include "common/core/tracked_memory.h"
#include "common/messages/message_catalog.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/system_feature_seam.h"
#include "common/restore/restore_spec.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/command_tables.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/least_drivers.h"
#include "programs/vltc/drivers/restore_helpers.h"
#include "programs/vltc/drivers/system_object_drivers.h"

namespace {

// Runs the drivers with the session check, the table reload and the restore engine replaced by
// local functions. RecordingEngine copies what a request carried into the global rec before
// deleting it, because the driver gives up its engine before it returns and the assertions come
// later. A step begins with command(), which resets the control block, the recorder and the
// captured messages, so settings of the recorder or control block must follow that call. Options,
// session and feature words keep their values from one step to the next within a test.
struct Queued {
  func_t func;
  uint32_t restObjType;
  int32_t activateKey;
  bool hasDest;
};

// Back at its initial values after each command(), so waitRc, rebootMsg and restartMask have to be
// set after that call. engines counts constructions: 0 shows that a refusal came before a
// controller was made.
struct Recorder {
  std::vector<Queued> requests;
  int engines = 0;
  int ends = 0;
  int waitRc = 0;
  int rebootMsg = 0;
  uint32_t restartMask = 0;
  uint8_t replaceMode = 0, replaceAnswer = 0;
};
Recorder rec;
int signOns = 0;
// The result countingSignOn gives to the drivers; 0 lets them continue, and command() puts it back
// to 0.
int signOnRc = 0;

class RecordingEngine : public drivers::RestoreEngine {
 public:
  RecordingEngine() { ++rec.engines; }
  int init(Sess_o*, Sess_o*, Thread_o*, int, std::atomic<int>*, cliFuncState_t, rpType_t,
           corrSTable_t*) override {
    return 0;
  }
  void setOutputObject(DccStatusOutput*, int, int, int) override {}
  // Takes ownership of the request: the fields are copied first, then it is deleted. A null
  // request counts as an end mark and is not recorded. The replace modes are read at this moment,
  // so they show what was in force when the request was queued, not what was stored afterwards.
  int addRequest(RestoreSpec_t* spec, int) override {
    if (spec == nullptr) {
      ++rec.ends;
      return 0;
    }
    rec.requests.push_back({spec->func, spec->specType, spec->activateKey,
                            spec->destFileSpec != nullptr});
    rec.replaceMode = global.replaceMode.load();
    rec.replaceAnswer = global.replaceAnswer.load();
    if (spec->objAttrib != nullptr) vltFree(spec->objAttrib, __FILE__, __LINE__);
    delete_RestoreSpec(spec);
    return 0;
  }
  int boolRequest(rCtype_t) override { return 1; }
  int waitTillComplete() override { return rec.waitRc; }
  int checkDestinationFS(fileSpec_t*, int) override { return 0; }
  DccRestoreGlobalData* getRestGlobalDataObject() override { return &global; }
  int getRebootMsg() override { return rec.rebootMsg; }
  uint32_t getRestartMsg() override { return rec.restartMask; }
  char* getDcSubPath() override { return subPath; }
  Comm_p* getJournalP() override { return nullptr; }
  uint32_t failedObjects() override { return 0; }
  void addFailedObjects(uint32_t) override {}
  DccRestoreGlobalData global;

 private:
  char subPath[1028] = {};
};

drivers::RestoreEngine* newRecordingEngine() { return new RecordingEngine(); }
int countingSignOn(Sess_o*, int) {
  ++signOns;
  return signOnRc;
}
// Hooked in as ctGetTable, so reloadServerTable gets 0 without a table being read.
int noReload(Sess_o*, corrSTable_t*) { return 0; }

class SystemObjects : public ::testing::Test {
 public:
  static void SetUpTestSuite() { mpPoolInit(); }
  void SetUp() override {
    // The real English catalogue is needed because the tests look for message numbers and parts of
    // their texts.
    ASSERT_TRUE(messages_test::copyRealEnglish(install.path()));
    nls = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_NE(nls, nullptr);
    ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, install.path().c_str(), nullptr), 0);
    options = new clientOptions(CLBackup);
    optionsP = options;
    options->replace = 1;
    options->activateKey = 1;
    sess = new Sess_o(options);
    ASSERT_TRUE(sess->sessConstructed());
    sess->sessSetString(5, "ALPHA");
    table = new_CorrSTable("ALPHA", nullptr, 0, 0, nullptr, 0);
    ASSERT_NE(table, nullptr);
    table->ctGetTable = noReload;
    // This hook and the engine factory below are global function pointers; TearDown has to put the
    // regular ones back for whatever test runs next.
    cli::checkSession = countingSignOn;
    drivers::newRestoreEngine = newRecordingEngine;
    GlobalRC::Instance()->clearAllRC();
  }
  void TearDown() override {
    // Feature words and test flags are global and outlive the fixture. They are cleared here
    // because TearDown also runs when an ASSERT has ended the test before its own reset.
    platform::psSetSystemFeatureWords(nullptr);
    TEST_VSS_CLC.on = 0;
    TEST_NOSYSTEMFILES.on = 0;
    TEST_RESTOREMACHINEASR.on = 0;
    TEST_AD_LDAP_NTDSPATH.on = 0;
    drivers::newRestoreEngine = drivers::newControllerEngine;
    cli::checkSession = CheckSession;
    // These pointers lead to memory of the fixture, so they are dropped before the table and the
    // operand strings go away.
    vltcCB.operandList = nullptr;
    vltcCB.numOperands = 0;
    vltcCB.corrTable = nullptr;
    InitVltcCB(&vltcCB, 0);
    delete_CorrSTable(table);
    // The session was built on options, so it is deleted first.
    delete sess;
    optionsP = nullptr;
    delete options;
    nlterm();
  }
  void command(int code, int sub, std::vector<std::string> ops = {}) {
    InitVltcCB(&vltcCB, 0);
    vltcCB.command = code;
    vltcCB.subCommand = sub;
    vltcCB.sess = sess;
    vltcCB.corrTable = table;
    // The strings must be in the fixture before their addresses are taken, since pointers holds
    // data() of each and the driver reads them after this method has returned. The closing null is
    // not counted: one operand gives numOperands 1 and two entries.
    operands = std::move(ops);
    pointers.clear();
    for (std::string& o : operands) pointers.push_back(o.data());
    pointers.push_back(nullptr);
    vltcCB.operandList = pointers.data();
    vltcCB.numOperands = static_cast<int>(operands.size());
    rec = Recorder();
    signOns = 0;
    signOnRc = 0;
    messages_test::captured().clear();
  }
  static std::string shown() {
    std::string all;
    for (const auto& c : messages_test::captured()) all += c.text;
    return all;
  }
  void featuresOn() {
    platform::systemFeatureWords words;
    words.sysObj = words.sysState = words.asr = words.machineAsr = words.vss = words.dirService = 1;
    platform::psSetSystemFeatureWords(&words);
  }

  core_test::TempDir install;
  nlsObject_t* nls = nullptr;
  clientOptions* options = nullptr;
  Sess_o* sess = nullptr;
  corrSTable_t* table = nullptr;
  std::vector<std::string> operands;
  std::vector<char*> pointers;
};

TEST_F(SystemObjects, DispatchersRefuseTheObjectsOfOtherPlatforms) {
  struct Row {
    int command, sub;
    const char* function;  // the 1184 insert, null for none
    int result;
  };
  std::vector<Row> rows;
  const char* names[] = {"SYSTEMOBJECT", "COMPLUSDB", "CERTSERVERDB", "EVENTLOG",
                         "FRS",          "CLUSTERDB", "SYSVOL",       "ACTIVEDIRECTORY",
                         "REGISTRY",     "RSM",       "WMI",          "SYSFILES"};
  // The index is sub - 40, so code 40 is SYSTEMOBJECT, 43 is EVENTLOG and 51 is SYSFILES. rows
  // keeps only c_str() pointers, so the strings are static and each code has a slot of its own
  // that is not changed again while the rows are in use.
  for (int sub = 40; sub <= 51; ++sub) {
    static std::string b[12], r[12];
    b[sub - 40] = std::string("BACKUP ") + names[sub - 40];
    r[sub - 40] = std::string("RESTORE ") + names[sub - 40];
    rows.push_back({kCmdBackup, sub, b[sub - 40].c_str(), kRcUnsupported});
    rows.push_back({kCmdRestore, sub, r[sub - 40].c_str(), kRcUnsupported});
  }
  rows.push_back({kCmdBackup, 52, "BACKUP ASR", kRcUnsupported});
  rows.push_back({kCmdBackup, kSubSystemState, "BACKUP SYSTEMSTATE", kRcUnsupported});
  rows.push_back({kCmdBackup, 61, "BACKUP VM", -1});
  rows.push_back({kCmdRestore, 52, "RESTORE ASR", kRcUnsupported});
  rows.push_back({kCmdRestore, kSubSystemState, "RESTORE SYSTEMSTATE", kRcUnsupported});
  rows.push_back({kCmdRestore, kSubAdObjects, "RESTORE ADOBJECTS", kRcUnsupported});
  rows.push_back({kCmdRestore, 61, "RESTORE VM", kRcUnsupported});
  // Without its test flag this command gives 1 and no 1184 message, hence the null function. The
  // block after the loop turns the flag on and expects the named refusal instead.
  rows.push_back({kCmdRestore, 55, nullptr, 1});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.function != nullptr ? row.function : "RESTORE MACHINEASR");
    command(row.command, row.sub);
    testing::internal::CaptureStderr();
    int rc = row.command == kCmdBackup ? WqcBackupTop(sess) : WqcRestoreTop(sess);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, row.result);
    if (row.function != nullptr) {
      EXPECT_NE(err.find(std::string("function ") + row.function + " is not supported"),
                std::string::npos)
          << err;
    } else {
      EXPECT_EQ(err.find("VLM1184E"), std::string::npos) << err;
    }
    // No feature word is set in this test, and the refusal has to come before a driver creates a
    // controller.
    EXPECT_EQ(rec.engines, 0);
    EXPECT_TRUE(rec.requests.empty());
  }
  command(kCmdRestore, 55);
  TEST_RESTOREMACHINEASR.on = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(WqcRestoreTop(sess), kRcUnsupported);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("RESTORE MACHINEASR"), std::string::npos);
}

TEST_F(SystemObjects, BackupVmWritesItsWarningToTheErrorLog) {
  log_capture::ErrorLogCapture log;
  command(kCmdBackup, 61);
  testing::internal::CaptureStderr();
  EXPECT_EQ(WqcBackupTop(sess), -1);
  // Ends the capture; the text is dropped because the warning is looked for in the error log.
  testing::internal::GetCapturedStderr();
  EXPECT_NE(log.text().find("VLM1183W The function BACKUP VM is not supported"), std::string::npos)
      << log.text();
}

TEST_F(SystemObjects, VssCommandsByTheirTestFlag) {
  struct Row {
    int command;
    bool flag;
    int result;
    const char* message;  // shown through the catalogue
    const char* console;  // written to standard output
  };
  const Row rows[] = {
      {kCmdBackup, false, -1, "VLM1138E The command BACKUP", nullptr},
      {kCmdBackup, true, 0, nullptr,
       "The BACKUP VSS function is only implemented for Windows Server 2003.\n"},
      {kCmdRestore, false, -1, "VLM1138E The command RESTORE", nullptr},
      {kCmdRestore, true, 0, nullptr,
       "The Restore VSS function is only implemented for Windows Server 2003.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.command) + (row.flag ? " flag" : ""));
    command(row.command, 60);
    // Cleared for each row, so the check for 0 below speaks of this row alone.
    GlobalRC::Instance()->clearAllRC();
    // The VSS feature word is not set here, so with the flag on both drivers stop at the platform
    // notice and return 0.
    TEST_VSS_CLC.on = row.flag ? 1 : 0;
    testing::internal::CaptureStdout();
    int rc = row.command == kCmdBackup ? WqcBackupVSS(sess) : WqcRestoreVSS(sess);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, row.result);
    if (row.message != nullptr) {
      EXPECT_NE(out.find(row.message), std::string::npos) << out;
    }
    // Neither outcome raises the process return code.
    EXPECT_EQ(GlobalRC::Instance()->get(), 0);
    if (row.console != nullptr) {
      EXPECT_EQ(out, row.console);
    }
    EXPECT_EQ(rec.engines, 0);
    // RESTORE VSS does no session work before its flag is looked at.
    if (row.command == kCmdRestore) {
      EXPECT_EQ(signOns, 0);
    }
  }
}

TEST_F(SystemObjects, RapidkeepIsRefusedWithoutASession) {
  for (int archive = 0; archive < 2; ++archive) {
    SCOPED_TRACE(archive);
    command(archive ? kCmdArchive : kCmdBackup, kSubRapidKeep);
    testing::internal::CaptureStderr();
    int rc = archive ? WqcArchiveTop(sess) : WqcBackupTop(sess);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, -1);
    // The archive pass expects BACKUP as well, since WqcRapidkeep calls rkBackupInit with the same
    // arguments in both modes.
    EXPECT_NE(err.find("The function BACKUP RAPIDKEEP is not supported"), std::string::npos) << err;
    EXPECT_NE(shown().find("VLM9307E"), std::string::npos) << shown();
    EXPECT_NE(shown().find("return code -1"), std::string::npos) << shown();
    EXPECT_EQ(signOns, 0);
  }
}

TEST_F(SystemObjects, SystemObjectRequestsPerType) {
  featuresOn();
  // An operand is refused before any session work.
  command(kCmdRestore, 48, {"x"});
  EXPECT_EQ(WqcRestoreSystemObject(sess, 48), -1);
  EXPECT_NE(shown().find("VLM1987E"), std::string::npos);
  EXPECT_EQ(signOns, 0);
  EXPECT_EQ(rec.engines, 0);

  // Every type of SYSTEMOBJECT but ASR, REPLACE ALL, the key on the registry.
  command(kCmdRestore, 40);
  options->activateKey = 1;
  ASSERT_EQ(WqcRestoreSystemObject(sess, 40), 0);
  // The order is part of the check, as the loop below compares by position. 0x800, the ASR bit, is
  // absent, and 0x20 is the only entry expected with activateKey 1 although the option is set for
  // the whole run.
  const uint32_t expected[] = {0x8000, 0x10000, 0x40, 0x1000, 0x100, 0x2000,
                               0x200,  0x20,    0x80, 0x200000, 0x4000};
  ASSERT_EQ(rec.requests.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(rec.requests[i].func, kFuncSystemObject);
    EXPECT_EQ(rec.requests[i].restObjType, expected[i]);
    EXPECT_EQ(rec.requests[i].activateKey, expected[i] == 32 ? 1 : 0) << expected[i];
    EXPECT_FALSE(rec.requests[i].hasDest);
  }
  EXPECT_EQ(rec.replaceMode, 4);
  EXPECT_EQ(rec.replaceAnswer, 2);
  EXPECT_EQ(rec.ends, 1);

  // Without system files after a queued type.
  command(kCmdRestore, 40);
  TEST_NOSYSTEMFILES.on = 1;
  ASSERT_EQ(WqcRestoreSystemObject(sess, 40), 0);
  // The system files stand last in the list, so other types are queued before them and the flag
  // drops them: 10 requests instead of 11.
  EXPECT_EQ(rec.requests.size(), std::size(expected) - 1);
  for (const Queued& q : rec.requests) EXPECT_NE(q.restObjType, 0x4000u);
  TEST_NOSYSTEMFILES.on = 0;

  // A single type alone.
  command(kCmdRestore, 43);
  ASSERT_EQ(WqcRestoreSystemObject(sess, 43), 0);
  ASSERT_EQ(rec.requests.size(), 1u);
  EXPECT_EQ(rec.requests[0].restObjType, 0x40u);
}

TEST_F(SystemObjects, RestartNotesAndAFailedRun) {
  featuresOn();
  command(kCmdRestore, 48);
  // Set after command(), which initialises the control block. The restart notes below are shown
  // only when output is verbose.
  vltcCB.verbose = 1;
  options->verbose = 1;
  rec.rebootMsg = 956;
  // Two bits, so the decoding loop has to show message 1405 twice, next to the single 1430 caused
  // by the reboot code 956.
  rec.restartMask = 0x20 | 0x40;
  ASSERT_EQ(WqcRestoreSystemObject(sess, 48), 0);
  EXPECT_EQ(messages_test::countCaptured("VLM1430W"), 1) << shown();
  EXPECT_EQ(messages_test::countCaptured("VLM1405I"), 2) << shown();

  command(kCmdRestore, 48);
  // A wait result of 12 must come out as 4, the fixed failure code of finishSystemObjects.
  rec.waitRc = 12;
  EXPECT_EQ(WqcRestoreSystemObject(sess, 48), 4);
}

TEST_F(SystemObjects, AsrProxySystemStateMachineAsrAndDirectoryService) {
  featuresOn();
  command(kCmdRestore, 52);
  ASSERT_EQ(WqcRestoreAsr(sess), 0);
  ASSERT_EQ(rec.requests.size(), 1u);
  EXPECT_EQ(rec.requests[0].restObjType, 2048u);
  EXPECT_EQ(rec.requests[0].func, kFuncSystemObject);

  // A proxy session is refused.
  command(kCmdRestore, 52);
  // Attribute 74 is the one proxyRefused reads. The later steps use the same session, so it has to
  // go back to 0 afterwards or they would be refused too.
  sess->sessSetBool(74, 1);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(WqcRestoreAsr(sess), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("VLM1538E"), std::string::npos);
  EXPECT_TRUE(rec.requests.empty());
  sess->sessSetBool(74, 0);

  // System state: refused by the host's words, or no file space of its own.
  platform::systemFeatureWords words;
  // The check word is on while the host word keeps its default, the pairing that
  // WqcRestoreSystemState refuses ahead of the sign-on; signOns at 0 confirms the order.
  words.sysState = 1;
  words.sysStateCheck = 1;
  platform::psSetSystemFeatureWords(&words);
  command(kCmdRestore, kSubSystemState);
  testing::internal::CaptureStderr();
  EXPECT_EQ(WqcRestoreSystemState(sess), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("VLM5833E"), std::string::npos);
  EXPECT_EQ(signOns, 0);
  featuresOn();
  command(kCmdRestore, kSubSystemState);
  EXPECT_EQ(WqcRestoreSystemState(sess), 2);
  EXPECT_NE(shown().find("VLM1079E"), std::string::npos);
  EXPECT_STREQ(vltcCB.writerName, "SystemState");

  // Machine ASR: each empty name, then the ASR files path, then VLT_DIR.
  command(kCmdRestore, 55);
  options->computerName[0] = '\0';
  options->nodeName[0] = '\0';
  // Both names are empty, and two 1107 messages are expected because the driver does not stop at
  // the first missing name.
  EXPECT_EQ(WqcRestoreMachineAsr(sess), -1);
  EXPECT_NE(shown().find("COMPUTERNAME"), std::string::npos);
  EXPECT_NE(shown().find("NODENAME"), std::string::npos);
  EXPECT_EQ(messages_test::countCaptured("VLM1107E"), 2);
  std::snprintf(options->computerName, sizeof options->computerName, "%s", "host");
  std::snprintf(options->nodeName, sizeof options->nodeName, "%s", "ALPHA");
  std::snprintf(options->asrFilesPath, sizeof options->asrFilesPath, "%s",
                (install.path() + "/none").c_str());
  command(kCmdRestore, 55);
  EXPECT_EQ(WqcRestoreMachineAsr(sess), -1);
  EXPECT_NE(shown().find("VLM1678E"), std::string::npos);
  options->asrFilesPath[0] = '\0';
  const char* saved = std::getenv("VLT_DIR");
  // Copied before unsetenv, as the pointer from getenv need not stay valid once the environment
  // changes. A variable that was not set at the start stays unset.
  std::string keep = saved != nullptr ? saved : "";
  unsetenv("VLT_DIR");
  command(kCmdRestore, 55);
  EXPECT_EQ(WqcRestoreMachineAsr(sess), -1);
  EXPECT_NE(shown().find("VLM1681E"), std::string::npos);
  if (saved != nullptr) setenv("VLT_DIR", keep.c_str(), 1);
  EXPECT_EQ(rec.engines, 0);

  // Directory service without its test flag.
  command(kCmdRestore, kSubAdObjects, {"cn=x"});
  // The feature words are on again here, so the refusal comes from the absent test flag: after the
  // sign-on and the table reload, but before an engine exists.
  EXPECT_EQ(WqcRestoreADObjects(sess), -1);
  EXPECT_NE(shown().find("VLM5828E"), std::string::npos);
  EXPECT_EQ(rec.engines, 0);
}

}  // namespace
