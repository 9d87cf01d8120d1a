/*
 * Runs the catalogue against a real SQLite file in a temporary directory and checks both its
 * answers and what it leaves on disk. Every fixture test starts with a fresh data directory and a
 * clock pinned at 1700000000, so stored times can be compared exactly. Single changes, such as
 * registering a node, are direct calls, while grouped changes are queued on a CatalogueTxn and
 * applied by commit. Tests that need an older or altered database first close the catalogue by
 * resetting its pointer, edit the file through a plain SQLite connection and then open it again.
 */
#include "standins/server/catalogue.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/crypto.h"
#include "standins/server/data_dir.h"
#include "standins/server/object_store.h"
#include "standins/server/server_log.h"

namespace server {
namespace {

// Owns one new directory under /tmp and removes it with its whole content on destruction, so
// whatever has files open in it should be destroyed first.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/vltserver_catalogue_XXXXXX";
    char* made = mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    // The expectation above does not stop the constructor. An empty path marks the failure, and
    // the destructor then runs no command.
    path = made != nullptr ? made : "";
  }
  ~TempDir() {
    if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
  }
  std::string path;
};

// Gives bare names in whatever order the directory yields them, hidden ones included. A directory
// that cannot be opened gives the same empty list as an empty one.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  closedir(d);
  return names;
}

// Binary mode keeps the bytes as they are, so database files can be searched too. A file that
// cannot be opened reads as an empty string.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This path does not exist yet, so opening it also covers creation; the first test below
    // checks the mode it was created with.
    dir = tmp.path + "/data";
    std::string error;
    ASSERT_TRUE(dataDirOpen(dir, &error)) << error;
    catalogue = Catalogue::open(dir, &error);
    ASSERT_NE(catalogue, nullptr) << error;
    // The clock is pinned only after the open, so 1700000000 can be expected of times stored by
    // later calls but not of those stored by the open itself.
    catalogue->setClockForTests(1700000000);
  }

  // The length comes from strlen, so a password with an embedded NUL has to go to the catalogue
  // directly. A failure is recorded but does not stop the test.
  int64_t registerNode(const std::string& name, const char* password = "secret") {
    int64_t id = 0;
    EXPECT_EQ(catalogue->registerNode(name, password, strlen(password), false, "", &id), kCatOk);
    return id;
  }

  uint32_t addFileSpace(int64_t nodeId, const std::string& name, int expect = kCatOk) {
    uint32_t fsId = 0;
    FileSpaceRecord fs;
    fs.name = name;
    fs.type = "EXT4";
    CatalogueTxn txn(*catalogue);
    // The step runs inside commit and not when it is staged, so fsId has its value only after
    // commit returns. The captured references stay valid because both calls happen in this scope.
    txn.stage([&](CatalogueWriter& w) { return w.addFileSpace(nodeId, fs, &fsId); });
    EXPECT_EQ(txn.commit(), expect) << name;
    return fsId;
  }

  // Members are destroyed in reverse order, so the catalogue closes its files before this
  // directory is deleted.
  TempDir tmp;
  std::string dir;
  std::unique_ptr<Catalogue> catalogue;
};

