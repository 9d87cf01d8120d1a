// Process set-up and clean-up of the library, one child process per case:
// the repeat rule, the environment and the record, clean-up with a handle
// open, an error log that is a link, the option sources and their error
// record, the running-short hook, the SIGCHLD save and restore, and the
// return-code lines with the real catalogue. The library writes nothing on
// standard output or error in any of them.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "common/comm/crypto.h"
#include "common/core/frontend_hooks.h"
#include "common/options/client_options.h"
#include "common/platform/threads.h"
#include "libraries/api/api_internal.h"
#include "libraries/api/api_test_support.h"
#include "libraries/api/vltapi.h"

namespace {

using api_test::runInChild;

kvdEnvSetUp record(uint16_t version) {
  kvdEnvSetUp r;
  memset(&r, 0, sizeof r);
  r.stVersion = version;
  return r;
}

class SetUpCase : public api_test::ApiInstallCase {
 protected:
  void expectClean(const api_test::ChildResult& r) {
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, "") << "the library writes nothing to the host's console";
  }
};

TEST_F(SetUpCase, ASecondSetUpIsRefusedUnlessTheRecordAllowsIt) {
  expectClean(runInChild([] {
    kvdEnvSetUp v3 = record(3);
    CHILD_CHECK(kvdSetUp(1, &v3) == 0, 1);
    CHILD_CHECK(kvdSetUp(1, &v3) == 2041, 2);
    CHILD_CHECK(kvdSetUp(1, nullptr) == 2041, 3);
    kvdEnvSetUp v4 = record(4);
    v4.repeatSetUpAllowed = 1;
    CHILD_CHECK(kvdSetUp(1, &v4) == 0, 4);
    CHILD_CHECK(kvdCleanUp(1) == 0, 5);
    CHILD_CHECK(optionsP == nullptr, 6);
    return 0;
  }));
}

TEST_F(SetUpCase, WithoutARecordTheEnvironmentNamesThePaths) {
  const std::string dir = installDir, config = configFile, logs = logDir;
  expectClean(runInChild([&] {
    CHILD_CHECK(vltSetUp(1, nullptr) == 0, 1);
    CHILD_CHECK(dir == optionsP->dsDir, 2);
    CHILD_CHECK(config == optionsP->optFileName, 3);
    CHILD_CHECK(logs + "/wqierror.log" == optionsP->errorLogName, 4);
    kvdOptionValues values{};
    values.stVersion = 1;
    CHILD_CHECK(kvdQueryCliOptions(&values) == 0, 5);
    CHILD_CHECK(dir == values.libraryDir && config == values.configFile, 6);
    CHILD_CHECK(std::string(values.serverAddress) == "127.0.0.1" && values.commMethod == 1, 7);
    CHILD_CHECK(vltCleanUp(1) == 0, 8);
    return 0;
  }));
  EXPECT_EQ(access((logDir + "/wqierror.log").c_str(), F_OK), 0);
}

TEST_F(SetUpCase, TheRecordsDirectoryBeatsTheEnvironments) {
  const std::string dir = installDir;
  setenv("VLTI_DIR", (root.path() + "/nowhere").c_str(), 1);
  expectClean(runInChild([&] {
    kvdEnvSetUp r = record(4);
    strcpy(r.vltiDir, dir.c_str());
    CHILD_CHECK(kvdSetUp(1, &r) == 0, 1);
    CHILD_CHECK(dir == optionsP->dsDir, 2);
    CHILD_CHECK(kvdCleanUp(1) == 0, 3);
    return 0;
  }));
}

TEST_F(SetUpCase, CleanUpBeforeSetUpAndWithAHandleOpen) {
  expectClean(runInChild([] {
    CHILD_CHECK(kvdCleanUp(1) == 0, 1);
    kvdEnvSetUp r = record(4);
    CHILD_CHECK(kvdSetUp(1, &r) == 0, 2);
    S_DSANCHOR* a = nullptr;
    CHILD_CHECK(anCreateAnchor(&a) == 0, 3);
    CHILD_CHECK(kvdCleanUp(1) == 2041, 4);
    CHILD_CHECK(optionsP != nullptr, 5);
    CHILD_CHECK(anDeleteAnchor(a->handle) == 0, 6);
    CHILD_CHECK(kvdCleanUp(1) == 0, 7);
    return 0;
  }));
}

TEST_F(SetUpCase, AnErrorLogThatIsALinkEndsTheSetUp) {
  ASSERT_EQ(symlink((root.path() + "/elsewhere").c_str(), (logDir + "/wqierror.log").c_str()), 0);
  expectClean(runInChild([] {
    kvdEnvSetUp r = record(4);
    CHILD_CHECK(kvdSetUp(1, &r) == 959, 1);
    CHILD_CHECK(optionsP == nullptr, 2);
    CHILD_CHECK(kvdSetUp(1, &r) != 2041, 3);  // nothing was left set up
    return 0;
  }));
  EXPECT_NE(access((root.path() + "/elsewhere").c_str(), F_OK), 0) << "nothing written through the link";
}

