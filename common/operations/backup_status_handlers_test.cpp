// The backup status handlers through the backup callback, against a task
// status without a loop thread, the real catalogue, a temporary audit log
// and a raw verb peer that receives the events.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "common/core/return_code.h"
#include "common/core/temp_dir_test_support.h"
#include "common/files/file_spec.h"
#include "common/messages/trace_classes.h"
#include "common/operations/rc_map.h"
#include "common/operations/status_handlers_test_support.h"
#include "common/operations/status_records.h"
#include "common/operations/txn_block.h"

namespace {

using handlers_test::changed;
using handlers_test::Counts;
using handlers_test::Event;
using handlers_test::Seen;
using handlers_test::show;
using handlers_test::auditNumbers;
using handlers_test::eventNumbers;
using handlers_test::ids;

using SpecPtr = fileSpecPtr;

// Drives the backup callback with one status code at a time and compares everything the call
// leaves behind: counters, message, audit line, event and return code. The tests share one item
// and its specification, while the tasklet, the status block and the scripted message peer come
// from the base fixture. Counters keep adding up over a test, so a test takes a snapshot with
// totals() first and looks at the difference. Messages, audit lines and events are read as what
// came since the previous reading, which is why the loops below can check them once per round.
class BackupHandlers : public handlers_test::HandlerCase {
 protected:
  void SetUp() override {
    HandlerCase::SetUp();
    // A fatal assertion returns only from the function it stands in, so a failed base set-up would
    // otherwise run on into the lines below with a half-built fixture.
    if (HasFatalFailure()) return;
    spec.reset(fmNewFileSpec("/home", "/user", "/file.txt"));
    ASSERT_NE(spec, nullptr);
    item.action = 1;
    item.fileSpec = spec.get();
    // The size is the base for later numbers: 20000 bytes done are 50 percent of it, and it lies
    // above the 32767 bytes at which the large-object flag starts.
    item.attrib.size = 40000;
    item.attrib.type = 1;  // a regular file
    // Audit lines depend on this level: the table's row that sets it to 0 still counts the object
    // but expects no line.
    item.auditLevel = 1;
  }

  // Without data the fixture's item is sent. Timers and records pass through the same TxnBlock
  // pointer, because that is the callback's parameter type; the cast converts nothing, so the
  // caller must pair each code with the record its handler reads.
  int call(int code, void* data = nullptr) {
    return DccTaskletStatus::ccBackStatusCallbackInterface(
        code, data != nullptr ? static_cast<TxnBlock*>(data) : &item, tasklet);
  }

