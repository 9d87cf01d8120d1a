// The thread of one accepted GUI connection: its own options object, its
// agent session over the connection, its server and virtual-server sessions,
// and the conversation; the thread's clean-ups delete them.
#pragma once

// The acceptor's hand-off record (acceptorHandOff); -1, 102 or 0.
int sessionThread(void* handOff);

namespace agent {
// Set at start-up when option arguments were given on the command line: each
// connection then works on its own copy of the process's options.
void setHasOptionArguments(int given);
}  // namespace agent
