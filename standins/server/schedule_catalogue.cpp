/*
 * Stores schedules, their nodes, the reported runs and the nodes' addresses in SQLite, and works
 * out from a definition when its windows fall. Windows are not stored: scheduleWindows computes
 * them in the server's local time, and a row in schedule_runs exists only for a window that was
 * reported on. pendingFor joins the two by walking each schedule's windows until it meets one
 * without a result. Every database access runs inside Catalogue::withDatabase and creates the
 * tables first, so no separate setup call is needed. Names are stored in a normalised form; the
 * calls that record or query a run expect them in that form already.
 */
#include "standins/server/schedule_catalogue.h"

#include <sqlite3.h>

#include <ctime>

#include "programs/vltc/scheduler/scheduler_constants.h"
#include "standins/server/catalogue.h"
#include "standins/server/sqlite_stmt.h"

namespace server {

using sqlite::Stmt;

namespace {

// The key of schedule_runs, node, schedule and window start, is what the ON CONFLICT clauses below
// rely on to merge a start notice and a result into one row. No foreign keys tie the tables
// together, so the methods check and clean up related rows themselves. The default of refused lets
// the inserts that do not concern it leave it out.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS schedules ("
    " name TEXT PRIMARY KEY NOT NULL, description TEXT NOT NULL, action INTEGER NOT NULL,"
    " options TEXT NOT NULL, objects TEXT NOT NULL, priority INTEGER NOT NULL,"
    " start_at INTEGER NOT NULL, duration INTEGER NOT NULL, dur_units INTEGER NOT NULL,"
    " period INTEGER NOT NULL, per_units INTEGER NOT NULL, day_of_week INTEGER NOT NULL,"
    " expire_at INTEGER NOT NULL, style INTEGER NOT NULL, month_map BLOB NOT NULL,"
    " day_of_month_map BLOB NOT NULL, week_of_month_map BLOB NOT NULL,"
    " day_of_week_map BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS schedule_nodes ("
    " schedule TEXT NOT NULL, node TEXT NOT NULL, PRIMARY KEY (schedule, node));"
    "CREATE TABLE IF NOT EXISTS schedule_runs ("
    " node TEXT NOT NULL, schedule TEXT NOT NULL, window_start INTEGER NOT NULL,"
    " started_at INTEGER NOT NULL, ended_at INTEGER NOT NULL, successful INTEGER NOT NULL,"
    " return_code INTEGER NOT NULL, refused INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY (node, schedule, window_start));"
    "CREATE TABLE IF NOT EXISTS schedule_addresses ("
    " node TEXT PRIMARY KEY NOT NULL, host TEXT NOT NULL, port TEXT NOT NULL,"
    " prompted INTEGER NOT NULL)";

constexpr size_t kMaxScheduleName = 30;
constexpr size_t kMaxField = 511;
constexpr size_t kMaxDescription = 255;
// Skipped candidates count towards this limit as well, so a walk ends even when no day can ever
// match, such as an enhanced schedule for 30 February.
constexpr int kMaxWindowsLooked = 5000;
constexpr int64_t kIndefiniteSeconds = 10LL * 366 * 86400;

bool ensureTables(sqlite3* db) { return sqlite::exec(db, kSchema, nullptr); }

// Folds ASCII lower case to upper, so "daily" and "DAILY" are one schedule, and rejects blanks and
// control characters. Bytes from 0x80 up pass unchanged, and the length is counted in bytes. The
// output is cleared before the input is read, so the two must not be the same string.
int normaliseName(const std::string& name, std::string* stored) {
  if (name.empty() || name.size() > kMaxScheduleName) return kCatInvalid;
  stored->clear();
  for (char c : name) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return kCatInvalid;
    stored->push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return kCatOk;
}

struct tm localOf(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm fields;
  localtime_r(&t, &fields);
  return fields;
}

// seconds plus count units of the calendar.
int64_t addUnits(int64_t seconds, int64_t count, uint32_t unit) {
  // Seconds, minutes and hours have a fixed length and are simply added. Days and longer go
  // through the local calendar, so a daily window keeps its time of day when the clocks change,
  // although that day lasts 23 or 25 hours.
  switch (unit) {
    case sched::kUnitSeconds: return seconds + count;
    case sched::kUnitMinutes: return seconds + count * 60;
    case sched::kUnitHours: return seconds + count * 3600;
    case sched::kUnitDays:
    case sched::kUnitWeeks: {
      struct tm fields = localOf(seconds);
      // The day may run past the end of the month; mktime carries it over, so 30 January plus one
      // week, day 37, becomes 6 February.
      fields.tm_mday += static_cast<int>(count * (unit == sched::kUnitWeeks ? 7 : 1));
      // A negative value makes mktime work out whether daylight saving time holds on the new date
      // instead of keeping the flag of the old one.
      fields.tm_isdst = -1;
      return static_cast<int64_t>(mktime(&fields));
    }
    case sched::kUnitMonths:
    case sched::kUnitYears: {
      struct tm fields = localOf(seconds);
      fields.tm_mon += static_cast<int>(count * (unit == sched::kUnitYears ? 12 : 1));
      fields.tm_isdst = -1;
      return static_cast<int64_t>(mktime(&fields));
    }
    default: return seconds + kIndefiniteSeconds;
  }
}

// The length is measured once, from the schedule's first start, and then used for all its windows.
// A duration of one month from 1 January therefore gives 31 days for each window.
int64_t windowLength(const ScheduleRecord& s) {
  if (s.durUnits >= sched::kUnitIndefinite) return kIndefiniteSeconds;
  return addUnits(s.startAt, s.duration, s.durUnits) - s.startAt;
}

// Seconds of one period in a unit of fixed length, 0 for the calendar's.
int64_t fixedUnitSeconds(uint32_t unit) {
  // The 0 for days and longer tells scheduleWindows that it cannot jump ahead by division.
  switch (unit) {
    case sched::kUnitSeconds: return 1;
    case sched::kUnitMinutes: return 60;
    case sched::kUnitHours: return 3600;
    default: return 0;
  }
}

// wday is tm_wday, where 0 is Sunday, and a single day is compared with it directly. A value that
// is neither a named group nor a single day allows no day.
bool classicDayAllowed(uint32_t dayOfWeek, int wday) {
  switch (dayOfWeek) {
    case sched::kDayAny: return true;
    case sched::kDayWeekday: return wday >= 1 && wday <= 5;
    case sched::kDayWeekend: return wday == 0 || wday == 6;
    default: return dayOfWeek <= sched::kDaySaturday && static_cast<int>(dayOfWeek) == wday;
  }
}

// Bits are numbered from the most significant bit of the first byte: bit 9 is mask 0x40 of byte 1.
// A bit beyond the end of the map counts as not set, so a short or empty map is never read out of
// bounds.
bool bitSet(const std::string& map, int bit) {
  size_t byte = static_cast<size_t>(bit) / 8;
  return byte < map.size() &&
         (static_cast<unsigned char>(map[byte]) & (0x80 >> (bit % 8))) != 0;
}

// A map places no restriction when its bit 0 is set or when it has no bits at all, which includes
// an empty map.
bool anyValue(const std::string& map) {
  if (bitSet(map, 0)) return true;
  for (char c : map)
    if (c != 0) return false;
  return true;
}

// Day 0 of the following month is the last day of this one, and mktime normalises it: for February
// 2024 it yields 29. The time of day is carried along and does not affect the result.
int daysInMonth(const struct tm& day) {
  struct tm next = day;
  next.tm_mday = 0;
  next.tm_mon += 1;
  next.tm_isdst = -1;
  mktime(&next);
  return next.tm_mday;
}

// All four maps must allow the day; one without restriction is passed over. The day must already
// be normalised by mktime, since the weekday and month are read from it. Months use bits 1 to 12.
bool enhancedDayAllowed(const ScheduleRecord& s, const struct tm& day) {
  if (!anyValue(s.monthMap) && !bitSet(s.monthMap, day.tm_mon + 1)) return false;
  if (!anyValue(s.dayOfWeekMap)) {
    bool weekday = day.tm_wday >= 1 && day.tm_wday <= 5;
    // Bit 1 stands for Monday to Friday, bit 2 for Saturday and Sunday, and bits 3 to 9 for the
    // single days from Sunday on. One matching bit is enough: a Tuesday passes by bit 5 or by bit
    // 1.
    if (!bitSet(s.dayOfWeekMap, 3 + day.tm_wday) && !(weekday && bitSet(s.dayOfWeekMap, 1)) &&
        !(!weekday && bitSet(s.dayOfWeekMap, 2)))
      return false;
  }
  // Weeks are counted in sevens from the first of the month, whatever its weekday: days 1 to 7 are
  // week 1, and day 29 begins week 5.
  if (!anyValue(s.weekOfMonthMap) && !bitSet(s.weekOfMonthMap, (day.tm_mday - 1) / 7 + 1))
    return false;
  if (!anyValue(s.dayOfMonthMap)) {
    // A day can match counted from either end of the month. Bits 32 to 62 are days 1 to 31, and
    // bits 31 down to 1 count back from the last day. 30 April has fromEnd 1, so it matches bit 61
    // or bit 31.
    int fromEnd = daysInMonth(day) - day.tm_mday + 1;
    if (!bitSet(s.dayOfMonthMap, 31 + day.tm_mday) && !bitSet(s.dayOfMonthMap, 32 - fromEnd))
      return false;
  }
  return true;
}

// A window that starts exactly at the expiry still counts. Only the start is compared, so a window
// may stay open beyond the expiry.
bool expired(const ScheduleRecord& s, int64_t start) { return s.expireAt != 0 && start > s.expireAt; }

// The column numbers follow the order of kSelectColumns and count from 0, while the bindings count
// from 1. A new column has to be added in both places at the same position.
void readRecord(Stmt& s, ScheduleRecord* r) {
  r->name = s.str(0);
  r->description = s.str(1);
  r->action = static_cast<uint32_t>(s.i64(2));
  r->options = s.str(3);
  r->objects = s.str(4);
  r->priority = static_cast<uint16_t>(s.i64(5));
  r->startAt = s.i64(6);
  r->duration = static_cast<uint32_t>(s.i64(7));
  r->durUnits = static_cast<uint32_t>(s.i64(8));
  r->period = static_cast<uint32_t>(s.i64(9));
  r->perUnits = static_cast<uint32_t>(s.i64(10));
  r->dayOfWeek = static_cast<uint32_t>(s.i64(11));
  r->expireAt = s.i64(12);
  r->style = static_cast<uint16_t>(s.i64(13));
  r->monthMap = s.str(14);
  r->dayOfMonthMap = s.str(15);
  r->weekOfMonthMap = s.str(16);
  r->dayOfWeekMap = s.str(17);
}

constexpr const char* kSelectColumns =
    "SELECT name, description, action, options, objects, priority, start_at, duration,"
    " dur_units, period, per_units, day_of_week, expire_at, style, month_map,"
    " day_of_month_map, week_of_month_map, day_of_week_map FROM schedules";

// Runs one writing statement with its bindings: kCatOk when it is done.
int writeOnce(Catalogue& catalogue, const char* sql, const std::function<void(Stmt&)>& bind) {
  return catalogue.withDatabase([&](sqlite3* db) -> int {
    if (!ensureTables(db)) return kCatFailed;
    Stmt s(db, sql);
    bind(s);
    return s.step() == SQLITE_DONE ? kCatOk : kCatFailed;
  });
}

}  // namespace

// Candidates are produced in ascending order, which lets callers stop at the first window too late
// for them and lets the walk end at the first expired start. An enhanced schedule tries each day
// from its start day; its period and single day of week play no part.
void scheduleWindows(const ScheduleRecord& s, int64_t from,
                     const std::function<bool(const ScheduleWindow&)>& visit) {
  int64_t length = windowLength(s);
  // Without a positive length no window could be open at any time.
  if (length <= 0) return;
  if (s.style != 0) {
    struct tm first = localOf(s.startAt);
    for (int d = 0; d < kMaxWindowsLooked; ++d) {
      struct tm day = first;
      day.tm_mday += d;
      day.tm_isdst = -1;
      // mktime also normalises day in place and fills in its weekday and month, so it has to run
      // before enhancedDayAllowed reads them.
      int64_t start = static_cast<int64_t>(mktime(&day));
      if (expired(s, start)) return;
      // The end is exclusive: a window that ends exactly at from is already over.
      if (start + length <= from || !enhancedDayAllowed(s, day)) continue;
      if (!visit({start, start + length})) return;
    }
    return;
  }
  bool once = s.perUnits >= sched::kUnitIndefinite || s.period == 0;
  int64_t k = 0;
  int64_t step = fixedUnitSeconds(s.perUnits) * s.period;
  // Jumps close to from, so that an old schedule with a short period does not use up the limit on
  // past windows. Start 0, length 600, period 3600 and from 10000 give k = 9400 / 3600 = 2. That
  // window ends at 7800 and is skipped, and the next, at 10800, is the first one visited. Rounding
  // down means no window still open is missed.
  if (!once && step > 0 && from - length > s.startAt) k = (from - length - s.startAt) / step;
  for (int looked = 0; looked < kMaxWindowsLooked; ++looked, ++k) {
    if (once && k > 0) return;
    // Each start is counted from the first one, not from its predecessor, so a short month does
    // not shift later windows: 31 January plus two months is 31 March, whatever February gave.
    int64_t start = once ? s.startAt : addUnits(s.startAt, k * s.period, s.perUnits);
    if (expired(s, start)) return;
    if (start + length <= from || !classicDayAllowed(s.dayOfWeek, localOf(start).tm_wday)) continue;
    if (!visit({start, start + length})) return;
  }
}

// Recomputes the windows instead of trusting the given start, so a time that is no window start,
// or whose window has ended by now, finds nothing and leaves the output untouched.
bool openWindowAt(const ScheduleRecord& schedule, int64_t start, int64_t now,
                  ScheduleWindow* window) {
  bool found = false;
  scheduleWindows(schedule, now, [&](const ScheduleWindow& w) {
    // Windows come earliest first, so once one begins later, the wanted start cannot follow.
    if (w.start > start) return false;
    if (w.start == start) {
      *window = w;
      found = true;
      return false;
    }
    return true;
  });
  return found;
}

// Sizes are checked in bytes before the database is touched. A duration of 0 is refused in every
// unit. The name is stored normalised, so names that differ only in case collide.
int ScheduleCatalogue::defineSchedule(const ScheduleRecord& schedule) {
  std::string name;
  if (normaliseName(schedule.name, &name) != kCatOk || schedule.action >= sched::kActionCount ||
      schedule.options.size() > kMaxField || schedule.objects.size() > kMaxField ||
      schedule.description.size() > kMaxDescription || schedule.duration == 0)
    return kCatInvalid;
  return catalogue.withDatabase([&](sqlite3* db) -> int {
    if (!ensureTables(db)) return kCatFailed;
    Stmt s(db,
           "INSERT INTO schedules (name, description, action, options, objects, priority,"
           " start_at, duration, dur_units, period, per_units, day_of_week, expire_at, style,"
           " month_map, day_of_month_map, week_of_month_map, day_of_week_map)"
           " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    int step = s.text(1, name)
                   .text(2, schedule.description)
                   .bind(3, schedule.action)
                   .text(4, schedule.options)
                   .text(5, schedule.objects)
                   .bind(6, schedule.priority)
                   .bind(7, schedule.startAt)
                   .bind(8, schedule.duration)
                   .bind(9, schedule.durUnits)
                   .bind(10, schedule.period)
                   .bind(11, schedule.perUnits)
                   .bind(12, schedule.dayOfWeek)
                   .bind(13, schedule.expireAt)
                   .bind(14, schedule.style)
                   .blob(15, schedule.monthMap)
                   .blob(16, schedule.dayOfMonthMap)
                   .blob(17, schedule.weekOfMonthMap)
                   .blob(18, schedule.dayOfWeekMap)
                   .step();
    // The primary key on name turns a second definition into this result; the existing row stays
    // as it was.
    if (step == SQLITE_CONSTRAINT) return kCatExists;
    return step == SQLITE_DONE ? kCatOk : kCatFailed;
  });
}

int ScheduleCatalogue::deleteSchedule(const std::string& name) {
  std::string stored;
  if (normaliseName(name, &stored) != kCatOk) return kCatInvalid;
  return catalogue.withDatabase([&](sqlite3* db) -> int {
    if (!ensureTables(db)) return kCatFailed;
    Stmt s(db, "DELETE FROM schedules WHERE name = ?");
    if (s.text(1, stored).step() != SQLITE_DONE) return kCatFailed;
    // The count belongs to the latest completed change, so it has to be read before the two
    // deletes below run. Those may well remove nothing, which is no error.
    if (sqlite3_changes(db) != 1) return kCatNotFound;
    Stmt nodes(db, "DELETE FROM schedule_nodes WHERE schedule = ?");
    Stmt runs(db, "DELETE FROM schedule_runs WHERE schedule = ?");
    if (nodes.text(1, stored).step() != SQLITE_DONE || runs.text(1, stored).step() != SQLITE_DONE)
      return kCatFailed;
    return kCatOk;
  });
}

int ScheduleCatalogue::defineAssociation(const std::string& schedule, const std::string& node) {
  std::string name, nodeName;
  if (normaliseName(schedule, &name) != kCatOk ||
      Catalogue::normaliseNodeName(node, &nodeName) != kCatOk)
    return kCatInvalid;
  ScheduleRecord record;
  // The table would accept unknown names, so both sides are looked up first, and the caller learns
  // of a missing schedule or node from the lookup's own code.
  if (int rc = findSchedule(name, &record); rc != kCatOk) return rc;
  NodeRecord nodeRecord;
  if (int rc = catalogue.findNode(nodeName, &nodeRecord); rc != kCatOk) return rc;
  return catalogue.withDatabase([&](sqlite3* db) -> int {
    if (!ensureTables(db)) return kCatFailed;
    Stmt s(db, "INSERT INTO schedule_nodes (schedule, node) VALUES (?, ?)");
    int step = s.text(1, name).text(2, nodeName).step();
    if (step == SQLITE_CONSTRAINT) return kCatExists;
    return step == SQLITE_DONE ? kCatOk : kCatFailed;
  });
}

int ScheduleCatalogue::deleteAssociation(const std::string& schedule, const std::string& node) {
  std::string name, nodeName;
  if (normaliseName(schedule, &name) != kCatOk ||
      Catalogue::normaliseNodeName(node, &nodeName) != kCatOk)
    return kCatInvalid;
  return catalogue.withDatabase([&](sqlite3* db) -> int {
    if (!ensureTables(db)) return kCatFailed;
    Stmt s(db, "DELETE FROM schedule_nodes WHERE schedule = ? AND node = ?");
    if (s.text(1, name).text(2, nodeName).step() != SQLITE_DONE) return kCatFailed;
    // A DELETE that matches no row still succeeds in SQLite, so only the change count shows
    // whether the association existed.
    return sqlite3_changes(db) == 1 ? kCatOk : kCatNotFound;
  });
}

int ScheduleCatalogue::findSchedule(const std::string& name, ScheduleRecord* schedule) {
  std::string stored;
  if (normaliseName(name, &stored) != kCatOk) return kCatInvalid;
  return catalogue.withDatabase([&](sqlite3* db) -> int {
    if (!ensureTables(db)) return kCatFailed;
    Stmt s(db, (std::string(kSelectColumns) + " WHERE name = ?").c_str());
    int step = s.text(1, stored).step();
    // SQLITE_DONE on the first step means that no row matched; the output record is filled only
    // when there is one.
    if (step == SQLITE_DONE) return kCatNotFound;
    if (step != SQLITE_ROW) return kCatFailed;
    readRecord(s, schedule);
    return kCatOk;
  });
}

int ScheduleCatalogue::findNodeSchedule(const std::string& node, const std::string& name,
                                        ScheduleRecord* schedule) {
  std::string stored, nodeName;
  if (normaliseName(name, &stored) != kCatOk ||
      Catalogue::normaliseNodeName(node, &nodeName) != kCatOk)
    return kCatInvalid;
  return catalogue.withDatabase([&](sqlite3* db) -> int {
    if (!ensureTables(db)) return kCatFailed;
    // The subquery makes a schedule that exists but is not associated with the node look the same
    // as one that does not exist.
    Stmt s(db, (std::string(kSelectColumns) +
                " WHERE name = ? AND name IN (SELECT schedule FROM schedule_nodes WHERE node = ?)")
                   .c_str());
    int step = s.text(1, stored).text(2, nodeName).step();
    if (step == SQLITE_DONE) return kCatNotFound;
    if (step != SQLITE_ROW) return kCatFailed;
    readRecord(s, schedule);
    return kCatOk;
  });
}

// Looks for the earliest unreported window across the node's schedules. It may lie in the future,
// as only windows already over at now are left out. The output is written only when a candidate is
// found, but a later failure can leave it filled.
int ScheduleCatalogue::pendingFor(const std::string& node, int64_t now, PendingSchedule* pending) {
  std::string nodeName;
  if (Catalogue::normaliseNodeName(node, &nodeName) != kCatOk) return kCatInvalid;
  std::vector<ScheduleRecord> schedules;
  int rc = schedulesFor(nodeName, &schedules);
  if (rc != kCatOk) return rc;
  bool found = false;
  for (const ScheduleRecord& schedule : schedules) {
    // The visitor can only answer whether to go on, so a database failure is carried out of the
    // walk in this variable.
    int failed = kCatOk;
    scheduleWindows(schedule, now, [&](const ScheduleWindow& w) {
      // This schedule's later windows cannot beat the best one so far. On equal starts the earlier
      // find is kept, which is the schedule first by name, since schedulesFor sorts them.
      if (found && w.start >= pending->window.start) return false;
      bool done = false;
      if ((failed = reported(nodeName, schedule.name, w.start, &done)) != kCatOk) return false;
      // A reported window is passed over and the walk goes on to the schedule's next one.
      if (done) return true;
      pending->schedule = schedule;
      pending->window = w;
      found = true;
      return false;
    });
    if (failed != kCatOk) return failed;
  }
  return found ? kCatOk : kCatNotFound;
}

int ScheduleCatalogue::setNodeAddress(const NodeAddress& address) {
  std::string nodeName;
  if (Catalogue::normaliseNodeName(address.node, &nodeName) != kCatOk) return kCatInvalid;
  if (address.host.size() > 64 || address.port.size() > 32) return kCatInvalid;
  // The node is the primary key, so a new address replaces the whole previous row and a node has
  // at most one.
  return writeOnce(catalogue,
                   "INSERT OR REPLACE INTO schedule_addresses (node, host, port, prompted)"
                   " VALUES (?, ?, ?, ?)",
                   [&](Stmt& s) {
                     s.text(1, nodeName).text(2, address.host).text(3, address.port);
                     s.bind(4, static_cast<int64_t>(address.prompted ? 1 : 0));
                   });
}

// Reads the whole list and compares normalised names, the form in which setNodeAddress stores
// them.
int ScheduleCatalogue::findNodeAddress(const std::string& node, NodeAddress* address) {
  std::string nodeName;
  if (Catalogue::normaliseNodeName(node, &nodeName) != kCatOk) return kCatInvalid;
  std::vector<NodeAddress> all;
  int rc = listNodeAddresses(&all);
  if (rc != kCatOk) return rc;
  for (const NodeAddress& a : all) {
    if (a.node != nodeName) continue;
    *address = a;
    return kCatOk;
  }
  return kCatNotFound;
}

int ScheduleCatalogue::listNodeAddresses(std::vector<NodeAddress>* addresses) {
  return catalogue.withDatabase([&](sqlite3* db) -> int {
    if (!ensureTables(db)) return kCatFailed;
    Stmt s(db, "SELECT node, host, port, prompted FROM schedule_addresses ORDER BY node");
    int step;
    // Rows are appended without clearing the vector, and those read before a failure stay in it.
    // The last step tells a complete list from a broken one.
    while ((step = s.step()) == SQLITE_ROW) {
      NodeAddress a;
      a.node = s.str(0);
      a.host = s.str(1);
      a.port = s.str(2);
      a.prompted = s.i64(3) != 0;
      addresses->push_back(a);
    }
    return step == SQLITE_DONE ? kCatOk : kCatFailed;
  });
}

// Appends to the vector in name order, an order pendingFor depends on when two windows start
// together.
int ScheduleCatalogue::schedulesFor(const std::string& node, std::vector<ScheduleRecord>* schedules) {
  std::string nodeName;
  if (Catalogue::normaliseNodeName(node, &nodeName) != kCatOk) return kCatInvalid;
  return catalogue.withDatabase([&](sqlite3* db) -> int {
    if (!ensureTables(db)) return kCatFailed;
    Stmt s(db, (std::string(kSelectColumns) +
                " WHERE name IN (SELECT schedule FROM schedule_nodes WHERE node = ?) ORDER BY name")
                   .c_str());
    s.text(1, nodeName);
    int step;
    while ((step = s.step()) == SQLITE_ROW) {
      schedules->emplace_back();
      readRecord(s, &schedules->back());
    }
    return step == SQLITE_DONE ? kCatOk : kCatFailed;
  });
}

// A repeated notice only moves the start time; a result already stored for the window is kept. The
// end stays 0 in a new row, so the window still counts as unreported until a result arrives.
int ScheduleCatalogue::recordStart(const std::string& node, const std::string& schedule,
                                   int64_t windowStart, int64_t now) {
  return writeOnce(catalogue,
                   "INSERT INTO schedule_runs (node, schedule, window_start, started_at, ended_at,"
                   " successful, return_code) VALUES (?, ?, ?, ?, 0, 0, 0)"
                   " ON CONFLICT (node, schedule, window_start) DO UPDATE SET"
                   " started_at = excluded.started_at",
                   [&](Stmt& s) { s.text(1, node).text(2, schedule).bind(3, windowStart).bind(4, now); });
}

// A result without an earlier start notice makes a row with start 0. If there is a row, its start
// time and refused mark are kept, and a later result overwrites an earlier one.
int ScheduleCatalogue::recordResult(const std::string& node, const std::string& schedule,
                                    int64_t windowStart, bool successful, int32_t returnCode,
                                    int64_t now) {
  return writeOnce(catalogue,
                   "INSERT INTO schedule_runs (node, schedule, window_start, started_at, ended_at,"
                   " successful, return_code) VALUES (?, ?, ?, 0, ?, ?, ?)"
                   " ON CONFLICT (node, schedule, window_start) DO UPDATE SET"
                   " ended_at = excluded.ended_at, successful = excluded.successful,"
                   " return_code = excluded.return_code",
                   [&](Stmt& s) {
                     s.text(1, node).text(2, schedule).bind(3, windowStart).bind(4, now);
                     s.bind(5, successful ? 1 : 0).bind(6, returnCode);
                   });
}

// Sets the end time although nothing ran, because a nonzero end is what reported looks for; now
// must therefore not be 0. The refused mark tells such a row from a real failure, which also has
// successful 0.
int ScheduleCatalogue::recordRefusedStart(const std::string& node, const std::string& schedule,
                                          int64_t windowStart, int64_t now) {
  return writeOnce(catalogue,
                   "INSERT INTO schedule_runs (node, schedule, window_start, started_at, ended_at,"
                   " successful, return_code, refused) VALUES (?, ?, ?, 0, ?, 0, 0, 1)"
                   " ON CONFLICT (node, schedule, window_start) DO UPDATE SET"
                   " ended_at = excluded.ended_at, refused = 1",
                   [&](Stmt& s) { s.text(1, node).text(2, schedule).bind(3, windowStart).bind(4, now); });
}

// A missing row and a row with only a start notice both give false. The names are compared as
// passed, so they must be in the stored form.
int ScheduleCatalogue::reported(const std::string& node, const std::string& schedule,
                                int64_t windowStart, bool* done) {
  return catalogue.withDatabase([&](sqlite3* db) -> int {
    if (!ensureTables(db)) return kCatFailed;
    Stmt s(db,
           "SELECT ended_at FROM schedule_runs WHERE node = ? AND schedule = ? AND window_start = ?");
    int step = s.text(1, node).text(2, schedule).bind(3, windowStart).step();
    if (step != SQLITE_ROW && step != SQLITE_DONE) return kCatFailed;
    *done = step == SQLITE_ROW && s.i64(0) != 0;
    return kCatOk;
  });
}

// Sorted by window first, so the runs of different nodes for the same window stand together. Rows
// are added to what the vector already holds.
int ScheduleCatalogue::listRuns(std::vector<ScheduleRun>* runs) {
  return catalogue.withDatabase([&](sqlite3* db) -> int {
    if (!ensureTables(db)) return kCatFailed;
    Stmt s(db,
           "SELECT node, schedule, window_start, started_at, ended_at, successful, return_code,"
           " refused FROM schedule_runs ORDER BY window_start, node, schedule");
    int step;
    while ((step = s.step()) == SQLITE_ROW) {
      ScheduleRun r;
      r.node = s.str(0);
      r.schedule = s.str(1);
      r.windowStart = s.i64(2);
      r.startedAt = s.i64(3);
      r.endedAt = s.i64(4);
      r.successful = s.i64(5) != 0;
      r.returnCode = static_cast<int32_t>(s.i64(6));
      r.refused = s.i64(7) != 0;
      runs->push_back(r);
    }
    return step == SQLITE_DONE ? kCatOk : kCatFailed;
  });
}

}  // namespace server
