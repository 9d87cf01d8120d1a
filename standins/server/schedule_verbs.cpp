#include "standins/server/schedule_verbs.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/core/dstring.h"
#include "common/platform/big_endian.h"
#include "common/verbs/verb_framing.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_session.h"
#include "programs/vltc/scheduler/scheduler_constants.h"
#include "standins/server/catalogue.h"
#include "standins/server/schedule_catalogue.h"
#include "standins/server/serve_constants.h"
#include "standins/server/server_log.h"
#include "standins/server/server_settings.h"
#include "standins/server/verb_fields.h"

namespace server {

namespace {

constexpr uint32_t kVbConfirmResp = 0x0A;
constexpr uint32_t kVbCSQryPendResp = 0x21;
constexpr uint32_t kFixedPendResp = 49;
constexpr uint32_t kFixedStartOp = 19;
constexpr uint32_t kFixedResults = 25;
constexpr uint32_t kFixedConfirmResp = 5;
constexpr uint32_t kVbCSQrySchedResp = 0x25;
constexpr uint32_t kVbCSQrySchedRespEnh = 0xA7;
constexpr uint32_t kFixedSchedResp = 61;
constexpr uint32_t kFixedSchedRespEnh = 95;
constexpr uint32_t kFixedQrySchedules = 8;
constexpr int kRcProtocol = 136;
constexpr uint8_t kAscii = 21;

// An answer built in the session's buffer: the fixed part, then the data area.
struct AnswerVerb {
  uint8_t* verb;
  uint32_t fixed;
  uint32_t data = 0;
  void ref(uint32_t offset, const std::string& text) {
    SetTwo(verb + offset, static_cast<uint16_t>(data));
    SetTwo(verb + offset + 2, static_cast<uint16_t>(text.size()));
    memcpy(verb + fixed + data, text.data(), text.size());
    data += static_cast<uint32_t>(text.size());
  }
};

uint32_t minutesUp(int64_t seconds) { return seconds <= 0 ? 0 : static_cast<uint32_t>((seconds + 59) / 60); }

uint32_t minutesDown(int64_t seconds) { return seconds <= 0 ? 0 : static_cast<uint32_t>(seconds / 60); }

int sendAnswer(ScheduleVerbHooks& hooks, uint8_t* verb, uint32_t type, uint32_t length) {
  verbs::setVerbHeader(verb, type, length);
  int rc = hooks.sess->sessSendVerb(verb);
  hooks.answered();
  return rc;
}

int confirm(ScheduleVerbHooks& hooks, bool yes) {
  uint8_t* verb = hooks.answerBuffer();
  if (verb == nullptr) return vserver::kVsRcSessionError;
  memset(verb, 0, kFixedConfirmResp);
  verb[4] = yes ? 1 : 0;
  return sendAnswer(hooks, verb, kVbConfirmResp, kFixedConfirmResp);
}

int16_t settingOr(int32_t value) { return value < 0 ? -1 : static_cast<int16_t>(value); }

int doQryPending(ScheduleVerbHooks& hooks) {
  uint8_t* request = hooks.current();
  DString node, hl, ll;
  uint32_t addressType = 0;
  int with = 0;
  int rc = hooks.cu->vscuGetCSQryPending(hooks.sess, kAscii, request, &node, &addressType, &hl, &ll,
                                         &with);
  if (rc != 0) {
    hooks.log->write("session %u: unreadable CSQryPending", hooks.number);
    return rc;
  }
  ScheduleCatalogue schedules(*hooks.catalogue);
  NodeAddress address;
  address.node = hooks.node;
  if (addressType == 1) {
    std::string host(hl.getAsString() != nullptr ? hl.getAsString() : "");
    std::string port(ll.getAsString() != nullptr ? ll.getAsString() : "");
    address.host = host.empty() ? hooks.peerAddress : host;
    address.port = port;
    address.prompted = true;
    int kept = schedules.setNodeAddress(address);
    hooks.log->write("session %u: %s listens for prompts at %s port %s: %s", hooks.number,
                     hooks.node.c_str(), address.host.c_str(), port.c_str(), catRcText(kept));
  } else if (schedules.findNodeAddress(hooks.node, &address) == kCatOk && address.prompted) {
    address.prompted = false;
    schedules.setNodeAddress(address);
  }
  int64_t now = hooks.catalogue->currentTime();
  PendingSchedule pending;
  int found = schedules.pendingFor(hooks.node, now, &pending);
  if (found != kCatOk && found != kCatNotFound)
    hooks.log->write("session %u: the schedules cannot be read (%s)", hooks.number, catRcText(found));
  const ScheduleSettings& s = hooks.settings->schedule;
  uint8_t* verb = hooks.answerBuffer();
  if (verb == nullptr) return vserver::kVsRcSessionError;
  memset(verb, 0, kFixedPendResp);
  AnswerVerb answer{verb, kFixedPendResp};
  answer.ref(4, hooks.node);
  if (found == kCatOk) {
    answer.ref(8, pending.schedule.name);
    nfDate token = scheduleToken(pending.window.start);
    memcpy(verb + 12, &token, sizeof token);
    SetFour(verb + 19, minutesUp(pending.window.start - now));
    SetFour(verb + 23, minutesDown(pending.window.end - now));
    SetFour(verb + 27, pending.schedule.action);
    answer.ref(31, pending.schedule.options);
    answer.ref(35, pending.schedule.objects);
    hooks.log->write("session %u: schedule %s offered to %s", hooks.number,
                     pending.schedule.name.c_str(), hooks.node.c_str());
  }
  SetTwo(verb + 39, static_cast<uint16_t>(settingOr(s.retries)));
  SetTwo(verb + 41, static_cast<uint16_t>(settingOr(s.retryPeriod)));
  SetTwo(verb + 43, static_cast<uint16_t>(settingOr(s.queryPeriod)));
  uint32_t mode = addressType == 1 ? sched::kModePrompted : sched::kModePolling;
  SetFour(verb + 45, s.modeAnswer >= 0 ? static_cast<uint32_t>(s.modeAnswer) : mode);
  return sendAnswer(hooks, verb, kVbCSQryPendResp, kFixedPendResp + answer.data);
}

// The schedule name and window start of a CSStartOp or CSResults.
bool readNamedVerb(ScheduleVerbHooks& hooks, uint32_t code, uint32_t fixed, std::string* name,
                   int64_t* windowStart, uint8_t* fields) {
  uint8_t* verb = hooks.current();
  verbs::VerbView view;
  if (!verb_fields::viewOf(verb, verbs::verbLength(verb), code, fixed, &view) ||
      !verb_fields::textAt(view, 8, kFieldName, 30, name)) {
    hooks.log->write("session %u: unreadable schedule verb 0x%X", hooks.number, code);
    return false;
  }
  nfDate token;
  memcpy(&token, verb + 12, sizeof token);
  *windowStart = scheduleTokenTime(token);
  memcpy(fields, verb, fixed);
  return true;
}

int doStartOp(ScheduleVerbHooks& hooks) {
  std::string name;
  int64_t windowStart = 0;
  uint8_t fields[kFixedStartOp];
  if (!readNamedVerb(hooks, kVbCSStartOp, kFixedStartOp, &name, &windowStart, fields))
    return kRcProtocol;
  ScheduleCatalogue schedules(*hooks.catalogue);
  int64_t now = hooks.catalogue->currentTime();
  ScheduleRecord schedule;
  ScheduleWindow window;
  bool done = true;
  bool open = schedules.findNodeSchedule(hooks.node, name, &schedule) == kCatOk &&
              openWindowAt(schedule, windowStart, now, &window) &&
              schedules.reported(hooks.node, schedule.name, windowStart, &done) == kCatOk && !done;
  bool yes = open && !hooks.settings->schedule.refuseStartOp;
  if (yes && schedules.recordStart(hooks.node, schedule.name, windowStart, now) != kCatOk) yes = false;
  if (open && !yes) schedules.recordRefusedStart(hooks.node, schedule.name, windowStart, now);
  hooks.log->write("session %u: schedule %s of %s starts: %s", hooks.number, name.c_str(),
                   hooks.node.c_str(), yes ? "confirmed" : "refused");
  return confirm(hooks, yes);
}

int doResults(ScheduleVerbHooks& hooks) {
  std::string name;
  int64_t windowStart = 0;
  uint8_t fields[kFixedResults];
  if (!readNamedVerb(hooks, kVbCSResults, kFixedResults, &name, &windowStart, fields))
    return kRcProtocol;
  bool successful = GetTwo(fields + 19) != 0;
  int32_t returnCode = static_cast<int32_t>(GetFour(fields + 21));
  ScheduleCatalogue schedules(*hooks.catalogue);
  ScheduleRecord schedule;
  bool kept = schedules.findNodeSchedule(hooks.node, name, &schedule) == kCatOk &&
              schedules.recordResult(hooks.node, schedule.name, windowStart, successful, returnCode,
                                     hooks.catalogue->currentTime()) == kCatOk;
  hooks.log->write("session %u: schedule %s of %s ended (successful %d, code %d): %s", hooks.number,
                   name.c_str(), hooks.node.c_str(), successful ? 1 : 0, returnCode,
                   kept ? "kept" : "refused");
  return confirm(hooks, kept);
}

// The start window's length in minutes, for the units of a fixed length.
uint32_t windowMinutes(const ScheduleRecord& r) {
  static const uint32_t kSeconds[] = {1, 60, 3600, 86400, 604800};
  if (r.durUnits >= sizeof kSeconds / sizeof kSeconds[0]) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(r.duration) * kSeconds[r.durUnits] / 60);
}

// A map of the record, at its field's width.
std::string mapBytes(const std::string& map, size_t width) {
  std::string out = map.substr(0, width);
  out.resize(width, '\0');
  return out;
}

int doQrySchedules(ScheduleVerbHooks& hooks) {
  uint8_t* request = hooks.current();
  verbs::VerbView view;
  if (!verb_fields::viewOf(request, verbs::verbLength(request), kVbCSQrySchedules, kFixedQrySchedules,
                           &view)) {
    hooks.log->write("session %u: unreadable CSQrySchedules", hooks.number);
    return kRcProtocol;
  }
  ScheduleCatalogue schedules(*hooks.catalogue);
  std::vector<ScheduleRecord> records;
  int found = schedules.schedulesFor(hooks.node, &records);
  if (found != kCatOk) records.clear();
  for (const ScheduleRecord& r : records) {
    uint8_t* verb = hooks.answerBuffer();
    if (verb == nullptr) return vserver::kVsRcSessionError;
    bool enhanced = r.style != 0;
    uint32_t fixed = enhanced ? kFixedSchedRespEnh : kFixedSchedResp;
    memset(verb, 0, fixed);
    AnswerVerb answer{verb, fixed};
    answer.ref(4, hooks.node);
    answer.ref(8, r.name);
    answer.ref(12, r.description);
    SetFour(verb + 16, windowMinutes(r));
    SetFour(verb + 20, r.action);
    answer.ref(24, r.options);
    answer.ref(28, r.objects);
    SetTwo(verb + 32, r.priority);
    SetFour(verb + 34, r.duration);
    SetFour(verb + 38, r.durUnits);
    nfDate expiry{};
    if (r.expireAt != 0) expiry = scheduleToken(r.expireAt);
    if (enhanced) {
      memcpy(verb + 42, &expiry, sizeof expiry);
      SetTwo(verb + 49, r.style);
      SetFour(verb + 51, r.period);
      SetFour(verb + 55, r.perUnits);
      SetFour(verb + 59, r.dayOfWeek);
      answer.ref(63, mapBytes(r.monthMap, 2));
      answer.ref(67, mapBytes(r.dayOfMonthMap, 8));
      answer.ref(71, mapBytes(r.weekOfMonthMap, 1));
      answer.ref(75, mapBytes(r.dayOfWeekMap, 2));
    } else {
      SetFour(verb + 42, r.period);
      SetFour(verb + 46, r.perUnits);
      SetFour(verb + 50, r.dayOfWeek);
      memcpy(verb + 54, &expiry, sizeof expiry);
    }
    int rc = sendAnswer(hooks, verb, enhanced ? kVbCSQrySchedRespEnh : kVbCSQrySchedResp,
                        fixed + answer.data);
    if (rc != 0) return rc;
  }
  hooks.log->write("session %u: %zu schedule(s) of %s listed", hooks.number, records.size(),
                   hooks.node.c_str());
  return hooks.endList(records.empty() ? kAbortNoMatch : 0);
}

// ---- The one-shot commands ----

bool parseUnsigned(const std::string& text, uint64_t limit, uint64_t* value) {
  if (text.empty() || text.size() > 12) return false;
  for (char c : text)
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  *value = strtoull(text.c_str(), nullptr, 10);
  return *value <= limit;
}

// "+N" seconds from now, "YYYY-MM-DD HH:MM:SS" or "YYYY-MM-DD" local time.
bool parseTime(const std::string& text, int64_t now, int64_t* at) {
  uint64_t n = 0;
  if (!text.empty() && text[0] == '+') {
    if (!parseUnsigned(text.substr(1), 100LL * 366 * 86400, &n)) return false;
    *at = now + static_cast<int64_t>(n);
    return true;
  }
  struct tm fields {};
  const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &fields);
  if (end == nullptr || *end != '\0') {
    fields = {};
    end = strptime(text.c_str(), "%Y-%m-%d", &fields);
    if (end == nullptr || *end != '\0') return false;
  }
  fields.tm_isdst = -1;
  *at = static_cast<int64_t>(mktime(&fields));
  return true;
}

