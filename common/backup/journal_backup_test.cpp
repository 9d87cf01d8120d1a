// The journal-based incremental against vltjnld over a fixture tree, with a
// recording producer: what each journal entry turns into, what the daemon
// is told, which statuses are posted and how the run ends.
#include "common/backup/journal_backup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/backup/backup_drivers.h"
#include "common/backup/backup_request.h"
#include "common/backup/backup_spec.h"
#include "common/backup/incr_backup.h"
#include "common/backup/incr_backup_recorder_test_support.h"
#include "common/backup/journal_client.h"
#include "common/comm/comm_test_support.h"
#include "common/comm/session.h"
#include "common/core/operand_parse.h"
#include "common/core/temp_dir_test_support.h"
#include "common/files/file_spec.h"
#include "common/messages/trace_classes.h"
#include "common/operations/status_records.h"
#include "common/operations/txn_block.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl.h"
#include "common/options/pattern_match.h"
#include "common/options/policy_object.h"
#include "standins/journal/vltjnld_test_support.h"

namespace {

namespace fs = std::filesystem;

// Gathers what the replaced calls see during a run. Tests that run more than once assign a fresh
// Record or clear the list they compare, so entries of an earlier run cannot satisfy a later
// check.
struct Record {
  std::vector<std::string> calls;     // action:full name
  std::vector<std::string> statuses;  // 83/sub/count, or the code
  std::vector<std::string> requeued;  // name, subdirectories, rename flag, object type
  // Starts at a value that no test expects, so an outcome that was never handed over differs from
  // 0 and from the codes compared below.
  int outcome = -12345;
};
// The replaced calls are lambdas without captures, turned into plain function pointers, so they
// reach the fixture's Record through this pointer. Assigning a new Record to r keeps its address,
// and the pointer stays valid.
Record* rec = nullptr;

// A null spec means the request's own file specification. A null name becomes an empty string,
// because a std::string must not be built from a null pointer.
std::string fullOf(backupSpec* bs, fileSpec_t* spec) {
  fileSpec_t* s = spec != nullptr ? spec : bs->fileSpecP;
  const char* full = fmGetFullName(s);
  return full != nullptr ? full : "";
}

// Each test first starts the daemon with a journal, which also signs on and makes the backup
// object, and then calls run() and compares what rec gathered. The replaced calls stand in for the
// server and the controller, while the conversation with the daemon goes over real pipes.
class Journaled : public comm_test::CatalogueCase {
 protected:
  void SetUp() override {
    comm_test::CatalogueCase::SetUp();
    // A fatal assertion leaves only the function it stands in, so a failure in the base SetUp has
    // to be looked for here.
    if (HasFatalFailure()) return;
    rec = &r;
    top = dir.path() + "/top";
    fs::create_directories(top + "/d");
    fs::create_directories(top + "/new");
    for (const char* f : {"/a", "/b", "/d/c"}) std::ofstream(top + f) << "data";
    // The global is borrowed for the fixture's own options. TearDown puts the saved pointer back,
    // since options ends with the fixture.
    savedOptions = optionsP;
    optionsP = &options;
    sess = std::make_unique<Sess_o>(&options);
    // The recording producer counts the batches; the calls are named here
    // by their full names.
    incr_test::recorder = &counts;
    // Starts from the full recording table and replaces one call, so inits, ends and aborts are
    // still counted in counts.
    backup::IncrScanCalls c = incr_test::recordingCalls();
    c.backObj = [](txnProducerObject_t*, int action, backupSpec* bs, Attrib*, fileSpec_t* spec) {
      rec->calls.push_back(std::to_string(action) + ":" + fullOf(bs, spec));
      return 0;
    };
    // The address handed over is that of a member, which lives until TearDown has reset the calls;
    // the local c ends with SetUp.
    scan = c;
    backup::setIncrScanCalls(&scan);
    backup::JournalBackupCalls j{};
    j.requeue = [](backupSpec* request) {
      // The text is built before the file specification is deleted, because fullOf reads the name
      // from it.
      rec->requeued.push_back(fullOf(request, nullptr) + " sub " +
                              std::to_string(request->isSubdirsIncluded) + " ren " +
                              std::to_string(request->bJnlRenDir) + " type " +
                              std::to_string(request->objectType));
      fmDeleteFileSpec(request->fileSpecP);
      return 0;
    };
    j.requeueCount = [](backupSpec*, const char*) { return 0; };
    j.setOutcome = [](txnProducerObject_t*, int rc) { rec->outcome = rc; };
    journalCalls = j;
    backup::setJournalBackupCalls(&journalCalls);
  }
  void TearDown() override {
    backup::setJournalBackupCalls(nullptr);
    backup::setIncrScanCalls(nullptr);
    if (obj != nullptr) {
      // The connection is reached through the backup object, so it is closed before the object is
      // deleted.
      jnlClose(obj->jnlOutCommP);
      baDeleteBackupObj(obj);
    }
    sess.reset();
    optionsP = savedOptions;
    // The switch is a global that the threadless round turns on; left on, it would carry over into
    // the next test.
    TEST_JNLDISABLEQUERYTHREAD.on = 0;
    comm_test::CatalogueCase::TearDown();
  }
  // Starts the daemon with the journal and signs on for the backup object.
  void startDaemon(const std::string& journal, const std::vector<std::string>& switches = {}) {
    // The journal is set before the start, and the sign-on below needs a running daemon.
    daemon.setJournal(journal);
    ASSERT_TRUE(daemon.start(switches));
    Comm_p* session = jnlSignon(nullptr);
    ASSERT_NE(session, nullptr);
    obj = baNewBackupObj(sess.get(), [](int code, TxnBlock* item, void*) {
      if (code == 83) {
        // Code 83 comes with a statusRec_t behind the TxnBlock pointer. A kind of 16 with a count
        // of 2 is noted as "83/16/2"; other codes are noted by number or passed over.
        auto* s = reinterpret_cast<statusRec_t*>(item);
        rec->statuses.push_back("83/" + std::to_string(s->kind) + "/" + std::to_string(s->count));
      } else if (code == 66) {
        rec->statuses.push_back(std::to_string(code));
      }
      return 140;
    }, nullptr, session, nullptr);
    ASSERT_NE(obj, nullptr);
  }
  // Builds one journal line for the daemon: action "Add", type "file" and name "/t/a" give "entry
  // / Add file 1000 /t/a" and a line end.
  std::string entry(const char* action, const char* type, const std::string& name) {
    return std::string("entry / ") + action + " " + type + " 1000 " + name + "\n";
  }
  // Runs the driver on everything below top or, with wholeRoot, on the file space "/", and returns
  // the driver's code.
  int run(uint32_t filesOnly = 0, uint32_t dirsOnly = 0, bool wholeRoot = false) {
    fileSpec_t* start = wholeRoot ? fmNewFileSpec("/", "", "")
                                  : parseFullQName((top + "/*").c_str(), nullptr);
    EXPECT_NE(start, nullptr);
    backupSpec bs = baInitDefaultSpec(start, 0);
    bs.backType = 0;
    bs.bUseJournal = 1;
    bs.isSubdirsIncluded = 1;
    bs.filesOnly = filesOnly;
    bs.dirsOnly = dirsOnly;
    int rc = BaJournaled(obj, &bs);
    // The driver has to leave the request's specification in place, as run() owns it and frees it
    // right after.
    EXPECT_EQ(bs.fileSpecP, start);
    fmDeleteFileSpec(start);
    return rc;
  }

