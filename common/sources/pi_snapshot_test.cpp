// The snapshot life cycle against the scripted snapshot plug-in: retries of
// a busy plug-in, one active snapshot per volume, the all-records steps and
// the messages their failures show.
#include "common/sources/pi_snapshot.h"

#include <gtest/gtest.h>

#include "common/sources/snapshot_test_support.h"

namespace {

using snapshot_test::Report;
using snapshot_test::SnapshotFixture;

class SnapshotLifeCycle : public SnapshotFixture {};

TEST_F(SnapshotLifeCycle, ABusyPluginIsAskedAgainThreeTimesThenTheVolumeFails) {
  TEST_SETVSSDELAY.value = 0;
  uint32_t handle = initVolume("/vol/a");
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(stateOf(handle), kSnapStateInit);
  script->busy[kSnapSlotInitialize].store(4);
  const int before = calls(kSnapSlotInitialize);
  uint32_t set = 0;
  EXPECT_EQ(snap->initializeSnapshotSet(0, &set), 653);
  EXPECT_EQ(calls(kSnapSlotInitialize) - before, 4);
  std::vector<Report> waits;
  for (const Report& r : taken())
    if (r.code == 83 && r.subCode == 33) waits.push_back(r);
  ASSERT_EQ(waits.size(), 3u);
  for (const Report& r : waits) EXPECT_EQ(r.value, 0);  // the delay, shortened for the test
  snapControl* rec = snap->findSnapControl(0);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->state.load(), kSnapStateNone);
  EXPECT_EQ(rec->lastRc.load(), 653);
  EXPECT_EQ(rec->initInSet, 0);
  EXPECT_EQ(snap->getSetState(), kSnapStateInit);
  // Initialised as a set: a second call does nothing.
  EXPECT_EQ(snap->initializeSnapshotSet(0, &set), 0);
  EXPECT_EQ(calls(kSnapSlotInitialize) - before, 4);
}

TEST_F(SnapshotLifeCycle, ASetShowsWhichProviderTakesEachSnapshot) {
  ASSERT_NE(initVolume("/vol/a"), 0u);
  uint32_t set = 0;
  EXPECT_EQ(snap->initializeSnapshotSet(0, &set), 0);
  std::vector<std::string> texts;
  for (const Report& r : taken())
    if (r.code == 83 && r.subCode == 11) texts.push_back(r.text);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rfind("VLM17160I", 0), 0u) << texts[0];
  EXPECT_NE(texts[0].find("/vol/a"), std::string::npos) << texts[0];
  EXPECT_NE(texts[0].find("Unknown"), std::string::npos) << texts[0];
  snapControl* rec = snap->findSnapControl(kSnapScriptFirstHandle + 1);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->initInSet, 1);
  EXPECT_EQ(rec->state.load(), kSnapStateInit);
}

TEST_F(SnapshotLifeCycle, OneActiveSnapshotPerVolumeAndATerminatedOneIsReplaced) {
  uint32_t first = initVolume("/vol/a");
  ASSERT_NE(first, 0u);
  EXPECT_EQ(snap->getSnapshotType(), 5u);
  int rc = 0;
  EXPECT_EQ(initVolume("/vol/a", nullptr, &rc), 0u);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(stateOf(first), kSnapStateInit);
  EXPECT_NE(snap->getListItem(0), nullptr);
  EXPECT_EQ(snap->getListItem(1), nullptr);

  EXPECT_EQ(snap->terminateSnapshot(first), 0);
  EXPECT_EQ(stateOf(first), kSnapStateTerminated);
  uint32_t second = initVolume("/vol/a");
  ASSERT_NE(second, 0u);
  EXPECT_NE(second, first);
  EXPECT_EQ(snap->findSnapControl(first), nullptr);
  EXPECT_EQ(stateOf(second), kSnapStateInit);
  EXPECT_EQ(snap->getListItem(1), nullptr);

  // A failed initialisation leaves no record behind.
  script->result[kSnapSlotInitialize].store(13);
  EXPECT_EQ(initVolume("/vol/b", nullptr, &rc), 0u);
  EXPECT_EQ(rc, 661);
  EXPECT_EQ(snap->getListItem(1), nullptr);
}

