// vltc's dispatchers against a vltserver child: objects this platform has
// not, a restricted server, and QUERY NODE's administrator sign-on.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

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
  std::string hex;
  for (size_t i = 0; i < 16; ++i) {
    unsigned byte = vserver::fmDbFuncBitmapDefault[i] | (i == 3 ? 0x01u : 0u);
    char two[3];
    std::snprintf(two, sizeof two, "%02X", byte);
    hex += two;
  }
  startServer({"--funcmap", hex});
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
  // The node's own session is closed and opened again for the query; this
  // server answers the query of authorised nodes with a failure, which ends
  // the command.
  int code = run({"query", "node", "-password=secret1"}, "", &out, &err);
  EXPECT_EQ(code, 12) << out << err;
  EXPECT_EQ(countOf(out, "Session established with the server."), 2) << out << err;
}

}  // namespace
}  // namespace vltc_test
