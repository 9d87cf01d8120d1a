// The MD5 message digest (RFC 1321): a 16-byte digest of any byte string.
// Lengths are counted in bits modulo 2^64; words are little-endian in the
// digest and in the padded length.
#pragma once

#include <cstdint>

struct MD5_CTX {
  uint32_t state[4];          // A, B, C, D
  uint32_t count[2];          // bits hashed, low word first
  unsigned char buffer[64];   // the block being gathered
};

void MD5Init(MD5_CTX* context);
void MD5Update(MD5_CTX* context, const unsigned char* input, unsigned int inputLen);
// Writes the digest and wipes the context.
void MD5Final(unsigned char digest[16], MD5_CTX* context);