TEST_F(SnapshotLifeCycle, PreStartOfAllAfterTheSetReachedStateTwoCallsNothing) {
  uint32_t a = initVolume("/vol/a");
  uint32_t b = initVolume("/vol/b");
  ASSERT_NE(b, 0u);
  EXPECT_EQ(snap->preStartSnapshot(0, data()), 0);
  EXPECT_EQ(stateOf(a), kSnapStatePreStarted);
  EXPECT_EQ(stateOf(b), kSnapStatePreStarted);
  EXPECT_EQ(snap->getSetState(), kSnapStatePreStarted);
  EXPECT_EQ(calls(kSnapSlotPreStart), 2);
  EXPECT_EQ(snap->preStartSnapshot(0, data()), 0);
  EXPECT_EQ(snap->preStartSnapshot(a, data()), 0);
  EXPECT_EQ(calls(kSnapSlotPreStart), 2);
}

TEST_F(SnapshotLifeCycle, PreStartOfOneNeedsARecordInStateOne) {
  uint32_t a = initVolume("/vol/a");
  EXPECT_EQ(snap->preStartSnapshot(a + 50, data()), 115);
  EXPECT_EQ(snap->preStartSnapshot(a, data()), 0);
  EXPECT_EQ(stateOf(a), kSnapStatePreStarted);
  EXPECT_EQ(snap->preStartSnapshot(a, data()), 115);
  EXPECT_EQ(calls(kSnapSlotPreStart), 1);
}

TEST_F(SnapshotLifeCycle, StartStartsEveryRecordInStateOneOrTwoWhateverTheHandle) {
  uint32_t a = initVolume("/vol/a");
  uint32_t b = initVolume("/vol/b");
  uint32_t c = initVolume("/vol/c");
  ASSERT_NE(c, 0u);
  EXPECT_EQ(snap->preStartSnapshot(b, data()), 0);
  EXPECT_EQ(snap->cancelSnapshot(c), 0);
  strcpy(script->snapVolName, "/snap/0");
  EXPECT_EQ(snap->startSnapshot(9999, data()), 0);
  EXPECT_EQ(handlesCalled(kSnapSlotStart), (std::vector<uint32_t>{a, b}));
  EXPECT_EQ(stateOf(a), kSnapStateStarted);
  EXPECT_EQ(stateOf(b), kSnapStateStarted);
  EXPECT_EQ(stateOf(c), kSnapStateEnded);
  EXPECT_STREQ(snap->findSnapControl(a)->snapVolName, "/snap/0");
  EXPECT_EQ(snap->getSetState(), kSnapStateStarted);
  EXPECT_EQ(snap->cbThreadChangeNumReturn(0), 2);
  EXPECT_EQ(snap->startSnapshot(a, data()), 0);
  EXPECT_EQ(calls(kSnapSlotStart), 2);
  EXPECT_EQ(snap->shutdownSnapshot(0, 1, 0), 0);
  EXPECT_EQ(snap->cbThreadChangeNumReturn(0), 0);
}

TEST_F(SnapshotLifeCycle, ActionsTwoAndFiveAreRefusedWithoutCallingThePlugin) {
  uint32_t a = initVolume("/vol/a");
  uint32_t in[17] = {0};
  uint32_t out[8] = {0};
  EXPECT_EQ(snap->snapshotAction(a, 2, in, out), 115);
  EXPECT_EQ(snap->snapshotAction(a, 5, in, out), 115);
  EXPECT_EQ(snap->snapshotAction(a + 7, 1, in, out), 115);
  EXPECT_EQ(calls(kSnapSlotAction), 0);
  EXPECT_EQ(snap->snapshotAction(a, 1, in, out), 0);
  EXPECT_EQ(calls(kSnapSlotAction), 1);
  EXPECT_EQ(out[0], 0xA0u);  // the first word as one byte
  EXPECT_EQ(out[7], 0x1A7u);
  EXPECT_EQ(stateOf(a), kSnapStateStarted);
  EXPECT_EQ(snap->snapshotAction(a, 3, in, out), 0);
  EXPECT_EQ(stateOf(a), kSnapStateInit);
  script->result[kSnapSlotAction].store(36);
  EXPECT_EQ(snap->snapshotAction(a, 4, in, out), 681);
}