  core_test::TempDir dir;
  jnld_test::JournalDaemon daemon{dir.path()};
  std::string top;
  Record r;
  incr_test::Recorder counts;
  clientOptions options{};
  clientOptions* savedOptions = nullptr;
  std::unique_ptr<Sess_o> sess;
  backupPrivObject_t* obj = nullptr;
  backup::IncrScanCalls scan{};
  backup::JournalBackupCalls journalCalls{};
};

// Even an empty journal posts an opening status 14 and a result count of 0 (kind 16), and opens
// and ends exactly one batch.
TEST_F(Journaled, NoChangesPostsResultsOfZeroAndEndsTheBatch) {
  startDaemon("");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(r.statuses, (std::vector<std::string>{"83/14/0", "83/16/0"}));
  EXPECT_EQ(counts.inits, 1);
  EXPECT_EQ(counts.ends, 1);
  EXPECT_TRUE(r.calls.empty());
}

// The expected statuses follow the journal: 14 opens the run, "progress" gives the first 15,
// "results 2" gives 16 with count 2, and "heartbeat" gives the last 15. The two entries post
// nothing themselves, and the end of the answers adds no second 16.
TEST_F(Journaled, ResultsThenEntriesPostResultsOnce) {
  startDaemon("progress\nresults 2\n" + entry("FileChange", "file", top + "/a") +
                entry("Add", "dir", top + "/d") + "heartbeat\n");
  // With the switch off, a response thread queues the answers; with it on, the driver reads them
  // directly. Both ways must give the same statuses and calls.
  for (bool threadless : {false, true}) {
    r = Record{};
    counts = incr_test::Recorder{};
    TEST_JNLDISABLEQUERYTHREAD.on = threadless ? 1 : 0;
    EXPECT_EQ(run(), 0) << threadless;
    EXPECT_EQ(r.statuses, (std::vector<std::string>{"83/14/0", "83/15/0", "83/16/2", "83/15/0"}))
        << threadless;
    EXPECT_EQ(r.calls, (std::vector<std::string>{"1:" + top + "/a", "2:" + top + "/d"}))
        << threadless;
    EXPECT_EQ(counts.ends, 1);
  }
}

// The entry reports a change, but the file was never created, so the driver sends action 5 instead
// of the 1 used for files that exist.
TEST_F(Journaled, AFileGoneBeforeTheRunIsExpiredAndItsEntryDeleted) {
  startDaemon(entry("FileChange", "file", top + "/gone"));
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"5:" + top + "/gone"}));
  // The daemon writes its log in its own time, so the check waits for the text and does not read
  // the log once.
  EXPECT_TRUE(daemon.waitForLog("Notify DelEntry " + top + "/gone"));
}

