// The storage agent's LAN-free counters read into the restore callback
// record, against a raw verb peer: only a LAN-free session asks, the four
// counters add to what the record holds, and a refused answer leaves them.
#include <gtest/gtest.h>

#include <string>

#include "common/comm/session.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_constants.h"
#include "common/restore/restore_spec.h"
#include "common/verbs/verb_call_test_support.h"
#include "common/verbs/verb_session_test_support.h"

namespace {

using verb_call_test::expectNothingMoreSent;
using verb_call_test::sentVerb;
using verb_session_test::SessionPtr;
using verb_test::Bytes;
using verb_test::extendedVerb;
using verb_test::hex;
using verb_test::VerbPeer;

Bytes four(uint32_t v) {
  return Bytes{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
               static_cast<char>(v)};
}

// GetStatsResp: version 1, the eight words high word first, zero to 69 bytes.
Bytes statsResp(std::initializer_list<uint32_t> words) {
  Bytes body = "\x01";
  for (uint32_t w : words) body += four(w);
  body.resize(69, '\0');
  return extendedVerb(0x10005, body);
}

const Bytes kGetStats = hex("00 00 08 A5 00 01 00 04 00 00 00 21 01") + Bytes(20, '\0');

class LanFreeStatsTest : public verb_session_test::VerbSessionCase {};

TEST_F(LanFreeStatsTest, ALanFreeSessionAddsTheAgentsCountersToTheRecord) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  sess->sessSetUint8(kSessPathAttribute, kSessPathLanFree);
  rCallBackData cb{};
  cb.lfBytesSent = 10;
  cb.lfBytesRecv = 0xFFFFFFFFFFFFFFFFULL;  // wraps, as every 64-bit counter does
  cb.lfDataBytesSent = 0;
  cb.lfDataBytesRecv = 7;
  ASSERT_TRUE(peer.sendBytes(statsResp({0, 5, 0, 1, 1, 0, 0, 0})));
  EXPECT_EQ(rmGetLfStatsFromVS(sess.get(), &cb), 0);
  EXPECT_EQ(sentVerb(peer, sess.get()), kGetStats);
  EXPECT_EQ(cb.lfBytesSent, 15u);
  EXPECT_EQ(cb.lfBytesRecv, 0u);
  EXPECT_EQ(cb.lfDataBytesSent, 0x100000000ULL);
  EXPECT_EQ(cb.lfDataBytesRecv, 7u);
}

TEST_F(LanFreeStatsTest, OtherPathsAskNothing) {
  for (uint8_t path : {0, 2, 3}) {
    SCOPED_TRACE(static_cast<int>(path));
    VerbPeer peer;
    SessionPtr sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    sess->sessSetUint8(kSessPathAttribute, path);
    rCallBackData cb{};
    cb.lfBytesSent = 3;
    EXPECT_EQ(rmGetLfStatsFromVS(sess.get(), &cb), 0);
    EXPECT_EQ(cb.lfBytesSent, 3u);
    expectNothingMoreSent(peer, sess.get());
  }
}

TEST_F(LanFreeStatsTest, ARefusedAnswerLeavesTheCountersAndGivesItsCode) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  sess->sessSetUint8(kSessPathAttribute, kSessPathLanFree);
  rCallBackData cb{};
  cb.lfDataBytesSent = 4;
  ASSERT_TRUE(peer.sendBytes(hex("00 06 13 A5 01 00")));  // EndTxn in place of the answer
  EXPECT_EQ(rmGetLfStatsFromVS(sess.get(), &cb), 136);
  EXPECT_EQ(cb.lfDataBytesSent, 4u);
  EXPECT_EQ(cb.lfBytesSent + cb.lfBytesRecv + cb.lfDataBytesRecv, 0u);
}

}  // namespace
