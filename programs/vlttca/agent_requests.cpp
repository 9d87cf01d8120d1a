#include "programs/vlttca/agent_requests.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/comm/crypto.h"
#include "common/core/cstring.h"
#include "common/core/secure_wipe.h"
#include "common/platform/password_file.h"
#include "common/platform/platform_constants.h"
#include "common/verbs/code_sets.h"

namespace {

using core::secureWipe;

// Buffer sizes of the requests. Ciphered data is at most the 64 bytes of
// input and one AES block of padding.
constexpr size_t kDataSize = kTcaDataMax;
constexpr size_t kPasswordSize = 71;
constexpr size_t kKeySize = 16;
constexpr size_t kOutputSize = 80;
constexpr size_t kKeyDataSize = kPswdSlots * kPswdSlotSize;  // 192
constexpr size_t kChangeSize = 81;
constexpr size_t kNewPasswordMax = 64;

bool writeExact(int fd, const void* buffer, size_t size) {
  const char* bytes = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// One read of at most size bytes, as the caller sends its data in one write.
ssize_t readOnce(int fd, void* buffer, size_t size) {
  ssize_t n;
  do {
    n = read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

int readServerPassword(const TcaRequest& request, char* password) {
  return dsGetPassword(request.fileInfo, kPswdTypeServer, nullptr, nullptr, password,
                       request.sessID, request.serverName, request.passwordDir, request.dsDir,
                       request.pswdFile, 0);
}

// The stored password as the server sees it: upper-cased, in its code set.
uint32_t toServerForm(char* password, uint8_t codeSet) {
  StrUpper7Bit(password);
  uint32_t length = static_cast<uint32_t>(strlen(password));
  Cvt2ServerCS(codeSet, reinterpret_cast<uint8_t*>(password), length);
  return length;
}

// 'A' and 'B' with flag 0; direction 1 enciphers, 0 deciphers.
int cipherBuffer(const TcaRequest& request, uint8_t direction) {
  unsigned char data[kDataSize] = {};
  char password[kPasswordSize] = {};
  unsigned char key[kKeySize] = {};
  unsigned char output[kOutputSize] = {};
  auto wipeInput = [&] {
    secureWipe(data, sizeof data);
    secureWipe(password, sizeof password);
    secureWipe(key, sizeof key);
  };

  uint8_t codeSet = 0;
  if (!tcaReadExact(request.readFd, &codeSet, 1)) return kRcTcaPipe;
  ssize_t count = readOnce(request.readFd, data, sizeof data);
  if (count < 0) return kRcTcaPipe;

  int rc = readServerPassword(request, password);
  if (rc != 0) {
    wipeInput();
    return rc;
  }
  Crypto* crypto = new_Crypto(request.cryptoType, &rc);
  if (crypto == nullptr) {
    wipeInput();
    return rc != 0 ? rc : kRcTcaRefused;
  }
  uint32_t length = toServerForm(password, codeSet);
  crypto->utEncKey(reinterpret_cast<unsigned char*>(password), length, key);
  uint32_t outLength = sizeof output;
  rc = crypto->cipherData(direction, key, data, static_cast<uint32_t>(count), output, &outLength);
  delete_Crypto(crypto);
  wipeInput();
  if (rc == 0 && outLength > sizeof output) rc = kRcTcaRefused;
  if (rc != 0) {
    secureWipe(output, sizeof output);
    return rc;
  }
  ssize_t written = write(request.writeFd, output, outLength);
  secureWipe(output, sizeof output);
  return written == static_cast<ssize_t>(outLength) ? 0 : kRcTcaPipe;
}

// Step 7 of 'C': one password enciphered in place under the session key.
int encipherInPlace(Crypto* crypto, const unsigned char* sessionKey, char* password,
                    platform::taLength_t* length) {
  unsigned char input[kChangeSize] = {};
  memcpy(input, password, static_cast<size_t>(*length));
  uint32_t outLength = kChangeSize;
  int rc = crypto->cipherData(1, sessionKey, input, static_cast<uint32_t>(*length),
                              reinterpret_cast<unsigned char*>(password), &outLength);
  secureWipe(input, sizeof input);
  if (rc == 0 && outLength > static_cast<uint32_t>(platform::kTaPasswordMax)) rc = kRcTcaRefused;
  if (rc == 0) *length = outLength;
  return rc;
}

int writeLengthAndPassword(int fd, platform::taLength_t length, const char* password) {
  return writeExact(fd, &length, sizeof length) &&
                 writeExact(fd, password, static_cast<size_t>(length))
             ? 0
             : kRcTcaPipe;
}

}  // namespace

bool tcaReadExact(int fd, void* buffer, size_t size) {
  char* bytes = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int EncryptBuff(const TcaRequest& request) { return cipherBuffer(request, 1); }

int DecryptBuff(const TcaRequest& request) { return cipherBuffer(request, 0); }

int getEncryptKey(const TcaRequest& request, const unsigned char* keyRecord) {
  char keyData[kKeyDataSize] = {};
  char work[kKeyDataSize] = {};
  // No conversion of an old record: only request 'C' writes the file.
  int rc = dsGetPassword(request.fileInfo, kPswdTypeEncryptKey, keyData, keyRecord, work,
                         request.sessID, request.serverName, request.passwordDir, request.dsDir,
                         request.pswdFile, 0);
  if (rc == 0 && write(request.writeFd, keyData, sizeof keyData) != static_cast<ssize_t>(sizeof keyData))
    rc = kRcTcaPipe;
  secureWipe(keyData, sizeof keyData);
  secureWipe(work, sizeof work);
  return rc;
}

int GeneratePassword(const TcaRequest& request) {
  uint8_t codeSet = 0, encryptFlag = 0, keyLength = 0;
  unsigned char sessionKey[kTcaSessionKeyMax] = {};
  char oldPassword[kChangeSize] = {};
  char newPassword[kChangeSize] = {};
  char kept[kChangeSize] = {};
  auto wipeAll = [&] {
    secureWipe(sessionKey, sizeof sessionKey);
    secureWipe(oldPassword, sizeof oldPassword);
    secureWipe(newPassword, sizeof newPassword);
    secureWipe(kept, sizeof kept);
  };

  if (!tcaReadExact(request.readFd, &codeSet, 1) ||
      !tcaReadExact(request.readFd, &encryptFlag, 1) ||
      !tcaReadExact(request.readFd, &keyLength, 1))
    return kRcTcaPipe;
  if (keyLength > kTcaSessionKeyMax) return kRcTcaPipe;
  if (!tcaReadExact(request.readFd, sessionKey, keyLength)) {
    wipeAll();
    return kRcTcaPipe;
  }
  // Without the session key both passwords would cross the pipe in clear.
  if (encryptFlag != 1) {
    wipeAll();
    return kRcTcaRefused;
  }

  int rc = readServerPassword(request, oldPassword);
  if (rc == 0) rc = pswdFGeneratePswd(newPassword);
  if (rc != 0) {
    wipeAll();
    return rc;
  }
  memcpy(kept, newPassword, sizeof kept);
  size_t newLength = strnlen(newPassword, sizeof newPassword);
  if (newLength < 1 || newLength > kNewPasswordMax) {
    wipeAll();
    return kRcTcaBadPassword;
  }
  platform::taLength_t oldSent = toServerForm(oldPassword, codeSet);
  platform::taLength_t newSent = toServerForm(newPassword, codeSet);

  Crypto* crypto = new_Crypto(request.cryptoType, &rc);
  if (crypto == nullptr) {
    wipeAll();
    return rc != 0 ? rc : kRcTcaRefused;
  }
  rc = encipherInPlace(crypto, sessionKey, oldPassword, &oldSent);
  if (rc == 0) rc = encipherInPlace(crypto, sessionKey, newPassword, &newSent);
  delete_Crypto(crypto);
  if (rc == 0) rc = writeLengthAndPassword(request.writeFd, oldSent, oldPassword);
  if (rc == 0) rc = writeLengthAndPassword(request.writeFd, newSent, newPassword);
  if (rc != 0) {
    wipeAll();
    return rc;
  }

  // The server holds the new password once the caller confirms: the record
  // is replaced in one step, and a failure to store it is the exit status.
  int32_t confirmation = 0;
  if (tcaReadExact(request.readFd, &confirmation, sizeof confirmation) &&
      confirmation == platform::kTaConfirmation)
    rc = dsSetPassword(request.fileInfo, kPswdTypeServer, kept, nullptr, "", request.sessID,
                       request.serverName, request.passwordDir, request.dsDir, request.pswdFile);
  wipeAll();
  return rc;
}
