// The session requestor against a raw peer that plays the server: it
// connects to the requestor's listener and sends bytes of its own, so the
// test sees exactly what the requestor sends and when it closes.
#include "programs/vltc/scheduler/session_requestor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include "common/comm/comm_object.h"
#include "common/comm/session.h"
#include "common/comm/session_requester.h"
#include "common/verbs/session_verbs.h"
#include "common/verbs/verb_session_test_support.h"

namespace {

using verb_test::Bytes;
using verb_test::hex;

// Upper limit for one wait on the requestor. The waits end as soon as the awaited event comes, so
// the full time is spent only when it does not.
constexpr int kWaitMs = 15000;

// The server's side of one connection to the requestor's listener.
class ServerEnd {
 public:
  // The system completes a connection to a listening socket before anyone accepts it, so this can
  // succeed before the requestor reaches its accept. After a failure fd is -1, which ok() reports
  // and the destructor skips.
  explicit ServerEnd(int port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~ServerEnd() {
    if (fd >= 0) close(fd);
  }
  bool ok() const { return fd >= 0; }
  bool send(const Bytes& bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into a false result instead of a SIGPIPE
    // that would end the test program.
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // n bytes, or what came before the time-out or the close.
  Bytes read(size_t n) {
    Bytes out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
      // Polling in steps of 100 ms lets the loop look at its deadline even when nothing arrives.
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[256];
      // No more than the missing bytes are taken, so a following verb stays in the socket for the
      // next read.
      ssize_t got = recv(fd, buffer, std::min(sizeof buffer, n - out.size()), 0);
      if (got <= 0) break;
      out.append(buffer, static_cast<size_t>(got));
    }
    return out;
  }
  // True when the requestor closed its end (nothing more arrives).
  bool closedByPeer() {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      // Bytes that still arrive are read and dropped; an end of stream or a socket error counts as
      // the close.
      ssize_t got = recv(fd, &c, 1, 0);
      if (got <= 0) return true;
    }
    return false;
  }

