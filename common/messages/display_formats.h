// The display formats of dates, times and numbers (options DATEFORMAT,
// TIMEFORMAT and NUMBERFORMAT), kept process-wide for the date and number
// formatters. Set on the main thread at start-up and when an option changes.
#pragma once

#include <cstdint>

// strftime-style formats. The validators accept locale formats of up to 14
// characters, so the arrays hold 14 and a NUL.
inline constexpr int kFmtStrSize = 15;
inline constexpr int kMarkerSize = 6;

extern int32_t date_fmt;
extern int32_t time_fmt;
extern int32_t number_fmt;
extern char date_fmt_str[kFmtStrSize];  // "%m/%d/%Y" at first
extern char time_fmt_str[kFmtStrSize];  // "%H:%M:%S" at first
extern char am_str[kMarkerSize];
extern char pm_str[kMarkerSize];
extern char date_sep;  // the third character of the format
extern char time_sep;
extern char thousand_sep;
extern char decimal_sep;
extern char subsecond_sep;  // equals decimal_sep

namespace messages {
// The thousands and decimal separators of the current locale (',' and '.'
// where it has none).
void setSeparatorsFromLocale(void);
}  // namespace messages

// With a code: store it and apply it; without: apply the stored code.
void setDateFmt(int32_t code);
void setDateFmt(void);
void setTimeFmt(int32_t code);
void setTimeFmt(void);
void setNumberFmt(int32_t code);
void setNumberFmt(void);

// 1 when the format is a valid locale date (time) format, else 0.
int validateDateFmtStr(const char* format);
int validateTimeFmtStr(const char* format);
