// The client's no-query restore through the restore controller against a
// vltserver child (port 0, a fresh data directory): a fixture tree is
// stored through the insert and data verbs with its real attribute records
// and object data streams, then "<tree>/*" with SUBDIR yes is restored into
// an empty directory by nqrNoQryRestore on the controller's consumer, and
// the two trees compare equal, byte and attribute. Again with the server
// dropping the session mid-stream once (the restore reopens and restarts),
// with a server that cuts every session (the restore gives up), and with a
// cut no reopen may mend, completed by a restart from the server's record.
// Then a stream shared by two sessions, a hard-linked pair, EXCLUDE.RESTORE
// statements, and a restart the server holds no record of.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/comm/session_check.h"
#include "common/files/corr_table.h"
#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/operations/status_block.h"
#include "common/operations/status_messages.h"
#include "common/operations/status_output.h"
#include "common/operations/task_status.h"
#include "common/operations/restore_test_support.h"
#include "common/options/incl_excl.h"
#include "common/options/option_table.h"
#include "common/restore/no_query_restore.h"
#include "common/restore/restart_list.h"
#include "common/restore/restore_constants.h"
#include "common/verbs/fs_verbs.h"
#include "common/verbs/restore_verbs.h"
#include "common/verbs/txn_verbs.h"
#include "standins/server/serve_test_support.h"
#include "standins/server/server_constants.h"
#include "tests/e2e/nqr_client_dest.h"
#include "tests/e2e/nqr_test_support.h"
#include "tests/e2e/objectstore_test_support.h"

namespace {

using nqr_test::listing;
using objectstore_test::Bytes;

constexpr char kNode[] = "NQRNODE";
constexpr char kPassword[] = "SECRET9";
// Cutting the restore's session after this many verbs comes before any
// object of its no-query restore is restored.
constexpr int kVerbsBeforeAnObject = 2;

class NqrClientRestore : public nqr_test::ClientCase {
 protected:
  void SetUp() override {
    // A lost session is reopened within a minute, a try every second.
    options.commRestartDuration = 1;
    options.commRestartInterval = 1;
    setUpNode(kNode, kPassword);
    if (HasFatalFailure()) return;
    options.resourceUtilization = 1;
    tree = data.path() + "/tree";
    makeTree();
  }

  // The server again on the same catalogue, with switches.
  void serveAgain(const std::vector<std::string>& switches) {
    delete_SessionObject(firstSess);
    firstSess = nullptr;
    server.reset();
    serve(switches);
  }

  // The tree backed up, then restored into dst (made here) by a server that
  // cuts the restore's session once after dropAfter verbs, where no reopen
  // is allowed; rc is the restore's return code.
  void restoreCutWithoutAReopen(const char* dropAfter, const std::string& dst, int* rc) {
    serve({});
    backUp();
    if (HasFatalFailure()) return;
    options.txnByteLimit = 3000;
    options.commRestartDuration = 0;
    serveAgain({"--drop-after", dropAfter, "--once"});
    ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
    *rc = restoreThroughController(request(dst));
  }

  void writeFile(const std::string& rel, const std::string& bytes, mode_t mode, time_t mtime) {
    std::string path = tree + rel;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    chmod(path.c_str(), mode);
    timeval tv[2] = {{mtime, 0}, {mtime, 0}};
    utimes(path.c_str(), tv);
  }
  void makeTree() {
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    for (const char* d : {"/sub", "/sub/deep", "/hollow"}) ASSERT_EQ(mkdir((tree + d).c_str(), 0750), 0);
    writeFile("/a.txt", "alpha\n", 0644, 1700001000);
    writeFile("/empty", "", 0640, 1700002000);
    writeFile("/big.bin", nqr_test::textAndNoise(300000, 1, 2048, 11), 0600, 1700003000);
    writeFile("/sub/b.txt", "bravo bravo\n", 0644, 1700004000);
    writeFile("/sub/deep/c.dat", nqr_test::textAndNoise(70000, 2, 2048, 11), 0755, 1700005000);
    for (int i = 1; i <= 12; ++i)
      writeFile("/sub/f" + std::to_string(i), nqr_test::textAndNoise(700 * i, 10 + i, 2048, 11), 0644,
                1700006000 + i);
    for (const char* d : {"/sub/deep", "/sub", "/hollow"}) {
      timeval tv[2] = {{1700000500, 0}, {1700000500, 0}};
      utimes((tree + d).c_str(), tv);
    }
  }

  // The tree, a transaction every few objects.
  void backUp() { backUpTree(4); }

