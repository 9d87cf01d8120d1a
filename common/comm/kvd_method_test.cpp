/*
 * Tests the in-process queue method end to end: each case pairs an opener and an accepting side in
 * one process and follows the buffers between them. A fixture starts the method and its virtual
 * server before a case and ends them after it, so cases share the process-wide list but not its
 * contents. Blocking calls run on std::async threads, and the futures show whether they are still
 * waiting or have ended. After a close, many cases count the opener's pool, since a lost buffer
 * shows there as a number below 17. The pool outlives the connection, so cases free it themselves
 * after the close.
 */
#include "common/comm/kvd_method.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/comm_constants.h"
#include "common/comm/comm_object.h"
#include "common/core/circular_queue.h"
#include "common/core/fifo_queue.h"
#include "common/platform/comm_loader.h"
#include "common/platform/threads.h"
#include "common/vserver/virtual_server.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kMode = "VS_TestMode";
// Long enough for any thread on a loaded machine; a wait that runs out
// means the awaited step never came.
constexpr auto kBound = 20s;

// One endpoint: the object and its current-buffer slot.
struct End {
  std::unique_ptr<Comm_p> comm = std::make_unique<Comm_p>();
  uint8_t* slot = nullptr;
  // The mode name is loaded last, over what the option load put in the block. The object keeps the
  // address of this End's slot, so an End must stay where it was built; the vectors further down
  // therefore hold pointers to Ends.
  explicit End(const char* mode) {
    commNewCommLoad(comm.get());
    KvdLoadOptions(&comm->commInfo.kvd);
    KvdLoadCommObjOptions(comm.get(), const_cast<char*>(mode));
    comm->currentBuffer = &slot;
  }
  Comm_p* operator->() { return comm.get(); }
  Comm_p* get() { return comm.get(); }
};

// Takes every entry off the opener's pool and puts the buffers back:
// the number of buffers it holds (death tokens go).
int buffersInPool(Comm_p* comm) {
  // Everything is drained before anything goes back, because a buffer reinserted during the loop
  // would be met again. Call it only when no other thread uses the pool.
  std::vector<void*> buffers;
  void* item = nullptr;
  while (fifoQreturnNumEntries(comm->freeBufQueue) > 0 &&
         fifoQFlushing(comm->freeBufQueue, &item) == 0)
    if (item != nullptr && item != kDeathToken) buffers.push_back(item);
  for (void* buffer : buffers) fifoQinsert(comm->freeBufQueue, buffer);
  // The set counts distinct pointers: a pool of 17 in which one buffer was given back twice while
  // another was lost counts 16, not 17.
  return static_cast<int>(std::set<void*>(buffers.begin(), buffers.end()).size());
}

// Checked before get(), which has no time limit of its own. The destructor of a std::async future
// also waits for its thread, so a call that never returns is ended only by the fixture's alarm.
template <typename T>
bool doneWithin(std::future<T>& f) {
  return f.wait_for(kBound) == std::future_status::ready;
}

template <typename T>
bool stillWaiting(std::future<T>& f) {
  // Only a fault lets the call end this early; a slow machine never makes
  // the check fail.
  return f.wait_for(300ms) == std::future_status::timeout;
}

class KvdMethodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psSetThreadMode(1);
    alarm(180);  // a case that hangs ends its process instead of holding the run
    comm::commSetKvdWaits(comm::KvdWaits{});
    ASSERT_EQ(KvdInit(kCommMethodInProcess), 0);
  }
  void TearDown() override {
    // With no accept loop running, a terminate would use up its whole wait, hence the zero. The
    // listener goes before KvdEnd deletes the list, and seams and waits are reset last because
    // they are process-wide and would carry over to the next case.
    comm::KvdWaits noAcceptLoop;
    noAcceptLoop.terminateInboundMs = 0;
    comm::commSetKvdWaits(noAcceptLoop);
    KvdTerminateInbound(listener.get());
    KvdEnd(kCommMethodInProcess);
    kvd::setInitSeams(nullptr, nullptr);
    comm::commSetKvdWaits(comm::KvdWaits{});
    alarm(0);
  }
  // An ASSERT that fails inside a helper returns from the helper only; the case itself goes on,
  // here and in connect and closeBoth.
  void listen() { ASSERT_EQ(KvdInitInbound(listener.get(), 0), 0); }
  // Opens the opener and accepts it on the listener (the record waits on
  // the listener's queue, so one thread does both).
  void connect(End& opener, End& acceptor) {
    // KvdOpen returns as soon as its record is queued, without waiting to be accepted. The order
    // matters: on a single thread, an accept placed first would wait for an opener that never
    // comes.
    ASSERT_EQ(KvdOpen(opener.get()), 0);
    Comm_p* inbound = acceptor.get();
    ASSERT_EQ(KvdAcceptInbound(listener.get(), &inbound, 0, 0, 0), 0);
  }
  // Closes the first side on a thread (it waits for the other), then the
  // second; both closes must end.
  void closeBoth(End& first, End& second) {
    // Whichever side closes first waits for the other, so two closes in a row on one thread would
    // hold the first until its wait ran out. It does not matter which of the two threads gets
    // there first.
    auto firstClose = std::async(std::launch::async, [&] { return KvdClose(first.get()); });
    EXPECT_EQ(KvdClose(second.get()), 0);
    ASSERT_TRUE(doneWithin(firstClose));
    EXPECT_EQ(firstClose.get(), 0);
  }
  void longCloseWait() {
    comm::KvdWaits waits;
    // Ten minutes is far beyond the 20 seconds of kBound, so a close that ends within the bound
    // was woken by the other side and not by its own timeout.
    waits.closeMs = 600000;  // a close that waited it out would be seen
    comm::commSetKvdWaits(waits);
  }
  End listener{kMode};
};

