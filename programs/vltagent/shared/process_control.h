// Process control between the acceptor daemon and the agent: the agent's
// start conditions and its hand-off on the daemon's pipe, the daemon's
// start of the agent and the scheduler, its detaching and the reaping of its
// children, and the reports of a program that did not start.
//
// Hand-off on the pipe, agent to daemon (two lines, each read with a 32-byte
// limit): "6150 \n", then the agent's TCP port as "%d\n".
#pragma once

#include <sys/types.h>

#include <cstdint>

struct clientOptions;

// Stops for a debugger when argument 2 begins with "1"; in request-file mode
// 0, otherwise -1 unless the effective user is root. Records the parent as
// the daemon that started the agent.
int psdiAgentInit(int argc, char** argv);
// Writes "6150 " and the port, each on a line, to the descriptor: 0, or -1.
int psdiSignalDaemon(int fd, int port);
// Reasons 1 to 6: why the program of the client type did not start.
void psdiNotLoadedMessage(int clientType, int reason);
// 1 when the agent must end: memory ran out, or the daemon recorded at start
// is no longer the parent. Else 0.
int psKillAgent(void);
// The process taken as the daemon (psdiAgentInit records getppid()).
void psdiSetDaemonParent(pid_t parent);

// The daemon's side. An agent is running afterwards: 0 with its port, or -1.
// A running agent keeps its port; a dead one is logged and replaced.
int psdiStartDIAgent(int* port);
namespace agent {
// The wait for a started agent's hand-off, in seconds; 0 or less restores
// the default (tests shorten it).
void setForkAgentBound(int seconds);
}  // namespace agent

// Starts the installation directory's vltagent and waits (bounded) for its
// hand-off: 0 with the port and the pid in pid slot 0, else -1 (a child
// that gave no hand-off within the bound is ended).
int ForkAgent(int* port);
// Starts "vltc schedule <timer file>" with its output on /dev/null and the
// pid in pid slot 1: 0, or -1 (also while one runs).
int psCadStartScheduler(const char* timerFile);
// 1 while the started scheduler runs, else 0.
int psIsCadSchedulerAlive(void);
// The SIGCHLD handler: reaps one child with async-signal-safe calls only and
// records it; psdiReportDeadChildren writes the lines.
void DeadChild(int signalNumber);
// Writes the trace lines of the children DeadChild reaped since the last
// call (agent, schedule or UNKNOWN by pid slots 0 and 1) and logs how a
// reaped agent or scheduler ended. The number of children reported.
int psdiReportDeadChildren(void);
// Detaches into a new session (two forks; the intermediate processes exit
// 0), changes to the installation directory (CORE_DIR when set), puts
// /dev/null on 0 and the console (/dev/null when it cannot be opened) on 1
// and 2. 0 in the daemon, -1 on failure.
int psdiDaemonInit(clientOptions* options, int argc, char** argv);
// /dev/null as standard output and error: 0, or -1.
int psSetNullOutput(void);

// 1 when the dotted address is this host's IPv4 address, else 0.
int psdiIsThisSameMach(const char* address);
// The applet tag of the hub pages and a line end into out (at least 512
// bytes): the file form for mode 1 with the flag, else the fixed form.
void psdiSetAppletTag(char* out, int mode, int flag);
// Both components installed: 1 and 1; 0.
int psdiGetInstalledComponents(uint16_t* first, uint16_t* second);
// No console callback on this platform: -1.
int psdiInstallConsoleCallback(void* console, int clientType);

// Empty hooks on this platform.
void psdiStoreCadPid(void);
void psSetrlimit(void);
int psGetPwnam(void);
void psFilterRegistryFlags(void);
int psStoreSchedID(void);
int psIsTimerDisplayed(void);

class ADDLLWrapper {
 public:
  ADDLLWrapper() = default;
  ~ADDLLWrapper() = default;
  int SessionStart(void) { return 0; }
  int SessionEnd(void) { return 0; }
  int GetKVDServerlist(void) { return 0; }
  int GetKVDNodeInfolist(void) { return 0; }
  int GetTcpInfo(void) { return 0; }
  int GetNamedPipeInfo(void) { return 0; }
  int HasOpenRegistration(void) { return 0; }
};
