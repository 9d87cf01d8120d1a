#include "common/core/common_startup.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "common/comm/comm_object.h"
#include "common/comm/key_ring.h"
#include "common/comm/session_table.h"
#include "common/core/anchor.h"
#include "common/core/frontend_hooks.h"
#include "common/core/return_code.h"
#include "common/core/temp_dir_test_support.h"
#include "common/core/thread_manager.h"
#include "common/files/file_mutexes.h"
#include "common/files/file_subsystem.h"
#include "common/files/fs_statistics.h"
#include "common/localdb/delta_compression.h"
#include "common/messages/log_files.h"
#include "common/messages/trace.h"
#include "common/options/client_options.h"
#include "common/platform/client_util.h"
#include "common/platform/process.h"
#include "common/platform/setuid.h"
#include "common/platform/threads.h"

namespace {

int outOfMemoryLine = 0;
int consoleTerms = 0;
int consoleResetResult = 0;

int failingConsoleInit(dsInitInfo*) { return 102; }
void recordOutOfMemory(int line) { outOfMemoryLine = line; }
void countConsoleTerm() { ++consoleTerms; }
int consoleReset(dsInitInfo*) { return consoleResetResult; }

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    outOfMemoryLine = 0;
    consoleTerms = 0;
    // The file subsystem's record has no end call: an earlier start-up of
    // this process leaves it marked done.
    getFileSubsystemInfoHandle()->initDone = 0;
    consoleResetResult = 0;
    info = dsInitInfo{};
    info.argc = 1;
    info.argv = argv;
    // An installation directory of the test's own: the built catalogue, a
    // system options file with one stanza, and the logs.
    std::string catalogue = std::string(VLT_TEST_CATALOG_DIR) + "/EN_US";
    ASSERT_EQ(symlink(catalogue.c_str(), dir.file("EN_US").c_str()), 0);
    FILE* sys = fopen(dir.file("vlt.sys").c_str(), "w");
    ASSERT_NE(sys, nullptr);
    fputs("SERVERNAME local\n", sys);
    fclose(sys);
    setenv("VLT_DIR", dir.path().c_str(), 1);
    setenv("VLTODBC_DIR", dir.path().c_str(), 1);  // the ODBC driver's own
    setenv("VLT_LOG", dir.path().c_str(), 1);
    unsetenv("VLT_CONFIG");
  }
  void TearDown() override {
    feRegisterHooks(nullptr);
    unsetenv("VLT_DIR");
    unsetenv("VLTODBC_DIR");
    unsetenv("VLT_LOG");
  }

  core_test::TempDir dir;

  char program[8] = "vltc";
  char* argv[2] = {program, nullptr};
  dsInitInfo info{};
};

TEST_F(StartupTest, TypesThatMayNotStartThisWayFailBeforeAnythingIsCreated) {
  for (int type : {4, 8, 9, 10, 11, 13, -1}) {
    info.clientType = static_cast<cliType_t>(type);
    info.rc = 0;
    EXPECT_EQ(dsCommonInit(&info), -1) << type;
    EXPECT_EQ(info.rc, -1) << type;
    EXPECT_EQ(gRC, nullptr) << type;
  }
}

TEST_F(StartupTest, AcceptedTypesStartAndSetTheirThreadMode) {
  struct Case {
    cliType_t type;
    int singleThread;
  };
  const Case cases[] = {{CLBackup, 0},   {CLAdmin, 0},     {GUIBackup, 0}, {ODBCDriver, 1},
                        {CLSpaceMGT, 1}, {DICAD, 0},       {DIWebClient, 0}, {DIJavaGUI, 0}};
  for (const Case& c : cases) {
    info.clientType = c.type;
    info.optFileName = nullptr;  // the last start-up handed back the missing file's name
    ASSERT_EQ(dsCommonInit(&info), 0) << c.type << " rc " << info.rc;
    EXPECT_EQ(info.rc, 406);  // no user options file: start-up goes on and says so
    EXPECT_EQ(bIsSingleThread, c.singleThread) << c.type;
    EXPECT_NE(gRC, nullptr);
    EXPECT_NE(getNlsGlobalObjectHandle(), nullptr);
    EXPECT_EQ(info.msgSysReady, 1);
    ASSERT_NE(info.anchorP, nullptr);
    EXPECT_EQ(info.anchorP, GAnchorP);
    auto* threadMgr = static_cast<Thread_o*>(GAnchorP->get(0));
    ASSERT_NE(threadMgr, nullptr) << "the thread manager lives in slot 0";
    EXPECT_NE(GAnchorP->get(1), nullptr) << "the option manager lives in slot 1";
    ASSERT_NE(optionsP, nullptr);
    EXPECT_EQ(threadMgr->returnTSD(threadMgr, 1), optionsP)
        << "the options are the main thread's data of key 1";
    EXPECT_NE(traceObj, nullptr);

    EXPECT_EQ(dsCommonExit(), 0);
    EXPECT_EQ(gRC, nullptr);
    EXPECT_EQ(GAnchorP, nullptr);
    EXPECT_EQ(optionsP, nullptr);
    EXPECT_EQ(traceObj, nullptr);
  }
}

