// The pattern compiler and matcher: what a pattern matches under the two
// sets, the program words it compiles to, compile errors, buffer limits,
// display, and names far longer than a fixed conversion buffer.
#include "common/options/pattern_match.h"

#include <gtest/gtest.h>

#include <fnmatch.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Holds one compiled pattern with everything a match needs. The words start as a filler value
// rather than zero, because zero is the end code and an untouched word would read as a finished
// program. The return code starts at -1, so a program that was not compiled cannot look like a
// success.
struct Program {
  std::vector<uint32_t> words = std::vector<uint32_t>(2048 / 4, 0xDEADBEEF);
  int length = 0;
  specialchars set{};
  int rc = -1;
};

// The size passed is the byte size of the 512-word vector, so the two numbers must change
// together. The set comes back with the program because mxMatch has to be given the set that the
// pattern was compiled under.
Program compile(const wchar_t* pattern, unsigned char selector = 0) {
  Program p;
  p.rc = mxCompile(pattern, p.words.data(), 2048, &p.length, &p.set, selector);
  return p;
}

// One row of the table below. The selector decides the set at compile time, while caseSensitive is
// handed to the matcher, so one pattern can appear with both values.
struct MatchCase {
  const wchar_t* pattern;
  unsigned char selector;  // 0: set 12, '-': set 24
  const wchar_t* name;
  int caseSensitive;
  int expected;
};

