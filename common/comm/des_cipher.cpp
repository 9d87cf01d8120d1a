// DESCrypt: DES-56 as published in FIPS 46, in CBC mode.
//
// The core works on the two 32-bit halves of a block. The initial and final
// permutations are done by the usual exchange of bit groups between the
// halves, and each round looks its f function up in eight combined
// substitution-permutation tables (S-box output already moved through P),
// built at compile time from the standard tables. Both halves are kept
// rotated left by one bit during the rounds, so that every S-box's six
// expanded input bits sit side by side in a word.
#include <array>
#include <cstdio>
#include <cstring>

#include "common/comm/comm_constants.h"
#include "common/comm/crypto.h"
#include "common/core/secure_wipe.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

namespace {

constexpr uint8_t kSBox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// Bit numbers count from 1 at the most significant bit, as in FIPS 46.
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
constexpr uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// kSP[box][six expanded input bits, the first one most significant]: the
// S-box output at its place, permuted by P and rotated left by one.
constexpr std::array<std::array<uint32_t, 64>, 8> makeSP() {
  std::array<std::array<uint32_t, 64>, 8> sp{};
  for (int box = 0; box < 8; box++) {
    for (uint32_t x = 0; x < 64; x++) {
      uint32_t row = ((x >> 4) & 2) | (x & 1);
      uint32_t column = (x >> 1) & 0xF;
      uint32_t word = static_cast<uint32_t>(kSBox[box][row * 16 + column]) << (28 - 4 * box);
      uint32_t permuted = 0;
      for (int j = 0; j < 32; j++) {
        uint32_t bit = (word >> (32 - kP[j])) & 1;
        permuted |= bit << (31 - j);
      }
      sp[box][x] = rotl(permuted, 1);
    }
  }
  return sp;
}
constexpr auto kSP = makeSP();

inline uint64_t load64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v = (v << 8) | p[i];
  return v;
}

inline void store64(unsigned char* p, uint64_t v) {
  for (int i = 7; i >= 0; i--) {
    p[i] = static_cast<unsigned char>(v);
    v >>= 8;
  }
}

uint64_t cryptBlock(uint64_t block, const uint32_t* keys) {
  uint32_t left = static_cast<uint32_t>(block >> 32);
  uint32_t right = static_cast<uint32_t>(block);
  uint32_t work;

  // Initial permutation.
  work = ((left >> 4) ^ right) & 0x0f0f0f0fu;
  right ^= work;
  left ^= work << 4;
  work = ((left >> 16) ^ right) & 0x0000ffffu;
  right ^= work;
  left ^= work << 16;
  work = ((right >> 2) ^ left) & 0x33333333u;
  left ^= work;
  right ^= work << 2;
  work = ((right >> 8) ^ left) & 0x00ff00ffu;
  left ^= work;
  right ^= work << 8;
  right = rotl(right, 1);
  work = (left ^ right) & 0xaaaaaaaau;
  left ^= work;
  right ^= work;
  left = rotl(left, 1);

  for (int round = 0; round < 8; round++) {
    work = rotr(right, 4) ^ *keys++;
    uint32_t f = kSP[6][work & 0x3f] | kSP[4][(work >> 8) & 0x3f] | kSP[2][(work >> 16) & 0x3f] |
                 kSP[0][(work >> 24) & 0x3f];
    work = right ^ *keys++;
    f |= kSP[7][work & 0x3f] | kSP[5][(work >> 8) & 0x3f] | kSP[3][(work >> 16) & 0x3f] |
         kSP[1][(work >> 24) & 0x3f];
    left ^= f;

    work = rotr(left, 4) ^ *keys++;
    f = kSP[6][work & 0x3f] | kSP[4][(work >> 8) & 0x3f] | kSP[2][(work >> 16) & 0x3f] |
        kSP[0][(work >> 24) & 0x3f];
    work = left ^ *keys++;
    f |= kSP[7][work & 0x3f] | kSP[5][(work >> 8) & 0x3f] | kSP[3][(work >> 16) & 0x3f] |
         kSP[1][(work >> 24) & 0x3f];
    right ^= f;
  }

  // Final permutation (the halves swapped, as the last round leaves them).
  right = rotr(right, 1);
  work = (left ^ right) & 0xaaaaaaaau;
  left ^= work;
  right ^= work;
  left = rotr(left, 1);
  work = ((left >> 8) ^ right) & 0x00ff00ffu;
  right ^= work;
  left ^= work << 8;
  work = ((left >> 2) ^ right) & 0x33333333u;
  right ^= work;
  left ^= work << 2;
  work = ((right >> 16) ^ left) & 0x0000ffffu;
  left ^= work;
  right ^= work << 16;
  work = ((right >> 4) ^ left) & 0x0f0f0f0fu;
  left ^= work;
  right ^= work << 4;
  return (static_cast<uint64_t>(right) << 32) | left;
}

}  // namespace

