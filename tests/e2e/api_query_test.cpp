// The query host of the client API library against what vltc stored: the
// fixture tree backed up selectively and its /a archived with a
// description, then the lines api_query prints for each query.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/backup_vltc_test_support.h"

namespace {

class ApiQueryHostCase : public backup_test::BackupCase {};

std::vector<std::string> linesStarting(const std::string& out, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line))
    if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
  return found;
}

TEST_F(ApiQueryHostCase, TheHostListsVltcsVersionsAndCopies) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  ASSERT_NO_FATAL_FAILURE(makeFixtureTree());
  std::string out, err;
  ASSERT_EQ(vltc({"selective", tree + "/*", "-subdir=yes"}, &out, &err), 0) << out << err;
  ASSERT_EQ(vltc({"archive", tree + "/a/*", "-subdir=yes", "-description=apidesc"}, &out, &err), 0)
      << out << err;
  vltc_test::VltcChild child;
  std::vector<std::string> env = {"VLTI_DIR=" + installDir, "VLTI_CONFIG=" + installDir + "/vlt.opt",
                                  "VLTI_LOG=" + logDir,
                                  std::string("LD_LIBRARY_PATH=") + VLT_BIN_DIR, "PATH=/usr/bin:/bin"};
  ASSERT_TRUE(child.start(installDir, {"SECRET1", tree}, env, 0, 0, API_QUERY_PROGRAM));
  EXPECT_EQ(child.finish(), 0) << child.err;
  EXPECT_EQ(child.err, "");
  const std::string& o = child.out;
  for (const char* line :
       {"kvdSetUp rc=0\n", "kvdInitEx rc=0\n", "filespace infolen=0 unicode=0 id=set\n",
        "kvdGetNextQObj filespace end rc=121\n",
        "backup a/odd type=1 size=32769 state=1 class=DEFAULT id=set\n",
        "backup a/b/c/deep type=1 size=5 state=1 class=DEFAULT id=set\n",
        "backup with blank/file with blank type=1 size=6 state=1 class=DEFAULT id=set\n",
        "kvdGetNextQObj backup end rc=121\n", "active one class=DEFAULT\n",
        "kvdGetNextQObj active end rc=121\n", "archive a/odd size=32769 descr=apidesc\n",
        "archive a/b/c/deep size=5 descr=apidesc\n", "kvdGetNextQObj archive end rc=121\n",
        "classic a/odd size=32769 bytes=2732\n", "vltGetNextQObj end rc=121\n",
        "kvdTerminate rc=0\n", "kvdCleanUp rc=0\n"})
    EXPECT_NE(o.find(line), std::string::npos) << line << o;
  EXPECT_EQ(linesStarting(o, "kvdEndQuery rc=").size(), 5u) << o;
  EXPECT_EQ(linesStarting(o, "kvdEndQuery rc=0").size(), 5u) << o;
  // The six files below the tree's top and the two directories below /a,
  // every file by the active query, and what the archive took.
  EXPECT_EQ(linesStarting(o, "backup ").size(), 6u + 2u) << o;
  EXPECT_EQ(linesStarting(o, "backup a/b type=2 ").size(), 1u) << o;
  EXPECT_EQ(linesStarting(o, "active ").size(), 9u) << o;
  EXPECT_EQ(linesStarting(o, "archive ").size(), 4u) << o;
  EXPECT_EQ(linesStarting(o, "classic ").size(), 6u) << o;
}

}  // namespace
