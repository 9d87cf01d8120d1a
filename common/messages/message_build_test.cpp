// The pieces of message building that need no catalogue: the compiled-body
// reader, the insert-free form, wide fields, event items and the buffers.
#include "common/messages/message_build.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A compiled body as the builders see it (pseudo-NULs already NULs); the
// string's own terminator is the entry's NUL.
std::string compiled(const std::string& afterMarker) { return std::string(1, '\0') + afterMarker; }

// Order list 1, 0: the caller passes the number first, then the string.
const std::string kTwoInserts =
    compiled(std::string("\0\0\0\0\x02\x01\0", 7) + std::string("\0\0%s\0", 5) +
             std::string("\0\x01%d\0", 5) + std::string("File \0 has \0 bytes.", 19));

TEST(CompiledBody, ReadsCountOrderDescriptorsAndSegments) {
  messages::CompiledBody cb;
  ASSERT_TRUE(messages::parseCompiledBody(kTwoInserts.data(), kTwoInserts.size(), &cb));
  // order[i] names the descriptor that the caller's argument i fills: argument 0 goes to
  // descriptor 1, the %d.
  EXPECT_EQ(cb.count, 2);
  EXPECT_EQ(cb.order[0], 1);
  EXPECT_EQ(cb.order[1], 0);
  // A descriptor is a star count byte, a type byte and a NUL-terminated conversion. Type 0 goes
  // with %s here and type 1 with %d.
  EXPECT_STREQ(cb.desc[0].spec, "%s");
  EXPECT_EQ(cb.desc[0].type, 0);
  EXPECT_STREQ(cb.desc[1].spec, "%d");
  EXPECT_EQ(cb.desc[1].type, 1);
  // Two inserts need three segments, one before, one between and one after them.
  EXPECT_STREQ(cb.segments[0], "File ");
  EXPECT_STREQ(cb.segments[1], " has ");
  EXPECT_STREQ(cb.segments[2], " bytes.");
}

// With a count of 0 there is neither an order list nor a descriptor, so the text starts right
// after the count byte.
TEST(CompiledBody, NoInsertsIsOneSegment) {
  std::string body = compiled(std::string("\0\0\0\0\0", 5) + "plain text");
  messages::CompiledBody cb;
  ASSERT_TRUE(messages::parseCompiledBody(body.data(), body.size(), &cb));
  EXPECT_EQ(cb.count, 0);
  EXPECT_STREQ(cb.segments[0], "plain text");
}

// Each of these would make a builder read past the entry or take an argument
// of the wrong type: they count as corrupted entries.
TEST(CompiledBody, MalformedBodiesAreRefused) {
  // Builds a body with one insert: count 1 and the order list 0, followed by the given descriptor
  // and segments. Each case can then be wrong in a single place.
  auto one = [](const std::string& desc, const std::string& segments) {
    return compiled(std::string("\0\0\0\0\x01\0", 6) + desc + segments);
  };
  // The explicit length keeps the inner NUL. Without it the string would end after "a" and the
  // insert would lack its second segment.
  const std::string segs("a\0b", 3);
  // The count byte 0x0b is 11, one more than a body may have.
  std::string eleven = compiled(std::string("\0\0\0\0\x0b", 5) + std::string(11, '\0'));
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"more than ten inserts", eleven},
      {"type above 3", one(std::string("\0\x04%d\0", 5), segs)},
      {"star count above 2", one(std::string("\x03\x01%***d\0", 8), segs)},
      {"string conversion for an integer", one(std::string("\0\x01%s\0", 5), segs)},
      {"integer conversion for a pointer", one(std::string("\0\0%d\0", 5), segs)},
      {"long integer for a 32-bit value", one(std::string("\0\x01%ld\0", 6), segs)},
      {"stars not counted", one(std::string("\0\x01%*d\0", 6), segs)},
      {"two conversions in one", one(std::string("\0\x01%d%d\0", 7), segs)},
      {"a %n conversion", one(std::string("\0\x01%n\0", 5), segs)},
      {"order entry out of range", compiled(std::string("\0\0\0\0\x01\x01\0\x01%d\0", 11) + segs)},
      {"descriptor filled twice",
       compiled(std::string("\0\0\0\0\x02\0\0\0\x01%d\0\0\x01%d\0", 17) + "a" +
                std::string(1, '\0') + "b" + std::string(1, '\0') + "c")},
      {"segment missing", one(std::string("\0\x01%d\0", 5), "only one")},
      {"cut in the header", compiled(std::string("\0\0", 2))},
      {"cut in the order list", compiled(std::string("\0\0\0\0\x03\0", 6))},
  };
  // Both functions must agree, because ReadMsg admits an entry by bodyIsValid alone.
  for (const auto& c : cases) {
    messages::CompiledBody cb;
    EXPECT_FALSE(messages::parseCompiledBody(c.body.data(), c.body.size(), &cb)) << c.what;
    EXPECT_FALSE(messages::bodyIsValid(c.body.data(), c.body.size())) << c.what;
  }
}

