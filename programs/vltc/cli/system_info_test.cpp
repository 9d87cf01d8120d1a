// QUERY SYSTEMINFO over a fixture installation directory: the sections of
// the full report in order as golden text (host values masked), custom
// items, unknown items, the report target's refusals, and the masking of
// secret option values in the copies.
#include "programs/vltc/cli/system_info.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/core/common_startup.h"
#include "common/core/return_code.h"
#include "common/core/temp_dir_test_support.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/options/client_options.h"
#include "programs/vltc/cli/command_tables.h"
#include "programs/vltc/cli/query_printers.h"
#include "programs/vltc/cli/vltc_control_block.h"

namespace {

// Sections are fenced by lines of exactly 79 equal signs, and masked() relies on that to find
// where a section ends.
const std::string kBar(79, '=');

// The newline after the closing bar belongs to the header, so a section's body starts at the
// character right behind the returned text. The newlines around the name make header("FILE") miss
// the VLTOPTFILE section.
std::string header(const std::string& name) { return kBar + "\n" + name + "\n" + kBar + "\n"; }

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The code under test reads process-wide state: vltcCB, optionsP, the message system and the
// global return code. SetUp points these at a fresh directory, query() refills vltcCB for each
// run, and TearDown detaches them before the objects behind them die.
class SystemInfoReport : public ::testing::Test {
 protected:
  void SetUp() override {
    // The catalog has to be in the directory before initMsgSys is given that same directory to
    // load from.
    ASSERT_TRUE(messages_test::copyRealEnglish(install.path()));
    nls = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_NE(nls, nullptr);
    ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, install.path().c_str(), nullptr), 0);
    options = new clientOptions(CLBackup);
    // optionsP is the pointer the program reads; the fixture keeps its own copy so that TearDown
    // can clear the global first and delete afterwards.
    optionsP = options;
    std::snprintf(options->dsDir, sizeof options->dsDir, "%s", install.path().c_str());
    optPath = install.path() + "/vlt.opt";
    std::snprintf(options->optFileName, sizeof options->optFileName, "%s", optPath.c_str());
    // This log is named but never created, so the ERRORLOG section shows the "Unable to open file"
    // text, while the schedule log written below shows real content.
    std::snprintf(options->errorLogName, sizeof options->errorLogName, "%s",
                  (install.path() + "/vltgone.log").c_str());
    std::snprintf(options->schedLogName, sizeof options->schedLogName, "%s",
                  (install.path() + "/vltsched.log").c_str());
    // The two secret values differ so that a leak can be told apart: syssecret comes from the
    // system file, optsecret from the option file.
    std::ofstream(install.path() + "/vlt.sys") << "SERVERNAME local\nPASSWORD syssecret\n";
    std::ofstream(optPath) << "NODENAME alpha\nvmcpw optsecret\n";
    std::ofstream(install.path() + "/vltsched.log") << "scheduled\n";
    report = install.path() + "/vltinfo.txt";
    // Return codes live in a process-wide singleton, so what an earlier test recorded would
    // otherwise carry over.
    GlobalRC::Instance()->clearAllRC();
  }
  void TearDown() override {
    // The list points into the fixture's own vectors, which die with it, while vltcCB lives on
    // into the next test.
    vltcCB.operandList = nullptr;
    vltcCB.numOperands = 0;
    InitVltcCB(&vltcCB, 0);
    optionsP = nullptr;
    delete options;
    nlterm();
  }
  // QUERY SYSTEMINFO with the items, into the target: the result; out gets
  // standard output.
  int query(std::vector<std::string> items, const std::string& target, std::string* out) {
    // A full initialisation sets command, subCommand, infoFile and the operand fields to defaults,
    // so it must come before the assignments below.
    InitVltcCB(&vltcCB, 0);
    vltcCB.command = kCmdQuery;
    vltcCB.subCommand = kSubSystemInfo;
    std::snprintf(vltcCB.infoFile, sizeof vltcCB.infoFile, "%s", target.c_str());
    operands = std::move(items);
    pointers.clear();
    // The pointers refer to the buffers of the strings in operands, so they are taken after the
    // move and hold until the next query() replaces that vector.
    for (std::string& o : operands) pointers.push_back(o.data());
    pointers.push_back(nullptr);
    vltcCB.operandList = pointers.data();
    // The count leaves out the closing null pointer: two items give three pointers and numOperands
    // 2.
    vltcCB.numOperands = static_cast<int>(operands.size());
    // Clearing here makes shown() return the messages of the latest query alone.
    messages_test::captured().clear();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The null argument stands for running without a session, so the item that needs the server
    // ends in a sign-on failure.
    int rc = QuerySystemInfo(nullptr);
    // The text is dropped, but the capture must still be ended, because googletest allows one
    // stderr capturer at a time.
    testing::internal::GetCapturedStderr();
    *out = testing::internal::GetCapturedStdout();
    return rc;
  }
  static std::string shown() {
    std::string all;
    for (const auto& c : messages_test::captured()) all += c.text;
    return all;
  }

  core_test::TempDir install{0755};
  nlsObject_t* nls = nullptr;
  clientOptions* options = nullptr;
  std::string optPath, report;
  std::vector<std::string> operands;
  std::vector<char*> pointers;
};

