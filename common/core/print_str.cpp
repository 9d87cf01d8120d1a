#include "common/core/print_str.h"

#include <cctype>
#include <cstdlib>
#include <cwchar>

#include "common/core/frontend_hooks.h"
#include "common/core/stream_wrappers.h"
#include "common/verbs/code_sets.h"

namespace {

// Where the shown bytes go: a stream or a text buffer.
struct Sink {
  FILE* stream;
  char* text;

  void put(const char* piece, int length) {
    if (stream != nullptr) {
      pkFprintf(0, stream, "%.*s", length, piece);
    } else {
      for (int i = 0; i < length; ++i) *text++ = piece[i];
      *text = '\0';
    }
  }
};

// True when some character of the bytes takes more than one byte.
bool hasMultiByte(const uint8_t* bytes, int count) {
  if (MB_CUR_MAX == 1) return false;
  mbstate_t state{};
  int i = 0;
  while (i < count) {
    size_t used = mbrlen(reinterpret_cast<const char*>(bytes) + i, static_cast<size_t>(count - i),
                         &state);
    if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2) || used == 0) {
      state = mbstate_t{};
      used = 1;
    } else if (used > 1) {
      return true;
    }
    i += static_cast<int>(used);
  }
  return false;
}

void show(Sink sink, const uint8_t* bytes, int count, CharForm form) {
  if (count < 1 || bytes == nullptr) return;
  bool hex = form == kCharFormHex || form == kCharFormHexGroups ||
             (form == kCharFormAuto && hasMultiByte(bytes, count));
  char piece[8];
  for (int i = 0; i < count; ++i) {
    uint8_t byte = bytes[i];
    if (hex) {
      int n = 0;
      if (form == kCharFormHexGroups && i > 0 && i % 4 == 0) {
        piece[n++] = ' ';
        if (i % 32 == 0) piece[n++] = '\n';
      }
      n += snprintf(piece + n, sizeof piece - static_cast<size_t>(n), "%.2X", byte);
      sink.put(piece, n);
    } else {
      if (form == kCharFormEbcdic) byte = ebcdictoascii[byte];
      piece[0] = isprint(byte) ? static_cast<char>(byte) : '.';
      sink.put(piece, 1);
    }
    SwitchProcess();
  }
}

}  // namespace

void PrintStr(FILE* stream, const uint8_t* bytes, int count, CharForm form) {
  if (stream == nullptr) return;
  show(Sink{stream, nullptr}, bytes, count, form);
}

void PrintStrToBuf(char* text, const uint8_t* bytes, int count, CharForm form) {
  if (text == nullptr) return;
  text[0] = '\0';
  show(Sink{nullptr, text}, bytes, count, form);
}

size_t PrintStrSize(int count, CharForm form) {
  if (count < 1) return 0;
  size_t n = static_cast<size_t>(count);
  size_t size = 2 * n;
  if (form == kCharFormHexGroups && n >= 5) size += (n - 1) / 4 + (n - 1) / 32;
  return size;
}