// Lengths exclude the terminator: the marker and nine characters make 10. An empty body is valid
// too, as an entry may consist of its identifier only.
TEST(CompiledBody, PlainAndOtherBodiesAreValid) {
  EXPECT_TRUE(messages::bodyIsValid("\001%s and %d", 10));
  EXPECT_TRUE(messages::bodyIsValid("?no form", 8));
  EXPECT_TRUE(messages::bodyIsValid("", 0));
}

// A conversion is replaced as a whole, flags and width included, so %-10s gives a single star. The
// marker byte is not copied.
TEST(InsertFreeForm, PlainConversionsBecomeStarsAndDoubledPercentStays) {
  const char body[] = "\001Copy %s to %-10s: %d%% done";
  char out[sizeof body] = "untouched";
  nlAPIOrderInsert(out, body, sizeof body - 1);
  EXPECT_STREQ(out, "Copy * to *: *%% done");
}

TEST(InsertFreeForm, CompiledInsertsBecomeStarsBetweenSegments) {
  // Filled with x so that a result without its terminator would fail the comparison.
  std::vector<char> out(kTwoInserts.size() + 1, 'x');
  nlAPIOrderInsert(out.data(), kTwoInserts.data(), kTwoInserts.size());
  EXPECT_STREQ(out.data(), "File * has * bytes.");
}

TEST(InsertFreeForm, OtherBodiesLeaveTheOutputAlone) {
  char out[16] = "untouched";
  nlAPIOrderInsert(out, "?body", 5);
  EXPECT_STREQ(out, "untouched");
  // A marker with no text after it leaves the buffer as it was; it does not even become an empty
  // string.
  nlAPIOrderInsert(out, "\001", 1);
  EXPECT_STREQ(out, "untouched");
}

// The text ends before a conversion letter turns up, so the unfinished piece is copied as it
// stands and gets no star.
TEST(InsertFreeForm, ConversionWithoutLetterEndsTheScan) {
  const char body[] = "\001Rate %5.2";
  char out[sizeof body];
  nlAPIOrderInsert(out, body, sizeof body - 1);
  EXPECT_STREQ(out, "Rate %5.2");
}

TEST(ParseFmt, AlignsCutsAndBoundsTheField) {
  struct Case {
    const char* spec;
    int width;
    int precision;
    const wchar_t* value;
    const wchar_t* expected;
  };
  // A width pads but does not cut, so "abc" stays whole at width 1, while precision 2 cuts "abcd"
  // to "ab". %lc takes the first character of the value, and a null value prints as "(null)".
  const Case cases[] = {
      {"%-6ls", 6, 0, L"ab", L"ab    "}, {"%6ls", 6, 0, L"ab", L"    ab"},
      {"%1ls", 1, 0, L"abc", L"abc"},    {"%.2ls", 0, 2, L"abcd", L"ab"},
      {"%3lc", 3, 0, L"xyz", L"  x"},    {"%ls", 0, 0, nullptr, L"(null)"},
  };
  for (const Case& c : cases) {
    wchar_t out[32];
    ParseFmt(c.spec, out, 32, c.width, c.precision, c.value);
    EXPECT_EQ(std::wstring(out), std::wstring(c.expected)) << c.spec;
  }
  // Width 100 is held to the eight places of the buffer: seven blanks and the terminator. The
  // value is right-aligned and would come after the padding, so nothing of it appears.
  wchar_t small[8];
  ParseFmt("%ls", small, 8, 100, 0, L"value");
  EXPECT_EQ(std::wstring(small), std::wstring(7, L' '));
}

