/*
 * Runs rsCheckRestoreName over a table of names and compares both the reason and the return code
 * with what each row expects. Two further tests cover calls without a reason or with another
 * delimiter, and the wording of the refusals. The rows share no state, so their order does not
 * matter.
 */
#include "common/restore/restore_name_check.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using namespace std::string_literals;

namespace {

struct NameCase {
  const char* label;
  // Held as std::string because some rows carry a NUL: the s suffix on those literals keeps the
  // full length, and so do the views passed on. An empty root means no destination, an empty local
  // no local name.
  std::string fs, hl, ll, root, local;
  RsNameRefusal want;
};

// Every refused form, each beside an accepted neighbour that differs from it
// only in the fault.
const NameCase kCases[] = {
    {"plain object back home", "/home", "/a/b", "/c", "", "", rsNameAccepted},
    {"file-space root object", "/home", "", "/", "", "", rsNameAccepted},
    {"root file space", "/", "/etc", "/passwd", "", "", rsNameAccepted},
    {"names that only look like dots", "/home", "/...", "/.profile", "", "", rsNameAccepted},
    {"doubled delimiter", "/home", "/a//b", "/c", "", "", rsNameAccepted},
    {"dot in the path", "/home", "/a/./b", "/c", "", "", rsNameDotComponent},
    {"dot as the name", "/home", "/a", "/.", "", "", rsNameDotComponent},
    {"dot-dot in the path", "/home", "/a/../../etc", "/passwd", "", "", rsNameDotDotComponent},
    {"dot-dot as the name", "/home", "/a", "/..", "", "", rsNameDotDotComponent},
    {"dot-dot at the end of the path", "/home", "/a/..", "/x", "", "", rsNameDotDotComponent},
    {"dot-dot in the file space", "/home/..", "/etc", "/passwd", "", "",
     rsNameDotDotComponent},
    {"dot-dot inside the name", "/home", "/a", "/../x", "", "", rsNameDotDotComponent},
    {"NUL in the path", "/home", "/a\0/b"s, "/c", "", "", rsNameHasNul},
    {"NUL in the name", "/home", "/a", "/c\0.txt"s, "", "", rsNameHasNul},
    {"NUL in the file space", "/ho\0me"s, "/a", "/c", "", "", rsNameHasNul},
    {"path without its delimiter", "/home", "a", "/c", "", "", rsNameNoDelimiter},
    {"name without its delimiter", "/home", "/a", "c", "", "", rsNameNoDelimiter},
    {"relative file space", "home", "/a", "/c", "", "", rsNameOutsideRoot},
    {"to a destination", "/home", "/a/b", "/c", "/t", "/t/b/c", rsNameAccepted},
    {"to a destination, the root itself", "/home", "/a", "/b", "/t", "/t", rsNameAccepted},
    {"destination with trailing delimiter", "/home", "/a", "/c", "/t/", "/t/c",
     rsNameAccepted},
    {"destination is the root directory", "/home", "/a", "/c", "/", "/a/c", rsNameAccepted},
    {"local name glued to the root", "/home", "/xyz", "/c", "/t", "/tyz/c",
     rsNameOutsideRoot},
    {"local name elsewhere", "/home", "/a", "/c", "/t", "/etc/c", rsNameOutsideRoot},
    {"local name climbing out", "/home", "/a", "/c", "/t", "/t/../etc/c",
     rsNameOutsideRoot},
    {"local name with NUL", "/home", "/a", "/c", "/t", "/t/a\0/c"s, rsNameHasNul},
    {"checked against the file space", "/home", "/a", "/c", "", "/home/a/c",
     rsNameAccepted},
    {"leaving the file space", "/home", "/a", "/c", "", "/homex/a/c", rsNameOutsideRoot},
    {"dot-dot with a destination", "/home", "/a/..", "/c", "/t", "", rsNameDotDotComponent},
};

TEST(RestoreNameCheck, RefusesEveryUnsafeFormAndAcceptsItsNeighbour) {
  for (const NameCase& c : kCases) {
    // Starts as a refusal, so an accepted row passes only if the call really writes
    // rsNameAccepted.
    RsNameRefusal why = rsNameHasNul;
    int rc = rsCheckRestoreName(c.fs, c.hl, c.ll, c.root, c.local, &why);
    EXPECT_EQ(why, c.want) << c.label;
    // 136 is written out because kRcNameRefused is visible only inside the implementation.
    EXPECT_EQ(rc, c.want == rsNameAccepted ? 0 : 136) << c.label;
  }
}

TEST(RestoreNameCheck, WorksWithoutAReasonAndWithAnotherDelimiter) {
  // Local name, reason and delimiter take their defaults, so this also passes a null reason.
  EXPECT_EQ(rsCheckRestoreName("/home", "/a/..", "/c", ""), 136);
  // The doubled backslash at the start gives empty components, which pass, and the joined name
  // continues the root with a delimiter.
  EXPECT_EQ(rsCheckRestoreName("\\\\srv\\c$", "\\a\\b", "\\c", "", "", nullptr, '\\'), 0);
  // Split at the backslash, the path gives an empty component, "a" and "..", and the last one
  // refuses it.
  EXPECT_EQ(rsCheckRestoreName("\\\\srv\\c$", "\\a\\..", "\\c", "", "", nullptr, '\\'), 136);
}

TEST(RestoreNameCheck, EveryRefusalHasWords) {
  // The list is written by hand: a new enumerator is covered only once it is added here.
  for (RsNameRefusal why : {rsNameHasNul, rsNameDotComponent, rsNameDotDotComponent,
                            rsNameNoDelimiter, rsNameOutsideRoot}) {
    std::string_view text = rsNameRefusalText(why);
    EXPECT_FALSE(text.empty());
    // Comparing through string_view looks at the characters, not the pointers.
    EXPECT_NE(text, rsNameRefusalText(rsNameAccepted));
  }
}

}  // namespace
