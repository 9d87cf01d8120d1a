// The tasklet's callbacks: which handler each code reaches, the waiting
// state, the abort override, the drain without a loop thread, the status
// texts from the real catalogue, the audit function and the deltas.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/core/anchor.h"
#include "common/core/thread_manager.h"
#include "common/core/thread_data.h"
#include "common/core/tracked_memory.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/display_formats.h"
#include "common/messages/log_capture_test_support.h"
#include "common/messages/log_files.h"
#include "common/messages/log_test_support.h"
#include "common/messages/message_output.h"
#include "common/messages/trace_classes.h"
#include "common/messages/trace_test_support.h"
#include "common/operations/status_block.h"
#include "common/operations/status_messages.h"
#include "common/operations/status_output.h"
#include "common/operations/task_status.h"
#include "common/operations/tasklet_status.h"
#include "common/operations/txn_block.h"
#include "common/platform/platform_constants.h"
#include "common/platform/threads.h"
#include "common/restore/restore_callback_data.h"

namespace {

// The catalogue text of a message without inserts, as SetStatusMsg fetches it.
std::string catalogueText(int msgNum) {
  char* text = nullptr;
  nlsprintf(text, msgNum);
  std::string result = text != nullptr ? text : "";
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
  return result;
}

// Counts the messages it is given and the thread they arrive on.
class RecordingOutput : public DccStatusOutput {
 public:
  int ccStatusOutput(DccStatusBlock*, DccTaskletMsg* msg) override {
    ids.push_back(msg->msgID);
    thread = psThreadSelf();
    return 140;
  }
  std::vector<uint16_t> ids;
  psThread_t thread{};
};

// A task status over the real catalogue, with one tasklet that has mini
// statistics, traces to the console.
class TaskletCase : public trace_test::TraceCase {
 protected:
  void SetUp() override {
    trace_test::TraceCase::SetUp();
    traceToConsole();
    messages_test::clearLocaleEnvironment();
    messages_test::captured().clear();
    nlsObject_t* obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
    makeTaskStatus(1);
  }
  void TearDown() override {
    TR_ENTER = 0;
    TR_DEBUG = 0;
    TR_GENERAL = 0;
    TR_THREAD = 0;
    ts.reset();
    nlterm();
    destroyNlsGlobalObject();
    trace_test::TraceCase::TearDown();
  }
  void makeTaskStatus(int loopThread) {
    ts.reset();
    ts = std::make_unique<DccTaskStatus>(nullptr, loopThread);
    ASSERT_EQ(ts->ccInitTaskStatus(kCliFuncBackup, nullptr, nullptr), 0);
    ts->ccSetOutputObject(&out, 0, 0, 0);
    tasklet = ts->ccAddTasklet(nullptr, 1);
    ASSERT_NE(tasklet, nullptr);
    ASSERT_NE(tasklet->miniStat, nullptr);
  }
  int back(int code) {
    return DccTaskletStatus::ccBackStatusCallbackInterface(code, &item, tasklet);
  }
  int rest(int code) {
    return DccTaskletStatus::ccRestStatusCallbackInterface(code, &rcb, tasklet, 0, 0, 0.0, 0);
  }
  std::string traced() const { return trace_test::consoleText(); }

