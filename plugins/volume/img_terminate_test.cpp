// Termination while a worker of a handle runs, in child processes of their
// own: a worker that reaches checkTerminate parks for good, the termination
// completes and the process still ends cleanly.
#include <gtest/gtest.h>

#include <atomic>

#include "libraries/api/api_test_support.h"
#include "plugins/volume/img_control.h"
#include "plugins/volume/img_frame.h"
#include "plugins/volume/img_threads.h"
#include "plugins/volume/testing/volume_test_support.h"

namespace {

using volume_test::InitRecord;
using volume_test::waitFor;

// returned stays 0 for as long as checkTerminate has not come back, which is what the test asserts
// at the end.
struct Worker {
  CtrlObject* ctrl;
  std::atomic<int> returned{0};
};

// An entry call's worker: it runs until the plug-in terminates, then parks.
void* worker(void* arg) {
  auto* w = static_cast<Worker*>(arg);
  // Counts this thread in activeCalls while it lives. A parked worker never leaves this scope, so
  // its count stays and the termination has to go by threadParked.
  HandleCall call(w->ctrl);
  waitFor([] { return terminating.load() != 0; }, 60);
  checkTerminate(w->ctrl);
  w->returned = 1;  // never reached
  return nullptr;
}

TEST(TerminateInChild, AParkedWorkerLetsTheTerminationCompleteAndTheProcessEnd) {
  api_test::ChildResult r = api_test::runInChild([] {
    fake_api::reset();
    volume_test::RecordingClientUtil util;
    InitRecord record(&util);
    // Each check has its own number, so the child's exit code tells which one failed.
    CHILD_CHECK(record.run() == 0, 10);
    piImgOpenIn in{};
    in.stVersion = 1;
    strcpy(in.clientPassword, "SECRET1");
    piImgOpenOut out{};
    CHILD_CHECK(piImgOpen(&in, &out) == 0 && out.handle == 1, 11);
    // Static because the parked thread keeps using it after the lambda has returned; it also lets
    // the inner lambdas reach it without a capture.
    static Worker w;
    w.ctrl = imgCtrlObj(out.handle);
    // Saved now, since the control object must not be read once piTerminate has run.
    uint32_t apiHandle = w.ctrl->apiHandle;
    pthread_t id{};
    CHILD_CHECK(psImgThreadCreate(id, 1, worker, &w) == 0, 12);
    // The worker must be counted before the flag is set, or the termination could find nothing
    // running and the test would prove nothing.
    CHILD_CHECK(waitFor([] { return w.ctrl->activeCalls.load() == 1; }), 13);
    // The worker sees the flag at its next safe point and parks.
    terminating.store(1);
    CHILD_CHECK(waitFor([] { return w.ctrl->threadParked.load() == 1; }), 14);
    piTerminate();
    CHILD_CHECK(piImgglobalObjP.load() == nullptr, 15);
    // The flag is back at 0 for the next init, yet the worker must stay parked, as the check on
    // returned confirms.
    CHILD_CHECK(terminating.load() == 0, 16);
    CHILD_CHECK(fake_api::state().cleanUps == std::vector<uint32_t>{1}, 17);
    CHILD_CHECK(fake_api::state().terminated == std::vector<uint32_t>{apiHandle}, 18);
    CHILD_CHECK(fake_api::traced("checkTerminate: Waiting to be killed..."), 19);
    CHILD_CHECK(w.returned.load() == 0, 20);
    // A later init starts afresh while the parked worker still sleeps.
    InitRecord again(&util);
    CHILD_CHECK(again.run() == 0, 21);
    CHILD_CHECK(fake_api::state().setUpCalls == 2, 22);
    // Handle numbers start again at 1 after a complete termination.
    CHILD_CHECK(piImgOpen(&in, &out) == 0 && out.handle == 1, 23);
    piTerminate();
    CHILD_CHECK(piImgglobalObjP.load() == nullptr, 24);
    return 0;
  });
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST(TerminateInChild, AWorkerThatNeverReachesItsSafePointKeepsThePluginSetUp) {
  api_test::ChildResult r = api_test::runInChild([] {
    fake_api::reset();
    InitRecord record;
    CHILD_CHECK(record.run() == 0, 10);
    piImgOpenIn in{};
    in.stVersion = 1;
    piImgOpenOut out{};
    CHILD_CHECK(piImgOpen(&in, &out) == 0, 11);
    static std::atomic<int> release{0};
    static CtrlObject* ctrl = imgCtrlObj(out.handle);
    pthread_t id{};
    CHILD_CHECK(psImgThreadCreate(
                    id, 1,
                    [](void*) -> void* {
                      // Counted as active but never calls checkTerminate, so the termination
                      // cannot park it.
                      HandleCall call(ctrl);
                      waitFor([] { return release.load() != 0; }, 60);
                      return nullptr;
                    },
                    nullptr) == 0,
                12);
    CHILD_CHECK(waitFor([] { return ctrl->activeCalls.load() == 1; }), 13);
    piImgGlobalObj* global = piImgglobalObjP.load();
    piTerminate();
    // The global object must be the very same one, and no API session may be cleaned up, because
    // the worker could still be using them.
    CHILD_CHECK(piImgglobalObjP.load() == global, 14);
    CHILD_CHECK(fake_api::state().cleanUps.empty(), 15);
    CHILD_CHECK(fake_api::traced("cleanUp: Can't bring image thread piImgHandle = 1 to idle. "
                                 "Leave it  running"),
                16);
    release = 1;
    // Once the count is back at 0, a second piTerminate completes what the first left undone.
    CHILD_CHECK(waitFor([] { return ctrl->activeCalls.load() == 0; }), 17);
    piTerminate();
    CHILD_CHECK(piImgglobalObjP.load() == nullptr, 18);
    return 0;
  });
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

}  // namespace
