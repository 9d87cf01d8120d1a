// The crypto-library loader. Every case that loads, or changes the
// environment, runs in a child process: the library and its context are
// process state.
#include "common/comm/crypto_loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/comm_constants.h"
#include "common/comm/crypto.h"
#include "common/core/temp_dir_test_support.h"
#include "common/messages/trace_classes.h"

namespace {

const std::string kGoodDir = VLT_ZCX_DIR;
const std::string kIncompleteDir = VLT_ZCX_INCOMPLETE_DIR;

// A failed gtest expectation would be recorded only in the child's own memory, so a check ends the
// child with status 1 instead, which inChild reports in the parent.
#define CHILD_CHECK(condition)                                                      \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "child check failed at line %d: %s\n", __LINE__, #condition); \
      _exit(1);                                                                     \
    }                                                                               \
  } while (0)

// Runs body in a forked child that starts without a loaded library; the
// child ends with _exit so that no exit-time work of the parent runs there.
void inChild(const std::function<void()>& body) {
  // The clean-up comes first because a fork copies whatever library state the parent has. The
  // switches and LD_LIBRARY_PATH are cleared so that the body alone decides what the search finds;
  // what it changes ends with the child.
  EXPECT_EXIT(
      {
        zcxGlobalCleanUp();
        TEST_NO_AES.on = 0;
        TEST_LOCALZCX.on = 0;
        unsetenv("LD_LIBRARY_PATH");
        body();
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The static buffer stays valid after the return, when the loading code comes to need the
// directory; a second call overwrites the first directory.
void useDirectory(const std::string& directory) {
  static char buffer[4096];
  snprintf(buffer, sizeof buffer, "%s", directory.c_str());
  TEST_LOCALZCX.on = 1;
  TEST_LOCALZCX.text = buffer;
}

// Whether the process holds the library file below directory.
bool isLoadedFrom(const std::string& directory) {
  std::string path = directory + comm::kZcxLibraryFile;
  // RTLD_NOLOAD gives a handle only when the file is already in the process. That handle counts as
  // a reference, so it is closed at once; otherwise the probe itself would keep the library loaded
  // and spoil later checks.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

using core_test::TempDir;

// ---- Without loading --------------------------------------------------------------

TEST(ZcxStub, CleanupWithoutContextOrStatus) {
  ZCX_STATUS status{};
  EXPECT_EQ(ZCXC_Cleanup(nullptr, &status), 2);
  EXPECT_EQ(status.majRC, 2);
  EXPECT_EQ(status.minRC, 10);
  EXPECT_STREQ(status.desc, "ZCX has not been initialized");
  // The value -1 goes with major code 2, the parameter error.
  EXPECT_EQ(status.paramErr, -1);
  EXPECT_EQ(ZCXC_Cleanup(nullptr, nullptr), -2);
}

TEST(ZcxStub, WrappersWithoutContext) {
  unsigned char buffer[16] = {};
  char text[256] = {};
  EXPECT_EQ(ZCXC_RAND_bytes(nullptr, buffer, 16), -2);
  EXPECT_EQ(ZCXC_EVP_CIPHER_CTX_new(nullptr), nullptr);
  // The entry returns unsigned long, so the stub's -2 arrives converted to that type.
  EXPECT_EQ(ZCXC_ERR_get_error(nullptr), static_cast<unsigned long>(-2));
  EXPECT_EQ(ZCXC_ERR_error_string(nullptr, 0, text), nullptr);
  EXPECT_STREQ(text, "") << "the stub leaves the buffer alone";
  ZCXC_EVP_CIPHER_CTX_free(nullptr, nullptr);  // nothing to call, nothing happens
}

TEST(ZcxStub, OverlongDirectoryIsRefused) {
  ZCX_STATUS status{};
  // This is longer than the limit, so ZCXC_Init returns before it allocates a context or searches
  // a directory, and the case needs no child.
  std::string directory(256, 'd');
  EXPECT_EQ(ZCXC_Init(&status, directory.c_str()), nullptr);
  EXPECT_EQ(status.majRC, 2);
  EXPECT_EQ(status.minRC, 9);
  EXPECT_STREQ(status.desc, "Parameter is too large");
  EXPECT_EQ(status.paramErr, -1);
}

// ---- Loading, in child processes ------------------------------------------------------

TEST(ZcxLoader, LibraryOfTheBuildLoadsAndCleansUp) {
  inChild([] {
    ZCX_STATUS status{};
    ZCXC_CTX* context = ZCXC_Init(&status, kGoodDir.c_str());
    CHILD_CHECK(context != nullptr);
    CHILD_CHECK(status.majRC == 0 && strcmp(status.desc, "OK") == 0);
    CHILD_CHECK(isLoadedFrom(kGoodDir));
    // This also gives the -2 further down its meaning: with each entry resolved, it must come from
    // the library and not from the wrapper.
    for (const ZCXC_FUNC& f : context->functions) CHILD_CHECK(f.function != nullptr);
    CHILD_CHECK(strcmp(context->functions[0].name, "KLOVA_GetStatus") == 0);
    CHILD_CHECK(strcmp(context->functions[138].name, "KLOVA_EVP_DecodeBlock") == 0);
    char version[kZcxVersionSize] = {};
    CHILD_CHECK(ZCXC_GetValue(context, ZCX_VERSION, version, sizeof version) == 1);
    CHILD_CHECK(strncmp(version, "ZCX", 3) == 0);
    // An entry that only exists answers -2 and says so in its status.
    CHILD_CHECK(ZCXC_DH_size(context, nullptr) == -2);
    CHILD_CHECK(ZCXC_GetStatus(context, &status) == 1 && status.majRC == 2);
    CHILD_CHECK(ZCXC_Cleanup(context, &status) == 1);
    CHILD_CHECK(!isLoadedFrom(kGoodDir));
  });
}

TEST(ZcxLoader, EmptyDirectoryGives5802AndDesOnly) {
  // Made in the parent, whose destructor call removes it; the child leaves through _exit and does
  // not run it.
  TempDir empty;
  inChild([&] {
    useDirectory(empty.path());
    CHILD_CHECK(zcxGlobalInit() == comm::kRcZcxLoadFailed);
    CHILD_CHECK(getEncryptionSupportMap() == 1);
    int rc = 0;
    CHILD_CHECK(new_Crypto(CRYPTO_AES128, &rc) == nullptr);
    CHILD_CHECK(rc == comm::kRcZcxLoadFailed);
    // The best type falls back to DES without an error, while the explicit AES request above fails
    // with the load code.
    Crypto* best = new_Crypto(CRYPTO_BEST, &rc);
    CHILD_CHECK(best != nullptr && rc == 0 && best->getCryptoType() == CRYPTO_DES56);
    delete_Crypto(best);
  });
}

TEST(ZcxLoader, IncompleteLibraryIsSkipped) {
  inChild([] {
    ZCX_STATUS status{};
    CHILD_CHECK(ZCXC_Init(&status, kIncompleteDir.c_str()) == nullptr);
    CHILD_CHECK(status.majRC == 2 && status.minRC == 5);
    CHILD_CHECK(strcmp(status.desc, "Failure in loading functions") == 0);
    // The file itself can be opened, so a missing entry must lead to an unload as well as an
    // error.
    CHILD_CHECK(!isLoadedFrom(kIncompleteDir));
  });
}

TEST(ZcxLoader, LibraryPathEntriesAndTheirParents) {
  TempDir empty;
  inChild([&] {
    // The incomplete library is skipped, "<good>/lib" holds nothing, and its
    // parent is the good crypto directory.
    std::string path = kIncompleteDir + "::" + kGoodDir + "/lib";
    // The search tries the empty directory, the incomplete one, its parent, kGoodDir/lib and then
    // kGoodDir; the empty entry between the two colons is dropped.
    setenv("LD_LIBRARY_PATH", path.c_str(), 1);
    ZCX_STATUS status{};
    ZCXC_CTX* context = ZCXC_Init(&status, empty.path().c_str());
    CHILD_CHECK(context != nullptr && status.majRC == 0);
    CHILD_CHECK(isLoadedFrom(kGoodDir));
    CHILD_CHECK(!isLoadedFrom(kIncompleteDir));
    CHILD_CHECK(ZCXC_Cleanup(context, &status) == 1);
  });
}

TEST(ZcxLoader, RaisedPrivilegesIgnoreTheLibraryPath) {
  TempDir empty;
  inChild([&] {
    setenv("LD_LIBRARY_PATH", kGoodDir.c_str(), 1);
    comm::zcxSetPrivilegeCheck([] { return true; });
    ZCX_STATUS status{};
    CHILD_CHECK(ZCXC_Init(&status, empty.path().c_str()) == nullptr);
    // Major code 4 is the loader's error for the only directory searched, the empty one.
    CHILD_CHECK(status.majRC == 4);
    CHILD_CHECK(!isLoadedFrom(kGoodDir));
    // With the real check back the same search succeeds, which shows that the privilege check
    // alone made the difference. This holds only when the tests themselves run without raised
    // privileges.
    comm::zcxSetPrivilegeCheck(nullptr);
    ZCXC_CTX* context = ZCXC_Init(&status, empty.path().c_str());
    CHILD_CHECK(context != nullptr);
    ZCXC_Cleanup(context, &status);
  });
}

TEST(ZcxLoader, ForeignIntegrityDigestsAreRefused) {
  inChild([] {
    comm::CryptoConstants constants = comm::defaultCryptoConstants();
    // One character changes and the length stays, so the stub's length check passes and the
    // refusal comes from the library's own initialisation.
    constants.zcxIntegrityDigest2[0] = constants.zcxIntegrityDigest2[0] == 'A' ? 'B' : 'A';
    CHILD_CHECK(comm::commSetCryptoConstants(constants));
    ZCX_STATUS status{};
    CHILD_CHECK(ZCXC_Init(&status, kGoodDir.c_str()) == nullptr);
    CHILD_CHECK(status.majRC == 2);
    CHILD_CHECK(!isLoadedFrom(kGoodDir));
    useDirectory(kGoodDir);
    CHILD_CHECK(zcxGlobalInit() == comm::kRcZcxLoadFailed);
  });
}

TEST(ZcxLoader, TestNoAesSwitchesAesOff) {
  inChild([] {
    useDirectory(kGoodDir);
    TEST_NO_AES.on = 1;
    CHILD_CHECK(!zcxIsSupported());
    // Here 0 means only that nothing failed, not that AES is available; getEncryptionSupportMap
    // tells that.
    CHILD_CHECK(zcxGlobalInit() == 0);
    CHILD_CHECK(!isLoadedFrom(kGoodDir));
    CHILD_CHECK(getEncryptionSupportMap() == 1);
    int rc = -1;
    Crypto* best = new_Crypto(CRYPTO_BEST, &rc);
    CHILD_CHECK(best != nullptr && rc == 0 && best->getCryptoType() == CRYPTO_DES56);
    delete_Crypto(best);
    CHILD_CHECK(new_Crypto(CRYPTO_AES128, &rc) == nullptr && rc != 0);
  });
}

TEST(ZcxLoader, ConcurrentConstructionsLoadOnce) {
  inChild([] {
    useDirectory(kGoodDir);
    CHILD_CHECK(getEncryptionSupportMap() == 1);  // not loaded before the first construction
    constexpr int kThreads = 8;
    // Both vectors get their full size before the threads start: each thread writes only its own
    // element, so no lock is needed and nothing reallocates. The results are read after the joins.
    std::vector<Crypto*> made(kThreads, nullptr);
    std::vector<int> codes(kThreads, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++)
      threads.emplace_back([&, i] { made[i] = new_Crypto(CRYPTO_AES128, &codes[i]); });
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; i++) {
      CHILD_CHECK(made[i] != nullptr && codes[i] == 0);
      // Deleting the objects leaves the library loaded, as the map of 3 below shows.
      delete_Crypto(made[i]);
    }
    CHILD_CHECK(getEncryptionSupportMap() == 3);
    // One load means one reference: a single clean-up unloads the file.
    zcxGlobalCleanUp();
    CHILD_CHECK(!isLoadedFrom(kGoodDir));
    CHILD_CHECK(getEncryptionSupportMap() == 1);
  });
}

}  // namespace
