// The LAN-free relay between an in-process client, driven by hand, and a
// scripted server and storage agent on loopback: where each transaction
// goes, what the relay keeps, drops or rewrites, how it signs on for the
// client and how it ends. Every wait is bounded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/comm/comm_object.h"
#include "common/comm/crypto.h"
#include "common/comm/kvd_method.h"
#include "common/comm/logon.h"
#include "common/comm/verb_peer_test_support.h"
#include "common/core/byte_buffer.h"
#include "common/core/fifo_queue.h"
#include "common/options/policy_object.h"
#include "common/platform/big_endian.h"
#include "common/verbs/client_info.h"
#include "common/vserver/lanfree_protocol.h"
#include "common/vserver/virtual_server.h"
#include "common/vserver/vs_in_process_test_support.h"
#include "common/vserver/vs_session.h"
#include "common/vserver/vs_wire_codec_test_support.h"

namespace {

using verb_test::Bytes;
using verb_test::extendedVerb;
using verb_test::hex;
using verb_test::shortVerb;
using verb_test::VerbPeer;
using namespace std::chrono_literals;

constexpr int kWaitMs = 10000;

using vs_codec_test::DataArea;
using vs_codec_test::four;
using vs_codec_test::one;
using vs_codec_test::two;
using vs_codec_test::zeros;

uint32_t typeOf(const Bytes& verb) {
  if (verb.size() < 4) return 0;
  if (static_cast<uint8_t>(verb[2]) != 8) return static_cast<uint8_t>(verb[2]);
  if (verb.size() < 8) return 0;
  return GetFour(reinterpret_cast<const uint8_t*>(verb.data()) + 4);
}

// A function map with the bits given (bit 0 the top bit of byte 0).
Bytes mapWith(std::initializer_list<int> bits) {
  Bytes map(16, '\0');
  for (int bit : bits) map[bit / 8] = static_cast<char>(map[bit / 8] | (0x80 >> (bit % 8)));
  return map;
}

Bytes identifyResp(const Bytes& map) {
  DataArea d;
  Bytes fixed = one(102) + one(21) + zeros(7) + d.ref("PEER") + d.ref("Linux") + two(6) + two(1) +
                two(5) + two(0) + map;
  return shortVerb(0x1E, fixed + d.data);
}

Bytes signOnResp(uint8_t authentication) {
  DataArea d;
  Bytes fixed = d.ref("Linux86") + one(0) + one(2) + one(3) + one(3) + one(1) + one(2) + one(2) +
                one(authentication) + two(40);
  return shortVerb(0x1C, fixed + d.data);
}

Bytes signOnEResp() { return shortVerb(0x1F, zeros(25)); }

Bytes authResultEx(uint8_t node, uint8_t user) {
  return shortVerb(0x3B, zeros(14) + one(node) + one(user) + zeros(24));
}

Bytes queryConfigResp(const Bytes& hl, const Bytes& ll, const Bytes& name) {
  DataArea d;
  Bytes fixed = one(1) + d.ref(hl) + d.ref(ll) + d.ref(name) + zeros(16);
  return extendedVerb(0x9300, fixed + d.data);
}

Bytes signOn(uint8_t sessType, uint8_t idType, const Bytes& id) {
  DataArea d;
  Bytes fixed = one('f') + d.ref("Linux86") + one(sessType) + one(idType) + d.ref(id) +
                d.ref("root") + one(1) + d.ref("AMENG") + "*?" + mapWith({1, 2});
  return shortVerb(0x1A, fixed + d.data);
}

Bytes signOnEnhanced(const Bytes& userId) {
  DataArea d;
  Bytes fixed = two(8) + two(1) + two(0) + two(0) + d.ref("6.1") + one(1) + d.ref(userId) + two(0) +
                two(0) + zeros(8);
  return shortVerb(0x1B, fixed + d.data);
}

Bytes signOnEnhanced2(const Bytes& userId) {
  DataArea d;
  Bytes fixed = two(2) + two(0) + two(8) + two(1) + two(0) + two(0) + d.ref("6.1") + one(1) +
                d.ref(userId) + two(0) + two(0) + d.ref("myhost") + d.ref("") + d.ref("");
  return shortVerb(0x2A, fixed + d.data);
}

Bytes crcFor(uint32_t announced) { return extendedVerb(0x30000, one(1) + four(0) + four(announced)); }

// A BackIns (0x8D) of the management class and copy group numbers.
Bytes backIns(uint32_t mc, uint32_t cg) {
  return shortVerb(0x8D, zeros(13) + four(cg) + four(mc) + zeros(10));
}

Bytes vsTxnMcSetting(uint32_t mc, uint32_t cg, uint8_t archive) {
  return extendedVerb(0x10006, four(cg) + four(mc) + one(archive) + zeros(20));
}

Bytes endTxn() { return shortVerb(0x13, one(1) + one(0)); }
const Bytes kBeginTxn = hex("00 04 12 A5");
const Bytes kPing = hex("00 04 18 A5");
const Bytes kSignOff = hex("00 04 14 A5");
const Bytes kGetStats = extendedVerb(0x10004, one(1) + zeros(20));

Bytes policyItem(uint16_t code, const Bytes& body) {
  return two(static_cast<uint32_t>(body.size() + 4)) + two(code) + body;
}

// A management class with a backup and an archive copy group, each with its
// LAN-free destination setting.
Bytes policyClass(const Bytes& name, uint32_t number, uint8_t backupLanFree, uint8_t archLanFree) {
  Bytes backup = policyItem(4010, "STANDARD") + policyItem(4020, four(number * 10)) +
                 policyItem(4120, one(backupLanFree));
  Bytes archive = policyItem(4010, "ARCH") + policyItem(4020, four(number * 10 + 1)) +
                  policyItem(4120, one(archLanFree));
  return policyItem(3000, policyItem(3010, name) + policyItem(3020, four(number)) +
                              policyItem(4000, backup) + policyItem(4001, archive));
}

Bytes psQryResp(const Bytes& items) {
  return shortVerb(0xA1, two(0) + two(static_cast<uint32_t>(items.size())) + items);
}

// The client's side of the in-process connection: verbs go out in buffers
// of its pool; a reader thread collects what the relay sends.
class LanFreeRelay : public ::testing::Test, public vs_test::InProcessPair {
 protected:
  void SetUp() override {
    alarm(240);  // a case that hangs ends its process instead of holding the run
    vserver::setLanFreeWaits({20, kWaitMs, 2000, kWaitMs, kWaitMs});
    openPair("VS_LanFreeRelayTest");
    ASSERT_NE(sess, nullptr);
    reader = std::thread([this] { readClient(); });
    relay = std::make_unique<DccVsLanFreeProtocol>();
    run = std::async(std::launch::async, [this] { return relay->ExecuteProtocol(sess.get()); });
  }

