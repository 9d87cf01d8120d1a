// vltc's dispatchers against a vltserver child: objects this platform has
// not, commands not built yet, a restricted server, and QUERY NODE's
// administrator sign-on.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/vserver/vserver_constants.h"
#include "tests/e2e/vltc_spine_test_support.h"

namespace vltc_test {
namespace {

class VltcDispatch : public SpineCase {};

TEST_F(VltcDispatch, SystemStateIsUnsupportedForEachCommand) {
  startServer();
  const char* const commands[][2] = {
      {"query", "QUERY SYSTEMSTATE"}, {"backup", "BACKUP SYSTEMSTATE"},
      {"restore", "RESTORE SYSTEMSTATE"}};
  for (const auto& c : commands) {
    SCOPED_TRACE(c[1]);
    std::string out, err;
    int code = run({c[0], "systemstate", "-password=secret1"}, "", &out, &err);
    EXPECT_EQ(code, 12) << out << err;
    EXPECT_EQ(countOf(err, std::string("The function ") + c[1] + " is not supported"), 1) << err;
  }
}

TEST_F(VltcDispatch, RestrictedServerRefusesWithTheCommandLine) {
  // The built-in map with bit 31 (the last bit of byte 3) set.
  startServer({"--funcmap", funcMapWith(3, 0x01)});
  std::string out, err;
  // QUERY BACKUP is refused before its listing runs.
  EXPECT_EQ(run({"query", "backup", "/x", "-password=secret1"}, "", &out, &err), 12) << out << err;
  EXPECT_NE(err.find("VLM1448E"), std::string::npos) << err;
  EXPECT_NE(err.find("query backup /x"), std::string::npos) << err;
  EXPECT_EQ(err.find("VLM1184E"), std::string::npos) << err;
  // QUERY SESSION is not subject to the test.
  EXPECT_EQ(run({"query", "session", "-password=secret1"}, "", &out, &err), 0) << out << err;
  EXPECT_EQ(err.find("VLM1448E"), std::string::npos) << err;
  // BACKUP is refused too; the macro command needs no server.
  EXPECT_EQ(run({"backup", "image", "/x", "-password=secret1"}, "", &out, &err), 12) << out << err;
  EXPECT_NE(err.find("VLM1448E"), std::string::npos) << err;
}

TEST_F(VltcDispatch, QueryBackupWithFileListRefusesSummaryAndDetail) {
  startServer();
  std::ofstream(installDir + "/list.txt") << "/x\n";
  std::string out, err;
  int code = run({"query", "backup", "-filelist=list.txt", "-querydetail", "-password=secret1"}, "",
                 &out, &err);
  EXPECT_EQ(code, 12) << out << err;
  EXPECT_NE(err.find("VLM1209E"), std::string::npos) << err;
  EXPECT_NE(err.find("QUERYDETAIL"), std::string::npos) << err;
  EXPECT_NE(err.find("QUERY BACKUP"), std::string::npos) << err;
}

TEST_F(VltcDispatch, QueryNodeSignsOnAgainBeforeItsQuery) {
  startServer();
  std::string out, err;
  // The node's own session is closed and opened again for the query, as
  // the administrator the dialog asks for (an empty user id is the node
  // itself); this server answers the query of authorised nodes with a
  // failure, which ends the command.
  int code = run({"query", "node", "-password=secret1", "-testflags=enablescriptinput"},
                 "\nsecret1\n", &out, &err);
  EXPECT_EQ(code, 12) << out << err;
  EXPECT_EQ(countOf(out, "Session established with the server."), 2) << out << err;
}

// What is not built yet fails loudly: message 1184 names the command, the
// exit code is 12, nothing claims to be done, and no text shows a source
// path (the build tree's sources or a file name of them).
TEST_F(VltcDispatch, UnbuiltCommandsAndObjectsFailLoudly) {
  startServer();
  const std::string tree = root.path() + "/tree";
  ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  std::ofstream(tree + "/file") << "bytes\n";
  std::string out, err;
  ASSERT_EQ(run({"selective", tree + "/*", "-password=secret1"}, "", &out, &err), 0) << out << err;
  const std::string into = root.path() + "/into";
  ASSERT_EQ(mkdir(into.c_str(), 0755), 0);
  struct Case {
    std::vector<std::string> args;
    const char* function;
  } cases[] = {
      {{"backup", "nds"}, "BACKUP NDS"},
      {{"backup", "bindery"}, "BACKUP BINDERY"},
      {{"backup", "serverspecificinfo"}, "BACKUP SERVERSPECIFICINFO"},
      {{"query", "tsa"}, "QUERY TSA"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("-password=secret1");
    SCOPED_TRACE(c.function);
    int code = run(args, "", &out, &err);
    const std::string all = out + err;
    EXPECT_EQ(code, 12) << all;
    EXPECT_EQ(countOf(err, std::string("The function ") + c.function + " is not supported"), 1)
        << all;
    EXPECT_EQ(countOf(all, "VLM1184E"), 1) << all;
    for (const char* claim : {"not yet implemented", "condition 1028", "Memory cannot be obtained",
                              ".cpp", SOURCE_DIR})
      EXPECT_EQ(all.find(claim), std::string::npos) << claim << "\n" << all;
  }
  // Nothing was restored by the refused commands.
  EXPECT_FALSE(std::ifstream(into + "/file").good());
}

}  // namespace
}  // namespace vltc_test
