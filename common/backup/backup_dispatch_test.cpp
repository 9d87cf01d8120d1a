// The door of the backup scan against fakes: the drivers, the session calls,
// the server's file-space table, the journal daemon and the controller's
// counters are all replaced, so each case sees exactly what the dispatch did.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/backup/backup_constants.h"
#include "common/backup/backup_drivers.h"
#include "common/backup/backup_request.h"
#include "common/backup/backup_spec.h"
#include "common/backup/journal_client.h"
#include "common/backup/journal_notify.h"
#include "common/backup/name_limits.h"
#include "common/comm/comm_test_support.h"
#include "common/comm/session.h"
#include "common/core/fifo_queue.h"
#include "common/core/memory_pool.h"
#include "common/core/temp_dir_test_support.h"
#include "common/core/tracked_memory.h"
#include "common/files/corr_table.h"
#include "common/files/dir_entries.h"
#include "common/files/file_spec.h"
#include "common/files/fs_statistics.h"
#include "common/messages/trace_classes.h"
#include "common/operations/backup_controller.h"
#include "common/operations/func_spec_info.h"
#include "common/operations/status_records.h"
#include "common/operations/txn_producer.h"
#include "common/options/client_options.h"
#include "common/options/ie_option_values.h"

namespace {

// What a driver saw of its request when it was called.
struct DriverCall {
  std::string driver;
  // The pointer exactly as the driver received it. It leads into the caller's request, so tests
  // compare it with null and do not read the date through it.
  const nfDate* date = nullptr;
  // Worked out during the call, while the address of the request's own lastBackupDate is still at
  // hand; the copy in seen lies elsewhere and could not answer this later.
  bool dateIsLastBackup = false;
  int fullIncremental = -1;  // the statistics' mark; -1 without statistics
  // A byte copy taken during the call, so it keeps values that the handler clears afterwards. Its
  // pointers are shared with the original request and may be stale once the handler returns; tests
  // check them for null or not null and do not follow them.
  backupSpec seen;
};

// A status posted to the callback: 66 with its code, 83 with its record.
struct Posted {
  // The fields after the code stay 0 unless the code fills them: rc belongs to 66, kind and
  // subCode to 83.
  int code;
  int rc;
  int kind;
  int subCode;
};

// The one place where the fakes find their answers and leave their traces. The fakes capture
// nothing, so they reach it through world(). The answers are set by a test before it calls the
// handler; the counts and lists are read after. Tests that loop over cases clear the lists they
// compare, since nothing resets them between two requests.
struct World {
  std::vector<DriverCall> calls;
  int driverAnswer = 0;
  // Session calls.
  int checkAnswer = 0;
  std::vector<int> pingAnswers;  // in turn, the last repeats
  int reopenAnswer = 0;
  int checks = 0, pings = 0, reopens = 0;
  // Registration and the server's table.
  int prepareAnswer = 0;
  int prepares = 0;
  uint32_t knownFsId = 7;
  // Must differ from an all-zero date, or the preparation test could not tell a date taken from
  // the server from one left untouched.
  nfDate completed = {{0x07, 0xE9}, 5, 6, 7, 8, 9};
  int integrity = 0;
  // Null means that the file space has no values of its own; otherwise it points to an object
  // owned by the test.
  DccIEOptValFs* fsValues = nullptr;
  int incrDateUpdates = 0;
  // The journal daemon.
  int contactAnswer = 0;
  // Handed out only when contactAnswer is 0; a failed contact leaves the caller's state alone.
  int contactState = kJnlStateValid;
  std::vector<int> contactWholeFs;
  std::vector<int> notifications;
  // The controller's counters: (code, delta).
  std::vector<std::pair<int, int>> counters;
  std::vector<Posted> posted;
};

// A function-local static is built on first use and lives for the whole run, so one test's
// settings would reach the next if SetUp did not assign a fresh World.
World& world() {
  static World w;
  return w;
}

// Gives the answer for the call with this zero-based number. With {-50, 0}, call 0 gets -50, call
// 1 gets 0, and call 2 is held to index 1 and gets 0 again. The empty list must be handled first,
// because size() - 1 would wrap around to a huge index.
int answerAt(const std::vector<int>& answers, int call) {
  if (answers.empty()) return 0;
  return answers[std::min<size_t>(static_cast<size_t>(call), answers.size() - 1)];
}

// The common body of the fake drivers: it notes the request as it stands at this moment, then
// returns the answer the test chose. The driver's name is what the routing test compares, so it
// must match the text in that test's table.
int record(const char* driver, backupSpec* spec, nfDate* date) {
  DriverCall c;
  c.driver = driver;
  c.date = date;
  // Compares addresses, not contents: a separate date with equal bytes would not count as the
  // request's own field.
  c.dateIsLastBackup = date != nullptr && date == &spec->lastBackupDate;
  // The mark has to be read here, because the statistics are gone by the time the handler returns.
  if (spec->fsStatsP != nullptr) c.fullIncremental = static_cast<int>(spec->fsStatsP->work5);
  // The cast to void* lets memcpy write over a class type that has constructors. Members are
  // copied as raw bytes, so nothing they point to is duplicated.
  std::memcpy(static_cast<void*>(&c.seen), spec, sizeof *spec);
  world().calls.push_back(c);
  return world().driverAnswer;
}

// Value initialisation leaves an entry without a fake empty. A driver added to the table needs a
// line here too before a test can route to it.
backup::baDriverTable fakeDrivers() {
  backup::baDriverTable t{};
  t.incremental = [](backupPrivObject_t*, backupSpec* s) { return record("baIncremental", s, nullptr); };
  t.partIncremental = [](backupPrivObject_t*, backupSpec* s, nfDate* d) {
    return record("baPartIncremental", s, d);
  };
  t.fileListIncremental = [](backupPrivObject_t*, backupSpec* s, nfDate* d) {
    return record("baFileListIncremental", s, d);
  };
  t.selective = [](backupPrivObject_t*, backupSpec* s) { return record("baSelective", s, nullptr); };
  t.fileListSelective = [](backupPrivObject_t*, backupSpec* s) {
    return record("baFileListSelective", s, nullptr);
  };
  t.full = [](backupPrivObject_t*, backupSpec* s) { return record("baFull", s, nullptr); };
  t.imgSelective = [](backupPrivObject_t*, backupSpec* s) { return record("baImgSelective", s, nullptr); };
  t.incrByImageDate = [](backupPrivObject_t*, backupSpec* s) {
    return record("baIncrByImageDate", s, nullptr);
  };
  t.psObjEnum = [](backupPrivObject_t*, backupSpec* s) { return record("baPSObjEnum", s, nullptr); };
  t.nasSelective = [](backupPrivObject_t*, backupSpec* s) { return record("baNasSelective", s, nullptr); };
  t.vdmSend = [](backupPrivObject_t*, backupSpec* s) { return record("baVdmSend", s, nullptr); };
  t.kelbaseSend = [](backupPrivObject_t*, backupSpec* s) { return record("baKelbaseSend", s, nullptr); };
  t.objEnum = [](backupPrivObject_t*, backupSpec* s) { return record("BaObjEnum", s, nullptr); };
  t.journaled = [](backupPrivObject_t*, backupSpec* s) { return record("BaJournaled", s, nullptr); };
  t.snapDiff = [](backupPrivObject_t*, backupSpec* s) { return record("ProcessSnapDiffDB", s, nullptr); };
  t.remote = [](backupPrivObject_t*, backupSpec* s) { return record("baHandleRemote", s, nullptr); };
  t.procMonitor = [](backupPrivObject_t*, backupSpec* s) { return record("baProcMonitor", s, nullptr); };
  return t;
}

backup::baPrepareCalls fakePrepareCalls() {
  backup::baPrepareCalls c{};
  c.checkSession = [](Sess_o*, int) {
    ++world().checks;
    return world().checkAnswer;
  };
  // The old value of pings is the number of this call, so the first ping reads answer 0 while the
  // count already becomes 1.
  c.ping = [](Sess_o*) { return answerAt(world().pingAnswers, world().pings++); };
  c.reopen = [](Sess_o*, int (*)(Sess_o*, int, void*, const char*), void*) {
    ++world().reopens;
    return world().reopenAnswer;
  };
  c.prepareFilespace = [](Sess_o*, corrCTable_t*, corrSTable_t*, fileSpec_t* spec, char*) {
    ++world().prepares;
    // The id is written only on success, and it is the id that fakeServerTable() knows. A test
    // that wants an unknown file space must therefore replace this call, not just change
    // knownFsId, since both fakes read the same value.
    if (world().prepareAnswer == 0) spec->fsID = world().knownFsId;
    return world().prepareAnswer;
  };
  c.incrDateUpdate = [](Sess_o*, uint32_t, char*, uint16_t, nfDate*) {
    ++world().incrDateUpdates;
    return 0;
  };
  c.fsInclExcl = [](clientOptions*, fileSpec_t*) { return world().fsValues; };
  return c;
}

// The server's file-space table: one file space, id knownFsId.
corrSInfo_t serverEntry{};
corrSTable_t fakeServerTable() {
  corrSTable_t t{};
  // An id other than knownFsId finds no entry, which is how the tests produce a file space that
  // the server does not know.
  t.ctFindItem = [](corrSTable_t*, uint32_t fsID, const char*) -> corrSInfo_t* {
    return fsID == world().knownFsId ? &serverEntry : nullptr;
  };
  t.ctGetBackCompleteDate = [](corrSTable_t*, corrSInfo_t*) { return world().completed; };
  t.ctCheckFSIntegrity = [](Sess_o*, corrSTable_t*, const char*) { return world().integrity; };
  return t;
}

// Stands in for the front end's callback and keeps the posts in the order they arrive. It answers
// 140 for every code, the same value that the driver-failure test below uses for a failure already
// reported.
int statusCallback(int code, TxnBlock* item, void*) {
  Posted p{code, 0, 0, 0};
  if (code == 66) p.rc = item->rc;
  if (code == 83) {
    // The item's real type depends on the code: with 83 it is a status record passed as a TxnBlock
    // pointer, so this cast must stay under that check.
    const auto* rec = reinterpret_cast<const statusRec_t*>(item);
    p.kind = rec->kind;
    p.subCode = rec->subCode;
  }
  world().posted.push_back(p);
  return 140;
}

class CountingController : public DccBackupController {
 public:
  // Notes the change and does not call the base class, so the controller's real counters stay as
  // they were and counted() works from the list alone.
  int bacChangeReturnNum(baCtype_t code, int delta, const char*) override {
    world().counters.emplace_back(code, delta);
    return 1;
  }
};

int journalContact(Comm_p*, Comm_p*, const char*, const char*, fileSpec_t*, int wholeFs, int& state) {
  // Logged before the answer is looked at, so failed contacts are seen as well.
  world().contactWholeFs.push_back(wholeFs);
  if (world().contactAnswer == 0) state = world().contactState;
  return world().contactAnswer;
}

int journalNotify(Comm_p*, const char*, const char*, const char*, long, uint16_t, int flag, int) {
  world().notifications.push_back(flag);
  return 0;
}

// A non-null connection towards the journal daemon; never dereferenced.
Comm_p* fakeJournal() {
  static char token;
  // The address of a static byte is unique and not null, which is enough for code that only tests
  // or passes on the connection.
  return reinterpret_cast<Comm_p*>(&token);
}

// Builds a whole function map with just these bits, so an empty list takes away functions given
// earlier. Bits count from the high end of each byte: 28 lands in byte 3 with mask 0x80 >> 4,
// which is 0x08. A bit must be below kSessFuncMapSize * 8; there is no check here.
void setFuncBits(Sess_o* sess, std::initializer_list<uint8_t> bits) {
  unsigned char map[kSessFuncMapSize] = {};
  for (uint8_t b : bits) map[b / 8] |= static_cast<unsigned char>(0x80 >> (b % 8));
  sess->sessCopyFuncMap(map);
}

// Puts the fakes in place of the real calls, then builds a session, a queue and a backup object
// around them. A test makes a spec with request(), changes its fields, passes it to
// baRequestHandler() and reads world(). The seams and optionsP are process-wide, so TearDown has
// to put them back, and the tables behind them are members so that they last as long as the test
// does.
class Dispatch : public comm_test::CatalogueCase {
 protected:
  void SetUp() override {
    comm_test::CatalogueCase::SetUp();
    // A fatal assertion in the base class leaves only the base's SetUp, so without this check the
    // rest would run on a fixture that is half built.
    if (HasFatalFailure()) return;
    mpPoolInit();
    statsGlobalInit();
    world() = World{};
    // Saved before it is replaced; TearDown restores it, because this object's options disappear
    // with the fixture.
    savedOptions = optionsP;
    optionsP = &options;
    std::snprintf(options.logDir, sizeof options.logDir, "%s", logs.path().c_str());
    drivers = fakeDrivers();
    backup::baSetDriverTable(&drivers);
    calls = fakePrepareCalls();
    backup::baSetPrepareCalls(&calls);
    jnl.contact = journalContact;
    backup::jnlSetClientSeams(&jnl);
    backup::jnlSetNotifySeam(journalNotify);
    sess = std::make_unique<Sess_o>(&options);
    // With function 28 names may be 512 long instead of 256. The test of preparation failures
    // clears it again to get the lower limits.
    setFuncBits(sess.get(), {28});
    q = newfifoObject();
    ASSERT_NE(q, nullptr);
    obj = baNewBackupObj(sess.get(), statusCallback, nullptr, nullptr, nullptr);
    ASSERT_NE(obj, nullptr);
    ASSERT_EQ(baSetTxnQ(obj, q), 0);
    table = fakeServerTable();
  }
  void TearDown() override {
    // The queue must be emptied while it still exists, as the transactions in it are freed here
    // and not by deleting the queue.
    drain();
    baDeleteBackupObj(obj);
    deletefifoObject(q);
    // Requests only borrow their file specs, so these go last, after the backup object and the
    // queue that may have worked with them.
    for (fileSpec_t* s : specs) fmDeleteFileSpec(s);
    backup::baSetDriverTable(nullptr);
    backup::baSetPrepareCalls(nullptr);
    backup::jnlSetClientSeams(nullptr);
    backup::jnlSetNotifySeam(nullptr);
    optionsP = savedOptions;
    comm_test::CatalogueCase::TearDown();
  }