  void TearDown() override {
    // The peers go first, so that the listeners end at once; the abort ends
    // the relay's receive and the client's reader.
    server.closeConnection();
    if (agent != nullptr) agent->closeConnection();
    KvdAbort(&client);
    if (run.valid()) {
      EXPECT_EQ(run.wait_for(30s), std::future_status::ready);
    }
    relay.reset();
    reader.join();
    // What the relay sent after the reader stopped is still queued: back to
    // the client's pool, which is freed whole.
    if (KvdPipeRecord* rec = client.kvd.pipe) {
      void* item = nullptr;
      while (fifoQreturnNumEntries(rec->queueA) > 0 && fifoQFlushing(rec->queueA, &item) == 0)
        if (item != nullptr && item != kDeathToken) comRetBuff(&client, static_cast<uint8_t*>(item));
    }
    closePair(30s);
    vserver::resetLanFreeWaits();
    alarm(0);
  }

  void readClient() {
    for (;;) {
      uint8_t* buffer = nullptr;
      int rc = KvdRecvBuff(&client, &buffer);
      std::lock_guard<std::mutex> hold(lock);
      if (rc != 0 || buffer == nullptr) {
        clientEnd = rc != 0 ? rc : -1;
        arrived.notify_all();
        return;
      }
      uint32_t length = verbs_length(buffer);
      fromRelay.emplace_back(reinterpret_cast<char*>(buffer), length);
      clientCell = nullptr;
      comRetBuff(&client, buffer);
      arrived.notify_all();
    }
  }
  static uint32_t verbs_length(const uint8_t* v) {
    return v[2] == 8 ? GetFour(v + 8) : GetTwo(v);
  }

  void send(const Bytes& verb) {
    uint8_t* buffer = comGetBuff(&client);
    ASSERT_NE(buffer, nullptr);
    memcpy(buffer, verb.data(), verb.size());
    ASSERT_EQ(KvdWrite(&client, buffer, static_cast<uint32_t>(verb.size())), 0);
  }

