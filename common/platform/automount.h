// File systems of the automounter: the AUTOMOUNT option names file systems
// that the client triggers (a status call below the name makes the
// automounter mount it) before it reads the mount table.
#pragma once

inline constexpr int kRcNoAutomounter = 948;
inline constexpr int kRcAutomountFailed = 949;

// 1 when path is one of the AUTOMOUNT names (exact comparison), else 0.
int isAutomountedFS(const char* path);
// Triggers the file system: 0; 109 for a null or empty path; 948 when no
// automounter daemon runs; 102 when memory is short; 949 when the status
// call failed.
int mountAutoFS(const char* path);
// mountAutoFS of every AUTOMOUNT name; a failure other than 109 is traced
// with message 11108.
void mountAllAutoFS(void);
// 0 when the automounter daemon runs, else 948: the exit status of
// "ps -e | grep automoun > /dev/null" through the command executor.
int look4AutomountDemon(void);

namespace platform {

// Runs a shell command and gives its exit status (psCmdExecute by default);
// tests install their own so that no process list is read.
typedef int (*automountCommand_t)(const char* command);
void setAutomountCommandRunner(automountCommand_t runner);

}  // namespace platform