  // Owns the specification; the item holds only a raw pointer to it. A test that points the item
  // at another specification must keep that one alive until its last call.
  SpecPtr spec;
  // Zeroed, so rc starts at 0, which the handlers take as an item without failure.
  TxnBlock item{};
};

// ---- One table: code, item and tasklet state to everything that changes ----

struct Row {
  const char* what;
  int code;
  // Runs before the call and may change the item, its specification or the tasklet. It is skipped
  // for codes 67 and 71, whose data is no item, so it may be empty there.
  std::function<void(TxnBlock&, fileSpec_t&, DccTaskletStatus&)> setup;
  // Lists just the counters that move. The whole map is compared, so a counter that is missing
  // here must stay as it was.
  Counts deltas;
  std::vector<uint16_t> messages;
  int result;
  std::vector<int> audit;
  std::vector<uint32_t> events;
};

// Each row gets a new item and specification, so a change made by one row's setup cannot reach the
// next. The tasklet, the peer and the logs stay the same through the loop, and the snapshot and
// the reading at the end of each round separate the rows.
TEST_F(BackupHandlers, EveryCodeChangesExactlyItsRowsCountersMessageAuditAndEvents) {
  auto none = [](TxnBlock&, fileSpec_t&, DccTaskletStatus&) {};
  auto kind = [](int32_t k) {
    return [k](TxnBlock& i, fileSpec_t&, DccTaskletStatus&) { i.action = k; };
  };
  // Every amount is different, so a value that lands in the wrong counter shows up: 700 must reach
  // bytesBeforeCompression, 500 bytesAfterCompression, and 1 to 4 the LAN-free words in their
  // order.
  auto sent = [](int32_t k) {
    return [k](TxnBlock& i, fileSpec_t&, DccTaskletStatus&) {
      i.action = k;
      i.bytesCompressed = 700;
      i.bytesSent = 500;
      i.serverStats[0] = 1;
      i.serverStats[1] = 2;
      i.serverStats[2] = 3;
      i.serverStats[3] = 4;
    };
  };
  auto failing = [](int32_t rc) {
    return [rc](TxnBlock& i, fileSpec_t&, DccTaskletStatus&) { i.rc = rc; };
  };
  // With no delta sent, bytesBeforeSubfile repeats the 700 of bytesCompressed and not the object's
  // size of 40000; the subfile test below shows the other case.
  const Counts dataCounts = {{"objectsCompleted", 1},      {"bytesBeforeCompression", 700},
                             {"bytesAfterCompression", 500}, {"lanFreeBytes1", 1},
                             {"lanFreeBytes2", 2},          {"lanFreeBytes3", 3},
                             {"lanFreeBytes4", 4},          {"bytesBeforeSubfile", 700}};
  // Taken from the same map the handlers' codes go through, so the expected event follows the map
  // if its number for 106 changes.
  const uint32_t failureEvent = DccRCMap::ccMap(106);
  const std::vector<Row> rows = {
      {"start", 64, none, {}, {1}, 140, {}, {}},
      {"committed backup", 65, sent(1), dataCounts, {}, 140, {1651}, {}},
      {"committed archive", 65, sent(6), dataCounts, {}, 140, {1652}, {}},
      {"committed backup kind 23", 65, sent(23), dataCounts, {}, 140, {1651}, {}},
      {"committed kind 21 has no audit line", 65, sent(21), dataCounts, {}, 140, {}, {}},
      {"committed expire", 65, kind(5), {{"objectsExpired", 1}}, {}, 140, {1657}, {}},
      {"committed archive delete", 65, kind(7), {{"objectsDeleted", 1}}, {}, 140, {1658}, {}},
      {"committed kind 38", 65, kind(38), {{"objectsDeleted", 1}}, {}, 140, {1658}, {}},
      {"committed rebind", 65, kind(8), {{"retentionEvents", 1}}, {}, 140, {}, {}},
      {"committed update", 65, kind(9), {{"objectsUpdated", 1}}, {}, 140, {1653}, {}},
      {"committed update kind 27", 65, kind(27), {{"objectsUpdated", 1}}, {}, 140, {1653}, {}},
      {"committed kind 33 keeps only the third LAN-free word", 65, sent(33),
       {{"objectsCompleted", 1},
        {"bytesBeforeCompression", 700},
        {"bytesAfterCompression", 500},
        {"lanFreeBytes3", 3}},
       {}, 140, {}, {}},
      {"committed kind 34", 65, kind(34), {{"objectsCompleted", 1}}, {}, 140, {}, {}},
      {"committed group with its member count", 65,
       [](TxnBlock& i, fileSpec_t&, DccTaskletStatus&) {
         // For this kind the retries field carries the member count: 7 in, objectsProcessed up by
         // 7. For a started object the same field is a number of retries.
         i.action = 49;
         i.retries = 7;
       },
       {{"objectsProcessed", 7}}, {}, 140, {}, {}},
      {"committed other kind", 65, kind(3), {}, {}, 140, {}, {}},
      {"committed without audit logging", 65,
       [](TxnBlock& i, fileSpec_t&, DccTaskletStatus&) {
         i.action = 5;
         i.auditLevel = 0;
       },
       {{"objectsExpired", 1}}, {}, 140, {}, {}},
      {"skipped: audit and message only", 66, failing(159), {}, {5}, 140, {1659}, {}},
      {"excluded: message only", 66, failing(185), {}, {5}, 140, {}, {}},
      {"warning: message only", 66, failing(702), {}, {5}, 140, {}, {}},
      {"warning 703", 66, failing(703), {}, {5}, 140, {}, {}},
      {"reported failure: message only", 66, failing(650), {}, {5}, 140, {}, {}},
      {"real failure", 66, failing(106), {{"objectsFailed", 1}}, {5}, 140, {1654},
       {failureEvent}},
      {"real failure of a given file space counting processed", 66,
       [](TxnBlock& i, fileSpec_t& s, DccTaskletStatus&) {
         // Same code as the row before. The two flags on the specification add backupFailures and
         // objectsProcessed to the single objectsFailed that a plain failure gives.
         i.rc = 106;
         s.fsNameGiven = 1;
         s.failCountsProcessed = 1;
       },
       {{"objectsFailed", 1}, {"backupFailures", 1}, {"objectsProcessed", 1}}, {5}, 140, {1654},
       {failureEvent}},
      {"timer: data sent", 67, nullptr, {{"bytesTransferred", 4096}, {"transferTime", 250}}, {},
       140, {}, {}},
      {"processed", 68, none, {{"objectsProcessed", 1}}, {}, 140, {}, {}},
      {"processed, not counted", 68,
       [](TxnBlock&, fileSpec_t& s, DccTaskletStatus&) { s.notCountedProcessed = 1; }, {}, {},
       140, {}, {}},
      {"processed group kind 44", 68,
       [](TxnBlock&, fileSpec_t& s, DccTaskletStatus&) { s.groupKind = 44; }, {}, {}, 140, {},
       {}},
      {"sent", 69, none, {}, {2}, 140, {}, {}},
      {"sent group member", 69,
       [](TxnBlock&, fileSpec_t& s, DccTaskletStatus&) { s.groupObjId.lo = 9; },
       {{"bytesAssigned", 40000}}, {2}, 140, {}, {}},
      {"transaction notice", 71, none, {}, {}, 140, {}, {}},
      {"reopen", 72, none, {}, {7}, 140, {}, {}},
      {"reopen ended", 81, none, {}, {7}, 140, {}, {}},
      {"invalid", 74, none, {}, {}, 140, {}, {}},
      {"invalid 95", 95, none, {}, {}, 140, {}, {}},
      {"disaster-recovery object", 85, none, {}, {}, 140, {}, {}},
      {"journal response", 89, none, {{"journalObjects", 1}, {"objectsProcessed", 1}}, {}, 140,
       {}, {}},
      {"assigned", 96, none, {{"objectsAssigned", 1}, {"bytesAssigned", 40000}}, {2}, 140, {}, {}},
      {"added to cache", 97, none, {{"cacheAdded", 1}}, {}, 140, {}, {}},
      {"examined from cache", 98, none, {{"cacheExamined", 1}}, {}, 140, {}, {}},
      {"adding ended", 99, none, {}, {}, 140, {}, {}},
      {"examining ended", 100, none, {}, {}, 140, {}, {}},
      {"removed", 101, none, {{"objectsProcessed", -1}}, {}, 140, {}, {}},
      {"removed, not counted", 101,
       [](TxnBlock&, fileSpec_t& s, DccTaskletStatus&) { s.notCountedProcessed = 1; }, {}, {},
       140, {}, {}},
      {"processed group", 102,
       [](TxnBlock& i, fileSpec_t&, DccTaskletStatus&) { i.bytesSent = 12; },
       {{"objectsProcessed", 12}}, {}, 140, {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SpecPtr rowSpec(fmNewFileSpec("/home", "/user", "/file.txt"));
    TxnBlock rowItem{};
    rowItem.action = 1;
    rowItem.fileSpec = rowSpec.get();
    rowItem.attrib.size = 40000;
    rowItem.attrib.type = 1;
    rowItem.auditLevel = 1;
    _TimerMsg timer{};
    txnNoticeRec_t notice{0, 0, 71};
    void* data = &rowItem;
    // Codes 67 and 71 read a record of their own type. Handing them the row's item would make the
    // handler read its bytes as a timer or a notice.
    if (row.code == 67) {
      timer.timerKind = kTimerDataSent;
      // These two values come back as the row's deltas, 4096 in bytesTransferred and 250 in
      // transferTime.
      timer.byteCount = 4096;
      timer.elapsed = 250.0;
      data = &timer;
    } else if (row.code == 71) {
      data = &notice;
    } else if (row.setup) {
      row.setup(rowItem, *rowSpec, *tasklet);
    }
    // Taken after the setup and directly before the call, so the difference belongs to this one
    // code.
    Counts before = totals();
    EXPECT_EQ(call(row.code, data), row.result);
    EXPECT_EQ(changed(before, totals()), row.deltas)
        << show(changed(before, totals()));
    // Reading the messages also clears the way for the next row, which expects to find only its
    // own.
    EXPECT_EQ(ids(messages()), row.messages);
    EXPECT_EQ(auditNumbers(auditLines()), row.audit);
    EXPECT_EQ(eventNumbers(events()), row.events);
  }
}

// ---- Failures ----------------------------------------------------------------

TEST_F(BackupHandlers, ARealFailureIsCountedOnTheSpecificationAndLoggedWithItsNames) {
  funcSpecInfo_t info{};
  info.eyeCatcher = kFuncSpecInfoEye;
  info.mutex = pkCreateMutex();
  ASSERT_NE(info.mutex, nullptr);
  item.rc = 106;
  // Ties the item to the record, so that the failure is counted in info.failCount as well as in
  // the task's totals.
  txnSetFailInfo(&item, &info);
  // The global return code outlives a test. Clearing it first makes the value read below the one
  // this failure set.
  GlobalRC::Instance()->clearAllRC();
  EXPECT_EQ(call(66), 140);
  EXPECT_EQ(info.failCount, 1);
  EXPECT_EQ(GlobalRC::Instance()->get(),
            GlobalRC::codeForMessage(DccRCMap::ccMap(106)));
  std::vector<Event> logged = events();
  ASSERT_EQ(logged.size(), 1u);
  // The event gets the three name parts as separate inserts, while the audit line below joins them
  // to /home/user/file.txt.
  EXPECT_EQ(logged[0].inserts, (std::vector<std::string>{"/home", "/user", "/file.txt"}));
  std::vector<Seen> seen = messages();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].rc, 106);
  EXPECT_EQ(seen[0].detail, 106);
  EXPECT_EQ(seen[0].fs, "/home");
  EXPECT_EQ(auditLines(), (std::vector<std::string>{"VLM1654E Failed: /home/user/file.txt"}));
  // Message logging is back on afterwards.
  EXPECT_EQ(errorLogFile.enabled, 1);
  pkDestroyMutex(info.mutex);
}

// A failure may arrive without a specification, and the handler must not follow the null pointer.
// The event then carries three empty inserts, but the message shows "<null>" as its file space.
TEST_F(BackupHandlers, AFailureWithoutFileSpecificationHasNoNames) {
  item.fileSpec = nullptr;
  item.rc = 106;
  EXPECT_EQ(call(66), 140);
  std::vector<Event> logged = events();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].inserts, (std::vector<std::string>{"", "", ""}));
  std::vector<Seen> seen = messages();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].fs, "<null>");
}