  // The transactions the requests ended with, and their records, freed.
  void drain() {
    void* item = nullptr;
    // Several transactions can point to the same info, so each distinct one is collected once and
    // freed after the loop. Freeing it along with its transaction would free it twice or leave a
    // later transaction with a dead pointer.
    std::vector<funcSpecInfo_t*> infos;
    while (q->fifoQFlushing(q, &item) == 0 && item != nullptr) {
      auto* txn = static_cast<txnSpec_t*>(item);
      if (txn->info != nullptr && std::find(infos.begin(), infos.end(), txn->info) == infos.end())
        infos.push_back(txn->info);
      // The transaction is not touched after its pool is destroyed; that is why its info was read
      // first.
      vltpDestroy(txn->pool, __FILE__, __LINE__);
      // Reset so that a flush that succeeds without handing out an item ends the loop, rather than
      // returning the pointer just freed.
      item = nullptr;
    }
    for (funcSpecInfo_t* info : infos) operations::deleteFuncSpecInfo(info);
  }

  // A request for /fs/dir/name with the fake tables, as the front end
  // would queue it.
  backupSpec request(dsBackType_t type, const std::string& hl = "/dir", const std::string& ll = "/name") {
    fileSpec_t* fs = fmNewFileSpec("/fs", hl.c_str(), ll.c_str());
    // Kept for TearDown, since the request returned below holds this pointer without owning it.
    specs.push_back(fs);
    backupSpec spec = baInitDefaultSpec(fs, type);
    spec.corrSTableP = &table;
    spec.controllerP = &controller;
    return spec;
  }
  std::vector<Posted> postedOf(int code) const {
    std::vector<Posted> out;
    for (const Posted& p : world().posted)
      if (p.code == code) out.push_back(p);
    return out;
  }
  // Counts the calls with exactly this delta, not their sum: two calls with -1 give 2, one call
  // with -2 gives 0.
  int counted(int code, int delta) const {
    int n = 0;
    for (auto& c : world().counters)
      if (c.first == code && c.second == delta) ++n;
    return n;
  }

