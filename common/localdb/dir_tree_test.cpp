/*
 * Drives the in-memory directory tree through its public calls and compares what comes back. The
 * fixture gives each test a fresh tree and a case rule that depends only on a number in the
 * attributes, so results do not vary with the host's file systems. Helpers drain the cursor calls
 * and the per-thread enumeration into vectors, which checks order, count and content in one
 * comparison. The tests cover insertion and replacement rules, lookups in different orders,
 * walking, threads, null arguments, failed allocations and pool switching. A tree made inside a
 * test is destroyed there, since the fixture frees only its own.
 */
#include "common/localdb/dir_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/core/memory_pool.h"
#include "common/files/file_spec.h"
#include "common/platform/threads.h"
#include "common/verbs/query_resp.h"

namespace {

constexpr uint8_t kFsCaseless = 77;  // a file-system type the tests make case-insensitive

// Installed through dtSetCaseRule. Attributes with fs 0 therefore compare names case-sensitively,
// and those with fs 77 do not.
int testCaseRule(uint16_t fsType) { return fsType == kFsCaseless ? 0 : 1; }

// The size doubles as a marker: tests read it back to tell which attributes an entry holds. fs
// picks the case rule, so leaving it out means case-sensitive names.
Attrib attrOf(uint64_t size, uint8_t fs = 0) {
  Attrib a{};
  a.size = size;
  a.fs = fs;
  a.type = 2;
  return a;
}

// Read high byte first, 0x07 and 0xE0 make 0x07E0, the year 2016, and 0xE1 makes 2017. Month and
// day are fixed, so the low year byte alone decides which record is later, while objId tells which
// one was kept.
ServerAttrib srvDated(uint64_t objId, unsigned char year) {
  ServerAttrib s{};
  s.objId = objId;
  s.insDate.year[0] = 0x07;
  s.insDate.year[1] = year;
  s.insDate.mon = 1;
  s.insDate.day = 1;
  return s;
}

// One row of a dtGetSubDir enumeration.
struct SubDir {
  std::string parent;
  std::string name;
  int depth;
  int last;
  bool hasAttrib;
  bool operator==(const SubDir&) const = default;
};

// Only the first call names the tree. The null calls continue the state held for this thread, so
// nothing else on the thread may start an enumeration before the loop ends. The final check tells
// a normal end, 121, from a failure such as 102.
std::vector<SubDir> enumerate(PrivDirTree* t) {
  std::vector<SubDir> rows;
  std::string parent, name;
  Attrib* local = nullptr;
  ServerAttrib* srv = nullptr;
  int depth = 0, last = 0;
  int rc = dtGetSubDir(t, &parent, &name, &local, &srv, &depth, &last);
  while (rc == 0) {
    rows.push_back({parent, name, depth, last, local != nullptr});
    rc = dtGetSubDir(nullptr, &parent, &name, &local, &srv, &depth, &last);
  }
  EXPECT_EQ(rc, 121);
  return rows;
}

// dtStrtExam places both cursors and the loop drains only the one for files. A directory that is
// not there fails the expectation and gives an empty list, because the cursors are then cleared.
std::vector<std::string> filesOf(PrivDirTree* t, const char* dir, int cs = 1) {
  std::vector<std::string> names;
  EXPECT_EQ(dtStrtExam(t, dir, cs), 1) << dir;
  while (const char* n = dtGetNext(t, kDtNextFile, nullptr, nullptr)) names.push_back(n);
  return names;
}

// Gives direct children only, never deeper levels, and each name keeps its leading delimiter.
std::vector<std::string> subDirsOf(PrivDirTree* t, const char* dir, int cs = 1) {
  std::vector<std::string> names;
  EXPECT_EQ(dtStrtExam(t, dir, cs), 1) << dir;
  while (const char* n = dtGetNext(t, kDtNextSubDir, nullptr, nullptr)) names.push_back(n);
  return names;
}

// mpPoolInit comes before dtCreate because a tree needs a pool. The case rule belongs to no tree,
// so TearDown puts the default back for tests outside this fixture. TearDown also runs when SetUp
// fails; it then passes null, which dtDestroy accepts.
class DirTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mpPoolInit();
    localdb::dtSetCaseRule(testCaseRule);
    tree = dtCreate(7, "/fs");
    ASSERT_NE(tree, nullptr);
  }
  void TearDown() override {
    dtDestroy(tree);
    localdb::dtSetCaseRule(nullptr);
  }
  PrivDirTree* tree = nullptr;
};

