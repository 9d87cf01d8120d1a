// The backup operation's threads end to end without a server: the front
// end's calls on a controller, producers running a scan that queues scripted
// transactions, the real consumers sending them to a scripted server that
// commits, and the monitor, at several sizes of the operation. Each case
// bounds its wait (the operation must finish within 60 s).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/backup/backup_request.h"
#include "common/backup/backup_spec.h"
#include "common/comm/session.h"
#include "common/comm/session_table.h"
#include "common/core/anchor.h"
#include "common/core/fifo_queue.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/core/mutex_wrappers.h"
#include "common/core/thread_data.h"
#include "common/core/thread_manager.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/messages/trace_classes.h"
#include "common/operations/backup_controller.h"
#include "common/operations/backup_controller_test_support.h"
#include "common/operations/item_state_rules.h"
#include "common/operations/op_clock_test_support.h"
#include "common/operations/perf_monitor.h"
#include "common/operations/task_status.h"
#include "common/operations/txn_block.h"
#include "common/operations/txn_consumer.h"
#include "common/operations/txn_producer.h"
#include "common/operations/txn_threads.h"
#include "common/options/client_options.h"
#include "common/platform/threads.h"

namespace {

// The scripted server: every transaction commits unless a name is scripted
// to fail; it counts the commits per object and the sessions that are open
// at once.
struct Server {
  std::mutex m;
  std::map<Sess_o*, std::vector<std::string>> open;  // sent, not yet committed
  std::map<std::string, int> committed;
  std::map<std::string, int> sendRc;  // once per name
  std::set<Sess_o*> sessions;
  size_t mostSessions = 0;
  int signOnRc = 0;       // for sessions of the threads' own
  int signOnFailFrom = 0;  // fail every own session from the n-th on (0 none)
  int signOns = 0;
  std::string breakAt;  // the connection is lost when this object's transaction ends
  // The server aborts the transaction of this object once, with the reason.
  std::string abortAt;
  uint8_t abortReason = 0;
  int aborted = 0;
  int reopenRc = 0;
  // The send of this object waits until the gate opens (at most 30 s).
  std::string gateAt;
  bool gateOpen = false;
  std::condition_variable gate;
  std::atomic<bool> gateEntered{false};
  std::atomic<bool> gatedSendReturned{false};
};
Server* server = nullptr;

// Counts the ends of the threads the server aborted a transaction of: each
// such thread arms its own guard, which goes with the thread.
std::atomic<int> abortedThreadsEnded{0};
struct EndOfThread {
  bool armed = false;
  ~EndOfThread() {
    if (armed) abortedThreadsEnded.fetch_add(1);
  }
};
thread_local EndOfThread endOfThread;

std::string nameOf(const fileSpec_t* spec) { return spec != nullptr && spec->ll != nullptr ? spec->ll : ""; }

void seen(Sess_o* sess) {
  server->sessions.insert(sess);
  if (server->sessions.size() > server->mostSessions) server->mostSessions = server->sessions.size();
}

int beginTxn(Sess_o* sess) {
  std::lock_guard<std::mutex> lock(server->m);
  seen(sess);
  server->open[sess].clear();
  return 0;
}
int beginTxnEnhanced(Sess_o* sess, uint64_t, uint8_t) { return beginTxn(sess); }
int endTxn(Sess_o* sess, uint8_t* vote, uint8_t* reason) {
  std::lock_guard<std::mutex> lock(server->m);
  for (const std::string& name : server->open[sess])
    if (name == server->breakAt) {
      server->open[sess].clear();
      return -50;
    }
  for (const std::string& name : server->open[sess])
    if (name == server->abortAt && *vote == 1) {
      server->abortAt.clear();
      server->aborted++;
      endOfThread.armed = true;
      server->open[sess].clear();
      *vote = 2;
      *reason = server->abortReason;
      return 0;
    }
  if (*vote == 1)
    for (const std::string& name : server->open[sess]) server->committed[name]++;
  server->open[sess].clear();
  *reason = 0;
  return 0;
}
int endTxnEnhanced(Sess_o* sess, uint8_t* vote, uint16_t* reason, uint8_t* deferredVote, uint16_t*,
                   uint64_t*) {
  uint8_t r = 0;
  int rc = endTxn(sess, vote, &r);
  *reason = r;
  *deferredVote = 0;
  return rc;
}
int getStats(Sess_o*, uint64_t stats[4]) {
  for (int i = 0; i < 4; i++) stats[i] = 0;
  return 0;
}
int mcSetting(Sess_o*, uint32_t, uint32_t, int) { return 0; }
int sendObj(Sess_o* sess, TxnBlock* item, txnStatusCallback_t, void*, dsConfirmSet*, int, idObject_t*,
            dcObject*, fileSpec_t*, int, int, void*) {
  std::unique_lock<std::mutex> lock(server->m);
  const std::string name = nameOf(item->fileSpec);
  if (!server->gateAt.empty() && name == server->gateAt) {
    server->gateEntered = true;
    server->gate.wait_for(lock, std::chrono::seconds(30), [] { return server->gateOpen; });
    server->gatedSendReturned = true;
  }
  auto it = server->sendRc.find(name);
  if (it != server->sendRc.end()) {
    const int rc = it->second;
    server->sendRc.erase(it);
    return rc;
  }
  server->open[sess].push_back(name);
  return 0;
}
int reopen(Sess_o*, int (*)(Sess_o*, int, void*, const char*), void*) {
  std::lock_guard<std::mutex> lock(server->m);
  return server->reopenRc;
}
int check(Sess_o*) { return 0; }
int incrDate(Sess_o*, uint32_t, char*, uint16_t) { return 0; }
int typeUpdate(Sess_o*, char*, char*, char*) { return 0; }

int signOn(Sess_o* sess) {
  std::lock_guard<std::mutex> lock(server->m);
  server->signOns++;
  if (server->signOnFailFrom != 0 && server->signOns >= server->signOnFailFrom) return 27;
  if (server->signOnRc == 0) seen(sess);
  return server->signOnRc;
}
int threadCheck(Sess_o*, void*) { return 0; }

// The scan: each specification's low-level name "/n" asks for n
// transactions of three objects each, named after the backup specification.
std::atomic<int> scans{0};
std::atomic<int32_t> firstQueueMax{-1};  // the queue's maximum size when the first scan begins
int fakeScan(backupPrivObject_t* obj, backupSpec* spec) {
  scans.fetch_add(1);
  const std::string tag = nameOf(spec->fileSpecP);
  const int txns = std::stoi(tag.substr(1));
  fifoObject* queue = tlGetTxnQ(baGetProducer(obj));
  int32_t unset = -1;
  firstQueueMax.compare_exchange_strong(unset, queue->fifoQreturnMaxQSize(queue));
  auto* info = static_cast<funcSpecInfo_t*>(vltCalloc(1, sizeof(funcSpecInfo_t), __FILE__, __LINE__));
  info->eyeCatcher = kFuncSpecInfoEye;
  info->mutex = pkCreateMutex();
  info->fileSpec = fmNewFileSpec("/fs", "/dir", "");
  info->txnCount = txns;
  info->lastTxn = 1;
  info->backupType = 2;
  for (int t = 0; t < txns; ++t) {
    const int pool = vltpCreate(4, __FILE__, __LINE__);
    auto* txn = static_cast<txnSpec_t*>(mpAlloc(pool, sizeof(txnSpec_t)));
    std::memset(static_cast<void*>(txn), 0, sizeof(txnSpec_t));
    txn->pool = pool;
    txn->vote = 1;
    txn->info = info;
    txn->txnList = new_LinkedList(nullptr, pool);
    for (int i = 0; i < 3; ++i) {
      auto* item = static_cast<TxnBlock*>(mpAlloc(pool, sizeof(TxnBlock)));
      std::memset(static_cast<void*>(item), 0, sizeof(TxnBlock));
      item->action = 1;
      item->state = kItemToSend;
      item->attrib.size = 100;
      item->attrib.type = 1 | 8;
      const std::string name = tag + "." + std::to_string(t) + "." + std::to_string(i);
      item->fileSpec = fmMPNewFileSpec(pool, nullptr, "/fs", "/dir", name.c_str());
      llInsertAtBottom(txn->txnList, item);
      txn->txnListCount++;
    }
    const int rc = queue->fifoQinsert(queue, txn);
    if (rc != 0) return rc;
  }
  return 0;
}

Thread_o* manager() {
  static tsdCleanUp_t cleanUps[kTsdCleanUpEntries] = {};
  static Thread_o* mgr = [] {
    pkTSDinit();
    return new_ThreadMgrObject(cleanUps);
  }();
  return mgr;
}

// Waits up to 30 s for the condition; whether it came true.
template <typename Condition>
bool within30s(Condition done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

class ThreadsCase : public ::testing::Test {
 protected:
  // The operation's threads share the queues, the pools, the session table
  // and the controller's counters under the platform mutexes, which lock
  // only in multi-threaded mode: in the process's initial single-thread mode
  // every lock is a no-op and the threads corrupt what they share.
  static void SetUpTestSuite() { psSetThreadMode(1); }
  static void TearDownTestSuite() { psSetThreadMode(0); }

  // Starts the controller as the drivers do (consumer sessions, resource
  // utilisation 5): "" or what failed.
  std::string startController(DccBackupController& bac) {
    return bac.bacInit(manager(), &finished, mainSess, nullptr, kBacConsumerSessions, 5,
                       static_cast<cliFuncState_t>(1), 1) == 0
               ? ""
               : "bacInit failed";
  }
  // The controller started, one request for the name queued into spec and
  // the specifications complete: "" or what failed.
  std::string startOneRequest(DccBackupController& bac, backupSpec* spec, const char* name) {
    if (std::string failed = startController(bac); !failed.empty()) return failed;
    spec->fileSpecP = fmNewFileSpec("/fs", "/dir", name);
    if (bac.bacRequestHandler(mainSess, spec) != 0) return "request refused";
    bac.bacBoolRequest(bacSetSpecsComplete);
    return "";
  }

  // One request for the name, its first send held at the server's gate
  // while step runs beside the front end's wait (the threads' messages go
  // to its loop) with the request's transaction queue; then the gate
  // opens. "rc N" of the operation, or what the set-up or step found wrong.
  std::string runHeldAtTheFirstSend(
      const char* name, const std::function<std::string(DccBackupController&, fifoObject*)>& step) {
    auto run = std::async(std::launch::async, [&]() -> std::string {
      DccBackupController bac;
      backupSpec spec{};
      if (std::string failed = startOneRequest(bac, &spec, name); !failed.empty()) return failed;
      std::string problem;
      std::thread steps([&] {
        fifoObject* queue = nullptr;
        if (!within30s([&] { return srv.gateEntered.load(); }))
          problem = "the first send was never reached";
        else if (bac.bacTxnQRequest(&queue, bacQIterate, 0, nullptr, nullptr) != 0)
          problem = "no transaction queue";
        else
          problem = step(bac, queue);
        {
          std::lock_guard<std::mutex> lock(srv.m);
          srv.gateOpen = true;
        }
        srv.gate.notify_all();
      });
      const int rc = bac.bacWaitTillComplete(0);
      steps.join();
      if (!problem.empty()) return problem;
      return "rc " + std::to_string(rc);
    });
    if (run.wait_for(std::chrono::seconds(150)) != std::future_status::ready) {
      ADD_FAILURE() << "the operation did not end within 150 s";
      std::abort();
    }
    return run.get();
  }

  void SetUp() override {
    ASSERT_EQ(bIsSingleThread.load(), 0) << "the platform mutexes would not lock";
    abortedThreadsEnded = 0;
    ASSERT_NE(manager(), nullptr);
    savedAnchor = GAnchorP;
    anchor.store(0, manager());
    GAnchorP = &anchor;
    server = &srv;
    operations::ConsumerCalls c{};
    c.beginTxn = beginTxn;
    c.beginTxnEnhanced = beginTxnEnhanced;
    c.endTxn = endTxn;
    c.endTxnEnhanced = endTxnEnhanced;
    c.getStats = getStats;
    c.sendVsTxnMcSetting = mcSetting;
    c.sendObj = sendObj;
    c.reopenSess = reopen;
    c.checkSession = check;
    c.fsIncrDateUpdate = incrDate;
    c.fsTypeUpdate = typeUpdate;
    operations::tlSetConsumerCalls(&c);
    operations::ThreadSessionCalls s{signOn, threadCheck};
    operations::bacSetThreadSessionCalls(&s);
    baSetRequestScan(fakeScan);
    setsessionThreshold(5);
    mainSess = new_SessionObject(&options, 0);
    ASSERT_NE(mainSess, nullptr);
    unsigned char map[kSessFuncMapSize] = {};
    map[1] = 0x20;  // function 10
    mainSess->sessCopyFuncMap(map);
  }
  void TearDown() override {
    TEST_MAXPRODUCERS.on = 0;
    operations::bacSetAllocSeam(nullptr);
    delete_SessionObject(mainSess);
    baSetRequestScan(nullptr);
    operations::bacSetThreadSessionCalls(nullptr);
    operations::tlSetConsumerCalls(nullptr);
    setsessionThreshold(5);
    GAnchorP = savedAnchor;
    server = nullptr;
  }

  // Runs an operation of the specifications (each "/n": n transactions)
  // and returns its result; the whole of it must end within 60 s.
  int operation(int resourceUtil, const std::vector<int>& specs, uint32_t initFlag = kBacConsumerSessions) {
    auto run = std::async(std::launch::async, [&] {
      DccBackupController bac;
      int rc = bac.bacInit(manager(), &finished, mainSess, nullptr, initFlag, resourceUtil,
                           static_cast<cliFuncState_t>(1), 1);
      if (rc != 0) return rc;
      for (int n : specs) {
        backupSpec spec{};
        spec.fileSpecP = fmNewFileSpec("/fs", "/dir", ("/" + std::to_string(n)).c_str());
        rc = bac.bacRequestHandler(mainSess, &spec);
        if (rc != 0) return rc;
      }
      bac.bacBoolRequest(bacSetSpecsComplete);
      rc = bac.bacWaitTillComplete(0);
      threshold = getsessionThreshold();
      producerSessions = bac.bacChangeReturnNum(bacProducerSessOpened, 0, nullptr);
      return rc;
    });
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the operation did not end within 60 s";
      std::abort();  // its threads still use this fixture
    }
    return run.get();
  }
  // Every scripted object of the specifications committed exactly once.
  void expectCommittedOnce(const std::vector<int>& specs) {
    std::lock_guard<std::mutex> lock(srv.m);
    size_t expected = 0;
    for (int n : specs) {
      for (int t = 0; t < n; ++t)
        for (int i = 0; i < 3; ++i) {
          const std::string name = "/" + std::to_string(n) + "." + std::to_string(t) + "." + std::to_string(i);
          EXPECT_EQ(srv.committed[name], 1) << name;
        }
      expected += static_cast<size_t>(n) * 3;
    }
    EXPECT_EQ(srv.committed.size(), expected);
  }

  Server srv;
  clientOptions options{};
  Sess_o* mainSess = nullptr;
  std::atomic<int> finished{0};
  int threshold = 0;
  int producerSessions = 0;
  DccAnchor anchor;
  DccAnchor* savedAnchor = nullptr;
  op_test::InstantClock clock;
  op_test::ScopedClock useClock{&clock};
};

// One producer and one consumer sharing the front end's session.
TEST_F(ThreadsCase, EveryTransactionIsCommittedOnceInASingleSession) {
  // Whatever the operation frees on its way, it never frees a null block
  // (each such free is a line in the error log).
  op_test::ErrorLogCapture log;
  for (int ru : {1}) {
    SCOPED_TRACE(ru);
    srv.committed.clear();
    srv.sessions.clear();
    srv.mostSessions = 0;
    finished = 0;
    setsessionThreshold(5);
    const std::vector<int> specs = {7, 1, 12, 3};
    EXPECT_EQ(operation(ru, specs), 0);
    EXPECT_EQ(finished.load(), 1);
    expectCommittedOnce(specs);
    // The main session plus the threads' own, never above the threshold.
    EXPECT_LE(srv.mostSessions, static_cast<size_t>(threshold) + 1);
  }
  EXPECT_EQ(log.text().find(op_test::kNullFreeLine), std::string::npos) << log.text();
}

// A producer that takes a request before the front end has completed the
// list holds it, looking at the hold every few milliseconds, never sleeping
// a whole second: the list's completion ends the hold, and a hold that
// lasts its whole second puts the request back and holds it again.
TEST_F(ThreadsCase, AHeldRequestGoesOnWhenTheListCompletes) {
  struct StepClock : op_test::InstantClock {
    void sleepMs(int milliseconds) override {
      (milliseconds < 1000 ? shortSleeps : longSleeps).fetch_add(1);
      InstantClock::sleepMs(milliseconds);
    }
    std::atomic<int> shortSleeps{0};
    std::atomic<int> longSleeps{0};
  } steps;
  op_test::ScopedClock useSteps(&steps);
  auto run = std::async(std::launch::async, [&]() -> std::string {
    DccBackupController bac;
    if (startController(bac) != "") return "bacInit failed";
    backupSpec spec{};
    spec.fileSpecP = fmNewFileSpec("/fs", "/dir", "/2");
    if (bac.bacRequestHandler(mainSess, &spec) != 0) return "request refused";
    // More than a whole hold (a second of 5 ms steps) with the list open.
    const bool held = within30s([&] { return steps.shortSleeps.load() > 250; });
    const int longSleeps = steps.longSleeps.load();
    bac.bacBoolRequest(bacSetSpecsComplete);
    const int rc = bac.bacWaitTillComplete(0);
    if (!held) return "the request was never held in short steps";
    if (longSleeps != 0) return std::to_string(longSleeps) + " sleep(s) of a second while held";
    return "rc " + std::to_string(rc);
  });
  if (run.wait_for(std::chrono::seconds(90)) != std::future_status::ready) {
    ADD_FAILURE() << "the operation did not end within 90 s";
    std::abort();
  }
  EXPECT_EQ(run.get(), "rc 0");
  expectCommittedOnce({2});
}

TEST_F(ThreadsCase, AFailedObjectRecordsTheFirstErrorAndAborts) {
  // The connection breaks at the end of the second transaction and cannot
  // be opened again.
  srv.breakAt = "/4.1.1";
  srv.reopenRc = 27;
  const int rc = operation(1, {4});
  EXPECT_NE(rc, 0);
  EXPECT_EQ(finished.load(), 1);
  std::lock_guard<std::mutex> lock(srv.m);
  EXPECT_EQ(srv.committed["/4.0.0"], 1);
  EXPECT_EQ(srv.committed.count("/4.1.1"), 0u);
  EXPECT_EQ(srv.committed.count("/4.3.0"), 0u);
}

TEST_F(ThreadsCase, ConsumersThatCannotSignOnFallBackToTheirProducersSession) {
  // Every session of a thread's own fails to sign on: the first producer
  // shares the main session, its consumer its producer's session.
  srv.signOnRc = 27;
  const std::vector<int> specs = {5, 2};
  EXPECT_EQ(operation(5, specs), 0);
  expectCommittedOnce(specs);
  std::lock_guard<std::mutex> lock(srv.m);
  EXPECT_EQ(srv.sessions.size(), 1u);
  EXPECT_EQ(*srv.sessions.begin(), mainSess);
}

TEST_F(ThreadsCase, ANewQueueStartsWithRoomForFiveWaitingTransactions) {
  // A queue of maximum size 4 accepts an insert while it holds at most 4,
  // so five transactions wait before the producer blocks.
  firstQueueMax = -1;
  const std::vector<int> specs = {9};
  EXPECT_EQ(operation(1, specs), 0);
  EXPECT_EQ(firstQueueMax.load(), 4);
  expectCommittedOnce(specs);
}

TEST_F(ThreadsCase, AConsumerWhoseFirstEntryIsADeathTokenSignsOnToNothing) {
  // No specification at all: the queue's first entry is the death token of
  // its quiesce, and the consumer ends without opening a session of its
  // own. Every sign-on the server saw came from a producer.
  EXPECT_EQ(operation(5, {}), 0);
  EXPECT_EQ(finished.load(), 1);
  std::lock_guard<std::mutex> lock(srv.m);
  EXPECT_GE(producerSessions, 1);
  EXPECT_EQ(srv.signOns, producerSessions);
  EXPECT_TRUE(srv.committed.empty());
}

TEST_F(ThreadsCase, AConsumerWithWorkSignsOnItself) {
  // The counterpart of the case above: the same operation with one
  // transaction makes the consumer open its own session.
  EXPECT_EQ(operation(5, {1}), 0);
  expectCommittedOnce({1});
  std::lock_guard<std::mutex> lock(srv.m);
  EXPECT_GT(srv.signOns, producerSessions);
}

TEST_F(ThreadsCase, DestroyingTheControllerUnderRunningThreadsWaitsBeforeFreeing) {
  // The consumer is held inside a send when the front end destroys the
  // controller. The destructor places its death tokens and waits; the send
  // is let go only from the destructor's own sleep, and the destructor must
  // not return (nor free the queues the consumer still uses) before the
  // threads have ended.
  srv.gateAt = "/2.0.0";
  auto run = std::async(std::launch::async, [&] {
    auto* bac = new DccBackupController;
    if (bac->bacInit(manager(), &finished, mainSess, nullptr, kBacConsumerSessions, 5,
                     static_cast<cliFuncState_t>(1), 1) != 0) {
      delete bac;
      return std::string("bacInit failed");
    }
    backupSpec spec{};
    spec.fileSpecP = fmNewFileSpec("/fs", "/dir", "/2");
    if (bac->bacRequestHandler(mainSess, &spec) != 0) return std::string("request refused");
    bac->bacBoolRequest(bacSetSpecsComplete);  // the producers take the specifications from here on
    for (int i = 0; i < 30000 && !srv.gateEntered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!srv.gateEntered) return std::string("the send was never reached");
    const std::thread::id destroyer = std::this_thread::get_id();
    clock.setHook([&, destroyer](int64_t) {
      if (std::this_thread::get_id() != destroyer) return;
      {
        std::lock_guard<std::mutex> lock(srv.m);
        srv.gateOpen = true;
      }
      srv.gate.notify_all();
      // Give the threads real time to end while the destructor sleeps.
      for (int i = 0; i < 30000; ++i) {
        if (bac->bacChangeReturnNum(bacNumConsumers, 0, nullptr) == 0 &&
            bac->bacChangeReturnNum(bacNumProducers, 0, nullptr) == 0)
          break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    delete bac;
    clock.setHook(nullptr);
    return std::string(srv.gatedSendReturned ? "ok" : "destroyed before the send returned");
  });
  if (run.wait_for(std::chrono::seconds(90)) != std::future_status::ready) {
    ADD_FAILURE() << "the destruction did not end within 90 s";
    std::abort();
  }
  EXPECT_EQ(run.get(), "ok");
  EXPECT_EQ(finished.load(), 1);
  std::lock_guard<std::mutex> lock(srv.m);
  // The transaction in work was finished; nothing was committed twice.
  for (const auto& [name, count] : srv.committed) EXPECT_EQ(count, 1) << name;
}

TEST_F(ThreadsCase, ATransactionNeedingAMountPointGoesToTheOtherConsumerOfItsQueue) {
  // One producer, one queue. While the queue's first consumer is held in
  // the send of the first transaction, a second consumer joins the queue
  // and is told that the next transaction needs a mount point (41). It
  // hands the transaction back to its queue and leaves; another consumer of
  // the queue sends it (the first, or one the monitor adds while the head
  // does not move), so nothing is reported failed and every object is
  // committed once.
  TEST_MAXPRODUCERS.on = 1;
  TEST_MAXPRODUCERS.value = 1;
  srv.gateAt = "/4.0.0";
  srv.abortAt = "/4.1.0";
  srv.abortReason = 41;
  std::atomic<int> sends41{0};
  // A second consumer joins (the monitor may add it itself, as the head
  // does not move) and takes the transaction the server aborts.
  std::string outcome =
      runHeldAtTheFirstSend("/4", [&](DccBackupController& bac, fifoObject* queue) {
        if (!within30s([&] {
              {
                std::lock_guard<std::mutex> lock(srv.m);
                if (srv.aborted == 1) return true;
              }
              if (bac.bacChangeReturnNum(bacNumConsumers, 0, nullptr) < 2)
                bac.bacNewCPRequest(bacNewConsumer, queue);
              return false;
            }))
          return std::string("no second consumer took the transaction");
        // Its own thread ends: the count of consumers says nothing here, as
        // the monitor may start one more beside the held one meanwhile.
        if (!within30s([&] { return abortedThreadsEnded.load() == 1; }))
          return std::string("the handing consumer did not leave");
        sends41 = 1;
        return std::string();
      });
  EXPECT_EQ(outcome, "rc 0");
  TEST_MAXPRODUCERS.on = 0;
  EXPECT_EQ(sends41.load(), 1);
  EXPECT_EQ(finished.load(), 1);
  expectCommittedOnce({4});
}

TEST_F(ThreadsCase, ATransactionNeedingAMountPointAloneOnItsQueueIsForwardedToAnotherQueue) {
  // Two producers, each with a queue and one consumer. One consumer is held
  // in a send while the other is told that its first transaction needs a
  // mount point (41): it has no partner on its own queue, so from then on it
  // forwards its queue's transactions to the other queue, whose consumer
  // sends them all once it is let go.
  TEST_MAXPRODUCERS.on = 1;
  TEST_MAXPRODUCERS.value = 2;
  srv.gateAt = "/8.0.0";
  srv.abortAt = "/3.0.0";
  srv.abortReason = 41;
  int queues = 0;
  auto run = std::async(std::launch::async, [&]() -> std::string {
    DccBackupController bac;
    if (std::string failed = startController(bac); !failed.empty()) return failed;
    // A second producer, with a queue and a consumer of its own: both
    // consumers run before any work is queued.
    if (!within30s([&] {
          if (bac.bacChangeReturnNum(bacNumConsumers, 0, nullptr) >= 2) return true;
          bac.bacNewCPRequest(bacNewProducer, nullptr);
          return false;
        }))
      return "no second producer with its consumer";
    for (const char* name : {"/8", "/3"}) {
      backupSpec spec{};
      spec.fileSpecP = fmNewFileSpec("/fs", "/dir", name);
      if (bac.bacRequestHandler(mainSess, &spec) != 0) return "request refused";
    }
    bac.bacBoolRequest(bacSetSpecsComplete);
    std::string problem;
    std::thread steps([&] {
      if (!within30s([&] { return srv.gateEntered.load(); }))
        problem = "the first send was never reached";
      else if (!within30s([&] {
                 std::lock_guard<std::mutex> lock(srv.m);
                 return srv.aborted == 1;
               }))
        problem = "the second queue's transaction was never aborted";
      {
        std::lock_guard<std::mutex> lock(srv.m);
        srv.gateOpen = true;
      }
      srv.gate.notify_all();
    });
    const int rc = bac.bacWaitTillComplete(0);
    steps.join();
    queues = bac.bacGetNumTxnQs();
    if (!problem.empty()) return problem;
    return "rc " + std::to_string(rc);
  });
  if (run.wait_for(std::chrono::seconds(150)) != std::future_status::ready) {
    ADD_FAILURE() << "the operation did not end within 150 s";
    std::abort();
  }
  EXPECT_EQ(run.get(), "rc 0");
  EXPECT_EQ(queues, 2);
  EXPECT_EQ(finished.load(), 1);
  expectCommittedOnce({8, 3});
}

// The part of a thread's start the seam makes fail, for the cases below.
std::atomic<int> failingPart{-1};
int failPart(int part) { return part == failingPart.load() ? 1 : 0; }

TEST_F(ThreadsCase, AThreadThatCannotStartEndsTheOperationWithItsCode) {
  // Each part a producer or consumer makes before it can work: the
  // operation stops, nothing is committed, and the front end is told why.
  const struct {
    int part;
    const char* what;
  } rows[] = {
      {operations::kBacPartProducerTasklet, "producer's tasklet"},
      {operations::kBacPartBackupObject, "producer's backup object"},
      {operations::kBacPartConsumerTasklet, "consumer's tasklet"},
      {operations::kBacPartConsumerTxn, "consumer's transaction object"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    srv.committed.clear();
    finished = 0;
    setsessionThreshold(5);
    failingPart = row.part;
    operations::bacSetAllocSeam(failPart);
    const int rc = operation(5, {3, 2});
    operations::bacSetAllocSeam(nullptr);
    failingPart = -1;
    EXPECT_EQ(rc, 102);
    EXPECT_EQ(finished.load(), 1);
    std::lock_guard<std::mutex> lock(srv.m);
    EXPECT_TRUE(srv.committed.empty());
  }
}

std::atomic<int> consumerTasklets{0};
int failLaterConsumerTasklets(int part) {
  return part == operations::kBacPartConsumerTasklet && consumerTasklets.fetch_add(1) > 0 ? 1 : 0;
}

TEST_F(ThreadsCase, ALaterConsumerThatCannotStartLeavesTheOperationGoing) {
  // The queue's first consumer works; one that joins it later cannot make
  // its tasklet. It ends quietly and the first consumer sends everything.
  TEST_MAXPRODUCERS.on = 1;
  TEST_MAXPRODUCERS.value = 1;
  consumerTasklets = 0;
  operations::bacSetAllocSeam(failLaterConsumerTasklets);
  srv.gateAt = "/3.0.0";
  std::string outcome =
      runHeldAtTheFirstSend("/3", [&](DccBackupController& bac, fifoObject* queue) {
        if (!within30s([&] {
              if (consumerTasklets.load() >= 2) return true;
              bac.bacNewCPRequest(bacNewConsumer, queue);
              return false;
            }))
          return std::string("no second consumer was started");
        if (!within30s([&] { return bac.bacChangeReturnNum(bacNumConsumers, 0, nullptr) == 1; }))
          return std::string("the second consumer did not end");
        return std::string();
      });
  EXPECT_EQ(outcome, "rc 0");
  EXPECT_EQ(finished.load(), 1);
  expectCommittedOnce({3});
}

TEST_F(ThreadsCase, AProducerWithoutAnySessionEndsTheOperationNonZero) {
  // The producer's own session cannot sign on and the front end's session
  // cannot be shared (it is no longer in the session table): the producer
  // ends with -1, and the operation must not end as a success.
  srv.signOnRc = 27;
  int slot = -1;
  for (int i = 0; i < kSessTableSlots && slot < 0; ++i)
    if (globalSessionArray[i] == mainSess) slot = i;
  ASSERT_GE(slot, 0);
  globalSessionArray[slot] = nullptr;
  const int rc = operation(5, {2});
  // Back into the table (any free slot) so that its deletion finds it.
  bool back = false;
  for (int i = 0; i < kSessTableSlots && !back; ++i)
    if (globalSessionArray[i] == nullptr) {
      globalSessionArray[i] = mainSess;
      back = true;
    }
  ASSERT_TRUE(back);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(finished.load(), 1);
  std::lock_guard<std::mutex> lock(srv.m);
  EXPECT_TRUE(srv.committed.empty());
}

TEST_F(ThreadsCase, ATransactionNeedingAMountPointWhileTheOtherQueuesConsumerStartsIsForwardedToIt) {
  // The queue's consumer is told that its first transaction needs a mount
  // point (41) while the only other queue's consumer is still on its way
  // (started, not yet running). That consumer counts: the transaction is
  // passed to its queue and sent there once it runs, rather than reported
  // failed as if no other consumer existed.
  TEST_MAXPRODUCERS.on = 1;
  TEST_MAXPRODUCERS.value = 1;
  srv.abortAt = "/3.0.0";
  srv.abortReason = 41;
  int queues = 0;
  auto run = std::async(std::launch::async, [&]() -> std::string {
    DccBackupController bac;
    if (std::string failed = startController(bac); !failed.empty()) return failed;
    // The other queue, fed by a producer of its own (one count stands for
    // it) and with its consumer's start pending.
    fifoObject* other = newfifoObject();
    if (other == nullptr) return "no queue";
    other->fifoQchangeMaxQSize(other, -99996);
    if (bac.bacTxnQRequest(&other, bacQRegister, 0, nullptr, nullptr) != 1) {
      deletefifoObject(other);
      return "the queue was not registered";
    }
    bac.bacTxnQRequest(&other, bacQNumProducers, 1, nullptr, nullptr);
    bac.bacTxnQRequest(&other, bacQStartPending, 1, nullptr, nullptr);
    backupSpec spec{};
    spec.fileSpecP = fmNewFileSpec("/fs", "/dir", "/3");
    if (bac.bacRequestHandler(mainSess, &spec) != 0) return "request refused";
    bac.bacBoolRequest(bacSetSpecsComplete);
    std::string problem;
    std::thread steps([&] {
      if (!within30s([&] {
            std::lock_guard<std::mutex> lock(srv.m);
            return srv.aborted == 1;
          }))
        problem = "the transaction was never aborted";
      // The transaction went to the other queue: its first consumer passes
      // work into it from now on.
      if (problem.empty() && !within30s([&] {
            for (int i = 0; i < kMaxTxnQs; ++i) {
              txnQSlot_t slot;
              if (bac.bacGetSlot(i, &slot) && slot.queue == other) return slot.sharingConsumers == 1;
            }
            return false;
          }))
        problem = "the transaction was not passed to the other queue";
      // The pending consumer runs now; its queue's producer leaves, which
      // ends its consumer once no other consumer passes work into it.
      if (bac.bacStartThread(callDoCThread2, "B/A Txn Consumer", nullptr, nullptr, other, 0) != 0) {
        bac.bacTxnQRequest(&other, bacQStartPending, -1, nullptr, nullptr);
        if (problem.empty()) problem = "the other consumer did not start";
      }
      bac.bacTxnQRequest(&other, bacQNumProducers, -1, nullptr, nullptr);
    });
    const int rc = bac.bacWaitTillComplete(0);
    steps.join();
    queues = bac.bacGetNumTxnQs();
    if (!problem.empty()) return problem;
    return "rc " + std::to_string(rc);
  });
  if (run.wait_for(std::chrono::seconds(150)) != std::future_status::ready) {
    ADD_FAILURE() << "the operation did not end within 150 s";
    std::abort();
  }
  EXPECT_EQ(run.get(), "rc 0");
  EXPECT_EQ(queues, 2);
  EXPECT_EQ(finished.load(), 1);
  expectCommittedOnce({3});
}

TEST_F(ThreadsCase, ATransactionNeedingAMountPointWithNoOtherConsumerFailsTheOperation) {
  // One session, one consumer in the whole operation: the transaction the
  // server aborts with 41 cannot go anywhere. Its objects are reported
  // failed, the others are still sent, and the operation does not end as
  // a success.
  srv.abortAt = "/3.1.0";
  srv.abortReason = 41;
  const int rc = operation(1, {3});
  EXPECT_EQ(rc, 41);
  EXPECT_EQ(finished.load(), 1);
  std::lock_guard<std::mutex> lock(srv.m);
  EXPECT_EQ(srv.aborted, 1);
  for (const char* name : {"/3.1.0", "/3.1.1", "/3.1.2"}) EXPECT_EQ(srv.committed.count(name), 0u) << name;
  for (const char* name : {"/3.0.0", "/3.0.1", "/3.0.2", "/3.2.0", "/3.2.1", "/3.2.2"})
    EXPECT_EQ(srv.committed[name], 1) << name;
}

std::atomic<int> consumerTxns{0};
int failFirstConsumerTxn(int part) {
  return part == operations::kBacPartConsumerTxn && consumerTxns.fetch_add(1) == 0 ? 1 : 0;
}

TEST_F(ThreadsCase, AnAbortedOperationEndsBesideAConsumerStillWaitingForWork) {
  // Two producers, each with a queue. The consumer of the queue that gets
  // the work cannot start and stops the operation; the other queue's
  // consumer is still waiting for its first entry, and its specifications
  // are never counted done. The operation must end all the same, with the
  // code of the failed start.
  TEST_MAXPRODUCERS.on = 1;
  TEST_MAXPRODUCERS.value = 2;
  consumerTxns = 0;
  operations::bacSetAllocSeam(failFirstConsumerTxn);
  auto run = std::async(std::launch::async, [&]() -> std::string {
    DccBackupController bac;
    if (std::string failed = startController(bac); !failed.empty()) return failed;
    if (!within30s([&] {
          if (bac.bacChangeReturnNum(bacNumConsumers, 0, nullptr) >= 2) return true;
          bac.bacNewCPRequest(bacNewProducer, nullptr);
          return false;
        }))
      return "no second producer with its consumer";
    backupSpec spec{};
    spec.fileSpecP = fmNewFileSpec("/fs", "/dir", "/3");
    if (bac.bacRequestHandler(mainSess, &spec) != 0) return "request refused";
    bac.bacBoolRequest(bacSetSpecsComplete);
    return "rc " + std::to_string(bac.bacWaitTillComplete(0));
  });
  if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the operation did not end within 60 s";
    std::abort();
  }
  operations::bacSetAllocSeam(nullptr);
  EXPECT_EQ(run.get(), "rc 102");
  EXPECT_EQ(finished.load(), 1);
  std::lock_guard<std::mutex> lock(srv.m);
  EXPECT_TRUE(srv.committed.empty());
}

// The monitor's thread is started but held before it runs, until released.
std::atomic<bool> monitorReleased{false};
std::atomic<bool> monitorReturned{false};
int heldMonitor(void* block) {
  for (int i = 0; i < 30000 && !monitorReleased.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const int rc = callDoMThread2(block);
  monitorReturned = true;
  return rc;
}
class LateMonitorController : public DccBackupController {
 public:
  int bacStartThread(bacThreadFunc_t function, const char* name, Sess_o* sess, Sess_o* fallbackSess,
                     fifoObject* txnQ, unsigned stackSize) override {
    return DccBackupController::bacStartThread(function == callDoMThread2 ? heldMonitor : function, name, sess,
                                               fallbackSess, txnQ, stackSize);
  }
};

TEST_F(ThreadsCase, DestroyingTheControllerWaitsForAMonitorThatHasNotBegun) {
  // The producer and consumer have ended by the destructor's tokens, but the
  // monitor's thread has not begun to run: the destructor must wait for it
  // to end too (it alone sets the finished flag) before it frees what the
  // monitor will use.
  monitorReleased = false;
  monitorReturned = false;
  auto run = std::async(std::launch::async, [&] {
    auto* bac = new LateMonitorController;
    if (bac->bacInit(manager(), &finished, mainSess, nullptr, kBacConsumerSessions, 5,
                     static_cast<cliFuncState_t>(1), 1) != 0) {
      monitorReleased = true;
      delete bac;
      return std::string("bacInit failed");
    }
    backupSpec spec{};
    spec.fileSpecP = fmNewFileSpec("/fs", "/dir", "/2");
    if (bac->bacRequestHandler(mainSess, &spec) != 0) return std::string("request refused");
    bac->bacBoolRequest(bacSetSpecsComplete);
    // Everything is sent; without the monitor no producer is told to end.
    if (!within30s([&] {
          std::lock_guard<std::mutex> lock(srv.m);
          return srv.committed.size() == 6;
        })) {
      monitorReleased = true;
      return std::string("the objects were not sent");
    }
    const std::thread::id destroyer = std::this_thread::get_id();
    clock.setHook([&, destroyer](int64_t) {
      if (std::this_thread::get_id() != destroyer || monitorReleased) return;
      within30s([&] {
        return bac->bacChangeReturnNum(bacNumConsumers, 0, nullptr) == 0 &&
               bac->bacChangeReturnNum(bacNumProducers, 0, nullptr) == 0;
      });
      monitorReleased = true;
    });
    delete bac;
    clock.setHook(nullptr);
    const bool ended = finished.load() == 1;
    // The monitor runs its course either way; freed too early, it runs on
    // freed memory.
    within30s([] { return monitorReturned.load(); });
    return std::string(ended ? "ok" : "freed before the monitor ended");
  });
  if (run.wait_for(std::chrono::seconds(90)) != std::future_status::ready) {
    ADD_FAILURE() << "the destruction did not end within 90 s";
    std::abort();
  }
  EXPECT_EQ(run.get(), "ok");
}

TEST(ProducerMiniStatistics, OnlyKelbaseAndVssFunctionsGetTheRecord) {
  const struct {
    int func;
    int displayable;
  } rows[] = {{39, 1}, {40, 1}, {42, 1}, {1, 0}, {38, 0}, {41, 0}, {43, 0}};
  for (const auto& row : rows)
    EXPECT_EQ(DccTxnProducer::IsDisplayable(static_cast<cliFuncState_t>(row.func)), row.displayable) << row.func;
}

}  // namespace
