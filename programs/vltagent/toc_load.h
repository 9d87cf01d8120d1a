// diLoadToc: the GUI starts, polls and ends the load of the tables of
// contents of a NAS or image backup; each verb but an ending one gets one
// diLoadTocResp.
#pragma once

#include "programs/vltagent/session_manager.h"

int diLoadToc(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
