/*
 * Starts, watches and reaps the acceptor daemon's child processes, and holds platform steps for
 * starting the daemon and the agent. ForkAgent passes the agent a pipe's write end and waits for
 * two lines, the second a port; psdiSignalDaemon writes them. Child pids are kept in the anchor,
 * the agent's in slot 0 and the scheduler's in slot 1. The signal handler DeadChild only records
 * what it reaped, and psdiReportDeadChildren, called from ordinary code before a child is checked,
 * does the logging. The last functions serve the hub pages or give fixed answers.
 */
#include "programs/vltagent/shared/process_control.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/core/anchor.h"
#include "common/core/option_manager.h"
#include "common/messages/log_files.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/process.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/agent_state.h"

namespace {

constexpr int kDaemonClientType = 6;
constexpr int kRcNoOptionsFile = 420;
constexpr int kRcNoMessageFile = 610;
// Must equal the slot that diNoMemAlertHandler sets in agent_init.cpp, or psKillAgent would miss
// the exhaustion.
constexpr unsigned kAnchorNoMemSlot = 1;
constexpr unsigned kAgentPidSlot = 0;
constexpr unsigned kSchedulerPidSlot = 1;
constexpr size_t kHandOffLineMax = 32;
// Exactly what the first fprintf in psdiSignalDaemon yields: 6, 1, 5, 0 and a space run together.
// ForkAgent compares the whole line, so the two must change together.
constexpr const char* kHandOffFirstLine = "6150 \n";
constexpr const char* kAppletCode = "COM.znx.storage.ovra.cadmin.clientgui.DVltApplet.class";

// The value 0 means that no parent is recorded, and psKillAgent then skips its parent test.
std::atomic<pid_t> daemonParent{0};

// Children reaped by DeadChild, waiting for their lines: state 0 free, 1
// being written by the handler, 2 ready.
constexpr int kReapedSlots = 64;
// Only state is contended between the handler and the reporter. The plain fields are written while
// it is 1 and read while it is 2, so they need no lock.
struct Reaped {
  std::atomic<int> state;
  pid_t pid;  // -1: waitpid failed with err
  int status;
  int err;
};
Reaped reaped[kReapedSlots];

long storedPid(unsigned slot) { return GAnchorP != nullptr ? GAnchorP->getPid(slot) : -1; }

// Callers append the program name directly, so the directory is expected to end in a slash. An
// empty result leaves a name relative to the current directory, as execl does not search the path.
std::string installDir() {
  osSystemInfo_t* info = dsGetSystemInfo();
  return info != nullptr && info->programDir != nullptr ? info->programDir : "";
}

// With no options file known the result is empty, and the callers still pass it as the last
// argument.
std::string optFileArgument() {
  Optmgr_t* mgr = GAnchorP != nullptr ? static_cast<Optmgr_t*>(GAnchorP->get(1)) : nullptr;
  std::string name = mgr != nullptr ? mgr->optmgrGetOptFileName() : "";
  return name.empty() ? std::string() : "-optfile=" + name;
}

void installDeadChild() {
  struct sigaction action {};
  action.sa_handler = DeadChild;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets most interrupted calls resume, but poll still fails with EINTR, which is why
  // readLine retries. SA_NOCLDSTOP keeps a child that is merely stopped from raising the signal.
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigaction(SIGCHLD, &action, nullptr);
}

// Async-signal-safe: the text and a decimal number on descriptor 2.
void childError(const char* program, int err) {
  char number[16];
  int n = 0;
  unsigned value = static_cast<unsigned>(err);
  // Digits come out lowest first and are written from the end: 13 is stored as 3, 1 and printed as
  // 13. The loop runs at least once, so 0 still gives a digit.
  do {
    number[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && n < 15);
  const char* a = "Unexpected error invoking ";
  (void)!write(2, a, strlen(a));
  (void)!write(2, program, strlen(program));
  (void)!write(2, ", errno = ", 10);
  while (n > 0) (void)!write(2, &number[--n], 1);
  (void)!write(2, ".\n", 2);
}

// In the child: every descriptor but 0 to 2 and keep is closed.
void closeOthers(int keep) {
  // Closes the ranges on both sides of keep: 7 closes 3 to 6 and then 8 upwards, 3 closes from 4,
  // and 2 closes from 3.
  if (keep > 3) close_range(3, static_cast<unsigned>(keep - 1), 0);
  close_range(static_cast<unsigned>(keep < 3 ? 3 : keep + 1), UINT_MAX, 0);
}

// One line of at most 32 bytes from fd before the deadline; false on end of
// data, an error or the deadline.
bool readLine(int fd, std::string* line, int64_t deadline) {
  line->clear();
  while (line->size() < kHandOffLineMax) {
    // The time left is worked out again for every byte, so a sender that trickles data cannot
    // stretch the wait past the deadline.
    int64_t left = deadline - static_cast<int64_t>(time(nullptr));
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left * 1000));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char c = 0;
    // Read one byte at a time, so that nothing after the newline is taken from the pipe and lost
    // to the next call.
    ssize_t got = read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    *line += c;
    if (c == '\n') return true;
  }
  // A full 32 bytes without a newline also count as a line; ForkAgent's checks of the content then
  // decide.
  return true;
}

