/*
 * Exercises the thread manager and its object table with real threads, and checks what is left
 * once those threads end. A fixture gives each manager test its own manager and anchor; most
 * threads run workerMain, which reports through atomics that the main thread polls, and a worker
 * and its gate must outlive the thread that uses them. The object table tests work on a bare table
 * from one thread. The stop scenarios signal threads in a child process and turn the first failed
 * step into its exit code.
 */
#include "common/core/thread_manager.h"

#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/core/anchor.h"
#include "common/core/mutex_wrappers.h"
#include "common/core/option_manager.h"
#include "common/core/thread_data.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_capture_test_support.h"
#include "common/messages/log_files.h"
#include "common/options/client_options.h"
#include "common/platform/threads.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The condition is tested before the clock, so one that already holds returns without sleeping. It
// runs on the calling thread, so whatever it reads from another thread has to be atomic.
template <typename Pred>
bool waitFor(Pred pred, milliseconds limit = milliseconds(20000)) {
  auto deadline = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

// Threads park on a condition bundle until the test opens it; every thread
// that wakes passes the signal on, so one post releases them all.
class Gate {
 public:
  Gate() { pkInitCb(&cb, 0); }
  // No thread may still be parked here, so tests wait until their workers have ended before the
  // gate goes out of scope.
  ~Gate() { pkDeleteCb(&cb); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  void wait() {
    pkAcquireMutex(cb.mutex);
    pkWaitCb(&cb);
    psSignalCondition(&cb.cond);
    pkReleaseMutex(cb.mutex);
  }
  void open() { pkPostCb(&cb); }

 private:
  conditionBundle cb;
};

// Leaves the values of key indexes 3 to 13 alone. The tests store addresses of locals and of a
// static array under keys 3 and 5, and a clean-up that freed them would corrupt memory.
void noCleanUp(void*) {}

// Freed memory is poisoned under AddressSanitizer; without it the test can
// only check that the value is gone from the thread data.
bool freed(void* block) {
#if defined(__SANITIZE_ADDRESS__)
  // Looks at the block's first byte only, which is enough because a freed block is poisoned as a
  // whole.
  return __asan_address_is_poisoned(block) != 0;
#else
  (void)block;
  return true;
#endif
}

// A thread started through the manager: runs its body, parks on its gate,
// and tells when its descriptor was released.
struct Worker {
  Worker(Thread_o* m, Gate* g) : mgr(m), gate(g) {}
  Thread_o* mgr;
  Gate* gate;
  std::function<void(Worker&)> body;       // before it parks
  std::function<void(Worker&)> afterGate;  // once the gate opened
  int result = 0;
  // 0 until the thread runs; ended reads it only after released is 1, when it has long been set.
  std::atomic<psThread_t> id{0};
  // Set after the body has returned, so a test that sees 1 may read everything the body wrote,
  // plain variables included.
  std::atomic<int> started{0};
  std::atomic<int> released{0};
  // Free for each test: a mark that a line was reached, or the signal that lets a parked thread
  // go.
  std::atomic<int> flag{0};
};

void onRelease(void* argument) { static_cast<Worker*>(argument)->released = 1; }

int workerMain(void* argument) {
  auto* w = static_cast<Worker*>(argument);
  w->id = psThreadSelf();
  // Registered before the body runs, so a body that ends the thread through FinishThread still
  // reports its release.
  w->mgr->RegisterCleanUp(w->mgr, onRelease, w);
  if (w->body) w->body(*w);
  w->started = 1;
  if (w->gate != nullptr) w->gate->wait();
  if (w->afterGate) w->afterGate(*w);
  return w->result;
}

// Released, and its thread-data slot given back: the thread has left the
// manager's and the thread data's state for good.
bool ended(const Worker& w) {
  // Both halves are needed: released turns 1 while the thread is still running its clean-ups, and
  // its thread-data slot is given back separately. Testing released first also keeps an id of 0
  // from being looked up.
  return w.released.load() == 1 && core::tsdKernelThreadId(w.id.load()) == 0;
}

// The thread keeps the worker's address, so the worker must stay in place until ended holds. A
// refused start never touches it.
int start(Thread_o* mgr, Worker& w, const char* name) {
  return mgr->BeginNamedThread(mgr, workerMain, &w, nullptr, name, 0);
}

// The error log written to a temporary file for the test's time.
class LogCapture {
 public:
  LogCapture()
      : file(tmpfile()), oldStream(errorLogFile.stream), oldEnabled(errorLogFile.enabled) {
    // The message system is set up before the stream is swapped, so that the redirection is the
    // last change made to the log.
    log_capture::ensureMessageSystem();
    errorLogFile.stream = file;
    errorLogFile.enabled = 1;
  }
  ~LogCapture() {
    // The log gets its old stream back before the file is closed; the other order would leave it
    // pointing at a closed stream.
    errorLogFile.stream = oldStream;
    errorLogFile.enabled = oldEnabled;
    fclose(file);
  }
  std::string text() {
    fflush(file);
    // Reads from the start to the end of the file, which leaves the position at the end, where
    // later log lines carry on.
    rewind(file);
    std::string out;
    char buffer[512];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, n);
    return out;
  }

 private:
  FILE* file;
  FILE* oldStream;
  int32_t oldEnabled;
};

// What start-up does before the manager exists, and shutdown after it ends.
Thread_o* startManager(tsdCleanUp_t* table) {
  // The order matters: thread data must be ready before the manager, which creates its keys and
  // stores the main thread's descriptor under key 0. The anchor comes last because its slot 0
  // holds the finished manager, where thrdKillAllThreadsByName looks for it.
  psSetThreadMode(1);
  pkTSDinit();
  // Starts at 3 because new_ThreadMgrObject writes entries 0 to 2 itself.
  for (int i = 3; i < kTsdCleanUpEntries; ++i) table[i] = noCleanUp;
  Thread_o* mgr = new_ThreadMgrObject(table);
  if (mgr == nullptr) return nullptr;
  GAnchorP = new DccAnchor();
  GAnchorP->store(0, mgr);
  return mgr;
}

void stopManager(Thread_o* mgr) {
  // The clean-ups come before the manager is deleted: the one for key 0 releases the main thread's
  // descriptor, which belongs to the manager.
  pkTSD_callCleanUps();
  pkTSDfinalCleanUps();
  delete_ThreadMgrObject(mgr);
  delete GAnchorP;
  // Cleared so that no later code finds the deleted anchor; the next test stores a new one.
  GAnchorP = nullptr;
}

class ThreadManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mgr = startManager(table);
    ASSERT_NE(mgr, nullptr);
  }
  void TearDown() override { stopManager(mgr); }

  tsdCleanUp_t table[kTsdCleanUpEntries] = {};
  Thread_o* mgr = nullptr;
};

