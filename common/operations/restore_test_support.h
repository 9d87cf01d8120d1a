// Test support for the restore controller and its threads: the real
// catalogue, one thread manager per test program (whose thread starts a test
// can count), sessions that never reach a server (a scripted sign-on check
// stands in for it), the scripted restore processing reset around every
// case, and bounded waits.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/comm_test_support.h"
#include "common/comm/key_ring.h"
#include "common/comm/session.h"
#include "common/core/anchor.h"
#include "common/core/fifo_queue.h"
#include "common/core/mutex_wrappers.h"
#include "common/core/thread_data.h"
#include "common/core/thread_manager.h"
#include "common/operations/restore_controller.h"
#include "common/operations/restore_threads.h"
#include "common/options/client_options.h"
#include "common/platform/threads.h"
#include "common/restore/restore_call_script.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_spec.h"

namespace restore_test {

using namespace std::chrono_literals;

// True once pred holds, checking every 10 ms for at most the limit.
inline bool waitFor(const std::function<bool()>& pred, std::chrono::seconds limit = 30s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Bit n of a capability map, most significant bit of byte 0 first.
inline void setFuncBit(unsigned char* map, unsigned bit, bool on = true) {
  unsigned char mask = static_cast<unsigned char>(0x80u >> (bit % 8));
  if (on) {
    map[bit / 8] |= mask;
  } else {
    map[bit / 8] &= static_cast<unsigned char>(~mask);
  }
}

// The names of the threads the manager was asked to start.
struct ThreadStarts {
  std::mutex mutex;
  std::vector<std::string> names;
  int count(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const std::string& s : names) n += s == name ? 1 : 0;
    return n;
  }
};

inline ThreadStarts& threadStarts() {
  static ThreadStarts starts;
  return starts;
}

inline int countingBegin(Thread_o* mgr, thrdStartFunc_t routine, void* argument,
                         pthread_attr_t* attributes, const char* name, unsigned int stackSize) {
  {
    std::lock_guard<std::mutex> lock(threadStarts().mutex);
    threadStarts().names.push_back(name != nullptr ? name : "");
  }
  return thrd_BeginNamedThread(mgr, routine, argument, attributes, name, stackSize);
}

inline void noCleanUp(void*) {}

// The test program's thread manager, made once.
inline Thread_o* threadManager() {
  static tsdCleanUp_t table[kTsdCleanUpEntries] = {};
  static Thread_o* mgr = [] {
    psSetThreadMode(1);
    pkTSDinit();
    for (int i = 3; i < kTsdCleanUpEntries; ++i) table[i] = noCleanUp;
    Thread_o* made = new_ThreadMgrObject(table);
    if (made != nullptr) made->BeginNamedThread = countingBegin;
    return made;
  }();
  return mgr;
}

// The sign-on check of further sessions answers this code.
inline std::atomic<int>& checkSessionRc() {
  static std::atomic<int> rc{0};
  return rc;
}
inline std::atomic<int>& checkSessionCalls() {
  static std::atomic<int> n{0};
  return n;
}

inline Sess_o* fakeNewSession(clientOptions* options) { return new_SessionObject(options, 1); }
inline int fakeCheckSession(Sess_o*) {
  checkSessionCalls().fetch_add(1);
  return checkSessionRc().load();
}
inline const operations::rcSessionSeams kFakeSessions = {fakeNewSession, fakeCheckSession, nullptr,
                                                         nullptr};

class RestoreCase : public comm_test::CatalogueCase {
 protected:
  void SetUp() override {
    comm_test::CatalogueCase::SetUp();
    if (HasFatalFailure()) return;
    keyInitGlobalKeyRing();
    mgr = threadManager();
    ASSERT_NE(mgr, nullptr);
    {
      std::lock_guard<std::mutex> lock(threadStarts().mutex);
      threadStarts().names.clear();
    }
    restore::rsReset();
    checkSessionRc().store(0);
    checkSessionCalls().store(0);
    operations::rcSetSessionSeams(&kFakeSessions);
    options.resourceUtilization = 4;
    firstSess = new_SessionObject(&options, 1);
    ASSERT_NE(firstSess, nullptr);
  }
  void TearDown() override {
    delete controller;
    controller = nullptr;
    operations::rcSetSessionSeams(nullptr);
    operations::rcSetAllocSeam(nullptr);
    restore::rsReset();
    for (RestoreSpec_t* spec : specs) delete_RestoreSpec(spec);
    specs.clear();
    delete_SessionObject(firstSess);
    keyDestroyGlobalKeyRing();
    comm_test::CatalogueCase::TearDown();
  }

  // Announces server function 23 and the session limit on the first session.
  void announceSessionLimit(uint16_t limit) {
    setFuncBit(firstSess->serverFuncMap, 23);
    firstSess->sessSetUint16(65, limit);
  }

  // A specification in its own pool, deleted with the case.
  RestoreSpec_t* spec(func_t func, int noQuery = 0) {
    RestoreSpec_t* s = new_RestoreSpec(-1);
    if (s == nullptr) abort();
    s->func = func;
    s->noQueryRestore = noQuery;
    s->objFound = 1;
    specs.push_back(s);
    return s;
  }

  int initController(int threaded) {
    controller = new DccRestoreController();
    return controller->init(firstSess, firstSess, mgr, threaded, &done, kCliFuncRestore, 0,
                            nullptr);
  }

  // Every call of the restore processing answers 0 unless scripted otherwise.
  static void scriptAllZero() {
    for (const char* name :
         {"rpSetupRestSpec", "rpPreRestoreProcessing", "rpAdd", "rpDoIt", "SetRebootMsg",
          "SetRestartMsg", "nqrNoQryRestore", "nqrSendObjectNQRRequest", "nqrPerformObjectNQR",
          "nqrNotifyEndOfNoQryRestore", "rpDoArDel", "rpDoBackDel", "rpDoBackExpire",
          "rpDoRetentionEvent", "rpDoDeleteGroup"}) {
      restore::rsScript(name, 0);
    }
  }

  // Ends the operation as a front end does, waiting (bounded) for the end.
  bool finish() {
    controller->boolRequest(kRcSetInputComplete);
    return waitFor([&] { return done.load() == 1; });
  }

  Thread_o* mgr = nullptr;
  clientOptions options{CLBackup};
  Sess_o* firstSess = nullptr;
  std::atomic<int> done{0};
  DccRestoreController* controller = nullptr;
  std::vector<RestoreSpec_t*> specs;
};

}  // namespace restore_test
