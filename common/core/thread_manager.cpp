/*
 * Starts, tracks and ends named threads, each with a descriptor that sits in a growable table and
 * is also the thread's key-0 value. A start reserves descriptor and index together, passes them on
 * in a start record and waits briefly until the new thread has registered. When the routine
 * returns, the thread is counted out, its children pass to its parent, and the key-0 clean-up
 * returns the descriptor to a cache. The manager mutex guards the counts, the cache and the
 * descriptors' lifetime, the table mutex guards the array; where both are held, the manager mutex
 * is taken first.
 */
#include "common/core/thread_manager.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "common/core/anchor.h"
#include "common/core/mutex_wrappers.h"
#include "common/core/option_manager.h"
#include "common/core/thread_data.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/platform_constants.h"

// State behind Thread_o. The counts and the cache change under the manager mutex, the table's
// array under the table's own mutex; the keys are set once, during construction.
struct ThrdmgrPriv {
  int keys[kThreadKeyIndexes];  // key ids by key index
  MutexDesc* mutex;             // the manager mutex
  int liveThreads;              // the main thread counts as one
  int finishedThreads;          // finished non-detached threads
  Threaddesc* cache;            // free descriptors
  int cacheLength;
  Objmgr_o table;               // descriptors by table id
  Threaddesc* mainDesc;
};

namespace {

constexpr int kCacheMax = 16;
constexpr int32_t kTableGrowth = 20;
constexpr int kStartPauseMs = 50;
constexpr int kDescriptorKey = 0;
constexpr int kOptionsKey = 1;
constexpr int kDataKey = 2;
constexpr int kNoMemory = 102;
constexpr int kAboveLimit = 931;

struct ManagerAllocation {
  // Has to stay the first member: delete_ThreadMgrObject casts the Thread_o pointer back to the
  // whole allocation.
  Thread_o mgr;
  ThrdmgrPriv priv;
};

// Told by a new thread once it has registered its descriptor; shared by the
// creator and the new thread, the last of the two to let go deletes it.
struct StartSignal {
  std::mutex mutex;
  std::condition_variable cond;
  bool registered = false;
  std::atomic<int> holders{2};
};

// fetch_sub gives the count before the change: the first caller sees 2 and leaves the signal
// alone, the second sees 1 and deletes it. Either side may be first, since the creator can time
// out before the thread reports.
void releaseStartSignal(StartSignal* signal) {
  if (signal->holders.fetch_sub(1) == 1) delete signal;
}

// Handed to the new thread, which frees it once it has started.
struct StartRecord {
  thrdStartFunc_t routine;
  void* argument;
  Threaddesc* descriptor;
  Thread_o* mgr;
  StartSignal* started;  // null when it could not be made
};

// Trace texts show addresses with "%x": the low 32 bits of the address.
unsigned traceAddr(const void* p) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

// The manager mutex, nested: code that asks the manager again from inside a
// walk (a trace line naming the thread) must not fail on its own lock.
class ManagerLock {
 public:
  explicit ManagerLock(Thread_o* mgr)
      : mutex(mgr->priv->mutex), rc(pkAcquireMutexNested(mutex)) {}
  ~ManagerLock() {
    if (rc == 0) pkReleaseMutexNested(mutex);
  }
  ManagerLock(const ManagerLock&) = delete;
  ManagerLock& operator=(const ManagerLock&) = delete;
  bool held() const { return rc == 0; }

 private:
  // Declared before rc because members are initialised in declaration order and rc's initialiser
  // uses it.
  MutexDesc* mutex;
  int rc;
};

// Holds the table mutex for a scope. Unlike ManagerLock it does not nest, so code inside it works
// on entries directly and stays away from descriptorAt, tableSize, storeAt and mgrGetnext_table,
// which take the mutex themselves.
class TableLock {
 public:
  explicit TableLock(Objmgr_o* t) : mutex(t->mutex), rc(pkAcquireMutex(mutex)) {}
  ~TableLock() {
    if (rc == 0) pkReleaseMutex(mutex);
  }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
  bool held() const { return rc == 0; }

