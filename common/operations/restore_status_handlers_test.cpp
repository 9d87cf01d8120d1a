// The restore status handlers through the restore callback, against a task
// status without a loop thread, the real catalogue, a temporary audit log
// and a raw verb peer that receives the events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "common/backup/journal_notify.h"
#include "common/core/return_code.h"
#include "common/files/attrib.h"
#include "common/files/server_table_test_support.h"
#include "common/messages/trace_classes.h"
#include "common/operations/rc_map.h"
#include "common/operations/status_handlers_test_support.h"
#include "common/restore/restore_callback_data.h"

namespace {

using handlers_test::changed;
using handlers_test::Counts;
using handlers_test::Event;
using handlers_test::Seen;
using handlers_test::show;
using handlers_test::auditNumbers;
using handlers_test::eventNumbers;
using handlers_test::ids;

// Fixture for the tests below: it keeps one filled set of callback data, sends a status code with
// it through the static restore callback, and leaves the outcome to be read back as counters,
// messages, audit lines and events. A test changes fields of the data or scripts a reply first,
// then calls, then reads. The derived fixtures add a server table or a loop thread around the same
// path.
class RestoreHandlers : public handlers_test::HandlerCase {
 protected:
  cliFuncState_t funcState() const override { return kCliFuncRestore; }

  // A fatal assertion in the base set-up returns from that function alone, so the check is needed
  // here; without it fill would go on to use a session that may not exist.
  void SetUp() override {
    HandlerCase::SetUp();
    if (HasFatalFailure()) return;
    fill(data);
  }

  // Starts from a value-initialised structure, so nothing a previous call or table row changed
  // carries over. The attributes and the extra name live in the fixture and are reset too,
  // whichever structure is passed. Source and destination differ just in the file space, /srv
  // against /home, which is how the tests tell which set of names was shown.
  void fill(rCallBackData& d) {
    d = rCallBackData{};
    d.fsID = 3;
    d.fsName = "/srv";
    d.hl = "/dir";
    d.ll = "/obj";
    d.destFsName = "/home";
    d.destHl = "/dir";
    d.destLl = "/obj";
    attrib = Attrib{};
    attrib.size = 40000;
    attrib.type = 1;
    attrib.client = 1;
    d.attrib = &attrib;
    d.replaceMode = kRcbReplaceAll;
    d.sess = sess.get();
    d.auditLogging = 1;
    d.msgText = "reason";
    // One character is enough to see later that the name reached the message and that the buffer
    // was emptied afterwards.
    extra[0] = 'x';
    extra[1] = '\0';
    d.extraName = extra;
    d.encrKey = &key;
  }

  // The value carries the return code for failure statuses, such as 106 or 159; bytes, time and
  // kind matter to the progress statuses. The data is passed by address, so what a handler clears
  // or sets in it stays visible to the test after the call.
  int call(int code, int value = 0, uint64_t bytes = 0, double time = 0.0, int kind = 0) {
    return DccTaskletStatus::ccRestStatusCallbackInterface(code, &data, tasklet, value, bytes, time,
                                                           kind);
  }

