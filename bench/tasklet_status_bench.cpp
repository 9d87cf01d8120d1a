// The status sequence of one backed-up object through the backup status
// callback: start (64), two data-sent timer steps (67), sent (69) and
// committed (65), on 1 and 8 worker threads, each with its own tasklet of
// one task status whose message loop drains the queued messages meanwhile;
// against two baselines on the same threads:
// - BM_mutexCounters makes only the counter updates of that sequence, each
//   call under a std::mutex of its own thread (no message, no consumer);
// - BM_stdMessagePipeline does the whole work of the sequence with std::
//   parts: each call under the thread's std::mutex, the same counter and
//   mini-statistics updates, the start and sent records (the sent one with
//   std::string copies of the three names) built into a std::vector that a
//   consumer thread takes whole, waking it every 1,024 records and holding
//   the raiser at 4,096, as our tasklet lists do; the consumer applies each
//   record (last message id, activity flag, a call through the output's
//   handler table), collects the per-thread deltas once a pass and destroys
//   the records;
// - BM_plainRingPipeline is the floor of that work in plain C: the same
//   updates under each thread's pthread mutex, the two records (the names
//   copied once, their lengths known) written in place into a ring of the
//   thread's own that the consumer reads up to its head and frees with one
//   store a pass (see its section below).
// Figures: objects per second over all threads, and microseconds per object
// on one thread (the run's real time over the objects each thread sent).
// After the table each time is repeated as a ratio to each baseline (above 1
// means ours is slower).
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/ratio_reporter.h"
#include "common/files/file_spec.h"
#include "common/operations/status_block.h"
#include "common/operations/status_messages.h"
#include "common/operations/status_output.h"
#include "common/operations/status_records.h"
#include "common/operations/task_status.h"
#include "common/operations/tasklet_status.h"
#include "common/operations/txn_block.h"
#include "common/platform/threads.h"

namespace {

constexpr int kObjectsPerThread = 20000;
constexpr uint64_t kObjectSize = 65536;

// The one object every worker reports over and over.
struct ObjectRecords {
  ObjectRecords() {
    spec = fmNewFileSpec("/export/home", "/user/projects/backup", "/data.bin");
    item.action = 1;
    item.fileSpec = spec;
    item.attrib.size = kObjectSize;
    item.attrib.type = 1;
    item.bytesSent = kObjectSize / 2;
    item.bytesCompressed = kObjectSize;
    timer.timerKind = kTimerDataSent;
    timer.byteCount = kObjectSize / 2;
    timer.elapsed = 100.0;
    timer.forCurrentObject = 1;
  }
  ~ObjectRecords() { fmDeleteFileSpec(spec); }
  ObjectRecords(const ObjectRecords&) = delete;
  ObjectRecords& operator=(const ObjectRecords&) = delete;