std::atomic<int> forkAgentBound{agent::kForkAgentBoundSeconds};

}  // namespace

namespace agent {
// Tests shorten the wait for the hand-off; 0 or less restores the default.
void setForkAgentBound(int seconds) { forkAgentBound.store(seconds > 0 ? seconds : kForkAgentBoundSeconds); }
}  // namespace agent

int psdiAgentInit(int argc, char** argv) {
  // Recorded before the debug stop, so a parent that ends during the pause is still noticed as
  // changed by psKillAgent.
  daemonParent.store(getppid());
  // The arguments are those ForkAgent passes: the pipe descriptor, then the stop flag, then the
  // options file.
  if (argc > 2 && argv[2] != nullptr && argv[2][0] == '1') {
    fprintf(stderr, "+++ Debug stop in PID %d +++\n", static_cast<int>(getpid()));
    pause();
  }
  if (agent::isLibrary.load()) return 0;
  // Only the daemon-started agent needs root. Client type 7 makes the message say "Agent", as only
  // type 6 is named "CAD".
  if (geteuid() != 0) {
    psdiNotLoadedMessage(7, 2);
    return -1;
  }
  return 0;
}

void psdiSetDaemonParent(pid_t parent) { daemonParent.store(parent); }

int psKillAgent(void) {
  if (GAnchorP != nullptr && GAnchorP->getInt(kAnchorNoMemSlot) == 1) return 1;
  // A subreaper may adopt the orphan here, so the parent need not become 1.
  pid_t recorded = daemonParent.load();
  if (recorded != 0 && getppid() != recorded) {
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "CAD is DEAD!\n");
    return 1;
  }
  return 0;
}

int psdiSignalDaemon(int fd, int port) {
  // fdopen takes over fd, so the fclose below closes it and the caller must not. If fdopen fails,
  // fd still belongs to the caller.
  FILE* pipe = fdopen(fd, "w");
  if (pipe == nullptr) return -1;
  fprintf(pipe, "%d%d%d%d%s\n", 6, 1, 5, 0, " ");
  int rc = fprintf(pipe, "%d\n", port) < 0 ? -1 : 0;
  // The lines are buffered, so a write error may first appear when fclose flushes them.
  if (fclose(pipe) != 0) rc = -1;
  return rc;
}

void psdiNotLoadedMessage(int clientType, int reason) {
  switch (reason) {
    case 1:
      if (TR_ERROR) trPrintf(__FILE__, __LINE__, "Execution terminated: Option processing failure\n");
      break;
    case 2: {
      fprintf(stderr, "Execution terminated: %s initialization failure\n",
              clientType == kDaemonClientType ? "CAD" : "Agent");
      // diInit stored this code, and the two values tested add a reason to the message; other
      // codes leave it as it is.
      if (GAnchorP != nullptr) {
        if (GAnchorP->startupRC == kRcNoMessageFile)
          fprintf(stderr, " Unable to open message text file.");
        else if (GAnchorP->startupRC == kRcNoOptionsFile)
          fprintf(stderr, "Error opening options file.");
      }
      fprintf(stderr, "\n");
      break;
    }
    case 3:
      LogMsgf("Execution terminated: Only the root user may execute the Client Acceptor Daemon\n");
      break;
    default:
      break;
  }
}

// ---- The daemon's children ---------------------------------------------------

