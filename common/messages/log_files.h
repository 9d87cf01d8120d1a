// The client's text logs: the error log ("vlterror.log"; "wqierror.log" in
// the API library), the schedule log ("vltsched.log"), the audit log
// ("vltaudit.log") and the web-client log ("vltwebcl.log").
//
// Entry lines read "<date> <time> <text>" in the DATEFORMAT and TIMEFORMAT of
// the process (dateFmt). A log is kept from growing without bound in one of
// two ways: it wraps at a maximum size, or it is pruned at open time of
// entries older than a number of days (the removed entries optionally
// appended to a save file beside it).
//
// A wrapping log, offsets from the start of the file:
//   0    13  "LOGHEADERREC "
//   13   12  next write offset, decimal, left-aligned, blank-padded
//   25   10  maximum size in bytes, decimal, left-aligned, blank-padded
//   35       kLogHeaderTail, then BUILDDATE, then a line end
//   next  1  an empty line (the first entry after a wrap overwrites it)
//   data     entries up to the maximum size; the newest entry is followed by
//            the end marker (message 11143) and a line end, at the next
//            write offset.
// When the next entry would not fit, the continuation marker (message 11144)
// is written at the next write offset and the rest of the file up to the
// maximum is filled (one line end when one byte is left, else blanks, "*" and
// a line end), so that a wrapped log is exactly as long as its maximum; the
// entry then goes to the offset just after the header line.
//
// Logs are opened without following a symbolic link and must be regular
// files; new logs, save files and temporary files are created with mode 0600.
// Converting, shrinking and pruning happen only at open time, under an
// advisory lock (flock) on the log, and always through a new temporary file
// beside the log that replaces it by rename once it is complete.
//
// The writers hold the recursive message mutex nls_mutex from the wrap check
// to the next-write update, so entries of different threads never
// interleave; for a wrapping log they hold an exclusive flock on it for that
// time as well (waited for at most ten seconds), so entries of processes
// writing one log never interleave or overwrite each other across a wrap; an
// entry of a log that does not wrap goes to the file in one write call, so
// entries of processes appending to one log stay whole too.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cwchar>

class DSharedBuffer;

inline constexpr int kLogNameMax = 1024;  // longest log path accepted
inline constexpr int kLogNameSize = 1028;
// Room for the name of a temporary file beside a log.
inline constexpr int kLogTempNameSize = kLogNameSize + 32;
// Retention days that keep every entry.
inline constexpr uint32_t kLogKeepAll = 10000;
inline constexpr int kLogMarkerSize = 128;

inline constexpr const char* kLogHeaderEyeCatcher = "LOGHEADERREC ";
inline constexpr const char* kLogHeaderTail = " ZNX Morvane Depot 6.1.5.00               ";
inline constexpr long kLogNextWriteOffset = 13;
inline constexpr long kLogMaxSizeOffset = 25;
// Temporary files beside a log start with this name.
inline constexpr const char* kLogPruneTempName = "vltprune.log";

// Results of LogMsg besides the length written.
inline constexpr int kLogRcBadArgument = 109;
inline constexpr int kLogRcWriteFailed = 621;

class DLogFile {
 public:
  DLogFile();

  // Configures the log (it stays closed): maximum size in bytes (0: the log
  // does not wrap), the save file for pruned entries (a name beside the log,
  // or a full path; the pointer is kept), retention days (10000: keep all),
  // 'S' to save pruned entries or 'D' to discard them.
  void InitializeLogFile(uint32_t maxSize, const char* saveFileName, uint32_t retentionDays,
                         char saveLetter, uint32_t ownerSetting, int32_t unicode);
  // Opens the log, reconciling it with the settings (wrapping, unwrapping,
  // resizing, pruning): the stream, or null with lastError and errno set
  // (EBADF when the path is a symbolic link, which is removed; EACCES when
  // its directory cannot be made).
  FILE* utOpenOutputFile(const char* name);
  FILE* utOpenOutputFile(const wchar_t* name);
  // Before and after an entry of length bytes; nothing for a log that does
  // not wrap.
  void utCheckWrap(uint32_t length);
  void utSetNextWrite();
  // Reconciles the file with the settings and leaves the log open: 0 or -1.
  int utWrapFile(const char* name, int newFile);
  // Removes entries older than retentionDays days (appending them to the
  // save file when one is named); closes stream first. 0, also when nothing
  // needed pruning, or -1 with the log left as it was.
  int utPruneFile(const char* name, const char* saveName, FILE*& stream, uint32_t retentionDays);
  // A new temporary file beside the log, opened "w+"; its name goes to
  // tempName (kLogTempNameSize bytes). Null on failure.
  FILE* openTemp(const char* name, char* tempName);

