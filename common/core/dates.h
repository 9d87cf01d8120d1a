// Dates and times. Every date the client keeps or sends is an nfDate:
//   offset 0  year, 16 bits, big-endian
//   offset 2  month 1-12, 3 day 1-31, 4 hour 0-23, 5 minute, 6 second
// Incomplete: only the time of day and the formatting that the trace
// facility uses (strftime with the DATEFORMAT and TIMEFORMAT formats, without
// the AM/PM words of the locale settings); comparison, day arithmetic and
// parsing are still missing.
#pragma once

struct nfDate {
  unsigned char year[2];
  unsigned char mon;
  unsigned char day;
  unsigned char hour;
  unsigned char min;
  unsigned char sec;
};
static_assert(sizeof(nfDate) == 7, "nfDate is a 7-byte wire form");

// Room for each text of dateFmt, and for the text of dateNfDateToString.
inline constexpr int kDateTextSize = 32;
inline constexpr int kDateTimeTextSize = 2 * kDateTextSize;

// The current local date and time, and the microseconds of the current
// second (either output may be null).
void GetTimeOfDay(nfDate* date, unsigned long* microseconds);

// The date and the time in the configured formats ("%m/%d/%Y" and
// "%H:%M:%S" by default); either output may be null.
void dateFmt(const nfDate* date, char* dateText, char* timeText);

// "%s %s" of the formatted date and time; returns text.
char* dateNfDateToString(const nfDate* date, char* text);