// A root file space prints no second delimiter in the audit line.
TEST_F(BackupHandlers, AuditLinesOfTheRootFileSpaceStartWithOneDelimiter) {
  // Joining the parts as they stand would give //etc/hosts; the line must read /etc/hosts.
  SpecPtr root(fmNewFileSpec("/", "/etc", "/hosts"));
  item.fileSpec = root.get();
  item.rc = 159;
  EXPECT_EQ(call(66), 140);
  EXPECT_EQ(auditLines(), (std::vector<std::string>{"VLM1659I Skipped: /etc/hosts"}));
}

// ---- Committed items -------------------------------------------------------------

TEST_F(BackupHandlers, ASubfileDeltaCountsOnceAtTheObjectsFullSize) {
  item.action = 1;
  item.bytesCompressed = 300;  // what went: the delta
  // The flag makes the two byte counters part: bytesBeforeCompression takes the 300 bytes of the
  // delta, bytesBeforeSubfile the full 40000 of the object. Without it both would show 300.
  spec->deltaSent = 1;
  spec->deltaSize.lo = 300;
  Counts before = totals();
  EXPECT_EQ(call(65), 140);
  Counts d = changed(before, totals());
  EXPECT_EQ(d["subfileObjects"], 1);
  EXPECT_EQ(d["bytesBeforeSubfile"], 40000);
  EXPECT_EQ(d["bytesBeforeCompression"], 300);
}