TEST_F(ThreadManagerTest, ManagerFillsTheFirstThreeCleanUpsAndDescribesTheMainThread) {
  EXPECT_EQ(table[0], thrd_CleanUpDesc);
  EXPECT_EQ(table[1], optmgrCleanUpOpt);
  EXPECT_EQ(table[2], pkTSD_deleteTSD);
  // The entry right after the manager's three still holds what the caller put there.
  EXPECT_EQ(table[3], noCleanUp);
  EXPECT_STREQ(mgr->returnThreadName(mgr), "main");
  EXPECT_EQ(mgr->getTable_id(mgr), 0);
  EXPECT_EQ(core::thrdLiveThreads(mgr), 1);
  EXPECT_EQ(mgr->AnyChildren(mgr), 0);
  EXPECT_NE(mgr->signalBlock, nullptr);
  mgr->setResult(mgr, 12);
  EXPECT_EQ(mgr->returnResult(mgr), 12);
}

TEST_F(ThreadManagerTest, SixtiethLiveThreadIsRefusedAndLogged) {
  LogCapture log;
  Gate gate;
  std::vector<std::unique_ptr<Worker>> workers;
  // 59 workers and the main thread make the 60 live threads allowed, so the next start has to
  // fail.
  for (int i = 0; i < kMaxLiveThreads - 1; ++i) {
    // Each worker has its own allocation, because its thread holds the address while the vector
    // grows.
    workers.push_back(std::make_unique<Worker>(mgr, &gate));
    ASSERT_EQ(start(mgr, *workers.back(), "parked"), 0) << i;
  }
  EXPECT_EQ(core::thrdLiveThreads(mgr), kMaxLiveThreads);
  Worker refused(mgr, nullptr);
  EXPECT_EQ(start(mgr, refused, "one too many"), -1);
  EXPECT_NE(log.text().find("Maximum number of threads exceeded.\n"), std::string::npos)
      << log.text();

  gate.open();
  for (auto& w : workers) ASSERT_TRUE(waitFor([&] { return ended(*w); }));
  EXPECT_EQ(core::thrdLiveThreads(mgr), 1);
  EXPECT_EQ(refused.started.load(), 0);

  // A start that succeeds now shows that ended threads give their places back to the count.
  Worker again(mgr, nullptr);
  ASSERT_EQ(start(mgr, again, "room again"), 0);
  ASSERT_TRUE(waitFor([&] { return ended(again); }));
}

