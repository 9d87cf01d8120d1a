#include "common/core/dates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/messages/display_formats.h"
#include "common/platform/big_endian.h"

namespace {

nfDate makeDate(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  nfDate d{};
  SetTwo(d.year, static_cast<uint16_t>(year));
  d.mon = static_cast<unsigned char>(month);
  d.day = static_cast<unsigned char>(day);
  d.hour = static_cast<unsigned char>(hour);
  d.min = static_cast<unsigned char>(minute);
  d.sec = static_cast<unsigned char>(second);
  return d;
}

std::vector<uint8_t> bytes(const nfDate& d) {
  const auto* p = reinterpret_cast<const uint8_t*>(&d);
  return std::vector<uint8_t>(p, p + sizeof d);
}

std::string ymd(const nfDate& d) {
  char text[16];
  snprintf(text, sizeof text, "%04u-%02u-%02u", GetTwo(d.year), d.mon, d.day);
  return text;
}

std::string hms(const nfDate& d) {
  char text[16];
  snprintf(text, sizeof text, "%02u:%02u:%02u", d.hour, d.min, d.sec);
  return text;
}

// Days since 1970-01-01 of a proleptic Gregorian date (a reference of its own).
long daysFromCivil(long y, long m, long d) {
  y -= m <= 2;
  long era = (y >= 0 ? y : y - 399) / 400;
  long yoe = y - era * 400;
  long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

class DatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setDateFmt(1);  // "%m/%d/%Y"
    setTimeFmt(1);  // "%H:%M:%S"
  }
  void TearDown() override {
    setDateFmt(1);
    setTimeFmt(1);
  }
};

// ---- The record, infinities and comparison -----------------------------------------

TEST_F(DatesTest, WireBytesAreBigEndianYearThenOneByteFields) {
  struct tm fields {};
  fields.tm_year = 2007 - 1900;
  fields.tm_mon = 2;
  fields.tm_mday = 4;
  fields.tm_hour = 5;
  fields.tm_min = 6;
  fields.tm_sec = 7;
  nfDate d{};
  dateConvert(&fields, &d);
  EXPECT_EQ(bytes(d), (std::vector<uint8_t>{0x07, 0xD7, 0x03, 0x04, 0x05, 0x06, 0x07}));

  dsDate_t native{};
  dateNfdateToDsdate(&d, &native);
  EXPECT_EQ(native.year, 2007);
  EXPECT_EQ(native.month, 3);
  EXPECT_EQ(native.second, 7);
  nfDate back{};
  dateDsdateToNfdate(&native, &back);
  EXPECT_EQ(bytes(back), bytes(d));

  struct tm again = dateNFDate2Tm(&d);
  EXPECT_EQ(again.tm_year, 107);
  EXPECT_EQ(again.tm_mon, 2);
  EXPECT_EQ(again.tm_isdst, 1);
  EXPECT_EQ(again.tm_wday, 0);
}

TEST_F(DatesTest, InfinitiesAreFixedBytesAndSortOutsideEveryRealDate) {
  nfDate minus{}, plus{};
  memset(&minus, 0x55, sizeof minus);
  dateSetMinusInfinite(&minus);
  dateSetPlusInfinite(&plus);
  EXPECT_EQ(bytes(minus), std::vector<uint8_t>(7, 0));
  EXPECT_EQ(bytes(plus), (std::vector<uint8_t>{0xFF, 0xFF, 0, 0, 0, 0, 0}));
  for (const nfDate& real : {makeDate(1, 1, 1), makeDate(2007, 3, 4, 5, 6, 7),
                             makeDate(9999, 12, 31, 23, 59, 59), makeDate(0xFFFE, 12, 31)}) {
    EXPECT_LT(dateCmp(&minus, &real), 0);
    EXPECT_GT(dateCmp(&real, &minus), 0);
    EXPECT_GT(dateCmp(&plus, &real), 0);
    EXPECT_LT(dateCmp(&real, &plus), 0);
  }
  EXPECT_EQ(makeday(&plus), 0u);  // month 0
}