// The delete of an archived file fails (here: the file is gone): the item
// is still reported sent as a delete (kind 35) with the delete's code and
// counted as archived, not as deleted.
TEST_F(BackupHandlers, AnArchivedFileThatCannotBeDeletedIsReportedAndCountedAsArchived) {
  core_test::TempDir dir;
  // The directory exists but no file of this name was made in it, so the delete fails with a real
  // error from the file system.
  SpecPtr gone(fmNewFileSpec("/", dir.path().c_str(), "/gone"));
  item.fileSpec = gone.get();
  item.action = 28;
  item.bytesCompressed = 100;
  item.bytesSent = 80;
  Counts before = totals();
  EXPECT_EQ(call(65), 140);
  // The code of the failed delete stays on the item, and the sent message must carry the same one.
  EXPECT_NE(item.rc, 0);
  // Kind 35 appears only in the message. The item must come out with its own kind, because the
  // counting and the audit line go by it.
  EXPECT_EQ(item.action, 28);
  EXPECT_EQ(changed(before, totals()),
            (Counts{{"objectsCompleted", 1},
                    {"bytesBeforeCompression", 100},
                    {"bytesAfterCompression", 80},
                    {"bytesBeforeSubfile", 100}}));
  std::vector<Seen> seen = messages();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].id, kMsgSent);
  EXPECT_EQ(seen[0].objKind, 35);
  EXPECT_EQ(seen[0].rc, item.rc);
  // The same line as for a plain archive of kind 6, not the 1658 of a delete.
  EXPECT_EQ(auditNumbers(auditLines()), (std::vector<int>{1652}));
}

TEST_F(BackupHandlers, TheTestFlagKeepsCommittedDirectoriesOutOfTheAuditLog) {
  item.action = 1;
  item.attrib.type = 2;  // a directory
  // The flag is global to the process, so it is put back straight after the call, before anything
  // is checked.
  TEST_SMWINAUDITNODIR.on = 1;
  EXPECT_EQ(call(65), 140);
  TEST_SMWINAUDITNODIR.on = 0;
  EXPECT_TRUE(auditLines().empty());
  // The same directory again with the flag off: the line that now appears shows that the flag, and
  // not the object's type, held it back.
  EXPECT_EQ(call(65), 140);
  EXPECT_EQ(auditLines().size(), 1u);
}

