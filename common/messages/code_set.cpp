#include "common/messages/code_set.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/core/tracked_memory.h"
#include "common/messages/locale.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

psNlsInfo_t* psNlsInfo = nullptr;

namespace {

const iconv_t kNotOpen = reinterpret_cast<iconv_t>(-1);
const iconv_t kNotNeeded = reinterpret_cast<iconv_t>(0);

// An iconv handle keeps conversion state, so two threads never convert
// through the record at the same time.
std::mutex iconvMutex;

void closeHandle(iconv_t& cd) {
  if (psHandleOpen(cd)) iconv_close(cd);
  cd = kNotOpen;
}

bool isUtf8Name(const char* name) {
  return strcmp(name, "UTF-8") == 0 || strcmp(name, "utf-8") == 0 || strcmp(name, "utf8") == 0;
}

int codePageNumber(const char* name) {
  if (strcmp(name, "ISO8859-1") == 0 || strcmp(name, "ISO-8859-1") == 0) return 819;
  if (strcmp(name, "ZNX-850") == 0 || strcmp(name, "CP850") == 0) return 850;
  return 367;
}

// One iconv pass of a whole text; false when input is left over.
bool convertAll(iconv_t cd, const char* in, size_t inLen, char* out, size_t outCap,
                size_t* outLen) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* inP = const_cast<char*>(in);
  char* outP = out;
  size_t inLeft = inLen;
  size_t outLeft = outCap;
  size_t r = iconv(cd, &inP, &inLeft, &outP, &outLeft);
  if (r != static_cast<size_t>(-1)) {
    r = iconv(cd, nullptr, nullptr, &outP, &outLeft);
  }
  *outLen = static_cast<size_t>(outP - out);
  return r != static_cast<size_t>(-1) && inLeft == 0;
}

}  // namespace

int psNlsInitSolConverters(void) {
  if (psNlsInfo != nullptr) psNlsTerm();
  psNlsInfo = static_cast<psNlsInfo_t*>(vltCalloc(1, sizeof(psNlsInfo_t), __FILE__, __LINE__));
  if (psNlsInfo == nullptr) return -1;
  psNlsInfo->twoStep = 1;
  psNlsInfo->codePageNum = codePageNumber(CodePage);
  psNlsInfo->cdLocalToUcs = iconv_open("UTF-8", CodePage);
  psNlsInfo->cdUcsToLocal = iconv_open(CodePage, "UTF-8");
  psNlsInfo->cdUtf8ToUcs = kNotOpen;
  psNlsInfo->cdUcsToUtf8 = kNotOpen;
  psNlsInfo->cdUtf8ToLocal = kNotNeeded;
  if (psNlsInfo->cdLocalToUcs == kNotOpen || psNlsInfo->cdUcsToLocal == kNotOpen) {
    closeHandle(psNlsInfo->cdLocalToUcs);
    closeHandle(psNlsInfo->cdUcsToLocal);
    return 0;
  }
  // "WCHAR_T" is glibc's name for the host's four-byte wide characters.
  psNlsInfo->cdUtf8ToUcs = iconv_open("WCHAR_T", "UTF-8");
  psNlsInfo->cdUcsToUtf8 = iconv_open("UTF-8", "WCHAR_T");
  if (psNlsInfo->cdUtf8ToUcs == kNotOpen || psNlsInfo->cdUcsToUtf8 == kNotOpen) {
    closeHandle(psNlsInfo->cdLocalToUcs);
    closeHandle(psNlsInfo->cdUcsToLocal);
    closeHandle(psNlsInfo->cdUtf8ToUcs);
    closeHandle(psNlsInfo->cdUcsToUtf8);
  }
  return 0;
}

