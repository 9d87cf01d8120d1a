// Ordering of restore lists: media order, name order, the marking of older
// versions and duplicates, subfile bases, and the directory-tree sources.
// Small entry arrays, no server.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "common/core/linked_list.h"
#include "common/localdb/dc_list_obj.h"
#include "common/verbs/query_resp.h"
#include "common/restore/restore_list.h"
#include "common/restore/restore_list_order.h"
#include "common/restore/restore_list_test_support.h"
#include "common/restore/restore_object.h"

namespace {

using restore_test::attrOf;

// One entry of a list under test. An empty key is five zero words, so such entries tie in media
// order. day becomes the insertion day in an otherwise equal date, which makes a higher day the
// later version. done is the mark the entry carries before the calls.
struct Spec {
  const char* name;  // "hl|ll"
  uint16_t kind;     // 1 file, 2 directory
  dsUint160_t key;
  uint8_t day;
  int done;
};

class RestoreListOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name is copied because a later setlocale call may overwrite the storage its result
    // points at.
    savedLocale = setlocale(LC_COLLATE, nullptr);
    // The expected orders rely on code-point collation, where /F comes before /f; the rules of a
    // language locale could place them otherwise.
    ASSERT_NE(setlocale(LC_COLLATE, "C.UTF-8"), nullptr);
  }
  void TearDown() override { setlocale(LC_COLLATE, savedLocale.c_str()); }

  // Splits at the bar: "/a|/f" gives hl "/a" and ll "/f". The entry holds bare pointers, so both
  // strings are kept in names, and the destination names share them.
  RestEntry_t* make(const Spec& s) {
    std::string n = s.name;
    size_t bar = n.find('|');
    names.push_back(n.substr(0, bar));
    char* hl = names.back().data();
    names.push_back(n.substr(bar + 1));
    char* ll = names.back().data();
    RestEntry_t& e = entries.emplace_back();
    e.attrib = attrOf(s.kind, s.day);
    e.restoreOrder = s.key;
    e.hl = e.destHl = hl;
    e.ll = e.destLl = ll;
    e.fsID = 1;
    e.done = s.done;
    return &e;
  }
  std::vector<RestEntry_t*> list(std::initializer_list<Spec> specs) {
    std::vector<RestEntry_t*> v;
    for (const Spec& s : specs) v.push_back(make(s));
    return v;
  }
  static std::vector<std::string> order(const std::vector<RestEntry_t*>& v) {
    std::vector<std::string> out;
    for (RestEntry_t* e : v) out.push_back(std::string(e->hl) + e->ll);
    return out;
  }
  static std::vector<int> done(const std::vector<RestEntry_t*>& v) {
    std::vector<int> out;
    for (RestEntry_t* e : v) out.push_back(e->done);
    return out;
  }
  // A restore object over v, for the calls that take one.
  RestorePrivObject_t over(std::vector<RestEntry_t*>& v) {
    // The object borrows v's array, so a sort through it reorders v itself, and v must neither
    // grow nor go away while the object is in use.
    RestorePrivObject_t o{};
    o.restList = v.data();
    o.listSize = uint32_t(v.size());
    o.listPool = -1;
    return o;
  }
  // Deques, because appending to one leaves references to earlier elements valid. A growing vector
  // would move strings and entries and leave hl, ll and the list's pointers dangling.
  std::deque<std::string> names;
  std::deque<RestEntry_t> entries;
  std::string savedLocale;
};

// Words count from the first on, so d1 with 9 in the last word precedes d2 with 1 in the fourth.
// Both directories precede /a/file although its key is the lowest. As a signed word 2147483648
// would be negative and sort before 1; unsigned, it puts /a/high last.
TEST_F(RestoreListOrder, MediaOrderPutsDirectoriesFirstAndComparesKeysUnsigned) {
  auto v = list({{"/a|/file", 1, {{0, 0, 0, 0, 1}}, 1, 0},
                 {"/a|/d2", 2, {{0, 0, 0, 1, 0}}, 1, 0},
                 {"/a|/high", 1, {{2147483648u, 0, 0, 0, 0}}, 1, 0},
                 {"/a|/d1", 2, {{0, 0, 0, 0, 9}}, 1, 0},
                 {"/a|/one", 1, {{1, 0, 0, 0, 0}}, 1, 0}});
  SortRestList(v.data(), uint32_t(v.size()));
  EXPECT_EQ(order(v),
            (std::vector<std::string>{"/a/d1", "/a/d2", "/a/file", "/a/one", "/a/high"}));
  EXPECT_EQ(SortCmp(&v[0], &v[0]), 0);
}