// ---- Progress ---------------------------------------------------------------------

TEST_F(BackupHandlers, TheLargeObjectFlagStartsAt32767BytesAndNeverForADirectory) {
  // 32766 and 32767 stand on either side of the limit. The directory's 1u << 30 is far above it
  // and must still give 0.
  struct Case {
    uint64_t size;
    uint16_t type;
    int32_t flag;
  } cases[] = {{32766, 1, 0}, {32767, 1, 1}, {1u << 30, 2, 0}, {0, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    item.attrib.size = c.size;
    item.attrib.type = c.type;
    EXPECT_EQ(call(64), 140);
    EXPECT_EQ(tasklet->miniStat->largeObject, c.flag);
    EXPECT_EQ(tasklet->miniStat->objectSize, c.size);
  }
}

TEST_F(BackupHandlers, ProgressShows99ForMoreThanTheWholeAnd100ForExactlyIt) {
  struct Case {
    uint64_t done;
    int32_t percent;
  } cases[] = {{20000, 50}, {40000, 100}, {60000, 99}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.done);
    // Starting the object again sets its byte count back. Without this the second round would
    // stand at 20000 + 40000 = 60000 instead of the 40000 it expects.
    EXPECT_EQ(call(64), 140);
    _TimerMsg timer{};
    // Bytes read advance the object although forCurrentObject is left at 0; the next test shows
    // that bytes sent need that mark.
    timer.timerKind = kTimerDataRead;
    timer.byteCount = c.done;
    EXPECT_EQ(call(67, &timer), 140);
    // 20000 of 40000 gives 50 and 40000 gives 100. 60000 would come to 150, as when an object
    // grows while it is read, and is shown as 99.
    EXPECT_EQ(tasklet->miniStat->percentDone, c.percent);
    EXPECT_EQ(tasklet->curObjectBytes, c.done);
  }
}

TEST_F(BackupHandlers, SentBytesAdvanceTheObjectOnlyWhenTheyAreItsOwn) {
  EXPECT_EQ(call(64), 140);
  _TimerMsg timer{};
  timer.timerKind = kTimerDataSent;
  timer.byteCount = 20000;
  // These 20000 bytes are not the object's own, so it stays at 0 percent. If they counted, the
  // second call would reach 100 instead of 50.
  timer.forCurrentObject = 0;
  EXPECT_EQ(call(67, &timer), 140);
  EXPECT_EQ(tasklet->miniStat->percentDone, 0);
  timer.forCurrentObject = 1;
  EXPECT_EQ(call(67, &timer), 140);
  EXPECT_EQ(tasklet->miniStat->percentDone, 50);
  // A disaster-recovery object shows no progress.
  EXPECT_EQ(call(85), 140);
  EXPECT_EQ(tasklet->miniStat->drFlag, 1);
  // Added to the 20000 bytes before, these would make 100 percent; the figure must stay where it
  // was.
  EXPECT_EQ(call(67, &timer), 140);
  EXPECT_EQ(tasklet->miniStat->percentDone, 50);
}

TEST_F(BackupHandlers, ServerProgressWithoutMiniStatisticsMovesOnlyTheBytes) {
  _TimerMsg timer{};
  timer.timerKind = kTimerServerProgress;
  timer.serverBytes = 777;
  // For this kind the percentage comes ready-made in the record: 42 is shown as it is and not
  // worked out from the 777 bytes.
  timer.percent = 42;
  // Kept so that the pointer can be put back right after the call; the checks and the rest of the
  // fixture need the real record again.
  DccMiniStat* mini = tasklet->miniStat;
  Counts before = totals();
  tasklet->miniStat = nullptr;
  EXPECT_EQ(call(67, &timer), 140);
  tasklet->miniStat = mini;
  EXPECT_EQ(changed(before, totals()), (Counts{{"bytesTransferred", 777}}));
  EXPECT_EQ(mini->percentDone, 0);
  EXPECT_EQ(call(67, &timer), 140);
  EXPECT_EQ(mini->percentDone, 42);
}

// ---- Mini statistics texts ----------------------------------------------------------