// The section bodies that hold host values become "<host>".
std::string masked(std::string text) {
  // Only the first section of that name is masked, up to the next bar or the end of the text.
  // Items that write just an empty line have no bar, so their lines vanish into the masked body
  // before them; the full-report test checks those on the raw text.
  auto body = [&](const std::string& name) {
    size_t start = text.find(header(name));
    if (start == std::string::npos) return;
    start += header(name).size();
    size_t end = text.find(kBar, start);
    if (end == std::string::npos) end = text.size();
    text.replace(start, end - start, "<host>\n");
  };
  for (const char* n : {"OPTIONS", "INCLEXCL", "ENV", "OSINFO", "FILE", "ENCRYPT"}) body(n);
  // The dot does not match a newline, so each pattern replaces the rest of one line and nothing
  // beyond it.
  static const std::regex stamp(R"(generated .*\n)");
  static const std::regex when(R"(Client date and time: .*\n)");
  text = std::regex_replace(text, stamp, "generated <now>\n", std::regex_constants::format_first_only);
  return std::regex_replace(text, when, "Client date and time: <now>\n");
}

// The masked text is compared as a whole to fix the order of the sections; the raw text is then
// searched for what masking hides, namely the empty lines, the option listing and the secrets.
TEST_F(SystemInfoReport, FullReportHasEverySectionInOrder) {
  std::string out;
  ASSERT_EQ(query({}, report, &out), 0);
  const std::string version =
      "VLM11000I Backup-archive command-line client, version 6, release 1, level 5.0\n"
      "  Client date and time: <now>\nbuild date: Jan 01 2026 00:00:00\n\n";
  const std::string expected =
      "Full system information report generated <now>\n\n" + header("KVDVERSION") + version +
      header("VLTSYSFILE") + "SERVERNAME local\nPASSWORD ****\n\n\n" + header("VLTOPTFILE") +
      "NODENAME alpha\nvmcpw ****\n\n" + header("OPTIONS") + "<host>\n" + header("INCLEXCL") + "<host>\n" +
      header("ENV") + "<host>\n" + header("ERRORLOG") + "Unable to open file '" +
      install.path() + "/vltgone.log' (it may not exist)\n" + header("SCHEDLOG") +
      "scheduled\n\n" + header("POLICY") +
      "\n"           // POLICY
      "\n" +         // SYSTEMOBJECT
      header("OSINFO") + "<host>\n" + header("ENCRYPT") + "<host>\n" + header("FILE") +
      "<host>\n";
  // POLICY and SYSTEMOBJECT contribute one empty line each, the second without a header of its
  // own.
  std::string text = masked(slurp(report));
  EXPECT_EQ(text, expected);
  // After ENCRYPT come REGISTRY and CLUSTER (an empty line each), then FILE;
  // after FILE, TOKENPRIVILEGES and MSINFO.
  const std::string raw = slurp(report);
  // INCLEXCL's empty line, then FILESNOTTOBACKUP, KEYSNOTTORESTORE and SFP.
  EXPECT_NE(raw.find("are defined.\n\n\n\n\n" + header("ENV")), std::string::npos) << raw;
  // The last ENCRYPT line ends in yes or no depending on the host. Of the four newlines, one ends
  // that line, one is ENCRYPT's own empty line, and two come from REGISTRY and CLUSTER.
  EXPECT_TRUE(raw.find(" : yes\n\n\n\n" + header("FILE")) != std::string::npos ||
              raw.find(" : no\n\n\n\n" + header("FILE")) != std::string::npos);
  // The last record's empty line, FILE's, TOKENPRIVILEGES' and MSINFO's.
  ASSERT_GT(raw.size(), 6u);
  // Five newlines are one that ends the record's last line plus the four empty lines named above;
  // the next check shows that there is no sixth.
  EXPECT_EQ(raw.substr(raw.size() - 5), std::string(5, '\n'));
  EXPECT_NE(raw[raw.size() - 6], '\n');
  EXPECT_NE(raw.find("DES-56 encryption supported  : yes\n"), std::string::npos);
  EXPECT_NE(raw.find("File name: " + install.path() + "/vlt.sys\n"), std::string::npos);
  // The search runs on the raw text, since masking would also hide a secret that leaked into
  // OPTIONS or INCLEXCL.
  EXPECT_EQ(raw.find("syssecret"), std::string::npos);
  EXPECT_EQ(raw.find("optsecret"), std::string::npos);
  EXPECT_NE(shown().find("VLM1518I The report was written to " + report), std::string::npos);
  // The option listing, written plainly into the report.
  EXPECT_NE(raw.find(header("OPTIONS") + "              ACTIVATEKEY: NO\n"), std::string::npos);
  EXPECT_NE(raw.find("\n               COMMMETHOD: TCP/IP\n"), std::string::npos);
  // Without a session the management classes cannot be read: the sign-on's
  // failure is reported and the section stays empty.
  EXPECT_EQ(out, "VLM1062E An argument is not valid.\n\n");
}