TEST_F(ThreadManagerTest, ThreadSeesItsFirst32NameCharactersTableIdAndResult) {
  // 40 characters, of which 32 are kept: the ten digits and the letters a to v.
  const std::string longName = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  ASSERT_EQ(longName.size(), 40u);
  std::string seenName;
  // Starts at -2 because -1 is a real answer, the one for a thread without a descriptor.
  int seenTableId = -2;
  int seenResult = -2;
  Gate gate;
  Worker w(mgr, &gate);
  w.body = [&](Worker& self) {
    seenName = self.mgr->returnThreadName(self.mgr);
    seenTableId = self.mgr->getTable_id(self.mgr);
    self.mgr->setResult(self.mgr, 17);
    seenResult = self.mgr->returnResult(self.mgr);
  };
  ASSERT_EQ(start(mgr, w, longName.c_str()), 0);
  ASSERT_TRUE(waitFor([&] { return w.started.load() == 1; }));
  EXPECT_EQ(seenName, longName.substr(0, 32));
  // The main thread holds index 0 for the whole test, so another thread's index must be higher.
  EXPECT_GT(seenTableId, 0);
  EXPECT_EQ(seenResult, 17);
  EXPECT_EQ(mgr->AnyChildren(mgr), 1);
  EXPECT_EQ(core::thrdLiveThreads(mgr), 2);

  gate.open();
  ASSERT_TRUE(waitFor([&] { return ended(w); }));
  EXPECT_EQ(mgr->AnyChildren(mgr), 0);
  EXPECT_EQ(core::thrdLiveThreads(mgr), 1);
}

TEST_F(ThreadManagerTest, FinishThreadEndsTheCallerAndReleasesItsDescriptor) {
  Worker w(mgr, nullptr);
  // The body never returns, so started stays 0 as well; the test can wait only for the release.
  w.body = [](Worker& self) {
    self.mgr->FinishThread(self.mgr, 5);
    self.flag = 1;  // never reached
  };
  ASSERT_EQ(start(mgr, w, "finisher"), 0);
  ASSERT_TRUE(waitFor([&] { return ended(w); }));
  EXPECT_EQ(w.flag.load(), 0);
  EXPECT_EQ(core::thrdLiveThreads(mgr), 1);
}

TEST_F(ThreadManagerTest, ThreadNotStartedByTheManagerHasNoDescriptor) {
  std::string name;
  int tableId = 0;
  // Starts at -1 so that the 0 read back shows two things: returnResult did answer, and the 9
  // passed to setResult was not kept.
  int result = -1;
  int flag = 0;
  std::thread outsider([&] {
    name = mgr->returnThreadName(mgr);
    tableId = mgr->getTable_id(mgr);
    mgr->setResult(mgr, 9);
    result = mgr->returnResult(mgr);
    mgr->RegisterCleanUp(mgr, noCleanUp, nullptr);
    mgr->FinishThread(mgr, 3);  // returns: nothing to end
    flag = 1;
  });
  // The join makes the plain variables written by the thread readable here without atomics.
  outsider.join();
  EXPECT_EQ(name, "unknown");
  EXPECT_EQ(tableId, -1);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(core::thrdLiveThreads(mgr), 1);
}

