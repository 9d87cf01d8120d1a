// The subfile restore list: pairing in either order, a restarted restore,
// failed pairs and what the cleanup reports and removes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/core/memory_pool.h"
#include "common/core/temp_dir_test_support.h"
#include "common/files/file_spec.h"
#include "common/localdb/dc_list_obj.h"
#include "common/localdb/subfile_test_support.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_object.h"
#include "common/verbs/query_resp.h"

namespace {

using subfile_test::Bytes;
using subfile_test::randomBytes;
using subfile_test::readFile;
using subfile_test::writeFile;

// Tests the restore list through its function pointers against real files in a temporary
// directory. The fixture holds a base, a new version of it and the delta between them; add()
// queues a pair, arrive() delivers one component as a file, and the tests then call
// reconstructDeltaBase and renameToFinalLocation, in that order, once both halves are there. Other
// tests break one step of that path, or end with cleanUp and check which callbacks came and which
// files remain.
struct Call {
  int code;
  int value;
  std::string name;
};

// Restore callback that appends to the vector passed as its user pointer. The name is copied into
// a string, so a test can compare it after the call has returned; absent data or an absent name is
// recorded as an empty string.
int recordCall(int code, rCallBackData* data, void* user, int value, uint64_t, double, int) {
  auto* calls = static_cast<std::vector<Call>*>(user);
  calls->push_back({code, value, data != nullptr && data->destLl != nullptr ? data->destLl : ""});
  return 140;
}

class RestoreList : public ::testing::Test {
 protected:
  // Builds the three byte strings. fresh is the 20000 byte base with 3000 new bytes inserted at
  // offset 5000, so it has 23000 bytes, and a rebuild must take bytes from both the base and the
  // delta to match it.
  void SetUp() override {
    mpPoolInit();
    list = new_dcListObj();
    ASSERT_NE(list, nullptr);
    base = randomBytes(20000, 1);
    fresh = base;
    Bytes add = randomBytes(3000, 2);
    fresh.insert(fresh.begin() + 5000, add.begin(), add.end());
    // The delta of fresh against base: COPY (0, 5000), ADD 3000, COPY (5000, 15000).
    delta = {0xC5, 0x01, 0xE8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9C};
    // The added bytes go in as pieces of at most 127, each preceded by its length in one byte:
    // 3000 bytes make 23 full pieces and a last one of 79.
    for (size_t at = 0; at < add.size(); at += 127) {
      size_t n = std::min<size_t>(127, add.size() - at);
      delta.push_back(static_cast<uint8_t>(n));
      delta.insert(delta.end(), add.begin() + at, add.begin() + at + n);
    }
    Bytes tail = {0xF8, 0x00, 0x00, 0x13, 0x88, 0x00, 0x01, 0xD4, 0x00};
    delta.insert(delta.end(), tail.begin(), tail.end());
  }
  void TearDown() override { delete_dcListObj(list); }

  // Queues a pair and returns its item, looked up by the delta id because addListItem itself
  // returns only a code.
  dcListItem_t* add(uint64_t deltaId, uint64_t baseId) {
    ServerAttrib srv{};
    srv.objId = deltaId;
    srv.groupObjId = baseId;
    EXPECT_EQ(list->addListItem(list, &srv, nullptr, 0, 0), 0);
    int pair = -1;
    return list->findListItem(list, deltaId, &pair);
  }
  // Directs and writes one component as the restore code does; true when
  // the pair is complete afterwards.
  bool arrive(uint64_t id, const Bytes& bytes, int* rc = nullptr) {
    // findListItem tells from the id alone which half this is, and that pair type must go
    // unchanged to calculatePath and updListItemStatus.
    int pair = -1;
    dcListItem_t* item = list->findListItem(list, id, &pair);
    EXPECT_NE(item, nullptr);
    // An ASSERT cannot be used in a function that returns a value, hence the expectation followed
    // by a plain return.
    if (item == nullptr) return false;
    fileSpec_t* spec = fmNewFileSpec(dir.path().c_str(), "/dest", "/file");
    // Every component starts with the same destination, dest/file. calculatePath redirects the
    // spec to the temporary file, so the full name must be read after this call.
    int got = list->calculatePath(list, item, spec, pair);
    if (rc != nullptr) *rc = got;
    if (got == 0) writeFile(fmGetFullName(spec), bytes);
    fmDeleteFileSpec(spec);
    if (got != 0) return false;
    // The status is set only once the file is written, because this call may complete the pair and
    // the tests rebuild straight afterwards.
    list->updListItemStatus(list, item, pair, 1, 0);
    return item->bothReceived != 0;
  }
  std::string finalPath() const { return dir.file("dest/file"); }
  // Lists the regular files still under the temporary directory tree. The names keep their line
  // ends, which does no harm as the tests only ask whether the list is empty.
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    std::string cmd = "find '" + dir.path() + "' -path '*~kvdtemp*' -type f";
    FILE* p = popen(cmd.c_str(), "r");
    char line[1024];
    while (p != nullptr && fgets(line, sizeof line, p) != nullptr) names.push_back(line);
    if (p != nullptr) pclose(p);
    return names;
  }

