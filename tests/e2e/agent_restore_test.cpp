// The GUI's restore through vltagent against vltserver: the fixture tree
// backed up, restored through the agent into a new directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/e2e/agent_query_case.h"
#include "tests/e2e/restore_vltc_test_support.h"

namespace {

using agent_query_test::AgentQueryCase;
using agent_test::AgentClient;
using ic_test::Bytes;
using ic_test::VerbBytes;

struct RestoreFields {
  std::string fs, hl, ll = "/*", destination;
  uint32_t shape = 2;  // the entries of a directory
  uint32_t fsID = 0;
  uint8_t type = 1, finished = 1, replace = 2, wildcarded = 1, subdirs = 1;
  uint16_t confirms = 0;
};

Bytes restoreVerb(const RestoreFields& f) {
  return VerbBytes(0x11900, 297, 297)
      .u16(12, 1)
      .ucs(14, "ALPHA")
      .u16(18, f.confirms)
      .ucs(20, f.fs)
      .ucs(24, f.hl)
      .ucs(28, f.ll)
      .ucs(32, f.destination)
      .u8(36, f.type)
      .u32(37, f.shape)
      .u8(41, f.finished)
      .u32(42, f.fsID)
      .u8(79, f.wildcarded)
      .u8(80, f.wildcarded)
      .u8(81, f.subdirs)
      .u8(84, f.replace)
      .u8(89, 1)  // preservePath: the subtree below the source
      .str();
}

class AgentRestore : public AgentQueryCase {
 protected:
  // Runs one restore transaction to diEndTxn; the verbs before it by type.
  Bytes restore(const RestoreFields& f, std::vector<uint32_t>* types = nullptr) {
    EXPECT_TRUE(gui.send(agent_query_test::beginTxn()));
    EXPECT_TRUE(gui.send(restoreVerb(f)));
    for (;;) {
      Bytes verb = gui.receive(120);
      if (verb.empty()) {
        ADD_FAILURE() << "the restore ended without diEndTxn" << agent.errors();
        return verb;
      }
      uint32_t type = AgentClient::typeOf(verb);
      if (types != nullptr) types->push_back(type);
      if (type == 0x10C00u) return verb;
      if (type == 0x10D00u) {
        ++confirmations;
        EXPECT_TRUE(gui.send(agent_query_test::response(confirmAnswer)));
      }
      if (type == 0x12C00u) {
        ++prompts;
        EXPECT_TRUE(gui.send(agent_query_test::response(promptAnswer)));
      }
    }
  }

  int prompts = 0, confirmations = 0;
  uint16_t promptAnswer = 905;  // no to all
  uint16_t confirmAnswer = 1;   // go on

  RestoreFields treeRestore(const std::string& from, const std::string& destination) const {
    RestoreFields f;
    f.fs = fsName;
    f.fsID = fsID;
    std::string below = fsName == "/" ? from : from.substr(fsName.size());
    f.hl = below;
    f.destination = destination + "/";
    return f;
  }
};

TEST_F(AgentRestore, TreeComesBackEqual) {
  // The links get times of their own, well in the past, and are backed up
  // again with them: a restore that leaves a link at the time of the
  // restore shows.
  ASSERT_NO_FATAL_FAILURE(prepare({}, [&] {
    timespec old[2] = {{1600000000, 0}, {1600000000, 0}};
    for (const char* link : {"/text-link", "/a/dangling"})
      ASSERT_EQ(utimensat(AT_FDCWD, (tree + link).c_str(), old, AT_SYMLINK_NOFOLLOW), 0) << link;
    std::string out, err;
    ASSERT_EQ(vltc({"selective", tree + "/*", "-subdir=yes"}, &out, &err), 0) << out << err;
  }));
  std::string into = root.path() + "/restored";
  ASSERT_EQ(mkdir(into.c_str(), 0755), 0);
  Bytes end = restore(treeRestore(tree, into));
  ASSERT_GE(end.size(), 17u);
  EXPECT_EQ(static_cast<uint8_t>(end[14]), 1)
      << "reason " << ((static_cast<uint8_t>(end[15]) << 8) | static_cast<uint8_t>(end[16]))
      << agent.errors();
  // The source directory comes back below the destination, links with
  // their own times and targets.
  vltc_test::expectSameTree(tree, into + "/backup-tree");
  std::string back = into + "/backup-tree";
  struct stat odd {};
  ASSERT_EQ(stat((back + "/a/odd").c_str(), &odd), 0);
  EXPECT_EQ(odd.st_size, 32769);
}

// A file named as the entries of its directory that match it, without its
// subdirectories.
TEST_F(AgentRestore, OneFileByItsName) {
  ASSERT_NO_FATAL_FAILURE(prepare());
  std::string into = root.path() + "/restored";
  ASSERT_EQ(mkdir(into.c_str(), 0755), 0);
  RestoreFields f = treeRestore(tree + "/a/odd", into);
  f.hl = (fsName == "/" ? tree : tree.substr(fsName.size())) + "/a";
  f.ll = "/odd";
  // The name as given: not the directory's entries, no wildcard, no
  // subdirectories.
  f.shape = 0;
  f.wildcarded = 0;
  f.subdirs = 0;
  Bytes end = restore(f);
  ASSERT_GE(end.size(), 17u);
  EXPECT_EQ(static_cast<uint8_t>(end[14]), 1)
      << "reason " << ((static_cast<uint8_t>(end[15]) << 8) | static_cast<uint8_t>(end[16]))
      << agent.errors();
  // The file alone, below the destination.
  EXPECT_TRUE(vltc_test::readAll(into + "/odd") == std::string(32769, 'q'));
  size_t entries = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(into);
       it != std::filesystem::recursive_directory_iterator(); ++it)
    ++entries;
  EXPECT_EQ(entries, 1u) << "more than the named file came back";
}

