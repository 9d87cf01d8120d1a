// RESTORE and WITHDRAW KELBASEUDB against a raw peer and a recording restore
// engine: the delete right checked before any query, the object state each
// PICK and INACTIVE combination asks for, the stop without a plug-in
// session, and with a test session the configuration files and the
// database request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/return_code.h"
#include "common/core/temp_dir_test_support.h"
#include "common/files/server_table_test_support.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/options/client_options.h"
#include "common/restore/restore_spec.h"
#include "libraries/console/console_screen.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/kelbase_pick.h"
#include "programs/vltc/cli/paged_output.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/group_answer_test_support.h"
#include "programs/vltc/drivers/kelbase_drivers.h"
#include "programs/vltc/drivers/least_drivers.h"
#include "programs/vltc/drivers/restore_helpers.h"

namespace {

using group_answer_test::day;
using group_answer_test::endOfList;
using group_answer_test::form;
using group_answer_test::Row;
using verb_test::Bytes;

// Compared with byte 2 of every verb the peer reads; sentQueries() keeps only the verbs that carry
// it.
constexpr uint8_t kVerbBackQry = 71;

// Replaces cli::checkSession during a test and returns 0 at once, so the command goes on with the
// session the fixture serves.
int signOn(Sess_o*, int) { return 0; }

// A copy of the parts of a request the tests look at. It has to be a copy, because the engine
// deletes the request as soon as it has taken it.
struct Taken {
  func_t func;
  bool hasSource, hasDest;
  std::string destLl;
  uint64_t size;
};
// Global because the driver makes the engine itself through a factory and the tests get no pointer
// to it. SetUp() empties it, so entries of an earlier test don't count.
std::vector<Taken> taken;
// Counts constructed engines; 0 shows that the driver stopped before it made one.
int engines = 0;

class RecordingEngine : public drivers::RestoreEngine {
 public:
  RecordingEngine() { ++engines; }
  // Keeps only the stop flag, which waitTillComplete() needs later; the other arguments play no
  // part in recording.
  int init(Sess_o*, Sess_o*, Thread_o*, int, std::atomic<int>* stop, cliFuncState_t, rpType_t,
           corrSTable_t*) override {
    stopFlag = stop;
    return 0;
  }
  void setOutputObject(DccStatusOutput*, int, int, int) override {}
  int addRequest(RestoreSpec_t* spec, int) override {
    // A null request is accepted with 0 and leaves no entry, so the tests count real requests
    // only.
    if (spec == nullptr) return 0;
    // Each pointer in the request may be null, so a missing destination or name is recorded as ""
    // and missing attributes as size 0.
    taken.push_back({spec->func, spec->fileSpec != nullptr, spec->destFileSpec != nullptr,
                     spec->destFileSpec != nullptr && spec->destFileSpec->ll != nullptr
                         ? spec->destFileSpec->ll
                         : "",
                     spec->objAttrib != nullptr ? spec->objAttrib->size : 0});
    // The engine owns a request once it is handed over, so it is deleted here, after the copy
    // above.
    delete_RestoreSpec(spec);
    return 0;
  }
  int boolRequest(rCtype_t) override { return 1; }
  int waitTillComplete() override {
    // Raises the caller's flag to show that the work has ended, though nothing ran in the
    // background.
    if (stopFlag != nullptr) stopFlag->store(1);
    return 0;
  }
  int checkDestinationFS(fileSpec_t*, int) override { return 0; }
  // Points into the engine itself, so the result is valid only as long as the engine lives.
  DccRestoreGlobalData* getRestGlobalDataObject() override { return &global; }
  int getRebootMsg() override { return 0; }
  char* getDcSubPath() override { return subPath; }
  Comm_p* getJournalP() override { return nullptr; }
  uint32_t failedObjects() override { return 0; }
  void addFailedObjects(uint32_t) override {}
  DccRestoreGlobalData global;

