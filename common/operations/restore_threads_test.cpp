// The restore monitor and consumer threads against the scripted restore
// processing: how the monitor spreads a no-query restore over sessions and
// ends the operation, how consumers gather and process requests, what their
// failures do, and what destruction waits for. Every wait is bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/messages/trace_classes.h"
#include "common/messages/trace_test_support.h"
#include "common/core/mutex_wrappers.h"
#include "common/core/tracked_memory.h"
#include "common/operations/op_clock.h"
#include "common/operations/restore_test_support.h"
#include "common/operations/status_messages.h"
#include "common/operations/status_output.h"
#include "common/operations/task_status.h"
#include "common/restore/restore_callback_data.h"

namespace {

using namespace std::chrono_literals;
using restore_test::RestoreCase;
using restore_test::threadStarts;
using restore_test::waitFor;

// Name under which the thread starts of consumers after the first are counted. The first one runs
// as "1st Restore Consumer", so a count of 0 here means that the operation stayed with its single
// initial consumer.
constexpr const char* kFurtherConsumer = "Res/Ret Consumer";

// A door a scripted call waits at (30 s at most).
struct Gate {
  // Goes from closed to open and is not closed again within a case, so a call that reaches the
  // gate after the opening passes at once. It is atomic because the test thread or a clock opens
  // it while a consumer thread polls it.
  std::atomic<bool> open{false};
  // The result of waitFor is dropped: after the 30 s the scripted call simply goes on, so a
  // forgotten opening shows up as a failed expectation and not as a hanging test.
  void wait() {
    waitFor([&] { return open.load(); }, 30s);
  }
};

class RestoreThreadsCase : public RestoreCase {
 protected:
  void TearDown() override {
    // Must come first. A consumer may still stand in a scripted call at the gate, and the clean-up
    // of the base class needs the threads to get on.
    gate.open.store(true);
    RestoreCase::TearDown();
    // The clock is taken out of use before its holder deletes it, so that no later call reaches a
    // deleted object.
    operations::opSetClock(nullptr);
    clockHolder.reset();
  }

  // A change by 0 reads the counter through the same call that alters it.
  int waiting() { return controller->changeReturnNum(kRcWaitingConsumers, 0); }
  int running() { return controller->changeReturnNum(kRcConsumers, 0); }

  // Plays the writer of a monitor-queue entry. The entry is made with new and belongs to the
  // monitor once it is queued. restObj stays null and the restore type 0. The ASSERT leaves only
  // this helper, so the calling case goes on after a failed insert.
  void postMonitor(RestoreSpec_t* s, uint16_t lanFreePaths, uint16_t lanPaths, int32_t kind,
                   int32_t lanFree, int32_t rc = 0) {
    fifoObject* q = controller->getMonQueue();
    ASSERT_EQ(q->fifoQinsert(q, new restMonQData_t{s, nullptr, lanFreePaths, lanPaths, rc, kind,
                                                   lanFree, 0}),
              0);
  }
  // An entry the monitor ignores: once it is taken, every entry before it
  // has been handled whole.
  bool monitorHandledAll() {
    // Kind 2 is neither kMonSubRequest (0) nor kMonEndRequest (1), which is why the entry starts
    // nothing and counts as no end. The monitor handles at most one entry at a time, so an empty
    // queue proves that the earlier ones are done.
    postMonitor(nullptr, 0, 0, 2, 0);
    fifoObject* q = controller->getMonQueue();
    return waitFor([&] { return q->fifoQreturnNumEntries(q) == 0; });
  }

