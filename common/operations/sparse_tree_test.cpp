/*
 * Checks how tlSolveSparseTree walks an object's parent directories, asks the server about them
 * and sends those it lacks. No server takes part: kFakes stands in for the query, reopen and send
 * calls, and the fakes take their answers from the fixture's Script and log their calls there. A
 * test sets the answers, runs solve on a path below a real temporary directory and compares the
 * logs, in which order counts. The known directories live in the producer's private data, so they
 * carry over from one solve to the next until the tree is destroyed.
 */
#include "common/operations/sparse_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "common/backup/backup_spec.h"
#include "common/comm/session.h"
#include "common/core/memory_pool.h"
#include "common/core/temp_dir_test_support.h"
#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/operations/func_spec_info.h"
#include "common/operations/operations_constants.h"
#include "common/operations/txn_producer.h"
#include "common/verbs/query_resp.h"

namespace {

// What the solving asked and sent, and what the fake server answers.
struct Script {
  std::map<std::string, int> answers;  // by hl + ll; absent: 2
  std::vector<int> queryRcs;           // when not empty: the answers in order
  std::vector<int> reopenRcs;          // in order; then 0
  std::vector<std::string> queries;    // kind:hl|ll:owner
  std::vector<std::string> sends;      // action:hl|ll
  std::vector<Attrib> sentAttribs;
  std::vector<std::string> ids;        // objId/groupObjId
  std::vector<std::string> reports;    // code:hl|ll
  int reopens = 0;
  int sendRc = 0;
};
// The replaced calls have no parameter for test data, so the fakes reach the script through this
// pointer. It is valid only between SetUp and TearDown, and the fakes use it without a null test.
Script* script = nullptr;

// The bar keeps the split between the two name parts visible: "/a" with "/b" gives "/a|/b", and a
// top directory, whose first part is empty, gives "|/a".
std::string nameOf(const fileSpec_t* spec) { return std::string(spec->hl) + "|" + spec->ll; }

int fakeQuery(Sess_o*, uint8_t kind, fileSpec_t* spec, uint8_t, const char*, const char* owner,
              uint8_t, Attrib* attr, ServerAttrib* srv, const char*, groupTable_t*, dsBackType_t) {
  script->queries.push_back(std::to_string(kind) + ":" + nameOf(spec) + ":" + owner);
  if (!script->queryRcs.empty()) {
    int rc = script->queryRcs.front();
    // The last code is never removed, so it repeats for all later queries: {-50} fails without
    // end, while {-50, 0} fails once and then keeps answering 0.
    if (script->queryRcs.size() > 1) script->queryRcs.erase(script->queryRcs.begin());
    return rc;
  }
  // The key joins both name parts without a bar, so an answer for /a/b is stored under "/a/b".
  auto it = script->answers.find(std::string(spec->hl) + spec->ll);
  if (it == script->answers.end()) return 2;
  attr->size = 4096;
  // The query was logged above, so the count already includes it: the first query of a test gives
  // 501, the second 502. The expected ids rely on this.
  srv->objId = 500 + script->queries.size();
  return it->second;
}
int fakeReopen(Sess_o*, sessReconnectCallback_t, void*) {
  script->reopens++;
  if (script->reopenRcs.empty()) return 0;
  int rc = script->reopenRcs.front();
  script->reopenRcs.erase(script->reopenRcs.begin());
  return rc;
}
int fakeBackObj(txnProducerObject_t*, int action, backupSpec*, Attrib* attr, fileSpec_t* spec) {
  script->sends.push_back(std::to_string(action) + ":" + nameOf(spec));
  script->sentAttribs.push_back(*attr);
  return script->sendRc;
}
int fakeArchFile(txnProducerObject_t*, int action, backupSpec*, Attrib* attr, ServerAttrib* srv,
                 const char*, fileSpec_t* spec) {
  // The suffix shows whether server attributes were handed over, which tells a send based on the
  // server's held copy from a plain one.
  script->sends.push_back(std::to_string(action) + ":" + nameOf(spec) +
                          (srv != nullptr ? ":srv" + std::to_string(srv->objId) : ""));
  script->sentAttribs.push_back(*attr);
  return script->sendRc;
}
int fakeInsertObjId(txnProducerObject_t*, uint64_t objId, uint64_t groupObjId) {
  script->ids.push_back(std::to_string(objId) + "/" + std::to_string(groupObjId));
  return 0;
}
// The tests that report directories still expect solve to give 0, so this answer must not become
// the result of the solving.
int recordReport(int code, TxnBlock* item, void*) {
  script->reports.push_back(std::to_string(code) + ":" + nameOf(item->fileSpec));
  return 140;
}

const operations::SparseTreeCalls kFakes = {fakeQuery, fakeReopen, fakeBackObj, fakeArchFile,
                                            fakeInsertObjId};

class SparseTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mpPoolInit();
    // The script has to be in place before the fakes are installed, since they write to it on
    // their first call.
    script = &s;
    operations::spSetCalls(&kFakes);
    ASSERT_FALSE(dir.path().empty());
    for (const char* d : {"/a", "/a/b", "/a/b/c", "/a/b/d"})
      ASSERT_EQ(mkdir((dir.path() + d).c_str(), 0750), 0);
    // Unlike mkdir, chmod is not cut down by the umask, and a mode that differs from the other
    // directories lets a test tell whose attributes were sent.
    chmod((dir.path() + "/a/b").c_str(), 0711);
    sess = new_SessionObject(nullptr, 0);
    ASSERT_NE(sess, nullptr);
    prod = tlNewProducerTxn(sess, recordReport, 1, nullptr);
    ASSERT_NE(prod, nullptr);
    prod->priv->reportDirs = 0;
    // A count above zero stands for a batch that already holds something; with zero, an archive
    // switches reportDirs on, as a later test shows.
    prod->priv->txnListCount = 1;
  }
  // GoogleTest runs this even when an ASSERT in SetUp failed, so the producer and the session may
  // still be null here. The tree goes before the producer because it hangs on the producer's
  // private data.
  void TearDown() override {
    for (fileSpec_t* f : specs) fmDeleteFileSpec(f);
    if (prod != nullptr) {
      SpTrDestroy(prod->priv);
      tlDeleteProducerTxn(prod);
    }
    if (sess != nullptr) delete_SessionObject(sess);
    operations::spSetCalls(nullptr);
    script = nullptr;
  }
  // Bits count from the high end of each byte: bit 9 sets 0x40 in byte 1 and bit 18 sets 0x20 in
  // byte 2. The map has 16 bytes, so a bit must lie from 0 to 127.
  void serverBits(std::initializer_list<int> bits) {
    unsigned char map[16] = {};
    for (int bit : bits) map[bit / 8] |= static_cast<unsigned char>(0x80 >> (bit % 8));
    sess->sessCopyFuncMap(map);
  }
  // The temporary directory serves as the file space, so hl and ll name places that really exist
  // below it. The fixture keeps the spec and deletes it in TearDown; a test must not.
  fileSpec_t* object(const char* hl, const char* ll) {
    fileSpec_t* f = fmNewFileSpec(dir.path().c_str(), hl, ll);
    f->fsID = 3;
    specs.push_back(f);
    return f;
  }
  int solve(uint8_t kind, fileSpec_t* spec) {
    // The backup spec lives only for the duration of the call.
    backupSpec bs{spec};
    return tlSolveSparseTree(prod, sess, &bs, kind, "descr", nullptr);
  }

  Script s;
  core_test::TempDir dir;
  Sess_o* sess = nullptr;
  txnProducerObject_t* prod = nullptr;
  std::vector<fileSpec_t*> specs;
};

