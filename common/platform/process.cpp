/*
 * Starts child processes and reports how they ended, and keeps the process-wide system block and
 * set-uid record. Both command runners go through SpawnTask to platform::spawnTaskPassing, which
 * forks, lets the child reset signals and descriptors before exec, and learns over a pipe whether
 * exec worked. They then wait for that pid and turn its status into one number. The start-up calls
 * fill argv, the program directory and the set-uid record, and psUnInitialization releases the
 * last two so that a later start-up can build them again. The rest are small socket, terminal and
 * host queries, many with constant answers.
 */
#include "common/platform/process.h"
#include "common/platform/journal_seam.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "common/comm/comm_object.h"
#include "common/core/common_startup.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/files.h"
#include "common/platform/nfs_safe_stat.h"
#include "common/platform/setuid.h"
#include "common/platform/system_guid.h"
#include "common/platform/threads.h"
#include "common/platform/users.h"

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcBadParm = 109;
constexpr int kRcWaitFailed = 131;
// Lies above 255, so it cannot be mistaken for a command's exit code, which the command runners
// return through the same int.
constexpr int kRcNoChild = 901;
// Exit codes of a child whose program could not be executed.
constexpr int kExitNotFound = 104;
constexpr int kExitNoAccess = 106;
constexpr int kExitExecFailed = 115;
// Most descriptors that spawnTaskPassing hands a child besides 0 to 2.
constexpr int kMaxPassedFds = 8;

constexpr char kCmdTempTemplate[] = "/tmp/vlt.logXXXXXX";
constexpr char kShell[] = "/bin/sh";
constexpr char kApiPath[] = "/opt/morvane/kvd/client/api/bin";
constexpr char kSwitchProgram[] = "vltswitch";

// Owns programDir, which is freed here when replaced or at shutdown; argv is only borrowed from
// the caller and must outlive its use.
osSystemInfo_t systemInfo{};
std::once_flag systemInfoFilled;
// psCommonInit builds the set-uid record once (start-up records the argument
// count before it runs, so the count cannot tell).
std::atomic<bool> extPermsBuilt{false};

// Runs once, under dsGetSystemInfo's call_once, so nothing called from here may call
// dsGetSystemInfo again. It leaves argc, argv and programDir alone, since start-up may have set
// them already. If uname fails, osText stays empty and osLevel 0.
void fillSystemInfo() {
  osSystemInfo_t& info = systemInfo;
  info.platform = 1;
  info.expandFs[0] = info.expandFs[1] = 0;
  struct utsname names;
  if (uname(&names) == 0) {
    size_t length = strnlen(names.release, sizeof info.osText - 1);  // at most 19 characters
    memcpy(info.osText, names.release, length);
    info.osText[length] = '\0';
    info.osLevel = platform::osLevelFromRelease(names.release);
  }
  platform::ensureExtPerms();
  info.guidRc = psGetGuid(info.guid);
  const int32_t words[5] = {0, 0, 1, 0, 0};
  memcpy(info.infoWords, words, sizeof words);
  info.lastWord = 1;
}

// Finds the program and makes its set-uid record the process's, replacing
// (and freeing) the one before; the program's directory replaces the old.
int buildExtPerms(char** argv) {
  // A null path is allowed: the record is then built without a program directory, and programDir
  // becomes null.
  char* path = nullptr;
  if (argv != nullptr && argv[0] != nullptr && psWhoAmI(argv[0], &path) != 0) path = nullptr;
  extPerms* fresh = psExtPConstructor(path);  // cuts path to its directory
  if (fresh == nullptr) {
    if (path != nullptr) vltFree(path, __FILE__, __LINE__);
    return kRcNoMemory;
  }
  // The new record is in place before the old one is freed, so the shared pointer never refers to
  // freed memory. An allocation failure returns earlier and leaves the old record and directory as
  // they were.
  extPerms* old = platform::replaceExtPerms(fresh);
  if (old != nullptr) vltFree(old, __FILE__, __LINE__);
  if (systemInfo.programDir != nullptr) vltFree(systemInfo.programDir, __FILE__, __LINE__);
  systemInfo.programDir = path;
  extPermsBuilt = true;
  return 0;
}

// ---- The child side of spawnTaskPassing: async-signal-safe calls only ----------------

