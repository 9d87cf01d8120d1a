// Test support for the GUI's queries end to end: vltserver with the node
// ALPHA, the fixture tree backed up by vltc, a started vltagent and a GUI
// signed on through it, and the verbs of the queries built from their
// layout tables.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/agent_query_test_support.h"
#include "tests/e2e/backup_vltc_test_support.h"

namespace agent_query_test {

using agent_test::AgentClient;
using ic_test::Bytes;
using ic_test::VerbBytes;

constexpr size_t kBackRespData = 209;
constexpr size_t kCorrEntryData = 129;
constexpr size_t kDirEntryData = 88;

struct BackQry {
  uint16_t confirms = 0;
  std::string node = "ALPHA", fs;
  uint32_t fsID = 0;
  uint8_t objType = 0xFF;
  std::string hl = "*", ll = "*", owner;
  uint8_t objState = 1;
  Bytes fromDate = Bytes(7, '\0'), toDate = Bytes(7, '\0');
  uint8_t isFromToSet = 0;
  uint32_t vssType = 0;
  Bytes str() const {
    return VerbBytes(0x11300, 119, 119)
        .u16(12, 1)
        .u16(14, confirms)
        .ucs(16, node)
        .ucs(20, fs)
        .u32(24, fsID)
        .u8(28, objType)
        .ucs(29, hl)
        .ucs(33, ll)
        .ucs(45, owner)
        .u8(49, objState)
        .raw(86, fromDate)
        .raw(93, toDate)
        .u32(75, vssType)
        .u8(100, isFromToSet)
        .u8(101, 1)
        .str();
  }
};

inline Bytes corrTableQuery(const std::string& node, uint8_t tableType, uint16_t fsQueryType = 0) {
  return VerbBytes(0x11500, 47, 47)
      .u16(12, 1)
      .ucs(14, "*")
      .u16(18, fsQueryType)
      .u8(22, tableType)
      .ucs(23, node)
      .str();
}

class AgentQueryCase : public backup_test::BackupCase {
 protected:
  // vltserver (with the switches), the fixture tree backed up, the agent
  // started and a GUI signed on.
  // afterBackup runs before the agent starts (more vltc commands).
  void prepare(const std::vector<std::string>& serveSwitches = {},
               const std::function<void()>& afterBackup = nullptr) {
    makeFixtureTree();
    ASSERT_NO_FATAL_FAILURE(startServer({"--auth", "off"}));
    std::string out, err;
    ASSERT_EQ(vltc({"selective", tree + "/*", "-subdir=yes"}, &out, &err), 0) << out << err;
    if (afterBackup) {
      afterBackup();
      if (HasFatalFailure()) return;
    }
    if (!serveSwitches.empty()) {
      server.reset();
      port = 0;
      std::vector<std::string> switches = {"--auth", "off"};
      switches.insert(switches.end(), serveSwitches.begin(), serveSwitches.end());
      ASSERT_NO_FATAL_FAILURE(startServer(switches));
    }
    sysExtra = "  WEBPORTS 0 0\n";
    pointAt(port);
    ASSERT_TRUE(agent.start(installDir, environment())) << agent.errors();
    ASSERT_TRUE(gui.connectTo(agent.port()));
    ASSERT_TRUE(gui.send(AgentClient::identify()));
    ASSERT_EQ(AgentClient::typeOf(gui.receive()), 0x10500u) << agent.errors();
    ASSERT_TRUE(gui.send(AgentClient::signOn("")));
    ASSERT_EQ(AgentClient::typeOf(gui.receive()), 0x10700u) << agent.errors();
    ASSERT_NO_FATAL_FAILURE(findFileSpace());
  }

  // The server's file space that holds the tree, from the server table.
  void findFileSpace() {
    QueryResult r = runQuery(gui, corrTableQuery("ALPHA", 0));
    for (const Bytes& e : r.responses) {
      std::string name = fieldText(e, 18, kCorrEntryData);
      if (tree.rfind(name, 0) == 0 && name.size() > fsName.size()) {
        fsName = name;
        fsID = u32At(e, 26);
      }
    }
    ASSERT_NE(fsID, 0u) << "no file space holds " << tree;
  }

  BackQry backQry() const {
    BackQry q;
    q.fs = fsName;
    q.fsID = fsID;
    return q;
  }

  // The active backup objects vltserver holds, by hl + ll.
  std::multiset<std::string> activeNames() {
    std::multiset<std::string> names;
    for (const backup_test::StoredObject& o : stored())
      if (o.repo == "backup" && o.state == "active") names.insert(o.hl + o.ll);
    return names;
  }

  static std::multiset<std::string> namesOf(const QueryResult& r) {
    std::multiset<std::string> names;
    for (const Bytes& v : r.responses)
      names.insert(fieldText(v, 28, kBackRespData) + fieldText(v, 32, kBackRespData));
    return names;
  }

  AgentProcess agent;
  AgentClient gui;
  std::string fsName;
  uint32_t fsID = 0;
};

}  // namespace agent_query_test
