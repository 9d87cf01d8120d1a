/*
 * Splits text into tokens for narrow and wide characters, reads the significant lines of option
 * files and tests text for pure ASCII. Two templates, tokenImpl and quotedImpl, hold the scanning
 * rules, and the public overloads forward to them. For narrow text a table of byte kinds lets the
 * common ASCII bytes pass quickly; the wide counterparts of those helpers do nothing, so the
 * general loops in the templates must handle any character on their own.
 */
#include "common/core/token_scan.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "common/core/cstring.h"
#include "common/core/frontend_hooks.h"
#include "common/core/stream_wrappers.h"

namespace {

// A character below 0x80 is the same in every code page the platform runs
// with, and every locale classes the same six of them as white space; only
// the others ask the locale.
bool asciiWhite(unsigned c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// The cast matters where char is signed: a byte such as 0xE3 would otherwise be negative and pass
// for a value below 0x80.
bool isWhite(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x80 ? asciiWhite(b) : IsSpace(c) != 0;
}
bool isWhite(wchar_t c) {
  return c >= 0 && c < 0x80 ? asciiWhite(static_cast<unsigned>(c)) : IsSpace(c) != 0;
}

// Past the white space at p: whole multibyte characters for narrow text.
const char* skipWhite(const char* p) {
  // Single bytes need no conversion; from the first byte of a multibyte
  // character on, every character is converted.
  for (;; ++p) {
    const auto b = static_cast<unsigned char>(*p);
    if (b == 0 || (b < 0x80 && !asciiWhite(b))) return p;
    if (b >= 0x80) break;
  }
  // Conversion begins in the initial state, which is right because the bytes skipped so far were
  // single-byte ASCII.
  mbstate_t state{};
  while (*p != '\0') {
    wchar_t wc = 0;
    size_t used = mbrtowc(&wc, p, MB_CUR_MAX, &state);
    // Invalid or incomplete sequences end the skipping, so their bytes become the start of the
    // token.
    if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2) || used == 0) break;
    if (!iswspace(static_cast<wint_t>(wc))) break;
    p += used;
  }
  return p;
}

const wchar_t* skipWhite(const wchar_t* p) {
  while (*p != 0 && isWhite(*p)) ++p;
  return p;
}

// What a byte is to the scanners, for the bytes that need no further look:
// kTokenByte never white space (the ASCII graphic characters), kPlainByte
// those of them an unquoted quoted token passes over (all but '=' and the
// quotes).
constexpr unsigned char kTokenByte = 1;
constexpr unsigned char kPlainByte = 2;
// 'a' gets both bits, '=' and the quotes only kTokenByte. The terminator, the space, the control
// characters below it and bytes from 0x80 on get 0, which sends them to the slower checks.
struct ByteKinds {
  unsigned char kind[256];
  constexpr ByteKinds() : kind() {
    for (int c = 0x21; c < 0x80; ++c)
      kind[c] = kTokenByte | (c != '=' && c != '"' && c != '\'' ? kPlainByte : 0);
  }
};
constexpr ByteKinds kByteKinds;

// Needs no length: the terminator has kind 0 and stops the loop.
const char* skipPlain(const char* p) {
  while (kByteKinds.kind[static_cast<unsigned char>(*p)] & kPlainByte) ++p;
  return p;
}
const wchar_t* skipPlain(const wchar_t* p) { return p; }

// Copies the token bytes at p while room lasts: how many.
int copyTokenBytes(const char* p, char* token, int room) {
  int n = 0;
  while (n < room && (kByteKinds.kind[static_cast<unsigned char>(p[n])] & kTokenByte)) {
    token[n] = p[n];
    ++n;
  }
  return n;
}
int copyTokenBytes(const wchar_t*, wchar_t*, int) { return 0; }

template <typename Ch>
void tokenImpl(const Ch** position, Ch* token, int size) {
  SwitchProcess();
  // White space is skipped before the size is looked at, so *position moves past it even when
  // nothing can be stored.
  const Ch* p = skipWhite(*position);
  if (size >= 1) {
    // One place is kept for the terminator. The fast copy may stop at a byte that still belongs to
    // the token, such as the first byte of an accented letter, and the loop after it carries on
    // from there.
    int copied = copyTokenBytes(p, token, size - 1);
    p += copied;
    while (copied < size - 1 && *p != 0 && !isWhite(*p)) token[copied++] = *p++;
    token[copied] = 0;
  }
  *position = p;
  SwitchProcess();
}

bool isQuote(char c) { return c == '"' || c == '\''; }
bool isQuote(wchar_t c) { return c == L'"' || c == L'\''; }

