/*
 * Checks that the status output classes turn a message id into the right handler call and pass the
 * handler's answer back. A recording subclass overrides the handlers, so a test sends one message
 * through ccStatusOutput and then reads which name was logged, what came back and whether the
 * abort flag was set. The expected routes stand in a table indexed by message id. Further tests
 * use the base classes directly, to pin the default answers, the stored flags and the trace text.
 * Most calls pass a null block, so routing has to work without one.
 */
#include "common/operations/status_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/messages/trace_test_support.h"
#include "common/operations/status_block.h"
#include "common/operations/status_messages.h"

namespace {

// Records the name of every handler called, and answers with `result`.
class RecordingOutput : public DccBStatusOutput {
 public:
  // Handler names in call order; an empty list proves that no handler ran, which the return value
  // alone could not show.
  std::vector<std::string> calls;
  int result = 140;
  // Reads the protected member directly, so that a test can hold it against what the public getter
  // reports.
  int abortSeenFlag() const { return abortSeen; }

// The name is turned into a string as written, so it must match the spelling in kRoutes exactly.
// The override keyword makes a handler renamed in the base class a compile error here instead of a
// route that silently goes unrecorded.
#define RECORD(name)                                            \
  int name(DccStatusBlock*, DccTaskletMsg*) override {          \
    calls.push_back(#name);                                     \
    return result;                                              \
  }
  RECORD(ccMsgSent)
  RECORD(ccMsgStatus)
  RECORD(ccMsgStart)
  RECORD(ccMsgCommitted)
  RECORD(ccMsgFailed)
  RECORD(ccMsgWait)
  RECORD(ccMsgKey)
  RECORD(ccMsgEncNotAuthorized)
  RECORD(ccMsgReopen)
  RECORD(ccMsgFsRenamePrompt)
  RECORD(ccMsgFinished)
  RECORD(ccMsgRestoring)
  RECORD(ccMsgEncWrongKey)
  RECORD(ccMsgEncSkipChecksum)
  RECORD(ccMsgRestored)
  RECORD(ccMsgObjFailed)
  RECORD(ccMsgMissingComponent)
  RECORD(ccMsgFileExists)
  RECORD(ccMsgDiskFull)
  RECORD(ccMsgAccessDenied)
  RECORD(ccMsgWakeup)
  RECORD(ccMsgDataUnavailable)
  RECORD(ccMsgDataSkipped)
  RECORD(ccMsgFileReadonly)
  RECORD(ccMsgDirRest)
  RECORD(ccMsgSizeExceeded)
  RECORD(ccMsgWaitMsg)
  RECORD(ccMsgWaitForFiles)
  RECORD(ccMsgRestartNotPossible)
  RECORD(ccMsgQueryBackupSetGetVolume)
  RECORD(ccMsgBackupSetGetVolume)
  RECORD(ccMsgRestartRsmComplete)
  RECORD(ccMsgRestartRsmFailed)
  RECORD(ccMsgRestartRsmPrompt)
  RECORD(ccMsgArchiveDelete)
  RECORD(ccMsgBackupDelete)
  RECORD(ccMsgArchiveDeleteConfirm)
  RECORD(ccMsgBackupDeleteConfirm)
  RECORD(ccMsgDestLarger)
  RECORD(ccMsgRKFRestWarning)
  RECORD(ccMsgRebootWarning)
  RECORD(ccMsgFilesProcessed)
  RECORD(ccMsgNullSymlink)
  RECORD(ccMsgBackupExpire)
  RECORD(ccMsgDeleteGroup)
  RECORD(ccMsgRemoteOperation)
  RECORD(ccMsgRetentionEvent)
  RECORD(ccMsgYesNoPrompt)
#undef RECORD
};

// The handler each id reaches, from the message id table; "" for none.
const char* const kRoutes[] = {
    "",                              // 0
    "ccMsgStart",                    // 1
    "ccMsgSent",                     // 2
    "ccMsgStatus",                   // 3
    "ccMsgCommitted",                // 4
    "ccMsgFailed",                   // 5
    "ccMsgWait",                     // 6
    "ccMsgReopen",                   // 7
    "ccMsgKey",                      // 8
    "ccMsgFsRenamePrompt",           // 9
    "ccMsgStart",                    // 10
    "ccMsgFinished",                 // 11
    "ccMsgRestoring",                // 12
    "ccMsgEncWrongKey",              // 13
    "ccMsgRestored",                 // 14
    "ccMsgFailed",                   // 15
    "ccMsgObjFailed",                // 16
    "ccMsgMissingComponent",         // 17
    "ccMsgFileExists",               // 18
    "ccMsgDiskFull",                 // 19
    "ccMsgAccessDenied",             // 20
    "ccMsgWait",                     // 21
    "ccMsgWakeup",                   // 22
    "ccMsgDataUnavailable",          // 23
    "ccMsgDataSkipped",              // 24
    "ccMsgFileReadonly",             // 25
    "ccMsgDirRest",                  // 26
    "ccMsgSizeExceeded",             // 27
    "ccMsgWaitMsg",                  // 28
    "ccMsgKey",                      // 29
    "ccMsgWaitForFiles",             // 30
    "ccMsgRestartNotPossible",       // 31
    "ccMsgBackupSetGetVolume",       // 32
    "ccMsgReopen",                   // 33
    "ccMsgRestartRsmComplete",       // 34
    "ccMsgRestartRsmFailed",         // 35
    "ccMsgRestartRsmPrompt",         // 36
    "ccMsgArchiveDelete",            // 37
    "ccMsgDestLarger",               // 38
    "ccMsgRKFRestWarning",           // 39
    "ccMsgRebootWarning",            // 40
    "ccMsgFilesProcessed",           // 41
    "ccMsgNullSymlink",              // 42
    "ccMsgBackupExpire",             // 43
    "ccMsgRemoteOperation",          // 44
    "ccMsgArchiveDeleteConfirm",     // 45
    "ccMsgEncNotAuthorized",         // 46
    "ccMsgEncSkipChecksum",          // 47
    "ccMsgStatus",                   // 48
    "",                              // 49
    "ccMsgDeleteGroup",              // 50
    "ccMsgRetentionEvent",           // 51
    "ccMsgBackupDeleteConfirm",      // 52
    "ccMsgBackupDelete",             // 53
    "",                              // 54
    "",                              // 55
    "ccMsgYesNoPrompt",              // 56
    "ccMsgQueryBackupSetGetVolume",  // 57
    "",                              // 58
    "",                              // 59
    "",                              // 60
};

TEST(StatusOutputRouting, EveryIdReachesItsHandler) {
  // The index is the id itself, so a new id needs its row at exactly that position; a row inserted
  // earlier shifts every later expectation.
  for (uint16_t id = 0; id < sizeof kRoutes / sizeof kRoutes[0]; ++id) {
    SCOPED_TRACE(id);
    RecordingOutput out;
    // 7 differs from both the default 140 and the invalid-id result -1, so getting it back shows
    // that the handler's own answer was returned.
    out.result = 7;
    DccTaskletMsg msg(nullptr, id);
    int rc = out.ccStatusOutput(nullptr, &msg);
    std::string expected = kRoutes[id];
    if (expected.empty()) {
      EXPECT_EQ(rc, -1);
      EXPECT_TRUE(out.calls.empty());
    } else {
      EXPECT_EQ(rc, 7);
      // Stops the test here when the count is wrong, because calls[0] below must not be read from
      // an empty list. Exactly one call also rules out an id that reaches two handlers.
      ASSERT_EQ(out.calls.size(), 1u);
      EXPECT_EQ(out.calls[0], expected);
    }
  }
}

TEST(StatusOutputRouting, IdsBeyondTheTableReachNoHandler) {
  // 58 has an empty row in the table, while the others lie past its end. 256 + 1 is 257, whose low
  // byte is 1: routing on the low byte instead of the full id would wrongly reach ccMsgStart.
  for (uint16_t id : {uint16_t{58}, uint16_t{255}, uint16_t{256 + 1}, uint16_t{0xFFFF}}) {
    SCOPED_TRACE(id);
    RecordingOutput out;
    DccTaskletMsg msg(nullptr, id);
    EXPECT_EQ(out.ccStatusOutput(nullptr, &msg), -1);
    EXPECT_TRUE(out.calls.empty());
  }
}

TEST(StatusOutputRouting, LowByteOfEveryIdIsStoredInTheBlock) {
  // Mixes ids that have a handler (2 and 48) with ids that have none, since the byte must be
  // stored even when the call is then refused. 0x0102 is stored as 2, its high byte dropped.
  for (uint16_t id : {uint16_t{2}, uint16_t{48}, uint16_t{0}, uint16_t{49}, uint16_t{54}, uint16_t{55},
                      uint16_t{58}, uint16_t{0x0102}}) {
    SCOPED_TRACE(id);
    DccStatusBlock block(static_cast<cliFuncState_t>(0), nullptr);
    // 0xEE is not the low byte of any id tried here, so a store that never happened cannot pass;
    // this matters most for id 0.
    block.lastMsgId = 0xEE;
    RecordingOutput out;
    DccTaskletMsg msg(nullptr, id);
    out.ccStatusOutput(&block, &msg);
    EXPECT_EQ(block.lastMsgId, static_cast<uint8_t>(id & 0xFF));
  }
}

TEST(StatusOutputRouting, OnlyAnAbortAnswerSetsAbortSeen) {
  struct Case {
    uint16_t id;
    int result;
    int abortSeen;
  };
  // 101 sets the flag whichever handler gives it, prompt or not. 0, 102 and 140 leave it clear, so
  // neither a nonzero answer nor a failure code is enough.
  const Case cases[] = {
      {kMsgYesNoPrompt, 101, 1}, {kMsgSent, 101, 1}, {kMsgFileExists, 140, 0},
      {kMsgDiskFull, 0, 0},      {kMsgKey, 102, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    RecordingOutput out;
    out.result = c.result;
    DccTaskletMsg msg(nullptr, c.id);
    EXPECT_EQ(out.ccStatusOutput(nullptr, &msg), c.result);
    EXPECT_EQ(out.abortSeenFlag(), c.abortSeen);
    EXPECT_EQ(out.ccGetAbortSeen(), c.abortSeen);
  }
}

// The flag latches: 101 sets it and the 140 that follows must not clear it, so a front end can
// still ask after later messages have gone through.
TEST(StatusOutputRouting, AbortSeenStaysSetAfterLaterAnswers) {
  RecordingOutput out;
  DccTaskletMsg msg(nullptr, kMsgStatus);
  out.result = 101;
  out.ccStatusOutput(nullptr, &msg);
  out.result = 140;
  out.ccStatusOutput(nullptr, &msg);
  EXPECT_EQ(out.ccGetAbortSeen(), 1);
}

TEST(StatusOutputRouting, NullMessageGivesMinusOne) {
  RecordingOutput out;
  EXPECT_EQ(out.ccStatusOutput(nullptr, nullptr), -1);
  EXPECT_TRUE(out.calls.empty());
}

// Uses the base class without overrides. A raiser presets its answer before sending a prompt, so a
// default handler that wrote to the message would change the outcome of a prompt nobody answered.
TEST(PlainStatusOutput, EveryHandlerAnswers140AndLeavesThePresetAnswer) {
  DccBStatusOutput out;
  for (uint16_t id = 1; id <= kMsgIdHighest; ++id) {
    // An invalid id gives -1 rather than 140, so gaps in the id range are passed over.
    if (!operations::msgIdValid(id)) continue;
    SCOPED_TRACE(id);
    DccTaskletMsgPrompt msg(nullptr, id);
    // Both values are arbitrary marks set anew for each id, so any write by a handler shows up
    // below.
    msg.answer = 905;
    msg.rc = 33;
    EXPECT_EQ(out.ccStatusOutput(nullptr, &msg), 140);
    EXPECT_EQ(msg.answer, 905);
    EXPECT_EQ(msg.rc, 33);
  }
  // One output object served the whole loop, so this single check covers every id sent.
  EXPECT_EQ(out.ccGetAbortSeen(), 0);
}

TEST(PlainStatusOutput, MinimalInterfaceAnswersNothing) {
  DccStatusOutput out;
  DccTaskletMsg msg(nullptr, kMsgSent);
  EXPECT_EQ(out.ccStatusOutput(nullptr, &msg), 140);
  EXPECT_EQ(out.ccPeriodicUpdate(nullptr), 140);
  out.ccActionComplete(nullptr);

  // Reads the flags before setting them, which pins the constructor's zero defaults.
  EXPECT_EQ(out.ccGetQuietMode(), 0);
  EXPECT_EQ(out.ccGetQueryADRest(), 0);
  out.ccSetQuietMode(1);
  out.ccSetQueryADRest(1);
  EXPECT_EQ(out.ccGetQuietMode(), 1);
  EXPECT_EQ(out.ccGetQueryADRest(), 1);
}

// A front end reads the erase flag the loop recorded.
class EraseReader : public DccStatusOutput {
 public:
  // The flag is protected and the base class offers no getter, so only a derived class can see it.
  int eraseFlag() const { return eraseProgress; }
};

TEST(PlainStatusOutput, EraseProgressOnlyRecordsTheFlag) {
  EraseReader out;
  EXPECT_EQ(out.eraseFlag(), 0);
  out.ccEraseProgressInd(1);
  EXPECT_EQ(out.eraseFlag(), 1);
  // Going back to 0 shows that the flag follows the last call, unlike abortSeen, which stays set.
  out.ccEraseProgressInd(0);
  EXPECT_EQ(out.eraseFlag(), 0);
}

class StatusOutputTrace : public trace_test::TraceCase {};

TEST_F(StatusOutputTrace, HandlersTraceTheirNameUnderEnterAndDebug) {
  traceToConsole();
  struct Case {
    int enter, debug;
    const char* text;
  };
  // The text appears only when both switches are on; either one alone gives nothing. The two lines
  // also show the order of the calls and that the invalid id 49 adds no line.
  const Case cases[] = {
      {1, 1, "Entering --> DccBStatusOutput::ccMsgStatus\nEntering --> DccBStatusOutput::ccMsgStart\n"},
      {1, 0, ""},
      {0, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.enter << c.debug);
    // The captured text is shared between the cases, so without this the first case's lines would
    // still be there when the next expects none.
    trace_test::consoleText().clear();
    TR_ENTER = c.enter;
    TR_DEBUG = c.debug;
    // The base class is needed here, because the recording overrides never call the handlers that
    // trace.
    DccBStatusOutput out;
    DccTaskletMsg lanFree(nullptr, kMsgLanFreeStats);
    DccTaskletMsg startRs(nullptr, kMsgStartRs);
    DccTaskletMsg invalid(nullptr, 49);
    out.ccStatusOutput(nullptr, &lanFree);
    out.ccStatusOutput(nullptr, &startRs);
    out.ccStatusOutput(nullptr, &invalid);
    EXPECT_EQ(trace_test::consoleText(), c.text);
  }
  // The switches are global and outlive this test, so they are turned off again to keep later
  // tests from tracing.
  TR_ENTER = 0;
  TR_DEBUG = 0;
}

}  // namespace
