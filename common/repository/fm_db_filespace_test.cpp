// The file-space database: the control record and entries on disk (golden
// bytes from their tables), ids, the update mask, queries, opens and closes
// across nodes, threads and processes, saves, dumps and recovery at open.
#include "common/repository/fm_db_filespace.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/core/temp_dir_test_support.h"
#include "common/localdb/btree_test_support.h"
#include "common/messages/log_capture_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/messages/trace_classes.h"
#include "common/platform/threads.h"
#include "common/repository/fm_db_frame.h"
#include "common/repository/repository_test_support.h"

namespace {

using repository_test::Bytes;
using repository_test::Peer;
using repository_test::readFile;
using repository_test::writeFile;
namespace fs = std::filesystem;

using repository_test::put;
using repository_test::put16;
using repository_test::put32;
using repository_test::put64;
using repository_test::putText;

// An entry as the frame's and the file-space tables give it.
Bytes entryHeader(uint32_t type, uint16_t compLength, uint16_t compOffset) {
  // Builds a full expected entry, the frame header with one key component, so the golden tests
  // only fill in fields after it. For "::FILESPACE::/data" the caller passes length 5 and offset
  // 13: the name is 5 characters long and starts after the 13 of the prefix.
  return repository_test::entryBytes(type, {{compLength, compOffset}});
}

// Each test runs on its own temporary directory with databases from make(), which are initialised
// but not yet open. The static helpers take the database as an argument, so a test can use several
// objects on one directory and say which one it means.
class FilespaceDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psSetThreadMode(1);
    repository_test::loadCatalogue();
  }

  // Must stay declared before dbDir, whose initialiser calls dir.file(); members are initialised
  // in declaration order.
  core_test::TempDir dir;
  std::string dbDir = dir.file(".KvdFmDatabases");
  // Spells the file name out instead of asking the database for it, so a change in naming, which
  // would orphan existing files, fails the tests.
  std::string fileOf(const std::string& node) { return dbDir + "/KvdFm__" + node + ".FilespacesDB.KvdFmDb"; }

  // The reclaim interval of 7 is part of the expected control record (byte 34), so changing it
  // here breaks the golden test. The save interval decides whether destruction saves again: 0
  // makes a save due each time, 1 does not repeat a save made today.
  std::unique_ptr<fmDbFilespaceDatabase> make(uint16_t save = 1) {
    auto db = std::make_unique<fmDbFilespaceDatabase>();
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so compile
    // only in functions returning void.
    EXPECT_EQ(db->fmDbFSDbInit(dir.path().c_str(), 7, save), 0);
    return db;
  }
  static uint32_t add(fmDbFilespaceDatabase& db, const char* name) {
    return db.fmDbFSDbAdd(name, "EXT4", '/', 21, 0, 0, 0, nullptr);
  }
  // Reads the entry through the open store. A missing key gives an empty vector, so comparing with
  // Bytes() is how the tests check that an entry is gone.
  static Bytes entry(fmDbFilespaceDatabase& db, const std::string& key) {
    return repository_test::storedEntry(db, key);
  }
  // Drains one query and returns the names in the order they were queued, which is key order and
  // not order of adding: "/live" added before "/later" comes back second. The code that ended the
  // loop goes to *end when the caller wants it.
  static std::vector<std::string> names(fmDbFilespaceDatabase& db, const char* query, int* end = nullptr) {
    std::vector<std::string> out;
    fmQueryHandle* h = db.fmDbFSDbQueryBegin(query);
    // A made-up name stands for a failed query, so a test expecting an empty list cannot pass by
    // mistake.
    if (h == nullptr) return {"(no handle)"};
    fmDbFSQueryResults* r = nullptr;
    int rc;
    while ((rc = db.fmDbFSDbGetNextQueryResult(h, &r)) == 0) {
      // The name is copied into a std::string here because the result owns its characters and is
      // freed on the next line.
      out.push_back(r->fsName);
      db.fmDbFSDbFree(r);
    }
    if (end != nullptr) *end = rc;
    EXPECT_EQ(db.fmDbFSDbGetNextQueryResult(h, &r), 947) << "the end stays the end";
    db.fmDbFSDbQueryEnd(h);
    return out;
  }
};

// ---- the frame on disk ----

