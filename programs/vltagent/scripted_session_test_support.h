// Test support: an agent handler between a scripted GUI and a scripted
// server, both raw verb peers on loopback. The case opens the thread slots,
// the server session (over serverPeer) and the agent session (over
// guiPeer); run() plays the server while the handler runs and then reads
// what the GUI was sent.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <vector>

#include "common/comm/session.h"
#include "common/comm/verb_peer_test_support.h"
#include "common/options/client_options.h"
#include "common/verbs/verb_session_test_support.h"
#include "programs/vltagent/agent_test_support.h"
#include "programs/vltagent/dicu/agent_verb.h"

namespace agent_test {

// Runs body on a thread of its own while the test thread plays the server
// over peer: each verb it gets goes to onVerb (when given), and a Ping is
// then echoed. Waits 30 s for body, and 10 s more before the failure;
// body's result.
template <typename Body>
auto playServer(verb_test::VerbPeer& peer, Body body,
                const std::function<void(const verb_test::Bytes&)>& onVerb = nullptr) {
  constexpr uint8_t kPingCode = 0x18;
  auto running = std::async(std::launch::async, body);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (running.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < end) {
    verb_test::Bytes got = peer.readVerb(100);
    if (got.size() < 4) continue;
    if (onVerb) onVerb(got);
    if (static_cast<uint8_t>(got[2]) == kPingCode) peer.sendBytes(got);
  }
  EXPECT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  return running.get();
}

class ScriptedSessionCase : public verb_session_test::VerbSessionCase {
 protected:
  using Bytes = verb_test::Bytes;
  // The server's answers to one of its verbs (Ping and BeginTxn are
  // answered by run() itself).
  using ServerScript = std::function<std::vector<Bytes>(const Bytes&)>;

  void SetUp() override {
    VerbSessionCase::SetUp();
    if (HasFatalFailure()) return;
    openSessions();
  }
  void TearDown() override {
    closeSessions();
    VerbSessionCase::TearDown();
  }
  // A failure is fatal to the case.
  void openSessions() {
    ASSERT_TRUE(slots.start());
    serverSess = connect(serverPeer);
    ASSERT_NE(serverSess, nullptr);
    agentSess = openGuiSession(guiOptions, guiPeer);
    ASSERT_NE(agentSess, nullptr);
  }
  void closeSessions() {
    if (agentSess != nullptr) delete_SessionObject(agentSess);
    agentSess = nullptr;
    serverSess.reset();
    slots.stop();
  }

  // Runs the handler on the first request (the others are queued behind
  // it) while the test thread plays the server: every verb it gets goes to
  // received, a Ping is echoed, a BeginTxn needs no answer, and the script
  // (when given) answers the others. The handler's result; the GUI's verbs
  // are then read into responses up to diEndTxn (endVerb).
  int run(diHandler_t handler, const std::vector<Bytes>& requests,
          const ServerScript& script = nullptr) {
    for (const Bytes& r : requests) EXPECT_TRUE(guiPeer.sendBytes(r));
    uint8_t* verb = nullptr;
    EXPECT_EQ(agentSess->sessRecvVerb(&verb), 0);
    diUserData userData;
    int rc = playServer(
        serverPeer, [&] { return handler(serverSess.get(), agentSess, &userData); },
        [&](const Bytes& got) {
          received.push_back(got);
          const uint8_t code = static_cast<uint8_t>(got[2]);
          if (code == kPingCode || code == kBeginTxnCode || !script) return;
          for (const Bytes& answer : script(got)) serverPeer.sendBytes(answer);
        });
    agentSess->sessFlushVerb();
    responses.clear();
    endVerb.clear();
    for (;;) {
      Bytes v = guiPeer.readVerb(2000);
      if (v.size() < 12) break;
      if (dicu::verbTypeOf(reinterpret_cast<const uint8_t*>(v.data()), nullptr) == kEndTxnType) {
        endVerb = v;
        break;
      }
      responses.push_back(v);
    }
    return rc;
  }
  int run(diHandler_t handler, const Bytes& request, const ServerScript& script = nullptr) {
    return run(handler, std::vector<Bytes>{request}, script);
  }

  // The server's verbs of one code.
  std::vector<Bytes> receivedOf(uint8_t code) const {
    std::vector<Bytes> out;
    for (const Bytes& v : received)
      if (static_cast<uint8_t>(v[2]) == code) out.push_back(v);
    return out;
  }
  // The vote and reason of the GUI's diEndTxn; 0 and 0x10000 (no reason
  // code) without one.
  uint8_t vote() const { return endVerb.size() >= 17 ? static_cast<uint8_t>(endVerb[14]) : 0; }
  unsigned reason() const {
    return endVerb.size() >= 17
               ? (unsigned{static_cast<uint8_t>(endVerb[15])} << 8) | static_cast<uint8_t>(endVerb[16])
               : 0x10000;
  }

  ThreadSlots slots;
  clientOptions guiOptions{CLBackup};
  verb_test::VerbPeer serverPeer, guiPeer;
  verb_session_test::SessionPtr serverSess;
  Sess_o* agentSess = nullptr;
  std::vector<Bytes> received, responses;
  Bytes endVerb;

 private:
  static constexpr uint8_t kPingCode = 0x18, kBeginTxnCode = 0x12;
  static constexpr uint32_t kEndTxnType = 0x10C00u;  // diEndTxn
};

}  // namespace agent_test
