// Test support for the identification and sign-on verbs and the client
// information: a verb session case whose error log goes to a file of the
// case, and a marker verb that shows that nothing else was sent before it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/comm/session.h"
#include "common/messages/log_capture_test_support.h"
#include "common/messages/log_files.h"
#include "common/messages/trace_test_support.h"
#include "common/verbs/verb_session_test_support.h"

namespace verb_log_test {

class LoggedVerbCase : public verb_session_test::VerbSessionCase {
 protected:
  void SetUp() override {
    VerbSessionCase::SetUp();
    if (HasFatalFailure()) return;
    logPath = dir.file("error.log");
    log_capture::ensureMessageSystem();
    errorLogFile.stream = fopen(logPath.c_str(), "w");
    errorLogFile.enabled = 1;
  }
  void TearDown() override {
    if (errorLogFile.stream != nullptr) fclose(errorLogFile.stream);
    errorLogFile.stream = nullptr;
    errorLogFile.enabled = 0;
    VerbSessionCase::TearDown();
  }
  std::string log() {
    fflush(errorLogFile.stream);
    return trace_test::fileBytes(logPath);
  }
  // Sends a Ping behind whatever the call sent and flushes it: when the
  // peer's next verb is this one, nothing else went out.
  void sendMarker(Sess_o* sess) {
    uint8_t* buffer = sess->sessGetBufferP();
    ASSERT_NE(buffer, nullptr);
    memcpy(buffer, kMarker, sizeof kMarker);
    ASSERT_EQ(sess->sessSendVerb(buffer), 0);
    ASSERT_EQ(sess->sessFlushVerb(), 0);
  }
  static std::string marker() { return std::string(reinterpret_cast<const char*>(kMarker), 4); }

  static constexpr uint8_t kMarker[4] = {0x00, 0x04, 0x18, 0xA5};
  std::string logPath;
};

}  // namespace verb_log_test
