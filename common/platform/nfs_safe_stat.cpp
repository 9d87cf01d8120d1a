#include "common/platform/nfs_safe_stat.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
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

// One stat thread with what it owns: its request record and its copy of the
// path. The owner (one calling thread at a time, or the idle list) raises
// `request` for each request once the record is filled; the stat thread sets
// `answer` to the number of the request it answered once the record holds
// the answer. Each side reads the record only after the other's word has
// changed, so the two words order every access. A caller that gives up
// abandons the whole thread, so a late answer lands only in that thread's
// own record. The last of the two references to let go frees it.
struct StatThread {
  virtfs record;
  char* pathCopy = nullptr;  // the record's path points here
  size_t pathCapacity = 0;
  std::atomic<uint32_t> request{0};
  std::atomic<uint32_t> answer{0};
  std::atomic<uint32_t> threadSleeping{0};  // the stat thread waits in the kernel
  std::atomic<uint32_t> callerSleeping{0};  // the owner waits in the kernel
  std::atomic<bool> abandoned{false};
  std::atomic<int> references{2};  // the stat thread's and the owner's
  unsigned int serial = 0;
};
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "the request and answer words are futex words");

// Guards the idle list and the serial numbers, and is the once-only control
// of the status mutex. A plain mutex, which locks in every thread mode (the
// status mutex is no lock in single-thread mode and during signal exit,
// while stat threads and their owners still run).
std::mutex statThreadsLock;

// Stat threads whose last owner ended, kept for the next thread that makes a
// timed call; under statThreadsLock. A plain array, so a thread that ends
// during process exit never finds it destroyed.
constexpr int kIdleKept = 16;
StatThread* idleStatThreads[kIdleKept];
int idleCount = 0;
unsigned int statThreadSerial = 0;

// Raised by virtStatCleanUp: a stat thread taken before it is not used again.
std::atomic<uint64_t> statEpoch{0};

std::atomic<platform::nfsStatCall_t> statCall{nullptr};

// The status mutex: held while a calling thread is given its stat thread.
MutexDesc* pStatMutex = nullptr;
std::atomic<bool> bStatMutexCreated{false};

// How long a side polls the other's word before it sleeps in the kernel: a
// status call of a cached path answers in a few microseconds, and a request
// follows an answer as quickly when a caller stats one path after another.
// Past the first microseconds it yields the processor between polls, so
// that a peer waiting for the same processor runs at once.
constexpr long kCallerSpinMicros = 50;
constexpr long kThreadSpinMicros = 20;
constexpr long kBusySpinMicros = 5;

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
  std::lock_guard<std::mutex> hold(statThreadsLock);
  if (bStatMutexCreated.load()) return;
  pStatMutex = pkCreateMutex();
  if (pStatMutex != nullptr) bStatMutexCreated.store(true);
}

void globals_cleanup_routine(void) {
  std::lock_guard<std::mutex> hold(statThreadsLock);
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

void cpuRelax(void) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Sets word to value and wakes its waiter if it sleeps in the kernel. The
// store and the load of sleeping are both sequentially consistent, and so are
// the waiter's, so either the waiter sees the value or the waker the flag.
void publish(std::atomic<uint32_t>& word, uint32_t value, std::atomic<uint32_t>& sleeping) {
  word.store(value);
  if (sleeping.load() != 0)
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
}

// Waits until done(word) holds: polls for spinMicros, then sleeps in the
// kernel while the word keeps the value it was found with. deadline is in
// monotonic microseconds, 0 for no limit. True when done, false when the
// deadline came first.
template <typename Done>
bool waitUntil(std::atomic<uint32_t>& word, Done done, std::atomic<uint32_t>& sleeping,
               long spinMicros, long deadline) {
  const long start = monotonicMicros();
  for (long now = start; now - start < spinMicros; now = monotonicMicros()) {
    for (int i = 0; i < 64; ++i) {
      if (done(word.load(std::memory_order_acquire))) return true;
      cpuRelax();
    }
    if (now - start >= kBusySpinMicros) sched_yield();
  }
  for (;;) {
    timespec left{};
    timespec* limit = nullptr;
    if (deadline != 0) {
      long micros = deadline - monotonicMicros();
      if (micros <= 0) return done(word.load(std::memory_order_acquire));
      left.tv_sec = micros / 1000000L;
      left.tv_nsec = (micros % 1000000L) * 1000L;
      limit = &left;
    }
    sleeping.store(1);
    uint32_t now = word.load();
    if (done(now)) {
      sleeping.store(0);
      return true;
    }
    // The time-out runs on the monotonic clock; the wait returns at once when
    // the word no longer holds now, and early on a signal.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, now, limit,
            nullptr, 0);
    sleeping.store(0, std::memory_order_relaxed);
    if (done(word.load(std::memory_order_acquire))) return true;
  }
}

