// The CRC-32 forms of the system and the eight-digit name derived from a text.
//   kvd_crc_32    polynomial 0x04C11DB7, most significant bit first, no
//                 reflection and no inversion: the caller supplies the starting
//                 register and takes the final one (verb checksums)
//   CheckSumBuff  reflected polynomial 0xEDB88320, no inversion either: from
//                 0xFFFFFFFF and inverted by the caller it is the CRC-32 of
//                 zlib and Ethernet (access-control-list data)
#pragma once

#include <array>
#include <cstdint>

namespace core {

constexpr std::array<uint32_t, 256> crcTableMsbFirst(uint32_t poly) {
  std::array<uint32_t, 256> t{};
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t r = n << 24;
    for (int bit = 0; bit < 8; bit++) r = (r & 0x80000000u) ? (r << 1) ^ poly : r << 1;
    t[n] = r;
  }
  return t;
}

constexpr std::array<uint32_t, 256> crcTableReflected(uint32_t poly) {
  std::array<uint32_t, 256> t{};
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t r = n;
    for (int bit = 0; bit < 8; bit++) r = (r & 1u) ? (r >> 1) ^ poly : r >> 1;
    t[n] = r;
  }
  return t;
}

}  // namespace core

// Entry n: the register contribution of byte n in each table's bit order.
inline constexpr std::array<uint32_t, 256> kvd_crctab = core::crcTableMsbFirst(0x04C11DB7);
inline constexpr std::array<uint32_t, 256> checksum_table = core::crcTableReflected(0xEDB88320);

// 0; 1 for null bytes, 2 for a length below 1, 3 for a null register (then
// nothing is read or written).
int kvd_crc_32(const unsigned char* bytes, int32_t length, uint32_t* crc);

// Always 0; a length of 0 stores the starting value.
int CheckSumBuff(const unsigned char* bytes, uint32_t length, uint32_t* crc, uint32_t start);

// One byte step of kvd_crc_32, through two 16-entry nibble tables.
void utGenerateCRC(uint32_t* crc, unsigned char byte);

// Eight decimal digits (least significant first) and a terminator into out[9],
// from the CRC of the text's first 64 bytes (zero-padded). Null counts as "".
void utGenerateHashedName(const char* text, char* out);
