// LIST, SHOW OPTTABLE and QUERY OPTIONS from the static tables and fixture
// option values: the command table as a user sees it, abbreviations,
// wrapping at the screen width, the option-table dump's blocks, and the
// option listing's value rules.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/core/common_startup.h"
#include "common/core/tracked_memory.h"
#include "common/core/temp_dir_test_support.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/domains.h"
#include "libraries/console/console_screen.h"
#include "programs/vltc/cli/stdin_answers_test_support.h"
#include "programs/vltc/cli/option_listing.h"
#include "programs/vltc/cli/paged_output.h"
#include "programs/vltc/cli/query_printers.h"
#include "programs/vltc/cli/table_listings.h"
#include "programs/vltc/cli/vltc_control_block.h"

namespace {

// Runs the real listing printers and compares the text they print. The fixture installs the
// English messages, points the global optionsP at its own options, resets vltcCB and replaces the
// screen size, and TearDown undoes this because the state is process-wide. Tests change options
// with set() and read the result through list, optTable, queryOptions or queryOptionsPaged. The
// paged form also feeds answers to standard input and counts the prompts.
int screenColumns = 1024;
// Takes the place of clcGetScreenSize. The width is read at the time of the call, so a test
// narrows the screen by assigning screenColumns before it prints.
void fixedScreen(int* rows, int* cols) {
  *rows = 24;
  *cols = screenColumns;
}

class Listings : public ::testing::Test {
 protected:
  void SetUp() override {
    // The message files must be in the directory before initMsgSys below is given its path. The
    // ASSERT ends SetUp at once if the copy fails.
    ASSERT_TRUE(messages_test::copyRealEnglish(install.path()));
    nls = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_NE(nls, nullptr);
    ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, install.path().c_str(), nullptr), 0);
    saved = optionsP;
    optionsP = &options;
    InitVltcCB(&vltcCB, 0);
    // Wide enough for the command table to stay on one line; reset here because a test may have
    // left it at 40.
    screenColumns = 1024;
    cli::screenSizeSource = fixedScreen;
    // A duplicate of the original input, so that TearDown can put descriptor 0 back after a test
    // has supplied its own answers.
    savedStdin = dup(0);
  }
  void TearDown() override {
    dup2(savedStdin, 0);
    close(savedStdin);
    // Putting the descriptor back does not reset the stream: an end of file met while reading
    // answers would stay set on stdin and spoil the next test's input.
    clearerr(stdin);
    clearTestFlags();
    cli::screenSizeSource = clcGetScreenSize;
    InitVltcCB(&vltcCB, 0);
    // The global must stop pointing at options before the fixture, which holds them, is destroyed.
    optionsP = saved;
    nlterm();
  }
  static std::string list(const char* first = nullptr, const char* second = nullptr,
                          int* rc = nullptr) {
    testing::internal::CaptureStdout();
    int r = clcPrintTable(first, second);
    // The return code is handed out on request; most callers compare just the text.
    if (rc != nullptr) *rc = r;
    return testing::internal::GetCapturedStdout();
  }
  static std::string optTable(const char* pattern) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(clcShowOptTable(pattern), 0);
    return testing::internal::GetCapturedStdout();
  }
  // QUERY OPTIONS into a file: never a prompt.
  std::string queryOptions(const char* pattern) {
    FILE* out = std::tmpfile();
    // A null pattern is passed as no operands with a count of 0, which asks for the whole listing.
    // The cast is needed because QueryOptions takes an array of non-const pointers.
    char* ops[1] = {const_cast<char*>(pattern)};
    EXPECT_EQ(QueryOptions(pattern != nullptr ? ops : nullptr, pattern != nullptr ? 1 : 0, out), 0);
    // The file was just written, so it has to be repositioned before it can be read, and the text
    // starts at its beginning.
    std::rewind(out);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) text.append(buffer, n);
    std::fclose(out);
    return text;
  }
  // A failing ASSERT here leaves set() but not the test that called it; the message names the
  // option line that was refused.
  void set(const char* line) { ASSERT_EQ(options.optValidateAnyOptionStr(line, 1, 1), 0) << line; }
  // QUERY OPTIONS on the screen, paged every `lines` lines, with the answers
  // on standard input: what it printed and how often it prompted.
  std::string queryOptionsPaged(const char* pattern, int lines, const char* answers, int* prompts) {
    options.scrollPrompt = 1;
    options.scrollLines = lines;
    cli_test::answerStdin(answers);
    // Captured messages and the pager's state are cleared before the run, so that an earlier
    // listing in the same test does not count toward this one.
    messages_test::captured().clear();
    clcResetPagedOutput();
    char* ops[1] = {const_cast<char*>(pattern)};
    testing::internal::CaptureStdout();
    EXPECT_EQ(QueryOptions(pattern != nullptr ? ops : nullptr, pattern != nullptr ? 1 : 0, stdout), 0);
    std::string out = testing::internal::GetCapturedStdout();
    *prompts = messages_test::countCaptured("C for continuous output");
    return out;
  }
  // The test switches are process-wide: every case leaves them off.
  static void clearTestFlags() {
    // The table ends with a row whose name is null, which is why the loop needs no count.
    for (const TestClass* row = TestClassTable; row->name != nullptr; ++row) {
      row->flag->on = 0;
      row->flag->value = 0;
      // The text is owned by the flag and is freed before the pointer is cleared. Clearing it
      // makes a second call harmless, as happens when a test calls this itself and TearDown
      // follows.
      if (row->flag->text != nullptr) vltFree(row->flag->text, __FILE__, __LINE__);
      row->flag->text = nullptr;
    }
  }

  core_test::TempDir install;
  nlsObject_t* nls = nullptr;
  // The test framework makes a new fixture for each test, so values set in one do not reach the
  // next.
  clientOptions options{CLBackup};
  clientOptions* saved = nullptr;
  int savedStdin = -1;
};

