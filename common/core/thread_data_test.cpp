#include "common/core/thread_data.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/core/mutex_wrappers.h"
#include "common/core/thread_manager.h"
#include "common/core/tracked_memory.h"
#include "common/options/client_options.h"

namespace {

// The tables are process-wide: every test ends with no slot and no key in use,
// so every thread a test starts runs its clean-ups before it ends.
class ThreadData : public ::testing::Test {
 protected:
  void SetUp() override {
    psSetThreadMode(1);
    ASSERT_EQ(pkTSDinit(), 0);
    cleaned.clear();
  }
  void TearDown() override {
    pkTSD_callCleanUps();
    pkTSDfinalCleanUps();
    EXPECT_EQ(pkTSDscanTSD(), 0);
    psSetThreadMode(0);
  }

  static void record(void* value) {
    std::lock_guard<std::mutex> lock(cleanedMutex);
    cleaned.push_back(value);
  }
  static void ignore(void*) {}

  static std::mutex cleanedMutex;
  static std::vector<void*> cleaned;
};

std::mutex ThreadData::cleanedMutex;
std::vector<void*> ThreadData::cleaned;

// A thread that stores its values, reports, waits on its own bundle until it
// is released, then runs its clean-ups and ends.
class ParkedThread {
 public:
  template <typename Store>
  explicit ParkedThread(Store store) {
    EXPECT_EQ(pkInitCb(&cb, 0), 0);
    worker = std::thread([this, store] {
      id = psThreadSelf();
      storeResult = store();
      pkAcquireMutex(cb.mutex);
      stored.store(1);
      pkWaitCb(&cb);
      pkReleaseMutex(cb.mutex);
      pkTSD_callCleanUps();
    });
    while (stored.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ParkedThread() {
    release();
    pkDeleteCb(&cb);
  }
  void release() {
    if (!worker.joinable()) return;
    pkPostCb(&cb);
    worker.join();
  }
  int storeResult = -99;
  psThread_t id = 0;

 private:
  conditionBundle cb;
  std::atomic<int> stored{0};
  std::thread worker;
};

// What a short-lived thread gets when it stores a value (its clean-ups run
// before it ends).
int storeFromNewThread(int key, void* value) {
  int rc = -99;
  std::thread([&] {
    rc = pkTSD_setspecific(key, value);
    pkTSD_callCleanUps();
  }).join();
  return rc;
}

TEST_F(ThreadData, TwentyKeysAtMost) {
  for (int i = 0; i < 20; ++i) {
    int key = -1;
    ASSERT_EQ(pkTSD_key_create(&key, ignore), 0);
    EXPECT_EQ(key, i);
  }
  int key = -1;
  EXPECT_EQ(pkTSD_key_create(&key, ignore), -1);
  EXPECT_EQ(pkTSD_registerCleanUp(19, record), 0);
  EXPECT_EQ(pkTSD_registerCleanUp(20, record), -1);
  EXPECT_EQ(pkTSD_registerCleanUp(-1, record), -1);

  pkTSDfinalCleanUps();  // frees every key
  EXPECT_EQ(pkTSD_registerCleanUp(0, record), -1);
  ASSERT_EQ(pkTSD_key_create(&key, ignore), 0);
  EXPECT_EQ(key, 0);
}

TEST_F(ThreadData, SixtySlotsAndReuseOnceTheDescriptorIsGone) {
  int descriptorKey = -1, dataKey = -1;
  ASSERT_EQ(pkTSD_key_create(&descriptorKey, nullptr), 0);  // no clean-up yet
  ASSERT_EQ(pkTSD_key_create(&dataKey, ignore), 0);
  int mainValue = 0;
  ASSERT_EQ(pkTSD_setspecific(dataKey, &mainValue), 0);

  int markers[59];
  std::vector<std::unique_ptr<ParkedThread>> parked;
  for (int i = 0; i < 59; ++i) {
    parked.push_back(std::make_unique<ParkedThread>([&, i] {
      int rc = pkTSD_setspecific(descriptorKey, &markers[i]);
      return rc != 0 ? rc : pkTSD_setspecific(dataKey, &markers[i]);
    }));
    ASSERT_EQ(parked.back()->storeResult, 0) << i;
  }
  int extra = 0;
  EXPECT_EQ(storeFromNewThread(dataKey, &extra), -1);

  // A thread that ended with its descriptor value still held keeps its slot.
  parked[10]->release();
  EXPECT_EQ(storeFromNewThread(dataKey, &extra), -1);

  // Once the descriptor key has a clean-up, an ending thread frees its slot.
  int freedSlot = -1;
  for (int s = 0; s < 60; ++s)
    if (pkTSD_getGivenIndex(descriptorKey, s) == &markers[20]) freedSlot = s;
  ASSERT_GE(freedSlot, 0);
  ASSERT_EQ(pkTSD_registerCleanUp(descriptorKey, ignore), 0);
  parked[20]->release();
  EXPECT_EQ(pkTSD_getGivenIndex(descriptorKey, freedSlot), nullptr);

  int reused = -1;
  std::thread([&] {
    if (pkTSD_setspecific(dataKey, &extra) == 0 &&
        pkTSD_getGivenIndex(dataKey, freedSlot) == &extra)
      reused = freedSlot;
    pkTSD_callCleanUps();
  }).join();
  EXPECT_EQ(reused, freedSlot);
  parked.clear();
}

TEST_F(ThreadData, CleanUpsRunFromKey19DownAndNeverGetTheProcessOptions) {
  void* keyOf[20];
  int tokens[20];
  for (int i = 0; i < 20; ++i) {
    int key = -1;
    ASSERT_EQ(pkTSD_key_create(&key, record), 0);
    keyOf[i] = &tokens[key];
  }
  clientOptions processOptions{};
  clientOptions* savedOptions = optionsP;
  optionsP = &processOptions;

  std::vector<void*> leftAfter;
  int inCleanUpBefore = -1;
  std::thread([&] {
    for (int k = 0; k < 20; ++k)
      pkTSD_setspecific(k, k == 1 ? static_cast<void*>(optionsP) : keyOf[k]);
    inCleanUpBefore = pkTSD_inCleanUp(psThreadSelf());
    pkTSD_callCleanUps();
    for (int k = 0; k < 20; ++k) leftAfter.push_back(pkTSD_getspecific(k));
  }).join();
  optionsP = savedOptions;

  std::vector<void*> want;
  for (int k = 19; k >= 0; --k)
    if (k != 1) want.push_back(keyOf[k]);
  EXPECT_EQ(cleaned, want);
  EXPECT_EQ(inCleanUpBefore, 0);
  for (void* v : leftAfter) EXPECT_EQ(v, nullptr);
}

TEST_F(ThreadData, InCleanUpIsSetWhileTheCleanUpsRun) {
  int key = -1;
  static std::atomic<int> seen{-1};
  seen = -1;
  ASSERT_EQ(pkTSD_key_create(&key, [](void*) { seen = pkTSD_inCleanUp(psThreadSelf()); }), 0);
  int value = 0;
  EXPECT_EQ(storeFromNewThread(key, &value), 0);
  EXPECT_EQ(seen.load(), 1);
  EXPECT_EQ(pkTSD_inCleanUp(psThreadSelf()), 0);  // no slot
}

TEST_F(ThreadData, DoNotSignalMarksTheCallerOrAGivenThread) {
  int key = -1;
  ASSERT_EQ(pkTSD_key_create(&key, ignore), 0);
  int a = 0, b = 0;
  ParkedThread marked([&] {
    int rc = pkTSD_setspecific(key, &a);
    pkTSD_setDonotSignal();
    return rc;
  });
  ParkedThread plain([&] { return pkTSD_setspecific(key, &b); });
  ASSERT_EQ(marked.storeResult, 0);
  ASSERT_EQ(plain.storeResult, 0);
  EXPECT_EQ(pkTSD_DonotSignal(marked.id), 1);
  EXPECT_EQ(pkTSD_DonotSignal(plain.id), 0);
  pkTSD_setDonotSignalID(plain.id);
  EXPECT_EQ(pkTSD_DonotSignal(plain.id), 1);
  EXPECT_EQ(pkTSD_DonotSignal(psThreadSelf()), 0);  // no slot
  EXPECT_EQ(pkTSD_inCleanUp(marked.id), 0);
}

TEST_F(ThreadData, OwnValuesAndGivenIndexBounds) {
  int key = -1;
  ASSERT_EQ(pkTSD_key_create(&key, ignore), 0);
  EXPECT_EQ(pkTSD_getspecific(key), nullptr);  // no slot yet
  EXPECT_EQ(pkTSD_getrelatedTSD(key), nullptr);
  int mine = 0;
  ASSERT_EQ(pkTSD_setspecific(key, &mine), 0);
  EXPECT_EQ(pkTSD_getspecific(key), &mine);
  EXPECT_EQ(pkTSD_getrelatedTSD(key), &mine);
  EXPECT_EQ(pkTSD_getGivenIndex(key, 0), &mine);  // the first thread to store has slot 0
  EXPECT_EQ(pkTSD_getGivenIndex(20, 0), nullptr);
  EXPECT_EQ(pkTSD_getGivenIndex(key, 60), nullptr);
  EXPECT_EQ(pkTSD_getGivenIndex(-1, 0), nullptr);
  EXPECT_EQ(pkTSD_getGivenIndex(key, -1), nullptr);
  EXPECT_EQ(pkTSD_setspecific(20, &mine), -1);
  EXPECT_EQ(pkTSD_getspecific(20), nullptr);
  // The main thread's slot inherits nothing, even for an empty key.
  int other = -1;
  ASSERT_EQ(pkTSD_key_create(&other, ignore), 0);
  EXPECT_EQ(pkTSD_getrelatedTSD(other), nullptr);
}

TEST_F(ThreadData, ScanAndFinalCleanUpsGoFromTheLastSlotDown) {
  int key = -1;
  ASSERT_EQ(pkTSD_key_create(&key, record), 0);
  int mainValue = 0, threadValue = 0;
  ASSERT_EQ(pkTSD_setspecific(key, &mainValue), 0);
  {
    ParkedThread worker([&] { return pkTSD_setspecific(key, &threadValue); });
    ASSERT_EQ(worker.storeResult, 0);
    EXPECT_EQ(pkTSDscanTSD(), 1);
    pkTSDfinalCleanUps();
    std::vector<void*> want = {&threadValue, &mainValue};
    EXPECT_EQ(cleaned, want);
  }
  pkTSD_callCleanUps();
  EXPECT_EQ(pkTSDscanTSD(), 0);
  EXPECT_EQ(cleaned.size(), 2u);  // nothing ran twice
}

TEST_F(ThreadData, DeleteTSDFreesTrackedMemory) {
  // The leak checker at exit fails the run if the block stays allocated.
  int key = -1;
  ASSERT_EQ(pkTSD_key_create(&key, pkTSD_deleteTSD), 0);
  void* block = vltMalloc(64, __FILE__, __LINE__);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(storeFromNewThread(key, block), 0);
}

// The wait at shutdown ends once no running thread holds a slot: when the
// last one runs its clean-ups, and when one ends without them (a stop
// signal ends a thread so); with a thread still holding its slot it ends by
// its time-out.
TEST_F(ThreadData, AwaitReleaseEndsWhenNoRunningThreadHoldsASlot) {
  int key = -1;
  ASSERT_EQ(pkTSD_key_create(&key, record), 0);
  int parkedValue = 0;
  auto parked = std::make_unique<ParkedThread>([&] { return pkTSD_setspecific(key, &parkedValue); });
  ASSERT_EQ(parked->storeResult, 0);
  EXPECT_EQ(core::tsdAwaitRelease(100), 964);  // still held

  int waited = -1;
  std::thread waiter([&] { waited = core::tsdAwaitRelease(60000); });
  parked->release();  // its clean-ups free the slot
  waiter.join();
  EXPECT_EQ(waited, 0);
  EXPECT_EQ(pkTSDscanTSD(), 0);

  // Ended without its clean-ups: its value waits for the final clean-ups,
  // and its slot is free after them.
  static int endedValue = 0;
  static int endedKey = -1;
  endedKey = key;
  std::atomic<int> stored{0};
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, nullptr,
                [](void* flag) -> void* {
                  static_cast<std::atomic<int>*>(flag)->store(pkTSD_setspecific(endedKey, &endedValue) == 0 ? 1 : 2);
                  pthread_exit(nullptr);
                },
                &stored),
            0);
  EXPECT_EQ(core::tsdAwaitRelease(60000), 0);
  pthread_join(thread, nullptr);
  EXPECT_EQ(stored.load(), 1);
  EXPECT_EQ(pkTSDscanTSD(), 1);  // its slot still names the ended thread
  {
    std::lock_guard<std::mutex> lock(cleanedMutex);
    EXPECT_EQ(cleaned, std::vector<void*>{&parkedValue});
  }
  pkTSDfinalCleanUps();
  EXPECT_EQ(pkTSDscanTSD(), 0);
  std::lock_guard<std::mutex> lock(cleanedMutex);
  EXPECT_EQ(cleaned, (std::vector<void*>{&parkedValue, &endedValue}));
}

// The thread manager sets up the process's signals, so the family lives in a
// child process. Its exit code is the first failed check (0 when all held).
int inChild(int (*body)()) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// Key index 3 has no clean-up in the manager's table.
constexpr int kFamilyKey = 3;

struct Family {
  Thread_o* mgr = nullptr;
  int parentValue = 0;
  std::atomic<int> childDone{0};
  std::atomic<int> parentDone{0};
  void* childSees = nullptr;
  void* childOwnDescriptor = nullptr;
  void* childKeyZeroWithoutValue = reinterpret_cast<void*>(1);
  int childStarted = -1;
};
Family* family = nullptr;

int childRoutine(void*) {
  family->childSees = pkTSD_getrelatedTSD(kFamilyKey);
  family->childOwnDescriptor = pkTSD_getrelatedTSD(0);
  // Without a key-0 value of its own it does not get its parent's.
  pkTSD_setspecific(0, nullptr);
  family->childKeyZeroWithoutValue = pkTSD_getrelatedTSD(0);
  pkTSD_setspecific(0, family->childOwnDescriptor);
  family->childDone = 1;
  return 0;
}

int parentRoutine(void*) {
  family->mgr->setTSD(family->mgr, &family->parentValue, kFamilyKey);
  family->childStarted =
      family->mgr->BeginNamedThread(family->mgr, childRoutine, nullptr, nullptr, "child", 0);
  // Stays alive (and so stays the parent) until the child has looked.
  while (family->childDone.load() == 0) psThreadDelay(1);
  family->parentDone = 1;
  return 0;
}

TEST_F(ThreadData, ChildSeesItsParentsValueButNeverItsDescriptor) {
  EXPECT_EQ(inChild([]() -> int {
              static Family f;
              family = &f;
              tsdCleanUp_t table[kTsdCleanUpEntries] = {};
              f.mgr = new_ThreadMgrObject(table);
              if (f.mgr == nullptr) return 1;
              if (f.mgr->BeginNamedThread(f.mgr, parentRoutine, nullptr, nullptr, "parent", 0) != 0)
                return 2;
              for (int i = 0; i < 10000 && f.parentDone.load() == 0; ++i) psThreadDelay(1);
              if (f.parentDone.load() == 0) return 3;
              if (f.childStarted != 0) return 4;
              if (f.childSees != &f.parentValue) return 5;
              if (f.childOwnDescriptor == nullptr) return 6;
              if (f.childKeyZeroWithoutValue != nullptr) return 7;
              // The main thread (slot 0) inherits nothing.
              if (pkTSD_getrelatedTSD(kFamilyKey) != nullptr) return 8;
              return 0;
            }),
            0);
}

}  // namespace