  Gate gate;
  // A clock a case puts in place lives until the controller is gone.
  std::unique_ptr<operations::OpClock> clockHolder;
};

// ---- The monitor ---------------------------------------------------------------------

TEST_F(RestoreThreadsCase, IdleConsumersEndOnTheirTokensAndThenTheMonitorEndsTheOperation) {
  ASSERT_EQ(initController(1), 0);
  // The case needs the first consumer idle before it asks for a second. Otherwise the later wait
  // for two waiting consumers could not tell a slow start from a missing thread.
  ASSERT_TRUE(waitFor([&] { return waiting() == 1; }));
  EXPECT_EQ(controller->newCPRequest(kRcNewConsumer), 1);
  ASSERT_TRUE(waitFor([&] { return waiting() == 2; }));
  EXPECT_EQ(done.load(), 0);
  ASSERT_TRUE(finish());
  // The consumers lower their count at the very end of their destructor, which may be after the
  // operation has ended, hence a wait and not a direct comparison.
  EXPECT_TRUE(waitFor([&] { return running() == 0; }));
  EXPECT_EQ(waiting(), 0);
  fifoObject* q = controller->getConsumerQueue();
  EXPECT_EQ(q->fifoQreturnNumEntries(q), 0u);  // no token left over
  // No token too many had to be eaten by a consumer started for it.
  EXPECT_EQ(threadStarts().count(kFurtherConsumer), 1);
  EXPECT_EQ(threadStarts().count("Restore Monitor"), 1);
  EXPECT_EQ(controller->boolRequest(kRcGetMonitorRunning), 1);
  EXPECT_EQ(controller->waitTillComplete(), 0);
}

// A clock whose waits end only when their bundle is posted (a safety bound
// of a minute counts as a time-out), and whose sleeps return at once and
// are counted.
class PostOnlyClock : public operations::OpClock {
 public:
  // Time stands still for code that measures it with this clock, so no interval can run out by
  // itself.
  int64_t nowMs() override { return 0; }
  void sleepMs(int) override { ++sleeps; }
  // Called with the bundle's mutex held and returns with it held. The mutex is given up around
  // each 1 ms sleep, because whoever posts needs it to set the flag, and is taken again before the
  // flag is read.
  int timedWaitCb(conditionBundle* cb, int) override {
    // The bound is taken from the real steady clock, since nowMs() of this class never advances.
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (!cb->posted) {
      if (std::chrono::steady_clock::now() > limit) {
        ++timeOuts;
        return 964;
      }
      pkReleaseMutex(cb->mutex);
      std::this_thread::sleep_for(1ms);
      pkAcquireMutex(cb->mutex);
    }
    return 0;
  }
  std::atomic<int> timeOuts{0};
  std::atomic<int> sleeps{0};
};

// The monitor moves on the controller's events alone: a consumer that
// starts and waits, the end of the input, the consumers that end. None of
// its waits runs out, and the operation still ends.
TEST_F(RestoreThreadsCase, TheMonitorWakesOnEachEventWithoutAWaitRunningOut) {
  auto* clock = new PostOnlyClock;
  // The fixture's holder owns the clock, not the case: the controller's threads may still wait on
  // it after the test body has returned, until TearDown is through with the controller.
  clockHolder.reset(clock);
  // Set before initController, so that the first waits of the new threads already go through this
  // clock.
  operations::opSetClock(clock);
  ASSERT_EQ(initController(1), 0);
  ASSERT_TRUE(waitFor([&] { return waiting() == 1; }));
  ASSERT_TRUE(finish());
  EXPECT_TRUE(waitFor([&] { return running() == 0; }));
  EXPECT_EQ(clock->timeOuts.load(), 0);
  EXPECT_EQ(clock->sleeps.load(), 0);  // nothing waited by the clock alone
  EXPECT_EQ(controller->waitTillComplete(), 0);
}

TEST_F(RestoreThreadsCase, WithOneSessionSubRequestsStartNothing) {
  scriptAllZero();
  ASSERT_EQ(initController(1), 0);
  ASSERT_EQ(controller->getMaxSessions(), 1);
  RestoreSpec_t* nqr = spec(0, 1);
  postMonitor(nqr, 0, 3, kMonSubRequest, 0);  // the first, not LAN-free
  // The offer names five paths (2 LAN-free, 3 LAN), but the first consumer already counts as one
  // session and the maximum is 1, so there is no room for another.
  postMonitor(nqr, 2, 3, kMonSubRequest, 0);
  // LAN-free alone is not enough to exceed the maximum. Only the first sub-request has that
  // effect, as the next case shows, and the first entry of this case has already used up that
  // state.
  postMonitor(nqr, 0, 1, kMonSubRequest, 1);
  ASSERT_TRUE(monitorHandledAll());
  EXPECT_EQ(threadStarts().count(kFurtherConsumer), 0);
  EXPECT_EQ(restore::rsCount("nqrNoQryRestore"), 0);
}

TEST_F(RestoreThreadsCase, TheFirstSubRequestOfALanFreeSessionStartsASecondSession) {
  scriptAllZero();
  ASSERT_EQ(initController(1), 0);
  ASSERT_EQ(controller->getMaxSessions(), 1);
  RestoreSpec_t* nqr = spec(0, 1);
  // One LAN-free path, reported by a LAN-free session, as the very first sub-request: a second
  // consumer starts although the maximum is 1.
  postMonitor(nqr, 1, 0, kMonSubRequest, 1);
  ASSERT_TRUE(monitorHandledAll());
  EXPECT_EQ(threadStarts().count(kFurtherConsumer), 1);
  // The sub-request runs on a copy of the restore specification.
  ASSERT_TRUE(waitFor([] { return restore::rsCount("nqrNoQryRestore") == 1; }));
  // Starts with the last recorded call merely to have a value. The loop then replaces it with the
  // no-query restore, which need not be the last call recorded.
  restore::rsCall call = restore::rsCalls().back();
  for (const restore::rsCall& c : restore::rsCalls()) {
    if (c.name == "nqrNoQryRestore") call = c;
  }
  ASSERT_NE(call.spec, nullptr);
  EXPECT_NE(call.spec, nqr);
  EXPECT_EQ(call.spec->subRequest, 1);
  EXPECT_EQ(call.spec->firstRequest, 0);
}

TEST_F(RestoreThreadsCase, PendingPathsStartOneConsumerEachUpToTheMaximum) {
  scriptAllZero();
  // The sub-requests stay busy, so that none of their sessions ends.
  restore::rsSetHook([&](const restore::rsCall& call, int scripted) {
    if (call.name == "nqrNoQryRestore") gate.wait();
    return scripted;
  });
  // The limit is announced before initController, and the maximum is checked right after it to
  // make sure that the case really runs with 4 sessions.
  announceSessionLimit(4);
  ASSERT_EQ(initController(1), 0);
  ASSERT_EQ(controller->getMaxSessions(), 4);
  RestoreSpec_t* nqr = spec(0, 1);
  postMonitor(nqr, 0, 0, kMonSubRequest, 0);  // the first clears the first-request state
  // Three pending paths with one session started of four: 1 + 3 = 4, so each path gets its
  // consumer and the maximum is just reached.
  postMonitor(nqr, 2, 1, kMonSubRequest, 0);  // 2 LAN-free and 1 LAN path, 1 session of 4
  ASSERT_TRUE(monitorHandledAll());
  EXPECT_EQ(threadStarts().count(kFurtherConsumer), 3);
  postMonitor(nqr, 1, 1, kMonSubRequest, 0);  // the maximum is reached
  ASSERT_TRUE(monitorHandledAll());
  EXPECT_EQ(threadStarts().count(kFurtherConsumer), 3);
  // Three runs and not four: the opening offer with no paths leads to no sub-request of its own.
  EXPECT_TRUE(waitFor([] { return restore::rsCount("nqrNoQryRestore") == 3; }));
  gate.open.store(true);
}

TEST_F(RestoreThreadsCase, TheFinalEndOfANoQueryRestoreGoesToAConsumerOnceEverySessionEnded) {
  scriptAllZero();
  announceSessionLimit(2);
  RestoreSpec_t* nqr = spec(0, 1);
  std::atomic<int> subRequests{0};
  // Stands in for the server side of the restore. The main request offers further paths on the
  // monitor queue while it runs, and the sub-request that results comes back through the same
  // hook.
  restore::rsSetHook([&](const restore::rsCall& call, int scripted) {
    if (call.name != "nqrNoQryRestore") return scripted;
    auto* ro = static_cast<RestorePrivObject_t*>(call.restObj);
    // Sub-requests return before the offers below. If they offered paths too, the number of
    // sub-requests would no longer be the single one the case expects.
    if (call.spec->subRequest) {
      subRequests.fetch_add(1);
      return 0;
    }
    // The server offers one more data path: the first offer only clears
    // the first-request state of a LAN session.
    ro->monQueue->fifoQinsert(ro->monQueue, new restMonQData_t{call.spec, ro, 0, 0, 0,
                                                               kMonSubRequest, 0, ro->rpType});
    // One LAN path with one session of two started leaves room for exactly one sub-request.
    ro->monQueue->fifoQinsert(ro->monQueue, new restMonQData_t{call.spec, ro, 0, 1, 0,
                                                               kMonSubRequest, 0, ro->rpType});
    return 0;
  });
  ASSERT_EQ(initController(1), 0);
  ASSERT_EQ(controller->addRequest(nqr, 1), 0);
  ASSERT_TRUE(finish());
  std::vector<std::string> names;
  // Set-up and list calls are recorded as well, so only the two no-query names are kept. Their
  // order is the point: the end goes to the server after both the main request and the sub-request
  // have run.
  for (const std::string& n : restore::rsCallNames()) {
    if (n == "nqrNoQryRestore" || n == "nqrNotifyEndOfNoQryRestore") names.push_back(n);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"nqrNoQryRestore", "nqrNoQryRestore",
                                             "nqrNotifyEndOfNoQryRestore"}));
  EXPECT_EQ(subRequests.load(), 1);
  EXPECT_EQ(controller->getRetCode(), 0);
  EXPECT_EQ(controller->waitTillComplete(), 0);
}

