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

// Slice-by-8: entry n of table k is the register contribution of byte n
// followed by k zero bytes, so eight bytes cost eight independent lookups
// instead of a chain of eight dependent ones. Table 0 is the byte table.
using SliceTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr SliceTables sliceTablesMsbFirst() {
  SliceTables t{};
  t[0] = kvd_crctab;
  for (size_t k = 1; k < 8; k++)
    for (size_t n = 0; n < 256; n++) t[k][n] = (t[k - 1][n] << 8) ^ kvd_crctab[t[k - 1][n] >> 24];
  return t;
}

constexpr SliceTables sliceTablesReflected() {
  SliceTables t{};
  t[0] = checksum_table;
  for (size_t k = 1; k < 8; k++)
    for (size_t n = 0; n < 256; n++) t[k][n] = (t[k - 1][n] >> 8) ^ checksum_table[t[k - 1][n] & 0xFF];
  return t;
}

constexpr SliceTables kMsbFirst8 = sliceTablesMsbFirst();
constexpr SliceTables kReflected8 = sliceTablesReflected();

// Byte-order independent loads (the compiler makes each one instruction).
uint32_t loadBigEndian(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint32_t loadLittleEndian(const unsigned char* p) {
  return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[1]) << 8 | p[0];
}

}  // namespace

int kvd_crc_32(const unsigned char* bytes, int32_t length, uint32_t* crc) {
  if (bytes == nullptr) return 1;
  if (length < 1) return 2;
  if (crc == nullptr) return 3;
  const auto& t = kMsbFirst8;
  uint32_t r = *crc;
  size_t n = static_cast<size_t>(length);
  for (; n >= 8; n -= 8, bytes += 8) {
    uint32_t one = loadBigEndian(bytes) ^ r;
    uint32_t two = loadBigEndian(bytes + 4);
    // The half that does not wait for the register goes first.
    uint32_t later = (t[3][two >> 24] ^ t[2][(two >> 16) & 0xFF]) ^
                     (t[1][(two >> 8) & 0xFF] ^ t[0][two & 0xFF]);
    r = ((t[7][one >> 24] ^ t[6][(one >> 16) & 0xFF]) ^ (t[5][(one >> 8) & 0xFF] ^ t[4][one & 0xFF])) ^
        later;
  }
  for (; n > 0; n--) r = kvd_crctab[(r >> 24) ^ *bytes++] ^ (r << 8);
  *crc = r;
  return 0;
}

int CheckSumBuff(const unsigned char* bytes, uint32_t length, uint32_t* crc, uint32_t start) {
  const auto& t = kReflected8;
  uint32_t r = start;
  size_t n = length;
  for (; n >= 8; n -= 8, bytes += 8) {
    uint32_t one = loadLittleEndian(bytes) ^ r;
    uint32_t two = loadLittleEndian(bytes + 4);
    uint32_t later = (t[3][two & 0xFF] ^ t[2][(two >> 8) & 0xFF]) ^
                     (t[1][(two >> 16) & 0xFF] ^ t[0][two >> 24]);
    r = ((t[7][one & 0xFF] ^ t[6][(one >> 8) & 0xFF]) ^ (t[5][(one >> 16) & 0xFF] ^ t[4][one >> 24])) ^
        later;
  }
  for (; n > 0; n--) r = checksum_table[(r ^ *bytes++) & 0xFF] ^ (r >> 8);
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
