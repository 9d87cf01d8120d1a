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

#include "common/comm/session.h"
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

}  // namespace