// The capitals spell the shortest accepted abbreviation: RESTArt needs at least five letters,
// Query needs one.
constexpr const char* kCommands =
    "Archive, Backup, Cancel, Delete, EXPire, Help, Incremental, LOOP, MAcro, MONitor, PREview, "
    "Query, RESTArt, REStore, RETrieve, SCHedule, Selective, SET\n";

TEST_F(Listings, CommandTableSortedAndSpelledByMinimumAbbreviation) {
  int rc = -1;
  EXPECT_EQ(list(nullptr, nullptr, &rc), std::string("Command Table: \n") + kCommands);
  EXPECT_EQ(rc, 0);
  // Detail adds eight commands that the plain table leaves out: ?, CReate, LIST, QUIt, RELease,
  // SHOW, TEST and WITHDraw.
  vltcCB.detail = 1;
  EXPECT_EQ(list(),
            "Command Table: \n"
            "?, Archive, Backup, Cancel, CReate, Delete, EXPire, Help, Incremental, LIST, LOOP, "
            "MAcro, MONitor, PREview, Query, QUIt, RELease, RESTArt, REStore, RETrieve, SCHedule, "
            "Selective, SET, SHOW, TEST, WITHDraw\n");
}

TEST_F(Listings, WrappedLinesEndWithACommaAndStayInsideTheScreen) {
  screenColumns = 40;
  std::string out = list();
  // A search by rfind from position 0 can match just at the start, which makes it a prefix test;
  // the tests below use it in the same way.
  ASSERT_EQ(out.rfind("Command Table: \n", 0), 0u);
  // The heading "Command Table: " and its newline are 16 characters long.
  std::string body = out.substr(16);
  std::vector<std::string> lines;
  for (size_t at = 0; at < body.size();) {
    size_t nl = body.find('\n', at);
    lines.push_back(body.substr(at, nl - at));
    at = nl + 1;
  }
  // Makes sure that wrapping took place at all, as the loop below would prove little on a single
  // line.
  ASSERT_GT(lines.size(), 2u);
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), 40u) << lines[i];
    if (i + 1 < lines.size()) {
      EXPECT_EQ(lines[i].back(), ',') << lines[i];
      // A wrapped line ends after its comma and loses the blank that followed. Adding the blank
      // back rebuilds the unwrapped text.
      joined += lines[i] + " ";
    } else {
      EXPECT_NE(lines[i].back(), ',');
      joined += lines[i];
    }
  }
  // Equality with the one-line table shows that no command was lost, repeated or split at a line
  // end.
  EXPECT_EQ(joined + "\n", kCommands);
}

