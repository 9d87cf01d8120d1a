#include "common/comm/tcp_method.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/comm_object.h"
#include "common/comm/comm_test_support.h"
#include "common/comm/tcp_recv_ahead.h"
#include "common/comm/verb_peer_test_support.h"
#include "common/core/fifo_queue.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/messages/trace_test_support.h"
#include "common/platform/comm_loader.h"
#include "common/platform/files.h"

namespace {

using namespace std::chrono_literals;

// A raw loopback peer that listens only when asked: before that, every
// connect to its port is refused.
class RawPeer : public verb_test::VerbPeer {
 public:
  explicit RawPeer(int family = AF_INET) : VerbPeer(family, false) {}
  void listenNow() { ASSERT_TRUE(startListening()); }
  void sendAll(const std::string& data) { sendBytes(data); }
};

// A port below 32,767 that nobody holds, found by trying; -1 when none is.
int freeLowPort() {
  std::mt19937 random(static_cast<unsigned>(getpid()) ^
                      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int i = 0; i < 200; ++i) {
    int port = 20000 + static_cast<int>(random() % 12000);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    int ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int fd6 = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a6 = {};
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(static_cast<uint16_t>(port));
    int only = 1;
    setsockopt(fd6, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    int ok6 = bind(fd6, reinterpret_cast<sockaddr*>(&a6), sizeof a6);
    close(fd);
    close(fd6);
    if (ok == 0 && ok6 == 0) return port;
  }
  return -1;
}

// A listener of the test's own on a given port of every IPv4 address.
int holdPort(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The same on every IPv6 address, IPv6 only.
int holdPort6(int port) {
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  int only = 1;
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
  sockaddr_in6 a = {};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool descriptorOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Each case: the real catalogue, console tracing with the communication
// classes off (a case turns on what it reads), the communication mutex.
class TcpMethodTest : public comm_test::CatalogueCase {
 protected:
  void SetUp() override {
    comm_test::CatalogueCase::SetUp();
    if (HasFatalFailure()) return;
    traceToConsole();
  }
  void TearDown() override {
    TR_COMM = 0;
    TR_COMMDETAIL = 0;
    TR_COMMFULL = 0;
    for (auto& comm : comms) TcpClose(comm.get());
    comm_test::CatalogueCase::TearDown();
  }
  Comm_p* newComm(uint16_t method = 1, const char* host = "127.0.0.1", int port = 0) {
    comms.push_back(std::make_unique<Comm_p>());
    Comm_p* comm = comms.back().get();
    commNewCommLoad(comm);
    EXPECT_EQ(commLoad(comm, method), 0);
    TcpCommInfo& info = comm->commInfo.tcp;
    info.serverPort = port;
    snprintf(info.serverAddress, sizeof info.serverAddress, "%s", host);
    info.buffSize = 32768;
    return comm;
  }
  // A connection to a raw peer: our end and the peer's accepted socket.
  Comm_p* connected(RawPeer& peer, uint16_t method = 1, const char* host = "127.0.0.1") {
    peer.listenNow();
    Comm_p* comm = newComm(method, host, peer.port());
    EXPECT_EQ(commOpen(comm), 0);
    EXPECT_GE(peer.acceptOne(), 0);
    return comm;
  }
  std::string trace() { return trace_test::consoleText(); }

  std::vector<std::unique_ptr<Comm_p>> comms;
};

// ---- Open --------------------------------------------------------------------

TEST_F(TcpMethodTest, RefusedConnectionIsTriedFiveTimesThenMessage5216) {
  struct Case {
    uint16_t method;
    int family;
    const char* host;
  };
  for (const Case& c : {Case{1, AF_INET, "127.0.0.1"}, Case{6, AF_INET6, "::1"}}) {
    SCOPED_TRACE(c.method);
    trace_test::consoleText().clear();
    RawPeer closedPort(c.family);  // bound, never listening: every connect is refused
    Comm_p* comm = newComm(c.method, c.host, closedPort.port());
    TR_COMM = 1;
    EXPECT_EQ(commOpen(comm), -50);
    TR_COMM = 0;
    std::string text = trace();
    EXPECT_EQ(countOf(text, "Re-trying connect"), 4);
    EXPECT_EQ(countOf(text, "after 5 attempts"), 1);
    EXPECT_EQ(countOf(text, "VLM5216E"), 1);
    EXPECT_NE(text.find(std::string(c.host) + " on port " + std::to_string(closedPort.port())),
              std::string::npos);
    EXPECT_EQ(comm->ipv4Socket, -1);  // left closed for a new open
    EXPECT_EQ(comm->ipv6Socket, -1);
    EXPECT_EQ(comm->tcp.sendBuffer, nullptr);
  }
}

TEST_F(TcpMethodTest, EmptyServerAddressGives53WithoutAConnect) {
  Comm_p* comm = newComm(1, "", 1500);
  TR_COMM = 1;
  EXPECT_EQ(commOpen(comm), -53);
  TR_COMM = 0;
  EXPECT_EQ(trace().find("psTcpConnect"), std::string::npos);
  EXPECT_NE(trace().find("TcpOpen: Could not resolve host name."), std::string::npos);
  EXPECT_EQ(comm->ipv4Socket, -1);
}

TEST_F(TcpMethodTest, SslOpenGives361AndLeavesNoSslSocket) {
  RawPeer peer;
  peer.listenNow();
  Comm_p* comm = newComm(1, "127.0.0.1", peer.port());
  comm->sslFlag = 1;
  EXPECT_EQ(commOpen(comm), -361);
  EXPECT_EQ(comm->tcp.sslSock, nullptr);
  EXPECT_EQ(comm->tcp.open, 0);
  EXPECT_EQ(comm->ipv4Socket, -1);
}

TEST_F(TcpMethodTest, OpenWithExtraBuffersBuildsThePool) {
  RawPeer peer;
  peer.listenNow();
  Comm_p* comm = newComm(1, "127.0.0.1", peer.port());
  comm->extraBuffers = 1;
  ASSERT_EQ(commOpen(comm), 0);
  ASSERT_NE(comm->freeBufQueue, nullptr);
  EXPECT_EQ(fifoQreturnNumEntries(comm->freeBufQueue), 9u);
  TcpClose(comm);
  deallocateBufferPool(comm);
}

// ---- Write and read --------------------------------------------------------------

TEST_F(TcpMethodTest, WritesUpTo16384AreBufferedAndLongerOnesGoDirect) {
  RawPeer peer;
  Comm_p* comm = connected(peer);
  std::string small(16384, 'a');
  ASSERT_EQ(commWrite(comm, reinterpret_cast<uint8_t*>(small.data()), 16384), 0);
  EXPECT_EQ(comm->tcp.writePos - comm->tcp.sendBuffer, 16384);  // nothing sent yet
  ASSERT_EQ(commFlush(comm, nullptr, 0), 0);
  EXPECT_EQ(peer.readExactly(16384), small);

  std::string head = "0123456789";
  std::string big(16385, 'b');
  big[16384] = 'z';
  ASSERT_EQ(commWrite(comm, reinterpret_cast<uint8_t*>(head.data()), 10), 0);
  EXPECT_EQ(comm->tcp.writePos - comm->tcp.sendBuffer, 10);
  ASSERT_EQ(commWrite(comm, reinterpret_cast<uint8_t*>(big.data()), 16385), 0);
  EXPECT_EQ(comm->tcp.writePos, comm->tcp.sendBuffer);  // pending flushed first, then direct
  EXPECT_EQ(peer.readExactly(10 + 16385), head + big);
}

std::vector<int>* sendSizes = nullptr;
int recordingSend(Comm_p* comm, const void* buffer, int length, int flags) {
  int n = psTcpSend(comm, buffer, length, flags);
  if (sendSizes != nullptr && n > 0) sendSizes->push_back(n);
  return n;
}

TEST_F(TcpMethodTest, ALongWriteGoesInPiecesOfTheBufferSizeWithAShortRemainderJoinedToTheLast) {
  struct Case {
    uint32_t length;
    std::vector<int> sends;
  };
  const Case cases[] = {
      {16385, {16385}},                  // shorter than a piece: one send
      {32768 + 12, {32780}},             // a full data verb and its header
      {65536, {32768, 32768}},           // whole pieces only
      {65536 + 12, {32768, 32780}},      // the remainder rides with the last piece
      {100000, {32768, 32768, 34464}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    RawPeer peer;
    Comm_p* comm = connected(peer);
    comm->tcp.buffSize = 32768;
    std::vector<int> sizes;
    sendSizes = &sizes;
    comm->socketCalls.psTcpSend = recordingSend;
    std::string data(c.length, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + i / 509);
    std::thread reader([&] { EXPECT_EQ(peer.readExactly(c.length), data); });
    EXPECT_EQ(commWrite(comm, reinterpret_cast<uint8_t*>(data.data()), c.length), 0);
    reader.join();
    sendSizes = nullptr;
    EXPECT_EQ(sizes, c.sends);
    EXPECT_EQ(comm->tcp.writePos, comm->tcp.sendBuffer);
  }
}

TEST_F(TcpMethodTest, SmallWritesFillTheBufferAndLeaveWhenItIsFull) {
  RawPeer peer;
  Comm_p* comm = connected(peer);
  comm->tcp.buffSize = 32768;
  std::string piece(10000, 'c');
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(commWrite(comm, reinterpret_cast<uint8_t*>(piece.data()), 10000), 0);
  // 40,000 bytes: one full buffer went out, 7,232 wait.
  EXPECT_EQ(comm->tcp.writePos - comm->tcp.sendBuffer, 40000 - 32768);
  EXPECT_EQ(peer.readExactly(32768), std::string(32768, 'c'));
  ASSERT_EQ(commFlush(comm, nullptr, 0), 0);
  EXPECT_EQ(peer.readExactly(7232), std::string(7232, 'c'));
}

TEST_F(TcpMethodTest, LongReadArrivesInReceivesOfAtMost1049600Bytes) {
  RawPeer peer;
  Comm_p* comm = connected(peer);
  std::string data(2000000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  std::thread sender([&] { peer.sendAll(data); });
  std::vector<uint8_t> got(data.size());
  TR_COMM = 1;
  int rc = commRead(comm, got.data(), static_cast<uint32_t>(got.size()));
  TR_COMM = 0;
  sender.join();
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(memcmp(got.data(), data.data(), data.size()), 0);
  // Every receive asked for, and got, at most the cap.
  std::regex line(R"(psTcpRecv\(\): Receiving from socket \d+ \(IPv4\) -> rc=(\d+))");
  std::string text = trace();
  int receives = 0;
  long total = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
    long n = std::stol((*it)[1]);
    EXPECT_LE(n, 1049600);
    total += n;
    ++receives;
  }
  EXPECT_EQ(total, 2000000);
  EXPECT_GE(receives, 2);
}

// Short reads take what the socket holds and are served from it: many
// records and a long block that starts among them arrive whole and in
// order with far fewer receives than reads; what is left is given to a
// read-available without a receive; output waiting in the send buffer
// still leaves before a read served from what was received ahead.
TEST_F(TcpMethodTest, ShortReadsAreServedFromWhatOneReceiveBroughtInOrder) {
  RawPeer peer;
  Comm_p* comm = connected(peer);
  std::string stream;
  std::vector<std::string> records;
  for (int i = 0; i < 300; ++i) {
    std::string payload(static_cast<size_t>(1 + (i * 37) % 400), static_cast<char>('a' + i % 26));
    uint32_t n = static_cast<uint32_t>(payload.size());
    stream.append(reinterpret_cast<const char*>(&n), 4);
    stream += payload;
    records.push_back(payload);
  }
  // The records fit in the socket's buffers: they are all there before the
  // first read, so the count of receives does not hang on the sender.
  peer.sendAll(stream);
  std::string block(200000, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 13 + i / 97);
  std::thread sender([&] { peer.sendAll(block + "tail-of-it"); });
  TR_COMM = 1;
  int reads = 0;
  for (const std::string& expected : records) {
    uint32_t n = 0;
    ASSERT_EQ(commRead(comm, reinterpret_cast<uint8_t*>(&n), 4), 0);
    ASSERT_EQ(n, expected.size());
    std::string got(n, ' ');
    ASSERT_EQ(commRead(comm, reinterpret_cast<uint8_t*>(got.data()), n), 0);
    ASSERT_EQ(got, expected);
    reads += 2;
  }
  std::vector<uint8_t> longRead(block.size());
  ASSERT_EQ(commRead(comm, longRead.data(), static_cast<uint32_t>(longRead.size())), 0);
  EXPECT_EQ(memcmp(longRead.data(), block.data(), block.size()), 0);
  uint8_t four[4];
  ASSERT_EQ(commRead(comm, four, 4), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(four), 4), "tail");
  sender.join();
  std::regex line(R"(psTcpRecv\(\): Receiving from socket \d+ \(IPv4\) -> rc=(\d+))");
  std::string text = trace();
  int receives = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) ++receives;
  EXPECT_LT(receives, reads / 4) << receives << " receives for " << reads << " reads";

  // The rest is already here: no receive for it.
  trace_test::consoleText().clear();
  ASSERT_EQ(commWrite(comm, reinterpret_cast<uint8_t*>(const_cast<char*>("ping")), 4), 0);
  uint8_t rest[16];
  int rc = 7;
  EXPECT_EQ(commReadAvailable(comm, rest, sizeof rest, &rc), 6);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rest), 6), "-of-it");
  EXPECT_EQ(countOf(trace(), "psTcpRecv()"), 0);
  EXPECT_EQ(peer.readExactly(4), "ping");
  TR_COMM = 0;
  peer.closeConnection();
  EXPECT_EQ(commRead(comm, rest, 1), -50);
}

