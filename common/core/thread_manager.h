// The process-wide thread manager and its object table. Every thread of a
// client program is started through the manager (slot 0 of the anchor): it
// gives each thread a descriptor with its name, its parent and its result,
// keeps the descriptor as the thread's key-0 thread data, caps the number of
// live threads at 60, runs a thread's registered clean-up when it ends, and at
// shutdown stops every thread still running (the last resort: threads are
// asked to end earlier through death tokens on their queues).
//
// Locks: the manager mutex guards the live count, the descriptor cache,
// descriptor allocation and release, re-parenting and the table walks. The
// object table's own mutex is taken inside it (manager first), and so is the
// thread-data mutex, never the other way round. Clean-up functions run without
// any lock.
#pragma once

#include <cstdint>

#include "common/core/common_startup.h"
#include "common/platform/threads.h"

struct MutexDesc;
struct Thread_o;

// Most threads the manager lets live at once, the main thread included.
inline constexpr int kMaxLiveThreads = 60;
// Thread-data key indexes the manager creates (ids 0-13, the first keys made).
inline constexpr int kThreadKeyIndexes = kTsdCleanUpEntries;
inline constexpr int kThreadNameMax = 32;

typedef int (*thrdStartFunc_t)(void* argument);
typedef void (*thrdCleanUp_t)(void* argument);

// One per thread, reused through the manager's cache of free descriptors.
struct Threaddesc {
  int32_t tableId;        // index in the object table
  int32_t parentTableId;  // table id of the thread that started it; -1 for none
  psThread_t threadId;    // 0 until set
  psThreadHandle_t threadHandle;
  int result;             // the start routine's result, or what setResult stored
  int waiting;            // 1 while another thread waits for the result
  int detached;           // 1 (default); the platform writes 0 for a joinable thread
  int finished;           // 1 after a non-detached thread finished
  psCondition_t condition;  // signalled when a waited-for thread finishes
  Threaddesc* next;         // cache link
  thrdCleanUp_t cleanUp;    // registered by the thread, called on release
  void* cleanUpArg;
  char name[kThreadNameMax + 1];
  unsigned int kernelThreadId;  // for trace lines; 0 until the thread runs
  Thread_o* manager;            // the manager that owns the descriptor
};

// A growable array of pointers under its own mutex. An entry is null when
// free; (void*)-1 marks an index reserved by mgrGetnext_table until its owner
// stores a pointer. The array grows by 20 entries at a time.
struct Objmgr_o {
  MutexDesc* mutex;
  int32_t numEntries;
  void** entries;
};

inline void* const kObjmgrReserved = reinterpret_cast<void*>(~static_cast<uintptr_t>(0));

// 0, or -1 when the mutex cannot be created.
int mgrInit_table(Objmgr_o* table);
void mgrDelete_table(Objmgr_o* table);
// Reserves and returns the lowest free index (growing the array when all are
// taken); -1 when the array cannot grow or the mutex fails.
int mgrGetnext_table(Objmgr_o* table);
// Called with the table mutex held: 20 more null entries; the first new index,
// or -1 when memory is short.
int mgrExtend_table(Objmgr_o* table);
void mgrClearIndex(Objmgr_o* table, int index);
// Takes the entry at index 0 (null when there is no array); the others move
// down by one.
void mgrGetTopEntry(Objmgr_o* table, void** entry);
// Stores at the lowest free index when it is not above highest: 0; 931 (and
// nothing stored) when it is; 102 when the array had to grow and could not.
int mgrPutEntry(Objmgr_o* table, void* entry, int highest);
// The entries before the lowest free index move up by one; the entry goes to
// index 0.
void mgrPutEntryatTop(Objmgr_o* table, void* entry);

struct ThrdmgrPriv;