TEST_F(Listings, OneAndTwoWordForms) {
  // QUERY has subcommands but no options of its own.
  std::string q = list("query");
  // The abbreviation in lower case is accepted, and the heading gives the command's full spelling.
  EXPECT_EQ(q.rfind("Sub-command Table for Command 'Query':\n", 0), 0u) << q;
  EXPECT_NE(q.find("Backup, "), std::string::npos) << q;
  EXPECT_NE(q.find("\nNo options are valid for command: 'Query'\n\n"), std::string::npos) << q;
  // RE is shorter than every command's minimum: the subcommands it
  // abbreviates are named with their commands.
  std::string re = list("re");
  EXPECT_EQ(re.find("Sub-command Table"), std::string::npos) << re;
  // Restore needs one letter and REgistry two, so "re" reaches both. A subcommand owned by several
  // commands is listed once for each of them.
  EXPECT_EQ(re,
            "'REgistry' is a sub-command of command: 'Backup'\n"
            "'Restore' is a sub-command of command: 'Cancel'\n"
            "'Restore' is a sub-command of command: 'Query'\n"
            "'REgistry' is a sub-command of command: 'Query'\n"
            "'Restore' is a sub-command of command: 'RESTArt'\n"
            "'REgistry' is a sub-command of command: 'REStore'\n");
  EXPECT_EQ(list("bogus"), "'bogus' is not a known command or sub-command.\n");
  // With two words the message quotes both as typed and speaks of a command, not of a sub-command
  // as the one-word form does.
  EXPECT_EQ(list("q", "bogus"), "'q bogus' is not a known command.\n");
  std::string opts = list("q", "options");
  EXPECT_EQ(opts.rfind("Valid Options for Command 'Query Options':\n", 0), 0u) << opts;
}

TEST_F(Listings, MinimumAbbreviationSpelling) {
  // Letters up to the minimum keep their case and the rest become lower case: RESTART with 5 gives
  // RESTArt. A minimum beyond the word's length, 5 for the four letters of LOOP, is an error.
  struct Case {
    const char* keyword;
    int minimum;
    const char* spelled;
  } cases[] = {
      {"QUERY", 1, "Query"}, {"RESTART", 5, "RESTArt"}, {"query", 0, "query"},
      {"LOOP", 4, "LOOP"},   {"LOOP", 5, "<ERROR>"},
  };
  for (const Case& c : cases) {
    char out[65];
    // Captured and thrown away, so that anything the function prints stays out of the test's own
    // output.
    testing::internal::CaptureStdout();
    EXPECT_STREQ(PrintMinAbbrev(c.keyword, c.minimum, out), c.spelled) << c.keyword;
    testing::internal::GetCapturedStdout();
  }
  char out[65];
  // One letter more than fits: the 65-byte buffer holds 64 letters and the terminator.
  std::string longWord(65, 'A');
  testing::internal::CaptureStdout();
  EXPECT_STREQ(PrintMinAbbrev(longWord.c_str(), 1, out), "<ERROR>");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "String " + longWord + " too long!\n");
}

TEST_F(Listings, OptionTableDumpBlocks) {
  std::string port = optTable("tcpport");
  EXPECT_EQ(port.rfind("Option Name         : TCPPort\n"
                       "Server administered : NO\n"
                       "Option id           : 367\n",
                       0),
            0u)
      << port;
  // With all bits set the mask is labelled All instead of naming the platforms one by one.
  EXPECT_NE(port.find("Environment         : 0xffffffff [ All ]\n"), std::string::npos) << port;
  // For the MinMax rule the two parameters are the bounds, here 1 and 32767, and the default of
  // 1500 lies between them.
  EXPECT_NE(port.find("Processing rule     : MinMax\n"
                      "Rule values         : PARM1=1, PARM2=32767\n"
                      "Integer default     : 1500\n"
                      "String default      : None\n"
                      "Keyword list        : None\n\n"),
            std::string::npos)
      << port;
  // A command-line-only option has no definition row.
  std::string fromDate = optTable("FROMDATE");
  EXPECT_NE(fromDate.find("Option id           : 408 (no option table entry)\n\n"),
            std::string::npos)
      << fromDate;
  // Linux (0x800) is labelled before SpaceMgt (0x200).
  std::string all = optTable(nullptr);
  EXPECT_EQ(all.find("Option Name         : ACTIVATEKEY"), std::string::npos);
  EXPECT_NE(all.find(" HP-UX Linux SpaceMgt"), std::string::npos);
  EXPECT_EQ(all.find(" SpaceMgt Linux"), std::string::npos);
}

TEST_F(Listings, RetiredOptionsFollowTheCurrentOnes) {
  std::string all = optTable("*");
  size_t retired = all.find("*** This option retired at version");
  ASSERT_NE(retired, std::string::npos);
  // The first retired option must come after the last block with an option id, so the two groups
  // cannot be mixed.
  EXPECT_GT(retired, all.rfind("Option id           :"));
}