// Runs nlInsertItem on a buffer of the given room and returns the bytes the cursor passed. The
// 0x55 filling would show up where bytes were counted but not written.
Bytes item(int type, int wide, const void* value, size_t room = 64) {
  std::vector<char> buf(room, '\x55');
  char* cursor = buf.data();
  nlInsertItem(&cursor, buf.data() + buf.size(), type, wide, value);
  return Bytes(buf.begin(), buf.begin() + (cursor - buf.data()));
}

// Item layout: length (value + 4) and type, both 16-bit big-endian, then the
// value.
TEST(EventItems, GoldenBytesOfEveryType) {
  // 70000 is 0x11170. Type 2 stores the low half 0x1170 in two bytes, and type 3 stores the same
  // half in four, with the upper two zero.
  uint32_t number = 70000;
  unsigned char ch = 'x';
  wchar_t wch = L'y';
  EXPECT_EQ(item(2, 0, &number), (Bytes{0x00, 0x06, 0x00, 0x02, 0x11, 0x70}));
  EXPECT_EQ(item(3, 0, &number), (Bytes{0x00, 0x08, 0x00, 0x03, 0x00, 0x00, 0x11, 0x70}));
  EXPECT_EQ(item(5, 0, "ab"), (Bytes{0x00, 0x06, 0x00, 0x05, 'a', 'b'}));
  // Wide text and wide characters give the same bytes as narrow ones, one for each character here.
  EXPECT_EQ(item(5, 1, L"ab"), (Bytes{0x00, 0x06, 0x00, 0x05, 'a', 'b'}));
  EXPECT_EQ(item(1, 0, &ch), (Bytes{0x00, 0x05, 0x00, 0x01, 'x'}));
  EXPECT_EQ(item(1, 1, &wch), (Bytes{0x00, 0x05, 0x00, 0x01, 'y'}));
  // A type without a value form yields just the header, whose length is then 4.
  EXPECT_EQ(item(9, 0, &number), (Bytes{0x00, 0x04, 0x00, 0x09}));
}

TEST(EventItems, NeverWritePastTheBuffer) {
  uint32_t number = 1;
  // Seven bytes leave three for the text after the four-byte header, and the length field tells
  // the shortened size. A number is not cut: it needs eight bytes, so with seven nothing is
  // written.
  EXPECT_EQ(item(5, 0, "abcdef", 7), (Bytes{0x00, 0x07, 0x00, 0x05, 'a', 'b', 'c'}));
  EXPECT_TRUE(item(3, 0, &number, 7).empty());
  EXPECT_TRUE(item(5, 0, "abc", 3).empty());
}

TEST(Buffers, GrowInWholeStepsAndKeepTheText) {
  nlsCharBuffer narrow(nlsBuffer::INIT_SIZE_KB);
  std::string line(1000, 'n');
  // Length 0 means the whole string. Ten lines of 1000 characters give the 10000 checked below.
  for (int i = 0; i < 10; ++i) narrow.addToBuffer(line.c_str(), 0);
  EXPECT_EQ(narrow.getMsgLen(), 10000u);
  EXPECT_EQ(std::string(narrow.getBuffer()), std::string(10000, 'n'));
  // The return value is the new total: 10000 and the two characters that were let through.
  EXPECT_EQ(narrow.addToBuffer("abc", 2), 10002u);  // at most length characters

  nlsWcharBuffer wide(nlsBuffer::INIT_SIZE_KB);
  // The wide buffer accepts narrow text as well and widens it. Its length counts bytes, so four
  // characters are 16 where wchar_t has four bytes.
  wide.addToBuffer("ab", 0);
  wide.addToBuffer(L"cd", 0);
  EXPECT_EQ(wide.getMsgLen(), 4 * sizeof(wchar_t));  // bytes
  EXPECT_EQ(std::wstring(wide.getWBuffer()), L"abcd");
  EXPECT_EQ(wide.isChar(), 0);
  EXPECT_EQ(narrow.isChar(), 1);
}

}  // namespace