 private:
  std::atomic<int>* stopFlag = nullptr;
  char subPath[1028] = {};
};
drivers::RestoreEngine* newRecording() { return new RecordingEngine(); }

// Takes the place of the pick window and reports 0 chosen entries without touching the list.
int pickNothing(LinkedList_t*, int) { return 0; }

class KelbaseRestore : public group_answer_test::ServedCommandCase {
 protected:
  // The hooks set here are global to the process, so whatever is added here must be put back in
  // TearDown().
  void SetUp() override {
    ServedCommandCase::SetUp();
    // A fatal failure in the base class only ends that function; without this check the code below
    // would go on to use a session that may not exist.
    if (HasFatalFailure()) return;
    vltcCB.backupDestination = 3;
    cli::checkSession = signOn;
    drivers::newRestoreEngine = newRecording;
    // A known proxy node name, so that a test can tell whether the command left the session's
    // string 75 as it was.
    served.sess->sessSetString(75, "PROXYNODE");
    taken.clear();
    engines = 0;
  }
  void TearDown() override {
    // The tests point this at a local variable that is gone by now; the reset keeps the next test
    // from reading it.
    drivers::kelbasePluginSession = nullptr;
    drivers::newRestoreEngine = drivers::newControllerEngine;
    cli::checkSession = CheckSession;
    cli::kelbasePickSeam = nullptr;
    ServedCommandCase::TearDown();
  }
  static Bytes fileSpaces() {
    return server_table_test::fsAnswer(server_table_test::FsRow("/DB1", 7)) +
           server_table_test::kEndTxnCommit();
  }
  static Row row(const std::string& hl, const std::string& ll, uint64_t id, uint8_t type,
                 uint64_t size, uint8_t location = 2) {
    Row r;
    r.hl = hl;
    r.ll = ll;
    r.id = id;
    r.objType = type;
    r.lb = form(day(12), size, location);
    return r;
  }
  // A backup with one host, one partition and two objects, one of them of
  // size 0; the file spaces come first for the driver's and the list's
  // table.
  static Bytes oneBackup() {
    // The peer's answers in the order the driver asks: database, hosts, partitions, then objects,
    // each list with its own end. The names chain, as the path of one level repeats the end of the
    // level above. A change in the order of the driver's queries needs the same change here.
    return fileSpaces() + fileSpaces() +
           group_answer_test::answer(row("/INST/DB", "/KVD", 13, 20, 100)) + endOfList() +
           group_answer_test::answer(row("/KVD", "/HOSTNAME_0", 21, 1, 50)) + endOfList() +
           group_answer_test::answer(row("/KVD/HOSTNAME_0", "/PARTITIONNAME_0", 31, 1, 40)) +
           endOfList() + group_answer_test::answer(row("/PARTITIONNAME_0", "/db.cfg", 41, 1, 300)) +
           group_answer_test::answer(row("/PARTITIONNAME_0", "/empty.cfg", 42, 1, 0)) + endOfList();
  }
  // Reads what the client sent until a read comes back empty. The length check makes the fixed
  // offsets used on a verb, 2 here and 33 in a test, valid to read.
  std::vector<Bytes> sentQueries() {
    std::vector<Bytes> out;
    for (;;) {
      Bytes v = served.peer.readVerb(1000);
      if (v.empty()) return out;
      if (v.size() > 43 && static_cast<uint8_t>(v[2]) == kVerbBackQry) out.push_back(v);
    }
  }
  // Runs the command for database DB1 with both output streams captured, so a test can look for a
  // message in either one.
  int restore(int withdraw, std::string* out, std::string* err) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int rc = WqcRestoreKelbase(served.sess.get(), "DB1", "", "", withdraw);
    *out = testing::internal::GetCapturedStdout();
    *err = testing::internal::GetCapturedStderr();
    return rc;
  }

};

TEST_F(KelbaseRestore, ANodeWithoutTheDeleteRightIsRefusedBeforeAnyQuery) {
  served.sess->sessSetUint8(14, 2);
  std::string out, err;
  EXPECT_EQ(restore(0, &out, &err), 1);
  EXPECT_NE((out + err).find("may not delete backup objects"), std::string::npos) << out << err;
  EXPECT_TRUE(sentQueries().empty());
  EXPECT_STREQ(served.sess->sessGetString(75), "PROXYNODE");
}