  rCallBackData data{};
  Attrib attrib{};
  // Must be a writable array and not a literal, because the restored handler writes an empty
  // string into it.
  char extra[64] = "";
  // The address alone is used, to give the data a key record that is not null.
  int key = 0;
};

// One status code with its complete expected outcome. The comparison is for equality, so an empty
// list means that nothing of that sort may appear, and a counter missing from deltas must not
// move.
struct Row {
  const char* what;
  int code;
  int value;
  // Runs after the data was refilled and the replies cleared, so it states just what differs from
  // the defaults; through the fixture it can also script a reply.
  std::function<void(rCallBackData&, RestoreHandlers&)> setup;
  Counts deltas;
  std::vector<uint16_t> messages;
  int result;
  std::vector<int> audit;
  std::vector<uint32_t> events;
};

// The rows share one fixture and its running totals, so each row is judged by the difference
// between two snapshots and not by absolute counts.
TEST_F(RestoreHandlers, EveryCodeChangesExactlyItsRowsCountersMessageAuditAndEvents) {
  auto none = [](rCallBackData&, RestoreHandlers&) {};
  // The setting is captured by value because the returned function runs later, when the helper's
  // argument is gone.
  auto replace = [](uint8_t setting) {
    return [setting](rCallBackData& d, RestoreHandlers&) { d.replaceMode = setting; };
  };
  // Scripts a single reply to one message id. For example answer(19, 101) replies 101 to message
  // 19, and the disk full row then expects 101 as the callback's result.
  auto answer = [](uint16_t id, int a) {
    return [id, a](rCallBackData&, RestoreHandlers& t) { t.out.script[id] = {a}; };
  };
  // Taken from the map and not written as a number, so the row follows the mapping of return code
  // 106.
  const uint32_t deniedEvent = DccRCMap::ccMap(106);
  const Counts objectDone = {{"objectsCompleted", 1}, {"objectsProcessed", 1}};
  const Counts failedObject = {{"objectsFailed", 1}, {"objectsProcessed", 1}};
  const std::vector<Row> rows = {
      {"start", 1, 0, none, {}, {10}, 140, {}, {}},
      {"restoring", 2, 0, none, {}, {}, 140, {}, {}},
      {"restored", 3, 0, none, objectDone, {14}, 140, {1655}, {}},
      {"restored without writing", 52, 0, none, objectDone, {14}, 140, {1655}, {}},
      {"restored without audit logging", 3, 0,
       [](rCallBackData& d, RestoreHandlers&) { d.auditLogging = 0; }, objectDone, {14}, 140, {},
       {}},
      {"failed: skipped", 4, 159, none, {{"objectsProcessed", 1}}, {15}, 140, {}, {}},
      {"failed: excluded", 4, 196, none, {{"objectsProcessed", 1}}, {15}, 140, {}, {}},
      {"failed: not found", 4, 2, none, failedObject, {15}, 140, {}, {}},
      {"exists, setting yes: notice, 141, nothing counted", 5, 0, replace(kRcbReplaceNo), {},
       {18}, 141, {}, {}},
      {"exists, setting all", 5, 0, replace(kRcbReplaceNoAll), {}, {18}, 141, {}, {}},
      {"exists, setting no: audit, counted, 142", 51, 0, replace(kRcbReplaceAll),
       {{"objectsProcessed", 1}}, {18}, 142, {1659}, {}},
      {"exists, asked, 904 counts nothing", 5, 0,
       [](rCallBackData& d, RestoreHandlers& t) {
         // With the setting on ask, the reply to message 18 becomes the result of the callback.
         // 904 leaves the object uncounted and writes no audit line.
         d.replaceMode = kRcbReplaceAsk;
         t.out.script[18] = {904};
       },
       {}, {18}, 904, {}, {}},
      {"exists, asked, 905 audits and counts", 5, 0,
       [](rCallBackData& d, RestoreHandlers& t) {
         // 905 is returned as it is too, but here the object counts as processed and audit message
         // 1659 is written.
         d.replaceMode = kRcbReplaceAsk;
         t.out.script[18] = {905};
       },
       {{"objectsProcessed", 1}}, {18}, 905, {1659}, {}},
      {"exists, asked, 141 counts nothing", 5, 0,
       [](rCallBackData& d, RestoreHandlers& t) {
         // Answering 141 ends like the fixed settings further up that return 141: the object is
         // not finished yet, so nothing is counted.
         d.replaceMode = kRcbReplaceAsk;
         t.out.script[18] = {141};
       },
       {}, {18}, 141, {}, {}},
      {"exists, asked, 142 audits and counts", 5, 0,
       [](rCallBackData& d, RestoreHandlers& t) {
         // Answering 142 ends like the unasked row with code 51: one object processed and audit
         // message 1659.
         d.replaceMode = kRcbReplaceAsk;
         t.out.script[18] = {142};
       },
       {{"objectsProcessed", 1}}, {18}, 142, {1659}, {}},
      {"exists, asked, another answer counts", 5, 0,
       [](rCallBackData& d, RestoreHandlers& t) {
         // A reply outside the four above still counts the object but writes no audit line, so
         // counting and auditing are separate decisions.
         d.replaceMode = kRcbReplaceAsk;
         t.out.script[18] = {101};
       },
       {{"objectsProcessed", 1}}, {18}, 101, {}, {}},
      {"disk full", 6, 111, answer(19, 101), failedObject, {19}, 101, {}, {14009}},
      {"quota reached", 6, 431, answer(19, 140), failedObject, {19}, 140, {}, {14997}},
      {"access denied, not asked", 7, 106,
       [](rCallBackData& d, RestoreHandlers&) { d.noToAll = 1; }, {{"objectsProcessed", 1}},
       {}, 144, {}, {14007}},
      {"access denied, answered skip", 7, 106, answer(20, 144), {{"objectsProcessed", 1}}, {20},
       144, {}, {14007}},
      {"access denied, nobody answers: skipped", 7, 106, none, {{"objectsProcessed", 1}}, {20},
       144, {}, {14007}},
      {"access denied, answered retry", 7, 106, answer(20, 143), {}, {20}, 143, {}, {}},
      {"access denied, answered 904", 7, 106, answer(20, 904), {}, {20}, 904, {}, {}},
      {"media wait", 8, 0, answer(21, 909), {}, {21}, 909, {}, {}},
      {"finished", 9, 0, none, {}, {11}, 140, {}, {}},
      {"progress", 10, 0, none, {{"bytesTransferred", 100}, {"transferTime", 5}}, {}, 140, {}, {}},
      {"data unavailable", 11, 0, none, {{"objectsFailed", 1}}, {23}, 140, {}, {14035}},
      {"read-only", 12, 0, none, failedObject, {25}, 142, {}, {14007}},
      {"directory restored", 13, 0, none, {}, {26}, 140, {}, {}},
      {"size exceeded", 14, 0, none, failedObject, {27}, 140, {}, {14025}},
      {"wait message", 15, 0, none, {}, {28}, 140, {}, {}},
      {"waiting for files", 16, 0, none, {}, {30}, 140, {}, {}},
      {"restart not possible", 17, 0, answer(31, 101), {}, {31}, 101, {}, {}},
      {"files processed", 18, 0, none, {}, {41}, 140, {}, {}},
      {"null symlink", 19, 0, none, {}, {42}, 140, {}, {}},
      {"reopen", 20, 0, none, {}, {33}, 140, {}, {}},
      {"reopen with text", 21, 0, none, {}, {33}, 140, {}, {}},
      {"reopen ended", 24, 0, none, {}, {33}, 140, {}, {}},
      {"restartable: prompt", 26, 0, answer(36, 1), {}, {36}, 1, {}, {}},
      {"restartable: failed", 27, 0, answer(35, 2), {}, {35}, 2, {}, {}},
      {"restartable: complete", 28, 0, answer(34, 3), {}, {34}, 3, {}, {}},
      {"backup-set volume not given", 30, 0, none, {}, {32}, 101, {}, {}},
      {"archive deleted", 35, 0, none,
       {{"objectsCompleted", 1}, {"objectsProcessed", 1}, {"objectsDeleted", 1}}, {37}, 140, {},
       {}},
      {"data skipped", 36, 0, none, {{"objectsFailed", 1}}, {24}, 140, {}, {14988}},
      {"destination larger", 37, 0, answer(38, 141), {}, {38}, 141, {}, {}},
      {"restore warning", 39, 0, answer(39, 142), {}, {39}, 142, {}, {}},
      {"reboot warning", 40, 0, answer(40, 142), {}, {40}, 142, {}, {}},
      {"missing component", 41, 646, none, failedObject, {17}, 140, {}, {}},
      {"missing component with another code", 41, 106, none, failedObject, {17}, 140, {}, {}},
      {"object failed", 44, 106, none, failedObject, {16}, 140, {}, {deniedEvent}},
      {"object skipped", 44, 159, none, {{"objectsProcessed", 1}}, {16}, 140, {}, {}},
      {"expired", 45, 0, none, {{"objectsProcessed", 1}, {"objectsExpired", 1}}, {43}, 140,
       {1657}, {}},
      {"archive delete confirm", 46, 0, answer(45, 1), {}, {45}, 1, {}, {}},
      {"remote operation", 47, 0, none, {}, {44}, 140, {}, {}},
      {"progress 48", 48, 0, none, {{"bytesTransferred", 100}, {"transferTime", 5}}, {}, 140, {},
       {}},
      {"group deleted", 49, 0, none, {{"objectsProcessed", 1}, {"objectsDeleted", 1}}, {50}, 140,
       {}, {}},
      {"retention event", 50, 0, none, {{"objectsProcessed", 1}, {"retentionEvents", 1}}, {51},
       140, {}, {}},
      {"wrong key", 83, 0, none, {}, {13}, 140, {}, {}},
      {"key", 84, 0, answer(29, 141), {}, {29}, 141, {}, {}},
      {"key without a key record is refused unasked", 84, 0,
       [](rCallBackData& d, RestoreHandlers&) { d.encrKey = nullptr; }, {}, {}, 131, {}, {}},
      {"not authorized: one failed, one completed less", 85, 0, answer(46, 101),
       {{"objectsFailed", 1}, {"objectsCompleted", -1}}, {46}, 140, {}, {}},
      {"checksum skipped", 86, 0, none, {}, {47}, 140, {}, {}},
      {"LAN-free statistics", 87, 0, none, {}, {48}, 0, {}, {}},
      {"status message", 88, 0, none, {}, {3}, 140, {}, {}},
      {"backup delete confirm", 90, 0, answer(52, 1), {}, {52}, 1, {}, {}},
      {"backup delete confirm 92", 92, 0, answer(52, 2), {}, {52}, 2, {}, {}},
      {"backup deleted", 91, 0, none,
       {{"objectsCompleted", 1}, {"objectsProcessed", 1}, {"objectsDeleted", 1}}, {53}, 140,
       {1658}, {}},
      {"backup deleted 93", 93, 0, none,
       {{"objectsCompleted", 1}, {"objectsProcessed", 1}, {"objectsDeleted", 1}}, {53}, 140,
       {1658}, {}},
      {"yes or no", 94, 0, answer(56, 905), {}, {56}, 905, {}, {}},
      {"invalid 0", 0, 0, none, {}, {}, 140, {}, {}},
      {"invalid 25", 25, 0, none, {}, {}, 140, {}, {}},
      {"invalid 89", 89, 0, none, {}, {}, 140, {}, {}},
      {"invalid 95", 95, 0, none, {}, {}, 140, {}, {}},
  };
  for (const Row& row : rows) {
    // All rows fail at the same source lines; the trace adds the row's name to the failure text.
    SCOPED_TRACE(row.what);
    // Refill and clear come before the row's own set-up, which would otherwise be overwritten, and
    // a reply left from the row before could answer this row's question.
    fill(data);
    out.script.clear();
    row.setup(data, *this);
    Counts before = totals();
    // The same 100 bytes, time 5.0 and kind 1 go to every row. The two progress codes, 10 and 48,
    // are expected to add them to the totals; the other rows would show it if their handlers did
    // so by mistake.
    EXPECT_EQ(call(row.code, row.value, 100, 5.0, 1), row.result);
    EXPECT_EQ(changed(before, totals()), row.deltas)
        << show(changed(before, totals()));
    // Reading the messages must also empty the record, since each row expects just its own. The
    // checks do not stop the test, so a failing row still leaves a clean start for the next.
    EXPECT_EQ(ids(messages()), row.messages);
    EXPECT_EQ(auditNumbers(auditLines()), row.audit);
    EXPECT_EQ(eventNumbers(events()), row.events);
  }
}

// ---- Failures -------------------------------------------------------------------

TEST_F(RestoreHandlers, AFailureShowsTheDestinationAndReachesTheFrontEndWith951For167) {
  EXPECT_EQ(call(4, 167), 140);
  std::vector<Seen> seen = messages();
  ASSERT_EQ(seen.size(), 1u);
  // The front end gets 951 in place of 167, while the event below is still numbered from 167.
  EXPECT_EQ(seen[0].rc, 951);
  EXPECT_EQ(seen[0].fs, "/home");
  EXPECT_EQ(seen[0].hl, "/dir");
  EXPECT_EQ(seen[0].objText, "/home");
  EXPECT_EQ(seen[0].text, "reason");
  std::vector<Event> logged = events();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].msgNum, DccRCMap::ccMap(167));
  EXPECT_EQ(logged[0].inserts, (std::vector<std::string>{"/home", "/dir", "/obj"}));
}

