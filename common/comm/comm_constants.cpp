#include "common/comm/comm_constants.h"

#include <atomic>
#include <cstring>
#include <new>

namespace comm {
namespace {

// Null while the defaults are in effect. Replaced records are kept, never
// freed: a reader on another thread may still be copying out of one.
std::atomic<const CryptoConstants*> inEffect{nullptr};

const CryptoConstants& current() {
  static const CryptoConstants defaults = defaultCryptoConstants();
  const CryptoConstants* set = inEffect.load(std::memory_order_acquire);
  return set != nullptr ? *set : defaults;
}

}  // namespace

CryptoConstants defaultCryptoConstants() {
  CryptoConstants c{};
  memcpy(c.desBuiltInKey, kDesBuiltInKey, sizeof c.desBuiltInKey);
  memcpy(c.desKeyDerivationIv, kDesKeyDerivationIv, sizeof c.desKeyDerivationIv);
  memcpy(c.desOneShotIv, kDesOneShotIv, sizeof c.desOneShotIv);
  memcpy(c.desStreamIv, kDesStreamIv, sizeof c.desStreamIv);
  c.checksumZeroSubstitute = kChecksumZeroSubstitute;
  c.checksumModulus = kChecksumModulus;
  memcpy(c.aesDerivationKey, kAesDerivationKey, sizeof c.aesDerivationKey);
  memcpy(c.zcxIntegrityDigest1, kZcxIntegrityDigest1, sizeof kZcxIntegrityDigest1);
  memcpy(c.zcxIntegrityDigest2, kZcxIntegrityDigest2, sizeof kZcxIntegrityDigest2);
  static_assert(sizeof kZcxStubMarkerText <= sizeof c.zcxStubMarkerText);
  memcpy(c.zcxStubMarkerText, kZcxStubMarkerText, sizeof kZcxStubMarkerText);
  return c;
}

bool commSetCryptoConstants(const CryptoConstants& values) {
  if (values.checksumModulus == 0) return false;
  CryptoConstants* copy = new (std::nothrow) CryptoConstants(values);
  if (copy == nullptr) return false;
  copy->zcxIntegrityDigest1[sizeof copy->zcxIntegrityDigest1 - 1] = '\0';
  copy->zcxIntegrityDigest2[sizeof copy->zcxIntegrityDigest2 - 1] = '\0';
  copy->zcxStubMarkerText[sizeof copy->zcxStubMarkerText - 1] = '\0';
  inEffect.store(copy, std::memory_order_release);
  return true;
}

void desBuiltInKey(uint8_t key[8]) { memcpy(key, current().desBuiltInKey, 8); }
void desKeyDerivationIv(uint8_t iv[8]) { memcpy(iv, current().desKeyDerivationIv, 8); }
void desOneShotIv(uint8_t iv[8]) { memcpy(iv, current().desOneShotIv, 8); }
void desStreamIv(uint8_t iv[8]) { memcpy(iv, current().desStreamIv, 8); }
void aesDerivationKey(uint8_t key[16]) { memcpy(key, current().aesDerivationKey, 16); }
uint32_t checksumZeroSubstitute() { return current().checksumZeroSubstitute; }
uint32_t checksumModulus() { return current().checksumModulus; }
const char* zcxIntegrityDigest1() { return current().zcxIntegrityDigest1; }
const char* zcxIntegrityDigest2() { return current().zcxIntegrityDigest2; }
const char* zcxStubMarkerText() { return current().zcxStubMarkerText; }

}  // namespace comm