// Inserting /a/b first makes /a as a bare parent with bit 0 clear, so the search for a missing
// directory stops at /a although its entry exists. Inserting /a later sets the bit on that same
// entry, which is why the pointer ea stays good and the final count is 3: the root, /a and /a/b.
TEST_F(DirTreeTest, ParentMadeByDeeperPathIsMissingUntilInserted) {
  Attrib a = attrOf(1);
  ASSERT_EQ(dtInsDir(tree, "/a/b", &a, nullptr, 5), 0);
  std::string missing;
  EXPECT_EQ(dtFindMissingDir(tree, "/a/b", &missing, 1), 105);
  EXPECT_EQ(missing, "/a");
  const S_DirEntry* ea = localdb::dtRoot(tree)->child;
  ASSERT_NE(ea, nullptr);
  EXPECT_STREQ(dtEntryName(ea), "/a");
  EXPECT_EQ(ea->flags & kDirEntryInserted, 0u);
  EXPECT_EQ(ea->child->flags & kDirEntryInserted, kDirEntryInserted);

  ASSERT_EQ(dtInsDir(tree, "/a", &a, nullptr, 6), 0);
  EXPECT_EQ(dtFindMissingDir(tree, "/a/b", &missing, 1), 0);
  EXPECT_EQ(missing, "");
  // /a/b/c is the first absent component, so the result ends there and leaves out /d.
  EXPECT_EQ(dtFindMissingDir(tree, "/a/b/c/d", &missing, 1), 105);
  EXPECT_EQ(missing, "/a/b/c");
  // Inserted again without server attributes: nothing changes.
  EXPECT_EQ(dtInsDir(tree, "/a", &a, nullptr, 9), 1);
  EXPECT_EQ(ea->value, 6u);
  EXPECT_EQ(dtCountSubDirs(tree), 3);
}

// Sizes 10 and 20 tell the attributes apart, and 111 and 222 the values: the entry must end with
// size 20 and value 111. Inserting /g in between puts another name at the tail, so the repeated /f
// has to be found earlier in the list.
TEST_F(DirTreeTest, FileInsertedTwiceKeepsNewerAttributesAndFirstValue) {
  Attrib first = attrOf(10), second = attrOf(20);
  ASSERT_EQ(dtInsFile(tree, "/d", "/f", &first, 111), 0);
  ASSERT_EQ(dtInsFile(tree, "/d", "/g", &first, 112), 0);
  ASSERT_EQ(dtInsFile(tree, "/d", "/f", &second, 222), 0);
  EXPECT_EQ(filesOf(tree, "/d"), (std::vector<std::string>{"/f", "/g"}));
  Attrib out{};
  uint64_t value = 0;
  // The cursors are placed again because filesOf has run the file cursor to its end.
  ASSERT_EQ(dtStrtExam(tree, "/d", 1), 1);
  ASSERT_STREQ(dtGetNext(tree, kDtNextFile, &out, &value), "/f");
  EXPECT_EQ(out.size, 20u);
  EXPECT_EQ(value, 111u);
}

// In byte order /B (0x42) comes before /a (0x61). Getting /a first shows that the inserted
// attributes' case rule decides the order, for directories and files alike.
TEST_F(DirTreeTest, CaseInsensitiveNamesOrderWithoutRegardToCase) {
  Attrib ci = attrOf(1, kFsCaseless);
  ASSERT_EQ(dtInsDir(tree, "/B", &ci, nullptr, 0), 0);
  ASSERT_EQ(dtInsDir(tree, "/a", &ci, nullptr, 0), 0);
  ASSERT_EQ(dtInsFile(tree, "/a", "/B", &ci, 0), 0);
  ASSERT_EQ(dtInsFile(tree, "/a", "/a", &ci, 0), 0);
  EXPECT_EQ(subDirsOf(tree, "/", 0), (std::vector<std::string>{"/a", "/B"}));
  EXPECT_EQ(filesOf(tree, "/a", 0), (std::vector<std::string>{"/a", "/B"}));
  // The same names differing only in case are one entry.
  ASSERT_EQ(dtInsFile(tree, "/A", "/b", &ci, 0), 0);
  EXPECT_EQ(filesOf(tree, "/a", 0), (std::vector<std::string>{"/a", "/B"}));
  // The probe is input as well as output: its fs of 77 is what lets /A and /b match the stored /a
  // and /B.
  Attrib probe = attrOf(0, kFsCaseless);
  EXPECT_EQ(dtFindFile(tree, "/A", "/b", &probe, 0), 1);
  // Case-sensitive: B sorts before a.
  PrivDirTree* cs = dtCreate(8, "/cs");
  Attrib sens = attrOf(1);
  dtInsDir(cs, "/B", &sens, nullptr, 0);
  dtInsDir(cs, "/a", &sens, nullptr, 0);
  EXPECT_EQ(subDirsOf(cs, "/"), (std::vector<std::string>{"/B", "/a"}));
  dtDestroy(cs);
}

