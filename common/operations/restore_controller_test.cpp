// The restore controller on the caller's thread: its parts and their
// release, the session limit, the tables, the return code, the request
// intake and the end of the wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/files/file_spec.h"
#include "common/operations/op_clock.h"
#include "common/operations/restore_test_support.h"
#include "common/operations/status_block.h"
#include "common/operations/status_messages.h"
#include "common/operations/status_output.h"
#include "common/operations/task_status.h"
#include "common/operations/tasklet_status.h"
#include "common/restore/restore_callback_data.h"

namespace {

using restore_test::RestoreCase;
using restore_test::setFuncBit;

// Drives the restore controller from the test's own thread, with RestoreCase supplying the
// session, the controller and the done flag. Most tests call initController first, with 0 for no
// worker threads and 1 for threads, then change the controller's state and read it back through
// its getters, its consumer queue or an output object. Tests of the return code, the flags and
// failing inits build a local DccRestoreController instead, so that they start from untouched
// state. Hooks for allocation, clock and restore calls let a test force a failure or a wait at a
// chosen point.
class RestoreControllerCase : public RestoreCase {};

// ---- The session limit ----------------------------------------------------------------

TEST_F(RestoreControllerCase, SessionLimitFollowsFunction23AndTheAnnouncedLimit) {
  // With function 23 the expected value is the smaller of RESOURCEUTILIZATION and the announced
  // limit, but at least 1: 4 and 2 give 2, 4 and 8 give 4, while 4 and 0 or 0 and 3 give 1.
  struct Row {
    bool function23;
    int resourceUtilization;
    uint16_t announced;
    int expected;
  } rows[] = {
      {false, 4, 2, 1},  // no function 23: one session whatever RESOURCEUTILIZATION says
      {true, 4, 2, 2},   {true, 4, 0, 1},  {true, 1, 5, 1},
      {true, 4, 8, 4},   {true, 0, 3, 1},
  };
  for (const Row& row : rows) {
    // The session is shared by all rows, so the map is cleared first; otherwise the bit set for
    // one row would still count for a later row without function 23.
    memset(firstSess->serverFuncMap, 0, sizeof firstSess->serverFuncMap);
    if (row.function23) setFuncBit(firstSess->serverFuncMap, 23);
    firstSess->sessSetUint16(65, row.announced);
    EXPECT_EQ(operations::rcMaxSessions(firstSess, row.resourceUtilization), row.expected)
        << row.function23 << " " << row.resourceUtilization << " " << row.announced;
  }
  // init takes RESOURCEUTILIZATION from the first session's options.
  announceSessionLimit(2);
  ASSERT_EQ(initController(0), 0);
  EXPECT_EQ(controller->getMaxSessions(), 2);
}

// ---- Tables ---------------------------------------------------------------------------

TEST_F(RestoreControllerCase, RequestListTypesFollowTheFunctionTable) {
  // The index is the function number, so the order of this array is the table under test: index 3
  // expects kReqListImage, index 19 kReqListDirService. A new function needs its entry at its own
  // position.
  const REQUEST_LIST_TYPE expected[] = {
      kReqListRestore, kReqListRestore, kReqListRestore,  kReqListImage,    kReqListBackupSet,
      kReqListSystemObject, kReqListImage, kReqListKind4, kReqListRestore, kReqListNas,
      kReqListNas,     kReqListRestore, kReqListRestore,  kReqListRestore,  kReqListMailDb,
      kReqListImage,   kReqListDbProduct, kReqListRestore, kReqListRestore, kReqListDirService,
      kReqListDirService, kReqListRestore};
  for (func_t func = 0; func < static_cast<func_t>(std::size(expected)); ++func) {
    EXPECT_EQ(DccRestoreReqList::GetRequestListType(func), expected[func]) << func;
  }
  EXPECT_EQ(DccRestoreReqList::GetRequestListType(-1), kReqListRestore);

  DccRestoreReqList lists;
  ASSERT_EQ(lists.init(), 0);
  // A made-up non-null pointer, never dereferenced: only if GetRequestList writes null on its 131
  // path does the check below hold.
  LinkedList_t* list = reinterpret_cast<LinkedList_t*>(1);
  EXPECT_EQ(lists.GetRequestList(static_cast<REQUEST_LIST_TYPE>(9), &list), 131);
  EXPECT_EQ(list, nullptr);
  RestoreSpec_t* a = spec(0);
  RestoreSpec_t* b = spec(19);
  EXPECT_EQ(lists.addRequestItem(a, kReqListRestore), 0);
  EXPECT_EQ(lists.addRequestItem(b, kReqListDirService), 0);
  EXPECT_EQ(lists.addRequestItem(a, static_cast<REQUEST_LIST_TYPE>(9)), 131);
  EXPECT_EQ(lists.getNumRequestItems(kReqListRestore), 1u);
  EXPECT_EQ(lists.getNumRequestItems(static_cast<REQUEST_LIST_TYPE>(9)), 0u);
  EXPECT_EQ(lists.getRequestItem(0, kReqListDirService), b);
  EXPECT_EQ(lists.getRequestItem(1, kReqListDirService), nullptr);
  EXPECT_EQ(lists.getRequestItem(0, static_cast<REQUEST_LIST_TYPE>(12)), nullptr);
}

// Each pair is a function type and the value updateType must store in funcState of the task's
// status block; for example 3 gives 22 and 12 gives 35. Several types share 33, and so does 255,
// the largest a uint8_t can hold.
TEST_F(RestoreControllerCase, UpdateTypeFollowsItsTable) {
  ASSERT_EQ(initController(0), 0);
  const std::vector<std::pair<int, int>> rows = {
      {0, 5},   {1, 6},   {2, 4},   {3, 22},  {4, 5},   {5, 5},   {9, 5},   {10, 5},
      {14, 5},  {17, 5},  {19, 5},  {20, 5},  {12, 35}, {13, 36}, {15, 41}, {21, 33},
      {6, 33},  {7, 33},  {8, 33},  {11, 33}, {16, 33}, {18, 33}, {255, 33}};
  DccStatusBlock* block = controller->getTaskObject()->ccGetStatusBlock();
  ASSERT_NE(block, nullptr);
  for (auto [funcType, statType] : rows) {
    EXPECT_EQ(controller->updateType(static_cast<uint8_t>(funcType)), 0);
    EXPECT_EQ(static_cast<int>(block->funcState), statType) << funcType;
  }
  DccRestoreController bare;
  EXPECT_NE(bare.updateType(0), 0);  // no task status: refused, not a crash
}

TEST_F(RestoreControllerCase, VolumeEntriesAreUniqueWhateverTheirLetterCase) {
  ASSERT_EQ(initController(0), 0);
  EXPECT_EQ(controller->addVolumeListEntry(nullptr), 109);
  snapVolEntry_t entry{};
  strcpy(entry.volName, "/Data/Vol1");
  EXPECT_EQ(controller->addVolumeListEntry(&entry), 0);
  strcpy(entry.volName, "/DATA/vol1");
  EXPECT_EQ(controller->addVolumeListEntry(&entry), 0);
  EXPECT_EQ(controller->volumeListCount(), 1u);
  // The same entry buffer is reused for all three names. The count can reach 2 only if the
  // controller stored a copy of the first name; had it kept the pointer, the stored name would
  // change along with the buffer and match each time.
  strcpy(entry.volName, "/data/vol2");
  EXPECT_EQ(controller->addVolumeListEntry(&entry), 0);
  EXPECT_EQ(controller->volumeListCount(), 2u);
}

// ---- The return code ------------------------------------------------------------------

TEST_F(RestoreControllerCase, FirstCodeStaysWithItsObjectAndForceReplacesIt) {
  DccRestoreController c;
  fileSpec_t* empty = c.getErrorFileSpec();
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty->fs, "");
  EXPECT_EQ(c.getErrorFileSpec(), empty);  // made once

