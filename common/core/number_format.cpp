/*
 * Turns counts, sizes and rates into text with separators, and parses sizes typed by users. The
 * 32-bit integers, rates and sizes with a unit go through numStrFormat, which fills a field from
 * the right; numFormatUint64ToString and i64toca place their separators themselves. The wide forms
 * of the field functions run the narrow form on a temporary buffer, then widenAt carries over the
 * text and the position of the result. decimal_sep and thousand_sep are shared state read during
 * the call, so changing them alters later results.
 */
#include "common/core/number_format.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/core/arith64.h"
#include "common/core/shared_buffer.h"
#include "common/core/tracked_memory.h"
#include "common/messages/display_formats.h"
#include "common/messages/message_output.h"
#include "common/platform/ps_string.h"

namespace {

constexpr int kRcBadSize = 109;
constexpr int kRcNoMemory = 102;

// numFormatInt32ToString and numFormatUint32ToString format into a field of
// this width before placing the text in the caller's field.
constexpr uint8_t kIntField = 35;
// numFormatUint64ToMegKB formats its number in a field of this width.
constexpr uint8_t kSizeField = 40;
// numCalcXferRate formats in fields of these widths.
constexpr uint8_t kRateFieldNarrow = 34;
constexpr uint8_t kRateFieldWide = 36;

// Unit messages by magnitude.
constexpr int kUnitBytes = 15016;
constexpr int kUnitKB = 15017;
constexpr int kUnitMB = 15018;
constexpr int kUnitGB = 15019;
constexpr int kUnitTB = 15178;
constexpr int kUnitPB = 15179;

// 1ULL makes the shifts 64 bits wide; with a 32-bit int the shifts by 40 and 50 would be
// undefined.
constexpr uint64_t kKB = 1ULL << 10;
constexpr uint64_t kMB = 1ULL << 20;
constexpr uint64_t kGB = 1ULL << 30;
constexpr uint64_t kTB = 1ULL << 40;
constexpr uint64_t kPB = 1ULL << 50;

// Widens the narrow text of a field into out (units wide) and returns the
// pointer at the position the narrow result had; null when it was null.
// Every character in front of a result is a single byte (blanks, digits and
// separators), so byte positions are character positions.
wchar_t* widenAt(const char* field, const char* result, wchar_t* out, size_t units) {
  // Tested before strlen, because after a failure the field may hold an error code or nothing at
  // all instead of text. The wide buffer is then left untouched.
  if (result == nullptr) return nullptr;
  core::narrowToWide(out, units, field, strlen(field));
  return out + (result - field);
}

// The non-negative rate r as a 64-bit integer, truncated; 0 for a rate that
// is not a number or below 0.
uint64_t truncatedRate(double r) {
  // Written as a negated comparison so that NaN, which compares false with everything, also gives
  // 0.
  if (!(r > 0)) return 0;
  // The literal is 2^64. Converting a double this large, or infinity, to uint64_t is undefined, so
  // it is capped first.
  if (r >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(r);
}

// The rate text of numCalcXferRate into a field of the given width; null
// when it cannot be formatted.
char* rateText(uint64_t bytes, double microseconds, char* field, uint8_t width) {
  double seconds = microseconds / 1000000.0;
  double kilobytes = static_cast<double>(bytes) / 1024.0;
  // Scaled by 100 because numStrFormat takes the last two digits as decimals: 1,536,000 bytes in
  // 1,000,000 microseconds are 1500 KB/s, digits "150000", shown as 1,500.00.
  double r = seconds == 0 ? 0.0 : kilobytes / seconds * 100.0;
  char digits[24];
  I64toCh(truncatedRate(r), digits, 10);
  // The longest case has 20 digits and takes 18 + 5 separators + 1 + 2 = 26 characters, which fits
  // both rate fields.
  return numStrFormat(digits, field, width, 2);
}

}  // namespace

// ---- numStrFormat -------------------------------------------------------------

char* numStrFormat(const char* source, char* out, uint8_t width, uint8_t decimals) {
  if (out == nullptr) return nullptr;
  // The codes add up: a null source with width 0 gives 1 + 4 = 5. These checks have to precede the
  // memset, where a width of 0 would turn width - 1 into a huge length.
  char code = 0;
  if (source == nullptr)
    code += kNumNullSource;
  else if (strlen(source) > static_cast<size_t>(kNumMaxSource))
    code += kNumSourceTooLong;
  if (width < 2) code += kNumWidthTooSmall;
  if (code != 0) {
    out[0] = code;
    return nullptr;
  }
  memset(out, ' ', width - 1);
  out[width - 1] = '\0';

  // The source with zeros after the minus so that there are decimals + 1
  // digits when it has no more than decimals.
  char padded[kNumMaxSource + UINT8_MAX + 3];
  size_t used = 0;
  const char* digits = source;
  // The minus is moved over first so that the zeros land behind it: "-5" with 2 decimals becomes
  // "-005" and is shown as -0.05.
  if (*digits == '-') padded[used++] = *digits++;
  size_t count = strlen(digits);
  if (decimals > 0 && count <= decimals) {
    size_t zeros = decimals + 1 - count;
    memset(padded + used, '0', zeros);
    used += zeros;
  }
  memcpy(padded + used, digits, count);
  used += count;

  // Writing starts just before the NUL and moves left; first follows the last character written
  // and ends up as the result.
  int pos = width - 2;
  char* first = out + width - 1;
  size_t copied = 0;  // characters of the source copied
  size_t integerDigits = 0;
  auto put = [&](char c) {
    // Stops before a write in front of out. The caller of put then stores the error code over the
    // first byte, so out is not usable as text after a null result.
    if (pos < 0) return false;
    out[pos] = c;
    first = out + pos;
    --pos;
    return true;
  };
  // With "1234567" and 2 decimals the characters go in as 7, 6, decimal separator, 5, 4, 3,
  // thousands separator, 2, 1, which reads 12,345.67.
  for (size_t i = used; i-- > 0;) {
    if (!put(padded[i])) {
      out[0] = kNumFieldTooNarrow;
      return nullptr;
    }
    ++copied;
    bool more = i > 0;
    if (decimals > 0 && copied == decimals) {
      if (more && !put(decimal_sep)) {
        out[0] = kNumFieldTooNarrow;
        return nullptr;
      }
    } else if (copied > decimals) {
      ++integerDigits;
      // A separator is due after three integer digits only if another digit follows on the left.
      // The test for the minus keeps "-123456" from becoming "-,123,456".
      if (integerDigits % 3 == 0 && more && padded[i - 1] != '-' && !put(thousand_sep)) {
        out[0] = kNumFieldTooNarrow;
        return nullptr;
      }
    }
  }
  return first;
}

wchar_t* numStrFormat(const wchar_t* source, wchar_t* out, uint8_t width, uint8_t decimals) {
  if (out == nullptr) return nullptr;
  char narrowSource[kNumMaxSource + 2] = "";
  // Stays null for a null source, so that the narrow form reports kNumNullSource.
  const char* src = nullptr;
  if (source != nullptr) {
    // A source past the limit only needs to stay past it.
    core::wideToNarrow(narrowSource, sizeof narrowSource, source, kNumMaxSource + 1);
    src = narrowSource;
  }
  char field[UINT8_MAX + 1];
  char* result = numStrFormat(src, field, width, decimals);
  if (result == nullptr) {
    // A null result here means that the narrow form stored its code in field[0], since field
    // itself is never null.
    out[0] = static_cast<wchar_t>(field[0]);
    return nullptr;
  }
  return widenAt(field, result, out, width);
}

// ---- Fixed-width integers ------------------------------------------------------

namespace {

// Formats into a 35-byte work field first, then copies its tail, so a number too long for the
// caller's width loses leading characters instead of failing.
char* placeInField(const char* digits, char* buffer, uint8_t width, uint8_t decimals) {
  if (buffer == nullptr || width <= 1) return nullptr;
  char field[kIntField];
  const char* text = numStrFormat(digits, field, kIntField, decimals);
  // Happens when the decimals alone overfill the 34 usable characters, as 33 decimals do with "0"
  // and a separator in front. The caller's buffer is then unchanged.
  if (text == nullptr) return nullptr;
  const size_t fieldChars = kIntField - 1;
  size_t length = strlen(text);
  size_t chars = width - 1u;
  if (chars >= fieldChars) {
    memset(buffer, ' ', chars - fieldChars);
    memcpy(buffer + chars - fieldChars, field, fieldChars);
  } else {
    // Keeps the rightmost characters: 1234567 in a field of width 6 leaves "4,567".
    memcpy(buffer, field + fieldChars - chars, chars);
  }
  buffer[chars] = '\0';
  // When characters were cut the text fills the whole buffer, so the result is its start;
  // otherwise it is the first character after the blanks.
  return length > chars ? buffer : buffer + chars - length;
}

}  // namespace

char* numFormatInt32ToString(int32_t value, char* buffer, uint8_t width, uint8_t decimals) {
  char digits[16];
  snprintf(digits, sizeof digits, "%d", value);
  return placeInField(digits, buffer, width, decimals);
}

char* numFormatUint32ToString(uint32_t value, char* buffer, uint8_t width, uint8_t decimals) {
  char digits[16];
  snprintf(digits, sizeof digits, "%u", value);
  return placeInField(digits, buffer, width, decimals);
}

wchar_t* numFormatInt32ToString(int32_t value, wchar_t* buffer, uint8_t width, uint8_t decimals) {
  if (buffer == nullptr || width <= 1) return nullptr;
  // Holds the largest possible width, 255, with a byte to spare.
  char field[UINT8_MAX + 1];
  return widenAt(field, numFormatInt32ToString(value, field, width, decimals), buffer, width);
}

wchar_t* numFormatUint32ToString(uint32_t value, wchar_t* buffer, uint8_t width, uint8_t decimals) {
  if (buffer == nullptr || width <= 1) return nullptr;
  char field[UINT8_MAX + 1];
  return widenAt(field, numFormatUint32ToString(value, field, width, decimals), buffer, width);
}

char* numFormatUint64ToString(uint64_t value, char* buffer, uint8_t size) {
  if (buffer == nullptr) return nullptr;
  char digits[24];
  I64toCh(value, digits, 10);
  size_t n = strlen(digits);
  // Digits, one separator per full group of three behind the first digit, and the NUL: 7 digits
  // need 7 + 2 + 1 = 10, the longest value 20 + 6 + 1 = 27. Checked up front, so a failure writes
  // nothing.
  size_t needed = n + (n - 1) / 3 + 1;
  if (size < needed) return nullptr;
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    buffer[k++] = digits[i];
    size_t remaining = n - 1 - i;
    // Counts the digits still to come, so the short group falls at the front: after the 1 of
    // 1234567 six remain and a separator follows.
    if (remaining > 0 && remaining % 3 == 0) buffer[k++] = thousand_sep;
  }
  buffer[k] = '\0';
  return buffer;
}