// ---- Opening ---------------------------------------------------------------------

TEST_F(KvdMethodTest, OpenWithoutAListenerOrWithoutInitFailsAndLeavesTheObjectClosed) {
  // A listener is registered under another name, so the first row fails for want of a matching
  // name and not because the list is empty.
  listen();
  struct Case {
    const char* name;
    const char* mode;
    bool ended;
    int rc;
  };
  const Case cases[] = {
      {"nobody listens under the name", "VS_Nobody", false, -1},
      {"the method was ended", kMode, true, -72},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // KvdEnd stays in effect for the rest of the loop, so this row has to be the last one.
    if (c.ended) KvdEnd(kCommMethodInProcess);
    End opener(c.mode);
    EXPECT_EQ(KvdOpen(opener.get()), c.rc);
    EXPECT_EQ(opener->kvd.state.load(), 0);
    EXPECT_EQ(opener->kvd.pipe, nullptr);
    uint8_t byte = 0;
    uint8_t* got = &byte;
    EXPECT_EQ(KvdWrite(opener.get(), &byte, 1), -71);
    EXPECT_EQ(KvdRecvBuff(opener.get(), &got), -71);
    EXPECT_EQ(KvdClose(opener.get()), 0);
    deallocateBufferPool(opener.get());
  }
}

TEST_F(KvdMethodTest, OpenBuildsAPoolOfSeventeenPlusTheExtraBuffersAndHandsOverTheLargeBufferFlag) {
  listen();
  for (uint8_t extra : {0, 1, 6}) {
    SCOPED_TRACE(static_cast<int>(extra));
    End opener(kMode);
    End acceptor(kMode);
    // Set before connect because KvdOpen builds the pool from it: the values 0, 1 and 6 give 17,
    // 18 and 23 buffers.
    opener->extraBuffers = extra;
    opener->largeBufferFlag = 1;
    connect(opener, acceptor);
    EXPECT_EQ(fifoQreturnNumEntries(opener->freeBufQueue), 17u + extra);
    EXPECT_EQ(acceptor->largeBufferFlag, 1);
    EXPECT_EQ(acceptor->kvd.pipe, opener->kvd.pipe);
    // The opener's creation of the record counts 1 and the accept adds 1.
    EXPECT_EQ(opener->kvd.pipe->openCount, 2);
    closeBoth(opener, acceptor);
    EXPECT_EQ(buffersInPool(opener.get()), 17 + extra);
    deallocateBufferPool(opener.get());
  }
}

// ---- Moving buffers -------------------------------------------------------------------