TEST_F(TcpMethodTest, PeerCloseGivesZeroWithMessage1005AndReadGives50) {
  RawPeer peer;
  Comm_p* comm = connected(peer);
  peer.closeConnection();
  uint8_t buffer[16];
  int rc = 7;
  TR_COMM = 1;
  EXPECT_EQ(commReadAvailable(comm, buffer, sizeof buffer, &rc), 0);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(comm->lastError, ECONNRESET);
  EXPECT_EQ(countOf(trace(), "VLM1005E"), 1);
  EXPECT_EQ(commRead(comm, buffer, sizeof buffer), -50);
  TR_COMM = 0;
}

TEST_F(TcpMethodTest, ReadGetsWhatThePeerSentAcrossSeveralSends) {
  RawPeer peer;
  Comm_p* comm = connected(peer);
  std::thread sender([&] {
    peer.sendAll("abc");
    std::this_thread::sleep_for(50ms);
    peer.sendAll("defgh");
  });
  uint8_t buffer[8];
  EXPECT_EQ(commRead(comm, buffer, 8), 0);
  sender.join();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 8), "abcdefgh");
}

// ---- Abort ---------------------------------------------------------------------------

TEST_F(TcpMethodTest, AbortFromAnotherThreadEndsABlockedReadAndLeavesTheCloseToTheOwner) {
  for (uint16_t method : {1, 6}) {
    SCOPED_TRACE(method);
    RawPeer peer(method == 6 ? AF_INET6 : AF_INET);
    Comm_p* comm = connected(peer, method, method == 6 ? "::1" : "127.0.0.1");
    int fd = method == 6 ? comm->ipv6Socket : comm->ipv4Socket;
    std::atomic<bool> readEnded{false};
    std::atomic<bool> abortedLate{false};
    std::thread aborter([&] {
      std::this_thread::sleep_for(200ms);  // the owner is polling by now, or soon
      commAbort(comm);
      // Bound the case: a read that the abort did not end is ended by the
      // peer, and the case fails on its result.
      auto end = std::chrono::steady_clock::now() + 10s;
      while (!readEnded && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
      if (!readEnded) {
        abortedLate = true;
        peer.closeConnection();
      }
    });
    uint8_t buffer[64];
    int rc = commRead(comm, buffer, sizeof buffer);
    readEnded = true;
    aborter.join();
    EXPECT_FALSE(abortedLate);
    EXPECT_EQ(rc, -58);
    // The foreign abort shut the socket down but did not close it.
    EXPECT_TRUE(descriptorOpen(fd));
    EXPECT_EQ(commClose(comm), 0);
    EXPECT_FALSE(descriptorOpen(fd));
    EXPECT_EQ(comm->ipv4Socket, -1);
    EXPECT_EQ(comm->ipv6Socket, -1);
  }
}

TEST_F(TcpMethodTest, OwnersAbortClosesAtOnceAndLaterCallsGive58) {
  RawPeer peer;
  Comm_p* comm = connected(peer);
  int fd = comm->ipv4Socket;
  uint8_t data[4] = {1, 2, 3, 4};
  ASSERT_EQ(commWrite(comm, data, 4), 0);
  commAbort(comm);
  EXPECT_FALSE(descriptorOpen(fd));
  EXPECT_EQ(comm->tcp.sendBuffer, nullptr);
  int rc = 0;
  uint8_t buffer[4];
  EXPECT_EQ(commReadAvailable(comm, buffer, 4, &rc), -1);
  EXPECT_EQ(rc, -58);
}

// ---- Listening and accepting ------------------------------------------------------------

TEST_F(TcpMethodTest, ListenerOnATakenPortBindsAHigherOneAndGivesItAsText) {
  for (uint16_t method : {1, 6}) {
    SCOPED_TRACE(method);
    int port = freeLowPort();
    ASSERT_GT(port, 0);
    int held = method == 6 ? holdPort6(port) : holdPort(port);
    ASSERT_GE(held, 0);
    Comm_p* listener = newComm(method);
    listener->commInfo.tcp.clientPort = port;
    ::testing::internal::CaptureStderr();
    int rc = commInitInbound(listener, 1);
    ::testing::internal::GetCapturedStderr();
    close(held);
    ASSERT_EQ(rc, 0);
    EXPECT_GT(listener->tcp.port, port);
    char text[80];
    memset(text, 'x', sizeof text);
    EXPECT_EQ(commGetValue(listener, 2, text), 1);
    EXPECT_STREQ(text, std::to_string(listener->tcp.port).c_str());
    EXPECT_EQ(text[31], '\0');  // the first 32 bytes were cleared
    EXPECT_EQ(commTerminateInbound(listener), 0);
    EXPECT_EQ(listener->ipv4Socket, -1);
    EXPECT_EQ(listener->ipv6Socket, -1);
  }
}

TEST_F(TcpMethodTest, ListenerPastTheHighestPortGives50) {
  RawPeer taken;  // an ephemeral port, above 32,767 on this platform
  taken.listenNow();
  ASSERT_GT(taken.port(), 32767);
  Comm_p* listener = newComm(1);
  listener->commInfo.tcp.clientPort = taken.port();
  // The test's peer holds 127.0.0.1 only; take every address as well.
  int held = holdPort(taken.port());
  ::testing::internal::CaptureStderr();
  int rc = commInitInbound(listener, 0);
  std::string err = ::testing::internal::GetCapturedStderr();
  if (held >= 0) close(held);
  EXPECT_EQ(rc, -50);
  EXPECT_NE(err.find("TCP/IP Acceptor was unable to obtain a port"), std::string::npos);
  EXPECT_EQ(listener->ipv4Socket, -1);
}

TEST_F(TcpMethodTest, AcceptedConnectionCarriesDataBothWays) {
  struct Case {
    uint16_t method;
    const char* host;
  };
  for (const Case& c : {Case{1, "127.0.0.1"}, Case{6, "::1"}}) {
    SCOPED_TRACE(c.method);
    int port = freeLowPort();
    ASSERT_GT(port, 0);
    Comm_p* listener = newComm(c.method);
    listener->commInfo.tcp.clientPort = port;
    ASSERT_EQ(commInitInbound(listener, 1), 0);
    int bound = listener->tcp.port;
    ASSERT_GE(bound, port);
    Comm_p* client = newComm(c.method, c.host, bound);
    std::promise<int> opened;
    std::thread opener([&] { opened.set_value(commOpen(client)); });
    Comm_p* inbound = newComm(c.method);
    int rc = commAcceptInbound(listener, &inbound, 1, 10, 1);
    opener.join();
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(opened.get_future().get(), 0);
    EXPECT_EQ(inbound->tcp.open, 1);
    EXPECT_NE(inbound->tcp.port, 0);

    uint8_t hello[5] = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_EQ(commWrite(client, hello, 5), 0);
    ASSERT_EQ(commFlush(client, nullptr, 0), 0);
    uint8_t got[5] = {};
    ASSERT_EQ(commRead(inbound, got, 5), 0);
    EXPECT_EQ(memcmp(got, hello, 5), 0);
    ASSERT_EQ(commWrite(inbound, got, 5), 0);
    ASSERT_EQ(commFlush(inbound, nullptr, 0), 0);
    uint8_t back[5] = {};
    ASSERT_EQ(commRead(client, back, 5), 0);
    EXPECT_EQ(memcmp(back, hello, 5), 0);

    char peerText[80] = "";
    EXPECT_EQ(commGetValue(inbound, 3, peerText), 1);
    EXPECT_STREQ(peerText, c.method == 6 ? "::1" : "127.0.0.1");
    commTerminateInbound(listener);
  }
}

TEST_F(TcpMethodTest, AcceptWaitEndsWith51WhenTheAcceptorTimerExpires) {
  Comm_p* listener = newComm(1);
  listener->commInfo.tcp.clientPort = 0;  // any port: nobody connects
  ::testing::internal::CaptureStderr();
  int rc = commInitInbound(listener, 0);
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(rc, 0);
  Comm_p* inbound = newComm(1);
  EXPECT_EQ(commAcceptInbound(listener, &inbound, 1, 1, 0), -51);
  EXPECT_EQ(inbound->tcp.open, 0);
}

TEST_F(TcpMethodTest, TerminateFromAnotherThreadEndsAWaitingAcceptWith121AndClosesTheListener) {
  for (int nonBlocking : {0, 1}) {
    SCOPED_TRACE(nonBlocking);
    Comm_p* listener = newComm(1);
    listener->commInfo.tcp.clientPort = 0;
    ::testing::internal::CaptureStderr();
    int rc = commInitInbound(listener, 0);
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(rc, 0);
    Comm_p* inbound = newComm(1);
    std::future<int> accepted = std::async(std::launch::async, [&] {
      return commAcceptInbound(listener, &inbound, nonBlocking, 0, 0);
    });
    // Either the accept is waiting already or it starts on an ended listener:
    // both end with 121.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(commTerminateInbound(listener), 0);
    ASSERT_EQ(accepted.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(accepted.get(), 121);
    EXPECT_EQ(listener->ipv4Socket, -1);
    EXPECT_EQ(inbound->tcp.open, 0);
    EXPECT_EQ(commAcceptInbound(listener, &inbound, nonBlocking, 0, 0), 121);
    // Listening again clears the end.
    ::testing::internal::CaptureStderr();
    rc = commInitInbound(listener, 0);
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(commAcceptInbound(listener, &inbound, 1, 1, 0), -51);
    commTerminateInbound(listener);
  }
}

// ---- Values -------------------------------------------------------------------------

TEST_F(TcpMethodTest, ValueSelectorsGiveNumericAddresses) {
  RawPeer peer;
  Comm_p* comm = connected(peer);
  char text[80];
  snprintf(comm->commInfo.tcp.clientAddress, kTcpAddressSize, "%s", "");
  EXPECT_EQ(commGetValue(comm, 1, text), 1);
  EXPECT_STREQ(text, "");
  snprintf(comm->commInfo.tcp.clientAddress, kTcpAddressSize, "%s", "localhost");
  EXPECT_EQ(commGetValue(comm, 1, text), 1);
  EXPECT_STREQ(text, "127.0.0.1");
  snprintf(text, sizeof text, "%s", "localhost");
  EXPECT_EQ(commGetValue(comm, 4, text), 1);
  EXPECT_STREQ(text, "127.0.0.1");
  text[0] = '\0';
  EXPECT_EQ(commGetValue(comm, 5, text), 1);
  EXPECT_STREQ(text, "127.0.0.1");
  EXPECT_EQ(commGetValue(comm, 6, text), 0);  // no SSL socket
  EXPECT_EQ(commGetValue(comm, 7, text), 0);
}

// ---- Dumps ----------------------------------------------------------------------------

TEST_F(TcpMethodTest, DumpsHideTheDataOfAVerbWithASecret) {
  RawPeer peer;
  Comm_p* comm = connected(peer);
  std::string secret = "PW=Sesame-Open-Sesame";
  TR_COMMFULL = 1;
  comm->secretVerb = 1;
  ASSERT_EQ(commWrite(comm, reinterpret_cast<uint8_t*>(secret.data()),
                      static_cast<uint32_t>(secret.size())),
            0);
  ASSERT_EQ(commFlush(comm, nullptr, 0), 0);
  peer.sendAll(secret);
  std::vector<uint8_t> got(secret.size());
  ASSERT_EQ(commRead(comm, got.data(), static_cast<uint32_t>(got.size())), 0);
  std::string text = trace();
  EXPECT_EQ(countOf(text, "<21 bytes not shown>"), 2);
  EXPECT_EQ(text.find("Sesame"), std::string::npos);

  comm->secretVerb = 0;
  trace_test::consoleText().clear();
  std::string plain = "ordinary-verb-bytes";
  ASSERT_EQ(commFlush(comm, reinterpret_cast<uint8_t*>(plain.data()),
                      static_cast<uint32_t>(plain.size())),
            0);
  TR_COMMFULL = 0;
  EXPECT_NE(trace().find("ordinary"), std::string::npos);
  EXPECT_EQ(trace().find("not shown"), std::string::npos);
  EXPECT_EQ(peer.readExactly(secret.size() + plain.size()), secret + plain);
}

// ---- Whole verbs through the raw verb peer ---------------------------------------------

TEST_F(TcpMethodTest, VerbsArriveWholeWithTheirHeadersAsWritten) {
  RawPeer peer;
  Comm_p* comm = connected(peer);
  verb_test::Bytes signOff = verb_test::hex("00 04 14 A5");
  verb_test::Bytes body(20000, '\x5A');
  verb_test::Bytes extended = verb_test::extendedVerb(0x21000, body);
  ASSERT_EQ(extended.substr(0, 12), verb_test::hex("00 00 08 A5 00 02 10 00 00 00 4E 2C"));
  ASSERT_EQ(commWrite(comm, reinterpret_cast<uint8_t*>(signOff.data()), 4), 0);
  // Longer than 16,384: the buffered 4 bytes go first, then the verb directly.
  ASSERT_EQ(commWrite(comm, reinterpret_cast<uint8_t*>(extended.data()),
                      static_cast<uint32_t>(extended.size())),
            0);
  EXPECT_EQ(peer.readVerb(), signOff);
  EXPECT_EQ(peer.readVerb(), extended);

  verb_test::Bytes reply = verb_test::shortVerb(0x15, verb_test::hex("01 02 03"));
  ASSERT_EQ(reply, verb_test::hex("00 07 15 A5 01 02 03"));
  ASSERT_TRUE(peer.sendBytes(reply));
  uint8_t got[7] = {};
  ASSERT_EQ(commRead(comm, got, 7), 0);
  EXPECT_EQ(verb_test::Bytes(reinterpret_cast<char*>(got), 7), reply);

  ASSERT_EQ(commClose(comm), 0);
  EXPECT_TRUE(peer.clientClosed());
}

// ---- Socket options ---------------------------------------------------------------------

long procValue(const char* path) {
  FILE* f = fopen(path, "r");
  long value = -1;
  if (f != nullptr) {
    if (fscanf(f, "%ld", &value) != 1) value = -1;
    fclose(f);
  }
  return value;
}

TEST_F(TcpMethodTest, WindowSizeMessageOnlyWhenTheSystemGrantsLess) {
  long cap = std::max(procValue("/proc/sys/net/core/rmem_max"),
                      procValue("/proc/sys/net/core/wmem_max"));
  ASSERT_GT(cap, 0);
  struct Case {
    int32_t window;
    int messages;
  };
  // Linux keeps (and reports) twice the request up to the cap: a request at
  // half the cap is granted whole, one at four times the cap is not.
  const Case cases[] = {{static_cast<int32_t>(std::min<long>(cap / 2, 65536)), 0},
                        {static_cast<int32_t>(std::min<long>(cap * 4, INT32_MAX / 2)), 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    trace_test::consoleText().clear();
    RawPeer peer;
    peer.listenNow();
    Comm_p* comm = newComm(1, "127.0.0.1", peer.port());
    comm->commInfo.tcp.windowSize = c.window;
    comm->commInfo.tcp.noDelay = 1;
    TR_CONFIG = 1;
    ASSERT_EQ(commOpen(comm), 0);
    TR_CONFIG = 0;
    EXPECT_EQ(countOf(trace(), "window size of " + std::to_string(c.window / 1024) + " KB"),
              c.messages)
        << trace();
    int on = 0;
    socklen_t length = sizeof on;
    getsockopt(comm->ipv4Socket, IPPROTO_TCP, TCP_NODELAY, &on, &length);
    EXPECT_EQ(on, 1);
    on = 0;
    getsockopt(comm->ipv4Socket, SOL_SOCKET, SO_KEEPALIVE, &on, &length);
    EXPECT_EQ(on, 1);
    commClose(comm);
  }
}

// ---- The quit prompt of the accept wait -------------------------------------------------

// The keys the stubbed terminal gives: the first for the key check, the
// second for the prompt's answer; once both are used no key is waiting.
std::atomic<int> keyStep{0};
char stubKeys[2] = {0, 0};
int stubKeyhit(char* key) {
  if (keyStep.load() != 0) return 0;
  keyStep = 1;
  *key = stubKeys[0];
  return 1;
}
char stubGetkey() {
  keyStep = 2;
  return stubKeys[1];
}

TEST_F(TcpMethodTest, QTwiceEndsTheAcceptWaitAndAnyOtherAnswerGoesOn) {
  struct Case {
    char first;
    char second;
    int rc;
    bool listenerOpen;
  };
  const Case cases[] = {{'q', 'Q', 101, false}, {'Q', 'x', -51, true}, {'a', 'q', -51, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.first) + c.second);
    Comm_p* listener = newComm(1);
    listener->commInfo.tcp.clientPort = 0;
    ASSERT_EQ(commInitInbound(listener, 0), 0);
    stubKeys[0] = c.first;
    stubKeys[1] = c.second;
    keyStep = 0;
    comm::tcpKeyhit = stubKeyhit;
    comm::tcpGetkey = stubGetkey;
    Comm_p* inbound = newComm(1);
    ::testing::internal::CaptureStdout();
    int rc = commAcceptInbound(listener, &inbound, 1, 2, 0);
    std::string shown = ::testing::internal::GetCapturedStdout();
    comm::tcpKeyhit = psKeyhit;
    comm::tcpGetkey = psGetkey;
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(listener->ipv4Socket >= 0, c.listenerOpen);
    bool prompted = c.first == 'q' || c.first == 'Q';
    EXPECT_EQ(keyStep.load(), prompted ? 2 : 1);
    EXPECT_EQ(countOf(shown, "VLM11350W Press Q again to stop"), prompted ? 1 : 0) << shown;
    EXPECT_EQ(countOf(shown, "The wait for a connection goes on."), prompted && c.rc != 101 ? 1 : 0) << shown;
    commTerminateInbound(listener);
  }
}

// ---- Receiving ahead ---------------------------------------------------------------

// Bytes of a pattern that shows a byte out of place or one left out.
std::string patterned(size_t n, unsigned seed) {
  std::string data(n, '\0');
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>(i * 31 + i / 509 + seed);
  return data;
}

// Reads of many sizes (verb headers, small verbs, data verbs longer than
// the ring's room) over a stream several times the ring: every byte comes
// in order, the ones the read-ahead buffer held at the start first; the
// output waiting in the send buffer leaves before the reads that follow.
TEST_F(TcpMethodTest, BytesReceivedAheadComeWholeAndInOrderAcrossTheRing) {
  RawPeer peer;
  Comm_p* comm = connected(peer);
  const std::string head = "head-of-the-stream";
  peer.sendAll(head);
  uint8_t four[4];
  // A short read fills the read-ahead buffer with the rest of the head.
  ASSERT_EQ(commRead(comm, four, 4), 0);
  ASSERT_EQ(TcpRecvAheadStart(comm), 0);
  ASSERT_NE(comm->tcp.recvAhead, nullptr);
  const std::string body = patterned(3 * comm::kTcpRecvAheadRing + 12345, 5);
  std::thread sender([&] {
    for (size_t at = 0; at < body.size(); at += 70001) {
      peer.sendAll(body.substr(at, 70001));
      if (at % 7 == 0) std::this_thread::sleep_for(1ms);
    }
  });
  std::string got(head.size() - 4, ' ');
  ASSERT_EQ(commRead(comm, reinterpret_cast<uint8_t*>(got.data()), static_cast<uint32_t>(got.size())), 0);
  EXPECT_EQ(got, head.substr(4));
  const uint32_t sizes[] = {4, 8, 1, 32768, 12, 1048576, 3, 65535, 65536, 200000};
  std::string all;
  std::vector<uint8_t> buffer(1048576);
  for (size_t i = 0; all.size() < body.size(); ++i) {
    uint32_t n = std::min<uint32_t>(sizes[i % std::size(sizes)],
                                    static_cast<uint32_t>(body.size() - all.size()));
    ASSERT_EQ(commRead(comm, buffer.data(), n), 0) << "at " << all.size();
    all.append(reinterpret_cast<char*>(buffer.data()), n);
  }
  sender.join();
  EXPECT_TRUE(all == body) << "the stream differs from byte "
                           << std::mismatch(all.begin(), all.end(), body.begin()).first - all.begin();
  ASSERT_EQ(commWrite(comm, reinterpret_cast<uint8_t*>(const_cast<char*>("ping")), 4), 0);
  std::thread answer([&] {
    if (peer.readExactly(4) == "ping") peer.sendAll("pong");
  });
  ASSERT_EQ(commRead(comm, four, 4), 0);
  answer.join();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(four), 4), "pong");
}

