// Unsigned integers of 2, 4 and 8 bytes in network byte order (most
// significant byte first) at any byte address, with no alignment. Every
// multi-byte field exchanged with another process is written and read here.
//
//   2 bytes: bits 15-8, 7-0
//   4 bytes: bits 31-24, 23-16, 15-8, 7-0
//   8 bytes: the high 32-bit word (bytes 0-3), then the low word (bytes 4-7),
//            each as the 4-byte form
//
// Each function touches exactly the bytes of its field, one at a time, and
// does not check the pointer. Signed values travel as their two's-complement
// bit pattern.
#pragma once

#include <cstdint>

void SetTwo(uint8_t* field, uint16_t value);
uint16_t GetTwo(const uint8_t* field);
void SetFour(uint8_t* field, uint32_t value);
uint32_t GetFour(const uint8_t* field);
void SetEight(uint8_t* field, uint64_t value);
uint64_t GetEight(const uint8_t* field);