TEST_F(KvdMethodTest, EachSideReceivesTheVeryPointerTheOtherWrote) {
  listen();
  End opener(kMode);
  End acceptor(kMode);
  connect(opener, acceptor);
  // The server side answers every verb in the buffer it came in.
  auto echo = std::async(std::launch::async, [&] {
    // The thread reports through its return value: the number of verbs answered when the receive
    // ends with -72, otherwise a negative code that tells which step failed. A receive error of
    // -71, for instance, comes out as -1071.
    int turns = 0;
    for (;;) {
      uint8_t* verb = nullptr;
      int rc = KvdRecvBuff(acceptor.get(), &verb);
      if (rc != 0) {
        if (KvdClose(acceptor.get()) != 0) return -4000;
        return rc == -72 ? turns : -1000 + rc;
      }
      if (acceptor.slot != verb) return -2000;
      verb[4] = static_cast<uint8_t>(verb[4] + 1);
      acceptor.slot = nullptr;  // handed on
      if (KvdWrite(acceptor.get(), verb, 8) != 0) return -3000;
      ++turns;
    }
  });
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    uint8_t* buffer = comGetBuff(opener.get());
    ASSERT_NE(buffer, nullptr);
    // The first four bytes must come back untouched, while byte 4 leaves as i and returns as i +
    // 1. That shows the other side worked in this same memory.
    memcpy(buffer, "\x00\x08\x01\xa5", 4);
    buffer[4] = static_cast<uint8_t>(i);
    ASSERT_EQ(KvdWrite(opener.get(), buffer, 8), 0);
    uint8_t* reply = nullptr;
    ASSERT_EQ(KvdRecvBuff(opener.get(), &reply), 0);
    EXPECT_EQ(reply, buffer);
    EXPECT_EQ(opener.slot, buffer);
    EXPECT_EQ(memcmp(reply, "\x00\x08\x01\xa5", 4), 0);
    EXPECT_EQ(reply[4], static_cast<uint8_t>(i + 1));
    comRetBuff(opener.get(), reply);
    // The buffer is back in the pool now. If the slot still named it, the close would give it back
    // a second time.
    opener.slot = nullptr;
  }
  EXPECT_EQ(KvdClose(opener.get()), 0);  // the echo's receive ends, then its close
  ASSERT_TRUE(doneWithin(echo));
  EXPECT_EQ(echo.get(), 40);
  EXPECT_EQ(buffersInPool(opener.get()), 17);
  deallocateBufferPool(opener.get());
}

TEST_F(KvdMethodTest, AWriterWaitsOnceTheOtherSidesQueueHoldsOneBufferOrElevenWithTheFlag) {
  listen();
  struct Case {
    int queueSizeFlag;
    int queued;
  };
  for (const Case c : {Case{0, 1}, Case{1, 11}}) {
    SCOPED_TRACE(c.queueSizeFlag);
    End opener(kMode);
    End acceptor(kMode);
    connect(opener, acceptor);
    // The flag is set on the opener because the opener is the writer here. It is set after the
    // connection is made, so it has to take effect at the write itself.
    opener->queueSizeFlag = c.queueSizeFlag;
    fifoObject* queueB = opener->kvd.pipe->queueB;
    // Taken before any write and compared at the end: the flag lets eleven entries in without
    // leaving the queue's own maximum changed.
    int32_t base = fifoQreturnMaxQSize(queueB);
    // The writes run on a thread so that one that blocks too early fails the time check below
    // instead of stopping the case here.
    auto ahead = std::async(std::launch::async, [&] {
      for (int i = 0; i < c.queued; ++i)
        if (KvdWrite(opener.get(), comGetBuff(opener.get()), 8) != 0) return i;
      return c.queued;
    });
    ASSERT_TRUE(doneWithin(ahead));
    EXPECT_EQ(ahead.get(), c.queued);
    EXPECT_EQ(fifoQreturnNumEntries(queueB), static_cast<uint32_t>(c.queued));
    // At most 11 + 1 = 12 of the 17 buffers are out at this point, so the pool is not empty and
    // the wait seen next is the write's, not comGetBuff's.
    uint8_t* last = comGetBuff(opener.get());
    auto next = std::async(std::launch::async, [&] { return KvdWrite(opener.get(), last, 8); });
    EXPECT_TRUE(stillWaiting(next));
    uint8_t* first = nullptr;
    ASSERT_EQ(KvdRecvBuff(acceptor.get(), &first), 0);  // makes room for one
    ASSERT_TRUE(doneWithin(next));
    EXPECT_EQ(next.get(), 0);
    EXPECT_EQ(fifoQreturnMaxQSize(queueB), base);
    // The last close gives back what is still queued and what the
    // accepting side holds.
    closeBoth(opener, acceptor);
    EXPECT_EQ(acceptor.slot, nullptr);
    // With the flag, 11 buffers are still queued, 1 sits in the acceptor's slot and 5 are in the
    // pool before the close; without it the split is 1, 1 and 15. Both must add up to 17 again.
    EXPECT_EQ(buffersInPool(opener.get()), 17);
    deallocateBufferPool(opener.get());
  }
}

// ---- Closing ------------------------------------------------------------------------------