// A stop leaves the bytes the thread received for the next reads, which
// then go on from the socket; a start again picks up where they are.
TEST_F(TcpMethodTest, AStopKeepsWhatWasReceivedAheadForTheNextReads) {
  RawPeer peer;
  Comm_p* comm = connected(peer);
  const std::string first = patterned(300000, 1), second = patterned(100000, 2);
  std::thread sender([&] { peer.sendAll(first); });
  ASSERT_EQ(TcpRecvAheadStart(comm), 0);
  std::string got(first.size() + second.size(), ' ');
  uint8_t* at = reinterpret_cast<uint8_t*>(got.data());
  ASSERT_EQ(commRead(comm, at, 1000), 0);
  sender.join();
  TcpRecvAheadStop(comm);
  peer.sendAll(second);
  ASSERT_EQ(commRead(comm, at + 1000, 150000), 0);
  ASSERT_EQ(TcpRecvAheadStart(comm), 0);
  ASSERT_EQ(commRead(comm, at + 151000, static_cast<uint32_t>(got.size() - 151000)), 0);
  EXPECT_TRUE(got == first + second);
  TcpRecvAheadStop(comm);
  // Gone once a read finds it stopped and empty.
  EXPECT_NE(comm->tcp.recvAhead, nullptr);
  uint8_t one;
  std::thread late([&] { peer.sendAll("z"); });
  ASSERT_EQ(commRead(comm, &one, 1), 0);
  late.join();
  EXPECT_EQ(one, 'z');
  EXPECT_EQ(comm->tcp.recvAhead, nullptr);
}