// A record that is not taken still gives 0, not 1, because srv is not null; objId, not the return
// code, shows which one is held. Against the stored 0xE0, the record dated 0xD0 is ignored and the
// one dated 0xE1 replaces it.
TEST_F(DirTreeTest, ServerRecordReplacedOnlyByLaterInsertionDate) {
  Attrib a = attrOf(1);
  ServerAttrib newer = srvDated(1, 0xE0), older = srvDated(2, 0xD0), latest = srvDated(3, 0xE1);
  ASSERT_EQ(dtInsDir(tree, "/x", &a, &newer, 0), 0);
  const S_DirEntry* e = localdb::dtRoot(tree)->child;
  ASSERT_NE(e->srvAttrib, nullptr);
  EXPECT_EQ(dtInsDir(tree, "/x", &a, &older, 0), 0);
  EXPECT_EQ(e->srvAttrib->objId, 1u);
  EXPECT_EQ(dtInsDir(tree, "/x", &a, &newer, 0), 0);
  EXPECT_EQ(e->srvAttrib->objId, 1u);
  EXPECT_EQ(dtInsDir(tree, "/x", &a, &latest, 0), 0);
  EXPECT_EQ(e->srvAttrib->objId, 3u);
}

// The member array belongs to the caller, here on the stack, so a copied pointer would dangle once
// the caller is done. The count must go to 0 together with the pointer, or a reader would expect
// two members with no list behind them.
TEST_F(DirTreeTest, ServerCopyNeverSharesTheCallersGroupList) {
  Attrib a = attrOf(1);
  ServerGroupEntry members[2] = {{1, 10}, {1, 11}};
  ServerAttrib s = srvDated(4, 0xE0);
  s.groupCount = 2;
  s.groupList = members;
  ASSERT_EQ(dtInsDir(tree, "/x", &a, &s, 0), 0);
  const S_DirEntry* e = localdb::dtRoot(tree)->child;
  EXPECT_EQ(e->srvAttrib->groupList, nullptr);
  EXPECT_EQ(e->srvAttrib->groupCount, 0);
}

// The refused kinds 3 and 0 are tried first, so the valid calls after them also show that a
// refusal moves neither cursor. Reading the subdirectory does not advance the file cursor.
TEST_F(DirTreeTest, GetNextOfAnotherKindGivesNone) {
  Attrib a = attrOf(1);
  dtInsDir(tree, "/a", &a, nullptr, 0);
  dtInsFile(tree, "/", "/f", &a, 0);
  ASSERT_EQ(dtStrtExam(tree, "/", 1), 1);
  EXPECT_EQ(dtGetNext(tree, 3, nullptr, nullptr), nullptr);
  EXPECT_EQ(dtGetNext(tree, 0, nullptr, nullptr), nullptr);
  EXPECT_STREQ(dtGetNext(tree, kDtNextSubDir, nullptr, nullptr), "/a");
  EXPECT_STREQ(dtGetNext(tree, kDtNextFile, nullptr, nullptr), "/f");
  EXPECT_EQ(dtStrtExam(tree, "/nowhere", 1), 0);
  EXPECT_EQ(dtGetNext(tree, kDtNextSubDir, nullptr, nullptr), nullptr);
  EXPECT_EQ(dtGetNext(tree, kDtNextFile, nullptr, nullptr), nullptr);
  // Without a path the cursor is the root itself.
  ASSERT_EQ(dtStrtExam(tree, nullptr, 1), 1);
  // The root's name is empty, so the call gives an empty string; null would mean the end.
  EXPECT_STREQ(dtGetNext(tree, kDtNextSubDir, nullptr, nullptr), "");
}

