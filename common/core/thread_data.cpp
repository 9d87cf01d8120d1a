#include "common/core/thread_data.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

#include "common/core/thread_manager.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/platform_constants.h"

namespace {

constexpr int kKeys = 20;
constexpr int kSlots = 60;
// Key 0 holds each thread's own descriptor.
constexpr int kDescriptorKey = 0;
constexpr int kMainSlot = 0;

struct KeyEntry {
  std::atomic<int> inUse;
  std::atomic<pkTSDCleanUp_t> cleanUp;
};

// A slot is written by its own thread; other threads read it without a lock
// (the inheritance walk, the stop of all threads), hence the atomics.
struct SlotEntry {
  std::atomic<psThread_t> thread;  // kNullThreadId when free
  std::atomic<int> inCleanUp;
  std::atomic<int> doNotSignal;
  std::atomic<unsigned int> kernelThreadId;  // for trace lines only
  // Set when the thread ended without running its clean-ups (a thread that
  // a stop signal ends leaves its values to the final clean-ups).
  std::atomic<int> ended;
};

KeyEntry keyTable[kKeys];
SlotEntry slotTable[kSlots];
std::atomic<void*> threadSpecificData[kKeys][kSlots];

psMutex_t TSDmutex = PTHREAD_MUTEX_INITIALIZER;

// Told whenever a slot stops belonging to a running thread: its clean-ups
// freed it, or its thread ended without them.
std::mutex releaseMutex;
std::condition_variable slotReleased;

void tellReleased() {
  { std::lock_guard<std::mutex> lock(releaseMutex); }
  slotReleased.notify_all();
}

// A key of the platform's own thread data whose value is the slot number
// plus 1: its destructor runs when a thread that still holds a slot ends,
// however it ends, and marks that slot.
pthread_key_t exitKey;
bool exitKeyMade = false;
std::once_flag exitKeyOnce;

void threadEnded(void* value) {
  const int slot = static_cast<int>(reinterpret_cast<intptr_t>(value)) - 1;
  if (slot < 0 || slot >= kSlots) return;
  if (!psThreadEqual(slotTable[slot].thread.load(std::memory_order_acquire), psThreadSelf()))
    return;
  slotTable[slot].ended.store(1, std::memory_order_release);
  tellReleased();
}

void watchExit(int slot) {
  std::call_once(exitKeyOnce, [] { exitKeyMade = pthread_key_create(&exitKey, threadEnded) == 0; });
  if (exitKeyMade) pthread_setspecific(exitKey, reinterpret_cast<void*>(static_cast<intptr_t>(slot) + 1));
}

void unwatchExit() {
  if (exitKeyMade) pthread_setspecific(exitKey, nullptr);
}

// A slot that belongs to a thread that is still running.
bool slotHeld(const SlotEntry& slot) {
  return slot.thread.load(std::memory_order_acquire) != platform::kNullThreadId &&
         slot.ended.load(std::memory_order_acquire) == 0;
}

bool validKey(int key) { return key >= 0 && key < kKeys; }

void* valueAt(int key, int slot) {
  return threadSpecificData[key][slot].load(std::memory_order_acquire);
}

int slotOf(psThread_t thread) {
  if (thread == platform::kNullThreadId) return -1;
  for (int i = 0; i < kSlots; ++i)
    if (psThreadEqual(slotTable[i].thread.load(std::memory_order_acquire), thread)) return i;
  return -1;
}

// Under TSDmutex: a free slot has the null thread id and no descriptor left.
int claimFreeSlot() {
  for (int i = 0; i < kSlots; ++i) {
    if (slotTable[i].thread.load() != platform::kNullThreadId) continue;
    if (valueAt(kDescriptorKey, i) != nullptr) continue;
    slotTable[i].inCleanUp.store(0);
    slotTable[i].doNotSignal.store(0);
    slotTable[i].ended.store(0);
    slotTable[i].kernelThreadId.store(static_cast<unsigned int>(gettid()));
    slotTable[i].thread.store(psThreadSelf(), std::memory_order_release);
    watchExit(i);
    return i;
  }
  return -1;
}

// Clears the value and hands it to the key's clean-up, except the process
// options object: the main thread's options are shared by the process and
// freed by shutdown. Step 3 of the clean-ups of a slot.
void cleanUpValue(int key, int slot) {
  void* value = valueAt(key, slot);
  pkTSDCleanUp_t cleanUp = keyTable[key].cleanUp.load();
  if (value == nullptr || cleanUp == nullptr) return;
  threadSpecificData[key][slot].store(nullptr, std::memory_order_release);
  if (value != static_cast<void*>(optionsP)) cleanUp(value);
}

const char* truth(int flag) { return flag ? "true" : "false"; }

}  // namespace

