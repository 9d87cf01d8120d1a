// The Crypto base class and the cipher factory.
#include "common/comm/crypto.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/comm/comm_constants.h"
#include "common/core/secure_wipe.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

namespace {

constexpr size_t kMaxNarrowPassword = 256;
constexpr uint32_t kDumpWhole = 64;  // longer buffers show only their ends
constexpr uint32_t kDumpEnd = 32;
constexpr uint32_t kDumpLine = 16;

// One dump line: up to 16 bytes in hexadecimal, seven blanks, the bytes as
// characters ('.' for those that do not print).
void traceDumpLine(const unsigned char* bytes, uint32_t count) {
  // Five blanks, three characters per byte, seven blanks and one character per byte make 76, so
  // the terminator fits; the newline comes from the trace call.
  char line[5 + kDumpLine * 3 + 7 + kDumpLine + 2];
  size_t pos = 0;
  pos += snprintf(line + pos, sizeof line - pos, "     ");
  for (uint32_t i = 0; i < kDumpLine; i++) {
    if (i < count)
      pos += snprintf(line + pos, sizeof line - pos, "%02X ", bytes[i]);
    else
      pos += snprintf(line + pos, sizeof line - pos, "   ");
  }
  pos += snprintf(line + pos, sizeof line - pos, "       ");
  for (uint32_t i = 0; i < count; i++)
    line[pos++] = isprint(bytes[i]) ? static_cast<char>(bytes[i]) : '.';
  line[pos] = '\0';
  trPrintf(__FILE__, __LINE__, "%s\n", line);
}

void traceDumpLines(const unsigned char* bytes, uint32_t count) {
  for (uint32_t off = 0; off < count; off += kDumpLine)
    traceDumpLine(bytes + off, count - off < kDumpLine ? count - off : kDumpLine);
}

}  // namespace

