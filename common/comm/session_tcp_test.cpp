// A session over the real communication object and the TCP/IP method, with a
// raw verb peer on loopback: what the session puts into the object's option
// block, and the framing, SignOff and CRC bytes it sends and accepts (the
// same cases run over a wire in memory in session_transport_test.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "common/comm/comm_object.h"
#include "common/comm/comm_test_support.h"
#include "common/comm/session.h"
#include "common/comm/session_test_support.h"
#include "common/comm/verb_peer_test_support.h"
#include "common/core/temp_dir_test_support.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/messages/trace_classes.h"
#include "common/messages/trace_test_support.h"
#include "common/options/client_options.h"
#include "common/platform/threads.h"

namespace {

using verb_test::Bytes;
using verb_test::VerbPeer;

struct SessionDeleter {
  void operator()(Sess_o* sess) const { delete_SessionObject(sess); }
};
using SessionPtr = std::unique_ptr<Sess_o, SessionDeleter>;

// Each case: the real catalogue (the open and close messages), the
// communication mutex, options naming no server.
class SessionTcpTest : public comm_test::CatalogueCase {
 protected:
  void SetUp() override {
    comm_test::CatalogueCase::SetUp();
    if (HasFatalFailure()) return;
    options.tcpBuffSize = 32768;
  }

  // A server session whose options name the host and port (path 0, TCP/IP).
  SessionPtr newSession(const char* host, int port) {
    snprintf(options.tcpServerAddress, sizeof options.tcpServerAddress, "%s", host);
    options.tcpPort = port;
    SessionPtr sess(new_SessionObject(&options, 1));
    if (sess != nullptr) sess->sessSetUint16(26, kCommMethodTcpIp);
    return sess;
  }

  // A signed-on session connected to the peer; null when it failed.
  SessionPtr connected(VerbPeer& peer, int largeVerbs = 0) {
    SessionPtr sess = newSession(peer.host(), peer.port());
    if (sess == nullptr) return sess;
    sess->sessSetBool(40, largeVerbs);
    if (sess->sessInit() != 0 || sess->sessOpen() != 0 || peer.acceptOne() < 0) return nullptr;
    return sess;
  }

