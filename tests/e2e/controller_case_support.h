// A case that runs the backup and restore controllers in the test's own
// process against a vltserver child (the test target defines VLT_ZCX_DIR):
// the run-time crypto library from the build, an anchor with the thread
// manager, the case's options as the process's, the file mutexes, an
// instant clock; everything put back at the end.
#pragma once

#include <cstring>
#include <string>

#include "common/core/tracked_memory.h"
#include "tests/e2e/restore_classic_support.h"

namespace restore_classic_test {

class ControllerCase : public SeededStoreCase {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  static void TearDownTestSuite() { psSetThreadMode(0); }

  void SetUp() override {
    SeededStoreCase::SetUp();
    if (HasFatalFailure()) return;
    static const char kZcxDirectory[] = VLT_ZCX_DIR;
    TEST_LOCALZCX.on = 1;
    TEST_LOCALZCX.text = static_cast<char*>(vltMalloc(sizeof kZcxDirectory, __FILE__, __LINE__));
    memcpy(TEST_LOCALZCX.text, kZcxDirectory, sizeof kZcxDirectory);
    ASSERT_EQ(zcxGlobalInit(), 0);
    ASSERT_NE(manager(), nullptr);
    savedAnchor = GAnchorP;
    anchor.store(0, manager());
    GAnchorP = &anchor;
    savedOptions = optionsP;
    optionsP = &options;
    ASSERT_EQ(fioMutexInit(), 0);
    restore::rsReset();
  }
  void TearDown() override {
    zcxGlobalCleanUp();
    TEST_LOCALZCX.on = 0;
    baSetRequestScan(nullptr);
    operations::bacSetThreadSessionCalls(nullptr);
    GAnchorP = savedAnchor;
    optionsP = savedOptions;
    scan = nullptr;
    restore::rsReset();
  }

  // n bytes that no compressor shrinks, the same for the same seed.
  static std::string noise(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      s[i] = static_cast<char>(x);
    }
    return s;
  }

  clientOptions* savedOptions = nullptr;
  DccAnchor anchor;
  DccAnchor* savedAnchor = nullptr;
  op_test::InstantClock clock;
  op_test::ScopedClock useClock{&clock};
};

}  // namespace restore_classic_test
