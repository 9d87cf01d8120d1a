/*
 * Checks the snapshot change database at three levels: records returned by its calls, bytes of the
 * closed database file, and lines of the change log. The fixture gives each case a freshly
 * initialised database in a temporary directory, which is also made the current directory. Cases
 * feed changes in through add() with fixed times, then query, close or log them. The expected log
 * text is rebuilt by header() and line() with the date routines and the stored creation date, so
 * those helpers must stay in step with the values used in SetUp() and add().
 */
#include "common/localdb/snapdiff_db.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/core/dates.h"
#include "common/core/temp_dir_test_support.h"
#include "common/localdb/btree_test_support.h"
#include "common/messages/trace_classes.h"
#include "common/platform/threads.h"

namespace {

using localdb::test::Bytes;
namespace fs = std::filesystem;

// A file that can't be opened gives an empty result rather than an error, so callers check the
// size before taking offsets into it.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// std::getline drops the newline, and a newline at the very end adds no empty line. splitLines()
// works the same way, so both sides of a log comparison are cut up alike.
std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Works on the description in memory and on its copy inside the file image. Index 1, for example,
// reads bytes 20 to 23, the file creations; memcpy is used because the address need not be
// aligned.
uint32_t counterAt(const uint8_t* desc, int index) {
  uint32_t v;
  memcpy(&v, desc + 16 + 4 * index, 4);
  return v;
}

// Runs each case in its own directory, which is also the current directory
// (where the change log goes).
class SnapdiffTest : public ::testing::Test {
 protected:
  // Declared before db, so the database object is destroyed while its directory still exists.
  core_test::TempDir dir;
  std::string oldCwd = fs::current_path();
  SnapdiffDB db{128};
  std::string dbFile() const {
    char name[64];
    // The width is a minimum: an id of 77 becomes 0077, while an id of more than four digits is
    // kept whole.
    snprintf(name, sizeof name, "SnapdiffChangeLog__%04d%04d.kvdDB", int(getpid()),
             int(platform::traceThreadId()));
    return dir.path() + "/loc/.KvdSnapdiffChangeLogs/" + name;
  }
  void SetUp() override {
    fs::current_path(dir.path());
    ASSERT_EQ(db.SnapdiffDBGetLastError(), 0);
    // The small batch size of 2 lets a handful of entries cross several batch boundaries in the
    // change log. header() repeats these names and this size.
    ASSERT_EQ(db.SnapdiffDBInit("/dev/vol1", "base.0", "diff.1", "/mnt/vol1", 2,
                                (dir.path() + "/loc").c_str(), 0),
              0);
  }
  // Runs after a failed assertion too. The working directory is process-wide and must be left
  // before dir is removed, and the trace class is global, so a filter left on would alter the logs
  // of later cases.
  void TearDown() override {
    fs::current_path(oldCwd);
    TEST_SNAPDIFF_CHANGELOG.on = 0;
    TEST_SNAPDIFF_CHANGELOG.value = 0;
  }
  int add(const char* name, snapChangeType_t change, uint8_t type, int check = 1, char delim = '/') {
    // The entry call may rewrite the name in place, so it gets a writable copy instead of the
    // literal. The times 1000 (modified) and 500 (created) are the ones line() prints.
    std::string copy = name;
    return db.SnapdiffDBAddEntry(copy.data(), change, type, 1000, delim, 77, 500, check);
  }
};

TEST(SnapdiffChange, ChangeNamesMapToTypes) {
  const struct {
    const char* text;
    snapChangeType_t type;
  } cases[] = {{"file_creation", snapCreation}, {"inode_modification", snapModification},
               {"file_deletion", snapDeletion}, {"file_rename", snapOther}, {"", snapOther}};
  for (auto c : cases) EXPECT_EQ(mapSnapChangeString(c.text), c.type) << c.text;
}

TEST_F(SnapdiffTest, RecordIsStoredUnderTheSlashNameAndCallersStringChanges) {
  char name[] = "\\vol\\dir\\f\xE9";
  // The numbers are chosen to show byte order: 0x11223344 is expected as 44 33 22 11 and -2 as FE
  // FF FF FF, so the expected bytes suit a little-endian host.
  ASSERT_EQ(db.SnapdiffDBAddEntry(name, snapModification, 1, 0x11223344, '\\', -2, 0x55667788, 1), 0);
  EXPECT_STREQ(name, "/vol/dir/f\xE9");
  void* raw = db.dbQueryEntry("/vol/dir/f\xE9");
  ASSERT_NE(raw, nullptr);
  // A failed lookup has its own marker record besides null for an absent key, so both are ruled
  // out before the bytes are read.
  ASSERT_NE(raw, cacheObject::dbErrorRecord);
  // Written from the record table: change, type, 3 zeros, mtime, value,
  // creation time, zero, the extended-character flag.
  const uint8_t golden[28] = {1, 0, 0, 0, 1, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0xFE, 0xFF,
                              0xFF, 0xFF, 0x88, 0x77, 0x66, 0x55, 0, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(raw), static_cast<uint8_t*>(raw) + 28),
            Bytes(golden, golden + 28));
  SnapdiffDBRecord r;
  // Only adding translates the delimiter. A query takes the name as given, so the backslash form
  // is absent although it was used for the insert.
  EXPECT_EQ(db.SnapdiffDBQueryEntry("\\vol\\dir\\f\xE9", &r), 104);
  EXPECT_EQ(add("/plain", snapCreation, 1, 1), 0);
  ASSERT_EQ(db.SnapdiffDBQueryEntry("/plain", &r), 0);
  EXPECT_EQ(r.extChars, 0u);
  // Without the check flag the byte is not looked at.
  EXPECT_EQ(add("/g\xE9", snapCreation, 1, 0), 0);
  ASSERT_EQ(db.SnapdiffDBQueryEntry("/g\xE9", &r), 0);
  EXPECT_EQ(r.extChars, 0u);
  // The fixture's key size is 128, and a name of exactly 128 characters is already refused.
  EXPECT_EQ(add(std::string(128, 'n').c_str(), snapCreation, 1), 702);
}

