/*
 * Converts dates between nfDate, dsDate_t, struct tm, text and day numbers. nfDate keeps its year
 * in two bytes that are reached through GetTwo and SetTwo. Day arithmetic packs a date with
 * makeday and unpacks it with makedate. Date and time texts are mostly written by strftime through
 * formatNarrow, and read back by a small scanner under strpDate and strpTime, which take the order
 * of the fields from the same format strings. The current time comes in through psLocalTime and
 * dateConvert.
 */
#include "common/core/dates.h"

#include <strings.h>
#include <sys/time.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "common/core/shared_buffer.h"
#include "common/messages/display_formats.h"
#include "common/platform/big_endian.h"
#include "common/platform/files.h"

// Days before each month, with the leap year in row 1: entry m - 1 belongs to month m, and entry
// 12 is the length of the year. March has 59 days before it, or 60 in a leap year.
const uint16_t sofar[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

namespace {

// Stands for plus infinity, so dateParse keeps its day counts below this year.
constexpr uint16_t kPlusInfiniteYear = 0xFFFF;
// strftime writes at most this many bytes (terminator included) per text.
constexpr size_t kFormattedMax = 15;
// A formatted date shorter than this gets two blanks.
constexpr size_t kShortDate = 9;

bool isLeap(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
int32_t yearLength(uint32_t year) { return isLeap(year) ? 366 : 365; }

// Stores the date of a day of year that may lie outside its year: the year
// steps forward (or back) until the day falls inside it.
void makedate(int64_t year, int64_t dayOfYear, nfDate* out) {
  // Day 400 of 2023 becomes 400 - 365 = day 35 of 2024, which is 4 February.
  while (dayOfYear > yearLength(static_cast<uint32_t>(year))) {
    dayOfYear -= yearLength(static_cast<uint32_t>(year));
    ++year;
  }
  // Day 0 of 2024 becomes 0 + 365 = day 365 of 2023, which is 31 December. Year 0 ends the walk,
  // as the year must not become negative.
  while (dayOfYear < 1 && year > 0) {
    --year;
    dayOfYear += yearLength(static_cast<uint32_t>(year));
  }
  // The search stops at the first month whose running total reaches the day. Day 60 is 29 February
  // in a leap year (60 - 31), and 1 March otherwise (60 - 59).
  const uint16_t* row = sofar[isLeap(static_cast<uint32_t>(year)) ? 1 : 0];
  int month = 1;
  while (month < 12 && row[month] < dayOfYear) ++month;
  SetTwo(out->year, static_cast<uint16_t>(year));
  out->mon = static_cast<unsigned char>(month);
  out->day = static_cast<unsigned char>(dayOfYear - row[month - 1]);
}

// The month indexes the table, so the caller must have checked that it lies between 1 and 12.
int monthLength(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && isLeap(static_cast<uint32_t>(year))) return 29;
  return kDays[month - 1];
}

// ---- A small scanner with the rules of sscanf's "%d", literal characters
// and "%5s", but without its undefined behaviour on numbers out of range:
// those saturate at INT_MIN and INT_MAX.

bool scanInt(const char*& p, int* value) {
  // Works on a copy, so a failed scan leaves the caller's pointer where it was.
  const char* q = p;
  while (isspace(static_cast<unsigned char>(*q))) ++q;
  bool negative = false;
  if (*q == '+' || *q == '-') negative = *q++ == '-';
  if (!isdigit(static_cast<unsigned char>(*q))) return false;
  long long v = 0;
  while (isdigit(static_cast<unsigned char>(*q))) {
    // Once v has passed INT_MAX it stops growing but the digits are still consumed; v therefore
    // cannot overflow, and scanning goes on behind the whole number.
    if (v <= INT_MAX) v = v * 10 + (*q - '0');
    ++q;
  }
  if (negative) v = -v;
  *value = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
  p = q;
  return true;
}

// A white-space separator matches any run of white space, as in a scan
// format; any other separator matches itself.
bool scanLiteral(const char*& p, char literal) {
  if (isspace(static_cast<unsigned char>(literal))) {
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    return true;
  }
  if (*p != literal) return false;
  ++p;
  return true;
}

// "%d<sep>%d<sep>%d": the count of numbers read.
int scanThree(const char* text, char sep, int numbers[3], const char** end) {
  const char* p = text;
  int count = 0;
  // *end moves only after a number, never after a separator alone: for "12:x" the count is 1 and
  // *end points to ":x". When no number is read, *end is left untouched, so callers set it
  // beforehand.
  while (count < 3) {
    if (count > 0 && !scanLiteral(p, sep)) break;
    if (!scanInt(p, &numbers[count])) break;
    ++count;
    *end = p;
  }
  return count;
}

// The conversions of a format, in order: the letters of its first max "%x".
int conversionLetters(const char* format, char* letters, int max) {
  int n = 0;
  for (const char* p = format; p != nullptr && *p != '\0' && n < max; ++p) {
    if (*p != '%' || p[1] == '\0') continue;
    // The position in letters is the position of the number in the text: "%d.%m.%Y" gives d, m, Y.
    letters[n++] = *++p;
  }
  return n;
}

void formatNarrow(const nfDate* date, char* dateText, char* timeText) {
  struct tm fields = dateNFDate2Tm(date);
  if (dateText != nullptr) {
    char text[kFormattedMax];
    size_t n = strftime(text, sizeof text, date_fmt_str, &fields);
    // strftime returns 0 and leaves the buffer undefined when the text does not fit; ending it at
    // n turns that case into an empty string.
    text[n] = '\0';
    // At most 8 characters plus two blanks and the terminator make 11 bytes, which fits the 15 of
    // the buffer.
    if (n < kShortDate) strcat(text, "  ");
    strcpy(dateText, text);
  }
  if (timeText != nullptr) {
    char text[kFormattedMax];
    size_t n = strftime(text, sizeof text, time_fmt_str, &fields);
    text[n] = '\0';
    strcpy(timeText, text);
  }
}

void widen(wchar_t* out, const char* text) {
  core::narrowToWide(out, kFormattedMax, text, strlen(text));
}

}  // namespace

// Packs the year into the upper 16 bits and the day of the year into the lower 16, so that
// comparing two results as numbers compares the dates. 1 March 2024 gives 2024 above and 60 + 1 =
// 61 below. A month outside 1 to 12 would index past the table and gives 0 instead; minus
// infinity, with its month 0, therefore sorts first.
uint32_t makeday(const nfDate* date) {
  if (date->mon == 0 || date->mon > 12) return 0;
  uint32_t year = GetTwo(date->year);
  uint32_t dayOfYear = sofar[isLeap(year) ? 1 : 0][date->mon - 1] + date->day;
  return (year << 16) | dayOfYear;
}

// ---- Current time -----------------------------------------------------------

int psGetTimeOfDay(time_t* seconds, unsigned long* microseconds) {
  timeval now{};
  int rc = gettimeofday(&now, nullptr);
  if (seconds != nullptr) *seconds = now.tv_sec;
  if (microseconds != nullptr) *microseconds = static_cast<unsigned long>(now.tv_usec);
  return rc;
}

void dateLocal(nfDate* date) {
  if (date == nullptr) return;
  time_t now = time(nullptr);
  struct tm fields {};
  psLocalTime(&now, &fields);
  dateConvert(&fields, date);
}

// Seconds and microseconds come from one reading of the clock, so the fraction belongs to the
// second stored. The microseconds are delivered even when date is null.
void GetTimeOfDay(nfDate* date, unsigned long* microseconds) {
  time_t seconds = 0;
  psGetTimeOfDay(&seconds, microseconds);
  if (date == nullptr) return;
  struct tm fields {};
  psLocalTime(&seconds, &fields);
  dateConvert(&fields, date);
}

// ---- Conversions --------------------------------------------------------------

void dateConvert(const struct tm* fields, nfDate* date) {
  // struct tm counts years from 1900 and months from 0: 124 and 0 mean January 2024.
  SetTwo(date->year, static_cast<uint16_t>(fields->tm_year + 1900));
  date->mon = static_cast<unsigned char>(fields->tm_mon + 1);
  date->day = static_cast<unsigned char>(fields->tm_mday);
  date->hour = static_cast<unsigned char>(fields->tm_hour);
  date->min = static_cast<unsigned char>(fields->tm_min);
  date->sec = static_cast<unsigned char>(fields->tm_sec);
}

// The reverse of dateConvert. The weekday and the day of the year stay 0 because nothing computes
// them, so a format that prints either would not get it from the date.
struct tm dateNFDate2Tm(const nfDate* date) {
  struct tm fields {};
  fields.tm_sec = date->sec;
  fields.tm_min = date->min;
  fields.tm_hour = date->hour;
  fields.tm_mday = date->day;
  fields.tm_mon = date->mon - 1;
  fields.tm_year = static_cast<int>(GetTwo(date->year)) - 1900;
  fields.tm_isdst = 1;
  return fields;
}

// Only the year needs converting: dsDate_t holds it as a plain number and nfDate as two bytes.
void dateNfdateToDsdate(const nfDate* date, dsDate_t* out) {
  out->year = GetTwo(date->year);
  out->month = date->mon;
  out->day = date->day;
  out->hour = date->hour;
  out->minute = date->min;
  out->second = date->sec;
}

void dateDsdateToNfdate(const dsDate_t* date, nfDate* out) {
  SetTwo(out->year, date->year);
  out->mon = date->month;
  out->day = date->day;
  out->hour = date->hour;
  out->min = date->minute;
  out->sec = date->second;
}

// ---- Comparison and day arithmetic ---------------------------------------------

int dateCmp(const nfDate* a, const nfDate* b) {
  uint16_t ya = GetTwo(a->year);
  uint16_t yb = GetTwo(b->year);
  if (ya != yb) return ya > yb ? 1 : -1;
  // Compares month, day, hour, minute and second in one go. This needs the five single-byte
  // members to lie side by side in that order, from the most to the least significant. Callers may
  // rely only on the sign of the result.
  return memcmp(&a->mon, &b->mon, 5);
}

void dateIncr(const nfDate* date, int32_t days, nfDate* out) {
  // Starting from a copy keeps the time of day and lets out be the same object as date. 30
  // December 2023 plus 3 is day 364 + 3 = 367, hence day 2 of 2024.
  nfDate result = *date;
  uint32_t number = makeday(date);
  makedate(number >> 16, static_cast<int64_t>(number & 0xFFFF) + days, &result);
  *out = result;
}

// Whole days from b to a, without regard to the time of day, and 0 when b is the later one. For 2
// January 2024 and 30 December 2023, the sum is 2 + 365 for the year 2023, less 364, which gives
// 3.
int32_t dateSub(const nfDate* a, const nfDate* b) {
  uint32_t da = makeday(a);
  uint32_t db = makeday(b);
  if (db > da) return 0;
  uint32_t yearA = da >> 16, yearB = db >> 16;
  int32_t dayA = static_cast<int32_t>(da & 0xFFFF), dayB = static_cast<int32_t>(db & 0xFFFF);
  if (yearA == yearB) return dayA - dayB;
  // 32 bits: a span of up to 65535 years of days.
  int32_t sum = dayA;
  for (uint32_t year = yearA - 1; year >= yearB; --year) {
    sum += yearLength(year);
    // year is unsigned: when yearB is 0, the decrement would wrap to a huge number and the loop
    // would not end.
    if (year == 0) break;
  }
  return sum - dayB;
}

void dateSetMinusInfinite(nfDate* date) { memset(date, 0, sizeof *date); }

// Month and day stay 0; the year alone places it after dates of earlier years in dateCmp.
void dateSetPlusInfinite(nfDate* date) {
  memset(date, 0, sizeof *date);
  SetTwo(date->year, kPlusInfiniteYear);
}

// ---- Formatting -------------------------------------------------------------

void psDateFormat(const nfDate* date, char* dateText, char* timeText) {
  if (date == nullptr) return;
  formatNarrow(date, dateText, timeText);
}

void psDateFormat(const nfDate* date, wchar_t* dateText, wchar_t* timeText) {
  if (date == nullptr) return;
  char narrowDate[kFormattedMax] = "";
  char narrowTime[kFormattedMax] = "";
  // A part the caller does not want is passed on as null, so it is neither formatted nor widened.
  formatNarrow(date, dateText != nullptr ? narrowDate : nullptr,
               timeText != nullptr ? narrowTime : nullptr);
  if (dateText != nullptr) widen(dateText, narrowDate);
  if (timeText != nullptr) widen(timeText, narrowTime);
}

void dateFmt(const nfDate* date, char* dateText, char* timeText) {
  psDateFormat(date, dateText, timeText);
}

char* dateNfDateToString(const nfDate* date, char* text) {
  if (text == nullptr) return text;
  // Both texts start empty because psDateFormat writes nothing for a null date; the result is then
  // a single blank.
  char dateText[kDateTextSize] = "";
  char timeText[kDateTextSize] = "";
  psDateFormat(date, dateText, timeText);
  snprintf(text, kDateTimeTextSize, "%s %s", dateText, timeText);
  return text;
}

char* dateDsdateToString(const dsDate_t* date, char* text) {
  nfDate nf{};
  dateDsdateToNfdate(date, &nf);
  return dateNfDateToString(&nf, text);
}

// Always 24-hour time with two digits per field, independent of time_fmt_str: 7, 5 and 9 give 07,
// 05 and 09 with time_sep between them. Neither pointer may be null.
char* dateNfTimeToString(const nfDate* date, char* text) {
  snprintf(text, kTimeTextSize, "%2.2d%c%2.2d%c%2.2d", date->hour, time_sep, date->min, time_sep,
           date->sec);
  return text;
}

wchar_t* dateNfTimeToString(const nfDate* date, wchar_t* text) {
  char narrow[kTimeTextSize];
  dateNfTimeToString(date, narrow);
  widen(text, narrow);
  return text;
}

char* psDateTimeToString(time_t seconds, char* text) {
  struct tm fields {};
  psLocalTime(&seconds, &fields);
  nfDate date{};
  dateConvert(&fields, &date);
  return dateNfDateToString(&date, text);
}

// ---- Parsing ----------------------------------------------------------------

int dateParse(const char* text, nfDate* date) {
  if (text == nullptr || date == nullptr) return kDateParseBad;
  // A leading "+" counts days from today, and the result then also carries the current time of
  // day. Other text goes to strpDate, which sets only year, month and day.
  if (text[0] != '+') return strpDate(text, date_fmt_str, date);
  // A count of days typed by the user: decimal digits only, and no further
  // than the last representable year.
  const char* p = text + 1;
  if (!isdigit(static_cast<unsigned char>(*p))) return kDateParseBad;
  nfDate now{};
  dateLocal(&now);
  // Taking 365 days for every year errs on the short side, so leap days cannot carry the result
  // past year 65534. In 2024 the limit is 63510 * 365 = 23181150, which also fits the int32_t cast
  // below.
  int64_t limit = static_cast<int64_t>(kPlusInfiniteYear - 1 - GetTwo(now.year)) * 365;
  int64_t days = 0;
  for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
    days = days * 10 + (*p - '0');
    // Checked after each digit, so a long run of digits is refused long before days could
    // overflow.
    if (days > limit) return kDateParseBad;
  }
  dateIncr(&now, static_cast<int32_t>(days), date);
  return kDateParseOk;
}