bool parseAction(const std::string& text, uint32_t* action) {
  uint64_t n = 0;
  if (parseUnsigned(text, sched::kActionCount - 1, &n)) {
    *action = static_cast<uint32_t>(n);
    return true;
  }
  for (uint32_t i = 0; i < sched::kActionCount; ++i) {
    if (strcasecmp(text.c_str(), sched::kActionNames[i]) == 0) {
      *action = i;
      return true;
    }
  }
  return false;
}

bool parseNamed(const std::string& text, const std::vector<std::pair<const char*, uint32_t>>& names,
                uint64_t numberLimit, uint32_t* value) {
  uint64_t n = 0;
  if (parseUnsigned(text, numberLimit, &n)) {
    *value = static_cast<uint32_t>(n);
    return true;
  }
  for (const auto& [name, code] : names) {
    if (strcasecmp(text.c_str(), name) == 0) {
      *value = code;
      return true;
    }
  }
  return false;
}

const std::vector<std::pair<const char*, uint32_t>> kUnits = {
    {"seconds", sched::kUnitSeconds}, {"minutes", sched::kUnitMinutes},
    {"hours", sched::kUnitHours},     {"days", sched::kUnitDays},
    {"weeks", sched::kUnitWeeks},     {"months", sched::kUnitMonths},
    {"years", sched::kUnitYears},     {"indefinite", sched::kUnitIndefinite},
    {"onetime", sched::kUnitOneTime}};