// Seven adds on four names show how a second change merges with the first. A file's modification
// replaces its creation, a directory's creation survives a later modification, and a directory's
// deletion survives one as well.
TEST_F(SnapdiffTest, RepeatedChangesKeepOneRecordAndDirectoryCreationCountsOnce) {
  ASSERT_EQ(add("/f", snapCreation, 1), 0);
  ASSERT_EQ(add("/f", snapModification, 1), 0);
  ASSERT_EQ(add("/d", snapCreation, 2), 0);
  std::string d = "/d";
  // Called directly because add() has fixed times. The different values show that the directory
  // keeps its creation type but takes the new times and value.
  ASSERT_EQ(db.SnapdiffDBAddEntry(d.data(), snapModification, 2, 4242, '/', 9, 4141, 1), 0);
  ASSERT_EQ(add("/gone", snapDeletion, 2), 0);
  ASSERT_EQ(add("/gone", snapModification, 2), 0);
  ASSERT_EQ(add("/x", snapOther, 1), 0);

  SnapdiffDBRecord r;
  ASSERT_EQ(db.SnapdiffDBQueryEntry("/f", &r), 0);
  EXPECT_EQ(r.changeType, uint32_t(snapModification));
  ASSERT_EQ(db.SnapdiffDBQueryEntry("/d", &r), 0);
  EXPECT_EQ(r.changeType, uint32_t(snapCreation));
  EXPECT_EQ(r.modTime, 4242);
  EXPECT_EQ(r.createTime, 4141);
  EXPECT_EQ(r.value, 9);
  ASSERT_EQ(db.SnapdiffDBQueryEntry("/gone", &r), 0);
  EXPECT_EQ(r.changeType, uint32_t(snapDeletion));

  int count = 0;
  auto counting = [](const char*, void*, void* arg) {
    ++*static_cast<int*>(arg);
    return 0;
  };
  ASSERT_EQ(db.SnapdiffDBQuery(counting, &count, nullptr), 0);
  EXPECT_EQ(count, 4);
  auto stopping = [](const char*, void*, void*) { return 55; };
  // A nonzero result from the function ends the walk and comes back unchanged.
  EXPECT_EQ(db.SnapdiffDBQuery(stopping, nullptr, nullptr), 55);

  // dir creates, file creates, dir modifies, file modifies, dir deletes,
  // file deletes, others.
  const uint32_t expected[7] = {1, 1, 0, 1, 1, 0, 1};
  // Both directory modifications met an existing record, /d created and /gone deleted, and neither
  // was counted, hence the 0 at index 2. The file /f counts twice, once as created and once as
  // modified.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(counterAt(db.runDescription(), i), expected[i]) << i;
}