  // The next verb the relay sent the client; empty when none came in time.
  Bytes fromRelayNext() {
    std::unique_lock<std::mutex> hold(lock);
    arrived.wait_for(hold, std::chrono::milliseconds(kWaitMs),
                     [this] { return !fromRelay.empty() || clientEnd != 0; });
    if (fromRelay.empty()) return Bytes();
    Bytes verb = fromRelay.front();
    fromRelay.pop_front();
    return verb;
  }
  Bytes expectAtClient(uint32_t type) {
    Bytes verb = fromRelayNext();
    EXPECT_EQ(typeOf(verb), type) << "at the client";
    return verb;
  }
  bool clientEnded() {
    std::unique_lock<std::mutex> hold(lock);
    arrived.wait_for(hold, std::chrono::milliseconds(kWaitMs), [this] { return clientEnd != 0; });
    return clientEnd != 0;
  }

  static Bytes expectAt(VerbPeer& peer, uint32_t type, const char* who) {
    Bytes verb = peer.readVerb(kWaitMs);
    EXPECT_EQ(typeOf(verb), type) << "at the " << who;
    return verb;
  }
  Bytes atServer(uint32_t type) { return expectAt(server, type, "server"); }
  Bytes atAgent(uint32_t type) { return expectAt(*agent, type, "agent"); }

  lanFreeOptions clientRecord() {
    lanFreeOptions o{};
    o.lanFreeCommMethod = 1;
    o.lanFreeTcpPort = agent->port();
    strcpy(o.lanFreeTcpServerAddress, "127.0.0.1");
    o.commMethod = 1;
    o.tcpWindowSize = 64512;
    o.tcpBuffSize = 32768;
    o.tcpNoDelay = 1;
    return o;
  }

  // Identify: the client's settings, the agent asked where the server is,
  // the agent's identity to the client, the server's to it.
  void identify(const Bytes& serverMap = mapWith({1, 2, 21}), const Bytes& agentMap = mapWith({1})) {
    send(hex("00 04 1D A5"));
    expectAtClient(0x10002);
    lanFreeOptions o = clientRecord();
    DataArea d;
    Bytes record(reinterpret_cast<const char*>(&o), sizeof o);
    Bytes fixed = one(2) + d.ref(verifier) + d.ref(record) + zeros(16);
    send(extendedVerb(0x10003, fixed + d.data));
    ASSERT_GE(agent->acceptOne(kWaitMs), 0);
    atAgent(0x1D);
    agent->sendBytes(identifyResp(agentMap));
    atAgent(0x9200);
    agent->sendBytes(queryConfigResp("127.0.0.1", std::to_string(server.port()), "AGENT1"));
    atAgent(0x14);
    EXPECT_TRUE(agent->clientClosed(kWaitMs));
    agent->closeConnection();
    Bytes sa = expectAtClient(0xBB);
    EXPECT_EQ(sa.substr(3), identifyResp(agentMap).substr(3));
    ASSERT_GE(server.acceptOne(kWaitMs), 0);
    atServer(0x1D);
    server.sendBytes(identifyResp(serverMap));
    expectAtClient(0x1E);
  }

  // The client's own sign-on, passed to the server, authentication off.
  void signOnClient(uint8_t sessType = 4, const Bytes& userId = "") {
    send(signOn(sessType, 2, "NODE1"));
    atServer(0x1A);
    send(signOnEnhanced(userId));
    atServer(0x1B);
    server.sendBytes(signOnEResp() + signOnResp(0));
    expectAtClient(0x1F);
    expectAtClient(0x1C);
  }

  // The server's policy set: LANCL (2) LAN-free for backup, STD (1) not.
  void loadPolicy() {
    send(shortVerb(0xA0, two(0) + two(5) + "NODE1"));
    Bytes query = atServer(0x9100);
    EXPECT_NE(query.find("AGENT1"), Bytes::npos);
    server.sendBytes(psQryResp(policyClass("STD", 1, 0, 0) + policyClass("LANCL", 2, 1, 0)));
    expectAtClient(0xA1);
  }

  // The relay's own logon on the agent, authentication off.
  Bytes agentLogon(const Bytes& agentMap = mapWith({1})) {
    agent->closeConnection();
    EXPECT_GE(agent->acceptOne(kWaitMs), 0);
    atAgent(0x1D);
    agent->sendBytes(identifyResp(agentMap));
    Bytes signOnVerb = atAgent(0x1A);
    atAgent(0x1B);
    agent->sendBytes(signOnEResp() + signOnResp(0) + authResultEx(1, 1));
    return signOnVerb;
  }

