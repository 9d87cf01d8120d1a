// The sample host of the client API library against vltserver: the lines it
// prints, and no password in its trace, its error log or the server's log.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/vltc_spine_test_support.h"

namespace {

class ApiHostCase : public vltc_test::SpineCase {};

TEST_F(ApiHostCase, OneSessionLineByLineAndNoPasswordAnywhere) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  const std::string trace = root.path() + "/api_trace.txt";
  vltc_test::VltcChild child;
  // The library directory is named here so that the host program finds the shared library at run
  // time.
  std::vector<std::string> env = {"VLTI_DIR=" + installDir, "VLTI_CONFIG=" + installDir + "/vlt.opt",
                                  "VLTI_LOG=" + logDir,
                                  std::string("LD_LIBRARY_PATH=") + VLT_BIN_DIR, "PATH=/usr/bin:/bin"};
  // The options string turns the API trace on; with no trace the search for passwords in it would
  // be empty.
  ASSERT_TRUE(child.start(installDir,
                          {"SECRET1", "WrongOne77", "-TRACEFILE=" + trace + " -TRACEFLAGS=API"}, env, 0,
                          0, API_SESSION_PROGRAM));
  int code = child.finish();
  EXPECT_EQ(code, 0) << child.err;
  EXPECT_EQ(child.err, "");
  // The text stops inside the last line, after the message number, so the wording for 137 is not
  // pinned. That is why only a prefix of the output is compared and kvdCleanUp is looked for
  // separately.
  const std::string expected =
      "kvdQueryApiVersionEx 6.1.5.0\n"
      "kvdSetUp rc=0\n"
      "kvdInitEx rc=0 handle=1 server=VLTSERVER\n"
      "kvdQuerySessInfo rc=0 server=VLTSERVER node type=APISAMPLE delimiter=/\n"
      "kvdQuerySessOptions rc=0 node=ALPHA method=1 address=127.0.0.1\n"
      "kvdRCMsg rc=0 VLM0238E (RC2041) The call is out of sequence for the state of this handle.\n"
      "kvdTerminate rc=0\n"
      "kvdTerminate again rc=2014\n"
      "kvdInitEx rc=137 handle=0\n"
      "kvdRCMsg rc=0 VLM1025E (RC137)  ";
  EXPECT_EQ(child.out.substr(0, expected.size()), expected) << child.out;
  EXPECT_NE(child.out.find("\nkvdCleanUp rc=0\n"), std::string::npos) << child.out;

  const std::string traced = serve_test::readFile(trace);
  // An empty or unreadable trace would pass the password search below, so a known entry has to be
  // there first.
  EXPECT_NE(traced.find("vltInitEx ENTRY"), std::string::npos) << "the trace was on";
  // The server is stopped before its log is read, so lines written on its way down are searched
  // too.
  server->stop();
  // Both the accepted and the refused password are looked for in each text.
  for (const std::string& text :
       {traced, serve_test::readFile(logDir + "/wqierror.log"), serve_test::readFile(dataDir + "/vltserver.log")}) {
    EXPECT_EQ(text.find("SECRET1"), std::string::npos);
    EXPECT_EQ(text.find("WrongOne77"), std::string::npos);
  }
}

}  // namespace
