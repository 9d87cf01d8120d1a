#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/operations/txn_consumer_test_support.h"
#include "common/operations/txn_postprocess.h"
#include "common/platform/threads.h"

namespace {

using consumer_test::ConsumerCase;
using consumer_test::newInfo;
using consumer_test::Recorder;
using consumer_test::TxnBuilder;

constexpr int kThreads = 6;
constexpr int kTxnsPerThread = 40;

// Several consumer threads post-process the transactions of one
// specification at once: the backup specification completes exactly once, after
// the last of them, with the first failure as its code.
class PostProcessThreads : public ConsumerCase {
 protected:
  void SetUp() override {
    psSetThreadMode(1);  // the record's mutex must really lock
    ConsumerCase::SetUp();
  }
};

TEST_F(PostProcessThreads, TheSpecificationCompletesOnceWithTheFirstFailure) {
  for (int round = 0; round < 5; round++) {
    funcSpecInfo_t* info = newInfo(kThreads * kTxnsPerThread);
    std::vector<std::vector<TxnBuilder*>> txns(kThreads);
    for (int t = 0; t < kThreads; t++)
      for (int i = 0; i < kTxnsPerThread; i++) {
        TxnBuilder& b = txn();
        b.add("/a");
        b.txn->info = info;
        txns[t].push_back(&b);
      }
    std::vector<Recorder> recorders(kThreads);
    for (Recorder& r : recorders) r.timeline = false;
    std::vector<txnConsumerObject_t*> consumers(kThreads);
    for (int t = 0; t < kThreads; t++)
      consumers[t] =
          tlNewConsumerTxn(sess, Recorder::callback, &recorders[t], nullptr, nullptr, nullptr);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
      threads.emplace_back([&, t] {
        ready++;
        while (ready.load() < kThreads) std::this_thread::yield();
        for (int i = 0; i < kTxnsPerThread; i++) {
          // Only thread 0's transactions fail, all with the same code.
          int rc = t == 0 && i % 2 == 1 ? 33 : 140;
          tlPostProcessTxnSpec(consumers[t], txns[t][i]->txn, rc, nullptr);
          txns[t][i]->pool = 0;
        }
      });
    for (std::thread& th : threads) th.join();
    int done = 0;
    std::vector<std::string> codes;
    for (Recorder& r : recorders) {
      done += r.count(83);
      for (const std::string& s : r.of(83)) codes.push_back(s);
    }
    EXPECT_EQ(done, 1) << "round " << round;
    EXPECT_EQ(codes, std::vector<std::string>{":33"}) << "round " << round;
    for (txnConsumerObject_t* c : consumers) tlDeleteConsumerTxn(c);
  }
}

}  // namespace
