// Test support for the GUI's queries through a started vltagent: the agent
// started as the acceptor daemon starts it (the pipe's write end as argument
// 1, then "6150 " and the port read from the pipe), a signed-on GUI
// connection, and one query run to its diEndTxn with every verb that came,
// the agent's diConfirm answered as the test says. Verbs are built from
// their layout tables; every wait is bounded.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/inter_client_test_support.h"
#include "tests/e2e/agent_auth_support.h"
#include "tests/e2e/agent_client.h"
#include "tests/e2e/vltc_spine_test_support.h"

namespace agent_query_test {

using agent_test::AgentClient;
using agent_test::AgentProcess;
using ic_test::Bytes;
using ic_test::VerbBytes;


// The UTF-8 text of a UCS-2 big-endian field.
inline std::string textOf(const Bytes& ucs) {
  std::string out;
  for (size_t i = 0; i + 1 < ucs.size(); i += 2) {
    unsigned c = (static_cast<uint8_t>(ucs[i]) << 8) | static_cast<uint8_t>(ucs[i + 1]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}
inline uint32_t u32At(const Bytes& verb, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(verb[at + i]);
  return v;
}
inline uint8_t u8At(const Bytes& verb, size_t at) { return static_cast<uint8_t>(verb[at]); }
inline std::string fieldText(const Bytes& verb, size_t at, size_t dataStart) {
  return textOf(AgentClient::refAt(verb, at, dataStart));
}

// What one query brought: the responses in order, the confirmations asked
// and the closing diEndTxn (empty when none came).
struct QueryResult {
  std::vector<Bytes> responses;
  int confirms = 0;
  Bytes end;
  uint8_t vote() const { return end.size() >= 17 ? u8At(end, 14) : 0; }
  uint16_t reason() const { return end.size() >= 17 ? AgentClient::u16At(end, 15) : 0xFFFF; }
};

inline Bytes beginTxn() { return VerbBytes(0x10B00, 30, 30).u16(12, 1).str(); }
inline Bytes response(uint16_t resp) { return VerbBytes(0x12000, 32, 32).u16(12, 1).u16(14, resp).str(); }

// Opens a transaction, sends the query and reads up to its diEndTxn. Each
// diConfirm is answered with what answer() gives for its number (1 first).
inline QueryResult runQuery(AgentClient& gui, const Bytes& query,
                            const std::function<Bytes(int)>& answer = nullptr) {
  QueryResult out;
  EXPECT_TRUE(gui.send(beginTxn()));
  EXPECT_TRUE(gui.send(query));
  for (;;) {
    Bytes verb = gui.receive(60);
    if (verb.empty()) {
      ADD_FAILURE() << "the query ended without diEndTxn";
      return out;
    }
    uint32_t type = AgentClient::typeOf(verb);
    if (type == 0x10C00u) {
      out.end = verb;
      return out;
    }
    if (type == 0x10D00u) {
      ++out.confirms;
      EXPECT_TRUE(gui.send(answer ? answer(out.confirms) : response(1)));
      continue;
    }
    out.responses.push_back(verb);
  }
}

}  // namespace agent_query_test
