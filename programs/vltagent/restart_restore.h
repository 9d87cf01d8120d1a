// Restartable restores: the GUI lists the restores the server keeps as
// restartable and restarts or cancels one; each exchange ends with diEndTxn.
#pragma once

#include <cstdint>

#include "programs/vltagent/session_manager.h"

struct RestartEntry_t;

int diGetRestartList(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
// The handler of diRestartEntry.
int diProcessRestart(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
// Runs the restarted restore to its end: 0 or its code (102 when it cannot
// start).
int RestartRestore(Sess_o* serverSess, Sess_o* agentSess, const RestartEntry_t* entry,
                   uint16_t confirms);
