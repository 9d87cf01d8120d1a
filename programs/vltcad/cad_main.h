// The acceptor daemon's start-up: its listeners (TCP verb and HTTP, IPv6
// and IPv4), the scheduler thread, the registration with the server, and
// the wait for the end.
#pragma once

#include "common/comm/comm_object.h"
#include "programs/vltagent/shared/agent_acceptor.h"

class DccSchedulerTimer;

// The scheduler thread's start arguments: allocated by the start-up, freed
// by the thread's clean-up.
struct cadSchedStartArgs {
  DccSchedulerTimer* timerP = nullptr;
  Thread_o* threadP = nullptr;
  int started = 0;
};

// 0 after an orderly end, else the failure's code.
int appMain(int argc, char** argv);

// A listener on the port with the method (1 IPv4, 6 IPv6), listening: the
// record, whose secondBuffer is its session cell (a std::atomic<int32_t>),
// or null with nothing left behind. TEST_CADTCPPORT replaces the TCP verb
// listener's port.
Accept_o* tcpAcceptorInit(Thread_o* threadMgr, int port, int commMethod);
Accept_o* httpAcceptorInit(Thread_o* threadMgr, int port, int commMethod);
void setHttpCommOpts(TcpCommInfo* info, int port);
// The listener's session cell.
std::atomic<int32_t>* cadSessionCell(Accept_o* listener);

// Chooses the timer file (mkstemp in "cad" under the log directory) and
// creates the timer into the arguments: 0, or 102.
int schedDaemonInit(Accept_o* listener, int commMethod, cadSchedStartArgs* args, const char* clientAddress,
                    const char* errorLogName);
int schedulerDaemon(void* args);
void cadScheduleCleanUp(void* args);
// The common start-up's table of per-thread clean-ups: nothing to add here.
void diCliSetCleanUp(void* table);

// The HTTP session of one accepted connection.
int httpSessionThread(void* handOff);
