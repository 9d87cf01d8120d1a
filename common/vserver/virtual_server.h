// The in-process virtual server.
// Incomplete: no server can exist yet, so the checks answer that none is in
// use; the server itself comes with the in-process virtual server issue.
#pragma once

class DccVirtualServer {
 public:
  // 1 while an in-process virtual server exists: always 0 here.
  static int ccCheckUsedVirtualServer(void);
  // Stops and destroys the server when one exists: nothing here.
  static void ccCheckStopVirtualServer(void);
};