// ---- Consumers ------------------------------------------------------------------------

TEST_F(RestoreThreadsCase, ConsumersGatherRequestsByListTypeAndRunThemWhenToldTo) {
  scriptAllZero();
  RestoreSpec_t* r1 = spec(0);
  RestoreSpec_t* r2 = spec(0);
  RestoreSpec_t* dir = spec(19);
  RestoreSpec_t* product = spec(16);
  // Starts at -1, so that a set-up that never happened differs from any mode read, 0 included.
  std::atomic<int> replaceSeen{-1};
  restore::rsSetHook([&](const restore::rsCall& call, int scripted) {
    // Sampled at the set-up of the product request, which comes after the directory request has
    // run, so the value shows what the callback data hold by then.
    if (call.name == "rpSetupRestSpec" && call.spec == product) {
      replaceSeen.store(static_cast<RestorePrivObject_t*>(call.restObj)->cbData->replaceMode);
    }
    return scripted;
  });
  ASSERT_EQ(initController(1), 0);
  // Set before the first request is added, since a consumer may take a request as soon as it is
  // queued.
  controller->getRestGlobalDataObject()->replaceMode.store(3);
  ASSERT_EQ(controller->addRequest(r1, 0), 0);
  ASSERT_EQ(controller->addRequest(r2, 0), 0);
  // The flag 1 without a specification ends the gathering. r1 and r2 were set up and preprocessed
  // one by one, and the single rpDoIt that follows runs with the specification gathered last, r2.
  ASSERT_EQ(controller->addRequest(nullptr, 1), 0);  // process what was gathered
  ASSERT_EQ(controller->addRequest(dir, 1), 0);
  ASSERT_EQ(controller->addRequest(product, 1), 0);
  ASSERT_TRUE(finish());
  std::vector<std::pair<std::string, RestoreSpec_t*>> calls;
  for (const restore::rsCall& c : restore::rsCalls()) {
    // Skips the making and removing of lists and objects and the setters, so that the comparison
    // covers just the processing steps and their order.
    if (c.name.rfind("rm", 0) == 0 || c.name.rfind("new_", 0) == 0 || c.name.rfind("Set", 0) == 0)
      continue;
    calls.emplace_back(c.name, c.spec);
  }
  std::vector<std::pair<std::string, RestoreSpec_t*>> expected = {
      {"rpSetupRestSpec", r1},      {"rpPreRestoreProcessing", r1},
      {"rpSetupRestSpec", r2},      {"rpPreRestoreProcessing", r2},
      {"rpDoIt", r2},               {"rpSetupRestSpec", dir},
      {"rpAdd", dir},               {"rpSetupRestSpec", product},
      {"DoKelbaseRestore", product}};
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(replaceSeen.load(), 3);  // the directory-service request took the replace mode
  // The database-product restore is not built: its request fails the run.
  EXPECT_EQ(controller->getRetCode(), 906);
  // Name limits of a server without long names.
  EXPECT_EQ(r1->nameLimits[1], 256);
  EXPECT_EQ(r1->nameLimits[2], 1024);
}

