// Backups, archives and a preview through a started vltagent signed on to
// vltserver: the GUI's verbs are built from their layout tables and what
// the server stored is read with `vltserver list-objects`.
#include <fstream>
#include <sstream>

#include "tests/e2e/agent_backup_test_support.h"

namespace {

using agent_backup_test::AgentBackupCase;
using agent_backup_test::BackupFields;
using agent_backup_test::TxnAnswer;
using agent_test::AgentClient;
using agent_test::VerbBytes;

// The two halves depend on each other: the incremental can only find nothing to do because the
// selective run before it has stored the whole tree and no file changes in between.
TEST_F(AgentBackupCase, SelectiveStoresEveryObjectAndAnIncrementalAfterItStoresNothing) {
  makeFixtureTree();
  startAgent();
  BackupFields selective = agent_backup_test::fields(fileSpace, treeHl, "/*");
  TxnAnswer answer = transaction(agent_backup_test::diBackup(selective));
  EXPECT_EQ(answer.vote, 1) << agent.errors();
  EXPECT_EQ(answer.reason, 0);
  // transaction() leaves lastStats empty when no diStatsNew arrived, so the test has to stop here
  // before it indexes up to byte 184.
  ASSERT_FALSE(answer.lastStats.empty()) << agent.errors();
  EXPECT_EQ(static_cast<unsigned char>(answer.lastStats[184]), 2) << "tsType";
  EXPECT_EQ(static_cast<unsigned char>(answer.lastStats[82]), 1) << "completedFlag";
  const std::set<std::string> entries = treeEntries();
  // A lower bound only; the exact check, each entry once and active, is expectEachOnceActive()
  // below.
  EXPECT_GE(u32At(answer.lastStats, 19), entries.size()) << "objectsCompleted";
  EXPECT_EQ(u32At(answer.lastStats, 23), 0u) << "objectsFailed";
  backup_test::expectEachOnceActive(entries, byPath("backup"));
  const size_t before = stored().size();

  BackupFields incremental = agent_backup_test::fields(fileSpace, treeHl, "/*");
  incremental.type = 0;
  answer = transaction(agent_backup_test::diBackup(incremental));
  EXPECT_EQ(answer.vote, 1) << agent.errors();
  EXPECT_EQ(answer.reason, 0);
  EXPECT_EQ(stored().size(), before) << "the incremental stored objects again";
}

// Two selections in successive transactions of one controller: the first
// leaves it open, the second ends it; both files are stored.
TEST_F(AgentBackupCase, TwoSelectionsOfOneBackupStoreBothFiles) {
  makeFixtureTree();
  startAgent();
  BackupFields first = agent_backup_test::fields(fileSpace, treeHl + "/a/b", "/text.txt");
  // Goes out as byte 69. The second selection keeps the default 1, and that is what ends the
  // backup.
  first.finished = 0;
  TxnAnswer answer = transaction(agent_backup_test::diBackup(first));
  EXPECT_EQ(answer.vote, 1) << agent.errors();
  EXPECT_EQ(answer.reason, 0);
  BackupFields second = agent_backup_test::fields(fileSpace, treeHl + "/a", "/odd");
  answer = transaction(agent_backup_test::diBackup(second));
  EXPECT_EQ(answer.vote, 1) << agent.errors();
  EXPECT_EQ(answer.reason, 0);
  // Keys are relative to the fixture tree: treeHl + "/a/b" with "/text.txt" is found as
  // "a/b/text.txt".
  auto objects = byPath("backup");
  EXPECT_EQ(objects.count("a/b/text.txt"), 1u) << agent.errors();
  EXPECT_EQ(objects.count("a/odd"), 1u) << agent.errors();
  for (const auto& o : stored()) fprintf(stderr, "DBG %s %s %s %s %u ins=%llu data=%llu\n", o.repo.c_str(), o.state.c_str(), o.hl.c_str(), o.ll.c_str(), o.type, o.inserted, o.data);
  for (const auto& v : answer.verbs) fprintf(stderr, "DBGV %x len %zu\n", AgentClient::typeOf(v), v.size());
}

TEST_F(AgentBackupCase, AnArchiveStoresCopiesWithItsDescription) {
  makeFixtureTree();
  startAgent();
  BackupFields archive = agent_backup_test::fields(fileSpace, treeHl + "/a/b", "/*");
  archive.type = 4;
  archive.description = "agent archive";
  TxnAnswer answer = transaction(agent_backup_test::diBackup(archive));
  EXPECT_EQ(answer.vote, 1) << agent.errors();
  EXPECT_EQ(answer.reason, 0);
  auto objects = byPath("archive");
  // Fatal because the next line reads the first element of this entry, which must exist.
  ASSERT_EQ(objects.count("a/b/text.txt"), 1u) << agent.errors();
  EXPECT_EQ(objects["a/b/text.txt"][0].descr, "agent archive");
  EXPECT_EQ(objects.count("a/b/c/deep"), 1u);
  EXPECT_TRUE(byPath("backup").empty());
}

TEST_F(AgentBackupCase, APreviewWritesTheFileInTheLogDirectory) {
  makeFixtureTree();
  startAgent();
  VerbBytes v(0x14A00, 69, 69);
  v.ucs(18, fileSpace).ucs(22, treeHl).ucs(26, "/*").u8(30, 2).u8(31, 1).u8(32, 1).u8(33, 1);
  v.u8(42, 1).u8(48, 1);
  // Sent without diBeginTxn, so transaction() does not fit: the answer is one verb with its result
  // at offset 14, not a series closed by diEndTxn.
  ASSERT_TRUE(gui.send(v.str()));
  agent_test::Bytes answer = gui.receive(60);
  ASSERT_EQ(AgentClient::typeOf(answer), 0x12000u) << agent.errors();
  EXPECT_EQ(AgentClient::u16At(answer, 14), 0) << agent.errors();
  // Opened only after the answer, the test's one sign that the preview has been written.
  std::ifstream in(logDir + "/vltprev.txt");
  ASSERT_TRUE(in.good()) << "no preview file in " << logDir;
  std::stringstream text;
  text << in.rdbuf();
  for (const char* name : {"text.txt", "deep", "odd", "empty"})
    EXPECT_NE(text.str().find(name), std::string::npos) << name << "\n" << text.str();
  struct stat st {};
  ASSERT_EQ(stat((logDir + "/vltprev.txt").c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone, as
  // the file lists the user's file names.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AgentBackupCase, RequestsThisPlatformDoesNotOfferEndTheirTransaction) {
  startAgent();
  // diQryADObjects in a transaction, diSetupAction in the ready state.
  TxnAnswer answer = transaction(VerbBytes(0x1A600, 30, 30).str());
  EXPECT_EQ(answer.vote, 2);
  EXPECT_EQ(answer.reason, 906);
  // Sent bare, outside a transaction, yet answered with a diEndTxn, so the reason is read at
  // offset 15 just as transaction() does.
  ASSERT_TRUE(gui.send(VerbBytes(0x1D200, 30, 30).str()));
  agent_test::Bytes setup = gui.receive(30);
  ASSERT_EQ(AgentClient::typeOf(setup), 0x10C00u);
  EXPECT_EQ(AgentClient::u16At(setup, 15), 906);
  // diBackupDb: a zero total, then commit.
  VerbBytes db(0x1A000, 21, 21);
  db.ucs(14, "cfg").u8(18, 1);
  answer = transaction(db.str());
  // transaction() also keeps the closing diEndTxn in verbs, so two means one data verb plus the
  // end.
  ASSERT_EQ(answer.verbs.size(), 2u);
  EXPECT_EQ(AgentClient::typeOf(answer.verbs[0]), 0x1A100u);
  EXPECT_EQ(answer.verbs[0].size(), 23u);
  EXPECT_EQ(answer.vote, 1);
  EXPECT_EQ(answer.reason, 0);
  // A ping is answered in kind only if the refusals above left the conversation usable.
  EXPECT_TRUE(gui.send(AgentClient::ping()));
  EXPECT_EQ(AgentClient::typeOf(gui.receive()), 0x10A00u) << "not back in the ready state";
}

}  // namespace