  // Signed on with the policy loaded, a transaction of the LAN-free class
  // begun: the relay logs on to the agent, which gets BeginTxn and BackIns.
  void beginLanFreeTransaction() {
    identify();
    signOnClient();
    loadPolicy();
    send(kBeginTxn);
    send(backIns(2, 20));
    agentLogon();
    atAgent(0x12);
    atAgent(0x8D);
  }

  // A LAN-free transaction begun by a client of the user id given: the
  // relay's logon on the agent reaches the agent's demand for the
  // authentication.
  void agentAsksForAuthentication(const Bytes& userId) {
    identify();
    signOnClient(4, userId);
    loadPolicy();
    send(kBeginTxn);
    send(backIns(2, 20));
    agent->closeConnection();
    ASSERT_GE(agent->acceptOne(kWaitMs), 0);
    atAgent(0x1D);
    agent->sendBytes(identifyResp(mapWith({1})));
    atAgent(0x1A);
    atAgent(0x1B);
    agent->sendBytes(signOnEResp() + signOnResp(1));
  }

  policyObject_t* policy() {
    return GvsAnchorP != nullptr ? static_cast<policyObject_t*>(GvsAnchorP->get(0)) : nullptr;
  }

  bool destinationBecomes(int destination) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (relay->txnDestination() != destination && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(5ms);
    return relay->txnDestination() == destination;
  }

