// Test support: a vltagent started as the acceptor daemon starts it (the
// pipe's write end as argument 1, then "6150 " and the port read from the
// pipe), signed on to a vltserver without authentication, and the verbs of
// its backups built from their layout tables.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/agent_auth_support.h"
#include "tests/e2e/agent_client.h"
#include "tests/e2e/backup_vltc_test_support.h"

namespace agent_backup_test {

using agent_test::AgentClient;
using agent_test::AgentProcess;
using agent_test::Bytes;
using agent_test::VerbBytes;


// The mount point that holds path: the last directory upwards on its device.
inline std::string mountPointOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "/";
  const dev_t dev = st.st_dev;
  std::string current = path;
  while (current != "/") {
    std::string parent = current.substr(0, current.rfind('/'));
    if (parent.empty()) parent = "/";
    struct stat up {};
    if (stat(parent.c_str(), &up) != 0 || up.st_dev != dev) return current;
    current = parent;
  }
  return "/";
}

// A diBackup of the table's layout: the fields the cases set.
struct BackupFields {
  std::string fs, hl, ll;
  uint8_t type = 2;
  uint8_t subdirs = 1;
  uint8_t finished = 1;
  uint16_t confirms = 0;
  std::string description;
};
inline BackupFields fields(const std::string& fs, const std::string& hl, const std::string& ll) {
  BackupFields f;
  f.fs = fs;
  f.hl = hl;
  f.ll = ll;
  return f;
}
inline Bytes diBackup(const BackupFields& f) {
  VerbBytes v(0x12500, 186, 186);
  v.u16(14, f.confirms).ucs(20, f.fs).ucs(24, f.hl).ucs(28, f.ll).u8(32, f.type);
  v.u8(33, f.ll == "/*" ? 1 : 0).u8(34, f.ll.find('*') != std::string::npos ? 1 : 0);
  v.u8(35, f.subdirs);
  if (!f.description.empty()) v.ucs(41, f.description);
  v.u8(69, f.finished);
  return v.str();
}
inline Bytes diBeginTxn() { return VerbBytes(0x10B00, 30, 30).str(); }

// What one agent transaction answered, up to its diEndTxn.
struct TxnAnswer {
  std::vector<Bytes> verbs;
  Bytes lastStats;  // the last diStatsNew
  int vote = -1;
  int reason = -1;
};

class AgentBackupCase : public backup_test::BackupCase {
 protected:
  void startAgent() {
    startServer({"--auth", "off"});
    sysExtra = "  WEBPORTS 0 0\n";
    pointAt(port);
    ASSERT_TRUE(agent.start(installDir, environment()))
        << "hand-off: '" << agent.handOff() << "'\n" << agent.errors();
    ASSERT_TRUE(gui.connectTo(agent.port()));
    ASSERT_TRUE(gui.send(AgentClient::identify()));
    ASSERT_EQ(AgentClient::typeOf(gui.receive()), 0x10500u) << agent.errors();
    ASSERT_TRUE(gui.send(AgentClient::signOn("")));
    ASSERT_EQ(AgentClient::typeOf(gui.receive()), 0x10700u) << agent.errors();
    fileSpace = mountPointOf(tree);
    treeHl = fileSpace == "/" ? tree : tree.substr(fileSpace.size());
  }
  // Sends the verb in its own transaction and reads the answers to diEndTxn
  // (60 s at most for each).
  TxnAnswer transaction(const Bytes& verb) {
    TxnAnswer out;
    EXPECT_TRUE(gui.send(diBeginTxn()));
    EXPECT_TRUE(gui.send(verb));
    for (int i = 0; i < 10000; ++i) {
      Bytes answer = gui.receive(60);
      if (answer.empty()) {
        ADD_FAILURE() << "no diEndTxn\n" << agent.errors();
        break;
      }
      out.verbs.push_back(answer);
      const uint32_t type = AgentClient::typeOf(answer);
      if (type == 0x13A00u) out.lastStats = answer;
      if (type == 0x10C00u) {
        out.vote = static_cast<unsigned char>(answer[14]);
        out.reason = AgentClient::u16At(answer, 15);
        break;
      }
    }
    return out;
  }
  static uint32_t u32At(const Bytes& verb, size_t at) {
    return (static_cast<uint32_t>(AgentClient::u16At(verb, at)) << 16) |
           AgentClient::u16At(verb, at + 2);
  }

  AgentProcess agent;
  AgentClient gui;
  std::string fileSpace, treeHl;
};

}  // namespace agent_backup_test
