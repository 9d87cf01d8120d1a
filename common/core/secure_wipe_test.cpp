#include "common/core/secure_wipe.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SecureWipe, ZerosTheRangeAndNothingAroundIt) {
  char secret[] = "[SECRET]";
  core::secureWipe(secret + 1, 6);
  EXPECT_EQ(std::string(secret, sizeof secret), std::string("[\0\0\0\0\0\0]\0", 9));
  core::secureWipe(secret, 0);
  EXPECT_EQ(secret[0], '[');
}

}  // namespace