TEST_F(SystemInfoReport, CustomItemsInTheirOrderUnknownOnesNamed) {
  const std::string dir = install.path() + "/tree";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  std::ofstream(dir + "/f") << "f";
  std::string out;
  // The items mix upper and lower case, and FILEX shows that a longer word is not taken for FILE.
  // An unknown item is named on standard output without failing the command.
  ASSERT_EQ(query({"osinfo", "file=" + dir, "FILEX", "ENV", "env"}, report, &out), 0);
  EXPECT_EQ(out, "Unknown SYSTEMINFO item 'FILEX'\n");
  std::string text = slurp(report);
  EXPECT_EQ(text.find("Custom system information report generated"), 0u);
  size_t os = text.find(header("OSINFO"));
  size_t file = text.find(header("FILE"));
  size_t record = text.find("\nFile name: " + dir + "/f\n");
  size_t env = text.find(header("ENV"));
  ASSERT_NE(os, std::string::npos);
  ASSERT_NE(record, std::string::npos);
  // KVDVERSION was not among the items, yet a custom report still starts with it.
  EXPECT_LT(text.find(header("KVDVERSION")), os);
  EXPECT_LT(os, file);
  EXPECT_LT(file, record);
  EXPECT_LT(record, env);
  EXPECT_NE(text.find(header("ENV"), env + 1), std::string::npos) << "an item twice is written twice";
  EXPECT_EQ(text.find(header("VLTOPTFILE")), std::string::npos);

  // With no known item left the result is still 0, and the report holds the title and the version
  // section only.
  ASSERT_EQ(query({"FILEX"}, report, &out), 0);
  EXPECT_EQ(out, "Unknown SYSTEMINFO item 'FILEX'\n");
  text = masked(slurp(report));
  EXPECT_EQ(text, "Custom system information report generated <now>\n\n" + header("KVDVERSION") +
                      "VLM11000I Backup-archive command-line client, version 6, release 1, level "
                      "5.0\n  Client date and time: <now>\nbuild date: Jan 01 2026 00:00:00\n\n");
}