TEST_F(FilespaceDbTest, NewStoreControlRecordGoldenBytes) {
  auto db = make();
  ASSERT_EQ(db->fmDbFSDbOpen("NODE1", 1, 10, 0), 0);
  std::string file = fileOf("NODE1");
  ASSERT_EQ(db->getDbFileName(), file);
  Bytes open = readFile(file);
  // The control record is 316 bytes long and starts at file offset 42, so the file must have at
  // least 358 bytes before the slices below are taken.
  ASSERT_GE(open.size(), 42u + 316u);
  EXPECT_EQ(open[36], 50);
  EXPECT_EQ(open[38], 0xEF);
  EXPECT_EQ(open[39], 0xCD);
  EXPECT_EQ(open[40], 0x01);
  EXPECT_EQ(open[41], 0x00);

  // Starts as zeros, so a byte not set below is also checked: it must be zero in the file.
  Bytes expected(316, 0);
  // The first four bytes are the database type, 2 for file spaces, stored low byte first; the
  // integrity check at open refuses another type.
  const uint8_t head[16] = {0x02, 0, 0, 0, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0x0E, 0xB0, 0xBA, 0xBA};
  put(expected, 0, head, sizeof head);
  // While the database is open the record carries the id of the process holding it. A full close
  // clears it, and an id still there at the next open is how an unclean end is noticed.
  put32(expected, 16, uint32_t(getpid()));
  nfDate today;
  dateLocal(&today);
  // This is a copy taken while the database is still open, so it shows the record as the open
  // wrote it and not as the close leaves it.
  Bytes record(open.begin() + 42, open.begin() + 42 + 316);
  // The access and reclaim dates are now: the day is checked, the time taken.
  EXPECT_EQ(memcmp(&record[20], &today, 4), 0) << "last access date";
  // Four bytes cover the two-byte year, the month and the day; the remaining three are hour,
  // minute and second.
  EXPECT_EQ(memcmp(&record[27], &today, 4), 0) << "last reclaim date (creation)";
  // Copies the dates found in the file into the expected bytes, since the time of day cannot be
  // predicted. Their day part has been checked above, and the final comparison can then cover the
  // whole record.
  put(expected, 20, &record[20], 7);
  put(expected, 27, &record[27], 7);
  put16(expected, 34, 7);
  put16(expected, 44, 1);
  put16(expected, 72, 0x0100);
  putText(expected, 74, "NODE1");
  const uint8_t bitmap[16] = {0xF7, 0x7B, 0xBF, 0x6E, 0xF6, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
  put(expected, 202, bitmap, 16);
  putText(expected, 218, "BlinkManager Virtual Server (FileSpaces)");
  putText(expected, 282, "Windows");
  EXPECT_EQ(record, expected);

  db->fmDbFSDbClose(0, 0);
  Bytes closed = readFile(file);
  // File offset 58 is the record's start at 42 plus 16, the place of the process id.
  EXPECT_EQ(repository_test::Bytes(closed.begin() + 58, closed.begin() + 62), Bytes(4, 0)) << "no process id";
  EXPECT_EQ(memcmp(&closed[42 + 36], &today, 4), 0) << "the first close saved a copy";
  EXPECT_TRUE(fs::exists(file + ".SaveDb"));
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FilespaceDbTest, EntriesGoldenBytes) {
  std::string file = fileOf("NODE1");
  {
    // The inner scope ends the object's life before the raw file is read, so nothing held only in
    // memory can hide a missing write.
    auto db = make();
    ASSERT_EQ(db->fmDbFSDbOpen("NODE1", 1, 10, 0), 0);
    const uint8_t info[3] = {'a', 'b', 'c'};
    // The arguments give capacity before occupancy, while the entry stores occupancy first. The
    // distinct values 1000 and 500 would show a swap in the bytes checked below.
    ASSERT_EQ(db->fmDbFSDbAdd("/data", "EXT4", '/', 21, 1000, 500, 3, info), 1u);
    ASSERT_EQ(add(*db, "/b"), 2u);
    ASSERT_EQ(add(*db, "/c"), 3u);
    ASSERT_EQ(add(*db, "/d"), 4u);
    const nfDate date = {{0x07, 0xEA}, 12, 29, 10, 11, 12};
    const uint32_t maxPath = 1024, objects = 17;
    // One date argument serves both backup fields, so selecting both bits writes it twice.
    // Arguments whose mask bit is not set may be null.
    ASSERT_EQ(db->fmDbFSDbUpdate(1, fsUpdBackStart | fsUpdBackComplete | fsUpdMaxPath | fsUpdObjCount, nullptr,
                                 nullptr, nullptr, &maxPath, &objects, &date, nullptr, nullptr, 0, nullptr),
              0);
    db->fmDbFSDbClose(0, 0);
  }
  localdb::test::TreeFile t = localdb::test::readTreeFile(readFile(file), 1768);
  ASSERT_EQ(t.error, "");
  std::set<std::string> keys;
  for (auto& [key, value] : t.records) keys.insert(key);
  // Four file spaces make nine keys: a name entry and an id entry for each, and the single global
  // entry. Comparing the whole set also catches a stray key.
  EXPECT_EQ(keys, (std::set<std::string>{"::0::GLOBALINFO", "::FILESPACE::/data", "::FILESPACE::/b",
                                         "::FILESPACE::/c", "::FILESPACE::/d", "::FSID::00000001",
                                         "::FSID::00000002", "::FSID::00000003", "::FSID::00000004"}));

  Bytes fsEntry = entryHeader(3, 5, 13);
  put32(fsEntry, 0x28, 1);
  fsEntry[0x2C] = '/';
  put16(fsEntry, 0x2E, 21);
  put32(fsEntry, 0x30, 1024);
  put32(fsEntry, 0x34, 17);
  put16(fsEntry, 0x38, 3);
  const uint8_t date[7] = {0x07, 0xEA, 0x0C, 0x1D, 0x0A, 0x0B, 0x0C};  // 2026-12-29 10:11:12
  put(fsEntry, 0x3A, date, 7);
  put(fsEntry, 0x41, date, 7);
  put64(fsEntry, 0x58, 500);
  put64(fsEntry, 0x60, 1000);
  putText(fsEntry, 0x68, "EXT4");
  putText(fsEntry, 0x89, "abc");
  EXPECT_EQ(t.records["::FILESPACE::/data"], fsEntry);

  // The id in the key is eight digits after the eight characters of "::FSID::", hence length 8 at
  // offset 8. The entry holds just the name, which leads from an id to the file-space entry.
  Bytes idEntry = entryHeader(4, 8, 8);
  putText(idEntry, 0x28, "/d");
  EXPECT_EQ(t.records["::FSID::00000004"], idEntry);

  // The global entry has no key components. After four adds and no deletes the last used id and
  // the number of file spaces are both 4; only a delete makes them differ.
  Bytes global = entryHeader(0, 0, 0);
  put32(global, 0x28, 4);
  put32(global, 0x2C, 4);
  EXPECT_EQ(t.records["::0::GLOBALINFO"], global);
}

// ---- ids and counters ----

TEST_F(FilespaceDbTest, ExistingNameReturnsItsIdAndChangesNothing) {
  auto db = make();
  ASSERT_EQ(db->fmDbFSDbOpen("N", 1, 10, 0), 0);
  ASSERT_EQ(add(*db, "/a"), 1u);
  Bytes before = entry(*db, "::FILESPACE::/a");
  // Each attribute differs from the first add, so an add that overwrote the existing entry would
  // show in the byte comparison that follows.
  EXPECT_EQ(db->fmDbFSDbAdd("/a", "XFS", '\\', 5, 9, 9, 0, nullptr), 1u);
  EXPECT_EQ(entry(*db, "::FILESPACE::/a"), before);
  // Counter 0 is the last used id and counter 1 the number of file spaces. Both must stay at 1,
  // since the second add created nothing.
  EXPECT_EQ(repository::ctrlCounter32(*db->fmDbFSDbGetCntrlRecord(), 0), 1u);
  EXPECT_EQ(repository::ctrlCounter32(*db->fmDbFSDbGetCntrlRecord(), 1), 1u);
  EXPECT_EQ(db->fmDbFSDbAdd("", "EXT4", '/', 21, 0, 0, 0, nullptr), 0u);
  // 2290 characters and the 13 of the prefix make 2303, the whole key size, which leaves no room
  // for the terminating zero.
  EXPECT_EQ(db->fmDbFSDbAdd(std::string(2290, 'x').c_str(), "EXT4", '/', 21, 0, 0, 0, nullptr), 0u);
  EXPECT_EQ(repository::ctrlCounter32(*db->fmDbFSDbGetCntrlRecord(), 0), 1u) << "no id spent on a refused name";
  db->fmDbFSDbClose(0, 0);
}

// A deleted id is not reused, because ids come from a counter that only the adds move: after
// adding three and deleting one, the next id is 4 while the count is 3. The reopen shows that both
// numbers are read back from the file and not recounted from the entries left.
TEST_F(FilespaceDbTest, IdsAreNeverGivenTwice) {
  auto db = make();
  ASSERT_EQ(db->fmDbFSDbOpen("N", 1, 10, 0), 0);
  EXPECT_EQ(add(*db, "/a"), 1u);
  EXPECT_EQ(add(*db, "/b"), 2u);
  EXPECT_EQ(add(*db, "/c"), 3u);
  EXPECT_EQ(db->fmDbFSDbDelete("/a"), 0);
  // A name that is not there answers 104, while an empty name is refused as a bad argument with
  // -1.
  EXPECT_EQ(db->fmDbFSDbDelete("/a"), 104);
  EXPECT_EQ(db->fmDbFSDbDelete(""), -1);
  EXPECT_EQ(add(*db, "/d"), 4u);
  const fmDbCntrlRecord& c = *db->fmDbFSDbGetCntrlRecord();
  EXPECT_EQ(repository::ctrlCounter32(c, 0), 4u);
  EXPECT_EQ(repository::ctrlCounter32(c, 1), 3u);
  EXPECT_EQ(entry(*db, "::FSID::00000001"), Bytes()) << "the id entry went with the file space";
  db->fmDbFSDbClose(0, 0);
  // The counters come back from the file.
  ASSERT_EQ(db->fmDbFSDbOpen("N", 1, 10, 0), 0);
  EXPECT_EQ(add(*db, "/e"), 5u);
  EXPECT_EQ(repository::ctrlCounter32(*db->fmDbFSDbGetCntrlRecord(), 1), 4u);
  db->fmDbFSDbClose(0, 0);
}

// ---- queries and lookups ----

TEST_F(FilespaceDbTest, QueriesListAllOrExactlyOne) {
  auto db = make();
  ASSERT_EQ(db->fmDbFSDbOpen("N", 1, 10, 0), 0);
  // "/b2" begins with "/b", so a query for "/b" that matched by prefix would return two names and
  // fail the exact check.
  for (const char* n : {"/a", "/b", "/b2"}) add(*db, n);
  int end = 0;
  EXPECT_EQ(names(*db, "", &end), (std::vector<std::string>{"/a", "/b", "/b2"}));
  EXPECT_EQ(end, 947);
  EXPECT_EQ(names(*db, nullptr), (std::vector<std::string>{"/a", "/b", "/b2"}));
  EXPECT_EQ(names(*db, "/b"), (std::vector<std::string>{"/b"})) << "exact, no wildcard";
  // A name without an entry is not an error when the query begins: the handle is valid and its
  // queue holds only the end.
  EXPECT_EQ(names(*db, "/missing", &end), std::vector<std::string>{});
  EXPECT_EQ(end, 947);
  fsDbInfo info;
  EXPECT_EQ(db->fmdbFSDbGetFSInfo("/b2", &info), 0);
  EXPECT_EQ(info.fsId, 3u);
  EXPECT_EQ(db->fmdbFSDbGetFSInfo("/nope", &info), 104);
  // The caller's buffer must have the full key size of 2303 bytes, whatever the length of the name
  // expected.
  char name[2303];
  EXPECT_STREQ(db->fmdbFSDbGetFSName(2, name), "/b");
  EXPECT_EQ(db->fmdbFSDbGetFSName(9, name), nullptr);
  EXPECT_EQ(db->getLastCode(), 104);
  LinkedList_t* list = db->fmDbFsDbLoadFSList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetNumItems(list), 3u);
  // The list owns its results, so deleting it frees the names as well; they must not also be
  // passed to fmDbFSDbFree.
  delete_LinkedList(list);
  db->fmDbFSDbClose(0, 0);
}

