// Small services of the library: the caller's lines in the trace and the
// trace switched at run time, short texts and buffers enciphered with the
// client's ciphers, keys from pass phrases, and the checks of an object
// name's path.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/comm/crypto.h"
#include "common/core/secure_wipe.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "libraries/api/api_constants.h"
#include "libraries/api/api_internal.h"

namespace {

// Serves the exported trace, cipher and key calls and the path checks used inside the library.
// Trace calls first pass a handle check, then write a line or switch the trace; the copying forms
// hand private copies to their counterparts. Cipher calls set the library up for their own
// duration when nobody has done so, make a Crypto object, run it once and delete it. Keys are
// decimal numbers computed from the phrase and written as text. The path functions keep no state
// and report failures by code alone.
constexpr size_t kCipherTextSize = 65;
// A short text is enciphered as one block of 64 bytes; the 65th byte of a text buffer is room for
// the terminating zero.
constexpr uint32_t kCipherBlock = 64;
constexpr uint8_t kCryptoDes = 1;
constexpr uint8_t kEncipher = 1;
constexpr uint8_t kDecipher = 0;

// Handle 0 stands for the process as a whole and needs only the global set-up, otherwise 2041.
// Another value must belong to an open handle, and the code of anFindAnchor is returned.
int16_t traceHandleCheck(vltHandle_t handle) {
  if (handle == 0) return globalSetup != 0 ? 0 : api::kRcSequence;
  return anFindAnchor(handle, nullptr);
}

// Cipher calls set the library up for themselves when the caller has not.
class CipherSetUp {
 public:
  // Only a set-up made here and successful is marked as ours, so the destructor leaves the
  // caller's own set-up standing. Users must test rc before they make a Crypto object.
  CipherSetUp() {
    if (globalSetup == 0) {
      rc = vltSetUp(1, nullptr);
      ours = rc == 0;
    }
  }
  ~CipherSetUp() {
    if (ours) vltCleanUp(1);
  }
  // A copy would run the clean-up a second time.
  CipherSetUp(const CipherSetUp&) = delete;
  CipherSetUp& operator=(const CipherSetUp&) = delete;
  int16_t rc = 0;

 private:
  bool ours = false;
};

// One run of the pass-phrase number over the text from start: signed 32-bit
// products (they wrap), the remainder taking the dividend's sign.
int32_t keyNumber(const char* passPhrase, int32_t start) {
  int32_t n = start;
  for (const char* p = passPhrase; *p != '\0'; ++p) {
    // The multiplication is done unsigned because signed overflow is undefined in C++. The
    // character is widened as signed first, so a byte above 127 counts as negative on every
    // platform. From 1, "abc" gives 97, then 97 * 98 = 9506, then 9506 * 99 = 941094.
    uint32_t product = static_cast<uint32_t>(n) * static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    n = static_cast<int32_t>(product) % VLTAPI_KEY_MODULUS;
  }
  return n;
}

// Writes exactly 8 bytes without a terminator, padded with blanks on the left: 941094 becomes two
// blanks and six digits. The key format depends on this width and padding, so changing either
// makes earlier enciphered data unreadable.
void putKeyNumber(unsigned char* out, int32_t n) {
  char text[16];
  snprintf(text, sizeof text, "%8d", n);
  memcpy(out, text, 8);
}

}  // namespace

int16_t getFullPath(char* out, const kvdObjName* name, S_DSANCHOR* /*anchor*/, int flag) {
  if (out == nullptr) return api::kRcBadArgument;
  // Cleared before the remaining checks, so a refused name leaves an empty string.
  out[0] = '\0';
  if (name == nullptr) return api::kRcBadArgument;
  const char delimiter = name->dirDelimiter != 0 ? name->dirDelimiter : '/';
  std::string path = std::string(name->fs) + name->hl + name->ll;
  if (path.empty() || path[0] != delimiter) return api::kRcBadPath;
  // The root keeps its delimiter: a path of one character is not shortened.
  if (path.size() > 1 && path.back() == delimiter) path.pop_back();
  if (flag != 1) {
    std::string collapsed;
    for (char c : path)
      if (c != delimiter || collapsed.empty() || collapsed.back() != delimiter) collapsed += c;
    path = collapsed;
  }
  memcpy(out, path.c_str(), path.size() + 1);
  return 0;
}

