// ZCXCrypt: AES-128-CBC through the crypto library, and the process-wide
// set-up of that library (zcxGlobalInit, zcxGlobalCleanUp, zcxIsSupported).
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/comm/comm_constants.h"
#include "common/comm/crypto.h"
#include "common/comm/crypto_loader.h"
#include "common/core/secure_wipe.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

// Enciphers and deciphers AES-128-CBC with one library context, ctxP, that the whole process
// shares, while an object owns its cipherCtx, data key and stream state. globalInit loads the
// library, and a constructor calls it when ctxP is still null; globalCleanUp takes the context
// away again. A caller then uses cipherData for a complete message, or a stream: encDataInit,
// encData with last set on the final piece, then encDataTerm. Both ways work on the same
// cipherCtx, so cipherData or utEncKey must not be called in the middle of a stream. zcxMapStatus
// turns library status into log messages and return codes.
std::atomic<ZCXC_CTX*> ZCXCrypt::ctxP{nullptr};
// Set by psLoadFunctions and not reset here; globalCleanUp does nothing while it is 0.
std::atomic<int> ZCXCrypt::funcLoaded{0};
// Follows ctxP: set just after the context is stored and cleared just after it is taken away.
// During clean-up it can briefly read 1 while ctxP is already null, so the code here tests ctxP
// instead.
std::atomic<int> zcxIsLoaded{0};

namespace {

// The inserts are passed as function name, major code, minor code and description, in that order;
// the catalog text has to agree with it.
constexpr int kMsgZcxStatus = 1467;
constexpr char kCipherName[] = "AES-128-CBC";
constexpr int kAesKeySize = 16;
// The constructor refuses a cipher whose block size differs from this.
constexpr int kAesBlockSize = 16;
// EVP lengths are ints; this leaves room for the padding block.
constexpr uint32_t kMaxCipherLength = INT_MAX - 2 * kAesBlockSize;

// Held around loading and unloading, so that concurrent constructions that
// find no library load it once.
std::mutex& loadMutex() {
  // A function-local static is built on first use, and the language makes that thread-safe, so the
  // mutex is ready even for a caller that runs during static initialization.
  static std::mutex mutex;
  return mutex;
}

// The install directory applies unless the test switch is on. With the switch on and no text
// given, the library is looked for in the current directory.
const char* cryptoDirectory() {
  if (!TEST_LOCALZCX.on) return comm::kZcxInstallDir;
  return (TEST_LOCALZCX.text != nullptr && TEST_LOCALZCX.text[0] != '\0') ? TEST_LOCALZCX.text
                                                                          : ".";
}

// A library call that reports failure by its result must not pass as a
// success because its status happened to say OK.
int mapCall(bool succeeded, ZCXC_CTX* context, const char* function) {
  // Either sign of trouble makes the result non-zero. If the call reported failure but the status
  // says OK, the mapping gives 0 and kRcZcxFailed replaces it; if the call succeeded but the
  // status is bad, the mapped code stands.
  int rc = ZCXCrypt::zcxMapStatus(context, function);
  return (rc == 0 && !succeeded) ? comm::kRcZcxFailed : rc;
}

// Steps 4 and 5 of the set-up: load, then read the version, switch FIPS
// mode on and attach. The caller holds the load mutex.
int loadLibrary(const char* directory) {
  // ZCXC_Init reports through this structure because there is no context yet that could be asked
  // for its status.
  ZCX_STATUS status{};
  ZCXC_CTX* context = ZCXC_Init(&status, directory);
  if (context == nullptr) {
    // The 1 forces a log message even if the status claims OK, since a null context is a failure
    // in any case.
    ZCXCrypt::zcxMapStatus(&status, "ZCX_Init", 1);
    if (TR_ENCRYPT)
      trPrintf(__FILE__, __LINE__, "zcxGlobalInit(): cannot load ZCX from '%s'\n", directory);
    return comm::kRcZcxLoadFailed;
  }
  // A warning still counts as loaded. In the other cases a context exists already and has to be
  // given back before leaving.
  if (status.majRC != ZCX_MAJ_OK && status.majRC != ZCX_MAJ_WARNING) {
    ZCXC_Cleanup(context, &status);
    return comm::kRcZcxLoadFailed;
  }

  char version[kZcxVersionSize] = {};
  int rc = mapCall(ZCXC_GetValue(context, ZCX_VERSION, version, sizeof version) == 1, context,
                   "ZCX_GetValue(ZCX_VERSION)");
  // The version is traced with %s, so the last byte is forced to zero in case the value fills the
  // buffer.
  version[sizeof version - 1] = '\0';
  // A step runs only if the ones before it gave 0. FIPS mode is therefore requested before the
  // attach, and a library that refuses it is not used at all.
  if (rc == 0)
    rc = mapCall(ZCXC_SetValue(context, ZCX_FIPS_APPROVED_MODE, "on") == 1, context,
                 "ZCX_SetValue(ZCX_FIPS_APPROVED_MODE)");
  if (rc == 0) rc = mapCall(ZCXC_Attach(context) == 1, context, "ZCX_Attach");

  if (rc == 0) {
    // Published only after the attach has succeeded: constructors read ctxP without the mutex and
    // use whatever non-null context they find.
    ZCXCrypt::ctxP.store(context);
    zcxIsLoaded.store(1);
    if (TR_ENCRYPT)
      trPrintf(__FILE__, __LINE__,
               "zcxGlobalInit(): ZCX has been successfully loaded\n"
               "               ZCX path : '%s'\n"
               "            ZCX version : %s\n"
               " FIPS approved mode set : %s\n",
               directory, version, "on");
  } else {
    // ctxP stays null on this path, so a later globalInit tries the load again. rc keeps the code
    // of the step that failed.
    ZCXC_Cleanup(context, &status);
    if (TR_ENCRYPT)
      trPrintf(__FILE__, __LINE__, "zcxGlobalInit(): ZCX failed to load from '%s'\n", directory);
  }
  return rc;
}

}  // namespace

