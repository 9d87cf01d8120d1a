#include "common/platform/big_endian.h"

#include "common/core/arith64.h"

void SetTwo(uint8_t* field, uint16_t value) {
  field[0] = static_cast<uint8_t>(value >> 8);
  field[1] = static_cast<uint8_t>(value);
}

uint16_t GetTwo(const uint8_t* field) {
  return static_cast<uint16_t>((field[0] << 8) | field[1]);
}

void SetFour(uint8_t* field, uint32_t value) {
  field[0] = static_cast<uint8_t>(value >> 24);
  field[1] = static_cast<uint8_t>(value >> 16);
  field[2] = static_cast<uint8_t>(value >> 8);
  field[3] = static_cast<uint8_t>(value);
}

uint32_t GetFour(const uint8_t* field) {
  return (static_cast<uint32_t>(field[0]) << 24) | (static_cast<uint32_t>(field[1]) << 16) |
         (static_cast<uint32_t>(field[2]) << 8) | field[3];
}

void SetEight(uint8_t* field, uint64_t value) {
  SetFour(field, pkGet64Hi(value));
  SetFour(field + 4, pkGet64Lo(value));
}

uint64_t GetEight(const uint8_t* field) { return pkSet64(GetFour(field), GetFour(field + 4)); }
