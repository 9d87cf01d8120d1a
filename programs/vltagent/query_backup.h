// The GUI's backup-object query (diBackQry): the versions the server holds
// for a node, one diBackQryResp each, confirmations at the request's
// interval, diEndTxn at the end. Images and NAS objects go to their own
// listers.
#pragma once

#include <cstdint>

#include "common/core/dates.h"
#include "common/core/timers.h"
#include "programs/vltagent/session_manager.h"

int diBackQuery(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);

// The image and NAS listers: each sends its own diBackQryResp verbs and
// returns the code the handler closes with.
int GetImageList(Sess_o* serverSess, Sess_o* agentSess, const char* node, dsTimer_t* timer,
                 uint8_t objState, nfDate pitDate, uint8_t objType, uint32_t fsID,
                 uint32_t tocSetToken, nfDate fromDate, nfDate toDate, uint8_t isFromToSet);
int GetNasList(Sess_o* serverSess, Sess_o* agentSess, const char* node, const char* fs,
               const char* hl, const char* ll, dsTimer_t* timer, uint16_t objState, nfDate pitDate,
               uint8_t objType, uint32_t tocSetToken);
