// Dates and times. Every date the client keeps, compares or sends is an
// nfDate, 7 bytes packed in the order they travel in verbs and attributes:
//   offset 0  year, 16 bits, big-endian (2007 is 07 D7)
//   offset 2  month 1-12
//   offset 3  day of month 1-31
//   offset 4  hour 0-23
//   offset 5  minute 0-59
//   offset 6  second 0-59
// Minus infinity is all seven bytes 0, plus infinity year 0xFFFF and the rest
// 0; as comparison takes the year first, they sort before and after every
// real date.
//
// Formatting and parsing follow the process-wide DATEFORMAT and TIMEFORMAT
// settings (date_fmt_str, time_fmt_str, date_sep, time_sep, am_str, pm_str in
// common/messages/display_formats.h).
#pragma once

#include <cstdint>
#include <ctime>
#include <cwchar>

struct nfDate {
  unsigned char year[2];
  unsigned char mon;
  unsigned char day;
  unsigned char hour;
  unsigned char min;
  unsigned char sec;
};
static_assert(sizeof(nfDate) == 7, "nfDate is a 7-byte wire form");

// The same fields in host form (8 bytes with the padding).
struct dsDate_t {
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
};

// Room for each text of psDateFormat (which writes at most 15 bytes), and
// for the text of dateNfDateToString.
inline constexpr int kDateTextSize = 32;
inline constexpr int kDateTimeTextSize = 2 * kDateTextSize;
// Room for dateNfTimeToString: 9 characters for a valid time, at most 11.
inline constexpr int kTimeTextSize = 12;

// Results of the parsers.
inline constexpr int kDateParseOk = 0;
inline constexpr int kDateParseNoMarker = 1;  // 12-hour clock and AM/PM field do not match
inline constexpr int kDateParseBad = 2;       // text does not fit, or a value out of range

// Days before each month, ordinary year (row 0) and leap year (row 1).
extern const uint16_t sofar[2][13];

// (year << 16) | day of year (1-366); 0 for a month of 0 or above 12.
uint32_t makeday(const nfDate* date);

// ---- Current time -----------------------------------------------------------

// The current local date and time.
void dateLocal(nfDate* date);
// The current local date and time, and the microseconds of the current
// second (either output may be null).
void GetTimeOfDay(nfDate* date, unsigned long* microseconds);
// The system time of day (gettimeofday); its result, 0 on success.
int psGetTimeOfDay(time_t* seconds, unsigned long* microseconds);

// ---- Conversions --------------------------------------------------------------

// tm_year + 1900, tm_mon + 1, and the day and time fields.
void dateConvert(const struct tm* fields, nfDate* date);
// The reverse; weekday and day of year 0, tm_isdst 1.
struct tm dateNFDate2Tm(const nfDate* date);
void dateNfdateToDsdate(const nfDate* date, dsDate_t* out);
void dateDsdateToNfdate(const dsDate_t* date, nfDate* out);

// ---- Comparison and day arithmetic ---------------------------------------------

// The years first (1 or -1), then the five bytes month to second; negative,
// 0 or positive.
int dateCmp(const nfDate* a, const nfDate* b);
// out = date plus days (year, month and day; the time of day is copied).
// Negative counts step back over year ends as well.
void dateIncr(const nfDate* date, int32_t days, nfDate* out);
// Whole days from b to a, ignoring the time of day; 0 when b is later.
int32_t dateSub(const nfDate* a, const nfDate* b);
void dateSetMinusInfinite(nfDate* date);
void dateSetPlusInfinite(nfDate* date);

// ---- Formatting -------------------------------------------------------------

// The date and the time in the configured formats, each at most 14
// characters; either output may be null. A date text shorter than 9
// characters gets two blanks appended (so that two-digit years line up with
// four-digit ones). Texts that do not fit are left empty.
void psDateFormat(const nfDate* date, char* dateText, char* timeText);
void psDateFormat(const nfDate* date, wchar_t* dateText, wchar_t* timeText);
void dateFmt(const nfDate* date, char* dateText, char* timeText);

// "%s %s" of the formatted date and time (kDateTimeTextSize bytes); returns
// text.
char* dateNfDateToString(const nfDate* date, char* text);
char* dateDsdateToString(const dsDate_t* date, char* text);
// "hh<sep>mm<sep>ss" with time_sep into kTimeTextSize units; returns text.
char* dateNfTimeToString(const nfDate* date, char* text);
wchar_t* dateNfTimeToString(const nfDate* date, wchar_t* text);
// The local time of seconds since the epoch, as dateNfDateToString.
char* psDateTimeToString(time_t seconds, char* text);

// ---- Parsing ----------------------------------------------------------------

// "+n": now plus n days (date and time); otherwise strpDate with
// date_fmt_str. 0 or 2.
int dateParse(const char* text, nfDate* date);
// strpTime with time_fmt_str: 0, 1 or 2.
int timeParse(const char* text, nfDate* date);
// Three numbers separated by date_sep in the order of the format's
// conversions; two-digit years below 90 are 20xx, 90-99 19xx, other years
// below 1990 fail. Writes year, month and day only; 0 or 2.
int strpDate(const char* text, const char* format, nfDate* date);
// Hour, minute and second separated by time_sep, with an AM/PM word for a
// 12-hour format; minutes and seconds may be left out. Writes hour, minute
// and second only; 0, 1 or 2.
int strpTime(const char* text, const char* format, nfDate* date);
// 1 when the date survives formatting and parsing back in the configured
// formats and its time fields are in range, else 0.
int dateValidateDsDate(const dsDate_t* date);