TEST_F(DirTreeTest, RootOnlyTreeEnumeratesTheRootThenEnds) {
  std::vector<SubDir> rows = enumerate(tree);
  ASSERT_EQ(rows.size(), 1u);
  // The root comes from dtCreate and was never inserted, so it has no local attributes. Having no
  // siblings, it counts as the last one.
  EXPECT_EQ(rows[0], (SubDir{"", "", 0, 1, false}));
  // Continuing after the end, or without a start, stays at the end.
  std::string p, n;
  EXPECT_EQ(dtGetSubDir(nullptr, &p, &n, nullptr, nullptr, nullptr, nullptr), 121);
}

// /a/y/deep goes in with null attributes, so it is listed but has no attributes in its row. The
// last flag speaks only of an entry's own siblings: /a/y is last under /a although /b still
// follows in the enumeration.
TEST_F(DirTreeTest, SubDirEnumerationIsDepthFirstWithParentsAndLastFlags) {
  Attrib a = attrOf(1);
  for (const char* p : {"/a", "/a/x", "/a/y", "/b"}) ASSERT_EQ(dtInsDir(tree, p, &a, nullptr, 0), 0);
  ASSERT_EQ(dtInsDir(tree, "/a/y/deep", nullptr, nullptr, 0), 0);
  std::vector<SubDir> expected = {
      {"", "", 0, 1, false},       {"", "/a", 1, 0, true},        {"/a", "/x", 2, 0, true},
      {"/a", "/y", 2, 1, true},    {"/a/y", "/deep", 3, 1, false}, {"", "/b", 1, 1, true},
  };
  EXPECT_EQ(enumerate(tree), expected);
  EXPECT_EQ(dtCountSubDirs(tree), 6);
}

// Each thread enumerates its own tree at the same time; an enumeration kept
// in process state would mix the two.
TEST_F(DirTreeTest, ThreadsEnumeratingTreesDoNotDisturbEachOther) {
  Attrib a = attrOf(1);
  PrivDirTree* other = dtCreate(9, "/other");
  ASSERT_NE(other, nullptr);
  // Each pass gives tree two directories, /tNNN and its /sub, but gives other only one. With the
  // root that makes 2 x 40 + 1 = 81 rows against 40 + 1 = 41, so mixed enumerations cannot look
  // alike.
  for (int i = 0; i < 40; ++i) {
    std::string d = "/t" + std::to_string(100 + i);
    dtInsDir(tree, (d + "/sub").c_str(), &a, nullptr, 0);
    dtInsDir(other, ("/o" + std::to_string(100 + i)).c_str(), &a, nullptr, 0);
  }
  // The references are taken one after the other before any worker starts, so no interleaving can
  // affect them.
  const std::vector<SubDir> wantTree = enumerate(tree);
  const std::vector<SubDir> wantOther = enumerate(other);
  ASSERT_EQ(wantTree.size(), 81u);
  ASSERT_EQ(wantOther.size(), 41u);

  std::atomic<int> ready{0};
  // Each worker counts itself in and waits for the count to reach 2, so that the two loops overlap
  // instead of running one after the other.
  auto run = [&](PrivDirTree* t, std::vector<SubDir>* out) {
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    for (int round = 0; round < 50; ++round) {
      std::vector<SubDir> got;
      std::string parent, name;
      int depth = 0, last = 0;
      Attrib* local = nullptr;
      int rc = dtGetSubDir(t, &parent, &name, &local, nullptr, &depth, &last);
      while (rc == 0) {
        got.push_back({parent, name, depth, last, local != nullptr});
        // Yielding after each row gives the other thread a chance to step its own enumeration in
        // between.
        std::this_thread::yield();
        rc = dtGetSubDir(nullptr, &parent, &name, &local, nullptr, &depth, &last);
      }
      // Trouble is reported by emptying the result, which then differs from the non-empty
      // reference after the joins. Round 0 has no earlier round to compare with, hence the test on
      // round.
      if (rc != 121 || (round > 0 && got != *out)) {
        out->clear();
        return;
      }
      *out = got;
    }
  };
  std::vector<SubDir> gotTree, gotOther;
  std::thread t1(run, tree, &gotTree), t2(run, other, &gotOther);
  // Both joins must come before the results are read and before other is destroyed, since the
  // workers use them until they end.
  t1.join();
  t2.join();
  EXPECT_EQ(gotTree, wantTree);
  EXPECT_EQ(gotOther, wantOther);
  dtDestroy(other);
}

