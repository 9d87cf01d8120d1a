// The controller's request calls and bacInit's choice of sizes, without
// worker threads (no thread manager is given, so bacInit starts none).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "common/backup/backup_spec.h"
#include "common/comm/session.h"
#include "common/core/circular_queue.h"
#include "common/core/fifo_queue.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/messages/trace_classes.h"
#include "common/operations/backup_controller.h"
#include "common/operations/backup_controller_test_support.h"
#include "common/operations/op_clock_test_support.h"
#include "common/operations/txn_threads.h"
#include "common/platform/threads.h"

namespace {

using op_test::deathTokens;

// A session whose server announces function 10 (multi-session) or not.
Sess_o* newSession(bool multiSession) {
  Sess_o* sess = new_SessionObject(nullptr, 0);
  // The map starts all zero, so with multiSession false the session announces no function at all,
  // and with it true only function 10.
  unsigned char map[kSessFuncMapSize] = {};
  if (multiSession) map[1] = 0x20;  // bit 10: byte 1, third bit from the top
  if (sess != nullptr) sess->sessCopyFuncMap(map);
  return sess;
}

// The session threshold, the TEST_ switches and the allocation seam are process-wide, so a test
// that changes one would alter the tests after it. The fixture restores them on both sides of a
// test; TearDown also runs when a failed ASSERT has left the test body early.
class ControllerCase : public ::testing::Test {
 protected:
  void SetUp() override { setsessionThreshold(5); }
  void TearDown() override {
    setsessionThreshold(5);
    TEST_SESSTHRESHOLD.on = 0;
    TEST_TIMEOUT.on = 0;
    TEST_MAXPRODUCERS.on = 0;
    operations::bacSetAllocSeam(nullptr);
  }
  // bacInit without a thread manager: nothing is started.
  int init(DccBackupController& bac, Sess_o* sess, int resourceUtil, int func = 1) {
    // Callers may pass a null session. The shared session is null too, and both the init flags and
    // countAllSpecs are 0; a test that needs flags calls bacInit itself.
    return bac.bacInit(nullptr, &finished, sess, nullptr, 0, resourceUtil,
                       static_cast<cliFuncState_t>(func), 0);
  }
  // The controller is given the address of this flag, so it must outlive every controller. The
  // controllers are locals of the test bodies and are gone before the fixture's members.
  std::atomic<int> finished{0};
  op_test::InstantClock clock;
  // Declared after clock on purpose: members are destroyed in reverse order, so the scoped use
  // ends while the clock it points to still exists.
  op_test::ScopedClock useClock{&clock};
};

// The first three fields go into bacInit, the last four are what it must choose. Rows are filled
// by position, so the order of the fields matters.
struct SizeRow {
  int resourceUtil;
  bool multiSession;
  int func;
  int threshold, time, producerSessions, producers;
};

// Values up to 10 give fixed sizes, e.g. 5 gives threshold 4, 30 seconds and 2 producer sessions.
// Above 10 the value itself is the threshold and half of it, rounded down, the sessions: 13 gives
// 13 and 6, with the time still 10. Without multi-session support each value tried falls to 2, 45,
// 1, 1. Function codes 14 and 17 keep the 4 sessions but allow one producer thread.
TEST_F(ControllerCase, ResourceUtilisationChoosesThresholdTimeAndProducers) {
  const SizeRow rows[] = {
      {0, true, 1, 2, 45, 1, 1},    {2, true, 1, 2, 45, 1, 1},   {5, true, 1, 4, 30, 2, 2},
      {10, true, 1, 8, 10, 4, 4},   {12, true, 1, 12, 10, 6, 6}, {13, true, 1, 13, 10, 6, 6},
      {12, false, 1, 2, 45, 1, 1},  {5, false, 1, 2, 45, 1, 1},  {2, false, 1, 2, 45, 1, 1},
      {10, true, 14, 8, 10, 4, 1},  {10, true, 17, 8, 10, 4, 1},
  };
  for (const SizeRow& row : rows) {
    SCOPED_TRACE(::testing::Message() << "resourceutil " << row.resourceUtil << " multi "
                                      << row.multiSession << " func " << row.func);
    // The previous row left its own threshold behind. No row expects 5, so a bacInit that failed
    // to set the threshold would show.
    setsessionThreshold(5);
    Sess_o* sess = newSession(row.multiSession);
    ASSERT_NE(sess, nullptr);
    {
      // The inner scope ends the controller before the session it was given is deleted.
      DccBackupController bac;
      ASSERT_EQ(init(bac, sess, row.resourceUtil, row.func), 0);
      EXPECT_EQ(getsessionThreshold(), row.threshold);
      EXPECT_EQ(bac.bacGetTimeSeconds(), row.time);
      // A delta of 0 reads a counter without changing it; the name matters only for code 9.
      EXPECT_EQ(bac.bacChangeReturnNum(bacProducerSessAllowed, 0, nullptr), row.producerSessions);
      EXPECT_EQ(bac.bacGetMaxProducerThreads(), row.producers);
      // Holds in every row although init passes no flags, so holding does not depend on the caller
      // asking for it with kBacHoldSpecs.
      EXPECT_EQ(bac.bacBoolRequest(bacGetHoldSpecs), 1);
    }
    delete_SessionObject(sess);
  }
}

TEST_F(ControllerCase, ResourceUtilisationOneLeavesLaterOperationsSingleSession) {
  Sess_o* sess = newSession(true);
  {
    DccBackupController bac;
    ASSERT_EQ(init(bac, sess, 1), 0);
    EXPECT_EQ(getsessionThreshold(), 1);
    // With value 1 no producer session is allowed, where 0 and 2 give one.
    EXPECT_EQ(bac.bacChangeReturnNum(bacProducerSessAllowed, 0, nullptr), 0);
    EXPECT_EQ(bac.bacGetTimeSeconds(), 45);
  }
  {
    // The threshold stays 1 for the process: the single-session path.
    DccBackupController bac;
    // On this session a value of 10 would give threshold 8, 10 seconds and 4 producers. The
    // threshold of 1 left by the first controller overrides that, so the answers below are 1, 60
    // and 1.
    ASSERT_EQ(bac.bacInit(nullptr, &finished, sess, nullptr, kBacConsumerSessions, 10,
                          static_cast<cliFuncState_t>(1), 0),
              0);
    EXPECT_EQ(getsessionThreshold(), 1);
    EXPECT_EQ(bac.bacGetTimeSeconds(), 60);
    EXPECT_EQ(bac.bacGetMaxProducerThreads(), 1);
    EXPECT_EQ(bac.bacChangeReturnNum(bacProducerSessAllowed, 0, nullptr), 1);
    // The flag was passed in, so bacInit itself must have cleared it: consumers get no sessions of
    // their own on the single-session path.
    EXPECT_EQ(bac.bacGetInitFlag() & kBacConsumerSessions, 0u);
  }
  delete_SessionObject(sess);
}

TEST_F(ControllerCase, TestSwitchesOverrideTheMultiSessionSizes) {
  Sess_o* sess = newSession(true);
  TEST_SESSTHRESHOLD.on = 1;
  TEST_SESSTHRESHOLD.value = 7;
  TEST_TIMEOUT.on = 1;
  TEST_TIMEOUT.value = 3;
  TEST_MAXPRODUCERS.on = 1;
  TEST_MAXPRODUCERS.value = 5;
  {
    DccBackupController bac;
    // Value 2 alone would give 2, 45 and 1 here, so each of the three answers below can only come
    // from its switch.
    ASSERT_EQ(init(bac, sess, 2), 0);
    EXPECT_EQ(getsessionThreshold(), 7);
    EXPECT_EQ(bac.bacGetTimeSeconds(), 3);
    EXPECT_EQ(bac.bacGetMaxProducerThreads(), 5);
  }
  delete_SessionObject(sess);
}

TEST_F(ControllerCase, AFailedAllocationGives102) {
  Sess_o* sess = newSession(true);
  // Parts 0 to 4 are the ones bacInit asks about; the higher numbers belong to the producer and
  // consumer threads.
  for (int part = 0; part < 5; ++part) {
    SCOPED_TRACE(part);
    // Static because the seam is a plain function pointer: a lambda that captured a local would
    // not convert to it. The assignment stands apart since a static's initialiser runs only once,
    // not on each pass.
    static int failing;
    failing = part;
    operations::bacSetAllocSeam([](int p) { return p == failing ? 1 : 0; });
    // A new controller for each part, so its destructor also runs on a controller whose bacInit
    // stopped at that part.
    DccBackupController bac;
    EXPECT_EQ(init(bac, sess, 2), 102);
    EXPECT_EQ(bac.bacBoolRequest(bacGetProducerStarted), 0);
  }
  operations::bacSetAllocSeam(nullptr);
  delete_SessionObject(sess);
}

TEST_F(ControllerCase, TheFirstErrorWinsWithItsFileSpecification) {
  DccBackupController bac;
  ASSERT_EQ(init(bac, nullptr, 2), 0);
  // Asked for before any error exists, so the empty placeholder is already made when the first
  // error arrives and must give way to its file specification.
  fileSpec_t* empty = bac.bacGetErrorFileSpec();
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(bac.bacGetRc(), 0);
  fileSpec_t* first = fmNewFileSpec("/fs", "/dir", "/first");
  fileSpec_t* second = fmNewFileSpec("/fs", "/dir", "/second");
  EXPECT_EQ(bac.bacSetRc(12, first), 1);
  // The 0 means refused: neither the code nor the file specification replaces the first one, and
  // this test still has to free second. It must not free first, which the controller now owns.
  EXPECT_EQ(bac.bacSetRc(41, second), 0);
  EXPECT_EQ(bac.bacGetRc(), 12);
  EXPECT_EQ(bac.bacGetErrorFileSpec(), first);
  fmDeleteFileSpec(second);  // a refused one stays the caller's
}

TEST_F(ControllerCase, CountersAndFileSpaceCounts) {
  DccBackupController bac;
  ASSERT_EQ(init(bac, nullptr, 2), 0);
  EXPECT_EQ(bac.bacChangeReturnNum(bacNumProducers, 2, nullptr), 2);
  EXPECT_EQ(bac.bacChangeReturnNum(bacNumProducers, -1, nullptr), 1);
  EXPECT_EQ(bac.bacChangeReturnNum(bacNumConsumers, 3, nullptr), 3);
  EXPECT_EQ(bac.bacChangeReturnNum(bacNumBaSpecs, 1, nullptr), 1);
  EXPECT_EQ(bac.bacChangeReturnNum(bacProducersExiting, 1, nullptr), 1);
  // Code 9 keeps one count per file-space name: "/home" goes 2, then 1 after the -1, while "/usr"
  // has its own 1. A delta of 0 on a name not yet counted answers 0.
  EXPECT_EQ(bac.bacChangeReturnNum(bacJbbSpecs, 2, "/home"), 2);
  EXPECT_EQ(bac.bacChangeReturnNum(bacJbbSpecs, 1, "/usr"), 1);
  EXPECT_EQ(bac.bacChangeReturnNum(bacJbbSpecs, -1, "/home"), 1);
  EXPECT_EQ(bac.bacChangeReturnNum(bacJbbSpecs, 0, "/HOME"), 0);  // names are case-sensitive
  EXPECT_EQ(bac.bacChangeReturnNum(bacJbbSpecs, 1, nullptr), -1);
  // No thread runs: the counts go back before the controller goes.
  bac.bacChangeReturnNum(bacNumProducers, -1, nullptr);
  // Together these bring the thread counts to zero: producers 2 - 1 - 1, consumers 3 - 3, exiting
  // producers 1 - 1.
  bac.bacChangeReturnNum(bacNumConsumers, -3, nullptr);
  bac.bacChangeReturnNum(bacProducersExiting, -1, nullptr);
}

TEST_F(ControllerCase, FlagsAreRaisedAndRead) {
  DccBackupController bac;
  ASSERT_EQ(bac.bacInit(nullptr, &finished, nullptr, nullptr, kBacCollocation, 2,
                        static_cast<cliFuncState_t>(1), 0),
            0);
  EXPECT_EQ(bac.bacBoolRequest(bacGetSpecsComplete), 0);
  EXPECT_EQ(bac.bacBoolRequest(bacSetSpecsComplete), 1);
  // Must follow the set above: before it, the same unknown code would answer 0.
  EXPECT_EQ(bac.bacBoolRequest(static_cast<baCtype_t>(99)), 1);  // any other code: specsComplete
  EXPECT_EQ(bac.bacBoolRequest(bacGetConsumerStarted), 0);
  EXPECT_EQ(bac.bacBoolRequest(bacSetConsumerStarted), 1);
  EXPECT_EQ(bac.bacBoolRequest(bacGetConsumerStarted), 1);
  EXPECT_EQ(bac.bacBoolRequest(bacSetProducerStarted), 1);
  EXPECT_EQ(bac.bacBoolRequest(bacSetMonitorStarted), 1);
  EXPECT_EQ(bac.bacBoolRequest(bacClearProducerInTransit), 0);
  EXPECT_EQ(bac.bacBoolRequest(bacSetConsumerInError), 1);
  EXPECT_EQ(bac.bacBoolRequest(bacGetAbort), 0);
  EXPECT_EQ(bac.bacBoolRequest(bacSetAbort), 1);
  // Still 0 after the abort: this code reads the front end's flag, which raising the other flags
  // does not touch.
  EXPECT_EQ(bac.bacBoolRequest(bacGetFinished), 0);
  EXPECT_EQ(bac.bacBoolRequest(bacGetCollocation), 1);
  EXPECT_EQ(bac.bacBoolRequest(bacGetHoldSpecs), 1);
  // Aborted: no thread may start.
  EXPECT_EQ(bac.bacNewCPRequest(bacNewProducer, nullptr), 0);
  finished = 1;  // as the monitor's clean-up would
}

TEST_F(ControllerCase, QueueTableRegistersSharesAndIterates) {
  // The table size is taken in the constructor, so the switch is needed only around the next
  // declaration. It is turned off here because TearDown does not reset it.
  TEST_NUMBERTXNQS.on = 1;
  TEST_NUMBERTXNQS.value = 2;
  DccBackupController bac;
  TEST_NUMBERTXNQS.on = 0;
  ASSERT_EQ(init(bac, nullptr, 2), 0);
  fifoObject* a = newfifoObject();
  fifoObject* b = newfifoObject();
  fifoObject* c = newfifoObject();
  // The request takes the address of the queue pointer and some codes write another queue, or
  // null, through it. That is why q is set again before the calls that depend on it.
  fifoObject* q = a;
  ASSERT_EQ(bac.bacTxnQRequest(&q, bacQRegister, 0, nullptr, nullptr), 1);
  q = b;
  ASSERT_EQ(bac.bacTxnQRequest(&q, bacQRegister, 0, nullptr, nullptr), 1);
  q = c;
  EXPECT_EQ(bac.bacTxnQRequest(&q, bacQRegister, 0, nullptr, nullptr), -1);  // table full
  EXPECT_EQ(bac.bacTxnQRequest(&q, bacQNumConsumers, 1, nullptr, nullptr), -1);  // no slot
  EXPECT_EQ(bac.bacGetNumTxnQs(), 2);

  q = a;
  EXPECT_EQ(bac.bacTxnQRequest(&q, bacQNumProducers, 2, nullptr, nullptr), 2);
  q = b;
  EXPECT_EQ(bac.bacTxnQRequest(&q, bacQNumProducers, 3, nullptr, nullptr), 3);
  // Sharing without joining answers the other queue's producers.
  q = a;
  // With argument 0 the call only looks: it moves q from a to b and answers b's 3 producers,
  // leaving b free for the joiner below.
  EXPECT_EQ(bac.bacTxnQRequest(&q, bacQShare, 0, nullptr, nullptr), 3);
  EXPECT_EQ(q, b);
  // Joining marks the queue as shared; a second joiner finds none.
  q = a;
  EXPECT_EQ(bac.bacTxnQRequest(&q, bacQShare, 1, nullptr, nullptr), 1);
  EXPECT_EQ(q, b);
  q = a;
  EXPECT_EQ(bac.bacTxnQRequest(&q, bacQShare, 1, nullptr, nullptr), -1);
  EXPECT_EQ(q, nullptr);
  // A proxying queue is not offered.
  q = b;
  EXPECT_EQ(bac.bacTxnQRequest(&q, bacQProxying, 1, nullptr, nullptr), 1);
  q = a;
  EXPECT_EQ(bac.bacTxnQRequest(&q, bacQShare, 0, nullptr, nullptr), -1);

  fifoObject* seen = nullptr;
  // Here the argument is an index in order of registration and the pointer is output only, so it
  // may start as null. Index 2 is past the two queues and gives -1.
  EXPECT_EQ(bac.bacTxnQRequest(&seen, bacQIterate, 0, nullptr, nullptr), 0);
  EXPECT_EQ(seen, a);
  EXPECT_EQ(bac.bacTxnQRequest(&seen, bacQIterate, 1, nullptr, nullptr), 1);
  EXPECT_EQ(seen, b);
  EXPECT_EQ(bac.bacTxnQRequest(&seen, bacQIterate, 2, nullptr, nullptr), -1);
  // Only c is freed here: its registration was refused, while a and b now belong to the
  // controller.
  deletefifoObject(c);
}

TEST_F(ControllerCase, DeferredTableNeedsASecondConsumer) {
  DccBackupController bac;
  ASSERT_EQ(init(bac, nullptr, 2), 0);
  fifoObject* a = newfifoObject();
  fifoObject* b = newfifoObject();
  fifoObject* q = a;
  ASSERT_EQ(bac.bacTxnQRequest(&q, bacQRegister, 0, nullptr, nullptr), 1);
  q = b;
  ASSERT_EQ(bac.bacTxnQRequest(&q, bacQRegister, 0, nullptr, nullptr), 1);

  // This is the controller's own consumer count, not that of a queue. Parking needs it to be at
  // least 2, so that another consumer exists to take the queue up.
  bac.bacChangeReturnNum(bacNumConsumers, 1, nullptr);
  q = a;
  EXPECT_EQ(bac.bacTxnQRequest(&q, bacQDeferred, 1, nullptr, nullptr), -1);  // only one consumer
  bac.bacChangeReturnNum(bacNumConsumers, 1, nullptr);
  // Argument 1 parks the queue, argument 0 takes a parked one. The refused call above left q at a,
  // so a is parked now.
  EXPECT_EQ(bac.bacTxnQRequest(&q, bacQDeferred, 1, nullptr, nullptr), 1);
  // Its own queue is not handed back to the consumer that parked it.
  q = a;
  EXPECT_EQ(bac.bacTxnQRequest(&q, bacQDeferred, 0, nullptr, nullptr), -1);
  q = b;
  EXPECT_EQ(bac.bacTxnQRequest(&q, bacQDeferred, 0, nullptr, nullptr), 1);
  EXPECT_EQ(q, a);
  // Taking a queue also removes it from the table, so a second request finds nothing.
  q = b;
  EXPECT_EQ(bac.bacTxnQRequest(&q, bacQDeferred, 0, nullptr, nullptr), -1);
  bac.bacChangeReturnNum(bacNumConsumers, -2, nullptr);
}

TEST_F(ControllerCase, HandBacksStayWithinRetireTokens) {
  DccBackupController bac;
  ASSERT_EQ(init(bac, nullptr, 2), 0);
  fifoObject* q = newfifoObject();
  ASSERT_EQ(bac.bacTxnQRequest(&q, bacQRegister, 0, nullptr, nullptr), 1);
  // The count is held between 0 and the retire tokens. With no token, adding one answers 0 rather
  // than an error; with two tokens the steps +1, +1, +1, -1, -1, -1 give 1, 2, 2, 1, 0, 0.
  EXPECT_EQ(bac.bacTxnQRequest(&q, bacQHandBacks, 1, nullptr, nullptr), 0);  // no token to stand for
  EXPECT_EQ(bac.bacTxnQRequest(&q, bacQRetireTokens, 2, nullptr, nullptr), 2);
  EXPECT_EQ(bac.bacTxnQRequest(&q, bacQHandBacks, 1, nullptr, nullptr), 1);
  EXPECT_EQ(bac.bacTxnQRequest(&q, bacQHandBacks, 1, nullptr, nullptr), 2);
  EXPECT_EQ(bac.bacTxnQRequest(&q, bacQHandBacks, 1, nullptr, nullptr), 2);
  EXPECT_EQ(bac.bacTxnQRequest(&q, bacQHandBacks, -1, nullptr, nullptr), 1);
  EXPECT_EQ(bac.bacTxnQRequest(&q, bacQHandBacks, -1, nullptr, nullptr), 0);
  EXPECT_EQ(bac.bacTxnQRequest(&q, bacQHandBacks, -1, nullptr, nullptr), 0);
}

TEST_F(ControllerCase, TheLastProducerQuiescesItsQueue) {
  // The tokens expected are consumers plus pending starts minus deferred consumers: 2 + 0 - 0 = 2,
  // 1 + 1 - 0 = 2 and 3 + 0 - 1 = 1. A starting consumer needs a token as well, since it will read
  // the queue once it runs.
  struct Row {
    int consumers, startPending, deferred, tokens;
  } rows[] = {{2, 0, 0, 2}, {1, 1, 0, 2}, {3, 0, 1, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.consumers << " " << row.startPending << " " << row.deferred);
    DccBackupController bac;
    ASSERT_EQ(init(bac, nullptr, 2), 0);
    fifoObject* q = newfifoObject();
    ASSERT_EQ(bac.bacTxnQRequest(&q, bacQRegister, 0, nullptr, nullptr), 1);
    bac.bacTxnQRequest(&q, bacQNumConsumers, row.consumers, nullptr, nullptr);
    bac.bacTxnQRequest(&q, bacQStartPending, row.startPending, nullptr, nullptr);
    bac.bacTxnQRequest(&q, bacQDeferredCount, row.deferred, nullptr, nullptr);
    // Two producers, so that the first to leave can be seen to place nothing; only the drop to 0
    // quiesces the queue.
    bac.bacTxnQRequest(&q, bacQNumProducers, 2, nullptr, nullptr);
    EXPECT_EQ(bac.bacTxnQRequest(&q, bacQNumProducers, -1, nullptr, nullptr), 1);
    EXPECT_EQ(q->fifoQreturnNumEntries(q), 0u);
    EXPECT_EQ(bac.bacTxnQRequest(&q, bacQNumProducers, -1, nullptr, nullptr), 0);
    EXPECT_EQ(bac.bacTxnQRequest(&q, bacQQuiesced, 0, nullptr, nullptr), 1);
    EXPECT_EQ(bac.bacTxnQRequest(&q, bacQDeathtokens, 0, nullptr, nullptr), row.tokens);
    // The line above reads the slot's counter, this one counts the tokens really on the queue; the
    // two must agree.
    EXPECT_EQ(deathTokens(q), row.tokens);
    bac.bacTxnQRequest(&q, bacQStartPending, -row.startPending, nullptr, nullptr);
  }
}

TEST_F(ControllerCase, AQuiescedQueueWaitsForItsSharers) {
  // Two threads place death tokens on the queue at once: the platform
  // mutexes must lock (in single-thread mode they do nothing and an insert
  // can be lost).
  struct MultiThreaded {
    // The guard is declared before the controller and so destroyed after it: locking stays on
    // until the controller is gone.
    MultiThreaded() { psSetThreadMode(1); }
    ~MultiThreaded() { psSetThreadMode(0); }
  } mode;
  DccBackupController bac;
  ASSERT_EQ(init(bac, nullptr, 2), 0);
  fifoObject* q = newfifoObject();
  ASSERT_EQ(bac.bacTxnQRequest(&q, bacQRegister, 0, nullptr, nullptr), 1);
  bac.bacTxnQRequest(&q, bacQNumConsumers, 1, nullptr, nullptr);
  // Raised before the producer starts to leave; otherwise the quiesce could finish without having
  // to wait.
  bac.bacTxnQRequest(&q, bacQSharing, 1, nullptr, nullptr);
  bac.bacTxnQRequest(&q, bacQNumProducers, 1, nullptr, nullptr);
  std::atomic<bool> left{false};
  std::thread producer([&] {
    // The thread uses a pointer of its own, because the request can write through it while the
    // main thread keeps using q.
    fifoObject* mine = q;
    bac.bacTxnQRequest(&mine, bacQNumProducers, -1, nullptr, nullptr);
    left = true;
  });
  // The leaving producer waits while a consumer of another queue shares this one.
  for (int i = 0; i < 50 && bac.bacTxnQRequest(&q, bacQQuiesced, 0, nullptr, nullptr) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The loop above polls for at most 50 times 20 ms, about a second, until the queue is marked
  // quiesced. The mark is visible while the producer is still inside its call, so it is raised
  // before the wait.
  EXPECT_FALSE(left.load());
  // The sharing count reaching 0 is what lets the producer go on; without this call the join below
  // would not return.
  EXPECT_EQ(bac.bacTxnQRequest(&q, bacQSharing, -1, nullptr, nullptr), 0);
  producer.join();
  EXPECT_TRUE(left.load());
  // The sharer's departure placed a token per consumer, and so did the quiesce.
  EXPECT_EQ(deathTokens(q), 2);
}

TEST_F(ControllerCase, PlainRequestsLeaveTheErrorLogAlone) {
  // A request without alternates or texts, queued and freed with the
  // controller, and a controller that never had an audit directory: none of
  // it may reach the error log.
  op_test::ErrorLogCapture log;
  {
    DccBackupController bac;
    ASSERT_EQ(init(bac, nullptr, 2), 0);
    for (int i = 0; i < 2; ++i) {
      // A local is enough: the controller queues a copy, and the caller keeps its own.
      backupSpec spec(fmNewFileSpec("/fs", "/dir", "/name"));
      ASSERT_EQ(bac.bacRequestHandler(nullptr, &spec), 0);
    }
  }
  // bacFreeSpec frees the block as well as its contents, so this one must come from the tracked
  // allocator and be built in place; a local would not do.
  auto* spec = static_cast<backupSpec*>(vltMalloc(sizeof(backupSpec), __FILE__, __LINE__));
  ASSERT_NE(spec, nullptr);
  new (spec) backupSpec(fmNewFileSpec("/fs", "/dir", "/name"));
  bacFreeSpec(spec);
  // Read after the inner scope has ended, so the log also covers the controller's destructor
  // freeing the two queued copies.
  EXPECT_EQ(log.text().find(op_test::kNullFreeLine), std::string::npos) << log.text();
}

TEST_F(ControllerCase, UnknownRequestCodesStopTheProcess) {
  // The threadsafe style runs the test again in a fresh process for each death check, instead of
  // carrying on from a fork of this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  DccBackupController bac;
  ASSERT_EQ(init(bac, nullptr, 2), 0);
  fifoObject* q = nullptr;
  // Both codes are real but belong to the other call: 25 is a queue request and 41 a counter. Each
  // call must refuse what is not its own by stopping, not by answering -1.
  EXPECT_DEATH(bac.bacChangeReturnNum(static_cast<baCtype_t>(25), 1, nullptr), "");
  EXPECT_DEATH(bac.bacTxnQRequest(&q, static_cast<baCtype_t>(41), 1, nullptr, nullptr), "");
}

}  // namespace

namespace {

// A queued system-object request owns the alternates it was given: freeing
// it frees them (the leak checker of the test build sees any left).
TEST(BacFreeSpec, FreesTheAlternatesOfASystemObjectRequest) {
  auto* spec = static_cast<backupSpec*>(vltMalloc(sizeof(backupSpec), __FILE__, __LINE__));
  ASSERT_NE(spec, nullptr);
  new (spec) backupSpec(fmNewFileSpec("/fs", "/dir", "/name"));
  ASSERT_EQ(baInitSysObjSpec(spec, 0x80), 0);
  // Both alternates must exist before the free, or the test would pass without showing anything.
  ASSERT_NE(spec->altFileSpecP, nullptr);
  ASSERT_NE(spec->altAttribP, nullptr);
  // This also frees the file specification and the block itself, so spec must not be used
  // afterwards.
  bacFreeSpec(spec);
}

}  // namespace
