// vltserver's schedules: the windows of classic and enhanced schedules, the
// pending window of a node as reports come in, the date token, and the
// one-shot commands' fields.
#include "standins/server/schedule_catalogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "common/core/temp_dir_test_support.h"
#include "programs/vltc/scheduler/scheduler_constants.h"
#include "standins/server/catalogue.h"
#include "standins/server/data_dir.h"
#include "standins/server/schedule_verbs.h"

namespace server {
namespace {

// Local time of a calendar day and hour.
int64_t at(int year, int month, int day, int hour = 0, int minute = 0) {
  struct tm fields {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&fields));
}

std::vector<int64_t> starts(const ScheduleRecord& s, int64_t from, size_t count) {
  std::vector<int64_t> out;
  scheduleWindows(s, from, [&](const ScheduleWindow& w) {
    out.push_back(w.start);
    return out.size() < count;
  });
  return out;
}

std::string bits(std::initializer_list<int> set, size_t width) {
  std::string map(width, '\0');
  for (int bit : set) map[bit / 8] = static_cast<char>(map[bit / 8] | (0x80 >> (bit % 8)));
  return map;
}

TEST(ScheduleWindows, ClassicWindowsRecurByPeriodDayAndExpiry) {
  ScheduleRecord s;
  s.startAt = at(2026, 12, 28, 22);  // a Monday
  struct Case {
    const char* what;
    uint32_t period, perUnits, dayOfWeek;
    int64_t expireAt, from;
    std::vector<int64_t> want;
  } cases[] = {
      {"daily", 1, sched::kUnitDays, sched::kDayAny, 0, s.startAt,
       {at(2026, 12, 28, 22), at(2026, 12, 29, 22), at(2026, 12, 30, 22)}},
      {"inside the first window", 1, sched::kUnitDays, sched::kDayAny, 0, s.startAt + 1800,
       {at(2026, 12, 28, 22), at(2026, 12, 29, 22), at(2026, 12, 30, 22)}},
      {"weekdays only", 1, sched::kUnitDays, sched::kDayWeekday, 0, at(2027, 1, 1, 23),
       {at(2027, 1, 4, 22), at(2027, 1, 5, 22), at(2027, 1, 6, 22)}},
      {"weekends only", 1, sched::kUnitDays, sched::kDayWeekend, 0, s.startAt,
       {at(2027, 1, 2, 22), at(2027, 1, 3, 22), at(2027, 1, 9, 22)}},
      {"Wednesdays", 1, sched::kUnitDays, 3, 0, s.startAt,
       {at(2026, 12, 30, 22), at(2027, 1, 6, 22), at(2027, 1, 13, 22)}},
      {"every 8 hours", 8, sched::kUnitHours, sched::kDayAny, 0, at(2026, 12, 29, 7),
       {at(2026, 12, 29, 14), at(2026, 12, 29, 22), at(2026, 12, 30, 6)}},
      {"monthly", 1, sched::kUnitMonths, sched::kDayAny, 0, s.startAt + 3600,
       {at(2027, 1, 28, 22), at(2027, 2, 28, 22), at(2027, 3, 28, 22)}},
      {"until the expiry", 1, sched::kUnitDays, sched::kDayAny, at(2026, 12, 30, 0), s.startAt,
       {at(2026, 12, 28, 22), at(2026, 12, 29, 22)}},
      {"one time", 1, sched::kUnitOneTime, sched::kDayAny, 0, s.startAt, {at(2026, 12, 28, 22)}},
      {"one time, over", 1, sched::kUnitOneTime, sched::kDayAny, 0, s.startAt + 3600, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.period = c.period;
    s.perUnits = c.perUnits;
    s.dayOfWeek = c.dayOfWeek;
    s.expireAt = c.expireAt;
    EXPECT_EQ(starts(s, c.from, 3), c.want);
  }
}

TEST(ScheduleWindows, EnhancedWindowsFallOnTheDaysTheirMapsAllow) {
  ScheduleRecord s;
  s.style = 1;
  s.startAt = at(2027, 1, 1, 2, 30);
  struct Case {
    const char* what;
    std::string months, daysOfMonth, weeks, daysOfWeek;
    std::vector<int64_t> want;
  } cases[] = {
      {"any day", "", "", "", "", {at(2027, 1, 1, 2, 30), at(2027, 1, 2, 2, 30)}},
      {"bit 0 of every map", bits({0}, 2), bits({0}, 8), bits({0}, 1), bits({0}, 2),
       {at(2027, 1, 1, 2, 30), at(2027, 1, 2, 2, 30)}},
      {"Mondays", "", "", "", bits({4}, 2), {at(2027, 1, 4, 2, 30), at(2027, 1, 11, 2, 30)}},
      {"weekend days", "", "", "", bits({2}, 2), {at(2027, 1, 2, 2, 30), at(2027, 1, 3, 2, 30)}},
      {"the last day of March and April", bits({3, 4}, 2), bits({31}, 8), "", "",
       {at(2027, 3, 31, 2, 30), at(2027, 4, 30, 2, 30)}},
      {"the 15th", "", bits({46}, 8), "", "", {at(2027, 1, 15, 2, 30), at(2027, 2, 15, 2, 30)}},
      {"Fridays of the second week", "", "", bits({2}, 1), bits({8}, 2),
       {at(2027, 1, 8, 2, 30), at(2027, 2, 12, 2, 30)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.monthMap = c.months;
    s.dayOfMonthMap = c.daysOfMonth;
    s.weekOfMonthMap = c.weeks;
    s.dayOfWeekMap = c.daysOfWeek;
    EXPECT_EQ(starts(s, s.startAt, 2), c.want);
  }
}

TEST(ScheduleWindows, TheTokenIsTheLocalTimeOfTheWindowsStart) {
  int64_t start = at(2026, 12, 27, 22);
  nfDate token = scheduleToken(start);
  const uint8_t want[7] = {0x07, 0xEA, 0x0C, 0x1B, 0x16, 0x00, 0x00};
  EXPECT_EQ(memcmp(&token, want, 7), 0);
  EXPECT_EQ(scheduleTokenTime(token), start);
}

class ScheduleCatalogueCase : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = tmp.path() + "/data";
    std::string error;
    ASSERT_TRUE(dataDirOpen(dir, &error)) << error;
    catalogue = Catalogue::open(dir, &error);
    ASSERT_NE(catalogue, nullptr) << error;
    ASSERT_EQ(catalogue->registerNode("ALPHA", "secret", 6, false), kCatOk);
    ASSERT_EQ(catalogue->registerNode("BETA", "secret", 6, false), kCatOk);
  }
  int command(const std::vector<std::string>& names, bool* usage = nullptr) {
    bool u = false;
    std::string detail;
    int rc = runScheduleCommand(names[0], {names.begin() + 1, names.end()}, *catalogue, now, &u,
                                &detail);
    if (usage != nullptr) *usage = u;
    return rc;
  }

  core_test::TempDir tmp;
  std::string dir;
  std::unique_ptr<Catalogue> catalogue;
  int64_t now = at(2026, 12, 28, 22, 10);
};

TEST_F(ScheduleCatalogueCase, TheEarliestUnreportedWindowOfTheNodesSchedulesIsPending) {
  ASSERT_EQ(command({"define-schedule", "daily", "ACTION=Command", "OBJECTS=echo hi",
                     "START=2026-12-28 22:00:00", "DURATION=1", "DURUNITS=hours"}),
            kCatOk);
  ASSERT_EQ(command({"define-schedule", "late", "ACTION=incremental", "START=+3600",
                     "PERIOD=2", "PERUNITS=days"}),
            kCatOk);
  ScheduleCatalogue schedules(*catalogue);
  PendingSchedule pending;
  EXPECT_EQ(schedules.pendingFor("ALPHA", now, &pending), kCatNotFound);
  ASSERT_EQ(command({"define-association", "daily", "alpha"}), kCatOk);
  ASSERT_EQ(command({"define-association", "LATE", "alpha", "beta"}), kCatOk);
  ASSERT_EQ(schedules.pendingFor("ALPHA", now, &pending), kCatOk);
  EXPECT_EQ(pending.schedule.name, "DAILY");
  EXPECT_EQ(pending.schedule.objects, "echo hi");
  EXPECT_EQ(pending.window.start, at(2026, 12, 28, 22));
  EXPECT_EQ(pending.window.end, at(2026, 12, 28, 23));
  // Reported, the window is no longer offered: the other schedule's is next.
  ASSERT_EQ(schedules.recordResult("ALPHA", "DAILY", pending.window.start, true, 0, now), kCatOk);
  ASSERT_EQ(schedules.pendingFor("ALPHA", now, &pending), kCatOk);
  EXPECT_EQ(pending.schedule.name, "LATE");
  EXPECT_EQ(pending.schedule.action, 0u);
  EXPECT_EQ(pending.window.start, now + 3600);
  // A start notice alone leaves the window offered.
  ASSERT_EQ(schedules.recordStart("BETA", "LATE", now + 3600, now), kCatOk);
  ASSERT_EQ(schedules.pendingFor("BETA", now, &pending), kCatOk);
  EXPECT_EQ(pending.window.start, now + 3600);
  std::vector<ScheduleRun> runs;
  ASSERT_EQ(schedules.listRuns(&runs), kCatOk);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_TRUE(runs[0].successful);
  EXPECT_EQ(runs[1].endedAt, 0);
  ScheduleWindow window;
  EXPECT_TRUE(openWindowAt(pending.schedule, now + 3600, now, &window));
  EXPECT_FALSE(openWindowAt(pending.schedule, now + 3601, now, &window));
  // Deleting the schedule drops its associations and runs.
  ASSERT_EQ(command({"delete-schedule", "late"}), kCatOk);
  EXPECT_EQ(schedules.pendingFor("BETA", now, &pending), kCatNotFound);
  ASSERT_EQ(command({"delete-association", "daily", "alpha"}), kCatOk);
  EXPECT_EQ(command({"delete-association", "daily", "alpha"}), kCatNotFound);
}

TEST_F(ScheduleCatalogueCase, TheCommandsRefuseWhatTheyCannotKeep) {
  struct Case {
    std::vector<std::string> names;
    int rc;
    bool usage;
  } cases[] = {
      {{"define-schedule"}, kCatInvalid, true},
      {{"define-schedule", "s", "ACTION=15"}, kCatInvalid, true},
      {{"define-schedule", "s", "ACTION=Dance"}, kCatInvalid, true},
      {{"define-schedule", "s", "NOPE=1"}, kCatInvalid, true},
      {{"define-schedule", "s", "loose"}, kCatInvalid, true},
      {{"define-schedule", "s", "START=yesterday"}, kCatInvalid, true},
      {{"define-schedule", "s", "DURATION=0"}, kCatInvalid, true},
      {{"define-schedule", "s", "DAYOFWEEK=7"}, kCatInvalid, true},
      {{"define-schedule", "s", "MONTHMAP=ABCDEF"}, kCatInvalid, true},
      {{"define-schedule", std::string(31, 'x')}, kCatInvalid, false},
      {{"define-schedule", "s", "OBJECTS=" + std::string(512, 'o')}, kCatInvalid, false},
      {{"define-schedule", "s", "ACTION=Restore Image", "DAYOFWEEK=weekday", "PERUNITS=weeks",
        "STYLE=enhanced", "DAYOFWEEKMAP=1000", "EXPIRATION=2027-06-30"},
       kCatOk, false},
      {{"define-schedule", "S"}, kCatExists, false},
      {{"define-association", "s"}, kCatInvalid, true},
      {{"define-association", "s", "gamma"}, kCatNotFound, false},
      {{"define-association", "none", "alpha"}, kCatNotFound, false},
      {{"define-association", "s", "alpha"}, kCatOk, false},
      {{"define-association", "s", "alpha"}, kCatExists, false},
      {{"delete-schedule", "none"}, kCatNotFound, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.size() > 1 ? c.names[1] : c.names[0]);
    bool usage = false;
    EXPECT_EQ(command(c.names, &usage), c.rc);
    EXPECT_EQ(usage, c.usage);
  }
  ScheduleCatalogue schedules(*catalogue);
  ScheduleRecord s;
  ASSERT_EQ(schedules.findSchedule("s", &s), kCatOk);
  EXPECT_EQ(s.action, 9u);
  EXPECT_EQ(s.style, 1u);
  EXPECT_EQ(s.dayOfWeek, sched::kDayWeekday);
  EXPECT_EQ(s.perUnits, sched::kUnitWeeks);
  EXPECT_EQ(s.dayOfWeekMap, std::string("\x10\x00", 2));
  EXPECT_EQ(s.expireAt, at(2027, 6, 30));
}

}  // namespace
}  // namespace server
