// Client events against a raw verb peer on loopback: when an event goes to
// the server, the EventLog verb's bytes as its table gives them, the limit
// of 3,512 formatted bytes, the session's event cache and the local logs.
#include "common/verbs/event_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/comm/session_test_support.h"
#include "common/core/temp_dir_test_support.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/verbs/verb_session_test_support.h"

namespace {

using verb_session_test::SessionPtr;
using verb_session_test::setServerBits;
using verb_session_test::VerbSessionCase;
using verb_test::Bytes;
using verb_test::hex;
using verb_test::VerbPeer;

const Bytes kMarker = hex("00 04 1D A5");  // Identify: what the test itself sends last

Bytes two(uint32_t v) { return Bytes{static_cast<char>(v >> 8), static_cast<char>(v)}; }

// An event vector that enables exactly the given numbers.
void enableEvents(Sess_o* sess, std::initializer_list<int> numbers) {
  unsigned char vector[kSessEventVectorSize] = {};
  for (int n : numbers) vector[(n - 14000) / 8] |= static_cast<unsigned char>(0x80 >> ((n - 14000) % 8));
  sess->sessSetEventVector(vector, kSessEventVectorSize);
}

// The verb an event of one string insert travels in, from the verb's table:
// the insert item is its 2-byte length (4 + value), type 5, the value; the
// text follows it.
Bytes eventVerb(int msgNum, uint8_t severity, const std::string& insert, const std::string& text) {
  Bytes item = two(static_cast<uint32_t>(4 + insert.size())) + hex("00 05") + insert;
  uint32_t data = static_cast<uint32_t>(item.size() + text.size());
  Bytes verb = two(30 + data) + hex("E0 A5") + two(static_cast<uint32_t>(msgNum));
  verb += static_cast<char>(severity);
  verb += hex("00 01 15");
  verb += hex("00 00") + two(static_cast<uint32_t>(item.size()));
  verb += two(static_cast<uint32_t>(item.size())) + two(static_cast<uint32_t>(text.size()));
  verb += two(data) + hex("00 00");
  verb += Bytes(8, '\0');
  return verb + item + text;
}

// Letters that change along the string, so that a cut shows where it is.
std::string letters(size_t n, char first = 'a') {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + (first - 'a' + i / 7) % 26);
  return s;
}

class EventLogCase : public VerbSessionCase {
 protected:
  SessionPtr eventSession(VerbPeer& peer, std::initializer_list<int> bits = {6}) {
    SessionPtr sess = connect(peer);
    if (sess != nullptr) setServerBits(sess.get(), bits);
    return sess;
  }
  // Sends the marker, so that the peer's next verb shows whether anything
  // went before it.
  void sendMarker(Sess_o* sess) {
    uint8_t* buffer = sess->sessGetBufferP();
    ASSERT_NE(buffer, nullptr);
    memcpy(buffer, kMarker.data(), kMarker.size());
    ASSERT_EQ(sess->sessSendVerb(buffer), 0);
    ASSERT_EQ(sess->sessFlushVerb(), 0);
  }
};

// Replaces the real catalogue by one whose texts give exact sizes: a trace
// text (letter T) keeps only its body, and its events have severity 7.
class FixtureCatalogueCase : public EventLogCase {
 protected:
  void SetUp() override {
    EventLogCase::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(messages_test::writeCatalog(fixture.path(), "EN_US",
                                            {{14100, "VLM14100T \\001%s"},
                                             {14101, "VLM14101T \\001.%s"},
                                             {14999, "VLM14999T \\001%s"}}));
    nls = newNlsGlobalObject(nullptr, 1);
    ASSERT_NE(nls, nullptr);
    ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, fixture.path().c_str(), nullptr), 0);
  }
  core_test::TempDir fixture;
};

TEST_F(FixtureCatalogueCase, AnEventOf3512FormattedBytesGoesOutIn3542) {
  VerbPeer peer;
  SessionPtr sess = eventSession(peer);
  ASSERT_NE(sess, nullptr);
  enableEvents(sess.get(), {14100});
  std::string insert = letters(1754);  // item 1,758 + text 1,754
  ASSERT_EQ(cuLogEvent(kEventToServer, sess.get(), 14100, insert.c_str()), 0);
  sendMarker(sess.get());
  Bytes verb = peer.readVerb();
  EXPECT_EQ(verb.size(), 3542u);
  EXPECT_EQ(verb, eventVerb(14100, 7, insert, insert));
  EXPECT_EQ(peer.readVerb(), kMarker);
}

