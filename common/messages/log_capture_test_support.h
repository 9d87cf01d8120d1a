// For tests of other modules that read what they write to the error log:
// LogMsg writes only while the message object and its mutex exist, and every
// entry starts with the date and time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>

#include "common/messages/log_files.h"
#include "common/messages/message_catalog.h"

namespace log_capture {

// Makes the message object (without a catalogue) and the message mutex when
// they do not exist yet, so that LogMsg writes.
inline void ensureMessageSystem() {
  if (getNlsGlobalObjectHandle() == nullptr) newNlsGlobalObject(nullptr, 1);
  nlInitMutex();
}

// The log text without the "date time " that starts each entry, for the
// default DATEFORMAT and TIMEFORMAT ("%m/%d/%Y" and "%H:%M:%S").
inline std::string withoutStamps(const std::string& text) {
  static const std::regex stamp(R"((^|\n)\d\d/\d\d/\d{4} \d\d:\d\d:\d\d )");
  return std::regex_replace(text, stamp, "$1");
}

// Points the error log at a temporary file while the object lives; text()
// is everything written to it since, without the stamps.
class ErrorLogCapture {
 public:
  ErrorLogCapture() : savedStream(errorLogFile.stream), savedEnabled(errorLogFile.enabled) {
    ensureMessageSystem();
    errorLogFile.stream = tmpfile();
    errorLogFile.enabled = 1;
  }
  ~ErrorLogCapture() {
    if (errorLogFile.stream != nullptr) fclose(errorLogFile.stream);
    errorLogFile.stream = savedStream;
    errorLogFile.enabled = savedEnabled;
  }
  ErrorLogCapture(const ErrorLogCapture&) = delete;
  ErrorLogCapture& operator=(const ErrorLogCapture&) = delete;
  std::string text() const {
    if (errorLogFile.stream == nullptr) return "(no error log)";
    fflush(errorLogFile.stream);
    long end = ftell(errorLogFile.stream);
    rewind(errorLogFile.stream);
    std::string all;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, errorLogFile.stream)) > 0) all.append(buffer, n);
    fseek(errorLogFile.stream, end, SEEK_SET);
    return withoutStamps(all);
  }

 private:
  FILE* savedStream;
  int32_t savedEnabled;
};

}  // namespace log_capture