// Not found (2) is logged as 960, whose message is not an event the server
// takes: it reaches the error log.
TEST_F(RestoreHandlers, ANotFoundFailureIsLoggedAs960) {
  // If both codes mapped to the same number, the two searches below would contradict each other
  // and prove nothing about which code was logged.
  ASSERT_NE(DccRCMap::ccMap(2), DccRCMap::ccMap(960));
  EXPECT_EQ(call(4, 2), 140);
  std::string logged;
  // Joined into one text, so that a single search covers the whole log and a failure can print it.
  for (const std::string& line : errorLines()) logged += line + "\n";
  EXPECT_NE(logged.find("VLM" + std::to_string(DccRCMap::ccMap(960))), std::string::npos) << logged;
  EXPECT_EQ(logged.find("VLM" + std::to_string(DccRCMap::ccMap(2))), std::string::npos) << logged;
  std::vector<Seen> seen = messages();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].rc, 2);  // the front end sees the code itself
}

// Codes 122 and 150 name the source object, unlike 167 above, which names the destination.
TEST_F(RestoreHandlers, SomeFailuresShowTheSourceNames) {
  EXPECT_EQ(call(4, 122), 140);
  std::vector<Seen> seen = messages();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].fs, "/srv");
  EXPECT_EQ(seen[0].objText, "/srv");
  // Without its own file-space name and without a table, the destination's.
  data.fsName = "";
  EXPECT_EQ(call(4, 150), 140);
  seen = messages();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].fs, "/home");
  // The path is /dir in both sets of names, so the file space in the line before is what shows the
  // fallback.
  EXPECT_EQ(seen[0].hl, "/dir");
}

