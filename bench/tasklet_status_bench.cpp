// The status sequence of one backed-up object through the backup status
// callback: start (64), two data-sent timer steps (67), sent (69) and
// committed (65), on 1 and 8 worker threads, each with its own tasklet of
// one task status whose message loop drains the queued messages meanwhile;
// against the same threads making only the counter updates of that sequence,
// each call under a std::mutex of its own thread. Figures: objects per
// second over all threads, and microseconds per object on one thread (the
// run's real time over the objects each thread sent). After the table each
// time is repeated as a ratio to its baseline (above 1 means ours is slower).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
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
struct PlainCounters {
  std::mutex mutex;
  uint64_t curObjectBytes = 0;
  uint16_t retryCount = 0;
  uint64_t bytesTransferred = 0;
  double transferTime = 0;
  uint32_t objectsCompleted = 0;
  uint64_t bytesBeforeCompression = 0;
  uint64_t bytesAfterCompression = 0;
  uint64_t bytesBeforeSubfile = 0;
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

void printRatios(const std::map<std::string, double>& times) {
  printf("\nRatios (ours / baseline, real time):\n");
  bench::printPairRatios(times, "BM_taskletStatusSequence", "BM_mutexCounters");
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
