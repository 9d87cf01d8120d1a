// The remote-operation monitor and the process list against a vltserver
// child that runs scripted remote operations (serve --remote-ops): the
// polls, the status callbacks of a backup and of a restore, the byte
// deltas, a stop from a callback, the session lock, and the server's list.
// The wait between polls goes through the monitor's seam, which records it
// instead of sleeping: the cases assert the order and the counts of what
// happened, never a duration.
#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/files/file_spec.h"
#include "common/sources/nas_test_support.h"
#include "common/sources/process_list.h"
#include "common/sources/remote_monitor.h"
#include "common/verbs/remote_op_verbs.h"
#include "common/verbs/txn_verbs.h"
#include "common/vserver/vserver_constants.h"
#include "standins/server/serve_test_support.h"

namespace {

using nas_test::Recorder;

// Filled by recordDelay. The monitor's seam takes a plain function pointer, which can't carry a
// fixture, so the running case is reached through these globals. SetUp points this one at the
// fixture's own vector and TearDown sets it back to null.
std::vector<int>* delays = nullptr;
Sess_o* lockedSession = nullptr;
// TRYLOCK of another thread: 0 when it got the lock (and gave it back).
int tryFromAnotherThread(Sess_o* sess) {
  int rc = -2;
  // The monitor calls the hooks on the thread that runs it, so a try made there would come from
  // the lock's own holder. A second thread sees the lock as a stranger does.
  std::thread t([&] {
    rc = sess->sessLock(TRYLOCK);
    // A lock left behind here would block the query the monitor sends after the wait.
    if (rc == 0) sess->sessLock(FREELOCK);
  });
  // The join comes before rc is read: the thread writes into this frame, and the result is settled
  // only once it has ended.
  t.join();
  return rc;
}
// Both stay null except in the locking case. While they are null, the hooks skip the extra thread.
std::vector<int>* betweenPolls = nullptr;
std::vector<int>* inCallbacks = nullptr;

// Stands in for the wait before a query, so one entry in delays is one poll. It uses delays
// without a null check and must be uninstalled before that pointer is cleared.
void recordDelay(int ms) {
  delays->push_back(ms);
  if (betweenPolls != nullptr) betweenPolls->push_back(tryFromAnotherThread(lockedSession));
}

// Probes the lock while the monitor is still inside its callback, then hands the call to the
// normal recorder, so codes and answers stay the same as in the other cases.
int lockCheckingBackup(int code, TxnBlock* item, void* data) {
  if (inCallbacks != nullptr) inCallbacks->push_back(tryFromAnotherThread(lockedSession));
  return nas_test::recordBackup(code, item, data);
}

// The map of the stand-in, with or without bit 29 (the status query delay).
std::string funcMapHex(bool bit29) {
  uint8_t map[16];
  memcpy(map, vserver::fmDbFuncBitmapDefault, sizeof map);
  // Bits count from the high end of each byte. Bit 29 is in byte 29 / 8 = 3 at position 29 % 8 =
  // 5, and 0x80 >> 5 is 0x04, so the mask 0xFB clears that bit and leaves its neighbours alone.
  if (!bit29) map[29 / 8] &= static_cast<uint8_t>(~(0x80 >> (29 % 8)));
  std::string hex;
  char two[3];
  for (uint8_t b : map) {
    snprintf(two, sizeof two, "%02X", b);
    hex += two;
  }
  return hex;
}

// Each copy gets a leading blank, so the result can be put straight behind the fixed fields of an
// op line: "5,0,0,0,0" taken twice gives " 5,0,0,0,0 5,0,0,0,0".
std::string repeat(const std::string& step, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += " " + step;
  return out;
}

// A case calls start, then token, then backup or restore, and reads the outcome from rec, polls,
// block and rcb. The server is a child process started anew for each case, so scripts don't carry
// over from one case to the next.
class MonitorCase : public serve_test::ServeCase {
 protected:
  void SetUp() override {
    ServeCase::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone; without this check the
    // code below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    messages_test::captured().clear();
    registerNode("ALPHA", "Secret1");
    nas_test::recorder = &rec;
    delays = &polls;
    sources::monSetDelayForTests(recordDelay);
    info = funcSpecInfo_t{};
    info.eyeCatcher = kFuncSpecInfoEye;
    // The fixture owns the specification and info just points to it, so it is freed once, in
    // TearDown, after the session and the server are gone.
    spec = fmNewFileSpec("/vol/a", "/NAS", "/IMAGE");
    info.fileSpec = spec;
    block = TxnBlock{};
    block.action = kTxnActMonitor;
    rcb = rCallBackData{};
    rcb.attrib = &attrib;
    // No script moves 777 bytes, so a callback value of 777 can have come only from the object's
    // size and not from a byte count.
    attrib.size = 777;
  }
  void TearDown() override {
    // The seam goes back first, while the pointers recordDelay uses are still set.
    sources::monSetDelayForTests(nullptr);
    betweenPolls = nullptr;
    inCallbacks = nullptr;
    lockedSession = nullptr;
    nas_test::recorder = nullptr;
    delays = nullptr;
    // The session ends while the server it is signed on to is still there.
    sess.reset();
    server.reset();
    fmDeleteFileSpec(spec);
    ServeCase::TearDown();
  }
  // The server with the operations of the file's lines.
  void start(const std::vector<std::string>& lines, bool bit29 = true) {
    std::vector<std::string> switches = {"--funcmap", funcMapHex(bit29)};
    // Without lines the switch is left out altogether, so the server runs with no script file
    // rather than with an empty one.
    if (!lines.empty()) {
      const std::string file = root.file("ops.txt");
      std::ofstream out(file);
      out << "# pid token mover op names total node admin steps\n";
      for (const std::string& l : lines) out << l << "\n";
      // Closing writes the buffered text out before the child opens the file.
      out.close();
      switches.push_back("--remote-ops");
      switches.push_back(file);
    }
    server = std::make_unique<serve_test::ServerProcess>(dataDir);
    ASSERT_TRUE(server->start(switches)) << server->printed();
    sess = signedOn(*server, "ALPHA", "Secret1");
    ASSERT_NE(sess, nullptr);
    lockedSession = sess.get();
  }
  // One line of the script file. op("T1", " 2,1,100,0,0") gives process 7, token T1, mover 1,
  // operation 2, six names of which "-" stands for an empty one, a total of 5000, node,
  // administrator and one step. A step is status,bytes,percent,reason,delay; the steps must start
  // with a blank.
  static std::string op(const char* token, const std::string& steps, uint32_t pid = 7) {
    return std::to_string(pid) + " " + token +
           " 1 2 /vol/a /NAS /IMAGE /vol/b - - 5000 ALPHA ADMIN1" + steps;
  }
  // The token is stored with its length in front and no terminator: "T1" becomes 2, 'T', '1'.
  // Bytes behind a shorter, later token would keep their old content, but the length excludes
  // them.
  void token(const char* text) {
    info.opToken[0] = static_cast<uint8_t>(strlen(text));
    memcpy(info.opToken + 1, text, strlen(text));
  }
  // The restore callback has to be null here, because it would win over the backup callback.
  int backup() {
    monProcSpec_t m{sess.get(), nullptr, nullptr, nas_test::recordBackup, nullptr, &info, &block};
    return monitorProcess(&m);
  }
  int restore() {
    monProcSpec_t m{sess.get(), nullptr, &rcb, nullptr, nas_test::recordRestore, &info, &block};
    return monitorProcess(&m);
  }

