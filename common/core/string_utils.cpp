#include "common/core/string_utils.h"

#include <cstring>
#include <string>

#include "common/core/cstring.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

namespace {

constexpr uint8_t kModeNothingToRestore = 0;
constexpr uint8_t kModeBits = 1;
constexpr uint8_t kModeAllLower = 2;
constexpr uint8_t kModeMask = 0x03;
// Bits 0-1 of byte 0 hold the mode; the character bits start behind them.
constexpr int kFirstCharBit = 2;

// Position of the next character bit in a case mask.
struct MaskCursor {
  size_t byte = 0;
  int bit = kFirstCharBit;

  void advance() {
    if (++bit == 8) {
      ++byte;
      bit = 0;
    }
  }
  // Bytes that hold bits up to here: byte 0 and a partly filled last byte.
  int length() const { return static_cast<int>(byte) + (bit != 0 ? 1 : 0); }
};

size_t charBytesAt(const char* p) { return static_cast<size_t>(CharAdv(p) - p); }

}  // namespace

void strCompressPathName(char* path, int maxLength) {
  if (path == nullptr) return;
  long length = static_cast<long>(strlen(path));
  long max = maxLength;
  if (length <= max) return;
  // The first directory that stays: behind the first slash, or behind the
  // second when the path begins with one.
  const char* firstSlash = strchr(path, '/');
  if (firstSlash == path) firstSlash = strchr(path + 1, '/');
  if (firstSlash == nullptr) return;
  long first = firstSlash - path;
  long last = strrchr(path, '/') - path;
  if (first + 4 + (length - last) > max || last - 1 <= first) return;
  long cut = last;
  for (long k = last - 1; k > first; --k) {
    if (path[k] != '/') continue;
    if (first + 4 + (length - k) > max) break;
    cut = k;
  }
  // The kept tail moves towards the start: first + 4 <= cut, since the result
  // is shorter than the path.
  memmove(path + first + 4, path + cut, static_cast<size_t>(length - cut) + 1);
  memcpy(path + first + 1, "...", 3);
}

void strStripTrailingSpaces(char* text) {
  if (text == nullptr) return;
  char* end = text;
  for (char* p = text; *p != '\0'; p = CharAdv(p)) {
    if (!IsSpace(*p)) end = CharAdv(p);
  }
  *end = '\0';
}

const char* strStripLeadingSpaces(const char* text) {
  if (text == nullptr) return nullptr;
  const char* p = text;
  while (*p != '\0' && IsSpace(*p)) p = CharAdv(p);
  return p;
}

char* strStripLeadingSpaces(char* text) {
  return const_cast<char*>(strStripLeadingSpaces(static_cast<const char*>(text)));
}

int strStrCmpFS(const char* a, const char* b) {
  if (TR_MAC_DETAIL) {
    trPrintf(__FILE__, __LINE__,
             "strStrCmpFS called with %s and %s. Make sure these are not hl or ll\n", a, b);
  }
  return StrCmp(a, b);
}

int strStrCmpFS(const char* a, const wchar_t* b) {
  if (TR_MAC_DETAIL) {
    trPrintf(__FILE__, __LINE__,
             "strStrCmpFS called with %s and %ls. Make sure these are not hl or ll\n", a, b);
  }
  return StrCmp(a, b);
}

int strStrCmpFS(const char* a, const char* b, int caseSensitive) {
  return caseSensitive == 1 ? StrCmp(a, b) : StriCmp(a, b);
}

int strStrnCmpFS(const char* a, const char* b, int n) {
  if (TR_FS) {
    trPrintf(__FILE__, __LINE__,
             "strStrnCmpFS called with %s and %s. Make sure these are not hl or ll\n", a, b);
  }
  std::string head(a, strnlen(a, n > 0 ? static_cast<size_t>(n) : 0));
  return StrCmp(head.c_str(), b);
}