  clientOptions options{CLBackup};
};

// ---- The option block ----------------------------------------------------------------

TEST_F(SessionTcpTest, TheOptionsReachTheBlockAndTheBufferCountThePool) {
  VerbPeer peer;
  SessionPtr sess = newSession(peer.host(), peer.port());
  ASSERT_NE(sess, nullptr);
  sess->sessSetUint8(72, 3);
  ASSERT_EQ(sess->sessInit(), 0);
  EXPECT_STREQ(sess->commObj->commInfo.tcp.serverAddress, "127.0.0.1");
  EXPECT_EQ(sess->commObj->commInfo.tcp.serverPort, peer.port());
  EXPECT_EQ(sess->commObj->commInfo.tcp.buffSize, 32768);
  ASSERT_EQ(sess->sessOpen(), 0);
  EXPECT_GE(peer.acceptOne(), 0);
  EXPECT_EQ(sess->commObj->extraBuffers, 3);
  EXPECT_NE(sess->commObj->currentBuffer, nullptr);
  EXPECT_EQ(sess->sessGetState(), sSignedOn);
}

TEST_F(SessionTcpTest, AnotherClientsHostAndPortReplaceTheOptions) {
  // The options' own address is empty: a connect to it fails at once (-53),
  // so only the session's overrides can reach the peer.
  const struct {
    const char* what;
    bool hostOverride;
    bool portOverride;
  } cases[] = {{"host and port", true, true}, {"host; port 0 keeps TCPPORT", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VerbPeer peer;
    SessionPtr sess = newSession("", c.portOverride ? 1 : peer.port());
    ASSERT_NE(sess, nullptr);
    sess->sessSetUint8(61, 3);
    sess->sessSetString(77, peer.host());
    sess->sessSetUint32(78, c.portOverride ? static_cast<uint32_t>(peer.port()) : 0);
    ASSERT_EQ(sess->sessInit(), 0);
    EXPECT_STREQ(sess->commObj->commInfo.tcp.serverAddress, peer.host());
    EXPECT_EQ(sess->commObj->commInfo.tcp.serverPort, peer.port());
    ASSERT_EQ(sess->sessOpen(), 0);
    EXPECT_GE(peer.acceptOne(), 0);
  }
}

uint16_t loadedMethod = 0;
int refuseOpen(Comm_p*) { return 156; }
int inProcessStandIn(Comm_p* comm, uint16_t method) {
  loadedMethod = method;
  comm->method = commFuncTable_t{};
  comm->method.open = refuseOpen;
  return 0;
}

TEST_F(SessionTcpTest, TheModeTextOfThePath) {
  const struct {
    const char* what;
    uint8_t path;
    int32_t clientType;
    const char* server;
    const char* mode;
  } cases[] = {
      {"storage agent", 1, CLBackup, "server1", "VS_LANFreeMode"},
      {"local virtual server", 2, CLBackup, "server1", "VS_ObjectSetMode"},
      {"snapshot manager", 0, CLAdmin, "BLINKCOPYMANAGER", "VS_FMMode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clientOptions own(c.clientType);
    snprintf(own.tcpServerAddress, sizeof own.tcpServerAddress, "%s", c.server);
    SessionPtr sess(new_SessionObject(&own, 1));
    ASSERT_NE(sess, nullptr);
    sess->sessSetUint8(61, c.path);
    // The in-process method does not load yet: a stand-in that loads and
    // then refuses the open, so that the open stops after the block is filled.
    sess->commObj->commLoad = inProcessStandIn;
    ASSERT_EQ(sess->sessInit(), 0);
    EXPECT_EQ(loadedMethod, kCommMethodInProcess);
    // The open writes the mode text over whatever the block held.
    snprintf(sess->commObj->commInfo.kvd.modeName, kKvdModeNameSize, "%s", "none");
    EXPECT_EQ(sess->sessOpen(), 156);
    EXPECT_STREQ(sess->commObj->commInfo.kvd.modeName, c.mode);
  }
}

// ---- Verbs on the wire -------------------------------------------------------------------

// A verb of the given total length: the short form (code 7) up to 65,535
// bytes, the extended one (type 0x1000) above.
Bytes verbOfLength(uint32_t length) {
  if (length <= 0xFFFF) return verb_test::shortVerb(0x07, Bytes(length - 4, 'Z'));
  return verb_test::extendedVerb(0x1000, Bytes(length - 12, 'Z'));
}

TEST_F(SessionTcpTest, TheMaximumLengthIsAcceptedAndOneMoreClosesWithoutSignOff) {
  const struct {
    int largeVerbs;
    uint32_t length;
    int rc;
  } cases[] = {
      {0, 32768, 0}, {0, 32769, 136}, {1, 1048576, 0}, {1, 1048577, 136},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + (c.largeVerbs ? " with large verbs" : ""));
    VerbPeer peer;
    SessionPtr sess = connected(peer, c.largeVerbs);
    ASSERT_NE(sess, nullptr);
    Bytes sent = verbOfLength(c.length);
    uint8_t* verb = nullptr;
    if (c.rc == 0) {
      // A whole MiB need not fit the socket buffers: it is sent while the
      // session reads.
      std::thread sender([&] { peer.sendBytes(sent); });
      EXPECT_EQ(sess->sessRecvVerb(&verb), c.rc);
      sender.join();
    } else {
      // The header alone decides; a body left unread would make the
      // close a reset.
      ASSERT_TRUE(peer.sendBytes(sent.substr(0, c.length > 0xFFFF ? 12 : 4)));
      EXPECT_EQ(sess->sessRecvVerb(&verb), c.rc);
    }
    if (c.rc == 0) {
      ASSERT_NE(verb, nullptr);
      EXPECT_EQ(Bytes(reinterpret_cast<char*>(verb), c.length), sent);
      EXPECT_EQ(sess->sessGetState(), sSignedOn);
    } else {
      EXPECT_EQ(sess->sessGetUint8(31), 1);
      EXPECT_EQ(sess->sessGetState(), sInit);
      EXPECT_TRUE(peer.clientClosed()) << "the close comes with no SignOff before it";
    }
  }
}

TEST_F(SessionTcpTest, Magic0xA4ClosesWithoutSignOff) {
  VerbPeer peer;
  SessionPtr sess = connected(peer);
  ASSERT_NE(sess, nullptr);
  ASSERT_TRUE(peer.sendBytes(verb_test::hex("00 04 1D A4")));
  uint8_t* verb = nullptr;
  EXPECT_EQ(sess->sessRecvVerb(&verb), 136);
  EXPECT_EQ(sess->sessGetUint8(31), 1);
  EXPECT_EQ(sess->sessClose(), 0);  // closed already
  EXPECT_TRUE(peer.clientClosed());
}

TEST_F(SessionTcpTest, CloseSendsSignOffOnceUnlessAborted) {
  for (int aborted : {0, 1}) {
    SCOPED_TRACE(aborted ? "abort flag set" : "abort flag clear");
    VerbPeer peer;
    SessionPtr sess = connected(peer);
    ASSERT_NE(sess, nullptr);
    sess->sessSetUint8(31, static_cast<uint8_t>(aborted));
    EXPECT_EQ(sess->sessClose(), 0);
    EXPECT_EQ(sess->sessGetState(), sInit);
    if (!aborted) {
      EXPECT_EQ(peer.readExactly(4), verb_test::hex("00 04 14 A5"));
    }
    EXPECT_TRUE(peer.clientClosed()) << "nothing more than the SignOff";
    EXPECT_EQ(sess->sessClose(), 0);  // a second close sends nothing
  }
}

// A call the state does not allow (136) leaves the session in the error
// state, which refuses the close; the connection still ends with the object:
// closed without SignOff, and neither its socket nor its send buffer left
// behind (the leak checker of the build reports a buffer left).
TEST_F(SessionTcpTest, ASessionEndedInTheErrorStateClosesItsConnection) {
  const struct {
    const char* what;
    int (Sess_o::*call)();
  } cases[] = {
      {"a second open", &Sess_o::sessOpen},
      {"an init while open", &Sess_o::sessInit},
      {"a terminate while open", &Sess_o::sessTerminate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VerbPeer peer;
    SessionPtr sess = connected(peer);
    ASSERT_NE(sess, nullptr);
    EXPECT_EQ(((*sess).*c.call)(), 136);
    EXPECT_EQ(sess->sessGetState(), sTRANSERR);
    EXPECT_EQ(sess->sessClose(), 136) << "the error state refuses the close";
    sess.reset();
    EXPECT_TRUE(peer.clientClosed()) << "closed with the object, and nothing sent before";
  }
}

unsigned char serverMapWithCrc[16] = {0, 0, 0x01};  // bit 23

TEST_F(SessionTcpTest, ModeTwoSendsTheCrcVerbBeforeBeginTxn) {
  VerbPeer peer;
  SessionPtr sess = connected(peer);
  ASSERT_NE(sess, nullptr);
  sess->sessCopyFuncMap(serverMapWithCrc);
  sess->sessSetUint8(64, 2);
  uint8_t beginTxn[4] = {0x00, 0x04, 0x12, 0xA5};
  ASSERT_EQ(sess->sessSendVerb(beginTxn), 0);
  ASSERT_EQ(sess->sessFlushVerb(), 0);
  EXPECT_EQ(peer.readExactly(25),
            verb_test::hex("00 00 08 A5 00 03 00 00 00 00 00 15 00 51 2B 8A 65 00 00 00 12"
                           "00 04 12 A5"));
}

TEST_F(SessionTcpTest, ReceivedCrcVerbs) {
  // CRC verbs with the value 0: never the CRC of the verbs that follow.
  const struct {
    const char* what;
    const char* crcVerb;
    int rc;
  } cases[] = {
      {"crcVer 1: checking ends, the verb goes unchecked",
       "00 00 08 A5 00 03 00 00 00 00 00 15 01 00 00 00 00 00 00 00 1D", 0},
      {"mismatch: 236 with the session open",
       "00 00 08 A5 00 03 00 00 00 00 00 15 00 00 00 00 00 00 00 00 1D", 236},
      {"announced type 7, received 0x1D", "00 00 08 A5 00 03 00 00 00 00 00 15 00 00 00 00 00 00 00 00 07",
       113},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VerbPeer peer;
    SessionPtr sess = connected(peer);
    ASSERT_NE(sess, nullptr);
    sess->sessSetUint8(64, 2);
    ASSERT_TRUE(peer.sendBytes(verb_test::hex(c.crcVerb) + verb_test::hex("00 05 1D A5 77")));
    uint8_t* verb = nullptr;
    EXPECT_EQ(sess->sessRecvVerb(&verb), c.rc);
    ASSERT_NE(verb, nullptr);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(verb), 5), verb_test::hex("00 05 1D A5 77"));
    EXPECT_EQ(sess->sessGetState(), sSignedOn);
  }
}

TEST_F(SessionTcpTest, TheDumpsHideTheBytesOfASecretVerb) {
  session_test::SecretRowInstalled secretRow;
  VerbPeer peer;
  SessionPtr sess = connected(peer);
  ASSERT_NE(sess, nullptr);
  traceToConsole();
  TR_COMMFULL = 1;
  Bytes secret = verb_test::shortVerb(session_test::kSecretCode, Bytes("\x00\x01Sesame", 8));
  Bytes plain = verb_test::shortVerb(0x1D, "ordinary");
  Bytes out = secret + plain;  // sent and flushed as one: the plain verb is marked too
  EXPECT_EQ(sess->sessSendVerb(reinterpret_cast<uint8_t*>(secret.data())), 0);
  EXPECT_EQ(sess->sessSendVerb(reinterpret_cast<uint8_t*>(plain.data())), 0);
  EXPECT_EQ(sess->sessFlushVerb(), 0);
  EXPECT_EQ(peer.readExactly(out.size()), out);
  ASSERT_TRUE(peer.sendBytes(secret + plain));
  uint8_t* verb = nullptr;
  EXPECT_EQ(sess->sessRecvVerb(&verb), 0);
  EXPECT_EQ(sess->sessRecvVerb(&verb), 0);
  TR_COMMFULL = 0;
  std::string text = trace_test::consoleText();
  EXPECT_EQ(text.find("Sesame"), std::string::npos);
  EXPECT_NE(text.find("<24 bytes not shown>"), std::string::npos) << "the flushed pair";
  EXPECT_NE(text.find("<8 bytes not shown>"), std::string::npos) << "the received body";
  EXPECT_NE(text.find("ordinary"), std::string::npos) << "the received plain body is shown";
}

}  // namespace
