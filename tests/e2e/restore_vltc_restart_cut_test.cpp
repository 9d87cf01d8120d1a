// A vltc restore whose session vltserver cuts in the middle of the data
// (`--drop-after N --once`). Where no reopen is allowed (COMMRESTARTDURATION
// 0) vltc gives up, the server keeps the restore's restart record, and
// `vltc restart restore` answering 1 brings back the rest from that record
// and ends it. Where a reopen is allowed the restore reopens its session and
// completes by itself, by the no-query road and by the classic one. A vltc
// killed in the middle of the data leaves the same record behind.
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "standins/server/server_constants.h"
#include "tests/e2e/restore_vltc_test_support.h"

namespace vltc_test {
namespace {

// Retrieve batches and no-query transactions of 300 KB (the least
// TXNBYTELIMIT): the many files below make a stream of several
// transactions, each answered by the client, so that a cut after a count of
// the client's verbs falls between two of them.
constexpr char kSmallTransactions[] = "  TXNBYTELIMIT 300\n";
constexpr int kManyFiles = 24;

class RestoreVltcCut : public RestoreVltc {
 protected:
  void SetUp() override {
    RestoreVltc::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(mkdir((tree + "/many").c_str(), 0755), 0);
    writeVariedFiles(tree + "/many", kManyFiles, 997, 2654435761u, 1700001000);
    backUp();
  }
  // The same catalogue served again, cutting the first session that has
  // handled `verbs` verbs, once; vltc's option file gets `options`.
  void serveCutting(int verbs, const std::string& options) {
    server.reset();
    port = 0;
    // The log then tells of this server's cut only.
    ::truncate((dataDir + "/vltserver.log").c_str(), 0);
    sysExtra = options;
    startServer({"--drop-after", std::to_string(verbs), "--once"});
  }
  std::string serverLog() { return readAll(dataDir + "/vltserver.log"); }
  // `vltc restart restore` answering 1 takes the one record left and
  // completes the restore from it.
  void restartFromTheRecord() {
    int code = vltc({"restart", "restore"}, "1\n");
    EXPECT_NE(out.find("Source:      " + tree + "/*"), std::string::npos) << out << err;
    EXPECT_NE(out.find("Destination: " + dst + "/"), std::string::npos) << out;
    EXPECT_EQ(countOf(out, "VLM1249"), 0) << "the restart was not taken from the record\n" << out;
    EXPECT_EQ(code, 0) << out << err;
    EXPECT_NE(out.find("VLM11160I"), std::string::npos) << out;
    EXPECT_EQ(serverLog().find("matches no restartable restore"), std::string::npos) << serverLog();
  }
  // The completed restart ended its record: nothing is left to restart.
  void expectNothingToRestart() {
    EXPECT_EQ(vltc({"restart", "restore"}), 0) << out << err;
    EXPECT_NE(out.find("There is no restartable restore on the server."), std::string::npos)
        << out << err;
    EXPECT_EQ(out.find("restore to restart"), std::string::npos) << out;
  }
  // Files of the tree that are not back below the destination as they were.
  int filesMissing() {
    std::map<std::string, Seen> want, got;
    walk(tree, "", &want);
    walk(dst + "/tree", "", &got);
    int missing = 0;
    for (const auto& [path, s] : want) {
      if (!S_ISREG(s.mode)) continue;
      auto it = got.find(path);
      missing += it == got.end() || it->second.content != s.content;
    }
    return missing;
  }
  // Files of the many directory back below the destination with all their
  // bytes; read while a restore may still be writing them.
  int manyRestored() {
    int restored = 0;
    for (int i = 1; i <= kManyFiles; ++i) {
      const std::string name = "/many/f" + std::to_string(i);
      std::string got = readAll(dst + "/tree" + name);
      restored += !got.empty() && got == readAll(tree + name);
    }
    return restored;
  }
  // The server's restartable restores whose restart point is past an
  // object, that is that had a transaction committed; -1 when the catalogue
  // cannot be read.
  int recordsPastAnObject() {
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2((dataDir + "/" + server::kCatalogueFileName).c_str(), &db,
                        SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 5000);
      sqlite3_stmt* query = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM restart_records WHERE last_obj_id > 0", -1,
                             &query, nullptr) == SQLITE_OK &&
          sqlite3_step(query) == SQLITE_ROW)
        count = sqlite3_column_int(query, 0);
      sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return count;
  }
  std::vector<std::string> restoreArgs(const std::string& road) {
    std::vector<std::string> args = {"restore", tree + "/*", dst + "/", "-subdir=yes",
                                     "-replace=all"};
    if (!road.empty()) args.push_back(road);
    return args;
  }
};

