// The server codec against the client's own builders and parsers: what the
// client sends, the codec reads; what the codec answers, the client reads.
// The client talks to a raw verb peer on loopback; the server's side is a
// session over the in-memory wire whose output the peer sends on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/comm/session.h"
#include "common/core/dstring.h"
#include "common/options/policy_object.h"
#include "common/verbs/access_verbs.h"
#include "common/verbs/agent_verbs.h"
#include "common/verbs/option_verbs.h"
#include "common/verbs/retrieval_verbs.h"
#include "common/verbs/verb_session_test_support.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_wire_codec_test_support.h"

namespace {

using verb_session_test::SessionPtr;
using verb_session_test::VerbSessionCase;
using verb_test::VerbPeer;
using namespace vs_codec_test;

const Bytes kBeginTxn = hex("00 04 12 A5");
Bytes endTxn(int vote, int reason) { return shortVerb(0x13, Bytes{char(vote), char(reason)}); }

class ClientCodec : public VerbSessionCase, public ServerSide {
 protected:
  void SetUp() override {
    VerbSessionCase::SetUp();
    if (HasFatalFailure()) return;
    ServerSide::open();
    if (HasFatalFailure()) return;
    client = connect(peer);
    ASSERT_NE(client, nullptr);
  }
  void TearDown() override {
    client.reset();
    ServerSide::close();
    VerbSessionCase::TearDown();
  }
  // What the client sent next, in a pool buffer as the server receives it.
  uint8_t* fromClient() {
    EXPECT_EQ(client->sessFlushVerb(), 0);
    return received(peer.readVerb());
  }

  VerbPeer peer;
  SessionPtr client;
  DccVirtualServerCU cu;
};

TEST_F(ClientCodec, PolicyQueryTravelsBothWays) {
  ASSERT_EQ(cuPSQry(client.get(), "node1"), 0);
  ASSERT_EQ(client->sessFlushVerb(), 0);
  EXPECT_EQ(peer.readVerb(), kBeginTxn);
  DString node;
  uint8_t* verb = received(peer.readVerb());
  ASSERT_EQ(cu.vscuGetPSQry(sess.get(), 21, verb, &node), 0);
  EXPECT_STREQ(node.getAsString(), "NODE1");
  sess->returnSessionBuffer(verb);

  uint8_t* answer = take();
  ASSERT_NE(answer, nullptr);
  memcpy(answer + 8, "\x00\x08\x07\xDA" "ABCD", 8);  // one item of policy data
  ASSERT_EQ(cu.vscuSendPSQryResp(sess.get(), answer, 8), 0);
  ASSERT_TRUE(peer.sendBytes(sent() + endTxn(1, 0)));
  uint8_t* data = nullptr;
  uint16_t length = 0;
  ASSERT_EQ(cuGetPSQryResp(client.get(), &data, &length), 0);
  ASSERT_EQ(length, 8);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(data), 8), Bytes("\x00\x08\x07\xDA" "ABCD", 8));
  EXPECT_EQ(cuGetPSQryResp(client.get(), &data, &length), 121);
}

