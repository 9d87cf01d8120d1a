/*
 * Turns the numeric format codes into the strings and separators that the date, time and number
 * formatters read from globals. Code 0 takes the format of the current locale, and the validators
 * decide whether a locale's date or time format can be used or the built-in default replaces it.
 * Each setter with a code only stores it and calls the variant without one, which can be called
 * again later to apply the stored code. Nothing here locks, so the setters must not run while
 * another thread reads the globals.
 */
#include "common/messages/display_formats.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>

#include "common/core/bounded_copy.h"

int32_t date_fmt = 0;
int32_t time_fmt = 0;
int32_t number_fmt = 0;
char date_fmt_str[kFmtStrSize] = "%m/%d/%Y";
char time_fmt_str[kFmtStrSize] = "%H:%M:%S";
char am_str[kMarkerSize] = "";
char pm_str[kMarkerSize] = "";
char date_sep = '/';
char time_sep = ':';
char thousand_sep = ',';
char decimal_sep = '.';
char subsecond_sep = '.';

namespace {

// With the NUL this fills kFmtStrSize exactly; raising it means enlarging the format arrays too.
constexpr size_t kMaxLocaleFmt = 14;  // the validators accept up to this many

using core::copyBounded;

// Reads up to maxConversions "%" conversions from the start of format, one
// character skipped after each unless the text ends there. accept() sees
// each letter with the count read so far: 1 take it, 0 stop, -1 invalid.
template <typename Accept>
int scanConversions(const char* format, int maxConversions, Accept accept) {
  int count = 0;
  size_t pos = 0;
  while (count < maxConversions && format[pos] == '%' && format[pos + 1] != '\0') {
    int verdict = accept(format[pos + 1], count);
    if (verdict < 0) return -1;
    if (verdict == 0) break;
    ++count;
    pos += 2;
    // One separator is stepped over, whatever it is. In "%H:%M:%S" the conversions are found at 0,
    // 3 and 6. In "%H%M%S" the second '%' is taken for the separator, the scan then meets 'M' and
    // stops with a count of 1.
    if (format[pos] != '\0') ++pos;
  }
  return count;
}

}  // namespace

// Accepts hour, minute and second in any order, each once, with an optional fourth %p. Text after
// the last conversion read is not examined, apart from the length limit.
int validateTimeFmtStr(const char* format) {
  if (format == nullptr || strlen(format) > kMaxLocaleFmt) return 0;
  bool hour = false, minute = false, second = false, twelve = false, marker = false;
  int count = scanConversions(format, 4, [&](char letter, int readSoFar) -> int {
    switch (letter) {
      case 'H':
      case 'I':
        if (hour) return -1;
        hour = true;
        twelve = letter == 'I';
        return 1;
      case 'M':
        if (minute) return -1;
        minute = true;
        return 1;
      case 'S':
        if (second) return -1;
        second = true;
        return 1;
      case 'p':
        // The marker is valid only as the fourth conversion and only with the twelve-hour %I.
        if (readSoFar != 3 || !twelve) return -1;
        marker = true;
        return 1;
      default:
        return 0;
    }
  });
  if (count == 3) return hour && minute && second ? 1 : 0;
  // Repeats are refused, so three conversions before the marker are sure to be hour, minute and
  // second.
  return count == 4 && marker ? 1 : 0;
}

int validateDateFmtStr(const char* format) {
  if (format == nullptr || *format == '\0' || strlen(format) > kMaxLocaleFmt) return 0;
  bool month = false, day = false, year = false;
  int count = scanConversions(format, 3, [&](char letter, int) -> int {
    // %Y and %y share one flag, so a format with both among its first three conversions is
    // refused.
    bool* seen = letter == 'm'                      ? &month
                 : letter == 'd'                    ? &day
                 : (letter == 'Y' || letter == 'y') ? &year
                                                    : nullptr;
    if (seen == nullptr) return 0;
    if (*seen) return -1;
    *seen = true;
    return 1;
  });
  return count == 3 ? 1 : 0;
}