  RecordingOutput out;  // outlives the task status
  std::unique_ptr<DccTaskStatus> ts;
  DccTaskletStatus* tasklet = nullptr;
  TxnBlock item{};
  rCallBackData rcb{};
};

// ---- Dispatch ------------------------------------------------------------------

struct Route {
  int code;
  const char* handler;  // null: none
};

// The Part's tables, code by code.
const Route kBackupRoutes[] = {
    {64, "ccMsgStart"},       {65, "ccMsgCommitted"},      {66, "ccMsgFailed"},
    {67, "ccMsgTimer"},       {68, "ccMsgProcessed"},      {69, "ccMsgSent"},
    {70, "ccMsgWait"},        {71, nullptr},               {72, "ccMsgReopen"},
    {73, "ccMsgReopen"},      {74, nullptr},               {79, nullptr},
    {80, "ccMsgReopen"},      {81, "ccMsgReopen"},         {82, "ccMsgReopen"},
    {83, "ccMsgStatus"},      {84, "ccMsgKey"},            {85, "ccMsgCreateDRCD"},
    {86, "ccMsgFsRenamePrompt"}, {87, "ccMsgRemoteOperation"}, {88, nullptr},
    {89, "ccMsgJournal"},     {90, nullptr},               {95, nullptr},
    {96, "ccMsgAssign"},      {97, "ccMsgCache"},          {98, "ccMsgCache"},
    {99, "ccMsgCache"},       {100, "ccMsgCache"},         {101, "ccMsgRemoved"},
    {102, "ccMsgProcessedGroup"}, {63, nullptr},           {103, nullptr},
    {0, nullptr},
};

const Route kRestoreRoutes[] = {
    {0, nullptr},
    {1, "ccMsgStartRs"},      {2, "ccMsgRestoring"},       {3, "ccMsgRestored"},
    {4, "ccMsgFailedRs"},     {5, "ccMsgFileExists"},      {6, "ccMsgDiskFull"},
    {7, "ccMsgAccessDenied"}, {8, "ccMsgWaitRs"},          {9, "ccMsgFinished"},
    {10, "ccMsgWakeup"},      {11, "ccMsgDataUnavailable"}, {12, "ccMsgFileReadonly"},
    {13, "ccMsgDirRest"},     {14, "ccMsgSizeExceeded"},   {15, "ccMsgWaitMsg"},
    {16, "ccMsgWaitForFiles"}, {17, "ccMsgRestartNotPossible"}, {18, "ccMsgFilesProcessed"},
    {19, "ccMsgNullSymlink"}, {20, "ccMsgReopenRs"},       {21, "ccMsgReopenRs"},
    {22, "ccMsgReopenRs"},    {23, "ccMsgReopenRs"},       {24, "ccMsgReopenRs"},
    {25, nullptr},            {26, "ccMsgRestartRsm"},     {27, "ccMsgRestartRsm"},
    {28, "ccMsgRestartRsm"},  {29, nullptr},               {30, "ccMsgBackupSetGetVolume"},
    {31, nullptr},            {34, nullptr},               {35, "ccMsgArchiveDelete"},
    {36, "ccMsgDataSkipped"}, {37, "ccMsgDestLarger"},     {38, nullptr},
    {39, "ccMsgRKFRestWarning"}, {40, "ccMsgRebootWarning"}, {41, "ccMsgMissingComponent"},
    {42, nullptr},            {43, nullptr},               {44, "ccMsgObjFailed"},
    {45, "ccMsgBackupExpire"}, {46, "ccMsgArchiveDeleteConfirm"}, {47, "ccMsgRemoteOperation"},
    {48, "ccMsgWakeup"},      {49, "ccMsgDeleteGroup"},    {50, "ccMsgRetentionEvent"},
    {51, "ccMsgFileExists"},  {52, "ccMsgRestored"},       {53, nullptr},
    {82, nullptr},            {83, "ccMsgEncWrongKey"},    {84, "ccMsgKeyRs"},
    {85, "ccMsgEncNotAuthorized"}, {86, "ccMsgEncSkipChecksum"}, {87, "ccMsgLanFreeStats"},
    {88, "ccMsgStatusMessage"}, {89, nullptr},             {90, "ccMsgBackupDeleteConfirm"},
    {91, "ccMsgBackupDelete"}, {92, "ccMsgBackupDeleteConfirm"}, {93, "ccMsgBackupDelete"},
    {94, "ccMsgYesNoResponse"}, {95, nullptr},
};

// Whether the trace names the handler's entry (the handlers trace their own
// names under the entry and debug classes).
bool entered(const std::string& trace, const char* handler) {
  return trace.find(std::string("Entering --> DccTaskletStatus::") + handler + "\n") !=
         std::string::npos;
}
size_t handlerEntries(const std::string& trace) {
  // Entries other than those of the dispatch machinery itself.
  size_t n = 0;
  for (size_t at = trace.find("Entering --> DccTaskletStatus::ccMsg"); at != std::string::npos;
       at = trace.find("Entering --> DccTaskletStatus::ccMsg", at + 1))
    ++n;
  return n;
}

// The data a handler is given must be the data of the callback; the least
// handlers read nothing, so the routing is told by the traced entry.
void expectRoutes(const Route* routes, size_t count, bool backup,
                  const std::function<int(int)>& call) {
  for (size_t i = 0; i < count; ++i) {
    const Route& r = routes[i];
    SCOPED_TRACE(testing::Message() << (backup ? "backup " : "restore ") << r.code);
    trace_test::consoleText().clear();
    TR_ENTER = 1;
    TR_DEBUG = 1;
    TR_GENERAL = 1;
    int rc = call(r.code);
    TR_ENTER = 0;
    TR_DEBUG = 0;
    TR_GENERAL = 0;
    const std::string trace = trace_test::consoleText();
    const std::string invalid = "Invalid msg type " + std::to_string(r.code) + "\n";
    if (r.handler == nullptr) {
      EXPECT_EQ(rc, 140);
      EXPECT_EQ(handlerEntries(trace), 0u) << trace;
      // 71 is a notice, not an invalid code: it passes silently.
      bool silent = backup && r.code == 71;
      EXPECT_EQ(trace.find(invalid) != std::string::npos, !silent) << trace;
    } else {
      EXPECT_TRUE(entered(trace, r.handler)) << trace;
      EXPECT_EQ(handlerEntries(trace), 1u) << trace;
      EXPECT_EQ(trace.find("Invalid msg type"), std::string::npos) << trace;
    }
  }
}

TEST_F(TaskletCase, EveryBackupCodeReachesItsRowsHandlerAndTheRestAreInvalid) {
  // Each handler is called once; 71 and the invalid codes give 140, only the
  // invalid ones trace. Without a loop thread the questions some handlers
  // ask are answered on this thread.
  makeTaskStatus(0);
  expectRoutes(kBackupRoutes, std::size(kBackupRoutes), true,
               [this](int code) { return back(code); });
}

TEST_F(TaskletCase, EveryRestoreCodeReachesItsRowsHandlerAndTheRestAreInvalid) {
  makeTaskStatus(0);
  expectRoutes(kRestoreRoutes, std::size(kRestoreRoutes), false,
               [this](int code) { return rest(code); });
}

TEST_F(TaskletCase, TheCallbacksAndTheDispatchTraceTheirEntryAndExitUnderEnterAndDebug) {
  TR_ENTER = 1;
  TR_DEBUG = 1;
  back(71);
  rest(9);
  const std::string trace = traced();
  for (const char* name : {"ccBackStatusCallbackInterface", "ccBackStatusCallbackRoutine",
                           "ccRestStatusCallbackInterface", "ccRestStatusCallbackRoutine"}) {
    EXPECT_NE(trace.find(std::string("Entering --> DccTaskletStatus::") + name + "\n"),
              std::string::npos)
        << name;
    EXPECT_NE(trace.find(std::string("Exiting --> DccTaskletStatus::") + name + "\n"),
              std::string::npos)
        << name;
  }
  trace_test::consoleText().clear();
  TR_DEBUG = 0;
  back(71);
  EXPECT_EQ(traced(), "");
}

// A handler queues its message under the lock its callback already took:
// the queue does not take it again (which the thread trace would report as a
// deadlock on every message), and the messages keep their order.
TEST_F(TaskletCase, AHandlerQueuesItsMessageUnderTheCallbacksLockWithoutTakingItAgain) {
  TR_THREAD = 1;
  EXPECT_EQ(back(64), 140);
  EXPECT_EQ(back(69), 140);
  TR_THREAD = 0;
  EXPECT_EQ(traced().find("D E A D L O C K"), std::string::npos) << traced();
  EXPECT_TRUE(out.ids.empty());  // kept with the tasklet until the loop's pass
  ts->HandleMessages();
  EXPECT_EQ(out.ids, (std::vector<uint16_t>{kMsgStart, kMsgSent}));
}

TEST_F(TaskletCase, OnceTheUserAbortedEveryCallbackGives101) {
  makeTaskStatus(0);  // a question asked after the abort is answered here
  ts->ccSetAbortFlag(1);
  for (const Route& r : kBackupRoutes) EXPECT_EQ(back(r.code), 101) << "backup " << r.code;
  for (const Route& r : kRestoreRoutes) EXPECT_EQ(rest(r.code), 101) << "restore " << r.code;
  ts->ccSetAbortFlag(0);
  EXPECT_EQ(back(71), 140);
  EXPECT_EQ(rest(9), 140);
}

TEST_F(TaskletCase, WaitingIsKeptOnlyByTheCodesThatBelongToTheWaitingObject) {
  struct Case {
    bool backup;
    int code;
    bool keeps;
  };
  // The four codes (backup) and the one (restore) that keep the waiting
  // state; their handlers may set a status kind of their own, never the
  // dispatch's kind 1.
  const Case cases[] = {
      {true, 64, true},   {true, 67, true},  {true, 69, true},  {true, 85, true},
      {true, 65, false},  {true, 66, false}, {true, 71, false}, {true, 74, false},
      {true, 101, false}, {false, 2, true},  {false, 3, false}, {false, 9, false},
      {false, 13, false}, {false, 0, false}, {false, 64, false},
  };
  const std::string processing = catalogueText(11576);
  ASSERT_FALSE(processing.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.backup ? "backup " : "restore ") << c.code);
    tasklet->waiting = 1;
    tasklet->statusKind = 9;
    strcpy(tasklet->miniStat->statusText, "before");
    trace_test::consoleText().clear();
    TR_ENTER = 1;
    TR_DEBUG = 1;
    c.backup ? back(c.code) : rest(c.code);
    TR_ENTER = 0;
    TR_DEBUG = 0;
    // The waiting state ends before the handler runs.
    const std::string trace = traced();
    const size_t statusAt = trace.find("Entering --> DccTaskletStatus::SetStatusMsg\n");
    const size_t handlerAt = trace.find("Entering --> DccTaskletStatus::ccMsg");
    if (!c.keeps && handlerAt != std::string::npos) {
      EXPECT_LT(statusAt, handlerAt) << trace;
    }
    if (c.keeps) {
      EXPECT_EQ(tasklet->waiting, 1);
      EXPECT_NE(tasklet->statusKind, 1);
    } else {
      EXPECT_EQ(tasklet->waiting, 0);
      EXPECT_EQ(tasklet->statusKind, 1);
      EXPECT_EQ(tasklet->miniStat->statusText, processing);
    }
  }
}

