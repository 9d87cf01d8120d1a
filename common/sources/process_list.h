// The process list: the server's remote operations (NAS backups and
// restores its data mover runs), read with the remote-operation query. The
// command-line client lets the user pick one of them to cancel or monitor;
// the web-client agent answers the GUI's remote-operation query with it.
//
// The caller creates the list with new_ProcessList before pmGetProcessList
// and deletes it with delete_ProcessList afterwards, whatever the result.
// Entries live in the list's memory pool and are freed all together. The
// list has no lock: it belongs to one thread.
#pragma once

#include <cstdint>

#include "common/core/dates.h"

class Sess_o;
struct LinkedList_t;
struct llNode_t;

inline constexpr int kProcTokenSize = 32;  // a length byte and the token bytes
inline constexpr int kProcFsNameSize = 1025;
inline constexpr int kProcHlSize = 1025;
inline constexpr int kProcLlSize = 256;
inline constexpr int kProcNameSize = 65;

// One answer of the server.
struct ProcessInfo_t {
  uint32_t processID;
  uint8_t procToken[kProcTokenSize];
  nfDate procStartTime;
  uint8_t remoteMoverType;
  uint8_t operationType;
  char sourceFsName[kProcFsNameSize];
  char sourceHL[kProcHlSize];
  char sourceLL[kProcLlSize];
  char destFsName[kProcFsNameSize];
  char destHL[kProcHlSize];
  char destLL[kProcLlSize];
  uint32_t elapsedTime;
  uint64_t bytesMoved;
  uint64_t totalBytesInOp;
  uint8_t percentComplete;
  char nodeName[kProcNameSize];
  uint8_t status;
  char initiatingAdmin[kProcNameSize];
  uint8_t valuesToIgnore;
};

// A list entry: its list node, then every field of the answer it was made
// from, in the same order.
struct ProcessEntry_t {
  llNode_t* listNode;
  uint32_t processID;
  uint8_t procToken[kProcTokenSize];
  nfDate procStartTime;
  uint8_t remoteMoverType;
  uint8_t operationType;
  char sourceFsName[kProcFsNameSize];
  char sourceHL[kProcHlSize];
  char sourceLL[kProcLlSize];
  char destFsName[kProcFsNameSize];
  char destHL[kProcHlSize];
  char destLL[kProcLlSize];
  uint32_t elapsedTime;
  uint64_t bytesMoved;
  uint64_t totalBytesInOp;
  uint8_t percentComplete;
  char nodeName[kProcNameSize];
  uint8_t status;
  char initiatingAdmin[kProcNameSize];
  uint8_t valuesToIgnore;
};

struct ProcessListPriv_t {
  LinkedList_t* tableHandle;  // the entries; no item destructor
  int memPool;                // the entries' pool; -1 when there is none
};

struct ProcessList_t {
  uint16_t (*pmGetNumEntries)(ProcessList_t* list);
  ProcessEntry_t* (*pmGetItemAt)(ProcessList_t* list, unsigned index);
  ProcessEntry_t* (*pmAddProcessItem)(ProcessList_t* list, ProcessInfo_t* info);
  ProcessListPriv_t* priv;
};

// Null when any part cannot be made.
ProcessList_t* new_ProcessList();
// Null is accepted.
void delete_ProcessList(ProcessList_t* list);
// The new entry, or null when it cannot be made or listed.
ProcessEntry_t* pmAddProcessItem(ProcessList_t* list, ProcessInfo_t* info);
uint16_t pmGetNumEntries(ProcessList_t* list);
// Null past the last entry.
ProcessEntry_t* pmGetItemAt(ProcessList_t* list, unsigned index);
// Every remote operation of every node: 0 when at least one was listed, 2
// when none was, 102, the query's send failure, or -1 when an entry could
// not be added (the entries added so far stay).
int pmGetProcessList(Sess_o* sess, ProcessList_t* list);
