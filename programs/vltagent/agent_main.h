// The life of the agent's process: the argument scan, the root check, the
// common start-up, the acceptors, the hand-off to the daemon, the session
// monitor, the wait for shutdown and the common shutdown.
#pragma once

// 0 after a normal shutdown, else the code of the step that failed.
int agentMain(int argc, char** argv);
int appMain(int argc, char** argv);