  std::unique_ptr<serve_test::ServerProcess> server;
  serve_test::SessionPtr sess;
  Recorder rec;
  std::vector<int> polls;
  funcSpecInfo_t info{};
  fileSpec_t* spec = nullptr;
  TxnBlock block{};
  rCallBackData rcb{};
  Attrib attrib{};
};

// ---- Polling ------------------------------------------------------------------------

TEST_F(MonitorCase, AServerWithoutBit29IsPolledEvery3Seconds) {
  // The three answers take three waits, so one wait comes before each query, the first included.
  // The scripted delays are 0 and yet the waits stay at 3000.
  start({op("T1", " 1,100,10,0,0 1,200,20,0,0 2,300,100,0,0")}, false);
  token("T1");
  EXPECT_EQ(backup(), 0);
  EXPECT_EQ(polls, (std::vector<int>{3000, 3000, 3000}));
}

TEST_F(MonitorCase, ADelayOf0MakesTheNextPollImmediate) {
  // The delays of the answers are 0, 5 and 0 seconds. The first wait is 3000 because no answer has
  // come yet, the second is 0, the third 5 * 1000; the last delay is not used, as status 2 ends
  // the polling.
  start({op("T1", " 1,100,10,0,0 1,200,20,0,5 2,300,100,0,0")});
  token("T1");
  EXPECT_EQ(backup(), 0);
  EXPECT_EQ(polls, (std::vector<int>{3000, 0, 5000}));
}

// ---- A backup ------------------------------------------------------------------------

TEST_F(MonitorCase, AFirstAnswer2GivesOneFullProgressRecordThenProcessedSentCommitted) {
  start({op("T1", " 2,4096,100,0,3", 42)});
  token("T1");
  EXPECT_EQ(backup(), 0);
  ASSERT_EQ(rec.codes(), (std::vector<int>{67, 68, 69, 65}));
  const _TimerMsg& t = rec.calls[0].timer;
  EXPECT_EQ(t.timerKind, 34);
  EXPECT_EQ(t.processID, 42u);
  EXPECT_EQ(t.serverBytes, 4096u);
  EXPECT_EQ(t.percent, 100);
  EXPECT_EQ(t.status, 2);
  EXPECT_EQ(t.abortReasonCode, 0);
  EXPECT_EQ(t.elapsedTime, 0u);
  EXPECT_NE(t.procEndTime.mon, 0);
  EXPECT_EQ(rec.calls[3].rc, 0);
  EXPECT_EQ(rec.calls[3].value, 4096u);  // the block's size: the whole count
  EXPECT_EQ(rec.calls[3].fileSpec, spec);
}

TEST_F(MonitorCase, ACancelledBackupFailsWith101) {
  // Status 3 is the cancelled end. Unlike a failure, it shows in the return value as well as in
  // the rc of code 66.
  start({op("T1", " 3,10,5,0,0")});
  token("T1");
  EXPECT_EQ(backup(), 101);
  ASSERT_EQ(rec.codes(), (std::vector<int>{67, 68, 66}));
  EXPECT_EQ(rec.calls[2].rc, 101);
  EXPECT_EQ(txnFailInfo(&block), &info);
}

TEST_F(MonitorCase, AFailedBackupPosts66WithTheReasonAndGives0) {
  // Status 6 with reason 12: the reason travels in the callback and the monitor itself returns 0.
  // A restore with the same step returns 12.
  start({op("T1", " 6,10,5,12,0")});
  token("T1");
  EXPECT_EQ(backup(), 0);
  ASSERT_EQ(rec.codes(), (std::vector<int>{67, 68, 66}));
  EXPECT_EQ(rec.calls[2].rc, 12);
}

TEST_F(MonitorCase, TenWaitsPostTheWaitCodeOnce) {
  // Ten answers of status 5 and one of status 2 make eleven polls, yet the wait code comes a
  // single time, 70 for a backup and 15 for a restore. Both operations run on one server, each
  // found by its token.
  start({op("T1", repeat("5,0,0,0,0", 10) + " 2,50,100,0,0"),
         op("R1", repeat("5,0,0,0,0", 10) + " 2,50,100,0,0", 8)});
  token("T1");
  EXPECT_EQ(backup(), 0);
  EXPECT_EQ(rec.codes(), (std::vector<int>{70, 67, 68, 69, 65}));
  EXPECT_EQ(polls.size(), 11u);
  rec.calls.clear();
  token("R1");
  EXPECT_EQ(restore(), 0);
  EXPECT_EQ(rec.codes(), (std::vector<int>{15, 48, 3, 9}));
}

TEST_F(MonitorCase, BytesAreReportedAsTheDeltaOfTheCumulativeCount) {
  // The counts 100, 100, 250 give deltas 100, 0 and 150. The second answer posts its status change
  // (83) but no 67, since nothing moved; the final 65 carries the whole 250.
  start({op("T1", " 1,100,10,0,0 4,100,10,0,0 2,250,100,0,0")});
  token("T1");
  EXPECT_EQ(backup(), 0);
  ASSERT_EQ(rec.codes(), (std::vector<int>{83, 67, 83, 67, 68, 69, 65}));
  EXPECT_EQ(rec.calls[1].value, 100u);
  EXPECT_EQ(rec.calls[2].kind, 10);  // running on the server
  EXPECT_EQ(rec.calls[3].value, 150u);
  EXPECT_EQ(rec.calls[6].value, 250u);
}

TEST_F(MonitorCase, AStopFromACallbackWhileRunningEndsWith101) {
  start({op("T1", " 1,100,10,0,0 2,250,100,0,0")});
  token("T1");
  // The recorder answers 101 to the first code 67. The monitor then leaves without the closing
  // codes and without a second query.
  rec.answerCode = 67;
  rec.answerWith = 101;
  EXPECT_EQ(backup(), 101);
  EXPECT_EQ(rec.codes(), (std::vector<int>{83, 67}));
  EXPECT_EQ(polls.size(), 1u);
}

TEST_F(MonitorCase, AnUnknownTokenReadsAsFailedWithReason2) {
  start({op("T1", " 2,1,100,0,0")});
  // The server has no such operation, but the query itself succeeds: the answer reads as a failure
  // with reason 2 and takes the normal failed-backup path, hence the 0.
  token("NOSUCH");
  EXPECT_EQ(backup(), 0);
  ASSERT_EQ(rec.codes(), (std::vector<int>{67, 68, 66}));
  EXPECT_EQ(rec.calls[2].rc, 2);
}

TEST_F(MonitorCase, TheSessionIsLockedFromTheQueryToTheLastCallbackOnly) {
  start({op("T1", " 1,100,10,0,0 2,250,100,0,0")});
  token("T1");
  std::vector<int> between, during;
  betweenPolls = &between;
  inCallbacks = &during;
  monProcSpec_t m{sess.get(), nullptr, nullptr, lockCheckingBackup, nullptr, &info, &block};
  EXPECT_EQ(monitorProcess(&m), 0);
  ASSERT_EQ(between.size(), 2u);
  for (int rc : between) EXPECT_EQ(rc, 0);
  // The first answer makes two callbacks (83, 67) and the second four (67, 68, 69, 65), so six
  // probes, all of them refused.
  ASSERT_EQ(during.size(), 6u);
  for (int rc : during) EXPECT_NE(rc, 0);
  EXPECT_EQ(sess->sessLock(TRYLOCK), 0);  // released at the end
  sess->sessLock(FREELOCK);
}

TEST_F(MonitorCase, TheServerAnswersTheLastStepAgainAfterTheEnd) {
  start({op("T1", " 1,100,10,0,4 2,300,100,0,0")});
  token("T1");
  std::vector<std::string> answers;
  for (int i = 0; i < 3; ++i) {
    // Each query moves the script on by one step. There are two steps and three queries, so the
    // third shows that the last step is repeated.
    ASSERT_EQ(cuSendRemoteOpProgress(sess.get(), info.opToken), 0);
    uint32_t pid = 0, elapsed = 0;
    nfDate end{};
    uint64_t moved = 0;
    uint8_t status = 0, reason = 0, percent = 0;
    uint16_t delay = 0;
    ASSERT_EQ(cuGetRemoteOpProgressResp(sess.get(), &pid, &end, &elapsed, &moved, &status, &reason,
                                        &percent, &delay),
              0);
    answers.push_back(std::to_string(pid) + " " + std::to_string(status) + " " +
                      std::to_string(moved) + " " + std::to_string(percent) + " " +
                      std::to_string(delay));
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"7 1 100 10 4", "7 2 300 100 0", "7 2 300 100 0"}));
}