  DccRestoreController rc;
  fileSpec_t* first = fmNewFileSpec("/fs1", "/dir", "/one");
  fileSpec_t* second = fmNewFileSpec("/fs2", "/dir", "/two");
  // A code of 0 is no report: it must not occupy the place of the first code, so the 12 that
  // follows is still taken together with its object.
  rc.setRetCode(0, first);
  EXPECT_EQ(rc.getRetCode(), 0);
  rc.setRetCode(12, first);
  rc.setRetCode(34, second);
  rc.setRetCode(56);
  EXPECT_EQ(rc.getRetCode(), 12);
  ASSERT_NE(rc.getErrorFileSpec(), nullptr);
  EXPECT_STREQ(rc.getErrorFileSpec()->ll, "/one");
  EXPECT_NE(rc.getErrorFileSpec(), first);  // a copy: the caller keeps its own
  rc.forceRetCode(78);
  EXPECT_EQ(rc.getRetCode(), 78);
  fmDeleteFileSpec(first);
  fmDeleteFileSpec(second);
}

// Threads race to report; the one code that stays must be the one whose
// object is kept, and it must be one of theirs.
TEST_F(RestoreControllerCase, RacingReportsKeepOneCodeWithItsOwnObject) {
  // Thread i reports code i + 1 with an object named after that same number, so code 3 belongs to
  // "/3" and a mixed pair shows up as a mismatch.
  constexpr int kThreads = 8;
  std::vector<fileSpec_t*> objects;
  for (int i = 0; i < kThreads; ++i) {
    objects.push_back(fmNewFileSpec("/fs", "/dir", ("/" + std::to_string(i + 1)).c_str()));
  }
  for (int round = 0; round < 50; ++round) {
    DccRestoreController c;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        // The threads spin until all eight have arrived, so that the setRetCode calls start as
        // close together as possible.
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        c.setRetCode(i + 1, objects[i]);
      });
    }
    // All reports must be in before the code and its object are read, and the lambdas refer to c
    // and ready, which end with this round.
    for (std::thread& t : threads) t.join();
    int kept = c.getRetCode();
    ASSERT_GE(kept, 1);
    ASSERT_LE(kept, kThreads);
    EXPECT_EQ(std::string(c.getErrorFileSpec()->ll), "/" + std::to_string(kept)) << round;
  }
  for (fileSpec_t* o : objects) fmDeleteFileSpec(o);
}