// ---- Process-wide set-up -------------------------------------------------------

int ZCXCrypt::psLoadFunctions() {
  funcLoaded.store(1);
  return 0;
}

// Tells a real library from a stub by the text it returns for an error string. The probe passes a
// null context, so it can run before anything is loaded. TEST_NO_AES makes the answer false
// without asking.
bool ZCXCrypt::zcxIsSupported() {
  if (TEST_NO_AES.on) return false;
  char text[256] = {};
  ZCXC_ERR_error_string(nullptr, 0, text);
  return strcmp(text, comm::zcxStubMarkerText()) != 0;
}

int ZCXCrypt::zcxMapStatus(const ZCX_STATUS* status, const char* function, int alwaysLog) {
  // A warning maps to 0 like OK, and is logged only when alwaysLog is set. alwaysLog changes the
  // logging, not the return code.
  bool ok = status->majRC == ZCX_MAJ_OK || status->majRC == ZCX_MAJ_WARNING;
  if (!ok || alwaysLog) {
    if (TR_ENCRYPT)
      trPrintf(__FILE__, __LINE__, "ZCX_STATUS: %s returned: majRC = %d, minRC = %d, desc = %s\n",
               function, status->majRC, status->minRC, status->desc);
    char* text = nullptr;
    if (nlsprintf(text, kMsgZcxStatus, function, status->majRC, status->minRC, status->desc) > 0)
      LogMsg(text);
    // The text is released whenever the pointer was set, also if nlsprintf returned 0 or less and
    // nothing was logged.
    if (text != nullptr) vltFree(text, __FILE__, __LINE__);
  }
  return ok ? 0 : comm::kRcZcxFailed;
}

int ZCXCrypt::zcxMapStatus(ZCXC_CTX* context, const char* function) {
  ZCX_STATUS status{};
  // If the context cannot supply a status, one is made up here. Its major code is neither OK nor
  // warning, so the caller gets kRcZcxFailed and the log a readable reason.
  if (ZCXC_GetStatus(context, &status) != 1) {
    status.majRC = ZCX_MAJ_PARAMETER;
    status.minRC = ZCX_MIN_NOT_INITIALIZED;
    snprintf(status.desc, sizeof status.desc, "%s", "ZCX has not been initialized");
  }
  return zcxMapStatus(&status, function, 0);
}