TEST(PatternMatch, TableOfPatternsAndNames) {
  const MatchCase cases[] = {
      // Relative patterns: any directory under set 12, only as written under 24.
      {L"core", 0, L"/core", 1, 1},
      {L"core", 0, L"/u/src/core", 1, 1},
      {L"core", 0, L"/u/core.c", 1, 0},
      {L"core", 0, L"/u/xcore", 1, 0},
      {L"/core", 0, L"/core", 1, 1},
      {L"/core", 0, L"/u/core", 1, 0},
      {L"core", '-', L"core", 1, 1},
      {L"core", '-', L"/core", 1, 0},
      {L"core", '-', L"/u/src/core", 1, 0},
      {L"*.o", 0, L"/src/sub/x.o", 1, 1},
      {L"*.o", 0, L"/src/x.c", 1, 0},
      // Star stays in one component; the directory wildcard crosses them.
      {L"/a/*/c", 0, L"/a/b/c", 1, 1},
      {L"/a/*/c", 0, L"/a/b/x/c", 1, 0},
      {L"/a/.../c", 0, L"/a/c", 1, 1},
      {L"/a/.../c", 0, L"/a/b/c", 1, 1},
      {L"/a/.../c", 0, L"/a/b/x/c", 1, 1},
      {L"/a/.../c", 0, L"/a/bc", 1, 0},
      {L"/a/.../c", 0, L"/ab/c", 1, 0},
      {L"/tmp/*", 0, L"/tmp/x/y", 1, 0},
      {L"/tmp/*", 0, L"/tmp/x", 1, 1},
      {L"/tmp/.../*", 0, L"/tmp/x/y", 1, 1},
      {L"*", 0, L"/any/name/at/all", 1, 1},
      {L"/*", 0, L"/x", 1, 1},
      {L"/*", 0, L"/x/y", 1, 0},
      {L".../x", '-', L"/a/b/x", 1, 1},
      {L".../x", '-', L"/x", 1, 1},
      {L".../x", '-', L"/a/bx", 1, 0},
      // Backtracking: the first candidate of a star is not always the one.
      {L"/a*bc", 0, L"/abxbc", 1, 1},
      {L"/a/*.o", 0, L"/a/x.o.o", 1, 1},
      {L"/*a*b*c", 0, L"/xaxbxxc", 1, 1},
      {L"/*a*b*c", 0, L"/xaxbxxcd", 1, 0},
      {L"/*a*b*c", 0, L"/xa/bc", 1, 0},
      {L"/.../x/*", 0, L"/x/x/x/y", 1, 1},
      {L"/.../d/.../e", 0, L"/a/d/b/d/c/e", 1, 1},
      {L"/a/*?", 0, L"/a/b", 1, 1},
      {L"/a/*?", 0, L"/a/", 1, 0},
      // '?' is one character, never the delimiter, never past the end.
      {L"/a?", 0, L"/ab", 1, 1},
      {L"/a?", 0, L"/a", 1, 0},
      {L"/a?", 0, L"/a/", 1, 0},
      {L"/abc???", 0, L"/abc", 1, 0},
      {L"/abc???", 0, L"/abcdef", 1, 1},
      // Classes.
      {L"/[z-a]", 0, L"/c", 1, 1},
      {L"/[z-a]", 0, L"/a", 1, 1},
      {L"/[z-a]", 0, L"/z", 1, 1},
      {L"/[z-a]", 0, L"/-", 1, 0},
      {L"/[]x]", 0, L"/]", 1, 1},
      {L"/[]x]", 0, L"/x", 1, 1},
      {L"/[]x]", 0, L"/y", 1, 0},
      {L"/[-a]", 0, L"/-", 1, 1},
      {L"/[-a]", 0, L"/a", 1, 1},
      {L"/[-a]", 0, L"/b", 1, 0},
      {L"/x[a/b]", 0, L"/xa", 1, 1},
      {L"/x[a/b]", 0, L"/xb", 1, 1},
      {L"/x[a/b]", 0, L"/x/", 1, 0},
      {L"/[\\]]", 0, L"/]", 1, 1},
      {L"/[a\\-c]", 0, L"/-", 1, 1},
      {L"/[a\\-c]", 0, L"/b", 1, 0},
      {L"/[!-9]", 0, L"/5", 1, 1},
      {L"/a[!-9]b", 0, L"/a/b", 1, 0},
      {L"/*[0-9]", 0, L"/abc7", 1, 1},
      {L"/*[0-9]", 0, L"/ab/7", 1, 0},
      // Outside a class these are literal.
      {L"/a\\b", 0, L"/a\\b", 1, 1},
      {L"/a]-.b", 0, L"/a]-.b", 1, 1},
      {L"/a..b", 0, L"/a..b", 1, 1},
      // Case: the flag says whether the file system is case-sensitive.
      {L"/TMP/*.C", 0, L"/tmp/x.c", 0, 1},
      {L"/TMP/*.C", 0, L"/tmp/x.c", 1, 0},
      {L"/*[A-C]", 0, L"/xb", 0, 1},
      {L"/*[A-C]", 0, L"/xb", 1, 0},
      {L"/x*Y", 0, L"/xaay", 0, 1},
  };
  for (const MatchCase& c : cases) {
    Program p = compile(c.pattern, c.selector);
    // A failed compile leaves the buffer partly written, so the test stops here instead of running
    // the matcher over half a program.
    ASSERT_EQ(p.rc, 0) << testing::PrintToString(std::wstring(c.pattern));
    EXPECT_EQ(mxMatch(p.words.data(), c.name, p.set, c.caseSensitive), c.expected)
        << testing::PrintToString(std::wstring(c.pattern)) << " "
        << testing::PrintToString(std::wstring(c.name)) << " selector " << int(c.selector)
        << " case " << c.caseSensitive;
  }
}