int timeParse(const char* text, nfDate* date) { return strpTime(text, time_fmt_str, date); }

int strpDate(const char* text, const char* format, nfDate* date) {
  if (text == nullptr || date == nullptr) return kDateParseBad;
  char letters[3];
  int n = conversionLetters(format, letters, 3);
  int yearPos = 0, dayPos = 0, monthPos = 0;
  // Turns the order of the format into indexes: with "%d.%m.%Y" the day is number 0, the month 1
  // and the year 2.
  for (int i = 0; i < n; ++i) {
    if (letters[i] == 'Y' || letters[i] == 'y') yearPos = i;
    if (letters[i] == 'd') dayPos = i;
    if (letters[i] == 'm') monthPos = i;
  }
  int numbers[3] = {0, 0, 0};
  const char* end = text;
  // Reading stops after the third number and ignores the rest; dateValidateDsDate needs this,
  // since its text has the time behind the date.
  if (scanThree(text, date_sep, numbers, &end) < 3) return kDateParseBad;
  int year = numbers[yearPos];
  int month = numbers[monthPos];
  int day = numbers[dayPos];
  if (year < 0) return kDateParseBad;
  if (year > 99) {
    if (year < 1990 || year > 0xFFFF) return kDateParseBad;
  } else {
    // Two-digit years cover 1990 to 2089: 90 becomes 1990, 89 becomes 2089 and 0 becomes 2000.
    // Years from 100 to 1989 were refused above.
    year += year < 90 ? 2000 : 1900;
  }
  // Has to come before the day check, because monthLength uses the month as an index.
  if (month < 1 || month > 12) return kDateParseBad;
  if (day < 1 || day > monthLength(year, month)) return kDateParseBad;
  // Stored only after all checks, so refused text leaves the caller's date as it was. The time
  // fields are not touched.
  SetTwo(date->year, static_cast<uint16_t>(year));
  date->mon = static_cast<unsigned char>(month);
  date->day = static_cast<unsigned char>(day);
  return kDateParseOk;
}

