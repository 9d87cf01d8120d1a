// Process control between the acceptor daemon and the agent: the root
// check, the start hand-off on the daemon's pipe and the reports of a
// program that did not start.
#pragma once

// Stops for a debugger when argument 2 begins with "1"; in request-file mode
// 0, otherwise -1 unless the effective user is root.
int psdiAgentInit(int argc, char** argv);
// Writes "6150 " and the port, each on a line, to the descriptor: 0, or -1.
int psdiSignalDaemon(int fd, int port);
// Reasons 1 to 6: why the program of the client type did not start.
void psdiNotLoadedMessage(int clientType, int reason);
// Empty hooks on this platform.
void psdiStoreCadPid(void);
void psSetrlimit(void);
