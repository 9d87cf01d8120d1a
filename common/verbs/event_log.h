// Client events: a numbered catalogue message with its inserts, shown and
// logged locally as its flags say and sent to the server's event log as an
// EventLog verb.
//
//   EventLog  224  30  4 eventNum (2), 6 severity (1), 7 numInserts (2),
//                      9 charSet (1, always 21), 10 inserts (binary
//                      reference), 14 msgText (string reference),
//                      18 sourceTrail (string reference, always empty),
//                      22..29 zero
//
// The data area holds what the message formatter wrote: the inserts (each a
// 2-byte length of the item, a 2-byte type and the value) followed by the
// message text, at most 3,512 bytes, so a verb is at most 3,542 bytes.
#pragma once

#include <cstdint>

class Sess_o;

// Event flags. 0x01 (line end), 0x02 (standard output) and 0x04 (error log)
// are the message formatter's own (common/messages/log_files.h).
inline constexpr uint8_t kEventToLocalLog = 0x04;
// Send the event to the server: only with a session whose server has map
// bit 6 and whose event vector enables the number, else the flag is dropped.
inline constexpr uint8_t kEventToServer = 0x08;
// Keep the built verb in the session's event cache instead of sending it.
inline constexpr uint8_t kEventCacheInSession = 0x10;

// The event that stands for one too long for the server.
inline constexpr int kEventTooLongMsg = 14999;
inline constexpr uint32_t kEventMaxVerbData = 3512;
inline constexpr uint32_t kEventLogVerbLength = 30;

// Return codes beside 0 and the send's: 18 when work memory is short, -72
// without a buffer for the verb, 616 when the message cannot be formatted,
// 623 when it is too long for the server (event 14999 with its first and
// last 200 characters then goes in its place).
inline constexpr int kEventRcNoMemory = 18;
inline constexpr int kEventRcNoText = 616;
inline constexpr int kEventRcTooLong = 623;

// Formats message msgNum with the inserts that follow (as its catalogue text
// asks for them) and logs it as flags say; returns 0 or a code above. A
// cached verb lives in the session's memory pool, which frees it with the
// session.
int cuLogEvent(uint8_t flags, Sess_o* sess, int msgNum, ...);