// Where the two languages agree (absolute patterns of letters, '/', '*', '?'
// and simple classes), glibc's fnmatch(FNM_PATHNAME) is an oracle for the
// backtracking: every answer must be the same.
TEST(PatternMatch, AgreesWithFnmatchOnRandomPatterns) {
  // The constant seed makes the sequence repeat from run to run, so a failing pattern and name can
  // be reproduced.
  std::mt19937 rng(107);
  // The star appears twice so that it is drawn two times in seven, which gives many patterns with
  // several stars. The bracket is a placeholder for a whole class, and no dot is offered, so the
  // directory wildcard, which fnmatch does not know, cannot arise.
  const char patternChars[] = "ab/*?*[";
  const char nameChars[] = "aab/b";
  int compared = 0;
  for (int round = 0; round < 20000; ++round) {
    // The leading slash keeps the pattern absolute. Set 12 would let a relative one match in any
    // directory, where fnmatch would compare it only as written.
    std::string pattern = "/";
    for (int n = 1 + int(rng() % 9); n > 0; --n) {
      // The size of the array counts the terminating null, so one is taken off to keep it out of
      // the draw.
      char c = patternChars[rng() % (sizeof patternChars - 1)];
      pattern += c == '[' ? std::string(rng() % 2 ? "[ab]" : "[b]") : std::string(1, c);
    }
    std::string name = "/";
    for (int n = int(rng() % 10); n > 0; --n) name += nameChars[rng() % (sizeof nameChars - 1)];
    std::wstring wpattern(pattern.begin(), pattern.end()), wname(name.begin(), name.end());
    Program p = compile(wpattern.c_str());
    ASSERT_EQ(p.rc, 0) << pattern;
    // fnmatch returns 0 for a match, so the comparison turns its answer into the 1 or 0 that
    // mxMatch gives. FNM_PATHNAME keeps stars, question marks and classes from matching a slash,
    // as the matcher does.
    int expected = fnmatch(pattern.c_str(), name.c_str(), FNM_PATHNAME) == 0;
    ASSERT_EQ(mxMatch(p.words.data(), wname.c_str(), p.set, 1), expected)
        << pattern << " " << name;
    ++compared;
  }
  EXPECT_EQ(compared, 20000);
}

// The API library may ask for case-sensitive matching; set 24 stays
// case-insensitive on such file systems whatever it asks.
TEST(PatternMatch, ApiCaseFlagAffectsOnlySet12) {
  Program s12 = compile(L"/TMP/X");
  Program s24 = compile(L"/TMP/X", '-');
  // The flag is shared by the whole process. Both answers are taken into locals and the flag is
  // put back to 1 before anything is checked, so later tests see the start-up value.
  APIcaseInSensitive = 0;
  int set12Folded = mxMatch(s12.words.data(), L"/tmp/x", s12.set, 0);
  int set24Folded = mxMatch(s24.words.data(), L"/tmp/x", s24.set, 0);
  APIcaseInSensitive = 1;
  EXPECT_EQ(set12Folded, 0);
  EXPECT_EQ(set24Folded, 1);
  // The same program words that refused the name now accept it, which shows that case is settled
  // when matching and not when compiling.
  EXPECT_EQ(mxMatch(s12.words.data(), L"/tmp/x", s12.set, 0), 1);
}

TEST(PatternMatch, SetsByNumber) {
  specialchars s;
  ASSERT_EQ(mxSetSpecialChars(24, &s), 0);
  // Comparing raw memory works because the structure is fourteen words with no padding, as the
  // header's static assertion guarantees. The values must therefore stand in field order.
  const uint32_t set24[14] = {'?', '*', '/', 0, '[', '-', ']', '\\', '.', '\\', '\\', '*', 0, 24};
  EXPECT_EQ(std::memcmp(&s, set24, sizeof set24), 0);
  // The number asked for need not be the number stored: 18 fills in set 12, and the last word says
  // 12.
  ASSERT_EQ(mxSetSpecialChars(18, &s), 0);
  const uint32_t set12[14] = {'?', '*', '/', 0, '[', '-', ']', '\\', '.', '\\', '\\', '*', 1, 12};
  EXPECT_EQ(std::memcmp(&s, set12, sizeof set12), 0);
  ASSERT_EQ(mxSetSpecialChars(22, &s), 0);
  EXPECT_EQ(s.dirDelim, uint32_t('\\'));
  EXPECT_EQ(s.volDelim, uint32_t(':'));
  // 11 stores 21 and keeps field 13; an unknown number touches nothing.
  s.widenRelative = 7;
  ASSERT_EQ(mxSetSpecialChars(11, &s), 0);
  EXPECT_EQ(s.singleWild, uint32_t('%'));
  EXPECT_EQ(s.dirDelim, 0u);
  EXPECT_EQ(s.widenRelative, 7u);
  EXPECT_EQ(s.setNumber, 21u);
  // The copy is taken after the successful call for 11, so the comparison shows that the refused
  // number 13 left all fourteen words as they were.
  specialchars before = s;
  EXPECT_EQ(mxSetSpecialChars(13, &s), 109);
  EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
  EXPECT_EQ(mxSetSpecialChars(12, nullptr), 109);
}

