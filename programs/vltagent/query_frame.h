// What the GUI's query handlers share: the confirmation timer of a query,
// the diEndTxn that closes it (flushed, so that the GUI sees it at once),
// and the two helpers that complete a file specification from the number
// of a server file space.
#pragma once

#include <cstdint>

#include "common/core/linked_list.h"
#include "common/core/timers.h"

class Sess_o;
struct fileSpec_t;

namespace agent {

// The confirmation timer of one query, started with the request's seconds
// (0 never asks); destroyed with the object.
class QueryTimer {
 public:
  explicit QueryTimer(uint16_t confirms);
  ~QueryTimer() { dsDestroyTimer(timer_); }
  QueryTimer(const QueryTimer&) = delete;
  QueryTimer& operator=(const QueryTimer&) = delete;
  bool made() const { return timer_ != nullptr; }
  dsTimer_t* get() const { return timer_; }

 private:
  dsTimer_t* timer_;
};

// Test seam: the next count query timers are not made (made() is false).
void failNextQueryTimers(int count);
// The query's transaction with the server begun (cuBeginTxn): 0 or its
// code. Test seam: the next count calls answer -72, as a session without
// its verb buffer.
int qfBeginTxn(Sess_o* serverSess);
void failNextBeginTxns(int count);
// A query's own empty list (new_LinkedList without pool or destructor); null
// when memory runs out. Test seam: the next count calls answer null.
LinkedList_t* qfNewList();
void failNextQueryLists(int count);

// Sends diEndTxn and flushes: 0, or the transport's code (which the handler
// returns, ending the conversation).
int qfSendEnd(Sess_o* agentSess, uint8_t vote, uint16_t reason);
// The common close of a list: the server's end (121) and its empty list (2)
// commit with reason 121, anything else aborts with the code.
int qfEndList(Sess_o* agentSess, int code);
// The close of a query whose success is 0: vote 1 reason 0 for 0 (and the
// server's end of the list), else vote 2 with the code.
int qfEndZero(Sess_o* agentSess, int code);

// Sets the local name space 2 for a file space of type "NTW:NFS": 0; 102
// without a table; 124 when the server has no file space of that number;
// the table load's code.
int setLocalNameSpace(Sess_o* serverSess, fileSpec_t* spec, uint32_t fsID, const char* node,
                      uint32_t tocSetToken);
// Names the file space of the number in spec when the include/exclude list
// has EXCLUDE.RESTORE statements (their patterns need it); else 0 at once.
// Codes as setLocalNameSpace.
int setFileSpace(Sess_o* serverSess, fileSpec_t* spec, uint32_t fsID, const char* node,
                 uint32_t tocSetToken);

}  // namespace agent