  subfile_test::SeamScope seam;
  core_test::TempDir dir;
  dcListObj_t* list = nullptr;
  Bytes base, fresh, delta;
};

TEST_F(RestoreList, EitherOrderRebuildsOnceWhenTheSecondArrives) {
  for (bool deltaFirst : {true, false}) {
    // Each round uses its own ids, 101 and then 100 for the delta, so the second round cannot find
    // the restored item of the first. The base ids have 2 as their high word, which gives names
    // such as B2.4 and B2.3.
    dcListItem_t* item = add(100 + deltaFirst, 0x200000003ull + deltaFirst);
    uint64_t first = deltaFirst ? item->deltaId : item->baseId;
    uint64_t second = deltaFirst ? item->baseId : item->deltaId;
    EXPECT_FALSE(arrive(first, deltaFirst ? delta : base));
    ASSERT_TRUE(arrive(second, deltaFirst ? base : delta));
    EXPECT_TRUE(item->basePath != nullptr && item->rebuildPath != nullptr);
    std::string b = item->basePath;
    EXPECT_NE(b.find("/B2.") , std::string::npos);  // named after the base id
    ASSERT_EQ(list->reconstructDeltaBase(list, item), 0);
    ASSERT_EQ(list->renameToFinalLocation(list, item), 0);
    EXPECT_EQ(item->restored, 1);
    EXPECT_EQ(readFile(finalPath()), fresh) << deltaFirst;
    EXPECT_TRUE(leftovers().empty());
    // Neither component is looked for again.
    int pair = -1;
    // A restored item no longer matches, even by an id that is still in the list.
    EXPECT_EQ(list->findListItem(list, first, &pair), nullptr);
    EXPECT_EQ(pair, kDcPairNone);
  }
}

TEST_F(RestoreList, RestartedRestoreTakesOverABaseLeftBehind) {
  dcListItem_t* item = add(7, 9);
  ASSERT_FALSE(arrive(9, base));  // the earlier attempt's base
  std::string leftBase = item->basePath;
  dcListObj_t* earlier = list;
  std::string reconDir = list->reconDir;
  // The new list knows nothing of the earlier arrival. It can find the base only by the restart
  // flag and the same directory, both set before any path is calculated; the name follows from the
  // base id, here B0.9.
  list = new_dcListObj();
  list->restart = 1;
  list->setListObjReconDir(list, reconDir.c_str());
  item = add(7, 9);
  // Only the delta is delivered to this list, yet the pair is complete: the base on disk was
  // counted as received.
  ASSERT_TRUE(arrive(7, delta));
  EXPECT_EQ(item->baseReceived, 1);
  EXPECT_EQ(std::string(item->basePath), leftBase);
  ASSERT_EQ(list->reconstructDeltaBase(list, item), 0);
  ASSERT_EQ(list->renameToFinalLocation(list, item), 0);
  EXPECT_EQ(readFile(finalPath()), fresh);
  // TearDown deletes just the list now in the fixture, so the first one is deleted here.
  delete_dcListObj(earlier);
}

TEST_F(RestoreList, DeltaWithoutMagicFailsThePairAndLeavesNoTemporaryFile) {
  dcListItem_t* item = add(7, 9);
  Bytes bad = delta;
  // Changes only the first byte. Arrival does not look at the content, so the pair still completes
  // and the error appears in the rebuild.
  bad[0] = 0xC4;
  arrive(7, bad);
  ASSERT_TRUE(arrive(9, base));
  EXPECT_EQ(list->reconstructDeltaBase(list, item), 645);
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(item->deltaPath, nullptr);
  EXPECT_EQ(item->basePath, nullptr);
  EXPECT_EQ(item->rebuildPath, nullptr);
  EXPECT_FALSE(subfile_test::exists(finalPath()));
}

