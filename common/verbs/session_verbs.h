// The verbs that open, identify and sign on a session.
// Incomplete: only the reading of the server's new-session verb, and that
// without a verb transport to read it from.
#pragma once

class Sess_o;

// Reads the next verb of a server-initiated connection: 0 when it is
// NewClientSession, else 136.
// Incomplete: the session cannot receive verbs yet, so every call is 136.
int cuGetNewClientSession(Sess_o* sess);
