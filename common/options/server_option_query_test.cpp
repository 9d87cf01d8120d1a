// optSendQuery against a raw verb peer: the query on the wire, item areas
// spread over several replies, a server of the other character set, items
// that break their area, values too long for the work buffer, the server's
// abort, and the encryption key password made for ENCRYPTKEY GENERATE.
#include "common/options/server_option_set.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "common/core/return_code.h"
#include "common/messages/log_capture_test_support.h"
#include "common/messages/log_files.h"
#include "common/options/client_options.h"
#include "common/verbs/verb_session_test_support.h"

namespace {

using verb_session_test::SessionPtr;
using verb_session_test::VerbSessionCase;
using verb_test::Bytes;
using verb_test::hex;
using verb_test::shortVerb;
using verb_test::VerbPeer;

const Bytes kBeginTxn = hex("00 04 12 A5");
const Bytes kOptQry = hex("00 10 A2 A5 00 00 00 00 00 00 00 00 00 00 00 00");
const Bytes kCommit = hex("00 06 13 A5 01 00");

// One item as the server writes it: length (header included), id, force
// flag, value. The length can be given to break the item.
Bytes item(uint16_t id, uint8_t forced, const Bytes& value, int length = -1) {
  uint16_t total = length >= 0 ? static_cast<uint16_t>(length)
                               : static_cast<uint16_t>(5 + value.size());
  Bytes out = {static_cast<char>(total >> 8), static_cast<char>(total),
               static_cast<char>(id >> 8), static_cast<char>(id), static_cast<char>(forced)};
  return out + value;
}

// An OptQryResp whose binary reference at offset 4 names the whole area.
Bytes reply(const Bytes& area) {
  Bytes body = {0, 0, static_cast<char>(area.size() >> 8), static_cast<char>(area.size())};
  body += Bytes(12, '\0');
  return shortVerb(0xA3, body + area);
}

Bytes abortTxn(int reason) {
  return shortVerb(0x13, Bytes{2, static_cast<char>(reason)});
}

class ServerOptionQuery : public VerbSessionCase {
 protected:
  void SetUp() override {
    VerbSessionCase::SetUp();
    if (HasFatalFailure()) return;
    nlInitMutex();
    logPath_ = install.path() + "/error.log";
    errorLogFile.stream = fopen(logPath_.c_str(), "w+");
    ASSERT_NE(errorLogFile.stream, nullptr);
    errorLogFile.enabled = 1;
  }
  void TearDown() override {
    if (errorLogFile.stream != nullptr) fclose(errorLogFile.stream);
    errorLogFile.stream = nullptr;
    errorLogFile.enabled = 0;
    GlobalRC::Instance()->clearAllRC();
    VerbSessionCase::TearDown();
  }
  // Queues the replies, runs the query and checks what the client sent.
  int query(VerbPeer& peer, Sess_o* sess, const Bytes& replies) {
    EXPECT_TRUE(peer.sendBytes(replies));
    int rc = optSendQuery(sess);
    EXPECT_EQ(peer.readVerb(), kBeginTxn);
    EXPECT_EQ(peer.readVerb(), kOptQry);
    return rc;
  }
  std::string errorLog() {
    fflush(errorLogFile.stream);
    std::ifstream in(logPath_);
    std::stringstream s;
    s << in.rdbuf();
    return log_capture::withoutStamps(s.str());
  }

 private:
  std::string logPath_;
};

TEST_F(ServerOptionQuery, ItemsOfEveryReplyAreApplied) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  traceToConsole();
  TR_CONFIG = 1;
  int tcpPort = options.tcpPort;
  Bytes replies = reply(item(313, 1, "7") + item(222, 0, "EXCLUDE.DIR /scratch")) +
                  reply(item(367, 1, "1600") + item(321, 0, "6") + item(322, 0, "")) + kCommit;
  ASSERT_EQ(options.verbose, 4);
  EXPECT_EQ(query(peer, sess.get(), replies), 0);
  TR_CONFIG = 0;
  EXPECT_EQ(options.resourceUtilization, 7);
  EXPECT_EQ(options.querySchedPeriod, 6);
  EXPECT_EQ(options.verbose, 0);        // QUIET: a 5-byte item has an empty value
  EXPECT_EQ(options.tcpPort, tcpPort);  // refused with 417
  EXPECT_EQ(options.ieSourceTag, 1u);
  const std::string& text = trace_test::consoleText();
  EXPECT_NE(text.find("calling optApplyServerOption(): item(189) string(/scratch) force(0)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("apply server option: rc(417) item(367) string(1600) force(1)"),
            std::string::npos)
      << text;
}

TEST_F(ServerOptionQuery, ValuesOfAnEbcdicServerAreConvertedFirst) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  sess->sessSetUint8(10, 22);
  EXPECT_EQ(query(peer, sess.get(), reply(item(313, 1, hex("F1 F2"))) + kCommit), 0);
  EXPECT_EQ(options.resourceUtilization, 12);
}

