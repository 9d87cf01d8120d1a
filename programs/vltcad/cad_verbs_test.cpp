// The daemon's verbs against their layout tables: the connection answer's
// bytes, and what a received verb asks for.
#include "programs/vltcad/cad_verbs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "programs/vltcad/cad_constants.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes schedPing(const Bytes& name, uint16_t offset = 0, int lengthField = -1) {
  uint16_t length = static_cast<uint16_t>(8 + name.size());
  uint16_t nameLength = lengthField < 0 ? static_cast<uint16_t>(name.size()) : static_cast<uint16_t>(lengthField);
  Bytes verb = {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0x26, 0xA5,
                static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset),
                static_cast<uint8_t>(nameLength >> 8), static_cast<uint8_t>(nameLength)};
  verb.insert(verb.end(), name.begin(), name.end());
  return verb;
}

Bytes ascii(const std::string& text) { return Bytes(text.begin(), text.end()); }

class CadVerbs : public ::testing::Test {
 protected:
  void TearDown() override { setCadWaitingStatus(0); }
};

TEST_F(CadVerbs, ConnectionAnswerForPort1501IsTheTablesBytes) {
  const Bytes expected = {0x00, 0x00, 0x08, 0xA5, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x2C,
                          0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0,    0,    0,    0,
                          0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                          0x00, 0x31, 0x00, 0x35, 0x00, 0x30, 0x00, 0x31};
  Bytes out(64, 0xEE);
  ASSERT_EQ(dicuBuildConnectionResp(out.data(), out.size(), "1501", 0), expected.size());
  out.resize(expected.size());
  EXPECT_EQ(out, expected);
}

TEST_F(CadVerbs, AgentThatCannotStartAnswers3026WithThePort) {
  Bytes out(64, 0xEE);
  ASSERT_EQ(dicuBuildConnectionResp(out.data(), out.size(), "0", cad::kRcAgentNotStarted), 38u);
  EXPECT_EQ(out[11], 0x26);
  EXPECT_EQ(out[17], 0x02);
  EXPECT_EQ(out[18], 0x0B);
  EXPECT_EQ(out[19], 0xD2);
  EXPECT_EQ(out[36], 0x00);
  EXPECT_EQ(out[37], '0');
  // Too little room: nothing is written past it.
  EXPECT_EQ(dicuBuildConnectionResp(out.data(), 37, "0", 0), 0u);
}

TEST_F(CadVerbs, WhatEachVerbAsksFor) {
  const Bytes request = {0x00, 0x00, 0x08, 0xA5, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x0C};
  const Bytes otherExtended = {0x00, 0x00, 0x08, 0xA5, 0x00, 0x01, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x0C};
  const Bytes shortPing = {0x00, 0x04, 0x18, 0xA5};
  const Bytes ebcdicNode1 = {0xD5, 0xD6, 0xC4, 0xC5, 0xF1};
  struct Case {
    const char* what;
    Bytes verb;
    int waiting;
    int rc;
    cadVerbType_t kind;
    int waitingAfter;
  } cases[] = {
      {"request", request, 0, 0, kCadRequestConnection, 0},
      {"request while waiting", request, 1, 0, kCadRequestConnection, 1},
      {"another extended verb", otherExtended, 1, cad::kRcBadVerb, kCadOtherVerb, 1},
      {"another short verb", shortPing, 0, cad::kRcBadVerb, kCadOtherVerb, 0},
      {"ping while not waiting", schedPing(ascii("NODE1")), 0, 0, kCadOtherVerb, 0},
      {"ping in ASCII", schedPing(ascii("NODE1")), 1, 0, kCadSchedPing, 0},
      {"ping in EBCDIC", schedPing(ebcdicNode1), 1, 0, kCadSchedPing, 0},
      {"ping for another node", schedPing(ascii("NODE2")), 1, cad::kRcBadPing, kCadSchedPing, 1},
      {"name of 64 bytes that differs", schedPing(Bytes(64, 'N')), 1, cad::kRcBadPing, kCadSchedPing, 1},
      {"name of 65 bytes", schedPing(Bytes(65, 'N')), 1, cad::kRcBadPing, kCadSchedPing, 1},
      {"offset 1", schedPing(ascii("NODE1"), 1), 1, cad::kRcBadPing, kCadSchedPing, 1},
      {"name past the verb", schedPing(ascii("NODE1"), 0, 9), 1, cad::kRcBadPing, kCadSchedPing, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setCadWaitingStatus(c.waiting);
    cadVerbType_t kind = kCadRequestConnection;
    EXPECT_EQ(cadClassifyVerb(c.verb.data(), "NODE1", &kind), c.rc);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(getCadWaitingStatus(), c.waitingAfter);
  }
}

}  // namespace
