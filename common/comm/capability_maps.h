// Capability maps ("function maps"): 16 bytes, 128 bits; bit n is in byte
// n/8 under the mask 0x80 >> (n % 8). The client sends its own in SignOn, the
// server its map in IdentifyResp, a storage agent its map in SAIdentifyResp.
// The tests and the copies are members of Sess_o (session.h).
#pragma once

#include <cstdint>

// Bits this client advertises before the options take away 21 and 33 and
// the constructor takes away 26 and 27.
inline constexpr uint8_t clientCapabilityTable[28] = {0,  1,  3,  4,  8,  6,  5,  7,  9,  10,
                                                      11, 13, 15, 16, 17, 18, 19, 20, 21, 22,
                                                      24, 26, 27, 28, 29, 30, 32, 33};

// The bit's name, "<unknown>" for a bit without one, copied into text (at
// least 100 bytes); text is returned.
char* ClientBitMapToString(uint8_t bit, char* text);
char* ServerBitMapToString(uint8_t bit, char* text);
