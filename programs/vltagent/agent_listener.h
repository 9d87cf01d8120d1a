// The agent's own TCP listener; the acceptor daemon builds its listeners
// itself (programs/vltcad).
#pragma once

#include "programs/vltagent/shared/agent_acceptor.h"

// Listening on the port (or on DIAGENTTCPPORT when that test switch is set)
// with the method, each connection handed to sessionFunc: the record, or
// null with nothing left behind.
Accept_o* tcpAcceptorInit(Thread_o* threadMgr, int port, int method,
                          acceptorSessionFunc_t sessionFunc);
