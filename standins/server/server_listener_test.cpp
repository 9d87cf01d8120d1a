// The listening socket: which addresses it takes, that it binds exactly the
// one given, and that an accept ends when the listener is terminated.
#include "standins/server/server_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "common/comm/comm_object.h"
#include "common/comm/tcp_method.h"
#include "common/core/memory_pool.h"
#include "common/platform/threads.h"

namespace {

// Each refused text breaks one rule of the parser: port range, missing or empty port, sign, bare
// IPv6, IPv4 in brackets, host name, unclosed bracket.
TEST(ListenAddressTest, NumericAddressesAndPortsOnly) {
  const struct {
    const char* text;
    bool ok;
    int family;
    const char* host;
    int port;
  } cases[] = {
      {"127.0.0.1:0", true, AF_INET, "127.0.0.1", 0},
      {"[::1]:1500", true, AF_INET6, "::1", 1500},
      {"0.0.0.0:65535", true, AF_INET, "0.0.0.0", 65535},
      {"127.0.0.1:65536", false, 0, "", 0},
      {"127.0.0.1", false, 0, "", 0},
      {"127.0.0.1:", false, 0, "", 0},
      {"127.0.0.1:-1", false, 0, "", 0},
      {"::1:0", false, 0, "", 0},
      {"[127.0.0.1]:0", false, 0, "", 0},
      {"localhost:0", false, 0, "", 0},
      {"[::1:0", false, 0, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    server::ListenAddress address;
    ASSERT_EQ(server::parseListenAddress(c.text, &address), c.ok);
    // A refused text leaves the address at its defaults, so its parts are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(address.family, c.family);
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
  }
}

// Returns a connected blocking socket that the caller closes, or -1 when the connect fails.
int connectTo(int family, const char* host, uint16_t port) {
  int sock = socket(family, SOCK_STREAM, 0);
  sockaddr_storage storage = {};
  socklen_t length;
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    inet_pton(AF_INET6, host, &a->sin6_addr);
    a->sin6_port = htons(port);
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    inet_pton(AF_INET, host, &a->sin_addr);
    a->sin_port = htons(port);
    length = sizeof *a;
  }
  if (connect(sock, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    close(sock);
    return -1;
  }
  return sock;
}

// Sets the thread mode and the communication mutexes up before each test, ahead of any listener
// being opened.
class ServerListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psSetThreadMode(1);
    commMutexInit();
  }
};

TEST_F(ServerListenerTest, PortZeroBindsTheGivenAddressOnlyAndAcceptsOverTheTcpMethod) {
  server::ListenAddress address;
  ASSERT_TRUE(server::parseListenAddress("127.0.0.1:0", &address));
  server::ServerListener listener;
  std::string error;
  ASSERT_EQ(listener.open(address, &error), 0) << error;
  ASSERT_NE(listener.port(), 0);
  // The kernel completes this connect from the listen backlog, so it returns before acceptOne() is
  // called and one thread is enough for both ends.
  int client = connectTo(AF_INET, "127.0.0.1", listener.port());
  ASSERT_GE(client, 0);
  Comm_p* connection = nullptr;
  int pool = 0;
  ASSERT_EQ(listener.acceptOne(&connection, &pool), 0);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->largeBufferFlag, 1);
  // The connection reads through the TCP/IP method.
  ASSERT_EQ(send(client, "ABCD", 4, 0), 4);
  uint8_t bytes[4] = {};
  EXPECT_EQ(connection->commRead(connection, bytes, 4), 0);
  EXPECT_EQ(memcmp(bytes, "ABCD", 4), 0);
  // Close comes before the pool is destroyed, because the connection object lives in that pool.
  connection->commClose(connection);
  vltpDestroy(pool, __FILE__, __LINE__);
  close(client);
}

TEST_F(ServerListenerTest, TerminateEndsAWaitingAcceptWith121) {
  server::ListenAddress address;
  ASSERT_TRUE(server::parseListenAddress("127.0.0.1:0", &address));
  server::ServerListener listener;
  std::string error;
  ASSERT_EQ(listener.open(address, &error), 0) << error;
  // Starts at a value that differs from both success and the expected code, so an accept that
  // never stored its result would show.
  int rc = -1;
  std::thread waiter([&] {
    Comm_p* connection = nullptr;
    int pool = 0;
    rc = listener.acceptOne(&connection, &pool);
  });
  // Gives the waiter time to enter its accept, so that terminate() meets a call already waiting
  // and not one yet to start.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  listener.terminate();
  // The join also makes the waiter's write to rc visible here.
  waiter.join();  // the accept polls the ended flag every poll delay
  EXPECT_EQ(rc, kTcpRcListenerEnded);
  // A second accept on the same listener checks that the ended state lasts and is not used up by
  // the first caller.
  Comm_p* connection = nullptr;
  int pool = 0;
  EXPECT_EQ(listener.acceptOne(&connection, &pool), kTcpRcListenerEnded);
}

TEST_F(ServerListenerTest, ATakenPortIsAnErrorWithItsReason) {
  server::ListenAddress address;
  ASSERT_TRUE(server::parseListenAddress("127.0.0.1:0", &address));
  server::ServerListener first;
  std::string error;
  ASSERT_EQ(first.open(address, &error), 0) << error;
  // Takes the port the system gave the first listener, which is still open, so the clash is
  // certain without a fixed port number.
  address.port = first.port();
  server::ServerListener second;
  // SO_REUSEADDR, which open() sets, does not let two sockets listen on the same address and port
  // at once.
  EXPECT_EQ(second.open(address, &error), EADDRINUSE);
  EXPECT_NE(error.find("cannot listen on 127.0.0.1 port"), std::string::npos) << error;
}

}  // namespace
