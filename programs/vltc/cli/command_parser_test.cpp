// The parser over one table of lines: where each line comes from, what it
// parses into and which messages it shows.
#include "programs/vltc/cli/command_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/core/common_startup.h"
#include "common/core/return_code.h"
#include "common/core/temp_dir_test_support.h"
#include "common/core/tracked_memory.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/messages/message_output.h"
#include "common/options/client_options.h"
#include "programs/vltc/cli/command_loop.h"
#include "programs/vltc/cli/command_tables.h"
#include "programs/vltc/cli/option_reset.h"
#include "programs/vltc/cli/password_args.h"
#include "programs/vltc/cli/vltc_control_block.h"

namespace {

// Says where a line came from. parse() turns it into the state the parser consults: kProgram
// passes 1 as programLine, kMacro sets vltcCB.macroDepth to 1, kSchedule sets ScheduleMode to 1,
// and kPrompt leaves all three at 0. The same text can therefore give different results:
// -servername=local is accepted from kProgram, refused with 1108 from kPrompt, and skipped with
// 1389 from kSchedule.
enum Source { kProgram, kPrompt, kMacro, kSchedule };

// One row of the table: the input and what must be seen after it. The name goes into the failure
// trace, so it should say which rule the row exercises.
struct Case {
  const char* name;
  // Borrowed pointer: the text must outlive the table. parse() copies it before parsing, so a
  // literal is fine here even though the parser changes its line in place.
  const char* line;
  Source source;
  int result;
  int command;
  int subCommand;  // -1: not checked
  // Compared only when the expected result is 0 and this list is not empty. An empty list means
  // the operands are not checked, not that there must be none; the row with 21 operands at the
  // prompt relies on that.
  std::vector<std::string> operands;
  // A number listed twice must appear twice, because the search resumes behind the previous hit.
  std::vector<int> shown;     // message numbers that must appear, in this order
  std::vector<int> notShown;  // message numbers that must not appear
};

// Builds the tag looked for in the captured text, padding the number to four digits: 1107 gives
// VLM1107 and 302 would give VLM0302.
std::string id(int msgNum) {
  char text[16];
  snprintf(text, sizeof text, "VLM%04d", msgNum);
  return text;
}

// Gives each test a working message system, an options object and a clean control block. vltcCB,
// ScheduleMode and optionsP are globals shared by the whole test program, so what one test sets
// there must be undone before the next one runs.
class ParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The message files have to be in the temporary directory before initMsgSys is pointed at it
    // below. ASSERT stops the set-up here on failure, and the test body is then not run.
    ASSERT_TRUE(messages_test::copyRealEnglish(install.path()));
    nls = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_NE(nls, nullptr);
    ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, install.path().c_str(), nullptr), 0);
    options = new clientOptions(CLBackup);
    // Publishes the test's object through the global pointer. The fixture still owns it, and tests
    // change it through options to prepare a starting state.
    optionsP = options;
    GlobalRC::Instance()->clearAllRC();
  }
  // Runs even when SetUp failed part way, so options may still be null here; deleting null does
  // nothing. The global pointer is cleared before the object goes, so it does not dangle, and the
  // message system is closed last.
  void TearDown() override {
    reset();
    ScheduleMode = 0;
    optionsP = nullptr;
    delete options;
    nlterm();
  }
  // Brings the control block back to its starting state between lines. The options object is not
  // touched here: values a test stores in it beforehand, such as asNodeName, survive into parse(),
  // and a test that wants prompt options taken back calls clcRestoreOptionFields itself.
  void reset() {
    VltcGlobalCB_t& cb = vltcCB;
    // The array is released while the control block still holds its address. operandList is only
    // cleared, not freed, and the capacity goes back to 0 so that it agrees with the missing
    // array.
    if (cb.operandArray != nullptr) vltFree(cb.operandArray, __FILE__, __LINE__);
    cb.operandArray = nullptr;
    cb.operandList = nullptr;
    cb.operandCapacity = 0;
    // The operands point into this line, so it may go only once the operand pointers above have
    // been dropped.
    if (line != nullptr) vltFree(line, __FILE__, __LINE__);
    line = nullptr;
    clcSetCommandText(&cb, nullptr);
    InitVltcCB(&cb, 0);
    cb.macroDepth = 0;
  }
  // Parses one line as if it had come from the given source and returns the result of
  // clcParseLine. The outcome stays readable in vltcCB and in the captured messages until the next
  // parse() or reset().
  int parse(const char* text, Source source) {
    reset();
    // Drops messages of earlier lines, so that shownText() holds what this line alone produced.
    messages_test::captured().clear();
    ScheduleMode = source == kSchedule ? 1 : 0;
    vltcCB.macroDepth = source == kMacro ? 1 : 0;
    size_t length = strlen(text);
    // A private, writable heap copy including the terminating null. It is kept in the member
    // instead of being freed on return, because operandList still points into it when the test
    // compares operands.
    line = static_cast<char*>(vltMalloc(length + 1, __FILE__, __LINE__));
    memcpy(line, text, length + 1);
    int rc = clcParseLine(&vltcCB, line, source == kProgram ? 1 : 0, 1);
    // The depth is needed during the parse only. ScheduleMode, by contrast, keeps its value until
    // the next parse() or TearDown.
    vltcCB.macroDepth = 0;
    return rc;
  }
  // Joins the captured messages in the order they were shown, which lets one forward search check
  // both presence and order.
  std::string shownText() {
    std::string all;
    for (const auto& c : messages_test::captured()) all += c.text;
    return all;
  }

  core_test::TempDir install;
  nlsObject_t* nls = nullptr;
  clientOptions* options = nullptr;
  char* line = nullptr;
};

