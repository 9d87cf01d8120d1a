// vltserver serve as a child process on port 0 of a fresh data directory,
// driven by the client's own verb builders and parsers over a real client
// session: the sign-on outcomes, transactions, the misbehaviour switches,
// several nodes at once, and what must never reach its files.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "common/comm/verb_peer_test_support.h"
#include "common/core/checksum.h"
#include "common/messages/trace_classes.h"
#include "common/messages/trace_test_support.h"
#include "common/platform/big_endian.h"
#include "common/verbs/access_verbs.h"
#include "common/verbs/option_verbs.h"
#include "common/verbs/retrieval_verbs.h"
#include "common/verbs/txn_verbs.h"
#include "standins/server/serve_test_support.h"

namespace {

using serve_test::ClientHalf;
using serve_test::ServeCase;
using serve_test::ServerProcess;
using serve_test::SessionPtr;

// Exercises the server from outside, through return codes, session attributes, raw answer bytes,
// its log and the files it leaves. A case registers nodes and grants in the data directory, starts
// a server with the switches under test, then opens a session and takes it through sign-on and
// proof as far as the case needs. Later servers on the same directory see what earlier ones
// committed, and several cases depend on that order. Where the client has no builder, or would not
// send the bytes wanted, small helpers compose the verb by hand; inTransaction and query put such
// verbs between BeginTxn and EndTxn.
constexpr uint8_t kAttrAuthentication = 16;
constexpr uint8_t kAttrRegMethod = 21;

// ---- Listening ----------------------------------------------------------------

TEST_F(ServeCase, PrintsItsPortAndKeepsItsFilesPrivate) {
  ServerProcess server(dataDir);
  ASSERT_TRUE(server.start({})) << server.printed();
  EXPECT_TRUE(std::regex_match(server.printed(),
                               std::regex("vltserver listening on 127\\.0\\.0\\.1 port [0-9]+\n")))
      << server.printed();
  SessionPtr sess = open(server);
  ASSERT_NE(sess, nullptr);
  EXPECT_EQ(cuPing(sess.get()), 0);
  // A session still waiting for its client's next verb does not hold up the
  // stop: serve cuts it and exits 0 (ServerProcess waits 30 s at most).
  EXPECT_EQ(server.stop(), 0);
  // The session object outlives the server; a negative code shows that its connection was cut.
  EXPECT_LT(cuPing(sess.get()), 0);
  sess.reset();
  struct stat st;
  ASSERT_EQ(stat(dataDir.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: the directory is open to its owner
  // alone, the files below without the execute bit.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const char* name : {"catalogue.db", "vltserver.log"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(stat((dataDir + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// Tells whether ::1 can be bound, which is what the server needs. The port stays 0, so the system
// picks a free one and no running service can make the bind fail; a system without IPv6 fails
// earlier, at socket.
bool hostHasIpv6Loopback() {
  int sock = socket(AF_INET6, SOCK_STREAM, 0);
  if (sock < 0) return false;
  sockaddr_in6 a = {};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  bool ok = bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(sock);
  return ok;
}

// Without ::1 on the host the same command must fail with its reason, so
// the case asserts something either way and never skips.
TEST_F(ServeCase, ListensOnTheIpv6LoopbackOrSaysWhyNot) {
  if (hostHasIpv6Loopback()) {
    ServerProcess server(dataDir);
    // The brackets keep the address's own colons apart from the port; the server prints the
    // address without them.
    ASSERT_TRUE(server.start({}, "[::1]:0")) << server.printed();
    EXPECT_TRUE(std::regex_match(server.printed(),
                                 std::regex("vltserver listening on ::1 port [0-9]+\n")));
    SessionPtr sess = open(server, "::1");
    ASSERT_NE(sess, nullptr);
    EXPECT_EQ(cuPing(sess.get()), 0);
    sess.reset();
    EXPECT_EQ(server.stop(), 0);
  } else {
    std::string output;
    // Exit code 1 is a failed listen, not a usage error: the address is well formed, but the host
    // does not have it.
    EXPECT_EQ(command({"serve", "--listen", "[::1]:0"}, "", &output), 1);
    EXPECT_NE(output.find("cannot listen on ::1"), std::string::npos) << output;
  }
}

// ---- Sign-on -----------------------------------------------------------------

TEST_F(ServeCase, AnnouncesItsOwnIdentityAndLimits) {
  registerNode("ALPHA", "Secret1");
  ServerProcess server(dataDir);
  ASSERT_TRUE(server.start({}));
  SessionPtr sess = open(server);
  ASSERT_NE(sess, nullptr);
  // The sign-on without a proof is enough here, because the attributes checked below are filled by
  // the identify and sign-on answers.
  ASSERT_EQ(signOn(sess.get(), "ALPHA"), 0);
  EXPECT_STREQ(sess->sessGetString(34), "VLTSERVER");
  EXPECT_STREQ(sess->sessGetString(33), "Linux");
  EXPECT_STREQ(sess->sessGetString(35), "Linux");
  EXPECT_EQ(sess->sessGetUint16(25), 256);  // --txn-group-limit changes it
  EXPECT_EQ(sess->sessGetUint8(20), 3);     // the client decides; --compression changes it
  // The repository's map with bit 43 (stream markers) added: F7 7B BF 6E F6 90,
  // nine zeros, 02.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(sess->serverFuncMap), 16),
            verb_test::hex("F77BBF6EF690 000000000000000000 02"));
}

TEST_F(ServeCase, TheCompressionSwitchSetsWhatSignOnRespAnnounces) {
  registerNode("ALPHA", "Secret1");
  for (const char* setting : {"1", "2"}) {
    // Switches are read at the start, so each setting needs a new server; it is stopped at the end
    // of the round to free the directory.
    ServerProcess server(dataDir);
    ASSERT_TRUE(server.start({"--compression", setting}));
    SessionPtr sess = open(server);
    ASSERT_NE(sess, nullptr);
    ASSERT_EQ(signOn(sess.get(), "ALPHA"), 0);
    EXPECT_EQ(sess->sessGetUint8(20), setting[0] - '0');
    sess.reset();
    EXPECT_EQ(server.stop(), 0);
  }
}

TEST_F(ServeCase, EverySignOnOutcome) {
  registerNode("ALPHA", "Secret1");
  // The third argument registers the password as expired, which the proof below reports as 52.
  registerNode("OLD", "Stale1", true);
  // proveRc and serverProved are kept apart because they can differ: with a refused or expired
  // password the server still proves that it knows the password, while with a wrong one the client
  // cannot verify the server's answer.
  const struct {
    const char* what;
    std::vector<std::string> switches;
    const char* node;
    const char* password;
    int signOnRc;
    int regMethod;      // attribute 21 after the sign-on
    int authentication; // attribute 16
    int proveRc;        // -1: no exchange
    bool serverProved;
  } cases[] = {
      {"the right password, in any case", {}, "alpha", "secret1", 0, 2, 1, 0, true},
      {"a wrong password", {}, "ALPHA", "other", 0, 2, 1, 137, false},
      {"a refused password", {"--refuse-password"}, "ALPHA", "Secret1", 0, 2, 1, 137, true},
      {"an expired password", {}, "OLD", "Stale1", 0, 2, 1, 52, true},
      {"an unknown node", {}, "NOBODY", "x", 53, 2, 1, -1, false},
      {"an unknown node, registration open", {"--open-registration"}, "NOBODY", "x", 53, 1, 1, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ServerProcess server(dataDir);
    ASSERT_TRUE(server.start(c.switches)) << server.printed();
    SessionPtr sess = open(server);
    ASSERT_NE(sess, nullptr);
    // 53 is the server's result 3 (not registered) with the client's 50 added.
    EXPECT_EQ(signOn(sess.get(), c.node), c.signOnRc);
    EXPECT_EQ(sess->sessGetUint8(kAttrRegMethod), c.regMethod);
    EXPECT_EQ(sess->sessGetUint8(kAttrAuthentication), c.authentication);
    // An unknown node gets no exchange at all, so there is nothing to prove in the rows with -1.
    if (c.proveRc >= 0) {
      bool proved = false;
      EXPECT_EQ(prove(sess.get(), c.password, &proved), c.proveRc);
      EXPECT_EQ(proved, c.serverProved);
    }
    // Only an authenticated session may open a transaction: the server ends
    // any other at the first verb that needs one.
    if (c.proveRc != 0) {
      int rc = cuOptQry(sess.get());
      uint8_t* data = nullptr;
      uint16_t length = 0;
      // Sending may still succeed, because the server's refusal is a closed connection; it shows
      // at the receive at the latest.
      if (rc == 0) rc = cuGetOptQryResp(sess.get(), &data, &length);
      EXPECT_LT(rc, 0);
    }
    sess.reset();
    EXPECT_EQ(server.stop(), 0);
  }
  // Nothing was registered by a sign-on, a failed proof or the open switch.
  ServerProcess server(dataDir);
  ASSERT_TRUE(server.start({"--open-registration"}));
  SessionPtr sess = open(server);
  ASSERT_NE(sess, nullptr);
  // Still 53 after every row above, although this server would allow registration: a plain sign-on
  // does not register.
  EXPECT_EQ(signOn(sess.get(), "NOBODY"), 53);
}

TEST_F(ServeCase, AuthenticationOffSendsTheResultWithoutTheExchange) {
  registerNode("ALPHA", "Secret1");
  ServerProcess server(dataDir);
  ASSERT_TRUE(server.start({"--auth", "off"}));
  SessionPtr sess = open(server);
  ASSERT_NE(sess, nullptr);
  ASSERT_EQ(signOn(sess.get(), "ALPHA"), 0);
  EXPECT_EQ(sess->sessGetUint8(kAttrAuthentication), 0);
  nfDate last;
  // The result is read straight after the sign-on, with no proof sent before it.
  EXPECT_EQ(cuGetAuthResult(sess.get(), &last), 0);
  EXPECT_EQ(cuPing(sess.get()), 0);
  // No session key: a password change would send verifiers in clear, and the
  // server refuses it whatever the client does.
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  uint8_t* verb = sess->sessGetBufferP();
  ASSERT_NE(verb, nullptr);
  // Composed by hand so that the server's own check is what refuses it. 00 14 is 20 bytes: 4 of
  // header, two offset and length pairs (0,4 and 4,4) and the data, "OLD1" followed by "NEW1".
  std::string raw = verb_test::hex("0014 DA A5 0000 0004 0004 0004") + "OLD1NEW1";
  memcpy(verb, raw.data(), raw.size());
  ASSERT_EQ(sess->sessSendVerb(verb), 0);
  // The client votes commit, so the abort that comes back is the server's decision.
  uint8_t vote = kVoteCommit, reason = 0;
  ASSERT_EQ(cuEndTxn(sess.get(), &vote, &reason), 0);
  EXPECT_EQ(vote, kVoteAbort);
  EXPECT_EQ(reason, 1);
}

TEST_F(ServeCase, AnExpiredPasswordIsChangedOnAVerifierUpdateSession) {
  registerNode("OLD", "Stale1", true);
  ServerProcess server(dataDir);
  ASSERT_TRUE(server.start({}));
  {
    SessionPtr sess = open(server);
    ASSERT_NE(sess, nullptr);
    ASSERT_EQ(signOn(sess.get(), "OLD"), 0);
    EXPECT_EQ(prove(sess.get(), "Stale1"), 52);
  }
  {
    SessionPtr sess = open(server);
    ASSERT_NE(sess, nullptr);
    // With session type 3 the same expired password proves with 0 instead of 52, which is what
    // makes the change possible.
    ASSERT_EQ(signOn(sess.get(), "OLD", 3), 0);
    ASSERT_EQ(prove(sess.get(), "Stale1"), 0);
    // Given in lower case and used in upper case below: passwords are compared without regard to
    // case.
    char newPassword[] = "fresh22";
    EXPECT_EQ(cuUpdVerifier(sess.get(), newPassword), 0);
  }
  {
    SessionPtr sess = open(server);
    ASSERT_NE(sess, nullptr);
    ASSERT_EQ(signOn(sess.get(), "OLD"), 0);
    // The old password now counts as wrong (137), not as expired (52).
    EXPECT_EQ(prove(sess.get(), "Stale1"), 137);
  }
  SessionPtr sess = signedOn(server, "OLD", "FRESH22");
  ASSERT_NE(sess, nullptr);
  // A change with a wrong old password is refused and changes nothing.
  snprintf(sess->sessPasswordBuffer(), 65, "%s", "notmine");
  char another[] = "third33";
  EXPECT_EQ(cuUpdVerifier(sess.get(), another), 1);
  // A new sign-on is the evidence that the refused change left the stored password alone.
  EXPECT_NE(signedOn(server, "OLD", "FRESH22"), nullptr);
}

// The exchange of session types 4 and 5: a message for the node and one for
// the user id. A user id that names only the node is no administrator: the
// enhanced sign-on answers 53 (not registered), the client goes on as the
// node alone, and the user's message is not answered; an expired node
// password is then the node's to change, never an administrator's.
TEST_F(ServeCase, TheExtendedExchangeChecksTheUserIdAgainstTheNode) {
  registerNode("ALPHA", "Secret1");
  ServerProcess server(dataDir);
  ASSERT_TRUE(server.start({}));
  // Both rows expect 137 for the user id, the result for an identity the server has no password
  // for, while the node's own proof succeeds.
  const struct {
    const char* what;
    const char* userId;
    int signOnRc;
    int nodeRc;
    int userRc;
  } cases[] = {{"the node's own name", "alpha", 53, 0, 137}, {"another user id", "MARIA", 0, 0, 137}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SessionPtr sess = open(server);
    ASSERT_NE(sess, nullptr);
    sess->sessSetBool(55, 1);
    // Compared without case because the first row spells the node's name "alpha".
    sess->sessSetUint8(53, strcasecmp(c.userId, "ALPHA") == 0 ? 3 : 2);
    ASSERT_EQ(signOn(sess.get(), "ALPHA", 4, c.userId), c.signOnRc);
    ClientHalf half;
    std::string first = half.first("Secret1");
    const auto* m = reinterpret_cast<const unsigned char*>(first.data());
    // The same 16 bytes go out for both identities; the replies are then judged separately.
    ASSERT_EQ(cuSignOnAuthEx(sess.get(), m, 16, m, 16), 0);
    unsigned char nodeReply[64], userReply[64];
    uint16_t nodeLength = 0, userLength = 0;
    ASSERT_EQ(cuGetSignOnAuthEx(sess.get(), nodeReply, &nodeLength, userReply, &userLength), 0);
    bool proved = false;
    std::string proof = half.proof(nodeReply, nodeLength, &proved);
    EXPECT_TRUE(proved);
    // An unanswered user message has length 0, so the user's half below cannot be proved.
    EXPECT_EQ(userLength, c.userRc == 0 ? 16 : 0);
    // Each identity's answer carries a challenge of its own.
    bool userProved = false;
    std::string userProof = half.proof(userReply, userLength, &userProved);
    EXPECT_EQ(userProved, c.userRc == 0);
    const auto* p = reinterpret_cast<const unsigned char*>(proof.data());
    const auto* u = reinterpret_cast<const unsigned char*>(userProof.data());
    // The user's proof goes out only if a full reply of 16 bytes came for it; otherwise its length
    // is 0.
    ASSERT_EQ(cuSignOnAuthEx(sess.get(), p, 8, u, userLength == 16 ? 8 : 0), 0);
    int nodeRc = -1, userRc = -1;
    nfDate nodeDate, userDate;
    // The node and the user id each have their own result, so a node can pass while its user id is
    // not checked.
    EXPECT_EQ(cuGetAuthResultEx(sess.get(), &nodeRc, &userRc, &nodeDate, &userDate, nullptr,
                                nullptr),
              0);
    EXPECT_EQ(nodeRc, c.nodeRc);
    EXPECT_EQ(userRc, c.userRc);
  }
}

// ---- Registration and transactions ------------------------------------------------

TEST_F(ServeCase, OpenRegistrationRegistersOnlyUnderItsSwitch) {
  // Closed comes first on purpose: both rounds use one data directory, and after the open round
  // NEWBIE would be known and the closed round's 53 could not be seen.
  for (bool open : {false, true}) {
    SCOPED_TRACE(open ? "--open-registration" : "closed");
    ServerProcess server(dataDir);
    ASSERT_TRUE(server.start(open ? std::vector<std::string>{"--open-registration"}
                                  : std::vector<std::string>{}));
    // The loop variable hides the fixture's method of the same name, hence this->.
    SessionPtr sess = this->open(server);
    ASSERT_NE(sess, nullptr);
    // Session type 2 lets a name that is not registered sign on in order to register; the default
    // type answers 53 for it.
    ASSERT_EQ(signOn(sess.get(), "NEWBIE", 2), 0);
    char verifier[] = "newpass1";
    // The 1 is the reason of the server's abort: a verb the session may not run.
    EXPECT_EQ(cuOpenReg(sess.get(), verifier, "room 4"), open ? 0 : 1);
    sess.reset();
    SessionPtr again = this->open(server);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(signOn(again.get(), "NEWBIE"), open ? 0 : 53);
    if (open) {
      // The password was registered in lower case, so this also shows that case does not matter.
      EXPECT_EQ(prove(again.get(), "NEWPASS1"), 0);
    }
  }
}

TEST_F(ServeCase, ATransactionCommitsAllOrNothing) {
  ServerProcess server(dataDir);
  // The argument is the number of the transaction and the reason to give: the first one aborts
  // with 17.
  ASSERT_TRUE(server.start({"--open-registration", "--abort-txn", "1:17"}));
  // Returns the server's vote, the code of a failed EndTxn, or -1 when the session did not get
  // that far. Each call signs on anew, so no state is carried from one registration to the next.
  auto registerOnce = [&](const char* node, uint8_t clientVote, uint8_t* reason) {
    SessionPtr sess = open(server);
    if (sess == nullptr || signOn(sess.get(), node, 2) != 0) return -1;
    if (cuBeginTxn(sess.get()) != 0) return -1;
    uint8_t* verb = sess->sessGetBufferP();
    // 00 15 is 21 bytes: 4 of header, the pairs 0,5 and 5,4, then "pass1" and "room".
    std::string raw = verb_test::hex("0015 DD A5 0000 0005 0005 0004") + "pass1room";
    memcpy(verb, raw.data(), raw.size());
    if (sess->sessSendVerb(verb) != 0) return -1;
    // Goes in as the client's vote and comes back as the server's, which is why the function
    // returns it.
    uint8_t vote = clientVote;
    *reason = 0;
    int rc = cuEndTxn(sess.get(), &vote, reason);
    return rc != 0 ? rc : vote;
  };
  // Asks through a new session, so the answer depends on what was committed and not on the session
  // that tried.
  auto known = [&](const char* node) {
    SessionPtr sess = open(server);
    return sess != nullptr && signOn(sess.get(), node) == 0;
  };
  uint8_t reason = 0;
  // The switch aborts the server's first transaction.
  EXPECT_EQ(registerOnce("FIRST", kVoteCommit, &reason), kVoteAbort);
  EXPECT_EQ(reason, 17);
  EXPECT_FALSE(known("FIRST"));
  // The client's own abort vote applies nothing.
  EXPECT_EQ(registerOnce("SECOND", kVoteAbort, &reason), kVoteAbort);
  EXPECT_FALSE(known("SECOND"));
  EXPECT_EQ(registerOnce("THIRD", kVoteCommit, &reason), kVoteCommit);
  EXPECT_TRUE(known("THIRD"));
  // A failed verb votes abort: a second registration of the name.
  EXPECT_EQ(registerOnce("THIRD", kVoteCommit, &reason), kVoteAbort);
  // 19 says that the name is taken; the first registration of THIRD stays in force.
  EXPECT_EQ(reason, 19);
}

TEST_F(ServeCase, AllTransactionsAbortUnderAllAndBeginTxnBeforeSignOnOpensNothing) {
  registerNode("ALPHA", "Secret1");
  ServerProcess server(dataDir);
  ASSERT_TRUE(server.start({"--abort-txn", "all:9"}));
  SessionPtr sess = signedOn(server, "ALPHA", "Secret1");
  ASSERT_NE(sess, nullptr);
  // Two rounds tell "all" apart from a switch that strikes once.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(cuBeginTxn(sess.get()), 0);
    uint8_t vote = kVoteCommit, reason = 0;
    ASSERT_EQ(cuEndTxn(sess.get(), &vote, &reason), 0);
    EXPECT_EQ(vote, kVoteAbort);
    EXPECT_EQ(reason, 9);
  }
  // The enhanced form carries the same vote.
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  uint8_t vote8 = kVoteCommit, deferred = 0;
  uint16_t reason16 = 0, deferredReason = 0;
  uint64_t leader = 0;
  // Here the reason is a 16-bit value and the deferred fields come with it, so the variables
  // differ from those of the plain form.
  ASSERT_EQ(cuEndTxnEnhanced(sess.get(), &vote8, &reason16, &deferred, &deferredReason, &leader), 0);
  EXPECT_EQ(vote8, kVoteAbort);
  EXPECT_EQ(reason16, 9);
  SessionPtr early = open(server);
  ASSERT_NE(early, nullptr);
  // This succeeds because BeginTxn is not answered; the refusal becomes visible at EndTxn.
  ASSERT_EQ(cuBeginTxn(early.get()), 0);
  uint8_t vote = kVoteCommit, reason = 0;
  EXPECT_LT(cuEndTxn(early.get(), &vote, &reason), 0);
  EXPECT_NE(log().find("before an authenticated sign-on"), std::string::npos);
}

// ---- Option set and session verbs ---------------------------------------------------

TEST_F(ServeCase, OptQryAnswersTheNodesItemsOrAbortsWithNoMatch) {
  registerNode("ALPHA", "Secret1");
  registerNode("BETA", "Secret2");
  // --force sets the byte 01 in front of the value, while SUBDIR without it carries 00.
  ASSERT_EQ(command({"option-set", "ALPHA", "COMPRESSION", "YES", "--force"}), 0);
  ASSERT_EQ(command({"option-set", "ALPHA", "SUBDIR", "NO"}), 0);
  ServerProcess server(dataDir);
  ASSERT_TRUE(server.start({}));
  SessionPtr sess = signedOn(server, "ALPHA", "Secret1");
  ASSERT_NE(sess, nullptr);
  ASSERT_EQ(cuOptQry(sess.get()), 0);
  uint8_t* data = nullptr;
  uint16_t length = 0;
  // The code says that a block of items follows. Each item starts with its own length: 00 08
  // counts 2 bytes of length, 2 of option number, 1 of force flag and the 3 of "YES".
  ASSERT_EQ(cuGetOptQryResp(sess.get(), &data, &length), kVerbRcOptBlock);
  // COMPRESSION 149 forced "YES", SUBDIR 356 "NO".
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length),
            verb_test::hex("0008 0095 01") + "YES" + verb_test::hex("0007 0164 00") + "NO");
  // 0 is the closing EndTxn with a commit, so a reader has to call until something other than a
  // block comes.
  EXPECT_EQ(cuGetOptQryResp(sess.get(), &data, &length), 0);
  // The option set is the node's own: BETA has none.
  SessionPtr beta = signedOn(server, "BETA", "Secret2");
  ASSERT_NE(beta, nullptr);
  ASSERT_EQ(cuOptQry(beta.get()), 0);
  // 2 is the abort reason for an empty list. It ends the transaction but not the session, as the
  // ping after it shows.
  EXPECT_EQ(cuGetOptQryResp(beta.get(), &data, &length), 2);
  EXPECT_EQ(cuPing(beta.get()), 0);
}

TEST_F(ServeCase, PingTimeAndEventsWithoutATransaction) {
  registerNode("ALPHA", "Secret1");
  ServerProcess server(dataDir);
  ASSERT_TRUE(server.start({}));
  SessionPtr sess = signedOn(server, "ALPHA", "Secret1");
  ASSERT_NE(sess, nullptr);
  EXPECT_EQ(cuPing(sess.get()), 0);
  nfDate local = {}, gmt = {};
  ASSERT_EQ(cuGetServerTime(sess.get(), &local, &gmt), 0);
  time_t now = time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  EXPECT_EQ(GetTwo(gmt.year), utc.tm_year + 1900);
  uint8_t* verb = sess->sessGetBufferP();
  // 00 28 is 40 bytes: 30 fixed and a text of 10, the length given as 00 0A. 36 B2 is event number
  // 14002 and the 02 after it the severity, as the log line repeats them.
  std::string raw = verb_test::hex("0028 E0 A5 36B2 02 0000 15 0000 0000 0000 000A 0000 0000"
                                   "0000000000000000") +
                    "all is ok.";
  memcpy(verb, raw.data(), raw.size());
  ASSERT_EQ(sess->sessSendVerb(verb), 0);
  // The event has no answer. The session's verbs are served in order, so a ping that comes back
  // means the event was handled and the log can be read.
  EXPECT_EQ(cuPing(sess.get()), 0);
  EXPECT_NE(log().find("event 14002 (severity 2) from ALPHA: all is ok."), std::string::npos)
      << log();
}

TEST_F(ServeCase, VerbsOutOfPlaceEndTheSessionAndAreLogged) {
  registerNode("ALPHA", "Secret1");
  ServerProcess server(dataDir);
  ASSERT_TRUE(server.start({}));
  // The bodies are zeros, as the server rejects these verbs by their code and the state of the
  // session.
  const struct {
    const char* what;
    bool signIn;
    std::string verb;
    const char* logged;
  } cases[] = {
      {"a verb the server does not serve", true, verb_test::shortVerb(0x30, std::string(46, '\0')),
       "verb 0x30 is not served"},
      {"OptQry outside a transaction", true, verb_test::shortVerb(0xA2, std::string(12, '\0')),
       "verb 0xA2 outside a transaction"},
      {"a file-space verb before sign-on", false, verb_test::shortVerb(0xB2, std::string(5, '\0')),
       "verb 0xB2 before an authenticated sign-on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new session for each row, because the one before it was ended.
    SessionPtr sess = c.signIn ? signedOn(server, "ALPHA", "Secret1") : open(server);
    ASSERT_NE(sess, nullptr);
    uint8_t* verb = sess->sessGetBufferP();
    memcpy(verb, c.verb.data(), c.verb.size());
    ASSERT_EQ(sess->sessSendVerb(verb), 0);
    // The send above can succeed even so; the following ping is what finds the connection closed.
    EXPECT_LT(cuPing(sess.get()), 0);
    EXPECT_NE(log().find(c.logged), std::string::npos) << log();
  }
}

// ---- Switches ----------------------------------------------------------------------

TEST_F(ServeCase, DropAfterCutsTheConnectionOnceOrEveryTime) {
  for (bool once : {false, true}) {
    SCOPED_TRACE(once ? "--once" : "every session");
    ServerProcess server(dataDir);
    std::vector<std::string> switches = {"--drop-after", "2"};
    if (once) switches.push_back("--once");
    ASSERT_TRUE(server.start(switches));
    // Two sessions on one server: the first is cut in either mode, the second shows whether --once
    // has used up the switch.
    for (int round = 0; round < 2; ++round) {
      SessionPtr sess = open(server);
      ASSERT_NE(sess, nullptr);
      EXPECT_EQ(cuPing(sess.get()), 0);
      EXPECT_EQ(cuPing(sess.get()), 0);
      // False only for the second session under --once, where the third ping is answered.
      bool dropped = round == 0 || !once;
      if (dropped) {
        EXPECT_LT(cuPing(sess.get()), 0);
      } else {
        EXPECT_EQ(cuPing(sess.get()), 0);
      }
    }
  }
}

TEST_F(ServeCase, DelayFuncmapAndTheSessionLimit) {
  {
    ServerProcess server(dataDir);
    ASSERT_TRUE(server.start({"--delay", "300"}));
    SessionPtr sess = open(server);
    ASSERT_NE(sess, nullptr);
    // Opening the session is left out of the measured time. Only the lower bound is checked, so a
    // slow machine cannot fail the case.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(cuPing(sess.get()), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  }
  {
    ServerProcess server(dataDir);
    // 32 hex digits for the 16 bytes of the map, which the client holds after the identify
    // exchange without signing on.
    ASSERT_TRUE(server.start({"--funcmap", "F7680002000000000000000000000002"}));
    SessionPtr sess = open(server);
    ASSERT_NE(sess, nullptr);
    ASSERT_EQ(cuIdentify(sess.get()), 0);
    ASSERT_EQ(cuIdentifyResp(sess.get()), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sess->serverFuncMap), 16),
              verb_test::hex("F7680002000000000000000000000002"));
  }
  {
    ServerProcess server(dataDir);
    // The server object exists but is not started yet, so the directory is still free for the
    // registration.
    registerNode("ALPHA", "Secret1");
    ASSERT_TRUE(server.start({"--max-sessions", "1"}));
    // A connection before its sign-on takes no slot; the second sign-on
    // finds the one slot taken and is refused with result 1 (code 51).
    SessionPtr first = signedOn(server, "ALPHA", "Secret1");
    ASSERT_NE(first, nullptr);
    SessionPtr second = open(server);
    ASSERT_NE(second, nullptr);
    // An answered ping shows that the full session table does not keep out a connection that has
    // not signed on.
    EXPECT_EQ(cuPing(second.get()), 0);
    EXPECT_EQ(signOn(second.get(), "ALPHA"), 51);
    // The refusal of the second client leaves the session that holds the slot untouched.
    EXPECT_EQ(cuPing(first.get()), 0);
    EXPECT_NE(log().find("at most 1 sessions at once"), std::string::npos);
    EXPECT_NE(log().find("refused, all 1 sessions are in use"), std::string::npos);
  }
}

// Raw requests (the client's file-space builders come later): the bytes of
// the client's layouts, names without wildcards.
std::string withLength(std::string verb) {
  // Fills the two placeholder bytes with the size of the whole verb, themselves included, so it
  // must be the last step: fsDel's 9 bytes become 00 09. The string needs at least two bytes.
  verb[0] = static_cast<char>((verb.size() >> 8) & 0xFF);
  verb[1] = static_cast<char>(verb.size() & 0xFF);
  return verb;
}
std::string be16(uint16_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
// The casts to 16 bits cut off the upper half on purpose: 0x30000 becomes 00 03 followed by 00 00.
std::string be32(uint32_t v) { return be16(static_cast<uint16_t>(v >> 16)) + be16(static_cast<uint16_t>(v)); }
// A raw connection to the server: its descriptor (receives time out after 20 s).
int rawConnection(int port) {
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(sock);
    return -1;
  }
  // A server that neither answers nor closes then fails the case instead of hanging it.
  timeval wait = {20, 0};
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  // The caller closes the descriptor.
  return sock;
}

std::string crcVerbFor(const std::string& verb, uint32_t crc) {
  // The body is 9 bytes: a zero, the CRC and the code of the verb that follows. The code goes
  // through uint8_t because char may be signed, and B2 would otherwise widen to FF FF FF B2.
  return verb_test::extendedVerb(0x30000, std::string(1, '\0') + be32(crc) +
                                              be32(static_cast<uint8_t>(verb[2])));
}

TEST_F(ServeCase, CrcVerbsAreCheckedWithTheClientsCrc) {
  registerNode("ALPHA", "Secret1");
  ServerProcess server(dataDir);
  ASSERT_TRUE(server.start({"--crc-mode", "2"}));
  // The client takes mode 2 from SignOnEResp and sends a CRC verb before
  // every verb from then on; the server checks each.
  SessionPtr sess = signedOn(server, "ALPHA", "Secret1");
  ASSERT_NE(sess, nullptr);
  EXPECT_EQ(cuPing(sess.get()), 0);
  EXPECT_EQ(cuPing(sess.get()), 0);
  const std::string ping = verb_test::shortVerb(0x18, "");
  uint32_t good = 0;
  // The CRC covers the whole ping verb, which is its 4 bytes of header.
  kvd_crc_32(reinterpret_cast<const unsigned char*>(ping.data()), 4, &good);
  // Each row differs from the good one in a single way: one CRC bit flipped, the CRC verb sent
  // twice, or a body of 10 bytes instead of 9, which makes 22 with the header of 12.
  const struct {
    const char* what;
    std::string bytes;
    bool answered;
    const char* logged;
  } cases[] = {
      {"a matching CRC", crcVerbFor(ping, good) + ping, true, nullptr},
      {"a CRC that does not match", crcVerbFor(ping, good ^ 1) + ping, false,
       "receive ended with 236"},
      {"a CRC after a CRC", crcVerbFor(ping, good) + crcVerbFor(ping, good) + ping, false,
       "receive ended with 113"},
      {"a CRC verb of 22 bytes", verb_test::extendedVerb(0x30000, std::string(10, '\0')) + ping,
       false, "receive ended with 136"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A plain socket, since a client session would handle the CRC verbs itself and could not send
    // these faults.
    int sock = rawConnection(server.port());
    ASSERT_GE(sock, 0);
    ASSERT_EQ(send(sock, c.bytes.data(), c.bytes.size(), 0),
              static_cast<ssize_t>(c.bytes.size()));
    char answer[4] = {};
    // Waits for the full four bytes, so an answer that arrives in pieces is not taken for a short
    // one.
    ssize_t got = recv(sock, answer, sizeof answer, MSG_WAITALL);
    if (c.answered) {
      EXPECT_EQ(got, 4);
      EXPECT_EQ(std::string(answer, 4), ping);
    } else {
      EXPECT_LE(got, 0);  // closed (or reset, with bytes unread) without an answer
      EXPECT_NE(log().find(c.logged), std::string::npos) << log();
    }
    close(sock);
  }
}

// ---- File spaces, policy and proxy ------------------------------------------------------

std::string fsAdd(const std::string& name, uint64_t occupancy = 0) {
  // Name, type and the two closing bytes are offset and length pairs into the data at the end. For
  // "/home" these are 0,5 then 5,4 for "EXT4" and 9,2 for 01 02. The 64-bit occupancy goes as two
  // halves, high half first.
  return withLength(verb_test::hex("0000 B0 A5") + be16(0) + be16(static_cast<uint16_t>(name.size())) +
                    be16(static_cast<uint16_t>(name.size())) + be16(4) +
                    be16(static_cast<uint16_t>(name.size() + 4)) + be16(2) + "/" + be16(0) +
                    be32(static_cast<uint32_t>(occupancy >> 32)) + be32(static_cast<uint32_t>(occupancy)) +
                    be32(0) + be32(100) + name + "EXT4" + verb_test::hex("0102"));
}
std::string fsQry(const std::string& node, const std::string& pattern) {
  // The node comes first in the data and the pattern behind it, so the pattern's offset is the
  // length of the node name. An empty node gives 0,0 and 0,1 for "*".
  return withLength(verb_test::hex("0000 B3 A5") + be16(0) + be16(static_cast<uint16_t>(node.size())) +
                    be16(static_cast<uint16_t>(node.size())) +
                    be16(static_cast<uint16_t>(pattern.size())) + node + pattern);
}
std::string fsUpdEx(uint32_t fsId, uint16_t mask, uint64_t occupancy, uint32_t maxPath) {
  // Both values are in the verb whatever the mask says; the mask alone decides which of them the
  // server takes.
  return withLength(verb_test::hex("0000 87 A5") + be32(fsId) + be16(mask) + std::string(13, '\0') + be32(static_cast<uint32_t>(occupancy >> 32)) +
                    be32(static_cast<uint32_t>(occupancy)) + std::string(8, '\0') +
                    std::string(8, '\0') + be32(maxPath) + std::string(12, '\0'));
}
std::string fsUpd(uint32_t fsId, uint16_t mask, uint64_t occupancy) {
  // The same start as the extended form up to the occupancy, but it ends after eight more bytes
  // and has no place for a path length.
  return withLength(verb_test::hex("0000 B1 A5") + be32(fsId) + be16(mask) + std::string(13, '\0') +
                    be32(static_cast<uint32_t>(occupancy >> 32)) +
                    be32(static_cast<uint32_t>(occupancy)) + std::string(8, '\0'));
}
// fsDel(2) gives 00 09 B2 A5 00 00 00 02 0B.
std::string fsDel(uint32_t fsId) { return withLength(verb_test::hex("0000 B2 A5") + be32(fsId) + "\x0b"); }

// True means that the verb was handed to the session, not that the server accepted it. No answer
// is read here; a refusal shows in the vote or in the next receive.
bool sendRaw(Sess_o* sess, const std::string& verb) {
  uint8_t* buffer = sess->sessGetBufferP();
  if (buffer == nullptr) return false;
  memcpy(buffer, verb.data(), verb.size());
  return sess->sessSendVerb(buffer) == 0;
}

// A transaction of the given requests: the server's vote (1 or 2) and reason.
std::pair<int, int> inTransaction(Sess_o* sess, const std::vector<std::string>& verbs) {
  // -1 marks a session that broke, which cannot be confused with a vote of 1 or 2.
  if (cuBeginTxn(sess) != 0) return {-1, 0};
  for (const std::string& v : verbs)
    if (!sendRaw(sess, v)) return {-1, 0};
  // The requests are not answered one by one, so this vote is the first word of any that failed.
  uint8_t vote = kVoteCommit, reason = 0;
  if (cuEndTxn(sess, &vote, &reason) != 0) return {-1, 0};
  return {vote, reason};
}

// The fields of one 0xB5 answer that the cases look at, in the order in which query fills them.
struct FsSeen {
  uint32_t id;
  std::string name;
  uint64_t occupancy;
  uint32_t maxPath;
};
// An FSQry and its answers: the file spaces, and the reason of the server's
// closing EndTxn (0 commit).
std::vector<FsSeen> query(Sess_o* sess, const std::string& node, const std::string& pattern,
                          int* reason) {
  std::vector<FsSeen> seen;
  *reason = -1;
  if (cuBeginTxn(sess) != 0 || !sendRaw(sess, fsQry(node, pattern))) return seen;
  // Reads until the server's EndTxn (0x13). A failed receive or any other verb ends it early with
  // the reason still -1, so check the reason before trusting an empty list.
  for (;;) {
    uint8_t* verb = nullptr;
    if (sess->sessRecvVerb(&verb) != 0) return seen;
    if (verb[2] == 0x13) {
      *reason = verb[4] == kVoteCommit ? 0 : verb[5];
      return seen;
    }
    if (verb[2] != 0xB5) return seen;
    // The name's offset counts from the data area, which starts at byte 76 of the answer.
    uint16_t nameOffset = GetTwo(verb + 4), nameLength = GetTwo(verb + 6);
    seen.push_back({GetFour(verb + 8),
                    std::string(reinterpret_cast<char*>(verb) + 76 + nameOffset, nameLength),
                    (static_cast<uint64_t>(GetFour(verb + 37)) << 32) | GetFour(verb + 41),
                    GetFour(verb + 68)});
  }
}

TEST_F(ServeCase, FileSpacesAreNumberedPerNodeUpdatedAndDeletedInTransactions) {
  registerNode("ALPHA", "Secret1");
  registerNode("BETA", "Secret2");
  ServerProcess server(dataDir);
  ASSERT_TRUE(server.start({}));
  SessionPtr sess = signedOn(server, "ALPHA", "Secret1");
  ASSERT_NE(sess, nullptr);
  // Three separate transactions, so the ids 1, 2 and 3 follow the order of the commits.
  for (const char* name : {"/home", "/var", "/usr"})
    EXPECT_EQ(inTransaction(sess.get(), {fsAdd(name)}), std::make_pair(1, 0)) << name;
  int reason = 0;
  // An empty node name asks for the session's own node.
  std::vector<FsSeen> all = query(sess.get(), "", "*", &reason);
  EXPECT_EQ(reason, 0);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].id, 1u);
  EXPECT_EQ(all[0].name, "/home");
  EXPECT_EQ(all[2].id, 3u);
  // An existing name aborts with 19; two adds of one new name commit neither.
  EXPECT_EQ(inTransaction(sess.get(), {fsAdd("/var")}), std::make_pair(2, 19));
  // The second add meets the name the first one has just taken, and its failure undoes the first
  // as well.
  auto twice = inTransaction(sess.get(), {fsAdd("/opt"), fsAdd("/opt")});
  EXPECT_EQ(twice.first, 2);
  EXPECT_EQ(query(sess.get(), "", "/opt", &reason).size(), 0u);
  EXPECT_EQ(reason, 2);
  // Ids are never given again after a delete.
  EXPECT_EQ(inTransaction(sess.get(), {fsDel(2)}), std::make_pair(1, 0));
  EXPECT_EQ(inTransaction(sess.get(), {fsAdd("/srv")}), std::make_pair(1, 0));
  // Read as a set, the brackets would match /srv; with none found the query ends with reason 2.
  std::vector<FsSeen> after = query(sess.get(), "", "/[su]*", &reason);
  EXPECT_EQ(reason, 2);  // '[' is no pattern character here
  after = query(sess.get(), "", "/s*", &reason);
  ASSERT_EQ(after.size(), 1u);
  // Id 2 is free since the delete, yet the new file space must get one above 3, the highest given
  // so far.
  EXPECT_GT(after[0].id, 3u);
  // FSUpdEx takes what its action bits name: occupancy (0x20), path length (0x800).
  EXPECT_EQ(inTransaction(sess.get(), {fsUpdEx(1, 0x0820, 77, 4096)}), std::make_pair(1, 0));
  // The ? stands for one character, the o of /home.
  std::vector<FsSeen> home = query(sess.get(), "", "/h?me", &reason);
  ASSERT_EQ(home.size(), 1u);
  EXPECT_EQ(home[0].occupancy, 77u);
  EXPECT_EQ(home[0].maxPath, 4096u);
  // FSUpd takes the occupancy; a statistic bit means nothing in it.
  EXPECT_EQ(inTransaction(sess.get(), {fsUpd(1, 0x1820, 5)}), std::make_pair(1, 0));
  // The path length must still be 4096: mask 0x1820 contains the 0x800 bit, but FSUpd does not act
  // on it.
  home = query(sess.get(), "", "/home", &reason);
  ASSERT_EQ(home.size(), 1u);
  EXPECT_EQ(home[0].occupancy, 5u);
  EXPECT_EQ(home[0].maxPath, 4096u);
  // A node sees only its own file spaces, whatever node the query names.
  SessionPtr beta = signedOn(server, "BETA", "Secret2");
  ASSERT_NE(beta, nullptr);
  EXPECT_EQ(query(beta.get(), "ALPHA", "*", &reason).size(), 0u);
  EXPECT_EQ(reason, 2);
  // Id 1 exists, but it is ALPHA's. For BETA nothing matches (reason 2), and the query below shows
  // that ALPHA still has it.
  EXPECT_EQ(inTransaction(beta.get(), {fsDel(1)}), std::make_pair(2, 2));
  EXPECT_EQ(query(sess.get(), "", "/home", &reason).size(), 1u);
}