TEST_F(Listings, OptionListingPatternsAndHiddenRows) {
  set("COMMRESTARTDURATION 60");
  set("COMMRESTARTINTERVAL 15");
  // Names are set right-aligned in 25 columns, so the ten letters of COMMMETHOD follow fifteen
  // blanks and the colons line up.
  EXPECT_EQ(queryOptions("comm*"),
            "               COMMMETHOD: TCP/IP\n"
            "      COMMRESTARTDURATION: 60\n"
            "      COMMRESTARTINTERVAL: 15\n");
  // VERBOSE is hidden before the pattern is tried; INCLUDE matches and is
  // then skipped as a statement.
  EXPECT_EQ(queryOptions("verbose"), "VLM8503I No option matches verbose.\n");
  EXPECT_EQ(queryOptions("include"), "");
  // The row is found by "quiet" and shows both names, with the one in force as its value.
  EXPECT_EQ(queryOptions("quiet"), "            QUIET/VERBOSE: VERBOSE\n");
  // The names searched for start with blanks on purpose: " VERBOSE:" does not match inside
  // "QUIET/VERBOSE:", which is expected in the listing.
  std::string all = queryOptions(nullptr);
  for (const char* absent : {"   PASSWORD:", " VERBOSE:", " DETAIL:", " INCLUDE:", " TFLAGS:"})
    EXPECT_EQ(all.find(absent), std::string::npos) << absent;
  EXPECT_NE(all.find("               COMMMETHOD: TCP/IP\n"), std::string::npos);
  // The message for a pattern without a match must not appear when no pattern was given.
  EXPECT_EQ(all.find("VLM8503I"), std::string::npos);
}

TEST_F(Listings, OptionValueRules) {
  EXPECT_EQ(queryOptions("errorlogretention"), "        ERRORLOGRETENTION: N\n");
  set("ERRORLOGRETENTION 30 S");
  // The number and its letter were set with a blank between them and are listed with a comma.
  EXPECT_EQ(queryOptions("errorlogretention"), "        ERRORLOGRETENTION: 30, S\n");
  // An option of other platforms: its fields as its callback stores them.
  options.snapshotFsIdleWait = 2000;
  // The waits are held in thousandths of a second and shown in their unit: 2000 with unit 4 gives
  // 2S, 500 with unit 5 gives 500MS.
  options.snapshotFsIdleWaitUnit = 4;
  options.snapshotFsIdleWaitMin = 500;
  options.snapshotFsIdleWaitMinUnit = 5;
  options.snapshotFsIdleWaitMinGiven = 1;
  EXPECT_EQ(queryOptions("snapshotfsidlewait"), "       SNAPSHOTFSIDLEWAIT: 2S,500MS; MINSET: 1\n");
  EXPECT_EQ(queryOptions("domain"), "                   DOMAIN: ALL-LOCAL (default)\n");
  EXPECT_EQ(queryOptions("memoryefficientbackup"), "    MEMORYEFFICIENTBACKUP: NO\n");
  set("MEMORYEFFICIENTBACKUP YES");
  EXPECT_EQ(queryOptions("memoryefficientbackup"), "    MEMORYEFFICIENTBACKUP: YES\n");
  set("TCPPORT 1600");
  // Until it is set itself, the administrative port shows the value of TCPPORT, 1600 here; its own
  // 1700 then takes over.
  EXPECT_EQ(queryOptions("tcpadminport"), "             TCPADMINPORT: 1600\n");
  set("TCPADMINPORT 1700");
  EXPECT_EQ(queryOptions("tcpadminport"), "             TCPADMINPORT: 1700\n");
}

TEST_F(Listings, SecretOptionsNeverShowInClear) {
  // The field is filled directly, so the test depends on the listing alone and not on how the
  // option is parsed.
  std::snprintf(options.vmcPw, sizeof options.vmcPw, "%s", "topsecret");
  std::string out = queryOptions("vmcpw");
  EXPECT_EQ(out, "                    VMCPW: ****\n");
  // The full listing is checked as well, since the value must stay hidden however the row is
  // reached.
  EXPECT_EQ(queryOptions("*").find("topsecret"), std::string::npos);
}

TEST_F(Listings, DomainEntriesAndExclusionsAsContinuationLines) {
  set("DOMAIN /home /data");
  set("DOMAIN -/tmp");
  // The second DOMAIN line adds to the first. Entries start after 27 blanks and an exclusion after
  // 26, so that its dash hangs out and the paths stay aligned.
  std::string out = queryOptions("domain");
  EXPECT_EQ(out,
            "                   DOMAIN: \n"
            "                           /home\n"
            "                           /data\n"
            "                          -/tmp\n")
      << out;
}

