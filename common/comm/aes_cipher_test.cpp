// ZCXCrypt through the crypto library of the build (VLT_ZCX_DIR), with
// OpenSSL's AES-128-CBC as the oracle.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/comm/comm_constants.h"
#include "common/comm/crypto.h"
#include "common/messages/log_files.h"
#include "common/messages/message_catalog.h"
#include "common/messages/trace_classes.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Leaves out the terminating zero, so "KEY" becomes 3 bytes.
Bytes bytesOf(const char* text) { return Bytes(text, text + strlen(text)); }

// AES-128-CBC with a zero IV and PKCS#7 padding.
Bytes opensslAes(bool encipher, const Bytes& key, const Bytes& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const unsigned char iv[16] = {};
  Bytes out(in.size() + 16);
  int n = 0, m = 0;
  EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv, encipher ? 1 : 0);
  EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  // The final call also checks the padding when deciphering, so a mismatch fails the running test
  // here.
  EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n, &m), 1);
  out.resize(static_cast<size_t>(n + m));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

Bytes derivationKey() {
  Bytes key(16);
  comm::aesDerivationKey(key.data());
  return key;
}

// Has static storage, so the pointer placed in TEST_LOCALZCX.text stays valid for the whole suite.
char zcxDirectory[] = VLT_ZCX_DIR;

// The library is loaded once for the suite, while each test gets a new cipher object, so no key or
// stream state carries over from one test to the next.
class AesCipher : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The switch has to be set before zcxGlobalInit, which reads the directory only while loading.
    TEST_LOCALZCX.on = 1;
    TEST_LOCALZCX.text = zcxDirectory;
    ASSERT_EQ(zcxGlobalInit(), 0);
  }
  static void TearDownTestSuite() {
    // Runs after the last TearDown has deleted its object, so no cipher context is left when the
    // library goes away.
    zcxGlobalCleanUp();
    TEST_LOCALZCX.on = 0;
    TEST_LOCALZCX.text = nullptr;
  }

  void SetUp() override {
    // Starts at -1 so that the check for 0 proves that the factory set it.
    int rc = -1;
    aes = new_Crypto(CRYPTO_AES128, &rc);
    ASSERT_NE(aes, nullptr);
    ASSERT_EQ(rc, 0);
  }
  void TearDown() override { delete_Crypto(aes); }

  Bytes encipher(const Bytes& key, const Bytes& in, int* rc = nullptr) {
    Bytes out(in.size() + 16);
    uint32_t length = 0;
    int result = aes->cipherData(1, key.data(), in.data(), static_cast<uint32_t>(in.size()),
                                 out.data(), &length);
    if (rc != nullptr) *rc = result;
    // A failed cipherData leaves length at 0, so the helper then returns an empty vector.
    out.resize(length);
    return out;
  }
  Bytes decipher(const Bytes& key, const Bytes& in, int* rc = nullptr) {
    Bytes out(in.size() + 16);
    uint32_t length = 0;
    int result = aes->cipherData(0, key.data(), in.data(), static_cast<uint32_t>(in.size()),
                                 out.data(), &length);
    if (rc != nullptr) *rc = result;
    out.resize(length);
    return out;
  }

  Crypto* aes = nullptr;
};

TEST_F(AesCipher, LoadedLibraryMakesAesTheBest) {
  EXPECT_EQ(getEncryptionSupportMap(), 3);
  EXPECT_EQ(aes->getCryptoType(), CRYPTO_AES128);
  EXPECT_EQ(aes->getKeySize(), 16);
  EXPECT_EQ(aes->encGetEncrType(), 0x82);
  // The extra room, beyond the input length, that the stream test gives each encData call.
  EXPECT_EQ(aes->encGetMaxResLen(), 16u);
  int rc = -1;
  Crypto* best = new_Crypto(CRYPTO_BEST, &rc);
  ASSERT_NE(best, nullptr);
  EXPECT_EQ(best->getCryptoType(), CRYPTO_AES128);
  delete_Crypto(best);
}