wchar_t* numFormatUint64ToString(uint64_t value, wchar_t* buffer, uint8_t size) {
  if (buffer == nullptr) return nullptr;
  char field[UINT8_MAX + 1];
  return widenAt(field, numFormatUint64ToString(value, field, size), buffer, size);
}

// ---- Sizes with a unit -----------------------------------------------------------

int core::numSizeUnit(uint64_t bytes, uint32_t* shown) {
  // Except for bytes, the value is the size times 100, truncated, ready to be shown with two
  // decimals: 1536 bytes give 150 and the KB unit. One byte below 1 MB gives 102399, shown as
  // 1,023.99 and not rounded up.
  uint32_t value = 0;
  int unit = kUnitBytes;
  if (bytes < kKB) {
    value = static_cast<uint32_t>(bytes);
  } else if (bytes < kMB) {
    value = static_cast<uint32_t>(static_cast<double>(bytes) * 100.0 / 1024.0);
    unit = kUnitKB;
  } else if (bytes < kGB) {
    value = static_cast<uint32_t>(static_cast<double>(bytes) * 100.0 / static_cast<double>(kMB));
    unit = kUnitMB;
  } else if (bytes < kTB) {
    // 2^30 still fits the 32-bit divisor; 2^40 and 2^50 do not, so the larger units use the 64-bit
    // division.
    value = static_cast<uint32_t>(Div64byU32(bytes, static_cast<uint32_t>(kGB)) * 100.0);
    unit = kUnitGB;
  } else if (bytes < kPB) {
    value = static_cast<uint32_t>(Div64byU64(bytes, kTB) * 100.0);
    unit = kUnitTB;
  } else {
    // The largest input gives 16384 x 100 = 1638400, so the 32-bit value cannot overflow.
    value = static_cast<uint32_t>(Div64byU64(bytes, kPB) * 100.0);
    unit = kUnitPB;
  }
  if (shown != nullptr) *shown = value;
  return unit;
}