TEST_F(SnapdiffTest, StoredOwnerDataIsTheRunDescriptionPrefixAndNothingBeyond) {
  ASSERT_EQ(add("/f", snapCreation, 1), 0);
  const uint8_t* desc = db.runDescription();
  EXPECT_EQ(desc[4], 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(desc + 44), "base.0");
  EXPECT_STREQ(reinterpret_cast<const char*>(desc + 300), "diff.1");
  EXPECT_STREQ(reinterpret_cast<const char*>(desc + 556), "/dev/vol1");
  EXPECT_STREQ(reinterpret_cast<const char*>(desc + 1581), "/mnt/vol1");
  nfDate none{};
  EXPECT_NE(memcmp(desc + 2606, &none, sizeof none), 0);
  // Closed without deleting, so that the file can be read back. desc points into the db object
  // itself and stays readable after the close.
  db.SnapdiffDBClose(0);

  Bytes b = readFile(dbFile());
  ASSERT_GE(b.size(), 2084u);
  const uint8_t head[] = {0x22, 0, 0xEF, 0xCD, 1, 0};
  EXPECT_EQ(Bytes(b.begin() + 36, b.begin() + 42), Bytes(head, head + 6));
  // Owner data starts at byte 42. The 1536 stored bytes end inside the volume field (556 to 1580),
  // so the mount point and creation date exist only in memory.
  EXPECT_EQ(Bytes(b.begin() + 42, b.begin() + 42 + 1536), Bytes(desc, desc + 1536));
  // The remaining 506 bytes up to 2084 must be zero, which shows that the cut-off tail did not
  // spill into the file.
  EXPECT_EQ(Bytes(b.begin() + 42 + 1536, b.begin() + 2084), Bytes(2084 - 42 - 1536, 0));
  EXPECT_EQ(counterAt(b.data() + 42, 1), 1u);
  localdb::test::TreeFile tree = localdb::test::readTreeFile(b, 28);
  EXPECT_EQ(tree.error, "");
  EXPECT_EQ(tree.records.size(), 1u);
}

// Takes the creation date from the run description, not from the clock, so the text matches even
// if the second changes during the case.
std::string header(SnapdiffDB& db, const char* filter) {
  nfDate created;
  memcpy(&created, db.runDescription() + 2606, sizeof created);
  char d[kDateTextSize] = {}, t[kDateTextSize] = {};
  dateFmt(&created, d, t);
  char name[1280];
  db.dbGetDBName(name);
  char text[4096];
  snprintf(text, sizeof text,
           "\n\n-----------------------------------------------------------\nSnapdiff Database generated at %s %s\n   db file           '%s'\n   filter            '%s'\n   volume            %s\n   mount point       %s\n   base snapshot     %s\n   diff snapshot     %s\n   batch Size        %d\n\n",
           d, t, name, filter, "/dev/vol1", "/mnt/vol1", "base.0", "diff.1", 2);
  return std::string(text) + "   * - File/Directory contains non-7 Bit Ascii Characters \n\n";
}

const char kColumns[] =
    "\n\n  Type Action Created             Modified            Object\n  ---- ------ ------------------- ------------------- ------\n";

// Creation time comes first, then modification time. Callers pad the action to eleven characters,
// as in "dir create ", because the log's columns are fixed.
std::string line(char mark, const char* action, const char* name) {
  char c[kDateTimeTextSize], m[kDateTimeTextSize], text[512];
  psDateTimeToString(500, c);
  psDateTimeToString(1000, m);
  snprintf(text, sizeof text, "%c %s %s %s\t%s\n", mark, action, c, m, name);
  return text;
}