TEST_F(RestoreHandlers, TheFailureHeaderIsPrintedOnlyWithThePrintFlags) {
  ts->ccSetOutputObject(&out, 1, 0, 0);  // event flags 31
  // The instance is shared by the whole process, so return codes kept from earlier calls could
  // still be in it.
  GlobalRC::Instance()->clearAllRC();
  ::testing::internal::CaptureStdout();
  // The capture surrounds the callback alone; fetching the text ends it, which is why it is
  // started again for the second call.
  EXPECT_EQ(call(4, 106), 140);
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("** Unsuccessful **"),
            std::string::npos)
      << printed;
  // The same failure is sent again with the first flag at 0, so the missing header can only come
  // from the flags.
  ts->ccSetOutputObject(&out, 0, 0, 0);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(call(4, 106), 140);
  printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.find("** Unsuccessful **"), std::string::npos) << printed;
}

// ---- File exists and access denied ---------------------------------------------------

TEST_F(RestoreHandlers, TheExistsQuestionComparesBothObjects) {
  data.replaceMode = kRcbReplaceAsk;
  out.script[18] = {141};
  EXPECT_EQ(call(5, 0), 141);
  std::vector<Seen> seen = messages();
  ASSERT_EQ(seen.size(), 1u);
  // Asking sets the wish for a reply and passes the setting along; a fixed setting sends the same
  // message id without that wish.
  EXPECT_EQ(seen[0].replyWanted, 1);
  EXPECT_EQ(seen[0].replaceChoice, kRcbReplaceAsk);
  EXPECT_EQ(seen[0].size, 40000u);
  EXPECT_EQ(seen[0].otherSize, 0u);  // no local specification: nothing to read
  EXPECT_EQ(seen[0].text, "/dir");   // no server table: the source path alone
  EXPECT_EQ(seen[0].fs, "/home");
}