char* numFormatUint64ToMegKB(uint64_t bytes, char* buffer, uint8_t width) {
  if (buffer == nullptr || width == 0) return nullptr;
  uint32_t shown = 0;
  int unit = core::numSizeUnit(bytes, &shown);
  char field[kSizeField];
  const char* number =
      numFormatUint32ToString(shown, field, kSizeField, unit == kUnitBytes ? 0 : 2);
  if (number == nullptr) number = "";
  char* unitText = nullptr;
  nlsprintf(unitText, unit);
  const char* name = unitText != nullptr ? unitText : "";
  // Leaves room for the unit name, one blank and the NUL: width 20 with "KB" gives 16, and 16 + 1
  // + 2 fills the 19 characters.
  int numberWidth = static_cast<int>(width) - static_cast<int>(strlen(name)) - 2;
  // A negative width passed to %*s would mean left-aligned with blanks behind the number.
  if (numberWidth < 0) numberWidth = 0;
  // The line is cut to the caller's field should the number or the unit
  // name be longer than planned.
  snprintf(buffer, width, "%*s %s", numberWidth, number, name);
  // Freed only after snprintf has copied the name, since name points into this text.
  if (unitText != nullptr) vltFree(unitText, __FILE__, __LINE__);
  char* first = buffer;
  while (*first == ' ') ++first;
  return first;
}

