// The statement matcher of the include/exclude editor over options-file
// lines, and the names system objects are listed under.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/options/incl_excl_list.h"

namespace {

// ---- The statement matcher --------------------------------------------------

struct LineCase {
  const char* line;
  const char* keyword;
  const char* pattern;
  int anyMode;
  int result;
};

// Each case through both forms: the narrow one converts and asks the wide.
void expectMatches(const LineCase* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const LineCase& c = cases[i];
    EXPECT_EQ(matchOptionValue(nullptr, c.line, c.keyword, c.pattern, c.anyMode), c.result)
        << "line '" << c.line << "' keyword " << c.keyword << " pattern " << c.pattern
        << " any " << c.anyMode;
    std::wstring line(c.line, c.line + strlen(c.line));
    std::wstring pattern(c.pattern, c.pattern + strlen(c.pattern));
    EXPECT_EQ(matchOptionValue(line.c_str(), c.keyword, pattern.c_str(), c.anyMode), c.result)
        << "wide line '" << c.line << "'";
  }
}

TEST(MatchOptionValue, KeywordSpellingsAndTheAnyModeFlag) {
  const LineCase cases[] = {
      {"include.file /a/* MC1", "INCLUDE", "/a/*", 0, 966},
      {"INCLUDE /a/*", "INCLUDE", "/a/*", 0, 966},
      {"Include.File.Backup /a/*", "INCLUDE", "/a/*", 0, 966},
      {"include.backup /a/*", "INCLUDE", "/a/*", 0, 966},
      {"   include   /a/*  ", "INCLUDE", "/a/*", 0, 966},
      {"include.archive /a/*", "INCLUDE", "/a/*", 0, 969},  // another function
      {"include.fs /a/*", "INCLUDE", "/a/*", 0, 969},
      // An exclude counts as the same keyword only with the flag.
      {"exclude /a/*", "INCLUDE", "/a/*", 1, 966},
      {"exclude /a/*", "INCLUDE", "/a/*", 0, 969},
      {"EXCLUDE.FILE /a/*", "INCLUDE", "/a/*", 1, 966},
      {"exclude.backup /a/*", "INCLUDE.BACKUP", "/a/*", 1, 966},
      // Same kind, another pattern.
      {"include /b/*", "INCLUDE", "/a/*", 1, 967},
      {"exclude /b/*", "INCLUDE", "/a/*", 1, 967},
      {"include /b/*", "INCLUDE", "/a/*", 0, 969},
      // A directory exclude is never the statement asked for by another keyword.
      {"EXCLUDE.DIR /a/*", "INCLUDE", "/a/*", 0, 969},
      {"EXCLUDE.DIR /a/*", "INCLUDE", "/a/*", 1, 969},
      {"exclude.dir /a/*", "EXCLUDE.DIR", "/a/*", 0, 966},
      {"exclude.dir /a/*", "EXCLUDE", "/a/*", 0, 969},
      {"exclude.dir.file /a/*", "EXCLUDE.DIR", "/a/*", 0, 969},
  };
  expectMatches(cases, std::size(cases));
}

TEST(MatchOptionValue, LinesThatAreNoStatement) {
  const LineCase cases[] = {
      {"* include /a/*", "INCLUDE", "/a/*", 0, 969},  // a comment
      {"*include /a/*", "INCLUDE", "/a/*", 1, 969},
      {"SERVERNAME srv1", "INCLUDE", "/a/*", 0, 968},
      {"servername srv1", "EXCLUDE", "/a/*", 1, 968},
      {"serv srv1", "INCLUDE", "/a/*", 0, 968},  // any part of SERVERNAME
      {"", "INCLUDE", "/a/*", 0, 968},           // the empty word is part of it too
      {"    ", "INCLUDE", "/a/*", 0, 968},
      {"INCLEXCL /etc/ie.lst", "INCLUDE", "/a/*", 0, 967},
      {"inclexcl \"/etc/my ie.lst\"", "EXCLUDE.DIR", "/a/*", 0, 967},
      {"DFSINCLEXCL /etc/ie.lst", "INCLUDE", "/a/*", 0, 969},
      {"INCLEX /etc/ie.lst", "INCLUDE", "/a/*", 0, 969},
      {"TCPPORT 1500", "INCLUDE", "/a/*", 0, 969},
      {"include", "INCLUDE", "/a/*", 0, 969},            // no pattern
      {"include \"/a/*", "INCLUDE", "/a/*", 0, 969},     // unbalanced quote
  };
  expectMatches(cases, std::size(cases));
}

