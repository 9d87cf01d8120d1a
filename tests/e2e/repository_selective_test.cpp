// vltc as the snapshot-manager flavour against the repository in its own
// process: selective backups land in the staging directory's databases.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>

#include "common/repository/fm_db_filespace.h"
#include "common/repository/object_db.h"
#include "common/repository/repository_constants.h"
#include "tests/e2e/vltc_spine_test_support.h"

namespace {

// Runs selective backups of a small tree in a child process, then opens the staging directory's
// databases in the test's own process to see what was stored. The fixture builds the tree and the
// options but no password file, so each test first calls writePassword with the mode it needs,
// then selective. The databases are opened only after the client has returned.
class RepositorySelective : public vltc_test::SpineCase {
 protected:
  void SetUp() override {
    vltc_test::SpineCase::SetUp();
    if (HasFatalFailure()) return;
    staging = installDir + "/" + repository::kStagingDirName;
    ASSERT_EQ(mkdir(staging.c_str(), 0700), 0);
    tree = root.path() + "/tree";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0755), 0);
    std::ofstream(tree + "/a.txt") << "first\n";
    std::ofstream(tree + "/sub/b.txt") << "second\n";
    sysExtra = "  TESTFLAGS ENABLEVS\n";
    pointAt(1500);
    std::ofstream(installDir + "/vlt.opt") << "SERVERNAME local\n";
  }
  void writePassword(const std::string& text, mode_t mode) {
    std::string path = staging + "/" + repository::kRepositoryPasswordFile;
    std::ofstream(path) << text << "\n";
    // The mode decides the outcome: with 0600 the backup signs on, with 0644 the password is
    // ignored.
    chmod(path.c_str(), mode);
  }
  int selective(std::string* out, std::string* err) {
    return run({"selective", tree + "/", "-subdir=yes"}, "", out, err);
  }
  std::string errorLog() {
    std::ifstream in(logDir + "/vlterror.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string staging, tree;
};

TEST_F(RepositorySelective, BackupsLandInTheRepositoryAndKeepTwoVersions) {
  writePassword("SECRET1", 0600);
  std::string out, err;
  ASSERT_EQ(selective(&out, &err), 0) << out << err;
  // With the run above this makes three backups of a.txt, holding "first", "change 0" and "change
  // 1". Two versions are expected at the end, so the oldest must have been dropped.
  for (int i = 0; i < 2; ++i) {
    std::ofstream(tree + "/a.txt") << "change " << i << "\n";
    ASSERT_EQ(selective(&out, &err), 0) << out << err;
  }
  // The databases of the staging directory, opened as the repository does.
  fmDbNodeProxyDatabase nodes;
  fmDbFilespaceDatabase spaces;
  fmDbObjectDatabase objects;
  ASSERT_EQ(nodes.fmDbNodeProxyDbInit(staging.c_str(), 7, 1), 0);
  ASSERT_EQ(spaces.fmDbFSDbInit(staging.c_str(), 7, 1), 0);
  ASSERT_EQ(objects.fmDbObjDbInit(staging.c_str(), 7, 1), 0);
  // The object database is given the other two before it is opened, and all three are initialised
  // on the same directory.
  objects.fmDbObjDbShareDatabases(&nodes, &spaces);
  ASSERT_EQ(spaces.fmDbFSDbOpen("ALPHA", 1, 60, 0), 0);
  auto filespaces = spaces.fmDbFsDbLoadFSList();
  ASSERT_NE(filespaces, nullptr);
  EXPECT_GT(filespaces->GetNumItems(filespaces), 0u);
  // The loaded list is the caller's to free, and the filespace database is closed before the
  // object database is opened.
  delete_LinkedList(filespaces);
  spaces.fmDbFSDbClose(0, 0);
  ASSERT_EQ(objects.fmDbObjDbOpen("ALPHA", "", 1, 0, 60, 0), 0);
  auto fsNames = objects.fmDbObjDbFilespaces();
  ASSERT_FALSE(fsNames.empty());
  const std::string fs = fsNames[0].first;
  // Names as the client sends them: the directory with its closing
  // delimiter as high-level name, the file's name as low-level name.
  const std::string hl = (fs == "/" ? tree : tree.substr(fs.size())) + "/";
  fmbDObjectQueryResults* b = objects.QueryActiveObject(fs.c_str(), (hl + "sub/").c_str(), "b.txt");
  EXPECT_NE(b, nullptr) << "sub/b.txt";
  // The expectation above does not end the test, so a null result can reach this point.
  if (b != nullptr) fmDbObjectDatabase::freeQueryResult(b);
  objectVersionsDbInfo versions{};
  std::string key;
  fmDBRecord entry{};
  ASSERT_EQ(objects.QueryObjectVersionInfo(fs.c_str(), hl.c_str(), "a.txt", &versions, &key, &entry), 0);
  // EXPECT_EQ takes its arguments by reference, and the local copies give it plain variables
  // whatever the layout of the struct.
  const uint16_t kept = versions.numVersions;
  const uint64_t active = versions.activeObjId;
  EXPECT_EQ(kept, 2);
  EXPECT_NE(active, 0u);
  objects.fmDbObjDbClose(0, 0);
}

TEST_F(RepositorySelective, AnUnusablePasswordFailsSignOnAndAddsNoNode) {
  writePassword("SECRET1", 0644);  // readable by others: ignored
  std::string out, err;
  EXPECT_NE(selective(&out, &err), 0) << out << err;
  // 137: the message of a failed authentication.
  EXPECT_NE(errorLog().find("VLM1025E"), std::string::npos) << errorLog() << out << err;
  fmDbNodeProxyDatabase nodes;
  ASSERT_EQ(nodes.fmDbNodeProxyDbInit(staging.c_str(), 7, 1), 0);
  ASSERT_EQ(nodes.fmDbNodeProxyDbOpen(1, 60, 0), 0);
  // The criteria start zeroed, so the node name is the sole field set for the query.
  fmDbNodeQueryCriteria c{};
  strcpy(c.nodeName, "ALPHA");
  fmQueryHandle* q = nodes.fmDbNodeProxyDbQueryBegin(fmDbQueryNode, &c);
  ASSERT_NE(q, nullptr);
  void* r = nullptr;
  // Zero would mean that a record was delivered. The failed sign-on must not have registered
  // ALPHA, so the first fetch has to return something else.
  EXPECT_NE(nodes.fmDbNodeProxyDbGetNextQueryResult(q, &r), 0);
  // r stays null unless the fetch fills it in, so a record is freed only when the expectation
  // above has failed. The query is ended before its database is closed.
  if (r != nullptr) nodes.fmDbNodeProxyDbFreeQueryResult(fmDbQueryNode, r);
  nodes.fmDbNodeProxyDbQueryEnd(q);
  nodes.fmDbNodeProxyDbClose(0, 0);
}

}  // namespace
