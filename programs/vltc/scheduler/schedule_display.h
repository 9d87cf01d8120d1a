// QUERY SCHEDULE: the list of the node's schedule definitions and the texts
// of their time units, days and calendar maps.
//
// A map's bit i is byte i / 8, mask 0x80 >> (i % 8); bit 0 of every map
// means any value. Month map 2 bytes (bits 1 to 12 the months), day-of-week
// map 2 bytes (1 weekday, 2 weekend, 3 Sunday, 4 Monday, 5 to 9 Tuesday to
// Saturday), week-of-month map 1 byte (1 to 5 first to last), day-of-month
// map 8 bytes (1 to 31 the days -31 to -1 counted from the month's end, 32
// to 62 the days 1 to 31).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/core/dates.h"

class Sess_o;
struct ScheduleEntry;

// A catalogue text without inserts; empty when it cannot be read.
std::string schedMessageText(int msgNum);

// Room for any text of the helpers below.
inline constexpr size_t kSchedTextSize = 512;

// Requests the node's schedules and prints each: 0 (also with no schedule,
// message 11273), -1 after message 7422 for an invalid action code, or the
// code of the session or verb that failed.
int QuerySchedules(Sess_o* sess);
void DisplaySched(const ScheduleEntry* entry);
char* showInterval(uint32_t count, uint32_t unit, char* buffer);
char* showDayOfWeek(uint32_t day, char* buffer);
char* CsShowDate(const nfDate* date, char* buffer);
char* GetMonthsFromBitmap(const uint8_t* map, char* buffer);
char* GetDaysOfWeekFromBitmap(const uint8_t* map, char* buffer);
char* GetWeeksOfMonthFromBitmap(const uint8_t* map, char* buffer);
char* GetDaysOfMonthFromBitmap(const uint8_t* map, char* buffer);