TEST_F(RestoreHandlers, ANoticeIsNotAQuestion) {
  data.replaceMode = kRcbReplaceNo;
  EXPECT_EQ(call(5, 0), 141);
  std::vector<Seen> seen = messages();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].replyWanted, 0);
}

// The server's names of the file spaces, from a table filled as a server
// would fill it.
class RestoreHandlersWithTable : public RestoreHandlers {
 protected:
  // The assertions leave before the base set-up if the server or the table is not usable. Ids 3
  // and 4 get entries; the tests use 9 as an id without one.
  void SetUp() override {
    ASSERT_TRUE(server.open());
    table = server_table_test::newTable();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(server.fill(table.get(), {{"/", 3}, {"/data", 4}}), 0);
    corrTable = table.get();
    RestoreHandlers::SetUp();
  }
  // The table pointer handed to the base is borrowed from table, so the base is torn down first
  // and the table released after it.
  void TearDown() override {
    RestoreHandlers::TearDown();
    table.reset();
  }

  // Sends one question and returns the text it showed. A fatal assertion cannot be used in a
  // function that returns a value, so any count of messages other than one yields a placeholder
  // that makes the caller's comparison fail.
  std::string askedText(int code, uint32_t fsID, uint16_t msgID, int answer) {
    fill(data);
    data.replaceMode = kRcbReplaceAsk;
    data.fsID = fsID;
    out.script[msgID] = {answer};
    call(code, 106);
    std::vector<Seen> seen = messages();
    return seen.size() == 1 ? seen[0].text : "<no message>";
  }

  server_table_test::ServedSession server;
  server_table_test::TablePtr table;
};

TEST_F(RestoreHandlersWithTable, TheQuestionsShowTheServerPath) {
  // A root file space is replaced by the path, not followed by it.
  EXPECT_EQ(askedText(5, 3, 18, 141), "/dir");
  // Id 4 is /data, followed by the source path /dir.
  EXPECT_EQ(askedText(5, 4, 18, 141), "/data/dir");
  EXPECT_EQ(askedText(5, 9, 18, 141), "/dir");  // no entry for the id
  // Id 0 gives an empty text, unlike the unknown id 9, which still shows the path.
  EXPECT_EQ(askedText(5, 0, 18, 141), "");
  // The access denied question, message 20, builds its text by the same rules.
  EXPECT_EQ(askedText(7, 4, 20, 143), "/data/dir");
  EXPECT_EQ(askedText(7, 9, 20, 143), "/dir");
}

