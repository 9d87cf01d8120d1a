// The backup-set ("object set") session manager: one object serves every
// object-set session of the process; what belongs to one conversation lives
// in its session.
// Incomplete: no state of the verb loop has its verbs yet (identify, sign-on,
// the object-set queries and the no-query restore come with the backup-set
// server), so the first verb of a conversation is refused with 113.
#pragma once

#include "common/core/linked_list.h"

class DccVirtualServerCU;
class DccVirtualServerSession;

class DccVirtualServerSessionManager {
 public:
  // A manager without its list or codec runs no session (102).
  DccVirtualServerSessionManager();
  ~DccVirtualServerSessionManager();
  DccVirtualServerSessionManager(const DccVirtualServerSessionManager&) = delete;
  DccVirtualServerSessionManager& operator=(const DccVirtualServerSessionManager&) = delete;

  // Runs the conversation: 0 after SignOff, else the code that ended it
  // (102 without the session's buffer object, the receive's code).
  int smExecuteSession(DccVirtualServerSession* sess);
  // Both return 0 and keep nothing: the sessions need no list.
  int AddSessionToList(DccVirtualServerSession* sess);
  int RemoveSessionFromList(DccVirtualServerSession* sess);

 private:
  LinkedList_t* sessionList;
  DccVirtualServerCU* cu;
};
