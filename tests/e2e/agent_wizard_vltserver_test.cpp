// The configuration wizard of vltagent, started as the acceptor daemon
// starts it and signed on to vltserver: a whole wizard run on one GUI
// connection, a second connection kept from the first one's instance, and
// the instance freed when its connection drops. The verbs are built from
// their layout tables; the answers are compared byte for byte.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/inter_client_verbs.h"
#include "common/comm/verb_peer_test_support.h"
#include "tests/e2e/agent_auth_support.h"
#include "tests/e2e/agent_client.h"
#include "tests/e2e/vltc_spine_test_support.h"

namespace {

using agent_test::AgentClient;
using agent_test::AgentProcess;
using agent_test::Bytes;
using ic_test::VerbBytes;


Bytes appInit() { return VerbBytes(0x1C400, 37, 37).u16(12, 1).u32(14, 12).u32(18, 0).str(); }
Bytes processOptions(uint32_t handle, const std::string& document) {
  return VerbBytes(0x1C800, 46, 46).u16(12, 1).u32(14, 12).u32(18, handle).u32(22, 0).bytes(26, document).str();
}
Bytes appTerm(uint32_t handle, uint32_t action) {
  return VerbBytes(0x1C600, 41, 41).u16(12, 1).u32(14, 12).u32(18, handle).u32(22, action).str();
}
Bytes zeros(size_t n) { return Bytes(n, '\0'); }
uint32_t u32At(const Bytes& verb, size_t at) {
  if (verb.size() < at + 4) return 0xDEADBEEF;
  uint32_t v = 0;
  for (size_t i = at; i < at + 4; ++i) v = (v << 8) | static_cast<uint8_t>(verb[i]);
  return v;
}
// UCS-2 big-endian of ASCII text back to the text.
std::string fromUcs2(const Bytes& bytes) {
  std::string out;
  for (size_t i = 1; i < bytes.size(); i += 2) out += bytes[i];
  return out;
}

class AgentWizard : public vltc_test::SpineCase {
 protected:
  void SetUp() override {
    SpineCase::SetUp();
    startServer({"--auth", "off"});
    sysExtra = "  WEBPORTS 0 0\n";
    pointAt(port);
    ASSERT_TRUE(agent.start(installDir, environment())) << agent.report();
  }
  // Identify and sign-on: the connection in the ready state.
  void signOn(AgentClient& gui) {
    ASSERT_TRUE(gui.connectTo(agent.port()));
    ASSERT_TRUE(gui.send(AgentClient::identify()));
    ASSERT_EQ(AgentClient::typeOf(gui.receive()), 0x10500u) << agent.report();
    ASSERT_TRUE(gui.send(AgentClient::signOn("")));
    Bytes answer = gui.receive();
    ASSERT_EQ(AgentClient::typeOf(answer), 0x10700u) << agent.report();
    diSignOnResp_t resp = {};
    ASSERT_EQ(iccuUnpackSignOnResp(reinterpret_cast<const uint8_t*>(answer.data()), &resp), 0);
    ASSERT_EQ(resp.resultCode, 0);
  }
  Bytes ask(AgentClient& gui, const Bytes& request) {
    EXPECT_TRUE(gui.send(request));
    return gui.receive();
  }

  AgentProcess agent;
};

TEST_F(AgentWizard, ARunOnOneConnectionAndInstancesKeptToTheirConnection) {
  const Bytes initAnswer = verb_test::hex("00 00 08 A5 00 01 C5 00 00 00 00 2A 00 01") + zeros(28);
  AgentClient first;
  ASSERT_NO_FATAL_FAILURE(signOn(first));
  Bytes answer = ask(first, appInit());
  EXPECT_EQ(answer, initAnswer) << ic_test::hexOf(answer) << agent.report();

  // A refresh of a document without options: it comes back, no message.
  answer = ask(first, processOptions(0, "<OPTIONS><NOTE>kept</NOTE></OPTIONS>"));
  ASSERT_EQ(AgentClient::typeOf(answer), 0x1C900u) << agent.report();
  const Bytes document = AgentClient::refAt(answer, 14, 38);
  EXPECT_NE(document.find("<OPTIONS>"), std::string::npos) << document;
  EXPECT_NE(document.find("<NOTE>kept</NOTE>"), std::string::npos) << document;
  EXPECT_EQ(AgentClient::u16At(answer, 18), document.size());
  EXPECT_EQ(AgentClient::u16At(answer, 20), 0u);
  EXPECT_EQ(answer.size(), 38 + document.size());

  answer = ask(first, appTerm(0, 0));
  EXPECT_EQ(answer, verb_test::hex("00 00 08 A5 00 01 C7 00 00 00 00 22") + zeros(22)) << ic_test::hexOf(answer);
  answer = ask(first, appInit());
  EXPECT_EQ(answer, initAnswer) << ic_test::hexOf(answer);

  // The second connection cannot reach handle 0 and gets its own.
  AgentClient second;
  ASSERT_NO_FATAL_FAILURE(signOn(second));
  answer = ask(second, processOptions(0, "<OPTIONS/>"));
  EXPECT_EQ(AgentClient::u16At(answer, 14 + 2), 0u);
  EXPECT_EQ(fromUcs2(AgentClient::refAt(answer, 18, 38)).rfind("VLM1366E", 0), 0u) << ic_test::hexOf(answer);
  answer = ask(second, appTerm(0, 0));
  EXPECT_EQ(fromUcs2(AgentClient::refAt(answer, 14, 34)).rfind("VLM1366E", 0), 0u) << ic_test::hexOf(answer);
  answer = ask(second, appInit());
  EXPECT_EQ(u32At(answer, 14), 1u) << ic_test::hexOf(answer);

  // The first connection drops without ending its wizard: its clean-up
  // frees handle 0 for the next one (the clean-up runs as its thread ends).
  ASSERT_TRUE(first.send(AgentClient::disconnect()));
  EXPECT_TRUE(first.closedByAgent());
  uint32_t handle = 0xFFFFFFFF;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    handle = u32At(ask(second, appInit()), 14);
    if (handle == 0) break;
    ask(second, appTerm(handle, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(handle, 0u) << agent.report();
  answer = ask(second, appTerm(0, 1));
  EXPECT_EQ(answer, verb_test::hex("00 00 08 A5 00 01 C7 00 00 00 00 22") + zeros(22));
}

}  // namespace