TEST_F(RestoreHandlersWithTable, WithoutItsOwnNameTheSourceFileSpaceIsTheServers) {
  // An empty name sends the handlers to the table. Each id is used for a failure and for a
  // restored object, and the four messages are read together, in the order of the calls.
  data.fsName = "";
  data.fsID = 4;
  EXPECT_EQ(call(4, 122), 140);
  EXPECT_EQ(call(3), 140);
  data.fsID = 9;
  EXPECT_EQ(call(4, 122), 140);
  EXPECT_EQ(call(3), 140);
  std::vector<Seen> seen = messages();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].fs, "/data");
  EXPECT_EQ(seen[0].objText, "/data");
  EXPECT_EQ(seen[1].srcFs, "/data");
  EXPECT_EQ(seen[2].fs, "/home");  // no entry: the destination's
  // A restored object without an entry keeps an empty source name; the fallback to the destination
  // applies to the failure message.
  EXPECT_EQ(seen[3].srcFs, "");
}

// With a loop thread the question is answered there while the worker waits
// with its lock free; the counting follows the answer as without one.
class RestoreHandlersWithLoop : public RestoreHandlers {
 protected:
  int loopThread() const override { return 1; }
};

TEST_F(RestoreHandlersWithLoop, AQuestionIsAnsweredOnTheLoopThread) {
  std::atomic<int> done{0};
  // Serves the questions until done becomes 1; the flag is atomic because two threads use it.
  std::thread loop([&] { ts->ccMsgLoop(&done, 1); });
  data.replaceMode = kRcbReplaceAsk;
  out.script[18] = {905};
  // The call blocks until the loop has answered, so it needs a thread of its own while this one
  // watches the time.
  auto asked = std::async(std::launch::async, [&] { return call(5, 0); });
  bool answered = asked.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // The loop is stopped and joined before the assertion, because leaving the test with a joinable
  // thread would end the process.
  done.store(1);
  loop.join();
  ASSERT_TRUE(answered);
  EXPECT_EQ(asked.get(), 905);
  // One object processed and audit message 1659, the same as the 905 row gives without a loop
  // thread.
  EXPECT_EQ(total("objectsProcessed"), 1);
  EXPECT_EQ(auditNumbers(auditLines()), (std::vector<int>{1659}));
  std::vector<Seen> seen = messages();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].id, kMsgFileExists);
}

// ---- Backup-set volume ---------------------------------------------------------------

class VolumeOutput : public handlers_test::RecordingOutput {
 public:
  int ccStatusOutput(DccStatusBlock* block, DccTaskletMsg* msg) override {
    // Fills in the reply of a backup-set message before it is recorded; other messages pass
    // through unchanged. With no volume set the payload stays as it came, which stands for a user
    // who gives no name.
    if (auto* b = dynamic_cast<DccTaskletMsgBackupset*>(msg); b != nullptr && !volume.empty()) {
      snprintf(b->payload->volName, sizeof b->payload->volName, "%s", volume.c_str());
      // Three different values, so that the test can tell where each one lands in the callback
      // data: 7 in volumeIsFile, 2 in volumeOrder and 1 in volumeNumber.
      b->payload->answer = 7;
      b->payload->volKind = 2;
      b->payload->volFlag = 1;
    }
    return RecordingOutput::ccStatusOutput(block, msg);
  }
  std::string volume;
};

TEST_F(RestoreHandlers, AnEmptyVolumeAnswerCancelsAndClearsTheDatasVolume) {
  VolumeOutput volumes;
  // The output object is local to this test, so the fixture's own must be set again before the
  // end; the checks in between do not return early for that reason.
  ts->ccSetOutputObject(&volumes, 0, 0, 0);
  snprintf(data.volumeName, sizeof data.volumeName, "OLD");
  // Old values that are not zero, so that the clearing can be seen.
  data.volumeOrder = 5;
  data.volumeNumber = 5;
  EXPECT_EQ(call(30), 101);
  EXPECT_STREQ(data.volumeName, "");
  EXPECT_EQ(data.volumeOrder, 0);
  EXPECT_EQ(data.volumeNumber, 0);
  volumes.volume = "/tapes/VOL002";
  EXPECT_EQ(call(30), 140);
  EXPECT_STREQ(data.volumeName, "/tapes/VOL002");
  EXPECT_EQ(data.volumeIsFile, 7);
  EXPECT_EQ(data.volumeOrder, 2);
  EXPECT_EQ(data.volumeNumber, 1);
  ts->ccSetOutputObject(&out, 0, 0, 0);
}

