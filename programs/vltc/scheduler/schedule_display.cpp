/*
 * Requests the schedules of a session, receives them one at a time and prints each as a block of
 * catalogue messages. The helpers turn numeric units, days, dates and bit maps into text in a
 * buffer supplied by the caller, which they return so that the call can stand directly in a print.
 * Such a buffer must hold kSchedTextSize bytes, and its text lasts only until the next helper
 * writes to it. The schedule's style decides whether the period and the day come from single
 * values or from a bit map.
 */
#include "programs/vltc/scheduler/schedule_display.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/comm/logon.h"
#include "common/core/tracked_memory.h"
#include "common/messages/message_output.h"
#include "common/verbs/txn_verbs.h"
#include "programs/vltc/scheduler/schedule_verbs.h"
#include "programs/vltc/scheduler/scheduler_constants.h"
#include "programs/vltc/scheduler/scheduler_private.h"

namespace {

std::string text(int msgNum) { return schedMessageText(msgNum); }

// A longer text is cut to fit kSchedTextSize, terminator included.
char* store(char* buffer, const std::string& value) {
  snprintf(buffer, kSchedTextSize, "%s", value.c_str());
  return buffer;
}

// Bits count from the high end of each byte: bit 0 is 0x80 of the first byte, bit 9 is 0x40 of the
// second.
bool bitSet(const uint8_t* map, unsigned bit) {
  return (map[bit / 8] & (0x80u >> (bit % 8))) != 0;
}

// The texts of the set bits 0 to lastBit, joined by ", ".
template <typename Name>
char* bitmapText(const uint8_t* map, unsigned lastBit, Name name, char* buffer) {
  std::string out;
  for (unsigned bit = 0; bit <= lastBit; ++bit) {
    if (!bitSet(map, bit)) continue;
    if (!out.empty()) out += ", ";
    // Bit 0 has the same text in every map, the one showDayOfWeek gives for kDayAny, so the name
    // functions are only called with bits from 1 up.
    out += bit == 0 ? text(11059) : name(bit);
  }
  return store(buffer, out);
}

struct UnitTexts {
  int singular;
  int plural;
};
// Indexed directly by the unit value, so the order of the rows must follow the sched unit
// constants.
constexpr UnitTexts kUnitTexts[] = {{11063, 11065}, {11066, 11068}, {11069, 11071},
                                    {11072, 11048}, {11049, 11051}, {11052, 11031},
                                    {11032, 11034}, {11037, 11037}, {11035, 11035}};

// Builds one line from two messages once an hour is reached: 60 prints 11277 and 11281, 61 prints
// 11277 and 11279, 125 prints 11278 with 2 and 11280 with 5. Below an hour one message is enough;
// 0 takes the plural.
void showStartWindow(uint32_t minutes) {
  if (minutes >= 60) {
    uint32_t hours = minutes / 60, rest = minutes % 60;
    if (hours == 1)
      nlprintf(11277);
    else
      nlprintf(11278, static_cast<int>(hours));
    if (rest == 0)
      nlprintf(11281);
    else if (rest == 1)
      nlprintf(11279);
    else
      nlprintf(11280, static_cast<int>(rest));
  } else if (minutes == 1) {
    nlprintf(11260);
  } else {
    nlprintf(11261, static_cast<int>(minutes));
  }
}

}  // namespace

// The message is copied before its buffer is released. If the message cannot be had, the result is
// an empty string.
std::string schedMessageText(int msgNum) {
  char* t = nullptr;
  std::string out;
  if (nlMessage(t, msgNum) != nullptr) {
    out = t;
    vltFree(t, __FILE__, __LINE__);
  }
  return out;
}

char* showInterval(uint32_t count, uint32_t unit, char* buffer) {
  if (unit == sched::kUnitIndefinite || unit == sched::kUnitOneTime)
    return store(buffer, text(kUnitTexts[unit].singular));
  // Has to come before the table is indexed below, as a larger unit would read past its end.
  if (unit > sched::kUnitOneTime) return store(buffer, text(11039) + std::to_string(unit) + ")");
  bool one = count == 1;
  std::string out = std::to_string(count) + " " +
                    text(one ? kUnitTexts[unit].singular : kUnitTexts[unit].plural);
  // The singular names of days to years are a letter shorter than their
  // plurals; the second blank keeps the columns.
  out += one && unit >= sched::kUnitDays ? "  " : " ";
  return store(buffer, out);
}

char* showDayOfWeek(uint32_t day, char* buffer) {
  // Stays in place for any day value that none of the cases below recognises.
  int msgNum = 11062;
  if (day == 0)
    msgNum = 11058;
  else if (day == 1)
    msgNum = 11023;
  else if (day >= 2 && day <= sched::kDaySaturday)
    msgNum = 11053 + static_cast<int>(day) - 2;
  else if (day == sched::kDayAny)
    msgNum = 11059;
  else if (day == sched::kDayWeekday)
    msgNum = 11060;
  else if (day == sched::kDayWeekend)
    msgNum = 11061;
  return store(buffer, text(msgNum));
}

