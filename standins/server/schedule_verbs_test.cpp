// vltserver serving the scheduler's verbs to a signed-on node: the pending
// answer byte for byte, the start notice confirmed only for an open window
// of the node's own schedule, and a reported window no longer offered.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/comm/session.h"
#include "common/comm/verb_peer_test_support.h"
#include "standins/server/serve_test_support.h"

namespace {

using serve_test::ServeCase;
using serve_test::ServerProcess;
using serve_test::SessionPtr;
using verb_test::Bytes;
using verb_test::hex;

// Checks the scheduler's verbs over signed-on sessions, with requests written as bytes so that
// offsets and lengths are pinned as well as values. Each case first fills the data directory with
// one-shot commands, then starts a server on it, because a schedule cannot be defined while a
// server holds the directory. The session then exchanges verbs with that server, and the state a
// case builds up (a start, a result) decides the later answers. The prompting case turns the
// direction round: a listener in the test takes the connections the server makes itself.
const Bytes kToken = hex("07 EA 0C 1B 16 00 00");  // 2026-12-27 22:00:00, local time

class ScheduleServing : public ServeCase {
 protected:
  // Sends the verb and returns the answer's bytes (empty when none came).
  Bytes exchange(Sess_o* sess, const Bytes& verb) {
    // An empty result stands for a failure at any step, so a case can compare with "" to show that
    // the server closed the session. One verb is read for each call; the rest of a list has to be
    // received by the caller.
    uint8_t* buffer = sess->sessGetBufferP();
    if (buffer == nullptr) return "";
    memcpy(buffer, verb.data(), verb.size());
    if (sess->sessSendVerb(buffer) != 0) return "";
    uint8_t* answer = nullptr;
    if (sess->sessRecvVerb(&answer) != 0) return "";
    // The first two bytes are the length of the whole verb, high byte first: 00 4C gives 76.
    return Bytes(reinterpret_cast<char*>(answer), (answer[0] << 8) | answer[1]);
  }
  static Bytes named(uint8_t code, const Bytes& token, const Bytes& tail, const Bytes& name) {
    // Both fields are offset and length into the data that follows the tail: 00 05 00 05 is
    // "ALPHA" behind the name, 00 00 00 05 the schedule name in front. The lengths are fixed, so
    // the name must have exactly five characters, as DAILY and OTHER do.
    Bytes body = hex("00 05 00 05 00 00 00 05") + token + tail + name + "ALPHA";
    return verb_test::shortVerb(code, body);
  }
};

TEST_F(ScheduleServing, ThePendingWindowItsStartAndItsResult) {
  registerNode("ALPHA", "Secret1");
  registerNode("BETA", "Secret2");
  std::string output;
  ASSERT_EQ(command({"define-schedule", "daily", "ACTION=Incremental", "OPTIONS=-subdir=yes",
                     "OBJECTS=/data/", "START=2026-12-27 22:00:00", "DURUNITS=indefinite",
                     "PERUNITS=onetime"},
                    "", &output),
            0)
      << output;
  // Same window as "daily" but associated with BETA, so that a refusal to ALPHA can come only from
  // the missing association.
  ASSERT_EQ(command({"define-schedule", "other", "START=2026-12-27 22:00:00",
                     "DURUNITS=indefinite", "PERUNITS=onetime"},
                    "", &output),
            0)
      << output;
  ASSERT_EQ(command({"define-association", "daily", "alpha"}, "", &output), 0) << output;
  ASSERT_EQ(command({"define-association", "other", "beta"}, "", &output), 0) << output;
  ServerProcess server(dataDir);
  // Three different values, so that a swap of fields would show: they come back as 00 03 00 07 00
  // 02.
  ASSERT_TRUE(server.start(
      {"--sched-retries", "3", "--sched-retry-period", "7", "--sched-query-period", "2"}));
  SessionPtr sess = signedOn(server, "ALPHA", "Secret1");
  ASSERT_NE(sess, nullptr);

  // 25 bytes (00 19): the header of 4, the node's offset and length, 12 zero bytes and the name.
  const Bytes query = hex("00 19 20 A5 00 00 00 05") + Bytes(12, '\0') + "ALPHA";
  Bytes answer = exchange(sess.get(), query);
  ASSERT_EQ(answer.size(), 76u);
  // The window is open: it starts now; its end lies years away (not pinned).
  EXPECT_EQ(answer.substr(0, 23), hex("00 4C 21 A5 00 00 00 05 00 05 00 05") + kToken +
                                      hex("00 00 00 00"));
  // The pairs point into the 27 bytes of data at the end: 00 0A 00 0B is "-subdir=yes" at offset
  // 10, 00 15 00 06 is "/data/" at offset 21. Bytes 23 to 26 are left out because they change with
  // the clock.
  EXPECT_EQ(answer.substr(27), hex("00 00 00 00 00 0A 00 0B 00 15 00 06 00 03 00 07 00 02"
                                   "00 00 00 01") +
                                   "ALPHADAILY-subdir=yes/data/");
  // Prompted: the mode answer follows the client's.
  Bytes prompted = hex("00 22 20 A5 00 00 00 05 00 00 00 01 00 05 00 09 00 0E 00 00") + "ALPHA" +
                   "127.0.0.1";
  // The mode is the four bytes at 45, directly before the data area at 49.
  EXPECT_EQ(exchange(sess.get(), prompted).substr(45, 4), hex("00 00 00 02"));

  const Bytes yes = hex("00 05 0A A5 01"), no = hex("00 05 0A A5 00");
  // Another node's schedule, or another window, is not started.
  EXPECT_EQ(exchange(sess.get(), named(0x22, kToken, "", "OTHER")), no);
  // One second past the window's start (22:00:01), which shows that the token has to match
  // exactly.
  EXPECT_EQ(exchange(sess.get(), named(0x22, hex("07 EA 0C 1B 16 00 01"), "", "DAILY")), no);
  EXPECT_EQ(exchange(sess.get(), named(0x22, kToken, "", "DAILY")), yes);
  // The tail is what the listing later prints: 00 01 as successful=1 and 00 00 00 04 as rc=4.
  EXPECT_EQ(exchange(sess.get(), named(0x23, kToken, hex("00 01 00 00 00 04"), "DAILY")), yes);
  EXPECT_EQ(exchange(sess.get(), named(0x23, kToken, hex("00 01 00 00 00 04"), "OTHER")), no);
  // Reported: nothing is pending, the scheduling values still come.
  EXPECT_EQ(exchange(sess.get(), query),
            hex("00 36 21 A5 00 00 00 05") + Bytes(31, 0) +
                hex("00 03 00 07 00 02 00 00 00 01") + "ALPHA");
  std::string listing;
  server.stop();
  ASSERT_EQ(command({"list-events"}, "", &listing), 0) << listing;
  EXPECT_NE(listing.find("schedule-start node=ALPHA schedule=DAILY"), std::string::npos) << listing;
  EXPECT_NE(listing.find("schedule-result node=ALPHA schedule=DAILY"), std::string::npos) << listing;
  EXPECT_NE(listing.find("successful=1 rc=4"), std::string::npos) << listing;
}

TEST_F(ScheduleServing, AnUnreadableScheduleVerbEndsTheSession) {
  registerNode("ALPHA", "Secret1");
  ServerProcess server(dataDir);
  ASSERT_TRUE(server.start({}));
  const Bytes cases[] = {
      verb_test::shortVerb(0x22, hex("00 05 00 05 00 00 00 05")),        // shorter than its fixed part
      named(0x23, kToken, hex("00 01 00 00 00 04"), "DAILY").substr(0, 28),  // a name past the end
      hex("00 19 20 A5 00 00 00 40") + Bytes(12, '\0') + "ALPHA",         // the node past the end
  };
  // Taken by value because the length bytes are rewritten below. Each verb gets a session of its
  // own, since the one before it was ended by the server.
  for (Bytes verb : cases) {
    SessionPtr sess = signedOn(server, "ALPHA", "Secret1");
    ASSERT_NE(sess, nullptr);
    // The cut verb still claims its old 35 bytes; with that length the server would wait for the
    // rest instead of meeting a name that runs past the end. The sizes here are below 256, so the
    // high byte is 0.
    verb[0] = 0;
    verb[1] = static_cast<char>(verb.size());
    EXPECT_EQ(exchange(sess.get(), verb), "");
  }
  // The server goes on serving.
  SessionPtr sess = signedOn(server, "ALPHA", "Secret1");
  ASSERT_NE(sess, nullptr);
  // With no schedule the answer is 54 bytes: 49 fixed and the five of the node name.
  EXPECT_EQ(exchange(sess.get(), hex("00 19 20 A5 00 00 00 05") + Bytes(12, '\0') + "ALPHA").size(), 54u);
}

TEST_F(ScheduleServing, TheSchedulesOneShotsWaitUntilNoServerServesTheDirectory) {
  registerNode("ALPHA", "Secret1");
  ServerProcess server(dataDir);
  ASSERT_TRUE(server.start({}));
  std::string output;
  // The same command succeeds after the stop, so the failure here comes from the running server
  // and not from the command's form.
  EXPECT_NE(command({"define-schedule", "daily"}, "", &output), 0) << output;
  EXPECT_NE(output.find("in use"), std::string::npos) << output;
  server.stop();
  EXPECT_EQ(command({"define-schedule", "daily"}, "", &output), 0) << output;
}

}  // namespace