  fileSpec_t* spec;
  TxnBlock item{};
  _TimerMsg timer{};
};

void reportPerObject(benchmark::State& state, double seconds, int threads) {
  state.SetItemsProcessed(state.iterations() * int64_t{kObjectsPerThread} * threads);
  state.counters["us_per_object"] =
      benchmark::Counter(seconds * 1e6 / (static_cast<double>(state.iterations()) * kObjectsPerThread));
}

void BM_taskletStatusSequence(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  double seconds = 0;
  for (auto _ : state) {
    DccTaskStatus ts(nullptr, 1);
    if (ts.ccInitTaskStatus(kCliFuncBackup, nullptr, nullptr) != 0) {
      state.SkipWithError("ccInitTaskStatus failed");
      return;
    }
    DccBStatusOutput out;  // takes every message and shows nothing
    ts.ccSetOutputObject(&out, 1, 0, 0);
    std::vector<DccTaskletStatus*> tasklets;
    for (int t = 0; t < threads; ++t) {
      DccTaskletStatus* tasklet = ts.ccAddTasklet(nullptr, 1);
      if (tasklet == nullptr) {
        state.SkipWithError("ccAddTasklet failed");
        return;
      }
      tasklets.push_back(tasklet);
    }
    std::atomic<int> done{0};
    std::thread loop([&] { ts.ccMsgLoop(&done, 1); });
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (DccTaskletStatus* tasklet : tasklets) {
      workers.emplace_back([tasklet] {
        ObjectRecords records;
        TxnBlock* timer = reinterpret_cast<TxnBlock*>(&records.timer);
        for (int i = 0; i < kObjectsPerThread; ++i) {
          DccTaskletStatus::ccBackStatusCallbackInterface(64, &records.item, tasklet);
          DccTaskletStatus::ccBackStatusCallbackInterface(67, timer, tasklet);
          DccTaskletStatus::ccBackStatusCallbackInterface(67, timer, tasklet);
          DccTaskletStatus::ccBackStatusCallbackInterface(69, &records.item, tasklet);
          DccTaskletStatus::ccBackStatusCallbackInterface(65, &records.item, tasklet);
        }
      });
    }
    for (auto& w : workers) w.join();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done.store(1);
    pkPostCb(ts.ccGetWakeupCondition());
    loop.join();
  }
  reportPerObject(state, seconds, threads);
}
BENCHMARK(BM_taskletStatusSequence)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// The counters the sequence moves, one set per thread.
struct SequenceCounters {
  uint64_t curObjectBytes = 0;
  uint16_t retryCount = 0;
  uint64_t bytesTransferred = 0;
  double transferTime = 0;
  uint32_t objectsCompleted = 0;
  uint64_t bytesBeforeCompression = 0;
  uint64_t bytesAfterCompression = 0;
  uint64_t bytesBeforeSubfile = 0;
};

struct PlainCounters : SequenceCounters {
  std::mutex mutex;
};

void BM_mutexCounters(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  double seconds = 0;
  for (auto _ : state) {
    std::vector<PlainCounters> counters(static_cast<size_t>(threads));
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (PlainCounters& c : counters) {
      workers.emplace_back([&c] {
        ObjectRecords records;
        const TxnBlock& item = records.item;
        for (int i = 0; i < kObjectsPerThread; ++i) {
          {
            std::lock_guard<std::mutex> hold(c.mutex);
            c.curObjectBytes = 0;
            c.retryCount = static_cast<uint16_t>(item.retries + item.changeRetries);
          }
          for (int step = 0; step < 2; ++step) {
            std::lock_guard<std::mutex> hold(c.mutex);
            c.bytesTransferred += records.timer.byteCount;
            c.transferTime += records.timer.elapsed;
            c.curObjectBytes += records.timer.byteCount;
          }
          { std::lock_guard<std::mutex> hold(c.mutex); }  // sent: no counter
          {
            std::lock_guard<std::mutex> hold(c.mutex);
            ++c.objectsCompleted;
            c.bytesBeforeCompression += item.bytesCompressed;
            c.bytesAfterCompression += item.bytesSent;
            c.bytesBeforeSubfile += item.bytesCompressed;
          }
        }
        benchmark::DoNotOptimize(c.objectsCompleted);
      });
    }
    for (auto& w : workers) w.join();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  reportPerObject(state, seconds, threads);
}
BENCHMARK(BM_mutexCounters)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- The same work with std:: parts -------------------------------------------

constexpr size_t kRecordWakeBatch = 1024;
constexpr size_t kRecordsMax = 4 * kRecordWakeBatch;

// One status record as a worker hands it over: the fields of the start and
// sent messages, the names as std::string copies.
struct StatusRecord {
  uint16_t id = 0;
  uint16_t statusKind = 0;
  int32_t rc = 0;
  uint16_t retryNum = 0;
  int32_t objKind = 0;
  uint16_t attrType = 0;
  uint64_t objSize = 0;
  int32_t kindBits4 = 0;
  int32_t kindBits2 = 0;
  uint16_t reportKind = 0;
  std::string fs, hl, ll;
};

struct MiniRecord {
  uint64_t objectSize = 0;
  char fsName[1025] = {};
  char hlName[1025] = {};
  char llName[256] = {};
  int32_t percentDone = 0;
  int32_t largeObject = 0;
  uint8_t lastStatusCode = 0;
};

template <size_t N>
void copyText(char (&field)[N], const char* text) {
  size_t length = strnlen(text, N - 1);
  memcpy(field, text, length);
  field[length] = '\0';
}

// One worker's counters, records and mini statistics, under its mutex.
struct StdWorker : SequenceCounters {
  std::mutex mutex;
  std::condition_variable room;
  bool roomWanted = false;
  std::vector<StatusRecord> records;
  MiniRecord mini;
  uint16_t statusKind = 1;
  uint64_t lanFree[4] = {};
  uint64_t bytesAssigned = 0;
};

struct StdTotals : SequenceCounters {
  uint64_t lanFree[4] = {};
  uint8_t lastMsgId = 0;
  int32_t activitySeen = 0;
  uint64_t seen[3] = {};
};

// The consumer's handler table, as the output object has one.
using RecordHandler = void (*)(StdTotals*, const StatusRecord&);
void seenStart(StdTotals* t, const StatusRecord&) { ++t->seen[1]; }
void seenSent(StdTotals* t, const StatusRecord&) { ++t->seen[2]; }
RecordHandler recordHandlers[3] = {nullptr, seenStart, seenSent};

struct StdPipeline {
  std::mutex wakeMutex;
  std::condition_variable wake;
  bool posted = false;
  bool done = false;
  std::vector<StdWorker>* workers = nullptr;
  StdTotals totals;

  void post() {
    std::lock_guard<std::mutex> hold(wakeMutex);
    posted = true;
    wake.notify_one();
  }

  // Hands one record to the consumer; the caller holds the worker's mutex.
  void hand(StdWorker& w, std::unique_lock<std::mutex>& held, StatusRecord&& record) {
    while (w.records.size() >= kRecordsMax) {
      w.roomWanted = true;
      post();
      w.room.wait_for(held, std::chrono::seconds(1));
    }
    w.records.push_back(std::move(record));
    if (w.records.size() % kRecordWakeBatch == 0) post();
  }

  void pass(std::vector<std::vector<StatusRecord>>* spare) {
    std::vector<std::vector<StatusRecord>> taken;
    for (StdWorker& w : *workers) {
      std::lock_guard<std::mutex> hold(w.mutex);
      totals.bytesTransferred += std::exchange(w.bytesTransferred, 0);
      totals.transferTime += std::exchange(w.transferTime, 0.0);
      totals.objectsCompleted += std::exchange(w.objectsCompleted, 0);
      totals.bytesBeforeCompression += std::exchange(w.bytesBeforeCompression, 0);
      totals.bytesAfterCompression += std::exchange(w.bytesAfterCompression, 0);
      totals.bytesBeforeSubfile += std::exchange(w.bytesBeforeSubfile, 0);
      for (int i = 0; i < 4; ++i) totals.lanFree[i] += std::exchange(w.lanFree[i], 0);
      if (w.records.empty()) continue;
      taken.emplace_back();
      if (!spare->empty()) {
        taken.back().swap(spare->back());
        spare->pop_back();
      }
      taken.back().swap(w.records);
      if (w.roomWanted) {
        w.roomWanted = false;
        w.room.notify_one();
      }
    }
    for (std::vector<StatusRecord>& list : taken) {
      for (const StatusRecord& r : list) {
        totals.lastMsgId = static_cast<uint8_t>(r.id);
        if (r.id == 2 && (r.statusKind == 14 || r.statusKind == 37)) totals.activitySeen = 1;
        recordHandlers[r.id](&totals, r);
      }
      list.clear();
      spare->push_back(std::move(list));
    }
  }

  void consume() {
    std::vector<std::vector<StatusRecord>> spare;
    for (;;) {
      bool finished;
      {
        std::unique_lock<std::mutex> hold(wakeMutex);
        if (!posted && !done) wake.wait_for(hold, std::chrono::seconds(1));
        posted = false;
        finished = done;
      }
      pass(&spare);
      if (finished) break;
    }
  }
};

void BM_stdMessagePipeline(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  double seconds = 0;
  for (auto _ : state) {
    std::vector<StdWorker> workers(static_cast<size_t>(threads));
    StdPipeline pipeline;
    pipeline.workers = &workers;
    std::thread consumer([&] { pipeline.consume(); });
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> running;
    for (StdWorker& w : workers) {
      running.emplace_back([&w, &pipeline] {
        ObjectRecords records;
        const TxnBlock& item = records.item;
        const fileSpec_t* spec = item.fileSpec;
        for (int i = 0; i < kObjectsPerThread; ++i) {
          {  // start
            std::unique_lock<std::mutex> hold(w.mutex);
            w.mini.lastStatusCode = 64;
            copyText(w.mini.fsName, spec->fs);
            copyText(w.mini.hlName, spec->hl);
            copyText(w.mini.llName, spec->ll);
            w.mini.objectSize = item.attrib.size;
            w.mini.percentDone = 0;
            w.mini.largeObject = item.attrib.size >= 32767 ? 1 : 0;
            w.curObjectBytes = 0;
            w.retryCount = static_cast<uint16_t>(item.retries + item.changeRetries);
            StatusRecord r;
            r.id = 1;
            r.statusKind = w.statusKind;
            pipeline.hand(w, hold, std::move(r));
          }
          for (int step = 0; step < 2; ++step) {  // two data-sent timer steps
            std::lock_guard<std::mutex> hold(w.mutex);
            w.mini.lastStatusCode = 67;
            w.bytesTransferred += records.timer.byteCount;
            w.transferTime += records.timer.elapsed;
            if (w.mini.largeObject == 1) {
              w.curObjectBytes += records.timer.byteCount;
              uint64_t percent = w.curObjectBytes * 100 / w.mini.objectSize;
              w.mini.percentDone = percent > 100 ? 99 : static_cast<int32_t>(percent);
            }
          }
          {  // sent
            std::unique_lock<std::mutex> hold(w.mutex);
            w.mini.lastStatusCode = 69;
            StatusRecord r;
            r.id = 2;
            r.statusKind = w.statusKind;
            r.retryNum = w.retryCount;
            r.objKind = item.action;
            r.attrType = item.attrib.type;
            r.objSize = item.attrib.size;
            r.kindBits4 = (item.attrib.type & 7) == 4 ? 1 : 0;
            r.kindBits2 = (item.attrib.type & 7) == 2 ? 1 : 0;
            r.rc = item.rc;
            r.reportKind = 69;
            r.fs = spec->fs;
            r.hl = spec->hl;
            r.ll = spec->ll;
            pipeline.hand(w, hold, std::move(r));
          }
          {  // committed
            std::lock_guard<std::mutex> hold(w.mutex);
            w.mini.lastStatusCode = 65;
            ++w.objectsCompleted;
            w.bytesBeforeCompression += item.bytesCompressed;
            w.bytesAfterCompression += item.bytesSent;
            for (int s = 0; s < 4; ++s) w.lanFree[s] += item.serverStats[s];
            w.bytesBeforeSubfile += item.bytesCompressed;
          }
        }
      });
    }
    for (auto& t : running) t.join();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    {
      std::lock_guard<std::mutex> hold(pipeline.wakeMutex);
      pipeline.done = true;
      pipeline.wake.notify_one();
    }
    consumer.join();
    benchmark::DoNotOptimize(pipeline.totals.seen[2]);
  }
  reportPerObject(state, seconds, threads);
}
BENCHMARK(BM_stdMessagePipeline)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- The same work, plain C: the floor -------------------------------------
//
// The tightest form of the work of BM_stdMessagePipeline: each worker's
// counter and mini-statistics updates under its pthread mutex, the start and
// sent records (the names copied once, their lengths known) written in place
// into a single-producer ring of the worker's, published by one release
// store; the consumer wakes every 1,024 records (or when a raiser waits for
// room), reads each worker's ring up to its head, applies each record (last
// message id, activity flag, a call through a handler table), frees the
// room with one store a pass, and collects the deltas once a pass.

// A power of two. Each run's ring is new, so its lines are first written by
// its worker (the kernel clears its pages there); smaller rings, or one
// cleared first on another thread, measured slower: the worker then writes
// lines that another processor's cache holds.
constexpr size_t kRingBytes = 1024 * 1024;
constexpr size_t kRingAlign = 16;

struct RingRecord {
  uint16_t id;
  uint16_t bytes;  // the record and its names, rounded up to kRingAlign; id 0 pads to the ring's end
  uint16_t statusKind;
  uint16_t retryNum;
  int32_t rc;
  int32_t objKind;
  uint16_t attrType;
  uint16_t reportKind;
  int32_t kindBits4;
  int32_t kindBits2;
  uint16_t nameLength[3];
  uint64_t objSize;
  // The names follow, each with its NUL.
};

struct PlainTotals {
  SequenceCounters counters;
  uint64_t lanFree[4];
  uint8_t lastMsgId;
  int32_t activitySeen;
  uint64_t seen[3];
};

typedef void (*PlainHandler)(PlainTotals*, const RingRecord*);
void plainSeenStart(PlainTotals* t, const RingRecord*) { ++t->seen[1]; }
void plainSeenSent(PlainTotals* t, const RingRecord*) { ++t->seen[2]; }
PlainHandler plainHandlers[3] = {nullptr, plainSeenStart, plainSeenSent};

struct PlainWake {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  int posted = 0;
  int done = 0;
};

void plainPost(PlainWake* wake) {
  pthread_mutex_lock(&wake->mutex);
  wake->posted = 1;
  pthread_cond_signal(&wake->cond);
  pthread_mutex_unlock(&wake->mutex);
}

struct alignas(64) PlainWorker {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t room = PTHREAD_COND_INITIALIZER;
  SequenceCounters counters;
  uint64_t lanFree[4] = {};
  MiniRecord mini;
  uint16_t statusKind = 1;
  int roomWanted = 0;  // under mutex
  uint64_t records = 0;
  uint64_t cachedTail = 0;
  unsigned char* ring = nullptr;
  alignas(64) std::atomic<uint64_t> head{0};  // written by the worker
  alignas(64) std::atomic<uint64_t> tail{0};  // written by the consumer
};

// Room for a record of bytes in the worker's ring, padding to the ring's
// end first when it would not fit there; the caller holds the mutex.
RingRecord* plainReserve(PlainWorker* w, PlainWake* wake, size_t bytes) {
  uint64_t at = w->head.load(std::memory_order_relaxed);
  const size_t toEnd = kRingBytes - (at & (kRingBytes - 1));
  const size_t pad = toEnd < bytes ? toEnd : 0;
  while (at + pad + bytes - w->cachedTail > kRingBytes) {
    w->cachedTail = w->tail.load(std::memory_order_acquire);
    if (at + pad + bytes - w->cachedTail <= kRingBytes) break;
    w->roomWanted = 1;
    plainPost(wake);
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 1;
    pthread_cond_timedwait(&w->room, &w->mutex, &until);
  }
  if (pad != 0) {
    RingRecord* filler = reinterpret_cast<RingRecord*>(w->ring + (at & (kRingBytes - 1)));
    filler->id = 0;
    filler->bytes = static_cast<uint16_t>(pad);
    at += pad;
    w->head.store(at, std::memory_order_release);
  }
  return reinterpret_cast<RingRecord*>(w->ring + (at & (kRingBytes - 1)));
}

void plainPublish(PlainWorker* w, PlainWake* wake, const RingRecord* r) {
  w->head.store(w->head.load(std::memory_order_relaxed) + r->bytes, std::memory_order_release);
  if (++w->records % kRecordWakeBatch == 0) plainPost(wake);
}

void plainPass(PlainWorker* workers, int count, PlainTotals* totals) {
  for (int i = 0; i < count; ++i) {
    PlainWorker* w = &workers[i];
    pthread_mutex_lock(&w->mutex);
    SequenceCounters* c = &w->counters;
    totals->counters.bytesTransferred += c->bytesTransferred;
    totals->counters.transferTime += c->transferTime;
    totals->counters.objectsCompleted += c->objectsCompleted;
    totals->counters.bytesBeforeCompression += c->bytesBeforeCompression;
    totals->counters.bytesAfterCompression += c->bytesAfterCompression;
    totals->counters.bytesBeforeSubfile += c->bytesBeforeSubfile;
    c->bytesTransferred = 0;
    c->transferTime = 0;
    c->objectsCompleted = 0;
    c->bytesBeforeCompression = 0;
    c->bytesAfterCompression = 0;
    c->bytesBeforeSubfile = 0;
    for (int s = 0; s < 4; ++s) {
      totals->lanFree[s] += w->lanFree[s];
      w->lanFree[s] = 0;
    }
    pthread_mutex_unlock(&w->mutex);

    uint64_t at = w->tail.load(std::memory_order_relaxed);
    const uint64_t end = w->head.load(std::memory_order_acquire);
    while (at != end) {
      const RingRecord* r = reinterpret_cast<const RingRecord*>(w->ring + (at & (kRingBytes - 1)));
      if (r->id != 0) {
        totals->lastMsgId = static_cast<uint8_t>(r->id);
        if (r->id == 2 && (r->statusKind == 14 || r->statusKind == 37)) totals->activitySeen = 1;
        plainHandlers[r->id](totals, r);
      }
      at += r->bytes;
    }
    w->tail.store(at, std::memory_order_release);
    pthread_mutex_lock(&w->mutex);
    if (w->roomWanted) {
      w->roomWanted = 0;
      pthread_cond_signal(&w->room);
    }
    pthread_mutex_unlock(&w->mutex);
  }
}

void plainConsume(PlainWorker* workers, int count, PlainWake* wake, PlainTotals* totals) {
  for (;;) {
    pthread_mutex_lock(&wake->mutex);
    if (!wake->posted && !wake->done) {
      struct timespec until;
      clock_gettime(CLOCK_REALTIME, &until);
      until.tv_sec += 1;
      pthread_cond_timedwait(&wake->cond, &wake->mutex, &until);
    }
    wake->posted = 0;
    const int finished = wake->done;
    pthread_mutex_unlock(&wake->mutex);
    plainPass(workers, count, totals);
    if (finished) break;
  }
}

size_t plainRounded(size_t bytes) { return (bytes + kRingAlign - 1) & ~(kRingAlign - 1); }

void plainWorkerRun(PlainWorker* w, PlainWake* wake) {
  ObjectRecords records;
  const TxnBlock& item = records.item;
  const fileSpec_t* spec = item.fileSpec;
  for (int i = 0; i < kObjectsPerThread; ++i) {
    pthread_mutex_lock(&w->mutex);  // start
    w->mini.lastStatusCode = 64;
    copyText(w->mini.fsName, spec->fs);
    copyText(w->mini.hlName, spec->hl);
    copyText(w->mini.llName, spec->ll);
    w->mini.objectSize = item.attrib.size;
    w->mini.percentDone = 0;
    w->mini.largeObject = item.attrib.size >= 32767 ? 1 : 0;
    w->counters.curObjectBytes = 0;
    w->counters.retryCount = static_cast<uint16_t>(item.retries + item.changeRetries);
    RingRecord* r = plainReserve(w, wake, sizeof(RingRecord));
    memset(r, 0, sizeof *r);
    r->id = 1;
    r->bytes = static_cast<uint16_t>(sizeof(RingRecord));
    r->statusKind = w->statusKind;
    plainPublish(w, wake, r);
    pthread_mutex_unlock(&w->mutex);

    for (int step = 0; step < 2; ++step) {  // two data-sent timer steps
      pthread_mutex_lock(&w->mutex);
      w->mini.lastStatusCode = 67;
      w->counters.bytesTransferred += records.timer.byteCount;
      w->counters.transferTime += records.timer.elapsed;
      if (w->mini.largeObject == 1) {
        w->counters.curObjectBytes += records.timer.byteCount;
        uint64_t percent = w->counters.curObjectBytes * 100 / w->mini.objectSize;
        w->mini.percentDone = percent > 100 ? 99 : static_cast<int32_t>(percent);
      }
      pthread_mutex_unlock(&w->mutex);
    }

    pthread_mutex_lock(&w->mutex);  // sent
    w->mini.lastStatusCode = 69;
    const char* names[3] = {spec->fs, spec->hl, spec->ll};
    size_t lengths[3];
    size_t bytes = sizeof(RingRecord);
    for (int n = 0; n < 3; ++n) {
      lengths[n] = strlen(names[n]);
      bytes += lengths[n] + 1;
    }
    bytes = plainRounded(bytes);
    r = plainReserve(w, wake, bytes);
    r->id = 2;
    r->bytes = static_cast<uint16_t>(bytes);
    r->statusKind = w->statusKind;
    r->retryNum = w->counters.retryCount;
    r->objKind = item.action;
    r->attrType = item.attrib.type;
    r->objSize = item.attrib.size;
    r->kindBits4 = (item.attrib.type & 7) == 4 ? 1 : 0;
    r->kindBits2 = (item.attrib.type & 7) == 2 ? 1 : 0;
    r->rc = item.rc;
    r->reportKind = 69;
    char* text = reinterpret_cast<char*>(r + 1);
    for (int n = 0; n < 3; ++n) {
      r->nameLength[n] = static_cast<uint16_t>(lengths[n]);
      memcpy(text, names[n], lengths[n] + 1);
      text += lengths[n] + 1;
    }
    plainPublish(w, wake, r);
    pthread_mutex_unlock(&w->mutex);

    pthread_mutex_lock(&w->mutex);  // committed
    w->mini.lastStatusCode = 65;
    ++w->counters.objectsCompleted;
    w->counters.bytesBeforeCompression += item.bytesCompressed;
    w->counters.bytesAfterCompression += item.bytesSent;
    for (int s = 0; s < 4; ++s) w->lanFree[s] += item.serverStats[s];
    w->counters.bytesBeforeSubfile += item.bytesCompressed;
    pthread_mutex_unlock(&w->mutex);
  }
}

void BM_plainRingPipeline(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  double seconds = 0;
  for (auto _ : state) {
    std::vector<PlainWorker> workers(static_cast<size_t>(threads));
    for (PlainWorker& w : workers)
      w.ring = static_cast<unsigned char*>(aligned_alloc(64, kRingBytes));
    PlainWake wake;
    PlainTotals totals{};
    std::thread consumer([&] { plainConsume(workers.data(), threads, &wake, &totals); });
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> running;
    for (PlainWorker& w : workers) running.emplace_back([&w, &wake] { plainWorkerRun(&w, &wake); });
    for (auto& t : running) t.join();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    pthread_mutex_lock(&wake.mutex);
    wake.done = 1;
    pthread_cond_signal(&wake.cond);
    pthread_mutex_unlock(&wake.mutex);
    consumer.join();
    benchmark::DoNotOptimize(totals.seen[2]);
    for (PlainWorker& w : workers) free(w.ring);
  }
  reportPerObject(state, seconds, threads);
}
BENCHMARK(BM_plainRingPipeline)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

void printRatios(const std::map<std::string, double>& times) {
  printf("\nRatios (ours / baseline, real time):\n");
  bench::printPairRatios(times, "BM_taskletStatusSequence", "BM_mutexCounters");
  bench::printPairRatios(times, "BM_taskletStatusSequence", "BM_stdMessagePipeline");
  bench::printPairRatios(times, "BM_taskletStatusSequence", "BM_plainRingPipeline");
  bench::printPairRatios(times, "BM_plainRingPipeline", "BM_mutexCounters");
}

}  // namespace

int main(int argc, char** argv) {
  psSetThreadMode(1);  // the mutex wrappers lock only in multi-threaded mode
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printRatios(reporter.times);
  return 0;
}