TEST_F(FixtureCatalogueCase, AnEventOf3513BytesIsReplacedByTheShortenedEvent14999) {
  VerbPeer peer;
  SessionPtr sess = eventSession(peer);
  ASSERT_NE(sess, nullptr);
  enableEvents(sess.get(), {14101, 14999});
  std::string insert = letters(1754);  // item 1,758 + text "." and 1,754
  EXPECT_EQ(cuLogEvent(kEventToServer, sess.get(), 14101, insert.c_str()), 623);
  sendMarker(sess.get());
  // The first 200 of the text, "...", the last 200 of the formatted bytes
  // (the text's end).
  std::string text = "." + insert;
  std::string shortened = text.substr(0, 200) + "..." + text.substr(text.size() - 200);
  EXPECT_EQ(peer.readVerb(), eventVerb(14999, 7, shortened, shortened));
  EXPECT_EQ(peer.readVerb(), kMarker);
}

TEST_F(FixtureCatalogueCase, ATooLongEventWhose14999IsNotEnabledSendsNothing) {
  VerbPeer peer;
  SessionPtr sess = eventSession(peer);
  ASSERT_NE(sess, nullptr);
  enableEvents(sess.get(), {14101});
  EXPECT_EQ(cuLogEvent(kEventToServer, sess.get(), 14101, letters(3000).c_str()), 623);
  sendMarker(sess.get());
  EXPECT_EQ(peer.readVerb(), kMarker);
}

TEST_F(FixtureCatalogueCase, TheServerGetsAnEventOnlyWithBit6AndTheNumberEnabled) {
  struct Case {
    const char* what;
    std::initializer_list<int> bits;
    std::initializer_list<int> enabled;
    bool sent;
  };
  const Case cases[] = {
      {"bit 6, enabled", {6}, {14100}, true},
      {"bit 6 among others, enabled", {4, 6, 19}, {14001, 14100}, true},
      {"no bit 6", {4, 5, 7, 19}, {14100}, false},
      {"bit 6, another number enabled", {6}, {14101}, false},
      {"bit 6, nothing enabled", {6}, {}, false},
  };
  std::string insert = "x";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VerbPeer peer;
    SessionPtr sess = eventSession(peer, c.bits);
    ASSERT_NE(sess, nullptr);
    enableEvents(sess.get(), c.enabled);
    EXPECT_EQ(cuLogEvent(kEventToServer, sess.get(), 14100, insert.c_str()), 0);
    sendMarker(sess.get());
    if (c.sent) {
      EXPECT_EQ(peer.readVerb(), eventVerb(14100, 7, insert, insert));
    }
    EXPECT_EQ(peer.readVerb(), kMarker);
  }
}

TEST_F(FixtureCatalogueCase, AnEnabledEventWithTheCacheFlagWaitsInTheSessionUntilFlushed) {
  VerbPeer peer;
  SessionPtr sess = eventSession(peer);
  ASSERT_NE(sess, nullptr);
  enableEvents(sess.get(), {14100});
  ASSERT_EQ(cuLogEvent(kEventToServer | kEventCacheInSession, sess.get(), 14100, "first"), 0);
  std::string longest = letters(1754);  // a verb of 3,542 bytes
  ASSERT_EQ(cuLogEvent(kEventToServer | kEventCacheInSession, sess.get(), 14100, longest.c_str()),
            0);
  // Not enabled: neither sent nor cached.
  ASSERT_EQ(cuLogEvent(kEventToServer | kEventCacheInSession, sess.get(), 14101, "third"), 0);
  sendMarker(sess.get());
  EXPECT_EQ(peer.readVerb(), kMarker);

  ASSERT_EQ(sess->sessFlushEvent(), 0);
  ASSERT_EQ(sess->sessFlushVerb(), 0);
  EXPECT_EQ(peer.readVerb(), eventVerb(14100, 7, "first", "first"));
  EXPECT_EQ(peer.readVerb(), eventVerb(14100, 7, longest, longest));
  ASSERT_EQ(sess->sessFlushEvent(), 0);  // the cache is empty now
  sendMarker(sess.get());
  EXPECT_EQ(peer.readVerb(), kMarker);
}

