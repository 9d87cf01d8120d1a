// The login callback's request record and the session's sign-on hooks.
// Every program supplies gsLoginCallback (frontend_hooks.h); the session layer
// and the password file call it with a request code and this record, cleared
// before each call.
// Incomplete: only the fields of request 6 (report a status); the prompts,
// the connection report and the other requests are still missing.
#pragma once

#include <cstdint>

class Sess_o;

// Request codes.
inline constexpr int kLoginReportStatus = 6;
// Status codes of request 6.
inline constexpr uint16_t kLoginStatusPswdFileNotWritten = 14;  // with the file name

struct loginStruct_t {
  const char* name;     // the name the status concerns; null when it has none
  uint16_t statusCode;  // request 6
};

// The hooks a new session starts with. Each answers 137 (not available)
// until sign-on and authentication are built.
int GetPassword(Sess_o* sess);
int NegotiateSession(Sess_o* sess);
int PasswordExpiredGenerate(Sess_o* sess);
// The session's default encrypt hook: runs the get-password hook (its failure
// is returned), then enciphers the input with the key derived from the
// session password (encryptBufferWithPswd) under the session cipher
// (attribute 79) and the server character set (attribute 10). The flag and
// the key are not used. 0 or the cipher's code; 109 without a session.
int scPswdEncrypt(Sess_o* sess, unsigned char* in, uint32_t inLength, unsigned char* out,
                  uint32_t* outLength, uint8_t flag, unsigned char* key);
int scPswdDecrypt(Sess_o* sess, unsigned char* in, uint32_t inLength, unsigned char* out,
                  uint32_t* outLength, uint8_t flag, unsigned char* key);

// Enciphers the input with a key derived from the password: the text is
// upper-cased (7-bit) and converted to the character set (a change only for
// an EBCDIC server), a cipher of the given type turns it into a key
// (utEncKey) and enciphers with it (cipherData). The password itself is never
// changed and every work copy is wiped. 0, the cipher's code, new_Crypto's
// code, or 109 for a missing or over-long password (more than 64
// characters).
int encryptBufferWithPswd(uint8_t cipherType, const char* password, const unsigned char* in,
                          uint32_t inLength, unsigned char* out, uint32_t* outLength,
                          uint8_t charSet);