  core_test::TempDir logs;
  clientOptions options{CLBackup};
  clientOptions* savedOptions = nullptr;
  backup::baDriverTable drivers{};
  backup::baPrepareCalls calls{};
  backup::jnlClientSeams jnl{};
  std::unique_ptr<Sess_o> sess;
  fifoObject* q = nullptr;
  backupPrivObject_t* obj = nullptr;
  corrSTable_t table{};
  CountingController controller;
  std::vector<fileSpec_t*> specs;
};

// ---- Routing ------------------------------------------------------------------------

TEST_F(Dispatch, EachTypeReachesItsDriverOnce) {
  // Whether the driver should get no date or the request's lastBackupDate. This is what separates
  // the two file-list incrementals, which share one driver: type 0 passes null, type 1 passes the
  // date.
  enum Date { kNone, kLast };
  struct Case {
    const char* name;
    dsBackType_t type;
    uint8_t fileList;
    uint8_t localNas;
    bool journal;  // the daemon holds a valid journal and the request may use it
    uint32_t remote;
    const char* driver;  // "" none
    Date date;
  };
  const Case cases[] = {
      {"incremental", 0, 0, 0, false, 0, "baIncremental", kNone},
      {"incremental file list", 0, 1, 0, false, 0, "baFileListIncremental", kNone},
      {"incremental journaled", 0, 0, 0, true, 0, "BaJournaled", kNone},
      {"incremental local NAS", 0, 0, 1, false, 0, "", kNone},
      {"by date", 1, 0, 0, false, 0, "baPartIncremental", kLast},
      {"by date file list", 1, 1, 0, false, 0, "baFileListIncremental", kLast},
      {"selective", 2, 0, 0, false, 0, "baSelective", kNone},
      {"selective file list", 2, 1, 0, false, 0, "baFileListSelective", kNone},
      {"selective local NAS", 2, 0, 1, false, 0, "", kNone},
      {"image", 3, 0, 0, false, 0, "baImgSelective", kNone},
      {"image local NAS", 3, 0, 1, false, 0, "", kNone},
      {"archive", 4, 0, 0, false, 0, "baSelective", kNone},
      {"archive file list", 4, 1, 0, false, 0, "baFileListSelective", kNone},
      {"full system object", 7, 0, 0, false, 0, "baFull", kNone},
      {"image by date", 10, 0, 0, false, 0, "baIncrByImageDate", kNone},
      {"system-object enumeration", 18, 0, 0, false, 0, "baPSObjEnum", kNone},
      {"NAS differential", 23, 0, 0, false, 0, "baNasSelective", kNone},
      {"NAS full", 24, 0, 0, false, 0, "baNasSelective", kNone},
      {"monitor", 26, 0, 0, false, 0, "baProcMonitor", kNone},
      {"image 28", 28, 0, 0, false, 0, "baImgSelective", kNone},
      {"selective 31", 31, 0, 0, false, 0, "baSelective", kNone},
      {"group incremental", 32, 0, 0, false, 0, "baIncremental", kNone},
      {"group selective", 33, 0, 0, false, 0, "baSelective", kNone},
      {"mail database", 34, 0, 0, false, 0, "baVdmSend", kNone},
      {"database", 35, 0, 0, false, 0, "baKelbaseSend", kNone},
      {"object enumeration", 36, 0, 0, false, 0, "BaObjEnum", kNone},
      {"remote selective", 2, 0, 0, false, 1, "baHandleRemote", kNone},
      {"unknown type", 99, 0, 0, false, 0, "", kNone},
      {"local NAS of another type", 7, 0, 1, false, 0, "", kNone},
  };
  for (const Case& c : cases) {
    world().calls.clear();
    world().counters.clear();
    backupSpec spec = request(c.type);
    spec.fileListKind = c.fileList;
    spec.bLocalNasOnly = c.localNas;
    spec.bRemote = c.remote;
    spec.isEntireFilespace = 1;
    // The journaled row needs the connection and both flags, on top of the whole-file-space mark
    // set above. The fresh World supplies the rest: a contact that succeeds, a valid state and an
    // integrity of 0.
    if (c.journal) {
      obj->jnlOutCommP = fakeJournal();
      spec.isWildcarded = 1;
      spec.isSubdirsIncluded = 1;
    }
    EXPECT_EQ(baRequestHandler(obj, &spec), 0) << c.name;
    // The backup object is shared by the rows, so a connection left in place would let the next
    // row ask the journal too.
    obj->jnlOutCommP = nullptr;
    if (c.driver[0] == '\0') {
      // The first call is indexed only when the expectation fails, that is, when the list is not
      // empty, because the message is not evaluated otherwise.
      EXPECT_TRUE(world().calls.empty()) << c.name << ": " << world().calls[0].driver;
      continue;
    }
    ASSERT_EQ(world().calls.size(), 1u) << c.name;
    const DriverCall& call = world().calls[0];
    EXPECT_EQ(call.driver, c.driver) << c.name;
    EXPECT_EQ(call.dateIsLastBackup, c.date == kLast) << c.name;
    if (c.date == kNone) {
      EXPECT_EQ(call.date, nullptr) << c.name;
    }
    if (c.journal) {
      EXPECT_EQ(call.seen.bLastJnlSpec, 1u) << c.name;
    }
    if (c.remote != 0) {
      // Looked up in the caller's request after the return, not in the driver's copy, so it may be
      // set after the driver has run.
      EXPECT_EQ(spec.bProdFinished, 1u) << c.name;
    }
    // A row with a driver that answers 0 must leave the request count alone; the lowering belongs
    // to failures.
    EXPECT_EQ(counted(bacNumBaSpecs, -1), 0) << c.name;
  }
}

TEST_F(Dispatch, ArchiveMarksSymbolicLinksAsFilesOnlyUnderTheOption) {
  for (int option : {0, 1}) {
    world().calls.clear();
    options.archSymLinkAsFile = option;
    backupSpec spec = request(4);
    EXPECT_EQ(baRequestHandler(obj, &spec), 0);
    ASSERT_EQ(world().calls.size(), 1u);
    EXPECT_EQ(world().calls[0].seen.bArchSymLinkAsFile, static_cast<uint32_t>(option));
    EXPECT_EQ(world().calls[0].seen.backType, 4u);  // routed as a selective, still an archive
  }
}

TEST_F(Dispatch, SnapshotDifferenceWithoutADatabaseOnlyPrintsItsMessage) {
  backupSpec spec = request(44);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(baRequestHandler(obj, &spec), 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("No snapshot-difference database is open for file space /fs"), std::string::npos) << out;
  EXPECT_NE(out.find("/fs"), std::string::npos) << out;
  EXPECT_TRUE(world().calls.empty());

  backupSpec withDb = request(44);
  withDb.snapDiffDbP = reinterpret_cast<SnapdiffDB*>(&withDb);  // only its presence is read
  EXPECT_EQ(baRequestHandler(obj, &withDb), 0);
  ASSERT_EQ(world().calls.size(), 1u);
  EXPECT_EQ(world().calls[0].driver, "ProcessSnapDiffDB");
}

// A driver answer of 140 comes back as 0 and lowers the request count by one, while 12 is passed
// through unchanged. The counters are not cleared in between, so the second count of 1 shows that
// the 12 did not lower it again.
TEST_F(Dispatch, AReportedDriverFailureBecomesZeroAndLowersTheRequestCount) {
  world().driverAnswer = 140;
  backupSpec spec = request(2);
  EXPECT_EQ(baRequestHandler(obj, &spec), 0);
  EXPECT_EQ(counted(bacNumBaSpecs, -1), 1);
  world().driverAnswer = 12;
  backupSpec failing = request(2);
  EXPECT_EQ(baRequestHandler(obj, &failing), 12);
  EXPECT_EQ(counted(bacNumBaSpecs, -1), 1);
}

// Sends a partial and then a whole request without clearing the calls: index 0 is the partial one,
// index 1 the whole one. The count of date updates must go from 0 to 1 with the second.
TEST_F(Dispatch, AWholeFileSpaceIncrementalTellsTheServerItStarts) {
  backupSpec partial = request(0);
  EXPECT_EQ(baRequestHandler(obj, &partial), 0);
  EXPECT_EQ(world().incrDateUpdates, 0);
  backupSpec whole = request(0);
  whole.isEntireFilespace = 1;
  EXPECT_EQ(baRequestHandler(obj, &whole), 0);
  EXPECT_EQ(world().incrDateUpdates, 1);
  ASSERT_EQ(world().calls.size(), 2u);
  EXPECT_EQ(world().calls[1].seen.bUpdateIncrDate, 1u);
  EXPECT_EQ(world().calls[1].fullIncremental, 1);  // marked as a full incremental
  EXPECT_EQ(world().calls[0].fullIncremental, 0);
}

// ---- Preparation ----------------------------------------------------------------------

TEST_F(Dispatch, APreparationFailureIsReportedOnceAndSkipsTheRequest) {
  // No function 28: names of 256, paths of 1024.
  const std::string longPath = "/" + std::string(1024, 'p');
  // With the leading slash the two strings are 1025 and 257 characters long, one more than the
  // limits of 1024 and 256. When both are too long, the table expects the name's code 119, not the
  // path's 128.
  const std::string longName = "/" + std::string(256, 'n');
  struct Case {
    const char* name;
    dsBackType_t type;
    std::string hl, ll;
    uint32_t fsId;  // the one the registration gives
    int expected;
  };
  const Case cases[] = {
      {"path and name too long", 2, longPath, longName, 7, 119},
      {"path too long", 2, longPath, "/n", 7, 128},
      {"name too long", 2, "/dir", longName, 7, 119},
      {"unknown file space", 0, "/dir", "/n", 8, 133},
      {"unknown file space by date", 1, "/dir", "/n", 8, 133},
      {"unknown file space of a group", 32, "/dir", "/n", 8, 133},
  };
  // Takes away function 28, which SetUp gave; with it a name of 257 would fit under 512.
  setFuncBits(sess.get(), {});
  for (const Case& c : cases) {
    world().calls.clear();
    world().posted.clear();
    world().counters.clear();
    world().knownFsId = 7;
    backupSpec spec = request(c.type, c.hl, c.ll);
    // Registers the file space as 8 while the server's table knows only 7, so the later lookup
    // finds nothing and the incremental types end with 133. It succeeds itself, which keeps a
    // failed registration out of the picture.
    calls.prepareFilespace = [](Sess_o*, corrCTable_t*, corrSTable_t*, fileSpec_t* s, char*) {
      s->fsID = 8;
      return 0;
    };
    // Rows about name lengths need a known file space, so the ordinary fake goes back in for them.
    if (c.fsId == 7) calls.prepareFilespace = fakePrepareCalls().prepareFilespace;
    backup::baSetPrepareCalls(&calls);
    EXPECT_EQ(baRequestHandler(obj, &spec), 0) << c.name;
    // The handler returns 0 for these requests, so the reason can be seen only in the status with
    // code 66. Exactly one is required, which also catches a failure reported twice.
    const std::vector<Posted> failed = postedOf(66);
    ASSERT_EQ(failed.size(), 1u) << c.name;
    EXPECT_EQ(failed[0].rc, c.expected) << c.name;
    EXPECT_EQ(counted(bacNumBaSpecs, -1), 1) << c.name;
    EXPECT_TRUE(world().calls.empty()) << c.name;
  }
}

TEST_F(Dispatch, ASessionThatCannotBeCheckedEndsPreparationWithoutAReport) {
  world().checkAnswer = -50;
  backupSpec spec = request(2);
  // Calls the preparation directly to see its own result; registration must not have been reached
  // when the session check gives -50.
  EXPECT_EQ(baPrepareRequest(sess.get(), &spec, q, statusCallback, nullptr), -50);
  EXPECT_TRUE(world().posted.empty());
  EXPECT_EQ(world().prepares, 0);
}

TEST_F(Dispatch, PreparationTakesTheServersDatesAndIntegrity) {
  // Incrementals and by-date requests take both the completion date and the integrity code. With
  // type 32 the code 3 is ignored and the request still counts as integral, and a selective keeps
  // its zero date too.
  struct Case {
    const char* name;
    dsBackType_t type;
    int integrity;
    bool dateKept;
    uint32_t integrityRc;
    uint32_t integral;
  };
  const Case cases[] = {
      {"incremental, integral", 0, 0, true, 0, 1},
      {"incremental, not integral", 0, 3, true, 3, 0},
      {"by date, not integral", 1, 2, true, 2, 0},
      {"group incremental: the date only", 32, 3, true, 0, 1},
      {"selective: neither", 2, 3, false, 0, 1},
  };
  for (const Case& c : cases) {
    world().calls.clear();
    world().integrity = c.integrity;
    backupSpec spec = request(c.type);
    EXPECT_EQ(baRequestHandler(obj, &spec), 0) << c.name;
    ASSERT_EQ(world().calls.size(), 1u) << c.name;
    const backupSpec& seen = world().calls[0].seen;
    const nfDate zero{};
    // A date not taken over must still be all zeros, as in a new request.
    const nfDate& expected = c.dateKept ? world().completed : zero;
    EXPECT_EQ(std::memcmp(&seen.lastBackupDate, &expected, sizeof(nfDate)), 0) << c.name;
    EXPECT_EQ(seen.fsIntegrityRc, c.integrityRc) << c.name;
    EXPECT_EQ(seen.bFsIntegral, c.integral) << c.name;
    if (c.integrityRc != 0) {
      // A file space that is not integral also loses the journal, which a new request has switched
      // on by default.
      EXPECT_EQ(seen.bUseJournal, 0u) << c.name;
    }
  }
}

TEST_F(Dispatch, FileSpaceOptionsReplaceTheRequestsForIncrementalsOnly) {
  DccIEOptValFs values;
  // The first row expects this 0 to turn the query method from its default 2 into 1.
  values.memEfficient = 0;  // one query for the whole file space
  values.memEfficientOverride = 1;
  values.diskCacheMethod = 1;
  values.diskCacheMethodOverride = 1;
  std::snprintf(values.diskCacheLocation, sizeof values.diskCacheLocation, "/cache");
  values.diskCacheLocationOverride = 1;

  struct Case {
    const char* name;
    dsBackType_t type;
    DccIEOptValFs* values;
    uint8_t queryMethod;
    uint32_t diskCache;
    const char* location;
  };
  const Case cases[] = {
      {"incremental with the file space's values", 0, &values, 1, 1, "/cache"},
      {"incremental without: the file-space name", 0, nullptr, 2, 0, "/fs"},
      {"selective: no disk cache", 2, &values, 2, 0, ""},
  };
  for (const Case& c : cases) {
    world().calls.clear();
    world().fsValues = c.values;
    backupSpec spec = request(c.type);
    // The selective starts with the disk cache switched on, so the expected 0 shows that
    // preparation removed it and not merely that it was never set.
    spec.bDiskCache = c.type == 2 ? 1 : 0;
    EXPECT_EQ(baRequestHandler(obj, &spec), 0) << c.name;
    ASSERT_EQ(world().calls.size(), 1u) << c.name;
    const backupSpec& seen = world().calls[0].seen;
    EXPECT_EQ(seen.queryMethod, c.queryMethod) << c.name;
    EXPECT_EQ(seen.bDiskCache, c.diskCache) << c.name;
    EXPECT_STREQ(seen.diskCacheLocation, c.location) << c.name;
  }
}

TEST_F(Dispatch, StatisticsExistUnlessTheRequestIsAListEntryOrAGroupsFileSpace) {
  struct Case {
    const char* name;
    uint8_t fileList;
    // Any value but 0 marks a group's file space in these rows; 12 has no further meaning for the
    // fakes.
    uint32_t groupFsId;
    bool stats;
  };
  const Case cases[] = {
      {"plain", kFileListNone, 0, true},
      {"entry of a file list", kFileListEntry, 0, false},
      {"group's virtual file space", kFileListNone, 12, false},
  };
  for (const Case& c : cases) {
    world().calls.clear();
    backupSpec spec = request(2);
    spec.fileListKind = c.fileList;
    spec.groupFsId = c.groupFsId;
    EXPECT_EQ(baRequestHandler(obj, &spec), 0) << c.name;
    ASSERT_EQ(world().calls.size(), 1u) << c.name;
    EXPECT_EQ(world().calls[0].seen.fsStatsP != nullptr, c.stats) << c.name;
    EXPECT_EQ(spec.fsStatsP, nullptr) << c.name;  // gone with the request
    EXPECT_EQ(spec.nameLimitsP, nullptr) << c.name;
  }
}

TEST(NameLimits, FollowTheServersAndTheClientsFunctions) {
  struct Case {
    const char* name;
    std::initializer_list<uint8_t> server;
    bool clientLongPaths;
    dsBackType_t type;
    bool disableLong;
    // Function 28 raises the name limit from 256 to 512. The path limit goes from 1024 to 8192
    // only if the server has 40, the client has its own bit, the type is not an archive and the
    // test switch is off; each later row takes away one of these.
    uint16_t nameMax, pathMax;
  };
  const Case cases[] = {
      {"old server", {}, true, 2, false, 256, 1024},
      {"long names only", {28}, true, 2, false, 512, 1024},
      {"long paths", {28, 40}, true, 2, false, 512, 8192},
      {"client without long paths", {28, 40}, false, 2, false, 512, 1024},
      {"archive", {28, 40}, true, 4, false, 512, 1024},
      {"test switch", {28, 40}, true, 2, true, 512, 1024},
  };
  clientOptions options{CLBackup};
  for (const Case& c : cases) {
    Sess_o sess(&options);
    setFuncBits(&sess, c.server);
    // The same high-bit-first layout as in setFuncBits(), but here one bit is set or cleared in
    // place and its neighbours in the byte keep their values.
    const unsigned char bit = static_cast<unsigned char>(0x80 >> (backup::kCliFuncLongPaths % 8));
    unsigned char& byte = sess.clientFuncMap[backup::kCliFuncLongPaths / 8];
    byte = static_cast<unsigned char>(c.clientLongPaths ? byte | bit : byte & ~bit);
    TEST_DISABLE_LONG_NAME.on = c.disableLong ? 1 : 0;
    backupSpec spec(nullptr);
    spec.backType = c.type;
    EXPECT_EQ(SetNameLimits(&sess, &spec), 0) << c.name;
    ASSERT_NE(spec.nameLimitsP, nullptr) << c.name;
    EXPECT_EQ(spec.nameLimitsP->maxNameLength, c.nameMax) << c.name;
    EXPECT_EQ(spec.nameLimitsP->maxPathLength, c.pathMax) << c.name;
    fileNameLimits* first = spec.nameLimitsP;
    EXPECT_EQ(SetNameLimits(&sess, &spec), 0) << c.name;
    EXPECT_EQ(spec.nameLimitsP, first) << c.name;  // a second preparation reuses them
    // One free is enough because the second call returned the same block; this test has no handler
    // to release it.
    vltFree(spec.nameLimitsP, __FILE__, __LINE__);
  }
  // The switch is global and would shorten the path limit in tests that run later.
  TEST_DISABLE_LONG_NAME.on = 0;
}

// ---- The session check ------------------------------------------------------------------

// A file list skips preparation, so the handler's result is the session's.
TEST_F(Dispatch, ALostSessionIsReopenedAtMostFourTimesEachFollowedByAPing) {
  struct Case {
    const char* name;
    int check;
    std::vector<int> pings;
    int reopen;
    int expected;
    // With a peer that never answers there is one ping first, then four rounds of reopen and ping:
    // 5 pings and 4 reopens, ending with the ping's -50. If the reopens fail with -7, only the
    // first ping is made and the result is -7.
    int pingsMade, reopensMade;
  };
  const Case cases[] = {
      {"a sound session is not pinged", 0, {}, 0, 0, 0, 0},
      {"a ping that answers ends it", 5, {0}, 0, 0, 1, 0},
      {"the second ping answers", 5, {-50, 0}, 0, 0, 2, 1},
      {"a peer that never answers", 5, {-50}, 0, -50, 5, 4},
      {"reopens that fail are not pinged", 5, {-50}, -7, -7, 1, 4},
  };
  for (const Case& c : cases) {
    // The counts are reset by hand for each row, because the World is renewed only between tests.
    world().checks = world().pings = world().reopens = 0;
    world().checkAnswer = c.check;
    world().pingAnswers = c.pings;
    world().reopenAnswer = c.reopen;
    world().calls.clear();
    backupSpec spec = request(2);
    spec.fileListKind = kFileListNames;
    EXPECT_EQ(baRequestHandler(obj, &spec), c.expected) << c.name;
    EXPECT_EQ(world().checks, 1) << c.name;
    EXPECT_EQ(world().pings, c.pingsMade) << c.name;
    EXPECT_EQ(world().reopens, c.reopensMade) << c.name;
  }
}

TEST_F(Dispatch, ASessionBusyOnAnotherThreadIsNotChecked) {
  // Answers that would spoil the result if the session were checked, so a return of 0 also speaks
  // for the check having been left out.
  world().checkAnswer = 5;
  world().pingAnswers = {-50};
  std::promise<void> held, release;
  std::future<void> releaseSeen = release.get_future();
  std::thread holder([&] {
    sess->sessLock(GETLOCK);
    // Signalled after the lock is taken, so the handler below runs while the other thread holds
    // it.
    held.set_value();
    // The holder waits until the handler has returned. The limit of 30 seconds keeps a handler
    // that blocks on the lock from hanging the test: it would get the lock late, check the session
    // and fail the count below.
    releaseSeen.wait_for(std::chrono::seconds(30));
    sess->sessLock(FREELOCK);
  });
  ASSERT_EQ(held.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  backupSpec spec = request(2);
  spec.fileListKind = kFileListNames;
  const int rc = baRequestHandler(obj, &spec);
  release.set_value();
  // Joined before the expectations, so a fatal one cannot leave the test with the thread still
  // running.
  holder.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(world().checks, 0);
  EXPECT_EQ(world().pings, 0);
  ASSERT_EQ(world().calls.size(), 1u);
}

// ---- The journal --------------------------------------------------------------------------

TEST_F(Dispatch, JournalStatesOfAWholeFileSpace) {
  struct Case {
    const char* name;
    int state;
    int integrity;
    uint32_t entire;
    std::vector<int> details;  // of the 83/38 posts, in order
    std::vector<int> notifications;
    const char* driver;
    uint32_t jnlState;
    // A whole file space is asked about twice, both times with 1; a partial one once, with 0. In
    // the reset row the daemon says 0 but the integrity is 3: details 3 and 5 are posted, flag 10
    // is sent and the request ends in state 1 with the plain incremental. A partial request with
    // the same values posts and sends nothing.
    std::vector<int> contacts;  // the whole-file-space argument of each
  };
  const Case cases[] = {
      {"valid and integral", 0, 0, 1, {}, {}, "BaJournaled", 0, {1, 1}},
      {"valid, not integral: reset", 0, 3, 1, {3, 5}, {10}, "baIncremental", 1, {1, 1}},
      {"invalid-active", 1, 0, 1, {5}, {27}, "baIncremental", 1, {1, 1}},
      {"inactive", 2, 0, 1, {}, {}, "baIncremental", 2, {1, 1}},
      {"partial, not integral", 0, 3, 0, {}, {}, "baIncremental", 0, {0}},
      {"partial, invalid-active", 1, 0, 0, {}, {}, "baIncremental", 1, {0}},
  };
  for (const Case& c : cases) {
    world().calls.clear();
    world().posted.clear();
    world().notifications.clear();
    world().contactWholeFs.clear();
    world().contactState = c.state;
    world().integrity = c.integrity;
    obj->jnlOutCommP = fakeJournal();
    backupSpec spec = request(0);
    spec.isEntireFilespace = c.entire;
    spec.isWildcarded = 1;
    spec.isSubdirsIncluded = 1;
    EXPECT_EQ(baRequestHandler(obj, &spec), 0) << c.name;
    std::vector<int> details;
    // Other records can arrive under 83 as well, so the kind is checked before the detail is
    // compared.
    for (const Posted& p : postedOf(83))
      if (p.kind == backup::kStatusSubJournal) details.push_back(p.subCode);
    EXPECT_EQ(details, c.details) << c.name;
    EXPECT_EQ(world().notifications, c.notifications) << c.name;
    EXPECT_EQ(world().contactWholeFs, c.contacts) << c.name;
    ASSERT_EQ(world().calls.size(), 1u) << c.name;
    EXPECT_EQ(world().calls[0].driver, c.driver) << c.name;
    EXPECT_EQ(world().calls[0].seen.jnlState, c.jnlState) << c.name;
  }
  // The made-up connection must be gone before TearDown deletes the backup object.
  obj->jnlOutCommP = nullptr;
}

TEST_F(Dispatch, TheJournalIsNotAskedWithoutAConnectionOrForAFailedContact) {
  // No connection: not asked.
  backupSpec spec = request(0);
  spec.isWildcarded = spec.isSubdirsIncluded = 1;
  spec.isEntireFilespace = 1;
  EXPECT_EQ(baRequestHandler(obj, &spec), 0);
  EXPECT_TRUE(world().contactWholeFs.empty());
  ASSERT_EQ(world().calls.size(), 1u);
  EXPECT_EQ(world().calls[0].driver, "baIncremental");
  EXPECT_EQ(world().calls[0].seen.bUseJournal, 0u);
  // A failed contact: state inactive, nothing notified, no second contact.
  world().calls.clear();
  // The fake then leaves the state variable alone, so the 2 expected below cannot have come from
  // the daemon.
  world().contactAnswer = 1;
  obj->jnlOutCommP = fakeJournal();
  backupSpec failed = request(0);
  failed.isWildcarded = failed.isSubdirsIncluded = 1;
  failed.isEntireFilespace = 1;
  EXPECT_EQ(baRequestHandler(obj, &failed), 0);
  // One entry, where a whole file space with a contact that succeeds makes two.
  EXPECT_EQ(world().contactWholeFs, std::vector<int>{1});
  EXPECT_TRUE(world().notifications.empty());
  ASSERT_EQ(world().calls.size(), 1u);
  EXPECT_EQ(world().calls[0].seen.jnlState, 2u);
  obj->jnlOutCommP = nullptr;
}

// ---- The request's defaults ----------------------------------------------------------------

TEST(BackupSpecDefaults, DefaultsAndTheDiskCacheForIncrementalsOnly) {
  // Set to values that differ from the plain defaults, so that the checks show them being taken
  // from optionsP.
  clientOptions options{CLBackup};
  options.compression = 1;
  options.compressAlways = 1;
  options.resetArchiveAttribute = 1;
  options.diskCacheMethod = 1;
  std::snprintf(options.diskCacheLocation, sizeof options.diskCacheLocation, "/var/cache");
  clientOptions* saved = optionsP;
  optionsP = &options;
  for (dsBackType_t type : {0u, 2u}) {
    // The address of the options serves as a file spec that is only stored and compared. It would
    // break if the function began to read through it.
    backupSpec spec = baInitDefaultSpec(reinterpret_cast<fileSpec_t*>(&options), type);
    EXPECT_EQ(spec.fileSpecP, reinterpret_cast<fileSpec_t*>(&options));
    EXPECT_EQ(spec.backType, type);
    EXPECT_EQ(spec.objectType, 1u);
    EXPECT_EQ(spec.bUseJournal, 1u);
    EXPECT_EQ(spec.bFsIntegral, 1u);
    EXPECT_EQ(spec.bSparseTree, 1u);
    EXPECT_EQ(spec.jnlState, 2u);
    EXPECT_EQ(spec.queryMethod, 2);
    EXPECT_EQ(spec.optionBlock[0], 2);
    EXPECT_EQ(spec.optionBlock[1], 0);
    EXPECT_EQ(spec.funcSpecByte, 0xFF);
    EXPECT_EQ(spec.compression, 1);
    EXPECT_EQ(spec.compressAlways, 1u);
    EXPECT_EQ(spec.resetArchiveAttribute, 1u);
    EXPECT_EQ(spec.isEntireFilespace, 0u);
    EXPECT_EQ(spec.fsStatsP, nullptr);
    // Both types see the same options with the disk cache on, yet only the incremental takes over
    // the switch and the location; the selective gets 0 and an empty string.
    EXPECT_EQ(spec.bDiskCache, type == 0 ? 1u : 0u);
    EXPECT_STREQ(spec.diskCacheLocation, type == 0 ? "/var/cache" : "");
  }
  optionsP = saved;
}

TEST(BackupSpecDefaults, SystemObjectKinds) {
  struct Case {
    // A set of bits. Each of the fourteen single kinds accepted here is a bit of 0x27FBE0, and
    // that full set is accepted as well. 0x1 and 0x400 lie outside it and leave the request
    // unchanged. 0x20 | 0x40 is 0x60, inside the set but neither one kind nor the whole: the
    // common part is applied and 4312 still comes back.
    uint32_t kind;
    int rc;
    bool changed;  // the common part was applied
    uint32_t filesOnly, sparse, wild;
    dsBackType_t type;
  };
  const Case cases[] = {
      {0x20, 0, true, 1, 1, 0, 2},        {0x20000, 0, true, 1, 1, 0, 2},
      {0x40, 0, true, 1, 1, 0, 2},        {0x40000, 0, true, 1, 1, 0, 2},
      {0x80, 0, true, 0, 0, 0, 2},        {0x800, 0, true, 0, 0, 0, 2},
      {0x100, 0, true, 0, 0, 1, 2},       {0x2000, 0, true, 0, 0, 1, 2},
      {0x200, 0, true, 1, 1, 0, 7},       {0x10000, 0, true, 1, 1, 0, 7},
      {0x1000, 0, true, 1, 0, 0, 18},     {0x4000, 0, true, 1, 0, 0, 18},
      {0x8000, 0, true, 1, 0, 0, 2},      {0x200000, 0, true, 1, 0, 0, 2},
      {0x27FBE0, 0, true, 0, 0, 0, 2},
      {0x1, 4312, false, 0, 0, 0, 0},     {0x400, 4312, false, 0, 0, 0, 0},
      {0x20 | 0x40, 4312, true, 0, 0, 0, 2},
  };
  for (const Case& c : cases) {
    backupSpec spec = baInitDefaultSpec(nullptr, 0);
    // Both marks are set first so that clearing them, or leaving them alone for a refused kind,
    // can be seen.
    spec.isEntireFilespace = 1;
    spec.dirsOnly = 1;
    EXPECT_EQ(baInitSysObjSpec(&spec, c.kind), c.rc) << std::hex << c.kind;
    if (!c.changed) {
      EXPECT_EQ(spec.isEntireFilespace, 1u) << std::hex << c.kind;
      EXPECT_EQ(spec.objectType, 1u) << std::hex << c.kind;
      EXPECT_EQ(spec.altFileSpecP, nullptr) << std::hex << c.kind;
      // Nothing was allocated for a refused kind, so there is nothing to free.
      continue;
    }
    EXPECT_EQ(spec.isEntireFilespace, 0u) << std::hex << c.kind;
    EXPECT_EQ(spec.dirsOnly, 0u) << std::hex << c.kind;
    EXPECT_EQ(spec.objectType, c.kind) << std::hex << c.kind;
    EXPECT_EQ(spec.queryMethod, 2) << std::hex << c.kind;
    EXPECT_EQ(spec.compressAlways, 1u) << std::hex << c.kind;
    EXPECT_EQ(spec.bUpdateIncrDate, 1u) << std::hex << c.kind;
    ASSERT_NE(spec.altFileSpecP, nullptr) << std::hex << c.kind;
    EXPECT_STREQ(spec.altFileSpecP->fs, "") << std::hex << c.kind;
    EXPECT_NE(spec.altAttribP, nullptr) << std::hex << c.kind;
    EXPECT_EQ(spec.backType, c.type) << std::hex << c.kind;
    // The fields that depend on the kind are compared only when it was accepted; the checks above
    // also hold for the combination that fails after the common part.
    if (c.rc == 0) {
      EXPECT_EQ(spec.filesOnly, c.filesOnly) << std::hex << c.kind;
      EXPECT_EQ(spec.bSparseTree, c.sparse) << std::hex << c.kind;
      EXPECT_EQ(spec.isWildcarded, c.wild) << std::hex << c.kind;
      EXPECT_EQ(spec.isSubdirsIncluded, c.wild) << std::hex << c.kind;
    }
    // Made over again, the request keeps one pair of alternates.
    EXPECT_EQ(baInitSysObjSpec(&spec, 0x80), 0);
    // The request does not release its alternates here, so the test does, each with the function
    // that fits how it was made.
    fmDeleteFileSpec(spec.altFileSpecP);
    vltFree(spec.altAttribP, __FILE__, __LINE__);
  }
  EXPECT_EQ(baInitSysObjSpec(nullptr, 0x80), 109);
}

}  // namespace
