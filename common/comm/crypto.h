// The cipher classes: Crypto, the interface every user enciphers through, and
// its two implementations, DESCrypt (DES-56, carried in this code) and
// ZCXCrypt (AES-128-CBC through the crypto library loaded at run time,
// crypto_loader.h). new_Crypto picks one by cipher type.
//
// Directions: bit 0 of a direction byte set means encipher, clear decipher.
// A stream runs encDataInit, encData (any number of calls, the last one
// flagged), encDataTerm; states 100 -> 101 -> 102 -> 103, or 104 on error.
// One-shot calls (cipherData, utEncKey, utRand) leave the stream alone.
//
// Output sizes: DES output has the length of its input (no padding); AES
// output is the input rounded up to the next multiple of 16, one whole block
// more when the input is already a multiple, so AES output buffers need the
// input length plus encGetMaxResLen().
//
// A cipher object belongs to one thread at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cwchar>

#include "standins/zcx/zcx_api.h"

struct ZCXC_CTX;

namespace comm {
inline constexpr int kRcNoMemory = 102;
inline constexpr int kRcInvalidParm = 109;
inline constexpr int kRcEncryptState = 131;    // stream used out of order, bad buffer
inline constexpr int kRcZcxFailed = 5801;      // a crypto library call failed
inline constexpr int kRcZcxLoadFailed = 5802;  // the library could not be loaded

// Fills the buffer from getrandom(2) (from the kernel's random device when
// the call is missing); aborts when neither gives bytes, as keys must never
// be predictable.
void cryptoRandomBytes(unsigned char* out, size_t length);
}  // namespace comm

// Cipher types.
inline constexpr uint8_t CRYPTO_BEST = 0;
inline constexpr uint8_t CRYPTO_DES56 = 1;
inline constexpr uint8_t CRYPTO_AES128 = 2;

// Encryption types, as stored with object data.
inline constexpr uint8_t ENCRTYPE_DES56 = 0x81;
inline constexpr uint8_t ENCRTYPE_AES128 = 0x82;

// Stream states.
enum encState_t : uint8_t {
  encInit = 100,
  encInProgress = 101,
  encDone = 102,
  encTerminated = 103,
  encTerminatedWithError = 104,
};

class Crypto {
 public:
  // The slot order of these operations is fixed.
  virtual int cipherData(uint8_t direction, const unsigned char* key, const unsigned char* in,
                         uint32_t length, unsigned char* out, uint32_t* outLength) = 0;
  // Derives a key of getKeySize() bytes from the data (a password).
  virtual int utEncKey(const unsigned char* data, uint32_t length, unsigned char* key) = 0;
  virtual void utRandKey(unsigned char* key) = 0;
  virtual void utRand(unsigned char* out, uint32_t length) = 0;
  virtual int encDataInit(uint8_t direction, const char* password) = 0;
  virtual int encData(int last, const unsigned char* in, uint32_t length, unsigned char* out,
                      uint32_t* outLength) = 0;
  virtual int encDataTerm() = 0;
  // The most bytes that one stream can add to its input.
  virtual unsigned int encGetMaxResLen() = 0;
  virtual void cryptoCleanUp() = 0;
  virtual ~Crypto();

  uint8_t getCryptoType() const { return cryptoType; }
  uint8_t getKeySize() const { return keySize; }
  // 8 for DES-56, 16 for AES-128, 0 for any other type.
  static uint8_t getKeySize(uint8_t type);
  uint8_t encGetState() const { return encState; }
  uint8_t encGetEncrType() const { return encrType; }
  // The wide password becomes a narrow string of at most 256 bytes; 109 when
  // it cannot be converted.
  int encDataInit(uint8_t direction, const wchar_t* password);

  // Under ENCRYPTDETAIL: a dump of the buffer, "before" or "after" the
  // cipher; longer than 64 bytes only the first and the last 32 bytes.
  static void printBuffer(const unsigned char* buffer, uint32_t length, int before,
                          uint8_t direction);
  // The 32-bit key check value of a buffer (a multiplicative checksum).
  static uint32_t encChecksum(const unsigned char* buffer, uint32_t length);

 protected:
  Crypto(uint8_t type, uint8_t keySize, uint8_t encrType);

  uint8_t cryptoType;
  uint8_t keySize;
  uint8_t encrType;
  uint8_t encState;
};

// DES-56 in CBC mode; a final partial block is XORed with the encipherment of
// the last full ciphertext block (or of the chaining value), so the output
// keeps the input's length.
class DESCrypt : public Crypto {
 public:
  DESCrypt();
  ~DESCrypt() override;