// The peer's close and a receive's failure reach the reader once it has
// read every byte before them, with the same codes, error and message
// (VLM1005E, once) as a receive of its own.
TEST_F(TcpMethodTest, ThePeersCloseReachesAReaderAheadAfterItsLastByte) {
  RawPeer peer;
  Comm_p* comm = connected(peer);
  ASSERT_EQ(TcpRecvAheadStart(comm), 0);
  peer.sendAll("abcdef");
  peer.closeConnection();
  TR_COMM = 1;
  uint8_t buffer[8];
  ASSERT_EQ(commRead(comm, buffer, 4), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "abcd");
  int rc = 7;
  EXPECT_EQ(commReadAvailable(comm, buffer, sizeof buffer, &rc), 2);
  EXPECT_EQ(commReadAvailable(comm, buffer, sizeof buffer, &rc), 0);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(comm->lastError, ECONNRESET);
  EXPECT_EQ(commRead(comm, buffer, 1), -50);
  TR_COMM = 0;
  EXPECT_EQ(countOf(trace(), "VLM1005E"), 2);
}

// An abort from another thread ends a read that waits on the thread with
// -58 and leaves the close to the owner; the owner's close ends the thread
// before the descriptor goes.
TEST_F(TcpMethodTest, AnAbortEndsAReadWaitingOnTheBytesAheadAndTheCloseEndsTheThread) {
  RawPeer peer;
  Comm_p* comm = connected(peer);
  int fd = comm->ipv4Socket;
  ASSERT_EQ(TcpRecvAheadStart(comm), 0);
  std::atomic<bool> readEnded{false};
  std::thread aborter([&] {
    std::this_thread::sleep_for(200ms);
    commAbort(comm);
    auto end = std::chrono::steady_clock::now() + 10s;
    while (!readEnded && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    if (!readEnded) peer.closeConnection();
  });
  uint8_t buffer[64];
  int rc = commRead(comm, buffer, sizeof buffer);
  readEnded = true;
  aborter.join();
  EXPECT_EQ(rc, -58);
  EXPECT_TRUE(descriptorOpen(fd));
  EXPECT_EQ(commClose(comm), 0);
  EXPECT_EQ(comm->tcp.recvAhead, nullptr);
  EXPECT_FALSE(descriptorOpen(fd));

  // A close while the thread waits on a quiet peer ends it at once.
  RawPeer quiet;
  Comm_p* other = connected(quiet);
  ASSERT_EQ(TcpRecvAheadStart(other), 0);
  EXPECT_EQ(commClose(other), 0);
  EXPECT_EQ(other->tcp.recvAhead, nullptr);
  EXPECT_EQ(other->ipv4Socket, -1);
}

}  // namespace
