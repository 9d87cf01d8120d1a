#include "common/core/dates.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

#include "common/messages/display_formats.h"
#include "common/platform/big_endian.h"

void GetTimeOfDay(nfDate* date, unsigned long* microseconds) {
  timeval now{};
  gettimeofday(&now, nullptr);
  if (microseconds != nullptr) *microseconds = static_cast<unsigned long>(now.tv_usec);
  if (date == nullptr) return;
  tm local{};
  time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  SetTwo(date->year, static_cast<uint16_t>(local.tm_year + 1900));
  date->mon = static_cast<unsigned char>(local.tm_mon + 1);
  date->day = static_cast<unsigned char>(local.tm_mday);
  date->hour = static_cast<unsigned char>(local.tm_hour);
  date->min = static_cast<unsigned char>(local.tm_min);
  date->sec = static_cast<unsigned char>(local.tm_sec);
}

void dateFmt(const nfDate* date, char* dateText, char* timeText) {
  if (date == nullptr) return;
  tm fields{};
  fields.tm_year = static_cast<int>(GetTwo(date->year)) - 1900;
  fields.tm_mon = date->mon - 1;
  fields.tm_mday = date->day;
  fields.tm_hour = date->hour;
  fields.tm_min = date->min;
  fields.tm_sec = date->sec;
  fields.tm_isdst = -1;
  if (dateText != nullptr && strftime(dateText, kDateTextSize, date_fmt_str, &fields) == 0)
    dateText[0] = '\0';
  if (timeText != nullptr && strftime(timeText, kDateTextSize, time_fmt_str, &fields) == 0)
    timeText[0] = '\0';
}

char* dateNfDateToString(const nfDate* date, char* text) {
  if (text == nullptr) return text;
  char dateText[kDateTextSize] = "";
  char timeText[kDateTextSize] = "";
  dateFmt(date, dateText, timeText);
  snprintf(text, kDateTimeTextSize, "%s %s", dateText, timeText);
  return text;
}