TEST_F(TaskletCase, BackupCodesLeaveTheirLowByteInTheMiniStatisticsAndRestoreCodesDoNot) {
  back(65);
  EXPECT_EQ(tasklet->miniStat->lastStatusCode, 65);
  back(300);  // invalid; its low byte is still kept
  EXPECT_EQ(tasklet->miniStat->lastStatusCode, 300 & 0xff);
  rest(3);
  EXPECT_EQ(tasklet->miniStat->lastStatusCode, 300 & 0xff);
}

TEST_F(TaskletCase, WithoutALoopThreadTheCallbackShowsQueuedMessagesOnItsOwnThread) {
  // With a loop thread, the queue waits for the loop.
  ASSERT_EQ(ts->ccAddToMsgQueue(new DccTaskletMsg(nullptr, kMsgStart)), 0);
  back(71);
  EXPECT_TRUE(out.ids.empty());

  makeTaskStatus(0);
  ASSERT_EQ(ts->ccAddToMsgQueue(new DccTaskletMsg(nullptr, kMsgStart)), 0);
  ASSERT_EQ(ts->ccAddToMsgQueue(new DccTaskletMsg(nullptr, kMsgFinished)), 0);
  back(71);
  EXPECT_EQ(out.ids, (std::vector<uint16_t>{kMsgStart, kMsgFinished}));
  EXPECT_TRUE(psThreadEqual(out.thread, psThreadSelf()));
  ASSERT_EQ(ts->ccAddToMsgQueue(new DccTaskletMsg(nullptr, kMsgStartRs)), 0);
  out.ids.clear();
  rest(9);  // its handler queues a message of its own after the queued one
  ASSERT_FALSE(out.ids.empty());
  EXPECT_EQ(out.ids.front(), kMsgStartRs);
  // The worker's lock is its own again afterwards.
  EXPECT_EQ(tasklet->lock.tryLock(), 0);
  tasklet->lock.unlock();
}