// ---- init -------------------------------------------------------------------------------

std::vector<int>& partsAsked() {
  // Function-local static because the seam is a plain function without a context argument and
  // needs a place to record to. The list lives as long as the process, so each test clears it
  // before its init.
  static std::vector<int> parts;
  return parts;
}
// The part number the seam lets fail; -1 matches no part.
std::atomic<int>& failingPart() {
  static std::atomic<int> part{-1};
  return part;
}
// Called by init with the number of each part; a non-zero result makes init treat that part as
// missing. The number is recorded even when it is the failing one, which lets a test see where
// init stopped.
int recordingSeam(int part) {
  partsAsked().push_back(part);
  return part == failingPart().load() ? 1 : 0;
}

// The parts are numbered 0 to 12 in the order init makes them. Code that adds, drops or reorders a
// part has to change this range, the loop of the next test and the special case for 9 there.
TEST_F(RestoreControllerCase, InitMakesItsPartsInOrder) {
  partsAsked().clear();
  failingPart().store(-1);
  operations::rcSetAllocSeam(recordingSeam);
  ASSERT_EQ(initController(0), 0);
  std::vector<int> expected;
  for (int i = 0; i <= 12; ++i) expected.push_back(i);
  EXPECT_EQ(partsAsked(), expected);
  EXPECT_NE(controller->getTaskObject(), nullptr);
  ASSERT_NE(controller->getRestGlobalDataObject(), nullptr);
  EXPECT_NE(controller->getMonQueue(), nullptr);
  // The settings every restore object shares start at 1, 0 and 1.
  DccRestoreGlobalData* global = controller->getRestGlobalDataObject();
  EXPECT_EQ(global->replaceMode.load(), 1);
  EXPECT_EQ(global->replaceAnswer.load(), 0);
  EXPECT_EQ(global->tapePrompt.load(), 1);
  DccBStatusOutput out;
  controller->setOutputObject(&out, 1, 0, 0);
  controller->setQuietMode(1);
  EXPECT_EQ(controller->getQuietMode(), 1);  // the output object's
  controller->setOutputObject(nullptr, 0, 0, 0);
  DccRestoreController bare;
  bare.setQuietMode(1);
  EXPECT_EQ(bare.getQuietMode(), 0);  // no task status to ask
}