// The whole answer is queued before the first is taken: far more results
// than the queue's usual limit of 100,000 must not stall the walk.
TEST_F(FilespaceDbTest, QueryQueueHasNoLimit) {
  auto db = make();
  ASSERT_EQ(db->fmDbFSDbOpen("N", 1, 10, 0), 0);
  fmQueryHandle* h = db->fmDbFSDbQueryBegin(nullptr);
  ASSERT_NE(h, nullptr);
  // Asks the queue for its limit instead of adding more than 100,000 file spaces. The walk puts
  // its answers in the queue before the caller has a handle to take them with, so a full queue
  // would have no reader.
  int32_t max = h->fifo->fifoQreturnMaxQSize(h->fifo);
  EXPECT_GT(max, 100000);
  db->fmDbFSDbQueryEnd(h);
  db->fmDbFSDbClose(0, 0);
}

// ---- update ----

TEST_F(FilespaceDbTest, UpdateOfAnIdWithoutItsIdEntryIs104) {
  auto db = make();
  ASSERT_EQ(db->fmDbFSDbOpen("N", 1, 10, 0), 0);
  add(*db, "/a");
  add(*db, "/b");
  // Goes past the file-space layer to the store itself, so that only the id entry disappears and
  // the name entry stays. An update finds its file space through the id entry and must answer 104
  // here, without touching the entry it can no longer reach.
  ASSERT_EQ(db->dbDelEntry("::FSID::00000002"), 0);
  Bytes before = entry(*db, "::FILESPACE::/b");
  uint64_t occupancy = 5;
  EXPECT_EQ(db->fmDbFSDbUpdate(2, fsUpdOccupancy, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               &occupancy, 0, nullptr),
            104);
  EXPECT_EQ(entry(*db, "::FILESPACE::/b"), before);
  // Id 0 is what a failed add returns and belongs to no file space, so it is refused outright with
  // -1 and not looked up.
  EXPECT_EQ(db->fmDbFSDbUpdate(0, fsUpdOccupancy, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               &occupancy, 0, nullptr),
            -1);
  db->fmDbFSDbClose(0, 0);
}