// Closes every descriptor from 3 up but those in keep (sorted ascending).
void closeAllBut(const int* keep, int count) {
  // Closes the gaps between kept descriptors, then the tail. With keep = {5, 7, 9} it closes 3 to
  // 4, then 6, then 8, and the extra pass at i == count closes everything from 10 up. An unsorted
  // list would make a later range cover a kept descriptor.
  unsigned int low = 3;
  for (int i = 0; i <= count; i++) {
    unsigned int high = i < count ? static_cast<unsigned int>(keep[i]) : ~0u;
    if (high > low) {
      unsigned int last = high - 1;
      if (close_range(low, last, 0) != 0) {
        // Kernels without close_range: close one by one, up to a bound.
        unsigned int bound = std::min(last, 65535u);
        for (unsigned int fd = low; fd <= bound; fd++) close(static_cast<int>(fd));
      }
    }
    if (i < count) low = static_cast<unsigned int>(keep[i]) + 1;
  }
}

// Runs between fork and exec, where another thread of the parent may have held a lock at the fork,
// so it neither allocates nor logs. It ends in the new program or in _exit, never back in the
// caller.
[[noreturn]] void execInChild(char** argv, const int* passFds, int passCount, const int* keep,
                              int keepCount, int errorFd) {
  static const int kResetSignals[] = {SIGINT,  SIGTERM, SIGQUIT, SIGPIPE,
                                      SIGUSR1, SIGXFSZ, SIGTSTP, SIGABRT};
  struct sigaction byDefault;
  memset(&byDefault, 0, sizeof byDefault);
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  // Handlers go back to default before the mask is emptied; otherwise a signal arriving here could
  // run the parent's handler in the child. Ignored signals and the mask would also survive exec,
  // so both need resetting.
  for (int signalNumber : kResetSignals) sigaction(signalNumber, &byDefault, nullptr);
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);

  // Clears close-on-exec so the passed descriptors stay open in the new program. errorFd keeps the
  // flag, since its closing is what tells the parent that exec succeeded.
  for (int i = 0; i < passCount; i++) fcntl(passFds[i], F_SETFD, 0);
  closeAllBut(keep, keepCount);

  execv(argv[0], argv);
  // Saved before write, which may change errno. The same value picks the exit code that a later
  // wait sees.
  int error = errno;
  ssize_t ignored = write(errorFd, &error, sizeof error);
  (void)ignored;
  _exit(error == ENOENT ? kExitNotFound : error == EACCES ? kExitNoAccess : kExitExecFailed);
}

// Called in the parent with the errno the child sent, because the child may not use the logging
// calls.
void logExecFailure(const char* program, int error) {
  if (error == ENOENT)
    trLogPrintf(__FILE__, __LINE__, TR_ERROR, "File '%s' not found by execl().\n", program);
  else if (error == EACCES)
    trLogPrintf(__FILE__, __LINE__, TR_ERROR, "Unable to access file '%s'.\n", program);
  else
    trLogPrintf(__FILE__, __LINE__, TR_ERROR, "Unexpected error invoking program, errno = %d.\n",
                error);
}

// Waits for the child, resuming after interruptions; false on another error.
bool waitForChild(pid_t pid, int* status) {
  while (waitpid(pid, status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The captured error output of psCmdExecute, or null (traced).
char* readCapturedOutput(const char* name) {
  // The size is taken once: text added to the file later is not read, and a file that has shrunk
  // ends the loop early. An empty file gives an empty string, not null. The caller owns the
  // returned buffer.
  struct stat info;
  if (stat(name, &info) != 0) {
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "psCmdExecute unable to get status for %s\n", name);
    return nullptr;
  }
  size_t size = static_cast<size_t>(info.st_size);
  auto* text = static_cast<char*>(vltMalloc(size + 2, __FILE__, __LINE__));
  if (text == nullptr) {
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "psCmdExecute malloc failure\n");
    return nullptr;
  }
  // O_NOFOLLOW makes the open fail if the name has become a symbolic link.
  int fd = open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    if (TR_GENERAL)
      trPrintf(__FILE__, __LINE__, "psCmdExecute open for %s failed with %d %s\n", name, error,
               strerror(error));
    vltFree(text, __FILE__, __LINE__);
    return nullptr;
  }
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, text + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  text[got] = '\0';
  return text;
}

}  // namespace