TEST_F(KvdMethodTest, TheSideThatClosesFirstEndsTheOthersReceiveAndWaitsForItsClose) {
  listen();
  longCloseWait();
  for (bool serverFirst : {true, false}) {
    SCOPED_TRACE(serverFirst ? "server side first" : "client side first");
    End opener(kMode);
    End acceptor(kMode);
    connect(opener, acceptor);
    // Each side holds a buffer it received.
    uint8_t* x = comGetBuff(opener.get());
    uint8_t* y = comGetBuff(opener.get());
    uint8_t* got = nullptr;
    ASSERT_EQ(KvdWrite(opener.get(), x, 8), 0);
    ASSERT_EQ(KvdRecvBuff(acceptor.get(), &got), 0);
    acceptor.slot = nullptr;
    ASSERT_EQ(KvdWrite(acceptor.get(), x, 8), 0);
    ASSERT_EQ(KvdRecvBuff(opener.get(), &got), 0);
    ASSERT_EQ(KvdWrite(opener.get(), y, 8), 0);
    ASSERT_EQ(KvdRecvBuff(acceptor.get(), &got), 0);
    ASSERT_EQ(opener.slot, x);
    ASSERT_EQ(acceptor.slot, y);
    End& first = serverFirst ? acceptor : opener;
    End& second = serverFirst ? opener : acceptor;
    // And one is left on the queue of the side that closes first.
    if (serverFirst) {
      ASSERT_EQ(KvdWrite(opener.get(), comGetBuff(opener.get()), 8), 0);
    } else {
      // Here y itself goes back onto the opener's queue, so the acceptor's slot is emptied first.
      // In the other branch a third buffer is queued for the acceptor and y stays in its slot.
      acceptor.slot = nullptr;
      ASSERT_EQ(KvdWrite(acceptor.get(), y, 8), 0);
    }
    auto firstClose = std::async(std::launch::async, [&] { return KvdClose(first.get()); });
    // A non-null start value makes it visible that the failing receive clears the pointer.
    got = x;
    EXPECT_EQ(KvdRecvBuff(second.get(), &got), -72);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(second->kvd.state.load(), 1);
    uint8_t byte = 0;
    // The receive that returned -72 has already taken this side out of the open state, so the
    // write reports -71. A write with no such receive before it reports -72, as the orphan case
    // below shows.
    EXPECT_EQ(KvdWrite(second.get(), &byte, 1), -71);
    // Learning that the other side is gone is not enough to release it: the first close goes on
    // waiting until the second side closes too.
    EXPECT_TRUE(stillWaiting(firstClose));
    EXPECT_EQ(KvdClose(second.get()), 0);
    ASSERT_TRUE(doneWithin(firstClose));  // not the ten minutes
    EXPECT_EQ(firstClose.get(), 0);
    EXPECT_EQ(opener.slot, nullptr);
    EXPECT_EQ(acceptor.slot, nullptr);
    EXPECT_EQ(buffersInPool(opener.get()), 17);
    deallocateBufferPool(opener.get());
  }
}

