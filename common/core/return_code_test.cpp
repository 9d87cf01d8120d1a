#include "common/core/return_code.h"

#include <gtest/gtest.h>

#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/messages/trace_classes.h"

namespace {

// codeForMessage reads severities from the message system: a catalogue with
// one entry per letter (numbers 1 to 5: K, W, E, S, I).
void openSeverityCatalogue() {
  static core_test::TempDir dir;
  static bool written = messages_test::writeCatalog(
      dir.path(), "EN_US",
      {{1, "VLM0001K \\001k"}, {2, "VLM0002W \\001w"}, {3, "VLM0003E \\001e"},
       {4, "VLM0004S \\001s"}, {5, "VLM0005I \\001i"}});
  ASSERT_TRUE(written);
  newNlsGlobalObject(nullptr, 0);
  ASSERT_EQ(getNlsGlobalObjectHandle()->initMsgSys(nullptr, nullptr, 0, 10, dir.path().c_str(), nullptr), 0);
}

class GlobalRCTest : public ::testing::Test {
 protected:
  void SetUp() override {
    openSeverityCatalogue();
    rc = GlobalRC::Instance();
    rc->clearAllRC();
  }
  void TearDown() override {
    destroyNlsGlobalObject();
    rc->clearAllRC();
    TEST_AUDITLOGRC = {0, 0, nullptr};
  }
  GlobalRC* rc = nullptr;
};

TEST_F(GlobalRCTest, MessageNumbersMapToTheirCodes) {
  struct Case {
    int msgNum;
    int code;
  };
  const Case cases[] = {
      {326, 4},   {1086, 4},  {1413, 4},  {5823, 4}, {14005, 4}, {14987, 4},
      {9999, 12}, {2046, 12}, {1000, 0},  {14986, 0}, {0, 0},
      {1, 12},    {2, 8},     {3, 12},    {4, 12},    {5, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(GlobalRC::codeForMessage(c.msgNum), c.code) << c.msgNum;
}

TEST_F(GlobalRCTest, SkippedObjectRaisesToFourAndALaterInformationLeavesIt) {
  EXPECT_EQ(rc->set(1086), 1);
  EXPECT_EQ(rc->get(), 4);
  EXPECT_EQ(rc->set(1000), 0);
  EXPECT_EQ(rc->get(), 4);
  EXPECT_EQ(rc->getMacroMax(), 4);
  EXPECT_EQ(rc->getMax(), 4);
}

TEST_F(GlobalRCTest, InternalErrorGivesTwelveAndNothingLowersIt) {
  EXPECT_EQ(rc->set(9999), 1);
  EXPECT_EQ(rc->set(1086), 0);
  EXPECT_EQ(rc->set(9999), 0);
  EXPECT_EQ(rc->get(), 12);
  EXPECT_EQ(rc->getMacroMax(), 12);
  EXPECT_EQ(rc->getMax(), 12);
}

TEST_F(GlobalRCTest, AuditLogFailureFollowsTheTestFlag) {
  struct Case {
    uint8_t on;
    uint32_t value;
    int code;
  };
  const Case cases[] = {{0, 0, 12}, {1, 0, 8}, {1, 4, 4}, {1, 12, 12}};
  for (const Case& c : cases) {
    TEST_AUDITLOGRC = {c.on, c.value, nullptr};
    rc->clearAllRC();
    EXPECT_EQ(rc->set(2046), c.code > 0 ? 1 : 0) << int(c.on) << ":" << c.value;
    EXPECT_EQ(rc->get(), c.code) << int(c.on) << ":" << c.value;
  }
}

TEST_F(GlobalRCTest, ClearsResetOnlyTheirOwnLevels) {
  rc->set(9999);
  rc->clearRC();
  EXPECT_EQ(rc->get(), 0);
  EXPECT_EQ(rc->getMacroMax(), 12);
  EXPECT_EQ(rc->getMax(), 12);

  // A lower code after clearRC raises rc but leaves the higher maxima alone.
  EXPECT_EQ(rc->set(1086), 1);
  EXPECT_EQ(rc->get(), 4);
  EXPECT_EQ(rc->getMacroMax(), 12);

  EXPECT_EQ(rc->clearMacroRC(), 1);
  EXPECT_EQ(rc->get(), 0);
  EXPECT_EQ(rc->getMacroMax(), 0);
  EXPECT_EQ(rc->getMax(), 12);

  EXPECT_EQ(rc->clearAllRC(), 1);
  EXPECT_EQ(rc->getMax(), 0);
}

TEST_F(GlobalRCTest, MaximaNeverFallBelowTheCurrentCode) {
  rc->set(1086);
  rc->clearMacroRC();
  rc->set(9999);
  EXPECT_EQ(rc->getMacroMax(), 12);
  EXPECT_EQ(rc->getMax(), 12);
}

TEST_F(GlobalRCTest, DestroyingTheInstanceLetsANewOneStartAtZero) {
  rc->set(9999);
  delete rc;
  GlobalRC* fresh = GlobalRC::Instance();
  EXPECT_EQ(fresh->get(), 0);
  EXPECT_EQ(fresh->getMax(), 0);
  rc = fresh;
}

}  // namespace