int ForkAgent(int* port) {
  // The daemon reads from fds[0] and the agent writes to fds[1]. *port is written only when the
  // hand-off succeeds.
  int fds[2];
  if (pipe(fds) != 0) {
    LogMsgf("Unable to open pipe, errno = %d.\n", errno);
    return -1;
  }
  // The arguments are prepared before the fork, so the child does not have to allocate memory,
  // which could deadlock in a copy of a process with several threads.
  const std::string program = installDir() + "vltagent";
  const std::string optFile = optFileArgument();
  char fdText[16];
  snprintf(fdText, sizeof fdText, "%d", fds[1]);
  const char* stop = TEST_DSTA_STOP.on ? "1" : "0";
  if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Loading agent: %s\n", program.c_str());
  // Installed before the fork, so a child that dies at once is still reaped.
  installDeadChild();
  pid_t pid = fork();
  if (pid < 0) {
    LogMsgf("Unable to create child process for vltagent, errno = %d.\n", errno);
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    close(fds[0]);
    // The pipe's write end is spared because the agent gets its number as text in its first
    // argument and writes the hand-off there after the exec.
    closeOthers(fds[1]);
    execl(program.c_str(), program.c_str(), fdText, stop, optFile.c_str(), static_cast<char*>(nullptr));
    childError(program.c_str(), errno);
    // _exit skips the exit handlers and buffered output copied from the daemon, which a normal
    // exit would run or flush a second time.
    _exit(255);
  }
  if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Created pid %d\n", static_cast<int>(pid));
  // With the daemon's copy closed, an agent that dies before writing shows up as end of data at
  // once, instead of only when the deadline passes.
  close(fds[1]);
  // One deadline covers both lines, not each of them.
  const int64_t deadline = static_cast<int64_t>(time(nullptr)) + forkAgentBound.load();
  std::string first, second;
  bool ok = readLine(fds[0], &first, deadline) && first == kHandOffFirstLine &&
            readLine(fds[0], &second, deadline);
  close(fds[0]);
  if (ok) {
    if (!second.empty() && second.back() == '\n') second.pop_back();
    char* end = nullptr;
    long value = strtol(second.c_str(), &end, 10);
    // The whole text has to be a port number: "8080" passes, while "8080x", "0", "70000" and an
    // empty line fail.
    ok = !second.empty() && end != nullptr && *end == '\0' && value > 0 && value <= 65535;
    if (ok) {
      *port = static_cast<int>(value);
      // The pid is stored only after a good hand-off, so a child that failed to deliver one is
      // later traced as UNKNOWN.
      if (GAnchorP != nullptr) GAnchorP->storePid(kAgentPidSlot, pid);
      if (TR_GENERAL)
        trPrintf(__FILE__, __LINE__, "Agent up, pid %d, port %s\n", static_cast<int>(pid), second.c_str());
      return 0;
    }
  }
  // No hand-off within the bound: the child is ended; DeadChild reaps it.
  kill(pid, SIGKILL);
  return -1;
}

// Returns 0 both for an agent that is still running and for a new one, but *port is set only for a
// new one. The caller has to keep the port from the earlier start.
int psdiStartDIAgent(int* port) {
  psdiReportDeadChildren();
  long pid = storedPid(kAgentPidSlot);
  if (pid > 0) {
    for (;;) {
      int status = 0;
      // WNOHANG makes this a query: 0 means still running, while the pid means that it has ended
      // and its status is collected here, so DeadChild will not see it.
      pid_t got = waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
      int err = got < 0 ? errno : 0;
      if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Check for agent pid = %ld, errno = %d\n", pid, err);
      if (got == 0) return 0;
      if (got < 0 && err == EINTR) continue;
      if (got < 0 && err == EINVAL) {
        LogMsgf("Error on waitpid\n");
        return -1;
      }
      if (got > 0) LogAfterWaitPID("Agent", static_cast<pid_t>(pid), status);
      // ECHILD: DeadChild reaped it, and psdiReportDeadChildren logged it.
      break;
    }
  }
  return ForkAgent(port);
}

