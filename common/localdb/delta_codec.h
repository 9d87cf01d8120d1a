// The delta file of subfile backup and its checksum.
//
// Delta file: 0xC5 (magic), 0x01 (format version), then instructions, the
// last one END. Multi-byte numbers are big-endian.
//   0x00        END
//   0x01..0x7F  ADD: that many literal bytes follow
//   0x80..0xFF  COPY: bit 7 set, bits 6-5 the form, bits 4-0 length & 0x1F
//     form 0 (3 bytes): offset 2 bytes                 offset <= 0xFFFF, length <= 31
//     form 1 (4 bytes): offset 2, length >> 5 1 byte   offset <= 0xFFFF, length <= 8191
//     form 2 (5 bytes): offset 3, length >> 5 1 byte   offset <= 0xFFFFFF, length <= 8191
//     form 3 (8 bytes): offset 4, length >> 21, >> 13, >> 5, 1 byte each
// The writer takes the first form that fits; offsets are 32-bit.
//
// Block checksum: eight u32 words started at 0x9E3779B9, mixed over 32-byte
// little-endian pieces and a tail that carries the length's low 32 bits.
#pragma once

#include <cstdint>

inline constexpr uint8_t kDeltaMagic = 0xC5;
inline constexpr uint8_t kDeltaVersion = 0x01;
inline constexpr uint32_t kDsHashSeed = 0x9E3779B9u;

// state: eight u32, in and out.
void dsHash32(const uint8_t* data, uint32_t length, uint32_t* state);
void dsHash64(const uint8_t* data, uint64_t length, uint32_t* state);
// Sets the eight words to the seed.
void dsHashStart(uint32_t* state);

// Rebuilds output from base and the delta: 0, 109, 4508 (no 0xC5), 4515,
// 4517 (the delta ends early), 4519 (output short), 4531 (a copy of length
// 0 or outside the base), 111 (disk full) or the open's error. *written is
// the count of rebuilt bytes; the output keeps its times and holds exactly
// the rebuilt bytes.
int dcReconstruct(const char* baseFile, const char* deltaFile, const char* outputFile,
                  uint64_t* written);
// Copies source to target in pieces of 4096 bytes: 0, or 164.
int dcReconCopyToTemplate(const char* source, const char* target);