 private:
  MutexDesc* mutex;
  int rc;
};

// A reserved index is taken but has no descriptor behind it yet, so walks must skip it just like
// an empty one.
bool isEntry(const void* p) { return p != nullptr && p != kObjmgrReserved; }

// Called with the table mutex held.
int lowestFree(Objmgr_o* t) {
  // Only null counts as free; the reserved marker is not null, so an index handed out but not yet
  // filled is not given out twice.
  for (int32_t i = 0; i < t->numEntries; ++i)
    if (t->entries[i] == nullptr) return i;
  return -1;
}

// The descriptor at a table index, or null; takes the table mutex.
Threaddesc* descriptorAt(Objmgr_o* t, int index) {
  // The table mutex covers only the lookup. A caller that goes on to use the descriptor holds the
  // manager mutex around both, because freeThreadDesc takes an index out of the table under that
  // mutex. An index of -1, as the main thread has for its parent, gives null.
  TableLock lock(t);
  if (!lock.held() || index < 0 || index >= t->numEntries) return nullptr;
  void* p = t->entries[index];
  return isEntry(p) ? static_cast<Threaddesc*>(p) : nullptr;
}

int32_t tableSize(Objmgr_o* t) {
  TableLock lock(t);
  return lock.held() ? t->numEntries : 0;
}

void storeAt(Objmgr_o* t, int index, void* p) {
  TableLock lock(t);
  if (lock.held() && index >= 0 && index < t->numEntries) t->entries[index] = p;
}

bool validKeyIndex(int keyIndex) { return keyIndex >= 0 && keyIndex < kThreadKeyIndexes; }

// Null for a thread that has no thread-data slot or was not registered with this manager; callers
// treat that as a thread without a name, index or result.
Threaddesc* ownDescriptor(Thread_o* mgr) {
  return static_cast<Threaddesc*>(pkTSD_getspecific(mgr->priv->keys[kDescriptorKey]));
}

// Gives zeroed memory with a working condition, or null with nothing left allocated. The other
// fields still need resetDescriptor, since zero is a valid table index.
Threaddesc* makeDescriptor() {
  auto* d = static_cast<Threaddesc*>(vltCalloc(1, sizeof(Threaddesc), __FILE__, __LINE__));
  if (d == nullptr) return nullptr;
  if (psCreateCondition(&d->condition) != 0) {
    vltFree(d, __FILE__, __LINE__);
    return nullptr;
  }
  return d;
}

void destroyDescriptor(Threaddesc* d) {
  psDestroyCondition(&d->condition);
  vltFree(d, __FILE__, __LINE__);
}

// Brings a new or reused descriptor to its starting state. The condition is left as it is, because
// it lives as long as the memory and is reused with it. The null thread id marks a thread that has
// not registered yet, which thrdExitAllThreads and thrdKillAllThreadsByName skip.
void resetDescriptor(Threaddesc* d, Thread_o* mgr) {
  d->tableId = -1;
  d->parentTableId = 0;
  d->threadId = platform::kNullThreadId;
  d->threadHandle = nullptr;
  d->result = 0;
  d->waiting = 0;
  d->detached = 1;
  d->finished = 0;
  d->next = nullptr;
  d->cleanUp = nullptr;
  d->cleanUpArg = nullptr;
  d->name[0] = '\0';
  d->kernelThreadId = 0;
  d->manager = mgr;
}

// Under the manager mutex.
Threaddesc* takeDescriptor(Thread_o* mgr) {
  ThrdmgrPriv* p = mgr->priv;
  Threaddesc* d = p->cache;
  if (d != nullptr) {
    p->cache = d->next;
    --p->cacheLength;
  } else {
    d = makeDescriptor();
    if (d == nullptr) return nullptr;
  }
  resetDescriptor(d, mgr);
  return d;
}

// Under the manager mutex.
void cacheDescriptor(Thread_o* mgr, Threaddesc* d) {
  ThrdmgrPriv* p = mgr->priv;
  // With 16 descriptors cached, the next one returned is destroyed instead, so a burst of threads
  // does not keep its memory for good.
  if (p->cacheLength < kCacheMax) {
    d->next = p->cache;
    p->cache = d;
    ++p->cacheLength;
  } else {
    destroyDescriptor(d);
  }
}

// The release of a descriptor; its clean-up runs without any lock.
void freeThreadDesc(Thread_o* mgr, Threaddesc* d) {
  thrdCleanUp_t cleanUp = nullptr;
  void* argument = nullptr;
  {
    ManagerLock lock(mgr);
    // The clean-up is taken out of the descriptor and the index cleared in one locked step, so it
    // runs once and no table walk can reach the descriptor afterwards.
    cleanUp = d->cleanUp;
    argument = d->cleanUpArg;
    d->cleanUp = nullptr;
    d->cleanUpArg = nullptr;
    if (d->tableId >= 0) mgrClearIndex(&mgr->priv->table, d->tableId);
    d->tableId = -1;
  }
  if (cleanUp != nullptr) cleanUp(argument);
  // Cached only after the clean-up has run: from here on another start may take the descriptor and
  // reset it.
  ManagerLock lock(mgr);
  cacheDescriptor(mgr, d);
}

// Step 2 of the end of a thread, under the manager mutex: one live thread
// less, the result kept for a waiter, children handed to the grandparent.
void finishDescriptor(Thread_o* mgr, Threaddesc* d, int result) {
  ThrdmgrPriv* p = mgr->priv;
  ManagerLock lock(mgr);
  --p->liveThreads;
  // Only a non-detached thread keeps its result for a waiter. A start that failed before thread
  // creation still has detached at 1 from resetDescriptor, so undoing it lowers liveThreads and
  // leaves finishedThreads alone.
  if (!d->detached) {
    d->result = result;
    d->finished = 1;
    ++p->finishedThreads;
    if (d->waiting) psSignalCondition(&d->condition);
  }
  TableLock tableLock(&p->table);
  for (int32_t i = 0; i < p->table.numEntries; ++i) {
    void* e = p->table.entries[i];
    if (!isEntry(e) || e == d) continue;
    auto* child = static_cast<Threaddesc*>(e);
    // The ending thread's index will be reused, and a child still pointing at it would then take a
    // stranger for its parent. For example, when the thread at index 4 with parent 2 ends,
    // children with parent 4 get parent 2.
    if (child->parentTableId == d->tableId) child->parentTableId = d->parentTableId;
  }
}

// Steps 1 and 2 of a thread start. The limit test and the count change
// together under the manager mutex, so that concurrent starts cannot pass the
// limit. Null when the limit is reached or no descriptor or index is to be had.
Threaddesc* reserveDescriptor(Thread_o* mgr, int parentTableId, const char* name) {
  ThrdmgrPriv* p = mgr->priv;
  bool atLimit = false;
  Threaddesc* d = nullptr;
  {
    ManagerLock lock(mgr);
    if (!lock.held()) return nullptr;
    atLimit = p->liveThreads >= kMaxLiveThreads;
    if (!atLimit) d = takeDescriptor(mgr);
    // Marks the index as reserved, which keeps it from other users of the table until storeAt puts
    // the descriptor there; the table mutex is free in between.
    int index = d != nullptr ? mgrGetnext_table(&p->table) : -1;
    if (d != nullptr && index < 0) {
      cacheDescriptor(mgr, d);
      d = nullptr;
    }
    if (d != nullptr) {
      d->tableId = index;
      d->parentTableId = parentTableId;
      // Copies the whole array, not just up to the terminator, so name must point to at least that
      // many readable bytes; thrd_BeginNamedThread passes a zero-filled buffer.
      memcpy(d->name, name, sizeof d->name);
      storeAt(&p->table, index, d);
      ++p->liveThreads;
    }
  }
  // Written after the manager mutex has been released, from the flag noted under it.
  if (atLimit) trLogPrintf(__FILE__, __LINE__, TR_THREAD, "Maximum number of threads exceeded.\n");
  return d;
}

// First code of each new thread. It copies the record's fields and frees the record, registers the
// descriptor, tells the creator, then runs the routine. How it ends depends on whether the thread
// got a thread-data slot.
void* startThread(void* startRecord) {
  auto* record = static_cast<StartRecord*>(startRecord);
  thrdStartFunc_t routine = record->routine;
  void* argument = record->argument;
  Threaddesc* d = record->descriptor;
  Thread_o* mgr = record->mgr;
  StartSignal* started = record->started;
  vltFree(record, __FILE__, __LINE__);

  if (TR_THREAD) trPrintf(__FILE__, __LINE__, "Starting thread %s\n", d->name);
  int stored = pkTSD_setspecific(mgr->priv->keys[kDescriptorKey], d);
  {
    // Other threads read these ids during their walks under the same mutex. Until threadId is set,
    // they pass this thread over.
    ManagerLock lock(mgr);
    d->threadId = psThreadSelf();
    d->kernelThreadId = platform::traceThreadId();
  }
  if (stored != 0 && TR_THREAD)
    trPrintf(__FILE__, __LINE__, "Thread %s has no thread data slot.\n", d->name);
  if (started != nullptr) {
    {
      std::lock_guard<std::mutex> lock(started->mutex);
      started->registered = true;
    }
    // Comes before the release, since the creator may already have let go after its time-out, and
    // then the release deletes the signal. The inner block has unlocked the mutex by now for the
    // same reason.
    started->cond.notify_all();
    releaseStartSignal(started);
  }

  int result = routine(argument);
  if (stored == 0) mgr->FinishThread(mgr, result);  // does not return

  // Without a thread-data slot no key-0 clean-up will release the
  // descriptor: the thread ends it here.
  if (TR_GENERAL)
    trPrintf(__FILE__, __LINE__, "Thread %s exiting, result =%d\n", d->name, result);
  // Must precede freeThreadDesc, which sets tableId to -1; the children are found by comparing
  // their parent index with this tableId.
  finishDescriptor(mgr, d, result);
  freeThreadDesc(mgr, d);
  psThreadExit(nullptr, nullptr);
}

}  // namespace

