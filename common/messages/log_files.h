// The client's text logs: error, schedule, audit and web-client log.
// Incomplete: no opening, wrapping, pruning or dated entry lines yet; LogMsg
// appends the bare text (with a line end) to the error log's stream.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

class DLogFile {
 public:
  DLogFile();

  char fileName[1028];
  uint32_t maxSize;
  int32_t enabled;   // 1 once the log is open and writing is wanted
  int32_t lastError; // errno of the last failed operation
  FILE* stream;      // the open log; null when closed
};

extern DLogFile errorLogFile;
// Incomplete: never opened here yet (the schedule log's set-up is missing).
extern DLogFile schedLogFile;

// The event record of a numbered event message.
// Incomplete: only the fields the message builder reads and writes.
struct eventLog_t {
  uint16_t msgNum;
  uint16_t textLen;
  uint8_t severity;     // event type for the server's event log
  uint8_t insertCount;
  uint8_t flags;
};

// Appends an entry to the error log: 0 when the log is not enabled, 109 for a
// null text, 621 when the write failed, else the number of characters written.
int LogMsg(const char* text);

// Appends the text to the schedule log while it is enabled and open; 0.
// Incomplete: no date and time prefix, wrapping or message-11025 filter yet.
int LogSchedMsg(const char* text);

// Raises the return code with msgNum, builds the message (the caller frees it
// with vltFree) and writes it to the error log when its severity is 5 or
// more; returns the text's length, 0 when there is none.
int nlLogvsprintf(char*& text, int msgNum, va_list args);
