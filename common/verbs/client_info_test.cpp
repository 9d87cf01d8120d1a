#include "common/verbs/client_info.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/comm/session.h"
#include "common/messages/verb_table.h"
#include "common/platform/password_file.h"
#include "common/verbs/verb_log_test_support.h"

namespace {

using verb_session_test::Bytes;
using verb_session_test::SessionPtr;
using verb_session_test::VerbPeer;
using verb_test::hex;

constexpr size_t kRecordStart = 37 + 8;  // behind the fixed part and an 8-byte verifier

int32_t hostInt(const Bytes& verb, size_t offset) {
  int32_t value = 0;
  if (offset + 4 <= verb.size()) memcpy(&value, verb.data() + offset, 4);
  return value;
}
std::string text(const Bytes& verb, size_t offset) {
  return offset < verb.size() ? std::string(verb.c_str() + offset) : std::string();
}
bool allZero(const Bytes& verb, size_t offset, size_t length) {
  if (offset + length > verb.size()) return false;
  for (size_t i = 0; i < length; ++i)
    if (verb[offset + i] != 0) return false;
  return true;
}

class ClientInfoTest : public verb_log_test::LoggedVerbCase {};

TEST_F(ClientInfoTest, ResponseWithAnEightCharacterVerifierIsLaidOutAsTabled) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  lanFreeOptions record;
  for (size_t i = 0; i < sizeof record; ++i) reinterpret_cast<uint8_t*>(&record)[i] = i % 251;

  ASSERT_EQ(cuSendGetClientInfoResp(sess.get(), "SECRET12", &record), 0);
  ASSERT_EQ(sess->sessFlushVerb(), 0);
  Bytes verb = peer.readVerb();

  ASSERT_EQ(verb.size(), 4737u);
  EXPECT_EQ(verb.substr(0, 21),
            hex("00 00 08 A5 00 01 00 03 00 00 12 81 02 00 00 00 08 00 08 12 54"));
  EXPECT_TRUE(allZero(verb, 21, 16)) << "reserved bytes 21 to 36";
  EXPECT_EQ(verb.substr(37, 8), "SECRET12");
  EXPECT_EQ(verb.substr(kRecordStart), Bytes(reinterpret_cast<const char*>(&record), 4692));
}

TEST_F(ClientInfoTest, VerifierTravelsInTheServersCharacterSet) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  sess->sessSetUint8(10, 22);
  lanFreeOptions record = {};

  ASSERT_EQ(cuSendGetClientInfoResp(sess.get(), "PASSWORD", &record), 0);
  ASSERT_EQ(sess->sessFlushVerb(), 0);
  Bytes verb = peer.readVerb();

  ASSERT_EQ(verb.size(), 4737u);
  EXPECT_EQ(verb.substr(37, 8), hex("D7 C1 E2 E2 E6 D6 D9 C4"));
}

TEST_F(ClientInfoTest, RefusesWithoutAVerbBufferOrWithAnOverlongVerifier) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  lanFreeOptions record = {};
  EXPECT_EQ(cuSendGetClientInfoResp(sess.get(), std::string(65, 'A').c_str(), &record), 136);
  sendMarker(sess.get());
  EXPECT_EQ(peer.readVerb(), marker()) << "nothing went out before the marker";

  uint8_t* buffer = sess->verbBuffer;
  sess->verbBuffer = nullptr;
  EXPECT_EQ(cuSendGetClientInfoResp(sess.get(), "SECRET12", &record), 136);
  sess->verbBuffer = buffer;
}

TEST_F(ClientInfoTest, NoVerifierTravelsAsAnEmptyReference) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  lanFreeOptions record = {};
  ASSERT_EQ(cuSendGetClientInfoResp(sess.get(), nullptr, &record), 0);
  ASSERT_EQ(sess->sessFlushVerb(), 0);
  Bytes verb = peer.readVerb();
  ASSERT_EQ(verb.size(), 37u + 4692u);
  EXPECT_EQ(verb.substr(12, 9), hex("02 00 00 00 00 00 00 12 54"));
}