  Bytes verifier = "Secret1";
  VerbPeer server;
  std::unique_ptr<VerbPeer> agent = std::make_unique<VerbPeer>();
  std::unique_ptr<DccVsLanFreeProtocol> relay;
  std::future<int> run;
  std::thread reader;
  std::mutex lock;
  std::condition_variable arrived;
  std::deque<Bytes> fromRelay;
  int clientEnd = 0;
};

// ---- Identify and sign-on -----------------------------------------------------------

TEST_F(LanFreeRelay, IdentifyLearnsTheServerFromTheAgentAndReportsTheAgentToTheClient) {
  identify();
  EXPECT_STREQ(relay->storageAgentName().getAsString(), "AGENT1");
  EXPECT_STREQ(relay->serverAddressFromAgent().getAsString(), "127.0.0.1");
  EXPECT_STREQ(sess->sessGetString(vsSessClientInfo)->getAsString(), "Secret1");
}

TEST_F(LanFreeRelay, TheClientsSignOnReachesTheServerAndIsKeptOnTheClientSession) {
  identify();
  signOnClient(5, "JOE");
  EXPECT_STREQ(sess->sessGetString(vsSessNodeName)->getAsString(), "NODE1");
  EXPECT_EQ(sess->sessGetUint8(vsSessSignOnType), 5);
  EXPECT_STREQ(sess->sessGetString(vsSessEnhNodeName)->getAsString(), "JOE");
  EXPECT_EQ(sess->sessGetChar(vsSessSignOnChar1), '*');
}

TEST_F(LanFreeRelay, SignOnEnhanced2ReachesTheServerWithTheRelaysAddress) {
  identify();
  send(signOn(4, 2, "NODE1"));
  atServer(0x1A);
  Bytes original = signOnEnhanced2("NODE1");
  send(original);
  Bytes got = atServer(0x2A);
  ASSERT_GT(got.size(), original.size());
  const auto* v = reinterpret_cast<const uint8_t*>(got.data());
  EXPECT_EQ(GetTwo(v), got.size());
  uint16_t offset = GetTwo(v + 33);
  uint16_t length = GetTwo(v + 35);
  EXPECT_EQ(offset, original.size() - 41);
  ASSERT_EQ(41u + offset + length, got.size());
  EXPECT_EQ(got.substr(41 + offset, length), "127.0.0.1");
  // Everything before it travels as the client sent it.
  EXPECT_EQ(got.substr(4, 29), original.substr(4, 29));
}

TEST_F(LanFreeRelay, ScheduledClientSignsOnAsType4ToTheAgentAndAs5ToTheServer) {
  identify();
  send(signOn(5, 2, "NODE1"));
  Bytes toServer = atServer(0x1A);
  EXPECT_EQ(static_cast<uint8_t>(toServer[9]), 5);
  send(signOnEnhanced(""));
  atServer(0x1B);
  server.sendBytes(signOnEResp() + signOnResp(0));
  expectAtClient(0x1F);
  expectAtClient(0x1C);
  loadPolicy();
  send(kBeginTxn);
  send(backIns(2, 20));
  Bytes toAgent = agentLogon();
  EXPECT_EQ(static_cast<uint8_t>(toAgent[9]), 4);
  EXPECT_EQ(static_cast<uint8_t>(toAgent[4]), 'f');
  atAgent(0x12);
  atAgent(0x8D);
}

TEST_F(LanFreeRelay, TheAgentsWindowIsWidenedFromTheDefaultOnly) {
  EXPECT_EQ(DccVsLanFreeProtocol::setAgentWindowSize(64512), 65536);
  EXPECT_EQ(DccVsLanFreeProtocol::setAgentWindowSize(32768), 32768);
  EXPECT_EQ(DccVsLanFreeProtocol::setAgentWindowSize(65536), 65536);
}

// A user id other than the node authenticates in the user slot only; the
// agent here proves it knows the password and takes the relay's proof.
TEST_F(LanFreeRelay, AUserIdOtherThanTheNodeAuthenticatesInTheUserSlot) {
  ASSERT_NO_FATAL_FAILURE(agentAsksForAuthentication("JOE"));
  Bytes first = atAgent(0x3A);
  const auto* v = reinterpret_cast<const uint8_t*>(first.data());
  ASSERT_GE(first.size(), 32u);
  EXPECT_EQ(GetTwo(v + 6), 0) << "the node slot is empty";
  uint16_t userOffset = GetTwo(v + 8), userLength = GetTwo(v + 10);
  ASSERT_EQ(32u + userOffset + userLength, first.size());
  // The agent's side: decipher K and C with the password, answer
  // E_K(C || R), and check the relay's E_K(R).
  unsigned char plain[64] = {};
  uint32_t plainLength = sizeof plain;
  ASSERT_EQ(decryptBufferWithPswd(1, "Secret1", v + 32 + userOffset, userLength, plain,
                                  &plainLength, 21),
            0);
  ASSERT_EQ(plainLength, 16u);
  int rc = 0;
  std::unique_ptr<Crypto> crypto(new_Crypto(1, &rc));
  ASSERT_NE(crypto, nullptr);
  unsigned char answer[16];
  memcpy(answer, plain + 8, 8);
  memcpy(answer + 8, "RRRRRRRR", 8);
  unsigned char sealed[64];
  uint32_t sealedLength = sizeof sealed;
  ASSERT_EQ(crypto->cipherData(1, plain, answer, 16, sealed, &sealedLength), 0);
  DataArea d;
  Bytes fixed = d.ref("") + d.ref(Bytes(reinterpret_cast<char*>(sealed), sealedLength)) + zeros(20);
  agent->sendBytes(shortVerb(0x3A, fixed + d.data));
  Bytes second = atAgent(0x3A);
  const auto* w = reinterpret_cast<const uint8_t*>(second.data());
  ASSERT_GE(second.size(), 32u);
  uint16_t tokenOffset = GetTwo(w + 8), tokenLength = GetTwo(w + 10);
  ASSERT_EQ(32u + tokenOffset + tokenLength, second.size());
  unsigned char token[64];
  uint32_t tokenPlain = sizeof token;
  ASSERT_EQ(crypto->cipherData(0, plain, w + 32 + tokenOffset, tokenLength, token, &tokenPlain), 0);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(token), 8), "RRRRRRRR");
  agent->sendBytes(authResultEx(0, 1));
  atAgent(0x12);
  atAgent(0x8D);
  EXPECT_EQ(relay->txnDestination(), DccVsLanFreeProtocol::kDestAgent);
}

TEST_F(LanFreeRelay, AnAgentThatCannotProveThePasswordGetsNoTransaction) {
  ASSERT_NO_FATAL_FAILURE(agentAsksForAuthentication(""));
  atAgent(0x3A);
  // An answer under another key.
  DataArea d;
  Bytes fixed = d.ref(Bytes(16, 'x')) + d.ref("") + zeros(20);
  agent->sendBytes(shortVerb(0x3A, fixed + d.data));
  // The transaction goes to the server instead.
  atServer(0x12);
  atServer(0x8D);
  EXPECT_EQ(relay->txnDestination(), DccVsLanFreeProtocol::kDestServer);
}