void setDateFmt(int32_t code) {
  date_fmt = code;
  setDateFmt();
}

void setDateFmt(void) {
  static const char* const kFormats[] = {nullptr,    "%m/%d/%Y", "%d-%m-%Y", "%Y-%m-%d",
                                         "%d.%m.%Y", "%Y.%m.%d", "%Y/%m/%d", "%d/%m/%Y"};
  // Codes 1 to 7 index the table, whose entry 0 is only a filler. Other codes leave the string as
  // it was.
  if (date_fmt == 0) {
    const char* local = nl_langinfo(D_FMT);
    copyBounded(date_fmt_str, sizeof date_fmt_str,
                local != nullptr && validateDateFmtStr(local) ? local : "%m/%d/%Y");
  } else if (date_fmt > 0 && date_fmt <= 7) {
    copyBounded(date_fmt_str, sizeof date_fmt_str, kFormats[date_fmt]);
  }
  // Works for table and locale formats alike, as both start with a two-character conversion:
  // "%d.%m.%Y" gives '.'.
  date_sep = date_fmt_str[2];
}

void setTimeFmt(int32_t code) {
  time_fmt = code;
  setTimeFmt();
}

void setTimeFmt(void) {
  static const char* const kFormats[] = {nullptr, "%H:%M:%S", "%H,%M,%S", "%H.%M.%S", "%I:%M:%S%p"};
  // Emptied before the code is looked at, so markers of an earlier twelve-hour format never
  // outlast a change.
  am_str[0] = '\0';
  pm_str[0] = '\0';
  if (time_fmt == 0) {
    const char* local = nl_langinfo(T_FMT);
    if (local != nullptr && validateTimeFmtStr(local)) {
      copyBounded(time_fmt_str, sizeof time_fmt_str, local);
      copyBounded(am_str, sizeof am_str, nl_langinfo(AM_STR));
      copyBounded(pm_str, sizeof pm_str, nl_langinfo(PM_STR));
    } else {
      copyBounded(time_fmt_str, sizeof time_fmt_str, "%H:%M:%S");
    }
  } else if (time_fmt > 0 && time_fmt <= 4) {
    copyBounded(time_fmt_str, sizeof time_fmt_str, kFormats[time_fmt]);
    if (time_fmt == 4) {
      copyBounded(am_str, sizeof am_str, "AM");
      copyBounded(pm_str, sizeof pm_str, "PM");
    }
  }
  time_sep = time_fmt_str[2];
}

void setNumberFmt(int32_t code) {
  number_fmt = code;
  setNumberFmt();
}

void setNumberFmt(void) {
  struct Pair {
    char thousands;
    char decimal;
  };
  static const Pair kPairs[] = {{0, 0},     {',', '.'}, {',', ','}, {' ', ','},
                                {' ', '.'}, {'.', ','}, {'\'', ','}};
  // Unlike dates and times, an unknown number code does not keep the old setting but falls back to
  // the locale, as 0 does.
  if (number_fmt >= 1 && number_fmt <= 6) {
    thousand_sep = kPairs[number_fmt].thousands;
    decimal_sep = kPairs[number_fmt].decimal;
    subsecond_sep = decimal_sep;
  } else {
    messages::setSeparatorsFromLocale();
  }
}

namespace messages {

void setSeparatorsFromLocale(void) {
  const lconv* conv = localeconv();
  // Only the first byte of the locale's string is kept, since the globals hold a single char. The
  // "C" locale has an empty thousands separator and so gets ','.
  thousand_sep = conv->thousands_sep != nullptr && conv->thousands_sep[0] != '\0'
                     ? conv->thousands_sep[0]
                     : ',';
  decimal_sep = conv->decimal_point != nullptr && conv->decimal_point[0] != '\0'
                    ? conv->decimal_point[0]
                    : '.';
  subsecond_sep = decimal_sep;
}

}  // namespace messages
