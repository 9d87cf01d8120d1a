// vltc's queries and show commands against a vltserver child, output
// redirected: after a selective backup and an archive of a small tree, the
// backup and archive listings, the file spaces, the management classes,
// the restartable restores, the option listing, SHOW PROXY after a grant
// and LIST, compared with the listing formats (dates, times and the file
// space type masked).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <string>

#include "tests/e2e/vltc_spine_test_support.h"

namespace {

using vltc_test::countOf;

// Each case gets its own server, nodes and small tree. SetUp only prepares the stored data and
// options, so a case starts with nothing backed up and has to run its own backup or archive before
// the queries that list one.
class VltcQuery : public vltc_test::SpineCase {
 protected:
  void SetUp() override {
    SpineCase::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone; without this check the
    // set-up would go on with directories or a node that do not exist.
    if (HasFatalFailure()) return;
    tree = root.path() + "/tree";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0755), 0);
    std::ofstream(tree + "/a.txt") << std::string(1024, 'a');
    // Left empty on purpose: it gives the listing a row of 0 Bytes beside 1,024 and 100,000, which
    // show the grouping of digits.
    std::ofstream(tree + "/b.txt");
    std::ofstream(tree + "/sub/c.bin") << std::string(100000, 'c');
    // Must be set before startServer, which writes sysExtra into vlt.sys; the option listing later
    // expects these two values back.
    sysExtra = "  COMMRESTARTDURATION 60\n  COMMRESTARTINTERVAL 15\n";
    std::string output;
    ASSERT_EQ(vltc_test::runVltserver(
                  {"register-node", "--data-dir", dataDir, "BETA", "--password-file", "-"},
                  "SECRET2\n", &output),
              0)
        << output;
    // BETA is the target and ALPHA the node allowed to act for it, so SHOW PROXY in a session of
    // ALPHA lists BETA.
    ASSERT_EQ(vltc_test::runVltserver({"grant-proxy", "--data-dir", dataDir, "BETA", "ALPHA"}, "",
                                      &output),
              0)
        << output;
    startServer();
  }
  // vltc with the password; its standard output.
  std::string vltc(std::vector<std::string> args, int* code = nullptr) {
    args.push_back("-password=secret1");
    std::string out, err;
    int rc = run(args, "", &out, &err);
    if (code != nullptr) *code = rc;
    // Standard error follows standard output in the one string, so a message is found whichever
    // stream it was written to.
    return out + err;
  }
  // Dates, times, the tree's path and the file-space type masked.
  std::string masked(const std::string& text) const {
    // The year may have two or four digits. The order of the steps matters: the file space type is
    // recognised only by the DATE and TIME words that these first two replacements leave in front
    // of it. A row "DATE   TIME   EXT4    /" becomes "DATE   TIME   TYPE    /" with its padding
    // kept, while backup rows have more blanks after TIME and stay as they are.
    std::string out = std::regex_replace(text, std::regex("\\d\\d/\\d\\d/\\d\\d(\\d\\d)?"), "DATE");
    out = std::regex_replace(out, std::regex("\\d\\d:\\d\\d:\\d\\d"), "TIME");
    out = std::regex_replace(out, std::regex("(DATE   TIME   )[A-Z0-9]+( +/)"), "$1TYPE$2");
    for (size_t at = out.find(tree); at != std::string::npos; at = out.find(tree, at))
      out.replace(at, tree.size(), "<tree>");
    return out;
  }

  // The directory's path without a trailing slash, set in SetUp; masked() replaces it, so the
  // expected listings do not depend on the temporary directory.
  std::string tree;
};