TEST_F(FilespaceDbTest, RenameMovesTheKeyAndTheIdEntry) {
  auto db = make();
  ASSERT_EQ(db->fmDbFSDbOpen("N", 1, 10, 0), 0);
  add(*db, "/a");
  add(*db, "/other");
  uint64_t occupancy = 77;
  // To the current name: only the other selected fields change.
  EXPECT_EQ(db->fmDbFSDbUpdate(1, fsUpdRename | fsUpdOccupancy, "/a", nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &occupancy, 0, nullptr),
            0);
  fsDbInfo info;
  ASSERT_EQ(db->fmdbFSDbGetFSInfo("/a", &info), 0);
  EXPECT_EQ(info.occupancy, 77u);
  // To a new name.
  EXPECT_EQ(db->fmDbFSDbUpdate(1, fsUpdRename, "/renamed", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, 0, nullptr),
            0);
  EXPECT_EQ(entry(*db, "::FILESPACE::/a"), Bytes());
  Bytes moved = entry(*db, "::FILESPACE::/renamed");
  ASSERT_EQ(moved.size(), 1768u);
  // "/renamed" has 8 characters where "/a" had 2, so the component length in the header has to be
  // rewritten with the key. The offset stays 13 because the prefix is the same.
  EXPECT_EQ(localdb::test::rd16(moved, 16), 8u) << "key components follow the new name";
  EXPECT_EQ(localdb::test::rd16(moved, 18), 13u);
  EXPECT_EQ(localdb::test::rd32(moved, 0x28), 1u);
  char name[2303];
  // Goes through the id entry, which must have been rewritten too; otherwise the unchanged id 1
  // would still lead to "/a", an entry that no longer exists.
  EXPECT_STREQ(db->fmdbFSDbGetFSName(1, name), "/renamed");
  // Onto another file space's name: refused, both kept.
  EXPECT_EQ(db->fmDbFSDbUpdate(1, fsUpdRename, "/other", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, 0, nullptr),
            -1);
  // The refused rename must leave both entries in place, neither overwritten nor removed.
  EXPECT_EQ(names(*db, ""), (std::vector<std::string>{"/other", "/renamed"}));
  db->fmDbFSDbClose(0, 0);
}

// Every mask bit changes its own field and nothing else.
TEST_F(FilespaceDbTest, EachMaskBitChangesOnlyItsField) {
  struct Range {
    size_t offset, width;
  };
  // One mask bit with the byte ranges of the entry it may change. For a rename that is the
  // two-byte component length in the header: "/m9" becomes "/m9-renamed", so the length goes from
  // 3 to 11 while the file-space fields stay the same.
  struct Case {
    uint16_t mask;
    std::vector<Range> changed;
  } cases[] = {
      {fsUpdType, {{0x68, 33}}},
      {fsUpdInfo, {{0x38, 2}, {0x89, 515}}},
      {fsUpdBackStart, {{0x3A, 7}}},
      {fsUpdBackComplete, {{0x41, 7}}},
      {fsUpdOccupancy, {{0x58, 8}}},
      {fsUpdCapacity, {{0x60, 8}}},
      {fsUpdDelimiter, {{0x2C, 1}}},
      {fsUpdMaxPath, {{0x30, 4}}},
      {fsUpdObjCount, {{0x34, 4}}},
      {fsUpdRename, {{16, 2}}},
  };
  auto db = make();
  ASSERT_EQ(db->fmDbFSDbOpen("N", 1, 10, 0), 0);
  const char delimiter = '\\';
  const uint32_t maxPath = 4096, objects = 99;
  const nfDate date = {{0x07, 0xEA}, 12, 29, 10, 11, 12};
  const uint64_t capacity = 123456789012ull, occupancy = 987654321ull;
  const uint8_t info[4] = {'W', 'X', 'Y', 'Z'};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    std::string name = "/m" + std::to_string(n++);
    // The starting values differ from those in the update, so a field that is written shows a
    // change. The information starts as 2 bytes and becomes 4, which alters both its length and
    // its content.
    uint32_t id = db->fmDbFSDbAdd(name.c_str(), "EXT4", '/', 21, 1, 2, 2, info);
    ASSERT_NE(id, 0u);
    Bytes before = entry(*db, "::FILESPACE::" + name);
    std::string newName = name + "-renamed";
    // Passes new values for each field in each case and lets the mask alone choose, so a field
    // written without its bit shows up outside the expected range.
    ASSERT_EQ(db->fmDbFSDbUpdate(id, c.mask, newName.c_str(), "NEWTYPE", &delimiter, &maxPath, &objects, &date,
                                 &capacity, &occupancy, 4, info),
              0);
    // A renamed entry is read under its new key, as the old one is gone; the other cases must
    // ignore newName and keep the key.
    Bytes after = entry(*db, "::FILESPACE::" + (c.mask == fsUpdRename ? newName : name));
    ASSERT_EQ(after.size(), 1768u);
    std::vector<bool> inRange(1768, false);
    for (const Range& r : c.changed)
      for (size_t i = r.offset; i < r.offset + r.width; ++i) inRange[i] = true;
    bool changedInRange = false;
    for (size_t i = 0; i < 1768; ++i) {
      if (!inRange[i]) {
        EXPECT_EQ(after[i], before[i]) << "byte " << i;
      }
      if (inRange[i] && after[i] != before[i]) changedInRange = true;
    }
    // Without this check an update that did nothing would pass, since the loop above looks only
    // for changes outside the ranges.
    EXPECT_TRUE(changedInRange);
  }
  db->fmDbFSDbClose(0, 0);
}