 private:
  int fd = -1;
};

// Builds the ping from a two-byte zero, a two-byte length and the name. For NODE1 the body is 2 +
// 2 + 5 = 9 bytes, and with the four-byte header the verb is 13 bytes, 0x0D. The length is written
// to one byte, so names must stay below 256 characters.
Bytes schedPing(const std::string& node) {
  Bytes body = hex("00 00") + Bytes{0, static_cast<char>(node.size())} + node;
  return verb_test::shortVerb(0x26, body);
}

class SessionRequestor : public verb_session_test::VerbSessionCase {
 protected:
  void SetUp() override {
    VerbSessionCase::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be looked
    // for here.
    if (HasFatalFailure()) return;
    options.commMethod = kCommMethodTcpIp;
    options.tcpClientPort = 0;  // any free port
    snprintf(options.nodeName, sizeof options.nodeName, "NODE1");
    snprintf(options.tcpServerAddress, sizeof options.tcpServerAddress, "127.0.0.1");
    // The test peers don't use this port; they connect the other way, to listenPort.
    options.tcpPort = 1500;
  }
  void TearDown() override {
    // Goes before the base TearDown because a requestor keeps a pointer to the fixture's options.
    // It deletes only a requestor given to srReplace; the other tests delete theirs themselves.
    srReplace(nullptr);
    VerbSessionCase::TearDown();
  }
  // The caller owns the result. EXPECT is used because the ASSERT macros can't be used in a
  // function that returns a value.
  DccSessionRequestor* make(int persistent) {
    auto* r = new DccSessionRequestor(&options, persistent, 1);
    EXPECT_EQ(r->srInit(), 0);
    // The system picked the port, so it is asked of the listener, where 2 selects the port as
    // text.
    char port[1025] = {};
    EXPECT_NE(r->acceptorGetValue(2, port), 0);
    listenPort = atoi(port);
    EXPECT_GT(listenPort, 0);
    return r;
  }
  // A second session, initialised, whose connection an asked accept fills.
  Sess_o* initialised() {
    Sess_o* s = new_SessionObject(&options, 1);
    if (s == nullptr) return nullptr;
    s->sessFillSCBstartUp("127.0.0.1", 1500, "NODE1", kCommMethodTcpIp, 0, "");
    if (s->sessInit() != 0) {
      delete_SessionObject(s);
      return nullptr;
    }
    return s;
  }
  int listenPort = 0;
};

TEST_F(SessionRequestor, APingEndsTheWaitAndItsConnectionIsClosed) {
  DccSessionRequestor* r = make(0);
  // waitForServerTap blocks until a ping has been handled, so it runs on its own thread while this
  // one plays the server.
  auto wait = std::async(std::launch::async, [r] { return r->waitForServerTap(); });
  ServerEnd server(listenPort);
  ASSERT_TRUE(server.ok());
  // Spelled out byte by byte: length 13, code 0x26, 0xA5, a zero, the name's length 5, then the
  // name.
  ASSERT_TRUE(server.send(hex("00 0D 26 A5 00 00 00 05") + "NODE1"));
  ASSERT_EQ(wait.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
  EXPECT_EQ(wait.get(), 0);
  // No SignOff: the connection just ends.
  EXPECT_TRUE(server.closedByPeer());
  EXPECT_FALSE(r->mainSessionUpForTests());
  delete r;
}

TEST_F(SessionRequestor, AnotherVerbOrAnotherNodesPingClosesAndWaitsAgain) {
  DccSessionRequestor* r = make(0);
  auto wait = std::async(std::launch::async, [r] { return r->waitForServerTap(); });
  // The first verb fails the test of the verb code, the second is a proper ping with the wrong
  // node name. Both connections were accepted, so the next turn follows without the one-second
  // pause.
  for (const Bytes& first : {hex("00 04 01 A5"), schedPing("NODE2")}) {
    ServerEnd server(listenPort);
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(server.send(first));
    EXPECT_TRUE(server.closedByPeer());
    // Still waiting 200 ms after the close shows that the refusal did not end the wait.
    EXPECT_EQ(wait.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  }
  ServerEnd server(listenPort);
  ASSERT_TRUE(server.send(schedPing("NODE1")));
  ASSERT_EQ(wait.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
  EXPECT_EQ(wait.get(), 0);
  delete r;
}

TEST_F(SessionRequestor, AnAskedConnectionSendsOpenClientSessionAndItsWaitIsBounded) {
  DccSessionRequestor* r = make(1);
  Sess_o* main = r->mainSessionForTests();
  // The main session is set up by hand, without a sign-on: initialise it, then accept mainEnd's
  // connection into it with ask 0.
  main->sessFillSCBstartUp("127.0.0.1", 1500, "NODE1", kCommMethodTcpIp, 0, "");
  ASSERT_EQ(main->sessInit(), 0);
  ServerEnd mainEnd(listenPort);
  ASSERT_TRUE(mainEnd.ok());
  ASSERT_EQ(r->getConnection(main->commObj, 0), 0);

  Sess_o* other = initialised();
  ASSERT_NE(other, nullptr);
  auto asked = std::async(std::launch::async, [r, other] { return r->getConnection(other->commObj, 1); });
  // The request is read on the main connection before the server connects back, which proves that
  // it is sent before the accept ends.
  EXPECT_EQ(mainEnd.read(4), hex("00 04 A4 A5"));
  ServerEnd back(listenPort);
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(asked.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
  EXPECT_EQ(asked.get(), 0);

  // Nobody connects: the asked accept gives up after its wait.
  r->askWaitSeconds = 1;
  Sess_o* third = initialised();
  ASSERT_NE(third, nullptr);
  auto unanswered =
      std::async(std::launch::async, [r, third] { return r->getConnection(third->commObj, 1); });
  EXPECT_EQ(mainEnd.read(4), hex("00 04 A4 A5"));
  ASSERT_EQ(unanswered.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
  EXPECT_NE(unanswered.get(), 0);

  // The end of the main session as the server sees it.
  ASSERT_EQ(cuEndSchedPing(main), 0);
  EXPECT_EQ(mainEnd.read(4), hex("00 04 A6 A5"));
  // 32 is the state attribute. Without a sign-on the state is set by hand, so that the destructor
  // takes the session for open and closes its connection.
  main->sessSetUint8(32, sOpened);
  other->commObj->commClose(other->commObj);
  delete_SessionObject(other);
  delete_SessionObject(third);
  delete r;
}

TEST_F(SessionRequestor, WithoutASendBufferTheAskFailsAndLeavesTheMutexFree) {
  DccSessionRequestor* r = make(1);
  Sess_o* main = r->mainSessionForTests();
  Sess_o* other = initialised();
  ASSERT_NE(other, nullptr);
  uint8_t* buffer = main->verbBuffer;
  // Taking the buffer away makes the request fail before any accept. The pointer is put back
  // afterwards, so the session gets its own buffer again before it is deleted.
  main->verbBuffer = nullptr;
  EXPECT_EQ(r->getConnection(other->commObj, 1), 136);
  main->verbBuffer = buffer;
  // The mutex is free: an accept goes through.
  auto accepted = std::async(std::launch::async, [r, other] { return r->getConnection(other->commObj, 0); });
  ServerEnd server(listenPort);
  ASSERT_TRUE(server.ok());
  ASSERT_EQ(accepted.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
  EXPECT_EQ(accepted.get(), 0);
  other->commObj->commClose(other->commObj);
  delete_SessionObject(other);
  delete r;
}

TEST_F(SessionRequestor, OneMonitorAtMostAndADeleteWhileItRunsIsClean) {
  DccSessionRequestor* r = make(1);
  EXPECT_EQ(r->startMonitorThread(), 0);
  // The second call finds the thread joinable and returns 0 without starting another, so the count
  // stays at 1.
  EXPECT_EQ(r->startMonitorThread(), 0);
  EXPECT_EQ(r->monitorStarts(), 1u);
  // Nothing is signed on: the monitor pings nothing.
  EXPECT_EQ(r->pingMainSession(), 0);
  EXPECT_EQ(r->pingsAnswered(), 0u);
  auto start = std::chrono::steady_clock::now();
  delete r;  // joins the monitor before the session and the listener go
  // The destructor wakes the monitor from its timed wait, so the delete should end well within
  // this limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(SessionRequestor, TheSessionLayerSeesTheRequestorWhileOneExists) {
  EXPECT_EQ(sessRequester.load(), nullptr);
  // srReplace takes ownership, so this test deletes nothing itself.
  srReplace(make(1));
  sessRequester_t* hooks = sessRequester.load();
  ASSERT_NE(hooks, nullptr);
  EXPECT_EQ(hooks->isWaiting(), 1);
  // The new requestor is made while the old one still listens, which works because each gets a
  // free port of its own. The old one is then deleted by the swap.
  srReplace(make(0));
  ASSERT_NE(sessRequester.load(), nullptr);
  EXPECT_EQ(sessRequester.load()->isWaiting(), 0);
  srReplace(nullptr);
  EXPECT_EQ(sessRequester.load(), nullptr);
  EXPECT_EQ(srP, nullptr);
}

}  // namespace
