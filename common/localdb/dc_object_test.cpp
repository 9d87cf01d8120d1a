// The shared subfile object: when it is refused, its sharing and release,
// the reconciliation with the server's file spaces and the printed cache.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/core/temp_dir_test_support.h"
#include "common/files/server_table_test_support.h"
#include "common/localdb/dc_show_cache.h"
#include "common/localdb/subfile_test_support.h"

namespace {

using subfile_test::Bytes;
using subfile_test::readFile;
using subfile_test::writeFile;

// Reads the epoch straight from the database file, the four bytes at offset 28. A file shorter
// than 32 bytes gives 0, which cannot be confused with the first saved epoch, 1.
uint32_t savedEpoch(const std::string& db) {
  Bytes b = readFile(db);
  uint32_t epoch = 0;
  if (b.size() >= 32) std::memcpy(&epoch, b.data() + 28, 4);
  return epoch;
}

class SubfileObject : public ::testing::Test {
 protected:
  std::string db() const { return dir.file(".client_cache_db"); }
  int cache(dcObject* dc, const std::string& name, uint64_t size, uint32_t fsID) {
    return subfile_test::fakeCachedFile(dc, name, size, fsID);
  }

  // The order of the members matters: options takes dir.path() when it is built, so dir has to
  // come before it. Destruction runs the other way round.
  subfile_test::AnchorScope anchor;
  core_test::TempDir dir;
  subfile_test::OptionsScope options{dir.path(), 1 << 20};
};

TEST_F(SubfileObject, RefusedWithoutPlatformOptionAnchorOrPath) {
  int rc = 0;
  EXPECT_EQ(new_dcObject(nullptr, 2, &rc), nullptr);  // seam off: this platform
  EXPECT_EQ(rc, 922);
  // From here on the platform check passes, so each refusal below comes from a later check. Every
  // case undoes its own change before the next one, otherwise an earlier check would answer first.
  subfile_test::SeamScope seam;
  options.options().subfileBackup = 0;
  EXPECT_EQ(new_dcObject(nullptr, 2, &rc), nullptr);
  EXPECT_EQ(rc, 4503);
  options.options().subfileBackup = 1;
  options.options().subfileCachePath[0] = '\0';
  EXPECT_EQ(new_dcObject(nullptr, 2, &rc), nullptr);
  EXPECT_EQ(rc, 4500);
  std::snprintf(options.options().subfileCachePath, 1024, "%s", dir.path().c_str());
  dcTableP->eyeCatcher[0] = 'X';
  EXPECT_EQ(new_dcObject(nullptr, 2, &rc), nullptr);
  EXPECT_EQ(rc, 131);
  dcTableP->eyeCatcher[0] = 'Z';
  // The eye catcher is whole again here, so the 131 that follows is owed to the negative use count
  // alone.
  dcTableP->useCount = -1;
  EXPECT_EQ(new_dcObject(nullptr, 2, &rc), nullptr);
  EXPECT_EQ(rc, 131);
  dcTableP->useCount = 0;
  // With the anchor destroyed the answer is 131 as well. It is created again before the test ends.
  dcDestroyGlobalDeltaCompObj();
  EXPECT_EQ(new_dcObject(nullptr, 2, &rc), nullptr);
  EXPECT_EQ(rc, 131);
  dcInitGlobalDeltaCompObj();
  // No refusal got as far as making a database.
  EXPECT_FALSE(subfile_test::exists(db()));
}

TEST_F(SubfileObject, CacheDirectoryIsMadeOwnerOnly) {
  subfile_test::SeamScope seam;
  // Neither a nor a/b exists, so the parents have to be made too. Only the innermost directory has
  // its mode checked.
  std::string nested = dir.file("a/b/cache");
  std::snprintf(options.options().subfileCachePath, 1024, "%s", nested.c_str());
  int rc = -1;
  dcObject* dc = new_dcObject(nullptr, 2, &rc);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(rc, 0);
  struct stat st {};
  ASSERT_EQ(stat(nested.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  destroy_dcObject(dc);
}

TEST_F(SubfileObject, SecondUserSharesTheObjectAndTheLastReleaseSaves) {
  subfile_test::SeamScope seam;
  int rc = -1;
  dcObject* first = new_dcObject(nullptr, 2, &rc);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(savedEpoch(db()), 1u);
  // A database the second user would refuse if it were loaded again.
  Bytes saved = readFile(db());
  writeFile(db(), {0x73, 0x03});
  // A value that new_dcObject does not return here, so that an unchanged rc can be told from one
  // set to 0.
  rc = 77;
  dcObject* second = new_dcObject(nullptr, 2, &rc);
  EXPECT_EQ(second, first);
  EXPECT_EQ(rc, 77);  // left as it was
  EXPECT_EQ(dcTableP->useCount, 2);
  // The good database goes back before the releases, so the checks of the epoch read a whole file
  // again.
  writeFile(db(), saved);
  destroy_dcObject(second);
  EXPECT_EQ(dcTableP->useCount, 1);
  EXPECT_EQ(dcTableP->shared, first);
  EXPECT_EQ(savedEpoch(db()), 1u);  // not saved yet
  destroy_dcObject(first);
  EXPECT_EQ(dcTableP->useCount, 0);
  EXPECT_EQ(dcTableP->shared, nullptr);
  // The epoch in the file going from 1 to 2 is the sign that the last release saved; after the
  // first release it was still 1.
  EXPECT_EQ(savedEpoch(db()), 2u);
  destroy_dcObject(nullptr);  // ignored
}

TEST_F(SubfileObject, ReconcileDropsOnlyFileSpacesTheServerNoLongerManages) {
  subfile_test::SeamScope seam;
  int rc = -1;
  dcObject* dc = new_dcObject(nullptr, 2, &rc);
  ASSERT_NE(dc, nullptr);
  int kept = cache(dc, "/data/kept", 3000, 5);
  int gone = cache(dc, "/old/gone", 3000, 6);
  ASSERT_GE(kept, 0);
  ASSERT_GE(gone, 0);
  char goneBase[512];
  char keptBase[512];
  // Both paths are formed now because ccGetLocalName needs a live object. They are looked up after
  // the second reconciliation.
  dc->ccGetLocalName(dc, gone, 1, goneBase, sizeof goneBase);
  dc->ccGetLocalName(dc, kept, 1, keptBase, sizeof keptBase);
  // This is the only use, so the release writes both entries to the database and the next object
  // loads them from there.
  destroy_dcObject(dc);

  server_table_test::ServedSession served;
  ASSERT_TRUE(served.open());
  // Every file space managed: nothing is deleted.
  ASSERT_TRUE(served.answer({{"/data", 5}, {"/old", 6}}));
  // Flags 0 leaves kDcNoReconcile clear, and this time there is a session to ask for the file
  // spaces.
  dc = new_dcObject(served.sess.get(), 0, &rc);
  ASSERT_NE(dc, nullptr);
  served.peer.readVerb();
  served.peer.readVerb();
  EXPECT_NE(dc->ccGetHashEntry(dc, gone), nullptr);
  destroy_dcObject(dc);

  // File space 6 is missing from this answer, so its entry and its base file must go, while file
  // space 5 keeps both.
  ASSERT_TRUE(served.answer({{"/data", 5}}));
  dc = new_dcObject(served.sess.get(), 0, &rc);
  ASSERT_NE(dc, nullptr);
  served.peer.readVerb();
  served.peer.readVerb();
  EXPECT_EQ(dc->ccGetHashEntry(dc, gone), nullptr);
  EXPECT_FALSE(subfile_test::exists(goneBase));
  EXPECT_NE(dc->ccGetHashEntry(dc, kept), nullptr);
  EXPECT_TRUE(subfile_test::exists(keptBase));
  destroy_dcObject(dc);
}

// Prints into a temporary file and reads it back. A failure is put in front of the text as its
// code, so one string comparison covers both. Lines longer than the buffer arrive in pieces and
// are joined again.
std::string shown(int which) {
  FILE* out = std::tmpfile();
  int rc = dcShowCacheTo(nullptr, which, out);
  std::rewind(out);
  std::string text;
  char line[512];
  while (std::fgets(line, sizeof line, out) != nullptr) text += line;
  std::fclose(out);
  return rc == 0 ? text : "rc " + std::to_string(rc) + ": " + text;
}

TEST_F(SubfileObject, ShowCachePrintsTheSummaryAndTheEntries) {
  EXPECT_EQ(shown(0), "rc 922: Unable to create delta compression object.\n");
  subfile_test::SeamScope seam;
  int rc = -1;
  dcObject* dc = new_dcObject(nullptr, 2, &rc);
  ASSERT_NE(dc, nullptr);
  int key = cache(dc, "/a/b", 3000, 5);
  // The File Type line is printed from this value. With kCcBlockedFile a Block Size line would
  // appear as well, since 3000 bytes is above the 36 that ShowCacheEntry asks for.
  dc->ccGetHashEntry(dc, key)->type = kCcCachedFile;
  // The test still holds its own use, so printing shares this object and sees the entry in memory,
  // and the release inside dcShowCacheTo leaves dc valid.
  std::string text = shown(0);
  // 295 is the slot that "/a/b" gets here, and the expected texts depend on it. As the only entry
  // it is both top and bottom of the LRU list, and both of its links are -1.
  std::string head = "delta compression client cache information\n"
                     "------------------------------------------\n"
                     "Cache Path    : " + dir.path() + "\n"
                     "Cache Version : 0x0372\n"
                     "Cache Entries : 1024\n"
                     "Num. Records  : 0\n"
                     "Cache Size    : 1048576\n"
                     "Bytes Used    : 0\n"
                     "Current Epoch : 1\n"
                     "LRU Stack Top : 295\n"
                     "LRU Stack Bot : 295\n"
                     "\n";
  std::string entry = "Hash Index    : 295 (0x00000127)\n"
                      "Next Index    : -1\n"
                      "Prev Index    : -1\n"
                      "Dirty         : YES\n"
                      "Compression   : 0.000000\n"
                      "fsID          : 5\n"
                      "Base Epoch    : 1\n"
                      "File Type     : CC_CACHED_FILE\n"
                      "Base Size     : 3000\n"
                      "File Bytes    : 3000\n"
                      "Path Name     : /a/b\n"
                      "\n";
  EXPECT_EQ(text, head + entry);
  EXPECT_EQ(shown(-1), head);
  // An index prints the two heading lines and the entry, without the summary.
  EXPECT_EQ(shown(295), "delta compression client cache information\n"
                        "------------------------------------------\n" + entry);
  destroy_dcObject(dc);
}

}  // namespace