// Every missing part releases what was made (the leak checker of the build
// sees anything left) and gives 102; the id object alone is optional.
TEST_F(RestoreControllerCase, AMissingPartReleasesEverythingAndGives102) {
  operations::rcSetAllocSeam(recordingSeam);
  for (int part = 0; part <= 12; ++part) {
    partsAsked().clear();
    failingPart().store(part);
    // A new controller per part: its destructor runs at the end of each round, so a part that the
    // failed init left half released would show up here.
    DccRestoreController c;
    int rc = c.init(firstSess, firstSess, mgr, 0, &done, kCliFuncRestore, 0, nullptr);
    // Part 9 is the id object. init goes on without it and returns 0, so the checks for a released
    // controller below do not apply.
    if (part == 9) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(c.getIdObject(), nullptr);
      continue;
    }
    EXPECT_EQ(rc, 102) << part;
    EXPECT_EQ(c.getTaskObject(), nullptr) << part;
    EXPECT_EQ(c.getMonQueue(), nullptr) << part;
    EXPECT_EQ(c.getRestGlobalDataObject(), nullptr) << part;
    EXPECT_EQ(c.getRestoreObject(), nullptr) << part;
    EXPECT_EQ(partsAsked().back(), part) << "nothing after the missing part";
  }
  failingPart().store(-1);

  // Options missing from the session are answered like a missing part, with 102. The pointer is
  // put back because firstSess belongs to the fixture and not to this test.
  clientOptions* saved = firstSess->sessOptions;
  firstSess->sessOptions = nullptr;
  DccRestoreController c;
  EXPECT_EQ(c.init(firstSess, firstSess, mgr, 0, &done, kCliFuncRestore, 0, nullptr), 102);
  firstSess->sessOptions = saved;
}

TEST_F(RestoreControllerCase, NoRestoreObjectGives102) {
  restore::rsScript("new_RestoreObj", 1);
  DccRestoreController c;
  EXPECT_EQ(c.init(firstSess, firstSess, mgr, 0, &done, kCliFuncRestore, 0, nullptr), 102);
}

// Answers the status text (restore status 88) and notes the thread.
class TextOutput : public DccBStatusOutput {
 public:
  // Only texts[3] is looked at, the slot ccMsgStatusMessage fills from the callback's msgText. The
  // thread id shows who ran the handler, and answer is what the message loop gets back, 140 unless
  // a test changes it.
  int ccMsgStatus(DccStatusBlock*, DccTaskletMsg* msg) override {
    auto* status = static_cast<DccTaskletMsgStatus*>(msg);
    if (status->texts[3] != nullptr) texts.push_back(status->texts[3]);
    thread = std::this_thread::get_id();
    return answer;
  }
  int ccMsgFinished(DccStatusBlock*, DccTaskletMsg*) override {
    ++finished;
    return 140;
  }
  std::vector<std::string> texts;
  std::thread::id thread;
  int answer = 140;
  int finished = 0;
};