TEST(MatchOptionValue, PatternsComparedAsWrittenAndAsRendered) {
  const LineCase cases[] = {
      {"INCLUDE /A/*", "INCLUDE", "/a/*", 0, 966},  // ignoring case
      {"include \"/a b/*\" MC1", "INCLUDE", "/a b/*", 0, 966},
      {"include '/a b/*'", "INCLUDE", "/a b/*", 0, 966},
      {"include /a/*\"", "INCLUDE", "/a/*", 0, 969},  // a quote that closes nothing
      // Ranges and directory wildcards compared through the rendering.
      {"include /a/[b-d]", "INCLUDE", "/a/[bcd]", 0, 966},
      {"include /a/[b-d]", "INCLUDE", "/a/[bce]", 0, 969},
      {"exclude src/.../*.o", "EXCLUDE", "/.../src/.../*.o", 0, 966},
      {"exclude /u/.../c", "EXCLUDE", "/U/.../C", 0, 966},
      {"exclude core", "EXCLUDE", "/.../core", 0, 969},  // nothing to render for
      {"exclude /u/...x", "EXCLUDE", "/u/...x", 0, 966},  // equal as written
      {"exclude /u/a...x", "EXCLUDE", "/u/...x", 0, 969},  // does not compile
      // A drive wildcard stands for the leading star of the pattern asked for.
      {"exclude.dir *:/tmp", "EXCLUDE.DIR", "*/tmp", 0, 966},
      {"exclude ?:/tmp/*", "EXCLUDE", "*/tmp/*", 0, 966},
      {"include *:/tmp/*", "INCLUDE", "*/tmp/*", 0, 969},
  };
  expectMatches(cases, std::size(cases));
}

TEST(SysObjDisplayPattern, NamesTheRowOfTheTypeBitAndLeavesOtherTypesAlone) {
  char name[32] = "unchanged";
  EXPECT_EQ(sysObjDisplayPattern(0x20000, name), 0);
  EXPECT_STREQ(name, "REGISTRY");
  EXPECT_EQ(sysObjDisplayPattern(0x80000000, name), 0);
  EXPECT_STREQ(name, "ALL");
  strcpy(name, "unchanged");
  EXPECT_EQ(sysObjDisplayPattern(0x20200, name), 0);  // two bits are no row
  EXPECT_STREQ(name, "unchanged");
  EXPECT_EQ(sysObjDisplayPattern(0, name), 0);
  EXPECT_STREQ(name, "unchanged");
  EXPECT_EQ(sysObjDisplayPattern(0x200, nullptr), 0);
}

TEST(MatchOptionValue, MissingArgumentsAndUnreadableTextGiveNoMatch) {
  EXPECT_EQ(matchOptionValue(nullptr, nullptr, "INCLUDE", "/a/*", 0), 969);
  EXPECT_EQ(matchOptionValue(nullptr, "include /a/*", nullptr, "/a/*", 0), 969);
  EXPECT_EQ(matchOptionValue(nullptr, "include /a/*", "INCLUDE", nullptr, 0), 969);
  EXPECT_EQ(matchOptionValue(static_cast<const wchar_t*>(nullptr), "INCLUDE", L"/a/*", 0), 969);
  // Bytes that start no character in the process code page.
  EXPECT_EQ(matchOptionValue(nullptr, "include /a/\xff", "INCLUDE", "/a/\xff", 0), 969);
  // A first word longer than 1279 characters is read in part.
  std::string longWord(2000, 'X');
  EXPECT_EQ(matchOptionValue(nullptr, (longWord + " /a/*").c_str(), "INCLUDE", "/a/*", 0), 969);
  // A pattern longer than a token may be.
  std::string longPattern = "include /" + std::string(1400, 'a');
  EXPECT_EQ(matchOptionValue(nullptr, longPattern.c_str(), "INCLUDE", "/a", 1), 969);
}

}  // namespace
