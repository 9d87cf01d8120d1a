// Process services of the platform layer: the process-wide system
// information (filled once), platform start-up and shutdown, starting child
// programs with a clean signal state, running shell commands with their
// error output captured, running a command as another user, reaping
// children, and the small answers that other platforms give differently.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct extPerms;
struct dsInitInfo;
struct Comm_p;
struct fileSpec_t;

// The process's system information: one static block, filled by the first
// dsGetSystemInfo. In-memory only; the field order is the system's.
struct osSystemInfo_t {
  int32_t platform;          // 1
  int32_t expandFs[2];       // 1 would make the file layer expand file-space names; 0 here
  char osText[20];           // the uname release, at most 19 characters
  int32_t osLevel;           // major * 65536 + minor * 256 of the release
  char** argv;               // the program's argument vector
  int32_t argc;              // 0 until set
  extPerms* extPermsP;       // the set-uid record (setuid.h); a zeroed one at first
  unsigned char guid[16];    // the machine GUID (psGetGuid)
  int32_t guidRc;            // psGetGuid's code
  int32_t infoWords[5];      // 0, 0, 1, 0, 0
  char* programDir;          // the program's directory with its trailing '/'; null until found
  int32_t lastWord;          // 1
  // Two words that only other platforms set: with the image flag the
  // node-type check asks the server for function-map bit 23 in place of 10,
  // with the cluster flag the synonym "clusterdb" names "Cluster Database".
  int32_t imageFlag;         // 0
  int32_t clusterFlag;       // 0
  // What other platforms offer and this one does not (all 0 here; only the
  // test seam of system_feature_seam.h sets them): system objects, system
  // state, ASR, machine ASR, shadow copies, the directory service, and two
  // further system-state words (the host checks its system-state support,
  // and the host has it).
  int32_t sysObjFlag;
  int32_t sysStateFlag;
  int32_t asrFlag;
  int32_t machineAsrFlag;
  int32_t vssFlag;
  int32_t dirServiceFlag;
  int32_t sysStateCheckFlag;
  int32_t sysStateHostFlag;
};

// The block, filled on the first call (uname, the OS level, a zeroed set-uid
// record and the machine GUID). The first call is made during start-up,
// before other threads run.
osSystemInfo_t* dsGetSystemInfo(void);
// The platform's uname; 0 or -1.
struct utsname;
int psUname(struct utsname* buffer);

// Stores the vector, finds the program (psWhoAmI) and replaces the set-uid
// record, freeing an earlier one. 0, or 102 without memory.
int psInitialization(char** argv);
// The start-up form: stores count and vector of the start-up record, finds
// the program and builds the set-uid record, once per process (a later call
// does nothing). 0, or 102 without memory.
int psCommonInit(dsInitInfo* info);
void psSetArgcArgv(int argc, char** argv);
// Restores the start-up effective uid when the privileges were dropped and
// frees the program directory and the set-uid record.
void psUnInitialization(void);
// Releases the NFS status helpers, then psUnInitialization.
void psCleanUpatExit(void);

// The host name (at most 63 characters; the buffer holds 64); empty when it
// cannot be read.
void psGetComputerName(char* name);

// Starts argv[0] with the vector in a child whose signals are at their
// default dispositions and unblocked, and which holds no descriptor but 0 to
// 2. The child's pid, -1 when no child can be made. When the program cannot
// be executed the child exits with 104 (not found), 106 (not accessible) or
// 115 (any other error), and the error log gets its line.
pid_t SpawnTask(char** argv);
// Runs "/bin/sh -c command". wait 1 waits and returns the exit code, the
// signal that killed or stopped the child, or 0; with errorText (and wait 1)
// the command's error output is handed back in *errorText (vltFree it), or
// null when it could not be captured. Any other wait returns 0 after the
// start. 901 when no child can be made, 131 when the wait fails.
int psCmdExecute(const char* command, int wait, char** errorText);
// Runs the command as the user through "vltswitch" in the program directory
// (command, user name and uid as arguments); results as psCmdExecute.
int psSwitchUserCmdExecute(const char* command, const char* userName, uid_t uid, int wait);
// Traces (a normal end) or logs (a signal, a stop) how the child ended;
// nothing for an empty name.
void LogAfterWaitPID(const char* programName, pid_t pid, int status);
// Reaps every finished child without blocking.
void psChildCleanup(void);
// The scheduler's SIGCHLD handler: reaps one child and installs itself again.
void DeadSchedChild(int signalNumber);
// 1 when a process with the pid exists (also one that kill may not signal).
int psIsProcessRunning(pid_t pid);
// sync, a 2-second pause, sync.
void dsFlushFsBuffers(void);
// 1 under TEST_ENABLE_SCRIPT_INPUT or when the process group is the
// foreground group of the terminal on standard input.
int psCanPrompt(void);
// The API installation directory into out (size bytes).
void psGetApiPath(char* out, size_t size);
// The file specification's full name, owned by it: the name on the actual
// volume while the alias is a snapshot root; null when it cannot be built.
const char* psGetFullName(fileSpec_t* spec);
// 1 when the byte is 1.
int psSelEncodePattern(uint8_t byte);

// ---- Network helpers --------------------------------------------------------

uint16_t pshtons(uint16_t value);
// Shuts down both directions of each open socket of the connection and marks
// it shut down.
void psTcpShutDown(Comm_p* comm);
// The requested size clamped to [minimum, maximum].
void psGetAllowedTcpWindowSize(int requested, int minimum, int maximum, int* allowed);
// The connection's IP text (information 5 for an empty buffer, 4 otherwise)
// into buffer: 0, or -1 when the connection cannot give it.
int psTcpGetIpString(Comm_p* comm, char* buffer);
// Not provided on this platform: -1.
int psTcpGetnameforIP(const char* address, char* hostName);

// ---- Fixed answers of this platform ------------------------------------------

int psStoreSchedIDforCad(void);                                  // 0
void psRebootMachine(void);                                      // nothing
// Does nothing on this platform: the process is not aborted and goes on.
void psOutOfMemoryAbort(void);
// Answers 0 but does nothing on this platform: no file is ever replaced.
int psReplaceOnReboot(const char* newName, const char* tempName);
int psGetVltEnvVar(const char* variable, char* out, size_t size);  // 1, out untouched
int psCheckDescLength(void);                                     // 0
// 0; 1 only while a test has turned the journal road on (journal_seam.h).
int psIsJournalSupported(void);
int psValidOsLevel(void);                                        // 1
int psRunningWinPEMode(void);                                    // 0
int psEncryptionSupported(void);                                 // 1

namespace platform {

// The block as it stands: not filled by this call.
osSystemInfo_t* systemInfoBlock(void);
// The OS level of a release text read as "%d.%d" (a text without a dot gives
// major * 65536).
int32_t osLevelFromRelease(const char* release);
// SpawnTask that also hands the child the descriptors in passFds (closed to
// every other child); the same results.
pid_t spawnTaskPassing(char** argv, const int* passFds, int passCount);
// Decodes a wait status as the command runners do: the exit code, the
// killing or stopping signal, else 0.
int commandResult(int status);

}  // namespace platform