TEST_F(ServeCase, ProxyNodeBeginActsForAGrantedTargetOnly) {
  registerNode("TARGET", "Secret1");
  registerNode("AGENT", "Secret2");
  registerNode("OTHER", "Secret3");
  // The target comes first and the agent second, so AGENT may now act for TARGET and not the other
  // way round.
  ASSERT_EQ(command({"grant-proxy", "TARGET", "AGENT"}), 0);
  ServerProcess server(dataDir);
  ASSERT_TRUE(server.start({}));
  {
    SessionPtr target = signedOn(server, "TARGET", "Secret1");
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(inTransaction(target.get(), {fsAdd("/data")}), std::make_pair(1, 0));
  }
  SessionPtr agent = signedOn(server, "AGENT", "Secret2");
  ASSERT_NE(agent, nullptr);
  ASSERT_EQ(cuProxyNodeBegin(agent.get(), "TARGET"), 0);
  EXPECT_EQ(cuGetProxyNodeOpResp(agent.get()), 0);
  int reason = 0;
  // The one file space seen is /data of TARGET; AGENT has none, as the same query shows after the
  // proxy has ended.
  EXPECT_EQ(query(agent.get(), "", "*", &reason).size(), 1u);
  ASSERT_EQ(cuProxyNodeEnd(agent.get()), 0);
  EXPECT_EQ(cuGetProxyNodeOpResp(agent.get()), 0);
  EXPECT_EQ(query(agent.get(), "", "*", &reason).size(), 0u);
  SessionPtr other = signedOn(server, "OTHER", "Secret3");
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(cuProxyNodeBegin(other.get(), "TARGET"), 0);
  EXPECT_EQ(cuGetProxyNodeOpResp(other.get()), kProxyRcBase + 1);
  // After the refusal the session goes on as OTHER, which has no file spaces, instead of seeing
  // TARGET's.
  EXPECT_EQ(query(other.get(), "", "*", &reason).size(), 0u);
}