// ---- Object table ---------------------------------------------------------

int mgrInit_table(Objmgr_o* table) {
  // No array is allocated yet; the first request for an index finds none free and extends the
  // table from 0 to 20.
  table->numEntries = 0;
  table->entries = nullptr;
  table->mutex = pkCreateMutex();
  return table->mutex == nullptr ? -1 : 0;
}

// Frees the array but not what its entries point to, which stays with the owners. The table needs
// mgrInit_table before it can be used again.
void mgrDelete_table(Objmgr_o* table) {
  if (table == nullptr) return;
  if (table->entries != nullptr) vltFree(table->entries, __FILE__, __LINE__);
  table->entries = nullptr;
  table->numEntries = 0;
  pkDestroyMutex(table->mutex);
  table->mutex = nullptr;
}

// Called with the table mutex held, or before others can reach the table. Returns the old size,
// which is the first of the new empty indexes: a full table of 20 becomes 40 and gives 20. On
// overflow or lack of memory it returns -1 and the old array stays as it was.
int mgrExtend_table(Objmgr_o* table) {
  if (table->numEntries > INT32_MAX - kTableGrowth) return -1;
  int32_t oldSize = table->numEntries;
  auto* grown = static_cast<void**>(
      vltCalloc(static_cast<size_t>(oldSize) + kTableGrowth, sizeof(void*), __FILE__, __LINE__));
  if (grown == nullptr) return -1;
  if (table->entries != nullptr) {
    memcpy(grown, table->entries, static_cast<size_t>(oldSize) * sizeof(void*));
    vltFree(table->entries, __FILE__, __LINE__);
  }
  table->entries = grown;
  table->numEntries = oldSize + kTableGrowth;
  return oldSize;
}