  int cipherData(uint8_t direction, const unsigned char* key, const unsigned char* in,
                 uint32_t length, unsigned char* out, uint32_t* outLength) override;
  // The CBC-MAC of the data, zero-padded to whole blocks, under the built-in
  // key and chaining value.
  int utEncKey(const unsigned char* data, uint32_t length, unsigned char* key) override;
  void utRandKey(unsigned char* key) override;
  // Bytes from getrandom(2).
  void utRand(unsigned char* out, uint32_t length) override;
  using Crypto::encDataInit;
  int encDataInit(uint8_t direction, const char* password) override;
  int encData(int last, const unsigned char* in, uint32_t length, unsigned char* out,
              uint32_t* outLength) override;
  int encDataTerm() override;
  unsigned int encGetMaxResLen() override { return 8; }
  void cryptoCleanUp() override {}

  // Mode bits of desCipherData.
  static constexpr uint8_t kModeEncipher = 0x01;
  static constexpr uint8_t kModeChain = 0x10;  // the last full ciphertext block
                                               // is left in chainValue
  // The DES core (FIPS 46; the parity bit of each key byte is ignored). In
  // and out may be the same buffer. Rebuilds the key schedule only when the
  // key differs from the one it was built for.
  void desCipherData(uint8_t mode, const unsigned char* key, unsigned char* chainValue,
                     const unsigned char* in, unsigned char* out, uint32_t length);

  // How often this object built a key schedule (for tests and benchmarks).
  uint32_t scheduleBuilds() const { return scheduleBuildCount; }

 private:
  void buildSchedule(const unsigned char* key);
  void processBlocks(bool encipher, unsigned char* chain, const unsigned char* in,
                     unsigned char* out, uint32_t length);
  uint64_t encipherBlock(uint64_t block) const;

  uint8_t direction;
  uint32_t residualCount;
  unsigned char residual[8];
  unsigned char dataKey[8];
  // Round keys: each round's 48 bits as two words of four 6-bit groups
  // (S-boxes 1, 3, 5, 7 and 2, 4, 6, 8), in encipher and in decipher order.
  uint32_t encipherKeys[32];
  uint32_t decipherKeys[32];
  unsigned char scheduleKey[8];
  unsigned char streamChain[8];
  uint32_t scheduleBuildCount;
};

// AES-128-CBC through the crypto library, zero initial vector and PKCS#7
// padding. The object has one cipher context: cipherData and utEncKey set it
// up afresh, so they are not called between encDataInit and the stream's
// last encData.
class ZCXCrypt : public Crypto {
 public:
  // Loads the library when start-up has not; rc is 0 or the failure.
  ZCXCrypt(uint8_t type, int* rc);
  ~ZCXCrypt() override;

  int cipherData(uint8_t direction, const unsigned char* key, const unsigned char* in,
                 uint32_t length, unsigned char* out, uint32_t* outLength) override;
  // The last 16 bytes of the data enciphered under the derivation key.
  int utEncKey(const unsigned char* data, uint32_t length, unsigned char* key) override;
  void utRandKey(unsigned char* key) override;
  void utRand(unsigned char* out, uint32_t length) override;
  using Crypto::encDataInit;
  int encDataInit(uint8_t direction, const char* password) override;
  int encData(int last, const unsigned char* in, uint32_t length, unsigned char* out,
              uint32_t* outLength) override;
  int encDataTerm() override;
  unsigned int encGetMaxResLen() override { return 16; }
  void cryptoCleanUp() override;

  // Process-wide set-up (zcxGlobalInit and its kin below).
  static int globalInit();
  static void globalCleanUp();
  static bool zcxIsSupported();
  static int psLoadFunctions();
  // 0 for major codes 0 and 1 (logged only when asked), else 5801 (logged).
  static int zcxMapStatus(const ZCX_STATUS* status, const char* function, int alwaysLog);
  // Fetches the library's last status first; never forces the log.
  static int zcxMapStatus(ZCXC_CTX* context, const char* function);

  static std::atomic<ZCXC_CTX*> ctxP;
  static std::atomic<int> funcLoaded;

 private:
  int failedCall(const char* trace, const char* function);
  int startStream();

  uint8_t direction;
  const ZCX_EVP_CIPHER* cipher;
  ZCX_EVP_CIPHER_CTX* cipherCtx;
  unsigned char dataKey[16];
  int cipherTypeNumber;
  int blockSize;
};

// 1 while the crypto library is loaded and configured.
extern std::atomic<int> zcxIsLoaded;

// Type 0 takes AES when the library is loaded, else DES; bit 0 makes DES,
// bit 1 AES. Null with rc 109 for any other type, 102 without memory, or the
// AES construction's code.
Crypto* new_Crypto(uint8_t type, int* rc);
// cryptoCleanUp, then delete; null is ignored.
void delete_Crypto(Crypto* crypto);
// 1 (DES) or 3 (DES and AES, only while the library is loaded).
int getEncryptionSupportMap(void);

// Loads and configures the library once: 0, 5801 or 5802. With TEST_NO_AES
// it loads nothing and returns 0.
int zcxGlobalInit(void);
void zcxGlobalCleanUp(void);
bool zcxIsSupported(void);