int strpTime(const char* text, const char* format, nfDate* date) {
  if (text == nullptr || date == nullptr) return kDateParseBad;
  // Room for three numbers and the morning or afternoon marker.
  char letters[4];
  int n = conversionLetters(format, letters, 4);
  int hourPos = 0, minutePos = 0, secondPos = 0;
  bool twelve = false, marker = false;
  for (int i = 0; i < n; ++i) {
    switch (letters[i]) {
      case 'I':
        // The hour position is needed for both clocks, so the 12-hour case goes on into the
        // 24-hour one.
        twelve = true;
        [[fallthrough]];
      case 'H':
        hourPos = i;
        break;
      case 'M':
        minutePos = i;
        break;
      case 'S':
        secondPos = i;
        break;
      case 'p':
        marker = true;
        break;
      default:
        break;
    }
  }
  // A 12-hour clock without a marker is ambiguous, and a marker means nothing on a 24-hour clock;
  // both get their own return code.
  if (twelve != marker) return kDateParseNoMarker;
  // Only the three number positions index the numbers.
  if (hourPos > 2 || minutePos > 2 || secondPos > 2) return kDateParseBad;

  // Numbers not typed stay 0.
  int numbers[3] = {0, 0, 0};
  const char* end = text;
  int count = scanThree(text, time_sep, numbers, &end);
  // "%5s": white space, then up to five characters that are not.
  char word[6] = "";
  if (count == 3) {
    const char* p = end;
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    size_t len = 0;
    while (len < 5 && p[len] != '\0' && !isspace(static_cast<unsigned char>(p[len]))) ++len;
    memcpy(word, p, len);
    word[len] = '\0';
    // A word counts as a fourth item, so a full time needs a count of 3 on the 24-hour clock and 4
    // on the 12-hour clock. Extra text in the first case, or a missing marker in the second, ends
    // in the last branch as bad.
    if (len > 0) ++count;
  }
  bool pm = false;
  if ((count == 3 && !twelve) || (count == 4 && twelve)) {
    if (twelve) {
      if (strcasecmp(word, pm_str) == 0)
        pm = true;
      else if (strcasecmp(word, am_str) != 0)
        return kDateParseBad;
    }
  } else if (count == 1 || count == 2) {
    const char* rest = nullptr;
    // Only an hour was typed: rest moves past it, so that "7" leaves nothing and "7pm" leaves
    // "pm".
    if (count == 1 && hourPos == 0) {
      rest = text;
      int ignored = 0;
      scanInt(rest, &ignored);
    } else {
      // Two numbers can only be hour and minute, which must then hold positions 0 and 1, with the
      // sum 1.
      if (hourPos + minutePos > 1) return kDateParseBad;
      const char* sep = strchr(text, time_sep);
      if (sep == nullptr) return kDateParseBad;
      rest = sep + 1;
      int ignored = 0;
      // The value is already in numbers; this scan only moves rest behind it, so "7:30" with ":"
      // as separator leaves an empty rest.
      scanInt(rest, &ignored);
    }
    // One separator at the end is accepted, as in "7:30:".
    if (*rest == time_sep) ++rest;
    if (!twelve) {
      if (*rest != '\0') return kDateParseBad;
    } else if (strcasecmp(rest, pm_str) == 0) {
      pm = true;
    } else if (strcasecmp(rest, am_str) != 0) {
      return kDateParseBad;
    }
  } else {
    return kDateParseBad;
  }

  int hour = numbers[hourPos];
  int minute = numbers[minutePos];
  int second = numbers[secondPos];
  if (twelve ? (hour < 1 || hour > 12) : (hour < 0 || hour > 23)) return kDateParseBad;
  if (minute < 0 || minute > 59 || second < 0 || second > 59) return kDateParseBad;
  if (twelve) {
    // 1 pm becomes 13 and 12 pm stays 12, while 12 am becomes 0.
    if (pm && hour < 12) hour += 12;
    if (!pm && hour == 12) hour = 0;
  }
  // The date fields stay as they are, so strpDate and strpTime can fill the same nfDate in either
  // order.
  date->hour = static_cast<unsigned char>(hour);
  date->min = static_cast<unsigned char>(minute);
  date->sec = static_cast<unsigned char>(second);
  return kDateParseOk;
}

// Writes the date as text and lets strpDate judge it, so the rules for typed dates apply: 31 April
// is written as it stands and then refused by the month length. strpDate never looks at the time,
// so its three fields are checked directly.
int dateValidateDsDate(const dsDate_t* date) {
  if (date == nullptr) return 0;
  char text[kDateTimeTextSize];
  dateDsdateToString(date, text);
  nfDate parsed{};
  if (strpDate(text, date_fmt_str, &parsed) != kDateParseOk) return 0;
  return date->hour < 24 && date->minute < 60 && date->second < 60 ? 1 : 0;
}