// How each failure of a step is shown and logged.
struct StepFailure {
  const char* name;
  int slot;
  int raw;
  int rc;
  const char* shown;   // the message shown through sub-code 11, or null
  const char* logged;  // the message written to the error log
  const char* names;   // what the logged text names
};

void PrintTo(const StepFailure& c, std::ostream* os) { *os << c.name; }

class SnapshotStepFailure : public SnapshotFixture,
                            public ::testing::WithParamInterface<StepFailure> {};

TEST_P(SnapshotStepFailure, CommandFailuresShowTheirOwnMessagesOthersThePluginsText) {
  const StepFailure& c = GetParam();
  strcpy(script->errorText, "the provider said no");
  uint32_t a = initVolume("/vol/a");
  ASSERT_NE(a, 0u);
  script->result[c.slot].store(c.raw);
  int rc = snap->preStartSnapshot(0, data());
  if (rc == 0) rc = snap->startSnapshot(0, data());
  if (rc == 0) rc = snap->postStartSnapshot(0, data());
  EXPECT_EQ(rc, c.rc);
  std::string shown;
  for (const Report& r : taken())
    if (r.code == 83 && r.subCode == 11) shown = r.text;
  if (c.shown == nullptr) {
    EXPECT_EQ(shown, "");
  } else {
    EXPECT_EQ(shown.rfind(c.shown, 0), 0u) << shown;
  }
  std::string text = log();
  EXPECT_NE(text.find(c.logged), std::string::npos) << text;
  if (c.names != nullptr) {
    EXPECT_NE(text.find(c.names), std::string::npos) << text;
  }
  if (c.slot == kSnapSlotPostStart) {
    EXPECT_EQ(stateOf(a), kSnapStatePostStarted);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SnapshotStepFailure,
    ::testing::Values(
        StepFailure{"PreStartCommand", kSnapSlotPreStart, 3, 651, "VLM1373E", "VLM1373E", "/vol/a"},
        StepFailure{"PreStartOther", kSnapSlotPreStart, 7, 659, "VLM5250E", "VLM5250E", "the provider said no"},
        StepFailure{"PostStartCommand", kSnapSlotPostStart, 4, 652, "VLM1374E", "VLM1374E", "/vol/a"},
        StepFailure{"PostStartOther", kSnapSlotPostStart, 8, 660, nullptr, "VLM5250E", "the provider said no"},
        StepFailure{"Start", kSnapSlotStart, 14, 656, nullptr, "VLM5250E", "the provider said no"}),
    [](const ::testing::TestParamInfo<StepFailure>& info) { return std::string(info.param.name); });

TEST_F(SnapshotLifeCycle, StepsOutOfSequenceOrOnAMissingRecordAnswerTheirCodes) {
  EXPECT_EQ(snap->initializeSnapshotSet(0, nullptr), 113);
  EXPECT_EQ(snap->preStartSnapshot(0, data()), 113);
  EXPECT_EQ(snap->startSnapshot(0, data()), 113);
  EXPECT_EQ(snap->postStartSnapshot(0, data()), 113);
  EXPECT_EQ(snap->snapshotAction(1, 1, nullptr, nullptr), 113);
  uint32_t a = initVolume("/vol/a");
  EXPECT_EQ(snap->postStartSnapshot(a, data()), 115);  // not started
  EXPECT_EQ(snap->postStartSnapshot(a + 1, data()), 115);
  EXPECT_EQ(snap->endSnapshot(a, 0), 115);              // state 1
  EXPECT_EQ(snap->cancelSnapshot(a + 1), 115);
  EXPECT_EQ(snap->terminateSnapshot(a + 1), 115);
  EXPECT_EQ(calls(kSnapSlotEnd) + calls(kSnapSlotCancel) + calls(kSnapSlotTerminate), 0);
  kvdSnapshotErrorInfo_t info{};
  strcpy(script->errorText, "why");
  EXPECT_EQ(snap->getSnapshotErrorInfo(a, &info), 0);
  EXPECT_STREQ(info.errorText, "why");
}

}  // namespace
