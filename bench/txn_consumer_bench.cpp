// Items per second through tlSend of 256-item transactions on a scripted
// session whose verbs answer at once and whose every transaction commits,
// against a loop that posts the same status callbacks (64, 69, 65) per item
// through the same callback: the consumer's own cost per item. After the
// table the time is repeated as a ratio to the loop (above 1 means the
// consumer costs that much more than its callbacks alone).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/ratio_reporter.h"
#include "common/comm/session.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/files/file_spec.h"
#include "common/operations/item_state_rules.h"
#include "common/operations/txn_block.h"
#include "common/operations/txn_consumer.h"
#include "common/options/client_options.h"

namespace {

constexpr int kItems = 256;

uint64_t gPosts = 0;
int callback(int, TxnBlock*, void*) {
  gPosts++;
  return 140;
}

int ok(Sess_o*) { return 0; }
int okBegin(Sess_o*, uint64_t, uint8_t) { return 0; }
int commit(Sess_o*, uint8_t* vote, uint8_t* reason) {
  *vote = 1;
  *reason = 0;
  return 0;
}
int sent(Sess_o*, TxnBlock* item, txnStatusCallback_t, void*, dsConfirmSet*, int, idObject_t*,
         dcObject*, fileSpec_t*, int, int, void*) {
  item->bytesSent = item->attrib.size;
  return 0;
}

struct Batch {
  Batch() {
    pool = vltpCreate(64, __FILE__, __LINE__);
    txn = static_cast<txnSpec_t*>(mpAlloc(pool, sizeof(txnSpec_t)));
    memset(static_cast<void*>(txn), 0, sizeof(txnSpec_t));
    txn->pool = pool;
    txn->txnList = new_LinkedList(nullptr, pool);
    for (int i = 0; i < kItems; i++) {
      auto* item = static_cast<TxnBlock*>(mpAlloc(pool, sizeof(TxnBlock)));
      memset(static_cast<void*>(item), 0, sizeof(TxnBlock));
      item->action = 1;
      item->attrib.size = 4096;
      item->fileSpec = fmMPNewFileSpec(pool, nullptr, "/export", "/home/user", "/file.dat");
      llInsertAtBottom(txn->txnList, item);
      items.push_back(item);
    }
    txn->txnListCount = kItems;
  }
  ~Batch() { vltpDestroy(pool, __FILE__, __LINE__); }
  void reset() {
    for (TxnBlock* item : items) {
      item->state = kItemToSend;
      item->retries = 0;
      item->rc = 0;
    }
  }
  int pool;
  txnSpec_t* txn;
  std::vector<TxnBlock*> items;
};

void BM_TlSend(benchmark::State& state) {
  operations::ConsumerCalls calls{};
  calls.beginTxn = ok;
  calls.beginTxnEnhanced = okBegin;
  calls.endTxn = commit;
  calls.sendObj = sent;
  operations::tlSetConsumerCalls(&calls);
  clientOptions options{};
  Sess_o* sess = new_SessionObject(&options, 0);
  txnConsumerObject_t* consumer =
      tlNewConsumerTxn(sess, callback, nullptr, nullptr, nullptr, nullptr);
  Batch batch;
  for (auto _ : state) {
    state.PauseTiming();
    batch.reset();
    state.ResumeTiming();
    tlSend(consumer, batch.txn, nullptr);
    if (batch.txn->rc != 140) state.SkipWithError("the transaction did not commit");
  }
  state.SetItemsProcessed(state.iterations() * kItems);
  tlDeleteConsumerTxn(consumer);
  delete_SessionObject(sess);
  operations::tlSetConsumerCalls(nullptr);
}

void BM_CallbackLoop(benchmark::State& state) {
  Batch batch;
  for (auto _ : state) {
    state.PauseTiming();
    batch.reset();
    state.ResumeTiming();
    for (TxnBlock* item : batch.items) {
      benchmark::DoNotOptimize(callback(64, item, nullptr));
      benchmark::DoNotOptimize(callback(69, item, nullptr));
      benchmark::DoNotOptimize(callback(65, item, nullptr));
    }
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

BENCHMARK(BM_TlSend);
BENCHMARK(BM_CallbackLoop);

}  // namespace

int main(int argc, char** argv) {
  mpPoolInit();
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\nRatios (ours over the callback loop):\n");
  bench::printPairRatios(reporter.times, "BM_TlSend", "BM_CallbackLoop");
  benchmark::Shutdown();
  return 0;
}