// ---- A restore -------------------------------------------------------------------------

TEST_F(MonitorCase, ARestoreFailedWithoutAReasonIsPolledAgain) {
  // Status 7 with reason 0 posts code 4 with rc 0 and doesn't end the job. The next answer's delta
  // is 60 - 10 = 50, so the byte count carries on across the failure.
  start({op("R1", " 7,10,5,0,0 2,60,100,0,0")});
  token("R1");
  EXPECT_EQ(restore(), 0);
  ASSERT_EQ(rec.codes(), (std::vector<int>{48, 4, 48, 3, 9}));
  EXPECT_EQ(rec.calls[1].rc, 0);
  EXPECT_EQ(rec.calls[2].value, 50u);
  EXPECT_EQ(polls.size(), 2u);
}

TEST_F(MonitorCase, ARestoreFailedWithAReasonGivesIt) {
  start({op("R1", " 6,10,5,12,0")});
  token("R1");
  EXPECT_EQ(restore(), 12);
  ASSERT_EQ(rec.codes(), (std::vector<int>{48, 4}));
  EXPECT_EQ(rec.calls[1].rc, 12);
  EXPECT_EQ(rec.calls[1].value, 777u);  // the object size
  EXPECT_EQ(rcb.opBytes2[1], 12);
}

TEST_F(MonitorCase, ACompletedRestoreReportsTheTotalThenTheEnd) {
  // The deltas are 100 and 300 - 100 = 200. Code 3 then brings the total of 300 with rc 121, and
  // code 9 the object size.
  start({op("R1", " 1,100,40,0,0 2,300,100,0,0", 9)});
  token("R1");
  EXPECT_EQ(restore(), 0);
  ASSERT_EQ(rec.codes(), (std::vector<int>{48, 48, 3, 9}));
  EXPECT_EQ(rec.calls[0].value, 100u);
  EXPECT_EQ(rec.calls[0].flag, 0);
  EXPECT_EQ(rec.calls[1].value, 200u);
  EXPECT_EQ(rec.calls[2].rc, 121);
  EXPECT_EQ(rec.calls[2].value, 300u);
  EXPECT_EQ(rec.calls[3].value, 777u);
  EXPECT_EQ(rcb.opNumber, 9);
  EXPECT_EQ(rcb.percent, 100);
  // The answer's end time goes beside the start date, which stays as set.
  const nfDate unset{};
  EXPECT_EQ(memcmp(&rcb.opStartDate, &unset, sizeof unset), 0);
  EXPECT_NE(memcmp(&rcb.opEndDate, &unset, sizeof unset), 0);
}

