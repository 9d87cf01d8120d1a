/*
 * Runs the server's side of a password sign-on and opens or builds the small secrets that travel
 * enciphered beside it. A ServerChallenge goes through two calls in order: answer() takes the
 * session key out of the client's message and sends back a fresh challenge, then verify() checks
 * the proof against that challenge. The flag answered_ ties the two together. The three free
 * functions keep no state; each makes its own cipher and reports failure through its result.
 */
#include "standins/server/server_auth.h"

#include <cstring>

#include "common/comm/crypto.h"
#include "common/core/secure_wipe.h"
#include "standins/server/server_constants.h"

namespace server {

namespace {
constexpr uint8_t kDecipher = 0;
constexpr uint8_t kEncipher = 1;
constexpr size_t kPasswordMax = 64;
}  // namespace

ServerChallenge::ServerChallenge() : cipher_(new DESCrypt()) {}

ServerChallenge::~ServerChallenge() {
  core::secureWipe(sessionKey_, sizeof sessionKey_);
  core::secureWipe(challenge_, sizeof challenge_);
  delete cipher_;
}

bool ServerChallenge::answer(const uint8_t nodeKey[kAuthKeyLength], const uint8_t* message,
                             uint32_t length, uint8_t reply[kAuthMessageLength]) {
  // A second message is refused while a challenge is outstanding, so the session key and challenge
  // cannot change before verify() has used them up.
  if (answered_ || message == nullptr || length != kAuthMessageLength) return false;
  uint8_t plain[kAuthMessageLength];
  uint32_t plainLength = sizeof plain;
  if (cipher_->cipherData(kDecipher, nodeKey, message, length, plain, &plainLength) != 0 ||
      plainLength != kAuthMessageLength) {
    core::secureWipe(plain, sizeof plain);
    return false;
  }
  // Ks, then the client's challenge Rc.
  memcpy(sessionKey_, plain, kAuthKeyLength);
  // The challenge must be new for each answer; a repeated one would let an old proof pass again.
  cipher_->utRandKey(challenge_);
  uint8_t out[kAuthMessageLength];
  memcpy(out, plain + kAuthKeyLength, kAuthKeyLength);
  memcpy(out + kAuthKeyLength, challenge_, kAuthKeyLength);
  uint32_t replyLength = kAuthMessageLength;
  int rc = cipher_->cipherData(kEncipher, sessionKey_, out, kAuthMessageLength, reply,
                               &replyLength);
  core::secureWipe(plain, sizeof plain);
  core::secureWipe(out, sizeof out);
  if (rc != 0) return false;
  // Set only once the reply is enciphered. After a failure sessionKey_ may already hold new bytes,
  // but verify() still refuses.
  answered_ = true;
  return true;
}

bool ServerChallenge::verify(const uint8_t* proof, uint32_t length) {
  if (!answered_ || proof == nullptr || length != kAuthKeyLength) return false;
  // Cleared before the proof is examined, so a wrong proof uses up the challenge just as a right
  // one does.
  answered_ = false;
  uint8_t plain[kAuthKeyLength];
  uint32_t plainLength = sizeof plain;
  bool passed = cipher_->cipherData(kDecipher, sessionKey_, proof, length, plain, &plainLength) == 0 &&
                plainLength == kAuthKeyLength && memcmp(plain, challenge_, kAuthKeyLength) == 0;
  core::secureWipe(plain, sizeof plain);
  // A challenge answers one proof only.
  core::secureWipe(challenge_, sizeof challenge_);
  return passed;
}

bool openVerifier(const uint8_t sessionKey[16], const uint8_t* verifier, uint32_t length,
                  char text[65]) {
  if (verifier == nullptr || length == 0 || length > kPasswordMax) return false;
  DESCrypt cipher;
  // Offers 64 of the 65 bytes of text, which keeps the last one for the terminator of a 64-byte
  // password.
  uint32_t outLength = kPasswordMax;
  if (cipher.cipherData(kDecipher, sessionKey, verifier, length,
                        reinterpret_cast<unsigned char*>(text), &outLength) != 0 ||
      outLength != length) {
    core::secureWipe(text, kPasswordMax + 1);
    return false;
  }
  text[length] = '\0';
  // A verifier with a zero byte inside is no password text.
  if (strlen(text) != length) {
    core::secureWipe(text, kPasswordMax + 1);
    return false;
  }
  return true;
}

bool openClientKey(const uint8_t sessionKey[16], const uint8_t* block, uint32_t length,
                   std::string* key) {
  constexpr uint32_t kMax = kKeyCheckLength + kMaxClientKeyLength;
  if (block == nullptr || length <= kKeyCheckLength || length > kMax) return false;
  unsigned char plain[kMax + 8];
  uint32_t outLength = sizeof plain;
  DESCrypt cipher;
  bool ok = cipher.cipherData(kDecipher, sessionKey, block, length, plain, &outLength) == 0 &&
            outLength > kKeyCheckLength && outLength <= kMax;
  // Testing ok in the loop condition keeps plain unread when the decipher failed and stops at the
  // first wrong check byte. *key is assigned only after all of them match.
  for (uint32_t i = 0; ok && i < kKeyCheckLength; ++i) ok = plain[i] == kKeyCheckByte;
  if (ok) key->assign(reinterpret_cast<const char*>(plain) + kKeyCheckLength,
                      outLength - kKeyCheckLength);
  core::secureWipe(plain, sizeof plain);
  return ok;
}

bool sealClientKey(const uint8_t sessionKey[16], const std::string& key, std::string* block) {
  if (key.empty() || key.size() > kMaxClientKeyLength) return false;
  constexpr uint32_t kMax = kKeyCheckLength + kMaxClientKeyLength;
  unsigned char plain[kMax];
  // The spare 16 bytes leave room should the cipher's output be longer than its input; outLength
  // then gives the block's real size.
  unsigned char sealed[kMax + 16];
  memset(plain, kKeyCheckByte, kKeyCheckLength);
  memcpy(plain + kKeyCheckLength, key.data(), key.size());
  uint32_t length = static_cast<uint32_t>(kKeyCheckLength + key.size());
  uint32_t outLength = sizeof sealed;
  DESCrypt cipher;
  bool ok = cipher.cipherData(kEncipher, sessionKey, plain, length, sealed, &outLength) == 0 &&
            outLength <= sizeof sealed;
  if (ok) block->assign(reinterpret_cast<const char*>(sealed), outLength);
  core::secureWipe(plain, sizeof plain);
  core::secureWipe(sealed, sizeof sealed);
  return ok;
}

}  // namespace server
