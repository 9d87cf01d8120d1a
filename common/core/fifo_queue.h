// The queue between threads: producers put untyped pointers in, consumers take
// them out in order. A producer waits while the queue holds more than its
// maximum (100000 at creation), a consumer while it is empty. The item
// 0xDEADBEEF (kDeathToken) tells a consumer to end; fifoQinsertB4DT puts an
// item that must still be handled ahead of a queued token.
//
// Producers serialise on the producer bundle's mutex, consumers on the
// consumer bundle's mutex (held from fifoQgetNextWait to fifoQgetNext or
// fifoQgetNextUnlock); the ring has its own mutex inside both. The queue keeps
// a signed wait-time balance in milliseconds: consumer waits raise it,
// producer waits lower it, so its sign tells the performance monitor which
// side is the bottleneck.
//
// Every operation is reached through the queue's function table; the table
// points at the free functions of the same names.
#pragma once

#include <cstdint>
#include <sys/time.h>

#include "common/core/circular_queue.h"
#include "common/core/mutex_wrappers.h"

struct fifoPriv;
struct fifoObject;

typedef int (*fifoQreturnWaitTime_t)(fifoObject* q);
typedef void (*fifoQchangeWaitTime_t)(fifoObject* q, int32_t deltaMs);
typedef int32_t (*fifoQreturnMaxQSize_t)(fifoObject* q);
typedef void (*fifoQchangeMaxQSize_t)(fifoObject* q, int32_t delta);
typedef int (*fifoQinsert_t)(fifoObject* q, void* item);
typedef int (*fifoQinsertB4DT_t)(fifoObject* q, void* item);
typedef int (*fifoQpush_t)(fifoObject* q, void* item, int lock);
typedef int (*fifoQget_t)(fifoObject* q, void** item);
typedef int (*fifoQgetNextWait_t)(fifoObject* q, int flag);
typedef int (*fifoQgetNextUnlock_t)(fifoObject* q);
typedef int (*fifoQgetNext_t)(fifoObject* q, void** item);
typedef int (*fifoQFlushing_t)(fifoObject* q, void** item);
typedef void* (*fifoQreturnIndex0_t)(fifoObject* q);
typedef void (*fifoQdump_t)(fifoObject* q);
typedef uint32_t (*fifoQreturnNumEntries_t)(fifoObject* q);
typedef int (*fifoQpost_t)(fifoObject* q);

struct fifoObject {
  fifoQreturnWaitTime_t fifoQreturnWaitTime;
  fifoQchangeWaitTime_t fifoQchangeWaitTime;
  fifoQreturnMaxQSize_t fifoQreturnMaxQSize;
  fifoQchangeMaxQSize_t fifoQchangeMaxQSize;
  fifoQinsert_t fifoQinsert;
  fifoQinsertB4DT_t fifoQinsertB4DT;
  fifoQpush_t fifoQpush;
  fifoQget_t fifoQget;
  fifoQgetNextWait_t fifoQgetNextWait;
  fifoQgetNextWait_t fifoQgetNextWaitNoTS;
  fifoQgetNextUnlock_t fifoQgetNextUnlock;
  fifoQgetNext_t fifoQgetNext;
  fifoQFlushing_t fifoQFlushing;
  fifoQreturnIndex0_t fifoQreturnIndex0;
  fifoQdump_t fifoQdump;
  fifoQreturnNumEntries_t fifoQreturnNumEntries;
  fifoQpost_t fifoQpostProducer;
  fifoQpost_t fifoQpostConsumer;
  fifoPriv* priv;  // follows the table in the same allocation
};

// A queue with a ring of 1000 slots and the maximum 100000, or null (what was
// made is destroyed again).
fifoObject* newfifoObject(void);
// Items still queued are not freed. Null does nothing.
void deletefifoObject(fifoObject* q);

int fifoQreturnWaitTime(fifoObject* q);
// Adds the delta to the balance under the queue's own mutex; the balance
// stops at the limits of 32 bits instead of wrapping.
void fifoQchangeWaitTime(fifoObject* q, int32_t deltaMs);
int32_t fifoQreturnMaxQSize(fifoObject* q);
void fifoQchangeMaxQSize(fifoObject* q, int32_t delta);
// Appends, waiting without a time limit while the queue holds more than the
// maximum; 0 or an error of the bundles or the ring (never 931).
int fifoQinsert(fifoObject* q, void* item);
// Ahead of the first queued death token, or at the end; no limit applies.
int fifoQinsertB4DT(fifoObject* q, void* item);
// At the front, taken next; under the producer mutex when lock is nonzero.
int fifoQpush(fifoObject* q, void* item, int lock);
// Waits for and takes the next non-null item.
int fifoQget(fifoObject* q, void** item);
// Wait until an item is available and return 0 with the consumer mutex held
// (an error leaves it released). With flag nonzero a fifoQpostConsumer
// wake-up returns even when the queue is still empty. The first adds the time
// waited to the balance.
int fifoQgetNextWait(fifoObject* q, int flag);
int fifoQgetNextWaitNoTS(fifoObject* q, int flag);
// Releases the consumer mutex without taking an item.
int fifoQgetNextUnlock(fifoObject* q);
// After a successful fifoQgetNextWait: takes the front item (null when empty)
// and releases the consumer mutex.
int fifoQgetNext(fifoObject* q, void** item);
// Takes the front item without the producer or consumer mutex and without
// waiting (null when empty): for draining a queue no other thread uses.
int fifoQFlushing(fifoObject* q, void** item);
// The front item without removing it, or null.
void* fifoQreturnIndex0(fifoObject* q);
void fifoQdump(fifoObject* q);
uint32_t fifoQreturnNumEntries(fifoObject* q);
// Wake a waiting producer or consumer without changing the queue.
int fifoQpostProducer(fifoObject* q);
int fifoQpostConsumer(fifoObject* q);

namespace core {

// A consumer's wait of at most the milliseconds on the queue's consumer
// bundle, whose mutex it holds: 0 when posted, 964 on time-out.
typedef int (*fifoTimedWait_t)(conditionBundle* cb, int milliseconds);

// Waits until the queue holds an entry or a consumer is woken
// (fifoQpostConsumer), at most the milliseconds; takes nothing. 0 then, 964
// on time-out, or an error of the bundle. The wait goes through timedWait.
int fifoQwaitTimed(fifoObject* q, int milliseconds, fifoTimedWait_t timedWait = pkTimedWaitCb);
// As fifoQget, waiting at most the milliseconds in all: 0 with the next
// non-null entry, 964 on time-out (the entry null), or an error. The time
// waited counts in the balance as fifoQgetNextWait counts it.
int fifoQgetTimed(fifoObject* q, void** item, int milliseconds);

// The whole milliseconds between two time-of-day readings, as the balance
// counts them: seconds x 1000 plus microseconds / 1000, truncated.
int32_t fifoWaitMilliseconds(const timeval& start, const timeval& end);

}  // namespace core
