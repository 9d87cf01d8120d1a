#include "common/core/fifo_queue.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <new>

#include "common/core/mutex_wrappers.h"
#include "common/core/timers.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/platform_constants.h"
#include "common/platform/threads.h"

struct fifoPriv {
  int32_t waitTime;     // milliseconds, under waitMutex
  psMutex_t waitMutex;
  bool waitMutexMade;
  std::atomic<int32_t> maxQSize;  // changed without a lock while the queue is in use
  conditionBundle producer;       // posted when room has been made
  conditionBundle consumer;       // posted when an item is available
  // Producers inside their wait for room. A consumer posts the producer
  // bundle only when there is one: the post takes the producer mutex, which
  // the producer holds for every insert, and most takes find no one waiting.
  std::atomic<int32_t> waitingProducers;
  bool producerMade;
  bool consumerMade;
  circQ ring;
};

namespace {

constexpr uint32_t kInitialSlots = 1000;
constexpr int32_t kInitialMaxQSize = 100000;
constexpr int kQueueFull = 931;

struct fifoAllocation {
  fifoObject table;
  fifoPriv priv;
};

// Trace texts show addresses with "%x": the low 32 bits of the address.
unsigned traceAddr(const void* p) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

void destroyParts(fifoAllocation* a) {
  fifoPriv& p = a->priv;
  if (p.waitMutexMade) psMutexDestroy(&p.waitMutex);
  if (p.producerMade) pkDeleteCb(&p.producer);
  if (p.consumerMade) pkDeleteCb(&p.consumer);
  a->~fifoAllocation();
  vltFree(a, __FILE__, __LINE__);
}

void fillTable(fifoObject* q) {
  q->fifoQreturnWaitTime = fifoQreturnWaitTime;
  q->fifoQchangeWaitTime = fifoQchangeWaitTime;
  q->fifoQreturnMaxQSize = fifoQreturnMaxQSize;
  q->fifoQchangeMaxQSize = fifoQchangeMaxQSize;
  q->fifoQinsert = fifoQinsert;
  q->fifoQinsertB4DT = fifoQinsertB4DT;
  q->fifoQpush = fifoQpush;
  q->fifoQget = fifoQget;
  q->fifoQgetNextWait = fifoQgetNextWait;
  q->fifoQgetNextWaitNoTS = fifoQgetNextWaitNoTS;
  q->fifoQgetNextUnlock = fifoQgetNextUnlock;
  q->fifoQgetNext = fifoQgetNext;
  q->fifoQFlushing = fifoQFlushing;
  q->fifoQreturnIndex0 = fifoQreturnIndex0;
  q->fifoQdump = fifoQdump;
  q->fifoQreturnNumEntries = fifoQreturnNumEntries;
  q->fifoQpostProducer = fifoQpostProducer;
  q->fifoQpostConsumer = fifoQpostConsumer;
}

// What circQInsert answers 931 for.
bool ringRefuses(fifoPriv* p) {
  return static_cast<int64_t>(p->ring.circQReturnCount()) > p->maxQSize.load();
}

// The producer waits for room: the insert is tried again after every wait.
int insertWaiting(fifoObject* q, void* item) {
  fifoPriv* p = q->priv;
  int rc = p->ring.circQInsert(item, p->maxQSize.load());
  while (rc == kQueueFull) {
    p->producer.posted = 0;
    if (TR_FIFO)
      trPrintf(__FILE__, __LINE__, "fifoQinsert(%x): Producer is waiting on consumer\n",
               traceAddr(q));
    if (TR_JBBFIFO)
      trPrintf(__FILE__, __LINE__, "fifoQinsert() Thread %d waiting on queue %X .\n",
               static_cast<int>(platform::traceThreadId()), traceAddr(q));
    timeval start{};
    GetTod(&start);
    // A consumer that took an item before it saw this producer waiting did
    // not post; the ring is looked at once more after the count is raised,
    // so that either the consumer posts or the room is seen here.
    p->waitingProducers.fetch_add(1);
    rc = ringRefuses(p) ? pkWaitCb(&p->producer) : 0;
    p->waitingProducers.fetch_sub(1);
    if (TR_FIFO)
      trPrintf(__FILE__, __LINE__, "fifoQinsert(%x): Producer is done waiting, rc is %d\n",
               traceAddr(q), rc);
    if (TR_JBBFIFO)
      trPrintf(__FILE__, __LINE__, "fifoQinsert() Thread %d returned from wait on queue %X .\n",
               static_cast<int>(platform::traceThreadId()), traceAddr(q));
    if (rc != 0) return rc;
    timeval end{};
    GetTod(&end);
    fifoQchangeWaitTime(q, -core::fifoWaitMilliseconds(start, end));
    rc = p->ring.circQInsert(item, p->maxQSize.load());
  }
  return rc;
}

}  // namespace

