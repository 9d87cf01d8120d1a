// For tests of other modules that read what they write to the error log:
// LogMsg writes only while the message object and its mutex exist, and every
// entry starts with the date and time.
#pragma once

#include <regex>
#include <string>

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

}  // namespace log_capture
