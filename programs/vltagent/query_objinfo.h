// The GUI's object-information query (diObjInfoQry): the attribute record
// of an earlier response decoded into owner, group and change date.
#pragma once

#include "programs/vltagent/session_manager.h"

int diObjInfoQry(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