// ---- open and close ----

TEST_F(FilespaceDbTest, TwoOpensAndOneCloseStayOpen) {
  auto db = make();
  ASSERT_EQ(db->fmDbFSDbOpen("N", 1, 10, 0), 0);
  ASSERT_EQ(db->fmDbFSDbOpen("N", 1, 10, 0), 0);
  // Opens for the same node are counted, and just the close that brings the count to zero closes
  // the store. The add after the first close shows that the other opener can go on working.
  EXPECT_EQ(db->getOpenCount(), 2);
  db->fmDbFSDbClose(0, 0);
  EXPECT_TRUE(db->isOpen());
  EXPECT_EQ(add(*db, "/still"), 1u);
  db->fmDbFSDbClose(0, 0);
  EXPECT_FALSE(db->isOpen());
  db->fmDbFSDbClose(0, 0);  // nothing happens
}

TEST_F(FilespaceDbTest, FatalStatesAndBadNodeNamesAreRefused) {
  log_capture::ErrorLogCapture log;
  // Made directly and not through make(), so fmDbFSDbInit has not run.
  fmDbFilespaceDatabase raw;
  EXPECT_EQ(raw.fmDbFSDbOpen("N", 1, 10, 0), -1);
  EXPECT_NE(log.text().find("fmDbFSDbOpen(): Fatal error - database object hasn't been initialized .\n"),
            std::string::npos);
  auto db = make();
  EXPECT_EQ(db->fmDbFSDbOpen(nullptr, 1, 10, 0), -1);
  EXPECT_NE(log.text().find("A node name must be specified to open the database ."), std::string::npos);
  // The node name becomes part of a file name, so separators of either kind, dot names and control
  // characters are refused. The length limit is 63: 64 characters fail here and 63 pass at the end
  // of the test.
  for (std::string bad : {std::string("../x"), std::string("a/b"), std::string("a\\b"), std::string("."),
                          std::string(".."), std::string(64, 'n'), std::string("a\tb")}) {
    EXPECT_EQ(db->fmDbFSDbOpen(bad.c_str(), 1, 10, 0), -1) << bad;
    EXPECT_FALSE(db->isOpen());
  }
  EXPECT_NE(log.text().find("fmDbFSDbOpen(): node name '../x' holds a path separator"), std::string::npos)
      << log.text();
  EXPECT_FALSE(fs::exists(dir.file("x.FilespacesDB.KvdFmDb")));
  // Has to run before the valid open below, which creates a file in this directory.
  for (const auto& e : fs::directory_iterator(dbDir)) ADD_FAILURE() << "no file for a refused name: " << e.path();
  EXPECT_EQ(db->fmDbFSDbOpen(std::string(63, 'n').c_str(), 1, 10, 0), 0) << "63 characters are fine";
  db->fmDbFSDbClose(0, 0);
}

TEST_F(FilespaceDbTest, AnotherDatabaseTypeFailsTheIntegrityCheck) {
  ASSERT_TRUE(fs::create_directories(dbDir));
  {
    cacheObject store(1768, 2303, 18, nullptr, 0);
    ASSERT_EQ(store.dbOpen(fileOf("N").c_str(), 1), 1);
    fmDbCntrlRecord c{};
    // Type 1 is the only thing wrong with this record; the magic and version are the right ones,
    // so the open gets as far as the type check.
    c.dbType = 1;
    c.magic = repository::kFmDbMagic;
    memcpy(c.version, repository::kFmDbVersion, 4);
    store.dbSetCtrlRec(&c, sizeof c);
    store.dbClose();
  }
  log_capture::ErrorLogCapture log;
  auto db = make();
  EXPECT_EQ(db->fmDbFSDbOpen("N", 1, 10, 0), -1);
  EXPECT_NE(log.text().find("fmDbFSDbOpen(): Integrity check failed, unexpected db type of 1, expected 2 (file spaces) ."),
            std::string::npos)
      << log.text();
  EXPECT_FALSE(db->isOpen());
  // The open lock was given back.
  auto other = make();
  // Tells a freed lock from a leaked one: -1 means that the open got the lock and failed on the
  // file, whereas 964 would mean it timed out waiting. It runs on another thread so that the lock
  // is not asked for by the thread that took it before.
  EXPECT_EQ(std::async(std::launch::async, [&] { return other->fmDbFSDbOpen("N", 1, 2, 0); }).get(), -1)
      << "the lock is free (the file still fails)";
  EXPECT_EQ(other->getLastCode(), -1);
}

TEST_F(FilespaceDbTest, OpenAfterAnUncleanEndLogsThePreviousProcess) {
  std::string file = fileOf("N");
  {
    auto db = make();
    ASSERT_EQ(db->fmDbFSDbOpen("N", 1, 10, 0), 0);
    add(*db, "/a");
    db->fmDbFSDbClose(0, 0);
  }
  // The record still names a process; the store itself was closed.
  repository_test::editCtrlRecord(file, 18, [](fmDbCntrlRecord& c) { c.pid = 4242; });
  log_capture::ErrorLogCapture log;
  auto db = make();
  ASSERT_EQ(db->fmDbFSDbOpen("N", 1, 10, 0), 0);
  EXPECT_NE(log.text().find("fmDbFsDbOpen(): Previous process 4242 ended without closing the database '" + file +
                            "' .\n"),
            std::string::npos)
      << log.text();
  EXPECT_FALSE(db->getCleanClose());
  EXPECT_EQ(names(*db, ""), std::vector<std::string>{"/a"});
  db->fmDbFSDbClose(0, 0);
  EXPECT_TRUE(db->getCleanClose());
}