// Sorting puts the newest version first in its run, so the first entry with done 0 is kept and the
// rest of the run is marked. Days 3, 2, 1 with marks 1, 0, 0 end as 1, 0, 1: day 3 keeps its old
// mark, day 2 is chosen, day 1 is marked.
TEST_F(RestoreListOrder, MakeUniqueKeepsTheNewestUnmarkedVersionOfEachRun) {
  struct Row {
    const char* label;
    std::vector<Spec> specs;  // in any order; rpSortUnique orders them
    int dirsOnly;
    std::vector<std::string> wantOrder;
    std::vector<int> wantDone;
  } rows[] = {
      {"three versions, the newest kept",
       {{"/a|/f", 1, {}, 1, 0}, {"/a|/f", 1, {}, 3, 0}, {"/a|/f", 1, {}, 2, 0}},
       0,
       {"/a/f", "/a/f", "/a/f"},
       {0, 1, 1}},
      {"the newest already marked keeps the next",
       {{"/a|/f", 1, {}, 3, 1}, {"/a|/f", 1, {}, 2, 0}, {"/a|/f", 1, {}, 1, 0}},
       0,
       {"/a/f", "/a/f", "/a/f"},
       {1, 0, 1}},
      {"an all-marked run chooses none, the next run is its own",
       {{"/a|/f", 1, {}, 3, 1}, {"/a|/f", 1, {}, 2, 1}, {"/a|/g", 1, {}, 1, 0},
        {"/a|/g", 1, {}, 2, 0}},
       0,
       {"/a/f", "/a/f", "/a/g", "/a/g"},
       {1, 1, 0, 1}},
      {"directories only leaves equal files alone",
       {{"/a|/f", 1, {}, 1, 0}, {"/a|/f", 1, {}, 2, 0}, {"/a|/d", 2, {}, 1, 0},
        {"/a|/d", 2, {}, 2, 0}},
       1,
       {"/a/d", "/a/d", "/a/f", "/a/f"},
       {0, 1, 0, 0}},
      {"names differing in case are two runs",
       {{"/a|/F", 1, {}, 1, 0}, {"/a|/f", 1, {}, 2, 0}},
       0,
       {"/a/F", "/a/f"},
       {0, 0}},
  };
  for (const Row& r : rows) {
    std::vector<RestEntry_t*> v;
    for (const Spec& s : r.specs) v.push_back(make(s));
    RestorePrivObject_t o = over(v);
    // The sort has to come first, since MakeUnique works on runs of neighbouring equal names and
    // the rows list versions out of order.
    rpSortUnique(&o);
    MakeUnique(v.data(), uint32_t(v.size()), r.dirsOnly);
    EXPECT_EQ(order(v), r.wantOrder) << r.label;
    EXPECT_EQ(done(v), r.wantDone) << r.label;
  }
}

TEST_F(RestoreListOrder, NameOrderIsFileSpaceThenNamesThenLaterVersionFirst) {
  auto v = list({{"/b|/x", 1, {}, 1, 0}, {"/a|/y", 1, {}, 1, 0}, {"/a|/x", 1, {}, 1, 0},
                 {"/a|/x", 1, {}, 5, 0}});
  v[0]->fsID = 0;  // a lower file space sorts first whatever its names
  RestorePrivObject_t o = over(v);
  rpSortUnique(&o);
  EXPECT_EQ(order(v), (std::vector<std::string>{"/b/x", "/a/x", "/a/x", "/a/y"}));
  EXPECT_EQ(v[1]->attrib.insDate.day, 5);
}

// The list has a single slot; both /a/g entries are reached only through nextLink. The first
// differs from the head's /a/f and stays open, the second repeats it and is marked.
TEST_F(RestoreListOrder, MakeUniqueMarksRepeatedNamesOfAHardLinkChain) {
  auto v = list({{"/a|/f", 1, {}, 1, 0}});
  RestEntry_t* alias = make({"/a|/g", 1, {}, 1, 0});
  RestEntry_t* again = make({"/a|/g", 1, {}, 1, 0});
  v[0]->nextLink = alias;
  alias->nextLink = again;
  MakeUnique(v.data(), 1, 0);
  EXPECT_EQ(v[0]->done, 0);
  EXPECT_EQ(alias->done, 0);
  EXPECT_EQ(again->done, 1);
}