TEST_F(VltcQuery, ListingsAfterABackupAndAnArchive) {
  int code = -1;
  // No shell is involved, so vltc receives the asterisk itself and does the matching. All the
  // later listings depend on this backup having worked.
  std::string out = vltc({"selective", tree + "/*", "-subdir=yes"}, &code);
  ASSERT_EQ(code, 0) << out;

  // The header and the three rows are searched as one block, so no other row may stand between
  // them.
  out = masked(vltc({"query", "backup", tree + "/*", "-subdir=yes", "-filesonly"}, &code));
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("VLM11017I           Size  Backup Date          Mgmt Class  A/I  File\n"
                     "VLM11018I           ----  -----------          ----------  ---  ----\n"
                     "      1,024 Bytes  DATE   TIME             STANDARD             A  "
                     "<tree>/a.txt\n"
                     "          0 Bytes  DATE   TIME             STANDARD             A  "
                     "<tree>/b.txt\n"
                     "    100,000 Bytes  DATE   TIME             STANDARD             A  "
                     "<tree>/sub/c.bin\n"),
            std::string::npos)
      << out;

  // QUERYDETAIL: the volume of each object and the statistics after them.
  out = masked(vltc({"query", "backup", tree + "/*", "-subdir=yes", "-querydetail"}, &code));
  EXPECT_NE(out.find("STANDARD             A    0001  <tree>/a.txt\n"), std::string::npos)
      << out.substr(out.find("VLM11663I"));
  EXPECT_NE(out.find("\nTotals:\n"), std::string::npos) << out;
  EXPECT_NE(out.find("VLM1778I Number of volumes: 1\n"), std::string::npos) << out;

  out = vltc({"archive", tree + "/a.txt", "-description=d1"}, &code);
  ASSERT_EQ(code, 0) << out;
  out = masked(vltc({"query", "archive", tree + "/*"}, &code));
  // The row carries a second date behind the path, which is masked like the first.
  EXPECT_NE(out.find("      1,024 Bytes  DATE   TIME    <tree>/a.txt DATE   d1\n"),
            std::string::npos)
      << out;

  out = masked(vltc({"query", "filespace"}, &code));
  EXPECT_NE(out.find("  #   Last Incremental Date Type    File Space Name\n"
                     "      --------------------- ----    ---------------\n"
                     "  1   DATE   TIME   TYPE    /           \n"),
            std::string::npos)
      << out;

  out = vltc({"query", "mgmtclass", "-detail"}, &code);
  // Each line is searched on its own, so their order is not checked.
  for (const char* line :
       {"VLM11203I Default management class: STANDARD\n",
        "VLM11175I Management class name: STANDARD\n", "VLM11177I Backup copy groups:\n",
        "VLM11196I    Copy type: archive\n", "VLM11195I    Copy destination: ARCHIVEPOOL\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;

  out = vltc({"query", "restore"}, &code);
  EXPECT_NE(out.find("VLM11046I There is no restartable restore on the server.\n"),
            std::string::npos)
      << out;

  // The pattern must select COMMMETHOD and the two options from sysExtra. In the last check 24 is
  // the length of "COMMRESTARTINTERVAL: 15\n", so the match has to end exactly where the output
  // ends; as vltc() appends standard error, that stream must be empty too.
  out = vltc({"query", "options", "comm*"}, &code);
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("\n               COMMMETHOD: TCP/IP\n"
                     "      COMMRESTARTDURATION: 60\n"
                     "      COMMRESTARTINTERVAL: 15\n"),
            std::string::npos)
      << out;
  // Nothing else: the three lines end the output.
  EXPECT_EQ(out.find("COMMRESTARTINTERVAL: 15\n") + 24, out.size()) << out;

  out = vltc({"show", "proxy"}, &code);
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("\ntarget node :  BETA\nhlAddress   :  \nllAddress   :  \n"),
            std::string::npos)
      << out;

  out = vltc({"list"}, &code);
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("Command Table: \n"
                     "Archive, Backup, Cancel, Delete, EXPire, Help, Incremental, LOOP, MAcro, "
                     "MONitor, PREview, Query, RESTArt, REStore, RETrieve, SCHedule, Selective, "
                     "SET\n"),
            std::string::npos)
      << out;
}

// Nothing is stored in this case, so the same queries that list objects above have to answer with
// their messages for missing input or no match.
TEST_F(VltcQuery, RefusalsAndEmptyAnswers) {
  int code = -1;
  std::string out = vltc({"query", "backup"}, &code);
  EXPECT_NE(out.find("VLM1079E"), std::string::npos) << out;
  EXPECT_NE(code, 0);
  out = vltc({"query", "backup", tree + "/*"}, &code);
  EXPECT_NE(out.find("VLM1084E"), std::string::npos) << out;
  out = vltc({"query", "filespace"}, &code);
  EXPECT_NE(out.find("VLM11318W No file spaces are stored on the server for node ALPHA.\n"),
            std::string::npos)
      << out;
  // The grant made in SetUp still exists, but with this extra word it must not be listed, and the
  // command still ends with 0.
  out = vltc({"show", "proxy", "peer"}, &code);
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(out.find("target node"), std::string::npos) << out;
}

}  // namespace
