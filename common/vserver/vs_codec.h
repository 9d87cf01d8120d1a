// The server side of the verb protocol, as the in-process virtual server and
// the server stand-in speak it: a codec object without data whose operations
// parse a received verb into plain values or build an answer in a session's
// verb buffer. The layouts are written beside each group of operations.
#pragma once

#include <cstdint>

class DccVirtualServerSession;

class DccVirtualServerCU {
 public:
  DccVirtualServerCU() = default;
  ~DccVirtualServerCU() = default;

  // ---- Framing, sign-on and session verbs.

  // ---- Policy, proxy-node, register-daemon and administrative-command verbs.

  // ---- File-space and backup-object verbs.
};