TEST_F(AgentRestore, NoToAllAtTheFirstPromptKeepsEveryFile) {
  ASSERT_NO_FATAL_FAILURE(prepare());
  std::string into = root.path() + "/restored";
  ASSERT_EQ(mkdir(into.c_str(), 0755), 0);
  RestoreFields f = treeRestore(tree + "/a/b", into);
  Bytes end = restore(f);
  ASSERT_GE(end.size(), 17u);
  ASSERT_EQ(static_cast<uint8_t>(end[14]), 1) << agent.errors();
  // The restored files changed locally; the prompt's answer keeps them.
  std::string text = into + "/b/text.txt", deep = into + "/b/c/deep";
  vltc_test::writeFile(text, "local\n", 0644, 1700000000);
  vltc_test::writeFile(deep, "mine\n", 0755, 1700000000);
  f.replace = 1;
  prompts = 0;
  end = restore(f);
  ASSERT_GE(end.size(), 17u);
  EXPECT_EQ(prompts, 1);
  EXPECT_EQ(vltc_test::readAll(text), "local\n");
  EXPECT_EQ(vltc_test::readAll(deep), "mine\n");
  // Each file kept is logged as skipped.
  std::string log = vltc_test::readAll(logDir + "/vlterror.log");
  EXPECT_NE(log.find("VLM1946W"), std::string::npos) << log;
  EXPECT_NE(log.find("text.txt"), std::string::npos) << log;
}

TEST_F(AgentRestore, FileSpaceDeleteAndTheTableOfContentsLoad) {
  ASSERT_NO_FATAL_FAILURE(prepare());
  // The load is relayed to the server: its token and status come back.
  Bytes ids("\0\0\0\0\0\0\0\1", 8);
  ASSERT_TRUE(gui.send(
      VerbBytes(0x18300, 56, 56).u16(12, 1).u8(14, 5).bytes(15, ids).u32(19, 0).str()));
  Bytes started = gui.receive(60);
  ASSERT_EQ(AgentClient::typeOf(started), 0x18400u) << agent.errors();
  uint32_t token = agent_query_test::u32At(started, 14);
  ASSERT_TRUE(gui.send(
      VerbBytes(0x18300, 56, 56).u16(12, 1).u8(14, 2).bytes(15, ids).u32(19, token).str()));
  Bytes progress = gui.receive(60);
  ASSERT_EQ(AgentClient::typeOf(progress), 0x18400u) << agent.errors();
  EXPECT_EQ(agent_query_test::u32At(progress, 14), token);
  EXPECT_EQ(static_cast<uint8_t>(progress[18]), 2);

  // The whole file space goes: resp 0, and the server lists it no more.
  ASSERT_TRUE(gui.send(
      VerbBytes(0x12800, 40, 40).u16(12, 1).u32(14, fsID).u8(18, 1).ucs(19, "ALPHA").str()));
  Bytes answer = gui.receive(60);
  ASSERT_EQ(AgentClient::typeOf(answer), 0x12000u) << agent.errors();
  EXPECT_EQ((static_cast<uint8_t>(answer[14]) << 8) | static_cast<uint8_t>(answer[15]), 0);
  agent_query_test::QueryResult r =
      agent_query_test::runQuery(gui, agent_query_test::corrTableQuery("ALPHA", 0));
  ASSERT_GE(r.end.size(), 17u);
  EXPECT_EQ(static_cast<uint8_t>(r.end[14]), 1);
  for (const Bytes& e : r.responses) EXPECT_NE(agent_query_test::u32At(e, 26), fsID);
}

}  // namespace
