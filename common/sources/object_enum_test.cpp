/*
 * Runs the object scan, the volume match and the list-file rewrite against a fake directory
 * expansion that returns canned names. The fixture holds a descriptor, a volume list and a cursor;
 * its helpers append tracked records to the lists, and all() drains the scan into strings closed
 * by the final code. The fake finds its data through one file-level pointer, so SetUp has to aim
 * it at the fixture before a scan expands anything. A derived fixture adds a list file in a
 * temporary directory.
 */
#include "common/sources/object_enum.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/core/temp_dir_test_support.h"
#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"

namespace {

// Tracked memory is required because the lists and the descriptor free these texts themselves.
char* owned(const std::string& s) {
  char* copy = static_cast<char*>(vltMalloc(s.size() + 1, __FILE__, __LINE__));
  std::memcpy(copy, s.c_str(), s.size() + 1);
  return copy;
}

// What the fake expansion was asked, and the names it gives.
struct Expansion {
  std::vector<std::string> names;
  // Holds the latest call only, joined as dir|pattern|recursive|mode.
  std::string asked;
  int calls = 0;
};
// The expansion hook is a plain function pointer and can carry no state, hence this pointer to the
// running fixture's record.
Expansion* fake = nullptr;

// Builds a new list of fresh copies on each call, so deleting the list frees the names and leaves
// the fixture's vector reusable.
int fakeExpand(const char* dir, const char* pattern, int recursive, LinkedList_t** names, int mode) {
  ++fake->calls;
  fake->asked = std::string(dir) + "|" + pattern + "|" + std::to_string(recursive) + "|" +
                std::to_string(mode);
  *names = new_LinkedList(StandardFreeDestructor, 0);
  for (const std::string& n : fake->names) (*names)->InsertAtBottom(*names, owned(n));
  return 0;
}

class ObjectEnum : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = &expansion;
    sources::objEnumSetExpansion(fakeExpand);
    e = static_cast<objEnum_t*>(vltMalloc(sizeof(objEnum_t), __FILE__, __LINE__));
    // The scan reads flags that most tests never set; zero means real volumes and expansion mode
    // 1.
    std::memset(e, 0, sizeof *e);
    e->enumName = owned("enum");
    e->fileList = new_LinkedList(objEnumDeleteFileEntryData, 0);
    e->excludeList = new_LinkedList(StandardFreeDestructor, 0);
    volumes = new_LinkedList(objEnumDeleteVolumeData, 0);
  }
  // The cursor borrows the volume list, so it ends before that list is deleted. Neither the cursor
  // nor the descriptor frees the volumes.
  void TearDown() override {
    objEnumScanEnd(scan);
    objEnumDeleteEnumEntry(e);
    delete_LinkedList(volumes);
    sources::objEnumSetExpansion(nullptr);
    fake = nullptr;
  }
  // An omitted alt becomes an allocated empty string, not null; only extra stays null.
  void entry(const std::string& dir, const std::string& name, uint32_t recursive = 0,
             const std::string& alt = "", uint8_t kind = 0) {
    auto* f = static_cast<objEnumFile_t*>(vltMalloc(sizeof(objEnumFile_t), __FILE__, __LINE__));
    std::memset(f, 0, sizeof *f);
    f->recursive = recursive;
    f->objKind = kind;
    f->dirPath = owned(dir);
    f->fileName = owned(name);
    f->altLocation = owned(alt);
    e->fileList->InsertAtBottom(e->fileList, f);
  }
  void exclude(const std::string& pattern) {
    auto* x = static_cast<objEnumExclude_t*>(vltMalloc(sizeof(objEnumExclude_t), __FILE__, __LINE__));
    std::memset(x, 0, sizeof *x);
    int length = 0;
    // ASSERT_EQ leaves this helper only: the test is marked failed but its body goes on without
    // the pattern.
    ASSERT_EQ(mxCompile(pattern.c_str(), x->program, sizeof x->program, &length, &x->set, 0), 0);
    e->excludeList->InsertAtBottom(e->excludeList, x);
  }
  void volume(const std::string& name, const std::string& snap) {
    auto* v = static_cast<objEnumVolume_t*>(vltMalloc(sizeof(objEnumVolume_t), __FILE__, __LINE__));
    v->volName = owned(name);
    v->snapVolName = owned(snap);
    volumes->InsertAtBottom(volumes, v);
  }
  // Every object of the scan (backup variant), "rc=N" for the code that
  // ended it.
  std::vector<std::string> all(LinkedList_t* volList = nullptr) {
    std::vector<std::string> out;
    // An existing cursor is continued and volList is then ignored. A test that wants a fresh scan
    // ends the old one and sets scan to null first.
    if (scan == nullptr) {
      EXPECT_EQ(objEnumScanBegin(&scan, volList), 0);
    }
    char path[kObjEnumNameSize], vol[kObjEnumVolumeSize];
    // The bound turns a scan that never ends into a mismatch: 50 objects and no closing "rc="
    // instead of a hang.
    for (int i = 0; i < 50; ++i) {
      // Cleared each round so that an object for which no volume is written does not show the
      // previous one's.
      vol[0] = '\0';
      // The cast picks the backup variant; a bare nullptr would fit both overloads and not
      // compile.
      int rc = objEnumGetNextObj(scan, e, path, vol, static_cast<uint8_t*>(nullptr));
      if (rc != 0) {
        out.push_back("rc=" + std::to_string(rc));
        break;
      }
      out.push_back(vol[0] != '\0' ? std::string(path) + " on " + vol : path);
    }
    return out;
  }

  Expansion expansion;
  objEnum_t* e = nullptr;
  LinkedList_t* volumes = nullptr;
  objEnumScanHandle_t* scan = nullptr;
};

