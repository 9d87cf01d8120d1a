/*
 * Pins down how DccTaskStatus treats tasklet messages: which ones reach the output object, which
 * answers it keeps for later prompts, and who destroys a message. A RecordingOutput stands at the
 * far end, noting each id it is shown and handing back scripted answers. The rule table sends
 * messages straight through ccProcessMsg, while the ownership and loop tests go through the queue
 * with HandleMessages or ccMsgLoop. Everything runs on one thread, so a loop test must set its
 * ending condition before it enters the loop.
 */
#include "common/operations/task_status.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "common/core/list_classes.h"
#include "common/operations/status_block.h"
#include "common/operations/status_messages.h"
#include "common/operations/status_output.h"
#include "common/operations/tasklet_status.h"

namespace {

// Messages built here carry no owner: ccProcessMsg never touches it.
std::unique_ptr<DccTaskletMsg> makeMsg(uint16_t id) {
  // The class built for an id must be the one answerOf casts to for the same id, since that
  // static_cast is unchecked. An id added to one switch with an answer has to be added to the
  // other.
  switch (id) {
    case 6:
    case 21: return std::make_unique<DccTaskletMsgWait>(nullptr, id);
    case 9: return std::make_unique<DccTaskletMsgNamePrompt>(nullptr, id);
    case 18:
    case 20: return std::make_unique<DccTaskletMsgFileError>(nullptr, id);
    case 8:
    case 29: return std::make_unique<DccTaskletMsgKey>(nullptr, id);
    case 48: return std::make_unique<DccTaskletMsgLanFreeStats>(nullptr, id);
    case 7:
    case 33: return std::make_unique<DccTaskletMsgReopen>(nullptr, id);
    default: return std::make_unique<DccTaskletMsg>(nullptr, id);
  }
}

// Returns a pointer into the message itself, so a test can both preset the answer and read it back
// after processing. Ids 7, 33 and 48 have classes of their own but give null here, like the plain
// messages.
int* answerOf(DccTaskletMsg* msg) {
  switch (msg->msgID) {
    case 6:
    case 21: return &static_cast<DccTaskletMsgWait*>(msg)->answer;
    case 9: return &static_cast<DccTaskletMsgNamePrompt*>(msg)->answer;
    case 18:
    case 20: return &static_cast<DccTaskletMsgFileError*>(msg)->answer;
    case 8:
    case 29: return &static_cast<DccTaskletMsgKey*>(msg)->answer;
    default: return nullptr;
  }
}

// Records what reached it and answers prompts with the next scripted answer.
class RecordingOutput : public DccStatusOutput {
 public:
  int ccStatusOutput(DccStatusBlock*, DccTaskletMsg* msg) override {
    seen.push_back(msg->msgID);
    // Taken before any answer is written, so the vectors show the choice and flag exactly as
    // ccProcessMsg handed them over, including what it changed because of an earlier answer.
    if (msg->msgID == 18 || msg->msgID == 20) {
      auto* f = static_cast<DccTaskletMsgFileError*>(msg);
      choicesSeen.push_back(f->replaceChoice);
      flag2Seen.push_back(f->secondFlag);
    }
    // With an empty script the answer stays as the raiser preset it. Messages without an answer do
    // not use up a script entry.
    if (int* answer = answerOf(msg); answer != nullptr && !script.empty()) {
      *answer = script.front();
      script.erase(script.begin());
    }
    return result;
  }
  int ccPeriodicUpdate(DccStatusBlock*) override { return periodic; }
  int erased() const { return eraseProgress; }