// What the callback was told and what it answers. It lives in a function-level static because the
// callback is a plain function pointer and cannot capture the state of a case.
struct StatusSeen {
  std::vector<std::pair<int, int>> posted;  // code, value
  int answer = 140;
};
StatusSeen& statusSeen() {
  static StatusSeen seen;
  return seen;
}
// Code 9, the final status, gets 140 whatever the row says. The row's answer therefore affects
// only the other codes, such as the confirmations 46, 90 and 92.
int recordingCallback(int code, rCallBackData*, void*, int value, uint64_t, double, int) {
  statusSeen().posted.emplace_back(code, value);
  return code == 9 ? 140 : statusSeen().answer;
}

// ProcessRequest on a consumer of its own, with a restore object whose
// callback answers the confirmations.
TEST_F(RestoreThreadsCase, RequestsRunByFunctionType) {
  scriptAllZero();
  // Three different codes, so that the result alone tells which processing function was run and
  // that its code is passed back unchanged.
  restore::rsScript("rpDoArDel", 21);
  restore::rsScript("rpDoBackDel", 22);
  restore::rsScript("rpDoIt", 23);
  // Reads as: function type, session present, prompt wanted, answer to the prompt, requests
  // handled, objects found, then the expected result, calls and status codes. Without a session
  // the result is 2 and nothing is asked or called. With a prompt, the answers 140 and 0 let the
  // request run, while 101 and 905 stop it and become its result.
  struct Row {
    func_t func;
    bool session;
    int prompt;
    int answer;
    int handled;
    // Matters together with handled: a query restore with 1 request and 0 objects gives 2 and
    // calls nothing, while 2 requests and 0 objects still reach rpDoIt and give 23.
    int objFound;
    int expected;
    std::vector<std::string> calls;
    std::vector<int> statuses;
  } rows[] = {
      {2, false, 0, 140, 1, 1, 2, {}, {}},
      {2, true, 0, 140, 1, 1, 21, {"rpDoArDel"}, {}},
      {2, true, 1, 140, 1, 1, 21, {"rpDoArDel"}, {46}},
      {2, true, 1, 0, 1, 1, 21, {"rpDoArDel"}, {46}},
      {2, true, 1, 101, 1, 1, 101, {}, {46}},
      {13, false, 1, 140, 1, 1, 2, {}, {}},
      {13, true, 1, 140, 1, 1, 22, {"rpDoBackDel"}, {90}},
      {13, true, 1, 905, 1, 1, 905, {}, {90}},
      {15, true, 1, 140, 1, 1, 22, {"rpDoBackDel"}, {92}},
      {12, false, 0, 140, 1, 1, 2, {}, {}},
      {12, true, 0, 140, 1, 1, 0, {"rpDoRetentionEvent"}, {}},
      {8, true, 0, 140, 1, 1, 0, {"rpDoBackExpire"}, {}},
      {11, true, 0, 140, 1, 1, 0, {"rpDoDeleteGroup"}, {}},
      {16, true, 0, 140, 1, 1, 906, {"DoKelbaseRestore"}, {}},
      {9, true, 0, 140, 1, 1, 102, {"DoNasRestore"}, {}},
      {10, true, 0, 140, 1, 1, 102, {"DoNasRestore"}, {}},
      {6, true, 0, 140, 1, 1, 131, {}, {}},
      {18, true, 0, 140, 1, 1, 131, {}, {}},
      {21, true, 0, 140, 1, 1, 131, {}, {}},
      // A restore with query: one request and nothing listed asks nothing.
      {0, true, 0, 140, 1, 0, 2, {}, {}},
      {0, true, 0, 140, 2, 0, 23, {"rpDoIt"}, {}},
      {1, true, 0, 140, 1, 1, 23, {"rpDoIt"}, {}},
  };
  rCallBackData cb{};
  for (const Row& row : rows) {
    // Clears the record as well as the scripted results, so the scripts have to be set again for
    // each row, and the calls compared below are those of this row alone.
    restore::rsReset();
    scriptAllZero();
    restore::rsScript("rpDoArDel", 21);
    restore::rsScript("rpDoBackDel", 22);
    restore::rsScript("rpDoIt", 23);
    statusSeen() = StatusSeen{};
    statusSeen().answer = row.answer;
    RestorePrivObject_t ro{};
    ro.cbData = &cb;
    ro.callback = recordingCallback;
    ro.sess = row.session ? firstSess : nullptr;
    RestoreSpec_t* s = spec(row.func);
    s->prompt = row.prompt;
    s->objFound = row.objFound;
    // This consumer has run no thread and its controller pointer is null, so the case covers paths
    // that get by with the restore object and the specification passed in.
    DccRestoreConsumer consumer;
    EXPECT_EQ(consumer.ProcessRequest(&ro, s, 0, 0, row.handled), row.expected) << row.func;
    EXPECT_EQ(restore::rsCallNames(), row.calls) << row.func;
    std::vector<int> codes;
    for (auto [code, value] : statusSeen().posted) codes.push_back(code);
    EXPECT_EQ(codes, row.statuses) << row.func;
  }
}