  char fileName[kLogNameSize];
  uint32_t headerLen;  // first line of a wrapping log plus one
  uint32_t maxSize;    // wrap size in bytes; 0: no wrapping
  int32_t enabled;     // 1 once open and writing is wanted
  int32_t wrapping;    // 1 while the open file is a wrapping log
  uint32_t nextWrite;  // offset of the next entry of a wrapping log
  const char* saveFileName;
  uint32_t retentionDays;
  char saveLetter;    // 'S' save pruned entries, 'D' discard them
  int32_t lastError;  // errno of the last failed operation
  FILE* stream;       // the open log; null when closed
  int32_t pruneFailed;
  uint32_t ownerSetting;  // the audit log keeps its AUDITLOGGING level here
  int32_t unicode;
};

extern DLogFile errorLogFile;
extern DLogFile schedLogFile;
extern DLogFile auditLogFile;
extern DLogFile webLogFile;

// The continuation and end markers (messages 11144 and 11143), fetched when
// the first log is opened.
extern char continuedText[kLogMarkerSize];
extern char endOfDataText[kLogMarkerSize];

// Creates the directory and every missing parent: 0 when it exists
// afterwards, -1 for an empty path, an internal error or a path without
// parent, else the code of the failing directory creation.
int utBuildPath(const char* directory);

// The event record of a numbered event message.
struct eventLog_t {
  uint16_t msgNum;
  uint16_t textLen;
  uint8_t severity;  // event type for the server's event log
  uint8_t insertCount;
  uint8_t flags;  // kEvent... below
};
inline constexpr uint8_t kEventNewline = 0x01;   // add a line end for display and logs
inline constexpr uint8_t kEventStdout = 0x02;    // show on standard output
inline constexpr uint8_t kEventErrorLog = 0x04;  // write to the error log
inline constexpr uint8_t kEventInserts = 0x08;   // the buffer starts with the inserts
inline constexpr uint8_t kEventCallback = 0x20;  // pass to the output callback

// ---- Writers ----------------------------------------------------------------

// Appends an entry to the error log: 109 without message object, message
// mutex or text, 0 while the log is not enabled or open, 621 when the write
// failed, else the length of the "date time text" line.
int LogMsg(const char* text);
int LogMsg(const wchar_t* text);
// LogMsg of a printf-formatted line (at most 255 bytes, cut beyond).
int LogMsgf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends to the schedule log (a dated line, or a continuation of the last
// line when that had no line end); message 11025 is never written. 0.
int LogSchedMsg(const char* text);
int LogSchedMsg(const wchar_t* text);
// Appends a dated line to the audit log; a failed write stops audit logging
// (message 2046). 0.
int LogAuditMsg(const char* text);
int LogAuditMsg(const wchar_t* text);
// Suspends (0) or resumes (1) the error and schedule logs.
void SetMsgLoggingMode(int on);

// Raise the return code with msgNum, build the message (the caller frees it
// with vltFree) and write it to the error log when its severity is 5 or
// more; the first two return the text's length, 0 when there is none.
int nlLogvsprintf(char*& text, int msgNum, va_list args);
int nlLogsprintf(char*& text, int msgNum, ...);
char* nlLogMessage(char*& text, int msgNum, ...);

// Puts the event's inserts (with kEventInserts) and its text into buffer
// (available bytes), fills the record and passes the text on as its flags
// say; the bytes put into the buffer, 0 on failure.
int nlLogPrintf(eventLog_t* event, char* buffer, uint32_t available, va_list args);

// The one shared empty string buffer; release 1 drops it and returns null.
DSharedBuffer* getNullBuffer(int release);
