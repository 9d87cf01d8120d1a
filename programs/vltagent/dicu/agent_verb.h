// The framing of the agent's verbs, both directions (integers big-endian):
//   0  2  0
//   2  1  8 (extended verb)
//   3  1  magic 0xA5
//   4  4  verb type
//   8  4  total length, header included
//  12  2  verbVersion (1 on every verb the agent sends)
//  14 ..  fixed fields, then reserved zeros, then the data area
// A reference is 2 bytes of offset from the start of the data area and 2 of
// length in bytes; texts travel as UCS-2 big-endian without terminator.
//
// AgentVerbWriter clears the fixed part and appends referenced fields in
// order; AgentVerbReader checks the type, the length against the fixed part
// and every reference against the verb received before it reads: every
// failure is 136 (the agent's protocol error) and later reads do nothing.
#pragma once

#include <cstdint>
#include <string>

#include "common/comm/inter_client_verbs.h"
#include "common/core/dates.h"

// Agent verb types that the client half does not name.
inline constexpr uint32_t VB_diSignOnAuth = 0x10800;
inline constexpr uint32_t VB_diAuthResult = 0x10900;
inline constexpr uint32_t VB_diBeginVerUpd = 0x13300;
inline constexpr uint32_t VB_diVerUpd = 0x13400;
inline constexpr uint32_t VB_diVerUpdResp = 0x13500;
inline constexpr uint32_t VB_diSignOnThruApi = 0x17D00;
inline constexpr uint32_t VB_diSignOnThruApiResp = 0x17E00;
inline constexpr uint32_t VB_diGetLoginInfo = 0x18B00;
inline constexpr uint32_t VB_diGetLoginInfoResp = 0x18C00;
inline constexpr uint32_t VB_diQueryDTNFormat = 0x18F00;
inline constexpr uint32_t VB_diShutdownAgent = 0x19100;
inline constexpr uint32_t VB_diSendOption = 0x1D000;
inline constexpr uint32_t VB_diSendOptionResp = 0x1D100;

namespace dicu {

inline constexpr uint32_t kMaxAgentVerb = 32768;
inline constexpr uint32_t kHeaderSize = 12;

// The type of a received verb: the 32-bit type of an extended verb, else
// its one-byte code; *extended tells which.
uint32_t verbTypeOf(const uint8_t* verb, bool* extended);
// Its length: the 32-bit total of an extended verb, else the 16-bit length.
uint32_t verbLengthOf(const uint8_t* verb);

class AgentVerbWriter {
 public:
  // Clears clearLength bytes (at least fixedLength) of the buffer.
  AgentVerbWriter(uint8_t* verb, uint32_t fixedLength, uint32_t dataStart,
                  uint32_t clearLength = 0);
  void u8(uint32_t at, uint8_t value) { verb_[at] = value; }
  void u16(uint32_t at, uint16_t value);
  void u32(uint32_t at, uint32_t value);
  void date(uint32_t at, const nfDate& value);
  void raw(uint32_t at, const void* bytes, uint32_t length);
  // Appends the bytes (none for null) and points the reference at them.
  void bytes(uint32_t at, const void* data, uint32_t length);
  // Appends local text as UCS-2.
  void text(uint32_t at, const char* local);
  // Writes the header (verbVersion 1): 0, or 109 for a text that did not
  // convert, 113 for a verb past 32768 bytes. totalOverride, when not 0,
  // replaces the total (a verb whose length is fixed).
  int finish(uint32_t type, uint32_t totalOverride = 0);

 private:
  uint8_t* verb_;
  uint32_t fixed_;
  uint32_t dataStart_;
  uint32_t used_ = 0;
  int rc_ = 0;
};

class AgentVerbReader {
 public:
  AgentVerbReader(const uint8_t* verb, uint32_t type, uint32_t fixedLength, uint32_t dataStart);
  int rc() const { return rc_; }
  bool ok() const { return rc_ == 0; }
  // The type received, whatever was expected.
  uint32_t receivedType() const { return received_; }

  uint8_t u8(uint32_t at) const { return ok() ? verb_[at] : 0; }
  uint16_t u16(uint32_t at) const;
  nfDate date(uint32_t at) const;
  // The referenced bytes (at most room) into out; *length gets their number.
  void bytes(uint32_t at, uint8_t* out, uint32_t room, uint32_t* length);
  // The referenced UCS-2 text as local text of at most maxChars characters.
  void text(uint32_t at, std::string* out, uint32_t maxChars);

 private:
  const uint8_t* ref(uint32_t at, uint16_t* length);
  void fail() { rc_ = 136; }
  const uint8_t* verb_;
  uint32_t dataStart_;
  uint32_t length_ = 0;
  uint32_t received_ = 0;
  int rc_ = 0;
};

}  // namespace dicu
