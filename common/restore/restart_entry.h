// The restart options of a no-query restore and one restartable restore of
// the server's list, as the request verbs read them and the restart-list
// reader fills them.
// Incomplete: only the fields the verbs carry; the restore specification and
// the restart lists complete both records.
#pragma once

#include <cstdint>

#include "common/core/dates.h"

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

struct RestartEntry_t {
  nfDate restoreDate;
  uint32_t sessionNum;
};
