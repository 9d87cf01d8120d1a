// diStatsNew, the agent's statistics verb, type 0x13A00, fixed part 457
// bytes (integers big-endian; a 64-bit value as two words, high first;
// texts as UCS-2 references into the data area at 457):
//   14 1 funcType; 15 4 objectsExamined; 19 4 objectsCompleted;
//   23 4 objectsFailed; 27 4 objectsDeleted; 31 7 elapTime (nfDate);
//   38 8 transferRate; 46 8 aggrTransferRate (high words always 0, the low
//   word the whole KB/s); 54 4 aggrRateProgress; 58 4 networkRateProgress;
//   62 8 totalBytes; 70 lastErrMsg, 74 statusMsg (refs); 78 4 validFlag;
//   82 1 completedFlag; 83 4 numMiniStat; 87 4 objectsExpired;
//   91 4 objectsRebound; 95 4 objectsUpdated; 99 4 objectsSubfile;
//   103 8 postCompressBytes; 111 8 preCompressBytes; 119 4 compressRatio;
//   123 4 subfileRatio; 127 1 usingJournal; 128 journaledFs (ref);
//   132 1 lanfreeEnabled; 133, 141, 149, 157 8 each: the storage agent's
//   bytes sent, received, data bytes sent, data bytes received;
//   165 1 srvfreeEnabled and 166 8 srvfreeBytes, always 0;
//   174 4 objectsAddedToCache; 178 4 objectsExaminedFromCache;
//   182 1 addingToCache; 183 1 examiningFromCache; 184 1 tsType;
//   185 8 worker slots of 34 bytes: 0 4 id; 4 8 counter; 12, 16, 20, 24 its
//   four texts (refs); 28 4 value; 32 1 first flag; 33 1 second flag.
// The data area holds lastErrMsg, statusMsg, journaledFs, then each
// worker's four texts in slot order.
#pragma once

#include <cstdint>

#include "common/core/dates.h"

class DFcgLinkedList;
class Sess_o;

namespace dicu {

inline constexpr uint32_t kStatsNewFixed = 457;
inline constexpr uint32_t kStatsNewMaxWorkers = 8;

// The values diStatsNew carries; texts may be null.
struct StatsNew {
  uint8_t funcType = 0;
  uint32_t objectsExamined = 0, objectsCompleted = 0, objectsFailed = 0, objectsDeleted = 0;
  nfDate elapTime = {};
  uint64_t transferRate = 0, aggrTransferRate = 0;
  uint32_t aggrRateProgress = 0, networkRateProgress = 0;
  uint64_t totalBytes = 0;
  const char* lastErrMsg = nullptr;
  const char* statusMsg = nullptr;
  uint32_t validFlag = 0;
  uint8_t completedFlag = 0;
  uint32_t objectsExpired = 0, objectsRebound = 0, objectsUpdated = 0, objectsSubfile = 0;
  uint64_t postCompressBytes = 0, preCompressBytes = 0;
  uint32_t compressRatio = 0, subfileRatio = 0;
  uint8_t usingJournal = 0;
  const char* journaledFs = nullptr;
  uint8_t lanfreeEnabled = 0;
  uint64_t vsAgntBytesSent = 0, vsAgntBytesRecv = 0, vsAgntDataBytesSent = 0,
           vsAgntDataBytesRecv = 0;
  DFcgLinkedList* miniStats = nullptr;  // of DccMiniStat; null for none
  uint8_t tsType = 0;
  uint32_t objectsAddedToCache = 0, objectsExaminedFromCache = 0;
  uint8_t addingToCache = 0, examiningFromCache = 0;
};

// Packs diStatsNew into a verb buffer of 32,768 bytes. Texts are cut to
// their limits (characters) and, when the verb would not fit the session's
// 32,768 bytes, the worker texts share what is left, each cut at a
// character boundary: the statistics always go. 0, or 109 for a text that
// does not convert.
int dicuPackStatsNew(uint8_t* verb, const StatsNew& stats);

// Packs and sends diStatsNew, flushing on success: the send's code.
int dicuSendStatsNewVerb(Sess_o* agentSess, const StatsNew& stats);

}  // namespace dicu
