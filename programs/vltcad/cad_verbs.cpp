/*
 * Builds and reads the verbs of the daemon's TCP conversation and holds the flag that says whether
 * the timer waits for a server prompt. A received verb is sorted by the type in its header; a
 * prompt then counts only while the flag is 1 and if it names this node, and accepting it clears
 * the flag. The flag is atomic because session threads run side by side.
 */
#include "programs/vltcad/cad_verbs.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "common/comm/session.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/big_endian.h"
#include "common/verbs/code_sets.h"
#include "programs/vltcad/cad_constants.h"

namespace {

constexpr uint32_t kTypeRequestConnection = 0x10200;
constexpr uint32_t kTypeRequestConnectionResp = 0x10300;
constexpr uint8_t kCodeExtended = 8;
constexpr uint8_t kCodeSchedPing = 38;
constexpr uint8_t kMagic = 0xA5;
constexpr size_t kPingFixed = 8;
constexpr size_t kNodeNameMax = 64;
constexpr size_t kVerbMax = 32768;

std::atomic<int> isCadWaitingforServerTap{0};

// Byte 2 selects the header form. With 8 there, the type is the four bytes at 4 and the length the
// four at 8, so 00 00 08 A5 00 01 02 00 00 00 00 0C is type 0x10200, 12 bytes long. Otherwise byte
// 2 is the type and bytes 0 and 1 are the length.
uint32_t verbTypeOf(const uint8_t* verb) {
  return verb[2] == kCodeExtended ? GetFour(verb + 4) : verb[2];
}

// The verb's length as its header gives it.
size_t verbLengthOf(const uint8_t* verb) {
  return verb[2] == kCodeExtended ? GetFour(verb + 8) : GetTwo(verb);
}

// EBCDIC to ASCII; the bytes 0x18 and 0x19 stay as they are.
void ebcdicToAscii(char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    auto byte = static_cast<uint8_t>(text[i]);
    if (byte == 0x18 || byte == 0x19) continue;
    text[i] = static_cast<char>(ebcdictoascii[byte]);
  }
}

}  // namespace

void setCadWaitingStatus(int waiting) {
  if (TR_CADSCHED) trPrintf(__FILE__, __LINE__, "setCadWaitingStatus to %s\n", waiting ? "yes" : "no");
  isCadWaitingforServerTap.store(waiting);
}

int getCadWaitingStatus(void) { return isCadWaitingforServerTap.load(); }

// Returns the verb's length, or 0 with nothing written when it does not fit. Each port character
// takes two bytes after the fixed 36, so port 1501 gives a total of 36 + 8 = 44. A null text
// counts as empty.
size_t dicuBuildConnectionResp(uint8_t* out, size_t room, const char* portText,
                               uint16_t resultCode) {
  size_t chars = portText != nullptr ? strlen(portText) : 0;
  size_t total = kConnectionRespFixed + 2 * chars;
  if (total > room || total > kVerbMax) return 0;
  memset(out, 0, total);
  out[2] = kCodeExtended;
  out[3] = kMagic;
  SetFour(out + 4, kTypeRequestConnectionResp);
  SetFour(out + 8, static_cast<uint32_t>(total));
  SetTwo(out + 12, 1);
  SetTwo(out + 14, 0);
  SetTwo(out + 16, static_cast<uint16_t>(2 * chars));
  SetTwo(out + 18, resultCode);
  // The port's digits are ASCII: each is its own UCS-2 unit.
  for (size_t i = 0; i < chars; ++i) SetTwo(out + kConnectionRespFixed + 2 * i, static_cast<uint8_t>(portText[i]));
  return total;
}

int dicuSendConnectionResp(Sess_o* sess, const char* portText, int resultCode) {
  uint8_t* buffer = sess->sessGetBufferP();
  if (buffer == nullptr) return cad::kRcNoMemory;
  size_t length = dicuBuildConnectionResp(buffer, kVerbMax, portText, static_cast<uint16_t>(resultCode));
  if (length == 0) {
    // Nothing is sent on this path, so the buffer has to be given back here.
    sess->sessRetBuffer(buffer);
    return cad::kRcBadVerb;
  }
  return sess->sessSendVerb(buffer);
}

int dicuGetConnectionRequest(Sess_o* sess) {
  uint8_t* verb = nullptr;
  int rc = sess->sessRecvVerb(&verb);
  if (rc != 0) return rc;
  return verbTypeOf(verb) == kTypeRequestConnection ? 0 : cad::kRcBadVerb;
}

int cadClassifyVerb(const uint8_t* verb, const char* nodeName, cadVerbType_t* kind) {
  *kind = kCadOtherVerb;
  uint32_t type = verbTypeOf(verb);
  if (type == kTypeRequestConnection) {
    *kind = kCadRequestConnection;
    return 0;
  }
  if (type != kCodeSchedPing) return cad::kRcBadVerb;
  // A prompt while the timer does not wait for one is ignored.
  if (getCadWaitingStatus() != 1) return 0;
  *kind = kCadSchedPing;
  size_t length = verbLengthOf(verb);
  // A verb shorter than 8 bytes lacks complete offset and length fields; the substitute offset 1
  // makes the test below refuse it. A ping for NODE1 has length 13, offset 0 and name length 5,
  // and 8 + 5 fits.
  uint16_t offset = length >= kPingFixed ? GetTwo(verb + 4) : 1;
  uint16_t nameLength = length >= kPingFixed ? GetTwo(verb + 6) : 0;
  if (offset != 0 || nameLength > kNodeNameMax || kPingFixed + nameLength > length) {
    if (TR_CADSCHED) trPrintf(__FILE__, __LINE__, "Error: incorrect offset or length. Exiting.\n");
    return cad::kRcBadPing;
  }
  // One zero byte beyond the 64-byte maximum ends each copy for strcmp. The second copy is needed
  // because the conversion overwrites its text.
  char ascii[kNodeNameMax + 1] = {};
  char ebcdic[kNodeNameMax + 1] = {};
  memcpy(ascii, verb + kPingFixed, nameLength);
  memcpy(ebcdic, verb + kPingFixed, nameLength);
  const char* node = nodeName != nullptr ? nodeName : "";
  if (strcmp(ascii, node) != 0) {
    ebcdicToAscii(ebcdic, nameLength);
    if (strcmp(ebcdic, node) != 0) {
      if (TR_CADSCHED)
        trPrintf(__FILE__, __LINE__, "Both ASCII and EBCDIC conversions failed, will not start scheduler\n");
      return cad::kRcBadPing;
    }
  }
  setCadWaitingStatus(0);
  return 0;
}

int cadReceiveAndProcessVerbs(Sess_o* sess, cadVerbType_t* kind) {
  *kind = kCadOtherVerb;
  uint8_t* verb = nullptr;
  int rc = sess->sessRecvVerb(&verb);
  if (rc != 0) return rc;
  return cadClassifyVerb(verb, sess->sessGetString(5), kind);
}