// One node at a time: an open for another node waits for the full close.
TEST_F(FilespaceDbTest, OpenForAnotherNodeWaitsForTheFullClose) {
  auto db = make();
  ASSERT_EQ(db->fmDbFSDbOpen("A", 1, 10, 0), 0);
  add(*db, "/of-a");
  EXPECT_EQ(std::async(std::launch::async, [&] { return db->fmDbFSDbOpen("B", 1, 2, 0); }).get(), 964);
  // The open that timed out must not have changed the count, or the single close below would not
  // be a full one.
  EXPECT_EQ(db->getOpenCount(), 1);
  std::atomic<bool> started{false};
  auto other = std::async(std::launch::async, [&] {
    started = true;
    return db->fmDbFSDbOpen("B", 1, 60, 0);
  });
  while (!started) std::this_thread::yield();
  // The flag is set just before the open is called, so the pause gives that thread time to start
  // waiting. The results checked are the same if it has not got that far.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  db->fmDbFSDbClose(0, 0);
  ASSERT_EQ(other.get(), 0);
  EXPECT_EQ(db->getDbFileName(), fileOf("B"));
  EXPECT_EQ(names(*db, ""), std::vector<std::string>{}) << "B's own, empty database";
  db->fmDbFSDbClose(0, 0);
}

// A second database object of this process on the same file: it neither
// recovers the live file nor opens it.
TEST_F(FilespaceDbTest, SecondObjectOnALiveFileFailsAndChangesNothing) {
  auto first = make();
  ASSERT_EQ(first->fmDbFSDbOpen("N", 1, 10, 0), 0);
  add(*first, "/live");
  first->fmDbFSDbClose(0, 0);  // makes the saved copy
  ASSERT_EQ(first->fmDbFSDbOpen("N", 1, 10, 0), 0);
  add(*first, "/later");
  std::string file = fileOf("N");
  // Taken after the last change by the first object, so a byte written by either attempt of the
  // second object shows as a difference.
  Bytes live = readFile(file);
  auto second = make();
  // From another thread it waits for the lock and times out.
  EXPECT_EQ(std::async(std::launch::async, [&] { return second->fmDbFSDbOpen("N", 1, 2, 0); }).get(), 964);
  // Without the lock, even forced: the check leaves the file, the open fails
  // with the store's answer for a file left open.
  EXPECT_EQ(second->fmDbFSDbOpen("N", 0, 2, 1), -1);
  EXPECT_EQ(second->dbGetLastError(), 229);
  EXPECT_EQ(readFile(file), live);
  EXPECT_FALSE(fs::exists(file + ".CorruptDb"));
  EXPECT_EQ(names(*first, ""), (std::vector<std::string>{"/later", "/live"}));
  first->fmDbFSDbClose(0, 0);
}

// ---- other processes ----

TEST_F(FilespaceDbTest, AnotherProcessHoldingTheDatabaseKeepsUsOut) {
  Peer peer({"open", dir.path(), "N", "10"});
  // Reading the child's lines up to "ready" keeps the two processes in step: the child has the
  // database open before this process tries.
  ASSERT_EQ(peer.line(), "open 0");
  ASSERT_EQ(peer.line(), "ready");
  log_capture::ErrorLogCapture log;
  auto db = make();
  EXPECT_EQ(db->fmDbFSDbOpen("N", 1, 2, 0), 964);
  EXPECT_NE(log.text().find("fmDbFSDbOpen(): timed out waiting to acquire 'Global\\FmDbFilespacesLock_N' open mutex.\n"),
            std::string::npos)
      << log.text();
  peer.end();
  EXPECT_EQ(db->fmDbFSDbOpen("N", 1, 30, 0), 0);
  db->fmDbFSDbClose(0, 0);
}