wchar_t* numFormatUint64ToMegKB(uint64_t bytes, wchar_t* buffer, uint8_t width) {
  if (buffer == nullptr || width == 0) return nullptr;
  char field[UINT8_MAX + 1];
  return widenAt(field, numFormatUint64ToMegKB(bytes, field, width), buffer, width);
}

// ---- i64toca and ul2a -----------------------------------------------------------

char* i64toca(uint64_t value, char* buffer, uint32_t size, uint8_t decimals) {
  if (buffer == nullptr || size <= 1) return nullptr;
  // 20 digits, 6 separators, the decimal separator and up to 255 decimals.
  char text[20 + 6 + 1 + UINT8_MAX + 1];
  // Filled from the end without a NUL; pos is the index of the first character in use.
  size_t pos = sizeof text;
  // Once the value has run out this yields zeros, so 5 with 2 decimals gives "05" before the
  // separator.
  for (int k = 0; k < decimals; ++k) {
    text[--pos] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  if (decimals != 0) text[--pos] = decimal_sep;
  int count = 0;
  // Runs at least once, which supplies the 0 in "0.05" and the single digit of a plain 0.
  do {
    text[--pos] = static_cast<char>('0' + value % 10);
    value /= 10;
    ++count;
    if (value != 0 && count % 3 == 0) text[--pos] = thousand_sep;
  } while (value != 0);
  size_t length = sizeof text - pos;
  // The size is checked before the first write, so the caller's buffer keeps its contents when the
  // number does not fit.
  if (length > size - 1) return nullptr;
  size_t start = size - 1 - length;
  memset(buffer, ' ', start);
  memcpy(buffer + start, text + pos, length);
  buffer[size - 1] = '\0';
  return buffer + start;
}

wchar_t* i64toca(uint64_t value, wchar_t* buffer, uint32_t size, uint8_t decimals) {
  if (buffer == nullptr || size <= 1) return nullptr;
  // The size is a 32-bit count chosen by the caller, so the narrow copy comes from the heap and
  // not from a fixed array.
  char* narrow = static_cast<char*>(vltMalloc(size, __FILE__, __LINE__));
  if (narrow == nullptr) {
    static const wchar_t kNoMemory[] = L"OUT OF MEMORY";
    size_t n = wcslen(kNoMemory);
    if (n > size - 1) n = size - 1;
    wmemcpy(buffer, kNoMemory, n);
    buffer[n] = L'\0';
    return nullptr;
  }
  wchar_t* result = widenAt(narrow, i64toca(value, narrow, size, decimals), buffer, size);
  // The result points into the caller's wide buffer, not into narrow, so it outlives this call.
  vltFree(narrow, __FILE__, __LINE__);
  return result;
}

char* ul2a(char* buffer, uint32_t value) {
  // The largest value, 4294967295, has 10 digits, which with the NUL makes exactly 11.
  snprintf(buffer, 11, "%lu", static_cast<unsigned long>(value));
  return buffer;
}

wchar_t* ul2a(wchar_t* buffer, uint32_t value) {
  swprintf(buffer, 11, L"%lu", static_cast<unsigned long>(value));
  return buffer;
}

// ---- Rates and percentages -------------------------------------------------------

double numCalcOnlyXferRate(uint64_t bytes, double microseconds) {
  double seconds = microseconds / 1000000.0;
  // Avoids a division by zero. A negative time is let through and gives a negative rate, unlike
  // the text forms, which show 0.00.
  if (seconds == 0) return 0.0;
  return static_cast<double>(bytes) / 1024.0 / seconds;
}

void numCalcXferRate(uint64_t bytes, double microseconds, char* out, uint32_t size) {
  if (out == nullptr || size == 0) return;
  char field[kRateFieldNarrow];
  const char* text = rateText(bytes, microseconds, field, kRateFieldNarrow);
  if (text == nullptr) text = "";
  size_t n = strlen(text);
  // Too long a text loses its end, not its start: "1,500.00" with size 4 becomes "1,5".
  if (n > size - 1) n = size - 1;
  memcpy(out, text, n);
  out[n] = '\0';
}

void numCalcXferRate(uint64_t bytes, double microseconds, wchar_t* out, uint32_t size) {
  if (out == nullptr || size == 0) return;
  char field[kRateFieldWide];
  const char* text = rateText(bytes, microseconds, field, kRateFieldWide);
  if (text == nullptr) text = "";
  size_t n = strlen(text);
  if (n > size - 1) n = size - 1;
  // The cast keeps a byte above 127 from turning into a negative wide character.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(text[i]);
  out[n] = L'\0';
}

uint32_t numCalcXferPercentage(double done, uint32_t total) {
  if (total == 0) return 0;
  // Catches NaN as well as negative values. Clamping to the total below keeps the angle within 0
  // to 1.57.
  if (!(done >= 0)) done = 0;
  if (done > total) done = total;
  // 1.57 lies just under half of pi, so a finished transfer gives 99.99 and is cut to 99. Half
  // done gives 100 x sin(0.785) = 70.6, cut to 70.
  double percent = 100.0 * sin(1.57 * done / total);
  return percent > 0 ? static_cast<uint32_t>(percent) : 0;
}

// ---- Sizes typed by users -----------------------------------------------------------

int numFormatStringToUint64(const char* text, uint64_t* value) {
  if (text == nullptr || *text == '\0' || value == nullptr) return kRcBadSize;
  // The C library would take "-1" as 2^64 - 1: a size has no sign.
  const char* p = text;
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  // The blanks are skipped by hand because the number parser would skip them too and then accept
  // the sign.
  if (*p == '-') return kRcBadSize;
  // Cleared first because a successful conversion leaves an old errno in place, which the check
  // below would take for a failure.
  errno = 0;
  char* end = nullptr;
  unsigned long long number = psStrToUll(text, &end, 0);
  // Covers a number beyond 64 bits and a text without digits. The caller's value is left as it
  // was.
  if (errno != 0 || end == text) return kRcBadSize;
  struct Unit {
    char letter;
    unsigned shift;
    uint64_t largest;
  };
  static const Unit kUnits[] = {
      {'\0', 0, UINT64_MAX},       {'B', 0, UINT64_MAX},
      {'K', 10, (1ULL << 54) - 1}, {'M', 20, (1ULL << 44) - 1},
      {'G', 30, (1ULL << 34) - 1}, {'T', 40, (1ULL << 24) - 1},
      {'P', 50, (1ULL << 14) - 1}, {'E', 60, 15},
  };
  // end points at the first character after the number; at the end of the text it is the NUL,
  // which matches the first table entry. After 0x, a B or E is read as a hexadecimal digit, not as
  // a unit.
  char letter = static_cast<char>(toupper(static_cast<unsigned char>(*end)));
  for (const Unit& unit : kUnits) {
    if (unit.letter != letter) continue;
    // Each limit is 2^(64 - shift) - 1, so the shift below cannot lose bits: 16383P fits, while
    // 16384P would be 2^64 and is refused.
    if (number > unit.largest) {
      *value = 0;
      return kRcBadSize;
    }
    *value = static_cast<uint64_t>(number) << unit.shift;
    return 0;
  }
  return kRcBadSize;
}

int numFormatStringToUint64(const wchar_t* text, uint64_t* value) {
  if (text == nullptr || *text == L'\0' || value == nullptr) return kRcBadSize;
  size_t units = wcslen(text);
  // MB_CUR_MAX is the most bytes one character can take in the current locale, so the narrow text
  // cannot outgrow the buffer.
  size_t size = units * MB_CUR_MAX + 1;
  char* narrow = static_cast<char*>(vltMalloc(size, __FILE__, __LINE__));
  if (narrow == nullptr) return kRcNoMemory;
  core::wideToNarrow(narrow, size, text, units);
  int rc = numFormatStringToUint64(narrow, value);
  vltFree(narrow, __FILE__, __LINE__);
  return rc;
}
