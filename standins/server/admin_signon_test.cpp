// SignOnAsAdmin inside a signed-on node's transaction, through the client's
// own scSignOnAsAdmin: the authority answered, the names that are no
// administrator, the exchange that proves the administrator (and the node)
// with the key it leaves, and the vote of the transaction after it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/comm/crypto.h"
#include "common/comm/logon.h"
#include "common/verbs/auth_verbs.h"
#include "common/verbs/txn_verbs.h"
#include "standins/server/serve_test_support.h"

namespace serve_test {
namespace {

// The node and both administrators are registered in the data directory before the server process
// starts on it, so each test finds them in place.
class AdminSignOnCase : public ServeCase {
 protected:
  void SetUp() override {
    ServeCase::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be asked for
    // here or the registrations would run on a half-built case.
    if (HasFatalFailure()) return;
    registerNode("NODE1", "NodePw1");
    std::string output;
    ASSERT_EQ(command({"register-admin", "KEEPER", "--authority", "5"}, "AdmPw5\n", &output), 0) << output;
    ASSERT_EQ(command({"register-admin", "OLDADM", "--expired"}, "OldPw7\n", &output), 0) << output;
    server = std::make_unique<ServerProcess>(dataDir);
    ASSERT_TRUE(server->start({}));
  }
  std::unique_ptr<ServerProcess> server;
};

TEST_F(AdminSignOnCase, TheTableOfNamesProofsAndVotes) {
  struct Case {
    const char* what;
    const char* name;
    // Any value but 0 ends the row's sign-on there: no messages are exchanged, and nodeRc and
    // userRc are not looked at.
    int signOnRc;          // of scSignOnAsAdmin
    const char* nodePw;    // the node message's password, null: none sent
    const char* adminPw;
    int nodeRc, userRc;    // of the result, as the client maps them
    uint8_t vote, reason;  // of the EndTxn after it
  };
  // Only a wrong administrator password turns the vote: 137 for the administrator gives vote 2
  // with reason 137. 137 for the node, or 52 for an expired administrator, leaves vote 1 and
  // reason 0, as does a name refused with 53. The first row gives the name in lower case although
  // it was registered in upper case.
  const Case cases[] = {
      {"administrator and node proven", "keeper", 0, "NodePw1", "AdmPw5", 0, 0, 1, 0},
      {"administrator alone", "KEEPER", 0, nullptr, "AdmPw5", 137, 0, 1, 0},
      {"a wrong node message fails the node only", "KEEPER", 0, "wrong1", "AdmPw5", 137, 0, 1, 0},
      {"a wrong administrator password", "KEEPER", 0, "NodePw1", "wrong2", 0, 137, 2, 137},
      {"an expired administrator", "OLDADM", 0, "NodePw1", "OldPw7", 0, 52, 1, 0},
      {"the node's own name", "NODE1", 53, nullptr, nullptr, 0, 0, 1, 0},
      {"no such administrator", "NOBODY", 53, nullptr, nullptr, 0, 0, 1, 0},
  };
  // Each row has a session and a transaction of its own, so a vote of 2 in one row cannot colour
  // the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionPtr sess = signedOn(*server, "NODE1", "NodePw1");
    ASSERT_NE(sess, nullptr);
    ASSERT_EQ(cuBeginTxn(sess.get()), 0);
    EXPECT_EQ(scSignOnAsAdmin(sess.get(), c.name, nullptr, 0), c.signOnRc);
    if (c.signOnRc == 0) {
      // The authority is 5 as registered for KEEPER, and 0xFFFF for OLDADM, which was registered
      // without one.
      EXPECT_EQ(sess->sessGetUint16(49), strcmp(c.name, "OLDADM") == 0 ? 0xFFFF : 5);
      ClientHalf node, admin;
      std::string nodeFirst = c.nodePw != nullptr ? node.first(c.nodePw) : "";
      std::string adminFirst = admin.first(c.adminPw);
      // The exchange has a fixed order: the first messages of both halves in one call, the
      // server's replies, then the proofs computed from those replies, and the result last.
      ASSERT_EQ(cuSignOnAuthEx(sess.get(), reinterpret_cast<const unsigned char*>(nodeFirst.data()),
                               static_cast<uint16_t>(nodeFirst.size()),
                               reinterpret_cast<const unsigned char*>(adminFirst.data()),
                               static_cast<uint16_t>(adminFirst.size())),
                0);
      unsigned char nodeReply[64], adminReply[64];
      uint16_t nodeLength = 0, adminLength = 0;
      ASSERT_EQ(cuGetSignOnAuthEx(sess.get(), nodeReply, &nodeLength, adminReply, &adminLength), 0);
      bool nodeProved = false, adminProved = false;
      std::string nodeProof = c.nodePw != nullptr ? node.proof(nodeReply, nodeLength, &nodeProved) : "";
      std::string adminProof = admin.proof(adminReply, adminLength, &adminProved);
      // The expectation goes by the prefix, so a bad administrator password added to the table has
      // to begin with "wrong".
      EXPECT_EQ(adminProved, strncmp(c.adminPw, "wrong", 5) != 0) << "the server knows the password";
      ASSERT_EQ(cuSignOnAuthEx(sess.get(), reinterpret_cast<const unsigned char*>(nodeProof.data()),
                               static_cast<uint16_t>(nodeProof.size()),
                               reinterpret_cast<const unsigned char*>(adminProof.data()),
                               static_cast<uint16_t>(adminProof.size())),
                0);
      // Starting at -1, which no row expects, shows up a result that was never filled in.
      int nodeRc = -1, userRc = -1;
      nfDate nodeDate{}, userDate{};
      unsigned char key[16] = {};
      uint16_t keyLength = 0;
      cuGetAuthResultEx(sess.get(), &nodeRc, &userRc, &nodeDate, &userDate, key, &keyLength);
      EXPECT_EQ(nodeRc, c.nodeRc);
      EXPECT_EQ(userRc, c.userRc);
      // The key depends on the administrator's result alone: it comes with 52 as well as 0, and
      // also when the node failed with 137.
      if (c.userRc == 0 || c.userRc == 52) {
        // The administrator's X1, under the session key.
        ASSERT_EQ(keyLength, 16u);
        DESCrypt des;
        unsigned char plain[16];
        uint32_t plainLength = sizeof plain;
        ASSERT_EQ(des.cipherData(0, sess->sessionKey, key, 16, plain, &plainLength), 0);
        // Sixteen bytes are deciphered, but only the first eight are compared with the client's
        // own value.
        EXPECT_EQ(memcmp(plain, admin.x1, 8), 0);
      } else {
        EXPECT_EQ(keyLength, 0u);
      }
    }
    uint8_t vote = 1, reason = 0;
    // A refused transaction still returns 0 here; the refusal shows only in vote and reason.
    ASSERT_EQ(cuEndTxn(sess.get(), &vote, &reason), 0);
    EXPECT_EQ(vote, c.vote);
    EXPECT_EQ(reason, c.reason);
  }
  // The server is stopped before its log is read, so that it is no longer writing to the file
  // being searched.
  server->stop();
  std::string logged = readFile(dataDir + "/vltserver.log");
  for (const char* secret : {"AdmPw5", "OldPw7", "NodePw1"}) EXPECT_EQ(logged.find(secret), std::string::npos);
}

}  // namespace
}  // namespace serve_test