TEST_F(SparseTreeTest, MissingParentsGoFirstEachOnceAndAKnownPathSendsNothing) {
  ASSERT_EQ(solve(kSparseBackup, object("/a/b/c", "/f")), 0);
  // The parent path /a/b/c is cut at each slash and worked from the top down, so a directory is
  // sent only after the one that holds it.
  const std::vector<std::string> firstSends = {"2:|/a", "2:/a|/b", "2:/a/b|/c"};
  EXPECT_EQ(s.sends, firstSends);
  EXPECT_EQ(s.queries, (std::vector<std::string>{"11:|/a:*", "11:/a|/b:*", "11:/a/b|/c:*"}));
  // Each parent goes with its own attributes, read from the file system.
  ASSERT_EQ(s.sentAttribs.size(), 3u);
  EXPECT_EQ(s.sentAttribs[1].dep.mode & 07777, 0711u);
  EXPECT_EQ(s.sentAttribs[0].dep.mode & 07777, 0750u);

  // A sibling in a known directory, and the same object again: nothing.
  ASSERT_EQ(solve(kSparseBackup, object("/a/b/c", "/g")), 0);
  ASSERT_EQ(solve(kSparseBackup, object("/a/b/c", "/f")), 0);
  EXPECT_EQ(s.sends.size(), 3u);
  EXPECT_EQ(s.queries.size(), 3u);
  // A new branch below a known directory: only the new directory.
  ASSERT_EQ(solve(kSparseBackup, object("/a/b/d", "/h")), 0);
  EXPECT_EQ(s.sends.back(), "2:/a/b|/d");
  EXPECT_EQ(s.sends.size(), 4u);
  EXPECT_TRUE(s.reports.empty());  // reportDirs is off
}

