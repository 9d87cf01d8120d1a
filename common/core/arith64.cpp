/*
 * Stateless helpers that give 64-bit arithmetic and number text a defined result where the plain
 * operators or library calls would not, as with a zero divisor or an unsupported base.
 */
#include "common/core/arith64.h"

#include <cstdlib>

#include "common/core/core_constants.h"
#include "common/core/stream_wrappers.h"

uint64_t pkMake64(uint32_t value) { return value; }

// Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 2
// give 4294967298.
uint64_t pkSet64(uint32_t high, uint32_t low) { return (static_cast<uint64_t>(high) << 32) | low; }

uint32_t pkGet64Hi(uint64_t value) { return static_cast<uint32_t>(value >> 32); }

uint32_t pkGet64Lo(uint64_t value) { return static_cast<uint32_t>(value); }

uint64_t Incr64(uint64_t value, uint32_t amount) { return value + amount; }

uint64_t Decr64(uint64_t value, uint32_t amount) { return value - amount; }

uint64_t Add64(uint64_t a, uint64_t b) { return a + b; }

uint64_t Sub64(uint64_t a, uint64_t b) { return a - b; }

uint64_t Mul64(uint64_t a, uint64_t b, uint16_t* overflow) {
  uint64_t product;
  // The builtin stores the wrapped product even when it reports overflow: 2^32 x 2^32 gives 0 with
  // the flag set.
  bool over = __builtin_mul_overflow(a, b, &product);
  if (overflow != nullptr) *overflow = over ? core::kMul64Overflow : 0;
  return product;
}

uint64_t Div64(uint64_t dividend, uint64_t divisor, uint64_t* remainder) {
  uint64_t quotient = 0;
  uint64_t rest = 0;
  // A zero divisor must not reach the operators below, where integer division by zero is
  // undefined.
  if (dividend != 0 && divisor != 0) {
    quotient = dividend / divisor;
    rest = dividend % divisor;
  }
  if (remainder != nullptr) *remainder = rest;
  return quotient;
}

double Div64byU64(uint64_t dividend, uint64_t divisor) {
  if (dividend == 0 || divisor == 0) return 0.0;
  // Each operand is rounded to a double first, so values above 2^53 may lose low bits.
  return static_cast<double>(dividend) / static_cast<double>(divisor);
}

double Div64byU32(uint64_t dividend, uint32_t divisor) {
  if (dividend == 0 || divisor == 0) return 0.0;
  return static_cast<double>(dividend) / static_cast<double>(divisor);
}

uint32_t Percent64(uint64_t part, uint64_t whole) {
  // Tested before the part, so 0 of 0 is 100, not 0.
  if (whole == 0) return 100;
  if (part == 0) return 0;
  // 100 x part is taken in 128 bits: modulo 2^64 it would turn any part above
  // 2^64 / 100 (about 184 PB) into a wrong percentage.
  unsigned __int128 percent = static_cast<unsigned __int128>(part) * 100 / whole;
  // Clamped because a plain cast would keep only the low 32 bits of a large result.
  return percent > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(percent);
}

char* I64toCh(uint64_t value, char* text, uint16_t base) {
  if (text == nullptr) return nullptr;
  unsigned long long v = value;
  switch (base) {
    case 10:
      pkSprintf(0, text, "%llu", v);
      return text;
    case 16:
      pkSprintf(0, text, "%llX", v);
      return text;
    case 8:
      pkSprintf(0, text, "%llo", v);
      return text;
    default:
      return nullptr;
  }
}

uint64_t ChtoI64(const char* text, uint16_t base) {
  // The base is checked first because strtoull would take base 0 as a request to detect it from
  // the prefix.
  if (text == nullptr || (base != 10 && base != 16 && base != 8)) return 0;
  // strtoull reads what the "%llu", "%llX" and "%llo" scans read, and
  // saturates on overflow where the scans leave the result undefined.
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, base);
  if (end == text) return 0;
  return v;
}

dsUint160_t Set160(uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4, uint32_t w5) {
  return dsUint160_t{{w1, w2, w3, w4, w5}};
}

dsUint160_t Make160(uint32_t value) { return Set160(0, 0, 0, 0, value); }