int mgrGetnext_table(Objmgr_o* table) {
  if (pkAcquireMutex(table->mutex) != 0) return -1;
  int index = lowestFree(table);
  if (index < 0) index = mgrExtend_table(table);
  // The caller owns this index from now on and has to fill it or clear it again; otherwise it
  // stays taken.
  if (index >= 0) table->entries[index] = kObjmgrReserved;
  if (pkReleaseMutex(table->mutex) != 0) {
    mgrDelete_table(table);
    return -1;
  }
  return index;
}

void mgrClearIndex(Objmgr_o* table, int index) { storeAt(table, index, nullptr); }

void mgrGetTopEntry(Objmgr_o* table, void** entry) {
  *entry = nullptr;
  TableLock lock(table);
  if (!lock.held() || table->entries == nullptr || table->numEntries == 0) return;
  *entry = table->entries[0];
  // Later entries move down by one: A, B, C, null gives out A and leaves B, C, null, null. Indexes
  // remembered by callers no longer fit afterwards, so this does not suit a table such as the
  // threads', whose descriptors store their index.
  memmove(table->entries, table->entries + 1,
          static_cast<size_t>(table->numEntries - 1) * sizeof(void*));
  table->entries[table->numEntries - 1] = nullptr;
}

int mgrPutEntry(Objmgr_o* table, void* entry, int highest) {
  TableLock lock(table);
  if (!lock.held()) return -1;
  int index = lowestFree(table);
  if (index < 0) index = mgrExtend_table(table);
  if (index < 0) return kNoMemory;
  // Tested after a possible extension, so the table may have grown although the entry is refused.
  // With highest 19 and 20 entries in use, the table grows to 40, index 20 is too high and 931
  // comes back; the next call finds index 20 free and grows nothing.
  if (index > highest) return kAboveLimit;
  table->entries[index] = entry;
  return 0;
}

void mgrPutEntryatTop(Objmgr_o* table, void* entry) {
  TableLock lock(table);
  if (!lock.held()) return;
  int index = lowestFree(table);
  if (index < 0) index = mgrExtend_table(table);
  if (index < 0) return;
  // Shifts only the entries before the first free index, which absorbs the move: A, B, null, C
  // becomes new, A, B, C, and C keeps its index. Without a free index or memory the entry is not
  // stored, and the caller is not told.
  memmove(table->entries + 1, table->entries, static_cast<size_t>(index) * sizeof(void*));
  table->entries[0] = entry;
}