TEST_F(SetUpCase, TheOptionStringBeatsTheSystemOptionsFile) {
  expectClean(runInChild([] {
    CHILD_CHECK(ApiSetUp(0, nullptr, "", "-TCPPORT=1777", "test") == 0, 1);
    CHILD_CHECK(optionsP->tcpPort == 1777, 2);
    ApiCleanUp(nullptr, 0);
    CHILD_CHECK(ApiSetUp(0, nullptr, "", "", "test") == 0, 3);
    CHILD_CHECK(optionsP->tcpPort == 1500, 4);
    ApiCleanUp(nullptr, 0);
    return 0;
  }));
}

TEST_F(SetUpCase, AnOptionErrorIsLoggedWithItsSecretsMasked) {
  const std::string trace = root.path() + "/trace.txt";
  std::ofstream(configFile) << "SERVERNAME local\nTRACEFILE " << trace << "\nTRACEFLAGS API\n";
  expectClean(runInChild([] {
    CHILD_CHECK(ApiSetUp(0, nullptr, "", "-PASSWORD=Sekrit99x -TCPPORT=0", "test") == 400, 1);
    ApiCleanUp(nullptr, 400);
    return 0;
  }));
  const std::string log = errorLog();
  EXPECT_NE(log.find("VLM1036E"), std::string::npos) << log;
  EXPECT_NE(log.find("-PASSWORD=****"), std::string::npos) << log;
  EXPECT_NE(log.find("VLM1038E"), std::string::npos) << log;
  EXPECT_EQ(log.find("Sekrit99x"), std::string::npos) << log;
  const std::string traced = api_test::readAll(trace);
  EXPECT_NE(traced.find("option string"), std::string::npos) << "the trace was on";
  EXPECT_EQ(traced.find("Sekrit99x"), std::string::npos);
}

TEST_F(SetUpCase, RunningShortIsLoggedAndTheHostGoesOn) {
  expectClean(runInChild([] {
    kvdEnvSetUp r = record(4);
    CHILD_CHECK(kvdSetUp(1, &r) == 0, 1);
    clOutOfMemory(__LINE__);
    CHILD_CHECK(kvdCleanUp(1) == 0, 2);
    return 0;
  }));
  EXPECT_NE(errorLog().find("VLM1098E"), std::string::npos);
}

TEST_F(SetUpCase, OptionsOfAProcessWithAHandleOpenAreRefusedSingleThreaded) {
  expectClean(runInChild([] {
    CHILD_CHECK(ApiSetUp(0, nullptr, "", "", "test") == 0, 1);
    S_DSANCHOR* a = nullptr;
    CHILD_CHECK(anCreateAnchor(&a) == 0, 2);
    kvdOptionValues values{};
    CHILD_CHECK(kvdQueryCliOptions(&values) == 2041, 3);
    CHILD_CHECK(anDeleteAnchor(a->handle) == 0, 4);
    CHILD_CHECK(kvdQueryCliOptions(&values) == 0, 5);
    CHILD_CHECK(optionsP == nullptr, 6);  // torn down again: no kvdSetUp ran
    return 0;
  }));
}

std::atomic<int> sigchldSeen{0};
void onSigchld(int) { sigchldSeen = 1; }