TEST_F(StartupTest, TypeTagsAreFixedWidth) {
  EXPECT_STREQ(cliTypeTag(CLBackup), "[ctCLBackup  ]");
  EXPECT_STREQ(cliTypeTag(DIWebClient), "[ctDIWebClien]");
  EXPECT_STREQ(cliTypeTag(DIJavaGUI), "[ctDIJavaGUI ]");
  EXPECT_EQ(cliTypeTag(13), nullptr);
  for (int t = 0; t <= 12; ++t) EXPECT_EQ(strlen(cliTypeTag(t)), 14u) << t;
}

TEST_F(StartupTest, ConsoleFailureIsReportedAndExitStillCompletes) {
  FrontEndHooks hooks{};
  hooks.clConsoleInit = failingConsoleInit;
  hooks.clOutOfMemory = recordOutOfMemory;
  hooks.clConsoleTerm = countConsoleTerm;
  feRegisterHooks(&hooks);

  info.clientType = CLBackup;
  EXPECT_EQ(dsCommonInit(&info), -1);
  EXPECT_EQ(info.rc, 102);
  EXPECT_EQ(info.errorShown, 1);
  EXPECT_NE(outOfMemoryLine, 0);

  // Shutdown copes with everything that the failed start-up did not create;
  // the return code outlives it so that the program can still exit with it.
  EXPECT_EQ(dsCommonExit(), 0);
  EXPECT_EQ(consoleTerms, 1);
  EXPECT_EQ(GlobalRC::Instance()->get(), 0);
}

TEST_F(StartupTest, WithoutVltDirTheFixedInstallationDirectoryIsUsed) {
  // The catalogue is looked for under the fixed installation directory, which
  // this machine does not have: start-up fails once the message system cannot
  // open it, and shutdown copes with what was made before.
  unsetenv("VLT_DIR");
  info.clientType = CLBackup;
  EXPECT_EQ(dsCommonInit(&info), -1);
  EXPECT_EQ(info.rc, 610);
  EXPECT_EQ(info.errorShown, 1);
  EXPECT_EQ(info.msgSysReady, 0);
  EXPECT_EQ(optionsP, nullptr);
  EXPECT_EQ(dsCommonExit(), 0);
}

TEST_F(StartupTest, ConsoleResetResultEndsStartUp) {
  FrontEndHooks hooks{};
  hooks.clConsoleReset = consoleReset;
  feRegisterHooks(&hooks);
  consoleResetResult = 7;

  info.clientType = CLAdmin;
  EXPECT_EQ(dsCommonInit(&info), 7);
  EXPECT_EQ(info.rc, 406);  // the missing user options file; the reset leaves rc as it is
  EXPECT_EQ(dsCommonExit(), 0);
}

// ---- The order of the steps ------------------------------------------------------

// What start-up has made so far, as far as a test can see it from outside.
enum Made : unsigned {
  kArguments = 1u << 0,     // the platform holds the argument vector
  kConsole = 1u << 1,       // the program's console hook ran
  kTraceObject = 1u << 2,
  kOptions = 1u << 3,
  kCatalogue = 1u << 4,     // msgSysReady
  kAnchor = 1u << 5,        // with both managers in their slots
  kPlatform = 1u << 6,      // the set-uid record exists
  kOptionsTsd = 1u << 7,    // the options are the main thread's data of key 1
  kGlobals = 1u << 8,       // every process-wide global of dsMiscInit
  kConsoleReset = 1u << 9,  // the program's console reset hook ran
  kFileSubsystem = 1u << 10,  // its platform set-up ran
  kServices = 1u << 11,       // the plug-ins' services object
  kErrorLog = 1u << 12,       // open
};

struct Seen {
  std::string step;
  unsigned made;
  bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << s.step << " 0x" << std::hex << s.made << std::dec;
}

const dsInitInfo* observed = nullptr;
std::vector<Seen> seen;
bool consoleInitRan = false;
bool consoleResetRan = false;