// Returns -1 when a scheduler is already running as well as when the fork fails. There is no
// hand-off as with the agent: 0 says only that the child was created, and a failed exec appears
// later as exit status 255.
int psCadStartScheduler(const char* timerFile) {
  if (psIsCadSchedulerAlive()) return -1;
  const std::string program = installDir() + "vltc";
  const std::string optFile = optFileArgument();
  const char* timer = timerFile != nullptr ? timerFile : "";
  if (TR_GENERAL)
    trPrintf(__FILE__, __LINE__, "Loading Schedule: %s %s %s %s\n", program.c_str(), "schedule", timer,
             optFile.c_str());
  installDeadChild();
  pid_t pid = fork();
  if (pid < 0) {
    LogMsgf("Unable to create child process for scheduler, errno = %d.\n", errno);
    return -1;
  }
  if (pid == 0) {
    int err = 0;
    if (psSetNullOutput() == 0) {
      // Standard output and error already point to /dev/null here, so keeping 0 to 2 is enough;
      // the pipes and sockets of the daemon are dropped.
      closeOthers(2);
      execl(program.c_str(), program.c_str(), "schedule", timer, optFile.c_str(), static_cast<char*>(nullptr));
      err = errno;
    }
    (void)err;  // standard error is /dev/null by now: nothing can show it
    _exit(255);
  }
  if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Created pid %d\n", static_cast<int>(pid));
  if (GAnchorP != nullptr) GAnchorP->storePid(kSchedulerPidSlot, pid);
  if (TR_CADSCHED) trPrintf(__FILE__, __LINE__, "Scheduler up, pid %d\n", static_cast<int>(pid));
  return 0;
}

int psIsCadSchedulerAlive(void) {
  if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "psIsCadSchedulerAlive: Entering\n");
  // Comes first because a scheduler that DeadChild has reaped can no longer be waited for. Its end
  // is logged from the table, and the waitpid below then fails with ECHILD, leaving alive at 0.
  psdiReportDeadChildren();
  long pid = storedPid(kSchedulerPidSlot);
  int alive = 0;
  if (pid > 0) {
    for (;;) {
      int status = 0;
      pid_t got = waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
      int err = got < 0 ? errno : 0;
      if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Check for scheduler pid = %ld, errno = %d\n", pid, err);
      if (got == 0) {
        alive = 1;
      } else if (got > 0) {
        LogAfterWaitPID("Scheduler", static_cast<pid_t>(pid), status);
      } else if (err == EINVAL) {
        if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Error on waitpid\n");
      }
      break;
    }
  }
  if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "psIsCadSchedulerAlive: %s\n", alive ? "yes" : "no");
  return alive;
}

void DeadChild(int) {
  // Signals of children that end together arrive as one: every finished
  // child is reaped, so that none is left a zombie.
  int saved = errno;
  for (;;) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    int err = pid < 0 ? errno : 0;
    if (pid == 0 || (pid < 0 && err == ECHILD)) break;
    if (pid < 0 && err == EINTR) continue;
    for (Reaped& r : reaped) {
      int expected = 0;
      // The exchange claims a free slot in one step, so handlers running on two threads cannot
      // take the same one. When all 64 are in use the child is still reaped, but nothing is
      // recorded for it.
      if (!r.state.compare_exchange_strong(expected, 1)) continue;
      r.pid = pid;
      r.status = status;
      r.err = err;
      // Set last, so a reader that sees 2 finds the other fields complete.
      r.state.store(2);
      break;
    }
    if (pid < 0) break;
  }
  // The interrupted code may be about to test errno, which waitpid has just changed.
  errno = saved;
}

// Must run in ordinary code, since it traces and logs. The count includes entries for a failed
// waitpid.
int psdiReportDeadChildren(void) {
  int count = 0;
  for (Reaped& r : reaped) {
    if (r.state.load() != 2) continue;
    // The fields are copied out before the slot is freed, because the handler may refill it at any
    // moment after that.
    pid_t pid = r.pid;
    int status = r.status, err = r.err;
    r.state.store(0);
    ++count;
    if (pid < 0) {
      if (TR_THREAD) trPrintf(__FILE__, __LINE__, "Received SIGHLD, waitpid failed, errno = %d.\n", err);
      continue;
    }
    const char* who = "UNKNOWN";
    if (pid == storedPid(kAgentPidSlot)) {
      who = "agent";
      LogAfterWaitPID("Agent", pid, status);
    } else if (pid == storedPid(kSchedulerPidSlot)) {
      who = "schedule";
      LogAfterWaitPID("Scheduler", pid, status);
    }
    if (TR_THREAD)
      trPrintf(__FILE__, __LINE__, "Received SIGHLD, waitpid returned %s pid = %d, status = %d.\n", who,
               static_cast<int>(pid), status);
  }
  return count;
}

int psSetNullOutput(void) {
  int fd = open("/dev/null", O_WRONLY);
  if (fd < 0) {
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Cannot open /dev/null.\n");
    return -1;
  }
  if (dup2(fd, 2) < 0 || dup2(fd, 1) < 0) {
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Cannot redirect stdout and stderror to /dev/null.\n");
    // If a standard descriptor was closed on entry, open may have returned its number. Closing it
    // would undo the redirection, so only a number above 2 is closed.
    if (fd > 2) close(fd);
    return -1;
  }
  if (fd > 2) close(fd);
  return 0;
}