TEST_F(ClientCodec, ProxyOperationTravelsBothWays) {
  client->sessSetString(7, "Linux86");
  client->sessSetUint16(87, 0x1234);
  ASSERT_EQ(cuProxyNodeBegin(client.get(), "node2"), 0);
  DString target, platform;
  uint16_t affinity = 0;
  uint8_t* verb = fromClient();
  ASSERT_EQ(cu.vscuGetProxyNodeBegin(sess.get(), verb, &target, &platform, &affinity), 0);
  EXPECT_STREQ(target.getAsString(), "NODE2");
  EXPECT_STREQ(platform.getAsString(), "Linux86");
  EXPECT_EQ(affinity, 0x1234);

  DString node("NODE2"), serverPlatform("VLTSERVER");
  answerInBufferObject();
  ASSERT_EQ(cu.vscuSendProxyNodeOpResp(sess.get(), 0, 1, node, serverPlatform, 1, 2, 3, 4, 5,
                                       0x0203),
            0);
  answerInBufferObject();
  ASSERT_EQ(cu.vscuSendProxyNodeOpResp(sess.get(), 3, 1, node, serverPlatform, 1, 2, 3, 4, 5, 7),
            0);
  ASSERT_TRUE(peer.sendBytes(sent()));
  ASSERT_EQ(cuGetProxyNodeOpResp(client.get()), 0);
  EXPECT_STREQ(client->sessGetString(35), "VLTSERVER");
  EXPECT_EQ(client->sessGetUint16(87), 0x0203);
  EXPECT_EQ(client->sessGetUint8(20), 1);  // compression
  EXPECT_EQ(client->sessGetUint8(15), 5);  // disaster backup deletion
  EXPECT_EQ(cuGetProxyNodeOpResp(client.get()), 5704);

  ASSERT_EQ(cuProxyNodeQry(client.get(), 2, "node3"), 0);
  verb = fromClient();
  ASSERT_EQ(cu.vscuGetProxyNodeQry(sess.get(), verb, &target), 0);
  EXPECT_STREQ(target.getAsString(), "NODE3");
  sess->returnSessionBuffer(verb);
  DString auth("NODE3"), peerNode("PEER"), hl("HOST"), ll("1501");
  ASSERT_EQ(cu.vscuSendProxyNodeQryResp(sess.get(), 21, auth, peerNode, hl, ll), 0);
  ASSERT_TRUE(peer.sendBytes(sent()));
  char a[65], p[65], h[65], l[65];
  ASSERT_EQ(cuProxyNodeQryResp(client.get(), a, p, h, l), 0);
  EXPECT_STREQ(a, "NODE3");
  EXPECT_STREQ(p, "PEER");
  EXPECT_STREQ(h, "HOST");
  EXPECT_STREQ(l, "1501");

  // ProxyNodeBegin from the server's side, as the client builds it (with
  // the affinity the client took from the answer above).
  sess->sessSetString(vsSessPlatform, DString("Linux86"));
  DString again("node2");
  ASSERT_EQ(cu.vscuSendProxyNodeBegin(sess.get(), again, 0x0203), 0);
  ASSERT_EQ(cuProxyNodeBegin(client.get(), "node2"), 0);
  ASSERT_EQ(client->sessFlushVerb(), 0);
  EXPECT_EQ(sent(), peer.readVerb());
}

TEST_F(ClientCodec, TheAcceptorsRegistrationTravelsBothWays) {
  answerInBufferObject();
  ASSERT_EQ(cu.vscuSendRegisterCadResp(sess.get(), 501), 0);
  ASSERT_TRUE(peer.sendBytes(sent() + endTxn(1, 0)));
  uint32_t result = 0;
  ASSERT_EQ(cuRegisterCad(client.get(), "myhost", "1581", &result), 0);
  EXPECT_EQ(result, 501u);
  EXPECT_EQ(peer.readVerb(), kBeginTxn);
  DString hl, ll;
  uint8_t* verb = received(peer.readVerb());
  ASSERT_EQ(cu.vscuGetRegisterCad(sess.get(), verb, &hl, &ll), 0);
  EXPECT_STREQ(hl.getAsString(), "MYHOST");
  EXPECT_STREQ(ll.getAsString(), "1581");
  EXPECT_EQ(poolCount(), kPoolBuffers);
}

TEST_F(ClientCodec, TheRelaysClassSettingAndTheObjectRequestsAreRead) {
  policyObject_t* policy = new_PolicyObject(nullptr);
  ASSERT_NE(policy, nullptr);
  ASSERT_EQ(cuSendVsTxnMcSetting(client.get(), 3, 12, 1), 0);
  uint32_t mc = 0, cg = 0;
  int flag = 0;
  uint8_t* verb = fromClient();
  ASSERT_EQ(cu.vscuReadMCFromVerb(sess.get(), verb, 21, policy, &mc, &cg, &flag), 0);
  EXPECT_EQ(mc, 3u);
  EXPECT_EQ(cg, 12u);
  EXPECT_EQ(flag, 1);
  sess->returnSessionBuffer(verb);
  delete_PolicyObject(policy);

  verb_session_test::setServerBits(client.get(), {15});
  ASSERT_EQ(cuObjectDel(client.get(), 11, 0x0000000100000002ull), 0);
  uint8_t repository = 0, mountWait = 0;
  uint64_t id = 0;
  ASSERT_EQ(cu.vscuGetObjectDel(sess.get(), fromClient(), &repository, &id), 0);
  EXPECT_EQ(repository, 11);
  EXPECT_EQ(id, 0x0000000100000002ull);

  const uint64_t ids[] = {1, 2};
  ASSERT_EQ(cuObjRtrv(client.get(), ids, 2, 10, kMountWait), 0);
  ASSERT_EQ(cu.vscuGetObjRtrv(sess.get(), fromClient(), &repository, &mountWait, nullptr), 0);
  EXPECT_EQ(repository, 10);
  EXPECT_EQ(mountWait, kMountWait);
  EXPECT_EQ(poolCount(), kPoolBuffers);
}

}  // namespace