DESCrypt::DESCrypt()
    : Crypto(CRYPTO_DES56, 8, ENCRTYPE_DES56),
      direction(0),
      residualCount(0),
      residual{},
      dataKey{},
      encipherKeys{},
      decipherKeys{},
      scheduleKey{},
      streamChain{},
      scheduleBuildCount(0) {
  if (TR_ENCRYPT) trPrintf(__FILE__, __LINE__, "DESCrypt: entering constructor\n");
  buildSchedule(scheduleKey);
}

DESCrypt::~DESCrypt() {
  if (TR_ENCRYPT) trPrintf(__FILE__, __LINE__, "DESCrypt: entering destructor\n");
  core::secureWipe(residual, sizeof residual);
  core::secureWipe(dataKey, sizeof dataKey);
  core::secureWipe(encipherKeys, sizeof encipherKeys);
  core::secureWipe(decipherKeys, sizeof decipherKeys);
  core::secureWipe(scheduleKey, sizeof scheduleKey);
}

void DESCrypt::buildSchedule(const unsigned char* key) {
  uint64_t key64 = load64(key);
  uint32_t c = 0, d = 0;
  for (int j = 0; j < 28; j++) {
    c = (c << 1) | static_cast<uint32_t>((key64 >> (64 - kPC1[j])) & 1);
    d = (d << 1) | static_cast<uint32_t>((key64 >> (64 - kPC1[j + 28])) & 1);
  }
  for (int round = 0; round < 16; round++) {
    for (int s = 0; s < kShifts[round]; s++) {
      c = ((c << 1) | (c >> 27)) & 0x0fffffffu;
      d = ((d << 1) | (d >> 27)) & 0x0fffffffu;
    }
    uint64_t cd = (static_cast<uint64_t>(c) << 28) | d;
    uint64_t k = 0;
    for (int j = 0; j < 48; j++) k = (k << 1) | ((cd >> (56 - kPC2[j])) & 1);
    uint32_t g[8];
    for (int i = 0; i < 8; i++) g[i] = static_cast<uint32_t>((k >> (42 - 6 * i)) & 0x3f);
    encipherKeys[2 * round] = (g[0] << 24) | (g[2] << 16) | (g[4] << 8) | g[6];
    encipherKeys[2 * round + 1] = (g[1] << 24) | (g[3] << 16) | (g[5] << 8) | g[7];
  }
  for (int round = 0; round < 16; round++) {
    decipherKeys[2 * round] = encipherKeys[2 * (15 - round)];
    decipherKeys[2 * round + 1] = encipherKeys[2 * (15 - round) + 1];
  }
  memmove(scheduleKey, key, 8);
  scheduleBuildCount++;
}

uint64_t DESCrypt::encipherBlock(uint64_t block) const { return cryptBlock(block, encipherKeys); }

void DESCrypt::desCipherData(uint8_t mode, const unsigned char* key, unsigned char* chainValue,
                             const unsigned char* in, unsigned char* out, uint32_t length) {
  if (memcmp(key, scheduleKey, 8) != 0) buildSchedule(key);
  const bool encipher = (mode & kModeEncipher) != 0;
  uint64_t chain = load64(chainValue);
  const uint32_t whole = length & ~7u;
  for (uint32_t i = 0; i < whole; i += 8) {
    uint64_t block = load64(in + i);
    if (encipher) {
      chain = cryptBlock(block ^ chain, encipherKeys);
      store64(out + i, chain);
    } else {
      store64(out + i, cryptBlock(block, decipherKeys) ^ chain);
      chain = block;
    }
  }
  if (whole < length) {
    // The tail is XORed with E(last full ciphertext block), in both
    // directions, so the output keeps the input's length.
    unsigned char pad[8];
    store64(pad, cryptBlock(chain, encipherKeys));
    for (uint32_t i = whole; i < length; i++) out[i] = in[i] ^ pad[i - whole];
    core::secureWipe(pad, sizeof pad);
  }
  if (mode & kModeChain) store64(chainValue, chain);
}

int DESCrypt::cipherData(uint8_t direction, const unsigned char* key, const unsigned char* in,
                         uint32_t length, unsigned char* out, uint32_t* outLength) {
  if (out == nullptr || outLength == nullptr) {
    if (TR_ENCRYPT)
      trPrintf(__FILE__, __LINE__,
               "cipherData(): outBuff or outLenP is NULL. Returning RC_INVALID_PARM\n");
    return comm::kRcInvalidParm;
  }
  *outLength = length;
  if (length == 0) return 0;
  if (key == nullptr || in == nullptr) return comm::kRcInvalidParm;
  unsigned char chain[8];
  comm::desOneShotIv(chain);
  desCipherData(direction & kModeEncipher, key, chain, in, out, length);
  core::secureWipe(chain, sizeof chain);
  return 0;
}

