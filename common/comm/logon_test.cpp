// The password-derived encipherment and the session's default encrypt hook:
// the key comes from the upper-cased password in the server's character set,
// the hook takes the session password and cipher, and its failures come back.
#include "common/comm/logon.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/comm/crypto.h"
#include "common/comm/session.h"
#include "common/verbs/code_sets.h"

namespace {

const unsigned char kPlain[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                  0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};

// What a peer that knows the password (bytes as the server holds them) would
// read from the ciphertext.
void decipherWithPassword(const char* serverBytes, const unsigned char* in, unsigned char* out) {
  DESCrypt des;
  unsigned char key[16] = {};
  ASSERT_EQ(des.utEncKey(reinterpret_cast<const unsigned char*>(serverBytes),
                         static_cast<uint32_t>(strlen(serverBytes)), key),
            0);
  uint32_t length = 16;
  ASSERT_EQ(des.cipherData(0, key, in, 16, out, &length), 0);
}

TEST(EncryptBufferWithPswdTest, TheKeyComesFromTheUpperCasedPassword) {
  const struct {
    const char* what;
    const char* password;
    uint8_t charSet;
    const char* keyText;  // the password as the server holds it
  } cases[] = {
      {"ASCII server, lower case typed", "secret", CS_ASCII, "SECRET"},
      {"no character set", "Secret1", 0, "SECRET1"},
      // EBCDIC: "SECRET" is E2 C5 C3 D9 C5 E3.
      {"EBCDIC server", "secret", CS_EBCDIC, "\xE2\xC5\xC3\xD9\xC5\xE3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned char cipher[16] = {};
    uint32_t length = sizeof cipher;
    ASSERT_EQ(encryptBufferWithPswd(CRYPTO_DES56, c.password, kPlain, 16, cipher, &length,
                                    c.charSet),
              0);
    EXPECT_EQ(length, 16u);
    EXPECT_NE(memcmp(cipher, kPlain, 16), 0);
    unsigned char back[16] = {};
    decipherWithPassword(c.keyText, cipher, back);
    EXPECT_EQ(memcmp(back, kPlain, 16), 0);
  }
}

TEST(EncryptBufferWithPswdTest, ThePasswordIsLeftAsItWas) {
  char password[] = "mixedCase";
  unsigned char cipher[16];
  uint32_t length = sizeof cipher;
  ASSERT_EQ(encryptBufferWithPswd(CRYPTO_DES56, password, kPlain, 16, cipher, &length, CS_EBCDIC),
            0);
  EXPECT_STREQ(password, "mixedCase");
}

TEST(EncryptBufferWithPswdTest, BadParametersAreRefused) {
  unsigned char cipher[16];
  uint32_t length = sizeof cipher;
  const std::string tooLong(65, 'p');
  EXPECT_EQ(encryptBufferWithPswd(CRYPTO_DES56, nullptr, kPlain, 16, cipher, &length, 0), 109);
  EXPECT_EQ(encryptBufferWithPswd(CRYPTO_DES56, tooLong.c_str(), kPlain, 16, cipher, &length, 0),
            109);
  // An empty password gives no key.
  EXPECT_EQ(encryptBufferWithPswd(CRYPTO_DES56, "", kPlain, 16, cipher, &length, 0), 109);
  // An unknown cipher type: new_Crypto's code.
  EXPECT_EQ(encryptBufferWithPswd(0x40, "pw", kPlain, 16, cipher, &length, 0), 109);
}

int passwordHookCalls = 0;
int passwordHookRc = 0;
int testPasswordHook(Sess_o*) {
  passwordHookCalls++;
  return passwordHookRc;
}

TEST(ScPswdEncryptTest, UsesTheSessionPasswordCipherAndCharacterSet) {
  Sess_o* sess = new_SessionObject(nullptr, 0);
  ASSERT_NE(sess, nullptr);
  sess->getPasswordHook = testPasswordHook;
  passwordHookCalls = 0;
  passwordHookRc = 0;
  sess->sessSetPassword("secret");
  sess->sessSetUint8(79, CRYPTO_DES56);
  sess->sessSetUint8(10, CS_EBCDIC);
  unsigned char in[16];
  memcpy(in, kPlain, sizeof in);
  unsigned char cipher[16] = {};
  uint32_t length = sizeof cipher;
  ASSERT_EQ(sess->encryptHook(sess, in, 16, cipher, &length, 0, nullptr), 0);
  EXPECT_EQ(passwordHookCalls, 1);
  unsigned char back[16] = {};
  decipherWithPassword("\xE2\xC5\xC3\xD9\xC5\xE3", cipher, back);
  EXPECT_EQ(memcmp(back, kPlain, 16), 0);

  // The get-password hook's failure comes back and nothing is enciphered.
  passwordHookRc = 137;
  unsigned char untouched[16] = {};
  EXPECT_EQ(scPswdEncrypt(sess, in, 16, untouched, &length, 0, nullptr), 137);
  EXPECT_EQ(untouched[0], 0);
  delete_SessionObject(sess);
  EXPECT_EQ(scPswdEncrypt(nullptr, in, 16, untouched, &length, 0, nullptr), 109);
}

}  // namespace