// ---- Routing ------------------------------------------------------------------------

TEST_F(LanFreeRelay, ALanFreeClassGoesToTheAgentBeginTxnFirstAnotherToTheServer) {
  beginLanFreeTransaction();
  send(endTxn());
  atAgent(0x13);
  agent->sendBytes(endTxn());
  expectAtClient(0x13);
  ASSERT_TRUE(destinationBecomes(DccVsLanFreeProtocol::kDestUnknown));
  send(kBeginTxn);
  send(backIns(1, 10));
  atServer(0x12);
  atServer(0x8D);
  EXPECT_EQ(relay->txnDestination(), DccVsLanFreeProtocol::kDestServer);
}

TEST_F(LanFreeRelay, ATransactionOfBeginTxnAndEndTxnAloneSettlesOnTheServer) {
  identify();
  signOnClient();
  send(kBeginTxn);
  send(endTxn());
  atServer(0x12);
  atServer(0x13);
}

TEST_F(LanFreeRelay, WithTheAgentUnreachableALanFreeTransactionSettlesOnTheServer) {
  identify();
  signOnClient();
  loadPolicy();
  agent.reset();  // nothing listens on its port any more
  send(kBeginTxn);
  send(backIns(2, 20));
  atServer(0x12);
  atServer(0x8D);
  EXPECT_EQ(relay->txnDestination(), DccVsLanFreeProtocol::kDestServer);
}

TEST_F(LanFreeRelay, VsTxnMcSettingChoosesTheDestinationAndIsNeverPassedOn) {
  identify();
  signOnClient();
  loadPolicy();
  // Class 2's archive group is not LAN-free: the server.
  send(kBeginTxn);
  send(vsTxnMcSetting(2, 21, 1));
  send(kPing);  // flushes the BeginTxn settled before it
  atServer(0x12);
  atServer(0x18);
  send(endTxn());
  atServer(0x13);
  // Its backup group is: the agent.
  send(kBeginTxn);
  send(vsTxnMcSetting(2, 20, 0));
  agentLogon();
  send(kPing);
  atAgent(0x12);
  atAgent(0x18);
}

TEST_F(LanFreeRelay, CrcVerbsAreDroppedForTheRelaysOwnVerbsAndWhileATransactionIsKept) {
  identify();
  signOnClient();
  send(crcFor(0x18));
  send(kPing);
  atServer(0x18);  // the Ping without its CRC
  send(crcFor(0x8D));
  atServer(0x30000);  // forwarded: no transaction is kept
  send(kBeginTxn);
  send(crcFor(0x8D));
  send(backIns(1, 10));
  atServer(0x12);
  atServer(0x8D);  // its CRC was dropped while the BeginTxn was kept
}

TEST_F(LanFreeRelay, TwoGetStatsReportOnlyWhatPassedBetween) {
  beginLanFreeTransaction();
  Bytes data = shortVerb(0x07, Bytes(1000, 'd'));
  send(data);
  atAgent(0x07);
  send(kGetStats);
  Bytes first = expectAtClient(0x10005);
  ASSERT_EQ(first.size(), 81u);
  const auto* f = reinterpret_cast<const uint8_t*>(first.data());
  // BeginTxn, BackIns and the Data verb went to the agent; 1000 bytes of data.
  EXPECT_EQ(GetFour(f + 17), 4u + backIns(2, 20).size() + data.size());
  EXPECT_EQ(GetFour(f + 33), 1000u);
  send(data);
  atAgent(0x07);
  send(kGetStats);
  Bytes second = expectAtClient(0x10005);
  ASSERT_EQ(second.size(), 81u);
  const auto* s = reinterpret_cast<const uint8_t*>(second.data());
  EXPECT_EQ(GetFour(s + 17), data.size());
  EXPECT_EQ(GetFour(s + 33), 1000u);
  EXPECT_EQ(GetFour(s + 25), 0u);
}

