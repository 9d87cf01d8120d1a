// Restores through vltagent that do not end well. A no-query restore whose
// session vltserver cuts in the middle (`--drop-after N --once`; vltc's, as
// the GUI's restores take the classic road) is listed through the agent by
// diGetRestartList, and restarted through it to the whole tree or cancelled
// on the server. A restore the GUI cancels at a confirmation ends its
// transaction with the cancel's code and leaves no file half-written.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/e2e/agent_query_case.h"
#include "tests/e2e/restore_vltc_test_support.h"

namespace {

using agent_query_test::AgentQueryCase;
using agent_test::AgentClient;
using ic_test::Bytes;
using ic_test::VerbBytes;

constexpr uint32_t kEndTxn = 0x10C00, kConfirm = 0x10D00, kPrompt = 0x12C00, kEntry = 0x13100;
constexpr int kManyFiles = 24;

class AgentRestoreCut : public AgentQueryCase {
 protected:
  // The fixture tree with a directory of many files, backed up; vltserver
  // then serves it again with the switches, and vltc and the agent run with
  // small transactions and no reopen of a lost session. cutRestore runs a
  // vltc restore of the tree into the destination before the agent starts.
  void prepareCut(const std::vector<std::string>& switches, bool cutRestore) {
    makeFixtureTree();
    ASSERT_EQ(mkdir((tree + "/many").c_str(), 0755), 0);
    vltc_test::writeVariedFiles(tree + "/many", kManyFiles, 997, 2654435761u, 1700001000);
    ASSERT_NO_FATAL_FAILURE(startServer({"--auth", "off"}));
    std::string out, err;
    ASSERT_EQ(vltc({"selective", tree + "/*", "-subdir=yes"}, &out, &err), 0) << out << err;
    server.reset();
    port = 0;
    std::vector<std::string> all = {"--auth", "off"};
    all.insert(all.end(), switches.begin(), switches.end());
    ASSERT_NO_FATAL_FAILURE(startServer(all));
    sysExtra = "  WEBPORTS 0 0\n  COMMRESTARTDURATION 0\n  TXNBYTELIMIT 300\n";
    pointAt(port);
    into = root.path() + "/restored";
    ASSERT_EQ(mkdir(into.c_str(), 0755), 0);
    if (cutRestore) {
      EXPECT_NE(vltc({"restore", tree + "/*", into + "/", "-subdir=yes", "-replace=all"}, &out,
                     &err),
                0)
          << "a restore cut short was reported as a success\n" << out << err;
      ASSERT_NE(serverLog().find("dropping the connection"), std::string::npos) << serverLog();
      int missing = 0, partial = 0;
      compareFiles(&missing, &partial);
      ASSERT_GT(missing, 0) << "the cut came after the last file\n" << out;
    }
    ASSERT_TRUE(agent.start(installDir, environment())) << agent.errors();
    ASSERT_TRUE(gui.connectTo(agent.port()));
    ASSERT_TRUE(gui.send(AgentClient::identify()));
    ASSERT_EQ(AgentClient::typeOf(gui.receive()), 0x10500u) << agent.errors();
    ASSERT_TRUE(gui.send(AgentClient::signOn("")));
    ASSERT_EQ(AgentClient::typeOf(gui.receive()), 0x10700u) << agent.errors();
    ASSERT_NO_FATAL_FAILURE(findFileSpace());
  }

  // Reads the agent's verbs to diEndTxn, answering confirmations and
  // prompts; the end verb (empty when the conversation ended first).
  Bytes untilEnd(std::vector<Bytes>* entries = nullptr) {
    for (;;) {
      Bytes verb = gui.receive(120);
      if (verb.empty()) {
        ADD_FAILURE() << "no diEndTxn" << agent.errors();
        return verb;
      }
      uint32_t type = AgentClient::typeOf(verb);
      if (type == kEndTxn) return verb;
      if (type == kEntry && entries != nullptr) entries->push_back(verb);
      if (type == kConfirm) {
        ++confirmations;
        EXPECT_TRUE(gui.send(agent_query_test::response(confirmAnswer)));
      }
      if (type == kPrompt) {
        EXPECT_TRUE(gui.send(agent_query_test::response(2)));
      }
    }
  }
  static int vote(const Bytes& end) { return end.size() >= 17 ? static_cast<uint8_t>(end[14]) : -1; }
  static int reason(const Bytes& end) {
    return end.size() >= 17
               ? (static_cast<uint8_t>(end[15]) << 8) | static_cast<uint8_t>(end[16])
               : -1;
  }

  // The whole tree restored below into, files replaced.
  Bytes restoreTree(uint16_t confirms = 0) {
    std::string below = fsName == "/" ? tree : tree.substr(fsName.size());
    Bytes verb = VerbBytes(0x11900, 297, 297)
                     .u16(12, 1)
                     .ucs(14, "ALPHA")
                     .u16(18, confirms)
                     .ucs(20, fsName)
                     .ucs(24, below)
                     .ucs(28, "/*")
                     .ucs(32, into + "/")
                     .u8(36, 1)
                     .u32(37, 2)
                     .u8(41, 1)
                     .u32(42, fsID)
                     .u8(79, 1)
                     .u8(80, 1)
                     .u8(81, 1)
                     .u8(84, 2)
                     .u8(89, 1)
                     .str();
    EXPECT_TRUE(gui.send(agent_query_test::beginTxn()));
    EXPECT_TRUE(gui.send(verb));
    return untilEnd();
  }

