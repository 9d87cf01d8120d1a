// The conversation's grammar and its loop: which verb each state takes and
// where it leads, what an unknown or short verb does (113, nothing sent),
// and the trivial handlers (ping, shutdown, kill) over a wire in memory.
#include "programs/vltagent/session_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/comm/inter_client_test_support.h"
#include "common/comm/session.h"
#include "common/comm/session_test_support.h"
#include "programs/vltagent/dicu/agent_verb.h"
#include "programs/vltagent/signon_handlers.h"

namespace {

using ic_test::VerbBytes;
using session_test::wire;

struct SessionDeleter {
  void operator()(Sess_o* sess) const { delete_SessionObject(sess); }
};
using SessionPtr = std::unique_ptr<Sess_o, SessionDeleter>;

SessionPtr openAgentSession() {
  SessionPtr sess(new_SessionObject(nullptr, 0));
  if (sess == nullptr) return sess;
  if (session_test::initOverFakeWire(sess.get()) != 0 || sess->sessOpen() != 0) return nullptr;
  return sess;
}

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

std::string verb(uint32_t type, uint32_t fixed = 30) {
  return VerbBytes(type, fixed, fixed).u16(12, 1).str();
}

TEST(AgentGrammar, EachStateTakesItsVerbsAndLeadsWhereTheTableSays) {
  constexpr int kNone = -1;
  const struct {
    int state;
    uint32_t verb;
    int next, on3002;
    bool handler;
  } rows[] = {
      {0, 0x10400, 1, 1, true},   {0, 0x10A00, 0, 0, true},   {0, 0x18F00, 1, 1, true},
      {1, 0x10600, 2, 3, true},   {1, 0x11B00, 11, 11, false}, {1, 0x19100, 1, 1, true},
      {2, 0x10800, 3, 6, true},   {2, 0x14000, 3, 6, true},   {2, 0x13300, 2, 2, true},
      {2, 0x11B00, 11, 11, false}, {3, 0x10B00, 4, 4, true},  {3, 0x11B00, 11, 11, true},
      {3, 0x10E00, 3, 3, true},   {3, 0x17D00, 1, 1, true},   {3, 0x10A00, 3, 3, true},
      {3, 0x1D000, 3, 3, true},   {3, 0x19100, 3, 3, true},   {4, 0x11900, 3, 5, true},
      {4, 0x11C00, 3, 3, false},  {4, 0x12A00, 3, 3, false},  {4, 0x1B000, 3, 3, false},
      {4, 0x1B200, 3, 3, false},  {4, 0x1B400, 3, 3, false},  {4, 0x1B700, 3, 3, false},
      {4, 0x1BA00, 3, 3, false},  {4, 0x10A00, 4, 4, true},   {4, 0x10C00, 3, 3, true},
      {4, 0x17D00, 7, 7, true},   {4, 0x11B00, 11, 11, true}, {5, 0x11900, 3, 5, true},
      {5, 0x10A00, 5, 5, true},   {5, 0x17D00, 7, 7, true},   {5, 0x11B00, 11, 11, true},
      {6, 0x13400, 3, 6, true},   {6, 0x13300, 2, 2, true},   {6, 0x11B00, 11, 11, false},
      {7, 0x10600, 8, 4, true},   {7, 0x11B00, 11, 11, false}, {8, 0x10800, 4, 9, true},
      {8, 0x13300, 8, 8, true},   {8, 0x11B00, 11, 11, false}, {9, 0x13400, 4, 9, true},
      {9, 0x13300, 8, 8, true},   {9, 0x11B00, 11, 11, false},
      // Verbs a state does not know.
      {0, 0x10600, kNone, 0, false}, {1, 0x10A00, kNone, 0, false}, {2, 0x10A00, kNone, 0, false},
      {0, 0x10E00, kNone, 0, false}, {4, 0x10E00, kNone, 0, false}, {6, 0x10A00, kNone, 0, false},
      {10, 0x10A00, kNone, 0, false}, {1, 0x10400, kNone, 0, false},
  };
  for (const auto& r : rows) {
    const diStateRow* row = diFindRow(r.state, r.verb);
    std::string what = "state " + std::to_string(r.state) + " verb " + std::to_string(r.verb);
    if (r.next == kNone) {
      EXPECT_EQ(row, nullptr) << what;
      continue;
    }
    ASSERT_NE(row, nullptr) << what;
    EXPECT_EQ(row->nextState, r.next) << what;
    EXPECT_EQ(row->nextStateOn3002, r.on3002) << what;
    EXPECT_EQ(row->handler != nullptr, r.handler) << what;
  }
  EXPECT_EQ(stateTab[4].rowCount, 40u);
  EXPECT_EQ(stateTab[10].rowCount, 0u);
}

TEST(AgentGrammar, KillProcessIsTakenOnlyInTheReadyState) {
  for (int state = 0; state < 11; ++state)
    EXPECT_EQ(diFindRow(state, 0x10E00) != nullptr, state == 3) << state;
}

TEST(AgentConversation, PingIsAnsweredAndTheStateStays) {
  SessionPtr agentSess = openAgentSession();
  ASSERT_NE(agentSess, nullptr);
  wire().input = bytesOf(verb(0x10A00) + verb(0x10A00) + verb(0x10600, 72));
  // Two pings answered in state 0, then a sign-on that state 0 does not know.
  EXPECT_EQ(diSessionManager(nullptr, agentSess.get()), 113);
  std::string ping = VerbBytes(0x10A00, 30, 30).u16(12, 1).str();
  EXPECT_EQ(std::string(wire().output.begin(), wire().output.end()), ping + ping);
}

TEST(AgentConversation, UnknownOrShortVerbsEndItWithNothingSent) {
  const struct {
    const char* name;
    std::string input;
  } cases[] = {
      {"4-byte header", std::string("\x00\x04\x0A\xA5", 4)},
      {"4-byte header with the ping's code", std::string("\x00\x08\x0A\xA5\x00\x00\x00\x00", 8)},
      {"unknown type", verb(0x99900)},
      {"shutdown before identify", verb(0x19100)},
      {"kill before identify", verb(0x10E00, 32)},
  };
  for (const auto& c : cases) {
    SessionPtr agentSess = openAgentSession();
    ASSERT_NE(agentSess, nullptr);
    wire().input = bytesOf(c.input);
    EXPECT_EQ(diSessionManager(nullptr, agentSess.get()), 113) << c.name;
    EXPECT_TRUE(wire().output.empty()) << c.name;
  }
}

TEST(AgentConversation, IdentifyWithoutAServerSessionAnswers3026) {
  SessionPtr agentSess = openAgentSession();
  ASSERT_NE(agentSess, nullptr);
  wire().input = bytesOf(VerbBytes(0x10400, 46, 45).u16(12, 1).str());
  EXPECT_EQ(diSessionManager(nullptr, agentSess.get()), 3026);
  std::string out(wire().output.begin(), wire().output.end());
  ASSERT_GE(out.size(), 203u);
  EXPECT_EQ(dicu::verbTypeOf(wire().output.data(), nullptr), 0x10500u);
  EXPECT_EQ((static_cast<uint8_t>(out[117]) << 8) | static_cast<uint8_t>(out[118]), 3026);
}

TEST(AgentConversation, MalformedIdentifyEndsItWithNothingSent) {
  SessionPtr agentSess = openAgentSession();
  ASSERT_NE(agentSess, nullptr);
  wire().input = bytesOf(VerbBytes(0x10400, 46, 45).u16(12, 1).ref(18, 0, 300).str());
  EXPECT_EQ(diSessionManager(nullptr, agentSess.get()), 136);
  EXPECT_TRUE(wire().output.empty());
}

TEST(AgentVerifiers, NodeVerifiersWithoutASessionKeyAreNeverTaken) {
  SessionPtr agentSess = openAgentSession();
  ASSERT_NE(agentSess, nullptr);
  SessionPtr serverSess(new_SessionObject(nullptr, 1));
  ASSERT_NE(serverSess, nullptr);
  std::string v = VerbBytes(0x13400, 38, 38).u16(12, 1).bytes(14, "OLDPW").bytes(18, "NEWPW").str();
  memcpy(agentSess->sessGetBufferP(), v.data(), v.size());
  diUserData data;
  // No key: the verifiers would be in clear. Refused as an unknown verb.
  EXPECT_EQ(diVerUpd(serverSess.get(), agentSess.get(), &data), 113);
  EXPECT_TRUE(wire().output.empty());
}

TEST(AgentConversation, ClosedConnectionEndsItWithTheReceiveCode) {
  SessionPtr agentSess = openAgentSession();
  ASSERT_NE(agentSess, nullptr);
  wire().input = bytesOf(verb(0x10A00));
  int rc = diSessionManager(nullptr, agentSess.get());
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, 113);
}