TEST_F(RestoreControllerCase, WithoutThreadsTheRestoreObjectIsTheCallersAndShowsItsMessages) {
  ASSERT_EQ(initController(0), 0);
  TextOutput out;
  controller->setOutputObject(&out, 1, 0, 0);
  RestorePrivObject_t* ro = controller->getRestoreObject();
  ASSERT_NE(ro, nullptr);
  EXPECT_EQ(ro->sess, firstSess);
  EXPECT_EQ(ro->callback, DccTaskletStatus::ccRestStatusCallbackInterface);
  EXPECT_EQ(ro->cbUserData, controller->getTasklet());
  EXPECT_EQ(ro->monQueue, controller->getMonQueue());
  EXPECT_EQ(ro->restCont, controller);
  EXPECT_EQ(ro->restGlobalData, controller->getRestGlobalDataObject());
  EXPECT_EQ(ro->reqListObj, controller->getRequestListObject());
  std::vector<std::string> setters;
  for (const std::string& name : restore::rsCallNames()) {
    if (name.rfind("rmSet", 0) == 0) setters.push_back(name);
  }
  EXPECT_EQ(setters, (std::vector<std::string>{"rmSetIdObj", "rmSetDcListObj", "rmSetDcSubPath",
                                                "rmSetKeyRingObj", "rmSetSystemObj",
                                                "rmSetMonQueue", "rmSetRestCont",
                                                "rmSetRestGlobalData", "rmSetReqListObj"}));
  EXPECT_EQ(restore::rsCount("new_RestoreObj"), 1);
  EXPECT_TRUE(restore_test::threadStarts().names.empty());

  // The callback is called as the restore code would call it, with status 88 and the object's own
  // callback data. The text ends up as a copy in a message, so msgText can be cleared before the
  // wait and out still gets the line.
  ro->cbData->msgText = "a line of the restore";
  ro->callback(88, ro->cbData, ro->cbUserData, 0, 0, 0.0, 0);
  ro->cbData->msgText = nullptr;
  EXPECT_EQ(controller->waitTillComplete(), 0);
  ASSERT_EQ(out.texts.size(), 1u);
  EXPECT_EQ(out.texts[0], "a line of the restore");
  EXPECT_EQ(out.thread, std::this_thread::get_id());
}

// ---- Requests -------------------------------------------------------------------------

TEST_F(RestoreControllerCase, RequestWithoutSpecificationIsRefusedOrADoneToken) {
  ASSERT_EQ(initController(0), 0);
  fifoObject* q = controller->getConsumerQueue();
  // The second argument decides what a null specification means: 0 refuses it with 102 and queues
  // nothing, 1 queues a token with no specification and processNow set.
  EXPECT_EQ(controller->addRequest(nullptr, 0), 102);
  EXPECT_EQ(q->fifoQreturnNumEntries(q), 0u);
  EXPECT_EQ(controller->addRequest(nullptr, 1), 0);
  ASSERT_EQ(q->fifoQreturnNumEntries(q), 1u);
  auto* entry = static_cast<restConsQEntry_t*>(q->fifoQreturnIndex0(q));
  EXPECT_EQ(entry->spec, nullptr);
  EXPECT_EQ(entry->processNow, 1);
  EXPECT_EQ(entry->subRequest, 0);
  EXPECT_EQ(entry->endRequest, 0);

  RestoreSpec_t* s = spec(19);
  EXPECT_EQ(controller->addRequest(s, 0), 0);
  void* item = nullptr;
  // Entries come out in the order they went in, so the first one taken is the token. Taking an
  // entry off the queue passes it to the caller, who deletes it.
  ASSERT_EQ(q->fifoQFlushing(q, &item), 0);
  delete static_cast<restConsQEntry_t*>(item);
  ASSERT_EQ(q->fifoQFlushing(q, &item), 0);
  entry = static_cast<restConsQEntry_t*>(item);
  EXPECT_EQ(entry->spec, s);
  EXPECT_EQ(entry->listType, kReqListDirService);
  EXPECT_EQ(entry->processNow, 0);
  delete entry;
}

// A clock whose sleeps pass at once; the third takes one entry off the
// queue, as a consumer would.
class DrainingClock : public operations::OpClock {
 public:
  explicit DrainingClock(fifoObject* q) : q(q) {}
  int64_t nowMs() override { return now += 1; }
  void sleepMs(int) override {
    // The count is compared with exactly 3, so one entry at most is taken in the whole life of the
    // clock, and a test that starts sleeps above 3 gets a clock that never takes one.
    if (++sleeps == 3) {
      void* item = nullptr;
      q->fifoQFlushing(q, &item);
      delete static_cast<restConsQEntry_t*>(item);
    }
  }
  int timedWaitCb(conditionBundle* cb, int milliseconds) override {
    return operations::opRealClock().timedWaitCb(cb, milliseconds);
  }
  fifoObject* q;
  int64_t now = 0;
  int sleeps = 0;
};