int16_t checkDirDel(const kvdObjName* name) {
  if (name == nullptr) return api::kRcBadArgument;
  // The name carries its session's delimiter; none is the slash.
  const char delimiter = name->dirDelimiter != '\0' ? name->dirDelimiter : '/';
  if (name->fs[0] != delimiter) return api::kRcBadFsName;
  char h = name->hl[0];
  // An empty high-level name passes, and so does one that begins with a wildcard. The file-space
  // and low-level names have no such exception, so an empty one is refused.
  if (h != '\0' && h != '*' && h != '?' && h != delimiter) return api::kRcBadHlName;
  if (name->ll[0] != delimiter) return api::kRcBadLlName;
  return 0;
}

int psIsEntryAllowed(int /*entryKind*/) { return 0; }

extern "C" {

VLTAPI_EXPORT vltRC_t kvdTrace(vltHandle_t handle, const char* text) {
  int16_t rc = traceHandleCheck(handle);
  if (rc != 0) return rc;
  // The text is passed as an argument and not as the format, so percent signs in it are printed as
  // they stand.
  if (text != nullptr && text[0] != '\0' && TR_APPL) trPrintf(__FILE__, __LINE__, "%s\n", text);
  return 0;
}

VLTAPI_EXPORT vltRC_t vltTrace(vltHandle_t handle, const char* text) {
  if (globalSetup == 0) return api::kRcSequence;
  // Empty text returns 0 before the handle is looked at, while kvdTrace checks the handle first
  // and would report a bad one.
  if (text == nullptr || text[0] == '\0') return 0;
  std::string copy(text);
  return kvdTrace(handle, copy.c_str());
}

VLTAPI_EXPORT vltRC_t kvdTraceEx(kvdTraceExIn_t* in) {
  if (in == nullptr) return api::kRcBadArgument;
  int16_t rc = traceHandleCheck(in->handle);
  if (rc != 0) return rc;
  // The record's own traceOn decides here, where kvdTrace asks TR_APPL.
  if (in->text != nullptr && in->text[0] != '\0' && in->traceOn != 0)
    trPrintf(__FILE__, __LINE__, "%s\n", in->text);
  return 0;
}

VLTAPI_EXPORT vltRC_t vltTraceOps(vltTraceOpsIn_t* ops) {
  if (globalSetup == 0) return api::kRcSequence;
  if (ops == nullptr) return api::kRcBadArgument;
  switch (ops->operation) {
    case 1:
      if (ops->fileName == nullptr || ops->fileName[0] == '\0') return api::kRcBadArgument;
      {
        int rc = trBegin(ops->fileName, 1);
        if (rc != 0) return static_cast<int16_t>(rc);
        // Classes are optional when a trace is started, and are enabled only once trBegin has
        // succeeded. Operation 3 does nothing else, so there a missing list is an error.
        if (ops->classList != nullptr && ops->classList[0] != '\0') trEnable(ops->classList, 1);
      }
      return 0;
    case 2:
      trClose(1);
      return 0;
    case 3:
      if (ops->classList == nullptr || ops->classList[0] == '\0') return api::kRcBadArgument;
      trEnable(ops->classList, 1);
      return 0;
    default:
      return api::kRcBadArgument;
  }
}

VLTAPI_EXPORT vltRC_t kvdTraceOps(vltTraceOpsIn_t* ops) {
  if (ops == nullptr) return api::kRcBadArgument;
  vltTraceOpsIn_t copy = *ops;
  std::string file = ops->fileName != nullptr ? ops->fileName : "";
  std::string classes = ops->classList != nullptr ? ops->classList : "";
  copy.fileName = ops->fileName != nullptr ? file.c_str() : nullptr;
  copy.classList = ops->classList != nullptr ? classes.c_str() : nullptr;
  return vltTraceOps(&copy);
}

VLTAPI_EXPORT vltRC_t vltEncryptEx(const unsigned char* key, const char* clearText,
                                   unsigned char* cipherText) {
  if (TR_API) trPrintf(__FILE__, __LINE__, "Entered vltEncryptEx\n");
  if (cipherText == nullptr || key == nullptr) return api::kRcBadArgument;
  // Clearing comes before the length check, so a text that is empty or longer than 64 characters
  // leaves 65 zero bytes in the output.
  memset(cipherText, 0, kCipherTextSize);
  size_t n = clearText != nullptr ? strlen(clearText) : 0;
  if (n < 1 || n > kCipherBlock) return api::kRcBadArgument;
  // Lives until the function returns, so a set-up made here is undone only after the Crypto object
  // is gone.
  CipherSetUp setUp;
  if (setUp.rc != 0) return setUp.rc;
  unsigned char buffer[kCipherTextSize] = {};
  memcpy(buffer, clearText, n);
  int rc = 0;
  Crypto* crypto = new_Crypto(kCryptoDes, &rc);
  if (crypto != nullptr) {
    uint32_t outLength = kCipherBlock;
    // The whole block is enciphered whatever the text's length: "abc" goes in as 3 characters and
    // 61 zeros. The zeros end the string again after vltDecryptEx.
    rc = crypto->cipherData(kEncipher, key, buffer, kCipherBlock, cipherText, &outLength);
    delete_Crypto(crypto);
  }
  core::secureWipe(buffer, sizeof buffer);
  if (TR_API) trPrintf(__FILE__, __LINE__, "vltEncryptEx Exit\n");
  return static_cast<int16_t>(rc);
}

VLTAPI_EXPORT vltRC_t vltDecryptEx(const unsigned char* key, const unsigned char* cipherText,
                                   char* clearText) {
  if (TR_API) trPrintf(__FILE__, __LINE__, "Entered vltDecryptEx\n");
  if (cipherText == nullptr || key == nullptr || clearText == nullptr) return api::kRcBadArgument;
  CipherSetUp setUp;
  if (setUp.rc != 0) return setUp.rc;
  int rc = 0;
  Crypto* crypto = new_Crypto(kCryptoDes, &rc);
  if (crypto != nullptr) {
    uint32_t outLength = kCipherBlock;
    rc = crypto->cipherData(kDecipher, key, cipherText, kCipherBlock,
                            reinterpret_cast<unsigned char*>(clearText), &outLength);
    // The terminator may land at index 64, so clearText needs 65 bytes. A failed run, or a length
    // beyond the block, gives an empty string.
    clearText[rc == 0 && outLength <= kCipherBlock ? outLength : 0] = '\0';
    delete_Crypto(crypto);
  }
  if (TR_API) trPrintf(__FILE__, __LINE__, "vltDecryptEx Exit\n");
  return static_cast<int16_t>(rc);
}

VLTAPI_EXPORT vltRC_t vltCipherEx(uint8_t kind, uint8_t direction, const unsigned char* key,
                                  const unsigned char* in, uint32_t inLength, unsigned char* out,
                                  uint32_t* outLength) {
  if (TR_API) trPrintf(__FILE__, __LINE__, "Entered vltCipherEx\n");
  if (outLength == nullptr) return api::kRcBadArgument;
  // The caller's value is the room in out. It is saved and the field set to 0, so a failed set-up
  // or a missing Crypto object reports no output; the room is put back just before the cipher
  // runs.
  uint32_t room = *outLength;
  *outLength = 0;
  CipherSetUp setUp;
  if (setUp.rc != 0) return setUp.rc;
  int rc = 0;
  Crypto* crypto = new_Crypto(kind, &rc);
  if (crypto != nullptr) {
    *outLength = room;
    rc = crypto->cipherData(direction, key, in, inLength, out, outLength);
    delete_Crypto(crypto);
  }
  if (TR_API) trPrintf(__FILE__, __LINE__, "vltCipherEx Exit\n");
  return static_cast<int16_t>(rc);
}

VLTAPI_EXPORT void vltCreateDesKeyEx(unsigned char* key, const char* passPhrase) {
  if (key == nullptr) return;
  putKeyNumber(key, keyNumber(passPhrase != nullptr ? passPhrase : "", 1));
}

VLTAPI_EXPORT void vltCreateCryptoKeyEx(unsigned char* key, const char* passPhrase) {
  if (key == nullptr) return;
  const char* text = passPhrase != nullptr ? passPhrase : "";
  // The second half continues from the first half's number, so the first 8 bytes equal the key of
  // vltCreateDesKeyEx for the same phrase.
  int32_t first = keyNumber(text, 1);
  putKeyNumber(key, first);
  // An empty phrase gives 1 for both halves.
  putKeyNumber(key + 8, text[0] == '\0' ? 1 : keyNumber(text, first));
}

}  // extern "C"