TEST_F(Journaled, ARenamedDirectoryIsQueuedAsATreeOfItsOwn) {
  startDaemon(entry("RenameDirNew", "dir", top + "/new"));
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(r.calls.empty());
  // The name ends in the wildcard of the directory's entries, and the request carries both the
  // subdirectory and the rename flag.
  EXPECT_EQ(r.requeued, (std::vector<std::string>{top + "/new/* sub 1 ren 1 type 2"}));
}

// /proc is a file space of its own: the query of "/" matches the entry, but
// it is not on a virtual mount point of "/".
TEST_F(Journaled, AnEntryOfAnotherFileSpaceIsDropped) {
  startDaemon(entry("Add", "file", "/proc/vlt_journal_entry"));
  EXPECT_EQ(run(0, 0, true), 0);
  EXPECT_TRUE(r.calls.empty());
  EXPECT_TRUE(daemon.waitForLog("Notify DelEntry /proc/vlt_journal_entry"));
}

// An EXCLUDE.DIR of one directory: entries at any depth below it are
// dropped and deleted from the journal; others are backed up.
TEST_F(Journaled, AnEntryBelowAnExcludedDirectoryIsDroppedAtAnyDepth) {
  // The file lies two levels below the excluded directory, so a check of the immediate parent
  // alone would not drop it.
  fs::create_directories(top + "/ex/deep/er");
  std::ofstream(top + "/ex/deep/er/f") << "data";
  alignas(8) unsigned char program[kIEProgramSize];
  int length = 0;
  specialchars set{};
  ASSERT_EQ(mxCompile((top + "/ex").c_str(), program, sizeof program, &length, &set, 0), 0);
  // The compiled pattern is stored together with the rule, so the allocation adds its length to
  // the struct. calloc leaves the remaining fields zero.
  auto* rule = static_cast<mxDirExcl*>(calloc(1, sizeof(mxDirExcl) + length));
  memcpy(rule->program(), program, length);
  inclExclObj lists;
  lists.dirExList = rule;
  policyObject_t* policy = new_PolicyObject(nullptr);
  policy->ieObject = &lists;
  policy->psqSetDirExcl(policy, kPsqDirExclList, &lists.dirExList);
  policyObject_t* own = sess->policyObject;
  // The policy is put in place before startDaemon, so the backup object is made from a session
  // that already has the exclusion.
  sess->policyObject = policy;
  startDaemon(entry("Add", "file", top + "/ex/deep/er/f") + entry("Add", "dir", top + "/ex/deep") +
              entry("Add", "file", top + "/a"));
  EXPECT_EQ(run(), 0);
  // The session gets its own policy back before the test's one is deleted, and the list head is
  // cleared before the rule is freed, so nothing later reaches freed memory through them.
  sess->policyObject = own;
  lists.dirExList = nullptr;
  free(rule);
  delete_PolicyObject(policy);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"1:" + top + "/a"}));
  EXPECT_TRUE(daemon.waitForLog("Notify DelEntry " + top + "/ex/deep/er/f"));
  // The space after the name matters: without it this text would be the beginning of the log line
  // for the file further below.
  EXPECT_TRUE(daemon.waitForLog("Notify DelEntry " + top + "/ex/deep "));
}