  RestoreSpec_t* request(const std::string& dst) { return treeRequest(dst); }

  // The request through the controller: its return code.
  int restoreThroughController(RestoreSpec_t* s, DccStatusOutput* out = nullptr,
                               std::chrono::seconds limit = std::chrono::seconds(30)) {
    // The done flag outlives a controller: a second restore in one case
    // must not find it already set by the first.
    done.store(0);
    if (initController(1) != 0) return -1;
    // Nobody runs the message loop here: a question waits, then its consumer
    // hands it to the output object itself.
    if (out != nullptr) controller->setOutputObject(out, 1, 0, 0);
    // REPLACE YES, as the front end sets it: a restart writes over what its
    // first stream wrote.
    controller->getRestGlobalDataObject()->replaceMode.store(2);
    controller->getRestGlobalDataObject()->replaceAnswer.store(1);
    if (controller->addRequest(s, 1) != 0) return -2;
    controller->boolRequest(kRcSetInputComplete);
    if (!restore_test::waitFor([&] { return done.load() == 1; }, limit)) {
      // The threads end with the controller, before an output object goes.
      delete controller;
      controller = nullptr;
      return -3;
    }
    int rc = controller->getRetCode();
    DccStatusBlock* block = controller->getTaskObject()->ccGetStatusBlock();
    restoredObjects = block != nullptr ? block->objectsCompleted : 0;
    delete controller;
    controller = nullptr;
    return rc;
  }

  // The node's restartable restores.
  int restartRecords(RestartEntry_t* first = nullptr) {
    if (cuBeginTxn(firstSess) != 0 || cuRestQry(firstSess, nullptr, nullptr) != 0) return -1;
    int n = 0;
    for (;;) {
      char node[kRestQryNodeMax + 1] = {}, owner[kRestQryOwnerMax + 1] = {};
      RestartOpts_t opts{};
      uint8_t* block = nullptr;
      uint16_t length = 0;
      int rc = cuGetRestQryResp(firstSess, node, owner, &opts, &block, &length);
      // An empty list ends with "no match".
      if (rc == 121 || (rc == 2 && n == 0)) return n;
      if (rc != 0) return -1000 - rc;
      if (n++ == 0 && first != nullptr) {
        first->sessionNum = opts.sessionNum;
        first->restoreDate = opts.restoreDate;
      }
    }
  }

  void expectSameTree(const std::string& dst) {
    std::map<std::string, std::string> want = listing(tree), got = listing(dst);
    EXPECT_EQ(got.size(), want.size());
    for (const auto& [path, line] : want) EXPECT_EQ(got[path], line) << path;
  }

