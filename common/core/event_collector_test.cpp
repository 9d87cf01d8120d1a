// The event collector against cuLogEvent (which writes to the error log with
// flag 0x04) over a fixture catalogue whose texts show the number and the
// inserts, and the session lock. The error log goes to a stream that records
// every line together with whether the writing thread held the session lock
// at that moment.
#include "common/core/event_collector.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/comm/session_test_support.h"
#include "common/core/temp_dir_test_support.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/log_capture_test_support.h"
#include "common/messages/log_files.h"
#include "common/verbs/event_log.h"

namespace {

struct LoggedLine {
  std::string text;
  // The session's answer to HAVELOCK at the time of the write: 1 when held, 0 when not, and -1
  // when the recorder has no session.
  int lockHeld;
};

struct Recorder {
  Sess_o* session = nullptr;
  std::vector<LoggedLine> lines;
};

// Write hook of the stream that stands in for the error log. It runs in the thread that logs, so
// HAVELOCK answers for that thread.
ssize_t recordWrite(void* cookie, const char* bytes, size_t size) {
  auto* recorder = static_cast<Recorder*>(cookie);
  std::string text = log_capture::withoutStamps(std::string(bytes, size));
  while (!text.empty() && text.back() == '\n') text.pop_back();
  int held = recorder->session != nullptr ? recorder->session->sessLock(HAVELOCK) : -1;
  recorder->lines.push_back({text, held});
  // The full size is reported although stamps and newlines were dropped; a smaller count would
  // look like a write error to stdio.
  return static_cast<ssize_t>(size);
}

class EventCollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_capture::ensureMessageSystem();
    messages_test::clearLocaleEnvironment();
    // Trace texts (letter T) keep only their bodies.
    ASSERT_TRUE(messages_test::writeCatalog(
        catalogue.path(), "EN_US",
        {{14001, "VLM14001T \\001message 14001: [%s]"},
         {14002, "VLM14002T \\001message 14002: [%s] [%s] [%s]"},
         {14003, "VLM14003T \\001message 14003: [%s] [%s] [%s]"},
         {14005, "VLM14005T \\001message 14005: [%s] [%s] [%s]"}}));
    nlsObject_t* nls = newNlsGlobalObject(nullptr, 1);
    ASSERT_NE(nls, nullptr);
    ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, catalogue.path().c_str(), nullptr), 0);
    recorder.session = &session;
    cookie_io_functions_t io = {};
    io.write = recordWrite;
    stream = fopencookie(&recorder, "w", io);
    ASSERT_NE(stream, nullptr);
    // Without buffering, each write reaches recordWrite while the logging call is still running. A
    // buffered line could arrive after the lock was released and be recorded as not held.
    setvbuf(stream, nullptr, _IONBF, 0);
    // errorLogFile is shared by the whole process, so its old state is kept for TearDown.
    savedStream = errorLogFile.stream;
    savedEnabled = errorLogFile.enabled;
    errorLogFile.stream = stream;
    errorLogFile.enabled = 1;
  }
  void TearDown() override {
    // The old stream goes back before the replacement is closed, so the error log never refers to
    // a closed stream.
    errorLogFile.stream = savedStream;
    errorLogFile.enabled = savedEnabled;
    fclose(stream);
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const LoggedLine& line : recorder.lines) out.push_back(line.text);
    return out;
  }

  core_test::TempDir catalogue;
  session_test::ScopedSession sessionOwner;

  // Members are initialised in the order of declaration, so sessionOwner must stay above this
  // reference.
  Sess_o& session = *sessionOwner;
  Recorder recorder;
  FILE* stream = nullptr;
  FILE* savedStream = nullptr;
  int savedEnabled = 0;
};

// Each position is null once, so a refusal also happens after some copies have been made, and the
// count stays 0. The one-text event is accepted although its other two texts are never given: only
// a null passed by the caller is refused.
TEST_F(EventCollectorTest, EventWithANullTextIsRefused) {
  DEventCollector collector(&session);
  EXPECT_EQ(collector.AddEvent(14001, "fs", nullptr, "ll"), 102);
  EXPECT_EQ(collector.AddEvent(14001, nullptr, "hl", "ll"), 102);
  EXPECT_EQ(collector.AddEvent(14001, "fs", "hl", nullptr), 102);
  EXPECT_EQ(collector.AddEvent(14001, nullptr), 102);
  EXPECT_EQ(collector.eventCount(), 0u);
  EXPECT_EQ(collector.AddEvent(14001, "fs", "hl", "ll"), 0);
  EXPECT_EQ(collector.AddEvent(14002, "only"), 0);
  EXPECT_EQ(collector.eventCount(), 2u);
}

