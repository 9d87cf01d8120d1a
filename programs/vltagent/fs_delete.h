// diFSDelete: deletes a whole file space of the node on the server, an
// ordinary one or a NAS one, and answers diResponse with the result.
#pragma once

#include "programs/vltagent/session_manager.h"

// Always 0 once the answer went out; the send's code otherwise.
int diFSDelete(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
