#include "common/platform/nfs_safe_stat.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "common/core/mutex_wrappers.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/threads.h"

namespace {

constexpr int kRcTapTimeout = 964;
constexpr int kRcContinue = 140;
constexpr int kTapReceive = 0;
constexpr int kTapSend = 1;
constexpr long kTapLength = 1;

union virtResult {
  struct statfs fs;
  struct statvfs vfs;
  struct stat st;
};

// A request and its answer.
struct virtfs {
  virtfs() { init(); }
  void init() {
    opType = 0;
    flag = 0;
    errCode = 0;
    result = -1;
    path = nullptr;
    memset(&area, 0, sizeof area);
  }
  int opType;
  int flag;
  int errCode;  // errno after the call, 0 on success
  int result;   // the call's result, -1 before any call
  char* path;   // the stat thread's own copy of the caller's path
  virtResult area;
};

// One stat thread with what it owns. The caller writes the request end of
// the request pipe and reads the answer pipe; the thread the other two ends.
// Each side closes its own ends; the last of the two to let go frees the rest.
struct StatThread {
  virtfs record;
  int requestRead = -1;
  int requestWrite = -1;
  int answerRead = -1;
  int answerWrite = -1;
  std::atomic<int> references{2};
  std::atomic<bool> abandoned{false};
  unsigned int serial = 0;
};

std::atomic<platform::nfsStatCall_t> statCall{nullptr};

std::mutex statMutexInitLock;  // the once-only control of the status mutex
MutexDesc* pStatMutex = nullptr;
std::atomic<bool> bStatMutexCreated{false};
StatThread* statThread = nullptr;  // under pStatMutex
unsigned int statThreadSerial = 0;  // under pStatMutex

const char* operationName(int op) {
  switch (op) {
    case kNfsOpStatfs: return "statfs";
    case kNfsOpStatvfs: return "statvfs";
    case kNfsOpStat: return "stat";
    case kNfsOpLstat: return "lstat";
    default: return "unknown";
  }
}

int systemStatCall(int op, const char* path, void* result) {
  switch (op) {
    case kNfsOpStatfs: return statfs(path, static_cast<struct statfs*>(result));
    case kNfsOpStatvfs: return statvfs(path, static_cast<struct statvfs*>(result));
    case kNfsOpStat: return stat(path, static_cast<struct stat*>(result));
    case kNfsOpLstat: return lstat(path, static_cast<struct stat*>(result));
    default: errno = EINVAL; return -1;
  }
}

void DoStat(virtfs* record) {
  int result = -1;
  if (record->opType < kNfsOpStatfs || record->opType > kNfsOpLstat) {
    errno = EINVAL;
  } else {
    platform::nfsStatCall_t call = statCall.load();
    result = call != nullptr ? call(record->opType, record->path, &record->area)
                             : systemStatCall(record->opType, record->path, &record->area);
  }
  record->result = result;
  record->errCode = result != 0 ? errno : 0;
}

void init_pStatMutex(void) {
  std::lock_guard<std::mutex> hold(statMutexInitLock);
  if (bStatMutexCreated.load()) return;
  pStatMutex = pkCreateMutex();
  if (pStatMutex != nullptr) bStatMutexCreated.store(true);
}

void globals_cleanup_routine(void) {
  std::lock_guard<std::mutex> hold(statMutexInitLock);
  if (!bStatMutexCreated.load()) return;
  pkDestroyMutex(pStatMutex);
  pStatMutex = nullptr;
  bStatMutexCreated.store(false);
}

long monotonicMicros(void) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec) * 1000000L + now.tv_nsec / 1000;
}

// 964 once seconds have passed since start (monotonic microseconds), else 140.
int checkElapsedTime(long start, int seconds) {
  long now = monotonicMicros();
  if (now < start) {
    if (TR_FSPS)
      trPrintf(__FILE__, __LINE__,
               "checkElapsedTime: incorrect parameters passed(curTime less than startTime!)\n");
    return kRcTapTimeout;
  }
  long spentSec = (now - start) / 1000000L;
  long spentUsec = (now - start) % 1000000L;
  int rc = spentSec < seconds ? kRcContinue : kRcTapTimeout;
  if (TR_FSPS)
    trPrintf(__FILE__, __LINE__, "checkElapsedTime: returns %s, spentSec(%ld), spentUsec(%ld)\n",
             rc == kRcContinue ? "CONTINUE" : "TIMEOUT", spentSec, spentUsec);
  return rc;
}

