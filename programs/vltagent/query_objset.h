// The GUI's object-set queries: the distinct descriptions of a node's
// backup sets (diObjSetDescQry) and the sets themselves (diObjSetQry), from
// the server or, for sets on local media, the in-process virtual server.
#pragma once

#include "programs/vltagent/session_manager.h"

int diObjSetDescQuery(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
int diObjSetQuery(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