using Objects = std::vector<std::string>;

TEST_F(ObjectEnum, AnEntryWithoutPatternOrRecursionIsOneObject) {
  entry("/data/dir", "file.txt", 0, "", 7);
  ASSERT_EQ(objEnumScanBegin(&scan, nullptr), 0);
  char path[kObjEnumNameSize];
  uint8_t kind = 0;
  ASSERT_EQ(objEnumGetNextObj(scan, e, path, nullptr, &kind), 0);
  EXPECT_STREQ(path, "/data/dir/file.txt");
  EXPECT_EQ(kind, 7);
  EXPECT_EQ(objEnumGetNextObj(scan, e, path, nullptr, &kind), kObjEnumRcDone);
  // With neither wildcard nor recursion the path is joined from directory and name, without asking
  // the expansion.
  EXPECT_EQ(expansion.calls, 0);
}

TEST_F(ObjectEnum, TheExpansionsNamesComeInOrderAndExcludedOnesAreSkippedToTheEnd) {
  expansion.names = {"/d/a.tmp", "/d/keep", "/d/b.tmp", "/d/c.tmp"};
  entry("/d", "*", 1);
  exclude("/d/*.tmp");
  // Two excluded names follow the kept one, so the skipping has to run off the end of the
  // expansion and still report 121.
  EXPECT_EQ(all(), (Objects{"/d/keep", "rc=121"}));
  EXPECT_EQ(expansion.asked, "/d|*|1|1");
  // An alternate location is where the objects are read; mode 3 on request.
  objEnumScanEnd(scan);
  scan = nullptr;
  e->fileList->DeleteAllItems(e->fileList);
  e->excludeList->DeleteAllItems(e->excludeList);
  e->bExpandMode = 1;
  expansion.names = {"/alt/x", "/alt/y"};
  entry("/d", "x?", 0, "/alt");
  EXPECT_EQ(all(), (Objects{"/alt/x", "/alt/y", "rc=121"}));
  EXPECT_EQ(expansion.asked, "/alt|x?|0|3");
}

// Both entries are excluded, so one call has to pass over entry after entry and return 121 without
// yielding an object.
TEST_F(ObjectEnum, ExcludedSingleObjectsAreSkippedUpToTheEnd) {
  entry("/d", "one");
  entry("/d", "two");
  exclude("/d/*");
  EXPECT_EQ(all(), (Objects{"rc=121"}));
}

TEST_F(ObjectEnum, ThePlatformExpansionAnswersNotBuilt) {
  sources::objEnumSetExpansion(nullptr);
  entry("/d", "*");
  EXPECT_EQ(all(), (Objects{"rc=906"}));
}

TEST_F(ObjectEnum, AnExpansionOfNothingGivesThePatternOnce) {
  entry("/d", "*");
  entry("/d", "next");
  EXPECT_EQ(all(), (Objects{"/d/*", "/d/next", "rc=121"}));
}

