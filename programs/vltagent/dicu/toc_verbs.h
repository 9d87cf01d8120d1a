// The table-of-contents load verbs (integers big-endian after the 12-byte
// extended header):
//
// diLoadToc 0x18300, from the GUI, data area at 56: 12 2 verbVersion (not
//   checked); 14 1 action; 15 idList (reference: only its length at 17 is
//   used, the ids are read from the start of the data area, 8 bytes each,
//   high word then low word); 19 4 tocSetToken; 23 1 mergeActive
// diLoadTocResp 0x18400, fixed 56: 14 4 tocSetToken; 18 1 status;
//   19 2 abortReasonCode; 21 1 percentComplete; 22 2 statusQryDelay;
//   24 32 reserved
#pragma once

#include <cstdint>

struct LinkedList_t;
class Sess_o;

inline constexpr uint32_t VB_diLoadTocReq = 0x18300;
inline constexpr uint32_t VB_diLoadTocResp = 0x18400;

namespace dicu {

inline constexpr uint32_t kLoadTocDataStart = 56;
inline constexpr uint32_t kLoadTocRespLength = 56;

// The status of the answer to a load that failed.
inline constexpr uint8_t kLoadTocFailedStatus = 6;
inline constexpr uint16_t kLoadTocFailedReason = 1;

struct LoadTocRequest {
  uint8_t action = 0;
  uint32_t token = 0;
  int merge = 0;
};

// Unpacks diLoadToc; *ids gets a new list of uint64_t items (freed with
// delete_LinkedList) whenever the list could be made, also on failure.
// 0; 102 when the list or an id cannot be allocated; 136 for another verb,
// a verb shorter than its fixed part or an id list past the verb received.
int dicuUnpackLoadTocRequest(const uint8_t* verb, LoadTocRequest* req, LinkedList_t** ids);
// The same on the verb the agent session has just received.
int dicuGetLoadTocRequest(Sess_o* agentSess, LoadTocRequest* req, LinkedList_t** ids);

int dicuPackLoadTocResp(uint8_t* verb, uint32_t token, uint8_t status, uint16_t abortReason,
                        uint8_t percent, uint16_t delay);
// Packs, sends and flushes: the first failing code.
int dicuSendLoadTocResp(Sess_o* agentSess, uint32_t token, uint8_t status, uint16_t abortReason,
                        uint8_t percent, uint16_t delay);

}  // namespace dicu
