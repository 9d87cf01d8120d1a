// The confirmation exchange against a scripted GUI over loopback TCP: every
// answer the GUI may give and what the agent makes of it, the timer that
// decides whether to ask at all, and diEndTxn as it leaves.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "common/comm/comm_test_support.h"
#include "common/comm/inter_client_test_support.h"
#include "common/comm/session.h"
#include "common/comm/verb_peer_test_support.h"
#include "common/options/client_options.h"
#include "programs/vltagent/dicu/agent_verb.h"
#include "programs/vltagent/dicu/txn_verbs.h"

namespace {

using ic_test::Bytes;
using ic_test::VerbBytes;
using verb_test::hex;
using verb_test::VerbPeer;

const uint8_t* u(const Bytes& b) { return reinterpret_cast<const uint8_t*>(b.data()); }

struct SessionDeleter {
  void operator()(Sess_o* sess) const { delete_SessionObject(sess); }
};

// An agent session to a scripted GUI over loopback.
class ConfirmExchange : public comm_test::CatalogueCase {
 protected:
  void SetUp() override {
    comm_test::CatalogueCase::SetUp();
    if (HasFatalFailure()) return;
    options.tcpBuffSize = 32768;
    snprintf(options.tcpServerAddress, sizeof options.tcpServerAddress, "%s", peer.host());
    options.tcpPort = peer.port();
    agentSess.reset(new_SessionObject(&options, 0));
    ASSERT_NE(agentSess, nullptr);
    agentSess->sessSetUint16(26, kCommMethodTcpIp);
    ASSERT_EQ(agentSess->sessInit(), 0);
    ASSERT_EQ(agentSess->sessOpen(), 0);
    ASSERT_GE(peer.acceptOne(), 0);
  }

  static Bytes answer(uint16_t resp) {
    return VerbBytes(0x12000, 32, 32).u16(12, 1).u16(14, resp).str();
  }

  clientOptions options = {};
  VerbPeer peer;
  std::unique_ptr<Sess_o, SessionDeleter> agentSess;
};

TEST_F(ConfirmExchange, EachAnswerGivesItsResultAndDetail) {
  struct Case {
    const char* what;
    Bytes reply;
    int rc;
    uint8_t detail;  // attribute 51 after the exchange
  };
  const Case cases[] = {
      {"yes", answer(1), 0, 0},
      {"less", answer(3), 0, 2},
      {"more", answer(4), 0, 3},
      {"cancel", answer(5008), 5008, 0},
      {"no", answer(2), 101, 0},
      {"zero", answer(0), 101, 0},
      {"remote-operation cancel", VerbBytes(0x17900, 34, 34).u16(12, 1).bytes(14, "\x01\x07").str(),
       5008, 0},
      {"ping instead", VerbBytes(0x10A00, 30, 30).u16(12, 1).str(), 113, 0},
      {"answer of version 2", VerbBytes(0x12000, 32, 32).u16(12, 2).u16(14, 1).str(), 113, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    agentSess->sessSetUint8(51, 0);
    auto agent = std::async(std::launch::async, [&] { return dicu::dicuDoConfirmForce(agentSess.get()); });
    Bytes asked = peer.readVerb();
    EXPECT_EQ(ic_test::hexOf(asked),
              ic_test::hexOf(hex("00 00 08 A5 00 01 0D 00 00 00 00 1E 00 01") + Bytes(16, '\0')));
    ASSERT_TRUE(peer.sendBytes(c.reply));
    ASSERT_EQ(agent.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(agent.get(), c.rc);
    EXPECT_EQ(agentSess->sessGetUint8(51), c.detail);
  }
}

TEST_F(ConfirmExchange, TimerThatHasNotRunOutSendsNothing) {
  dsTimer_t* timer = dsCreateTimer();
  ASSERT_NE(timer, nullptr);
  dsStartTimer(timer, 3600);
  EXPECT_EQ(dicu::dicuDoConfirm(agentSess.get(), timer), 0);
  EXPECT_EQ(dicu::dicuDoConfirm(agentSess.get(), nullptr), 0);
  ASSERT_EQ(agentSess->sessFlushVerb(), 0);
  EXPECT_EQ(peer.readExactly(1, 1000), "");
  dsDestroyTimer(timer);
}

TEST_F(ConfirmExchange, TimerThatRanOutAsks) {
  dsTimer_t* timer = dsCreateTimer();
  ASSERT_NE(timer, nullptr);
  dsStartTimer(timer, 1);
  timer->start -= 5;  // the period is over
  auto agent = std::async(std::launch::async, [&] { return dicu::dicuDoConfirm(agentSess.get(), timer); });
  Bytes asked = peer.readVerb();
  EXPECT_EQ(dicu::verbTypeOf(u(asked), nullptr), 0x10D00u);
  ASSERT_TRUE(peer.sendBytes(answer(1)));
  ASSERT_EQ(agent.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(agent.get(), 0);
  dsDestroyTimer(timer);
}

TEST_F(ConfirmExchange, GuiThatGoesAwayIsANo) {
  auto agent = std::async(std::launch::async, [&] { return dicu::dicuDoConfirmForce(agentSess.get()); });
  EXPECT_FALSE(peer.readVerb().empty());
  peer.closeConnection();
  ASSERT_EQ(agent.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  int rc = agent.get();
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, 5008);
}

TEST_F(ConfirmExchange, EndTxnLeavesOnFlush) {
  ASSERT_EQ(dicu::dicuSendEndTxnResp(agentSess.get(), 2, 136), 0);
  ASSERT_EQ(agentSess->sessFlushVerb(), 0);
  Bytes want = hex("00 00 08 A5 00 01 0C 00 00 00 00 21 00 01 02 00 88") + Bytes(16, '\0');
  EXPECT_EQ(ic_test::hexOf(peer.readVerb()), ic_test::hexOf(want));
}

}  // namespace