int ZCXCrypt::globalInit() {
  // Taken before ctxP is tested, so two callers cannot both find it null and load twice. The mutex
  // is not recursive: nothing called from here may call globalInit or globalCleanUp.
  std::lock_guard<std::mutex> lock(loadMutex());
  if (TR_ENCRYPT) trPrintf(__FILE__, __LINE__, "zcxGlobalInit(): entering\n");
  int rc = psLoadFunctions();
  if (rc != 0) {
    if (TR_ENCRYPT)
      trPrintf(__FILE__, __LINE__, "zcxGlobalInit(): psLoadFunctions() failed with rc = %d\n", rc);
    return rc;
  }
  // Missing support is not an error for the program as a whole, so the result is 0 although ctxP
  // stays null. A caller that needs the cipher has to look at ctxP as well, as the constructor
  // does.
  if (!zcxIsSupported()) {
    if (TR_ENCRYPT)
      trPrintf(__FILE__, __LINE__, "zcxGlobalInit(): ZCX is not supported, exiting  with rc = %d\n",
               0);
    return 0;
  }
  // A second call (or a construction that waited for the first) finds the
  // library in place.
  if (ctxP.load() == nullptr) {
    const char* directory = cryptoDirectory();
    if (TR_ENCRYPT)
      trPrintf(__FILE__, __LINE__, "zcxGlobalInit(): loading ZCX from '%s'\n", directory);
    rc = loadLibrary(directory);
  }
  if (TR_ENCRYPT) trPrintf(__FILE__, __LINE__, "zcxGlobalInit(): exiting with rc = %d\n", rc);
  return rc;
}

void ZCXCrypt::globalCleanUp() {
  std::lock_guard<std::mutex> lock(loadMutex());
  if (!funcLoaded.load() || ctxP.load() == nullptr) return;
  if (TR_ENCRYPT) trPrintf(__FILE__, __LINE__, "zcxGlobalCleanUp(): entering\n");
  ZCX_STATUS status{};
  // exchange empties ctxP before the library starts to clean up, so a constructor arriving now
  // sees null and waits for the mutex to load again. Delete existing cipher objects before this
  // call, because cryptoCleanUp needs the context to release their cipherCtx.
  ZCXC_Cleanup(ctxP.exchange(nullptr), &status);
  zcxIsLoaded.store(0);
  if (TR_ENCRYPT) trPrintf(__FILE__, __LINE__, "zcxGlobalCleanUp(): exiting\n");
}

int zcxGlobalInit(void) { return ZCXCrypt::globalInit(); }
void zcxGlobalCleanUp(void) { ZCXCrypt::globalCleanUp(); }
bool zcxIsSupported(void) { return ZCXCrypt::zcxIsSupported(); }

// ---- The cipher ------------------------------------------------------------------

ZCXCrypt::ZCXCrypt(uint8_t /*type*/, int* rc)
    : Crypto(CRYPTO_AES128, kAesKeySize, ENCRTYPE_AES128),
      direction(0),
      cipher(nullptr),
      cipherCtx(nullptr),
      dataKey{},
      cipherTypeNumber(0),
      blockSize(kAesBlockSize) {
  *rc = 0;
  // A failed construction still leaves an object behind, with cipherCtx null and *rc non-zero, so
  // the caller must check *rc before using it.
  if (TR_ENCRYPT) trPrintf(__FILE__, __LINE__, "ZCXCrypt(): entering the constructor\n");
  // This test without the mutex only saves the call in the usual case; globalInit tests again
  // under the lock.
  if (ctxP.load() == nullptr) {
    if (TR_ENCRYPT)
      trPrintf(__FILE__, __LINE__,
               "ZCXCrypt(): the global ctxP has not been initialized! Loading ZCX... \n");
    *rc = zcxGlobalInit();
  }
  ZCXC_CTX* context = ctxP.load();
  if (context == nullptr) {
    // Not loaded, also when set-up returned 0 because AES is switched off.
    if (*rc == 0) *rc = comm::kRcZcxLoadFailed;
  } else {
    cipherCtx = ZCXC_EVP_CIPHER_CTX_new(context);
    if (cipherCtx == nullptr) {
      *rc = mapCall(false, context, "ZCX_EVP_CIPHER_CTX_new");
    } else {
      ZCXC_EVP_CIPHER_CTX_init(context, cipherCtx);
      *rc = zcxMapStatus(context, "ZCX_EVP_CIPHER_CTX_init");
    }
    // Each further step needs the one before, and the first failure code is kept.
    if (*rc == 0) {
      cipher = ZCXC_EVP_get_cipherbyname(context, kCipherName);
      if (cipher == nullptr) *rc = mapCall(false, context, "ZCX_EVP_get_cipherbyname");
    }
    if (*rc == 0) {
      int length = ZCXC_EVP_CIPHER_key_length(context, cipher);
      blockSize = ZCXC_EVP_CIPHER_block_size(context, cipher);
      cipherTypeNumber = ZCXC_EVP_CIPHER_type(context, cipher);
      // The key buffers and the derivation are sized for AES-128.
      if (length != kAesKeySize || blockSize != kAesBlockSize) {
        *rc = comm::kRcZcxFailed;
      } else {
        keySize = static_cast<uint8_t>(length);
        if (TR_ENCRYPT) {
          const char* name = ZCXC_OBJ_nid2sn(context, cipherTypeNumber);
          trPrintf(__FILE__, __LINE__, "ZCXCrypt(): cipher type %s, type %d, block_size %d\n",
                   name != nullptr ? name : "", cipherTypeNumber, blockSize);
        }
      }
    }
    // Releases what a partly finished construction had acquired. The null pointer then keeps the
    // destructor from releasing it a second time.
    if (*rc != 0 && cipherCtx != nullptr) {
      ZCXC_EVP_CIPHER_CTX_cleanup(context, cipherCtx);
      ZCXC_EVP_CIPHER_CTX_free(context, cipherCtx);
      cipherCtx = nullptr;
    }
  }
  if (TR_ENCRYPT) trPrintf(__FILE__, __LINE__, "ZCXCrypt(): exiting with retcode %d\n", *rc);
}