TEST_F(TaskletCase, ATaskletlessCallbackCarriesOn) {
  EXPECT_EQ(DccTaskletStatus::ccBackStatusCallbackInterface(66, &item, nullptr), 140);
  EXPECT_EQ(DccTaskletStatus::ccRestStatusCallbackInterface(4, &rcb, nullptr, 0, 0, 0.0, 0), 140);
}

// ---- Status texts ----------------------------------------------------------------

TEST_F(TaskletCase, EachStatusKindWritesItsCatalogueText) {
  struct Case {
    uint16_t kind;
    uint32_t variant;
    int msgNum;  // 0: the empty text; -1: the text is left as it was
  };
  const Case cases[] = {
      {0, 0, 0},      {1, 0, 11576},  {2, 0, 11577},  {3, 0, 11578},  {4, 1, 11584},
      {4, 2, 0},      {4, 3, 11586},  {4, 4, 11587},  {4, 5, 11585},  {4, 0, -1},
      {4, 6, -1},     {5, 0, 11579},  {6, 0, 11580},  {8, 0, -1},     {12, 0, -1},
      {13, 0, 15298}, {14, 0, 1180},  {15, 0, 1182},  {16, 0, -1},    {17, 0, 24016},
      {18, 0, 310},   {19, 0, 1794},  {20, 0, 1795},  {21, 0, 1796},  {22, 0, -1},
      {23, 0, 1797},  {24, 0, 1798},  {29, 0, -1},    {30, 0, 1756},  {31, 0, 1757},
      {32, 0, 1758},  {33, 0, 1759},  {34, 0, -1},    {38, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " variant " << c.variant);
    strcpy(tasklet->miniStat->statusText, "before");
    tasklet->SetStatusMsg(c.kind, 0, c.variant);
    EXPECT_EQ(tasklet->statusKind, c.kind);
    if (c.msgNum < 0) {
      EXPECT_STREQ(tasklet->miniStat->statusText, "before");
    } else if (c.msgNum == 0) {
      EXPECT_STREQ(tasklet->miniStat->statusText, "");
    } else {
      const std::string expected = catalogueText(c.msgNum);
      ASSERT_FALSE(expected.empty()) << c.msgNum << " has no catalogue entry";
      EXPECT_EQ(tasklet->miniStat->statusText, expected);
    }
  }
  EXPECT_EQ(messages_test::captured().size(), 0u) << "only kind 7 prints";
}

