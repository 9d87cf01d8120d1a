// The client's text logs: error, schedule, audit and web-client log.
// Incomplete: no opening, wrapping, pruning or dated entry lines yet; LogMsg
// appends the bare text (with a line end) to the error log's stream.
#pragma once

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

// Appends an entry to the error log: 0 when the log is not enabled, 109 for a
// null text, 621 when the write failed, else the number of characters written.
int LogMsg(const char* text);
