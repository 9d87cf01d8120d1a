// The GUI's archive queries: the archived objects (diArchQry) and the
// distinct descriptions of the node's archive packages (diArchDescQry).
#pragma once

#include "programs/vltagent/session_manager.h"

int diArchQuery(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
int diArchDescQuery(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