// Builds "incr /f0 /f1 ... /f20" and appends extra. The caller supplies the leading blank in
// extra, otherwise the option would run into the last operand.
std::string twentyOne(const char* extra) {
  std::string text = "incr";
  for (int i = 0; i < 21; ++i) text += " /f" + std::to_string(i);
  return text + extra;
}

// These two strings live at namespace scope because the table stores their c_str() pointers. They
// must stay unchanged for as long as the table is used.
const std::string kTwentyOne = twentyOne("");
const std::string kTwentyOneRemoved = twentyOne(" -removeoperandlimit");

// Builds the table on the first call and hands out the same one afterwards. Rows with several
// conflicts also pin the order of the checks: LATEST with PICK must report 1117 and stop before
// 1143, although DIRSONLY and FILESONLY are on the same line.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      // Command words by least abbreviation.
      {"q ba is QUERY BACKUP", "q ba", kPrompt, 0, kCmdQuery, kSubBackup, {}, {}, {}},
      {"qu is QUERY, which needs its subcommand", "qu", kPrompt, -1, kCmdQuery, -1, {}, {1138}, {1141}},
      {"QUIT needs three letters", "qui", kPrompt, 0, kCmdQuit, -1, {}, {}, {}},
      {"res is RESTORE", "res /a", kPrompt, 0, kCmdRestore, kSubNoSubcommand, {"/a"}, {}, {}},
      {"re matches nothing", "re /a", kPrompt, -1, kCmdNone, -1, {}, {1141}, {}},
      {"l matches nothing at the prompt", "l", kPrompt, -1, kCmdNone, -1, {}, {1141}, {}},
      {"loop is LOOP", "loop", kPrompt, 0, kCmdLoop, kSubNoSubcommand, {}, {}, {}},
      {"a file specification after RESTORE is an operand", "restore /home/f /dest", kPrompt, 0,
       kCmdRestore, kSubNoSubcommand, {"/home/f", "/dest"}, {}, {}},
      {"RESTORE FILE is the subcommand", "restore file /a", kPrompt, 0, kCmdRestore, kSubFile,
       {"/a"}, {}, {}},
      {"QUERY with no subcommand word", "query xyz", kPrompt, -1, kCmdQuery, -1, {}, {1138}, {}},
      {"a quoted word beginning with - is an operand", "sel \"-x\" '-y z'", kPrompt, 0,
       kCmdSelective, kSubNoSubcommand, {"-x", "-y z"}, {}, {1107, 1108}},
      {"no command word on the program's line starts LOOP", "-quiet", kProgram, 0, kCmdLoop,
       kSubNoSubcommand, {}, {}, {}},
      {"an unknown first word on the program's line is LOOP's operand", "l", kProgram, -1,
       kCmdLoop, -1, {}, {1038, 1820}, {1141}},
      {"the escape character", "\033", kPrompt, 0, kCmdEscape, -1, {}, {}, {}},
      {"an unclosed quote", "sel \"/a", kPrompt, -1, kCmdSelective, -1, {}, {1125}, {}},
      // Options.
      {"DESCRIPTION explicitly empty on the program's line", "arch -desc=\"\" /x", kProgram, 0,
       kCmdArchive, kSubNoSubcommand, {"/x"}, {1261}, {1107}},
      {"DESCRIPTION with nothing after = at the prompt", "arch -desc= /x", kPrompt, -1,
       kCmdArchive, -1, {}, {1107}, {1261}},
      {"a description in quotes keeps its blanks", "arch -desc=\"two words\" /x", kPrompt, 0,
       kCmdArchive, kSubNoSubcommand, {"/x"}, {}, {1261}},
      {"SERVERNAME with any command on the program's line", "q ba -servername=local", kProgram, 0,
       kCmdQuery, kSubBackup, {}, {}, {1108}},
      {"SERVERNAME refused at the prompt", "q ba -servername=local", kPrompt, -1, kCmdQuery, -1, {},
       {1108}, {}},
      {"SERVERNAME skipped in schedule mode", "incr -servername=local /a", kSchedule, 0,
       kCmdIncremental, kSubNoSubcommand, {"/a"}, {1389}, {1108}},
      {"ASNODENAME allowed in schedule mode", "incr -asnodename=other /a", kSchedule, 0,
       kCmdIncremental, kSubNoSubcommand, {"/a"}, {}, {1389, 1108}},
      {"LANGUAGE", "q ba -language=en_us", kProgram, -1, kCmdQuery, -1, {}, {1107}, {}},
      {"an unknown option", "q ba -frobnicate", kPrompt, -1, kCmdQuery, -1, {}, {1107}, {}},
      {"SNAPSHOT without the test flag", "ba snapshot", kPrompt, -1, kCmdNone, -1, {}, {1141}, {}},
      // Reported on standard error; the option's code is the result.
      {"a flag with a value", "q ba -detail=yes", kPrompt, 400, kCmdQuery, -1, {}, {}, {}},
      // Operand limits.
      {"21 INCREMENTAL operands on the program's line", kTwentyOne.c_str(), kProgram, -1,
       kCmdIncremental, -1, {}, {1102, 1133}, {}},
      {"21 INCREMENTAL operands with REMOVEOPERANDLIMIT", kTwentyOneRemoved.c_str(), kProgram, 0,
       kCmdIncremental, kSubNoSubcommand,
       {"/f0", "/f1", "/f2", "/f3", "/f4", "/f5", "/f6", "/f7", "/f8", "/f9", "/f10", "/f11",
        "/f12", "/f13", "/f14", "/f15", "/f16", "/f17", "/f18", "/f19", "/f20"},
       {}, {1102}},
      {"21 INCREMENTAL operands at the prompt", kTwentyOne.c_str(), kPrompt, 0, kCmdIncremental,
       kSubNoSubcommand, {}, {}, {1102}},
      {"QUERY ACCESS takes no operand", "q access x", kPrompt, -1, kCmdQuery, kSubAccess, {},
       {1038, 1820}, {}},
      {"RESTORE takes two", "res /a /b /c", kPrompt, -1, kCmdRestore, -1, {}, {1102, 1133}, {}},
      {"CANCEL RESTORE shows 1102 alone", "cancel restore x", kPrompt, -1, kCmdCancel, -1, {},
       {1038}, {}},
      {"MACRO takes one", "macro a b", kPrompt, -1, kCmdMacro, -1, {}, {1102, 1133}, {}},
      {"SET PASSWORD takes three", "set password a b c", kPrompt, 0, kCmdSet, kSubPassword,
       {"a", "b", "c"}, {}, {1102}},
      {"SET PASSWORD four is too many", "set password a b c d", kPrompt, -1, kCmdSet, -1, {},
       {1102, 1133}, {}},
      {"SELECTIVE with FILELIST drops its operands", "sel -filelist=/tmp/list /a /b", kPrompt, 0,
       kCmdSelective, kSubNoSubcommand, {}, {1490, 1490}, {}},
      {"a macro line shows the consistent return code", "query xyz", kMacro, -1, kCmdQuery, -1,
       {}, {1138, 1900}, {}},
      // The consistency checks, in their order.
      {"LATEST with PICK", "restore -latest -pick -dirsonly -filesonly /a", kPrompt, -1,
       kCmdRestore, -1, {}, {1117}, {1143}},
      {"TOTIME without TODATE", "restore -totime=10:00:00 /a", kPrompt, -1, kCmdRestore, -1, {},
       {1571}, {}},
      {"PITDATE with FROMDATE", "restore -pitdate=+1 -fromdate=+1 -dirsonly -filesonly /a",
       kPrompt, -1, kCmdRestore, -1, {}, {1573}, {1143}},
      {"DIRSONLY with FILESONLY", "restore -dirsonly -filesonly /a", kPrompt, -1, kCmdRestore,
       -1, {}, {1143}, {}},
      {"DELTYPE ALL with PICK", "del ba -deltype=all -pick /a", kPrompt, -1, kCmdDelete, -1, {},
       {1597}, {}},
      {"FILELIST with SUBDIR YES", "restore -filelist=/tmp/list -subdir=yes", kPrompt, 0,
       kCmdRestore, kSubNoSubcommand, {}, {1891}, {}},
      {"V2ARCHIVE with DIRSONLY", "arch -v2archive -dirsonly /a", kPrompt, -1, kCmdArchive, -1,
       {}, {1189}, {}},
      {"SET EVENT without TYPE", "set event", kPrompt, -1, kCmdSet, kSubEvent, {}, {1288}, {}},
      {"BACKUP GROUP without its options", "ba group", kPrompt, -1, kCmdBackup, kSubGroup, {},
       {1956}, {}},
      {"DIFFSNAPSHOT without SNAPDIFF", "incr -diffsnapshot=latest", kPrompt, -1,
       kCmdIncremental, -1, {}, {1343}, {}},
  };
  return table;
}