// Without pick, inactive alone moves the state from 1 to 2; with pick, inactive asks for 255
// instead. Pick without inactive stays at 1. All four cases share one session, so each must read
// its own query before the next case starts.
TEST_F(KelbaseRestore, PickAndInactiveChooseTheObjectState) {
  struct Case {
    int pick, inactive;
    uint8_t state;
  } cases[] = {{0, 0, 1}, {0, 1, 2}, {1, 1, 255}, {1, 0, 1}};
  for (const Case& c : cases) {
    vltcCB.pick = c.pick;
    vltcCB.inactive = c.inactive;
    // No backup of the database: the listing ends with 1092.
    ASSERT_TRUE(served.peer.sendBytes(fileSpaces() + fileSpaces() + endOfList()));
    std::string out, err;
    EXPECT_EQ(restore(0, &out, &err), 2) << out << err;
    EXPECT_NE(err.find("VLM1092E"), std::string::npos) << err;
    std::vector<Bytes> q = sentQueries();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(static_cast<uint8_t>(q[0][33]), c.state) << c.pick << c.inactive;
  }
}

// The listing succeeds in full here, so the stop comes from the missing plug-in session alone. The
// proxy node name must be unchanged even on this early exit.
TEST_F(KelbaseRestore, WithoutAPluginSessionTheRestoreStopsWith1184) {
  ASSERT_TRUE(served.peer.sendBytes(oneBackup()));
  std::string out, err;
  EXPECT_EQ(restore(0, &out, &err), 4321) << out << err;
  EXPECT_NE(err.find("VLM1184E"), std::string::npos) << err;
  EXPECT_EQ(engines, 0);
  EXPECT_STREQ(served.sess->sessGetString(75), "PROXYNODE");
}

TEST_F(KelbaseRestore, APickOfNothingIsCancelled) {
  vltcCB.pick = 1;
  cli::kelbasePickSeam = pickNothing;
  ASSERT_TRUE(served.peer.sendBytes(oneBackup()));
  std::string out, err;
  EXPECT_EQ(restore(0, &out, &err), 101) << out << err;
  EXPECT_EQ(engines, 0);
}

// The configuration bit is set and the backup holds a file of size 300, yet a single request
// arrives: withdraw leaves the configuration files out.
TEST_F(KelbaseRestore, WithdrawRestoresTheDatabaseOnly) {
  kelbasePluginSession_t plugin{nullptr, nullptr, "notice text", 1};
  drivers::kelbasePluginSession = &plugin;
  ASSERT_TRUE(served.peer.sendBytes(oneBackup()));
  std::string out, err;
  EXPECT_EQ(restore(1, &out, &err), 0) << out << err;
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].func, kFuncDbProduct);
  EXPECT_FALSE(taken[0].hasSource);
  EXPECT_NE(plugin.queryList, nullptr);
  EXPECT_EQ(messages_test::countCaptured("notice text"), 1);
  // The driver gave the list to the session, and the test owns the session, so the test has to
  // free it.
  delete_LinkedList(plugin.queryList);
}

// Of the two files, db.cfg with size 300 is requested and empty.cfg with size 0 is skipped. With
// the database request that makes two entries, the database last.
TEST_F(KelbaseRestore, TheConfigurationFilesWithASizeComeFirst) {
  kelbasePluginSession_t plugin{nullptr, nullptr, "", 1};
  drivers::kelbasePluginSession = &plugin;
  // The configuration file's source is resolved against the file spaces.
  ASSERT_TRUE(served.peer.sendBytes(oneBackup() + fileSpaces() + fileSpaces()));
  std::string out, err;
  EXPECT_EQ(restore(0, &out, &err), 0) << out << err;
  ASSERT_EQ(taken.size(), 2u) << out << err;
  EXPECT_EQ(taken[0].func, kFuncRestore);
  EXPECT_TRUE(taken[0].hasDest);
  EXPECT_EQ(taken[0].destLl, "/db.cfg");
  EXPECT_EQ(taken[0].size, 300u);
  EXPECT_EQ(taken[1].func, kFuncDbProduct);
  delete_LinkedList(plugin.queryList);
}

}  // namespace
