// Test support for the C-string family: every test starts in C.UTF-8 (always
// present) and may switch to one of the locales that scripts/install_deps.sh
// generates; the process goes back to "C" after each test.
#pragma once

#include <gtest/gtest.h>

#include <clocale>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// A block released by vltFree sits poisoned in the sanitizer's quarantine.
#define EXPECT_RELEASED(block) EXPECT_TRUE(__asan_address_is_poisoned(block))
#else
#define EXPECT_RELEASED(block) (void)(block)
#endif

// Switches the test to the named locale or skips it when that is missing.
#define USE_LOCALE(name)                                                              \
  do {                                                                                \
    if (setlocale(LC_ALL, name) == nullptr)                                           \
      GTEST_SKIP() << "locale " << name << " is missing; scripts/install_deps.sh makes it"; \
  } while (0)

class CStringTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr); }
  void TearDown() override { setlocale(LC_ALL, "C"); }
};