char* CsShowDate(const nfDate* date, char* buffer) {
  // The year is stored high byte first: 7 and 234 make 7 * 256 + 234 = 2026. Both 0 and 65535 mean
  // that there is no date to show.
  unsigned year = (static_cast<unsigned>(date->year[0]) << 8) | date->year[1];
  if (year == 0 || year >= 65535) return store(buffer, text(11040));
  snprintf(buffer, kSchedTextSize, "%02d/%02d/%4d %02d:%02d", date->mon, date->day,
           static_cast<int>(year), date->hour, date->min);
  return buffer;
}

char* GetMonthsFromBitmap(const uint8_t* map, char* buffer) {
  return bitmapText(map, 12, [](unsigned bit) {
    // The month texts lie in two ranges: bits 1 to 8 give 11222 to 11229, bits 9 to 12 give 11351
    // to 11354.
    return text(bit <= 8 ? 11222 + static_cast<int>(bit) - 1 : 11351 + static_cast<int>(bit) - 9);
  }, buffer);
}

char* GetDaysOfWeekFromBitmap(const uint8_t* map, char* buffer) {
  // Indexed by bit, in another order than showDayOfWeek's values: its day 0 is bit 3 here and its
  // day 1 is bit 4.
  static const int kDays[] = {11059, 11060, 11061, 11058, 11023,
                              11053, 11054, 11055, 11056, 11057};
  return bitmapText(map, 9, [](unsigned bit) { return text(kDays[bit]); }, buffer);
}

char* GetWeeksOfMonthFromBitmap(const uint8_t* map, char* buffer) {
  return bitmapText(map, 5, [](unsigned bit) { return text(11590 + static_cast<int>(bit) - 1); },
                    buffer);
}

char* GetDaysOfMonthFromBitmap(const uint8_t* map, char* buffer) {
  return bitmapText(map, 62, [](unsigned bit) {
    // Bits 1 to 31 are the negative days -31 to -1 and bits 32 to 62 the days 1 to 31, so bit 31
    // gives -1 and bit 32 gives 1, with no day 0.
    int day = bit <= 31 ? static_cast<int>(bit) - 32 : static_cast<int>(bit) - 31;
    return std::to_string(day);
  }, buffer);
}

void DisplaySched(const ScheduleEntry* e) {
  // One buffer serves all the fields, so each text must be printed before the next one is made,
  // and a single print can use only one of them.
  char buffer[kSchedTextSize];
  nlprintf(11254, e->schedName);
  nlprintf(11255, e->description);
  std::string style = text(e->schedStyle != 0 ? 11600 : 11599);
  nlprintf(11598, style.c_str());
  nlprintf(11256, e->actionName);
  nlprintf(11257, e->options);
  nlprintf(11258, e->objects);
  nlprintf(11259, static_cast<int>(e->priority));
  showStartWindow(e->startAttempt);
  nlprintf(11262, showInterval(e->duration, e->durUnits, buffer));
  if (e->schedStyle != 0) {
    // With this style the period line is still printed, but empty, so both styles show the same
    // lines.
    nlprintf(11263, "");
    nlprintf(11264, GetDaysOfWeekFromBitmap(e->dayOfWeekMap, buffer));
  } else {
    nlprintf(11263, showInterval(e->period, e->perUnits, buffer));
    nlprintf(11264, showDayOfWeek(e->dayOfWeek, buffer));
  }
  nlprintf(11597, GetMonthsFromBitmap(e->monthMap, buffer));
  nlprintf(11596, GetDaysOfMonthFromBitmap(e->dayOfMonthMap, buffer));
  nlprintf(11595, GetWeeksOfMonthFromBitmap(e->weekOfMonthMap, buffer));
  nlprintf(11265, CsShowDate(&e->expireDate, buffer));
}

int QuerySchedules(Sess_o* sess) {
  if (sess == nullptr) return -1;
  int rc = CheckSession(sess, static_cast<sessLoadPolicy_t>(0));
  if (rc == 0) rc = cuBeginTxn(sess);
  if (rc == 0) rc = cuRequestScheds(sess);
  // The end of the list may already be the answer to the request; that counts as success and
  // nothing is printed.
  if (rc == kSchedRcListEnd) return 0;
  if (rc != 0) return rc;
  ScheduleEntry entry;
  int shown = 0;
  while ((rc = cuReceiveScheds(sess, &entry)) == 0) {
    // An entry without a name is passed over and not counted, so a list made up of such entries
    // still ends with message 11273.
    if (entry.schedName[0] == '\0') continue;
    DisplaySched(&entry);
    ++shown;
  }
  if (rc == kSchedRcListEnd) {
    if (shown == 0) nlprintf(11273);
    return 0;
  }
  // The message names the schedule from the entry of the failed receive, so the entry must not be
  // cleared before this point.
  if (rc == kSchedRcBadAction) {
    nlprintf(7422, static_cast<int>(entry.actionCode), entry.schedName);
    return -1;
  }
  return rc;
}