TEST_F(ObjectEnum, TheLongestVolumePrefixWins) {
  volume("/a", "/snapA");
  volume("/a/b", "/snapB");
  char vol[kObjEnumNameSize], snap[kObjEnumNameSize], rest[kObjEnumNameSize];
  // Both volumes prefix the path; "/a/b" wins with 4 characters against 2, and the rest keeps its
  // leading separator.
  ASSERT_EQ(GetBestVolumeMatch("/a/b/c", volumes, vol, snap, rest), 0);
  EXPECT_STREQ(vol, "/a/b");
  EXPECT_STREQ(snap, "/snapB");
  EXPECT_STREQ(rest, "/c");
  ASSERT_EQ(GetBestVolumeMatch("/A/x", volumes, vol, snap, rest), 0);  // case is ignored
  EXPECT_STREQ(vol, "/a");
  EXPECT_STREQ(rest, "/x");
  EXPECT_EQ(GetBestVolumeMatch("/z", volumes, vol, snap, rest), kObjEnumRcNoVolume);
  EXPECT_EQ(GetBestVolumeMatch(nullptr, volumes, vol, snap, rest), kObjEnumRcBadArg);
}

TEST_F(ObjectEnum, SnapshotObjectsAreReadFromTheSnapshotAndExcludedByTheirRealNames) {
  volume("/data", "/snap/data");
  e->bAltVolume = 1;
  e->bRawPath = 1;
  entry("/data/x", "keep");
  entry("/data/x", "drop");
  exclude("/data/x/drop");
  // The second object is read as /snap/data/x/drop, yet the pattern /data/x/drop removes it, since
  // the test uses the real name. The volume reported is the real one too.
  EXPECT_EQ(all(volumes), (Objects{"/snap/data/x/keep on /data", "rc=121"}));
  // Without a volume list the scan cannot translate.
  objEnumScanEnd(scan);
  scan = nullptr;
  EXPECT_EQ(all(nullptr), (Objects{"rc=109"}));
}

TEST_F(ObjectEnum, TheCopyVariantTakesAQuestionMarkLiterallyAndNamesDestinations) {
  // The fake has names ready, so an expansion of "a?b" would show up as /d/sub/f1 instead of the
  // literal path.
  entry("/d", "a?b", 0, "/dest/a?b");
  expansion.names = {"/d/sub/f1", "/d/sub/f2"};
  exclude("/d/*");  // the copy variant applies no excludes
  ASSERT_EQ(objEnumScanBegin(&scan, nullptr), 0);
  char path[kObjEnumNameSize], dest[kObjEnumNameSize];
  ASSERT_EQ(objEnumGetNextObj(scan, e, path, nullptr, dest), 0);
  EXPECT_STREQ(path, "/d/a?b");
  EXPECT_STREQ(dest, "/dest/a?b");
  EXPECT_EQ(expansion.calls, 0);
  EXPECT_EQ(objEnumGetNextObj(scan, e, path, nullptr, dest), kObjEnumRcDone);
}

// A list file on disk, rewritten to its snapshot volumes.
class ListRewrite : public ObjectEnum {
 protected:
  void SetUp() override {
    ObjectEnum::SetUp();
    list = dir.path() + "/list";
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // rewrite opens the file.
  void write(const std::string& text) { std::ofstream(list) << text; }
  std::string read() {
    std::ifstream in(list);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  core_test::TempDir dir;
  std::string list;
};

TEST_F(ListRewrite, LinesNameTheirSnapshotVolumeAndAVolumeWithoutOneIsDropped) {
  volume("/a", "/snapA");
  volume("/b", "");
  write("/a/one\n/b/two\n/a/x/three\n");
  // The line on /b matches a volume whose snapshot name is empty, so it is dropped and does not
  // fail the rewrite.
  ASSERT_EQ(objEnumAuditFileSub(list.c_str(), 1, volumes), 0);
  EXPECT_EQ(read(), "/snapA/one\n/snapA/x/three\n");
  // Nothing changes without bit 0 of the flags.
  ASSERT_EQ(objEnumAuditFileSub(list.c_str(), 2, volumes), 0);
  EXPECT_EQ(read(), "/snapA/one\n/snapA/x/three\n");
  // The work file beside the list must not outlive a successful rewrite.
  EXPECT_NE(access((list + ".tmp").c_str(), F_OK), 0);
}

TEST_F(ListRewrite, ALineOnNoVolumeLeavesTheListAsItWas) {
  volume("/a", "/snapA");
  write("/a/one\n/c/lost\n/a/two\n");
  // The bad line is the second, after one that could be translated, so a rewrite in place would
  // show in the comparison below.
  EXPECT_EQ(objEnumAuditFileSub(list.c_str(), 1, volumes), kObjEnumRcNoVolume);
  EXPECT_EQ(read(), "/a/one\n/c/lost\n/a/two\n");
  EXPECT_EQ(objEnumAuditFileSub((dir.path() + "/missing").c_str(), 1, volumes),
            kObjEnumRcCannotOpen);
}

}  // namespace