TEST_F(RestoreVltcCut, ACutWithoutReopenIsCompletedByRestartRestore) {
  if (HasFatalFailure()) return;
  serveCutting(18, std::string("  COMMRESTARTDURATION 0\n") + kSmallTransactions);
  EXPECT_NE(vltc(restoreArgs("")), 0) << "a restore cut short was reported as a success\n"
                                      << out << err;
  ASSERT_NE(serverLog().find("dropping the connection"), std::string::npos) << serverLog();
  const int missing = filesMissing();
  ASSERT_GT(missing, 0) << "the cut came after the last file\n" << out;
  ASSERT_LT(missing, kManyFiles + 4) << "the cut came before any file\n" << out;

  // The one record the cut left: its source and destination, then chosen.
  restartFromTheRecord();
  expectSameTree(tree, dst + "/tree");
  expectNothingToRestart();
}

// A backup of the data a cut restartable restore still holds is refused with
// reason 38 (the server's switch answers it for the first transaction of
// objects). Without CLIENTVIEW BRISKO the backup stops with that reason and
// the restore's record stays; with it, and the server's function 36, vltc
// cancels the pending restore and sends the transaction again.
TEST_F(RestoreVltcCut, AReason38BackupCancelsThePendingRestoreOnlyWhenAllowed) {
  if (HasFatalFailure()) return;
  serveCutting(18, std::string("  COMMRESTARTDURATION 0\n") + kSmallTransactions);
  EXPECT_NE(vltc(restoreArgs("")), 0) << out << err;
  ASSERT_GT(filesMissing(), 0) << "the cut came after the last file\n" << out;
  // The built-in map with function 36 (byte 4, bit 0x08) added.
  const std::vector<std::string> refusing = {"--abort-object-txn", "1:38", "--funcmap",
                                             funcMapWith(4, 0x08)};
  for (bool allowed : {false, true}) {
    SCOPED_TRACE(allowed ? "CLIENTVIEW BRISKO" : "CLIENTVIEW STANDARD");
    server.reset();
    port = 0;
    sysExtra = "";
    startServer(refusing);
    // CLIENTVIEW is an option of the user's option file.
    if (allowed) std::ofstream(installDir + "/vlt.opt") << "SERVERNAME local\nCLIENTVIEW BRISKO\n";
    int code = vltc({"selective", tree + "/*", "-subdir=yes"});
    EXPECT_NE(serverLog().find("transaction of objects 1 aborted as the switch asks"),
              std::string::npos)
        << serverLog();
    if (!allowed) {
      EXPECT_EQ(code, 12) << out << err;
      // The record is still there to be chosen (end of input: nothing chosen).
      vltc({"restart", "restore"});
      EXPECT_NE(out.find("Source:      " + tree + "/*"), std::string::npos) << out;
    } else {
      EXPECT_EQ(code, 0) << out << err;
      EXPECT_NE(out.find("Total number of objects backed up:"), std::string::npos) << out;
    }
  }
  expectNothingToRestart();
}

