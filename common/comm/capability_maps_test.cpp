// The client's own capability map as it travels in SignOn, and the tests of
// the server's and the storage agent's maps with their reasons.
#include "common/comm/capability_maps.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/options/client_options.h"

namespace {

struct SessionDeleter {
  void operator()(Sess_o* sess) const { delete_SessionObject(sess); }
};
using SessionPtr = std::unique_ptr<Sess_o, SessionDeleter>;

std::vector<uint8_t> clientMap(clientOptions* options) {
  SessionPtr sess(new_SessionObject(options, 0));
  EXPECT_NE(sess, nullptr);
  if (sess == nullptr) return {};
  const auto* map = reinterpret_cast<const uint8_t*>(sess->sessGetString(41));
  return std::vector<uint8_t>(map, map + 16);
}

TEST(ClientCapabilityMap, TheRetentionOptionsAddBits21And33Only) {
  const struct {
    const char* what;
    int archiveRetention, spmRetention;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"neither option", 0, 0, {0xDF, 0xF5, 0xFA, 0x8E, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"archive retention", 1, 0, {0xDF, 0xF5, 0xFE, 0x8E, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"both", 1, 1, {0xDF, 0xF5, 0xFE, 0x8E, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    clientOptions options(CLBackup);
    options.enableArchiveRetentionProtection = c.archiveRetention;
    options.enableSpmRetentionProtection = c.spmRetention;
    EXPECT_EQ(clientMap(&options), c.bytes) << c.what;
  }
  // Without options the protections are off.
  EXPECT_EQ(clientMap(nullptr), cases[0].bytes);
}

TEST(ClientCapabilityMap, NeverAdvertisesTheBitsItLacks) {
  clientOptions options(CLBackup);
  options.enableArchiveRetentionProtection = 1;
  options.enableSpmRetentionProtection = 1;
  SessionPtr sess(new_SessionObject(&options, 0));
  ASSERT_NE(sess, nullptr);
  for (uint8_t bit : {2, 12, 14, 23, 25, 26, 27, 31, 34, 127})
    EXPECT_EQ(sess->sessTestClientFuncMap(bit), 0) << "bit " << int(bit);
  EXPECT_EQ(sess->sessTestClientFuncMap(24), 1);
  sess->sessResetClientFuncMap(24);
  EXPECT_EQ(sess->sessTestClientFuncMap(24), 0);
  EXPECT_EQ(sess->sessTestClientFuncMap(22), 1);  // its neighbours stay
  EXPECT_EQ(sess->sessTestClientFuncMap(28), 1);
}

// A map with exactly the given bits.
std::vector<unsigned char> mapOf(std::initializer_list<int> bits) {
  std::vector<unsigned char> map(16, 0);
  for (int bit : bits) map[bit / 8] |= static_cast<unsigned char>(0x80 >> (bit % 8));
  return map;
}

TEST(CapabilityTest, ReasonsOnADirectAndOnALanFreePath) {
  const struct {
    uint8_t path;
    bool server, agent;
    int result;
    uint8_t reason;
  } cases[] = {
      {0, true, false, 1, 0}, {0, false, true, 0, 2},  // the storage agent does not count
      {1, true, true, 1, 1},  {1, true, false, 0, 3},
      {1, false, true, 0, 2}, {1, false, false, 0, 4},
  };
  SessionPtr sess(new_SessionObject(nullptr, 0));
  ASSERT_NE(sess, nullptr);
  for (const auto& c : cases) {
    sess->sessSetUint8(61, c.path);
    auto server = c.server ? mapOf({23}) : mapOf({});
    auto agent = c.agent ? mapOf({23}) : mapOf({});
    sess->sessCopyFuncMap(server.data());
    sess->sessCopySAFuncMap(agent.data());
    sess->sessSetUint8(86, 99);
    std::string what = "path " + std::to_string(c.path) + " server " + std::to_string(c.server) +
                       " agent " + std::to_string(c.agent);
    EXPECT_EQ(sess->sessTestFuncMap(23), c.result) << what;
    EXPECT_EQ(sess->sessGetUint8(86), c.reason) << what;
    EXPECT_EQ(sess->sessTestSAFuncMap(23), c.agent ? 1 : 0) << what;
  }
}

TEST(CapabilityTest, Bits31And11IgnoreTheStorageAgent) {
  SessionPtr sess(new_SessionObject(nullptr, 0));
  ASSERT_NE(sess, nullptr);
  sess->sessSetUint8(61, 1);
  auto server = mapOf({11, 31});
  auto agent = mapOf({});
  sess->sessCopyFuncMap(server.data());
  sess->sessCopySAFuncMap(agent.data());
  sess->sessSetUint8(86, 7);
  EXPECT_EQ(sess->sessTestFuncMap(31), 1);
  EXPECT_EQ(sess->sessTestFuncMap(11), 1);
  EXPECT_EQ(sess->sessTestFuncMap(30), 0);
  EXPECT_EQ(sess->sessGetUint8(86), 4);  // only the test of 30 set a reason
  // Past the map: absent, never read beyond the 16 bytes.
  EXPECT_EQ(sess->sessTestClientFuncMap(200), 0);
}

TEST(CapabilityTest, ReasonsBecomeTheirReturnCodes) {
  SessionPtr sess(new_SessionObject(nullptr, 0));
  ASSERT_NE(sess, nullptr);
  const int expected[] = {994, 995, 996, 997, 998, 0, 0};
  for (uint8_t reason = 0; reason < 7; reason++)
    EXPECT_EQ(sess->sessFuncMapReasonRCToRC(reason, 23), expected[reason]) << int(reason);
}

TEST(CapabilityNames, BitsWithoutANameAreUnknown) {
  char text[100];
  EXPECT_STREQ(ServerBitMapToString(23, text), "server version 5.1");
  EXPECT_STREQ(ServerBitMapToString(24, text), "<unknown>");
  EXPECT_STREQ(ServerBitMapToString(44, text), "space management retention protection");
  EXPECT_STREQ(ServerBitMapToString(45, text), "<unknown>");
  EXPECT_STREQ(ServerBitMapToString(126, text), "proxy enable");
  EXPECT_STREQ(ServerBitMapToString(127, text), "rbs");
  EXPECT_STREQ(ClientBitMapToString(33, text), "space management retention protection");
  EXPECT_STREQ(ClientBitMapToString(34, text), "<unknown>");
  EXPECT_STREQ(ClientBitMapToString(127, text), "<unknown>");
}

}  // namespace

#include <fstream>
#include <sstream>

#include "common/platform/privilege_test_support.h"

namespace {

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CapabilityTest, AMissingCapabilityIsLoggedWithItsNameAndBothLevels) {
  const struct {
    uint8_t reason;
    int rc;
    const char* message;  // "" when nothing is logged
  } cases[] = {
      {1, 995, ""}, {2, 996, "VLM1978W"}, {3, 997, "VLM1979W"}, {4, 998, "VLM1980W"},
  };
  for (const auto& c : cases) {
    core_test::TempDir dir;
    std::string log = dir.file("error.log");
    std::string text;
    {
      platform_test::MessageSystem messages{log};
      SessionPtr sess(new_SessionObject(nullptr, 0));
      ASSERT_NE(sess, nullptr);
      sess->sessSetServerLevel(5, 4, 3, 2);
      sess->sessSetSALevel(6, 1, 0, 9);
      EXPECT_EQ(sess->sessFuncMapReasonRCToRC(c.reason, 23), c.rc);
    }
    text = fileText(log);
    if (c.message[0] == '\0') {
      EXPECT_EQ(text, "") << int(c.reason);
      continue;
    }
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    EXPECT_NE(text.find("FUNCTION : server version 5.1"), std::string::npos) << text;
    EXPECT_NE(text.find("VLM1981W"), std::string::npos) << text;
    EXPECT_NE(text.find("5.4.3.2"), std::string::npos) << text;
    EXPECT_NE(text.find("6.1.0.9"), std::string::npos) << text;
  }
}

TEST(CapabilityShow, ADirectSessionShowsNoStorageAgent) {
  SessionPtr sess(new_SessionObject(nullptr, 0));
  ASSERT_NE(sess, nullptr);
  auto server = mapOf({5, 23});
  auto agent = mapOf({7});
  sess->sessCopyFuncMap(server.data());
  sess->sessCopySAFuncMap(agent.data());
  testing::internal::CaptureStdout();
  sess->sessShowSess();
  std::string direct = testing::internal::GetCapturedStdout();
  EXPECT_NE(direct.find("Current Server Connection Supports:\n   05 - extended data\n"
                        "   23 - server version 5.1\n"),
            std::string::npos)
      << direct;
  EXPECT_EQ(direct.find("Storage Agent"), std::string::npos) << direct;
  EXPECT_NE(direct.find("\nClient Supports:\n   00 - dynamic node types\n"), std::string::npos);
  sess->sessSetUint8(61, 1);
  testing::internal::CaptureStdout();
  sess->sessShowSess();
  std::string lanFree = testing::internal::GetCapturedStdout();
  EXPECT_NE(lanFree.find("\nCurrent Storage Agent Connection Supports:\n   07 - server version 3.2\n"),
            std::string::npos)
      << lanFree;
}

}  // namespace
