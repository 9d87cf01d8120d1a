// vltc on the LAN-free path: a vltserver and a second vltserver playing the
// storage agent on one data directory. Objects of the LAN-free class go
// through the agent, the others through the server; a stopped agent sends
// the backup to the server directly; an agent that drops in the middle of a
// transaction makes vltc fail, never hang.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "tests/e2e/backup_vltc_test_support.h"
#include "tests/e2e/restore_vltc_test_support.h"

namespace {

using backup_test::writeFile;
using vltc_test::ServerProcess;
using vltc_test::runVltserver;

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class LanFreeVltc : public backup_test::BackupCase {
 protected:
  void SetUp() override {
    BackupCase::SetUp();
    if (HasFatalFailure()) return;
    std::string output;
    ASSERT_EQ(runVltserver({"define-class", "--data-dir", dataDir, "LANCL", "--backup", "DISK"},
                           "", &output),
              0)
        << output;
    ASSERT_EQ(runVltserver({"set-copygroup", "--data-dir", dataDir, "--class", "LANCL",
                            "LANFREE=YES"},
                           "", &output),
              0)
        << output;
    ASSERT_EQ(mkdir((tree + "/big").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/small").c_str(), 0755), 0);
    for (int i = 0; i < 3; ++i) {
      writeFile(tree + "/big/file" + std::to_string(i), std::string(70000 + i * 1000, 'b'));
      writeFile(tree + "/small/file" + std::to_string(i), std::string(100 + i, 's'));
    }
  }

  // The agent on a port of vltc's range, serving the server's data
  // directory and naming the server's port.
  void startAgent(const std::vector<std::string>& extra = {}) {
    std::mt19937 pick(static_cast<unsigned>(getpid()) * 7919u ^
                      static_cast<unsigned>(
                          std::chrono::steady_clock::now().time_since_epoch().count()));
    std::vector<std::string> switches = {"--storage-agent", "127.0.0.1:" + std::to_string(port),
                                         "--agent-name", "AGENT1"};
    switches.insert(switches.end(), extra.begin(), extra.end());
    for (int attempt = 0; attempt < 40 && agentPort == 0; ++attempt) {
      int candidate = 20000 + static_cast<int>(pick() % 12000);
      if (candidate == port) continue;
      auto a = std::make_unique<ServerProcess>(dataDir);
      if (a->start(switches, "127.0.0.1:" + std::to_string(candidate))) {
        agent = std::move(a);
        agentPort = candidate;
      }
    }
    ASSERT_NE(agentPort, 0) << "no port for the storage agent";
  }

  // The server and the agent, and vltc's LAN-free options.
  void startBoth(const std::vector<std::string>& agentSwitches = {}) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(startAgent(agentSwitches));
    sysExtra = "  ENABLELANFREE YES\n  LANFREECOMMMETHOD TCPIP\n  LANFREETCPPORT " +
               std::to_string(agentPort) +
               "\n  LANFREETCPSERVERADDRESS 127.0.0.1\n  INCLUDE " + tree + "/big/* LANCL\n";
    pointAt(port);
  }

  std::string log() { return readAll(dataDir + "/vltserver.log"); }

  std::unique_ptr<ServerProcess> agent;
  int agentPort = 0;
};

TEST_F(LanFreeVltc, TheLanFreeClassGoesThroughTheAgentAndTheRestThroughTheServer) {
  ASSERT_NO_FATAL_FAILURE(startBoth());
  std::string out, err;
  ASSERT_EQ(vltc({"selective", tree + "/", "-subdir=yes"}, &out, &err), 0) << out << err;
  std::string text = log();
  for (int i = 0; i < 3; ++i) {
    std::string big = "/big/file" + std::to_string(i);
    std::string small = "/small/file" + std::to_string(i);
    EXPECT_NE(text.find("storage agent AGENT1 stores " + tree + big), std::string::npos)
        << big << "\n" << text;
    EXPECT_EQ(text.find("storage agent AGENT1 stores " + tree + small), std::string::npos)
        << small;
  }
  EXPECT_NE(text.find("QueryConfig answered"), std::string::npos);
  // The server hears the relay's own address on its connection.
  EXPECT_NE(text.find("tcpipAddr 127.0.0.1"), std::string::npos) << text;
  std::set<std::string> entries = treeEntries();
  backup_test::expectEachOnceActive(entries, byPath("backup"));

  std::string dst = root.path() + "/restored";
  ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
  ASSERT_EQ(vltc({"restore", tree + "/*", dst + "/", "-subdir=yes"}, &out, &err), 0) << out << err;
  // The source's last directory is kept below the destination.
  vltc_test::expectSameTree(tree, dst + "/backup-tree");
}

TEST_F(LanFreeVltc, WithTheAgentStoppedTheBackupGoesToTheServerDirectly) {
  ASSERT_NO_FATAL_FAILURE(startBoth());
  agent->stop();
  std::string out, err;
  // The refused connection to the agent is reported (an error) and the
  // fall-back (a warning); the backup itself completes.
  int code = vltc({"selective", tree + "/", "-subdir=yes"}, &out, &err);
  EXPECT_TRUE(code == 8 || code == 12) << code << out << err;
  EXPECT_NE(out.find("VLM11331I"), std::string::npos) << out;
  EXPECT_NE(readAll(logDir + "/vlterror.log").find("VLM9201W"), std::string::npos);
  EXPECT_EQ(log().find("storage agent AGENT1 stores"), std::string::npos);
  backup_test::expectEachOnceActive(treeEntries(), byPath("backup"));
}

TEST_F(LanFreeVltc, AnAgentDroppingInTheMiddleOfATransactionMakesVltcFail) {
  // The agent's connection is cut after its eighth verb: past its logon,
  // inside the LAN-free transaction.
  ASSERT_NO_FATAL_FAILURE(startBoth({"--drop-after", "8"}));
  std::string out, err;
  int code = vltc({"selective", tree + "/big/", "-subdir=yes"}, &out, &err);
  EXPECT_NE(code, 0) << out << err;
}

}  // namespace