namespace core {

unsigned int tsdKernelThreadId(psThread_t thread) {
  int slot = slotOf(thread);
  return slot < 0 ? 0 : slotTable[slot].kernelThreadId.load();
}

int tsdAwaitRelease(int milliseconds) {
  auto allReleased = [] {
    for (const SlotEntry& slot : slotTable)
      if (slotHeld(slot)) return false;
    return true;
  };
  std::unique_lock<std::mutex> lock(releaseMutex);
  return slotReleased.wait_for(lock, std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0),
                               allReleased)
             ? 0
             : platform::kRcTimedOut;
}

}  // namespace core

int pkTSDinit(void) { return psMutexInit(&TSDmutex, nullptr, "TSDmutex"); }

int pkTSD_key_create(int* key, pkTSDCleanUp_t cleanUp) {
  for (int i = 0; i < kKeys; ++i) {
    if (keyTable[i].inUse.load() != 0) continue;
    keyTable[i].cleanUp.store(cleanUp);
    keyTable[i].inUse.store(1);
    *key = i;
    if (TR_THREAD)
      trPrintf(__FILE__, __LINE__, "TSD key create i, key, cuf: %d, %d %x\n", i, *key,
               static_cast<unsigned int>(reinterpret_cast<uintptr_t>(cleanUp)));
    return 0;
  }
  return -1;
}

int pkTSD_registerCleanUp(int key, pkTSDCleanUp_t cleanUp) {
  if (!validKey(key) || keyTable[key].inUse.load() == 0) return -1;
  keyTable[key].cleanUp.store(cleanUp);
  if (TR_THREAD)
    trPrintf(__FILE__, __LINE__, "TSD register cleanup key, cuf: %d, %x\n", key,
             static_cast<unsigned int>(reinterpret_cast<uintptr_t>(cleanUp)));
  return 0;
}

int pkTSD_setspecific(int key, void* value) {
  if (!validKey(key)) return -1;
  if (psMutexLock(&TSDmutex, 1) != 0) return -1;
  int slot = slotOf(psThreadSelf());
  if (slot < 0) slot = claimFreeSlot();
  if (slot >= 0) {
    threadSpecificData[key][slot].store(value, std::memory_order_release);
  }
  psMutexUnlock(&TSDmutex);
  if (slot < 0) return -1;
  if (TR_THREAD)
    trPrintf(__FILE__, __LINE__, "TSD set specific key, data: %d, %x\n", key,
             static_cast<unsigned int>(reinterpret_cast<uintptr_t>(value)));
  return 0;
}

void* pkTSD_getspecific(int key) {
  if (!validKey(key)) return nullptr;
  int slot = slotOf(psThreadSelf());
  return slot < 0 ? nullptr : valueAt(key, slot);
}

void* pkTSD_getrelatedTSD(int key) {
  if (!validKey(key)) return nullptr;
  psThread_t thread = psThreadSelf();
  // Each step climbs one generation; a parent chain longer than the number
  // of slots would be a cycle.
  for (int generation = 0; generation < kSlots; ++generation) {
    int slot = slotOf(thread);
    if (slot < 0) return nullptr;
    void* value = valueAt(key, slot);
    if (value != nullptr || slot == kMainSlot || key == kDescriptorKey) return value;
    auto* descriptor = static_cast<Threaddesc*>(valueAt(kDescriptorKey, slot));
    if (descriptor == nullptr) return nullptr;
    psThread_t parent = platform::kNullThreadId;
    thrd_parentThreadId(descriptor, &parent);
    if (parent == platform::kNullThreadId) return nullptr;
    thread = parent;
  }
  return nullptr;
}

void* pkTSD_getGivenIndex(int key, int slot) {
  if (!validKey(key) || slot < 0 || slot >= kSlots) return nullptr;
  return valueAt(key, slot);
}

