// The event of a failed object against a raw verb peer on loopback, with the
// real catalogue: which names and which code the EventLog verb carries, when
// it is cached, and that message 0 neither sends nor locks. (The server
// stand-in keeps no events yet, so the peer reads the verbs itself.)
#include "common/operations/rc_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/session.h"
#include "common/messages/log_capture_test_support.h"
#include "common/messages/log_files.h"
#include "common/operations/rc_map.h"
#include "common/verbs/event_log.h"
#include "common/verbs/verb_session_test_support.h"

namespace {

using verb_session_test::SessionPtr;
using verb_session_test::setServerBits;
using verb_session_test::VerbSessionCase;
using verb_test::Bytes;
using verb_test::hex;
using verb_test::VerbPeer;

const Bytes kMarker = hex("00 04 1D A5");  // Identify: what the test itself sends last

uint32_t two(const Bytes& b, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 8) | static_cast<uint8_t>(b[at + 1]);
}

// An insert as the verb carries it: type 5 a string, type 3 a 4-byte integer
// (shown in decimal here).
struct Insert {
  uint32_t type;
  std::string value;
  bool operator==(const Insert&) const = default;
};
Insert text(const std::string& s) { return {5, s}; }
Insert number(uint32_t v) { return {3, std::to_string(v)}; }

struct Event {
  uint32_t msgNum = 0;
  std::vector<Insert> inserts;
  std::string text;
};

// Reads an EventLog verb by its table: number at 4, insert count at 7, the
// inserts' and the text's references (offset, length into the data at 30)
// at 10 and 14; each insert is a 2-byte length (4 + value), a 2-byte type
// and the value.
Event readEvent(const Bytes& verb) {
  Event e;
  if (verb.size() < 30 || static_cast<uint8_t>(verb[2]) != 0xE0) return e;
  e.msgNum = two(verb, 4);
  size_t at = 30 + two(verb, 10);
  size_t end = at + two(verb, 12);
  for (uint32_t i = 0; i < two(verb, 7) && at + 4 <= end; ++i) {
    uint32_t length = two(verb, at);
    uint32_t type = two(verb, at + 2);
    std::string value = verb.substr(at + 4, length - 4);
    if (type == 3 && value.size() == 4) {
      uint32_t v = 0;
      for (char c : value) v = (v << 8) | static_cast<uint8_t>(c);
      value = std::to_string(v);
    }
    e.inserts.push_back({type, value});
    at += length;
  }
  e.text = verb.substr(30 + two(verb, 14), two(verb, 16));
  return e;
}

