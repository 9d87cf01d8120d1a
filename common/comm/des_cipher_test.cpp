#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/comm/comm_constants.h"
#include "common/comm/crypto.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    if (text[i] == ' ') {
      i--;
      continue;
    }
    out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

Bytes bytesOf(const char* text) { return Bytes(text, text + strlen(text)); }

// OpenSSL 3 keeps single DES in its legacy provider.
class OpenSslDes {
 public:
  static void load() {
    if (legacy == nullptr) legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    if (standard == nullptr) standard = OSSL_PROVIDER_load(nullptr, "default");
  }
  static void unload() {
    if (legacy != nullptr) OSSL_PROVIDER_unload(legacy);
    if (standard != nullptr) OSSL_PROVIDER_unload(standard);
    legacy = standard = nullptr;
  }

  // DES-CBC without padding over whole blocks.
  static Bytes cbc(bool encipher, const Bytes& key, const Bytes& iv, const Bytes& in) {
    return run("DES-CBC", encipher, key, iv.data(), in);
  }
  static Bytes ecbBlock(const Bytes& key, const Bytes& block) {
    return run("DES-ECB", true, key, nullptr, block);
  }

 private:
  static inline OSSL_PROVIDER* legacy = nullptr;
  static inline OSSL_PROVIDER* standard = nullptr;

  static Bytes run(const char* name, bool encipher, const Bytes& key, const unsigned char* iv,
                   const Bytes& in) {
    load();
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    EXPECT_NE(cipher, nullptr) << "the legacy provider is missing";
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 8);
    int n = 0, m = 0;
    EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv, encipher ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &m);
    out.resize(static_cast<size_t>(n + m));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    return out;
  }
};

class ProviderEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { OpenSslDes::unload(); }
};
::testing::Environment* const providers =
    ::testing::AddGlobalTestEnvironment(new ProviderEnvironment);

// The expected DES output of this system built from OpenSSL: CBC over the
// whole blocks, the tail XORed with E(last ciphertext block or IV).
Bytes expectedDes(bool encipher, const Bytes& key, const Bytes& iv, const Bytes& in) {
  size_t whole = in.size() / 8 * 8;
  Bytes head(in.begin(), in.begin() + static_cast<long>(whole));
  Bytes out = whole > 0 ? OpenSslDes::cbc(encipher, key, iv, head) : Bytes{};
  if (whole < in.size()) {
    const Bytes& lastCipherBlock = encipher ? out : head;
    Bytes last = whole > 0 ? Bytes(lastCipherBlock.end() - 8, lastCipherBlock.end()) : iv;
    Bytes pad = OpenSslDes::ecbBlock(key, last);
    for (size_t i = whole; i < in.size(); i++) out.push_back(in[i] ^ pad[i - whole]);
  }
  return out;
}

Bytes oneShotIv() {
  Bytes iv(8);
  comm::desOneShotIv(iv.data());
  return iv;
}

Bytes desCore(DESCrypt& des, uint8_t mode, const Bytes& key, Bytes& chain, const Bytes& in) {
  Bytes out(in.size());
  des.desCipherData(mode, key.data(), chain.data(), in.data(), out.data(),
                    static_cast<uint32_t>(in.size()));
  return out;
}

// ---- The DES core --------------------------------------------------------------

TEST(DesCore, Fips46KnownAnswerBothWays) {
  DESCrypt des;
  Bytes key = hex("133457799BBCDFF1"), zero(8, 0);
  Bytes chain = zero;
  Bytes cipher = desCore(des, DESCrypt::kModeEncipher, key, chain, hex("0123456789ABCDEF"));
  EXPECT_EQ(cipher, hex("85E813540F0AB405"));
  EXPECT_EQ(desCore(des, 0, key, chain, cipher), hex("0123456789ABCDEF"));
}

TEST(DesCore, CbcKnownAnswerAndChainContinuation) {
  DESCrypt des;
  Bytes key = hex("0123456789ABCDEF"), iv = hex("1234567890ABCDEF");
  Bytes plain = bytesOf("Now is the time for all ");
  Bytes expected = hex("e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");

  Bytes chain = iv;
  EXPECT_EQ(desCore(des, DESCrypt::kModeEncipher, key, chain, plain), expected);
  EXPECT_EQ(chain, iv) << "without the chain bit the chaining value stays";

  // The same text in two chained pieces gives the same ciphertext, and the
  // chaining value ends as the last ciphertext block.
  chain = iv;
  Bytes first(plain.begin(), plain.begin() + 16), second(plain.begin() + 16, plain.end());
  Bytes out = desCore(des, DESCrypt::kModeEncipher | DESCrypt::kModeChain, key, chain, first);
  Bytes rest = desCore(des, DESCrypt::kModeEncipher | DESCrypt::kModeChain, key, chain, second);
  out.insert(out.end(), rest.begin(), rest.end());
  EXPECT_EQ(out, expected);
  EXPECT_EQ(chain, hex("683788499a7c05f6"));

  chain = iv;
  EXPECT_EQ(desCore(des, 0, key, chain, expected), plain);
}

