// The restart options of a no-query restore and one restartable restore of
// the server's list, as the request verbs read them and the restart-list
// reader fills them. In-memory records of our own 64-bit layout.
#pragma once

#include <cstdint>

#include "common/core/dates.h"
#include "common/restore/restore_constants.h"

struct llNode_t;

struct RestartOpts_t {
  nfDate restoreDate;  // start of the interrupted restore, from the server
  nfDate pitDate;
  uint8_t objType;
  uint8_t mountWait;  // 2: the server may wait for a mount
  uint8_t inclTopDir;
  uint8_t confirmReq;
  uint8_t reqMigr;
  uint8_t aclReq;
  uint32_t maxTxnByteLimit;
  uint32_t minFileSize;
  uint32_t sessionNum;  // the server's session number, from the server
};

// The strings are zero-terminated in their fixed arrays.
struct RestartEntry_t {
  llNode_t* listItem;  // the list node that holds the entry
  char node[kReNameSize];
  char owner[kReNameSize];
  nfDate pitDate;  // minus infinity for none
  nfDate restoreDate;
  uint8_t objType;
  uint8_t mountWait;
  uint8_t inclTopDir;
  uint8_t confirmReq;
  uint8_t reqMigr;
  uint8_t aclReq;
  uint32_t maxTxnByteLimit;
  uint32_t minFileSize;
  uint8_t preservePath;
  uint8_t replaceFile;  // 1 prompt, 2 yes, 3 no, 4 all
  uint8_t procSubDirs;
  uint8_t restoreIfNewer;
  uint32_t sessionNum;
  char source[kReOperandSize];
  char destination[kReOperandSize];  // empty for the original location
  char dcSubPath[kReSubPathSize];    // empty when none
};