TEST_F(RestoreThreadsCase, NoQueryRestoresEndOnTheServerAndReportTheirFinalStatus) {
  scriptAllZero();
  restore::rsScript("nqrNoQryRestore", 31);
  rCallBackData cb{};
  RestorePrivObject_t ro{};
  ro.cbData = &cb;
  ro.callback = recordingCallback;
  ro.sess = firstSess;
  RestoreSpec_t* s = spec(0, 1);
  s->finalStatus = 1;
  statusSeen() = StatusSeen{};
  DccRestoreConsumer consumer;
  // With endRequest 1 the restore itself is not run: the server is told the end with code 7, and
  // the result is that call's 0, not the 31 scripted for nqrNoQryRestore.
  EXPECT_EQ(consumer.ProcessRequest(&ro, s, 1, 7, 1), 0);
  ASSERT_EQ(restore::rsCallNames(), (std::vector<std::string>{"nqrNotifyEndOfNoQryRestore"}));
  EXPECT_EQ(restore::rsCalls()[0].value, 7);  // the end code of every session
  restore::rsReset();
  // rsReset has dropped the script, so the 31 is set again. This time endRequest is 0 and the
  // restore runs.
  restore::rsScript("nqrNoQryRestore", 31);
  EXPECT_EQ(consumer.ProcessRequest(&ro, s, 0, 0, 1), 31);
  // The posted statuses were not cleared between the two calls, so both final ones are compared
  // below: value 0 from the end, value 31 from the restore.
  EXPECT_EQ(restore::rsCallNames(), (std::vector<std::string>{"nqrNoQryRestore"}));
  EXPECT_EQ(statusSeen().posted,
            (std::vector<std::pair<int, int>>{{9, 0}, {9, 31}}));  // the final status, each time
}

TEST_F(RestoreThreadsCase, NameLimitsFollowTheServerAndClientFunctions) {
  // Server function 28 raises the second limit from 256 to 512. The third goes from 1024 to 8192
  // only with server functions 28 and 40, client function 31 and the test switch off, and then for
  // function types 0 and 13 but not for 1 and 2.
  struct Row {
    bool f28, f40, client31, testSwitch;
    func_t func;
    uint16_t second, third;
  } rows[] = {
      {false, true, true, false, 0, 256, 1024},  {true, false, true, false, 0, 512, 1024},
      {true, true, true, false, 0, 512, 8192},   {true, true, true, false, 13, 512, 8192},
      {true, true, true, false, 1, 512, 1024},   {true, true, true, false, 2, 512, 1024},
      {true, true, false, false, 0, 512, 1024},  {true, true, true, true, 0, 512, 1024},
  };
  for (const Row& row : rows) {
    // All bits are cleared first, so a row depends neither on the row before it nor on what the
    // fixture had set.
    memset(firstSess->serverFuncMap, 0, sizeof firstSess->serverFuncMap);
    memset(firstSess->clientFuncMap, 0, sizeof firstSess->clientFuncMap);
    restore_test::setFuncBit(firstSess->serverFuncMap, 28, row.f28);
    restore_test::setFuncBit(firstSess->serverFuncMap, 40, row.f40);
    restore_test::setFuncBit(firstSess->clientFuncMap, 31, row.client31);
    TEST_DISABLE_LONG_NAME.on = row.testSwitch ? 1 : 0;
    RestoreSpec_t* s = spec(row.func);
    EXPECT_EQ(DccRestoreConsumer::SetNameLimits(firstSess, s), 0);
    EXPECT_EQ(s->nameLimits[1], row.second) << row.f28 << row.f40 << row.client31 << row.func;
    EXPECT_EQ(s->nameLimits[2], row.third) << row.f28 << row.f40 << row.client31 << row.func;
  }
  // The switch is global and would otherwise change the limits in the cases that follow.
  TEST_DISABLE_LONG_NAME.on = 0;
}

// ---- Failures -------------------------------------------------------------------------

TEST_F(RestoreThreadsCase, AConsumerThatCannotSignOnWhileAnotherRunsStoresItsCodeAndAborts) {
  scriptAllZero();
  RestoreSpec_t* held = spec(0);
  RestoreSpec_t* other = spec(0, 1);  // a no-query restore: its end must still be counted
  // Keeps the first consumer busy in the set-up of its request, so that the next request can go
  // only to the second consumer.
  restore::rsSetHook([&](const restore::rsCall& call, int scripted) {
    if (call.name == "rpSetupRestSpec" && call.spec == held) gate.wait();
    return scripted;
  });
  ASSERT_EQ(initController(1), 0);
  ASSERT_EQ(controller->addRequest(held, 0), 0);
  ASSERT_TRUE(waitFor([] { return restore::rsCount("rpSetupRestSpec") == 1; }));
  // Set once the first consumer has its session. The second still gets as far as waiting on the
  // queue, since it signs on when a request arrives and not when it starts.
  restore_test::checkSessionRc().store(137);
  controller->newCPRequest(kRcNewConsumer);
  ASSERT_TRUE(waitFor([&] { return waiting() == 1; }));
  ASSERT_EQ(controller->addRequest(other, 1), 0);
  ASSERT_TRUE(waitFor([&] { return controller->getRetCode() != 0; }));
  EXPECT_EQ(controller->getRetCode(), 137);
  EXPECT_EQ(controller->boolRequest(kRcGetAbort), 1);
  EXPECT_EQ(controller->getTaskObject()->ccDidUserAbort(), 1);
  EXPECT_EQ(restore::rsCount("rpSetupRestSpec"), 1);  // the other request was never set up
  // The failed session's end still reached the monitor, which hands the
  // final end (with 102) to the consumer left.
  restore_test::checkSessionRc().store(0);
  gate.open.store(true);
  ASSERT_TRUE(waitFor([] { return restore::rsCount("nqrNotifyEndOfNoQryRestore") == 1; }));
  for (const restore::rsCall& c : restore::rsCalls()) {
    if (c.name == "nqrNotifyEndOfNoQryRestore") {
      EXPECT_EQ(c.value, 102);
    }
  }
  // Still the sign-on code: the 102 that goes to the server with the final end does not replace
  // the first error stored.
  EXPECT_EQ(controller->getRetCode(), 137);
}

