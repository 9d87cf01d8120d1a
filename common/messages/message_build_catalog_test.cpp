// Messages built from fixture catalogue entries: the compiled form with its
// order list, plain formats, bodies of neither form, the wide builders and
// the event items of a message's inserts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/core/tracked_memory.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/log_files.h"
#include "common/messages/message_build.h"
#include "common/messages/message_output.h"

namespace {

using messages_test::captured;
using messages_test::countCaptured;
using Bytes = std::vector<unsigned char>;

// Compiled bodies in catalogue form: 0x10 stands for every NUL. Header:
// marker, flag byte and three unused bytes, then n = 2, order list 1, 0;
// descriptor 0 a string, descriptor 1 an integer; three segments.
const char kCompiled[] =
    "\\020\\020\\020\\020\\020\\002\\001\\020"
    "\\020\\020%s\\020"
    "\\020\\001%d\\020"
    "File \\020 has \\020 bytes.";

// Each test works on a fresh global message object and a catalogue written to its own temporary
// directory. The object is set up through initMsgSys rather than nlinit, so its initialised flag
// is still 0 when a test begins.
class BuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    messages_test::clearLocaleEnvironment();
    captured().clear();
    obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_TRUE(messages_test::writeCatalog(
        dir.path(), "EN_US",
        {
            {1, std::string("VLM0001I ") + kCompiled},
            {2, "VLM0002I \\001Count: %d"},
            {3, "VLM0003E ?neither form"},
            {4, "VLM0004Z ?neither form"},
            {5, std::string("VLM0005Z ") + kCompiled},
            {6, "VLM0006E \\001Failed"},
            {7, "VLM0007W \\001Moved %u files"},
            {8, "VLM0008W \\001%s %c %f %d %p %lu"},
            {9, "VLM0009W \\020\\020\\020\\020\\020\\013"},  // 11 inserts
            {10, "VLM0010W \\020\\020\\020\\020\\020\\001\\020\\020\\004%d\\020a\\020b"},  // type 4
            {11,
             "VLM0011W \\020\\020\\020\\020\\020\\001\\020\\003\\020%d\\020a\\020b"},  // 3 stars
            // Order list 0, 1: a double, then a wide string.
            {12,
             "VLM0012W \\020\\020\\020\\020\\020\\002\\020\\001"
             "\\020\\003%f\\020\\020\\020%ls\\020<\\020|\\020>"},
            // One insert with a star width.
            {13, "VLM0013W \\020\\020\\020\\020\\020\\001\\020\\001\\001%*d\\020[\\020]"},
        }));
    // With a null language initMsgSys opens the English catalogue alone and uses the same handle
    // for local lookups, so one written file answers them all.
    ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, dir.path().c_str(), nullptr), 0);
  }
  void TearDown() override {
    // This order matters: nlterm does nothing once the object is destroyed. The cached messages
    // and stored names are freed by the second call.
    nlterm();
    destroyNlsGlobalObject();
  }

  template <typename... Args>
  std::string message(int msgNum, Args... args) {
    char* text = nullptr;
    nlMessage(text, msgNum, args...);
    std::string result = text != nullptr ? text : "<none>";
    if (text != nullptr) vltFree(text, __FILE__, __LINE__);
    return result;
  }

  // Returns the bytes the cursor moved over, so an empty result means that no item was written.
  template <typename... Args>
  Bytes event(int msgNum, eventLog_t* record, int* result, Args... args) {
    std::vector<char> buf(256, '\0');
    char* cursor = buf.data();
    record->msgNum = static_cast<uint16_t>(msgNum);
    *result = callEvent(record, &cursor, buf.data() + buf.size(), args...);
    return Bytes(buf.begin(), buf.begin() + (cursor - buf.data()));
  }
  // nlEventMessage takes a va_list, so this variadic member makes one from the test's arguments.
  // The last named parameter must be the one given to va_start.
  int callEvent(eventLog_t* record, char** cursor, char* end, ...) {
    va_list args;
    va_start(args, end);
    int r = obj->nlEventMessage(record, cursor, end, args);
    va_end(args);
    return r;
  }

  core_test::TempDir dir;
  // Borrowed: newNlsGlobalObject hands out the address of a static object, which is released
  // through destroyNlsGlobalObject and not with delete.
  nlsObject_t* obj = nullptr;
};

TEST_F(BuildTest, CompiledBodyPlacesInsertsByItsOrderList) {
  // The caller passes the number first, then the string.
  EXPECT_EQ(message(1, 42, "a.txt"), "VLM0001I File a.txt has 42 bytes.");
  // Entry 5 has the same body as entry 1, but for severity Z ReadMsg drops the identifier, the
  // letter and the blank.
  EXPECT_EQ(message(5, 7, "b"), "File b has 7 bytes.");
  wchar_t* wide = nullptr;
  nlMessage(wide, 1, 42, "a.txt");
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::wstring(wide), L"VLM0001I File a.txt has 42 bytes.");
  vltFree(wide, __FILE__, __LINE__);
}