TEST_F(ParserTest, TableOfLines) {
  for (const Case& c : cases()) {
    // Adds the row's name to each failure below, since all rows share one test.
    SCOPED_TRACE(c.name);
    int rc = parse(c.line, c.source);
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(vltcCB.command, c.command);
    // A row with -1 here leaves the subcommand open, as many rows for rejected lines do.
    if (c.subCommand >= 0) {
      EXPECT_EQ(vltcCB.subCommand, c.subCommand);
    }
    if (c.result == 0 && !c.operands.empty()) {
      // ASSERT rather than EXPECT, because the loop below indexes operandList by the expected
      // size. A wrong count ends the whole table, not just this row.
      ASSERT_EQ(vltcCB.numOperands, static_cast<int>(c.operands.size()));
      for (size_t i = 0; i < c.operands.size(); ++i)
        EXPECT_STREQ(vltcCB.operandList[i], c.operands[i].c_str());
    }
    std::string text = shownText();
    size_t at = 0;
    for (int msg : c.shown) {
      size_t found = text.find(id(msg), at);
      EXPECT_NE(found, std::string::npos) << "message " << msg << " in:\n" << text;
      // Moves one character past the hit, so {1490, 1490} needs two separate messages. After a
      // miss the position stays put, and the remaining numbers are still looked for from the last
      // hit.
      if (found != std::string::npos) at = found + 1;
    }
    for (int msg : c.notShown)
      EXPECT_EQ(text.find(id(msg)), std::string::npos) << "message " << msg << " in:\n" << text;
  }
}