// Program words as the layout gives them, written by hand.
TEST(PatternCompile, ProgramWords) {
  // Builds the header word from two 16-bit halves by copying memory, so the expected value follows
  // the host's byte order as the compiled program does.
  auto header = [](int16_t minLength, int16_t items) {
    uint32_t w;
    int16_t h[2] = {minLength, items};
    std::memcpy(&w, h, 4);
    return w;
  };
  // The reversed range f-c is stored as c, f with mask bit 0x80000000 for member 0. In ab-d the
  // range starts at member 1, so the bit is 0x40000000. The minimum for /a/.../c is 4 although its
  // two runs hold 5 characters, since the wildcard may stand for no directory and /a/c then
  // matches. For core it is 4, the pattern's own characters without the added slash.
  struct Golden {
    const wchar_t* pattern;
    unsigned char selector;
    std::vector<uint32_t> words;
  } goldens[] = {
      {L"/a[f-c]x", 0,
       {header(4, 0), 128, 2, '/', 'a', 64, 2, 0x80000000u, 'c', 'f', 128, 1, 'x', 0}},
      {L"core", 0, {header(4, 1), 128, 1, '/', 4, 128, 5, '/', 'c', 'o', 'r', 'e', 0}},
      {L"/a/.../c", 0, {header(4, 1), 128, 3, '/', 'a', '/', 4, 128, 2, '/', 'c', 0}},
      {L".../c", '-', {header(2, 1), 4, 128, 2, '/', 'c', 0}},
      {L"/*?[ab-d]", 0,
       {header(3, 1), 128, 1, '/', 8, 32, 64, 3, 0x40000000u, 'a', 'b', 'd', 0}},
  };
  for (const Golden& g : goldens) {
    Program p = compile(g.pattern, g.selector);
    ASSERT_EQ(p.rc, 0);
    // The length is asserted first, because the word comparison below takes exactly as many words
    // as the expected program has.
    ASSERT_EQ(p.length, int(g.words.size() * 4)) << testing::PrintToString(std::wstring(g.pattern));
    EXPECT_EQ(std::vector<uint32_t>(p.words.begin(), p.words.begin() + g.words.size()), g.words)
        << testing::PrintToString(std::wstring(g.pattern));
  }
}

TEST(PatternCompile, ErrorsTable) {
  // A directory wildcard that ends the pattern gives 147, like an open class; followed by
  // something other than a delimiter it gives 148, and preceded by something else 149. Two dots
  // are plain characters, so /a/../b compiles. Both .../x rows succeed, since the start of a
  // pattern needs no delimiter before the wildcard.
  struct {
    const wchar_t* pattern;
    unsigned char selector;
    int rc;
  } cases[] = {
      {L"/a[bc", 0, 147},      {L"/a[", 0, 147},        {L"/a[\\", 0, 147},
      {L"/a[b\\", 0, 147},     {L"/a[b-", 0, 147},      {L"/a[b-\\", 0, 147},
      {L"/a/...", 0, 147},     {L"/a/...x", 0, 148},    {L"/a/....", 0, 148},
      {L"/ab.../c", 0, 149},   {L"/a*.../c", 0, 149},   {L"/a?.../c", 0, 149},
      {L"a.../b", '-', 149},   {L".../x", '-', 0},      {L".../x", 0, 0},
      {L"/a/.../", 0, 0},      {L"/a/../b", 0, 0},      {L"x/.../y", '-', 0},
      {L"/[a-z]/.../b", 0, 0}, {L"/x[ab]/.../c", 0, 0}, {L"/a/[ab].../c", 0, 149},
  };
  for (const auto& c : cases) {
    Program p = compile(c.pattern, c.selector);
    EXPECT_EQ(p.rc, c.rc) << testing::PrintToString(std::wstring(c.pattern));
  }
}