TEST_F(RestoreControllerCase, TheFiftiethQueuedRequestHoldsTheNextUntilOneIsTaken) {
  ASSERT_EQ(initController(0), 0);
  fifoObject* q = controller->getConsumerQueue();
  DrainingClock clock(q);
  // opSetClock is given a pointer to a local, so it has to be called again with null before the
  // clock goes out of scope.
  operations::opSetClock(&clock);
  for (int i = 0; i < 49; ++i) ASSERT_EQ(controller->addRequest(spec(0), 0), 0);
  ASSERT_EQ(controller->addRequest(spec(0), 0), 0);  // 49 were queued: no wait
  EXPECT_EQ(clock.sleeps, 0);
  ASSERT_EQ(q->fifoQreturnNumEntries(q), 50u);
  // Traced: 50 are queued, two sleeps change nothing, the third takes one and leaves 49, then the
  // new entry makes it 50 again.
  EXPECT_EQ(controller->addRequest(spec(0), 0), 0);  // 50 queued: waits until one is taken
  operations::opSetClock(nullptr);
  EXPECT_EQ(clock.sleeps, 3);
  EXPECT_EQ(q->fifoQreturnNumEntries(q), 50u);
}

// A non-zero result of the message loop, or the end of the operation, stops
// the waiting: nobody would take an entry any more.
TEST_F(RestoreControllerCase, WaitingForRoomStopsOnAnAbortOrTheEnd) {
  ASSERT_EQ(initController(0), 0);
  fifoObject* q = controller->getConsumerQueue();
  DrainingClock clock(q);
  clock.sleeps = 100;  // never drains
  operations::opSetClock(&clock);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(controller->addRequest(spec(0), 0), 0);
  controller->abortProcessing();
  // Giving up the wait does not give up the request: it is queued beyond the limit all the same
  // and addRequest returns 0, which gives 51 entries here and 52 after the done flag.
  EXPECT_EQ(controller->addRequest(spec(0), 0), 0);
  EXPECT_EQ(clock.sleeps, 101);  // one wait: the loop said 101
  EXPECT_EQ(q->fifoQreturnNumEntries(q), 51u);
  controller->resetAbortProcessing();
  done.store(1);
  EXPECT_EQ(controller->addRequest(spec(0), 0), 0);
  operations::opSetClock(nullptr);
  EXPECT_EQ(clock.sleeps, 101);
  EXPECT_EQ(q->fifoQreturnNumEntries(q), 52u);
}

// ---- The end of the wait --------------------------------------------------------------

// With threads the messages wait in the task status's queue for the
// caller's loop, whose result the wait then reports.
TEST_F(RestoreControllerCase, TheStoredCodeComesBeforeTheLoopsAndMemoryFailuresComeAsTheyAre) {
  ASSERT_EQ(initController(1), 0);
  TextOutput out;
  controller->setOutputObject(&out, 1, 0, 0);
  DccTaskletStatus* tasklet = controller->getTaskObject()->ccAddTasklet(firstSess, 1);
  ASSERT_NE(tasklet, nullptr);
  // data is a local of this lambda, while the message is shown only later, inside
  // waitTillComplete; the callback must therefore have copied what the message needs.
  auto post = [&](int answer) {
    out.answer = answer;
    rCallBackData data{};
    data.msgText = "m";
    DccTaskletStatus::ccRestStatusCallbackInterface(88, &data, tasklet, 0, 0, 0.0, 0);
  };
  post(140);
  EXPECT_EQ(controller->waitTillComplete(), 0);  // 140 is read as 0
  post(55);
  // A loop result of 55 is returned as it is while no code is stored; after setRetCode(7) the same
  // 55 gives way to 7.
  EXPECT_EQ(controller->waitTillComplete(), 55);
  controller->setRetCode(7);
  post(55);
  EXPECT_EQ(controller->waitTillComplete(), 7);
  post(102);
  EXPECT_EQ(controller->waitTillComplete(), 102);  // memory, whatever is stored
  EXPECT_EQ(out.thread, std::this_thread::get_id());
  controller->getTaskObject()->ccDeleteTasklet(tasklet);
}

