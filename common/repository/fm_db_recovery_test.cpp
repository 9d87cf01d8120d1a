// The recovery check over real database files in each state, the saved
// copy and the kept damaged file, a file this process holds open, and a
// crash or failure at every step of a recovery and of a save, replayed
// through the store's file interface.
#include "common/repository/fm_db_recovery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "common/core/temp_dir_test_support.h"
#include "common/localdb/btree_test_support.h"
#include "common/localdb/cache_test_support.h"
#include "common/messages/log_capture_test_support.h"
#include "common/platform/threads.h"
#include "common/repository/fm_db_filespace.h"
#include "common/repository/repository_test_support.h"

namespace {

using localdb::test::CrashFs;
using repository_test::Bytes;
using repository_test::readFile;
using repository_test::writeFile;
namespace fs = std::filesystem;

constexpr size_t kTreeState = 4;         // the B-tree's state word
constexpr size_t kRecord = 42;           // the repository control record
constexpr size_t kRecordVersion = 42 + 4;
constexpr size_t kRecordMagic = 42 + 12;
constexpr size_t kRecordSaveDate = 42 + 36;

std::set<std::string> keysOf(const Bytes& file) {
  std::set<std::string> keys;
  localdb::test::TreeFile t = localdb::test::readTreeFile(file, 1768);
  if (!t.error.empty()) return {"(unreadable: " + t.error + ")"};
  for (auto& [key, value] : t.records) keys.insert(key);
  return keys;
}

class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psSetThreadMode(1);
    repository_test::loadCatalogue();
    // The saved copy holds /a; the file itself /a and /b.
    fmDbFilespaceDatabase db;
    ASSERT_EQ(db.fmDbFSDbInit(dir.path().c_str(), 7, 1), 0);
    ASSERT_EQ(db.fmDbFSDbOpen("N", 1, 10, 0), 0);
    db.fmDbFSDbAdd("/a", "EXT4", '/', 21, 0, 0, 0, nullptr);
    db.fmDbFSDbClose(0, 0);
    ASSERT_EQ(db.fmDbFSDbOpen("N", 1, 10, 0), 0);
    db.fmDbFSDbAdd("/b", "EXT4", '/', 21, 0, 0, 0, nullptr);
    db.fmDbFSDbClose(0, 0);
    file = db.getDbFileName();
    save = file + ".SaveDb";
    corrupt = file + ".CorruptDb";
    saved = readFile(save);
    ASSERT_EQ(keysOf(saved).count("::FILESPACE::/a"), 1u);
    ASSERT_EQ(keysOf(saved).count("::FILESPACE::/b"), 0u);
  }
  // Changes one byte of the file, which then is the damaged one.
  Bytes damage(size_t offset, uint8_t value) {
    Bytes b = readFile(file);
    b[offset] = value;
    writeFile(file, b);
    return b;
  }
  int check(int force, int* recovered) { return bmDbCheckRecovery(file.c_str(), recovered, force); }

  core_test::TempDir dir;
  std::string file, save, corrupt;
  Bytes saved;
};

TEST_F(RecoveryTest, MissingFileAndBadArguments) {
  int recovered = 7;
  EXPECT_EQ(bmDbCheckRecovery(dir.file("none").c_str(), &recovered, 1), 0);
  EXPECT_EQ(recovered, 0);
  EXPECT_EQ(bmDbCheckRecovery("", &recovered, 0), -1);
  EXPECT_EQ(bmDbCheckRecovery(nullptr, &recovered, 0), -1);
  fmDbCntrlRecord r;
  dbState_t state;
  EXPECT_EQ(bmDbReadCtrlRec(dir.file("none").c_str(), &r, &state), 104);
  EXPECT_EQ(bmDbReadCtrlRec(file.c_str(), nullptr, &state), -1);
}

TEST_F(RecoveryTest, ClosedFileIsLeftUnlessForced) {
  Bytes before = readFile(file);
  int recovered = 7;
  EXPECT_EQ(check(0, &recovered), 0);
  EXPECT_EQ(recovered, 0);
  EXPECT_EQ(readFile(file), before);
  EXPECT_FALSE(fs::exists(corrupt));
  EXPECT_EQ(check(1, &recovered), 0);
  EXPECT_EQ(recovered, 1);
  EXPECT_EQ(readFile(corrupt), before);
  EXPECT_EQ(readFile(file), saved);
}