TEST(PatternCompile, ExactlyFullBufferFitsAndOneWordMoreIs146) {
  for (const wchar_t* pattern : {L"/abc", L"/[abcdef]", L"core", L"/a/.../*.o"}) {
    Program p = compile(pattern);
    ASSERT_EQ(p.rc, 0);
    // The vector has room for the program and nothing more, so a word written too far would land
    // outside it. The null set in the calls below is allowed and does not change the program.
    std::vector<uint32_t> exact(p.length / 4);
    int length = 0;
    EXPECT_EQ(mxCompile(pattern, exact.data(), p.length, &length, nullptr, 0), 0);
    EXPECT_EQ(length, p.length);
    EXPECT_EQ(std::memcmp(exact.data(), p.words.data(), p.length), 0);
    EXPECT_EQ(mxCompile(pattern, exact.data(), p.length - 4, &length, nullptr, 0), 146);
    // One byte short must fail just as one word short does, because the last word no longer fits
    // whole.
    EXPECT_EQ(mxCompile(pattern, exact.data(), p.length - 1, &length, nullptr, 0), 146);
  }
  uint32_t tiny;
  int length = 0;
  // With a size of 0 there is no room even for the header word.
  EXPECT_EQ(mxCompile(L"/a", &tiny, 0, &length, nullptr, 0), 146);
}

// One mask word marks ranges of the first 32 members only; a range further on
// would borrow an earlier member's bit and widen the class.
TEST(PatternCompile, RangeBeyondTheMaskIsRefused) {
  std::wstring members;
  // These 32 characters take member places 0 to 31, which are all the places the mask has bits
  // for. A range added after them would start at place 32.
  for (wchar_t c = 0x100; c < 0x100 + 32; ++c) members += c;
  // More members are not refused as such: without a range no mask bit is needed, so a full 32
  // still compile.
  Program fits = compile((L"/[" + members + L"]").c_str());
  EXPECT_EQ(fits.rc, 0);
  Program ranged = compile((L"/[" + members + L"a-c]").c_str());
  EXPECT_EQ(ranged.rc, 146);
  // Here the range comes first, so a and c are members 0 and 1 and the range uses the first bit.
  Program early = compile((L"/[a-c" + members + L"]").c_str());
  ASSERT_EQ(early.rc, 0);
  EXPECT_EQ(mxMatch(early.words.data(), L"/b", early.set, 1), 1);
  // The character 0x7f lies between c (0x63) and the next member, 0x100. It would match if the gap
  // between members 1 and 2 were taken for a range too.
  EXPECT_EQ(mxMatch(early.words.data(), L"/\x7f", early.set, 1), 0);
}