TEST(DesCore, ParityBitsAreIgnored) {
  DESCrypt des;
  Bytes key = hex("133457799BBCDFF1"), flipped = key, chain(8, 0);
  for (auto& b : flipped) b ^= 0x01;
  Bytes plain = hex("0123456789ABCDEF");
  Bytes a = desCore(des, DESCrypt::kModeEncipher, key, chain, plain);
  Bytes b = desCore(des, DESCrypt::kModeEncipher, flipped, chain, plain);
  EXPECT_EQ(a, b);
}

TEST(DesCore, ScheduleIsRebuiltOnlyForANewKey) {
  DESCrypt des;
  EXPECT_EQ(des.scheduleBuilds(), 1u) << "the constructor builds the all-zero key's schedule";
  Bytes keyA = hex("0123456789ABCDEF"), keyB = hex("FEDCBA9876543210"), chain(8, 0);
  Bytes block(8, 0x42);
  for (int i = 0; i < 5; i++) desCore(des, DESCrypt::kModeEncipher, keyA, chain, block);
  EXPECT_EQ(des.scheduleBuilds(), 2u);
  desCore(des, 0, keyA, chain, block);
  EXPECT_EQ(des.scheduleBuilds(), 2u) << "deciphering uses the same schedule";
  desCore(des, DESCrypt::kModeEncipher, keyB, chain, block);
  desCore(des, DESCrypt::kModeEncipher, keyB, chain, block);
  EXPECT_EQ(des.scheduleBuilds(), 3u);
}

TEST(DesCore, MatchesOpenSslOverRandomKeysAndLengths) {
  std::mt19937 random(20240611);
  auto randomBytes = [&](size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<unsigned char>(random());
    return b;
  };
  DESCrypt des;
  for (int round = 0; round < 300; round++) {
    Bytes key = randomBytes(8), iv = randomBytes(8);
    Bytes plain = randomBytes(random() % 70);
    Bytes chain = iv;
    Bytes cipher = desCore(des, DESCrypt::kModeEncipher, key, chain, plain);
    ASSERT_EQ(cipher, expectedDes(true, key, iv, plain)) << "length " << plain.size();
    ASSERT_EQ(desCore(des, 0, key, chain, cipher), plain) << "length " << plain.size();
  }
}

TEST(DesCore, InPlaceBothWays) {
  DESCrypt des;
  Bytes key = hex("0123456789ABCDEF"), iv = hex("1234567890ABCDEF");
  Bytes plain = bytesOf("Now is the time for all good men");
  plain.resize(29);
  Bytes buffer = plain, chain = iv;
  des.desCipherData(DESCrypt::kModeEncipher, key.data(), chain.data(), buffer.data(), buffer.data(),
                    static_cast<uint32_t>(buffer.size()));
  EXPECT_EQ(buffer, expectedDes(true, key, iv, plain));
  des.desCipherData(0, key.data(), chain.data(), buffer.data(), buffer.data(),
                    static_cast<uint32_t>(buffer.size()));
  EXPECT_EQ(buffer, plain);
}

// ---- One-shot calls -------------------------------------------------------------------

TEST(DesCipherData, ThirteenBytesGiveThirteenAndComeBack) {
  DESCrypt des;
  Bytes key = hex("0123456789ABCDEF"), plain = bytesOf("thirteen byte");
  ASSERT_EQ(plain.size(), 13u);
  Bytes cipher(13), back(13);
  uint32_t length = 99;
  ASSERT_EQ(des.cipherData(1, key.data(), plain.data(), 13, cipher.data(), &length), 0);
  EXPECT_EQ(length, 13u);
  EXPECT_EQ(cipher, expectedDes(true, key, oneShotIv(), plain));
  ASSERT_EQ(des.cipherData(0, key.data(), cipher.data(), 13, back.data(), &length), 0);
  EXPECT_EQ(back, plain);
}

TEST(DesCipherData, OnlyBitZeroOfTheDirectionCounts) {
  DESCrypt des;
  Bytes key = hex("0123456789ABCDEF"), plain = bytesOf("sixteen bytes!!!"), a(16), b(16);
  uint32_t length = 0;
  des.cipherData(1, key.data(), plain.data(), 16, a.data(), &length);
  des.cipherData(0x11, key.data(), plain.data(), 16, b.data(), &length);
  EXPECT_EQ(a, b);
  Bytes chain = oneShotIv();
  EXPECT_EQ(a, expectedDes(true, key, chain, plain));
}