TEST_F(LanFreeRelay, AGroupVerbKeptForADeferredTransactionFollowsItsBeginTxnWhole) {
  identify();
  signOnClient();
  loadPolicy();
  // A GroupHandler (action 1) with 16 member ids: longer than its fixed part.
  Bytes ids;
  for (uint32_t i = 1; i <= 16; ++i) ids += four(0) + four(i);
  Bytes group = extendedVerb(0x3E00, two(1) + one(1) + one(0) + four(0) + four(7) + four(16) +
                                         two(0) + two(static_cast<uint32_t>(ids.size())) +
                                         zeros(15) + ids);
  ASSERT_GT(group.size(), 47u);
  send(extendedVerb(0xC4, zeros(8)));  // BeginTxnEnhanced, 20 bytes
  send(group);
  send(backIns(2, 20));
  agentLogon();
  Bytes begin = atAgent(0xC4);
  EXPECT_EQ(begin.size(), 20u);
  EXPECT_EQ(atAgent(0x3E00), group);
  atAgent(0x8D);
}

TEST_F(LanFreeRelay, TheClientsVerifierIsWipedWhenTheSessionEnds) {
  identify(mapWith({1, 2, 23}));
  signOnClient(4);
  EXPECT_STREQ(sess->sessGetString(vsSessClientInfo)->getAsString(), "Secret1");
  send(kSignOff);
  atServer(0x10);
  server.sendBytes(hex("00 06 10 A5 01 01"));
  ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(run.get(), 0);
  EXPECT_TRUE(sess->sessGetString(vsSessClientInfo)->isEmpty());
}

// ---- Policy -------------------------------------------------------------------------

TEST_F(LanFreeRelay, ASecondPolicyAnswerAppendsAndOneAfterEndTxnStartsANewSet) {
  identify();
  signOnClient();
  send(shortVerb(0xA0, two(0) + two(5) + "NODE1"));
  atServer(0x9100);
  server.sendBytes(psQryResp(policyClass("FIRST", 1, 0, 0)));
  expectAtClient(0xA1);
  server.sendBytes(psQryResp(policyClass("SECOND", 2, 0, 0)));
  expectAtClient(0xA1);
  ASSERT_NE(policy(), nullptr);
  EXPECT_NE(policy()->psqGetMC(policy(), "FIRST", 1), nullptr);
  EXPECT_NE(policy()->psqGetMC(policy(), "SECOND", 1), nullptr);
  server.sendBytes(endTxn());
  expectAtClient(0x13);
  server.sendBytes(psQryResp(policyClass("THIRD", 3, 0, 0)));
  expectAtClient(0xA1);
  EXPECT_NE(policy()->psqGetMC(policy(), "THIRD", 1), nullptr);
  EXPECT_EQ(policy()->psqGetMC(policy(), "FIRST", 1), nullptr);
}

// ---- Ends of a transaction and of the session ----------------------------------------

TEST_F(LanFreeRelay, TheAgentsEndTxnRespMakesTheServerTheDefault) {
  beginLanFreeTransaction();
  agent->sendBytes(shortVerb(0x54, one(1) + one(0)));
  expectAtClient(0x54);
  ASSERT_TRUE(destinationBecomes(DccVsLanFreeProtocol::kDestServer));
  send(kPing);
  atServer(0x18);
}

TEST_F(LanFreeRelay, AnAgentDroppingMidTransactionAbortsTheClientSession) {
  beginLanFreeTransaction();
  agent->closeConnection();
  EXPECT_TRUE(clientEnded());
}

TEST_F(LanFreeRelay, TheSignOffReplacedByAPingEndsWithTheRealSignOff) {
  identify(mapWith({1, 2}));
  signOnClient(4);
  send(kBeginTxn);
  send(endTxn());
  atServer(0x12);
  atServer(0x13);
  send(kSignOff);
  atServer(0x18);
  server.sendBytes(kPing);
  atServer(0x14);
  ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(run.get(), 0);
}

TEST_F(LanFreeRelay, AServerWithEnhancedSignOffGetsSignOffEnhanced) {
  identify(mapWith({1, 2, 23}));
  signOnClient(4);
  send(kSignOff);
  Bytes off = atServer(0x10);
  EXPECT_EQ(off, hex("00 06 10 A5 01 01"));
  server.sendBytes(hex("00 06 10 A5 01 01"));
  ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(run.get(), 0);
}

TEST_F(LanFreeRelay, ABackupSessionEndingWithoutSignOffStillPingsAndClosesTheServer) {
  identify();
  signOnClient(4);
  KvdAbort(&client);  // the client goes without a SignOff
  atServer(0x18);
  server.sendBytes(kPing);
  atServer(0x14);
  EXPECT_TRUE(server.clientClosed(kWaitMs));
  EXPECT_EQ(run.wait_for(30s), std::future_status::ready);
}

}  // namespace