  std::vector<uint16_t> seen;
  std::vector<int> choicesSeen;
  std::vector<int> flag2Seen;
  std::vector<int> script;
  // Returned for every message whatever its id; tests change it to see whether ccProcessMsg passes
  // the output's result through.
  int result = 140;
  int periodic = 140;
};

class TaskStatusTest : public ::testing::Test {
 protected:
  // Without the init there would be no status block and no queue, and ccAddToMsgQueue would
  // process messages on the spot instead of holding them.
  void SetUp() override {
    ASSERT_EQ(ts.ccInitTaskStatus(kCliFuncRestore, nullptr, nullptr), 0);
  }
  DccTaskStatus ts{nullptr, 1};
  RecordingOutput out;
};

// ---- The rules of the remembered answers ---------------------------------------

struct Step {
  // The steps of one case run in order against the same DccTaskStatus, so a later step shows what
  // an earlier answer left behind. Only outputAnswer depends on reaches: it is ignored when that
  // is false.
  uint16_t id;
  int preset;        // the raiser's answer before processing
  int outputAnswer;  // what the output object writes (when reached)
  bool reaches;      // whether the output object sees it
  int answer;        // the answer after processing
  int rc;            // ccProcessMsg's result
  int flag1 = 0;     // file-error first flag
  int choice = 0;    // file-error replace choice given by the raiser
  // The value -1 here and in flag2Seen means the step does not check it; 0 is a real expectation,
  // as in the first step of AccessDenied905SetsSecondFlag.
  int choiceSeen = -1;
  int flag2Seen = -1;
};

struct RuleCase {
  const char* name;
  bool withOutput;
  int schedLog;
  std::vector<Step> steps;
};

class ProcessRules : public TaskStatusTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(ProcessRules, AnswersAndReachesAsRemembered) {
  const RuleCase& c = GetParam();
  // Cases without an output leave the object unset, so schedLog has no effect in them.
  if (c.withOutput) ts.ccSetOutputObject(&out, 1, 0, c.schedLog);
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    SCOPED_TRACE(testing::Message() << c.name << " step " << i << " id " << s.id);
    auto msg = makeMsg(s.id);
    if (int* a = answerOf(msg.get())) *a = s.preset;
    if (s.id == 18 || s.id == 20) {
      auto* f = static_cast<DccTaskletMsgFileError*>(msg.get());
      f->firstFlag = s.flag1;
      f->replaceChoice = static_cast<uint8_t>(s.choice);
    }
    size_t before = out.seen.size();
    // The script is filled only when the message is expected to arrive. One that arrives
    // unexpectedly keeps its preset answer and is caught by the count of seen ids.
    if (s.reaches) out.script = {s.outputAnswer};
    EXPECT_EQ(ts.ccProcessMsg(msg.get()), s.rc);
    EXPECT_EQ(out.seen.size(), before + (s.reaches ? 1 : 0));
    if (int* a = answerOf(msg.get())) {
      EXPECT_EQ(*a, s.answer);
    }
    if (s.choiceSeen >= 0) {
      ASSERT_FALSE(out.choicesSeen.empty());
      EXPECT_EQ(out.choicesSeen.back(), s.choiceSeen);
    }
    if (s.flag2Seen >= 0) {
      ASSERT_FALSE(out.flag2Seen.empty());
      EXPECT_EQ(out.flag2Seen.back(), s.flag2Seen);
    }
    // Drops an answer that was not picked up, so that it cannot answer the next step's prompt.
    out.script.clear();
  }
}

