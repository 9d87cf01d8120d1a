// The in-process virtual server.
// Incomplete: the server object has no thread, acceptors, verb codec,
// sign-on or catalogue yet; only its existence is tracked.
#pragma once

class DccVirtualServer {
 public:
  // The process's one server, made at the first call; null when it cannot
  // be made.
  static DccVirtualServer* ccCheckStartVirtualServer(void);
  // 1 while the server exists, else 0.
  static int ccCheckUsedVirtualServer(void);
  // Destroys the server when one exists.
  static void ccCheckStopVirtualServer(void);
};