// ---- The manager ------------------------------------------------------------

Thread_o* new_ThreadMgrObject(tsdCleanUp_t* cleanUpTable) {
  void* memory = vltCalloc(1, sizeof(ManagerAllocation), __FILE__, __LINE__);
  if (memory == nullptr) return nullptr;
  // The parentheses zero the members, so delete_ThreadMgrObject can take a half-built manager: it
  // skips each mutex, cache or signal block that is still null.
  auto* a = new (memory) ManagerAllocation();
  Thread_o* mgr = &a->mgr;
  mgr->BeginNamedThread = thrd_BeginNamedThread;
  mgr->AnyChildren = thrd_AnyChildren;
  mgr->FinishThread = thrd_FinishThread;
  mgr->setTSD = thrd_setTSD;
  mgr->returnTSD = thrd_returnTSD;
  mgr->TSDgivenIndex = thrd_TSDgivenIndex;
  mgr->matchString = thrd_matchString;
  mgr->removeTSDdata = thrd_removeTSDdata;
  mgr->returnThreadName = thrd_returnThreadName;
  mgr->getTable_id = thrd_getTable_id;
  mgr->returnResult = thrd_returnResult;
  mgr->setResult = thrd_setResult;
  mgr->WaitforShutdown = thrd_WaitforShutdown;
  mgr->ExitAllThreads = thrdExitAllThreads;
  mgr->RegisterCleanUp = thrdRegisterCleanUp;
  mgr->priv = &a->priv;
  ThrdmgrPriv* p = mgr->priv;

  // Start-up creates no other key before these, so the key ids are the key
  // indexes 0-13.
  tsdCleanUp_t none[kThreadKeyIndexes] = {};
  tsdCleanUp_t* cleanUps = cleanUpTable != nullptr ? cleanUpTable : none;
  // These three entries are set in the caller's own table, replacing what it held there; the
  // remaining ones keep the caller's functions, or have none when no table was given.
  cleanUps[kDescriptorKey] = thrd_CleanUpDesc;
  cleanUps[kOptionsKey] = optmgrCleanUpOpt;
  cleanUps[kDataKey] = pkTSD_deleteTSD;
  for (int i = 0; i < kThreadKeyIndexes; ++i) {
    if (pkTSD_key_create(&p->keys[i], cleanUps[i]) != 0) {
      delete_ThreadMgrObject(mgr);
      return nullptr;
    }
  }

  p->mutex = pkCreateMutex();
  if (p->mutex == nullptr || mgrInit_table(&p->table) != 0) {
    delete_ThreadMgrObject(mgr);
    return nullptr;
  }

  // The main thread's descriptor; it has no parent.
  Threaddesc* mainDesc = makeDescriptor();
  // The table is still empty, so this extends it to 20 entries and the main thread gets index 0.
  int index = mainDesc != nullptr ? mgrGetnext_table(&p->table) : -1;
  if (index < 0) {
    if (mainDesc != nullptr) destroyDescriptor(mainDesc);
    delete_ThreadMgrObject(mgr);
    return nullptr;
  }
  resetDescriptor(mainDesc, mgr);
  mainDesc->tableId = index;
  // No table index is -1, so a walk up the parent links ends at the main thread.
  mainDesc->parentTableId = -1;
  mainDesc->threadId = psThreadSelf();
  mainDesc->kernelThreadId = platform::traceThreadId();
  strcpy(mainDesc->name, "main");
  storeAt(&p->table, index, mainDesc);
  p->mainDesc = mainDesc;
  p->liveThreads = 1;
  bool ok = pkTSD_setspecific(p->keys[kDescriptorKey], mainDesc) == 0;
  ok = ok && psSetupSignals(&mgr->signalBlock) == 0;
  ok = ok && psThreadHandleSelf(&mainDesc->threadHandle) == 0;
  if (!ok) {
    // The key-0 value is withdrawn before the descriptor is destroyed, or a later thread-data
    // clean-up would be handed freed memory.
    if (pkTSD_getspecific(p->keys[kDescriptorKey]) == mainDesc)
      pkTSD_setspecific(p->keys[kDescriptorKey], nullptr);
    destroyDescriptor(mainDesc);
    delete_ThreadMgrObject(mgr);
    return nullptr;
  }

  for (int i = 0; i < kCacheMax; ++i) {
    Threaddesc* d = makeDescriptor();
    // A shorter cache is no failure: takeDescriptor makes a descriptor whenever the cache is
    // empty.
    if (d == nullptr) break;
    resetDescriptor(d, mgr);
    cacheDescriptor(mgr, d);
  }
  return mgr;
}

