// The GUI's remote-operation queries: the server's processes of the node
// (diRemoteOpQry) and the progress of one of them (diRemoteOpProgress), which
// reaches the GUI as the agent's status output.
#pragma once

#include "programs/vltagent/session_manager.h"

struct ProcessList_t;

int diQryRemoteOperations(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
int diRemoteOpProgress(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);

namespace agent {
// The server's process list; tests replace it (null puts the real one back).
void setProcessListCall(int (*call)(Sess_o* sess, ProcessList_t* list));
}  // namespace agent
