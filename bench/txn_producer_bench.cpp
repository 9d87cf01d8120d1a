// The transaction producer's tlBackObj: objects per second batched into
// transactions of 256 items (the object limit) that a consumer thread takes
// off the real transaction queue and frees by destroying their pools;
// against the same objects copied (name and attributes) into std::vector
// batches of 256 that a consumer thread takes from a std::deque under a
// std::mutex and frees. Figures: items per second, and the ratio of the real
// times (above 1 means ours is slower).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio_reporter.h"
#include "common/comm/session.h"
#include "common/core/fifo_queue.h"
#include "common/core/memory_pool.h"
#include "common/files/attrib.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/operations/txn_block.h"
#include "common/operations/txn_producer.h"
#include "common/options/client_options.h"
#include "common/options/policy_object.h"
#include "common/platform/threads.h"

namespace {

constexpr int kObjects = 100000;
constexpr uint16_t kObjLimit = 256;

struct Objects {
  Objects() {
    cg.destination = const_cast<char*>("DISK");
    cg.copySerial = 1;
    mclass.backupCG = &cg;
    for (int i = 0; i < 1000; ++i) {
      std::string ll = "/file" + std::to_string(i) + ".dat";
      specs.emplace_back(fmNewFileSpec("/export/home", "/user/projects/backup", ll.c_str()));
    }
    attr.type = kAttrKindFile | kAttrPlaceOrdinary;
    attr.size = 4096;
    attr.boundClass = &mclass;
    attr.mgmtClass = 1;
    attr.copyGroup = 1;
    attr.inclExcl = 1;
  }
  S_copyGroup cg{};
  S_mclass mclass{};
  std::vector<fileSpecPtr> specs;
  Attrib attr{};
};

Objects& objects() {
  static Objects o;
  return o;
}

uint16_t noVerdict(const char*, uint8_t, const Attrib*) { return 0; }

void BM_tlBackObj(benchmark::State& state) {
  Objects& o = objects();
  clientOptions options;
  options.compression = 0;
  options.encryptKey = 0;
  clientOptions* saved = optionsP;
  optionsP = &options;
  operations::ProducerSeams seams = operations::producerSeams();
  seams.verdict = noVerdict;  // no include/exclude list to read
  operations::setProducerSeams(&seams);
  Sess_o sess(&options);

  for (auto _ : state) {
    fifoObject* q = newfifoObject();
    txnProducerObject_t* prod = tlNewProducerTxn(&sess, nullptr, 0, nullptr);
    tlSetTxnQ(prod, q);
    tlInitialzeEx(prod, 0xFFFFFFFFu, kObjLimit, 0);
    tlSetTxnType(prod, 1);
    tlInit(prod, 0);
    std::thread consumer([q] {
      for (;;) {
        void* item = nullptr;
        if (q->fifoQget(q, &item) != 0 || item == reinterpret_cast<void*>(0xDEADBEEF)) break;
        auto* txn = static_cast<txnSpec_t*>(item);
        vltpDestroy(txn->pool, __FILE__, __LINE__);
      }
    });
    for (int i = 0; i < kObjects; ++i) {
      Attrib a = o.attr;
      tlBackObj(prod, 1, nullptr, &a, o.specs[i % o.specs.size()].get());
    }
    tlEnd(prod);
    q->fifoQinsert(q, reinterpret_cast<void*>(0xDEADBEEF));
    consumer.join();
    tlDestroyMP(prod);
    tlDeleteProducerTxn(prod);
    deletefifoObject(q);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kObjects});
  operations::setProducerSeams(nullptr);
  optionsP = saved;
}
BENCHMARK(BM_tlBackObj)->UseRealTime()->Unit(benchmark::kMillisecond);

// The baseline item: what a transaction item must hold at least.
struct PlainItem {
  std::string name;
  Attrib attr;
};

void BM_vectorBatches(benchmark::State& state) {
  Objects& o = objects();
  for (auto _ : state) {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::unique_ptr<std::vector<PlainItem>>> queue;
    bool done = false;
    std::thread consumer([&] {
      for (;;) {
        std::unique_ptr<std::vector<PlainItem>> batch;
        {
          std::unique_lock<std::mutex> lock(m);
          cv.wait(lock, [&] { return done || !queue.empty(); });
          if (queue.empty()) break;
          batch = std::move(queue.front());
          queue.pop_front();
        }
        benchmark::DoNotOptimize(batch->data());
      }
    });
    auto batch = std::make_unique<std::vector<PlainItem>>();
    batch->reserve(kObjLimit);
    for (int i = 0; i < kObjects; ++i) {
      fileSpec_t* s = o.specs[i % o.specs.size()].get();
      batch->push_back(PlainItem{fmGetFullName(s), o.attr});
      if (batch->size() == kObjLimit) {
        {
          std::lock_guard<std::mutex> lock(m);
          queue.push_back(std::move(batch));
        }
        cv.notify_one();
        batch = std::make_unique<std::vector<PlainItem>>();
        batch->reserve(kObjLimit);
      }
    }
    {
      std::lock_guard<std::mutex> lock(m);
      queue.push_back(std::move(batch));
      done = true;
    }
    cv.notify_one();
    consumer.join();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kObjects});
}
BENCHMARK(BM_vectorBatches)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  psSetThreadMode(1);
  mpPoolInit();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printf("\nRatios (ours / baseline, real time):\n");
  bench::printPairRatios(reporter.times, "BM_tlBackObj", "BM_vectorBatches");
  return 0;
}
