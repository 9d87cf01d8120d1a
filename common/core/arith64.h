// Unsigned 64-bit arithmetic with a fixed vocabulary: building a value from
// its 32-bit halves (high word = bits 32-63, low word = bits 0-31), modular
// sums and products, division with a defined answer for zero operands, ratios,
// percentages, text in bases 8, 10 and 16, and the 160-bit restore-order key.
// The two-word record of the client API (dsStruct64_t) is not defined here:
// these helpers work on plain uint64_t.
#pragma once

#include <cstdint>

// A 160-bit unsigned number as five 32-bit words, word[0] the most significant.
struct dsUint160_t {
  uint32_t word[5];

  bool operator==(const dsUint160_t&) const = default;
};

// The value with a high word of 0.
uint64_t pkMake64(uint32_t value);
uint64_t pkSet64(uint32_t high, uint32_t low);
uint32_t pkGet64Hi(uint64_t value);
uint32_t pkGet64Lo(uint64_t value);

// All four wrap modulo 2^64.
uint64_t Incr64(uint64_t value, uint32_t amount);
uint64_t Decr64(uint64_t value, uint32_t amount);
uint64_t Add64(uint64_t a, uint64_t b);
uint64_t Sub64(uint64_t a, uint64_t b);

// The product modulo 2^64; *overflow (when not null) becomes
// core::kMul64Overflow when the true product needs more than 64 bits, else 0.
uint64_t Mul64(uint64_t a, uint64_t b, uint16_t* overflow);

// Quotient and remainder are both 0 when either operand is 0; the remainder
// is stored only when the pointer is not null.
uint64_t Div64(uint64_t dividend, uint64_t divisor, uint64_t* remainder);

// The ratio as a double; 0.0 when either operand is 0.
double Div64byU64(uint64_t dividend, uint64_t divisor);
double Div64byU32(uint64_t dividend, uint32_t divisor);

// 100 x part / whole, truncated: 100 for a whole of 0, 0 for a part of 0.
// A part above the whole gives above 100; a result past 2^32 - 1 gives
// 2^32 - 1.
uint32_t Percent64(uint64_t part, uint64_t whole);

// Writes the value in base 10, 16 (upper-case digits) or 8 and returns the
// buffer; any other base, or a null buffer, writes nothing and gives null.
// The buffer must hold 21 characters for base 10, 17 for 16 and 23 for 8.
char* I64toCh(uint64_t value, char* text, uint16_t base);

// The number that the text begins with, in base 10, 16 or 8, read as the C
// library's unsigned scan reads it: leading blanks and a sign allowed (a minus
// negates modulo 2^64), base 16 with an optional 0x. 0 for any other base, a
// null text or a text that does not begin with a number of the base; a number
// past 2^64 - 1 gives 2^64 - 1.
uint64_t ChtoI64(const char* text, uint16_t base);

dsUint160_t Set160(uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4, uint32_t w5);
// The value in the last word, the first four 0.
dsUint160_t Make160(uint32_t value);