// An ASCII pattern compiles from its bytes, without a wide copy: every
// state of the compiler, the errors and the buffer's last word must come out
// as the wide form makes them.
TEST(PatternCompile, NarrowPatternCompilesLikeWide) {
  const char* patterns[] = {
      "/home/*/x[a-c].o", "core", "*.o", "/a/.../c", ".../c", "/a/.../", "/a/../b",
      "/x/[]x]", "/x/[-a]", "/[a/b]", "/[a\\]]", "/[a-\\z]", "/[/-a]", "/x/[a-/]", "/[z-a]x",
      "/a?b*c", "/abcdefghijklmnopqrstuvwxyz/0123456789.,;:!-+=_~ ", "/a.b..c/...x/.y",
      "/a[bc", "/a[\\", "/a[b-", "/a/...", "/a/...x", "/ab.../c", "a.../b", "", "\x7f/\x01",
  };
  for (const char* pattern : patterns) {
    const std::wstring wideText(pattern, pattern + strlen(pattern));
    // The list needs elements of one type, hence the cast of the selector to int.
    for (unsigned char selector : {0, int(kMxSelectNas)}) {
      SCOPED_TRACE(testing::Message() << "'" << pattern << "' selector " << int(selector));
      Program wide = compile(wideText.c_str(), selector);
      Program narrow;
      // The helper takes wide text, so the narrow overload is called directly, with the same
      // buffer size, to keep the two results comparable.
      narrow.rc = mxCompile(pattern, narrow.words.data(), 2048, &narrow.length, &narrow.set,
                            selector);
      ASSERT_EQ(narrow.rc, wide.rc);
      // Checked before failed patterns are skipped, so it also shows that the set is replaced when
      // the compile returns an error.
      EXPECT_EQ(narrow.set.setNumber, selector == kMxSelectNas ? 24u : 12u);
      if (wide.rc != 0) continue;
      ASSERT_EQ(narrow.length, wide.length);
      EXPECT_EQ(std::memcmp(narrow.words.data(), wide.words.data(), wide.length), 0);
      // The exact room fits; any less is 146 wherever the room ends (in a
      // run of characters, a class, an item code), and nothing is written
      // past it.
      std::vector<uint32_t> exact(wide.length / 4);
      int length = 0;
      EXPECT_EQ(mxCompile(pattern, exact.data(), wide.length, &length, nullptr, selector), 0);
      // Tries each whole-word size from one word up to one word below the full length, so the room
      // runs out once at each place in the program.
      for (int room = 4; room < wide.length; room += 4) {
        std::vector<uint32_t> small(room / 4);
        EXPECT_EQ(mxCompile(pattern, small.data(), room, &length, nullptr, selector), 146) << room;
      }
    }
  }
}

// Builds a path of many components that stays below the given length. The 9 is the 8 characters of
// one more component plus the slash before the leaf. For length 8704 and leaf x.c the loop stops
// at 8698 characters and the name ends up with 8702.
std::wstring deepName(size_t length, const std::wstring& leaf) {
  std::wstring name = L"/r";
  while (name.size() + leaf.size() + 9 < length) name += L"/dirname";
  return name + L"/" + leaf;
}

TEST(PatternMatch, LongPaths) {
  std::wstring longC = deepName(8192 + 512, L"x.c");
  std::wstring longH = deepName(8192 + 512, L"x.h");
  // Guards the test itself: if the helper produced short names, the cases below would pass without
  // trying a long one.
  ASSERT_GT(longC.size(), 8600u);
  struct {
    const wchar_t* pattern;
    // Points at one of the two names above instead of holding its own copy, so those strings must
    // outlive the table.
    const std::wstring* name;
    int expected;
  } cases[] = {
      {L"/r/.../*.c", &longC, 1}, {L"/r/.../*.c", &longH, 0}, {L"*.c", &longC, 1},
      {L"x.c", &longC, 1},        {L"/r/*", &longC, 0},       {L"/r/.../dirname/x.?", &longH, 1},
  };
  for (const auto& c : cases) {
    Program p = compile(c.pattern);
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(mxMatch(p.words.data(), c.name->c_str(), p.set, 1), c.expected)
        << testing::PrintToString(std::wstring(c.pattern));
  }
}

// Narrow names are converted whole: a name whose first 1,279 characters
// match but whose tail does not must not match.
TEST(PatternMatch, NarrowNameIsConvertedWhole) {
  Program star = compile(L"/r/*");
  // With its prefix the name has 1,403 characters. Cut at 1,279, it and the longer path would be
  // the same text and both would match; only the slash in the tail tells them apart, since a star
  // stays in one component.
  std::string longLeaf = "/r/" + std::string(1400, 'a');
  std::string longerPath = longLeaf + "/b";
  EXPECT_EQ(mxMatch(star.words.data(), longLeaf.c_str(), star.set, 1), 1);
  EXPECT_EQ(mxMatch(star.words.data(), longerPath.c_str(), star.set, 1), 0);

  Program deep = compile(L"/r/.../*.c");
  std::wstring wide = deepName(8192 + 512, L"x.c");
  std::string narrow(wide.begin(), wide.end());
  EXPECT_EQ(mxMatch(deep.words.data(), narrow.c_str(), deep.set, 1), 1);
  // Only the last of 8702 characters changes, so a matcher that stopped early would still answer
  // 1.
  narrow.back() = 'h';
  EXPECT_EQ(mxMatch(deep.words.data(), narrow.c_str(), deep.set, 1), 0);
}