// An explicitly empty description counts as given and is replaced by a default text, whose wording
// is not checked. The second line shows that the quotes are removed while the blank between them
// stays.
TEST_F(ParserTest, ExplicitlyEmptyDescriptionBecomesTheDefaultForArchive) {
  ASSERT_EQ(parse("arch -desc=\"\" /x", kProgram), 0);
  EXPECT_EQ(vltcCB.descriptionGiven, 1);
  EXPECT_NE(vltcCB.description[0], '\0');
  ASSERT_EQ(parse("ret -desc=\"two words\" /x", kPrompt), 0);
  EXPECT_STREQ(vltcCB.description, "two words");
}

TEST_F(ParserTest, FileListSetsSubdirToNo) {
  // Starts from a value other than the expected 2, so the check below proves that FILELIST itself
  // changed the setting.
  options->subdir = 1;
  ASSERT_EQ(parse("restore -filelist=/tmp/list", kPrompt), 0);
  EXPECT_EQ(options->subdir, 2);
  EXPECT_EQ(vltcCB.fileListGiven, 1);
  EXPECT_STREQ(vltcCB.fileList, "/tmp/list");
}

// Follows option words to their codes and strings in vltcCB: nobase becomes 3, and OTHER is stored
// together with its given flag. The second parse() resets the block first, so nothing carries over
// from the first.
TEST_F(ParserTest, CommandLineOnlyOptionsLandInTheControlBlock) {
  ASSERT_EQ(parse("restore -pp=nobase -location=tape -inactive -fromnode=OTHER /a", kPrompt), 0);
  EXPECT_EQ(vltcCB.preservePath, 3);
  EXPECT_EQ(vltcCB.location, kLocationTape);
  EXPECT_EQ(vltcCB.inactive, 1);
  EXPECT_STREQ(vltcCB.fromNode, "OTHER");
  EXPECT_EQ(vltcCB.fromNodeGiven, 1);
  ASSERT_EQ(parse("q tracestatus -basic", kPrompt), 0);
  EXPECT_EQ(vltcCB.traceKeyword, kTraceKwBasic);
}

