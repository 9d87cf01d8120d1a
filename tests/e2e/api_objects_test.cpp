// The changing and remote host of the client API library against vltserver:
// api_objects, a C program that links libvltapi alone, prints one line per
// call, and its lines are compared whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/api_vltserver_test_support.h"

namespace {

// Adds to the session fixture a way to run the C program as a separate process against the
// fixture's server and installation directory.
class ApiObjectsHostCase : public api_e2e::ApiSessionCase {
 protected:
  // Returns the program's exit code and puts its standard output in *out. The checks inside are
  // EXPECT ones because gtest's ASSERT macros need a function returning void; a failed check is
  // therefore recorded and the output still reaches the caller.
  int runHost(std::string* out) {
    vltc_test::VltcChild child;
    // The child's settings are spelled out here: the options file and log directory of this
    // fixture, and the library path through which the loader finds libvltapi.
    std::vector<std::string> env = {"VLTI_DIR=" + installDir, "VLTI_CONFIG=" + installDir + "/vlt.opt",
                                    "VLTI_LOG=" + logDir, std::string("LD_LIBRARY_PATH=") + VLT_BIN_DIR,
                                    "PATH=/usr/bin:/bin"};
    EXPECT_TRUE(child.start(installDir, {"SECRET1"}, env, 0, 0, API_OBJECTS_PROGRAM));
    int code = child.finish();
    EXPECT_EQ(child.err, "");
    *out = child.out;
    return code;
  }
};

// Node B has to exist besides the session's own node because the program grants it an access rule.
// It is registered in the data directory before the server starts on it, with the password read
// from standard input.
TEST_F(ApiObjectsHostCase, EveryCallAnswersAsExpected) {
  std::string registered;
  ASSERT_EQ(vltc_test::runVltserver({"register-node", "--data-dir", dataDir, "B", "--password-file", "-"},
                                    "SECRET2\n", &registered),
            0)
      << registered;
  ASSERT_NO_FATAL_FAILURE(startServer());
  std::string out;
  ASSERT_EQ(runHost(&out), 0) << out;
  // One line per printf of the program, in call order, so a change to its output must be repeated
  // here. Many nonzero codes are wanted results, such as 2302 for the aborted group and for the
  // delete under a hold. The remote operation's id=1 and token ending in 1 hold only while it is
  // the first one on a fresh server.
  const std::string expected =
      "kvdSetUp rc=0\n"
      "kvdInitEx rc=0\n"
      "kvdRegisterFS rc=0\n"
      "kvdLogEventEx severity=0 rc=0\n"
      "kvdLogEventEx severity=1 rc=0\n"
      "kvdLogEventEx severity=2 rc=0\n"
      "kvdLogEventEx severity=3 rc=0\n"
      "vltLogEvent 1015 rc=2120\n"
      "kvdBeginTxn group rc=0\n"
      "kvdGroupHandler open rc=0\n"
      "kvdGroupHandler open rc=2041\n"
      "leader rc=0\n"
      "kvdGroupHandler 7 rc=109\n"
      "kvdGroupHandler add no leader rc=109\n"
      "kvdEndTxn group abort rc=2302\n"
      "kvdBeginTxn group rc=0\n"
      "kvdGroupHandler open rc=0\n"
      "leader rc=0\n"
      "member rc=0\n"
      "kvdGroupHandler close rc=0\n"
      "kvdEndTxnEx group rc=0 reason=0 leader=set\n"
      "kvdBeginTxn update rc=0\n"
      "send rc=0\n"
      "kvdEndTxn update rc=0\n"
      "kvdUpdateObj owner rc=0 size=4\n"
      "kvdUpdateObj type 4 rc=2022\n"
      "kvdUpdateObj no bit rc=2012\n"
      "kvdBeginTxn rename rc=0\n"
      "kvdRenameObj wildcard rc=2050\n"
      "kvdRenameObj rc=0\n"
      "kvdEndTxn rename rc=0\n"
      "kvdBeginTxn archive rc=0\n"
      "send rc=0\n"
      "kvdEndTxn archive rc=0\n"
      "kvdBeginTxn event rc=0\n"
      "kvdRetentionEvent hold rc=0\n"
      "kvdEndTxn event rc=0\n"
      "kvdBeginTxn delete rc=0\n"
      "kvdDeleteObj rc=0\n"
      "kvdEndTxn delete rc=2302\n"
      "kvdBeginTxn event rc=0\n"
      "kvdRetentionEvent release rc=0\n"
      "kvdEndTxn event rc=0\n"
      "kvdBeginTxn delete rc=0\n"
      "kvdDeleteObj rc=0\n"
      "kvdEndTxn delete rc=0\n"
      "kvdSetAccess type 2 rc=109\n"
      "kvdSetAccess no node rc=2114\n"
      "kvdSetAccess nothing stored rc=2112\n"
      "kvdSetAccess archive nothing stored rc=2113\n"
      "kvdSetAccess unknown rc=124\n"
      "kvdSetAccess rc=0\n"
      "kvdQueryAccess rc=0 count=1\n"
      "rule node=B owner=root hl=/g ll=/* type=0\n"
      "kvdDeleteAccess rc=0\n"
      "kvdQueryAccess rc=0 count=0\n"
      "kvdRemoteInit rc=0 result=0 operation=8\n"
      "kvdRemoteBegin rc=0 id=1 token=VLTRP00000001 status=2\n"
      "kvdRemoteProgress rc=0 status=2 percent=100\n"
      "kvdRemoteCancel rc=0\n"
      "kvdLoadToc rc=0 token=set status=2\n"
      "kvdTerminate rc=0\n"
      "kvdCleanUp rc=0\n";
  // Comparing the whole text also catches a missing, extra or reordered line, which the exit code
  // alone would not show.
  EXPECT_EQ(out, expected);
}

}  // namespace