TEST_F(SparseTreeTest, DirectoriesTheScanWalkedOrTheServerHasAreNotSent) {
  fileSpec_t* walked = object("/a", "/x");
  Attrib a{};
  // Adding /a/x by hand makes its parent /a known, which is why the queries below start at /a/b.
  ASSERT_EQ(tlAddToSparseTree(prod, walked, &a), 0);
  s.answers[std::string("/a/b")] = 0;  // on the server already
  ASSERT_EQ(solve(kSparseBackup, object("/a/b/c", "/f")), 0);
  EXPECT_EQ(s.queries, (std::vector<std::string>{"11:/a|/b:*", "11:/a/b|/c:*"}));
  EXPECT_EQ(s.sends, (std::vector<std::string>{"2:/a/b|/c"}));
}

TEST_F(SparseTreeTest, ReportedDirectoriesAndSwitchedOffTree) {
  prod->priv->reportDirs = 1;
  ASSERT_EQ(solve(kSparseBackup, object("/a/b", "/f")), 0);
  EXPECT_EQ(s.reports, (std::vector<std::string>{"68:|/a", "68:/a|/b"}));
  EXPECT_EQ(prod->priv->sparseTree, 1);  // on again after the sends
  prod->priv->sparseTree = 0;
  ASSERT_EQ(solve(kSparseBackup, object("/a/b/d", "/f")), 0);
  // With the tree off, even the new directory /a/b/d adds nothing to the two sends made before.
  EXPECT_EQ(s.sends.size(), 2u);
}

TEST_F(SparseTreeTest, ArchiveRulesByServerFunctions) {
  struct Case {
    const char* name;
    std::initializer_list<int> bits;
    uint8_t filesOnly;
    int serverHasA;  // the answer for /a
    std::vector<std::string> queries;
    std::vector<std::string> sends;
  };
  const Case cases[] = {
      {"no owner function: not asked, archived", {}, 0, 2, {}, {"29:|/a", "29:/a|/b"}},
      {"owner function: asked under the owner", {9}, 0, 2,
       {"10:|/a:root", "10:/a|/b:root"}, {"29:|/a", "29:/a|/b"}},
      {"files only: nothing sent", {9, 18}, 1, 2, {"10:|/a:root", "10:/a|/b:root"}, {}},
      {"found with files-only server: held copy", {9, 18}, 0, 0,
       {"10:|/a:root", "10:/a|/b:root"}, {"36:|/a:srv501", "29:/a|/b"}},
      {"found, older server: nothing for it", {9}, 0, 0,
       {"10:|/a:root", "10:/a|/b:root"}, {"29:/a|/b"}},
  };
  for (const Case& c : cases) {
    // Without this, /a and /a/b would be known from the previous case and not asked again. In the
    // first round there is no tree yet, so destroying must also work on an empty state.
    SpTrDestroy(prod->priv);
    // Clearing the queries restarts the object ids too: /a is asked first in its case and so gets
    // the 501 expected in the held copy send.
    s.queries.clear();
    s.sends.clear();
    s.answers.clear();
    s.answers["/a"] = c.serverHasA;
    serverBits(c.bits);
    prod->priv->filesOnly = c.filesOnly;
    ASSERT_EQ(solve(kSparseArchive, object("/a/b", "/f")), 0) << c.name;
    EXPECT_EQ(s.queries, c.queries) << c.name;
    EXPECT_EQ(s.sends, c.sends) << c.name;
  }
}

TEST_F(SparseTreeTest, AnEmptyArchiveBatchReportsItsDirectories) {
  prod->priv->txnListCount = 0;
  ASSERT_EQ(solve(kSparseArchive, object("/a", "/f")), 0);
  EXPECT_EQ(prod->priv->reportDirs, 1);
  EXPECT_EQ(s.reports, (std::vector<std::string>{"68:|/a"}));
}

TEST_F(SparseTreeTest, GroupMemberJoinsTheIdListAndIsReported) {
  s.answers["/a"] = 982;
  fileSpec_t* f = object("/a", "/f");
  // The pair reaches the id list as the single number 42, next to the 501 that the first query
  // gave as object id.
  f->groupObjId = {0, 42};
  ASSERT_EQ(solve(kSparseBackup, f), 0);
  EXPECT_EQ(s.ids, (std::vector<std::string>{"501/42"}));
  EXPECT_EQ(s.reports, (std::vector<std::string>{"96:|/a", "68:|/a"}));
  EXPECT_TRUE(s.sends.empty());
}