TEST_F(ServeCase, PSQryAnswersTheStandardPolicyClassByClass) {
  registerNode("ALPHA", "Secret1");
  ServerProcess server(dataDir);
  ASSERT_TRUE(server.start({}));
  SessionPtr sess = signedOn(server, "ALPHA", "Secret1");
  ASSERT_NE(sess, nullptr);
  ASSERT_EQ(cuPSQry(sess.get(), "ALPHA"), 0);
  uint8_t* data = nullptr;
  uint16_t length = 0;
  ASSERT_EQ(cuGetPSQryResp(sess.get(), &data, &length), 0);
  std::string set(reinterpret_cast<char*>(data), length);
  // An item is its length, its number and its value: 00 0C is 12 bytes, 2 and 2 and the 8 of
  // "STANDARD".
  EXPECT_EQ(set.substr(0, 12), verb_test::hex("000C 07DA") + "STANDARD");
  ASSERT_EQ(cuGetPSQryResp(sess.get(), &data, &length), 0);
  std::string mc(reinterpret_cast<char*>(data), length);
  // One 3000 item filling the whole answer, with both copy groups in it.
  EXPECT_EQ(GetTwo(reinterpret_cast<const uint8_t*>(mc.data())), mc.size());
  // 0B B8 is 3000; the copy groups looked for below are the items 4000 (0F A0) and 4001 (0F A1).
  EXPECT_EQ(mc.substr(2, 2), verb_test::hex("0BB8"));
  EXPECT_NE(mc.find(verb_test::hex("0FA0")), std::string::npos);
  EXPECT_NE(mc.find(verb_test::hex("0FA1")), std::string::npos);
  // 121 marks the end of the list, so the policy has one class.
  EXPECT_EQ(cuGetPSQryResp(sess.get(), &data, &length), 121);
}

