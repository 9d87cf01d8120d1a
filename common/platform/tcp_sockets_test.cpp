/*
 * Runs the socket layer against real loopback connections and checks results, errno and the state
 * left in Comm_p. The readiness tests set the flags and descriptors of a Comm_p by hand, while the
 * wrapper tests carry one whole conversation, from listen to close, over each address family. The
 * rest covers set-up, host look-up and error texts. TEST_POLL_TIMEOUT, optionsP and the private
 * TCP record are shared by the whole process, so a test that switches the flag on or redirects
 * optionsP must undo it before it ends.
 */
#include "common/platform/tcp_sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "common/comm/comm_object.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"

namespace {

// ---- Readiness wait -------------------------------------------------------------

TEST(SocketPollTimeoutTest, SecondsAndMillisecondsFormTheTimeOutAndWaitingForeverHasNone) {
  struct Row {
    unsigned seconds;
    unsigned milliseconds;
    int forever;
    int flagSeconds;  // POLLTIMEOUT, -1 for not set
    int expected;
  };
  // The first row gives 2 x 1000 + 1500 mod 1000 = 2500. The last two show when the flag counts:
  // with waiting forever its 4 seconds replace the 500 ms and give 4000, while a limited wait of 1
  // s 250 ms ignores it and stays 1250.
  const Row rows[] = {
      {2, 1500, 0, -1, 2500},  // milliseconds are taken modulo 1000
      {0, 500, 0, -1, 500},   {0, 0, 0, -1, 0},     {3, 0, 1, -1, -1},
      {0, 500, 1, 4, 4000},   {1, 250, 0, 4, 1250},
  };
  for (const Row& row : rows) {
    TEST_POLL_TIMEOUT.on = row.flagSeconds >= 0 ? 1 : 0;
    // The -1 marker must not be cast, since as a uint32_t it would become 4294967295.
    TEST_POLL_TIMEOUT.value = row.flagSeconds >= 0 ? static_cast<uint32_t>(row.flagSeconds) : 0;
    EXPECT_EQ(platform::socketPollTimeoutMs(row.seconds, row.milliseconds, row.forever),
              row.expected)
        << row.seconds << " s " << row.milliseconds << " ms forever " << row.forever;
  }
  // Left on, the flag would put a limit on the wait-forever calls of later tests.
  TEST_POLL_TIMEOUT.on = 0;
}

// The fixture owns the descriptors in fds and comm only borrows them. A test that closes one
// itself must set its slot to -1, or TearDown would close that number a second time.
class ReadyTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  // A connected loopback pair over IPv4: [0] the client, [1] the accepted end.
  void connectedPair() {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still 0 here, so the system picks a free one. getsockname then writes it back
    // into address, which the client uses to connect.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    fds[0] = socket(AF_INET, SOCK_STREAM, 0);
    // The system completes the handshake into the listener's backlog, so a blocking connect
    // returns before accept is called and one thread is enough.
    ASSERT_EQ(connect(fds[0], reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fds[1] = accept(listener, nullptr, nullptr);
    ASSERT_GE(fds[1], 0);
    close(listener);
  }
  int fds[2] = {-1, -1};
  Comm_p comm;
};

TEST_F(ReadyTest, UndefinedDirectionIsRefusedWithEinvalWithoutLookingAtTheSocket) {
  connectedPair();
  comm.ipv4InUse = 1;
  comm.ipv4Socket = fds[0];  // ready for sending
  errno = 0;
  // The value 3 is sending and receiving combined, which is not accepted as a direction. The last
  // call of the test finds the same socket ready, so the refusal comes from the direction alone.
  EXPECT_EQ(psIsSocketReady(&comm, static_cast<sessFeedbackState_t>(3), 1, 0, 0), 0);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(psIsSocketReady(&comm, kSessFeedbackSending, 1, 0, 0), 1);
}

TEST_F(ReadyTest, WatchedSocketOfMinusOneIsRefusedWithEbadf) {
  comm.ipv4InUse = 1;
  comm.ipv4Socket = -1;
  errno = 0;
  // poll skips a negative descriptor and would merely time out, so EBADF shows that the descriptor
  // is checked separately.
  EXPECT_EQ(psIsSocketReady(&comm, kSessFeedbackReceiving, 0, 10, 0), 0);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(ReadyTest, Ipv4SocketIsWatchedWhenBothFlagsAreSet) {
  connectedPair();
  comm.ipv4InUse = 1;
  comm.ipv6InUse = 1;
  comm.ipv4Socket = fds[0];
  comm.ipv6Socket = -1;
  EXPECT_EQ(psIsSocketReady(&comm, kSessFeedbackSending, 1, 0, 0), 1);
  // The reverse case: a usable IPv6 socket does not stand in for an IPv4 socket of -1 while the
  // IPv4 flag is set.
  comm.ipv4Socket = -1;
  comm.ipv6Socket = fds[0];
  errno = 0;
  EXPECT_EQ(psIsSocketReady(&comm, kSessFeedbackSending, 1, 0, 0), 0);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(ReadyTest, NothingToReceiveWithinTheTimeOutIsNotReady) {
  connectedPair();
  comm.ipv4InUse = 1;
  comm.ipv4Socket = fds[0];
  EXPECT_EQ(psIsSocketReady(&comm, kSessFeedbackReceiving, 0, 50, 0), 0);
  ASSERT_EQ(send(fds[1], "x", 1, 0), 1);
  // The 5 seconds are only an upper limit; the wait ends as soon as the byte arrives.
  EXPECT_EQ(psIsSocketReady(&comm, kSessFeedbackReceiving, 5, 0, 0), 1);
}

TEST_F(ReadyTest, PeerClosingIsReadyForReceivingAndTheReceiveSeesTheEndOfTheStream) {
  connectedPair();
  comm.ipv4InUse = 1;
  comm.ipv4Socket = fds[0];
  close(fds[1]);
  fds[1] = -1;
  // An orderly close by the peer counts as readable, so even a wait without a limit returns. The
  // receive then yields 0, the end of the stream.
  EXPECT_EQ(psIsSocketReady(&comm, kSessFeedbackReceiving, 5, 0, 1), 1);
  char byte;
  EXPECT_EQ(psTcpRecv(&comm, &byte, 1, 0), 0);
}

TEST_F(ReadyTest, HangUpWithoutDataIsNotReady) {
  // The read end of a pipe whose writer has gone reports POLLHUP alone.
  ASSERT_EQ(pipe(fds), 0);
  close(fds[1]);
  fds[1] = -1;
  // poll takes any descriptor, so the pipe end can be watched in the place of an IPv4 socket.
  comm.ipv4InUse = 1;
  comm.ipv4Socket = fds[0];
  EXPECT_EQ(psIsSocketReady(&comm, kSessFeedbackReceiving, 5, 0, 0), 0);
}

TEST_F(ReadyTest, TestFlagEndsAWaitForeverAfterItsTimeOut) {
  connectedPair();
  comm.ipv4InUse = 1;
  comm.ipv4Socket = fds[0];
  TEST_POLL_TIMEOUT.on = 1;
  TEST_POLL_TIMEOUT.value = 1;
  // Nothing is ever sent, so only the flag's 1 second (1000 ms) ends this wait.
  EXPECT_EQ(psIsSocketReady(&comm, kSessFeedbackReceiving, 0, 0, 1), 0);
  TEST_POLL_TIMEOUT.on = 0;
}

// ---- Wrappers on both families ---------------------------------------------------------

struct Family {
  const char* name;
  int domain;
};

// GoogleTest finds this by argument type and prints the name in place of the raw bytes of the
// struct.
void PrintTo(const Family& f, std::ostream* os) { *os << f.name; }

// Runs once per Family. Each Comm_p owns the descriptor stored in it, and TearDown closes it
// through the wrapper unless both fields are -1.
class WrapperTest : public ::testing::TestWithParam<Family> {
 protected:
  void TearDown() override {
    for (Comm_p* c : {&server, &client, &accepted}) {
      if (c->ipv4Socket >= 0 || c->ipv6Socket >= 0) psTcpClosesocket(c);
    }
  }
  // Stores the descriptor and sets the flag of the tested family only, which is what makes the
  // wrappers choose that socket. psTcpSocket and psTcpAccept just return a descriptor, so this
  // must follow them.
  void use(Comm_p& c, int sock) {
    if (GetParam().domain == AF_INET6) {
      c.ipv6InUse = 1;
      c.ipv6Socket = sock;
    } else {
      c.ipv4InUse = 1;
      c.ipv4Socket = sock;
    }
    psLoadSocketFunctions(&c);
  }
  Comm_p server;
  Comm_p client;
  Comm_p accepted;
};

TEST_P(WrapperTest, ListenConnectAcceptExchangeAndCloseOnTheChosenSocket) {
  const bool v6 = GetParam().domain == AF_INET6;
  int listener = psTcpSocket(&server, GetParam().domain, SOCK_STREAM, 0);
  // A machine without IPv6 skips the test, but a failing IPv4 socket is an error.
  if (listener < 0 && v6) GTEST_SKIP() << "no IPv6 on this machine";
  ASSERT_GE(listener, 0);
  use(server, listener);

  sockaddr_in any4 = {};
  any4.sin_family = AF_INET;
  any4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_storage any6 = {};
  sockaddr_in6* six = reinterpret_cast<sockaddr_in6*>(&any6);
  six->sin6_family = AF_INET6;
  six->sin6_addr = in6addr_loopback;
  // Addresses of both families are passed each time and the flags decide which is used. Both ports
  // are 0, so the system chooses one.
  int bound = psTcpBind(&server, &any4, sizeof any4, &any6, sizeof(sockaddr_in6));
  if (bound != 0 && v6) GTEST_SKIP() << "::1 cannot be bound here";
  ASSERT_EQ(bound, 0);
  ASSERT_EQ(psTcpListen(&server, 4), 0);

  sockaddr_in name4 = {};
  sockaddr_storage name6 = {};
  // The length goes in as 0 on purpose: the wrapper has to supply the buffer size itself. Were the
  // 0 passed on, no address bytes would be stored and the port would read as 0.
  socklen_t length = 0;
  ASSERT_EQ(psTcpGetsockname(&server, &name4, &length, &name6), 0);
  uint16_t port =
      v6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&name6)->sin6_port) : ntohs(name4.sin_port);
  EXPECT_NE(port, 0);
  EXPECT_EQ(length, v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));

  use(client, psTcpSocket(&client, GetParam().domain, SOCK_STREAM, 0));
  sockaddr_in to4 = any4;
  to4.sin_port = htons(port);
  sockaddr_in6 to6 = *six;
  to6.sin6_port = htons(port);
  ASSERT_EQ(psTcpConnect(&client, &to4, sizeof to4, &to6, sizeof to6), 0);
  EXPECT_EQ(client.lastError, 0);

  sockaddr_in from4 = {};
  socklen_t from4Length = sizeof from4;
  sockaddr_in6 from6 = {};
  socklen_t from6Length = sizeof from6;
  int sock = psTcpAccept(&server, nullptr, &from4, &from4Length, &from6, &from6Length);
  ASSERT_GE(sock, 0);
  use(accepted, sock);

  int on = 1;
  ASSERT_EQ(psTcpSetsockopt(&client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on), 0);
  int got = 0;
  socklen_t gotLength = sizeof got;
  ASSERT_EQ(psTcpGetsockopt(&client, IPPROTO_TCP, TCP_NODELAY, &got, &gotLength), 0);
  // Any non-zero value means the option is on, so the test does not insist on 1.
  EXPECT_NE(got, 0);

  ASSERT_EQ(psTcpSend(&client, "hello", 5, 0), 5);
  char buffer[8] = {};
  ASSERT_EQ(psIsSocketReady(&accepted, kSessFeedbackReceiving, 5, 0, 0), 1);
  // Five bytes arrive in a zeroed buffer of eight, so the text stays terminated for the
  // comparison.
  ASSERT_EQ(psTcpRecv(&accepted, buffer, sizeof buffer, 0), 5);
  EXPECT_STREQ(buffer, "hello");

  sockaddr_in peer4 = {};
  sockaddr_storage peer6 = {};
  // Sized for the larger of the two address types, as one length serves both.
  socklen_t peerLength = sizeof peer6;
  ASSERT_EQ(psTcpGetpeername(&accepted, &peer4, &peerLength, &peer6), 0);
  if (v6)
    EXPECT_EQ(reinterpret_cast<sockaddr_in6*>(&peer6)->sin6_family, AF_INET6);
  else
    EXPECT_EQ(peer4.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

  int available = -1;
  // The five bytes have been read, so 0 are left; the starting -1 proves that the call wrote the
  // result.
  ASSERT_EQ(psTcpIoctl(&accepted, FIONREAD, &available, 0), 0);
  EXPECT_EQ(available, 0);

  EXPECT_EQ(psTcpSetNonBlocking(&client), 0);
  EXPECT_NE(fcntl(v6 ? client.ipv6Socket : client.ipv4Socket, F_GETFL) & O_NONBLOCK, 0);

  EXPECT_EQ(psTcpClosesocket(&accepted), 0);
  // Keeps TearDown from closing the descriptor again.
  accepted.ipv4Socket = accepted.ipv6Socket = -1;
  // The client no longer blocks, so a receive made before the close arrives would fail with -1.
  // Waiting first makes the 0 certain.
  EXPECT_EQ(psIsSocketReady(&client, kSessFeedbackReceiving, 5, 0, 0), 1);
  EXPECT_EQ(psTcpRecv(&client, buffer, sizeof buffer, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Families, WrapperTest,
                         ::testing::Values(Family{"IPv4", AF_INET}, Family{"IPv6", AF_INET6}),
                         [](const ::testing::TestParamInfo<Family>& info) {
                           // The name becomes part of the test's name, so it may hold only
                           // letters, digits and underscores.
                           return std::string(info.param.name);
                         });

TEST(WrapperErrorTest, RefusedConnectionKeepsItsErrnoAsTheLastError) {
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  close(probe);  // nobody listens on that port now

  Comm_p comm;
  comm.ipv4InUse = 1;
  comm.ipv4Socket = socket(AF_INET, SOCK_STREAM, 0);
  // The IPv6 address may be null here because only the IPv4 flag is set.
  EXPECT_EQ(psTcpConnect(&comm, &address, sizeof address, nullptr, 0), -1);
  EXPECT_EQ(comm.lastError, ECONNREFUSED);
  EXPECT_EQ(psTcpGetLastError(&comm), ECONNREFUSED);
  // Changing errno by hand separates the two calls: psGetTcpErrno replaces the stored ECONNREFUSED
  // with EPIPE, and psTcpGetLastError then reports the stored value.
  errno = EPIPE;
  EXPECT_EQ(psGetTcpErrno(&comm), EPIPE);
  EXPECT_EQ(psTcpGetLastError(&comm), EPIPE);
  psTcpClosesocket(&comm);
}

TEST(WrapperErrorTest, SocketOptionThatCannotBeSetReportsMinusOne) {
  Comm_p comm;
  comm.ipv4InUse = 1;
  comm.ipv4Socket = socket(AF_INET, SOCK_STREAM, 0);
  int value = 1;
  EXPECT_EQ(psTcpSetsockopt(&comm, SOL_SOCKET, 0x7FFF, &value, sizeof value), -1);
  psTcpClosesocket(&comm);
}

// ---- Set-up, look-up, texts ------------------------------------------------------------

TEST(TcpSetUpTest, FirstInitRecordsThePrivateRecordAndEndClearsOnlyItsSecondWord) {
  tcpGlobalData_t global = {7, nullptr};
  tcpPrivGlobalData = {11, 12};
  EXPECT_EQ(psTcpInit(&global, 1), 0);
  // Only the first psTcpInit of the process fills priv. If another test has already made that
  // call, priv stays null and these checks do not apply.
  if (global.priv != nullptr) {  // the first call of this process
    EXPECT_EQ(global.priv, &tcpPrivGlobalData);
    EXPECT_EQ(tcpPrivGlobalData.word0, 0u);
  }
  EXPECT_EQ(tcpInitDone, 1);
  tcpPrivGlobalData.word1 = 5;
  EXPECT_EQ(psTcpEnd(&global), 0);
  EXPECT_EQ(tcpPrivGlobalData.word1, 0u);
  EXPECT_EQ(tcpInitDone, 1);
}

TEST(TcpSetUpTest, LoadingTheSocketCallsFillsTheTableButTheSpareSlot) {
  Comm_p comm;
  EXPECT_EQ(psLoadSocketFunctions(&comm), 0);
  EXPECT_EQ(comm.socketCallsLoaded, 1);
  const TcpSocketCalls& c = comm.socketCalls;
  EXPECT_NE(c.accept, nullptr);
  EXPECT_NE(c.pshtons, nullptr);
  // On a little-endian machine both sides give 0x3412.
  EXPECT_EQ(c.pshtons(0x1234), htons(0x1234));
  EXPECT_EQ(c.psTcpConnect, psTcpConnect);
  EXPECT_EQ(c.psTcpGethostbyname, psTcpGethostbyname);
  EXPECT_EQ(c.psTcpSocket, psTcpSocket);
  EXPECT_EQ(c.psTcpSetSockOptV6ONLY, psTcpSetSockOptV6ONLY);
  EXPECT_NE(c.gethostbyname, nullptr);
  EXPECT_EQ(c.spare, nullptr);
  EXPECT_EQ(psTcpSetSockOptV6ONLY(&comm), 0);
}

TEST(TcpSetUpTest, NonBlockingSocketsFollowTheForceFlagAndTheProgramType) {
  clientOptions* saved = optionsP;
  clientOptions options;
  // Points the global at a local object, so it has to be restored before this function returns;
  // EXPECT, unlike ASSERT, lets the test run on to that line.
  optionsP = &options;
  struct Row {
    int type;
    int force;
    int expected;
  };
  // Types 2 and 3 turn the mode on by themselves, types 0 and 4 do not, and force overrides the
  // type.
  const Row rows[] = {{0, 0, 0}, {2, 0, 1}, {3, 0, 1}, {4, 0, 0}, {0, 1, 1}};
  for (const Row& row : rows) {
    options.clientType = row.type;
    EXPECT_EQ(psUseNonBlockingSockets(row.force), row.expected) << "type " << row.type;
  }
  // Without options there is no program type to go by, so only force counts.
  optionsP = nullptr;
  EXPECT_EQ(psUseNonBlockingSockets(0), 0);
  EXPECT_EQ(psUseNonBlockingSockets(1), 1);
  optionsP = saved;
}

TEST(TcpSetUpTest, NonBlockingWithoutAnySocketInUseDoesNothing) {
  Comm_p comm;
  EXPECT_EQ(psTcpSetNonBlocking(&comm), 0);
}

TEST(HostLookupTest, LocalhostResolvesToTheLoopbackAddress) {
  Comm_p comm;
  // The nines mark the buffer, so that a written result can be told from an untouched one.
  uint8_t address[4] = {9, 9, 9, 9};
  ASSERT_EQ(psTcpGethostbyname(&comm, "localhost", address), 0);
  const uint8_t loopback[4] = {127, 0, 0, 1};
  EXPECT_EQ(memcmp(address, loopback, 4), 0);
}

TEST(HostLookupTest, NameTheResolverRejectsGivesMinusOneAndLeavesTheResultAlone) {
  Comm_p comm;
  // A label of more than 63 characters is refused before any query is sent.
  std::string name(70, 'x');
  // The first label has 70 characters, over the limit of 63.
  name += ".invalid";
  uint8_t address[4] = {9, 9, 9, 9};
  EXPECT_EQ(psTcpGethostbyname(&comm, name.c_str(), address), -1);
  const uint8_t untouched[4] = {9, 9, 9, 9};
  EXPECT_EQ(memcmp(address, untouched, 4), 0);
  EXPECT_EQ(psTcpGethostbyname(&comm, nullptr, address), -1);
}

TEST(ErrorTextTest, TextOfTheNumberStaysUntilTheNextCall) {
  OSStringError error;
  const char* first = error.psGetErrorTranslation(ECONNREFUSED);
  ASSERT_NE(first, nullptr);
  // Compared before the second call, which ends the life of this text.
  EXPECT_STREQ(first, strerror(ECONNREFUSED));
  const char* second = error.psGetErrorTranslation(ENOENT);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second, strerror(ENOENT));
}

}  // namespace