const char* strCheckRoot(const char* path, const char* fsName) {
  if (path == nullptr) return "";
  if (fsName != nullptr && fsName[0] != '\0' && fsName[0] != '/') return path;
  return strcmp(path, "/") == 0 ? "" : path;
}

void strLocalToUcs(const char* text, int /*length*/, char* dst, int dstSize, int* resultLen) {
  int written = 0;
  if (text != nullptr && dst != nullptr) {
    for (const char* p = text; *p != '\0' && written + 2 <= dstSize; ++p) {
      dst[written++] = '\0';
      dst[written++] = *p;
    }
  }
  if (resultLen != nullptr) *resultLen = written;
}

void strUcsToLocal(const char* units, int length, char* dst, int dstSize, int* resultLen) {
  int written = 0;
  if (units != nullptr && dst != nullptr && dstSize > 0) {
    for (int i = 0; i + 1 < length && written < dstSize - 1; i += 2) dst[written++] = units[i + 1];
    dst[written] = '\0';
  }
  if (resultLen != nullptr) *resultLen = written;
}

void strConvertChar(char* text, char from, char to, int count) {
  if (text == nullptr || from == to) return;
  int n = 0;
  for (char* p = text; *p != '\0' && n < count; p = CharAdv(p), ++n) {
    if (*p == from && charBytesAt(p) == 1) *p = to;
  }
}

int UpperCase(char* name, uint8_t* mask, int* maskLength, int /*flag*/) {
  if (name == nullptr || mask == nullptr) {
    if (maskLength != nullptr) *maskLength = 0;
    return 0;
  }
  mask[0] = 0;
  MaskCursor cursor;
  // A byte of the mask is written only when a bit goes into it, so that a
  // mask sized for its length is never overrun.
  auto putBit = [&](bool wasLower) {
    if (cursor.bit == 0) mask[cursor.byte] = 0;
    if (wasLower) mask[cursor.byte] |= static_cast<uint8_t>(1u << cursor.bit);
    cursor.advance();
  };
  bool noLowerSeen = true;   // and no multi-byte character
  bool noOtherCased = true;  // and no multi-byte character
  for (char* p = name; *p != '\0';) {
    int size = CharSize(p);
    if (size > 1) {
      noLowerSeen = false;
      noOtherCased = false;
      p += size;
      continue;
    }
    char c = *p;
    if (IsLower(c)) {
      *p = ToUpper(c);
      putBit(true);
      noLowerSeen = false;
    } else if (IsAlpha(c) || ToLower(c) != c) {
      putBit(false);
      noOtherCased = false;
    }
    ++p;
  }
  int length = cursor.length();
  if (!noLowerSeen && noOtherCased) {
    mask[0] = kModeAllLower;
    length = 1;
  } else if (noLowerSeen && !noOtherCased) {
    mask[0] = kModeNothingToRestore;
    length = 1;
  } else {
    mask[0] |= kModeBits;
  }
  if (maskLength != nullptr) *maskLength = length;
  return length;
}

void MixCase(char* name, const uint8_t* mask, int maskLength, int flag) {
  if (name == nullptr || mask == nullptr || maskLength < 1) return;
  uint8_t mode = mask[0] & kModeMask;
  if (mode == kModeAllLower) {
    if (flag == 0) {
      StrLower(name);
    } else {
      for (char* p = name; *p != '\0'; ++p) *p = ToLower(*p);
    }
    return;
  }
  if (mode != kModeBits) return;
  MaskCursor cursor;
  for (char* p = name; *p != '\0';) {
    int size = CharSize(p);
    if (size > 1) {
      p += size;
      continue;
    }
    char c = *p;
    if (IsAlpha(c) || ToLower(c) != c || ToUpper(c) != c) {
      bool wasLower = cursor.byte < static_cast<size_t>(maskLength) &&
                      ((mask[cursor.byte] >> cursor.bit) & 1) != 0;
      if (wasLower) *p = ToLower(c);
      cursor.advance();
    }
    ++p;
  }
}