// Six entries at batch size 2 must give three column headings, one before each pair.
TEST_F(SnapdiffTest, ChangeLogMatchesItsFormatsWithHeadersPerBatch) {
  ASSERT_EQ(add("/a", snapCreation, 1), 0);
  ASSERT_EQ(add("/b", snapCreation, 2), 0);
  ASSERT_EQ(add("/c\xE9", snapModification, 1), 0);
  ASSERT_EQ(add("/d", snapDeletion, 2), 0);
  ASSERT_EQ(add("/e", snapOther, 1), 0);
  ASSERT_EQ(add("/f", snapDeletion, 1), 0);
  // The temporary stream closes at the end of this statement, so the line is on disk before the
  // log is opened; it must survive, as the log is appended to.
  std::ofstream("snapdiff.changelog") << "earlier run\n";

  SnapdiffDBTraceCBData state;
  snapdiffStats_t stats;
  ASSERT_EQ(db.SnapdiffDBStartChangeLog(&state, &stats), 0);
  ASSERT_EQ(db.SnapdiffDBQuery(&SnapdiffDB::SnapdiffDBChangelogCallback, &state, nullptr), 0);
  db.SnapdiffDBStopChangeLog(&state);
  EXPECT_EQ(state.written, 6u);

  std::string expected = "earlier run\n" + header(db, "All Files/Directories");
  expected += kColumns + line(' ', "file create", "/a") + line(' ', "dir create ", "/b");
  expected += kColumns + line('*', "file modify", "/c\xE9") + line(' ', "dir delete ", "/d");
  expected += kColumns + line(' ', "other      ", "/e") + line(' ', "file delete", "/f");
  expected +=
      "\n\nChange Statisics\n\n    1 File Creates\n    1 Dir  Creates\n    1 File Deletes\n    1 Dir  Deletes\n    1 File Modifies\n    0 Dir  Modifies\n    1 Other\n\n    Total Changes: 6\n\n";
  EXPECT_EQ(readLines("snapdiff.changelog"), splitLines(expected));
}

TEST_F(SnapdiffTest, FilteredChangeLogHoldsOnlyExtendedNames) {
  ASSERT_EQ(add("/a", snapCreation, 1), 0);
  ASSERT_EQ(add("/b\xE9", snapCreation, 2), 0);
  // Set before the log is started, since the header already names the filter. With value 2 only
  // /b\xE9 is written, and the closing statistics count that one entry, not the two stored.
  TEST_SNAPDIFF_CHANGELOG.on = 1;
  TEST_SNAPDIFF_CHANGELOG.value = 2;
  SnapdiffDBTraceCBData state;
  snapdiffStats_t stats;
  ASSERT_EQ(db.SnapdiffDBStartChangeLog(&state, &stats), 0);
  ASSERT_EQ(db.SnapdiffDBQuery(&SnapdiffDB::SnapdiffDBChangelogCallback, &state, nullptr), 0);
  db.SnapdiffDBStopChangeLog(&state);
  std::string expected = header(db, "Files/Directories containing extended characters");
  expected += kColumns + line('*', "dir create ", "/b\xE9");
  struct stat st;
  ASSERT_EQ(stat("snapdiff.changelog", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  expected +=
      "\n\nChange Statisics\n\n    0 File Creates\n    1 Dir  Creates\n    0 File Deletes\n    0 Dir  Deletes\n    0 File Modifies\n    0 Dir  Modifies\n    0 Other\n\n    Total Changes: 1\n\n";
  EXPECT_EQ(readLines("snapdiff.changelog"), splitLines(expected));
}

TEST_F(SnapdiffTest, ChangeLogIsNeverWrittenThroughALink) {
  std::string target = dir.path() + "/elsewhere";
  // The link's target does not exist, so opening the log through the link would create it; its
  // absence afterwards shows that nothing was followed.
  ASSERT_EQ(symlink(target.c_str(), "snapdiff.changelog"), 0);
  SnapdiffDBTraceCBData state;
  snapdiffStats_t stats;
  EXPECT_EQ(db.SnapdiffDBStartChangeLog(&state, &stats), -1);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(db.SnapdiffDBStartChangeLog(nullptr, &stats), -1);
}

TEST_F(SnapdiffTest, CloseWithDeleteRemovesTheFile) {
  // The file exists as soon as initialisation is done, without any entry, so its absence after the
  // close is due to the delete flag.
  ASSERT_TRUE(fs::exists(dbFile()));
  db.SnapdiffDBClose(1);
  EXPECT_FALSE(fs::exists(dbFile()));
}

}  // namespace