TEST_F(ClientInfoTest, FailingSendIsLogged) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  ASSERT_EQ(sess->sessClose(), 0);
  lanFreeOptions record = {};

  int rc = cuSendGetClientInfoResp(sess.get(), "SECRET12", &record);

  EXPECT_NE(rc, 0);
  EXPECT_NE(log().find("cuSendGetClientInfoResp: Received rc: " + std::to_string(rc) +
                       " trying to send GetClientInfoResp verb"),
            std::string::npos)
      << log();
  EXPECT_EQ(log().find("SECRET12"), std::string::npos);
}

// Every field of the record at its table offset, taken from the options
// and the session; the two addresses and the password-file word stay zero.
TEST_F(ClientInfoTest, RecordCarriesTheOptionsAtTheirOffsets) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);  // sets TCPSERVERADDRESS and TCPPORT to the peer's
  ASSERT_NE(sess, nullptr);
  // The record is filled when it is sent, so these need not be usable for
  // the connection.
  snprintf(options.passwordDir, sizeof options.passwordDir, "/etc/pwdir");
  snprintf(options.dsDir, sizeof options.dsDir, "/opt/inst");
  snprintf(options.serverName, sizeof options.serverName, "STANZA1");
  snprintf(options.language, sizeof options.language, "en_US");
  std::string longLog(1100, 'L');
  snprintf(options.errorLogName, sizeof options.errorLogName, "%s", longLog.c_str());
  options.tcpClientPort = 1502;
  options.tcpWindowSize = 63;
  options.tcpDebug = 1;
  options.tcpNoDelay = 1;
  snprintf(options.icssName, sizeof options.icssName, "ICSSNAME");
  snprintf(options.tcpClientAddress, sizeof options.tcpClientAddress, "client.example");
  options.enableLanFree = 1;
  options.lanFreeCommMethod = 3;
  options.lanFreeTcpPort = 1501;
  snprintf(options.lanFreeTcpServerAddress, sizeof options.lanFreeTcpServerAddress, "%s",
           "agent.example");
  options.lanFreeShmPort = 1510;
  options.commMethod = 1;
  sess->sessSetString(5, "NODE1");
  sess->sessSetString(34, "SERVER1");
  sess->sessSetPassword("secret12");
  pswdFileInfo pswd = {};
  sess->pswdFInfo = &pswd;

  int rc = sendClientInfo(sess.get());
  sess->pswdFInfo = nullptr;
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(sess->sessFlushVerb(), 0);
  Bytes verb = peer.readVerb();

  ASSERT_EQ(verb.size(), 4737u);
  EXPECT_EQ(verb.substr(37, 8), "SECRET12");
  const size_t r = kRecordStart;
  EXPECT_EQ(hostInt(verb, r + 0), 0);
  EXPECT_EQ(text(verb, r + 4), "/etc/pwdir");
  EXPECT_EQ(text(verb, r + 1028), "/opt/inst");
  EXPECT_EQ(hostInt(verb, r + 2052), 0) << "address of the server name";
  EXPECT_EQ(text(verb, r + 2056), "STANZA1");
  EXPECT_EQ(text(verb, r + 2121), "en_US");
  EXPECT_EQ(text(verb, r + 3146), std::string(1024, 'L'));
  EXPECT_TRUE(allZero(verb, r + 4170, 258)) << "terminator and reserved bytes";
  EXPECT_EQ(hostInt(verb, r + 4428), static_cast<int32_t>(CLBackup));
  EXPECT_EQ(hostInt(verb, r + 4432), 0) << "the password-file record's first word";
  EXPECT_EQ(hostInt(verb, r + 4436), 0) << "address of the node name";
  EXPECT_EQ(hostInt(verb, r + 4440), peer.port());
  EXPECT_EQ(hostInt(verb, r + 4444), 1502);
  EXPECT_EQ(hostInt(verb, r + 4448), 63);
  EXPECT_EQ(hostInt(verb, r + 4452), 1);
  EXPECT_EQ(hostInt(verb, r + 4456), 1);
  EXPECT_EQ(hostInt(verb, r + 4460), 32768);
  EXPECT_EQ(verb.substr(r + 4464, 8), "ICSSNAME");
  EXPECT_EQ(text(verb, r + 4472), "127.0.0.1");
  EXPECT_EQ(text(verb, r + 4537), "client.example");
  EXPECT_TRUE(allZero(verb, r + 4602, 2));
  EXPECT_EQ(hostInt(verb, r + 4604), 1);
  EXPECT_EQ(hostInt(verb, r + 4608), 1);
  EXPECT_EQ(hostInt(verb, r + 4612), 3);
  EXPECT_EQ(hostInt(verb, r + 4616), 1501);
  EXPECT_EQ(text(verb, r + 4620), "agent.example");
  EXPECT_TRUE(allZero(verb, r + 4685, 3));
  EXPECT_EQ(hostInt(verb, r + 4688), 1510);
}

