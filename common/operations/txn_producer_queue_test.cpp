// The producer's queuing: the per-specification record's counts, the
// session lock released while the queue is full, the ping after a long
// insert with its bounded reopen loop, and the transaction a failed insert
// leaves behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/core/timers.h"
#include "common/operations/operations_constants.h"
#include "common/operations/txn_producer_test_support.h"

namespace {

using producer_test::ProducerCase;
using producer_test::world;
using Clock = std::chrono::steady_clock;

// Bounds the loops that wait for a peer's progress, so that a missed hand-off ends in a failed
// expectation and not in a hang.
constexpr auto kPeerWait = std::chrono::seconds(20);

class ProducerQueuing : public ProducerCase {};

TEST_F(ProducerQueuing, TheRecordCountsEachTransactionAndTheLastFlag) {
  Attrib a = fileAttr(100);
  ASSERT_EQ(tlBackObj(prod, 1, nullptr, &a, spec("/a")), 0);
  ASSERT_EQ(tlFlush(prod), 0);
  EXPECT_EQ(info.txnCount, 1);
  EXPECT_EQ(info.lastTxn, 0);
  // The flush closed the batch with /a, so this end finds nothing collected and still queues an
  // empty transaction. With the one from tlSetProdFinished the count runs 1, 2, 3.
  ASSERT_EQ(tlEnd(prod), 0);
  ASSERT_EQ(tlSetProdFinished(prod, 3), 0);
  EXPECT_EQ(info.txnCount, 3);
  EXPECT_EQ(info.lastTxn, 1);
  EXPECT_EQ(info.prodFinished, 3);
  // Finishing detaches the producer from the record and leaves it without a batch pool, for which
  // -1 stands.
  EXPECT_EQ(prod->priv->info, nullptr);
  EXPECT_EQ(prod->priv->pool, -1);
  std::vector<txnSpec_t*> txns = take();
  ASSERT_EQ(txns.size(), 3u);
  EXPECT_EQ(txns[0]->txnListCount, 1);
  EXPECT_EQ(txns[1]->txnListCount, 0);
  EXPECT_EQ(txns[2]->txnListCount, 0) << "the end of the backup specification is an empty transaction";
  EXPECT_EQ(txns[2]->info, &info);
  // A pool per transaction.
  EXPECT_NE(txns[0]->pool, txns[1]->pool);
  EXPECT_NE(txns[1]->pool, txns[2]->pool);
}

TEST_F(ProducerQueuing, ConsumersCountingDownMeetTheProducersCount) {
  constexpr int kTxns = 300;
  std::atomic<bool> stop{false};
  std::atomic<int> seen{0};
  std::thread consumer([&] {
    const auto deadline = Clock::now() + kPeerWait;
    while (seen.load() < kTxns && Clock::now() < deadline) {
      void* item = nullptr;
      // An item is fetched only when the count is not zero, so an idle consumer keeps coming back
      // to its deadline check.
      if (q->fifoQreturnNumEntries(q) == 0 || q->fifoQget(q, &item) != 0 || item == nullptr) {
        std::this_thread::yield();
        continue;
      }
      auto* t = static_cast<txnSpec_t*>(item);
      // The decrement competes with the producer's counting on the other thread. A lost update
      // would leave the final count off zero, so the change is made under the record's mutex.
      pkAcquireMutex(t->info->mutex);
      t->info->txnCount -= 1;
      pkReleaseMutex(t->info->mutex);
      // The pool goes last, after the final use of the transaction.
      vltpDestroy(t->pool, __FILE__, __LINE__);
      seen.fetch_add(1);
    }
    stop = true;
  });
  Attrib a = fileAttr(100);
  for (int i = 0; i < kTxns; ++i) {
    ASSERT_EQ(tlBackObj(prod, 1, nullptr, &a, spec("/x")), 0);
    ASSERT_EQ(tlFlush(prod), 0);
  }
  // Once the consumer has been joined no other thread changes the record, so the count is read
  // without the mutex.
  consumer.join();
  EXPECT_EQ(seen.load(), kTxns);
  EXPECT_EQ(info.txnCount, 0);
}

// A queue that holds one transaction at most.
void limitToOne(fifoObject* q) { q->fifoQchangeMaxQSize(q, -q->fifoQreturnMaxQSize(q)); }

// The first flush fills the queue and the second has to wait. While it waits this thread must be
// able to take the session lock, although the producer entered the flush with two levels of it.
TEST_F(ProducerQueuing, AFullQueueReleasesTheSessionSoASharingConsumerCanSend) {
  limitToOne(q);
  std::atomic<bool> producerDone{false};
  std::atomic<int> flushRc{-1};
  std::atomic<int> heldAfter{0};
  std::thread producer([&] {
    // Held twice, as a query inside a scan holds it.
    sess->sessLock(GETLOCK);
    sess->sessLock(GETLOCK);
    int rc = tlFlush(prod);  // goes in
    if (rc == 0) rc = tlFlush(prod);  // waits for the consumer
    flushRc = rc;
    // Both levels are held again afterwards.
    int levels = 0;
    // Each round gives back one level, so the number of rounds is the depth that the flush
    // restored. The cap of 4 ends the loop should the lock never read as free.
    while (sess->sessLock(HAVELOCK) != 0 && levels < 4) {
      sess->sessLock(FREELOCK);
      levels += 1;
    }
    heldAfter = levels;
    producerDone = true;
  });

  // The consumer shares the session: it needs the lock to send.
  bool gotLock = false;
  bool producerWasWaiting = false;
  const auto deadline = Clock::now() + kPeerWait;
  while (Clock::now() < deadline) {
    // The entry count is tested first because the lock is also free before the producer thread has
    // started. With one entry queued the producer already has its two levels, so a successful
    // TRYLOCK means that the waiting flush gave them up.
    if (q->fifoQreturnNumEntries(q) >= 1 && sess->sessLock(TRYLOCK) == 0) {
      gotLock = true;
      // Nothing has been taken from the queue at this point, so the second flush cannot have
      // ended. A set flag would mean that the queue accepted two transactions.
      producerWasWaiting = !producerDone.load();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Take what is queued (also when the lock never came, so that the
  // producer is not left waiting).
  std::vector<txnSpec_t*> got;
  // This loop runs while this thread still has the session. The second insert therefore has to go
  // through before the producer takes its levels back, otherwise the second item would not arrive
  // here.
  while (got.size() < 2 && Clock::now() < deadline + kPeerWait) {
    void* item = nullptr;
    if (q->fifoQreturnNumEntries(q) != 0 && q->fifoQget(q, &item) == 0 && item != nullptr)
      got.push_back(static_cast<txnSpec_t*>(item));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Only now can the producer regain its two levels and return from the flush, so this must come
  // before the join.
  if (gotLock) sess->sessLock(FREELOCK);
  producer.join();
  for (txnSpec_t* t : got) vltpDestroy(t->pool, __FILE__, __LINE__);

  EXPECT_TRUE(gotLock) << "the producer kept the session while it waited";
  EXPECT_TRUE(producerWasWaiting);
  EXPECT_EQ(flushRc.load(), 0);
  EXPECT_EQ(heldAfter.load(), 2);
  EXPECT_EQ(got.size(), 2u);
}

TEST_F(ProducerQueuing, AWaitForTheSessionCountsLikeAWaitOnAFullQueue) {
  std::atomic<bool> held{false}, calling{false};
  std::thread holder([&] {
    sess->sessLock(GETLOCK);
    held = true;
    const auto deadline = Clock::now() + kPeerWait;
    while (!calling.load() && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The holder keeps the lock for another 300 ms after the main thread has announced its call,
    // which gives that call a wait long enough to measure.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sess->sessLock(FREELOCK);
  });
  while (!held.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const int before = q->fifoQreturnWaitTime(q);
  calling = true;
  const auto start = Clock::now();
  EXPECT_EQ(tlProducerSessLock(q, sess.get()), 0);
  const auto waitedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_NE(sess->sessLock(HAVELOCK), 0);
  sess->sessLock(FREELOCK);
  holder.join();
  const int after = q->fifoQreturnWaitTime(q);
  // The producer's side lowers the balance, by about the time it waited.
  EXPECT_LE(after, before);
  // If this thread is scheduled late, the holder may be nearly done and the wait can round to
  // nothing. A strict drop is therefore asked for only from 50 ms on.
  if (waitedMs >= 50) {
    EXPECT_LT(after, before);
  }
  // The balance may not fall by more than the measured time, with 1 ms for rounding. After a wait
  // of 300 ms the result lies between before - 301 and before - 1.
  EXPECT_GE(after, before - waitedMs - 1);
}

// An insert that takes the confirmation period: the producer's timer is
// aged so that 59 seconds have gone by when the insert returns.
txnProducerObject_t* gAged = nullptr;
// The replacement insert is a plain function without a context argument, so the producer and the
// queue's own insert reach it through globals.
fifoQinsert_t gRealInsert = nullptr;
int agingInsert(fifoObject* q, void* item) {
  dsTimer_t* timer = gAged->priv->confirmTimer;
  // The adjustment takes 58 seconds off at once and the loop below lets the rest run out in real
  // time, so the insert starts only after the timer has nothing left.
  dsAdjustTime(timer, -58);
  const auto deadline = Clock::now() + kPeerWait;
  while (dsTimeRemaining(timer) > 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return gRealInsert(q, item);
}

class ProducerPing : public ProducerCase {
 protected:
  // The base set-up comes first because the producer and the queue saved here are made by it.
  void SetUp() override {
    ProducerCase::SetUp();
    gAged = prod;
    gRealInsert = q->fifoQinsert;
  }
  void TearDown() override {
    // The queue gets its own insert back before the base tears down, so that no clean-up runs
    // through the ageing one.
    q->fifoQinsert = gRealInsert;
    ProducerCase::TearDown();
  }
};

TEST_F(ProducerPing, NoPingAfterAQuickInsert) {
  ASSERT_EQ(tlFlush(prod), 0);
  EXPECT_EQ(world().pings, 0);
}

TEST_F(ProducerPing, AnInsertThatTookTheWholePeriodIsFollowedByAPing) {
  q->fifoQinsert = agingInsert;
  ASSERT_EQ(tlFlush(prod), 0);
  EXPECT_EQ(world().pings, 1);
  EXPECT_EQ(world().reopens, 0);
  EXPECT_EQ(sess->sessLock(HAVELOCK), 0) << "the lock taken for the ping is released";
  EXPECT_EQ(take().size(), 1u);
}

TEST_F(ProducerPing, NoPingWhileAnotherThreadHasTheSession) {
  q->fifoQinsert = agingInsert;
  std::atomic<bool> holding{false}, release{false};
  std::thread holder([&] {
    sess->sessLock(GETLOCK);
    holding = true;
    const auto deadline = Clock::now() + kPeerWait;
    while (!release.load() && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sess->sessLock(FREELOCK);
  });
  while (!holding.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The holder lets go only after this call returns. A flush that waited for the lock would sit
  // until the holder's deadline and then ping, so a count of 0 shows that the ping was skipped.
  int rc = tlFlush(prod);
  release = true;
  holder.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(world().pings, 0);
}

struct ReopenCase {
  const char* what;
  // Scripted answers, used in order. The cases count on the last one repeating: {-50} has to serve
  // kReopenRounds + 1 pings.
  std::vector<int> pings;
  std::vector<int> reopens;
  int expected;
  int pingCalls;
  int reopenCalls;
};

// A negative ping leads to a reopen. A reopen answering 0 leads to another ping, a negative one to
// another reopen without a ping, and a positive one is returned at once. So {-3, -3, -3, 0} costs
// four reopens but just two pings.
TEST_F(ProducerPing, ALostSessionIsReopenedAtMostFourTimes) {
  const std::vector<ReopenCase> cases = {
      {"the peer drops every session after sign-on", {-50}, {0}, operations::kRcReopenGaveUp,
       operations::kReopenRounds + 1, operations::kReopenRounds},
      {"reopens fail until the fourth", {-50, 0}, {-3, -3, -3, 0}, 0, 2, 4},
      {"every reopen fails", {-50}, {-3}, operations::kRcReopenGaveUp, 1,
       operations::kReopenRounds},
      {"a reopen that gives up positively", {-50}, {7}, 7, 1, 1},
      {"the second ping answers", {-50, 0}, {0}, 0, 2, 1},
  };
  for (const ReopenCase& c : cases) {
    SCOPED_TRACE(c.what);
    world().pings = world().reopens = 0;
    world().pingAnswers = c.pings;
    world().reopenAnswers = c.reopens;
    q->fifoQinsert = agingInsert;
    EXPECT_EQ(tlFlush(prod), c.expected);
    EXPECT_EQ(world().pings, c.pingCalls);
    EXPECT_EQ(world().reopens, c.reopenCalls);
    EXPECT_EQ(sess->sessLock(HAVELOCK), 0);
    // The next batch is open whatever the ping said.
    EXPECT_NE(prod->priv->pool, -1);
    // The insert was done before the ping, so a flush that returned an error has still left a
    // transaction to free.
    drainAndFree();
  }
}

// Fails without touching the queue. The code 931 is expected back unchanged from tlFlush.
int failingInsert(fifoObject*, void*) { return 931; }

TEST_F(ProducerQueuing, ATransactionLeftByAFailedInsertIsPostProcessedWhenTheProducerGoes) {
  fifoQinsert_t real = q->fifoQinsert;
  q->fifoQinsert = failingInsert;
  Attrib a = fileAttr(100);
  ASSERT_EQ(tlBackObj(prod, 1, nullptr, &a, spec("/a")), 0);
  EXPECT_EQ(tlFlush(prod), 931);
  txnSpec_t* pending = prod->priv->openTxn;
  ASSERT_NE(pending, nullptr);
  const int pool = pending->pool;
  EXPECT_EQ(mpStatus(pool), 0) << "the pending transaction keeps its pool";
  // The failed insert does not take the transaction out of the count; that happens in the
  // post-processing.
  EXPECT_EQ(info.txnCount, 1);
  // The real insert is back before the deletion, so the results below come from post-processing
  // and not from a second failing insert.
  q->fifoQinsert = real;
  tlDeleteProducerTxn(prod);
  prod = nullptr;
  EXPECT_EQ(mpStatus(pool), -1) << "post-processing destroyed the pool";
  EXPECT_EQ(info.txnCount, 0);
  EXPECT_EQ(info.rc, 125);
}

}  // namespace