// ---- The process list ------------------------------------------------------------------

TEST_F(MonitorCase, TwoOperationsAreListedFieldByField) {
  start({op("T1", " 1,100,10,0,0", 7),
         "8 T2 1 3 /vol/c /NAS /IMAGE /vol/d /H /L 9000 ALPHA ADMIN2 4,600,60,0,0"});
  // The deleter frees the list also when an ASSERT leaves the case early.
  std::unique_ptr<ProcessList_t, void (*)(ProcessList_t*)> owned(new_ProcessList(),
                                                                 delete_ProcessList);
  ProcessList_t* list = owned.get();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(pmGetProcessList(sess.get(), list), 0);
  ASSERT_EQ(list->pmGetNumEntries(list), 2);
  struct Expected {
    uint32_t pid;
    const char* token;
    uint8_t opType;
    const char* names[6];
    uint64_t moved;
    uint64_t total;
    uint8_t status;
    uint8_t percent;
    const char* admin;
  } expected[] = {
      {7, "T1", 2, {"/vol/a", "/NAS", "/IMAGE", "/vol/b", "", ""}, 100, 5000, 1, 10, "ADMIN1"},
      {8, "T2", 3, {"/vol/c", "/NAS", "/IMAGE", "/vol/d", "/H", "/L"}, 600, 9000, 4, 60, "ADMIN2"},
  };
  for (unsigned i = 0; i < 2; ++i) {
    const ProcessEntry_t* e = list->pmGetItemAt(list, i);
    const Expected& x = expected[i];
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->listNode, nullptr);
    EXPECT_EQ(e->processID, x.pid);
    EXPECT_EQ(e->procToken[0], strlen(x.token));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e->procToken + 1), e->procToken[0]), x.token);
    EXPECT_EQ(e->remoteMoverType, 1);
    EXPECT_EQ(e->operationType, x.opType);
    EXPECT_STREQ(e->sourceFsName, x.names[0]);
    EXPECT_STREQ(e->sourceHL, x.names[1]);
    EXPECT_STREQ(e->sourceLL, x.names[2]);
    EXPECT_STREQ(e->destFsName, x.names[3]);
    EXPECT_STREQ(e->destHL, x.names[4]);
    EXPECT_STREQ(e->destLL, x.names[5]);
    EXPECT_EQ(e->bytesMoved, x.moved);
    EXPECT_EQ(e->totalBytesInOp, x.total);
    EXPECT_EQ(e->status, x.status);
    EXPECT_EQ(e->percentComplete, x.percent);
    EXPECT_STREQ(e->nodeName, "ALPHA");
    EXPECT_STREQ(e->initiatingAdmin, x.admin);
  }
  EXPECT_EQ(list->pmGetItemAt(list, 2), nullptr);
}