void releaseStatThread(StatThread* thread) {
  if (thread->references.fetch_sub(1) != 1) return;
  vltFree(thread->pathCopy, __FILE__, __LINE__);
  delete thread;
}

// The owner lets go of a stat thread for good: the thread ends as soon as it
// is back from any call it is in.
void abandonStatThread(StatThread* thread) {
  thread->abandoned.store(true);
  publish(thread->request, thread->request.load(std::memory_order_relaxed) + 1,
          thread->threadSleeping);
  releaseStatThread(thread);
}

void* StatFsThread(void* argument) {
  auto* self = static_cast<StatThread*>(argument);
  uint32_t seen = 0;
  for (;;) {
    // Without a time limit: the wait ends with a request or when the owner
    // lets go.
    waitUntil(self->request, [seen](uint32_t now) { return now != seen; }, self->threadSleeping,
              kThreadSpinMicros, 0);
    if (self->abandoned.load()) break;
    seen = self->request.load(std::memory_order_acquire);
    DoStat(&self->record);
    if (self->abandoned.load()) break;
    publish(self->answer, seen, self->callerSleeping);
  }
  releaseStatThread(self);
  return nullptr;
}

// 0 with *made set, else the failure.
int CreateStatFsThread(StatThread** made) {
  auto* thread = new StatThread;
  {
    std::lock_guard<std::mutex> hold(statThreadsLock);
    thread->serial = ++statThreadSerial;
  }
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

// Gives up every idle stat thread and retires the ones that calling threads
// hold (each is given up at its holder's next call or end).
void cleanUp(void) {
  std::lock_guard<std::mutex> hold(statThreadsLock);
  while (idleCount > 0) abandonStatThread(idleStatThreads[--idleCount]);
  statEpoch.fetch_add(1);
}

// The stat thread of the calling thread, taken on its first timed call and
// kept until a time-out, a clean-up or the thread's end, when it goes back
// to the idle list.
struct StatLease {
  StatThread* thread = nullptr;
  uint64_t epoch = 0;
  ~StatLease();
};

StatLease::~StatLease() {
  StatThread* held = thread;
  thread = nullptr;
  if (held == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(statThreadsLock);
    if (epoch == statEpoch.load() && idleCount < kIdleKept) {
      idleStatThreads[idleCount++] = held;
      held = nullptr;
    }
  }
  if (held != nullptr) abandonStatThread(held);
}

thread_local StatLease statLease;

int finish(int rc, int& error) {
  if (TR_FSPS)
    trPrintf(__FILE__, __LINE__, "vltNFSsyscalls: returns(%d), errCode(%d).\n", rc, error);
  return rc;
}

// Gives the calling thread a stat thread: an idle one, else a new one. 0, or
// the failure with error set.
int takeStatThread(StatLease& lease, int& error) {
  init_pStatMutex();
  if (!bStatMutexCreated.load()) {
    error = EINVAL;
    trLogPrintf(__FILE__, __LINE__, TR_FSPS,
                "vltNFSsyscalls: internal data structures were not initialized properly.\n");
    trLogPrintf(__FILE__, __LINE__, TR_FSPS,
                "Please, restart KVD client process. If it doesn't help, try not to use "
                "NFSTIMEOUT option.\n");
    return -1;
  }
  int rc = pkAcquireMutex(pStatMutex);
  if (rc != 0) {
    error = errno != 0 ? errno : EINVAL;
    trLogPrintf(__FILE__, __LINE__, TR_FSPS,
                "vltNFSsyscalls: pkAcquireMutex() failed! rc(%d), errno(%d)\n", rc, error);
    return -1;
  }
  StatThread* thread = nullptr;
  {
    std::lock_guard<std::mutex> hold(statThreadsLock);
    if (idleCount > 0) thread = idleStatThreads[--idleCount];
  }
  if (thread == nullptr) {
    rc = CreateStatFsThread(&thread);
    if (rc != 0) {
      error = errno;
      trLogPrintf(__FILE__, __LINE__, TR_FSPS,
                  "vltNFSsyscalls: CreateStatFsThread() failed: rc(%d), errno(%d)\n", rc, error);
      pkReleaseMutex(pStatMutex);
      if (error == 0) error = EINVAL;
      return rc;
    }
  }
  lease.thread = thread;
  lease.epoch = statEpoch.load();
  rc = pkReleaseMutex(pStatMutex);
  if (rc != 0) {
    error = errno != 0 ? errno : EINVAL;
    trLogPrintf(__FILE__, __LINE__, TR_FSPS,
                "vltNFSsyscalls: pkReleaseMutex() failed! rc(%d), errno(%d)\n", rc, error);
    return -1;
  }
  return 0;
}

// Copies path into the stat thread's own buffer; false without memory.
bool copyPath(StatThread* thread, const char* path) {
  size_t size = strlen(path) + 1;
  if (size > thread->pathCapacity) {
    size_t capacity = size < 256 ? 256 : size;
    void* grown = vltRealloc(thread->pathCopy, capacity, __FILE__, __LINE__);
    if (grown == nullptr) return false;
    thread->pathCopy = static_cast<char*>(grown);
    thread->pathCapacity = capacity;
  }
  memcpy(thread->pathCopy, path, size);
  return true;
}

int timedStatCall(const char* path, int flag, void* result, int op, int& error, int seconds) {
  StatLease& lease = statLease;
  if (lease.thread != nullptr && lease.epoch != statEpoch.load()) {
    abandonStatThread(lease.thread);
    lease.thread = nullptr;
  }
  if (lease.thread == nullptr) {
    int rc = takeStatThread(lease, error);
    if (rc != 0) return finish(rc, error);
  }
  StatThread* thread = lease.thread;
  virtfs& record = thread->record;
  record.init();
  record.opType = op;
  record.flag = flag;
  if (path != nullptr) {
    if (!copyPath(thread, path)) {
      error = ENOMEM;
      return finish(-1, error);
    }
    record.path = thread->pathCopy;
  }
  const long deadline = monotonicMicros() + static_cast<long>(seconds) * 1000000L;
  const uint32_t sent = thread->request.load(std::memory_order_relaxed) + 1;
  publish(thread->request, sent, thread->threadSleeping);
  if (!waitUntil(thread->answer, [sent](uint32_t now) { return now == sent; },
                 thread->callerSleeping, kCallerSpinMicros, deadline)) {
    // The thread may still be inside the call: it is given up with its
    // record, and the next call takes another.
    lease.thread = nullptr;
    abandonStatThread(thread);
    error = ESTALE;
    trLogPrintf(__FILE__, __LINE__, TR_FSPS, "vltNFSsyscalls: stale mount point for (%s)\n",
                path != nullptr ? path : "");
    return finish(-1, error);
  }
  int answer = record.result;
  if (answer != 0)
    error = record.errCode;
  else if (result != nullptr)
    memcpy(result, &record.area, static_cast<size_t>(vltNFSResultSize(op)));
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

int vltNFSstatAt(int dirFd, const char* leaf, const char* path, struct stat* result, int follow,
                 int& error) {
  unsigned int seconds = optionsP != nullptr ? optionsP->nfsTimeout : 0;
  const int operation = follow ? kNfsOpStat : kNfsOpLstat;
  if (dirFd < 0 || leaf == nullptr || seconds > 0 || statCall.load() != nullptr)
    return vltNFSsyscalls(path, 0, result, operation, error);
  error = 0;
  if (TR_GENERAL || TR_FILEOPS || TR_FS || TR_FSPS)
    trPrintf(__FILE__, __LINE__, "vltNFSsyscall %s for path %s\n", operationName(operation),
             path != nullptr ? path : "(null)");
  int rc = fstatat(dirFd, leaf, result, follow ? 0 : AT_SYMLINK_NOFOLLOW);
  if (rc != 0) error = errno;
  return finish(rc, error);
}

void virtStatCleanUp(void) {
  const bool locked = bStatMutexCreated.load() && pkAcquireMutex(pStatMutex) == 0;
  cleanUp();
  if (locked) pkReleaseMutex(pStatMutex);
  globals_cleanup_routine();
}

namespace platform {

void setNfsStatCall(nfsStatCall_t call) { statCall.store(call); }

}  // namespace platform