TEST_F(RestoreThreadsCase, RequestsLeftWithoutAConsumerStartOneWhichFallsBackToTheFirstSession) {
  scriptAllZero();
  RestoreSpec_t* held = spec(0);
  RestoreSpec_t* left = spec(0);
  std::atomic<Sess_o*> leftSession{nullptr};
  restore::rsSetHook([&](const restore::rsCall& call, int scripted) {
    if (call.name == "rpSetupRestSpec" && call.spec == held) gate.wait();
    if (call.name == "rpSetupRestSpec" && call.spec == left) {
      leftSession.store(static_cast<RestorePrivObject_t*>(call.restObj)->sess);
    }
    return scripted;
  });
  ASSERT_EQ(initController(1), 0);
  ASSERT_EQ(controller->addRequest(held, 0), 0);
  ASSERT_TRUE(waitFor([] { return restore::rsCount("rpSetupRestSpec") == 1; }));
  fifoObject* q = controller->getConsumerQueue();
  // The token is queued while the first consumer is held, and before the request below. That
  // consumer therefore takes the token next and ends, leaving the request with nobody to run it.
  ASSERT_EQ(q->fifoQpush(q, restoreDeathToken(), 1), 0);  // the first consumer ends after this
  ASSERT_EQ(controller->addRequest(left, 1), 0);
  restore_test::checkSessionRc().store(137);  // no session of its own for the next one
  gate.open.store(true);
  ASSERT_TRUE(waitFor([&] { return leftSession.load() != nullptr; }));
  EXPECT_EQ(threadStarts().count(kFurtherConsumer), 1);
  // One attempt at a session of its own was made and failed with 137. As no other consumer runs,
  // the first session is free to be used instead.
  EXPECT_EQ(restore_test::checkSessionCalls().load(), 1);
  EXPECT_EQ(leftSession.load(), firstSess);
  ASSERT_TRUE(finish());
  // The failed sign-on is not an error of the operation here, unlike in the case above, where
  // another consumer was still running.
  EXPECT_EQ(controller->getRetCode(), 0);
}

TEST_F(RestoreThreadsCase, AFailedRequestStillReportsItsEndSoTheServerHearsOfIt) {
  scriptAllZero();
  std::atomic<int> setups{0};
  restore::rsSetHook([&](const restore::rsCall& call, int scripted) {
    // fetch_add returns the count before the increment, so only the first set-up fails. The name
    // is tested first, so other calls do not use up that one failure.
    if (call.name == "rpSetupRestSpec" && setups.fetch_add(1) == 0) return 12;
    return scripted;
  });
  ASSERT_EQ(initController(1), 0);
  ASSERT_EQ(controller->addRequest(spec(0, 1), 1), 0);
  ASSERT_TRUE(waitFor([] { return restore::rsCount("nqrNotifyEndOfNoQryRestore") == 1; }));
  for (const restore::rsCall& c : restore::rsCalls()) {
    if (c.name == "nqrNotifyEndOfNoQryRestore") {
      EXPECT_EQ(c.value, 102);
    }
  }
  EXPECT_EQ(restore::rsCount("nqrNoQryRestore"), 0);
  // The caller gets the set-up's own code 12, while the server was told 102.
  EXPECT_EQ(controller->getRetCode(), 12);
  ASSERT_TRUE(finish());
  EXPECT_EQ(controller->waitTillComplete(), 12);
}

// ---- The caller's wait and destruction --------------------------------------------------

thread_local bool onCallerThread = false;
thread_local bool onDeleterThread = false;

// Sleeps of 1 ms in place of seconds; counts the caller's and the deleter's.
class QuickClock : public operations::OpClock {
 public:
  // Each call moves the time on by one second (1000, 2000, ...), so limits in seconds pass in as
  // many calls, with hardly any real time spent.
  int64_t nowMs() override { return now.fetch_add(1000) + 1000; }
  void sleepMs(int) override {
    // The caller's second sleep opens the gate: the held request ends, the queue drains and the
    // caller finds room. Opening it at the second sleep proves that the caller waits more than
    // once. Cases that leave gate null only have their sleeps shortened.
    if (onCallerThread && ++callerSleeps == 2 && gate != nullptr) gate->open.store(true);
    if (onDeleterThread) ++deleterSleeps;
    std::this_thread::sleep_for(1ms);
  }
  // Waits on a condition keep their real length, so threads that wait for a post are not sped up
  // into busy loops.
  int timedWaitCb(conditionBundle* cb, int milliseconds) override {
    return operations::opRealClock().timedWaitCb(cb, milliseconds);
  }
  std::atomic<int64_t> now{0};
  std::atomic<int> callerSleeps{0};
  std::atomic<int> deleterSleeps{0};
  Gate* gate = nullptr;
};

