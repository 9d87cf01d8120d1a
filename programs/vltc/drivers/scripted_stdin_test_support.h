// Test support: standard input from a text for the duration of a scope.
#pragma once

#include <gtest/gtest.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace drivers_test {

class ScriptedStdin {
 public:
  explicit ScriptedStdin(const std::string& answers) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], answers.data(), answers.size()),
              static_cast<ssize_t>(answers.size()));
    close(fds[1]);
    saved = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
    __fpurge(stdin);
    clearerr(stdin);
  }
  ~ScriptedStdin() {
    dup2(saved, 0);
    close(saved);
    // What the driver left unread belongs to this script only.
    __fpurge(stdin);
    clearerr(stdin);
  }
  ScriptedStdin(const ScriptedStdin&) = delete;
  ScriptedStdin& operator=(const ScriptedStdin&) = delete;

 private:
  int saved = -1;
};

}  // namespace drivers_test
