// What vltc's runs return and count when they stop: a restore whose session
// is cut inside an object says the connection was lost and counts failed
// the objects it reported unsuccessful, a backup whose session is cut inside
// a transaction counts failed what the server did not store, a FILELIST
// that does not exist fails the command, and a run that cannot start says
// why (the server down, the node unknown, the password wrong, the options
// file missing or wrong), each with its exit code.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/backup_vltc_test_support.h"
#include "tests/e2e/data_drop_relay.h"
#include "tests/e2e/restore_vltc_test_support.h"

namespace vltc_test {
namespace {

using backup_test::kBackedUp;
using backup_test::kFailed;
using backup_test::kInspected;
using backup_test::statistic;
using relay_test::DataDropRelay;
using relay_test::Drop;

constexpr char kUnsuccessful[] = "** Unsuccessful **";

class RunResults : public RestoreVltc {
 protected:
  std::unique_ptr<DataDropRelay> relay;
};

// The session is cut between two data verbs of sub/b.bin (150,000 bytes)
// and no reopen is allowed: the restore stops with 12, says the connection
// was lost, reports the cut object unsuccessful and counts it failed, and
// leaves nothing of it behind.
TEST_F(RunResults, ARestoreCutInsideAnObjectSaysTheConnectionWasLost) {
  if (HasFatalFailure()) return;
  backUp();
  struct Road {
    const char* name;
    const char* option;
  };
  const Road roads[] = {{"no-query", "-disablenqr=no"}, {"classic", "-disablenqr=yes"}};
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    ASSERT_EQ(system(("rm -rf '" + dst + "/tree'").c_str()), 0);
    sysExtra = "  COMMRESTARTDURATION 0\n";
    relay = std::make_unique<DataDropRelay>(port, Drop::kCutInside);
    ASSERT_TRUE(relay->start()) << "no port for the relay";
    pointAt(relay->port());
    int code = vltc({"restore", tree + "/*", dst + "/", "-subdir=yes", "-replace=all", road.option});
    ASSERT_EQ(relay->cut(), 1) << out << err;
    EXPECT_EQ(code, 12) << out << err;
    // The connection lost, whether the read or the reopen saw it first.
    EXPECT_TRUE(out.find("VLM1017E TCP/IP communication failed: the server cannot be reached, or the connection to it was lost.") !=
                    std::string::npos ||
                out.find("VLM1029E The session with the server was lost and could not be opened "
                         "again.") != std::string::npos)
        << out << err;
    EXPECT_EQ(out.find("(condition "), std::string::npos) << out << err;
    // The cut object at least is unsuccessful, and counted so.
    EXPECT_GE(statistic(out, kFailed), 1) << out;
    EXPECT_EQ(statistic(out, kFailed), countOf(out, kUnsuccessful)) << out;
    // What the cut object had written is removed.
    struct stat st {};
    EXPECT_NE(lstat((dst + "/tree/sub/b.bin").c_str(), &st), 0) << out;
  }
}

// The names of the objects that a backup reported failed ("Processing of
// <name> failed.").
std::set<std::string> failedNames(const std::string& out) {
  const std::string front = "VLM1228E Processing of ", back = " failed.\n";
  std::set<std::string> names;
  for (size_t at = out.find(front); at != std::string::npos; at = out.find(front, at + 1)) {
    size_t end = out.find(back, at);
    if (end != std::string::npos) names.insert(out.substr(at + front.size(), end - at - front.size()));
  }
  return names;
}

// The relay cuts the session in place of the client's end of the first
// transaction that carried object data, so that the server stores nothing
// of the objects vltc showed sent in it. When the session is not opened
// again, each of them is reported and counted failed, so that backed up
// and failed together are every object sent; when it is opened again, what
// was sent again and stored is backed up and never counted failed as well.
TEST_F(RunResults, ABackupCutInsideATransactionCountsWhatWasNotStored) {
  if (HasFatalFailure()) return;
  ASSERT_EQ(mkdir((tree + "/many").c_str(), 0755), 0);
  for (int i = 0; i < 8; ++i)
    writeFile(tree + "/many/f" + std::to_string(i), std::string(1000 + 4000 * i, 'a' + i), 0644,
              1700000000 + i);
  // Four objects in each transaction.
  server.reset();
  port = 0;
  startServer({"--txn-group-limit", "4"});
  struct Case {
    const char* name;
    const char* sysLines;
    bool reopened;
  };
  // Without a reopen first, while the server holds nothing yet.
  const Case cases[] = {
      {"not opened again", "  COMMRESTARTDURATION 0\n", false},
      {"opened again", "  COMMRESTARTDURATION 1\n  COMMRESTARTINTERVAL 1\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sysExtra = std::string("  RESOURCEUTILIZATION 1\n") + c.sysLines;
    relay = std::make_unique<DataDropRelay>(port, Drop::kCutAtDataEnd);
    ASSERT_TRUE(relay->start()) << "no port for the relay";
    pointAt(relay->port());
    int code = vltc({"selective", tree + "/*", "-subdir=yes"});
    ASSERT_EQ(relay->cut(), 1) << out << err;
    const long long sent = countOf(out, "[Sent]"), failed = statistic(out, kFailed);
    const std::set<std::string> reported = failedNames(out);
    if (c.reopened) {
      EXPECT_EQ(failed, 0) << out;
      EXPECT_TRUE(reported.empty()) << out;
      EXPECT_EQ(statistic(out, kBackedUp), statistic(out, kInspected)) << out;
      continue;
    }
    EXPECT_EQ(code, 12) << out << err;
    EXPECT_GE(failed, 1) << out;
    EXPECT_EQ(statistic(out, kBackedUp) + failed, sent) << out;
    EXPECT_EQ(static_cast<long long>(reported.size()), failed) << out;
    std::set<std::string> stored;
    for (const backup_test::StoredObject& o : backup_test::parseObjects(listObjects()))
      stored.insert(o.name());
    for (const std::string& name : reported) EXPECT_EQ(stored.count(name), 0u) << name;
  }
}

// A FILELIST file that does not exist ends the command with its error, 12,
// never with the 4 of a skipped object.
TEST_F(RunResults, AMissingFileListFailsTheCommand) {
  if (HasFatalFailure()) return;
  const std::string missing = root.path() + "/no such list";
  const std::vector<std::vector<std::string>> commands = {
      {"selective", "-filelist=" + missing},
      {"incremental", "-filelist=" + missing},
      {"archive", "-filelist=" + missing},
      {"restore", "-filelist=" + missing, dst + "/"},
  };
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0]);
    EXPECT_EQ(vltc(command), 12) << out << err;
    EXPECT_NE(err.find("VLM1081E The file specification " + missing + " is not valid here."),
              std::string::npos)
        << out << err;
  }
}