unsigned madeSoFar() {
  unsigned made = 0;
  if (observed != nullptr && platform::systemInfoBlock()->argv == observed->argv) made |= kArguments;
  if (consoleInitRan) made |= kConsole;
  if (traceObj != nullptr) made |= kTraceObject;
  if (optionsP != nullptr) made |= kOptions;
  if (observed != nullptr && observed->msgSysReady == 1) made |= kCatalogue;
  if (GAnchorP != nullptr && GAnchorP->get(0) != nullptr && GAnchorP->get(1) != nullptr) {
    made |= kAnchor;
    auto* threadMgr = static_cast<Thread_o*>(GAnchorP->get(0));
    if (optionsP != nullptr && threadMgr->returnTSD(threadMgr, 1) == optionsP) made |= kOptionsTsd;
  }
  extPerms perms{};
  if (platform::extPermsSnapshot(&perms)) made |= kPlatform;
  if (commMutex() != nullptr && keyRingP != nullptr && fioMutex() != nullptr &&
      remoteFilesMutex() != nullptr && dcGlobalDeltaCompMutex() != nullptr && sessGlobalReady() &&
      diSessGlobalReady() && statsGlobalMutex() != nullptr)
    made |= kGlobals;
  if (consoleResetRan) made |= kConsoleReset;
  if (getFileSubsystemInfoHandle()->initDone == 1) made |= kFileSubsystem;
  if (ClientUtilP != nullptr) made |= kServices;
  if (errorLogFile.stream != nullptr) made |= kErrorLog;
  return made;
}

void recordStep(const char* step) { seen.push_back({step, madeSoFar()}); }
int recordConsoleInit(dsInitInfo*) {
  consoleInitRan = true;
  seen.push_back({"console hook", madeSoFar()});
  return 0;
}
int recordConsoleReset(dsInitInfo*) {
  consoleResetRan = true;
  seen.push_back({"console reset hook", madeSoFar()});
  return 0;
}

// Each step is reported with what exists once it is done, so a call moved
// to another place shows even where its report stayed behind.
TEST_F(StartupTest, StepsRunInTheirOrderAndEachMakesItsObjectThere) {
  FrontEndHooks hooks{};
  hooks.clConsoleInit = recordConsoleInit;
  hooks.clConsoleReset = recordConsoleReset;
  feRegisterHooks(&hooks);
  core::dsSetStartupStepObserver(recordStep);
  seen.clear();
  consoleInitRan = consoleResetRan = false;
  info.clientType = CLBackup;
  observed = &info;
  ASSERT_EQ(madeSoFar(), 0u) << "a start-up object exists already";

  ASSERT_EQ(dsCommonInit(&info), 0) << info.rc;
  core::dsSetStartupStepObserver(nullptr);
  observed = nullptr;

  const unsigned a = kArguments;
  const unsigned c = a | kConsole;
  const unsigned t = c | kTraceObject;
  const unsigned f = t | kFileSubsystem;
  const unsigned o = f | kOptions;
  const unsigned m = o | kCatalogue;
  const unsigned n = m | kAnchor;
  const unsigned p = n | kPlatform;
  const unsigned s = p | kServices;
  const unsigned l = s | kErrorLog;
  const unsigned d = l | kOptionsTsd;
  const unsigned g = d | kGlobals;
  const unsigned r = g | kConsoleReset;
  const std::vector<Seen> expected = {
      {"arguments", a},
      {"installation directory", a},
      {"console hook", c},
      {"trace object", t},
      {"file subsystem", f},
      {"option manager", o},
      {"message catalogue", m},
      {"early options", m},
      {"user options file name", m},
      {"thread-data keys", m},
      {"thread manager", m},
      {"anchor", n},
      {"platform", p},
      {"user options prescan", p},
      {"language and formats", p},
      {"services object", s},
      {"system options prescan", s},
      {"log settings", s},
      {"log objects", s},
      {"error log", l},
      {"options as thread data", d},
      {"plug-in table", d},
      {"process-wide globals", g},
      {"user options file", g},
      {"between the option files", g},
      {"system options file", g},
      {"option post-processing", g},
      {"console reset hook", r},
      {"system information", r},
      {"file subsystem completion", r},
      {"early option values freed", r},
      {"done", r},
      {"staging directory", r},
  };
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(dsCommonExit(), 0);
}

TEST_F(StartupTest, MiscInitRunsOncePerProcessUntilCoreCleanUp) {
  ASSERT_EQ(dsCoreInit(nullptr, 1), 0);
  EXPECT_EQ(dsMiscInit(), 0);
  MutexDesc* first = fioMutex();
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(dsMiscInit(), 0);
  EXPECT_EQ(fioMutex(), first) << "a second dsMiscInit creates nothing";
  EXPECT_EQ(dsCoreCleanUp(), 0);
  EXPECT_EQ(gRC, nullptr);
  EXPECT_EQ(fioMutex(), nullptr);
  EXPECT_EQ(remoteFilesMutex(), nullptr);
  EXPECT_EQ(dcGlobalDeltaCompMutex(), nullptr);
  EXPECT_EQ(statsGlobalMutex(), nullptr);
  EXPECT_EQ(sessGlobalReady(), 0);
  EXPECT_EQ(diSessGlobalReady(), 0);
  // After the clean-up a new start runs it again.
  ASSERT_EQ(dsCoreInit(nullptr, 1), 0);
  EXPECT_EQ(dsMiscInit(), 0);
  EXPECT_NE(statsGlobalMutex(), nullptr);
  EXPECT_EQ(sessGlobalReady(), 1);
  EXPECT_EQ(dsCoreCleanUp(), 0);
}

}  // namespace