// The first six values of a step are id, preset, output answer, reaches, final answer and result;
// the optional ones are first flag, choice, choice seen and second flag seen. In RenameAfter953
// the second prompt starts at 0, never reaches the output and still ends at 953. In FileExists905
// the second message does reach it, but its choice has turned from 1 into 3. AccessDenied904ForAll
// needs first flag 1 both to keep 904 and to use it: its third step has flag 0 and is asked again.
INSTANTIATE_TEST_SUITE_P(
    Table, ProcessRules,
    ::testing::Values(
        RuleCase{"RenameAfter953", true, 0,
                 {{9, 0, 953, true, 953, 140}, {9, 0, 0, false, 953, 140}}},
        RuleCase{"RenameOtherAnswerNotKept", true, 0,
                 {{9, 0, 952, true, 952, 140}, {9, 0, 954, true, 954, 140}}},
        RuleCase{"Rename101Aborts", true, 0,
                 {{9, 0, 101, true, 101, 101}, {9, 0, 0, false, 101, 101}}},
        RuleCase{"WaitAfter909", true, 0,
                 {{6, 0, 909, true, 909, 140}, {21, 0, 0, false, 909, 140}}},
        RuleCase{"WaitPlainAnswerNotKept", true, 0,
                 {{6, 0, 140, true, 140, 140}, {6, 0, 912, true, 912, 140},
                  {21, 0, 0, false, 912, 140}}},
        RuleCase{"WaitWithoutOutputKeeps101", false, 0,
                 {{6, 101, 0, false, 101, 101}, {21, 0, 0, false, 101, 101},
                  {6, 140, 0, false, 101, 101}}},
        RuleCase{"WaitWithoutOutputOtherPreset", false, 0,
                 {{6, 140, 0, false, 140, 140}, {6, 0, 0, false, 0, 140}}},
        // 905 is yes to all: replace (choice 3); 904 no to all: skip (choice 2).
        RuleCase{"FileExists905", true, 0,
                 {{18, 0, 905, true, 905, 140, 0, 1, 1},
                  {18, 0, 0, true, 0, 140, 0, 1, 3}}},
        RuleCase{"FileExists904", true, 0,
                 {{18, 0, 904, true, 904, 140, 0, 1, 1},
                  {18, 0, 0, true, 0, 140, 0, 1, 2}}},
        RuleCase{"FileExistsWithoutOutput", false, 0, {{18, 7, 0, false, 7, 140}}},
        RuleCase{"AccessDeniedScheduleChoice2", true, 1,
                 {{20, 144, 0, false, 905, 140, 0, 2}, {20, 144, 904, true, 904, 140, 0, 1}}},
        RuleCase{"AccessDeniedChoice2NotScheduled", true, 0,
                 {{20, 144, 144, true, 144, 140, 0, 2}}},
        RuleCase{"AccessDenied904ForAll", true, 0,
                 {{20, 144, 904, true, 904, 140, 1},
                  {20, 144, 0, false, 904, 140, 1},
                  {20, 144, 144, true, 144, 140, 0}}},
        RuleCase{"AccessDenied904WithoutFlagNotKept", true, 0,
                 {{20, 144, 904, true, 904, 140, 0}, {20, 144, 144, true, 144, 140, 1}}},
        RuleCase{"AccessDenied905SetsSecondFlag", true, 0,
                 {{20, 144, 905, true, 905, 140, 0, 0, -1, 0},
                  {20, 144, 144, true, 144, 140, 0, 0, -1, 1}}},
        RuleCase{"KeySkip962", true, 0,
                 {{29, 0, 962, true, 159, 140}, {29, 0, 0, false, 159, 140}}},
        RuleCase{"KeyZeroBecomes140", true, 0,
                 {{29, 0, 0, true, 140, 140}, {29, 0, 77, true, 77, 140}}},
        RuleCase{"KeyWithoutOutput", false, 0, {{29, 5, 0, false, 5, 140}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TaskStatusTest, InvalidIdsReachNothingButStoreTheId) {
  ts.ccSetOutputObject(&out, 1, 0, 0);
  // Only the low byte of the id is stored, so 300 is expected back as 44 (300 - 256). The 140 is
  // the answer for a message that went nowhere, which the empty seen list confirms.
  for (uint16_t id : {0, 49, 54, 55, 57, 58, 300}) {
    auto msg = makeMsg(id);
    EXPECT_EQ(ts.ccProcessMsg(msg.get()), 140) << id;
    EXPECT_EQ(ts.ccGetStatusBlock()->lastMsgId, static_cast<uint8_t>(id & 0xff)) << id;
  }
  EXPECT_TRUE(out.seen.empty());
}

TEST_F(TaskStatusTest, PlainIdsReachTheOutputWithItsResult) {
  ts.ccSetOutputObject(&out, 1, 0, 0);
  // Unlike the usual 140, 77 can only have come from the output object.
  out.result = 77;
  std::vector<uint16_t> plain = {1, 2, 3, 4, 5, 8, 10, 17, 19, 22, 28, 30, 32, 34, 47, 50, 53, 56};
  for (uint16_t id : plain) {
    auto msg = makeMsg(id);
    EXPECT_EQ(ts.ccProcessMsg(msg.get()), 77) << id;
  }
  EXPECT_EQ(out.seen, plain);
}

// Both the id and the kind count: 5 with kind 14 leaves the mark at 0, while 2 with the same kind
// sets it. No output object is set, so the marking does not depend on one.
TEST_F(TaskStatusTest, SentOrStatusOfActivityKindMarksTheBlock) {
  for (auto [id, kind, seen] : std::vector<std::tuple<uint16_t, uint16_t, int>>{
           {2, 13, 0}, {3, 15, 0}, {5, 14, 0}, {2, 14, 1}}) {
    auto msg = makeMsg(id);
    msg->statusKind = kind;
    ts.ccProcessMsg(msg.get());
    EXPECT_EQ(ts.ccGetStatusBlock()->activitySeen, seen) << id << " " << kind;
  }
  auto msg = makeMsg(3);
  msg->statusKind = 37;
  // A fresh status is needed because the block of ts already shows 1 and would pass whatever id 3
  // with kind 37 did.
  DccTaskStatus other(nullptr, 1);
  ASSERT_EQ(other.ccInitTaskStatus(kCliFuncRestore, nullptr, nullptr), 0);
  other.ccProcessMsg(msg.get());
  EXPECT_EQ(other.ccGetStatusBlock()->activitySeen, 1);
}

TEST_F(TaskStatusTest, LanFreeStatisticsAddUpAndReachStatus) {
  ts.ccSetOutputObject(&out, 1, 0, 0);
  for (int round = 0; round < 2; ++round) {
    auto msg = std::make_unique<DccTaskletMsgLanFreeStats>(nullptr, 48);
    msg->counters[0] = 1;
    msg->counters[1] = 20;
    msg->counters[2] = 300;
    // Just above what 32 bits can hold, so two rounds give 0x200000000 only if the sum is kept in
    // 64 bits.
    msg->counters[3] = 0x100000000ull;
    ts.ccProcessMsg(msg.get());
  }
  DccStatusBlock* b = ts.ccGetStatusBlock();
  EXPECT_EQ(b->lanFreeBytes1, 2u);
  EXPECT_EQ(b->lanFreeBytes2, 40u);
  EXPECT_EQ(b->lanFreeBytes3, 600u);
  EXPECT_EQ(b->lanFreeBytes4, 0x200000000ull);
  EXPECT_EQ(out.seen, (std::vector<uint16_t>{48, 48}));
}

// Ids 7 and 33 work on the same gate. The two messages with sub 1 shut it twice, so 7/2 alone does
// not open it and the result stays 0 until 33/4 arrives. Subs 3 and 5 leave the gate as it was.
TEST_F(TaskStatusTest, ReopenCountGatesNewThreads) {
  struct R { uint16_t id; uint16_t sub; int ok; };
  for (R r : std::vector<R>{{7, 3, 1}, {7, 1, 0}, {33, 1, 0}, {7, 2, 0}, {33, 4, 1}, {7, 5, 1}}) {
    auto msg = makeMsg(r.id);
    msg->subState = r.sub;
    ts.ccProcessMsg(msg.get());
    EXPECT_EQ(ts.ccNewThreadsOK(), r.ok) << r.id << "/" << r.sub;
  }
}

// ---- Construction, output object, tasklets --------------------------------------

TEST(TaskStatusInit, SetsTheDefaultsAndFlags) {
  DccTaskStatus ts(nullptr, 0);
  EXPECT_EQ(ts.ccGetEventFlags(), 28);
  EXPECT_EQ(ts.ccGetStatusBlock(), nullptr);
  ASSERT_EQ(ts.ccInitTaskStatus(kCliFuncBackup, nullptr, "label"), 0);
  EXPECT_EQ(ts.ccGetPrintFlag(), 1);
  EXPECT_EQ(ts.ccGetLoopThread(), 0);
  EXPECT_EQ(ts.ccGetQuietMode(), 0);
  EXPECT_EQ(ts.ccDidUserAbort(), 0);
  EXPECT_EQ(ts.ccNewThreadsOK(), 1);
  ASSERT_NE(ts.ccGetStatusBlock(), nullptr);

  RecordingOutput out;
  ts.ccSetOutputObject(&out, 1, 1, 0);
  // 31 is 28 with the two lowest bits added; the later call with 0, 0 takes both away again and
  // gives 28.
  EXPECT_EQ(ts.ccGetEventFlags(), 31);
  EXPECT_EQ(out.ccGetQuietMode(), 1);
  EXPECT_EQ(ts.ccGetQuietMode(), 1);
  // Quiet mode is held in two places, and setting it on the task status must reach the output
  // object too.
  ts.ccSetQuietMode(0);
  EXPECT_EQ(out.ccGetQuietMode(), 0);
  ts.ccSetOutputObject(&out, 0, 0, 1);
  EXPECT_EQ(ts.ccGetEventFlags(), 28);
  EXPECT_EQ(ts.ccGetSchedLogFlag(), 1);
}

class InitSeam : public ::testing::TestWithParam<int> {
 protected:
  // Static because the seam is a plain function pointer and cannot carry the test object along.
  static int failing;
  static int seam(int part) { return part == failing ? 1 : 0; }
  // The seam outlives the test that set it, so it is removed here even when a test body ends
  // early; otherwise later inits would fail too.
  void TearDown() override { operations::tsSetAllocSeam(nullptr); }
};
int InitSeam::failing = -1;

// A failed init must undo the parts it had already made, whichever part was refused. Afterwards
// the object behaves as if never initialised, and a second init can succeed.
TEST_P(InitSeam, AnyPartMissingGives102AndLeavesNothing) {
  failing = GetParam();
  operations::tsSetAllocSeam(&InitSeam::seam);
  DccTaskStatus ts(nullptr, 1);
  EXPECT_EQ(ts.ccInitTaskStatus(kCliFuncBackup, nullptr, "label"), 102);
  EXPECT_EQ(ts.ccGetStatusBlock(), nullptr);
  EXPECT_EQ(ts.ccAddTasklet(nullptr, 1), nullptr);
  // No queue now: a message is processed and destroyed at once (the leak
  // checker sees it otherwise).
  EXPECT_EQ(ts.ccAddToMsgQueue(new DccTaskletMsg(nullptr, 1)), 140);
  operations::tsSetAllocSeam(nullptr);
  // A second init after the failure works and a second cleanup finds
  // everything cleared.
  EXPECT_EQ(ts.ccInitTaskStatus(kCliFuncBackup, nullptr, "label"), 0);
}
// The seam is asked with a part number, and each run refuses just one of the four.
INSTANTIATE_TEST_SUITE_P(EachPart, InitSeam, ::testing::Values(0, 1, 2, 3));

TEST_F(TaskStatusTest, TaskletsAreNumberedFromOneWithMiniStatsOnRequest) {
  DccTaskletStatus* a = ts.ccAddTasklet(nullptr, 1);
  DccTaskletStatus* b = ts.ccAddTasklet(nullptr, 0);
  DccTaskletStatus* c = ts.ccAddTasklet(nullptr, 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(a->ccGetID(), 1);
  EXPECT_EQ(b->ccGetID(), 2);
  EXPECT_EQ(c->ccGetID(), 3);
  ASSERT_NE(a->miniStat, nullptr);
  // The mini statistic carries the tasklet's number, not its place in the list: c has the second
  // mini statistic but the number 3.
  EXPECT_EQ(a->miniStat->taskletId, 1);
  EXPECT_EQ(b->miniStat, nullptr);
  ASSERT_NE(c->miniStat, nullptr);
  EXPECT_EQ(c->miniStat->taskletId, 3);
  EXPECT_EQ(ts.ccGetStatusBlock()->miniStats->GetNumItems(), 2u);
  ts.ccDeleteTasklet(a);
  EXPECT_EQ(ts.ccGetStatusBlock()->miniStats->GetNumItems(), 1u);
  // Numbers are never reused.
  DccTaskletStatus* d = ts.ccAddTasklet(nullptr, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->ccGetID(), 4);
}

// Work counted since the last update would be lost if the tasklet simply went away. The update
// after the deletion must leave 3 at 3, which shows the same deltas are not added twice.
TEST_F(TaskStatusTest, DeletingATaskletCountsItsLastDeltas) {
  DccTaskletStatus* t = ts.ccAddTasklet(nullptr, 1);
  ASSERT_NE(t, nullptr);
  t->ccLock();
  t->objectsCompleted += 3;
  t->bytesTransferred += 4096;
  t->ccUnlock();
  ts.ccDeleteTasklet(t);
  EXPECT_EQ(ts.ccGetStatusBlock()->objectsCompleted, 3u);
  EXPECT_EQ(ts.ccGetStatusBlock()->bytesTransferred, 4096u);
  EXPECT_EQ(ts.ccUpdateStats(), 140);
  EXPECT_EQ(ts.ccGetStatusBlock()->objectsCompleted, 3u);
}

// ---- Ownership of queued messages ---------------------------------------------

int destroyed = 0;
struct CountedMsg : DccTaskletMsg {
  CountedMsg(DccTaskletStatus* owner, uint16_t id) : DccTaskletMsg(owner, id) {}
  ~CountedMsg() override { ++destroyed; }
};

// The return value tells the two paths apart: here it is the output's 55, whereas a queued message
// gives 0 and is processed later.
TEST(TaskStatusOwnership, WithoutAQueueAMessageIsDestroyedAtOnce) {
  destroyed = 0;
  DccTaskStatus ts(nullptr, 0);  // never initialised: no queue
  RecordingOutput out;
  ts.ccSetOutputObject(&out, 1, 0, 0);
  out.result = 55;
  EXPECT_EQ(ts.ccAddToMsgQueue(new CountedMsg(nullptr, 11)), 55);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(out.seen, (std::vector<uint16_t>{11}));
}

TEST_F(TaskStatusTest, QueuedMessageIsDestroyedOnceAfterTheOutputSawIt) {
  destroyed = 0;
  ts.ccSetOutputObject(&out, 1, 0, 0);
  DccTaskletStatus* t = ts.ccAddTasklet(nullptr, 0);
  ASSERT_NE(t, nullptr);
  // The tasklet's lock is held only while messages are added and is released before HandleMessages
  // runs, the same order DccTaskletStatus::ccHandleMessages keeps.
  t->ccLock();
  EXPECT_EQ(ts.ccAddToMsgQueue(new CountedMsg(t, 11)), 0);
  EXPECT_EQ(ts.ccAddToMsgQueue(new CountedMsg(t, 30)), 0);
  t->ccUnlock();
  EXPECT_EQ(destroyed, 0);
  EXPECT_TRUE(out.seen.empty());
  EXPECT_EQ(ts.HandleMessages(), 140);
  EXPECT_EQ(out.seen, (std::vector<uint16_t>{11, 30}));
  EXPECT_EQ(destroyed, 2);
  // A second drain finds the queue empty, so neither message is shown or destroyed again.
  EXPECT_EQ(ts.HandleMessages(), 140);
  EXPECT_EQ(destroyed, 2);
}

TEST_F(TaskStatusTest, WaitingMessageStaysTheRaisersWithItsAnswer) {
  destroyed = 0;
  ts.ccSetOutputObject(&out, 1, 0, 0);
  DccTaskletStatus* t = ts.ccAddTasklet(nullptr, 0);
  ASSERT_NE(t, nullptr);
  auto* msg = new CountedMsg(t, 28);
  // Marks the message as one whose raiser waits for it. HandleMessages then sets the mark back to
  // 0 instead of deleting the message, and the raiser reads the answer and deletes it, as this
  // test does at the end.
  msg->replyWanted.store(1);
  t->ccLock();
  EXPECT_EQ(ts.ccAddToMsgQueue(msg), 0);
  t->ccUnlock();
  ts.HandleMessages();
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(msg->replyWanted.load(), 0);
  EXPECT_EQ(out.seen, (std::vector<uint16_t>{28}));
  delete msg;
  EXPECT_EQ(destroyed, 1);
}

TEST(TaskStatusOwnership, CleanupDestroysMessagesStillQueued) {
  destroyed = 0;
  {
    DccTaskStatus ts(nullptr, 1);
    ASSERT_EQ(ts.ccInitTaskStatus(kCliFuncBackup, nullptr, nullptr), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ts.ccAddToMsgQueue(new CountedMsg(nullptr, 1)), 0);
  }
  EXPECT_EQ(destroyed, 3);
}

// ---- Loop cases that need no second thread -------------------------------------

TEST_F(TaskStatusTest, DoneBeforeTheLoopStillErasesAndDrainsOnce) {
  ts.ccSetOutputObject(&out, 1, 0, 0);
  ASSERT_EQ(ts.ccAddToMsgQueue(new DccTaskletMsg(nullptr, 11)), 0);
  // The flag is set before the loop starts, so the queued message is seen only if the loop drains
  // the queue even when it has nothing to wait for.
  std::atomic<int> done{1};
  EXPECT_EQ(ts.ccMsgLoop(&done, 1), 0);
  EXPECT_EQ(out.erased(), 1);
  EXPECT_EQ(out.seen, (std::vector<uint16_t>{11}));
}

TEST_F(TaskStatusTest, PeriodicUpdateAnswering101MakesTheLoopReturn101) {
  ts.ccSetOutputObject(&out, 1, 0, 0);
  out.periodic = 101;
  // Nothing ever sets this flag, so the 101 from the periodic update is the only way out of the
  // loop.
  std::atomic<int> done{0};
  EXPECT_EQ(ts.ccMsgLoop(&done, 0), 101);
  EXPECT_EQ(ts.ccDidUserAbort(), 1);
}

TEST_F(TaskStatusTest, WaitWith101WithoutOutputMakesTheLoopReturn101) {
  auto* msg = new DccTaskletMsgWait(nullptr, 6);
  // With no output to ask, the raiser's preset is taken as the answer. It both ends the loop and
  // is remembered, so the later message 21 gets 101 although it was created without it.
  msg->answer = 101;
  ASSERT_EQ(ts.ccAddToMsgQueue(msg), 0);
  std::atomic<int> done{0};
  EXPECT_EQ(ts.ccMsgLoop(&done, 0), 101);
  auto later = makeMsg(21);
  EXPECT_EQ(ts.ccProcessMsg(later.get()), 101);
  EXPECT_EQ(*answerOf(later.get()), 101);
}

}  // namespace