namespace {

// Adds nothing to the fixture; it gives these cases a suite name while they share exchange and the
// server set-up.
class PromptedServing : public ScheduleServing {};

TEST_F(PromptedServing, TheNodesSchedulesInsideATransaction) {
  registerNode("ALPHA", "Secret1");
  registerNode("BETA", "Secret2");
  std::string output;
  ASSERT_EQ(command({"define-schedule", "daily", "ACTION=Incremental", "OPTIONS=-subdir=yes",
                     "OBJECTS=/data/", "DURUNITS=indefinite", "PERUNITS=onetime"},
                    "", &output),
            0)
      << output;
  // The maps are hex digits of 2, 8, 1 and 2 bytes, which makes the 13 bytes compared at the end
  // of the enhanced answer.
  ASSERT_EQ(command({"define-schedule", "monthly", "STYLE=enhanced", "MONTHMAP=4008",
                     "DAYOFMONTHMAP=4000000000000002", "WEEKOFMONTHMAP=10", "DAYOFWEEKMAP=0800"},
                    "", &output),
            0)
      << output;
  ASSERT_EQ(command({"define-association", "daily", "alpha"}, "", &output), 0) << output;
  ASSERT_EQ(command({"define-association", "monthly", "alpha"}, "", &output), 0) << output;
  ServerProcess server(dataDir);
  ASSERT_TRUE(server.start({}));
  SessionPtr sess = signedOn(server, "ALPHA", "Secret1");
  ASSERT_NE(sess, nullptr);
  const Bytes begin = hex("00 04 12 A5");
  const Bytes request = hex("00 0D 24 A5 00 00 00 05") + "ALPHA";
  uint8_t* buffer = sess->sessGetBufferP();
  // BeginTxn has no answer, so it is sent without a receive; through exchange the wait for one
  // would take the place of the request.
  memcpy(buffer, begin.data(), begin.size());
  ASSERT_EQ(sess->sessSendVerb(buffer), 0);
  Bytes first = exchange(sess.get(), request);
  EXPECT_EQ(first, hex("00 58 25 A5 00 00 00 05 00 05 00 05 00 0A 00 00 00 00 00 00 00 00 00 00"
                       "00 0A 00 0B 00 15 00 06 00 05 00 00 00 01 00 00 00 07 00 00 00 01"
                       "00 00 00 08 00 00 00 63 00 00 00 00 00 00 00") +
                       "ALPHADAILY-subdir=yes/data/");
  // The list goes on without a new request, so its other verbs are received directly.
  uint8_t* verb = nullptr;
  ASSERT_EQ(sess->sessRecvVerb(&verb), 0);
  Bytes second(reinterpret_cast<char*>(verb), (verb[0] << 8) | verb[1]);
  // Checked before the substr calls below, which throw, or count back below zero, on a short
  // answer.
  ASSERT_GE(second.size(), 95u);
  EXPECT_EQ(second.substr(2, 2), hex("A7 A5"));
  EXPECT_EQ(second.substr(49, 2), hex("00 01"));  // the enhanced style
  // The four maps close the data area, raw, in the widths of their fields.
  EXPECT_EQ(second.substr(second.size() - 13), hex("40 08 40 00 00 00 00 00 00 02 10 08 00"));
  ASSERT_EQ(sess->sessRecvVerb(&verb), 0);
  // Vote 01 is commit with reason 00; the empty list of BETA below ends with 02 02.
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(verb), 6), hex("00 06 13 A5 01 00"));

  // Another node has none: EndTxn aborts with reason 2.
  SessionPtr beta = signedOn(server, "BETA", "Secret2");
  ASSERT_NE(beta, nullptr);
  buffer = beta->sessGetBufferP();
  memcpy(buffer, begin.data(), begin.size());
  ASSERT_EQ(beta->sessSendVerb(buffer), 0);
  EXPECT_EQ(exchange(beta.get(), hex("00 0C 24 A5 00 00 00 04") + "BETA"), hex("00 06 13 A5 02 02"));
}

