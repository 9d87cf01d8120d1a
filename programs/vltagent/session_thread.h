// The thread of one accepted GUI connection: its own options object, its
// agent session over the connection, its server and virtual-server sessions,
// and the conversation; the thread's clean-ups delete them.
#pragma once

// The acceptor's hand-off record (acceptorHandOff); -1, 102 or 0.
int sessionThread(void* handOff);