TEST(DesCipherData, MissingOutputAndEmptyInput) {
  DESCrypt des;
  Bytes key(8, 1), in(8, 2), out(8);
  uint32_t length = 7;
  EXPECT_EQ(des.cipherData(1, key.data(), in.data(), 8, nullptr, &length), comm::kRcInvalidParm);
  EXPECT_EQ(des.cipherData(1, key.data(), in.data(), 8, out.data(), nullptr), comm::kRcInvalidParm);
  EXPECT_EQ(des.cipherData(1, key.data(), in.data(), 0, out.data(), &length), 0);
  EXPECT_EQ(length, 0u);
}

TEST(DesUtEncKey, IsTheCbcMacOfTheZeroPaddedData) {
  Bytes builtInKey(8), iv(8);
  comm::desBuiltInKey(builtInKey.data());
  comm::desKeyDerivationIv(iv.data());
  for (const char* password : {"A", "SECRET", "PASSWORD", "A LONGER PASSWORD OF 29 BYTES"}) {
    DESCrypt des;
    Bytes data = bytesOf(password), key(8);
    ASSERT_EQ(des.utEncKey(data.data(), static_cast<uint32_t>(data.size()), key.data()), 0);
    Bytes padded = data;
    padded.resize((data.size() + 7) / 8 * 8, 0);
    Bytes mac = OpenSslDes::cbc(true, builtInKey, iv, padded);
    EXPECT_EQ(key, Bytes(mac.end() - 8, mac.end())) << password;
  }
  DESCrypt des;
  unsigned char key[8];
  EXPECT_EQ(des.utEncKey(reinterpret_cast<const unsigned char*>("x"), 0, key),
            comm::kRcInvalidParm);
}

TEST(DesUtRand, BytesAreFreshEveryCall) {
  DESCrypt des;
  Bytes a(32, 0), b(32, 0);
  des.utRand(a.data(), 32);
  des.utRand(b.data(), 32);
  EXPECT_NE(a, Bytes(32, 0));
  EXPECT_NE(a, b);
  Bytes key(8, 0);
  des.utRandKey(key.data());
  EXPECT_NE(key, Bytes(8, 0));
}

// ---- Streams ------------------------------------------------------------------------------

struct StreamResult {
  Bytes out;
  std::vector<uint32_t> lengths;
};

StreamResult runStream(Crypto& cipher, uint8_t direction, const char* password, const Bytes& in,
                       const std::vector<size_t>& pieces) {
  StreamResult result;
  EXPECT_EQ(cipher.encDataInit(direction, password), 0);
  size_t pos = 0;
  for (size_t i = 0; i < pieces.size(); i++) {
    Bytes out(pieces[i] + cipher.encGetMaxResLen() + 8);
    uint32_t length = 0;
    bool last = i + 1 == pieces.size();
    EXPECT_EQ(cipher.encData(last, in.data() + pos, static_cast<uint32_t>(pieces[i]), out.data(),
                             &length),
              0);
    pos += pieces[i];
    result.lengths.push_back(length);
    result.out.insert(result.out.end(), out.begin(), out.begin() + length);
  }
  return result;
}

TEST(DesStream, PiecesOfThreeTenAndFour) {
  DESCrypt des;
  Bytes plain = bytesOf("seventeen bytes!!");
  StreamResult r = runStream(des, 1, "PASSWORD", plain, {3, 10, 4});
  EXPECT_EQ(r.lengths, (std::vector<uint32_t>{0, 8, 9}));
  EXPECT_EQ(des.encGetState(), encDone);
  EXPECT_EQ(des.encDataTerm(), 0);
  EXPECT_EQ(des.encGetState(), encTerminated);

  // The stream is one DES run over the whole input from the stream's
  // starting value, under the key derived from the password.
  Bytes key(8), iv(8);
  des.utEncKey(reinterpret_cast<const unsigned char*>("PASSWORD"), 8, key.data());
  comm::desStreamIv(iv.data());
  EXPECT_EQ(r.out, expectedDes(true, key, iv, plain));
}

TEST(DesStream, DecipheringInOtherPiecesGivesTheInputBack) {
  std::mt19937 random(7);
  Bytes plain(1000);
  for (auto& b : plain) b = static_cast<unsigned char>(random());
  DESCrypt enc, dec;
  StreamResult e = runStream(enc, 1, "KEY", plain, {1, 7, 8, 9, 300, 0, 675});
  ASSERT_EQ(e.out.size(), plain.size());
  EXPECT_EQ(enc.encDataTerm(), 0);
  StreamResult d = runStream(dec, 0, "KEY", e.out, {500, 3, 497});
  EXPECT_EQ(d.out, plain);
  EXPECT_EQ(dec.encDataTerm(), 0);
}