int core::fifoQwaitTimed(fifoObject* q, int milliseconds, fifoTimedWait_t timedWait) {
  fifoPriv* p = q->priv;
  conditionBundle& c = p->consumer;
  int rc = pkAcquireMutex(c.mutex);
  if (rc != 0) return rc;
  if (p->ring.circQReturnCount() == 0 && c.posted == 0)
    rc = timedWait(&c, milliseconds > 0 ? milliseconds : 0);
  // A wake-up without an entry is taken here; one for an entry stays until
  // the entry is taken.
  if (p->ring.circQReturnCount() == 0) c.posted = 0;
  pkReleaseMutex(c.mutex);
  return rc;
}

int core::fifoQgetTimed(fifoObject* q, void** item, int milliseconds) {
  using Clock = std::chrono::steady_clock;
  fifoPriv* p = q->priv;
  conditionBundle& c = p->consumer;
  *item = nullptr;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0);
  timeval start{};
  GetTod(&start);
  int rc = pkAcquireMutex(c.mutex);
  if (rc != 0) return rc;
  for (;;) {
    if (p->ring.circQReturnCount() != 0) {
      rc = p->ring.circQPop(item);
      if (p->ring.circQReturnCount() == 0) c.posted = 0;
      if (rc != 0 || *item != nullptr) break;
      continue;  // a null entry is skipped, as fifoQget does
    }
    c.posted = 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      rc = platform::kRcTimedOut;
      break;
    }
    rc = pkTimedWaitCb(&c, static_cast<int>(left));
    if (rc != 0 && rc != platform::kRcTimedOut) break;
  }
  pkReleaseMutex(c.mutex);
  if (rc != 0) return rc;
  timeval end{};
  GetTod(&end);
  int32_t waited = fifoWaitMilliseconds(start, end);
  if (waited != 0) fifoQchangeWaitTime(q, waited);
  return p->waitingProducers.load() > 0 ? pkPostCb(&p->producer) : 0;
}

