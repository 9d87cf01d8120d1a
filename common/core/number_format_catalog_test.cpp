// Sizes with their unit words, which come from the real message catalogue.

#include <gtest/gtest.h>

#include <cstring>

#include "common/core/number_format.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/display_formats.h"

namespace {

// Starts a message system on the test catalogue for each test, because the unit words are looked
// up there.
class SizeUnits : public ::testing::Test {
 protected:
  void SetUp() override {
    messages_test::clearLocaleEnvironment();
    obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
    // Fixes the separators to comma and point, which the expected texts rely on.
    setNumberFmt(1);
  }
  void TearDown() override {
    nlterm();
    destroyNlsGlobalObject();
  }
  nlsObject_t* obj = nullptr;
};

TEST_F(SizeUnits, ByteCountsShowTheirUnitRightAligned) {
  struct Case {
    uint64_t bytes;
    const char* shown;
  } cases[] = {
      {1023, "1,023 Bytes"},   {1024, "1.00 KB"},       {1536, "1.50 KB"},
      {1ULL << 20, "1.00 MB"}, {1ULL << 30, "1.00 GB"}, {5ULL << 40, "5.00 TB"},
      {1ULL << 50, "1.00 PB"}, {0, "0 Bytes"},
  };
  for (const Case& c : cases) {
    char field[20];
    char* p = numFormatUint64ToMegKB(c.bytes, field, sizeof field);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, c.shown) << c.bytes;
    EXPECT_EQ(strlen(field), sizeof field - 1) << c.bytes;  // blanks in front
  }
  wchar_t wide[20];
  wchar_t* w = numFormatUint64ToMegKB(1536, wide, 20);
  EXPECT_STREQ(w, L"1.50 KB");
  // Of the 19 characters in front of the NUL the text takes 7, which leaves 12 blanks.
  EXPECT_EQ(w - wide, 12);
  // A field too small for the text keeps what fits.
  char small[6];
  // "Bytes" alone uses up the planned width, so the number gets no padding and the line "1,023
  // Bytes" is cut to 5 characters.
  EXPECT_STREQ(numFormatUint64ToMegKB(1023, small, sizeof small), "1,023");
}

}  // namespace