  // diGetRestartList for the node, owner "root" (every owner's): the entries.
  std::vector<Bytes> restartList() {
    std::vector<Bytes> entries;
    EXPECT_TRUE(gui.send(agent_query_test::beginTxn()));
    EXPECT_TRUE(gui.send(VerbBytes(0x13000, 38, 38).u16(12, 1).ucs(14, "ALPHA").ucs(18, "root").str()));
    Bytes end = untilEnd(&entries);
    EXPECT_EQ(vote(end), 1) << reason(end) << agent.errors();
    return entries;
  }

  // The entry sent back with restart or cancel set; the end verb.
  Bytes process(Bytes entry, bool restart, bool cancel) {
    if (entry.size() < 69) return Bytes();
    entry[67] = cancel ? 1 : 0;
    entry[68] = restart ? 1 : 0;
    EXPECT_TRUE(gui.send(agent_query_test::beginTxn()));
    EXPECT_TRUE(gui.send(entry));
    return untilEnd();
  }

  std::string serverLog() { return vltc_test::readAll(dataDir + "/vltserver.log"); }

  // Files of the tree below into whose bytes differ from the source's,
  // and files there that are shorter than their source (half-written).
  void compareFiles(int* missing, int* partial) {
    std::map<std::string, vltc_test::Seen> want, got;
    vltc_test::walk(tree, "", &want);
    struct stat st {};
    if (stat((into + "/backup-tree").c_str(), &st) == 0) vltc_test::walk(into + "/backup-tree", "", &got);
    *missing = *partial = 0;
    for (const auto& [path, s] : want) {
      if (!S_ISREG(s.mode)) continue;
      auto it = got.find(path);
      if (it == got.end()) {
        ++*missing;
      } else if (it->second.content != s.content) {
        ++*missing;
        ++*partial;
      }
    }
  }

  std::string into;
  int confirmations = 0;
  uint16_t confirmAnswer = 1;
};

// vltc's session is cut after this many of its verbs, between two
// transactions of the no-query restore.
constexpr int kCutAfter = 18;

TEST_F(AgentRestoreCut, ACutRestoreIsListedAndItsRestartCompletesTheTree) {
  ASSERT_NO_FATAL_FAILURE(prepareCut({"--drop-after", std::to_string(kCutAfter), "--once"}, true));
  std::vector<Bytes> entries = restartList();
  ASSERT_EQ(entries.size(), 1u) << agent.errors() << serverLog();
  // Out to the GUI with cancel, restart and confirms 0.
  EXPECT_EQ(static_cast<uint8_t>(entries[0][67]), 0);
  EXPECT_EQ(static_cast<uint8_t>(entries[0][68]), 0);
  EXPECT_EQ(agent_query_test::u32At(entries[0], 22) >> 16, 0u);

  Bytes end = process(entries[0], true, false);
  EXPECT_EQ(vote(end), 1) << reason(end) << agent.errors() << serverLog();
  vltc_test::expectSameTree(tree, into + "/backup-tree");
  // A completed restart leaves nothing to restart.
  EXPECT_TRUE(restartList().empty());
}

TEST_F(AgentRestoreCut, CancellingACutRestoreRemovesItFromTheServer) {
  ASSERT_NO_FATAL_FAILURE(prepareCut({"--drop-after", std::to_string(kCutAfter), "--once"}, true));
  std::vector<Bytes> entries = restartList();
  ASSERT_EQ(entries.size(), 1u) << agent.errors() << serverLog();
  Bytes end = process(entries[0], false, true);
  EXPECT_EQ(vote(end), 1) << reason(end) << agent.errors();
  EXPECT_TRUE(restartList().empty());
}

// Both flags: the restore is restarted to its end, then cancelled on the
// server, which no longer holds it; the answer is the cancel's.
TEST_F(AgentRestoreCut, RestartAndCancelTogetherRestartFirstAndAnswerTheCancel) {
  ASSERT_NO_FATAL_FAILURE(prepareCut({"--drop-after", std::to_string(kCutAfter), "--once"}, true));
  std::vector<Bytes> entries = restartList();
  ASSERT_EQ(entries.size(), 1u) << agent.errors() << serverLog();
  Bytes end = process(entries[0], true, true);
  vltc_test::expectSameTree(tree, into + "/backup-tree");
  EXPECT_EQ(vote(end), 2) << reason(end);
  EXPECT_EQ(reason(end), 2) << agent.errors();  // the server holds no such restore
  EXPECT_TRUE(restartList().empty());
}

TEST_F(AgentRestoreCut, CancelAtAConfirmationEndsTheTransactionWithNothingHalfWritten) {
  // Every answer of the server a little late: the restore outlives its
  // first confirmation.
  ASSERT_NO_FATAL_FAILURE(prepareCut({"--delay", "30"}, false));
  confirmAnswer = 5008;  // cancel
  Bytes end = restoreTree(1);
  ASSERT_GE(confirmations, 1) << "the restore ended before its first confirmation";
  EXPECT_EQ(vote(end), 2) << "the cancelled restore was reported as a success";
  EXPECT_NE(reason(end), 0);
  int missing = 0, partial = 0;
  compareFiles(&missing, &partial);
  EXPECT_EQ(partial, 0);
  // The conversation goes on: the same tree restored whole afterwards.
  confirmAnswer = 1;
  end = restoreTree();
  EXPECT_EQ(vote(end), 1) << reason(end) << agent.errors();
  vltc_test::expectSameTree(tree, into + "/backup-tree");
}

}  // namespace