class TextOutput : public DccBStatusOutput {
 public:
  int ccMsgStatus(DccStatusBlock*, DccTaskletMsg* msg) override {
    // Holds only while every message shown here is a status message, as the cast does not check
    // it.
    auto* status = static_cast<DccTaskletMsgStatus*>(msg);
    std::lock_guard<std::mutex> lock(mutex);
    if (status->texts[3] != nullptr) texts.push_back(status->texts[3]);
    // Noted for each message, with or without a fourth text, so the entries of threads and texts
    // need not match by index.
    threads.push_back(std::this_thread::get_id());
    return 140;
  }
  std::mutex mutex;
  std::vector<std::string> texts;
  std::vector<std::thread::id> threads;
};

TEST_F(RestoreThreadsCase, TheFiftiethQueuedRequestHoldsTheCallerWhoShowsTheMessagesMeanwhile) {
  scriptAllZero();
  auto* quick = new QuickClock;
  clockHolder.reset(quick);
  QuickClock& clock = *quick;
  clock.gate = &gate;
  operations::opSetClock(&clock);
  onCallerThread = true;
  RestoreSpec_t* held = spec(0);
  restore::rsSetHook([&](const restore::rsCall& call, int scripted) {
    if (call.name == "rpSetupRestSpec" && call.spec == held) {
      auto* ro = static_cast<RestorePrivObject_t*>(call.restObj);
      // The text is lent for the one callback and taken away again afterwards, so that later
      // messages on the same data do not carry it.
      ro->cbData->msgText = "shown while waiting";
      ro->callback(88, ro->cbData, ro->cbUserData, 0, 0, 0.0, 0);
      ro->cbData->msgText = nullptr;
      gate.wait();
    }
    return scripted;
  });
  ASSERT_EQ(initController(1), 0);
  TextOutput out;
  controller->setOutputObject(&out, 1, 0, 0);
  ASSERT_EQ(controller->addRequest(held, 0), 0);
  ASSERT_TRUE(waitFor([] { return restore::rsCount("rpSetupRestSpec") == 1; }));
  // The held request has already left the queue. The additions therefore find 0 to 49 entries
  // waiting, and the last of them brings the queue to 50 without a wait.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(controller->addRequest(spec(0), 0), 0);
  EXPECT_EQ(clock.callerSleeps.load(), 0);  // up to 49 queued nobody waits
  {
    std::lock_guard<std::mutex> lock(out.mutex);
    EXPECT_TRUE(out.texts.empty());  // nothing ran the loop yet
  }
  ASSERT_EQ(controller->addRequest(spec(0), 0), 0);  // the caller waited for room
  // At least two, since it is the second sleep that opens the gate and lets the queue shrink.
  EXPECT_GE(clock.callerSleeps.load(), 2);
  std::lock_guard<std::mutex> lock(out.mutex);
  ASSERT_FALSE(out.texts.empty());
  EXPECT_EQ(out.texts[0], "shown while waiting");
  // The message came from the consumer's thread, but it is shown on the caller's, inside the wait
  // for room.
  EXPECT_EQ(out.threads[0], std::this_thread::get_id());
  // The flag belongs to the thread and outlives the case, and later cases run on the same thread.
  onCallerThread = false;
}

TEST_F(RestoreThreadsCase, DestructionPutsTokensFirstAndFreesNothingBeforeEveryThreadEnded) {
  scriptAllZero();
  auto* quick = new QuickClock;
  clockHolder.reset(quick);
  QuickClock& clock = *quick;
  operations::opSetClock(&clock);
  RestoreSpec_t* held = spec(0);
  restore::rsSetHook([&](const restore::rsCall& call, int scripted) {
    if (call.name == "rpSetupRestSpec" && call.spec == held) gate.wait();
    return scripted;
  });
  ASSERT_EQ(initController(1), 0);
  ASSERT_EQ(controller->addRequest(held, 0), 0);
  ASSERT_TRUE(waitFor([] { return restore::rsCount("rpSetupRestSpec") == 1; }));
  // Two requests queue up behind the held one. They must still be there when the destruction
  // starts, to show that the death tokens go ahead of them.
  ASSERT_EQ(controller->addRequest(spec(0), 0), 0);
  ASSERT_EQ(controller->addRequest(spec(0), 1), 0);
  traceToConsole();
  TR_GENERAL = 1;
  std::atomic<bool> deleted{false};
  DccRestoreController* doomed = controller;
  // The fixture gives up its pointer, because the object is deleted here and must not be deleted
  // again in TearDown.
  controller = nullptr;
  // The deletion blocks until the held consumer has ended, so it needs a thread of its own while
  // this one watches it and opens the gate.
  std::thread deleter([&] {
    onDeleterThread = true;
    delete doomed;
    deleted.store(true);
  });
  // Far past the two seconds and five one-second waits of a bounded wait.
  EXPECT_TRUE(waitFor([&] { return clock.deleterSleeps.load() >= 30; }));
  EXPECT_FALSE(deleted.load());
  gate.open.store(true);
  EXPECT_TRUE(waitFor([&] { return deleted.load(); }));
  deleter.join();
  TR_GENERAL = 0;
  // One line every five seconds of the wait (the clock's seconds).
  int traced = 0;
  {
    std::lock_guard<std::mutex> lock(trace_test::consoleTextMutex());
    const std::string& text = trace_test::consoleText();
    for (size_t at = text.find("waiting for the monitor"); at != std::string::npos;
         at = text.find("waiting for the monitor", at + 1)) {
      ++traced;
    }
  }
  int sleeps = clock.deleterSleeps.load();
  // The margins allow for sleeps outside the traced wait and for the integer division: with 30
  // sleeps, (30 - 3) / 5 - 1 = 4 lines at least and 30 / 5 + 1 = 7 at most.
  EXPECT_GE(traced, (sleeps - 3) / 5 - 1) << sleeps;
  EXPECT_LE(traced, sleeps / 5 + 1) << sleeps;
  EXPECT_EQ(restore::rsCount("rpSetupRestSpec"), 1);  // the queued requests never started
  EXPECT_EQ(threadStarts().count(kFurtherConsumer), 0);
}

}  // namespace