namespace comm {

void cryptoRandomBytes(unsigned char* out, size_t length) {
  while (length > 0) {
    ssize_t got = getrandom(out, length, 0);
    if (got > 0) {
      out += got;
      length -= static_cast<size_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // Without getrandom(2) the kernel's device gives the same bytes.
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    // The fallback carries on where getrandom stopped; end of file or a read error leaves length
    // above zero, which the check below turns into an abort.
    while (fd >= 0 && length > 0) {
      ssize_t r = read(fd, out, length);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      out += r;
      length -= static_cast<size_t>(r);
    }
    if (fd >= 0) close(fd);
    // Keys and challenges must never be predictable, and there is no result
    // through which to report this.
    if (length > 0) abort();
  }
}

}  // namespace comm

Crypto::Crypto(uint8_t type, uint8_t size, uint8_t encryptionType)
    : cryptoType(type), keySize(size), encrType(encryptionType), encState(0) {}

Crypto::~Crypto() {
  if (TR_ENCRYPT) trPrintf(__FILE__, __LINE__, "Crypto: entering destructor\n");
}

uint8_t Crypto::getKeySize(uint8_t type) {
  switch (type) {
    case CRYPTO_DES56:
      return 8;
    case CRYPTO_AES128:
      return 16;
    default:
      return 0;
  }
}

int Crypto::encDataInit(uint8_t direction, const wchar_t* password) {
  // The cast picks the narrow overload; a bare nullptr would fit both pointer types and not
  // compile.
  if (password == nullptr) return encDataInit(direction, static_cast<const char*>(nullptr));
  char narrow[kMaxNarrowPassword + 1];
  size_t n = wcstombs(narrow, password, kMaxNarrowPassword);
  if (n == static_cast<size_t>(-1)) return comm::kRcInvalidParm;
  // wcstombs writes no terminator when the text fills the whole limit, hence the extra byte: a
  // result of 256 puts the zero at index 256.
  narrow[n < kMaxNarrowPassword ? n : kMaxNarrowPassword] = '\0';
  int rc = encDataInit(direction, narrow);
  // The copy holds the password in clear, so it is wiped before the stack frame is given up.
  core::secureWipe(narrow, sizeof narrow);
  return rc;
}

void Crypto::printBuffer(const unsigned char* buffer, uint32_t length, int before,
                         uint8_t direction) {
  if (!TR_ENCRYPTDETAIL || buffer == nullptr) return;
  trPrintf(__FILE__, __LINE__, "\n     Buffer (%d bytes) %s %s\n", static_cast<int>(length),
           before ? "before" : "after", (direction & 1) ? "encrypt" : "decrypt");
  if (length <= kDumpWhole) {
    traceDumpLines(buffer, length);
    return;
  }
  // For 100 bytes this shows offsets 0 to 31 and 68 to 99, with three dotted lines between them.
  traceDumpLines(buffer, kDumpEnd);
  for (int i = 0; i < 3; i++) trPrintf(__FILE__, __LINE__, "\n     .");
  trPrintf(__FILE__, __LINE__, "\n");
  traceDumpLines(buffer + length - kDumpEnd, kDumpEnd);
}

uint32_t Crypto::encChecksum(const unsigned char* buffer, uint32_t length) {
  const uint64_t modulus = comm::checksumModulus();
  const uint64_t zeroSubstitute = comm::checksumZeroSubstitute();
  // Reducing at each step keeps the product below the modulus. A zero byte would turn the whole
  // product to zero and hide the other bytes, so a substitute takes its place: 2, 0, 3 give 2 *
  // zeroSubstitute * 3 modulo the modulus. An empty or null buffer gives 1 % modulus.
  uint64_t product = 1 % modulus;
  for (uint32_t i = 0; buffer != nullptr && i < length; i++) {
    uint64_t factor = buffer[i] != 0 ? buffer[i] : zeroSubstitute;
    product = (product * (factor % modulus)) % modulus;
  }
  return static_cast<uint32_t>(product);
}

int getEncryptionSupportMap(void) { return (zcxIsSupported() && zcxIsLoaded.load() != 0) ? 3 : 1; }

Crypto* new_Crypto(uint8_t type, int* rc) {
  int localRc = 0;
  if (rc == nullptr) rc = &localRc;
  // CRYPTO_BEST goes by what is loaded now, whereas an explicit AES type reaches the constructor,
  // which loads the library itself when needed.
  if (type == CRYPTO_BEST) type = (getEncryptionSupportMap() & 2) ? CRYPTO_AES128 : CRYPTO_DES56;

  // Testing bits instead of equality lets the stored encryption types through as well: 0x81 makes
  // DES and 0x82 makes AES. Type 3 has both bits and makes DES, as this test comes first.
  if (type & 1) {
    if (TR_ENCRYPT) trPrintf(__FILE__, __LINE__, "new_Crypto(): creating new DES-56 object\n");
    Crypto* des = new (std::nothrow) DESCrypt();
    *rc = des != nullptr ? 0 : comm::kRcNoMemory;
    return des;
  }
  if (type & 2) {
    if (TR_ENCRYPT) trPrintf(__FILE__, __LINE__, "new_Crypto(): creating new AES-128 object\n");
    *rc = 0;
    ZCXCrypt* aes = new (std::nothrow) ZCXCrypt(type, rc);
    if (aes == nullptr) {
      *rc = comm::kRcNoMemory;
      return nullptr;
    }
    // The constructor reports failure only through rc, so an object that was built but cannot be
    // used is cleaned up and deleted here.
    if (*rc != 0) {
      delete_Crypto(aes);
      return nullptr;
    }
    return aes;
  }
  if (TR_ENCRYPT) trPrintf(__FILE__, __LINE__, "new_Crypto(): invalid parameter: <%d>\n", type);
  *rc = comm::kRcInvalidParm;
  return nullptr;
}

void delete_Crypto(Crypto* crypto) {
  if (crypto == nullptr) return;
  // This must run while the object is still whole: a virtual call from the base destructor would
  // no longer reach the derived class.
  crypto->cryptoCleanUp();
  delete crypto;
}