// Names longer than the fields (a path past 1,024 bytes, a 255-byte Linux
// name, which with its delimiter is 256) are cut to the field less one.
TEST_F(BackupHandlers, LongNamesAreCutToTheMiniStatisticsFields) {
  // Each path is 1501 bytes with its delimiter and is cut to 1024. The low-level name is 256 bytes
  // and loses only its last one, which leaves room for the terminating zero.
  std::string fs = "/" + std::string(1500, 'f');
  std::string hl = "/" + std::string(1500, 'h');
  std::string ll = "/" + std::string(255, 'l');
  SpecPtr big(fmNewFileSpec(fs.c_str(), hl.c_str(), ll.c_str()));
  item.fileSpec = big.get();
  // Both the start of an object and a disaster-recovery object fill the name fields, so each has
  // to cut them.
  for (int code : {64, 85}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(call(code), 140);
    EXPECT_EQ(std::string(tasklet->miniStat->fsName), fs.substr(0, 1024));
    EXPECT_EQ(std::string(tasklet->miniStat->hlName), hl.substr(0, 1024));
    EXPECT_EQ(std::string(tasklet->miniStat->llName), ll.substr(0, 255));
  }
  statusRec_t rec{};
  rec.kind = 11;
  std::string text(3000, 't');
  // The record only borrows the characters, so the string must live until the call returns. Of its
  // 3000 bytes 2305 are kept.
  rec.text = text.c_str();
  EXPECT_EQ(call(83, &rec), 140);
  EXPECT_EQ(std::string(tasklet->miniStat->statusText), text.substr(0, 2305));
}

TEST_F(BackupHandlers, StartTakesTheNamesSizeAndRetriesAndAnnouncesTheObject) {
  SpecPtr root(fmNewFileSpec("/", "/etc", "/hosts"));
  item.fileSpec = root.get();
  item.retries = 2;
  item.changeRetries = 1;
  EXPECT_EQ(call(64), 140);
  // The root file space is blank in the mini statistics, so that the names read /etc/hosts when
  // joined. The message checked at the end still carries "/".
  EXPECT_STREQ(tasklet->miniStat->fsName, "");
  EXPECT_STREQ(tasklet->miniStat->hlName, "/etc");
  EXPECT_STREQ(tasklet->miniStat->llName, "/hosts");
  // Both kinds of retry are added: 2 + 1 = 3. The sent message later repeats this sum.
  EXPECT_EQ(tasklet->retryCount, 3);
  EXPECT_EQ(tasklet->statusKind, 1);
  EXPECT_EQ(call(69), 140);
  std::vector<Seen> seen = messages();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].retryNum, 3);
  EXPECT_EQ(seen[1].fs, "/");
}

// ---- Sent and assigned ---------------------------------------------------------------

TEST_F(BackupHandlers, SentAndAssignedMessagesCarryTheirKinds) {
  // Turns the sent message's kind into 48. The assigned message for the same item ignores it and
  // keeps the action, 1.
  spec->deltaSent = 1;
  EXPECT_EQ(call(69), 140);
  EXPECT_EQ(call(96), 140);
  std::vector<Seen> seen = messages();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].objKind, 48);
  EXPECT_EQ(seen[0].reportKind, kSentReportSent);
  EXPECT_EQ(seen[0].size, 40000u);
  EXPECT_EQ(seen[1].objKind, 1);
  EXPECT_EQ(seen[1].reportKind, kSentReportAssigned);
  // The assigned message leaves the file space blank, although the specification has /home, and
  // still gives the high-level name.
  EXPECT_EQ(seen[1].fs, "");
  EXPECT_EQ(seen[1].hl, "/user");
}

// ---- Decrements on cleared deltas ------------------------------------------------------

// The decrement wraps on a cleared delta and the block's sum wraps back.
TEST_F(BackupHandlers, ARemovedObjectTakesOneOffTheBlocksNetCount) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(call(68), 140);
  // Moves the three counts from the tasklet into the block, so the decrement that follows meets a
  // delta of zero.
  ts->ccUpdateStats();
  EXPECT_EQ(ts->ccGetStatusBlock()->objectsProcessed, 3u);
  tasklet->ccLock();
  tasklet->ccClearDeltas();
  EXPECT_EQ(tasklet->ccMsgRemoved(101, &item), 140);
  EXPECT_EQ(tasklet->objectsProcessed, 0xFFFFFFFFu);  // a cleared delta wraps
  tasklet->ccUnlock();
  ts->ccUpdateStats();
  // 3 + 0xFFFFFFFF overflows 32 bits and leaves 2. This works only while the delta and the sum are
  // unsigned and equally wide; a wider sum would keep the huge value.
  EXPECT_EQ(ts->ccGetStatusBlock()->objectsProcessed, 2u);
}