const std::vector<std::pair<const char*, uint32_t>> kDays = {
    {"sunday", 0},   {"monday", 1}, {"tuesday", 2},  {"wednesday", 3},
    {"thursday", 4}, {"friday", 5}, {"saturday", 6}, {"any", sched::kDayAny},
    {"weekday", sched::kDayWeekday}, {"weekend", sched::kDayWeekend}};

bool validDay(uint32_t day) {
  return day <= sched::kDaySaturday || day == sched::kDayAny || day == sched::kDayWeekday ||
         day == sched::kDayWeekend;
}

// A map in hexadecimal digits, at most width bytes.
bool parseMap(const std::string& text, size_t width, std::string* map) {
  if (text.size() % 2 != 0 || text.size() / 2 > width) return false;
  map->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    char pair[3] = {text[i], text[i + 1], '\0'};
    if (!isxdigit(static_cast<unsigned char>(pair[0])) || !isxdigit(static_cast<unsigned char>(pair[1])))
      return false;
    map->push_back(static_cast<char>(strtoul(pair, nullptr, 16)));
  }
  map->resize(width, '\0');
  return true;
}

bool applyField(const std::string& key, const std::string& value, int64_t now, ScheduleRecord* r,
                std::string* why) {
  uint64_t n = 0;
  bool ok = true;
  if (key == "ACTION") {
    ok = parseAction(value, &r->action);
  } else if (key == "OPTIONS") {
    r->options = value;
  } else if (key == "OBJECTS") {
    r->objects = value;
  } else if (key == "DESCRIPTION") {
    r->description = value;
  } else if (key == "PRIORITY") {
    ok = parseUnsigned(value, 10, &n);
    r->priority = static_cast<uint16_t>(n);
  } else if (key == "START") {
    ok = parseTime(value, now, &r->startAt);
  } else if (key == "EXPIRATION") {
    ok = parseTime(value, now, &r->expireAt);
  } else if (key == "DURATION" || key == "PERIOD") {
    ok = parseUnsigned(value, 9999, &n) && (n > 0 || key == "PERIOD");
    (key == "DURATION" ? r->duration : r->period) = static_cast<uint32_t>(n);
  } else if (key == "DURUNITS" || key == "PERUNITS") {
    ok = parseNamed(value, kUnits, sched::kUnitOneTime, key == "DURUNITS" ? &r->durUnits : &r->perUnits);
  } else if (key == "DAYOFWEEK") {
    ok = parseNamed(value, kDays, sched::kDayWeekend, &r->dayOfWeek) && validDay(r->dayOfWeek);
  } else if (key == "STYLE") {
    ok = strcasecmp(value.c_str(), "classic") == 0 || strcasecmp(value.c_str(), "enhanced") == 0;
    r->style = strcasecmp(value.c_str(), "enhanced") == 0 ? 1 : 0;
  } else if (key == "MONTHMAP") {
    ok = parseMap(value, 2, &r->monthMap);
  } else if (key == "DAYOFMONTHMAP") {
    ok = parseMap(value, 8, &r->dayOfMonthMap);
  } else if (key == "WEEKOFMONTHMAP") {
    ok = parseMap(value, 1, &r->weekOfMonthMap);
  } else if (key == "DAYOFWEEKMAP") {
    ok = parseMap(value, 2, &r->dayOfWeekMap);
  } else {
    *why = "unknown field " + key;
    return false;
  }
  if (!ok) *why = "bad value '" + value + "' for " + key;
  return ok;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

nfDate scheduleToken(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm fields;
  localtime_r(&t, &fields);
  nfDate date{};
  uint16_t year = static_cast<uint16_t>(fields.tm_year + 1900);
  date.year[0] = static_cast<unsigned char>(year >> 8);
  date.year[1] = static_cast<unsigned char>(year);
  date.mon = static_cast<unsigned char>(fields.tm_mon + 1);
  date.day = static_cast<unsigned char>(fields.tm_mday);
  date.hour = static_cast<unsigned char>(fields.tm_hour);
  date.min = static_cast<unsigned char>(fields.tm_min);
  date.sec = static_cast<unsigned char>(fields.tm_sec);
  return date;
}

int64_t scheduleTokenTime(const nfDate& token) {
  struct tm fields {};
  fields.tm_year = ((token.year[0] << 8) | token.year[1]) - 1900;
  fields.tm_mon = token.mon - 1;
  fields.tm_mday = token.day;
  fields.tm_hour = token.hour;
  fields.tm_min = token.min;
  fields.tm_sec = token.sec;
  fields.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&fields));
}