TEST_F(RestoreControllerCase, DoneAndInputCompleteEndTheWaitWithTheStoredCode) {
  ASSERT_EQ(initController(0), 0);
  TextOutput out;
  controller->setOutputObject(&out, 1, 0, 0);
  controller->setRetCode(9);
  done.store(1);
  EXPECT_EQ(controller->waitTillComplete(), 9);
  EXPECT_EQ(out.finished, 0);  // input not complete: no final statistics
  controller->boolRequest(kRcSetInputComplete);
  EXPECT_EQ(controller->waitTillComplete(), 9);
}

TEST_F(RestoreControllerCase, FlagsSetAndReadByTheirCodes) {
  DccRestoreController c;
  EXPECT_EQ(c.boolRequest(kRcGetInputComplete), 0);
  for (auto [set, get] : {std::pair{kRcSetConsumerStarted, kRcGetConsumerStarted},
                          std::pair{kRcSetMonitorRunning, kRcGetMonitorRunning},
                          std::pair{kRcSetAbort, kRcGetAbort}}) {
    EXPECT_EQ(c.boolRequest(get), 0);
    EXPECT_EQ(c.boolRequest(set), 1);
    EXPECT_EQ(c.boolRequest(get), 1);
  }
  EXPECT_EQ(c.boolRequest(kRcSetInputComplete), 1);
  EXPECT_EQ(c.boolRequest(kRcGetInputComplete), 1);
  EXPECT_EQ(c.boolRequest(static_cast<rCtype_t>(40)), 1);  // any other code reads it
  EXPECT_EQ(c.newCPRequest(kRcConsumers), 0);
}

// The abort is kept in two places, the controller's flag and the task status, and both calls have
// to change both; a reset that missed one would leave later work ended by an old abort.
TEST_F(RestoreControllerCase, AbortReachesTheTaskStatusAndIsReset) {
  ASSERT_EQ(initController(0), 0);
  controller->abortProcessing();
  EXPECT_EQ(controller->boolRequest(kRcGetAbort), 1);
  EXPECT_EQ(controller->getTaskObject()->ccDidUserAbort(), 1);
  controller->resetAbortProcessing();
  EXPECT_EQ(controller->boolRequest(kRcGetAbort), 0);
  EXPECT_EQ(controller->getTaskObject()->ccDidUserAbort(), 0);
}

}  // namespace

namespace {

// reInit drops what the first run left, here code 5 and the abort, and the controller has a
// restore object afterwards. The done flag is the exception: the address given to the first init
// stays in use and the one passed to reInit is ignored.
TEST_F(RestoreControllerCase, ReInitStartsAfreshWithTheFirstDoneFlag) {
  ASSERT_EQ(initController(0), 0);
  controller->setRetCode(5);
  controller->abortProcessing();
  RestorePrivObject_t* before = controller->getRestoreObject();
  ASSERT_NE(before, nullptr);
  std::atomic<int> other{0};
  ASSERT_EQ(controller->reInit(firstSess, firstSess, mgr, 0, &other, kCliFuncRestore, 0, nullptr),
            0);
  EXPECT_EQ(controller->getRetCode(), 0);
  EXPECT_EQ(controller->boolRequest(kRcGetAbort), 0);
  EXPECT_NE(controller->getRestoreObject(), nullptr);
  controller->boolRequest(kRcSetDone);
  EXPECT_EQ(done.load(), 1);  // the first flag, not the new one
  EXPECT_EQ(other.load(), 0);
}

}  // namespace

namespace {

// The destination is looked up in the controller's own client table.
TEST_F(RestoreControllerCase, DestinationFileSystemsAreCheckedAgainstTheClientTable) {
  ASSERT_EQ(initController(0), 0);
  fileSpec_t* root = fmNewFileSpec("/", "/", "/x");
  fileSpec_t* none = fmNewFileSpec("/no/such/file/system", "/", "/x");
  EXPECT_EQ(controller->checkDestinationFS(root, 0), 0);
  EXPECT_EQ(controller->checkDestinationFS(none, 0), 124);
  EXPECT_EQ(controller->checkDestinationFS(nullptr, 0), 109);
  fmDeleteFileSpec(root);
  fmDeleteFileSpec(none);
}

}  // namespace