int psNlsInit(void) {
  if (!isUtf8Name(CodePage) && (strcmp(Language, "ja_JP") == 0 || strcmp(Language, "ko_KR") == 0 ||
                                strcmp(Language, "zh_TW") == 0 || strcmp(Language, "zh_CN") == 0))
    return psNlsInitSolConverters();
  if (psNlsInfo != nullptr) return 0;
  psNlsInfo = static_cast<psNlsInfo_t*>(vltCalloc(1, sizeof(psNlsInfo_t), __FILE__, __LINE__));
  if (psNlsInfo == nullptr) return -1;
  // UCS-2 on the wire is big-endian.
  psNlsInfo->cdLocalToUcs = iconv_open("UCS-2BE", CodePage);
  psNlsInfo->cdUcsToLocal = iconv_open(CodePage, "UCS-2BE");
  psNlsInfo->cdUtf8ToUcs = kNotOpen;
  psNlsInfo->cdUcsToUtf8 = kNotOpen;
  psNlsInfo->cdUtf8ToLocal = isUtf8Name(CodePage) || strcmp(Language, "en_US") == 0
                                 ? kNotNeeded
                                 : iconv_open(CodePage, "UTF-8");
  psNlsInfo->codePageNum = codePageNumber(CodePage);
  return 0;
}

int psNlsTerm(void) {
  if (psNlsInfo == nullptr) return 0;
  closeHandle(psNlsInfo->cdLocalToUcs);
  closeHandle(psNlsInfo->cdUcsToLocal);
  closeHandle(psNlsInfo->cdUtf8ToUcs);
  closeHandle(psNlsInfo->cdUcsToUtf8);
  closeHandle(psNlsInfo->cdUtf8ToLocal);
  vltFree(psNlsInfo, __FILE__, __LINE__);
  psNlsInfo = nullptr;
  return 0;
}

// ---- Local text and wide text ---------------------------------------------------

int psLocalToUcs(const char* local, size_t len, wchar_t* out, size_t capBytes,
                 size_t* bytesWritten) {
  if (bytesWritten != nullptr) *bytesWritten = 0;
  if (psNlsInfo != nullptr && psNlsInfo->twoStep)
    return psLocalToUcsSolIconv(local, len, out, capBytes, bytesWritten);
  if (out == nullptr || capBytes < sizeof(wchar_t)) return -1;
  const size_t maxChars = capBytes / sizeof(wchar_t) - 1;  // room for the terminator
  out[0] = L'\0';
  if (local == nullptr) return len == 0 ? 0 : -1;
  mbstate_t state{};
  size_t chars = 0;
  size_t left = strnlen(local, len);
  while (left > 0) {
    wchar_t wc;
    size_t n = mbrtowc(&wc, local, left, &state);
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || chars == maxChars) {
      out[0] = L'\0';
      return -1;
    }
    out[chars++] = wc;
    local += n;
    left -= n;
  }
  out[chars] = L'\0';
  if (bytesWritten != nullptr) *bytesWritten = chars * sizeof(wchar_t);
  return 0;
}

int psLocalToUcs(const wchar_t* text, size_t len, wchar_t* out, size_t capBytes,
                 size_t* bytesWritten) {
  if (bytesWritten != nullptr) *bytesWritten = 0;
  if (out == nullptr || capBytes < sizeof(wchar_t)) return -1;
  size_t n = text != nullptr ? wcsnlen(text, len) : 0;
  if (n > capBytes / sizeof(wchar_t) - 1) {
    out[0] = L'\0';
    return -1;
  }
  if (n > 0) wmemcpy(out, text, n);
  out[n] = L'\0';
  if (bytesWritten != nullptr) *bytesWritten = n * sizeof(wchar_t);
  return 0;
}

int psUcsToLocal(const wchar_t* text, size_t len, char* out, size_t capBytes) {
  if (psNlsInfo != nullptr && psNlsInfo->twoStep)
    return psUcsToLocalSolIconv(text, len, out, capBytes);
  if (out == nullptr || capBytes == 0) return -1;
  out[0] = '\0';
  if (text == nullptr) return 0;
  mbstate_t state{};
  size_t used = 0;
  char bytes[MB_LEN_MAX];
  for (size_t i = 0; i < len && text[i] != L'\0'; ++i) {
    mbstate_t before = state;
    size_t n = wcrtomb(bytes, text[i], &state);
    if (n == static_cast<size_t>(-1)) {
      out[used] = '\0';
      return -1;
    }
    if (used + n > capBytes - 1) {  // cut at the last whole character
      state = before;
      break;
    }
    memcpy(out + used, bytes, n);
    used += n;
  }
  out[used] = '\0';
  return 0;
}

