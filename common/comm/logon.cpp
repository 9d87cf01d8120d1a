#include "common/comm/logon.h"

#include <cstring>

#include "common/comm/crypto.h"
#include "common/comm/session.h"
#include "common/core/cstring.h"
#include "common/core/secure_wipe.h"
#include "common/verbs/code_sets.h"

namespace {
constexpr int kRcNotAvailable = 137;
constexpr int kRcInvalidParm = 109;
// The session password holds at most 64 characters; the work buffer has room
// for them and the terminator with some to spare, as the session's own does.
constexpr size_t kPswdWorkSize = 71;
constexpr size_t kMaxPasswordLength = 64;
}  // namespace

// Incomplete: the password prompt and the password file's reading come with sign-on.
int GetPassword(Sess_o*) { return kRcNotAvailable; }
// Incomplete: the session negotiation comes with sign-on.
int NegotiateSession(Sess_o*) { return kRcNotAvailable; }
// Incomplete: the generated password change comes with authentication.
int PasswordExpiredGenerate(Sess_o*) { return kRcNotAvailable; }

int encryptBufferWithPswd(uint8_t cipherType, const char* password, const unsigned char* in,
                          uint32_t inLength, unsigned char* out, uint32_t* outLength,
                          uint8_t charSet) {
  if (password == nullptr) return kRcInvalidParm;
  size_t length = strnlen(password, kMaxPasswordLength + 1);
  if (length > kMaxPasswordLength) return kRcInvalidParm;
  char work[kPswdWorkSize] = {};
  memcpy(work, password, length);
  StrUpper7Bit(work);
  Cvt2ServerCS(charSet, reinterpret_cast<uint8_t*>(work), static_cast<uint32_t>(length));

  int rc = 0;
  Crypto* crypto = new_Crypto(cipherType, &rc);
  if (crypto == nullptr) {
    core::secureWipe(work, sizeof work);
    return rc;
  }
  unsigned char key[16] = {};
  rc = crypto->utEncKey(reinterpret_cast<const unsigned char*>(work),
                        static_cast<uint32_t>(length), key);
  if (rc == 0) rc = crypto->cipherData(1, key, in, inLength, out, outLength);
  delete_Crypto(crypto);
  core::secureWipe(key, sizeof key);
  core::secureWipe(work, sizeof work);
  return rc;
}

int scPswdEncrypt(Sess_o* sess, unsigned char* in, uint32_t inLength, unsigned char* out,
                  uint32_t* outLength, uint8_t, unsigned char*) {
  if (sess == nullptr) return kRcInvalidParm;
  if (sess->getPasswordHook != nullptr) {
    int rc = sess->getPasswordHook(sess);
    if (rc != 0) return rc;
  }
  char work[kPswdWorkSize] = {};
  const char* password = sess->sessPasswordBuffer();
  memcpy(work, password, strnlen(password, kMaxPasswordLength));
  int rc = encryptBufferWithPswd(sess->sessGetUint8(79), work, in, inLength, out, outLength,
                                 sess->sessGetUint8(10));
  core::secureWipe(work, sizeof work);
  return rc;
}

// Incomplete: deciphering under the session key comes with authentication.
int scPswdDecrypt(Sess_o*, unsigned char*, uint32_t, unsigned char*, uint32_t*, uint8_t,
                  unsigned char*) {
  return kRcNotAvailable;
}