// Both runs query the same journal, so the same two entries come back and only the request's flags
// decide which one is backed up.
TEST_F(Journaled, FilesOnlyAndDirsOnlyHold) {
  const std::string journal = entry("Add", "file", top + "/b") + entry("Add", "dir", top + "/d");
  startDaemon(journal);
  EXPECT_EQ(run(1, 0), 0);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"1:" + top + "/b"}));
  r.calls.clear();
  EXPECT_EQ(run(0, 1), 0);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"2:" + top + "/d"}));
}

TEST_F(Journaled, AFailedQueryAnUnknownAnswerAndAReadErrorEndTheRun) {
  struct Case {
    const char* what;
    std::string journal;
    std::vector<std::string> switches;
    int outcome;
    int aborts;
    // A failed query posts 18 and a read error 17, while an answer the driver does not know posts
    // nothing after the opening 14.
    const char* lastStatus;
  } cases[] = {
      {"query failure", "fail\n", {}, 223, 0, "83/18/0"},
      {"unknown answer", entry("FullIncr", "file", top + "/a"), {}, 114, 0, "83/14/0"},
      {"read error", "", {"--malformed", "query-name-off"}, -191, 1, "83/17/0"},
  };
  // Each case has a daemon of its own, because the switches are given at the start.
  for (const Case& c : cases) {
    core_test::TempDir own;
    jnld_test::JournalDaemon d(own.path());
    d.setJournal(c.journal);
    ASSERT_TRUE(d.start(c.switches)) << c.what;
    r = Record{};
    counts = incr_test::Recorder{};
    Comm_p* session = jnlSignon(nullptr);
    ASSERT_NE(session, nullptr) << c.what;
    // run() works on obj, so the case's object takes its place for one round and is closed here.
    // The saved pointer goes back for TearDown.
    backupPrivObject_t* saved = obj;
    obj = baNewBackupObj(sess.get(), [](int code, TxnBlock* item, void*) {
      if (code == 83)
        rec->statuses.push_back("83/" + std::to_string(reinterpret_cast<statusRec_t*>(item)->kind) +
                                "/" + std::to_string(reinterpret_cast<statusRec_t*>(item)->count));
      return 140;
    }, nullptr, session, nullptr);
    // The driver returns 0 even for a run that failed; the failure reaches the producer through
    // setOutcome.
    EXPECT_EQ(run(), 0) << c.what;
    EXPECT_EQ(r.outcome, c.outcome) << c.what;
    // Only the read error aborts the batch. In the other two cases it is neither aborted nor ended
    // by the driver.
    EXPECT_EQ(counts.aborts, c.aborts) << c.what;
    EXPECT_EQ(counts.ends, 0) << c.what;
    ASSERT_FALSE(r.statuses.empty());
    EXPECT_EQ(r.statuses.back(), c.lastStatus) << c.what;
    jnlClose(obj->jnlOutCommP);
    baDeleteBackupObj(obj);
    obj = saved;
  }
}

}  // namespace
