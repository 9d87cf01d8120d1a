// Test support for the console cases of vltc: the real catalogue with its
// output captured, standard input from a text, and a standard stream caught
// in a file. A case calls start() in its child process.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/core/temp_dir_test_support.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"

namespace cli_test {

// Standard output (1) or error (2) into a temporary file while it lives.
struct StreamCapture {
  explicit StreamCapture(int fd) : fd(fd) {
    fflush(fd == 1 ? stdout : stderr);
    file = tmpfile();
    if (file != nullptr) dup2(fileno(file), fd);
  }
  std::string text() {
    fflush(fd == 1 ? stdout : stderr);
    std::string all;
    if (file == nullptr) return all;
    rewind(file);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) all.append(buffer, n);
    return all;
  }
  int fd;
  FILE* file = nullptr;
};

class ConsoleCase : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(messages_test::copyRealEnglish(install.path())); }
  // The catalogue of the installation directory, its output captured, and
  // standard input holding input, then its end.
  void startConsole(const std::string& input) {
    nls = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_NE(nls, nullptr);
    ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, install.path().c_str(), nullptr), 0);
    messages_test::captured().clear();
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(p[1]);
    dup2(p[0], 0);
    close(p[0]);
    clearerr(stdin);
  }
  core_test::TempDir install;
  nlsObject_t* nls = nullptr;
};

}  // namespace cli_test