int psUcsToLocal(const wchar_t* text, size_t len, wchar_t* out, size_t capBytes) {
  if (out == nullptr || capBytes < sizeof(wchar_t)) return -1;
  size_t n = text != nullptr ? wcsnlen(text, len) : 0;
  size_t room = capBytes / sizeof(wchar_t) - 1;
  if (n > room) n = room;
  if (n > 0) wmemcpy(out, text, n);
  out[n] = L'\0';
  return 0;
}

int psUTF8ToLocal(const char* utf8, size_t len, char* out, size_t capBytes, size_t* count) {
  if (count != nullptr) *count = 0;
  if (out == nullptr || capBytes == 0) return -1;
  out[0] = '\0';
  if (utf8 == nullptr || len == 0) return 0;
  if (psNlsInfo == nullptr || !psHandleOpen(psNlsInfo->cdUtf8ToLocal)) {
    size_t n = len < capBytes - 1 ? len : capBytes - 1;
    memcpy(out, utf8, n);
    out[n] = '\0';
    if (count != nullptr) *count = n;
    return n == len ? 0 : -1;
  }
  std::lock_guard<std::mutex> lock(iconvMutex);
  iconv_t cd = psNlsInfo->cdUtf8ToLocal;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* inP = const_cast<char*>(utf8);
  size_t inLeft = len;
  char* outP = out;
  size_t outLeft = capBytes - 1;
  size_t irreversible = iconv(cd, &inP, &inLeft, &outP, &outLeft);
  if (irreversible == static_cast<size_t>(-1)) irreversible = 0;
  *outP = '\0';
  if (count != nullptr) *count = len - irreversible;
  if (inLeft != 0) {
    if (TR_NLS) {
      trPrintf(__FILE__, __LINE__,
               " In remainder %d Out count %d \n   InBuf '%s', \n  outBuf '%s'\n",
               static_cast<int>(inLeft), static_cast<int>(outP - out), inP, out);
      trPrintf(__FILE__, __LINE__, " inBuf is not completely consumed\n");
    }
    return -1;
  }
  return 0;
}

int psLocalToUcsSolIconv(const char* local, size_t len, wchar_t* out, size_t capBytes,
                         size_t* bytesWritten) {
  if (bytesWritten != nullptr) *bytesWritten = 0;
  if (psNlsInfo == nullptr || !psHandleOpen(psNlsInfo->cdLocalToUcs) ||
      !psHandleOpen(psNlsInfo->cdUtf8ToUcs)) {
    trLogPrintf(__FILE__, __LINE__, TR_UNICODE, "-->>cdLocalToUcs converter does not exist!\n");
    return -1;
  }
  if (out == nullptr || capBytes < sizeof(wchar_t)) return -1;
  out[0] = L'\0';
  len = local != nullptr ? strnlen(local, len) : 0;
  if (len == 0) return 0;

  std::lock_guard<std::mutex> lock(iconvMutex);
  std::vector<char> utf8(4 * len + 4);
  size_t utf8Len = 0;
  if (!convertAll(psNlsInfo->cdLocalToUcs, local, len, utf8.data(), utf8.size(), &utf8Len)) {
    trLogPrintf(__FILE__, __LINE__, TR_UNICODE,
                "-->>iconv(cdLocalToUcs) conversion failed.  errno = [%d]:%s\n", errno,
                strerror(errno));
    return -1;
  }
  std::vector<wchar_t> wide(utf8Len + 1);
  size_t wideBytes = 0;
  if (!convertAll(psNlsInfo->cdUtf8ToUcs, utf8.data(), utf8Len,
                  reinterpret_cast<char*>(wide.data()), wide.size() * sizeof(wchar_t),
                  &wideBytes)) {
    trLogPrintf(__FILE__, __LINE__, TR_UNICODE,
                "-->>iconv(cdUtf8ToUcs2) conversion failed.  errno = [%d]:%s\n", errno,
                strerror(errno));
    return -1;
  }
  const wchar_t* chars = wide.data();
  size_t n = wideBytes / sizeof(wchar_t);
  if (n > 0 && chars[0] == 0xFEFF) {  // a byte-order mark
    ++chars;
    --n;
  }
  if (n > capBytes / sizeof(wchar_t) - 1) return -1;
  wmemcpy(out, chars, n);
  out[n] = L'\0';
  if (bytesWritten != nullptr) *bytesWritten = n * sizeof(wchar_t);
  return 0;
}