// A restore whose vltc is killed while its data flows, slowed by the
// server's delay before every answer, leaves the restart record of its last
// committed transaction; `vltc restart restore` answering 1 goes on from
// there and ends the record.
TEST_F(RestoreVltcCut, AKilledRestoreIsCompletedByRestartRestore) {
  if (HasFatalFailure()) return;
  server.reset();
  port = 0;
  sysExtra = kSmallTransactions;
  startServer({"--delay", "150"});
  VltcChild child;
  std::vector<std::string> args = restoreArgs("");
  args.push_back("-password=secret1");
  ASSERT_TRUE(child.start(installDir, args, environment()));
  child.closeInput();
  // Some files are back and a transaction is committed, while the rest is
  // still to come.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
  bool midStream = false;
  while (!midStream && std::chrono::steady_clock::now() < end) {
    // Reads what vltc prints for a second (no such text comes); where
    // vltc has ended already, waits that second here.
    auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    child.waitFor("\x01", 1);
    std::this_thread::sleep_until(next);
    midStream = manyRestored() >= 3 && recordsPastAnObject() > 0;
  }
  ASSERT_TRUE(midStream) << "no committed transaction within " << kWaitSeconds << " s ("
                         << manyRestored() << " files back, " << recordsPastAnObject()
                         << " records past an object)\n"
                         << child.out << child.err;
  ASSERT_EQ(kill(child.pid(), SIGKILL), 0);
  EXPECT_EQ(child.finish(), -1) << "vltc ended before it was killed\n" << child.out << child.err;
  ASSERT_GT(filesMissing(), 0) << "the restore ended before the kill\n" << child.out;

  server.reset();
  port = 0;
  startServer();
  restartFromTheRecord();
  EXPECT_EQ(serverLog().find("the restore starts over"), std::string::npos) << serverLog();
  // The restart went on from its record: fewer objects than the tree holds
  // below its top (the committed transaction held 300 KB of files at least).
  const std::string sent = "the no-query restore stream ends (reason 0) after sending ";
  const std::string log = serverLog();
  const size_t at = log.rfind(sent);
  ASSERT_NE(at, std::string::npos) << log;
  std::map<std::string, Seen> below;
  walk(tree, "", &below);
  EXPECT_LT(std::atoi(log.c_str() + at + sent.size()), static_cast<int>(below.size())) << log;
  expectSameTree(tree, dst + "/tree");
  expectNothingToRestart();
}

// A restore whose session is cut once while its data flows reopens it and
// completes. The lost connection's receive error is written to the error
// log (1005) without failing the run; the warning that the session was
// lost and reopened (1809) leaves the run's code at 8, and nothing is
// missing.
TEST_F(RestoreVltcCut, ACutWithReopenAllowedCompletesByItself) {
  if (HasFatalFailure()) return;
  struct Road {
    const char* option;
    int verbs;  // past the queries, inside the data
  };
  const Road roads[] = {{"", 18}, {"-disablenqr=yes", 30}};
  for (const Road& road : roads) {
    SCOPED_TRACE(road.option[0] != '\0' ? road.option : "no-query");
    ASSERT_EQ(system(("rm -rf '" + dst + "/tree'").c_str()), 0);
    ::unlink((logDir + "/vlterror.log").c_str());
    serveCutting(road.verbs, std::string("  COMMRESTARTDURATION 1\n  COMMRESTARTINTERVAL 1\n") +
                                 kSmallTransactions);
    int code = vltc(restoreArgs(road.option));
    ASSERT_NE(serverLog().find("dropping the connection"), std::string::npos) << serverLog();
    EXPECT_NE(out.find("VLM11551I"), std::string::npos) << "no reopen\n" << out << err;
    EXPECT_NE(out.find("VLM11160I"), std::string::npos) << out << err;
    EXPECT_EQ(countOf(out + err, "VLM1249"), 0) << out;
    expectSameTree(tree, dst + "/tree");
    EXPECT_NE(readAll(logDir + "/vlterror.log").find("VLM1005E"), std::string::npos)
        << readAll(logDir + "/vlterror.log");
    EXPECT_EQ(code, 8) << out << err;
  }
}

}  // namespace
}  // namespace vltc_test