// Each broken area is followed by a second reply and the EndTxn: the items
// before the break are applied, nothing behind it in its area, the next
// reply is walked, and the stream is read to its end so that the session
// can run the next query.
TEST_F(ServerOptionQuery, AnItemThatBreaksItsAreaEndsItsWalkAndTheQueryFails) {
  struct Case {
    const char* what;
    Bytes broken;  // what follows the first, good item of the area
  };
  const Case cases[] = {
      {"length 0", item(321, 1, "9", 0) + item(336, 1, "9")},
      {"length 1", item(321, 1, "9", 1) + item(336, 1, "9")},
      {"length 4", item(321, 1, "9", 4) + item(336, 1, "9")},
      {"one past the area", item(321, 1, "9", 7)},
      {"far past the area", item(321, 1, "9", 0xFFFF)},
      {"a header cut short", hex("00 06 01")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    options.resourceUtilization = 2;
    options.querySchedPeriod = 0;
    options.retryPeriod = 20;
    options.changingRetries = 4;
    VerbPeer peer;
    SessionPtr sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    Bytes replies = reply(item(313, 1, "7") + c.broken) + reply(item(141, 1, "2")) + kCommit;
    EXPECT_EQ(query(peer, sess.get(), replies), 136);
    EXPECT_EQ(options.resourceUtilization, 7);  // before the break
    EXPECT_EQ(options.querySchedPeriod, 0);     // the broken item
    EXPECT_EQ(options.retryPeriod, 20);         // behind it
    EXPECT_EQ(options.changingRetries, 2);      // the next reply

    EXPECT_EQ(query(peer, sess.get(), reply(item(313, 1, "8")) + kCommit), 0);
    EXPECT_EQ(options.resourceUtilization, 8);
  }
}

TEST_F(ServerOptionQuery, ABrokenSetIsNotTakenForNoSetAtAll) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  EXPECT_EQ(query(peer, sess.get(), reply(item(313, 1, "7", 3)) + abortTxn(2)), 136);
  EXPECT_EQ(query(peer, sess.get(), reply(item(313, 1, "7", 3)) + abortTxn(12)), 12);
}

TEST_F(ServerOptionQuery, TheServersAbortIsTheResultAndAnEmptySetChangesNothing) {
  struct Case {
    const char* what;
    Bytes replies;
    int rc;
  };
  const Case cases[] = {
      {"no option set", abortTxn(2), 2},
      {"another reason", abortTxn(12), 12},
      {"an empty set", kCommit, 0},
      {"an empty area", reply(Bytes()) + kCommit, 0},
      {"a verb out of sequence", kBeginTxn, 136},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VerbPeer peer;
    SessionPtr sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    int before = options.resourceUtilization;
    EXPECT_EQ(query(peer, sess.get(), c.replies), c.rc);
    EXPECT_EQ(options.resourceUtilization, before);
  }
}

TEST_F(ServerOptionQuery, AConnectionLostInTheMiddleFailsTheQuery) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  ASSERT_TRUE(peer.sendBytes(reply(item(313, 1, "7")) + reply(item(321, 1, "9")).substr(0, 9)));
  peer.closeConnection();
  int rc = optSendQuery(sess.get());
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, 2);
  EXPECT_NE(rc, 140);
  EXPECT_EQ(options.resourceUtilization, 7);  // the reply that arrived whole
  EXPECT_EQ(options.querySchedPeriod, 12);    // the default
}

// The value buffer holds 3,584 characters and the terminator. A longer value
// is not cut to fit: it is reported with its keyword alone and the walk goes
// on with the next item.
TEST_F(ServerOptionQuery, AValueLongerThanTheWorkBufferIsReportedAndNotApplied) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  int16_t schedPeriod = options.querySchedPeriod;
  Bytes fits = Bytes(3583, ' ') + "9";
  Bytes tooLong = Bytes(3584, ' ') + "7";
  Bytes replies = reply(item(313, 1, fits)) + reply(item(321, 1, tooLong) + item(336, 1, "30")) +
                  kCommit;
  EXPECT_EQ(query(peer, sess.get(), replies), 0);
  EXPECT_EQ(options.resourceUtilization, 9);
  EXPECT_EQ(options.querySchedPeriod, schedPeriod);
  EXPECT_EQ(options.retryPeriod, 30);
  std::string log = errorLog();
  EXPECT_NE(log.find("VLM2038W The option QUERYSCHEDPERIOD in"), std::string::npos) << log;
  EXPECT_EQ(log.find("       7"), std::string::npos) << log;  // the value is not shown
  EXPECT_EQ(GlobalRC::Instance()->get(), 8);
}

TEST_F(ServerOptionQuery, AGeneratedKeyGetsAPasswordOfFiftyNineCharactersOnce) {
  struct Case {
    const char* what;
    const char* encryptKey;
    const char* preset;  // attribute 93 before the query
    bool generated;
  };
  const Case cases[] = {
      {"GENERATE", "GENERATE", "", true},
      {"GENERATE with a password already", "GENERATE", "KEPT", false},
      {"PROMPT", "PROMPT", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VerbPeer peer;
    SessionPtr sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    sess->sessSetString(93, c.preset);
    EXPECT_EQ(query(peer, sess.get(), reply(item(466, 1, c.encryptKey)) + kCommit), 0);
    std::string password = sess->sessGetString(93);
    if (!c.generated) {
      EXPECT_EQ(password, c.preset);
      continue;
    }
    ASSERT_EQ(password.size(), 59u);
    EXPECT_EQ(password.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-+&"),
              std::string::npos);
  }
}

}  // namespace