// ---- Restored objects and the journal ----------------------------------------------------

std::vector<std::string>& notified() {
  // Shared by the recording function and the test, and it lives for the whole process, so it is
  // emptied before each part.
  static std::vector<std::string> names;
  return names;
}
int failingAfter = 0;  // notifications that succeed before one fails

int recordingDaemon(Comm_p*, const char*, const char*, const char* path, long, uint16_t, int flag,
                    int) {
  // Recorded before the result is decided, so a failed notification is in the list as well.
  notified().push_back(std::string(path) + "|" + std::to_string(flag));
  // The counter is tested and then lowered: 5 lets five notifications succeed, 0 fails the first
  // one, and the failures go on until it is set again.
  return failingAfter-- > 0 ? 0 : kJnlWriteFailed;
}

TEST_F(RestoreHandlers, AFailedJournalNotificationEndsTheNotificationsOfTheData) {
  backup::jnlSetNotifySeam(recordingDaemon);
  int stand = 0;  // the seam never opens the connection
  // The handler needs a connection that is not null; this address is compared but not used as a
  // connection.
  Comm_p* connection = reinterpret_cast<Comm_p*>(&stand);
  data.active = 1;
  data.jnlComm = connection;
  notified().clear();
  failingAfter = 5;
  EXPECT_EQ(call(3), 140);
  // A restored object is announced with its own path first and then with its directory.
  EXPECT_EQ(notified(), (std::vector<std::string>{"/home/dir/obj|9", "/home/dir|9"}));
  EXPECT_EQ(data.jnlComm, connection);

  notified().clear();
  failingAfter = 0;
  EXPECT_EQ(call(3), 140);
  // The first notification fails, so the directory is not sent any more and the connection in the
  // data becomes null.
  EXPECT_EQ(notified(), (std::vector<std::string>{"/home/dir/obj|9"}));
  EXPECT_EQ(data.jnlComm, nullptr);
  notified().clear();
  // With the connection gone no notification is tried, yet the restore still returns 140.
  EXPECT_EQ(call(3), 140);
  EXPECT_TRUE(notified().empty());
  // The seam is global and would otherwise stay in place for the tests that follow.
  backup::jnlSetNotifySeam(nullptr);
}

TEST_F(RestoreHandlers, WithoutTheDaemonTheNotificationFails) {
  // Called directly, without a connection and with no seam set.
  EXPECT_NE(jnlNotify(nullptr, "S", "N", "/a", 0, 0, kJnlDeleteRestoreEntry, 0), 0);
}

TEST_F(RestoreHandlers, ARestoredMessageCarriesBothNameSetsAndEmptiesTheExtraName) {
  EXPECT_EQ(call(3), 140);
  EXPECT_STREQ(extra, "");
  std::vector<Seen> seen = messages();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].restStatus, 3);
  EXPECT_EQ(seen[0].srcFs, "/srv");
  EXPECT_EQ(seen[0].srcLl, "/obj");
  EXPECT_EQ(seen[0].fs, "/home");
  // The message still holds the name although the buffer is already empty, so it must have been
  // taken over before the clearing.
  EXPECT_EQ(seen[0].extraName, "x");
  EXPECT_EQ(seen[0].size, 40000u);
  EXPECT_EQ(auditLines(), (std::vector<std::string>{"VLM1655I Restored: /home/dir/obj"}));

  // The first call emptied the buffer, so it needs a new character before the second can show
  // anything.
  extra[0] = 'y';
  EXPECT_EQ(call(52), 140);
  EXPECT_STREQ(extra, "");
  seen = messages();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].restStatus, 52);
  // Code 52 does not pass a source file space, while the destination is filled as for code 3.
  EXPECT_EQ(seen[0].srcFs, "<null>");
  EXPECT_EQ(seen[0].fs, "/home");
}

// ---- Progress and the mini statistics ---------------------------------------------------