TEST_F(ThreadManagerTest, EndingThreadHandsItsChildrenAndTheirThreadDataToItsParent) {
  int mainValue = 1;
  int parentValue = 2;
  // The same key gets a different value in main and in the parent, so the address the child reads
  // tells whose data it inherits.
  ASSERT_EQ(mgr->setTSD(mgr, &mainValue, 3), 0);

  Gate childGate;
  Worker child(mgr, &childGate);
  std::atomic<void*> seenBefore{nullptr};
  std::atomic<void*> seenAfter{nullptr};
  std::atomic<void*> ownDescriptorKey{nullptr};
  child.body = [&](Worker& self) {
    seenBefore = self.mgr->returnTSD(self.mgr, 3);
    ownDescriptorKey = self.mgr->returnTSD(self.mgr, 0);
  };
  child.afterGate = [&](Worker& self) { seenAfter = self.mgr->returnTSD(self.mgr, 3); };

  std::atomic<int> parentSawChild{-1};
  Worker parent(mgr, nullptr);
  parent.body = [&](Worker& self) {
    self.mgr->setTSD(self.mgr, &parentValue, 3);
    if (start(self.mgr, child, "child") != 0) return;
    // The parent stays alive until the child's body has read key 3; otherwise the child might
    // already belong to main and see main's value.
    waitFor([&] { return child.started.load() == 1; });
    parentSawChild = self.mgr->AnyChildren(self.mgr);
  };
  ASSERT_EQ(start(mgr, parent, "parent"), 0);
  // The child is still parked at this point, so the parent ends with a live child to hand over.
  ASSERT_TRUE(waitFor([&] { return ended(parent); }));
  ASSERT_EQ(child.started.load(), 1);
  EXPECT_EQ(parentSawChild.load(), 1);
  EXPECT_EQ(seenBefore.load(), &parentValue);
  EXPECT_NE(ownDescriptorKey.load(), nullptr);  // key 0 is its own descriptor
  // The child now belongs to main, and inherits main's data.
  EXPECT_EQ(mgr->AnyChildren(mgr), 1);
  childGate.open();
  ASSERT_TRUE(waitFor([&] { return ended(child); }));
  // The child never set key 3 itself: the same lookup gave the parent's value before and gives
  // main's now, so it follows the current parent.
  EXPECT_EQ(seenAfter.load(), &mainValue);
  EXPECT_EQ(mgr->AnyChildren(mgr), 0);
}

TEST_F(ThreadManagerTest, ThreadDataByKeyIndexAndSlot) {
  // Taken from vltMalloc because removeTSDdata releases the value with vltFree; 6 bytes hold the
  // five letters and the closing null.
  auto* mine = static_cast<char*>(vltMalloc(6, __FILE__, __LINE__));
  strcpy(mine, "alpha");
  ASSERT_EQ(mgr->setTSD(mgr, mine, 5), 0);
  EXPECT_EQ(mgr->returnTSD(mgr, 5), mine);
  EXPECT_EQ(mgr->TSDgivenIndex(mgr, 5, 0), mine);
  EXPECT_EQ(mgr->matchString(mgr, 5, "alpha"), 0);  // slot 0 looks like no match
  EXPECT_EQ(mgr->matchString(mgr, 5, "gamma"), 0);

  static char theirs[] = "beta";
  Gate gate;
  Worker w(mgr, &gate);
  w.body = [](Worker& self) { self.mgr->setTSD(self.mgr, theirs, 5); };
  ASSERT_EQ(start(mgr, w, "holder"), 0);
  ASSERT_TRUE(waitFor([&] { return w.started.load() == 1; }));
  int slot = mgr->matchString(mgr, 5, "beta");
  // The main thread has slot 0, so a match for another thread's string is above 0 and cannot be
  // mistaken for no match.
  EXPECT_GT(slot, 0);
  EXPECT_EQ(mgr->TSDgivenIndex(mgr, 5, slot), theirs);
  gate.open();
  ASSERT_TRUE(waitFor([&] { return ended(w); }));

  mgr->removeTSDdata(mgr, 5);
  EXPECT_EQ(mgr->returnTSD(mgr, 5), nullptr);
  EXPECT_TRUE(freed(mine));
  mgr->removeTSDdata(mgr, 5);  // nothing left to free

  int x = 0;
  // 14 is the first index past the valid range 0 to 13, and -1 the last one before it.
  EXPECT_EQ(mgr->setTSD(mgr, &x, 14), -1);
  EXPECT_EQ(mgr->setTSD(mgr, &x, -1), -1);
  EXPECT_EQ(mgr->returnTSD(mgr, 14), nullptr);
  EXPECT_EQ(mgr->TSDgivenIndex(mgr, 14, 0), nullptr);
}