// stopAt is the number, counted from 1, of the call that ends the walk. The default is far beyond
// what a test reaches, so the walk runs through.
struct Recorded {
  std::vector<std::string> calls;
  size_t stopAt = SIZE_MAX;
};

// Notes a call as path|name|size. The note is made before the stop test, so the stopping call is
// in the list too: with stopAt 2 the list holds two entries.
int recordCall(void* arg, backupSpec*, Attrib* attr, fileSpec_t* spec) {
  auto* r = static_cast<Recorded*>(arg);
  r->calls.push_back(std::string(spec->hl) + "|" + spec->ll + "|" + std::to_string(attr->size));
  return r->calls.size() == r->stopAt ? 42 : 0;
}

// Files have sizes 1 to 3 and directories 0, so the last field shows which is which. The walk
// gives /f, then goes down through /s1 and its /deep before it reports /s1 itself, then /s2. /top,
// where it starts, gets no call.
TEST_F(DirTreeTest, WalkGivesFilesThenEachSubdirectoryAfterItsContents) {
  Attrib d = attrOf(0), f1 = attrOf(1), f2 = attrOf(2), f3 = attrOf(3);
  dtInsDir(tree, "/top", &d, nullptr, 0);
  dtInsDir(tree, "/top/s1", &d, nullptr, 0);
  dtInsDir(tree, "/top/s1/deep", nullptr, nullptr, 0);  // only a parent: no call of its own
  dtInsFile(tree, "/top", "/f", &f1, 0);
  dtInsFile(tree, "/top/s1", "/g", &f2, 0);
  dtInsFile(tree, "/top/s1/deep", "/h", &f3, 0);
  dtInsDir(tree, "/top/s2", &d, nullptr, 0);

  // The walked directory is the path part followed by the name part: empty plus /top here, /top
  // plus /none further down.
  fileSpec_t* spec = fmNewFileSpec("/fs", "", "/top");
  ASSERT_NE(spec, nullptr);
  Recorded r;
  EXPECT_EQ(dtWalk(tree, spec, recordCall, &r, nullptr), 0);
  const std::vector<std::string> all = {
      "/top|/f|1", "/top/s1|/g|2", "/top/s1/deep|/h|3", "/top|/s1|0", "/top|/s2|0",
  };
  EXPECT_EQ(r.calls, all);

  // The 42 must come back unchanged with no third call made. Using spec again also shows that the
  // first walk left its names as they were.
  Recorded stop;
  stop.stopAt = 2;
  EXPECT_EQ(dtWalk(tree, spec, recordCall, &stop, nullptr), 42);
  EXPECT_EQ(stop.calls, (std::vector<std::string>{all[0], all[1]}));

  fileSpec_t* absent = fmNewFileSpec("/fs", "/top", "/none");
  Recorded none;
  EXPECT_EQ(dtWalk(tree, absent, recordCall, &none, nullptr), 0);
  EXPECT_TRUE(none.calls.empty());
  fmDeleteFileSpec(absent);
  fmDeleteFileSpec(spec);
}