TEST_F(PromptedServing, TheServerPromptsTheNodesListenerAndConnectsBackWhenAsked) {
  registerNode("ALPHA", "Secret1");
  verb_test::VerbPeer listener;
  std::string output;
  // The window opens at once and lasts an hour, so the prompt is due as soon as the server runs.
  ASSERT_EQ(command({"define-schedule", "daily", "START=+0", "DURUNITS=hours", "DURATION=1"}, "",
                    &output),
            0)
      << output;
  ASSERT_EQ(command({"define-association", "daily", "alpha"}, "", &output), 0) << output;
  ASSERT_EQ(command({"set-node-address", "alpha", "127.0.0.1", std::to_string(listener.port())},
                    "", &output),
            0)
      << output;
  ServerProcess server(dataDir);
  ASSERT_TRUE(server.start({"--connect-back-delay", "100"}));
  ASSERT_GE(listener.acceptOne(), 0);
  EXPECT_EQ(listener.readVerb(), hex("00 0D 26 A5 00 00 00 05") + "ALPHA");
  listener.closeConnection();

  SessionPtr sess = signedOn(server, "ALPHA", "Secret1");
  ASSERT_NE(sess, nullptr);
  uint8_t* buffer = sess->sessGetBufferP();
  const Bytes open = hex("00 04 A4 A5");
  memcpy(buffer, open.data(), open.size());
  ASSERT_EQ(sess->sessSendVerb(buffer), 0);
  // No receive follows on this session, so the verb is pushed out here before the test waits at
  // the listener.
  ASSERT_EQ(sess->sessFlushVerb(), 0);
  ASSERT_GE(listener.acceptOne(), 0);
  EXPECT_EQ(listener.readVerb(), hex("00 04 A5 A5"));
  // Stopped before the log is read, so that the lines of both connections are in it.
  server.stop();
  std::string logged = serve_test::readFile(dataDir + "/vltserver.log");
  EXPECT_NE(logged.find("prompt of ALPHA for schedule DAILY"), std::string::npos) << logged;
  EXPECT_NE(logged.find("connect-back to ALPHA"), std::string::npos) << logged;
}

TEST_F(PromptedServing, SetNodeAddressTakesANodeAHostAndAPort) {
  std::string output;
  EXPECT_EQ(command({"set-node-address", "alpha", "127.0.0.1", "1501"}, "", &output), 0) << output;
  // The first list names its type because nested braces alone give the loop nothing to deduce it
  // from. Ports 0 and 65536 lie just outside the range of a TCP port.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"set-node-address", "alpha", "127.0.0.1"},
        {"set-node-address", "alpha", "127.0.0.1", "0"},
        {"set-node-address", "alpha", "127.0.0.1", "65536"},
        {"set-node-address", "alpha", std::string(65, 'h'), "1501"}}) {
    EXPECT_NE(command(bad, "", &output), 0) << output;
  }
}

}  // namespace
