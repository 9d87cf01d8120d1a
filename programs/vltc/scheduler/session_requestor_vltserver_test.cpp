// The persistent session requestor against vltserver run as a child: the
// server's prompt is answered by a sign-on over its connection, the main
// session is pinged once a second, a ping for another node is refused and
// waited past, and the requestor goes while its monitor runs.
#include "programs/vltc/scheduler/session_requestor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/comm/session.h"
#include "common/comm/verb_peer_test_support.h"
#include "standins/server/serve_test_support.h"

namespace {

using serve_test::ServeCase;
using serve_test::ServerProcess;

class RequestorAgainstVltserver : public ServeCase {
 protected:
  void SetUp() override {
    ServeCase::SetUp();
    if (HasFatalFailure()) return;
    registerNode("ALPHA", "Secret1");
    options.commMethod = kCommMethodTcpIp;
    options.tcpClientPort = 0;
    snprintf(options.nodeName, sizeof options.nodeName, "ALPHA");
    snprintf(options.password, sizeof options.password, "Secret1");
    snprintf(options.tcpServerAddress, sizeof options.tcpServerAddress, "127.0.0.1");
    options.tcpPort = 1500;
    requestor = new DccSessionRequestor(&options, 1, 1);
    ASSERT_EQ(requestor->srInit(), 0);
    char port[1025] = {};
    ASSERT_NE(requestor->acceptorGetValue(2, port), 0);
    listenPort = port;
  }
  void TearDown() override {
    delete requestor;
    ServeCase::TearDown();
  }
  void schedule(const std::string& name, const std::string& node, const std::string& start) {
    std::string output;
    ASSERT_EQ(command({"define-schedule", name, "START=" + start, "DURATION=1", "DURUNITS=hours"}, "",
                      &output),
              0)
        << output;
    ASSERT_EQ(command({"define-association", name, node}, "", &output), 0) << output;
    ASSERT_EQ(command({"set-node-address", node, "127.0.0.1", listenPort}, "", &output), 0) << output;
  }
  DccSessionRequestor* requestor = nullptr;
  std::string listenPort;
};

TEST_F(RequestorAgainstVltserver, APromptSignsOnAndTheMainSessionIsPingedEachSecond) {
  schedule("daily", "ALPHA", "+0");
  ServerProcess server(dataDir);
  ASSERT_TRUE(server.start({}));
  DccSessionRequestor* r = requestor;
  auto wait = std::async(std::launch::async, [r] { return r->waitForServerTap(); });
  ASSERT_EQ(wait.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(wait.get(), 0);
  EXPECT_TRUE(requestor->mainSessionUpForTests());
  EXPECT_EQ(requestor->mainSessionForTests()->sessGetState(), sSignedOn);
  EXPECT_EQ(requestor->monitorStarts(), 1u);
  for (int i = 0; i < 300 && requestor->pingsAnswered() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_GE(requestor->pingsAnswered(), 2u);
  // Gone while the monitor pings: it stops first (AddressSanitizer would
  // see a ping on a freed session).
  delete requestor;
  requestor = nullptr;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  server.stop();
  std::string logged = log();
  EXPECT_NE(logged.find("prompt of ALPHA for schedule DAILY"), std::string::npos) << logged;
}

TEST_F(RequestorAgainstVltserver, APingForAnotherNodeIsRefusedAndTheWaitGoesOn) {
  registerNode("BETA", "Secret2");
  schedule("early", "BETA", "+0");
  schedule("later", "ALPHA", "+4");
  ServerProcess server(dataDir);
  ASSERT_TRUE(server.start({}));
  DccSessionRequestor* r = requestor;
  auto wait = std::async(std::launch::async, [r] { return r->waitForServerTap(); });
  ASSERT_EQ(wait.wait_for(std::chrono::seconds(40)), std::future_status::ready);
  EXPECT_EQ(wait.get(), 0);
  EXPECT_EQ(requestor->mainSessionForTests()->sessGetState(), sSignedOn);
  // The main session ends with CSEndSchedPing.
  EXPECT_EQ(requestor->closeMainSession(), 0);
  EXPECT_FALSE(requestor->mainSessionUpForTests());
  std::string logged;
  for (int i = 0; i < 100 && logged.find("CSEndSchedPing from ALPHA") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    logged = log();
  }
  EXPECT_NE(logged.find("prompt of BETA for schedule EARLY"), std::string::npos) << logged;
  EXPECT_NE(logged.find("prompt of ALPHA for schedule LATER"), std::string::npos) << logged;
  EXPECT_NE(logged.find("CSEndSchedPing from ALPHA"), std::string::npos) << logged;
}

// After a sign-on that failed in a way that is waited past, only a
// connection that breaks off ends the wait: a peer that pings and closes.
int pingAndClose(const std::string& port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(atoi(port.c_str())));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  const std::string ping = verb_test::hex("00 0D 26 A5 00 00 00 05") + "ALPHA";
  ssize_t sent = send(fd, ping.data(), ping.size(), MSG_NOSIGNAL);
  close(fd);
  return sent == static_cast<ssize_t>(ping.size()) ? 0 : -1;
}

TEST_F(RequestorAgainstVltserver, FailedSignOnsOverThePrompt) {
  struct Case {
    const char* what;
    bool expired;
    std::vector<std::string> switches;
    int endsWith;  // 0: the wait goes on; else it ends with a failure
  } cases[] = {// A server that does not authenticate is waited past.
               {"authentication off", false, {"--auth", "off"}, 0},
               // The sign-on cannot renew the password here: it ends the wait
               // with its failure, and the scheduler waits again.
               {"password expired", true, {}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.expired) {
      std::string output;
      ASSERT_EQ(command({"set-password", "ALPHA", "--expired"}, "Secret1\n", &output), 0) << output;
    }
    schedule(c.expired ? "second" : "first", "ALPHA", "+0");
    ServerProcess server(dataDir);
    ASSERT_TRUE(server.start(c.switches));
    options.tcpPort = server.port();
    DccSessionRequestor* r = requestor;
    auto wait = std::async(std::launch::async, [r] { return r->waitForServerTap(); });
    std::string logged;
    for (int i = 0; i < 300 && logged.find("CSSchedPing sent") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      logged = log();
    }
    ASSERT_NE(logged.find("CSSchedPing sent"), std::string::npos) << logged;
    if (c.endsWith != 0) {
      ASSERT_EQ(wait.wait_for(std::chrono::seconds(30)), std::future_status::ready);
      EXPECT_NE(wait.get(), 0);
    } else {
      EXPECT_EQ(wait.wait_for(std::chrono::seconds(3)), std::future_status::timeout);
      // A peer that pings and breaks off ends it.
      ASSERT_EQ(pingAndClose(listenPort), 0);
      ASSERT_EQ(wait.wait_for(std::chrono::seconds(30)), std::future_status::ready);
      EXPECT_NE(wait.get(), 0);
    }
    EXPECT_FALSE(requestor->mainSessionUpForTests());
    EXPECT_EQ(requestor->monitorStarts(), 0u);
    server.stop();
  }
}

}  // namespace
