// The GUI's file-space correlation table query (diGetCorrTable): the
// server's file spaces of a node, or the local host's file systems, one
// diCorrTableEntry each, then diEndTxn.
#pragma once

#include <cstdint>

#include "common/core/dates.h"
#include "common/core/timers.h"
#include "programs/vltagent/session_manager.h"

struct fileSpec_t;
struct fioStatFSInfo;

int diGetCorrTable(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);

// One entry of the server's table.
int dicuSendCorrTableResp(Sess_o* agentSess, const char* node, const char* fsName,
                          const char* label, uint32_t fsID, const char* fsType,
                          const uint8_t* fsInfo, uint16_t fsInfoLength, char dirDelimiter,
                          uint16_t codePage, const nfDate& backStartDate,
                          const nfDate& backCompleteDate, uint64_t occupancy, uint64_t capacity,
                          uint8_t bIsNAS, uint8_t bIsFSCaseSensitive, uint8_t bIsMacHfsFS,
                          const char* macHfsFsName);
// One entry of the local table, from the file system's record.
int dicuSendCorrCTabResp(Sess_o* agentSess, const char* node, fileSpec_t* spec,
                         const fioStatFSInfo& info, uint8_t bIsNAS);

// The local listers: each sends its entries and confirms between them; 121
// or 0 is a complete list.
int DoClientCorrTab(Sess_o* serverSess, Sess_o* agentSess, uint16_t fsQueryType, dsTimer_t* timer,
                    const char* node, const char* fsName, char* buffer);
int DoRawLogical(Sess_o* serverSess, Sess_o* agentSess, dsTimer_t* timer, const char* node);
int DoNasVolume(Sess_o* serverSess, Sess_o* agentSess, dsTimer_t* timer, const char* node,
                uint8_t tableType);