TEST_F(CatalogueTest, DirectoryAndEveryFileInItArePrivate) {
  std::string error;
  auto log = ServerLog::open(dir, &error);
  ASSERT_NE(log, nullptr) << error;
  // The log line, the node and the file space are written first, so that the listing below finds
  // files that have really been used.
  log->write("started");
  int64_t node = registerNode("ALPHA");
  addFileSpace(node, "/home");

  struct stat st;
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  // The mask 07777 keeps the set-id and sticky bits as well as the permissions, so a directory
  // with any of those set fails too.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  std::set<std::string> names;
  for (const std::string& name : filesIn(dir)) {
    names.insert(name);
    // lstat reports a symbolic link as itself, where stat would report its target and let a link
    // pass the regular-file check.
    ASSERT_EQ(lstat((dir + "/" + name).c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
  }
  // The loop judges only the files it finds, so the two that must exist are asked for by name.
  EXPECT_TRUE(names.count(kCatalogueFileName)) << "catalogue.db missing";
  EXPECT_TRUE(names.count(kLogFileName)) << "vltserver.log missing";
  EXPECT_EQ(catalogue->schemaVersion(), kCatalogueSchemaVersion);
}

TEST_F(CatalogueTest, UnsafeDataDirectoriesAndFilesAreRefused) {
  std::string error;
  std::string open = tmp.path + "/open";
  ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
  // The umask can take bits away from the mode given to mkdir, whereas chmod sets exactly 0755.
  // The directory is thus open to others under any umask.
  ASSERT_EQ(chmod(open.c_str(), 0755), 0);
  std::string link = tmp.path + "/link";
  // The link leads to the fixture's own directory, which SetUp opened under its real name, so a
  // refusal here is due to the link and not to the target.
  ASSERT_EQ(symlink(dir.c_str(), link.c_str()), 0);
  std::string file = tmp.path + "/file";
  // Mode 0600 is already private, which leaves the fact that this is no directory as the reason
  // for refusal.
  close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  for (const std::string& bad : {open, link, file, std::string()}) {
    // Cleared on every round, so a message left by the previous path cannot satisfy the check that
    // this refusal gave one.
    error.clear();
    EXPECT_FALSE(dataDirOpen(bad, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }

  // A catalogue.db or log that is a link to somewhere else is never followed.
  TempDir other;
  std::string victim = other.path + "/victim";
  close(::open(victim.c_str(), O_CREAT | O_WRONLY, 0644));
  std::string linked = tmp.path + "/linked";
  // The directory itself is made private, so that the two opens below fail because of the links
  // inside it and not because of its own mode.
  ASSERT_EQ(mkdir(linked.c_str(), 0700), 0);
  ASSERT_EQ(symlink(victim.c_str(), (linked + "/" + kCatalogueFileName).c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), (linked + "/" + kLogFileName).c_str()), 0);
  EXPECT_EQ(Catalogue::open(linked, &error), nullptr);
  EXPECT_EQ(ServerLog::open(linked, &error), nullptr);
  // The target started out empty, so any database header or log line written through a link would
  // show up here.
  EXPECT_EQ(readAll(victim), "");

  // A file someone made readable to others is made private again on open.
  std::string loose = tmp.path + "/loose";
  ASSERT_EQ(mkdir(loose.c_str(), 0700), 0);
  std::string logPath = loose + "/" + kLogFileName;
  close(::open(logPath.c_str(), O_CREAT | O_WRONLY, 0644));
  // As with the directory above, chmod makes sure that the file really is readable by others
  // before the open has to correct it.
  ASSERT_EQ(chmod(logPath.c_str(), 0644), 0);
  ASSERT_NE(ServerLog::open(loose, &error), nullptr) << error;
  struct stat st;
  ASSERT_EQ(stat(logPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(CatalogueTest, ReopenKeepsDataAndANewerSchemaIsRefused) {
  int64_t node = registerNode("ALPHA");
  addFileSpace(node, "/home");
  // Resetting the pointer closes the database, so what is found afterwards was read back from the
  // file and not from the old object.
  catalogue.reset();
  std::string error;
  catalogue = Catalogue::open(dir, &error);
  ASSERT_NE(catalogue, nullptr) << error;
  NodeRecord found;
  // The node was registered as ALPHA; the lower-case lookup also shows that names are still
  // matched without regard to case after a reopen.
  ASSERT_EQ(catalogue->findNode("alpha", &found), kCatOk);
  EXPECT_EQ(found.nodeId, node);
  std::vector<FileSpaceRecord> list;
  ASSERT_EQ(catalogue->listFileSpaces(node, &list), kCatOk);
  ASSERT_EQ(list.size(), 1u);
  catalogue.reset();

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir + "/" + kCatalogueFileName).c_str(), &db), SQLITE_OK);
  // 99 lies above the version this build knows. The refusal must leave a message containing that
  // number, which the last check looks for.
  ASSERT_EQ(sqlite3_exec(db, "UPDATE schema_version SET version = 99", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(Catalogue::open(dir, &error), nullptr);
  EXPECT_NE(error.find("99"), std::string::npos) << error;
}

// A sign-on's last access and a client's event commit without a sync of
// their own: each is there after a reopen, and the writes after them are
// synced again (the connection is back to full syncs).
TEST_F(CatalogueTest, WritesWithoutTheirOwnSyncAreKeptAndLeaveTheNextOnesSynced) {
  int64_t node = registerNode("ALPHA");
  std::string error;
  std::unique_ptr<ObjectStore> store = ObjectStore::open(*catalogue, dir, &error);
  ASSERT_NE(store, nullptr) << error;
  const auto synchronous = [&] {
    int level = -1;
    catalogue->withDatabase([&](sqlite3* db) {
      sqlite3_stmt* s = nullptr;
      sqlite3_prepare_v2(db, "PRAGMA synchronous", -1, &s, nullptr);
      if (s != nullptr && sqlite3_step(s) == SQLITE_ROW) level = sqlite3_column_int(s, 0);
      sqlite3_finalize(s);
      return kCatOk;
    });
    return level;
  };
  // SQLite reports its levels as numbers: 0 is OFF, 1 is NORMAL and 2 is FULL.
  constexpr int kFull = 2;
  ASSERT_EQ(synchronous(), kFull);
  EventRecord event;
  event.nodeId = node;
  event.nodeName = "ALPHA";
  event.eventNum = 14952;
  event.severity = 2;
  event.text = "objects inspected: 3";
  struct Write {
    const char* what;
    std::function<int()> run;
    int expected;
  };
  // Only one node exists, so node + 1 names none. That write fails on purpose, to show that full
  // syncs return after an error as well as after a success.
  const Write writes[] = {
      {"last access", [&] { return catalogue->setLastAccess(node, 1700000123); }, kCatOk},
      {"last access of no node", [&] { return catalogue->setLastAccess(node + 1, 1); },
       kCatNotFound},
      {"event", [&] { return store->addEvent(event); }, kCatOk},
  };
  for (const Write& w : writes) {
    EXPECT_EQ(w.run(), w.expected) << w.what;
    // Checked after each write and not once at the end, so that the message names the write that
    // left the level lowered.
    EXPECT_EQ(synchronous(), kFull) << w.what;
  }
  // The store was opened on this catalogue, so it is closed before the catalogue goes away.
  store.reset();
  catalogue.reset();
  catalogue = Catalogue::open(dir, &error);
  ASSERT_NE(catalogue, nullptr) << error;
  NodeRecord found;
  ASSERT_EQ(catalogue->findNodeById(node, &found), kCatOk);
  EXPECT_EQ(found.lastAccessAt, 1700000123);
  store = ObjectStore::open(*catalogue, dir, &error);
  ASSERT_NE(store, nullptr) << error;
  std::vector<EventRecord> events;
  ASSERT_EQ(store->listEvents(&events), kCatOk);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].eventNum, 14952);
  EXPECT_EQ(events[0].text, "objects inspected: 3");
  // The event was sent without a time of receipt; the store filled it in from the catalogue's
  // pinned clock.
  EXPECT_EQ(events[0].receivedAt, 1700000000);
}

TEST_F(CatalogueTest, AVersionOneCatalogueIsUpgradedInPlace) {
  int64_t node = registerNode("ALPHA");
  addFileSpace(node, "/home");
  catalogue.reset();
  // What version 1 had: the same tables without the object store's.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir + "/" + kCatalogueFileName).c_str(), &db), SQLITE_OK);
  // Dropping the tables and setting the number in one call leaves a file that the next open takes
  // for version 1, while the node and file space rows stay in place.
  ASSERT_EQ(sqlite3_exec(db,
                         "DROP TABLE object_keys; DROP TABLE object_groups; "
                         "DROP TABLE restart_records; DROP TABLE events; DROP TABLE objects; "
                         "DROP TABLE object_ids; UPDATE schema_version SET version = 1",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  std::string error;
  catalogue = Catalogue::open(dir, &error);
  ASSERT_NE(catalogue, nullptr) << error;
  EXPECT_EQ(catalogue->schemaVersion(), 2);
  NodeRecord found;
  ASSERT_EQ(catalogue->findNode("ALPHA", &found), kCatOk);
  EXPECT_EQ(found.nodeId, node);
  // The object store works on it, and its first id is 2^32 + 1.
  std::unique_ptr<ObjectStore> store = ObjectStore::open(*catalogue, dir, &error);
  ASSERT_NE(store, nullptr) << error;
  ObjectTxn txn(*store, 1);
  PendingObject object;
  object.record.nodeId = node;
  object.record.fsId = 1;
  object.record.objType = 1;
  object.record.hl = "/h/";
  object.record.ll = "f";
  object.record.mgmtClass = 1;
  object.record.copyGroup = 1;
  // insert has to come before appendData, which names no object and adds its bytes to the one just
  // inserted. The three bytes show up later as a dataLength of 3.
  ASSERT_EQ(txn.insert(std::move(object)), kCatOk);
  const uint8_t data[] = {1, 2, 3};
  ASSERT_EQ(txn.appendData(data, sizeof data), kCatOk);
  CatalogueTxn catTxn(*catalogue);
  ASSERT_EQ(txn.commit(catTxn), kCatOk);
  ASSERT_EQ(txn.committedIds().size(), 1u);
  // That is 4294967297, one more than 32 bits can count up to and over; the cast to uint64_t is
  // needed because shifting a 32-bit int by 32 is undefined.
  EXPECT_EQ(txn.committedIds()[0], (uint64_t{1} << 32) + 1);
  ObjectRecord record;
  ASSERT_EQ(store->findObject(txn.committedIds()[0], node, &record), kCatOk);
  EXPECT_EQ(record.dataLength, 3u);
  // Another node neither finds it nor learns that it exists.
  int64_t other = registerNode("BETA");
  // The answer is the same kCatNotFound that the unknown id 12345 gets on the next line, so a
  // caller cannot tell the two cases apart.
  EXPECT_EQ(store->findObject(txn.committedIds()[0], other, &record), kCatNotFound);
  EXPECT_EQ(store->findObject(12345, node, &record), kCatNotFound);
}

TEST_F(CatalogueTest, CopyGroupsWithoutRetentionByEventGainIt) {
  catalogue.reset();
  sqlite3* db = nullptr;
  // Joins the first column of every row, with a space after each value. It captures db by
  // reference, so it can be written before the connection is opened and used on a later one.
  auto column = [&](const char* sql) {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::string out;
    while (sqlite3_step(s) == SQLITE_ROW)
      out += std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) + " ";
    sqlite3_finalize(s);
    return out;
  };
  ASSERT_EQ(sqlite3_open((dir + "/" + kCatalogueFileName).c_str(), &db), SQLITE_OK);
  // The schema version is left alone, so the next open has to notice the missing columns
  // themselves and cannot go by the number.
  ASSERT_EQ(sqlite3_exec(db,
                         "ALTER TABLE copy_groups DROP COLUMN retain_min; "
                         "ALTER TABLE copy_groups DROP COLUMN retain_init",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
  std::string error;
  catalogue = Catalogue::open(dir, &error);
  ASSERT_NE(catalogue, nullptr) << error;
  catalogue.reset();
  // Every archive copy group counts from creation, as before, RETMIN the default.
  ASSERT_EQ(sqlite3_open((dir + "/" + kCatalogueFileName).c_str(), &db), SQLITE_OK);
  // The expected text is one "init/min" pair and one space, so it also requires that there is
  // exactly one archive copy group. A null in either column would make the whole joined value
  // null.
  EXPECT_EQ(column("SELECT retain_init || '/' || retain_min FROM copy_groups WHERE kind = 2"),
            std::to_string(kRetainInitCreation) + "/" + std::to_string(kDefaultArchiveRetainMin) +
                " ");
  sqlite3_close(db);
  // Opened again, nothing changes.
  catalogue = Catalogue::open(dir, &error);
  ASSERT_NE(catalogue, nullptr) << error;
}

TEST_F(CatalogueTest, KeepsOnlyTheKeyOfTheUpperCasedPassword) {
  const char* password = "Sw0rdFish-lower";
  int64_t node = registerNode("ALPHA", password);
  NodeRecord found;
  ASSERT_EQ(catalogue->findNodeById(node, &found), kCatOk);

  unsigned char expected[16] = {};
  // The expected key is derived here from the upper-case text, apart from the catalogue, so the
  // comparison shows which form of the password was used.
  DESCrypt des;
  const char upper[] = "SW0RDFISH-LOWER";
  ASSERT_EQ(des.utEncKey(reinterpret_cast<const unsigned char*>(upper), strlen(upper), expected),
            0);
  // The buffer has 16 bytes, but only the first kNodeKeyLength of them are compared with the
  // stored key.
  EXPECT_EQ(memcmp(found.key, expected, kNodeKeyLength), 0);
  EXPECT_EQ(found.keyType, kNodeKeyTypeDes);

  // The client upper-cases before it derives, so any case of the text passes.
  EXPECT_EQ(catalogue->checkPassword(node, upper, strlen(upper)), kCatOk);
  EXPECT_EQ(catalogue->checkPassword(node, password, strlen(password)), kCatOk);
  // Fifteen characters, like the right password, with only the last one changed, so neither length
  // nor a matching start is enough.
  EXPECT_EQ(catalogue->checkPassword(node, "SW0RDFISH-LOWEX", 15), kCatNotFound);
  EXPECT_EQ(catalogue->checkPassword(node, "", 0), kCatNotFound);

  // Neither form of the text is anywhere on disk.
  for (const std::string& name : filesIn(dir)) {
    // The catalogue is still open, so SQLite's side files are searched along with the main one.
    // The shorter fragments catch a partial copy of the text as well.
    std::string bytes = readAll(dir + "/" + name);
    EXPECT_EQ(bytes.find("Sw0rdFish"), std::string::npos) << name;
    EXPECT_EQ(bytes.find("SW0RDFISH"), std::string::npos) << name;
  }
}

TEST_F(CatalogueTest, PasswordBoundsAndExpiry) {
  std::string longest(kMaxPasswordLength, 'p');
  std::string tooLong(kMaxPasswordLength + 1, 'p');
  // The limit itself is accepted and one character more is refused, which pins the bound from both
  // sides.
  EXPECT_EQ(catalogue->registerNode("A", longest.data(), longest.size(), false), kCatOk);
  EXPECT_EQ(catalogue->registerNode("B", tooLong.data(), tooLong.size(), false), kCatInvalid);
  EXPECT_EQ(catalogue->registerNode("C", "", 0, false), kCatInvalid);
  // The length 3 is given by hand; strlen would stop at the NUL and pass the valid one-letter
  // password "a".
  EXPECT_EQ(catalogue->registerNode("D", "a\0b", 3, false), kCatInvalid);
  NodeRecord none;
  EXPECT_EQ(catalogue->findNode("B", &none), kCatNotFound);

  ASSERT_EQ(catalogue->registerNode("E", "first", 5, true), kCatOk);
  NodeRecord e;
  ASSERT_EQ(catalogue->findNode("E", &e), kCatOk);
  EXPECT_TRUE(e.passwordExpired);

  // Moving the clock on by 500 seconds lets passwordSetAt show that it was renewed by the change
  // and not kept from registration.
  catalogue->setClockForTests(1700000500);
  ASSERT_EQ(catalogue->setPassword("e", "second", 6, false), kCatOk);
  ASSERT_EQ(catalogue->findNode("E", &e), kCatOk);
  EXPECT_FALSE(e.passwordExpired);
  EXPECT_EQ(e.passwordSetAt, 1700000500);
  EXPECT_EQ(catalogue->checkPassword(e.nodeId, "first", 5), kCatNotFound);
  EXPECT_EQ(catalogue->checkPassword(e.nodeId, "second", 6), kCatOk);

  ASSERT_EQ(catalogue->setPassword("E", "third", 5, true), kCatOk);
  ASSERT_EQ(catalogue->findNode("E", &e), kCatOk);
  EXPECT_TRUE(e.passwordExpired);
  EXPECT_EQ(catalogue->setPassword("NOBODY", "x", 1, false), kCatNotFound);
  // The node is stored as E, so the lower-case name collides with it; the same folding let
  // setPassword find it above.
  EXPECT_EQ(catalogue->registerNode("e", "again", 5, false), kCatExists);
}

TEST_F(CatalogueTest, HostileNamesAreDataNeverSqlNorPaths) {
  const std::vector<std::string> names = {
      "'; DROP TABLE nodes; --",
      "X' OR '1'='1",
      "\"QUOTED\"",
      "../../../../tmp/escape",
      "/ABSOLUTE",
      "%_*?[]",
      "A;B",
      std::string(kMaxNodeNameLength, 'Z'),
      "\xC3\xA9t\xC3\xA9",
  };
  // Ids are collected in the order of names, so the same index pairs a name with its node in the
  // loop below.
  std::vector<int64_t> ids;
  for (const std::string& name : names) ids.push_back(registerNode(name));
  for (size_t i = 0; i < names.size(); ++i) {
    NodeRecord found;
    ASSERT_EQ(catalogue->findNode(names[i], &found), kCatOk) << names[i];
    EXPECT_EQ(found.nodeId, ids[i]) << names[i];
    // File-space names go the same way, per node.
    EXPECT_EQ(addFileSpace(ids[i], names[i]), 1u) << names[i];
    FileSpaceRecord fs;
    EXPECT_EQ(catalogue->findFileSpace(ids[i], names[i], &fs), kCatOk) << names[i];
    // The node has one file space by now, and a lookup using LIKE would return it for "%".
    EXPECT_EQ(catalogue->findFileSpace(ids[i], "%", &fs), kCatNotFound) << names[i];
  }
  // Pattern characters match only themselves.
  NodeRecord found;
  EXPECT_EQ(catalogue->findNode("%", &found), kCatNotFound);
  EXPECT_EQ(catalogue->findNode("X' OR '1'='2", &found), kCatNotFound);
  // The lower-case letters of a name are its upper-case ones.
  ASSERT_EQ(catalogue->findNode("x' or '1'='1", &found), kCatOk);
  EXPECT_EQ(found.name, "X' OR '1'='1");

  // Nothing but the two files ever appears, wherever a name points.
  std::set<std::string> expected = {kCatalogueFileName, std::string(kCatalogueFileName) + "-wal",
                                    std::string(kCatalogueFileName) + "-shm"};
  for (const std::string& name : filesIn(dir)) EXPECT_TRUE(expected.count(name)) << name;
  // The parent directory holds just the data directory, so a file created one level up through a
  // name would be counted here.
  EXPECT_TRUE(filesIn(tmp.path).size() == 1u);

  // The length 5 keeps the NUL and the X in the string; without it the name would end at "NUL" and
  // be valid.
  for (const std::string& bad :
       {std::string(), std::string(kMaxNodeNameLength + 1, 'A'), std::string("TAB\tNAME"),
        std::string("LINE\nFEED"), std::string("NUL\0X", 5), std::string("DEL\x7F")}) {
    EXPECT_EQ(catalogue->registerNode(bad, "pw", 2, false), kCatInvalid);
    // A malformed name is reported as kCatInvalid on lookup too, and not as a well-formed name
    // that nobody has.
    EXPECT_EQ(catalogue->findNode(bad, &found), kCatInvalid);
  }
}

TEST_F(CatalogueTest, FileSpaceIdsCountUpPerNodeAndAreNeverReused) {
  int64_t alpha = registerNode("ALPHA");
  int64_t beta = registerNode("BETA");
  EXPECT_EQ(addFileSpace(alpha, "/a"), 1u);
  EXPECT_EQ(addFileSpace(alpha, "/b"), 2u);
  EXPECT_EQ(addFileSpace(beta, "/a"), 1u);
  // The file space added to BETA in between does not move this count: ALPHA goes from 2 to 3.
  EXPECT_EQ(addFileSpace(alpha, "/c"), 3u);
  addFileSpace(alpha, "/b", kCatExists);

  CatalogueTxn del(*catalogue);
  // Deleting 3 and 2 leaves 1 as ALPHA's highest id. Taking the highest plus one would give 2
  // again, so the 4 expected below shows that used numbers are remembered.
  del.deleteFileSpace(alpha, 3);
  del.deleteFileSpace(alpha, 2);
  ASSERT_EQ(del.commit(), kCatOk);
  EXPECT_EQ(addFileSpace(alpha, "/b"), 4u);
  CatalogueTxn again(*catalogue);
  again.deleteFileSpace(alpha, 2);
  EXPECT_EQ(again.commit(), kCatNotFound);

  // Another node's file space is out of reach by id.
  FileSpaceRecord fs;
  // Id 4 exists at this point, but under ALPHA. Both the lookup and the delete go by node and id
  // together.
  EXPECT_EQ(catalogue->fileSpace(beta, 4, &fs), kCatNotFound);
  CatalogueTxn foreign(*catalogue);
  foreign.deleteFileSpace(beta, 4);
  EXPECT_EQ(foreign.commit(), kCatNotFound);

  std::vector<FileSpaceRecord> list;
  ASSERT_EQ(catalogue->listFileSpaces(alpha, &list), kCatOk);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].fsId, 1u);
  EXPECT_EQ(list[0].name, "/a");
  EXPECT_EQ(list[1].fsId, 4u);

  // A removed node takes its file spaces; a new node of that name starts
  // afresh under a new node id.
  ASSERT_EQ(catalogue->removeNode("ALPHA"), kCatOk);
  // Listing an id whose node is gone succeeds with no rows. The list still held two entries from
  // above, so this also shows that it is emptied first.
  EXPECT_EQ(catalogue->listFileSpaces(alpha, &list), kCatOk);
  EXPECT_TRUE(list.empty());
  int64_t alpha2 = registerNode("ALPHA");
  // BETA was registered after the first ALPHA, so an id above BETA's cannot be the removed one
  // given out again.
  EXPECT_GT(alpha2, beta);
  EXPECT_EQ(addFileSpace(alpha2, "/a"), 1u);
  EXPECT_EQ(catalogue->removeNode("ALPHA"), kCatOk);
  EXPECT_EQ(catalogue->removeNode("ALPHA"), kCatNotFound);
}

TEST_F(CatalogueTest, ATransactionAppliesAllOrNothing) {
  int64_t node = registerNode("ALPHA", "old");
  FileSpaceRecord x, y;
  x.name = "/x";
  y.name = "/y";

  // The steps count from zero: 0 adds /x, 1 sets the password, 2 adds /y and 3 adds /x again. The
  // clash is therefore reported as step 3, after three steps that succeeded.
  CatalogueTxn failing(*catalogue);
  failing.addFileSpace(node, x);
  failing.setPassword(node, "new", false);
  failing.addFileSpace(node, y);
  failing.addFileSpace(node, x);  // the name is taken by the first step
  EXPECT_EQ(failing.size(), 4u);
  // Starts at a value no step here has, so a commit that failed without filling it in would be
  // noticed.
  size_t failedStep = 99;
  EXPECT_EQ(failing.commit(&failedStep), kCatExists);
  EXPECT_EQ(failedStep, 3u);
  // A failed commit also clears the queue, so the same object does not apply its old steps if it
  // is committed again.
  EXPECT_EQ(failing.size(), 0u);

  std::vector<FileSpaceRecord> list;
  ASSERT_EQ(catalogue->listFileSpaces(node, &list), kCatOk);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(catalogue->checkPassword(node, "old", 3), kCatOk);
  // The ids the failed steps took are not spent either.
  EXPECT_EQ(addFileSpace(node, "/first"), 1u);

  CatalogueTxn dropped(*catalogue);
  dropped.addFileSpace(node, x);
  dropped.rollback();
  // After the rollback nothing is queued, and committing an empty transaction counts as success.
  // The single entry in the list is still /first.
  EXPECT_EQ(dropped.commit(), kCatOk);
  ASSERT_EQ(catalogue->listFileSpaces(node, &list), kCatOk);
  EXPECT_EQ(list.size(), 1u);

  // A step of the caller's own that fails undoes the typed steps before it.
  CatalogueTxn custom(*catalogue);
  custom.addFileSpace(node, x);
  // The custom step runs after /x was added in the same transaction; its return value alone
  // decides whether that addition is kept.
  custom.stage([](CatalogueWriter&) { return kCatInvalid; });
  EXPECT_EQ(custom.commit(), kCatInvalid);
  ASSERT_EQ(catalogue->listFileSpaces(node, &list), kCatOk);
  EXPECT_EQ(list.size(), 1u);

  CatalogueTxn good(*catalogue);
  good.addFileSpace(node, x);
  good.addFileSpace(node, y);
  good.setPassword(node, "new", false);
  ASSERT_EQ(good.commit(), kCatOk);
  ASSERT_EQ(catalogue->listFileSpaces(node, &list), kCatOk);
  ASSERT_EQ(list.size(), 3u);
  // /first holds 1, so /x and /y get 2 and 3. The earlier attempts to add them used up no ids.
  EXPECT_EQ(list[1].fsId, 2u);
  EXPECT_EQ(list[2].fsId, 3u);
  EXPECT_EQ(catalogue->checkPassword(node, "new", 3), kCatOk);
}

TEST_F(CatalogueTest, FileSpaceUpdateTakesOnlyTheFieldsItsBitsName) {
  int64_t node = registerNode("ALPHA");
  {
    FileSpaceRecord fs;
    fs.name = "/data";
    fs.type = "EXT4";
    // The explicit length is needed because the first byte is a NUL, at which a plain literal
    // would end and leave the string empty.
    fs.info = std::string("\x00\x01\x02\x03\x04\x05\x06\x07", 8);
    fs.dirDelimiter = '/';
    fs.codePage = 0x7000;
    fs.occupancy = 0x0000000500000001ull;
    // This is above the largest signed 64-bit integer, the widest SQLite stores, where the same
    // bits mean -16. Reading it back unchanged shows that the full unsigned range survives.
    fs.capacity = 0xFFFFFFFFFFFFFFF0ull;
    CatalogueTxn txn(*catalogue);
    txn.addFileSpace(node, fs);
    ASSERT_EQ(txn.commit(), kCatOk);
  }
  // Occupies the name that the clash near the end of this test tries to rename to.
  addFileSpace(node, "/other");

  FileSpaceRecord base;
  ASSERT_EQ(catalogue->fileSpace(node, 1, &base), kCatOk);
  EXPECT_EQ(base.info.size(), 8u);
  EXPECT_EQ(base.capacity, 0xFFFFFFFFFFFFFFF0ull);
  EXPECT_EQ(base.codePage, 0x7000);
  EXPECT_EQ(base.registeredAt, 1700000000);

  // The name, type, info, delimiter, occupancy and capacity differ from those of /data, so taking
  // one of them without its bit would be visible.
  FileSpaceRecord fields;
  fields.name = "/renamed";
  fields.type = "XFS";
  fields.info = "0123456789abcdef";
  fields.dirDelimiter = '\\';
  fields.occupancy = 7;
  fields.capacity = 9;
  fields.renameState = 1;
  fields.maxPathLength = 4096;
  fields.objectCount = 12345;
  // Being constexpr, it can be used in the lambdas below without a capture, and only lambdas
  // without captures convert to the function pointer in Case. The date bits expect this time from
  // the catalogue's clock, not from fields.
  constexpr int64_t kThen = 1700001234;

  // One update bit, with a function that applies to a copy of the record the single change that
  // bit should cause.
  struct Case {
    uint16_t mask;
    void (*expect)(FileSpaceRecord&, const FileSpaceRecord&);
  };
  const Case cases[] = {
      {kFsUpdName, [](FileSpaceRecord& e, const FileSpaceRecord& f) { e.name = f.name; }},
      {kFsUpdType, [](FileSpaceRecord& e, const FileSpaceRecord& f) { e.type = f.type; }},
      {kFsUpdInfo, [](FileSpaceRecord& e, const FileSpaceRecord& f) { e.info = f.info; }},
      {kFsUpdBackStart, [](FileSpaceRecord& e, const FileSpaceRecord&) { e.backStartAt = kThen; }},
      {kFsUpdBackComplete,
       [](FileSpaceRecord& e, const FileSpaceRecord&) { e.backCompleteAt = kThen; }},
      {kFsUpdOccupancy,
       [](FileSpaceRecord& e, const FileSpaceRecord& f) { e.occupancy = f.occupancy; }},
      {kFsUpdCapacity,
       [](FileSpaceRecord& e, const FileSpaceRecord& f) { e.capacity = f.capacity; }},
      {kFsUpdDelimiter,
       [](FileSpaceRecord& e, const FileSpaceRecord& f) { e.dirDelimiter = f.dirDelimiter; }},
      {FSUPD_INCRIMAGEDATE,
       [](FileSpaceRecord& e, const FileSpaceRecord&) { e.incrImageAt = kThen; }},
      {kFsUpdRenameState,
       [](FileSpaceRecord& e, const FileSpaceRecord& f) { e.renameState = f.renameState; }},
      {FSUPD_SAVETIMESTAMP,
       [](FileSpaceRecord& e, const FileSpaceRecord&) { e.savedTimeStampAt = kThen; }},
      {kFsUpdMaxPathLength,
       [](FileSpaceRecord& e, const FileSpaceRecord& f) { e.maxPathLength = f.maxPathLength; }},
      {kFsUpdObjectCount,
       [](FileSpaceRecord& e, const FileSpaceRecord& f) { e.objectCount = f.objectCount; }},
  };
  // Compares the whole record and not just the updated field, so an update that spills over into
  // another field fails.
  auto same = [](const FileSpaceRecord& a, const FileSpaceRecord& b) {
    return a.fsId == b.fsId && a.name == b.name && a.type == b.type && a.info == b.info &&
           a.dirDelimiter == b.dirDelimiter && a.codePage == b.codePage &&
           a.occupancy == b.occupancy && a.capacity == b.capacity &&
           a.backStartAt == b.backStartAt && a.backCompleteAt == b.backCompleteAt &&
           a.incrImageAt == b.incrImageAt && a.savedTimeStampAt == b.savedTimeStampAt &&
           a.renameState == b.renameState && a.maxPathLength == b.maxPathLength &&
           a.objectCount == b.objectCount && a.registeredAt == b.registeredAt;
  };
  // Must come before the updates, since the bits for dates stamp the catalogue's current time.
  catalogue->setClockForTests(kThen);
  for (const Case& c : cases) {
    // A fresh copy of the original for each bit, so that each is seen alone.
    FileSpaceRecord copy = base;
    // Names are unique within a node, so the copy cannot keep /data. The masks differ, which makes
    // each of these names different.
    copy.name = "/copy" + std::to_string(c.mask);
    uint32_t fsId = 0;
    CatalogueTxn add(*catalogue);
    add.stage([&](CatalogueWriter& w) { return w.addFileSpace(node, copy, &fsId); });
    ASSERT_EQ(add.commit(), kCatOk);
    FileSpaceRecord expected;
    // The expectation starts from the row as stored, so the new id and the registration time are
    // already in it before c.expect makes its one change.
    ASSERT_EQ(catalogue->fileSpace(node, fsId, &expected), kCatOk);

    CatalogueTxn txn(*catalogue);
    txn.updateFileSpace(node, fsId, c.mask, fields);
    ASSERT_EQ(txn.commit(), kCatOk) << std::hex << c.mask;
    FileSpaceRecord got;
    c.expect(expected, fields);
    ASSERT_EQ(catalogue->fileSpace(node, fsId, &got), kCatOk);
    EXPECT_TRUE(same(got, expected)) << "mask " << std::hex << c.mask;
  }

  // A rename onto another file space's name fails and changes nothing.
  FileSpaceRecord clash = fields;
  clash.name = "/other";
  CatalogueTxn txn(*catalogue);
  // The type bit is set along with the name, so that the check below can show the type was not
  // changed when the rename failed.
  txn.updateFileSpace(node, 1, kFsUpdName | kFsUpdType, clash);
  EXPECT_EQ(txn.commit(), kCatExists);
  FileSpaceRecord got;
  ASSERT_EQ(catalogue->fileSpace(node, 1, &got), kCatOk);
  EXPECT_NE(got.type, clash.type);
  CatalogueTxn empty(*catalogue);
  FileSpaceRecord noName;
  empty.updateFileSpace(node, 1, kFsUpdName, noName);
  EXPECT_EQ(empty.commit(), kCatInvalid);
  CatalogueTxn missing(*catalogue);
  // The node's ids run from 1 to 15 by now: /data, /other and thirteen copies. Number 77 was not
  // given out.
  missing.updateFileSpace(node, 77, kFsUpdType, fields);
  EXPECT_EQ(missing.commit(), kCatNotFound);
}

TEST_F(CatalogueTest, ProxyGrantsGoOneWayAndGoWithTheirNodes) {
  int64_t target = registerNode("TARGET");
  int64_t agent = registerNode("AGENT");
  int64_t other = registerNode("OTHER");
  // Mind the argument order: checkProxy takes the agent's id first and then the target's, while
  // grantProxy takes the target's name first.
  EXPECT_EQ(catalogue->checkProxy(agent, target), kCatNotFound);
  ASSERT_EQ(catalogue->grantProxy("target", "agent"), kCatOk);
  EXPECT_EQ(catalogue->checkProxy(agent, target), kCatOk);
  EXPECT_EQ(catalogue->checkProxy(target, agent), kCatNotFound);
  EXPECT_EQ(catalogue->checkProxy(other, target), kCatNotFound);
  EXPECT_EQ(catalogue->grantProxy("TARGET", "AGENT"), kCatExists);
  EXPECT_EQ(catalogue->grantProxy("TARGET", "NOBODY"), kCatNotFound);
  EXPECT_EQ(catalogue->grantProxy("NOBODY", "AGENT"), kCatNotFound);
  // The node exists, so it is naming the same node twice that is refused, with a different code
  // from that for an unknown name.
  EXPECT_EQ(catalogue->grantProxy("AGENT", "AGENT"), kCatInvalid);

  ASSERT_EQ(catalogue->grantProxy("OTHER", "AGENT"), kCatOk);
  ASSERT_EQ(catalogue->revokeProxy("OTHER", "AGENT"), kCatOk);
  EXPECT_EQ(catalogue->checkProxy(agent, other), kCatNotFound);
  EXPECT_EQ(catalogue->revokeProxy("OTHER", "AGENT"), kCatNotFound);

  // A node registered again under a removed agent's name inherits nothing.
  ASSERT_EQ(catalogue->removeNode("AGENT"), kCatOk);
  int64_t agent2 = registerNode("AGENT");
  // Both the new id and the removed one are checked: the first shows that the grant did not follow
  // the name, the second that the old row no longer answers.
  EXPECT_EQ(catalogue->checkProxy(agent2, target), kCatNotFound);
  EXPECT_EQ(catalogue->checkProxy(agent, target), kCatNotFound);
}

TEST_F(CatalogueTest, OptionSetsKeepTheirItemsInOrder) {
  int64_t node = registerNode("ALPHA");
  int64_t other = registerNode("BETA");
  struct Item {
    uint16_t id;
    bool forced;
    std::string value;
  };
  // INCLEXCL twice: list options repeat.
  const std::vector<Item> items = {{222, true, "EXCLUDE /tmp/.../*"},
                                   {149, false, "YES"},
                                   {222, false, "INCLUDE '/home/*' 'MC'; DROP TABLE x"},
                                   {391, true, std::string(kMaxOptionValueLength, 'v')}};
  for (const Item& item : items)
    ASSERT_EQ(catalogue->addOptionItem("alpha", item.id, item.forced, item.value), kCatOk);
  std::vector<OptionItem> got;
  ASSERT_EQ(catalogue->optionSet(node, &got), kCatOk);
  ASSERT_EQ(got.size(), items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(got[i].optionId, items[i].id);
    EXPECT_EQ(got[i].forced, items[i].forced);
    EXPECT_EQ(got[i].value, items[i].value);
  }
  // got still holds the four items of ALPHA, so an empty result also shows that the call clears
  // its output.
  ASSERT_EQ(catalogue->optionSet(other, &got), kCatOk);
  EXPECT_TRUE(got.empty());

  struct Bad {
    uint16_t id;
    std::string value;
  };
  // 401 is ALL, a command parameter; 999 ends the table; 998 has no row.
  for (const Bad& bad :
       {Bad{401, "x"}, Bad{999, "x"}, Bad{998, "x"}, Bad{0, "x"},
        Bad{149, std::string(kMaxOptionValueLength + 1, 'v')}, Bad{149, std::string("A\0B", 3)}})
    EXPECT_EQ(catalogue->addOptionItem("ALPHA", bad.id, false, bad.value), kCatInvalid) << bad.id;
  // Option 149 with the value YES was accepted above, which leaves the unknown node as the cause
  // of this failure.
  EXPECT_EQ(catalogue->addOptionItem("NOBODY", 149, false, "YES"), kCatNotFound);

  ASSERT_EQ(catalogue->clearOptionSet("ALPHA"), kCatOk);
  ASSERT_EQ(catalogue->optionSet(node, &got), kCatOk);
  EXPECT_TRUE(got.empty());
}

TEST_F(CatalogueTest, ANewNodeGetsTheStandardPolicy) {
  int64_t node = registerNode("ALPHA");
  NodeRecord found;
  ASSERT_EQ(catalogue->findNodeById(node, &found), kCatOk);
  EXPECT_EQ(found.domainName, "STANDARD");

  PolicySetRecord policy;
  ASSERT_EQ(catalogue->policySet(node, &policy), kCatOk);
  EXPECT_EQ(policy.domainName, "STANDARD");
  EXPECT_EQ(policy.policySetName, "STANDARD");
  EXPECT_EQ(policy.defaultClassName, "STANDARD");
  EXPECT_EQ(policy.defaultClassNumber, 1u);
  EXPECT_GT(policy.activatedAt, 0);
  // The grace period number is set, yet it is not that of the one class in the list, so code that
  // looks it up among the classes will not find it.
  EXPECT_NE(policy.gracePeriodClassNumber, 1u);
  EXPECT_NE(policy.gracePeriodClassNumber, 0u);
  ASSERT_EQ(policy.classes.size(), 1u);
  const ManagementClassRecord& mc = policy.classes[0];
  EXPECT_EQ(mc.number, 1u);
  EXPECT_EQ(mc.name, "STANDARD");
  ASSERT_TRUE(mc.backupGroup.has_value());
  ASSERT_TRUE(mc.archiveGroup.has_value());
  // The backup and archive groups of the one class carry different numbers, 1 and 2, so a number
  // tells which of them is meant.
  EXPECT_EQ(mc.backupGroup->number, 1u);
  EXPECT_EQ(mc.backupGroup->versionsDataExists, 2);
  EXPECT_EQ(mc.backupGroup->versionsDataDeleted, 1);
  EXPECT_EQ(mc.backupGroup->retainExtraVersions, 30);
  EXPECT_EQ(mc.backupGroup->retainOnlyVersion, 60);
  // The two kinds use different fields: the backup group limits versions and leaves retainVersions
  // at 0, while the archive group has only its 365 in retainVersions and no version count.
  EXPECT_EQ(mc.backupGroup->retainVersions, 0);
  EXPECT_EQ(mc.archiveGroup->number, 2u);
  EXPECT_EQ(mc.archiveGroup->retainVersions, 365);
  EXPECT_EQ(mc.archiveGroup->versionsDataExists, 0);

  EXPECT_EQ(catalogue->policySet(node + 100, &policy), kCatNotFound);
}

TEST_F(CatalogueTest, ALockedCatalogueFailsTheWriteLogsItAndRecovers) {
  std::string error;
  auto log = ServerLog::open(dir, &error);
  ASSERT_NE(log, nullptr) << error;
  // Set before the lock is taken, so that the failures below reach the log file this test reads.
  catalogue->setLog(log.get());
  int64_t node = registerNode("ALPHA");

  // Another process holds the write lock for longer than the catalogue waits.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir + "/" + kCatalogueFileName).c_str(), &other), SQLITE_OK);
  // IMMEDIATE takes the write lock at once; a plain BEGIN would wait for its first write and leave
  // the catalogue free to go ahead.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // A wait of 50 milliseconds keeps the two blocked writes below from holding up the test.
  catalogue->setBusyTimeoutForTests(50);
  EXPECT_EQ(catalogue->registerNode("BETA", "pw", 2, false), kCatFailed);
  CatalogueTxn txn(*catalogue);
  FileSpaceRecord fs;
  fs.name = "/locked";
  txn.addFileSpace(node, fs);
  EXPECT_EQ(txn.commit(), kCatFailed);
  // Reads still answer while the other writer is busy.
  NodeRecord found;
  EXPECT_EQ(catalogue->findNode("ALPHA", &found), kCatOk);
  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);

  std::string text = readAll(dir + "/" + kLogFileName);
  EXPECT_NE(text.find("catalogue: beginning a transaction failed: database is locked"),
            std::string::npos)
      << text;
  // The log names the operation that failed but not the node it was for, so names supplied by a
  // caller stay out of it.
  EXPECT_EQ(text.find("BETA"), std::string::npos) << text;

  EXPECT_EQ(catalogue->registerNode("BETA", "pw", 2, false), kCatOk);
  // The id is 1, so the blocked attempt to add this file space neither stored it nor used up a
  // number.
  EXPECT_EQ(addFileSpace(node, "/locked"), 1u);
}

TEST_F(CatalogueTest, ConcurrentSessionsAndASecondProcessShareOneCatalogue) {
  constexpr int kThreads = 6;
  constexpr int kSpaces = 8;
  // Both vectors get their full size before a thread starts, and each thread writes only its own
  // element, so they need no lock and do not move in memory.
  std::vector<int64_t> nodes(kThreads);
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs; the rest
    // is captured by reference and outlives the join below.
    threads.emplace_back([&, t] {
      int64_t id = 0;
      std::string name = "NODE" + std::to_string(t);
      if (catalogue->registerNode(name, "pw", 2, false, "", &id) != kCatOk) ++failures[t];
      nodes[t] = id;
      for (int i = 0; i < kSpaces; ++i) {
        // Each file space has a transaction of its own, so commits from the six threads can fall
        // between one another.
        CatalogueTxn txn(*catalogue);
        FileSpaceRecord fs;
        fs.name = "/fs" + std::to_string(i);
        txn.addFileSpace(id, fs);
        if (txn.commit() != kCatOk) ++failures[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();

  // A second connection, as a one-shot command in another process has, sees
  // everything and its writes are seen here without reopening.
  std::string error;
  auto second = Catalogue::open(dir, &error);
  ASSERT_NE(second, nullptr) << error;
  for (int t = 0; t < kThreads; ++t) {
    // Failures are counted in the threads and judged here, after the join, where t tells which
    // thread had them.
    EXPECT_EQ(failures[t], 0) << t;
    std::vector<FileSpaceRecord> list;
    ASSERT_EQ(second->listFileSpaces(nodes[t], &list), kCatOk);
    ASSERT_EQ(list.size(), static_cast<size_t>(kSpaces));
    // Ids 1 to 8 in the order of creation for every node, however the threads interleaved, since
    // numbering is per node.
    for (int i = 0; i < kSpaces; ++i) EXPECT_EQ(list[i].fsId, static_cast<uint32_t>(i + 1));
  }
  // The change goes through the second connection and is read through the first, which was opened
  // earlier and has not been reopened.
  ASSERT_EQ(second->setPassword("NODE0", "changed", 7, true), kCatOk);
  NodeRecord node0;
  ASSERT_EQ(catalogue->findNode("NODE0", &node0), kCatOk);
  EXPECT_TRUE(node0.passwordExpired);
  EXPECT_EQ(catalogue->checkPassword(node0.nodeId, "changed", 7), kCatOk);
}

}  // namespace
}  // namespace server