int DESCrypt::utEncKey(const unsigned char* data, uint32_t length, unsigned char* key) {
  if (length == 0 || data == nullptr || key == nullptr) return comm::kRcInvalidParm;
  const uint32_t padded = (length + 7) & ~7u;
  if (padded < length) return comm::kRcInvalidParm;
  auto* buffer = static_cast<unsigned char*>(vltCalloc(1, padded, __FILE__, __LINE__));
  if (buffer == nullptr) return comm::kRcNoMemory;
  memcpy(buffer, data, length);
  unsigned char builtInKey[8], chain[8];
  comm::desBuiltInKey(builtInKey);
  comm::desKeyDerivationIv(chain);
  desCipherData(kModeEncipher, builtInKey, chain, buffer, buffer, padded);
  memcpy(key, buffer + padded - 8, 8);
  core::secureWipe(builtInKey, sizeof builtInKey);
  core::secureWipe(chain, sizeof chain);
  core::secureWipe(buffer, padded);
  vltFree(buffer, __FILE__, __LINE__);
  return 0;
}

void DESCrypt::utRandKey(unsigned char* key) { utRand(key, 8); }

void DESCrypt::utRand(unsigned char* out, uint32_t length) {
  if (out != nullptr) comm::cryptoRandomBytes(out, length);
}

int DESCrypt::encDataInit(uint8_t newDirection, const char* password) {
  comm::desStreamIv(streamChain);
  residualCount = 0;
  if (password == nullptr || password[0] == '\0') return comm::kRcInvalidParm;
  core::secureWipe(residual, sizeof residual);
  core::secureWipe(dataKey, sizeof dataKey);
  int rc = utEncKey(reinterpret_cast<const unsigned char*>(password),
                    static_cast<uint32_t>(strlen(password)), dataKey);
  if (rc != 0) return rc;
  direction = newDirection;
  encState = encInit;
  return 0;
}

int DESCrypt::encData(int last, const unsigned char* in, uint32_t length, unsigned char* out,
                      uint32_t* outLength) {
  if (encState != encInit && encState != encInProgress) {
    if (TR_ENCRYPT)
      trPrintf(__FILE__, __LINE__, "DESCrypt::encData: unexpected encState <%d>. Exiting...\n",
               encState);
    return comm::kRcEncryptState;
  }
  encState = encInProgress;
  if ((in == nullptr && (!last || length > 0)) || out == nullptr || outLength == nullptr) {
    if (TR_ENCRYPT) trPrintf(__FILE__, __LINE__, "DESCrypt::encData: invalid buffer\n");
    return comm::kRcEncryptState;
  }
  const uint8_t mode = static_cast<uint8_t>((direction & kModeEncipher) | kModeChain);

  uint32_t processed = 0;
  if (residualCount > 0) {
    if (TR_ENCRYPTDETAIL)
      trPrintf(__FILE__, __LINE__, "%d bytes of residual data found. Will append and process\n",
               residualCount);
    uint32_t take = 8 - residualCount;
    if (take > length) take = length;
    if (take > 0) {
      memcpy(residual + residualCount, in, take);
      residualCount += take;
      in += take;
      length -= take;
    }
    if (residualCount < 8 && !last) {
      if (TR_ENCRYPTDETAIL)
        trPrintf(__FILE__, __LINE__,
                 "Deferring processing of %d bytes in the residual buffer until next call\n",
                 residualCount);
      *outLength = 0;
      return 0;
    }
    if (TR_ENCRYPTDETAIL)
      trPrintf(__FILE__, __LINE__, "Processing %d bytes in the residual buffer\n", residualCount);
    if (TR_ENCRYPTDETAIL) printBuffer(residual, residualCount, 1, direction);
    desCipherData(mode, dataKey, streamChain, residual, out, residualCount);
    if (TR_ENCRYPTDETAIL) printBuffer(out, residualCount, 0, direction);
    processed = residualCount;
    residualCount = 0;
  }

  if (!last) {
    uint32_t keep = length % 8;
    length -= keep;
    memcpy(residual, in + length, keep);
    residualCount = keep;
  } else {
    encState = encDone;
  }

  if (length > 0) {
    if (TR_ENCRYPTDETAIL) printBuffer(in, length, 1, direction);
    desCipherData(mode, dataKey, streamChain, in, out + processed, length);
    if (TR_ENCRYPTDETAIL) printBuffer(out + processed, length, 0, direction);
  }
  *outLength = processed + length;
  return 0;
}

int DESCrypt::encDataTerm() {
  if (encState == encDone && residualCount == 0) {
    encState = encTerminated;
    return 0;
  }
  if (encState == encDone) {
    if (TR_ENCRYPT)
      trPrintf(__FILE__, __LINE__,
               "DESCrypt::encDataTerm: Still some residual data left to be encrypted\n");
  } else if (TR_ENCRYPT) {
    trPrintf(__FILE__, __LINE__,
             "DESCrypt::encDataTerm: encrypt block state is not yet encDone.\n");
  }
  encState = encTerminatedWithError;
  return comm::kRcEncryptState;
}