// The caller goes on in the grandchild, under a new pid. The first fork yields a process that does
// not lead its group, which setsid requires; the second yields one that does not lead its session,
// so opening a terminal cannot give it a controlling one. The processes left behind end with _exit
// and flush nothing twice.
int psdiDaemonInit(clientOptions*, int, char**) {
  pid_t pid = fork();
  if (pid < 0) {
    LogMsgf("Cannot create child agent process: %s\n", strerror(errno));
    return -1;
  }
  if (pid > 0) _exit(0);
  if (setsid() < 0) {
    LogMsgf("Cannot create session: %s\n", strerror(errno));
    return -1;
  }
  pid = fork();
  if (pid < 0) {
    LogMsgf("Cannot create child  process: %s\n", strerror(errno));
    return -1;
  }
  if (pid > 0) _exit(0);
  if (TEST_DSTA_STOP.on) {
    fprintf(stderr, "+++ Debug stop in PID %d +++\n", static_cast<int>(getpid()));
    pause();
  }
  std::string dir = TEST_CORE_DIR.on && TEST_CORE_DIR.text != nullptr ? TEST_CORE_DIR.text : installDir();
  // A failed change of directory is only traced, and the start goes on from the current one.
  if (!dir.empty() && chdir(dir.c_str()) != 0 && TR_GENERAL)
    trPrintf(__FILE__, __LINE__, "Cannot change to %s: %s\n", dir.c_str(), strerror(errno));
  // open returns the lowest free number, so after these closes the first open must give 0 and the
  // console 1. The tests below depend on that order.
  close(0);
  close(1);
  close(2);
  if (open("/dev/null", O_RDONLY) != 0) {
    LogMsgf("Cannot open(O_RDONLY) /dev/null: %s\n", strerror(errno));
    return -1;
  }
  // A container has no console: the output goes to /dev/null then.
  int console = open("/dev/console", O_WRONLY | O_NOCTTY);
  if (console < 0) console = open("/dev/null", O_WRONLY);
  if (console != 1) {
    LogMsgf("Cannot open /dev/console: %s\n", strerror(errno));
    return -1;
  }
  if (dup2(1, 2) != 2) {
    LogMsgf("Cannot redirect stdout to /dev/console\n");
    return -1;
  }
  return 0;
}

// ---- The hub pages -----------------------------------------------------------

int psdiIsThisSameMach(const char* address) {
  if (address == nullptr) return 0;
  char host[1042] = {};
  if (gethostname(host, sizeof host - 1) != 0) return 0;
  addrinfo hints{};
  // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr) return 0;
  char text[INET_ADDRSTRLEN] = {};
  // Only the first address found is compared, and as text, so a host name or a second address of
  // this machine gives 0.
  const auto* in = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
  inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  freeaddrinfo(list);
  return strcmp(text, address) == 0 ? 1 : 0;
}

void psdiSetAppletTag(char* out, int mode, int flag) {
  if (out == nullptr) return;
  // Large enough for the longest file form: 8 characters of prefix, 255 of directory, a slash and
  // 7 of file name make 271. That form is used only for mode 1 with a nonzero flag.
  char archive[300] = "/vlt.jar";
  if (flag != 0 && mode == 1) {
    char dir[256] = {};
    if (getcwd(dir, sizeof dir) == nullptr) dir[0] = '\0';
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Getting applet from file from dir %s.\n", dir);
    snprintf(archive, sizeof archive, "%s%s/%s", "file:///", dir, "vlt.jar");
  }
  // The size is fixed, so the caller's buffer must hold 512 bytes; a longer tag would be cut.
  snprintf(out, 512, "<applet code=\"%s\" archive=\"%s\" width=415 height=350>\n", kAppletCode, archive);
}

int psdiGetInstalledComponents(uint16_t* first, uint16_t* second) {
  // Either pointer may be null, and the other value is still stored.
  if (first != nullptr) *first = 1;
  if (second != nullptr) *second = 1;
  return 0;
}

int psdiInstallConsoleCallback(void*, int) { return -1; }

void psdiStoreCadPid(void) {}
void psSetrlimit(void) {}
int psGetPwnam(void) { return -1; }
void psFilterRegistryFlags(void) {}
int psStoreSchedID(void) { return 0; }
// The 0 keeps event 2 of cadSleepCallbackFunc from printing the time left.
int psIsTimerDisplayed(void) { return 0; }
