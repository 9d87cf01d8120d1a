#include "common/comm/logon.h"

namespace {
constexpr int kRcNotAvailable = 137;
}

// Incomplete: the password prompt and the password file's reading come with sign-on.
int GetPassword(Sess_o*) { return kRcNotAvailable; }
// Incomplete: the session negotiation comes with sign-on.
int NegotiateSession(Sess_o*) { return kRcNotAvailable; }
// Incomplete: the generated password change comes with authentication.
int PasswordExpiredGenerate(Sess_o*) { return kRcNotAvailable; }
// Incomplete: enciphering under the session key comes with authentication.
int scPswdEncrypt(Sess_o*, unsigned char*, uint32_t, unsigned char*, uint32_t*, uint8_t,
                  unsigned char*) {
  return kRcNotAvailable;
}
// Incomplete: deciphering under the session key comes with authentication.
int scPswdDecrypt(Sess_o*, unsigned char*, uint32_t, unsigned char*, uint32_t*, uint8_t,
                  unsigned char*) {
  return kRcNotAvailable;
}