TEST_F(TaskletCase, Kind7PrintsTheSystemObjectMessageOfItsValue) {
  struct Case {
    uint32_t value;
    int msgNum;
  };
  const Case cases[] = {
      {32, 13008},      {0x20000, 13008}, {64, 13004},       {0x40000, 13004}, {128, 13009},
      {256, 13010},     {512, 13006},     {4096, 13005},     {8192, 13007},    {16384, 13012},
      {32768, 13011},   {0x10000, 13003}, {0x200000, 13014}, {0, 13013},       {65, 13013},
  };
  const std::string heading = catalogueText(11568);
  ASSERT_FALSE(heading.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "value " << c.value);
    messages_test::captured().clear();
    strcpy(tasklet->miniStat->statusText, "before");
    tasklet->SetStatusMsg(7, c.value, 0);
    EXPECT_EQ(tasklet->statusKind, 7);
    EXPECT_STREQ(tasklet->miniStat->statusText, "before");
    ASSERT_EQ(messages_test::captured().size(), 2u);
    EXPECT_EQ(messages_test::captured()[0].text, heading);
    EXPECT_EQ(messages_test::captured()[1].text, catalogueText(c.msgNum));
  }
}

TEST_F(TaskletCase, WithoutMiniStatisticsOnlyTheKindChangesAndNothingPrints) {
  DccTaskletStatus bare(ts.get(), nullptr);
  for (uint16_t kind : {1, 4, 7, 13}) {
    bare.SetStatusMsg(kind, 64, 1);
    EXPECT_EQ(bare.statusKind, kind);
  }
  EXPECT_EQ(messages_test::captured().size(), 0u);
}

TEST_F(TaskletCase, UnderTheThreadClassTheTextNamesTheCallingThread) {
  static tsdCleanUp_t cleanUps[kTsdCleanUpEntries] = {};
  static Thread_o* manager = [] {
    pkTSDinit();
    return new_ThreadMgrObject(cleanUps);
  }();
  ASSERT_NE(manager, nullptr);
  DccAnchor* saved = GAnchorP;
  DccAnchor anchor;
  anchor.store(0, manager);
  GAnchorP = &anchor;
  TR_THREAD = 1;
  tasklet->SetStatusMsg(7, 64, 0);  // not printed either
  TR_THREAD = 0;
  GAnchorP = saved;
  const std::string expected = " (TID:" + std::to_string(platform::traceThreadId()) + ") " +
                               manager->returnThreadName(manager);
  EXPECT_EQ(tasklet->miniStat->statusText, expected);
  EXPECT_EQ(tasklet->statusKind, 7);
  EXPECT_EQ(messages_test::captured().size(), 0u);
}

// ---- Deltas ------------------------------------------------------------------------