// The manager. Callers always go through the operation pointers, passing the
// manager first.
struct Thread_o {
  int (*BeginNamedThread)(Thread_o* mgr, thrdStartFunc_t routine, void* argument,
                          pthread_attr_t* attributes, const char* name, unsigned int stackSize);
  int (*AnyChildren)(Thread_o* mgr);
  void (*FinishThread)(Thread_o* mgr, int result);
  int (*setTSD)(Thread_o* mgr, void* value, int keyIndex);
  void* (*returnTSD)(Thread_o* mgr, int keyIndex);
  void* (*TSDgivenIndex)(Thread_o* mgr, int keyIndex, int slot);
  int (*matchString)(Thread_o* mgr, int keyIndex, const char* text);
  void (*removeTSDdata)(Thread_o* mgr, int keyIndex);
  const char* (*returnThreadName)(Thread_o* mgr);
  int (*getTable_id)(Thread_o* mgr);
  int (*returnResult)(Thread_o* mgr);
  void (*setResult)(Thread_o* mgr, int result);
  int (*WaitforShutdown)(Thread_o* mgr);
  void (*ExitAllThreads)(Thread_o* mgr);
  void (*RegisterCleanUp)(Thread_o* mgr, thrdCleanUp_t function, void* argument);

  psSignalSets* signalBlock;  // filled by psSetupSignals, freed with the manager
  ThrdmgrPriv* priv;          // follows the manager in the same allocation
};

// The manager, or null. Writes the clean-ups of key indexes 0-2 into the
// caller's table of kTsdCleanUpEntries entries (null: none of its own), then
// creates the keys, the main thread's descriptor ("main") and the signal set-up.
Thread_o* new_ThreadMgrObject(tsdCleanUp_t* cleanUpTable);
// Frees the cached descriptors, the table, the mutexes, the signal block and
// the manager. Null does nothing.
void delete_ThreadMgrObject(Thread_o* mgr);

// 0; -1 when 60 threads are live or a descriptor cannot be had; else the
// platform's creation error. The routine's result is the thread's result. The
// first 32 characters of the name are kept.
int thrd_BeginNamedThread(Thread_o* mgr, thrdStartFunc_t routine, void* argument,
                          pthread_attr_t* attributes, const char* name, unsigned int stackSize);
// 1 when a live descriptor names the caller as its parent.
int thrd_AnyChildren(Thread_o* mgr);
// Ends the calling thread; returns only when the caller has no descriptor.
void thrd_FinishThread(Thread_o* mgr, int result);
// The caller's thread data under a key index 0-13 (pkTSD_setspecific's
// result; -1 for an index outside 0-13).
int thrd_setTSD(Thread_o* mgr, void* value, int keyIndex);
// With inheritance from the parent threads; null for an index outside 0-13.
void* thrd_returnTSD(Thread_o* mgr, int keyIndex);
void* thrd_TSDgivenIndex(Thread_o* mgr, int keyIndex, int slot);
// The first slot 0-59 whose value under the key is a string equal to text,
// 0 for none: a match in slot 0 cannot be told apart from no match.
int thrd_matchString(Thread_o* mgr, int keyIndex, const char* text);
// vltFree of the caller's value under the key, which is then cleared.
void thrd_removeTSDdata(Thread_o* mgr, int keyIndex);
// "unknown" for a thread without a descriptor.
const char* thrd_returnThreadName(Thread_o* mgr);
// -1 for a thread without a descriptor.
int thrd_getTable_id(Thread_o* mgr);
int thrd_returnResult(Thread_o* mgr);
void thrd_setResult(Thread_o* mgr, int result);
// Waits for a shutdown signal (psWaitShutdown).
int thrd_WaitforShutdown(Thread_o* mgr);
// Signals every other thread except the main thread, the caller and threads
// marked do-not-signal or running their clean-ups.
void thrdExitAllThreads(Thread_o* mgr);
// The function runs with its argument when the caller's descriptor is
// released.
void thrdRegisterCleanUp(Thread_o* mgr, thrdCleanUp_t function, void* argument);

// 0: the thread id of the descriptor's parent, or the null thread id.
int thrd_parentThreadId(Threaddesc* descriptor, psThread_t* parent);
// The key-0 clean-up: releases the descriptor.
void thrd_CleanUpDesc(void* descriptor);
// Signals every thread whose descriptor carries that name (the manager in
// slot 0 of the anchor).
void thrdKillAllThreadsByName(const char* name);

namespace core {

// Live threads counted by the manager (the main thread included).
int thrdLiveThreads(Thread_o* mgr);

}  // namespace core
