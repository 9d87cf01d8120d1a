// The DATEFORMAT, TIMEFORMAT and NUMBERFORMAT tables and the validators of
// the locale's formats.
#include "common/messages/display_formats.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every code is applied through the real setter; the code streamed after each check tells which
// row failed.
TEST(DateFormat, CodesGiveTheirFormatAndSeparator) {
  struct Case {
    int code;
    const char* format;
    char sep;
  };
  const Case cases[] = {{1, "%m/%d/%Y", '/'}, {2, "%d-%m-%Y", '-'}, {3, "%Y-%m-%d", '-'},
                        {4, "%d.%m.%Y", '.'}, {5, "%Y.%m.%d", '.'}, {6, "%Y/%m/%d", '/'},
                        {7, "%d/%m/%Y", '/'}};
  for (const Case& c : cases) {
    setDateFmt(c.code);
    EXPECT_STREQ(date_fmt_str, c.format) << c.code;
    EXPECT_EQ(date_sep, c.sep) << c.code;
    EXPECT_EQ(date_fmt, c.code);
  }
  // Code 3 is set first so that the unknown code has a format other than the default to leave in
  // place.
  setDateFmt(3);
  setDateFmt(9);  // an unknown code leaves the format
  EXPECT_STREQ(date_fmt_str, "%Y-%m-%d");
  setDateFmt();  // the stored code applied again
  EXPECT_STREQ(date_fmt_str, "%Y-%m-%d");
}

// The order of the codes matters: 4 fills the markers, so that the change to 1 can show them being
// emptied.
TEST(TimeFormat, TwelveHourFormatCarriesMarkersOthersEmptyThem) {
  setTimeFmt(4);
  EXPECT_STREQ(time_fmt_str, "%I:%M:%S%p");
  EXPECT_STREQ(am_str, "AM");
  EXPECT_STREQ(pm_str, "PM");
  EXPECT_EQ(time_sep, ':');
  setTimeFmt(1);
  EXPECT_STREQ(time_fmt_str, "%H:%M:%S");
  EXPECT_STREQ(am_str, "");
  EXPECT_STREQ(pm_str, "");
  setTimeFmt(2);
  EXPECT_EQ(time_sep, ',');
  setTimeFmt(3);
  EXPECT_STREQ(time_fmt_str, "%H.%M.%S");
  // Fills the markers again, as codes 1 to 3 have left them empty.
  setTimeFmt(4);
  setTimeFmt(7);  // unknown: format stays, markers are emptied all the same
  EXPECT_STREQ(time_fmt_str, "%I:%M:%S%p");
  EXPECT_STREQ(am_str, "");
}

TEST(NumberFormat, CodesGiveTheirSeparators) {
  struct Case {
    int code;
    char thousands;
    char decimal;
  };
  const Case cases[] = {{1, ',', '.'}, {2, ',', ','}, {3, ' ', ','},
                        {4, ' ', '.'}, {5, '.', ','}, {6, '\'', ','}};
  for (const Case& c : cases) {
    setNumberFmt(c.code);
    EXPECT_EQ(thousand_sep, c.thousands) << c.code;
    EXPECT_EQ(decimal_sep, c.decimal) << c.code;
    EXPECT_EQ(subsecond_sep, c.decimal) << c.code;
  }
  // Follows code 6, so both separators must really change from '\'' and ','. The result relies on
  // the process still being in the "C" locale.
  setNumberFmt(0);  // the C locale has no thousands separator: ","
  EXPECT_EQ(thousand_sep, ',');
  EXPECT_EQ(decimal_sep, '.');
}

// "%H:%I:%M" fails because both hour letters count as the same part, "%H:%M:%S %p" because a
// marker needs %I, and "%H%M%S" because the scan uses up one character between conversions.
TEST(LocaleFormats, TimeValidator) {
  const struct {
    const char* format;
    int valid;
  } cases[] = {
      {"%H:%M:%S", 1},
      {"%I:%M:%S %p", 1},
      {"%S.%M.%H", 1},
      {"%I:%M:%S", 1},
      {"%H:%M", 0},
      {"%H:%H:%M", 0},
      {"%H%M%S", 0},
      {"%H:%M:%S %p", 0},
      {"%p %I:%M:%S", 0},
      {"%H:%I:%M", 0},
      {"%r", 0},
      {"", 0},
      {"%I:%M:%S  %p", 1},       // the scan stops at the second blank
      {"%H:%M:%S-trailing", 0},  // 15 characters
  };
  for (const auto& c : cases) EXPECT_EQ(validateTimeFmtStr(c.format), c.valid) << c.format;
}

// "%d/%m/%Y/%y" passes although it names the year twice: the scan ends after three conversions and
// never sees the %y. In "%Y-%y-%m" the second year comes within the three, so it fails.
TEST(LocaleFormats, DateValidator) {
  const struct {
    const char* format;
    int valid;
  } cases[] = {
      {"%d.%m.%y", 1}, {"%d/%m/%Y/%y", 1}, {"%Y-%m-%d", 1},          {"%m/%d/%y", 1},
      {"", 0},         {"%d.%m", 0},       {"%d.%d.%Y", 0},          {"%Y-%y-%m", 0},
      {"%x", 0},       {"%d%m%Y", 0},      {"%d.%m.%Y and more", 0},  // 17 characters
  };
  for (const auto& c : cases) EXPECT_EQ(validateDateFmtStr(c.format), c.valid) << c.format;
}

}  // namespace