TEST_F(FilespaceDbTest, ChildKilledWhileOpenIsRecoveredFromTheSavedCopy) {
  {
    auto db = make();
    ASSERT_EQ(db->fmDbFSDbOpen("N", 1, 10, 0), 0);
    add(*db, "/kept");
    db->fmDbFSDbClose(0, 0);
  }
  std::string file = fileOf("N");
  {
    Peer peer({"open", dir.path(), "N", "10", "/lost"});
    ASSERT_EQ(peer.line(), "open 0");
    ASSERT_EQ(peer.line(), "added 2");
    // The kill must come after this line, when the add is done, so that the child dies with the
    // database open and with data missing from the saved copy.
    ASSERT_EQ(peer.line(), "ready");
    peer.kill();
  }
  // Read before the open replaces the file, to check that the damaged version is kept unchanged
  // under the ".CorruptDb" name.
  Bytes damaged = readFile(file);
  log_capture::ErrorLogCapture log;
  auto db = make();
  ASSERT_EQ(db->fmDbFSDbOpen("N", 1, 30, 0), 0);
  EXPECT_NE(log.text().find("VLM1700W"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find(file), std::string::npos) << log.text();
  EXPECT_EQ(readFile(file + ".CorruptDb"), damaged);
  EXPECT_EQ(names(*db, ""), std::vector<std::string>{"/kept"});
  // Id 2 had been given to "/lost", but the saved copy was made when 1 was the last id, so the
  // number is given out again after the recovery.
  EXPECT_EQ(add(*db, "/next"), 2u) << "the counters are the saved copy's";
  db->fmDbFSDbClose(0, 0);
}

// ---- saves and dumps ----

TEST_F(FilespaceDbTest, DestructionSavesWhenTheIntervalHasPassed) {
  std::string save = fileOf("N") + ".SaveDb";
  // Reads the keys straight from the copy on disk, so no open database can influence what is seen.
  auto savedNames = [&] {
    std::set<std::string> out;
    for (auto& [key, value] : localdb::test::readTreeFile(readFile(save), 1768).records) out.insert(key);
    return out;
  };
  {
    auto db = make(0);  // always save
    ASSERT_EQ(db->fmDbFSDbOpen("N", 1, 10, 0), 0);
    add(*db, "/a");
    db->fmDbFSDbClose(0, 0);
    EXPECT_EQ(savedNames().count("::FILESPACE::/a"), 1u) << "the first close saved";
    ASSERT_EQ(db->fmDbFSDbOpen("N", 1, 10, 0), 0);
    add(*db, "/b");
    db->fmDbFSDbClose(0, 0);
    EXPECT_EQ(savedNames().count("::FILESPACE::/b"), 0u) << "later closes do not";
  }
  EXPECT_EQ(savedNames().count("::FILESPACE::/b"), 1u) << "destruction saved";
  {
    auto db = make(1);  // saved today: not again
    ASSERT_EQ(db->fmDbFSDbOpen("N", 1, 10, 0), 0);
    add(*db, "/c");
    db->fmDbFSDbClose(0, 0);
  }
  EXPECT_EQ(savedNames().count("::FILESPACE::/c"), 0u);
  // A finished save must not leave a ".tmp" file beside the copy.
  EXPECT_FALSE(fs::exists(save + ".tmp"));
}

TEST_F(FilespaceDbTest, DumpAppendsToAnOwnerOnlyFileAndFollowsNoLink) {
  auto db = make();
  ASSERT_EQ(db->fmDbFSDbOpen("N", 1, 10, 0), 0);
  add(*db, "/data");
  std::string out = dir.file("dump.out");
  db->dumpDatabase(out.c_str());
  db->dumpDatabase(out.c_str());
  Bytes b = readFile(out);
  std::string text(b.begin(), b.end());
  size_t first = text.find("\n\nBlink Manager Filespace Database Dump\n\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(text.find("\n\nBlink Manager Filespace Database Dump\n\n", first + 1), std::string::npos) << "appended";
  EXPECT_NE(text.find("Key: ::FILESPACE::/data\n"), std::string::npos) << text;
  EXPECT_NE(text.find("1 day(s)"), std::string::npos) << text;
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The link points to a file that does not exist. Had the dump followed it, opening for append
  // would have created the target, so its absence shows that the link was refused.
  std::string target = dir.file("target");
  ASSERT_EQ(symlink(target.c_str(), dir.file("link.out").c_str()), 0);
  db->dumpDatabase(dir.file("link.out").c_str());
  EXPECT_FALSE(fs::exists(target));
  db->fmDbFSDbClose(0, 0);
}

// ---- recovery at open ----

// A store file at path holding one record under key, closed, with the frame
// of the given database type.
void makeStore(const std::string& path, uint8_t storeId, uint32_t type, const std::string& key) {
  cacheObject store(1768, 2303, storeId, nullptr, 0);
  ASSERT_EQ(store.dbOpen(path.c_str(), 1), 1);
  fmDbCntrlRecord c{};
  c.dbType = type;
  c.magic = repository::kFmDbMagic;
  memcpy(c.version, repository::kFmDbVersion, 4);
  store.dbSetCtrlRec(&c, sizeof c);
  // The content of the record does not matter; two stores made here differ through their keys,
  // which is enough to tell which file a recovery left in place.
  Bytes record = entryHeader(13, 0, 0);
  ASSERT_EQ(store.dbUpdEntry(key.c_str(), record.data()), 0);
  store.dbClose();
}

// When the file-space database had to be recovered at its first open, the
// node's object database goes back to its saved copy as well.
TEST_F(FilespaceDbTest, RecoveredOpenAlsoRecoversTheObjectDatabase) {
  std::string file = fileOf("N");
  {
    auto db = make();
    ASSERT_EQ(db->fmDbFSDbOpen("N", 1, 10, 0), 0);
    add(*db, "/a");
    db->fmDbFSDbClose(0, 0);
  }
  // The object database's name joins its directory with a backslash.
  std::string objects = dbDir + "\\KvdFm__N_0000.ObjectsDB.KvdFmDb";
  // Here the backslash is an ordinary character in a file name, so these files lie beside the
  // database directory and not in it. The two keys make the current and the saved file differ, so
  // the test can tell whether the copy was put back.
  makeStore(objects, 19, 3, "::OBJECT::current");
  makeStore(objects + ".SaveDb", 19, 3, "::OBJECT::saved");
  Bytes saved = readFile(objects + ".SaveDb");
  Bytes left = readFile(file);
  left[4] = 1;  // the file-space store was left open
  writeFile(file, left);
  auto db = make();
  ASSERT_EQ(db->fmDbFSDbOpen("N", 1, 30, 0), 0);
  EXPECT_EQ(readFile(objects), saved);
  EXPECT_TRUE(fs::exists(objects + ".CorruptDb"));
  // "/a" was there at the first close, which made the saved copy, so it survives the recovery of
  // the file-space database.
  EXPECT_EQ(names(*db, ""), std::vector<std::string>{"/a"});
  db->fmDbFSDbClose(0, 0);
}

TEST_F(FilespaceDbTest, ObjectDatabaseWithoutASavedCopyFailsTheRecoveredOpen) {
  std::string file = fileOf("N");
  {
    auto db = make();
    ASSERT_EQ(db->fmDbFSDbOpen("N", 1, 10, 0), 0);
    db->fmDbFSDbClose(0, 0);
  }
  std::string objects = dbDir + "\\KvdFm__N_0000.ObjectsDB.KvdFmDb";
  makeStore(objects, 19, 3, "::OBJECT::current");
  Bytes before = readFile(objects);
  Bytes left = readFile(file);
  left[4] = 1;
  writeFile(file, left);
  auto db = make();
  // The file-space database has a saved copy and could be recovered by itself. The open still
  // fails, because the object database has none to go back to, and it must leave that file as it
  // was.
  EXPECT_EQ(db->fmDbFSDbOpen("N", 1, 30, 0), -1);
  EXPECT_FALSE(db->isOpen());
  EXPECT_EQ(readFile(objects), before);
  EXPECT_EQ(db->recoverObjectsDb("../x"), -1);
}

TEST_F(FilespaceDbTest, FileLeftOpenAndNeverSavedCannotOpen) {
  std::string file = fileOf("N");
  ASSERT_TRUE(fs::create_directories(dbDir));
  {
    auto db = make();
    ASSERT_EQ(db->fmDbFSDbOpen("N", 1, 10, 0), 0);
    add(*db, "/a");
    Bytes open = readFile(file);  // as a crash before the first close leaves it
    db->fmDbFSDbClose(0, 0);
    fs::remove(file + ".SaveDb");
    // Puts back the bytes read while the database was open, after the close has rewritten the file
    // and its saved copy has been removed. What remains is a file marked as open with nothing to
    // recover from.
    writeFile(file, open);
  }
  Bytes left = readFile(file);
  auto db = make();
  EXPECT_EQ(db->fmDbFSDbOpen("N", 1, 10, 0), -1);
  EXPECT_EQ(db->getLastCode(), 230);
  EXPECT_EQ(readFile(file), left);
}

// ---- threads and the close's space reclaim ----

TEST_F(FilespaceDbTest, ThreadsAddingAtOnceGetDistinctIds) {
  auto db = make();
  ASSERT_EQ(db->fmDbFSDbOpen("N", 1, 10, 0), 0);
  std::vector<std::future<std::vector<uint32_t>>> adders;
  // The thread number is captured by value because the loop goes on changing t while the threads
  // run. It is part of each name, so the four threads add 200 different names.
  for (int t = 0; t < 4; ++t)
    adders.push_back(std::async(std::launch::async, [&, t] {
      std::vector<uint32_t> ids;
      for (int i = 0; i < 50; ++i) ids.push_back(add(*db, ("/t" + std::to_string(t) + "/" + std::to_string(i)).c_str()));
      return ids;
    }));
  std::set<uint32_t> all;
  for (auto& a : adders)
    for (uint32_t id : a.get()) {
      EXPECT_NE(id, 0u);
      all.insert(id);
    }
  EXPECT_EQ(all.size(), 200u);
  // 200 different ids with 200 as the highest mean that none was skipped, as well as none given
  // twice.
  EXPECT_EQ(*all.rbegin(), 200u);
  EXPECT_EQ(repository::ctrlCounter32(*db->fmDbFSDbGetCntrlRecord(), 1), 200u);
  EXPECT_EQ(names(*db, "").size(), 200u);
  db->fmDbFSDbClose(0, 0);
}

TEST_F(FilespaceDbTest, CloseReclaimsSpaceWhenAskedAndKeepsEveryEntry) {
  // The switch is global to the process, so its value is kept and put back after the one close
  // that needs it.
  TestFlag_t saved = TEST_FMDBRECLAIMSPACE;
  auto db = make();
  ASSERT_EQ(db->fmDbFSDbOpen("N", 1, 10, 0), 0);
  for (int i = 0; i < 300; ++i) add(*db, ("/r" + std::to_string(i)).c_str());
  // Deletes the even numbers, 150 of the 300, which scatters the freed space among entries that
  // must be kept.
  for (int i = 0; i < 300; i += 2) ASSERT_EQ(db->fmDbFSDbDelete(("/r" + std::to_string(i)).c_str()), 0);
  db->fmDbFSDbClose(0, 0);
  // Measured after a close with the switch as it was, so the comparison below shows the effect of
  // the reclaim and not that of the deletes.
  uintmax_t before = fs::file_size(fileOf("N"));
  TEST_FMDBRECLAIMSPACE.on = 1;
  ASSERT_EQ(db->fmDbFSDbOpen("N", 1, 10, 0), 0);
  db->fmDbFSDbClose(0, 0);
  TEST_FMDBRECLAIMSPACE = saved;
  EXPECT_LT(fs::file_size(fileOf("N")), before);
  ASSERT_EQ(db->fmDbFSDbOpen("N", 1, 10, 0), 0);
  EXPECT_EQ(names(*db, "").size(), 150u);
  // The reclaim rewrites the entries but must keep the id counter at 300, although only 150 file
  // spaces remain.
  EXPECT_EQ(add(*db, "/next"), 301u);
  db->fmDbFSDbClose(0, 0);
}

TEST_F(FilespaceDbTest, ForcedRecoverySwitchActsOnceAtTheFirstOpen) {
  {
    auto db = make();
    ASSERT_EQ(db->fmDbFSDbOpen("N", 1, 10, 0), 0);
    add(*db, "/saved");
    db->fmDbFSDbClose(0, 0);
    // Only an object's first close of a file saves a copy, and destruction does not repeat a save
    // made today. "/after" therefore exists in the live file alone, and its absence later proves
    // that the saved copy was used.
    ASSERT_EQ(db->fmDbFSDbOpen("N", 1, 10, 0), 0);
    add(*db, "/after");
    db->fmDbFSDbClose(0, 0);
  }
  TEST_FMDBFORCEFSDBRECOVERY.on = 1;
  auto db = make();
  ASSERT_EQ(db->fmDbFSDbOpen("N", 1, 10, 0), 0);
  // The open has to clear the switch itself; left on, it would force later opens back to the saved
  // copy and drop newer entries again.
  EXPECT_EQ(TEST_FMDBFORCEFSDBRECOVERY.on, 0u) << "cleared";
  EXPECT_EQ(names(*db, ""), std::vector<std::string>{"/saved"});
  db->fmDbFSDbClose(0, 0);
  TEST_FMDBFORCEFSDBRECOVERY.on = 0;
}

}  // namespace