int serveScheduleVerb(uint32_t code, ScheduleVerbHooks& hooks) {
  switch (code) {
    case kVbCSQryPending: return doQryPending(hooks);
    case kVbCSStartOp: return doStartOp(hooks);
    case kVbCSResults: return doResults(hooks);
    case kVbCSQrySchedules: return doQrySchedules(hooks);
    default: return kRcProtocol;
  }
}

bool isScheduleCommand(const std::string& command) {
  return command == "define-schedule" || command == "delete-schedule" ||
         command == "define-association" || command == "delete-association" ||
         command == "set-node-address";
}

std::string schedPingVerb(const std::string& node) {
  std::string verb(8, '\0');
  uint32_t length = 8 + static_cast<uint32_t>(node.size());
  verb[0] = static_cast<char>(length >> 8);
  verb[1] = static_cast<char>(length);
  verb[2] = static_cast<char>(kVbCSSchedPing);
  verb[3] = static_cast<char>(0xA5);
  verb[6] = static_cast<char>(node.size() >> 8);
  verb[7] = static_cast<char>(node.size());
  return verb + node;
}

int runScheduleCommand(const std::string& command, const std::vector<std::string>& names,
                       Catalogue& catalogue, int64_t now, bool* usage, std::string* detail) {
  *usage = false;
  ScheduleCatalogue schedules(catalogue);
  auto usageError = [&](const std::string& why) {
    *usage = true;
    *detail = why;
    return kCatInvalid;
  };
  if (command == "set-node-address") {
    uint64_t port = 0;
    if (names.size() != 3 || names[1].empty() || names[1].size() > 64 ||
        !parseUnsigned(names[2], 65535, &port) || port == 0)
      return usageError("set-node-address takes a node, a host (64 characters at most) and a port");
    NodeAddress address;
    address.node = upper(names[0]);
    address.host = names[1];
    address.port = std::to_string(port);
    address.prompted = true;
    *detail = "The node " + address.node + " is prompted at " + address.host + " port " +
              address.port + ".";
    return schedules.setNodeAddress(address);
  }
  if (names.empty()) return usageError(command + " needs a schedule name");
  std::string name = upper(names[0]);
  if (command == "define-schedule") {
    ScheduleRecord record;
    record.name = name;
    record.startAt = now;
    for (size_t i = 1; i < names.size(); ++i) {
      size_t equals = names[i].find('=');
      if (equals == std::string::npos || equals == 0)
        return usageError("'" + names[i] + "' is not KEY=VALUE");
      std::string why;
      if (!applyField(upper(names[i].substr(0, equals)), names[i].substr(equals + 1), now, &record, &why))
        return usageError(why);
    }
    *detail = "The schedule " + name + " is defined.";
    return schedules.defineSchedule(record);
  }
  if (command == "delete-schedule") {
    if (names.size() != 1) return usageError("delete-schedule takes one schedule name");
    *detail = "The schedule " + name + " is deleted.";
    return schedules.deleteSchedule(name);
  }
  if (names.size() < 2) return usageError(command + " takes a schedule name and node names");
  for (size_t i = 1; i < names.size(); ++i) {
    int rc = command == "define-association" ? schedules.defineAssociation(name, names[i])
                                             : schedules.deleteAssociation(name, names[i]);
    if (rc != kCatOk) return rc;
  }
  *detail = std::string("The schedule ") + name +
            (command == "define-association" ? " is associated with " : " is no longer associated with ") +
            std::to_string(names.size() - 1) + " node(s).";
  return kCatOk;
}