TEST_F(BuildTest, PlainBodyIsAPrintfFormat) {
  EXPECT_EQ(message(2, 12), "VLM0002I Count: 12");
  EXPECT_EQ(message(6), "VLM0006E Failed");  // an E entry keeps "VLMnnnnE "
}

// The identifier of entry 3 survives because its severity is E. Entry 4 is a Z entry, so its
// identifier is stripped and nothing is left to return.
TEST_F(BuildTest, BodyOfNeitherFormAddsNoText) {
  EXPECT_EQ(message(3), "VLM0003E ");
  EXPECT_EQ(message(4), "<none>");
}

TEST_F(BuildTest, MalformedCompiledEntriesAreCorrupted) {
  // One report is expected because the local and English handles are equal here: GetMsg does not
  // try the entry a second time in English.
  for (int n : {9, 10, 11}) {
    captured().clear();
    EXPECT_EQ(message(n, 1, 2, 3), "<none>") << n;
    EXPECT_EQ(countCaptured("Message No " + std::to_string(n) + " is corrupted."), 1) << n;
  }
}

// %*d uses up two arguments, 5 as the width and 42 as the value. In entry 12 the double must be
// fetched as a double, or the wide string after it would be read from the wrong place.
TEST_F(BuildTest, StarArgumentsAndDoublesKeepTheArgumentsInStep) {
  EXPECT_EQ(message(13, 5, 42), "VLM0013W [   42]");
  EXPECT_EQ(message(12, 1.5, L"w"), "VLM0012W <1.500000|w>");
}

TEST_F(BuildTest, ProducesTextOfAnyLength) {
  std::string big(20000, 'z');
  ASSERT_TRUE(
      messages_test::writeCatalog(dir.path(), "EN_US", {{1, "VLM0001I \\001[%s]"}}, "big.cat"));
  // Type 10 makes initMsgSys take the first argument as the local catalogue's file name instead of
  // a language. The catalogues opened in SetUp are closed and replaced.
  EXPECT_EQ(nlinit("big.cat", 10, dir.path().c_str(), 10, 1, 1, 1, nullptr, nullptr), 0);
  EXPECT_EQ(message(1, big.c_str()), "VLM0001I [" + big + "]");
}

// Item layout: length (value + 4) and type, both 16-bit big-endian.
TEST_F(BuildTest, EventItemOfAnUnsignedHoldsItsLowSixteenBits) {
  eventLog_t record{};
  int result = 0;
  // 70000 is 0x11170, so the two value bytes are 0x11 and 0x70.
  Bytes items = event(7, &record, &result, 70000u);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(items, (Bytes{0x00, 0x06, 0x00, 0x02, 0x11, 0x70}));
  EXPECT_EQ(record.insertCount, 1);
  // The record has its own scale: W is 5 as an index into sevCode, but 3 here.
  EXPECT_EQ(record.severity, 3);  // W
}

TEST_F(BuildTest, EventItemsTakeEveryConversionsArgument) {
  eventLog_t record{};
  int result = 0;
  // %f produces no item, yet its argument must still be consumed, or the 300 after it would be
  // misread. 65537 is 0x10001, which leaves 0x0001 in sixteen bits.
  Bytes items = event(8, &record, &result, "str", 'c', 2.5, 300, "ptr", 65537ul);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(items, (Bytes{0x00, 0x07, 0x00, 0x05, 's',  't',  'r',         // %s
                          0x00, 0x05, 0x00, 0x01, 'c',                     // %c
                          0x00, 0x08, 0x00, 0x03, 0x00, 0x00, 0x01, 0x2C,  // %d, after %f
                          0x00, 0x07, 0x00, 0x05, 'p',  't',  'r',         // %p
                          0x00, 0x06, 0x00, 0x02, 0x00, 0x01}));           // %lu
  // Six inserts are counted although five items were written, since %f counts too.
  EXPECT_EQ(record.insertCount, 6);
}

TEST_F(BuildTest, EventItemsOfACompiledBody) {
  eventLog_t record{};
  int result = 0;
  // Items follow the order of the caller's arguments, the number first, and not the order in which
  // the inserts appear in the text.
  Bytes items = event(1, &record, &result, 42, "a.txt");
  EXPECT_EQ(items, (Bytes{0x00, 0x08, 0x00, 0x03, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x09, 0x00, 0x05,
                          'a', '.', 't', 'x', 't'}));
  EXPECT_EQ(record.insertCount, 2);
  EXPECT_EQ(record.severity, 2);  // I
}

TEST_F(BuildTest, EventWithoutEntryMarksTheBuffer) {
  eventLog_t record{};
  std::vector<char> buf(16, 'x');
  char* cursor = buf.data();
  // The catalogue has no entry 77: the call returns 0 and leaves the cursor in place, but still
  // writes the mark with its terminator.
  record.msgNum = 77;
  EXPECT_EQ(callEvent(&record, &cursor, buf.data() + buf.size()), 0);
  EXPECT_EQ(cursor, buf.data());
  EXPECT_STREQ(buf.data(), "?????");
}

}  // namespace