TEST_F(TaskletCase, ClearingTheDeltasKeepsTheCurrentObjectAndPutsTheCacheStatesBackTo1) {
  DccTaskletStatus t(ts.get(), nullptr);
  t.objectsProcessed = t.objectsCompleted = t.subfileObjects = t.objectsFailed = 3;
  t.backupFailures = t.objectsDeleted = t.journalObjects = t.objectsAssigned = 3;
  t.objectsExpired = t.retentionEvents = t.objectsUpdated = t.cacheAdded = t.cacheExamined = 3;
  t.transferTime = t.answerWaitTime = 3.0;
  t.bytesTransferred = t.lanFreeBytes1 = t.lanFreeBytes2 = t.lanFreeBytes3 = 3;
  t.lanFreeBytes4 = t.bytesAssigned = t.bytesAfterCompression = 3;
  t.bytesBeforeCompression = t.bytesBeforeSubfile = 3;
  t.cacheAddState = 2;
  t.cacheExamineState = 0;
  t.statusKind = 6;
  t.statusValue = 7;
  t.waiting = 1;
  t.retryCount = 4;
  t.curObjectBytes = 5;
  t.ccClearDeltas();
  EXPECT_EQ(t.objectsProcessed + t.objectsCompleted + t.subfileObjects + t.objectsFailed +
                t.backupFailures + t.objectsDeleted + t.journalObjects + t.objectsAssigned +
                t.objectsExpired + t.retentionEvents + t.objectsUpdated + t.cacheAdded +
                t.cacheExamined,
            0u);
  EXPECT_EQ(t.transferTime + t.answerWaitTime, 0.0);
  EXPECT_EQ(t.bytesTransferred + t.lanFreeBytes1 + t.lanFreeBytes2 + t.lanFreeBytes3 +
                t.lanFreeBytes4 + t.bytesAssigned + t.bytesAfterCompression +
                t.bytesBeforeCompression + t.bytesBeforeSubfile,
            0u);
  EXPECT_EQ(t.cacheAddState, 1);
  EXPECT_EQ(t.cacheExamineState, 1);
  EXPECT_EQ(t.statusKind, 6);
  EXPECT_EQ(t.statusValue, 7);
  EXPECT_EQ(t.waiting, 1);
  EXPECT_EQ(t.retryCount, 4);
  EXPECT_EQ(t.curObjectBytes, 5u);
}

TEST_F(TaskletCase, ADecrementOnAClearedDeltaWrapsAndTheBlockCountWrapsBack) {
  DccStatusBlock* block = ts->ccGetStatusBlock();
  tasklet->objectsProcessed = 5;
  ASSERT_EQ(ts->ccUpdateStats(), 140);
  EXPECT_EQ(block->objectsProcessed, 5u);
  // An inspected object taken out again in the next period.
  tasklet->objectsProcessed -= 1;
  tasklet->objectsCompleted -= 1;
  EXPECT_EQ(tasklet->objectsProcessed, 0xFFFFFFFFu);
  ASSERT_EQ(ts->ccUpdateStats(), 140);
  EXPECT_EQ(block->objectsProcessed, 4u);
  EXPECT_EQ(block->objectsCompleted, 0xFFFFFFFFu);
  tasklet->objectsCompleted += 3;
  ASSERT_EQ(ts->ccUpdateStats(), 140);
  EXPECT_EQ(block->objectsCompleted, 2u);
}

// ---- Audit log ----------------------------------------------------------------------

class TaskletAudit : public TaskletCase {
 protected:
  void SetUp() override {
    TaskletCase::SetUp();
    setDateFmt(1);  // "%m/%d/%Y", as withoutStamps reads them
    setTimeFmt(1);  // "%H:%M:%S"
    log_test::resetLog(auditLogFile);
    audit = dir.file("vltaudit.log");
    auditLogFile.InitializeLogFile(0, "vlterlog.pru", 10000, 'D', 1, 0);
    ASSERT_NE(auditLogFile.utOpenOutputFile(audit.c_str()), nullptr);
  }
  void TearDown() override {
    log_test::resetLog(auditLogFile);
    TaskletCase::TearDown();
  }
  std::vector<std::string> auditLines() {
    return log_test::lines(log_capture::withoutStamps(log_test::readFile(audit)));
  }
  std::string audit;
};

