// The GUI's management-class query (diMCQry): every class of the node's
// active policy set with its copy groups, one diMCQryResp each, then
// diEndTxn.
#pragma once

#include "programs/vltagent/session_manager.h"

int diMCQry(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