TEST_F(DatesTest, CompareTakesTheYearFirstThenTheOtherFields) {
  nfDate a = makeDate(2007, 12, 31, 23, 59, 59);
  nfDate b = makeDate(2008, 1, 1);
  EXPECT_EQ(dateCmp(&a, &b), -1);
  EXPECT_EQ(dateCmp(&b, &a), 1);
  nfDate c = makeDate(2008, 1, 1, 0, 0, 1);
  EXPECT_LT(dateCmp(&b, &c), 0);
  EXPECT_EQ(dateCmp(&c, &c), 0);
}

// ---- Day arithmetic ---------------------------------------------------------------

TEST_F(DatesTest, SubCountsWholeDaysIgnoringTheTimeOfDay) {
  struct Case {
    nfDate a, b;
    int32_t days;
  } cases[] = {
      {makeDate(2008, 3, 1), makeDate(2008, 2, 28), 2},
      {makeDate(2007, 3, 1), makeDate(2007, 2, 28), 1},
      {makeDate(2001, 1, 1), makeDate(2000, 1, 1), 366},
      {makeDate(2000, 1, 1, 0, 0, 0), makeDate(1999, 12, 31, 23, 59, 59), 1},
      {makeDate(2008, 2, 28), makeDate(2008, 3, 1), 0},  // the second date is later
      {makeDate(2010, 5, 5, 1), makeDate(2010, 5, 5, 23), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dateSub(&c.a, &c.b), c.days) << ymd(c.a) << " - " << ymd(c.b);
}

TEST_F(DatesTest, SubOfSpansBeyond65535DaysDoesNotWrap) {
  nfDate a = makeDate(9999, 12, 31);
  nfDate b = makeDate(1900, 1, 1);
  EXPECT_EQ(dateSub(&a, &b), daysFromCivil(9999, 12, 31) - daysFromCivil(1900, 1, 1));
  EXPECT_GT(dateSub(&a, &b), 65535);
}

TEST_F(DatesTest, IncrCrossesMonthAndYearEndsAndKeepsTheTime) {
  struct Case {
    nfDate from;
    int32_t days;
    const char* to;
  } cases[] = {
      {makeDate(2008, 12, 31, 5, 6, 7), 1, "2009-01-01"},
      {makeDate(2008, 1, 1), 366, "2009-01-01"},
      {makeDate(2007, 1, 1), 365, "2008-01-01"},
      {makeDate(2008, 2, 28), 1, "2008-02-29"},
      {makeDate(2007, 2, 28), 1, "2007-03-01"},
      {makeDate(2000, 1, 1), 36524, "2099-12-31"},
      {makeDate(2009, 1, 1), -1, "2008-12-31"},
      {makeDate(2008, 3, 1), -1, "2008-02-29"},
  };
  for (const Case& c : cases) {
    nfDate out{};
    dateIncr(&c.from, c.days, &out);
    EXPECT_EQ(ymd(out), c.to) << ymd(c.from) << " + " << c.days;
    EXPECT_EQ(hms(out), hms(c.from));
  }
}

// ---- Formatting ------------------------------------------------------------------------

TEST_F(DatesTest, FormatsInTheConfiguredFormats) {
  nfDate d = makeDate(2007, 3, 4, 5, 6, 7);
  char date[kDateTextSize], time[kDateTextSize], both[kDateTimeTextSize];
  psDateFormat(&d, date, time);
  EXPECT_STREQ(date, "03/04/2007");
  EXPECT_STREQ(time, "05:06:07");
  EXPECT_STREQ(dateNfDateToString(&d, both), "03/04/2007 05:06:07");
  psDateFormat(&d, nullptr, time);  // either output may be missing
  psDateFormat(&d, date, nullptr);

  setDateFmt(3);  // "%Y-%m-%d"
  setTimeFmt(4);  // "%I:%M:%S%p"
  dsDate_t native{2007, 3, 4, 17, 6, 7};
  EXPECT_STREQ(dateDsdateToString(&native, both), "2007-03-04 05:06:07PM");

  wchar_t wideDate[kDateTextSize], wideTime[kDateTextSize];
  psDateFormat(&d, wideDate, wideTime);
  EXPECT_STREQ(wideDate, L"2007-03-04");
  EXPECT_STREQ(wideTime, L"05:06:07AM");
}

TEST_F(DatesTest, EightCharacterDatesEndInTwoBlanks) {
  strcpy(date_fmt_str, "%m/%d/%y");
  nfDate d = makeDate(2007, 3, 4);
  char date[kDateTextSize];
  psDateFormat(&d, date, nullptr);
  EXPECT_STREQ(date, "03/04/07  ");
}

TEST_F(DatesTest, TimeTextUsesTheTimeSeparator) {
  nfDate d = makeDate(2007, 3, 4, 5, 6, 7);
  char text[kTimeTextSize];
  EXPECT_STREQ(dateNfTimeToString(&d, text), "05:06:07");
  setTimeFmt(3);  // "%H.%M.%S"
  wchar_t wide[kTimeTextSize];
  EXPECT_STREQ(dateNfTimeToString(&d, wide), L"05.06.07");
}

TEST_F(DatesTest, EpochSecondsShowAsLocalTime) {
  const char* oldTz = getenv("TZ");
  std::string saved = oldTz != nullptr ? oldTz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  char text[kDateTimeTextSize];
  EXPECT_STREQ(psDateTimeToString(365 * 86400 + 3661, text), "01/01/1971 01:01:01");
  if (oldTz != nullptr)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// ---- Parsing ---------------------------------------------------------------------------

TEST_F(DatesTest, DatesParseInTheOrderOfTheFormatWithTheYearRules) {
  struct Case {
    const char* format;
    const char* text;
    int rc;
    const char* date;
  } cases[] = {
      {"%m/%d/%Y", "1/2/05", 0, "2005-01-02"},
      {"%m/%d/%Y", "1/2/95", 0, "1995-01-02"},
      {"%m/%d/%Y", "1/2/89", 0, "2089-01-02"},
      {"%m/%d/%Y", "1/2/1990", 0, "1990-01-02"},
      {"%m/%d/%Y", "1/2/1989", 2, nullptr},
      {"%m/%d/%Y", "2/29/2100", 2, nullptr},
      {"%m/%d/%Y", "2/29/2000", 0, "2000-02-29"},
      {"%m/%d/%Y", "2/29/2008", 0, "2008-02-29"},
      {"%m/%d/%Y", "2/29/2007", 2, nullptr},
      {"%m/%d/%Y", "4/31/2007", 2, nullptr},
      {"%m/%d/%Y", "13/1/2007", 2, nullptr},
      {"%m/%d/%Y", "0/1/2007", 2, nullptr},
      {"%m/%d/%Y", "1/0/2007", 2, nullptr},
      {"%m/%d/%Y", "1/2/-5", 2, nullptr},
      {"%m/%d/%Y", "1/2", 2, nullptr},
      {"%m/%d/%Y", "12/31/2007 anything", 0, "2007-12-31"},
      {"%m/%d/%Y", "1/2/4294967297", 2, nullptr},  // not 1 after a 32-bit wrap
      {"%m/%d/%Y", "1/2/70000", 2, nullptr},
      {"%d/%m/%Y", "1/2/2005", 0, "2005-02-01"},
  };
  for (const Case& c : cases) {
    nfDate d = makeDate(1111, 11, 11, 1, 2, 3);
    EXPECT_EQ(strpDate(c.text, c.format, &d), c.rc) << c.text;
    if (c.date != nullptr) {
      EXPECT_EQ(ymd(d), c.date) << c.text;
    }
    EXPECT_EQ(hms(d), "01:02:03");  // only the date is written
  }
  setDateFmt(3);  // "%Y-%m-%d", separator '-'
  nfDate d{};
  EXPECT_EQ(strpDate("2007-03-04", date_fmt_str, &d), 0);
  EXPECT_EQ(ymd(d), "2007-03-04");
  EXPECT_EQ(dateParse("07-3-4", &d), 0);
  EXPECT_EQ(ymd(d), "2007-03-04");
}

TEST_F(DatesTest, PlusDaysIsNowPlusThatManyDays) {
  nfDate now{}, expected{}, parsed{};
  dateLocal(&now);
  dateIncr(&now, 3, &expected);
  ASSERT_EQ(dateParse("+3", &parsed), 0);
  EXPECT_EQ(ymd(parsed), ymd(expected));
  EXPECT_LE(abs(parsed.hour * 3600 + parsed.min * 60 + parsed.sec -
                (now.hour * 3600 + now.min * 60 + now.sec)),
            2);
  EXPECT_EQ(dateParse("+", &parsed), 2);
  EXPECT_EQ(dateParse("+x", &parsed), 2);
  EXPECT_EQ(dateParse("+99999999999", &parsed), 2);
}

TEST_F(DatesTest, TwentyFourHourTimes) {
  struct Case {
    const char* text;
    int rc;
    const char* time;
  } cases[] = {
      {"7", 0, "07:00:00"},      {"7:05", 0, "07:05:00"},  {"7:05:09", 0, "07:05:09"},
      {"7:", 0, "07:00:00"},     {"7:05:", 0, "07:05:00"}, {"23:59:59", 0, "23:59:59"},
      {"24:00:00", 2, nullptr},  {"7:60:00", 2, nullptr},  {"7:05:60", 2, nullptr},
      {"7:05:09 x", 2, nullptr}, {"7:05 x", 2, nullptr},   {"x", 2, nullptr},
      {"-1:00:00", 2, nullptr},  {"", 2, nullptr},
  };
  for (const Case& c : cases) {
    nfDate d = makeDate(2007, 3, 4, 11, 11, 11);
    EXPECT_EQ(timeParse(c.text, &d), c.rc) << '"' << c.text << '"';
    if (c.time != nullptr) {
      EXPECT_EQ(hms(d), c.time) << c.text;
    }
    EXPECT_EQ(ymd(d), "2007-03-04");  // only the time is written
  }
}

TEST_F(DatesTest, TwelveHourTimesNeedTheirMarker) {
  setTimeFmt(4);  // "%I:%M:%S%p", "AM" and "PM"
  struct Case {
    const char* text;
    int rc;
    const char* time;
  } cases[] = {
      {"12:00:00 am", 0, "00:00:00"}, {"12:00:00 PM", 0, "12:00:00"}, {"1:30pm", 0, "13:30:00"},
      {"1:30:15PM", 0, "13:30:15"},   {"11am", 0, "11:00:00"},        {"1:30 pm", 2, nullptr},
      {"13:00:00 PM", 2, nullptr},    {"0:10:00 AM", 2, nullptr},     {"1:30:00", 2, nullptr},
      {"1:30:00 xm", 2, nullptr},
  };
  for (const Case& c : cases) {
    nfDate d{};
    EXPECT_EQ(timeParse(c.text, &d), c.rc) << '"' << c.text << '"';
    if (c.time != nullptr) {
      EXPECT_EQ(hms(d), c.time) << c.text;
    }
  }
  nfDate d{};
  EXPECT_EQ(strpTime("1:30:00", "%I:%M:%S", &d), 1);  // 12-hour clock without marker
  EXPECT_EQ(strpTime("1:30:00", "%H:%M:%S%p", &d), 1);
}

TEST_F(DatesTest, ValidationFormatsAndParsesBack) {
  struct Case {
    dsDate_t date;
    int valid;
  } cases[] = {
      {{2007, 3, 4, 5, 6, 7}, 1},  {{2007, 2, 29, 0, 0, 0}, 0}, {{2007, 13, 1, 0, 0, 0}, 0},
      {{1989, 1, 1, 0, 0, 0}, 0},  {{2007, 1, 1, 24, 0, 0}, 0}, {{2007, 1, 1, 0, 60, 0}, 0},
      {{2007, 1, 1, 0, 0, 60}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dateValidateDsDate(&c.date), c.valid) << c.date.year << "-" << int(c.date.month);
}

}  // namespace