// Destroys the cached descriptors only; those still in the table belong to threads whose key-0
// clean-up reaches this manager through the descriptor. Those clean-ups must therefore have run
// before the manager is deleted.
void delete_ThreadMgrObject(Thread_o* mgr) {
  if (mgr == nullptr) return;
  ThrdmgrPriv* p = mgr->priv;
  while (p->cache != nullptr) {
    Threaddesc* d = p->cache;
    p->cache = d->next;
    destroyDescriptor(d);
  }
  p->cacheLength = 0;
  if (p->table.mutex != nullptr) mgrDelete_table(&p->table);
  if (p->mutex != nullptr) pkDestroyMutex(p->mutex);
  if (mgr->signalBlock != nullptr) vltFree(mgr->signalBlock, __FILE__, __LINE__);
  auto* a = reinterpret_cast<ManagerAllocation*>(mgr);
  a->~ManagerAllocation();
  vltFree(a, __FILE__, __LINE__);
}

int thrd_BeginNamedThread(Thread_o* mgr, thrdStartFunc_t routine, void* argument,
                          pthread_attr_t* attributes, const char* name, unsigned int stackSize) {
  char kept[kThreadNameMax + 1] = {};
  // Longer names are cut to kThreadNameMax characters. strncpy then writes no terminator, and the
  // extra zeroed byte provides it.
  if (name != nullptr) strncpy(kept, name, kThreadNameMax);
  // The calling thread becomes the parent; a caller without a descriptor gives -1, so the new
  // thread has no parent.
  Threaddesc* d = reserveDescriptor(mgr, thrd_getTable_id(mgr), kept);
  if (d == nullptr) return -1;

  auto* record = static_cast<StartRecord*>(vltMalloc(sizeof(StartRecord), __FILE__, __LINE__));
  if (record == nullptr) {
    // Takes back the count, then the index and the descriptor, in the same order as a normal end
    // of a thread.
    finishDescriptor(mgr, d, 0);
    freeThreadDesc(mgr, d);
    return -1;
  }
  auto* started = new (std::nothrow) StartSignal();
  *record = StartRecord{routine, argument, d, mgr, started};

  // The new thread records its own id in the descriptor: once it runs, the
  // descriptor is its own and may already be released again.
  psThread_t newThread = platform::kNullThreadId;
  ThreadCreate block;
  block.threadIdP = &newThread;
  block.attributesP = attributes;
  block.startRoutine = startThread;
  block.detachedP = &d->detached;
  block.handleP = &d->threadHandle;
  block.argument = record;
  block.stackSize = stackSize;
  int rc = psThreadCreate(&block);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_THREAD, "Thread creation failed; rc=%d.\n", rc);
    vltFree(record, __FILE__, __LINE__);
    // Deleted directly although holders is still 2: the thread that would have released the other
    // hold never came to be.
    delete started;
    finishDescriptor(mgr, d, 0);
    freeThreadDesc(mgr, d);
    return rc;
  }

  // Gives the new thread time to register its descriptor: the pause ends
  // when it has, and lasts the full time only when it does not tell.
  if (started != nullptr) {
    {
      std::unique_lock<std::mutex> lock(started->mutex);
      started->cond.wait_for(lock, std::chrono::milliseconds(kStartPauseMs),
                             [started] { return started->registered; });
    }
    releaseStartSignal(started);
  } else {
    psThreadDelay(kStartPauseMs);
  }
  psThreadYield();
  // Uses the local copy of the name and looks the new thread up by its id, because a short routine
  // may already have finished and its descriptor may belong to another thread by now.
  if (TR_THREAD)
    trPrintf(__FILE__, __LINE__, "Thread %u (%s) has created new thread %u (%s)\n",
             platform::traceThreadId(), thrd_returnThreadName(mgr),
             core::tsdKernelThreadId(newThread), kept);
  return 0;
}