// The block copies the cache states rather than adding them, and each
// collection puts the tasklet's back to 1.
TEST_F(BackupHandlers, CacheStatesReachTheBlockAsTheyAre) {
  DccStatusBlock* block = ts->ccGetStatusBlock();
  EXPECT_EQ(call(97), 140);
  // The block already shows the state when the callback returns; the test asks for no collection
  // of its own.
  EXPECT_EQ(block->cacheAddState, 2);
  EXPECT_EQ(tasklet->statusKind, 3);
  EXPECT_EQ(call(98), 140);
  EXPECT_EQ(block->cacheExamineState, 2);
  // The collection after code 97 put the tasklet's state back to 1, and the one after code 98
  // copied that 1 over the block's 2. A sum would show 3 here.
  EXPECT_EQ(block->cacheAddState, 1);
  EXPECT_EQ(call(99), 140);
  EXPECT_EQ(block->cacheAddState, 0);
  EXPECT_EQ(call(100), 140);
  EXPECT_EQ(block->cacheExamineState, 0);
  EXPECT_EQ(tasklet->cacheAddState, 1);
  EXPECT_EQ(tasklet->cacheExamineState, 1);
}

// ---- Status records ------------------------------------------------------------------

TEST_F(BackupHandlers, StatusRecordsSetTheKindAndFillTheMessage) {
  // Every case sends the same value 77 and count 5, so the last columns tell which of them a kind
  // lets through, and where a sub-code or flag decides instead.
  struct Case {
    const char* what;
    int32_t kind;
    int32_t subCode;
    int32_t flag1;
    int32_t flag2;
    uint16_t statusKind;
    // For kind 8, sub-code 16 is passed on as it is whatever the flags say. With another sub-code
    // a clear flag2 gives 104, and both flags set give -1.
    int32_t value0;
    int32_t value1;
    // Whether the message names the file. Kind 6 does not, although its record holds a
    // specification like the others.
    bool names;
  } cases[] = {
      {"6", 6, 0, 0, 0, 7, 265, 77, false},
      {"8 with sub-code 16", 8, 16, 1, 1, 12, 16, 1, true},
      {"8 with another sub-code and flag 2 clear", 8, 5, 1, 0, 12, 104, 1, true},
      {"8 with flag 1 set", 8, 5, 1, 1, 12, -1, 1, true},
      {"9", 9, 0, 0, 0, 14, 0, 77, true},
      {"16 shows the count", 16, 0, 0, 0, 21, 0, 77, true},
      {"32 keeps the value", 32, 0, 0, 0, 22, 0, 0, true},
      {"38 sub-code 2", 38, 2, 0, 0, 31, 0, 0, true},
      {"38 sub-code 5", 38, 5, 0, 0, 34, 0, 0, true},
      {"48", 48, 0, 0, 0, 37, 0, 77, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tasklet->statusKind = 0;
    // Kind 32 leaves this value alone, so its expected 0 is the one set here. Without the reset it
    // would show the 77 of the case before it.
    tasklet->statusValue = 0;
    statusRec_t rec{};
    rec.kind = c.kind;
    rec.value = 77;
    rec.count = 5;
    rec.subCode = c.subCode;
    rec.flag1 = c.flag1;
    rec.flag2 = c.flag2;
    rec.fileSpec = spec.get();
    EXPECT_EQ(call(83, &rec), 140);
    EXPECT_EQ(tasklet->statusKind, c.statusKind);
    std::vector<Seen> seen = messages();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].id, 3);
    EXPECT_EQ(seen[0].statusKind, c.statusKind);
    EXPECT_EQ(seen[0].values[0], c.value0);
    EXPECT_EQ(seen[0].values[1], c.value1);
    // The count of 5 is passed on by kind 16 only; the other kinds leave this place at 0.
    EXPECT_EQ(seen[0].values[2], c.kind == 16 ? 5 : 0);
    EXPECT_EQ(seen[0].fs, c.names ? "/home" : "<null>");
  }
}

TEST_F(BackupHandlers, AStatusRecordOfASystemObjectNamesIt) {
  spec->systemObjectType = 0x4000000;
  spec->virtualFSName = const_cast<char*>("SYSTEM STATE");
  statusRec_t rec{};
  rec.kind = 9;
  rec.value = 3;
  rec.fileSpec = spec.get();
  EXPECT_EQ(call(83, &rec), 140);
  // The name is a string literal the specification does not own, so it is taken back before the
  // specification is released.
  spec->virtualFSName = nullptr;
  std::vector<Seen> seen = messages();
  ASSERT_EQ(seen.size(), 1u);
  // For an ordinary object of kind 9 this place holds the record's value. Here the object's type
  // takes it, and the 3 is not shown.
  EXPECT_EQ(seen[0].values[1], 0x4000000);
  EXPECT_EQ(seen[0].texts[2], "SYSTEM STATE");
}