// ---- Several nodes, and secrets ---------------------------------------------------------

TEST_F(ServeCase, SessionsOfSeveralNodesRunAtOnce) {
  const int kNodes = 4;
  for (int i = 0; i < kNodes; ++i) registerNode("NODE" + std::to_string(i), "pass" + std::to_string(i));
  ServerProcess server(dataDir);
  ASSERT_TRUE(server.start({}));
  // The threads only count their successes; the comparison is made after the join, where a failure
  // belongs to the test's own thread.
  std::atomic<int> passed{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kNodes; ++i) {
    clients.emplace_back([&, i] {
      SessionPtr sess = signedOn(server, "NODE" + std::to_string(i), "pass" + std::to_string(i));
      if (sess == nullptr) return;
      bool ok = true;
      for (int n = 0; n < 20 && ok; ++n) ok = cuPing(sess.get()) == 0;
      uint8_t* data = nullptr;
      uint16_t length = 0;
      // 2 is the expected result, as none of these nodes has an option set.
      ok = ok && cuOptQry(sess.get()) == 0 && cuGetOptQryResp(sess.get(), &data, &length) == 2;
      if (ok) ++passed;
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(passed.load(), kNodes);
}

TEST_F(ServeCase, NoSecretReachesTheLogTheCatalogueOrTheTrace) {
  registerNode("ALPHA", "Secret1");
  registerNode("OLD", "Stale1", true);
  ServerProcess server(dataDir);
  ASSERT_TRUE(server.start({"--open-registration"}));
  // The client's side of every exchange traced in full detail.
  traceToConsole();
  // Switched on in this process, so it is the client's trace that is searched below.
  TR_SESSION = 1;
  TR_VERBINFO = 1;
  TR_VERBDETAIL = 1;
  TR_COMM = 1;
  {
    SessionPtr sess = open(server);
    ASSERT_NE(sess, nullptr);
    ASSERT_EQ(signOn(sess.get(), "ALPHA"), 0);
    // A mistyped password is a secret too, so it is among the words searched for.
    EXPECT_EQ(prove(sess.get(), "WrongOne"), 137);
  }
  EXPECT_NE(signedOn(server, "ALPHA", "Secret1"), nullptr);
  {
    SessionPtr sess = open(server);
    ASSERT_NE(sess, nullptr);
    ASSERT_EQ(signOn(sess.get(), "OLD", 3), 0);
    ASSERT_EQ(prove(sess.get(), "Stale1"), 0);
    char newPassword[] = "Changed9";
    EXPECT_EQ(cuUpdVerifier(sess.get(), newPassword), 0);
  }
  {
    SessionPtr sess = open(server);
    ASSERT_NE(sess, nullptr);
    ASSERT_EQ(signOn(sess.get(), "NEWBIE", 2), 0);
    char verifier[] = "Opened7";
    EXPECT_EQ(cuOpenReg(sess.get(), verifier, "desk"), 0);
  }
  // Stopped before the files are read, so that what is searched is their final state.
  EXPECT_EQ(server.stop(), 0);
  // The trace switches are global and would otherwise stay on for the cases that run after this
  // one.
  TR_SESSION = TR_VERBINFO = TR_VERBDETAIL = TR_COMM = 0;
  std::string logText = log();
  std::string db = serve_test::readFile(dataDir + "/catalogue.db");
  std::string trace = trace_test::consoleText();
  // A search that finds nothing means something only if there is text to search.
  ASSERT_FALSE(logText.empty());
  // The trace did show the verbs: the dump of SignOn holds the node name.
  ASSERT_NE(trace.find("NEWBIE"), std::string::npos);
  // Both spellings are tried because passwords are matched without case, so a leak could show the
  // upper-case form.
  for (const char* secret : {"Secret1", "SECRET1", "WrongOne", "WRONGONE", "Stale1", "STALE1",
                             "Changed9", "CHANGED9", "Opened7", "OPENED7"}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(logText.find(secret), std::string::npos);
    EXPECT_EQ(db.find(secret), std::string::npos);
    EXPECT_EQ(trace.find(secret), std::string::npos);
  }
  // Nor the derived key of a password, in any spelling.
  unsigned char key[8];
  DESCrypt des;
  // Derived from the upper-case spelling of ALPHA's password.
  des.utEncKey(reinterpret_cast<const unsigned char*>("SECRET1"), 7, key);
  // Sixteen digits and the ending zero; each snprintf writes two digits and a zero that the next
  // one overwrites.
  char hexKey[17];
  for (int i = 0; i < 8; ++i) snprintf(hexKey + 2 * i, 3, "%02x", key[i]);
  EXPECT_EQ(logText.find(std::string(reinterpret_cast<char*>(key), 8)), std::string::npos);
  EXPECT_EQ(logText.find(hexKey), std::string::npos);
}

// ProxyNodeQry: AUTH names the nodes the target may act for, PEER the other
// nodes that may act for the target; the list ends with EndTxn 1, an empty
// one with EndTxn 2/2.
TEST_F(ServeCase, ProxyNodeQryListsGrantsBothWays) {
  registerNode("TARGET", "Secret1");
  registerNode("TARGET2", "Secret4");
  registerNode("AGENT", "Secret2");
  registerNode("OTHER", "Secret3");
  ASSERT_EQ(command({"grant-proxy", "TARGET", "AGENT"}), 0);
  ASSERT_EQ(command({"grant-proxy", "TARGET2", "AGENT"}), 0);
  ASSERT_EQ(command({"grant-proxy", "TARGET", "OTHER"}), 0);
  ServerProcess server(dataDir);
  ASSERT_TRUE(server.start({}));
  SessionPtr agent = signedOn(server, "AGENT", "Secret2");
  ASSERT_NE(agent, nullptr);
  // Collects rows until the response call returns something other than 0 and hands that code back
  // through end: 121 after a list, 2 for an empty one. Each call opens its own transaction, which
  // the server's EndTxn closes.
  auto ask = [&](uint8_t type, const char* node, int* end) {
    std::vector<std::string> rows;
    EXPECT_EQ(cuBeginTxn(agent.get()), 0);
    EXPECT_EQ(cuProxyNodeQry(agent.get(), type, node), 0);
    for (;;) {
      char a[65], p[65], hl[65], ll[65];
      int rc = cuProxyNodeQryResp(agent.get(), a, p, hl, ll);
      if (rc != 0) {
        *end = rc;
        return rows;
      }
      // The separators keep empty fields visible: a target without a peer or addresses reads
      // "TARGET|||".
      rows.push_back(std::string(a) + "|" + p + "|" + hl + "|" + ll);
    }
  };
  int end = 0;
  EXPECT_EQ(ask(0, "AGENT", &end), (std::vector<std::string>{"TARGET|||", "TARGET2|||"}));
  EXPECT_EQ(end, 121);
  // AGENT may act for TARGET as well, but it is the node asking and so is left out; OTHER remains.
  EXPECT_EQ(ask(1, "TARGET", &end), (std::vector<std::string>{"TARGET|OTHER||"}));
  EXPECT_EQ(end, 121);
  EXPECT_TRUE(ask(0, "OTHER2", &end).empty());
  EXPECT_EQ(end, 2);
  // The one agent of TARGET2 is AGENT itself, so nothing is left to list.
  EXPECT_TRUE(ask(1, "TARGET2", &end).empty());
  EXPECT_EQ(end, 2);
  // The session goes on after the lists.
  int reason = 0;
  EXPECT_EQ(query(agent.get(), "", "*", &reason).size(), 0u);
}

}  // namespace