TEST_F(MonitorCase, ScriptedOperationsAreListedBeforeTheSimulatedOnes) {
  start({op("T1", " 1,100,10,0,0", 7)});
  // A simulated operation the server starts itself (RemoteOpEndDef).
  ASSERT_EQ(cuSendRemoteOpEndDef(sess.get(), "ALPHA"), 0);
  // The server picks this number itself, so the case reads it from the answer and looks for it in
  // the list afterwards.
  uint32_t process = 0;
  nfDate startTime{};
  uint8_t started[kRemoteOpTokenSize] = {}, mover = 0, operation = 0, status = 0, reason = 0,
          ignore = 0;
  uint64_t total = 0;
  ASSERT_EQ(cuGetRemoteOpEndDefResp(sess.get(), &process, &startTime, started, &mover, &operation,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &total,
                                    nullptr, nullptr, &status, &reason, &ignore),
            0);
  std::unique_ptr<ProcessList_t, void (*)(ProcessList_t*)> owned(new_ProcessList(),
                                                                 delete_ProcessList);
  ProcessList_t* list = owned.get();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(pmGetProcessList(sess.get(), list), 0);
  ASSERT_EQ(list->pmGetNumEntries(list), 2);
  EXPECT_EQ(list->pmGetItemAt(list, 0)->processID, 7u);
  EXPECT_EQ(list->pmGetItemAt(list, 1)->processID, process);
}