TEST_F(RestoreList, CopyPastTheBaseFailsThePair) {
  dcListItem_t* item = add(7, 9);
  // Begins with the same two bytes as the good delta, so the failure is not the one of the test
  // above.
  arrive(7, {0xC5, 0x01, 0xFF, 0x00, 0x00, 0x4E, 0x00, 0x00, 0x00, 0x10, 0x00});
  ASSERT_TRUE(arrive(9, base));
  EXPECT_EQ(list->reconstructDeltaBase(list, item), 645);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(RestoreList, MissingComponentPathIs646) {
  dcListItem_t* item = add(7, 9);
  arrive(9, base);
  // With only the base present the result is 646, distinct from the 645 of a rebuild that was
  // tried and failed.
  EXPECT_EQ(list->reconstructDeltaBase(list, item), 646);
}

TEST_F(RestoreList, FailedMoveLeavesTheUsersFile) {
  dcListItem_t* item = add(7, 9);
  arrive(7, delta);
  ASSERT_TRUE(arrive(9, base));
  ASSERT_EQ(list->reconstructDeltaBase(list, item), 0);
  writeFile(finalPath(), {'m', 'i', 'n', 'e'});
  // After the rebuild deltaPath names the rebuilt file, so this takes away the source of the move.
  // The existing destination must survive, which means it may not be removed ahead of a successful
  // move.
  unlink(item->deltaPath);  // the move cannot happen
  EXPECT_EQ(list->renameToFinalLocation(list, item), 645);
  EXPECT_EQ(item->restored, 0);
  EXPECT_EQ(readFile(finalPath()), (Bytes{'m', 'i', 'n', 'e'}));
}

TEST_F(RestoreList, CleanupReportsAnIncompletePairAndRemovesItsFiles) {
  std::vector<Call> calls;
  RestorePrivObject_t* o = new_RestoreObj(nullptr, 0, recordCall, &calls);
  ASSERT_NE(o, nullptr);
  dcListItem_t* lonely = add(7, 9);
  arrive(9, base);  // its delta never comes
  dcListItem_t* handled = add(8, 10);
  arrive(10, base);
  // This pair is as incomplete as the first, but the mark keeps it out of the report; its base
  // file must be removed all the same.
  handled->marks[1] = 1;  // the restore code dealt with it
  dcListItem_t* done = add(11, 12);
  arrive(11, delta);
  ASSERT_TRUE(arrive(12, base));
  ASSERT_EQ(list->reconstructDeltaBase(list, done), 0);
  ASSERT_EQ(list->renameToFinalLocation(list, done), 0);
  ASSERT_FALSE(leftovers().empty());
  // reconDir is relative to the file space, so the root is put in front.
  std::string reconDir = dir.path() + list->reconDir;
  ASSERT_TRUE(subfile_test::exists(reconDir));

  EXPECT_EQ(list->cleanUp(o, list), 0);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].code, 41);
  EXPECT_EQ(calls[0].value, 646);
  EXPECT_EQ(calls[0].name, std::string(lonely->finalPath));
  EXPECT_TRUE(leftovers().empty());
  EXPECT_FALSE(subfile_test::exists(reconDir));
  EXPECT_FALSE(subfile_test::exists(dir.file("~kvdtemp")));
  EXPECT_EQ(readFile(finalPath()), fresh);
  delete_RestoreObj(o);
}

TEST_F(RestoreList, CleanupKeepsAParentThatHoldsOtherFiles) {
  add(7, 9);
  arrive(9, base);
  std::string parent = dir.file("~kvdtemp");
  writeFile(parent + "/other", {1});
  // A null restore object is accepted even with an incomplete pair in the list, and a parent
  // directory that cannot be removed because it is not empty is no error.
  EXPECT_EQ(list->cleanUp(nullptr, list), 0);
  EXPECT_TRUE(subfile_test::exists(parent + "/other"));
}

TEST_F(RestoreList, SearchesAndSortOrder) {
  ServerAttrib srv{};
  srv.objId = 1;
  srv.groupObjId = 2;
  // The keys run against the order of insertion, 9 first and then 5, so the sort has to swap the
  // items to pass.
  srv.restoreOrder = {{0, 0, 0, 0, 9}};
  list->addListItem(list, &srv, nullptr, 0, 0);
  srv.objId = 3;
  srv.groupObjId = 4;
  srv.restoreOrder = {{0, 0, 0, 0, 5}};
  list->addListItem(list, &srv, nullptr, 0, 0);
  uint64_t key = 4;
  dcListItem_t* found = list->findListItemByBase(list, &key);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->deltaId, 3u);
  // Returns 1 when an item has the delta id and 0 when none has. A synchronised item is hidden
  // from both searches until the value is set back to 0.
  EXPECT_EQ(list->synchEntry(list, 3, 1), 1);
  EXPECT_EQ(list->findListItemByBase(list, &key), nullptr);
  EXPECT_EQ(list->synchEntry(list, 99, 1), 0);
  int pair = -1;
  EXPECT_EQ(list->findListItem(list, 3, &pair), nullptr);  // synchronised
  list->synchEntry(list, 3, 0);
  llSortList(list->items, list->sortCompare, nullptr);
  auto* first = static_cast<dcListItem_t*>(llGetData(list->items, llGetNextItem(list->items, nullptr)));
  EXPECT_EQ(first->deltaId, 3u);
  // An item added without a query has only its base id; the delta id stays 0.
  dcListItem_t* nqr = list->addListItemNqr(list, 77);
  ASSERT_NE(nqr, nullptr);
  EXPECT_EQ(nqr->deltaId, 0u);
  EXPECT_EQ(list->findListItem(list, 77, &pair), nqr);
  EXPECT_EQ(pair, kDcPairBase);
  EXPECT_EQ(list->destroyMemPool(list), 0);
  // Once the pool is gone cleanUp refuses with 102. TearDown still deletes the list after this.
  EXPECT_EQ(list->cleanUp(nullptr, list), 102);
}

}  // namespace
