// The verbs of restartable restores (integers big-endian after the 12-byte
// extended header; texts UCS-2 by reference):
//
// diGetRestartList 0x13000, from the GUI, data area at 38: 12 2 verbVersion
//   (must be 1); 14 node (text, 64); 18 owner (text, 64)
// diRestartEntry 0x13100, fixed 85 (data area there), both directions:
//   14 node, 18 owner (texts, 64); 22 2 confirms; 24 7 pitDate;
//   31 7 startDate; 38 objType, 39 mountWait, 40 inclTopDir, 41 confirmReq,
//   42 reqMigr, 43 aclReq (1 byte each); 44 4 maxTxnByteLimit;
//   48 4 minFileSize; 52 preservePath, 53 replaceFile, 54 procSubDirs
//   (1 byte each); 55 4 sessionNum; 59 source, 63 destination (texts,
//   2303); 67 1 cancel; 68 1 restart; 69 16 reserved
#pragma once

#include <cstdint>
#include <string>

#include "common/restore/restart_entry.h"

class Sess_o;

inline constexpr uint32_t VB_diGetRestartList = 0x13000;
inline constexpr uint32_t VB_diRestartEntry = 0x13100;

namespace dicu {

inline constexpr uint32_t kRestartEntryLength = 85;
inline constexpr uint32_t kRestartNameChars = 64;
inline constexpr uint32_t kRestartOperandChars = 2303;

// 0; 113 for a verbVersion other than 1; 136 for a malformed verb.
int dicuUnpackRestartListRequest(const uint8_t* verb, std::string* node, std::string* owner);
int dicuGetRestartListRequest(Sess_o* agentSess, std::string* node, std::string* owner);

// The entry as the agent sends it: confirms, cancel and restart 0.
int dicuPackRestartEntry(uint8_t* verb, const RestartEntry_t& entry);
int dicuSendRestartEntry(Sess_o* agentSess, const RestartEntry_t& entry);

// Clears the entry and fills it from the verb: 0; 113 for a verbVersion
// other than 1; 136 for a malformed verb.
int dicuUnpackRestartEntry(const uint8_t* verb, RestartEntry_t* entry, uint16_t* confirms,
                           int* cancel, int* restart);
int dicuGetRestartEntry(Sess_o* agentSess, RestartEntry_t* entry, uint16_t* confirms,
                        int* cancel, int* restart);

}  // namespace dicu
