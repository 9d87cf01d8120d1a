// What the two halves of the log module share: opening log files safely,
// the log lock, reporting numbered messages, and the layout helpers of a
// wrapping log.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct nfDate;

namespace messages {

enum class LogOpen {
  kRead,    // "r"
  kAppend,  // "a", created 0600
  kUpdate,  // "r+"
};

// Opens path without following a symbolic link; refuses anything but a
// regular file (EINVAL). Null with errno set on failure.
FILE* openLogStream(const char* path, LogOpen how);

// The directory part of name including its last "/" ("" without one).
void logDirectory(const char* name, char* out, size_t size);

// Where a numbered message goes.
inline constexpr int kMsgShow = 1;      // the output callback of its severity
inline constexpr int kMsgErrorLog = 2;  // the error log (warnings and worse)
inline constexpr int kMsgSysLog = 4;    // the system log
void reportMessage(int where, int msgNum, ...);

// The lines of a log that read as a date in the current DATEFORMAT: at
// least 10 characters, the first 10 parsed as a date (into date).
bool lineDate(const char* line, size_t length, nfDate* date);

// Writes the header of a wrapping log at the stream's position: false when
// a write failed.
bool writeLogHeader(FILE* stream, uint32_t nextWrite, uint32_t maxSize);
// Writes the maximum-size part of the header line (offset 25 to its line
// end) at the stream's position.
bool writeLogMaxPart(FILE* stream, uint32_t maxSize);
// The length of a header line, line end included.
size_t logHeaderLineLength();
// Reads "LOGHEADERREC <next> <max>" from a header line: the count of numbers
// read (0 when the line is no header). Numbers past 32 bits end the read.
int readLogHeader(const char* line, uint32_t* nextWrite, uint32_t* maxSize);

// The continuation and end marker, fetched from the catalogue once.
void fetchLogMarkers();

// An exclusive advisory lock on a log, held until destruction. A log that
// is replaced by rename while a process waits for its lock is locked again
// under its new identity, so that two processes never reconcile one log at
// the same time.
class LogLock {
 public:
  LogLock() = default;
  ~LogLock();
  LogLock(const LogLock&) = delete;
  LogLock& operator=(const LogLock&) = delete;

  // Locks the file at path: false with errno set when it cannot be opened
  // or locked within the time-out.
  bool acquire(const char* path);
  // Also locks the file behind descriptor fd (a temporary file about to
  // replace the log), so that the lock survives the rename.
  bool adopt(int fd);

 private:
  static constexpr int kMaxLocks = 8;
  int fds[kMaxLocks] = {};
  int count = 0;
};

}  // namespace messages