// The same directories and files inserted in ascending, descending and
// shuffled order make the same tree, and every entry is found afterwards in
// any order: the lookup hints must never lose or duplicate an entry.
TEST_F(DirTreeTest, InsertionOrderDoesNotChangeTheTree) {
  std::vector<std::string> dirs;
  std::vector<std::pair<std::string, std::string>> files;
  // Makes 12 directories with 4 subdirectories each, 60 in all, and 60 files: one in each
  // directory. Numbers start at 10 so that all have two digits.
  for (int i = 0; i < 12; ++i) {
    std::string d = "/d" + std::to_string(10 + i);
    dirs.push_back(d);
    for (int j = 0; j < 4; ++j) {
      dirs.push_back(d + "/s" + std::to_string(j));
      files.emplace_back(d + "/s" + std::to_string(j), "/f" + std::to_string(20 + j * 3 + i % 3));
    }
    files.emplace_back(d, "/g" + std::to_string(i));
  }
  std::sort(dirs.begin(), dirs.end());
  std::sort(files.begin(), files.end());
  std::vector<SubDir> reference;
  // The fixed seed repeats the same shuffles from run to run, so a failing order can be
  // reproduced.
  std::mt19937 rng(1234);
  for (int order = 0; order < 6; ++order) {
    std::vector<std::string> d = dirs;
    auto f = files;
    // Order 0 is ascending, with parents before children; order 1 is descending, with children
    // first; orders 2 to 5 are shuffled.
    if (order == 1) {
      std::reverse(d.begin(), d.end());
      std::reverse(f.begin(), f.end());
    } else if (order > 1) {
      std::shuffle(d.begin(), d.end(), rng);
      std::shuffle(f.begin(), f.end(), rng);
    }
    PrivDirTree* t = dtCreate(1, "/fs");
    Attrib a = attrOf(1);
    // In descending order /d10/s3 arrives before /d10, which is then already there as a bare
    // parent. Inserting it must still give 0, because 1 is only for a directory that was inserted
    // itself.
    for (const auto& p : d) ASSERT_EQ(dtInsDir(t, p.c_str(), &a, nullptr, 0), 0) << p;
    for (const auto& [dir, name] : f) ASSERT_EQ(dtInsFile(t, dir.c_str(), name.c_str(), &a, 0), 0);
    std::vector<SubDir> rows = enumerate(t);
    // The ascending run supplies the reference, 60 directories plus the root.
    if (order == 0) {
      reference = rows;
      ASSERT_EQ(rows.size(), dirs.size() + 1);
    }
    EXPECT_EQ(rows, reference) << "order " << order;
    EXPECT_EQ(dtCountSubDirs(t), static_cast<int>(dirs.size()) + 1);
    for (const auto& [dir, name] : f) {
      Attrib probe = attrOf(0);
      EXPECT_EQ(dtFindFile(t, dir.c_str(), name.c_str(), &probe, 1), 1) << dir << name;
      // A miss right after each hit leaves the lookup at a place where nothing matched; the next
      // name must still be found from there.
      EXPECT_EQ(dtFindFile(t, dir.c_str(), (name + "x").c_str(), &probe, 1), 0);
    }
    std::string missing;
    for (const auto& p : d) EXPECT_EQ(dtFindMissingDir(t, p.c_str(), &missing, 1), 0) << p;
    for (const auto& p : d) {
      EXPECT_EQ(dtStrtExam(t, p.c_str(), 1), 1) << p;
    }
    // Within one directory the files come out sorted whatever the order in.
    std::vector<std::string> got = filesOf(t, "/d10/s1");
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    dtDestroy(t);
  }
}

TEST_F(DirTreeTest, FindFileInAscendingAndDescendingOrder) {
  Attrib a = attrOf(1);
  std::vector<std::string> names;
  // Names run from /n1000 to /n1098 in steps of two, leaving each odd number as a gap. The size
  // equals the index, so a hit on the wrong entry shows up.
  for (int i = 0; i < 50; ++i) {
    names.push_back("/n" + std::to_string(1000 + i * 2));
    Attrib ai = attrOf(i);
    ASSERT_EQ(dtInsFile(tree, "/dir", names.back().c_str(), &ai, i), 0);
  }
  dtInitFindFile(tree);
  for (int i = 0; i < 50; ++i) {
    Attrib probe = attrOf(0);
    ASSERT_EQ(dtFindFile(tree, "/dir", names[i].c_str(), &probe, 1), 1);
    EXPECT_EQ(probe.size, static_cast<uint64_t>(i));
  }
  // Each name now lies before the one just found, so a search that only moved forward from the
  // cursor would miss it.
  for (int i = 49; i >= 0; --i) {
    Attrib probe = attrOf(0);
    ASSERT_EQ(dtFindFile(tree, "/dir", names[i].c_str(), &probe, 1), 1);
    EXPECT_EQ(probe.size, static_cast<uint64_t>(i));
  }
  Attrib probe = attrOf(0);
  // /n1001 falls in the gap between two stored names. After this miss and one in an absent
  // directory, the last name must still be found.
  EXPECT_EQ(dtFindFile(tree, "/dir", "/n1001", &probe, 1), 0);
  EXPECT_EQ(dtFindFile(tree, "/nodir", "/n1000", &probe, 1), 0);
  EXPECT_EQ(dtFindFile(tree, "/dir", "/n1098", &probe, 1), 1);
  std::string remembered;
  // The lookups passed 1 for rememberPath and the last of them named /dir, so that is the path
  // remembered.
  dtDirPath(tree, &remembered);
  EXPECT_EQ(remembered, "/dir");
  (void)a;
}