int pkTSD_inCleanUp(psThread_t thread) {
  if (TR_THREAD)
    trPrintf(__FILE__, __LINE__, "pkTSD_inCleanUp, thrdID %d\n",
             static_cast<int>(core::tsdKernelThreadId(thread)));
  psMutexLock(&TSDmutex, 1);
  int slot = slotOf(thread);
  int flag = slot < 0 ? 0 : slotTable[slot].inCleanUp.load();
  psMutexUnlock(&TSDmutex);
  if (TR_THREAD) trPrintf(__FILE__, __LINE__, "return %s, i %d\n", truth(flag), slot);
  return flag;
}

int pkTSD_DonotSignal(psThread_t thread) {
  if (TR_THREAD)
    trPrintf(__FILE__, __LINE__, "pkTSD_DonotSignal, thrdID %d\n",
             static_cast<int>(core::tsdKernelThreadId(thread)));
  int slot = slotOf(thread);
  int flag = slot < 0 ? 0 : slotTable[slot].doNotSignal.load();
  if (TR_THREAD) trPrintf(__FILE__, __LINE__, "return %s, i %d\n", truth(flag), slot);
  return flag;
}

void pkTSD_setDonotSignal(void) { pkTSD_setDonotSignalID(psThreadSelf()); }

void pkTSD_setDonotSignalID(psThread_t thread) {
  int slot = slotOf(thread);
  if (TR_THREAD)
    trPrintf(__FILE__, __LINE__, "Setting the donotSignal bit for thread %d\n",
             static_cast<int>(core::tsdKernelThreadId(thread)));
  // The flag lives in the thread's slot: a thread without one has nothing to
  // mark.
  if (slot >= 0) slotTable[slot].doNotSignal.store(1);
}

void pkTSD_deleteTSD(void* value) { vltFree(value, __FILE__, __LINE__); }

void pkTSD_callCleanUps(void) {
  int slot = slotOf(psThreadSelf());
  if (slot < 0) return;
  slotTable[slot].inCleanUp.store(1);
  if (TR_THREAD)
    trPrintf(__FILE__, __LINE__, "Setting inCleanup, thrdID %d, index %d\n",
             static_cast<int>(platform::traceThreadId()), slot);
  for (int key = kKeys - 1; key >= 0; --key) {
    if (TR_THREAD)
      trPrintf(__FILE__, __LINE__,
               "TSD callCleanUps i, key: %d, %d; ThrdSpecificData[key][i], [0][i]: %x, "
               "%x.CleanUpFunctions[key] = %x\n",
               slot, key, static_cast<unsigned int>(reinterpret_cast<uintptr_t>(valueAt(key, slot))),
               static_cast<unsigned int>(
                   reinterpret_cast<uintptr_t>(valueAt(kDescriptorKey, slot))),
               static_cast<unsigned int>(
                   reinterpret_cast<uintptr_t>(keyTable[key].cleanUp.load())));
    cleanUpValue(key, slot);
  }
  unwatchExit();
  slotTable[slot].thread.store(platform::kNullThreadId, std::memory_order_release);
  tellReleased();
}

int pkTSDscanTSD(void) {
  for (const SlotEntry& slot : slotTable)
    if (slot.thread.load() != platform::kNullThreadId) return 1;
  return 0;
}

void pkTSDfinalCleanUps(void) {
  for (int slot = kSlots - 1; slot >= 0; --slot) {
    for (int key = kKeys - 1; key >= 0; --key) {
      if (valueAt(key, slot) == nullptr || keyTable[key].cleanUp.load() == nullptr) continue;
      if (TR_THREAD)
        trPrintf(__FILE__, __LINE__, "TSD final clean found i, key: %d, %d\n", slot, key);
      cleanUpValue(key, slot);
    }
  }
  // The slots of threads that ended without their clean-ups are free now:
  // their values are gone, and a later thread given the same id must not
  // take the old slot for its own.
  for (SlotEntry& slot : slotTable) {
    if (slot.ended.load() == 0) continue;
    slot.ended.store(0);
    slot.thread.store(platform::kNullThreadId, std::memory_order_release);
  }
  for (KeyEntry& key : keyTable) {
    key.inUse.store(0);
    key.cleanUp.store(nullptr);
  }
}