template <typename Ch>
int quotedImpl(const Ch** position, Ch* token) {
  // Emptied first, so the error returns below leave an empty token.
  token[0] = 0;
  SwitchProcess();
  const Ch* p = *position;
  while (*p != 0 && isWhite(*p)) ++p;

  // The scan only fills in these four values; token and *position are not changed until both
  // checks at the end have passed.
  const Ch* body = p;
  const Ch* next = p;
  size_t length = 0;
  int rc = 0;
  if (isQuote(*p)) {
    Ch quote = *p;
    body = p + 1;
    const Ch* close = body;
    while (*close != 0 && *close != quote) ++close;
    length = static_cast<size_t>(close - body);
    if (*close == 0) {
      rc = kRcMalformedQuotes;
      next = close;
    } else {
      // 'abc'def is refused here, while 'a b' followed by a space is accepted and that space is
      // left for the next call to skip.
      if (close[1] != 0 && !isWhite(close[1])) rc = kRcMalformedQuotes;
      next = close + 1;
    }
  } else {
    const Ch* end = skipPlain(p);
    while (*end != 0 && !isWhite(*end)) {
      // In name='x y' the scan stops at '=', jumps to the closing quote and ends the token right
      // behind it, so the blank inside does not split it.
      if (*end == '=' && isQuote(end[1])) {
        Ch quote = end[1];
        const Ch* close = end + 2;
        while (*close != 0 && *close != quote) ++close;
        if (*close == 0) {
          rc = kRcMalformedQuotes;
          end = close;
        } else {
          // Stricter than for a token that starts with a quote: behind the value only a space or
          // the end will do, and a tab is malformed.
          if (close[1] != 0 && close[1] != ' ') rc = kRcMalformedQuotes;
          end = close + 1;
        }
        break;
      }
      // word' at the end of the text is malformed, but the quote inside it's is an ordinary
      // character.
      if (isQuote(*end) && end[1] == 0) rc = kRcMalformedQuotes;
      ++end;
    }
    length = static_cast<size_t>(end - body);
    // Steps over the one character that ended the token, so "plain next" leaves the position on
    // "next".
    next = *end != 0 ? end + 1 : end;
  }

  // Tested before rc, so an unclosed quote with 1300 characters behind it reports the length, not
  // the quotes.
  if (length > static_cast<size_t>(kMaxQuotedToken)) return kRcTokenTooLong;
  if (rc != 0) return rc;
  memcpy(token, body, length * sizeof(Ch));
  token[length] = 0;
  *position = next;
  SwitchProcess();
  return 0;
}

}  // namespace

void GetToken(const char** position, char* token, int size) { tokenImpl(position, token, size); }

void GetToken(char** position, char* token, int size) {
  // A char** does not convert to const char**, so the scan works on a const copy of the pointer
  // that is written back afterwards.
  const char* p = *position;
  tokenImpl(&p, token, size);
  *position = const_cast<char*>(p);
}

void GetToken(wchar_t** position, wchar_t* token, int size) {
  const wchar_t* p = *position;
  tokenImpl(&p, token, size);
  *position = const_cast<wchar_t*>(p);
}

int GetQuotedToken(const char** position, char* token) { return quotedImpl(position, token); }

int GetQuotedToken(char** position, char* token) {
  const char* p = *position;
  int rc = quotedImpl(&p, token);
  *position = const_cast<char*>(p);
  return rc;
}

int GetQuotedToken(wchar_t** position, wchar_t* token) {
  const wchar_t* p = *position;
  int rc = quotedImpl(&p, token);
  *position = const_cast<wchar_t*>(p);
  return rc;
}

FILE* utFileOpen(const char* name, const char* mode, int* lineCount, int* second) {
  // Cleared before the arguments are checked, so the counters are 0 even when the open fails.
  if (lineCount != nullptr) *lineCount = 0;
  if (second != nullptr) *second = 0;
  if (name == nullptr || mode == nullptr) return nullptr;
  return pkFopen(name, mode);
}

char* utGetNextLine(char* buffer, int size, FILE* stream, int* lineCount, int /*wide*/,
                    int /*markLength*/) {
  if (buffer == nullptr || size < 2 || stream == nullptr) return nullptr;
  for (;;) {
    if (pkFgets(buffer, size, stream) == nullptr) return nullptr;
    if (lineCount != nullptr) ++*lineCount;
    size_t length = strlen(buffer);
    // For an empty line ending in "\r\n" the '\r' stays, but it counts as white space below, so
    // the line is still skipped as blank.
    if (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r'))
      buffer[--length] = '\0';
    const char* first = buffer;
    while (*first != '\0' && isWhite(*first)) ++first;
    if (*first == '\0' || *first == '*') continue;
    return buffer;
  }
}

size_t AsciiLength(const char* text) {
  const size_t n = strlen(text);
  // Collects the bits of all bytes; if any byte has its top bit set, that bit survives the OR and
  // is found by one test at the end.
  uint64_t high = 0;
  size_t at = 0;
  for (; at + 8 <= n; at += 8) {
    uint64_t word;
    // Copying avoids an unaligned read, since text may start at any address.
    memcpy(&word, text + at, 8);
    high |= word;
  }
  // At most seven bytes remain; they land in the lowest byte of high, which the mask covers too.
  for (; at < n; ++at) high |= static_cast<unsigned char>(text[at]);
  return (high & 0x8080808080808080ull) != 0 ? kNotAscii : n;
}
