// One backup request (backupSpec), as the backup controller queues it.
//
// Incomplete: only the request's file specification, which the disk cache's
// status reports carry; the other fields come with the backup request
// handling.
#pragma once

#include <cstdint>

struct fileSpec_t;
class DccBackupController;
class baCache;

struct backupSpec {
  fileSpec_t* fileSpecP;  // the request's file specification; not owned

  // What the backup controller and its producers read and set. Handing a
  // specification to bacRequestHandler hands over its file specification and
  // its four texts: the queued copy owns them (freed with bacFreeSpec).
  DccBackupController* controller = nullptr;  // set on the queued copy
  int32_t backupType = 0;
  int32_t endOfSpecProcessing = 0;  // 1: the controller counts it in numBaSpecs
  int32_t ordered = 1;              // 0: may wait behind ordered ones
  int32_t journalRequest = 0;       // flag handed to the journal daemon
  int32_t journalBased = 0;         // cleared without a journal
  char* ownedText[4] = {};
  baCache* cache = nullptr;  // the backup specification's disk cache, when it uses one
  void* vssObject = nullptr;
};

// The backup kind of a request (the backupType field).
typedef uint32_t dsBackType_t;

// A request with the defaults: zeroed but for what the fields' own defaults
// say, with the file specification (not copied) and the kind. The option
// defaults come with the fields that carry them.
backupSpec baInitDefaultSpec(fileSpec_t* spec, dsBackType_t type);