TEST(AgentPeers, LoopbackAddresses) {
  const struct {
    const char* address;
    int loopback;
  } cases[] = {
      {"127.0.0.1", 1}, {"127.1.2.3", 1},      {"::1", 1},         {"[::1]", 1},
      {"::ffff:127.0.0.1", 1}, {"10.0.0.1", 0}, {"192.168.1.127", 0}, {"fe80::1", 0},
      {"", 0},          {"localhost", 0},      {"::ffff:10.0.0.1", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(diPeerIsLoopback(c.address), c.loopback) << c.address;
}

int gSignals = 0;
int countSignal() {
  ++gSignals;
  return 0;
}

TEST(AgentShutdown, BeforeSignOnOnlyFromLoopback) {
  int (*saved)(void) = agent::shutdownSignal;
  agent::shutdownSignal = countSignal;
  gSignals = 0;
  SessionPtr agentSess = openAgentSession();
  ASSERT_NE(agentSess, nullptr);
  // The fake wire names no peer: like a remote one, the verb is unknown.
  std::string v = verb(0x19100);
  memcpy(agentSess->sessGetBufferP(), v.data(), v.size());
  diUserData data;
  EXPECT_EQ(diShutdownAgentBeforeSignOn(nullptr, agentSess.get(), &data), 113);
  EXPECT_EQ(gSignals, 0);
  EXPECT_TRUE(wire().output.empty());
  // Signed on, any peer may.
  EXPECT_EQ(diShutdownAgent(nullptr, agentSess.get(), &data), 0);
  EXPECT_EQ(gSignals, 1);
  std::string other = verb(0x10A00);
  memcpy(agentSess->sessGetBufferP(), other.data(), other.size());
  EXPECT_EQ(diShutdownAgent(nullptr, agentSess.get(), &data), 136);
  EXPECT_EQ(gSignals, 1);
  agent::shutdownSignal = saved;
}

int gProcCalls = 0;
int processFunction(Sess_o*, Sess_o*, diUserData* data) {
  ++gProcCalls;
  return static_cast<diProcessRecord*>(data->word)->abortCode;
}

TEST(AgentKill, OnlyABackupsProcessRecordIsCalled) {
  SessionPtr agentSess = openAgentSession();
  ASSERT_NE(agentSess, nullptr);
  std::string kill = VerbBytes(0x10E00, 32, 32).u16(12, 1).u16(14, 7).str();
  memcpy(agentSess->sessGetBufferP(), kill.data(), kill.size());
  gProcCalls = 0;
  diProcessRecord record = {0, processFunction};
  int other = 99;
  const struct {
    const char* name;
    diUserData data;
    int rc, calls;
  } cases[] = {
      {"null word", {nullptr, kDiUserDataNone}, 0, 0},
      {"password-change flag", {reinterpret_cast<void*>(1), kDiUserDataFlag}, 0, 0},
      {"another record", {&other, kDiUserDataOther}, 0, 0},
      {"process record", {&record, kDiUserDataProcessRecord}, 7, 1},
  };
  for (const auto& c : cases) {
    diUserData data = c.data;
    gProcCalls = 0;
    EXPECT_EQ(diEndProc(nullptr, agentSess.get(), &data), c.rc) << c.name;
    EXPECT_EQ(gProcCalls, c.calls) << c.name;
  }
  EXPECT_EQ(record.abortCode, 7);
}

TEST(AgentAuthOutcome, EveryRowOfTheRelayTable) {
  constexpr int kKeep = -1;
  const struct {
    int n, u, c;
    diAuthOutcome want;
  } rows[] = {
      {52, 52, 0, {4, 3, 1, 52}},   {61, 52, 0, {0, 0, 0, 137}},  {0, 52, 0, {4, 3, 1, 52}},
      {137, 52, 0, {3, 2, 2, 52}},  {52, 0, 0, {kKeep, 2, 2, 0}}, {52, 80, 0, {6, 3, 1, 80}},
      {52, 137, 0, {2, 1, 1, 52}},  {61, 0, 0, {0, 0, 0, 137}},   {61, 137, 0, {0, 0, 0, 137}},
      {0, 80, 80, {6, 3, 1, 80}},   {137, 80, 80, {6, 2, 2, 80}}, {137, 61, 0, {6, 2, 2, 61}},
      {0, 61, 0, {kKeep, 1, 1, 0}}, {0, 0, 0, {kKeep, 3, 1, 0}},  {0, 137, 0, {kKeep, 1, 1, 0}},
      {137, 0, 0, {kKeep, 2, 2, 0}}, {137, 137, 137, {0, 0, 0, 137}},
      // The classic exchange: N is 137 and U the server's code.
      {137, 0, 0, {kKeep, 2, 2, 0}}, {137, 52, 52, {3, 2, 2, 52}},
  };
  for (const auto& r : rows) {
    diAuthOutcome got = diAuthOutcomeOf(r.n, r.u, r.c, 0);
    std::string what = "N=" + std::to_string(r.n) + " U=" + std::to_string(r.u);
    EXPECT_EQ(got.passwordState, r.want.passwordState) << what;
    EXPECT_EQ(got.authenticatedAs, r.want.authenticatedAs) << what;
    EXPECT_EQ(got.dateFrom, r.want.dateFrom) << what;
    EXPECT_EQ(got.result, r.want.result) << what;
  }
}

}  // namespace