TEST_F(RecoveryTest, FileLeftOpenIsReplacedByTheSavedCopy) {
  fmDbCntrlRecord record;
  dbState_t state;
  Bytes left = damage(kTreeState, 1);
  ASSERT_EQ(bmDbReadCtrlRec(file.c_str(), &record, &state), 0);
  EXPECT_EQ(state, dbOpened);
  char when[kDateTimeTextSize];
  dateNfDateToString(&record.lastSaveDate, when);
  log_capture::ErrorLogCapture log;
  int recovered = 0;
  EXPECT_EQ(check(0, &recovered), 0);
  EXPECT_EQ(recovered, 1);
  EXPECT_EQ(readFile(corrupt), left);
  EXPECT_EQ(readFile(file), saved);
  std::string text = log.text();
  EXPECT_NE(text.find("bmDbCheckRecovery(): The database wasn't closed by the last process which accessed it .\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("VLM1700W The database " + file + " was damaged and was recovered from the copy saved on " +
                      when + "."),
            std::string::npos)
      << text;
  for (const auto& e : fs::directory_iterator(fs::path(file).parent_path()))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << "no temporary left: " << e.path();
}

TEST_F(RecoveryTest, WithoutAGoodSavedCopyNothingChanges) {
  struct Case {
    const char* what;
    bool removeSave;
    size_t saveOffset;  // 0: the copy is left as it is
    const char* line;
  } cases[] = {
      {"no saved copy", true, 0, "bmDbCheckRecovery(): Recovery failed, database " },
      {"saved copy left open", false, kTreeState,
       "bmDbCheckRecovery():  Recovery failed - error 0 accessing saved database '"},
      {"saved copy of another version", false, kRecordVersion + 1,
       "bmDbCheckRecovery():  Recovery failed - error 226 accessing saved database '"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(save, saved);
    if (c.removeSave) fs::remove(save);
    if (c.saveOffset != 0) {
      Bytes s = saved;
      s[c.saveOffset] = c.saveOffset == kTreeState ? 1 : 0;
      writeFile(save, s);
    }
    Bytes left = damage(kTreeState, 1);
    Bytes copy = c.removeSave ? Bytes() : readFile(save);
    log_capture::ErrorLogCapture log;
    int recovered = 7;
    EXPECT_EQ(check(0, &recovered), 230);
    EXPECT_EQ(recovered, 0);
    EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
    EXPECT_EQ(readFile(file), left);
    if (!c.removeSave) {
      EXPECT_EQ(readFile(save), copy);
    }
    EXPECT_FALSE(fs::exists(corrupt));
  }
}

TEST_F(RecoveryTest, DownLevelRecordIsReportedNotRecovered) {
  Bytes old = damage(kRecordVersion + 1, 0);  // version 1.0.0.0
  fmDbCntrlRecord record;
  dbState_t state;
  EXPECT_EQ(bmDbReadCtrlRec(file.c_str(), &record, &state), 226);
  int recovered = 7;
  EXPECT_EQ(check(1, &recovered), 226);
  EXPECT_EQ(recovered, 0);
  EXPECT_EQ(readFile(file), old);
  EXPECT_FALSE(fs::exists(corrupt));
}

// A record that cannot be trusted is recovered from a good copy whatever
// its own save date says.
TEST_F(RecoveryTest, DamagedRecordsAreRecoveredFromAGoodCopy) {
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
    int readRc;
  } cases[] = {
      {"wrong magic", kRecordMagic, 0x00, 227},
      {"tree marked corrupt", kTreeState, 2, 228},
      {"left open, save date still zero", kRecordSaveDate, 0, 0},
  };
  const Bytes good = readFile(file);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(file, good);
    fs::remove(corrupt);
    Bytes damaged = damage(c.offset, c.value);
    if (c.readRc == 0) {
      // The whole save date zero, and the file left open.
      for (size_t i = 0; i < 7; ++i) damaged[kRecordSaveDate + i] = 0;
      damaged[kTreeState] = 1;
      writeFile(file, damaged);
    }
    fmDbCntrlRecord record;
    dbState_t state;
    EXPECT_EQ(bmDbReadCtrlRec(file.c_str(), &record, &state), c.readRc);
    int recovered = 0;
    EXPECT_EQ(check(0, &recovered), 0);
    EXPECT_EQ(recovered, 1);
    EXPECT_EQ(readFile(file), saved);
    EXPECT_EQ(readFile(corrupt), damaged);
  }
}

