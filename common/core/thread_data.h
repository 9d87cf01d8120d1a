// Thread-specific data: for each of up to 60 threads one pointer per key for
// up to 20 keys, with a clean-up function per key that runs when the thread
// ends. A thread without a value for a key sees its parent's (through the
// thread manager's parent links), except for key 0, which holds each thread's
// own descriptor.
//
// Tables are static. A slot is written only by its own thread (under
// TSDmutex when it stores); keys are created during start-up. Keys taken
// from callers are not range-checked except by pkTSD_getGivenIndex: they must
// stay below 20.
#pragma once

#include "common/platform/threads.h"

typedef void (*pkTSDCleanUp_t)(void* value);

// Initialises TSDmutex; the platform's result.
int pkTSDinit(void);
// Takes the lowest free key; 0, or -1 when all 20 are in use.
int pkTSD_key_create(int* key, pkTSDCleanUp_t cleanUp);
// 0, or -1 when the key is not in use.
int pkTSD_registerCleanUp(int key, pkTSDCleanUp_t cleanUp);
// Stores the value in the caller's slot, taking a free slot first when the
// caller has none; -1 when all 60 slots are taken.
int pkTSD_setspecific(int key, void* value);
// The caller's own value; null without a slot.
void* pkTSD_getspecific(int key);
// The caller's value, else (except for key 0 and the main thread's slot 0)
// its nearest ancestor's.
void* pkTSD_getrelatedTSD(int key);
// value[key][slot]; null for a key of 20 or more or a slot of 60 or more.
void* pkTSD_getGivenIndex(int key, int slot);
// The thread's flags; 0 when it has no slot.
int pkTSD_inCleanUp(psThread_t thread);
int pkTSD_DonotSignal(psThread_t thread);
// Marks the caller, or a given thread, as not to be signalled when all
// threads are stopped.
void pkTSD_setDonotSignal(void);
void pkTSD_setDonotSignalID(psThread_t thread);
// The standard clean-up: vltFree of the value.
void pkTSD_deleteTSD(void* value);
// On the ending thread: runs its clean-ups from key 19 down to 0 and frees
// its slot. The process options object is never handed to a clean-up.
void pkTSD_callCleanUps(void);
// 1 while any slot still belongs to a thread, else 0.
int pkTSDscanTSD(void);
// At process end: every remaining clean-up of every slot, then all keys free;
// the slots of threads that ended without their clean-ups become free.
void pkTSDfinalCleanUps(void);

namespace core {

// The kernel thread id recorded for a thread that has a slot, 0 when none:
// for trace lines that name another thread.
unsigned int tsdKernelThreadId(psThread_t thread);

// Waits until no slot belongs to a running thread (each was freed by its
// clean-ups, or its thread ended without them, as a stopped thread does), at
// most the milliseconds: 0 when none is left, 964 on time-out. The caller
// has run its own clean-ups first.
int tsdAwaitRelease(int milliseconds);

}  // namespace core
