// Telling the journal daemon what was backed up, restored or deleted: one
// Notify verb, no answer awaited.
#pragma once

#include <cstdint>

struct Comm_p;

// The notification that a restored object and its directory carry.
inline constexpr int kJnlDeleteRestoreEntry = 9;

// The result when the notification cannot be delivered (jnlWrite's failure).
inline constexpr int kJnlWriteFailed = -191;

// Sends one notification for objectPath over the connection and waits for no
// answer: jnlWrite's result, 0 when written. The test flag
// TEST_JNLENABLEASYNCNOTIFY makes the write asynchronous. A null connection
// is never delivered.
int jnlNotify(Comm_p* connection, const char* serverName, const char* nodeName,
              const char* objectPath, long objectTime, uint16_t attrType, int notification,
              int async);

namespace backup {

// Test seam: a stand-in for the daemon, called with jnlNotify's arguments
// in place of the write; null puts the real write back.
using jnlNotifySeam_t = int (*)(Comm_p* connection, const char* serverName,
                                const char* nodeName, const char* objectPath, long objectTime,
                                uint16_t attrType, int notification, int async);
void jnlSetNotifySeam(jnlNotifySeam_t seam);

}  // namespace backup
