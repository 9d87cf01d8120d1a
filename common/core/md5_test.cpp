/*
 * Checks the MD5 functions against known digests by running init, update and final on a fresh
 * context for each text and comparing lowercase hex. The same texts are also fed in pieces, so
 * that the digest is shown not to depend on how the input is split.
 */
#include "common/core/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string md5Hex(const std::string& text, size_t chunk = 0) {
  MD5_CTX context;
  MD5Init(&context);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  if (chunk == 0) chunk = text.size() ? text.size() : 1;
  // Empty text never enters the loop, so its digest comes from MD5Init and MD5Final alone; 80
  // bytes with chunk 63 make updates of 63 and 17.
  for (size_t i = 0; i < text.size(); i += chunk)
    MD5Update(&context, p + i, static_cast<unsigned int>(std::min(chunk, text.size() - i)));
  unsigned char digest[16];
  MD5Final(digest, &context);
  std::string hex;
  char t[3];
  for (unsigned char c : digest) {
    snprintf(t, sizeof t, "%02x", c);
    hex += t;
  }
  return hex;
}

// The test suite of RFC 1321, appendix A.5.
struct Case {
  const char* text;
  const char* digest;
};
const Case kSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, Rfc1321TestSuite) {
  for (const Case& c : kSuite) EXPECT_EQ(md5Hex(c.text), c.digest) << '"' << c.text << '"';
}

TEST(Md5, SameDigestWhateverTheUpdateSizes) {
  for (const Case& c : kSuite)
    for (size_t chunk : {1, 3, 63, 64, 65})
      EXPECT_EQ(md5Hex(c.text, chunk), c.digest) << '"' << c.text << "\" in pieces of " << chunk;
}

// 119 and 120 are 55 and 56 again, one 64-byte block later.
TEST(Md5, PaddingAroundTheBlockBoundary) {
  // 55 bytes fit the length in the same block; 56 to 64 need another one.
  for (size_t n : {55, 56, 63, 64, 119, 120}) {
    std::string text(n, 'q');
    // Pieces of 7 never end on byte 64: the tenth runs from 63 to 70, across the block's end.
    EXPECT_EQ(md5Hex(text), md5Hex(text, 7)) << n;
  }
  // The loop only compares two ways of feeding; this fixed digest ties a full block to a known
  // answer.
  EXPECT_EQ(md5Hex(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
}

}  // namespace