TEST_F(DirTreeTest, DeepAndLongPathsAreHeldWhole) {
  // 600 levels.
  std::string deep;
  // Names repeat every ten levels, so equal names at different depths must stay separate entries.
  for (int i = 0; i < 600; ++i) deep += "/l" + std::to_string(i % 10);
  Attrib a = attrOf(1);
  ASSERT_EQ(dtInsDir(tree, deep.c_str(), &a, nullptr, 0), 0);
  ASSERT_EQ(dtInsFile(tree, deep.c_str(), "/leaf", &a, 0), 0);
  // A 4,000-byte path of a few long components.
  std::string longPath;
  while (longPath.size() < 4000) longPath += "/" + std::string(199, 'q');
  // Twenty components of 200 bytes, delimiter included, make the 4,000 bytes; this is the 20 in
  // the counts below.
  longPath.resize(4000);
  ASSERT_EQ(dtInsDir(tree, longPath.c_str(), &a, nullptr, 0), 0);
  ASSERT_EQ(dtInsFile(tree, longPath.c_str(), "/file", &a, 0), 0);

  std::vector<SubDir> rows = enumerate(tree);
  ASSERT_EQ(rows.size(), 1u + 600u + 20u);
  int maxDepth = 0;
  for (const SubDir& r : rows) {
    maxDepth = std::max(maxDepth, r.depth);
    // Only the two deepest directories were inserted themselves; the rest exist as parents.
    // Joining parent and name gives the whole path because each name keeps its delimiter.
    EXPECT_EQ(r.hasAttrib, (r.parent + r.name == deep || r.parent + r.name == longPath))
        << r.parent.size();
  }
  EXPECT_EQ(maxDepth, 600);
  Attrib probe = attrOf(0);
  EXPECT_EQ(dtFindFile(tree, deep.c_str(), "/leaf", &probe, 0), 1);
  EXPECT_EQ(dtFindFile(tree, longPath.c_str(), "/file", &probe, 0), 1);
  std::string missing;
  EXPECT_EQ(dtFindMissingDir(tree, deep.c_str(), &missing, 1), 105);
  EXPECT_EQ(missing, "/l0");
  EXPECT_EQ(dtCountSubDirs(tree), 1 + 600 + 20);

  // Empty path and name parts stand for the root, so the walk covers the whole tree.
  fileSpec_t* spec = fmNewFileSpec("/fs", "", "");
  Recorded r;
  EXPECT_EQ(dtWalk(tree, spec, recordCall, &r, nullptr), 0);
  EXPECT_EQ(r.calls.size(), 4u);  // two files, two inserted directories
  fmDeleteFileSpec(spec);
  dtPrintDirTree(tree);
}

// dtWalk differs from the other calls that give a code: a null tree gives 0, as for a directory
// that is not in the tree. The void calls only have to return.
TEST_F(DirTreeTest, NullTreeAndNamesAreRefusedWithoutACrash) {
  Attrib a = attrOf(1);
  std::string out;
  EXPECT_EQ(dtInsDir(nullptr, "/a", &a, nullptr, 0), 109);
  EXPECT_EQ(dtInsFile(nullptr, "/a", "/f", &a, 0), 109);
  EXPECT_EQ(dtInsFile(tree, "/a", nullptr, &a, 0), 109);
  EXPECT_EQ(dtStrtExam(nullptr, "/a", 1), 0);
  EXPECT_EQ(dtGetNext(nullptr, kDtNextFile, nullptr, nullptr), nullptr);
  EXPECT_EQ(dtFindFile(nullptr, "/a", "/f", &a, 0), 0);
  EXPECT_EQ(dtFindMissingDir(nullptr, "/a", &out, 1), 109);
  EXPECT_EQ(dtDirPath(nullptr, &out), 109);
  EXPECT_EQ(dtSetUseAltName(nullptr, 1), 109);
  EXPECT_EQ(dtChgMemPool(nullptr, 3), -1);
  EXPECT_EQ(dtCountSubDirs(nullptr), 0);
  dtInitFindFile(nullptr);
  dtPrintDirTree(nullptr);
  dtDestroy(nullptr);
  Recorded r;
  EXPECT_EQ(dtWalk(nullptr, nullptr, recordCall, &r, nullptr), 0);
}