TEST_F(KvdMethodTest, AnOrphanedRecordAndTheBuffersLeftWithItAreFreedByTheLaterClose) {
  listen();
  struct Case {
    const char* name;
    int sharedPool;
    bool signalExit;  // the process ends on a signal: a fixed wait, no look at the other side
  };
  const Case cases[] = {
      {"pool on the heap", 0, false},
      {"pool in a shared segment", 1, false},
      {"pool on the heap, signal exit", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    comm::KvdWaits waits;
    // In the signal row the ordinary wait is ten minutes and the signal-exit wait 1 ms. A close
    // that picked the wrong one would run into the alarm.
    waits.closeMs = c.signalExit ? 600000 : 1;
    waits.closeSignalExitMs = 1;
    comm::commSetKvdWaits(waits);
    End opener(kMode);
    End acceptor(kMode);
    // Has to be set before connect, since the pool is made during the open.
    opener->shmPoolFlag = c.sharedPool;
    connect(opener, acceptor);
    if (c.sharedPool) {
      ASSERT_NE(opener->shmPoolAddr, nullptr);
    }
    // One buffer on each queue and one held by the accepting side.
    uint8_t* b1 = comGetBuff(opener.get());
    uint8_t* b2 = comGetBuff(opener.get());
    uint8_t* b3 = comGetBuff(opener.get());
    uint8_t* got = nullptr;
    ASSERT_EQ(KvdWrite(opener.get(), b1, 8), 0);
    ASSERT_EQ(KvdRecvBuff(acceptor.get(), &got), 0);
    acceptor.slot = nullptr;
    ASSERT_EQ(KvdWrite(acceptor.get(), b1, 8), 0);
    ASSERT_EQ(KvdWrite(opener.get(), b2, 8), 0);
    ASSERT_EQ(KvdRecvBuff(acceptor.get(), &got), 0);
    ASSERT_EQ(got, b2);
    ASSERT_EQ(KvdWrite(opener.get(), b3, 8), 0);

    // Kept to look into the record after the opener has let go of it. The pointer is good only
    // until the acceptor's close below, which frees the record.
    KvdPipeRecord* rec = acceptor->kvd.pipe;
    if (c.signalExit) bInSignalExit = 1;
    EXPECT_EQ(KvdClose(opener.get()), 0);  // the other side never answers
    bInSignalExit = 0;
    EXPECT_EQ(rec->orphaned, 1);
    EXPECT_EQ(rec->openCount, 1);
    // Three of the 17 buffers are still out with the record: b1 on queue A, b2 in the acceptor's
    // slot and b3 on queue B.
    EXPECT_EQ(buffersInPool(opener.get()), 14);
    deallocateBufferPool(opener.get());  // the opener's pool is gone now

    // The refused write leaves b2 with the acceptor, still in its slot, so the close that follows
    // has to free it along with the two queued ones.
    EXPECT_EQ(KvdWrite(acceptor.get(), b2, 8), -72);
    EXPECT_EQ(KvdClose(acceptor.get()), 0);  // frees b1, b2, b3 and the record
    EXPECT_EQ(acceptor.slot, nullptr);
    EXPECT_EQ(acceptor->kvd.pipe, nullptr);
  }
}

TEST_F(KvdMethodTest, AbortWakesBothSidesAndAThreadWaitingForAFreeBuffer) {
  listen();
  End opener(kMode);
  End acceptor(kMode);
  connect(opener, acceptor);
  std::vector<uint8_t*> taken;
  // Taking all 17 empties the pool, so the next comGetBuff has to wait.
  for (int i = 0; i < 17; ++i) taken.push_back(comGetBuff(opener.get()));
  auto clientReceive = std::async(std::launch::async, [&] {
    uint8_t* got = nullptr;
    return KvdRecvBuff(opener.get(), &got);
  });
  auto serverReceive = std::async(std::launch::async, [&] {
    uint8_t* got = nullptr;
    return KvdRecvBuff(acceptor.get(), &got);
  });
  auto bufferWait = std::async(std::launch::async, [&] { return comGetBuff(opener.get()); });
  EXPECT_TRUE(stillWaiting(bufferWait));
  KvdAbort(opener.get());
  ASSERT_TRUE(doneWithin(clientReceive));
  ASSERT_TRUE(doneWithin(serverReceive));
  ASSERT_TRUE(doneWithin(bufferWait));
  EXPECT_EQ(clientReceive.get(), -72);
  EXPECT_EQ(serverReceive.get(), -72);
  EXPECT_EQ(bufferWait.get(), nullptr);
  EXPECT_EQ(KvdWrite(opener.get(), taken[0], 8), -71);
  // The refused write did not take taken[0], so all 17 buffers still belong to this case and go
  // back one by one. The closes then have none to return.
  for (uint8_t* buffer : taken) comRetBuff(opener.get(), buffer);
  closeBoth(opener, acceptor);
  EXPECT_EQ(buffersInPool(opener.get()), 17);
  deallocateBufferPool(opener.get());
}

// ---- Listening -------------------------------------------------------------------------

TEST_F(KvdMethodTest, EachOpenerReachesTheListenerOfItsOwnModeName) {
  comm::KvdWaits waits;
  waits.terminateInboundMs = 0;  // no accept loop to wait for
  comm::commSetKvdWaits(waits);
  // Names of the test's own: the server that KvdInit starts listens under
  // the three modes' names.
  const char* modes[] = {"VS_TestObjectSet", "VS_TestLANFree", "VS_TestFM"};
  std::vector<std::unique_ptr<End>> listeners, openers, acceptors;
  for (const char* mode : modes) {
    listeners.push_back(std::make_unique<End>(mode));
    ASSERT_EQ(KvdInitInbound(listeners.back()->get(), 0), 0);
  }
  // Opened in the reverse order of the listeners.
  for (int i = 2; i >= 0; --i) {
    // Inserting at the front while i runs 2, 1, 0 leaves openers[i] matching modes[i], although
    // the records were queued in the opposite order.
    openers.insert(openers.begin(), std::make_unique<End>(modes[i]));
    ASSERT_EQ(KvdOpen(openers.front()->get()), 0);
  }
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(modes[i]);
    acceptors.push_back(std::make_unique<End>(modes[i]));
    Comm_p* inbound = acceptors.back()->get();
    ASSERT_EQ(KvdAcceptInbound(listeners[i]->get(), &inbound, 0, 0, 0), 0);
    EXPECT_EQ(inbound->kvd.pipe, (*openers[i])->kvd.pipe);
  }
  for (int i = 0; i < 3; ++i) {
    closeBoth(*openers[i], *acceptors[i]);
    deallocateBufferPool(openers[i]->get());
    EXPECT_EQ(KvdTerminateInbound(listeners[i]->get()), 0);
  }
}

