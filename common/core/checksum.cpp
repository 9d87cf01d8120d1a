#include "common/core/checksum.h"

#include <cstring>

namespace {

// The hashed name covers this many bytes of its text.
constexpr size_t kHashedTextSize = 64;

// The kvd_crctab entries of the bytes 0x00-0x0F and of 0x00, 0x10, ... 0xF0.
// The table is linear, so a byte's entry is the XOR of its two nibbles' entries.
constexpr std::array<uint32_t, 16> nibbleTable(uint32_t step) {
  std::array<uint32_t, 16> t{};
  for (uint32_t n = 0; n < 16; n++) t[n] = kvd_crctab[n * step];
  return t;
}

constexpr std::array<uint32_t, 16> kLowNibble = nibbleTable(1);
constexpr std::array<uint32_t, 16> kHighNibble = nibbleTable(16);

}  // namespace

int kvd_crc_32(const unsigned char* bytes, int32_t length, uint32_t* crc) {
  if (bytes == nullptr) return 1;
  if (length < 1) return 2;
  if (crc == nullptr) return 3;
  uint32_t r = *crc;
  for (int32_t i = 0; i < length; i++) r = kvd_crctab[(r >> 24) ^ bytes[i]] ^ (r << 8);
  *crc = r;
  return 0;
}

int CheckSumBuff(const unsigned char* bytes, uint32_t length, uint32_t* crc, uint32_t start) {
  uint32_t r = start;
  for (uint32_t i = 0; i < length; i++) r = checksum_table[(r ^ bytes[i]) & 0xFF] ^ (r >> 8);
  *crc = r;
  return 0;
}

void utGenerateCRC(uint32_t* crc, unsigned char byte) {
  uint32_t index = ((*crc >> 24) ^ byte) & 0xFF;
  *crc = (*crc << 8) ^ kLowNibble[index & 0x0F] ^ kHighNibble[index >> 4];
}

void utGenerateHashedName(const char* text, char* out) {
  unsigned char buffer[kHashedTextSize] = {};
  if (text != nullptr) memcpy(buffer, text, strnlen(text, kHashedTextSize));
  uint32_t r = 0xFFFFFFFF;
  for (unsigned char byte : buffer) utGenerateCRC(&r, byte);
  uint32_t v = ~r;
  for (int i = 0; i < 8; i++) {
    out[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  out[8] = '\0';
}
