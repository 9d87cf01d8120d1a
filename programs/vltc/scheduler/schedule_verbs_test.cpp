// The scheduler verbs against a raw verb peer: the requests byte for byte as
// their tables lay them out, and every kind of answer the parsers meet.
#include "programs/vltc/scheduler/schedule_verbs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/comm/session.h"
#include "common/verbs/verb_session_test_support.h"
#include "programs/vltc/scheduler/schedule_display.h"
#include "programs/vltc/scheduler/scheduler_constants.h"

namespace {

using verb_session_test::SessionPtr;
using verb_session_test::VerbSessionCase;
using verb_test::Bytes;
using verb_test::hex;
using verb_test::shortVerb;
using verb_test::VerbPeer;

const Bytes kToken = hex("07 EA 0C 1B 16 00 00");

Bytes two(uint32_t v) { return Bytes{static_cast<char>(v >> 8), static_cast<char>(v)}; }
Bytes four(uint32_t v) { return two(v >> 16) + two(v & 0xFFFF); }
Bytes confirm(int resp) { return shortVerb(0x0A, Bytes{static_cast<char>(resp)}); }

// The strings of a verb's data area and their references, in order.
struct DataArea {
  Bytes bytes;
  Bytes ref(const Bytes& text) {
    Bytes r = two(static_cast<uint32_t>(bytes.size())) + two(static_cast<uint32_t>(text.size()));
    bytes += text;
    return r;
  }
};

// A CSQryPendResp from its table: fields from offset 4.
Bytes pendResp(const Bytes& name, uint32_t action, int16_t retries, int16_t wait, int16_t refresh,
               uint32_t mode, uint32_t startAttempt = 5, uint32_t stopAttempt = 60) {
  DataArea area;
  Bytes body = area.ref("NODE1");
  body += area.ref(name);
  body += kToken + four(startAttempt) + four(stopAttempt) + four(action);
  body += area.ref("-subdir=yes");
  body += area.ref("/data/");
  body += two(static_cast<uint16_t>(retries)) + two(static_cast<uint16_t>(wait)) +
          two(static_cast<uint16_t>(refresh)) + four(mode);
  return shortVerb(0x21, body + area.bytes);
}

class ScheduleVerbs : public VerbSessionCase {
 protected:
  SessionPtr open(VerbPeer& peer) {
    SessionPtr sess = connect(peer);
    if (sess != nullptr) sess->sessSetString(5, "node1");
    return sess;
  }
  static ScheduledCmd daily() {
    ScheduledCmd cmd{};
    snprintf(cmd.schedName, sizeof cmd.schedName, "daily");
    memcpy(&cmd.startDate, kToken.data(), 7);
    return cmd;
  }
};

TEST_F(ScheduleVerbs, TheQueryCarriesTheNodeAloneWhenPollingAndTheAddressWhenPrompted) {
  VerbPeer peer;
  SessionPtr sess = open(peer);
  ASSERT_NE(sess, nullptr);
  ASSERT_EQ(SendSchedQuery(sess.get(), sched::kModePolling, "1501", "127.0.0.1"), 0);
  ASSERT_EQ(SendSchedQuery(sess.get(), sched::kModePrompted, "1501", "127.0.0.1"), 0);
  ASSERT_EQ(sess->sessFlushVerb(), 0);
  EXPECT_EQ(peer.readVerb(), hex("00 19 20 A5 00 00 00 05") + Bytes(12, '\0') + "NODE1");
  EXPECT_EQ(peer.readVerb(),
            hex("00 26 20 A5 00 00 00 05 00 00 00 01 00 05 00 09 00 0E 00 04") +
                "NODE1127.0.0.11501");
}

TEST_F(ScheduleVerbs, StartNoticeResultsAndScheduleListRequestsAreByteExact) {
  VerbPeer peer;
  SessionPtr sess = open(peer);
  ASSERT_NE(sess, nullptr);
  ASSERT_TRUE(peer.sendBytes(confirm(1) + confirm(1) + confirm(1)));
  ScheduledCmd cmd = daily();
  snprintf(cmd.actionName, sizeof cmd.actionName, "Incremental");
  EXPECT_EQ(cuSendStartOp(sess.get(), &cmd), 0);
  EXPECT_EQ(cuSendSchedResult(sess.get(), &cmd, 8), 0);
  snprintf(cmd.actionName, sizeof cmd.actionName, "Command");
  EXPECT_EQ(cuSendSchedResult(sess.get(), &cmd, 4), 0);
  ASSERT_EQ(cuRequestScheds(sess.get()), 0);
  ASSERT_EQ(sess->sessFlushVerb(), 0);
  EXPECT_EQ(peer.readVerb(), hex("00 1D 22 A5 00 05 00 05 00 00 00 05") + kToken + "DAILYNODE1");
  EXPECT_EQ(peer.readVerb(), hex("00 23 23 A5 00 05 00 05 00 00 00 05") + kToken +
                                 hex("00 01 00 00 00 08") + "DAILYNODE1");
  EXPECT_EQ(peer.readVerb(), hex("00 23 23 A5 00 05 00 05 00 00 00 05") + kToken +
                                 hex("00 00 00 00 00 04") + "DAILYNODE1");
  EXPECT_EQ(peer.readVerb(), hex("00 0D 24 A5 00 00 00 05") + "NODE1");
}

TEST_F(ScheduleVerbs, TheServersAnswersToStartAndResultsAreCodes) {
  struct Case {
    const char* what;
    Bytes answer;
    int rc;
  } cases[] = {
      {"yes", confirm(1), 0},
      {"no", confirm(0), kSchedRcRefused},
      {"another verb", shortVerb(0x13, hex("01 00")), kSchedRcProtocol},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VerbPeer peer;
    SessionPtr sess = open(peer);
    ASSERT_NE(sess, nullptr);
    ASSERT_TRUE(peer.sendBytes(c.answer + c.answer));
    ScheduledCmd cmd = daily();
    EXPECT_EQ(cuSendStartOp(sess.get(), &cmd), c.rc);
    EXPECT_EQ(cuSendSchedResult(sess.get(), &cmd, 0), c.rc);
  }
}

TEST_F(ScheduleVerbs, ThePendingAnswerIsParsedWithOrWithoutASchedule) {
  VerbPeer peer;
  SessionPtr sess = open(peer);
  ASSERT_NE(sess, nullptr);
  ASSERT_TRUE(peer.sendBytes(pendResp("DAILY", 0, 3, 7, 2, 1) + pendResp("", 0, 4, -1, 9, 2) +
                             pendResp("BAD", 15, 1, 1, 1, 1, 0, 0)));
  ScheduledCmd cmd;
  ASSERT_EQ(cuGetSchedCmd(sess.get(), &cmd, sched::kModePolling, "", ""), 0);
  EXPECT_STREQ(cmd.schedName, "DAILY");
  EXPECT_EQ(cmd.nameLen, 5);
  EXPECT_EQ(Bytes(reinterpret_cast<const char*>(&cmd.startDate), 7), kToken);
  EXPECT_EQ(cmd.startAttempt, 5u);
  EXPECT_EQ(cmd.stopAttempt, 60u);
  EXPECT_STREQ(cmd.actionName, "Incremental");
  EXPECT_STREQ(cmd.options, "-subdir=yes");
  EXPECT_STREQ(cmd.objects, "/data/");
  EXPECT_EQ(cmd.srvMaxRetries, 3);
  EXPECT_EQ(cmd.srvRetryWait, 7);
  EXPECT_EQ(cmd.srvRefresh, 2);
  EXPECT_EQ(cmd.srvSchedMode, 1u);
  // Without a name the server's values are still taken.
  ASSERT_EQ(cuGetSchedCmd(sess.get(), &cmd, sched::kModePolling, "", ""), 0);
  EXPECT_EQ(cmd.nameLen, 0);
  EXPECT_STREQ(cmd.schedName, "");
  EXPECT_EQ(cmd.srvMaxRetries, 4);
  EXPECT_EQ(cmd.srvRetryWait, -1);
  EXPECT_EQ(cmd.srvRefresh, 9);
  EXPECT_EQ(cmd.srvSchedMode, 2u);
  // Action 15 is invalid: the name and the code are stored for message 7422.
  EXPECT_EQ(cuGetSchedCmd(sess.get(), &cmd, sched::kModePolling, "", ""), kSchedRcBadAction);
  EXPECT_STREQ(cmd.schedName, "BAD");
  EXPECT_EQ(cmd.actionCode, 15u);
}

TEST_F(ScheduleVerbs, APendingAnswerOfAnotherKindOrWithABadReferenceIsAProtocolError) {
  Bytes bad = pendResp("DAILY", 0, 1, 1, 1, 1);
  bad[10] = 0;
  bad[11] = 100;  // the name reaches past the verb
  for (const Bytes& answer : {confirm(1), bad, shortVerb(0x21, Bytes(20, '\0'))}) {
    VerbPeer peer;
    SessionPtr sess = open(peer);
    ASSERT_NE(sess, nullptr);
    ASSERT_TRUE(peer.sendBytes(answer));
    ScheduledCmd cmd;
    EXPECT_EQ(RecvSchedResp(sess.get(), &cmd), kSchedRcProtocol);
  }
}

// A CSQrySchedRespEnh from its table.
Bytes enhancedDefinition(const Bytes& name, uint32_t action) {
  DataArea area;
  Bytes body = area.ref("NODE1");
  body += area.ref(name);
  body += area.ref("Nightly run");
  body += four(30) + four(action);
  body += area.ref("-quiet");
  body += area.ref("/home/");
  body += two(5) + four(2) + four(2);
  body += hex("07 EB 01 01 00 00 00");
  body += two(1) + four(1) + four(3) + four(99);
  body += area.ref(hex("80 00"));
  body += area.ref(hex("00 00 00 00 00 00 00 02 FF"));  // one byte longer than its field
  body += area.ref(hex("40"));
  body += area.ref(hex("10 00"));
  body += Bytes(16, '\0');
  return shortVerb(0xA7, body + area.bytes);
}

Bytes classicDefinition(const Bytes& name) {
  DataArea area;
  Bytes body = area.ref("NODE1");
  body += area.ref(name);
  body += area.ref("");
  body += four(0) + four(6);
  body += area.ref("");
  body += area.ref("echo hi");
  body += two(5) + four(1) + four(2) + four(1) + four(3) + four(100);
  body += hex("00 00 00 00 00 00 00");
  return shortVerb(0x25, body + area.bytes);
}

TEST_F(ScheduleVerbs, DefinitionsAreReadUntilTheListEndsAndUnnamedOnesAreSkipped) {
  VerbPeer peer;
  SessionPtr sess = open(peer);
  ASSERT_NE(sess, nullptr);
  ASSERT_TRUE(peer.sendBytes(classicDefinition("") + classicDefinition("HOURLY") +
                             enhancedDefinition("NIGHTLY", 1) + shortVerb(0x13, hex("02 02"))));
  ScheduleEntry entry;
  ASSERT_EQ(cuReceiveScheds(sess.get(), &entry), 0);
  EXPECT_STREQ(entry.schedName, "HOURLY");
  EXPECT_STREQ(entry.actionName, "Command");
  EXPECT_STREQ(entry.objects, "echo hi");
  EXPECT_EQ(entry.period, 1u);
  EXPECT_EQ(entry.perUnits, 3u);
  EXPECT_EQ(entry.dayOfWeek, 100u);
  ASSERT_EQ(cuReceiveScheds(sess.get(), &entry), 0);
  EXPECT_STREQ(entry.schedName, "NIGHTLY");
  EXPECT_STREQ(entry.description, "Nightly run");
  EXPECT_STREQ(entry.actionName, "Selective");
  EXPECT_EQ(entry.startAttempt, 30u);
  EXPECT_EQ(entry.priority, 5u);
  EXPECT_EQ(entry.schedStyle, 1u);
  EXPECT_EQ(entry.dayOfWeek, 99u);
  EXPECT_EQ(entry.expireDate.year[1], 0xEB);
  EXPECT_EQ(entry.monthMap[0], 0x80);
  EXPECT_EQ(entry.dayOfMonthMap[7], 0x02);
  EXPECT_EQ(entry.weekOfMonthMap[0], 0x40);
  EXPECT_EQ(entry.dayOfWeekMap[0], 0x10);
  EXPECT_EQ(cuReceiveScheds(sess.get(), &entry), kSchedRcListEnd);
}

TEST_F(ScheduleVerbs, TheListEndsOrFailsByTheEndTxnsVote) {
  struct Case {
    Bytes answer;
    int rc;
  } cases[] = {
      {shortVerb(0x13, hex("01 00")), kSchedRcListEnd},
      {shortVerb(0x13, hex("02 02")), kSchedRcListEnd},
      {shortVerb(0x13, hex("02 09")), 9},
      {confirm(1), kSchedRcProtocol},
      {classicDefinition("X").substr(0, 40), kSchedRcProtocol},
  };
  for (const Case& c : cases) {
    VerbPeer peer;
    SessionPtr sess = open(peer);
    ASSERT_NE(sess, nullptr);
    Bytes answer = c.answer;
    if (answer.size() == 40) {  // a definition cut short: its header says 40
      answer[0] = 0;
      answer[1] = 40;
    }
    ASSERT_TRUE(peer.sendBytes(answer));
    ScheduleEntry entry;
    EXPECT_EQ(cuReceiveScheds(sess.get(), &entry), c.rc);
  }
}

// QUERY SCHEDULE over a signed-on session: the session's ping, BeginTxn
// and CSQrySchedules go out, each definition is shown, an invalid action
// ends the listing with message 7422 and -1, and an empty list says so.
TEST_F(ScheduleVerbs, TheScheduleQueryShowsEachDefinitionAndStopsAtAnInvalidAction) {
  struct Case {
    Bytes answers;
    int rc;
    const char* shown;
  } cases[] = {
      {classicDefinition("HOURLY") + enhancedDefinition("BROKEN", 15) + shortVerb(0x13, hex("01 00")),
       -1, "VLM7422E"},
      {classicDefinition("HOURLY") + shortVerb(0x13, hex("01 00")), 0, "Schedule Name: HOURLY"},
      {shortVerb(0x13, hex("02 02")), 0, "VLM11273I"},
  };
  for (const Case& c : cases) {
    VerbPeer peer;
    SessionPtr sess = open(peer);
    ASSERT_NE(sess, nullptr);
    sess->sessSetUint8(32, sSignedOn);
    // The ping's answer first, then the list.
    ASSERT_TRUE(peer.sendBytes(hex("00 04 18 A5") + c.answers));
    testing::internal::CaptureStdout();
    int rc = QuerySchedules(sess.get());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, c.rc) << out;
    EXPECT_NE(out.find(c.shown), std::string::npos) << out;
    EXPECT_EQ(peer.readVerb(), hex("00 04 18 A5"));
    EXPECT_EQ(peer.readVerb(), hex("00 04 12 A5"));
    EXPECT_EQ(peer.readVerb(), hex("00 0D 24 A5 00 00 00 05") + "NODE1");
    if (c.rc == -1) {
      EXPECT_NE(out.find("Schedule Name: HOURLY"), std::string::npos) << out;
      EXPECT_NE(out.find("15"), std::string::npos) << out;
    }
    sess->sessSetUint8(31, 1);
  }
}

}  // namespace