TEST(DesStream, OutOfOrderCallsGive131) {
  Bytes in(16, 1), out(32);
  uint32_t length = 0;
  {
    DESCrypt des;
    EXPECT_EQ(des.encData(1, in.data(), 16, out.data(), &length), comm::kRcEncryptState)
        << "no encDataInit";
  }
  {
    DESCrypt des;
    ASSERT_EQ(des.encDataInit(1, "KEY"), 0);
    ASSERT_EQ(des.encData(0, in.data(), 16, out.data(), &length), 0);
    EXPECT_EQ(des.encDataTerm(), comm::kRcEncryptState) << "no last call";
    EXPECT_EQ(des.encGetState(), encTerminatedWithError);
    EXPECT_EQ(des.encData(1, in.data(), 16, out.data(), &length), comm::kRcEncryptState);
  }
  {
    DESCrypt des;
    ASSERT_EQ(des.encDataInit(1, "KEY"), 0);
    ASSERT_EQ(des.encData(1, in.data(), 16, out.data(), &length), 0);
    EXPECT_EQ(des.encData(1, in.data(), 16, out.data(), &length), comm::kRcEncryptState)
        << "after the last call";
  }
  {
    DESCrypt des;
    ASSERT_EQ(des.encDataInit(1, "KEY"), 0);
    EXPECT_EQ(des.encData(0, nullptr, 16, out.data(), &length), comm::kRcEncryptState);
    EXPECT_EQ(des.encData(0, in.data(), 16, nullptr, &length), comm::kRcEncryptState);
  }
}

TEST(DesStream, EmptyPasswordIsRefused) {
  DESCrypt des;
  EXPECT_EQ(des.encDataInit(1, ""), comm::kRcInvalidParm);
  EXPECT_EQ(des.encDataInit(1, static_cast<const char*>(nullptr)), comm::kRcInvalidParm);
}

TEST(DesStream, WidePasswordDerivesTheSameKey) {
  Bytes plain = bytesOf("twenty-four bytes of it!");
  DESCrypt narrow, wide;
  StreamResult a = runStream(narrow, 1, "PASSWORD", plain, {24});
  ASSERT_EQ(wide.encDataInit(1, L"PASSWORD"), 0);
  Bytes out(32);
  uint32_t length = 0;
  ASSERT_EQ(wide.encData(1, plain.data(), 24, out.data(), &length), 0);
  out.resize(length);
  EXPECT_EQ(out, a.out);
}

// ---- Factory and class facts -------------------------------------------------------------

TEST(CryptoFactory, TypesAndKeySizes) {
  int rc = -1;
  Crypto* des = new_Crypto(CRYPTO_DES56, &rc);
  ASSERT_NE(des, nullptr);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(des->getCryptoType(), CRYPTO_DES56);
  EXPECT_EQ(des->getKeySize(), 8);
  EXPECT_EQ(des->encGetEncrType(), 0x81);
  EXPECT_EQ(des->encGetMaxResLen(), 8u);
  delete_Crypto(des);

  Crypto* both = new_Crypto(3, &rc);
  ASSERT_NE(both, nullptr) << "bit 0 selects DES";
  EXPECT_EQ(both->getCryptoType(), CRYPTO_DES56);
  delete_Crypto(both);

  rc = 0;
  EXPECT_EQ(new_Crypto(4, &rc), nullptr);
  EXPECT_EQ(rc, comm::kRcInvalidParm);

  EXPECT_EQ(Crypto::getKeySize(1), 8);
  EXPECT_EQ(Crypto::getKeySize(2), 16);
  EXPECT_EQ(Crypto::getKeySize(3), 0);
}

TEST(CryptoFactory, BestWithoutTheLibraryIsDes) {
  EXPECT_EQ(getEncryptionSupportMap(), 1);
  int rc = -1;
  Crypto* best = new_Crypto(CRYPTO_BEST, &rc);
  ASSERT_NE(best, nullptr);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(best->getCryptoType(), CRYPTO_DES56);
  delete_Crypto(best);
}

TEST(EncChecksum, GoldenValues) {
  // The running product starts at 1; a zero byte counts as 0xA5; the product
  // is reduced modulo 4294967291 after every byte.
  const unsigned char zero[1] = {0};
  const unsigned char ff[10] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
  const unsigned char mixed[10] = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5};
  EXPECT_EQ(Crypto::encChecksum(zero, 0), 1u);
  EXPECT_EQ(Crypto::encChecksum(zero, 1), 0xA5u);
  EXPECT_EQ(Crypto::encChecksum(ff, 10), 0x345A1871u);
  EXPECT_EQ(Crypto::encChecksum(reinterpret_cast<const unsigned char*>("0123456789"), 10),
            0xE26730A5u);
  EXPECT_EQ(Crypto::encChecksum(mixed, 10), 0xF8334290u);
}

}  // namespace