  // The objects the last restore through the controller reported restored.
  uint32_t restoredObjects = 0;
};

TEST_F(NqrClientRestore, TheTreeComesBackEqualAndNoRestartRecordStays) {
  serve({});
  backUp();
  if (HasFatalFailure()) return;
  std::string dst = data.path() + "/restored";
  ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
  ASSERT_EQ(restoreThroughController(request(dst)), 0);
  expectSameTree(dst);
  EXPECT_EQ(restartRecords(), 0) << "the end signal dropped the restart record";
}

TEST_F(NqrClientRestore, ADroppedSessionIsReopenedAndTheRestoreRestarts) {
  serve({});
  backUp();
  if (HasFatalFailure()) return;
  // The server again on the same catalogue, now cutting the restore's
  // session once, after a few of its verbs.
  options.txnByteLimit = 3000;
  serveAgain({"--drop-after", "10", "--once"});
  std::string dst = data.path() + "/restored";
  ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
  int rc = restoreThroughController(request(dst));
  std::string log = serve_test::readFile(dataDir + "/vltserver.log");
  ASSERT_EQ(rc, 0) << log;
  expectSameTree(dst);
  EXPECT_NE(log.find("dropping the connection"), std::string::npos) << log;
  EXPECT_EQ(restartRecords(), 0);
}

// A server that cuts every session before its first object is restored:
// the restore gives up after four reopens in a row with the session's code,
// where it would otherwise retry for as long as reopening succeeds.
TEST_F(NqrClientRestore, FourLostSessionsInARowWithoutAnObjectEndTheRestore) {
  serve({});
  backUp();
  if (HasFatalFailure()) return;
  serveAgain({"--drop-after", "6"});
  std::string dst = data.path() + "/restored";
  ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
  RestoreSpec_t* s = request(dst);
  ASSERT_EQ(initController(1), 0);
  // REPLACE NO asks for a confirm of every object: the server cuts the
  // session at the first one, before any data.
  controller->getRestGlobalDataObject()->replaceMode.store(3);
  ASSERT_EQ(controller->addRequest(s, 1), 0);
  ASSERT_TRUE(finish());
  int rc = controller->getRetCode();
  std::string log = serve_test::readFile(dataDir + "/vltserver.log");
  EXPECT_LT(rc, 0) << log;
  size_t drops = 0;
  for (size_t at = log.find("dropping the connection"); at != std::string::npos;
       at = log.find("dropping the connection", at + 1))
    ++drops;
  EXPECT_EQ(drops, 5u) << log;
}

// A restore whose session is lost where no reopen is allowed ends with the
// session's code and leaves its restart record on the server. The restart
// made from that record, as the user's restart command makes it, writes the
// rest of the tree and ends the record.
TEST_F(NqrClientRestore, ARestoreCutWithoutAReopenIsCompletedByTheRestartFromItsRecord) {
  std::string dst = data.path() + "/restored";
  int rc = -1;
  restoreCutWithoutAReopen("6", dst, &rc);
  if (HasFatalFailure()) return;
  std::string log = serve_test::readFile(dataDir + "/vltserver.log");
  ASSERT_NE(log.find("dropping the connection"), std::string::npos) << log;
  EXPECT_NE(rc, 0) << "a restore cut short was reported as a success";
  const std::map<std::string, std::string> want = listing(tree), cut = listing(dst);
  ASSERT_FALSE(cut.empty()) << "the cut came before any object";
  // Directories get their attributes at the end; files are what must be missing.
  size_t filesMissing = 0;
  for (const auto& [path, line] : want)
    filesMissing += line[0] == 'f' && (cut.count(path) == 0 || cut.at(path) != line);
  ASSERT_GT(filesMissing, 0u) << "the cut came after the last file";

  // The session that was cut may be the controller's first one: sign on again.
  ASSERT_NO_FATAL_FAILURE(signOnAgain());
  ASSERT_EQ(restartRecords(), 1);
  RestartList_t* list = new_RestartList();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(rmGetRestartList(firstSess, nullptr, nullptr, list), 0);
  ASSERT_EQ(list->GetNumEntries(list), 1);
  // The restart as the user's restart command makes it, on a fresh done
  // flag (the first controller left it set).
  done.store(0);
  ASSERT_EQ(initController(1), 0);
  RestoreSpec_t* s = spec(kFuncRestore, 1);
  ASSERT_EQ(s->initDefaultSpec(s, firstSess, nullptr, nullptr, kFuncRestore, 1), 0);
  corrSTable_t* table = new_CorrSTable(kNode, nullptr, 0, 0, nullptr, 0);
  ASSERT_NE(table, nullptr);
  rc = rmInitRestartObjs(firstSess, controller->getRestGlobalDataObject(), s,
                         list->GetItemAt(list, 0), table, controller->getDcSubPath());
  delete_RestartList(list);
  delete_CorrSTable(table);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(s->restart, 1);
  ASSERT_EQ(controller->addRequest(s, 1), 0);
  ASSERT_TRUE(finish());
  rc = controller->getRetCode();
  delete controller;
  controller = nullptr;
  log = serve_test::readFile(dataDir + "/vltserver.log");
  EXPECT_EQ(rc, 0) << log;
  EXPECT_EQ(log.find("matches no restartable restore"), std::string::npos) << log;
  expectSameTree(dst);
  EXPECT_EQ(restartRecords(), 0) << "the completed restart left its record";
}

// A restore cut before it restored an object may have no restart record of
// its own on the server; after the reopen it is sent afresh, so an earlier
// cut restore of the same source, whose record is still there, cannot make
// it resume from that restore's point and leave files out.
TEST_F(NqrClientRestore, ARestoreCutBeforeItsFirstObjectStartsAfreshDespiteAnOlderRecord) {
  std::string cut = data.path() + "/cut";
  int rc = 0;
  restoreCutWithoutAReopen("12", cut, &rc);
  if (HasFatalFailure()) return;
  EXPECT_NE(rc, 0);
  // The record must point past the first object for the fault to show.
  ASSERT_LT(listing(cut).size(), listing(tree).size()) << "the cut came after the last object";
  ASSERT_NO_FATAL_FAILURE(signOnAgain());
  ASSERT_EQ(restartRecords(), 1) << "the cut restore left no record";

  // The same restore again, into another directory, with reopens allowed;
  // the server cuts it once, before any of its objects is restored.
  options.commRestartDuration = 1;
  serveAgain({"--drop-after", std::to_string(kVerbsBeforeAnObject), "--once"});
  std::string dst = data.path() + "/restored";
  ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
  rc = restoreThroughController(request(dst));
  std::string log = serve_test::readFile(dataDir + "/vltserver.log");
  ASSERT_NE(log.find("dropping the connection"), std::string::npos) << log;
  EXPECT_EQ(rc, 0) << log;
  expectSameTree(dst);
}

}  // namespace