TEST_F(ClientInfoTest, TrustedAgentFlagLeadsTheRecord) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  sess->sessSetBool(24, 1);
  ASSERT_EQ(sendClientInfo(sess.get()), 0);
  ASSERT_EQ(sess->sessFlushVerb(), 0);
  Bytes verb = peer.readVerb();
  ASSERT_EQ(verb.size(), 37u + 4692u) << "no password: an empty verifier";
  EXPECT_EQ(hostInt(verb, 37), 1);
}

const uint8_t kGetClientInfo[33] = {0, 0, 8, 0xA5, 0, 1, 0, 2, 0, 0, 0, 33, 1};

TEST_F(ClientInfoTest, DirectPathGetsNeitherPasswordNorAnyAnswer) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  sess->sessSetPassword("secret12");
  for (uint8_t path : {0, 2, 3}) {
    SCOPED_TRACE(path);
    sess->sessSetUint8(61, path);
    EXPECT_EQ(answerGetClientInfo(sess.get(), kGetClientInfo), 136);
  }
  sess->sessSetUint8(61, 0);
  sendMarker(sess.get());
  EXPECT_EQ(peer.readVerb(), marker()) << "nothing went out before the marker";
  EXPECT_NE(log().find("GetClientInfo refused"), std::string::npos) << log();
}

// On the LAN-free relay the answer goes out; a server set other than ASCII
// or EBCDIC is taken as ASCII for it and kept afterwards.
TEST_F(ClientInfoTest, LanFreePathIsAnsweredInTheServersSetOrAscii) {
  struct Row {
    uint8_t serverCS;
    const char* verifier;  // hex of SECRET12 as sent
  } rows[] = {
      {21, "53 45 43 52 45 54 31 32"},
      {22, "E2 C5 C3 D9 C5 E3 F1 F2"},
      {99, "53 45 43 52 45 54 31 32"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.serverCS));
    VerbPeer peer;
    SessionPtr sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    sess->sessSetPassword("secret12");
    sess->sessSetUint8(61, 1);
    sess->sessSetUint8(10, row.serverCS);

    ASSERT_EQ(answerGetClientInfo(sess.get(), kGetClientInfo), 0);
    ASSERT_EQ(sess->sessFlushVerb(), 0);
    Bytes verb = peer.readVerb();

    ASSERT_EQ(verb.size(), 4737u);
    EXPECT_EQ(verb.substr(0, 8), hex("00 00 08 A5 00 01 00 03"));
    EXPECT_EQ(verb.substr(37, 8), hex(row.verifier));
    EXPECT_EQ(sess->sessGetUint8(10), row.serverCS);
  }
}

TEST(ClientInfoCatalogue, TheVerifierIsTheResponsesSecret) {
  const verbTableEntry_t* row = verbTableFind(kGetClientInfoRespType);
  ASSERT_NE(row, nullptr);
  ASSERT_NE(row->fields, nullptr);
  EXPECT_TRUE(sessVerbIsSecret(row));
  int secrets = 0;
  for (const verbField_t* f = row->fields; f->type != kVerbFieldEnd; ++f) {
    if (f->secret) {
      ++secrets;
      EXPECT_STREQ(f->name, "verifier");
    }
  }
  EXPECT_EQ(secrets, 1);
}

}  // namespace