int thrd_AnyChildren(Thread_o* mgr) {
  ThrdmgrPriv* p = mgr->priv;
  Threaddesc* me = ownDescriptor(mgr);
  // With -1 the result is 0 whatever the table holds; the test for myTableId >= 0 keeps parentless
  // threads, which also carry -1, from counting as children.
  int myTableId = me != nullptr ? me->tableId : -1;
  if (TR_THREAD)
    trPrintf(__FILE__, __LINE__, "Looking for children for Thread %u (%s)\n",
             platform::traceThreadId(), thrd_returnThreadName(mgr));
  int32_t size = tableSize(&p->table);
  for (int32_t i = 0; i < size; ++i) {
    // Taken anew for each index, so threads can start and end during the walk; the answer is a
    // snapshot. Within a step it keeps both descriptors valid while they are traced.
    ManagerLock lock(mgr);
    Threaddesc* d = descriptorAt(&p->table, i);
    if (d == nullptr) continue;
    if (TR_THREAD) {
      Threaddesc* parent = descriptorAt(&p->table, d->parentTableId);
      trPrintf(__FILE__, __LINE__, "Thread %u (%s) has parent %u (%s)\n", d->kernelThreadId,
               d->name, parent != nullptr ? parent->kernelThreadId : 0,
               parent != nullptr ? parent->name : "");
    }
    if (myTableId >= 0 && d != me && d->parentTableId == myTableId) return 1;
  }
  return 0;
}

void thrd_FinishThread(Thread_o* mgr, int result) {
  Threaddesc* d = ownDescriptor(mgr);
  // Returns to the caller without ending the thread, which is why startThread finishes a thread
  // without a slot by itself.
  if (d == nullptr) return;
  if (TR_GENERAL)
    trPrintf(__FILE__, __LINE__, "Thread %s exiting, result =%d\n", d->name, result);
  finishDescriptor(mgr, d, result);
  // The thread-data clean-ups release the descriptor (key 0).
  psThreadExit(nullptr, d->threadHandle);
}

int thrd_setTSD(Thread_o* mgr, void* value, int keyIndex) {
  if (!validKeyIndex(keyIndex)) return -1;
  return pkTSD_setspecific(mgr->priv->keys[keyIndex], value);
}

void* thrd_returnTSD(Thread_o* mgr, int keyIndex) {
  if (!validKeyIndex(keyIndex)) return nullptr;
  // Unlike thrd_removeTSDdata, which looks at the caller's own value only, this may give the value
  // of an ancestor, which the caller then shares and does not own.
  return pkTSD_getrelatedTSD(mgr->priv->keys[keyIndex]);
}

void* thrd_TSDgivenIndex(Thread_o* mgr, int keyIndex, int slot) {
  if (!validKeyIndex(keyIndex)) return nullptr;
  return pkTSD_getGivenIndex(mgr->priv->keys[keyIndex], slot);
}

int thrd_matchString(Thread_o* mgr, int keyIndex, const char* text) {
  if (!validKeyIndex(keyIndex) || text == nullptr) return 0;
  for (int slot = 0; slot < kMaxLiveThreads; ++slot) {
    // Read as a C string, so the key index must be one whose values are strings; the lowest
    // matching slot wins.
    auto* value = static_cast<const char*>(pkTSD_getGivenIndex(mgr->priv->keys[keyIndex], slot));
    if (value != nullptr && strcmp(value, text) == 0) return slot;
  }
  return 0;
}

void thrd_removeTSDdata(Thread_o* mgr, int keyIndex) {
  if (!validKeyIndex(keyIndex)) return;
  int key = mgr->priv->keys[keyIndex];
  void* value = pkTSD_getspecific(key);
  if (value == nullptr) return;
  // Cleared before the memory is freed, so that the key's clean-up is not given the same block
  // again when the thread ends. The value must come from the tracked allocator.
  pkTSD_setspecific(key, nullptr);
  vltFree(value, __FILE__, __LINE__);
}

// The name points into the caller's own descriptor and is good only until that descriptor is
// released.
const char* thrd_returnThreadName(Thread_o* mgr) {
  Threaddesc* d = ownDescriptor(mgr);
  return d != nullptr ? d->name : "unknown";
}

int thrd_getTable_id(Thread_o* mgr) {
  Threaddesc* d = ownDescriptor(mgr);
  return d != nullptr ? d->tableId : -1;
}

int thrd_returnResult(Thread_o* mgr) {
  Threaddesc* d = ownDescriptor(mgr);
  if (d == nullptr) return 0;
  ManagerLock lock(mgr);
  return d->result;
}

void thrd_setResult(Thread_o* mgr, int result) {
  Threaddesc* d = ownDescriptor(mgr);
  if (d == nullptr) return;
  ManagerLock lock(mgr);
  // For a non-detached thread finishDescriptor later replaces this with the result the thread ends
  // with.
  d->result = result;
}

int thrd_WaitforShutdown(Thread_o* mgr) { return psWaitShutdown(mgr->signalBlock); }