int psUcsToLocalSolIconv(const wchar_t* text, size_t len, char* out, size_t capBytes) {
  if (psNlsInfo == nullptr || !psHandleOpen(psNlsInfo->cdUcsToUtf8) ||
      !psHandleOpen(psNlsInfo->cdUcsToLocal)) {
    trLogPrintf(__FILE__, __LINE__, TR_UNICODE, "-->>cdUcs2ToUtf8 converter does not exist!\n");
    return -1;
  }
  if (out == nullptr || capBytes == 0) return -1;
  out[0] = '\0';
  len = text != nullptr ? wcsnlen(text, len) : 0;
  if (len == 0) return 0;

  std::lock_guard<std::mutex> lock(iconvMutex);
  std::vector<char> utf8(4 * len + 4);
  size_t utf8Len = 0;
  if (!convertAll(psNlsInfo->cdUcsToUtf8, reinterpret_cast<const char*>(text),
                  len * sizeof(wchar_t), utf8.data(), utf8.size(), &utf8Len))
    return -1;
  size_t outLen = 0;
  bool whole =
      convertAll(psNlsInfo->cdUcsToLocal, utf8.data(), utf8Len, out, capBytes - 1, &outLen);
  out[outLen] = '\0';
  return whole ? 0 : -1;
}

// ---- The single-byte tables --------------------------------------------------------

const uint16_t* nlsGetUCSTable(int codePage) {
  switch (codePage) {
    case 367:
      return ucsUSASCII;
    case 819:
      return ucsISO88591;
    case 437:
      return ucsZNX437;
    case 850:
      return ucsZNX850;
    default:
      return nullptr;
  }
}

int nlsLocalToUcs(int codePage, const unsigned char* bytes, size_t len, uint16_t* out,
                  size_t capBytes, size_t* bytesWritten) {
  if (bytesWritten != nullptr) *bytesWritten = 0;
  const uint16_t* table = nlsGetUCSTable(codePage);
  if (table == nullptr) return -1;
  size_t written = 0;
  for (size_t i = 0; i < len; ++i) {
    uint16_t v = table[bytes[i]];
    if (v == 0xFFFF || written + 2 > capBytes) {
      if (bytesWritten != nullptr) *bytesWritten = written;
      return -2;
    }
    out[written / 2] = v;
    written += 2;
  }
  if (bytesWritten != nullptr) *bytesWritten = written;
  return 0;
}

int nlsUcsToLocal(int codePage, const uint16_t* values, size_t lenBytes, char* out, size_t capBytes,
                  size_t* chars) {
  if (chars != nullptr) *chars = 0;
  const uint16_t* table = nlsGetUCSTable(codePage);
  if (table == nullptr) return -1;
  if (out == nullptr || capBytes == 0) return -2;
  size_t n = 0;
  int rc = 0;
  for (size_t i = 0; i < lenBytes / 2; ++i) {
    uint16_t v = values[i];
    int byte = -1;
    if (v != 0xFFFF) {
      if (v >= 32 && v <= 126)
        byte = v;
      else if (codePage == 819 && v >= 160 && v <= 255)
        byte = v;
      else if ((codePage == 437 || codePage == 850) && v >= 128)
        for (int b = 128; b < 256; ++b)
          if (table[b] == v) {
            byte = b;
            break;
          }
    }
    if (byte < 0 || n + 1 >= capBytes) {
      rc = -2;
      break;
    }
    out[n++] = static_cast<char>(byte);
  }
  out[n] = '\0';
  if (chars != nullptr) *chars = n;
  return rc;
}
