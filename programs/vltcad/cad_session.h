// The session of one accepted TCP verb connection, the immediate start of
// the scheduler after a server prompt, and the daemon's registration with
// the server.
#pragma once

#include <atomic>
#include <cstdint>

struct Thread_o;
struct clientOptions;

// The acceptor's hand-off record (acceptorHandOff, whose callerValue is the
// listener's session cell, a std::atomic<int32_t>): 0, or -1, 102, the
// receive's code, 136, 307 or 3026. Runs once per accepted connection; a
// peer that sends no complete verb within 30 s is left unanswered.
int sessionThread(void* handOff);

// Clears the waiting flag and waits one poll interval: 0.
int executeSchedulerImmediately(void);

// Registers the daemon's address (TCPCADADDRESS, empty when not set) and
// TCP verb port with the server when its function map has bit 33: the code
// of the last step (0 also when no session object can be made).
int RegisterCad(clientOptions* options, int port, Thread_o* threadMgr);

namespace cad {
// The wait for a peer's verb (tests shorten it); 0 or less restores 30 s.
void setVerbReceiveSeconds(int seconds);
}  // namespace cad