// A known item leaves standard output empty, so out.empty() tells whether it was accepted. A path
// is attached with an equal sign only: "SFP=/x" is known, "FILE:x" is not.
TEST_F(SystemInfoReport, FileAndSfpFormsAndTheDefaultPath) {
  struct Row {
    const char* item;
    bool known;
  } rows[] = {{"FILE", true}, {"file=", true}, {"FILESNOTTOBACKUP", true}, {"FILEX", false},
              {"FILE:x", false}, {"SFP", true}, {"sfp=", true}, {"SFP=/x", true}, {"SFPX", false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.item);
    std::string out;
    ASSERT_EQ(query({r.item}, report, &out), 0);
    EXPECT_EQ(out.empty(), r.known) << out;
  }
  std::string out;
  // FILE without a path falls back to the installation directory, whose own record is looked for
  // here.
  ASSERT_EQ(query({"FILE"}, report, &out), 0);
  EXPECT_NE(slurp(report).find("\nFile name: " + install.path() + "\n   File type:           directory\n"),
            std::string::npos);
}

TEST_F(SystemInfoReport, ConsoleTargetWritesToStandardOutput) {
  std::string out;
  ASSERT_EQ(query({"env"}, "<console>", &out), 0);
  EXPECT_EQ(out.find("Custom system information report generated"), 0u) << out;
  EXPECT_NE(out.find(header("ENV")), std::string::npos);
  // No file was written, so the message that names the report file must not appear.
  EXPECT_EQ(shown().find("VLM1518I"), std::string::npos);
}

TEST_F(SystemInfoReport, TargetsThatAreRefused) {
  std::string out;
  const std::string missing = install.path() + "/no/dir/report.txt";
  EXPECT_EQ(query({"env"}, missing, &out), -1);
  EXPECT_EQ(out, "Unable to open file '" + missing + "'\n");

  // A link is not followed: what it names is left as it was.
  const std::string victim = install.path() + "/victim";
  std::ofstream(victim) << "keep";
  const std::string link = install.path() + "/link.txt";
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  // The stream that wrote the victim was a temporary, closed at the end of its statement, so
  // "keep" is on disk before the query runs.
  EXPECT_EQ(query({"env"}, link, &out), -1);
  EXPECT_EQ(out, "Unable to open file '" + link + "'\n");
  EXPECT_EQ(slurp(victim), "keep");

  // A FIFO is no report file, and opening it does not wait for a reader.
  const std::string fifo = install.path() + "/fifo";
  // A plain open of a FIFO for writing blocks until a reader appears, so a wrong open would hang
  // this test instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(query({"env"}, fifo, &out), -1);

  // An earlier report is replaced and kept private.
  std::ofstream(report) << std::string(100000, 'x');
  // The old file is made readable to others, so the 0600 check below fails if the earlier mode
  // survives the replacement.
  ASSERT_EQ(chmod(report.c_str(), 0644), 0);
  ASSERT_EQ(query({"FILEX"}, report, &out), 0);
  std::string text = slurp(report);
  // The old content, 100000 bytes, is far longer than the new report; a run of eleven x would be a
  // tail that was not cut off.
  EXPECT_EQ(text.find('x' + std::string(10, 'x')), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(report.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SystemInfoReport, KelbaseItemWritesItsHeadersAndTheGeneralSections) {
  std::string out;
  InitVltcCB(&vltcCB, 0);
  ASSERT_EQ(query({"KELBASEUDB"}, report, &out), 0);
  const std::string text = slurp(report);
  size_t begin = text.find(header("BEGIN KELBASEUDB database="));
  size_t end = text.find(header("END KELBASEUDB database="));
  ASSERT_NE(begin, std::string::npos) << text;
  ASSERT_NE(end, std::string::npos);
  // Without a database name or session nothing is written between the two headers, so END starts
  // exactly where the BEGIN header stops.
  EXPECT_EQ(end, begin + header("BEGIN KELBASEUDB database=").size());
  size_t at = end;
  for (const char* s : {"VLTOPTFILE", "VLTSYSFILE", "ENV", "ERRORLOG", "OPTIONS", "OSINFO", "POLICY"}) {
    // Each search starts at the previous hit, which makes this a check of the order as well as of
    // presence.
    size_t next = text.find(header(s), at);
    ASSERT_NE(next, std::string::npos) << s;
    at = next;
  }
}

}  // namespace
