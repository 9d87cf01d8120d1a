// Start-up, the command loop and the dispatch of vltc.
#pragma once

#include <atomic>

struct VltcGlobalCB_t;

// The whole program: start-up, the loop, shutdown; the exit code.
int wqcmain(int argc, char** argv);
// Start-up: 0 or a return code.
int wqcInit(int argc, char** argv, int clientType);
// The command loop: the process return code (highest of the run).
int wqcLoop(int argc, char** argv);
// Runs the parsed command.
int DoFunc(VltcGlobalCB_t* cb);
// The clean-up after one command in loop, macro and schedule mode.
void LoopCleanup(void);
// The scheduler's callback: parses and runs one scheduled command.
int schCallBack(char* command, void* argument);
// Body of "Signal waiting thread".
int wqcSignalThread(void* anchor);
// Clean-up registered with the thread manager.
void WqcNormalCleanUp(void* controlBlock);
int clNoMemAlertHandler(void);
int clNoMemAbortHandler(void);

// Set by the signal thread: the running operation is to stop.
extern std::atomic<int> vltcAbortRequested;
// How long the signal thread waits for the running command to stop.
inline constexpr int kSignalStopWaitSeconds = 10;