ZCXCrypt::~ZCXCrypt() {
  if (TR_ENCRYPT) trPrintf(__FILE__, __LINE__, "~ZCXCrypt(): entering the destructor\n");
  if (cipherCtx != nullptr) cryptoCleanUp();
  core::secureWipe(dataKey, sizeof dataKey);
}

void ZCXCrypt::cryptoCleanUp() {
  if (TR_ENCRYPT) trPrintf(__FILE__, __LINE__, "cryptoCleanUp(): entering\n");
  // Makes a repeated call harmless, since the pointer is set to null after the release.
  if (cipherCtx == nullptr) return;
  ZCXC_CTX* context = ctxP.load();
  ZCXC_EVP_CIPHER_CTX_cleanup(context, cipherCtx);
  ZCXC_EVP_CIPHER_CTX_free(context, cipherCtx);
  cipherCtx = nullptr;
}

int ZCXCrypt::failedCall(const char* trace, const char* function) {
  // The text goes through "%s" so that a percent sign in it is not taken as a format. The result
  // is non-zero even when the library's status says OK, because mapCall is told that the call
  // failed.
  if (TR_ENCRYPT) trPrintf(__FILE__, __LINE__, "%s", trace);
  return mapCall(false, ctxP.load(), function);
}

int ZCXCrypt::cipherData(uint8_t dir, const unsigned char* key, const unsigned char* in,
                         uint32_t length, unsigned char* out, uint32_t* outLength) {
  // Checked first because the next step writes through outLength. From then on a failing call
  // leaves *outLength at 0, even if some blocks were already written to out.
  if (out == nullptr || outLength == nullptr) {
    if (TR_ENCRYPT)
      trPrintf(__FILE__, __LINE__,
               "cipherData(): outBuff or outLenP is NULL! Returning RC_INVALID_PARM...\n");
    return comm::kRcInvalidParm;
  }
  *outLength = 0;
  // Empty input succeeds with no output, not even a padding block, and is accepted before key and
  // in are looked at, so these may be null here.
  if (length == 0) return 0;
  if (key == nullptr || in == nullptr || length > kMaxCipherLength) return comm::kRcInvalidParm;
  ZCXC_CTX* context = ctxP.load();
  const int inLength = static_cast<int>(length);
  int updateLength = 0, finalLength = 0;
  // Only the low bit of dir counts: 0 deciphers and 1 enciphers.
  if (!(dir & 1)) {
    if (ZCXC_EVP_DecryptInit(context, cipherCtx, cipher, key, nullptr) != 1)
      return failedCall("cipherData(): ZCX_EVP_DecryptInit failed\n", "ZCX_EVP_DecryptInit");
    if (ZCXC_EVP_DecryptUpdate(context, cipherCtx, out, &updateLength, in, inLength) != 1)
      return failedCall("cipherData(): ZCX_EVP_DecryptUpdate failed\n", "ZCX_EVP_DecryptUpdate");
    // The padding is checked here, so a wrong key normally shows up at this call and not in the
    // update before it.
    if (ZCXC_EVP_DecryptFinal(context, cipherCtx, out + updateLength, &finalLength) != 1)
      return failedCall("cipherData(): ZCX_EVP_DecryptFinal failed\n", "ZCX_EVP_DecryptFinal");
  } else {
    // No IV is passed. The tests compare the output with a zero IV, and a change here would also
    // change every key that utEncKey derives.
    if (ZCXC_EVP_EncryptInit(context, cipherCtx, cipher, key, nullptr) != 1)
      return failedCall("cipherData(): ZCX_EVP_EncryptInit failed\n", "ZCX_EVP_EncryptInit");
    if (ZCXC_EVP_CIPHER_CTX_set_padding(context, cipherCtx, 1) != 1)
      return failedCall("cipherData(): ZCX_EVP_CIPHER_CTX_set_padding failed\n",
                        "ZCX_EVP_CIPHER_CTX_set_padding");
    // Padding adds 1 to 16 bytes, so out needs room for length + 16. For 17 bytes the update
    // writes 16, the final call writes another 16 behind them, and *outLength becomes 32.
    if (ZCXC_EVP_EncryptUpdate(context, cipherCtx, out, &updateLength, in, inLength) != 1)
      return failedCall("cipherData(): ZCX_EVP_EncryptUpdate failed\n", "ZCX_EVP_EncryptUpdate");
    if (ZCXC_EVP_EncryptFinal(context, cipherCtx, out + updateLength, &finalLength) != 1)
      return failedCall("cipherData(): ZCX_EVP_EncryptFinal failed\n", "ZCX_EVP_EncryptFinal");
  }
  *outLength = static_cast<uint32_t>(updateLength + finalLength);
  return 0;
}