int scheduleRunLines(Catalogue& catalogue, std::vector<std::string>* lines) {
  ScheduleCatalogue schedules(catalogue);
  std::vector<ScheduleRun> runs;
  int rc = schedules.listRuns(&runs);
  if (rc != kCatOk) return rc;
  for (const ScheduleRun& r : runs) {
    char line[256];
    if (r.refused) {
      snprintf(line, sizeof line, "schedule-start-refused node=%s schedule=%s window=%lld at=%lld",
               r.node.c_str(), r.schedule.c_str(), static_cast<long long>(r.windowStart),
               static_cast<long long>(r.endedAt));
      lines->push_back(line);
      continue;
    }
    if (r.startedAt != 0) {
      snprintf(line, sizeof line, "schedule-start node=%s schedule=%s window=%lld at=%lld",
               r.node.c_str(), r.schedule.c_str(), static_cast<long long>(r.windowStart),
               static_cast<long long>(r.startedAt));
      lines->push_back(line);
    }
    if (r.endedAt != 0) {
      snprintf(line, sizeof line,
               "schedule-result node=%s schedule=%s window=%lld at=%lld successful=%d rc=%d",
               r.node.c_str(), r.schedule.c_str(), static_cast<long long>(r.windowStart),
               static_cast<long long>(r.endedAt), r.successful ? 1 : 0, r.returnCode);
      lines->push_back(line);
    }
  }
  return kCatOk;
}

}  // namespace server
