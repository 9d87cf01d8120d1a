#include "common/verbs/session_verbs.h"

#include "common/verbs/verb_framing.h"

int cuGetNewClientSession(Sess_o* /*sess*/) { return verbs::kVerbRcProtocol; }