// A pattern the client sends with its wildcard bytes finds the scripted
// operations of the nodes it matches.
TEST_F(MonitorCase, AWildcardNodePatternListsTheScriptedOperations) {
  start({op("T1", " 1,100,10,0,0", 7)});
  cuBeginTxn(sess.get());
  ASSERT_EQ(cuSendRemoteOpQry(sess.get(), "AL*", 0), 0);
  std::vector<uint32_t> listed;
  // One response is read per operation until a code other than 0 ends the loop; the comparison
  // below then shows whether the loop stopped too early.
  for (;;) {
    uint32_t process = 0;
    int rc = cuGetRemoteOpQryResp(sess.get(), &process, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (rc != 0) break;
    listed.push_back(process);
  }
  EXPECT_EQ(listed, std::vector<uint32_t>{7});
}

TEST_F(MonitorCase, NoOperationGives2AndAnEmptyList) {
  start({});
  ProcessList_t* list = new_ProcessList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(pmGetProcessList(sess.get(), list), 2);
  EXPECT_EQ(list->pmGetNumEntries(list), 0);
  delete_ProcessList(list);
}

TEST(ServeRemoteOps, AFileThatCannotBeUsedIsRefusedWithItsLine) {
  core_test::TempDir dir{0700};
  const std::string file = dir.file("ops.txt");
  std::ofstream(file) << "# header\n7 T1 1 2 /a - - - - - 10 N A 2,1,100,0\n";
  std::string output;
  const int rc = serve_test::runVltserver({"serve", "--data-dir", dir.file("data"), "--remote-ops", file}, "", &output);
  EXPECT_NE(rc, 0);
  EXPECT_NE(output.find("line 2: a step is status,bytes,percent,reason,delay"), std::string::npos)
      << output;
}

}  // namespace
