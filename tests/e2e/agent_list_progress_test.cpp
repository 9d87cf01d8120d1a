// The GUI's progress request of a remote operation through vltagent against
// a vltserver child that runs scripted remote operations: the operation's
// steps reach the GUI as the status output's verbs until it ends.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/agent_query_case.h"

namespace {

using agent_query_test::AgentQueryCase;
using agent_test::AgentClient;
using ic_test::Bytes;
using ic_test::VerbBytes;

class AgentProgress : public AgentQueryCase {
 protected:
  // The agent's verbs up to the first statistics marked complete, or until
  // it is quiet for quietSeconds.
  std::vector<Bytes> collect(int quietSeconds) {
    std::vector<Bytes> out;
    for (;;) {
      Bytes v = gui.receive(quietSeconds);
      if (v.empty()) return out;
      out.push_back(v);
      if (AgentClient::typeOf(v) == 0x13A00u && v.size() > 82 && v[82] != 0) return out;
    }
  }
  static Bytes progressRequest(const std::string& token, uint8_t mover, uint8_t operation) {
    Bytes bytes(1, static_cast<char>(token.size()));
    bytes += token;
    return VerbBytes(0x17800, 36, 36).u16(12, 1).bytes(14, bytes).u8(18, mover).u8(19, operation).str();
  }
};

TEST_F(AgentProgress, TheOperationsStepsReachTheGuiUntilItEnds) {
  const std::string ops = root.path() + "/ops.txt";
  std::ofstream(ops) << "21 TOKP 1 1 /nas/vol1 - - - - - 4096 ALPHA ADMIN1"
                        " 1,1000,25,0,0 1,2500,60,0,0 2,4096,100,0,0\n";
  ASSERT_NO_FATAL_FAILURE(prepare({"--remote-ops", ops}));
  ASSERT_TRUE(gui.send(progressRequest("TOKP", 1, 1)));
  std::vector<Bytes> verbs = collect(60);
  ASSERT_FALSE(verbs.empty()) << agent.errors();
  // Statistics verbs only: those of the running operation (its worker
  // shown, not complete), then its end with the object and its bytes.
  using agent_query_test::u32At;
  auto completed = [](const Bytes& v) { return static_cast<uint8_t>(v[82]); };
  auto totalBytes = [](const Bytes& v) {
    return (static_cast<uint64_t>(u32At(v, 62)) << 32) | u32At(v, 66);
  };
  size_t running = 0;
  for (size_t i = 0; i < verbs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(AgentClient::typeOf(verbs[i]), 0x13A00u);
    EXPECT_EQ(completed(verbs[i]), i + 1 == verbs.size() ? 1 : 0);
    if (u32At(verbs[i], 83) >= 1) {
      ++running;
      EXPECT_EQ(u32At(verbs[i], 19), 0u) << "nothing completed while it runs";
    }
  }
  EXPECT_GE(running, 1u);
  const Bytes& last = verbs.back();
  EXPECT_EQ(u32At(last, 15), 1u);
  EXPECT_EQ(u32At(last, 19), 1u);
  EXPECT_EQ(u32At(last, 23), 0u);
  EXPECT_EQ(totalBytes(last), 4096u);
  // The conversation goes on.
  ASSERT_TRUE(gui.send(AgentClient::ping()));
  EXPECT_FALSE(gui.receive(30).empty()) << agent.errors();
}

}  // namespace