TEST_F(KvdMethodTest, TerminateMakesAWaitingAcceptReturn121AndRemovesTheName) {
  listen();
  End acceptor(kMode);
  auto accept = std::async(std::launch::async, [&] {
    Comm_p* inbound = acceptor.get();
    return KvdAcceptInbound(listener.get(), &inbound, 0, 0, 0);
  });
  EXPECT_TRUE(stillWaiting(accept));
  EXPECT_EQ(KvdClose(listener.get()), 0);  // a close leaves the listener to its terminate
  // State 2 is a listening object. The close leaves it at 2, and only the terminate brings it to
  // 0.
  EXPECT_EQ(listener->kvd.state.load(), 2);
  EXPECT_EQ(KvdTerminateInbound(listener.get()), 0);
  ASSERT_TRUE(doneWithin(accept));
  EXPECT_EQ(accept.get(), 121);
  EXPECT_EQ(listener->kvd.state.load(), 0);
  Comm_p* inbound = acceptor.get();
  // On a listener that has ended, an accept returns at once instead of waiting for an opener.
  EXPECT_EQ(KvdAcceptInbound(listener.get(), &inbound, 0, 0, 0), 121);
  End opener(kMode);
  EXPECT_EQ(KvdOpen(opener.get()), -1);
  deallocateBufferPool(opener.get());
  EXPECT_EQ(KvdTerminateInbound(listener.get()), 0);  // a second one does nothing
}

TEST_F(KvdMethodTest, TerminateOutwaitedByTheAcceptKeepsTheListenerUntilTheAcceptEnds) {
  // The accept sees the token only after the terminate stopped waiting.
  comm::KvdWaits waits;
  waits.terminateInboundMs = 0;
  comm::commSetKvdWaits(waits);
  listen();
  // No accept is running and the wait is zero, so this returns right away; the accept below still
  // has to find out that the listener is ending.
  EXPECT_EQ(KvdTerminateInbound(listener.get()), 0);
  End acceptor(kMode);
  Comm_p* inbound = acceptor.get();
  EXPECT_EQ(KvdAcceptInbound(listener.get(), &inbound, 0, 0, 0), 121);
  // The same again with accepts that run into the terminate: the item goes
  // only when the accept has let go of it.
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    listen();
    // Tells only that the thread has started, not that it is inside the accept. The terminate may
    // therefore come before, during or after the accept's start, and 121 is right in each case.
    std::atomic<bool> entered{false};
    auto accept = std::async(std::launch::async, [&] {
      entered = true;
      return KvdAcceptInbound(listener.get(), &inbound, 0, 0, 0);
    });
    while (!entered) std::this_thread::yield();
    if (round % 2 == 1) std::this_thread::sleep_for(1ms);  // mostly inside its wait by now
    EXPECT_EQ(KvdTerminateInbound(listener.get()), 0);
    ASSERT_TRUE(doneWithin(accept));
    EXPECT_EQ(accept.get(), 121);
  }
}

TEST_F(KvdMethodTest, OpenersNeverAcceptedEndWhenTheListenerEnds) {
  comm::KvdWaits waits;
  waits.closeMs = 600000;            // a close that waited for a peer would be seen
  waits.terminateInboundMs = 0;      // no accept loop to wait for
  comm::commSetKvdWaits(waits);
  for (bool closeFirst : {false, true}) {
    SCOPED_TRACE(closeFirst ? "opener closed first" : "opener still open");
    listen();
    End opener(kMode);
    ASSERT_EQ(KvdOpen(opener.get()), 0);
    // This buffer lands on a queue that nobody will ever read. The count of 17 further down shows
    // that the opener's close brought it back.
    ASSERT_EQ(KvdWrite(opener.get(), comGetBuff(opener.get()), 8), 0);
    if (!closeFirst) {
      EXPECT_EQ(KvdTerminateInbound(listener.get()), 0);
      uint8_t* got = nullptr;
      EXPECT_EQ(KvdRecvBuff(opener.get(), &got), -72);
    }
    // Nobody accepted the record, so there is no other side to wait for, and the close must end
    // long before its ten minutes.
    auto close = std::async(std::launch::async, [&] { return KvdClose(opener.get()); });
    ASSERT_TRUE(doneWithin(close));
    EXPECT_EQ(close.get(), 0);
    EXPECT_EQ(buffersInPool(opener.get()), 17);
    if (closeFirst) {
      EXPECT_EQ(KvdTerminateInbound(listener.get()), 0);  // frees the record
    }
    deallocateBufferPool(opener.get());
  }
}

TEST_F(KvdMethodTest, AnAcceptSkipsARecordWhoseOpenerClosedWhileItWaited) {
  listen();
  End gone(kMode);
  ASSERT_EQ(KvdOpen(gone.get()), 0);
  ASSERT_EQ(KvdClose(gone.get()), 0);
  // The pool is gone while its record still waits on the listener's queue, so the accept that
  // discards the record must not use that pool.
  deallocateBufferPool(gone.get());
  End opener(kMode);
  End acceptor(kMode);
  connect(opener, acceptor);
  EXPECT_EQ(acceptor->kvd.pipe, opener->kvd.pipe);
  uint8_t* buffer = comGetBuff(opener.get());
  uint8_t* got = nullptr;
  ASSERT_EQ(KvdWrite(opener.get(), buffer, 8), 0);
  ASSERT_EQ(KvdRecvBuff(acceptor.get(), &got), 0);
  EXPECT_EQ(got, buffer);
  closeBoth(opener, acceptor);
  deallocateBufferPool(opener.get());
}