namespace {

// The callback runs on a consumer's thread while the test thread polls the texts, so both sides
// take this lock.
std::mutex copyTextsMutex;
std::vector<std::string> copyTexts;
int copyTextCallback(int code, rCallBackData* data, void*, int, uint64_t, double, int) {
  if (code == 88 && data != nullptr && data->msgText != nullptr) {
    std::lock_guard<std::mutex> lock(copyTextsMutex);
    // Copies the characters, since the pointer in the callback data is not relied on after the
    // call.
    copyTexts.push_back(data->msgText);
  }
  return 140;
}

// A restore from a local copy: the summary when nothing is marked for
// copying yet, else every request is copied and a failed copy is reported.
TEST_F(RestoreThreadsCase, LocalCopiesReportTheirSummaryAndTheirFailures) {
  scriptAllZero();
  {
    std::lock_guard<std::mutex> lock(copyTextsMutex);
    // The list is shared by the whole file and keeps its texts from one run of the case to the
    // next, while the indexes below count from 0.
    copyTexts.clear();
  }
  restore::rsSetHook([&](const restore::rsCall& call, int scripted) {
    if (call.name == "rpSetupRestSpec") {
      // The callback is swapped during set-up, before the copy processing reports anything, so
      // that its texts land in copyTexts.
      static_cast<RestorePrivObject_t*>(call.restObj)->callback = copyTextCallback;
    }
    return scripted;
  });
  ASSERT_EQ(initController(1), 0);
  controller->statState.store(1);
  auto copySpec = [&](int marked) {
    RestoreSpec_t* s = spec(0);
    s->localCopyKind = 1;
    s->fileCopyRequest = marked;
    return s;
  };
  ASSERT_EQ(controller->addRequest(copySpec(0), 0), 0);
  // Neither of the two requests is marked, so nothing is copied and the four summary texts come
  // out, the third with the count 2.
  ASSERT_EQ(controller->addRequest(copySpec(0), 1), 0);
  ASSERT_TRUE(waitFor([] {
    std::lock_guard<std::mutex> lock(copyTextsMutex);
    return copyTexts.size() == 4;
  }));
  EXPECT_EQ(controller->statState.load(), 2);  // processing began
  EXPECT_EQ(restore::rsCount("rpDoFileCopy"), 0);
  RestoreSpec_t* first = copySpec(0);
  RestoreSpec_t* marked = copySpec(1);
  // 16 bytes hold the name with room to spare: "SNAP-7" takes 7 with its terminating zero.
  marked->snapName = static_cast<char*>(vltMalloc(16, __FILE__, __LINE__));
  strcpy(marked->snapName, "SNAP-7");
  ASSERT_EQ(controller->addRequest(first, 0), 0);
  ASSERT_EQ(controller->addRequest(marked, 1), 0);
  ASSERT_TRUE(waitFor([&] { return controller->getRetCode() != 0; }));
  EXPECT_EQ(controller->getRetCode(), 109);  // the requests name no snapshot volumes
  EXPECT_EQ(restore::rsCount("rpDoFileCopy"), 2);  // one marked: all are copied
  std::lock_guard<std::mutex> lock(copyTextsMutex);
  // The catalogue shows five-digit identifiers by their last four digits.
  ASSERT_GE(copyTexts.size(), 7u);
  EXPECT_NE(copyTexts[0].find("VLM13058I"), std::string::npos) << copyTexts[0];
  EXPECT_NE(copyTexts[1].find("VLM13060I"), std::string::npos) << copyTexts[1];
  EXPECT_NE(copyTexts[2].find("VLM13062I"), std::string::npos) << copyTexts[2];
  EXPECT_NE(copyTexts[2].find(" \t\t    2\n"), std::string::npos) << copyTexts[2];
  EXPECT_NE(copyTexts[3].find("VLM13063I"), std::string::npos) << copyTexts[3];
  EXPECT_NE(copyTexts[4].find("VLM13061I"), std::string::npos) << copyTexts[4];
  EXPECT_NE(copyTexts[5].find("VLM5266E"), std::string::npos) << copyTexts[5];
  EXPECT_NE(copyTexts[6].find("SNAP-7"), std::string::npos) << copyTexts[6];
}

}  // namespace