// Sends (direction 1) or receives (0) one tap on fd, waiting at most seconds
// (0: without limit). 0, 964 on time-out, else -1 with errno set; a pipe
// whose other end was closed gives -1 with EPIPE.
int tryOnTap(int fd, int direction, int seconds) {
  long start = seconds > 0 ? monotonicMicros() : 0;
  if (fd == -1) {
    trLogPrintf(__FILE__, __LINE__, TR_FSPS, "tryOnTap: undefined descriptor!\n");
    errno = EBADF;
    return -1;
  }
  if (direction != kTapReceive && direction != kTapSend) {
    trLogPrintf(__FILE__, __LINE__, TR_FSPS, "tryOnTap: undefined opType passed!\n");
    errno = EINVAL;
    return -1;
  }
  const short wanted = direction == kTapReceive ? POLLIN : POLLOUT;
  const char* word = direction == kTapReceive ? "RECEIVING" : "SENDING";
  for (;;) {
    int timeoutMs = -1;
    if (seconds > 0) {
      long left = static_cast<long>(seconds) * 1000000L - (monotonicMicros() - start);
      if (left <= 0) return kRcTapTimeout;
      timeoutMs = static_cast<int>((left + 999) / 1000);
    }
    pollfd pfd{fd, wanted, 0};
    int ready = poll(&pfd, 1, timeoutMs);
    if (ready < 0) {
      if (errno != EINTR) return -1;
      if (seconds > 0 && checkElapsedTime(start, seconds) == kRcTapTimeout) return kRcTapTimeout;
      continue;
    }
    if (ready == 0) return kRcTapTimeout;
    if ((pfd.revents & wanted) == 0) {
      if ((pfd.revents & (POLLHUP | POLLERR)) != 0) {
        errno = EPIPE;
        return -1;
      }
      trLogPrintf(__FILE__, __LINE__, TR_FSPS,
                  "tryOnTap: failed! Descriptor %d is not ready for %s of a tap.\n", fd, word);
      errno = EIO;
      return -1;
    }
    char tap = 0;
    ssize_t done = direction == kTapReceive ? read(fd, &tap, kTapLength)
                                            : write(fd, &tap, kTapLength);
    if (done == kTapLength) return 0;
    if (done > kTapLength) {
      trLogPrintf(__FILE__, __LINE__, TR_FSPS,
                  "tryOnTap: partial %s of a signal: (%d) of (%d) on (%d).\n", word,
                  static_cast<int>(done), static_cast<int>(kTapLength), fd);
      return -1;
    }
    if (done == 0 && direction == kTapReceive) {
      // End of file: the writing side is gone and no tap will ever come.
      errno = EPIPE;
      return -1;
    }
    int error = done == 0 ? EAGAIN : errno;
    if (error == EAGAIN || error == ETIMEDOUT || error == EINTR) {
      if (seconds > 0 && checkElapsedTime(start, seconds) == kRcTapTimeout) return kRcTapTimeout;
      continue;
    }
    trLogPrintf(__FILE__, __LINE__, TR_FSPS,
                "tryOnTap: failed to %s (%d) bytes on fd(%d); rc(%d), errno(%d)\n",
                direction == kTapReceive ? "read" : "write", static_cast<int>(kTapLength), fd,
                static_cast<int>(done), error);
    errno = error;
    return -1;
  }
}

void releaseStatThread(StatThread* thread) {
  if (thread->references.fetch_sub(1) != 1) return;
  vltFree(thread->record.path, __FILE__, __LINE__);
  delete thread;
}

void closeEnd(int* fd) {
  if (*fd == -1) return;
  if (close(*fd) != 0)
    trLogPrintf(__FILE__, __LINE__, TR_FSPS, "cleanUp: close(%d) failed, errno(%d)\n", *fd, errno);
  *fd = -1;
}

void* StatFsThread(void* argument) {
  auto* self = static_cast<StatThread*>(argument);
  // A write to an answer pipe that the caller has closed must fail with
  // EPIPE, not end the process.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  for (;;) {
    if (tryOnTap(self->requestRead, kTapReceive, 0) != 0) {
      // Without a time limit the receive ends only when the caller let go.
      if (TR_FSPS && !self->abandoned.load())
        trPrintf(__FILE__, __LINE__, "StatFsThread: tryOnTap() for RECEIVE failed.\n");
      break;
    }
    DoStat(&self->record);
    if (self->abandoned.load()) break;
    if (tryOnTap(self->answerWrite, kTapSend, 0) != 0) {
      if (self->abandoned.load()) break;
      if (TR_FSPS) trPrintf(__FILE__, __LINE__, "StatFsThread: tryOnTap() for SEND failed.\n");
    }
  }
  closeEnd(&self->requestRead);
  closeEnd(&self->answerWrite);
  releaseStatThread(self);
  return nullptr;
}

void setNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags == -1) {
    if (TR_FSPS)
      trPrintf(__FILE__, __LINE__, "CreateStatFsThread: unable to get the flags, errno(%d)\n",
               errno);
    return;
  }
  if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1 && TR_FSPS)
    trPrintf(__FILE__, __LINE__, "CreateStatFsThread: unable to set the flags (%d), errno(%d)\n",
             flags | O_NONBLOCK, errno);
}

// The caller holds the status mutex. 0 with *made set, else the failure.
int CreateStatFsThread(StatThread** made) {
  auto* thread = new StatThread;
  int request[2] = {-1, -1};
  int answer[2] = {-1, -1};
  // Close-on-exec: a child process must not hold the stat thread's pipes.
  if (pipe2(request, O_CLOEXEC) != 0 || pipe2(answer, O_CLOEXEC) != 0) {
    int error = errno;
    trLogPrintf(__FILE__, __LINE__, TR_FSPS,
                "CreateStatFsThread: unable to open communication, errno(%d)\n", error);
    for (int* fd : {&request[0], &request[1], &answer[0], &answer[1]}) closeEnd(fd);
    delete thread;
    errno = error;
    return -1;
  }
  thread->requestRead = request[0];
  thread->requestWrite = request[1];
  thread->answerRead = answer[0];
  thread->answerWrite = answer[1];
  for (int fd : {request[0], request[1], answer[0], answer[1]}) {
    setNonBlocking(fd);
    long pipeBuf = fpathconf(fd, _PC_PIPE_BUF);
    if (pipeBuf != -1 && pipeBuf < kTapLength && TR_FSPS)
      trPrintf(__FILE__, __LINE__,
               "CreateStatFsThread: pipeBuf (%ld) < signalLength (%ld).  It may lead to "
               "unpredictable behaviour!\n",
               pipeBuf, kTapLength);
  }
  thread->serial = ++statThreadSerial;
  psThread_t id = 0;
  ThreadCreate block;
  block.threadIdP = &id;
  block.startRoutine = StatFsThread;
  block.argument = thread;
  int rc = psThreadCreate(&block);
  if (rc != 0) {
    int error = errno;
    trLogPrintf(__FILE__, __LINE__, TR_FSPS,
                "CreateStatFsThread: unable to start a stat-thread, rc(%d) errno(%d). Please, try "
                "not to use NFSTIMEOUT option.\n",
                rc, error);
    for (int* fd : {&thread->requestRead, &thread->requestWrite, &thread->answerRead,
                    &thread->answerWrite})
      closeEnd(fd);
    delete thread;
    errno = error;
    return rc;
  }
  if (TR_FSPS)
    trPrintf(__FILE__, __LINE__,
             "CreateStatFsThread: a new stat-thread (%d) has been created successfully!\n",
             static_cast<int>(thread->serial));
  *made = thread;
  return 0;
}

// The caller holds the status mutex: gives up the stat thread (it ends by
// itself once its call returns) and closes the caller's pipe ends.
void cleanUp(void) {
  StatThread* thread = statThread;
  statThread = nullptr;
  if (thread == nullptr) return;
  thread->abandoned.store(true);
  closeEnd(&thread->requestWrite);
  closeEnd(&thread->answerRead);
  releaseStatThread(thread);
}

int finish(int rc, int& error) {
  if (TR_FSPS)
    trPrintf(__FILE__, __LINE__, "vltNFSsyscalls: returns(%d), errCode(%d).\n", rc, error);
  return rc;
}