TEST_F(RecoveryTest, FileOpenInThisProcessIsNeverRecovered) {
  fmDbFilespaceDatabase db;
  ASSERT_EQ(db.fmDbFSDbInit(dir.path().c_str(), 7, 1), 0);
  ASSERT_EQ(db.fmDbFSDbOpen("N", 1, 10, 0), 0);
  Bytes live = readFile(file);
  log_capture::ErrorLogCapture log;
  int recovered = 7;
  EXPECT_EQ(check(1, &recovered), 0);
  EXPECT_EQ(recovered, 0);
  EXPECT_EQ(readFile(file), live);
  EXPECT_FALSE(fs::exists(corrupt));
  EXPECT_NE(log.text().find("is open in this process"), std::string::npos) << log.text();
  db.fmDbFSDbClose(0, 0);
  EXPECT_EQ(check(1, &recovered), 0);
  EXPECT_EQ(recovered, 1) << "once closed it is an ordinary file again";
}

TEST(RecoveryListCompare, OrdersTexts) {
  EXPECT_EQ(bmDbListCmpCB("A", "B"), dsLESS);
  EXPECT_EQ(bmDbListCmpCB("B", "A"), dsGREATER);
  EXPECT_EQ(bmDbListCmpCB("same", "same"), dsEQUAL);
  EXPECT_EQ(int(bmDbListCmpCB("A", "B")), 2);
  EXPECT_EQ(int(bmDbListCmpCB("B", "A")), 1);
}

// ---- crashes and failures through the store's file interface ----

// Loads real files into a crash-replay file system, each durable as it is.
void load(CrashFs& crashFs, const std::string& name, const Bytes& bytes) {
  crashFs.files[name].current = bytes;
  crashFs.files[name].durable = bytes;
}

void restart(CrashFs& from, CrashFs& to) {
  for (auto& [name, image] : from.atCrash) load(to, name, image);
}

// At every step a crash leaves the database file old or recovered, never
// torn; a failure at any step answers 230 with the old file still whole;
// and the next check after the crash finishes the work.
TEST_F(RecoveryTest, CrashOrFailureAtEveryStepOfARecovery) {
  const Bytes left = damage(kTreeState, 1);
  long total = -1;
  for (long crashAt = 0; total < 0; ++crashAt) {
    SCOPED_TRACE("crash after " + std::to_string(crashAt));
    CrashFs crashFs;
    load(crashFs, file, left);
    load(crashFs, save, saved);
    crashFs.crashAt = crashAt;
    int recovered = 0;
    int rc = bmDbCheckRecovery(file.c_str(), &recovered, 0, &crashFs);
    if (!crashFs.crashed) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(recovered, 1);
      EXPECT_EQ(crashFs.files[file].durable, saved);
      total = crashAt;
      break;
    }
    EXPECT_EQ(rc, 230);
    EXPECT_EQ(recovered, 0);
    const Bytes& current = crashFs.files[file].current;
    EXPECT_TRUE(current == left || current == saved) << "the failure left a part of a file";
    const Bytes& durable = crashFs.atCrash[file];
    ASSERT_TRUE(durable == left || durable == saved) << "the crash left a part of a file";
    EXPECT_EQ(crashFs.atCrash[save], saved);

    CrashFs after;
    restart(crashFs, after);
    EXPECT_EQ(bmDbCheckRecovery(file.c_str(), &recovered, 0, &after), 0);
    EXPECT_EQ(recovered, durable == left ? 1 : 0);
    EXPECT_EQ(after.files[file].durable, saved);
  }
  EXPECT_GT(total, 4);
}