int ZCXCrypt::utEncKey(const unsigned char* data, uint32_t length, unsigned char* key) {
  // An empty input has no last ciphertext block of its own to take.
  if (data == nullptr || key == nullptr || length == 0 || length > kMaxCipherLength)
    return comm::kRcInvalidParm;
  // One block more than the input holds the largest padding: 16 bytes of input give 32 bytes in a
  // buffer of 32.
  const uint32_t size = static_cast<uint32_t>(blockSize) + length;
  auto* buffer = static_cast<unsigned char*>(vltCalloc(1, size, __FILE__, __LINE__));
  if (buffer == nullptr) return comm::kRcNoMemory;
  unsigned char derivationKey[kAesKeySize];
  comm::aesDerivationKey(derivationKey);
  uint32_t outLength = 0;
  int rc = cipherData(1, derivationKey, data, length, buffer, &outLength);
  // Wiped before rc is looked at, so that the key leaves the stack on success and on failure.
  core::secureWipe(derivationKey, sizeof derivationKey);
  if (rc == 0) {
    if (TR_ENCRYPT)
      trPrintf(__FILE__, __LINE__, "utEncKey(): A %d byte key enciphered into a %d byte buffer.\n",
               static_cast<int>(length), static_cast<int>(outLength));
    // The derived key is the last ciphertext block, which through CBC chaining depends on the
    // whole input. An 11-byte password gives one block, taken whole; a 33-byte one gives 48 bytes,
    // of which bytes 32 to 47 are taken.
    if (outLength >= static_cast<uint32_t>(kAesKeySize))
      memcpy(key, buffer + outLength - kAesKeySize, kAesKeySize);
    else
      rc = comm::kRcZcxFailed;
  }
  // The whole buffer is wiped, not just outLength bytes: it contains the derived key, and after a
  // failure outLength is 0.
  core::secureWipe(buffer, size);
  vltFree(buffer, __FILE__, __LINE__);
  return rc;
}

// key must have room for 16 bytes.
void ZCXCrypt::utRandKey(unsigned char* key) { utRand(key, kAesKeySize); }

void ZCXCrypt::utRand(unsigned char* out, uint32_t length) {
  if (out == nullptr || length == 0) return;
  // Output that the library did not fill would be predictable: take the
  // kernel's bytes instead.
  if (length > INT_MAX || ZCXC_RAND_bytes(ctxP.load(), out, static_cast<int>(length)) != 1)
    comm::cryptoRandomBytes(out, length);
}

int ZCXCrypt::startStream() {
  ZCXC_CTX* context = ctxP.load();
  // Uses the direction and dataKey that encDataInit has just stored, and starts the chaining
  // afresh.
  if (!(direction & 1)) {
    if (ZCXC_EVP_DecryptInit(context, cipherCtx, cipher, dataKey, nullptr) != 1)
      return failedCall("encDataInit(): ZCX_EVP_DecryptInit failed\n", "ZCX_EVP_DecryptInit");
    return 0;
  }
  if (ZCXC_EVP_EncryptInit(context, cipherCtx, cipher, dataKey, nullptr) != 1)
    return failedCall("encDataInit(): ZCX_EVP_EncryptInit failed\n", "ZCX_EVP_EncryptInit");
  if (ZCXC_EVP_CIPHER_CTX_set_padding(context, cipherCtx, 1) != 1)
    return failedCall("encDataInit(): ZCX_EVP_CIPHER_CTX_set_padding failed\n",
                      "ZCX_EVP_CIPHER_CTX_set_padding");
  return 0;
}