TEST_F(TaskletAudit, LinesAppearOnlyFromTheThresholdOnWithTheThreeNames) {
  struct Case {
    int level, threshold;
    bool written;
  };
  const Case cases[] = {{0, 1, false}, {-1, 1, false}, {1, 1, true}, {2, 1, true}, {1, 2, false}};
  for (const Case& c : cases)
    LogMessageToAuditLog(c.level, c.threshold, 1659,
                         ("/fs" + std::to_string(c.level) + std::to_string(c.threshold)).c_str(),
                         "/dir", "/file");
  char* expected = nullptr;
  nlMessage(expected, 1659, "/fs11", "/dir", "/file");
  ASSERT_NE(expected, nullptr);
  std::string first = expected;
  vltFree(expected, __FILE__, __LINE__);
  while (!first.empty() && first.back() == '\n') first.pop_back();
  std::vector<std::string> lines = auditLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], first);
  EXPECT_NE(lines[0].find("/fs11/dir/file"), std::string::npos);
  EXPECT_NE(lines[1].find("/fs21/dir/file"), std::string::npos);
}

TEST_F(TaskletAudit, MissingNamesAreWrittenAsEmptyTexts) {
  LogMessageToAuditLog(1, 1, 1654, nullptr, "/dir", nullptr);
  std::vector<std::string> lines = auditLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("(null)"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("/dir"), std::string::npos) << lines[0];
}

// Multi-thread mode for a case (single-thread mode makes no real lock), off
// again after it.
struct MultiThreaded {
  MultiThreaded() { psSetThreadMode(1); }
  ~MultiThreaded() { psSetThreadMode(0); }
};

// The tasklet's lock tells its holder: a second take by the holder answers
// 936 and leaves it held, and a thread that does not hold it cannot
// release it.
TEST(TaskletLock, TheHolderIsToldAndOnlyTheHolderReleases) {
  MultiThreaded mode;  // off after the tasklet is gone
  DccTaskletStatus tasklet(nullptr, nullptr);
  ASSERT_TRUE(tasklet.initOk);
  EXPECT_FALSE(tasklet.ccHoldsLock());
  ASSERT_EQ(tasklet.ccLock(), 0);
  EXPECT_TRUE(tasklet.ccHoldsLock());
  EXPECT_EQ(tasklet.ccLock(), platform::kRcDeadlock);
  int otherUnlock = 0;
  int otherTry = 0;
  bool otherHolds = true;
  std::thread other([&] {
    otherHolds = tasklet.ccHoldsLock();
    otherUnlock = tasklet.ccUnlock();
    otherTry = tasklet.lock.tryLock();
  });
  other.join();
  EXPECT_FALSE(otherHolds);
  EXPECT_EQ(otherUnlock, EPERM);
  EXPECT_EQ(otherTry, platform::kRcMutexHeld);
  EXPECT_TRUE(tasklet.ccHoldsLock());  // the other thread's attempt left it
  EXPECT_EQ(tasklet.ccUnlock(), 0);
  EXPECT_FALSE(tasklet.ccHoldsLock());
  EXPECT_EQ(tasklet.ccUnlock(), EPERM);  // released already
  int second = 0;
  std::thread taker([&] {
    otherTry = tasklet.ccLock();
    second = tasklet.ccLock();
    otherUnlock = tasklet.ccUnlock();
  });
  taker.join();
  EXPECT_EQ(otherTry, 0);
  EXPECT_EQ(second, platform::kRcDeadlock);
  EXPECT_EQ(otherUnlock, 0);
  EXPECT_EQ(tasklet.lock.tryLock(), 0);
  tasklet.lock.unlock();
}