// The prefix ends at the first entry that is not a directory. Its entries become b of day 2, b of
// day 1 and z, with the older b marked. The two /a/f versions behind it keep their media order and
// stay unmarked.
TEST_F(RestoreListOrder, DirSortOrdersTheDirectoryPrefixByName) {
  auto v = list({{"/a|/z", 2, {{0, 0, 0, 0, 1}}, 1, 0},
                 {"/a|/b", 2, {{0, 0, 0, 0, 2}}, 1, 0},
                 {"/a|/b", 2, {{0, 0, 0, 0, 3}}, 2, 0},
                 {"/a|/f", 1, {{0, 0, 0, 0, 4}}, 1, 0},
                 {"/a|/f", 1, {{0, 0, 0, 0, 5}}, 2, 0}});
  RestorePrivObject_t o = over(v);
  DirSortRestList(&o);
  EXPECT_EQ(order(v), (std::vector<std::string>{"/a/b", "/a/b", "/a/z", "/a/f", "/a/f"}));
  EXPECT_EQ(v[0]->attrib.insDate.day, 2);
  EXPECT_EQ(done(v), (std::vector<int>{0, 1, 0, 0, 0}));

  // A list that starts with a file has no directory prefix: nothing changes.
  auto w = list({{"/a|/f", 1, {}, 1, 0}, {"/a|/z", 2, {}, 1, 0}, {"/a|/b", 2, {}, 1, 0},
                 {"/a|/b", 2, {}, 2, 0}});
  RestorePrivObject_t p = over(w);
  DirSortRestList(&p);
  EXPECT_EQ(order(w), (std::vector<std::string>{"/a/f", "/a/z", "/a/b", "/a/b"}));
  EXPECT_EQ(done(w), (std::vector<int>{0, 0, 0, 0}));
}

// Delta 50 names base 40. The search has to pass v[2], a base with objId 41, and reach v[3]; only
// that entry takes over done 1 and gets baseSynced set.
TEST_F(RestoreListOrder, ADeltaHandsItsDoneToItsBase) {
  auto v = list({{"/a|/f", 1, {}, 1, 1}, {"/a|/g", 1, {}, 1, 0}, {"/a|/f", 1, {}, 1, 0},
                 {"/a|/f", 1, {}, 1, 0}});
  RestEntry_t* delta = v[0];
  delta->isSubfile = 1;
  delta->objId = 50;
  delta->partnerId = 40;
  v[2]->isBase = 1;  // another base, not this delta's
  v[2]->isSubfile = 1;
  v[2]->objId = 41;
  v[3]->isBase = 1;
  v[3]->isSubfile = 1;
  v[3]->objId = 40;
  dcListObj_t* subfiles = new_dcListObj();
  ASSERT_NE(subfiles, nullptr);
  SynchSubFileEntries(v.data(), uint32_t(v.size()), subfiles);  // no items: nothing
  EXPECT_EQ(v[3]->done, 0);
  ServerAttrib srv{};
  srv.objId = 50;
  srv.groupObjId = 40;
  ASSERT_EQ(subfiles->addListItem(subfiles, &srv, nullptr, 0, 0), 0);
  SynchSubFileEntries(v.data(), uint32_t(v.size()), subfiles);
  EXPECT_EQ(v[3]->done, 1);
  EXPECT_EQ(v[3]->baseSynced, 1);
  EXPECT_EQ(v[2]->done, 0);
  EXPECT_EQ(v[2]->baseSynced, 0);
  // The list's item holds the delta's state.
  int pair = -1;
  uint64_t base = 40;
  EXPECT_EQ(subfiles->findListItem(subfiles, 50, &pair), nullptr);  // synchronised: done
  EXPECT_EQ(subfiles->findListItemByBase(subfiles, &base), nullptr);
  delete_dcListObj(subfiles);
}

// Ignoring case gives alpha, Mid, Zeta; by bytes the capitals would come first. The files follow
// by key, 1 before 2, although they were listed the other way round.
TEST_F(RestoreListOrder, DirectoryTreeSourcesPutSchemaFirst) {
  auto v = list({{"/v|/file", 1, {{0, 0, 0, 0, 2}}, 1, 0},
                 {"/v|/Zeta", 2, {}, 1, 0},
                 {"/v|.SCHEMA", 2, {}, 1, 0},
                 {"/v|/alpha", 2, {}, 1, 0},
                 {"/v|/early", 1, {{0, 0, 0, 0, 1}}, 1, 0},
                 {"/v|/Mid", 2, {}, 1, 0}});
  nwSortRestList(v.data(), uint32_t(v.size()));
  EXPECT_EQ(order(v), (std::vector<std::string>{"/v.SCHEMA", "/v/alpha", "/v/Mid", "/v/Zeta",
                                                "/v/early", "/v/file"}));
}

// \Win\a has the lowest key, 1, and still comes last, because both CatRoot entries outrank it.
// Between those two the keys decide, 3 before 9.
TEST_F(RestoreListOrder, SystemObjectsPutTheCatalogueRootFirst) {
  auto v = list({{"\\Win|\\a", 1, {{0, 0, 0, 0, 1}}, 1, 0},
                 {"\\Win\\CatRoot\\x|\\b", 1, {{0, 0, 0, 0, 9}}, 1, 0},
                 {"\\Win\\CatRoot\\y|\\c", 1, {{0, 0, 0, 0, 3}}, 1, 0}});
  SysObjSortRestList(v.data(), uint32_t(v.size()));
  EXPECT_EQ(order(v), (std::vector<std::string>{"\\Win\\CatRoot\\y\\c", "\\Win\\CatRoot\\x\\b",
                                                "\\Win\\a"}));
}

}  // namespace