namespace platform {

osSystemInfo_t* systemInfoBlock(void) { return &systemInfo; }

// Packs major and minor into one number that can be compared: "5.15.0" gives 5 * 65536 + 15 * 256
// = 331520. A release of just "6" counts as 6.0, and null or text without a leading number gives
// 0.
int32_t osLevelFromRelease(const char* release) {
  int major = 0;
  int minor = 0;
  if (release == nullptr || sscanf(release, "%d.%d", &major, &minor) < 1) return 0;
  return major * 65536 + minor * 256;
}

// Returns the child's pid even when exec failed; the failure is logged here and shows up as exit
// code 104, 106 or 115 when the caller waits. The caller must reap the child. -1 with errno set
// means no child was started.
pid_t spawnTaskPassing(char** argv, const int* passFds, int passCount) {
  if (argv == nullptr || argv[0] == nullptr || passCount < 0 || passCount > kMaxPassedFds) {
    errno = EINVAL;
    return -1;
  }
  int errorPipe[2];
  if (pipe2(errorPipe, O_CLOEXEC) != 0) return -1;

  // Everything the child needs is prepared here: it may not allocate.
  int keep[kMaxPassedFds + 1];
  int keepCount = 0;
  for (int i = 0; i < passCount; i++)
    if (passFds[i] > 2) keep[keepCount++] = passFds[i];
  // The error pipe must be kept too: closed early, it would look to the parent like a successful
  // exec.
  keep[keepCount++] = errorPipe[1];
  // Ascending and without repeats, for the ranges the child closes.
  int sorted = 0;
  // Insertion sort in place. {7, 5, 7, 9} becomes {5, 7, 9}: 5 moves ahead of 7, and the second 7
  // is found next to its equal and skipped.
  for (int i = 0; i < keepCount; i++) {
    int fd = keep[i];
    int at = sorted;
    while (at > 0 && keep[at - 1] > fd) {
      keep[at] = keep[at - 1];
      at--;
    }
    if (at > 0 && keep[at - 1] == fd) {
      // Undoes the shifting done while looking for the place. For {5, 7, 5} the 7 had moved up one
      // slot and is moved back, leaving {5, 7}.
      for (int j = at; j < sorted; j++) keep[j] = keep[j + 1];
      continue;
    }
    keep[at] = fd;
    sorted++;
  }
  keepCount = sorted;

  pid_t pid = fork();
  if (pid == 0) execInChild(argv, passFds, passCount, keep, keepCount, errorPipe[1]);
  int forkError = errno;
  // The parent's write end has to close before the read below, or the read would never see end of
  // file and would block after a successful exec.
  close(errorPipe[1]);
  if (pid < 0) {
    close(errorPipe[0]);
    errno = forkError;
    return -1;
  }
  // The pipe closes on a successful exec; otherwise it carries exec's errno.
  int childError = 0;
  ssize_t got;
  do {
    got = read(errorPipe[0], &childError, sizeof childError);
  } while (got < 0 && errno == EINTR);
  close(errorPipe[0]);
  if (got == static_cast<ssize_t>(sizeof childError)) logExecFailure(argv[0], childError);
  return pid;
}

// Exit code and signal number share one range: a command that exits with 9 and one killed by
// signal 9 both give 9. Callers that must tell them apart need the raw status.
int commandResult(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return WTERMSIG(status);
  if (WIFSTOPPED(status)) return WSTOPSIG(status);
  return 0;
}

}  // namespace platform

osSystemInfo_t* dsGetSystemInfo(void) {
  std::call_once(systemInfoFilled, fillSystemInfo);
  return &systemInfo;
}

int psUname(struct utsname* buffer) { return uname(buffer); }

// Rebuilds the record on every call, unlike psCommonInit, which returns 0 without recording its
// arguments once a record has been built.
int psInitialization(char** argv) {
  systemInfo.argv = argv;
  return buildExtPerms(argv);
}

int psCommonInit(dsInitInfo* info) {
  if (info == nullptr) return kRcBadParm;
  if (extPermsBuilt) return 0;
  psSetArgcArgv(info->argc, info->argv);
  return buildExtPerms(info->argv);
}

void psSetArgcArgv(int argc, char** argv) {
  systemInfo.argc = argc;
  systemInfo.argv = argv;
}

void psUnInitialization(void) {
  // Detached before it is freed, so no later lookup finds it. The effective user is restored first
  // because effUid is read from the record; a failed seteuid is only traced.
  extPerms* perms = platform::replaceExtPerms(nullptr);
  if (perms != nullptr) {
    if (perms->privDropped && seteuid(perms->effUid) != 0 && TR_GENERAL)
      trPrintf(__FILE__, __LINE__, "psUnInitialization: seteuid(%u) failed, errno = %d\n",
               static_cast<unsigned>(perms->effUid), errno);
    vltFree(perms, __FILE__, __LINE__);
  }
  if (systemInfo.programDir != nullptr) vltFree(systemInfo.programDir, __FILE__, __LINE__);
  systemInfo.programDir = nullptr;
  extPermsBuilt = false;
}

void psCleanUpatExit(void) {
  virtStatCleanUp();
  psUnInitialization();
}

