// Test support for the write side of the client API library: the payloads
// of data verbs, and an object's data read back from them (the marker or
// data header taken off, deciphered and expanded) as a reader would.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/comm/crypto.h"
#include "common/core/lzw.h"

namespace api_send_test {

using Bytes = std::string;

inline const Bytes kStreamHeader("\x02\x02\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 10);

// Equal byte strings; otherwise their sizes and the first difference, not
// the bytes themselves.
inline ::testing::AssertionResult sameBytes(const Bytes& got, const Bytes& want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                       << ", first difference at " << at;
}

inline uint32_t be32(const Bytes& b, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8) | static_cast<uint8_t>(b[at + 3]);
}

// The payload of a data verb (classic code 7 or extended type 256); empty
// for another verb.
inline Bytes dataPayload(const Bytes& verb) {
  if (verb.size() >= 4 && static_cast<uint8_t>(verb[2]) == 7) return verb.substr(4);
  if (verb.size() >= 12 && static_cast<uint8_t>(verb[2]) == 8 && be32(verb, 4) == 0x100) return verb.substr(12);
  return Bytes();
}

inline Bytes expand(const Bytes& in) {
  cmExpand_t* e = cmNewExpansion();
  EXPECT_EQ(cmInitExpand(e, 16), 0);
  Bytes out;
  std::vector<unsigned char> buf(1 << 16);
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  uint32_t n = static_cast<uint32_t>(in.size());
  for (int guard = 0; guard < 1000000; ++guard) {
    uint32_t got = 0;
    int32_t status = 0;
    int rc = cmExpandData(e, p, n, buf.data(), static_cast<uint32_t>(buf.size()), &got, &status);
    if (rc == 121) break;
    if (status == CM_OUTPUT_FULL) out.append(reinterpret_cast<char*>(buf.data()), got);
    EXPECT_EQ(rc, 0);
    if (rc != 0) break;
    if (status == CM_NEED_INPUT) {
      p = nullptr;
      n = 0;
    }
  }
  cmDeleteExpansion(e);
  return out;
}

inline Bytes decipher(uint8_t cipherType, const char* key, const Bytes& in) {
  int rc = 0;
  Crypto* c = new_Crypto(cipherType, &rc);
  EXPECT_NE(c, nullptr) << rc;
  if (c == nullptr) return Bytes();
  EXPECT_EQ(c->encDataInit(0, key), 0);
  Bytes out(in.size() + 64, '\0');
  uint32_t length = static_cast<uint32_t>(out.size());
  EXPECT_EQ(c->encData(1, reinterpret_cast<const unsigned char*>(in.data()), static_cast<uint32_t>(in.size()),
                       reinterpret_cast<unsigned char*>(out.data()), &length),
            0);
  c->encDataTerm();
  delete_Crypto(c);
  out.resize(length);
  return out;
}

// An object's data stream as its data verbs carry it, read back: the
// stream header and the caller's bytes. header receives the marker byte or
// the ten bytes of the data header.
inline Bytes readBack(const Bytes& payloads, const char* key, Bytes* header = nullptr) {
  if (payloads.empty()) return Bytes();
  const uint8_t marker = static_cast<uint8_t>(payloads[0]);
  if (marker != 0x80) {
    if (header != nullptr) *header = payloads.substr(0, 1);
    Bytes body = payloads.substr(1);
    return marker == 2 ? expand(body) : body;
  }
  if (header != nullptr) *header = payloads.substr(0, 10);
  const uint8_t settings = static_cast<uint8_t>(payloads[3]);
  Bytes plain = decipher((settings & 0x02) != 0 ? CRYPTO_AES128 : CRYPTO_DES56, key, payloads.substr(10));
  return payloads[2] == 2 ? expand(plain) : plain;
}

}  // namespace api_send_test
