// The handlers that take a GUI connection from "connected" to "ready":
// identify (signs the server session on and describes server and client),
// sign-on (decides how the GUI user authenticates), authentication (relayed
// to the server for an administrator, or local against the node's stored
// password), the expired-password change, the sign-on through the client
// API path to a NAS node, and the one GUI setting diSendOption stores.
#pragma once

#include <cstdint>

#include "common/core/dates.h"
#include "programs/vltagent/return_code_map.h"
#include "programs/vltagent/session_manager.h"

int diIdentify(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
int diSignOn(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
int diSignOnAuth(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
int diBeginVerUpd(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
int diVerUpd(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
int diSignOnThruApi(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
int diSendOption(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);

int AuthDiUserWithServer(Sess_o* serverSess, Sess_o* agentSess, int readEndTxn);
int AuthDiUserLocal(Sess_o* serverSess, Sess_o* agentSess);

// The outcome of a relayed authentication from the node result N, the
// user-id result U and the overall code C: the password state (attribute 56;
// -1 leaves it), the identity (54), which date is the last access (0 none,
// 1 node, 2 user) and the handler's result.
struct diAuthOutcome {
  int passwordState;
  int authenticatedAs;
  int dateFrom;
  int result;
};
diAuthOutcome diAuthOutcomeOf(int nodeResult, int userResult, int overall, int apiPath);

// The GUI's setting file in the working directory, option type 1 only:
// "<server>.supressPrompt". 109 for a missing argument, 114 without a
// working directory, 102 when the file object cannot be made.
int dicuWriteOption(Sess_o* serverSess, int optionType, const char* key, const char* value);
int dicuReadOption(Sess_o* serverSess, int optionType, const char* key, int* value);