TEST_F(DirTreeTest, FailedAllocationsLeaveTheTreeUsable) {
  Attrib a = attrOf(1);
  ServerAttrib srv = srvDated(1, 0xE0);
  // The switch affects file entries and server records, not directory entries. /d and /e are
  // therefore still made, and the -1 comes from what should go into them.
  const int own = dtChgMemPool(tree, 4000);  // not a pool: every allocation there fails
  EXPECT_EQ(dtInsFile(tree, "/d", "/f", &a, 0), -1);
  EXPECT_EQ(dtInsDir(tree, "/e", &a, &srv, 0), -1);
  EXPECT_EQ(dtChgMemPool(tree, own), 4000);
  // The retry must not meet a half-made /f; the list checked afterwards holds the name exactly
  // once.
  EXPECT_EQ(dtInsFile(tree, "/d", "/f", &a, 0), 0);
  EXPECT_EQ(dtInsDir(tree, "/e", &a, &srv, 0), 0);
  EXPECT_EQ(filesOf(tree, "/d"), (std::vector<std::string>{"/f"}));
  std::string missing;
  EXPECT_EQ(dtFindMissingDir(tree, "/e", &missing, 1), 0);
}

// Alternate names are in no order: entries keep their order of arrival and
// every lookup searches the whole list.
TEST_F(DirTreeTest, AlternateNamesSearchWholeListsAndBuildTheirPath) {
  Attrib a = attrOf(1);
  ASSERT_EQ(dtSetUseAltName(tree, 1), 0);
  for (const char* p : {"/m/z", "/m/b", "/m/k", "/a"}) ASSERT_EQ(dtInsDir(tree, p, &a, nullptr, 0), 0);
  // The names come back as they arrived. A search that stopped at the first greater name would end
  // at /z and miss /b, and the repeated insertion would then add it twice.
  EXPECT_EQ(subDirsOf(tree, "/m"), (std::vector<std::string>{"/z", "/b", "/k"}));
  ASSERT_EQ(dtInsDir(tree, "/m/b", &a, nullptr, 0), 1);
  std::string path;
  dtDirPath(tree, &path);
  EXPECT_EQ(path, "/m/b");
  EXPECT_EQ(dtCountSubDirs(tree), 6);
  ASSERT_EQ(dtSetUseAltName(tree, 0), 0);
  EXPECT_EQ(dtStrtExam(tree, "/a", 1), 1);
}

TEST_F(DirTreeTest, CreateFailsCleanlyWithoutAPool) {
  // Only the next pool creation fails, so the second dtCreate succeeds.
  core::failNextPoolCreates(1);
  EXPECT_EQ(dtCreate(1, "/x"), nullptr);
  PrivDirTree* t = dtCreate(1, ".[Root]");
  ASSERT_NE(t, nullptr);
  // The ".[Root]" tree also splits at "\".
  Attrib a = attrOf(1);
  ASSERT_EQ(dtInsDir(t, "\\a\\b", &a, nullptr, 0), 0);
  // The first path made this directory as a bare parent, so inserting it gives 0 and completes the
  // path for the search that follows.
  ASSERT_EQ(dtInsDir(t, "\\a", &a, nullptr, 0), 0);
  std::string missing;
  EXPECT_EQ(dtFindMissingDir(t, "\\a\\b", &missing, 1), 0);
  EXPECT_EQ(dtCountSubDirs(t), 3);
  dtDestroy(t);
}

TEST_F(DirTreeTest, FilesGoToTheCurrentPool) {
  int phase = vltpCreate(8, __FILE__, __LINE__);
  ASSERT_GT(phase, 0);
  const int own = dtChgMemPool(tree, phase);
  Attrib a = attrOf(1);
  ASSERT_EQ(dtInsFile(tree, "/p", "/f", &a, 0), 0);
  const S_FNEntry* f = localdb::dtRoot(tree)->child->firstFile;
  bool inPhasePool = false;
  // The entry lies in the pool when its address falls within the used bytes of one of the chunks,
  // the end excluded.
  for (const core::PoolChunkState& c : core::poolChunks(phase)) {
    const char* lo = static_cast<const char*>(c.data);
    if (reinterpret_cast<const char*>(f) >= lo && reinterpret_cast<const char*>(f) < lo + c.used)
      inPhasePool = true;
  }
  EXPECT_TRUE(inPhasePool);
  // The tree gets its own pool back before the other is destroyed, so that nothing more is
  // allocated there. /p still links to the file whose memory goes with that pool, so its files
  // must not be read after this.
  EXPECT_EQ(dtChgMemPool(tree, own), phase);
  vltpDestroy(phase, __FILE__, __LINE__);
}

}  // namespace
