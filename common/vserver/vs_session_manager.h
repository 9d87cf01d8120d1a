// The backup-set ("object set") session manager: one object serves every
// object-set session of the process; what belongs to one conversation lives
// in its session (the filter list, attribute 16, and the volume session,
// attribute 17) and in the frame of the running handler.
//
// A conversation goes from state 0 (Identify, Ping) to 1 (SignOn) to 2
// (transactions, the object-set queries, the no-query restore, Ping) and
// ends with SignOff (state 8) or at the first verb its state does not take
// outside a transaction (113). Every object-set request starts again at the
// beginning of volume 1 and walks to its object set (LocateObjectSet).
#pragma once

#include <cstdint>

#include "common/core/linked_list.h"

class DccPvrSession;
class DccVirtualServerCU;
class DccVirtualServerSession;
class DFccBuffer;
struct filterItem_t;

class DccVirtualServerSessionManager {
 public:
  // A manager without its list or codec runs no session (102).
  DccVirtualServerSessionManager();
  ~DccVirtualServerSessionManager();
  DccVirtualServerSessionManager(const DccVirtualServerSessionManager&) = delete;
  DccVirtualServerSessionManager& operator=(const DccVirtualServerSessionManager&) = delete;

  // Runs the conversation: 0 after SignOff, else the code that ended it
  // (102 without the session's buffer object, the receive's code, 113).
  int smExecuteSession(DccVirtualServerSession* sess);
  // Both return 0 and keep nothing: the sessions need no list.
  int AddSessionToList(DccVirtualServerSession* sess);
  int RemoveSessionFromList(DccVirtualServerSession* sess);

  // The handlers of the verb loop; the out pointer is never filled.
  int DoIdentify(DccVirtualServerSession* sess, void* out);
  int DoSignOn(DccVirtualServerSession* sess, void* out);
  int DoPing(DccVirtualServerSession* sess, void* out);
  int DoBeginTxn(DccVirtualServerSession* sess, void* out);
  int DoEndTxn(DccVirtualServerSession* sess, void* out);
  int DoObjectDescQry(DccVirtualServerSession* sess, void* out);
  int DoObjectSetQuery(DccVirtualServerSession* sess, void* out);
  int DoObjectSetFsQuery(DccVirtualServerSession* sess, void* out);
  int DoObjectSetContentsQuery(DccVirtualServerSession* sess, void* out);
  int DoObjectNoQueryRestore(DccVirtualServerSession* sess, void* out);

  // The volume session of the conversation, made on first use, at the
  // start of volume 1: getVolume's code, 102 when it cannot be made.
  int CheckInitPvrSession(DccVirtualServerSession* sess, DccPvrSession** pvr);
  // Walks the volume from where it stands to the object set: 0 with its
  // ObjectSetInsNorm in buffer; 101 the client declined a volume, 253 a
  // volume that does not start with an ObjectSetInsNorm, 49 a record
  // without the verb magic, 42 not on the volume, or the reader's code.
  int LocateObjectSet(DFccBuffer* buffer, DccPvrSession* pvr, const char* name,
                      uint8_t dataType);

  // The reason byte of an aborting EndTxn for a result code.
  static int RcToAbortCode(int rc);
  // Adds a pattern (the platform's wildcards) to the list, newest first; the
  // same pattern and mode twice keeps one item. 0; 102; 411, 412, 148, 149
  // for a pattern that does not compile.
  static int AddFilterItem(filterItem_t** head, const wchar_t* pattern, int mode);
  // 1 when the newest item matching the name includes it, else 0.
  static int WantObject(filterItem_t* head, const char* name);

 private:
  LinkedList_t* sessionList;
  DccVirtualServerCU* cu;
};
