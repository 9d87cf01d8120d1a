// The timer file between the acceptor daemon and the scheduler: its two
// text forms, their readers, and the file access both programs use.
//
// Daemon form (written by the daemon before it starts the scheduler), one
// line without a line end:
//   ["EXECUTE" ' '] "PROMPTED" ' ' port ' ' address
// The scheduler reads at most 9 characters for its first token (EXECUTE,
// compared after upper-casing) and, in prompted mode, up to 3584 characters
// for the port (at most 32 characters) and the address (at most 64), where a
// leading EXECUTE must be exact.
//
// Scheduler form (written by the scheduler before it stops), seven lines,
// each ended by '\n':
//   1 "VALID"
//   2 prompted: "PROMPTED" ' '; polling: the sleep minutes in decimal; then,
//     when the schedule runs at the next start, ' ' "EXECUTE"
//   3 schedule name  4 action  5 objects  6 options
//   7 start time "%H:%M:%S", ' ', start date in the client's date format
// Lines 3 to 7 are empty when no schedule is pending. The daemon reads lines
// of at most 1023 characters, takes the tokens of lines 1 and 2 and lines 3
// to 7 whole (without their line feed); a sleep of 0 minutes counts as 1.
//
// The file is read only when it is a regular file reached without a
// symbolic link, and replaced by writing a new file (O_EXCL, mode 0600)
// beside it and renaming that over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace timerfile {

inline constexpr size_t kLineMax = 1023;
inline constexpr size_t kFirstTokenRead = 9;
inline constexpr size_t kSocketLineRead = 3584;
inline constexpr size_t kPortMax = 32;
inline constexpr size_t kAddressMax = 64;

// ---- Daemon form ----

std::string daemonLine(bool execute, const std::string& port, const std::string& address);
// The first blank-separated token, upper-cased, is "EXECUTE".
bool firstTokenIsExecute(const std::string& line);
// After an optional exact "EXECUTE": "PROMPTED", the port, the address.
// False when PROMPTED is missing, the port is missing or longer than 32
// characters, or the address is longer than 64 (an absent address is
// empty). port and address are left unchanged on failure.
bool parseSocketDetails(const std::string& line, std::string* port, std::string* address);

// ---- Scheduler form ----

struct SchedulerAnswer {
  bool prompted = false;
  uint32_t sleepMinutes = 0;  // polling only
  bool execute = false;
  std::string name, action, objects, options;
  std::string start;  // "%H:%M:%S date", empty with no pending schedule
};

std::string schedulerText(const SchedulerAnswer& answer);

// What the daemon keeps of the scheduler form, in the widths of its record.
struct DaemonView {
  bool prompted = false;
  int32_t sleepMinutes = 1;
  bool execute = false;
  std::string name, action, objects, options, start;
};
inline constexpr size_t kViewNameMax = 30;
inline constexpr size_t kViewActionMax = 13;
inline constexpr size_t kViewFieldMax = 511;
inline constexpr size_t kViewStartMax = 30;

// The daemon's reader: false when line 1 is not "VALID" or line 2 is
// missing or neither PROMPTED nor a decimal number. A missing line 3 to 7
// leaves its field as it was.
bool parseSchedulerText(const std::string& text, DaemonView* view);

// ---- File access ----

// The first line of a regular file (without its line feed), at most limit
// characters: 0, or an errno value (ELOOP for a link, EINVAL for a file of
// another kind, EIO for an empty file).
int readFirstLine(const char* path, size_t limit, std::string* line);
// The whole regular file, at most limit bytes: 0 or an errno value.
int readWhole(const char* path, size_t limit, std::string* text);
// Writes text into a new file beside path and renames it over path: 0, or
// an errno value (path left as it was). A path that is a link or not a
// regular file is refused (ELOOP, EINVAL).
int replaceFile(const char* path, const std::string& text);

}  // namespace timerfile
