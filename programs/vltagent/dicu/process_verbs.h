// The verbs of the remote-operation queries: the list of the server's
// processes and the progress request of one of them.
#pragma once

#include <cstdint>
#include <string>

#include "common/core/dates.h"

class Sess_o;
struct fileSpec_t;

inline constexpr uint32_t VB_diRemoteOpProgress = 0x17800;
inline constexpr uint32_t VB_diRemoteOpQry = 0x17A00;
inline constexpr uint32_t VB_diRemoteOpQryResp = 0x17B00;

namespace dicu {

inline constexpr uint32_t kProcTokenField = 32;

// The request's fields change nothing: it is only checked.
int dicuGetRemoteOpQryRequest(const uint8_t* verb);
// The token into a cleared 32-byte buffer (a longer one cut to it).
int dicuGetRemoteOpProgressRequest(const uint8_t* verb, uint8_t* token, uint8_t* moverType,
                                   uint8_t* operationType);

struct RemoteOpRespInfo {
  uint32_t processID = 0;
  nfDate procStartTime = {};
  const uint8_t* procToken = nullptr;  // a count byte, then the token bytes
  uint8_t remoteMoverType = 0;
  uint8_t operationType = 0;
  std::string sourceFs, sourceHl, sourceLl, destFs, destHl, destLl;
  uint32_t elapsedTime = 0;
  uint64_t bytesMoved = 0;
  uint64_t totalBytesInOp = 0;
  std::string nodeName;
  uint8_t status = 0;
  uint8_t percentComplete = 0;
  std::string initiatingAdmin;
  uint8_t valuesToIgnore = 0;
};
// 136 for a verb past the largest one (nothing sent).
int dicuPackRemoteOpQryResp(uint8_t* verb, const RemoteOpRespInfo& in);
int dicuSendRemoteOpQryResp(Sess_o* agentSess, const RemoteOpRespInfo& in);

// The operation type the GUI knows for the process list's.
uint8_t remoteOpTypeForGui(uint8_t listType);

}  // namespace dicu