// ---- Questions -----------------------------------------------------------------------

TEST_F(BackupHandlers, AMediaWaitIsAQuestionOnlyForAnItemWithoutFailure) {
  out.script[6] = {908, 908};  // wait, and ask again next time
  EXPECT_EQ(call(70), 908);
  EXPECT_EQ(tasklet->waiting, 0);
  // With a failure code on the item the same status code becomes a mere notice: it returns 140 at
  // once, marks the tasklet as waiting and sends sub-state 6 instead of a question.
  item.rc = 2;
  EXPECT_EQ(call(70), 140);
  EXPECT_EQ(tasklet->waiting, 1);
  EXPECT_EQ(tasklet->statusKind, 2);
  std::vector<Seen> seen = messages();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].subState, 0);
  EXPECT_EQ(seen[0].replyWanted, 1);
  EXPECT_EQ(seen[1].subState, 6);
  // The next other code ends the wait.
  EXPECT_EQ(call(68), 140);
  EXPECT_EQ(tasklet->waiting, 0);
}

TEST_F(BackupHandlers, TheThreadIdClassNamesTheAskingThreadInPlaceOfTheObject) {
  // This trace switch is global as well, so it is on for the one call only.
  TR_TID = 1;
  out.script[6] = {908};
  EXPECT_EQ(call(70), 908);
  TR_TID = 0;
  std::vector<Seen> seen = messages();
  ASSERT_EQ(seen.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves out the thread number, which differs from run to run.
  EXPECT_EQ(seen[0].fs.rfind("(TID:", 0), 0u) << seen[0].fs;
  EXPECT_EQ(seen[0].hl, "");
}

TEST_F(BackupHandlers, KeyAndRenameQuestionsReturnTheAnswer) {
  int key = 0;
  item.key = &key;
  // Answers are scripted by message id: 8 is the question behind code 84, 9 the one behind code
  // 86. The callback must hand each answer back unchanged instead of its usual 140.
  out.script[8] = {141};
  out.script[9] = {953};
  EXPECT_EQ(call(84), 141);
  EXPECT_EQ(call(86), 953);
  std::vector<Seen> seen = messages();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].fs, "/home");
  EXPECT_EQ(seen[1].ll, "/file.txt");
}

TEST_F(BackupHandlers, ReopenCarriesItsVariantAndTheSessionText) {
  // Code 73 brings its own record with the session's text, whereas code 80 below goes with the
  // ordinary item. The sub-states 5 and 3 tell the two apart.
  reopenTextRec_t rec{};
  rec.sessionText = "server SRV1";
  EXPECT_EQ(call(73, &rec), 140);
  EXPECT_EQ(tasklet->statusKind, 4);
  EXPECT_EQ(call(80), 140);
  std::vector<Seen> seen = messages();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].subState, 5);
  EXPECT_EQ(seen[0].text, "server SRV1");
  EXPECT_EQ(seen[1].subState, 3);
}

TEST_F(BackupHandlers, ARemoteOperationReportIsCopied) {
  uint8_t block[kRemoteOpBlockSize];
  for (size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<uint8_t>(i);
  remoteOpRec_t rec{};
  rec.opNumber = 12;
  rec.block = block;
  // Only some places of the two text lists are filled; the others stay null, and the copy has to
  // cope with such gaps.
  rec.texts1[0] = "a";
  rec.texts1[5] = "f";
  rec.count = 99;
  rec.texts2[1] = "z";
  EXPECT_EQ(call(87, &rec), 140);
  std::vector<Seen> seen = messages();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].id, 44);
  EXPECT_EQ(seen[0].subState, 7);
}

// ---- Out of memory ---------------------------------------------------------------

TEST_F(BackupHandlers, ACopyThatRunsOutOfMemoryGives102AndKeepsTheCounts) {
  item.rc = 106;
  // Makes the allocation for the message copy fail until it is set to 0 again; it is armed anew
  // before each call that should meet the failure.
  operations::msgFailAllocation(1);
  EXPECT_EQ(call(66), 102);
  operations::msgFailAllocation(0);
  // The failure is counted although its message was lost, so running out of memory must not undo
  // the counters.
  EXPECT_EQ(total("objectsFailed"), 1);
  EXPECT_TRUE(messages().empty());
  // A media wait that cannot ask carries on.
  operations::msgFailAllocation(1);
  EXPECT_EQ(call(70), 140);
  operations::msgFailAllocation(1);
  // The rename question has its own answer for this case, 954, where the media wait above falls
  // back to the usual 140.
  EXPECT_EQ(call(86), 954);
  operations::msgFailAllocation(0);
  EXPECT_TRUE(messages().empty());
}

}  // namespace