TEST(SigchldSave, UnblockedOnceAndPutBackByTheReset) {
  api_test::ChildResult r = runInChild([] {
    struct sigaction mine {};
    mine.sa_handler = onSigchld;
    sigaction(SIGCHLD, &mine, nullptr);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    CHILD_CHECK(IxoraResetSigs() == 0, 1);  // nothing saved yet
    CHILD_CHECK(IxoraUnblockSigcld() == 0, 2);
    sigset_t now;
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    CHILD_CHECK(!sigismember(&now, SIGCHLD), 3);
    // A second call saves nothing: the reset puts back the first state.
    pthread_sigmask(SIG_UNBLOCK, &block, nullptr);
    CHILD_CHECK(IxoraUnblockSigcld() == 0, 4);
    struct sigaction other {};
    other.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &other, nullptr);
    CHILD_CHECK(IxoraResetSigs() == 0, 5);
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    CHILD_CHECK(sigismember(&now, SIGCHLD), 6);
    struct sigaction back {};
    sigaction(SIGCHLD, nullptr, &back);
    CHILD_CHECK(back.sa_handler == onSigchld, 7);
    return 0;
  });
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST(BufferSlotsThreads, AFullArrayWaitsForAnotherThreadsRelease) {
  api_test::ChildResult r = runInChild([] {
    psSetThreadMode(1);
    SESSBUFFARRAY* array = new_sbArray(1, nullptr);
    CHILD_CHECK(array != nullptr, 1);
    char held[4], next[4];
    CHILD_CHECK(sbCreateBlock(array, nullptr, held, 4) == 1, 2);
    std::atomic<int> got{-1};
    std::thread waiter([&] { got = sbCreateBlock(array, nullptr, next, 4); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    CHILD_CHECK(got.load() == -1, 3);
    CHILD_CHECK(sbRemoveBlock(array, 1, held) == 0, 4);
    waiter.join();
    CHILD_CHECK(got.load() == 1, 5);
    CHILD_CHECK(sbFindBlock(array, 1, next) != nullptr, 6);
    delete_sbArray(array);
    return 0;
  });
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST_F(SetUpCase, TheCallersLinesReachTheTraceAsItsSwitchesSay) {
  const std::string trace = root.path() + "/caller_trace.txt";
  expectClean(runInChild([&] {
    CHILD_CHECK(vltTrace(0, "early") == 2041, 1);
    CHILD_CHECK(kvdTrace(0, "early") == 2041, 2);
    kvdEnvSetUp r = record(4);
    CHILD_CHECK(kvdSetUp(1, &r) == 0, 3);
    vltTraceOpsIn_t ops{};
    ops.stVersion = 1;
    ops.operation = 3;
    CHILD_CHECK(vltTraceOps(&ops) == 109, 4);  // no class list
    ops.operation = 9;
    CHILD_CHECK(vltTraceOps(&ops) == 109, 5);
    ops.operation = 1;
    ops.fileName = trace.c_str();
    ops.classList = "API";
    CHILD_CHECK(kvdTraceOps(&ops) == 0, 6);
    CHILD_CHECK(kvdTrace(0, "line-without-appl") == 0, 7);
    kvdTraceExIn_t ex{};
    ex.stVersion = 1;
    ex.text = "line-by-switch";
    ex.traceOn = 1;
    CHILD_CHECK(kvdTraceEx(&ex) == 0, 8);
    ex.text = "line-switched-off";
    ex.traceOn = 0;
    CHILD_CHECK(kvdTraceEx(&ex) == 0, 9);
    ops.operation = 3;
    ops.classList = "APPL";
    CHILD_CHECK(vltTraceOps(&ops) == 0, 10);
    CHILD_CHECK(vltTrace(0, "line-under-appl") == 0, 11);
    CHILD_CHECK(kvdTrace(7, "x") == 2014, 12);
    ops.operation = 2;
    ops.fileName = nullptr;
    CHILD_CHECK(vltTraceOps(&ops) == 0, 13);  // closes without a name
    CHILD_CHECK(kvdCleanUp(1) == 0, 14);
    return 0;
  }));
  const std::string traced = api_test::readAll(trace);
  EXPECT_NE(traced.find("line-by-switch\n"), std::string::npos) << traced;
  EXPECT_NE(traced.find("line-under-appl\n"), std::string::npos) << traced;
  EXPECT_EQ(traced.find("line-without-appl"), std::string::npos);
  EXPECT_EQ(traced.find("line-switched-off"), std::string::npos);
}

TEST_F(SetUpCase, ShortTextsAndBuffersThroughTheClientsCiphers) {
  expectClean(runInChild([] {
    unsigned char key[16];
    vltCreateCryptoKeyEx(key, "pass phrase");
    unsigned char sealed[65];
    CHILD_CHECK(vltEncryptEx(key, "a text of mine", sealed) == 0, 1);  // sets up for itself
    CHILD_CHECK(optionsP == nullptr, 2);
    char back[65];
    CHILD_CHECK(vltDecryptEx(key, sealed, back) == 0, 3);
    CHILD_CHECK(std::string(back) == "a text of mine", 4);
    std::string tooLong(65, 't');
    CHILD_CHECK(vltEncryptEx(key, tooLong.c_str(), sealed) == 109, 5);
    for (unsigned char b : sealed) CHILD_CHECK(b == 0, 6);
    CHILD_CHECK(vltEncryptEx(key, "", sealed) == 109, 7);
    kvdEnvSetUp r = record(4);
    CHILD_CHECK(kvdSetUp(1, &r) == 0, 8);
    const unsigned char data[32] = "sixteen bytes and then sixteen.";
    for (uint8_t kind : {1, 2}) {
      unsigned char ours[64], direct[64];
      uint32_t oursLength = sizeof ours, directLength = sizeof direct;
      CHILD_CHECK(vltCipherEx(kind, 1, key, data, 32, ours, &oursLength) == 0, 10 + kind);
      int rc = 0;
      Crypto* crypto = new_Crypto(kind, &rc);
      CHILD_CHECK(crypto != nullptr, 20 + kind);
      CHILD_CHECK(crypto->cipherData(1, key, data, 32, direct, &directLength) == 0, 30 + kind);
      delete_Crypto(crypto);
      CHILD_CHECK(oursLength == directLength && memcmp(ours, direct, oursLength) == 0, 40 + kind);
      unsigned char plain[64];
      uint32_t plainLength = sizeof plain;
      CHILD_CHECK(vltCipherEx(kind, 0, key, ours, oursLength, plain, &plainLength) == 0, 50 + kind);
      CHILD_CHECK(plainLength == 32 && memcmp(plain, data, 32) == 0, 60 + kind);
    }
    CHILD_CHECK(kvdCleanUp(1) == 0, 9);
    return 0;
  }));
}

}  // namespace
