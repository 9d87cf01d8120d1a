// Test support for the staging, offload, repository and preview cases: the
// real catalogue with the printed messages captured, and the error log in a
// file of the case's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/core/return_code.h"
#include "common/core/temp_dir_test_support.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/log_files.h"
#include "common/messages/message_catalog.h"

namespace sources_test {

class MessagesCase : public ::testing::Test {
 protected:
  void SetUp() override {
    messages_test::captured().clear();
    nlsObject_t* nls = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_NE(nls, nullptr);
    ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
    nlInitMutex();
    GlobalRC::Instance()->clearAllRC();
    logPath = logDir.file("error.log");
    savedStream = errorLogFile.stream;
    savedEnabled = errorLogFile.enabled;
    errorLogFile.stream = fopen(logPath.c_str(), "w");
    errorLogFile.enabled = 1;
  }
  void TearDown() override {
    if (errorLogFile.stream != nullptr) fclose(errorLogFile.stream);
    errorLogFile.stream = savedStream;
    errorLogFile.enabled = savedEnabled;
  }

  // Every captured message text, one after the other.
  static std::string printed() {
    std::string all;
    for (const messages_test::Captured& c : messages_test::captured()) all += c.text;
    return all;
  }
  std::string errorLog() {
    if (errorLogFile.stream != nullptr) fflush(errorLogFile.stream);
    std::string text;
    if (FILE* f = fopen(logPath.c_str(), "r")) {
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
      fclose(f);
    }
    return text;
  }

  core_test::TempDir logDir;
  std::string logPath;
  FILE* savedStream = nullptr;
  int savedEnabled = 0;
};

}  // namespace sources_test