TEST_F(RestoreHandlers, ProgressKindsMoveThePercentageTheBytesOrBoth) {
  // The size is 40000, so 10000 bytes are 25 percent. Kind 2 moves the percentage alone, kind 3
  // the byte count alone and kind 1 both.
  struct Case {
    int kind;
    int64_t bytes;
    int32_t percent;
  } cases[] = {{2, 0, 25}, {3, 10000, 0}, {1, 10000, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Starting the object again resets its progress, so that each case begins at zero and not at
    // the end of the one before.
    EXPECT_EQ(call(2), 140);
    Counts before = totals();
    EXPECT_EQ(call(10, 0, 10000, 0.0, c.kind), 140);
    Counts d = changed(before, totals());
    // The index operator gives 0 for a counter that did not change, as in the case of kind 2.
    EXPECT_EQ(d["bytesTransferred"], c.bytes);
    EXPECT_EQ(tasklet->miniStat->percentDone, c.percent);
    EXPECT_EQ(tasklet->miniStat->updateMask, c.percent != 0 ? 8192 : 0);
  }
}

TEST_F(RestoreHandlers, RestoringDescribesTheObjectInTheMiniStatistics) {
  // Both names are longer than what is kept: the path has 1501 characters and is cut to 1024, the
  // last part has 256 and loses one.
  std::string hl = "/" + std::string(1500, 'h');
  std::string ll = "/" + std::string(255, 'l');
  data.destFsName = "/";
  data.destHl = hl.c_str();
  data.destLl = ll.c_str();
  data.objKind = 2;
  tasklet->waiting = 0;
  EXPECT_EQ(call(2), 140);
  DccMiniStat* mini = tasklet->miniStat;
  // A root file space is described by an empty name.
  EXPECT_STREQ(mini->fsName, "");
  EXPECT_EQ(std::string(mini->hlName), hl.substr(0, 1024));
  EXPECT_EQ(std::string(mini->llName), ll.substr(0, 255));
  EXPECT_EQ(mini->objectSize, 40000u);
  EXPECT_EQ(mini->largeObject, 1);
  EXPECT_EQ(mini->restoreObjKind, 2);
  EXPECT_EQ(mini->updateMask, 5056);
  EXPECT_EQ(tasklet->statusKind, 1);
  // While waiting, an object start shows kind 2; the wait outlives it.
  EXPECT_EQ(call(15), 140);
  EXPECT_EQ(call(2), 140);
  EXPECT_EQ(tasklet->statusKind, 2);
  EXPECT_EQ(tasklet->waiting, 1);
}

TEST_F(RestoreHandlers, StatusTextsNeedMiniStatisticsAndAreCut) {
  std::string text(3000, 't');
  data.msgText = text.c_str();
  EXPECT_EQ(call(88), 140);
  // The copy in the mini statistics is cut from 3000 to 2305 characters, while the message below
  // carries the whole text.
  EXPECT_EQ(std::string(tasklet->miniStat->statusText), text.substr(0, 2305));
  std::vector<Seen> seen = messages();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].statusKind, 16);
  EXPECT_EQ(seen[0].texts[3], text);
  DccMiniStat* mini = tasklet->miniStat;
  // Without mini statistics both calls return 131 and send no message. The pointer is kept and put
  // back, so the tasklet is whole again for the tear-down.
  tasklet->miniStat = nullptr;
  EXPECT_EQ(call(88), 131);
  EXPECT_EQ(call(94), 131);
  tasklet->miniStat = mini;
  EXPECT_TRUE(messages().empty());
}

// ---- Out of memory ---------------------------------------------------------------------

TEST_F(RestoreHandlers, CountsAndEventsOfSomeHandlersOutliveAFailedCopy) {
  // The copy of the message fails, but counts and events are expected all the same. Codes 11 and
  // 36 still return 140; the others return 102.
  struct Case {
    int code;
    int result;
    Counts deltas;
    std::vector<uint32_t> events;
  } cases[] = {
      {5, 102, {{"objectsProcessed", 1}}, {}},
      {7, 102, {{"objectsProcessed", 1}}, {14007}},
      {11, 140, {{"objectsFailed", 1}}, {14035}},
      {36, 140, {{"objectsFailed", 1}}, {14988}},
      {12, 102, {{"objectsFailed", 1}, {"objectsProcessed", 1}}, {14007}},
      {14, 102, {{"objectsFailed", 1}, {"objectsProcessed", 1}}, {14025}},
      {6, 102, {{"objectsFailed", 1}, {"objectsProcessed", 1}}, {14009}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    fill(data);
    Counts before = totals();
    // Switched on for the one call and off right after it, so that the reading and comparing below
    // are not affected.
    operations::msgFailAllocation(1);
    // Code 6 gets 111 so that it takes the disk full case and logs 14009, as in the table of the
    // first test.
    EXPECT_EQ(call(c.code, c.code == 6 ? 111 : 0), c.result);
    operations::msgFailAllocation(0);
    EXPECT_EQ(changed(before, totals()), c.deltas);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(eventNumbers(events()), c.events);
  }
}

}  // namespace