int timedStatCall(const char* path, int flag, void* result, int op, int& error, int seconds) {
  init_pStatMutex();
  if (!bStatMutexCreated.load()) {
    error = EINVAL;
    trLogPrintf(__FILE__, __LINE__, TR_FSPS,
                "vltNFSsyscalls: internal data structures were not initialized properly.\n");
    trLogPrintf(__FILE__, __LINE__, TR_FSPS,
                "Please, restart KVD client process. If it doesn't help, try not to use "
                "NFSTIMEOUT option.\n");
    return finish(-1, error);
  }
  int rc = pkAcquireMutex(pStatMutex);
  if (rc != 0) {
    error = errno != 0 ? errno : EINVAL;
    trLogPrintf(__FILE__, __LINE__, TR_FSPS,
                "vltNFSsyscalls: pkAcquireMutex() failed! rc(%d), errno(%d)\n", rc, error);
    return finish(-1, error);
  }
  if (statThread == nullptr) {
    rc = CreateStatFsThread(&statThread);
    if (rc != 0) {
      error = errno;
      trLogPrintf(__FILE__, __LINE__, TR_FSPS,
                  "vltNFSsyscalls: CreateStatFsThread() failed: rc(%d), errno(%d)\n", rc, error);
      cleanUp();
      pkReleaseMutex(pStatMutex);
      if (error == 0) error = EINVAL;
      return finish(rc, error);
    }
  }
  StatThread* thread = statThread;
  virtfs& record = thread->record;
  // The previous request was answered: its path copy is no longer read.
  vltFree(record.path, __FILE__, __LINE__);
  record.init();
  record.opType = op;
  record.flag = flag;
  if (path != nullptr) {
    size_t size = strlen(path) + 1;
    record.path = static_cast<char*>(vltMalloc(size, __FILE__, __LINE__));
    if (record.path == nullptr) {
      pkReleaseMutex(pStatMutex);
      error = ENOMEM;
      return finish(-1, error);
    }
    memcpy(record.path, path, size);
  }
  errno = 0;
  rc = tryOnTap(thread->requestWrite, kTapSend, seconds);
  if (rc == 0) rc = tryOnTap(thread->answerRead, kTapReceive, seconds);
  if (rc != 0) {
    error = errno;
    cleanUp();
    if (rc == kRcTapTimeout) {
      error = ESTALE;
      trLogPrintf(__FILE__, __LINE__, TR_FSPS, "vltNFSsyscalls: stale mount point for (%s)\n",
                  path != nullptr ? path : "");
    } else {
      trLogPrintf(__FILE__, __LINE__, TR_FSPS,
                  "vltNFSsyscalls: tryOnTap() failed, rc(%d), errno(%d)\n", rc, error);
    }
    pkReleaseMutex(pStatMutex);
    if (error == 0) error = EINVAL;
    return finish(-1, error);
  }
  int answer = record.result;
  if (answer != 0)
    error = record.errCode;
  else if (result != nullptr)
    memcpy(result, &record.area, static_cast<size_t>(vltNFSResultSize(op)));
  rc = pkReleaseMutex(pStatMutex);
  if (rc != 0) {
    error = errno != 0 ? errno : EINVAL;
    trLogPrintf(__FILE__, __LINE__, TR_FSPS,
                "vltNFSsyscalls: pkReleaseMutex() failed! rc(%d), errno(%d)\n", rc, error);
    return finish(-1, error);
  }
  return finish(answer, error);
}

}  // namespace

int vltNFSResultSize(int operation) {
  switch (operation) {
    case kNfsOpStatfs: return static_cast<int>(sizeof(struct statfs));
    case kNfsOpStatvfs: return static_cast<int>(sizeof(struct statvfs));
    case kNfsOpStat:
    case kNfsOpLstat: return static_cast<int>(sizeof(struct stat));
    default: return 0;
  }
}

int vltNFSsyscalls(const char* path, int flag, void* result, int operation, int& error) {
  error = 0;
  if (TR_GENERAL || TR_FILEOPS || TR_FS || TR_FSPS)
    trPrintf(__FILE__, __LINE__, "vltNFSsyscall %s for path %s\n", operationName(operation),
             path != nullptr ? path : "(null)");
  unsigned int seconds = optionsP != nullptr ? optionsP->nfsTimeout : 0;
  if (seconds > 0)
    return timedStatCall(path, flag, result, operation, error, static_cast<int>(seconds));

  virtfs record;
  record.opType = operation;
  record.flag = flag;
  record.path = const_cast<char*>(path);
  DoStat(&record);
  if (record.result == 0 && result != nullptr)
    memcpy(result, &record.area, static_cast<size_t>(vltNFSResultSize(operation)));
  else
    error = record.errCode;
  return finish(record.result, error);
}

void virtStatCleanUp(void) {
  if (bStatMutexCreated.load()) {
    pkAcquireMutex(pStatMutex);
    cleanUp();
    pkReleaseMutex(pStatMutex);
  }
  globals_cleanup_routine();
}

namespace platform {

void setNfsStatCall(nfsStatCall_t call) { statCall.store(call); }

}  // namespace platform