TEST_F(ThreadManagerTest, ThreadsOwnOptionsAndAllocatedDataAreFreedWhenItEnds) {
  std::atomic<void*> options{nullptr};
  std::atomic<void*> data{nullptr};
  std::atomic<int> slot{-1};
  Worker w(mgr, nullptr);
  w.body = [&](Worker& self) {
    void* memory = vltMalloc(sizeof(clientOptions), __FILE__, __LINE__);
    // The options are built inside a vltMalloc block, so the block can be checked for having been
    // freed after the thread is gone.
    options = new (memory) clientOptions{};
    data = vltMalloc(64, __FILE__, __LINE__);
    self.mgr->setTSD(self.mgr, options, 1);
    self.mgr->setTSD(self.mgr, data, 2);
    // The thread finds its own slot by searching for the address it has just stored; the test
    // needs the number to look into that slot afterwards.
    for (int i = 0; i < kMaxLiveThreads; ++i)
      if (self.mgr->TSDgivenIndex(self.mgr, 2, i) == data.load()) slot = i;
  };
  ASSERT_EQ(start(mgr, w, "allocator"), 0);
  ASSERT_TRUE(waitFor([&] { return ended(w); }));
  // Fails when the search found nothing, as slot is then still -1, and also when it hit the main
  // thread's slot 0.
  ASSERT_GT(slot.load(), 0);
  EXPECT_EQ(mgr->TSDgivenIndex(mgr, 1, slot), nullptr);
  EXPECT_EQ(mgr->TSDgivenIndex(mgr, 2, slot), nullptr);
  EXPECT_TRUE(freed(options));
  EXPECT_TRUE(freed(data));
  // Called with null to check that the clean-up copes with a key that holds no value.
  optmgrCleanUpOpt(nullptr);
}

// ---- Object table ---------------------------------------------------------

class ObjectTableTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(mgrInit_table(&t), 0); }
  void TearDown() override { mgrDelete_table(&t); }
  Objmgr_o t{};
  // Only the addresses are used, as distinct non-null entries; the table never owns them.
  int v[50] = {};
};

TEST_F(ObjectTableTest, PutEntryRefusesAFreeIndexAboveTheLimit) {
  for (int i = 0; i < 5; ++i) ASSERT_EQ(mgrPutEntry(&t, &v[i], 100), 0);
  // Entries 0 to 4 are taken, so the lowest free index is 5. A limit of 4 refuses it and a limit
  // of 5 accepts it: the limit itself is still allowed.
  EXPECT_EQ(mgrPutEntry(&t, &v[5], 4), 931);
  EXPECT_EQ(t.entries[5], nullptr);
  EXPECT_EQ(mgrPutEntry(&t, &v[5], 5), 0);
  EXPECT_EQ(t.entries[5], &v[5]);
}

TEST_F(ObjectTableTest, FullTableOf20GrowsTo40) {
  for (int i = 0; i < 20; ++i) ASSERT_EQ(mgrGetnext_table(&t), i);
  EXPECT_EQ(t.numEntries, 20);
  // The 21st reservation finds indexes 0 to 19 taken, grows the array by 20 and gets the first new
  // index.
  EXPECT_EQ(mgrGetnext_table(&t), 20);
  EXPECT_EQ(t.numEntries, 40);
  EXPECT_EQ(t.entries[19], kObjmgrReserved);
  EXPECT_EQ(t.entries[20], kObjmgrReserved);
  for (int i = 21; i < 40; ++i) EXPECT_EQ(t.entries[i], nullptr) << i;
}

TEST_F(ObjectTableTest, ClearedIndexIsTheNextOneHandedOut) {
  for (int i = 0; i < 3; ++i) mgrGetnext_table(&t);
  mgrClearIndex(&t, 1);
  mgrClearIndex(&t, 99);  // outside the table: nothing happens
  mgrClearIndex(&t, -1);
  // Index 1 is free again and is the lowest. After that 0, 1 and 2 are all taken, so the next call
  // returns 3.
  EXPECT_EQ(mgrGetnext_table(&t), 1);
  EXPECT_EQ(mgrGetnext_table(&t), 3);
}