class RcLogCase : public VerbSessionCase {
 protected:
  // A session whose server takes events, with every event number enabled.
  SessionPtr eventSession(VerbPeer& peer) {
    SessionPtr sess = connect(peer);
    if (sess == nullptr) return sess;
    setServerBits(sess.get(), {6});
    unsigned char vector[kSessEventVectorSize];
    memset(vector, 0xFF, sizeof vector);
    sess->sessSetEventVector(vector, kSessEventVectorSize);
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

TEST_F(RcLogCase, TheEventCarriesTheNamesTheCodeAsks) {
  struct Case {
    const char* what;
    int rc;
    uint32_t msg;
    const char* fs;
    const char* hl;
    const char* ll;
    std::vector<Insert> inserts;
  } cases[] = {
      {"long form", 153, 14037, "/fs", "/hl", "/ll", {text("/fs"), text("/hl"), text("/ll")}},
      {"null names are empty", 153, 14037, nullptr, nullptr, nullptr,
       {text(""), text(""), text("")}},
      {"124 names the file space alone", 124, 14000, "/fs", "/hl", "/ll", {text("/fs")}},
      {"133", 133, 14001, "/fs", "/hl", "/ll", {text("/fs")}},
      {"600 even with both other names", 600, 14003, "/fs", "/hl", "/ll", {text("/fs")}},
      {"601", 601, 14002, "/fs", "/hl", "/ll", {text("/fs")}},
      {"4358", 4358, 14081, "/fs", "/hl", "/ll", {text("/fs")}},
      // a short-form code with a message that takes three names
      {"919 with a three-name text", 919, 14037, "/fs", "/hl", "/ll",
       {text("/fs"), text(""), text("")}},
      {"185 with the root file space", 185, 14037, "/", "/hl", "/ll",
       {text(""), text("/hl"), text("/ll")}},
      {"185 with another file space", 185, 14037, "/fs", "/hl", "/ll",
       {text("/fs"), text("/hl"), text("/ll")}},
      {"another code with the root", 186, 14037, "/", "/hl", "/ll",
       {text("/"), text("/hl"), text("/ll")}},
      {"14014 carries the code", 146, 14014, "/fs", "/hl", "/ll", {number(146)}},
      {"14015 carries the code", 115, 14015, "/fs", "/hl", "/ll", {number(115)}},
      {"in 8 bits", 257, 14014, "/fs", "/hl", "/ll", {number(1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VerbPeer peer;
    SessionPtr sess = eventSession(peer);
    ASSERT_NE(sess, nullptr);
    DccRCLog::ccLog(sess.get(), kEventToServer, c.msg, c.rc, c.fs, c.hl, c.ll, 0);
    EXPECT_EQ(sess->sessLock(HAVELOCK), 0);  // released again
    sendMarker(sess.get());
    Event e = readEvent(peer.readVerb());
    EXPECT_EQ(e.msgNum, c.msg);
    EXPECT_EQ(e.inserts, c.inserts);
    EXPECT_EQ(peer.readVerb(), kMarker);
  }
}

TEST_F(RcLogCase, TheTextIsTheCataloguesWithTheNames) {
  VerbPeer peer;
  SessionPtr sess = eventSession(peer);
  ASSERT_NE(sess, nullptr);
  DccRCLog::ccLog(sess.get(), kEventToServer, 14000, 124, "/home", "/dir", "/file", 0);
  DccRCLog::ccLog(sess.get(), kEventToServer, 14014, 146, "/home", "/dir", "/file", 0);
  sendMarker(sess.get());
  EXPECT_EQ(readEvent(peer.readVerb()).text,
            "VLM14000E The file space /home is not a mounted file system.\n");
  EXPECT_EQ(readEvent(peer.readVerb()).text,
            "VLM14014E An unexpected error occurred: return code 146.\n");
  EXPECT_EQ(peer.readVerb(), kMarker);
}

// A destination larger than the image, reported through the map (to the
// error log: the server takes only its own range of events): the text takes
// the file space and the image's size, and an image's other names (empty)
// leave the size out without a stray insert.
TEST_F(RcLogCase, ALargerDestinationIsReportedWithItsFileSpace) {
  log_capture::ensureMessageSystem();
  const uint32_t msg = DccRCMap::ccMap(4186);
  ASSERT_EQ(msg, 24318u);
  FILE* log = tmpfile();
  ASSERT_NE(log, nullptr);
  errorLogFile.stream = log;
  errorLogFile.enabled = 1;
  DccRCLog::ccLog(nullptr, kEventToLocalLog, msg, 4186, "/img", "", "", 0);
  errorLogFile.enabled = 0;
  errorLogFile.stream = nullptr;
  std::string written;
  rewind(log);
  for (int c; (c = fgetc(log)) != EOF;) written += static_cast<char>(c);
  fclose(log);
  EXPECT_EQ(log_capture::withoutStamps(written),
            "VLM24318W The destination of file space /img is larger than the  image being "
            "restored.\n");
}

// The add-flag asks for the session's event cache whatever the flags hold;
// flags that already have the cache bit keep it (and do not gain the
// output-callback bit above it).
TEST_F(RcLogCase, WithTheAddFlagTheEventWaitsUntilTheCacheIsFlushed) {
  for (uint8_t flags : {kEventToServer, static_cast<uint8_t>(28), static_cast<uint8_t>(31)}) {
    SCOPED_TRACE(static_cast<int>(flags));
    VerbPeer peer;
    SessionPtr sess = eventSession(peer);
    ASSERT_NE(sess, nullptr);
    DccRCLog::ccLog(sess.get(), flags, 14037, 153, "/fs", "/hl", "/ll", 1);
    sendMarker(sess.get());
    EXPECT_EQ(peer.readVerb(), kMarker);
    ASSERT_EQ(sess->sessFlushEvent(), 0);
    ASSERT_EQ(sess->sessFlushVerb(), 0);
    Event e = readEvent(peer.readVerb());
    EXPECT_EQ(e.msgNum, 14037u);
    EXPECT_EQ(e.inserts, (std::vector<Insert>{text("/fs"), text("/hl"), text("/ll")}));
  }
}

// Another thread holds the session's lock throughout: message 0 returns at
// once, without the lock and without sending.
TEST_F(RcLogCase, MessageZeroSendsNothingAndTakesNoLock) {
  VerbPeer peer;
  SessionPtr sess = eventSession(peer);
  ASSERT_NE(sess, nullptr);
  std::mutex m;
  std::condition_variable cv;
  bool held = false;
  bool release = false;
  std::thread holder([&] {
    sess->sessLock(GETLOCK);
    std::unique_lock<std::mutex> lock(m);
    held = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
    sess->sessLock(FREELOCK);
  });
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return held; }));
  }
  auto call = std::async(std::launch::async, [&] {
    DccRCLog::ccLog(sess.get(), kEventToServer, 0, 153, "/fs", "/hl", "/ll", 0);
  });
  bool returned = call.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  holder.join();
  call.wait();
  EXPECT_TRUE(returned);
  sendMarker(sess.get());
  EXPECT_EQ(peer.readVerb(), kMarker);
}

// Without a session the message still reaches the error log, the file-space
// name cut to 2,303 characters; the add-flag finds no cache and is dropped.
TEST_F(RcLogCase, WithoutASessionTheErrorLogGetsTheCutName) {
  log_capture::ensureMessageSystem();
  FILE* log = tmpfile();
  ASSERT_NE(log, nullptr);
  errorLogFile.stream = log;
  errorLogFile.enabled = 1;
  std::string longName = "/" + std::string(3000, 'f');
  DccRCLog::ccLog(nullptr, kEventToLocalLog | kEventToServer, 14000, 124, longName.c_str(), "/hl",
                  "/ll", 1);
  errorLogFile.enabled = 0;
  errorLogFile.stream = nullptr;
  std::string written;
  rewind(log);
  for (int c; (c = fgetc(log)) != EOF;) written += static_cast<char>(c);
  fclose(log);
  EXPECT_EQ(log_capture::withoutStamps(written), "VLM14000E The file space " +
                                                     longName.substr(0, 2303) +
                                                     " is not a mounted file system.\n");
}

}  // namespace