TEST_F(KvdMethodTest, OpenersSearchTheListSafelyWhileListenersComeAndGo) {
  comm::KvdWaits waits;
  waits.terminateInboundMs = 0;
  comm::commSetKvdWaits(waits);
  constexpr int kListeners = 4;
  constexpr int kCycles = 150;
  constexpr int kOpens = 400;
  // Worker threads only count their failures here, and the one check is made after the joins.
  std::atomic<int> unexpected{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kListeners; ++i)
    threads.emplace_back([&, i] {
      std::string name = "VS_Churn" + std::to_string(i);
      End own(name.c_str());
      for (int n = 0; n < kCycles; ++n) {
        if (KvdInitInbound(own.get(), 0) != 0) ++unexpected;
        if (KvdTerminateInbound(own.get()) != 0) ++unexpected;
      }
    });
  for (int i = 0; i < kListeners; ++i)
    threads.emplace_back([&, i] {
      std::string name = "VS_Churn" + std::to_string(i);
      End opener(name.c_str());
      for (int n = 0; n < kOpens; ++n) {
        int rc = KvdOpen(opener.get());
        if (rc == 0) rc = KvdClose(opener.get());
        // Both results are right, depending on whether the name was listed at that moment. An
        // opener whose listener ends before the close must still close with 0.
        if (rc != 0 && rc != -1) ++unexpected;
      }
      deallocateBufferPool(opener.get());
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(unexpected.load(), 0);
}

// ---- Every state ---------------------------------------------------------------------------

TEST_F(KvdMethodTest, ReadAndReadAvailableGiveMinusOneInEveryState) {
  listen();
  End fresh(kMode);
  End opener(kMode);
  End acceptor(kMode);
  connect(opener, acceptor);
  // A lambda and not a table, because the states are reached one after another on the same
  // objects.
  auto check = [](Comm_p* comm, const char* state) {
    SCOPED_TRACE(state);
    uint8_t buffer[16];
    int rc = 0;
    EXPECT_EQ(KvdRead(comm, buffer, sizeof buffer), -1);
    EXPECT_EQ(KvdReadAvailable(comm, buffer, sizeof buffer, &rc), -1);
    EXPECT_EQ(rc, -1);
  };
  check(fresh.get(), "never opened");
  check(listener.get(), "listening");
  check(opener.get(), "open, opening side");
  check(acceptor.get(), "open, accepting side");
  KvdAbort(opener.get());
  check(opener.get(), "broken");
  closeBoth(opener, acceptor);
  check(opener.get(), "closed");
  deallocateBufferPool(opener.get());
}

TEST_F(KvdMethodTest, TheModeNameIsTheOnlyOption) {
  End comm(kMode);
  char name[80];
  // 79 characters go in, more than the name can hold, so the set has to cut it to 63.
  memset(name, 'n', sizeof name - 1);
  name[sizeof name - 1] = '\0';
  EXPECT_EQ(KvdSetCommObjOption(comm.get(), 0, name), 1);
  char got[kKvdModeNameSize + 8];
  memset(got, 'x', sizeof got);
  EXPECT_EQ(KvdGetCommObjOption(comm.get(), 0, got), 1);
  EXPECT_EQ(strlen(got), 63u);  // 63 characters and the terminator
  // The first byte past the name block keeps its filler, so the get writes no further than the
  // block.
  EXPECT_EQ(got[kKvdModeNameSize], 'x');
  EXPECT_EQ(KvdSetCommObjOption(comm.get(), 1, name), 0);
  EXPECT_EQ(KvdGetCommObjOption(comm.get(), 1, got), 0);
}

// ---- Through the communication object ---------------------------------------------------------

TEST_F(KvdMethodTest, ASessionObjectReachesTheListenerOfItsModeThroughTheDispatchers) {
  commMutexInit();
  commInitGlobalFuncTable();
  End acceptor(kMode);
  ASSERT_EQ(commLoad(listener.get(), kCommMethodInProcess), 0);
  ASSERT_EQ(commLoad(acceptor.get(), kCommMethodInProcess), 0);
  ASSERT_EQ(commInitInbound(listener.get(), 0), 0);
  uint8_t* clientSlot = nullptr;
  auto owned = std::make_unique<Comm_p>();
  Comm_p* client = owned.get();
  commNewCommLoad(client);
  ASSERT_EQ(setCommInfo(client, nullptr, kCommMethodInProcess, 0, nullptr, 0, 2, 0, &clientSlot,
                        nullptr, kMode),
            0);
  ASSERT_EQ(commLoad(client, kCommMethodInProcess), 0);  // the list exists: no second start
  ASSERT_EQ(commOpen(client), 0);
  Comm_p* inbound = acceptor.get();
  ASSERT_EQ(commAcceptInbound(listener.get(), &inbound, 0, 0, 0), 0);
  // The 17 basic buffers plus the 2 passed to setCommInfo.
  EXPECT_EQ(fifoQreturnNumEntries(client->freeBufQueue), 19u);
  uint8_t* buffer = commGetBuff(client);
  ASSERT_EQ(commWrite(client, buffer, 4), 0);
  EXPECT_EQ(commFlush(client, nullptr, 0), 0);
  uint8_t* got = nullptr;
  ASSERT_EQ(commRecvBuff(acceptor.get(), &got), 0);
  EXPECT_EQ(got, buffer);
  acceptor.slot = nullptr;
  ASSERT_EQ(commWrite(acceptor.get(), got, 4), 0);
  ASSERT_EQ(commRecvBuff(client, &got), 0);
  EXPECT_EQ(got, buffer);
  // A receive through the dispatcher also fills the caller's own slot, whose address setCommInfo
  // was given.
  EXPECT_EQ(clientSlot, buffer);
  auto serverClose = std::async(std::launch::async, [&] { return commClose(acceptor.get()); });
  EXPECT_EQ(commClose(client), 0);
  ASSERT_TRUE(doneWithin(serverClose));
  EXPECT_EQ(clientSlot, nullptr);  // back in the pool
  deallocateBufferPool(client);
  commInitGlobalFuncTable();
}

// ---- Process-wide -----------------------------------------------------------------------------

int serverStarts = 0;
// Counts the call and then really starts the server, so the count shows how often KvdInit got as
// far as the start.
DccVirtualServer* countingStart() {
  ++serverStarts;
  return DccVirtualServer::ccCheckStartVirtualServer();
}
DccVirtualServer* failingStart() { return nullptr; }
LinkedList_t* noList(llItemDestructor_t, int) { return nullptr; }
// Non-zero for a single listen name, so one acceptor is refused while the others may start.
int refuseLanFree(const char* listenName) { return strcmp(listenName, "VS_LANFreeMode") == 0; }

TEST_F(KvdMethodTest, InitRunsOncePerProcessAndAFailedStartLeavesNoList) {
  // The fixture has already initialised the method, and a KvdInit on top of that would return 0
  // without reaching any seam.
  EXPECT_EQ(KvdEnd(kCommMethodInProcess), 0);
  EXPECT_EQ(DccVirtualServer::ccCheckUsedVirtualServer(), 0);
  struct Case {
    const char* name;
    kvd::NewListenList_t newList;
    kvd::StartVirtualServer_t start;
    vserver::AcceptorStartSeam_t acceptorStart;
    int rc;
  };
  const Case failures[] = {
      {"the server does not start", nullptr, failingStart, nullptr, -72},
      {"an acceptor of the server does not start", nullptr, nullptr, refuseLanFree, -72},
      {"no memory for the list", noList, countingStart, nullptr, 102},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    serverStarts = 0;
    kvd::setInitSeams(c.newList, c.start);
    vserver::setAcceptorStartSeam(c.acceptorStart);
    EXPECT_EQ(KvdInit(kCommMethodInProcess), c.rc);
    vserver::setAcceptorStartSeam(nullptr);
    // Tells something only in the row that installs countingStart: with no list made, the server
    // start must not be reached.
    EXPECT_EQ(serverStarts, 0);
    EXPECT_EQ(DccVirtualServer::ccCheckUsedVirtualServer(), 0);
    EXPECT_EQ(KvdInitInbound(listener.get(), 0), -1);  // no list to join
    EXPECT_EQ(listener->kvd.state.load(), 0);
  }
  serverStarts = 0;
  kvd::setInitSeams(nullptr, countingStart);
  EXPECT_EQ(KvdInit(kCommMethodInProcess), 0);
  EXPECT_EQ(KvdInit(kCommMethodInProcess), 0);
  // The second KvdInit found the list in place and returned 0 without starting anything.
  EXPECT_EQ(serverStarts, 1);
  EXPECT_EQ(DccVirtualServer::ccCheckUsedVirtualServer(), 1);
  listen();
  EXPECT_EQ(KvdEnd(kCommMethodInProcess), 0);
  EXPECT_EQ(DccVirtualServer::ccCheckUsedVirtualServer(), 0);
  End opener(kMode);
  EXPECT_EQ(KvdOpen(opener.get()), -72);
  // A listener that outlived the list still ends cleanly.
  EXPECT_EQ(KvdTerminateInbound(listener.get()), 0);
}

}  // namespace