// While another thread's first take is on, the worker's take waits only a
// little: a taker that never ends it (gone, or stuck) leaves the worker its
// lock. The loop's passes and collections of the deltas end every first
// take they begin.
TEST(TaskletLock, AFirstTakeHoldsTheWorkerBackOnlyBrieflyAndEveryPassAndCollectionEndsIt) {
  MultiThreaded mode;
  {
    DccTaskletStatus tasklet(nullptr, nullptr);
    ASSERT_TRUE(tasklet.initOk);
    std::thread([&tasklet] { tasklet.ccFirstTakeBegin(); }).join();
    ASSERT_TRUE(tasklet.ccFirstTakeOn());
    auto taken = std::async(std::launch::async, [&tasklet] {
      const int rc = tasklet.ccLock();
      if (rc == 0) tasklet.ccUnlock();
      return rc;
    });
    ASSERT_EQ(taken.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(taken.get(), 0);
    // Its own first take never holds the taker back.
    tasklet.ccFirstTakeBegin();
    EXPECT_EQ(tasklet.ccLock(), 0);
    EXPECT_EQ(tasklet.ccUnlock(), 0);
    tasklet.ccFirstTakeEnd();
    EXPECT_FALSE(tasklet.ccFirstTakeOn());
  }
  DccTaskStatus ts(nullptr, 1);
  ASSERT_EQ(ts.ccInitTaskStatus(kCliFuncBackup, nullptr, nullptr), 0);
  DccTaskletStatus* worker = ts.ccAddTasklet(nullptr, 1);
  DccTaskletStatus* idle = ts.ccAddTasklet(nullptr, 1);
  ASSERT_NE(worker, nullptr);
  ASSERT_NE(idle, nullptr);
  ASSERT_EQ(ts.ccAddToMsgQueue(new DccTaskletMsg(worker, kMsgStart)), 0);
  ASSERT_EQ(worker->pendingMsgs.size(), 1u);
  // A pass on the thread that holds one tasklet's lock, as a worker draining
  // without a loop does, and one on a thread that holds none.
  ASSERT_EQ(worker->ccLock(), 0);
  ts.HandleMessages();
  worker->ccUnlock();
  EXPECT_TRUE(worker->pendingMsgs.empty());
  ASSERT_EQ(ts.ccAddToMsgQueue(new DccTaskletMsg(worker, kMsgStart)), 0);
  std::thread([&ts] { ts.HandleMessages(); }).join();
  EXPECT_TRUE(worker->pendingMsgs.empty());
  EXPECT_FALSE(worker->ccFirstTakeOn());
  EXPECT_FALSE(idle->ccFirstTakeOn());
  // The collection of the deltas on its own takes every tasklet's and ends
  // every first take it began.
  worker->objectsCompleted = 3;
  idle->objectsFailed = 2;
  EXPECT_EQ(ts.ccUpdateStats(), 140);
  EXPECT_EQ(worker->objectsCompleted, 0u);
  EXPECT_EQ(idle->objectsFailed, 0u);
  EXPECT_FALSE(worker->ccFirstTakeOn());
  EXPECT_FALSE(idle->ccFirstTakeOn());
}

// A take that finds the lock held waits for its release, whether it spins
// as a plain take or as the first take of the loop, and sleeps when the
// holder keeps it longer than the spins; the release wakes it. Takers on
// many threads never hold the lock together.
TEST(TaskletLock, ATakeOfAHeldLockWaitsForTheReleaseAndNoTwoHoldItAtOnce) {
  MultiThreaded mode;
  for (bool firstTake : {false, true}) {
    SCOPED_TRACE(firstTake ? "first take" : "plain take");
    DccTaskletStatus tasklet(nullptr, nullptr);
    ASSERT_TRUE(tasklet.initOk);
    ASSERT_EQ(tasklet.ccLock(), 0);
    std::atomic<bool> taken{false};
    auto taker = std::async(std::launch::async, [&] {
      if (firstTake) tasklet.ccFirstTakeBegin();
      const int rc = tasklet.ccLock();
      taken.store(true);
      if (rc == 0) tasklet.ccUnlock();
      if (firstTake) tasklet.ccFirstTakeEnd();
      return rc;
    });
    // Long past the spins: the taker sleeps on the lock by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(taken.load());
    EXPECT_EQ(tasklet.ccUnlock(), 0);
    ASSERT_EQ(taker.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(taker.get(), 0);
    EXPECT_EQ(tasklet.lock.tryLock(), 0);
    tasklet.lock.unlock();
  }

  DccTaskletStatus tasklet(nullptr, nullptr);
  ASSERT_TRUE(tasklet.initOk);
  constexpr int kThreads = 6;
  constexpr int kTakes = 20000;
  int64_t count = 0;  // written only under the lock
  int inside = 0;
  std::atomic<int> overlaps{0};
  std::vector<std::future<void>> takers;
  for (int t = 0; t < kThreads; ++t) {
    takers.push_back(std::async(std::launch::async, [&, t] {
      for (int i = 0; i < kTakes; ++i) {
        if (t == 0 && i % 64 == 0) tasklet.ccFirstTakeBegin();
        if (tasklet.ccLock() != 0) return;
        if (++inside != 1) overlaps.fetch_add(1);
        count += 1;
        if (i % 1000 == 0) std::this_thread::yield();  // a holder put off its processor
        --inside;
        tasklet.ccUnlock();
        if (t == 0 && i % 64 == 0) tasklet.ccFirstTakeEnd();
      }
    }));
  }
  for (auto& taker : takers)
    ASSERT_EQ(taker.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(count, int64_t{kThreads} * kTakes);
  EXPECT_EQ(tasklet.lock.tryLock(), 0);
  tasklet.lock.unlock();
}

}  // namespace
