// vltadmc as the snapshot-manager flavour (TCPSERVERADDRESS
// BLINKCOPYMANAGER) against the repository in its own process: the
// repository's administrative commands, their lines and exit codes, and the
// dump file in the working directory. No vltserver takes part. (VltcChild
// runs VLTC_PROGRAM, which this target names vltadmc.)
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "common/repository/repository_constants.h"
#include "tests/e2e/vltc_spine_test_support.h"

namespace {

// These tests run the program once per command and judge it by its exit code, its combined output
// and the files it leaves. The fixture first prepares an install directory with a staging
// subdirectory, the repository password and two option files. Commands within a test build on one
// another, because what one stores in the repository is still there for the next process.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class RepositoryAdmin : public vltc_test::SpineCase {
 protected:
  void SetUp() override {
    vltc_test::SpineCase::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so without this check the
    // setup would go on with a half-made fixture.
    if (HasFatalFailure()) return;
    const std::string staging = installDir + "/" + repository::kStagingDirName;
    ASSERT_EQ(mkdir(staging.c_str(), 0700), 0);
    const std::string password = staging + "/" + repository::kRepositoryPasswordFile;
    std::ofstream(password) << "REPOPW1\n";
    // The stream is a temporary and is already closed here. It created the file with a mode that
    // depends on the umask, so the owner-only mode is set explicitly.
    ASSERT_EQ(chmod(password.c_str(), 0600), 0);
    std::ofstream(installDir + "/vlt.sys") << "SERVERNAME local\n  COMMMETHOD TCPIP\n"
                                              "  TCPSERVERADDRESS BLINKCOPYMANAGER\n  TCPPORT 1500\n"
                                              "  NODENAME NODE1\n";
    std::ofstream(installDir + "/vlt.opt") << "SERVERNAME local\n";
  }
  // vltadmc with one command; -pa is not the repository password, which
  // the password file holds.
  int admin(const std::string& command, std::string* out) {
    // Standard error is collected apart and then appended, so a search in out covers both streams.
    std::string err;
    int code = run({"-id=NODE1", "-pa=x", command}, "", out, &err);
    *out += err;
    return code;
  }
};

TEST_F(RepositoryAdmin, RegisterAndQueryNodes) {
  std::string out;
  EXPECT_EQ(admin("*KVD* register node NODE2", &out), 0) << out;
  EXPECT_NE(out.find("Command completed successfully."), std::string::npos) << out;
  EXPECT_EQ(admin("*KVD* query node", &out), 0) << out;
  const size_t heading = out.find("Nodes\n" + std::string(41, '-') + "\n");
  ASSERT_NE(heading, std::string::npos) << out;
  // The search starts at the heading, and the newlines on both sides demand a whole line: NODE10
  // would not pass for NODE1. NODE1 is just the id the commands run under, NODE2 the node
  // registered above.
  const size_t node1 = out.find("\nNODE1\n", heading), node2 = out.find("\nNODE2\n", heading);
  EXPECT_NE(node1, std::string::npos) << out;
  EXPECT_NE(node2, std::string::npos) << out;
}

TEST_F(RepositoryAdmin, AFailedCommandEndsWithItsResultCodeAndNoSuccessLine) {
  std::string out;
  ASSERT_EQ(admin("*KVD* define domain D1", &out), 0) << out;
  // The same definition again is the failing case: a duplicate domain gives 10, while an unknown
  // command or a missing marker gives 2.
  EXPECT_EQ(admin("*KVD* define domain D1", &out), 10) << out;
  // out is reused, so this check relies on run replacing the text of the first, successful define.
  EXPECT_EQ(out.find("Command completed successfully."), std::string::npos) << out;
  EXPECT_EQ(admin("*KVD* frobnicate", &out), 2) << out;
  EXPECT_EQ(admin("query node", &out), 2) << out;  // no marker
}

TEST_F(RepositoryAdmin, HelpPrintsThe38Lines) {
  std::string out;
  EXPECT_EQ(admin("*KVD* help", &out), 0) << out;
  EXPECT_EQ(vltc_test::countOf(out, "************** INTERNAL USE ONLY ! **************"), 2) << out;
  for (const char* line : {"   DEFINE DOMAIN domain\n", "   DUMP [file-name]\n", "   QUERY MGMTCLASS domain policyset mgmtclass \n",
                           "   UPDATE COPYGROUP domain policyset mgmtclass copygroup\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  EXPECT_EQ(vltc_test::countOf(out, "[VERE=n] [VERD=n] [RETE=n] [RETO=n]"), 2) << out;
  // Both positions lie inside a banner's text, so the substring includes the newline that ends the
  // first banner but not the one that ends the last: 39 in all.
  const size_t first = out.find("INTERNAL USE ONLY"), last = out.rfind("INTERNAL USE ONLY");
  // Between the banners: the first line's blank line, lines 2 to 37, and
  // the blank line before the last banner.
  EXPECT_EQ(vltc_test::countOf(out.substr(first, last - first), "\n"), 2 + 36 + 1) << out;
}

TEST_F(RepositoryAdmin, DumpWritesItsFileInTheWorkingDirectoryOnly) {
  std::string out;
  EXPECT_EQ(admin("*KVD* dump", &out), 0) << out;
  EXPECT_NE(out.find("Dumping KVD Client Virtual Server databases to file 'VSDBDUMP.TXT'..."), std::string::npos)
      << out;
  // A missing file reads as an empty string, which makes the searches below fail.
  const std::string dump = readAll(installDir + "/VSDBDUMP.TXT");
  EXPECT_NE(dump.find("\n\nBlink Manager Node Proxy Database Dump\n\n"), std::string::npos);
  EXPECT_NE(dump.find("\n\nBlink Manager Filespace Database Dump\n\n"), std::string::npos);
  EXPECT_NE(dump.find("\n\nBlink Manager Objects Database Dump\n\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat((installDir + "/VSDBDUMP.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A name that leads out of the working directory is refused with 3. Both spellings are looked
  // for, so a file written under an upper-cased name would be noticed too.
  EXPECT_EQ(admin("*KVD* dump ../x", &out), 3) << out;
  EXPECT_NE(access((root.path() + "/X").c_str(), F_OK), 0);
  EXPECT_NE(access((root.path() + "/x").c_str(), F_OK), 0);
}

}  // namespace
