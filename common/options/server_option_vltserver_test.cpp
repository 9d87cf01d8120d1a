// optSendQuery against vltserver: the option set an administrator gave a
// node with vltserver's option-set command reaches that node's options, and
// a node without one gets the server's "no match".
#include "common/options/server_option_set.h"

#include <gtest/gtest.h>

#include <string>

#include "common/options/client_options.h"
#include "standins/server/serve_test_support.h"

namespace {

using serve_test::ServeCase;
using serve_test::ServerProcess;
using serve_test::SessionPtr;

class ServerOptionsFromVltserver : public ServeCase {};

TEST_F(ServerOptionsFromVltserver, TheNodesOptionSetIsApplied) {
  registerNode("ALPHA", "Secret1");
  registerNode("BETA", "Secret2");
  ASSERT_EQ(command({"option-set", "ALPHA", "RESOURCEUTILIZATION", "7", "--force"}), 0);
  ASSERT_EQ(command({"option-set", "ALPHA", "QUERYSCHEDPERIOD", "6"}), 0);
  ASSERT_EQ(command({"option-set", "ALPHA", "INCLEXCL", "EXCLUDE.DIR /scratch"}), 0);
  ASSERT_EQ(command({"option-set", "ALPHA", "ENCRYPTKEY", "GENERATE"}), 0);
  // The server holds what the client may not take from it.
  ASSERT_EQ(command({"option-set", "ALPHA", "TCPPORT", "1600", "--force"}), 0);
  ServerProcess server(dataDir);
  ASSERT_TRUE(server.start({}));

  SessionPtr alpha = signedOn(server, "ALPHA", "Secret1");
  ASSERT_NE(alpha, nullptr);
  int tcpPort = options.tcpPort;
  options.ieSourceTag = 0;
  ASSERT_STREQ(alpha->sessGetString(93), "");
  EXPECT_EQ(optSendQuery(alpha.get()), 0);
  EXPECT_EQ(options.resourceUtilization, 7);
  EXPECT_EQ(options.querySchedPeriod, 6);
  EXPECT_EQ(options.encryptKey, 2);
  EXPECT_EQ(options.ieSourceTag, 1u);  // the EXCLUDE.DIR statement was applied as the server's
  EXPECT_EQ(options.tcpPort, tcpPort);
  uint8_t source = 0;
  options.optGetSourceEntry(313, &source);
  EXPECT_EQ(source, kOptSrcServerForced);
  options.optGetSourceEntry(321, &source);
  EXPECT_EQ(source, kOptSrcServer);
  EXPECT_EQ(std::string(alpha->sessGetString(93)).size(), 59u);
  // The exchange ended where it began: the session goes on.
  EXPECT_EQ(cuPing(alpha.get()), 0);

  SessionPtr beta = signedOn(server, "BETA", "Secret2");
  ASSERT_NE(beta, nullptr);
  options.resourceUtilization = 3;
  EXPECT_EQ(optSendQuery(beta.get()), 2);
  EXPECT_EQ(options.resourceUtilization, 3);
  EXPECT_EQ(cuPing(beta.get()), 0);
}

}  // namespace