void psGetComputerName(char* name) {
  if (name == nullptr) return;
  // The caller's buffer needs up to 64 bytes, the NUL included. The terminator is set by hand
  // below because gethostname need not write one when it truncates.
  char host[64];
  if (gethostname(host, sizeof host) != 0) {
    name[0] = '\0';
    return;
  }
  host[sizeof host - 1] = '\0';
  memcpy(name, host, strlen(host) + 1);
}

pid_t SpawnTask(char** argv) { return platform::spawnTaskPassing(argv, nullptr, 0); }

// Only wait == 1 waits and returns the command's result; other values return 0 once the shell is
// started. Error output is captured only with wait == 1 and a non-null errorText, whose buffer the
// caller then owns. If the capture cannot be set up, the command still runs and *errorText stays
// null.
int psCmdExecute(const char* command, int wait, char** errorText) {
  if (errorText != nullptr) *errorText = nullptr;
  if (command == nullptr) return kRcBadParm;

  char tempName[sizeof kCmdTempTemplate];
  // mkstemp writes the chosen name over the X's, so it needs a writable copy.
  memcpy(tempName, kCmdTempTemplate, sizeof kCmdTempTemplate);
  char* line = nullptr;
  if (errorText != nullptr && wait == 1) {
    int fd = mkstemp(tempName);
    if (fd < 0) {
      if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "mkstemp for %s failed\n", tempName);
    } else {
      close(fd);
      // The line is sized from the command: "%s 2> %s\n" and its NUL.
      size_t size = strlen(command) + strlen(tempName) + 6;
      line = static_cast<char*>(vltMalloc(size, __FILE__, __LINE__));
      if (line == nullptr) {
        if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "psCmdExecute: Malloc failed\n");
        unlink(tempName);
      } else {
        snprintf(line, size, "%s 2> %s\n", command, tempName);
      }
    }
  }
  // Fixed now because line is set to null once freed, while the temporary file still has to be
  // read and removed.
  const bool capture = line != nullptr;
  auto dropCapture = [&] {
    if (line != nullptr) vltFree(line, __FILE__, __LINE__);
    line = nullptr;
    if (capture) unlink(tempName);
  };

  char dashC[] = "-c";
  char* args[] = {const_cast<char*>(kShell), dashC, const_cast<char*>(capture ? line : command),
                  nullptr};
  // With another SIGCHLD handler, such as DeadSchedChild, the child could be reaped before
  // waitForChild gets its status, and the call would return kRcWaitFailed.
  if (wait != 0) pkInstallSignalHandler(SIGCHLD, SIG_DFL);
  pid_t pid = SpawnTask(args);
  if (pid < 0) {
    dropCapture();
    return kRcNoChild;
  }
  if (wait != 1) {
    dropCapture();
    return 0;
  }
  int status = 0;
  if (!waitForChild(pid, &status)) {
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "psCmdExecute: waitpid error\n");
    dropCapture();
    return kRcWaitFailed;
  }
  if (line != nullptr) vltFree(line, __FILE__, __LINE__);
  line = nullptr;
  if (capture) {
    *errorText = readCapturedOutput(tempName);
    unlink(tempName);
  }
  return platform::commandResult(status);
}

// No shell is started here: the switch program gets the whole command as a single argument,
// followed by the user name and the uid in decimal. The local strings give argv writable storage
// that lasts until SpawnTask returns.
int psSwitchUserCmdExecute(const char* command, const char* userName, uid_t uid, int wait) {
  if (command == nullptr || userName == nullptr) return kRcBadParm;
  std::string program = systemInfo.programDir != nullptr ? systemInfo.programDir : "";
  program += kSwitchProgram;
  std::string user = userName;
  std::string line = command;
  char uidText[16];
  snprintf(uidText, sizeof uidText, "%d", static_cast<int>(uid));
  char* args[] = {program.data(), line.data(), user.data(), uidText, nullptr};

  if (wait != 0) pkInstallSignalHandler(SIGCHLD, SIG_DFL);
  pid_t pid = SpawnTask(args);
  if (pid < 0) return kRcNoChild;
  if (wait != 1) return 0;
  int status = 0;
  if (!waitForChild(pid, &status)) {
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "psSwitchUserCmdExecute: waitpid error\n");
    return kRcWaitFailed;
  }
  return platform::commandResult(status);
}