namespace {

// A server that offers a second data path: its RestoreObjectInfo, offered
// again at the first stream's second volume (the monitor starts sessions
// for LAN paths from the second on), brings further consumers, which sign
// on with the stream's time stamp in their requests and take the volumes
// the first stream has not (it waits for one before its second volume).
// The server's log says what each stream sent: two sessions each a share,
// every object once; and every object is reported restored once.
TEST_F(NqrClientRestore, AStreamOfferingASecondPathIsSharedAndComesBackEqual) {
  options.resourceUtilization = 4;
  serve({"--volumes", "3", "--nqr-paths", "2", "--max-sessions", "4"});
  backUp();
  if (HasFatalFailure()) return;
  std::string dst = data.path() + "/restored";
  ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
  // Beyond the first stream's wait for the further one.
  int rc = restoreThroughController(request(dst), nullptr, std::chrono::seconds(60));
  std::string log = serve_test::readFile(dataDir + "/vltserver.log");
  ASSERT_EQ(rc, 0) << log;
  EXPECT_EQ(log.find("no further stream of the split came"), std::string::npos) << log;
  expectSameTree(dst);
  const size_t objects = listing(tree).size();
  EXPECT_EQ(restoredObjects, objects);

  // One line per stream: its session, what it sent, whether it gave the
  // split's stamp or carried it. Further consumers the client started that
  // came when every volume was taken send nothing and end well.
  struct Stream {
    unsigned session, sent;
    bool first;
  };
  std::vector<Stream> streams;
  for (size_t at = log.find("the no-query restore stream ends"); at != std::string::npos;
       at = log.find("the no-query restore stream ends", at + 1)) {
    // "<date> <time> UTC session N: the no-query restore stream ends ..."
    size_t line = log.rfind(" UTC session ", at);
    ASSERT_NE(line, std::string::npos);
    const std::string text = log.substr(line, log.find('\n', at) - line);
    unsigned session = 0, reason = 99, sent = 0;
    ASSERT_EQ(sscanf(text.c_str(),
                     " UTC session %u: the no-query restore stream ends (reason %u) after "
                     "sending %u objects",
                     &session, &reason, &sent),
              3)
        << text;
    EXPECT_EQ(reason, 0u) << text;
    const bool first = text.find("as the first stream of a split") != std::string::npos;
    EXPECT_TRUE(first || text.find("as a further stream of a split") != std::string::npos) << text;
    streams.push_back({session, sent, first});
  }
  unsigned total = 0, firsts = 0;
  std::set<unsigned> sharing;
  for (const Stream& st : streams) {
    total += st.sent;
    firsts += st.first;
    if (st.sent > 0) sharing.insert(st.session);
    if (st.first) {
      EXPECT_GT(st.sent, 0u) << "the first stream sent nothing\n" << log;
    }
  }
  EXPECT_EQ(firsts, 1u) << log;
  EXPECT_GE(sharing.size(), 2u) << "no second session took a share\n" << log;
  EXPECT_EQ(total, objects) << "an object went twice or not at all\n" << log;
  EXPECT_EQ(restartRecords(), 0);
}

}  // namespace