TEST_F(SparseTreeTest, UnreadableDirectoryEndsTheSolvingWithoutError) {
  // No such directory exists below the temporary one, so its attributes cannot be read; the empty
  // query log shows that they are read before the server is asked.
  ASSERT_EQ(solve(kSparseBackup, object("/nowhere/deeper", "/f")), 0);
  EXPECT_TRUE(s.queries.empty());
  EXPECT_TRUE(s.sends.empty());
}

TEST_F(SparseTreeTest, QueryAndSendFailuresEndTheObject) {
  s.queryRcs = {136};
  EXPECT_EQ(solve(kSparseBackup, object("/a/b", "/f")), 136);
  EXPECT_TRUE(s.sends.empty());
  s.queryRcs = {102};
  // The same path is asked again although the call before failed, so a directory whose query
  // failed must not count as known.
  EXPECT_EQ(solve(kSparseBackup, object("/a/b", "/f")), 102);
  EXPECT_EQ(prod->priv->spTrees, nullptr);  // solved afresh next time
  EXPECT_EQ(prod->priv->spTreePool, -1);
  s.queryRcs = {2};
  s.sendRc = 7;
  EXPECT_EQ(solve(kSparseBackup, object("/a/b", "/f")), 7);
  // The tree is switched back on after a failed send as well.
  EXPECT_EQ(prod->priv->sparseTree, 1);
}

// A peer that drops every session right after sign-on: the reopen succeeds
// each time and the query fails again. Four rounds, then 500.
TEST_F(SparseTreeTest, LostSessionIsReopenedAtMostFourTimes) {
  struct Case {
    const char* name;
    std::vector<int> queryRcs;
    std::vector<int> reopenRcs;
    int expected;
    int reopens;
  };
  const Case cases[] = {
      {"always lost", {-50}, {}, operations::kRcReopenGaveUp, operations::kReopenRounds},
      {"reopen refused for good", {-50}, {-1, -1, -1, -1, -1, -1}, operations::kRcReopenGaveUp,
       operations::kReopenRounds},
      {"reopen answers a code", {-50}, {-1, 54}, 54, 2},
      {"back after one reopen", {-50, 0}, {}, 0, 1},
  };
  for (const Case& c : cases) {
    // The directory /a must be unknown in every case, or no query would be made and no session
    // lost.
    SpTrDestroy(prod->priv);
    s.queryRcs = c.queryRcs;
    s.reopenRcs = c.reopenRcs;
    s.reopens = 0;
    s.sends.clear();
    int rc = solve(kSparseBackup, object("/a", "/f"));
    EXPECT_EQ(rc, c.expected) << c.name;
    EXPECT_EQ(s.reopens, c.reopens) << c.name;
  }
}

TEST_F(SparseTreeTest, DeepAndLongPathsAreSolvedWhole) {
  // 40 levels whose path passes 1,280 bytes (the old work buffers).
  std::string path;
  for (int i = 0; i < 40; ++i) {
    path += "/" + std::string(40, static_cast<char>('a' + i % 26));
    ASSERT_EQ(mkdir((dir.path() + path).c_str(), 0700), 0) << path.size();
  }
  // Each level adds a slash and 40 letters, 41 characters, so 40 levels make 1,640.
  ASSERT_GT(path.size(), 1280u);
  ASSERT_EQ(solve(kSparseBackup, object(path.c_str(), "/f")), 0);
  ASSERT_EQ(s.sends.size(), 40u);
  // The last 41 characters are the deepest directory with its slash; the 1,599 before them are its
  // parent path.
  EXPECT_EQ(s.sends.back(), "2:" + path.substr(0, path.size() - 41) + "|" + path.substr(path.size() - 41));
  EXPECT_EQ(prod->priv->spPath, dir.path() + path);
}

TEST_F(SparseTreeTest, TreesAreKeptPerFileSpace) {
  fileSpec_t* one = object("/a", "/f");
  fileSpec_t* two = object("/a", "/f");
  two->fsID = 4;
  ASSERT_EQ(solve(kSparseBackup, one), 0);
  ASSERT_EQ(solve(kSparseBackup, two), 0);
  // The same directory /a goes once for each file space, as being known in one says nothing about
  // the other.
  EXPECT_EQ(s.sends.size(), 2u);
  ASSERT_NE(prod->priv->spTrees, nullptr);
  EXPECT_EQ(prod->priv->spTrees->fsID, 4u);  // newest first
  ASSERT_NE(prod->priv->spTrees->next, nullptr);
  EXPECT_EQ(prod->priv->spTrees->next->fsID, 3u);
  // TearDown destroys the tree a second time, so the call has to leave a state that it accepts
  // again.
  SpTrDestroy(prod->priv);
  EXPECT_EQ(prod->priv->spTrees, nullptr);
  EXPECT_EQ(prod->priv->spTreePool, -1);
}

}  // namespace