TEST_F(EventCollectorTest, HandleEventsLogsEachUnderTheSessionLockAndEmptiesTheList) {
  DEventCollector collector(&session);
  ASSERT_EQ(collector.AddEvent(14001, "one"), 0);
  ASSERT_EQ(collector.AddEvent(0, "skipped"), 0);
  ASSERT_EQ(collector.AddEvent(14002, "fs", "hl", "ll"), 0);
  // Empty strings are not null, so this event takes the three-text path and prints [fs] [] [],
  // unlike the one-text event 14001.
  ASSERT_EQ(collector.AddEvent(14003, "fs", "", ""), 0);

  EXPECT_EQ(collector.HandleEvents(kEventToLocalLog), 0);
  EXPECT_EQ(texts(), (std::vector<std::string>{"message 14001: [one]",
                                               "message 14002: [fs] [hl] [ll]",
                                               "message 14003: [fs] [] []"}));
  for (const LoggedLine& line : recorder.lines) EXPECT_EQ(line.lockHeld, 1) << line.text;
  EXPECT_EQ(session.sessLock(HAVELOCK), 0);  // released after the last event
  EXPECT_EQ(collector.eventCount(), 0u);

  // A second pass finds an empty list, which counts as success and logs nothing.
  recorder.lines.clear();
  EXPECT_EQ(collector.HandleEvents(kEventToLocalLog), 0);
  EXPECT_TRUE(recorder.lines.empty());
}

// The flags decide only what cuLogEvent does with an event. HandleEvents empties the list whatever
// they are, so an event handled with flags 0 cannot be logged later.
TEST_F(EventCollectorTest, WithoutTheLogFlagNothingIsWrittenButTheEventsGo) {
  DEventCollector collector(&session);
  ASSERT_EQ(collector.AddEvent(14001, "one"), 0);
  EXPECT_EQ(collector.HandleEvents(0), 0);
  EXPECT_TRUE(recorder.lines.empty());
  EXPECT_EQ(collector.eventCount(), 0u);
}

TEST_F(EventCollectorTest, WithoutASessionEventsAreLoggedWithoutALock) {
  DEventCollector collector(nullptr);
  ASSERT_EQ(collector.AddEvent(14005, "a", "b", "c"), 0);
  EXPECT_EQ(collector.HandleEvents(kEventToLocalLog), 0);
  EXPECT_EQ(texts(), (std::vector<std::string>{"message 14005: [a] [b] [c]"}));
  // The recorder still asks the fixture's session, so 0 here means that its lock was not held; a
  // missing session would have given -1.
  EXPECT_EQ(recorder.lines[0].lockHeld, 0);
}

TEST_F(EventCollectorTest, DestructionFreesEventsNeverHandled) {
  // Created with new so that destruction happens inside the test and the recorder can be checked
  // afterwards: pending events are freed, not logged.
  auto* collector = new DEventCollector(&session);
  ASSERT_EQ(collector->AddEvent(14001, "fs", "hl", "ll"), 0);
  ASSERT_EQ(collector->AddEvent(14002, "x"), 0);
  delete collector;  // the sanitizer's leak check sees any text left behind
  EXPECT_TRUE(recorder.lines.empty());
}

// Two GETLOCK calls need two FREELOCK calls: after the first release HAVELOCK still answers 1,
// after the second 0. HandleEvents can therefore lock around cuLogEvent even when its caller
// already holds the lock.
TEST(SessionLock, NestsAndReleasesLevelByLevel) {
  session_test::ScopedSession sessionOwner;
  Sess_o& session = *sessionOwner;
  EXPECT_EQ(session.sessLock(HAVELOCK), 0);
  EXPECT_EQ(session.sessLock(GETLOCK), 0);
  EXPECT_EQ(session.sessLock(GETLOCK), 0);
  EXPECT_EQ(session.sessLock(FREELOCK), 0);
  EXPECT_EQ(session.sessLock(HAVELOCK), 1);
  EXPECT_EQ(session.sessLock(FREELOCK), 0);
  EXPECT_EQ(session.sessLock(HAVELOCK), 0);
  // A successful TRYLOCK answers 0 like GETLOCK and needs its own release.
  EXPECT_EQ(session.sessLock(TRYLOCK), 0);
  EXPECT_EQ(session.sessLock(FREELOCK), 0);
  // A request outside the known lock operations is answered with -1.
  EXPECT_EQ(session.sessLock(static_cast<sessLockType_t>(7)), -1);
}

}  // namespace