void LogAfterWaitPID(const char* programName, pid_t pid, int status) {
  if (programName == nullptr || programName[0] == '\0') return;
  if (WIFEXITED(status)) {
    if (TR_GENERAL)
      trPrintf(__FILE__, __LINE__, "%s, pid = %d, exited normally, status = %d\n", programName,
               static_cast<int>(pid), WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "%s, pid = %d, exited abnormally, signal = %d %s\n",
                programName, static_cast<int>(pid), WTERMSIG(status),
                WCOREDUMP(status) ? "(core file generated)" : "");
  } else if (WIFSTOPPED(status)) {
    trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "%s, pid = %d, exited - child stopped, signal = %d\n",
                programName, static_cast<int>(pid), WSTOPSIG(status));
  }
}

// Reaps every child that has already ended, without blocking. It takes the status of whichever
// child it finds, so a waitForChild on the same pid would then fail.
void psChildCleanup(void) {
  int status;
  while (waitpid(-1, &status, WNOHANG) > 0) {
  }
}

void DeadSchedChild(int /*signalNumber*/) {
  // The handler can interrupt code that is about to read errno, so the value is put back at the
  // end.
  int saved = errno;
  wait(nullptr);
  pkInstallSignalHandler(SIGCHLD, DeadSchedChild);
  errno = saved;
}

// Signal 0 only tests for existence. A process owned by another user fails with EPERM and still
// counts as running, as does an ended child not yet waited for.
int psIsProcessRunning(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH ? 1 : 0; }

void dsFlushFsBuffers(void) {
  sync();
  psSuspendCPU(2);
  sync();
}

// True when this process is in the foreground group of the terminal on descriptor 0. A background
// job, or input from a pipe or file, gives 0 unless the test flag is on.
int psCanPrompt(void) {
  if (TEST_ENABLE_SCRIPT_INPUT.on) return 1;
  pid_t foreground = tcgetpgrp(0);
  return foreground != -1 && getpgrp() == foreground ? 1 : 0;
}

void psGetApiPath(char* out, size_t size) {
  if (out != nullptr && size > 0) snprintf(out, size, "%s", kApiPath);
}

const char* psGetFullName(fileSpec_t* spec) {
  if (spec == nullptr) return "";
  return spec->snapshotRootSet == 1 ? fmGetActualFullName(spec) : fmGetFullName(spec);
}

int psSelEncodePattern(uint8_t byte) { return byte == 1 ? 1 : 0; }

// ---- Network helpers ------------------------------------------------------------------

uint16_t pshtons(uint16_t value) { return htons(value); }

void psTcpShutDown(Comm_p* comm) {
  if (comm == nullptr) return;
  // The socket lock keeps a close on another thread from handing the
  // descriptor's number to a new socket between the test and the shutdown.
  std::lock_guard<std::mutex> hold(comm->tcp.socketLock);
  // Shutting down, not closing, wakes a thread blocked on the socket and leaves the descriptor to
  // be closed elsewhere.
  if (comm->ipv4InUse && comm->ipv4Socket >= 0) shutdown(comm->ipv4Socket, SHUT_RDWR);
  if (comm->ipv6InUse && comm->ipv6Socket >= 0) shutdown(comm->ipv6Socket, SHUT_RDWR);
  comm->shutDown = 1;
}

// Clamps to the range: 10 with limits 64 and 512 gives 64. The minimum is tested first.
void psGetAllowedTcpWindowSize(int requested, int minimum, int maximum, int* allowed) {
  if (allowed == nullptr) return;
  *allowed = requested < minimum ? minimum : requested > maximum ? maximum : requested;
}

int psTcpGetIpString(Comm_p* comm, char* buffer) {
  if (comm == nullptr || buffer == nullptr || comm->commGetValue == nullptr) return -1;
  // The buffer is input as well as output: its first byte chooses which address is asked for, so
  // the caller must set it before the call.
  uint8_t code = buffer[0] == '\0' ? kCommValueLocalIp : kCommValueResolvedIp;
  return comm->commGetValue(comm, code, buffer) != 0 ? 0 : -1;
}

int psTcpGetnameforIP(const char* /*address*/, char* /*hostName*/) { return -1; }

// ---- Fixed answers ----------------------------------------------------------------------

int psStoreSchedIDforCad(void) { return 0; }
void psRebootMachine(void) {}
void psOutOfMemoryAbort(void) {}
int psReplaceOnReboot(const char* /*newName*/, const char* /*tempName*/) { return 0; }
// Returns 1 without writing to the output buffer.
int psGetVltEnvVar(const char* /*variable*/, char* /*out*/, size_t /*size*/) { return 1; }
int psCheckDescLength(void) { return 0; }
int psIsJournalSupported(void) { return platform::psJournalRoadOn() ? 1 : 0; }
int psValidOsLevel(void) { return 1; }
int psRunningWinPEMode(void) { return 0; }
int psEncryptionSupported(void) { return 1; }
