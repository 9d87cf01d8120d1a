// The help library's reader over fixtures written from its layout table,
// and the malformed libraries it must refuse.
#include "programs/vltcad/help_library.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "common/core/temp_dir_test_support.h"
#include "common/core/tracked_memory.h"

namespace {

using Bytes = std::string;

// A 72-byte entry: the name zero-padded, then offset and length as high and
// low halves, each little-endian.
Bytes entry(const std::string& name, uint32_t offset, uint32_t length) {
  Bytes e(72, '\0');
  e.replace(0, name.size(), name);
  auto half = [&](size_t at, uint16_t v) {
    e[at] = static_cast<char>(v & 0xFF);
    e[at + 1] = static_cast<char>(v >> 8);
  };
  half(64, static_cast<uint16_t>(offset >> 16));
  half(66, static_cast<uint16_t>(offset));
  half(68, static_cast<uint16_t>(length >> 16));
  half(70, static_cast<uint16_t>(length));
  return e;
}

// Two members, a.htm and b.htm: count 02 00, the first data at 146.
Bytes twoMembers() {
  Bytes lib("\x02\x00", 2);
  lib += entry("a.htm", 146, 5) + entry("b.htm", 151, 3);
  return lib + "AAAAA" + "BBB";
}

class HelpLibrary : public ::testing::Test {
 protected:
  std::string write(const std::string& language, const Bytes& bytes, const std::string& file = "wchelp.htl") {
    const std::string dir = tmp.path() + "/" + language;
    mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/" + file;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  core_test::TempDir tmp;
};

TEST_F(HelpLibrary, FixtureFromTheTableIsReadAndSearched) {
  const Bytes lib = twoMembers();
  ASSERT_EQ(lib.substr(0, 2), Bytes("\x02\x00", 2));
  ASSERT_EQ(lib.substr(2 + 64, 4), Bytes("\x00\x00\x92\x00", 4));
  const std::string path = write("EN_US", lib);
  dsDirentry_t* table = nullptr;
  int16_t count = 0;
  FILE* f = htmlLibOpen(path.c_str(), &table, &count);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(ftell(f), 146);
  const dsDirentry_t* b = htmlFindEntry("b.htm", table, count);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(tocOffset(*b), 151u);
  EXPECT_EQ(tocLength(*b), 3u);
  EXPECT_NE(htmlFindEntry("a.htm", table, count), nullptr);
  EXPECT_EQ(htmlFindEntry("c.htm", table, count), nullptr);
  EXPECT_EQ(htmlFindEntry("", table, count), nullptr);
  vltFree(table, __FILE__, __LINE__);
  fclose(f);
}

TEST_F(HelpLibrary, AnotherLanguageFallsBackToEnUs) {
  write("EN_US", twoMembers());
  mkdir((tmp.path() + "/FR_FR").c_str(), 0755);
  dsDirentry_t* table = nullptr;
  int16_t count = 0;
  FILE* f = htmlLibOpen((tmp.path() + "/FR_FR/wchelp.htl").c_str(), &table, &count);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(count, 2);
  vltFree(table, __FILE__, __LINE__);
  fclose(f);
  // No EN_US library either, or a file name too long for the retry: none.
  EXPECT_EQ(htmlLibOpen((tmp.path() + "/FR_FR/wcxhelp.htl").c_str(), &table, &count), nullptr);
  const std::string longName = std::string(80, 'n') + ".htl";
  write("EN_US", twoMembers(), longName);
  EXPECT_EQ(htmlLibOpen((tmp.path() + "/FR_FR/" + longName).c_str(), &table, &count), nullptr);
  EXPECT_EQ(table, nullptr);
}

TEST_F(HelpLibrary, MalformedLibrariesCannotBeOpened) {
  Bytes unterminated = twoMembers();
  unterminated.replace(2 + 72, 64, std::string(64, 'x'));
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"empty file", ""},
      {"a count alone, cut", Bytes("\x02", 1)},
      {"negative count", Bytes("\xFF\xFF", 2) + entry("a.htm", 146, 1)},
      {"table past the end", Bytes("\x03\x00", 2) + entry("a.htm", 146, 1) + entry("b.htm", 147, 1)},
      {"a name without terminator", unterminated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = write("EN_US", c.bytes);
    dsDirentry_t* table = nullptr;
    int16_t count = 7;
    EXPECT_EQ(htmlLibOpen(path.c_str(), &table, &count), nullptr);
    EXPECT_EQ(table, nullptr);
  }
  // An empty library is a library without members.
  const std::string path = write("EN_US", Bytes("\x00\x00", 2));
  dsDirentry_t* table = nullptr;
  int16_t count = 7;
  FILE* f = htmlLibOpen(path.c_str(), &table, &count);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(htmlFindEntry("a.htm", table, count), nullptr);
  vltFree(table, __FILE__, __LINE__);
  fclose(f);
}

}  // namespace