void thrdExitAllThreads(Thread_o* mgr) {
  ThrdmgrPriv* p = mgr->priv;
  int myTableId = thrd_getTable_id(mgr);
  psThread_t self = psThreadSelf();
  // Goes from the highest index down; the size is read once, so threads placed beyond it by a
  // later extension are not visited.
  for (int32_t i = tableSize(&p->table) - 1; i >= 0; --i) {
    {
      // Held from the lookup to the signal, so the descriptor cannot be released and reused in
      // between.
      ManagerLock lock(mgr);
      Threaddesc* d = descriptorAt(&p->table, i);
      if (d != nullptr) {
        if (d->tableId != myTableId && TR_THREAD)
          trPrintf(__FILE__, __LINE__, "Attempt to terminate thread with id <%d><%s>.\n",
                   d->tableId, d->name);
        psThread_t target = d->threadId;
        // A thread that has not recorded its id yet cannot be signalled.
        if (target != platform::kNullThreadId && !pkTSD_DonotSignal(target) &&
            !pkTSD_inCleanUp(target)) {
          if (d == p->mainDesc) {
            if (TR_THREAD) trPrintf(__FILE__, __LINE__, "Do NOT termine main thread.\n");
          } else if (psThreadEqual(target, self)) {
            if (TR_THREAD) trPrintf(__FILE__, __LINE__, "Do NOT terminate itself.\n");
          } else {
            if (TR_THREAD) trPrintf(__FILE__, __LINE__, "Terminating thread (%s).\n", d->name);
            psThreadKill(target, d->threadHandle);
          }
        }
      }
    }
    // Yields with the mutex released, giving signalled threads a chance to take it in their own
    // clean-ups.
    psThreadYield();
  }
}

void thrdRegisterCleanUp(Thread_o* mgr, thrdCleanUp_t function, void* argument) {
  Threaddesc* d = ownDescriptor(mgr);
  if (d == nullptr) return;
  ManagerLock lock(mgr);
  // One function per thread: a second registration replaces the first, and null removes it.
  // freeThreadDesc runs it without locks.
  d->cleanUp = function;
  d->cleanUpArg = argument;
}

int thrd_parentThreadId(Threaddesc* descriptor, psThread_t* parent) {
  *parent = platform::kNullThreadId;
  if (descriptor == nullptr || descriptor->manager == nullptr) return 0;
  Thread_o* mgr = descriptor->manager;
  ManagerLock lock(mgr);
  Threaddesc* p = descriptorAt(&mgr->priv->table, descriptor->parentTableId);
  // A descriptor that names itself as parent counts as having none, so a caller climbing the links
  // does not circle on it.
  if (p != nullptr && p != descriptor) *parent = p->threadId;
  return 0;
}

void thrd_CleanUpDesc(void* descriptor) {
  auto* d = static_cast<Threaddesc*>(descriptor);
  if (d == nullptr) return;
  if (TR_THREAD)
    trPrintf(__FILE__, __LINE__, "Thread %u (%s) TSD descP (%x) clean up.\n", d->kernelThreadId,
             d->name, traceAddr(d));
  if (d->manager != nullptr) freeThreadDesc(d->manager, d);
}

void thrdKillAllThreadsByName(const char* name) {
  if (name == nullptr || GAnchorP == nullptr) return;
  auto* mgr = static_cast<Thread_o*>(GAnchorP->get(0));
  if (mgr == nullptr) return;
  int key = mgr->priv->keys[kDescriptorKey];
  psThread_t self = psThreadSelf();
  bool killSelf = false;
  // Collected under the manager mutex, signalled without it, the caller
  // last: a thread that ends itself this way leaves no lock behind.
  psThread_t targets[kMaxLiveThreads];
  // Cannot run past targets, since each of the kMaxLiveThreads slots adds at most one thread.
  int count = 0;
  {
    ManagerLock lock(mgr);
    for (int slot = 0; slot < kMaxLiveThreads; ++slot) {
      // Searches the thread-data slots and not the table, so a thread running without a slot is
      // not found by its name.
      auto* d = static_cast<Threaddesc*>(pkTSD_getGivenIndex(key, slot));
      if (d == nullptr || d->threadId == platform::kNullThreadId) continue;
      if (strcmp(d->name, name) != 0) continue;
      if (psThreadEqual(d->threadId, self))
        killSelf = true;
      else
        targets[count++] = d->threadId;
    }
  }
  for (int i = 0; i < count; ++i) psThreadKill(targets[i], nullptr);
  if (killSelf) psThreadKill(self, nullptr);
}

// Includes the main thread and threads reserved by a start that is still under way.
int core::thrdLiveThreads(Thread_o* mgr) {
  ManagerLock lock(mgr);
  return mgr->priv->liveThreads;
}