TEST(PatternMatch, PartialMatchAcceptsBeginnings) {
  // The star can stand for u but cannot cross a slash, so /home/u/lib is refused where src must
  // follow. A name that already matches whole, such as /home/u/src/a/x.c, counts as a beginning
  // too.
  Program p = compile(L"/home/*/src/.../x.c");
  struct {
    const wchar_t* name;
    int expected;
  } cases[] = {
      {L"", 1},          {L"/", 1},          {L"/home", 1},         {L"/home/u/sr", 1},
      {L"/home/u/src/a/b", 1}, {L"/var", 0}, {L"/home/u/lib", 0}, {L"/home/u/src/a/x.c", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(partialMatch(p.words.data(), c.name, p.set, 1), c.expected)
        << testing::PrintToString(std::wstring(c.name));
  EXPECT_EQ(partialMatch(p.words.data(), "/home/u", p.set, 1), 1);
  // No minimum length here: a short beginning of a long pattern passes.
  Program q = compile(L"/abcdef");
  EXPECT_EQ(partialMatch(q.words.data(), L"/ab", q.set, 1), 1);
  // The three characters of the name are fewer than the seven the pattern needs, so the whole
  // match fails where the partial one passed.
  EXPECT_EQ(mxMatch(q.words.data(), L"/ab", q.set, 1), 0);
}

TEST(PatternDisplay, WritesPatternTexts) {
  // The text is rebuilt from the program and need not be the pattern as typed: ranges are written
  // out in ascending order, the slash in a class is gone, escapes are dropped, and a relative
  // pattern under set 12 shows the directory wildcard it was given.
  struct {
    const wchar_t* pattern;
    unsigned char selector;
    const char* text;
  } cases[] = {
      {L"/a/[c-f]x", 0, "/a/[cdef]x"},  {L"/a/[f-c]x", 0, "/a/[cdef]x"},
      {L"core", 0, "/.../core"},         {L"*.o", 0, "/.../*.o"},
      {L"/a/.../?*", 0, "/a/.../?*"},    {L"/[]x\\-]", 0, "/[]x-]"},
      {L"/x[a/b]", 0, "/x[ab]"},         {L".../c", '-', ".../c"},
  };
  for (const auto& c : cases) {
    Program p = compile(c.pattern, c.selector);
    ASSERT_EQ(p.rc, 0);
    char out[1024];
    ASSERT_EQ(mxDisplayPattern(p.words.data(), out, sizeof out), 0);
    EXPECT_STREQ(out, c.text);
  }
}

TEST(PatternDisplay, TooLongLeavesOutputUntouchedAndBadCodeIs109) {
  Program p = compile(L"/a/[c-f]x");  // shows as 10 characters
  char out[64];
  std::memset(out, 'Z', sizeof out);
  // Ten characters and the terminator at four bytes each need 44 bytes, so 43 is refused and 44
  // accepted, although the text itself takes only 11.
  EXPECT_EQ(mxDisplayPattern(p.words.data(), out, 43), 146);
  EXPECT_EQ(out[0], 'Z');
  EXPECT_EQ(mxDisplayPattern(p.words.data(), out, 44), 0);
  EXPECT_STREQ(out, "/a/[cdef]x");
  // The range would be written out as 65,520 characters, far more than the buffer can take.
  Program wide = compile(L"/[\x01-\xfff0]");
  EXPECT_EQ(mxDisplayPattern(wide.words.data(), out, sizeof out), 146);

  // By hand: a header of zero, a literal run holding one slash, then 99, which is no item code.
  // The matcher gets past the slash of /x before it meets the bad code and must answer 0.
  const uint32_t bad[] = {0, 128, 1, '/', 99, 0};
  EXPECT_EQ(mxDisplayPattern(bad, out, sizeof out), 109);
  EXPECT_EQ(mxMatch(bad, L"/x", p.set, 1), 0);
}

}  // namespace