namespace {

// Two names of one file in the stream: the data comes once, under the first
// name; the second, on the same file space, is linked to it when its object
// ends, so both names share one inode after the restore.
TEST_F(NqrClientRestore, ASecondHardLinkNameIsLinkedToTheFirst) {
  ASSERT_EQ(link((tree + "/sub/b.txt").c_str(), (tree + "/sub/deep/b.again").c_str()), 0);
  serve({});
  backUp();
  if (HasFatalFailure()) return;
  std::string dst = data.path() + "/restored";
  ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
  int rc = restoreThroughController(request(dst));
  ASSERT_EQ(rc, 0) << serve_test::readFile(dataDir + "/vltserver.log");
  expectSameTree(dst);
  EXPECT_EQ(restoredObjects, listing(tree).size());
  struct stat first, second;
  ASSERT_EQ(lstat((dst + "/sub/b.txt").c_str(), &first), 0);
  ASSERT_EQ(lstat((dst + "/sub/deep/b.again").c_str(), &second), 0);
  EXPECT_EQ(first.st_ino, second.st_ino) << "the second name was written as a copy";
  EXPECT_EQ(first.st_dev, second.st_dev);
  EXPECT_EQ(first.st_nlink, 2u);
  EXPECT_EQ(serve_test::readFile(dst + "/sub/deep/b.again"), "bravo bravo\n");
}

// EXCLUDE.RESTORE statements drop the objects they name from the stream:
// one file by its name, three by a pattern; everything else comes back.
TEST_F(NqrClientRestore, ExcludeRestoreDropsTheObjectsItNames) {
  serve({});
  backUp();
  if (HasFatalFailure()) return;
  ASSERT_NE(options.inclExcl, nullptr);
  for (const std::string& pattern : {tree + "/sub/b.txt", tree + "/sub/f1?"})
    ASSERT_EQ(options.inclExcl->AddIncludeExcludeEntry(&options, 1, pattern.c_str(), kIEModeExclude,
                                                      kIEFuncRestore, kOptSrcEditor, 1, 4),
              0)
        << pattern;
  // A backup-only exclude does not touch a restore.
  ASSERT_EQ(options.inclExcl->AddIncludeExcludeEntry(&options, 1, (tree + "/a.txt").c_str(),
                                                    kIEModeExclude, kIEFuncBackup, kOptSrcEditor,
                                                    1, 4),
            0);
  std::string dst = data.path() + "/restored";
  ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
  int rc = restoreThroughController(request(dst));
  ASSERT_EQ(rc, 0) << serve_test::readFile(dataDir + "/vltserver.log");
  std::map<std::string, std::string> want = listing(tree), got = listing(dst);
  for (const char* gone : {"/sub/b.txt", "/sub/f10", "/sub/f11", "/sub/f12"}) {
    EXPECT_EQ(got.count(gone), 0u) << gone << " was restored";
    want.erase(gone);
  }
  EXPECT_EQ(got, want);
}

// The status-17 question ("restart not possible") and its answers, as an
// output object gives them.
class RestartAnswer : public DccBStatusOutput {
 public:
  explicit RestartAnswer(int answer) : answer(answer) {}
  int ccMsgRestartNotPossible(DccStatusBlock*, DccTaskletMsg* msg) override {
    asked.fetch_add(1);
    static_cast<DccTaskletMsgPrompt*>(msg)->answer = answer;
    return answer;
  }
  std::atomic<int> asked{0};

 private:
  const int answer;
};

// A restart of a restore the server holds no record of: the server ends the
// stream with 37 and the restore asks whether to run afresh. 143 runs the
// request again without restart and the tree comes back; 101 stops with
// nothing written; with nobody to answer (no output object, no loop) the
// consumer drains its own question and the restore ends with 37, bounded.
TEST_F(NqrClientRestore, ARestartWithoutARecordAsksAndTheAnswerDecides) {
  serve({});
  backUp();
  if (HasFatalFailure()) return;
  ASSERT_EQ(restartRecords(), 0);
  const struct {
    const char* what;
    int answer;  // 0: no output object
    int rc;
  } rows[] = {
      {"nobody answers", 0, server::kNqrEndCannotRestart},
      {"stop", 101, 101},
      {"run afresh", 143, 0},
  };
  size_t refusals = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::string dst = data.path() + "/restored-" + std::to_string(row.answer);
    ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
    RestoreSpec_t* s = request(dst);
    s->restart = 1;
    std::unique_ptr<RestartAnswer> out =
        row.answer != 0 ? std::make_unique<RestartAnswer>(row.answer) : nullptr;
    int rc = restoreThroughController(s, out.get());
    std::string log = serve_test::readFile(dataDir + "/vltserver.log");
    EXPECT_EQ(rc, row.rc) << log;
    size_t n = 0;
    for (size_t at = log.find("matches no restartable restore"); at != std::string::npos;
         at = log.find("matches no restartable restore", at + 1))
      ++n;
    EXPECT_EQ(n, ++refusals) << "the server was asked for a restart once\n" << log;
    if (out != nullptr) {
      EXPECT_EQ(out->asked.load(), 1);
    }
    if (row.rc == 0) {
      expectSameTree(dst);
    } else {
      EXPECT_TRUE(listing(dst).empty()) << "a restore that stopped wrote objects";
    }
    EXPECT_EQ(restartRecords(), 0);
  }
}

}  // namespace