// A run that cannot start ends with 12 and a message that says why.
TEST_F(RunResults, ARunThatCannotStartSaysWhy) {
  if (HasFatalFailure()) return;
  struct Case {
    const char* name;
    std::string sysLine;              // added to vlt.sys
    std::string optLine;              // added to vlt.opt
    std::vector<std::string> extra;   // vltc's arguments after "query session"
    bool stopServer;
    const char* says;
  };
  const Case cases[] = {
      {"server down", "", "", {}, true, "VLM1017E TCP/IP communication failed: the server cannot be reached"},
      {"node not registered", "  NODENAME NOBODY\n", "", {}, false,
       "VLM1353E The node or user is not registered with the server."},
      {"wrong password", "", "", {"-password=wrong1"}, false,
       "VLM1025E Authentication with the server failed: the password is not correct."},
      {"options file missing", "", "", {"-optfile=" + root.path() + "/none.opt"}, false,
       "VLM1035E The options file "},
      {"option not valid", "", "BOGUSOPTION yes\n", {}, false, "VLM1036E The option BOGUSOPTION"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stopServer) server.reset();
    std::ofstream(installDir + "/vlt.sys", std::ios::app) << c.sysLine;
    std::ofstream(installDir + "/vlt.opt") << "SERVERNAME local\n" << c.optLine;
    std::vector<std::string> args = {"query", "session"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    // A password given by the case comes in place of the fixture's.
    if (c.extra.empty() || c.extra[0].rfind("-password", 0) != 0) args.push_back("-password=secret1");
    EXPECT_EQ(run(args, "", &out, &err), 12) << out << err;
    EXPECT_NE(out.find(c.says), std::string::npos) << out << err;
    EXPECT_EQ(out.find("(condition "), std::string::npos) << out << err;
    // The next case starts from the fixture's server and options files.
    if (c.stopServer) {
      port = 0;
      startServer();
    } else {
      pointAt(port);
    }
  }
}

}  // namespace
}  // namespace vltc_test
