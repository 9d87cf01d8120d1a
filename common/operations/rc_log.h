// One message about an object, for the server's event log (and the local
// logs the flags name).
#pragma once

#include <cstdint>

class Sess_o;

class DccRCLog {
 public:
  // Sends message msgNum through cuLogEvent with the object's names: the
  // file-space name alone for the return codes whose messages name a file
  // space (124, 133, 600, 601, 919, 4358), else all three (null names as
  // empty texts). Messages 14014 and 14015 also carry the code, in 8 bits.
  // Message 0 sends nothing. A non-zero addFlag keeps the event in the
  // session's event cache until the cache is flushed. The session (may be
  // null) is locked only around the send; failures are cuLogEvent's.
  static void ccLog(Sess_o* sess, uint8_t eventFlags, uint32_t msgNum, int rc, const char* fsName,
                    const char* hlName, const char* llName, int32_t addFlag);
};
