/*
 * Computes a 256-bit checksum as eight 32-bit words. The caller seeds the state with dsHashStart
 * and passes it to one of two entry points, which run the same loop: 32-byte blocks are added and
 * mixed in, then the tail together with the length. The state is read and overwritten, so reusing
 * it without a new start chains the results.
 */
#include <cstring>

#include "common/localdb/delta_codec.h"

namespace {

struct Words {
  uint32_t a, b, c, d, e, f, g, h;
};

// Later lines work on words the earlier ones changed, so their order is part of the result.
inline void mix(Words& w) {
  w.a ^= w.b << 11; w.d += w.a; w.b += w.c;
  w.b ^= w.c >> 2;  w.e += w.b; w.c += w.d;
  w.c ^= w.d << 8;  w.f += w.c; w.d += w.e;
  w.d ^= w.e >> 16; w.g += w.d; w.e += w.f;
  w.e ^= w.f << 10; w.h += w.e; w.f += w.g;
  w.f ^= w.g >> 4;  w.a += w.f; w.g += w.h;
  w.g ^= w.h << 8;  w.b += w.g; w.h += w.a;
  w.h ^= w.a >> 9;  w.c += w.h; w.a += w.b;
}

inline void mix4(Words& w) {
  mix(w);
  mix(w);
  mix(w);
  mix(w);
}

// Assembled byte by byte, so the value does not depend on alignment or the machine's byte order.
inline uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void hashAll(const uint8_t* data, uint64_t length, uint32_t* state) {
  Words w{state[0], state[1], state[2], state[3], state[4], state[5], state[6], state[7]};
  uint64_t left = length;
  const uint8_t* p = data;
  while (left >= 32) {
    w.a += le32(p); w.b += le32(p + 4); w.c += le32(p + 8); w.d += le32(p + 12);
    w.e += le32(p + 16); w.f += le32(p + 20); w.g += le32(p + 24); w.h += le32(p + 28);
    mix4(w);
    p += 32;
    left -= 32;
  }
  // The tail: the length's low word in h, byte k in word k / 4, except that
  // bytes 28 to 30 go above h's low byte.
  w.h += static_cast<uint32_t>(length);
  uint32_t* words[8] = {&w.a, &w.b, &w.c, &w.d, &w.e, &w.f, &w.g, &w.h};
  for (uint64_t k = 0; k < left; ++k) {
    uint32_t byte = p[k];
    if (k >= 28)
      w.h += byte << (8 * (k - 27));
    else
      *words[k / 4] += byte << (8 * (k % 4));
  }
  // Runs for an empty tail too, since the length still has to be mixed in.
  mix4(w);
  state[0] = w.a; state[1] = w.b; state[2] = w.c; state[3] = w.d;
  state[4] = w.e; state[5] = w.f; state[6] = w.g; state[7] = w.h;
}

}  // namespace

void dsHashStart(uint32_t* state) {
  for (int i = 0; i < 8; ++i) state[i] = kDsHashSeed;
}

void dsHash32(const uint8_t* data, uint32_t length, uint32_t* state) {
  hashAll(data, length, state);
}

void dsHash64(const uint8_t* data, uint64_t length, uint32_t* state) {
  hashAll(data, length, state);
}