TEST_F(ObjectTableTest, TopEntryGoesInFrontAndComesOutFirst) {
  // Starts non-null, so the null seen afterwards must have been written by the call.
  void* top = &v[0];
  mgrGetTopEntry(&t, &top);  // no array yet
  EXPECT_EQ(top, nullptr);
  for (int i = 1; i <= 3; ++i) mgrPutEntry(&t, &v[i], 100);
  // Entries 1, 2, 3 become 4, 1, 2, 3: index 3 was the lowest free one, so three entries move up.
  // Taking the top entry then restores 1, 2, 3.
  mgrPutEntryatTop(&t, &v[4]);
  EXPECT_EQ(t.entries[0], &v[4]);
  EXPECT_EQ(t.entries[3], &v[3]);
  EXPECT_EQ(t.entries[4], nullptr);
  mgrGetTopEntry(&t, &top);
  EXPECT_EQ(top, &v[4]);
  EXPECT_EQ(t.entries[0], &v[1]);
  EXPECT_EQ(t.entries[2], &v[3]);
  EXPECT_EQ(t.entries[3], nullptr);
  // The last index has no neighbour above it to move down, so it must end up null and not as a
  // value read past the array.
  EXPECT_EQ(t.entries[19], nullptr);
}

TEST_F(ObjectTableTest, PutAtTopOfAFullTableGrowsIt) {
  for (int i = 0; i < 20; ++i) mgrPutEntry(&t, &v[i], 100);
  // With no free index left, the array grows first and index 20 becomes the lowest free one. All
  // 20 old entries then move up, which takes v[19] from index 19 to 20.
  mgrPutEntryatTop(&t, &v[20]);
  EXPECT_EQ(t.numEntries, 40);
  EXPECT_EQ(t.entries[0], &v[20]);
  EXPECT_EQ(t.entries[20], &v[19]);
}

// ---- Stopping threads ---------------------------------------------------------
// A stopped thread ends without its clean-ups, so these run in a child process
// of their own. The result is the child's exit code: 0, or the failed step.

struct Victim {
  std::atomic<int> started{0};
  std::atomic<int> ended{0};
};

// Loops until it is signalled; the stop unwinds its stack, which runs the
// guard's destructor.
int victimMain(void* argument) {
  auto* v = static_cast<Victim*>(argument);
  struct Guard {
    std::atomic<int>* flag;
    ~Guard() { *flag = 1; }
  } guard{&v->ended};
  // Set after the guard exists, so a stop that arrives once started is seen is sure to run its
  // destructor.
  v->started = 1;
  for (;;) psThreadDelay(10);
}

// Parks a thread that a wrong stop must not leave holding a lock.
void holdUntilFlagged(Worker& w) {
  while (w.flag.load() == 0) psThreadDelay(5);
}

// Codes from 10 up mean that the set-up failed; 1 to 4 mean that a thread was stopped or spared
// wrongly. The manager is not taken down, since the process leaves through _exit.
int exitAllThreadsFromAWorker() {
  tsdCleanUp_t table[kTsdCleanUpEntries] = {};
  Thread_o* mgr = startManager(table);
  if (mgr == nullptr) return 10;
  alarm(60);  // a stuck scenario ends by SIGALRM instead of hanging the test
  Worker keeper(mgr, nullptr);
  // The mark is set in the body, before started becomes 1, so it is in force by the time the
  // caller is launched.
  keeper.body = [](Worker&) { pkTSD_setDonotSignal(); };
  keeper.afterGate = holdUntilFlagged;
  Victim first, second;
  Worker caller(mgr, nullptr);
  caller.body = [](Worker& self) {
    self.mgr->ExitAllThreads(self.mgr);
    self.flag = 1;
  };
  if (start(mgr, keeper, "keeper") != 0) return 11;
  if (!waitFor([&] { return keeper.started.load() == 1; })) return 12;
  if (mgr->BeginNamedThread(mgr, victimMain, &first, nullptr, "victim", 0) != 0) return 13;
  if (mgr->BeginNamedThread(mgr, victimMain, &second, nullptr, "victim", 0) != 0) return 13;
  if (!waitFor([&] { return first.started && second.started; })) return 14;

  // Launched last, when the keeper is marked and both victims are running, so that its stop meets
  // all of them.
  if (start(mgr, caller, "caller") != 0) return 15;
  if (!waitFor([&] { return caller.flag.load() == 1; })) return 1;  // it signalled itself
  if (!waitFor([&] { return first.ended && second.ended; })) return 2;
  keeper.flag = 1;
  if (!waitFor([&] { return ended(keeper); })) return 3;  // the do-not-signal thread lives
  if (!waitFor([&] { return ended(caller); })) return 4;
  return 0;  // and so does the main thread
}