int ZCXCrypt::encDataInit(uint8_t newDirection, const char* password) {
  core::secureWipe(dataKey, sizeof dataKey);
  if (password == nullptr || password[0] == '\0') return comm::kRcInvalidParm;
  // Turns a password of any accepted length into a 16-byte key, without its terminating zero. It
  // enciphers with this object's own cipherCtx, so it has to run before startStream sets that
  // context up for the stream.
  int rc = utEncKey(reinterpret_cast<const unsigned char*>(password),
                    static_cast<uint32_t>(strlen(password)), dataKey);
  if (rc != 0) return rc;
  direction = newDirection;
  rc = startStream();
  if (rc != 0) return rc;
  // Set last, so that a new object accepts data only once key and cipher are ready.
  encState = encInit;
  return 0;
}

int ZCXCrypt::encData(int last, const unsigned char* in, uint32_t length, unsigned char* out,
                      uint32_t* outLength) {
  if (encState != encInit && encState != encInProgress) {
    if (TR_ENCRYPT)
      trPrintf(__FILE__, __LINE__, "encData(): unexpected encState <%d>. Exiting...\n", encState);
    return comm::kRcEncryptState;
  }
  encState = encInProgress;
  // A null in is allowed when length is 0, which lets a caller end the stream without further
  // data.
  if (out == nullptr || outLength == nullptr || (length > 0 && in == nullptr) ||
      length > kMaxCipherLength) {
    if (TR_ENCRYPT) trPrintf(__FILE__, __LINE__, "encData(): invalid buffer\n");
    return comm::kRcEncryptState;
  }
  ZCXC_CTX* context = ctxP.load();
  const bool encipher = (direction & 1) != 0;
  int updateLength = 0, finalLength = 0;
  if (length > 0) {
    if (TR_ENCRYPTDETAIL) printBuffer(in, length, 1, direction);
    const int inLength = static_cast<int>(length);
    if (encipher) {
      // Only whole blocks come out and the rest waits in cipherCtx: enciphering 1 byte yields 0
      // bytes, and 15 more then yield 16. A piece can thus return more than it brought in, up to
      // one block.
      if (ZCXC_EVP_EncryptUpdate(context, cipherCtx, out, &updateLength, in, inLength) != 1)
        return failedCall("encData(): ZCX_EVP_EncryptUpdate failed\n", "ZCX_EVP_EncryptUpdate");
    } else if (ZCXC_EVP_DecryptUpdate(context, cipherCtx, out, &updateLength, in, inLength) != 1) {
      return failedCall("encData(): ZCX_EVP_DecryptUpdate failed\n", "ZCX_EVP_DecryptUpdate");
    }
  }
  // The final call adds the padding block or checks and removes it. After encDone further data is
  // refused until encDataInit starts a new stream.
  if (last) {
    if (encipher) {
      if (ZCXC_EVP_EncryptFinal(context, cipherCtx, out + updateLength, &finalLength) != 1)
        return failedCall("encData(): ZCX_EVP_EncryptFinal failed\n", "ZCX_EVP_EncryptFinal");
    } else if (ZCXC_EVP_DecryptFinal(context, cipherCtx, out + updateLength, &finalLength) != 1) {
      return failedCall("encData(): ZCX_EVP_DecryptFinal failed\n", "ZCX_EVP_DecryptFinal");
    }
    encState = encDone;
  }
  *outLength = static_cast<uint32_t>(updateLength + finalLength);
  if (TR_ENCRYPTDETAIL) printBuffer(out, *outLength, 0, direction);
  return 0;
}

int ZCXCrypt::encDataTerm() {
  // Only a stream whose last piece went through ends well. Ending earlier, or ending twice, gives
  // kRcEncryptState and leaves the error state.
  if (encState == encDone) {
    encState = encTerminated;
    return 0;
  }
  if (TR_ENCRYPT) trPrintf(__FILE__, __LINE__, "encDataTerm(): encrypt state is not yet encDone\n");
  encState = encTerminatedWithError;
  return comm::kRcEncryptState;
}
