// The path checks of an object name and the pass-phrase keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "libraries/api/api_internal.h"
#include "libraries/api/vltapi.h"

namespace {

// Pins down the return codes and results of getFullPath and checkDirDel, and the exact bytes of
// the pass-phrase keys. Tables of cases run through names built here from a zeroed record, so the
// delimiter is the slash unless a test sets another.
kvdObjName nameOf(const char* fs, const char* hl, const char* ll) {
  kvdObjName n{};
  strcpy(n.fs, fs);
  strcpy(n.hl, hl);
  strcpy(n.ll, ll);
  return n;
}

TEST(FullPath, JoinedTrimmedAndCollapsedUnlessAsked) {
  struct Case {
    const char *fs, *hl, *ll;
    int flag;
    int16_t rc;
    const char* path;
  };
  // The first row joins to "/fs/dir//sub/", loses the last slash and then has its double slash
  // collapsed; with flag 1 the double slash stays.
  const Case cases[] = {
      {"/fs", "/dir//sub", "/", 0, 0, "/fs/dir/sub"},
      {"/fs", "/dir//sub", "/", 1, 0, "/fs/dir//sub"},
      {"/", "", "", 0, 0, "/"},
      {"//", "", "", 0, 0, "/"},
      {"", "", "", 0, 2017, ""},
      {"fs", "/a", "/b", 0, 2017, ""},
  };
  for (const Case& c : cases) {
    kvdObjName n = nameOf(c.fs, c.hl, c.ll);
    // The starting "x" shows that a refused name really empties the output.
    char out[2400] = "x";
    EXPECT_EQ(getFullPath(out, &n, nullptr, c.flag), c.rc) << c.fs << c.hl << c.ll;
    EXPECT_STREQ(out, c.path) << c.fs << c.hl << c.ll;
  }
  kvdObjName n = nameOf("/fs", "", "/f");
  EXPECT_EQ(getFullPath(nullptr, &n, nullptr, 0), 109);
}

TEST(DirDelimiters, EachPartHasItsRule) {
  struct Case {
    const char *fs, *hl, *ll;
    int16_t rc;
  };
  const Case cases[] = {
      {"x", "/a", "/b", 2016}, {"/x", "*x", "/b", 0}, {"/x", "?x", "/b", 0}, {"/x", "", "/b", 0},
      {"/x", "abc", "/b", 2028}, {"/x", "/a", "", 2018}, {"/x", "/a", "b", 2018},
  };
  for (const Case& c : cases) {
    kvdObjName n = nameOf(c.fs, c.hl, c.ll);
    EXPECT_EQ(checkDirDel(&n), c.rc) << c.fs << " " << c.hl << " " << c.ll;
  }
  // A name of a session whose delimiter is the backslash follows that one.
  const Case backslash[] = {
      {"\\x", "\\a", "\\b", 0},    {"/x", "\\a", "\\b", 2016}, {"\\x", "/a", "\\b", 2028},
      {"\\x", "*a", "\\b", 0},      {"\\x", "", "\\b", 0},     {"\\x", "\\a", "/b", 2018},
  };
  for (const Case& c : backslash) {
    kvdObjName n = nameOf(c.fs, c.hl, c.ll);
    // Set after nameOf, which leaves the delimiter zero.
    n.dirDelimiter = '\\';
    EXPECT_EQ(checkDirDel(&n), c.rc) << c.fs << " " << c.hl << " " << c.ll;
  }
}

TEST(PassPhraseKeys, TheVectorsOfTheFixedModulus) {
  struct Case {
    const char* phrase;
    const char* des;
    const char* crypto;
  };
  // The second half of each crypto string carries on from the first: "Passw0rd" gives -4201211 and
  // then 45968324. Negative numbers use one of the eight places for the sign.
  const Case cases[] = {
      {"", "       1", "       1       1"},
      {"abc", "  941094", "  94109489355214"},
      {"secret", "94768902", "94768902-1010430"},
      {"Passw0rd", "-4201211", "-420121145968324"},
  };
  for (const Case& c : cases) {
    unsigned char des[8], crypto[16];
    vltCreateDesKeyEx(des, c.phrase);
    vltCreateCryptoKeyEx(crypto, c.phrase);
    // Lengths are given because the keys have no terminator.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(des), 8), c.des) << c.phrase;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(crypto), 16), c.crypto) << c.phrase;
  }
}

}  // namespace