int killThreadsByName() {
  tsdCleanUp_t table[kTsdCleanUpEntries] = {};
  Thread_o* mgr = startManager(table);
  if (mgr == nullptr) return 10;
  alarm(60);
  Worker bystander(mgr, nullptr);
  bystander.afterGate = holdUntilFlagged;
  Victim first, second;
  if (mgr->BeginNamedThread(mgr, victimMain, &first, nullptr, "victim", 0) != 0) return 11;
  if (mgr->BeginNamedThread(mgr, victimMain, &second, nullptr, "victim", 0) != 0) return 11;
  if (start(mgr, bystander, "bystander") != 0) return 11;
  if (!waitFor([&] { return first.started && second.started && bystander.started; })) return 12;

  thrdKillAllThreadsByName("nobody");
  // A mere prefix of the name must stop nobody: names are compared whole.
  thrdKillAllThreadsByName("victi");
  // That nothing happens cannot be polled for, so a wrong stop is given this time to show itself.
  std::this_thread::sleep_for(milliseconds(100));
  if (first.ended || second.ended) return 1;
  thrdKillAllThreadsByName("victim");
  if (!waitFor([&] { return first.ended && second.ended; })) return 2;
  bystander.flag = 1;
  if (!waitFor([&] { return ended(bystander); })) return 3;
  return 0;
}

// What shutdown does: the main thread stops every thread, runs its own
// clean-ups and waits for the thread data to be let go. The stopped threads
// end inside the signal handler, without their clean-ups, and still end the
// wait.
int stopFromMainEndsTheWaitForThreadData() {
  tsdCleanUp_t table[kTsdCleanUpEntries] = {};
  Thread_o* mgr = startManager(table);
  if (mgr == nullptr) return 10;
  alarm(60);
  Victim first, second;
  if (mgr->BeginNamedThread(mgr, victimMain, &first, nullptr, "victim", 0) != 0) return 11;
  if (mgr->BeginNamedThread(mgr, victimMain, &second, nullptr, "victim", 0) != 0) return 11;
  if (!waitFor([&] { return first.started && second.started; })) return 12;
  mgr->ExitAllThreads(mgr);
  // The main thread lets go of its own thread data first, so the wait below depends on the stopped
  // threads alone.
  pkTSD_callCleanUps();
  if (core::tsdAwaitRelease(30000) != 0) return 1;
  // Read once, without polling: the wait must not have ended before both victims' stacks were
  // unwound.
  if (!first.ended || !second.ended) return 2;
  return 0;
}

class ThreadStopTest : public ::testing::Test {
 protected:
  // In this style the child runs the test program afresh instead of going on from a bare fork, so
  // it does not inherit state from threads of earlier tests.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ThreadStopTest, ExitAllThreadsFromAWorkerSparesMainItselfAndDoNotSignalThreads) {
  // _exit ends the child at once, without static destructors or exit handlers that threads still
  // running could collide with. A child killed by the alarm has no exit code and fails the test.
  EXPECT_EXIT(_exit(exitAllThreadsFromAWorker()), ::testing::ExitedWithCode(0), "");
}

TEST_F(ThreadStopTest, KillByNameEndsExactlyTheThreadsOfThatName) {
  EXPECT_EXIT(_exit(killThreadsByName()), ::testing::ExitedWithCode(0), "");
}

TEST_F(ThreadStopTest, StopFromMainEndsTheWaitForThreadData) {
  EXPECT_EXIT(_exit(stopFromMainEndsTheWaitForThreadData()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