TEST_F(AesCipher, LengthsRoundTripsAndTheOracle) {
  Bytes key(16);
  // Gives 16 different bytes: 1, 8, 15 and so on up to 106.
  for (size_t i = 0; i < key.size(); i++) key[i] = static_cast<unsigned char>(i * 7 + 1);
  struct Case {
    size_t length;
    size_t expected;
  };
  // Padding is added even to whole blocks, so 16 bytes become 32 while 15 become 16. For 1000
  // bytes, 62 full blocks make 992 and the last 8 bytes are padded to one more block, 1008 in all.
  for (Case c : {Case{16, 32}, Case{15, 16}, Case{1, 16}, Case{17, 32}, Case{1000, 1008}}) {
    Bytes plain(c.length);
    for (size_t i = 0; i < plain.size(); i++) plain[i] = static_cast<unsigned char>(i);
    int rc = -1;
    Bytes cipher = encipher(key, plain, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(cipher.size(), c.expected) << c.length;
    EXPECT_EQ(cipher, opensslAes(true, key, plain)) << c.length;
    EXPECT_EQ(decipher(key, cipher, &rc), plain) << c.length;
    EXPECT_EQ(rc, 0);
  }
}

TEST_F(AesCipher, OneShotEdges) {
  Bytes key(16, 3), in(16, 4), out(32);
  // The 99 shows that the call with empty input really writes 0 to the length.
  uint32_t length = 99;
  EXPECT_EQ(aes->cipherData(1, key.data(), in.data(), 16, nullptr, &length), comm::kRcInvalidParm);
  EXPECT_EQ(aes->cipherData(1, key.data(), in.data(), 16, out.data(), nullptr),
            comm::kRcInvalidParm);
  EXPECT_EQ(aes->cipherData(1, key.data(), in.data(), 0, out.data(), &length), 0);
  EXPECT_EQ(length, 0u);
}

TEST_F(AesCipher, WrongKeyIsAFailureNotASuccess) {
  // The failure is logged as message 1467 in the error log.
  nlsObject_t* messages = newNlsGlobalObject(nullptr, 1);
  ASSERT_EQ(messages->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
  FILE* log = tmpfile();
  ASSERT_NE(log, nullptr);
  // Sends the error log to a temporary file, so the test can read back what zcxMapStatus logged.
  errorLogFile.stream = log;
  errorLogFile.enabled = 1;

  Bytes key(16, 1), other(16, 2);
  Bytes cipher = encipher(key, bytesOf("a text that is padded"));
  int rc = 0;
  // Deciphered under another key the padding is wrong (fixed keys, checked).
  decipher(other, cipher, &rc);
  EXPECT_EQ(rc, comm::kRcZcxFailed);
  // The 21-byte text enciphers to 32 bytes. Without the last one, 31 remain, and the final call
  // finds an incomplete block.
  Bytes ragged(cipher.begin(), cipher.end() - 1);
  decipher(key, ragged, &rc);
  EXPECT_EQ(rc, comm::kRcZcxFailed) << "not a whole number of blocks";

  // The log is detached before the file is closed, so that later messages do not go to a closed
  // stream.
  errorLogFile.enabled = 0;
  errorLogFile.stream = nullptr;
  rewind(log);
  std::string logged;
  char line[1024];
  while (fgets(line, sizeof line, log) != nullptr) logged += line;
  fclose(log);
  nlterm();
  destroyNlsGlobalObject();
  EXPECT_NE(logged.find("VLM1467E"), std::string::npos) << logged;
  // The function name is an insert of the message, so this also proves that the failure came from
  // the final step and not from an earlier one.
  EXPECT_NE(logged.find("ZCX_EVP_DecryptFinal"), std::string::npos) << logged;
}

TEST_F(AesCipher, UtEncKeyIsTheLastBlockUnderTheDerivationKey) {
  // The lengths are 1, 16 and 33 bytes. With 16 the padding fills a block of its own, and the key
  // is that block enciphered.
  for (const char* password : {"A", "SIXTEEN BYTES!!!", "a password longer than two blocks"}) {
    Bytes data = bytesOf(password), key(16);
    ASSERT_EQ(aes->utEncKey(data.data(), static_cast<uint32_t>(data.size()), key.data()), 0);
    Bytes full = opensslAes(true, derivationKey(), data);
    EXPECT_EQ(key, Bytes(full.end() - 16, full.end())) << password;
  }
  unsigned char key[16];
  EXPECT_EQ(aes->utEncKey(reinterpret_cast<const unsigned char*>("x"), 0, key),
            comm::kRcInvalidParm);
}

TEST_F(AesCipher, StreamEqualsOneCipherOverTheWholeInput) {
  // The fixed seed gives the same input in every run.
  std::mt19937 random(99);
  Bytes plain(5000);
  for (auto& b : plain) b = static_cast<unsigned char>(random());
  // The pieces add up to 5000 and stop after 1, 16, 32, 49, 49, 1000 and 5000 bytes. This covers
  // an incomplete block, a block completed later, an empty piece in mid-stream and a long last
  // piece.
  const std::vector<size_t> pieces = {1, 15, 16, 17, 0, 951, 4000};

  ASSERT_EQ(aes->encDataInit(1, "KEYPASSWORD"), 0);
  Bytes stream;
  size_t pos = 0;
  for (size_t i = 0; i < pieces.size(); i++) {
    Bytes out(pieces[i] + aes->encGetMaxResLen());
    uint32_t length = 0;
    // last is true for the seventh piece only.
    ASSERT_EQ(aes->encData(i + 1 == pieces.size(), plain.data() + pos,
                           static_cast<uint32_t>(pieces[i]), out.data(), &length),
              0);
    ASSERT_LE(length, pieces[i] + aes->encGetMaxResLen());
    stream.insert(stream.end(), out.begin(), out.begin() + length);
    pos += pieces[i];
  }
  EXPECT_EQ(aes->encGetState(), encDone);
  EXPECT_EQ(aes->encDataTerm(), 0);
  EXPECT_EQ(aes->encGetState(), encTerminated);

  Bytes dataKey(16);
  // Safe to call on the same object only because the stream has ended: utEncKey sets cipherCtx up
  // again with another key.
  ASSERT_EQ(
      aes->utEncKey(reinterpret_cast<const unsigned char*>("KEYPASSWORD"), 11, dataKey.data()), 0);
  EXPECT_EQ(stream, opensslAes(true, dataKey, plain));

  int rc = -1;
  Crypto* reader = new_Crypto(CRYPTO_AES128, &rc);
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(reader->encDataInit(0, "KEYPASSWORD"), 0);
  Bytes back(stream.size() + 16);
  uint32_t first = 0, second = 0;
  // The stream is 5008 bytes long, and 100 is 6 blocks and 4 bytes, so the reader must carry part
  // of a block over to its second call. That call writes right behind the first bytes returned.
  ASSERT_EQ(reader->encData(0, stream.data(), 100, back.data(), &first), 0);
  ASSERT_EQ(reader->encData(1, stream.data() + 100, static_cast<uint32_t>(stream.size() - 100),
                            back.data() + first, &second),
            0);
  back.resize(first + second);
  EXPECT_EQ(back, plain);
  EXPECT_EQ(reader->encDataTerm(), 0);
  delete_Crypto(reader);
}

TEST_F(AesCipher, StreamOutOfOrder) {
  Bytes in(16, 1), out(48);
  uint32_t length = 0;
  // A new object has not been through encDataInit, so data is refused.
  EXPECT_EQ(aes->encData(1, in.data(), 16, out.data(), &length), comm::kRcEncryptState);
  EXPECT_EQ(aes->encDataInit(1, ""), comm::kRcInvalidParm);
  ASSERT_EQ(aes->encDataInit(1, "KEY"), 0);
  ASSERT_EQ(aes->encData(0, in.data(), 16, out.data(), &length), 0);
  // No piece was marked as last, so the state is still encInProgress and ending the stream is an
  // error. The object then refuses data, as the last check shows.
  EXPECT_EQ(aes->encDataTerm(), comm::kRcEncryptState);
  EXPECT_EQ(aes->encGetState(), encTerminatedWithError);
  EXPECT_EQ(aes->encData(1, in.data(), 16, out.data(), &length), comm::kRcEncryptState);
}

TEST_F(AesCipher, RandomBytesAreFresh) {
  Bytes a(16, 0), b(16, 0);
  aes->utRandKey(a.data());
  aes->utRandKey(b.data());
  // Sixteen random bytes are all zero, or equal to another sixteen, with a chance of 1 in 2 to the
  // power 128, so a failure here means that the buffer was not filled afresh.
  EXPECT_NE(a, Bytes(16, 0));
  EXPECT_NE(a, b);
}

}  // namespace
