// The schedule display's texts over the real catalogue: units, days, dates
// and the four calendar maps, and one schedule's lines in their order.
#include "programs/vltc/scheduler/schedule_display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/core/tracked_memory.h"
#include "programs/vltc/scheduler/scheduler_constants.h"
#include "programs/vltc/scheduler/scheduler_test_support.h"

namespace {

class ScheduleDisplay : public sched_test::SchedulerCase {
 protected:
  static std::string text(int msgNum) { return schedMessageText(msgNum); }
  char buffer[kSchedTextSize] = {};
};

TEST_F(ScheduleDisplay, IntervalTexts) {
  struct Case {
    uint32_t count, unit;
    std::string expected;
  } cases[] = {
      {1, 0, "1 " + text(11063) + " "},
      {5, 0, "5 " + text(11065) + " "},
      {1, 1, "1 " + text(11066) + " "},
      {2, 2, "2 " + text(11071) + " "},
      {1, 3, "1 " + text(11072) + "  "},
      {1, 4, "1 " + text(11049) + "  "},
      {1, 5, "1 " + text(11052) + "  "},
      {1, 6, "1 " + text(11032) + "  "},
      {3, 6, "3 " + text(11034) + " "},
      {4, 7, text(11037)},
      {1, 8, text(11035)},
      {2, 9, text(11039) + "9)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    EXPECT_EQ(std::string(showInterval(c.count, c.unit, buffer)), c.expected);
  }
  EXPECT_FALSE(text(11063).empty());
}

TEST_F(ScheduleDisplay, ClassicDaysOfWeek) {
  struct Case {
    uint32_t day;
    int msgNum;
  } cases[] = {{0, 11058}, {1, 11023}, {2, 11053}, {6, 11057}, {99, 11059},
               {100, 11060}, {101, 11061}, {7, 11062}, {98, 11062}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day);
    EXPECT_EQ(std::string(showDayOfWeek(c.day, buffer)), text(c.msgNum));
  }
}

TEST_F(ScheduleDisplay, Dates) {
  nfDate date{{0x07, 0xEA}, 12, 27, 22, 5, 9};
  EXPECT_STREQ(CsShowDate(&date, buffer), "12/27/2026 22:05");
  for (uint8_t high : {0x00, 0xFF}) {
    nfDate never{{high, high}, 1, 1, 0, 0, 0};
    EXPECT_EQ(std::string(CsShowDate(&never, buffer)), text(11040));
  }
}

TEST_F(ScheduleDisplay, CalendarMaps) {
  uint8_t dayOfMonth[8] = {0x40, 0, 0, 0, 0, 0, 0, 0x02};
  EXPECT_STREQ(GetDaysOfMonthFromBitmap(dayOfMonth, buffer), "-31, 31");
  uint8_t lastAndFirst[8] = {0, 0, 0, 0x01, 0x80, 0, 0, 0};
  EXPECT_STREQ(GetDaysOfMonthFromBitmap(lastAndFirst, buffer), "-1, 1");
  uint8_t none[8] = {};
  EXPECT_STREQ(GetDaysOfMonthFromBitmap(none, buffer), "");

  uint8_t anyMonth[2] = {0x80, 0};
  EXPECT_EQ(std::string(GetMonthsFromBitmap(anyMonth, buffer)), text(11059));
  uint8_t months[2] = {0x40, 0x48};  // January, September, December
  EXPECT_EQ(std::string(GetMonthsFromBitmap(months, buffer)),
            text(11222) + ", " + text(11351) + ", " + text(11354));

  uint8_t days[2] = {0x70, 0x40};  // weekday, weekend, Sunday, Saturday
  EXPECT_EQ(std::string(GetDaysOfWeekFromBitmap(days, buffer)),
            text(11060) + ", " + text(11061) + ", " + text(11058) + ", " + text(11057));
  uint8_t weeks[1] = {0x44};  // first, last
  EXPECT_EQ(std::string(GetWeeksOfMonthFromBitmap(weeks, buffer)), text(11590) + ", " + text(11594));
}

TEST_F(ScheduleDisplay, OneScheduleLineByLine) {
  ScheduleEntry e{};
  snprintf(e.schedName, sizeof e.schedName, "NIGHTLY");
  snprintf(e.description, sizeof e.description, "every night");
  snprintf(e.actionName, sizeof e.actionName, "Incremental");
  e.startAttempt = 61;
  e.duration = 1;
  e.durUnits = 2;
  e.period = 1;
  e.perUnits = 3;
  e.dayOfWeek = 99;
  e.expireDate = nfDate{{0, 0}, 0, 0, 0, 0, 0};
  DisplaySched(&e);
  EXPECT_EQ(printed(), (std::vector<int>{11254, 11255, 11598, 11256, 11257, 11258, 11259, 11277,
                                         11279, 11262, 11263, 11264, 11597, 11596, 11595, 11265}));
  messages_test::captured().clear();
  e.schedStyle = 1;
  e.startAttempt = 120;
  e.dayOfWeekMap[0] = 0x80;
  DisplaySched(&e);
  // 11281 (no minutes left) is a bare line end: it shows no number.
  EXPECT_EQ(printed(), (std::vector<int>{11254, 11255, 11598, 11256, 11257, 11258, 11259, 11278,
                                         11262, 11263, 11264, 11597, 11596, 11595, 11265}));
  std::string all;
  for (const auto& c : messages_test::captured()) all += c.text;
  EXPECT_NE(all.find(text(11600)), std::string::npos);
  EXPECT_NE(all.find(text(11059)), std::string::npos);
}

}  // namespace