// A crash at every step of a save leaves the earlier saved copy or the new
// one whole, and the next first open recovers from it.
TEST_F(RecoveryTest, CrashAtEveryStepOfASave) {
  const Bytes current = readFile(file);  // holds /a and /b; the copy only /a
  const std::set<std::string> oldKeys = keysOf(saved), newKeys = keysOf(current);
  ASSERT_NE(oldKeys, newKeys);
  long total = -1;
  for (long crashAt = 0; total < 0; ++crashAt) {
    SCOPED_TRACE("crash after " + std::to_string(crashAt));
    CrashFs crashFs;
    load(crashFs, file, current);
    load(crashFs, save, saved);
    {
      fmDbFilespaceDatabase db;
      db.setFileSystem(&crashFs);
      ASSERT_EQ(db.fmDbFSDbInit(dir.path().c_str(), 7, 0), 0);  // save at every destruction
      ASSERT_EQ(db.fmDbFSDbOpen("N", 1, 10, 0), 0);
      db.fmDbFSDbClose(0, 0);
      crashFs.ops = 0;
      crashFs.crashAt = crashAt;
    }  // the destructor saves
    if (!crashFs.crashed) {
      EXPECT_EQ(keysOf(crashFs.files[save].durable), newKeys);
      total = crashAt;
      break;
    }
    std::set<std::string> keys = keysOf(crashFs.atCrash[save]);
    ASSERT_TRUE(keys == oldKeys || keys == newKeys) << "torn saved copy";

    CrashFs after;
    restart(crashFs, after);
    fmDbFilespaceDatabase db;
    db.setFileSystem(&after);
    ASSERT_EQ(db.fmDbFSDbInit(dir.path().c_str(), 7, 1), 0);
    ASSERT_EQ(db.fmDbFSDbOpen("N", 1, 10, 0), 0);
    fsDbInfo info;
    EXPECT_EQ(db.fmdbFSDbGetFSInfo("/a", &info), 0);
    db.fmDbFSDbClose(0, 0);
  }
  EXPECT_GT(total, 4);
}

// The first full close of a new store makes its first saved copy: a crash
// at any step of that close leaves no copy or a whole one, and the next
// open either finds the store closed, recovers it from the copy, or (never
// saved and left open) refuses it with 230.
TEST_F(RecoveryTest, CrashAtEveryStepOfTheFirstClose) {
  const std::string name = dir.file(".KvdFmDatabases/KvdFm__F.FilespacesDB.KvdFmDb");
  long total = -1;
  for (long crashAt = 0; total < 0; ++crashAt) {
    SCOPED_TRACE("crash after " + std::to_string(crashAt));
    CrashFs crashFs;
    {
      fmDbFilespaceDatabase db;
      db.setFileSystem(&crashFs);
      ASSERT_EQ(db.fmDbFSDbInit(dir.path().c_str(), 7, 1), 0);
      ASSERT_EQ(db.fmDbFSDbOpen("F", 1, 10, 0), 0);
      ASSERT_EQ(db.getDbFileName(), name);
      ASSERT_EQ(db.fmDbFSDbAdd("/a", "EXT4", '/', 21, 0, 0, 0, nullptr), 1u);
      crashFs.ops = 0;
      crashFs.crashAt = crashAt;
      db.fmDbFSDbClose(0, 0);
      if (!crashFs.crashed) total = crashAt;
      crashFs.crashAt = -1;  // the destruction that follows runs to its end
    }
    if (total >= 0) {
      EXPECT_EQ(keysOf(crashFs.files[name + ".SaveDb"].durable).count("::FILESPACE::/a"), 1u);
      break;
    }
    bool haveCopy = crashFs.atCrash.count(name + ".SaveDb") != 0;
    if (haveCopy) {
      EXPECT_EQ(keysOf(crashFs.atCrash[name + ".SaveDb"]).count("::FILESPACE::/a"), 1u) << "torn copy";
    }
    CrashFs after;
    restart(crashFs, after);
    fmDbFilespaceDatabase db;
    db.setFileSystem(&after);
    ASSERT_EQ(db.fmDbFSDbInit(dir.path().c_str(), 7, 1), 0);
    int rc = db.fmDbFSDbOpen("F", 1, 10, 0);
    if (rc == 0) {
      fsDbInfo info;
      EXPECT_EQ(db.fmdbFSDbGetFSInfo("/a", &info), 0);
      db.fmDbFSDbClose(0, 0);
    } else {
      EXPECT_FALSE(haveCopy) << "a whole saved copy was there to recover from";
      EXPECT_EQ(db.getLastCode(), 230);
    }
  }
  EXPECT_GT(total, 4);
}

}  // namespace
