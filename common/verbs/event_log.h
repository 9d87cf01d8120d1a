// Client events: a numbered message with its inserts, logged locally and (in
// time) sent to the server as an event verb.
// Incomplete: no catalogue text, event verb (flags 0x08, 0x10) or long-text
// report yet; the text is the message number followed by the inserts.
#pragma once

#include <cstdint>

class Sess_o;

// Event flag: also write the formatted text to the local (error) log.
inline constexpr uint8_t kEventToLocalLog = 0x04;

// Formats message msgNum with its inserts (a null insert shows as empty) and,
// with kEventToLocalLog, writes it to the error log. Returns 0.
int cuLogEvent(uint8_t flags, Sess_o* sess, int msgNum, const char* insert1);
int cuLogEvent(uint8_t flags, Sess_o* sess, int msgNum, const char* insert1, const char* insert2,
               const char* insert3);
