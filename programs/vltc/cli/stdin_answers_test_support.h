// Test support: standard input made to hold a user's answers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace cli_test {

// The text becomes all that standard input holds.
inline void answerStdin(const std::string& text) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(p[1]);
  dup2(p[0], 0);
  close(p[0]);
  clearerr(stdin);
}

}  // namespace cli_test
