// Test support of the trace facility: a fresh trace object per case with a
// temporary directory, the console callback that captures what it is given,
// and the bytes of a file.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "common/core/temp_dir_test_support.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/threads.h"

namespace trace_test {

inline std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Everything the console callback was given while console tracing was on.
inline std::string& consoleText() {
  static std::string text;
  return text;
}
// Threads of a case (session threads, workers) trace at the same time: the
// appends are serialised. A case reads consoleText() once its threads are done.
inline std::mutex& consoleTextMutex() {
  static std::mutex mutex;
  return mutex;
}
inline int captureConsole(trConsoleMsg_t code, const char* text, void* /*data*/) {
  if (code == trConsoleText && text != nullptr) {
    std::lock_guard<std::mutex> hold(consoleTextMutex());
    consoleText() += text;
  }
  return 0;
}

// A trace object made anew for each case, every class off.
class TraceCase : public ::testing::Test {
 protected:
  void SetUp() override {
    delete_TraceObject();
    new_TraceObject(CLBackup, platform::traceThreadId(), nullptr);
    TR_ERROR = 0;
    consoleText().clear();
  }
  void TearDown() override {
    trClose(1);
    delete_TraceObject();
    TR_ERROR = 0;
  }
  // Console tracing with the prefix classes off: what a case writes arrives
  // in consoleText().
  void traceToConsole() {
    trInstallConsoleCallback(captureConsole, nullptr);
    ::testing::internal::CaptureStdout();  // "Tracing to stderr"
    ASSERT_EQ(trBegin("CONSOLE", 0), 0);
    ::testing::internal::GetCapturedStdout();
    TR_TIMESTAMP = 0;
    TR_PREFIX = 0;
  }
  core_test::TempDir dir;
};

}  // namespace trace_test