TEST_F(ParserTest, AsNodeNameTogetherWithFromNode) {
  // The name is put straight into the options object and not on the line. The conflict with
  // FROMNODE must therefore be found from the combined settings, not from the words typed.
  snprintf(options->asNodeName, sizeof options->asNodeName, "%s", "PROXY");
  EXPECT_EQ(parse("restore -fromnode=X /a", kPrompt), -1);
  EXPECT_NE(shownText().find(id(1537)), std::string::npos);
}

// Needs neither messages nor options, hence no fixture. The loops stop at a row with a null
// keyword, so a table without that last row would be read past its end.
TEST(CommandTables, EveryTableEndsAndEveryRowCanBeTyped) {
  for (const cmdtab* row = cmdTable; row->keyword != nullptr; ++row) {
    int index = -1;
    EXPECT_EQ(ParseCommand(row->keyword, &index, 0), row->code) << row->keyword;
    for (const cmdtab* sub = row->subTable; sub != nullptr && sub->keyword != nullptr; ++sub) {
      // The full keyword finds its own row or an earlier one with the same
      // code (FILESPACE, FILESYSTEM, DRIVE and VOLUME share 5).
      EXPECT_EQ(ParseSubCommand(sub->keyword, row->subTable, &index), sub->code)
          << row->keyword << " " << sub->keyword;
    }
  }
  // The last argument decides whether SCHED is found: 1 hides it and 0 yields its code. Passing
  // null shows that the index result is optional.
  EXPECT_EQ(ParseCommand("sched", nullptr, 1), kCmdNone);
  EXPECT_EQ(ParseCommand("sched", nullptr, 0), kCmdSchedule);
  // A missing option table counts as one that holds nothing.
  EXPECT_EQ(InTable(nullptr, 302), 0);
  EXPECT_EQ(InTable(commonOpts, 417), 1);
}

}  // namespace
namespace {

// Every "-PAS...=value" argument is blanked in place; the line the parser
// reads still carries the value, and every copy made for the eye masks it.
TEST_F(ParserTest, PasswordArgumentsAreBlankedButStillSignOn) {
  // Arrays and not pointers to literals, because the scrubber overwrites the arguments in place.
  char a0[] = "vltc", a1[] = "loop", a2[] = "-passwordaccess=generate", a3[] = "-password=Secret1",
       a4[] = "-pas=Other", a5[] = "-quiet";
  char* argv[] = {a0, a1, a2, a3, a4, a5, nullptr};
  // Three arguments change: a2, a3 and a4. Each value is replaced by as many blanks as it had
  // characters, so Secret1 leaves seven and the argument keeps its length.
  EXPECT_EQ(clcScrubPasswordArgs(6, argv), 3);
  EXPECT_STREQ(a3, "-password=       ");
  EXPECT_STREQ(a4, "-pas=     ");
  EXPECT_STREQ(a2, "-passwordaccess=        ");
  EXPECT_STREQ(a5, "-quiet");
  // Saved values are looked up by argv index, so 3 means a3.
  EXPECT_STREQ(clcSavedArgValue(3), "Secret1");
  char* remade = nullptr;
  // Has to run before clcWipeSavedArgs, since the blanked values are put back from the saved
  // copies. The rebuilt line ends each argument with a blank, including the last.
  ASSERT_EQ(remakeCmdLine(6, argv, &remade), 0);
  EXPECT_STREQ(remade, "loop -passwordaccess=generate -password=Secret1 -pas=Other -quiet ");
  // The mask is four asterisks whatever the value's length, so the length is not shown either.
  EXPECT_EQ(clcMaskedLine(remade, false),
            "loop -passwordaccess=**** -password=**** -pas=**** -quiet ");
  vltFree(remade, __FILE__, __LINE__);
  EXPECT_EQ(clcMaskedLine("set password old new", true), "set password **** ****");
  clcWipeSavedArgs();
  EXPECT_EQ(clcSavedArgValue(3), nullptr);

  ASSERT_EQ(parse("loop -password=Secret1", kProgram), 0);
  // The parser stores the password in upper case.
  EXPECT_STREQ(options->password, "SECRET1");
}

// Which arguments of a program line carry a secret: every operand of SET
// PASSWORD (however the two words are abbreviated) and the value of every
// option that holds a password; the rebuilt line reads as typed.
TEST_F(ParserTest, EveryArgumentThatCarriesAPasswordIsBlanked) {
  struct Row {
    const char* what;
    std::vector<std::string> args;  // behind the program name
    std::vector<std::string> blanked;
  };
  // The blanks in the expected arguments match the secrets in length: Old1 becomes four blanks.
  // pw=x is blanked whole because it is an operand, while an option keeps its name and the equals
  // sign. Near misses are listed too: icatpas is one letter short of the least abbreviation and
  // stays as typed.
  const Row rows[] = {
      {"set password, both operands", {"set", "password", "Old1", "New2"},
       {"set", "password", "    ", "    "}},
      {"any case, the subcommand abbreviated", {"SET", "p", "Old1", "New2"},
       {"SET", "p", "    ", "    "}},
      {"another system's user and password, the option kept",
       {"set", "password", "-type=vmguest", "host", "user", "pw=x"},
       {"set", "password", "-type=vmguest", "    ", "    ", "    "}},
      {"the old password only", {"set", "pass", "-password=Old1", "Old1"},
       {"set", "pass", "-password=    ", "    "}},
      {"vmcpw and its shortest abbreviation", {"q", "se", "-vmcpw=Vm1", "-VMCP=Vm2"},
       {"q", "se", "-vmcpw=   ", "-VMCP=   "}},
      {"icatpassword from eight letters",
       {"q", "se", "-icatpass=Ic1", "-icatpassword=Ic2", "-icatpas=not"},
       {"q", "se", "-icatpass=   ", "-icatpassword=   ", "-icatpas=not"}},
      {"another command keeps its operands", {"sel", "password", "a", "b"},
       {"sel", "password", "a", "b"}},
      {"set event keeps its operands", {"set", "event", "a", "b"}, {"set", "event", "a", "b"}},
      {"options before the command: no command", {"-quiet", "set", "password", "a"},
       {"-quiet", "set", "password", "a"}},
      {"vmchost is no password", {"q", "se", "-vmchost=h", "-vmc=x"},
       {"q", "se", "-vmchost=h", "-vmc=x"}},
  };
  for (const Row& row : rows) {
    std::vector<std::string> storage = {"vltc"};
    storage.insert(storage.end(), row.args.begin(), row.args.end());
    std::vector<char*> argv;
    // Pointers are taken only after storage is complete, because a growing vector could move its
    // strings and leave them dangling.
    for (std::string& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(storage.size());
    int changed = 0;
    // Derives the expected count from the row itself: set password Old1 New2 differs in two
    // places, so the scrubber must return 2.
    for (size_t i = 0; i < row.args.size(); ++i) changed += row.args[i] != row.blanked[i];
    EXPECT_EQ(clcScrubPasswordArgs(argc, argv.data()), changed) << row.what;
    std::string typed;
    for (size_t i = 0; i < row.args.size(); ++i) {
      // The index is shifted by one because argv[0] is the program name.
      EXPECT_EQ(std::string(argv[i + 1]), row.blanked[i]) << row.what << ", argument " << i + 1;
      typed += row.args[i] + " ";
    }
    char* remade = nullptr;
    ASSERT_EQ(remakeCmdLine(argc, argv.data(), &remade), 0) << row.what;
    EXPECT_EQ(std::string(remade), typed) << row.what;
    vltFree(remade, __FILE__, __LINE__);
    // Drops the saved copies before the next row, which reuses the same argument positions.
    clcWipeSavedArgs();
  }
}

// The shell has already removed the quotes, so they must be put back for the parser to split the
// line the same way. An operand with a blank is quoted whole, an option only around its value. The
// empty description becomes -desc="", which the parser accepts from the program's line, as the
// table's 1261 row shows.
TEST_F(ParserTest, RemadeLineQuotesBlanksAndMarksAnEmptyDescription) {
  char a0[] = "vltc", a1[] = "arch", a2[] = "-desc=", a3[] = "/a b", a4[] = "-filelist=/x y";
  char* argv[] = {a0, a1, a2, a3, a4, nullptr};
  char* remade = nullptr;
  ASSERT_EQ(remakeCmdLine(5, argv, &remade), 0);
  EXPECT_STREQ(remade, "arch -desc=\"\" \"/a b\" -filelist=\"/x y\" ");
  vltFree(remade, __FILE__, __LINE__);
}

}  // namespace

namespace {

// An option given at the prompt holds for its command only; a string the
// options object owns is stored back through it, never shared.
TEST_F(ParserTest, PromptOptionsAreTakenBackAfterTheirCommand) {
  ASSERT_EQ(options->optStoreString(&options->archMC, "BASE", 0), 0);
  // A known value that -quiet is expected to disturb, so that taking it back can be seen.
  options->verbose = 4;
  // Two rounds show that the restored BASE can be replaced and restored again. The loop variable
  // hides the fixture's member of the same name, but parse() still works on the member.
  for (const char* line : {"arch -archmc=gold -quiet /x", "arch -archmc=silver /y"}) {
    ASSERT_EQ(parse(line, kPrompt), 0) << line;
    // Confirms that the option took effect first; without this the restore check would pass even
    // if the line had been ignored.
    EXPECT_STRNE(options->archMC, "BASE");
    clcRestoreOptionFields(options);
    ASSERT_NE(options->archMC, nullptr);
    EXPECT_STREQ(options->archMC, "BASE");
    EXPECT_EQ(options->verbose, 4);
  }
  // On the program's line the option holds for the run.
  ASSERT_EQ(parse("arch -archmc=gold /x", kProgram), 0);
  // The same call must leave a value from the program's line alone. GOLD also shows that the class
  // name is stored in upper case.
  clcRestoreOptionFields(options);
  EXPECT_STREQ(options->archMC, "GOLD");
}

}  // namespace

namespace {

// The scheduler's callback parses the scheduled text and runs it as one
// command: an option the scheduler may not give is skipped.
TEST_F(ParserTest, ScheduledCommandRunsWithItsOptionsChecked) {
  // This test calls schCallBack directly, so it does by hand what parse() does first: clean the
  // control block, drop old messages and set the mode.
  reset();
  messages_test::captured().clear();
  ScheduleMode = 1;
  // QUERY DISKINFO needs no server and answers -1 on this platform.
  char text[] = "q diskinfo -servername=other";
  EXPECT_EQ(schCallBack(text, &vltcCB), -1);
  // 1389 is the message for an option skipped in schedule mode, the same one the table expects for
  // SERVERNAME.
  EXPECT_NE(shownText().find(id(1389)), std::string::npos) << shownText();
  EXPECT_EQ(vltcCB.commandLine, nullptr);  // cleaned up after the command
  ScheduleMode = 0;
}

}  // namespace