TEST_F(FixtureCatalogueCase, AnEventWithoutATextGives616AndSendsNothing) {
  VerbPeer peer;
  SessionPtr sess = eventSession(peer);
  ASSERT_NE(sess, nullptr);
  enableEvents(sess.get(), {14200});
  EXPECT_EQ(cuLogEvent(kEventToServer, sess.get(), 14200, "x"), 616);  // not in the catalogue
  sendMarker(sess.get());
  EXPECT_EQ(peer.readVerb(), kMarker);
}

// What reached the system log.
std::vector<std::string>& sysLogLines() {
  static std::vector<std::string> lines;
  return lines;
}
void captureSysLog(int, const char* text) { sysLogLines().push_back(text); }

TEST_F(FixtureCatalogueCase, WithoutASessionTheEventIsLoggedLocallyOnlyAndTheSystemLogStaysEmpty) {
  FILE* log = tmpfile();
  ASSERT_NE(log, nullptr);
  FILE* savedStream = errorLogFile.stream;
  int savedEnabled = errorLogFile.enabled;
  errorLogFile.stream = log;
  errorLogFile.enabled = 1;
  sysLogLines().clear();
  psSetSysLogWriter(captureSysLog);
  int savedOption = optionsP != nullptr ? optionsP->eventLogging : 0;
  if (optionsP != nullptr) optionsP->eventLogging = 1;

  int rc = cuLogEvent(kEventToLocalLog | kEventToServer, nullptr, 14100, "local text");

  psSetSysLogWriter(nullptr);
  if (optionsP != nullptr) optionsP->eventLogging = savedOption;
  errorLogFile.stream = savedStream;
  errorLogFile.enabled = savedEnabled;
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(sysLogLines().empty());
  rewind(log);
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof line, log), nullptr);
  EXPECT_NE(std::string(line).find("local text"), std::string::npos) << line;
  fclose(log);
}

TEST_F(EventLogCase, TheShortenedEventCarriesTheCataloguesText) {
  VerbPeer peer;
  SessionPtr sess = eventSession(peer);
  ASSERT_NE(sess, nullptr);
  enableEvents(sess.get(), {14031, 14999});
  std::string hl = letters(1700, 'a'), ll = letters(1700, 'n');
  EXPECT_EQ(cuLogEvent(kEventToServer, sess.get(), 14031, "/fs", hl.c_str(), ll.c_str()), 623);
  sendMarker(sess.get());
  Bytes verb = peer.readVerb();
  ASSERT_GE(verb.size(), 30u);
  EXPECT_EQ(verb.substr(2, 4), hex("E0 A5 3A 97"));  // 14999
  EXPECT_EQ(verb.substr(7, 3), hex("00 01 15"));
  // A five-digit identifier is shown without its first digit.
  std::string text = "VLM14031E The name /fs" + hl + ll + " is too long.\n";
  std::string shortened = text.substr(0, 200) + "..." + text.substr(text.size() - 200);
  EXPECT_NE(verb.find("its shortened text is: " + shortened), std::string::npos);
  EXPECT_EQ(peer.readVerb(), kMarker);
}

// A session over the in-memory wire that has no buffer left for the verb.
TEST(EventLogBuffers, WithoutABufferTheEventGivesMinus72) {
  verb_session_test::SessionPtr sess(new_SessionObject(nullptr, 0));
  ASSERT_NE(sess, nullptr);
  ASSERT_EQ(session_test::initOverFakeWire(sess.get()), 0);
  sess->sessSetUint8(61, 1);  // the LAN-free path takes its buffers from the method
  ASSERT_EQ(sess->sessOpen(), 0);
  setServerBits(sess.get(), {6});
  unsigned char agentMap[16];
  verb_session_test::setBits(agentMap, {6});  // the LAN-free path asks the storage agent too
  sess->sessCopySAFuncMap(agentMap);
  enableEvents(sess.get(), {14031});
  core_test::TempDir install;
  ASSERT_TRUE(messages_test::copyRealEnglish(install.path()));
  nlsObject_t* nls = newNlsGlobalObject(nullptr, 1);
  ASSERT_NE(nls, nullptr);
  ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, install.path().c_str(), nullptr), 0);
  EXPECT_EQ(cuLogEvent(kEventToServer, sess.get(), 14031, "/fs", "/a", "/b"), -72);
  EXPECT_TRUE(session_test::wire().output.empty());
}

}  // namespace