int32_t core::fifoWaitMilliseconds(const timeval& start, const timeval& end) {
  int64_t ms = (static_cast<int64_t>(end.tv_sec) - start.tv_sec) * 1000 +
               (static_cast<int64_t>(end.tv_usec) - start.tv_usec) / 1000;
  if (ms > INT32_MAX) return INT32_MAX;
  if (ms < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(ms);
}

fifoObject* newfifoObject(void) {
  void* memory = vltMalloc(sizeof(fifoAllocation), __FILE__, __LINE__);
  if (memory == nullptr) return nullptr;
  auto* a = new (memory) fifoAllocation();
  fifoObject* q = &a->table;
  fillTable(q);
  q->priv = &a->priv;
  fifoPriv* p = q->priv;
  p->waitTime = 0;
  p->maxQSize = kInitialMaxQSize;
  p->waitingProducers = 0;
  p->waitMutexMade = psMutexInit(&p->waitMutex, nullptr, "fifoWaitTime") == 0;
  p->producerMade = p->waitMutexMade && pkInitCb(&p->producer, 0) == 0;
  p->consumerMade = p->producerMade && pkInitCb(&p->consumer, 0) == 0;
  if (!p->consumerMade || p->ring.circQInit(kInitialSlots) != 0) {
    destroyParts(a);
    return nullptr;
  }
  return q;
}

void deletefifoObject(fifoObject* q) {
  if (q == nullptr) return;
  destroyParts(reinterpret_cast<fifoAllocation*>(q));
}

int fifoQreturnWaitTime(fifoObject* q) {
  fifoPriv* p = q->priv;
  psMutexLock(&p->waitMutex, 0);
  int32_t value = p->waitTime;
  psMutexUnlock(&p->waitMutex);
  return value;
}

void fifoQchangeWaitTime(fifoObject* q, int32_t deltaMs) {
  fifoPriv* p = q->priv;
  psMutexLock(&p->waitMutex, 0);
  int64_t sum = static_cast<int64_t>(p->waitTime) + deltaMs;
  p->waitTime = sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : static_cast<int32_t>(sum);
  if (TR_FIFO)
    trPrintf(__FILE__, __LINE__, "fifoQchangeWaitTime(%x): wait time %d, change %d\n",
             traceAddr(q), p->waitTime, deltaMs);
  psMutexUnlock(&p->waitMutex);
}

int32_t fifoQreturnMaxQSize(fifoObject* q) { return q->priv->maxQSize.load(); }

void fifoQchangeMaxQSize(fifoObject* q, int32_t delta) {
  // Wraps like the 32-bit field it stands for, without signed overflow.
  std::atomic<int32_t>& max = q->priv->maxQSize;
  int32_t old = max.load();
  while (!max.compare_exchange_weak(
      old, static_cast<int32_t>(static_cast<uint32_t>(old) + static_cast<uint32_t>(delta)))) {
  }
}

int fifoQinsert(fifoObject* q, void* item) {
  fifoPriv* p = q->priv;
  if (pkAcquireMutex(p->producer.mutex) != 0) return 1;
  int rc = insertWaiting(q, item);
  pkReleaseMutex(p->producer.mutex);
  if (rc == 0) {
    if (TR_FIFO)
      trPrintf(__FILE__, __LINE__, "fifoQinsert(%x): Posting that next object available.\n",
               traceAddr(q));
    rc = pkPostCb(&p->consumer);
  }
  if (TR_FIFO)
    trPrintf(__FILE__, __LINE__, "fifoQinsert(%x): Queue insert of entry %x, return rc of %d\n",
             traceAddr(q), traceAddr(item), rc);
  return rc;
}

int fifoQinsertB4DT(fifoObject* q, void* item) {
  fifoPriv* p = q->priv;
  int rc = pkAcquireMutex(p->producer.mutex);
  if (rc != 0) return rc;
  rc = p->ring.circQInsertB4DT(item);
  pkReleaseMutex(p->producer.mutex);
  if (rc == 0) rc = pkPostCb(&p->consumer);
  return rc;
}

int fifoQpush(fifoObject* q, void* item, int lock) {
  fifoPriv* p = q->priv;
  if (lock) {
    int rc = pkAcquireMutex(p->producer.mutex);
    if (rc != 0) return rc;
  }
  int rc = p->ring.circQPush(item);
  if (lock) pkReleaseMutex(p->producer.mutex);
  if (rc == 0) rc = pkPostCb(&p->consumer);
  if (TR_FIFO)
    trPrintf(__FILE__, __LINE__, "fifoQpush(%x): Queue push of entry %x, return rc of %d\n",
             traceAddr(q), traceAddr(item), rc);
  return rc;
}

int fifoQget(fifoObject* q, void** item) {
  int rc = 0;
  do {
    *item = nullptr;
    rc = fifoQgetNextWait(q, 0);
    if (rc != 0) break;
    rc = fifoQgetNext(q, item);
  } while (rc == 0 && *item == nullptr);
  return rc;
}

int fifoQgetNextWait(fifoObject* q, int flag) {
  timeval start{};
  GetTod(&start);
  int rc = fifoQgetNextWaitNoTS(q, flag);
  if (rc == 0) {
    timeval end{};
    GetTod(&end);
    int32_t waited = core::fifoWaitMilliseconds(start, end);
    if (waited != 0) fifoQchangeWaitTime(q, waited);
  }
  return rc;
}

int fifoQgetNextWaitNoTS(fifoObject* q, int flag) {
  fifoPriv* p = q->priv;
  conditionBundle& c = p->consumer;
  int rc = pkAcquireMutex(c.mutex);
  if (rc != 0) {
    if (TR_FIFO)
      trPrintf(__FILE__, __LINE__, "fifoQgetNextWaitNoTS(%x): Error %d acquiring mutex.\n",
               traceAddr(q), rc);
    return rc;
  }
  // A wake-up left over with nothing queued (the monitor's posts) ends only
  // the wait of a caller that asked for wake-ups; the others wait on.
  if (c.posted && (flag != 0 || p->ring.circQReturnCount() != 0)) return 0;
  for (;;) {
    rc = pkWaitCb(&c);
    if (rc != 0) {
      pkReleaseMutex(c.mutex);
      return rc;
    }
    if (flag) return 0;
    // Any queued item counts, a null one too: fifoQget skips those, and a
    // consumer that waited behind one would never be woken for the items
    // after it.
    if (p->ring.circQReturnCount() != 0) return 0;
    c.posted = 0;
  }
}

int fifoQgetNextUnlock(fifoObject* q) { return pkReleaseMutex(q->priv->consumer.mutex); }

int fifoQgetNext(fifoObject* q, void** item) {
  fifoPriv* p = q->priv;
  int rc = p->ring.circQPop(item);
  if (rc != 0) {
    pkReleaseMutex(p->consumer.mutex);
    return rc;
  }
  if (p->ring.circQReturnCount() == 0) {
    p->consumer.posted = 0;
    if (TR_FIFO)
      trPrintf(__FILE__, __LINE__, "fifoQgetNext(%x): Giving entry %x, but next entry is NULL.\n",
               traceAddr(q), traceAddr(*item));
  }
  pkReleaseMutex(p->consumer.mutex);
  return p->waitingProducers.load() > 0 ? pkPostCb(&p->producer) : 0;
}

int fifoQFlushing(fifoObject* q, void** item) {
  int rc = q->priv->ring.circQPop(item);
  if (TR_FIFO)
    trPrintf(__FILE__, __LINE__, "fifoQFlushing(%x): Returning entry %x, rc %d\n", traceAddr(q),
             traceAddr(*item), rc);
  return rc;
}

void* fifoQreturnIndex0(fifoObject* q) {
  void* front = nullptr;
  q->priv->ring.circQReturnTop(&front);
  return front;
}

void fifoQdump(fifoObject* q) { q->priv->ring.circQDump(); }

uint32_t fifoQreturnNumEntries(fifoObject* q) { return q->priv->ring.circQReturnCount(); }

int fifoQpostProducer(fifoObject* q) { return pkPostCb(&q->priv->producer); }

int fifoQpostConsumer(fifoObject* q) { return pkPostCb(&q->priv->consumer); }
