// Copy on write, the lazy wide form and the program-error checks of the
// buffers under DString, in C.UTF-8 ("ä" is two bytes).
#include "common/core/shared_buffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/core/cstring.h"
#include "common/core/cstring_test_locale.h"
#include "common/core/dstring.h"

namespace {

using SharedBufferTest = CStringTest;

TEST(CalcNewCapacity, SixteenThenDoubling) {
  const struct {
    int n;
    int capacity;
  } cases[] = {{0, 16}, {1, 16}, {16, 16}, {17, 32}, {32, 32}, {33, 64}, {1000, 1024}};
  for (const auto& c : cases) EXPECT_EQ(DBuffer::calcNewCapacity(c.n), c.capacity) << c.n;
}

TEST_F(SharedBufferTest, CopySharesUntilConcatOnTheCopy) {
  DString first("äbc");
  DString copy(first);
  EXPECT_EQ(copy.sharedBuffer(), first.sharedBuffer());
  EXPECT_EQ(first.sharedBuffer()->getRefCount(), 2);

  copy.concat("!");
  EXPECT_NE(copy.sharedBuffer(), first.sharedBuffer());
  EXPECT_STREQ(first.getAsString(), "äbc");
  EXPECT_STREQ(copy.getAsString(), "äbc!");
  EXPECT_EQ(first.sharedBuffer()->getRefCount(), 1);
  EXPECT_EQ(copy.sharedBuffer()->getRefCount(), 1);
}

TEST_F(SharedBufferTest, EveryChangeOfASharedStringLeavesTheOtherAlone) {
  const std::function<void(DString&)> changes[] = {
      [](DString& s) { s = "other"; },
      [](DString& s) { s.setCharAt(0, 'X'); },
      [](DString& s) { s.replace("b", "BB"); },
      [](DString& s) { s.remove("b"); },
      [](DString& s) { s.trim(); },
      [](DString& s) { s.toUpper(); },
      [](DString& s) { s.ensureCapacity(100); },
      [](DString& s) { s.clear(); },
      [](DString& s) {
        DChar narrow(s);
        static_cast<char*>(narrow)[0] = 'Y';
      },
      [](DString& s) {
        DWChar wide(s);
        static_cast<wchar_t*>(wide)[0] = L'Z';
      },
  };
  int i = 0;
  for (const auto& change : changes) {
    DString original(" äbc ");
    DString copy(original);
    change(copy);
    EXPECT_STREQ(original.getAsString(), " äbc ") << "change " << i;
    EXPECT_NE(copy.sharedBuffer(), original.sharedBuffer()) << "change " << i;
    ++i;
  }
}

TEST_F(SharedBufferTest, CopyMadeWhileAWriterLivesGetsItsOwnBuffer) {
  DString s("abc");
  DChar writer(s);
  DString copy(s);
  EXPECT_NE(copy.sharedBuffer(), s.sharedBuffer());
  static_cast<char*>(writer)[0] = 'X';
  EXPECT_STREQ(copy.getAsString(), "abc");
  EXPECT_STREQ(s.getAsString(), "Xbc");
}

TEST_F(SharedBufferTest, WriterOnASharedStringWorksOnAPrivateCopy) {
  DString s("abc");
  DString other(s);
  {
    DChar writer(s);
    static_cast<char*>(writer)[1] = 'B';
  }
  EXPECT_STREQ(s.getAsString(), "aBc");
  EXPECT_STREQ(other.getAsString(), "abc");
}

TEST_F(SharedBufferTest, WideFormFollowsANewNarrowText) {
  // Alone: the buffer is filled in place and only the flag marks the wide form stale.
  DString alone("äb");
  EXPECT_STREQ(static_cast<const wchar_t*>(DWCharConst(alone)), L"äb");
  alone = "neu";
  EXPECT_EQ(alone.sharedBuffer()->getRefCount(), 1);
  EXPECT_STREQ(static_cast<const wchar_t*>(DWCharConst(alone)), L"neu");
  alone.concat("ö");
  EXPECT_STREQ(static_cast<const wchar_t*>(DWCharConst(alone)), L"neuö");

  // Shared with a reader that holds the old wide text.
  DString shared("äb");
  DWCharConst reader(shared);
  EXPECT_STREQ(static_cast<const wchar_t*>(reader), L"äb");
  shared = "xyz";
  EXPECT_STREQ(static_cast<const wchar_t*>(DWCharConst(shared)), L"xyz");
  EXPECT_STREQ(static_cast<const wchar_t*>(reader), L"äb");
}

TEST_F(SharedBufferTest, WideWriterIsConvertedBackIntoNarrow) {
  DString s("abc");
  {
    DWChar writer(s);
    wchar_t* text = writer;
    text[0] = L'ä';
    text[2] = L'é';
  }
  EXPECT_STREQ(s.getAsString(), "äbé");
  EXPECT_EQ(s.length(), 3);
  EXPECT_STREQ(DCharConst(s), "äbé");
}

TEST_F(SharedBufferTest, WideConstructionAndCountsConvertWholeCharacters) {
  // Two wide characters of which the first takes two bytes in narrow form.
  EXPECT_STREQ(DString(L"äbc", 0, 2).getAsString(), "äb");
  EXPECT_STREQ(DString(L"äbc", 1, -1).getAsString(), "bc");
  EXPECT_STREQ(DString(L"äbc", 4, 1).getAsString(), "");
  EXPECT_STREQ(DString(L"äöü").getAsString(), "äöü");
}

TEST_F(SharedBufferTest, AssignmentFromItsOwnTextIsSafe) {
  DString s("abcdef");
  s = s.getAsString() + 2;
  EXPECT_STREQ(s.getAsString(), "cdef");
  s = s;
  EXPECT_STREQ(s.getAsString(), "cdef");
  s.concat(s.getAsString() + 1);
  EXPECT_STREQ(s.getAsString(), "cdefdef");
}

TEST_F(SharedBufferTest, MoveShiftsTheTextBothWays) {
  auto* buffer = new DSharedBuffer("abcdef", -1, -1);
  buffer->lock(DSyncBuffer::kNarrow);
  buffer->move(2, 3, -1);  // "cdef" and its terminator, three bytes on
  EXPECT_STREQ(buffer->getData(), "abcdecdef");
  buffer->move(5, -3, -1);
  EXPECT_STREQ(buffer->getData(), "abcdef");
  buffer->move(2, 40, -1);  // past the capacity: grows, keeping the text
  EXPECT_STREQ(buffer->getData(), "abcdef");
  EXPECT_STREQ(buffer->getData() + 42, "cdef");
  buffer->unlock();
  EXPECT_STREQ(buffer->getConstData(), "abcdef");
  buffer->releaseReference();
}

// Every sequence that the fast UTF-8 step takes whole, CharAdv takes whole too;
// everything else is left to CharAdv itself.
TEST_F(SharedBufferTest, WellFormedUtf8StepsLandWhereCharAdvLands) {
  const unsigned char kThirdAndFourth[] = {0x00, 0x41, 0x80, 0x9F, 0xA0, 0xBF, 0xC0};
  int taken = 0;
  for (int lead = 0x01; lead <= 0xFF; ++lead) {
    for (int second = 0x00; second <= 0xFF; ++second) {
      for (unsigned char third : kThirdAndFourth) {
        for (unsigned char fourth : kThirdAndFourth) {
          const char text[] = {static_cast<char>(lead), static_cast<char>(second),
                               static_cast<char>(third), static_cast<char>(fourth), 'x', '\0'};
          int n = core::utf8CharBytes(text);
          if (n == 0) continue;
          ++taken;
          ASSERT_EQ(CharAdv(text) - text, n) << std::hex << lead << " " << second << " "
                                             << int{third} << " " << int{fourth};
        }
      }
    }
  }
  // Taken whole: ASCII with anything after it; C2-DF with a tail; E0 A0-BF,
  // E1-EC, ED 80-9F and EE-EF (960 second bytes) with a tail; F0 90-BF,
  // F1-F3 and F4 80-8F (256 second bytes) with two. Four of the seven third
  // and fourth bytes are tails.
  EXPECT_EQ(taken, 127 * 256 * 49 + 30 * 64 * 49 + 960 * 4 * 7 + 256 * 4 * 4);
}

// ---- Program errors -------------------------------------------------------------

std::string asRegex(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string(".[]()*+?{}|^$\\").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

using SharedBufferDeathTest = CStringTest;

TEST_F(SharedBufferDeathTest, MisuseStopsWithTheConditionAndItsPosition) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* condition;
    std::function<void()> misuse;
  } cases[] = {
      {"isLocked () && current == 0", [] { (new DSharedBuffer(1))->getData(); }},
      {"isLocked () && current == 0", [] { (new DSharedBuffer(1))->lockedCharData(); }},
      {"isLocked () && current == 1",
       [] {
         auto* b = new DSharedBuffer(1);
         b->lock(DSyncBuffer::kNarrow);
         b->lockedWCharData();
       }},
      {"current == type",
       [] {
         DString s("x");
         DChar narrow(s);
         DWChar wide(s);
       }},
      {"minCapacity > 0", [] { DString s(0); }},
      {"refcount == 0", [] { delete new DSharedBuffer(1); }},
      {"refcount == 1",
       [] {
         auto* b = new DSharedBuffer(1);
         b->getReference();
         b->DSyncBuffer::lock(DSyncBuffer::kNarrow);
         b->unlock();
       }},
      {"isLocked ()", [] { (new DSharedBuffer("ab", -1, -1))->move(0, 1, -1); }},
      {"count > 0 && index >= 0 && index + count - 1 <= getByteLen ()",
       [] {
         auto* b = new DSharedBuffer("ab", -1, -1);
         b->lock(DSyncBuffer::kNarrow);
         b->move(1, 1, 3);
       }},
      {"count > 0 && index >= 0 && index + count - 1 <= getByteLen ()",
       [] {
         auto* b = new DSharedBuffer("ab", -1, -1);
         b->lock(DSyncBuffer::kNarrow);
         b->move(-1, 1, 1);
       }},
      {"index + offset >= 0",
       [] {
         auto* b = new DSharedBuffer("ab", -1, -1);
         b->lock(DSyncBuffer::kNarrow);
         b->move(1, -2, -1);
       }},
  };
  for (const auto& c : cases) {
    std::string expected =
        "shared_buffer\\.cpp:[0-9]+: .*Assertion `" + asRegex(c.condition) + "' failed";
    EXPECT_DEATH(c.misuse(), expected) << c.condition;
  }
}

}  // namespace