// Each switch that is on gives one line under TESTFLAGS, in table order: the
// instrumentation switch its class names, a number, a text, or the name.
TEST_F(Listings, TestFlagsInTheirFourForms) {
  // With no switch on, the heading is still listed, with nothing after it.
  EXPECT_EQ(queryOptions("testflags"), "                TESTFLAGS: \n");
  ASSERT_EQ(trProcTestFlags("TIMEOUT:30 NODETACH INSTRUMENT:dbops/detail APIDATAFILE:\"x.dat\""), 0);
  EXPECT_EQ(queryOptions("testflags"),
            "                TESTFLAGS: \n"
            "                           APIDATAFILE:x.dat\n"
            "                           INSTRUMENT:DETAIL DBOPS \n"
            "                           NODETACH\n"
            "                           TIMEOUT:30\n");
  // The switches from the first string would otherwise still be on and be listed along with
  // INSTRUMENT.
  clearTestFlags();
  ASSERT_EQ(trProcTestFlags("INSTRUMENT:api"), 0);
  EXPECT_EQ(queryOptions("testflags"),
            "                TESTFLAGS: \n"
            "                           INSTRUMENT:API \n");
}

// The scroll prompt of QUERY OPTIONS on the screen: continuous output asks no
// more for the rest of the listing; quitting ends the listing with 0; into a
// file it never asks.
TEST_F(Listings, OptionListingPromptsAndTheirAnswers) {
  // The start value cannot be a real count, so a helper that failed to set it would be noticed.
  int prompts = -1;
  // One prompt after the first two lines is enough: the answer c lets the rest run through.
  std::string all = queryOptionsPaged(nullptr, 2, "c\n", &prompts);
  EXPECT_EQ(prompts, 1) << all;
  EXPECT_EQ(messages_test::countCaptured("VLM11322I"), 1);
  EXPECT_EQ(vltcCB.scrollPromptOff, 1);
  // The same lines as into a file, but for the blanks the screen drops at
  // their ends.
  const std::string whole = queryOptions(nullptr);
  std::string trimmed;
  for (size_t at = 0; at < whole.size();) {
    size_t nl = whole.find('\n', at);
    std::string line = whole.substr(at, nl - at);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    trimmed += line + "\n";
    at = nl + 1;
  }
  EXPECT_EQ(all, trimmed);
  ASSERT_GT(whole.size(), 0u);

  // The answer c has left prompting switched off in vltcCB. Without this reset the next run would
  // never ask and could not be quit.
  vltcCB.scrollPromptOff = 0;
  std::string quit = queryOptionsPaged(nullptr, 2, "q\n", &prompts);
  EXPECT_EQ(prompts, 1) << quit;
  // What was shown before quitting must be the start of the full listing, and the count below
  // makes it exactly one page of two lines.
  EXPECT_EQ(quit, whole.substr(0, quit.size()));
  EXPECT_EQ(std::count(quit.begin(), quit.end(), '\n'), 2) << quit;

  // Next page, then quit: the third line on the second page.
  set("COMMRESTARTDURATION 60");
  set("COMMRESTARTINTERVAL 15");
  // Three lines at two to a page need one prompt, which the empty answer takes; the q is left
  // unread.
  std::string twoPages = queryOptionsPaged("comm*", 2, "\nq\n", &prompts);
  EXPECT_EQ(prompts, 1) << twoPages;
  const std::string firstPage =
      "               COMMMETHOD: TCP/IP\n"
      "      COMMRESTARTDURATION: 60\n";
  const std::string lastLine = "      COMMRESTARTINTERVAL: 15\n";
  EXPECT_EQ(twoPages.rfind(firstPage, 0), 0u) << twoPages;
  // Guards the subtraction below, which would wrap around if the output were shorter than the last
  // line. The start and the end are compared separately, leaving open what a page change prints
  // between them.
  ASSERT_GE(twoPages.size(), firstPage.size() + lastLine.size());
  EXPECT_EQ(twoPages.substr(twoPages.size() - lastLine.size()), lastLine) << twoPages;

  // Into a file: no prompt even with paging on and nothing to answer.
  options.scrollPrompt = 1;
  options.scrollLines = 2;
  set("COMMRESTARTDURATION 0");
  set("COMMRESTARTINTERVAL 0");
  cli_test::answerStdin("");
  messages_test::captured().clear();
  // The full text was taken before the two restart values were set to 60 and 15. Setting them to 0
  // above brings the listing back to that state, so the two can be compared.
  EXPECT_EQ(queryOptions(nullptr), whole);
  EXPECT_EQ(messages_test::countCaptured("C for continuous output"), 0);
}

}  // namespace
