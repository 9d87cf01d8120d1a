// The session monitor: closes idle GUI connections and ends an agent that
// has had none for too long.
#pragma once

struct Thread_o;

// Starts the monitor thread: 0, or -1.
int dismInit(Thread_o* threadMgr);
